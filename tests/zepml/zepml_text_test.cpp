// The text structure of a page's Content element: number formats and box
// attributes, structure from hierarchy nodes set up by hand (lists, tables,
// paragraphs, lines, words, anchors), glyphs and placed images through the
// public interface, and hostile pages.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/bas_printf.h"
#include "engine/zep_object.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_word_maker.h"
#include "tests/support/xmllint_check.h"
#include "tests/support/zep_test.h"
#include "tests/support/zepml_doc.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_structrecs.h"
#include "zep.h"
#include "zepml/xml_struct.h"
#include "zepml/xml_text.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

size_t count(const std::string &s, const std::string &part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

bool valid(const std::string &text) {
    return xmllint_accepts(text, "--relaxng " ZEP_TEST_SOURCE_DIR "/zepml/zepml.rng");
}

// A fragment of the writer's output is well-formed inside one element.
bool wellformed(const std::string &fragment) { return xmllint_accepts("<r>" + fragment + "</r>"); }

wf_box rect_box(double llx, double lly, double urx, double ury) {
    wf_box b{};
    b.p[0] = {llx, lly};
    b.p[1] = {llx, ury};
    b.p[2] = {urx, ury};
    b.p[3] = {urx, lly};
    return b;
}

// A page in ZEPML mode with its word finder, and a hierarchy made by hand
// of words made by hand; write() runs the writer on it and returns what it
// wrote.
struct text_page {
    wf_page pg{"granularity=word", wf_page_setup{.docopts = "zepml={}"}};
    wf_word_maker m{pg};
    zep_xml_struct *x = nullptr;
    std::deque<wf_struct_node> nodes;
    std::deque<wf_box> boxes;
    std::deque<wf_cover_obj> covers;
    std::deque<wf_table_cell> cells;
    double nextx = 72;

    text_page() {
        if (pg.ctx) x = zep_xml_find_xml_struct(pg.p, pg.doc);
        if (x) x->page = pg.page;
    }
    wf_struct_node *node(wf_struct_node *parent, int32_t kind, const wf_box &box = {}, void *data = nullptr) {
        nodes.emplace_back();
        wf_struct_node *n = &nodes.back();
        n->kind = kind;
        n->box = &boxes.emplace_back(box);
        n->data = data;
        n->cursor = -1;
        if (parent) parent->children.push_back(n);
        return n;
    }
    // A word node with its text, flags and structure flags, on one line
    // from left to right.
    wf_struct_node *word(wf_struct_node *parent, const std::u16string &t, int32_t kind = 0, int32_t flags1 = 0,
                         int32_t flags2 = 0) {
        wf_word *w = m.word(t, nextx, 700);
        nextx += 10.0 * static_cast<double>(t.size()) + 5;
        w->flags1 |= flags1;
        w->flags2 |= flags2;
        return node(parent, WF_NODE_WORD | kind, w->box, w);
    }
    std::string write(wf_struct_node *root, int granularity, unsigned details = 0, unsigned elements = 0) {
        std::string out;
        EXPECT_EQ(raised(pg.p, [&] {
                      int len = 0;
                      ZEP_get_zepml(pg.p, pg.doc, &len, "");
                      x->granularity = granularity;
                      x->glyphdetails = details;
                      x->elements = (x->elements & ~static_cast<unsigned>(XML_EL_LINE)) | elements;
                      x->words = 0;
                      x->para_open = x->close_para = x->para_for_anchor = 0;
                      xml_fill_text_structure_from_node(pg.p, x, pg.ctx, root);
                      zep_xml_stop_level_branch(pg.p, x, XML_Para);
                      const char *o = ZEP_get_zepml(pg.p, pg.doc, &len, "");
                      out.assign(o, static_cast<size_t>(len));
                  }),
                  0);
        return out;
    }
};


}  // namespace

TEST(ZepmlText, NumberFormats) {
    struct handle {
        ZEP *p = ZEP_new();
        ~handle() { ZEP_delete(p); }
    } h;
    struct row {
        double v;
        int qhx;
        const char *size;
    } sizes[] = {{12, 0, "12.00"}, {12, 1, "12.0"}, {0.0004, 0, "0.0004"}, {0.0012, 0, "0.001"},
                 {0.01, 0, "0.01"},  {0, 0, "0"},     {0.0000004, 0, "0"},  {0.05, 1, "0.05"}};
    for (const row &r : sizes) {
        char buf[64];
        zep_xml_detail::format_size(h.p->core, buf, sizeof buf, r.v, r.qhx);
        EXPECT_STREQ(buf, r.size) << r.v << " qhx " << r.qhx;
    }
    // the largest sizes need no more than the writer's buffer
    char big[512];
    zep_xml_detail::format_size(h.p->core, big, sizeof big, 1e300, 0);
    EXPECT_EQ(std::string(big).size(), 304u);
    EXPECT_EQ(std::string(big).substr(300), "0.00");
    struct arow {
        double v;
        const char *text;
    } angles[] = {{-180, "180"}, {180, "180"}, {-90, "-90"}, {45.5, "45.5"}, {123.456, "123"}};
    for (const arow &r : angles) {
        char buf[64];
        zep_xml_detail::format_angle(h.p->core, buf, sizeof buf, r.v);
        EXPECT_STREQ(buf, r.text) << r.v;
    }
}

