// The node hierarchy of a page: page, zone and word nodes (dehyphenation
// groups), walked in pre-order by text retrieval with one shared cursor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_lists.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_structrecs.h"
#include "wordfinder/wf_tables.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

bool has_text(const wf_word *w) { return w->text && zep_bas_us_length(w->text) > 0; }

bool passed_over(const wf_context *ctx, const wf_word *w) {
    return !has_text(w) || (ctx->opts.shadowdetect && wf_word_ext_of(w).linkrole == -1 && w->shadow);
}

wf_struct_node *push_node(wf_hierarchy &h, wf_struct_node *parent, int32_t kind, int32_t flags, wf_box *box,
                          void *data) {
    wf_struct_node *n = &h.nodes.emplace_back();
    n->flags = flags;
    n->kind = kind;
    n->box = box;
    n->data = data;
    n->cursor = -1;
    if (parent) parent->children.push_back(n);
    return n;
}

// A node with a box of its own.
wf_struct_node *push_node(wf_hierarchy &h, wf_struct_node *parent, int32_t kind, int32_t flags, const wf_box &box,
                          void *data) {
    wf_box *b = h.nodes.keep_box(box);
    return push_node(h, parent, kind, flags, b, data);
}

// The node of word w: its box is the word's.
wf_struct_node *push_word_node(wf_hierarchy &h, wf_struct_node *parent, int32_t kind, wf_word *w) {
    return push_node(h, parent, kind, w->flags1, &w->box, w);
}

// A word of a page with /Rotate back in page coordinates, with its glyph
// runs (a run shared by two words is turned once).
void turn_back(wf_context *ctx, wf_word *w) {
    if (!(w->rotated & WF_FRAME_ROTATED)) return;
    wf_back_rotate_word(ctx, WF_FRAME_ROTATED, w);
    for (size_t i = 0; i < w->glyphcount; ++i)
        if (w->glyphs[i].snip) w->glyphs[i].snip->frameflag &= ~WF_FRAME_ROTATED;
    w->rotated = 0;  // its one bit is WF_FRAME_ROTATED
}

// A zone back in page coordinates as its words are: its table by the
// zone's own turn first, then the zone and its table by the page's.
// Once: the marks go.
void turn_back(const wf_context *ctx, wf_zone *z) {
    wf_back_rotate_zone(ctx, WF_ZONE_ROT_OWN, z);
    wf_back_rotate_zone(ctx, WF_ZONE_ROT_PAGE, z);
    z->rotflags &= ~(WF_ZONE_ROT_OWN | WF_ZONE_ROT_PAGE);
}

int32_t word_kind(const wf_word *w) {
    int32_t k = WF_NODE_WORD;
    if (w->flags2 & 0x40) k |= WF_NODE_PARA_40;
    if (w->flags2 & 0x100) k |= WF_NODE_PARA_100;
    if (w->flags2 & 0x400) k |= WF_NODE_PARA_400;
    if ((w->flags2 & WF_PARA_START) || (w->flags1 & WF_WORD_TABLECELL)) k |= WF_NODE_PARA_START;
    if (w->flags1 & 0x8) k |= WF_NODE_WORD_HUGECAP;
    if (w->flags2 & WF_PARA_RECORD) k |= WF_NODE_PARA_RECORD;
    return k;
}

// The last character of a dehyphenated part, as the document's Unicode
// post-processing wants it: replaced, or removed when it answers 0.
void dehyphenate_tail(wf_context *ctx, wf_word *w) {
    if (!ctx->cb.dehyphenation || !has_text(w)) return;
    const size_t n = zep_bas_us_length(w->text);
    const uint16_t last = zep_bas_us_get_cptr(w->text)[n - 1];
    const int r = ctx->cb.dehyphenation(ctx->cb.user, last);
    if (r == last) return;
    wf_own_word_text(ctx, w);
    zep_bas_us_shorten(w->text, n - 1);
    if (r > 0 && r < 0x10000) zep_bas_us_putc(w->text, static_cast<uint16_t>(r));
}

// Tables nested in the cells of a vector table (vectoriterative): the
// cells of the nested tables take the place of the cell that holds them,
// row by row of the positions the vector analysis measured.
namespace nested {

constexpr int DEPTH = 4;  // nested tables run from level 6 to 9

bool holds_table(const wf_table_cell *c) { return c && c->grid.frame.istable && c->grid.frame.nsecs; }

// The cell of row r and column c of a section, null when outside it.
wf_table_cell *cell_at(const wf_table_section *S, int r, size_t c) {
    if (!S || !S->cells || r < S->first || r > S->last || c >= S->ncols) return nullptr;
    const size_t k = static_cast<size_t>(r - S->first) * S->ncols + c;
    return k < S->ncells ? &S->cells[k] : nullptr;
}

bool empty_row(const wf_table_frame &F, int r) {
    return r < 0 || static_cast<size_t>(r) >= F.nrows || F.rows[r].y1 == F.rows[r].y2;
}

// The innermost cell of the table G that holds the word, as the grid
// assigns words: the row it overlaps most among the columns that hold 80 %
// of its width; null when none does.
const wf_table_cell *innermost(const wf_table_layout &G, const wf_word *w, int depth) {
    wf_box b = w->box;
    if (std::fabs(G.angle) >= 0.0001) wf_rotate_box(G.page2grid, &b);
    const bas_rect r = wf_box_rect(b);
    const wf_table_frame &F = G.frame;
    double best = 0;
    const wf_table_cell *hit = nullptr;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (!S) continue;
        for (int row = S->first; row <= S->last; ++row) {
            if (empty_row(F, row)) continue;
            const double oh = std::min(r.ury, F.rows[row].y2) - std::max(r.lly, F.rows[row].y1);
            if (!(oh > best)) continue;
            for (size_t c = 0; c < S->ncols; ++c) {
                const double ow = std::min(r.urx, S->cols[c].x2) - std::max(r.llx, S->cols[c].x1);
                if (!(ow > 0) || ow < 0.8 * (r.urx - r.llx)) continue;
                if (const wf_table_cell *cell = cell_at(S, row, c)) {
                    best = oh;
                    hit = cell;
                    break;
                }
            }
        }
    }
    if (hit && holds_table(hit) && depth < DEPTH)
        if (const wf_table_cell *in = innermost(hit->grid, w, depth + 1)) return in;
    return hit;
}

