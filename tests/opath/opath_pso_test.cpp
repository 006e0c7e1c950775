// Document pseudo objects: properties, pages[N] with inheritance, page
// labels, and hostile number trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_opathpso.h"
#include "pdfimport/imx_errnum.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_ticks.h"

namespace {

// Each test assembles a small PDF in memory, opens it as a document context on the fixture's core,
// and asks for values by path string. Object numbers follow the order in which the builders add
// objects, so the references written into later strings depend on how many leaf pages came before.
// The str and num helpers carry the queries: one catches what a query raises and the other lets it
// through. The tests on malformed input also measure the work done and read the error number left
// on the core.
class OpathDocPso : public core_fixture {};
class OpathPages : public core_fixture {};
class OpathPageLabels : public core_fixture {};
class OpathNameTrees : public core_fixture {};
class OpathBookmarks : public core_fixture {};

// Catalog 1 (with extra), pages node 2 with n leaf pages 3 .. n+2 that
// inherit MediaBox, Rotate and Resources; objects from n+3 on are the caller's.
pdf_fixture paged_doc(int n, const std::string &catalog_extra = "", const std::string &leaf_extra = "") {
    // The references in this builder are literal numbers, so the add order is fixed: catalog,
    // pages node, then leaves. With n = 3 the leaves are 3, 4 and 5, and the caller's first own
    // object is 6. Changing n in a test shifts all later references.
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    for (int i = 0; i < n; ++i) kids += std::to_string(3 + i) + " 0 R ";
    f.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
          " /MediaBox [0 0 200 100] /Rotate 90 /Resources << /ProcSet [/PDF] >> >>");
    // The explicit null /Thumb is deliberate: LengthAgreesWithIndexedEntries expects it to be
    // listed as an entry of the page.
    for (int i = 0; i < n; ++i) f.add("<< /Type /Page /Parent 2 0 R /Thumb null " + leaf_extra + " >>");
    f.set_trailer("/Root 1 0 R");
    return f;
}

// The path goes in as an argument to "%s", so a percent sign in it is not taken as a format. If
// the query raises, out keeps its empty initial value, so an expected empty string cannot tell an
// error from an empty answer.
std::string str(imx_opath *ctx, const std::string &path) {
    std::string out;
    zep_bas_try_all(zep_opath_get_bascore(ctx), [&] { out = zep_imx_opath_getstr(ctx, "%s", path.c_str()); });
    return out;
}
// Nothing is caught here, unlike in str. A test that expects an error has to wrap the call in
// raised.
double num(imx_opath *ctx, const std::string &path) { return zep_imx_opath_getnum(ctx, "%s", path.c_str()); }

TEST_F(OpathDocPso, PropertiesOfAnUnencryptedDocument) {
    opath_doc d(core, paged_doc(2).build());
    ASSERT_EQ(d.bind_result, 0);
    const struct {
        const char *path;
        const char *text;
    } cases[] = {
        {"encrypt/description", "No encryption"}, {"encrypt/noprint", "false"}, {"encrypt/nocopy", "false"},
        {"encrypt/attachment", "false"},         {"opathinterface", "13"},    {"opathmodename", "full"},
        {"opathmode", "2"},                      {"linearized", "false"},     {"tagged", "false"},
        {"usagerights", "false"},                {"destpage", "1"},           {"major", "0"},
    };
    for (const auto &c : cases) EXPECT_EQ(str(d, c.path), c.text) << c.path;
    EXPECT_EQ(num(d, "length:pages"), 2);
    EXPECT_EQ(num(d, "type:pages"), 5);
    // Two pages have the indexes 0 and 1, so index 2 is the first one past the end and gives type
    // 0 instead of raising.
    EXPECT_EQ(num(d, "type:pages[2]"), 0);
    EXPECT_EQ(num(d, "type:encrypt"), 6);
    EXPECT_GT(num(d, "filesize"), 100);
}

