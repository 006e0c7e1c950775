// The import object, its error entry points and the reader's small
// utilities (name ids, location log line, PDF string source texts).
#include "pdfimport/imx_object.h"

#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_xref.h"

// Creates and tears down the import object and gives the reader its error exits. zep_imx_error and
// zep_imx_warning have zep_imx_set_errmsg store a message with the current place in the input,
// then hand over to the core. Beside them stand small helpers for comparing keys, looking up
// names, logging a location and turning PDF string source text into bytes. zep_imx_new returns
// null when its allocation does, and zep_imx_delete accepts null.
imx_object *zep_imx_new(bas_core *core) {
    auto *imx = static_cast<imx_object *>(zep_bas_calloc_impl(core, sizeof(imx_object), "zep_imx_new"));
    if (!imx) return nullptr;
    // an occupied slot stays as it is: a second import object adds nothing
    if (!core->priv->err_tables[BAS_ERRTAB_IMPORT])
        zep_bas_register_errtab(core, BAS_ERRTAB_IMPORT, &imx_errors_block);
    // The zeroed allocation leaves the source and both length vectors null, which the methods
    // below test for.
    imx->core = core;
    imx->copy_id = -1;
    zep_bas_bs_boot(core, &imx->scratch);
    return imx;
}

void zep_imx_delete(imx_object *imx) {
    if (!imx) return;
    // The core is saved because imx is freed last. The source goes first, while the import object
    // is still whole.
    bas_core *core = imx->core;
    zep_imx_src_delete(imx);
    zep_bas_bs_shutdown(&imx->scratch);
    if (imx->stm_lengths) zep_bas_vtr_delete(imx->stm_lengths);
    if (imx->stm_repair_lengths) zep_bas_vtr_delete(imx->stm_repair_lengths);
    zep_bas_free(core, imx);
}

void zep_imx_register_mapid_proc(imx_object *imx, imx_mapid_proc proc, void *data) {
    imx->mapid_proc = proc;
    imx->mapid_data = data;
}

// ---------------------------------------------------------------------------
// Errors

const char *zep_imx_location_text(imx_object *imx, char *buf, size_t size) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    if (!src) {
        zep_bas_snprintf_cut(core, buf, size, " at ???");
        return "???";
    }
    const long id = static_cast<long>(src->curr_id);
    const long long offs = static_cast<long long>(src->tok_pos);
    switch (src->mode) {
    case IMX_MODE_FILE:
        zep_bas_snprintf_cut(core, buf, size, " object %ld at offset 0x%08llX", id, offs);
        break;
    case IMX_MODE_OBJSTM: {
        // For an object in an object stream, the entry's pos is the number of that stream; -1 is
        // printed if the entry does not say so.
        const imx_xref_entry *e = zep_imx_xref_entry(imx, src->curr_id);
        long cos = e && e->type == IMX_XREF_OBJSTM ? static_cast<long>(e->pos) : -1L;
        zep_bas_snprintf_cut(core, buf, size, " object %ld in object stream %ld at offset 0x%08llX", id,
                             cos, offs);
        break;
    }
    case IMX_MODE_MEMOBJ:
        zep_bas_snprintf_cut(core, buf, size, " imo object %ld at offset 0x%08llX", id, offs);
        break;
    default:
        zep_bas_snprintf_cut(core, buf, size, " object %ld at ???", id);
    }
    return src->props.filename ? src->props.filename : "";
}

void zep_imx_set_errmsg(imx_object *imx, int errnum, const char *text3, const char *text4) {
    // Runs before the location text is built, so the text describes the state this call leaves.
    if (imx->source) zep_imx_src_recover(imx);
    char loc[200];
    const char *name = zep_imx_location_text(imx, loc, sizeof loc);
    zep_bas_set_errmsg(imx->core, errnum, name, loc, text3, text4);
}

// With errnum -1 no new message is set, and the one stored earlier is raised. Callers rely on this
// method not returning.
void zep_imx_error(imx_object *imx, int errnum, const char *text3, const char *text4) {
    if (errnum != -1) zep_imx_set_errmsg(imx, errnum, text3, text4);
    zep_bas_error(imx->core, -1, nullptr, nullptr, nullptr, nullptr);
}