// Four values for a box parallel to the axes (within 0.004 points), else
// the eight corners in the polygon's own order; topdown flips y; numbers
// that are not finite are written as 0.
TEST(ZepmlText, BoxAttributes) {
    text_page t;
    ASSERT_TRUE(t.x);
    auto polybox = [&](const wf_box &b, double angle, int topdown) {
        std::string out;
        EXPECT_EQ(raised(t.pg.p, [&] {
                      int len = 0;
                      ZEP_get_zepml(t.pg.p, t.pg.doc, &len, "");
                      t.x->topdown = topdown;
                      t.x->pageheight = 792;
                      xml_fill_polybox(t.x, b, angle);
                      t.x->topdown = 0;
                      const char *o = ZEP_get_zepml(t.pg.p, t.pg.doc, &len, "");
                      out.assign(o, static_cast<size_t>(len));
                  }),
                  0);
        return out;
    };
    wf_box skew = rect_box(10, 20, 110, 40);
    skew.p[1].x += 0.004;  // upper left 0.004 to the right
    wf_box skew5 = rect_box(10, 20, 110, 40);
    skew5.p[1].x += 0.006;
    wf_box turned{};  // 30 degrees, corners from lower left
    turned.p[0] = {10, 10};
    turned.p[1] = {5, 18.66};
    turned.p[2] = {91.6, 68.66};
    turned.p[3] = {96.6, 60};
    const double inf = INFINITY;
    struct row {
        const char *name;
        wf_box box;
        double angle;
        int topdown;
        const char *written;
    } rows[] = {
        {"upright", rect_box(10, 20, 110, 40), 0, 0, " llx=\"10.00\" lly=\"20.00\" urx=\"110.00\" ury=\"40.00\""},
        {"within 0.004", skew, 0, 0, " llx=\"10.00\" lly=\"20.00\" urx=\"110.00\" ury=\"40.00\""},
        {"0.006 off", skew5, 0, 0,
         " llx=\"10.00\" lly=\"20.00\" ulx=\"10.01\" uly=\"40.00\" urx=\"110.00\" ury=\"40.00\" lrx=\"110.00\" lry=\"20.00\""},
        {"rotated", turned, 0.5236, 0,
         " llx=\"10.00\" lly=\"10.00\" ulx=\"5.00\" uly=\"18.66\" urx=\"91.60\" ury=\"68.66\" lrx=\"96.60\" lry=\"60.00\""},
        {"topdown", rect_box(10, 20, 110, 40), 0, 1, " llx=\"10.00\" lly=\"772.00\" urx=\"110.00\" ury=\"752.00\""},
        {"infinite", rect_box(-inf, 20, inf, 40), 0, 0, " llx=\"0.00\" lly=\"20.00\" urx=\"0.00\" ury=\"40.00\""},
        {"nan", rect_box(NAN, NAN, NAN, NAN), 0, 0, " llx=\"0.00\" lly=\"0.00\" urx=\"0.00\" ury=\"0.00\""},
    };
    for (const row &r : rows) EXPECT_EQ(polybox(r.box, r.angle, r.topdown), r.written) << r.name;
    // test mode: whole units, and the rectangle test rounds to them
    wf_box half = rect_box(10, 20, 110, 40);
    half.p[1].x += 0.4;
    t.pg.p->core->qhxrun = 1;
    EXPECT_EQ(polybox(half, 0.1, 0), " llx=\"10\" lly=\"20\" urx=\"110\" ury=\"40\"");
    EXPECT_EQ(polybox(turned, 0.5236, 0), " llx=\"10\" lly=\"10\" ulx=\"5\" uly=\"19\" urx=\"92\" ury=\"69\" lrx=\"97\" lry=\"60\"");
    t.pg.p->core->qhxrun = 0;
    EXPECT_EQ(polybox(half, 0.1, 0),
              " llx=\"10.00\" lly=\"20.00\" ulx=\"10.40\" uly=\"40.00\" urx=\"110.00\" ury=\"40.00\" lrx=\"110.00\" lry=\"20.00\"");
}

// Word granularity: each Word holds its Text and one Box, empty without
// glyph details; with details the Box holds one Glyph per run.
TEST(ZepmlText, WordsAndBoxes) {
    text_page t;
    ASSERT_TRUE(t.x);
    wf_struct_node *page = t.node(nullptr, WF_NODE_PAGE);
    wf_struct_node *zone = t.node(page, WF_NODE_ZONE);
    t.word(zone, u"Hello", WF_NODE_PARA_START);
    t.word(zone, u"world");
    const std::string plain = t.write(page, 1);
    EXPECT_TRUE(wellformed(plain)) << plain;
    EXPECT_EQ(count(plain, "<Para>"), 1u) << plain;
    EXPECT_TRUE(std::regex_search(
        plain, std::regex("<Word>\n *<Text>Hello</Text>\n *<Box llx=\"72.00\" lly=\"700.00\" urx=\"[0-9.]+\" ury=\"[0-9.]+\"/>\n *</Word>")))
        << plain;
    EXPECT_EQ(count(plain, "<Box"), 2u) << plain;
    EXPECT_EQ(count(plain, "<Glyph"), 0u) << plain;
    const std::string detailed = t.write(page, 1, XML_GD_ALL);
    EXPECT_TRUE(wellformed(detailed)) << detailed;
    EXPECT_EQ(count(detailed, "<Glyph"), 10u) << detailed;
    EXPECT_TRUE(has(detailed, "<Glyph font=\"F0\" size=\"10.00\" x=\"72.00\" y=\"700.00\"")) << detailed;
}

// Lists from the structure flags: List, Item, Label and Body, a list
// inside a body, and every element closed where its end flag says.
TEST(ZepmlText, Lists) {
    text_page t;
    ASSERT_TRUE(t.x);
    wf_struct_node *page = t.node(nullptr, WF_NODE_PAGE);
    wf_struct_node *zone = t.node(page, WF_NODE_ZONE);
    const int32_t LIST = 0x100, ITEM = 0x200, BODY = 0x400, P = WF_NODE_PARA_START;
    t.word(zone, u"Intro", P);
    t.word(zone, u"1.", LIST | ITEM, 0, 0x10 | 0x20);
    t.word(zone, u"first", BODY | P, 0, 0x80 | 0x200);
    t.word(zone, u"2.", ITEM, 0, 0x10 | 0x20);
    t.word(zone, u"second", BODY | P);
    t.word(zone, u"a)", LIST | ITEM, 0, 0x10 | 0x20);
    t.word(zone, u"inner", BODY | P, 0, 0x80 | 0x200 | 0x800);
    t.word(zone, u"tail", 0, 0, 0x80 | 0x200 | 0x800);
    t.word(zone, u"After", P);
    const std::string out = t.write(page, 1);
    EXPECT_TRUE(wellformed(out)) << out;
    std::string tags;
    const std::regex tag("<(/?)(List|Item|Label|Body|Para)>");
    for (std::sregex_iterator it(out.begin(), out.end(), tag), end; it != end; ++it)
        tags += (*it)[1].str() + (*it)[2].str() + " ";
    EXPECT_EQ(tags,
              "Para /Para List Item Label /Label Body Para /Para /Body /Item Item Label /Label Body Para /Para "
              "List Item Label /Label Body Para /Para /Body /Item /List Para /Para /Body /Item /List Para /Para ")
        << out;
    // one word that ends two nested lists closes both (the outer item holds
    // no Body when its label is followed by the inner list)
    wf_struct_node *zone2 = t.node(page, WF_NODE_ZONE);
    page->children.erase(page->children.begin());
    t.word(zone2, u"-", LIST | ITEM, 0, 0x10 | 0x20);
    t.word(zone2, u"-", LIST | ITEM, 0, 0x10 | 0x20);
    wf_struct_node *last = t.word(zone2, u"end", BODY | P, 0, 0x80 | 0x200 | 0x800);
    t.word(zone2, u"Next", P);
    wf_word_ext_mut(t.pg.ctx, static_cast<wf_word *>(last->data)).listclose = 2;
    const std::string two = t.write(page, 1);
    EXPECT_TRUE(std::regex_search(two, std::regex("<Text>end</Text>[^]*</Para>\n *</Body>\n *</Item>\n *</List>\n *(</Body>\n *)?</Item>\n *</List>\n<Para>")))
        << two;
}