// A cell node to make in a row of a vector table that holds nested tables.
struct leaf {
    const wf_table_frame *frame;  // of the table the cell belongs to
    const wf_table_section *S;
    int row;
    size_t col;
    wf_table_cell *rec;
    int outer;   // the cell id at the table's own level
    int id;      // the cell id at the cell's own level
    bool inner;  // a cell of a nested table
};

void collect(const wf_table_layout &G, int outer, int depth, std::vector<leaf> *out) {
    const wf_table_frame &F = G.frame;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (!S) continue;
        // rows from the top
        for (int row = S->first; row <= S->last; ++row) {
            if (empty_row(F, row)) continue;
            for (size_t c = 0; c < S->ncols; ++c) {
                wf_table_cell *cell = cell_at(S, row, c);
                if (!cell) continue;
                if (holds_table(cell) && depth < DEPTH)
                    collect(cell->grid, outer, depth + 1, out);
                else
                    out->push_back(leaf{&F, S, row, c, cell, outer, wf_table_pack_cell(-1, row, static_cast<int>(c)), true});
            }
        }
    }
}

// The rectangle of a leaf (ordered).
bas_rect leaf_rect(const leaf &l) {
    const wf_table_column &C = l.S->cols[l.col];
    const wf_frame_row &R = l.frame->rows[l.row];
    return bas_rect{std::min(C.x1, C.x2), std::min(R.y1, R.y2), std::max(C.x1, C.x2), std::max(R.y1, R.y2)};
}

}  // namespace nested

struct builder {
    wf_context *ctx;
    wf_hierarchy &h;
    wf_word **words;
    size_t count;
    size_t &cur;

    std::vector<wf_cover_obj *> anchors;
    // per word of the table zone being built (from nestbase on): the cell
    // of a nested table that holds it, null for none
    std::vector<const wf_table_cell *> nestof;
    size_t nestbase = 0;

    // The nested cells of the words of table zone z (vectoriterative).
    void nest_words(const wf_zone *z) {
        nestof.clear();
        nestbase = cur;
        if (ctx->opts.structures != WF_VLEVEL_ITERATIVE || z->tab.kind != WF_GRID_VECTOR) return;
        const wf_table_frame &F = z->tab.frame;
        bool any = false;
        for (size_t s = 0; s < F.nsecs && !any; ++s)
            for (size_t k = 0; F.secs[s]->cells && k < F.secs[s]->ncells && !any; ++k)
                any = nested::holds_table(&F.secs[s]->cells[k]);
        if (!any) return;
        for (size_t i = cur; i < count && words[i]->zone == z->index + 1; ++i) {
            wf_tick(ctx, 0);
            const int id = wf_word_ext_of(words[i]).cellids[0];
            const int r = wf_table_cell_row(id), c = wf_table_cell_column(id);
            const wf_table_cell *cell = nullptr;
            for (size_t s = 0; s < F.nsecs && !cell && c >= 0; ++s)
                cell = nested::cell_at(F.secs[s], r, static_cast<size_t>(c));
            nestof.push_back(nested::holds_table(cell) ? nested::innermost(cell->grid, words[i], 1) : nullptr);
        }
    }

    // The anchor nodes of the cover objects that start (start 1) or end
    // at word w; the first start anchor of a word that starts a paragraph
    // starts it.
    void zep_wf_add_internal_hierarchy_cover_obj_node(wf_struct_node *parent, const wf_word *w, int start, int32_t kind) {
        wf_cover_anchors_at(ctx, w, start, &anchors);
        bool first = true;
        for (wf_cover_obj *o : anchors) {
            int32_t k = WF_NODE_ANCHOR;
            if (start && first && (kind & WF_NODE_PARA_START)) {
                k |= WF_NODE_PARA_START;
                if (ctx->log[WF_LOG_WF3]) {
                    zep_bas_logg(ctx->core, "\n\tSet Paragraph for word: ");
                    wf_log_word_text(ctx, w);
                }
            }
            first = false;
            const bas_rect r{o->rect[0], o->rect[1], o->rect[2], o->rect[3]};
            push_node(h, parent, k, 0, wf_get_box_from_rc(r), o);
        }
    }

    // The word at cur with the anchors of the cover objects it starts and
    // ends.
    void word_node(wf_struct_node *parent) {
        wf_word *w = words[cur];
        if (!w->cover || !has_text(w)) return word_node_only(parent);
        const int32_t kind = word_kind(w);
        zep_wf_add_internal_hierarchy_cover_obj_node(parent, w, 1, kind);
        word_node_only(parent);
        zep_wf_add_internal_hierarchy_cover_obj_node(parent, w, 0, kind);
    }

