// What the driver's parts share and tests reach.
#ifndef ZEP_WORDFINDER_WF_DRIVER_DETAIL_H
#define ZEP_WORDFINDER_WF_DRIVER_DETAIL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "wordfinder/wf_driver.h"

namespace wf_detail {

enum wf_decision { WF_SKIP, WF_ANALYSE, WF_FRAGMENTED };

// What the reading-order decision looks at.
struct wf_decision_input {
    size_t words, strips, rtlwords, longwords, longthaiwords;
    size_t singlestrips;  // strips of one word with fewer than two glyph records
    int granularity;      // 1 word, 2 line, 3 zone, 4 page
    int maxwords;
    int forcelayoutanalysis;
    // most words stand in columns of running text beside the page's
    // gutters: lines of few words there are narrow columns, not fragments
    bool columns;
};

// The first rule that applies; msg gets the skip message ("Reading order
// recognition skipped: " and the reason, the prefix alone when none).
wf_decision reading_order_decision(const wf_decision_input &in, std::string *msg);

wf_hierarchy &hierarchy(wf_context *ctx);

// Every word's node made, for readers that walk the children or keep
// node addresses (the XML writer): each word run is replaced among its
// parent's children by its words' nodes, in the node store, with the
// traversal's cursors kept where they were.
void make_word_nodes(wf_hierarchy &h);

// The end point a copy of the record gets (wf_copy_snip).
bas_vector copy_end(const wf_snip &s);
// The record a separator stands for: a copy of its run with the
// separator's text, no width, from the separator's point to end.
void separator_record(const wf_context *ctx, const wf_snip &last, int kind, const wf_chunk_sep &place, wf_snip *out);

// The side record of a run of units text units taken in (its copy's side):
// the last one when it agrees and belongs to no single run, else a new one.
uint32_t side_for(wf_context *ctx, const wf_snip_in &s, size_t units);

// The words of the page's stored lines (the analysis's first step).
void form_words(wf_context *ctx);
// With zones built: image zones, the order of the zones, then of the words.
void order_page(wf_context *ctx);

}  // namespace wf_detail

#endif
