// White separators found at page level. A producer that draws columns row
// by row (or whose rows of neighbouring columns share baselines) gives
// lines that run across the gutter; the gutter may be only a little wider
// than a justified column's widest word gap, so no one line tells it. What
// does is alignment down the page: the next column's text starts at one x
// in several lines, the strip before that x is white in all of them (a
// line that overflows into it now and then belongs to its column), and
// both sides hold running text. A table's short cells, a list label or a
// wide gap of one letter-spaced line are not column gutters.
#include "wordfinder/wf_separators.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_string.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_snip.h"

struct wf_gutter_cut {
    size_t line;
    double xl, xr;  // where the ink before the gutter ends, where the column after it starts
};

// A gutter's white strip: from x - white to x (where the column after it
// starts), over the baselines from ylo to yhi.
struct wf_gutter_span {
    double x, white, ylo, yhi;
    double size;  // of its lines' text
    // the highest and the lowest baseline of a line whose text starts at
    // x (the column after the strip), and the lowest of a line with text
    // before the strip: where each side's lines end
    double top = -HUGE_VAL, abot = HUGE_VAL, bbot = HUGE_VAL;
};

// A table whose cells wrap: its box, column starts (the first its left
// edge) and, per row and column, the hull of the cell's ink (empty: urx <
// llx), rows top to bottom.
struct wf_table_region {
    bas_rect box;
    size_t ncols = 0;
    std::vector<double> xs;  // the column starts after the first
    double size = 0;         // of its text
    std::vector<bas_rect> cells;
};

// The page's upright lines as the record read them, top to bottom, and
// their words left to right (reach: the largest right edge so far).
struct wf_sep_line {
    double y, size;
    size_t w0, nw;
};
struct wf_sep_word {
    double lo, hi, reach;
};
// The ink of the page's upright lines for questions about the white
// between two boxes: runs by the middle of their line's height, and per
// level blocks of 2^k runs sorted by left end, each with the largest right
// end up to it.
struct wf_ink_index {
    std::vector<float> mid;
    struct run {
        float lo, reach;
    };
    std::vector<std::vector<run>> levels;
    // the levels above the first are built on the first question: most
    // pages ask none
    bool grown = false;
};

struct wf_separators {
    std::vector<wf_gutter_cut> cuts;    // by line, then x
    std::vector<wf_gutter_span> spans;  // by x
    // the page's line pitch, in text sizes (see pitch_of)
    double pitch = 0;
    // the gutters also found with two words a side: narrow columns of long
    // words; they only tell a page of columns from a wide table
    std::vector<wf_gutter_span> columns;
    // the column gaps of table rows cut for a wrapped cell below them,
    // each about its row's baseline; by ylo, none taller than rowheight
    std::vector<wf_gutter_span> rows;
    double rowheight = 0;
    // most of the page's words stand in lines beside a gutter of running
    // text, none crossing it
    bool incolumns = false;
    // tables of wrapped cells: column starts aligned down side by side
    std::vector<wf_table_region> tables;
    // the wide gaps of lines that part a line of two cells: see find_line_gaps
    std::vector<wf_gutter_cut> linegaps;  // by line, then x
    // column starts inside touching ink: see part_touching
    std::vector<wf_gutter_cut> parted;  // by line, then x
    // the lines the local queries read, and a separator's least width in
    // text sizes
    std::vector<wf_sep_line> lines;
    std::vector<wf_sep_word> words;
    double white = 0;
    wf_ink_index ink;
    // the strips of short bands that run on straight down through the
    // blocks below them: see find_blocks
    std::vector<wf_gutter_span> blocks;
};

