// Tables through include/zep.h: a grid of cells comes out of ZEPML as
// Table, Row and Cell with each cell's text; at line granularity no chunk
// mixes two cells; page text ends a paragraph at each row; a numbered
// label inside a cell opens no list; with tabledetect 0 the same page has
// no table; a lone row of far-apart labels is lines, not a table row.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"
#include "zep.h"

namespace {

size_t count(const std::string &s, const std::string &part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// A page with the content c and Helvetica as /F1.
std::string one_page_pdf(const std::string &c) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    f.add_stream("<< >>", c);
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

// Rows of cells at x xs, 10-point Helvetica, 10.5 apart, each cell drawn
// by itself. after: content drawn after the grid.
std::string grid_pdf(const std::vector<std::vector<std::string>> &rows, const std::string &after = "",
                     const std::vector<double> &xs = {72, 200, 300}) {
    std::string c = "BT /F1 10 Tf";
    double y = 700;
    for (const auto &r : rows) {
        for (size_t i = 0; i < r.size() && i < xs.size(); ++i)
            c += " 1 0 0 1 " + std::to_string(xs[i]) + " " + std::to_string(y) + " Tm (" + r[i] + ") Tj";
        y -= 10.5;
    }
    return one_page_pdf(c + " ET" + after);
}

std::string page_zepml(const std::string &pdf, const std::string &pageopts) {
    ZEP *p = ZEP_new();
    std::string out;
    const int e = raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), static_cast<long long>(pdf.size()), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "zepml={}");
        ASSERT_GE(doc, 0);
        int len = 0;
        ZEP_process_page(p, doc, 1, pageopts.c_str());
        ZEP_process_page(p, doc, 0, "zepml={trailer}");
        const char *x = ZEP_get_zepml(p, doc, &len, "");
        out.assign(x, static_cast<size_t>(len));
        ZEP_close_document(p, doc);
    });
    EXPECT_EQ(e, 0);
    ZEP_delete(p);
    return out;
}

std::vector<std::string> line_chunks(const std::string &pdf, const std::string &pageopts,
                                     const std::string &docopts = "") {
    ZEP *p = ZEP_new();
    std::vector<std::string> chunks;
    const int e = raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), static_cast<long long>(pdf.size()), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, docopts.c_str());
        ASSERT_GE(doc, 0);
        const int page = ZEP_open_page(p, doc, 1, pageopts.c_str());
        for (int guard = 0; guard < 1000; ++guard) {
            int len = 0;
            const char *t = ZEP_get_text(p, page, &len);
            if (!t || len == 0) break;
            chunks.emplace_back(t, static_cast<size_t>(len));
        }
        ZEP_close_page(p, page);
        ZEP_close_document(p, doc);
    });
    EXPECT_EQ(e, 0);
    ZEP_delete(p);
    return chunks;
}

// The texts of the Cell elements in order, words joined by spaces.
std::vector<std::string> cells(const std::string &x) {
    std::vector<std::string> out;
    const std::regex cell("<Cell[^>]*>([\\s\\S]*?)</Cell>"), text("<Text>([^<]*)</Text>");
    for (std::sregex_iterator it(x.begin(), x.end(), cell), end; it != end; ++it) {
        const std::string body = (*it)[1];
        std::string t;
        for (std::sregex_iterator jt(body.begin(), body.end(), text); jt != end; ++jt)
            t += (t.empty() ? "" : " ") + std::string((*jt)[1]);
        out.push_back(t);
    }
    return out;
}

const std::vector<std::vector<std::string>> FRUIT = {
    {"Name", "Count", "Price"}, {"Apple", "10", "2.50"}, {"Pear", "20", "3.75"}, {"Plum", "30", "1.25"}};

TEST(WfTablesApi, CellsInZepml) {
    const std::string pdf = grid_pdf(FRUIT);
    const std::string x = page_zepml(pdf, "granularity=line");
    EXPECT_EQ(count(x, "<Table"), 1u) << x;
    EXPECT_EQ(count(x, "<Row"), 4u) << x;
    std::vector<std::string> want;
    for (const auto &r : FRUIT) want.insert(want.end(), r.begin(), r.end());
    EXPECT_EQ(cells(x), want) << x;
    // no table without the table analysis
    EXPECT_EQ(count(page_zepml(pdf, "granularity=line layoutanalysis={tabledetect=0}"), "<Table"), 0u);
}

