// The exported functions: entry protocol, call logging and the hand-over to
// the back ends.
#include <cstring>

#include "zep_object.h"

namespace {

const char *const EMPTY = "";

// Back end that this build does not have yet: log the call, then raise.
template <class R>
R unavailable(ZEP *p, const char *name, R errval) {
    return zep_api_call<R>(p, name, zep_entry_full, errval, [&](bas_core *core) -> R {
        zep_api_logg_enter(core, name, "(zep_%p)\n", static_cast<void *>(p));
        zep_not_available(core, name);
    });
}

template <class R>
R clone_entry(ZEP *p, const char *name, R errval) {
    return zep_api_call<R>(p, name, zep_entry_full, errval, [&](bas_core *core) -> R {
        zep_bas_error(core, 8008, nullptr, nullptr, nullptr, nullptr);
    });
}

const char *exit_string(bas_core *core, const char *text) {
    core->last_textformat = 5;
    return text;
}

}  // namespace

extern "C" {

void ZEP_set_option(ZEP *p, const char *optlist) {
    zep_api_call_void(p, "ZEP_set_option", zep_entry_full, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_set_option", "(zep_%p, \"%s\")\n", static_cast<void *>(p),
                           optlist);
        if (optlist && *optlist) zep_not_available(core, "ZEP_set_option");
        zep_bas_exit_api_logg_impl(core, 1, nullptr);
    });
}

void ZEP_set_internal_option(ZEP *p, const char *optlist) {
    zep_api_call_void(p, "ZEP_set_internal_option", zep_entry_internal, [&](bas_core *core) {
        zep_api_logg_enter_internal(core, "ZEP_set_internal_option", "(zep_%p, \"%s\")",
                                    static_cast<void *>(p), optlist);
        if (optlist && *optlist) zep_not_available(core, "ZEP_set_internal_option");
        zep_bas_exit_api_logg_impl(core, 0, nullptr);
    });
}

int ZEP_open_document(ZEP *p, const char *, int, const char *) {
    return unavailable<int>(p, "ZEP_open_document", -1);
}

int ZEP_open_document_callback(ZEP *p, void *, long long, zep_readproc, zep_seekproc, const char *) {
    return unavailable<int>(p, "ZEP_open_document_callback", -1);
}

int ZEP_open_document_interrupt(ZEP *p, void *, long long, zep_readproc, zep_seekproc,
                                zep_interruptproc, const char *) {
    return unavailable<int>(p, "ZEP_open_document_interrupt", -1);
}

void ZEP_close_document(ZEP *p, int doc) {
    zep_api_call_void(p, "ZEP_close_document", zep_entry_full, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_close_document", "(zep_%p, %d)\n", static_cast<void *>(p), doc);
        zep_check_document(p, doc);
        zep_not_available(core, "ZEP_close_document");
    });
}

int ZEP_open_page(ZEP *p, int doc, int pagenumber, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_open_page", zep_entry_full, -1, [&](bas_core *core) -> int {
        zep_api_logg_enter(core, "ZEP_open_page", "(zep_%p, %d, %d, \"%s\")\n", static_cast<void *>(p),
                           doc, pagenumber, optlist);
        zep_check_document(p, doc);
        zep_not_available(core, "ZEP_open_page");
    });
}

void ZEP_close_page(ZEP *p, int page) {
    zep_api_call_void(p, "ZEP_close_page", zep_entry_full, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_close_page", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        zep_check_page(p, page);
        zep_not_available(core, "ZEP_close_page");
    });
}

const char *ZEP_get_text(ZEP *p, int page, int *len) {
    if (len) *len = 0;
    return zep_api_call<const char *>(p, "ZEP_get_text", zep_entry_full, nullptr,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_get_text", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        zep_check_page(p, page);
        zep_not_available(core, "ZEP_get_text");
    });
}

const zep_char_info *ZEP_get_char_info(ZEP *p, int page) {
    return zep_api_call<const zep_char_info *>(p, "ZEP_get_char_info", zep_entry_full, nullptr,
                                               [&](bas_core *core) -> const zep_char_info * {
        zep_api_logg_enter(core, "ZEP_get_char_info", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        zep_check_page(p, page);
        zep_not_available(core, "ZEP_get_char_info");
    });
}

const zep_color_info *ZEP_get_color_info(ZEP *p, int doc, int colorid, const char *optlist) {
    return zep_api_call<const zep_color_info *>(p, "ZEP_get_color_info", zep_entry_full, nullptr,
                                                [&](bas_core *core) -> const zep_color_info * {
        zep_api_logg_enter(core, "ZEP_get_color_info", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, colorid, optlist);
        zep_check_document(p, doc);
        zep_not_available(core, "ZEP_get_color_info");
    });
}

const zep_image_info *ZEP_get_image_info(ZEP *p, int page) {
    return zep_api_call<const zep_image_info *>(p, "ZEP_get_image_info", zep_entry_full, nullptr,
                                                [&](bas_core *core) -> const zep_image_info * {
        zep_api_logg_enter(core, "ZEP_get_image_info", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        zep_check_page(p, page);
        zep_not_available(core, "ZEP_get_image_info");
    });
}

const char *ZEP_get_image_data(ZEP *p, int doc, int *len, int imageid, const char *optlist) {
    if (len) *len = 0;
    if (p) p->core->last_textformat = 0;
    return zep_api_call<const char *>(p, "ZEP_get_image_data", zep_entry_full, nullptr,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_get_image_data", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, imageid, optlist);
        zep_check_document(p, doc);
        zep_not_available(core, "ZEP_get_image_data");
    });
}

int ZEP_write_image_file(ZEP *p, int doc, int imageid, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_write_image_file", zep_entry_full, -1, [&](bas_core *core) -> int {
        zep_api_logg_enter(core, "ZEP_write_image_file", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, imageid, optlist);
        zep_check_document(p, doc);
        zep_not_available(core, "ZEP_write_image_file");
    });
}