namespace wf_detail {
namespace {

constexpr double EPS = 0.0001;
// a separator's white strip is wider than the page's word gaps: SEP_RATIO
// times the upper quartile of the gaps inside lines (in text sizes), not
// under MIN_WHITE nor over MIN_GUTTER of the size (gaps that wide part
// columns whatever the words measure)
constexpr double MIN_GUTTER = 0.6;
constexpr double MIN_WHITE = 0.3;
constexpr double SEP_RATIO = 1.3;
// and, narrower than MIN_GUTTER, wider than GAP_RATIO times the word gap
// of every line beside it
constexpr double GAP_RATIO = 1.1;
constexpr double EPS_SIZE = 0.01;    // of the size: rounding of measured widths
// What the page's lines measure stands in for fixed shares of the size:
// - ink closer than WORD_SHARE of the word space of the line's font (of
//   the page's word space when the font has none) is one word;
// - lines farther apart than LINE_SPAN line pitches end a gutter's run,
//   and boxes up to REACH pitches above or below its lines are beside it.
// Without a measure (a page of one line, no word spaces) the typographic
// defaults stand in: DEFAULT_PITCH and DEFAULT_SPACE of the size.
constexpr double WORD_SHARE = 0.5;
constexpr double LINE_SPAN = 2.5;
constexpr double REACH = 1.0;
constexpr double DEFAULT_PITCH = 1.2;
constexpr double DEFAULT_SPACE = 0.3;
constexpr double BASELINE = 0.5;     // of the size: pieces of lines closer than this share a baseline
constexpr double SAME_X = 0.2;       // of a strip's width: spans of gutters closer in x are one gutter
// a line that runs into the strip (an overflowing line of the column
// before, ending short of the next column) is passed over; one such line
// in PROTRUDE_N of those walked
constexpr size_t PROTRUDE_N = 4;
constexpr size_t MIN_LINES = 4;      // lines aligned at a separator, and lines with ink before it
constexpr size_t MIN_TABLE_BEFORE = 2;  // lines with ink before a table's column gap
constexpr size_t MIN_SHORT_LINES = 2;   // lines aligned at a column start of a short table
// running text on a side of the gutter, in most lines: a piece of at
// least MIN_WORDS words and MIN_WIDTH sizes of ink (a table's cells and a
// form's labels hold one or two words; a column of prose holds more)
constexpr size_t MIN_WORDS = 3;
constexpr size_t MIN_WORDS_COLUMNS = 2;
constexpr double MIN_WIDTH = 6;
// narrow columns of two long words a line are running text too when each
// side reads as prose: many lines, most starting lower-case (a table's
// cells and a form's labels start capitalised or with a figure), and most
// lines full, the next line's first word not fitting after them (lines
// wrapped one into the next; a table's cells stand apart)
constexpr size_t MIN_LINES_PROSE = 8;
constexpr size_t WALK = 128;         // lines looked at either side of a candidate
constexpr size_t MAX_SPANS = 256;    // gutters a page keeps (those of the most lines)
// lines whose text size differs from a line's by more than SIZE_SHARE of
// it belong to another block (a heading, a footnote) and do not measure
// its gutter
constexpr double SIZE_SHARE = 0.2;
// an edge lines up with another within EDGE_SHARE of the size, and never
// closer than EDGE_MIN page units (rounding of the producers' positions)
constexpr double EDGE_SHARE = 0.1;
constexpr double EDGE_MIN = 0.5;
// a table row's column gap stands ROW_BAND sizes above and below its baseline
constexpr double ROW_BAND = 0.2;

bool other_size(double linesize, double size) { return std::fabs(linesize - size) > SIZE_SHARE * size; }
double edge_tol(double size) { return std::max(EDGE_MIN, EDGE_SHARE * size); }

// Two boxes side by side: the one that starts further left, then the other.
std::pair<const bas_rect &, const bas_rect &> left_right(const bas_rect &a, const bas_rect &b) {
    if (a.llx <= b.llx) return {a, b};
    return {b, a};
}

// The record's first line, top to bottom, whose baseline is at or below y.
std::vector<wf_sep_line>::const_iterator line_at_or_below(const wf_separators &S, double y) {
    return std::lower_bound(S.lines.begin(), S.lines.end(), y,
                            [](const wf_sep_line &L, double v) { return L.y > v; });
}

struct gword {
    double lo, hi;
    double reach;  // the largest hi up to this word: ink may overlap
    bool lower;    // starts with a lower-case letter
};

struct gline {
    size_t li;
    double y, size;
    size_t w0, nw;  // words in the page's word array
    double space;   // the space width of its first run
    double gap;     // the median of its word gaps: a gutter's is one of many
};

struct candidate {
    size_t line;  // index into the sorted lines
    size_t word;  // the word after the gap, within its line
    bool aligned;
    bool kept;  // a separator of running text starts here
};

// A glyph run's ink as the white-between index takes it: the middle of its
// line's height, its extent across and its size.
struct ink_glyph {
    float mid, lo, hi, size;
};
bool glyph_ink(const wf_snip &S, double lo, double hi, ink_glyph *g);
void line_ink(const wf_snip_line &l, std::vector<ink_glyph> *out);
// A line's glyph runs for the index, taken in their order on the record's
// walk (see ink_taker::take); raw: the line is to be read glyph by glyph.
struct ink_taker {
    std::vector<ink_glyph> *out;
    size_t n = 0;      // the line's glyphs so far
    ink_glyph cur{};   // the glyphs joined since the last kept
    double near = 0;   // closer than this to cur they join it
    double fx = 0, fy = 0, f = 0;  // cur's size vector and baseline
    double lastlo = 0;             // the last glyph's left end
    bool raw = false;
    void take(const wf_snip &S, double lo, double hi);
    // take's join of a run of cur's font-size vector and baseline that
    // comes in order while not raw and not full
    inline void join(double lo, double hi);
    // n glyphs: as many as the index takes of a line, or more
    static inline bool full(size_t n);
    void finish() {
        if (n && !raw) out->push_back(cur);
    }
};

struct page {
    double white = MIN_GUTTER;  // a separator's least width, in text sizes
    double wordgap = MIN_GUTTER;  // the upper quartile of the gaps inside lines, in text sizes
    // in text sizes: the word space and the line pitch (medians)
    double space = DEFAULT_SPACE, pitch = DEFAULT_PITCH;
    std::vector<gword> words;
    std::vector<gline> lines;
    std::vector<candidate> cands;  // by line, then x
    std::vector<size_t> candfrom;  // per line, its first candidate; one past the last
    // when asked for, the glyph runs of the white-between index, read on the
    // same walk: those of line li from inkfrom[li] (see index_ink)
    std::vector<ink_glyph> ink;
    std::vector<size_t> inkfrom;
    // a line has a gap between words of MIN_GUTTER of its size or more
    bool widegap = false;
};

bool has(const wf_snip &s, uint32_t cls) { return (s.classword & cls) != 0; }
size_t tlen(const wf_snip &s) { return s.unicode ? zep_bas_us_length(s.unicode) : 0; }

// The words of upright left-to-right line li, left to right: runs of ink
// parted by a space run or a gap of WORD_SHARE of the line font's space.
struct ink_run {
    double lo, hi;
    bool space;  // a space run: no ink, it parts words
    const wf_snip *s;
    bool operator<(const ink_run &o) const { return lo < o.lo; }
};

bool lower_start(const wf_snip &s) { return zep_bas_is_lowercase_char(zep_bas_us_get_cptr(s.unicode)[0]) != 0; }

// The page's word space is sampled on the same walk over a line's runs
// (see space_of): the gaps across its space runs and the space width of
// its first font, from its first run up to one without a size.
struct space_walk {
    std::vector<float> *gaps, *widths;
    const wf_snip *prev = nullptr;
    bool spaced = false, done = false;
    void take(const wf_snip &S) {
        if (done) return;
        if (has(S, WF_CLASS_SPACE)) {
            spaced = true;
            return;
        }
        const double size = S.fontsize();
        if (!(size > 0) || !std::isfinite(size)) {
            done = true;
            return;
        }
        if (prev && spaced) {
            const double g = (std::min(S.matrix.e, S.end.x) - std::max(prev->matrix.e, prev->end.x)) / size;
            if (g > 0 && g < MIN_GUTTER) gaps->push_back(static_cast<float>(g));
        }
        if (!prev && std::isfinite(S.spacewidth) && S.spacewidth > 0)
            widths->push_back(static_cast<float>(S.spacewidth / size));
        prev = &S;
        spaced = false;
    }
};

// The ink runs of line l, left to right, its baseline, size and first
// font's space width; false for a line that is not upright left to right.
bool scan_line(const wf_snip_line &l, std::vector<ink_run> *ink, double *y, double *size, double *spacew) {
    ink->clear();
    const wf_snip *F = nullptr;
    for (size_t i = 0; i < l.snips.count; ++i) {
        const wf_snip &S = *wf_line_snip(l, i);
        if (tlen(S) == 0) continue;
        if (has(S, WF_CLASS_RTL) || S.vertical || std::fabs(S.alpha) >= EPS) return false;
        const double lo = std::min(S.matrix.e, S.end.x), hi = std::max(S.matrix.e, S.end.x);
        if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
        ink->push_back({lo, hi, has(S, WF_CLASS_SPACE), &S});
        if (!F && !has(S, WF_CLASS_SPACE)) F = &S;
    }
    if (!F || !(F->fontsize() > 0) || !std::isfinite(F->fontsize()) || !std::isfinite(F->matrix.f)) return false;
    *y = F->matrix.f;
    *size = F->fontsize();
    *spacew = std::isfinite(F->spacewidth) ? F->spacewidth : 0;
    // runs mostly come left to right: a sorted line needs no merge buffer
    if (!std::is_sorted(ink->begin(), ink->end())) std::stable_sort(ink->begin(), ink->end());
    return true;
}

// The words of a line's ink, taken left to right: runs parted by a space
// run or a gap of join (WORD_SHARE of the line font's space, of the page's
// when the font has none). With dummies (dummy spaces forced out), a space
// glyph that the next ink overlaps parts nothing: the word step takes it
// out. A line's first ink starts a word, and so does a run that starts at
// the xr of one of the cuts from pb to pe (a column start inside touching
// ink).
struct word_former {
    double join;
    bool dummies;
    std::vector<gword> *out;
    const wf_gutter_cut *pb = nullptr, *pe = nullptr;
    bool open = false, parted = false;
    double spacehi = -HUGE_VAL;
    void take(double lo, double hi, bool space, const wf_snip &run) {
        if (space) {
            parted = true;
            spacehi = hi;
            return;
        }
        if (dummies && parted && lo < spacehi) parted = false;
        for (const wf_gutter_cut *c = pb; c != pe && !parted; ++c) parted = c->xr == lo;
        if (open && !parted && lo - out->back().hi < join) {
            out->back().hi = std::max(out->back().hi, hi);
        } else {
            out->push_back({lo, hi, 0, lower_start(run)});
            open = true;
        }
        parted = false;
    }
};

double join_of(double wordspace, double size, double spacew) {
    return WORD_SHARE * (spacew > 0 ? std::min(spacew, MIN_GUTTER * size) : wordspace * size);
}

void ink_words(const std::vector<ink_run> &ink, double wordspace, double size, double spacew, bool dummies,
               std::vector<gword> *out, const wf_gutter_cut *pb = nullptr, const wf_gutter_cut *pe = nullptr) {
    word_former w{join_of(wordspace, size, spacew), dummies, out, pb, pe};
    for (const ink_run &r : ink) w.take(r.lo, r.hi, r.space, *r.s);
}

// What a first read of a line gave: no line, its words, or a line to read
// again (its runs out of order, or its font without a space width).
enum class first_read { none, words, sort, later };

// A line's words read in one walk over its runs, as scan_line and
// ink_words give them, while its runs come left to right and its font
// has a space width; the page's word-space samples are taken on the way.
first_read stream_line(const wf_snip_line &l, bool dummies, space_walk *sw, std::vector<gword> *out, double *y,
                       double *size, double *spacew, const wf_gutter_cut *pb, const wf_gutter_cut *pe,
                       std::vector<ink_glyph> *inkout, bool *inkraw) {
    ink_taker ink{inkout};
    const wf_snip *F = nullptr;
    bool ok = true, sorted = true, stream = true;
    double lastlo = -HUGE_VAL;
    word_former w{0, dummies, out, pb, pe};
    wf_snip *const *runs = l.snips.base + l.snips.head;
    const size_t count = l.snips.count;
    for (size_t i = 0; i < count; ++i) {
        const wf_snip &S = *runs[i];
        if (tlen(S) == 0) continue;
        if (has(S, WF_CLASS_RTL) || S.vertical || std::fabs(S.alpha) >= EPS) return first_read::none;
        sw->take(S);
        if (!ok) continue;
        const double lo = std::min(S.matrix.e, S.end.x), hi = std::max(S.matrix.e, S.end.x);
        if (!std::isfinite(lo) || !std::isfinite(hi)) {
            ok = false;
            continue;
        }
        const bool space = has(S, WF_CLASS_SPACE);
        if (inkout && !space) ink.take(S, lo, hi);
        if (lo < lastlo) sorted = false;
        lastlo = lo;
        if (!F && !space) {
            F = &S;
            const double fs = F->fontsize(), fw = std::isfinite(F->spacewidth) ? F->spacewidth : 0;
            if (fs > 0 && std::isfinite(fs) && fw > 0)
                w.join = join_of(0, fs, fw);
            else
                stream = false;
        }
        if (stream && sorted) w.take(lo, hi, space, S);
        // S, a run with ink, was read whole by the three readers (sw took
        // it as its last run with a size, the ink taker joined it, the
        // word former took it into a word): the runs after it that come in
        // order with finite ends, spaces or runs of S's font-size vector
        // and baseline, take a short path. What each reader does with such
        // a run follows from what S left (sw: S's size, a valid one, and
        // S's right end; ink: the taker's run is of S's font and baseline,
        // not raw, and has room for the whole line; words: a word is
        // open), so the short path does the same steps on copies of their
        // state and hands it back at the first other run, which the walk
        // reads as above. The taker's last left end is S's, as is the
        // walk's, and the walk's grows with every run after: a run in
        // order is in order for the taker too.
        if (space || !stream || !sorted || sw->done || sw->prev != &S || pb != pe ||
            (inkout && (ink.raw || !ink.n || ink_taker::full(ink.n + count) || ink.fx != S.fsvec.x ||
                        ink.fy != S.fsvec.y || ink.f != S.matrix.f)))
            continue;
        const double sfx = S.fsvec.x, sfy = S.fsvec.y, sf = S.matrix.f, ssize = S.fontsize();
        const wf_snip *prev = &S;
        double prevhi = hi;
        bool spaced = false;
        float inkhi = ink.cur.hi;
        size_t inkn = ink.n;
        double inklast = ink.lastlo;
        double wordhi = out->back().hi;
        bool parted = w.parted;
        double spacehi = w.spacehi;
        size_t j = i + 1;
        for (; j < count; ++j) {
            const wf_snip &T = *runs[j];
            if (tlen(T) == 0) continue;
            if (has(T, WF_CLASS_RTL) || T.vertical || std::fabs(T.alpha) >= EPS) break;
            const double tlo = std::min(T.matrix.e, T.end.x), thi = std::max(T.matrix.e, T.end.x);
            // both ends finite and in order: tlo <= thi unless NaN, and a
            // NaN thi makes tlo NaN
            if (!(tlo >= lastlo && thi < HUGE_VAL)) break;
            if (has(T, WF_CLASS_SPACE)) {
                spaced = true;
                lastlo = tlo;
                parted = true;
                spacehi = thi;
                continue;
            }
            if (T.fsvec.x != sfx || T.fsvec.y != sfy || T.matrix.f != sf) break;
            if (spaced) {
                const double g = (tlo - prevhi) / ssize;
                if (g > 0 && g < MIN_GUTTER) sw->gaps->push_back(static_cast<float>(g));
            }
            prev = &T;
            prevhi = thi;
            spaced = false;
            if (inkout) {
                const float fl = static_cast<float>(tlo), fh = static_cast<float>(thi);
                if (fl - inkhi < ink.near) {
                    inkhi = std::max(inkhi, fh);
                } else {
                    ink.cur.hi = inkhi;
                    inkout->push_back(ink.cur);
                    ink.cur.lo = fl;
                    inkhi = fh;
                }
                ++inkn;
                inklast = tlo;
            }
            lastlo = tlo;
            if (dummies && parted && tlo < spacehi) parted = false;
            if (!parted && tlo - wordhi < w.join) {
                wordhi = std::max(wordhi, thi);
            } else {
                out->back().hi = wordhi;
                out->push_back({tlo, thi, 0, lower_start(T)});
                wordhi = thi;
            }
            parted = false;
        }
        sw->prev = prev;
        sw->spaced = spaced;
        ink.cur.hi = inkhi;
        ink.n = inkn;
        ink.lastlo = inklast;
        out->back().hi = wordhi;
        w.parted = parted;
        w.spacehi = spacehi;
        i = j - 1;
    }
    if (inkout) {
        ink.finish();
        *inkraw = ink.raw;
    }
    if (!ok || !F || !(F->fontsize() > 0) || !std::isfinite(F->fontsize()) || !std::isfinite(F->matrix.f))
        return first_read::none;
    *y = F->matrix.f;
    *size = F->fontsize();
    *spacew = std::isfinite(F->spacewidth) ? F->spacewidth : 0;
    if (!(*spacew > 0)) return first_read::later;
    return sorted ? first_read::words : first_read::sort;
}

// Whether no line of the page has a word starting before the strip of
// candidate c (minlo: the least start of a word on the page). A line shows
// ink before the strip only past such a word (look), so neither a walk nor
// a band from c finds a line of the column before: c starts no separator.
bool nothing_before(const page &p, const candidate &c, double minlo) {
    const gline &L = p.lines[c.line];
    return !(minlo < p.words[L.w0 + c.word].lo - edge_tol(L.size));
}

float median(std::vector<float> *v) {
    const auto mid = v->begin() + static_cast<std::ptrdiff_t>(v->size() / 2);
    std::nth_element(v->begin(), mid, v->end());
    return *mid;
}

// The page's word space, in text sizes: the median gap across the space
// runs of its upright lines; on a page set without spaces, the median space
// width of its lines' fonts.
double space_of(std::vector<float> *gaps, std::vector<float> *widths) {
    if (!gaps->empty()) return median(gaps);
    if (!widths->empty()) return std::min<double>(median(widths), MIN_GUTTER);
    return DEFAULT_SPACE;
}

// The page's line pitch, in text sizes: the median distance from a line
// down to the first line below it of its size that overlaps it across (the
// next line of its column; a paragraph gap now and then does not move the
// median). PITCH_LOOK lines below are looked at.
constexpr size_t PITCH_LOOK = 16;
double pitch_of(const page &p) {
    std::vector<float> v;
    for (size_t g = 0; g < p.lines.size(); ++g) {
        const gline &L = p.lines[g];
        const double lo = p.words[L.w0].lo, hi = p.words[L.w0 + L.nw - 1].reach;
        for (size_t h = g + 1; h < p.lines.size() && h <= g + PITCH_LOOK; ++h) {
            const gline &M = p.lines[h];
            if (L.y - M.y < BASELINE * L.size || other_size(M.size, L.size)) continue;
            if (p.words[M.w0].lo < hi && p.words[M.w0 + M.nw - 1].reach > lo) {
                v.push_back(static_cast<float>((L.y - M.y) / L.size));
                break;
            }
        }
    }
    return v.empty() ? DEFAULT_PITCH : median(&v);
}

// The least width of a separator's strip, in text sizes: see SEP_RATIO.
// The gaps of a page's lines are a sample; a gutter crossed by every line
// is one gap of many in each, above the quartile.
double white_of(page &p) {
    std::vector<float> gaps;
    gaps.reserve(p.words.size());
    for (const gline &L : p.lines)
        for (size_t k = 1; k < L.nw; ++k) {
            const double g = (p.words[L.w0 + k].lo - p.words[L.w0 + k - 1].reach) / L.size;
            if (g > 0 && g < MIN_GUTTER) gaps.push_back(static_cast<float>(g));
        }
    if (gaps.empty()) return MIN_GUTTER;
    const size_t q = gaps.size() * 3 / 4;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(q), gaps.end());
    p.wordgap = gaps[q];
    return std::clamp(SEP_RATIO * gaps[q], MIN_WHITE, MIN_GUTTER);
}

// Line L's words, those from w0 on: their reach, and the line's median
// word gap.
void finish_line(page &p, gline *L, size_t w0, std::vector<double> *gaps) {
    double reach = p.words[w0].hi;
    for (size_t k = w0; k < p.words.size(); ++k) reach = p.words[k].reach = std::max(reach, p.words[k].hi);
    gaps->clear();
    for (size_t k = w0 + 1; k < p.words.size(); ++k) gaps->push_back(std::max(0.0, p.words[k].lo - p.words[k - 1].reach));
    if (!gaps->empty() && *std::max_element(gaps->begin(), gaps->end()) >= MIN_GUTTER * L->size) p.widegap = true;
    double gap = 0;
    if (!gaps->empty()) {
        const auto mid = gaps->begin() + static_cast<std::ptrdiff_t>(gaps->size() / 2);
        std::nth_element(gaps->begin(), mid, gaps->end());
        gap = *mid;
    }
    L->w0 = w0;
    L->nw = p.words.size() - w0;
    L->gap = gap;
}

// Line L's words from its ink, sorted, after the page's.
void line_words(page &p, gline *L, const std::vector<ink_run> &ink, bool dummies, std::vector<double> *gaps,
                const wf_gutter_cut *pb, const wf_gutter_cut *pe) {
    const size_t w0 = p.words.size();
    ink_words(ink, p.space, L->size, L->space, dummies, &p.words, pb, pe);
    finish_line(p, L, w0, gaps);
}

// One walk over each line's runs reads its ink and samples the page's word
// space; a line whose font has no space width joins its ink by that word
// space and is read again once the walk has measured it. parts: the column
// starts inside touching ink (by line); words start there.
page read_page(const wf_context *ctx, const std::vector<wf_gutter_cut> &parts = {}, bool withink = false) {
    page p;
    if (withink) p.inkfrom.reserve(ctx->nlines + 1);
    const bool dummies = ctx->opts.useclasses && ctx->opts.removedummyspaces == 2;
    std::vector<float> spacegaps, spacewidths;
    std::vector<ink_run> ink;
    std::vector<double> gaps;
    std::vector<size_t> later;
    // the cuts of line li
    const auto cuts = [&](size_t li) {
        const auto b = std::lower_bound(parts.begin(), parts.end(), li,
                                        [](const wf_gutter_cut &c, size_t l) { return c.line < l; });
        auto e = b;
        while (e != parts.end() && e->line == li) ++e;
        return std::pair<const wf_gutter_cut *, const wf_gutter_cut *>(parts.data() + (b - parts.begin()),
                                                                      parts.data() + (e - parts.begin()));
    };
    for (size_t li = 0; li < ctx->nlines; ++li) {
        double y = 0, size = 0, space = 0;
        space_walk sw{&spacegaps, &spacewidths};
        const size_t w0 = p.words.size();
        const auto [pb, pe] = cuts(li);
        if (withink) p.inkfrom.push_back(p.ink.size());
        bool inkraw = false;
        const first_read r = stream_line(ctx->lines[li], dummies, &sw, &p.words, &y, &size, &space, pb, pe,
                                         withink ? &p.ink : nullptr, &inkraw);
        if (r != first_read::words) p.words.resize(w0);
        // a line the walk gave up on: its upright runs are ink still
        if (withink && (inkraw || r == first_read::none)) {
            p.ink.resize(p.inkfrom.back());
            line_ink(ctx->lines[li], &p.ink);
        }
        if (r == first_read::none) continue;
        p.lines.push_back({li, y, size, 0, 0, space, 0});
        if (r == first_read::words) {
            finish_line(p, &p.lines.back(), w0, &gaps);
        } else if (r == first_read::sort) {
            if (scan_line(ctx->lines[li], &ink, &y, &size, &space))
                line_words(p, &p.lines.back(), ink, dummies, &gaps, pb, pe);
        } else {
            later.push_back(p.lines.size() - 1);
        }
    }
    if (withink) p.inkfrom.push_back(p.ink.size());
    p.space = space_of(&spacegaps, &spacewidths);
    for (const size_t g : later) {
        gline &L = p.lines[g];
        double y = 0, size = 0, space = 0;
        const auto [pb, pe] = cuts(L.li);
        if (scan_line(ctx->lines[L.li], &ink, &y, &size, &space)) line_words(p, &L, ink, dummies, &gaps, pb, pe);
    }
    // (the same runs read the same: no line stays without words)
    p.lines.erase(std::remove_if(p.lines.begin(), p.lines.end(), [](const gline &L) { return L.nw == 0; }),
                  p.lines.end());
    // top to bottom, a baseline's pieces left to right
    std::sort(p.lines.begin(), p.lines.end(), [&](const gline &a, const gline &b) {
        if (a.y != b.y) return a.y > b.y;
        return p.words[a.w0].lo < p.words[b.w0].lo;
    });
    p.white = white_of(p);
    p.pitch = pitch_of(p);
    for (size_t g = 0; g < p.lines.size(); ++g) {
        p.candfrom.push_back(p.cands.size());
        const gline &L = p.lines[g];
        // a column start after a gap of the line, or a line's first word
        // (columns drawn one after the other give lines of one column); a
        // gap no wider than the line's own word gaps leaves a strip that
        // wider() refuses
        for (size_t k = 0; k < L.nw; ++k) {
            const double d = k ? p.words[L.w0 + k].lo - p.words[L.w0 + k - 1].reach : 0;
            if (k == 0 || (d >= p.white * L.size && (d >= (MIN_GUTTER - EPS_SIZE) * L.size || d > GAP_RATIO * L.gap)))
                p.cands.push_back({g, k, false, false});
        }
    }
    p.candfrom.push_back(p.cands.size());
    return p;
}

// What a line shows at a gutter whose column starts at xr: its ink runs
// into the white strip before xr, a word starts at xr, ink lies before the
// strip.
struct at_gutter {
    bool crosses, aligned, before;
    size_t last;  // with before: the last word before the strip
    size_t start; // with aligned: the word at xr
};

at_gutter look(const page &p, const gline &L, double xr, double white, double tol) {
    at_gutter a{};
    const gword *w = p.words.data() + L.w0, *e = w + L.nw;
    // the words starting before the strip's right end
    const gword *k = std::lower_bound(w, e, xr - tol, [](const gword &g, double x) { return g.lo < x; });
    if (k != w) {
        const gword &b = *(k - 1);
        a.crosses = b.reach > xr - white;
        a.before = !a.crosses;
        a.last = static_cast<size_t>(k - 1 - w);
    }
    if (k != e && k->lo <= xr + tol) {
        a.aligned = true;
        a.start = static_cast<size_t>(k - w);
    }
    return a;
}

// Whether the ink of line L in the strip before xr is the tail of a word
// that starts before the strip and ends before xr: a line of the column
// before that overflows into the gutter.
bool protrudes(const page &p, const gline &L, double xr, double white, double tol) {
    const gword *w = p.words.data() + L.w0, *e = w + L.nw;
    const gword *k = std::lower_bound(w, e, xr - tol, [](const gword &g, double x) { return g.lo < x; });
    if (k == w) return false;
    const gword &b = *(k - 1);
    return b.lo < xr - white && b.reach <= xr;
}

// The words of line g from word a up to word b (exclusive), up to the
// aligned gutters of the line: a piece of one column.
struct piece {
    double y, lo, hi;
    double first;  // the width of its first word
    size_t words;
    bool lower;
};

piece piece_of(const page &p, size_t g, size_t a, size_t b, bool leftward) {
    size_t lo = a, hi = b;
    for (size_t c = p.candfrom[g]; c < p.candfrom[g + 1]; ++c) {
        const candidate &C = p.cands[c];
        if (!C.aligned) continue;
        if (leftward && C.word > lo && C.word < hi) lo = C.word;
        if (!leftward && C.word > lo && C.word < hi) hi = C.word;
    }
    const gline &L = p.lines[g];
    if (!(hi > lo)) return {L.y, 0, 0, 0, 0, false};
    const gword &f = p.words[L.w0 + lo];
    return {L.y, f.lo, p.words[L.w0 + hi - 1].reach, f.hi - f.lo, hi - lo, f.lower};
}

// Whether a piece is running text.
bool text_piece(const piece &t, double size, size_t minwords) {
    return t.words >= minwords && t.hi - t.lo >= MIN_WIDTH * size;
}

// Whether the pieces of one side of a gutter, top to bottom, read as
// prose: see MIN_LINES_PROSE.
bool prose_side(const page &p, std::vector<piece> *v, double size) {
    // only the column next to the gutter: a line of a column farther off
    // (baselines that differ from column to column) ends before the
    // column's start
    double start = -HUGE_VAL;
    for (const piece &t : *v) start = std::max(start, t.lo);
    v->erase(std::remove_if(v->begin(), v->end(), [&](const piece &t) { return t.hi <= start; }),
             v->end());
    const size_t n = v->size();
    if (n < MIN_LINES_PROSE) return false;
    std::sort(v->begin(), v->end(),
              [](const piece &a, const piece &b) { return a.y != b.y ? a.y > b.y : a.lo < b.lo; });
    double right = -HUGE_VAL;
    size_t lower = 0, wraps = 0;
    for (const piece &t : *v) {
        right = std::max(right, t.hi);
        lower += t.lower ? 1 : 0;
    }
    for (size_t k = 0; k + 1 < n; ++k)
        if (right - (*v)[k].hi < (*v)[k + 1].first + p.space * size) ++wraps;
    return 2 * lower > n && 3 * wraps >= 2 * (n - 1);
}

// The baselines a separator's lines reach: all of them, and either side's.
struct extent {
    double ylo, yhi;
    double top, abot;  // of the lines aligned at the column start
    double bbot;       // of the lines with ink before the strip
};

struct support : extent {
    size_t aligned, before, fullright, fullleft;
    double white;                  // the white before the column start in them
    double maxgap;                 // the widest word gap of the lines beside it
};

// The pieces of each side of a gutter.
struct sides {
    std::vector<piece> left, right;
};

// Walks from candidate c up and down the page while the strip before its
// column start stays white (stripw sizes wide; 0: the page's least width).
// With words on, counts the sides that hold running text, pieces bounded by
// the aligned gutters of each line, and keeps the pieces in keep when given.
support walk(const page &p, const candidate &c, bool words, size_t minwords = MIN_WORDS,
             sides *keep = nullptr, double stripw = 0) {
    if (keep) {
        keep->left.clear();
        keep->right.clear();
    }
    const gline &L = p.lines[c.line];
    const double xr = p.words[L.w0 + c.word].lo, size = L.size;
    const double white = (stripw > 0 ? stripw : p.white) * size, tol = edge_tol(size);
    support s{};
    s.ylo = s.yhi = L.y;
    s.top = -HUGE_VAL;
    s.abot = s.bbot = HUGE_VAL;
    s.white = HUGE_VAL;
    for (const bool up : {true, false}) {
        double lasty = L.y;
        size_t crossed = 0;  // the step of the last line passed over
        // the baseline counted last, and the extent before it: a line
        // that crosses the strip ends the separator above its whole
        // baseline, pieces before the strip on it included
        double groupy = L.y;
        extent edge = s;
        for (size_t step = up ? 1 : 0; step <= WALK; ++step) {
            if (up ? step > c.line : c.line + step >= p.lines.size()) break;
            const size_t g = up ? c.line - step : c.line + step;
            const gline &M = p.lines[g];
            if (std::fabs(M.y - lasty) > LINE_SPAN * p.pitch * size) break;
            lasty = M.y;
            const at_gutter a = look(p, M, xr, white, tol);
            if (a.crosses) {
                if ((crossed && step - crossed < PROTRUDE_N) || other_size(M.size, size) ||
                    !protrudes(p, M, xr, white, tol)) {
                    if (std::fabs(M.y - groupy) <= BASELINE * size) static_cast<extent &>(s) = edge;
                    break;
                }
                crossed = step;
                continue;
            }
            if (other_size(M.size, size)) continue;
            if (a.aligned || a.before) {
                if (std::fabs(M.y - groupy) > BASELINE * size) {
                    edge = s;
                    groupy = M.y;
                }
                s.maxgap = std::max(s.maxgap, M.gap);
                s.ylo = std::min(s.ylo, M.y);
                s.yhi = std::max(s.yhi, M.y);
            }
            if (a.aligned) {
                ++s.aligned;
                s.top = std::max(s.top, M.y);
                s.abot = std::min(s.abot, M.y);
                if (words) {
                    const piece t = piece_of(p, g, a.start, M.nw, false);
                    if (text_piece(t, size, minwords)) ++s.fullright;
                    if (keep && t.words) keep->right.push_back(t);
                }
            }
            if (a.before) {
                ++s.before;
                s.bbot = std::min(s.bbot, M.y);
                s.white = std::min(s.white, xr - p.words[M.w0 + a.last].reach);
                if (words) {
                    const piece t = piece_of(p, g, 0, a.last + 1, true);
                    if (text_piece(t, size, minwords)) ++s.fullleft;
                    if (keep && t.words) keep->left.push_back(t);
                }
            }
        }
    }
    return s;
}

// Whether the strip is wider than the word gaps of the lines beside it (a
// river of a justified paragraph is not); from MIN_GUTTER of the size
// whatever they measure.
bool wider(const support &s, double size) {
    return s.white >= (MIN_GUTTER - EPS_SIZE) * size || s.white > GAP_RATIO * s.maxgap;
}

// A band of a few lines in columns (headings over columns, a band beside
// or above a box) has too few lines for the running-text test, and its
// lines may hold a word or two. It is a separator when:
// - from BAND_LINES up to fewer than MIN_LINES rows each hold ink before
//   the strip and a start at its column start (a grid of more is a table
//   or a form of labels and values as often); rows below them that hold
//   one side only, and nothing on the other, go on at the line pitch (a
//   column longer than the others); and the band so found is bounded
//   above and below: by white (the page's edge, or rows more than
//   BAND_APART line pitches off), by a line across the whole row (no gap
//   of a separator's width: a line of a column beside crosses the strip
//   of a table inside that column), or by its column after the strip
//   running on over two rows, its start shifted less than a gutter
//   (headings over the columns of a taller band), or by lines of another
//   size (its columns running on in smaller text: a row of the band's
//   size past them heads a section stacked below or above). A row of both sides
//   after one of one side, a row of one side with ink beyond the strip or
//   above the band, or a row of one side closer than BAND_APART of the
//   band's row pitch, is a taller grid (a table whose cell is empty
//   there);
// - the strip is BAND_WHITE times the page's word gap wide (a table's
//   column gap is an em or two; columns stand a gutter apart and their
//   short lines end well before it);
// - or, instead of the bounds and the width, half the rows or more hold
//   running text on both sides, the evidence a tall gutter asks for;
// - the pieces before the strip, each parted from what lies before it by
//   a gap of 1 / BAND_RATIO of the strip and inside by narrower ones,
//   start at one x, and the widest is wider than the strip (a list's
//   labels or a formula's number are narrower); lines of another size
//   that run on below the band count with its rows there, as short
//   headings leave more white than their columns do.
constexpr size_t BAND_LINES = 2;
constexpr double BAND_APART = 1.5;
constexpr double BAND_WHITE = 6;
constexpr double BAND_RATIO = 2;

// What the pieces of one baseline show at a short band's strip: see band.
struct band_row {
    bool crosses, aligned, before;
    bool beyond;     // a word starts after the column start
    size_t g, last;  // with before: the piece and its last word before the strip
    size_t ga, start;  // with aligned: the piece and its word at the column start
    size_t first;      // the first word of the piece before the strip
    bool other;        // a line of another size, not crossing the strip
    bool otherbefore;  // such a line with ink before the strip:
    size_t og, olast;  // the one reaching farthest, its last word before it
};

band_row band_row_at(const page &p, size_t b0, size_t b1, double xr, double white, double tol, double size) {
    band_row r{};
    for (size_t g = b0; g < b1; ++g) {
        const gline &M = p.lines[g];
        const at_gutter a = look(p, M, xr, white, tol);
        r.crosses = r.crosses || a.crosses;
        r.beyond = r.beyond || p.words[M.w0 + M.nw - 1].lo > xr + tol;
        if (!a.crosses && other_size(M.size, size)) {
            r.other = true;
            if (a.before && (!r.otherbefore || p.words[M.w0 + a.last].reach >
                                                   p.words[p.lines[r.og].w0 + r.olast].reach)) {
                r.otherbefore = true;
                r.og = g;
                r.olast = a.last;
            }
        }
        if (a.crosses || other_size(M.size, size)) continue;
        if (a.aligned) {
            r.aligned = true;
            r.ga = g;
            r.start = a.start;
        }
        if (a.before) {
            r.before = true;
            r.g = g;
            r.last = a.last;
        }
    }
    return r;
}

// Whether the row of lines b0 to b1 is one line across: no gap of a
// separator's width between its ink (columns beside it would leave one).
bool across_row(const page &p, size_t b0, size_t b1, double gutter) {
    double reach = -HUGE_VAL;
    for (size_t g = b0; g < b1; ++g) {
        const gline &M = p.lines[g];
        for (size_t k = 0; k < M.nw; ++k) {
            const gword &w = p.words[M.w0 + k];
            if (reach > -HUGE_VAL && w.lo - reach >= gutter) return false;
            reach = std::max(reach, w.hi);
        }
    }
    return true;
}

// Where a column of the row of lines b0 to b1 starts less than within
// from x, with white before it and ink before that; NaN for none.
double shifted_start(const page &p, size_t b0, size_t b1, double x, double within, double white) {
    double ends = HUGE_VAL;  // where the row's first word ends
    for (size_t g = b0; g < b1; ++g)
        if (p.lines[g].nw) ends = std::min(ends, p.words[p.lines[g].w0].reach);
    for (size_t g = b0; g < b1; ++g) {
        const gline &M = p.lines[g];
        for (size_t k = 0; k < M.nw; ++k) {
            const gword &w = p.words[M.w0 + k];
            if (w.lo < x - within) continue;
            if (w.lo > x + within) break;
            const double before = k ? p.words[M.w0 + k - 1].reach : ends;
            if (w.lo - before >= white) return w.lo;
        }
    }
    return NAN;
}

bool band(const page &p, const candidate &c, wf_gutter_span *out, std::vector<band_row> rows[3]) {
    const gline &L = p.lines[c.line];
    const double xr = p.words[L.w0 + c.word].lo, size = L.size, tol = edge_tol(size);
    const double least = MIN_GUTTER * size, apartw = BAND_APART * p.pitch * size;
    std::vector<band_row> &left = rows[0], &lone = rows[1], &ranon = rows[2];
    left.clear();
    lone.clear();
    ranon.clear();
    double ylo = L.y, yhi = L.y;
    // the rows around it are those of a grid, or do not bound it
    bool grid = false;
    // the least distance to a row of one side that ends it
    double apart = HUGE_VAL;
    // the baseline of the candidate, then baselines up and down from it
    const auto same = [&](size_t a, size_t b) { return std::fabs(p.lines[a].y - p.lines[b].y) <= tol; };
    size_t b0 = c.line, b1 = c.line + 1;
    while (b0 > 0 && same(b0 - 1, c.line)) --b0;
    while (b1 < p.lines.size() && same(b1, c.line)) ++b1;
    // the next row from the lines lo to hi in direction dir; false at the
    // page's edge
    const auto next = [&](int dir, size_t *lo, size_t *hi) {
        if (dir < 0) {
            if (*lo == 0) return false;
            *hi = *lo;
            *lo = *hi - 1;
            while (*lo > 0 && same(*lo - 1, *hi - 1)) --*lo;
        } else {
            if (*hi == p.lines.size()) return false;
            *lo = *hi;
            *hi = *lo + 1;
            while (*hi < p.lines.size() && same(*hi, *lo)) ++*hi;
        }
        return true;
    };
    // a column after the strip that runs on from this row and the next
    // with its start shifted by less than a gutter
    const auto runs_on = [&](int dir, size_t lo, size_t hi) {
        const double sx = shifted_start(p, lo, hi, xr, least, least);
        const double y = p.lines[lo].y;
        return std::isfinite(sx) && next(dir, &lo, &hi) &&
               std::fabs(p.lines[lo].y - y) <= LINE_SPAN * p.pitch * size &&
               std::isfinite(shifted_start(p, lo, hi, sx, tol, least));
    };
    for (const int dir : {0, -1, 1}) {
        size_t lo = b0, hi = b1;
        double lasty = L.y, lastrow = L.y;
        bool oneside = false, bound = true, other = false;
        for (size_t steps = 0; steps <= WALK; ++steps) {
            if (dir != 0 && !next(dir, &lo, &hi)) break;
            if (std::fabs(p.lines[lo].y - lasty) > LINE_SPAN * p.pitch * size) break;
            lasty = p.lines[lo].y;
            const band_row r = band_row_at(p, lo, hi, xr, least, tol, size);
            // the candidate's own row holds both sides
            if (dir == 0 && !(r.aligned && r.before && !r.crosses)) return false;
            if (!r.crosses && !r.aligned && !r.before) {
                other = other || r.other;
                if (dir > 0 && r.otherbefore) ranon.push_back(r);
                continue;
            }
            // past lines of another size the band's columns ran on in
            // them: a row of this size beyond is another band's (headings
            // of sections stacked below one another)
            if (other) break;
            const bool white = std::fabs(lasty - lastrow) > apartw;
            if (r.crosses || (r.before && !r.aligned)) {
                // the end of the band, or a column before the strip that
                // runs on below the others
                const bool on = runs_on(dir, lo, hi);
                if (r.crosses || white || on) {
                    bound = white || on || across_row(p, lo, hi, least);
                    if (!r.crosses && !on) apart = std::min(apart, std::fabs(lasty - lastrow));
                    break;
                }
                // a cell left empty in a row of a grid (columns of a band
                // start at one height: a column that goes on above the
                // others is a grid's too)
                if (r.beyond || dir < 0) {
                    grid = true;
                    break;
                }
                oneside = true;
                lastrow = lasty;
                lone.push_back(r);
                continue;
            }
            if (!r.before) {
                if (white) {
                    apart = std::min(apart, std::fabs(lasty - lastrow));
                    break;
                }
                if (dir < 0) {
                    grid = true;
                    break;
                }
                oneside = true;
                lastrow = lasty;
                continue;
            }
            if (oneside) {
                grid = true;
                break;
            }
            left.push_back(r);
            lastrow = lasty;
            ylo = std::min(ylo, lasty);
            yhi = std::max(yhi, lasty);
            if (dir == 0) break;
        }
        grid = grid || !bound;
    }
    const size_t nleft = left.size();
    if (nleft < BAND_LINES) return false;
    // a grid of MIN_LINES rows is a table or a form of labels and values
    // as much as a band: running text tells
    if (nleft >= MIN_LINES) grid = true;
    // a row of one side closer than BAND_APART of the band's own row
    // pitch goes on in its grid
    if (apart <= BAND_APART * (yhi - ylo) / static_cast<double>(nleft - 1)) grid = true;
    double white = HUGE_VAL;
    for (size_t k = 0; k < nleft; ++k) white = std::min(white, xr - p.words[p.lines[left[k].g].w0 + left[k].last].reach);
    const double part = white / BAND_RATIO;
    double lo = HUGE_VAL, hi = -HUGE_VAL, widest = 0;
    for (size_t k = 0; k < nleft; ++k) {
        const gline &M = p.lines[left[k].g];
        const gword *w = p.words.data() + M.w0;
        size_t j = left[k].last;
        while (j > 0 && w[j].lo - w[j - 1].reach < part) --j;
        left[k].first = j;
        lo = std::min(lo, w[j].lo);
        hi = std::max(hi, w[j].lo);
        widest = std::max(widest, w[left[k].last].reach - w[j].lo);
    }
    // the band's columns running on below in lines of another size: the
    // strip is the white they leave too, the column before it as wide as
    // their pieces (headings over the columns may be short)
    double strip = white;
    for (const band_row &r : ranon) {
        const gword *w = p.words.data() + p.lines[r.og].w0;
        size_t j = r.olast;
        while (j > 0 && w[j].lo - w[j - 1].reach < part) --j;
        strip = std::min(strip, xr - w[r.olast].reach);
        widest = std::max(widest, w[r.olast].reach - w[j].lo);
    }
    if (hi - lo > tol || widest <= strip) return false;
    // a line before the strip that runs on below or above the others is
    // a line of the band's column: it starts there too (a wider line over
    // a table's last columns is a line of a column around the table)
    for (const band_row &r : lone) {
        const gword *w = p.words.data() + p.lines[r.g].w0;
        size_t j = r.last;
        while (j > 0 && w[j].lo - w[j - 1].reach < part) --j;
        if (w[j].lo < lo - tol || w[j].lo > hi + tol) return false;
    }
    // running text: half the rows, as a paragraph's last line may be short
    size_t full = 0;
    for (size_t k = 0; k < nleft; ++k) {
        const band_row &r = left[k];
        const gline &A = p.lines[r.ga];
        size_t e = r.start + 1;
        while (e < A.nw && p.words[A.w0 + e].lo - p.words[A.w0 + e - 1].reach < part) ++e;
        if (text_piece(piece_of(p, r.g, r.first, r.last + 1, true), size, MIN_WORDS) &&
            text_piece(piece_of(p, r.ga, r.start, e, false), size, MIN_WORDS))
            ++full;
    }
    const bool text = 2 * full >= nleft;
    if (!text && (white < BAND_WHITE * p.wordgap * size || grid)) return false;
    *out = {xr, std::min(white, least), ylo, yhi, size};
    return true;
}

// The strip a separator keeps: the white its lines leave before the
// column start, up to MIN_GUTTER of the size.
double strip(const support &s, double size) { return std::min(s.white, MIN_GUTTER * size); }

// One span per gutter: the candidates of one gutter found it each, over
// overlapping runs of lines at one x.
void merge_spans(std::vector<wf_gutter_span> *v) {
    std::sort(v->begin(), v->end(), [](const wf_gutter_span &a, const wf_gutter_span &b) {
        return a.x != b.x ? a.x < b.x : a.ylo < b.ylo;
    });
    std::vector<wf_gutter_span> out;
    for (const wf_gutter_span &g : *v) {
        bool joined = false;
        // the spans at about this x (a few: the back of the list)
        for (size_t k = out.size(); k-- > 0 && g.x - out[k].x <= SAME_X * g.white;) {
            wf_gutter_span &o = out[k];
            if (g.ylo <= o.yhi && g.yhi >= o.ylo) {
                o.ylo = std::min(o.ylo, g.ylo);
                o.yhi = std::max(o.yhi, g.yhi);
                o.white = std::min(o.white, g.white);
                o.size = std::min(o.size, g.size);
                o.top = std::max(o.top, g.top);
                o.abot = std::min(o.abot, g.abot);
                o.bbot = std::min(o.bbot, g.bbot);
                joined = true;
                break;
            }
        }
        if (!joined) out.push_back(g);
    }
    if (out.size() > MAX_SPANS) {
        std::sort(out.begin(), out.end(),
                  [](const wf_gutter_span &a, const wf_gutter_span &b) { return a.yhi - a.ylo > b.yhi - b.ylo; });
        out.resize(MAX_SPANS);
    }
    *v = std::move(out);
}

// Whether the box reaches the lines of gutter g.
bool reaches(const wf_gutter_span &g, const bas_rect &a, double pitch) {
    const double reach = REACH * pitch * g.size;
    return !(a.ury < g.ylo - reach || a.lly > g.yhi + reach);
}

// Whether most of the page's words stand in lines that run beside a gutter
// of running text and cross none that they reach: narrow columns of prose,
// whose lines hold two or three words and look like scattered text.
bool in_columns(const page &p, const std::vector<wf_gutter_span> &spans) {
    if (spans.empty()) return false;
    size_t inside = 0;
    for (const gline &L : p.lines) {
        bool beside = false, crosses = false;
        for (const wf_gutter_span &g : spans) {
            const double span = LINE_SPAN * p.pitch * L.size;
            if (L.y < g.ylo - span || L.y > g.yhi + span) continue;
            beside = true;
            if (look(p, L, g.x, g.white, edge_tol(L.size)).crosses) {
                crosses = true;
                break;
            }
        }
        if (beside && !crosses) inside += L.nw;
    }
    return 2 * inside > p.words.size();
}

// The lines beside a gutter whose text after it starts past the column
// start (a paragraph's indented first line, a centred line) found no
// candidate there; their white strip is the gutter's all the same, so the
// line is cut where its text after the strip starts. Any size: a bullet
// or a raised heading a line starts with sets the line's size.
void cut_indented(const page &p, const std::vector<wf_gutter_span> &spans, std::vector<wf_gutter_cut> *out) {
    // a line is looked at once per gutter beside it; many gutters over
    // many lines stop at the budget, as the walk's window does
    size_t budget = 2 * WALK * p.lines.size() + 4096;
    for (const wf_gutter_span &g : spans) {
        const double tol = edge_tol(g.size);
        // lines run top to bottom: the first at or below the span's top
        auto it = std::lower_bound(p.lines.begin(), p.lines.end(), g.yhi,
                                   [](const gline &L, double y) { return L.y > y; });
        for (; it != p.lines.end() && it->y >= g.ylo; ++it) {
            if (budget-- == 0) return;
            const gline &L = *it;
            const at_gutter a = look(p, L, g.x, g.white, tol);
            if (a.before && !a.aligned && a.last + 1 < L.nw)
                out->push_back({L.li, p.words[L.w0 + a.last].reach, p.words[L.w0 + a.last + 1].lo});
            // an overflowing line of the column before, the next column's
            // text after it: cut at the column start
            if (a.crosses && a.aligned && a.start > 0 && protrudes(p, L, g.x, g.white, tol))
                out->push_back({L.li, p.words[L.w0 + a.start - 1].reach, p.words[L.w0 + a.start].lo});
        }
    }
}

// A row of a table whose cells stand only a little further apart than
// words (a narrow unruled table) is one line to the line builder; when one
// of its cells wraps onto a line below, that line would be read after the
// whole row. Such a row is cut at its column gaps: gaps wider than its
// word gaps where a cell starts at the x at which a cell of a row above
// starts after ink, the gap white down to that row. Only a row with a
// wrapped cell below it: a line nearer below than the row above, whose
// words each stand inside one cell of the row (rows set at the line pitch
// look like wraps and are left whole). The pieces of one baseline are one
// row; a gap inside a stored line cuts it (cuts), every gap parts the
// row's zones (rows). A row whose column gaps all start cells of its line
// is left to the table analysis, and a row of two pieces (a list item's
// label and text, a formula and its number) is left whole.
void cut_wrapped_rows(const page &p, std::vector<wf_gutter_cut> *cuts, std::vector<wf_gutter_span> *rows) {
    // a gap narrower than a separator's least width (measured on the
    // page's word gaps, as every strip of the record is), or than
    // WORD_RATIO times the row's narrowest gap, is a word gap; a wrapped
    // line lies at most WRAP line pitches below the row, and WRAP_CLOSER
    // of a pitch closer than the row above
    constexpr double WORD_RATIO = 1.4;
    constexpr double WRAP = 1.25;
    constexpr double WRAP_CLOSER = 0.08;
    struct rword {
        double lo, reach;
        size_t li;  // the stored line
    };
    std::vector<rword> w;
    std::vector<size_t> gaps;
    // the walks up from the gaps of every row share one budget
    size_t budget = 2 * WALK * p.lines.size() + 4096;
    for (size_t up = 0, dn = 0; up < p.lines.size(); up = dn) {
        // the row: the pieces of one baseline, neighbours in the sorted lines
        const double y = p.lines[up].y, size = p.lines[up].size, tol = edge_tol(size);
        dn = up + 1;
        while (dn < p.lines.size() && y - p.lines[dn].y < BASELINE * size) ++dn;
        if (up == 0 || dn == p.lines.size()) continue;
        const double above = p.lines[up - 1].y - y, below = y - p.lines[dn].y;
        const double pitch = p.pitch * size;
        if (!(below <= WRAP * pitch && below + WRAP_CLOSER * pitch < above)) continue;
        w.clear();
        for (size_t g = up; g < dn; ++g)
            for (size_t k = 0; k < p.lines[g].nw; ++k) {
                const gword &v = p.words[p.lines[g].w0 + k];
                w.push_back({v.lo, v.hi, p.lines[g].li});
            }
        if (w.size() < 3) continue;
        std::sort(w.begin(), w.end(), [](const rword &a, const rword &b) { return a.lo < b.lo; });
        // the line builder starts a cell of a line at a gap wider than
        // three spaces; rows parted so are the table analysis's
        double narrow = HUGE_VAL, joined = 3 * p.lines[up].space;
        for (size_t g = up + 1; g < dn; ++g) joined = std::min(joined, 3 * p.lines[g].space);
        if (!(joined > 0)) joined = 3 * p.space * size;
        for (size_t k = 1; k < w.size(); ++k) {
            w[k].reach = std::max(w[k].reach, w[k - 1].reach);
            narrow = std::min(narrow, w[k].lo - w[k - 1].reach);
        }
        gaps.clear();
        for (size_t k = 1; k < w.size(); ++k) {
            const double xl = w[k - 1].reach, xr = w[k].lo, gap = xr - xl;
            if (gap < p.white * size || gap < WORD_RATIO * narrow) continue;
            // a row above starts a cell at xr after ink before the gap,
            // every line up to it white across the gap
            double lasty = y;
            for (size_t m = up; m-- > 0 && budget > 0 && up - m <= WALK; --budget) {
                const gline &M = p.lines[m];
                if (M.y - lasty > LINE_SPAN * p.pitch * size) break;
                lasty = M.y;
                if (other_size(M.size, size)) continue;
                const at_gutter a = look(p, M, xr, gap - tol, tol);
                if (a.crosses) break;
                if (a.aligned && a.before) {
                    gaps.push_back(k);
                    break;
                }
            }
        }
        // three cells at least: a list item's label and its text are two
        if (gaps.size() < 2 ||
            std::none_of(gaps.begin(), gaps.end(), [&](size_t k) { return w[k].lo - w[k - 1].reach <= joined; }))
            continue;
        // the words of the next baseline each lie inside one cell: none
        // runs over a column start (a cell's wrapped line may be wider
        // than its first)
        bool inside = true;
        for (size_t m = dn; m < p.lines.size() && inside && y - p.lines[m].y < below + BASELINE * size; ++m) {
            const gline &M = p.lines[m];
            for (size_t j = 0; j < M.nw && inside; ++j) {
                const gword &v = p.words[M.w0 + j];
                for (const size_t k : gaps)
                    if (v.lo < w[k].lo - tol && v.hi > w[k].lo) inside = false;
            }
        }
        if (!inside) continue;
        for (const size_t k : gaps) {
            if (w[k - 1].li == w[k].li) cuts->push_back({w[k].li, w[k - 1].reach, w[k].lo});
            rows->push_back({w[k].lo, w[k].lo - w[k - 1].reach, y - ROW_BAND * size, y + ROW_BAND * size, size});
        }
    }
}


// Tables of wrapped cells. Where the column starts of two gaps or more
// stand side by side over about the same lines (white strips narrower than
// a page gutter's: a table's padding), the lines there are a table when
// they fall into rows. A row starts a cell in every column on one line: a
// column white on the line above, or whose first word there would have
// fitted on the line above (a wrapped line's would not), or a gap wider
// than the least pitch, starts a cell; a cell that starts on a line where
// another column holds no ink means columns of short lines, no table.
// Where every gap parts running text on both sides (prose-like cells, or
// a page of prose columns) a row start shows in half the columns at once,
// as a paragraph of one page column does not. The lines down to the next
// row's start are that row's cells. A table of one-line rows (no wrapped
// line with a white column) is left to the table analysis of the zones,
// unless it is headed: its first row a header of centred cells on lines
// of their own (see centred_head), which are its wrapped lines.
constexpr double TABLE_OVERLAP = 0.7;  // of the taller: gutters side by side
constexpr double ROW_PITCH = 1.15;     // of the least pitch: a gap that starts a row
constexpr size_t MIN_TABLE_COLUMNS = 3;
constexpr size_t MIN_TABLE_ROWS = 3;
constexpr size_t MAX_TABLE_ROWS = 254;  // the rows a grid holds
constexpr size_t HEAD_LINES = 8;        // baselines of a short table's header at most
constexpr double LOWER_SHARE = 0.75;    // of wrapped lines' cells: lower case, capitals start rows

bool same_gutter(const wf_gutter_span &a, const wf_gutter_span &b) {
    return std::fabs(a.x - b.x) <= edge_tol(std::min(a.size, b.size)) && a.ylo <= b.yhi && b.ylo <= a.yhi;
}

void find_tables(const page &p, std::vector<wf_gutter_span> aligned, const std::vector<wf_gutter_span> &spans,
                 std::vector<wf_table_region> *out, bool headed = false) {
    merge_spans(&aligned);
    std::sort(aligned.begin(), aligned.end(),
              [](const wf_gutter_span &a, const wf_gutter_span &b) { return a.x < b.x; });
    const size_t n = aligned.size();
    std::vector<char> used(n, 0);
    std::vector<size_t> group;
    struct base {
        double y, size;
        std::vector<char> ink;
        std::vector<double> lo, first, reach;  // per column: its ink's start, its first word's width, its end
        bool crosses;  // ink in a column gap's white strip: a line across the table
        std::vector<int> nw;  // per column: its words
        std::vector<char> lower;  // per column: its first word starts with a lower-case letter
    };
    std::vector<base> bases;
    for (size_t i = 0; i < n; ++i) {
        if (used[i]) continue;
        // the gutters beside gutter i over about its lines
        group.assign(1, i);
        const wf_gutter_span &G = aligned[i];
        // over the lines beside them, or over those where their columns
        // start (the white before a column runs on beside a paragraph's
        // short lines above or below the table)
        const auto side_by_side = [](double alo, double ahi, double blo, double bhi) {
            return std::min(ahi, bhi) - std::max(alo, blo) >= TABLE_OVERLAP * std::max(ahi - alo, bhi - blo);
        };
        for (size_t j = i + 1; j < n; ++j) {
            const wf_gutter_span &H = aligned[j];
            if (used[j] || other_size(H.size, G.size)) continue;
            if (side_by_side(G.ylo, G.yhi, H.ylo, H.yhi) || side_by_side(G.abot, G.top, H.abot, H.top))
                group.push_back(j);
        }
        if (group.size() + 1 < MIN_TABLE_COLUMNS) continue;
        // a gap between two of them that runs on above or below the
        // table (beside a caption) is one of its column gaps too
        {
            const double gx0 = aligned[group.front()].x, gx1 = aligned[group.back()].x;
            double glo = HUGE_VAL, ghi = -HUGE_VAL;
            for (size_t k : group) {
                glo = std::min(glo, aligned[k].ylo);
                ghi = std::max(ghi, aligned[k].yhi);
            }
            for (size_t j = i + 1; j < n && aligned[j].x < gx1; ++j) {
                const wf_gutter_span &H = aligned[j];
                if (used[j] || H.x <= gx0 || std::find(group.begin(), group.end(), j) != group.end() ||
                    other_size(H.size, G.size))
                    continue;
                if (std::min(ghi, H.yhi) - std::max(glo, H.ylo) >= TABLE_OVERLAP * (ghi - glo)) group.push_back(j);
            }
            std::sort(group.begin(), group.end());
        }
        // every gutter parts running text: prose-like cells or prose
        // columns, told apart by their rows below
        const bool prose = std::all_of(group.begin(), group.end(), [&](size_t k) {
            return std::any_of(spans.begin(), spans.end(), [&](const wf_gutter_span &s) { return same_gutter(s, aligned[k]); });
        });
        for (size_t k : group) used[k] = 1;
        const double size = G.size, tol = edge_tol(size);
        double ylo = HUGE_VAL, yhi = -HUGE_VAL;
        std::vector<double> xs;
        for (size_t k : group) {
            ylo = std::min(ylo, aligned[k].ylo);
            yhi = std::max(yhi, aligned[k].yhi);
            xs.push_back(aligned[k].x);
        }
        std::vector<double> whites;
        for (size_t k : group) whites.push_back(aligned[k].white);
        // a gutter beside the table's lines, left or right of it, bounds it
        double lb = -HUGE_VAL, rb = HUGE_VAL;
        const auto bound = [&](const wf_gutter_span &s) {
            if (!(s.ylo <= yhi && s.yhi >= ylo)) return;
            if (s.x < xs.front() - tol) lb = std::max(lb, s.x - tol);
            if (s.x > xs.back() + tol) rb = std::min(rb, s.x - s.white);
        };
        std::for_each(spans.begin(), spans.end(), bound);
        std::for_each(aligned.begin(), aligned.end(), bound);
        // whether word k of line L is the first ink on its baseline right
        // of x
        const auto alone_before = [&](const gline &L, size_t k, double x) {
            if (k > 0 && p.words[L.w0 + k - 1].reach > x) return false;
            const double lo = p.words[L.w0 + k].lo;
            const size_t li = static_cast<size_t>(&L - p.lines.data());
            for (const int dir : {-1, 1})
                for (size_t m = li; dir < 0 ? m-- > 0 : ++m < p.lines.size();) {
                    const gline &M = p.lines[m];
                    if (std::fabs(M.y - L.y) >= BASELINE * size) break;
                    for (size_t j = 0; j < M.nw; ++j) {
                        const gword &v = p.words[M.w0 + j];
                        if (v.lo >= lo) break;
                        if (v.hi > x) return false;
                    }
                }
            return true;
        };
        // the column of word k of line L: the last whose start lies at or
        // before it; a word that starts inside the white strip before a
        // column start and runs on over it, alone on its baseline between
        // the table's bounds, starts that column (a centred header cell's
        // widest line, below the other cells' ends: the strip goes on
        // through the header, moved; a line across the table has ink
        // before it)
        const auto column_of = [&](const gline &L, size_t k) {
            const gword &w = p.words[L.w0 + k];
            size_t c = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), w.lo + tol) - xs.begin());
            if (c < xs.size() && w.lo >= xs[c] - whites[c] && w.hi > xs[c] + tol && alone_before(L, k, lb))
                ++c;
            return c;
        };
        const size_t ncols = xs.size() + 1;
        // the baselines from the top of the gutters down, the columns each inks
        bases.clear();
        auto it = std::lower_bound(p.lines.begin(), p.lines.end(), yhi + tol,
                                   [](const gline &L, double y) { return L.y > y; });
        double left = HUGE_VAL, right = -HUGE_VAL;
        for (; it != p.lines.end() && it->y >= ylo - tol; ++it) {
            const gline &L = *it;
            if (other_size(L.size, size)) continue;
            // a line of another page column beside the table makes no
            // baseline: its height would shift the table's row pitch
            bool within = false;
            for (size_t k = 0; k < L.nw && !within; ++k)
                within = p.words[L.w0 + k].lo >= lb && p.words[L.w0 + k].hi <= rb;
            if (!within) continue;
            if (bases.empty() || bases.back().y - L.y >= BASELINE * size)
                bases.push_back({L.y, L.size, std::vector<char>(ncols, 0), std::vector<double>(ncols, HUGE_VAL),
                                 std::vector<double>(ncols, 0), std::vector<double>(ncols, -HUGE_VAL), false,
                                 std::vector<int>(ncols, 0), std::vector<char>(ncols, 0)});
            base &B = bases.back();
            for (size_t k = 0; k < L.nw; ++k) {
                const gword &w = p.words[L.w0 + k];
                if (w.lo < lb || w.hi > rb) continue;
                const size_t c = column_of(L, k);
                B.ink[c] = 1;
                ++B.nw[c];
                if (w.lo < B.lo[c]) {
                    B.lo[c] = w.lo;
                    B.first[c] = w.hi - w.lo;
                    B.lower[c] = w.lower ? 1 : 0;
                }
                B.reach[c] = std::max(B.reach[c], w.reach);
                if (c == 0) left = std::min(left, w.lo);
                right = std::max(right, w.hi);
            }
        }
        // ink in a column gap's white strip is a line across the table,
        // unless the line inks three columns or more, each after the first
        // from its column start: a row whose cell (a bold header's word)
        // is wider than its column
        for (base &B : bases) {
            size_t inks = B.ink[0] ? 1 : 0;
            bool row = true;
            for (size_t c = 1; c < ncols; ++c) {
                if (!B.ink[c]) continue;
                ++inks;
                row = row && B.lo[c] <= xs[c - 1] + tol;
            }
            row = row && inks >= MIN_TABLE_COLUMNS;
            for (size_t c = 0; c + 1 < ncols && !B.crosses; ++c)
                B.crosses = B.reach[c] > xs[c] - whites[c] + tol && !(row && B.ink[c + 1]);
        }
        // lines beside the table (another page column) leave empty baselines
        bases.erase(std::remove_if(bases.begin(), bases.end(),
                                   [](const base &B) { return std::find(B.ink.begin(), B.ink.end(), 1) == B.ink.end(); }),
                    bases.end());
        // leading lines of one column (a paragraph's short last line) are
        // not the table's
        size_t from = 0;
        auto inked = [&](const base &B) { return static_cast<size_t>(std::count(B.ink.begin(), B.ink.end(), 1)); };
        while (from < bases.size() && (inked(bases[from]) < 2 || bases[from].crosses)) {
            // a headed table's header set at its foot starts with lines of
            // its tallest cells alone: one of a column but the first is
            // the header's (a paragraph's last line starts at the left)
            if (headed && !bases[from].crosses && !bases[from].ink[0] && inked(bases[from]) > 0) break;
            ++from;
        }
        if (from >= bases.size()) continue;
        if (inked(bases[from]) != ncols) {
            // such a header's lines ink every column by its last line
            if (!headed) continue;
            std::vector<char> any = bases[from].ink;
            for (size_t b = from + 1; b < bases.size() && b - from < HEAD_LINES && !bases[b].crosses; ++b)
                for (size_t c = 0; c < ncols; ++c) any[c] = any[c] || bases[b].ink[c];
            if (std::find(any.begin(), any.end(), 0) != any.end()) continue;
        }
        // the table's lines end at the first line across it
        size_t end = from + 1;
        while (end < bases.size() && !bases[end].crosses) ++end;
        // a column's right edge: the widest of its lines of two words or
        // more (a word that cannot wrap may run past the cell's edge);
        // only the table's lines measure it and its pitch
        std::vector<double> edge(ncols, -HUGE_VAL);
        // and the middle of its widest such line
        std::vector<double> widest(ncols, 0), middle(ncols, HUGE_VAL);
        for (size_t b = from; b < end; ++b)
            for (size_t c = 0; c < ncols; ++c) {
                const base &B = bases[b];
                if (B.nw[c] < 2) continue;
                edge[c] = std::max(edge[c], B.reach[c]);
                if (B.reach[c] - B.lo[c] > widest[c]) {
                    widest[c] = B.reach[c] - B.lo[c];
                    middle[c] = (B.lo[c] + B.reach[c]) / 2;
                }
            }
        double least = HUGE_VAL;
        for (size_t b = from + 1; b < end; ++b) least = std::min(least, bases[b - 1].y - bases[b].y);
        // a cell starts where its column was white on the line above,
        // or where its first word would have fitted on that line (a
        // wrapped line's would not); a line centred under the column's
        // widest (a header cell set centred, its lines broken by hand)
        // may end short whatever follows it
        const auto fresh_cells = [&](size_t b) {
            const base &A = bases[b - 1], &B = bases[b];
            size_t k = 0;
            for (size_t c = 0; c < ncols; ++c) {
                const bool centred = std::fabs((A.lo[c] + A.reach[c]) / 2 - middle[c]) <= std::max(tol, p.space * size);
                if (B.ink[c] && (!A.ink[c] || (!centred && edge[c] - A.reach[c] >= B.first[c] + p.space * size))) ++k;
            }
            return k;
        };
        // where the cells' wrapped lines start in lower case, a line that
        // starts every cell with a capital or a figure starts a row (a
        // row under cells that all end on full lines shows no other cue)
        size_t wraps = 0, lowers = 0;
        for (size_t b = from + 1; b < end; ++b) {
            if (bases[b - 1].y - bases[b].y > ROW_PITCH * least || fresh_cells(b)) continue;
            for (size_t c = 0; c < ncols; ++c) {
                if (!bases[b].ink[c]) continue;
                ++wraps;
                if (bases[b].lower[c]) ++lowers;
            }
        }
        const bool capitals =
            wraps >= MIN_LINES && static_cast<double>(lowers) >= LOWER_SHARE * static_cast<double>(wraps);
        std::vector<size_t> starts{from};
        // the columns whose cell of the current row has begun: a cell that
        // begins in a column white since the row's start is that row's,
        // when it stands on a line of a cell begun before it (the row's
        // foot); on a baseline of its own it is a line of a column beside
        // (columns of short lines each keep their own baselines)
        std::vector<char> begun = bases[from].ink, late(ncols, 0);
        bool feet = false;  // an earlier row's cells stood at its foot
        const auto shares = [&](const std::vector<char> &ink, const std::vector<char> &of) {
            for (size_t c = 0; c < ncols; ++c)
                if (ink[c] && of[c]) return true;
            return false;
        };
        // whether the row whose first line is b, set apart above, holds a
        // cell in every column by the next gap: a row whose first column
        // starts it and whose other cells stand at its foot (a worksheet's
        // entries beside a label of two lines)
        const auto foot_row = [&](size_t b) {
            if (!bases[b].ink[0] || b + 1 >= end) return false;
            std::vector<char> any = bases[b].ink;
            for (size_t k = b + 1; k < end && bases[k - 1].y - bases[k].y <= ROW_PITCH * least; ++k) {
                if (!shares(bases[k].ink, any)) return false;
                for (size_t c = 0; c < ncols; ++c) any[c] = any[c] || bases[k].ink[c];
            }
            return std::find(any.begin(), any.end(), 0) == any.end();
        };
        for (size_t b = from + 1; b < end; ++b) {
            const base &A = bases[b - 1], &B = bases[b];
            const bool gap = A.y - B.y > ROW_PITCH * least;
            size_t fresh = fresh_cells(b);
            if (shares(B.ink, begun))
                for (size_t c = 0; c < ncols; ++c)
                    if (B.ink[c] && !A.ink[c] && !begun[c]) {
                        --fresh;
                        late[c] = 1;
                    }
            if (capitals && inked(B) == ncols && std::find(B.lower.begin(), B.lower.end(), 1) == B.lower.end())
                fresh = ncols;
            // cells set at the row's foot end with it: once a row showed
            // them, a line that leaves white a column the line above inked
            // starts the next row (a cell so set runs down to the row's end)
            const bool foot = feet || std::find(late.begin(), late.end(), 1) != late.end();
            bool ended = false;
            for (size_t c = 0; c < ncols; ++c) ended = ended || (foot && A.ink[c] && !B.ink[c]);
            if (!fresh && !gap && !ended) {
                for (size_t c = 0; c < ncols; ++c) begun[c] = begun[c] || B.ink[c];
                continue;
            }
            // every row starts a cell in each column (or in the first, its
            // other cells at its foot): cells that start on other lines
            // are columns of short lines, no table; where every gap parts
            // running text, half the columns or more show their cell
            // starting there (one alone is a paragraph of a page column)
            if ((inked(B) == ncols && (!prose || gap || (fresh >= 2 && 2 * fresh >= ncols))) ||
                ((gap || ended) && !prose && foot_row(b))) {
                starts.push_back(b);
                begun = B.ink;
                feet = foot;
                std::fill(late.begin(), late.end(), 0);
            } else if (gap && starts.size() > 1 && b > starts.back() + 1 && inked(B) < 2) {
                end = b;  // a line set apart below the table
                break;
            } else {
                starts.clear();
                break;
            }
        }
        // rows of one line each are the zones' table analysis's: a table
        // of wrapped cells has a wrapped line with a white column
        bool wrapped = false;
        for (size_t b = from, r = 0; b < end; ++b) {
            if (r < starts.size() && starts[r] == b) {
                ++r;
                continue;
            }
            wrapped = wrapped || inked(bases[b]) < ncols || (headed && r == 1);
        }
        if (starts.size() < MIN_TABLE_ROWS || !wrapped || starts.size() > MAX_TABLE_ROWS) continue;
        // a column of one word on every line, wrapped lines too: entries
        // with their numbers line by line (a table of contents), not cells;
        // a contents page has no header of centred cells
        bool lockstep = false;
        for (size_t c = 0; c < ncols && !lockstep && !headed; ++c) {
            bool every = true;
            for (size_t b = from; b < end && every; ++b) every = bases[b].ink[c] && bases[b].nw[c] == 1;
            lockstep = every;
        }
        if (lockstep) continue;
        wf_table_region T;
        T.ncols = ncols;
        T.xs = xs;
        T.size = size;
        const double top = bases[from].y + bases[from].size, bottom = bases[end - 1].y - 0.4 * bases[end - 1].size;
        T.box = bas_rect{left - tol, bottom, right + tol, top};
        for (size_t r = 0; r < starts.size(); ++r) {
            const size_t b0 = starts[r], b1 = r + 1 < starts.size() ? starts[r + 1] : end;
            const size_t at = T.cells.size();
            T.cells.resize(at + ncols, bas_rect{0, 0, -1, -1});
            for (size_t b = b0; b < b1; ++b) {
                auto l = std::lower_bound(p.lines.begin(), p.lines.end(), bases[b].y + BASELINE * size,
                                          [](const gline &L, double y) { return L.y > y; });
                for (; l != p.lines.end() && l->y > bases[b].y - BASELINE * size; ++l) {
                    if (other_size(l->size, size)) continue;
                    for (size_t k = 0; k < l->nw; ++k) {
                        const gword &w = p.words[l->w0 + k];
                        if (w.lo < lb || w.hi > rb) continue;
                        const size_t c = column_of(*l, k);
                        bas_rect &C = T.cells[at + c];
                        // ink that runs on over the next column's start
                        // (a header wider than its column) ends the cell short of it
                        const double hi = c + 1 < ncols ? std::min(w.hi, xs[c] - tol) : w.hi;
                        const bas_rect wr{w.lo, l->y - 0.3 * l->size, hi, l->y + 0.8 * l->size};
                        if (C.urx < C.llx)
                            C = wr;
                        else
                            C = bas_rect{std::min(C.llx, wr.llx), std::min(C.lly, wr.lly), std::max(C.urx, wr.urx),
                                         std::max(C.ury, wr.ury)};
                    }
                }
            }
        }
        out->push_back(std::move(T));
    }
}

