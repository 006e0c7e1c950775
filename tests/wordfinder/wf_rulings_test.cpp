// Ruling lines, boxes and unions from vector objects handed to the word
// finder as the engine hands them, and from paths drawn on a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_structrecs.h"
#include "wordfinder/wf_vtables.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace {

constexpr double W = 612, H = 792;

// A polyline's segments for next_segment.
struct polyline {
    std::vector<std::array<double, 4>> segs;
};
int next_seg(const void *source, int *index, int *orientation, double seg[4]) {
    const auto *p = static_cast<const polyline *>(source);
    if (*index < 0 || static_cast<size_t>(*index) >= p->segs.size()) return 0;
    const auto &s = p->segs[static_cast<size_t>(*index)];
    ++*index;
    for (int i = 0; i < 4; ++i) seg[i] = s[static_cast<size_t>(i)];
    *orientation = std::fabs(s[1] - s[3]) < 1e-6 ? WF_VO_HORIZONTAL : std::fabs(s[0] - s[2]) < 1e-6 ? WF_VO_VERTICAL : 0;
    return 1;
}

wf_vec_object rect_obj(double x1, double y1, double x2, double y2, int paint = WF_VO_STROKE) {
    return wf_vec_object{paint | WF_VO_RECTANGLE | WF_VO_CLOSED, x1, y1, x2, y2, 1, nullptr, nullptr};
}
wf_vec_object hline(double x1, double x2, double y) {
    return wf_vec_object{WF_VO_STROKE | WF_VO_HORIZONTAL, x1, y, x2, y, 1, nullptr, nullptr};
}
wf_vec_object vline(double x, double y1, double y2) {
    return wf_vec_object{WF_VO_STROKE | WF_VO_VERTICAL, x, y1, x, y2, 1, nullptr, nullptr};
}
wf_vec_object grid_obj(const polyline &p, double x1, double y1, double x2, double y2) {
    return wf_vec_object{WF_VO_STROKE | WF_VO_RECTGRID, x1, y1, x2, y2, 1, next_seg, &p};
}

struct ruled {
    wf_page pg;
    explicit ruled(const std::string &vector = "structures=tables", const wf_page_setup &setup = {})
        : pg("vectoranalysis={" + vector + "}", setup) {}
    // Hands the objects in and runs acquisition and (when asked) unions.
    int run(const std::vector<wf_vec_object> &objs, bool unions = false, int maxcount = 500) {
        return raised(pg.core(), [&] {
            zep_wf_register_vector_objects(pg.ctx, objs.data(), objs.size(), maxcount);
            wf_acquare_vector_geometry(pg.ctx);
            if (unions) wf_find_vector_geometry_unions(pg.ctx);
        });
    }
    int count(bas_vtr *v) const { return v ? zep_bas_vtr_size(v) : 0; }
    int h() const { return count(wf_vector_hlines(pg.ctx)); }
    int v() const { return count(wf_vector_vlines(pg.ctx)); }
    int boxes() const { return count(wf_vector_boxes(pg.ctx)); }
    vect_object &hl(int i) const { return zep_bas_vtr_at(wf_vector_hlines(pg.ctx), vect_object, i); }
    vect_object &vl(int i) const { return zep_bas_vtr_at(wf_vector_vlines(pg.ctx), vect_object, i); }
    int unions() const { return count(wf_vector_unions(pg.ctx)); }
    vect_union &un(int i) const { return zep_bas_vtr_at(wf_vector_unions(pg.ctx), vect_union, i); }
};

// A grid of n x m cells of the given size as one rectilinear path, every
// cell edge its own segment.
polyline grid_path(int n, int m, double cw, double ch, double x0, double y0) {
    polyline p;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c < m; ++c)
            p.segs.push_back({x0 + c * cw, y0 + r * ch, x0 + (c + 1) * cw, y0 + r * ch});
    for (int c = 0; c <= m; ++c)
        for (int r = 0; r < n; ++r)
            p.segs.push_back({x0 + c * cw, y0 + r * ch, x0 + c * cw, y0 + (r + 1) * ch});
    return p;
}