    // The word at cur and, with a hyphenation chain, its continuations.
    void word_node_only(wf_struct_node *parent) {
        wf_word *w = words[cur++];
        if (!has_text(w)) return;
        turn_back(ctx, w);
        const int32_t kind = word_kind(w);
        if ((kind & WF_NODE_PARA_START) && ctx->log[WF_LOG_WF3]) {
            zep_bas_logg(ctx->core, "\n\tSet Paragraph for word: ");
            wf_log_word_text(ctx, w);
        }
        wf_struct_node *n = push_word_node(h, parent, kind, w);
        if (w->hyphenation != 1 || !ctx->opts.dehyphenate) return;
        std::vector<wf_word *> cont;
        size_t j = cur, taken = cur;
        const wf_word *prev = w;
        while (j < count) {
            wf_word *x = words[j];
            if (passed_over(ctx, x)) {
                ++j;
                continue;
            }
            // the pair the line-break test linked in reading order joins
            // wherever its zones and lines lie (every granularity then
            // gives the same characters)
            const bool linked = (prev->flags1 & WF_ORD_HYPHENATED) && x->glyphcount && x->glyphs[0].snip &&
                                (x->glyphs[0].snip->flags & WF_SNIP_DEHYPH_POST);
            if (x->hyphenation > prev->hyphenation && (x->zone == w->zone || x->line == prev->line + 1 || linked)) {
                cont.push_back(x);
                prev = x;
                taken = ++j;
                continue;
            }
            break;
        }
        if (cont.empty()) {
            w->hyphenation = 0;
            size_t k = cur;
            while (k < count && !has_text(words[k])) ++k;
            if (k < count && wf_word_ext_of(w).linkrole == -1 && wf_word_ext_of(words[k]).linkrole == -1) wf_words_remove_hyphen_flags(ctx, w, words[k]);
            return;
        }
        cur = taken;
        n->kind |= WF_NODE_DEHYPH_GROUP;
        push_word_node(h, n, kind, w);
        for (wf_word *x : cont) {
            turn_back(ctx, x);
            push_word_node(h, n, WF_NODE_WORD, x);
        }
        dehyphenate_tail(ctx, w);
        for (size_t k = 0; k + 1 < cont.size(); ++k) dehyphenate_tail(ctx, cont[k]);
    }

    // Words that get a node of their own and nothing else, gathered into
    // one run (words runfirst to runfirst + runcount - 1).
    size_t runfirst = 0, runcount = 0;

    // A word that becomes one childless node and no anchor: its node can
    // be made when it is read.
    bool lone_word(const wf_word *w) const {
        return wf_word_ext_of(w).linkrole == -1 && !w->cover && (w->hyphenation != 1 || !ctx->opts.dehyphenate);
    }

    // The word at cur joins the open run, as word_node_only would have
    // placed it.
    void run_word() {
        wf_word *w = words[cur];
        turn_back(ctx, w);
        if ((word_kind(w) & WF_NODE_PARA_START) && ctx->log[WF_LOG_WF3]) {
            zep_bas_logg(ctx->core, "\n\tSet Paragraph for word: ");
            wf_log_word_text(ctx, w);
        }
        if (runcount == 0) runfirst = cur;
        ++runcount;
        ++cur;
    }

    // The open run under parent: one word's node, or a run node.
    void close_run(wf_struct_node *parent) {
        if (runcount == 1) {
            wf_word *w = words[runfirst];
            push_word_node(h, parent, word_kind(w), w);
        } else if (runcount > 1) {
            word_run *r = h.nodes.keep_run(word_run{&h, runfirst, runcount});
            push_node(h, parent, WF_NODE_WORD_RUN, 0, static_cast<wf_box *>(nullptr), r);
        }
        runcount = 0;
    }

    // The words from cur on that belong to zone number zn.
    void zone_words(wf_struct_node *zn, int number) {
        // a run's cursor counts its words in an int
        constexpr size_t MAX_RUN = INT32_MAX - 1;
        while (cur < count && words[cur]->zone == number) {
            wf_word *w = words[cur];
            if (passed_over(ctx, w)) {
                close_run(zn);
                ++cur;
                continue;
            }
            if (lone_word(w)) {
                if (runcount == MAX_RUN) close_run(zn);
                run_word();
                wf_tick(ctx, 0);
                continue;
            }
            close_run(zn);
            if (wf_word_ext_of(w).linkrole == -1) {
                word_node(zn);
            } else {
                turn_back(ctx, w);
                push_word_node(h, zn, WF_NODE_PLAIN_WORD, w);
                ++cur;
            }
            wf_tick(ctx, 0);
        }
        close_run(zn);
    }

    // The zone node of z under parent: a table zone, or its words.
    void zone_node(wf_struct_node *parent, wf_zone *z, bool supercell) {
        const bool table = !(z->flags & WF_ZONE_IMAGE) && wf_table_zone_is_table(ctx, z);
        if (table) wf_calculate_colspan(ctx, &z->tab);
        // the nested cells of the words, while words and grids are as the
        // analysis left them
        if (table) nest_words(z);
        turn_back(ctx, z);
        wf_struct_node *zn = push_node(h, parent, WF_NODE_ZONE, 0, z->box, z);
        if (z->flags & WF_ZONE_IMAGE) {
            zn->kind |= WF_NODE_IMAGE_ZONE;
            return;
        }
        if (table) {
            table_zone(zn, z);
            return;
        }
        if (supercell) {
            // a zone in a supertable cell starts a paragraph of its own
            size_t k = cur;
            while (k < count && words[k]->zone == z->index + 1 && (passed_over(ctx, words[k]) || wf_word_ext_of(words[k]).linkrole != -1))
                ++k;
            if (k < count && words[k]->zone == z->index + 1) {
                words[k]->flags2 |= WF_PARA_START;
                if (ctx->log[WF_LOG_WF1]) {
                    zep_bas_logg(ctx->core, "\n\tForce Paragraph for SuperTable, word: ");
                    wf_log_word_text(ctx, words[k]);
                }
            }
        }
        zone_words(zn, z->index + 1);
    }

