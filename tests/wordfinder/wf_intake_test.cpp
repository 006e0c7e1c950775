// Snippet intake: what is kept, how copies are made, and the rotated-page
// buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <set>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_words.h"

namespace {

constexpr double PI = std::numbers::pi;

std::u16string text_of(const wf_snip &s) {
    return std::u16string(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(s.unicode)),
                          zep_bas_us_length(s.unicode));
}

TEST(WfIntake, RunsOfSpacesLeaveOne) {
    for (bool classes : {true, false}) {
        wf_page pg(classes ? "contentanalysis={useclasses=true}" : "contentanalysis={useclasses=false}");
        ASSERT_NE(pg.ctx, nullptr);
        double x = 0;
        for (const char16_t *t : {u"a", u" ", u"\u00A0", u" ", u"b", u" "}) {
            EXPECT_EQ(pg.add({.text = t, .x = x}), 0);
            x += 5;
        }
        ASSERT_EQ(pg.stored(), classes ? 4u : 2u);
        EXPECT_EQ(text_of(pg.copy(1)), classes ? u" " : u"b");
        EXPECT_EQ(wf_cur_line_count(pg.ctx), pg.stored());
    }
}

// The same on a page with /Rotate, whose runs wait for the end of the page.
TEST(WfIntake, RunsOfSpacesLeaveOneOnRotatedPages) {
    wf_page pg("contentanalysis={useclasses=true}", {.rotate = 270});
    ASSERT_NE(pg.ctx, nullptr);
    for (const char16_t *t : {u" ", u"a", u" ", u" ", u"b"}) EXPECT_EQ(pg.add({.text = t}), 0);
    EXPECT_EQ(pg.stored(), 4u);
    ASSERT_EQ(pg.finish(), 0);
    EXPECT_GE(wf_get_number_snip_lines(pg.ctx), 1u);
}

TEST(WfIntake, CopiesOwnTheirTextAndStayPut) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr);
    ASSERT_EQ(pg.add({.text = u"first glyph with a text longer than sixteen units"}), 0);
    const wf_snip *first = &pg.copy(0);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(pg.add({.text = u"x", .x = static_cast<double>(i)}), 0);
    EXPECT_EQ(first, &pg.copy(0));
    EXPECT_EQ(text_of(*first), u"first glyph with a text longer than sixteen units");
    EXPECT_EQ(pg.copy(2000).matrix.e, 1999);
}

TEST(WfIntake, CopyAdjustsWidthsAndHeights) {
    wf_page pg("contentanalysis={dropcapsize=20}");
    ASSERT_NE(pg.ctx, nullptr);
    // zero width
    ASSERT_EQ(pg.add({.text = u"a", .advance = 0}), 0);
    EXPECT_EQ(pg.copy(0).width, 0.0001);
    // wide spaces, horizontal and vertical baselines: one space width along
    // the baseline
    ASSERT_EQ(pg.add({.text = u"b", .x = 0, .y = 700}), 0);
    ASSERT_EQ(pg.add({.text = u" ", .x = 10, .y = 700, .advance = 3000}), 0);
    EXPECT_EQ(pg.copy(2).width, 2.5);
    EXPECT_EQ(pg.copy(2).end.x, 12.5);
    EXPECT_EQ(pg.copy(2).end.y, 700);
    ASSERT_EQ(pg.add({.text = u"c", .x = 300, .y = 100, .alpha = PI / 2}), 0);
    ASSERT_EQ(pg.add({.text = u" ", .x = 300, .y = 110, .alpha = PI / 2, .advance = 3000}), 0);
    EXPECT_EQ(pg.copy(4).width, 2.5);
    EXPECT_EQ(pg.copy(4).end.x, 300);
    EXPECT_EQ(pg.copy(4).end.y, 112.5);
    // a slanted wide space keeps its width
    ASSERT_EQ(pg.add({.text = u"d"}), 0);
    ASSERT_EQ(pg.add({.text = u" ", .x = 5, .alpha = 0.5, .advance = 3000}), 0);
    EXPECT_EQ(pg.copy(6).width, 30);
    // large glyphs get a reduced box height
    ASSERT_EQ(pg.add({.text = u"E", .size = 40}), 0);
    EXPECT_DOUBLE_EQ(pg.copy(7).boxfontsize(), 32);
    EXPECT_DOUBLE_EQ(pg.copy(7).boxhvec().y, 32);
    EXPECT_EQ(pg.copy(6).boxfontsize(), 10);
    // the include-box index goes without includeboxorder
    EXPECT_EQ(pg.copy(0).includebox, 0);
}