TEST(WfRulings, Acquisition) {
    struct row {
        const char *name;
        std::string vector;
        std::vector<wf_vec_object> objs;
        int boxes, h, v;
    } rows[] = {
        {"3x3 stroked rectangle", "structures=tables", {rect_obj(100, 100, 103, 103)}, 0, 0, 0},
        // a 6 x 2 box; its bottom edge is 6 long, its left edge too short
        {"6x2 stroked rectangle", "structures=tables", {rect_obj(100, 100, 106, 102)}, 1, 1, 0},
        // a rule even at level lines: bottom and left edge
        {"thin filled rule", "structures=lines", {rect_obj(100, 400, 300, 408, WF_VO_FILL)}, 1, 1, 1},
        {"large box at level lines", "structures=lines", {rect_obj(100, 400, 300, 500)}, 1, 0, 0},
        {"large box at level boxes", "structures=boxes", {rect_obj(100, 400, 300, 500)}, 1, 2, 2},
        {"page frame", "structures=tables", {rect_obj(0, 0, W, H)}, 0, 0, 0},
        {"page frame with pagesizelines", "structures=tables pagesizelines=true", {rect_obj(0, 0, W, H)}, 1, 2, 2},
        {"clip, underline, ignored, outside", "structures=tables",
         {wf_vec_object{WF_VO_CLIP | WF_VO_HORIZONTAL, 10, 10, 200, 10, 1, nullptr, nullptr},
          wf_vec_object{WF_VO_UNDERLINE | WF_VO_HORIZONTAL, 10, 20, 200, 20, 1, nullptr, nullptr},
          wf_vec_object{WF_VO_IGNORED | WF_VO_VERTICAL, 10, 20, 10, 200, 1, nullptr, nullptr},
          wf_vec_object{WF_VO_OUTSIDE | WF_VO_VERTICAL, -10, 20, -10, 200, 1, nullptr, nullptr}},
         0, 0, 0},
        {"short lines", "structures=tables", {hline(100, 104, 300), vline(100, 300, 305)}, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ruled t(r.vector);
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        ASSERT_EQ(t.run(r.objs), 0);
        EXPECT_EQ(t.boxes(), r.boxes);
        EXPECT_EQ(t.h(), r.h);
        EXPECT_EQ(t.v(), r.v);
    }
}

TEST(WfRulings, RuleEdgesAndPageSizeMarks) {
    ruled t("structures=lines");
    ASSERT_NE(t.pg.ctx, nullptr);
    ASSERT_EQ(t.run({rect_obj(100, 400, 300, 408, WF_VO_FILL), hline(10, 600, 50)}), 0);
    ASSERT_EQ(t.h(), 2);
    EXPECT_EQ(t.hl(0).flags & 0xFFFF, WF_VECT_ACQUIRED | WF_VECT_HORZ | WF_VECT_BOX | WF_VECT_FILLED);
    EXPECT_EQ(t.hl(0).parent, 0);
    EXPECT_EQ(t.hl(0).y1, 400);
    EXPECT_EQ(t.vl(0).flags & 0xFFFF, WF_VECT_ACQUIRED | WF_VECT_VERT | WF_VECT_BOX | WF_VECT_FILLED);
    EXPECT_EQ(t.vl(0).x1, 100);
    EXPECT_TRUE(t.vl(0).flags & WF_VECT_SHORT);
    EXPECT_EQ(t.hl(1).parent, -1);
    EXPECT_TRUE(t.hl(1).flags & WF_VECT_PAGESIZE);
}

TEST(WfRulings, CollinearPiecesMerge) {
    ruled t;
    ASSERT_NE(t.pg.ctx, nullptr);
    // 3 apart merge; 6 apart stay
    ASSERT_EQ(t.run({hline(100, 200, 500), hline(203, 300, 500), hline(306, 400, 500), vline(50, 100, 200),
                     vline(50, 202, 300)}),
              0);
    ASSERT_EQ(t.h(), 3);
    EXPECT_EQ(t.hl(0).x1, 100);
    EXPECT_EQ(t.hl(0).x2, 300);
    EXPECT_TRUE(t.hl(1).flags & WF_VECT_MERGED);
    EXPECT_FALSE(t.hl(2).flags & WF_VECT_MERGED);
    EXPECT_EQ(t.vl(0).y2, 300);
    EXPECT_TRUE(t.vl(1).flags & WF_VECT_MERGED);
}

TEST(WfRulings, BoxIntersections) {
    ruled t;
    ASSERT_NE(t.pg.ctx, nullptr);
    ASSERT_EQ(t.run({rect_obj(100, 100, 300, 300), rect_obj(150, 150, 200, 200), rect_obj(400, 100, 500, 200),
                     rect_obj(450, 150, 550, 250)}),
              0);
    bas_vtr *b = wf_vector_boxes(t.pg.ctx);
    ASSERT_EQ(zep_bas_vtr_size(b), 4);
    EXPECT_EQ(zep_bas_vtr_at(b, vect_object, 0).flags & (WF_VECT_CONTAINS | WF_VECT_OVERLAPS), WF_VECT_CONTAINS);
    EXPECT_EQ(zep_bas_vtr_at(b, vect_object, 1).flags & (WF_VECT_CONTAINS | WF_VECT_OVERLAPS), 0);
    EXPECT_EQ(zep_bas_vtr_at(b, vect_object, 2).flags & WF_VECT_OVERLAPS, WF_VECT_OVERLAPS);
    EXPECT_EQ(zep_bas_vtr_at(b, vect_object, 3).flags & WF_VECT_OVERLAPS, WF_VECT_OVERLAPS);
}

TEST(WfRulings, Unions) {
    {
        SCOPED_TRACE("a corner touch within 2 joins; one line each way makes no cell");
        ruled t;
        ASSERT_NE(t.pg.ctx, nullptr);
        ASSERT_EQ(t.run({hline(100, 300, 500), vline(301.5, 501, 700)}, true), 0);
        ASSERT_EQ(t.unions(), 1);
        EXPECT_EQ(t.un(0).kind, WF_UNION_PLAIN);
        EXPECT_EQ(zep_bas_vtr_size(t.un(0).cells), 0);
        EXPECT_EQ(t.hl(0).unionid, 0);
        EXPECT_EQ(t.vl(0).unionid, 0);
    }
    {
        SCOPED_TRACE("a 3 x 3 grid is a table union of 9 cells");
        ruled t;
        ASSERT_NE(t.pg.ctx, nullptr);
        std::vector<wf_vec_object> objs;
        for (int i = 0; i < 4; ++i) objs.push_back(hline(100, 400, 400 + 50.0 * i));
        for (int i = 0; i < 4; ++i) objs.push_back(vline(100 + 100.0 * i, 400, 550));
        ASSERT_EQ(t.run(objs, true), 0);
        ASSERT_EQ(t.unions(), 1);
        EXPECT_EQ(t.un(0).kind, WF_UNION_TABLE);
        EXPECT_EQ(zep_bas_vtr_size(t.un(0).cells), 9);
        EXPECT_DOUBLE_EQ(t.un(0).x1, 102);
        EXPECT_DOUBLE_EQ(t.un(0).y2, 548);
        EXPECT_TRUE(t.hl(0).flags & WF_VECT_USED);
        // lines a union uses cut no grid row: the grid does not see them
        ASSERT_NE(t.pg.ctx->rulelines, nullptr);
        EXPECT_EQ(t.pg.ctx->rulelines->count, 0u);
    }
    {
        SCOPED_TRACE("at level unions the grid is too small for a table");
        ruled t("structures=unions");
        ASSERT_NE(t.pg.ctx, nullptr);
        std::vector<wf_vec_object> objs;
        for (int i = 0; i < 4; ++i) objs.push_back(hline(100, 400, 400 + 50.0 * i));
        for (int i = 0; i < 4; ++i) objs.push_back(vline(100 + 100.0 * i, 400, 550));
        ASSERT_EQ(t.run(objs, true), 0);
        ASSERT_EQ(t.unions(), 1);
        EXPECT_EQ(t.un(0).kind, WF_UNION_SMALL);
    }
}

// closetablearea: a table whose bottom rule is broken in two pieces 50
// apart. Above level tables the first piece is lengthened along the bottom
// and takes the second; at level tables closing lines are added instead.
TEST(WfRulings, CloseTableArea) {
    struct row {
        const char *vector;
        int hlines, vlines;       // lines of the union
        double piece_x2;          // the first piece's end
        bool second_merged;
    } rows[] = {
        {"structures=usevectoronly closetablearea=true", 2, 3, 300, true},
        {"structures=vectoriterative closetablearea=true", 2, 3, 300, true},
        {"structures=tables closetablearea=true", 5, 5, 180, false},
        {"structures=usevectoronly closetablearea=false", 3, 3, 180, false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.vector);
        ruled t(c.vector);
        ASSERT_NE(t.pg.ctx, nullptr);
        ASSERT_EQ(t.run({hline(100, 300, 500), hline(100, 180, 400), hline(230, 300, 400), vline(100, 400, 500),
                         vline(200, 400, 500), vline(300, 400, 500)},
                        true),
                  0);
        ASSERT_EQ(t.unions(), 1);
        EXPECT_EQ(zep_bas_vtr_size(t.un(0).hlines), c.hlines);
        EXPECT_EQ(zep_bas_vtr_size(t.un(0).vlines), c.vlines);
        EXPECT_DOUBLE_EQ(t.hl(1).x2, c.piece_x2);
        EXPECT_EQ((t.hl(2).flags & WF_VECT_MERGED) != 0, c.second_merged);
        EXPECT_DOUBLE_EQ(t.hl(0).x1, 100);  // the top rule already spans it
        EXPECT_DOUBLE_EQ(t.hl(0).x2, 300);
    }
}

// A vertical line that meets nothing opens an attempt and joins nothing:
// it must not be found again by every later attempt.
TEST(WfRulings, LoneOpenerIsTagged) {
    ruled t;
    ASSERT_NE(t.pg.ctx, nullptr);
    ASSERT_EQ(t.run({vline(100, 100, 300), vline(300, 100, 300), hline(50, 80, 600)}, true), 0);
    EXPECT_EQ(t.unions(), 0);
    EXPECT_EQ(t.vl(0).unionid, 0);
    EXPECT_EQ(t.vl(1).unionid, 1);
    EXPECT_EQ(t.hl(0).unionid, -1);
}

// One path of 10^5 cell edges: the lines are bounded by the page's figure
// and the rest is left out; the analysis ends.
TEST(WfRulings, HugeGridPathIsBounded) {
    const polyline p = grid_path(223, 223, 6, 6, 20, 20);
    ASSERT_GE(p.segs.size(), 99000u);
    const wf_page_setup big{.mediabox = "0 0 3000 3000"};
    const double end = 20 + 223 * 6;
    {
        ruled t("structures=tables", big);
        ASSERT_NE(t.pg.ctx, nullptr);
        ASSERT_EQ(t.run({grid_obj(p, 20, 20, end, end)}, true, 500), 0);
        EXPECT_EQ(static_cast<size_t>(t.h() + t.v() + t.boxes()), 500 * WF_RULING_LINES_PER_OBJECT);
        EXPECT_LE(static_cast<size_t>(t.h() + t.v() + t.boxes()), 500 * WF_RULING_LINES_PER_OBJECT);
        EXPECT_GT(t.pg.ctx->rulings->leftout, 0u);
    }
    {
        // with room for all of it, the pieces merge into the grid's lines
        ruled t("structures=tables", big);
        ASSERT_NE(t.pg.ctx, nullptr);
        ASSERT_EQ(t.run({grid_obj(p, 20, 20, end, end)}, true, 100000), 0);
        EXPECT_EQ(t.pg.ctx->rulings->leftout, 0u);
        int live = 0;
        for (int i = 0; i < t.h(); ++i) live += !(t.hl(i).flags & WF_VECT_MERGED);
        EXPECT_EQ(live, 224);
        ASSERT_EQ(t.unions(), 1);
        EXPECT_EQ(zep_bas_vtr_size(t.un(0).cells), 223 * 223);
    }
}

// Four lines of text, a rule between the second and the third, read zone by
// zone through the page's analysis.
struct rule_page {
    wf_page pg;
    explicit rule_page(const std::string &o, const std::string &content = "")
        : pg("granularity=zone contentanalysis={shadowdetect=false " + content + "} " + o) {}
    void line(const std::u16string &t, double x, double y) {
        for (char16_t c : t) {
            pg.add({.text = std::u16string(1, c), .x = x, .y = y, .size = 10});
            x += 5;
        }
    }
    std::vector<std::u16string> zones(const std::vector<wf_vec_object> &objs) {
        line(u"Alpha beta", 72, 700);
        line(u"gamma delta", 72, 688);
        line(u"Epsilon zeta", 72, 676);
        line(u"eta theta", 72, 664);
        EXPECT_EQ(raised(pg.core(), [&] { zep_wf_register_vector_objects(pg.ctx, objs.data(), objs.size(), 500); }), 0);
        EXPECT_EQ(pg.finish(), 0);
        std::vector<std::u16string> out;
        for (int guard = 0; guard < 100; ++guard) {
            int len = -1;
            const bas_us *t = nullptr;
            EXPECT_EQ(raised(pg.core(), [&] { t = zep_wf_gettext(pg.ctx, &len); }), 0);
            if (!t || zep_bas_us_length(t) == 0) break;
            out.emplace_back(reinterpret_cast<const char16_t *>(zep_bas_us_get_cptr(const_cast<bas_us *>(t))),
                             zep_bas_us_length(t));
        }
        return out;
    }
    // State and rule flag (state * 10 + rule) of the line record whose first
    // word starts with c; -1 when none.
    int state_of(char16_t c) const {
        wf_context *ctx = pg.ctx;
        for (int i = 0; ctx->linerecs && i < zep_bas_vtr_size(ctx->linerecs); ++i) {
            const zep_line_struct_info &l = zep_bas_vtr_at(ctx->linerecs, zep_line_struct_info, i);
            const wf_word *w = ctx->words.words[l.first];
            if (zep_bas_us_length(w->text) && zep_bas_us_get_cptr(w->text)[0] == c) return l.state * 10 + l.rule;
        }
        return -1;
    }
};

bool has_zone_from(const std::vector<std::u16string> &z, const std::u16string &start) {
    return std::any_of(z.begin(), z.end(), [&](const std::u16string &s) { return s.substr(0, start.size()) == start; });
}

TEST(WfRulings, RuleBetweenParagraphs) {
    const std::vector<wf_vec_object> rule{hline(60, 300, 687)};
    {
        SCOPED_TRACE("the rule keeps the lines above and below it in zones of their own");
        // zones as built, before combining joins them again
        rule_page plain("", "merge=1 linespacing=large"),
            t("vectoranalysis={structures=lines}", "merge=1 linespacing=large");
        ASSERT_NE(t.pg.ctx, nullptr);
        const auto z0 = plain.zones(rule), z = t.zones(rule);
        EXPECT_EQ(z0.size(), 1u);
        EXPECT_GT(z.size(), z0.size());
        EXPECT_TRUE(has_zone_from(z, u"Epsilon"));
        EXPECT_EQ(t.state_of(u'E') / 10, WF_LINE_NEWPARA);
    }
    {
        SCOPED_TRACE("in one zone, the rule marks the line below it");
        rule_page t("vectoranalysis={structures=lines}");
        ASSERT_NE(t.pg.ctx, nullptr);
        t.zones(rule);
        EXPECT_EQ(t.state_of(u'E'), WF_LINE_NEWPARA * 10 + 1);
        EXPECT_EQ(t.state_of(u'g'), 0);
    }
    {
        SCOPED_TRACE("a rule beside the text marks nothing");
        rule_page t("vectoranalysis={structures=lines}");
        ASSERT_NE(t.pg.ctx, nullptr);
        t.zones({hline(400, 550, 687)});
        EXPECT_EQ(t.state_of(u'E'), 0);
    }
}

// Rows of a grid over ruling lines taken from vector objects.
struct ruled_grid {
    ruled r;
    wf_table_layout L{};
    explicit ruled_grid(int level) : r("structures=lines") { wf_table_initialize_layout(&L, 0, 0, level); }
    ~ruled_grid() {
        if (r.pg.ctx) wf_table_free_layout(r.pg.ctx, &L);
    }
    void box(const bas_rect &b) {
        wf_table_row *e = wf_table_new_row(r.pg.ctx, WF_ENTRY_PLAIN, 1);
        e->boxes[0] = wf_table_box{WF_GBOX_PLAIN, 0, -1, -1, 1, wf_get_box_from_rc(b), 0};
        e->count = 1;
        wf_table_add_row(r.pg.ctx, &L.data, e);
    }
    // the live rows, top down
    std::vector<wf_frame_row> rows(const std::vector<wf_vec_object> &objs) {
        EXPECT_EQ(r.run(objs), 0);
        const bas_rect page{0, 0, W, H};
        EXPECT_EQ(raised(r.pg.core(), [&] { ASSERT_EQ(wf_table_construct_frame_rows(r.pg.ctx, &L, page), 0); }), 0);
        std::vector<wf_frame_row> out;
        for (size_t i = 0; i < L.frame.nrows; ++i)
            if (L.frame.rows[i].y1 != L.frame.rows[i].y2) out.push_back(L.frame.rows[i]);
        return out;
    }
};

// A vertical rule between a word and the bullet after it on the same
// baseline marks the bullet and ends the line before it, so the bullet's
// line starts a paragraph; without the rule, or with a rule too short for
// the line's height, the three words stay one line.
TEST(WfRulings, RuleBeforeLabel) {
    struct row {
        const char *name;
        std::vector<wf_vec_object> rules;
        bool marked;
    } rows[] = {
        {"a rule over the line's height", {vline(105, 690, 720)}, true},
        {"no rule", {}, false},
        {"a rule over a third of the height", {vline(105, 700, 703)}, false},
        {"a rule beyond the bullet", {vline(135, 690, 720)}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        rule_page t("vectoranalysis={structures=lines}");
        ASSERT_NE(t.pg.ctx, nullptr);
        t.line(u"Alpha", 72, 700);
        t.line(u"\u2022", 112, 700);
        t.line(u"beta", 122, 700);
        if (!r.rules.empty())
            ASSERT_EQ(raised(t.pg.core(),
                             [&] { zep_wf_register_vector_objects(t.pg.ctx, r.rules.data(), r.rules.size(), 500); }),
                      0);
        ASSERT_EQ(t.pg.finish(), 0);
        int len = 0;
        ASSERT_EQ(raised(t.pg.core(), [&] { zep_wf_gettext(t.pg.ctx, &len); }), 0);
        const wf_word_list &words = t.pg.ctx->words;
        const wf_word *bullet = nullptr;
        for (size_t i = 0; i < words.count; ++i)
            if (zep_bas_us_length(words.words[i]->text) == 1 && zep_bas_us_get_cptr(words.words[i]->text)[0] == 0x2022)
                bullet = words.words[i];
        ASSERT_NE(bullet, nullptr);
        EXPECT_TRUE(bullet->flags1 & WF_WORD_LABEL);
        EXPECT_EQ((bullet->flags2 & WF_PARA_RULE) != 0, r.marked);
        EXPECT_EQ(zep_bas_vtr_size(t.pg.ctx->linerecs), r.marked ? 2 : 1);
        if (r.marked) EXPECT_EQ(t.state_of(0x2022) / 10, WF_LINE_NEWPARA);
    }
}

TEST(WfRulings, GridRows) {
    // two boxes that meet (a, b) or lie apart (c, d); rows top down as
    // kind, bottom and top
    const bas_rect a{100, 500, 300, 520}, b{100, 515, 300, 535}, c{100, 600, 300, 620}, d{100, 560, 300, 575};
    struct row {
        const char *name;
        bas_rect first, second;
        wf_vec_object rule;
        std::vector<std::array<double, 3>> rows;
    } rows[] = {
        {"a horizontal ruling across a row cuts it", a, b, hline(90, 310, 517),
         {{WF_FROW_RULED, 517, 535}, {WF_FROW_PLAIN, 500, 517}}},
        {"a ruling shorter than 0.8 of the row cuts nothing", a, b, hline(90, 200, 517), {{WF_FROW_PLAIN, 500, 535}}},
        {"a vertical ruling across the band holds a box below it in the row", c, d, vline(200, 550, 630),
         {{WF_FROW_RULED, 550, 630}}},
        {"a ruling elsewhere holds nothing", c, d, hline(400, 500, 100),
         {{WF_FROW_PLAIN, 600, 620}, {WF_FROW_PLAIN, 560, 575}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ruled_grid g(1);
        ASSERT_NE(g.r.pg.ctx, nullptr);
        g.box(r.first);
        g.box(r.second);
        std::vector<std::array<double, 3>> got;
        for (const wf_frame_row &f : g.rows({r.rule})) got.push_back({static_cast<double>(f.kind), f.y1, f.y2});
        EXPECT_EQ(got, r.rows);
    }
}

// Rows of a vector grid at level tables, whose entries are the ruled cells
// and the member zones' lines: a ruled cell that holds a line is set aside,
// and so is the cell beside it, so that the lines build the upper rows.
// Below level tables the cells take the lines into their own row.
TEST(WfRulings, GridRowsSetAsideRuledBoxes) {
    struct row {
        const char *level;
        std::vector<std::array<double, 2>> rows;  // bottom, top, from the top
        int upper;                                // row of the upper cells
    } rows[] = {
        {"structures=tables", {{475, 485}, {460, 470}, {402, 448}}, 0},
        {"structures=lines", {{452, 498}, {402, 448}}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.level);
        ruled t(r.level);
        ASSERT_NE(t.pg.ctx, nullptr);
        wf_table_layout L{};
        wf_table_initialize_layout(&L, WF_GRID_VECTOR, 0, 5);
        const bas_matrix id{1, 0, 0, 1, 0, 0};
        const vect_union_cells cells[] = {
            {100, 450, 200, 500}, {200, 450, 300, 500}, {100, 400, 200, 450}, {200, 400, 300, 450}};
        const bas_rect lines[] = {{110, 475, 190, 485}, {110, 460, 190, 470}};
        const int e = raised(t.pg.core(), [&] {
            wf_fill_vector_union_tabledata(t.pg.ctx, cells, 4, &L.data, 2, id);
            for (const bas_rect &b : lines) {
                wf_table_row *line = wf_table_new_row(t.pg.ctx, WF_ENTRY_PLAIN, 1);
                line->boxes[0] = wf_table_box{WF_GBOX_PLAIN, 0, -1, -1, 2, wf_get_box_from_rc(b), 0};
                line->count = 1;
                wf_table_add_row(t.pg.ctx, &L.data, line);
            }
            wf_table_construct_frame_rows(t.pg.ctx, &L, bas_rect{0, 0, W, H});
        });
        EXPECT_EQ(e, 0);
        std::vector<std::array<double, 2>> got;
        for (size_t i = 0; i < L.frame.nrows; ++i) got.push_back({L.frame.rows[i].y1, L.frame.rows[i].y2});
        EXPECT_EQ(got, r.rows);
        for (size_t i = 0; i < L.data.count; ++i) {
            const wf_table_row *en = L.data.rows[i];
            if (en->kind == WF_VTABLE_CELL && wf_box_rect(en->boxes[0].box).lly > 450)
                EXPECT_EQ(en->boxes[0].row, r.upper);
        }
        wf_table_free_layout(t.pg.ctx, &L);
    }
}

// Paths drawn on a page reach the ruling analysis through the engine.
TEST(WfRulings, DrawnOnThePage) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
          " /Resources << /Font << /F1 5 0 R >> >> >>");
    f.add_stream("<< >>", "BT /F1 10 Tf 72 700 Td (Above) Tj ET 60 690 m 300 690 l S 100 600 200 50 re S "
                          "BT /F1 10 Tf 72 680 Td (Below) Tj ET");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    f.set_trailer("/Root 1 0 R");
    const std::string pdf = f.build();
    for (const char *opts : {"vectoranalysis={structures=boxes}", ""}) {
        SCOPED_TRACE(opts);
        ZEP *p = ZEP_new();
        int lines = -1, boxes = -1;
        ASSERT_EQ(raised(p, [&] {
                      ZEP_create_memfile(p, "r.pdf", 0, pdf.data(), pdf.size(), "");
                      const int doc = ZEP_open_document(p, "r.pdf", 0, "");
                      const int page = ZEP_open_page(p, doc, 1, opts);
                      int len = 0;
                      while (ZEP_get_text(p, page, &len) && len > 0) {
                      }
                      wf_context *ctx = zep_get_wf(p, page);
                      lines = ctx && ctx->rulings ? zep_bas_vtr_size(ctx->rulings->hlines) : -1;
                      boxes = ctx && ctx->rulings ? zep_bas_vtr_size(ctx->rulings->boxes) : -1;
                  }),
                  0);
        if (*opts) {
            // the rule, and the box's bottom and top edges
            EXPECT_EQ(lines, 3);
            EXPECT_EQ(boxes, 1);
        } else {
            EXPECT_EQ(lines, -1);
        }
        ZEP_delete(p);
    }
}

// A 3 x 3 ruled grid from (100, 400) to (400, 550) and zones made directly,
// one word each.
struct vtable_page {
    ruled r;
    explicit vtable_page(const std::string &level = "structures=tables") : r(level) {}
    wf_zone *zone(const bas_rect &b) {
        wf_context *ctx = r.pg.ctx;
        const int number = static_cast<int>(ctx->lsf ? ctx->lsf->nzones : 0) + 1;
        wf_word *w = nullptr;
        wf_create_word(ctx, &w);
        w->box = wf_get_box_from_rc(b);
        wf_word_set_sizes(ctx, w, 10, 0);
        w->zone = number;
        wf_word_ext_mut(ctx, w).index2[0] = wf_word_ext_mut(ctx, w).index2[1] = 3;
        zep_bas_us_write(w->text, reinterpret_cast<const uint16_t *>(u"cell"), 4);
        wf_add_word_to_list(ctx, w);
        wf_zone t = wf_zone_template();
        t.flags = static_cast<wf_zone_flag>(WF_ZONE_TEXT | WF_ZONE_REL_MEET);
        t.box = t.box2 = w->box;
        t.fontsize = 10;
        t.first = t.last = w->id;
        return wf_add_zone(ctx, t);
    }
    wf_word *word(int i) const { return r.pg.ctx->words.words[i]; }
    int run() {
        std::vector<wf_vec_object> objs;
        for (int i = 0; i < 4; ++i) objs.push_back(hline(100, 400, 400 + 50.0 * i));
        for (int i = 0; i < 4; ++i) objs.push_back(vline(100 + 100.0 * i, 400, 550));
        return run(objs);
    }
    int run(const std::vector<wf_vec_object> &objs) {
        const int e = r.run(objs, true);
        if (e) return e;
        return raised(r.pg.core(), [&] { wf_acquare_vector_union_zones(r.pg.ctx); });
    }
    size_t zones() const { return r.pg.ctx->lsf ? r.pg.ctx->lsf->nzones : 0; }
};

TEST(WfRulings, VectorTables) {
    {
        SCOPED_TRACE("a table union over no text makes no zone");
        vtable_page t;
        ASSERT_NE(t.r.pg.ctx, nullptr);
        t.zone({450, 700, 500, 710});
        ASSERT_EQ(t.run(), 0);
        EXPECT_EQ(t.zones(), 1u);
        EXPECT_EQ(t.r.un(0).kind, WF_UNION_TABLE);
    }
    {
        SCOPED_TRACE("members: inside, 60 % inside; not 40 % inside");
        vtable_page t;
        ASSERT_NE(t.r.pg.ctx, nullptr);
        t.zone({110, 410, 190, 440});
        // the union's box is the cells' extent moved 2 inwards: 102 to 398
        t.zone({358, 500, 458, 510});  // 40 of 100 inside
        t.zone({338, 520, 438, 530});  // 60 of 100 inside
        ASSERT_EQ(t.run(), 0);
        ASSERT_EQ(t.zones(), 4u);
        const wf_zone *uz = t.r.pg.ctx->lsf->zones[3];
        EXPECT_TRUE(uz->flags & WF_ZONE_UNION2);
        EXPECT_EQ(wf_word_ext_of(t.word(0)).cellids[5], 4);
        EXPECT_EQ(wf_word_ext_of(t.word(1)).cellids[5], 0);
        EXPECT_EQ(wf_word_ext_of(t.word(2)).cellids[5], 4);
    }
    {
        SCOPED_TRACE("a union of many cells");
        vtable_page t;
        ASSERT_NE(t.r.pg.ctx, nullptr);
        t.zone({110, 410, 115, 415});
        std::vector<wf_vec_object> objs;
        for (int i = 0; i <= 20; ++i) objs.push_back(hline(100, 500, 100 + 20.0 * i));
        for (int i = 0; i <= 20; ++i) objs.push_back(vline(100 + 20.0 * i, 100, 500));
        ASSERT_EQ(t.r.run(objs, true), 0);
        ASSERT_EQ(raised(t.r.pg.core(), [&] { wf_acquare_vector_union_zones(t.r.pg.ctx); }), 0);
        EXPECT_EQ(zep_bas_vtr_size(t.r.un(0).cells), 400);
        EXPECT_EQ(t.zones(), 2u);
    }
    {
        SCOPED_TRACE("a grid that is no table gives its members back");
        vtable_page t;
        ASSERT_NE(t.r.pg.ctx, nullptr);
        wf_zone *z = t.zone({110, 410, 190, 440});
        const wf_box before = z->box;
        ASSERT_EQ(t.run(), 0);
        const wf_zone *uz = t.r.pg.ctx->lsf->zones[1];
        if (!uz->tab.frame.istable) {
            EXPECT_EQ(uz->index, -1);
            EXPECT_EQ(t.r.un(0).kind, WF_UNION_SMALL);
            EXPECT_EQ(z->index, 0);
            EXPECT_EQ(z->uniontag, -1);
            EXPECT_EQ(std::memcmp(&z->box, &before, sizeof before), 0);
            EXPECT_EQ(wf_word_ext_of(t.word(0)).index2[0], -1);
            EXPECT_EQ(t.word(0)->zone, 1);
        }
    }
}

TEST(WfRulings, ColumnRulers) {
    ruled t;
    ASSERT_NE(t.pg.ctx, nullptr);
    std::vector<colspanruler> rulers;
    ASSERT_EQ(raised(t.pg.core(), [&] {
                  wf_vector_append_colspan_array(t.pg.ctx, &rulers, 2, 98, 2);
                  wf_vector_append_colspan_array(t.pg.ctx, &rulers, 102, 198, 2);
                  // a column over both is no ruler; the same range twice neither
                  wf_vector_append_colspan_array(t.pg.ctx, &rulers, 2, 198, 2);
                  wf_vector_append_colspan_array(t.pg.ctx, &rulers, 2, 98, 2);
              }),
              0);
    ASSERT_EQ(rulers.size(), 2u);
    EXPECT_EQ(rulers[0].count + rulers[1].count, 0);
    // one across the middle: both grow, and again when its overlaps with
    // them are added as rulers of their own
    ASSERT_EQ(raised(t.pg.core(), [&] { wf_vector_append_colspan_array(t.pg.ctx, &rulers, 50, 150, 2); }), 0);
    ASSERT_EQ(rulers.size(), 4u);
    EXPECT_EQ(rulers[0].count, 2);
    EXPECT_EQ(rulers[1].count, 2);
    EXPECT_EQ(rulers[2].count, 0);
    EXPECT_EQ(rulers[2].x1, 50);
    EXPECT_EQ(rulers[2].x2, 98);
    EXPECT_EQ(rulers[3].x1, 102);
    // saturated order, no overflow: far apart, same count
    const colspanruler a{0, 1e300, 0, 2e300, 5}, b{0, -1e300, 0, 0, 5};
    EXPECT_GT(compare_colspanruler(a, b), 0);
    EXPECT_LT(compare_colspanruler(b, a), 0);
    EXPECT_EQ(compare_colspanruler(a, colspanruler{3, 1.5e300, 0, 1.6e300, 5}), 0);
}

TEST(WfRulings, LayoutBoxes) {
    ruled t;
    ASSERT_NE(t.pg.ctx, nullptr);
    std::vector<wf_vec_object> objs;
    for (int i = 0; i < 4; ++i) objs.push_back(hline(100, 400, 400 + 50.0 * i));
    for (int i = 0; i < 4; ++i) objs.push_back(vline(100 + 100.0 * i, 400, 550));
    objs.push_back(rect_obj(110, 410, 190, 440));  // inside the table union
    objs.push_back(rect_obj(100, 100, 300, 200));  // on its own
    ASSERT_EQ(t.run(objs, true), 0);
    std::vector<bas_rect> got;
    wf_vector_layout_boxes(
        t.pg.ctx, [](void *user, const bas_rect &r) { static_cast<std::vector<bas_rect> *>(user)->push_back(r); }, &got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].llx, 102);
    EXPECT_EQ(got[0].ury, 198);
}

// A cell of a vector table that holds two ruled sub-cells gets a nested
// vector table of level 6.
TEST(WfRulings, NestedVectorTable) {
    ruled t("structures=vectoriterative");
    ASSERT_NE(t.pg.ctx, nullptr);
    wf_table_layout L{};
    wf_table_initialize_layout(&L, WF_GRID_VECTOR, 0, 5);
    const bas_matrix id{1, 0, 0, 1, 0, 0};
    const vect_union_cells cells[] = {{100, 400, 200, 450}, {200, 400, 300, 450}};
    const vect_union_cells subs[] = {{100, 400, 150, 450}, {150, 400, 200, 450}, {100, 400, 200, 450}};
    const int e = raised(t.pg.core(), [&] {
        wf_fill_vector_union_tabledata(t.pg.ctx, cells, 2, &L.data, 2, id);
        wf_table_construct_frame(t.pg.ctx, &L, 0, nullptr);
        wf_fill_vector_union_subtabledata(t.pg.ctx, &L, 2, subs, 3, 2, id);
    });
    EXPECT_EQ(e, 0);
    ASSERT_EQ(L.frame.nsecs, 1u);
    const wf_table_section *S = L.frame.secs[0];
    ASSERT_EQ(S->ncols, 2u);
    EXPECT_EQ(S->cols[0].nested, 1);
    EXPECT_EQ(S->cols[1].nested, 0);
    EXPECT_EQ(S->cells[0].kind, 1);
    EXPECT_EQ(S->cells[0].grid.level, 6);
    EXPECT_EQ(S->cells[0].grid.kind, WF_GRID_VECTOR);
    EXPECT_EQ(S->cells[0].grid.data.count, 0u);  // its entries are freed once analysed
    wf_table_free_layout(t.pg.ctx, &L);
}

// With splitsequence, a vertical ruling between two words of a line ends
// the strip before it.
TEST(WfRulings, SplitSequence) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        rule_page t(std::string("vectoranalysis={structures=lines splitsequence=") + (on ? "true" : "false") + "}");
        ASSERT_NE(t.pg.ctx, nullptr);
        t.line(u"Alpha beta", 72, 700);
        const wf_vec_object rule = vline(99.5, 695, 715);
        ASSERT_EQ(raised(t.pg.core(), [&] { zep_wf_register_vector_objects(t.pg.ctx, &rule, 1, 500); }), 0);
        ASSERT_EQ(t.pg.finish(), 0);
        int len = 0;
        ASSERT_EQ(raised(t.pg.core(), [&] { zep_wf_gettext(t.pg.ctx, &len); }), 0);
        const wf_word_list &words = t.pg.ctx->words;
        ASSERT_GE(words.count, 2u);
        EXPECT_EQ((words.words[0]->flags1 & WF_WORD_RULESPLIT) != 0, on);
        EXPECT_EQ((words.words[1]->flags1 & WF_WORD_CELLSTART) != 0, on);
    }
}

