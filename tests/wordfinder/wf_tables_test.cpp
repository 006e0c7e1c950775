// Whether a frame is a table: the score and the column chain, filled rows,
// mergetables on a single row, pseudo-words, multi-line cells; column
// spans and their ruler order; nested grids and supertables.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_structrecs.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_tables.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace {

constexpr bas_rect PAGE{0, 0, 612, 792};

// A cell of a line: its x range and its words (split at spaces).
struct tcell {
    double x1, x2;
    std::string text;
    double up = 0;  // the box reaches this far above the line (a tall glyph)
};
// A line of a table at the given top: one entry, one box per cell, and the
// words of the zone (zone 1: the grid's owner is 0).
struct tline {
    double top;
    std::vector<tcell> cells;
};

class table {
public:
    wf_page pg;
    wf_table_layout L{};
    std::vector<wf_word *> words;
    explicit table(const std::string &opts = "layoutanalysis={tabledetect=1}", int level = 5) : pg(opts) {
        wf_table_initialize_layout(&L, 0, 0, level);
    }
    ~table() {
        if (pg.ctx) wf_table_free_layout(pg.ctx, &L);
    }
    wf_word *word(const bas_rect &r, const std::string &text, int32_t flags2 = 0) {
        wf_word *w = nullptr;
        wf_create_word(pg.ctx, &w);
        w->box = wf_get_box_from_rc(r);
        w->zone = 1;
        w->flags2 = flags2;
        std::u16string u(text.begin(), text.end());
        zep_bas_us_write(w->text, reinterpret_cast<const uint16_t *>(u.data()), u.size());
        wf_add_word_to_list(pg.ctx, w);
        words.push_back(w);
        return w;
    }
    void line(const tline &l, int32_t flags2 = 0) {
        wf_table_row *e = wf_table_new_row(pg.ctx, WF_ENTRY_PLAIN, l.cells.size());
        for (size_t i = 0; i < l.cells.size(); ++i) {
            const tcell &c = l.cells[i];
            e->boxes[i] = wf_table_box{WF_GBOX_PLAIN, static_cast<int>(i), -1, -1, 1,
                                       wf_get_box_from_rc({c.x1, l.top - 10, c.x2, l.top + c.up}), 0};
            // words side by side from the cell's left edge
            double x = c.x1;
            size_t start = 0;
            while (start <= c.text.size()) {
                size_t end = c.text.find(' ', start);
                if (end == std::string::npos) end = c.text.size();
                if (end > start) {
                    const double w = 4.0 * static_cast<double>(end - start);
                    word({x, l.top - 9, x + w, l.top - 1}, c.text.substr(start, end - start), flags2);
                    x += w + 2;
                }
                start = end + 1;
            }
        }
        e->count = l.cells.size();
        wf_table_add_row(pg.ctx, &L.data, e);
    }
    void lines(const std::vector<tline> &ls) {
        for (const tline &l : ls) line(l);
    }
    int frame(int minrows = 1) {
        return raised(pg.core(), [&] { ASSERT_EQ(wf_table_construct_frame(pg.ctx, &L, minrows, &PAGE), 0); });
    }
    // the frame row of the box that holds a word
    int row_of(const char *text) {
        const wf_word *w = find(text);
        if (!w) return -2;
        const bas_rect wr = wf_box_rect(w->box);
        const double x = (wr.llx + wr.urx) / 2, y = (wr.lly + wr.ury) / 2;
        for (size_t i = 0; i < L.data.count; ++i)
            for (size_t k = 0; L.data.rows[i] && k < L.data.rows[i]->count; ++k) {
                const bas_rect b = wf_box_rect(L.data.rows[i]->boxes[k].box);
                if (x > b.llx && x < b.urx && y > b.lly && y < b.ury) return L.data.rows[i]->boxes[k].row;
            }
        return -2;
    }
    wf_word *find(const char *text) {
        for (wf_word *w : words) {
            const uint16_t *u = zep_bas_us_get_cptr(w->text);
            const size_t n = zep_bas_us_length(w->text);
            if (n == std::char_traits<char>::length(text) && std::equal(u, u + n, text)) return w;
        }
        return nullptr;
    }
};

// Three columns, for lines at 700, 680, ...
tline row3(double top, const char *a, const char *b, const char *c) {
    return tline{top, {{10, 60, a}, {100, 150, b}, {200, 250, c}}};
}
tline row2(double top, const char *a, const char *b) { return tline{top, {{10, 60, a}, {100, 150, b}}}; }