int ZEP_process_page(ZEP *p, int doc, int pagenumber, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_process_page", zep_entry_full, 1, [&](bas_core *core) -> int {
        zep_api_logg_enter(core, "ZEP_process_page", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, pagenumber, optlist);
        zep_check_document(p, doc);
        zep_not_available(core, "ZEP_process_page");
    });
}

const char *ZEP_get_zepml(ZEP *p, int doc, int *len, const char *optlist) {
    if (len) *len = 0;
    return zep_api_call<const char *>(p, "ZEP_get_zepml", zep_entry_full, nullptr,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_get_zepml", "(zep_%p, %d, \"%s\")\n", static_cast<void *>(p), doc,
                           optlist);
        zep_check_document(p, doc);
        zep_not_available(core, "ZEP_get_zepml");
    });
}

double ZEP_opath_get_number(ZEP *p, int doc, const char *path, ...) {
    return zep_api_call<double>(p, "ZEP_opath_get_number", zep_entry_full, 0.0,
                                [&](bas_core *core) -> double {
        zep_api_logg_enter(core, "ZEP_opath_get_number", "(zep_%p, %d, /*\"%s\"*/)\n",
                           static_cast<void *>(p), doc, path);
        zep_not_available(core, "ZEP_opath_get_number");
    });
}

const char *ZEP_opath_get_string(ZEP *p, int doc, const char *path, ...) {
    return zep_api_call<const char *>(p, "ZEP_opath_get_string", zep_entry_full, EMPTY,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_opath_get_string", "(zep_%p, %d, /*\"%s\"*/)\n",
                           static_cast<void *>(p), doc, path);
        zep_not_available(core, "ZEP_opath_get_string");
    });
}

const char *ZEP_opath_get_stream(ZEP *p, int doc, int *len, const char *optlist, const char *path, ...) {
    if (len) *len = 0;
    return zep_api_call<const char *>(p, "ZEP_opath_get_stream", zep_entry_full, EMPTY,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_opath_get_stream", "(zep_%p, %d, \"%s\", /*\"%s\"*/)\n",
                           static_cast<void *>(p), doc, optlist, path);
        zep_not_available(core, "ZEP_opath_get_stream");
    });
}

const char *ZEP_convert_to_unicode(ZEP *p, const char *, const char *, int, int *outputlen,
                                   const char *) {
    if (outputlen) *outputlen = 0;
    return unavailable<const char *>(p, "ZEP_convert_to_unicode", EMPTY);
}

const char *ZEP_deflate_unicode(ZEP *p, const void *text, int len, int unitsize, int *badcp) {
    if (badcp) *badcp = -1;
    if (!p || !text || len < 0 || (unitsize != 2 && unitsize != 4)) return nullptr;
    bas_core *core = p->core;
    char *out = static_cast<char *>(
        zep_bas_iso_malloc_impl(core, static_cast<size_t>(len) + 1, "ZEP_deflate_unicode"));
    if (!out) return nullptr;
    const auto *bytes = static_cast<const unsigned char *>(text);
    for (int i = 0; i < len; ++i) {
        unsigned cp;
        if (unitsize == 2) {
            uint16_t u;
            std::memcpy(&u, bytes + 2 * i, 2);
            cp = u;
        } else {
            uint32_t u;
            std::memcpy(&u, bytes + 4 * static_cast<size_t>(i), 4);
            cp = u;
        }
        if (cp >= 256) {
            if (badcp) *badcp = static_cast<int>(cp);
            zep_bas_free(core, out);
            return nullptr;
        }
        out[i] = static_cast<char>(cp);
    }
    out[len] = 0;
    zep_bas_free(core, p->deflate_buf);
    p->deflate_buf = out;
    return out;
}

int ZEP_get_unicode_format(ZEP *p) { return p ? p->core->last_textformat : 0; }

void ZEP_create_memfile(ZEP *p, const char *, int, const void *, size_t, const char *) {
    unavailable<int>(p, "ZEP_create_memfile", 0);
}

