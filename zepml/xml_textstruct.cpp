// The word finder's node hierarchy as ZEPML: tables with rows and cells,
// lists with items, labels and bodies, paragraphs with their boxes, lines,
// words with their boxes and glyphs, text and anchors.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "engine/zep_text.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_images.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_structrecs.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"
#include "zepml/xml_struct.h"
#include "zepml/xml_text.h"

namespace {

// Kind bits of hierarchy nodes as the writer reads them.
constexpr int32_t K_WORD = WF_NODE_WORD, K_GROUP = WF_NODE_DEHYPH_GROUP, K_PARA_START = WF_NODE_PARA_START,
                  K_PARA_RECORD = WF_NODE_PARA_RECORD, K_LIST_START = 0x100, K_ITEM_START = 0x200,
                  K_BODY_START = 0x400, K_TABLE = WF_NODE_TABLE, K_PLAIN = WF_NODE_PLAIN_WORD,
                  K_ANCHOR = WF_NODE_ANCHOR, K_SUPERTABLE = WF_NODE_SUPERTABLE, K_ROW = WF_NODE_ROW,
                  K_CELL = WF_NODE_CELL, K_SUPERCELL = WF_NODE_SUPERCELL, K_IMAGE_ZONE = WF_NODE_IMAGE_ZONE;
// Word flags (first flag word) and structure flags (second).
enum : int32_t {
    W_HUGECAP = 0x4, W_LINESTART = 0x1000, W_LINEEND = 0x4000, W_ZONEEND = 0x8000, W_BLOCKEND = 0x20000,
    W_CELLSTART = 0x40000, W_CLASSBREAK = WF_WORD_CLASSBREAK, W_ARTIFACT = 0x8000000
};
enum : int32_t {
    S_PARA_RECORD = 0x2, S_LABEL_START = 0x10, S_LABEL_END = 0x20, S_BODY_END = 0x80, S_ITEM_END = 0x200,
    S_LIST_END = 0x800, S_PSEUDO = WF_PARA_COVER, S_PSEUDO_FIELD = WF_PARA_COVER2
};
enum { GRAN_GLYPH = 0, GRAN_WORD = 1, GRAN_LINE = 2, GRAN_ZONE = 3, GRAN_PAGE = 4 };
// Tables nest a few levels; anything deeper is a damaged hierarchy.
constexpr int MAX_DEPTH = 64;
constexpr uint16_t WORD_SEPARATOR = 0xFDD1;
constexpr uint16_t LINE_SEPARATOR = 0xFDD2;

bool is_word(const wf_struct_node *n) { return n && (n->kind & K_WORD) && n->data; }
bool is_anchorish(const wf_struct_node *n) { return n && (n->kind & (K_ANCHOR | K_PLAIN)); }
wf_word *word_of(const wf_struct_node *n) { return static_cast<wf_word *>(n->data); }

// How many nested lists end at a word: its list-close count, at least one.
int lists_closed(const wf_word *w) {
    const uint16_t n = wf_word_ext_of(w).listclose;
    return n > 1 ? static_cast<int>(n) : 1;
}

struct walker {
    ZEP *p;
    zep_xml_struct *x;
    wf_context *wf;
    int page;
    int paracursor = 0;
    bas_owner<bas_us, zep_bas_us_delete> scratch;  // text of a glyph run shared with another word

    // The page's nodes in the order walk() writes them, with the points
    // where an open paragraph is closed whatever the next word says: a
    // paragraph box is measured over the words that will be written in it,
    // and those may go on into the next zone.
    enum : uint8_t { F_NODE, F_SEQ, F_CLOSE, F_IMAGE };
    struct flat_entry {
        wf_struct_node *n;
        int imagepos;
        uint8_t mark;
    };
    std::vector<flat_entry> flat;
    size_t seqbase = 0;  // flat index of the current sequence's first child

    int G() const { return x->granularity; }
    bool line_bit() const { return (x->elements & XML_EL_LINE) != 0; }
    bool details() const { return x->glyphdetails != 0; }
    bool dehyphenates() const { return wf_has_custom_attribute(wf, WF_CUSTOM_DEHYPHENATE); }

    void close_para() { zep_xml_stop_level_branch(p, x, XML_Para); }
    void stop_text() {
        if (x->collecting) zep_xml_stop_level_branch(p, x, XML_Text);
    }
    void start_para() {
        zep_xml_start_level(x, XML_Para, 1);
        x->para_open = 1;
    }