TEST(WfTables, Decision) {
    struct row {
        const char *name;
        std::string opts;
        std::vector<tline> lines;
        int minrows;
        int istable;
        bool pseudo2;  // the second column's words are pseudo-words
    };
    const std::string on = "layoutanalysis={tabledetect=1}";
    const row rows[] = {
        {"two columns, every row filled", on, {row2(700, "ab", "cd"), row2(680, "ef", "gh")}, 1, 1, false},
        {"a one-character first cell is not filled", on, {row2(700, "a", "cd"), row2(680, "e", "gh")}, 1, 0, false},
        {"a one-character cell past the first is filled", on, {row2(700, "ab", "c"), row2(680, "ef", "g")}, 1, 1,
         false},
        {"pseudo-words add no count", on, {row2(700, "ab", "cd"), row2(680, "ef", "gh")}, 1, 0, true},
        // the plain lines lie right of the table: a section of their own
        {"more than two columns: one filled row makes a table",
         on,
         {row3(700, "ab", "cd", "ef"), tline{680, {{10, 60, "x"}, {100, 150, "y"}}}, tline{660, {{300, 400, "plain text"}}},
          tline{640, {{300, 400, "plain text"}}}, tline{620, {{300, 400, "plain text"}}}},
         1,
         1,
         false},
        {"two columns: one filled row in five is not",
         on,
         {row2(700, "ab", "cd"), tline{680, {{10, 60, "x"}, {100, 150, "y"}}}, tline{660, {{300, 400, "plain text"}}},
          tline{640, {{300, 400, "plain text"}}}, tline{620, {{300, 400, "plain text"}}}},
         1,
         0,
         false},
        {"a single row without mergetables", on, {row2(700, "ab", "cd")}, 0, 0, false},
        {"a single row with mergetables", "layoutanalysis={tabledetect=1 mergetables=down}", {row2(700, "ab", "cd")}, 0,
         1, false},
        {"tabledetect off", "layoutanalysis={tabledetect=0}", {row2(700, "ab", "cd"), row2(680, "ef", "gh")}, 1, 0,
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        table t(r.opts);
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        for (const tline &l : r.lines) {
            if (!r.pseudo2) {
                t.line(l);
                continue;
            }
            t.line(tline{l.top, {l.cells[0]}});
            t.line(tline{l.top, {l.cells[1]}}, WF_PARA_COVER);
        }
        ASSERT_EQ(t.frame(r.minrows), 0);
        EXPECT_EQ(t.L.frame.istable, r.istable);
        // a table's words carry their cells; a frame that is none leaves none
        for (const wf_word *w : t.words) {
            if (r.istable) {
                EXPECT_NE(wf_word_ext_of(w).cellids[0], 0);
            } else {
                EXPECT_EQ(wf_word_ext_of(w).cellids[0], 0);
                EXPECT_EQ(wf_word_ext_of(w).index2[0], -1);
            }
        }
    }
}

// Sections kept apart by ruling lines whose columns overlap from one
// section to the next read as staggered text: the chain scores 0.
TEST(WfTables, ColumnChainScoresZero) {
    for (bool staggered : {true, false}) {
        SCOPED_TRACE(staggered);
        table t;
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        const wf_rule_line rule[] = {{0, 665, 400, 665.5, 1, 0, 0}, {0, 640, 400, 640.5, 1, 0, 0}};
        const wf_rule_lines rules{rule, 2};
        wf_detail::set_rule_lines(t.pg.ctx, &rules);
        t.line(tline{700, {{10, 100, "ab"}, {110, 200, "cd"}}});
        t.line(tline{680, {{10, 100, "ab"}, {110, 200, "cd"}}});
        if (staggered)
            t.line(tline{655, {{50, 150, "ef"}, {160, 250, "gh"}}});
        else
            t.line(tline{655, {{210, 250, "ef"}, {300, 350, "gh"}}});
        t.line(tline{630, {{10, 100, "ab"}, {110, 200, "cd"}}});
        ASSERT_EQ(t.frame(), 0);
        ASSERT_EQ(t.L.frame.nsecs, 3u);
        EXPECT_EQ(wf_detail::table_columns_chain(t.L.frame, 0), staggered ? 1 : 0);
        EXPECT_EQ(t.L.frame.istable, staggered ? 0 : 1);
        if (staggered) EXPECT_EQ(t.L.frame.score, 0.0);
        wf_detail::set_rule_lines(t.pg.ctx, nullptr);
    }
}

// The continuation line of a cell in the last column joins its row; the
// word pair across the lines is marked and loses its cell-end and
// cell-start marks. Without multilinecells the rows stay apart.
TEST(WfTables, MultiLineCells) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        table t(on ? "layoutanalysis={tabledetect=1}" : "layoutanalysis={tabledetect=1 multilinecells=false}");
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        t.lines({row3(700, "ab", "cd", "long text"), tline{680, {{200, 250, "more"}}}, row3(660, "ef", "gh", "ij"),
                 row3(640, "kl", "mn", "op")});
        t.find("text")->flags1 |= WF_ORD_BLOCKEND;
        t.find("more")->flags1 |= WF_ORD_BLOCKSTART;
        ASSERT_EQ(t.frame(), 0);
        ASSERT_EQ(t.L.frame.istable, 1);
        const wf_word *text = t.find("text"), *more = t.find("more"), *ab = t.find("ab"), *ef = t.find("ef");
        EXPECT_EQ(wf_word_ext_of(text).cellids[0] == wf_word_ext_of(more).cellids[0], on);
        EXPECT_EQ(wf_word_ext_of(ab).index2[0] == wf_word_ext_of(more).index2[0], on);
        EXPECT_NE(wf_word_ext_of(ab).index2[0], wf_word_ext_of(ef).index2[0]);
        EXPECT_EQ((text->flags1 & WF_WORD_CELLSPAN) != 0, on);
        EXPECT_EQ((more->flags1 & WF_WORD_CELLSPAN) != 0, on);
        EXPECT_EQ((text->flags1 & WF_ORD_BLOCKEND) == 0, on);
        EXPECT_EQ((more->flags1 & WF_ORD_BLOCKSTART) == 0, on);
        EXPECT_EQ(t.find("cd")->flags1 & WF_WORD_CELLSPAN, 0);
    }
}

