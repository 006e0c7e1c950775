// The words of a page, in the order word formation makes them. The word
// records and their glyph entries are kept in chunks that never move, so
// that what points into them stays valid until the page is closed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_words.h"

static_assert(WF_FRAME_ROTATED == 1, "wf_word::rotated holds the one bit");

namespace {

constexpr size_t GLYPH_CHUNK = WF_GLYPH_SEGMENT;

// The chunks go to the handle's spare storage while it has room.
void release_glyph_chunks(wf_context *ctx, wf_glyph_chunks &g) noexcept {
    bas_core *core = ctx->core;
    for (size_t i = 0; i < g.nchunks; ++i)
        if (!wf_spare_keep_glyph_chunk(ctx, g.chunks[i])) zep_bas_free(core, g.chunks[i]);
    if (g.chunks) zep_bas_free(core, g.chunks);
    if (g.ownends) zep_bas_free(core, g.ownends);
    g = wf_glyph_chunks{};
}

// n contiguous entries from the chunks (n at most a chunk); whole: a fresh
// chunk even when the last one has room.
wf_word_glyph *take_glyphs(wf_context *ctx, size_t n, bool whole = false) {
    bas_core *core = ctx->core;
    wf_glyph_chunks &g = ctx->words.glyphs;
    if (g.nchunks == 0 || GLYPH_CHUNK - g.used < n || (whole && g.used)) {
        const char *tag = "wf_set_word_snip_list";
        if (g.nchunks == g.chunkcap) {
            const size_t cap = g.chunkcap ? zep_bas_size_mul(core, g.chunkcap, 2, tag) : 16;
            g.chunks = static_cast<wf_word_glyph **>(
                zep_bas_realloc_impl(core, g.chunks, zep_bas_size_mul(core, cap, sizeof(wf_word_glyph *), tag), tag));
            g.chunkcap = cap;
        }
        // one the last page kept when there is one
        void *kept = wf_spare_take_glyph_chunk(ctx);
        if (!kept) kept = zep_bas_malloc_impl(core, GLYPH_CHUNK * sizeof(wf_word_glyph), tag);
        g.chunks[g.nchunks++] = static_cast<wf_word_glyph *>(kept);
        g.used = 0;
    }
    wf_word_glyph *p = g.chunks[g.nchunks - 1] + g.used;
    g.used += n;
    return p;
}

void release_word(const wf_context *ctx, wf_word *w) noexcept {
    bas_core *core = ctx->core;
    wf_release_word_text(ctx, w);
    if (w->glyphs.segments()) zep_bas_free(core, w->glyphs.segments());
    w->glyphs = wf_word_glyphs{};
    w->glyphcount = w->glyphroom = 0;
    // nothing left to read from runs
    w->dominant = WF_NO_DOMINANT;
    w->fromrun = 0;
}

// Room for n entries (more than a segment) in whole segments: the word's
// entries so far move into its first segment when it had none. The first
// segment is taken before the table, so that a failure leaves the word as
// it was; the count of segments is the word's capacity.
void reserve_segments(wf_context *ctx, wf_word *word, size_t n) {
    bas_core *core = ctx->core;
    const char *tag = "wf_set_word_snip_list";
    wf_word_glyphs &g = word->glyphs;
    wf_word_glyph **table = g.segments();
    const size_t have = table ? word->glyphroom : 0;
    const size_t need = n / GLYPH_CHUNK + (n % GLYPH_CHUNK != 0);
    // the room is counted in segments of 16 bits
    if (need > UINT16_MAX) zep_bas_fail_size(core, tag, const_cast<char *>(tag));
    wf_word_glyph *first = nullptr;
    if (have == 0) {
        first = take_glyphs(ctx, GLYPH_CHUNK, true);
        if (word->glyphcount) std::memcpy(first, g.head(), word->glyphcount * sizeof(wf_word_glyph));
    }
    // the table holds a power of two of segments
    const size_t tablecap = have ? std::bit_ceil(have) : 0;
    if (need > tablecap) {
        const size_t cap = std::bit_ceil(need);
        table = static_cast<wf_word_glyph **>(
            zep_bas_realloc_impl(core, table, zep_bas_size_mul(core, cap, sizeof(wf_word_glyph *), tag), tag));
        if (!first) g.set_segments(table);
    }
    size_t k = have;
    if (first) {
        table[0] = first;
        g.set_segments(table);
        word->glyphroom = 1;
        k = 1;
    }
    for (; k < need; ++k) {
        table[k] = take_glyphs(ctx, GLYPH_CHUNK, true);
        ++word->glyphroom;
    }
}

}  // namespace

