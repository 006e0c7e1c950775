// Shadow words, scattered words and the drop-cap repairs.
#include "wordfinder/wf_shadow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

constexpr double SHADOW_EPS = 0.0001;

// Word marks read or set here.
enum : int32_t {
    W_SUPER = 0x1,
    W_SUB = 0x2,
    W_HUGECAP = 0x4,
    W_DROPCAP2 = 0x8,
    W_LABEL = 0x40,
    W_HYPHENATED = 0x200,
    W_LINESTART = 0x1000,
    W_ZONESTART = 0x2000,
    W_LINEEND = 0x4000,
    W_CELLSTART = 0x10000,
    W_CELLEND = 0x20000,
    W_RTL = 0x1000000,
    W_ARTIFACT = 0x8000000
};
// Pseudo-words of cover objects (second flag word).
enum : int32_t { W2_PSEUDO_DEST = 0x100000, W2_PSEUDO_OTHER = 0x200000 };
// Dehyphenation marks of glyph runs: the hyphen, the run before the break,
// the run after it.
enum : int32_t { S_HYPHEN_ARTIFACT = 0x200, S_BEFORE_BREAK = 0x4100, S_AFTER_BREAK = 0x1100 };

// Budgets of the duplicate search, per word: at most this many pair tests
// and this many looks at index entries that drop no word. A test that
// drops a word costs nothing, since each word is dropped once: a pile of
// copies of one word costs its size, and a pile of different words (or of
// copies that lie apart) stays within these budgets.
constexpr size_t OVERLAP_PAIRS = 256;
constexpr size_t OVERLAP_SCAN = 1024;

size_t ulen(const bas_us *us) { return us ? zep_bas_us_length(us) : 0; }
const uint16_t *udata(const bas_us *us) { return us ? zep_bas_detail::us_data(us) : nullptr; }

wf_snip *first_snip(const wf_word *w) { return w->glyphcount ? w->glyphs[0].snip : nullptr; }
wf_snip *last_snip(const wf_word *w) { return w->glyphcount ? w->glyphs[w->glyphcount - 1].snip : nullptr; }
bool cls(const wf_snip *s, uint32_t c) { return s && (s->classword & c) != 0; }
uint16_t unit0(const wf_snip *s) { return s && ulen(s->unicode) ? udata(s->unicode)[0] : 0; }

bool ordinary(const wf_word *w) { return wf_word_ext_of(w).linkrole == -1; }

int rendering(wf_context *ctx, const wf_snip *s) {
    return s && ctx->cb.textrendering ? ctx->cb.textrendering(ctx->cb.user, wf_snip_colorid(ctx, *s)) : -1;
}

void log_word(wf_context *ctx, const wf_word *w) {
    zep_bas_logg_unitext(ctx->core, udata(w->text), ulen(w->text), 0, 0);
}

// Where the shorter of two texts starts in the longer one: at the first
// occurrence of its first unit with room for the rest, matched unit by
// unit, U+FFFD matching nothing. -1 when it does not occur there.
ptrdiff_t fragment_at(const bas_us *shorter, const bas_us *longer) {
    const size_t ns = ulen(shorter), nl = ulen(longer);
    if (ns == 0 || nl < ns) return -1;
    const uint16_t *s = udata(shorter), *l = udata(longer);
    if (s[0] == 0xFFFD) return -1;
    const uint16_t *hit = std::find(l, l + (nl - ns + 1), s[0]);
    if (hit == l + (nl - ns + 1)) return -1;
    for (size_t i = 0; i < ns; ++i)
        if (hit[i] != s[i] || s[i] == 0xFFFD) return -1;
    return hit - l;
}

// The glyph entry that holds unit offset p of the word's text.
size_t entry_at(const wf_word *w, size_t p) {
    size_t at = 0;
    for (size_t k = 0; k < w->glyphcount; ++k) {
        const size_t n = static_cast<size_t>(std::max(w->glyphs[k].nchars, 0));
        if (p < at + n) return k;
        at += n;
    }
    return w->glyphcount;
}

// Where the letter at unit offset p of the word starts: its glyph entry's
// start, moved on in proportion inside an entry of several letters.
bas_vector letter_start(const wf_context *ctx, const wf_word *w, size_t p) {
    size_t at = 0;
    for (size_t k = 0; k < w->glyphcount; ++k) {
        const wf_word_glyph &g = w->glyphs[k];
        const size_t n = static_cast<size_t>(std::max(g.nchars, 0));
        if (p < at + n) {
            const double f = static_cast<double>(p - at) / static_cast<double>(n);
            const bas_vector e = wf_glyph_end(ctx, g);
            return bas_vector{g.start.x + f * (e.x - g.start.x), g.start.y + f * (e.y - g.start.y)};
        }
        at += n;
    }
    return w->box.p[3];
}

double word_area(const wf_word &w) {
    const bas_matrix frame = wf_word_frame_of(&w);
    return wf_box_square(&frame, w.box, w.alpha);
}

bool rects_apart(const bas_rect &a, const bas_rect &b) {
    return a.llx > b.urx + 1 || b.llx > a.urx + 1 || a.lly > b.ury + 1 || b.lly > a.ury + 1;
}

struct uv {
    double u, v;
};
uv off(const bas_vector &from, double angle, const bas_vector &to) {
    uv r;
    wf_find_linear_xy_offsets(&r.u, &r.v, from.x, from.y, angle, to.x, to.y);
    return r;
}

// The actual extent of a word's runs along its baseline, from its first
// run's start: the first width, then each gap's magnitude and the next
// width; a gap equal to the character spacing of the run before it counts
// as the spacing. Kept while a merge grows the word, so that joining n
// pieces costs O(n) and not O(n^2).
struct extent_cache {
    const wf_word *word = nullptr;
    size_t count = 0;
    double t = 0;
};

double step_extent(const wf_context *ctx, const wf_word *A, const wf_snip *prev, const wf_snip *cur, double t,
                   double expected) {
    const double gap = off(prev->end, A->alpha, wf_snip_start(*cur)).u;
    return std::fabs(gap - wf_snip_charspacing(ctx, *prev)) < SHADOW_EPS ? expected : t + std::fabs(gap) + cur->width;
}

double word_extent(const wf_context *ctx, const wf_word *A, extent_cache &c) {
    if (c.word != A || c.count == 0 || c.count > A->glyphcount) {
        c.word = A;
        c.count = 1;
        c.t = A->glyphs[0].snip->width;
    }
    for (; c.count < A->glyphcount; ++c.count) {
        const wf_snip *p = A->glyphs[c.count - 1].snip, *s = A->glyphs[c.count].snip;
        if (p && s) c.t = step_extent(ctx, A, p, s, c.t, c.t + wf_snip_charspacing(ctx, *p) + s->width);
    }
    return c.t;
}

