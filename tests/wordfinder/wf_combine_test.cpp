// Zone combining: paragraph halves, captions below tables, form fields,
// drop caps and the overlap marks; a zone of many lines through the whole
// analysis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_page_driver.h"
#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_zone_maker.h"
#include "wordfinder/wf_combine.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace {

std::string opts(const std::string &la = "", const std::string &ca = "") {
    return "contentanalysis={shadowdetect=false " + ca + "} layoutanalysis={tabledetect=0 " + la + "}";
}

using zspec = wf_zspec;

// Zones made directly, each with its words, one table entry per strip and
// its lines in the separator record.
class zones : public wf_zone_maker {
public:
    explicit zones(const std::string &o) : wf_zone_maker(o, {.strip_rows = true, .record_lines = true}) {}
    int run(void (*step)(wf_context *), int phase = 4) {
        record();
        pg.ctx->phase = phase;
        return raised(pg.core(), [&] { step(pg.ctx); });
    }
};

TEST(WfCombine, Table) {
    struct row {
        const char *name;
        std::string options;
        std::vector<zspec> zones;
        std::vector<int> indexes;  // after phase 1
    };
    const row rows[] = {
        {"paragraph halves a little apart, the leading within range",
         opts(),
         {{{72, 700, 300, 730}, 10, 3}, {{72, 680, 300, 695}, 10, 2, WF_ZONE_TEXT | WF_ZONE_REL_MEET, 2.5}},
         {0, -1}},
        {"the same halves with leadingrange {1 1.2}",
         opts("", "leadingrange={1 1.2}"),
         {{{72, 700, 300, 730}, 10, 3}, {{72, 680, 300, 695}, 10, 2, WF_ZONE_TEXT | WF_ZONE_REL_MEET, 2.5}},
         {0, 1}},
        {"halves far apart",
         opts(),
         {{{72, 700, 300, 730}, 10, 3}, {{72, 600, 300, 615}, 10, 2, WF_ZONE_TEXT | WF_ZONE_REL_MEET, 2.5}},
         {0, 1}},
        {"a form field inside a text zone",
         opts(),
         {{{72, 600, 300, 730}, 10, 10}, {{100, 650, 150, 660}, 10, 1, WF_ZONE_FORMFIELD}},
         {0, -1}},
        {"a form field holding a small text zone",
         opts(),
         {{{100, 650, 150, 660}, 10, 1}, {{72, 600, 300, 730}, 10, 1, WF_ZONE_FORMFIELD}},
         {0, -1}},
        {"a form field across a text zone's edge",
         opts(),
         {{{72, 600, 300, 730}, 10, 10}, {{280, 650, 330, 660}, 10, 1, WF_ZONE_FORMFIELD}},
         {0, 1}},
        {"a drop cap beside one line",
         opts(),
         {{{72, 688, 100, 728}, 40, 1, WF_ZONE_TEXT | WF_ZONE_REL_MEET, 0, 1}, {{96, 700, 300, 712}, 10, 2}},
         {0, -1}},
        {"a drop cap zone of two strips",
         opts(),
         {{{72, 688, 100, 728}, 40, 2, WF_ZONE_TEXT | WF_ZONE_REL_MEET, 0, 1}, {{96, 700, 300, 712}, 10, 2}},
         {0, 1}},
        {"a drop cap of two words",
         opts(),
         {{{72, 688, 100, 728}, 40, 1, WF_ZONE_TEXT | WF_ZONE_REL_MEET, 0, 2}, {{96, 700, 300, 712}, 10, 2}},
         {0, 1}},
        {"lines of two columns, one zone each, touching across the gap",
         opts(),
         {{{72, 700, 300, 710}}, {{304, 700, 530, 710}}, {{72, 688, 300, 698}}, {{304, 688, 530, 698}}},
         {0, 1, 2, 3}},
        {"a line split by a wide gap under a whole line",
         opts(),
         {{{72, 712, 530, 722}}, {{72, 700, 300, 710}}, {{304, 700, 530, 710}}},
         {0, 1, -1}},
        {"two columns side by side",
         opts(),
         {{{72, 600, 290, 730}, 10, 10}, {{310, 600, 530, 730}, 10, 10}},
         {0, 1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zones p(r.options);
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        for (const zspec &s : r.zones) p.add(s);
        ASSERT_EQ(p.run(wf_combine_zones_phase_1), 0);
        std::vector<int> got;
        for (size_t i = 0; i < r.zones.size(); ++i) got.push_back(p.z(i).index);
        EXPECT_EQ(got, r.indexes);
        // every word of an absorbed zone carries its absorber's number
        for (size_t i = 0; i < p.pg.ctx->words.count; ++i) {
            const int number = p.pg.ctx->words.words[i]->zone;
            ASSERT_GE(number, 1);
            EXPECT_GE(p.z(static_cast<size_t>(number - 1)).index, 0) << i;
        }
        // every remaining zone has its frame
        for (size_t i = 0; i < r.zones.size(); ++i)
            if (p.z(i).index >= 0 && !(p.z(i).flags & WF_ZONE_FORMFIELD)) EXPECT_GT(p.z(i).tab.frame.nrows, 0u) << i;
    }
}

// The wide leading of larger text reaches a line of small text far beyond
// the small text's own reach, whichever of the two comes first; many tiny
// zones beside them (images, which join nothing) make the candidate index
// fine enough to tell.
TEST(WfCombine, ReachOfTheLargerText) {
    const zspec big{{72, 640, 300, 670}, 10, 2, WF_ZONE_TEXT | WF_ZONE_REL_APART, 2.9};
    const zspec small{{72, 705, 300, 710}, 6, 1, WF_ZONE_TEXT | WF_ZONE_REL_APART};
    for (bool bigfirst : {true, false}) {
        SCOPED_TRACE(bigfirst ? "larger text first" : "small text first");
        zones p(opts());
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        p.add(bigfirst ? big : small);
        p.add(bigfirst ? small : big);
        for (int i = 0; i < 400; ++i) {
            const double x = 320 + 12.0 * (i % 20), y = 600 + 8.0 * (i / 20);
            p.add({{x, y, x + 10, y + 5}, 2, 1, WF_ZONE_IMAGE});
        }
        ASSERT_EQ(p.run(wf_combine_zones_phase_1), 0);
        EXPECT_EQ(p.z(0).index, 0);
        EXPECT_EQ(p.z(1).index, -1);
    }
}

// A caption right below a table: absorbed with mergetables down, kept with
// none.
TEST(WfCombine, CaptionBelowATable) {
    for (const char *mode : {"down", "none", "up"}) {
        SCOPED_TRACE(mode);
        zones p(opts(std::string("mergetables=") + mode));
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        wf_zone *t = p.add({{72, 600, 300, 700}, 10, 5});
        p.add({{72, 585, 200, 595}, 10, 1});
        ASSERT_EQ(raised(p.pg.core(), [&] { wf_table_construct_frame(p.pg.ctx, &t->tab, 0, nullptr); }), 0);
        t->tab.frame.istable = 1;  // as the table decision would find it
        ASSERT_EQ(p.run(wf_combine_zones_tables, 7), 0);
        const bool down = std::string(mode) == "down";
        EXPECT_EQ(p.z(1).index, down ? -1 : 1);
        if (down) {
            EXPECT_EQ(p.z(0).tab.frame.nrows, 6u);
            EXPECT_EQ(p.z(0).tab.data.count, 6u);
        }
    }
}

// A layout given up after combining drops the zones with their tables
// (the leak checker sees what is left).
TEST(WfCombine, SkippedLayoutFreesZoneTables) {
    zones p(opts());
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    p.add({{72, 700, 300, 730}, 10, 3});
    p.add({{72, 600, 300, 630}, 10, 3});
    ASSERT_EQ(p.run(wf_combine_zones_phase_1), 0);
    ASSERT_GT(p.z(0).tab.frame.nrows, 0u);
    ASSERT_EQ(raised(p.pg.core(), [&] { wf_skipped_layout(p.pg.ctx); }), 0);
    EXPECT_EQ(p.pg.ctx->lsf->nzones, 1u);
    EXPECT_EQ(p.z(0).tab.data.count, 0u);
}

TEST(WfCombine, NearestZones) {
    zones p(opts());
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    p.add({{72, 700, 300, 720}});
    p.add({{72, 650, 300, 670}});
    p.add({{72, 600, 300, 620}});
    p.add({{400, 680, 500, 690}});  // no horizontal overlap
    double off, gap;
    EXPECT_EQ(wf_get_nearest_down_zone(p.pg.ctx->lsf, 0, &off, &gap), 1);
    EXPECT_EQ(gap, 30);
    EXPECT_EQ(wf_get_nearest_up_zone(p.pg.ctx->lsf, 2, &off, &gap), 1);
    EXPECT_EQ(gap, 30);
    EXPECT_EQ(wf_get_nearest_up_zone(p.pg.ctx->lsf, 0, &off, &gap), -1);
    EXPECT_EQ(gap, 2147483647);
    EXPECT_EQ(wf_get_nearest_down_zone(p.pg.ctx->lsf, 3, &off, &gap), -1);
}

TEST(WfCombine, OverlapMarks) {
    struct row {
        const char *name;
        bas_rect a, b;
        int32_t fa, fb;  // relation bits 0x1 | 0x2 expected
    };
    const row rows[] = {
        {"equal boxes overlapping 0.7", {0, 0, 100, 10}, {30, 0, 130, 10}, 0x3, 0x1},
        {"the second larger", {0, 0, 100, 10}, {30, 0, 230, 10}, 0x3, 0x1},
        {"the first larger", {0, 0, 200, 10}, {130, 0, 230, 10}, 0x1, 0x1},
        {"overlapping 0.3", {0, 0, 100, 10}, {70, 0, 170, 10}, 0, 0},
        {"one inside the other", {0, 0, 100, 10}, {10, 2, 90, 8}, 0, 0},
        {"apart", {0, 0, 100, 10}, {200, 0, 300, 10}, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zones p(opts());
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        p.add({r.a, 10, 1, WF_ZONE_TEXT});
        p.add({r.b, 10, 1, WF_ZONE_TEXT});
        ASSERT_EQ(p.run(wf_check_zones_overlapping, 5), 0);
        EXPECT_EQ(p.z(0).flags & 0x3, r.fa);
        EXPECT_EQ(p.z(1).flags & 0x3, r.fb);
    }
}

void draw(wf_page &pg, const std::u16string &text, double x, double y, double size) {
    for (char16_t c : text) {
        if (c != u' ') pg.add({.text = std::u16string(1, c), .x = x, .y = y, .size = size});
        x += size * 0.5;
    }
}

long ticks = 0;
void count_tick(void *, int) { ++ticks; }

// A zone of 300 lines: its frame stops at the row limit, every word comes
// out, and the ticks stay within a bound linear in the lines.
TEST(WfCombine, ZoneOfManyLines) {
    wf_page_setup tall;
    tall.mediabox = "0 0 612 2000";
    wf_page pg(opts(), tall);
    ASSERT_NE(pg.ctx, nullptr) << pg.message;
    for (int i = 0; i < 300; ++i) draw(pg, u"ab cd " + std::u16string(1, u'a' + i % 26), 72, 1900 - 5.5 * i, 5);
    ASSERT_EQ(pg.finish(), 0);
    ticks = 0;
    pg.ctx->cb.tick_reason = count_tick;
    ASSERT_EQ(raised(pg.core(), [&] { wf_run_page_analysis(pg.ctx); }), 0);
    size_t texts = 0, live = 0;
    for (size_t i = 0; i < pg.ctx->words.count; ++i) texts += zep_bas_us_length(pg.ctx->words.words[i]->text) > 0;
    EXPECT_EQ(texts, 900u);
    const wf_zone *big = nullptr;
    for (size_t i = 0; i < pg.ctx->lsf->nzones; ++i)
        if (pg.ctx->lsf->zones[i]->index >= 0) {
            ++live;
            if (!big || pg.ctx->lsf->zones[i]->tab.data.count > big->tab.data.count) big = pg.ctx->lsf->zones[i];
        }
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(live, 1u);
    EXPECT_EQ(big->tab.frame.nrows, 254u);
    EXPECT_LT(ticks, 3000000) << ticks;
}

}  // namespace

namespace {

long combine_ticks = 0;
void count_combine_tick(void *, int reason) { combine_ticks += reason == WF_TICK_COMBINE; }

}  // namespace

// Combining costs work linear in the zones: a column of lines that join one
// by one (each join used to scan the grown zone's whole neighbourhood
// again), and a heap of zones on one spot, each in a layout cell of its
// own, that never join (every pair used to be tested, and then every
// zone's scan read all the others from the index: the work bound must stop
// that too).
//
// A fragmented page (rows of pairs of one-line zones, each pair a join,
// the rows a little further apart than joins reach) must run to its end
// within the bound: the zones left are those of a run without it.
TEST(WfCombine, WorkStaysLinear) {
    constexpr int n = 3000;
    enum shape { COLUMN, HEAP, FRAGMENTED };
    struct row {
        const char *name;
        shape kind;
        size_t live;     // zones left
        long maxticks;  // the square of the zones would be millions
    };
    const row rows[] = {
        {"a column of lines", COLUMN, 1, 40 * n},
        {"a heap of zones", HEAP, n, 40 * n},
        {"a fragmented page", FRAGMENTED, n / 2, 100 * n},
    };
    const int perrow = 2 * 39;  // about as many pairs across as rows down
    auto make = [&](zones &p, shape kind) {
        for (int i = 0; i < n; ++i) {
            double y = kind == HEAP ? 700 + i % 5 : 40000 - 12.0 * i, x = kind == HEAP ? 72 + i % 7 : 72;
            double w = i % 5 == 4 ? 150 : 250;
            if (kind == FRAGMENTED) {
                // [40] 3 [40] 12 [40] 3 [40] ..., odd rows shifted under the
                // gaps so that no column gutter keeps a pair apart
                const int r = i / perrow, c = i % perrow;
                x = 50 + 95.0 * (c / 2) + 43.0 * (c % 2) + (r % 2 ? 21 : 0);
                y = 2000 - 14.0 * r;
                w = 40;
            }
            wf_zone *z = p.add(
                {{x, y, x + w, y + 10}, 10, 1, WF_ZONE_TEXT | WF_ZONE_REL_MEET, kind == FRAGMENTED ? 0 : 1.2});
            if (kind == HEAP) z->cellids[0] = i + 1;
        }
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zones p(opts());
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        make(p, r.kind);
        combine_ticks = 0;
        p.pg.ctx->cb.tick_reason = count_combine_tick;
        ASSERT_EQ(p.run(wf_combine_zones_phase_1), 0);
        size_t live = 0;
        for (size_t i = 0; i < n; ++i) live += p.z(i).index >= 0;
        EXPECT_EQ(live, r.live);
        EXPECT_LT(combine_ticks, r.maxticks);
        const size_t bound = WF_COMBINE_WORK_BASE + n * WF_COMBINE_WORK_PER_ZONE;
        if (r.kind == HEAP) {
            // past the bound at most one more scan's reading of the index
            EXPECT_LE(p.pg.ctx->combinework, bound + 4 * n);
            continue;
        }
        EXPECT_LT(p.pg.ctx->combinework, bound);
        // the same zones join without the bound
        zones q(opts());
        ASSERT_NE(q.pg.ctx, nullptr) << q.pg.message;
        make(q, r.kind);
        q.pg.ctx->phase = 4;
        ASSERT_EQ(raised(q.pg.core(), [&] { wf_detail::combine_zones_phase_1(q.pg.ctx, SIZE_MAX); }), 0);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(p.z(i).index, q.z(i).index) << i;
    }
}

// Form fields join the zone that holds them without every zone testing
// every field: a page of many small zones, each with a field inside.
TEST(WfCombine, FormFieldsJoinTheirZonesByPosition) {
    constexpr int n = 3000;
    zones p(opts());
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    auto at = [](int i) { return std::pair<double, double>{72.0 + 50 * (i % 10), 40000.0 - 20 * (i / 10)}; };
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = at(i);
        wf_zone *z = p.add({{x, y, x + 40, y + 10}, 10, 1, WF_ZONE_TEXT | WF_ZONE_REL_MEET});
        z->cellids[0] = i + 1;  // a layout cell each: the zones never join
    }
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = at(i);
        p.add({{x + 5, y + 2, x + 25, y + 8}, 10, 1, WF_ZONE_FORMFIELD});
    }
    combine_ticks = 0;
    p.pg.ctx->cb.tick_reason = count_combine_tick;
    ASSERT_EQ(p.run(wf_combine_zones_phase_1), 0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(p.z(i).index, i);
        EXPECT_EQ(p.z(n + i).index, -1) << i;
    }
    // each field's words now carry the number of the zone it lies in
    for (size_t w = 0; w < p.pg.ctx->words.count; ++w) {
        const wf_word *word = p.pg.ctx->words.words[w];
        if (word->id >= 2 * n) EXPECT_EQ(word->zone, (static_cast<int>(word->id) - 2 * n) / 2 + 1) << w;
    }
    EXPECT_LT(combine_ticks, 40 * n) << "every zone against every field is " << n * n;
}