    // The cell's word i: a word node under the cell (list marks of a label
    // go: a label inside a cell starts no list), or a plain leaf under the
    // table zone. Marks every record it takes.
    void cell_word(wf_struct_node *cell, wf_struct_node *zn, size_t i, bool first, std::vector<char> &placed,
                   size_t base) {
        wf_word *w = words[i];
        cur = i;
        if (wf_word_ext_of(w).linkrole == -1) {
            const int v = ctx->opts.structures;
            if (v != 5 && v != 6) {
                if (w->flags2 & WF_LIST_LABELSTART) {
                    size_t k = i + 1;
                    while (k < count && !has_text(words[k])) ++k;
                    if (k < count && count <= static_cast<size_t>(INT32_MAX)) {
                        wf_shift_paragraph_for_list_lbl(ctx, words, static_cast<int>(count), static_cast<int>(i),
                                                        static_cast<int>(k), 0);
                        if (words[k]->flags1 & (int32_t{WF_ORD_BLOCKSTART} | int32_t{WF_WORD_TABLECELL})) words[k]->flags2 |= WF_PARA_RECORD;
                    }
                }
                w->flags2 &= ~WF_LIST_FLAGS;
            }
            if (first) w->flags1 |= WF_WORD_TABLECELL;
            word_node(cell);
        } else {
            turn_back(ctx, w);
            push_word_node(h, zn, WF_NODE_PLAIN_WORD, w);
            ++cur;
        }
        for (size_t k = i; k < cur; ++k)
            if (k >= base && k - base < placed.size()) placed[k - base] = 1;
    }

    // A row of a vector table whose cells hold nested tables: one row node
    // per position row the vector analysis measured (the row's span), each
    // with the cells whose top lies on it: the plain cells of the row and
    // the innermost cells of the nested tables, left to right.
    template <class CellNode>
    void nested_row(wf_struct_node *zn, const wf_table_frame &F, const wf_table_section *S, int r,
                    std::vector<nested::leaf> &leaves, CellNode &cell_node) {
        leaves.clear();
        for (size_t c = 0; c < S->ncols; ++c) {
            wf_table_cell *cell = nested::cell_at(S, r, c);
            const int id = wf_table_pack_cell(-1, r, static_cast<int>(c));
            if (nested::holds_table(cell)) {
                const size_t before = leaves.size();
                nested::collect(cell->grid, id, 1, &leaves);
                if (leaves.size() > before) continue;
            }
            leaves.push_back(nested::leaf{&F, S, r, c, cell, id, id, false});
        }
        const wf_frame_row &R = F.rows[r];
        const int span = std::max(R.span, 1);
        auto subrow = [&](const nested::leaf &l) { return l.rec ? std::clamp(l.rec->rowpos - 1, 0, span - 1) : 0; };
        for (int j = 0; j < span; ++j) {
            wf_struct_node *row = nullptr;
            bas_rect box{};
            for (const nested::leaf &l : leaves) {
                if (subrow(l) != j) continue;
                wf_tick(ctx, 0);
                const bas_rect b = nested::leaf_rect(l);
                if (!row) {
                    row = push_node(h, zn, WF_NODE_ROW, 0, wf_get_box_from_rc(b), nullptr);
                    box = b;
                }
                box = bas_rect{std::min(box.llx, b.llx), std::min(box.lly, b.lly), std::max(box.urx, b.urx),
                               std::max(box.ury, b.ury)};
                if (l.rec) {
                    l.rec->colspan = std::max({l.rec->colspan, l.inner ? 1 : l.S->cols[l.col].span, 1});
                    l.rec->rowspan = std::max(l.rec->rowspan, 1);
                }
                cell_node(row, b, l.rec, l.id, l.outer, l.inner);
            }
            if (row) *row->box = wf_get_box_from_rc(box);
        }
    }