void wf_initalize_word_list(wf_context *ctx) {
    wf_word_list &l = ctx->words;
    if (!l.words) {
        const char *tag = "wf_initalize_word_list";
        l.words = static_cast<wf_word **>(
            zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, 100, sizeof(wf_word *), tag), tag));
        l.capacity = 100;
    }
    if (!l.store) {
        static const bas_ced word_ced = {sizeof(wf_word), nullptr, nullptr, nullptr};
        static const bas_vtr_parms word_parms = {0, 512, 16};
        l.store = zep_bas_vtr_new(ctx->core, &word_ced, nullptr, &word_parms);
    }
    l.count = l.rtlcount = 0;
    l.pagenumber = ctx->pagenumber;
}

void wf_free_word(wf_context *ctx, wf_word *w) noexcept {
    // the record and its entries stay in the chunks until the page closes
    if (w) release_word(ctx, w);
}

void wf_free_word_list(wf_context *ctx) noexcept {
    wf_word_list &l = ctx->words;
    if (ctx->chunktext) {
        zep_bas_us_delete(ctx->chunktext);
        ctx->chunktext = nullptr;
    }
    if (l.store) {
        const int n = zep_bas_vtr_size(l.store);
        for (int i = 0; i < n; ++i) release_word(ctx, zep_bas_detail::vtr_at_t<wf_word>(l.store, i));
        if (!wf_spare_keep(ctx, true, l.store)) zep_bas_vtr_delete(l.store);
        l.store = nullptr;
    }
    if (l.extstore) zep_bas_vtr_delete(l.extstore);
    l.extstore = nullptr;
    release_glyph_chunks(ctx, l.glyphs);
    if (l.words) zep_bas_free(ctx->core, l.words);
    l.words = nullptr;
    l.count = l.rtlcount = 0;
    l.capacity = 0;
}

namespace {

wf_word *create_word(wf_context *ctx, bas_us *text, bool owned) {
    if (!ctx->words.store) wf_initalize_word_list(ctx);
    bas_scope_exit drop{[&] {
        if (owned) zep_bas_us_delete(text);
    }};
    wf_word *w = &zep_bas_vtr_push(ctx->words.store, wf_word);
    drop.release();
    std::memset(static_cast<void *>(w), 0, sizeof *w);
    w->id = w->logical = -1;
    w->dominant = WF_NO_DOMINANT;
    w->frame = wf_word_frame{1, 0};
    w->text = text;
    return w;
}

}  // namespace

int wf_create_word(wf_context *ctx, wf_word **word) {
    *word = create_word(ctx, zep_bas_us_new(ctx->core, nullptr, 0), true);
    return 0;
}

wf_word *wf_detail::create_word_with_text(wf_context *ctx, const uint16_t *units, size_t n) {
    if (n == 1) return create_word(ctx, wf_word_unit_text(ctx, units[0]), false);
    return create_word(ctx, zep_bas_us_new(ctx->core, units, n), true);
}

wf_word_ext &wf_word_ext_mut(wf_context *ctx, wf_word *w) {
    if (w->ext) return *const_cast<wf_word_ext *>(w->ext);
    wf_word_list &l = ctx->words;
    if (!l.extstore) {
        static const bas_ced ext_ced = {sizeof(wf_word_ext), nullptr, nullptr, nullptr};
        static const bas_vtr_parms ext_parms = {0, 256, 16};
        l.extstore = zep_bas_vtr_new(ctx->core, &ext_ced, nullptr, &ext_parms);
    }
    wf_word_ext *e = &zep_bas_vtr_push(l.extstore, wf_word_ext);
    *e = wf_word_ext_none;
    w->ext = e;
    return *e;
}

namespace {
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }
}  // namespace