    // The paragraph record that begins at a word; the records are in
    // reading order, so the search goes on from the last one found.
    const zep_para_struct_info *para_record(const wf_word *w) { return wf_para_record_of_word(wf, w, &paracursor); }

    void write_anchor(int id, int type) { xml_write_anchor(x, id, type); }

    // One node of an anchor run.
    void anchor(wf_struct_node *n) {
        if (n->kind & K_ANCHOR) {
            auto *co = static_cast<wf_cover_obj *>(n->data);
            if (!co) return;
            int type;
            if (co->startmade == 0) {
                co->startmade = 1;
                type = 0;
            } else if (co->endmade == 0) {
                co->endmade = 1;
                type = 1;
            } else {
                return;
            }
            const int inner = zep_xml_get_current_level_type(x);
            if (inner != XML_List && inner != XML_Item && inner != XML_Label && (n->kind & K_PARA_START)) {
                close_para();
                start_para();
                x->para_for_anchor = 1;
            }
            write_anchor(co->id, type);
            return;
        }
        if (!(n->kind & K_PLAIN) || !n->data) return;
        // a placeholder word of a cover object that covers no word: its
        // link id is the object's index, and the A element carries the
        // object's anchor id; a second placeholder of the same object in
        // the run would be inert, so the object is written once
        const wf_word *w = word_of(n);
        if (wf_word_ext_of(w).linkid < 0 || wf_word_ext_of(w).linkrole < 0 || !(w->flags2 & (S_PSEUDO | S_PSEUDO_FIELD))) return;
        wf_cover_obj *co = zep_wf_get_cover_obj(wf, wf_word_ext_of(w).linkid);
        if (!co || co->endmade == 1) return;
        co->startmade = co->endmade = 1;
        write_anchor(co->id, std::min(wf_word_ext_of(w).linkrole, 2));
    }

    void append_text(const bas_us *t) {
        if (t && zep_bas_us_length(t)) zep_xml_save_ustr_text(p, x, zep_bas_detail::us_data(t), zep_bas_us_length(t), 1);
    }
    void append_unit(uint16_t u) { zep_xml_save_ustr_text(p, x, &u, 1, 0); }

    // The word's text; a dehyphenated group gives its parts' texts.
    void word_text(const wf_struct_node *n) {
        if ((n->kind & K_GROUP) && dehyphenates() && !n->children.empty()) {
            for (const wf_struct_node *c : n->children)
                if (c->data) append_text(word_of(c)->text);
            return;
        }
        append_text(word_of(n)->text);
    }

    // A glyph entry as the page's current glyph: its run placed at the
    // entry, holding only the entry's characters when the run is shared.
    void glyph(const wf_word_glyph &g) {
        const wf_snip *s = g.snip;
        if (!s) return;
        const bas_vector gend = wf_glyph_end(wf, g);
        wf_snip rec = *s;
        const size_t tl = s->unicode ? zep_bas_us_length(s->unicode) : 0;
        const size_t off = g.charoffset > 0 ? static_cast<size_t>(g.charoffset) : 0;
        const size_t nc = g.nchars > 0 ? static_cast<size_t>(g.nchars) : tl;
        rec.end = gend;
        if (nc >= tl || off >= tl) {
            rec.matrix.e = g.start.x;
            rec.matrix.f = g.start.y;
        } else {
            if (!scratch) scratch.reset(zep_bas_us_new(x->core, nullptr, 0));
            zep_bas_us_shorten(scratch.get(), 0);
            zep_bas_us_write(scratch.get(), zep_bas_detail::us_data(s->unicode) + off, std::min(nc, tl - off));
            rec.unicode = scratch.get();
            if (off > 0) {
                rec.matrix.e = gend.x;
                rec.matrix.f = gend.y;
                rec.width = 0;
            } else {
                rec.matrix.e = g.start.x;
                rec.matrix.f = g.start.y;
            }
        }
        zep_simulate_fill_utf32buf(p, page, &rec);
        xml_fill_glyph_structure(p, x);
    }

    // A Box with the glyph entries first..count-1 of w as content (with
    // glyph details), else empty.
    void box(const wf_box &b, double angle, const wf_word *w, size_t first, size_t count) {
        zep_xml_start_level(x, XML_Box, 0);
        xml_fill_polybox(x, b, angle);
        if (!details()) {
            zep_xml_stop_empty_level(x);
            return;
        }
        zep_xml_finalize_current_level_attr(x);
        for (size_t k = first; k < count && k < w->glyphcount; ++k) glyph(w->glyphs[k]);
        zep_xml_stop_level(p, x);
    }