void zep_imx_warning(imx_object *imx, int errnum, const char *text3, const char *text4) {
    if (errnum != -1) zep_imx_set_errmsg(imx, errnum, text3, text4);
    zep_bas_warning(imx->core, -1, nullptr, nullptr, nullptr, nullptr);
}

void zep_imx_unxtok(imx_object *imx) {
    // The end of the data gets its own error, as there is no token text to show.
    if (zep_imx_src_ctok(imx) == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
    const char *text = zep_imx_src_sval_native(imx, nullptr);
    zep_imx_error(imx, IMX_E_UNEXPECTED_TOKEN_FILE, text, nullptr);
}

// ---------------------------------------------------------------------------
// Utilities

int zep_imx_isnumber(int kind) { return kind == IMX_TK_INTEGER || kind == IMX_TK_REAL; }

// Does not ask whether logging is enabled; zep_imx_src_deref checks that before calling.
void zep_imx_logg_loc(imx_object *imx, const imx_fileloc *loc, const char *prefix, const char *suffix) {
    zep_bas_logg(imx->core, "%sfl_type %d indir %d fl_id %d fl_offs 0x%llX%s", prefix ? prefix : "",
                 loc->fl_type & IMX_FL_TYPEMASK, (loc->fl_type & IMX_FL_INDIRECT) ? 1 : 0,
                 static_cast<int>(loc->fl_id), static_cast<long long>(loc->fl_offs), suffix ? suffix : "");
}

int zep_imx_str2nameid(const char *name) {
    if (!name) return -1;
    return zep_bas_name2idx(imx_pdf_names, IMX_NAME_COUNT, name);
}

// Orders by the first number, then the second: (1, 5) comes before (1, 9). Comparing instead of
// subtracting avoids overflow and the loss of high bits in the int result.
int zep_imx_cmp_streamloc(int64_t a1, int64_t a2, int64_t b1, int64_t b2) {
    if (a1 != b1) return a1 < b1 ? -1 : 1;
    if (a2 != b2) return a2 < b2 ? -1 : 1;
    return 0;
}

namespace {

int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Accepts a name, a hex string or a literal string, told apart by the first character. out is
// emptied first, so empty input or another first character gives 0 and an empty result. The last
// character of a string is taken as its closing delimiter without a check.
int zep_imx_pdf2string(bas_bs *out, const char *text, size_t length) {
    zep_bas_bs_shorten(out, 0);
    if (!text || length == 0) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    if (*p == '/') {
        zep_bas_bs_write(out, p + 1, length - 1);
        return 1;
    }
    if (*p == '<') {
        // the closing '>' is the last character and is not converted
        int hi = -1;
        for (const unsigned char *q = p + 1; q < end - 1; ++q) {
            int v = hexval(*q);
            // Characters that are not hex digits, such as spaces, are passed over, even between
            // the two digits of a byte.
            if (v < 0) continue;
            if (hi < 0) {
                hi = v;
            } else {
                zep_bas_bs_putc(out, hi << 4 | v);
                hi = -1;
            }
        }
        // A missing last digit counts as 0: <48656C6> gives 48 65 6C 60.
        if (hi >= 0) zep_bas_bs_putc(out, hi << 4);
        return 1;
    }
    if (*p != '(') return 0;
    for (const unsigned char *q = p + 1; q < end - 1; ++q) {
        if (*q != '\\' || q + 1 >= end - 1) {
            zep_bas_bs_putc(out, *q);
            continue;
        }
        unsigned char c = *++q;
        if (c >= '0' && c <= '7') {
            int v = c - '0';
            // Takes up to three octal digits and stops before the closing delimiter. \101 gives
            // 65; \777 gives 511, cut to 255 below.
            for (int k = 0; k < 2 && q + 1 < end - 1 && q[1] >= '0' && q[1] <= '7'; ++k) v = v * 8 + (*++q - '0');
            zep_bas_bs_putc(out, v & 0xFF);
            continue;
        }
        switch (c) {
        case 'b': c = 8; break;
        case 'f': c = 12; break;
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        default: break;
        }
        zep_bas_bs_putc(out, c);
    }
    return 1;
}