bas_matrix wf_word_frame_of(const wf_word *w) {
    const wf_word_ext &e = wf_word_ext_of(w);
    if (e.ownframe) return bas_matrix{w->frame.a, w->frame.b, e.framec, e.framed, 0, 0};
    return bas_matrix{w->frame.a, w->frame.b, std::copysign(w->frame.b, w->framecneg ? -1.0 : 1.0), w->frame.a, 0, 0};
}

void wf_word_set_frame(wf_context *ctx, wf_word *w, const bas_matrix &m) {
    w->frame = wf_word_frame{m.a, m.b};
    w->framecneg = std::signbit(m.c) ? 1 : 0;
    // bit for bit, so that a signed zero reads back as it was
    const bool turn = same_bits(std::fabs(m.c), std::fabs(m.b)) && same_bits(m.d, m.a);
    if (turn && !wf_word_ext_of(w).ownframe) return;
    wf_word_ext &e = wf_word_ext_mut(ctx, w);
    e.ownframe = turn ? 0 : 1;
    e.framec = turn ? 0 : m.c;
    e.framed = turn ? 0 : m.d;
}

void wf_detail::fit_word_list(wf_context *ctx, size_t n) {
    wf_word_list &l = ctx->words;
    const char *tag = "wf_add_word_to_list";
    // one slot past the last word stays free, as adding keeps it
    const size_t cap = zep_bas_size_add(ctx->core, zep_bas_size_add(ctx->core, l.count, n, tag), 1, tag);
    if (cap == l.capacity) return;
    l.words = static_cast<wf_word **>(
        zep_bas_realloc_impl(ctx->core, l.words, zep_bas_size_mul(ctx->core, cap, sizeof(wf_word *), tag), tag));
    l.capacity = cap;
}

void wf_add_word_to_list(wf_context *ctx, wf_word *word) {
    wf_word_list &l = ctx->words;
    if (l.count + 1 >= l.capacity) {
        const char *tag = "wf_add_word_to_list";
        const size_t cap = l.capacity ? zep_bas_size_mul(ctx->core, l.capacity, 2, tag) : 100;
        l.words = static_cast<wf_word **>(
            zep_bas_realloc_impl(ctx->core, l.words, zep_bas_size_mul(ctx->core, cap, sizeof(wf_word *), tag), tag));
        l.capacity = cap;
    }
    const int id = l.count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(l.count);
    word->id = word->logical = id;
    if (word->flags1 & WF_WORD_RTL) ++l.rtlcount;
    l.words[l.count++] = word;
}

void wf_word_reserve_glyphs(wf_context *ctx, wf_word *word, size_t n) {
    const size_t have = wf_word_glyphcap(word);
    if (n <= have) return;
    // counted in 32 bits: a page holds far fewer glyph runs
    if (n > UINT32_MAX) zep_bas_fail_size(ctx->core, "wf_set_word_snip_list", const_cast<char *>("wf_set_word_snip_list"));
    if (n > GLYPH_CHUNK) {
        reserve_segments(ctx, word, n);
        return;
    }
    // the first run is as long as asked (most words never grow); a later
    // one twice as long, the old entries copied; the old run is left in
    // its chunk until the page closes
    const size_t cap = have == 0 ? n : std::min(n < 4 ? 4 : 2 * n, GLYPH_CHUNK);
    // a run that ends the last chunk's used part grows where it is: a word
    // that keeps growing (letters joined one by one) is then not copied
    wf_glyph_chunks &g = ctx->words.glyphs;
    wf_word_glyph *head = word->glyphs.head();
    if (head && g.nchunks && head + have == g.chunks[g.nchunks - 1] + g.used) {
        const size_t start = static_cast<size_t>(head - g.chunks[g.nchunks - 1]);
        if (cap <= GLYPH_CHUNK - start) {
            g.used = start + cap;
            word->glyphroom = static_cast<uint16_t>(cap);  // at most a segment
            return;
        }
    }
    wf_word_glyph *p = take_glyphs(ctx, cap);
    if (word->glyphcount) std::memcpy(p, head, word->glyphcount * sizeof(wf_word_glyph));
    word->glyphs.set_head(p);
    word->glyphroom = static_cast<uint16_t>(cap);
}