// A run is copied alike whether it is the first with its text or a later
// one, whose text is already shared: each case twice, on lines of its own
// after a letter, and the copies agree byte for byte but for the height.
TEST(WfIntake, LaterRunsCopiedAsTheFirst) {
    wf_page pg("contentanalysis={useclasses=true dropcapsize=20}");
    ASSERT_NE(pg.ctx, nullptr);
    const wf_glyph_setup cases[] = {
        {.text = u"a", .advance = 0},                      // zero width
        {.text = u" ", .advance = 3000},                   // wide space
        {.text = u" ", .alpha = PI / 2, .advance = 3000},  // on a vertical baseline
        {.text = u" ", .alpha = 0.5, .advance = 3000},     // slanted: kept
        {.text = u"E", .size = 40},                        // box scaled
        {.text = u"\u00E9", .fontid = 2},
    };
    std::vector<std::vector<unsigned char>> first;
    double y = 780;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t k = 0; k < std::size(cases); ++k, y -= 30) {
            SCOPED_TRACE(k);
            ASSERT_EQ(pg.add({.text = u"x", .x = 72, .y = y}), 0);
            wf_glyph_setup g = cases[k];
            g.x = 77;
            g.y = y;
            ASSERT_EQ(pg.add(g), 0);
            wf_snip c = pg.copy(static_cast<int>(pg.stored() - 1));
            // the one field that differs: the height on the page
            c.matrix.f = c.end.y = 0;
            const auto *b = reinterpret_cast<const unsigned char *>(&c);
            if (pass == 0) {
                first.emplace_back(b, b + sizeof c);
            } else {
                EXPECT_EQ(std::memcmp(first[k].data(), b, sizeof c), 0);
            }
        }
    }
}

