// Text chunks for retrieval: the words of the node hierarchy joined with
// the internal separators at the page's granularity, with their glyph
// records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bas_string.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_labels.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_words.h"

namespace wf_detail {
namespace {

enum sep_kind { SEP_NONE = -1, SEP_WORD = 1, SEP_LINE = 2, SEP_PARA = 3 };

const wf_snip *last_run(const wf_word *w) { return w->glyphcount ? w->glyphs[w->glyphcount - 1].snip : nullptr; }
const wf_snip *first_run(const wf_word *w) { return w->glyphcount ? w->glyphs[0].snip : nullptr; }
bool vertical(const wf_snip *s) { return s && s->vertical; }
bool cjk(const wf_snip *s) { return s && (s->classword & WF_CLASS_CJK); }

struct chunker {
    wf_context *ctx;
    wf_hierarchy &h;
    bas_us *text;
    int G;
    bool dehyph;
    bool resort;
    std::vector<wf_word *> line;  // re-sort mode: the words of the line so far
    bool any = false;

    bool anysep = false;  // a separator was put
    size_t units = 0;     // the text units of the records

    static size_t text_units(const wf_snip *s) { return s->unicode ? zep_bas_us_length(s->unicode) : 0; }
    void add_record(wf_snip *s) { add_record(s, text_units(s)); }
    void add_record(wf_snip *s, size_t n) {
        h.glyphs.push_back(wf_chunk_rec::run(s));
        units += n;
    }

    // A separator's place as a copy of its run has it now.
    static wf_chunk_sep place_of(const wf_snip &L) { return wf_chunk_sep{L.end, copy_end(L)}; }

    // From here on the separators' places are kept: a run about to be
    // placed again may be one that a separator before copies.
    void keep_separators() {
        h.keepseps = true;
        for (const wf_chunk_rec &r : h.glyphs)
            if (!r.glyph()) h.seps.push_back(place_of(*r.last()));
    }

    // A run's characters that the glyph entry gives the word: the run
    // itself, or a copy holding only those characters when the run's text
    // is shared with another word (a run with a space in it).
    void add_glyph(const wf_word_glyph &g) {
        wf_snip *s = g.snip;
        // the usual entry ends where its run does: no look-up in the
        // own-end store, and the end stays as it is
        const bool ownend = g.endslot != 0;
        const bas_vector gend = ownend ? wf_glyph_end(ctx, g) : s->end;
        const size_t tl = text_units(s);
        const size_t off = g.charoffset > 0 ? static_cast<size_t>(g.charoffset) : 0;
        const size_t nc = g.nchars > 0 ? static_cast<size_t>(g.nchars) : tl;
        if (nc >= tl || off >= tl) {
            const bool moves = std::memcmp(&s->matrix.e, &g.start.x, sizeof(double)) != 0 ||
                               std::memcmp(&s->matrix.f, &g.start.y, sizeof(double)) != 0 ||
                               (ownend && std::memcmp(&s->end, &gend, sizeof gend) != 0);
            if (moves && anysep && !h.keepseps) keep_separators();
            s->matrix.e = g.start.x;
            s->matrix.f = g.start.y;
            if (ownend) s->end = gend;
            add_record(s, tl);
            return;
        }
        wf_snip *c = wf_copy_snip(ctx, s);
        wf_add_separator_to_storage(ctx, c);
        zep_bas_us_shorten(c->unicode, 0);
        zep_bas_us_write(c->unicode, zep_bas_detail::us_data(s->unicode) + off, std::min(nc, tl - off));
        c->end = gend;
        if (off > 0) {
            // trailing characters of a run sit at its end point
            c->matrix.e = gend.x;
            c->matrix.f = gend.y;
            c->width = 0;
        } else {
            c->matrix.e = g.start.x;
            c->matrix.f = g.start.y;
        }
        add_record(c);
    }

    void accumulate(wf_word *w) {
        const bool dropartifacts = dehyph && !ctx->opts.keephyphenglyphs;
        auto take = [&](const wf_word_glyph &g) {
            if (!g.snip) return;
            if ((g.snip->flags & WF_SNIP_DEHYPH_ARTIFACT) && dropartifacts) return;
            add_glyph(g);
        };
        // a short word's entries are one array: walked without the
        // segment test of each index
        const size_t n = w->glyphcount;
        if (!w->glyphs.segments()) {
            const wf_word_glyph *e = w->glyphs.head();
            for (size_t i = 0; i < n; ++i) take(e[i]);
            return;
        }
        for (size_t i = 0; i < n; ++i) take(w->glyphs[i]);
    }