// Cells drawn one by one: a wrapped cell of the middle column runs on into
// the next line, and the row's last cell then runs on to the first cell of
// the next table row. The jump past the continuation line does not keep
// the row apart.
TEST(WfTables, MultiLineCellDrawnCellByCell) {
    table t;
    ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
    t.lines({row3(700, "ab", "long text", "ef"), tline{680, {{100, 150, "more"}}}, row3(660, "gh", "ij", "kl"),
             row3(640, "mn", "op", "qr")});
    // content order: the continuation right after its cell
    wf_word_list &W = t.pg.ctx->words;
    wf_word **more = std::find(W.words, W.words + W.count, t.find("more"));
    wf_word **text = std::find(W.words, W.words + W.count, t.find("text"));
    ASSERT_LT(text, more);
    std::rotate(text + 1, more, more + 1);
    ASSERT_EQ(t.frame(), 0);
    ASSERT_EQ(t.L.frame.istable, 1);
    EXPECT_EQ(wf_word_ext_of(t.find("text")).cellids[0], wf_word_ext_of(t.find("more")).cellids[0]);
    EXPECT_EQ(wf_word_ext_of(t.find("ab")).index2[0], wf_word_ext_of(t.find("more")).index2[0]);
    EXPECT_NE(wf_word_ext_of(t.find("ab")).index2[0], wf_word_ext_of(t.find("gh")).index2[0]);
    EXPECT_NE(t.find("text")->flags1 & WF_WORD_CELLSPAN, 0);
    EXPECT_EQ(t.find("ef")->flags1 & WF_WORD_CELLSPAN, 0);
}

