// Cover objects: registration, matching with the words, placeholder words
// for rectangles over no word, the first and last word of each object, and
// the lookups the node hierarchy makes for its anchor nodes. The words are
// indexed by position in a grid of cells, so that a page of many small
// rectangles costs time in proportion to the rectangles and the words they
// meet; a stated budget bounds the pair tests of one pass.
#include "wordfinder/wf_cover.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "core/bas_geom.h"
#include "core/bas_errnum.h"
#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "wordfinder/wf_combine.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_images.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"

// The cover objects of a page and what the hierarchy looks up in them.
struct wf_cover_list {
    std::vector<wf_cover_obj> objs;
    size_t pseudowords = 0;
    // (word id, object index): start anchors in object order, end anchors
    // in reverse object order; made after the anchors are found
    std::vector<std::pair<int, int>> starts, ends;
    // (image position, object index) of objects anchored at images only
    std::vector<std::pair<int, int>> firstimages, secondimages;
    bool indexed = false;
};

namespace wf_detail {
namespace {

constexpr double TINY_AREA = 0.000001;
constexpr double MIN_SHARE = 0.6;
// a word over more cells than this is tested against every object instead
constexpr size_t BIG_WORD_CELLS = 64;

wf_cover_list *covers(const wf_context *ctx) { return ctx->covers; }

bool is_pseudo(const wf_word *w) { return (w->flags2 & (WF_PARA_COVER | WF_PARA_COVER2)) != 0; }
bool has_text(const wf_word *w) { return w->text && zep_bas_us_length(w->text) > 0; }

double area(const bas_rect &r) { return (r.urx - r.llx) * (r.ury - r.lly); }

bas_rect obj_rect(const wf_cover_obj &o) { return bas_rect{o.rect[0], o.rect[1], o.rect[2], o.rect[3]}; }

// The word's inner rectangle in page coordinates; false when it has none
// (narrower or lower than half a point).
bool word_rect(const wf_context *ctx, const wf_word *w, bas_rect *r) {
    wf_box b = w->box;
    if (w->rotated & WF_FRAME_ROTATED) {
        // turned back its corners no longer start at the lower left
        wf_rotate_box(ctx->rotinv, &b);
        wf_box upright;
        wf_normalize_box(b, &upright);
        b = upright;
    }
    wf_get_box_rc(b, r, 0);
    return r->urx > r->llx && r->ury > r->lly;
}

// A word the text structure writes: ordinary, with text, not dropped.
bool anchorable(const wf_context *ctx, const wf_word *w) {
    return wf_word_ext_of(w).linkrole == -1 && !is_pseudo(w) && has_text(w) && !(ctx->opts.shadowdetect && w->shadow);
}

// 1 when the word counts as covered: either area is tiny, or the common
// area is at least 0.6 of the smaller one. *common gets the common area.
bool accepted(const bas_rect &w, const bas_rect &o, double *common) {
    bas_rect c;
    if (!zep_bas_rect_intersect(&c, &w, &o)) {
        *common = 0;
        return false;
    }
    *common = area(c);
    const double aw = area(w), ao = area(o);
    if (aw < TINY_AREA || ao < TINY_AREA) return true;
    return *common >= MIN_SHARE * std::min(aw, ao);
}

// Word positions in a grid of cells over their rectangles.
struct word_grid {
    std::vector<bas_rect> rects;   // by position; empty rectangle for none
    std::vector<uint8_t> has;      // the position takes part
    double x0 = 0, y0 = 0, sx = 1, sy = 1;
    size_t nx = 1, ny = 1;
    std::vector<uint32_t> start;   // cell c holds items[start[c] .. start[c + 1])
    std::vector<uint32_t> items;
    std::vector<uint32_t> big;     // positions over too many cells
    std::vector<uint32_t> stamp;   // last query that saw a position
    uint32_t query = 0;
    size_t spent = 0;              // cell visits and pair tests