    void put_word(wf_word *w) {
        if (w->text) zep_bas_us_concat(text, w->text);
        accumulate(w);
        any = true;
    }

    // A separator after word w: its text and a record like a copy of the
    // word's last glyph record, made when it is handed out.
    void put_separator(wf_word *w, int k) {
        const bas_us &sep = ctx->opts.separators[k];
        if (zep_bas_us_length(&sep) == 0) return;
        zep_bas_us_concat(text, &sep);
        const wf_snip *L = last_run(w);
        if (!L) return;
        h.glyphs.push_back(wf_chunk_rec::separator(L, k));
        units += zep_bas_us_length(&sep);
        if (h.keepseps) h.seps.push_back(place_of(*L));
        anysep = true;
    }

    void flush_line() {
        if (line.empty()) return;
        std::stable_sort(line.begin(), line.end(), [](const wf_word *a, const wf_word *b) { return a->logical < b->logical; });
        for (size_t i = 0; i < line.size(); ++i) {
            put_word(line[i]);
            if (i + 1 < line.size() && ctx->words.count > 1) put_separator(line[i], SEP_WORD);
        }
        line.clear();
    }

    // What follows in the traversal: whether anything does, and the word
    // when it is a word's node.
    struct peeked {
        bool any;
        const wf_word *word;
    };
    peeked peek() const {
        if (const wf_word *w = zep_wf_hierarchy_run_word(h, 0)) return {true, w};
        const wf_struct_node *n = zep_wf_get_active_hierarchy_node_child(h.active, 0);
        return {n != nullptr, n && (n->kind & WF_NODE_WORD) ? static_cast<const wf_word *>(n->data) : nullptr};
    }

    void run() {
        wf_word *lastword = nullptr;
        int lastsep = SEP_NONE;
        for (;;) {
            // a word of a run comes without a node: its node would be a
            // plain word's, never a dehyphenation group
            wf_word *runword = zep_wf_hierarchy_run_word(h, 1);
            wf_struct_node *n = nullptr;
            if (!runword) {
                n = zep_wf_get_active_hierarchy_node_child(h.active, 1);
                if (!n) break;
                if (!(n->kind & WF_NODE_WORD)) continue;
                if (!n->data) {
                    if (G == 1 && any) break;
                    continue;
                }
            }
            // a dehyphenation group stands for its parts (taken one by one:
            // no list is built for the usual single word)
            wf_word *w = nullptr;
            auto take_part = [&](wf_word *p) {
                if (resort)
                    line.push_back(p);
                else
                    put_word(p);
                w = p;
            };
            if (runword) {
                take_part(runword);
            } else if (n->kind & WF_NODE_DEHYPH_GROUP) {
                const size_t take = dehyph ? n->children.size() : std::min<size_t>(1, n->children.size());
                n->cursor = static_cast<int>(take);
                for (size_t i = 0; i < take; ++i) take_part(static_cast<wf_word *>(n->children[i]->data));
            } else {
                take_part(static_cast<wf_word *>(n->data));
            }
            if (!w) continue;
            lastword = w;
            lastsep = SEP_NONE;
            const wf_snip *L = last_run(w);
            if (G == 1 && !vertical(L) && !cjk(L)) break;

            const int32_t F = w->flags1;
            bool end;
            int sep;
            const bool lineend = (F & 0x4000) || (F & 0x8000) || (G == 2 && (F & 0x20000));
            // what follows is looked at only where it decides
            if (lineend) {
                if (G == 2) {
                    sep = SEP_NONE;
                    end = true;
                } else if (G == 4) {
                    sep = (w->flags2 & WF_PARA_LAST) ? SEP_PARA : SEP_LINE;
                    end = !peek().any;
                } else if (G == 3) {
                    sep = SEP_LINE;
                    const wf_word *nw = peek().word;
                    end = nw && nw->zone == w->zone ? (F & 0x8000) != 0 : true;
                } else {
                    sep = SEP_WORD;
                    end = true;
                }
                if (resort) flush_line();
            } else {
                sep = SEP_WORD;
                end = G == 1;
            }
            // vertical and CJK text
            if (vertical(L)) {
                // the words of a column run on; a column ends as a line
                // does, with the line separator, as a reader breaks them
                const bool column_end = lineend && (G == 3 || G == 4);
                if (!column_end && (G == 4 || !(L->classword & WF_CLASS_IDEOSTOP) || end)) sep = SEP_NONE;
            } else if (cjk(L) && (G == 4 || !(L->classword & WF_CLASS_IDEOSTOP))) {
                const wf_word *nw = peek().word;
                const wf_snip *N = nw ? first_run(nw) : nullptr;
                if (N && (N->classword & (WF_CLASS_CJK | WF_CLASS_IDEOSTOP)) == WF_CLASS_CJK) {
                    if ((G == 1 || G == 2) && end && nw->zone == w->zone &&
                        wf_get_snippet_ICU_BlockCode(ctx, L) == wf_get_snippet_ICU_BlockCode(ctx, N))
                        end = false;
                    if (G == 4 && (L->classword & WF_CLASS_IDEOGRAPHIC) && (N->classword & WF_CLASS_IDEOGRAPHIC))
                        sep = SEP_NONE;
                }
            }
            if (resort && !lineend) {
                // the separators come when the line is put in logical order
                if (end) break;
                continue;
            }
            if (sep != SEP_NONE && !end && ctx->words.count > 1) {
                put_separator(w, sep);
                lastsep = sep;
            }
            if (end) break;
        }
        flush_line();
        // the page ran out after a separator: it closes nothing
        if (lastsep != SEP_NONE && lastword) drop_trailing_separator(lastsep);
    }

