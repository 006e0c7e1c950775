// Word formation: each stored line is turned into a line text whose word
// breaks are spaces, then cut into words and strips.
#include "wordfinder/wf_words.h"

#include "core/bas_logg.h"
#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "wordfinder/wf_context.h"

void wf_log_word_text(wf_context *ctx, const wf_word *word) {
    if (!word->text) return;
    const size_t n = zep_bas_us_length(word->text);
    if (n == 0) return;
    const char *u = zep_bas_detail::utf16_to_utf8_tmp(
        ctx->core, reinterpret_cast<const char *>(zep_bas_detail::us_data(word->text)), n * 2);
    if (u) zep_bas_logg(ctx->core, " '%s'", u);
}
