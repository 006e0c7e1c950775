// The library handle and the frame every exported function runs in.
#ifndef ZEP_ENGINE_ZEP_OBJECT_H
#define ZEP_ENGINE_ZEP_OBJECT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/bas_core.h"
#include "core/bas_logg.h"
#include "zep.h"
#include "engine/zep_errnum.h"
#include "fonts/fnt_pdffont.h"

extern "C" const bas_errtab zep_errors;  // 8000 to 8900

struct zep_icu_options;
struct fnt_cmapstack;
struct imx_doc_props;
struct zep_doc_input;

struct zep_document_slot {
    void *imx;  // PDF import object; null = slot free
    void *opath;
    zep_icu_options *icu;     // Unicode post-processing options
    uint16_t separators[5];   // U+FDD0..U+FDD4: 0 remove, 0xFFFF CR LF
    unsigned char *inmemory;  // copy of the file (option inmemory), owned
    int opening;              // 1 until the open completes
    int restricted;           // pages cannot be opened
    int zepml;                // -1 no ZEPML output
    const imx_doc_props *props;
    int engines;              // text 1, image 2, vector 4, textcolor 8, annotation 16
    int glyphcolor;
    bas_intr intr;            // the document's interrupt control
    zep_doc_input *input;     // callback source: the client's procedures, owned
};

enum zep_page_state { zep_page_free = 0, zep_page_opening = 1, zep_page_nocontent = 2,
                      zep_page_reading = 3, zep_page_done = 4 };

struct zep_page_slot {
    int state;
    int doc;
};

struct zep_object_s {
    bas_core *core;
    void *opaque;
    zep_errorhandler errorhandler;  // the client's, or null
    zep_document_slot *docs;
    int docs_capacity;
    zep_page_slot *pages;
    int pages_capacity;
    void **xml_structs;
    int xml_capacity;
    int xml_count;
    int textformat;
    char *filenamehandling;
    int lowest_page;
    int highest_page;
    int last_wf_page;
    int deleting;
    zep_object_s *child;
    bas_bs *options;
    void *parent_xml;
    void *bidi;
    void *doclists;
    char *deflate_buf;  // result of ZEP_deflate_unicode, owned
    fnt_pdffont fontsettings;  // CMap stack and folding callbacks; documents copy it
};

// Invalid handle: the line on standard error.
void zep_report_invalid_handle(const char *name, const void *p);

void zep_api_logg_enter(bas_core *core, const char *name, const char *fmt, ...);
void zep_api_logg_enter_internal(bas_core *core, const char *name, const char *fmt, ...);

enum zep_entry_kind { zep_entry_full, zep_entry_simple, zep_entry_internal };

// Runs body(core) as an exported call. A refused call returns errval; an
// error whose innermost frame is the client's ends in a longjmp there, made
// only after every C++ object of the call is gone.
template <class R, class Body>
R zep_api_call(ZEP *p, const char *name, zep_entry_kind kind, R errval, Body &&body) {
    static_assert(std::is_trivially_copyable_v<R> && std::is_trivially_destructible_v<R>);
    // the body object outlives the longjmp to the client's frame: nothing it
    // captures may need a destructor
    static_assert(std::is_trivially_destructible_v<std::remove_cvref_t<Body>>,
                  "an API body must capture only trivially destructible objects");
    if (!p) {
        zep_report_invalid_handle(name, p);
        return errval;
    }
    bas_core *core = p->core;
    if (kind == zep_entry_full) {
        if (!zep_bas_enter_api(core, name)) return errval;
    } else {
        zep_bas_init_excpt_stack_check(core);
    }
    R result = errval;
    bool failed = false;
    try {
        result = body(core);
    } catch (const zep_bas_exception &) {
        failed = true;
    }
    if (failed) zep_bas_jump_extern(core);
    return result;
}

template <class Body>
void zep_api_call_void(ZEP *p, const char *name, zep_entry_kind kind, Body &&body) {
    zep_api_call<int>(p, name, kind, 0, [&](bas_core *core) {
        body(core);
        return 0;
    });
}

// An option list as the call lines show it: password values masked.
const char *zep_api_logg_optlist(bas_core *core, const char *optlist);

// The built-in glyph and code lists as memfiles of a new handle.
void zep_register_builtin_glyphlists(bas_core *core);

// Global options.
void zep_set_option_impl(ZEP *p, const char *optlist);
void zep_set_internal_option_impl(ZEP *p, const char *optlist);
// The time limit's report: 1087 or 1089.
void zep_intr_timeout_report(bas_core *core, bas_intr *intr, int reason);

// Raises the error for a back end that this build does not have yet.
[[noreturn]] void zep_not_available(bas_core *core, const char *name);

// Handle checks: 8100 / 8200.
void zep_check_document(ZEP *p, int doc);
void zep_check_page(ZEP *p, int page);

#endif
