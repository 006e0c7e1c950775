// The table grid: rows from boxed entries, the row limit, sections and
// columns, cuts at ruling lines, bullet chains, moving one frame below
// another and the cell index.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_words.h"

namespace {

constexpr bas_rect PAGE{0, 0, 612, 792};

struct gbox {
    bas_rect r;
    int kind = WF_GBOX_PLAIN;
    double size = 1;
};

class grid {
public:
    wf_page pg;
    wf_table_layout L{};
    explicit grid(const std::string &opts = "layoutanalysis={tabledetect=1}", int level = 5) : pg(opts) {
        wf_table_initialize_layout(&L, 0, 0, level);
    }
    ~grid() {
        if (pg.ctx) wf_table_free_layout(pg.ctx, &L);
    }
    wf_table_row *entry(const std::vector<gbox> &boxes) {
        wf_table_row *e = wf_table_new_row(pg.ctx, WF_ENTRY_PLAIN, boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            e->boxes[i] = wf_table_box{boxes[i].kind, static_cast<int>(i), -1, -1, boxes[i].size,
                                       wf_get_box_from_rc(boxes[i].r), 0};
        e->count = boxes.size();
        wf_table_add_row(pg.ctx, &L.data, e);
        return e;
    }
    // A line of text as one entry of one box, at the top y.
    wf_table_row *line(double x1, double x2, double top, double h = 10) { return entry({{{x1, top - h, x2, top}}}); }
    int rows() {
        return raised(pg.core(), [&] { ASSERT_EQ(wf_table_construct_frame_rows(pg.ctx, &L, PAGE), 0); });
    }
    int frame(int minrows = 1) {
        return raised(pg.core(), [&] { ASSERT_EQ(wf_table_construct_frame(pg.ctx, &L, minrows, &PAGE), 0); });
    }
    size_t live_rows() const {
        size_t n = 0;
        for (size_t i = 0; i < L.frame.nrows; ++i) n += L.frame.rows[i].y1 != L.frame.rows[i].y2;
        return n;
    }
};

TEST(WfGrid, AssignedEntryNeverSeedsARow) {
    grid g;
    ASSERT_NE(g.pg.ctx, nullptr) << g.pg.message;
    wf_table_row *done = g.line(10, 100, 700);
    done->boxes[0].row = 7;
    wf_table_row *open = g.line(10, 100, 600);
    EXPECT_EQ(rows_pair_compare_YX(done, open, g.pg.ctx), 0);
    EXPECT_EQ(rows_pair_compare_YX(open, done, g.pg.ctx), 0);
    ASSERT_EQ(g.rows(), 0);
    ASSERT_EQ(g.L.frame.nrows, 1u);
    EXPECT_EQ(g.L.frame.rows[0].y2, 600);
    EXPECT_EQ(done->boxes[0].row, 7);
    EXPECT_EQ(open->boxes[0].row, 0);
}

// Every box in the area seeds a row of its own when none joins it: a
// later box of an entry that seeded an earlier row too, while a box
// outside the area seeds none.
TEST(WfGrid, EveryBoxInTheAreaGetsARow) {
    grid g;
    ASSERT_NE(g.pg.ctx, nullptr) << g.pg.message;
    wf_table_row *mid = g.line(10, 100, 600);
    wf_table_row *two = g.entry({{{10, 690, 100, 700}}, {{10, 490, 100, 500}}});
    wf_table_row *out = g.line(700, 800, 650);
    ASSERT_EQ(g.rows(), 0);
    ASSERT_EQ(g.L.frame.nrows, 3u);
    EXPECT_EQ(g.L.frame.rows[0].y2, 600);
    EXPECT_EQ(mid->boxes[0].row, 0);
    EXPECT_EQ(two->boxes[0].row, 1);
    EXPECT_EQ(two->boxes[1].row, 2);
    EXPECT_EQ(out->boxes[0].row, -1);
}

// A row's band grows as boxes join it: a box that meets only the grown
// band joins too, wherever its entry stands, and so does a box that reaches
// the band from far below; a box beside the area joins no row.
TEST(WfGrid, RowsTakeTheBoxesTheirGrownBandMeets) {
    struct row {
        const char *name;
        std::vector<bas_rect> boxes;  // one entry each
        std::vector<int> want;
        size_t rows;
        double bottom;  // of the first row
    };
    const row rows[] = {
        // the second box sorts before the third (their tops tie, it starts
        // further left) but meets the band only once the third has joined
        {"a box met on a later sweep",
         {{10, 690, 100, 700}, {5, 660, 100, 690}, {50, 675, 100, 692}, {10, 600, 100, 610}},
         {0, 0, 0, 1},
         2,
         660},
        {"a tall box last", {{10, 690, 100, 700}, {10, 600, 100, 610}, {200, 500, 300, 705}}, {0, 0, 0}, 1, 500},
        {"a box beside the area", {{10, 690, 100, 700}, {700, 688, 800, 702}}, {0, -1}, 1, 690},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        grid g;
        ASSERT_NE(g.pg.ctx, nullptr) << g.pg.message;
        std::vector<wf_table_row *> e;
        for (const bas_rect &b : r.boxes) e.push_back(g.entry({{b}}));
        ASSERT_EQ(g.rows(), 0);
        ASSERT_EQ(g.L.frame.nrows, r.rows);
        EXPECT_EQ(g.L.frame.rows[0].y1, r.bottom);
        for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i]->boxes[0].row, r.want[i]) << i;
    }
}

