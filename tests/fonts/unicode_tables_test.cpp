// Unicode tables of the font record: intervals and their cleaning, lookup
// against a brute-force reference, private-use values, extra values per
// GID, glyph names, a simple font's encoding over DejaVu Sans, and the
// glyph-name analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphname.h"
#include "fonts/fnt_glrep.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/fnt_cmapdump.h"
#include "tests/support/zep_test.h"

// found by lookup from the standard algorithms: in the type's namespace
bool operator==(const fnt_interval &a, const fnt_interval &b) {
    return a.first == b.first && a.last == b.last && a.gid == b.gid;
}

std::ostream &operator<<(std::ostream &os, const fnt_interval &r) {
    return os << std::hex << "{" << r.first << "-" << r.last << " gid " << std::dec << r.gid << "}";
}

namespace {

class UnicodeTables : public core_fixture {
protected:
    fnt_font font;
    void SetUp() override { zep_fnt_init_font(core, &font); }
    void TearDown() override { zep_fnt_cleanup_font(&font); }

    // appends raw intervals as a font reader would leave them
    void put(fnt_font &f, const std::vector<fnt_interval> &in) {
        if (!f.intervals) zep_fnt_alloc_arrays(&f, FNT_A_INTERVALS);
        for (const fnt_interval &r : in) {
            if (f.interval_count == f.interval_capacity) {
                f.interval_capacity *= 2;
                zep_fnt_realloc_arrays(&f, FNT_A_INTERVALS);
            }
            f.intervals[static_cast<size_t>(f.interval_count++)] = r;
        }
        f.intervals_unsorted = 1;
    }
    static std::vector<fnt_interval> table(const fnt_font &f) {
        std::vector<fnt_interval> v;
        for (int32_t i = 0; i < f.interval_count; ++i) v.push_back(f.intervals[static_cast<size_t>(i)]);
        return v;
    }
};

TEST_F(UnicodeTables, IntervalCleaningCases) {
    struct row {
        const char *what;
        std::vector<fnt_interval> in, out;
    } rows[] = {
        {"separate values continuing each other merge",
         {{0x4E02, 0x4E02, 102}, {0x4E00, 0x4E00, 100}, {0x4E01, 0x4E01, 101}},
         {{0x4E00, 0x4E02, 100}}},
        {"same range: the lower GID stays", {{0x5000, 0x5010, 10}, {0x5000, 0x5010, 3}},
         {{0x5000, 0x5010, 3}}},
        {"same last value, later start: the first is shortened",
         {{0x6000, 0x6010, 10}, {0x6005, 0x6010, 50}},
         {{0x6000, 0x6004, 10}, {0x6005, 0x6010, 50}}},
        {"inside with another GID: dropped", {{0x7000, 0x7010, 10}, {0x7005, 0x7008, 50}},
         {{0x7000, 0x7010, 10}}},
        {"same start, ends later: replaces", {{0x8000, 0x8005, 10}, {0x8000, 0x8009, 40}},
         {{0x8000, 0x8009, 40}}},
        {"adjacent with another GID: both stay", {{0x9000, 0x9004, 10}, {0x9005, 0x9009, 90}},
         {{0x9000, 0x9004, 10}, {0x9005, 0x9009, 90}}},
        {"overlap continuing the GIDs: joined", {{0xA000, 0xA00A, 5}, {0xA004, 0xA010, 9}},
         {{0xA000, 0xA010, 5}}},
        {"partial overlap with another GID: dropped", {{0xB000, 0xB00A, 5}, {0xB004, 0xB010, 99}},
         {{0xB000, 0xB00A, 5}}},
        {"duplicates collapse", {{0x100, 0x100, 7}, {0x100, 0x100, 7}, {0x101, 0x101, 8}},
         {{0x100, 0x101, 7}}},
    };
    // the result does not depend on the order of entry
    for (bool reversed : {false, true})
    for (const row &r : rows) {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        std::vector<fnt_interval> in = r.in;
        if (reversed) std::reverse(in.begin(), in.end());
        put(f, in);
        zep_fnt_prepare_unicodetab(&f);
        EXPECT_EQ(table(f), r.out) << r.what << (reversed ? " (reversed)" : "");
        EXPECT_EQ(f.searchable_intervals, static_cast<int32_t>(r.out.size())) << r.what;
        EXPECT_EQ(f.intervals_unsorted, 0);
        EXPECT_EQ(f.intervals.size(), r.out.size()) << r.what;  // shrunk
    }
}

TEST_F(UnicodeTables, MergeOnEntry) {
    zep_fnt_alloc_arrays(&font, FNT_A_INTERVALS);
    for (int i = 0; i < 3; ++i) zep_fnt_insert_unicode(&font, 0x4E00 + i, 100 + i, 1);
    EXPECT_EQ(table(font), (std::vector<fnt_interval>{{0x4E00, 0x4E02, 100}}));
    EXPECT_EQ(font.max_unicode, 0x4E02);
}

// The direct table keeps the first GID entered for a value.
TEST_F(UnicodeTables, DirectTableFirstGidWins) {
    zep_fnt_alloc_arrays(&font, FNT_A_DIRECT | FNT_A_INTERVALS);
    zep_fnt_insert_unicode(&font, 0x41, 5, 1);
    zep_fnt_insert_unicode(&font, 0x41, 9, 1);
    zep_fnt_insert_unicode(&font, -5, 9, 1);
    zep_fnt_insert_unicode(&font, 0x110000, 9, 1);
    zep_fnt_prepare_unicodetab(&font);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x41), 5);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, -5), 0);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x110000), 0);
    EXPECT_EQ(font.interval_count, 0);  // nothing beyond the direct table
}