// At the levels above tables a ruled grid with a word in every cell is a
// table: its zones are absorbed and every cell spans one column.
TEST(WfRulings, VectorTableAbsorbsItsZones) {
    for (const char *level : {"structures=usevectoronly", "structures=vectoriterative"}) {
        SCOPED_TRACE(level);
        vtable_page t(level);
        ASSERT_NE(t.r.pg.ctx, nullptr);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) t.zone({110 + 100.0 * c, 520 - 50.0 * r, 170 + 100.0 * c, 530 - 50.0 * r});
        ASSERT_EQ(t.run(), 0);
        ASSERT_EQ(t.zones(), 10u);
        const wf_zone *uz = t.r.pg.ctx->lsf->zones[9];
        ASSERT_EQ(uz->tab.frame.istable, 1);
        EXPECT_EQ(uz->index, 9);
        EXPECT_EQ(t.r.un(0).kind, WF_UNION_TABLE);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(t.r.pg.ctx->lsf->zones[i]->index, -1);
            EXPECT_EQ(t.word(i)->zone, 10);
        }
        ASSERT_EQ(uz->tab.frame.nsecs, 1u);
        const wf_table_section *S = uz->tab.frame.secs[0];
        ASSERT_EQ(S->ncols, 3u);
        for (size_t k = 0; k < S->ncells; ++k) EXPECT_EQ(S->cells[k].colspan, 1);
    }
}