// Once its line is cut into words, a space run no word holds leaves the
// line for the shared stand-in, and the chunks of such copies are freed
// while the page's later lines are cut; a space run a word takes (its text
// goes on past the space) stays, and so do the words.
TEST(WfIntake, CutSpacesLeaveTheirLines) {
    wf_page pg("contentanalysis={useclasses=true}");
    ASSERT_NE(pg.ctx, nullptr);
    constexpr int LINES = 60, PAIRS = 10;  // 600 space runs: chunks 64 to 1024 copies
    for (int li = 0; li < LINES; ++li) {
        const double y = 760 - 12 * li;
        double x = 72;
        for (int k = 0; k < PAIRS; ++k) {
            const bool last = li == LINES - 1 && k == PAIRS - 1;
            for (const char16_t *t : {u"a", u"b", last ? u" z" : u" "}) {
                ASSERT_EQ(pg.add({.text = t, .x = x, .y = y, .advance = last && t[0] == u' ' ? 1000.0 : 500.0}), 0);
                x += 5;
            }
        }
    }
    ASSERT_EQ(pg.finish(), 0);
    // the last line ends in a run that starts with a space
    ASSERT_EQ(wf_space_copy_count(pg.ctx), size_t{LINES * PAIRS});
    const wf_snip *held = wf_space_copy_at(pg.ctx, LINES * PAIRS - 1);
    ASSERT_NE(held, nullptr);
    int rc = -2;
    ASSERT_EQ(raised(pg.core(), [&] { rc = zep_wf_acquire_page_words_list(pg.ctx); }), 0);
    ASSERT_GE(rc, 0);

    const wf_snip *standin = wf_dropped_space(pg.ctx);
    ASSERT_NE(standin, nullptr);
    EXPECT_TRUE(standin->classword & WF_CLASS_SPACE);
    EXPECT_EQ(text_of(*standin), u" ");
    size_t dropped = 0, letters = 0;
    for (size_t li = 0; li < wf_get_number_snip_lines(pg.ctx); ++li)
        for (size_t i = 0; i < wf_get_num_snips_in_line(pg.ctx, static_cast<long>(li)); ++i) {
            const wf_snip *s = wf_get_snip_from_line(pg.ctx, static_cast<long>(li), static_cast<long>(i));
            if (s == standin) ++dropped;
            else if (s != held) ++letters;
        }
    EXPECT_EQ(dropped, size_t{LINES * PAIRS - 1});
    EXPECT_EQ(letters, size_t{2 * LINES * PAIRS});
    // the first chunks are gone; the held run's chunk is kept
    EXPECT_EQ(wf_space_copy_at(pg.ctx, 0), nullptr);
    EXPECT_EQ(wf_space_copy_at(pg.ctx, LINES * PAIRS - 1), held);

    // the words read their runs: every "ab", and "z" from the held run
    std::vector<std::u16string> texts;
    for (int i = 0; i < zep_wf_get_num_of_words(pg.ctx); ++i) {
        const wf_word *w = zep_wf_get_nth_word(pg.ctx, i);
        texts.emplace_back(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(w->text)),
                           zep_bas_us_length(w->text));
        for (uint32_t g = 0; g < w->glyphcount; ++g) EXPECT_NE(w->glyphs[g].snip, standin);
        if (texts.back() == u"z") {
            ASSERT_EQ(w->glyphcount, 1u);
            EXPECT_EQ(w->glyphs[0].snip, held);
            EXPECT_EQ(w->glyphs[0].charoffset, 1);
            EXPECT_EQ(text_of(*held), u" z");
        }
    }
    ASSERT_EQ(texts.size(), size_t{LINES * PAIRS + 1});
    EXPECT_EQ(std::count(texts.begin(), texts.end(), u"ab"), LINES * PAIRS);
    EXPECT_EQ(texts.back(), u"z");
}

TEST(WfIntake, NonFiniteRunsAreDropped) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    wf_snip_in s = pg.glyph({.text = u"a"});
    for (double bad : {nan, inf, -inf}) {
        wf_snip_in t = s;
        t.fsvec.y = bad;
        EXPECT_EQ(pg.add(t), 0);
        t = s;
        t.rotsin = bad;
        EXPECT_EQ(pg.add(t), 0);
        t = s;
        t.leading = bad;
        EXPECT_EQ(pg.add(t), 0);
    }
    EXPECT_EQ(pg.stored(), 0u);
    EXPECT_EQ(pg.ctx->dropped, 9u);
    // huge and negative values are numbers
    s.width = -1e300;
    s.matrix.e = 1e308;
    EXPECT_EQ(pg.add(s), 0);
    EXPECT_EQ(pg.stored(), 1u);
}

// On a page with /Rotate 90 the runs wait for the end of the page: when
// fewer than twice as many are horizontal as not, all are turned upright.
TEST(WfIntake, RotatedPageTurnsMostlyTurnedText) {
    for (int horizontal : {3, 4}) {
        wf_page pg("", {.rotate = 90});
        ASSERT_NE(pg.ctx, nullptr);
        for (int i = 0; i < horizontal; ++i) ASSERT_EQ(pg.add({.text = u"h", .x = 10.0 * i, .y = 100}), 0);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(pg.add({.text = u"r", .x = 300, .y = 10.0 * i, .alpha = PI / 2}), 0);
        EXPECT_EQ(wf_cur_line_count(pg.ctx), 0u);
        EXPECT_EQ(pg.ctx->rotbuf.count, static_cast<size_t>(horizontal + 2));
        ASSERT_EQ(pg.finish(), 0);
        EXPECT_GE(pg.ctx->nlines, 1u);
        EXPECT_EQ(pg.ctx->rotbuf.count, 0u);
        const bool turned = horizontal < 4;
        for (int i = 0; i < horizontal + 2; ++i)
            EXPECT_EQ((pg.copy(i).frameflag & WF_FRAME_ROTATED) != 0, turned) << horizontal << " " << i;
        // the turned runs: the vertical ones now run along the page's width
        if (turned) {
            EXPECT_NEAR(pg.copy(horizontal).alpha, PI, 1e-12);
        }
    }
}