void wf_word_push_glyph(wf_context *ctx, wf_word *word, const wf_word_glyph &g) {
    if (word->glyphcount == wf_word_glyphcap(word)) wf_word_reserve_glyphs(ctx, word, word->glyphcount + 1);
    word->glyphs[word->glyphcount++] = g;
    if (word->glyphcount == 1) {
        wf_word_note_first_run(word);
    } else {
        const wf_snip *f = word->glyphs[0].snip;
        if (!f || !g.snip || g.snip->fontsize() != f->fontsize()) word->mixedsizes = 1;
    }
}

void wf_word_note_first_run(wf_word *word) {
    const wf_snip *f = word->glyphcount ? word->glyphs[0].snip : nullptr;
    uint8_t mixed = 0;
    for (size_t i = 1; i < word->glyphcount && !mixed; ++i) {
        const wf_snip *s = word->glyphs[i].snip;
        if (!f || !s || s->fontsize() != f->fontsize()) mixed = 1;
    }
    word->mixedsizes = mixed & 1u;
}

void wf_word_set_sizes(wf_context *ctx, wf_word *w, double fontsize, double stripsize) {
    const double f = w->dominant != WF_NO_DOMINANT ? w->glyphs[w->dominant].snip->fontsize() : 0;
    const double s = w->dominant != WF_NO_DOMINANT ? w->glyphs[w->dominant].snip->boxfontsize() : 0;
    const bool same = std::memcmp(&f, &fontsize, sizeof f) == 0 && std::memcmp(&s, &stripsize, sizeof s) == 0;
    if (same && !wf_word_ext_of(w).ownsizes) return;
    wf_word_ext &e = wf_word_ext_mut(ctx, w);
    e.ownsizes = same ? 0 : 1;
    e.fontsize = same ? 0 : fontsize;
    e.stripsize = same ? 0 : stripsize;
}

bas_vector wf_glyph_end(const wf_context *ctx, const wf_word_glyph &g) {
    if (g.endslot == 0) return g.snip ? g.snip->end : bas_vector{0, 0};
    const wf_glyph_chunks &c = ctx->words.glyphs;
    return g.endslot <= c.nownends ? c.ownends[g.endslot - 1] : bas_vector{0, 0};
}

void wf_glyph_keep_end(wf_context *ctx, wf_word_glyph *g, const bas_vector &v) {
    wf_glyph_chunks &c = ctx->words.glyphs;
    const char *tag = "wf_set_word_snip_list";
    // slots are numbered from 1 in 32 bits
    if (c.nownends >= UINT32_MAX - 1) zep_bas_fail_size(ctx->core, tag, const_cast<char *>(tag));
    if (c.nownends == c.ownendcap) {
        const size_t cap = c.ownendcap ? zep_bas_size_mul(ctx->core, c.ownendcap, 2, tag) : 64;
        c.ownends = static_cast<bas_vector *>(
            zep_bas_realloc_impl(ctx->core, c.ownends, zep_bas_size_mul(ctx->core, cap, sizeof(bas_vector), tag), tag));
        c.ownendcap = cap;
    }
    c.ownends[c.nownends++] = v;
    g->endslot = static_cast<uint32_t>(c.nownends);
}

void wf_glyph_set_end(wf_context *ctx, wf_word_glyph *g, const bas_vector &v) {
    // an end kept apart stays apart: its run may be another entry's too
    if (g->endslot == 0 && g->snip && std::memcmp(&g->snip->end, &v, sizeof v) == 0) return;
    wf_glyph_keep_end(ctx, g, v);
}

int wf_get_num_word_snips(const wf_word *word) {
    return word->glyphcount > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(word->glyphcount);
}

void wf_get_nth_word_snip(wf_word_glyph *out, const wf_word *word, int i) {
    if (i < 0 || static_cast<size_t>(i) >= word->glyphcount) {
        *out = wf_word_glyph{};
        return;
    }
    *out = word->glyphs[i];
}

void wf_set_word_attribute(wf_word *word, int32_t bits) {
    word->flags1 |= bits;
    for (size_t i = 0; i < word->glyphcount; ++i)
        if (word->glyphs[i].snip) word->glyphs[i].snip->flags |= bits;
}

void wf_clear_word_attribute(wf_word *word, int32_t bits) {
    word->flags1 &= ~bits;
    for (size_t i = 0; i < word->glyphcount; ++i)
        if (word->glyphs[i].snip) word->glyphs[i].snip->flags &= ~bits;
}
