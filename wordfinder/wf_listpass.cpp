// The list passes of the paragraph analysis: label candidates at line
// starts with their confirmation by sequence, and the lists and list items
// built on the paragraph records, nested by indentation and carried over
// pages through the document-wide list records.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_doclists.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_lists.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"

namespace wf_detail {
namespace {

// Tolerance for taking a distance as zero: labelled() uses it for the offset across the line
// between two boxes, unlabelled() for a line's offset from the list.
constexpr double EPS = 1e-4;
// Lines a label looks ahead or back for its sequence: the search stays
// linear on a page of many lines.
constexpr int SCAN_LINES = 1000;

// Bits of a word's flags1. A_LABEL is set by confirm() on a line's first word and read by visit()
// in the list pass, so it carries the result of the first pass to the second.
enum : int32_t {
    A_LABEL = 0x40,
    A_LINESTART = 0x1000,
    A_ZONESTART = 0x2000,
    A_CELLSTART = 0x10000,
    A_TABLECELL = 0x40000,
    A_RTL = 0x1000000,
    A_UNICODE_SPLIT = 0x4000000
};
// The marks that travel with a paragraph's start when shift_para() moves it. WF_PARA_LAST is left
// out because it belongs to the word that ends a paragraph, not to the one that starts it.
constexpr int32_t PARA_FLAGS = WF_PARA_START | WF_PARA_RECORD | WF_PARA_LISTITEM;

// The word's first run's space width and class bits.
double space_width(const wf_word *w) {
    // A missing word or a width that is not finite counts as 0. Limits built as a multiple of the
    // width then shrink to 0 instead of turning into NaN, which would make every comparison false.
    const double v = w ? std::fabs(wf_word_first_spacewidth(w)) : 0;
    return std::isfinite(v) ? v : 0;
}
uint32_t first_class(const wf_word *w) { return w ? wf_word_first_class(w) : 0; }
bool rtl_word(const wf_word *w) { return (w->flags1 & A_RTL) != 0; }
double left_x(const wf_word *w) { return w->box.p[0].x; }
double right_x(const wf_word *w) { return w->box.p[3].x; }

// Measures from one point to another along the direction angle (u) and across it (v). A result
// that is not finite becomes HUGE_VAL, so it fails the tests for "near" and passes those for "too
// far".
void offsets(bas_vector from, double angle, bas_vector to, double *u, double *v) {
    wf_find_linear_xy_offsets(u, v, from.x, from.y, angle, to.x, to.y);
    if (!std::isfinite(*u)) *u = HUGE_VAL;
    if (!std::isfinite(*v)) *v = HUGE_VAL;
}

// Joins the texts of words from to to, both included, and skips words without text. The holder
// owns the string until release(); after that the caller does, here the label of a line record.
bas_us *concat_texts(wf_context *ctx, wf_word **words, int from, int to) {
    bas_us_holder t(zep_bas_us_new(ctx->core, nullptr, 0));
    for (int i = from; i <= to; ++i)
        if (words[i]->text) zep_bas_us_concat(t.get(), words[i]->text);
    return t.release();
}

int othernum(const wf_word *w) { return first_class(w) & WF_CLASS_OTHERNUM ? 1 : 0; }

// The entry of line i's slot (0 the label's first word, 1 the content
// word) for the word; read from the word's record when it holds another.
const wf_run_facts &run_facts(wf_line_runs &runs, wf_word *const *words, int i, int slot, int word) {
    const size_t k = 2 * static_cast<size_t>(i) + static_cast<size_t>(slot);
    if (k >= runs.at.size()) runs.at.resize(k + 1);
    wf_run_facts &f = runs.at[k];
    // The stored word index is the key. When a line's content or label has moved to another word,
    // the entry no longer matches and is read afresh.
    if (f.word != word) {
        const wf_word *w = words[word];
        f.word = word;
        f.classword = first_class(w);
        f.spacewidth = space_width(w);
    }
    return f;
}

// ---------------------------------------------------------------------------
// Label passes

struct label_pass {
    wf_context *ctx;
    wf_word **words;
    int n;
    int nl;
    // Shared with the list pass when the caller hands the same object to both, so the facts read
    // here need not be read from the words again.
    wf_line_runs &runs;

    zep_line_struct_info &line(int i) { return *wf_line_record(ctx, i); }
    // The line's words must lie inside the word array, with the content word between first and
    // last. The methods below index words[] from these fields without further checks, so lines
    // that fail are skipped.
    bool valid(const zep_line_struct_info &L) const {
        return L.first >= 0 && L.last < n && L.first <= L.content && L.content <= L.last;
    }

    static bool same_run_sizes(const wf_word *w) { return !w->mixedsizes; }

    // The first runs of the label's first word and of the content word.
    double label_space(int i, const zep_line_struct_info &L) {
        return run_facts(runs, words, i, 0, L.firstlabel).spacewidth;
    }
    double content_space(int i, const zep_line_struct_info &L) {
        return run_facts(runs, words, i, 1, L.content).spacewidth;
    }
    // Answers 1 or 0 from the cached class bits of the label's first word, the form in which the
    // document list check takes it.
    int label_othernum(int i, const zep_line_struct_info &L) {
        return run_facts(runs, words, i, 0, L.firstlabel).classword & WF_CLASS_OTHERNUM ? 1 : 0;
    }

    // Part 1: a numbered label at the start of a line becomes a candidate.
    // The line's first runs are read while its words are at hand.
    void candidates() {
        // Entries are believed when their word index matches, so any left from an earlier use of
        // the object have to go before the first lookup.
        runs.at.assign(2 * static_cast<size_t>(nl), wf_run_facts{});
        for (int i = 0; i < nl; ++i) {
            wf_tick(ctx, WF_TICK_LABELS);
            zep_line_struct_info &L = line(i);
            if (!valid(L)) continue;
            // Lines that already carry a label, and right-to-left lines, are left as they are.
            if (L.labelkind == WF_LABEL_NONE && !L.rtl) candidate(L);
            // Read after candidate(), which may move the label and the content to other words.
            // Entries taken before it would be keyed to the wrong words and be read a second time.
            run_facts(runs, words, i, 0, L.firstlabel);
            run_facts(runs, words, i, 1, L.content);
        }
    }