// Tables: Table, Row and Cell with spans, the supertable cell's column
// span; a Para is closed before the table and inside each cell.
TEST(ZepmlText, Tables) {
    text_page t;
    ASSERT_TRUE(t.x);
    wf_struct_node *page = t.node(nullptr, WF_NODE_PAGE);
    wf_struct_node *zone = t.node(page, WF_NODE_ZONE);
    t.word(zone, u"Before", WF_NODE_PARA_START);
    auto cell = [](int rowspan, int colspan) {
        wf_table_cell c{};
        c.kind = 1;
        c.rowspan = rowspan;
        c.colspan = colspan;
        return c;
    };
    wf_struct_node *table = t.node(page, WF_NODE_ZONE | WF_NODE_TABLE, rect_box(72, 500, 372, 600));
    wf_struct_node *row = t.node(table, WF_NODE_ROW, rect_box(72, 550, 372, 600));
    t.cells.push_back(cell(2, 1));
    wf_struct_node *c1 = t.node(row, WF_NODE_CELL, rect_box(72, 500, 172, 600), &t.cells.back());
    t.word(c1, u"tall", WF_NODE_PARA_START);
    t.cells.push_back(cell(1, 2));
    wf_struct_node *c2 = t.node(row, WF_NODE_CELL, rect_box(172, 550, 372, 600), &t.cells.back());
    t.word(c2, u"wide", WF_NODE_PARA_START);
    t.cells.push_back(cell(1, 1));
    t.node(row, WF_NODE_CELL, rect_box(372, 550, 400, 600), &t.cells.back());
    wf_struct_node *st = t.node(page, WF_NODE_SUPERTABLE, rect_box(72, 100, 500, 400));
    wf_struct_node *srow = t.node(st, WF_NODE_ROW);
    wf_table_column col{3, 0, 72, 100, 500, 400};
    wf_struct_node *sc = t.node(srow, WF_NODE_SUPERCELL, rect_box(72, 100, 500, 400), &col);
    wf_struct_node *inner = t.node(sc, WF_NODE_ZONE);
    t.word(inner, u"spread", WF_NODE_PARA_START);
    const std::string out = t.write(page, 1);
    EXPECT_TRUE(wellformed(out)) << out;
    EXPECT_TRUE(has(out, "</Para>\n<Table llx=\"72.00\" lly=\"500.00\" urx=\"372.00\" ury=\"600.00\">")) << out;
    EXPECT_TRUE(has(out, "<Cell rowSpan=\"2\" llx=\"72.00\"")) << out;
    EXPECT_TRUE(has(out, "<Cell colSpan=\"2\" llx=\"172.00\"")) << out;
    EXPECT_TRUE(has(out, "<Cell llx=\"372.00\" lly=\"550.00\" urx=\"400.00\" ury=\"600.00\">\n")) << out;
    EXPECT_TRUE(has(out, "<Cell colSpan=\"3\" llx=\"72.00\"")) << out;
    EXPECT_EQ(count(out, "<Table"), 2u) << out;
    EXPECT_EQ(count(out, "<Row>"), 2u) << out;
    EXPECT_EQ(count(out, "<Cell"), 4u) << out;
    EXPECT_EQ(count(out, "<Para>"), count(out, "</Para>")) << out;
    // every cell's text stands in a Para of its own
    EXPECT_TRUE(std::regex_search(out, std::regex("<Cell rowSpan=\"2\"[^>]*>\n *<Para>\n *<Word>\n *<Text>tall"))) << out;
}

// Lines: at granularity line one Text per line with the words joined; at
// granularity word with the line bit, Word elements inside Line elements;
// the line box is the union of its words' boxes.
TEST(ZepmlText, Lines) {
    text_page t;
    ASSERT_TRUE(t.x);
    wf_struct_node *page = t.node(nullptr, WF_NODE_PAGE);
    wf_struct_node *zone = t.node(page, WF_NODE_ZONE);
    const int32_t START = 0x1000, END = 0x4000;
    t.word(zone, u"one", WF_NODE_PARA_START, START);
    t.word(zone, u"two", 0, END);
    t.nextx = 72;
    t.word(zone, u"three", 0, START);
    t.word(zone, u"four", 0, END | 0x8000);
    const std::string lines = t.write(page, 2);
    EXPECT_TRUE(wellformed(lines)) << lines;
    EXPECT_EQ(count(lines, "<Line "), 2u) << lines;
    EXPECT_TRUE(has(lines, "<Text>one two</Text>")) << lines;
    EXPECT_TRUE(has(lines, "<Text>three four</Text>")) << lines;
    EXPECT_TRUE(has(lines, "<Line llx=\"72.00\" lly=\"700.00\" urx=\"122.00\"")) << lines;  // one + two
    const std::string words = t.write(page, 1, 0, XML_EL_LINE);
    EXPECT_TRUE(wellformed(words)) << words;
    EXPECT_EQ(count(words, "<Line "), 2u) << words;
    EXPECT_TRUE(std::regex_search(words, std::regex("<Line [^>]*>\n *<Word>\n *<Text>one</Text>[^]*<Text>two</Text>[^]*</Word>\n *</Line>"))) << words;
    const std::string zones = t.write(page, 3);
    EXPECT_TRUE(has(zones, "<Text>one two\nthree four</Text>")) << zones;
    // line starts without line ends: each line ends before the next start
    wf_struct_node *zone2 = t.node(page, WF_NODE_ZONE);
    page->children.erase(page->children.begin());
    t.word(zone2, u"a", WF_NODE_PARA_START, START);
    t.word(zone2, u"b");
    t.word(zone2, u"c", 0, START);
    t.word(zone2, u"d");
    const std::string starts = t.write(page, 2);
    EXPECT_TRUE(wellformed(starts)) << starts;
    EXPECT_TRUE(std::regex_search(starts, std::regex("<Line [^>]*>\n *<Text>a b</Text>\n *</Line>\n *<Line [^>]*>\n *<Text>c d</Text>\n *</Line>")))
        << starts;
}

