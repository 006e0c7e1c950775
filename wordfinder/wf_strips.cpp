// Strips of the page: begun and closed while the lines are cut into words.
#include "wordfinder/wf_strips.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_labels.h"
#include "wordfinder/wf_layout.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_words.h"

namespace {

constexpr double ANGLE_EPS = 0.0001;

void log_box(wf_context *ctx, const char *title, const wf_word *w, const wf_box &b) {
    zep_bas_logg(ctx->core, title);
    wf_log_word_text(ctx, w);
    zep_bas_logg(ctx->core, " [ll:(%.1f %.1f) ul:(%.1f %.1f) ur:(%.1f %.1f) lr:(%.1f %.1f)]", b.p[0].x, b.p[0].y,
                 b.p[1].x, b.p[1].y, b.p[2].x, b.p[2].y, b.p[3].x, b.p[3].y);
}

void free_strip(bas_core *core, wf_strip *s) noexcept {
    if (!s) return;
    if (s->row.cells && s->row.cells != &s->onecell) zep_bas_free(core, s->row.cells);
    zep_bas_free(core, s);
}

// Moves the corners of b along the frame's axes u (baseline) and v (up).
void move_corners(wf_box *b, const bas_vector &u, const bas_vector &v, double left, double right, double bottom,
                  double top) {
    auto mv = [&](bas_vector &p, double du, double dv) {
        p.x += du * u.x + dv * v.x;
        p.y += du * u.y + dv * v.y;
    };
    mv(b->p[0], -left, -bottom);
    mv(b->p[1], -left, top);
    mv(b->p[2], right, top);
    mv(b->p[3], right, -bottom);
}

double word_height(const wf_word &w) { return w.box.p[1].y - w.box.p[0].y; }

// A glyph run's text leading in units of its font size. The state's
// leading is in unscaled text space, so it reads 12 for 10-point text set
// with "10 Tf 12 TL" and 1.2 for the same text set with "1 Tf 1.2 TL" under
// a text matrix scaled by 10; as a share of the font size both are 1.2,
// which is what the leading range of zone combining expects.
double leading_of(const wf_context *ctx, const wf_snip &s) {
    const double l = wf_snip_leading(ctx, s) * s.cdlen / s.fontsize();
    return std::isfinite(l) ? l : 0;
}

size_t code_points(const bas_us *t) {
    const size_t n = zep_bas_us_length(t);
    const uint16_t *u = zep_bas_detail::us_data(t);
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
        if (!(u[i] >= 0xDC00 && u[i] <= 0xDFFF && i > 0 && u[i - 1] >= 0xD800 && u[i - 1] <= 0xDBFF)) ++k;
    return k;
}

}  // namespace

wf_ls_finder *wf_start_ls_finder(wf_context *ctx) {
    if (ctx->lsf) return ctx->lsf;
    auto *f = static_cast<wf_ls_finder *>(zep_bas_calloc_impl(ctx->core, sizeof(wf_ls_finder), "wf_start_ls_finder"));
    f->core = ctx->core;
    bas_scope_exit drop{[&] { zep_bas_free(ctx->core, f); }};
    const char *tag = "wf_initalize_strips_list";
    f->strips = static_cast<wf_strip **>(
        zep_bas_calloc_impl(ctx->core, zep_bas_size_mul(ctx->core, 100, sizeof(wf_strip *), tag), tag));
    f->stripcap = 100;
    drop.release();
    ctx->lsf = f;
    return f;
}

void wf_free_strips_list(wf_context *ctx) noexcept {
    wf_ls_finder *f = ctx->lsf;
    if (!f) return;
    for (size_t i = 0; i < f->nstrips; ++i) free_strip(ctx->core, f->strips[i]);
    if (f->strips) zep_bas_free(ctx->core, f->strips);
    f->strips = nullptr;
    f->nstrips = f->stripcap = 0;
}

void wf_stop_ls_finder(wf_context *ctx) noexcept {
    if (!ctx->lsf) return;
    wf_detail::layout_free(ctx);
    wf_free_strips_list(ctx);
    zep_bas_free(ctx->core, ctx->lsf);
    ctx->lsf = nullptr;
}

void wf_expand_box(const wf_box &box, wf_box *out, const bas_matrix *frame, double dx, double dy) {
    wf_expand_box_ex(box, out, frame, dx, dy, dx, dy);
}

