// The page layout grid: the cells the layout hints give each zone, the
// zones' layout cells and supertable codes, paragraph rows, layout types
// and a zone of font size 0 under preservecolumns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_page_driver.h"
#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_zone_maker.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_layout.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace {

using zspec = wf_zspec;

// Zones made directly, each with its words as tall as the zone.
class zones : public wf_zone_maker {
public:
    explicit zones(const std::string &la, const wf_page_setup &setup = {})
        : wf_zone_maker("contentanalysis={shadowdetect=false} layoutanalysis={" + la + "}", {.words_fill_zone = true},
                        setup) {}
    wf_table_layout *layout() {
        wf_table_layout *L = nullptr;
        EXPECT_EQ(raised(pg.core(), [&] { L = wf_initalize_lb_layout(pg.ctx); }), 0);
        return L;
    }
    wf_table_layout *grid() {
        wf_table_layout *L = layout();
        if (!L) return nullptr;
        pg.ctx->phase = 8;
        EXPECT_EQ(raised(pg.core(), [&] { wf_table_construct_frame(pg.ctx, L, 0, nullptr); }), 0);
        return L;
    }
};

// The cell of the n-th layout row (rows are in zone order until the grid
// sorts them).
bas_rect cell(const wf_table_layout *L, size_t n) { return wf_box_rect(L->data.rows[n]->boxes[0].box); }

// How much a zone's cell grew at the bottom and at the top.
struct stretch {
    double down, up;
};
stretch grown(const wf_table_layout *L, size_t n, const bas_rect &zone) {
    const bas_rect c = cell(L, n);
    return {zone.lly - c.lly, c.ury - zone.ury};
}