// Row positions and spans at vectoriterative: the upper left cell split in
// two by a short rule holds a nested table of two rows, so its row spans
// two positions and its plain cell spans both; rows whose cells hold no
// table have no positions and their cells keep their spans.
TEST(WfRulings, VectorTableRowSpans) {
    for (bool split : {true, false}) {
        SCOPED_TRACE(split ? "left cell split" : "no split");
        vtable_page t("structures=vectoriterative");
        ASSERT_NE(t.r.pg.ctx, nullptr);
        t.zone({110, 470, 190, 480});
        t.zone({110, 420, 190, 430});
        t.zone({210, 445, 290, 455});
        t.zone({110, 370, 190, 380});
        std::vector<wf_vec_object> objs{hline(100, 300, 350), hline(100, 300, 400), hline(100, 300, 500),
                                        vline(100, 350, 500), vline(200, 350, 500), vline(300, 350, 500)};
        if (split) objs.push_back(hline(100, 200, 450));
        ASSERT_EQ(t.run(objs), 0);
        ASSERT_EQ(t.zones(), 5u);
        const wf_zone *uz = t.r.pg.ctx->lsf->zones[4];
        ASSERT_EQ(uz->tab.frame.istable, 1);
        const wf_table_frame &F = uz->tab.frame;
        ASSERT_EQ(F.nsecs, 1u);
        const wf_table_section *S = F.secs[0];
        ASSERT_EQ(S->ncols, 2u);
        ASSERT_EQ(S->last - S->first, 1);
        // the upper row is the first; the lower row holds no table
        ASSERT_GT(F.rows[S->first].y1, F.rows[S->last].y1);
        EXPECT_EQ(F.rows[S->last].span, 1);
        EXPECT_EQ(S->cells[3].rowspan, 0);
        const wf_table_cell &left = S->cells[0], &right = S->cells[1];
        if (!split) {
            EXPECT_EQ(F.rows[S->first].span, 1);
            EXPECT_FALSE(left.grid.frame.istable);
            EXPECT_EQ(right.rowspan, 0);
            continue;
        }
        // positions 500, 450, 400: the row spans two
        EXPECT_EQ(F.rows[S->first].span, 2);
        EXPECT_EQ(right.rowpos, 1);
        EXPECT_EQ(right.rowspan, 2);
        ASSERT_TRUE(left.grid.frame.istable);
        EXPECT_EQ(left.rowpos, 1);
        EXPECT_EQ(left.rowspan, 1);
        const wf_table_frame &G = left.grid.frame;
        ASSERT_EQ(G.nsecs, 1u);
        const wf_table_section *N = G.secs[0];
        ASSERT_EQ(N->ncols, 1u);
        ASSERT_EQ(N->last - N->first, 1);
        // the nested rows from the top: positions 1 and 2, one each
        const bool firsttop = G.rows[N->first].y2 > G.rows[N->last].y2;
        const wf_table_cell &top = N->cells[firsttop ? 0 : 1], &bottom = N->cells[firsttop ? 1 : 0];
        EXPECT_EQ(top.rowpos, 1);
        EXPECT_EQ(bottom.rowpos, 2);
        EXPECT_EQ(top.rowspan, 1);
        EXPECT_EQ(bottom.rowspan, 1);
    }
}

