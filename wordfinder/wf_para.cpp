// Paragraphs of a page. The ordered words are cut into lines, each line is
// described by one record, and every line is compared with its neighbours:
// direction and position, vertical gaps, indentation, centred lines, font
// size jumps, drop caps and hyphenated line starts. Paragraph starts and
// ends become structure flags of the words; each paragraph gets a record
// with its box.
#include "wordfinder/wf_para.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <optional>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_images.h"
#include "wordfinder/wf_lists.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"

namespace wf_detail {
namespace {

// One tolerance serves for angles in radians and for lengths on the page: a vertical gap below it
// is stored as 0, and line heights that do not exceed it are kept out of the gap tests.
constexpr double EPS = 1e-4;
constexpr double PI = std::numbers::pi;

// Word attributes (first flag word) read and set here.
enum : int32_t {
    A_SUP = 0x1,
    A_SUB = 0x2,
    A_DROPCAP = 0x4,
    A_LABEL = 0x40,
    A_LABEL_STRIP = 0x80,
    A_LINESTART = 0x1000,
    A_ZONESTART = 0x2000,
    A_LINEEND = 0x4000,
    A_CELLSTART = 0x10000,
    A_CELLEND = 0x20000,
    A_RTL = 0x1000000
};
// Glyph-run flags of a hyphenated line break.
enum : int32_t { R_AFTER_BREAK = 0x100, R_HYPHEN = 0x200 };

// Releases what a line record owns when the vector drops it. The label text is the record's own
// copy, so the words keep theirs; clearing the pointer makes a second call on the same record
// harmless.
void release_line(void *, void *item) {
    auto *r = static_cast<zep_line_struct_info *>(item);
    if (r->label.text) zep_bas_us_delete(r->label.text);
    r->label.text = nullptr;
}

bool has_text(const wf_word *w) { return w->text && zep_bas_us_length(w->text) > 0; }
// A link role of -1 means the word has none. Words with a role take no part in lines of their own;
// scan_lines() hands their marks to the next word that does.
bool ordinary(const wf_word *w) { return wf_word_ext_of(w).linkrole == -1; }
const wf_snip *first_run(const wf_word *w) { return w->glyphcount ? w->glyphs[0].snip : nullptr; }
bool has_run(const wf_word *w) { return wf_word_first_run(w) != nullptr; }
const wf_snip *last_run(const wf_word *w) { return w->glyphcount ? w->glyphs[w->glyphcount - 1].snip : nullptr; }
// The row index is negative outside tables, which is why the callers test it against 0 before they
// trust a cell mark. The column index sits beside it in index2[1].
int table_row(const wf_word *w) { return wf_word_ext_of(w).index2[0]; }
bool supsub(const wf_word *w) { return (w->flags1 & (A_SUP | A_SUB)) != 0; }

// Angles compared within 1e-4, across the 0 / 2 pi seam.
double angle_gap(double a, double b) {
    double d = std::fabs(wf_angle_0_2pi(a) - wf_angle_0_2pi(b));
    if (!std::isfinite(d)) return PI;
    return std::min(d, 2 * PI - d);
}
bool same_angle(double a, double b) { return angle_gap(a, b) < EPS; }
bool horizontal(const wf_word *w) { return same_angle(w->alpha, 0); }

// Distance from one point to another measured along the given direction, signed; the part across
// the direction is dropped.
double along(bas_vector from, double angle, bas_vector to) {
    double u, v;
    wf_find_linear_xy_offsets(&u, &v, from.x, from.y, angle, to.x, to.y);
    return u;
}

// The zone mark is added when a cell start was not yet a line start, so the test has to come
// before A_LINESTART is set.
void line_start_mark(wf_word *w) {
    if ((w->flags1 & A_CELLSTART) && !(w->flags1 & A_LINESTART)) w->flags1 |= A_ZONESTART;
    w->flags1 |= A_LINESTART;
}

// Creates the vector in its context slot on first use, so a page without records has a null slot.
// The count functions below read that as zero, and wf_free_para_records() puts the slot back to
// null.
bas_vtr *vector_of(wf_context *ctx, bas_vtr **slot, const bas_ced *ced) {
    if (!*slot) {
        static const bas_vtr_parms parms = {0, 128, 16};
        *slot = zep_bas_vtr_new(ctx->core, ced, ctx->core, &parms);
    }
    return *slot;
}

// Line-spacing factors: font-size tolerance T and gap factor G.
struct spacing {
    double T, G;
};
// A line spacing value that is not in the table gets the same factors as 0.
spacing spacing_of(int linespacing) {
    static const struct {
        int value;
        spacing s;
    } table[] = {{-2, {1.5, 0.75}}, {0, {1.5, 1.5}}, {2, {1.5, 3.0}}, {4, {3.0, 6.0}}};
    for (const auto &r : table)
        if (r.value == linespacing) return r.s;
    return {1.5, 1.5};
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

const bas_ced zep_line_struct_info_ced = {sizeof(zep_line_struct_info), nullptr, release_line, nullptr};
const bas_ced zep_para_struct_info_ced = {sizeof(zep_para_struct_info), nullptr, nullptr, zep_sort_para_words_id};

// Orders by first word. Records that merge_boxes() folded away carry -1 there and therefore sort
// to the front. Comparing instead of subtracting avoids integer overflow.
int zep_sort_para_words_id(const void *a, const void *b) {
    const int x = static_cast<const zep_para_struct_info *>(a)->first;
    const int y = static_cast<const zep_para_struct_info *>(b)->first;
    return x < y ? -1 : x > y ? 1 : 0;
}

int wf_line_record_count(const wf_context *ctx) { return ctx->linerecs ? zep_bas_vtr_size(ctx->linerecs) : 0; }

zep_line_struct_info *wf_line_record(const wf_context *ctx, int i) {
    if (i < 0 || i >= wf_line_record_count(ctx)) return nullptr;
    return &zep_bas_vtr_at(ctx->linerecs, zep_line_struct_info, i);
}

int wf_para_record_count(const wf_context *ctx) { return ctx->pararecs ? zep_bas_vtr_size(ctx->pararecs) : 0; }

zep_para_struct_info *wf_para_record(const wf_context *ctx, int i) {
    if (i < 0 || i >= wf_para_record_count(ctx)) return nullptr;
    return &zep_bas_vtr_at(ctx->pararecs, zep_para_struct_info, i);
}

// Finds the record whose first word is this very word, by pointer and not by text. The search
// starts at the cursor and wraps: with 5 records and a cursor of 3 it tries 3, 4, 0, 1, 2, so a
// caller walking in order finds the next one quickly. A bad cursor counts as 0, a miss leaves it
// untouched, and records merged away (first is -1) are passed over.
const zep_para_struct_info *wf_para_record_of_word(const wf_context *ctx, const wf_word *word, int *cursor) {
    const int np = wf_para_record_count(ctx);
    const int n = ctx->words.count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(ctx->words.count);
    const int from = cursor && *cursor >= 0 && *cursor < np ? *cursor : 0;
    for (int k = 0; k < np; ++k) {
        const int at = (from + k) % np;
        const zep_para_struct_info *r = wf_para_record(ctx, at);
        if (r->first >= 0 && r->first < n && ctx->words.words[r->first] == word) {
            if (cursor) *cursor = at;
            return r;
        }
    }
    return nullptr;
}

// The record is copied into the vector; the returned pointer is to the stored copy, not to the
// argument.
zep_para_struct_info *wf_append_para_record(wf_context *ctx, const zep_para_struct_info &rec) {
    bas_vtr *v = vector_of(ctx, &ctx->pararecs, &zep_para_struct_info_ced);
    zep_para_struct_info &r = zep_bas_vtr_push(v, zep_para_struct_info);
    r = rec;
    return &r;
}

// Both slots are cleared together because paragraph records refer to line records by index (line);
// one set without the other would point at lines of an earlier run.
void wf_free_para_records(wf_context *ctx) noexcept {
    if (ctx->linerecs) zep_bas_vtr_delete(ctx->linerecs);
    if (ctx->pararecs) zep_bas_vtr_delete(ctx->pararecs);
    ctx->linerecs = ctx->pararecs = nullptr;
}

void wf_para_log_line(wf_context *ctx, const char *text, const wf_word *word) {
    if (!ctx->log[WF_LOG_WF4]) return;
    zep_bas_logg(ctx->core, "\n\t%s", text);
    if (word && has_text(word))
        zep_bas_logg_unitext(ctx->core, zep_bas_detail::us_data(word->text), zep_bas_us_length(word->text), 0, 0);
}

// Fills the record of one line and appends a copy to the context's line records. The caller must
// pass a zeroed record, since fields such as state and gridrun are left alone here unless a rule
// sets them. After the call the stored copy owns the label text, so the caller must not free it
// through its own record. Word indices out of order or out of range add no record at all.
void wf_start_line_struct_info(wf_context *ctx, wf_word **words, zep_line_struct_info *rec, int rtl_line, int first,
                               int content, int last, int count) {
    if (first < 0 || first >= count || last < first || last >= count) return;
    if (content < first || content > last) content = first;
    wf_word *F = words[first], *C = words[content], *L = words[last];
    // The direction of the line for corner choice: the vote taken in scan_lines(), or a first word
    // that is itself right-to-left.
    const bool rtl = rtl_line || (F->flags1 & A_RTL);

    // a bullet that joins its word is no label
    if ((F->flags1 & A_LABEL) && content != first && C->logical == F->logical + 1 && has_run(F) &&
        !(wf_word_first_class(F) & WF_CLASS_CJK) && has_text(F)) {
        const wf_bullet_row *row = wf_find_bullet(zep_bas_detail::us_data(F->text)[0]);
        if (row && row->joins == 1 && wf_need_merge_words(ctx, F, C, 1, 1)) {
            // Label and content become one logical word: the content word takes the label's
            // logical number and the line's content falls back to its first word, so the label
            // block further down is skipped.
            F->flags1 &= ~A_LABEL;
            C->logical = F->logical;
            content = first;
            C = F;
        }
    }

    rec->first = first;
    rec->content = content;
    rec->last = last;
    // -1 stands for unknown. neighbours() fills the gaps where two lines can be compared, and the
    // gap tests rely on negative values to tell the others apart.
    rec->startoffset = rec->endoffset = -1;
    rec->gapbefore = rec->gapafter = -1;
    rec->direction = wf_angle_0_2pi(F->alpha);
    if (!std::isfinite(rec->direction)) rec->direction = 0;
    const double d = rec->direction, W = ctx->page_width, H = ctx->page_height;
    // origin and axis end by quadrant; the far ends lie along the direction
    double *rp = rec->refpoints;
    // Two page corners per quarter turn, the first being the origin for start offsets and the
    // second the end for end offsets. A direction of pi/2 takes the second case: origin (W, 0) and
    // end (W, H), so offsets run up the page. The bounds pi/4, 3 pi/4, 5 pi/4 and 7 pi/4 belong to
    // the quarter that ends there.
    if (d <= PI / 4 || d > 7 * PI / 4) {
        rp[0] = 0, rp[1] = 0, rp[2] = W, rp[3] = 0;
    } else if (d <= 3 * PI / 4) {
        rp[0] = W, rp[1] = 0, rp[2] = W, rp[3] = H;
    } else if (d <= 5 * PI / 4) {
        rp[0] = W, rp[1] = H, rp[2] = 0, rp[3] = H;
    } else {
        rp[0] = 0, rp[1] = H, rp[2] = 0, rp[3] = 0;
    }
    rec->box = C->box;
    rec->textmatrix = wf_word_frame_of(F);
    rec->rtl = ((F->flags1 | C->flags1 | L->flags1) & A_RTL) ? 1 : 0;

    // the label: the first word up to the word before the content word
    if (F->flags1 & A_LABEL) {
        rec->firstlabel = first;
        // With the content word at index 7 and the label starting at 5, the label covers 5 and 6.
        // When the line is nothing but its label, content equals first and the maximum keeps the
        // range at that one word.
        rec->lastlabel = std::max(first, content - 1);
        rec->labelkind = WF_LABEL_REPEATED;
        rec->labelline = 1;
        rec->label.fontid = wf_word_fontid(F);
        rec->label.fontsize = wf_word_fontsize(F);
        // The text is duplicated because the following words are appended to it, which must not
        // change the word itself. The holder owns the copy until it is handed to the record.
        // Shadow words are left out, or doubled text would show up twice in the label.
        bas_us_holder text(F->text ? zep_bas_us_dup(F->text) : zep_bas_us_new(ctx->core, nullptr, 0));
        for (int i = first + 1; i <= rec->lastlabel; ++i)
            if (!words[i]->shadow && words[i]->text) zep_bas_us_concat(text.get(), words[i]->text);
        rec->label.text = text.release();
    } else {
        rec->firstlabel = rec->lastlabel = first;
        rec->labelkind = WF_LABEL_NONE;
        rec->labelline = 0;
    }
    // dropcapcont starts out equal to dropcap and is then passed down by indentation() to the
    // lines that stand beside the drop cap.
    rec->dropcap = rec->dropcapcont = (F->flags1 & A_DROPCAP) ? 1 : 0;

    // These lines open a paragraph whatever their neighbours look like. Setting the state here
    // also matters later: indentation() reads the state of the line before when it judges an
    // indent.
    if (rec->labelkind != WF_LABEL_NONE || (F->flags1 & A_DROPCAP) || (F->flags2 & WF_PARA_START) ||
        (table_row(F) > 0 && (F->flags1 & A_CELLSTART))) {
        rec->state = WF_LINE_NEWPARA;
        wf_para_log_line(ctx, "Set Paragraph state_01 for line, word: ", C);
    }

    // the box spans the line
    if (!rtl) {
        // Corners run lower start, upper start, upper end, lower end. Where the first word is a
        // label or a drop cap, its height says nothing about the text line, so the upper start
        // corner comes from the content word; otherwise a tall first word would shrink the gap to
        // the line above.
        const bool upper_from_content = rec->labelkind != WF_LABEL_NONE || rec->dropcap ||
                                        (horizontal(C) && horizontal(L) && (F->flags2 & WF_PARA_NOLABEL));
        rec->box.p[0] = F->box.p[0];
        rec->box.p[1] = upper_from_content ? C->box.p[1] : F->box.p[1];
        rec->box.p[2] = L->box.p[2];
        rec->box.p[3] = L->box.p[3];
    } else {
        // In a right-to-left line the last word is the leftmost one, so the left corners come from
        // it and the right corners from the first word.
        rec->box.p[0] = L->box.p[0];
        rec->box.p[1] = L->box.p[1];
        rec->box.p[2] = F->box.p[2];
        rec->box.p[3] = F->box.p[3];
    }
    // A drop cap that shares its word with further runs would put the line's start at the cap; the
    // second run gives the start of the text beside it.
    const bool capstart = rec->dropcap && F->glyphcount > 1;
    if (horizontal(C) && horizontal(L)) {
        // Start is measured from the left page edge and end from the right one. On a page 600
        // wide, a line from 72 to 500 gets a start offset of 72 and an end offset of 100. For
        // right-to-left lines the outer corners swap roles.
        rec->startoffset = capstart ? F->glyphs[1].start.x : rtl ? C->box.p[3].x : C->box.p[0].x;
        rec->endoffset = W - (rtl ? L->box.p[0].x : L->box.p[3].x);
        rec->width = rec->box.p[3].x - rec->box.p[0].x;
        rec->height = rec->box.p[1].y - rec->box.p[0].y;
        rec->centrelow = rec->centrehigh = (rec->box.p[0].x + rec->box.p[3].x) / 2;
        // the word's own summary: no glyph record is read here
        if (has_run(C) && wf_word_first_vertical(C) && !rtl) {
            // a column of vertical writing: its start and end lie along the
            // page's height, measured from the top and from the bottom
            const double top = std::max(rec->box.p[1].y, rec->box.p[2].y);
            // Example with a page height of 800 and a column from 700 down to 100: start offset
            // 100, end offset 100, width 600, centre 400. Width and height trade places, so the
            // old width has to be saved as the height first.
            const double bottom = std::min(rec->box.p[0].y, rec->box.p[3].y);
            rec->startoffset = H - top;
            rec->endoffset = bottom;
            rec->height = rec->width;
            rec->width = top - bottom;
            rec->centrelow = rec->centrehigh = (top + bottom) / 2;
        }
    } else {
        const bas_vector origin{rp[0], rp[1]}, axisend{rp[2], rp[3]};
        // The same offsets for turned text, taken along the direction from the two reference
        // points. The line ends before the axis end, which gives a negative distance, hence the
        // sign change: at pi/2 on a page 800 high, a line that ends at 500 yields -300 and is
        // stored as 300.
        rec->startoffset = along(origin, d, capstart ? F->box.p[0] : rtl ? C->box.p[3] : C->box.p[0]);
        rec->endoffset = -along(axisend, d, rtl ? L->box.p[0] : L->box.p[3]);
        // Beyond 18 degrees between content and last word the four corners chosen above no longer
        // bound the line, so the boxes of its words are joined one by one and the content word
        // falls back to the first.
        if (angle_gap(C->alpha, L->alpha) > PI / 10 && count > 0) {
            // words of several directions: the line box holds them all
            rec->content = first;
            for (int i = first; i <= last; ++i) {
                const wf_word *w = words[i];
                if (!ordinary(w)) continue;
                wf_box b;
                // A box whose first corner lies right of its opposite corner is turned over.
                // Sorting the coordinates rebuilds a box with the corners in the usual order,
                // where the smallest and largest values give the bounds.
                if (w->box.p[0].x <= w->box.p[2].x) {
                    wf_normalize_box(w->box, &b);
                } else {
                    double xs[4], ys[4];
                    for (int k = 0; k < 4; ++k) xs[k] = w->box.p[k].x, ys[k] = w->box.p[k].y;
                    std::sort(xs, xs + 4);
                    std::sort(ys, ys + 4);
                    b.p[0] = {xs[0], ys[0]};
                    b.p[1] = {xs[1], ys[3]};
                    b.p[2] = {xs[3], ys[3]};
                    b.p[3] = {xs[2], ys[0]};
                }
                wf_get_box_union(&rec->box, b, nullptr);
            }
        }
        double u, v;
        // Width and height are the parts of the box diagonal along and across the direction. The
        // diagonal is taken from the upper end to the lower start, so the signs carry no meaning
        // and are dropped.
        wf_find_linear_xy_offsets(&u, &v, rec->box.p[2].x, rec->box.p[2].y, d, rec->box.p[0].x, rec->box.p[0].y);
        rec->width = std::fabs(u);
        rec->height = std::fabs(v);
        const double n = std::hypot(rec->textmatrix.a, rec->textmatrix.b);
        // The horizontal share of the text direction, from the normalised matrix; a zero or
        // non-finite matrix counts as upright text. It turns half the line's width into a shift in
        // x for the centre.
        const double ux = n > 0 && std::isfinite(n) ? rec->textmatrix.a / n : 1;
        rec->centrelow = rec->centrehigh = rec->box.p[0].x + rec->width / 2 * ux;
    }

    bas_vtr *v = vector_of(ctx, &ctx->linerecs, &zep_line_struct_info_ced);
    zep_line_struct_info &slot = zep_bas_vtr_push(v, zep_line_struct_info);
    // A plain copy: from here on the vector's record is the one later passes read and change, and
    // the one that frees the label text.
    slot = *rec;
}

namespace wf_detail {
namespace {

// A vertical rule object between w and the label candidate after it, over
// more than 0.8 of the height of both.
bool rule_before_label(const wf_context *ctx, const wf_word *w, const wf_word *next) {
    if (!(next->flags1 & A_LABEL) || std::fabs(w->alpha) >= 1e-4 || std::fabs(next->alpha) >= 1e-4) return false;
    if (!wf_has_rule_objects(ctx, 0)) return false;
    const double x1 = w->box.p[0].x, x2 = next->box.p[0].x;
    const bas_rect r{std::min(x1, x2), std::min(w->box.p[0].y, next->box.p[0].y), std::max(x1, x2),
                     std::max(w->box.p[1].y, next->box.p[1].y)};
    const double h = r.ury - r.lly;
    const double hit = wf_rule_objects_hit(ctx, 0, r);
    if (!(h > 0) || !(hit > 0)) return false;
    // Compares the struck length with the joint height of both words and works in both directions.
    // With a height of 12, a hit of 10 gives 0.83 and counts, a hit of 9 gives 0.75 and does not,
    // and neither does a hit far longer than the words.
    return std::min(hit, h) / std::max(hit, h) > 0.8;
}

// The line scan: cuts the words from start on into lines, one record each.
void scan_lines(wf_context *ctx, wf_word **words, int n, int start) {
    bas_core *core = ctx->core;
    // the words that take part, after the link-role words' marks were
    // handed on
    bas_mem<int32_t> items{core, static_cast<int32_t *>(zep_bas_malloc_impl(
                                     core, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(int32_t), "wf_set_paragraph"),
                                     "wf_set_paragraph"))};
    int m = 0;
    int32_t pend1 = 0, pend2 = 0;
    for (int i = start; i < n; ++i) {
        wf_word *w = words[i];
        if (w->shadow || !has_text(w)) continue;
        // The marks of a link-role word pass to the next ordinary word, so a line or cell start
        // that sits on a link is not lost. The two cover flags stay behind. Marks still pending
        // after the last ordinary word are dropped.
        if (!ordinary(w)) {
            pend1 |= w->flags1;
            pend2 |= w->flags2 & ~(WF_PARA_COVER | WF_PARA_COVER2);
            continue;
        }
        w->flags1 |= pend1;
        w->flags2 |= pend2;
        pend1 = pend2 = 0;
        items.get()[m++] = i;
    }

    const int32_t *it = items.get();
    // ended starts as true so that the first word is treated like a word after a line end and
    // receives its line start mark.
    bool open = false, ended = true, seek = false;
    int first = -1, content = -1, last = -1, second = -1, same = 0, rtlcount = 0;
    int kfirst = 0, klast = 0;  // the line's positions in it
    double firstsize = 0;
    auto finish = [&] {
        wf_word *F = words[first];
        // same counts the words whose size equals the first word's, itself included. Sizes 18, 10,
        // 10 give 1, so the 18 becomes a label and the second word the content; 18, 10, 18 give 2
        // and the line is left as it was.
        if (same == 1 && second >= 0) {
            // the first word stands apart by its size
            content = second;
            if (!supsub(F)) {
                const bool bullet = wf_word_possible_bullet(ctx, F) != 0;
                F->flags1 |= A_LABEL;
                // Marks a label that is no bullet. wf_start_line_struct_info() reads A_LABEL right
                // afterwards, so both flags have to be in place before the record is written.
                if (!bullet) F->flags2 |= WF_PARA_NOLABEL;
            }
        } else if (content < 0) {
            content = first;
        }
        // the right-to-left vote: words whose first run is no punctuation
        // count; only lines with a right-to-left word need the count
        int counted = 0;
        if (rtlcount)
            for (int k = kfirst; k <= klast; ++k)
                if (has_run(words[it[k]]) && !(wf_word_first_class(words[it[k]]) & (WF_CLASS_PUNCT | WF_CLASS_TEXTPUNCT)))
                    ++counted;
        // A strict majority is needed: 3 right-to-left words among 5 counted make the line
        // right-to-left, 2 among 4 do not. A line of punctuation alone counts none and stays
        // left-to-right.
        const int rtl = counted >= 1 && static_cast<double>(rtlcount) / counted > 0.5;
        zep_line_struct_info rec{};
        wf_start_line_struct_info(ctx, words, &rec, rtl, first, content, last, n);
        open = false;
    };
    auto starts_line = [](const wf_word *w) {
        // A cell start breaks the line when the word really lies in a table row; outside tables
        // the mark is ignored.
        return (w->flags1 & A_LINESTART) || (table_row(w) >= 0 && (w->flags1 & A_CELLSTART));
    };

    for (int k = 0; k < m; ++k) {
        wf_word *w = words[it[k]];
        // The mark set here makes starts_line() true for this word further down, and that is what
        // turns the end of one line into the start of the next.
        if (ended) line_start_mark(w);
        // a digit before right-to-left text on one baseline stays on its line
        if (open && ended && first == last && !(words[first]->flags1 & A_RTL) && (w->flags1 & A_RTL)) {
            wf_word *f = words[first];
            const wf_snip *a = first_run(f), *b = first_run(w);
            if (a && b && (a->classword & WF_CLASS_DIGIT)) {
                double u, v;
                wf_find_linear_xy_offsets(&u, &v, a->end.x, a->end.y, a->alpha, b->matrix.e, b->matrix.f);
                const double lim = std::max(a->fontsize(), b->fontsize()) * (ctx->opts.linespacing >= 4 ? 0.8 : 0.4);
                if (std::fabs(v) < lim) {
                    f->flags1 &= ~A_LINEEND;
                    w->flags1 &= ~A_LINESTART;
                    ended = false;
                }
            }
        }
        if (!open || starts_line(w)) {
            if (open) finish();
            open = true;
            first = last = it[k];
            second = -1;
            same = rtlcount = 0;
            kfirst = k;
            firstsize = wf_word_fontsize(w);
            const bool ends_here = (w->flags1 & A_LINEEND) || (table_row(w) >= 0 && (w->flags1 & A_CELLEND));
            // With a label or drop cap in front, the content word is not known yet and is searched
            // for in the following words, unless the line ends at once. finish() falls back to the
            // first word if none turns up.
            seek = (w->flags1 & (A_LABEL | A_DROPCAP)) && !ends_here;
            content = seek ? -1 : it[k];
        } else {
            if (second < 0) second = it[k];
            // The content word is the first one whose label flag differs from the word before it.
            // The comparison needs the old value of last, so last is updated afterwards.
            if (seek && content < 0 && ((w->flags1 ^ words[last]->flags1) & A_LABEL)) content = it[k];
            last = it[k];
        }
        klast = k;
        if ((w->flags1 & A_RTL) && w->glyphcount) ++rtlcount;
        if (wf_word_fontsize(w) == firstsize) ++same;
        wf_word *next = k + 1 < m ? words[it[k + 1]] : nullptr;
        const bool ruled = next && rule_before_label(ctx, w, next);
        // Remembers the rule for indentation(), which makes an indented line with this mark a new
        // paragraph.
        if (ruled) next->flags2 |= WF_PARA_RULE;
        const bool next_starts = next && starts_line(next);
        bool ends = ruled || next_starts || (w->flags1 & A_LINEEND) || (table_row(w) >= 0 && (w->flags1 & A_CELLEND));
        // A superscript or subscript often carries line marks of its own. Unless the next word is
        // itself marked as a start, a raised or lowered word stays attached to the text before it,
        // and one that opens the line stays attached to the text after it.
        if (ends && next && !next_starts && supsub(next)) ends = false;
        if (ends && (w->flags1 & A_LINESTART) && supsub(w) && next) ends = false;
        ended = ends;
    }
    // The last line has no following word to close it.
    if (open) finish();
}

// The comparison of the line records, as a series of passes over shared state. neighbours() sets
// gaps and forced breaks, breaks() turns these and the indents into a state per line, records()
// turns states into word flags and paragraph records. Each step reads what the one before it
// stored, so the order in wf_set_paragraph() must be kept.
struct para_pass {
    wf_context *ctx;
    wf_word **words;
    int n;
    spacing sp;

    // No range check: the index must lie below nlines(), which also ensures that the vector
    // exists.
    zep_line_struct_info &line(int i) const { return zep_bas_vtr_at(ctx->linerecs, zep_line_struct_info, i); }
    int nlines() const { return wf_line_record_count(ctx); }
    void log(const char *text, const zep_line_struct_info &l) const { wf_para_log_line(ctx, text, words[l.content]); }
    // Overwrites an earlier state, so the last rule to fire decides. Rules that must respect an
    // earlier decision test for WF_LINE_NONE themselves.
    void state(zep_line_struct_info &l, int value, const char *text) const {
        l.state = value;
        log(text, l);
    }

    // The word whose direction the neighbour test compares: the label
    // word, else the content word.
    wf_word *direction_word(const zep_line_struct_info &l) const {
        if (l.labelkind != WF_LABEL_NONE && (words[l.firstlabel]->flags1 & (A_LABEL | A_LABEL_STRIP)))
            return words[l.firstlabel];
        return words[l.content];
    }

    void neighbours() {
        const int nl = nlines();
        for (int i = 0; i < nl; ++i) {
            zep_line_struct_info &L = line(i);
            // The first line has nothing before it and always opens a paragraph, so records() has
            // an open record from the start. A change of direction does the same, because offsets
            // along two directions cannot be compared.
            if (i == 0 || angle_gap(L.direction, line(i - 1).direction) >= EPS) {
                L.forcedbreak = 1;
                L.gapbefore = -1;
                state(L, WF_LINE_NEWPARA, "Set Paragraph state_02 for line, word: ");
                continue;
            }
            zep_line_struct_info &P = line(i - 1);
            const wf_word *V = words[P.content];
            wf_word *X = direction_word(L);
            // The record's direction comes from the line's first word, while this looks at the
            // words that are compared, which can differ within a line. No gap is kept on either
            // side.
            if (angle_gap(V->alpha, X->alpha) >= EPS) {
                L.forcedbreak = 1;
                L.gapbefore = P.gapafter = -1;
                state(L, WF_LINE_NEWPARA, "Set Paragraph state_03 for line, word: ");
                continue;
            }
            bas_vector pl = P.box.p[0], pu = P.box.p[1], lu = L.box.p[1], ll = L.box.p[0];
            // For right-to-left text the left edges are compared, whichever corner holds them; the
            // heights stay as they are.
            if ((V->flags1 | X->flags1) & A_RTL) {
                pl.x = std::min(P.box.p[0].x, P.box.p[3].x);
                pu.x = std::min(P.box.p[1].x, P.box.p[2].x);
                lu.x = std::min(L.box.p[1].x, L.box.p[2].x);
                ll.x = std::min(L.box.p[0].x, L.box.p[3].x);
            }
            double a, dd, a2, d2;
            // a and dd lead from the lower start corner of the line before to the upper start
            // corner of this one, along and across the direction; a2 and d2 go from the upper
            // corner to the lower one. With a lower edge at 500 and the next upper edge at 496, dd
            // has the size 4, and that is the gap.
            wf_find_linear_xy_offsets(&a, &dd, pl.x, pl.y, V->alpha, lu.x, lu.y);
            wf_find_linear_xy_offsets(&a2, &d2, pu.x, pu.y, V->alpha, ll.x, ll.y);
            if (L.dropcap || a > P.width || -a > L.width) {
                L.forcedbreak = 1;
                line_start_mark(X);
                if (a < 0 && dd < 0)
                    state(L, WF_LINE_NEWPARA, "Set Paragraph state_04 for line, word: ");
                else if (a > 0 && dd > 0 && a2 > 0 && d2 > 0)
                    state(L, WF_LINE_NEWPARA, "Set Paragraph state_05 for line, word: ");
            }
            const double gap = std::fabs(dd) < EPS ? 0 : std::fabs(dd);
            L.gapbefore = P.gapafter = gap;
            // An offset of positive sign means the line does not follow its predecessor in the
            // usual order. The gap tests skip pairs with this flag, since their distance is no
            // line spacing.
            P.reversegap = dd > 0;
        }
    }

    // The first run's, or after a drop cap the second run's.
    double space_width(const zep_line_struct_info &L, const wf_word *W) const {
        double v = 0;
        if (L.dropcap && W->glyphcount > 1) {
            const wf_snip *s = W->glyphs[1].snip;
            if (!s) return 0;
            v = s->spacewidth;
        } else {
            v = wf_word_first_spacewidth(W);  // 0 without a run
        }
        return std::isfinite(v) ? std::fabs(v) : 0;
    }

    // Avoids the division by zero for lines that touch: a following gap below 2 counts as no
    // change, a larger one as the ratio 3, which passes the limit of 2 but not that of 10.
    static double gap_ratio(double after, double before) {
        if (before == 0) return after < 2 ? 0 : 3;
        return after / before;
    }

    // An image zone between the zones of W and V in the zone order; the
    // order is read once, at the first question.
    mutable std::optional<wf_image_zone_order> imagezones{};
    // Answers false on pages without images before the zone order is built.
    bool image_between(const wf_word *W, const wf_word *V) const {
        if (!wf_page_images(ctx)) return false;
        if (!imagezones) imagezones.emplace(ctx);
        return imagezones->between(W->zone, V->zone);
    }

    // The gaps as the gap tests read them: gap[i] lies between lines i - 1
    // and i (-1 where the two are not compared). A producer that sets each
    // line by the bottom of its descenders moves a line without them off
    // the baseline grid: the gap on one side grows by what the gap on the
    // other side loses. A run of one or two such lines between regular gaps
    // has its gaps evened out, so that the shift reads as no paragraph gap.
    void even_gaps(double *gap, int nl) const {
        for (int i = 0; i < nl; ++i) gap[i] = line(i).gapbefore;
        // single lines first, then pairs where no single line explained it
        for (int k = 1; k <= 2; ++k) {
            for (int i = 1; i + k < nl; ++i) {
                bool done = false;
                // A gap that no longer equals the record's was already evened by an earlier run
                // and must not be used twice.
                for (int j = i; j <= i + k && !done; ++j) done = gap[j] != line(j).gapbefore;
                if (done) continue;
                // lines i .. i + k - 1 are shifted; gaps i .. i + k
                double sum = 0, lo = 0, hi = 0, hmin = 0, hmax = 0;
                bool ok = true;
                // Starts one line early because the heights of the lines on both sides must match
                // too, while gaps are collected from i on.
                for (int j = i - 1; j <= i + k && ok; ++j) {
                    const zep_line_struct_info &l = line(j);
                    if (j == i - 1) hmin = hmax = l.height;
                    hmin = std::min(hmin, l.height);
                    hmax = std::max(hmax, l.height);
                    if (j < i) continue;
                    const double g = l.gapbefore;
                    ok = g >= 0 && !l.forcedbreak && !line(j - 1).reversegap;
                    lo = j == i ? g : std::min(lo, g);
                    hi = j == i ? g : std::max(hi, g);
                    sum += g;
                }
                const double tol = 0.1 * hmin;
                // Leaves the run alone if it crosses a forced break, if the heights differ by more
                // than a tenth, or if the gaps are even already.
                if (!ok || !(hmin > EPS) || hmax - hmin > tol || hi - lo <= tol) continue;
                // two equal gaps beside the run (lines on the grid), which
                // the run's gaps add up to; a shifted line stays within
                // 0.3 of a line's height of its place
                auto fits = [&](int j) {
                    if (j < 1 || j >= nl) return false;
                    const zep_line_struct_info &l = line(j);
                    const double g = l.gapbefore, shift = 0.3 * hmin;
                    return g >= 0 && !l.forcedbreak && !line(j - 1).reversegap && std::fabs(l.height - hmin) <= tol &&
                           std::fabs(sum - (k + 1) * g) <= tol && hi - g <= shift && g - lo <= shift;
                };
                auto regular = [&](int j, int other) {
                    return fits(j) && other >= 1 && other < nl && line(other).gapbefore >= 0 &&
                           std::fabs(line(j).gapbefore - line(other).gapbefore) <= tol;
                };
                // Regular spacing on one side is enough, so a shifted line near the top or bottom
                // of a block is recognised too.
                if (!regular(i - 1, i - 2) && !regular(i + k + 1, i + k + 2)) continue;
                for (int j = i; j <= i + k; ++j) gap[j] = sum / (k + 1);
            }
        }
    }

    // Marks the lines of each run of table lines whose rows mostly hold
    // words in two columns or more. Justified running text with wide
    // spaces can pass for a table whose rows then hold one cell each;
    // only a real grid makes a row start a break of its own. Rows are
    // counted as runs of lines with the same row index.
    void mark_grid_runs() {
        const int nl = nlines();
        int i = 0;
        while (i < nl) {
            if (table_row(words[line(i).content]) < 0) {
                ++i;
                continue;
            }
            int j = i, rows = 0, multi = 0;
            while (j < nl && table_row(words[line(j).content]) >= 0) {
                const int row = table_row(words[line(j).content]);
                int lo = INT_MAX, hi = INT_MIN;
                while (j < nl && table_row(words[line(j).content]) == row) {
                    const zep_line_struct_info &l = line(j);
                    for (int k = l.first; k <= l.last; ++k) {
                        // A line can hold words from other rows; they would widen the column range
                        // and make a one-cell row look like two columns.
                        if (table_row(words[k]) != row) continue;
                        lo = std::min(lo, wf_word_ext_of(words[k]).index2[1]);
                        hi = std::max(hi, wf_word_ext_of(words[k]).index2[1]);
                    }
                    ++j;
                }
                ++rows;
                multi += hi > lo ? 1 : 0;
            }
            // At least half of the rows must span several columns: 3 of 5 make a grid (6 >= 5), 2
            // of 5 do not (4 < 5).
            const int grid = 2 * multi >= rows ? 1 : 0;
            for (int k = i; k < j; ++k) line(k).gridrun = grid;
            i = j;
        }
    }

    // Points into a buffer local to breaks(), which is why breaks() sets it back to null before it
    // returns.
    const double *zone_end = nullptr;  // per line, while the breaks are found
    int at = 0;                        // the line being compared

    // Tries the signs of a new paragraph from strong to weak for every line after the first:
    // image, table or drop cap, label, vertical gap, indentation. Table rows and gaps settle the
    // matter and skip the rest; an image or a label sets the state but lets the later tests go on.
    void breaks() {
        const int nl = nlines();
        const double G = sp.G;
        bas_core *core = ctx->core;
        const char *tag = "wf_set_paragraph";
        bas_mem<double> gaps{core, static_cast<double *>(zep_bas_malloc_impl(
                                       core, zep_bas_size_mul(core, static_cast<size_t>(nl), sizeof(double), tag), tag))};
        double *gap = gaps.get();
        even_gaps(gap, nl);
        mark_grid_runs();
        // the smallest end offset of the CJK lines of each zone run
        bas_mem<double> ends{core, static_cast<double *>(zep_bas_malloc_impl(
                                       core, zep_bas_size_mul(core, static_cast<size_t>(nl), sizeof(double), tag), tag))};
        zone_end = ends.get();
        for (int i = 0, j = 0; i < nl; i = j) {
            const int z = words[line(i).content]->zone;
            // A zone run without CJK lines keeps -1, which short_cjk_line() takes as no measure.
            double m = -1;
            for (j = i; j < nl && words[line(j).content]->zone == z; ++j) {
                const zep_line_struct_info &l = line(j);
                if (l.endoffset >= 0 && (wf_word_first_class(words[l.content]) & WF_CLASS_CJK) && (m < 0 || l.endoffset < m))
                    m = l.endoffset;
            }
            for (int k = i; k < j; ++k) ends.get()[k] = m;
        }
        for (int i = 1; i < nl; ++i) {
            wf_tick(ctx, WF_TICK_PARA);
            zep_line_struct_info &L = line(i);
            zep_line_struct_info &P = line(i - 1);
            zep_line_struct_info *Q = i >= 2 ? &line(i - 2) : nullptr;
            // The next line helps to judge this one if it runs in the same direction; otherwise it
            // counts as missing.
            zep_line_struct_info *N = i + 1 < nl && same_angle(line(i + 1).direction, L.direction) ? &line(i + 1) : nullptr;
            const wf_word *W = words[L.content], *V = words[P.content];
            const double F = space_width(L, W);
            const double ws = wf_word_fontsize(W), vs = wf_word_fontsize(V);

            if (ctx->opts.imagesinlayout && W->zone != V->zone && image_between(W, V))
                state(L, WF_LINE_NEWPARA, "Set Paragraph state_10 for line, word: ");
            if ((table_row(W) < 0 && table_row(V) >= 0) || (table_row(W) >= 0 && (W->flags1 & A_CELLSTART)) ||
                L.dropcap) {
                // a row of a grid, or the line after one, opens a
                // paragraph even when it starts with a lowercase letter
                L.cellchange = !L.dropcap && (table_row(W) >= 0 ? L.gridrun : P.gridrun);
                state(L, WF_LINE_NEWPARA, "Set Paragraph state_11 for line, word: ");
                continue;
            }
            if (L.labelkind >= 1 && L.state == WF_LINE_NONE)
                state(L, WF_LINE_LISTPARA, "Set Paragraph state_12 for line, word: ");

            bool gapbreak = false;
            // A jump means a factor above 5: from size 72 to 12 is 6 and gives 1, from 12 to 72
            // gives 2. The tests for zero keep the new line's size from being used as a divisor.
            if (std::fabs(ws) >= EPS && std::fabs(vs) / ws > 5)
                L.fontjump = 1;
            else if (ws != 0 && std::fabs(ws) / vs > 5)
                L.fontjump = 2;
            else
                L.fontjump = 0;
            // Sizes 10 and 12 with a factor of 1.5 give 15: a gap above that breaks the paragraph
            // without a look at other gaps.
            const double S = std::min(ws, vs) * G;
            // gaps before and after L and P
            const double lb = gap[i], la = i + 1 < nl ? gap[i + 1] : L.gapafter;
            const double pb = gap[i - 1], pa = lb;
            if (L.fontjump || S < lb) {
                log("Vertical gap_1 for line, word: ", L);
                gapbreak = true;
            } else {
                double q = 1;
                // Compares the gap before this line with the one before the previous line. Gaps 2
                // and 6 at height 10 give a ratio of 3 and a share of 0.6 of the height, which is
                // a break; 0.5 and 1.5 have the same ratio but a share of 0.15, so tiny
                // differences in tight text pass. A previous line that was itself cut off gives no
                // usable spacing.
                if (Q && P.fontjump != 2 && !P.forcedbreak && !P.reversegap) {
                    const double r = gap_ratio(pa, pb);
                    if (P.height > EPS && L.height > EPS) q = std::max(pa, pb) / std::min(P.height, L.height);
                    if ((L.labelkind < 1 && P.dropcap) || (q > 0.2 && r > 2) || r > 10 || (r > G && pa > S / 2)) {
                        log("Vertical gap_2 for line, word: ", L);
                        gapbreak = true;
                    }
                }
                // The same test against the gap after this line. It finds the break before a
                // paragraph's first line when the line above has no spacing of its own to compare
                // with.
                if (N && !N->forcedbreak && !L.reversegap) {
                    const double r = gap_ratio(lb, la);
                    if (N->height > EPS && L.height > EPS) q = std::max(la, lb) / std::min(N->height, L.height);
                    if ((q > 0.2 && r > 2) || r > 10 || (r > G && lb > S / 2)) {
                        log("Vertical gap_3 for line, word: ", L);
                        gapbreak = true;
                    }
                }
            }
            if (gapbreak) {
                // The difference matters in records(): a gap paragraph gets its start flag even
                // when it begins with a lowercase letter, a new paragraph does not.
                state(L, L.forcedbreak ? WF_LINE_NEWPARA : WF_LINE_GAPPARA,
                      "Set Paragraph state for line, vertical gap, word: ");
                continue;
            }
            // short_cjk_line() takes the zone's measure from the line before this index, so it has
            // to be set before the call.
            at = i;
            indentation(L, P, Q, N, W, V, F);
        }
        zone_end = nullptr;
    }

    // CJK text is set on a character grid and fills every line to the
    // measure but a paragraph's last one: with no gap, a line that ends
    // more than two characters short of a neighbour of its size, or of the
    // longest line of its zone, ends its paragraph (whether the next line
    // is indented or not).
    bool short_cjk_line(const zep_line_struct_info &L, const zep_line_struct_info &P, const zep_line_struct_info *Q,
                        const zep_line_struct_info *N, const wf_word *W) const {
        auto cjk_run = [](const wf_snip *r) { return r && (r->classword & (WF_CLASS_CJK | WF_CLASS_IDEOSTOP)); };
        // Applies where nothing has decided about the line yet. The line before must be plain
        // text, since labels and drop caps shift its measure, and both sides of the line break
        // must be CJK text or an ideographic stop.
        if (L.state != WF_LINE_NONE || P.labelline || P.dropcap || P.dropcapcont || P.endoffset < 0 ||
            !cjk_run(last_run(words[P.last])) || !cjk_run(first_run(W)))
            return false;
        const double em = wf_word_fontsize(W);
        double measure = zone_end ? zone_end[at - 1] : -1;
        // Neighbours of similar size can lower the measure further; a null entry stands for a
        // missing neighbour.
        for (const zep_line_struct_info *o : {Q, &L, N}) {
            if (!o || o->endoffset < 0 || std::fabs(wf_word_fontsize(words[o->content]) - em) > sp.T) continue;
            if (measure < 0 || o->endoffset < measure) measure = o->endoffset;
        }
        // At a character size of 10 and a smallest end offset of 50, a line that ends at offset 75
        // is 25 short, more than two characters, and closes its paragraph.
        return measure >= 0 && P.endoffset - measure > 2 * em;
    }

    // Judges a line without a paragraph gap by where it starts. Rules are tried in order and the
    // first that applies returns, often without setting a state, which keeps the line in the
    // current paragraph. The last rule can mark the line before instead of this one, so a state
    // may still change one step after its line was handled.
    void indentation(zep_line_struct_info &L, zep_line_struct_info &P, zep_line_struct_info *Q,
                     zep_line_struct_info *N, const wf_word *W, const wf_word *V, double F) {
        const double T = sp.T, I = 3 * F;
        const wf_word *Pl = words[P.last];
        const double ws = wf_word_fontsize(W);
        // Three space widths are the limit for alignment: with a space of 2.5, starts at 72 and 78
        // are aligned and starts at 72 and 84 are not.
        if (std::fabs(L.startoffset - P.startoffset) <= I) {
            // Carries the label mark down through the lines aligned with the labelled one, so that
            // later lines know they lie inside an item.
            if (P.labelline) L.labelline = 1;
            if (P.dropcap || P.dropcapcont) {
                L.dropcapcont = 1;
                return;
            }
            // A size change alone is no break: if the line before began at 14 but ended at 10 and
            // this line is 10, the text runs on. When its last word is raised or lowered, that
            // word's size proves nothing and the difference between the content words decides.
            if (std::fabs(wf_word_fontsize(V) - ws) > T) {
                if (supsub(Pl))
                    state(L, WF_LINE_NEWPARA, "Set Paragraph state_13 for line, word: ");
                else if (std::fabs(wf_word_fontsize(Pl) - ws) > T)
                    state(L, WF_LINE_NEWPARA, "Set Paragraph state_14 for line, word: ");
                return;
            }
            if (short_cjk_line(L, P, Q, N, W)) L.state = WF_LINE_NEWPARA;
            return;
        }
        if (P.dropcapcont) {
            // the first line below the drop cap
            L.dropcapcont = 0;
            return;
        }
        // Centred text: the line ends differ but the middles agree within two spaces. A line from
        // 100 to 300 under one from 80 to 320 has the centre 200 in both cases and stays in the
        // paragraph. The range of centres seen so far is handed on, so small drifts do not break a
        // long centred block.
        if (std::fabs(L.endoffset - P.endoffset) > I &&
            (std::fabs(L.centrelow - P.centrelow) < 2 * F || std::fabs(L.centrehigh - P.centrehigh) < 2 * F)) {
            L.centrelow = std::min(L.centrelow, P.centrelow);
            L.centrehigh = std::max(L.centrehigh, P.centrehigh);
            return;
        }
        if (std::fabs(wf_word_fontsize(V) - ws) > T) {
            if (supsub(Pl))
                state(L, WF_LINE_NEWPARA, "Set Paragraph state_16 for line, word: ");
            else if (std::fabs(wf_word_fontsize(Pl) - ws) > T)
                state(L, WF_LINE_NEWPARA, "Set Paragraph state_17 for line, word: ");
            return;
        }
        if (W->flags2 & WF_PARA_RULE) {
            state(L, WF_LINE_NEWPARA, "Set Paragraph state_18 for line, word: ");
            return;
        }
        // an indented CJK line after one that ends short of the measure
        // opens the next paragraph, even when the short line opened its own
        if (short_cjk_line(L, P, Q, N, W)) {
            L.state = WF_LINE_NEWPARA;
            return;
        }
        // Nothing below to compare with. The indent opens a paragraph unless the line before
        // opened one; in that case this is probably its second line, set back from an indented
        // first line.
        if (!N || N->forcedbreak) {
            if (P.state == WF_LINE_NONE) state(L, WF_LINE_NEWPARA, "Set Paragraph state_19 for line, word: ");
            return;
        }
        // A different start is normal after a first line or a label, so it is no sign of a break
        // unless the two lines are out of order and forced apart.
        if (P.state != WF_LINE_NONE || P.labelkind != WF_LABEL_NONE) {
            if (P.reversegap && L.forcedbreak) state(L, WF_LINE_NEWPARA, "Set Paragraph state_24 for line, word: ");
            return;
        }
        // This line differs from both its neighbours, which makes it an indented first line.
        if (std::fabs(L.startoffset - N->startoffset) >= I) {
            state(L, WF_LINE_NEWPARA, "Set Paragraph state_23 for line, word: ");
            return;
        }
        // L and N aligned: P is the odd line
        const double pq = Q ? std::fabs(P.startoffset - Q->startoffset) : 0;
        bool hanging = !Q || pq > I;
        if (!hanging) {
            if (Q->state == WF_LINE_NONE || L.labelkind >= 1 || Q->dropcap) {
                if (P.labelline) state(L, WF_LINE_NEWPARA, "Set Paragraph state_22 for line, word: ");
                return;
            }
            hanging = true;
        }
        // Example with a limit of 7.5 and starts at 72, 90, 72, 72, where the first line opened a
        // paragraph: the line at 90 got no state, because it followed an opening line. Now the
        // third line finds it offset on both sides and marks it as the start of the paragraph they
        // share. Below a label, the new paragraph starts at this line instead.
        if (P.labelline && !L.labelline && Q && pq < 1.5 * F)
            state(L, WF_LINE_NEWPARA, "Set Paragraph state_21 for line, word: ");
        else
            state(P, WF_LINE_NEWPARA, "Set Paragraph state_20 for line, word: ");
    }

    // The box of a drop cap: its lower corners and its first run's start
    // and end raised by the run's height.
    static void widen_by_dropcap(wf_box *box, const wf_word *w) {
        const wf_snip *s = first_run(w);
        if (!s) return;
        const bas_vector a{s->matrix.e + s->boxhvec().x, s->matrix.f + s->boxhvec().y};
        const bas_vector b{s->end.x + s->boxhvec().x, s->end.y + s->boxhvec().y};
        wf_box c;
        c.p[0] = w->box.p[0];
        c.p[1] = a;
        c.p[2] = b;
        c.p[3] = w->box.p[3];
        wf_get_box_union(box, c, nullptr);
    }

    // Walks the lines once with one open record. Lines without a state add their box to it; the
    // others set flags on their first word and open the next record. A record is appended when its
    // successor opens, or after the loop, so its box is complete by then.
    void records() {
        const int nl = nlines();
        const bool shadowdetect = wf_has_custom_attribute(ctx, WF_CUSTOM_SHADOW);
        bool open = false;
        zep_para_struct_info cur{};
        int starts = 0;  // paragraph starts on the first words of the records begun
        for (int i = 0; i < nl; ++i) {
            wf_tick(ctx, WF_TICK_PARA);
            zep_line_struct_info &L = line(i);
            if (L.state == WF_LINE_NONE) {
                if (open) wf_get_box_union(&cur.box, L.box, nullptr);
                continue;
            }
            const int wi = L.first;
            wf_word *w = words[wi];
            int32_t fl = 0;
            int recfirst = wi;
            if (L.labelkind >= 1 && L.state == WF_LINE_LISTPARA) {
                fl = WF_PARA_LISTITEM;
            } else {
                // A lowercase first letter usually means the sentence runs on, so the start flag
                // is withheld although a record is still made. Records and start flags can
                // therefore differ in number.
                const wf_snip *r = first_run(w);
                const bool starts_para =
                    L.dropcap || L.cellchange || L.state == WF_LINE_GAPPARA || !(r && (wf_word_first_class(w) & WF_CLASS_LOWER));
                if (r && (r->flags & R_AFTER_BREAK)) {
                    const wf_word *b = wi > 0 ? words[wi - 1] : nullptr;
                    const wf_snip *bl = b ? last_run(b) : nullptr;
                    if (wi < 2) {
                        if (starts_para) fl |= WF_PARA_START;
                        // The first word is the tail of a word broken over the line end and
                        // belongs to the text before it, so the record begins at the following
                        // word if there is one.
                        if (wi + 1 < n) recfirst = wi + 1;
                    } else if (b && b->logical == w->logical - 1 && bl && (bl->flags & R_HYPHEN)) {
                        // the word continues the one hyphenated on the line before
                        if (L.dropcap) fl |= WF_PARA_START;
                        if (wi + 1 < n) recfirst = wi + 1;
                    } else {
                        fl |= WF_PARA_START;
                    }
                } else if (starts_para) {
                    fl |= WF_PARA_START;
                }
            }
            w->flags2 |= fl;
            // An open record can begin on this very word if the line before held just the tail of
            // a hyphenated word and its record was moved on by one. A second record for the same
            // word would be a duplicate.
            if (!(open && cur.first == wi)) {
                if (open) {
                    // Counted when the record closes, before cur is replaced. If the first words
                    // of three records have the start flag, have it, and lack it, four records get
                    // the ordinals 0, 1, 2, 2.
                    starts += (words[cur.first]->flags2 & WF_PARA_START) ? 1 : 0;
                    wf_append_para_record(ctx, cur);
                }
                cur = zep_para_struct_info{};
                cur.ordinal = starts;
                cur.first = recfirst;
                cur.line = i;
                cur.box = L.box;
                // The line box can take its upper corner from the content word, so the label's own
                // box is added to cover a taller label.
                if (wi != L.content) wf_get_box_union(&cur.box, w->box, nullptr);
                if (w->flags1 & A_DROPCAP) widen_by_dropcap(&cur.box, w);
                open = true;
            }
            words[recfirst]->flags2 |= WF_PARA_RECORD;
            if (shadowdetect && w->shadow && (w->flags2 & (WF_PARA_START | WF_PARA_RECORD))) shadow_start(w, wi, &cur);
        }
        if (open) wf_append_para_record(ctx, cur);
    }

    // A paragraph that starts at a shadow word starts at its visible copy.
    void shadow_start(wf_word *w, int wi, zep_para_struct_info *cur) {
        for (int j = wi + 1; j < n; ++j) {
            wf_word *x = words[j];
            if (!has_text(x)) continue;
            if (!wf_same_us_text(x->text, w->text)) return;
            if (x->shadow || !ordinary(x)) return;
            x->flags1 |= w->flags1;
            x->flags2 |= WF_PARA_START | WF_PARA_RECORD;
            cur->first = j;
            return;
        }
    }

    // At line granularity and coarser, paragraph boxes that overlap the
    // reference paragraph's are merged into it.
    void merge_boxes() {
        const int np = wf_para_record_count(ctx);
        zep_para_struct_info *ref = nullptr;
        wf_box refx{};
        auto expanded = [&](const zep_para_struct_info &p) {
            wf_box b;
            const bas_matrix frame = wf_word_frame_of(words[p.first]);
            wf_expand_box(p.box, &b, &frame, 0, 5);
            return b;
        };
        for (int i = 0; i < np; ++i) {
            zep_para_struct_info *p = wf_para_record(ctx, i);
            if (p->first < 0 || p->first >= n) continue;
            const wf_word *fw = words[p->first];
            // A paragraph in the same direction that carries a start or list item flag becomes the
            // new reference. What remains to be merged are records without such a flag or in
            // another direction.
            if (!ref || (fw->alpha == words[ref->first]->alpha && (fw->flags2 & (int32_t{WF_PARA_START} | WF_PARA_LISTITEM)))) {
                ref = p;
                refx = expanded(*p);
                continue;
            }
            wf_box out;
            // A result of 1 is treated as no overlap, and the record stays on its own.
            if (wf_is_box_intersect2(ctx, expanded(*p), refx, &out) == 1) continue;
            p->first = -1;
            p->line = -1;
            wf_get_box_union(&ref->box, p->box, nullptr);
            // The reference has grown, so the next paragraph must be tested against the new box.
            refx = expanded(*ref);
        }
    }

    // Drawn rules between a line and the reference line before it: they
    // mark the line records (state and rule flag) and the log.
    void rules() {
        const bool hor = wf_has_rule_objects(ctx, 1) != 0, ver = wf_has_rule_objects(ctx, 0) != 0;
        if (!hor && !ver) return;
        // 0, pi, pi/2, 3 pi/2 as 0 to 3; -1 for any other direction
        auto quadrant = [](double a) {
            const double q[4] = {0, std::numbers::pi, std::numbers::pi / 2, 3 * std::numbers::pi / 2};
            for (int i = 0; i < 4; ++i)
                if (std::fabs(a - q[i]) < 1e-4 || (i == 0 && std::fabs(a - 2 * std::numbers::pi) < 1e-4)) return i;
            return -1;
        };
        const int nl = nlines();
        int pi = 0;
        for (int i = 1; i < nl; ++i) {
            wf_tick(ctx, WF_TICK_PARA);
            zep_line_struct_info &L = line(i), &P = line(pi);
            // A line that already breaks becomes the reference for the lines after it, so rules
            // are looked for inside paragraphs and not across their borders.
            if (L.state != WF_LINE_NONE || L.forcedbreak) {
                pi = i;
                continue;
            }
            const int ql = quadrant(L.direction), qp = quadrant(P.direction);
            const bool horizontal = ql >= 0 && ql < 2 && qp >= 0 && qp < 2;
            const bool vertical = ql >= 2 && qp >= 2;
            if (!(horizontal && hor) && !(vertical && ver)) continue;
            const bas_rect l = wf_box_rect(L.box), p = wf_box_rect(P.box);
            if (horizontal) {
                const bool apart = l.llx > p.urx || p.llx > l.urx;
                // Lines side by side, or a line that lies before the reference in reading
                // direction, have no common space in which a rule could separate them; the search
                // goes on from this line.
                if (apart || (ql == 0 ? l.lly > p.lly : l.ury < p.ury)) {
                    pi = i;
                    continue;
                }
            } else {
                const bool apart = l.lly > p.ury || p.lly > l.ury;
                if (apart || (ql == 2 ? l.llx > p.llx : l.urx < p.urx)) {
                    pi = i;
                    continue;
                }
            }
            // The searched area covers both lines entirely, not just the space between them.
            const bas_rect r{std::min(l.llx, p.llx), std::min(l.lly, p.lly), std::max(l.urx, p.urx),
                             std::max(l.ury, p.ury)};
            if (!(wf_rule_objects_hit(ctx, horizontal ? 1 : 0, r) > 0)) continue;
            static const char *const texts[4] = {"Set Paragraph state_07 for line, word: ",
                                                 "Set Paragraph state_06 for line, word: ",
                                                 "Set Paragraph state_08 for line, word: ",
                                                 "Set Paragraph state_09 for line, word: "};
            // Which line is marked depends on the direction: at 0 and 3 pi/2 it is the later one,
            // at pi and pi/2 the reference. As records() has already run, the new state does not
            // create a paragraph record.
            zep_line_struct_info &marked = (ql == 0 || ql == 3) ? L : P;
            marked.rule = 1;
            state(marked, WF_LINE_NEWPARA, texts[ql]);
        }
    }
};

}  // namespace

// Relies on the final start and list item flags, so it has to run after everything that sets them.
// A paragraph's end is found at the next start, which means the last paragraph in the list gets no
// end mark here.
void mark_paragraph_ends(wf_context *ctx, wf_word **words, int n) {
    const bool shadowdetect = wf_has_custom_attribute(ctx, WF_CUSTOM_SHADOW);
    wf_word *prev = nullptr;
    for (int i = 0; i < n; ++i) {
        wf_word *w = words[i];
        // any start, a list item's too, ends the paragraph before it;
        // labels, shadows and link roles are passed over when looking for
        // its last word
        if ((w->flags2 & (int32_t{WF_PARA_START} | WF_PARA_LISTITEM)) && prev) prev->flags2 |= WF_PARA_LAST;
        if ((shadowdetect && w->shadow) || !ordinary(w) || (w->flags1 & A_LABEL) || !has_text(w)) continue;
        prev = w;
    }
}

void set_skipped_paragraph(wf_context *ctx, wf_word **words, int n) {
    if (n <= 0) return;
    words[0]->flags2 |= WF_PARA_START | WF_PARA_RECORD;
    zep_para_struct_info p{};
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (!ordinary(words[i])) continue;
        // The first box is copied instead of joined, so that the zeroed box of the new record
        // takes no part in the union.
        if (!any)
            p.box = words[i]->box;
        else
            wf_get_box_union(&p.box, words[i]->box, nullptr);
        any = true;
    }
    wf_append_para_record(ctx, p);
    mark_paragraph_ends(ctx, words, n);
}

}  // namespace wf_detail

namespace {
// Counts beyond the int range are cut to INT32_MAX, since the passes work with int indices.
int word_count(size_t count) { return count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(count); }
}  // namespace

void wf_set_skipped_paragraph(wf_context *ctx, wf_word **words, size_t count) {
    wf_free_para_records(ctx);
    set_skipped_paragraph(ctx, words, word_count(count));
}

// Entry point for a page's ordered words. Records of an earlier run are freed on both paths before
// new ones are made, and an empty word list leaves the context without records.
void wf_set_paragraph(wf_context *ctx, wf_word **words, size_t count) {
    if (ctx->phase == 9) {
        wf_set_skipped_paragraph(ctx, words, count);
        return;
    }
    wf_free_para_records(ctx);
    const int n = word_count(count);
    if (n <= 0) return;
    // leading words up to the first that can start a line
    int start = 0;
    // Words that cannot open a line still get the start marks, and so does the first one that can.
    // The scan then begins at that word.
    for (; start < n; ++start) {
        wf_word *w = words[start];
        w->flags1 |= A_LINESTART;
        w->flags2 |= WF_PARA_START;
        if (ordinary(w) && !w->shadow && has_text(w)) break;
    }
    // No word can carry a line: the flags stay, but neither line nor paragraph records exist.
    if (start >= n) {
        mark_paragraph_ends(ctx, words, n);
        return;
    }
    scan_lines(ctx, words, n, start);
    para_pass pass{ctx, words, n, spacing_of(ctx->opts.linespacing)};
    pass.neighbours();
    wf_line_runs runs;
    // List labels are looked for after the gaps are known and before breaks(), which reads the
    // label kind of each line. The same runs object is passed again to wf_para_lists() below.
    if (ctx->opts.list && ctx->opts.bidilevel != 2) wf_para_list_labels(ctx, words, n, &runs);
    pass.breaks();
    pass.records();
    pass.rules();
    if (ctx->opts.list) wf_para_lists(ctx, words, n, &runs);
    if (ctx->opts.granularity >= 2) pass.merge_boxes();
    // Comes last because the list step above receives the words too and the end marks depend on
    // their final flags.
    mark_paragraph_ends(ctx, words, n);
}