    // A zone that holds a table: rows and cells of its sections, each cell
    // with the words of its cell id in list order (words without one go
    // to the first cell; any word no cell took goes to the last one, so
    // that no text is lost).
    void table_zone(wf_struct_node *zn, wf_zone *z) {
        zn->kind |= WF_NODE_TABLE;
        const int number = z->index + 1;
        const size_t base = cur;
        size_t end = cur;
        while (end < count && words[end]->zone == number) ++end;
        // a cell's hyphenated word may join the next zone's first word:
        // that zone then starts past it, as it does after a running zone
        size_t reached = end;
        std::vector<char> placed(end - base, 0);
        // the zone's words by cell id, in list order
        std::vector<std::pair<int, size_t>> byid;
        byid.reserve(end - base);
        for (size_t i = base; i < end; ++i) byid.emplace_back(wf_word_ext_of(words[i]).cellids[0], i);
        std::stable_sort(byid.begin(), byid.end(),
                         [](const std::pair<int, size_t> &a, const std::pair<int, size_t> &b) { return a.first < b.first; });
        auto range = [&](int id) {
            auto lo = std::lower_bound(byid.begin(), byid.end(), id,
                                       [](const std::pair<int, size_t> &a, int v) { return a.first < v; });
            auto hi = lo;
            while (hi != byid.end() && hi->first == id) ++hi;
            return std::make_pair(lo, hi);
        };
        wf_table_frame &F = z->tab.frame;
        wf_struct_node *last = nullptr;
        bool firstcell = true;
        std::vector<size_t> mine;
        // words of a nested cell: those of its outer cell that lie in it,
        // and, in the first nested cell made of an outer cell, those of
        // the outer cell no nested cell holds
        const bool nesting = !nestof.empty() && nestbase == base && nestof.size() == end - base;
        std::vector<int> outerdone;
        auto cell_node = [&](wf_struct_node *row, const bas_rect &box, wf_table_cell *rec, int id, int outer,
                             bool inner) {
            wf_struct_node *cell = push_node(h, row, WF_NODE_CELL, id, wf_get_box_from_rc(box), rec);
            mine.clear();
            auto [lo, hi] = range(outer);
            const bool firstinner = inner && std::find(outerdone.begin(), outerdone.end(), outer) == outerdone.end();
            if (firstinner) outerdone.push_back(outer);
            for (auto it = lo; it != hi; ++it) {
                if (inner) {
                    const wf_table_cell *in = nestof[it->second - base];
                    if (in != rec && !(firstinner && !in)) continue;
                }
                mine.push_back(it->second);
            }
            if (firstcell) {
                auto [lo0, hi0] = range(0);
                for (auto it = lo0; it != hi0; ++it) mine.push_back(it->second);
                std::sort(mine.begin(), mine.end());
            }
            bool first = true;
            for (size_t i : mine) {
                if (placed[i - base]) continue;
                if (passed_over(ctx, words[i])) {
                    placed[i - base] = 1;
                    continue;
                }
                cell_word(cell, zn, i, first, placed, base);
                reached = std::max(reached, cur);
                first = false;
            }
            firstcell = false;
            last = cell;
        };
        std::vector<nested::leaf> leaves;
        for (size_t s = 0; s < F.nsecs; ++s) {
            wf_table_section *S = F.secs[s];
            for (int r = S->first; r <= S->last; ++r) {
                const wf_frame_row &R = F.rows[r];
                if (R.y1 == R.y2 || R.x1 == R.x2) continue;
                bool holds = false;
                for (size_t c = 0; nesting && c < S->ncols && !holds; ++c)
                    holds = nested::holds_table(nested::cell_at(S, r, c));
                if (holds) {
                    nested_row(zn, F, S, r, leaves, cell_node);
                    continue;
                }
                wf_struct_node *row = push_node(h, zn, WF_NODE_ROW, 0, wf_get_box_from_rc({R.x1, R.y1, R.x2, R.y2}),
                                                nullptr);
                for (size_t c = 0; c < S->ncols; ++c) {
                    wf_tick(ctx, 0);
                    const wf_table_column &C = S->cols[c];
                    const int id = wf_table_pack_cell(-1, r, static_cast<int>(c));
                    wf_table_cell *rec = S->cells ? &S->cells[static_cast<size_t>(r - S->first) * S->ncols + c] : nullptr;
                    // spans the vector analysis gave the cell stay
                    if (rec) {
                        rec->colspan = std::max({rec->colspan, C.span, 1});
                        rec->rowspan = std::max(rec->rowspan, 1);
                    }
                    cell_node(row, {C.x1, R.y1, C.x2, R.y2}, rec, id, id, false);
                }
            }
        }
        for (size_t i = base; i < end; ++i) {
            if (placed[i - base] || passed_over(ctx, words[i])) continue;
            cell_word(last ? last : zn, zn, i, false, placed, base);
            reached = std::max(reached, cur);
        }
        cur = reached;
    }
};

// Supertables of the page's layout grid: a zone with a supertable code
// goes into a cell of its supertable's row; the cells before it in the row
// are made on the way, and a row that the next zone does not continue is
// completed with empty cells.
struct wf_supertables {
    wf_context *ctx;
    wf_hierarchy &h;
    wf_struct_node *page;
    wf_table_layout *grid;
    wf_struct_node *table = nullptr, *row = nullptr, *last = nullptr;
    int table_index = -1, code_section = -1;
    int open_row = -1, m = -1;

    wf_supertables(wf_context *c, wf_hierarchy &hh, wf_struct_node *p)
        : ctx(c), h(hh), page(p), grid(c->pagegrid && c->pagegrid->frame.nrows ? c->pagegrid : nullptr) {}

    static int section_of(int code) { return static_cast<int>(static_cast<unsigned>(code) >> 20) - 1; }
    static int row_of(int code) { return static_cast<int>((static_cast<unsigned>(code) >> 12) & 0xffu) - 1; }
    static int col_of(int code) { return static_cast<int>(static_cast<unsigned>(code) & 0xfffu) - 1; }
    static bool apart(const wf_zone *z) { return (z->flags & (WF_ZONE_IMAGE | WF_ZONE_COVER | WF_ZONE_FORMFIELD)) != 0; }