TEST_F(OpathDocPso, OpenActionAndTaggedAndMinimumMode) {
    // With three leaves, object 4 is the second page. The destpage property counts from 1, so the
    // open action must give 2, while pages[N] counts from 0.
    pdf_fixture f = paged_doc(3, "/OpenAction [4 0 R /Fit] /MarkInfo << /Marked true >>");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(num(d, "destpage"), 2);
    EXPECT_EQ(num(d, "/Root/destpage"), 2);
    EXPECT_EQ(str(d, "tagged"), "true");

    // minimum mode answers the properties but refuses the pages
    opath_doc m(core, f.build(), 0, [](imx_doc_props &p) {
        p.access_mode = 0;
        p.crypt_algorithm = 4;
        // -4 has all bits set except the lowest two. Clearing 0x4, the print permission bit, gives
        // -8, which is why encrypt/noprint must turn true below.
        p.permissions = -4 & ~0x4;
    });
    ASSERT_EQ(m.bind_result, 0);
    EXPECT_EQ(str(m, "encrypt/description"), "128-bit AES (Acrobat 7)");
    EXPECT_EQ(str(m, "encrypt/noprint"), "true");
    EXPECT_EQ(str(m, "opathmodename"), "minimum");
    EXPECT_EQ(raised(core, [&] { num(m, "length:pages"); }), 4520);
}

// pages[N] answers within length:pages only: a /Count that a loop inflates
// leads the lookup by counts to a page the tree does not reach again.
TEST_F(OpathPages, IndexWithinTheCount) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    // The only real page is object 3. Node 4 comes first and claims one page, but its kids lead
    // back to node 2 and to itself. Going by counts, index 0 falls into node 4 and index 1 lands
    // on object 3, whereas the walk finds a single page, which must be pages[0].
    f.add("<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2 >>");
    f.add("<< /Type /Page /Parent 2 0 R >>");
    f.add("<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R] /Count 1 >>");
    f.set_trailer("/Root 1 0 R");
    // The answers must be the same whether or not length:pages was asked before the first index.
    // Each pass opens its own document, so nothing the first context has worked out helps the
    // second.
    for (const bool counted_first : {true, false}) {
        SCOPED_TRACE(counted_first);
        opath_doc d(core, f.build());
        ASSERT_EQ(d.bind_result, 0);
        if (counted_first) EXPECT_EQ(num(d, "length:pages"), 1);
        EXPECT_EQ(num(d, "type:pages[1]"), 0);
        EXPECT_EQ(num(d, "type:pages[0]"), 6);
        EXPECT_EQ(num(d, "objectid:pages[0]"), 3);
        EXPECT_EQ(num(d, "length:pages"), 1);
    }
}

// The page's /Rotate read from the record answers as the two queries the
// word finder asked before: the type, then the number when it is one.
TEST_F(OpathPages, RotateReadAgreesWithTheQueries) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    // The position in this array is the page index. Entry 0 has no /Rotate and inherits 270 from
    // the pages node; the others cover a negative angle, one above 360, one that is no multiple of
    // 90, and values that are not plain integers.
    const char *own[] = {"", "/Rotate 180", "/Rotate -90", "/Rotate 450", "/Rotate 45", "/Rotate /Ninety",
                         "/Rotate (90)", "/Rotate 90.0", "/Rotate null"};
    const int n = static_cast<int>(std::size(own));
    std::string kids;
    for (int i = 0; i < n; ++i) kids += std::to_string(3 + i) + " 0 R ";
    f.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /MediaBox [0 0 200 100] /Rotate 270 >>");
    for (const char *r : own) f.add(std::string("<< /Type /Page /Parent 2 0 R ") + r + " >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    // The range runs past both ends on purpose: with nine pages, -1, 9 and 10 are not valid
    // indexes, and the direct read must match the queries there too.
    for (int i = -1; i <= n + 1; ++i) {
        SCOPED_TRACE(i);
        double queried = 0;
        const int err = raised(core, [&] {
            queried = zep_imx_opath_getnum(d, "type:pages[%d]/Rotate", i) == 2
                          ? zep_imx_opath_getnum(d, "pages[%d]/Rotate", i)
                          : 0;
        });
        double direct = 0;
        EXPECT_EQ(raised(core, [&] { direct = zep_imx_opath_page_rotate(d, i); }), err);
        // The values are compared only when the queries raised nothing, because after an error
        // neither variable needs to hold an answer.
        if (!err) EXPECT_EQ(direct, queried);
    }
    EXPECT_EQ(zep_imx_opath_page_rotate(d, 0), 270);
    EXPECT_EQ(zep_imx_opath_page_rotate(d, 1), 180);
    // Page 2 has /Rotate -90, which comes back brought into the range of a full turn: -90 + 360 =
    // 270.
    EXPECT_EQ(zep_imx_opath_page_rotate(d, 2), 270);
}