    // The box of a word that begins with a drop cap starts at its second
    // glyph; the first glyph gets a Box of its own when asked.
    size_t dropcap_split(const wf_word *w, wf_box *b, bool own_box) {
        if (w->glyphcount < 2 || !(w->flags1 & W_HUGECAP) || !w->glyphs[0].snip || !w->glyphs[1].snip) return 0;
        if (own_box) {
            const wf_word_glyph &g0 = w->glyphs[0];
            const bas_vector h = g0.snip->boxhvec();
            wf_box cap{};
            cap.p[0] = g0.start;
            cap.p[1] = {g0.start.x + h.x, g0.start.y + h.y};
            const bas_vector e0 = wf_glyph_end(wf, g0);
            cap.p[2] = {e0.x + h.x, e0.y + h.y};
            cap.p[3] = e0;
            box(cap, w->alpha, w, 0, 1);
        }
        const wf_word_glyph &g1 = w->glyphs[1];
        const bas_vector h = g1.snip->boxhvec();
        b->p[0] = g1.start;
        b->p[1] = {g1.start.x + h.x, g1.start.y + h.y};
        return 1;
    }

    // Word element; returns the structure flags of the word and its parts.
    void word_element(const wf_struct_node *n, int32_t *sflags) {
        const wf_word *w = word_of(n);
        // a word split from the one before by its characters alone, with no
        // gap between them, follows it without a separator in the page's text
        if ((w->flags1 & W_CLASSBREAK) && !(w->flags1 & (W_LINESTART | W_CELLSTART))) {
            zep_xml_start_level(x, XML_Word, 0);
            zep_xml_write(x, " joined=\"true\"");
            zep_xml_finalize_current_level_attr(x);
        } else {
            zep_xml_start_level(x, XML_Word, 1);
        }
        if (w->flags1 & W_ARTIFACT) {
            zep_xml_start_level(x, XML_Text, 0);
            zep_xml_write(x, " artifact=\"true\"");
            zep_xml_finalize_current_level_attr(x);
        } else {
            zep_xml_start_level(x, XML_Text, 1);
        }
        word_text(n);
        zep_xml_stop_level(p, x);
        if ((n->kind & K_GROUP) && dehyphenates() && !n->children.empty()) {
            for (const wf_struct_node *c : n->children) {
                if (!c->data) continue;
                const wf_word *part = word_of(c);
                *sflags |= part->flags2;
                wf_box b = *c->box;
                const size_t first = dropcap_split(part, &b, false);
                box(b, part->alpha, part, first, part->glyphcount);
            }
        } else {
            wf_box b = *n->box;
            const size_t first = dropcap_split(w, &b, true);
            box(b, w->alpha, w, first, w->glyphcount);
        }
        zep_xml_stop_level_branch(p, x, XML_Word);
    }

    // The index of the last word of the line that begins at word i: its
    // line end, else the word before the next paragraph or line start.
    size_t line_end(const wf_node_children &c, size_t i) const {
        if (word_of(c[i])->flags1 & W_LINEEND) return i;
        size_t last = i;
        for (size_t j = i + 1; j < c.size(); ++j) {
            if (!is_word(c[j])) continue;
            if ((c[j]->kind & K_PARA_START) || (word_of(c[j])->flags1 & (W_LINESTART | W_CELLSTART))) return last;
            last = j;
            if (word_of(c[j])->flags1 & W_LINEEND) return j;
        }
        return last;
    }

    wf_box line_box(const wf_node_children &c, size_t i, size_t e) const {
        wf_box b = *c[i]->box;
        const wf_word *prev = word_of(c[i]);
        for (size_t j = i + 1; j <= e; ++j) {
            if (!is_word(c[j])) continue;
            const bas_matrix frame = wf_word_frame_of(prev);
            wf_get_box_union(&b, *c[j]->box, &frame);
            prev = word_of(c[j]);
        }
        return b;
    }

    // A cover anchor that the anchor run would write as the start of a
    // new paragraph (see anchor()).
    bool anchor_starts_para(const wf_struct_node *n) const {
        if (!(n->kind & K_ANCHOR) || !(n->kind & K_PARA_START)) return false;
        const auto *co = static_cast<const wf_cover_obj *>(n->data);
        return co && (co->startmade == 0 || co->endmade == 0);
    }