// Random cmaps (runs of values with consecutive GIDs), entered in random
// order, as single values or runs, with repeats, with and without the direct
// table: after preparing, every value gives the GID of the reference map.
TEST_F(UnicodeTables, RandomSetsAgreeWithBruteForce) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        const int span = round % 2 ? 0x3000 : 0x700;
        std::vector<int> ref(static_cast<size_t>(span), 0);
        struct run {
            int first, last, gid;
        };
        std::vector<run> runs;
        for (int u = static_cast<int>(rng() % 8); u < span;) {
            int len = 1 + static_cast<int>(rng() % (rng() % 4 ? 6 : 200));
            int last = std::min(span - 1, u + len - 1);
            int gid = 1 + static_cast<int>(rng() % 60000);
            if (gid + (last - u) > 0xFFFF) gid = 0xFFFF - (last - u);
            for (int v = u; v <= last; ++v) ref[static_cast<size_t>(v)] = gid + (v - u);
            runs.push_back({u, last, gid});
            u = last + 1 + static_cast<int>(rng() % 3);  // adjacent or a gap
        }
        // pieces of runs, some twice, in random order
        std::vector<run> pieces;
        for (const run &r : runs) {
            for (int a = r.first; a <= r.last;) {
                int b = std::min(r.last, a + static_cast<int>(rng() % 5));
                pieces.push_back({a, b, r.gid + (a - r.first)});
                if (rng() % 5 == 0) pieces.push_back({a, b, r.gid + (a - r.first)});
                a = b + 1;
            }
        }
        std::shuffle(pieces.begin(), pieces.end(), rng);
        fnt_font f;
        zep_fnt_init_font(core, &f);
        zep_fnt_alloc_arrays(&f, FNT_A_INTERVALS | (round % 3 ? FNT_A_DIRECT : 0u));
        int merge = round % 4 != 0;
        for (const run &p : pieces)
            for (int v = p.first; v <= p.last; ++v) zep_fnt_insert_unicode(&f, v, p.gid + (v - p.first), merge);
        zep_fnt_prepare_unicodetab(&f);
        for (int u = -1; u < span + 2; ++u) {
            int want = u >= 0 && u < span ? ref[static_cast<size_t>(u)] : 0;
            ASSERT_EQ(zep_fnt_unicode2gid(&f, u), want) << "round " << round << " U+" << std::hex << u;
        }
        // the table is minimal: no two intervals that could be one
        for (int32_t i = 1; i < f.interval_count; ++i) {
            const fnt_interval &a = f.intervals[static_cast<size_t>(i - 1)];
            const fnt_interval &b = f.intervals[static_cast<size_t>(i)];
            ASSERT_LT(a.last, b.first);
            ASSERT_FALSE(b.first == a.last + 1 && b.gid == a.gid + (b.first - a.first));
        }
    }
}

