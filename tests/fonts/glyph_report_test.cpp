// The glyph report map and the recording of report facts.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "fonts/fnt_font.h"
#include "fonts/fnt_glrep.h"
#include "tests/support/zep_alloc.h"
#include "tests/support/zep_test.h"

namespace {

class GlyphReport : public core_fixture {};

std::vector<int> keys_forward(bas_glyph2report *m) {
    std::vector<int> v;
    bas_glyph2report_node *end = zep_bas_glyph2report_lb(m, 0);
    for (bas_glyph2report_node *n = zep_bas_glyph2report_next(end); n != end; n = zep_bas_glyph2report_next(n))
        v.push_back(n->key);
    return v;
}

std::vector<int> keys_backward(bas_glyph2report *m) {
    std::vector<int> v;
    bas_glyph2report_node *end = zep_bas_glyph2report_ub(m, 0);
    for (bas_glyph2report_node *n = zep_bas_glyph2report_prev(end); n != end; n = zep_bas_glyph2report_prev(n))
        v.insert(v.begin(), n->key);
    return v;
}

TEST_F(GlyphReport, UniqueKeysInOrder) {
    bas_glyph2report *m = zep_bas_glyph2report_new(core, fnt_cmp_ushort);
    bas_glyph2report_node *n = nullptr;
    EXPECT_EQ(zep_bas_glyph2report_count(m, 3), 0);
    EXPECT_EQ(zep_bas_glyph2report_find(m, &n, 3), 0);
    EXPECT_EQ(n, nullptr);
    fnt_glrep_entry v{};
    for (int k : {5, 3, 9}) {
        v.flags = k * 10;
        EXPECT_EQ(zep_bas_glyph2report_insert(m, k, &v), 1);
    }
    v.flags = 999;
    EXPECT_EQ(zep_bas_glyph2report_insert(m, 3, &v), 0);
    EXPECT_EQ(zep_bas_glyph2report_size(m), 3);
    ASSERT_EQ(zep_bas_glyph2report_find(m, &n, 3), 1);
    EXPECT_EQ(n->value.flags, 30);  // the first value stays
    EXPECT_EQ(keys_forward(m), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(keys_backward(m), (std::vector<int>{3, 5, 9}));
    zep_bas_glyph2report_delete(m);
}

// Many keys in random order (and the keys' low 16 bits only): the tree stays
// ordered in both directions and finds every key.
TEST_F(GlyphReport, RandomKeysStayOrdered) {
    bas_glyph2report *m = zep_bas_glyph2report_new(core, fnt_cmp_ushort);
    std::mt19937 rng(7);
    std::set<int> ref;
    for (int i = 0; i < 5000; ++i) {
        int k = static_cast<int>(rng() % 70000);
        bas_glyph2report_node *n = nullptr;
        int fresh = zep_bas_glyph2report_inskey(m, &n, k);
        EXPECT_EQ(fresh, ref.insert(k & 0xFFFF).second ? 1 : 0);
        EXPECT_EQ(n->key, k & 0xFFFF);
    }
    std::vector<int> want(ref.begin(), ref.end());
    EXPECT_EQ(keys_forward(m), want);
    EXPECT_EQ(keys_backward(m), want);
    EXPECT_EQ(zep_bas_glyph2report_size(m), static_cast<int>(ref.size()));
    zep_bas_glyph2report_clear(m);
    EXPECT_EQ(zep_bas_glyph2report_size(m), 0);
    EXPECT_TRUE(keys_forward(m).empty());
    zep_bas_glyph2report_delete(m);
}

// The font's report: the first value from each source wins, codes are
// translated to GIDs, a code without GID records nothing, a glyph shown is
// counted once, lists go to the Unicode-list vector, and both name texts go
// with the map.
TEST(GlyphReportFont, RecordsFacts) {
    counting_alloc ca("zep_fnt_glrep");
    test_core tc(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free, &ca);
    bas_core *core = tc;
    {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        zep_fnt_alloc_arrays(&f, FNT_A_GLREPORT | FNT_A_CODE2GID);
        f.code2gid[65] = 36;
        zep_fnt_glrep_insert_member(&f, 65, 0x41, nullptr, nullptr, 0, FNT_GR_ENCODING | FNT_GR_TRANSLATE);
        zep_fnt_glrep_insert_member(&f, 36, 0x42, nullptr, nullptr, 0, FNT_GR_ENCODING);  // too late
        zep_fnt_glrep_insert_member(&f, 66, 0x43, nullptr, nullptr, 0, FNT_GR_ENCODING | FNT_GR_TRANSLATE);
        zep_fnt_glrep_insert_member(&f, 36, 0, "Aacute", nullptr, 0, FNT_GR_NAME);
        zep_fnt_glrep_insert_member(&f, 36, 0, "\xe9t\xe9", nullptr, 0, FNT_GR_GIDNAME);
        zep_fnt_glrep_insert_member(&f, 36, 0, "other", nullptr, 0, FNT_GR_NAME);
        const uint16_t list[] = {0x66, 0x69};
        zep_fnt_glrep_insert_member(&f, 36, 0, nullptr, list, 2, FNT_GR_TOUNICODE | FNT_GR_SHOWN);
        zep_fnt_glrep_insert_member(&f, 36, 0, nullptr, nullptr, 0, FNT_GR_SHOWN);
        EXPECT_EQ(zep_bas_glyph2report_size(f.glreport), 1);  // code 66 has no GID
        bas_glyph2report_node *n = nullptr;
        ASSERT_EQ(zep_bas_glyph2report_find(f.glreport, &n, 36), 1);
        fnt_glrep_entry &e = n->value;
        EXPECT_EQ(*zep_fnt_glrep_slot(&e, FNT_GR_ENCODING), 0x41);
        EXPECT_STREQ(e.name, "Aacute");
        EXPECT_STREQ(e.gidname, "\xc3\xa9t\xc3\xa9");  // WinAnsi to UTF-8
        EXPECT_EQ(e.flags, FNT_GR_ENCODING | FNT_GR_NAME | FNT_GR_GIDNAME | FNT_GR_TOUNICODE | FNT_GR_SHOWN);
        EXPECT_EQ(f.reported_glyphs, 1);
        uint16_t buf[8];
        int w = *zep_fnt_glrep_slot(&e, FNT_GR_TOUNICODE);
        ASSERT_LT(w, 0);
        ASSERT_EQ(zep_fnt_get_font_unicodelist(&f, w, buf), 2);
        EXPECT_EQ(buf[1], 0x69);
        EXPECT_EQ(f.report_flags, e.flags);
        EXPECT_EQ(ca.live.size(), 2u);  // the two names
    }
    EXPECT_TRUE(ca.live.empty());
}

}  // namespace