    // The box of the paragraph record r that begins at the word of flat
    // entry at, widened to hold every word written inside it, in this zone
    // or the next ones: up to the next word that starts a paragraph, list,
    // item or body, an image or table that closes the paragraph, or after a
    // word that ends a label, body, item or list (a label-only line's
    // record covers the label alone).
    wf_box para_box(const zep_para_struct_info &r, size_t at) const {
        if (at >= flat.size() || !is_word(flat[at].n)) return r.box;
        const wf_struct_node *first = flat[at].n;
        // the extents in the turn of the first word's frame, over every
        // corner (boxes of words turned otherwise keep no corner order)
        const bas_matrix f = wf_word_frame_of(word_of(first));
        const double len = std::hypot(f.a, f.b);
        const double ca = len > 0 ? f.a / len : 1, sa = len > 0 ? f.b / len : 0;
        double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
        auto hold = [&](const wf_box &b) {
            for (const bas_vector &v : b.p) {
                const double u = v.x * ca + v.y * sa, w = -v.x * sa + v.y * ca;
                lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
                lo[1] = std::min(lo[1], w), hi[1] = std::max(hi[1], w);
            }
        };
        hold(r.box);
        constexpr int32_t starts = K_LIST_START | K_ITEM_START | K_BODY_START | K_PARA_RECORD;
        // an anchor run led by a placeholder keeps the paragraph open over
        // the paragraph start of the next word, as sequence() does
        bool in_run = false, kept_open = false;
        for (size_t j = at; j < flat.size(); ++j) {
            const flat_entry &e = flat[j];
            if (e.mark == F_CLOSE) break;
            if (e.mark == F_IMAGE) {
                if (xml_image_would_place(p, x, wf, e.imagepos)) break;
                continue;
            }
            if (e.mark == F_SEQ) {
                in_run = false;
                continue;
            }
            const wf_struct_node *nd = e.n;
            const bool later = j > at;
            if (is_anchorish(nd)) {
                if (!in_run) kept_open = (nd->kind & K_PLAIN) != 0;
                in_run = true;
                if (later && anchor_starts_para(nd)) break;
                continue;
            }
            if (!is_word(nd)) continue;
            in_run = false;
            const wf_word *w = word_of(nd);
            if (later && ((nd->kind & starts) || (w->flags2 & S_PARA_RECORD) ||
                          ((nd->kind & K_PARA_START) && !kept_open)))
                break;
            kept_open = false;
            hold(*nd->box);
            for (const wf_struct_node *part : nd->children)
                if (part->data) hold(*part->box);
            if (w->flags2 & (S_LABEL_END | S_BODY_END | S_ITEM_END | S_LIST_END)) break;
        }
        if (!(lo[0] <= hi[0] && lo[1] <= hi[1])) return r.box;
        auto back = [&](double u, double w) { return bas_vector{u * ca - w * sa, u * sa + w * ca}; };
        wf_box b{};
        b.p[0] = back(lo[0], lo[1]);
        b.p[1] = back(lo[0], hi[1]);
        b.p[2] = back(hi[0], hi[1]);
        b.p[3] = back(hi[0], lo[1]);
        return b;
    }

    // The entries of the subtree of node as walk() visits it.
    void flatten(wf_struct_node *node, int depth) {
        if (!node || (node->kind & K_WORD) || depth > MAX_DEPTH) return;
        const int32_t k = node->kind;
        if ((k & K_IMAGE_ZONE) && (x->engines & ZEP_ENGINE_IMAGE)) {
            if (const wf_image_obj *o = wf_image_of_zone(wf, static_cast<const wf_zone *>(node->data)))
                flat.push_back({node, o->pos, F_IMAGE});
            return;
        }
        const bool table = (k & (K_SUPERTABLE | K_TABLE)) != 0;
        if (table) flat.push_back({node, -1, F_CLOSE});
        if (!node->children.empty()) {
            wf_struct_node *first = node->children.front();
            if ((first->kind & K_WORD) || is_anchorish(first)) {
                flat.push_back({first, -1, F_SEQ});
                for (wf_struct_node *ch : node->children) flat.push_back({ch, -1, F_NODE});
            } else {
                for (wf_struct_node *ch : node->children) flatten(ch, depth + 1);
            }
        }
        if (table || (k & (K_ROW | K_CELL | K_SUPERCELL))) flat.push_back({node, -1, F_CLOSE});
    }