// A paragraph record's box encloses the paragraph's content; a drop cap
// gets a Box of its own before the rest of its word; a dehyphenated word
// gets one Box per part.
TEST(ZepmlText, ParagraphBoxDropCapAndParts) {
    text_page t;
    ASSERT_TRUE(t.x);
    wf_struct_node *page = t.node(nullptr, WF_NODE_PAGE);
    wf_struct_node *zone = t.node(page, WF_NODE_ZONE);
    wf_struct_node *cap = t.word(zone, u"Once", WF_NODE_PARA_START | WF_NODE_PARA_RECORD, 0x4, 0x2);
    // a record names its first word by the word's position in the list
    int position = 0;
    while (t.pg.ctx->words.words[position] != cap->data) ++position;
    wf_append_para_record(t.pg.ctx, zep_para_struct_info{0, position, 0, rect_box(70, 650, 300, 720)});
    // a group: the word and its continuation
    wf_struct_node *group = t.word(zone, u"exam", WF_NODE_DEHYPH_GROUP);
    t.node(group, WF_NODE_WORD, *group->box, group->data);
    t.word(group, u"ple");
    group->children.back()->kind = WF_NODE_WORD;
    t.pg.ctx->custom = t.pg.ctx->custom | WF_CUSTOM_DEHYPHENATE;
    const std::string out = t.write(page, 1, XML_GD_GEOMETRY);
    EXPECT_TRUE(wellformed(out)) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<Para>\n *<Box llx=\"70.00\" lly=\"650.00\" urx=\"300.00\" ury=\"720.00\">\n *<Word>"))) << out;
    // Once: the O alone, then "nce" from the second glyph on
    EXPECT_TRUE(std::regex_search(out, std::regex("<Text>Once</Text>\n *<Box llx=\"72.00\"[^>]*>\n *<Glyph[^>]*>O</Glyph>\n *</Box>\n *<Box llx=\"77.00\"[^>]*>\n *<Glyph[^>]*>n</Glyph>")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<Text>example</Text>\n *<Box [^>]*>\n( *<Glyph[^>]*>[exam]</Glyph>\n){4} *</Box>\n *<Box [^>]*>\n( *<Glyph[^>]*>[ple]</Glyph>\n){3} *</Box>")))
        << out;
}

// Anchors: a cover object's start and stop around its words, each written
// once; a paragraph start at an anchor opens the Para there; a placeholder
// of an object over no word is one rect anchor with the object's id, written
// once however many leaves name it.
TEST(ZepmlText, Anchors) {
    text_page t;
    ASSERT_TRUE(t.x);
    wf_struct_node *page = t.node(nullptr, WF_NODE_PAGE);
    wf_struct_node *zone = t.node(page, WF_NODE_ZONE);
    t.covers.push_back({7, 1, 0, 1, -1, -1, 0, 0, WF_COVER_ANNOTATION, {72, 700, 120, 710}});
    wf_cover_obj *co = &t.covers.back();
    t.node(zone, WF_NODE_ANCHOR | WF_NODE_PARA_START, rect_box(72, 700, 120, 710), co);
    t.word(zone, u"linked", WF_NODE_PARA_START);
    t.word(zone, u"text");
    t.node(zone, WF_NODE_ANCHOR, rect_box(72, 700, 120, 710), co);
    t.node(zone, WF_NODE_ANCHOR, rect_box(72, 700, 120, 710), co);  // both made: skipped
    t.word(zone, u"plain");
    // placeholders name their object by its index in the word finder's
    // list; the A element carries the object's anchor id
    const double r3[4] = {400, 690, 420, 710};
    const int index = zep_xml_acquire_page_cover_object(t.pg.ctx, WF_COVER_DESTINATION, 3, r3);
    ASSERT_EQ(index, 0);
    wf_word *leaf1 = t.m.word(u" ", 400, 700);
    wf_word_ext_mut(t.pg.ctx, leaf1).linkid = index;
    wf_word_ext_mut(t.pg.ctx, leaf1).linkrole = 2;
    leaf1->flags2 = WF_PARA_COVER;
    wf_word *leaf2 = t.m.word(u" ", 410, 700);
    wf_word_ext_mut(t.pg.ctx, leaf2).linkid = index;
    wf_word_ext_mut(t.pg.ctx, leaf2).linkrole = 2;
    leaf2->flags2 = WF_PARA_COVER;
    t.node(zone, WF_NODE_PLAIN_WORD, leaf1->box, leaf1);
    t.node(zone, WF_NODE_PLAIN_WORD, leaf2->box, leaf2);
    const std::string out = t.write(page, 1);
    EXPECT_TRUE(wellformed(out)) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<Para>\n *<A id=\"A7\" type=\"start\"/>\n *<Word>\n *<Text>linked"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<Text>text</Text>[^]*</Word>\n *<A id=\"A7\" type=\"stop\"/>\n *<Word>"))) << out;
    EXPECT_EQ(count(out, "<A id=\"A7\""), 2u) << out;
    EXPECT_EQ(co->startmade, 1);
    EXPECT_EQ(co->endmade, 1);
    EXPECT_EQ(count(out, "<A id=\"A3\" type=\"rect\"/>"), 1u) << out;
    EXPECT_EQ(count(out, "<A id=\"A3\""), 1u) << out;
}

