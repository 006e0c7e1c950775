// Type 3 fonts: the glyph procedures are not run; their leading d1 gives a
// realistic glyph size where /FontBBox is zero or far too large.
#include "fonts/fnt_type3.h"

#include <cmath>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"
#include "opath/opx_opath.h"
#include "pageparser/pgx_scan.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"

namespace {

// The page scanner's token code for the d1 operator; it must agree with that scanner's own
// numbering.
constexpr pgx_token TOK_D1 = 50;
// Stands for "no glyph measured" and lies below any real size, so the first glyph always replaces
// it. zep_fnt_calc_type3_fsscale compares with it exactly, so it must be passed on unchanged.
constexpr double NONE = -1e18;

using scanner_guard = bas_owner<pgx_scn, zep_pgx_scn_delete>;


// At most FNT_T3_PROC_PREFIX decoded bytes of the stream of entry e; the
// length read.
size_t read_prefix(imx_object *imx, const opath_dictref &e, char *buf) {
    zep_bas_detail::imx_source_guard g(imx);
    zep_imx_src_enable_crypt(imx);
    // a stream value is an indirect object: on its dictionary's first token
    if (e.id > 0) {
        if (!zep_imx_src_goto_obj(imx, e.id)) return 0;
    } else {
        zep_imx_src_set_loc(imx, &e.location);
        zep_imx_src_ntok(imx);
    }
    imx_istream_guard s{zep_imx_istr_open(imx, 2)};
    // With 0 bytes the caller finds no d1 and leaves the glyph out, so one unreadable procedure
    // does not stop the font.
    if (!s.s) return 0;
    size_t n = 0;
    while (n < FNT_T3_PROC_PREFIX) {
        // A read may deliver less than asked for, hence the loop. The buffer gets no closing NUL;
        // the returned length is its only bound.
        const int r = zep_imx_istr_read(s.s, buf + n, static_cast<int>(FNT_T3_PROC_PREFIX - n));
        if (r <= 0) break;
        n += static_cast<size_t>(r);
    }
    return n;
}



}  // namespace

// Kept at full precision: rounding to 1/10000 moved the glyphs of a font
// matrix of 1/2048 by 2.4 % of their advance.
double fnt_type3_xscale(double a) {
    constexpr double most = 214748364.7;
    const double x = std::fabs(a) * 1000;
    // NaN fails every comparison, so without this line it would come out as the upper limit.
    // Infinity does end there.
    if (std::isnan(x)) return 0.0;
    return x < most ? x : most;
}

// Expects exactly six numbers followed by d1 and copies the last four: "500 0 10 -20 480 700 d1"
// gives the box 10, -20, 480, 700. Any other token ends the search with 0, and box is then left
// unset.
int fnt_get_glyph_d1(bas_core *core, const char *text, size_t length, double box[4], int log) {
    size_t n = 0;
    while (n < length && text[n]) ++n;  // the procedure ends at a NUL byte
    scanner_guard g{core, zep_pgx_scn_new_mem(core, text, n)};
    double num[6];
    int count = 0;
    for (;;) {
        const pgx_token t = zep_pgx_scn_ntok(g.get());
        if (t == PGX_TOK_INTEGER || t == PGX_TOK_REAL) {
            // A seventh number would be written behind the end of num.
            if (count == 6) break;
            num[count++] = t == PGX_TOK_INTEGER ? zep_pgx_scn_ival(g.get()) : zep_pgx_scn_rval(g.get());
            continue;
        }
        if (t == TOK_D1 && count == 6 && zep_pgx_scn_sval(g.get())) {
            for (int i = 0; i < 4; ++i) box[i] = num[i + 2];
            if (log)
                zep_bas_logg(core, "%g %g %g %g %g %g d1\n", num[0], num[1], num[2], num[3], num[4], num[5]);
            return 1;
        }
        break;
    }
    if (log) zep_bas_logg(core, "d1 operator missing\n");
    return 0;
}

