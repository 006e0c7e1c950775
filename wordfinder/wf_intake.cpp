// Snippet intake: every glyph run of the page is classified, copied into
// the context's stable storage and handed to line accumulation (on pages
// with /Rotate only at the end, when the page's frame is known).
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <cstring>
#include <numbers>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_lines.h"

namespace {

constexpr double ANGLE_EPS = 0.0001;

bool finite_vec(const bas_vector &v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool finite_mat(const bas_matrix &m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

// Every number of the record is finite. A sum of finite numbers is
// infinite only when it overflows, and one infinite or NaN term makes the
// sum so: a finite sum answers at once, whatever the order of its terms.
// The fields that lie side by side are summed two at a time, in vectors
// of two.
// fontsize: s.fontsize(), which the caller may need again.
bool finite_snip(const wf_snip_in &s, double fontsize) {
    using two = double __attribute__((vector_size(16)));
    const two a = two{s.width, s.height} + two{s.end.x, s.end.y} + two{s.alpha, s.beta} + two{s.fsvec.x, s.fsvec.y};
    const two b = two{s.advend.x, s.advend.y} + two{s.leading, s.charspacing} + two{s.tm.a, s.tm.b} + two{s.tm.c, s.tm.d};
    const two c = two{s.matrix.e, s.matrix.f} + two{s.rotcos, s.rotsin} + two{s.spacewidth, fontsize};
    const two sum = (a + b) + c;
    // the box-height vector and the rest of the rotation follow from these
    if (std::isfinite(sum[0] + sum[1])) return true;
    return std::isfinite(s.width) && std::isfinite(s.height) && finite_vec(s.end) && finite_vec(s.advend) &&
           std::isfinite(s.alpha) && std::isfinite(s.beta) && finite_vec(s.fsvec) && std::isfinite(s.leading) &&
           std::isfinite(s.charspacing) && std::isfinite(s.spacewidth) && std::isfinite(fontsize) &&
           finite_mat(bas_matrix{s.tm.a, s.tm.b, s.tm.c, s.tm.d, s.matrix.e, s.matrix.f}) &&
           std::isfinite(s.rotcos) && std::isfinite(s.rotsin);
}

void push_ptr(bas_core *core, wf_snip_array *a, wf_snip *s, size_t first, const char *tag) {
    if (a->count == a->capacity) {
        const size_t cap = a->capacity ? zep_bas_size_mul(core, a->capacity, 2, tag) : first;
        const size_t bytes = zep_bas_size_mul(core, cap, sizeof(wf_snip *), tag);
        a->items = static_cast<wf_snip **>(zep_bas_realloc_impl(core, a->items, bytes, tag));
        a->capacity = cap;
    }
    a->items[a->count++] = s;
}

constexpr const char *SIDE_TAG = "wf_snip_side";

wf_snip_side &side_at(const wf_context *ctx, uint32_t side) {
    return zep_bas_vtr_at(ctx->sides, wf_snip_side, static_cast<int>(side - 1));
}

// A new side record; the copy's side for it.
uint32_t push_side(wf_context *ctx, const wf_snip_side &r) {
    if (!ctx->sides) {
        static const bas_ced side_ced = {sizeof(wf_snip_side), nullptr, nullptr, nullptr};
        static const bas_vtr_parms side_parms = {0, 256, 16};
        ctx->sides = zep_bas_vtr_new(ctx->core, &side_ced, nullptr, &side_parms);
    }
    // one record a registered run at most: the store bounds the count
    if (zep_bas_vtr_size(ctx->sides) >= INT32_MAX - 1)
        zep_bas_raise(ctx->core, BAS_E_NOMEM, SIDE_TAG, sizeof(wf_snip_side));
    wf_snip_side &pushed = zep_bas_vtr_push(ctx->sides, wf_snip_side);
    pushed = r;
    ctx->lastside = &pushed;
    return static_cast<uint32_t>(zep_bas_vtr_size(ctx->sides));
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// wf_classify, a Latin-1 first unit read from the page's table once the
// table holds it (the table never holds the unknown-character mark, which
// wf_classify answers before it looks there)
inline uint32_t classify_run(const wf_context *ctx, const uint16_t *units, size_t n, int vertical) {
    if (n && units[0] < 256) {
        const uint32_t known = ctx->latin1_classes[units[0]];
        if (known & WF_CLASS_KNOWN) return known & ~static_cast<uint32_t>(WF_CLASS_KNOWN);
    }
    return wf_classify(ctx, units, n, vertical);
}

void free_array(bas_core *core, wf_snip_array *a) noexcept {
    if (a->items) zep_bas_free(core, a->items);
    *a = wf_snip_array{};
}

// ---------------------------------------------------------------------------
// Copy texts

constexpr const char *TEXT_TAG = "wf_copy_snip";

bas_us *new_text(wf_context *ctx) {
    if (!ctx->texts) {
        static const bas_ced text_ced = {sizeof(bas_us), nullptr, nullptr, nullptr};
        static const bas_vtr_parms text_parms = {0, 256, 16};
        ctx->texts = zep_bas_vtr_new(ctx->core, &text_ced, nullptr, &text_parms);
    }
    bas_us *t = &zep_bas_vtr_push(ctx->texts, bas_us);
    zep_bas_us_boot(ctx->core, t);
    return t;
}

size_t hash_slot(uint16_t unit, size_t cap) { return (static_cast<size_t>(unit) * 0x9E3Bu) & (cap - 1); }

// The slot of a one-unit text in the table: its string or an empty slot.
bas_us **find_shared(const wf_context *ctx, uint16_t unit) {
    const size_t cap = ctx->texthashcap;
    for (size_t i = hash_slot(unit, cap);; i = (i + 1) & (cap - 1)) {
        bas_us *t = ctx->texthash[i];
        if (!t || zep_bas_detail::us_data(t)[0] == unit) return &ctx->texthash[i];
    }
}

// shared_text past the Latin-1 strings already made
[[gnu::noinline]] bas_us *shared_text_slow(wf_context *ctx, uint16_t unit) {
    bas_core *core = ctx->core;
    if (2 * (ctx->texthashused + 1) > ctx->texthashcap) {
        // kept at most half full
        const size_t cap = ctx->texthashcap ? zep_bas_size_mul(core, ctx->texthashcap, 2, TEXT_TAG) : 64;
        auto *table = static_cast<bas_us **>(zep_bas_calloc_impl(core, zep_bas_size_mul(core, cap, sizeof(bas_us *), TEXT_TAG), TEXT_TAG));
        bas_us **old = ctx->texthash;
        const size_t oldcap = ctx->texthashcap;
        ctx->texthash = table;
        ctx->texthashcap = cap;
        for (size_t i = 0; i < oldcap; ++i)
            if (old[i]) *find_shared(ctx, zep_bas_detail::us_data(old[i])[0]) = old[i];
        if (old) zep_bas_free(core, old);
    }
    bas_us **slot = find_shared(ctx, unit);
    if (!*slot) {
        bas_us *t = new_text(ctx);
        zep_bas_us_write(t, &unit, 1);
        *slot = t;
        ++ctx->texthashused;
    }
    if (unit < 256) ctx->latin1text[unit] = *slot;
    return *slot;
}

// The shared read-only string of a one-unit text.
inline bas_us *shared_text(wf_context *ctx, uint16_t unit) {
    if (unit < 256 && ctx->latin1text[unit]) return ctx->latin1text[unit];
    return shared_text_slow(ctx, unit);
}

bool is_shared(const wf_context *ctx, const bas_us *t) {
    if (!t) return false;
    if (t == ctx->emptytext) return true;
    return ctx->texthashcap && zep_bas_us_length(t) == 1 && *find_shared(ctx, zep_bas_detail::us_data(t)[0]) == t;
}

void release_copy(wf_context *ctx, wf_snip_copy *c) noexcept {
    bas_us *t = c->snip.unicode;
    if (t && !is_shared(ctx, t))
        zep_bas_us_shutdown(t);
    else if (t)
        c->snip.unicode = ctx->emptytext;  // a freed copy reads as empty; the shared string stays
}

// What a copy changes in the record it is given, before its width;
// fontsize: s.fontsize().
void copy_rules(const wf_context *ctx, wf_snip &s, double fontsize) {
    if (ctx->opts.includeboxorder == 0) s.includebox = 0;
    if (fontsize >= ctx->opts.dropcapsize) {
        s.shape = static_cast<uint8_t>(s.shape | WF_SHAPE_BOX_SCALED);
    }
}
void copy_rules(const wf_context *ctx, wf_snip &s) { copy_rules(ctx, s, s.fontsize()); }

// A wide space on a horizontal or vertical baseline: a copy makes it one
// space wide, along its own baseline.
bool wide_space(const wf_snip &s) {
    return (s.classword & WF_CLASS_SPACE) && s.width > 3 * s.spacewidth &&
           (std::fabs(s.alpha) < ANGLE_EPS || std::fabs(s.alpha - std::numbers::pi / 2) < ANGLE_EPS);
}

// ---------------------------------------------------------------------------
// The space store

constexpr const char *SPACE_TAG = "wf_space_store";
// copies a chunk: the first chunks small (a page of prose has a few
// hundred spaces), the later ones large enough that a freed chunk can hold
// the words cut after it
constexpr size_t SPACE_CHUNK_FIRST = 64, SPACE_CHUNK_MOST = 1024;
size_t space_chunk_size(size_t k) { return k >= 4 ? SPACE_CHUNK_MOST : SPACE_CHUNK_FIRST << k; }

bool space_copy(const wf_snip &s) { return (s.shape & WF_SHAPE_SPACE_COPY) != 0; }

}  // namespace

// Copies of space runs in chunks of their own, so that the chunks of the
// spaces a page has cut words with can be freed while the words are made.
struct wf_space_store {
    wf_snip_copy **chunks = nullptr;  // null: freed
    uint32_t *live = nullptr;         // each chunk's copies not dropped
    size_t nchunks = 0, cap = 0;
    size_t used = 0, room = 0;        // of the last chunk
    // the chunks not freed by address, to find a copy's chunk: made again
    // when chunks were added since (word cutting adds none)
    struct place {
        uintptr_t base;
        size_t index;
    } *byaddr = nullptr;
    size_t nplaces = 0, indexed = 0;
    size_t lastfound = 0;             // the chunk found last: lines drop their spaces in store order
    size_t nextline = 0;              // lines before it are done
    wf_snip standin{};
};

namespace {

wf_snip_copy *space_slot(wf_context *ctx) {
    bas_core *core = ctx->core;
    if (!ctx->spaces) {
        auto *st = static_cast<wf_space_store *>(zep_bas_malloc_impl(core, sizeof(wf_space_store), SPACE_TAG));
        ctx->spaces = new (st) wf_space_store();
    }
    wf_space_store &st = *ctx->spaces;
    if (st.used == st.room) {
        if (st.nchunks == st.cap) {
            const size_t cap = st.cap ? zep_bas_size_mul(core, st.cap, 2, SPACE_TAG) : 16;
            // each table grown alone: a failure leaves the old ones whole
            st.chunks = static_cast<wf_snip_copy **>(
                zep_bas_realloc_impl(core, st.chunks, zep_bas_size_mul(core, cap, sizeof(wf_snip_copy *), SPACE_TAG), SPACE_TAG));
            st.live = static_cast<uint32_t *>(
                zep_bas_realloc_impl(core, st.live, zep_bas_size_mul(core, cap, sizeof(uint32_t), SPACE_TAG), SPACE_TAG));
            st.byaddr = static_cast<wf_space_store::place *>(zep_bas_realloc_impl(
                core, st.byaddr, zep_bas_size_mul(core, cap, sizeof(wf_space_store::place), SPACE_TAG), SPACE_TAG));
            st.cap = cap;
        }
        st.chunks[st.nchunks] = static_cast<wf_snip_copy *>(
            zep_bas_malloc_impl(core, space_chunk_size(st.nchunks) * sizeof(wf_snip_copy), SPACE_TAG));
        // a chunk is full before the next is made: its copies all count
        st.room = space_chunk_size(st.nchunks);
        st.live[st.nchunks] = static_cast<uint32_t>(st.room);
        ++st.nchunks;
        st.used = 0;
    }
    return &st.chunks[st.nchunks - 1][st.used++];
}

// The chunk that holds a copy of the space store.
size_t space_chunk_of(wf_space_store &st, const wf_snip *s) noexcept {
    const auto at = reinterpret_cast<uintptr_t>(s);
    auto within = [&](size_t c) {
        if (c >= st.nchunks || !st.chunks[c]) return false;
        const auto base = reinterpret_cast<uintptr_t>(st.chunks[c]);
        return at >= base && at - base < space_chunk_size(c) * sizeof(wf_snip_copy);
    };
    if (within(st.lastfound)) return st.lastfound;
    if (within(st.lastfound + 1)) return ++st.lastfound;
    if (st.indexed != st.nchunks) {
        st.nplaces = 0;
        for (size_t c = 0; c < st.nchunks; ++c)
            if (st.chunks[c]) st.byaddr[st.nplaces++] = {reinterpret_cast<uintptr_t>(st.chunks[c]), c};
        std::sort(st.byaddr, st.byaddr + st.nplaces,
                  [](const wf_space_store::place &a, const wf_space_store::place &b) { return a.base < b.base; });
        st.indexed = st.nchunks;
    }
    const wf_space_store::place *p =
        std::upper_bound(st.byaddr, st.byaddr + st.nplaces, at,
                         [](uintptr_t v, const wf_space_store::place &q) { return v < q.base; });
    return st.lastfound = (p - 1)->index;
}

// A copy of the space store that nothing points at any more: its chunk is
// freed with its last copy, but for the chunk that takes the next copies.
void space_gone(wf_space_store &st, bas_core *core, wf_snip *s) noexcept {
    const size_t c = space_chunk_of(st, s);
    if (--st.live[c] == 0 && c + 1 != st.nchunks) {
        zep_bas_free(core, st.chunks[c]);
        st.chunks[c] = nullptr;
    }
}

void free_space_store(wf_context *ctx) noexcept {
    wf_space_store *st = ctx->spaces;
    if (!st) return;
    bas_core *core = ctx->core;
    for (size_t i = 0; i < st->nchunks; ++i)
        if (st->chunks[i]) zep_bas_free(core, st->chunks[i]);
    if (st->chunks) zep_bas_free(core, st->chunks);
    if (st->live) zep_bas_free(core, st->live);
    if (st->byaddr) zep_bas_free(core, st->byaddr);
    st->~wf_space_store();
    zep_bas_free(core, st);
    ctx->spaces = nullptr;
}

}  // namespace

namespace wf_detail {

// A copy in the store with the class word given; one copy of the record.
// shared: a one-unit text may be the shared string of that unit.
[[gnu::always_inline]] inline wf_snip *copy_classified(wf_context *ctx, const wf_snip *snip, uint32_t cls,
                                                       bool shared, bool space) {
    if (!ctx->emptytext) ctx->emptytext = new_text(ctx);
    const size_t n = snip->unicode ? zep_bas_us_length(snip->unicode) : 0;
    const uint16_t *units = n ? zep_bas_detail::us_data(snip->unicode) : nullptr;
    bas_us *text = shared && n == 1 ? shared_text(ctx, units[0]) : new_text(ctx);
    if (n && (!shared || n != 1)) zep_bas_us_write(text, units, n);
    wf_snip_copy *c = space ? space_slot(ctx) : &zep_bas_vtr_push(ctx->store, wf_snip_copy);
    c->snip = *snip;
    c->snip.classword = cls;
    c->snip.unicode = text;
    wf_snip &s = c->snip;
    s.shape = static_cast<uint8_t>((s.shape & ~(WF_SHAPE_IN_WORD | WF_SHAPE_SPACE_COPY | WF_SHAPE_DROPPED)) |
                                   (space ? WF_SHAPE_SPACE_COPY : 0));
    copy_rules(ctx, s);
    s.separator = 0;
    if (s.width == 0) {
        s.width = 0.0001;
    } else if (wide_space(s)) {
        s.end = copy_end(s);
        s.width = s.spacewidth;
    }
    return &s;
}

uint32_t side_for(wf_context *ctx, const wf_snip_in &s, size_t units) {
    const bool perrun = units > 1;
    // the last record is the store's last: its index is the store's size
    const wf_snip_side *last = ctx->lastside;
    if (!perrun && last && !last->perrun && same_bits(last->leading, s.leading) &&
        same_bits(last->charspacing, s.charspacing) && last->colorid == s.colorid)
        return static_cast<uint32_t>(zep_bas_vtr_size(ctx->sides));
    return push_side(ctx, wf_snip_side{s.advend, s.leading, s.charspacing, s.colorid, perrun ? 1 : 0});
}

bas_vector copy_end(const wf_snip &s) {
    if (s.width == 0 || !wide_space(s)) return s.end;
    return std::fabs(s.alpha) < ANGLE_EPS ? bas_vector{s.matrix.e + s.spacewidth, s.matrix.f}
                                          : bas_vector{s.matrix.e, s.matrix.f + s.spacewidth};
}

void separator_record(const wf_context *ctx, const wf_snip &last, int kind, const wf_chunk_sep &place, wf_snip *out) {
    *out = last;
    copy_rules(ctx, *out);
    // the text is the option's own: readers only read it
    out->unicode = const_cast<bas_us *>(&ctx->opts.separators[kind]);
    out->width = 0;
    out->end = place.end;
    out->matrix.e = place.at.x;
    out->matrix.f = place.at.y;
    out->separator = 1;
}

}  // namespace wf_detail

const wf_snip_side &wf_snip_side_of(const wf_context *ctx, const wf_snip &s) {
    static const wf_snip_side none{bas_vector{0, 0}, 0, 0, -1, 0};
    if (s.side == 0 || !ctx->sides || s.side > static_cast<uint32_t>(zep_bas_vtr_size(ctx->sides))) return none;
    return side_at(ctx, s.side);
}

wf_snip_side *wf_snip_own_side(const wf_context *ctx, const wf_snip &s) {
    return wf_snip_side_of(ctx, s).perrun ? &side_at(ctx, s.side) : nullptr;
}

wf_snip *wf_copy_snip(wf_context *ctx, const wf_snip *snip) {
    // a run's own record is turned with the run: the copy gets its own
    const wf_snip_side *own = wf_snip_own_side(ctx, *snip);
    const uint32_t side = own ? push_side(ctx, wf_snip_side(*own)) : snip->side;
    wf_snip *c = wf_detail::copy_classified(ctx, snip, snip->classword, false, false);
    c->side = side;
    return c;
}

void wf_own_copy_text(wf_context *ctx, wf_snip *copy) {
    bas_us *t = copy->unicode;
    if (!is_shared(ctx, t)) return;
    bas_us *own = new_text(ctx);
    zep_bas_us_write(own, zep_bas_detail::us_data(t), zep_bas_us_length(t));
    copy->unicode = own;
}

bas_us *wf_word_unit_text(wf_context *ctx, uint16_t unit) {
    if (!ctx->emptytext) ctx->emptytext = new_text(ctx);
    return shared_text(ctx, unit);
}

void wf_own_word_text(wf_context *ctx, wf_word *w) {
    const bas_us *t = w->text;
    if (!t || !is_shared(ctx, t)) return;
    w->text = zep_bas_us_new(ctx->core, zep_bas_detail::us_data(t), zep_bas_us_length(t));
}

void wf_release_word_text(const wf_context *ctx, wf_word *w) noexcept {
    if (w->text && !is_shared(ctx, w->text)) zep_bas_us_delete(w->text);
    w->text = nullptr;
}

void wf_free_snippet(wf_context *ctx, wf_snip *snip) noexcept {
    if (snip && ctx->spaces && snip == &ctx->spaces->standin) return;
    // a freed copy stays readable (as empty) till the page ends: its chunk
    // is not given back for it
    if (snip && space_copy(*snip)) {
        release_copy(ctx, reinterpret_cast<wf_snip_copy *>(snip));
        return;
    }
    if (!snip || !ctx->store || zep_bas_vtr_size(ctx->store) == 0) return;
    auto *c = reinterpret_cast<wf_snip_copy *>(snip);
    release_copy(ctx, c);
    // the last copy gives its slot back
    if (c == &zep_bas_vtr_top(ctx->store, wf_snip_copy)) zep_bas_run_quietly(ctx->core, [&] { zep_bas_vtr_pop(ctx->store); });
}

void wf_free_snip_list(wf_context *ctx) noexcept {
    bas_core *core = ctx->core;
    // the words first: their one-unit texts are the shared strings
    wf_free_word_list(ctx);
    if (ctx->store) {
        if (!wf_spare_keep(ctx, false, ctx->store)) zep_bas_vtr_delete(ctx->store);
        ctx->store = nullptr;
    }
    free_space_store(ctx);
    if (ctx->texts) {
        const int n = zep_bas_vtr_size(ctx->texts);
        for (int i = 0; i < n; ++i) zep_bas_us_shutdown(zep_bas_detail::vtr_at_t<bas_us>(ctx->texts, i));
        zep_bas_vtr_delete(ctx->texts);
        ctx->texts = nullptr;
    }
    if (ctx->sides) zep_bas_vtr_delete(ctx->sides);
    ctx->sides = nullptr;
    ctx->lastside = nullptr;
    if (ctx->texthash) zep_bas_free(core, ctx->texthash);
    ctx->texthash = nullptr;
    ctx->texthashcap = ctx->texthashused = 0;
    std::fill(std::begin(ctx->latin1text), std::end(ctx->latin1text), nullptr);
    ctx->emptytext = nullptr;
    free_array(core, &ctx->rotbuf);
    wf_line_release(ctx, &ctx->curline);
    for (size_t i = 0; i < ctx->nlines; ++i) wf_line_release(ctx, &ctx->lines[i]);
    if (ctx->lines) zep_bas_free(core, ctx->lines);
    ctx->lines = nullptr;
    ctx->nlines = ctx->linecap = 0;
    wf_snip_seq_release(ctx, &ctx->rtlrun);
    free_array(core, &ctx->separators);
}

namespace {

// The intake of every run the usual path below leaves.
[[gnu::noinline]] void register_general(wf_context *ctx, const wf_snip_in *snip) {
    bas_core *core = ctx->core;
    if (!finite_snip(*snip, snip->fontsize())) {
        ++ctx->dropped;
        if (ctx->log[WF_LOG_WF1]) zep_bas_logg(core, "\tglyph with a non-finite value dropped\n");
        return;
    }
    const bas_us *text = snip->unicode;
    const uint16_t *units = text ? zep_bas_detail::us_data(text) : nullptr;
    const size_t n = text ? zep_bas_us_length(text) : 0;
    const uint32_t cls = classify_run(ctx, units, n, snip->vertical);
    if (cls & WF_CLASS_REMOVED) return;
    if (cls & WF_CLASS_SPACE) {
        // at most one space between two other snippets
        if (!wf_has_custom_attribute(ctx, WF_CUSTOM_USECLASSES)) return;
        // on a page with /Rotate the runs wait in the buffer: the last one there
        const wf_snip *prev = ctx->rotbuf_on ? (ctx->rotbuf.count ? ctx->rotbuf.items[ctx->rotbuf.count - 1] : nullptr)
                                             : wf_get_prev_snip_in_cur_line(ctx, 1);
        if (prev && (prev->classword & WF_CLASS_SPACE)) return;
    }
    wf_snip *copy = nullptr;
    {
        bas_scope_exit failed{[&] { zep_bas_run_quietly(core, [&] { zep_wf_finalize_text_accumulation(ctx); }); }};
        const uint32_t side = wf_detail::side_for(ctx, *snip, n);
        copy = wf_detail::copy_classified(ctx, snip, cls, true, (cls & WF_CLASS_SPACE) != 0);
        copy->side = side;
        failed.release();
    }
    if (!ctx->rotbuf_on) {
        // a failure may leave the copy in a line; the store frees it with
        // the page
        wf_accumulate_text_segment(ctx, copy);
        return;
    }
    bas_scope_exit drop{[&] { wf_free_snippet(ctx, copy); }};
    if (copy->alpha == 0 || std::fabs(copy->alpha) < ANGLE_EPS)
        ++ctx->rot_horizontal;
    else
        ++ctx->rot_other;
    push_ptr(core, &ctx->rotbuf, copy, 100, "zep_wf_register_snip");
    drop.release();
}

}  // namespace

// The usual run takes the path that copy_classified and side_for take for
// it, without a call before the accumulation: one unit of Latin-1, of a
// class known and not removed, whose shared string is made, that agrees
// with the last side record and finds room in its store's chunk, on a page
// without /Rotate (a space: with classes used and no right-to-left run
// open). Nothing is done before the copy, so that any other run goes to
// the general intake untouched.
void zep_wf_register_snip(wf_context *ctx, const wf_snip_in *snip) {
    const double fontsize = snip->fontsize();
    if (!finite_snip(*snip, fontsize) || ctx->rotbuf_on || !snip->unicode || zep_bas_us_length(snip->unicode) != 1)
        return register_general(ctx, snip);
    const uint16_t unit = zep_bas_detail::us_data(snip->unicode)[0];
    if (unit >= 256) return register_general(ctx, snip);
    const uint32_t known = ctx->latin1_classes[unit];
    bas_us *text = ctx->latin1text[unit];
    if (!(known & WF_CLASS_KNOWN) || (known & WF_CLASS_REMOVED) || !text || !ctx->emptytext)
        return register_general(ctx, snip);
    const wf_snip_side *last = ctx->lastside;
    if (!last || last->perrun || !same_bits(last->leading, snip->leading) ||
        !same_bits(last->charspacing, snip->charspacing) || last->colorid != snip->colorid)
        return register_general(ctx, snip);
    const bool space = (known & WF_CLASS_SPACE) != 0;
    wf_snip_copy *c;
    if (space) {
        if (!wf_has_custom_attribute(ctx, WF_CUSTOM_USECLASSES) || ctx->rtlrun.count) return register_general(ctx, snip);
        // at most one space between two other snippets
        const wf_snip_seq &q = ctx->curline.snips;
        if (q.count && (q.base[q.head + q.count - 1]->classword & WF_CLASS_SPACE)) return;
        wf_space_store *st = ctx->spaces;
        if (!st || st->used == st->room) return register_general(ctx, snip);
        c = &st->chunks[st->nchunks - 1][st->used++];
    } else {
        bas_vtr *store = ctx->store;
        if (!store || store->ced.reclaim || store->push_next >= store->push_end) return register_general(ctx, snip);
        c = static_cast<wf_snip_copy *>(zep_bas_detail::vtr_push_in_room(store));
    }
    wf_snip &s = c->snip;
    s = *snip;
    s.classword = known & ~static_cast<uint32_t>(WF_CLASS_KNOWN);
    s.unicode = text;
    s.shape = static_cast<uint8_t>((s.shape & ~(WF_SHAPE_IN_WORD | WF_SHAPE_SPACE_COPY | WF_SHAPE_DROPPED)) |
                                   (space ? WF_SHAPE_SPACE_COPY : 0));
    copy_rules(ctx, s, fontsize);
    s.separator = 0;
    if (s.width == 0) {
        s.width = 0.0001;
    } else if (space && wide_space(s)) {
        s.end = wf_detail::copy_end(s);
        s.width = s.spacewidth;
    }
    // the last record is the store's last: its index is the store's size
    s.side = static_cast<uint32_t>(zep_bas_vtr_size(ctx->sides));
    wf_accumulate_text_segment(ctx, &s);
}

void zep_wf_finalize_text_accumulation(wf_context *ctx) {
    if (ctx->rotbuf_on && ctx->rotbuf.count) {
        // mostly turned text: the page is read in its upright frame
        const bool turn = ctx->rot_horizontal < 2 * ctx->rot_other;
        for (size_t i = 0; i < ctx->rotbuf.count; ++i) {
            wf_snip *s = ctx->rotbuf.items[i];
            if (turn) {
                s->frameflag |= WF_FRAME_ROTATED;
                wf_rotate_snippet(ctx, s, 1);
            }
            wf_accumulate_text_segment(ctx, s);
        }
        ctx->rotbuf.count = 0;
        ctx->rot_horizontal = ctx->rot_other = 0;
    }
    wf_add_snip_line_to_list(ctx);
}

const wf_snip *wf_dropped_space(const wf_context *ctx) noexcept { return ctx->spaces ? &ctx->spaces->standin : nullptr; }

size_t wf_space_copy_count(const wf_context *ctx) noexcept {
    const wf_space_store *st = ctx->spaces;
    if (!st || st->nchunks == 0) return 0;
    size_t n = st->used;
    for (size_t k = 0; k + 1 < st->nchunks; ++k) n += space_chunk_size(k);
    return n;
}

wf_snip *wf_space_copy_at(const wf_context *ctx, size_t i) noexcept {
    const wf_space_store *st = ctx->spaces;
    if (!st) return nullptr;
    for (size_t k = 0; k < st->nchunks; ++k) {
        const size_t n = k + 1 == st->nchunks ? st->used : space_chunk_size(k);
        if (i < n) return st->chunks[k] ? &st->chunks[k][i].snip : nullptr;
        i -= n;
    }
    return nullptr;
}

void wf_drop_cut_spaces(wf_context *ctx, size_t before) {
    wf_space_store *st = ctx->spaces;
    if (!st) return;
    before = std::min(before, ctx->nlines);
    if (st->nextline >= before) return;
    wf_snip &standin = st->standin;
    if (!standin.unicode) {
        // a one-space text: the readers after word cutting ask a line's
        // runs for their class and text length only
        standin.unicode = wf_word_unit_text(ctx, 0x20);
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        standin.width = standin.height = standin.alpha = standin.beta = standin.spacewidth = none;
        standin.cdlen = standin.rotcos = standin.rotsin = none;
        standin.end = standin.fsvec = bas_vector{none, none};
        standin.matrix = wf_snip_origin{none, none};
        standin.fontid = -1;
        standin.classword = WF_CLASS_SPACE | WF_CLASS_KNOWN;
        standin.shape = WF_SHAPE_DROPPED;
    }
    for (; st->nextline < before; ++st->nextline) {
        wf_snip_seq &q = ctx->lines[st->nextline].snips;
        for (size_t i = 0; i < q.count; ++i) {
            wf_snip *&s = q.base[q.head + i];
            if (!space_copy(*s) || (s->shape & (WF_SHAPE_IN_WORD | WF_SHAPE_DROPPED))) continue;
            wf_snip *gone = s;
            gone->shape = static_cast<uint8_t>(gone->shape | WF_SHAPE_DROPPED);
            s = &standin;
            space_gone(*st, ctx->core, gone);
        }
    }
}