// The words of a zone by the cells of a grid over the page, a cell as
// large as the usual word. Each word has a reach: its bounding rectangle,
// grown by the one unit the box test allows when the word is turned (two
// upright boxes only overlap when their rectangles do). A word is entered
// in every cell its reach covers or, when that is more than a few cells or
// not a number, in a list that every word meets. Two words whose reaches
// share no cell lie apart and are never tested. Each word also has a key of
// its text (length, hash, the units it holds) that tells in one step
// whether the text rules can make a pair of them a duplicate.
class overlap_index {
    static constexpr uint64_t CELLS_PER_WORD = 16;
    struct item {
        bas_rect rc{0, 0, 0, 0};
        size_t len = 0;
        uint64_t hash = 0, units = 0, heads = 0;
    };
    // 12 bytes, not 16: a page of a million words holds two or three
    // million of them, twice while they are sorted (word ids fit 32 bits,
    // as the word list counts them)
#pragma pack(push, 4)
    struct entry {
        uint64_t key;
        uint32_t i;
    };
#pragma pack(pop)
    static_assert(sizeof(entry) == 12);
    // entries are counted in 32 bits: a word enters at most CELLS_PER_WORD
    // cells, and no page holds 2^28 words
    struct slot {
        uint64_t key = 0;
        uint32_t begin = 0, end = 0;  // end 0: free
    };
    struct cells {
        uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool wild = true;  // not a number: met by every word
        uint64_t count() const {
            return wild ? UINT64_MAX : (uint64_t{x1} - x0 + 1) * (uint64_t{y1} - y0 + 1);
        }
    };

public:
    overlap_index(const wf_context *ctx, wf_word *const *words, size_t n) : w_(n) {
        cell_sizes(ctx, words, n);
        // the entries counted first: grown by doubling they would hold up
        // to twice their size, and three times while they move
        size_t nentries = 0, nwide = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!w_[i].len) continue;
            const uint64_t k = cells_of(i).count();
            if (k > CELLS_PER_WORD)
                ++nwide;
            else
                nentries += static_cast<size_t>(k);
        }
        entries_.reserve(nentries);
        wide_.reserve(nwide);
        for (size_t i = 0; i < n; ++i) {
            if (!w_[i].len) continue;
            const cells c = cells_of(i);
            if (c.count() > CELLS_PER_WORD) {
                wide_.push_back(i);
                continue;
            }
            for (uint32_t x = c.x0; x <= c.x1; ++x)
                for (uint32_t y = c.y0; y <= c.y1; ++y) entries_.push_back({key(x, y), static_cast<uint32_t>(i)});
        }
        sort_entries();
        // the cells that hold entries, by key: the table is sized by the
        // cells, not by the entries (a word may cover several)
        size_t cells_used = 0;
        for (size_t k = 0; k < entries_.size(); ++k) cells_used += k == 0 || entries_[k].key != entries_[k - 1].key;
        size_t cap = 16;
        while (cap < 2 * cells_used) cap *= 2;
        dir_.assign(cap, slot{});
        for (size_t k = 0; k < entries_.size();) {
            size_t e = k + 1;
            while (e < entries_.size() && entries_[e].key == entries_[k].key) ++e;
            size_t h = mix(entries_[k].key) & (cap - 1);
            while (dir_[h].end) h = (h + 1) & (cap - 1);
            dir_[h] = slot{entries_[k].key, static_cast<uint32_t>(k), static_cast<uint32_t>(e)};
            k = e;
        }
    }

    // The later words (index above i) that share a cell with word i, each
    // once and in their order; a wide word meets every later word.
    class walk {
    public:
        explicit walk(const overlap_index &x) : x_(x) {}
        void start(size_t i) {
            heads_.clear();
            next_all_ = SIZE_MAX;
            const cells c = x_.cells_of(i);
            if (c.count() > CELLS_PER_WORD) {
                next_all_ = i + 1;
                return;
            }
            for (uint32_t x = c.x0; x <= c.x1; ++x)
                for (uint32_t y = c.y0; y <= c.y1; ++y) {
                    const slot *d = x_.find(key(x, y));
                    if (!d) continue;
                    const entry *b = x_.entries_.data() + d->begin, *e = x_.entries_.data() + d->end;
                    b = std::lower_bound(b, e, i + 1, [](const entry &a, size_t v) { return a.i < v; });
                    if (b != e) heads_.push_back({b, e});
                }
            const auto w = std::upper_bound(x_.wide_.begin(), x_.wide_.end(), i);
            wat_ = x_.wide_.data() + (w - x_.wide_.begin());
            wend_ = x_.wide_.data() + x_.wide_.size();
        }
        // The next later word, false when there is none.
        bool next(size_t *j) {
            if (next_all_ != SIZE_MAX) {
                if (next_all_ >= x_.n()) return false;
                *j = next_all_++;
                return true;
            }
            size_t m = SIZE_MAX;
            for (const range &h : heads_)
                if (h.at != h.end) m = std::min(m, size_t{h.at->i});
            if (wat_ != wend_) m = std::min(m, *wat_);
            if (m == SIZE_MAX) return false;
            for (range &h : heads_)
                if (h.at != h.end && h.at->i == m) ++h.at;
            if (wat_ != wend_ && *wat_ == m) ++wat_;
            *j = m;
            return true;
        }

    private:
        struct range {
            const entry *at, *end;
        };
        const overlap_index &x_;
        std::vector<range> heads_;
        const size_t *wat_ = nullptr, *wend_ = nullptr;  // later wide words
        size_t next_all_ = SIZE_MAX;
    };

    // Whether words i and j may be duplicates: their reaches meet (a
    // rectangle without a number meets every other) and the texts can
    // match by one of the rules (the same text, the shorter inside the
    // longer, or a single unit that starts a run of the longer).
    bool may_pair(size_t i, size_t j) const { return items_pair(w_[i], w_[j]); }

    // Whether the search below may test any pair: some two words whose
    // reaches meet and whose texts can match, the first of them one the
    // search starts from (ordinary, no shadow, with text). False proves
    // the search a no-op. A sweep over the reaches from the top down: the
    // reaches the sweep line still crosses are kept by the rank of their
    // left edge, each rank holding its right edge while open, so a reach
    // meets only the open ones whose x-range overlaps its own (a line of
    // words side by side costs a few steps a word, not the whole line).
    // The ranks are cut into blocks of RANK_BLOCK; a max tree over the
    // blocks is small enough to stay in cache on a page of a million
    // words, so that a step costs a block or two of memory, not a path
    // through a tree of the whole page. The reaches are held as floats
    // rounded outward: a pair they add is one more look, never a missed
    // one. Looks and the text keys they take are held to budgets; past
    // one, or with a reach that is not a number, the answer is true.
    static bool any_pair(wf_context *ctx, wf_word *const *words, size_t n) {
        if (n > UINT32_MAX) return true;
        const bool upright_test = upright_box_test(ctx);
        // the sweep's arrays in the page's scratch memory, not cleared:
        // each is written before it is read
        struct frect {
            float llx, lly, urx, ury;
        };
        static_assert(alignof(frect) == alignof(float) && alignof(uint32_t) == alignof(float));
        constexpr size_t RANK_BLOCK = 64;
        constexpr size_t PER_WORD = sizeof(frect) + 2 * sizeof(float) + 4 * sizeof(uint32_t);
        // the block tree and each block's first left edge: three floats a
        // block
        const size_t nblocks_max = n / RANK_BLOCK + 1;
        const size_t bytes =
            zep_bas_size_add(ctx->core, zep_bas_size_mul(ctx->core, n, PER_WORD, "wf_check_words_overlapping"),
                             zep_bas_size_mul(ctx->core, nblocks_max, 3 * sizeof(float), "wf_check_words_overlapping"),
                             "wf_check_words_overlapping");
        auto *base = static_cast<unsigned char *>(wf_scratch(ctx, WF_SCRATCH_SWEEP, bytes));
        auto *rc = reinterpret_cast<frect *>(base);
        auto *open = reinterpret_cast<float *>(rc + n);  // by rank: the right edge while open
        float *lefts = open + n;                          // by rank: the left edge, ascending
        auto *pos = reinterpret_cast<uint32_t *>(lefts + n);  // rank by left edge, of a word
        uint32_t *by = pos + n, *gone = by + n, *xs = gone + n;   // by upper, lower, left edge
        auto *tree = reinterpret_cast<float *>(xs + n);  // 2 nb nodes, leaves at nb + block
        float *firsts = tree + 2 * nblocks_max;          // of each block, ascending
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            item r;
            if (!reach_of(words[i], upright_test, r)) continue;
            if (!outward(r.rc, rc[i])) return true;
            by[m++] = static_cast<uint32_t>(i);
        }
        if (m < 2) return false;
        if (lines_apart(rc, by, m, open, lefts, pos, gone, xs)) return false;
        // top down: drawing order mostly is already
        const auto higher = [&](uint32_t a, uint32_t b) { return rc[a].ury > rc[b].ury; };
        if (!std::is_sorted(by, by + m, higher)) std::sort(by, by + m, higher);
        std::copy(by, by + m, gone);
        const auto lower_end_higher = [&](uint32_t a, uint32_t b) { return rc[a].lly > rc[b].lly; };
        if (!std::is_sorted(gone, gone + m, lower_end_higher)) std::sort(gone, gone + m, lower_end_higher);
        std::copy(by, by + m, xs);
        const auto lefter = [&](uint32_t a, uint32_t b) { return rc[a].llx < rc[b].llx; };
        std::sort(xs, xs + m, lefter);
        for (size_t r = 0; r < m; ++r) {
            pos[xs[r]] = static_cast<uint32_t>(r);
            lefts[r] = rc[xs[r]].llx;
        }
        constexpr float SHUT = -std::numeric_limits<float>::infinity();
        const size_t nb = (m + RANK_BLOCK - 1) / RANK_BLOCK;
        std::fill(open, open + m, SHUT);
        std::fill(tree, tree + 2 * nb, SHUT);
        for (size_t c = 0; c < nb; ++c) firsts[c] = lefts[c * RANK_BLOCK];
        // a block's new maximum up the tree, as far as it changes anything
        const auto lift = [&](size_t blk, float top) {
            size_t p = nb + blk;
            tree[p] = top;
            for (p >>= 1; p >= 1; p >>= 1) {
                const float v = std::max(tree[2 * p], tree[2 * p + 1]);
                if (tree[p] == v) break;
                tree[p] = v;
            }
        };
        const auto open_at = [&](size_t rank, float v) {
            open[rank] = v;
            const size_t blk = rank / RANK_BLOCK;
            if (v > tree[nb + blk]) lift(blk, v);
        };
        const auto shut_at = [&](size_t rank) {
            const float was = open[rank];
            open[rank] = SHUT;
            const size_t blk = rank / RANK_BLOCK;
            if (was < tree[nb + blk]) return;  // another one holds the maximum
            const float *b0 = open + blk * RANK_BLOCK, *b1 = open + std::min(m, (blk + 1) * RANK_BLOCK);
            float top = SHUT;
            for (const float *p = b0; p != b1; ++p) top = std::max(top, *p);
            lift(blk, top);
        };
        auto starts = [&](size_t i) { return ordinary(words[i]) && !words[i]->shadow; };
        size_t looks = 32 * m + 4096, units = 512 * m + 65536;
        // a word's exact reach and text key, its cost taken from the budget
        auto keyed = [&](size_t i, item &r) {
            reach_of(words[i], upright_test, r);
            const size_t cost = r.len + words[i]->glyphcount + 1;
            if (cost >= units) return false;
            units -= cost;
            text_key(words[i], r);
            return true;
        };
        size_t g = 0;
        for (size_t q = 0; q < m; ++q) {
            const size_t k = by[q];
            const frect b = rc[k];
            // reaches wholly above this one meet no later one
            for (; g < m && rc[gone[g]].lly > b.ury; ++g) shut_at(pos[gone[g]]);
            // the open reaches among the ranks that start left of its right
            // edge: the block by the first edges, then the rank within it
            const auto within = [&](float v) { return v <= b.urx; };
            const size_t c = static_cast<size_t>(std::partition_point(firsts, firsts + nb, within) - firsts);
            size_t R = 0;
            if (c > 0) {
                float *r0 = lefts + (c - 1) * RANK_BLOCK, *r1 = lefts + std::min(m, c * RANK_BLOCK);
                R = static_cast<size_t>(std::partition_point(r0, r1, within) - lefts);
            }
            item kk;
            bool have_k = false;
            // 1: a pair found or a budget spent; 0: none in the ranks
            const auto scan = [&](size_t r0, size_t r1) -> int {
                for (size_t r = r0; r < r1; ++r) {
                    if (open[r] < b.llx) continue;
                    const size_t a = xs[r];
                    if (--looks == 0) return 1;
                    if (!starts(std::min(a, k))) continue;
                    item ka;
                    if ((!have_k && !(have_k = keyed(k, kk))) || !keyed(a, ka)) return 1;
                    if (items_pair(ka, kk)) return 1;
                }
                return 0;
            };
            // whole blocks through the tree, the last one's part directly
            const size_t whole = R / RANK_BLOCK;
            size_t stack[2 * 64 + 4];
            for (size_t l = nb, r = nb + whole; l < r; l >>= 1, r >>= 1) {
                size_t roots[2], nroots = 0;
                if (l & 1) roots[nroots++] = l++;
                if (r & 1) roots[nroots++] = --r;
                for (size_t t = 0; t < nroots; ++t) {
                    size_t top = 0;
                    stack[top++] = roots[t];
                    while (top) {
                        const size_t v = stack[--top];
                        if (tree[v] < b.llx) continue;
                        if (v < nb) {
                            stack[top++] = 2 * v;
                            stack[top++] = 2 * v + 1;
                            continue;
                        }
                        const size_t blk = v - nb;
                        if (scan(blk * RANK_BLOCK, (blk + 1) * RANK_BLOCK)) return true;
                    }
                }
            }
            // the last block's maximum first: mostly none of its reaches is open
            if (whole * RANK_BLOCK < R && tree[nb + whole] >= b.llx && scan(whole * RANK_BLOCK, R)) return true;
            open_at(pos[k], b.urx);
        }
        return false;
    }