void zep_fnt_calc_type3_fsscale(fnt_font *f, int not_all_equal, double yscale, double largest_width,
                                double boxwidth, double boxheight) {
    const double w = largest_width == NONE ? 0 : largest_width;
    // Without a usable box height, or with a box narrower than the widest glyph, the width has to
    // serve. Width 600 and yscale 0.001 give 0.6, and about 1.0 for a monospaced font; otherwise a
    // box height of 900 gives 0.9.
    if (boxheight < 1e-6 || boxwidth < w - 1e-6) {
        f->size_scale = w * yscale;
        if (!not_all_equal) f->size_scale *= 1.66666666;
    } else {
        f->size_scale = yscale * boxheight;
    }
    zep_bas_logg_cond(f->core, 2, bas_lc_font, "\t\tFonts size scaling: %g\n\t\tMonospaced: %s\n", f->size_scale,
                      not_all_equal ? "false" : "true");
}

// The four results are written only where the matching array is found, so the caller must give
// them starting values; the box size is also read back at the end. Returns 1 only if the glyphs
// changed the box size.
int zep_fnt_parse_type3_font(fnt_font *f, imx_opath *ctx, const char *path, double *xscale, double *yscale,
                             double *boxwidth, double *boxheight) {
    bas_core *core = f->core;
    const bool log2 = zep_bas_logg_is_enabled(core, 2, bas_lc_font);
    double v[6];
    if (zep_imx_opath_getnum_array(ctx, 4, v, "%s/FontBBox", path)) {
        // The corners are kept as they stand in the file. The later correction changes only the
        // width and height handed to the caller.
        for (int i = 0; i < 4; ++i) f->t3_glyphbox[i] = v[i];
        *boxwidth = std::fabs(v[2] - v[0]);
        *boxheight = std::fabs(v[3] - v[1]);
        if (log2)
            zep_bas_logg(core, "\t\tFontBBox: %g %g %g %g, width=%g, height=%g\n", v[0], v[1], v[2], v[3], *boxwidth,
                         *boxheight);
    }
    if (zep_imx_opath_getnum_array(ctx, 6, v, "%s/FontMatrix", path)) {
        // The two scales differ in unit: for a matrix of 0.001 0 0 0.001 0 0, xscale becomes 1
        // while yscale stays 0.001.
        f->fontmatrix = {v[0], v[1], v[2], v[3], v[4], v[5]};
        *xscale = fnt_type3_xscale(v[0]);
        *yscale = std::fabs(v[3]);
        if (log2)
            zep_bas_logg(core, "\t\tFontMatrix: %g %g %g %g %g %g, xscale=%g, yscale=%g\n", v[0], v[1], v[2], v[3],
                         v[4], v[5], *xscale, *yscale);
    }
    bas_vtr *const refs = zep_bas_vtr_new(core, &opath_dictref_ced, nullptr, nullptr);
    // Set up before the lookup, so that the early return below releases the list as well.
    bas_scope_exit release{[ctx, refs] { zep_imx_opath_getref_dict_release(ctx, refs); }};
    if (zep_imx_opath_vgetref_dict(ctx, refs, 1, "%s/CharProcs", path) <= 0) return 0;
    const bool log5 = zep_bas_logg_is_enabled(core, 5, bas_lc_font);
    double maxw = NONE, maxh = NONE;
    char buf[FNT_T3_PROC_PREFIX];
    for (int i = 0; i < zep_bas_vtr_size(refs); ++i) {
        const opath_dictref &e = zep_bas_vtr_at(refs, opath_dictref, i);
        if (e.type != OPATH_STREAM) continue;
        // The line is left open; fnt_get_glyph_d1 finishes it, which is why it gets the same log5
        // flag.
        if (log5) zep_bas_logg(core, "\t\t\tglyph \"%s\": ", e.key ? e.key : "");
        const size_t n = read_prefix(ctx->document, e, buf);
        double b[4];
        if (!fnt_get_glyph_d1(core, buf, n, b, log5)) continue;
        bas_box box = {{b[0], b[1]}, {b[2], b[3]}};
        if (!zep_bas_normalize_box(&box, 1)) continue;
        const double h = box.ur.y - box.ll.y, w = box.ur.x - box.ll.x;
        if (h > maxh) maxh = h;
        if (w > maxw) maxw = w;
    }
    int corrected = 0;
    // If no glyph gave a box, both maxima are still NONE and the values from /FontBBox stand.
    if (maxw > 1e-6 && maxh > 1e-6) {
        if (maxw < *boxwidth) *boxwidth = maxw, corrected = 1;
        if (*boxheight > maxh) *boxheight = maxh, corrected = 1;
        if (corrected && log2)
            zep_bas_logg(core, "\t\tFontBBox corrected: width=%g, height=%g\n", *boxwidth, *boxheight);
    }
    return corrected;
}