TEST_F(OpathPages, InheritanceAndSizes) {
    opath_doc d(core, paged_doc(2).build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(num(d, "pages[0]/Rotate"), 90);
    EXPECT_EQ(num(d, "pages[0]/width"), 100);  // exchanged for 90 degrees
    EXPECT_EQ(num(d, "pages[0]/height"), 200);
    EXPECT_EQ(num(d, "pages[1]/MediaBox[2]"), 200);
    EXPECT_EQ(num(d, "type:pages[0]/Resources/ProcSet"), 5);
    EXPECT_EQ(str(d, "pages[0]/Type"), "Page");
    // Index order is not the order in the file: the pages node lists MediaBox, Rotate, Resources,
    // but Rotate is expected at index 2, after Resources. The page's own entries begin at index 3
    // with Type.
    EXPECT_EQ(str(d, "pages[0][0].key"), "MediaBox");
    EXPECT_EQ(num(d, "pages[0][0][3]"), 100);
    EXPECT_EQ(str(d, "pages[0][1].key"), "Resources");
    EXPECT_EQ(num(d, "pages[0][2]"), 90);
    EXPECT_EQ(str(d, "pages[0][3].key"), "Type");
    // A missing /CropBox stays type 0; it is not filled in from the inherited /MediaBox.
    EXPECT_EQ(num(d, "type:pages[0]/CropBox"), 0);
}

// The length of pages[N] is the number of entries pages[N][M] walks: the
// inherited ones first and the page's null entries too.
TEST_F(OpathPages, LengthAgreesWithIndexedEntries) {
    opath_doc d(core, paged_doc(1).build());
    ASSERT_EQ(d.bind_result, 0);
    const int length = static_cast<int>(num(d, "length:pages[0]"));
    std::vector<std::string> keys;
    // The limit of 20 is well above the six expected keys, so a walk that fails to stop shows up
    // as a length mismatch instead of hanging the test. The empty default marks the end.
    for (int m = 0; m < 20; ++m) {
        const char *k = zep_imx_opath_getstr_defaulted(d, "", "pages[0][%d].key", m);
        if (!*k) break;
        keys.emplace_back(k);
    }
    EXPECT_EQ(length, static_cast<int>(keys.size()));
    EXPECT_EQ(keys, (std::vector<std::string>{"MediaBox", "Resources", "Rotate", "Type", "Parent", "Thumb"}));
}

std::vector<std::string> labels(imx_opath *ctx, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(str(ctx, "pages[" + std::to_string(i) + "]/label"));
    return out;
}

TEST_F(OpathPageLabels, Styles) {
    // Letters repeat instead of counting in base 26: /St 26 gives Z, then 27 is AA, 28 is BB and
    // 29 is CC. A range with neither /S nor /P gives empty labels. In the case with the unknown
    // style, the prefix x is not shown and the pages go on as 4, 5, 6.
    const struct {
        const char *nums;
        std::vector<std::string> want;
    } cases[] = {
        {"0 << /S /r >> 4 << /P (A-) /S /D >>", {"i", "ii", "iii", "iv", "A-1", "A-2"}},
        {"0 << >> 2 << /S /A /St 26 >>", {"", "", "Z", "AA", "BB", "CC"}},
        {"0 << /S /R /St 1998 >> 3 << /S /R /St 45 >> 4 << /S /r /St 449 >>",
         {"MCMXCVIII", "MCMXCIX", "MM", "XLV", "cdxlix", "cdl"}},
        {"0 << /S /R /St 94 >>", {"XCIV", "XCV", "XCVI", "XCVII", "XCVIII", "XCIX"}},
        {"0 << /S /r /St 995 >>", {"cmxcv", "cmxcvi", "cmxcvii", "cmxcviii", "cmxcix", "m"}},
        {"1 << /S /r >>", {"1", "2", "3", "4", "5", "6"}},  // first range not at page 0
        {"0 << /S /D /St 0 >> 3 << /S /Q /P (x) >>", {"1", "2", "3", "4", "5", "6"}},  // bad /St, unknown /S
        {"0 << /P (p) >>", {"p", "p", "p", "p", "p", "p"}},
    };
    for (const auto &c : cases) {
        pdf_fixture f = paged_doc(6, std::string("/PageLabels << /Nums [") + c.nums + "] >>");
        opath_doc d(core, f.build());
        ASSERT_EQ(d.bind_result, 0);
        EXPECT_EQ(labels(d, 6), c.want) << c.nums;
    }
}

TEST_F(OpathPageLabels, NumberTreeWithKidsAndNoLabels) {
    // Keys 0 and 2 sit in separate leaves, and page 1 has no key, so it continues the range begun
    // at 0 and becomes b. The value for key 2 is a reference to object 8, which must be resolved
    // before its prefix and start give n10.
    pdf_fixture f = paged_doc(3, "/PageLabels << /Kids [6 0 R 7 0 R] >>");
    f.add("<< /Limits [0 0] /Nums [0 << /S /a >>] >>");   // 6
    f.add("<< /Limits [2 2] /Nums [2 8 0 R] >>");          // 7
    f.add("<< /S /D /P (n) /St 10 >>");                     // 8
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(labels(d, 3), (std::vector<std::string>{"a", "b", "n10"}));

    // Without /PageLabels the label is the page number counted from 1.
    opath_doc plain(core, paged_doc(2).build());
    EXPECT_EQ(labels(plain, 2), (std::vector<std::string>{"1", "2"}));
}

// Hostile label inputs end quickly: cyclic and deep number trees are cut,
// huge /St values become decimal instead of megabyte labels.
TEST_F(OpathPageLabels, HostileInputsEndQuickly) {
    std::vector<std::pair<std::string, std::string>> cases;
    {
        pdf_fixture f = paged_doc(2, "/PageLabels 5 0 R");
        f.add("<< /Kids [5 0 R 6 0 R 5 0 R] >>");  // 5: kids point back at the root
        // Object 6 lists itself and its parent before object 7, the only node with /Nums. The
        // lookup must therefore skip nodes already entered and carry on with the next kid, since
        // giving up at the first repeat would miss the label I.
        f.add("<< /Kids [6 0 R 5 0 R 7 0 R] >>");
        f.add("<< /Nums [0 << /S /R >>] >>");
        cases.emplace_back(f.build(), "I");
    }
    {
        // 2,000 levels of /Kids
        pdf_fixture f = paged_doc(2, "/PageLabels 5 0 R");
        // Objects 5 to 2004 each point to the next one, and 2005 holds the range. The wanted label
        // 1 is also what a document without labels gives, so this case tests the amount of work,
        // not whether the leaf is reached.
        for (int i = 0; i < 2000; ++i) f.add("<< /Kids [" + std::to_string(6 + i) + " 0 R] >>");
        f.add("<< /Nums [0 << /S /D >>] >>");
        cases.emplace_back(f.build(), "1");
    }
    {
        // In letter style this number would need 2147483646 / 26 + 1 = 82,595,525 repeated
        // letters.
        pdf_fixture f = paged_doc(2, "/PageLabels << /Nums [0 << /S /A /St 2147483647 >>] >>");
        cases.emplace_back(f.build(), "2147483647");
    }
    {
        // The start value is 2 to the power 53; in Roman style it would take about nine trillion
        // letters M. The decimal label must show every digit exactly.
        pdf_fixture f = paged_doc(2, "/PageLabels << /Nums [0 << /S /R /St 9007199254740992 >>] >>");
        cases.emplace_back(f.build(), "9007199254740992");
    }
    for (const auto &c : cases) {
        opath_doc d(core, c.first);
        ASSERT_EQ(d.bind_result, 0);
        // about a thousand tokens at most; the cycles would not end, and a
        // walk of all 2,000 levels reads several tokens each
        work_ticks ticks(core);
        EXPECT_EQ(str(d, "pages[0]/label"), c.second);
        EXPECT_LT(ticks.count(), 5000u);
    }
}

// Pages 3, 4, 5; a Dests tree of two leaves under 6.
pdf_fixture dests_doc() {
    // Both kinds of named destination are present: the name tree under /Names, keyed by strings,
    // and the catalog's own /Dests dictionary, keyed by names. The bookmark test relies on both.
    pdf_fixture f = paged_doc(3, "/Names << /Dests 6 0 R >> /Dests << /Front [3 0 R /Fit] >>");
    f.add("<< /Kids [7 0 R 8 0 R] >>");                                                   // 6
    f.add("<< /Limits [(a) (b)] /Names [(a) [3 0 R /Fit] (b) [4 0 R /XYZ 0 0 0]] >>");  // 7
    // The key contains a literal #, so a path has to spell it c#23. The destination is wrapped in
    // a dictionary with /D, unlike the bare arrays in the other leaf.
    f.add("<< /Limits [(c#) (c#)] /Names [(c#) << /D [5 0 R /Fit] >>] >>");              // 8
    return f;
}

TEST_F(OpathNameTrees, CountIndexKeyAndDestpage) {
    opath_doc d(core, dests_doc().build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(num(d, "length:names/Dests"), 3);
    EXPECT_EQ(num(d, "length:names/AP"), 0);
    EXPECT_EQ(num(d, "type:names/AP[0]"), 0);
    std::vector<std::string> keys;
    std::vector<double> pages;
    // Going from index 1 to 2 crosses from the first leaf to the second, so the index has to run
    // on across leaves.
    for (int i = 0; i < 3; ++i) {
        keys.push_back(str(d, "names/Dests[" + std::to_string(i) + "].key"));
        pages.push_back(num(d, "names/Dests[" + std::to_string(i) + "]/destpage"));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c#"}));
    EXPECT_EQ(pages, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(num(d, "names/Dests[1][4]"), 0);
    EXPECT_EQ(num(d, "names/Dests/c#23/destpage"), 3);  // #xx decoded
    EXPECT_EQ(num(d, "type:names/Dests/zz"), 0);
    EXPECT_EQ(num(d, "type:names/Dests[3]"), 0);
    // backwards after forwards gives the same entries
    EXPECT_EQ(str(d, "names/Dests[0].key"), "a");
}

TEST_F(OpathBookmarks, LevelsTitlesAndDestinations) {
    pdf_fixture f = dests_doc();
    f.set_trailer("/Root 1 0 R");
    // This replaces the catalog that paged_doc wrote, adding /Outlines and pointing /Front at
    // object 4. It must keep the /Names entry, or the string destination (b) could not be
    // resolved.
    f.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R /Names << /Dests 6 0 R >> /Dests << /Front [4 0 R] >> >>");
    // Both /Last and /Count disagree with the items: the top level runs on to object 13, and there
    // are four bookmarks in all. The expected length of 4 shows that the list comes from following
    // /First and /Next.
    f.add("<< /First 10 0 R /Last 12 0 R /Count 3 >>");                                        // 9
    f.add("<< /Title (A) /Parent 9 0 R /First 11 0 R /Last 11 0 R /Next 12 0 R /Dest (b) >>");  // 10
    f.add("<< /Title (A1) /Parent 10 0 R /A << /S /GoTo /D [5 0 R /Fit] >> >>");                // 11
    f.add("<< /Title (B) /Parent 9 0 R /Prev 10 0 R /Next 13 0 R /Dest /Front >>");             // 12
    // The URI action names no page, so destpage comes from /Dest. Its page is given as a number
    // counted from 0, so 2 means page 3.
    f.add("<< /Title (C) /Parent 9 0 R /Prev 12 0 R /A << /S /URI /URI (x) >> /Dest [2 /Fit] >>");  // 13
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    ASSERT_EQ(num(d, "length:bookmarks"), 4);
    const struct {
        const char *title;
        int level;
        // The order is depth first: A1 follows its parent A before B. A finds page 2 through the
        // name tree, and B finds it through the /Dests dictionary.
        int page;
    } want[] = {{"A", 0, 2}, {"A1", 1, 3}, {"B", 0, 2}, {"C", 0, 3}};
    for (int i = 0; i < 4; ++i) {
        const std::string b = "bookmarks[" + std::to_string(i) + "]";
        EXPECT_EQ(str(d, b + "/Title"), want[i].title);
        EXPECT_EQ(num(d, b + "/level"), want[i].level) << i;
        EXPECT_EQ(num(d, b + "/destpage"), want[i].page) << i;
    }
    EXPECT_EQ(num(d, "type:bookmarks[4]"), 0);
}

// Hostile trees and chains: each walk ends quickly with its warning and
// keeps a bounded result.
TEST_F(OpathNameTrees, HostileTreesEndQuickly) {
    // The warning is the error number that must remain on the core although the query itself
    // returns a value normally.
    struct hostile {
        std::string pdf;
        const char *path;
        double want;
        int warning;
    };
    std::vector<hostile> cases;
    {
        pdf_fixture f = paged_doc(1, "/Names << /Dests 4 0 R >>");
        f.add("<< /Kids [4 0 R 5 0 R 4 0 R] >>");
        // Neither node has /Names, so once the repeated kids are skipped the count is 0.
        f.add("<< /Kids [5 0 R 4 0 R] /Limits [(a) (a)] >>");
        cases.push_back({f.build(), "length:names/Dests", 0, IMX_E_PDF_FORMAT_ERROR});
    }
    {
        pdf_fixture f = paged_doc(1, "/Names << /Dests 4 0 R >>");
        for (int i = 0; i < 2000; ++i) f.add("<< /Kids [" + std::to_string(5 + i) + " 0 R] >>");
        // This entry lies 2,000 levels below the root, and the wanted count of 0 shows that the
        // walk is cut off before reaching it.
        f.add("<< /Names [(a) 1] >>");
        cases.push_back({f.build(), "length:names/Dests", 0, IMX_E_PDF_FORMAT_ERROR});
    }
    {
        // the last item's /Next leads back to the first
        pdf_fixture f = paged_doc(1, "/Outlines 4 0 R");
        f.add("<< /First 5 0 R >>");
        f.add("<< /Title (a) /Parent 4 0 R /Next 6 0 R >>");
        f.add("<< /Title (b) /Parent 4 0 R /Next 5 0 R >>");
        // A cycle discards the whole bookmark list: the result is 0, not the two items seen before
        // the chain repeats.
        cases.push_back({f.build(), "length:bookmarks", 0, IMX_E_INVALID_BOOKMARK_HIERARCHY_CYCLIC_REFERENCE});
    }
    {
        // a child whose /First is itself
        pdf_fixture f = paged_doc(1, "/Outlines 4 0 R");
        f.add("<< /First 5 0 R >>");
        f.add("<< /Title (a) /Parent 4 0 R /First 5 0 R >>");
        cases.push_back({f.build(), "length:bookmarks", 0, IMX_E_INVALID_BOOKMARK_HIERARCHY_CYCLIC_REFERENCE});
    }
    {
        // beads: the chain closes on the second bead, never on the first
        pdf_fixture f = paged_doc(1, "/Threads [4 0 R]");
        // The chain runs 5, 6, 7 and back to 6. A walk that stops only on returning to the first
        // bead would go round forever. Unlike the bookmarks, the three beads found are kept.
        f.add("<< /F 5 0 R >>");
        f.add("<< /N 6 0 R /P 3 0 R >>");
        f.add("<< /N 7 0 R /P 3 0 R >>");
        f.add("<< /N 6 0 R /P 3 0 R >>");
        cases.push_back({f.build(), "length:articles[0]/beads", 3, IMX_E_PDF_FORMAT_ERROR});
    }
    for (const auto &c : cases) {
        opath_doc d(core, c.pdf);
        ASSERT_EQ(d.bind_result, 0);
        // the work is counted in tokens and objects read: the deep chain is
        // read once (15,000), a cycle followed without its mark never ends
        // and a chain read anew at each level is millions
        work_ticks ticks(core);
        EXPECT_EQ(num(d, c.path), c.want) << c.path;
        EXPECT_LT(ticks.count(), 20000u) << c.path;
        EXPECT_EQ(zep_bas_get_errnum(core), c.warning) << c.path;
    }
}

class OpathArticles : public core_fixture {};

TEST_F(OpathArticles, BeadsAndTheirPages) {
    pdf_fixture f = paged_doc(3, "/Threads [6 0 R 10 0 R]");
    // This chain is well formed: 7, 8, 9 and back to 7, which ends the walk with three beads.
    f.add("<< /F 7 0 R /I << /Title (T) >> >>");       // 6
    f.add("<< /T 6 0 R /N 8 0 R /P 3 0 R >>");         // 7
    f.add("<< /T 6 0 R /N 9 0 R /P 5 0 R >>");         // 8
    f.add("<< /T 6 0 R /N 7 0 R /P 4 0 R >>");         // 9
    f.add("<< /I << /Title (empty) >> >>");            // 10: no /F
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(num(d, "length:articles"), 2);
    EXPECT_EQ(str(d, "articles[0]/I/Title"), "T");
    EXPECT_EQ(num(d, "length:articles[0]/beads"), 3);
    EXPECT_EQ(num(d, "length:articles[1]/beads"), 0);
    std::vector<double> pages;
    for (int i = 0; i < 3; ++i) pages.push_back(num(d, "articles[0]/beads[" + std::to_string(i) + "]/destpage"));
    // Beads keep the order of the chain, not of the pages: their /P entries are objects 3, 5 and
    // 4, hence pages 1, 3 and 2.
    EXPECT_EQ(pages, (std::vector<double>{1, 3, 2}));
    EXPECT_EQ(num(d, "objectid:articles[0]/beads[1]/T"), 6);
    EXPECT_EQ(num(d, "type:articles[0]/beads[3]"), 0);
}

TEST_F(OpathArticles, BeadWithoutPageIsAWarningAndNull) {
    pdf_fixture f = paged_doc(1, "/Threads [4 0 R]");
    f.add("<< /F 5 0 R >>");
    // The lone bead names itself as its next one, which is a proper closed chain, so the missing
    // /P is what triggers the warning. It makes the whole articles array null, not just this bead.
    f.add("<< /N 5 0 R >>");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(num(d, "type:articles"), 0);
    EXPECT_EQ(zep_bas_get_errnum(core), IMX_E_MISSING_ENTRY_DICT);
}

}  // namespace
