// The word step of a page's analysis as tests and tools run it until the
// page driver calls it: the simpleline merge, the rejoining of right-to-left
// line pieces, the words of every stored line, then the review of
// superscripts taken for drop caps.
#ifndef ZEP_TESTS_SUPPORT_WF_WORD_STEP_H
#define ZEP_TESTS_SUPPORT_WF_WORD_STEP_H

#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_options.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_words.h"

inline void wf_run_word_step(wf_context *ctx) {
    ctx->phase = 2;
    wf_initalize_word_list(ctx);
    if (ctx->opts.docstyle == WF_DOCSTYLE_SIMPLELINE) wf_snip_merge_horz_lines(ctx);
    wf_detail::join_rtl_line_pieces(ctx);
    for (size_t i = 0; i < ctx->nlines; ++i) wf_form_words_in_line(ctx, i);
    wf_fix_superscript_as_dropcap(ctx);
}

#endif