// A table of one-line cells 20 apart, drawn a column at a time (content
// order runs down each column), alone or under a line of text across its
// three columns (a caption): it is a table whose rows stay apart. A word
// running down a column to the next row's cell, a row pitch below, is no
// continuation line of its cell, and the line of text above is no cell
// spanning the columns.
TEST(WfTables, TableDrawnAColumnAtATimeKeepsItsRows) {
    for (bool caption : {false, true}) {
        SCOPED_TRACE(caption ? "under a line of text" : "alone");
        table t;
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        if (caption) t.line(tline{740, {{10, 250, "Table two lists the rows below"}}});
        const size_t before = t.pg.ctx->words.count;
        t.lines({row3(700, "ab", "cd", "ef"), row3(680, "gh", "ij", "kl"), row3(660, "mn", "op", "qr"),
                 row3(640, "st", "uv", "wx")});
        // content order: column after column, each from the top down
        wf_word_list &W = t.pg.ctx->words;
        std::stable_sort(W.words + before, W.words + W.count, [](const wf_word *a, const wf_word *b) {
            const bas_rect p = wf_box_rect(a->box), q = wf_box_rect(b->box);
            return p.llx != q.llx ? p.llx < q.llx : p.ury > q.ury;
        });
        ASSERT_EQ(t.frame(), 0);
        ASSERT_EQ(t.L.frame.istable, 1);
        const char *first[] = {"ab", "gh", "mn", "st"}, *last[] = {"ef", "kl", "qr", "wx"};
        for (size_t r = 0; r < 4; ++r) {
            const int row = wf_word_ext_of(t.find(first[r])).index2[0];
            EXPECT_EQ(wf_word_ext_of(t.find(last[r])).index2[0], row) << first[r];
            if (r) EXPECT_NE(wf_word_ext_of(t.find(first[r - 1])).index2[0], row) << first[r];
        }
        EXPECT_EQ(t.find("cd")->flags1 & WF_WORD_CELLSPAN, 0);
    }
}

// A first-column cell set in the middle of the two rows it spans: the rows
// stay apart and the cell belongs to the first of them, also where rows
// 20 apart have their second row's cells set 2 higher (cells set by
// their ink) and the spanning cell reaches into them.
TEST(WfTables, RowSpanningCellKeepsItsRows) {
    struct row {
        const char *name;
        double top, span, low, below;  // the tops of the rows' lines
    };
    const row rows[] = {
        {"rows 12 apart", 680, 674, 668, 650},
        {"rows 20 apart, the second row set higher", 698.2, 688.6, 680.2, 660.2},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        table t;
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        t.lines({row3(c.top + 20, "ab", "cd", "ef"), tline{c.top, {{100, 150, "gh"}, {200, 250, "ij"}}},
                 tline{c.span, {{10, 60, "span"}}}, tline{c.low, {{100, 150, "kl"}, {200, 250, "mn"}}},
                 row3(c.below, "op", "qr", "st")});
        ASSERT_EQ(t.frame(), 0);
        ASSERT_EQ(t.L.frame.istable, 1);
        const int first = wf_word_ext_of(t.find("gh")).index2[0], second = wf_word_ext_of(t.find("kl")).index2[0];
        EXPECT_NE(first, second);
        EXPECT_EQ(wf_word_ext_of(t.find("span")).index2[0], first);
        EXPECT_EQ(wf_word_ext_of(t.find("span")).index2[1], wf_word_ext_of(t.find("ab")).index2[1]);
        EXPECT_EQ(wf_word_ext_of(t.find("mn")).index2[0], second);
        EXPECT_NE(wf_word_ext_of(t.find("gh")).index2[1], wf_word_ext_of(t.find("ij")).index2[1]);
    }
}

// A wrapped first cell beside cells set in the middle of its two lines: the
// second line, a cell on its own, stays in the row.
TEST(WfTables, WrappedCellBesideMiddleCellsStaysInItsRow) {
    table t;
    ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
    t.lines({row3(700, "ab", "cd", "ef"), tline{680, {{10, 60, "long"}}}, tline{674, {{100, 150, "gh"}, {200, 250, "ij"}}},
             tline{668, {{10, 60, "text"}}}, row3(650, "op", "qr", "st")});
    ASSERT_EQ(t.frame(), 0);
    ASSERT_EQ(t.L.frame.istable, 1);
    EXPECT_EQ(wf_word_ext_of(t.find("long")).index2[0], wf_word_ext_of(t.find("text")).index2[0]);
    EXPECT_EQ(wf_word_ext_of(t.find("long")).index2[0], wf_word_ext_of(t.find("gh")).index2[0]);
    EXPECT_NE(wf_word_ext_of(t.find("long")).index2[0], wf_word_ext_of(t.find("op")).index2[0]);
}