    void drop_trailing_separator(int k) {
        const size_t sl = zep_bas_us_length(&ctx->opts.separators[k]);
        const size_t tl = zep_bas_us_length(text);
        if (sl == 0 || sl > tl) return;
        zep_bas_us_shorten(text, tl - sl);
        if (h.glyphs.empty()) return;
        const wf_snip *g = h.glyphs.back().glyph();
        if (!g) {
            units -= zep_bas_us_length(&ctx->opts.separators[h.glyphs.back().kind()]);
            h.glyphs.pop_back();
            if (h.keepseps && !h.seps.empty()) h.seps.pop_back();
        } else if (g->separator) {
            units -= text_units(g);
            h.glyphs.pop_back();
        }
    }
};

}  // namespace
}  // namespace wf_detail

const bas_us *zep_wf_gettext(wf_context *ctx, int *length) {
    using namespace wf_detail;
    *length = 0;
    wf_hierarchy &h = hierarchy(ctx);
    if (!h.attempted) {
        // marked first: a failure leaves the page without text instead of
        // running the analysis again on half-built state
        h.attempted = 1;
        ctx->result = -1;
        ctx->result = zep_wf_acquire_page_words_list(ctx);
    }
    if (ctx->result != 0) return nullptr;
    h.glyphs.clear();
    h.seps.clear();
    h.keepseps = false;
    h.gcursor = h.scursor = 0;
    if (!ctx->chunktext)
        ctx->chunktext = zep_bas_us_new(ctx->core, nullptr, 0);
    else
        zep_bas_us_shorten(ctx->chunktext, 0);
    if (h.nodes.empty() || !h.active) return ctx->chunktext;
    const int G = ctx->opts.granularity;
    if (G == 4) {
        // the page in one chunk: its records sized at once (a record per
        // glyph entry, a separator at most per word), not grown by doubling
        size_t entries = 0;
        for (size_t i = 0; i < ctx->words.count; ++i) entries += ctx->words.words[i]->glyphcount;
        h.glyphs.reserve(entries + ctx->words.count);
    }
    chunker c{ctx, h, ctx->chunktext, G, ctx->opts.dehyphenate != 0,
              ctx->opts.bidi == 0 && ctx->words.rtlcount > 0 && G >= 2, {}, false, false};
    c.run();
    // the records' text units, counted as they were put
    const size_t len = c.units;
    *length = len > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(len);
    return ctx->chunktext;
}

void zep_wf_release_chunk_text(wf_context *ctx) noexcept {
    if (!ctx || !ctx->chunktext) return;
    // a word's or a line's buffer serves the next chunk (no allocation a
    // chunk); a larger one, a page's text, goes before its output is made
    constexpr size_t KEEP_UNITS = 4096;
    if (ctx->chunktext->capacity <= KEEP_UNITS) {
        zep_bas_us_shorten(ctx->chunktext, 0);
        return;
    }
    zep_bas_us_delete(ctx->chunktext);
    ctx->chunktext = nullptr;
}

const wf_snip *zep_wf_get_ginfo(wf_context *ctx) {
    wf_hierarchy *h = ctx->hier;
    if (!h || h->gcursor >= h->glyphs.size()) return nullptr;
    const wf_chunk_rec r = h->glyphs[h->gcursor++];
    if (const wf_snip *g = r.glyph()) return g;
    const wf_snip &L = *r.last();
    const size_t i = h->scursor++;
    const wf_chunk_sep place = h->keepseps && i < h->seps.size() ? h->seps[i] : wf_detail::chunker::place_of(L);
    wf_detail::separator_record(ctx, L, r.kind(), place, &h->seprec);
    return &h->seprec;
}
