// Glyph geometry of the content loop: the parameters of a text-showing
// instruction, each glyph's position and size with the page's glyph
// filters, glyph boxes against the clipping path, ActualText exchange and
// the text colour of a glyph run.
#include "engine/zep_snip.h"

#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "engine/zep_clrutl.h"
#include "engine/zep_document.h"
#include "engine/zep_loop.h"
#include "engine/zep_object.h"
#include "engine/zep_page.h"
#include "fonts/fnt_font.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_func.h"
#include "pdfsupport/bas_func.h"

namespace {

// the record's font size is the font-size vector's length by this measure
using wf_detail::veclen;

bool finite2(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Printable ASCII is shown as it is and any other unit as a question mark, so a surrogate pair
// shows as two.
void logg_text(bas_core *core, const char *what, const pgx_glyph_list &l, const pgx_glyph &g) {
    zep_bas_logg(core, "%s", what);
    const uint16_t *t = zep_pgx_detail::glyph_units(l, g);
    for (int i = 0; i < g.count; ++i) zep_bas_logg(core, "%c", t[i] >= 32 && t[i] < 127 ? t[i] : '?');
    zep_bas_logg(core, "\n");
}

double effective_size(const pgx_gstate *gs) { return gs->font_size * (gs->font ? gs->font->size_scale : 1.0); }

}  // namespace

// ---------------------------------------------------------------------------
// Parameters of one instruction

void calc_parms(zep_object_s *p, zep_page_slot *pg, wf_snip_in *s, pgx_gstate *textgs, pgx_gstate *colorgs,
                int glyphlog) {
    // s->tm and s->matrix are input and must be set before the call. Geometry comes from textgs
    // and colours from colorgs, which may be different states; colorgs can be changed, as index_of
    // fills in missing colour space ids.
    bas_core *core = p->core;
    const bas_matrix &m0 = s->tm;
    const wf_snip_origin &o0 = s->matrix;
    const double fs = effective_size(textgs);
    // A negative font size turns the text around, and so does a negative horizontal scale; both
    // together cancel out. With fs -12 and hscale 100, t is -1; with hscale -100 it is 1 again.
    const double sgn = fs < 0 ? -1.0 : 1.0;
    const double t = textgs->hscale < 0 ? -sgn : sgn;
    double m = 1;
    const bool type3 = textgs->font && textgs->font->fonttype == fnt_Type3;
    if (type3) {
        // Only a Type 3 font with a text matrix flipped vertically, and a page matrix that is not,
        // gets the factor -1, which turns the size vector and beta the right way round again.
        m = (textgs->tm.d < 0 && !(textgs->ctm.d < 0)) ? -1.0 : 1.0;
        if (glyphlog) zep_bas_logg(core, "\t\ts_fmd=%g\n", m);
    }
    s->leading = textgs->leading;
    // The size is kept as a vector along the text's upward axis: with an identity matrix and fs 12
    // it is (0, 12), and its length is 12.
    s->fsvec = bas_vector{m * fs * m0.c, m * fs * m0.d};
    s->shape = static_cast<uint8_t>(s->shape & ~WF_SHAPE_BOX_SCALED);
    // alpha is the direction of the baseline and beta that of the upward axis, in radians. Upright
    // text gives 0 and half of pi.
    s->alpha = zep_bas_atan2(t * m0.b, t * m0.a);
    s->beta = zep_bas_atan2(m * sgn * m0.d, m * sgn * m0.c);
    const double ca = std::cos(s->alpha), sa = std::sin(s->alpha);
    s->set_rotation(bas_matrix{ca, sa, -sa, ca, o0.e, o0.f});
    const double th = textgs->hscale / 100.0;
    // Space widths are thousandths of the font size and hscale is a percentage: width 250 at size
    // 12 and scale 100 gives 3 before the matrix is applied.
    const double sw = (textgs->font ? textgs->font->space_width : 0) / 1000.0 * fs * th;
    s->spacewidth = veclen(sw * m0.a, sw * m0.b);
    const double tc = textgs->char_spacing * th;
    s->charspacing = veclen(tc * m0.a, tc * m0.b);
    // A length has no sign, so tightened spacing gets its minus back here: -0.5 with an identity
    // matrix stays -0.5.
    if (textgs->char_spacing < 0) s->charspacing = -s->charspacing;
    s->fontid = textgs->font_id;
    s->vertical = textgs->font && textgs->font->vertical ? 1 : 0;

    // -1 stands for no colour, and stays when the text colour engine is not asked for.
    s->colorid = -1;
    if (!(pg->loop.engines & ZEP_ENGINE_TEXTCOLOR)) return;
    int rm = textgs->render_mode;
    bool fill = false, stroke = false;
    if (type3) {
        // the mode is the graphics state's; the glyph procedure paints with
        // the fill colour unless it sets its own
        fill = !(rm == 3 || rm == 7);
    } else {
        // Modes 4 to 6 paint like 0 to 2 and also add to the clip. Modes 3 and 7 paint nothing, so
        // both flags stay false and both colour indices stay -1.
        fill = rm == 0 || rm == 4 || rm == 2 || rm == 6;
        stroke = rm == 1 || rm == 5 || rm == 2 || rm == 6;
    }
    zep_document_slot *d = p->docs[pg->doc];
    auto index_of = [&](pgx_color &c) {
        // A colour without a space counts as DeviceGray. c is a reference, so the id found is
        // stored in the graphics state and the lookup is not repeated for it.
        if (c.csid < 0) {
            c.csid = zep_opath_get_csid(pg->opath, pg->page, pg->pagenumber,
                                        static_cast<imx_nameid>(zep_imx_str2nameid("DeviceGray")));
        }
        // The conversion works on a copy: the graphics state keeps the spot colour, and only the
        // inserted entry holds the alternate. If the conversion fails, the copy is still the
        // original colour.
        pgx_color use = c;
        if (p->docs[pg->doc]->glyphcolor == 1 && (c.kind == PGX_CPS_SEPARATION || c.kind == PGX_CPS_DEVICEN))
            zep_tcol_to_alternate(p, pg, &c, &use);
        return zep_tcol_insert_color(p, zep_pgx_doc_get_color_stack(d->pgx), &use);
    };
    pgx_text_color tc3{static_cast<int16_t>(rm), -1, -1, static_cast<int16_t>(type3 ? 1 : 0)};
    if (stroke) tc3.stroke = static_cast<int16_t>(index_of(colorgs->stroke));
    if (fill) tc3.fill = static_cast<int16_t>(index_of(colorgs->fill));
    s->colorid = zep_tcol_insert_text_color(p, d, &tc3);
}

// ---------------------------------------------------------------------------
// One glyph

void zep_glyph_run_init(zep_page_slot *pg, const pgx_gstate *gs, const wf_snip_in *s) {
    // Call this after calc_parms, since s->fontsize() depends on the size vector set there. The
    // plain flag lets get_glyph skip its filters for the whole run, so a new filter in get_glyph
    // needs its condition in plain too, or plain runs will ignore it.
    zep_glyph_run &r = pg->loop.run;
    const bas_matrix &m = s->tm;
    r.vertical = gs->font && gs->font->vertical;
    r.fsfinite = std::isfinite(s->fontsize());
    const double th = gs->hscale / 100.0;
    const double tc = gs->char_spacing * th;
    // Character spacing as a signed vector on the page. Each glyph's advance includes it, and
    // subtracting it gives the glyph's own end.
    r.tcx = tc * m.a;
    r.tcy = tc * m.b;
    const double fs = effective_size(gs);
    r.height = veclen(fs * m.c, fs * m.d);
    // what get_glyph asks of every glyph that is the same for all of them
    r.plain = !r.vertical && r.fsfinite && std::isfinite(r.height) && !pg->loop.textlog &&
              !(gs->font && gs->font->codekind == bas_enc_invalid) && !(gs->clip.flags & PGX_VO_CLIP) &&
              pg->exclude.count <= 0 && !(pg->ignoreinvisibletext && gs->render_mode == 3) && !pg->emptycheck &&
              !(pg->fontsize_max != 2147483647 && (s->fontsize() < pg->fontsize_min || s->fontsize() > pg->fontsize_max));
}

namespace {

// The glyph's text into the snippet: a unit or two, copied in place
// without a call (count <= FNT_GLYPH_UNITS)
inline void put_text(zep_page_slot *pg, const pgx_glyph &g, wf_snip_in *s) {
    bas_us *u = s->unicode;
    const uint16_t *units = zep_pgx_detail::glyph_units(pg->loop.glyphs, g);
    const size_t n = static_cast<size_t>(g.count);
    // Writing straight into the string is allowed only when it has room and its logging is off;
    // otherwise the string's own functions do the work.
    if (!u->logging && n <= u->capacity) [[likely]] {
        uint16_t *to = zep_bas_detail::us_data(u);
        if (n == 1)
            to[0] = units[0];
        else
            for (size_t i = 0; i < n; ++i) to[i] = units[i];
        u->length = n;
    } else {
        zep_bas_us_shorten(u, 0);
        zep_bas_us_write(u, units, n);
    }
    // The flag is cleared first, because s is reused and may still carry it from the glyph before.
    s->flags = (s->flags & ~WF_SNIP_BASE_ENCODED) | (g.base_encoded ? WF_SNIP_BASE_ENCODED : 0);
}

// get_glyph for a plain run: the same geometry and the same answer, without
// the tests that the run's facts settle
inline int plain_glyph(zep_page_slot *pg, wf_snip_in *s) {
    // The index moves on before any test, so a dropped glyph is not offered again by the next
    // call.
    const pgx_glyph &g = pg->loop.glyphs.glyphs[pg->loop.glyphidx++];
    const bas_matrix &m = s->tm;
    const zep_glyph_run &run = pg->loop.run;
    double ox = s->matrix.e, oy = s->matrix.f;
    // The shift moves the origin before the glyph is placed, so it affects position but not width.
    if (g.shift != 0) {
        ox += g.shift * m.a;
        oy += g.shift * m.b;
    }
    const double ax = ox + g.advance * m.a, ay = oy + g.advance * m.b;
    // advend is where the next glyph starts, and end is where this one stops. With an identity
    // matrix, origin 100, advance 6.5 and spacing 0.5, advend is 106.5, end 106 and width 6.
    s->advend = bas_vector{ax, ay};
    s->end = bas_vector{ax - run.tcx, ay - run.tcy};
    const double w = veclen(s->end.x - ox, s->end.y - oy);
    s->width = w;
    s->height = run.height;
    s->matrix.e = ox;
    s->matrix.f = oy;
    // A glyph without text is not reported, but its geometry is already stored, so the text still
    // moves past it.
    if (g.count == 0) return 0;
    // a sum with a term that is not finite is not finite: the origin is
    // finite when the advance end is. x - x is 0 for a finite x and NaN
    // for any other: one test for all.
    if (!((ax - ax) + (ay - ay) + (w - w) == 0)) {
        // Without this the next glyph would inherit an infinite or undefined origin, and the rest
        // of the run would be lost with it.
        s->advend = bas_vector{ox, oy};
        zep_bas_logg_cond(pg->include.core, 1, bas_lc_text, "\t\t\tglyph with non-finite geometry dropped\n");
        return 0;
    }
    if (!pg->clip_unlimited) {
        // the first box that holds the origin
        const bas_rect *const boxes = pg->include.boxes;
        // Only the origin is tested, not the glyph's area, and a point on an edge counts as
        // inside. When there are no boxes, nothing is found and the glyph is dropped.
        const int nb = pg->include.count;
        int found = 0;
        while (found < nb && !(ox >= boxes[found].llx && ox <= boxes[found].urx && oy >= boxes[found].lly &&
                               oy <= boxes[found].ury))
            ++found;
        if (found >= nb) return 0;
        s->includebox = found;
    }
    put_text(pg, g, s);
    return 1;
}

}  // namespace

int get_glyph(zep_page_slot *pg, pgx_gstate *gs, wf_snip_in *s) {
    // The answer is 1 when s holds a glyph to use and 0 when it was dropped; the geometry is
    // updated either way. zep_glyph_run_init must have run for the current instruction, as its
    // facts are trusted here.
    if (pg->loop.run.plain) return plain_glyph(pg, s);
    bas_core *core = pg->include.core;
    const pgx_glyph &g = pg->loop.glyphs.glyphs[pg->loop.glyphidx];
    const bas_matrix &m = s->tm;
    const zep_glyph_run &run = pg->loop.run;
    const bool vertical = run.vertical;
    s->vertical = vertical ? 1 : 0;
    double ox = s->matrix.e, oy = s->matrix.f;
    // In vertical writing the shift goes along the matrix's second axis (c, d), in horizontal
    // writing along the first (a, b).
    if (g.shift != 0) {
        ox += g.shift * (vertical ? m.c : m.a);
        oy += g.shift * (vertical ? m.d : m.b);
    }
    if (!vertical) {
        s->advend = bas_vector{ox + g.advance * m.a, oy + g.advance * m.b};
        s->end = bas_vector{s->advend.x - run.tcx, s->advend.y - run.tcy};
        s->width = veclen(s->end.x - ox, s->end.y - oy);
        s->height = run.height;
    } else {
        // as the tracker moves the text matrix: the glyph's own vertical
        // advance plus Tc, plus Tw for a single-byte space
        double adv = g.vadvance + gs->char_spacing;
        if (g.count == 1 && g.text[0] == 32) adv += gs->word_spacing;
        s->advend = bas_vector{ox + adv * m.c, oy + adv * m.d};
        // The sign is dropped for the height only. With an identity matrix, vadvance -12 and no
        // spacing, advend lies 12 below the origin while the height is 12.
        const double h = std::fabs(g.vadvance);
        s->end = bas_vector{ox + h * m.a, oy + h * m.b};
        s->height = veclen(s->end.x - ox, s->end.y - oy);
        s->width = veclen(g.advance * m.a, g.advance * m.b);
    }
    s->matrix.e = ox;
    s->matrix.f = oy;
    // g is a reference taken before this step and stays on the current glyph for the tests and
    // logs below.
    ++pg->loop.glyphidx;
    if (g.count == 0) return 0;
    // a glyph-mapping rule removed the font's text: no glyph at any granularity
    if (gs->font && gs->font->codekind == bas_enc_invalid) return 0;
    // asked once for the instruction's glyphs
    const bool logg = pg->loop.textlog;

    if (!finite2(ox, oy) || !finite2(s->advend.x, s->advend.y) || !std::isfinite(s->width) ||
        !std::isfinite(s->height) || !run.fsfinite) {
        // the next glyph would start from a broken origin too
        s->advend = bas_vector{ox, oy};
        zep_bas_logg_cond(core, 1, bas_lc_text, "\t\t\tglyph with non-finite geometry dropped\n");
        return 0;
    }

    if (!pg->clip_unlimited && !pg->emptycheck) {
        // The first box that holds the origin wins, so the order of overlapping boxes decides
        // which number goes into includebox.
        int found = -1;
        for (int i = 0; i < pg->include.count && found < 0; ++i) {
            const bas_rect &b = pg->include.boxes[i];
            if (ox >= b.llx && ox <= b.urx && oy >= b.lly && oy <= b.ury) found = i;
        }
        if (found < 0) {
            if (logg) logg_text(core, "\t\t\tglyph outside include boxes:", pg->loop.glyphs, g);
            return 0;
        }
        s->includebox = found;
    }
    // One exclude box is enough to drop the glyph, even if an include box holds it too. Edges
    // count as inside here as well.
    for (int i = 0; i < pg->exclude.count; ++i) {
        const bas_rect &b = pg->exclude.boxes[i];
        if (ox >= b.llx && ox <= b.urx && oy >= b.lly && oy <= b.ury) {
            if (logg) logg_text(core, "\t\t\tglyph inside exclude boxes:", pg->loop.glyphs, g);
            return 0;
        }
    }
    // Unlike the box filters, clipping looks at the glyph's whole area. create_glyphbox reads the
    // origin, width, height and angle from s, so this can only follow the geometry above.
    if (gs->clip.flags & PGX_VO_CLIP) {
        bas_rect box;
        create_glyphbox(gs, s, &box);
        if (!zep_filter_bbox(core, gs, &box, "glyphbox", logg)) {
            if (logg) logg_text(core, "\t\t\tglyph outside clipping path:", pg->loop.glyphs, g);
            return 0;
        }
    }
    // Only mode 3 counts as invisible; text in mode 7, which adds to the clip, passes.
    if (pg->ignoreinvisibletext && gs->render_mode == 3) {
        if (logg) logg_text(core, "\t\t\tignore invisible glyph:", pg->loop.glyphs, g);
        return 0;
    }
    // The glyph's box is reported as page content while the page still counts as empty. The
    // filters above have already had their say, but the font size range has not, so a glyph
    // outside that range is reported too.
    if (pg->emptycheck && pg->gss && zep_pgx_gss_get_emptyflag(pg->gss)) {
        bas_rect r;
        create_glyphbox(gs, s, &r);
        const bas_box b{{r.llx, r.lly}, {r.urx, r.ury}};
        zep_pgx_gss_set_emptyflag(pg->gss, &b, nullptr, nullptr, 130);
    }
    // 2147483647 as the maximum switches the whole range test off. Otherwise both bounds belong to
    // the range.
    if (pg->fontsize_max != 2147483647 && (s->fontsize() < pg->fontsize_min || s->fontsize() > pg->fontsize_max)) {
        zep_bas_logg_cond(core, 3, bas_lc_text, "\t\t\tglyph outside fontsize range (%g...%g)\n", pg->fontsize_min,
                          pg->fontsize_max);
        return 0;
    }
    // The text is stored last, so for a dropped glyph s->unicode still holds the text of an
    // earlier one.
    put_text(pg, g, s);
    if (logg && zep_bas_logg_is_enabled(core, 5, bas_lc_text)) {
        logg_text(core, "\t\t\tglyph text: ", pg->loop.glyphs, g);
        zep_bas_logg(core, "\t\t\tfont_id=%d  fontsize=%g width=%g spacewidth=%g charspacing=%g\n", s->fontid,
                     s->fontsize(), s->width, s->spacewidth, s->charspacing);
    }
    return 1;
}

void create_glyphbox(const pgx_gstate *gs, const wf_snip *s, bas_rect *box) {
    // Without font metrics the box reaches from 200 thousandths below the baseline to 800 above
    // it.
    double a = 800, d = -200;
    if (gs->font && gs->font->ascender != FNT_UNSET) a = gs->font->ascender;
    if (gs->font && gs->font->descender != FNT_UNSET) d = gs->font->descender;
    // The descender counts as below the baseline whichever sign it has. With height 10 and the
    // defaults, the box goes from y - 2 to y + 8.
    const double bottom = -std::fabs(d / 1000.0) * s->height;
    const double top = a / 1000.0 * s->height;
    const double x = s->matrix.e, y = s->matrix.f;
    if (std::fabs(s->alpha) < 1e-6) {
        *box = bas_rect{x, y + bottom, x + s->width, y + top};
        return;
    }
    const double ca = std::cos(s->alpha), sa = std::sin(s->alpha);
    // The four corners are turned about the origin, and the box around them is the result. At 90
    // degrees with width 6, height 10 and the defaults, it spans x - 8 to x + 2 and y to y + 6.
    const double px[4] = {0, s->width, s->width, 0}, py[4] = {bottom, bottom, top, top};
    // The box starts inside out, so the first corner sets all four sides.
    box->llx = box->lly = HUGE_VAL;
    box->urx = box->ury = -HUGE_VAL;
    for (int i = 0; i < 4; ++i) {
        const double qx = x + px[i] * ca - py[i] * sa, qy = y + px[i] * sa + py[i] * ca;
        box->llx = std::fmin(box->llx, qx);
        box->lly = std::fmin(box->lly, qy);
        box->urx = std::fmax(box->urx, qx);
        box->ury = std::fmax(box->ury, qy);
    }
}

int zep_filter_bbox(bas_core *core, const pgx_gstate *gs, const bas_rect *box, const char *name, int logg) {
    // Cheap tests come first: an empty clip or a box fully beside it is invisible, though boxes
    // that merely touch are not beside each other. Only a clip with a real path needs the
    // intersection test.
    const bas_box &c = gs->clip.box;
    int visible;
    if ((gs->clip.flags & PGX_CLIP_EMPTY) || box->urx < c.ll.x || box->llx > c.ur.x || box->ury < c.ll.y ||
        box->lly > c.ur.y) {
        visible = 0;
    } else if ((box->llx <= c.ll.x && box->lly <= c.ll.y && box->urx >= c.ur.x && box->ury >= c.ur.y) ||
               (gs->clip.flags & PGX_VO_RECTANGLE) || !gs->clip.path) {
        // Whatever overlaps a rectangular clip is visible, as is a box that covers the clip's
        // whole extent; a clip without a path is judged by its box alone.
        visible = 1;
    } else {
        // with the polarity flag the test gives 1 when the box meets the
        // inside of the clip path
        const bas_box b{{box->llx, box->lly}, {box->urx, box->ury}};
        const int rule = (gs->clip.flags & PGX_VO_EVENODD) ? BAS_PATH_EVENODD : BAS_PATH_NONZERO;
        visible = zep_bas_intersect_box_path(core, &b, gs->clip.path, nullptr, nullptr, rule | BAS_PATH_POLARITY);
    }
    if (!visible && logg) {
        zep_bas_logg(core, "\t\t\tclipbox: llx=%g, lly=%g, urx=%g, ury=%g\n", c.ll.x, c.ll.y, c.ur.x, c.ur.y);
        zep_bas_logg(core, "\t\t\t%s: llx=%g, lly=%g, urx=%g, ury=%g\n", name, box->llx, box->lly, box->urx,
                     box->ury);
    }
    return visible;
}

// ---------------------------------------------------------------------------
// ActualText

namespace {

// Next code point of UTF-8 text, U+FFFD for an ill-formed sequence.
uint32_t next_utf8(const unsigned char *&p, const unsigned char *end) {
    // At least one byte is consumed, so a loop over the text ends even on garbage. The caller
    // makes sure that p is before end.
    const unsigned c = *p++;
    if (c < 0x80) return c;
    int n = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    // Bytes from 0xF5 up fall into the 0xE0 branch above and are turned away here; continuation
    // bytes and 0xC0 or 0xC1 already have -1.
    if (c >= 0xF5) n = -1;
    if (n < 0) return 0xFFFD;
    // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // followers. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    uint32_t v = c & (0x3Fu >> n);
    for (int i = 0; i < n; ++i) {
        // The offending byte is not consumed, so a valid character after a truncated sequence is
        // still read.
        if (p >= end || (*p & 0xC0) != 0x80) return 0xFFFD;
        v = (v << 6) | (*p++ & 0x3Fu);
    }
    // Overlong forms, surrogates and values above U+10FFFF are refused once the whole sequence is
    // consumed.
    if ((n == 1 && v < 0x80) || (n == 2 && v < 0x800) || (n == 3 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v < 0xE000))
        return 0xFFFD;
    return v;
}

int units_of(uint32_t cp) { return cp >= 0x10000 ? 2 : 1; }

}  // namespace

int zep_exchange_text(zep_page_slot *pg) {
    bas_core *core = pg->include.core;
    pgx_glyph_list &list = pg->loop.glyphs;
    const bool logg = zep_bas_logg_is_enabled(core, 2, bas_lc_text);
    // Characters are counted, not units: a surrogate pair adds one, to match the code points
    // counted in the ActualText.
    int total = 0;
    for (int i = 0; i < list.count; ++i) {
        const pgx_glyph &g = list.glyphs[i];
        const uint16_t *t = zep_pgx_detail::glyph_units(list, g);
        for (int k = 0; k < g.count; ++k) {
            if (t[k] >= 0xD800 && t[k] < 0xDC00 && k + 1 < g.count && t[k + 1] >= 0xDC00 && t[k + 1] < 0xE000)
                ++k;
            ++total;
        }
    }
    if (logg) {
        zep_bas_logg(core, "\t\toriginal text");
        for (int i = 0; i < list.count; ++i) {
            zep_bas_logg(core, " \"");
            for (int k = 0; k < list.glyphs[i].count; ++k) {
                const uint16_t u = zep_pgx_detail::glyph_units(list, list.glyphs[i])[k];
                zep_bas_logg(core, "%c", u >= 32 && u < 127 ? u : '?');
            }
            zep_bas_logg(core, "\"");
        }
        zep_bas_logg(core, "\n");
    }
    // A missing ActualText is treated as an empty one.
    const char *at = pg->loop.actualtext ? pg->loop.actualtext : "";
    const auto *p = reinterpret_cast<const unsigned char *>(at);
    const unsigned char *end = p + std::strlen(at);
    // the characters kept are at most the bytes; the count bounds the work
    int kept = 0;
    uint32_t prev = 0;
    // one pass counts, a second pass writes
    auto keep = [&](uint32_t cp) {
        // Control characters are skipped, except a tab that does not follow a tab: a, tab, tab, b
        // counts as three characters.
        if (cp < 0x20 && !(cp == 9 && prev != 9)) return false;
        if ((cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0xFFFD) return false;
        return true;
    };
    for (const unsigned char *q = p; q < end;) {
        const uint32_t cp = next_utf8(q, end);
        if (keep(cp)) ++kept;
        // prev is the last character read, kept or not, and each pass has to track it in the same
        // way, or they would disagree about tabs.
        prev = cp;
    }
    // a glyph's share must fit the text its record holds
    bool fits = kept == total;
    // This is a rehearsal of the exchange: each glyph takes as many characters as it had before,
    // but nothing is written. The list thus stays whole if one share turns out too long.
    if (fits) {
        const unsigned char *q = p;
        prev = 0;
        for (int i = 0; i < list.count && fits; ++i) {
            const pgx_glyph &g = list.glyphs[i];
            const uint16_t *t = zep_pgx_detail::glyph_units(list, g);
            int chars = 0;
            for (int k = 0; k < g.count; ++k, ++chars)
                if (t[k] >= 0xD800 && t[k] < 0xDC00 && k + 1 < g.count) ++k;
            int units = 0;
            while (chars > 0 && q < end) {
                const uint32_t cp = next_utf8(q, end);
                const bool k = keep(cp);
                prev = cp;
                if (!k) continue;
                units += units_of(cp);
                --chars;
            }
            // Equal character counts do not mean equal units, as each character above U+FFFF takes
            // two.
            if (units > PGX_GLYPH_INLINE) fits = false;
        }
    }
    if (!fits) {
        zep_bas_logg_cond(core, 2, bas_lc_text, "\t\tno replacing because of different number of characters (%d vs %d)\n",
                          kept, total);
        // 1 means that the glyphs keep their own text, and 0 that the exchange was made.
        return 1;
    }
    zep_bas_logg_cond(core, 2, bas_lc_text, "\t\tactual text will be taken\n");
    const unsigned char *q = p;
    prev = 0;
    for (int i = 0; i < list.count; ++i) {
        pgx_glyph &g = list.glyphs[i];
        const uint16_t *t = zep_pgx_detail::glyph_units(list, g);
        // The old characters are counted before g.text is overwritten, since t may point to that
        // very array.
        int chars = 0;
        for (int k = 0; k < g.count; ++k, ++chars)
            if (t[k] >= 0xD800 && t[k] < 0xDC00 && k + 1 < g.count) ++k;
        int n = 0;
        while (chars > 0 && q < end) {
            const uint32_t cp = next_utf8(q, end);
            const bool k = keep(cp);
            prev = cp;
            if (!k) continue;
            if (cp >= 0x10000) {
                // The standard surrogate split: U+1F600 becomes D83D DE00.
                g.text[n++] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
                g.text[n++] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                g.text[n++] = static_cast<uint16_t>(cp);
            }
            --chars;
        }
        // Only the text changes; advance and shift stay, so the new characters take the places of
        // the old glyphs.
        g.count = n;
        g.base_encoded = false;  // the document's own text
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Spot colours to their alternate

int zep_tcol_to_alternate(zep_object_s *p, zep_page_slot *pg, const pgx_color *in, pgx_color *out) {
    bas_core *core = p->core;
    int done = 0;
    // An error raised while converting must not end the extraction. It is turned into a warning,
    // the error number is cleared, and *out is set again because the calculation may have changed
    // part of it.
    if (zep_bas_try(core, [&] { done = zep_tcol_to_alternate_calc(p, pg, in, out); })) {
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        zep_bas_init_errnum(core);
        *out = *in;
        return 0;
    }
    return done;
}

int zep_tcol_to_alternate_calc(zep_object_s *p, zep_page_slot *pg, const pgx_color *in, pgx_color *out) {
    bas_core *core = p->core;
    if (in->kind != PGX_CPS_SEPARATION && in->kind != PGX_CPS_DEVICEN) zep_bas_raise(core, BAS_E_ASSERT, "zep_snip", __LINE__);
    imx_opath *ctx = pg->opath;
    *out = *in;
    const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "colorspaces[%d]/components", in->csid));
    // The count comes from the document and later bounds the reads of in->comp, so it is checked
    // first. On this and the other return of 0, *out is a plain copy of *in.
    if (n > PGX_MAX_COLOR_COMPONENTS || n < 1) {
        zep_bas_logg_cond(core, 1, bas_lc_text,
                          "\tUnable to convert DeviceN text color with %d components to alternate color (too many "
                          "components, max. %d)\n",
                          n, PGX_MAX_COLOR_COMPONENTS);
        return 0;
    }
    char path[ZEP_CLRUTL_CSNAME_SIZE];
    zep_clrutl_csname_from_id(core, path, in->csid);
    int altid = -1, altn = -1;
    const int kind = zep_clrutl_get_alt_cspc(core, ctx, path, &altid, &altn, "alternate");
    char tpath[ZEP_CLRUTL_TINTTF_SIZE];
    zep_clrutl_tinttf_path(core, tpath, path);
    bas_function *f = zep_imx_func_parse_function(ctx, tpath);
    // The owner releases the function on each way out, including an error raised in the
    // calculation.
    bas_owner<bas_function, zep_bas_func_delete> g{core, f};
    // The tint function must take exactly the spot colour's components and give exactly those of
    // the alternate space. This check keeps the loops below within f->in and f->out.
    if (!f || f->num_inputs != static_cast<uint32_t>(n) || altn < 1 || altn > PGX_MAX_COLOR_COMPONENTS ||
        f->num_outputs != static_cast<uint32_t>(altn))
        return 0;
    for (int i = 0; i < n; ++i) f->in[i] = in->comp[i];
    zep_bas_func_calculate(core, f);
    out->kind = static_cast<int16_t>(kind);
    // If the lookup gave no id for the alternate space, it is read from the colour space entry
    // itself.
    out->csid = altid >= 0 ? altid
                           : static_cast<int>(zep_imx_opath_getnum(ctx, "colorspaces[%d]/alternateid", in->csid));
    out->pattid = -1;
    // A Separation tint of 0.5 with a four-component alternate passes one input and fills comp[0]
    // to comp[3]. The rest is set to 0, so no value of the spot colour stays behind.
    for (int i = 0; i < PGX_MAX_COLOR_COMPONENTS; ++i) out->comp[i] = i < altn ? f->out[i] : 0;
    return 1;
}