// The limit ends the row building: before, the seed past it was found
// again and again.
TEST(WfGrid, RowLimit) {
    struct row {
        int lines;
        size_t rows;
        bool sectioned;
    };
    for (const row &r : {row{253, 253, true}, row{254, 254, false}, row{300, 254, false}}) {
        SCOPED_TRACE(r.lines);
        grid g;
        for (int i = 0; i < r.lines; ++i) g.line(10, 100, 790 - 2.5 * i, 2);
        ASSERT_EQ(g.frame(), 0);
        EXPECT_EQ(g.L.frame.nrows, r.rows);
        EXPECT_EQ(g.L.frame.nsecs > 0, r.sectioned);
    }
}

TEST(WfGrid, Sections) {
    struct row {
        const char *name;
        std::vector<std::vector<bas_rect>> lines;  // the cells of each line
        size_t sections;
        int maxcols;
    };
    const row rows[] = {
        {"aligned columns form one section",
         {{{10, 690, 50, 700}, {100, 690, 150, 700}}, {{12, 670, 48, 680}, {105, 670, 140, 680}}}, 1, 2},
        {"columns that interleave open a new section",
         {{{10, 690, 50, 700}, {100, 690, 150, 700}}, {{60, 670, 90, 680}, {160, 670, 200, 680}}}, 2, 2},
        {"one column over two joins them",
         {{{10, 690, 150, 700}}, {{10, 670, 50, 680}, {100, 670, 150, 680}}}, 1, 1},
        {"one column over three rows 20 apart opens a new section",
         {{{10, 690, 250, 700}},
          {{10, 670, 50, 680}, {100, 670, 150, 680}, {200, 670, 250, 680}},
          {{10, 650, 50, 660}, {100, 650, 150, 660}, {200, 650, 250, 660}}},
         2, 3},
        {"one column over three lines of text joins them",
         {{{10, 690, 250, 700}},
          {{10, 678, 50, 688}, {100, 678, 150, 688}, {200, 678, 250, 688}},
          {{10, 666, 50, 676}, {100, 666, 150, 676}, {200, 666, 250, 676}}},
         1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        grid g;
        for (const auto &cells : r.lines) {
            std::vector<gbox> b;
            for (const bas_rect &c : cells) b.push_back({c});
            g.entry(b);
        }
        ASSERT_EQ(g.frame(), 0);
        EXPECT_EQ(g.L.frame.nsecs, r.sections);
        EXPECT_EQ(g.L.frame.maxcols, r.maxcols);
    }
}

// A horizontal ruling line cuts a row only when it crosses the row's edge
// over at least 80 % of its width; a thin line between two stacked
// columns splits them into sections.
TEST(WfGrid, RulingLines) {
    struct row {
        const char *name;
        wf_rule_line line;
        size_t rows, sections;
    };
    const row rows[] = {
        {"no line", {0, 0, 0, 0, 1, 0, 0}, 1, 1},
        {"a line inside the row", {20, 705, 80, 705.5, 1, 0, 0}, 1, 1},
        {"a line across the row", {0, 705, 300, 705.5, 1, 0, 0}, 2, 1},
        {"a line across half the row", {0, 705, 90, 705.5, 1, 0, 0}, 1, 1},
        {"an ignored line", {0, 705, 300, 705.5, 1, 1, 0}, 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        grid g("layoutanalysis={tabledetect=1}", 2);  // cuts apply up to level 2
        // one tall cell beside two stacked ones: one row
        g.entry({{{10, 690, 100, 720}}, {{150, 710, 250, 720}}});
        g.entry({{{150, 690, 250, 700}}});
        const wf_rule_lines lines{&r.line, r.line.x2 > 0 ? 1u : 0u};
        wf_detail::set_rule_lines(g.pg.ctx, &lines);
        ASSERT_EQ(g.frame(0), 0);
        wf_detail::set_rule_lines(g.pg.ctx, nullptr);
        EXPECT_EQ(g.live_rows(), r.rows);
        EXPECT_EQ(g.L.frame.nsecs, r.sections);
    }
}

TEST(WfGrid, CutOrderSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(compare_vect_horz_split(0, 1e300), 2147483647);
    EXPECT_EQ(compare_vect_horz_split(1e300, 0), -2147483647 - 1);
    EXPECT_EQ(compare_vect_horz_split(-inf, inf), 2147483647);
    EXPECT_EQ(compare_vect_horz_split(std::nan(""), 1), 0);
    EXPECT_EQ(compare_vect_horz_split(1.2, 3.9), 2);
}

// A cell after a bullet joins the bullet's column however wide the gap;
// at vector levels none and lines a box of another row never joins.
TEST(WfGrid, Columns) {
    {
        grid g;
        g.entry({{{10, 690, 15, 700}}, {{200, 690, 300, 700}, WF_GBOX_PLAIN | WF_GBOX_AFTER_BULLET}});
        ASSERT_EQ(g.frame(0), 0);
        ASSERT_EQ(g.L.frame.nsecs, 1u);
        EXPECT_EQ(g.L.frame.secs[0]->ncols, 1u);
    }
    {
        grid g;
        g.entry({{{10, 690, 15, 700}}, {{200, 690, 300, 700}}});
        ASSERT_EQ(g.frame(0), 0);
        ASSERT_EQ(g.L.frame.nsecs, 1u);
        EXPECT_EQ(g.L.frame.secs[0]->ncols, 2u);
    }
    for (const char *level : {"none", "lines", "tables"}) {
        SCOPED_TRACE(level);
        grid g("layoutanalysis={tabledetect=1} vectoranalysis={structures=" + std::string(level) + "}");
        ASSERT_NE(g.pg.ctx, nullptr) << g.pg.message;
        // row 0 by hand; the second entry belongs to row 1 but lies inside row 0
        wf_table_row *a = g.entry({{{10, 650, 50, 700}}});
        wf_table_row *b = g.entry({{{300, 660, 350, 680}}});
        a->index = a->boxes[0].row = 0;
        b->index = b->boxes[0].row = 1;
        g.L.frame.rows = static_cast<wf_frame_row *>(zep_bas_malloc_impl(g.pg.core(), 2 * sizeof(wf_frame_row), "t"));
        g.L.frame.rowcap = g.L.frame.nrows = 2;
        g.L.frame.rows[0] = wf_frame_row{WF_FROW_PLAIN, 1, 0, 640, 600, 710};
        g.L.frame.rows[1] = wf_frame_row{WF_FROW_PLAIN, 1, 0, 600, 600, 620};
        wf_table_column c1{}, c2{};
        ASSERT_EQ(wf_table_find_column_in_row(g.pg.ctx, 0, 0, &g.L, &c1), 1);
        const int second = wf_table_find_column_in_row(g.pg.ctx, 0, 0, &g.L, &c2);
        EXPECT_EQ(second, std::string(level) == "tables" ? 1 : 0);
    }
}

// Entries of other rows cost the search one step of the grid budget each.
// K of them before each of row 0's two boxes: forwards to the first box,
// on to the second, which joins its column and turns the search back to
// the start, and one more pass that finds nothing: 6K + 5 steps. A budget
// one step short finds no column. At the tables level, where every row's
// boxes count, entries whose boxes all sit in a column already cost the
// same.
TEST(WfGrid, ColumnSearchPaysForOtherRows) {
    constexpr size_t K = 5;
    for (const bool taken : {false, true}) {
        for (const size_t left : {6 * K + 4, 6 * K + 5}) {
            SCOPED_TRACE(testing::Message() << left << (taken ? " taken" : ""));
            grid g(taken ? "layoutanalysis={tabledetect=1} vectoranalysis={structures=tables}"
                         : "layoutanalysis={tabledetect=1}");
            ASSERT_NE(g.pg.ctx, nullptr) << g.pg.message;
            for (int half = 0; half < 2; ++half) {
                for (size_t k = 0; k < K; ++k) {
                    wf_table_row *e = g.entry({{{10, 600.0 - 20 * k, 50, 610.0 - 20 * k}}});
                    e->index = e->boxes[0].row = 1;
                    if (taken) e->boxes[0].column = 0;
                }
                wf_table_row *own = g.entry({{{10, 690, 50, 700}}});
                own->index = own->boxes[0].row = 0;
            }
            g.L.frame.rows = static_cast<wf_frame_row *>(zep_bas_malloc_impl(g.pg.core(), 2 * sizeof(wf_frame_row), "t"));
            g.L.frame.rowcap = g.L.frame.nrows = 2;
            g.L.frame.rows[0] = wf_frame_row{WF_FROW_PLAIN, 1, 0, 680, 600, 710};
            g.L.frame.rows[1] = wf_frame_row{WF_FROW_PLAIN, 1, 0, 500, 600, 620};
            g.pg.ctx->gridwork = WF_GRID_BUDGET - left;
            wf_table_column c{};
            const int found = wf_table_find_column_in_row(g.pg.ctx, 0, 0, &g.L, &c);
            EXPECT_EQ(found, left == 6 * K + 5 ? 1 : 0);
            EXPECT_EQ(g.pg.ctx->gridwork, found ? WF_GRID_BUDGET : WF_GRID_BUDGET + 1);
        }
    }
}

TEST(WfGrid, CellIndexPacking) {
    struct row {
        int section, r, c, packed;
    };
    const row rows[] = {
        {-1, 0, 0, 0x1001},     {-1, 253, 4093, (254 << 12) | 4094}, {2, 1, 3, (3 << 20) | (2 << 12) | 4},
        {-1, 255, 0, 0},        {-1, 0, 4095, 0},                     {-1, -1, 0, 0},
        {2046, 0, 0, (2047 << 20) | 0x1001}, {2047, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.packed);
        const int v = wf_table_pack_cell(r.section, r.r, r.c);
        EXPECT_EQ(v, r.packed);
        if (v) {
            EXPECT_EQ(wf_table_cell_row(v), r.r);
            EXPECT_EQ(wf_table_cell_column(v), r.c);
            EXPECT_EQ(wf_table_cell_section(v), r.section);
        }
    }
}

// Two tables combined: past the row limit the rows beyond it are dropped
// with their sections, and every word's cell index decodes to the row and
// column that hold it (or to none).
TEST(WfGrid, MovedSectionsKeepCellIndexesRight) {
    struct row {
        int rows;       // of each table
        size_t frame;   // rows of the combined frame
        size_t decoded; // words with a cell
    };
    for (const row &t : {row{100, 200, 400}, row{200, 254, 400}}) {
        SCOPED_TRACE(t.rows);
        grid g;
        ASSERT_NE(g.pg.ctx, nullptr) << g.pg.message;
        wf_context *ctx = g.pg.ctx;
        wf_table_layout second{};
        wf_table_initialize_layout(&second, 0, 0, 5);
        auto add_table = [&](wf_table_layout *L, double top) {
            for (int i = 0; i < t.rows; ++i) {
                const double y = top - 4 * i;
                for (double x : {10.0, 200.0}) {
                    wf_table_row *e = wf_table_new_row(ctx, WF_ENTRY_PLAIN, 1);
                    e->boxes[0] = wf_table_box{WF_GBOX_PLAIN, 0, -1, -1, 1, wf_get_box_from_rc({x, y - 3, x + 50, y}), 0};
                    e->count = 1;
                    wf_table_add_row(ctx, &L->data, e);
                    wf_word *w = nullptr;
                    wf_create_word(ctx, &w);
                    w->box = wf_get_box_from_rc({x + 1, y - 2.5, x + 20, y - 0.5});
                    w->zone = 1;
                    zep_bas_us_write(w->text, reinterpret_cast<const uint16_t *>(u"w"), 1);
                    wf_add_word_to_list(ctx, w);
                }
            }
        };
        add_table(&g.L, 1800);
        add_table(&second, 900);
        const bas_rect area{0, 0, 612, 2000};
        ASSERT_EQ(raised(g.pg.core(), [&] {
                      wf_table_construct_frame(ctx, &g.L, 1, &area);
                      wf_table_construct_frame(ctx, &second, 1, &area);
                      wf_table_move_table_sections(ctx, &g.L, &second.frame);
                  }),
                  0);
        EXPECT_EQ(g.L.frame.nrows, t.frame);
        size_t decoded = 0;
        for (size_t i = 0; i < ctx->words.count; ++i) {
            const wf_word *w = ctx->words.words[i];
            const int v = wf_word_ext_of(w).cellids[0];
            if (!v) continue;
            ++decoded;
            const int r = wf_table_cell_row(v), c = wf_table_cell_column(v);
            ASSERT_GE(r, 0);
            ASSERT_LT(static_cast<size_t>(r), g.L.frame.nrows);
            const wf_frame_row &R = g.L.frame.rows[r];
            const bas_rect b = wf_box_rect(w->box);
            EXPECT_TRUE(b.lly >= R.y1 && b.ury <= R.y2) << i << " row " << r;
            EXPECT_EQ(c, b.llx < 100 ? 0 : 1) << i;
            EXPECT_EQ(wf_word_ext_of(w).index2[0], r);
        }
        EXPECT_EQ(decoded, t.decoded);
        wf_table_free_layout(ctx, &second);
    }
}

}  // namespace
