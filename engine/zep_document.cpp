// Documents: the open-document options, document slots, opening from a file
// or through the client's callbacks, the access decision, closing, the
// interrupt reports and the object-path back ends.
#include <cstring>

#include "core/bas_convfront.h"
#include "core/bas_file.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_raise.h"
#include "core/bas_resource.h"
#include "core/bas_util.h"
#include "engine/zep_document.h"
#include "engine/zep_unicode.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"

// The client's input procedures with their opaque pointer; the import
// object's callback pointer is this record, so that the interrupt check
// (which receives only that pointer) reaches the client's interrupt
// procedure as well.
struct zep_doc_input {
    void *opaque;
    zep_readproc read;
    zep_seekproc seek;
    zep_interruptproc interrupt;
};

namespace {

const bas_keyword repair_keylist[] = {{"force", 0}, {"auto", 1}, {"none", 2}, {nullptr, 0}};
const bas_keyword requiredmode_keylist[] = {{"minimum", 0}, {"restricted", 1}, {"full", 2}, {nullptr, 0}};
const bas_keyword glyphcolor_keylist[] = {{"native", 0}, {"alternate", 1}, {nullptr, 0}};
const bas_keyword spotcolor_keylist[] = {{"convert", 0}, {"ignore", 1}, {"preserve", 2}, {nullptr, 0}};

constexpr double MAXSTR = 65535;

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

const bas_optdef zep_open_doc_options[] = {ZEP_DOC_OPTION_ROWS,
                                           {"inmemory", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                           {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
const bas_optdef zep_open_doc_callback_options[] = {ZEP_DOC_OPTION_ROWS,
                                                    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
#undef ZEP_DOC_OPTION_ROWS

const bas_optdef zep_doc_engines_options[] = {
    {"annotation", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr}, {"image", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"text", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},       {"textcolor", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"vector", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},     {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

enum { ENGINE_TEXT = 1, ENGINE_IMAGE = 2, ENGINE_VECTOR = 4, ENGINE_TEXTCOLOR = 8, ENGINE_ANNOTATION = 16 };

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

int get_int(bas_resopt *ro, const char *name, int dflt) {
    int v = dflt;
    zep_bas_get_optvalues(name, ro, &v, sizeof v, nullptr);
    return v;
}

const char *doc_name(ZEP *p, int doc) {
    if (doc < 0 || doc >= p->docs_capacity || !p->docs[doc].imx) return "<unknown>";
    const char *name = zep_imx_src_fname(static_cast<imx_object *>(p->docs[doc].imx));
    return name && *name ? name : "<unknown>";
}

int take_slot(ZEP *p) {
    for (int i = 0; i < p->docs_capacity; ++i)
        if (!p->docs[i].imx) return i;
    const int old = p->docs_capacity;
    const size_t count = zep_bas_size_mul(p->core, static_cast<size_t>(old), 2, "open_doc");
    const size_t bytes = zep_bas_size_mul(p->core, count, sizeof(zep_document_slot), "open_doc");
    p->docs = static_cast<zep_document_slot *>(zep_bas_realloc_impl(p->core, p->docs, bytes, "open_doc"));
    std::memset(static_cast<void *>(p->docs + old), 0, sizeof(zep_document_slot) * static_cast<size_t>(old));
    p->docs_capacity = old * 2;
    return old;
}

void release_slot(ZEP *p, int doc) {
    bas_core *core = p->core;
    zep_document_slot &s = p->docs[doc];
    const bool logg = zep_bas_logg_is_enabled(core, 3, bas_lc_api);
    if (logg) zep_bas_logg(core, "\tclose_document:\n");
    if (logg) zep_bas_logg(core, "\t\topath context...\n");
    zep_imx_opath_delete(static_cast<imx_opath *>(s.opath));
    s.opath = nullptr;
    if (logg) zep_bas_logg(core, "\t\tIMX context...\n");
    zep_imx_delete(static_cast<imx_object *>(s.imx));
    if (logg) zep_bas_logg(core, "\t\tICU...\n");
    if (s.icu) zep_cleanup_icu_options(p, s.icu);
    if (logg) zep_bas_logg(core, "\t\tin-memory document...\n");
    zep_bas_free(core, s.inmemory);
    zep_bas_free(core, s.input);
    std::memset(static_cast<void *>(&s), 0, sizeof s);  // imx null: the slot is free
}

// Steps of opening shared by both sources; file or input is given.
int open_doc(ZEP *p, bas_resopt *ro, bas_file *file, zep_doc_input *input, long long filesize) {
    bas_core *core = p->core;
    int doc = -1;
    char *password = nullptr;
    const bool failed = zep_bas_try(core, [&] {
        opath_ctl ctl;
        zep_imx_init_opathctl(&ctl);
        int engines = ENGINE_TEXT | ENGINE_IMAGE | ENGINE_VECTOR | ENGINE_TEXTCOLOR | ENGINE_ANNOTATION;
        if (char *text = zep_bas_get_opt_utf8string("engines", ro, 0)) {
            bas_resopt *sub = nullptr;
            const bool bad = zep_bas_try(core, [&] {
                sub = zep_bas_parse_optionlist(core, text, zep_doc_engines_options, 1);
                zep_bas_get_boolean_bit("text", sub, &engines, ENGINE_TEXT);
                zep_bas_get_boolean_bit("image", sub, &engines, ENGINE_IMAGE);
                zep_bas_get_boolean_bit("vector", sub, &engines, ENGINE_VECTOR);
                zep_bas_get_boolean_bit("textcolor", sub, &engines, ENGINE_TEXTCOLOR);
                zep_bas_get_boolean_bit("annotation", sub, &engines, ENGINE_ANNOTATION);
            });
            if (sub) zep_bas_cleanup_optionlist(core, sub);
            if (bad) zep_bas_rethrow(core);
        }
        ctl.accept_dynamic_xfa = get_int(ro, "acceptdynamicxfa", 0);
        if (!(engines & ENGINE_IMAGE)) ctl.engines &= ~8;
        zep_imx_opath_parse_opathengines_opt(core, ro, &ctl.engines);
        if (engines & ENGINE_TEXT) ctl.engines |= 0xa4;
        if (engines & ENGINE_TEXTCOLOR) ctl.engines |= 0x11;
        if (engines & ENGINE_IMAGE) ctl.engines |= 0x39;
        const int required = get_int(ro, "requiredmode", OPATH_MODE_FULL);
        const int repair = get_int(ro, "repair", 1);
        password = zep_bas_get_opt_utf8string("password", ro, 0);

        doc = take_slot(p);
        zep_document_slot &s = p->docs[doc];
        std::memset(static_cast<void *>(&s), 0, sizeof s);
        s.opening = 1;
        s.restricted = required != OPATH_MODE_FULL;
        s.engines = engines;
        s.glyphcolor = get_int(ro, "glyphcolor", 0);
        s.zepml = -1;
        zep_bas_intr_init(&s.intr);
        imx_object *imx = zep_imx_new(core);
        s.imx = imx;
        s.icu = zep_parse_icu_options(p, ro);
        s.separators[0] = static_cast<uint16_t>(s.icu ? s.icu->replacement : 0xFFFD);
        s.separators[1] = static_cast<uint16_t>(get_int(ro, "wordseparator", 0x20));
        s.separators[2] = static_cast<uint16_t>(get_int(ro, "lineseparator", 0x0A));
        s.separators[4] = static_cast<uint16_t>(get_int(ro, "paraseparator", 0x0A));
        zep_bas_intr_set_doc(&core->intr, doc);
        zep_bas_intr_set_doc(&s.intr, doc);
        if (file) {
            bas_file *f = file;
            file = nullptr;  // the source holds it from here on
            if (get_int(ro, "inmemory", 0)) {
                size_t length = 0;
                const bool bad = zep_bas_try(core, [&] { s.inmemory = zep_bas_freadall_copy(f, &length); });
                zep_bas_fclose(f);
                if (bad) zep_bas_rethrow(core);
                if (length == 0) zep_bas_raise(core, IMX_E_PDF_FILE_EMPTY, "-- memory --");
                f = zep_bas_fopen(core, "-- memory --", "PDF ", s.inmemory, length, BAS_FILE_READ | BAS_FOPEN_BINARY);
                if (!f) zep_bas_rethrow(core);
            }
            zep_imx_src_make(imx, f, password ? password : "", repair);
        } else {
            s.input = input;
            input = nullptr;
            if (s.input->interrupt) {
                zep_bas_intr_set_callbacks(&s.intr, input_interrupt, zep_intr_callback_report, p);
                imx->intr = &s.intr;
            }
            zep_imx_src_make_callback(imx, s.input, filesize, input_read, input_seek, password ? password : "",
                                      repair);
        }
        s.props = zep_imx_src_get_props(imx);
        zep_doc_access_decision(core, s.props, required, &s.restricted);
        auto *ctx = zep_imx_opath_new(core);
        s.opath = ctx;
        // a user password whose permissions allow extraction passed the
        // decision above; the queries then run in restricted mode
        const int bind_mode = required == OPATH_MODE_FULL && s.props->access_mode == 1 ? OPATH_MODE_RESTRICTED : required;
        if (zep_imx_opath_openimx(ctx, imx, bind_mode, &ctl) != 0) zep_imx_error(imx, -1, nullptr, nullptr);
        // fonts, the page parser, images and ZEPML join here as they are built
        s.opening = 0;
    });
    if (file) zep_bas_fclose(file);
    zep_bas_free(core, input);
    // a secret: the parsed list's copy does not outlive the open
    if (password) std::memset(password, 0, std::strlen(password));
    if (failed) {
        if (doc >= 0 && p->docs[doc].imx) {
            // keep the error of the open while the slot goes
            zep_bas_try(core, [&] { release_slot(p, doc); });
        }
        zep_bas_check_rethrow(core);
        return -1;
    }
    return doc;
}

}  // namespace

void zep_doc_access_decision(bas_core *core, const imx_doc_props *props, int required, int *restricted) {
    const int access = props->access_mode;
    const char *name = props->filename ? props->filename : "";
    if (required == OPATH_MODE_FULL) {
        if (props->crypt_algorithm == -1 || props->unsupported_handler) {
            if (zep_bas_get_errnum(core) != 0) zep_bas_rethrow(core);
            zep_bas_raise(core, ZEP_E_DOCUMENT_ENCRYPTED_UNSUPPORTED, name);
        }
        if (access == 1 && !(props->permissions & 0x10)) zep_bas_raise(core, ZEP_E_DOCUMENT_REQUIRES_MASTER, name);
        if (access == 0) zep_bas_raise(core, ZEP_E_WRONG_MISSING_PASSWORD, name);
        *restricted = 0;
        return;
    }
    *restricted = access == 0 || (access == 1 && !(props->permissions & 0x10)) ? 1 : 0;
}

void zep_intr_callback_report(bas_core *core, bas_intr *intr, int reason) {
    auto *p = static_cast<ZEP *>(intr->opaque);
    if (p && intr->page >= 0 && intr->page < p->pages_capacity && p->pages[intr->page].state != zep_page_free)
        zep_bas_raise(core, BAS_E_INTR_PAGE_CALLBACK, doc_name(p, p->pages[intr->page].doc), intr->pagenumber,
                      reason);
    zep_bas_raise(core, BAS_E_INTR_CALLBACK, p ? doc_name(p, intr->doc) : "<unknown>", reason);
}

const char *zep_doc_filename(ZEP *p, int doc) { return doc_name(p, doc); }

imx_opath *zep_doc_opath(ZEP *p, int doc) {
    zep_check_document(p, doc);
    return static_cast<imx_opath *>(p->docs[doc].opath);
}

int zep_open_document_impl(ZEP *p, const char *filename, int len, const char *optlist) {
    bas_core *core = p->core;
    bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, zep_open_doc_options, 1);
    bas_file *file = nullptr;
    char *name = nullptr;
    const bool failed = zep_bas_try(core, [&] {
        name = zep_bas_convert_filename_param(core, filename, len, 0x200000);
        file = zep_bas_fsearch_fopen(core, name, nullptr, 0, "PDF ", 0);
        if (!file) zep_bas_rethrow(core);
    });
    zep_bas_free(core, name);
    if (failed) {
        zep_bas_cleanup_optionlist(core, ro);
        zep_bas_check_rethrow(core);
        return -1;
    }
    zep_bas_logg_cond(core, 1, bas_lc_api, "[Open document]\n");
    const int doc = open_doc(p, ro, file, nullptr, 0);
    zep_bas_cleanup_optionlist(core, ro);
    return doc;
}

int zep_open_document_callback_impl(ZEP *p, void *opaque, long long filesize, zep_readproc readproc,
                                    zep_seekproc seekproc, zep_interruptproc interruptproc, const char *optlist) {
    bas_core *core = p->core;
    bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, zep_open_doc_callback_options, 1);
    auto *input = static_cast<zep_doc_input *>(zep_bas_malloc_impl(core, sizeof(zep_doc_input), "open_doc"));
    *input = zep_doc_input{opaque, readproc, seekproc, interruptproc};
    const int doc = open_doc(p, ro, nullptr, input, filesize);
    zep_bas_cleanup_optionlist(core, ro);
    zep_bas_logg_cond(core, 1, bas_lc_api, "[Open document]\n");
    return doc;
}

void zep_close_document_impl(ZEP *p, int doc) {
    zep_check_document(p, doc);
    release_slot(p, doc);
    zep_bas_logg_cond(p->core, 1, bas_lc_api, "[Close document]\n\n");
}

void zep_close_all_documents(ZEP *p) {
    if (!p->docs) return;
    for (int i = 0; i < p->docs_capacity; ++i)
        if (p->docs[i].imx) zep_bas_try(p->core, [&] { release_slot(p, i); });
}
