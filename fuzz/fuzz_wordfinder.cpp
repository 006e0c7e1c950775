// The word finder fed directly: a line of page options (docstyle and the
// word finder's groups), a byte of page settings, then glyph records of 12
// bytes each: character kind and value, text length, six picks of geometry
// (0, negative, huge, NaN, infinite and ordinary values) and the font; a
// record with bit 0x20 of its last byte is a vector object instead (flags,
// box, line width and a staircase polyline), handed in before the page is
// finished.
// Every record goes through intake and line accumulation; the page is
// finished, its lines are checked (every snippet accounted for), its words
// and strips are formed and checked (every glyph entry names a run of its
// line, strips closed and in order), it is put into reading order (no word
// lost, each in a zone; a word of a table names a cell of it) with its
// paragraphs (line and paragraph records in order) and deleted. In the
// driver's mode at granularity word a record whose kind byte is 0xF8 or
// more is a cover object instead (kind, and a rectangle from the same
// picks); their anchors are checked after retrieval.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/bas_owner.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "fuzz/fuzz_util.h"
#include "tests/support/wf_page_driver.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"
#include "zep.h"
#include "engine/zep_object.h"

using namespace zep_fuzz::detail;

namespace {

struct fake_doc {
    double rotate;
    const char *direction;
    bas_core *core;  // the word finder's, which frees the maps
    zep_doc_lists *lists = nullptr;
    ~fake_doc() { zep_wf_doc_lists_delete(lists); }
};

// A handle for its bidi object only.
ZEP *bidi_handle() {
    static ZEP *p = ZEP_new();
    return p;
}

const char *const font_names[] = {"Helvetica", "ZapfDingbats", "Wingdings", "T3"};

double cb_rotate(void *user, int) { return static_cast<fake_doc *>(user)->rotate; }
int cb_font_count(void *) { return 4; }
const char *cb_font_name(void *, int font, int full) {
    if (font < 0 || font >= 4) return nullptr;
    return full ? nullptr : font_names[font];
}
const char *cb_direction(void *user) { return static_cast<fake_doc *>(user)->direction; }
int cb_preremoved(void *, int ch) { return ch == 0x0A || ch == 0x200C || ch == 0x200D; }
void cb_tick(void *) {}
void cb_tick_reason(void *, int) {}
int cb_logical(void *user, int direction, int flags, const bas_us *in, bas_us *out, int **map) {
    ZEP *p = bidi_handle();
    if (!p) return 0;
    int *m = nullptr;
    const int n = zep_get_logical_text(p, direction, flags, in, out, map ? &m : nullptr);
    if (map) {
        *map = nullptr;
        const size_t len = zep_bas_us_length(in);
        if (m && len) {
            bas_core *core = static_cast<fake_doc *>(user)->core;
            *map = static_cast<int *>(zep_bas_malloc_impl(core, len * sizeof(int), "fuzz_wordfinder"));
            std::memcpy(*map, m, len * sizeof(int));
        }
        zep_bas_free(p->core, m);
    }
    return n;
}
// Helvetica and ZapfDingbats of one weight, Wingdings bold, T3 a Type 3
// font; the family names are the PDF names'
int cb_font_facts(void *, int font, wf_font_facts *out) {
    if (font < 0 || font >= 4) return -1;
    *out = wf_font_facts{nullptr, font == 2 ? 700 : 400, font == 3 ? 1 : 0};
    return 1;
}
zep_doc_lists *cb_doc_lists(void *user) {
    fake_doc *d = static_cast<fake_doc *>(user);
    if (!d->lists) d->lists = zep_wf_doc_lists_new(d->core);
    return d->lists;
}
// colour ids 0 to 3 stand for rendering modes 0 to 3
int cb_rendering(void *, int colorid) { return colorid >= 0 && colorid < 4 ? colorid : -1; }
int cb_diacritical(void *, int ch, int *flag) { return zep_get_diacritical_character(ch, flag); }
int cb_accented(void *, int base, int mark, int position) { return zep_get_accented_character(base, mark, position); }

// Characters weighted toward what pages hold.
uint16_t character(unsigned kind, unsigned v) {
    static const uint16_t hyphens[] = {0x2D, 0xAD, 0x2010, 0x2011, 0x2212, 0xFF0D};
    static const uint16_t spaces[] = {0x20, 0x20, 0xA0, 0x2002, 0x3000, 0x09};
    static const uint16_t punct[] = {'.', ',', ';', ':', '!', '?', '(', ')', '/', '+', 0x3002, 0xFF0C, 0x2022};
    switch (kind % 14) {
    case 0:
    case 1:
    case 2: return static_cast<uint16_t>('a' + v % 26 - (v & 0x100 ? 32 : 0));
    case 3: return static_cast<uint16_t>('0' + v % 10);
    case 4: return punct[v % std::size(punct)];
    case 5: return hyphens[v % std::size(hyphens)];
    case 6: return spaces[v % std::size(spaces)];
    case 7: return static_cast<uint16_t>(0x05D0 + v % 27);
    case 8: return static_cast<uint16_t>(0x0627 + v % 26);
    case 9: return static_cast<uint16_t>(0x4E00 + v % 0x5000);
    case 10: return static_cast<uint16_t>(0x0300 + v % 0x70);
    case 11: return static_cast<uint16_t>(0xE000 + v % 0x1900);
    case 12: return 0xFDD0;
    default: return static_cast<uint16_t>(v);  // any unit, surrogates too
    }
}

double pick(unsigned b, double ordinary) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    static const double special[] = {0, -1, 1e308, -1e308, nan, inf, -inf, 1e-300, 3.14159265358979 / 2, 0.5};
    return b < 16 ? special[b % std::size(special)] : ordinary * (b / 16.0);
}