    void sequence(wf_node_children &c) {
        // this sequence's place in the flat list (walked in the same order)
        while (seqbase < flat.size() && !(flat[seqbase].mark == F_SEQ && flat[seqbase].n == c.front())) ++seqbase;
        if (seqbase < flat.size()) ++seqbase;
        long last_line_word = -1;
        long anchor_runs = 0;
        bool label_open = false;
        const size_t n = c.size();
        for (size_t i = 0; i < n; ++i) {
            wf_struct_node *node = c[i];
            if (is_anchorish(node)) {
                const bool plain_first = (node->kind & K_PLAIN) != 0;
                size_t end = i;
                while (end < n && !is_word(c[end])) ++end;
                for (size_t j = i; j < end; ++j)
                    if (is_anchorish(c[j])) anchor(c[j]);
                if (static_cast<long>(end) - 1 > last_line_word) ++anchor_runs;
                if (plain_first) x->para_for_anchor = x->para_open;
                i = end - 1;
                continue;
            }
            if (!is_word(node)) continue;
            const wf_word *w = word_of(node);
            int32_t sflags = w->flags2;
            const int32_t k = node->kind;
            if (k & K_LIST_START) {
                x->close_para = 0;
                close_para();
                zep_xml_start_level(x, XML_List, 1);
            }
            if (k & K_ITEM_START) {
                for (int t = zep_xml_get_current_level_type(x); t == XML_Body || t == XML_Item;
                     t = zep_xml_get_current_level_type(x))
                    zep_xml_stop_level(p, x);
                if (zep_xml_get_current_level_type(x) == XML_List) {
                    zep_xml_start_level(x, XML_Item, 1);
                    if (w->flags2 & S_LABEL_START) {
                        zep_xml_start_level(x, XML_Label, 1);
                        label_open = true;
                    }
                }
            }
            if ((k & K_BODY_START) && zep_xml_get_current_level_type(x) == XML_Item) zep_xml_start_level(x, XML_Body, 1);
            const bool record = (k & K_PARA_RECORD) || (w->flags2 & S_PARA_RECORD);
            if (!label_open && !x->para_for_anchor &&
                (x->close_para || (k & K_PARA_START) || (G() == GRAN_PAGE && x->words == 0))) {
                x->close_para = 0;
                close_para();
                if (!record) start_para();
            }
            if (record) {
                if (const zep_para_struct_info *r = para_record(w)) {
                    bool go = true;
                    if (!zep_xml_level_has_ancestor(x, XML_Para))
                        start_para();
                    else if (zep_xml_get_current_level_type(x) == XML_Box)
                        zep_xml_stop_level(p, x);
                    else
                        go = x->para_for_anchor != 0;
                    if (go) {
                        stop_text();
                        zep_xml_start_level(x, XML_Box, 0);
                        xml_fill_polybox(x, para_box(*r, seqbase + i), 0);
                        zep_xml_finalize_current_level_attr(x);
                    }
                }
            }
            if (!label_open && !zep_xml_level_has_ancestor(x, XML_Para)) start_para();
            const bool lines = G() == GRAN_LINE || (G() == GRAN_WORD && line_bit());
            bool as_word = G() == GRAN_WORD;
            if (lines && (static_cast<long>(i) == last_line_word + anchor_runs + 1 || (w->flags1 & W_LINESTART) ||
                          (w->flags1 & W_CELLSTART))) {
                const size_t e = line_end(c, i);
                last_line_word = static_cast<long>(e);
                const wf_box b = line_box(c, i, e);
                if (G() == GRAN_LINE && x->collecting) {
                    stop_text();
                    zep_xml_stop_level_branch(p, x, XML_Line);
                } else if (zep_xml_get_current_level_type(x) == XML_Line) {
                    zep_xml_stop_level(p, x);
                }
                anchor_runs = 0;
                zep_xml_start_level(x, XML_Line, 0);
                xml_fill_polybox(x, b, 0);
                zep_xml_finalize_current_level_attr(x);
            }
            if (as_word) {
                word_element(node, &sflags);
                if (line_bit() && static_cast<long>(i) == last_line_word) {
                    stop_text();
                    zep_xml_stop_level_branch(p, x, XML_Line);
                }
            } else {
                if (!x->collecting) {
                    const wf_snip *s0 = w->glyphcount ? w->glyphs[0].snip : nullptr;
                    if (s0 && (s0->flags & WF_SNIP_ARTIFACT)) {
                        zep_xml_start_level(x, XML_Text, 0);
                        zep_xml_write(x, " artifact=\"true\"");
                        zep_xml_finalize_current_level_attr(x);
                    } else {
                        zep_xml_start_level(x, XML_Text, 1);
                    }
                }
                word_text(node);
                if (G() == GRAN_LINE) {
                    if (static_cast<long>(i) == last_line_word) {
                        stop_text();
                        zep_xml_stop_level_branch(p, x, XML_Line);
                    } else {
                        append_unit(WORD_SEPARATOR);
                    }
                } else if (i + 1 < n) {
                    const int32_t f = w->flags1;
                    if ((f & W_LINEEND) && !(f & W_ZONEEND) && !(f & W_BLOCKEND)) {
                        if (!(c[i + 1]->kind & K_PARA_START)) append_unit(LINE_SEPARATOR);
                    } else {
                        append_unit(WORD_SEPARATOR);
                    }
                }
            }
            ++x->words;
            x->para_for_anchor = 0;
            if (sflags & S_LABEL_END) {
                zep_xml_stop_level_branch(p, x, XML_Label);
                label_open = false;
            }
            if (sflags & S_BODY_END) {
                stop_text();
                close_para();
                if (zep_xml_get_current_level_type(x) == XML_Body) zep_xml_stop_level(p, x);
            }
            if (sflags & S_ITEM_END) zep_xml_stop_level_branch(p, x, XML_Item);
            if (sflags & S_LIST_END)
                for (int l = lists_closed(w); l > 0; --l) zep_xml_stop_level_branch(p, x, XML_List);
        }
        stop_text();
    }