    // Tries three shapes at the content word: a single word such as "3.", a number followed by a
    // bracket word, and a number between two bracket words. The line record is written just at the
    // end, so every early return leaves it untouched. On success the content moves to the word
    // after the label.
    void candidate(zep_line_struct_info &L) {
        const int wi = L.content;
        const wf_word *W = words[wi];
        if (!same_run_sizes(W)) return;
        wf_label_kind k = WF_LABEL_NONE;
        int wellformed = wf_is_numbered_lbls(ctx, W, &k);
        // A line whose one remaining word is no number has neither a label nor room for a
        // bracketed one.
        if (k <= 0 && wi == L.last) return;
        int first = wi, num = wi, last = wi;
        bool completed = false;
        // The bracket class is asked just for a word of one glyph, a bracket that stands alone. A
        // bracket inside a longer word such as "(3)" is judged with that word.
        const wf_bracket_class wb = W->glyphcount == 1 && W->text
                                        ? wf_label_bracket_class(zep_bas_detail::us_data(W->text),
                                                                 zep_bas_us_length(W->text))
                                        : WF_BRACKET_NONE;
        if (wb == WF_BRACKET_OPENING) {
            // ( 3 ): the number is the next word, the one after closes it
            if (wi + 2 > L.last) return;
            num = wi + 1;
            // This call overwrites k, so the label gets the kind of the word between the brackets.
            // With the bracket at word 10, the number is word 11 and the closing word 12; if 12
            // does not match the opening, the line gets no label.
            wellformed = wf_is_numbered_lbls(ctx, words[num], &k);
            if (!wf_is_numbered_lbls_right_closing_match(W->text, words[num + 1]->text)) return;
            last = num + 1;
            completed = true;
        } else if (k > 0 && !wellformed && wi + 1 <= L.last) {
            // 3 then . or ): a bracket word right after the number
            const wf_word *N = words[wi + 1];
            // The bracket has to be a word of one glyph in the same font size as the number. A
            // sign of another size is not joined to it.
            if (wf_word_fontsize(N) == wf_word_fontsize(W) && N->glyphcount == 1 && N->text &&
                wf_label_bracket_class(zep_bas_detail::us_data(N->text), zep_bas_us_length(N->text)) !=
                    WF_BRACKET_NONE) {
                double u, v;
                offsets(W->box.p[3], W->alpha, N->box.p[0], &u, &v);
                // The gap must be smaller than the bracket's own space width: with a width of 2.5,
                // a gap of 1 joins the bracket and a gap of 3 does not. Without the join the
                // number stays not well formed and is refused further down.
                if (u < space_width(N)) {
                    last = wi + 1;
                    completed = true;
                }
            }
        }
        if (k <= 0) return;
        const wf_word *NW = words[num];
        // Letters are the weakest evidence, since any short word can look like a label, so they
        // have to pass a test of their own.
        if ((k == WF_LABEL_LETTER_UPPER || k == WF_LABEL_LETTER_LOWER) && !letter_label(NW, k)) return;
        // A label completed by separate bracket words has had its shape checked above. One that is
        // a single word must be well formed by itself: "(a)" passes here, "(a" does not.
        if (!completed) {
            if (!wellformed || !NW->text) return;
            const size_t len = zep_bas_us_length(NW->text);
            const uint16_t *u = zep_bas_detail::us_data(NW->text);
            // an opening bracket that nothing closes
            if (len && (u[0] == '(' || u[0] == '<' || u[0] == '[') && !(u[len - 1] == ')' || u[len - 1] == '>' ||
                                                                        u[len - 1] == ']'))
                return;
        }
        // When the label fills the whole line, the content stays on the label's word. The list
        // pass relies on this to see that nothing follows the label on its line.
        int content = L.content;
        if (last < L.last) {
            const wf_word *C = words[last + 1];
            // The word after the label can still refuse it: a single glyph, not a quote, for which
            // the class break test reports a break, or a word marked A_UNICODE_SPLIT.
            const wf_snip *r = C->glyphcount == 1 ? C->glyphs[0].snip : nullptr;
            if (r && !(wf_word_first_class(C) & WF_CLASS_QUOTE) && wf_snippet_class_break(ctx, r) != WF_BREAK_NONE)
                return;
            if (C->flags1 & A_UNICODE_SPLIT) return;
            content = last + 1;
        }
        L.label.text = concat_texts(ctx, words, first, last);
        // Font and size come from the number's word and not from the bracket around it, which can
        // be set in another font.
        L.label.fontid = wf_word_fontid(NW);
        L.label.fontsize = wf_word_fontsize(NW);
        L.firstlabel = first;
        L.lastlabel = last;
        if (content != L.content) {
            L.content = content;
            // The offset now is that of the content, not of the label. confirmation() compares
            // following lines with it and puts the first word's edge back once it is done with the
            // line.
            L.startoffset = rtl_word(words[content]) ? right_x(words[content]) : left_x(words[content]);
        }
        // A negative kind marks a candidate, the positive value a confirmed label. confirm() turns
        // the sign; whatever is still negative at the end of the list pass is cleared there.
        L.labelkind = static_cast<wf_label_kind>(-k);
    }

    // A letter label is one letter, a repeated letter (aa) or a Roman
    // numeral (iv): a word such as "end." that closes a paragraph is none.
    static bool letter_label(const wf_word *w, wf_label_kind k) {
        if (!w->text) return false;
        const uint16_t *u = zep_bas_detail::us_data(w->text);
        // Cuts one punctuation unit from the front and all of them from the end, so "(iv)." is
        // judged as "iv". Nothing left means no label.
        size_t b = 0, e = zep_bas_us_length(w->text);
        if (e && wf_is_label_punct_unit(u[0])) ++b;
        while (e > b && wf_is_label_punct_unit(u[e - 1])) --e;
        if (e <= b) return false;
        bool same = true;
        // A single letter passes because there is no second one to differ. "aa" passes too, while
        // "end" stops at its second letter and is left to the Roman test.
        for (size_t i = b + 1; i < e && same; ++i) same = u[i] == u[b];
        // The first argument picks the case, 3 for upper and 4 for lower case numerals. "iv" is
        // kept this way although its letters differ.
        return same || roman_units(k == WF_LABEL_LETTER_UPPER ? 3 : 4, u + b, e - b) > 0;
    }

    // Kind without the sign, so that a candidate compares equal to a confirmed label of the same
    // kind.
    int abskind(const zep_line_struct_info &L) const { return std::abs(static_cast<int>(L.labelkind)); }

    // The flag on the first word matters as much as the kind: through it visit() takes the line as
    // a start even if the word has no line start mark.
    void confirm(zep_line_struct_info &L, int k) {
        L.labelkind = static_cast<wf_label_kind>(k);
        words[L.first]->flags1 |= A_LABEL;
    }

    int doc_continues(int i, const zep_line_struct_info &L) {
        return wf_doc_list_continues(ctx, &L.label, label_othernum(i, L));
    }

    // A label far from what follows it is no label.
    bool detached(int i, zep_line_struct_info &L) {
        const wf_word *LW = words[L.lastlabel];
        if (L.lastlabel == L.last) {
            // A label alone on the last line has nothing to be measured against and is not called
            // detached.
            if (i + 1 >= nl) return false;
            const zep_line_struct_info &N = line(i + 1);
            if (!valid(N)) return false;
            double u, v;
            offsets(LW->box.p[3], LW->alpha, words[N.first]->box.p[0], &u, &v);
            // The next line's first word must be near in both directions. With a label space of 3
            // the limit along the line is 60, and across it the height of the label's line.
            return u > 20 * label_space(i, L) || std::fabs(v) > L.height;
        }
        if (L.content > L.lastlabel) {
            // the gap from the label to the line's content
            double u, v;
            offsets(LW->box.p[3], LW->alpha, words[L.content]->box.p[0], &u, &v);
            return u > 20 * space_width(LW);
        }
        return false;
    }