// Every line chunk holds the text of one cell only, also when a heading
// drawn after the table is read before it (the zone order then differs
// from the order the zones were made in).
TEST(WfTablesApi, LineChunksKeepCellsApart) {
    const std::string heading = " BT /F1 14 Tf 1 0 0 1 72 760 Tm (Fruit on hand) Tj ET";
    for (const std::string &after : {std::string(), heading}) {
        const std::vector<std::string> chunks = line_chunks(grid_pdf(FRUIT, after), "granularity=line");
        std::vector<std::string> texts;
        for (std::string c : chunks) {
            while (!c.empty() && (c.back() == '\n' || c.back() == ' ' || c.back() == '\r')) c.pop_back();
            if (!c.empty()) texts.push_back(c);
        }
        std::vector<std::string> want;
        if (!after.empty()) want.push_back("Fruit on hand");
        for (const auto &r : FRUIT) want.insert(want.end(), r.begin(), r.end());
        EXPECT_EQ(texts, want) << after;
    }
}

// Page text: every cell opens a paragraph, but the paragraph separator goes
// only where a line ends, so a row's cells stay joined by the word
// separator and each row ends a paragraph, under a line of text too.
TEST(WfTablesApi, PageTextEndsAParagraphAtEachRow) {
    const std::string above = " BT /F1 10 Tf 1 0 0 1 72 740 Tm (Some text above the table.) Tj ET";
    for (const std::string &after : {std::string(), above}) {
        const std::vector<std::string> c =
            line_chunks(grid_pdf(FRUIT, after), "granularity=page", "paraseparator=U+2029 lineseparator=U+000A");
        ASSERT_EQ(c.size(), 1u) << after;
        const std::string ps = "\xE2\x80\xA9";  // U+2029 in UTF-8
        std::string want = after.empty() ? "" : "Some text above the table." + ps;
        want += "Name Count Price" + ps + "Apple 10 2.50" + ps + "Pear 20 3.75" + ps + "Plum 30 1.25";
        std::string got = c[0];
        while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
        EXPECT_EQ(got, want) << after;
    }
}

// A form's heading and, on its baseline, the labels of the boxes beside it
// (drawn one by one, far apart): a grid of one row with cells is no table,
// each label ends its line. Cells closer than six spaces stay one line, and
// so do the rows of a real table (above).
TEST(WfTablesApi, LoneRowOfFarLabelsIsLines) {
    struct fixture {
        std::vector<double> xs;
        std::string want;
    };
    const std::string form = "Internal Revenue Service|beginning|, 2007, and ending|, 20";
    const std::vector<fixture> cases = {
        {{72, 215, 300, 470}, "Department of the Treasury\nInternal Revenue Service\nbeginning\n, 2007, and ending\n, 20"},
        // gaps of 10 to 14 points: under six spaces of 10-point Helvetica
        {{72, 197, 251, 343}, "Department of the Treasury\nInternal Revenue Service beginning , 2007, and ending , 20"},
    };
    for (const fixture &f : cases) {
        SCOPED_TRACE(f.xs[1]);
        std::string c = "BT /F1 10 Tf 1 0 0 1 72 710.5 Tm (Department of the Treasury) Tj";
        size_t at = 0;
        for (double x : f.xs) {
            const size_t bar = form.find('|', at);
            const std::string label = form.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            c += " 1 0 0 1 " + std::to_string(x) + " 700 Tm (" + label + ") Tj";
            at = bar == std::string::npos ? form.size() : bar + 1;
        }
        const std::vector<std::string> chunks =
            line_chunks(one_page_pdf(c + " ET"), "granularity=page", "paraseparator=U+000A lineseparator=U+000A");
        ASSERT_EQ(chunks.size(), 1u);
        std::string got = chunks[0];
        while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
        EXPECT_EQ(got, f.want);
    }
}

