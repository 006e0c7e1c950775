// The library handle: creation, deletion and the checks every call shares.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bas_mt.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_document.h"
#include "engine/zep_object.h"
#include "engine/zep_text.h"
#include "engine/zep_unicode.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "zep_version.h"

namespace {

const char *const PRODNAME = "ZEP";
const char *const RELEASE = ZEP_VERSION_RELEASE;
const char *const VERSION = ZEP_VERSION_STRING;

// The core calls its handler with its opaque pointer, which is the handle.
void handle_errorhandler(void *opaque, const char *message) {
    auto *p = static_cast<ZEP *>(opaque);
    // With a client handler the function returns once the handler does; without one, as for
    // handles from ZEP_new, the message goes to stderr and the process ends with status 99.
    if (p && p->errorhandler) {
        p->errorhandler(p, message);
        return;
    }
    std::fprintf(stderr, "fatal exception: %s\n", message);
    std::exit(99);
}

// Takes complete handles as well as those whose setup stopped part way: the handle comes zeroed
// from calloc, so members not yet reached are null. The core must exist, because the frees below
// go through it.
void release_handle(ZEP *p) {
    // Kept in a local because the core is deleted last, after the handle that holds the pointer is
    // gone.
    bas_core *core = p->core;
    p->deleting = 1;
    // a child handle (an embedded document being written) goes first
    if (p->child) {
        // This leads back into release_handle, so a child of the child is released first in turn.
        zep_delete_impl(p->child);
        p->child = nullptr;
    }
    zep_close_bidi(p);
    zep_fnt_cleanup_pdffont(&p->fontsettings, 4);
    // Documents are closed while the docs and pages arrays still exist; the arrays themselves are
    // freed further down.
    zep_close_all_documents(p);
    zep_wf_doc_lists_delete(p->doclists);
    p->doclists = nullptr;
    zep_wf_spare_delete(p->wfspare);
    p->wfspare = nullptr;
    zep_text_spare_delete(p);
    zep_release_icu_sets(p);
    zep_free_slot_records(p);
    zep_bas_free(core, p->docs);
    p->docs = nullptr;
    zep_bas_free(core, p->pages);
    p->pages = nullptr;
    zep_bas_free(core, p->filenamehandling);
    p->filenamehandling = nullptr;
    zep_bas_free(core, p->xml_structs);
    p->xml_structs = nullptr;
    zep_bas_free(core, p->deflate_buf);
    p->deflate_buf = nullptr;
    zep_bas_bs_delete(p->options);
    p->options = nullptr;
    // The handle was allocated with std::calloc, before there was a core, so it goes back through
    // std::free and not zep_bas_free.
    std::free(p);
    zep_bas_delete_core(core);
}

}  // namespace

void zep_report_invalid_handle(const char *name, const void *p) {
    std::fprintf(stderr, "%s: *** Library context pointer %p is invalid ***\n", name, p);
}

void zep_api_logg_enter(bas_core *core, const char *name, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zep_bas_enter_api_logg(core, name, fmt, ap);
    va_end(ap);
}

void zep_api_logg_enter_internal(bas_core *core, const char *name, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zep_bas_enter_api_internal_logg(core, name, fmt, ap);
    va_end(ap);
}

// Returns the caller's own pointer when it is null or API logging is below level 1, so masking is
// done only when logging is on.
const char *zep_api_logg_optlist(bas_core *core, const char *optlist) {
    if (!optlist || zep_bas_logg_getlevel(core, bas_lc_api) < 1) return optlist;
    return zep_bas_mask_optlist(core, optlist);
}

void zep_check_document(ZEP *p, int doc) {
    // The order of the tests matters: the range check guards the array access, and the null check
    // guards the read of imx. With a capacity of 10, handle 9 reaches the slot tests while 10 and
    // -1 raise at once.
    if (doc < 0 || doc >= p->docs_capacity || !p->docs[doc] || !p->docs[doc]->imx)
        zep_bas_raise(p->core, ZEP_E_DOC_HANDLE, doc);
}

void zep_check_page(ZEP *p, int page) {
    // A slot record may exist without an open page, so a record in state zep_page_free is rejected
    // like a missing one.
    if (page < 0 || page >= p->pages_capacity || !p->pages[page] || p->pages[page]->state == zep_page_free)
        zep_bas_raise(p->core, ZEP_E_PAGE_HANDLE, page);
}