// At vectoriterative the cells of a table nested in a cell take that
// cell's place in the node hierarchy: a short rule splits the upper left
// cell in two, and each half holds its own word; the plain cell below
// spans both halves. At usevectoronly the upper left cell is one.
TEST(WfRulings, NestedCellsInTheHierarchy) {
    const struct {
        const char *level;
        std::vector<std::vector<std::string>> rows;
        int spans_d;
    } cases[] = {
        {"structures=vectoriterative", {{"a", "b", "c"}, {"d", "e"}}, 2},
        {"structures=usevectoronly", {{"a b", "c"}, {"d", "e"}}, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.level);
        vtable_page t(k.level);
        wf_context *ctx = t.r.pg.ctx;
        ASSERT_NE(ctx, nullptr);
        const char *texts[] = {"a", "b", "c", "d", "e"};
        const bas_rect boxes[] = {{110, 445, 140, 455}, {160, 445, 190, 455}, {210, 445, 290, 455},
                                  {110, 370, 190, 380}, {210, 370, 290, 380}};
        for (int i = 0; i < 5; ++i) {
            t.zone(boxes[i]);
            zep_bas_us_shorten(t.word(i)->text, 0);
            zep_bas_us_putc(t.word(i)->text, static_cast<uint16_t>(texts[i][0]));
        }
        ASSERT_EQ(t.run({hline(100, 300, 350), hline(100, 300, 400), hline(100, 300, 500), vline(100, 350, 500),
                         vline(200, 350, 500), vline(300, 350, 500), vline(150, 400, 500)}),
                  0);
        ASSERT_EQ(raised(t.r.pg.core(), [&] { zep_wf_create_internal_hierarchy(ctx); }), 0);
        const wf_struct_node *page = ctx->hier->active;
        ASSERT_EQ(page->children.size(), 1u);
        const wf_struct_node *table = page->children[0];
        EXPECT_EQ(table->kind, WF_NODE_ZONE | WF_NODE_TABLE);
        std::vector<std::vector<std::string>> got;
        int span_d = 0;
        for (const wf_struct_node *row : table->children) {
            EXPECT_EQ(row->kind, WF_NODE_ROW);
            got.emplace_back();
            for (const wf_struct_node *cell : row->children) {
                EXPECT_EQ(cell->kind, WF_NODE_CELL);
                std::string text;
                for (const wf_struct_node *w : cell->children) {
                    bas_us *u = static_cast<const wf_word *>(w->data)->text;
                    if (!text.empty()) text += ' ';
                    for (size_t i = 0; i < zep_bas_us_length(u); ++i)
                        text += static_cast<char>(zep_bas_us_get_cptr(u)[i]);
                }
                if (text == "d") span_d = static_cast<const wf_table_cell *>(cell->data)->colspan;
                got.back().push_back(text);
            }
        }
        EXPECT_EQ(got, k.rows);
        EXPECT_EQ(span_d, k.spans_d);
        // the words keep their cell at the table's level and, inside the
        // nested table, at the nested level: "a" and "b" share the outer
        // cell and have a column each in the nested one
        auto ids = [&](char c) {
            for (size_t i = 0; i < ctx->words.count; ++i) {
                const wf_word *w = ctx->words.words[i];
                if (zep_bas_us_length(w->text) == 1 && zep_bas_us_get_cptr(w->text)[0] == c)
                    return std::vector<int>(wf_word_ext_of(w).cellids, wf_word_ext_of(w).cellids + 5);
            }
            return std::vector<int>{};
        };
        const std::vector<int> a = ids('a'), b = ids('b'), c = ids('c');
        ASSERT_EQ(a.size(), 5u);
        ASSERT_EQ(b.size(), 5u);
        ASSERT_EQ(c.size(), 5u);
        EXPECT_EQ(a[0], wf_table_pack_cell(-1, 0, 0));
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(c[0], wf_table_pack_cell(-1, 0, 1));
        const bool nested = k.spans_d == 2;
        EXPECT_EQ(a[1], nested ? wf_table_pack_cell(-1, 0, 0) : 0);
        EXPECT_EQ(b[1], nested ? wf_table_pack_cell(-1, 0, 1) : 0);
        EXPECT_EQ(c[1], 0);
        for (const auto *v : {&a, &b, &c}) EXPECT_EQ((*v)[2] | (*v)[3] | (*v)[4], 0);
    }
}

