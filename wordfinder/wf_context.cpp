// The word finder's context of a page: creation, deletion and the option
// switches its stages test.
#include "wordfinder/wf_context.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_images.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"

namespace wf_detail {

struct context_deleter {
    void operator()(wf_context *ctx) const noexcept { zep_wf_stop_word_finder(ctx); }
};
using context_holder = std::unique_ptr<wf_context, context_deleter>;

}  // namespace wf_detail

// What is kept between pages is bounded whatever the pages hold: the two
// stores up to 16384 items each, the hierarchy's nodes (8192) and chunk
// vectors (16384 records, see zep_wf_free_hierarchy), KEEP_GLYPH_CHUNKS
// chunks of glyph entries (0.9 MB; up to KEEP_PAGE_GLYPH_CHUNKS, 64 MB,
// between the pages of a document, the rest freed when it closes,
// zep_wf_spare_trim),
// scratch slots up to KEEP_SCRATCH bytes each, the line and paragraph
// record vectors up to KEEP_RECORDS records each and freed blocks up to
// KEEP_BLOCKS bytes; a larger page frees the rest when it closes.
constexpr int KEEP_GLYPH_CHUNKS = 4;
// A word of a million glyph runs (a line drawn glyph by glyph) takes 245
// chunks (56 MB): kept, the next page's long word reuses their pages
// instead of having the system map and clear them afresh.
constexpr int KEEP_PAGE_GLYPH_CHUNKS =
    static_cast<int>((size_t{64} << 20) / (WF_GLYPH_SEGMENT * sizeof(wf_word_glyph)));

struct wf_spare {
    bas_core *core;
    bas_vtr *store;  // glyph copies, empty
    bas_vtr *words;  // word records, empty
    wf_hierarchy *hier;  // reset
    void *glyphchunks[KEEP_PAGE_GLYPH_CHUNKS];
    int nglyphchunks;
    // scratch slots of the contexts, each kept up to KEEP_SCRATCH bytes
    void *scratch[2];
    size_t scratchcap[2];
    bas_vtr *linerecs, *pararecs;  // empty
    wf_blocks blocks;
};
constexpr size_t KEEP_SCRATCH = 1 << 20;
constexpr int KEEP_RECORDS = 4096;
constexpr size_t KEEP_BLOCKS = 1 << 20;

namespace {

// The context's scratch slots go to the spare storage when they are small
// enough and it has none, else they are freed.
void release_scratch(wf_context *ctx) noexcept {
    wf_spare *s = ctx->spare;
    for (int i = 0; i < 2; ++i) {
        if (!ctx->scratch[i]) continue;
        if (s && !s->scratch[i] && ctx->scratchcap[i] <= KEEP_SCRATCH) {
            s->scratch[i] = ctx->scratch[i];
            s->scratchcap[i] = ctx->scratchcap[i];
        } else {
            zep_bas_free(ctx->core, ctx->scratch[i]);
        }
        ctx->scratch[i] = nullptr;
        ctx->scratchcap[i] = 0;
    }
}

// The size class of a block size: 0 for WF_BLOCK_MIN and below.
int block_class(size_t bytes) {
    int c = 0;
    while ((WF_BLOCK_MIN << c) < bytes) ++c;
    return c;
}

void *pop_block(wf_blocks &b, int c) noexcept {
    void *p = b.free[c];
    if (p) {
        std::memcpy(&b.free[c], p, sizeof(void *));
        b.bytes -= WF_BLOCK_MIN << c;
    }
    return p;
}

void push_block(wf_blocks &b, int c, void *p) noexcept {
    std::memcpy(p, &b.free[c], sizeof(void *));
    b.free[c] = p;
    b.bytes += WF_BLOCK_MIN << c;
}

// The context's freed blocks go to the spare storage up to KEEP_BLOCKS,
// the rest is freed.
void release_blocks(wf_context *ctx) noexcept {
    wf_spare *s = ctx->spare;
    for (int c = 0; c < WF_BLOCK_CLASSES; ++c) {
        while (void *p = pop_block(ctx->blocks, c)) {
            if (s && s->blocks.bytes + (WF_BLOCK_MIN << c) <= KEEP_BLOCKS)
                push_block(s->blocks, c, p);
            else
                zep_bas_free(ctx->core, p);
        }
    }
}

void free_blocks(bas_core *core, wf_blocks &b) noexcept {
    for (int c = 0; c < WF_BLOCK_CLASSES; ++c)
        while (void *p = pop_block(b, c)) zep_bas_free(core, p);
}

// The line and paragraph record vectors, emptied, go to the spare storage
// when they are small enough and it has none.
void release_records(wf_context *ctx) noexcept {
    wf_spare *s = ctx->spare;
    if (!s) return;
    for (auto [from, to] : {std::pair{&ctx->linerecs, &s->linerecs}, std::pair{&ctx->pararecs, &s->pararecs}}) {
        if (!*from || *to || zep_bas_vtr_size(*from) > KEEP_RECORDS) continue;
        zep_bas_vtr_resize(*from, 0);
        *to = *from;
        *from = nullptr;
    }
}

}  // namespace