    int walk(wf_struct_node *node, int depth) {
        if (!node || (node->kind & K_WORD)) return 0;
        if (depth > MAX_DEPTH) return 0;
        const int32_t k = node->kind;
        // an image zone with the image engine: its image in reading position
        if ((k & K_IMAGE_ZONE) && (x->engines & ZEP_ENGINE_IMAGE)) {
            if (const wf_image_obj *o = wf_image_of_zone(wf, static_cast<const wf_zone *>(node->data))) {
                stop_text();
                xml_fill_placed_image_from_node(p, x, wf, o->pos, 0);
            }
            return 0;
        }
        const bool table = (k & (K_SUPERTABLE | K_TABLE)) != 0;
        const bool row = (k & K_ROW) != 0;
        const bool cell = (k & (K_CELL | K_SUPERCELL)) != 0;
        if (table) {
            close_para();
            zep_xml_start_level(x, XML_Table, 0);
            xml_fill_polybox(x, *node->box, 0);
            zep_xml_finalize_current_level_attr(x);
        } else if (row) {
            zep_xml_start_level(x, XML_Row, 1);
        } else if (cell) {
            zep_xml_start_level(x, XML_Cell, 0);
            if ((k & K_CELL) && node->data) {
                const auto *tc = static_cast<const wf_table_cell *>(node->data);
                if (tc->rowspan >= 2) zep_xml_printf(x, " rowSpan=\"%d\"", tc->rowspan);
                if (tc->colspan >= 2) zep_xml_printf(x, " colSpan=\"%d\"", tc->colspan);
            } else if ((k & K_SUPERCELL) && node->data) {
                const auto *col = static_cast<const wf_table_column *>(node->data);
                if (col->span >= 2) zep_xml_printf(x, " colSpan=\"%d\"", col->span);
            }
            xml_fill_polybox(x, *node->box, 0);
            zep_xml_finalize_current_level_attr(x);
        }
        if (!node->children.empty()) {
            wf_struct_node *first = node->children.front();
            if ((first->kind & K_WORD) || is_anchorish(first))
                sequence(node->children);
            else
                for (wf_struct_node *ch : node->children) walk(ch, depth + 1);
        }
        if (table || row || cell) {
            close_para();
            zep_xml_stop_level_branch(p, x, table ? XML_Table : row ? XML_Row : XML_Cell);
        }
        return 0;
    }
};

}  // namespace

int xml_fill_text_structure_from_node(ZEP *p, zep_xml_struct *x, wf_context *wf, wf_struct_node *node) {
    if (!node) return -1;
    walker w{p, x, wf, x->page, 0, bas_owner<bas_us, zep_bas_us_delete>{x->core}, {}, 0};
    w.flatten(node, 0);
    return w.walk(node, 0);
}