// Conflicting intervals (same first values, overlaps, repeats) prepared
// from any order give one table: entered sorted, sorted with unsorted ones
// behind (the later entries are merged in), or shuffled.
TEST_F(UnicodeTables, PreparedTableIgnoresEntryOrder) {
    std::mt19937 rng(2718);
    auto less = [](const fnt_interval &a, const fnt_interval &b) {
        return a.first != b.first ? a.first < b.first : a.last != b.last ? a.last < b.last : a.gid < b.gid;
    };
    for (int round = 0; round < 30; ++round) {
        std::vector<fnt_interval> in;
        const int n = 2 + static_cast<int>(rng() % 300);
        for (int i = 0; i < n; ++i) {
            const int first = static_cast<int>(rng() % 400);
            const int last = first + static_cast<int>(rng() % (rng() % 3 ? 3 : 40));
            in.push_back({first, last, static_cast<uint16_t>(1 + rng() % 500)});
            if (rng() % 6 == 0) in.push_back(in.back());
        }
        std::vector<fnt_interval> sorted = in;
        std::sort(sorted.begin(), sorted.end(), less);
        std::vector<fnt_interval> shuffled = in;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        // every other entry sorted, the rest shuffled behind them: the later
        // entries fall all over the head's range
        std::vector<fnt_interval> head, tail;
        for (size_t i = 0; i < shuffled.size(); ++i) (i % 2 ? tail : head).push_back(shuffled[i]);
        std::sort(head.begin(), head.end(), less);
        head.insert(head.end(), tail.begin(), tail.end());
        // a sorted table with a few entries behind it
        std::vector<fnt_interval> few = sorted;
        std::shuffle(few.end() - std::min<std::ptrdiff_t>(5, static_cast<std::ptrdiff_t>(few.size())), few.end(), rng);
        const std::vector<std::vector<fnt_interval>> orders = {sorted, shuffled, head, few};
        std::vector<fnt_interval> want;
        for (size_t k = 0; k < orders.size(); ++k) {
            fnt_font f;
            zep_fnt_init_font(core, &f);
            put(f, orders[k]);
            zep_fnt_prepare_unicodetab(&f);
            if (k == 0)
                want = table(f);
            else
                ASSERT_EQ(table(f), want) << "round " << round << " order " << k;
            zep_fnt_cleanup_font(&f);
        }
    }
}

// The intervals of a 65,000-glyph font: growth is not by fixed steps (a
// fixed step of 100 entries copies the table quadratically often).
TEST_F(UnicodeTables, LargeFontGrowsGeometrically) {
    zep_fnt_alloc_arrays(&font, FNT_A_INTERVALS);
    int reallocs = 0;
    int32_t cap = font.interval_capacity;
    for (int i = 0; i < 65000; ++i) {
        zep_fnt_insert_unicode(&font, 0x20000 + 2 * i, 1 + i, 1);
        if (font.interval_capacity != cap) {
            cap = font.interval_capacity;
            ++reallocs;
        }
    }
    EXPECT_EQ(font.interval_count, 65000);
    EXPECT_LT(reallocs, 40);
    zep_fnt_prepare_unicodetab(&font);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x20000 + 2 * 64999), 65000);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x20001), 0);
}

// Upward: marked BMP values are skipped, U+F600-U+F8FF never handed out,
// then plane 15 and plane 16, and after U+10FFFD the internal error.
TEST_F(UnicodeTables, PrivateUseUpward) {
    EXPECT_EQ(zep_fnt_get_nextpua(&font), 0xE000);
    zep_fnt_init_font(core, &font);
    zep_fnt_set_puabit(&font, 0xE000);
    zep_fnt_set_puabit(&font, 0xE002);
    zep_fnt_set_puabit(&font, 0x41);  // ignored
    EXPECT_EQ(zep_fnt_get_nextpua(&font), 0xE001);
    EXPECT_EQ(zep_fnt_get_nextpua(&font), 0xE003);
    zep_fnt_set_puabit(&font, 0xF5FF);
    int prev = 0xE003, n = 0;
    for (;;) {
        int v = 0;
        int err = raised(core, [&] { v = zep_fnt_get_nextpua(&font); });
        if (err) {
            EXPECT_EQ(err, 1926);
            break;
        }
        ASSERT_GT(v, prev);
        ASSERT_TRUE((v <= 0xF5FE) || (v >= 0xF0000 && v <= 0xFFFFD) || (v >= 0x100000 && v <= 0x10FFFD))
            << std::hex << v;
        if (prev == 0xF5FE) {
            EXPECT_EQ(v, 0xF0000);
        }
        if (prev == 0xFFFFD) {
            EXPECT_EQ(v, 0x100000);
        }
        prev = v;
        ++n;
    }
    EXPECT_EQ(prev, 0x10FFFD);
    EXPECT_EQ(n, (0xF5FE - 0xE003) + (0xFFFFD - 0xF0000 + 1) + (0x10FFFD - 0x100000 + 1));
}