// A rectilinear staircase of n steps from a start point for the vector
// objects of the input.
struct fuzz_polyline {
    double x, y;
    unsigned steps;
    double dx, dy;
};
int next_fuzz_segment(const void *source, int *index, int *orientation, double seg[4]) {
    const auto *p = static_cast<const fuzz_polyline *>(source);
    if (*index < 0 || static_cast<unsigned>(*index) >= p->steps * 2u) return 0;
    const int k = (*index)++;
    const double x = p->x + (k / 2) * p->dx, y = p->y + ((k + 1) / 2) * p->dy;
    seg[0] = x;
    seg[1] = y;
    seg[2] = (k & 1) ? x : x + p->dx;
    seg[3] = (k & 1) ? y + p->dy : y;
    *orientation = (k & 1) ? 64 : 32;
    return 1;
}

// Every snippet placed ends in one line or was taken out (a dropped space,
// a removed shadow, an accent combined); cells stay inside their line.
void check_lines(const wf_context *ctx) {
    size_t in_lines = 0, separators = 0;
    for (size_t i = 0; i < wf_get_number_snip_lines(ctx); ++i) {
        const wf_snip_line &l = *wf_get_line(ctx, i);
        in_lines += l.snips.count;
        for (size_t j = 0; j < l.snips.count; ++j) separators += wf_line_snip(l, j)->separator != 0;
        for (size_t c = 0; c < l.cells.count; ++c)
            if (wf_cell_first(l, c) + wf_line_cell_at(l, c).count > l.snips.count) std::abort();
    }
    const size_t open = wf_cur_line_count(ctx);
    if (std::getenv("WF_DEBUG"))
        std::fprintf(stderr, "lines %zu open %zu sep %zu dropped %zu shadows %zu\n", in_lines, open, separators,
                     ctx->spaces_dropped, ctx->shadows_removed);
    if (in_lines + open - separators + ctx->spaces_dropped + ctx->shadows_removed + ctx->diacritics_combined !=
        ctx->accumulated) {
        std::fprintf(stderr, "lines %zu open %zu sep %zu dropped %zu shadows %zu diacritics %zu accumulated %zu\n", in_lines,
                     open, separators, ctx->spaces_dropped, ctx->shadows_removed, ctx->diacritics_combined, ctx->accumulated);
        std::abort();
    }
}