    // The supertable grid of a section of the page grid, when it is a table.
    wf_table_layout *super_of(int section) const {
        if (!grid || section < 0 || static_cast<size_t>(section) >= grid->frame.nsecs) return nullptr;
        wf_table_section *S = grid->frame.secs[section];
        if (!S->cells || S->cells[S->ncells].kind != 2) return nullptr;
        wf_table_layout *G = &S->cells[S->ncells].grid;
        return G->frame.istable && G->frame.nrows ? G : nullptr;
    }
    // The section of the supertable that holds row r.
    static wf_table_section *row_section(wf_table_layout *G, int r) {
        for (size_t s = 0; s < G->frame.nsecs; ++s)
            if (r >= G->frame.secs[s]->first && r <= G->frame.secs[s]->last) return G->frame.secs[s];
        return nullptr;
    }
    void cells(wf_table_layout *G, wf_table_section *S, int from, int to, int code) {
        const int n = static_cast<int>(std::min<size_t>(S->ncols, INT32_MAX));
        for (int c = std::max(from, 0); c <= to && c < n; ++c) {
            const wf_table_column &C = S->cols[c];
            last = push_node(h, row, WF_NODE_SUPERCELL, code,
                             wf_get_box_from_rc({C.x1, G->frame.miny, C.x2, G->frame.maxy}), &S->cols[c]);
            m = c;
        }
    }
    void close_row(int code) {
        if (!row || open_row < 0) return;
        wf_table_layout *G = static_cast<wf_table_layout *>(table->data);
        if (wf_table_section *S = row_section(G, open_row))
            cells(G, S, m + 1, static_cast<int>(std::min<size_t>(S->ncols, INT32_MAX)) - 1, code);
        open_row = -1;
        row = nullptr;
    }
    // The cell for zone z (null: the zone goes under the page).
    wf_struct_node *place(wf_zone *z, const wf_zone *next) {
        const int code = z->supertable;
        if (!grid || !code || apart(z)) return nullptr;
        if (!ctx->opts.tabledetect) return nullptr;
        const int sec = section_of(code), r = row_of(code), c = col_of(code);
        wf_table_layout *G = super_of(sec);
        wf_table_section *S = G && r >= 0 && c >= 0 ? row_section(G, r) : nullptr;
        if (!S) return nullptr;
        wf_calculate_colspan(ctx, G);
        if (!table || z->table != table_index || sec != code_section) {
            close_row(code);
            table = push_node(h, page, WF_NODE_SUPERTABLE, code,
                              wf_get_box_from_rc({G->frame.minx, G->frame.miny, G->frame.maxx, G->frame.maxy}), G);
            table_index = z->table;
            code_section = sec;
            row = nullptr;
            open_row = -1;
        }
        if (row && open_row == r) {
            if (c > m) cells(G, S, m + 1, c, code);
        } else {
            close_row(code);
            const wf_table_column &C0 = S->cols[0];
            row = push_node(h, table, WF_NODE_ROW, code, wf_get_box_from_rc({C0.x1, G->frame.miny, C0.x2, G->frame.maxy}),
                            G);
            open_row = r;
            m = -1;
            cells(G, S, 0, c, code);
        }
        wf_struct_node *cell = last;
        const bool goes_on = next && next->supertable && next->table == z->table &&
                             section_of(next->supertable) == sec && row_of(next->supertable) == r && !apart(next);
        if (!goes_on) close_row(code);
        return cell;
    }
};

}  // namespace
}  // namespace wf_detail

int zep_wf_create_internal_hierarchy(wf_context *ctx) {
    using namespace wf_detail;
    wf_hierarchy &h = hierarchy(ctx);
    bas_scope_exit reset{[&] { ctx->word_cursor = 0; }};
    // joined word parts: the second part's text goes to the first
    wf_word **words = ctx->words.words;
    const size_t count = ctx->words.count;
    for (size_t i = 0; i < count; ++i) {
        wf_word *a = words[i];
        if (wf_word_ext_of(a).linkrole != 0) continue;
        for (size_t j = i + 1; j < count; ++j) {
            wf_word *b = words[j];
            if (wf_word_ext_of(b).linkrole == -1) break;
            if (wf_word_ext_of(b).linkrole == 1 && wf_word_ext_of(b).linkid == wf_word_ext_of(a).linkid) {
                wf_word_ext_mut(ctx, a).linkrole = 2;
                wf_word_ext_mut(ctx, b).linkid = -1;
                b->flags1 &= ~0x30;
                wf_own_word_text(ctx, b);
                zep_bas_us_shorten(b->text, 0);
                break;
            }
        }
    }
    wf_merge_cover_zones(ctx);
    // paragraph boxes were made in the upright frame of a turned page, as
    // their words were: back in page coordinates with them
    if (ctx->rotate_rad != 0) {
        const int np = wf_para_record_count(ctx);
        for (int r = 0; r < np; ++r) {
            zep_para_struct_info *rec = wf_para_record(ctx, r);
            if (rec->first >= 0 && static_cast<size_t>(rec->first) < count &&
                (words[rec->first]->rotated & WF_FRAME_ROTATED))
                wf_rotate_box(ctx->rotinv, &rec->box);
        }
    }
    h.nodes.clear();
    h.steprun = nullptr;
    wf_box pagebox{};
    const double *pb = ctx->opts.pagebox;
    pagebox.p[0] = {pb[0], pb[1]};
    pagebox.p[1] = {pb[0], pb[3]};
    pagebox.p[2] = {pb[2], pb[3]};
    pagebox.p[3] = {pb[2], pb[1]};
    wf_struct_node *page = push_node(h, nullptr, WF_NODE_PAGE, 0, pagebox, nullptr);
    h.active = page;
    h.words = &ctx->words;
    ctx->word_cursor = 0;
    size_t cur = 0;
    builder b{ctx, h, words, count, cur, {}, {}, 0};
    wf_ls_finder *lsf = ctx->lsf;
    const size_t nz = lsf ? lsf->nzones : 0;
    // zones by their number, for words the list order leaves behind
    std::vector<wf_zone *> bynumber;
    wf_supertables st(ctx, h, page);
    for (size_t i = 0; i < nz; ++i) {
        wf_zone *z = lsf->zones[i];
        wf_tick(ctx, 0);
        if (!z || z->index < 0) continue;
        if (static_cast<size_t>(z->index) >= bynumber.size()) bynumber.resize(static_cast<size_t>(z->index) + 1);
        bynumber[static_cast<size_t>(z->index)] = z;
        const wf_zone *next = nullptr;
        for (size_t k = i + 1; k < nz && !next; ++k)
            if (lsf->zones[k] && lsf->zones[k]->index >= 0) next = lsf->zones[k];
        wf_struct_node *cell = st.place(z, next);
        b.zone_node(cell ? cell : page, z, cell != nullptr);
    }
    // words the zone order did not reach keep their list order, in nodes
    // of their own zones (or of none), so that no text is lost
    while (cur < count) {
        const int number = words[cur]->zone;
        wf_zone *z = number > 0 && static_cast<size_t>(number) <= bynumber.size() ? bynumber[static_cast<size_t>(number - 1)] : nullptr;
        if (ctx->log[WF_LOG_WF1]) zep_bas_logg(ctx->core, "\n\tword %zu outside the zone order (zone %d)", cur, number);
        wf_struct_node *zn = push_node(h, page, WF_NODE_ZONE, 0, z ? z->box : words[cur]->box, z);
        const size_t before = cur;
        b.zone_words(zn, number);
        if (cur == before) ++cur;
    }
    return 0;
}