private:
    // Whether the reaches by[0, m) are those of plain lines: cut into
    // lines where a reach does not start past the end of the one before
    // it, in the way (right, up, left or down) that makes the fewest
    // lines, each line's reaches lie strictly one after another that way;
    // lines whose extents across that way meet (chained) form a group, and
    // within a group the lines, or else all their reaches, lie strictly
    // apart along it (columns side by side, a line drawn in two runs).
    // Then no two reaches meet, edges included. The sweep looks at a pair
    // only when their rectangles meet (an open reach was swept first, so
    // its top is at or above the current top, and was not shut, so its
    // bottom is at or below it; its left edge is at or left of the current
    // right edge and its right edge at or right of the current left edge),
    // and it answers true only at a look or for a reach that is not a
    // number, which the caller rules out first: so it would answer false,
    // in O(m log m) work and memory that this proof spends in O(m) on a
    // page of prose, upright or turned. A reach with an edge past its
    // opposite edge leaves it to the sweep. top, bottom, order, first,
    // gather: room for m values each, written before read.
    template <class R>
    static bool lines_apart(const R *rc, const uint32_t *by, size_t m, float *top, float *bottom, uint32_t *order,
                            uint32_t *first, uint32_t *gather) {
        enum { RIGHT, UP, LEFT, DOWN };
        const auto goes_on = [](const R &p, const R &r, int way) {
            switch (way) {
                case RIGHT: return r.llx > p.urx;
                case UP: return r.lly > p.ury;
                case LEFT: return r.urx < p.llx;
                default: return r.ury < p.lly;
            }
        };
        size_t starts[4] = {};  // line starts past the first, each way
        for (size_t q = 0; q < m; ++q) {
            const R &r = rc[by[q]];
            if (!(r.llx <= r.urx && r.lly <= r.ury)) return false;
            if (q == 0) continue;
            const R &p = rc[by[q - 1]];
            for (int way = RIGHT; way <= DOWN; ++way) starts[way] += !goes_on(p, r, way);
        }
        const int way = static_cast<int>(std::min_element(starts, starts + 4) - starts);
        // lines that run right or left lie one above another
        const bool heights = way == RIGHT || way == LEFT;
        uint32_t nl = 0;
        for (size_t q = 0; q < m; ++q) {
            const R &r = rc[by[q]];
            const float hi = heights ? r.ury : r.urx, lo = heights ? r.lly : r.llx;
            if (q == 0 || !goes_on(rc[by[q - 1]], r, way)) {
                first[nl] = static_cast<uint32_t>(q);
                top[nl] = hi;
                bottom[nl] = lo;
                ++nl;
                continue;
            }
            top[nl - 1] = std::max(top[nl - 1], hi);
            bottom[nl - 1] = std::min(bottom[nl - 1], lo);
        }
        // extents along the lines: a line's are those of its end reaches
        const auto lo_of = [&](uint32_t i) { return heights ? rc[i].llx : rc[i].lly; };
        const auto hi_of = [&](uint32_t i) { return heights ? rc[i].urx : rc[i].ury; };
        const auto end_of = [&](uint32_t l) { return l + 1 < nl ? size_t{first[l + 1]} : m; };
        const auto line_lo = [&](uint32_t l) { return std::min(lo_of(by[first[l]]), lo_of(by[end_of(l) - 1])); };
        const auto line_hi = [&](uint32_t l) { return std::max(hi_of(by[first[l]]), hi_of(by[end_of(l) - 1])); };
        // the lines order[k, e) (or, failing that, their reaches) sorted
        // along and each strictly past the one before: then each past all
        // before it
        const auto apart_along = [&](size_t k, size_t e) {
            std::sort(order + k, order + e, [&](uint32_t a, uint32_t b) { return line_lo(a) < line_lo(b); });
            bool apart = true;
            for (size_t i = k + 1; i < e && apart; ++i) apart = line_lo(order[i]) > line_hi(order[i - 1]);
            if (apart) return true;
            size_t g = 0;
            for (size_t i = k; i < e; ++i)
                for (size_t q = first[order[i]]; q < end_of(order[i]); ++q) gather[g++] = by[q];
            std::sort(gather, gather + g, [&](uint32_t a, uint32_t b) { return lo_of(a) < lo_of(b); });
            for (size_t i = 1; i < g; ++i)
                if (!(lo_of(gather[i]) > hi_of(gather[i - 1]))) return false;
            return true;
        };
        // by their tops (right edges), highest first (mostly drawn so
        // already); a group ends at the first line wholly below all of it,
        // which is then below every line before it
        for (uint32_t k = 0; k < nl; ++k) order[k] = k;
        const auto higher = [&](uint32_t a, uint32_t b) { return top[a] > top[b]; };
        if (!std::is_sorted(order, order + nl, higher)) std::sort(order, order + nl, higher);
        for (size_t k = 0; k < nl;) {
            size_t e = k + 1;
            float low = bottom[order[k]];
            for (; e < nl && !(top[order[e]] < low); ++e) low = std::min(low, bottom[order[e]]);
            if (e - k > 1 && !apart_along(k, e)) return false;
            k = e;
        }
        return true;
    }
    // A reach as floats that hold it (each edge rounded away from the
    // middle); false when an edge is not a float's finite number.
    template <class F>
    static bool outward(const bas_rect &r, F &out) {
        constexpr double top = std::numeric_limits<float>::max();
        for (const double v : {r.llx, r.lly, r.urx, r.ury})
            if (!(std::fabs(v) <= top)) return false;
        // the next float down or up from a finite one, as std::nextafter
        // gives it, by its bits: a step of the magnitude, from a zero the
        // least subnormal of the sign taken
        const auto step = [](float f, bool toward_up) {
            constexpr float least = std::numeric_limits<float>::denorm_min();
            if (f == 0) return toward_up ? least : -least;
            const uint32_t b = std::bit_cast<uint32_t>(f);
            return std::bit_cast<float>((f > 0) == toward_up ? b + 1 : b - 1);
        };
        const auto down = [&](double v) {
            const float f = static_cast<float>(v);
            return static_cast<double>(f) > v ? step(f, false) : f;
        };
        const auto up = [&](double v) {
            const float f = static_cast<float>(v);
            return static_cast<double>(f) < v ? step(f, true) : f;
        };
        out.llx = down(r.llx);
        out.lly = down(r.lly);
        out.urx = up(r.urx);
        out.ury = up(r.ury);
        return std::isfinite(out.llx) && std::isfinite(out.lly) && std::isfinite(out.urx) && std::isfinite(out.ury);
    }
    // The reaches and text keys, the bounds of the reaches and the cell
    // size; the size samples are freed before the cells are entered.
    void cell_sizes(const wf_context *ctx, wf_word *const *words, size_t n) {
        const bool upright_test = upright_box_test(ctx);
        std::vector<double> ws, hs;
        ws.reserve(n);
        hs.reserve(n);
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            item &it = w_[i];
            const wf_word *w = words[i];
            if (!reach_of(w, upright_test, it)) continue;
            text_key(w, it);
            if (!finite(it.rc)) continue;
            ws.push_back(it.rc.urx - it.rc.llx);
            hs.push_back(it.rc.ury - it.rc.lly);
            if (first) {
                origin_ = {it.rc.llx, it.rc.lly};
                far_ = origin_;
                first = false;
            }
            origin_.x = std::min(origin_.x, it.rc.llx);
            origin_.y = std::min(origin_.y, it.rc.lly);
            far_.x = std::max(far_.x, it.rc.urx);
            far_.y = std::max(far_.y, it.rc.ury);
        }
        // cells of twice the usual reach, never so small that the page holds
        // more than 2^24 of them across
        cw_ = std::max({2 * median(ws), (far_.x - origin_.x) / 16777216.0, 1e-9});
        ch_ = std::max({2 * median(hs), (far_.y - origin_.y) / 16777216.0, 1e-9});
    }

    // the box test takes upright boxes at their rectangles outside zone
    // building and combining
    static bool upright_box_test(const wf_context *ctx) { return ctx->phase != 3 && ctx->phase != 4; }
    // The length of the word's text and its reach; false without text.
    static bool reach_of(const wf_word *w, bool upright_test, item &it) {
        it.len = ulen(w->text);
        if (!it.len) return false;
        wf_box nb;
        wf_normalize_box(w->box, &nb);
        const bas_rect r = wf_box_rect(w->box);
        const double grow = upright_test && upright(nb) ? 0 : 1;
        it.rc = bas_rect{r.llx - grow, r.lly - grow, r.urx + grow, r.ury + grow};
        return true;
    }
    // The key of a word's text: hash, the units it holds, the first units
    // of its runs.
    static void text_key(const wf_word *w, item &it) {
        const uint16_t *t = udata(w->text);
        it.hash = 1469598103934665603ull;
        it.units = it.heads = 0;
        for (size_t k = 0; k < it.len; ++k) {
            it.hash = (it.hash ^ t[k]) * 1099511628211ull;
            it.units |= bit(t[k]);
        }
        for (size_t k = 0; k < w->glyphcount; ++k) it.heads |= bit(unit0(w->glyphs[k].snip));
    }
    static bool items_pair(const item &a, const item &b) {
        if (!a.len || !b.len) return false;
        if (a.rc.llx > b.rc.urx || b.rc.llx > a.rc.urx || a.rc.lly > b.rc.ury || b.rc.lly > a.rc.ury) return false;
        if (a.len == b.len) return a.hash == b.hash;
        const item &s = a.len < b.len ? a : b, &l = a.len < b.len ? b : a;
        if (s.len == 1) return (s.units & l.heads) != 0;
        return (s.units & ~l.units) == 0;
    }
    size_t n() const { return w_.size(); }
    static uint64_t mix(uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        return k ^ (k >> 33);
    }
    const slot *find(uint64_t k) const {
        if (dir_.empty()) return nullptr;
        const size_t mask = dir_.size() - 1;
        for (size_t h = mix(k) & mask; dir_[h].end; h = (h + 1) & mask)
            if (dir_[h].key == k) return &dir_[h];
        return nullptr;
    }
    // By cell, and by word within a cell. The entries come in word order,
    // so a stable radix sort by cell (a byte a pass, passes over a byte
    // that never changes left out) keeps that order in linear time.
    void sort_entries() {
        const size_t m = entries_.size();
        if (m < 256) {
            std::sort(entries_.begin(), entries_.end(),
                      [](const entry &a, const entry &b) { return a.key < b.key || (a.key == b.key && a.i < b.i); });
            return;
        }
        std::vector<entry> out(m);
        for (unsigned shift = 0; shift < 64; shift += 8) {
            size_t at[257] = {};
            for (const entry &e : entries_) ++at[((e.key >> shift) & 0xFF) + 1];
            if (std::find(at + 1, at + 257, m) != at + 257) continue;
            for (size_t d = 1; d < 257; ++d) at[d] += at[d - 1];
            for (const entry &e : entries_) out[at[(e.key >> shift) & 0xFF]++] = e;
            entries_.swap(out);
        }
    }
    // A unit's bit in a text key. Small letters, capitals and digits have
    // bits of their own, apart from the punctuation (a full stop set as a
    // word of its own beside every word with an n would otherwise look
    // like a copy of that letter); other units share bits by their low six.
    static uint64_t bit(uint16_t u) { return uint64_t{1} << key_bit(u); }
    static unsigned key_bit(uint16_t u) {
        if (u >= 0x80) return u & 63u;
        if (u >= 'a' && u <= 'z') return u - 'a';
        if (u >= 'A' && u <= 'Z') return 26u + (u - 'A');
        if (u >= '0' && u <= '9') return 52u + (u - '0');
        return u == '.' || u == ',' ? 62u : 63u;
    }
    // corners as the box test's upright check reads them
    static bool upright(const wf_box &b) {
        return b.p[0].x == b.p[1].x && b.p[2].x == b.p[3].x && b.p[0].y == b.p[3].y && b.p[1].y == b.p[2].y;
    }
    static bool finite(const bas_rect &r) {
        return std::isfinite(r.llx) && std::isfinite(r.lly) && std::isfinite(r.urx) && std::isfinite(r.ury);
    }
    static double median(std::vector<double> &v) {
        if (v.empty()) return 0;
        std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
        const double m = v[v.size() / 2];
        return std::isfinite(m) ? m : 0;
    }
    static uint32_t clamp_cell(double c) {
        if (!(c > 0)) return 0;
        return c >= 4e9 ? 4000000000u : static_cast<uint32_t>(c);
    }
    static uint64_t key(uint32_t x, uint32_t y) { return uint64_t{x} << 32 | y; }
    // The cells of word i, taken again when asked rather than kept: a word
    // without text meets every word.
    cells cells_of(size_t i) const { return w_[i].len ? span(w_[i].rc) : cells{}; }
    cells span(const bas_rect &r) const {
        cells c;
        if (!finite(r)) return c;
        c.wild = false;
        c.x0 = clamp_cell(std::floor((r.llx - origin_.x) / cw_));
        c.x1 = clamp_cell(std::floor((r.urx - origin_.x) / cw_));
        c.y0 = clamp_cell(std::floor((r.lly - origin_.y) / ch_));
        c.y1 = clamp_cell(std::floor((r.ury - origin_.y) / ch_));
        if (c.x1 < c.x0) std::swap(c.x0, c.x1);
        if (c.y1 < c.y0) std::swap(c.y0, c.y1);
        return c;
    }

    std::vector<item> w_;
    std::vector<entry> entries_;
    std::vector<slot> dir_;
    std::vector<size_t> wide_;
    bas_vector origin_{0, 0}, far_{0, 0};
    double cw_ = 1, ch_ = 1;
};