// Words: each glyph entry names the run at its index in the word's line and
// takes no more characters than the run has; strips are closed, in word
// order, and their words carry their number.
void check_words(const wf_context *ctx) {
    const wf_word_list &wl = ctx->words;
    for (size_t i = 0; i < wl.count; ++i) {
        const wf_word &w = *wl.words[i];
        if (w.id != static_cast<int>(i) || w.line < 0 || static_cast<size_t>(w.line) >= ctx->nlines) std::abort();
        const wf_snip_line &l = ctx->lines[w.line];
        for (size_t k = 0; k < w.glyphcount; ++k) {
            const wf_word_glyph &g = w.glyphs[k];
            if (g.runindex < 0 || static_cast<size_t>(g.runindex) >= l.snips.count) std::abort();
            // a run merged into another line (simpleline) moved with it
            if (wf_line_snip(l, g.runindex) != g.snip) std::abort();
            if (g.nchars <= 0 || static_cast<size_t>(g.nchars) > zep_bas_us_length(g.snip->unicode)) std::abort();
        }
    }
    if (!ctx->lsf) return;
    int last = -1;
    for (size_t i = 0; i < ctx->lsf->nstrips; ++i) {
        const wf_strip &s = *ctx->lsf->strips[i];
        if ((s.flags & WF_STRIP_OPEN) || s.firstword > s.lastword || s.firstword <= last ||
            static_cast<size_t>(s.lastword) >= wl.count)
            std::abort();
        last = s.lastword;
        for (size_t c = 0; c < s.row.ncells; ++c)
            if (s.row.cells[c].index < 0) std::abort();
    }
}

// After the analysis every word made is in the list once and in a zone.
void check_order(const wf_context *ctx) {
    const wf_word_list &l = ctx->words;
    // ids are the positions words were added at: a permutation of them
    // means no word was lost or doubled
    const size_t nz = ctx->lsf ? ctx->lsf->nzones : 0;
    std::vector<char> seen(l.count);
    for (size_t i = 0; i < l.count; ++i) {
        const wf_word *w = l.words[i];
        if (w->id < 0 || static_cast<size_t>(w->id) >= l.count || seen[static_cast<size_t>(w->id)]++) std::abort();
        if (nz && (w->zone < 1 || static_cast<size_t>(w->zone) > nz)) std::abort();
    }
    // no word is left in a zone that another absorbed (zones are found by
    // their number: the zone order moves them in the list)
    std::vector<char> live(nz);
    for (size_t i = 0; i < nz; ++i) {
        const int ix = ctx->lsf->zones[i]->index;
        if (ix >= 0 && static_cast<size_t>(ix) < nz) live[static_cast<size_t>(ix)] = 1;
    }
    for (size_t i = 0; i < l.count && nz; ++i)
        if (!live[static_cast<size_t>(l.words[i]->zone - 1)]) std::abort();
    // every zone's frame keeps within its limits; absorbed zones hold nothing
    for (size_t i = 0; i < nz; ++i) {
        const wf_zone *z = ctx->lsf->zones[i];
        const wf_table_frame &F = z->tab.frame;
        if (z->index < 0 && (z->tab.data.count || F.nrows)) std::abort();
        if (F.nrows > WF_GRID_MAX_ROWS || F.nsecs > F.nrows) std::abort();
        for (size_t s = 0; s < F.nsecs; ++s) {
            const wf_table_section *S = F.secs[s];
            if (S->first < 0 || S->first > S->last || static_cast<size_t>(S->last) >= F.nrows || !S->cells) std::abort();
            if (S->ncells != S->ncols * static_cast<size_t>(S->last - S->first + 1)) std::abort();
        }
        for (size_t e = 0; e < z->tab.data.count; ++e)
            for (size_t k = 0; k < z->tab.data.rows[e]->count; ++k) {
                const int r = z->tab.data.rows[e]->boxes[k].row;
                if (r < -1 || (r >= 0 && static_cast<size_t>(r) >= F.nrows)) std::abort();
            }
    }
    // a word of a table zone names a cell of its table (or none)
    std::vector<const wf_zone *> byzone(nz, nullptr);
    for (size_t i = 0; i < nz; ++i) {
        const int ix = ctx->lsf->zones[i]->index;
        if (ix >= 0 && static_cast<size_t>(ix) < nz) byzone[static_cast<size_t>(ix)] = ctx->lsf->zones[i];
    }
    for (size_t i = 0; i < l.count; ++i) {
        const wf_word *w = l.words[i];
        const wf_word_ext &e = wf_word_ext_of(w);
        if (w->zone < 1 || static_cast<size_t>(w->zone) > nz || !e.cellids[0]) continue;
        const wf_table_frame &F = byzone[static_cast<size_t>(w->zone - 1)]->tab.frame;
        if (!F.istable) continue;
        const int r = wf_table_cell_row(e.cellids[0]), c = wf_table_cell_column(e.cellids[0]);
        bool found = false;
        for (size_t s = 0; s < F.nsecs && !found; ++s)
            found = r >= F.secs[s]->first && r <= F.secs[s]->last && c >= 0 && static_cast<size_t>(c) < F.secs[s]->ncols;
        if (!found || e.index2[0] != r || e.index2[1] != c) std::abort();
    }
}

