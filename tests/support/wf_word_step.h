// The word step of a page's analysis as tests and tools run it until the
// page driver calls it: the simpleline merge, the rejoining of right-to-left
// line pieces, the words of every stored line, then the review of
// superscripts taken for drop caps.
#ifndef ZEP_TESTS_SUPPORT_WF_WORD_STEP_H
#define ZEP_TESTS_SUPPORT_WF_WORD_STEP_H

#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_options.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_words.h"

inline void wf_run_word_step(wf_context *ctx) { wf_detail::form_words(ctx); }

#endif