// An image over a drawn box covers the box and its edges.
TEST(WfRulings, ImageCoversBox) {
    ruled t("structures=boxes");
    ASSERT_NE(t.pg.ctx, nullptr);
    ASSERT_EQ(t.run({rect_obj(100, 100, 300, 200), rect_obj(400, 100, 500, 200)}), 0);
    ASSERT_EQ(raised(t.pg.core(), [&] { wf_acquare_image_vect_frames(t.pg.ctx, bas_rect{95, 95, 305, 205}); }), 0);
    bas_vtr *b = wf_vector_boxes(t.pg.ctx);
    EXPECT_TRUE(zep_bas_vtr_at(b, vect_object, 0).flags & WF_VECT_COVERED);
    EXPECT_FALSE(zep_bas_vtr_at(b, vect_object, 1).flags & WF_VECT_COVERED);
    for (int i = 0; i < t.h(); ++i) EXPECT_EQ((t.hl(i).flags & WF_VECT_COVERED) != 0, t.hl(i).parent == 0) << i;
}

TEST(WfRulings, PositionCompareSaturates) {
    EXPECT_EQ(vect_pos_xy_compare(5.7, 1.2), 4);
    EXPECT_EQ(vect_pos_xy_compare(1.2, 5.7), -4);
    EXPECT_EQ(vect_pos_xy_compare(1e300, 0), INT_MAX);
    EXPECT_EQ(vect_pos_xy_compare(-1e300, 0), INT_MIN);
    EXPECT_EQ(vect_pos_xy_compare(NAN, 0), 0);
}

}  // namespace
