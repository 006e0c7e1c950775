// Word formation: each stored line is turned into a line text whose word
// breaks are spaces (by Unicode classes and by the gaps between the glyph
// runs), then cut into words and strips; words hyphenated at a line end are
// linked to their continuation.
#include "wordfinder/wf_words.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/bas_chartabs.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"

namespace wf_detail {

constexpr double PI = std::numbers::pi;
constexpr double EPS = 0.0001;
constexpr double THREE_DEGREES = 0.05235987755982988;
constexpr double TENTH_PI = 0.3141592653589793;
// overlap, in ems of the larger glyph, past which a raised or lowered glyph
// counts as kerned into the glyph before it
constexpr double KERNED_IN_EM = 0.05;
// and the most it may be raised or lowered (the logos shift by about 0.2,
// by 0.3 in fonts of a large x-height)
constexpr double KERNED_IN_SHIFT_EM = 0.35;
// share of the measured word gap that still parts words in the part of a
// line the gap pre-pass did not measure (a justified line's gaps differ by
// a few per cent; a kern such as the one in LaTeX2e is under half of one)
constexpr double UNMEASURED_GAP_SHARE = 0.8;
// the gap pre-pass: a gap of up to this share of the size (at least the
// points after it) is tight, a letter gap; word gaps set without space
// glyphs go down to about 0.1 em
constexpr double TIGHT_GAP_EM = 0.075;
constexpr double TIGHT_GAP_MIN = 0.5;
// how much the word gaps of a line set without space glyphs may differ
constexpr double UNIFORM_GAP_SPREAD = 1.5;
// tracking: the least letter gap that counts as tracking, a share of the
// size (small text: its own share and floor), and the widest spread of the
// line's middle gaps (upper over lower quartile) that is still uniform
constexpr double TRACK_SMALL_SHARE = 0.25, TRACK_SMALL_MIN = 0.3;
constexpr double TRACK_SHARE = 0.1, TRACK_MIN = 1.0;
constexpr double TRACK_SPREAD = 0.25;
// a dummy space is narrow beside its width when its space width passes
// these shares of it (the first where removal is forced), and overlapped
// when the next letter reaches back over this share of it
constexpr double DUMMY_NARROW_FORCED = 0.75, DUMMY_NARROW = 1.5;
constexpr double DUMMY_OVERLAP_SHARE = 0.7;
// a second cell on a line starts only where its word stands off the word
// before's baseline by more than this share of that word's size
constexpr double CELL_RISE_SHARE = 0.1;
constexpr int32_t SNIP_DIACRITIC_MARK = 0x20;
constexpr int32_t SNIP_SUPSUB = WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT;

inline bool has(const wf_snip &s, uint32_t cls) { return (s.classword & cls) != 0; }
inline size_t tlen(const wf_snip &s) { return s.unicode ? zep_bas_us_length(s.unicode) : 0; }
inline const uint16_t *tdata(const wf_snip &s) { return zep_bas_detail::us_data(s.unicode); }
// wf_snippet_class_break with the usual run, a letter or digit of no class
// that breaks, answered without the call
inline int class_break(const wf_context *ctx, const wf_snip *s) {
    constexpr uint32_t BREAKING = WF_CLASS_SPACE | WF_CLASS_PUNCT | WF_CLASS_TEXTPUNCT | WF_CLASS_IDEOGRAPHIC;
    if (!(s->classword & BREAKING)) return WF_BREAK_NONE;
    return wf_snippet_class_break(ctx, s);
}

double orient_diff(const wf_snip &a, const wf_snip &b) {
    if (a.alpha == b.alpha) return 0;
    double d = std::fabs(wf_angle_0_2pi(a.alpha) - wf_angle_0_2pi(b.alpha));
    if (d > PI) d = 2 * PI - d;
    return d;
}

// The first character has the Unicode property Diacritic (taken once at
// intake into the class word).
bool first_is_diacritic(const wf_snip &s) { return has(s, WF_CLASS_DIACRITIC); }

// The extent of S along the line's baseline (the frame of F).
struct extent {
    double lo, hi;
};
[[gnu::always_inline]] inline extent line_extent(const wf_snip &F, const wf_snip &S) {
    bas_rect r;
    wf_normalize_box_in_line(F, S, &r);
    return extent{r.llx, r.urx};
}

wf_form_state *form_state(wf_context *ctx) {
    if (ctx->form) return ctx->form;
    auto *f = static_cast<wf_form_state *>(zep_bas_calloc_impl(ctx->core, sizeof(wf_form_state), "wf_form_words_in_line"));
    bas_scope_exit drop{[&] { zep_bas_free(ctx->core, f); }};
    f->linetext = zep_bas_us_new(ctx->core, nullptr, 0);
    drop.release();
    f->prevlast = -1;
    f->lastline = -1;
    ctx->form = f;
    return f;
}

template <class T>
void grow(bas_core *core, T **p, size_t *cap, size_t need, const char *tag) {
    if (need <= *cap) return;
    size_t c = *cap ? *cap : 64;
    while (c < need) c = zep_bas_size_mul(core, c, 2, tag);
    *p = static_cast<T *>(zep_bas_realloc_impl(core, *p, zep_bas_size_mul(core, c, sizeof(T), tag), tag));
    *cap = c;
}

void log_line(wf_context *ctx, const char *title) {
    const bas_us *t = ctx->form->linetext;
    zep_bas_logg(ctx->core, title);
    zep_bas_logg_unitext(ctx->core, zep_bas_detail::us_data(t), zep_bas_us_length(t), 0, 0);
}

// A run's character spacing: the runs of a line nearly all share one side
// record, so the last one read answers most of them.
struct spacing_cache {
    const wf_context *ctx;
    uint32_t side = UINT32_MAX;
    double cs = 0;
    double of(const wf_snip &s) {
        if (s.side != side) {
            side = s.side;
            cs = wf_snip_charspacing(ctx, s);
        }
        return cs;
    }
};

// Sizes alike bit for bit.
bool same_size(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_vector(const bas_vector &a, const bas_vector &b) { return same_size(a.x, b.x) && same_size(a.y, b.y); }

// The gap record of a font, size and punctuation flag: the first of the
// font and flag whose size does not exceed size.
const wf_gap_record *find_gap(const wf_form_state *f, int font, double size, int punct) {
    for (size_t i = 0; i < f->ngaps; ++i) {
        const wf_gap_record &r = f->gaps[i];
        if (r.font == font && r.punct == punct && !(size < r.size)) return &r;
    }
    return nullptr;
}

// Metric pre-pass: the smallest word gap of each font, size and punctuation
// flag, kept only when the line's word gaps differ from the fonts' space
// widths while its letters are set tight.
struct metric_prepass {
    wf_context *ctx;
    spacing_cache &spacing;
    const wf_snip_line &l;
    const wf_snip &F;
    bool on;
    size_t pairs = 0, regular = 0, irregular = 0, tight = 0;
    // the narrowest and widest gap counted irregular
    double glo = HUGE_VAL, ghi = 0;
    // the run whose extent the pair before took
    size_t known = SIZE_MAX;
    extent kext{0, 0};

    metric_prepass(wf_context *c, spacing_cache &sc, const wf_snip_line &line, const wf_snip &first)
        : ctx(c), spacing(sc), l(line), F(first), on(c->opts.regularglyphs < 1) {
        ctx->form->ngaps = 0;
        ctx->form->gapsend = SIZE_MAX;
    }
    // run k; off once the pass has ended
    void step(size_t k) {
        if (!on) return;
        wf_form_state *f = ctx->form;
        const size_t n = l.snips.count;
        const wf_snip &A = *wf_line_snip(l, k);
        if (has(A, 0x6005)) {
            on = false;
            return;
        }
        if (A.flags & SNIP_SUPSUB) {
            f->gapsend = k;
            on = false;
            return;
        }
        if (tlen(A) == 0) return;
        size_t j = k + 1;
        while (j < n && (tlen(*wf_line_snip(l, j)) == 0 || has(*wf_line_snip(l, j), WF_CLASS_SPACE))) ++j;
        if (j >= n) {
            on = false;
            return;
        }
        const wf_snip &B = *wf_line_snip(l, j);
        if (spacing.of(A) > 0 || (B.flags & SNIP_SUPSUB) || orient_diff(A, B) > THREE_DEGREES) return;
        ++pairs;
        const double small = ctx->opts.smalltextsize;
        const double t = A.fontsize() <= small ? std::max(0.25 * A.fontsize(), 0.3)
                                             : std::max(TIGHT_GAP_EM * A.fontsize(), TIGHT_GAP_MIN);
        const extent be = line_extent(F, B);
        const double g = be.lo - (k == known ? kext : line_extent(F, A)).hi;
        known = j;
        kext = be;
        const double s = A.spacewidth;
        const bool punct = has(A, WF_CLASS_PUNCT);
        if (g < 2 * s && (g > t || (punct && g < 1 && t < 1.2 * g))) {
            const double gap = g - 0.0001;
            const int pf = punct ? 1 : 0;
            wf_gap_record *r = nullptr;
            for (size_t i = 0; i < f->ngaps; ++i)
                if (f->gaps[i].font == A.fontid && f->gaps[i].size == A.fontsize() && f->gaps[i].punct == pf) r = &f->gaps[i];
            if (!r && f->ngaps < WF_GAP_RECORDS) {
                r = &f->gaps[f->ngaps++];
                *r = wf_gap_record{A.fontid, A.fontsize(), gap, pf};
            }
            if (r && gap < r->gap) r->gap = gap;
            if (s > 0 && std::fabs(s - g) / s >= 0.05) {
                ++irregular;
                glo = std::min(glo, g);
                ghi = std::max(ghi, g);
            } else
                ++regular;
        } else if (g <= t) {
            ++tight;
        }
    }
    void finish() {
        const double rg = ctx->opts.regularglyphs;
        bool keep = pairs > 0 && irregular > regular &&
                    static_cast<double>(irregular) < (1 - rg) * static_cast<double>(pairs) &&
                    static_cast<double>(tight) / static_cast<double>(pairs) > rg;
        // a line set without space glyphs whose words are short: its word
        // gaps are a larger share of the pairs, but they are all alike and
        // each word holds tight pairs
        if (!keep && regular == 0 && irregular >= 1 && tight >= irregular && ghi <= UNIFORM_GAP_SPREAD * glo)
            keep = true;
        if (!keep) ctx->form->ngaps = 0;
    }
};

// Letter spacing set by glyph positioning rather than Tc: when a line marks
// its word boundaries with space glyphs and the gaps between its letters are
// nearly all equal and wider than tight setting, the common gap is the line's
// tracking. The gap test then treats it like character spacing, so that the
// words stay whole as they do when the same text is tracked with Tc.
double positioned_tracking(wf_context *ctx, spacing_cache &spacing, const wf_snip_line &l, const wf_snip &F) {
    if (ctx->opts.usecharspacing == 0) return 0;
    wf_form_state *f = ctx->form;
    const size_t n = l.snips.count;
    wf_snip *const *runs = l.snips.base + l.snips.head;
    size_t spaces = 0, pairs = 0;
    // gaps at most t, and gaps that compare with nothing (NaN)
    size_t low = 0, unordered = 0;
    double t = 0;
    double *g = f->scratch;
    // the run before (none after a space) and its font size
    const wf_snip *A = nullptr;
    double afs = 0;
    // A's extent when the pair before took it
    bool aknown = false;
    extent aext{0, 0};
    // the early end below was tried (once a line: its scan is linear)
    bool tried = false;
    // an upright run on an upright line has its own extent
    const bool upright = std::fabs(F.alpha) < EPS;
    auto ext = [&](const wf_snip &S) {
        return upright && std::fabs(S.alpha) < EPS ? extent{S.matrix.e, S.end.x} : line_extent(F, S);
    };
    for (size_t k = 0; k < n; ++k) {
        const wf_snip &S = *runs[k];
        if (tlen(S) == 0) continue;
        const bool known = aknown;
        aknown = false;
        if (has(S, WF_CLASS_SPACE)) {
            ++spaces;
            A = nullptr;
            continue;
        }
        const double sfs = S.fontsize();
        if (A && spacing.of(*A) == 0 && !((A->flags | S.flags) & SNIP_SUPSUB) && afs == sfs &&
            orient_diff(*A, S) <= THREE_DEGREES && !has(*A, WF_CLASS_CJK | WF_CLASS_RTL) &&
            !has(S, WF_CLASS_CJK | WF_CLASS_RTL)) {
            if (pairs == 0) {
                t = afs <= ctx->opts.smalltextsize ? std::max(TRACK_SMALL_SHARE * afs, TRACK_SMALL_MIN) : std::max(TRACK_SHARE * afs, TRACK_MIN);
                grow(ctx->core, &f->scratch, &f->scratchcap, n, "wf_line_tracking");
                g = f->scratch;
            }
            const extent sext = ext(S);
            const double gap = sext.lo - (known ? aext : ext(*A)).hi;
            g[pairs++] = gap;
            if (gap <= t)
                ++low;
            else if (!(gap > t))
                ++unordered;
            aext = sext;
            aknown = true;
            // The pass may end here, its answer 0, when more than a quarter
            // of the most pairs the line can still give are gaps at most t:
            // each later run adds one pair at most, so the lower quartile
            // stays at most t. The sort is skipped only while no gap compares
            // with nothing; a later gap cannot when every run from k on lies
            // on the upright baseline (its extent is its own x coordinates)
            // and those are finite: a difference of finite numbers is never
            // NaN.
            if (!tried && unordered == 0 && low > (pairs + (n - 1 - k)) / 4) {
                tried = true;
                if (upright) {
                    size_t j = k;
                    // (a finite difference has finite terms)
                    while (j < n && std::fabs(runs[j]->alpha) < EPS &&
                           std::isfinite(runs[j]->matrix.e - runs[j]->end.x))
                        ++j;
                    if (j == n) return 0;
                }
            }
        }
        A = &S;
        afs = sfs;
    }
    if (spaces == 0 || pairs < 4) return 0;
    const size_t q1 = pairs / 4, q3 = (3 * pairs) / 4;
    // the lower quartile is at most t when more than q1 gaps are: the
    // usual line, set without tracking, is answered without the sort
    if (low > q1 && unordered == 0) return 0;
    std::nth_element(g, g + q1, g + pairs);
    const double lo = g[q1];
    std::nth_element(g + q1, g + q3, g + pairs);
    const double hi = g[q3];
    if (!(lo > t) || hi - lo > TRACK_SPREAD * lo) return 0;
    return lo;
}

// The metric pre-pass over the runs (it ends as soon as it can), its gap
// records kept in the form state.
void line_gap_records(wf_context *ctx, spacing_cache &spacing, const wf_snip_line &l, const wf_snip &F) {
    metric_prepass pre(ctx, spacing, l, F);
    for (size_t k = 0; k < l.snips.count && pre.on; ++k) pre.step(k);
    pre.finish();
}

// The line's tracking, found when a pair first asks for it. The pass reads
// the runs' text, classes, raised and lowered flags, sizes, angles, x
// coordinates and character spacing; before the first pair of the general
// loop nothing changes them (the letter pairs change only space widths),
// so the answer is the one the pass gives before the line's first pair.
// A letter pair with a measured word gap never asks: its character spacing
// is 0 whatever the tracking, and the jump test, which would read it, needs
// a gap width at most 0, which a measured gap is not.
struct lazy_tracking {
    wf_context *ctx;
    spacing_cache &spacing;
    const wf_snip_line &l;
    const wf_snip &F;
    double value = 0;
    bool known = false;
    double get() {
        if (!known) {
            value = positioned_tracking(ctx, spacing, l, F);
            known = true;
        }
        return value;
    }
};

[[gnu::always_inline]] inline void append_text(bas_us *t, const wf_snip &s) {
    const size_t n = tlen(s);
    if (n == 1) {
        // the usual one-unit run: a store when the line text has room
        if (!t->logging && t->length < t->capacity) [[likely]]
            zep_bas_detail::us_data(t)[t->length++] = tdata(s)[0];
        else
            zep_bas_us_putc(t, tdata(s)[0]);
    } else if (n)
        zep_bas_us_write(t, tdata(s), n);
}

// Compacts the line once: the runs marked dead (deleted dummy spaces) are
// freed and taken out; the offsets and the cells are re-indexed. (A width of
// -1 cannot mark them: a run may have any width.)
void compact_line(wf_context *ctx, wf_snip_line &l) {
    wf_form_state *f = ctx->form;
    const size_t n = l.snips.count;
    wf_snip **a = l.snips.base + l.snips.head;
    // removed[k]: runs removed before index k, kept in the offsets array's
    // room past the end is not possible (it is in use); count on the fly
    size_t w = 0;
    const size_t ncells = l.cells.count;
    size_t c = 0, cellstart = ncells ? wf_cell_first(l, 0) : SIZE_MAX;
    // new cell starts and counts are written as the walk passes them
    size_t removed = 0;
    for (size_t k = 0; k <= n; ++k) {
        // cells starting at k take the new index; the count shrinks by the
        // runs removed inside the cell
        while (c < ncells && cellstart == k) {
            wf_line_cell &cell = wf_line_cell_at(l, c);
            const size_t end = std::min(n, k + cell.count);
            size_t gone = 0;
            for (size_t j = k; j < end; ++j)
                if (f->dead[j]) ++gone;
            cell.first = static_cast<ptrdiff_t>(k - removed) - l.cellbias;
            cell.count -= gone;
            ++c;
            cellstart = c < ncells ? wf_cell_first(l, c) : SIZE_MAX;
        }
        if (k == n) break;
        if (f->dead[k]) {
            // a separator space of a line merge was never a glyph of the page
            if (!a[k]->separator) ++ctx->spaces_dropped;
            wf_free_snippet(ctx, a[k]);
            ++removed;
            continue;
        }
        a[w] = a[k];
        f->offsets[w] = f->offsets[k];
        ++w;
    }
    f->offsets[w] = f->offsets[n];
    l.snips.count = w;
}

}  // namespace wf_detail

using namespace wf_detail;

void wf_release_line_arrays(wf_context *ctx) noexcept {
    wf_form_state *f = ctx->form;
    if (!f) return;
    if (f->offsets) zep_bas_free(ctx->core, f->offsets);
    if (f->dead) zep_bas_free(ctx->core, f->dead);
    if (f->scratch) zep_bas_free(ctx->core, f->scratch);
    f->offsets = nullptr;
    f->dead = nullptr;
    f->scratch = nullptr;
    f->offcap = f->deadcap = f->scratchcap = 0;
}

void wf_free_form_state(wf_context *ctx) noexcept {
    wf_form_state *f = ctx->form;
    if (!f) return;
    if (f->linetext) zep_bas_us_delete(f->linetext);
    if (f->offsets) zep_bas_free(ctx->core, f->offsets);
    if (f->dead) zep_bas_free(ctx->core, f->dead);
    if (f->fonts) zep_bas_free(ctx->core, f->fonts);
    if (f->scratch) zep_bas_free(ctx->core, f->scratch);
    zep_bas_free(ctx->core, f);
    ctx->form = nullptr;
}

void wf_log_word_text(wf_context *ctx, const wf_word *word) {
    if (!word->text) return;
    const size_t n = zep_bas_us_length(word->text);
    if (n == 0) return;
    zep_bas_logg(ctx->core, " ");
    zep_bas_logg_unitext(ctx->core, zep_bas_detail::us_data(word->text), n, 0, 0);
}

void wf_logg_protocol_current_line(wf_context *ctx, const char *prefix) {
    if (!ctx->form) return;
    const bas_us *t = ctx->form->linetext;
    const uint16_t *u = zep_bas_detail::us_data(t);
    size_t n = zep_bas_us_length(t), from = 0;
    for (size_t i = n; i-- > 0;)
        if (u[i] == 0x20) {
            from = i + 1;
            break;
        }
    zep_bas_logg(ctx->core, prefix);
    zep_bas_logg_unitext(ctx->core, u + from, n - from, 0, 0);
}

int wf_consider_delimeter_break(wf_context *ctx, int ideographs_only, int after_gap, wf_snip *S, const wf_snip *P) {
    const int g = ctx->opts.granularity;
    if (has(*P, WF_CLASS_CJK)) {
        if (!has(*S, WF_CLASS_CJK)) return 1;
        if (g == 1) return has(*S, WF_CLASS_IDEOSTOP) || has(*P, WF_CLASS_IDEOSTOP) ? 1 : 0;
        return 0;
    }
    if (has(*S, WF_CLASS_CJK)) return 1;
    if (g > 1 && has(*P, WF_CLASS_TERMPUNCT) && has(*S, WF_CLASS_UPPER) && ctx->form) {
        const bas_us *t = ctx->form->linetext;
        const uint16_t *u = zep_bas_detail::us_data(t);
        const size_t n = zep_bas_us_length(t);
        size_t k = 0;
        while (k < n && u[n - 1 - k] != 0x20) ++k;
        if (k == 1) return 0;
        if (k <= 3) return 1;
        const uint16_t *e = u + n - 4;
        const bool www = e[0] == 'w' && e[1] == 'w' && e[2] == 'w' && e[3] == '.';
        const bool ftp = e[0] == 'f' && e[1] == 't' && e[2] == 'p' && e[3] == '.';
        return www || ftp ? 0 : 1;
    }
    if (g > 1 && has(*S, WF_CLASS_TERMPUNCT) &&
        (!ctx->opts.punctuationbreaks || has(*P, WF_CLASS_EURODIGIT | WF_CLASS_OTHERNUM | WF_CLASS_UPPER))) {
        S->classword &= ~static_cast<uint32_t>(WF_CLASS_TERMPUNCT);
        return 0;
    }
    const int b = class_break(ctx, S), c = class_break(ctx, P);
    const int r = (b == WF_BREAK_IDEOGRAPH || c == WF_BREAK_IDEOGRAPH) ? 1 : 0;
    if (ideographs_only && !after_gap) return r;
    if (r == 0 && (after_gap || g == 1)) return ((b == 0) != (c == 0)) ? 1 : 0;
    return r;
}

namespace wf_detail {

// Both Unicode breaks of a pair, wf_consider_delimeter_break without and
// with ideographs_only (no gap before S), sharing its tests and its class
// breaks. Where the first clears S's sentence-end class, the second is
// asked again on the changed run.
void delimiter_breaks(wf_context *ctx, wf_snip *S, const wf_snip *P, int *U, int *I) {
    const int g = ctx->opts.granularity;
    if (has(*P, WF_CLASS_CJK) || has(*S, WF_CLASS_CJK) ||
        (g > 1 && has(*P, WF_CLASS_TERMPUNCT) && has(*S, WF_CLASS_UPPER) && ctx->form)) {
        // answers that take no notice of the two flags
        *U = *I = wf_consider_delimeter_break(ctx, 0, 0, S, P);
        return;
    }
    if (g > 1 && has(*S, WF_CLASS_TERMPUNCT) &&
        (!ctx->opts.punctuationbreaks || has(*P, WF_CLASS_EURODIGIT | WF_CLASS_OTHERNUM | WF_CLASS_UPPER))) {
        *U = wf_consider_delimeter_break(ctx, 0, 0, S, P);
        *I = wf_consider_delimeter_break(ctx, 1, 0, S, P);
        return;
    }
    const int b = class_break(ctx, S), c = class_break(ctx, P);
    const int r = (b == WF_BREAK_IDEOGRAPH || c == WF_BREAK_IDEOGRAPH) ? 1 : 0;
    *I = r;
    *U = r == 0 && g == 1 ? ((b == 0) != (c == 0) ? 1 : 0) : r;
}

// The Unicode-only line text: -1 at a run without text.
int unicode_line(wf_context *ctx, wf_snip_line &l) {
    wf_form_state *f = ctx->form;
    bas_us *t = f->linetext;
    const size_t n = l.snips.count;
    const bool keep = ctx->opts.numericentities == 1;
    for (size_t i = 0; i < n; ++i) {
        wf_snip *S = wf_line_snip(l, i);
        f->offsets[i] = zep_bas_us_length(t);
        if (tlen(*S) == 0) return -1;
        if (i > 0) {
            const wf_snip *P = wf_line_snip(l, i - 1);
            bool brk;
            if (P->includebox != S->includebox) {
                brk = true;
            } else if (keep && has(*P, WF_CLASS_NUMSEP) && has(*S, WF_CLASS_EURODIGIT) && i >= 2 &&
                       has(*wf_line_snip(l, i - 2), WF_CLASS_EURODIGIT)) {
                brk = false;
            } else if (keep && has(*P, WF_CLASS_EURODIGIT) && has(*S, WF_CLASS_NUMSEP) && i + 1 < n &&
                       has(*wf_line_snip(l, i + 1), WF_CLASS_EURODIGIT)) {
                brk = false;
            } else {
                brk = wf_consider_delimeter_break(ctx, 0, 0, S, P) != 0;
            }
            if (brk && !has(*S, WF_CLASS_SPACE) && !has(*P, WF_CLASS_SPACE)) {
                zep_bas_us_putc(t, 0x20);
                f->offsets[i] = zep_bas_us_length(t);
                if (ctx->log[WF_LOG_WF1]) log_line(ctx, "\n\t<UNI >");
            }
        }
        append_text(t, *S);
    }
    f->offsets[n] = zep_bas_us_length(t);
    return 0;
}

// The classes that may break a pair by Unicode alone: a pair of which
// neither run has one has no Unicode break, whatever the number tests find
// (the class breaks of both runs are none).
constexpr uint32_t BREAKING_CLASSES =
    WF_CLASS_SPACE | WF_CLASS_PUNCT | WF_CLASS_TEXTPUNCT | WF_CLASS_IDEOGRAPHIC | WF_CLASS_TERMPUNCT | WF_CLASS_CJK;
constexpr int32_t PLAIN_FLAGS =
    SNIP_SUPSUB | WF_SNIP_DROPCAP | WF_SNIP_DROPCAP2 | WF_SNIP_DROPCAP_CONFIRMED | SNIP_DIACRITIC_MARK;

// What metric_line carries from pair to pair, handed to the letter pairs'
// loop and back.
struct metric_state {
    double L, A, pen;
    int cnt;
    wf_snip *P;
    size_t pidx;
    extent pext;
    double pfs;
    bool pplain;
    int facfont;
    double facval;
    bool facknown;
    const wf_gap_record *gaprec;
    int gapfont, gappunct;
    double gapsize;
    bool gapknown;
};

// What stays the same over a line.
struct metric_line_consts {
    wf_context *ctx;
    const wf_snip_line &l;
    const wf_snip &F;
    spacing_cache &spacing;
    lazy_tracking &tracking;
    double dropcap, least;
    bool usecs, anygaps;
    // dummy spaces are removed; a word gap is a Unicode break
    bool dummies, spacebreak;
};

// A space run of no other breaking class and no number separator: the
// Unicode tests of a pair of it and a letter (a run of no breaking class)
// come to the class breaks of a space and of nothing.
constexpr uint32_t PLAIN_SPACE_MASK = BREAKING_CLASSES | WF_CLASS_NUMSEP;
inline bool plain_space(const wf_snip &s) { return (s.classword & PLAIN_SPACE_MASK) == WF_CLASS_SPACE; }

// The geometry of a dummy space P before S (A and pen already taken for
// S): overlapped by S, or narrow and empty or overlapped by much of it.
inline bool dummy_space_geometry(int mode, const wf_snip &P, const extent &pext, double g, double G, double A,
                                 double pen) {
    if (!(G < EPS)) return false;
    double x = g;
    if (mode == 1 && g < 0 && A > pen) x += A - pen;
    const bool narrow = (mode == 2 && P.spacewidth > DUMMY_NARROW_FORCED * P.width) || P.spacewidth > DUMMY_NARROW * P.width;
    return x < EPS &&
           (std::fabs(x) > P.spacewidth || (narrow && (pext.hi - pext.lo < EPS || std::fabs(x) > DUMMY_OVERLAP_SHARE * P.width)));
}

// A pair's gap past its advance (G) and whether it breaks the word: past
// the measured space width W, or, unmeasured, for a pen past the advance by
// more than a tenth of the offset x0 with the gap past W once the
// character spacing c1 is off. fac 1 measures the gap from the advance A,
// m (a mark) from the ink.
inline double pair_gap(double g, double fac, bool m, double A, double pen) {
    return m ? g : fac == 1 ? g - (A - pen) : g;
}
constexpr double PEN_OFFSET_SHARE = 0.1;
inline bool gap_breaks(bool measured, double G, double W, double pen, double A, double c1, double x0) {
    if (measured) return G > W;
    return pen > A && std::fabs((pen - A) + c1 - x0) >= PEN_OFFSET_SHARE * x0 && G - c1 > W;
}

// The letter pairs of metric_line from run i on, while they come: P and S
// a plain pair (P plain, on an upright line without gap comparison, no
// offset walk), not both vertical, in one include box, both artifacts or
// neither, on a line no column start parts, and either neither of them of
// a breaking class (a letter pair) or one a letter and the other a plain
// space (a word gap). The steps of the general loop that such a pair can
// not take are left out: P is no drop cap, there is no turn, no huge
// capital, no superscript break and no column cut (the column test skips
// a pair with a space); a letter pair has no Unicode break and no dummy
// space. A word gap is neither tracked nor measured, its Unicode break is
// the class breaks' (a space against nothing: a break at word granularity
// only), it puts no space of its own before a space and logs nothing; a
// space that goes as a dummy is left to the general loop. The rest is the
// general loop's, in its order. Returns the run the general loop goes on
// with (n at the end).
[[gnu::noinline]] size_t letter_pairs(const metric_line_consts &c, metric_state &st, size_t i) {
    wf_context *ctx = c.ctx;
    wf_form_state *f = ctx->form;
    bas_us *t = f->linetext;
    const wf_snip_line &l = c.l;
    const size_t n = l.snips.count;
    // nothing in the loop moves the runs, the offsets or the dead marks
    wf_snip *const *runs = l.snips.base + l.snips.head;
    size_t *const offsets = f->offsets;
    const uint8_t *const dead = f->dead;
    const double Fy = c.F.matrix.f;
    double L = st.L, A = st.A, pen = st.pen;
    int cnt = st.cnt;
    wf_snip *P = st.P;
    size_t pidx = st.pidx;
    extent pext = st.pext;
    double pfs = st.pfs;
    bool pplain = st.pplain;
    int facfont = st.facfont;
    double facval = st.facval;
    bool facknown = st.facknown;
    // the factor is 1 (the gap then measured from the advance)
    bool facone = facval == 1;
    const wf_gap_record *gaprec = st.gaprec;
    int gapfont = st.gapfont;
    double gapsize = st.gapsize;
    // the loop asks only for the records of letters (punctuation flag 0)
    bool gapknown = st.gapknown && st.gappunct == 0;
    // the spacing cache in registers; handed back at the end
    spacing_cache spacing = c.spacing;
    // read once: the loop writes only widths, text and offsets
    const bool usecs = c.usecs, anygaps = c.anygaps;
    const bool dummies = c.dummies, spacebreak = c.spacebreak;
    const int dummymode = ctx->opts.removedummyspaces;
    const double dropcap = c.dropcap, least = c.least;
    const size_t gapsend = f->gapsend;
    // no font of its own space width: every font's factor is 1
    const bool onefac = ctx->opts.spacewidths.count == 0;
    // the line text: its length and room kept here while the loop writes
    // it in place (no logging), handed back before a call that reads it
    // and at the end
    uint16_t *tbuf = nullptr;
    size_t tl = 0, room = 0;
    auto text_in = [&] {
        tbuf = zep_bas_detail::us_data(t);
        tl = zep_bas_us_length(t);
        room = t->logging ? 0 : t->capacity;
    };
    text_in();
    for (; i < n; ++i) {
        wf_snip *S = runs[i];
        offsets[i] = tl;
        if (tlen(*S) == 0) continue;
        // (an upright run on an upright line: its extent is its own)
        if (!pplain || S->alpha != 0 || (S->flags & PLAIN_FLAGS) || S->matrix.f - Fy != P->end.y - Fy ||
            (P->vertical && S->vertical) || P->includebox != S->includebox ||
            ((P->flags ^ S->flags) & WF_SNIP_ARTIFACT))
            break;
        // a word gap: P a letter and S a plain space, or the other way
        bool wordgap = false, pspace = false;
        if ((P->classword | S->classword) & BREAKING_CLASSES) {
            pspace = (P->classword & BREAKING_CLASSES) != 0;
            if (pspace ? (S->classword & BREAKING_CLASSES) || !plain_space(*P) : !plain_space(*S)) break;
            wordgap = true;
        }
        const extent sext{S->matrix.e, S->end.x};
        const double sfs = S->fontsize();
        // character spacing; the tracking between letters is taken below,
        // where no measured gap sets it to 0
        double c1 = usecs ? spacing.of(*P) : 0;
        bool ctracked = false;
        // threshold: S's font's
        const int facid = S->fontid;
        if (!onefac && (!facknown || facid != facfont)) {
            facval = wf_space_width_factor(ctx, facid);
            facfont = facid;
            facknown = true;
            facone = facval == 1;
        }
        const double fac = onefac ? 1.0 : facval;
        const bool fac1 = onefac || facone;
        double W = S->spacewidth * fac;
        // pen and expected advance
        const double spen = sext.hi - L;
        const double e = pext.hi - L - A;
        const double x0 = (A > 0 && pext.hi > L) ? e : 0;
        // measured word gap (P no punctuation: its flag is 0; P plain, so
        // its size is under least, which is at most the drop-cap size)
        bool measured = false, m = false;
        if (!wordgap && anygaps && dropcap > sfs) {
            if (!gapknown || P->fontid != gapfont || !same_size(pfs, gapsize)) {
                gaprec = find_gap(f, P->fontid, pfs, 0);
                gapfont = P->fontid;
                gapsize = pfs;
                gapknown = true;
            }
            if (const wf_gap_record *r = gaprec) {
                m = r->gap < W;
                const double gap = i > gapsend && m ? UNMEASURED_GAP_SHARE * r->gap : r->gap;
                W = gap;
                c1 = 0;
                S->spacewidth = gap;
                measured = true;
            }
        }
        if (usecs && !measured && !wordgap && c1 == 0) {
            const double tracking = c.tracking.get();
            if (tracking > 0) {
                c1 = tracking;
                ctracked = true;
            }
        }
        const double sA = A + e + S->width + c1;
        // gap measure, gap break and space
        const double g = sext.lo - pext.hi;
        const double G = m ? g : fac1 ? g - (sA - spen) : g;  // pair_gap
        const bool B = gap_breaks(measured, G, W, spen, sA, c1, x0);
        // (the dummy test's Unicode break of a space and a letter is 1)
        if (pspace && dummies && dummy_space_geometry(dummymode, *P, pext, g, G, sA, spen)) break;
        pen = spen;
        A = sA;
        // Unicode and character-spacing break
        bool U = wordgap && spacebreak;
        if (!B && g >= W) {
            const wf_options &o = ctx->opts;
            if (c1 > o.charspacinglimit * W + EPS) {
                U = true;
            } else if (c1 >= W) {
                const double c0 = !usecs ? 0.0
                                  : ctracked ? c.tracking.value
                                             : spacing.of((cnt >= 2 && i >= 2) ? *runs[i - 2] : *P);
                U = std::fabs(c1) > std::fabs(c0 * o.charspacingjump);
            }
        }
        if (U || B) {
            A = pen;
            cnt = 0;
            if ((U || G > W) && !(wordgap && !pspace)) {
                if (tl < room) [[likely]] {
                    tbuf[tl++] = 0x20;
                } else {
                    t->length = tl;
                    zep_bas_us_putc(t, 0x20);
                    text_in();
                }
                offsets[i] = tl;
                if (!wordgap && !dead[pidx]) {
                    t->length = tl;
                    if (U && ctx->log[WF_LOG_WF1])
                        log_line(ctx, "\n\t<UNI >");
                    else if (ctx->log[WF_LOG_WF2])
                        log_line(ctx, "\n\t<GEO >");
                }
            }
        } else if (std::fabs(g - c1) < EPS) {
            A = pen;
        }
        ++cnt;
        if (tl < room && zep_bas_us_length(S->unicode) == 1) [[likely]] {
            tbuf[tl++] = tdata(*S)[0];
        } else {
            t->length = tl;
            append_text(t, *S);
            text_in();
        }
        P = S;
        pidx = i;
        pext = sext;
        pfs = sfs;
        pplain = sfs < least;
    }
    t->length = tl;
    c.spacing = spacing;
    st.L = L;
    st.A = A;
    st.pen = pen;
    st.cnt = cnt;
    st.P = P;
    st.pidx = pidx;
    st.pext = pext;
    st.pfs = pfs;
    st.pplain = pplain;
    st.facfont = facfont;
    st.facval = facval;
    st.facknown = facknown;
    st.gaprec = gaprec;
    st.gapfont = gapfont;
    st.gappunct = 0;
    st.gapsize = gapsize;
    st.gapknown = gapknown;
    return i;
}

// The line text with geometric breaks.
void metric_line(wf_context *ctx, size_t li, wf_snip_line &l) {
    wf_form_state *f = ctx->form;
    bas_us *t = f->linetext;
    const size_t n = l.snips.count;
    const wf_options &o = ctx->opts;
    const bool useclasses = wf_has_custom_attribute(ctx, WF_CUSTOM_USECLASSES);
    const bool keep = o.numericentities == 1;
    const bool dummies = useclasses && (o.removedummyspaces == 1 || o.removedummyspaces == 2);
    size_t fi = 0;
    while (fi < n && tlen(*wf_line_snip(l, fi)) == 0) ++fi;
    for (size_t i = 0; i <= std::min(fi, n); ++i) f->offsets[i] = 0;
    if (fi >= n) {
        f->offsets[n] = 0;
        return;
    }
    const wf_snip &F = *wf_line_snip(l, fi);
    // what the plain pair asks of the line (the loop changes no angle)
    const bool plainline = F.alpha == 0 && !o.comparegaps;
    spacing_cache spacing{ctx};
    line_gap_records(ctx, spacing, l, F);
    lazy_tracking trk{ctx, spacing, l, F};
    bool deleted = false;
    double L = 0, A = 0, pen = 0, lastgap = 0;
    int cnt = 0;
    bool offmode = false;
    wf_snip *P = nullptr;
    size_t pidx = 0;
    extent pext{0, 0};
    // P's font size, read once (the loop changes no run's size)
    double pfs = 0;
    // a size under which wf_huge_capital answers 0 without its tests
    const double least = o.dropcapsize < 0 ? o.dropcapsize : 0.5 * o.dropcapsize;
    // the space width factor of the font asked last
    int facfont = 0;
    double facval = 0;
    bool facknown = false;
    // the gap record asked for last: the records do not change in the loop
    const wf_gap_record *gaprec = nullptr;
    int gapfont = 0, gappunct = 0;
    double gapsize = 0;
    bool gapknown = false;
    // what the loop reads on every pair and changes nowhere: the options,
    // the line's gap records
    const bool usecs = o.usecharspacing != 0;
    const double dropcap = o.dropcapsize;
    const bool anygaps = f->ngaps != 0;
    // no ink of the line parted at a column start: no pair is parted there
    const bool parted = wf_sep_line_parted(ctx, li);
    // The plain pair of upright prose: both on the line's baseline
    // direction, neither raised, lowered, a drop cap or a mark
    // (PLAIN_FLAGS), P too small for a drop cap, S on P's baseline, no
    // offset walk. Then P is no drop cap for the threshold, the huge
    // capital and superscript tests answer 0 and change nothing, and the
    // two runs turn by nothing: those steps are left out. pplain: P's part
    // of the test, taken when P was taken (nothing changes a run between
    // its take and the next pair's test).
    bool pplain = false;
    // S's text goes into the line and S becomes P. flat: S's angle and
    // flags were found plain on this pair; nothing changed them since (the
    // calls that change a run's flags are made for raised or lowered runs
    // only, and a plain pair has none).
    auto take = [&](size_t i, wf_snip *S, const extent &e, double fs, bool flat = false) {
        append_text(t, *S);
        P = S;
        pidx = i;
        pext = e;
        pfs = fs;
        pplain = (flat || (S->alpha == 0 && !(S->flags & PLAIN_FLAGS))) && fs < least;
    };
    // the letter pairs' loop takes the pairs after a plain letter P
    const bool letters = plainline && !parted;
    const bool spacebreak = useclasses && o.granularity == 1;
    const metric_line_consts lc{ctx, l, F, spacing, trk, dropcap, least, usecs, anygaps, dummies, spacebreak};
    for (size_t i = fi; i < n; ++i) {
        if (letters && pplain && !offmode && (!(P->classword & BREAKING_CLASSES) || plain_space(*P))) {
            metric_state st{L, A, pen, cnt, P, pidx, pext, pfs, pplain, facfont, facval, facknown,
                            gaprec, gapfont, gappunct, gapsize, gapknown};
            i = letter_pairs(lc, st, i);
            L = st.L;
            A = st.A;
            pen = st.pen;
            cnt = st.cnt;
            P = st.P;
            pidx = st.pidx;
            pext = st.pext;
            pfs = st.pfs;
            pplain = st.pplain;
            facfont = st.facfont;
            facval = st.facval;
            facknown = st.facknown;
            gaprec = st.gaprec;
            gapfont = st.gapfont;
            gappunct = st.gappunct;
            gapsize = st.gapsize;
            gapknown = st.gapknown;
            if (i >= n) break;
        }
        wf_snip *S = wf_line_snip(l, i);
        f->offsets[i] = zep_bas_us_length(t);
        if (tlen(*S) == 0) continue;
        extent sext = line_extent(F, *S);
        const double sfs = S->fontsize();
        if (!P) {
            L = sext.lo;
            pen = A = S->width;
            cnt = 1;
            take(i, S, sext, sfs);
            continue;
        }
        // (asked before the pair's tests can change a run)
        const double tracking = trk.get();
        const bool tracked = tracking > 0;
        if (P->vertical && S->vertical) {
            ++cnt;
            take(i, S, sext, sfs);
            continue;
        }
        // 2. character spacing; the spacing c0 of the run before P is read
        // only by the jump test below, which asks for it (the runs' spacing
        // changes nowhere in the loop)
        double c1 = 0;
        bool ctracked = false;
        const bool two = cnt >= 2 && i >= 2;
        if (usecs) {
            c1 = spacing.of(*P);
            if (tracked && c1 == 0 && !has(*P, WF_CLASS_SPACE) && !has(*S, WF_CLASS_SPACE)) {
                c1 = tracking;
                ctracked = true;
            }
        }
        auto c0 = [&] {
            if (!usecs) return 0.0;
            if (ctracked) return tracking;
            return spacing.of(two ? *wf_line_snip(l, i - 2) : *P);
        };
        const bool plain = !offmode && plainline && pplain && S->alpha == 0 && !(S->flags & PLAIN_FLAGS) &&
                           S->matrix.f - F.matrix.f == P->end.y - F.matrix.f;
        // 3. threshold
        const bool pcap = !plain && ((P->flags & WF_SNIP_DROPCAP_CONFIRMED) ||
                                     (wf_is_dropcap_ratio(ctx, pfs, sfs) && wf_is_dropcap(ctx, pfs, sfs)));
        const int facid = pcap ? P->fontid : S->fontid;
        if (!facknown || facid != facfont) {
            facval = wf_space_width_factor(ctx, facid);
            facfont = facid;
            facknown = true;
        }
        double fac = facval;
        double W = (pcap ? P->spacewidth : S->spacewidth) * fac;
        // 4. the line's gap statistics
        if (o.comparegaps && !pcap && !has(*P, WF_CLASS_RTL) &&
            !has(*S, WF_CLASS_RTL | WF_CLASS_CJK | WF_CLASS_IDEOSTOP | WF_CLASS_IDEOGRAPHIC)) {
            const double g1 = l.mingap;
            const double g2 = l.maxgap < 0 ? g1 : l.maxgap;
            if (g2 >= g1 && wf_consider_delimeter_break(ctx, 0, 1, S, P) == 0 && !has(*S, WF_CLASS_PUNCT) &&
                (W >= g2 || W == g1)) {
                W = (g2 <= 0 || g2 <= 2 * g1) ? g2 : g2 - 0.3 * (g2 - std::max(g1, 0.0));
                fac = 1.001;
                S->spacewidth = W;
            }
        }
        // 5. pen and expected advance
        double e = 0, x0 = 0;
        bool took_offset = false;
        if (!plain && (offmode || orient_diff(*P, *S) > THREE_DEGREES)) {
            double u = 0, v = 0;
            wf_find_linear_xy_offsets(&u, &v, P->end.x, P->end.y, P->alpha, S->matrix.e, S->matrix.f);
            const double lim = 3 * std::max({P->width, S->width, P->height, S->height});
            if (std::fabs(u) < lim) {
                offmode = took_offset = true;
                pen += S->width + std::fabs(u);
                sext.lo = pext.hi + u;
                sext.hi = sext.lo + S->width;
            }
        }
        if (!took_offset) {
            offmode = false;
            pen = sext.hi - L;
            e = pext.hi - L - A;
            x0 = (A > 0 && pext.hi > L) ? pext.hi - L - A : 0;
        }
        // 6. measured word gap
        bool measured = false, m = false;
        if (anygaps && dropcap > pfs && dropcap > sfs && !has(*P, WF_CLASS_SPACE) &&
            !has(*S, WF_CLASS_SPACE | WF_CLASS_PUNCT)) {
            const int pf = has(*P, WF_CLASS_PUNCT) ? 1 : 0;
            if (!gapknown || P->fontid != gapfont || pf != gappunct || !same_size(pfs, gapsize)) {
                gaprec = find_gap(f, P->fontid, pfs, pf);
                gapfont = P->fontid;
                gappunct = pf;
                gapsize = pfs;
                gapknown = true;
            }
            if (const wf_gap_record *r = gaprec) {
                // past the raised glyph that ended the pre-pass the gaps were
                // not measured: a word gap there may be a little narrower. (A
                // gap compared with twice its width, m clear, has room enough.)
                m = r->gap < W;
                const double gap = i > f->gapsend && m ? UNMEASURED_GAP_SHARE * r->gap : r->gap;
                W = gap;
                c1 = 0;
                (pcap ? P : S)->spacewidth = gap;
                measured = true;
            }
        }
        // 7. huge capital; expected end of S
        const bool hugecap = !plain && wf_huge_capital(ctx, S, P, 0) != 0;
        A = A + (took_offset ? 0 : e) + S->width + c1;
        // 8. superscript break
        if (!plain) {
            const bool locked = ((P->flags & SNIP_DIACRITIC_MARK) && (P->flags & SNIP_SUPSUB)) ||
                                ((S->flags & SNIP_DIACRITIC_MARK) && (S->flags & SNIP_SUPSUB));
            // a raised or lowered glyph kerned back into the one before it and
            // running on past it (the TeX and LaTeX logos) is part of that word:
            // a superscript or subscript mark stands beside its base, and the
            // two halves of a stacked fraction stand one within the other
            const double em = std::max(pfs, sfs);
            bool kerned_in = sext.lo > pext.lo && sext.hi > pext.hi && sext.lo - pext.hi < -KERNED_IN_EM * em;
            if (kerned_in) {
                double du, dv;
                wf_find_linear_xy_offsets(&du, &dv, P->end.x, P->end.y, P->alpha, S->matrix.e, S->matrix.f);
                kerned_in = std::fabs(dv) <= KERNED_IN_SHIFT_EM * em;
            }
            if (!locked && !kerned_in && !first_is_diacritic(*P) && !first_is_diacritic(*S) &&
                wf_is_superscript(ctx, &F, S, P) && ((S->flags ^ P->flags) & SNIP_SUPSUB) && !hugecap) {
                if (ctx->log[WF_LOG_WF2]) log_line(ctx, "\n\t<GEO >");
                zep_bas_us_putc(t, 0x20);
                f->offsets[i] = zep_bas_us_length(t);
                A = pen;
                cnt = 0;
                take(i, S, sext, sfs);
                continue;
            }
        }
        // 9. gap measure
        const double g = sext.lo - pext.hi;
        const double G = pair_gap(g, fac, m, A, pen);
        // 10. gap break and space
        const bool B = gap_breaks(measured, G, W, pen, A, c1, x0);
        const double od = plain ? 0 : orient_diff(*P, *S);
        const bool Z = od <= TENTH_PI ? G > W : std::fabs(G) > W;
        // 11. Unicode breaks
        int U = 0, I = 0;
        // (no Unicode break without BREAKING_CLASSES)
        if (useclasses && ((P->classword | S->classword) & BREAKING_CLASSES)) {
            bool inside_number = false;
            if (keep && has(*P, WF_CLASS_EURODIGIT) && has(*S, WF_CLASS_NUMSEP) && i + 1 < n) {
                const wf_snip &N = *wf_line_snip(l, i + 1);
                if (has(N, WF_CLASS_EURODIGIT) && !(N.flags & SNIP_SUPSUB)) {
                    const double gn = line_extent(F, N).lo - sext.hi;
                    inside_number = !(gn > N.spacewidth * wf_space_width_factor(ctx, N.fontid));
                }
            } else if (keep && has(*P, WF_CLASS_NUMSEP) && has(*S, WF_CLASS_EURODIGIT) && i >= 2) {
                const wf_snip &Q = *wf_line_snip(l, i - 2);
                const size_t tl = zep_bas_us_length(t);
                inside_number = has(Q, WF_CLASS_EURODIGIT) && !(Q.flags & SNIP_SUPSUB) &&
                                !(tl >= 2 && zep_bas_detail::us_data(t)[tl - 2] == 0x20);
            }
            if (!inside_number) delimiter_breaks(ctx, S, P, &U, &I);
        }
        // 12. dummy spaces
        // (the geometry first: the break test is the dearer one, and what it
        // may change in S the Unicode breaks above changed already)
        if (dummies && has(*P, WF_CLASS_SPACE) && dummy_space_geometry(o.removedummyspaces, *P, pext, g, G, A, pen) &&
            wf_consider_delimeter_break(ctx, 0, 1, S, P) == 1) {
            // the space goes; the line is compacted once at its end
            zep_bas_us_shorten(t, f->offsets[pidx]);
            f->offsets[i] = zep_bas_us_length(t);
            f->dead[pidx] = 1;
            deleted = true;
            --cnt;
            U = I = 0;
        }
        // 13. character-spacing break
        if (!B && g >= W &&
            (c1 > o.charspacinglimit * W + EPS || (c1 >= W && std::fabs(c1) > std::fabs(c0() * o.charspacingjump))))
            U = I = 1;
        // 14. decision
        const bool ibox = P->includebox != S->includebox;
        const bool turn = od > TENTH_PI;
        const bool art = ((P->flags ^ S->flags) & WF_SNIP_ARTIFACT) != 0;
        // ink that runs on into a cell whose column start the page's
        // separators know
        const bool col = parted && !(U || ibox || turn || art || B) && !has(*P, WF_CLASS_SPACE) &&
                         !has(*S, WF_CLASS_SPACE) && wf_sep_parts_word(ctx, li, std::max(P->matrix.e, P->end.x), std::min(S->matrix.e, S->end.x));
        if (U || ibox || turn || art || B || col) {
            A = pen;
            cnt = 0;
            lastgap = 0;
            if (!has(*S, WF_CLASS_SPACE) && (U || ibox || art || Z || col)) {
                zep_bas_us_putc(t, 0x20);
                f->offsets[i] = zep_bas_us_length(t);
                if (!has(*P, WF_CLASS_SPACE) && !f->dead[pidx]) {
                    if ((U || ibox) && ctx->log[WF_LOG_WF1])
                        log_line(ctx, "\n\t<UNI >");
                    else if (ctx->log[WF_LOG_WF2])
                        log_line(ctx, "\n\t<GEO >");
                }
                // only a split that no space marks: after a space glyph the
                // words stand apart like any others
                if (U && !ibox && !art && !Z && !I && !has(*P, WF_CLASS_SPACE)) S->flags |= WF_WORD_CLASSBREAK;
            }
            // a superscript after a large letter may follow a drop cap
            if ((S->flags & WF_SNIP_SUPERSCRIPT) && !(F.flags & WF_SNIP_SUPERSCRIPT) && !wf_is_huge_capital(ctx, S, P, 1))
                wf_fix_dropcap_as_superscript(ctx, li, i);
        } else {
            if (std::fabs(g - c1) < EPS) A = pen;
            if ((S->flags & WF_SNIP_SUPERSCRIPT) && has(*S, WF_CLASS_SPACE) && !(F.flags & WF_SNIP_SUPERSCRIPT) &&
                !wf_is_huge_capital(ctx, S, P, 1))
                wf_fix_dropcap_as_superscript(ctx, li, i);
            lastgap = (!has(*P, WF_CLASS_SPACE) && !has(*S, WF_CLASS_SPACE)) ? G : 0;
        }
        (void)lastgap;
        ++cnt;
        take(i, S, sext, sfs, plain);
    }
    f->offsets[n] = zep_bas_us_length(t);
    if (deleted) compact_line(ctx, l);
}

}  // namespace wf_detail

namespace wf_detail {

// The line through p along dir meets the line through a and b.
bool meet(const bas_vector &p, const bas_vector &dir, const bas_vector &a, const bas_vector &b, bas_vector *out) {
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double den = dir.x * ey - dir.y * ex;
    if (std::fabs(den) < 1e-12 || !std::isfinite(den)) return false;
    const double s = ((a.x - p.x) * ey - (a.y - p.y) * ex) / den;
    const bas_vector r{p.x + s * dir.x, p.y + s * dir.y};
    if (!std::isfinite(r.x) || !std::isfinite(r.y)) return false;
    *out = r;
    return true;
}

// Moves p along dir onto the line a-b; a crossing with a zero coordinate is
// not taken (a zero x is, when zero_x_ok).
void move_onto(bas_vector *p, const bas_vector &dir, const bas_vector &a, const bas_vector &b, bool zero_x_ok) {
    bas_vector r;
    if (!meet(*p, dir, a, b, &r)) return;
    if ((r.x == 0 && !zero_x_ok) || r.y == 0) return;
    *p = r;
}

// 1 when the visual text is also its logical order.
bool logical_identity(bas_core *core, const uint16_t *u, size_t n) {
    if (n < 2 || n > static_cast<size_t>(INT32_MAX)) return true;
    UErrorCode st = U_ZERO_ERROR;
    UBiDi *b = ubidi_openSized(static_cast<int32_t>(n), 0, &st);
    if (U_FAILURE(st) || !b) return true;
    bas_scope_exit close{[&] { ubidi_close(b); }};
    ubidi_setPara(b, reinterpret_cast<const UChar *>(u), static_cast<int32_t>(n), UBIDI_DEFAULT_LTR, nullptr, &st);
    if (U_FAILURE(st)) return true;
    if (ubidi_getDirection(b) == UBIDI_LTR) return true;
    const char *tag = "wf_form_words_in_line";
    auto *map = static_cast<int32_t *>(zep_bas_malloc_impl(core, zep_bas_size_mul(core, n, sizeof(int32_t), tag), tag));
    bas_scope_exit drop{[&] { zep_bas_free(core, map); }};
    ubidi_getVisualMap(b, map, &st);
    if (U_FAILURE(st)) return true;
    for (size_t i = 0; i < n; ++i)
        if (map[i] != static_cast<int32_t>(i)) return false;
    return true;
}

// Where font id fontid is or goes in the sorted (id, number) pairs.
size_t font_slot(const wf_form_state *f, int fontid) {
    size_t lo = 0, hi = f->nfonts;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (f->fonts[2 * mid] < fontid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The font number of a font id: the number given at its first word, else
// the next free one.
int font_number(wf_context *ctx, int fontid) {
    wf_form_state *f = ctx->form;
    const size_t lo = font_slot(f, fontid);
    if (lo < f->nfonts && f->fonts[2 * lo] == fontid) return f->fonts[2 * lo + 1];
    size_t cap = f->fontcap;
    grow(ctx->core, &f->fonts, &cap, 2 * (f->nfonts + 1), "wf_form_words_in_line");
    f->fontcap = cap;
    std::memmove(f->fonts + 2 * lo + 2, f->fonts + 2 * lo, (f->nfonts - lo) * 2 * sizeof(int));
    const int number = f->nfonts > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(f->nfonts);
    f->fonts[2 * lo] = fontid;
    f->fonts[2 * lo + 1] = number;
    ++f->nfonts;
    return number;
}

// The dominant glyph run of a word: the largest count, the last on ties.
// A run of equal sizes counts up from 1; a later run of a size raises the
// counts of that size's earlier runs by one. Runs are taken at their ends,
// the only candidates, and ranked per size by sorting. runs: the number of
// runs of equal size, counted by the caller as it made the word.
size_t dominant_glyph(wf_context *ctx, const wf_word &w, size_t runs) {
    const size_t n = w.glyphcount;
    if (n < 2) return 0;
    if (runs == 1) return n - 1;
    wf_form_state *f = ctx->form;
    // (size, end index, run length) per run
    grow(ctx->core, &f->scratch, &f->scratchcap, zep_bas_size_mul(ctx->core, runs, 3, "wf_set_word_box"), "wf_set_word_box");
    double *r = f->scratch;
    size_t m = 0, len = 1;
    for (size_t k = 1; k <= n; ++k) {
        if (k == n || w.glyphs[k].snip->fontsize() != w.glyphs[k - 1].snip->fontsize()) {
            r[3 * m] = w.glyphs[k - 1].snip->fontsize();
            r[3 * m + 1] = static_cast<double>(k - 1);
            r[3 * m + 2] = static_cast<double>(len);
            ++m;
            len = 1;
        } else {
            ++len;
        }
    }
    struct triple {
        double size, end, len;
    };
    auto *t = reinterpret_cast<triple *>(r);
    std::sort(t, t + m, [](const triple &a, const triple &b) { return a.size < b.size || (a.size == b.size && a.end < b.end); });
    double best = -1, bestend = 0;
    for (size_t i = 0; i < m;) {
        size_t j = i;
        while (j < m && t[j].size == t[i].size) ++j;
        for (size_t q = i; q < j; ++q) {
            const double count = t[q].len + static_cast<double>(j - q - 1);
            if (count > best || (count == best && t[q].end > bestend)) {
                best = count;
                bestend = t[q].end;
            }
        }
        i = j;
    }
    return static_cast<size_t>(bestend);
}

// the printable ASCII letters and signs first: no space among them
bool space_unit(uint16_t u) { return (u > 0x20 && u < 0xA0) ? false : wf_is_space_unit(u); }

// A numeric token: its one-character runs are digits, spaces or text
// punctuation, or all but one character with one punctuation run. *from:
// the run the search for the token's first run starts at, 0 or what an
// earlier call for a token at or before rs left there (the search reads
// on while the runs start at or before rs, so it passes that run again);
// set to the run found.
bool numeric_token(const wf_snip_line &l, const size_t *off, size_t rs, size_t re, size_t *from) {
    const size_t n = l.snips.count;
    size_t k = *from;
    while (k + 1 < n && off[k + 1] <= rs) ++k;
    *from = k;
    size_t good = 0, punct = 0;
    for (; k < n && off[k] < re; ++k) {
        const wf_snip &s = *wf_line_snip(l, k);
        if (tlen(s) != 1) continue;
        if (has(s, WF_CLASS_DIGIT) || has(s, WF_CLASS_SPACE | WF_CLASS_TEXTPUNCT))
            ++good;
        else if (has(s, WF_CLASS_PUNCT) && punct == 0)
            ++punct;
        else
            return false;  // a second character that is not a digit: no need to read on
    }
    const size_t total = re - rs;
    return total > 0 && (good == total || (good + 1 == total && punct == 1));
}

bool numeric_line(const wf_snip_line &l, const size_t *off, const uint16_t *u, size_t len) {
    size_t a = 0;
    while (a < len && space_unit(u[a])) ++a;
    if (a == len) return false;
    size_t b = a;
    while (b < len && !space_unit(u[b])) ++b;
    size_t run = 0;
    if (numeric_token(l, off, a, b, &run)) return true;
    size_t e = len;
    while (e > 0 && space_unit(u[e - 1])) --e;
    size_t s = e;
    while (s > 0 && !space_unit(u[s - 1])) --s;
    if (s == a || !numeric_token(l, off, s, e, &run)) return false;
    // a figure ends a row of figures as a cell of its own (a currency sign
    // before it at most); a cell of words ending "(see page 8)" is a label
    if (l.cells.count < 2) return true;
    const size_t c = wf_cell_first(l, l.cells.count - 1);
    const size_t from = c < l.snips.count ? off[c] : len;
    size_t tokens = 0;
    for (size_t i = from; i < e; ++i)
        if (!space_unit(u[i]) && (i == from || space_unit(u[i - 1]))) ++tokens;
    return tokens <= 2;
}

// The word of the run [rs, re) of the line text, made of runs first..last;
// *rtl_run: whether one of its runs is right-to-left.
wf_word *make_word(wf_context *ctx, size_t li, const wf_snip_line &l, size_t first, size_t last, size_t rs, size_t re,
                   bool *rtl_run) {
    wf_form_state *f = ctx->form;
    const size_t *off = f->offsets;
    wf_word *w = wf_detail::create_word_with_text(ctx, zep_bas_detail::us_data(f->linetext) + rs, re - rs);
    if (!wf_word_take_fresh_room(ctx->words, w, last - first + 1)) wf_word_reserve_glyphs(ctx, w, last - first + 1);
    // one pass over the runs (a word may be a whole long line): each entry
    // is made, then its pair with the one before is set onto one baseline
    // (a huge capital, raised or lowered runs), and the runs of equal size
    // and any right-to-left run are noted on the way. The runs, the
    // entries' room and the count are held in locals: the mark written
    // into each run is a byte store, after which the compiler would read
    // them from memory again.
    wf_snip *const *line_runs = l.snips.base + l.snips.head;
    // a word of up to a segment of runs has its room in one piece
    wf_word_glyph *const room = w->glyphs.segments() ? nullptr : w->glyphs.head();
    const auto entry = [&](size_t k) -> wf_word_glyph & { return room ? room[k] : w->glyphs[k]; };
    wf_snip *F = nullptr, *A = nullptr;  // the first run and the one before
    size_t runs = 1, count = 0;
    uint32_t classes = 0;  // of all runs: a right-to-left one among them
    bool mixed = false;
    // font sizes read once a run: the first entry's and the one before
    double f0 = 0, fprev = 0;
    // the entry of run j: nc of its tl characters from the skip-th on
    // (inlined at both calls below, the first run's and the loop's)
    const auto take = [&](size_t j, wf_snip *s, size_t tl, size_t nc, size_t skip) __attribute__((always_inline)) {
        // the room for every run is reserved above; mixed sizes as
        // wf_word_push_glyph notes them
        const size_t k = count;
        wf_word_glyph &gb = entry(k);
        gb = wf_word_glyph{wf_snip_start(*s), s, static_cast<int>(std::min<size_t>(j, INT32_MAX)),
                           static_cast<int>(std::min<size_t>(nc, INT32_MAX)),
                           static_cast<int>(std::min<size_t>(skip, INT32_MAX)), 0};
        // a run shared with another word on a turned page is turned back
        // once per word: the entry keeps its end apart from the run
        if ((s->frameflag & WF_FRAME_ROTATED) && (nc < tl || gb.charoffset > 0)) wf_glyph_keep_end(ctx, &gb, s->end);
        w->glyphcount = static_cast<uint32_t>(++count);
        const double fs = s->fontsize();
        classes |= s->classword;
        s->shape = static_cast<uint8_t>(s->shape | WF_SHAPE_IN_WORD);  // kept past its line's cut
        wf_snip *B = s;
        if (k == 0) {
            F = A = s;
            f0 = fprev = fs;
            return;
        }
        mixed = mixed || fs != f0;
        if (fprev != fs) ++runs;
        fprev = fs;
        if (k == 1 && wf_huge_capital(ctx, B, A, 0)) {
            wf_word_glyph &ga = entry(k - 1);
            const bas_vector bs = wf_snip_start(*B), be = B->end;
            move_onto(&ga.start, A->boxhvec(), bs, be, ga.start.x == 0);
            bas_vector e = wf_glyph_end(ctx, ga);
            move_onto(&e, A->boxhvec(), bs, be, false);
            wf_glyph_set_end(ctx, &ga, e);
        }
        // the common pair on one baseline first: no superscript whatever the marks
        if (!wf_superscript_plain(F, B, A) && !first_is_diacritic(*A) && !first_is_diacritic(*B) &&
            wf_detail::superscript_test(ctx, F, B, A)) {
            const bas_vector as = wf_snip_start(*A), ae = A->end;
            move_onto(&gb.start, B->boxhvec(), as, ae, false);
            bas_vector e = wf_glyph_end(ctx, gb);
            move_onto(&e, B->boxhvec(), as, ae, false);
            wf_glyph_set_end(ctx, &gb, e);
        }
        A = B;
    };
    // the first run holds the word's start (its characters before rs are
    // skipped); a later one starts within the word, before re
    if (const size_t tl = tlen(*line_runs[first])) {
        const size_t nc = std::min(off[first] + tl > rs ? off[first] + tl - rs : 0, re - rs);
        if (nc) take(first, line_runs[first], tl, nc, rs > off[first] ? rs - off[first] : 0);
    }
    for (size_t j = first + 1; j <= last; ++j) {
        wf_snip *s = line_runs[j];
        const size_t tl = tlen(*s);
        if (tl == 0) continue;
        const size_t nc = std::min(re > off[j] ? re - off[j] : 0, tl);
        if (nc) take(j, s, tl, nc, 0);
    }
    if (mixed) w->mixedsizes = 1;
    *rtl_run = (classes & WF_CLASS_RTL) != 0;
    if (w->glyphcount == 0) return w;
    const wf_word_glyph &g0 = w->glyphs[0], &gl = w->glyphs[w->glyphcount - 1];
    const wf_snip &S0 = *g0.snip, &SL = *gl.snip;
    w->line = static_cast<int>(std::min<size_t>(li, INT32_MAX));
    w->fromrun |= WF_FROMRUN_FIRST;
    font_number(ctx, S0.fontid);  // numbered at its first word
    const bas_vector lend = wf_glyph_end(ctx, gl);
    w->box.p[0] = g0.start;
    w->box.p[3] = lend;
    w->box.p[1] = bas_vector{g0.start.x + SL.boxhvec().x, g0.start.y + SL.boxhvec().y};
    w->box.p[2] = bas_vector{lend.x + SL.boxhvec().x, lend.y + SL.boxhvec().y};
    w->alpha = SL.alpha;
    w->beta = SL.beta;
    wf_word_set_frame(ctx, w, SL.rotation());
    w->dominant = static_cast<uint32_t>(dominant_glyph(ctx, *w, runs));  // within the 32-bit count
    w->flags1 |= S0.flags;
    if (S0.flags & WF_WORD_CLASSBREAK) g0.snip->flags &= ~WF_WORD_CLASSBREAK;
    w->rotated = static_cast<uint8_t>(S0.frameflag & WF_FRAME_ROTATED);
    if (wf_has_custom_attribute(ctx, WF_CUSTOM_USECLASSES)) {
        int cb = class_break(ctx, &SL);
        const size_t after = static_cast<size_t>(gl.runindex) + 1;
        if (cb == 0 && after < l.snips.count && tlen(*wf_line_snip(l, after)))
            cb = class_break(ctx, wf_line_snip(l, after));
        w->classbreak = static_cast<uint8_t>(cb);
    }
    if (ctx->log[WF_LOG_WF3]) {
        zep_bas_logg(ctx->core, "\n\t\t");
        wf_log_word_text(ctx, w);
        const wf_box &b = w->box;
        if (b.p[0].y == b.p[3].y && b.p[0].x == b.p[1].x)
            zep_bas_logg(ctx->core, "\n\t\t box [%.1g %.1g %.1g %.1g]", b.p[0].x, b.p[0].y, b.p[2].x, b.p[2].y);
        else
            zep_bas_logg(ctx->core, "\n\t\t box [ll:(%.1g %.1g) ul:(%.1g %.1g)\n\t\t      ur:(%.1g %.1g) lr:(%.1g %.1g)]",
                         b.p[0].x, b.p[0].y, b.p[1].x, b.p[1].y, b.p[2].x, b.p[2].y, b.p[3].x, b.p[3].y);
    }
    return w;
}

bool ends_with_hyphen(const bas_us *t) {
    const size_t n = zep_bas_us_length(t);
    return n >= 2 && wf_is_char_in_hyphen_set(t, n - 1) && !wf_is_char_in_hyphen_set(t, n - 2);
}

// A word of the previous line ending in a hyphen and W starting with a
// lowercase letter: the hyphen is marked as removable and the words linked.
void hyphen_break(wf_context *ctx, wf_word *P, wf_word *W) {
    if (P->hyphenation <= 0 || P->glyphcount < 2 || W->glyphcount == 0) return;
    const size_t pn = zep_bas_us_length(P->text);
    if (pn < 2 || !wf_is_char_in_hyphen_set(P->text, pn - 1)) return;
    wf_snip *Q = P->glyphs[P->glyphcount - 2].snip, *R = W->glyphs[0].snip;
    constexpr uint32_t digit_punct = WF_CLASS_DIGIT | WF_CLASS_EURODIGIT | WF_CLASS_PUNCT;
    if (tlen(*R) && zep_bas_is_lowercase_char(tdata(*R)[0]) && !has(*Q, digit_punct) && !has(*R, digit_punct)) {
        if (ctx->log[WF_LOG_WF4]) {
            zep_bas_logg(ctx->core, "\n\tHyphen found between");
            wf_log_word_text(ctx, P);
            zep_bas_logg(ctx->core, " and");
            wf_log_word_text(ctx, W);
        }
        P->flags1 |= WF_WORD_HYPHENATED;
        P->glyphs[P->glyphcount - 1].snip->flags |= WF_SNIP_DEHYPH_ARTIFACT;
        Q->flags |= WF_SNIP_DEHYPH_PRE | WF_SNIP_HYPHEN;
        R->flags |= WF_SNIP_DEHYPH_POST | WF_SNIP_HYPHEN;
        W->hyphenation = P->hyphenation + 1;
        if (wf_has_custom_attribute(ctx, WF_CUSTOM_ZONECHAIN)) wf_word_ext_mut(ctx, W).hyphenlink = ++ctx->form->hyphenlinks;
    } else {
        --P->hyphenation;
    }
}

bool strip_open(const wf_ls_finder *f) {
    return f->nstrips && (f->strips[f->nstrips - 1]->flags & WF_STRIP_OPEN);
}

bas_rect word_rect(const wf_word &w) { return wf_box_rect(w.box); }

// With splitsequence on, a ruling (a vertical line not merged into
// another) across more than half the height from P's left edge to W's
// right edge.
bool ruled_between(const wf_context *ctx, const wf_word *P, const wf_word *W) {
    if (!ctx->opts.splitsequence || !wf_has_rule_objects(ctx, 0)) return false;
    const double x1 = std::min(P->box.p[0].x, P->box.p[1].x), x2 = std::max(W->box.p[2].x, W->box.p[3].x);
    const bas_rect r{std::min(x1, x2), std::min(P->box.p[0].y, P->box.p[3].y), std::max(x1, x2),
                     std::max(W->box.p[1].y, W->box.p[2].y)};
    const double h = r.ury - r.lly;
    return h > 0 && wf_rule_objects_hit(ctx, 0, r) > 0.5 * h;
}

bool rect_holds(const bas_rect &box, const bas_rect &r) {
    return box.llx <= r.llx && box.lly <= r.lly && box.urx >= r.urx && box.ury >= r.ury;
}

// Cuts the finished line text into words and strips.
void cut_words(wf_context *ctx, size_t li) {
    wf_form_state *f = ctx->form;
    wf_snip_line &l = ctx->lines[li];
    wf_ls_finder *lsf = wf_start_ls_finder(ctx);
    const size_t n = l.snips.count;
    const size_t *off = f->offsets;
    const bas_us *t = f->linetext;
    const uint16_t *u = zep_bas_detail::us_data(t);
    const size_t len = zep_bas_us_length(t);
    const wf_options &o = ctx->opts;
    int stripcount = static_cast<int>(std::min<size_t>(lsf->nstrips, INT32_MAX - 2));
    // whether the line is a row of figures, asked only where a cell start
    // may cut the line: the runs' text and the classes it reads are not
    // changed by the cut
    int numeric = -1;
    const auto numeric_row = [&] {
        if (numeric < 0) numeric = numeric_line(l, off, u, len) ? 1 : 0;
        return numeric == 1;
    };
    const size_t ncells = l.cells.count;
    wf_word_list &wl = ctx->words;
    const int prevlast = f->prevlast;
    size_t k = 0, c = 0, made = 0;
    wf_word *W = nullptr;
    size_t pos = 0;
    while (pos < len && space_unit(u[pos])) ++pos;
    while (pos < len) {
        const size_t rs = pos;
        while (pos < len && !space_unit(u[pos])) ++pos;
        const size_t re = pos;
        // the next word's start: the word ends the line when none is left
        while (pos < len && space_unit(u[pos])) ++pos;
        const bool at_end = pos == len;
        while (k + 1 < n && off[k + 1] <= rs) ++k;
        while (k + 1 < n && (tlen(*wf_line_snip(l, k)) == 0 || off[k] + tlen(*wf_line_snip(l, k)) <= rs)) ++k;
        size_t last = k;
        while (last + 1 < n && off[last + 1] < re) ++last;
        if (ctx->cb.tick) ctx->cb.tick(ctx->cb.user);
        bool rtl_run = false;
        W = make_word(ctx, li, l, k, last, rs, re, &rtl_run);
        const size_t first = k;
        k = last;
        if (W->glyphcount == 0) {
            wf_free_word(ctx, W);
            W = nullptr;
            continue;
        }
        wf_word *P = wl.count ? wl.words[wl.count - 1] : nullptr;
        // a cell starts at the word's first run
        while (c < ncells && wf_cell_first(l, c) < first) ++c;
        if (c < ncells && wf_cell_first(l, c) == first && !(P && (P->flags1 & WF_WORD_LABEL)))
            W->flags1 |= WF_WORD_CELLSTART;
        // flags
        const size_t units = zep_bas_us_length(W->text);
        const wf_snip &S0 = *W->glyphs[0].snip, &SL = *W->glyphs[W->glyphcount - 1].snip;
        if (units >= 13) {
            ++ctx->longwords;
            if (has(S0, WF_CLASS_THAI)) ++ctx->longthaiwords;
        }
        if (((S0.flags & WF_SNIP_SUPERSCRIPT) && !(S0.flags & SNIP_DIACRITIC_MARK)) ||
            ((SL.flags & WF_SNIP_SUPERSCRIPT) && !(SL.flags & SNIP_DIACRITIC_MARK)))
            wf_set_word_attribute(W, WF_WORD_SUPERSCRIPT);
        bool rtl = false;
        if (units == 1) {
            rtl = has(S0, WF_CLASS_RTL);
        } else {
            rtl = rtl_run && !logical_identity(ctx->core, zep_bas_detail::us_data(W->text), units);
        }
        if (rtl && o.bidi == 0) {
            W->flags1 |= WF_WORD_RTL;
            if (strip_open(lsf)) lsf->strips[lsf->nstrips - 1]->rtl = 1;
        }
        // a possible bullet keeps its character for its strip
        if (units == 1 && wf_word_possible_bullet(ctx, W)) wf_word_ext_mut(ctx, W).label = zep_bas_detail::us_data(W->text)[0];
        wf_add_word_to_list(ctx, W);
        ++made;
        W->zone = stripcount + 1;
        // strips
        bool open = strip_open(lsf);
        bool F = false;
        if (open && P) {
            if ((W->flags1 & WF_WORD_HUGECAP) && !(P->flags1 & WF_WORD_HUGECAP) &&
                wf_is_dropcap(ctx, W->glyphs[0].snip->fontsize(), P->glyphs[0].snip->fontsize())) {
                wf_end_strip(ctx, P, &stripcount, 1);
                ++stripcount;
                W->zone = stripcount + 1;
                wf_begin_strip(ctx, W);
                open = true;
                P = nullptr;  // W just split it
            }
            if (P && ruled_between(ctx, P, W)) {
                P->flags1 |= WF_WORD_RULESPLIT;
                W->flags1 |= WF_WORD_CELLSTART;
                wf_end_strip(ctx, P, &stripcount, 1);
                ++stripcount;
                W->zone = stripcount + 1;
                wf_begin_strip(ctx, W);
                open = true;
                P = nullptr;
            }
        }
        // W's offset from P's end along P's baseline, taken where a test asks
        double u0 = 0, v0 = 0;
        bool have_uv = false;
        const auto uv = [&] {
            if (!have_uv) wf_find_linear_xy_offsets(&u0, &v0, P->box.p[3].x, P->box.p[3].y, P->alpha, W->box.p[0].x, W->box.p[0].y);
            have_uv = true;
        };
        const double psw = P && P->glyphcount ? P->glyphs[0].snip->spacewidth : 0;
        if (P) {
            bool decided = false;
            if (ctx->include_boxes) {
                const bas_rect rp = word_rect(*P), rw = word_rect(*W);
                for (size_t b = 0; b < o.boxes.count && !decided; ++b) {
                    const bool hp = rect_holds(o.boxes.boxes[b], rp), hw = rect_holds(o.boxes.boxes[b], rw);
                    if (hp && hw) break;
                    if (hp != hw && (uv(), std::fabs(u0) > 6 * psw)) {
                        F = decided = true;
                    }
                }
            }
            // a page-level column gutter cuts any line that crosses it
            if (!decided && P->line == W->line &&
                wf_sep_cut_at(ctx, li, std::max(P->box.p[2].x, P->box.p[3].x),
                              std::min(W->box.p[0].x, W->box.p[1].x))) {
                F = decided = true;
                ++ctx->guttercuts;
            }
            if (!decided) {
                F = !(P->flags1 & WF_WORD_LABEL_STRIP) && (W->flags1 & WF_WORD_CELLSTART) &&
                    std::fabs(W->alpha) < EPS && ncells < 3 && P->line == W->line && !numeric_row();
                if (F && !o.layoutdetect && ncells == 2)
                    F = (uv(), v0 > CELL_RISE_SHARE * wf_word_fontsize(P)) && std::fabs(u0) > 6 * psw;
                else if (F && ncells == 2)
                    // under the layout grid, only where the page's white
                    // parts the line (not a justified line's wide space,
                    // nor a form's label and value)
                    F = wf_sep_parts_line(ctx, li, std::max(P->box.p[2].x, P->box.p[3].x),
                                          std::min(W->box.p[0].x, W->box.p[1].x));
            }
        }
        if (F && open) {
            ++stripcount;
            W->zone = stripcount + 1;
            P->flags1 |= WF_WORD_LINEEND;
            wf_end_strip(ctx, P, &stripcount, 1);
            open = false;
        }
        bool began = false;
        if (!open && (!P || P->id == prevlast || P->line != W->line || wf_word_includebox(P) != wf_word_includebox(W) || F)) {
            wf_begin_strip(ctx, W);
            open = began = true;
        }
        if (at_end && !F) {
            if (open) wf_end_strip(ctx, W, &stripcount, 0);
            open = false;
            f->emptylines = 0;
        } else if (!F && !began && P && P->line == W->line && open) {
            // two words of one size are in no drop-cap ratio over 1 (a size
            // over its own is 1, or not a number): the sizes are read only
            // when their runs' size vectors differ
            const bool one_size = o.dropcapratio > 1 && P->dominant != WF_NO_DOMINANT &&
                                  W->dominant != WF_NO_DOMINANT &&
                                  same_vector(P->glyphs[P->dominant].snip->fsvec, W->glyphs[W->dominant].snip->fsvec);
            const double a = one_size ? 0 : wf_word_fontsize(P), b = one_size ? 0 : wf_word_fontsize(W);
            const bool ratio = a >= EPS && b >= EPS && std::max(a, b) / std::min(a, b) >= o.dropcapratio;
            if (ratio || (P->flags1 & WF_SNIP_DROPCAP_CONFIRMED)) {
                wf_end_strip(ctx, P, &stripcount, 0);
                wf_begin_strip(ctx, W);
            }
        }
        // hyphen candidates and the break from the previous line
        if (at_end && units > 2 && ends_with_hyphen(W->text)) {
            W->hyphenation = 1;
            if (wf_has_custom_attribute(ctx, WF_CUSTOM_ZONECHAIN)) wf_word_ext_mut(ctx, W).hyphenlink = ++f->hyphenlinks;
        }
        if (made == 1 && prevlast >= 0 && static_cast<size_t>(prevlast) < wl.count &&
            wf_has_custom_attribute(ctx, WF_CUSTOM_DEHYPHENATE))
            hyphen_break(ctx, wl.words[prevlast], W);
    }
    if (made == 0 || len == 1) ++f->emptylines;
    if (made) {
        wf_word *last = wl.words[wl.count - 1];
        last->flags1 |= (li + 1 == ctx->nlines) ? WF_WORD_PAGEEND : WF_WORD_LINEEND;
        if (strip_open(lsf)) {
            wf_end_strip(ctx, last, &stripcount, 0);
            f->emptylines = 0;
        }
        f->prevlast = last->id;
        f->lastline = static_cast<int>(std::min<size_t>(li, INT32_MAX));
    }
}

}  // namespace wf_detail

void wf_detail::join_rtl_line_pieces(wf_context *ctx) {
    size_t k = 0;
    while (k < ctx->nlines && ctx->lines[k].snips.count == 0) ++k;
    for (size_t j = k + 1; j < ctx->nlines; ++j) {
        if (ctx->cb.tick) ctx->cb.tick(ctx->cb.user);
        wf_snip_line &a = ctx->lines[k], &b = ctx->lines[j];
        if (b.snips.count == 0) continue;
        const wf_snip &first = *wf_line_snip(a, 0), &last = *wf_line_snip(b, b.snips.count - 1);
        bool join = has(first, WF_CLASS_RTL) && has(last, WF_CLASS_RTL) && first.alpha == last.alpha &&
                    !first.vertical && !last.vertical && first.includebox == last.includebox;
        if (join) {
            double u = 0, v = 0;
            wf_find_linear_xy_offsets(&u, &v, last.end.x, last.end.y, last.alpha, first.matrix.e, first.matrix.f);
            const double size = std::max(first.fontsize(), last.fontsize());
            join = size > 0 && std::fabs(v) <= ctx->linegap * size && u >= -0.5 * last.width && u < 3 * size;
        }
        if (join) {
            wf_merge_snip_lines(ctx, &a, &b, -1, 1);
            b.snips.count = 0;
            b.cells.count = 0;
            b.cellbias = 0;
        } else {
            k = j;
        }
    }
}

int wf_word_fontnumber(const wf_context *ctx, const wf_word *w) {
    const wf_form_state *f = ctx->form;
    if (!(w->fromrun & WF_FROMRUN_FIRST) || !f) return 0;
    const int id = wf_word_fontid(w);
    const size_t lo = font_slot(f, id);
    return lo < f->nfonts && f->fonts[2 * lo] == id ? f->fonts[2 * lo + 1] : 0;
}

int wf_form_words_in_line(wf_context *ctx, size_t li) {
    if (li >= ctx->nlines) return 0;
    wf_form_state *f = form_state(ctx);
    wf_snip_line &l = ctx->lines[li];
    const size_t n = l.snips.count;
    grow(ctx->core, &f->offsets, &f->offcap, n + 1, "wf_form_words_in_line");
    grow(ctx->core, &f->dead, &f->deadcap, n + 1, "wf_form_words_in_line");
    std::memset(f->dead, 0, n + 1);
    zep_bas_us_shorten(f->linetext, 0);
    for (size_t i = 0; i <= n; ++i) f->offsets[i] = 0;
    if (wf_has_custom_attribute(ctx, WF_CUSTOM_USEMETRICS)) {
        metric_line(ctx, li, l);
    } else if (unicode_line(ctx, l) < 0) {
        ++f->emptylines;
        return -1;
    }
    if (ctx->log[WF_LOG_WF1]) log_line(ctx, "\n\t<LINE>");
    cut_words(ctx, li);
    return 0;
}