// Line records cut the word list into ordered lines; paragraph records
// begin at words of the list (or were merged) with ordinals in order.
void check_paragraphs(const wf_context *ctx) {
    const int n = static_cast<int>(ctx->words.count);
    int prev = -1;
    for (int i = 0; i < wf_line_record_count(ctx); ++i) {
        const zep_line_struct_info *r = wf_line_record(ctx, i);
        if (r->first <= prev || r->content < r->first || r->content > r->last || r->last >= n) std::abort();
        if (r->state < WF_LINE_NONE || r->state > WF_LINE_LISTPARA) std::abort();
        prev = r->last;
    }
    int ordinal = 0;
    for (int i = 0; i < wf_para_record_count(ctx); ++i) {
        const zep_para_struct_info *p = wf_para_record(ctx, i);
        if (p->first < -1 || p->first >= n || p->ordinal < ordinal) std::abort();
        ordinal = p->ordinal;
    }
}

// Cover objects: start and end words are words of the page (or none,
// both), placeholders are no more than the objects, and the hierarchy
// holds at most one start and one end anchor of each.
void check_covers(const wf_context *ctx) {
    const size_t n = zep_wf_cover_count(ctx);
    if (zep_wf_pseudo_word_count(ctx) > n) std::abort();
    if (std::getenv("WF_DEBUG")) std::fprintf(stderr, "covers %zu placeholders %zu\n", n, zep_wf_pseudo_word_count(ctx));
    std::vector<int> anchors(n);
    for (size_t i = 0; i < n; ++i) {
        const wf_cover_obj *o = zep_wf_get_cover_obj(ctx, static_cast<int>(i));
        if ((o->startword < 0) != (o->endword < 0)) std::abort();
        if (o->startword >= static_cast<int>(ctx->words.count) || o->endword >= static_cast<int>(ctx->words.count))
            std::abort();
    }
    if (!ctx->hier) return;
    for (const wf_struct_node &node : ctx->hier->nodes) {
        if (!(node.kind & WF_NODE_ANCHOR)) continue;
        const auto *o = static_cast<const wf_cover_obj *>(node.data);
        const wf_cover_obj *first = n ? zep_wf_get_cover_obj(ctx, 0) : nullptr;
        if (!first || o < first || o >= first + n) std::abort();
        if (++anchors[static_cast<size_t>(o - first)] > 2) std::abort();
    }
}

