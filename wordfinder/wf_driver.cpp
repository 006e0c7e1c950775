// The page analysis driver: words, the decision whether the reading order
// is worth finding, zones and their order, then the node hierarchy.
#include "wordfinder/wf_driver.h"

#include <algorithm>
#include <string>

#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "wordfinder/wf_combine.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_layout.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_vtables.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {

wf_hierarchy &hierarchy(wf_context *ctx) {
    if (!ctx->hier) ctx->hier = wf_spare_take_hierarchy(ctx);
    if (!ctx->hier) ctx->hier = new wf_hierarchy();
    return *ctx->hier;
}

wf_decision reading_order_decision(const wf_decision_input &in, std::string *msg) {
    *msg = "Reading order recognition skipped: ";
    const double N = static_cast<double>(in.words), S = static_cast<double>(in.strips);
    const double f = in.strips ? N / S : 0;
    if (in.forcelayoutanalysis == 2) return WF_ANALYSE;
    if (in.forcelayoutanalysis == 0) {
        *msg += "forcelayoutanalysis disabled";
        return WF_SKIP;
    }
    if (in.words && N * 0.75 <= static_cast<double>(in.rtlwords)) return WF_ANALYSE;
    if (in.maxwords >= 0 && in.words > static_cast<size_t>(in.maxwords)) {
        *msg += "number of words on the page (" + std::to_string(in.words) + ") more then maximal allowed (" +
                std::to_string(in.maxwords) + ") increase the contentanalysis/maxwords value";
        return WF_SKIP;
    }
    if (in.granularity >= 2 && f > 2.5) return WF_ANALYSE;
    if (in.columns) return WF_ANALYSE;
    // the strip test, only in the middle range of words per strip
    bool few = false, many = false;
    if (f > 1.1 && f <= 2.5) {
        const double A = static_cast<double>(in.longwords), B = static_cast<double>(in.longthaiwords);
        const bool look = (B != 0 && 2 * B >= A) || (A / N > 0.1 && A / S > 0.2 && A / S < 0.5);
        if (look) {
            const double x = static_cast<double>(in.singlestrips) / S;
            few = x < 0.8;
            many = !few;
        }
    }
    if (in.words < 50) return WF_ANALYSE;
    if ((in.granularity == 1 && f > 2.5) || few) return WF_ANALYSE;
    *msg += "document too fragmented";
    if (many || f > 2.5 || f <= 1.1) return WF_SKIP;
    return WF_FRAGMENTED;
}

// Lines either side of the one being cut that word cutting reads (the
// gutter test's window, and one more).
constexpr size_t CUT_WINDOW = 17;

void form_words(wf_context *ctx) {
    wf_initalize_word_list(ctx);
    ctx->phase = 2;
    if (ctx->opts.docstyle == WF_DOCSTYLE_SIMPLELINE) wf_snip_merge_horz_lines(ctx);
    join_rtl_line_pieces(ctx);
    wf_find_separators(ctx);
    for (size_t i = 0; i < ctx->nlines; ++i) {
        wf_form_words_in_line(ctx, i);
        // the spaces no word took leave the lines cutting reads no more:
        // the gutter test looks at the lines CUT_WINDOW either side, and
        // a strip closes on the line of the last word
        size_t done = i > CUT_WINDOW ? i - CUT_WINDOW : 0;
        if (ctx->words.count) {
            const int last = ctx->words.words[ctx->words.count - 1]->line;
            done = std::min(done, last > 0 ? static_cast<size_t>(last) : size_t{0});
        }
        wf_drop_cut_spaces(ctx, done);
    }
    wf_release_line_arrays(ctx);
    wf_fix_superscript_as_dropcap(ctx);
    mark_lone_marks(ctx);
    // no word is added past here but the cover placeholders, which make
    // room for themselves
    fit_word_list(ctx, 0);
    wf_drop_cut_spaces(ctx, ctx->nlines);
}

void order_page(wf_context *ctx) {
    wf_acquare_image_zones(ctx);
    wf_join_table_zones(ctx);
    if (ctx->opts.structures > WF_VLEVEL_NONE) wf_find_vector_geometry_unions(ctx);
    if (ctx->opts.structures >= WF_VLEVEL_TABLES) wf_acquare_vector_union_zones(ctx);
    if (ctx->opts.layoutdetect > 0 && ctx->lsf->nzones >= 3) {
        ctx->phase = 8;
        wf_table_layout *L = wf_initalize_lb_layout(ctx);
        ctx->gridwork = 0;
        wf_table_construct_frame(ctx, L, 0, nullptr);
        // a page of mostly rotated zones has no usable layout grid, nor
        // has one whose grid ran out of its budget
        if (ctx->lsf->rotatedpct > 50 || wf_grid_spend(ctx, 0)) wf_detail::layout_unusable(ctx);
        // the node hierarchy places the zones of its supertables
        ctx->pagegrid = L;
    }
    const bool merge2 = wf_has_custom_attribute(ctx, WF_CUSTOM_MERGE2);
    if (merge2) {
        ctx->phase = 4;
        // the zones' table frames get a budget of their own
        ctx->gridwork = 0;
        wf_combine_zones_phase_1(ctx);
        ctx->phase = 7;
        wf_combine_zones_tables(ctx);
    }
    ctx->phase = 5;
    if (wf_has_custom_attribute(ctx, WF_CUSTOM_MULTICOLUMN))
        wf_sort_zones(ctx, 0);
    else if (wf_has_custom_attribute(ctx, WF_CUSTOM_SINGLECOLUMN))
        wf_sort_zones(ctx, 1);
    if (ctx->opts.shadowdetect && !merge2) wf_check_zones_overlapping(ctx);
    ctx->phase = 6;
    wf_sort_words(ctx);
}