void wf_expand_box_ex(const wf_box &box, wf_box *out, const bas_matrix *frame, double l, double b, double r, double t) {
    bas_vector u{1, 0}, v{0, 1};
    if (frame) {
        // the frame's axes, of unit length
        const double lu = std::hypot(frame->a, frame->b), lv = std::hypot(frame->c, frame->d);
        if (lu > 0 && lv > 0 && std::isfinite(lu) && std::isfinite(lv)) {
            u = bas_vector{frame->a / lu, frame->b / lu};
            v = bas_vector{frame->c / lv, frame->d / lv};
        }
    }
    *out = box;
    move_corners(out, u, v, l, r, b, t);
}

void wf_set_box(wf_context *ctx, const wf_word *word, wf_box *out, double x) {
    const double f = wf_word_fontsize(word) > ctx->opts.smalltextsize ? 0.5 : 0.25;
    double c = 0;
    if ((word->flags1 & WF_WORD_HUGECAP) && word->glyphcount)
        c = word->glyphs[0].snip->matrix.f - word->glyphs[0].start.y;
    // the skew of the glyphs: character direction against the baseline's normal
    const double skew = word->beta - word->alpha - std::numbers::pi / 2;
    double e = 0;
    if (std::fabs(skew) >= ANGLE_EPS && std::isfinite(skew)) {
        e = std::sin(skew) * x * f;
        x = std::cos(skew) * x;
    }
    const double a = f * x;
    const bas_vector u{std::cos(word->alpha), std::sin(word->alpha)}, v{-u.y, u.x};
    *out = word->box;
    // in the word's own frame: sideways by a, up and down by e, the bottom
    // of a drop cap lowered to its glyph run's origin
    move_corners(out, u, v, a, a, e - c, e);
}

wf_strip *wf_begin_strip(wf_context *ctx, wf_word *word) {
    wf_ls_finder *f = wf_start_ls_finder(ctx);
    bas_core *core = ctx->core;
    if (f->nstrips + 1 >= f->stripcap) {
        const char *tag = "wf_initalize_strips_list";
        const size_t cap = zep_bas_size_mul(core, f->stripcap ? f->stripcap : 50, 2, tag);
        f->strips = static_cast<wf_strip **>(
            zep_bas_realloc_impl(core, f->strips, zep_bas_size_mul(core, cap, sizeof(wf_strip *), tag), tag));
        f->stripcap = cap;
    }
    auto *s = static_cast<wf_strip *>(zep_bas_calloc_impl(core, sizeof(wf_strip), "wf_begin_strip"));
    s->flags = WF_STRIP_OPEN;
    if (word->flags1 & WF_WORD_LABEL) s->flags |= WF_STRIP_LABEL_FIRST;
    s->includebox = wf_word_includebox(word);
    s->id = f->nstrips > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(f->nstrips);
    s->firstlink = word->hyphenation > 0 ? wf_word_ext_of(word).hyphenlink : -1;
    s->lastlink = -1;
    s->firstword = s->lastword = word->id;
    s->angle = word->alpha;
    s->height = (word->flags1 & WF_WORD_HUGECAP) ? 0 : word_height(*word);
    s->leading = word->glyphcount && word->glyphs[0].snip ? leading_of(ctx, *word->glyphs[0].snip) : 0;
    s->fontsize = wf_word_fontsize(word);
    wf_set_box(ctx, word, &s->box, 0.4 * wf_word_stripsize(word));
    s->frame = wf_word_frame_of(word);
    s->rotated = word->rotated;
    s->row = wf_strip_row{1, 0, -1, {s->frame.a, s->frame.b, s->frame.c, s->frame.d}, 0, nullptr};
    s->label = (word->flags1 & WF_WORD_LABEL) ? wf_word_ext_of(word).label : -1;
    s->rtl = (word->flags1 & WF_WORD_RTL) != 0;
    f->strips[f->nstrips++] = s;
    if (ctx->log[WF_LOG_ZONES1]) log_box(ctx, "\n\tStrip started at word", word, s->box);
    return s;
}

