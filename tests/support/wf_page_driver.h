// The analysis of a page as tests and tools run it until the library's page
// driver calls its phases: words and strips, zones, the reading order of
// the zones, then the words in reading order; a page whose analysis is
// switched off, or that has no strip, is laid out as one zone.
#ifndef ZEP_TESTS_SUPPORT_WF_PAGE_DRIVER_H
#define ZEP_TESTS_SUPPORT_WF_PAGE_DRIVER_H

#include "tests/support/wf_word_step.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_zones.h"

// What follows the word step.
inline void wf_run_order_step(wf_context *ctx) {
    if (ctx->opts.forcelayoutanalysis == 0) {
        ctx->phase = 9;
        wf_skipped_layout(ctx);
        return;
    }
    ctx->phase = 3;
    if (wf_build_zones_from_strips(ctx) < 0) {
        ctx->phase = 9;
        wf_skipped_layout(ctx);
        return;
    }
    if (ctx->words.rtlcount == 0 && ctx->opts.bidilevel == 2) ctx->opts.bidilevel = 0;
    wf_acquare_image_zones(ctx);
    ctx->phase = 5;
    if (wf_has_custom_attribute(ctx, WF_CUSTOM_MULTICOLUMN))
        wf_sort_zones(ctx, 0);
    else if (wf_has_custom_attribute(ctx, WF_CUSTOM_SINGLECOLUMN))
        wf_sort_zones(ctx, 1);
    ctx->phase = 6;
    wf_sort_words(ctx);
}

inline void wf_run_page_analysis(wf_context *ctx) {
    wf_run_word_step(ctx);
    wf_run_order_step(ctx);
}

#endif