    void cells(const bas_rect &r, size_t *ix0, size_t *iy0, size_t *ix1, size_t *iy1) const {
        auto cell = [](double v, double o, double s, size_t n) -> size_t {
            const double c = std::floor((v - o) / s);
            if (!(c > 0)) return 0;
            if (c >= static_cast<double>(n - 1)) return n - 1;
            return static_cast<size_t>(c);
        };
        *ix0 = cell(r.llx, x0, sx, nx);
        *ix1 = cell(r.urx, x0, sx, nx);
        *iy0 = cell(r.lly, y0, sy, ny);
        *iy1 = cell(r.ury, y0, sy, ny);
    }

    void build(const wf_context *ctx, wf_word **words, size_t n) {
        rects.assign(n, bas_rect{0, 0, 0, 0});
        has.assign(n, 0);
        stamp.assign(n, 0);
        double lx = 0, ly = 0, ux = 0, uy = 0;
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!anchorable(ctx, words[i]) || !word_rect(ctx, words[i], &rects[i])) continue;
            if (!std::isfinite(area(rects[i]))) continue;
            const bas_rect &r = rects[i];
            if (m == 0) {
                lx = r.llx, ly = r.lly, ux = r.urx, uy = r.ury;
            } else {
                lx = std::min(lx, r.llx), ly = std::min(ly, r.lly), ux = std::max(ux, r.urx), uy = std::max(uy, r.ury);
            }
            has[i] = 1;
            ++m;
        }
        // about one cell per word, at most 512 a side
        size_t side = 1;
        while (side * side < m && side < 512) ++side;
        nx = ny = side;
        x0 = lx, y0 = ly;
        sx = (ux - lx) / static_cast<double>(nx);
        sy = (uy - ly) / static_cast<double>(ny);
        if (!(sx > 0) || !std::isfinite(sx)) sx = 1;
        if (!(sy > 0) || !std::isfinite(sy)) sy = 1;
        start.assign(nx * ny + 1, 0);
        for (size_t pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < n; ++i) {
                if (!has[i]) continue;
                size_t ax, ay, bx, by;
                cells(rects[i], &ax, &ay, &bx, &by);
                if ((bx - ax + 1) * (by - ay + 1) > BIG_WORD_CELLS) {
                    if (pass == 0) big.push_back(static_cast<uint32_t>(i));
                    continue;
                }
                for (size_t y = ay; y <= by; ++y)
                    for (size_t x = ax; x <= bx; ++x) {
                        const size_t c = y * nx + x;
                        if (pass == 0)
                            ++start[c + 1];
                        else
                            items[start[c] + fill[c]++] = static_cast<uint32_t>(i);
                    }
            }
            if (pass == 0) {
                for (size_t c = 0; c < nx * ny; ++c) start[c + 1] += start[c];
                items.assign(start[nx * ny], 0);
                fill.assign(nx * ny, 0);
            }
        }
        fill.clear();
        fill.shrink_to_fit();
    }

    // Calls f(position) once for every position whose cell meets r, until
    // f returns false or the budget is spent; false when it was spent.
    template <class F>
    bool each(wf_context *ctx, const bas_rect &r, F f) {
        if (++query == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            query = 1;
        }
        auto visit = [&](uint32_t i) {
            if (stamp[i] == query) return true;
            stamp[i] = query;
            ++spent;
            return f(static_cast<size_t>(i));
        };
        for (uint32_t i : big)
            if (!visit(i)) return true;
        if (r.urx < x0 || r.ury < y0) return spent < WF_COVER_PAIR_BUDGET;
        size_t ax, ay, bx, by;
        cells(r, &ax, &ay, &bx, &by);
        for (size_t y = ay; y <= by; ++y) {
            for (size_t x = ax; x <= bx; ++x) {
                const size_t c = y * nx + x;
                if (++spent >= WF_COVER_PAIR_BUDGET) return false;
                for (uint32_t k = start[c]; k < start[c + 1]; ++k)
                    if (!visit(items[k])) return true;
            }
            wf_tick(ctx, 0);
        }
        return spent < WF_COVER_PAIR_BUDGET;
    }

    std::vector<uint32_t> fill;
};