// Numbered labels down the first column: the cells keep them as text, no
// list is made inside the table, and each cell starts a paragraph.
TEST(WfTablesApi, LabelInsideACell) {
    const std::string x = page_zepml(grid_pdf({{"1.", "first", "10"}, {"2.", "second", "20"}, {"3.", "third", "30"}}),
                                     "granularity=line");
    EXPECT_EQ(count(x, "<Table"), 1u) << x;
    EXPECT_EQ(count(x, "<List"), 0u) << x;
    EXPECT_EQ(count(x, "<Label"), 0u) << x;
    const std::vector<std::string> c = cells(x);
    ASSERT_EQ(c.size(), 9u) << x;
    EXPECT_EQ(c[0], "1.");
    EXPECT_EQ(c[1], "first");
    EXPECT_EQ(c[3], "2.");
}

// A numbered list whose text starts far after the label (a two-column
// grid to the table analysis) stays a list: the list wins the conflict,
// its zone is no table; a third column makes it a table again (above).
TEST(WfTablesApi, ListWithAWideLabelGapIsNoTable) {
    for (double gap : {18.0, 30.0}) {
        SCOPED_TRACE(gap);
        const std::string x = page_zepml(grid_pdf({{"1.", "Transitory communications;"},
                                                   {"2.", "System caching;"},
                                                   {"3.", "Storage of information on systems;"},
                                                   {"4.", "Information location tools."}},
                                                  "", {72, 72 + 6 + gap}),
                                         "granularity=word");
        EXPECT_EQ(count(x, "<Table"), 0u) << x;
        EXPECT_EQ(count(x, "<List"), 1u) << x;
        EXPECT_EQ(count(x, "<Item"), 4u) << x;
    }
}

// A table drawn cell by cell whose third column's longest cell ends 5
// points (1.8 spaces, no space glyph) before the fourth column: the line
// holds both cells in one run, and the gutter is narrower than the column
// gap. The fourth column starts where the cells of the other rows start,
// and the line draws its spaces, so the cells stay apart.
TEST(WfTablesApi, NarrowGutterAtASharedColumnStart) {
    // "nnnnnnnn" is 44.48 wide: it ends at 294.48
    const std::vector<double> xs = {72, 160, 250, 299.48};
    const std::vector<std::vector<std::string>> rows = {{"Name", "Kind", "ab", "Cost"},
                                                        {"Apple", "fruit", "nnnnnnnn", "1.50 each"},
                                                        {"Pear", "fruit", "cd", "2.75"},
                                                        {"Plum", "stone", "ef", "3.10"}};
    const std::string x = page_zepml(grid_pdf(rows, "", xs), "granularity=line");
    std::vector<std::string> want;
    for (const auto &r : rows) want.insert(want.end(), r.begin(), r.end());
    EXPECT_EQ(cells(x), want) << x;
}

// Ruled rows 20 apart at size 10.5, each cell a stroked rectangle. A first
// column cell spanning two rows, set in the middle between them, is read
// with the row it starts in. A cell of one row on the rows' pitch (a row
// with one cell) keeps its place after the row above.
TEST(WfTablesApi, CellSpanningTwoRowsReadsWithItsFirstRow) {
    struct cell {
        int row, col, rows;
        const char *text;
    };
    struct row {
        const char *name;
        std::vector<cell> cells;
        std::vector<std::string> want;
    };
    const std::vector<cell> head = {{0, 0, 1, "Climbed"}, {0, 1, 1, "Desist"}, {0, 2, 1, "Rectifiers azimuth"},
                                    {3, 0, 1, "gape"},    {3, 1, 1, "versatile"}, {3, 2, 1, "549.04"}};
    const row rows[] = {
        {"spanning cell",
         {{1, 0, 2, "premiering"}, {1, 1, 1, "discard"}, {1, 2, 1, "inverting"}, {2, 1, 1, "81.81"}, {2, 2, 1, "851.88"}},
         {"premiering", "discard", "inverting", "81.81", "851.88"}},
        {"row of one cell",
         {{1, 1, 1, "discard"}, {1, 2, 1, "inverting"}, {2, 0, 1, "premiering"}},
         {"discard", "inverting", "premiering"}},
    };
    const double xs[] = {64, 137.6, 198.9, 310.2};
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        std::vector<cell> all = head;
        all.insert(all.begin() + 3, c.cells.begin(), c.cells.end());
        std::string content = "0.5 w";
        for (const cell &k : all) {
            const double top = 720 - 20 * k.row, h = 20.0 * k.rows, x = xs[k.col];
            content += " " + std::to_string(x) + " " + std::to_string(top - h) + " " +
                       std::to_string(xs[k.col + 1] - x) + " " + std::to_string(h) + " re S";
            content += " BT /F1 10.5 Tf 1 0 0 1 " + std::to_string(x + 6) + " " + std::to_string(top - h / 2 - 2) +
                       " Tm (" + k.text + ") Tj ET";
        }
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
        f.add_stream("<< >>", content);
        f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        f.set_trailer("/Root 1 0 R");
        // the reading order, word by word
        std::string text, want = "Climbed Desist Rectifiers azimuth";
        for (const std::string &t : line_chunks(f.build(), "granularity=line")) text += t + " ";
        for (const std::string &w : c.want) want += " " + w;
        want += " gape versatile 549.04";
        EXPECT_EQ(std::regex_replace(text, std::regex("\\s+"), " "), want + " ");
    }
}

