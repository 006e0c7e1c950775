// Optional content: the default configuration over groups and membership
// dictionaries, and hostile /Order trees.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "opath/opx_oc.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"

namespace {

// Groups 10, 11, 12 (named G10 ...); the caller's objects from 20 on.
std::string oc_doc(const std::string &d, const std::vector<std::pair<int, std::string>> &objects,
                   const std::string &ocgs = "[10 0 R 11 0 R 12 0 R]") {
    // A configuration of "-" leaves /OCProperties out of the catalog altogether, which is a
    // different input from the empty configuration "<< >>". Any other text becomes the /D entry
    // beside the list of groups.
    pdf_fixture f = opath_base_doc(d == "-" ? "" : "/OCProperties << /OCGs " + ocgs + " /D " + d + " >>");
    for (int id = 10; id <= 12; ++id) f.put(id, "<< /Type /OCG /Name (G" + std::to_string(id) + ") >>");
    for (const auto &o : objects) f.put(o.first, o.second);
    return f.build();
}

// Owns the vector that zep_imx_parse_optional_content stores through its last argument, and
// deletes it also when an assertion leaves the test early. The pointer stays null when nothing was
// parsed, which find() accepts. Declare it after the opath_doc, so that it is destroyed while the
// document and the core still exist. A visibility query can append to the vector, so call find()
// again after one instead of keeping its pointer.
struct oc_vector {
    bas_vtr *v = nullptr;
    ~oc_vector() { zep_bas_vtr_delete(v); }
    const imx_oc_obj *find(int64_t id) const {
        for (int i = 0; v && i < zep_bas_vtr_size(v); ++i)
            if (zep_bas_vtr_at(v, imx_oc_obj, i).objid == id) return &zep_bas_vtr_at(v, imx_oc_obj, i);
        return nullptr;
    }
};

class OptionalContent : public core_fixture {};

TEST_F(OptionalContent, DefaultConfigurationAndMembership) {
    // With group 10 off and group 11 on, AllOff is not met and the content is hidden (0), while
    // AnyOff is met by group 10 and the content shows (1).
    const std::string ocmd_alloff = "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOff >>";
    const std::string ocmd_anyoff = "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOff >>";
    struct row {
        const char *name;
        // An array after a group in /Order holds that group's children, so turning 10 off hides 11
        // and 12 though neither is listed in /OFF. A string as the first element cuts this link
        // and 11 stays visible. A dictionary of another type as the first element does not cut it,
        // so 11 is still hidden.
        std::string d;  // "-": no /OCProperties
        std::vector<std::pair<int, std::string>> objects;
        std::vector<std::pair<int, int>> visible;  // opath id, answer
        int parsed = 1;
    } rows[] = {
        {"no OCProperties", "-", {}, {{10, 1}, {20, 1}}, 0},
        {"BaseState OFF, ON [g10]", "<< /BaseState /OFF /ON [10 0 R] >>", {}, {{10, 1}, {11, 0}, {12, 0}}},
        {"ON wins over OFF", "<< /OFF [10 0 R] /ON [10 0 R] >>", {}, {{10, 1}, {11, 1}}},
        {"hidden parent hides children", "<< /OFF [10 0 R] /Order [10 0 R [11 0 R 12 0 R]] >>", {},
         {{10, 0}, {11, 0}, {12, 0}}},
        {"hidden child under visible parent", "<< /OFF [11 0 R] /Order [10 0 R [11 0 R 12 0 R]] >>", {},
         {{10, 1}, {11, 0}, {12, 1}}},
        {"labelled array inherits nothing", "<< /OFF [10 0 R] /Order [10 0 R [(Label) 11 0 R]] >>", {},
         {{10, 0}, {11, 1}}},
        {"OCMD AllOff and AnyOff", "<< /OFF [10 0 R] >>", {{20, ocmd_alloff}, {21, ocmd_anyoff}}, {{20, 0}, {21, 1}}},
        {"OCMD AllOn and default AnyOn", "<< /OFF [10 0 R] >>",
         {{20, "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>"}, {21, "<< /Type /OCMD /OCGs [10 0 R 11 0 R] >>"}},
         {{20, 0}, {21, 1}}},
        {"OCMD of one dictionary, AnyOff", "<< >>", {{20, "<< /Type /OCMD /OCGs 10 0 R /P /AnyOff >>"}}, {{20, 0}}},
        {"OCMD without known groups, other dictionaries", "<< /BaseState /OFF >>",
         {{20, "<< /Type /OCMD /OCGs [21 0 R] >>"}, {21, "<< /Type /OCG /Name (stray) >>"}, {22, "<< /Foo 1 >>"}},
         {{20, 1}, {22, 1}, {10, 0}}},
        {"Order entry of /Type /Foo gets no parent", "<< /OFF [10 0 R] /Order [10 0 R [20 0 R 11 0 R]] >>",
         {{20, "<< /Type /Foo >>"}}, {{11, 0}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        opath_doc d(core, oc_doc(r.d, r.objects));
        ASSERT_EQ(d.bind_result, 0);
        oc_vector v;
        // Starts at a value no row expects, so a call that returned without storing an answer
        // could not pass.
        int parsed = -1;
        ASSERT_EQ(raised(core, [&] { parsed = zep_imx_parse_optional_content(d.doc.imx, d, &v.v); }), 0);
        EXPECT_EQ(parsed, r.parsed);
        // A vector exists exactly when parsing answers 1. The row without /OCProperties therefore
        // goes on to query with a null vector and expects everything to be visible.
        EXPECT_EQ(v.v != nullptr, r.parsed == 1);
        for (const auto &q : r.visible) {
            int vis = -1;
            ASSERT_EQ(raised(core, [&] { vis = zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, q.first); }), 0);
            EXPECT_EQ(vis, q.second) << "id " << q.first;
        }
    }
}

TEST_F(OptionalContent, ParentsAndCachedMembership) {
    opath_doc d(core, oc_doc("<< /Order [10 0 R [11 0 R [12 0 R]]] >>",
                             {{20, "<< /Type /OCMD /OCGs [11 0 R] >>"}}));
    oc_vector v;
    ASSERT_EQ(zep_imx_parse_optional_content(d.doc.imx, d, &v.v), 1);
    ASSERT_EQ(zep_bas_vtr_size(v.v), 3);
    // The parent field holds the object id of the enclosing group, not an index into the vector,
    // and -1 at the top level.
    EXPECT_EQ(v.find(10)->parent, -1);
    EXPECT_EQ(v.find(11)->parent, 10);
    EXPECT_EQ(v.find(12)->parent, 11);
    // The first query for dictionary 20 evaluates it and appends a membership record, so the size
    // goes from 3 to 4. The repeated query below must leave it at 4.
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 20), 1);
    ASSERT_NE(v.find(20), nullptr);
    EXPECT_EQ(v.find(20)->kind, IMX_OC_MEMBERSHIP);
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 20), 1);
    EXPECT_EQ(zep_bas_vtr_size(v.v), 4) << "the second answer comes from the vector";
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, nullptr, 11), 1);
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, -1), 1);
}

