// Word boxes for the XML output: each word's box widened by its glyph
// runs, and the paragraph boxes widened by the words that grew.
#include <cmath>

#include "core/bas_string.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

constexpr double MOVED = 0.0001;
// Second flag word: list label and item marks, the start of an item or
// of a paragraph; pseudo-words of cover objects.
constexpr int32_t S_RECORD = 0x2, S_ITEM = 0x4, S_LISTMARKS = 0x100 | 0x400, S_PSEUDO = 0x100000 | 0x200000;
// First flag word: a split mark that keeps the word out of the box.
constexpr int32_t F_SPLIT = WF_WORD_CLASSBREAK;

bool has_text(const wf_word *w) { return w->text && zep_bas_us_length(w->text) > 0; }

// The word's box from its glyph runs; true when a corner moved. A drop cap
// leaves out its first and last run.
bool rebox(wf_word *w) {
    const int n = w->glyphcount > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(w->glyphcount);
    const bool cap = n >= 2 && (w->flags1 & WF_ORD_HUGECAP);
    wf_box b;
    zep_wf_construct_word_box(w, cap ? 1 : 0, cap ? n - 1 : n, &b);
    bool moved = false;
    for (int i = 0; i < 4; ++i)
        moved = moved || std::fabs(b.p[i].x - w->box.p[i].x) >= MOVED || std::fabs(b.p[i].y - w->box.p[i].y) >= MOVED;
    w->box = b;
    return moved;
}

}  // namespace
}  // namespace wf_detail

void wf_set_word_boxes(wf_context *ctx) {
    using namespace wf_detail;
    wf_word **words = ctx->words.words;
    const int n = ctx->words.count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(ctx->words.count);
    const int np = wf_para_record_count(ctx);
    if (np == 0) {
        for (int i = 0; i < n; ++i) rebox(words[i]);
        return;
    }
    for (int k = 0; k < np; ++k) {
        zep_para_struct_info *r = wf_para_record(ctx, k);
        if (r->first < 0 || r->first >= n) continue;
        // up to the first word of the next record that still has one
        int next = -1;
        for (int j = k + 1; j < np && next < 0; ++j) {
            const zep_para_struct_info *s = wf_para_record(ctx, j);
            if (s->first > r->first && s->first <= n) next = s->first;
        }
        const int first = r->first;
        int end = next < 0 ? n : next;
        if (next >= 0)
            while (end > first + 1 && (words[end - 1]->flags2 & S_LISTMARKS)) --end;
        bool moved = false;
        for (int i = first; i < end; ++i) {
            wf_tick(ctx, 0);
            moved = rebox(words[i]) || moved;
        }
        if (!moved) continue;
        for (int i = first; i < end; ++i) {
            const wf_word *w = words[i];
            if (i > first && (w->flags2 & (S_RECORD | S_ITEM))) break;
            if (w->hyphenation > 1 && i + 1 < n && (words[i + 1]->flags2 & S_RECORD)) break;
            if ((w->flags2 & S_PSEUDO) || (w->flags1 & F_SPLIT) || !has_text(w)) continue;
            wf_get_box_union(&r->box, w->box, nullptr);
        }
    }
}