// Whether gutter g stands inside table T: it is one of its column gaps.
bool in_table(const wf_table_region &T, double x, double ylo, double yhi) {
    const double over = std::min(yhi, T.box.ury) - std::max(ylo, T.box.lly);
    return x > T.box.llx && x < T.box.urx && over > 0 && 2 * over >= std::min(yhi - ylo, T.box.ury - T.box.lly);
}

void find_line_gaps(const page &p, std::vector<wf_gutter_cut> *out);
bool part_touching(const wf_context *ctx, const page &p, std::vector<wf_gutter_span> aligned,
                   std::vector<wf_gutter_cut> *out);
void keep_lines(const page &p, wf_separators *seps);
// Whether the lines from s.ylo to s.yhi whose ink before the strip ending
// at x ends at edge all have their last word there start at one x.
bool same_last_word(const page &p, const support &s, double x, double edge, double size) {
    const double tol = edge_tol(size);
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    auto it = std::lower_bound(p.lines.begin(), p.lines.end(), s.yhi + tol,
                               [](const gline &L, double y) { return L.y > y; });
    for (; it != p.lines.end() && it->y >= s.ylo - tol; ++it) {
        if (other_size(it->size, size)) continue;
        const at_gutter a = look(p, *it, x, MIN_WHITE * size, tol);
        if (!a.before) continue;
        const gword &w = p.words[it->w0 + a.last];
        if (w.reach < edge - tol) continue;
        lo = std::min(lo, w.lo);
        hi = std::max(hi, w.lo);
    }
    return hi - lo <= tol;
}