// Lines that reach into the band of the line above without a cell spanning
// rows: each line's words stay in one row, and both lines of a column land
// in one row when the column beside them is set at other heights.
TEST(WfTables, LinesReachingTheNextAreNoSpanningCells) {
    struct row {
        const char *name;
        std::vector<tline> lines;
        std::vector<std::pair<const char *, const char *>> together;
    };
    const row rows[] = {
        // a root sign reaches into the heading's band; the line's start lies
        // under the heading
        {"a tall glyph in the line below a heading",
         {tline{700, {{10, 60, "Heading"}}}, tline{688, {{20, 70, "ab"}, {80, 300, "cd ef", 6}}},
          tline{670, {{10, 60, "gh"}, {80, 300, "ij kl"}}}},
         {{"ab", "cd"}, {"ab", "ef"}}},
        // two columns of text whose lines lie half a line apart
        {"two columns at other heights",
         {tline{700, {{10, 60, "ab"}, {70, 150, "cd"}}}, tline{694, {{200, 250, "AB"}, {260, 350, "CD"}}},
          tline{688, {{10, 60, "ef"}, {70, 150, "gh"}}}, tline{682, {{200, 250, "EF"}, {260, 350, "GH"}}},
          tline{676, {{10, 60, "ij"}, {70, 150, "kl"}}}, tline{670, {{200, 250, "IJ"}, {260, 350, "KL"}}}},
         {{"ab", "ef"}, {"ef", "ij"}, {"AB", "EF"}}},
        // brackets of a matrix, two lines tall, carry the next matrix row
        {"a formula's tall brackets",
         {tline{700, {{10, 20, "a"}, {30, 40, "b"}}}, tline{696, {{5, 9, "(", 6}, {50, 60, "und", 6}}},
          tline{688, {{10, 20, "d"}, {30, 40, "e"}}}},
         {{"a", "d"}}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        table t;
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        t.lines(c.lines);
        ASSERT_EQ(t.frame(), 0);
        for (const auto &[a, b] : c.together) {
            EXPECT_GE(t.row_of(a), 0) << a;
            EXPECT_EQ(t.row_of(a), t.row_of(b)) << a << " " << b;
        }
    }
}

// A row whose last word goes on in another column of the next row is a
// row of its own.
TEST(WfTables, RowsThatDoNotRunOnStayApart) {
    table t;
    ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
    t.lines({row3(700, "ab", "cd", "ef"), tline{680, {{10, 60, "gh"}}}, row3(660, "ij", "kl", "mn"),
             row3(640, "op", "qr", "st")});
    ASSERT_EQ(t.frame(), 0);
    ASSERT_EQ(t.L.frame.istable, 1);
    EXPECT_NE(wf_word_ext_of(t.find("ab")).index2[0], wf_word_ext_of(t.find("gh")).index2[0]);
    EXPECT_EQ(t.find("ef")->flags1 & WF_WORD_CELLSPAN, 0);
}

TEST(WfTables, RulerOrderSaturates) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        double a, b;
        int r;
    };
    for (const row &r : {row{3.7, 1.2, 2}, row{1.2, 3.7, -2}, row{1e300, -1e300, 2147483647},
                         row{-1e300, 1e300, -2147483647 - 1}, row{inf, 0, 2147483647}, row{nan, 0, 0}, row{0, nan, 0}}) {
        SCOPED_TRACE(r.a);
        EXPECT_EQ(wf_detail::compare_ruler(r.a, r.b), r.r);
    }
}

// A header cell over two columns of the body spans them, with a rule
// under the header and without one: the body keeps its three columns and
// the spanned words stay in their own cells.
TEST(WfTables, ColumnSpans) {
    for (bool ruled : {true, false}) {
        SCOPED_TRACE(ruled);
        table t;
        ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
        const wf_rule_line rule{0, 685, 400, 685.5, 1, 0, 0};
        const wf_rule_lines rules{&rule, 1};
        if (ruled) wf_detail::set_rule_lines(t.pg.ctx, &rules);
        t.lines({tline{700, {{10, 60, "name"}, {100, 250, "figures"}}}, row3(680, "ab", "cd", "ef"),
                 row3(660, "gh", "ij", "kl")});
        ASSERT_EQ(t.frame(), 0);
        ASSERT_EQ(t.L.frame.nsecs, 2u);
        raised(t.pg.core(), [&] { wf_calculate_colspan(t.pg.ctx, &t.L); });
        const wf_table_section *head = t.L.frame.secs[0], *body = t.L.frame.secs[1];
        ASSERT_EQ(head->ncols, 2u);
        ASSERT_EQ(body->ncols, 3u);
        EXPECT_EQ(head->cols[0].span, 1);
        EXPECT_EQ(head->cols[1].span, 2);
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(body->cols[c].span, 1);
        EXPECT_NE(wf_word_ext_of(t.find("cd")).index2[1], wf_word_ext_of(t.find("ef")).index2[1]);
        wf_detail::set_rule_lines(t.pg.ctx, nullptr);
    }
}

}  // namespace