    // Part 2: candidates are confirmed by their sequence.
    void confirmation() {
        // S is the line of the last label accepted, -1 before the first. hc goes to 0 at the first
        // label with the WF_CLASS_OTHERNUM bit and stays 0 for the rest of the pass; the sequence
        // test takes it as an argument.
        int S = -1;
        int hc = 1;
        for (int i = 0; i < nl; ++i) {
            zep_line_struct_info &L = line(i);
            if (L.labelkind == WF_LABEL_NONE || !valid(L)) continue;
            wf_tick(ctx, WF_TICK_LABELS);
            if (label_othernum(i, L)) hc = 0;
            int k = abskind(L);
            // Two spaces of the content's font are the tolerance within which two offsets count as
            // the same indentation.
            const double t = 2 * content_space(i, L);
            // The outcome of the steps below. confirmed: the kind is set positive. lost: the line
            // has no label. succ: it follows S in sequence but differs in kind, with no forced
            // break. became: it was accepted and is the new S. A line confirmed without being
            // accepted leaves S where it was.
            bool confirmed = false, lost = false, succ = false, became = false;
            // the document's lists do not change in this pass: asked once
            // per line, not for every following line without a label
            int doc_cont = -1;
            auto doc_continues_once = [&] {
                if (doc_cont < 0) doc_cont = doc_continues(i, L);
                return doc_cont != 0;
            };
            auto accept = [&](int kind) {
                confirm(L, kind);
                confirmed = became = true;
                S = i;
            };
            // The strongest evidence comes first: the label continues the last accepted one. A
            // change of kind without a forced break does not settle it, but succ makes the search
            // ahead more lenient.
            if (S >= 0 && wf_is_seq_numbered_lbl(ctx, static_cast<wf_label_kind>(k), hc, &line(S).label, &L.label).match) {
                if (L.forcedbreak || abskind(line(S)) == k)
                    accept(k);
                else
                    succ = true;
            }
            if (!confirmed && !succ) {
                // Distance is checked after the sequence has failed to decide, so a label that
                // continues the sequence is kept however far its text stands.
                if (detached(i, L)) {
                    L.labelkind = WF_LABEL_NONE;
                    lost = true;
                } else if (S >= 0 && (L.forcedbreak || abskind(line(S)) == k)) {
                    // No sequence is needed here: the same kind as the last accepted label, or a
                    // forced break, is enough once some label has been accepted.
                    accept(k);
                }
            }
            if (!confirmed && !lost) {
                // At most SCAN_LINES lines are read: for i = 5 on a page of 5000 lines the end is
                // 1006, and j runs from 6 to 1005.
                const int end = i + 1 + SCAN_LINES < nl ? i + 1 + SCAN_LINES : nl;
                bool ended = false;
                for (int j = i + 1; j < end && !ended; ++j) {
                    zep_line_struct_info &N = line(j);
                    // A next line that starts where this label's content starts looks like the
                    // second line of an item. With a space of 2.5 the tolerance is 5, so content
                    // at 90 and a next line at 92 confirm the label. This holds for the directly
                    // following line and no other.
                    if (j == i + 1 && std::fabs(N.startoffset - L.startoffset) < t) {
                        accept(k);
                        ended = true;
                        break;
                    }
                    const int nk = abskind(N);
                    if (nk == k) {
                        wf_label_kind kk = static_cast<wf_label_kind>(k);
                        // The next label of the same kind usually decides. If it continues this
                        // one, both are confirmed, and this line becomes S, against which the
                        // other is tested when its turn comes.
                        if (wf_is_seq_numbered_lbl(ctx, kk, hc, &L.label, &N.label).match) {
                            accept(k);
                            if (valid(N)) confirm(N, k);
                        } else if (S >= 0 && (L.forcedbreak || succ || wf_is_initial_list_label(ctx, &kk, nullptr, &L.label))) {
                            // kk is passed by address to the test before, so the kind accepted is
                            // the one that call leaves in it, which need not be k.
                            accept(kk);
                        } else if (std::fabs(N.startoffset - L.startoffset) < t) {
                            // Same kind and same indentation but no sequence: the two numbers do
                            // not belong to a list, and this line loses its label.
                            L.labelkind = WF_LABEL_NONE;
                            lost = true;
                        } else {
                            continue;
                        }
                        ended = true;
                    } else if (nk != 0 || succ || doc_continues_once()) {
                        // A label of another kind in between, a sequence across kinds or a list of
                        // the document is enough to confirm, but the search goes on. A later line
                        // of the same kind can still accept the label or take it away.
                        confirm(L, k);
                        confirmed = true;
                    }
                }
                // The last line of the page has no line after it to speak against it, so a label
                // that got this far is accepted.
                if (!ended && !lost && i == nl - 1) accept(k);
            }
            if (!became && !lost && i >= 3) {
                // Looks back for a confirmed label of the same kind. Candidates do not count, as
                // their kind is negative and the comparison is made with the sign. This confirms
                // the line but does not make it S.
                const int stop = i - SCAN_LINES > 0 ? i - SCAN_LINES : 0;
                for (int j = i - 1; j >= stop; --j)
                    if (static_cast<int>(line(j).labelkind) == k) {
                        confirm(L, k);
                        break;
                    }
            }
            const wf_word *F = words[L.first];
            // Back to the edge of the first word, which the list pass compares with the next
            // line's. It has to come last, because the tests above need the offset of the content.
            L.startoffset = rtl_word(F) ? right_x(F) : left_x(F);
        }
    }
};

// ---------------------------------------------------------------------------
// List pass

// The paragraph record at from now starts at to (paramap: records by
// first word, kept up to date; null to search the records).
void shift_para(wf_context *ctx, wf_word **words, int n, int32_t *paramap, int from, int to, bool duplicate) {
    // An index out of range, or a move to the same word, changes nothing, so callers need not test
    // for a label and content that share a word.
    if (from < 0 || to < 0 || from >= n || to >= n || from == to) return;
    int r = -1;
    if (paramap) {
        // The map gives the record in one step. Without it the records are searched in order and
        // the first that starts at the word is taken.
        r = paramap[from];
    } else {
        const int np = wf_para_record_count(ctx);
        for (int i = 0; i < np && r < 0; ++i)
            if (wf_para_record(ctx, i)->first == from) r = i;
    }
    if (r >= 0) {
        if (duplicate) {
            // Copied by value, and the record is fetched again afterwards, so no pointer into the
            // records is held across the append. The copy goes on starting at from and takes the
            // old count as its ordinal: with 7 records it gets 7. The original is the one that
            // moves.
            zep_para_struct_info copy = *wf_para_record(ctx, r);
            copy.ordinal = wf_para_record_count(ctx);
            wf_append_para_record(ctx, copy);
        }
        wf_para_record(ctx, r)->first = to;
        if (paramap) {
            if (paramap[to] < 0 || !duplicate) paramap[to] = r;
            if (!duplicate) paramap[from] = -1;
        }
    }
    // The marks move even if no record starts at the word. With duplicate set both words carry
    // them, since both then start a paragraph.
    words[to]->flags2 |= words[from]->flags2 & PARA_FLAGS;
    if (!duplicate) words[from]->flags2 &= ~PARA_FLAGS;
}

// A list that competes with a table for the same words.
void conflict(wf_context *ctx, int mode, wf_word **words, int n, const zep_list &l, int32_t *paramap) {
    if (!l.items) return;
    const int items = zep_bas_vtr_size(l.items);
    // These two settings judge the conflict by the cells the labels stand in. The others judge it
    // by the table marks of the zones.
    const bool vector = ctx->opts.structures == 5 || ctx->opts.structures == 6;
    wf_ls_finder *lsf = ctx->lsf;
    const size_t nz = lsf ? lsf->nzones : 0;
    // zones by their number: the zone order has moved them in the list
    std::vector<wf_zone *> byzone(nz, nullptr);
    for (size_t i = 0; i < nz; ++i) {
        // Words count zones from 1 and the index counts from 0: a word of zone 3 leads to the zone
        // whose index is 2, wherever that stands in the list. Zone 0 or a number beyond the list
        // gives null.
        const int ix = lsf->zones[i]->index;
        if (ix >= 0 && static_cast<size_t>(ix) < nz) byzone[static_cast<size_t>(ix)] = lsf->zones[i];
    }
    auto zone = [&](const wf_word *w) -> wf_zone * {
        return w->zone >= 1 && static_cast<size_t>(w->zone) <= nz ? byzone[static_cast<size_t>(w->zone - 1)] : nullptr;
    };
    if (!vector) {
        if (!nz) return;
        bool table = false, nontable = false, onezone = true;
        int firstzone = -1;
        for (int i = 0; i < items; ++i) {
            const zep_list_li &it = zep_bas_vtr_at(l.items, zep_list_li, i);
            int prevzone = -1;
            for (int j = it.body_first; j <= it.body_last && j < n; ++j) {
                wf_tick(ctx, WF_TICK_LISTTABLE);
                const int z = words[j]->zone;
                if (firstzone < 0) firstzone = z;
                if (z != firstzone) onezone = false;
                // Neighbouring words mostly share a zone, so its marks are looked up once per run
                // of words. The test for one zone comes before this and still sees each word.
                if (z == prevzone) continue;
                prevzone = z;
                const wf_zone *zr = zone(words[j]);
                if (!zr) continue;
                // A mere table candidate counts against the list for its first item; later items
                // need a zone marked as a table.
                const int marks = i == 0 ? WF_ZONE_TABLE | WF_ZONE_TABLE_CANDIDATE : WF_ZONE_TABLE;
                if (zr->tablemarks & marks)
                    table = true;
                else
                    nontable = true;
            }
        }
        // The list wins if it has several items within one table zone, or if part of it lies
        // outside tables. Three items in table zone 2 beat the table; a single item wholly in one
        // table zone changes nothing.
        if (table && ((onezone && items > 1) || nontable)) {
            // the list wins over the tables its labels stand in: those zones
            // are no tables, their words in no cell; a table an item holds
            // below its lines stays a table
            std::vector<char> labelled(nz, 0);
            for (int i = 0; i < items; ++i) {
                const zep_list_li &it = zep_bas_vtr_at(l.items, zep_list_li, i);
                for (int j = it.label_first; j >= 0 && j <= it.label_last && j < n; ++j) {
                    const int z = words[j]->zone;
                    if (z >= 1 && static_cast<size_t>(z) <= nz) labelled[static_cast<size_t>(z - 1)] = 1;
                }
            }
            for (int i = 0; i < items; ++i) {
                const zep_list_li &it = zep_bas_vtr_at(l.items, zep_list_li, i);
                for (int j = it.body_first; j <= it.body_last && j < n; ++j) {
                    wf_zone *zr = zone(words[j]);
                    if (!zr || !(zr->tablemarks & WF_ZONE_TABLE)) continue;
                    if (!labelled[static_cast<size_t>(words[j]->zone - 1)]) continue;
                    // With the mark gone, later words of the same zone stop at the test above, so
                    // the cell index is updated at most once for each zone.
                    zr->tablemarks &= ~WF_ZONE_TABLE;
                    if (zr->tab.frame.istable) {
                        zr->tab.frame.istable = 0;
                        wf_table_update_word_cell_index(ctx, &zr->tab, 1);
                    }
                }
            }
        }
        // Candidate marks go from all zones whichever side won, so a list checked later does not
        // meet the ones that stood here.
        for (size_t z = 0; z < nz; ++z) lsf->zones[z]->tablemarks &= ~WF_ZONE_TABLE_CANDIDATE;
        return;
    }
    // vector tables: the items' labels by zone and outermost cell
    const zep_list_li &first = zep_bas_vtr_at(l.items, zep_list_li, 0);
    const wf_word *fl = words[first.label_first];
    bool same = true;
    for (int i = 1; i < items && same; ++i) {
        const wf_word *w = words[zep_bas_vtr_at(l.items, zep_list_li, i).label_first];
        same = w->zone == fl->zone && wf_word_ext_of(w).cellids[5] == wf_word_ext_of(fl).cellids[5];
    }
    if (same && !(mode == 1 && items == 1)) return;
    // Labels in different cells speak for a table, for example a column of numbers: labels in
    // cells 4 and 5 dissolve the list, two labels in cell 4 leave it. A closing list with one
    // item, mode 1, is dissolved if its label stands in a cell at all. Labels outside cells keep
    // the list.
    if (!(wf_word_ext_of(fl).cellids[5] != 0 && (!same || (mode == 1 && items == 1)))) return;
    // the table wins: the list is dissolved
    for (int i = 0; i < items; ++i) {
        const zep_list_li &it = zep_bas_vtr_at(l.items, zep_list_li, i);
        if (words[it.label_first]->flags2 & WF_LIST_LABELSTART) {
            const wf_word *b = words[it.body_first];
            // The paragraph goes back from the body to the label. A body word that starts a cell
            // or is marked as a table cell keeps a paragraph of its own as well, hence the
            // duplicate.
            const bool keep = (b->flags1 & (A_CELLSTART | A_TABLECELL)) != 0;
            shift_para(ctx, words, n, paramap, it.body_first, it.label_first, keep);
            if (keep) words[it.body_first]->flags2 |= WF_PARA_START | WF_PARA_RECORD;
        }
        for (int j = it.label_first; j <= it.body_last && j < n; ++j) words[j]->flags2 &= ~WF_LIST_FLAGS;
    }
}


void release_list(void *context, void *item);

// Items need no release function: the label text in them is a borrowed pointer that belongs to the
// line record.
const bas_ced list_li_ced = {sizeof(zep_list_li), nullptr, nullptr, nullptr};
const bas_ced list_ced = {sizeof(zep_list), nullptr, release_list, nullptr};

// Frees the items and clears the pointer. The label strings are not touched, because the line
// records own them.
void release_list(void *, void *item) {
    zep_list *l = static_cast<zep_list *>(item);
    if (l->items) zep_bas_vtr_delete(l->items);
    l->items = nullptr;
}

struct list_pass {
    wf_context *ctx;
    wf_word **words;
    int n;
    int nl;
    // The open lists, outermost first. A list's level is its index here.
    bas_vtr *stack = nullptr;  // zep_list
    // Either the top of the stack or -1. labelled() sets -1 while lists are still open to make the
    // next wf_start_list_item() push a nested list instead of adding to the one on top.
    int cur = -1;              // the current list, -1 none
    int32_t *paramap = nullptr;  // paragraph record by first word, -1 none
    bool rtl;
    // Set when lists are not to run over pages: the document's list records are then neither asked
    // nor written, and without an open list any label that gets there may start one.
    bool never;
    int consumed = -1;        // a line joined to the label-only line before it
    int kept_content = -1, kept_last = -1;  // the label-only line's own words
    bool tables = false;      // a zone carries a table mark
    // Used when the caller passes no cache. run_facts() then fills it as lines are asked for.
    wf_line_runs own;         // without the label pass's entries
    wf_line_runs &runs;