void *wf_block_get(wf_context *ctx, size_t bytes, size_t *got) {
    if (bytes > WF_BLOCK_MAX) {
        *got = bytes;
        return zep_bas_malloc_impl(ctx->core, bytes, "wf_block_get");
    }
    const int c = block_class(bytes);
    *got = WF_BLOCK_MIN << c;
    if (void *p = pop_block(ctx->blocks, c)) return p;
    return zep_bas_malloc_impl(ctx->core, *got, "wf_block_get");
}

void wf_block_put(wf_context *ctx, void *block, size_t got) noexcept {
    if (!block) return;
    if (got > WF_BLOCK_MAX) {
        zep_bas_free(ctx->core, block);
        return;
    }
    push_block(ctx->blocks, block_class(got), block);
}

wf_custom_attr wf_custom_attributes(const wf_options &o) {
    wf_custom_attr c = WF_CUSTOM_ALWAYS;
    if (o.layoutcolumnhint == 1) c |= WF_CUSTOM_SINGLECOLUMN;
    if (o.layoutcolumnhint == 2) c |= WF_CUSTOM_MULTICOLUMN;
    if (o.zonechaining == 1 || o.zonechaining == 2) c |= WF_CUSTOM_ZONECHAIN;
    if (o.zonechaining == 2) c |= WF_CUSTOM_ZONECHAIN2;
    if (o.shadowdetect) c |= WF_CUSTOM_SHADOW;
    if (o.dehyphenate) c |= WF_CUSTOM_DEHYPHENATE;
    if (o.wordsort == 1 || o.wordsort == 2) c |= WF_CUSTOM_WORDSORT;
    if (o.wordsort == 2) c |= WF_CUSTOM_WORDSORT2;
    if (o.useclasses) c |= WF_CUSTOM_USECLASSES;
    if (o.usemetrics) c |= WF_CUSTOM_USEMETRICS;
    if (o.merge == 1 || o.merge == 2) c |= WF_CUSTOM_MERGE;
    if (o.merge == 2) c |= WF_CUSTOM_MERGE2;
    return c;
}

