// Cover objects: rectangles anchored at the words they cover, placeholders
// for rectangles over no word, and the anchor nodes of the hierarchy.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace {

std::string text_of(const wf_word *w) {
    std::string o;
    const uint16_t *d = zep_bas_detail::us_data(w->text);
    for (size_t i = 0; i < zep_bas_us_length(w->text); ++i) o += d[i] < 0x80 ? static_cast<char>(d[i]) : '?';
    return o;
}

// A page of words, one glyph run per character, 5 units wide at size 10.
struct cover_page {
    wf_page pg;
    explicit cover_page(const std::string &opts = "") : pg(opts) {}
    void line(const std::u16string &t, double x, double y) {
        for (char16_t c : t) {
            if (c != u' ') pg.add({.text = std::u16string(1, c), .x = x, .y = y});
            x += 5;
        }
    }
    int cover(int kind, int id, double a, double b, double c, double d) {
        const double r[4] = {a, b, c, d};
        return zep_xml_acquire_page_cover_object(pg.ctx, kind, id, r);
    }
    int analyse() {
        int rc = -2;
        EXPECT_EQ(pg.finish(), 0);
        EXPECT_EQ(raised(pg.core(), [&] { rc = zep_wf_acquire_page_words_list(pg.ctx); }), 0);
        return rc;
    }
    const wf_word *word(const std::string &t) const {
        for (int i = 0; i < zep_wf_get_num_of_words(pg.ctx); ++i)
            if (text_of(zep_wf_get_nth_word(pg.ctx, i)) == t) return zep_wf_get_nth_word(pg.ctx, i);
        return nullptr;
    }
    // The hierarchy in pre-order: Z( ... ) zones, words by text, A<id>
    // anchor nodes, P<id> placeholder leaves (by their object's id).
    std::string tree() {
        std::string o;
        wf_detail::make_word_nodes(wf_detail::hierarchy(pg.ctx));
        walk(&wf_detail::hierarchy(pg.ctx).nodes.front(), &o);
        return o;
    }
    void walk(const wf_struct_node *n, std::string *o) {
        if (n->kind & WF_NODE_ANCHOR) {
            *o += " A" + std::to_string(static_cast<const wf_cover_obj *>(n->data)->id);
            if (n->kind & WF_NODE_PARA_START) *o += "p";
            return;
        }
        if (n->kind & WF_NODE_PLAIN_WORD) {
            const auto *w = static_cast<const wf_word *>(n->data);
            *o += " P" + std::to_string(zep_wf_get_cover_obj(pg.ctx, wf_word_ext_of(w).linkid)->id);
            return;
        }
        if (n->kind & WF_NODE_WORD) {
            *o += " " + text_of(static_cast<const wf_word *>(n->data));
            if (n->kind & WF_NODE_DEHYPH_GROUP) return;
        }
        const bool zone = (n->kind & WF_NODE_ZONE) != 0;
        if (zone) *o += " Z(";
        for (const wf_struct_node *c : n->children) walk(c, o);
        if (zone) *o += " )";
    }
};

// One page, one rectangle at a time: where its anchors go.
TEST(WfCover, AnchorTable) {
    struct row {
        const char *what;
        int kind;
        double r[4];
        const char *tree;
        const char *anchored;  // the words with the cover mark
    };
    // "alpha beta" at x 100..150, y 700; "gamma" on the next line of the
    // same zone
    const row rows[] = {
        {"link over two words", WF_COVER_ANNOTATION, {98, 698, 152, 712}, " Z( A7p alpha beta A7 gamma )",
         "alpha beta"},
        {"link over one word", WF_COVER_ANNOTATION, {128, 699, 152, 711}, " Z( alpha A7 beta A7 gamma )", "beta"},
        {"link over both lines", WF_COVER_ANNOTATION, {90, 680, 160, 715}, " Z( A7p alpha beta gamma A7 )",
         "alpha beta gamma"},
        // a sliver over the top of the line: no word is anchored, and the
        // object gets a placeholder of its own rather than the first word
        {"edge touch", WF_COVER_ANNOTATION, {98, 708, 152, 720}, nullptr, ""},
        {"sliver over the second word only", WF_COVER_ANNOTATION, {147, 698, 160, 712}, nullptr, ""},
        {"destination over nothing", WF_COVER_DESTINATION, {300, 300, 340, 320}, nullptr, ""},
        {"field over nothing", WF_COVER_FIELD, {300, 300, 340, 320}, nullptr, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        cover_page c;
        c.line(u"alpha beta", 100, 700);
        c.line(u"gamma", 100, 686);
        ASSERT_EQ(c.cover(r.kind, 7, r.r[0], r.r[1], r.r[2], r.r[3]), 0);
        ASSERT_EQ(c.analyse(), 0);
        const wf_cover_obj *o = zep_wf_get_cover_obj(c.pg.ctx, 0);
        std::string marked;
        for (const char *t : {"alpha", "beta", "gamma"})
            if (c.word(t)->cover) marked += (marked.empty() ? "" : " ") + std::string(t);
        EXPECT_EQ(marked, r.anchored);
        if (r.tree) {
            EXPECT_EQ(c.tree(), r.tree);
            EXPECT_EQ(zep_wf_pseudo_word_count(c.pg.ctx), 0u);
            continue;
        }
        // a placeholder: one word " " in a zone of its own
        EXPECT_EQ(o->startword, -1);
        EXPECT_EQ(o->endword, -1);
        ASSERT_EQ(zep_wf_pseudo_word_count(c.pg.ctx), 1u);
        const wf_word *p = c.word(" ");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(wf_word_ext_of(p).linkid, 0);
        EXPECT_EQ(wf_word_ext_of(p).linkrole, 2);
        const bool field = r.kind == WF_COVER_FIELD;
        EXPECT_EQ(p->flags2 & (WF_PARA_COVER | WF_PARA_COVER2), field ? WF_PARA_COVER2 : WF_PARA_COVER);
        const double w = r.r[2] - r.r[0], midy = (r.r[1] + r.r[3]) / 2;
        EXPECT_DOUBLE_EQ(p->box.p[0].x, field ? r.r[0] + w / 4 : r.r[0] + w / 2);
        EXPECT_DOUBLE_EQ(p->box.p[3].x - p->box.p[0].x, field ? w / 2 : 1);
        EXPECT_DOUBLE_EQ(p->box.p[0].y, midy);
        EXPECT_DOUBLE_EQ(p->box.p[1].y, midy + 1);
        // the zone list is in reading order by now: find the zone by its number
        const wf_zone *z = nullptr;
        for (size_t k = 0; k < c.pg.ctx->lsf->nzones; ++k)
            if (c.pg.ctx->lsf->zones[k]->index == p->zone - 1) z = c.pg.ctx->lsf->zones[k];
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->flags, field ? WF_ZONE_FORMFIELD : WF_ZONE_COVER);
        EXPECT_NE(c.tree().find("P7"), std::string::npos) << c.tree();
        EXPECT_EQ(c.tree().find("A7"), std::string::npos) << c.tree();
    }
}