    list_pass(wf_context *c, wf_word **w, int count, wf_line_runs *r)
        : ctx(c), words(w), n(count), nl(wf_line_record_count(c)), rtl(c->opts.bidilevel == 2),
          never(c->opts.overpagelists == 2), runs(r ? *r : own) {}
    ~list_pass() {
        if (stack) zep_bas_vtr_delete(stack);
        if (paramap) zep_bas_free(ctx->core, paramap);
    }
    // The object frees its stack and its map in the destructor, so a copy would free them twice.
    list_pass(const list_pass &) = delete;
    list_pass &operator=(const list_pass &) = delete;

    zep_line_struct_info &line(int i) { return *wf_line_record(ctx, i); }
    // Stricter than the test of the label pass: the label's words must also lie in order within
    // the line, as they are used as word indices below.
    bool valid(const zep_line_struct_info &L) const {
        return L.first >= 0 && L.last < n && L.first <= L.content && L.content <= L.last && L.firstlabel >= L.first &&
               L.lastlabel <= L.last && L.firstlabel <= L.lastlabel;
    }
    int depth() const { return stack ? zep_bas_vtr_size(stack) : 0; }
    zep_list *list(int i) { return i >= 0 && i < depth() ? &zep_bas_vtr_at(stack, zep_list, i) : nullptr; }
    zep_list *current() { return list(cur); }
    // positions along the line, growing inward (for right-to-left text
    // the right edge, mirrored)
    double pos(const wf_word *w) const { return rtl ? -right_x(w) : left_x(w); }
    double box_pos(const wf_box &b) const { return rtl ? -b.p[3].x : b.p[0].x; }