wf_context *zep_wf_start_word_finder(bas_core *core, const wf_doc_callbacks *cb, int document, int pagenumber,
                                     double page_width, double page_height, const wf_options *o) {
    auto *raw = static_cast<wf_context *>(zep_bas_calloc_impl(core, sizeof(wf_context), "zep_wf_start_word_finder"));
    raw->core = core;
    wf_detail::context_holder ctx(raw);
    ctx->cb = *cb;
    ctx->document = document;
    ctx->pagenumber = pagenumber;
    ctx->page_width = page_width;
    ctx->page_height = page_height;
    ctx->stage = 2;
    ctx->phase = 1;
    ctx->ginfo_cursor = -1;
    ctx->word_cursor = -1;
    wf_initalize_snip_list(ctx.get());
    ctx->words.pagenumber = pagenumber;

    // the options: numbers as they are, lists and strings copied
    wf_options &w = ctx->opts;
    w = *o;
    w.spacewidths = wf_spacewidth_list{core, nullptr, 0, 0};
    w.bullets = wf_bullet_list{core, nullptr, 0, 0};
    w.boxes = wf_box_list{core, nullptr, 0, 0};
    for (int i = 0; i < 4; ++i) {
        zep_bas_us_boot(core, &w.separators[i]);
        zep_bas_us_copy(&w.separators[i], &o->separators[i]);
    }
    zep_spacemodify_copy(&w.spacewidths, &o->spacewidths);
    zep_wf_boxes_copy(&w.boxes, &o->boxes);
    ctx->include_boxes = w.boxes.count > 0;
    zep_bullets_copy(&w.bullets, &o->bullets);
    ctx->custom = wf_custom_attributes(w);

    // /Rotate and the page's reference edge
    const double rotate = cb->page_rotate(cb->user, pagenumber - 1);
    ctx->rotate = std::isfinite(rotate) ? rotate : 0;
    if (ctx->rotate == 270) {
        ctx->refedge[3] = page_height;
    } else if (ctx->rotate != 90 && ctx->rotate != 180) {
        ctx->refedge[1] = page_height;
        ctx->refedge[2] = page_width;
        ctx->refedge[3] = page_height;
    }
    ctx->rotbuf_on = ctx->rotate != 0;

    static const struct {
        int level;
        bas_logg_class cls;
    } logs[WF_LOG_COUNT] = {{1, bas_lc_wordfinder}, {2, bas_lc_wordfinder}, {3, bas_lc_wordfinder},
                            {4, bas_lc_wordfinder}, {5, bas_lc_wordfinder}, {1, bas_lc_shadow},
                            {1, bas_lc_zones},      {2, bas_lc_zones},      {3, bas_lc_zones},
                            {4, bas_lc_zones}};
    for (int i = 0; i < WF_LOG_COUNT; ++i) ctx->log[i] = zep_bas_logg_is_enabled(core, logs[i].level, logs[i].cls);

    static const bas_ced copy_ced = {sizeof(wf_snip_copy), nullptr, nullptr, nullptr};
    static const bas_vtr_parms store_parms = {0, 256, 16};
    ctx->store = zep_bas_vtr_new(core, &copy_ced, nullptr, &store_parms);
    wf_set_global_rotate_matrix(ctx.get());
    ctx->linegap = 0.4 * (w.linespacing >= 4 ? 2 : 1);
    return ctx.release();
}

int zep_wf_stop_word_finder(wf_context *ctx) noexcept {
    if (!ctx) return 0;
    bas_core *core = ctx->core;
    zep_wf_free_hierarchy(ctx);
    wf_free_cover_objects(ctx);
    wf_free_image_list(ctx);
    wf_free_rulings(ctx);
    release_records(ctx);
    wf_free_para_records(ctx);
    wf_free_zones_list(ctx);
    wf_stop_ls_finder(ctx);
    wf_free_form_state(ctx);
    wf_free_separators(ctx);
    wf_free_snip_list(ctx);
    release_scratch(ctx);
    release_blocks(ctx);
    if (ctx->chunktext) zep_bas_us_delete(ctx->chunktext);
    zep_wf_options_release(&ctx->opts);
    zep_bas_free(core, ctx);
    return 0;
}

wf_spare *zep_wf_spare_new(bas_core *core) {
    auto *s = static_cast<wf_spare *>(zep_bas_calloc_impl(core, sizeof(wf_spare), "zep_wf_spare_new"));
    s->core = core;
    return s;
}

void zep_wf_spare_delete(wf_spare *spare) noexcept {
    if (!spare) return;
    zep_bas_vtr_delete(spare->store);
    zep_bas_vtr_delete(spare->words);
    delete spare->hier;
    for (void *p : spare->scratch) zep_bas_free(spare->core, p);
    zep_bas_vtr_delete(spare->linerecs);
    zep_bas_vtr_delete(spare->pararecs);
    free_blocks(spare->core, spare->blocks);
    for (int i = 0; i < spare->nglyphchunks; ++i) zep_bas_free(spare->core, spare->glyphchunks[i]);
    zep_bas_free(spare->core, spare);
}

void zep_wf_spare_trim(wf_spare *spare) noexcept {
    if (!spare) return;
    while (spare->nglyphchunks > KEEP_GLYPH_CHUNKS) zep_bas_free(spare->core, spare->glyphchunks[--spare->nglyphchunks]);
}