// Every chunk of the page: its length is its glyph records' text, the
// chunks end, and a failed analysis stays failed. With midway, every word's
// node is made after the first chunk, as the XML writer has them made, and
// retrieval goes on from where it stood.
void retrieve_all(fuzz_core &core, wf_context *ctx, bool midway) {
    // one call; false when it raised
    auto next = [&](const bas_us **t, int *len) {
        bool ok = false;
        core.run([&] {
            *t = zep_wf_gettext(ctx, len);
            ok = true;
        });
        return ok;
    };
    const size_t limit = 4 * (ctx->nlines + 4) * 1024;
    for (size_t n = 0;; ++n) {
        if (n > limit) abort();
        const bas_us *t = nullptr;
        int len = -1;
        if (!next(&t, &len)) {
            // a failed analysis stays failed
            if (next(&t, &len) && (t || len != 0)) abort();
            return;
        }
        if (!t) {
            if (len != 0) abort();
            return;
        }
        size_t units = 0;
        while (const wf_snip *g = zep_wf_get_ginfo(ctx)) units += g->unicode ? zep_bas_us_length(g->unicode) : 0;
        if (static_cast<size_t>(len) != units) abort();
        if (zep_bas_us_length(t) == 0) return;
        if (midway && n == 0 && ctx->hier) core.run([&] { wf_detail::make_word_nodes(*ctx->hier); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(data, '\n', size < 512 ? size : 512));
    const std::string opts = nl ? std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(nl - data)) : "";
    if (nl) {
        size -= static_cast<size_t>(nl - data) + 1;
        data = nl + 1;
    }
    const unsigned settings = take_byte(data, size);
    fuzz_core core;
    fake_doc doc{static_cast<double>((settings & 3) * 90), (settings & 4) ? "R2L" : (settings & 8) ? "L2R" : nullptr,
                 core};
    const wf_doc_callbacks cb{&doc, cb_rotate, cb_font_count, cb_font_name, cb_direction, cb_preremoved, cb_tick,
                              cb_rendering,  cb_diacritical, cb_accented, cb_tick_reason, cb_logical, nullptr,
                              cb_font_facts, cb_doc_lists};

    wf_options o{};
    bool parsed = false;
    core.run([&] {
        bas_resopt *ro = zep_bas_parse_optionlist(core, opts.c_str(), zep__get_open_page_options(), 1);
        bas_owner<bas_resopt, zep_bas_cleanup_optionlist> g{core, ro};
        parsed = true;
        zep_wf_parse_optionlists(core, &cb, (settings & 16) != 0, &o, ro);
    });
    if (parsed && o.spacewidths.core) {
        o.pagenumber = 1;
        // the page driver with retrieval at every granularity, or the
        // stages one by one with their checks
        const bool driver = (settings & 128) != 0;
        o.granularity = driver ? 1 + static_cast<int>(size % 4) : 1;
        o.pagebox[0] = o.pagebox[1] = 0;
        o.pagebox[2] = (settings & 32) ? 1e308 : 612;
        o.pagebox[3] = 792;
        wf_context *ctx = nullptr;
        core.run([&] { ctx = zep_wf_start_word_finder(core, &cb, 0, 1, 612, 792, &o); });
        if (ctx) {
            bas_us *text = nullptr;
            core.run([&] { text = zep_bas_us_new(core, nullptr, 0); });
            // records with bit 0x20 of their last byte are vector objects
            std::vector<wf_vec_object> vecs;
            std::vector<fuzz_polyline> polys;
            polys.reserve(64);
            while (text && size >= 12) {
                const uint8_t *r = data;
                data += 12;
                size -= 12;
                if (driver && o.granularity == 1 && r[0] >= 0xF8) {
                    const double x = pick(r[3], 40), y = pick(r[4], 60);
                    const double rect[4] = {x, y, x + pick(r[7], 6), y + pick(r[8], 3)};
                    core.run([&] { zep_xml_acquire_page_cover_object(ctx, 1 + r[1] % 3, r[2], rect); });
                    continue;
                }
                if ((r[11] & 0x38) == 0x38) {
                    // a placed image of the page, for the image zones
                    const wf_image_info im{pick(r[3], 40), pick(r[4], 60), pick(r[5], 40), pick(r[7], 40),
                                           pick(r[6], 90), pick(r[8], 30), r[9], r[10] << 8};
                    core.run([&] { zep_wf_add_page_image(ctx, &im); });
                    continue;
                }
                if ((r[11] & 0x20) && polys.size() < 64) {
                    polys.push_back(fuzz_polyline{pick(r[3], 40), pick(r[4], 60), r[5], pick(r[6], 8), pick(r[7], 8)});
                    const int flags = static_cast<int>(static_cast<unsigned>(r[0]) | static_cast<unsigned>(r[1]) << 8 |
                                                       static_cast<unsigned>(r[2] & 0xF) << 16);
                    vecs.push_back(wf_vec_object{flags, pick(r[3], 40), pick(r[4], 60), pick(r[8], 40), pick(r[9], 60),
                                                 pick(r[10], 0.1), (r[2] & 0x80) ? next_fuzz_segment : nullptr,
                                                 &polys.back()});
                    continue;
                }
                wf_snip_in s{};
                const double fs = pick(r[5], 12);
                const double alpha = pick(r[6], 0.8);
                const double c = zep_bas_cos(alpha), si = zep_bas_sin(alpha);
                s.set_matrix(bas_matrix{c, si, -si, c, pick(r[3], 40), pick(r[4], 60)});
                s.set_rotation(s.tm);
                s.alpha = alpha;
                s.beta = alpha + 1.5707963267948966;
                s.fsvec = bas_vector{-si * fs, c * fs};
                s.width = pick(r[7], 6);
                s.height = s.fontsize();
                s.end = s.advend = bas_vector{s.matrix.e + c * s.width, s.matrix.f + si * s.width};
                s.spacewidth = pick(r[8], 3);
                s.leading = (r[11] & 0x80) ? pick(r[9], 1) : 0;
                s.colorid = (r[10] & 0x80) ? (r[10] >> 5 & 3) : -1;
                s.fontid = r[10] % 5 == 4 ? 99 : r[10] % 5;
                s.vertical = r[11] & 1;
                s.includebox = (r[11] & 0x40) ? 1 : 0;
                core.run([&] {
                    zep_bas_us_shorten(text, 0);
                    const unsigned v = static_cast<unsigned>(r[1]) | static_cast<unsigned>(r[2]) << 8;
                    for (unsigned k = 0; k <= (r[11] >> 1 & 3); ++k) zep_bas_us_putc(text, character(r[0], v + k));
                    s.unicode = text;
                    zep_wf_register_snip(ctx, &s);
                    wf_set_snippet_ICU_properties(ctx, &s);
                    wf_snippet_class_break(ctx, &s);
                    wf_ucval_possible_bullet(ctx, zep_bas_detail::us_data(text)[0], s.fontid);
                });
            }
            core.run([&] { zep_wf_register_vector_objects(ctx, vecs.data(), vecs.size(), 4); });
            core.run([&] { zep_wf_finalize_text_accumulation(ctx); });
            if (settings & 64) core.run([&] { wf_snip_merge_horz_lines(ctx); });
            check_lines(ctx);
            if (driver) {
                retrieve_all(core, ctx, (size / 4) % 2 != 0);
                check_paragraphs(ctx);
                check_covers(ctx);
            }
            bool formed = false;
            if (!driver) core.run([&] {
                if (ctx->opts.structures > 0) wf_acquare_vector_geometry(ctx);
                wf_run_word_step(ctx);
                formed = true;
            });
            if (formed) {
                check_lines(ctx);
                check_words(ctx);
                bool ordered = false;
                core.run([&] {
                    wf_run_order_step(ctx);
                    ordered = true;
                });
                if (ordered) {
                    check_order(ctx);
                    check_paragraphs(ctx);
                }
            }
            if (text) zep_bas_us_delete(text);
            zep_wf_stop_word_finder(ctx);
        }
    }
    if (parsed) zep_wf_options_release(&o);
    return 0;
}