    // One marked zone is enough to know that conflicts must be checked. On pages without any,
    // closing a list skips that work.
    void find_tables() {
        const size_t nz = ctx->lsf ? ctx->lsf->nzones : 0;
        for (size_t z = 0; z < nz && !tables; ++z) tables = ctx->lsf->zones[z]->tablemarks != 0;
    }

    void build_paramap() {
        const char *tag = "wf_para_lists";
        paramap = static_cast<int32_t *>(
            zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, static_cast<size_t>(n), sizeof(int32_t), tag), tag));
        for (int i = 0; i < n; ++i) paramap[i] = -1;
        const int np = wf_para_record_count(ctx);
        for (int r = 0; r < np; ++r) {
            const int f = wf_para_record(ctx, r)->first;
            // If several records start at the same word, the map keeps the first, which is also
            // what the search without a map finds.
            if (f >= 0 && f < n && paramap[f] < 0) paramap[f] = r;
        }
    }
    zep_para_struct_info *para_at(int word) {
        if (word < 0 || word >= n || paramap[word] < 0) return nullptr;
        return wf_para_record(ctx, paramap[word]);
    }

    void shift(int from, int to, bool duplicate) { shift_para(ctx, words, n, paramap, from, to, duplicate); }

    void wf_merge_inter_line_paragraphs(int prev, const zep_line_struct_info &L) {
        int r = -1;
        // After the shift in remove_listpara() the record usually starts at the line's first word,
        // so that is the fallback when none starts at the content.
        if (L.content < n && L.content >= 0 && paramap[L.content] >= 0) r = paramap[L.content];
        else if (L.first >= 0 && L.first < n) r = paramap[L.first];
        if (r < 1) return;
        zep_para_struct_info *p = wf_para_record(ctx, r), *q = wf_para_record(ctx, r - 1);
        // The record before is a partner just if the previous line reaches into it. If that line's
        // content lies before its start, the box is not extended. Both records stay; just the box
        // of the earlier one grows.
        if (prev >= 0 && line(prev).content < q->first) return;
        wf_get_box_union(&q->box, p->box, nullptr);
    }

    void remove_listpara(int prev, zep_line_struct_info &L, int32_t flags, const char *log) {
        // Lines in any other state are left alone, so callers may ask for removal without checking
        // first.
        if (L.state != WF_LINE_LISTPARA) return;
        L.state = WF_LINE_NONE;
        words[L.first]->flags2 &= ~flags;
        shift(L.content, L.first, false);
        // Cleared a second time because the shift has just brought the content word's paragraph
        // marks over to the first word.
        words[L.first]->flags2 &= ~flags;
        wf_para_log_line(ctx, log, words[L.content]);
        wf_merge_inter_line_paragraphs(prev, L);
    }

    // Opens a list (l null) or adds an item to l.
    zep_list_li *wf_start_list_item(zep_list *l, int li, int label_word, int body_word) {
        zep_line_struct_info &L = line(li);
        // Null when lists stay within the page or the host gives no document records; the page's
        // own lists are built all the same.
        zep_doc_lists *docs = !never && ctx->cb.doc_lists ? ctx->cb.doc_lists(ctx->cb.user) : nullptr;
        if (!l) {
            if (!stack) {
                static const bas_vtr_parms parms = {0, 16, 16};
                stack = zep_bas_vtr_new(ctx->core, &list_ced, nullptr, &parms);
            }
            zep_list &nlist = zep_bas_vtr_push(stack, zep_list);
            nlist = zep_list{};
            // The new list is already on the stack, so the outermost gets level 0 and one nested
            // in it level 1.
            nlist.level = depth() - 1;
            nlist.kind = static_cast<wf_label_kind>(std::abs(static_cast<int>(L.labelkind)));
            nlist.first = nlist.last = L.label;
            cur = nlist.level;
            l = &nlist;
            // Recorded for the document, so that a label met later can be tested as a continuation
            // of this list.
            if (docs) zep_wf_doc_lists_append(docs, l->level, l->kind, L.label.fontid, L.label.fontsize, L.label.text);
        } else {
            l->last = L.label;
            l->kind = static_cast<wf_label_kind>(std::abs(static_cast<int>(L.labelkind)));
            if (docs) update_doc_record(docs, *l, L.label);
        }
        if (!l->items) {
            static const bas_vtr_parms parms = {0, 64, 16};
            l->items = zep_bas_vtr_new(ctx->core, &list_li_ced, nullptr, &parms);
        }
        // Taken before the push, so the first item has index 0.
        const int count = zep_bas_vtr_size(l->items);
        zep_list_li &it = zep_bas_vtr_push(l->items, zep_list_li);
        // The body starts as one word. run() extends its end with each line that falls to the
        // item.
        it = zep_list_li{count, label_word, label_word, li, pos(words[label_word]), L.label.fontid, L.label.fontsize,
                         L.label.text, body_word, body_word, pos(words[body_word]), l->level};
        l->item_index = count;
        // The list takes over the positions of its newest item, so the next line is measured
        // against that item and not against the first.
        l->label_pos = it.label_pos;
        l->body_pos = it.body_pos;
        return &it;
    }

    void update_doc_record(zep_doc_lists *docs, const zep_list &l, const wf_list_label &label) {
        zep_doc_list *rec = zep_wf_doc_lists_at(docs, 0);
        if (!rec) return;
        // The newest record is taken if it has the same level and a text. Otherwise the search
        // goes from new to old for a record of the same kind; a label that reads as a Roman
        // numeral takes the first record with a text, whatever its kind. If none is found, nothing
        // is stored.
        if (!(rec->level == l.level && rec->text)) {
            rec = nullptr;
            const int lc = l.kind == WF_LABEL_ROMAN_UPPER ? 3 : l.kind == WF_LABEL_ROMAN_LOWER ? 4 : 0;
            const bool roman = lc && wf_is_roman_numbered_lbl(ctx, lc, 1, label.text) > 0;
            const int count = zep_wf_doc_lists_count(docs);
            for (int age = 0; age < count && !rec; ++age) {
                zep_doc_list *r = zep_wf_doc_lists_at(docs, age);
                if (r->text && (r->kind == l.kind || roman)) rec = r;
            }
            if (!rec) return;
        }
        zep_wf_doc_lists_set_label(docs, rec, label.fontid, label.fontsize, label.text);
    }