namespace {

// A one-page document with Helvetica as /F1 (code 1 shows "fi" through a
// ToUnicode map), a 64 x 64 gray image as /Im1 and the given content.
std::string text_pdf(const std::string &content) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
          " /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>");
    f.add_stream("<< >>", content);
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>");
    f.add_stream("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                 std::string(64 * 64, '\x80'));
    f.add_stream("<< >>",
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def\n"
                 "1 begincodespacerange <00> <FF> endcodespacerange\n"
                 "2 beginbfrange <20> <7E> <0020> <01> <01> <00660069> endbfrange\n"
                 "endcmap CMapName currentdict /CMap defineresource pop end end");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

// A document of pages drawn by the contents, each with the resources of
// text_pdf (Helvetica as /F1) and the page entries extra.
std::string pages_pdf(const std::vector<std::string> &contents, const std::string &extra = "") {
    pdf_fixture f;
    const int n = static_cast<int>(contents.size());
    std::string kids;
    for (int i = 0; i < n; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    f.put(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < n; ++i) {
        f.put(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(11 + 2 * i) +
                              " 0 R /Resources << /Font << /F1 3 0 R >> >> " + extra + " >>");
        const std::string &c = contents[static_cast<size_t>(i)];
        f.put(11 + 2 * i, "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
    }
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

// The ids an output refers to (fill="C3", font="F0", colorspace="CS2" ...)
// that no element of it defines; empty when every reference resolves.
std::vector<std::string> dangling(const std::string &out) {
    std::set<std::string> defined;
    const std::regex def(" id=\"([A-Z]+-?[0-9]+)\"");
    for (std::sregex_iterator it(out.begin(), out.end(), def), end; it != end; ++it) defined.insert((*it)[1]);
    std::vector<std::string> missing;
    const std::regex ref(" (fill|stroke|color|interiorcolor|bordercolor|backgroundcolor|font|colorspace|base|alternate|"
                         "image|maskid|pattern|shading|iccprofile|destination|anchor|field)=\"([A-Z]+-?[0-9]+)\"");
    for (std::sregex_iterator it(out.begin(), out.end(), ref), end; it != end; ++it)
        if (!defined.count((*it)[2])) missing.push_back((*it)[1].str() + "=" + (*it)[2].str());
    return missing;
}

// The whole output of page 1 and the trailer.
std::string page_zepml(const std::string &pdf, const std::string &pageopts, int *errnum = nullptr) {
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
    if (errnum) *errnum = e;
    ZEP_delete(p);
    return out;
}

// The whole output of every page and the trailer.
std::string doc_zepml(const std::string &pdf, const std::string &pageopts) {
    return zep_test_detail::zepml_of(pdf, "zepml={}", pageopts, -1);
}

// The corners of the box attributes of a Box start tag, as a rectangle.
bas_rect box_rect(const std::string &tag) {
    bas_rect r{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    const std::regex coord(" ([lu][lr])([xy])=\"(-?[0-9.]+)\"");
    for (std::sregex_iterator it(tag.begin(), tag.end(), coord), end; it != end; ++it) {
        const double v = std::stod((*it)[3]);
        if ((*it)[2] == "x") {
            r.llx = std::min(r.llx, v);
            r.urx = std::max(r.urx, v);
        } else {
            r.lly = std::min(r.lly, v);
            r.ury = std::max(r.ury, v);
        }
    }
    return r;
}

// The word boxes of an output (without glyph details) that stand outside
// the paragraph Box holding them, with that box; empty when every
// paragraph box holds its words. Also counts the word boxes checked.
std::vector<std::string> words_outside_their_box(const std::string &out, size_t *checked) {
    std::vector<std::string> bad;
    std::vector<std::string> open;  // paragraph Box tags
    *checked = 0;
    const std::regex tag("<Box [^>]*?(/?)>|</Box>");
    for (std::sregex_iterator it(out.begin(), out.end(), tag), end; it != end; ++it) {
        const std::string t = (*it)[0];
        if (t == "</Box>") {
            if (!open.empty()) open.pop_back();
        } else if ((*it)[1] == "") {
            open.push_back(t);
        } else if (!open.empty()) {
            ++*checked;
            const bas_rect p = box_rect(open.back()), w = box_rect(t);
            if (w.llx < p.llx - 0.01 || w.lly < p.lly - 0.01 || w.urx > p.urx + 0.01 || w.ury > p.ury + 0.01)
                bad.push_back(t + " outside " + open.back());
        }
    }
    return bad;
}

}  // namespace

// A paragraph's box holds the words written inside it where the paragraph
// goes on into the next zone (a subscript a little below the line) and
// where an anchor run led by a placeholder keeps the paragraph open over a
// paragraph start; it ends where the next paragraph begins.
TEST(ZepmlText, ParagraphBoxGoesOnIntoTheNextZone) {
    text_page t;
    ASSERT_TRUE(t.x);
    auto at = [&](wf_struct_node *zone, const std::u16string &s, double x, double y, int32_t kind = 0,
                  double size = 10) {
        wf_word *w = t.m.word(s, x, y, size);
        if (kind & WF_NODE_PARA_RECORD) w->flags2 |= 0x2;
        return t.node(zone, WF_NODE_WORD | kind, w->box, w);
    };
    wf_struct_node *page = t.node(nullptr, WF_NODE_PAGE);
    wf_struct_node *zone1 = t.node(page, WF_NODE_ZONE);
    wf_struct_node *first = at(zone1, u"Example", 72, 700, WF_NODE_PARA_START | WF_NODE_PARA_RECORD);
    int position = 0;
    while (t.pg.ctx->words.words[position] != first->data) ++position;
    // the record covers the lines but not the subscript below the second
    wf_append_para_record(t.pg.ctx, zep_para_struct_info{0, position, 0, rect_box(72, 680, 160, 710)});
    wf_struct_node *zone2 = t.node(page, WF_NODE_ZONE);
    at(zone2, u"Let", 90, 680);
    at(zone2, u"1", 120, 676, 0, 6);
    const double r[4] = {300, 660, 320, 670};
    const int index = zep_xml_acquire_page_cover_object(t.pg.ctx, WF_COVER_DESTINATION, 3, r);
    ASSERT_EQ(index, 0);
    wf_word *leaf = t.m.word(u" ", 300, 660);
    wf_word_ext_mut(t.pg.ctx, leaf).linkid = index;
    wf_word_ext_mut(t.pg.ctx, leaf).linkrole = 2;
    leaf->flags2 = WF_PARA_COVER;
    t.node(zone2, WF_NODE_PLAIN_WORD, leaf->box, leaf);
    at(zone2, u"kept", 72, 640, WF_NODE_PARA_START);
    wf_struct_node *zone3 = t.node(page, WF_NODE_ZONE);
    at(zone3, u"Next", 72, 600, WF_NODE_PARA_START);
    const std::string out = t.write(page, 1);
    EXPECT_TRUE(wellformed(out)) << out;
    size_t checked = 0;
    const std::vector<std::string> bad = words_outside_their_box(out, &checked);
    EXPECT_EQ(checked, 4u) << out;
    EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad) << "\n" << out;
    // the next paragraph is not in the box
    EXPECT_TRUE(has(out, "<Box llx=\"72.00\" lly=\"640.00\" urx=\"160.00\" ury=\"710.00\">")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("</Para>\n<Para>\n *<Word>\n *<Text>Next"))) << out;
}

// A numbered list that goes on over a page end, its last item holding a
// table (whose cells drop the list marks of their words, the list's end
// too): each page closes what is open inside it, so the next page is not
// written inside the list.
TEST(ZepmlText, ListGoesOnOverThePageEnd) {
    auto items = [](int from, int to, double y) {
        std::string c;
        for (int i = from; i <= to; ++i, y -= 14)
            c += " BT /F1 10 Tf 72 " + std::to_string(y) + " Td (" + std::to_string(i) + ".) Tj ET BT /F1 10 Tf 90 " +
                 std::to_string(y) + " Td (The item number " + std::to_string(i) + " of the list goes here) Tj ET";
        return c;
    };
    std::string grid = " BT /F1 10 Tf";
    double y = 240;
    for (const char *row : {"(Name) (Count) (Price)", "(Apple) (10) (2.50)", "(Pear) (20) (3.75)", "(Plum) (30) (1.25)"}) {
        std::string cells = row;
        double x = 90;
        for (size_t at = 0; at < cells.size(); x += 110) {
            const size_t end = cells.find(')', at) + 1;
            grid += " 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm " + cells.substr(at, end - at) + " Tj";
            at = end + 1;
        }
        y -= 10.5;
    }
    grid += " ET";
    const std::string first = "BT /F1 10 Tf 72 720 Td (A paragraph before the list starts.) Tj ET" + items(1, 4, 300) + grid;
    const std::string second = items(5, 7, 740) + " BT /F1 10 Tf 72 600 Td (A paragraph after the list ends.) Tj ET";
    for (const char *g : {"word", "line", "page"}) {
        SCOPED_TRACE(g);
        const std::string out = doc_zepml(pages_pdf({first, second, second}), std::string("granularity=") + g);
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(has(out, "<Table ")) << out;
        EXPECT_EQ(count(out, "<Page "), 3u) << out;
        // the pages follow each other at the level of Pages
        EXPECT_EQ(count(out, "</Content>\n</Page>\n<Page "), 2u) << out;
        EXPECT_TRUE(has(out, "after")) << out;
    }
}

// Every id the output refers to is defined: text in the initial colour of
// the graphics state has a Color (DeviceGray black) like text in a colour
// set by an operator, so Colors is never empty.
TEST(ZepmlText, EveryReferenceIsDefined) {
    const std::string pdf = text_pdf("BT /F1 12 Tf 72 700 Td (black text) Tj 1 0 0 rg ( red) Tj 2 Tr 0 0 1 RG ( both) Tj ET"
                                     " q 20 0 0 20 100 100 cm /Im1 Do Q");
    for (const char *g : {"glyph", "word"}) {
        SCOPED_TRACE(g);
        const std::string out = page_zepml(pdf, std::string("granularity=") + g + " zepml={glyphdetails={all}}");
        EXPECT_TRUE(valid(out)) << out;
        const std::vector<std::string> missing = dangling(out);
        EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing) << "\n" << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("<Color id=\"C\\d+\" colorspace=\"CS\\d+\" svgname=\"black\">"))) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("<Color id=\"C\\d+\" colorspace=\"CS\\d+\" svgname=\"red\">"))) << out;
        EXPECT_FALSE(has(out, "<Colors></Colors>") || has(out, "<Colors>\n</Colors>")) << out;
    }
}