void find_flush_gutters(page &p, double minlo, std::vector<wf_gutter_span> *spans, std::vector<wf_gutter_span> *columns,
                        std::vector<wf_gutter_cut> *out);
void find_blocks(const page &p, std::vector<wf_gutter_span> bands, std::vector<wf_gutter_span> *out,
                 std::vector<wf_gutter_cut> *cuts);
void index_ink(std::vector<ink_glyph> *glyphs, const std::vector<size_t> &from, double white, wf_ink_index *ix);
void find_short_tables(const page &p, std::vector<wf_gutter_span> few, const std::vector<wf_gutter_span> &spans,
                       std::vector<wf_table_region> *tables);

// Whether a cut of v on line li (sorted by line) lies between a word
// ending at pright and the next starting at wleft.
bool cut_in(const std::vector<wf_gutter_cut> &v, size_t li, double pright, double wleft) {
    auto it = std::lower_bound(v.begin(), v.end(), li, [](const wf_gutter_cut &c, size_t l) { return c.line < l; });
    for (; it != v.end() && it->line == li; ++it) {
        const double tol = std::max(0.5, 0.25 * (it->xr - it->xl));
        if (pright <= it->xl + tol && std::fabs(wleft - it->xr) <= tol) return true;
    }
    return false;
}

}  // namespace
}  // namespace wf_detail