    zep_list_li *last_item(zep_list *l) {
        return l && l->items && zep_bas_vtr_size(l->items) ? &zep_bas_vtr_top(l->items, zep_list_li) : nullptr;
    }

    // Closes the current list at the word index.
    void wf_set_close_list(int index, bool final) {
        zep_list *l = current();
        if (!l || index < 0 || index >= n) return;
        const int items = l->items ? zep_bas_vtr_size(l->items) : 0;
        if (items > 1 || ctx->opts.allowsingleitemlist) {
            wf_word *w = words[index];
            w->flags2 |= WF_LIST_ITEMEND | WF_LIST_END | WF_LIST_BODYEND;
            // The flags can say that a list ends at this word but not how many do. Two nested
            // lists that close on the same word give 2. The count stops at the largest 16-bit
            // value instead of wrapping to 0.
            if (wf_word_ext_of(w).listclose < UINT16_MAX) ++wf_word_ext_mut(ctx, w).listclose;
            wf_resolve_list_table_conflict(1, *l);
        } else if (items == 1) {
            // a list of one item that may not stand
            const zep_list_li &it = zep_bas_vtr_at(l->items, zep_list_li, 0);
            zep_line_struct_info &L = line(it.line);
            // The single item is undone: its label text is freed and cleared in the line record,
            // the marks come off, and the paragraph that was moved to the body starts at the label
            // again.
            if (L.label.text) zep_bas_us_delete(L.label.text);
            L.label.text = nullptr;
            wf_word *lw = words[it.label_first];
            lw->flags2 &= ~(WF_LIST_LABELSTART | WF_LIST_LABELEND | WF_LIST_ITEMSTART | WF_LIST_START);
            words[it.body_first]->flags2 &= ~WF_LIST_BODYSTART;
            shift(it.body_first, it.label_first, false);
        }
        (void)final;
        l->closed = 1;
        zep_bas_vtr_pop(stack);
        // The list around the closed one becomes current. Each call takes one list off the stack,
        // which is what ends the loops that close lists until none is current.
        cur = depth() - 1;
        if (zep_list *top = current(); top && top->closed) cur = -1;
    }

    void wf_resolve_list_table_conflict(int mode, zep_list &l) {
        if (!tables && !(ctx->opts.structures == 5 || ctx->opts.structures == 6)) return;
        conflict(ctx, mode, words, n, l, paramap);
    }

    // Items inside a line of bullets that repeat the list's label.
    bool bullets_in_line(const zep_line_struct_info &L) {
        zep_list *l = current();
        if (!l || l->kind != WF_LABEL_REPEATED || L.last <= L.content) return false;
        bool found = false;
        // Starts after the content word and stops before the last, so a bullet has a word on both
        // sides: the one before ends an item, the one after starts a body. A bullet at word 15
        // makes 14 an end and 16 a start.
        for (int j = L.content + 1; j < L.last; ++j) {
            // The label carries the list's own font and size, so the comparison turns on the
            // word's text.
            const wf_list_label lab{l->last.fontid, l->last.fontsize, words[j]->text};
            if (!wf_is_same_list_label(ctx, l, WF_LABEL_REPEATED, &lab).match) continue;
            words[j]->flags2 |= WF_LIST_ITEMSTART | WF_LIST_LABELSTART | WF_LIST_LABELEND;
            words[j - 1]->flags2 |= int32_t{WF_LIST_ITEMEND} | WF_LIST_BODYEND | WF_PARA_LAST;
            words[j + 1]->flags2 |= int32_t{WF_LIST_BODYSTART} | WF_PARA_START;
            found = true;
        }
        return found;
    }

    // Offset of a label from the current list.
    double label_offset(const zep_line_struct_info &L, double h2) {
        zep_list *l = current();
        const wf_word *F = words[L.first], *W = words[L.content];
        // Negative means further out than the list, positive further in, and 0 the same level
        // within h2.
        double d = pos(F) - l->label_pos;
        if (std::fabs(pos(F) - l->label_pos) <= h2 && std::fabs(pos(W) - l->body_pos) <= h2) d = 0;
        if (const zep_para_struct_info *p = para_at(L.content)) {
            const double X = box_pos(p->box);
            // If a paragraph starts at the content, its box decides instead of the words. With h2
            // = 5 and a body position of 90, a box at 93 gives 0 and a box at 70 gives -20, which
            // closes the list.
            d = (W->flags2 & WF_LIST_LABELSTART) && std::fabs(X - l->label_pos) <= h2 ? X - l->label_pos
                                                                                       : X - l->body_pos;
        }
        return std::fabs(d) <= h2 ? 0 : d;
    }

    // Offset of a line without label from the current list.
    double line_offset(const zep_line_struct_info &L, double h2) {
        zep_list *l = current();
        const wf_word *F = words[L.first];
        double d;
        // Unlike label_offset(), this looks for the paragraph at the first word. Without a record
        // the distance is taken from the label's position and not from the body's.
        if (const zep_para_struct_info *p = para_at(L.first)) {
            const double X = box_pos(p->box);
            d = (F->flags2 & WF_LIST_LABELSTART) && std::fabs(X - l->label_pos) <= h2 ? X - l->label_pos
                                                                                       : X - l->body_pos;
        } else {
            d = pos(F) - l->label_pos;
        }
        return std::fabs(d) <= h2 ? 0 : d;
    }

    int doc_continues(int i, const zep_line_struct_info &L) {
        const int other = run_facts(runs, words, i, 0, L.firstlabel).classword & WF_CLASS_OTHERNUM ? 1 : 0;
        return !never && wf_doc_list_continues(ctx, &L.label, other);
    }
    double content_space(int i, const zep_line_struct_info &L) {
        return run_facts(runs, words, i, 1, L.content).spacewidth;
    }

    // An item's label starts a paragraph in the text: the previous line's
    // last word ends one (the item paragraph itself starts at the body).
    void new_item_flags(const zep_line_struct_info &L, bool open_list, int prev) {
        if (prev >= 0) words[line(prev).last]->flags2 |= WF_PARA_LAST;
        wf_word *F = words[L.first], *W = words[L.content];
        // The first word is marked as start and end of the label at once. label_end() moves the
        // end mark if the label has more words.
        F->flags2 |= WF_LIST_ITEMSTART | WF_LIST_LABELSTART | WF_LIST_LABELEND | (open_list ? WF_LIST_START : 0);
        W->flags2 |= WF_LIST_BODYSTART;
        shift(L.first, L.content, false);
    }

    void item_in_current(int i, int prev) {
        zep_line_struct_info &L = line(i);
        zep_list *l = current();
        // The previous item ends here just when the new one joins the same list. If a nested list
        // is to be opened, current() is null and the outer item stays open around it.
        if (l && prev >= 0) words[line(prev).last]->flags2 |= WF_LIST_ITEMEND | WF_LIST_BODYEND;
        wf_start_list_item(l, i, L.first, L.content);
        new_item_flags(L, l == nullptr, prev);
    }