TEST(WfLayout, CellsByLayoutHints) {
    struct zone_case {
        bas_rect box;
        double size;
        int32_t flags;
        double down, up;  // stretch of its cell; NAN: no row for it
    };
    struct row {
        const char *name;
        std::string options;
        std::vector<zone_case> zones;
    };
    constexpr int32_t TEXT = WF_ZONE_TEXT | WF_ZONE_REL_MEET;
    const row rows[] = {
        {"a 48-point heading shrunk by 8; body stretched by the smallest gap (1.5, below d = 2)",
         "",
         {{{72, 700, 400, 748}, 48, TEXT, -8, -8},
          {{72, 650, 400, 690}, 12, TEXT, 1.5, 1.5},
          {{72, 608, 400, 648.5}, 12, TEXT, 1.5, 1.5}}},
        {"body stretched by d = 2 when the gaps are larger",
         "",
         {{{72, 700, 400, 740}, 12, TEXT, 2, 2}, {{72, 650, 400, 690}, 12, TEXT, 2, 2}, {{72, 600, 400, 640}, 12, TEXT, 2, 2}}},
        {"an image zone without include boxes is left out (imagesinlayout 1)",
         "imagesinlayout=1",
         {{{72, 700, 400, 740}, 12, TEXT, 2, 2},
          {{72, 500, 400, 690}, 12, WF_ZONE_IMAGE, NAN, NAN},
          {{72, 450, 400, 490}, 12, TEXT, 2, 2}}},
        {"an image zone with imagesinlayout 2 shrinks by 2",
         "imagesinlayout=2",
         {{{72, 700, 400, 740}, 12, TEXT, 2, 2},
          {{72, 500, 400, 690}, 12, WF_ZONE_IMAGE, -2, -2},
          {{72, 450, 400, 490}, 12, TEXT, 2, 2}}},
        {"thick: text continued below, with a zone under that one: 10 x c down",
         "layoutrowhint={full {separation=thick}}",
         {{{72, 700, 400, 740}, 12, TEXT, 20, 2}, {{72, 650, 400, 690}, 12, TEXT, 2, 2}, {{72, 600, 400, 640}, 12, TEXT, 2, 12}}},
        {"thin shrinks every zone by d",
         "layoutrowhint={full {separation=thin}}",
         {{{72, 700, 400, 740}, 12, TEXT, -2, -2}, {{72, 650, 400, 690}, 12, TEXT, -2, -2}, {{72, 600, 400, 640}, 12, TEXT, -2, -2}}},
        {"preservecolumns: one column of three zones reaches 4 past the gap",
         "layoutrowhint={full {separation=preservecolumns}}",
         {{{72, 700, 400, 740}, 12, TEXT, 14, 2}, {{72, 650, 400, 690}, 12, TEXT, 14, 2}, {{72, 600, 400, 640}, 12, TEXT, 2, 2}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zones p(r.options);
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        for (const zone_case &c : r.zones) p.add({c.box, c.size, 1, c.flags});
        const wf_table_layout *L = p.layout();
        ASSERT_NE(L, nullptr);
        size_t n = 0;
        for (const zone_case &c : r.zones) {
            if (std::isnan(c.down)) continue;
            ASSERT_LT(n, L->data.count);
            const stretch s = grown(L, n, c.box);
            EXPECT_NEAR(s.down, c.down, 1e-9) << "row " << n;
            EXPECT_NEAR(s.up, c.up, 1e-9) << "row " << n;
            ++n;
        }
        EXPECT_EQ(L->data.count, n);
        EXPECT_EQ(L->kind, WF_GRID_PAGE);
        EXPECT_EQ(L->owner, -1);
    }
}

// A zone of font size 0 ("0 Tf") between two text zones under
// preservecolumns: its spacing is 0 and keeps the factor 1, so no cell and
// no row of the grid turns NaN.
TEST(WfLayout, ZeroSizeZoneUnderPreserveColumns) {
    zones p("layoutrowhint={full {separation=preservecolumns}}");
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    p.add({{72, 700, 400, 740}, 12});
    p.add({{72, 650, 400, 690}, 0});
    p.add({{72, 600, 400, 640}, 12});
    wf_table_layout *L = p.grid();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(L->data.count, 3u);
    for (size_t i = 0; i < L->data.count; ++i)
        for (const bas_vector &v : L->data.rows[i]->boxes[0].box.p) {
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << i;
        }
    ASSERT_GT(L->frame.nrows, 0u);
    for (size_t r = 0; r < L->frame.nrows; ++r) {
        const wf_frame_row &R = L->frame.rows[r];
        EXPECT_TRUE(std::isfinite(R.y1) && std::isfinite(R.y2) && std::isfinite(R.x1) && std::isfinite(R.x2)) << r;
    }
    // every zone still lands in a cell
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(p.z(i).cellids[0], 0) << i;
}

// Two columns side by side share a row in two cells; a zone under the
// left column has the left column's cell in the next row. The supertable
// code of a supertable grid packs its section.
TEST(WfLayout, CellsOfTwoColumns) {
    zones p("");
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    p.add({{72, 500, 290, 700}, 10, 15});
    p.add({{320, 500, 540, 700}, 10, 15});
    p.add({{72, 400, 290, 480}, 10, 6});
    wf_table_layout *L = p.grid();
    ASSERT_NE(L, nullptr);
    const int left = p.z(0).cellids[0], right = p.z(1).cellids[0], below = p.z(2).cellids[0];
    ASSERT_NE(left, 0);
    ASSERT_NE(below, 0);
    EXPECT_EQ(wf_table_cell_row(left), wf_table_cell_row(right));
    EXPECT_EQ(wf_table_cell_column(left) + 1, wf_table_cell_column(right));
    EXPECT_EQ(wf_table_cell_row(left) + 1, wf_table_cell_row(below));
    EXPECT_EQ(wf_table_cell_column(left), wf_table_cell_column(below));
    // a supertable grid (level 3, owner = its section in the page grid)
    wf_table_layout S;
    wf_table_initialize_layout(&S, L->kind, 2, 3);
    S.frame = L->frame;  // borrowed: the page grid still owns it
    wf_update_layout_cell_index(p.pg.ctx, &S);
    const unsigned code = static_cast<unsigned>(p.z(1).supertable);
    EXPECT_EQ(code >> 20, 3u);
    EXPECT_EQ((code >> 12) & 0xff, static_cast<unsigned>(wf_table_cell_row(right) + 1));
    EXPECT_EQ(code & 0xfff, static_cast<unsigned>(wf_table_cell_column(right) + 1));
    EXPECT_EQ(p.z(1).table, 2);
}

// Rows apart by less than the font size hold lines of one paragraph:
// merged (thin separation keeps the cells from touching).
TEST(WfLayout, ParagraphRowsMerge) {
    for (double gap : {4.0, 30.0}) {
        SCOPED_TRACE(gap);
        zones p("layoutrowhint={full {separation=thin}}");
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        p.add({{72, 700, 400, 740}, 10, 4});
        p.add({{72, 700 - gap - 40, 400, 700 - gap}, 10, 4});
        p.add({{72, 500, 400, 540}, 10, 4});
        ASSERT_NE(p.grid(), nullptr);
        // cells shrink by d on each side: 4 + 2 d < 10 merges, 30 does not
        EXPECT_EQ(p.z(0).cellids[0] == p.z(1).cellids[0], gap < 10);
        EXPECT_NE(p.z(1).cellids[0], p.z(2).cellids[0]);
    }
}

// A table whose cells are zones of one line each: its rows stay apart
// when each row's cells share a baseline and the rows lie further apart
// than lines of text; lines of text, or columns whose lines lie at other
// heights, merge as before.
TEST(WfLayout, TableRowsOfSingleLinesStayApart) {
    struct row {
        const char *name;
        double pitch, shift;  // row pitch; how far the second column's lines sit lower
        bool apart;
    };
    const row rows[] = {
        {"table rows", 19, 0, true},
        {"lines of text", 12, 0, false},
        {"columns at other heights", 19, 3, false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        zones p("");
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        for (int i = 0; i < 4; ++i) {
            const double y = 700 - c.pitch * i;
            p.add({{72, y, 160, y + 10}, 10, 1});
            p.add({{200, y - c.shift, 300, y + 10 - c.shift}, 10, 1});
            p.add({{340, y, 440, y + 10}, 10, 1});
        }
        ASSERT_NE(p.grid(), nullptr);
        ASSERT_NE(p.z(0).cellids[0], 0);
        EXPECT_EQ(p.z(0).cellids[0] != p.z(3).cellids[0], c.apart);
        EXPECT_EQ(p.z(6).cellids[0] != p.z(9).cellids[0], c.apart);
    }
}

// Cells set by their ink sit a fifth of a line off their row's baseline
// where they hold descenders: rows found a table by the rows on one
// baseline above them stay apart too, and a table drawn a column at a
// time reads row after row. Rows so set with none on one baseline before
// them start no table.
TEST(WfLayout, TableRowsOffTheBaselineContinueATable) {
    struct row {
        const char *name;
        int first;  // the first row whose middle cell sits 2 higher
        bool apart;
    };
    const row rows[] = {
        {"after two rows on one baseline", 2, true},
        {"from the first row", 0, false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        zones p("");
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        for (int i = 0; i < 5; ++i) {
            const double y = 700 - 19 * i, up = i >= c.first ? 2 : 0;
            p.add({{72, y, 160, y + 10}, 10, 1});
            p.add({{200, y + up, 300, y + 10 + up}, 10, 1});
            p.add({{340, y, 440, y + 10}, 10, 1});
        }
        ASSERT_NE(p.grid(), nullptr);
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(p.z(3 * i).cellids[0], 0);
            EXPECT_EQ(p.z(3 * i).cellids[0] != p.z(3 * i + 3).cellids[0], c.apart) << "rows " << i << " and " << i + 1;
        }
    }
}

// A table of single-line cells, 20 apart at size 10.5, whose first column
// holds a cell spanning two rows, set in the middle between them: the two
// rows it joins stay apart from the rows above and below. Where the other
// columns' lines are lines of text (12.6 apart), or one column's second
// line has nothing beside it, nothing tells the rows from a paragraph.
TEST(WfLayout, RowsJoinedByACentredSpanningCellStayApart) {
    struct row {
        const char *name;
        double pitch;       // of the two joined rows
        bool besides;       // the third column has a line in both joined rows
        bool apart;
    };
    const row rows[] = {
        {"spanning cell between two table rows", 20, true, true},
        {"beside lines of text", 12.6, true, false},
        {"a wrapped cell beside one-line cells", 20, false, false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        zones p("");
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        auto line = [&](double x1, double x2, double y) { p.add({{x1, y, x2, y + 10.5}, 10.5, 1}); };
        const double top = 688, low = 688 - c.pitch;
        for (double y : {708.0, top - c.pitch - 20}) {  // rows above and below: zones 0-2, 3-5
            line(70, 157, y);
            line(173, 214, y);
            line(287, 322, y);
        }
        line(70, 150, (top + low) / 2);  // 6: the spanning cell
        line(173, 271, top);             // 7, 8: the second column's two lines
        line(173, 249, low);
        line(287, 319, top);             // 9 (and 10): the third column
        if (c.besides) line(287, 319, low);
        ASSERT_NE(p.grid(), nullptr);
        ASSERT_NE(p.z(0).cellids[0], 0);
        EXPECT_EQ(p.z(0).cellids[0] != p.z(6).cellids[0], c.apart);
        EXPECT_EQ(p.z(3).cellids[0] != p.z(6).cellids[0], c.apart);
        EXPECT_EQ(p.z(7).cellids[0], p.z(8).cellids[0]);
    }
}

// Rows joined by a cell spanning them read line by line across the table,
// the spanning cell with the upper row, whichever column holds it.
TEST(WfLayout, RowsJoinedByASpanningCellReadLineByLine) {
    struct row {
        const char *name;
        int cols;
        int span;                // the column of the spanning cell
        std::vector<int> order;  // zone numbers in reading order
    };
    // zones: the row above (0..cols-1), the spanning cell (cols), the upper
    // and lower lines of each other column left to right, the row below
    const row rows[] = {
        {"four columns, the first spans", 4, 0, {0, 1, 2, 3, 4, 5, 7, 9, 6, 8, 10, 11, 12, 13, 14}},
        {"three columns, the last spans", 3, 2, {0, 1, 2, 4, 6, 3, 5, 7, 8, 9, 10}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        zones p("");
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        auto line = [&](int col, double y) { p.add({{70.0 + 110 * col, y, 150.0 + 110 * col, y + 10.5}, 10.5, 1}); };
        for (int k = 0; k < c.cols; ++k) line(k, 708);
        line(c.span, 678);
        for (int k = 0; k < c.cols; ++k)
            if (k != c.span) line(k, 688), line(k, 668);
        for (int k = 0; k < c.cols; ++k) line(k, 648);
        ASSERT_NE(p.grid(), nullptr);
        ASSERT_EQ(raised(p.pg.core(), [&] { wf_sort_zones(p.pg.ctx, 0); }), 0);
        std::vector<int> got;
        for (size_t i = 0; i < p.pg.ctx->lsf->nzones; ++i) got.push_back(p.z(i).index);
        EXPECT_EQ(got, c.order);
    }
}

// A cell of single lines only (more than zonelayoutmode others) gets
// layout type 2; one zone of several lines vetoes.
TEST(WfLayout, LayoutTypeOfSingleLines) {
    for (int lines : {1, 3}) {
        SCOPED_TRACE(lines);
        zones p("");
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        for (int i = 0; i < 4; ++i) p.add({{72, 700.0 - 12 * i, 400, 710.0 - 12 * i}, 10, i == 3 ? lines : 1});
        ASSERT_NE(p.grid(), nullptr);
        ASSERT_EQ(p.z(0).cellids[0], p.z(3).cellids[0]);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.z(i).kind[1], lines == 1 ? WF_ZONE_LAYOUT_LINES : 0) << i;
    }
}

// A page of mostly rotated zones: the grid is no table and no zone keeps
// a layout cell.
TEST(WfLayout, MostlyRotatedZonesMakeTheGridUnusable) {
    zones p("");
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    for (int i = 0; i < 4; ++i) p.add({{72.0 + 100 * i, 400, 150.0 + 100 * i, 700}, 10});
    for (size_t i = 0; i < 3; ++i) p.z(i).angle = 1.5707963267948966;
    wf_table_layout *L = p.grid();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(p.pg.ctx->lsf->rotatedpct, 75);
    wf_detail::layout_unusable(p.pg.ctx);
    EXPECT_EQ(wf_detail::page_layout_usable(p.pg.ctx), 0);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.z(i).cellids[0], 0) << i;
}

// A landscape page shown upright by /Rotate 90: its zones lie in the
// frame of the media box, 842 wide, and lines wider than the page as
// shown still get layout cells.
TEST(WfLayout, TurnedPageZonesGetCells) {
    zones p("", {.mediabox = "0 0 842 595", .rotate = 90});
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    for (int i = 0; i < 3; ++i)
        p.add({.box = {60, 500.0 - 60 * i, 780, 530.0 - 60 * i}, .strips = 2, .rotflags = WF_ZONE_ROT_PAGE});
    wf_table_layout *L = p.grid();
    ASSERT_NE(L, nullptr);
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(p.z(i).cellids[0], 0) << i;
    EXPECT_LT(wf_table_cell_row(p.z(0).cellids[0]), wf_table_cell_row(p.z(2).cellids[0]));
}

}  // namespace