// Many membership dictionaries asked from the largest id down, then all
// again in another order: each answer is cached once and found again
// (cached in one sorted order, each new answer moved all larger ids).
TEST_F(OptionalContent, ManyMembershipsCachedInAnyOrder) {
    // FIRST keeps the 30000 dictionaries clear of the groups at 10 to 12 and of the low ids of the
    // base document.
    enum { N = 30000, FIRST = 100 };
    std::vector<std::pair<int, std::string>> objects;
    // Every third dictionary, starting with 100, depends on group 11, which is off, and is hidden;
    // the others depend on group 10 and are visible.
    for (int i = 0; i < N; ++i)
        objects.emplace_back(FIRST + i, i % 3 ? "<< /Type /OCMD /OCGs [10 0 R] >>" : "<< /Type /OCMD /OCGs [11 0 R] >>");
    opath_doc d(core, oc_doc("<< /OFF [11 0 R] >>", objects));
    oc_vector v;
    ASSERT_EQ(zep_imx_parse_optional_content(d.doc.imx, d, &v.v), 1);
    const double start = zep_test_cpu_seconds();
    for (int i = N - 1; i >= 0; --i)
        ASSERT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, FIRST + i), i % 3 ? 1 : 0) << i;
    for (int k = 0; k < N; ++k) {
        // 7919 shares no factor with 30000, so the product modulo N reaches each index exactly
        // once in a scattered order: k = 1 gives 7919, k = 4 gives 31676 - 30000 = 1676.
        const int i = static_cast<int>((static_cast<int64_t>(k) * 7919) % N);
        ASSERT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, FIRST + i), i % 3 ? 1 : 0) << i;
    }
    EXPECT_LT(zep_test_cpu_seconds() - start, 20.0);
    // The three groups and one record per dictionary; the second pass over the same ids must have
    // added none.
    EXPECT_EQ(zep_bas_vtr_size(v.v), 3 + N);
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 11), 0);
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 10), 1);
}