    void run() {
        // Needed before any line is visited, since para_at() and every shift of a paragraph read
        // the map.
        build_paramap();
        find_tables();
        int prev = -1;
        bool bullets_prev = false;
        for (int i = 0; i < nl; ++i) {
            wf_tick(ctx, WF_TICK_LISTS);
            zep_line_struct_info &L = line(i);
            if (!valid(L)) continue;
            visit(i, prev, bullets_prev);
            if (zep_list_li *it = last_item(current())) {
                // Done before a joined line gets its own words back, so the item's body also
                // covers the line joined to its label.
                if (line(i).last > it->body_last) it->body_last = line(i).last;
            }
            prev = i;
            // The joined line has been handled with its label and is skipped. It becomes prev, so
            // that later end marks fall on its last word.
            if (consumed == i + 1) {
                // the joined line ends where the next one ended
                line(i).content = kept_content;
                line(i).last = kept_last;
                prev = ++i;
            }
        }
        // Lists still open end with the last line. This has to happen before the loop below,
        // because closing a list can still move paragraphs and marks.
        if (prev >= 0)
            while (current()) wf_set_close_list(line(prev).last, true);
        // candidates never confirmed lose their marks
        for (int i = 0; i < nl; ++i) {
            zep_line_struct_info &L = line(i);
            if (L.labelkind >= 0 || !valid(L)) continue;
            L.labelkind = WF_LABEL_NONE;
            wf_word *F = words[L.first], *W = words[L.content];
            F->flags2 &= ~(WF_LIST_ITEMSTART | WF_LIST_LABELEND | WF_LIST_LABELSTART);
            W->flags1 &= ~A_LABEL;
            W->flags2 &= ~WF_LIST_BODYSTART;
            // The text becomes an ordinary paragraph again, which starts at the label's word and
            // not behind it.
            shift(L.content, L.first, false);
        }
    }

    void visit(int i, int prev, bool &bullets_prev) {
        zep_line_struct_info &L = line(i);
        wf_word *F = words[L.first];
        // A line counts if it starts within a zone, not at the zone's beginning, or if confirm()
        // has marked its label. With no list open it must also start a paragraph; otherwise there
        // is nothing to open or close.
        const bool starts = ((F->flags1 & A_LINESTART) && !(F->flags1 & A_ZONESTART)) || (F->flags1 & A_LABEL);
        if (!starts || !(current() || (F->flags2 & (WF_PARA_START | WF_PARA_RECORD)))) return;
        if (F->flags2 & WF_PARA_NOLABEL) L.labelkind = WF_LABEL_NONE;
        bool handled_as_label = false;
        // A kind below 0 is a candidate that was never confirmed; such a line is treated as one
        // without label.
        if (L.labelkind >= 1) handled_as_label = labelled(i, prev, bullets_prev);
        if (!handled_as_label) unlabelled(i, prev);
        label_end(line(i));
        // bullets on one line, again
        zep_line_struct_info &M = line(i);
        if (current() && (bullets_prev || M.labelkind == WF_LABEL_REPEATED) && current()->kind == WF_LABEL_REPEATED)
            bullets_prev = bullets_in_line(M) || bullets_prev;
        if (words[M.last]->flags2 & WF_LIST_END) bullets_prev = false;
    }

    // A line with a label; false when
    // the line is to be taken as one without label.
    bool labelled(int i, int prev, bool &bullets_prev) {
        zep_line_struct_info &L = line(i);
        wf_word *F = words[L.first];
        wf_label_kind k = static_cast<wf_label_kind>(std::abs(static_cast<int>(L.labelkind)));
        zep_list *l = current();
        bool accepted;
        if (!l) {
            wf_label_kind kk = k;
            // The test gets the kind by address and may change it, so it works on a copy here and
            // k stays as the line has it.
            accepted = doc_continues(i, L) || wf_is_initial_list_label(ctx, &kk, nullptr, &L.label);
        } else {
            wf_label_kind kk = k;
            accepted = wf_is_same_list_label(ctx, l, k, &L.label).match || doc_continues(i, L) ||
                       wf_is_initial_list_label(ctx, &kk, l, &L.label);
        }
        bool adjacent = false;
        if (l && prev >= 0) {
            if (bullets_in_line(L)) {
                bullets_prev = true;
            } else {
                const zep_line_struct_info &P = line(prev);
                double u, v;
                offsets(P.box.p[3], L.direction, L.box.p[0], &u, &v);
                // The label stands right behind the previous line's end, at the same height and
                // within two spaces. With a space of 3, a gap of 4 counts and a gap of 7 does not.
                // Such a label is not joined with the line below.
                adjacent = std::fabs(v) < EPS && u >= 0 && u < 2 * run_facts(runs, words, i, 0, L.first).spacewidth;
            }
        }
        // a line of its label only
        const bool label_only = L.firstlabel == L.first && L.lastlabel == L.last;
        if (label_only && i + 1 < nl) {
            zep_line_struct_info &N = line(i + 1);
            // The next line must be indented further than the label to be its body; in
            // right-to-left text further means a smaller offset.
            const bool further = rtl ? N.startoffset < L.startoffset : N.startoffset > L.startoffset;
            if (accepted && !adjacent && valid(N) && N.labelkind == WF_LABEL_NONE && further) {
                // the record spans both lines while the line is handled;
                // it is given back its own words afterwards
                kept_content = L.content;
                kept_last = L.last;
                if (L.content == L.first) L.content = N.content;
                L.last = N.last;
                consumed = i + 1;
            } else {
                remove_listpara(prev, L, WF_PARA_START | WF_PARA_RECORD | WF_PARA_LISTITEM | WF_PARA_LAST,
                                "Remove Paragraph state_25 for line, word: ");
                L.labelkind = WF_LABEL_NONE;
                if (L.label.text) zep_bas_us_delete(L.label.text);
                L.label.text = nullptr;
                F->flags2 &= ~(WF_LIST_START | WF_LIST_LABELEND | WF_LIST_LABELSTART);
                if (prev >= 0) {
                    wf_word *pl = words[line(prev).last];
                    // A label-only line that finds no body is plain text. If it follows closely,
                    // up to a gap of 15 at font size 10, the end marks on the previous line's last
                    // word move to this line's first word. With a larger gap the current list is
                    // closed instead.
                    if (L.gapbefore <= 1.5 * wf_word_fontsize(words[L.content])) {
                        const int32_t ends = pl->flags2 & (WF_LIST_BODYEND | WF_LIST_ITEMEND | WF_LIST_END);
                        pl->flags2 &= ~ends;
                        F->flags2 |= ends;
                        if (ends & WF_LIST_END) {
                            const uint16_t closes = wf_word_ext_of(pl).listclose;
                            // The count of closed lists moves with the end mark. The extra record
                            // is written where there is a count to carry or an old one to replace.
                            if (closes || F->ext) wf_word_ext_mut(ctx, F).listclose = closes;
                            if (pl->ext) wf_word_ext_mut(ctx, pl).listclose = 0;
                        }
                    } else {
                        wf_set_close_list(line(prev).last, false);
                    }
                }
                return true;
            }
        }
        if (L.content == L.lastlabel || L.content == L.firstlabel) return false;  // nothing follows the label
        const double h2 = 2 * content_space(i, L);
        l = current();
        if (!l) {
            wf_label_kind kk = k;
            const bool initial = wf_is_initial_list_label(ctx, &kk, nullptr, &L.label) != 0;
            if (never || doc_continues(i, L) || initial) {
                // The kind the test settled on is stored first, as the new list takes its kind
                // from the line.
                if (initial) L.labelkind = kk;
                wf_start_list_item(nullptr, i, L.first, L.content);
                new_item_flags(L, true, prev);
            } else {
                remove_listpara(prev, L, WF_PARA_LISTITEM, "REmove Paragraph state_26 for line, word: ");
            }
            return true;
        }
        if (wf_is_same_list_label(ctx, l, k, &L.label).match) {
            item_in_current(i, prev);
            return true;
        }
        // another list: further out closes lists, further in nests one
        double d = label_offset(L, h2);
        bool cont = false, initial = false, doc = false, skipped = false;
        wf_label_kind kk = k;
        // Each round closes one list and measures against the next one out. With h2 = 5, body
        // positions 90 and 60 and a paragraph at 60, the first offset is -30, the inner list
        // closes, the next offset is 0 and the loop ends.
        while (d < 0 && current()) {
            if (prev >= 0) wf_set_close_list(line(prev).last, false);
            else wf_set_close_list(L.first, false);
            if (zep_list *o = current()) {
                if (accepted) {
                    // Once the inner list is gone, the label may simply continue the outer one. If
                    // not, it is tested as a first label relative to that list.
                    cont = wf_is_same_list_label(ctx, o, k, &L.label).match != 0;
                    if (!cont) {
                        kk = k;
                        initial = wf_is_initial_list_label(ctx, &kk, o, &L.label) != 0;
                    }
                }
                d = label_offset(L, h2);
            }
        }
        if (zep_list *o = current(); o && !cont) {
            if (accepted) {
                cont = wf_is_same_list_label(ctx, o, k, &L.label).match != 0;
                if (!cont) {
                    kk = k;
                    initial = wf_is_initial_list_label(ctx, &kk, o, &L.label) != 0;
                    doc = doc_continues(i, L) != 0;
                }
            }
            if (prev < 0 || !L.forcedbreak || kk != o->kind) {
                if (initial) {
                    // Mode 0, because the outer list is not finished: it stays on the stack while
                    // the new one is built inside it.
                    wf_resolve_list_table_conflict(0, *o);
                    cur = -1;  // the new list nests in it
                } else if (cont) {
                    wf_resolve_list_table_conflict(0, *o);
                } else if (doc) {
                    // The label continues a list of the document and not the one open on the page,
                    // so the open one ends with the previous line.
                    wf_set_close_list(prev >= 0 ? line(prev).last : L.first, false);
                } else {
                    // Nothing supports the label as a start or a continuation, so the line stays
                    // text within the open list.
                    skipped = true;
                }
            } else if (cont || initial) {
                wf_resolve_list_table_conflict(0, *o);
                if (initial) cur = -1;
            } else {
                wf_set_close_list(prev >= 0 ? line(prev).last : L.first, false);
            }
        } else if (!current() && accepted) {
            // All lists were closed on the way out, so the label is judged as on a page with no
            // list open.
            kk = k;
            initial = wf_is_initial_list_label(ctx, &kk, nullptr, &L.label) != 0;
            doc = doc_continues(i, L) != 0;
        }
        if (skipped) {
            remove_listpara(prev, L, WF_PARA_LISTITEM, "REmove Paragraph state_27 for line, word: ");
            return true;
        }
        // After the steps above the current list is the one the item belongs to; if there is none,
        // item_in_current() opens a new one.
        if (never || initial || doc || cont) {
            if (initial) L.labelkind = kk;
            item_in_current(i, prev);
        }
        return true;
    }