TEST(WfIntake, RemovedCharactersAreDropped) {
    // the joiners go before any folding
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr);
    ASSERT_EQ(pg.add({.text = u"\u200D"}), 0);
    ASSERT_EQ(pg.add({.text = u"B"}), 0);
    ASSERT_EQ(pg.stored(), 1u);
    EXPECT_EQ(text_of(pg.copy(0)), u"B");
}

TEST(WfBullets, PossibleBullets) {
    wf_page pg("structureanalysis={bullets={{fontname=Helvetica bulletchars={x}} {bulletchars={y}} "
               "{fontname=ZapfDingbats}}}");
    ASSERT_NE(pg.ctx, nullptr);
    const int helv = pg.font("Helvetica"), zapf = pg.font("ZapfDingbats");
    ASSERT_GE(helv, 0);
    ASSERT_GE(zapf, 0);
    const struct {
        unsigned ch;
        int font;
        int want;
    } rows[] = {
        {0x2022, helv, 1}, {0x2022, 99, 1}, {0x25CF, helv, 1}, {0x25D0, helv, 0},
        {'n', zapf, 1},    {'n', helv, 0},  {'x', helv, 1},    {'x', zapf, 1},
        {'y', helv, 1},    {'y', 7, 1},     {'z', helv, 0},
    };
    for (const auto &r : rows) EXPECT_EQ(wf_ucval_possible_bullet(pg.ctx, r.ch, r.font), r.want) << r.ch;
    EXPECT_EQ(wf_word_default_bullet_font(pg.ctx, zapf), 1);
    EXPECT_EQ(wf_word_default_bullet_font(pg.ctx, helv), 0);
    EXPECT_EQ(wf_word_default_bullet_font(pg.ctx, 1000), 0);
    // the table is sorted; the joining rows
    for (size_t i = 1; i < std::size(zep_wf_bullets); ++i) EXPECT_LT(zep_wf_bullets[i - 1].code, zep_wf_bullets[i].code);
    EXPECT_EQ(wf_find_bullet(0xB7)->joins, 1u);
    EXPECT_EQ(wf_find_bullet(0x2022)->joins, 0u);
}

TEST(WfBullets, NoUserBullets) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr);
    EXPECT_EQ(wf_ucval_possible_bullet(pg.ctx, 'x', pg.font("Helvetica")), 0);
    EXPECT_EQ(wf_ucval_possible_bullet(pg.ctx, 0x274F, pg.font("Helvetica")), 1);
}

// A further page's word finder on the handle storage spare, with pg's
// settings.
wf_context *start_on_spare(wf_page &pg, wf_spare *spare) {
    wf_context *c =
        zep_wf_start_word_finder(pg.core(), &pg.ctx->cb, pg.ctx->document, 1, 600, 800, &pg.ctx->opts);
    zep_wf_use_spare(c, spare);
    return c;
}