TEST_F(OptionalContent, OnlyTheFirst250GroupsAreKnown) {
    pdf_fixture f;
    std::string ocgs;
    // Groups 100 to 399 are listed, so 100 to 349 are the first 250 and 350 is the 251st. With
    // /BaseState /OFF a known group hides its content, while a dictionary naming only group 350
    // has no known group left and counts as visible.
    for (int i = 0; i < 300; ++i) {
        f.put(100 + i, "<< /Type /OCG /Name (G) >>");
        ocgs += std::to_string(100 + i) + " 0 R ";
    }
    f.put(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + ocgs +
                 "] /D << /BaseState /OFF >> >> >>");
    f.put(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    f.put(20, "<< /Type /OCMD /OCGs [350 0 R] >>");
    f.put(21, "<< /Type /OCMD /OCGs [100 0 R] >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    oc_vector v;
    ASSERT_EQ(zep_imx_parse_optional_content(d.doc.imx, d, &v.v), 1);
    EXPECT_EQ(zep_bas_vtr_size(v.v), 250);
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 20), 1) << "only the 251st: visible";
    EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 21), 0);
}

// A nested /Order array that contains itself, and one nested far deeper
// than any real layer tree: both end at once, the excess counting as
// absent.
TEST_F(OptionalContent, SelfContainingAndDeepOrderEnd) {
    std::string deep = "12 0 R";
    // Each round wraps the text once more, giving "11 0 R [12 0 R]" after the first, so group 12
    // sits below 2000 arrays while group 11 appears at every level above it.
    for (int i = 0; i < 2000; ++i) deep = "11 0 R [" + deep + "]";
    struct row {
        const char *name;
        std::string d;
        std::vector<std::pair<int, std::string>> objects;
        int hidden12;  // whether the hidden parent reached group 12
    } rows[] = {
        {"self-containing", "<< /OFF [10 0 R] /Order [10 0 R 30 0 R] >>", {{30, "[11 0 R 30 0 R 12 0 R 30 0 R]"}}, 1},
        {"mutual", "<< /OFF [10 0 R] /Order [10 0 R 30 0 R] >>",
         {{30, "[11 0 R 31 0 R]"}, {31, "[12 0 R 30 0 R]"}}, 1},
        {"deep", "<< /OFF [10 0 R] /Order [10 0 R [" + deep + "]] >>", {}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        opath_doc d(core, oc_doc(r.d, r.objects));
        oc_vector v;
        // the deep tree costs about a hundred ticks a level, linearly (twice
        // the levels, twice the ticks); the cycles would not end
        work_ticks ticks(core);
        int parsed = 0;
        ASSERT_EQ(raised(core, [&] { parsed = zep_imx_parse_optional_content(d.doc.imx, d, &v.v); }), 0);
        // About a hundred ticks for each of 2000 levels is near 200000; work growing with the
        // square of the depth would go far past the limit.
        EXPECT_LT(ticks.count(), 300000u);
        EXPECT_EQ(parsed, 1);
        EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 11), 0);
        // In the self-containing row group 12 follows the repeated reference, so parsing has to
        // skip that reference and carry on with the rest of the array for 12 to be hidden.
        EXPECT_EQ(zep_imx_is_optional_content_visible(d.doc.imx, d, v.v, 12), r.hidden12 ? 0 : 1);
    }
}

}  // namespace
