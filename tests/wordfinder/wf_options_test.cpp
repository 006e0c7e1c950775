// The word finder's options of a page: presets, groups and what they make
// of the document's fonts and viewer preferences.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/bas_contain.h"
#include "core/bas_errnum.h"
#include "tests/support/wf_snip_fixture.h"

namespace {

// Drives the option reading with a table: a row holds a page option list, a document setup and a
// check on the result. The parameterised test opens a page from the row, stops if opening failed,
// and then hands the page and its context's options to the check. Rows share no state, since a new
// page is built for each. A separate test feeds option lists to further pages and compares the
// error number and message that the page keeps.
struct options_case {
    const char *name;
    const char *pageopts;
    wf_page_setup setup;
    std::function<void(const wf_page &, const wf_options &)> check;
};

// The whole flag word expected when no option is given. Checks compare against it for equality, so
// a new default bit has to be added here too.
constexpr wf_custom_attr DEFAULT_CUSTOM =
    WF_CUSTOM_ALWAYS | WF_CUSTOM_MULTICOLUMN | WF_CUSTOM_ZONECHAIN | WF_CUSTOM_SHADOW | WF_CUSTOM_DEHYPHENATE |
    WF_CUSTOM_WORDSORT | WF_CUSTOM_USECLASSES | WF_CUSTOM_USEMETRICS | WF_CUSTOM_MERGE | WF_CUSTOM_MERGE2;

// The checks return void, which the ASSERT macros require. A failed ASSERT leaves only the lambda,
// so it must stand before the access it guards.
const options_case cases[] = {
    {"no docstyle: the defaults", "", {}, [](const wf_page &pg, const wf_options &o) {
         EXPECT_EQ(o.docstyle, WF_DOCSTYLE_GENERIC);
         EXPECT_EQ(o.layoutdetect, 1);
         EXPECT_EQ(o.tabledetect, 1);
         EXPECT_EQ(o.maxwords, 8000);
         // 0 means that neither the options nor the viewer preferences chose a direction. Rows
         // further down expect 1 for left to right and 2 for right to left, with PageDirection
         // overriding Direction and a bidilevel option overriding both.
         EXPECT_EQ(o.bidilevel, 0);
         EXPECT_EQ(o.structures, 0);
         EXPECT_EQ(o.granularity, 1);
         // The flags and the line gap are derived values kept on the context, not in the options,
         // which is why checks receive the page as well.
         EXPECT_EQ(pg.ctx->custom, DEFAULT_CUSTOM);
         EXPECT_DOUBLE_EQ(pg.ctx->linegap, 0.4);
         EXPECT_EQ(zep_bas_detail::us_data(&o.separators[0])[0], 0xFDD0);
         // Index and code point do not run in step: entry 3 is U+FDD4, not U+FDD3.
         EXPECT_EQ(zep_bas_detail::us_data(&o.separators[3])[0], 0xFDD4);
         // the page box in the glyphs' space
         EXPECT_EQ(o.pagebox[2], 612);
         EXPECT_EQ(o.pagebox[3], 792);
     }},
    {"magazines extra, maxwords given", "docstyle=magazines layouteffort=extra contentanalysis={maxwords=500}", {},
     [](const wf_page &, const wf_options &o) {
         // The explicit 500 replaces the default of 8000, while the preset still supplies the
         // values below.
         EXPECT_EQ(o.maxwords, 500);
         EXPECT_EQ(o.layoutdetect, 3);
         EXPECT_EQ(o.tabledetect, 2);
         EXPECT_EQ(o.supertablecolumns, 5);
         EXPECT_EQ(o.mergetables, 3);
     }},
    {"searchengine", "docstyle=searchengine layouteffort=high", {}, [](const wf_page &pg, const wf_options &o) {
         EXPECT_EQ(o.zonelayoutmode, 0);
         EXPECT_EQ(o.tabledetect, 0);
         // The mask limits the comparison to five bits, so it also proves that MERGE2, SHADOW and
         // MULTICOLUMN, all set by default, are cleared here.
         EXPECT_EQ(pg.ctx->custom & (WF_CUSTOM_MERGE | WF_CUSTOM_MERGE2 | WF_CUSTOM_SHADOW | WF_CUSTOM_SINGLECOLUMN |
                                     WF_CUSTOM_MULTICOLUMN),
                   WF_CUSTOM_MERGE | WF_CUSTOM_SINGLECOLUMN);
     }},
    {"papers medium", "docstyle=papers layouteffort=medium", {}, [](const wf_page &, const wf_options &o) {
         EXPECT_EQ(o.supertablecolumns, 6);
         EXPECT_EQ(o.smalltextsize, 6.0);
         EXPECT_EQ(o.layoutdetect, 1);
     }},
    {"docstyle none reads no preset", "docstyle=none layouteffort=extra", {},
     [](const wf_page &, const wf_options &o) {
         // Still the default 1, although the effort is extra; the same effort with magazines gives
         // 3.
         EXPECT_EQ(o.layoutdetect, 1);
         EXPECT_EQ(o.mergetables, 0);
     }},
    {"book extra", "docstyle=book layouteffort=extra", {}, [](const wf_page &, const wf_options &o) {
         EXPECT_EQ(o.usecharspacing, 0);
         // The preset can turn this on because usemetrics is on by default; with usemetrics=false
         // even an explicit comparegaps=true reads as 0.
         EXPECT_EQ(o.comparegaps, 1);
         EXPECT_EQ(o.mergetables, 1);
     }},
    {"comparegaps needs usemetrics", "contentanalysis={usemetrics=false comparegaps=true}", {},
     [](const wf_page &, const wf_options &o) { EXPECT_EQ(o.comparegaps, 0); }},
    {"comparegaps with usemetrics", "contentanalysis={comparegaps=true}", {},
     [](const wf_page &, const wf_options &o) { EXPECT_EQ(o.comparegaps, 1); }},
    {"vectoranalysis without the vector engine", "vectoranalysis={}", {.docopts = "engines={vector=false}"},
     [](const wf_page &, const wf_options &o) { EXPECT_EQ(o.structures, 0); }},
    {"vectoranalysis given", "vectoranalysis={}", {}, [](const wf_page &, const wf_options &o) {
         // An empty group is enough to turn the analysis on: 3 here, against 0 when the group is
         // absent or the vector engine is disabled.
         EXPECT_EQ(o.structures, 3);
     }},
    {"closetablearea from tables on", "vectoranalysis={structures=tables closetablearea=true ignorelines=vertical}", {},
     [](const wf_page &, const wf_options &o) {
         // The tables keyword gives 4, and closetablearea survives only because of it: with
         // structures=lines the same option reads as 0.
         EXPECT_EQ(o.structures, 4);
         EXPECT_EQ(o.closetablearea, 1);
         EXPECT_EQ(o.ignorelines, 2);
     }},
    {"closetablearea needs tables", "vectoranalysis={structures=lines closetablearea=true}", {},
     [](const wf_page &, const wf_options &o) { EXPECT_EQ(o.closetablearea, 0); }},
    {"standalonefontsize is a number of its own", "docstyle=business layouteffort=medium layoutanalysis={standalonefontsize=12.5}", {},
     [](const wf_page &, const wf_options &o) {
         // The fraction must survive, and giving this one value must not drop the rest of the
         // preset, such as the 5 columns below.
         EXPECT_EQ(o.standalonefontsize, 12.5);
         EXPECT_EQ(o.supertablecolumns, 5);
     }},
    {"leadingrange", "contentanalysis={leadingrange={0.5 unlimited}}", {}, [](const wf_page &, const wf_options &o) {
         EXPECT_EQ(o.leadingrange[0], 0.5);
         // The keyword unlimited becomes the largest 32-bit signed integer, which a double holds
         // exactly, so plain equality works.
         EXPECT_EQ(o.leadingrange[1], 2147483647.0);
     }},
    {"regularglyphs in percent", "contentanalysis={regularglyphs=50%}", {},
     [](const wf_page &, const wf_options &o) { EXPECT_DOUBLE_EQ(o.regularglyphs, 0.5); }},
    {"viewer preferences R2L", "", {.catalog = "/ViewerPreferences << /Direction /R2L >>"},
     [](const wf_page &, const wf_options &o) { EXPECT_EQ(o.bidilevel, 2); }},
    {"page direction before direction", "",
     {.catalog = "/ViewerPreferences << /PageDirection /L2R /Direction /R2L >>"},
     [](const wf_page &, const wf_options &o) { EXPECT_EQ(o.bidilevel, 1); }},
    {"bidilevel given wins", "contentanalysis={bidilevel=ltr}", {.catalog = "/ViewerPreferences << /Direction /R2L >>"},
     [](const wf_page &, const wf_options &o) { EXPECT_EQ(o.bidilevel, 1); }},
    {"modifyspacewidth by name pattern", "contentanalysis={modifyspacewidth={{fontname=Helv* spacewidth=0.3} {fontname=NoSuch}}}",
     {}, [](const wf_page &pg, const wf_options &o) {
         // Two entries are given but one is kept: Helv* matches Helvetica, while NoSuch matches no
         // font of the page and is dropped without an error.
         ASSERT_EQ(o.spacewidths.count, 1u);
         EXPECT_EQ(o.spacewidths.items[0].font, pg.font("Helvetica"));
         EXPECT_EQ(o.spacewidths.items[0].width, 0.3);
     }},
    {"bullets with and without font", "structureanalysis={bullets={{fontname=ZapfDingbats} {bulletchars={x y}} {fontname=NoSuch bulletchars={z}}}}",
     {}, [](const wf_page &pg, const wf_options &o) {
         // Two of three entries remain. The last is dropped for its unknown font even though it
         // has bulletchars.
         ASSERT_EQ(o.bullets.count, 2u);
         ASSERT_NE(o.bullets.items[0].fontids, nullptr);
         ASSERT_EQ(zep_bas_vtr_size(o.bullets.items[0].fontids), 1);
         EXPECT_EQ(zep_bas_vtr_at(o.bullets.items[0].fontids, int, 0), pg.font("ZapfDingbats"));
         EXPECT_EQ(zep_bas_us_length(o.bullets.items[0].chars), 0u);
         // An entry without a fontname has a null font list, not an empty one, so code that walks
         // the list must test for null first.
         EXPECT_EQ(o.bullets.items[1].fontids, nullptr);
         EXPECT_EQ(zep_bas_us_length(o.bullets.items[1].chars), 2u);
     }},
    {"custom bits", "contentanalysis={useclasses=false usemetrics=false wordsort=2 merge=0 shadowdetect=false "
                    "dehyphenate=false linespacing=extra} layoutanalysis={zonechaining=2 layoutcolumnhint=none}",
     {}, [](const wf_page &pg, const wf_options &) {
         // A value of 2 sets both bits of a pair, as for wordsort and zonechaining, and merge=0
         // clears both merge bits. Equality on the whole word also catches stray bits.
         EXPECT_EQ(pg.ctx->custom, WF_CUSTOM_ALWAYS | WF_CUSTOM_ZONECHAIN | WF_CUSTOM_ZONECHAIN2 | WF_CUSTOM_WORDSORT |
                                       WF_CUSTOM_WORDSORT2);
         EXPECT_DOUBLE_EQ(pg.ctx->linegap, 0.8);
     }},
    {"layoutrowhint with its list", "layoutanalysis={layoutrowhint={full {separation=thick}}}", {},
     [](const wf_page &, const wf_options &o) {
         EXPECT_EQ(o.layoutrowhint, 2);
         EXPECT_EQ(o.layoutrowhint_separation, 2);
     }},
    {"splithint cells", "layoutanalysis={splithint={x=0.5 y=0.25}}", {}, [](const wf_page &pg, const wf_options &o) {
         EXPECT_EQ(o.splithint, WF_SPLITHINT_LIST);
         // The steps are fractions of the area: x=0.5 gives 2 columns and y=0.25 gives 4 rows, so
         // 8 cells.
         EXPECT_EQ(o.boxes.count, 8u);
         EXPECT_EQ(pg.ctx->include_boxes, 1);
     }},
    {"splithint includebox", "includebox={{10 10 100 100}} layoutanalysis={splithint=includebox}", {},
     [](const wf_page &, const wf_options &o) {
         EXPECT_EQ(o.splithint, WF_SPLITHINT_INCLUDEBOX);
         // The single box is the page's own includebox, not a computed cell.
         ASSERT_EQ(o.boxes.count, 1u);
         EXPECT_EQ(o.boxes.boxes[0].urx, 100);
     }},
    {"page box of a rotated, offset page", "", {.mediabox = "100 50 400 250", .rotate = 90},
     [](const wf_page &pg, const wf_options &o) {
         EXPECT_EQ(pg.ctx->rotate, 90);
         // The media box is 300 wide and 200 high, and the quarter turn swaps the sides.
         // Differences are compared so that the check does not depend on where the box's origin
         // lies.
         EXPECT_EQ(o.pagebox[2] - o.pagebox[0], 200);
         EXPECT_EQ(o.pagebox[3] - o.pagebox[1], 300);
     }},
};

class WfOptions : public ::testing::TestWithParam<options_case> {};

TEST_P(WfOptions, Read) {
    const options_case &c = GetParam();
    wf_page pg(c.pageopts, c.setup);
    // Must come before the options are touched, and prints the page's message so that a rejected
    // option list explains itself.
    ASSERT_EQ(pg.error, 0) << pg.message;
    ASSERT_NE(pg.ctx, nullptr);
    c.check(pg, pg.ctx->opts);
}

// Tests are named by row index because googletest names may not contain the spaces and punctuation
// of the row names. Inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, WfOptions, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<options_case> &i) { return "case" + std::to_string(i.index); });

// Option errors of the groups reach the client's frame.
TEST(WfOptionErrors, ReachTheClient) {
    const struct {
        const char *opts;
        // A positive number must match exactly, 0 means the list is accepted, and -1 stands for
        // any error at all.
        int errnum;
        // Needs to occur only somewhere in the message, so a row can give just the option's name.
        const char *text;
    } rows[] = {
        {"layoutanalysis={layoutrowhint={conditional}}", BAS_E_OPT_TOO_FEW_VALUES,
         "Option 'layoutrowhint' has too few values (< 2)"},
        {"layoutanalysis={layoutrowhint={}}", BAS_E_OPT_TOO_FEW_VALUES, "(< 2)"},
        {"layoutanalysis={layoutrowhint={bogus x}}", BAS_E_OPT_BAD_KEYWORD,
         "Option 'layoutrowhint' has bad keyword 'bogus'"},
        {"layoutanalysis={layoutrowhint={none}}", 0, ""},
        {"contentanalysis={nosuch=1}", -1, "nosuch"},
        {"contentanalysis={modifyspacewidth={{spacewidth=-1}}}", -1, "spacewidth"},
        {"structureanalysis={bullets={{bulletchars={}}}}", -1, "bulletchars"},
        {"layoutanalysis={splithint={x=2}}", -1, "x"},
    };
    for (const auto &r : rows) {
        wf_page pg(r.opts);
        if (r.errnum < 0)
            EXPECT_NE(pg.error, 0) << r.opts;
        else
            EXPECT_EQ(pg.error, r.errnum) << r.opts << ": " << pg.message;
        // Not fatal, like the checks above, so one bad row does not hide the results of the
        // others.
        EXPECT_NE(pg.message.find(r.text), std::string::npos) << r.opts << ": " << pg.message;
    }
}

}  // namespace