// Paragraph boxes hold their words: on pages turned by /Rotate (words and
// paragraphs in the same frame) and in list items whose labels stand apart
// from their text.
TEST(ZepmlText, ParagraphBoxesHoldTheirWords) {
    // text upright in the file, which the turned page shows turned (read in
    // its own upright frame), and text that turns with the page
    const struct turn {
        int rotate;
        const char *tm;
    } turns[] = {{0, "1 0 0 1 72 700"},    {90, "1 0 0 1 72 700"},    {180, "1 0 0 1 72 700"},
                 {270, "1 0 0 1 72 700"},  {90, "0 1 -1 0 400 72"},   {180, "-1 0 0 -1 540 100"},
                 {270, "0 -1 1 0 200 720"}};
    for (const turn &t : turns) {
        SCOPED_TRACE(std::to_string(t.rotate) + " " + t.tm);
        const std::string c = std::string("BT /F1 10 Tf 12 TL ") + t.tm +
                              " Tm (A first paragraph of some words in two lines) Tj T* (which end here at last.) Tj T* T*"
                              " (Another paragraph follows it here now.) Tj ET";
        const std::string out = doc_zepml(pages_pdf({c}, "/Rotate " + std::to_string(t.rotate)), "granularity=word");
        EXPECT_TRUE(valid(out)) << out;
        size_t checked = 0;
        const std::vector<std::string> bad = words_outside_their_box(out, &checked);
        EXPECT_GE(checked, 10u) << out;
        EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad) << "\n" << out;
    }
    std::string list = "BT /F1 10 Tf 72 720 Td (Some words before the list start here.) Tj ET";
    double y = 700;
    for (const char *label : {"(a\\))", "(b\\))", "(c\\))"}) {
        list += " BT /F1 10 Tf 72 " + std::to_string(y) + " Td " + label + " Tj ET BT /F1 10 Tf 130 " + std::to_string(y) +
                " Td (the text of an item set well apart from its label) Tj ET";
        list += " BT /F1 10 Tf 130 " + std::to_string(y - 12) + " Td (and its second line of text) Tj ET";
        y -= 28;
    }
    const std::string out = doc_zepml(pages_pdf({list}), "granularity=word");
    EXPECT_TRUE(valid(out)) << out;
    size_t checked = 0;
    const std::vector<std::string> bad = words_outside_their_box(out, &checked);
    EXPECT_GE(checked, 20u) << out;
    EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad) << "\n" << out;
}

// Words split by their characters alone (punctuation drawn without a gap)
// say so, so that the text rebuilt from the Words is the page's text.
TEST(ZepmlText, JoinedWordsRebuildThePageText) {
    const std::string pdf = text_pdf("BT /F1 12 Tf 72 700 Td (Made in the U.S. by us, here.) Tj ET"
                                     " BT /F1 12 Tf 72 680 Td (A second line, of text.) Tj ET");
    const std::string out = page_zepml(pdf, "granularity=word");
    EXPECT_TRUE(valid(out)) << out;
    std::string rebuilt;
    const std::regex word("<Word( joined=\"true\")?>\n *<Text>([^<]*)</Text>");
    for (std::sregex_iterator it(out.begin(), out.end(), word), end; it != end; ++it)
        rebuilt += ((*it)[1].matched || rebuilt.empty() ? "" : " ") + (*it)[2].str();
    EXPECT_EQ(rebuilt, "Made in the U.S. by us, here. A second line, of text.") << out;
    const std::string page = page_zepml(pdf, "granularity=page");
    EXPECT_TRUE(has(page, "<Text>Made in the U.S. by us, here.\nA second line, of text.</Text>")) << page;
}