int ZEP_delete_memfile(ZEP *p, const char *, int) { return unavailable<int>(p, "ZEP_delete_memfile", -1); }

double ZEP_info_memfile(ZEP *p, const char *, int, const char *) {
    return unavailable<double>(p, "ZEP_info_memfile", -1.0);
}

int ZEP_get_errnum(ZEP *p) {
    return zep_api_call<int>(p, "ZEP_get_errnum", zep_entry_simple, 0, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_get_errnum", "(zep_%p)\n", static_cast<void *>(p));
        int n = zep_bas_get_errnum(core);
        zep_bas_exit_api_logg_impl(core, 0, "[%d]\n", n);
        return n;
    });
}

const char *ZEP_get_errmsg(ZEP *p) {
    return zep_api_call<const char *>(p, "ZEP_get_errmsg", zep_entry_simple, EMPTY, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_get_errmsg", "(zep_%p)\n", static_cast<void *>(p));
        const char *s = exit_string(core, zep_bas_get_errmsg(core));
        zep_bas_exit_api_logg_impl(core, 0, "[\"%s\"]\n", s);
        return s;
    });
}

const char *ZEP_get_apiname(ZEP *p) {
    return zep_api_call<const char *>(p, "ZEP_get_apiname", zep_entry_simple, EMPTY, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_get_apiname", "(zep_%p)\n", static_cast<void *>(p));
        const char *s = exit_string(core, zep_bas_get_apiname(core));
        zep_bas_exit_api_logg_impl(core, 0, "[\"%s\"]\n", s);
        return s;
    });
}

int ZEP_open_clone_document(ZEP *p, int, const char *, int, const char *) {
    return clone_entry<int>(p, "ZEP_open_clone_document", -1);
}

int ZEP_draw_clone_page(ZEP *p, int, int, const char *) {
    return clone_entry<int>(p, "ZEP_draw_clone_page", -1);
}

int ZEP_close_clone_document(ZEP *p, int) { return clone_entry<int>(p, "ZEP_close_clone_document", 0); }

int ZEP_create_fontreport_document(ZEP *p, int, const char *, int, const char *) {
    return clone_entry<int>(p, "ZEP_create_fontreport_document", -1);
}

// ---------------------------------------------------------------------------
// Client exception interface

zep_jmpbuf *zep_jbuf(ZEP *p) {
    return zep_api_call<zep_jmpbuf *>(p, "zep_jbuf", zep_entry_simple, nullptr,
                                      [&](bas_core *core) { return zep_bas_jbuf(core, 1); });
}

void zep_exit_try(ZEP *p) {
    if (!p) {
        zep_report_invalid_handle("zep_exit_try", p);
        return;
    }
    zep_bas_exit_try(p->core);
}

int zep_catch(ZEP *p) {
    if (!p) {
        zep_report_invalid_handle("zep_catch", p);
        return 0;
    }
    return zep_bas_catch_extern(p->core);
}

void zep_rethrow(ZEP *p) {
    zep_api_call_void(p, "zep_rethrow", zep_entry_simple, [&](bas_core *core) { zep_bas_rethrow(core); });
}

void zep_throw(ZEP *p, const char *binding, const char *apiname, const char *message) {
    zep_api_call_void(p, "zep_throw", zep_entry_simple, [&](bas_core *core) {
        zep_bas_set_apiname(core, "zep_throw");
        zep_bas_error(core, 8900, binding, apiname, message, nullptr);
    });
}

// ---------------------------------------------------------------------------

static const ZEP_function_pointers function_table = {
    sizeof(ZEP_function_pointers), 5, 4, nullptr,
    ZEP_close_clone_document, ZEP_close_document, ZEP_close_page, ZEP_convert_to_unicode,
    ZEP_create_fontreport_document, ZEP_create_memfile, ZEP_deflate_unicode, ZEP_delete,
    ZEP_delete_memfile, ZEP_draw_clone_page, ZEP_get_api, ZEP_get_apiname, ZEP_get_char_info,
    ZEP_get_color_info, ZEP_get_errmsg, ZEP_get_errnum, ZEP_get_image_data, ZEP_get_image_info,
    ZEP_get_opaque, ZEP_get_text, ZEP_get_unicode_format, ZEP_get_zepml, ZEP_info_memfile, ZEP_new,
    ZEP_new2, ZEP_open_clone_document, ZEP_open_document, ZEP_open_document_callback,
    ZEP_open_document_interrupt, ZEP_open_page, ZEP_opath_get_number, ZEP_opath_get_stream,
    ZEP_opath_get_string, ZEP_process_page, ZEP_set_internal_option, ZEP_set_option,
    ZEP_write_image_file, zep_jbuf, zep_exit_try, zep_catch, zep_rethrow, zep_throw,
};

const ZEP_function_pointers *ZEP_get_api(void) { return &function_table; }

}  // extern "C"