// A shadow copy's first run is looked for among this many last runs of
// the word it repeats.
constexpr size_t PAIR_SCAN = 4096;

int need_merge(wf_context *ctx, wf_word *A, wf_word *B, int in_line, int scattered, extent_cache &cache);

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

double wf_space_width_factor(const wf_context *ctx, int fontid) {
    const wf_spacewidth_list &l = ctx->opts.spacewidths;
    for (size_t i = l.count; i-- > 0;) {
        if (l.items[i].font != fontid) continue;
        const double v = l.items[i].width;
        return v == 0 ? 65535.0 : 1.0 / v;
    }
    return 1.0;
}

void wf_logg_protocol_box(bas_core *core, const wf_box &b) {
    const bas_vector *p = b.p;
    if (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y)
        zep_bas_logg(core, "\n\t\t box [%.1g %.1g %.1g %.1g]", p[0].x, p[0].y, p[2].x, p[2].y);
    else
        zep_bas_logg(core, "\n\t\t box [ll:(%.1g %.1g) ul:(%.1g %.1g)\n\t\t      ur:(%.1g %.1g) lr:(%.1g %.1g)]", p[0].x,
                     p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
}

// ---------------------------------------------------------------------------
// Shadow words

int wf_same_text_min_fragment(wf_context *ctx, wf_word *A, wf_word *B, int mark) {
    const size_t na = ulen(A->text), nb = ulen(B->text);
    if (na == 0 || nb == 0) return 0;
    wf_word *S = na <= nb ? A : B, *L = na <= nb ? B : A;
    const ptrdiff_t at = fragment_at(S->text, L->text);
    if (at < 0) return 0;
    if (mark && na != nb) {
        for (size_t i = 0, k = entry_at(L, static_cast<size_t>(at)); i < S->glyphcount && k < L->glyphcount; ++i, ++k) {
            wf_snip *ls = L->glyphs[k].snip, *ss = S->glyphs[i].snip;
            if (ls && ss && wf_is_shadow_snippet(ctx, ls, ss, 0)) ls->flags |= WF_SNIP_SHADOW;
        }
    }
    return 1;
}

void wf_check_words_shadow(wf_context *ctx, wf_word *A, wf_word *B) {
    if (A == B || !ordinary(A) || !ordinary(B)) return;
    // Angles first: marking the runs of words that stay apart would report
    // glyphs as shadows that are output as text.
    if (A->alpha != B->alpha) return;
    const int ma = rendering(ctx, first_snip(A)), mb = rendering(ctx, first_snip(B));
    if (!wf_same_text_min_fragment(ctx, A, B, 1)) return;
    const bool v = ma != 3 && mb == 3;
    wf_word *keep = A, *drop = B;
    const size_t na = ulen(A->text), nb = ulen(B->text);
    if (na == nb) {
        if (!v && A->line < B->line) std::swap(keep, drop);
        drop->shadow = 1;
        keep->flags1 |= WF_WORD_SHADOW_SURVIVOR;
        for (size_t i = 0; i < keep->glyphcount; ++i)
            if (keep->glyphs[i].snip) keep->glyphs[i].snip->flags |= WF_SNIP_SHADOW;
    } else {
        if (!v && na < nb) std::swap(keep, drop);
        drop->shadow = 1;
        keep->flags1 |= WF_WORD_SHADOW_SURVIVOR;
    }
    if (ctx->log[WF_LOG_SHADOW1]) {
        zep_bas_logg(ctx->core, "\n\tShadow detected for word");
        log_word(ctx, drop);
        wf_logg_protocol_box(ctx->core, drop->box);
    }
}

void wf_check_words_pair_overlapping(wf_context *ctx, wf_word *A, wf_word *B) {
    if (A == B || A->zone != B->zone) return;
    const size_t na = ulen(A->text), nb = ulen(B->text);
    if (na == 0 || nb == 0) return;
    // boxes before texts: most pairs end here
    if (rects_apart(wf_box_rect(A->box), wf_box_rect(B->box))) return;
    const bool same = wf_same_us_text(A->text, B->text) != 0;
    bool candidate = same, strict = false;
    if (!same && na > 1 && nb > 1) {
        const wf_word *S = na <= nb ? A : B, *L = na <= nb ? B : A;
        const ptrdiff_t at = fragment_at(S->text, L->text);
        candidate = at >= 0;
        // a copy of a fragment lies over the letters it repeats, within
        // half a letter (text printed across another word is no shadow)
        if (candidate && S->glyphcount && L->glyphcount) {
            const wf_word_glyph &g = S->glyphs[0];
            const bas_vector e = wf_glyph_end(ctx, g);
            const double letter = std::hypot(e.x - g.start.x, e.y - g.start.y) / std::max(g.nchars, 1);
            const uv d = off(letter_start(ctx, L, static_cast<size_t>(at)), L->alpha, g.start);
            candidate = std::fabs(d.u) <= 0.5 * letter + SHADOW_EPS;
        }
    } else if (!same && (na == 1) != (nb == 1)) {
        const wf_word *single = na == 1 ? A : B, *other = na == 1 ? B : A;
        const uint16_t u = udata(single->text)[0];
        const wf_snip *ss = first_snip(single);
        if (ss && wf_word_fontid(A) == wf_word_fontid(B) && wf_word_fontsize(A) == wf_word_fontsize(B) && u != 0xFFFD) {
            for (size_t k = 0; k < other->glyphcount; ++k) {
                const wf_snip *os = other->glyphs[k].snip;
                if (os && unit0(os) == u) {
                    strict = candidate = wf_is_shadow_snippet(ctx, ss, os, 1) != 0;
                    break;
                }
            }
        }
    }
    if (!candidate) return;
    // a word a quarter of its size or more above or below the other is
    // stacked text (pieces of a tall delimiter, tight leading), no shadow
    const double sz = std::min(std::fabs(wf_word_fontsize(A)), std::fabs(wf_word_fontsize(B)));
    if (std::fabs(off(A->box.p[0], A->alpha, B->box.p[0]).v) >= 0.25 * sz) return;
    wf_box cut;
    const int code = wf_is_box_intersect2(ctx, A->box, B->box, &cut);
    if (code == 1) return;
    double ratio = 1;
    if (code != 4) {
        const double small = std::min(word_area(*A), word_area(*B));
        ratio = small < SHADOW_EPS ? 0 : wf_box_square(nullptr, cut, 0) / small;
    }
    const double threshold = same && nb == 1 ? 0.2 : strict ? 0.95 : 0.6;
    if (threshold <= ratio && ratio <= 1.01) wf_check_words_shadow(ctx, A, B);
}

bool wf_detail::duplicates_possible(wf_context *ctx, wf_word *const *words, size_t n) {
    if (!words || n < 2) return false;
    const bool any = overlap_index::any_pair(ctx, words, n);
    wf_scratch_trim(ctx, WF_SCRATCH_SWEEP);
    return any;
}

void wf_check_words_overlapping(wf_context *ctx, wf_word *const *words, size_t n) {
    // the index only when the sweep finds a pair to test
    if (!duplicates_possible(ctx, words, n)) return;
    const overlap_index index(ctx, words, n);
    overlap_index::walk later(index);
    for (size_t i = 0; i < n; ++i) {
        wf_word *A = words[i];
        if (!ordinary(A) || A->shadow || ulen(A->text) == 0) continue;
        later.start(i);
        size_t looks = 0, pairs = 0, j = 0;
        while (looks < OVERLAP_SCAN && pairs < OVERLAP_PAIRS && later.next(&j)) {
            if (!index.may_pair(i, j)) {
                ++looks;
                continue;
            }
            wf_word *B = words[j];
            const int was = B->shadow;
            wf_tick(ctx, WF_TICK_PAIRS);
            wf_check_words_pair_overlapping(ctx, A, B);
            if (A->shadow) break;
            if (B->shadow && !was) continue;
            ++looks;
            ++pairs;
        }
    }
}

// ---------------------------------------------------------------------------
// Scattered words

int wf_need_merge_words(wf_context *ctx, wf_word *A, wf_word *B, int in_line, int scattered) {
    extent_cache cache;
    return need_merge(ctx, A, B, in_line, scattered, cache);
}

namespace wf_detail {
namespace {

int need_merge(wf_context *ctx, wf_word *A, wf_word *B, int in_line, int scattered, extent_cache &cache) {
    if (!A || !B || A == B || A->glyphcount == 0 || B->glyphcount == 0) return 0;
    // the next word after a Unicode space break never joins: asked first,
    // as every test before its place below only answers 0 and changes
    // nothing, and it settles nearly every pair of a page of prose
    const bool class_pieces = scattered && A->classbreak != 0 && !(in_line && (A->flags1 & W_LABEL));
    if (class_pieces && A->classbreak == WF_BREAK_SPACE && B->id == A->id + 1) return 0;
    wf_snip *af = first_snip(A), *al = last_snip(A), *bf = first_snip(B);
    if (!af || !al || !bf) return 0;
    // a run shared by both was cut at a space of its own text: they are
    // apart by that space (and the run is no shadow of itself)
    if (al == bf) return 0;
    // the page's separators part them: a column start inside touching ink
    if (A->line == B->line && A->line >= 0 &&
        wf_sep_parts_word(ctx, static_cast<size_t>(A->line), std::max(al->matrix.e, al->end.x),
                          std::min(bf->matrix.e, bf->end.x)))
        return 0;
    const bool dehyph = wf_has_custom_attribute(ctx, WF_CUSTOM_DEHYPHENATE);
    const bool b_hyphen = wf_is_char_in_hyphen_set(B->text, 0) != 0;
    // words that never join
    if (A->glyphcount > 1 && wf_same_us_text(A->text, B->text)) return 0;
    if (A->shadow || B->shadow) return 0;
    // the first runs' class bits
    const uint32_t ca = wf_word_first_class(A), cb = wf_word_first_class(B);
    if ((ca | cb) & WF_CLASS_REMOVED) return 0;
    if (((ca ^ cb) & WF_CLASS_OTHERNUM) != 0) return 0;
    if (((A->flags1 ^ B->flags1) & W_ARTIFACT) && !(dehyph && b_hyphen)) return 0;
    if (((cb & WF_CLASS_RTL) && cls(al, WF_CLASS_LTR)) || ((cb & WF_CLASS_LTR) && cls(al, WF_CLASS_RTL))) return 0;
    // pieces cut by the Unicode classes join only as numbers or punctuation
    if (class_pieces) {
        const bool al_punct = cls(al, WF_CLASS_PUNCT);
        if (b_hyphen && al_punct && !wf_is_hyphen_unit(unit0(al))) return 0;
        if (!((B->flags1 & W_RTL) && !al_punct)) {
            const bool one = B->glyphs[0].nchars == 1;
            const bool punct = (cb & WF_CLASS_PUNCT) && (ca & WF_CLASS_PUNCT);
            const bool digits = (cb & WF_CLASS_DIGIT) && (ca & (WF_CLASS_DIGIT | WF_CLASS_PUNCT)) &&
                                cls(al, WF_CLASS_DIGIT);
            if (!(one && (punct || digits))) return 0;
        }
    }
    // character spacing; super- and subscripts stay apart
    double c0 = 0, c1 = 0;
    if (ctx->opts.usecharspacing) {
        c1 = wf_snip_charspacing(ctx, *al);
        const wf_snip *a2 = A->glyphcount > 1 ? A->glyphs[A->glyphcount - 2].snip : nullptr;
        c0 = a2 ? wf_snip_charspacing(ctx, *a2) : c1;
    }
    if ((al->flags & (WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT)) != (bf->flags & (WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT)))
        return 0;
    const double G = ctx->linegap;
    // B starts before A ends: a copy of A's end, or an overlap
    const uv d = off(al->end, A->alpha, wf_snip_start(*bf));
    if (d.u < 0) {
        bool paired = false;
        if (ctx->opts.shadowdetect && std::fabs(d.v) < std::min(al->fontsize(), bf->fontsize()) * G &&
            off(wf_snip_start(*af), A->alpha, wf_snip_start(*bf)).u >= 0 &&
            off(A->box.p[0], A->alpha, B->box.p[0]).u >= 0) {
            size_t k = A->glyphcount > PAIR_SCAN ? A->glyphcount - PAIR_SCAN : 0;
            while (k < A->glyphcount && !(A->glyphs[k].snip && wf_is_shadow_snippet(ctx, bf, A->glyphs[k].snip, 0))) ++k;
            for (size_t m = 0; k + m < A->glyphcount && m < B->glyphcount; ++m) {
                wf_snip *as = A->glyphs[k + m].snip, *bs = B->glyphs[m].snip;
                if (!as || !bs || !wf_is_shadow_snippet(ctx, bs, as, 0)) break;
                as->flags |= WF_SNIP_SHADOW;
                bs->flags |= WF_SNIP_SHADOW_COPY;
                paired = true;
            }
        }
        if (!paired && std::fabs(d.u) > al->width) return 0;
    }
    // across the baseline
    const bool capital = A->glyphcount == 1 && wf_is_huge_capital(ctx, bf, af, 1);
    if (!capital && std::fabs(d.v) > std::max(al->fontsize(), bf->fontsize()) * G) return 0;
    // expected against actual extent along A's baseline
    const bas_vector o = wf_snip_start(*af);
    const double E = off(o, A->alpha, al->end).u + bf->width + c1;
    const double t = step_extent(ctx, A, al, bf, word_extent(ctx, A, cache), E);
    const bool capital_space = (al->flags & WF_SNIP_DROPCAP_CONFIRMED) ||
                               (wf_is_dropcap_ratio(ctx, al->fontsize(), bf->fontsize()) &&
                                wf_is_dropcap(ctx, al->fontsize(), bf->fontsize()));
    const wf_snip *ws = capital_space ? al : bf;
    const double factor = wf_space_width_factor(ctx, ws->fontid);
    const double w = ws->spacewidth * factor;
    // the gap
    bas_rect ra, rb;
    wf_normalize_box_in_line(*af, *al, &ra);
    wf_normalize_box_in_line(*af, *bf, &rb);
    const double L = rb.llx - ra.urx;
    const double M = factor == 1 ? L - (E - t) : L;
    if (L >= w && (c1 > ctx->opts.charspacinglimit * w + SHADOW_EPS ||
                   (c1 >= w && std::fabs(c1) > std::fabs(c0 * ctx->opts.charspacingjump))))
        return 0;
    const bool O = !wf_is_same_orientation(*al, *bf, 0.1 * std::numbers::pi);
    if ((O && std::fabs(M) > w) || (!O && M > w && t >= E && M > c1 + w)) return 0;
    return 1;
}

}  // namespace
}  // namespace wf_detail

void wf_concatenate_words(wf_context *ctx, wf_word *A, wf_word *B) {
    if (A == B) return;
    // leading runs of B that repeat A's glyphs are left out; when every
    // run of B does, nothing of B is appended
    size_t c = 0;
    if (ctx->opts.shadowdetect)
        while (c < B->glyphcount && B->glyphs[c].snip && (B->glyphs[c].snip->flags & WF_SNIP_SHADOW_COPY)) ++c;
    size_t skip = 0;
    for (size_t k = 0; k < c; ++k) skip += static_cast<size_t>(std::max(B->glyphs[k].nchars, 0));
    const size_t nb = ulen(B->text);
    skip = c == B->glyphcount ? nb : std::min(skip, nb);
    // glyph entries and text
    const size_t had = A->glyphcount;
    if (c < B->glyphcount) {
        const size_t add = B->glyphcount - c;
        wf_word_reserve_glyphs(ctx, A, zep_bas_size_add(ctx->core, A->glyphcount, add, "wf_concatenate_words"));
        for (size_t k = 0; k < add; ++k) {
            wf_word_glyph &g = A->glyphs[A->glyphcount + k];
            g = B->glyphs[c + k];
            // both words now hold the run: turning one back turns it for
            // both, so each keeps its end apart
            if (g.endslot == 0 && g.snip && (g.snip->frameflag & WF_FRAME_ROTATED)) {
                wf_glyph_keep_end(ctx, &g, g.snip->end);
                B->glyphs[c + k].endslot = g.endslot;
            }
        }
        A->glyphcount += static_cast<uint32_t>(add);  // reserved: within 32 bits
        if (had == 0) {
            wf_word_note_first_run(A);
        } else {
            const wf_snip *f = A->glyphs[0].snip;
            for (size_t k = had; k < A->glyphcount && !A->mixedsizes; ++k) {
                const wf_snip *s = A->glyphs[k].snip;
                if (!f || !s || s->fontsize() != f->fontsize()) A->mixedsizes = 1;
            }
        }
    }
    if (skip < nb) {
        wf_own_word_text(ctx, A);
        zep_bas_us_write(A->text, udata(B->text) + skip, nb - skip);
    }
    // a huge initial: the box starts on the baseline of the text after it
    if (had == 1 && A->glyphcount > 1 && A->glyphs[0].snip && A->glyphs[1].snip &&
        wf_is_huge_capital(ctx, A->glyphs[1].snip, A->glyphs[0].snip, 1)) {
        const bas_vector left[2] = {A->box.p[0], A->box.p[1]};
        const bas_vector base0 = B->box.p[0], base1 = B->box.p[3];
        const double blen = std::hypot(base1.x - base0.x, base1.y - base0.y);
        if (blen > 0) {
            // B's baseline drawn back far enough to reach the capital's left edge
            const double reach = (std::hypot(base0.x - left[0].x, base0.y - left[0].y) + 1) / blen;
            const bas_vector base[2] = {
                {base0.x - (base1.x - base0.x) * reach, base0.y - (base1.y - base0.y) * reach}, base1};
            bas_vector x;
            if (wf_get_line_intersect(&x, left, base)) A->box.p[0] = x;
        }
        wf_word_set_sizes(ctx, A, wf_word_fontsize(B), wf_word_stripsize(A));
        A->flags1 = B->flags1;
        A->flags2 = B->flags2;
    }
    // right side, class break and flags
    A->box.p[2] = B->box.p[2];
    A->box.p[3] = B->box.p[3];
    A->classbreak = B->classbreak;
    const int32_t ends = W_LINEEND | W_CELLSTART | W_CELLEND;
    A->flags1 |= B->flags1;
    if (!(B->flags1 & (W_SUPER | W_SUB))) A->flags1 = (A->flags1 & ~ends) | (B->flags1 & ends);
    if (ctx->log[WF_LOG_WF5]) {
        zep_bas_logg(ctx->core, "\n\tMerge words:");
        log_word(ctx, B);
        zep_bas_logg(ctx->core, " after");
        log_word(ctx, A);
    }
    wf_own_word_text(ctx, B);
    zep_bas_us_shorten(B->text, 0);
}

int wf_merge_scattered_words(wf_context *ctx, wf_word *const *words, size_t n) {
    if (!words || n < 2) return 0;
    int merges = 0;
    wf_word *A = words[0];
    extent_cache cache;
    for (size_t j = 1; j < n; ++j) {
        wf_tick(ctx, WF_TICK_SCATTERED);
        wf_word *B = words[j];
        // the word after a Unicode space break: need_merge's first answer, 0
        if ((A->flags2 & W2_PSEUDO_DEST) || (B->flags2 & W2_PSEUDO_DEST) || (A->flags2 & W2_PSEUDO_OTHER) ||
            (B->flags2 & W2_PSEUDO_OTHER) || (A->classbreak == WF_BREAK_SPACE && B->id == A->id + 1) ||
            !need_merge(ctx, A, B, 0, 1, cache)) {
            A = B;
            continue;
        }
        const wf_snip *al = last_snip(A);
        const bool rtl = (wf_word_first_class(B) & WF_CLASS_RTL) && cls(al, WF_CLASS_RTL);
        const bool hyphen = ulen(B->text) == 1 && wf_is_char_in_hyphen_set(B->text, 0);
        const bool both8 = (A->flags1 & W_DROPCAP2) && (B->flags1 & W_DROPCAP2);
        wf_concatenate_words(ctx, A, B);
        ++merges;
        wf_word *N = j + 1 < n ? words[j + 1] : nullptr;
        if (rtl && (A->flags1 & W_LINEEND) && N && !(N->flags1 & (W_LINESTART | W_ZONESTART)) &&
            std::fabs(off(A->box.p[0], A->alpha, N->box.p[0]).v) <= wf_word_fontsize(A))
            A->flags1 &= ~W_LINEEND;
        if (!both8) A->flags1 &= ~W_DROPCAP2;
        if (hyphen && N && wf_has_custom_attribute(ctx, WF_CUSTOM_DEHYPHENATE) && N->line == A->line + 1 &&
            A->glyphcount >= 2 && N->glyphcount >= 1) {
            wf_snip *h = last_snip(A), *Q = A->glyphs[A->glyphcount - 2].snip, *R = first_snip(N);
            if (h && Q && R && ulen(R->unicode) && zep_bas_is_lowercase_char(unit0(R)) &&
                !cls(Q, WF_CLASS_DIGIT | WF_CLASS_PUNCT) && !cls(R, WF_CLASS_DIGIT | WF_CLASS_PUNCT)) {
                A->flags1 |= W_HYPHENATED;
                h->flags |= S_HYPHEN_ARTIFACT;
                Q->flags |= S_BEFORE_BREAK;
                R->flags |= S_AFTER_BREAK;
                if (A->hyphenation <= 0) A->hyphenation = 1;
                N->hyphenation = A->hyphenation + 1;
                if (wf_has_custom_attribute(ctx, WF_CUSTOM_ZONECHAIN) && ctx->form)
                    wf_word_ext_mut(ctx, A).hyphenlink = ++ctx->form->hyphenlinks;
            }
        }
    }
    return merges;
}

// ---------------------------------------------------------------------------
// Drop caps

void wf_fix_superscript_as_dropcap(wf_context *ctx) {
    const wf_word_list &l = ctx->words;
    for (size_t i = 0; i < l.count; ++i) {
        wf_word *w = l.words[i];
        const size_t n = w->glyphcount;
        if (n < 2) continue;
        wf_snip *f = first_snip(w), *e = last_snip(w);
        if (f && e && f != e && (e->flags & WF_SNIP_DROPCAP)) {
            if (ulen(w->text) <= 2) f->flags |= WF_SNIP_DROPCAP;
            e->flags &= ~WF_SNIP_DROPCAP;
        }
        for (size_t k = 1; k + 1 < n; ++k) {
            wf_snip *m = w->glyphs[k].snip;
            if (!m || !(m->flags & WF_SNIP_DROPCAP)) continue;
            m->flags &= ~WF_SNIP_DROPCAP;
            if (ctx->opts.superscript > 0 && w->glyphs[k + 1].snip) w->glyphs[k + 1].snip->flags |= WF_SNIP_SUPERSCRIPT;
        }
    }
}

namespace wf_detail {

// The word's baseline offset from a word of another line, in that word's
// frame: along (u) from its start, across (v) from its baseline.
void offset_from(const wf_word *base, const bas_vector &p, double *u, double *v) {
    wf_find_linear_xy_offsets(u, v, base->box.p[0].x, base->box.p[0].y, base->alpha, p.x, p.y);
}

void mark_lone_marks(wf_context *ctx) {
    if (ctx->opts.superscript == 0) return;
    const wf_word_list &l = ctx->words;
    for (size_t i = 1; i < l.count; ++i) {
        wf_word *W = l.words[i];
        const wf_word *P = l.words[i - 1];
        // a line of one short word right after the line it belongs to
        if (P->line + 1 != W->line || (i + 1 < l.count && l.words[i + 1]->line == W->line)) continue;
        const size_t n = ulen(W->text);
        if (n == 0 || n > 3 || (W->flags1 & (WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT | WF_WORD_HUGECAP))) continue;
        const wf_snip *s = first_snip(W);
        if (!s || (s->classword & (WF_CLASS_SPACE | WF_CLASS_CJK | WF_CLASS_IDEOGRAPHIC | WF_CLASS_RTL))) continue;
        // that line: its first word F and last word P
        size_t j = i - 1;
        while (j > 0 && l.words[j - 1]->line == P->line) --j;
        const wf_word *F = l.words[j];
        const double size = std::max(wf_word_fontsize(F), wf_word_fontsize(P));
        if (!(wf_word_fontsize(W) > 0) || wf_word_fontsize(W) > 0.8 * size || std::fabs(W->alpha - P->alpha) > 0.0001 ||
            std::fabs(F->alpha - P->alpha) > 0.0001)
            continue;
        double u0, v0, u1, v1, ue, ve;
        offset_from(F, W->box.p[0], &u0, &v0);
        offset_from(F, W->box.p[3], &u1, &v1);
        offset_from(F, P->box.p[3], &ue, &ve);
        // within the line, off its baseline by more than a slip and by up
        // to half its size
        if (!(u0 > 0 && u1 <= ue) || std::fabs(v0) < 0.15 * size || std::fabs(v0) > 0.5 * size) continue;
        wf_set_word_attribute(W, v0 > 0 ? WF_SNIP_SUPERSCRIPT : WF_SNIP_SUBSCRIPT);
    }
}

}  // namespace wf_detail

void wf_fix_dropcap_as_superscript(wf_context *ctx, size_t line, size_t index) {
    if (ctx->log[WF_LOG_WF2]) zep_bas_logg(ctx->core, "\n\tFix Dropcap recognized as superscript");
    const wf_snip_line *l = wf_get_line(ctx, line);
    if (!l || l->snips.count < 2) return;
    wf_options &o = ctx->opts;
    const double size = o.dropcapsize, ratio = o.dropcapratio;
    bas_scope_exit restore{[&] {
        o.dropcapsize = size;
        o.dropcapratio = ratio;
    }};
    o.dropcapsize *= 0.6;
    o.dropcapratio *= 0.6;
    wf_snip *F = wf_line_snip(*l, 0), *S = wf_line_snip(*l, 1);
    if (!wf_is_huge_capital(ctx, S, F, 0)) return;
    F->flags |= WF_SNIP_DROPCAP | int32_t{WF_SNIP_DROPCAP_CONFIRMED};
    const size_t n = l->snips.count;
    if (index >= n) return;
    wf_line_snip(*l, index)->flags &= ~WF_SNIP_SUPERSCRIPT;
    for (size_t k = index; k-- > 0 && (wf_line_snip(*l, k)->flags & WF_SNIP_SUPERSCRIPT);)
        wf_line_snip(*l, k)->flags &= ~WF_SNIP_SUPERSCRIPT;
    for (size_t k = index + 1; k < n && (wf_line_snip(*l, k)->flags & WF_SNIP_SUPERSCRIPT); ++k)
        wf_line_snip(*l, k)->flags &= ~WF_SNIP_SUPERSCRIPT;
}

// ---------------------------------------------------------------------------
// Zone numbers

void wf_update_word_zone_index(wf_context *ctx, int from, int to) {
    if (from == to) return;
    const wf_word_list &l = ctx->words;
    for (size_t i = 0; i < l.count; ++i)
        if (l.words[i]->zone == static_cast<long long>(from) + 1) l.words[i]->zone = to + 1;
}

void wf_update_word_vect_zone_index(wf_context *ctx, int from, int to) {
    if (from == to) return;
    const wf_word_list &l = ctx->words;
    for (size_t i = 0; i < l.count; ++i)
        if (l.words[i]->zone == static_cast<long long>(from) + 1) wf_word_ext_mut(ctx, l.words[i]).cellids[5] = to + 1;
}