// Downward (PDF fonts): U+10FFFD to U+100000, U+FFFFD to U+F0001, then the
// internal error; U+10FFFE and U+FFFFE never appear.
TEST_F(UnicodeTables, PrivateUseDownward) {
    font.pdffont = 1;
    int prev = 0x110000, n = 0;
    for (;;) {
        int v = 0;
        int err = raised(core, [&] { v = zep_fnt_get_nextpua(&font); });
        if (err) {
            EXPECT_EQ(err, 1926);
            break;
        }
        if (n == 0) {
            EXPECT_EQ(v, 0x10FFFD);
        }
        if (prev == 0x100000) {
            EXPECT_EQ(v, 0xFFFFD);
        }
        ASSERT_LT(v, prev);
        ASSERT_TRUE((v >= 0xF0001 && v <= 0xFFFFD) || (v >= 0x100000 && v <= 0x10FFFD)) << std::hex << v;
        prev = v;
        ++n;
    }
    EXPECT_EQ(prev, 0xF0001);
    EXPECT_EQ(n, (0x10FFFD - 0x100000 + 1) + (0xFFFFD - 0xF0001 + 1));
}

TEST_F(UnicodeTables, ExtraValuesPerGid) {
    int a[] = {0x66, 0x69}, b[] = {0x41}, c[] = {0x42, 0x43, 0x44};
    zep_fnt_insert_puagid(&font, 9, a, 2);
    zep_fnt_insert_puagid(&font, 3, b, 1);
    zep_fnt_insert_puagid(&font, 5, c, 3);
    zep_fnt_insert_puagid(&font, 3, c, 3);  // GID 3 has its values: unchanged
    int v[8];
    EXPECT_EQ(zep_fnt_puagid2uvlist(&font, 3, v), 1);
    EXPECT_EQ(v[0], 0x41);
    ASSERT_EQ(zep_fnt_puagid2uvlist(&font, 5, v), 3);
    EXPECT_EQ(v[2], 0x44);
    ASSERT_EQ(zep_fnt_puagid2uvlist(&font, 9, v), 2);
    EXPECT_EQ(v[1], 0x69);
    EXPECT_EQ(zep_fnt_puagid2uvlist(&font, 4, v), 0);
    for (int32_t i = 1; i < font.pua_count; ++i)
        EXPECT_LE(font.pualist[static_cast<size_t>(i - 1)].gid, font.pualist[static_cast<size_t>(i)].gid);
    zep_fnt_prepare_puagidtab(&font);
    EXPECT_EQ(font.pua_capacity, 6);
    int nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    zep_fnt_insert_puagid(&font, 20, nine, 9);
    EXPECT_EQ(raised(core, [&] { zep_fnt_puagid2uvlist(&font, 20, v); }), 1510);
    fnt_font empty;
    zep_fnt_init_font(core, &empty);
    zep_fnt_alloc_arrays(&empty, FNT_A_PUALIST);
    zep_fnt_prepare_puagidtab(&empty);
    EXPECT_FALSE(empty.pualist);
    EXPECT_EQ(empty.pua_capacity, 0);
}