void wf_find_separators(wf_context *ctx) {
    using namespace wf_detail;
    if (!ctx->seps) ctx->seps = new wf_separators();
    std::vector<wf_gutter_cut> &out = ctx->seps->cuts;
    std::vector<wf_gutter_span> &spans = ctx->seps->spans;
    std::vector<wf_gutter_span> &columns = ctx->seps->columns;
    out.clear();
    spans.clear();
    columns.clear();
    ctx->seps->rows.clear();
    ctx->seps->rowheight = 0;
    ctx->seps->pitch = wf_detail::DEFAULT_PITCH;
    ctx->seps->incolumns = false;
    ctx->seps->tables.clear();
    ctx->seps->linegaps.clear();
    ctx->seps->parted.clear();
    ctx->seps->blocks.clear();
    ctx->seps->lines.clear();
    ctx->seps->words.clear();
    ctx->seps->ink.mid.clear();
    ctx->seps->ink.levels.clear();
    ctx->seps->ink.grown = false;
    ctx->seps->white = MIN_GUTTER;
    // the zone order asks about white between zones on every page
    if (!ctx->opts.layoutdetect) {
        std::vector<ink_glyph> ink;
        std::vector<size_t> from;
        from.reserve(ctx->nlines + 1);
        for (size_t li = 0; li < ctx->nlines; ++li) {
            from.push_back(ink.size());
            line_ink(ctx->lines[li], &ink);
        }
        from.push_back(ink.size());
        index_ink(&ink, from, MIN_GUTTER, &ctx->seps->ink);
        return;
    }
    page p = read_page(ctx, {}, true);
    ctx->seps->pitch = p.pitch;
    keep_lines(p, ctx->seps);
    index_ink(&p.ink, p.inkfrom, p.white, &ctx->seps->ink);
    p.ink = {};
    p.inkfrom = {};
    if (p.cands.empty()) return;
    // a page's left margin: the starts there have no ink before them
    double minlo = HUGE_VAL;
    for (const gline &L : p.lines) minlo = std::min(minlo, p.words[L.w0].lo);
    // first the white strips with a column start aligned down them; few:
    // those of a short table's rows
    std::vector<wf_gutter_span> aligned, few;
    // ink that runs on over one of their column starts is parted there,
    // and the page read again
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (!part_touching(ctx, p, aligned, &ctx->seps->parted)) break;
            p = read_page(ctx, ctx->seps->parted);
            ctx->seps->lines.clear();
            ctx->seps->words.clear();
            keep_lines(p, ctx->seps);
            aligned.clear();
            few.clear();
        }
        for (candidate &c : p.cands) {
            if (nothing_before(p, c, minlo)) continue;
            const support s = walk(p, c, false);
            const double size = p.lines[c.line].size;
            c.aligned = s.aligned >= MIN_LINES && s.before >= MIN_LINES && wider(s, size);
            // a table's column gaps may be no wider than its padding: the
            // lines beside them are rows of cells, whose gaps say nothing of
            // word spaces; and a column of short cells before one of wrapped
            // cells has few lines
            if (s.aligned >= MIN_SHORT_LINES && s.before >= MIN_TABLE_BEFORE && s.white >= MIN_WHITE * size)
                (s.aligned >= MIN_LINES ? aligned : few)
                    .push_back({p.words[p.lines[c.line].w0 + c.word].lo, strip(s, size), s.ylo, s.yhi, size, s.top,
                                s.abot, s.bbot});
        }
    }
    // then those with running text on both sides in most of their lines
    sides kept;
    for (candidate &c : p.cands) {
        if (!c.aligned) continue;
        const gline &L = p.lines[c.line];
        // running text on both sides in most lines, the strip wider than
        // their word gaps (a river of a justified paragraph is one)
        const auto text = [&](const support &s) {
            return 2 * s.fullright > s.aligned && 2 * s.fullleft > s.before &&
                   wider(s, L.size);
        };
        const double x = p.words[L.w0 + c.word].lo;
        support s = walk(p, c, true);
        if (!text(s)) {
            // two words a side: narrow columns of prose, or only a hint
            // that tells a page of columns from a wide table
            s = walk(p, c, true, MIN_WORDS_COLUMNS, &kept);
            if (!text(s)) continue;
            if (!prose_side(p, &kept.left, L.size) || !prose_side(p, &kept.right, L.size)) {
                columns.push_back({x, strip(s, L.size), s.ylo, s.yhi, L.size});
                continue;
            }
        }
        c.kept = true;
        spans.push_back({x, strip(s, L.size), s.ylo, s.yhi, L.size, s.top, s.abot, s.bbot});
        columns.push_back(spans.back());
        if (c.word > 0) out.push_back({L.li, p.words[L.w0 + c.word - 1].reach, x});
    }
    find_flush_gutters(p, minlo, &spans, &columns, &out);
    // the gutters of running text alone say where a table is not: a short
    // band's strip may be a column gap of a table whose cells wrap
    std::vector<wf_gutter_span> textspans = spans;
    // short bands of columns
    std::vector<band_row> bandrows[3];
    std::vector<wf_gutter_span> bands;
    for (const candidate &c : p.cands) {
        if (c.kept || nothing_before(p, c, minlo)) continue;
        wf_gutter_span g;
        if (!band(p, c, &g, bandrows)) continue;
        bands.push_back(g);
        spans.push_back(g);
        columns.push_back(g);
        const gline &L = p.lines[c.line];
        if (c.word > 0) out.push_back({L.li, p.words[L.w0 + c.word - 1].reach, g.x});
    }
    find_blocks(p, std::move(bands), &ctx->seps->blocks, &out);
    merge_spans(&spans);
    cut_indented(p, spans, &out);
    std::vector<wf_gutter_span> &rows = ctx->seps->rows;
    cut_wrapped_rows(p, &out, &rows);
    std::sort(rows.begin(), rows.end(), [](const wf_gutter_span &a, const wf_gutter_span &b) { return a.ylo < b.ylo; });
    for (const wf_gutter_span &g : rows) ctx->seps->rowheight = std::max(ctx->seps->rowheight, g.yhi - g.ylo);
    std::sort(out.begin(), out.end(), [](const wf_gutter_cut &a, const wf_gutter_cut &b) {
        return a.line != b.line ? a.line < b.line : a.xr < b.xr;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const wf_gutter_cut &a, const wf_gutter_cut &b) { return a.line == b.line && a.xr == b.xr; }),
              out.end());
    merge_spans(&columns);
    // a line's gap parts it only when MIN_GUTTER of its size wide at least
    // (see find_line_gaps): on a page without one there is nothing to find
    if (p.widegap) find_line_gaps(p, &ctx->seps->linegaps);
    // a table's column gaps are no page gutters, and its rows are not cut
    std::vector<wf_table_region> &tables = ctx->seps->tables;
    find_tables(p, std::move(aligned), textspans, &tables);
    find_short_tables(p, std::move(few), textspans, &tables);
    if (!tables.empty()) {
        auto inside = [&](const wf_gutter_span &g) {
            return std::any_of(tables.begin(), tables.end(),
                               [&](const wf_table_region &T) { return in_table(T, g.x, g.ylo, g.yhi); });
        };
        for (auto *v : {&spans, &columns, &rows, &ctx->seps->blocks})
            v->erase(std::remove_if(v->begin(), v->end(), inside), v->end());
        std::vector<double> liney(ctx->nlines, HUGE_VAL);
        for (const gline &L : p.lines) liney[L.li] = L.y;
        for (auto *v : {&out, &ctx->seps->linegaps})
            v->erase(std::remove_if(v->begin(), v->end(),
                                    [&](const wf_gutter_cut &c) {
                                        const double y = liney[c.line];
                                        return std::any_of(tables.begin(), tables.end(), [&](const wf_table_region &T) {
                                            return y >= T.box.lly && y <= T.box.ury && c.xr > T.box.llx && c.xr < T.box.urx;
                                        });
                                    }),
                     v->end());
        ctx->seps->rowheight = 0;
        for (const wf_gutter_span &g : rows) ctx->seps->rowheight = std::max(ctx->seps->rowheight, g.yhi - g.ylo);
    }
    ctx->seps->incolumns = in_columns(p, spans);
}