    // A paragraph without label inside an open list.
    void unlabelled(int i, int prev) {
        zep_line_struct_info &L = line(i);
        const wf_word *F = words[L.first], *W = words[L.content];
        // A line that starts no paragraph runs on in the current item, whose end run() extends.
        if (!current() || !((F->flags2 | W->flags2) & (WF_PARA_START | WF_PARA_RECORD))) return;
        const double h2 = 2 * content_space(i, L);
        double d = line_offset(L, h2);
        bool searched = false;
        while (std::fabs(d) > EPS && current()) {
            zep_list *l = current();
            // After a forced break the text may have moved sideways with its list. One search
            // ahead looks for a label that continues this list with its body at this line's
            // position; if there is one, the list takes over those positions and stays open.
            if (L.forcedbreak && !searched) {
                searched = true;
                const int end = i + 1 + SCAN_LINES < nl ? i + 1 + SCAN_LINES : nl;
                for (int j = i + 1; j < end; ++j) {
                    const zep_line_struct_info &N = line(j);
                    if (N.labelkind < 1 || !valid(N)) continue;
                    if (!wf_is_same_list_label(ctx, l, N.labelkind, &N.label).match) continue;
                    if (std::fabs(pos(words[N.content]) - pos(W)) > h2) continue;
                    l->label_pos = pos(words[N.first]);
                    l->body_pos = pos(words[N.content]);
                    d = 0;
                    break;
                }
            } else if (d > 0 && d <= L.centrelow - L.startoffset && L.gapbefore <= 1.5 * wf_word_fontsize(W)) {
                return;
            }
            // With the offset settled, or with no previous line whose last word could carry the
            // end marks, the list stays open and just its conflict with tables is checked.
            if (std::fabs(d) <= EPS || prev < 0) {
                wf_resolve_list_table_conflict(0, *l);
                return;
            }
            wf_set_close_list(line(prev).last, false);
            if (current()) d = line_offset(L, h2);
        }
    }

    // The end of the label.
    void label_end(zep_line_struct_info &L) {
        wf_word *F = words[L.first];
        // A label of one word already has both marks from new_item_flags().
        if (!(F->flags2 & WF_LIST_LABELSTART) || L.lastlabel <= L.firstlabel) return;
        // In this setting the label's words are merged into the first, which keeps both marks;
        // words already marked as shadow are passed over. Otherwise the end mark moves: for "(",
        // "3", ")" at words 10 to 12 it goes from 10 to 12.
        if (ctx->opts.numericentities == 1) {
            for (int j = L.firstlabel + 1; j <= L.lastlabel; ++j)
                if (!words[j]->shadow) wf_concatenate_words(ctx, F, words[j]);
        } else {
            F->flags2 &= ~WF_LIST_LABELEND;
            words[L.lastlabel]->flags2 |= WF_LIST_LABELEND;
        }
    }
};

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

// Has to run before wf_para_lists(), which takes just confirmed labels as items. Without a cache
// from the caller a local one serves this pass and is dropped at the end.
void wf_para_list_labels(wf_context *ctx, wf_word **words, int count, wf_line_runs *runs) {
    wf_line_runs own;
    label_pass p{ctx, words, count, wf_line_record_count(ctx), runs ? *runs : own};
    p.candidates();
    p.confirmation();
}

// Answers 0 for a null line or one without a label, so callers need not test for either.
int wf_is_doc_list_label_in_process(const wf_context *ctx, wf_word *const *words, const zep_line_struct_info *line) {
    return line && line->labelkind != WF_LABEL_NONE
               ? wf_doc_list_continues(ctx, &line->label, othernum(words[line->firstlabel]))
               : 0;
}

// Searches the records, as there is no map. Called during a list pass, it would leave that pass's
// own map behind the records.
void wf_shift_paragraph_for_list_lbl(wf_context *ctx, wf_word **words, int count, int from, int to, int duplicate) {
    shift_para(ctx, words, count, nullptr, from, to, duplicate != 0);
}

void wf_resolve_list_table_conflict(wf_context *ctx, int mode, wf_word **words, int count, const zep_list *list) {
    if (list) conflict(ctx, mode, words, count, *list, nullptr);
}

void wf_para_lists(wf_context *ctx, wf_word **words, int count, wf_line_runs *runs) {
    // Without lines or words there is nothing to build, and the map is never allocated for zero
    // words.
    if (wf_line_record_count(ctx) == 0 || count <= 0) return;
    list_pass p(ctx, words, count, runs);
    p.run();
}