namespace wf_detail {
namespace {

// Word k of a run (null past its end or the list's).
wf_word *run_word_at(const word_run &r, size_t k) {
    if (k >= r.count || !r.h || !r.h->words) return nullptr;
    const wf_word_list &l = *r.h->words;
    return r.first < l.count && k < l.count - r.first ? l.words[r.first + k] : nullptr;
}

// The node word k of a run would have had, in the state given by cursor.
void fill_word_node(wf_struct_node *n, wf_word *w, int cursor) {
    n->flags = w->flags1;
    n->kind = word_kind(w);
    n->cursor = cursor;
    n->box = &w->box;
    n->data = w;
    n->children.clear();
}

// A run's traversal: its cursor is the word handed out last (-1 none);
// a step hands out the next word, a peek shows it.
wf_struct_node *run_step(wf_struct_node *node, int advance) {
    const word_run &r = *static_cast<const word_run *>(node->data);
    const size_t k = static_cast<size_t>(static_cast<long long>(node->cursor) + 1);
    wf_word *w = run_word_at(r, k);
    if (!w) return nullptr;
    wf_struct_node *v = &r.h->runview[advance ? 0 : 1];
    fill_word_node(v, w, advance ? 0 : -1);
    if (advance) {
        node->cursor = static_cast<int>(k);
        r.h->steprun = node;
    }
    return v;
}

}  // namespace

void make_word_nodes(wf_hierarchy &h) {
    h.steprun = nullptr;
    const size_t n = h.nodes.size();
    for (size_t i = 0; i < n; ++i) {
        wf_struct_node &p = h.nodes[i];
        bool any = false;
        for (const wf_struct_node *c : p.children) any = any || (c->kind & WF_NODE_WORD_RUN);
        if (!any) continue;
        wf_node_children made;
        // the parent's cursor goes to the same child, or into a run to the
        // word the traversal stands at (-1 and past the end stay so)
        size_t cursor = p.cursor < 0 ? SIZE_MAX : 0;
        bool placed = p.cursor < 0;
        for (size_t j = 0; j < p.children.size(); ++j) {
            wf_struct_node *c = p.children[j];
            const size_t at = made.size();
            const bool run = (c->kind & WF_NODE_WORD_RUN) != 0;
            if (!placed && static_cast<size_t>(p.cursor) == j) {
                cursor = at + (run && c->cursor > 0 ? static_cast<size_t>(c->cursor) : 0);
                placed = true;
            }
            if (!run) {
                made.push_back(c);
                continue;
            }
            // the words the run handed out are visited
            const word_run &r = *static_cast<const word_run *>(c->data);
            wf_word *w;
            for (size_t k = 0; (w = run_word_at(r, k)) != nullptr; ++k) {
                wf_struct_node *wn = &h.nodes.emplace_back();
                fill_word_node(wn, w, static_cast<long long>(k) <= c->cursor ? 0 : -1);
                made.push_back(wn);
            }
        }
        if (!placed) cursor = made.size();
        p.children = std::move(made);
        p.cursor = cursor == SIZE_MAX ? -1 : static_cast<int>(std::min<size_t>(cursor, INT32_MAX));
    }
}

}  // namespace wf_detail

