// The words of a page, in the order word formation makes them.
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"

void wf_initalize_word_list(wf_context *ctx) {
    wf_word_list &l = ctx->words;
    if (!l.words) {
        const char *tag = "wf_initalize_word_list";
        l.words = static_cast<wf_word **>(
            zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, 100, sizeof(wf_word *), tag), tag));
        l.capacity = 100;
    }
    l.count = l.rtlcount = 0;
    l.pagenumber = ctx->pagenumber;
}

void wf_free_word(wf_context *ctx, wf_word *w) noexcept {
    if (!w) return;
    if (w->text) zep_bas_us_delete(w->text);
    if (w->glyphs) zep_bas_free(ctx->core, w->glyphs);
    zep_bas_free(ctx->core, w);
}

void wf_free_word_list(wf_context *ctx) noexcept {
    wf_word_list &l = ctx->words;
    if (ctx->chunktext) {
        zep_bas_us_delete(ctx->chunktext);
        ctx->chunktext = nullptr;
    }
    for (size_t i = 0; i < l.count; ++i) wf_free_word(ctx, l.words[i]);
    if (l.words) zep_bas_free(ctx->core, l.words);
    l.words = nullptr;
    l.count = l.rtlcount = 0;
    l.capacity = 0;
}

int wf_create_word(wf_context *ctx, wf_word **word) {
    auto *w = static_cast<wf_word *>(zep_bas_calloc_impl(ctx->core, sizeof(wf_word), "wf_create_word"));
    w->id = w->logical = w->hyphenlink = -1;
    w->index2[0] = w->index2[1] = -1;
    w->linkid = w->linkrole = -1;
    w->fontid = -1;
    w->frame = bas_matrix{1, 0, 0, 1, 0, 0};
    bas_scope_exit drop{[&] { zep_bas_free(ctx->core, w); }};
    w->text = zep_bas_us_new(ctx->core, nullptr, 0);
    drop.release();
    *word = w;
    return 0;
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