// Freed blocks are reused by size class, and a page hands at most the kept
// bound of them to the next one: memory does not follow the largest page.
TEST(WfBlocks, ReusedByClassAndKeptWithinBound) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr) << pg.message;
    bas_core *core = pg.core();
    wf_spare *spare = zep_wf_spare_new(core);
    auto start = [&] { return start_on_spare(pg, spare); };
    wf_context *a = start();
    size_t got = 0;
    void *p = wf_block_get(a, 100, &got);
    EXPECT_EQ(got, 128u);
    wf_block_put(a, p, got);
    size_t got2 = 0;
    EXPECT_EQ(wf_block_get(a, 65, &got2), p);  // same class: the freed block
    EXPECT_EQ(got2, 128u);
    wf_block_put(a, p, got2);
    // 4 MB of 1 KB blocks and one past the largest class freed on the page
    std::vector<void *> held;
    for (int i = 0; i < 4096; ++i) held.push_back(wf_block_get(a, 1000, &got));
    void *large = wf_block_get(a, WF_BLOCK_MAX + 1, &got);
    EXPECT_EQ(got, WF_BLOCK_MAX + 1);
    wf_block_put(a, large, got);
    for (void *b : held) wf_block_put(a, b, 1024);
    EXPECT_EQ(a->blocks.bytes, 4096u * 1024 + 128);
    zep_wf_stop_word_finder(a);
    wf_context *b = start();
    EXPECT_GT(b->blocks.bytes, 0u);
    EXPECT_LE(b->blocks.bytes, size_t{1} << 20);
    zep_wf_stop_word_finder(b);
    zep_wf_spare_delete(spare);
}

// A word longer than a segment keeps its entries in segments, whether it
// was made at once or grew entry by entry, beside short words that grow in
// the shared chunks, without one entry landing on another's. On a handle
// the next page's words take the chunks of the last one; a document's
// close gives back all but a few.
TEST(WfBlocks, LongWordSegmentsServeTheNextPage) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr) << pg.message;
    bas_core *core = pg.core();
    wf_spare *spare = zep_wf_spare_new(core);
    auto start = [&] { return start_on_spare(pg, spare); };
    // a word of n entries numbered from tag on: room for r reserved, as
    // word formation does, then pushed one by one (growing past r)
    auto word = [](wf_context *c, size_t n, int tag, size_t r) {
        wf_word *w = nullptr;
        wf_create_word(c, &w);
        wf_word_reserve_glyphs(c, w, r);
        for (size_t i = 0; i < n; ++i) {
            wf_word_glyph g{};
            g.runindex = tag + static_cast<int>(i);
            wf_word_push_glyph(c, w, g);
        }
        return w;
    };
    auto intact = [](const wf_word *w, size_t n, int tag) {
        if (w->glyphcount != n) return false;
        for (size_t i = 0; i < n; ++i)
            if (w->glyphs[i].runindex != tag + static_cast<int>(i)) return false;
        return true;
    };
    wf_context *a = start();
    std::set<const wf_word_glyph *> first_page;
    for (const size_t n : {9000, 5000}) {
        const wf_word *w = word(a, n, 0, n);
        ASSERT_NE(w->glyphs.segments(), nullptr);
        for (size_t k = 0; k * WF_GLYPH_SEGMENT < n; ++k) first_page.insert(w->glyphs.segments()[k]);
    }
    zep_wf_stop_word_finder(a);

    wf_context *b = start();
    struct made {
        const wf_word *w;
        size_t n;
        int tag;
    };
    std::vector<made> words;
    words.push_back({word(b, 4500, 100000, 4500), 4500, 100000});
    for (size_t k = 0; k < 2; ++k) EXPECT_EQ(first_page.count(words[0].w->glyphs.segments()[k]), 1u) << k;
    // short words between, each growing past its room
    for (size_t k = 1; k <= 40; ++k) {
        const int tag = 200000 + 1000 * static_cast<int>(k);
        words.push_back({word(b, 3 * k + 7, tag, 3 * k), 3 * k + 7, tag});
    }
    // one that grows from a short run into segments, and one of exactly a
    // segment that then grows by one
    words.push_back({word(b, 12000, 300000, 3), 12000, 300000});
    words.push_back({word(b, WF_GLYPH_SEGMENT + 1, 400000, WF_GLYPH_SEGMENT), WF_GLYPH_SEGMENT + 1, 400000});
    for (const made &m : words) EXPECT_TRUE(intact(m.w, m.n, m.tag)) << m.tag;
    zep_wf_stop_word_finder(b);

    zep_wf_spare_trim(spare);
    wf_context *c = start();
    int kept = 0;
    while (void *chunk = wf_spare_take_glyph_chunk(c)) {
        zep_bas_free(core, chunk);
        ++kept;
    }
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 4);
    zep_wf_stop_word_finder(c);
    zep_wf_spare_delete(spare);
}


bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Leading, character spacing and colour live beside the copies, in records
// shared by runs in a row that agree; a run of more than one unit keeps its
// own, with its advance end. Every value reads back bit for bit.
TEST(WfIntake, SideValuesReadBackBitForBit) {
    struct row {
        const char16_t *text;
        double leading, charspacing;
        int colorid;
        bas_vector advend;
        bool newrecord;  // the run starts a record
    };
    const double tiny = std::numeric_limits<double>::denorm_min();
    const row rows[] = {
        {u"a", 12, 0, -1, {5, 0}, true},
        {u"b", 12, 0, -1, {10, 0}, false},          // agrees: shares
        {u"c", 12, -0.0, -1, {15, 0}, true},        // -0 is not +0
        {u"d", 12, -0.0, 3, {20, 0}, true},         // colour differs
        {u"fi", 12, -0.0, 3, {25.1, 0.3}, true},    // two units: its own
        {u"e", 12, -0.0, 3, {30, 0}, true},         // after a run's own record
        {u"g", tiny, 1e300, 7, {35, 0}, true},
        {u"\U0001D400", tiny, 1e300, 7, {1.0 / 3, -2.0 / 3}, true},  // a surrogate pair: two units
    };
    wf_page pg("contentanalysis={useclasses=false}");
    ASSERT_NE(pg.ctx, nullptr);
    uint32_t last = 0;
    double x = 0;
    for (const row &r : rows) {
        wf_snip_in s = pg.glyph({.text = r.text, .x = x});
        s.leading = r.leading;
        s.charspacing = r.charspacing;
        s.colorid = r.colorid;
        s.advend = r.advend;
        ASSERT_EQ(pg.add(s), 0);
        x += 5;
        const wf_snip &c = pg.copy(static_cast<int>(pg.stored() - 1));
        EXPECT_TRUE(same_bits(wf_snip_leading(pg.ctx, c), r.leading));
        EXPECT_TRUE(same_bits(wf_snip_charspacing(pg.ctx, c), r.charspacing));
        EXPECT_EQ(wf_snip_colorid(pg.ctx, c), r.colorid);
        EXPECT_EQ(c.side != last, r.newrecord) << x;
        if (std::char_traits<char16_t>::length(r.text) > 1) {
            EXPECT_TRUE(same_bits(wf_snip_advend(pg.ctx, c).x, r.advend.x));
            EXPECT_TRUE(same_bits(wf_snip_advend(pg.ctx, c).y, r.advend.y));
        }
        last = c.side;
    }
    EXPECT_EQ(zep_bas_vtr_size(pg.ctx->sides), 7);
    // a record never taken in reads as none
    wf_snip none{};
    EXPECT_EQ(wf_snip_leading(pg.ctx, none), 0);
    EXPECT_EQ(wf_snip_colorid(pg.ctx, none), -1);
    none.side = 1000;
    EXPECT_EQ(wf_snip_colorid(pg.ctx, none), -1);
}