ZEP *zep_new_impl(zep_errorhandler errorhandler, void *opaque) {
    auto *p = static_cast<ZEP *>(std::calloc(1, sizeof(ZEP)));
    if (!p) return nullptr;
    p->core = zep_bas_new_core(handle_errorhandler, nullptr, nullptr, nullptr, p, PRODNAME, RELEASE,
                               VERSION);
    if (!p->core) {
        // release_handle needs a core, so here the bare handle is freed directly.
        std::free(p);
        return nullptr;
    }
    bas_core *core = p->core;
    p->opaque = opaque;
    // Set only after the core exists; an error reported while the core is being created finds no
    // client handler and takes the stderr path.
    p->errorhandler = errorhandler;
    p->textformat = bas_tf_utf8;

    // Errors raised during setup end here and become a null result instead of reaching the caller.
    bool failed = zep_bas_try_all(core, [&] {
        zep_bas_new_core_init(core);
        zep_bas_register_errtab(core, BAS_ERRTAB_PRODUCT, &zep_errors);
        zep_fnt_register_errtab(core);
        // The range starts inverted, meaning no page yet: taking the minimum and maximum with page
        // 3 would set both ends to 3.
        p->lowest_page = 2147483647;
        p->highest_page = -2147483647;
        p->last_wf_page = -1;
        zep_register_builtin_glyphlists(core);
        zep_fnt_init_pdffont(core, &p->fontsettings);
        p->fontsettings.fold = zep_execute_foldings;
        p->fontsettings.fold_release = zep_cleanup_foldings;
        p->fontsettings.cmapstack = zep_fnt_new_cmapstack(core);
        p->docs_capacity = 10;
        // Zeroed slots are null, which zep_check_document reports as an invalid handle.
        p->docs = static_cast<zep_document_slot **>(zep_bas_calloc_impl(
            core, sizeof(zep_document_slot *) * static_cast<size_t>(p->docs_capacity), "ZEP_new"));
        p->pages_capacity = 100;
        p->pages = static_cast<zep_page_slot **>(zep_bas_calloc_impl(
            core, sizeof(zep_page_slot *) * static_cast<size_t>(p->pages_capacity), "ZEP_new"));
        zep_bas_init_icu(core);
        zep_open_bidi(p);
    });
    if (failed) {
        release_handle(p);
        return nullptr;
    }
    return p;
}

extern "C" ZEP *ZEP_new2(zep_errorhandler errorhandler, void *opaque) { return zep_new_impl(errorhandler, opaque); }

extern "C" ZEP *ZEP_new(void) { return zep_new_impl(nullptr, nullptr); }

void zep_delete_impl(ZEP *p) {
    // Reads the core without a null test, so callers must pass a live handle.
    zep_bas_init_excpt_stack_check(p->core);
    release_handle(p);
}

extern "C" void ZEP_delete(ZEP *p) {
    if (!p) {
        zep_report_invalid_handle("ZEP_delete", p);
        return;
    }
    // no frame of ours can catch here: errors during deletion have nowhere
    // to go, so deletion itself never raises
    bas_core *core = p->core;
    zep_bas_init_excpt_stack_check(core);
    // a bad logging list in the environment cannot stop the deletion
    zep_bas_try_all(core, [&] { zep_api_logg_enter(core, "ZEP_delete", "(zep_%p)\n", static_cast<void *>(p)); });
    // Called directly, since the exception stack was already prepared above; p is dangling
    // afterwards.
    release_handle(p);
}

extern "C" void *ZEP_get_opaque(ZEP *p) {
    return zep_api_call<void *>(p, "ZEP_get_opaque", zep_entry_simple, nullptr, [&](bas_core *core) {
        // a simple entry: call line and result line at the same level, both
        // as comments
        zep_bas_logg_cond(core, 1, bas_lc_api, "/* ");
        // The end mark in this format closes the comment opened by the call before, so the two
        // belong together; the result line carries both marks itself.
        zep_api_logg_enter(core, "ZEP_get_opaque", "(zep_%p) */\n", static_cast<void *>(p));
        zep_bas_exit_api_logg_impl(core, 0, "/* [%p]\n */\n", p->opaque);
        return p->opaque;
    });
}