namespace wf_detail {

// A cell's box without the space glyphs drawn at its ends. A producer that
// draws a cell's text with its trailing space narrows the gutter to the
// next column by a space width, under the column finder's gap: the cells
// of two columns would read as one.
namespace {
wf_box inked_box(const wf_snip_line &l, size_t i) {
    const wf_line_cell &c = wf_line_cell_at(l, i);
    const size_t first = wf_cell_first(l, i), end = std::min(first + c.count, l.snips.count);
    auto blank = [&](size_t k) { return (wf_line_snip(l, k)->classword & WF_CLASS_SPACE) != 0; };
    size_t a = first, z = end;
    while (a < z && blank(a)) ++a;
    while (z > a && blank(z - 1)) --z;
    if (a == z || (a == first && z == end)) return c.box;
    // wf_get_box_union without a frame, corner by corner, inline: a line
    // ending with a space takes every glyph run of the line
    wf_box box = wf_snip_box(*wf_line_snip(l, a));
    for (size_t k = a + 1; k < z; ++k) {
        const wf_box y = wf_snip_box(*wf_line_snip(l, k));
        box.p[0] = {std::min(box.p[0].x, y.p[0].x), std::min(box.p[0].y, y.p[0].y)};
        box.p[1] = {std::min(box.p[1].x, y.p[1].x), std::max(box.p[1].y, y.p[1].y)};
        box.p[2] = {std::max(box.p[2].x, y.p[2].x), std::max(box.p[2].y, y.p[2].y)};
        box.p[3] = {std::max(box.p[3].x, y.p[3].x), std::min(box.p[3].y, y.p[3].y)};
    }
    return box;
}
}  // namespace

// The strip's cell records: the cells of the word's line that meet the strip
// box, or the line's last cell when none does.
void strip_cells(wf_context *ctx, wf_strip *s, const wf_word *word) {
    if (word->line < 0 || static_cast<size_t>(word->line) >= ctx->nlines) return;
    const wf_snip_line &l = ctx->lines[word->line];
    const size_t n = l.cells.count;
    if (n == 0) return;
    bas_core *core = ctx->core;
    const char *tag = "wf_end_strip";
    if (s->row.cells) {
        if (s->row.cells != &s->onecell) zep_bas_free(core, s->row.cells);
        s->row.cells = nullptr;
        s->row.ncells = 0;
    }
    const bool big = s->fontsize > ctx->opts.smalltextsize;
    const double dy = big ? ctx->opts.linespacing : -1;
    const double sw = word->glyphcount ? word->glyphs[word->glyphcount - 1].snip->spacewidth : 0;
    auto record = [&](size_t i) {
        const wf_line_cell &c = wf_line_cell_at(l, i);
        wf_strip_cell r{};
        r.kind = WF_STRIP_CELL | ((c.flags & WF_CELL_AFTER_BULLET) ? WF_STRIP_CELL_AFTER_BULLET : 0);
        r.index = static_cast<int32_t>(std::min<size_t>(i, INT32_MAX));
        r.row = r.column = -1;
        r.spacewidth = sw;
        wf_expand_box(inked_box(l, i), &r.box, &s->frame, 0, dy);
        r.flags = c.flags;
        return r;
    };
    wf_box cut;
    auto meets = [&](size_t i) { return wf_is_box_intersect2(ctx, wf_line_cell_at(l, i).box, s->box, &cut) != 1; };
    // Count the cells the strip box meets, keeping the first. A line of one
    // cell needs no test: met or not, its record is that cell's (none met
    // takes the last cell, the same one).
    size_t taken = 0, first = n - 1;
    if (n > 1)
        for (size_t i = 0; i < n; ++i)
            if (meets(i) && taken++ == 0) first = i;
    if (taken <= 1) {
        // the one record lives in the strip
        s->onecell = record(first);
        s->row.cells = &s->onecell;
        s->row.ncells = 1;
        s->row.hascells = 1;
        return;
    }
    // several: fill from the first met cell on; the line's cells bound it
    s->row.cells = static_cast<wf_strip_cell *>(
        zep_bas_malloc_impl(core, zep_bas_size_mul(core, taken, sizeof(wf_strip_cell), tag), tag));
    size_t k = 0;
    s->row.cells[k++] = record(first);
    for (size_t i = first + 1; i < n && k < taken; ++i)
        if (meets(i)) s->row.cells[k++] = record(i);
    s->row.ncells = k;
    s->row.hascells = 1;
}

namespace {
// A word's first run took new class bits: every word it starts takes them
// again (a run cut at spaces starts several words of its line, one after
// another).
void first_run_changed(const wf_word_list &wl, wf_word *w) {
    const wf_snip *s = w->glyphs[0].snip;
    auto starts = [&](size_t k) { return wl.words[k]->glyphcount && wl.words[k]->glyphs[0].snip == s; };
    size_t lo = w->id >= 0 ? static_cast<size_t>(w->id) : wl.count;
    if (lo >= wl.count || wl.words[lo] != w) {
        wf_word_note_first_run(w);
        return;
    }
    while (lo > 0 && starts(lo - 1)) --lo;
    for (size_t k = lo; k < wl.count && starts(k); ++k) wf_word_note_first_run(wl.words[k]);
}
}  // namespace

}  // namespace wf_detail