int wf_sep_table_of(const wf_context *ctx, const bas_rect &a) {
    if (!ctx->seps) return 0;
    const std::vector<wf_table_region> &v = ctx->seps->tables;
    const double x = (a.llx + a.urx) / 2, y = (a.lly + a.ury) / 2;
    for (size_t k = 0; k < v.size(); ++k)
        if (x >= v[k].box.llx && x <= v[k].box.urx && y >= v[k].box.lly && y <= v[k].box.ury)
            return static_cast<int>(k + 1);
    return 0;
}

size_t wf_sep_table_columns(const wf_context *ctx, int t) {
    if (!ctx->seps || t < 1 || static_cast<size_t>(t) > ctx->seps->tables.size()) return 0;
    return ctx->seps->tables[static_cast<size_t>(t) - 1].ncols;
}

size_t wf_sep_table_rows(const wf_context *ctx, int t) {
    const size_t n = wf_sep_table_columns(ctx, t);
    return n ? ctx->seps->tables[static_cast<size_t>(t) - 1].cells.size() / n : 0;
}

bool wf_sep_table_cell(const wf_context *ctx, int t, size_t row, size_t col, bas_rect *cell) {
    const size_t n = wf_sep_table_columns(ctx, t);
    if (!n || col >= n || row >= wf_sep_table_rows(ctx, t)) return false;
    *cell = ctx->seps->tables[static_cast<size_t>(t) - 1].cells[row * n + col];
    return cell->urx >= cell->llx;
}

bool wf_sep_cut_at(const wf_context *ctx, size_t li, double pright, double wleft) {
    return ctx->seps && wf_detail::cut_in(ctx->seps->cuts, li, pright, wleft);
}

void wf_free_separators(wf_context *ctx) noexcept {
    delete ctx->seps;
    ctx->seps = nullptr;
}

namespace wf_detail {
namespace {

// Whether one box lies before the separator's strip and the other after
// it, both beside its lines.
bool parts(const wf_gutter_span &g, const bas_rect &l, const bas_rect &r, double pitch) {
    return reaches(g, l, pitch) && reaches(g, r, pitch) && l.urx <= g.x && r.llx >= g.x - g.white && l.llx < g.x - g.white &&
           r.urx > g.x;
}

// Whether the box reaches across the separator's strip beside its lines
// (their baselines, not the reach of parts).
bool spans_strip(const wf_gutter_span &g, const bas_rect &a) {
    return a.lly < g.yhi && a.ury > g.ylo && a.llx < g.x - g.white && a.urx > g.x;
}

}  // namespace
}  // namespace wf_detail

bool wf_sep_between(const wf_context *ctx, const bas_rect &a, const bas_rect &b) {
    if (!ctx->seps) return false;
    const auto [l, r] = wf_detail::left_right(a, b);
    for (const wf_gutter_span &g : ctx->seps->spans)
        if (wf_detail::parts(g, l, r, ctx->seps->pitch)) return true;
    // the column gaps of table rows whose band meets both boxes' heights
    const std::vector<wf_gutter_span> &v = ctx->seps->rows;
    const double lo = std::max(l.lly, r.lly), hi = std::min(l.ury, r.ury);
    auto it = std::lower_bound(v.begin(), v.end(), lo - ctx->seps->rowheight,
                               [](const wf_gutter_span &g, double y) { return g.ylo < y; });
    for (; it != v.end() && it->ylo <= hi; ++it) {
        // both boxes stand on the row's baseline, on either side of the gap
        if (it->yhi >= lo && l.urx <= it->x && r.llx >= it->x - it->white) return true;
    }
    return false;
}

bool wf_sep_joins_across(const wf_context *ctx, const bas_rect &a, const bas_rect &b) {
    if (!ctx->seps) return false;
    const bas_rect u{std::min(a.llx, b.llx), std::min(a.lly, b.lly), std::max(a.urx, b.urx), std::max(a.ury, b.ury)};
    for (const wf_gutter_span &g : ctx->seps->spans)
        if (wf_detail::spans_strip(g, u) && !wf_detail::spans_strip(g, a) && !wf_detail::spans_strip(g, b)) return true;
    return false;
}

bool wf_sep_between_columns(const wf_context *ctx, double xl, double xr, double ylo, double yhi) {
    if (!ctx->seps || !(yhi > ylo)) return false;
    double covered = 0;
    for (const wf_gutter_span &g : ctx->seps->columns) {
        // the white strip before the column start meets the gap
        if (std::max(g.x - g.white, xl) > std::min(g.x, xr)) continue;
        covered += std::max(0.0, std::min(g.yhi, yhi) - std::max(g.ylo, ylo));
    }
    return 2 * covered >= yhi - ylo;
}

bool wf_sep_runs_below(const wf_context *ctx, double x1, double x2, double y, double *ylo) {
    if (!ctx->seps) return false;
    bool any = false;
    size_t gaps = 0;  // separators with a gap at y on both sides
    for (const wf_gutter_span &g : ctx->seps->spans) {
        if (!(g.x - g.white > x1 && g.x < x2)) continue;
        // the column after the strip starts above y and the lines run on
        // below it
        if (g.top > y && g.ylo < y) {
            // both sides run on: a gap of every column at once, which two
            // gutters side by side have at a table's row gap
            if (std::max(g.abot, g.bbot) <= y && ++gaps > 1) return false;
            *ylo = any ? std::min(*ylo, g.ylo) : g.ylo;
            any = true;
        } else if (g.ylo > y && g.ylo - wf_detail::LINE_SPAN * ctx->seps->pitch * g.size < y) {
            // a separator that ends at the band, which its lines would
            // have crossed: the band above has columns of its own
            return false;
        }
    }
    return any;
}

bool wf_sep_in_columns(const wf_context *ctx) { return ctx->seps && ctx->seps->incolumns; }

bool wf_sep_beside(const wf_context *ctx, const bas_rect &a) {
    if (!ctx->seps) return false;
    const std::vector<wf_gutter_span> &v = ctx->seps->spans;
    return std::any_of(v.begin(), v.end(),
                       [&](const wf_gutter_span &g) { return wf_detail::reaches(g, a, ctx->seps->pitch); });
}

bool wf_sep_same_column(const wf_context *ctx, const bas_rect &a, const bas_rect &b) {
    if (!ctx->seps) return false;
    bool beside = false;
    for (const wf_gutter_span &g : ctx->seps->spans) {
        if (!wf_detail::reaches(g, a, ctx->seps->pitch) || !wf_detail::reaches(g, b, ctx->seps->pitch)) continue;
        // a box's side is where it starts: before the white strip or in it
        const bool aleft = a.llx < g.x - g.white, bleft = b.llx < g.x - g.white;
        if (aleft != bleft) return false;
        beside = true;
    }
    return beside;
}

// ---- Wide gaps of lines: where the line cutter parts a line of two cells

namespace wf_detail {
namespace {

// The lines near line g above and below it (LINE_SPAN line pitches; on
// its baseline too: a raised index or another piece set into its gap),
// nearest first, in the walk's window: f(M) true ends the walk and gives
// true.
template <class F>
bool any_neighbour(const page &p, size_t g, F f) {
    const gline &L = p.lines[g];
    for (const bool up : {true, false})
        for (size_t step = 1; step <= WALK; ++step) {
            if (up ? step > g : g + step >= p.lines.size()) break;
            const gline &M = p.lines[up ? g - step : g + step];
            const double dy = std::fabs(M.y - L.y);
            if (dy > LINE_SPAN * L.size) break;
            if (f(M, up ? g - step : g + step)) return true;
        }
    return false;
}

// A line that no separator crosses may still hold two columns: a gutter
// too short for a separator (a line or two of two columns, a lone line
// of a form with two fields). Its gap parts the line when it is a short
// band's gutter wide (BAND_WHITE word gaps of the page, MIN_GUTTER at
// least), no ink of a line just above or below enters the separator's
// strip before the column start (the wide space of a justified line, a
// ragged right edge that runs on into it), and one side holds running
// text (LINE_WORDS words: one line is less evidence than a gutter's many,
// and a table row's three short cells or a form's label and value stay
// one line for the table analysis) or the lines above or below are parted
// so at the same column start (the short last lines of two paragraphs).
constexpr size_t LINE_WORDS = 4;

void find_line_gaps(const page &p, std::vector<wf_gutter_cut> *out) {
    struct gap {
        size_t g;
        double xl, xr;
        bool text;
    };
    std::vector<gap> v;          // the clear gaps, by line then x
    std::vector<size_t> from;    // per line, its first gap; one past the last
    from.reserve(p.lines.size() + 1);
    const double least = std::max(BAND_WHITE * p.wordgap, MIN_GUTTER);
    for (size_t g = 0; g < p.lines.size(); ++g) {
        from.push_back(v.size());
        const gline &L = p.lines[g];
        const double tol = edge_tol(L.size);
        for (size_t k = 1; k < L.nw; ++k) {
            const double xl = p.words[L.w0 + k - 1].reach, xr = p.words[L.w0 + k].lo;
            if (xr - xl < least * L.size) continue;
            const double white = std::min(p.white * L.size, xr - xl);
            const bool entered = any_neighbour(p, g, [&](const gline &M, size_t) {
                return look(p, M, xr, white, tol).crosses;
            });
            if (!entered) v.push_back({g, xl, xr, k >= LINE_WORDS || L.nw - k >= LINE_WORDS});
        }
    }
    from.push_back(v.size());
    for (const gap &e : v) {
        const double tol = edge_tol(p.lines[e.g].size);
        const bool cut = e.text || any_neighbour(p, e.g, [&](const gline &, size_t m) {
            for (size_t i = from[m]; i < from[m + 1]; ++i)
                if (v[i].text && std::fabs(v[i].xr - e.xr) <= tol) return true;
            return false;
        });
        if (cut) out->push_back({p.lines[e.g].li, e.xl, e.xr});
    }
    std::sort(out->begin(), out->end(), [](const wf_gutter_cut &a, const wf_gutter_cut &b) {
        return a.line != b.line ? a.line < b.line : a.xr < b.xr;
    });
}

}  // namespace
}  // namespace wf_detail

bool wf_sep_parts_line(const wf_context *ctx, size_t li, double pright, double wleft) {
    if (!ctx->seps) return false;
    return wf_sep_cut_at(ctx, li, pright, wleft) || wf_detail::cut_in(ctx->seps->linegaps, li, pright, wleft);
}

// ---- Local gutters: zone combining and rows of the layout grid

namespace wf_detail {
namespace {
// a line's ink: from INK_BELOW of its size under the baseline to INK_ABOVE
// over it
constexpr double INK_BELOW = 0.3;
constexpr double INK_ABOVE = 0.8;
}  // namespace
}  // namespace wf_detail

// A white strip between two boxes side by side that the
// lines just above and below them leave white too, with ink beside it on
// both sides there. Too few lines, or no column start aligned down them
// (captions of figures side by side, a list of short entries beside
// another), for a separator of the page; the lines around the pair tell.

bool wf_sep_parts_locally(const wf_context *ctx, const bas_rect &a, const bas_rect &b, double size) {
    using namespace wf_detail;
    if (!ctx->seps || !(size > 0)) return false;
    const wf_separators &S = *ctx->seps;
    const auto [l, r] = wf_detail::left_right(a, b);
    if (!(l.urx <= r.llx)) return false;
    const double tol = edge_tol(size), reach = REACH * S.pitch * size;
    const double lo = std::min(a.lly, b.lly) - reach, hi = std::max(a.ury, b.ury) + reach;
    // the strip between the boxes, less the rounding of their edges
    const double xa = l.urx + tol, xb = r.llx - tol;
    const auto inside = [](const bas_rect &q, double x, double y) {
        return x >= q.llx && x <= q.urx && y >= q.lly && y <= q.ury;
    };
    bool left = false, right = false;
    // lines top to bottom, from the first whose ink may reach below hi
    // (a line's size is at most about the pair's)
    auto it = line_at_or_below(S, hi + size);
    for (; it != S.lines.end() && it->y + size > lo; ++it) {
        const wf_sep_line &L = *it;
        const double ylo = L.y - INK_BELOW * L.size, yhi = L.y + INK_ABOVE * L.size;
        if (!(yhi > lo && ylo < hi)) continue;
        const wf_sep_word *w = S.words.data() + L.w0, *e = w + L.nw;
        // the words of the line starting before the strip's right end
        const wf_sep_word *k = std::lower_bound(w, e, xb, [](const wf_sep_word &g, double x) { return g.lo < x; });
        // a word of the pair has its middle inside one of the boxes
        const double y = (ylo + yhi) / 2;
        const auto own = [&](const wf_sep_word &g) {
            const double x = (g.lo + g.hi) / 2;
            return inside(a, x, y) || inside(b, x, y);
        };
        if (k != w) {
            const wf_sep_word &p = *(k - 1);
            // ink in the strip, or a line that goes on across it through
            // a gap narrower than a separator
            if (p.reach > xa && !own(p)) return false;
            if (k != e && !own(p) && !own(*k) && k->lo - p.reach < S.white * L.size) return false;
        }
        for (const wf_sep_word *q = k; q != w && (q - 1)->reach > l.llx; --q)
            if ((q - 1)->hi <= xa && (q - 1)->hi > l.llx && !own(*(q - 1))) left = true;
        for (const wf_sep_word *q = k; q != e && q->lo < r.urx; ++q)
            if (!own(*q)) right = true;
    }
    return left && right;
}

namespace wf_detail {
namespace {

// The lines and words the local queries read.
void keep_lines(const page &p, wf_separators *seps) {
    seps->white = p.white;
    seps->lines.reserve(p.lines.size());
    seps->words.reserve(p.words.size());
    for (const gline &L : p.lines) {
        seps->lines.push_back({L.y, L.size, seps->words.size(), L.nw});
        for (size_t k = 0; k < L.nw; ++k) {
            const gword &w = p.words[L.w0 + k];
            seps->words.push_back({w.lo, w.hi, w.reach});
        }
    }
}

// The baselines the lines of box row hold before (n[0]) and after (n[1])
// the strip from xl to xr; false when one of them crosses the strip.
bool column_lines(const wf_separators &S, const bas_rect &row, double xl, double xr, double size, size_t n[2]) {
    const double tol = edge_tol(size);
    n[0] = n[1] = 0;
    double last[2] = {HUGE_VAL, HUGE_VAL};
    auto it = line_at_or_below(S, row.ury);
    for (; it != S.lines.end() && it->y >= row.lly; ++it) {
        const wf_sep_line &L = *it;
        const wf_sep_word *w = S.words.data() + L.w0, *e = w + L.nw;
        const wf_sep_word *k = std::lower_bound(w, e, xr - tol, [](const wf_sep_word &g, double x) { return g.lo < x; });
        if (k != w && (k - 1)->reach > xl + tol) return false;
        const bool side[2] = {k != w && (k - 1)->reach > row.llx, k != e && k->lo < row.urx};
        for (int s = 0; s < 2; ++s)
            if (side[s] && std::fabs(L.y - last[s]) > BASELINE * L.size) {
                ++n[s];
                last[s] = L.y;
            }
    }
    return true;
}

// Two rows are one band of columns when each holds, on both sides of the
// strip and none crossing it, a paragraph of ROW_LINES lines at least: a
// table's row holds a line, a wrapped cell mostly two. The separator's own
// lines, MIN_LINES and more, prove the strip.
constexpr size_t ROW_LINES = 3;
bool block_through(const wf_separators &S, const bas_rect &up, const bas_rect &lo);

}  // namespace
}  // namespace wf_detail

bool wf_sep_columns_through(const wf_context *ctx, const bas_rect &up, const bas_rect &lo) {
    if (!ctx->seps) return false;
    if (wf_sep_sections_apart(ctx, up, lo)) return false;
    for (const wf_gutter_span &g : ctx->seps->columns) {
        // the strip lies inside both rows across, and its lines reach from
        // the upper row down into the lower one
        const double xl = g.x - g.white;
        if (!(std::max(up.llx, lo.llx) < xl && std::min(up.urx, lo.urx) > g.x)) continue;
        if (!(g.yhi > up.lly && g.ylo < lo.ury)) continue;
        size_t a[2], b[2];
        if (!wf_detail::column_lines(*ctx->seps, up, xl, g.x, g.size, a) ||
            !wf_detail::column_lines(*ctx->seps, lo, xl, g.x, g.size, b))
            continue;
        if (std::min({a[0], a[1], b[0], b[1]}) >= wf_detail::ROW_LINES) return true;
    }
    return wf_detail::block_through(*ctx->seps, up, lo);
}

// ---- Flush gutters: narrow strips between justified columns