// Destinations above and below the text: their placeholders take their
// places in the reading order (those above join the text zone that follows
// them), and neighbours below the text share one zone node.
TEST(WfCover, PlaceholdersInReadingOrder) {
    cover_page c;
    c.line(u"alpha beta", 100, 700);
    c.line(u"gamma", 100, 600);
    c.cover(WF_COVER_DESTINATION, 1, 300, 750, 320, 760);
    c.cover(WF_COVER_DESTINATION, 2, 330, 740, 350, 745);
    c.cover(WF_COVER_DESTINATION, 3, 100, 400, 120, 410);
    c.cover(WF_COVER_DESTINATION, 4, 100, 380, 120, 390);
    ASSERT_EQ(c.analyse(), 0);
    EXPECT_EQ(zep_wf_pseudo_word_count(c.pg.ctx), 4u);
    EXPECT_EQ(c.tree(), " Z( ) Z( P1 P2 alpha beta ) Z( gamma ) Z( P3 P4 )");
    // the placeholders found their room made: the word array has no spare
    // doubled room
    EXPECT_EQ(c.pg.ctx->words.capacity, c.pg.ctx->words.count + 1);
}

// A page with no text at all is still analysed when it has cover objects.
TEST(WfCover, PageWithoutText) {
    cover_page c;
    c.cover(WF_COVER_FIELD, 4, 100, 100, 200, 120);
    c.cover(WF_COVER_ANNOTATION, 5, 100, 300, 200, 320);
    ASSERT_EQ(c.analyse(), 0);
    EXPECT_EQ(c.tree(), " Z( P5 ) Z( P4 )");
}

// Two objects over one word both anchor there; the start anchors come in
// object order and the end anchors in reverse, so that they nest.
TEST(WfCover, OverlappingObjectsNest) {
    cover_page c;
    c.line(u"alpha beta", 100, 700);
    c.cover(WF_COVER_ANNOTATION, 1, 98, 698, 152, 712);
    c.cover(WF_COVER_ANNOTATION, 2, 128, 699, 152, 711);
    ASSERT_EQ(c.analyse(), 0);
    EXPECT_EQ(c.tree(), " Z( A1p alpha A2 beta A2 A1 )");
    EXPECT_EQ(zep_wf_pseudo_word_count(c.pg.ctx), 0u);
}

// Bad input is refused at registration.
TEST(WfCover, RegistrationRefusesBadInput) {
    cover_page c;
    EXPECT_EQ(c.cover(4, 1, 0, 0, 10, 10), -1);
    EXPECT_EQ(c.cover(WF_COVER_FIELD, 1, 0, 0, std::numeric_limits<double>::infinity(), 10), -1);
    EXPECT_EQ(c.cover(WF_COVER_FIELD, 1, 10, 10, 0, 0), 0);  // corners swapped
    const wf_cover_obj *o = zep_wf_get_cover_obj(c.pg.ctx, 0);
    EXPECT_EQ(o->rect[0], 0);
    EXPECT_EQ(o->rect[3], 10);
    EXPECT_EQ(zep_wf_get_cover_obj(c.pg.ctx, 1), nullptr);
}

}  // namespace