// Boxes of three lines in four columns, drawn box by box: the page's
// layout grid reads them as a supertable whose rows are the lines. Each
// row comes out as a Row of four Cells, one zone each, in reading order;
// the cells a row lacks are there, empty; each zone is a paragraph of its
// own.
TEST(WfTablesApi, SupertableInZepml) {
    const char *const boxes[2][4][3] = {
        {{"alpha kit one north", "sold in the spring", "since the last year"},
         {"beta kit two south", "sold in the summer", "since the last year"},
         {"gamma kit three east", "sold in the autumn", "since the last year"},
         {"delta kit four west", "sold in the winter", "since the last year"}},
        {{"epsilon kit five north", "made in plant one", "with two shifts a day"},
         {"zeta kit six south", "made in plant two", "with one shift a day"},
         {nullptr, nullptr, nullptr},
         {"theta kit eight west", "made in plant four", "with no shift at all"}}};
    std::string c = "BT /F1 14 Tf 1 0 0 1 72 740 Tm (Overview) Tj /F1 10 Tf";
    std::vector<std::string> want = {"Overview", "", "", ""};
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 3 && boxes[r][k][j]; ++j)
                c += " 1 0 0 1 " + std::to_string(72 + 128 * k) + " " + std::to_string(700 - 60 * r - 12 * j) +
                     " Tm (" + boxes[r][k][j] + ") Tj";
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k) want.push_back(boxes[r][k][j] ? boxes[r][k][j] : "");
    }
    const std::string pdf = one_page_pdf(c + " ET");
    const std::string x = page_zepml(pdf, "granularity=word");
    EXPECT_EQ(count(x, "<Table"), 1u) << x;
    EXPECT_EQ(count(x, "<Row"), 7u) << x;
    EXPECT_EQ(cells(x), want) << x;
    // a paragraph per zone, its box inside the cell's columns
    const std::regex cell("<Cell[^>]*>([\\s\\S]*?)</Cell>"),
        parabox("<Para>\\s*<Box llx=\"([0-9.]+)\" lly=\"[0-9.]+\" urx=\"([0-9.]+)\"");
    int column = 0;
    for (std::sregex_iterator it(x.begin(), x.end(), cell), end; it != end; ++it, column = (column + 1) % 4) {
        const std::string body = (*it)[1];
        const bool words = body.find("<Word") != std::string::npos;
        EXPECT_EQ(count(body, "<Para"), words ? 1u : 0u) << body;
        std::smatch m;
        if (!words) continue;
        ASSERT_TRUE(std::regex_search(body, m, parabox)) << body;
        EXPECT_GE(std::stod(m[1]), 72 + 128 * column) << body;
        EXPECT_LT(std::stod(m[2]), 72 + 128 * (column + 1)) << body;
    }
    // without the table analysis no zone goes into a table
    EXPECT_EQ(count(page_zepml(pdf, "granularity=word layoutanalysis={tabledetect=0}"), "<Table"), 0u);
}

}  // namespace