// Glyph elements through the interface: a ligature's glyph holds all its
// characters; invisible text has neither fill nor stroke colour; each
// image stands once per page however often it is drawn.
TEST(ZepmlText, GlyphsAndImages) {
    const std::string pdf = text_pdf(
        "BT /F1 12 Tf 72 700 Td (\001x) Tj 3 Tr ( hid) Tj 2 Tr ( both) Tj ET"
        " q 20 0 0 20 100 100 cm /Im1 Do Q q 20 0 0 20 200 100 cm /Im1 Do Q");
    for (const char *g : {"glyph", "word"}) {
        SCOPED_TRACE(g);
        const std::string out = page_zepml(pdf, std::string("granularity=") + g + " zepml={glyphdetails={all}}");
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("<Glyph font=\"F0\" size=\"12.00\" x=\"72.00\" y=\"700.00\" width=\"[0-9.]+\" fill=\"C0\">fi</Glyph>")))
            << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("<Glyph [^>]*textrendering=\"invisible\">h</Glyph>"))) << out;
        EXPECT_FALSE(std::regex_search(out, std::regex("<Glyph [^>]*textrendering=\"invisible\"[^>]*(fill|stroke)="))) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("<Glyph [^>]*textrendering=\"fillStroke\" fill=\"C0\" stroke=\"C0\">b</Glyph>")))
            << out;
        EXPECT_EQ(count(out, "<PlacedImage image=\"I0\""), 1u) << out;
        EXPECT_TRUE(has(out, "<PlacedImage image=\"I0\" x=\"100.00\" y=\"100.00\" width=\"20.00\" height=\"20.00\" />")) << out;
    }
}

// Hostile geometry and size: text and an image drawn through matrices of
// 1e300 (their products overflow) and a line of 100,000 words: the output
// is well-formed and valid at every granularity.
TEST(ZepmlText, HostilePages) {
    const std::string huge = text_pdf(
        "BT /F1 1e300 Tf 1e300 0 0 1e300 5 5 Tm (big text) Tj 1e300 0 0 1e-300 5 5 Tm (tiny) Tj ET"
        " q 1e300 0 0 1e300 0 0 cm 1e300 0 0 1e300 0 0 cm BT /F1 12 Tf 1 0 0 1 5 5 Tm (big text) Tj ET /Im1 Do Q"
        " q 1e300 0 0 1e300 1e300 1e300 cm /Im1 Do BT /F1 12 Tf (x) Tj ET Q");
    for (const char *opts : {"granularity=glyph zepml={glyphdetails={all}}", "granularity=word zepml={glyphdetails={all}}",
                             "granularity=line", "granularity=page"}) {
        int e = 0;
        const std::string out = page_zepml(huge, opts, &e);
        EXPECT_EQ(e, 0) << opts;
        EXPECT_TRUE(valid(out)) << opts << "\n" << out;
        EXPECT_FALSE(has(out, "inf") || has(out, "nan")) << out;
    }
    std::string line = "BT /F1 1 Tf 0 700 Td 0.01 Tz (";
    for (int i = 0; i < 100000; ++i) line += "w ";
    line += ") Tj ET";
    const std::string many = text_pdf(line);
    int e = 0;
    const std::string out = page_zepml(many, "granularity=word zepml={elements={line}}", &e);
    EXPECT_EQ(e, 0);
    EXPECT_TRUE(valid(out));
    EXPECT_EQ(count(out, "<Word>"), 100000u);
    EXPECT_EQ(count(out, "<Line "), 1u);
}

// A two-column page with a word hyphenated across a line break: the left
// column reads before the right one, and the joined word has one Box per
// part, the hyphen left out, the glyphs at the break marked.
TEST(ZepmlText, TwoColumnsHyphenated) {
    std::string c = "BT /F1 10 Tf 12 TL 72 700 Td (The quick brown fox jumps over the) Tj T* (lazy dog and then an exam-) Tj"
                    " T* (ple of text follows here now.) Tj ET BT /F1 10 Tf 12 TL 320 700 Td"
                    " (A second column starts on the) Tj T* (right side of the page and it) Tj T* (ends with this line.) Tj ET";
    const std::string out = page_zepml(text_pdf(c), "granularity=word zepml={glyphdetails={dehyphenation}}");
    EXPECT_TRUE(valid(out)) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<Text>example</Text>\\n *<Box [^>]*>\\n *<Glyph>e</Glyph>\\n *<Glyph>x</Glyph>\\n"
                                                  " *<Glyph>a</Glyph>\\n *<Glyph dehyphenation=\"pre\">m</Glyph>\\n *</Box>\\n"
                                                  " *<Box llx=\"72.00\"[^>]*>\\n *<Glyph dehyphenation=\"post\">p</Glyph>")))
        << out;
    EXPECT_LT(out.find("<Text>now</Text>"), out.find("<Text>second</Text>")) << out;
    EXPECT_FALSE(has(out, "<Text>exam-</Text>")) << out;
}

// Glyph sizes as the text changes them: each glyph carries its own, back
// and forth within a line and after a small size.
TEST(ZepmlText, GlyphSizesFollowTheText) {
    const std::string out = page_zepml(text_pdf("BT /F1 10 Tf 72 700 Td (ab) Tj /F1 12 Tf (cd) Tj /F1 10 Tf (ef) Tj"
                                                " /F1 0.004 Tf (g) Tj /F1 10 Tf (h) Tj ET"),
                                       "granularity=glyph zepml={glyphdetails={font}}");
    std::string sizes;
    const std::regex size(" size=\"([^\"]*)\"");
    for (std::sregex_iterator it(out.begin(), out.end(), size), end; it != end; ++it) sizes += (*it)[1].str() + " ";
    EXPECT_EQ(sizes, "10.00 10.00 12.00 12.00 10.00 10.00 0.004 10.00 ") << out;
}