// Runs f with the standard containers' out-of-memory turned into the
// core's error, the one the library's callers catch.
template <class F>
void core_memory(wf_context *ctx, const char *tag, F f) {
    bool failed = false;
    try {
        f();
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    if (failed) zep_bas_raise(ctx->core, BAS_E_NOMEM, tag, 0);
}

void log_budget(wf_context *ctx, const char *pass, size_t left) {
    if (ctx->log[WF_LOG_WF1])
        zep_bas_logg(ctx->core, "\n\tcover objects: pair budget (%zu) spent while %s; %zu objects left", WF_COVER_PAIR_BUDGET,
                     pass, left);
}

// Objects that meet no word but meet a placed image are anchored at the
// image: its position becomes their first image, or their second when
// the first is set.
void match_images(wf_context *ctx, wf_cover_list *l) {
    wf_image_list *il = ctx->images;
    if (!il || il->objs.empty()) return;
    zep_wf_acquare_image_objs(ctx);
    bool turned = false;
    for (size_t i = 0; i < ctx->words.count && !turned; ++i) turned = (ctx->words.words[i]->rotated & WF_FRAME_ROTATED) != 0;
    size_t spent = 0;
    for (wf_image_obj &im : il->objs) {
        wf_tick(ctx, 0);
        wf_box b = im.box;
        if (turned) {
            wf_rotate_box(ctx->rotinv, &b);
            wf_box upright;
            wf_normalize_box(b, &upright);
            b = upright;
        }
        bas_rect r;
        wf_get_box_rc(b, &r, 0);
        if (!(r.urx > r.llx && r.ury > r.lly)) continue;
        for (wf_cover_obj &o : l->objs) {
            if (o.matched && o.firstimage < 0) continue;  // anchored at words
            if (++spent > WF_COVER_PAIR_BUDGET) {
                log_budget(ctx, "matching images", 0);
                return;
            }
            const bas_rect orr = obj_rect(o);
            if (!zep_bas_rect_intersect(nullptr, &r, &orr)) continue;
            o.matched = 1;
            im.matched = 1;
            if (o.firstimage < 0)
                o.firstimage = im.pos;
            else
                o.secondimage = im.pos;
        }
    }
    for (wf_cover_obj &o : l->objs)
        if (o.matched && o.firstimage >= 0 && o.secondimage < 0) o.secondimage = o.firstimage;
}

void match_objects(wf_context *ctx) {
    wf_cover_list *l = covers(ctx);
    if (!l || l->objs.empty()) return;
    const size_t n = ctx->words.count;
    word_grid g;
    g.build(ctx, ctx->words.words, n);
    // an object is matched when a word counts as covered by it; one whose
    // words all fail the area test gets a placeholder like an object over
    // nothing, so that it is never anchored at a word it hardly touches
    size_t k = 0;
    for (; k < l->objs.size(); ++k) {
        wf_cover_obj &o = l->objs[k];
        const bas_rect r = obj_rect(o);
        const bool more = g.each(ctx, r, [&](size_t i) {
            double common;
            if (!accepted(g.rects[i], r, &common)) return true;
            o.matched = 1;
            return false;
        });
        if (!more) {
            log_budget(ctx, "matching", l->objs.size() - k - 1);
            break;
        }
    }
    match_images(ctx, l);
    size_t placeholders = 0;
    for (const wf_cover_obj &o : l->objs) placeholders += o.matched ? 0 : 1;
    wf_detail::fit_word_list(ctx, placeholders);
    for (size_t i = 0; i < l->objs.size(); ++i) {
        wf_cover_obj &o = l->objs[i];
        wf_tick(ctx, 0);
        if (o.matched) continue;
        wf_word *w = nullptr;
        wf_create_word(ctx, &w);
        const double width = o.rect[2] - o.rect[0];
        const double y = (o.rect[1] + o.rect[3]) / 2;
        if (o.kind == WF_COVER_FIELD)
            zep_wf_set_word_from_empty_obj(ctx, w, static_cast<int>(i), o.kind, o.rect[0] + width / 4, y, width / 2);
        else
            zep_wf_set_word_from_empty_obj(ctx, w, static_cast<int>(i), o.kind, o.rect[0] + width / 2, y, 1);
    }
}

void find_anchor_words(wf_context *ctx) {
    wf_cover_list *l = covers(ctx);
    if (!l || l->pseudowords >= l->objs.size()) return;
    const size_t n = ctx->words.count;
    wf_word **words = ctx->words.words;
    word_grid g;
    g.build(ctx, words, n);
    // the head of a hyphenation chain for each position: a continuation
    // is covered with the words before it in its chain
    std::vector<size_t> head(n);
    for (size_t i = 0; i < n; ++i) head[i] = i > 0 && words[i]->hyphenation > 1 ? head[i - 1] : i;
    auto mark = [&](size_t i) {
        for (size_t j = i;; --j) {
            if (words[j]->cover && j != i) break;  // the rest of the chain is marked
            words[j]->cover = 1;
            if (j == head[i]) break;
        }
        return head[i];
    };
    bool spent = false;
    for (size_t k = 0; k < l->objs.size(); ++k) {
        wf_cover_obj &o = l->objs[k];
        // objects met by images only are anchored there
        if (!o.matched || o.startword >= 0 || o.firstimage >= 0) continue;
        if (spent) continue;
        const bas_rect r = obj_rect(o);
        size_t first = SIZE_MAX, last = 0, best = SIZE_MAX;
        double bestcommon = 0;
        const bool more = g.each(ctx, r, [&](size_t i) {
            double common;
            if (accepted(g.rects[i], r, &common)) {
                const size_t h = mark(i);
                first = std::min(first, h);
                last = std::max(last, h);
            } else if (common > bestcommon) {
                bestcommon = common;
                best = i;
            }
            return true;
        });
        if (first == SIZE_MAX && best != SIZE_MAX) {
            // the words changed since matching (merged, dropped, boxes
            // recomputed): the word it overlaps most, never word 0
            first = last = mark(best);
        }
        if (first != SIZE_MAX) {
            o.startword = words[first]->id;
            o.endword = words[last]->id;
        } else if (o.firstimage >= 0 && o.secondimage < 0) {
            o.secondimage = o.firstimage;
        }
        if (!more) {
            log_budget(ctx, "anchoring", l->objs.size() - k - 1);
            spent = true;
        }
    }
    l->indexed = false;
}

void merge_cover_zones(wf_context *ctx) {
    wf_ls_finder *f = ctx->lsf;
    if (!f || !zep_wf_pseudo_word_count(ctx)) return;
    // zone number (index + 1) -> the number of the run's first zone
    std::vector<int> renumber;
    wf_zone *runfirst = nullptr;
    for (size_t i = 0; i < f->nzones; ++i) {
        wf_zone *z = f->zones[i];
        if (!z || z->index < 0) continue;
        if (z->flags != WF_ZONE_COVER) {
            runfirst = nullptr;
            continue;
        }
        if (!runfirst) {
            runfirst = z;
            continue;
        }
        const size_t number = static_cast<size_t>(z->index) + 1;
        if (renumber.size() <= number) renumber.resize(number + 1, 0);
        renumber[number] = runfirst->index + 1;
        z->index = -1;
    }
    if (renumber.empty()) return;
    for (size_t i = 0; i < ctx->words.count; ++i) {
        wf_word *w = ctx->words.words[i];
        if (w->zone > 0 && static_cast<size_t>(w->zone) < renumber.size() && renumber[static_cast<size_t>(w->zone)])
            w->zone = renumber[static_cast<size_t>(w->zone)];
    }
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

int zep_xml_acquire_page_cover_object(wf_context *ctx, int kind, int id, const double rect[4]) {
    if (kind != WF_COVER_DESTINATION && kind != WF_COVER_ANNOTATION && kind != WF_COVER_FIELD) return -1;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(rect[i])) return -1;
    core_memory(ctx, "zep_xml_acquire_page_cover_object", [&] {
        if (!ctx->covers) ctx->covers = new wf_cover_list();
    });
    wf_cover_list &l = *ctx->covers;
    if (l.objs.size() >= static_cast<size_t>(INT32_MAX)) return -1;
    wf_cover_obj o{};
    o.id = id;
    o.matched = 0;
    o.startword = o.endword = -1;
    o.firstimage = o.secondimage = -1;
    o.startmade = o.endmade = -1;
    o.kind = kind;
    o.rect[0] = std::min(rect[0], rect[2]);
    o.rect[1] = std::min(rect[1], rect[3]);
    o.rect[2] = std::max(rect[0], rect[2]);
    o.rect[3] = std::max(rect[1], rect[3]);
    core_memory(ctx, "zep_xml_acquire_page_cover_object", [&] { l.objs.push_back(o); });
    l.indexed = false;
    return static_cast<int>(l.objs.size() - 1);
}

size_t zep_wf_cover_count(const wf_context *ctx) { return ctx->covers ? ctx->covers->objs.size() : 0; }

wf_cover_obj *zep_wf_get_cover_obj(const wf_context *ctx, int index) {
    if (!ctx->covers || index < 0 || static_cast<size_t>(index) >= ctx->covers->objs.size()) return nullptr;
    return &ctx->covers->objs[static_cast<size_t>(index)];
}

size_t zep_wf_pseudo_word_count(const wf_context *ctx) { return ctx->covers ? ctx->covers->pseudowords : 0; }

wf_zone *wf_assign_empty_obj_zone(wf_context *ctx, wf_zone_flag flags, const wf_box &box) {
    wf_zone t = wf_zone_template();
    t.flags = flags;
    t.box = t.box2 = box;
    t.angle = 0;
    t.frame = bas_matrix{1, 0, 0, 1, box.p[0].x, box.p[0].y};
    t.tablemarks = 0;
    return wf_add_zone(ctx, t);
}

void zep_wf_set_word_from_empty_obj(wf_context *ctx, wf_word *word, int index, int kind, double x, double y,
                                    double width) {
    wf_box b;
    b.p[0] = {x, y};
    b.p[1] = {x, y + 1};
    b.p[2] = {x + width, y + 1};
    b.p[3] = {x + width, y};
    wf_word_set_frame(ctx, word, bas_matrix{1, 0, 0, 1, 0, 0});
    if (ctx->rotbuf_on) {
        // the words of a turned page stand in its upright frame until the
        // hierarchy turns them back; the placeholder joins them there
        wf_rotate_box(ctx->rotmatrix, &b);
        wf_box upright;
        wf_normalize_box(b, &upright);
        b = upright;
        word->rotated = WF_FRAME_ROTATED;
        word->alpha = word->beta = ctx->rotate_rad;
    }
    word->box = b;
    wf_word_ext &e = wf_word_ext_mut(ctx, word);
    e.linkid = index;
    e.linkrole = 2;
    wf_own_word_text(ctx, word);
    zep_bas_us_shorten(word->text, 0);
    zep_bas_us_putc(word->text, ' ');
    const bool field = kind == WF_COVER_FIELD;
    word->flags2 = field ? WF_PARA_COVER2 : WF_PARA_COVER;
    const wf_zone *z = wf_assign_empty_obj_zone(ctx, field ? WF_ZONE_FORMFIELD : WF_ZONE_COVER, b);
    word->zone = z->index + 1;
    wf_add_word_to_list(ctx, word);
    ++ctx->covers->pseudowords;
}

void zep_xml_examine_page_cover_objects(wf_context *ctx) {
    core_memory(ctx, "zep_xml_examine_page_cover_objects", [&] { match_objects(ctx); });
}

void zep_xml_acquire_page_cover_objects_anchors(wf_context *ctx) {
    core_memory(ctx, "zep_xml_acquire_page_cover_objects_anchors", [&] { find_anchor_words(ctx); });
}

void wf_merge_cover_zones(wf_context *ctx) {
    core_memory(ctx, "wf_merge_cover_zones", [&] { merge_cover_zones(ctx); });
}

namespace wf_detail {
namespace {

// The lookups of the anchors by word and by image, made once the anchors
// are found.
void index_anchors(wf_context *ctx, wf_cover_list *l) {
    if (!l->indexed) core_memory(ctx, "wf_cover_anchors_at", [&] {
        l->starts.clear();
        l->ends.clear();
        l->firstimages.clear();
        l->secondimages.clear();
        for (size_t i = 0; i < l->objs.size(); ++i) {
            const wf_cover_obj &o = l->objs[i];
            if (o.startword >= 0) l->starts.emplace_back(o.startword, static_cast<int>(i));
            if (o.endword >= 0) l->ends.emplace_back(o.endword, -static_cast<int>(i));
            if (o.startword < 0 && o.firstimage >= 0) l->firstimages.emplace_back(o.firstimage, static_cast<int>(i));
            if (o.startword < 0 && o.secondimage >= 0) l->secondimages.emplace_back(o.secondimage, -static_cast<int>(i));
        }
        std::sort(l->firstimages.begin(), l->firstimages.end());
        std::sort(l->secondimages.begin(), l->secondimages.end());
        std::sort(l->starts.begin(), l->starts.end());
        std::sort(l->ends.begin(), l->ends.end());
        l->indexed = true;
    });
}

}  // namespace
}  // namespace wf_detail

void wf_cover_anchors_at(wf_context *ctx, const wf_word *word, int start, std::vector<wf_cover_obj *> *out) {
    out->clear();
    wf_cover_list *l = covers(ctx);
    if (!l || l->objs.empty()) return;
    index_anchors(ctx, l);
    const auto &v = start ? l->starts : l->ends;
    auto it = std::lower_bound(v.begin(), v.end(), std::make_pair(word->id, INT32_MIN));
    for (; it != v.end() && it->first == word->id; ++it) {
        wf_cover_obj &o = l->objs[static_cast<size_t>(start ? it->second : -it->second)];
        int &made = start ? o.startmade : o.endmade;
        if (made != -1) continue;
        made = 0;
        core_memory(ctx, "wf_cover_anchors_at", [&] { out->push_back(&o); });
    }
}

void wf_cover_image_anchors(wf_context *ctx, int pos, int start, std::vector<wf_cover_obj *> *out) {
    out->clear();
    wf_cover_list *l = covers(ctx);
    if (!l || l->objs.empty()) return;
    index_anchors(ctx, l);
    const auto &v = start ? l->firstimages : l->secondimages;
    auto it = std::lower_bound(v.begin(), v.end(), std::make_pair(pos, INT32_MIN));
    for (; it != v.end() && it->first == pos; ++it) {
        wf_cover_obj &o = l->objs[static_cast<size_t>(start ? it->second : -it->second)];
        if ((start ? o.startmade : o.endmade) == 1) continue;
        core_memory(ctx, "wf_cover_image_anchors", [&] { out->push_back(&o); });
    }
}

void wf_free_cover_objects(wf_context *ctx) noexcept {
    delete ctx->covers;
    ctx->covers = nullptr;
}