wf_struct_node *zep_wf_get_active_hierarchy_node_child(wf_struct_node *node, int advance) {
    if (!node) return nullptr;
    if (node->kind & WF_NODE_WORD_RUN) return wf_detail::run_step(node, advance);
    if (node->cursor == -1) {
        if (advance) node->cursor = 0;
        return node;
    }
    const size_t n = node->children.size();
    if (!advance) {
        // a peek: the child at the cursor, then the unvisited ones after it
        for (size_t c = static_cast<size_t>(node->cursor); c < n; ++c) {
            wf_struct_node *r = zep_wf_get_active_hierarchy_node_child(node->children[c], 0);
            if (r) return r;
        }
        return nullptr;
    }
    while (static_cast<size_t>(node->cursor) < n) {
        wf_struct_node *r = zep_wf_get_active_hierarchy_node_child(node->children[static_cast<size_t>(node->cursor)], 1);
        if (r) return r;
        ++node->cursor;
    }
    return nullptr;
}

wf_word *zep_wf_hierarchy_run_word(wf_hierarchy &h, int advance) {
    // A step or peek walks down the cursors from the top, and the cursors
    // of every node above the run the last step came out of still lead to
    // it: a peek moves none, and a step moves one only past a node that has
    // nothing left, which a run holding a further word is not. So a walk
    // from the top would come down to that run and take its next word.
    wf_struct_node *run = h.steprun;
    if (!run) return nullptr;
    const size_t k = static_cast<size_t>(static_cast<long long>(run->cursor) + 1);
    wf_word *w = wf_detail::run_word_at(*static_cast<const wf_detail::word_run *>(run->data), k);
    if (w && advance) run->cursor = static_cast<int>(k);
    return w;
}

wf_struct_node *zep_wf_get_active_hierarchy_node(wf_context *ctx, int advance) {
    if (!ctx->hier) return nullptr;
    return zep_wf_get_active_hierarchy_node_child(ctx->hier->active, advance);
}

void zep_wf_construct_word_box(const wf_word *word, int first, int end, wf_box *box) {
    *box = word->box;
    const int n = word->glyphcount > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(word->glyphcount);
    if (first < 0) first = 0;
    if (end > n) end = n;
    const bas_matrix frame = wf_word_frame_of(word);
    for (int i = first; i < end; ++i) {
        const wf_snip *s = word->glyphs[i].snip;
        if (s) wf_get_box_union(box, wf_snip_box(*s), &frame);
    }
}

void zep_wf_free_internal_hierarchy_node(wf_struct_node *node) noexcept {
    if (!node) return;
    for (wf_struct_node *c : node->children) zep_wf_free_internal_hierarchy_node(c);
    node->children.clear();
    node->children.shrink_to_fit();
}

void wf_node_children::push_back(wf_struct_node *n) {
    if (!p_ || p_->size == p_->room) {
        const size_t room = p_ ? 2 * p_->room : 4;
        void *mem = ::operator new(sizeof(block) + room * sizeof(wf_struct_node *));
        block *b = ::new (mem) block{0, room};
        if (p_) {
            std::memcpy(b->items(), p_->items(), p_->size * sizeof(wf_struct_node *));
            b->size = p_->size;
        }
        release();
        p_ = b;
    }
    p_->items()[p_->size++] = n;
}

void wf_node_children::erase(wf_struct_node **at) noexcept {
    wf_struct_node **e = end();
    if (!p_ || at < begin() || at >= e) return;
    std::memmove(at, at + 1, static_cast<size_t>(e - at - 1) * sizeof(wf_struct_node *));
    --p_->size;
}

void wf_node_children::release() noexcept {
    if (!p_) return;
    ::operator delete(p_);
    p_ = nullptr;
}

wf_struct_node &wf_node_store::emplace_back() {
    if (used_ == blocks_.size() * BLOCK) blocks_.push_back(std::make_unique<wf_struct_node[]>(BLOCK));
    wf_struct_node &n = blocks_[used_ / BLOCK][used_ % BLOCK];
    ++used_;
    return n;
}

void wf_node_store::clear() noexcept {
    for (size_t i = 0; i < used_; ++i) blocks_[i / BLOCK][i % BLOCK] = wf_struct_node{};
    used_ = 0;
    boxes_.clear();
    runs_.clear();
}

void wf_node_store::trim(size_t n) noexcept {
    // blocks past the first n go as they are: only kept nodes are reset
    if (blocks_.size() > n) {
        blocks_.resize(n);
        used_ = std::min(used_, n * BLOCK);
    }
    boxes_.trim(n);
    runs_.trim(n);
    clear();
}

void zep_wf_free_hierarchy(wf_context *ctx) noexcept {
    wf_hierarchy *h = ctx->hier;
    ctx->hier = nullptr;
    if (!h) return;
    // what the next page may reuse: node blocks and the chunk vectors, up
    // to a bound (about 1 MB of nodes, 16384 glyph records and separators)
    constexpr size_t KEEP_NODE_BLOCKS = 32;
    constexpr size_t KEEP_RECORDS = 16384;
    wf_node_store nodes = std::move(h->nodes);
    nodes.trim(KEEP_NODE_BLOCKS);
    std::vector<wf_chunk_rec> glyphs = std::move(h->glyphs);
    std::vector<wf_chunk_sep> seps = std::move(h->seps);
    glyphs.clear();
    seps.clear();
    if (glyphs.capacity() > KEEP_RECORDS) glyphs = {};
    if (seps.capacity() > KEEP_RECORDS) seps = {};
    *h = wf_hierarchy{};
    h->nodes = std::move(nodes);
    h->glyphs = std::move(glyphs);
    h->seps = std::move(seps);
    if (!wf_spare_keep_hierarchy(ctx, h)) delete h;
}