// The writer's own conversion of box and glyph numbers and of font sizes
// gives what the core's "%.2f" gives, for halfway cases (exact ones round
// to even), negative zeros, the edge of the short way and large values.
TEST(ZepmlText, NumbersAsFormatterWrites) {
    text_page t;
    ASSERT_TRUE(t.x);
    std::vector<double> values = {0, -0.0, -0.001, 0.005, 0.015, 0.125, 0.375, 2.675, -2.675, 1e9, 1e15, -1e300, 1e-300,
                                  612.0, 841.89, 123456789.125, 0.625, -0.625, 1.875, 0.995, -0.005, 0.00999,
                                  99999999999999.875, 999999999999999.875, -999999999999999.9, 1e15 + 0.5, 4e18,
                                  18446744073709551616.0, 5e-324, -5e-324, 0.01, 0.0150000000001, 0.004999999999999999,
                                  0.005000000000000001, 0x1p-53, 0x1p-60, 0x1.8p-61, 0x1p-7, 0x1.4p-8, 0x1p52, 0x1p49 + 0.5};
    uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
        values.push_back((unit - 0.5) * (i % 3 == 0 ? 2000.0 : i % 3 == 1 ? 2.0 : 2e7));
    }
    EXPECT_EQ(raised(t.pg.p, [&] {
                  int len = 0;
                  ZEP_get_zepml(t.pg.p, t.pg.doc, &len, "");
                  for (double v : values) {
                      zep_xml_detail::put_number2(t.x, "v", v);
                      const char *o = ZEP_get_zepml(t.pg.p, t.pg.doc, &len, "");
                      const std::string fast(o, static_cast<size_t>(len));
                      zep_xml_printf(t.x, " v=\"%.2f\"", v);
                      o = ZEP_get_zepml(t.pg.p, t.pg.doc, &len, "");
                      ASSERT_EQ(fast, std::string(o, static_cast<size_t>(len))) << v;
                      if (!(v > 0.009999)) continue;
                      char size[64], printed[64];
                      zep_xml_detail::format_size(t.pg.p->core, size, sizeof size, v, 0);
                      zep_bas_snprintf(t.pg.p->core, printed, sizeof printed, "%.2f", v);
                      ASSERT_STREQ(size, printed) << v;
                  }
                  // several in one write as one by one, the long way and
                  // numbers that are not finite among them
                  static const char *const names[] = {"llx", "lly", "urx", "ury", "x", "y", "a_name_longer_than_sixteen"};
                  values.insert(values.begin() + 7, {std::nan(""), HUGE_VAL});
                  for (size_t at = 0; at + 6 <= values.size(); at += 6) {
                      for (const size_t first : {size_t{0}, size_t{5}}) {
                          const size_t n = first ? 2 : 6;
                          zep_xml_detail::put_numbers2(t.x, names + first, &values[at], n);
                          const char *o = ZEP_get_zepml(t.pg.p, t.pg.doc, &len, "");
                          const std::string together(o, static_cast<size_t>(len));
                          for (size_t k = 0; k < n; ++k) zep_xml_detail::put_number2(t.x, names[first + k], values[at + k]);
                          o = ZEP_get_zepml(t.pg.p, t.pg.doc, &len, "");
                          ASSERT_EQ(together, std::string(o, static_cast<size_t>(len))) << at;
                      }
                  }
              }),
              0);
}

// Nested lists through the whole chain, from the glyphs to the List, Item,
// Label and Body elements: an inner list sits in the Body of the outer
// item it follows, and the outer list goes on after it.
TEST(ZepmlText, NestedListsThroughTheChain) {
    struct line {
        double x;
        const char *label, *text;
    };
    struct layout {
        const char *name;
        std::vector<line> lines;
        const char *expect;
    };
    // groff: labels at the indent; LaTeX: three levels, labels set apart
    // from their text
    const layout cases[] = {
        {"groff",
         {{72, "1.", "The first item of the outer list"}, {90, "a\\)", "an inner item"}, {90, "b\\)", "another inner item"},
          {72, "2.", "The second item of the outer list"}, {72, "3.", "The third item of the outer list"}},
         "List Item 1. Body List Item a) Body /Body /Item Item b) Body /Body /Item /List /Body /Item "
         "Item 2. Body /Body /Item Item 3. Body /Body /Item /List "},
        {"latex",
         {{84, "1.", "Outer item with some words"}, {102, "a.", "inner item of the second level"},
          {124, "i.", "third level item one"}, {124, "ii.", "third level item two"},
          {102, "b.", "second inner item of level two"}, {84, "2.", "Outer item number two"}},
         "List Item 1. Body List Item a. Body List Item i. Body /Body /Item Item ii. Body /Body /Item /List /Body /Item "
         "Item b. Body /Body /Item /List /Body /Item Item 2. Body /Body /Item /List "},
    };
    for (const layout &l : cases) {
        SCOPED_TRACE(l.name);
        std::string c = "BT /F1 10 Tf 72 720 Td (Some words before the list start here.) Tj ET";
        double y = 700;
        for (const line &ln : l.lines) {
            c += " BT /F1 10 Tf " + std::to_string(ln.x) + " " + std::to_string(y) + " Td (" + ln.label + ") Tj ET";
            c += " BT /F1 10 Tf " + std::to_string(ln.x + 18) + " " + std::to_string(y) + " Td (" + ln.text + ") Tj ET";
            y -= 12;
        }
        c += " BT /F1 10 Tf 72 " + std::to_string(y - 12) + " Td (A paragraph after the list ends the page.) Tj ET";
        const std::string out = page_zepml(text_pdf(c), "granularity=word");
        EXPECT_TRUE(valid(out)) << out;
        std::string tags;
        const std::regex tag("<(/?)(List|Item|Label|Body)>(\\s*<Word>)?(\\s*<Text>([^<]*)</Text>)?");
        for (std::sregex_iterator it(out.begin(), out.end(), tag), end; it != end; ++it) {
            if ((*it)[2] == "Label") {
                if ((*it)[1] == "") tags += (*it)[5].str() + " ";
                continue;
            }
            tags += (*it)[1].str() + (*it)[2].str() + " ";
        }
        EXPECT_EQ(tags, l.expect) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("</List>\n<Para>\n *<Box [^>]*>\n *<Word>\n *<Text>A</Text>"))) << out;
    }
}

// Images in reading position: a picture between two paragraphs is written
// between them at every granularity that walks the word finder's nodes,
// and not again at the end of Content; glyph by glyph it comes last.
TEST(ZepmlText, ImagesInReadingPosition) {
    const std::string pdf = text_pdf(
        "BT /F1 10 Tf 12 TL 72 700 Td (A first paragraph of text above the picture.) Tj T* (It has a second line too.) Tj ET"
        " q 300 0 0 150 72 500 cm /Im1 Do Q"
        " BT /F1 10 Tf 12 TL 72 460 Td (A second paragraph below the picture.) Tj T* (And its second line.) Tj ET");
    const std::regex inline_image("</Para>\n<PlacedImage image=\"I0\" x=\"72.00\" y=\"500.00\" width=\"300.00\" "
                                  "height=\"150.00\" />\n<Para>");
    for (const char *g : {"word", "line", "zone", "page"}) {
        SCOPED_TRACE(g);
        const std::string out = page_zepml(pdf, std::string("granularity=") + g);
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(std::regex_search(out, inline_image)) << out;
        EXPECT_LT(out.find("too"), out.find("<PlacedImage ")) << out;
        EXPECT_GT(out.find("below"), out.find("<PlacedImage ")) << out;
        EXPECT_EQ(count(out, "<PlacedImage "), 1u) << out;
    }
    const std::string glyphs = page_zepml(pdf, "granularity=glyph");
    EXPECT_EQ(count(glyphs, "<PlacedImage "), 1u) << glyphs;
    EXPECT_GT(glyphs.find("<PlacedImage "), glyphs.rfind("<Glyph")) << glyphs;
}
