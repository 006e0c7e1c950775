// Documents: the open-document options, document slots, opening from a file
// or through the client's callbacks, the access decision, closing, the
// interrupt reports and the object-path back ends.
#include <cstring>

#include "core/bas_convfront.h"
#include "core/bas_file.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_resource.h"
#include "core/bas_util.h"
#include "core/bas_printf.h"
#include "core/bas_string.h"
#include "engine/zep_document.h"
#include "engine/zep_docrules.h"
#include "engine/zep_page.h"
#include "engine/zep_loop.h"
#include "engine/zep_unicode.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_pdfload.h"
#include "images/ip_image.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_resmgr.h"
#include "pageparser/pgx_doc.h"
#include "pdfsupport/bas_security.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"

// The client's input procedures with their opaque pointer; the import
// object's callback pointer is this record, so that the interrupt check
// (which receives only that pointer) reaches the client's interrupt
// procedure as well.
struct zep_doc_input {
    // Passed back unchanged as the first argument of each of the three procedures.
    void *opaque;
    zep_readproc read;
    zep_seekproc seek;
    // May be null, and is then never polled. read and seek are called without such a test.
    zep_interruptproc interrupt;
};

namespace {

// The XML output module, hooked in by zep_set_xml_face. It stays null until then, so opening with
// the zepml option asserts it and close_doc tests it.
const zep_xml_face *xml_face = nullptr;

// The document is encrypted and the password given was refused, or it
// verified against /U but its key decodes none of the encrypted Flate
// streams read (a file whose /U and data disagree: the peers that check
// the key differently refuse the password).
bool password_refused(imx_object *imx) {
    // With a security object present, one stream that decoded is enough to accept the key: it
    // counts as refused only when some stream misfitted and none fitted. Without one, access mode
    // 0 counts as a refusal only if the handler is supported and an encryption algorithm is known.
    const imx_source *src = imx->source;
    if (!src || !zep_imx_src_loc_valid(&src->encrypt_loc)) return false;
    if (src->security) return src->key_misfits && !src->key_fits;
    const imx_doc_props &p = src->props;
    return p.access_mode == 0 && !p.unsupported_handler && p.crypt_algorithm > BAS_CRYPT_NONE;
}

// Reads the source (make). Without the key an encrypted object or
// cross-reference stream cannot be read, so when full access was asked for
// and the password was refused or its key fits no data, a failure to find
// the document's structure is reported as the wrong password.
template <class Make>
void open_source(bas_core *core, imx_object *imx, int required, Make &&make) {
    // zep_bas_try returns true when make raised, and the error stays pending in the core. It is
    // either replaced below by the password error or rethrown unchanged.
    if (!zep_bas_try(core, make)) return;
    if (required == OPATH_MODE_FULL && password_refused(imx)) {
        // Raising the password error replaces the pending one, so the log is the last place where
        // the real cause can be seen.
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\t[%d] while opening, after the password was refused: %s\n",
                          zep_bas_get_errnum(core), zep_bas_get_errmsg(core));
        zep_bas_raise(core, ZEP_E_WRONG_MISSING_PASSWORD, zep_imx_src_fname(imx));
    }
    zep_bas_rethrow(core);
}

// One font of the document parsed with the settings (checkglyphlists).
void parse_document_font(bas_core *core, fnt_pdffont *settings, imx_opath *ctx, int fontid) {
    // The parsed font is thrown away again; the parse is run for the checks it makes under the
    // settings in force. The scope exit cleans the font up when the parse raises as well.
    fnt_font f;
    bas_scope_exit cleanup{[&f] { zep_fnt_cleanup_font(&f); }};
    zep_fnt_init_font(core, &f);
    zep_fnt_parse_pdffont(settings, ctx, nullptr, -1, fontid, &f, 0);
}

// Passed on as a number to the source; without the option open_doc uses 1, "auto".
const bas_keyword repair_keylist[] = {{"force", 0}, {"auto", 1}, {"none", 2}, {nullptr, 0}};
// The codes are used directly as OPATH_MODE_ values: "full" has to equal OPATH_MODE_FULL, which is
// also the default.
const bas_keyword requiredmode_keylist[] = {{"minimum", 0}, {"restricted", 1}, {"full", 2}, {nullptr, 0}};
const bas_keyword glyphcolor_keylist[] = {{"native", 0}, {"alternate", 1}, {nullptr, 0}};
// open_full_access falls back to 1, "ignore", when the option is absent.
const bas_keyword spotcolor_keylist[] = {{"convert", 0}, {"ignore", 1}, {"preserve", 2}, {nullptr, 0}};

// Limit of the long string options. encodinghint and glyphmapping have their own, lower limit of
// 1024.
constexpr double MAXSTR = 65535;

// Bit 5 of the permissions (/P): copying or extracting text and graphics.
constexpr int PERMIT_EXTRACT = 0x10;

// A resource kind's bit in the object-path context's engine set.
constexpr int res_bit(opath_res_kind kind) { return 1 << kind; }