TEST_F(UnicodeTables, GlyphNameIndex) {
    EXPECT_EQ(zep_fnt_glyphname2gid(&font, "A"), -1);  // no names
    font.glyph_count = 5;
    zep_fnt_alloc_arrays(&font, FNT_A_GLYPHNAMES | FNT_A_GID2UNI);
    const char *names[] = {nullptr, "b", "A", "a.sc", "a"};
    for (int i = 0; i < 5; ++i) font.glyphnames[static_cast<size_t>(i)] = names[i];
    zep_fnt_map_gid(&font, 2, 0x41);
    struct row {
        const char *name;
        int gid;
    } rows[] = {{"A", 2}, {"a", 4}, {"a.sc", 3}, {"b", 1}, {"a.", -1}, {"B", -1}, {"", -1}, {nullptr, -1}};
    for (const row &r : rows) EXPECT_EQ(zep_fnt_glyphname2gid(&font, r.name), r.gid) << (r.name ? r.name : "null");
    EXPECT_TRUE(font.arrflags & FNT_A_NAMEINDEX);
    EXPECT_EQ(zep_fnt_glyphname2unicode(&font, "A"), 0x41);
    EXPECT_EQ(zep_fnt_glyphname2unicode(&font, "b"), 0);
    EXPECT_EQ(zep_fnt_glyphname2unicode(&font, "zz"), -1);
    EXPECT_EQ(font.real_unicode_count, 1);
    zep_fnt_set_notdef(&font);
    EXPECT_STREQ(font.glyphnames[0], ".notdef");
    EXPECT_EQ(zep_fnt_glyphname2gid(&font, ".notdef"), 0);  // the index follows the new name
}

// A font whose tables come from a cmap: the direct table and intervals, the
// GID-to-Unicode values and the glyph names.
void fill_from_dump(fnt_font &f, const cmap_dump &d) {
    f.glyph_count = static_cast<int32_t>(d.names.size());
    zep_fnt_alloc_arrays(&f, FNT_A_DIRECT | FNT_A_INTERVALS | FNT_A_GID2UNI | FNT_A_GLYPHNAMES |
                                 FNT_A_OWN_GLYPHNAMES);
    for (size_t g = 0; g < d.names.size(); ++g) f.glyphnames[g] = zep_bas_strdup(f.core, d.names[g].c_str(), "test");
    for (auto [u, g] : d.gid_of) {
        zep_fnt_insert_unicode(&f, u, g, 1);
        if (f.gid2uni[static_cast<size_t>(g)] == 0) zep_fnt_map_gid(&f, g, u);
    }
    zep_fnt_prepare_unicodetab(&f);
}

TEST_F(UnicodeTables, CreateEncodingOverDejaVuSans) {
    cmap_dump d;
    if (!dump_cmap("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, d))
        GTEST_SKIP() << "DejaVu Sans or fontTools missing";
    for (int enc : {bas_enc_winansi, bas_enc_macroman}) {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        fill_from_dump(f, d);
        f.encoding = enc;
        int mapped = zep_fnt_create_encoding(&f);
        bas_encvector *ev = zep_bas_get_encoding_vector(core, enc);
        ASSERT_NE(ev, nullptr);
        int checked = 0;
        for (int code = 1; code < 256; ++code) {
            int u = ev->codes[code];
            if (!u || u < 0x20 || (u >= 0x7F && u <= 0x9F)) continue;
            auto it = d.gid_of.find(u);
            if (it == d.gid_of.end()) continue;
            EXPECT_EQ(f.code2gid[static_cast<size_t>(code)], it->second) << enc << " code " << code;
            ++checked;
        }
        EXPECT_GT(checked, 200);
        EXPECT_GE(mapped, checked - 5);  // a glyph shown by two codes counts once
    }
}

// By name and by approximation, on a small font: the glyph named after the
// encoding's value is found and the value entered into the tables; a value
// without glyph and name takes the glyph of its one approximate value.
TEST_F(UnicodeTables, CreateEncodingFallbacks) {
    bas_encvector *ev = zep_bas_get_encoding_vector(core, bas_enc_winansi);
    ASSERT_NE(ev, nullptr);
    zep_bas_set_encoding_glyphnames(core, bas_enc_winansi);
    // a code whose value has exactly one approximate value that no code has
    int approx_code = -1, approx_value = 0;
    for (int code = 0xA0; code < 256 && approx_code < 0; ++code) {
        int v[BAS_CODELIST_MAX];
        if (zep_bas_get_approximate_uvlist(core, ev->codes[code], v) == 1 && v[0] != ev->codes[code]) {
            approx_code = code;
            approx_value = v[0];
        }
    }
    ASSERT_GE(approx_code, 0);
    font.glyph_count = 6;
    zep_fnt_alloc_arrays(&font, FNT_A_DIRECT | FNT_A_INTERVALS | FNT_A_GID2UNI | FNT_A_GLYPHNAMES |
                                    FNT_A_PUALIST);
    const char *names[] = {".notdef", "A", "Euro", "glyph3", "glyph4", "glyph5"};
    for (size_t g = 0; g < 6; ++g) font.glyphnames[g] = names[g];
    zep_fnt_insert_unicode(&font, 0x41, 1, 0);
    zep_fnt_insert_unicode(&font, approx_value, 4, 0);
    zep_fnt_map_gid(&font, 1, 0x41);
    zep_fnt_prepare_unicodetab(&font);
    font.encoding = bas_enc_winansi;
    zep_fnt_create_encoding(&font);
    EXPECT_EQ(font.code2gid[0x41], 1);
    EXPECT_EQ(font.code_by_gid[1], 0x41);
    EXPECT_EQ(font.code2gid[0x80], 2);  // Euro by its glyph name
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x20AC), 0);  // entered, not yet searchable
    int v[8];
    ASSERT_EQ(zep_fnt_puagid2uvlist(&font, 2, v), 1);
    EXPECT_EQ(v[0], 0x20AC);
    EXPECT_EQ(font.code2gid[static_cast<size_t>(approx_code)], 4) << approx_code;
    zep_fnt_prepare_unicodetab(&font);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x20AC), 2);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, ev->codes[approx_code]), 4);
}