// The nearest zones of every zone at once are those the one-zone search
// finds: zones side by side, stacked, overlapping, of equal edges and of
// several sizes, with a form field and an absorbed zone left out.
TEST(WfCombine, NearestZonesAtOnce) {
    zones p(opts());
    ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
    unsigned seed = 7;
    auto next = [&](unsigned m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % m;
    };
    for (int i = 0; i < 400; ++i) {
        const double x = 20.0 * next(25), y = 12.0 * next(60) + (next(4) == 0 ? 5 : 0);
        const double w = 10.0 + 40.0 * next(6), size = next(5) == 0 ? 0.2 : 6 + 2.0 * next(4);
        p.add({{x, y, x + w, y + (next(8) == 0 ? 0.3 : 10)}, size, 1,
               next(20) == 0 ? WF_ZONE_FORMFIELD : WF_ZONE_TEXT | WF_ZONE_REL_MEET});
    }
    p.pg.ctx->lsf->zones[5]->index = -1;
    const size_t n = p.pg.ctx->lsf->nzones;
    for (bool down : {true, false}) {
        SCOPED_TRACE(down ? "below" : "above");
        std::vector<int> index(n);
        std::vector<double> gap(n);
        ASSERT_EQ(raised(p.pg.core(), [&] { wf_get_nearest_zones(p.pg.ctx, down, index.data(), gap.data()); }), 0);
        size_t found = 0;
        for (size_t i = 0; i < n; ++i) {
            double off, g;
            const int want = down ? wf_get_nearest_down_zone(p.pg.ctx->lsf, static_cast<int>(i), &off, &g)
                                  : wf_get_nearest_up_zone(p.pg.ctx->lsf, static_cast<int>(i), &off, &g);
            EXPECT_EQ(index[i], want) << i;
            EXPECT_EQ(gap[i], g) << i;
            found += want >= 0;
        }
        EXPECT_GT(found, n / 2);
    }
}