// A run's own advance end turns with the run and with it alone: a copy of
// the run gets its own record, and a shared record never turns.
TEST(WfIntake, OwnAdvanceEndTurnsWithItsRun) {
    wf_page pg("", {.rotate = 90});
    ASSERT_NE(pg.ctx, nullptr);
    wf_snip_in s = pg.glyph({.text = u"ffi", .x = 300, .y = 10, .alpha = PI / 2});
    s.advend = bas_vector{300.25, 17.125};
    ASSERT_EQ(pg.add(s), 0);
    wf_snip_in one = pg.glyph({.text = u"r", .x = 300, .y = 30, .alpha = PI / 2});
    ASSERT_EQ(pg.add(one), 0);
    wf_snip &run = pg.copy(0);
    wf_snip *copy = wf_copy_snip(pg.ctx, &run);
    EXPECT_NE(copy->side, run.side);
    const wf_snip &shared = pg.copy(1);
    const bas_vector shared_before = wf_snip_advend(pg.ctx, shared);
    ASSERT_EQ(pg.finish(), 0);
    ASSERT_TRUE(run.frameflag & WF_FRAME_ROTATED);
    const bas_matrix &M = pg.ctx->rotmatrix;
    const bas_vector want{M.a * s.advend.x + M.c * s.advend.y + M.e, M.b * s.advend.x + M.d * s.advend.y + M.f};
    EXPECT_TRUE(same_bits(wf_snip_advend(pg.ctx, run).x, want.x));
    EXPECT_TRUE(same_bits(wf_snip_advend(pg.ctx, run).y, want.y));
    // the copy was not in the page's runs: it stays as it was
    EXPECT_EQ(wf_snip_advend(pg.ctx, *copy).x, 300.25);
    EXPECT_EQ(wf_snip_advend(pg.ctx, *copy).y, 17.125);
    EXPECT_EQ(wf_snip_advend(pg.ctx, shared).x, shared_before.x);
    EXPECT_EQ(wf_snip_advend(pg.ctx, shared).y, shared_before.y);
}

}  // namespace

// The page's scratch memory: small requests grow by doubling and stay for
// the next page, a large one takes exactly what it asks (a doubled block of
// a million-word page's sweep was its largest buffer) and is freed when its
// pass ends.
TEST(WfScratch, LargeRequestSizedExactlyAndFreedAfterItsPass) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr) << pg.message;
    wf_spare *spare = zep_wf_spare_new(pg.core());
    wf_context *a = start_on_spare(pg, spare);
    ASSERT_NE(wf_scratch(a, WF_SCRATCH_SWEEP, 5000), nullptr);
    EXPECT_EQ(a->scratchcap[WF_SCRATCH_SWEEP], 8192u);
    void *small = wf_scratch(a, WF_SCRATCH_SWEEP, 8000);
    EXPECT_EQ(wf_scratch(a, WF_SCRATCH_SWEEP, 100), small);
    wf_scratch_trim(a, WF_SCRATCH_SWEEP);
    EXPECT_EQ(a->scratch[WF_SCRATCH_SWEEP], small);
    const size_t large = 3 * (size_t{1} << 20) + 8;
    auto *p = static_cast<unsigned char *>(wf_scratch(a, WF_SCRATCH_SWEEP, large));
    ASSERT_NE(p, nullptr);
    p[0] = p[large - 1] = 1;
    EXPECT_EQ(a->scratchcap[WF_SCRATCH_SWEEP], large);
    wf_scratch_trim(a, WF_SCRATCH_SWEEP);
    EXPECT_EQ(a->scratch[WF_SCRATCH_SWEEP], nullptr);
    EXPECT_EQ(a->scratchcap[WF_SCRATCH_SWEEP], 0u);
    wf_scratch(a, WF_SCRATCH_SWEEP, 600000);
    EXPECT_EQ(a->scratchcap[WF_SCRATCH_SWEEP], size_t{1} << 20);
    zep_wf_stop_word_finder(a);
    wf_context *b = start_on_spare(pg, spare);
    EXPECT_EQ(b->scratchcap[WF_SCRATCH_SWEEP], size_t{1} << 20);  // kept for the next page
    zep_wf_stop_word_finder(b);
    zep_wf_spare_delete(spare);
}