void wf_end_strip(wf_context *ctx, wf_word *word, int *strip_counter, int split) {
    wf_ls_finder *f = ctx->lsf;
    if (!f || f->nstrips == 0) return;
    wf_strip *s = f->strips[f->nstrips - 1];
    wf_word_list &wl = ctx->words;
    // a closing run of superscript words becomes a strip of its own
    if (split && (word->flags1 & WF_WORD_SUPERSCRIPT) && word->id > s->firstword && word->id >= 0 &&
        static_cast<size_t>(word->id) < wl.count) {
        auto sup = [&](int k) { return k >= s->firstword && k <= word->id && (wl.words[k]->flags1 & WF_WORD_SUPERSCRIPT); };
        // a lone number separator between two superscript words may join them
        auto joinable = [&](int k) {
            const wf_word *w = wl.words[k];
            return code_points(w->text) == 1 && w->glyphcount && (w->glyphs[0].snip->classword & WF_CLASS_NUMSEP) &&
                   sup(k - 1) && sup(k + 1);
        };
        int first = word->id, counted = 0;
        bool merge = false;
        for (int k = word->id; sup(k); --k) {
            first = k;
            if (code_points(wl.words[k]->text) > 1) ++counted;
            if (joinable(k)) {
                if (wf_need_merge_words(ctx, wl.words[k], wl.words[k + 1], 1, 0)) {
                    --counted;
                    merge = true;
                }
                if (wf_need_merge_words(ctx, wl.words[k - 1], wl.words[k], 1, 0)) {
                    --counted;
                    merge = true;
                }
            }
            if (ctx->cb.tick) ctx->cb.tick(ctx->cb.user);
        }
        if (counted >= 2 && first > s->firstword) {
            for (int k = first; k <= word->id; ++k) wf_clear_word_attribute(wl.words[k], WF_SNIP_SUPERSCRIPT);
            wf_end_strip(ctx, wl.words[first - 1], strip_counter, 0);
            s = wf_begin_strip(ctx, wl.words[first]);
            if (strip_counter) ++*strip_counter;
            for (int k = first; k <= word->id; ++k)
                if (strip_counter) wl.words[k]->zone = *strip_counter + 1;
        } else if (merge) {
            for (int k = first + 1; k < word->id; ++k) {
                if (!joinable(k) || !wf_need_merge_words(ctx, wl.words[k - 1], wl.words[k], 1, 0) ||
                    !wf_need_merge_words(ctx, wl.words[k], wl.words[k + 1], 1, 0))
                    continue;
                wf_word *a = wl.words[k - 1], *b = wl.words[k], *c = wl.words[k + 1];
                b->glyphs[0].snip->classword |= WF_CLASS_REMOVED;
                c->glyphs[0].snip->classword |= WF_CLASS_REMOVED;
                wf_detail::first_run_changed(wl, b);
                wf_detail::first_run_changed(wl, c);
                wf_concatenate_words(ctx, a, b);
                wf_concatenate_words(ctx, a, c);
                ++k;
            }
        }
    }
    if (!(word->flags1 & WF_WORD_HUGECAP)) s->height = std::max(s->height, word->box.p[2].y - word->box.p[3].y);
    wf_box wb;
    wf_set_box(ctx, word, &wb, 0.4 * wf_word_stripsize(word));
    s->box.p[2] = wb.p[2];
    s->box.p[3] = wb.p[3];
    s->lastword = word->id;
    if (s->firstword == s->lastword && (word->flags1 & WF_WORD_LABEL) && code_points(word->text) == 1) {
        word->flags1 |= WF_WORD_LABEL_STRIP;
        word->flags2 |= WF_WORD2_LABEL_STRIP;
        s->flags |= WF_STRIP_LABEL_CHAR;
    }
    const int nwords = s->lastword - s->firstword + 1;
    if (ctx->opts.list && nwords <= 4 && nwords > 0 && !s->rtl && ctx->opts.bidilevel != 2 && s->firstword >= 0 &&
        static_cast<size_t>(s->lastword) < wl.count &&
        wf_is_sequence_possible_numeric_list(ctx, wl.words + s->firstword, static_cast<size_t>(nwords), 0,
                                             static_cast<size_t>(nwords)))
        s->flags |= WF_STRIP_LIST_START;
    wf_detail::strip_cells(ctx, s, word);
    if (s->firstword == s->lastword && word->glyphcount == 1 && wf_word_fontsize(word) >= ctx->opts.dropcapsize)
        s->flags |= WF_STRIP_DROPCAP;
    if (word->hyphenation > 0) s->lastlink = wf_word_ext_of(word).hyphenlink;
    s->flags &= ~WF_STRIP_OPEN;
    if (ctx->log[WF_LOG_ZONES1]) log_box(ctx, "\n\tStrip completed at word", word, s->box);
}