// Custom mode: the encoding's values go into the code-to-Unicode array.
TEST_F(UnicodeTables, CreateEncodingCustom) {
    zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI | FNT_A_CODENAMES | FNT_A_OWN_CODENAMES);
    font.encoding = bas_enc_winansi;
    int mapped = zep_fnt_create_encoding(&font);
    EXPECT_GT(mapped, 200);
    EXPECT_EQ(font.code2uni[0x80], 0x20AC);
    EXPECT_STREQ(font.codenames[0x80], "Euro");
    EXPECT_EQ(font.code2uni[0], 0);
}

// The shortcut for simple names gives what the core's resolver gives, over
// every "uniXXXX", every glyph list name with and without a suffix, and
// names of the numeric schemes' shapes.
TEST_F(UnicodeTables, SimpleGlyphNamesAsTheResolver) {
    std::vector<std::string> names = {"A", "uni0041", "uniFB01", "uni00410042", "u1F600", "Uacute", "afii10017",
                                      "f_i", ".notdef", "A.sc", "a.alt.sc", "fi", "ff", "commaaccent", "xyzzy"};
    char buf[16];
    for (int v = 0; v <= 0xFFFF; ++v) {
        std::snprintf(buf, sizeof buf, "uni%04X", v);
        names.emplace_back(buf);
        if (const char *n = zep_bas_unicode2glyphname(core, v)) {
            names.emplace_back(n);
            names.push_back(std::string(n) + ".sc");
        }
    }
    int simple = 0;
    for (int flags : {0x107, 0x307, 0x106, 0x147}) {
        for (const std::string &name : names) {
            const int got = zep_bas_detail::fnt_simple_glyphname_value(core, name.c_str(), flags);
            if (!got) continue;
            ++simple;
            int values[BAS_CODELIST_MAX], vflags[BAS_CODELIST_MAX];
            const int n = zep_bas_resolve_glyphname(core, name.c_str(), flags, values, vflags);
            ASSERT_EQ(n, 1) << name << " " << flags;
            ASSERT_FALSE(vflags[0] & BAS_GNV_UNRESOLVED) << name;
            ASSERT_EQ(values[0], got) << name << " " << flags;
        }
    }
    EXPECT_GT(simple, 65536);  // most names take the shortcut
}