// The rows common to both ways of opening, kept as a macro so that the two tables cannot drift
// apart. An option added here is accepted for files and for callbacks; one that suits only one
// source goes into that table.
#define ZEP_DOC_OPTION_ROWS                                                                      \
    {"acceptdynamicxfa", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                               \
    {"encodinghint", bas_opt_string, 0, 1, 1, 0, 1024, nullptr},                                 \
    {"glyphmapping", bas_opt_string, 0, 1, 65535, 0, 1024, nullptr},                             \
    {"checkglyphlists", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                                \
    {"ignoretounicodecmap", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                            \
    {"ignoreactualtext", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                               \
    ZEP_ICU_OPTION_ROWS,                                                                         \
    {"lineseparator", bas_opt_unichar, 0, 1, 1, 0, 0x10FFFF, nullptr},                           \
    {"wordseparator", bas_opt_unichar, 0, 1, 1, 0, 0x10FFFF, nullptr},                           \
    {"paraseparator", bas_opt_unichar, 0, 1, 1, 0, 0x10FFFF, nullptr},                           \
    {"password", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},                                   \
    {"repair", bas_opt_keyword, 0, 1, 1, 0, 0, repair_keylist},                                  \
    {"requiredmode", bas_opt_keyword, 0, 1, 1, 0, 0, requiredmode_keylist},                      \
    {"rtf", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},                                        \
    {"usehostfonts", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                                   \
    {"engines", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},                                    \
    {"zepml", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},                                      \
    {"zepmlfilename", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},                              \
    {"glyphcolor", bas_opt_keyword, 0, 1, 1, 0, 0, glyphcolor_keylist},                          \
    {"opathengines", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},                               \
    {"spotcolor", bas_opt_keyword, 0, 1, 1, 0, 0, spotcolor_keylist},                            \
    {"allowjpeg2000", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                                  \
    {"imageanalysis", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr}

// inmemory exists only here, since it copies a file into memory. open_doc asks for it only on the
// file path, so it never looks it up in a callback option list.
const bas_optdef zep_open_doc_options[] = {ZEP_DOC_OPTION_ROWS,
                                           {"inmemory", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                           {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
const bas_optdef zep_open_doc_callback_options[] = {ZEP_DOC_OPTION_ROWS,
                                                    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
#undef ZEP_DOC_OPTION_ROWS

// The sub-options of "engines". Each boolean switches one bit of a set that starts as
// ZEP_ENGINE_ALL, so engines={image=false} leaves the other four on.
const bas_optdef zep_doc_engines_options[] = {
    {"annotation", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr}, {"image", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"text", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},       {"textcolor", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"vector", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},     {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// The import layer knows only the zep_doc_input record; this procedure and input_seek unwrap it
// and hand the client its own pointer.
size_t input_read(void *opaque, void *buffer, size_t size) {
    auto *in = static_cast<zep_doc_input *>(opaque);
    return in->read(in->opaque, buffer, size);
}

int input_seek(void *opaque, long long offset) {
    auto *in = static_cast<zep_doc_input *>(opaque);
    return in->seek(in->opaque, offset);
}

// The import object polls with its callback pointer; the reason code of
// the polling site does not reach the check, so the client sees 0.
int input_interrupt(void *opaque) {
    auto *in = static_cast<zep_doc_input *>(opaque);
    return in && in->interrupt ? in->interrupt(in->opaque, 0) : 0;
}

// v holds the default before the lookup, and an absent option leaves it untouched, so the returned
// count need not be looked at.
int get_int(bas_resopt *ro, const char *name, int dflt) {
    int v = dflt;
    zep_bas_get_optvalues(name, ro, &v, sizeof v, nullptr);
    return v;
}

// A slot is in use exactly when its record has an import object. Records outlive a closed
// document, so a non-null record alone proves nothing. Any index may be passed: negative or too
// large ones give null.
zep_document_slot *slot_in_use(ZEP *p, int doc) {
    if (doc < 0 || doc >= p->docs_capacity || !p->docs[doc] || !p->docs[doc]->imx) return nullptr;
    return p->docs[doc];
}

// For error messages: it never returns null and does not raise on a bad index.
const char *doc_name(ZEP *p, int doc) {
    zep_document_slot *s = slot_in_use(p, doc);
    if (!s) return "<unknown>";
    const char *name = zep_imx_src_fname(s->imx);
    return name && *name ? name : "<unknown>";
}

// The lowest free slot; the index array doubles when all are in use. The
// records stay where they are: pages and snippets keep pointers into them.
int take_slot(ZEP *p) {
    // A free slot is one without a record or with a record whose imx is null. With 4 slots all in
    // use the array grows to 8, entries 4 to 7 are cleared and 4 is returned. The doubling needs a
    // capacity of at least 1. The caller clears a reused record and sets imx to claim it.
    bas_core *core = p->core;
    int found = -1;
    for (int i = 0; i < p->docs_capacity && found < 0; ++i)
        if (!p->docs[i] || !p->docs[i]->imx) found = i;
    if (found < 0) {
        const int old = p->docs_capacity;
        const size_t count = zep_bas_size_mul(core, static_cast<size_t>(old), 2, "open_doc");
        const size_t bytes = zep_bas_size_mul(core, count, sizeof(zep_document_slot *), "open_doc");
        p->docs = static_cast<zep_document_slot **>(zep_bas_realloc_impl(core, p->docs, bytes, "open_doc"));
        for (size_t i = static_cast<size_t>(old); i < count; ++i) p->docs[i] = nullptr;
        p->docs_capacity = static_cast<int>(count);
        found = old;
    }
    // A record left by a closed document is reused as it is; only a slot that never had one gets
    // new memory.
    if (!p->docs[found])
        p->docs[found] = static_cast<zep_document_slot *>(zep_bas_calloc_impl(core, sizeof(zep_document_slot), "open_doc"));
    return found;
}

// Counts by imx, so a document being closed still counts itself until step 7 of close_doc.
int open_documents(ZEP *p) {
    int n = 0;
    for (int i = 0; i < p->docs_capacity; ++i) n += slot_in_use(p, i) ? 1 : 0;
    return n;
}

// One close step in its own frame; the first error is kept for the end.
struct close_run {
    // Runs the steps of close_doc and remembers the first failure. Number, message and API name
    // are copied into buffers of its own, because a later step may overwrite what the core holds.
    // errnum 0 means that no step has failed so far.
    bas_core *core;
    bool logg;
    int errnum = 0;
    char msg[BAS_ERRBUF_SIZE] = {};
    char api[64] = {};

    // Runs body inside a try so that an error ends this step only. The probe is called within the
    // same try: an error it raises counts as a failure of step n. A null line logs nothing.
    template <class Body>
    void step(int n, const char *line, Body &&body) {
        if (logg && line) zep_bas_logg(core, "%s", line);
        const bool failed = zep_bas_try_all(core, [&] {
            body();
            if (zep_bas_detail::close_step_probe) zep_bas_detail::close_step_probe(core, n);
        });
        if (failed && errnum == 0) {
            errnum = zep_bas_get_errnum(core);
            zep_bas_snprintf_cut(core, msg, sizeof msg, "%s", zep_bas_get_errmsg(core));
            zep_bas_snprintf_cut(core, api, sizeof api, "%s", zep_bas_get_apiname(core));
        }
    }
};

// Closing a slot: every step runs, also after one failed and on a slot
// half opened; the first error is raised at the end.
void close_doc(ZEP *p, int doc) {
    // The order matters: what reads from the document goes before what it reads. Pages, fonts and
    // the object-path context are released while the import object still exists, and the import
    // object before the memory or callback record behind its source. Most steps take the pointer
    // out of the slot before deleting, so that a failed delete leaves no dangling pointer.
    bas_core *core = p->core;
    zep_document_slot &s = *p->docs[doc];
    close_run run{core, zep_bas_logg_is_enabled(core, 3, bas_lc_api), 0, {}, {}};
    if (run.logg) zep_bas_logg(core, "\tclose_document:\n");
    // 0 marks active XML output and -1 none. The mark is reset before the module is called, so an
    // error in its close does not leave the output marked as active.
    run.step(1, s.zepml == 0 ? "\t\tXML data...\n" : nullptr, [&] {
        const bool active = s.zepml == 0;
        s.zepml = -1;
        if (active && xml_face) xml_face->close(p, doc);
    });
    // These lists hang on the handle, not on the slot, so they go whichever document is closed.
    run.step(2, nullptr, [&] {
        zep_release_doc_lists(p);
        p->last_wf_page = -1;
    });
    run.step(3, "\t\tpages...\n", [&] {
        zep_close_document_pages(p, doc);
        // what the word finder kept of the document's largest page
        zep_wf_spare_trim(p->wfspare);
    });
    run.step(4, "\t\tfont data...\n", [&] {
        // the CMaps parsed from its data go with it; the handle keeps the
        // resource CMaps for the next document
        if (s.imx) zep_fnt_release_document_cmaps(p->fontsettings.cmapstack, s.imx);
        // Must be found out before step 7 clears imx: the document being closed still counts, so 1
        // means that no other one is open.
        const bool last = open_documents(p) == 1;
        fnt_pdffont &fs = s.fontsettings;
        // The slot's settings are a copy of the handle's, so more may be cleaned up only with the
        // last document. The flag is 0 for a slot whose settings were never filled.
        if (s.fontsettings_taken) zep_fnt_cleanup_pdffont(&fs, last ? 3 : 1);
        s.fontsettings_taken = 0;
        if (last && p->filenamehandling) {
            if (run.logg) zep_bas_logg(core, "\t\tfilename handling...\n");
            zep_bas_set_filename_handling(core, p->filenamehandling);
        }
    });
    run.step(5, "\t\topath context...\n", [&] {
        imx_opath *ctx = s.opath;
        s.opath = nullptr;
        zep_font_names_delete(core, s.fontnames);
        s.fontnames = nullptr;
        zep_imx_opath_delete(ctx);
    });
    run.step(6, "\t\tpage parser context...\n", [&] {
        pgx_doc *d = s.pgx;
        s.pgx = nullptr;
        zep_tcol_index_drop(p, &s);
        zep_pgx_doc_delete(d);
    });
    run.step(7, "\t\tIMX context...\n", [&] {
        imx_object *imx = s.imx;
        s.imx = nullptr;  // the slot is free from here
        zep_imx_delete(imx);
    });
    run.step(8, "\t\tdocument image data...\n", [&] {
        zep_ip_doc *d = s.ipdoc;
        s.ipdoc = nullptr;
        zep_ip_doc_delete(d);
    });
    run.step(9, "\t\tICU...\n", [&] {
        zep_icu_options *icu = s.icu;
        s.icu = nullptr;
        if (icu) zep_cleanup_icu_options(p, icu);
    });
    // Comes after step 7 because the source of an in-memory document reads from this buffer until
    // the import object is deleted.
    run.step(10, "\t\tin-memory document...\n", [&] {
        zep_bas_free(core, s.inmemory);
        s.inmemory = nullptr;
    });
    // The callback record also has to outlive the import object, which holds it as its callback
    // pointer.
    zep_bas_free(core, s.input);
    // Only the contents go; the record stays allocated for take_slot. zepml needs -1 again after
    // the clearing, since 0 would mean active XML output.
    std::memset(static_cast<void *>(&s), 0, sizeof s);
    s.zepml = -1;
    // Raised only now, with the slot already empty, so a caller that catches the error finds the
    // document closed all the same.
    if (run.errnum) {
        zep_bas_clone_errmsg(core, run.api, run.errnum, run.msg);
        zep_bas_rethrow(core);
    }
}

// What the image module asks of the document: the interrupt and time limit
// in its long loops.
void ip_tick(void *user) {
    // Called with the slot as user pointer, and only valid while imx is set, as the core is
    // reached through it. The handle and the document each have an interrupt record and both are
    // polled; input is null for a document opened from a file.
    zep_document_slot *d = static_cast<zep_document_slot *>(user);
    bas_core *core = d->imx->core;
    zep_bas_intr_tick(core, &core->intr, nullptr, 0);
    zep_bas_intr_tick(core, &d->intr, d->input, 0);
}

// What full access adds to an open: font flags, glyph-mapping rules, the
// fonts parsed at open (checkglyphlists) and the page parser context.
void open_full_access(ZEP *p, int doc, bas_resopt *ro) {
    // Runs after the object-path context is bound, since the font queries, the page parser and the
    // image data all use it. The flags come first because zep_fill_pdffont reads the
    // checkglyphlists bit from mode.
    bas_core *core = p->core;
    zep_document_slot &s = *p->docs[doc];
    fnt_pdffont &fs = s.fontsettings;
    // Clears the bit as well as setting it: mode was copied from the handle, and a bit set there
    // must not survive when the option or its default says no.
    auto flag = [&](const char *name, uint32_t bit, int dflt) {
        if (get_int(ro, name, dflt))
            fs.mode |= bit;
        else
            fs.mode &= ~bit;
    };
    flag("ignoretounicodecmap", FNT_PM_IGNORE_TOUNICODE, 0);
    flag("usehostfonts", FNT_PM_HOSTFONTS, 1);
    flag("ignoreactualtext", FNT_PM_IGNORE_ACTUALTEXT, 0);
    flag("checkglyphlists", FNT_PM_CHECK_GLYPHLISTS, 0);
    // The internal marker 0xFDD0, not the character the client wants. zep_map_intern_separator
    // later turns it into separators[0].
    fs.fold_separator = static_cast<uint16_t>(zep_get_intern_separator(0));
    fs.descripts = zep_fnt_new_pdffont_descripts(core);
    // Null when the option is absent, which zep_fill_pdffont reads as "winansi".
    char *hint = zep_bas_get_opt_utf8string("encodinghint", ro, 0);
    char **rules = nullptr;
    const int nrules = zep_bas_get_opt_utf8strings("glyphmapping", ro, 0, &rules);
    zep_fill_pdffont(p, &fs, hint, rules, nrules);
    imx_opath *ctx = s.opath;
    if (fs.mode & FNT_PM_CHECK_GLYPHLISTS) {
        const int nfonts = static_cast<int>(zep_imx_opath_getnum(ctx, "length:fonts"));
        for (int i = 0; i < nfonts; ++i) {
            const int id = static_cast<int>(zep_imx_opath_getnum(ctx, "opathid:fonts[%d]", i));
            parse_document_font(core, &fs, ctx, id);
        }
        // The check belongs to the open alone; fonts parsed later with these settings run without
        // it.
        fs.mode &= ~static_cast<uint32_t>(FNT_PM_CHECK_GLYPHLISTS);
    }
    // The parser context gets the address of the settings inside the slot, and the image callbacks
    // below get the slot itself. Both rely on the record keeping its address until close_doc.
    s.pgx = zep_pgx_doc_new(s.imx, &fs, ctx);
    zep_ip_range range;
    zep_ip_init_imgfilt_range_doc(&range);
    zep_ip_parse_sizerange_option(core, zep_bas_get_opt_utf8string("imageanalysis", ro, 0), &range);
    const zep_ip_doc_callbacks cb{&s, ip_tick};
    s.ipdoc = zep_ip_doc_new(core, ctx, get_int(ro, "spotcolor", 1), get_int(ro, "allowjpeg2000", 1), &range, &cb);
}

// Steps of opening shared by both sources; file or input is given.
int open_doc(ZEP *p, bas_resopt *ro, const char *optlist, bas_file *file, zep_doc_input *input,
             long long filesize) {
    // Returns the slot index, or -1 with the error left pending in the core. file and input belong
    // to this function from the call on, whether it succeeds or not: each is handed to the source
    // or slot, and its variable is set to null at that moment.
    bas_core *core = p->core;
    int doc = -1;
    char *password = nullptr;
    bool opened = false;
    // Runs on each way out and frees only what was not handed over. A slot without an import
    // object needs no closing and already counts as free; otherwise close_doc takes the
    // half-opened document apart.
    bas_scope_exit release{[&] {
        if (file) zep_bas_run_quietly(core, [&] { zep_bas_fclose(file); });
        zep_bas_free(core, input);
        // a secret: the parsed list's copy does not outlive the open
        if (password) std::memset(password, 0, std::strlen(password));
        if (opened || doc < 0 || !p->docs[doc] || !p->docs[doc]->imx) return;
        // the error of the open is what the caller sees, whatever the
        // release meets
        const int errnum = zep_bas_get_errnum(core);
        char msg[BAS_ERRBUF_SIZE];
        char api[64];
        zep_bas_snprintf_cut(core, msg, sizeof msg, "%s", zep_bas_get_errmsg(core));
        zep_bas_snprintf_cut(core, api, sizeof api, "%s", zep_bas_get_apiname(core));
        zep_bas_run_quietly(core, [&] { close_doc(p, doc); });
        zep_bas_clone_errmsg(core, api, errnum, msg);
    }};
    const bool failed = zep_bas_try(core, [&] {
        opath_ctl ctl;
        zep_imx_init_opathctl(&ctl);
        int engines = ZEP_ENGINE_ALL;
        if (char *text = zep_bas_get_opt_utf8string("engines", ro, 0)) {
            bas_owner<bas_resopt, zep_bas_cleanup_optionlist> owned{
                core, zep_bas_parse_optionlist(core, text, zep_doc_engines_options, 1)};
            bas_resopt *sub = owned.get();
            zep_bas_get_boolean_bit("text", sub, &engines, ZEP_ENGINE_TEXT);
            zep_bas_get_boolean_bit("image", sub, &engines, ZEP_ENGINE_IMAGE);
            zep_bas_get_boolean_bit("vector", sub, &engines, ZEP_ENGINE_VECTOR);
            zep_bas_get_boolean_bit("textcolor", sub, &engines, ZEP_ENGINE_TEXTCOLOR);
            zep_bas_get_boolean_bit("annotation", sub, &engines, ZEP_ENGINE_ANNOTATION);
        }
        ctl.accept_dynamic_xfa = get_int(ro, "acceptdynamicxfa", 0);
        // the resource kinds each engine needs stay on whatever opathengines says
        if (!(engines & ZEP_ENGINE_IMAGE)) ctl.engines &= ~res_bit(OPATH_RES_IM);
        // Placed between the two groups on purpose. With engines={image=false} the image bit goes
        // off first and opathengines may turn it on again, but it cannot turn off what an enabled
        // engine needs, because those bits are added afterwards.
        zep_imx_opath_parse_opathengines_opt(core, ro, &ctl.engines);
        if (engines & ZEP_ENGINE_TEXT)
            ctl.engines |= res_bit(OPATH_RES_FN) | res_bit(OPATH_RES_PR) | res_bit(OPATH_RES_TM);
        if (engines & ZEP_ENGINE_TEXTCOLOR) ctl.engines |= res_bit(OPATH_RES_CS) | res_bit(OPATH_RES_PT);
        if (engines & ZEP_ENGINE_IMAGE)
            ctl.engines |= res_bit(OPATH_RES_CS) | res_bit(OPATH_RES_IM) | res_bit(OPATH_RES_PT) | res_bit(OPATH_RES_PR);
        const int required = get_int(ro, "requiredmode", OPATH_MODE_FULL);
        const int repair = get_int(ro, "repair", 1);
        password = zep_bas_get_opt_utf8string("password", ro, 0);

        doc = take_slot(p);
        zep_document_slot &s = *p->docs[doc];
        // The record may have served an earlier document. All pointers have to be null before the
        // first step that can fail, since close_doc releases whatever it finds.
        std::memset(static_cast<void *>(&s), 0, sizeof s);
        s.opening = 1;
        // Provisional; zep_doc_access_decision sets the final value once the properties are known.
        s.restricted = required != OPATH_MODE_FULL;
        s.engines = static_cast<zep_doc_engines>(engines);
        s.zepml = -1;
        s.fontsettings = p->fontsettings;  // the CMap stack stays the handle's
        // The copy must not share these two with the handle: zep_fill_pdffont deletes the rule
        // stack it finds, and closing the document cleans up the slot's settings.
        s.fontsettings.descripts = nullptr;
        s.fontsettings.rules = nullptr;
        s.fontsettings_taken = 1;
        // The index is the offset of the internal marker from 0xFDD0: 0 replacement, 1 word, 2
        // line, 4 paragraph. Entry 3 stays 0, so zep_map_intern_separator reports that marker as
        // one to drop.
        s.separators[1] = static_cast<uint16_t>(get_int(ro, "wordseparator", 0x20));
        s.separators[2] = static_cast<uint16_t>(get_int(ro, "lineseparator", 0x0A));
        s.separators[4] = static_cast<uint16_t>(get_int(ro, "paraseparator", 0x0A));
        zep_bas_intr_init(&s.intr);
        imx_object *imx = zep_imx_new(core);
        // From this assignment on the slot is taken, and a failure goes through close_doc. It
        // therefore comes before the ICU options and everything else the slot has to release.
        s.imx = imx;
        s.icu = zep_parse_icu_options(p, ro);
        s.separators[0] = static_cast<uint16_t>(s.icu ? s.icu->replacement : 0xFFFD);
        s.glyphcolor = get_int(ro, "glyphcolor", 0);
        if (file) {
            bas_file *f = file;
            file = nullptr;  // the source holds it from here on
            if (get_int(ro, "inmemory", 0)) {
                size_t length = 0;
                {
                    // Closes the file if the copy raises. After a good copy the owner gives it up,
                    // it is closed here and f is reopened on the buffer.
                    bas_file_owner owned{core, f};
                    s.inmemory = zep_bas_freadall_copy(f, &length);
                    zep_bas_fclose(owned.release());
                }
                // An empty file is reported here, before a file is opened on a buffer of length 0.
                if (length == 0) zep_bas_raise(core, IMX_E_PDF_FILE_EMPTY, "-- memory --");
                f = zep_bas_fopen(core, "-- memory --", "PDF ", s.inmemory, length, BAS_FILE_READ | BAS_FOPEN_BINARY);
                if (!f) zep_bas_rethrow(core);
            }
            // Needs imx in place: zep_intr_set_doc reaches the document's own interrupt record
            // only for a slot in use.
            zep_intr_set_doc(p, doc);
            open_source(core, imx, required, [&] { zep_imx_src_make(imx, f, password ? password : "", repair); });
        } else {
            // The slot owns the record from here, and close_doc frees it.
            s.input = input;
            input = nullptr;
            // Without a client procedure imx->intr is left alone. The handle is registered as the
            // report's pointer, because zep_intr_callback_report casts it back to ZEP.
            if (s.input->interrupt) {
                zep_bas_intr_set_callbacks(&s.intr, input_interrupt, zep_intr_callback_report, p);
                imx->intr = &s.intr;
            }
            zep_intr_set_doc(p, doc);
            open_source(core, imx, required, [&] {
                zep_imx_src_make_callback(imx, s.input, filesize, input_read, input_seek, password ? password : "",
                                          repair);
            });
        }
        s.props = zep_imx_src_get_props(imx);
        // Raises when full access was required and is not granted, before any object-path context
        // exists. For the lower modes it only sets restricted.
        zep_doc_access_decision(core, s.props, required, &s.restricted);
        auto *ctx = zep_imx_opath_new(core);
        s.opath = ctx;
        // a user password whose permissions allow extraction passed the
        // decision above; the queries then run in restricted mode
        const int bind_mode = required == OPATH_MODE_FULL && s.props->access_mode == 1 ? OPATH_MODE_RESTRICTED : required;
        // The mode bound may be restricted while s.restricted is 0: a user password with the
        // extraction permission still gets the text and image engines set up below.
        if (zep_imx_opath_openimx(ctx, imx, bind_mode, &ctl) != 0) zep_imx_error(imx, -1, nullptr, nullptr);
        // what the caller may not extract stays in: ZEPML and every other
        // reader for the caller gets what the object paths give
        ctx->enforce_all = s.restricted;
        // A restricted document gets no page parser context and no image data, so pgx and ipdoc
        // stay null. Code that uses them has to expect that, as the stack getters below do.
        if (!s.restricted) open_full_access(p, doc, ro);
        zep_ip_register_callbacks(ctx, s.ipdoc);
        // Cleared before the XML output starts, so the module sees a document that is completely
        // open.
        s.opening = 0;
        if (char *zepml = zep_bas_get_opt_utf8string("zepml", ro, 0)) {
            ZEP_BAS_ASSERT(core, xml_face);
            // the open list goes into the output: its secrets are masked
            const char *shown = zep_bas_mask_optlist(core, optlist ? optlist : "");
            // The value returned is kept as the state of the output; 0 is what close_doc takes as
            // active.
            s.zepml = xml_face->open(p, doc, engines, shown, zepml, zep_bas_get_opt_utf8string("zepmlfilename", ro, 0));
        }
    });
    if (failed) return -1;
    // Tells the guard to leave the slot alone. Anything that can fail has to come before this
    // line.
    opened = true;
    return doc;
}

}  // namespace

// Null unless set from outside; close_run::step calls it after the body of each close step, with
// the step's number.
void (*zep_bas_detail::close_step_probe)(bas_core *core, int step) = nullptr;

// Only full mode raises. The lower modes always pass and merely learn through restricted whether
// extraction is barred: access mode 0, or mode 1 without the extraction permission.
void zep_doc_access_decision(bas_core *core, const imx_doc_props *props, int required, int *restricted) {
    const int access = props->access_mode;
    const char *name = props->filename ? props->filename : "";
    if (required == OPATH_MODE_FULL) {
        // Tested before the password: a document with an unsupported handler may also have access
        // mode 0, and would otherwise be reported as a wrong password. An error already pending is
        // more exact than the general one and is raised instead.
        if (props->crypt_algorithm == -1 || props->unsupported_handler) {
            if (zep_bas_get_errnum(core) != 0) zep_bas_rethrow(core);
            zep_bas_raise(core, ZEP_E_DOCUMENT_ENCRYPTED_UNSUPPORTED, name);
        }
        // Only bit 0x10 counts. Permissions of -44 end in the byte D4, which has the bit, and
        // pass; -60 ends in C4, lacks it and raises.
        if (access == 1 && !(props->permissions & PERMIT_EXTRACT))
            zep_bas_raise(core, ZEP_E_DOCUMENT_REQUIRES_MASTER, name);
        if (access == 0) zep_bas_raise(core, ZEP_E_WRONG_MISSING_PASSWORD, name);
        *restricted = 0;
        return;
    }
    *restricted = access == 0 || (access == 1 && !(props->permissions & PERMIT_EXTRACT)) ? 1 : 0;
}

// Ends in a raise on either path. The page is named if the record's page is still in use;
// otherwise the report falls back to the document, or to "<unknown>" without a handle.
void zep_intr_callback_report(bas_core *core, bas_intr *intr, int reason) {
    auto *p = static_cast<ZEP *>(intr->opaque);
    const zep_page_slot *pg = p ? zep_page_in_use(p, intr->page) : nullptr;
    if (pg) zep_bas_raise(core, BAS_E_INTR_PAGE_CALLBACK, doc_name(p, pg->doc), intr->pagenumber, reason);
    zep_bas_raise(core, BAS_E_INTR_CALLBACK, p ? doc_name(p, intr->doc) : "<unknown>", reason);
}

// The handle's record and the document's record both have to know the document, since both are
// polled and each report reads its own record.
void zep_intr_set_doc(ZEP *p, int doc) {
    zep_bas_intr_set_doc(&p->core->intr, doc);
    if (zep_document_slot *s = slot_in_use(p, doc)) zep_bas_intr_set_doc(&s->intr, doc);
}

// For a page not in use the handle's record gets the page number -1, and no document record is
// touched.
void zep_intr_set_page(ZEP *p, int page) {
    zep_page_slot *pg = zep_page_in_use(p, page);
    const int number = pg ? pg->pagenumber : -1;
    zep_bas_intr_set_page(&p->core->intr, page, number);
    if (pg)
        if (zep_document_slot *s = slot_in_use(p, pg->doc)) zep_bas_intr_set_page(&s->intr, page, number);
}

// The check has to come first: the index is used without a test afterwards. Callers that want no
// error on a bad index use slot_in_use.
zep_document_slot *zep_get_doc(ZEP *p, int doc) {
    zep_check_document(p, doc);
    return p->docs[doc];
}

const char *zep_doc_filename(ZEP *p, int doc) { return doc_name(p, doc); }

imx_opath *zep_doc_opath(ZEP *p, int doc) { return zep_get_doc(p, doc)->opath; }

// Null when the document was opened restricted, as it then has no page parser context.
bas_vtr *zep_get_font_stack(ZEP *p, int doc) {
    zep_document_slot *s = zep_get_doc(p, doc);
    return s->pgx ? zep_pgx_doc_get_font_stack(s->pgx) : nullptr;
}

bas_vtr *zep_get_text_color_stack(ZEP *p, int doc) {
    zep_document_slot *s = zep_get_doc(p, doc);
    return s->restricted || !s->pgx ? nullptr : zep_pgx_doc_get_text_color_stack(s->pgx);
}

bas_vtr *zep_get_color_stack(ZEP *p, int doc) {
    zep_document_slot *s = zep_get_doc(p, doc);
    return s->restricted || !s->pgx ? nullptr : zep_pgx_doc_get_color_stack(s->pgx);
}

// The markers lie in U+FDD0 to U+FDD4, a range Unicode sets aside as noncharacters, so ordinary
// text does not contain them. Only n from 0 to 4 can be mapped back.
int zep_get_intern_separator(int n) { return 0xFDD0 + n; }

// Returns 0 when c is no marker, -1 when the marker is to be dropped, else the number of units
// written; out needs room for two. With the default line separator, 0xFDD2 writes 0x0A and returns
// 1. A separator of 0xFFFF stands for CR LF and returns 2.
int zep_map_intern_separator(ZEP *p, int doc, int c, uint16_t *out) {
    if (c < 0xFDD0 || c > 0xFDD4) return 0;
    // The document is looked up only for a marker, so other characters pass without the check of
    // doc.
    const uint16_t v = zep_get_doc(p, doc)->separators[c - 0xFDD0];
    if (v == 0) return -1;
    if (v == 0xFFFF) {
        out[0] = 0x0D;
        out[1] = 0x0A;
        return 2;
    }
    out[0] = v;
    return 1;
}

void zep_release_doc_lists(ZEP *p) {
    zep_bas_logg_cond(p->core, 3, bas_lc_api, "\t\tlists...\n");
    zep_wf_doc_lists_delete(p->doclists);
    p->doclists = nullptr;
}

// Only the pointer is kept, so the face must stay in place as long as documents with XML output
// may be opened or closed.
void zep_set_xml_face(const zep_xml_face *face) { xml_face = face; }

void zep_logg_fontlist(ZEP *p, int doc) {
    bas_core *core = p->core;
    // Tested first, so the fonts are queried only when the list will really be logged.
    if (!zep_bas_logg_is_enabled(core, 1, bas_lc_opath)) return;
    if (zep_bas_try(core, [&] {
            imx_opath *ctx = zep_doc_opath(p, doc);
            const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:fonts"));
            // Gives "[1 font in document:]" for one font and "[0 fonts in document]" for none.
            zep_bas_logg(core, "\n[%d font%s in document%s]\n", n, n == 1 ? "" : "s", n ? ":" : "");
            for (int i = 0; i < n; ++i)
                zep_bas_logg(core, "[Font %d: \"%s\"]\n", i, zep_imx_opath_getstr(ctx, "fonts[%d]/fullname", i));
        })) {
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        zep_bas_init_errnum(core);  // the open itself succeeded
    }
}

// Returns -1 with the error pending when the file or the document cannot be opened. A bad option
// list is parsed outside the try and raises to the caller instead.
int zep_open_document_impl(ZEP *p, const char *filename, int len, const char *optlist) {
    bas_core *core = p->core;
    bas_owner<bas_resopt, zep_bas_cleanup_optionlist> options{
        core, zep_bas_parse_optionlist(core, optlist, zep_open_doc_options, 1)};
    bas_file *file = nullptr;
    bas_mem<char> name{core};
    if (zep_bas_try(core, [&] {
            name.reset(zep_bas_convert_filename_param(core, filename, len, 0x200000));
            // mapped up to mmiolimit: the source's reads then make no system calls
            file = zep_bas_fsearch_fopen(core, name.get(), nullptr, 0, "PDF ",
                                         BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
            // A failed search returns null with its error pending; rethrowing it inside the try
            // lands in the same -1 path as a bad file name.
            if (!file) zep_bas_rethrow(core);
        }))
        return -1;
    name.reset();
    zep_bas_logg_cond(core, 1, bas_lc_api, "[Open document]\n");
    const int doc = open_doc(p, options.get(), optlist, file, nullptr, 0);
    // Freed only after open_doc, which reads its strings to the end and wipes the password in
    // them.
    options.reset();
    if (doc >= 0) zep_logg_fontlist(p, doc);
    return doc;
}

int zep_open_document_callback_impl(ZEP *p, void *opaque, long long filesize, zep_readproc readproc,
                                    zep_seekproc seekproc, zep_interruptproc interruptproc, const char *optlist) {
    bas_core *core = p->core;
    bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, zep_open_doc_callback_options, 1);
    // Allocated after the option list was parsed, so a bad list raises before there is a record to
    // free. open_doc owns the record from the call below, also when it fails.
    auto *input = static_cast<zep_doc_input *>(zep_bas_malloc_impl(core, sizeof(zep_doc_input), "open_doc"));
    *input = zep_doc_input{opaque, readproc, seekproc, interruptproc};
    const int doc = open_doc(p, ro, optlist, nullptr, input, filesize);
    // Reached after a failed open too, because open_doc reports failure by returning -1.
    zep_bas_cleanup_optionlist(core, ro);
    zep_bas_logg_cond(core, 1, bas_lc_api, "[Open document]\n");
    return doc;
}

void zep_close_document_impl(ZEP *p, int doc) {
    zep_check_document(p, doc);
    // Set before closing so that an interrupt report during the close names this document.
    zep_intr_set_doc(p, doc);
    close_doc(p, doc);
    zep_bas_logg_cond(p->core, 1, bas_lc_api, "[Close document]\n\n");
}

// Each document is closed in a try of its own, so an error in one does not keep the others open.
// The errors are not passed on.
void zep_close_all_documents(ZEP *p) {
    if (!p->docs) return;
    for (int i = 0; i < p->docs_capacity; ++i)
        if (slot_in_use(p, i)) zep_bas_try_all(p->core, [&] { close_doc(p, i); });
}

// Frees the records only, not what an open document still holds in them, so the documents have to
// be closed first. The index array itself stays allocated with null entries.
void zep_free_slot_records(ZEP *p) {
    for (int i = 0; p->docs && i < p->docs_capacity; ++i) {
        zep_bas_free(p->core, p->docs[i]);
        p->docs[i] = nullptr;
    }
    zep_free_page_records(p);
}