void zep_wf_use_spare(wf_context *ctx, wf_spare *spare) noexcept {
    if (!ctx || !spare || spare->core != ctx->core) return;
    ctx->spare = spare;
    if (spare->store && ctx->store && zep_bas_vtr_size(ctx->store) == 0) {
        zep_bas_vtr_delete(ctx->store);
        ctx->store = spare->store;
        spare->store = nullptr;
    }
    if (spare->words && !ctx->words.store) {
        ctx->words.store = spare->words;
        spare->words = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        if (ctx->scratch[i] || !spare->scratch[i]) continue;
        ctx->scratch[i] = spare->scratch[i];
        ctx->scratchcap[i] = spare->scratchcap[i];
        spare->scratch[i] = nullptr;
        spare->scratchcap[i] = 0;
    }
    if (!ctx->linerecs) std::swap(ctx->linerecs, spare->linerecs);
    if (!ctx->pararecs) std::swap(ctx->pararecs, spare->pararecs);
    if (ctx->blocks.bytes == 0) std::swap(ctx->blocks, spare->blocks);
}

void *wf_scratch(wf_context *ctx, wf_scratch_slot slot, size_t bytes) {
    const int i = static_cast<int>(slot);
    if (bytes > ctx->scratchcap[i]) {
        const char *tag = "wf_scratch";
        // doubled while the spare storage would keep it; past that the
        // exact size, as such a slot is freed when its pass ends
        size_t cap = ctx->scratchcap[i] ? ctx->scratchcap[i] : 4096;
        while (cap < bytes && cap < KEEP_SCRATCH) cap *= 2;
        if (cap < bytes) cap = bytes;
        // nothing in it is kept: a fresh block instead of a copying realloc
        void *p = zep_bas_malloc_impl(ctx->core, cap, tag);
        zep_bas_free(ctx->core, ctx->scratch[i]);
        ctx->scratch[i] = p;
        ctx->scratchcap[i] = cap;
    }
    return ctx->scratch[i];
}

void wf_scratch_trim(wf_context *ctx, wf_scratch_slot slot) noexcept {
    const int i = static_cast<int>(slot);
    if (ctx->scratchcap[i] <= KEEP_SCRATCH) return;
    zep_bas_free(ctx->core, ctx->scratch[i]);
    ctx->scratch[i] = nullptr;
    ctx->scratchcap[i] = 0;
}

bool wf_spare_keep(wf_context *ctx, bool words, bas_vtr *v) noexcept {
    // a large page's storage is freed: what is kept stays bounded
    constexpr int KEEP_ITEMS = 16384;
    wf_spare *s = ctx->spare;
    if (!s || !v || zep_bas_vtr_size(v) > KEEP_ITEMS) return false;
    bas_vtr *&slot = words ? s->words : s->store;
    if (slot) return false;
    // the items own nothing any more: dropping them releases nothing
    zep_bas_vtr_resize(v, 0);
    slot = v;
    return true;
}

bool wf_spare_keep_hierarchy(wf_context *ctx, wf_hierarchy *h) noexcept {
    wf_spare *s = ctx->spare;
    if (!s || !h || s->hier) return false;
    s->hier = h;
    return true;
}

wf_hierarchy *wf_spare_take_hierarchy(wf_context *ctx) noexcept {
    wf_spare *s = ctx->spare;
    if (!s) return nullptr;
    wf_hierarchy *h = s->hier;
    s->hier = nullptr;
    return h;
}

bool wf_spare_keep_glyph_chunk(wf_context *ctx, void *chunk) noexcept {
    wf_spare *s = ctx->spare;
    if (!s || !chunk || s->nglyphchunks == KEEP_PAGE_GLYPH_CHUNKS) return false;
    s->glyphchunks[s->nglyphchunks++] = chunk;
    return true;
}

void *wf_spare_take_glyph_chunk(wf_context *ctx) noexcept {
    wf_spare *s = ctx->spare;
    if (!s || s->nglyphchunks == 0) return nullptr;
    return s->glyphchunks[--s->nglyphchunks];
}

int zep_wf_overpagelists(const wf_context *ctx) { return ctx->opts.overpagelists; }

void zep_wf_set_xml_output(wf_context *ctx, int on) { ctx->xmlout = on != 0; }
