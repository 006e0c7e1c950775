// The engine's content loop as the tracker's tests and tools play it: pull
// instructions, let the resource context see each, enter forms on Do, close
// artifacts at EMC, track everything else with glyph lists, and place each
// glyph: (shifts and advances so far, rise) x Tm x CTM, with Tm and the CTM
// taken where the string starts.
#ifndef ZEP_TESTS_PAGEPARSER_GSS_DRIVER_H
#define ZEP_TESTS_PAGEPARSER_GSS_DRIVER_H

#include <functional>
#include <string>
#include <vector>

#include "core/bas_raise.h"
#include "opath/opx_res.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_gss.h"

namespace pgx_test {

struct placed_glyph {
    double x, y;        // origin in page space
    double shift, advance, vadvance;
    std::u16string text;  // empty for an adjustment-only record
};

struct gss_driver {
    bas_core *core;
    pgx_page *page;
    pgx_gss *gss;
    imx_opath *octx = nullptr;  // resources are registered when given
    int pageno = 1;
    // stands in for the font loader: called after Tf and gs are tracked
    std::function<void(pgx_gstate &)> on_font;
    std::vector<placed_glyph> glyphs;
    std::vector<int> skips;  // per tracked instruction
    std::vector<std::string> actualtexts;
    int first_error = 0;
    pgx_glyph_list list{0, 0, nullptr};

    gss_driver(bas_core *c, pgx_page *p, pgx_gss *g) : core(c), page(p), gss(g) {}
    ~gss_driver() { zep_pgx_detail::free_glyph_list(core, list); }
    gss_driver(const gss_driver &) = delete;
    gss_driver &operator=(const gss_driver &) = delete;

    static pgx_token tok(const char *word) { return zep_pgx_scn_str2token(word); }

    void place(const pgx_gstate &s, const bas_matrix &tm, const bas_matrix &ctm) {
        bas_matrix trm;
        zep_bas_multiply_matrix3(&trm, &tm, &ctm);
        const bool vertical = s.font && s.font->vertical;
        double along = 0;
        for (int i = 0; i < list.count; ++i) {
            const pgx_glyph &g = list.glyphs[i];
            along += g.shift;
            placed_glyph p{0, 0, g.shift, g.advance, g.vadvance, std::u16string(zep_pgx_detail::glyph_units(list, g), zep_pgx_detail::glyph_units(list, g) + g.count)};
            const double tx = vertical ? 0 : along, ty = vertical ? along + s.rise : s.rise;
            zep_bas_transform_point(&trm, &p.x, &p.y, tx, ty);
            glyphs.push_back(p);
            // the position moves as the tracker moves the text matrix
            // (vertical: word spacing is left out, the record does not
            // hold it apart from the width)
            if (vertical)
                along += g.vadvance + s.char_spacing;
            else
                along += g.advance;
        }
    }

    // One instruction; false at the end of the page.
    bool step() {
        const pgx_token t = zep_pgx_page_get_instr(page);
        if (t == PGX_TOK_EOF) return false;
        const int err = zep_bas_try_all(core, [&] {
            if (octx && t != PGX_TOK_LEVEL_END) zep_opath_eval_instr(octx, page, pageno, t);
            if (t == PGX_TOK_Do) {
                if (zep_pgx_gss_track_text(gss, t)) {
                    skips.push_back(1);
                    return;
                }
                skips.push_back(0);
                imx_fileloc loc;
                if (zep_pgx_page_enter_xobj(page, nullptr, &loc) == PGX_XOBJ_FORM)
                    zep_pgx_gss_set_xo_patt_matrix(gss, &loc, 0);
                return;
            }
            if (t == tok("EMC")) {
                if (zep_pgx_gss_is_artifact(gss)) zep_pgx_gss_set_artifact_state(gss, -1);
                return;
            }
            const bool shows = t == PGX_TOK_Tj || t == PGX_TOK_TJ || t == PGX_TOK_QUOT1 || t == PGX_TOK_QUOT2;
            pgx_gstate before = *zep_pgx_gss_gstate(gss);
            const char *actual = nullptr;
            int mcid = -1;
            const char *tag = nullptr;
            skips.push_back(zep_pgx_gss_track_text(gss, t, shows ? &list : nullptr, &actual, &mcid, &tag, nullptr));
            if (actual) actualtexts.push_back(actual);
            pgx_gstate &now = *zep_pgx_gss_gstate(gss);
            if ((t == tok("Tf") || t == tok("gs")) && on_font) on_font(now);
            if (!shows) return;
            bas_matrix tm = before.tm;
            if (t == PGX_TOK_QUOT1 || t == PGX_TOK_QUOT2) {
                // the line moves before the string starts
                tm = before.tlm;
                tm.e -= before.leading * tm.c;
                tm.f -= before.leading * tm.d;
            }
            place(now, tm, now.ctm);
        }) ? zep_bas_get_errnum(core) : 0;
        if (err && !first_error) first_error = err;
        return true;
    }

    int run(int stop_after = 1 << 30) {
        for (int n = 0; n < stop_after && step(); ++n) {
        }
        return first_error;
    }
};

}  // namespace pgx_test

#endif