TEST_F(UnicodeTables, AnalyzeGlyphNames) {
    struct row {
        const char *name;
        int code;
        bool pdf;
        std::vector<int> values;  // expanded UTF-16 values
        bool list;
    } rows[] = {
        {"A", 65, false, {0x41}, false},
        {"Euro", 128, false, {0x20AC}, false},
        {"uni0414", 1, false, {0x414}, false},
        {"f_f_i", 2, false, {0x66, 0x66, 0x69}, true},
        {"space", 32, false, {0x20}, false},
        {"xyzzyunknown", 32, false, {0x20}, false},  // code 32 without a value
        {"xyzzyunknown", 70, false, {0xE000}, false},
        {"xyzzyunknown", 70, true, {0xDBFF, 0xDFFD}, false},  // U+10FFFD
        {"f_xyzzy", 71, true, {0x66, 0xDBFF, 0xDFFD}, true},
    };
    for (const row &r : rows) {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        f.pdffont = r.pdf;
        int w = zep_fnt_analyze_font_glyphname(&f, r.name, r.code, 0x307, nullptr, 0);
        EXPECT_EQ(w < 0, r.list) << r.name;
        uint16_t buf[8];
        int n = zep_fnt_get_font_unicodelist(&f, w, buf);
        EXPECT_EQ(std::vector<int>(buf, buf + n), r.values) << r.name << " " << r.code;
    }
    // the next unknown name in the same PDF font takes the next value down
    font.pdffont = 1;
    EXPECT_EQ(zep_fnt_analyze_font_glyphname(&font, "qqq1", 5, 0x307, nullptr, 0), 0x10FFFD);
    EXPECT_EQ(zep_fnt_analyze_font_glyphname(&font, "qqq2", 6, 0x307, nullptr, 0), 0x10FFFC);
}

// With a glyph report the name and the result are recorded under the code,
// or, with resolver flag 0x200 (the PDF font loader's 0x307), under the
// code's GID (the Type 1 reader's 0x107 keeps the code).
TEST_F(UnicodeTables, AnalyzeGlyphNamesIntoTheReport) {
    zep_fnt_alloc_arrays(&font, FNT_A_GLREPORT | FNT_A_CODE2GID);
    font.code2gid[65] = 7;
    zep_fnt_analyze_font_glyphname(&font, "A", 65, 0x107, nullptr, 0);
    zep_fnt_analyze_font_glyphname(&font, "A", 65, 0x307, nullptr, 0);
    bas_glyph2report_node *n = nullptr;
    ASSERT_EQ(zep_bas_glyph2report_find(font.glreport, &n, 65), 1);
    EXPECT_STREQ(n->value.name, "A");
    EXPECT_EQ(*zep_fnt_glrep_slot(&n->value, FNT_GR_ANALYSIS), 0x41);
    ASSERT_EQ(zep_bas_glyph2report_find(font.glreport, &n, 7), 1);
    EXPECT_STREQ(n->value.gidname, "A");
    EXPECT_EQ(*zep_fnt_glrep_slot(&n->value, FNT_GR_GIDANALYSIS), 0x41);
    EXPECT_EQ(n->value.flags, FNT_GR_GIDNAME | FNT_GR_GIDANALYSIS);
}

// Value expansion: surrogate pairs, ligatures, lists, zero.
TEST_F(UnicodeTables, ValueExpansion) {
    uint16_t buf[8];
    EXPECT_EQ(zep_fnt_get_font_unicodelist(&font, 0x1F600, buf), 2);
    EXPECT_EQ(buf[0], 0xD83D);
    EXPECT_EQ(buf[1], 0xDE00);
    ASSERT_EQ(zep_fnt_get_font_unicodelist(&font, 0xFB01, buf), 2);
    EXPECT_EQ(buf[0], 0x66);
    EXPECT_EQ(zep_fnt_get_font_unicodelist(&font, 0, buf), 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(zep_fnt_get_font_unicodelist(&font, -1, buf), 0);  // no vector
    int pos = -1;
    fnt_uvlist *l = zep_fnt_new_uvlist(&font, &pos);
    EXPECT_EQ(pos, 0);
    l->count = 2;
    l->values[0] = 0x31;
    l->values[1] = 0x32;
    EXPECT_EQ(zep_fnt_get_font_unicodelist(&font, -1, buf), 2);
    EXPECT_EQ(buf[1], 0x32);
    EXPECT_EQ(zep_fnt_get_font_unicodelist(&font, -2, buf), 0);
}

}  // namespace