namespace {

// A page grid whose one section holds a supertable of two rows and three
// columns; zones in (row 0, columns 0 and 1) and (row 1, column 2). The
// first row is completed with an empty cell; the second starts with two.
TEST(WfTables, SupertableRowsAreCompleted) {
    table t;  // the page grid of the test is t.L
    ASSERT_NE(t.pg.ctx, nullptr) << t.pg.message;
    wf_context *ctx = t.pg.ctx;
    // the supertable: its own frame of 2 rows x 3 columns
    table s;
    s.lines({row3(700, "ab", "cd", "ef"), row3(680, "gh", "ij", "kl")});
    ASSERT_EQ(s.frame(), 0);
    ASSERT_EQ(s.L.frame.nsecs, 1u);
    // the page grid: one row, one section
    t.line(tline{700, {{10, 250, "x"}}});
    ASSERT_EQ(t.frame(0), 0);
    ASSERT_EQ(t.L.frame.nsecs, 1u);
    wf_table_section *S = t.L.frame.secs[0];
    S->cells[S->ncells].kind = 2;
    wf_table_layout &G = S->cells[S->ncells].grid;
    wf_table_free_layout(ctx, &G);
    G = s.L;
    wf_table_initialize_layout(&s.L, 0, 0, 5);
    G.frame.istable = 1;
    t.L.kind = WF_GRID_PAGE;
    ctx->pagegrid = &t.L;
    // the zones and their words (the page's words of t are dropped first)
    const struct {
        int row, col;
        bas_rect box;
        const char *text;
    } zones[] = {{0, 0, {10, 690, 60, 700}, "one"}, {0, 1, {100, 690, 150, 700}, "two"}, {1, 2, {200, 670, 250, 680}, "three"}};
    ASSERT_EQ(raised(t.pg.core(), [&] {
                  wf_free_word_list(ctx);
                  wf_initalize_word_list(ctx);
                  wf_start_ls_finder(ctx);
                  for (const auto &z : zones) {
                      wf_zone tmpl = wf_zone_template();
                      tmpl.flags = WF_ZONE_TEXT;
                      tmpl.box = tmpl.box2 = wf_get_box_from_rc(z.box);
                      tmpl.fontsize = 10;
                      tmpl.table = 0;
                      tmpl.supertable = wf_table_pack_cell(0, z.row, z.col);
                      wf_zone *made = wf_add_zone(ctx, tmpl);
                      wf_word *w = nullptr;
                      wf_create_word(ctx, &w);
                      w->box = wf_get_box_from_rc(z.box);
                      w->zone = made->index + 1;
                      std::u16string u(z.text, z.text + std::char_traits<char>::length(z.text));
                      zep_bas_us_write(w->text, reinterpret_cast<const uint16_t *>(u.data()), u.size());
                      wf_add_word_to_list(ctx, w);
                  }
                  ASSERT_EQ(zep_wf_create_internal_hierarchy(ctx), 0);
              }),
              0);
    const wf_struct_node *page = ctx->hier->active;
    ASSERT_EQ(page->children.size(), 1u);
    const wf_struct_node *super = page->children[0];
    EXPECT_EQ(super->kind, WF_NODE_SUPERTABLE);
    EXPECT_EQ(super->flags, wf_table_pack_cell(0, 0, 0));
    ASSERT_EQ(super->children.size(), 2u);
    // the cells' zones: 0 and 1, then an empty cell; two empty cells, then 2
    const int want[2][3] = {{0, 1, -1}, {-1, -1, 2}};
    for (size_t r = 0; r < 2; ++r) {
        const wf_struct_node *row = super->children[r];
        EXPECT_EQ(row->kind, WF_NODE_ROW);
        ASSERT_EQ(row->children.size(), 3u) << r;
        for (size_t c = 0; c < 3; ++c) {
            const wf_struct_node *cell = row->children[c];
            EXPECT_EQ(cell->kind, WF_NODE_SUPERCELL);
            if (want[r][c] < 0) {
                EXPECT_TRUE(cell->children.empty()) << r << c;
                continue;
            }
            ASSERT_EQ(cell->children.size(), 1u) << r << c;
            const wf_struct_node *zn = cell->children[0];
            EXPECT_EQ(static_cast<const wf_zone *>(zn->data)->index, want[r][c]);
            ASSERT_EQ(zn->children.size(), 1u);
            // a zone in a supertable cell starts a paragraph
            EXPECT_NE(zn->children[0]->kind & WF_NODE_PARA_START, 0);
        }
    }
    ctx->pagegrid = nullptr;
}

}  // namespace
