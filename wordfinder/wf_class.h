// The class word of a snippet: what its first character is, taken once
// from ICU, so that every later stage decides by bits.
#ifndef ZEP_WORDFINDER_WF_CLASS_H
#define ZEP_WORDFINDER_WF_CLASS_H

#include <cstddef>
#include <cstdint>

#include "wordfinder/wf_snip.h"

struct bas_us;
struct wf_context;

// The class word of a text. reverse: set when the text must be turned
// around first (Hebrew or Arabic runs of two or more units, which arrive
// in visual order); the class is that of the turned text.
uint32_t wf_classify(const wf_context *ctx, const uint16_t *units, size_t n, int vertical, bool *reverse);
// Classifies snip in place; may reverse its text.
void wf_set_snippet_ICU_properties(const wf_context *ctx, wf_snip *snip);
int wf_is_space_char(const void *context, const bas_us *text, size_t index);
bool wf_is_space_unit(unsigned u);

// Where a word or paragraph may be cut at a snippet.
enum wf_class_break : int { WF_BREAK_NONE = 0, WF_BREAK_SPACE = 3, WF_BREAK_PUNCT = 4, WF_BREAK_IDEOGRAPH = 5 };
wf_class_break wf_snippet_class_break(const wf_context *ctx, const wf_snip *snip);

#endif