namespace wf_detail {
namespace {

// The word spaces of a justified line stretch to fill it; on a page of
// short lines many are wider than a gutter of half an em, so no measure of
// the gaps tells such a gutter. Its edges do: the lines before it end at
// one x (the column's justified edge) and those after it start at one x,
// and no line runs into the white between them (a river of a justified
// paragraph has neither edge). Such a strip, wider than GAP_RATIO times
// the page's word space, is a separator when the lines before it end flush
// in most of them (a paragraph's last line ends short), in MIN_LINES at
// least, and both sides hold running text as a gutter's do. Lines are
// walked with a strip of MIN_WHITE: ink that ends closer to the column
// start crosses it. A page keeps MAX_SPANS of them. Where the flush
// lines' last words before the strip all start at one x too, their ends
// line up by their widths, not by justification: the dots of a leader set
// on a grid, or a column of words of one width.

void find_flush_gutters(page &p, double minlo, std::vector<wf_gutter_span> *spans, std::vector<wf_gutter_span> *columns,
                        std::vector<wf_gutter_cut> *out) {
    sides kept;
    std::vector<wf_gutter_span> found;
    for (candidate &c : p.cands) {
        if (found.size() >= MAX_SPANS) break;
        if (c.kept || nothing_before(p, c, minlo)) continue;
        const gline &L = p.lines[c.line];
        const double x = p.words[L.w0 + c.word].lo, size = L.size, tol = edge_tol(size);
        // the gutter's other lines found it already
        if (std::any_of(found.begin(), found.end(), [&](const wf_gutter_span &g) {
                return std::fabs(g.x - x) <= tol && L.y >= g.ylo && L.y <= g.yhi;
            }))
            continue;
        const support s = walk(p, c, true, MIN_WORDS, &kept, MIN_WHITE);
        if (s.aligned < MIN_LINES || s.before < MIN_LINES || 2 * s.fullright <= s.aligned ||
            2 * s.fullleft <= s.before || !(s.white > GAP_RATIO * p.space * size))
            continue;
        double edge = -HUGE_VAL;
        for (const piece &t : kept.left) edge = std::max(edge, t.hi);
        const size_t flush = static_cast<size_t>(
            std::count_if(kept.left.begin(), kept.left.end(), [&](const piece &t) { return t.hi >= edge - tol; }));
        if (flush < MIN_LINES || 2 * flush <= kept.left.size() || same_last_word(p, s, x, edge, size)) continue;
        c.kept = true;
        found.push_back({x, strip(s, size), s.ylo, s.yhi, size, s.top, s.abot, s.bbot});
        if (c.word > 0) out->push_back({L.li, p.words[L.w0 + c.word - 1].reach, x});
    }
    for (const wf_gutter_span &g : found) {
        spans->push_back(g);
        columns->push_back(g);
    }
}

}  // namespace
}  // namespace wf_detail

// ---- Touching ink across a column start: words parted where a column starts

namespace wf_detail {
namespace {

// A cell's text that runs on into the next cell's with no gap (a bold
// header wider than its column) is one run of ink to the word reading,
// one word across the column start, and its line crosses the strip: no
// row of the table. Where a line near a strip aligned down the page
// (LINE_SPAN pitches) crosses it with a word in which a run of ink starts
// at the column start (to the rounding of widths) with the pen stepped
// back over the ink before (a new position, not the next glyph of a word
// run on; the ink before ends within the strip's width past it), and the
// pieces of its baseline start a word at the column start of another
// such strip side by side with it (over about the same lines, as a
// table's column gaps run) while crossing none, the word is two cells'
// text: a run that starts there starts a word. Pages with none read once.
bool part_touching(const wf_context *ctx, const page &p, std::vector<wf_gutter_span> aligned,
                   std::vector<wf_gutter_cut> *out) {
    out->clear();
    if (aligned.size() < 2) return false;
    merge_spans(&aligned);
    std::vector<ink_run> ink;
    // Whether line L's ink crosses strip S with a word in which a run
    // starts at S's column start, the pen stepped back: where it ends
    // before (*xl) and that run starts (*xr).
    const auto touching = [&](const gline &L, const wf_gutter_span &S, double *xl, double *xr) {
        const double tol = edge_tol(S.size), close = EPS_SIZE * S.size;
        const at_gutter a = look(p, L, S.x, S.white, tol);
        if (!a.crosses) return false;
        const gword &w = p.words[L.w0 + a.last];
        double y = 0, size = 0, space = 0;
        if (!(w.hi > S.x + tol) || !scan_line(ctx->lines[L.li], &ink, &y, &size, &space)) return false;
        double before = -HUGE_VAL;
        for (const ink_run &r : ink) {
            if (r.space || r.hi <= w.lo || r.lo > w.hi) continue;
            if (std::fabs(r.lo - S.x) <= close && before - r.lo > close && before <= S.x + S.white) {
                *xl = before;
                *xr = r.lo;
                return true;
            }
            before = std::max(before, r.hi);
        }
        return false;
    };
    // lines are looked at once per strip near them, as the walks do
    size_t budget = 2 * WALK * p.lines.size() + 4096;
    for (const wf_gutter_span &A : aligned) {
        const double reach = LINE_SPAN * p.pitch * A.size, tol = edge_tol(A.size);
        auto it = std::lower_bound(p.lines.begin(), p.lines.end(), A.yhi + reach,
                                   [](const gline &L, double y) { return L.y > y; });
        for (; it != p.lines.end() && it->y >= A.ylo - reach && budget > 0; ++it, --budget) {
            const gline &L = *it;
            double xl = 0, xr = 0;
            if (other_size(L.size, A.size) || !look(p, L, A.x, A.white, tol).crosses || !touching(L, A, &xl, &xr))
                continue;
            // the pieces of its baseline start a cell of another strip
            // (or touch its start so too), crossing none
            const size_t g = static_cast<size_t>(it - p.lines.begin());
            size_t b0 = g, b1 = g + 1;
            while (b0 > 0 && std::fabs(p.lines[b0 - 1].y - L.y) <= tol) --b0;
            while (b1 < p.lines.size() && std::fabs(p.lines[b1].y - L.y) <= tol) ++b1;
            size_t starts = 0;
            bool crosses = false;
            for (const wf_gutter_span &B : aligned) {
                const double over = std::min(A.yhi, B.yhi) - std::max(A.ylo, B.ylo);
                if (std::fabs(B.x - A.x) <= tol || L.y < B.ylo - reach || L.y > B.yhi + reach ||
                    over < TABLE_OVERLAP * std::max(A.yhi - A.ylo, B.yhi - B.ylo))
                    continue;
                bool at = false;
                for (size_t m = b0; m < b1 && !crosses; ++m) {
                    const at_gutter b = look(p, p.lines[m], B.x, B.white, tol);
                    double u = 0, v = 0;
                    if (b.crosses && !touching(p.lines[m], B, &u, &v)) crosses = true;
                    at = at || b.aligned || b.crosses;
                }
                if (crosses) break;
                if (at) ++starts;
            }
            if (!crosses && starts > 0) out->push_back({L.li, xl, xr});
        }
    }
    std::sort(out->begin(), out->end(), [](const wf_gutter_cut &a, const wf_gutter_cut &b) {
        return a.line != b.line ? a.line < b.line : a.xr < b.xr;
    });
    const auto same = [](const wf_gutter_cut &a, const wf_gutter_cut &b) { return a.line == b.line && a.xr == b.xr; };
    out->erase(std::unique(out->begin(), out->end(), same), out->end());
    return !out->empty();
}

}  // namespace
}  // namespace wf_detail

bool wf_sep_parts_word(const wf_context *ctx, size_t li, double pright, double wleft) {
    return ctx->seps && !ctx->seps->parted.empty() && wf_detail::cut_in(ctx->seps->parted, li, pright, wleft);
}

bool wf_sep_line_parted(const wf_context *ctx, size_t li) {
    if (!ctx->seps) return false;
    const std::vector<wf_gutter_cut> &v = ctx->seps->parted;
    auto it = std::lower_bound(v.begin(), v.end(), li, [](const wf_gutter_cut &c, size_t l) { return c.line < l; });
    return it != v.end() && it->line == li;
}

// ---- White between boxes: the zone order

// White between boxes, for the zone order. Two zones side by side are read
// column after column when a column boundary runs between them: a
// separator, or, for a band of a few lines or a column of short lines that
// no separator marks, a white strip as wide as a separator's between the
// two boxes down the whole height they span together that no line's ink
// enters (a line across, or reaching into, the white between them at that
// height takes the boundary away: a heading over both, or the other
// columns of a band placed differently). A line's glyphs closer than a
// separator's white are one run of ink, so the strip never passes through
// a word space. White under two text sizes wide must also have the text
// after it start at one x on a few lines: pieces of display math and the
// labels of a figure leave such white between them without a column.
// The ink is indexed once per page; a question costs O(log^2 n) per step
// of the search for the strip, and the steps are bounded.
namespace wf_detail {
namespace {

constexpr double INK_MID = 0.3;     // of the size above the baseline: the middle of a line's height
constexpr size_t INK_MAX = size_t{1} << 18;  // runs a page indexes, at most
constexpr int WHITE_STEPS = 64;     // ink runs the search for a strip steps over, at most
constexpr double WIDE_WHITE = 2.0;  // text sizes of white that part two boxes whatever lies beside
constexpr size_t ALIGNED_LINES = 3;  // lines starting at one x that make narrower white a column's

// A glyph run's ink (lo and hi finite): false for one without a finite
// middle or a size.
bool glyph_ink(const wf_snip &S, double lo, double hi, ink_glyph *g) {
    const double size = S.fontsize(), mid = S.matrix.f + INK_MID * size;
    if (!std::isfinite(mid) || !(size > 0)) return false;
    *g = {static_cast<float>(mid), static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(size)};
    return true;
}

// The glyphs of a line come mostly by middle and left end, those of a word
// closer than any white a separator has: one is joined to the ones before
// when the index would join them on any page (same size vector and
// baseline, closer than MIN_WHITE of the size), which the index's runs do
// not tell. A line out of that order, or of more glyphs than the index
// takes of a line, is read glyph by glyph.
void ink_taker::take(const wf_snip &S, double lo, double hi) {
    if (raw) return;
    if (n && S.fsvec.x == fx && S.fsvec.y == fy && S.matrix.f == f) {
        // cur's middle and size: the order needs only the left ends
        if (lo < lastlo || n == INK_MAX) {
            raw = true;
            return;
        }
        join(lo, hi);
        return;
    } else {
        ink_glyph g;
        if (!glyph_ink(S, lo, hi, &g)) return;
        if (n) {
            if ((g.mid != cur.mid ? g.mid < cur.mid : g.lo < static_cast<float>(lastlo)) || n == INK_MAX) {
                raw = true;
                return;
            }
            out->push_back(cur);
        }
        cur = g;
        near = MIN_WHITE * g.size;
        fx = S.fsvec.x;
        fy = S.fsvec.y;
        f = S.matrix.f;
    }
    ++n;
    lastlo = lo;
}

inline bool ink_taker::full(size_t n) { return n >= INK_MAX; }

inline void ink_taker::join(double lo, double hi) {
    const float l = static_cast<float>(lo), h = static_cast<float>(hi);
    if (l - cur.hi < near) {
        cur.hi = std::max(cur.hi, h);
    } else {
        out->push_back(cur);
        cur.lo = l;
        cur.hi = h;
    }
    ++n;
    lastlo = lo;
}

// f(S, lo, hi) for each upright glyph run of line l with ink, right-to-left
// lines too.
template <class F>
void each_ink_run(const wf_snip_line &l, F f) {
    for (size_t i = 0; i < l.snips.count; ++i) {
        const wf_snip &S = *wf_line_snip(l, i);
        if (tlen(S) == 0 || has(S, WF_CLASS_SPACE) || S.vertical || std::fabs(S.alpha) >= EPS) continue;
        const double lo = std::min(S.matrix.e, S.end.x), hi = std::max(S.matrix.e, S.end.x);
        if (std::isfinite(lo) && std::isfinite(hi)) f(S, lo, hi);
    }
}

// The ink of line l, after out's.
void line_ink(const wf_snip_line &l, std::vector<ink_glyph> *out) {
    const size_t from = out->size();
    ink_taker t{out};
    each_ink_run(l, [&](const wf_snip &S, double lo, double hi) { t.take(S, lo, hi); });
    t.finish();
    if (!t.raw) return;
    out->resize(from);
    each_ink_run(l, [&](const wf_snip &S, double lo, double hi) {
        ink_glyph g;
        if (glyph_ink(S, lo, hi, &g)) out->push_back(g);
    });
}

// The index of the ink of every line: glyphs holds each line's (those of
// line li from from[li]) in the order of its runs, some joined as
// ink_taker joins them; its front is reused for the runs they make.
void index_ink(std::vector<ink_glyph> *glyphs, const std::vector<size_t> &from, double white, wf_ink_index *ix) {
    using entry = ink_glyph;
    std::vector<entry> &e = *glyphs;
    size_t runs = 0;  // runs made, at e's front (never past the glyphs still to read)
    for (size_t li = 0; li + 1 < from.size() && runs < INK_MAX; ++li) {
        const auto b = e.begin() + static_cast<std::ptrdiff_t>(from[li]);
        const auto end = b + static_cast<std::ptrdiff_t>(std::min(from[li + 1] - from[li], INK_MAX));
        // a line's glyphs at one height closer than a separator's white
        // are one run: white across the line is a word space there, not a
        // strip between columns
        const auto by_mid_lo = [](const entry &u, const entry &v) { return u.mid != v.mid ? u.mid < v.mid : u.lo < v.lo; };
        if (!std::is_sorted(b, end, by_mid_lo)) std::sort(b, end, by_mid_lo);
        for (auto i = b; i < end && runs < INK_MAX;) {
            entry run = *i;
            for (++i; i < end; ++i) {
                const entry &x = *i;
                const double size = std::max(run.size, x.size);
                if (x.mid - run.mid > edge_tol(size) || x.lo - run.hi >= white * size) break;
                run.hi = std::max(run.hi, x.hi);
                run.size = static_cast<float>(size);
            }
            e[runs++] = run;
        }
    }
    e.resize(runs);
    if (e.empty()) return;
    // lines mostly come top to bottom: runs of one middle height fall
    // (the order of equal middles answers nothing: a question takes every
    // run between two heights)
    const auto by_mid = [](const entry &a, const entry &b) { return a.mid < b.mid; };
    if (std::is_sorted(e.rbegin(), e.rend(), by_mid))
        std::reverse(e.begin(), e.end());
    else if (!std::is_sorted(e.begin(), e.end(), by_mid))
        std::sort(e.begin(), e.end(), by_mid);
    const size_t n = e.size();
    ix->mid.resize(n);
    std::vector<wf_ink_index::run> level(n);
    for (size_t k = 0; k < n; ++k) {
        ix->mid[k] = e[k].mid;
        level[k] = {e[k].lo, e[k].hi};
    }
    ix->levels.push_back(std::move(level));
}

// The index's levels above the first, once.
void grow_ink(wf_ink_index *ix) {
    if (ix->grown) return;
    ix->grown = true;
    const size_t n = ix->mid.size();
    // each level merges the blocks of the one below by left end
    for (size_t half = 1; half < n; half *= 2) {
        const std::vector<wf_ink_index::run> &below = ix->levels.back();
        std::vector<wf_ink_index::run> up(n);
        for (size_t s = 0; s < n; s += 2 * half) {
            const size_t m = std::min(s + half, n), t = std::min(s + 2 * half, n);
            std::merge(below.begin() + static_cast<std::ptrdiff_t>(s), below.begin() + static_cast<std::ptrdiff_t>(m),
                       below.begin() + static_cast<std::ptrdiff_t>(m), below.begin() + static_cast<std::ptrdiff_t>(t),
                       up.begin() + static_cast<std::ptrdiff_t>(s),
                       [](const wf_ink_index::run &a, const wf_ink_index::run &b) { return a.lo < b.lo; });
        }
        ix->levels.push_back(std::move(up));
    }
    // the right ends as running maxima within each block
    for (size_t k = 0; k < ix->levels.size(); ++k) {
        const size_t len = size_t{1} << k;
        std::vector<wf_ink_index::run> &v = ix->levels[k];
        for (size_t i = 0; i < n; ++i)
            if (i % len) v[i].reach = std::max(v[i].reach, v[i - 1].reach);
    }
}

// Visits the index's blocks that together hold the runs whose middle lies
// between lo and hi: f(level, first, end) for each, O(log n) of them.
template <class F>
void for_blocks(const wf_ink_index &ix, double lo, double hi, F f) {
    const size_t n = ix.mid.size();
    size_t a = static_cast<size_t>(std::upper_bound(ix.mid.begin(), ix.mid.end(), static_cast<float>(lo)) - ix.mid.begin());
    size_t b = static_cast<size_t>(std::lower_bound(ix.mid.begin(), ix.mid.end(), static_cast<float>(hi)) - ix.mid.begin());
    // whole aligned blocks, smallest first from both ends
    for (size_t k = 0; a < b && k < ix.levels.size(); ++k) {
        const size_t len = size_t{1} << k;
        if ((a >> k) & 1) {
            if (a + len > b) break;
            f(k, a, std::min(a + len, n));
            a += len;
        }
        if (a < b && ((b >> k) & 1)) {
            if (b - len < a) break;
            f(k, b - len, b);
            b -= len;
        }
    }
    // what is left (an end not aligned at the top level) run by run
    for (size_t i = a; i < b; ++i) f(0, i, i + 1);
}

using run_it = std::vector<wf_ink_index::run>::const_iterator;
run_it first_from(const wf_ink_index &ix, size_t k, size_t s, size_t t, double x) {
    const std::vector<wf_ink_index::run> &v = ix.levels[k];
    return std::lower_bound(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(t), x,
                            [](const wf_ink_index::run &r, double at_x) { return r.lo < at_x; });
}

// The furthest right end of the ink whose middle lies between lo and hi
// and which starts left of x; -inf for none.
double reach_before(const wf_ink_index &ix, double lo, double hi, double x) {
    double reach = -HUGE_VAL;
    for_blocks(ix, lo, hi, [&](size_t k, size_t s, size_t t) {
        const run_it at = first_from(ix, k, s, t, x);
        if (at != ix.levels[k].begin() + static_cast<std::ptrdiff_t>(s))
            reach = std::max(reach, static_cast<double>((at - 1)->reach));
    });
    return reach;
}

// The leftmost start of that ink at x or right of it; +inf for none.
double start_from(const wf_ink_index &ix, double lo, double hi, double x) {
    double start = HUGE_VAL;
    for_blocks(ix, lo, hi, [&](size_t k, size_t s, size_t t) {
        const run_it at = first_from(ix, k, s, t, x);
        if (at != ix.levels[k].begin() + static_cast<std::ptrdiff_t>(t)) start = std::min(start, static_cast<double>(at->lo));
    });
    return start;
}

// How many runs of that ink start from x0 up to x1.
size_t starts_in(const wf_ink_index &ix, double lo, double hi, double x0, double x1) {
    size_t count = 0;
    for_blocks(ix, lo, hi, [&](size_t k, size_t s, size_t t) {
        count += static_cast<size_t>(first_from(ix, k, s, t, x1) - first_from(ix, k, s, t, x0));
    });
    return count;
}

}  // namespace
}  // namespace wf_detail