namespace {

// Strips made of one word of fewer than two glyph records.
size_t single_word_strips(const wf_context *ctx) {
    const wf_ls_finder *lsf = ctx->lsf;
    if (!lsf) return 0;
    size_t n = 0;
    for (size_t i = 0; i < lsf->nstrips; ++i) {
        const wf_strip *s = lsf->strips[i];
        if (!s || s->firstword != s->lastword || s->firstword < 0) continue;
        const size_t k = static_cast<size_t>(s->firstword);
        if (k < ctx->words.count && ctx->words.words[k]->glyphcount < 2) ++n;
    }
    return n;
}

// Cover objects take part at granularity word, where ZEPML registers them.
bool with_covers(const wf_context *ctx) { return ctx->opts.granularity == 1 && zep_wf_cover_count(ctx) > 0; }

void skip_analysis(wf_context *ctx, const std::string &msg) {
    if (ctx->log[WF_LOG_WF1]) zep_bas_logg(ctx->core, "\n%s", msg.c_str());
    ctx->phase = 9;
    if (with_covers(ctx)) zep_xml_examine_page_cover_objects(ctx);
    // drops every zone built so far: one zone holds the page
    wf_skipped_layout(ctx);
    if (with_covers(ctx)) zep_xml_acquire_page_cover_objects_anchors(ctx);
}

}  // namespace
}  // namespace wf_detail

int zep_wf_acquire_page_words_list(wf_context *ctx) {
    using namespace wf_detail;
    wf_hierarchy &h = hierarchy(ctx);
    zep_wf_acquare_image_objs(ctx);
    if (ctx->opts.structures > WF_VLEVEL_NONE) wf_acquare_vector_geometry(ctx);
    if (ctx->stage > 2) return 0;

    form_words(ctx);

    wf_decision_input in{};
    in.words = ctx->words.count;
    in.strips = ctx->lsf ? ctx->lsf->nstrips : 0;
    // a line cut at a column gutter counts as the one strip it was
    in.strips -= std::min(ctx->guttercuts, in.strips > 0 ? in.strips - 1 : 0);
    in.rtlwords = ctx->words.rtlcount;
    in.longwords = ctx->longwords > 0 ? static_cast<size_t>(ctx->longwords) : 0;
    in.longthaiwords = ctx->longthaiwords > 0 ? static_cast<size_t>(ctx->longthaiwords) : 0;
    in.singlestrips = single_word_strips(ctx);
    in.granularity = ctx->opts.granularity;
    in.maxwords = ctx->opts.maxwords;
    in.forcelayoutanalysis = ctx->opts.forcelayoutanalysis;
    in.columns = wf_sep_in_columns(ctx);
    const wf_decision d = reading_order_decision(in, &h.message);

    bool analyse = d != WF_SKIP;
    if (analyse) {
        ctx->phase = 3;
        if (wf_build_zones_from_strips(ctx) < 0 && !with_covers(ctx)) return -1;
        if (d == WF_FRAGMENTED) {
            const size_t Z = ctx->lsf && ctx->lsf->nzones ? ctx->lsf->nzones : 1;
            const size_t small = ctx->lsf && ctx->lsf->smallzonewords > 0 ? static_cast<size_t>(ctx->lsf->smallzonewords) : 0;
            analyse = static_cast<double>(in.words) / static_cast<double>(Z) > 2.5 || 2 * small < in.words;
        }
    }
    if (ctx->words.rtlcount == 0 && ctx->opts.bidilevel == 2) ctx->opts.bidilevel = 0;
    if (analyse) {
        h.message.clear();
        if (with_covers(ctx)) zep_xml_examine_page_cover_objects(ctx);
        if (!ctx->lsf || ctx->lsf->nzones == 0) return -1;
        order_page(ctx);
        if (with_covers(ctx)) zep_xml_acquire_page_cover_objects_anchors(ctx);
        if (ctx->xmlout) wf_set_word_boxes(ctx);
    } else {
        // no paragraph records yet: every word's box
        if (ctx->xmlout) wf_set_word_boxes(ctx);
        skip_analysis(ctx, h.message);
    }
    return zep_wf_create_internal_hierarchy(ctx);
}

int zep_wf_get_num_of_words(const wf_context *ctx) {
    return ctx->words.count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(ctx->words.count);
}

wf_word *zep_wf_get_nth_word(const wf_context *ctx, int i) {
    if (i < 0 || static_cast<size_t>(i) >= ctx->words.count) return nullptr;
    return ctx->words.words[i];
}

const char *zep_wf_skip_message(const wf_context *ctx) { return ctx->hier ? ctx->hier->message.c_str() : ""; }