bool wf_sep_white_between(const wf_context *ctx, const bas_rect &a, const bas_rect &b, double size) {
    using namespace wf_detail;
    if (!(size > 0)) return false;
    // no ink read (zones made without lines): nothing enters the white
    if (!ctx->seps || ctx->seps->ink.mid.empty()) return true;
    grow_ink(&ctx->seps->ink);
    const auto [l, r] = wf_detail::left_right(a, b);
    // zone boxes reach past their ink by up to a text size (glyph
    // boxes): the strip is looked for between the ink itself
    const double W = ctx->seps->white * size;
    const double x0 = std::max(l.llx, l.urx - size), x1 = std::min(r.urx, r.llx + size);
    const double lo = std::min(l.lly, r.lly), hi = std::max(l.ury, r.ury);
    if (!(hi > lo)) return false;
    if (!(x1 - x0 >= W)) return false;
    // a strip W wide from s: free when no ink starting before its right
    // side reaches past s; else it starts again where that ink ends
    double s = x0;
    for (int step = 0; step < WHITE_STEPS && s + W <= x1; ++step) {
        const double e = reach_before(ctx->seps->ink, lo, hi, s + W);
        if (e <= s) {
            // white this wide parts the two; narrower white only when the
            // text after it starts at one x on a few lines (a column),
            // not beside pieces of display math or labels of a figure
            const double c = start_from(ctx->seps->ink, lo, hi, s), tol = edge_tol(size);
            if (c - s >= WIDE_WHITE * size) return true;
            return std::isfinite(c) && starts_in(ctx->seps->ink, lo, hi, c - tol, c + tol) >= ALIGNED_LINES;
        }
        s = e;
    }
    return false;
}

// ---- Lines running on between boxes that meet: the zone order

namespace wf_detail {
namespace {
// a question reads at most RUN_ON_LINES baselines of the pair's common
// height and RUN_ON_WORDS words on them
constexpr size_t RUN_ON_LINES = 64;
constexpr size_t RUN_ON_WORDS = 4096;
}  // namespace
}  // namespace wf_detail

bool wf_sep_runs_on(const wf_context *ctx, const bas_rect &a, const bas_rect &b, double size) {
    using namespace wf_detail;
    if (!ctx->seps || !(size > 0)) return false;
    const wf_separators &S = *ctx->seps;
    const auto [l, r] = wf_detail::left_right(a, b);
    // the boxes meet: no separator's strip fits between them
    if (!(r.llx - l.urx < S.white * size)) return false;
    const double lo = std::max(l.lly, r.lly), hi = std::min(l.ury, r.ury);
    if (!(hi > lo)) return false;
    // a word belongs to a box when its middle and its baseline lie inside
    const auto inside = [](const bas_rect &q, const wf_sep_word &w, double y) {
        const double x = (w.lo + w.hi) / 2;
        return x >= q.llx && x <= q.urx && y >= q.lly && y <= q.ury;
    };
    auto it = line_at_or_below(S, hi);
    size_t words = 0;
    for (size_t looked = 0; it != S.lines.end() && it->y >= lo && looked < RUN_ON_LINES; ++looked) {
        // the pieces of one baseline: the last ink of the left box, the
        // first of the right one
        const double y = it->y, tol = edge_tol(it->size);
        auto e = it;
        double lend = -HUGE_VAL, rstart = HUGE_VAL;
        for (; e != S.lines.end() && y - e->y <= tol; ++e) {
            words += e->nw;
            if (words > RUN_ON_WORDS) return false;
            for (size_t k = 0; k < e->nw; ++k) {
                const wf_sep_word &w = S.words[e->w0 + k];
                if (inside(l, w, e->y))
                    lend = std::max(lend, w.hi);
                else if (inside(r, w, e->y))
                    rstart = std::min(rstart, w.lo);
            }
        }
        if (std::isfinite(lend) && std::isfinite(rstart) && rstart >= lend - tol &&
            rstart - lend < WIDE_WHITE * size) {
            // nothing of the baseline between them
            bool between = false;
            for (auto m = it; m != e && !between; ++m)
                for (size_t k = 0; k < m->nw && !between; ++k) {
                    const double x = (S.words[m->w0 + k].lo + S.words[m->w0 + k].hi) / 2;
                    between = x > lend && x < rstart;
                }
            if (!between) return true;
        }
        it = e;
    }
    return false;
}

// ---- Blocks below a band: the strip of a short band running on down

// A band of headings over two side-by-side blocks (two tables, or a table
// beside a column) has its strip found by the band's rows alone: the
// blocks below hold cells of a word or two, or lines at baselines of
// their own, and show no gutter of running text. When the band's strip
// runs on straight down from the band through the lines below it, none
// crossing it, the white there as wide as the band's own measure and
// lines on both sides, it parts the blocks below as it parts the band:
// the band's columns run on down. The blocks end at white across (a gap
// of LINE_SPAN pitches), at a line that crosses the strip, at a side whose
// lines start again after such a gap, or at the next band whose strip
// meets this one, above the row of the line that ends them; the walk down
// looks at BLOCK_WALK lines at most. Sections stacked close, each a band
// over its blocks, stay apart (wf_sep_sections_apart).
namespace wf_detail {
namespace {

constexpr size_t BLOCK_WALK = 4 * WALK;

void find_blocks(const page &p, std::vector<wf_gutter_span> bands, std::vector<wf_gutter_span> *out,
                 std::vector<wf_gutter_cut> *cuts) {
    merge_spans(&bands);
    for (const wf_gutter_span &g : bands) {
        const double xr = g.x, tol = edge_tol(g.size);
        // from the line below the band's top row: the band's rows are
        // walked too, as a band may hold rows of two stacked sections
        auto it = std::lower_bound(p.lines.begin(), p.lines.end(), g.yhi - BASELINE * g.size,
                                   [](const gline &L, double y) { return L.y > y; });
        double lasty = g.yhi, lastsize = g.size, ylo = g.yhi, white = HUGE_VAL;
        size_t n[2] = {0, 0};
        double last[2] = {g.yhi, g.yhi};
        const size_t cut0 = cuts->size();
        // the top row of the next band below whose strip meets this one:
        // bands stacked with their own strips stay apart
        double next = -HUGE_VAL;
        for (const wf_gutter_span &h : bands)
            if (h.yhi < g.ylo - BASELINE * g.size && h.x - h.white < g.x && h.x > g.x - g.white)
                next = std::max(next, h.yhi);
        // a row's lines end the blocks together: the blocks reach down to
        // the row above one whose line ends them (above: ylo before it)
        double rowy = NAN, above = ylo;
        bool cut = false;
        for (size_t steps = 0; it != p.lines.end() && steps < BLOCK_WALK; ++it, ++steps) {
            const gline &M = *it;
            if (!(std::fabs(M.y - rowy) <= BASELINE * M.size)) {
                rowy = M.y;
                above = ylo;
            }
            cut = true;
            if (lasty - M.y > LINE_SPAN * p.pitch * std::max(M.size, lastsize)) break;
            if (M.y <= next + BASELINE * M.size) break;
            const at_gutter a = look(p, M, xr, g.white, tol);
            if (a.crosses) break;
            lasty = M.y;
            lastsize = M.size;
            const gword *w = p.words.data() + M.w0, *e = w + M.nw;
            const gword *k = std::lower_bound(w, e, xr - tol, [](const gword &q, double x) { return q.lo < x; });
            const bool side[2] = {k != w, k != e};
            // a side whose lines stop and start again lower down: another
            // band's column, not this band's block
            const double span = LINE_SPAN * p.pitch * M.size;
            if ((side[0] && last[0] - M.y > span) || (side[1] && last[1] - M.y > span)) break;
            cut = false;
            if (side[0]) white = std::min(white, (xr - (k - 1)->reach) / M.size);
            if (side[0] && side[1]) cuts->push_back({M.li, (k - 1)->reach, k->lo});
            const bool below = M.y < g.ylo - BASELINE * M.size;
            for (int s = 0; s < 2; ++s)
                if (side[s] && std::fabs(M.y - last[s]) > BASELINE * M.size) {
                    n[s] += below ? 1 : 0;
                    last[s] = M.y;
                }
            ylo = std::min(ylo, M.y);
        }
        if (cut) ylo = above;
        if (n[0] < MIN_LINES || n[1] < MIN_LINES || white < BAND_WHITE * p.wordgap) {
            cuts->resize(cut0);
            continue;
        }
        wf_gutter_span b = g;
        b.ylo = ylo;
        out->push_back(b);
    }
}

// Whether the strip of a band running on through its blocks lies inside
// both rows across and over their lines, and each row holds lines on both
// of its sides, none crossing it: the rows of the band, and the blocks
// below it, are one band of columns.
bool block_through(const wf_separators &S, const bas_rect &up, const bas_rect &lo) {
    for (const wf_gutter_span &g : S.blocks) {
        const double xl = g.x - g.white, tol = edge_tol(g.size);
        if (!(std::max(up.llx, lo.llx) < xl && std::min(up.urx, lo.urx) > g.x)) continue;
        size_t a[2], b[2];
        if (!column_lines(S, up, xl, g.x, g.size, a) || !column_lines(S, lo, xl, g.x, g.size, b)) continue;
        if (std::min({a[0], a[1], b[0], b[1]}) == 0) continue;
        // the rows' lines lie within the strip's run, band and blocks
        const auto within = [&](const bas_rect &r) {
            auto it = line_at_or_below(S, r.ury);
            for (; it != S.lines.end() && it->y >= r.lly; ++it)
                if (it->y > g.yhi + tol || it->y < g.ylo - tol) return false;
            return true;
        };
        if (within(up) && within(lo)) return true;
    }
    return false;
}

}  // namespace
}  // namespace wf_detail

// ---- Short tables: a table of two or three rows below its header

namespace wf_detail {
namespace {

// The rows of a short table align at its column starts too few times to
// tell it from a band of short lines (label and value pairs, a symbol
// list). The page around it tells: its column starts are those of a table
// found on the page (a form's sections of one worksheet), or above its
// rows stands a header whose cells, each inside one column, are set
// centred on lines of different widths (a worksheet's header). Either
// gives its column starts to the table finding, which still asks for rows.

// Whether the column starts xs are those of a table found on the page,
// each within a word space of one of its (starts set by hand), as many.
bool shared_starts(const page &p, const std::vector<wf_table_region> &tables, const std::vector<double> &xs,
                   double size) {
    const double within = std::max(edge_tol(size), p.space * size);
    return std::any_of(tables.begin(), tables.end(), [&](const wf_table_region &T) {
        return !other_size(T.size, size) && T.xs.size() == xs.size() && std::all_of(xs.begin(), xs.end(), [&](double x) {
            return std::any_of(T.xs.begin(), T.xs.end(), [&](double t) { return std::fabs(x - t) <= within; });
        });
    });
}

// Whether the baselines above top (the rows' first aligned line), up to
// one whose ink runs over a column start, hold a header of centred cells:
// in half the columns, and two at least, two lines whose ink in that
// column shares its middle within a word space, their widths differing by
// more than that (left-set lines of one start share no middle). A header
// line with a cell gap inside one column (wider than the strips and two
// word spaces) shows a column start the rows gave no strip: no header of
// these columns.
bool centred_head(const page &p, const std::vector<double> &xs, const std::vector<double> &whites, double top,
                  double size) {
    const double tol = edge_tol(size), within = std::max(tol, p.space * size);
    const double cellgap = std::max(*std::min_element(whites.begin(), whites.end()), 2 * p.space * size);
    const size_t ncols = xs.size() + 1;
    struct piece_at {
        double mid, width;
    };
    std::vector<std::vector<piece_at>> pieces(ncols);
    std::vector<double> lo(ncols), hi(ncols);
    std::vector<std::pair<double, double>> ink;  // of one baseline, by left end
    // lines are sorted top down: walk up from the first above top
    size_t k = static_cast<size_t>(std::lower_bound(p.lines.begin(), p.lines.end(), top + BASELINE * size,
                                                    [](const gline &L, double y) { return L.y > y; }) -
                                   p.lines.begin());
    double lasty = top;
    for (size_t n = 0; k > 0 && n < HEAD_LINES; ++n) {
        const double y = p.lines[k - 1].y;
        if (y - lasty > LINE_SPAN * p.pitch * size) break;
        size_t j = k - 1;
        while (j > 0 && p.lines[j - 1].y - y < BASELINE * size) --j;
        std::fill(lo.begin(), lo.end(), HUGE_VAL);
        std::fill(hi.begin(), hi.end(), -HUGE_VAL);
        ink.clear();
        for (size_t m = j; m < k; ++m) {
            const gline &M = p.lines[m];
            if (other_size(M.size, size)) continue;
            for (size_t w = 0; w < M.nw; ++w) ink.emplace_back(p.words[M.w0 + w].lo, p.words[M.w0 + w].hi);
        }
        if (ink.empty()) break;
        std::sort(ink.begin(), ink.end());
        for (const auto &[wlo, whi] : ink) {
            const size_t c = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), (wlo + whi) / 2) - xs.begin());
            if (hi[c] > lo[c] && wlo - hi[c] > cellgap) return false;
            lo[c] = std::min(lo[c], wlo);
            hi[c] = std::max(hi[c], whi);
        }
        bool any = true;
        // a cell's widest line may start in the white before its column
        for (size_t c = 0; c < ncols; ++c)
            if (hi[c] > lo[c] && ((c + 1 < ncols && hi[c] > xs[c] + tol) || (c > 0 && lo[c] < xs[c - 1] - whites[c - 1] - tol)))
                any = false;
        if (!any) break;
        for (size_t c = 0; c < ncols; ++c)
            if (hi[c] > lo[c]) pieces[c].push_back({(lo[c] + hi[c]) / 2, hi[c] - lo[c]});
        lasty = y;
        k = j;
    }
    size_t centred = 0;
    for (const std::vector<piece_at> &v : pieces) {
        bool pair = false;
        for (size_t a = 0; a < v.size() && !pair; ++a)
            for (size_t b = a + 1; b < v.size() && !pair; ++b)
                pair = std::fabs(v[a].mid - v[b].mid) <= within && std::fabs(v[a].width - v[b].width) > within;
        if (pair) ++centred;
    }
    return centred >= 2 && 2 * centred >= ncols;
}

void find_short_tables(const page &p, std::vector<wf_gutter_span> few, const std::vector<wf_gutter_span> &spans,
                       std::vector<wf_table_region> *tables) {
    if (few.empty()) return;
    merge_spans(&few);
    const size_t n = few.size();
    std::vector<char> used(n, 0);
    std::vector<size_t> group;
    std::vector<double> xs, whites;
    std::vector<wf_gutter_span> kept[2];  // by shared starts, headed
    const auto side_by_side = [](double alo, double ahi, double blo, double bhi) {
        return std::min(ahi, bhi) - std::max(alo, blo) >= TABLE_OVERLAP * std::max(ahi - alo, bhi - blo);
    };
    for (size_t i = 0; i < n; ++i) {
        if (used[i]) continue;
        const wf_gutter_span &G = few[i];
        group.assign(1, i);
        for (size_t j = i + 1; j < n; ++j) {
            const wf_gutter_span &H = few[j];
            if (!used[j] && !other_size(H.size, G.size) &&
                (side_by_side(G.ylo, G.yhi, H.ylo, H.yhi) || side_by_side(G.abot, G.top, H.abot, H.top)))
                group.push_back(j);
        }
        if (group.size() + 1 < MIN_TABLE_COLUMNS) continue;
        xs.clear();
        whites.clear();
        double top = HUGE_VAL;
        for (size_t k : group) {
            used[k] = 1;
            xs.push_back(few[k].x);
            whites.push_back(few[k].white);
            top = std::min(top, few[k].top);
        }
        const int headed = centred_head(p, xs, whites, top, G.size) ? 1 : 0;
        if (headed || shared_starts(p, *tables, xs, G.size))
            for (size_t k : group) kept[headed].push_back(few[k]);
    }
    std::vector<wf_table_region> found;
    for (int headed = 0; headed < 2; ++headed)
        if (!kept[headed].empty()) find_tables(p, std::move(kept[headed]), spans, &found, headed == 1);
    // a table found already holds the rows it overlaps
    for (wf_table_region &T : found)
        if (std::none_of(tables->begin(), tables->end(), [&](const wf_table_region &U) {
                return T.box.llx < U.box.urx && U.box.llx < T.box.urx && T.box.lly < U.box.ury && U.box.lly < T.box.ury;
            }))
            tables->push_back(std::move(T));
}

}  // namespace
}  // namespace wf_detail

bool wf_sep_sections_apart(const wf_context *ctx, const bas_rect &up, const bas_rect &lo) {
    using namespace wf_detail;
    if (!ctx->seps) return false;
    const wf_separators &S = *ctx->seps;
    // the strip lies inside both boxes across
    const auto inside = [&](const wf_gutter_span &g) {
        return std::max(up.llx, lo.llx) < g.x - g.white && std::min(up.urx, lo.urx) > g.x;
    };
    for (const wf_gutter_span &h : S.blocks) {
        const double tol = edge_tol(h.size);
        // the band's top row lies in the lower box
        if (!inside(h) || h.yhi > lo.ury + tol || h.yhi < lo.lly - tol) continue;
        // the upper box holds lines of blocks that end above it
        for (const wf_gutter_span &g : S.blocks)
            if (g.ylo > h.yhi && inside(g) && g.ylo <= up.ury + tol && g.yhi >= up.lly - tol) return true;
    }
    return false;
}
