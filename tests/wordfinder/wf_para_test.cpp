// Paragraphs: the line records of an ordered word list and the comparison
// of each line with its neighbours, checked by the states logged and by
// the paragraph starts (0x1) and ends (0x8) on the words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_word_maker.h"
#include "core/bas_raise.h"
#include "tests/support/zep_logfile.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_images.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_zones.h"

namespace {

constexpr double PI = std::numbers::pi;

std::string narrow(const std::u16string &s) {
    std::string o;
    for (char16_t c : s) o += c < 0x80 ? static_cast<char>(c) : '?';
    return o;
}

// A page whose words are made by hand, line by line, in reading order: a
// character is half its size wide, words stand 0.3 sizes apart.
struct para_page {
    wf_page pg;
    wf_word_maker m;
    log_file log;
    std::vector<wf_word *> words;
    // the log without the quotes around texts
    std::string logged() const {
        std::string t = log.text();
        std::erase(t, '"');
        return t;
    }
    int lines = 0;

    para_page() : pg(""), m(pg), log(pg.core(), "wordfinder 4") {
        pg.ctx->log[WF_LOG_WF4] = 1;
        pg.ctx->phase = 6;
        pg.ctx->opts.linespacing = 0;
        pg.ctx->opts.granularity = 4;
        // the paragraph passes alone: the list passes have tests of their own
        pg.ctx->opts.list = 0;
    }
    // The words of t split at spaces, from (x, y), as one ordered line.
    std::vector<wf_word *> line(const std::u16string &t, double x, double y, double size = 10) {
        std::vector<wf_word *> out;
        size_t i = 0;
        while (i <= t.size()) {
            size_t j = t.find(u' ', i);
            if (j == std::u16string::npos) j = t.size();
            const std::u16string w = t.substr(i, j - i);
            if (!w.empty()) {
                out.push_back(m.word(m.text(w, x, y, size), lines));
                x += static_cast<double>(w.size()) * size / 2 + 0.3 * size;
            }
            i = j + 1;
        }
        add(out);
        return out;
    }
    // Words made elsewhere, as one ordered line.
    void add(const std::vector<wf_word *> &ws) {
        ws.front()->flags1 |= 0x1000;
        ws.back()->flags1 |= 0x4000;
        for (wf_word *w : ws) {
            w->line = lines;
            w->logical = static_cast<int>(words.size());
            words.push_back(w);
        }
        ++lines;
    }
    void run() { wf_set_paragraph(pg.ctx, words.data(), words.size()); }
    // The words with "[" before a paragraph start and "]" after a
    // paragraph end.
    std::string marks() const {
        std::string o;
        for (const wf_word *w : words) {
            if (!o.empty()) o += ' ';
            if (w->flags2 & 0x1) o += '[';
            o += narrow(wf_word_text(w));
            if (w->flags2 & 0x8) o += ']';
        }
        return o;
    }
    int index(const wf_word *w) const {
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i] == w) return static_cast<int>(i);
        return -1;
    }
};

struct text_line {
    const char16_t *text;
    double x, y, size;
};

}  // namespace

// One row per state the comparison of lines can reach without drawn rules
// or confirmed list labels: the state is checked by its log line, the
// effect by the paragraph starts and ends.
TEST(WfPara, StateTable) {
    using tweak = std::function<void(para_page &)>;
    struct row {
        const char *what;
        int linespacing;
        std::vector<text_line> lines;
        const char *logged;
        const char *marks;
        tweak before = nullptr;
    };
    auto flags1 = [](int word, int32_t bits) { return [=](para_page &p) { p.words[static_cast<size_t>(word)]->flags1 |= bits; }; };
    // table cells: {row, column} per word (row -1: no table), each word a cell start
    auto cells = [](std::vector<std::pair<int, int>> rc) {
        return [=](para_page &p) {
            for (size_t i = 0; i < rc.size(); ++i) {
                if (rc[i].first < 0) continue;
                wf_word_ext &e = wf_word_ext_mut(p.pg.ctx, p.words[i]);
                e.index2[0] = rc[i].first;
                e.index2[1] = rc[i].second;
                p.words[i]->flags1 |= 0x10000;
            }
        };
    };
    const row rows[] = {
        {"a page with one word", 0, {{u"Alone", 72, 700, 10}}, "state_02 for line, word: Alone", "[Alone"},
        {"first line", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 688, 10}}, "state_01 for line, word: Aaaa",
         "[Aaaa bbbb Cccc dddd"},
        {"gap of 14 at medium spacing", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 676, 10}}, "state_02",
         "[Aaaa bbbb Cccc dddd"},
        {"gap of 16 at medium spacing", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 674, 10}},
         "Vertical gap_1 for line, word: Cccc\n\tSet Paragraph state for line, vertical gap, word: Cccc",
         "[Aaaa bbbb] [Cccc dddd"},
        {"gap of 29 at large spacing", 2, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 661, 10}}, "state_02",
         "[Aaaa bbbb Cccc dddd"},
        {"gap of 31 at large spacing", 2, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 659, 10}},
         "Vertical gap_1 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd"},
        {"2-point line after 12-point text", 0, {{u"Aaaa bbbb", 72, 700, 12}, {u"Cccc dddd", 72, 695, 2}},
         "Vertical gap_1 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd"},
        {"gap grows against the gap before", 0,
         {{u"Aaaa", 72, 700, 10}, {u"Bbbb", 72, 688, 10}, {u"Cccc", 72, 673, 10}},
         "Vertical gap_2 for line, word: Cccc", "[Aaaa Bbbb] [Cccc"},
        {"gap shrinks against the gap after", 0,
         {{u"Aaaa", 72, 700, 10}, {u"Bbbb", 72, 685, 10}, {u"Cccc", 72, 673, 10}},
         "Vertical gap_3 for line, word: Bbbb", "[Aaaa] [Bbbb Cccc"},
        {"content word of another direction", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 688, 10}},
         "state_03 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd",
         [](para_page &p) {
             // the first word of the upper line is its label: its content word is turned
             p.words[0]->flags1 |= 0x40;
             p.words[1]->alpha = 0.3;
         }},
        {"line before the previous one", 0, {{u"Aaaa bbbb", 300, 700, 10}, {u"Cccc", 72, 688, 10}},
         "state_04 for line, word: Cccc", "[Aaaa bbbb] [Cccc"},
        {"line after and above the previous one", 0, {{u"Aaaa", 72, 700, 10}, {u"Cccc", 200, 720, 10}},
         "state_05 for line, word: Cccc", "[Aaaa] [Cccc"},
        {"image zone between the lines' zones", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 688, 10}},
         "state_10 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd",
         [](para_page &p) {
             // zone order: text, image, text
             wf_context *ctx = p.pg.ctx;
             ctx->opts.imagesinlayout = 1;
             wf_zone t = wf_zone_template();
             t.flags = WF_ZONE_TEXT;
             wf_add_zone(ctx, t);
             wf_add_zone(ctx, t);
             const wf_image_info im{72, 650, 100, 30, 0, 0, 0, 0};
             zep_wf_add_page_image(ctx, &im);
             wf_add_image_zones(ctx);
             std::swap(ctx->lsf->zones[1], ctx->lsf->zones[2]);
             p.words[0]->zone = p.words[1]->zone = 1;
             p.words[2]->zone = p.words[3]->zone = 2;
         }},
        {"out of a table row", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 688, 10}},
         "state_11 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd", [](para_page &p) { wf_word_ext_mut(p.pg.ctx, p.words[0]).index2[0] = 0; }},
        {"lowercase cells and rows of a grid start paragraphs", 0,
         {{u"Aaaa bbbb", 72, 700, 10}, {u"cccc Dddd", 72, 688, 10}}, "state_11 for line, word: cccc",
         "[Aaaa] [bbbb] [cccc] [Dddd", cells({{0, 0}, {0, 1}, {1, 0}, {1, 1}})},
        {"a lowercase line after a grid", 0,
         {{u"Aaaa Bbbb", 72, 700, 10}, {u"Cccc Dddd", 72, 688, 10}, {u"eeee ffff", 72, 676, 10}},
         "state_11 for line, word: eeee", "[Aaaa] [Bbbb] [Cccc] [Dddd] [eeee ffff",
         cells({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {-1, -1}, {-1, -1}})},
        {"running text taken for a table of one column", 0,
         {{u"Aaaa bbbb", 72, 700, 10}, {u"cccc dddd", 72, 688, 10}, {u"eeee ffff", 72, 676, 10}},
         "state_11 for line, word: eeee", "[Aaaa bbbb cccc dddd eeee ffff",
         [=](para_page &p) {
             // at granularity word, so that the records without a start stay apart
             p.pg.ctx->opts.granularity = 1;
             cells({{0, 0}, {0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0}})(p);
         }},
        {"a short CJK line with no gap and no indent ends its paragraph", 0,
         {{u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 72, 700, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u3002", 72, 688, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 72, 676, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u3002", 72, 664, 10}},
         "state_02", "[?????????? ?????] [?????????? ??????????"},
        {"a CJK line short by two characters or less continues", 0,
         {{u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 72, 700, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b", 72, 688, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 72, 676, 10}},
         "state_02", "[?????????? ???????? ??????????"},
        {"an indented CJK line after a short one opens a paragraph, though the short one opened its own", 0,
         {{u"\u4e00\u4e8c\u4e09\u3002", 72, 700, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 82, 688, 10},
          {u"\u4e00\u4e8c\u4e09\u3002", 72, 676, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 82, 664, 10}},
         "state_02", "[????] [?????????? ????] [??????????"},
        {"an indented CJK line after a full one continues", 0,
         {{u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u4e00\u4e8c", 72, 700, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 82, 688, 10},
          {u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341", 82, 676, 10}},
         "state_02", "[???????????? ?????????? ??????????"},
        {"font change at an aligned start after a superscript", 0,
         {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 680, 14}}, "state_13 for line, word: Cccc",
         "[Aaaa bbbb] [Cccc dddd", flags1(1, 0x1)},
        {"font change at an aligned start", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 680, 14}},
         "state_14 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd"},
        {"font change at another start after a superscript", 0,
         {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 100, 680, 14}}, "state_16 for line, word: Cccc",
         "[Aaaa bbbb] [Cccc dddd", flags1(1, 0x1)},
        {"font change at another start", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 100, 680, 14}},
         "state_17 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd"},
        {"rule mark on the content word", 0, {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 100, 688, 10}},
         "state_18 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd",
         [](para_page &p) { p.words[2]->flags2 |= 0x10000; }},
        {"last line of a block", 0,
         {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 688, 10}, {u"Eeee ffff", 100, 676, 10}},
         "state_19 for line, word: Eeee", "[Aaaa bbbb Cccc dddd] [Eeee ffff"},
        {"indented first line", 0,
         {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 90, 688, 10}, {u"Eeee ffff", 72, 676, 10},
          {u"Gggg hhhh", 72, 664, 10}},
         "state_20 for line, word: Cccc", "[Aaaa bbbb] [Cccc dddd Eeee ffff Gggg hhhh"},
        {"hanging line after a label line", 0,
         {{u"\u2022 Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 80, 688, 10}, {u"Eeee ffff", 60, 676, 10},
          {u"Gggg hhhh", 60, 664, 10}},
         "state_21 for line, word: Eeee", "[? Aaaa bbbb Cccc dddd] [Eeee ffff Gggg hhhh", flags1(0, 0x40)},
        {"line after a label line", 0,
         {{u"\u2022 Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 80, 688, 10}, {u"Eeee ffff", 80, 676, 10},
          {u"Gggg hhhh", 60, 664, 10}, {u"Iiii jjjj", 60, 652, 10}},
         "state_22 for line, word: Gggg", "[? Aaaa bbbb Cccc dddd Eeee ffff] [Gggg hhhh Iiii jjjj", flags1(0, 0x40)},
        {"start differs from both neighbours", 0,
         {{u"Aaaa bbbb", 72, 700, 10}, {u"Cccc dddd", 72, 688, 10}, {u"Eeee ffff", 90, 676, 10},
          {u"Gggg hhhh", 72, 664, 10}},
         "state_23 for line, word: Eeee", "[Aaaa bbbb Cccc dddd] [Eeee ffff Gggg hhhh"},
        {"reverse gap and forced break", 0, {{u"Aaaa", 72, 700, 10}, {u"Cccc", 200, 691, 10}, {u"Eeee", 200, 679, 10}},
         "state_24 for line, word: Cccc", "[Aaaa] [Cccc Eeee"},
        {"centred lines stay one paragraph", 0,
         {{u"Aaaa bbbb cccc", 100, 700, 10}, {u"Dddd", 120, 688, 10}, {u"Eeee ffff", 109, 676, 10}}, "state_02",
         "[Aaaa bbbb cccc Dddd Eeee ffff"},
    };
    for (const row &r : rows) {
        para_page p;
        p.pg.ctx->opts.linespacing = r.linespacing;
        for (const text_line &l : r.lines) p.line(l.text, l.x, l.y, l.size);
        if (r.before) r.before(p);
        p.run();
        EXPECT_NE(p.logged().find(r.logged), std::string::npos) << r.what << "\n" << p.logged();
        EXPECT_EQ(p.marks(), r.marks) << r.what << "\n" << p.logged();
        // every record begins at a word with 0x2, and starts are counted in order
        int starts = 0;
        for (int i = 0; i < wf_para_record_count(p.pg.ctx); ++i) {
            const zep_para_struct_info *rec = wf_para_record(p.pg.ctx, i);
            ASSERT_GE(rec->first, 0) << r.what;
            EXPECT_TRUE(p.words[static_cast<size_t>(rec->first)]->flags2 & 0x2) << r.what;
            EXPECT_EQ(rec->ordinal, starts) << r.what;
            starts += p.words[static_cast<size_t>(rec->first)]->flags2 & 0x1;
        }
    }
}

// A drop cap joined to the rest of its first word: its line starts a
// paragraph; the lines beside the cap, and the first line below it that
// starts further left, continue it; the line after is tested as usual
// (here it starts further right at the end of the block).
TEST(WfPara, DropCapAndItsContinuationLines) {
    para_page p;
    p.line(u"Aaaa bbbb", 72, 760);
    auto cap = p.m.text(u"T", 72, 700, 30);
    auto rest = p.m.text(u"he", 87, 700, 10);
    cap.insert(cap.end(), rest.begin(), rest.end());
    wf_word *the = p.m.word(cap);
    the->flags1 |= 0x4;
    wf_word_set_sizes(p.pg.ctx, the, 10, 0);  // the word's dominant size
    wf_word *text = p.m.word(p.m.text(u"text", 100, 700, 10));
    p.add({the, text});
    p.line(u"Cccc dddd", 87, 688);
    p.line(u"Eeee ffff", 87, 676);
    p.line(u"Gggg hhhh", 72, 664);
    p.line(u"Iiii jjjj", 140, 652);
    p.run();
    EXPECT_NE(p.logged().find("state_11 for line, word: The"), std::string::npos) << p.logged();
    EXPECT_EQ(p.marks(), "[Aaaa bbbb] [The text Cccc dddd Eeee ffff Gggg hhhh] [Iiii jjjj") << p.logged();
    EXPECT_NE(p.logged().find("state_19 for line, word: Iiii"), std::string::npos);
    EXPECT_EQ(wf_line_record(p.pg.ctx, 1)->startoffset, 87);  // after the capital
    EXPECT_EQ(wf_line_record(p.pg.ctx, 2)->dropcapcont, 1);
    EXPECT_EQ(wf_line_record(p.pg.ctx, 3)->dropcapcont, 1);
    EXPECT_EQ(wf_line_record(p.pg.ctx, 4)->dropcapcont, 0);
    // the paragraph's box holds the whole capital
    const zep_para_struct_info *rec = wf_para_record(p.pg.ctx, 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_GE(rec->box.p[1].y, 730);
}

// A line that starts with the continuation of a word hyphenated at the end
// of the line before starts no paragraph, even after a gap, and its record
// begins at the word after it; without the hyphen the word starts one.
TEST(WfPara, HyphenatedLineStarts) {
    for (const bool hyphen : {true, false}) {
        para_page p;
        const auto first = p.line(u"Aaaa hyphen-", 72, 700);
        const auto second = p.line(u"ated Cccc", 72, 660);
        first.back()->glyphs[first.back()->glyphcount - 1].snip->flags |= hyphen ? 0x200 : 0;
        second.front()->glyphs[0].snip->flags |= 0x100;
        p.run();
        if (hyphen) {
            EXPECT_EQ(p.marks(), "[Aaaa hyphen- ated Cccc");
            EXPECT_FALSE(second.front()->flags2 & 0x2);
            EXPECT_TRUE(second.back()->flags2 & 0x2);
            ASSERT_EQ(wf_para_record_count(p.pg.ctx), 2);
            EXPECT_EQ(wf_para_record(p.pg.ctx, 1)->first, p.index(second.back()));
        } else {
            EXPECT_EQ(p.marks(), "[Aaaa hyphen-] [ated Cccc");
            EXPECT_TRUE(second.front()->flags2 & 0x2);
        }
    }
    // among the first two words of the page the record moves on as well
    para_page p;
    const auto only = p.line(u"ated Cccc", 72, 700);
    only.front()->glyphs[0].snip->flags |= 0x100;
    p.run();
    EXPECT_TRUE(only.front()->flags2 & 0x1);
    EXPECT_FALSE(only.front()->flags2 & 0x2);
    EXPECT_TRUE(only.back()->flags2 & 0x2);
}

// Lines set off the baseline grid by up to a fifth of the pitch (a producer
// that places each line by the bottom of its descenders) widen the gap on
// one side by what the other side loses: no paragraph gap. A real gap
// after such a line still breaks.
TEST(WfPara, LinesOffTheBaselineGrid) {
    struct row {
        const char *what;
        std::vector<double> shift;  // of each line, downwards, off a pitch of 14
        const char *marks;
    };
    const row rows[] = {
        {"one line lowered", {0, 0, 0, 2.2, 0, 0, 0}, "[L0 L1 L2 L3 L4 L5 L6"},
        {"one line raised", {0, 0, 0, -2.2, 0, 0, 0}, "[L0 L1 L2 L3 L4 L5 L6"},
        {"two lines lowered", {0, 0, 0, 2.5, 2.5, 0, 0, 0}, "[L0 L1 L2 L3 L4 L5 L6 L7"},
        {"a paragraph gap", {0, 0, 0, 0, 6, 6, 6}, "[L0 L1 L2 L3] [L4 L5 L6"},
        // the gaps around L4 add up to twice the widened gap before it
        {"lowered last line before a paragraph gap", {0, 0, 0, 2.2, 6.6, 6.6, 6.6}, "[L0 L1 L2 L3] [L4 L5 L6"},
    };
    for (const row &r : rows) {
        para_page p;
        for (size_t i = 0; i < r.shift.size(); ++i)
            p.line(std::u16string{u'L', static_cast<char16_t>(u'0' + i)}, 72, 700 - 14.0 * static_cast<double>(i) - r.shift[i]);
        p.run();
        EXPECT_EQ(p.marks(), r.marks) << r.what << "\n" << p.logged();
    }
}

// At granularity word every record keeps its own box; at line granularity
// a record whose first word starts no paragraph (a lowercase line start)
// and whose box touches the paragraph before is merged into it.
TEST(WfPara, ParagraphBoxesMergeAtLineGranularity) {
    for (const int granularity : {1, 2}) {
        para_page p;
        p.pg.ctx->opts.granularity = granularity;
        p.line(u"Aaaa bbbb", 72, 700);
        p.line(u"Cccc dddd", 72, 688);
        p.line(u"eeee ffff", 90, 676);
        p.line(u"Gggg hhhh", 72, 664);
        p.run();
        ASSERT_EQ(wf_para_record_count(p.pg.ctx), 2) << granularity;
        const zep_para_struct_info *a = wf_para_record(p.pg.ctx, 0), *b = wf_para_record(p.pg.ctx, 1);
        if (granularity == 1) {
            EXPECT_EQ(b->first, 4);
            EXPECT_EQ(b->line, 2);
            EXPECT_DOUBLE_EQ(a->box.p[0].y, 688);
        } else {
            EXPECT_EQ(b->first, -1);
            EXPECT_EQ(b->line, -1);
            EXPECT_DOUBLE_EQ(a->box.p[0].y, 664);
        }
        // the lowercase start is no paragraph start: no end before it
        EXPECT_EQ(p.marks(), "[Aaaa bbbb Cccc dddd eeee ffff Gggg hhhh");
    }
}

// The line records of a page.
TEST(WfPara, LineRecords) {
    {
        // placeholder words only
        para_page p;
        const auto ws = p.line(u"Aaaa bbbb", 72, 700);
        for (wf_word *w : ws) wf_word_ext_mut(p.pg.ctx, w).linkrole = 2;
        p.run();
        EXPECT_EQ(wf_line_record_count(p.pg.ctx), 0);
    }
    // a bullet that the merge test joins to its word is no label; U+2022
    // stays a label of kind 7
    for (const char16_t bullet : {u'\u25B8', u'\u2022'}) {
        para_page p;
        wf_word *b = p.m.word(p.m.text(std::u16string(1, bullet), 72, 700));
        wf_word *w = p.m.word(p.m.text(u"Item", 77, 700));
        b->flags1 |= 0x40;
        p.add({b, w});
        p.run();
        const zep_line_struct_info *r = wf_line_record(p.pg.ctx, 0);
        ASSERT_NE(r, nullptr);
        if (bullet == u'\u25B8') {
            EXPECT_EQ(r->content, r->first);
            EXPECT_EQ(r->labelkind, WF_LABEL_NONE);
            EXPECT_FALSE(b->flags1 & 0x40);
        } else {
            EXPECT_EQ(r->content, 1);
            EXPECT_EQ(r->labelkind, WF_LABEL_REPEATED);
            EXPECT_EQ(r->labelline, 1);
            ASSERT_NE(r->label.text, nullptr);
            EXPECT_EQ(zep_bas_us_length(r->label.text), 1u);
        }
    }
    {
        // a run-in heading set apart by its size alone
        para_page p;
        wf_word *h = p.m.word(p.m.text(u"Heading", 72, 700, 12));
        wf_word *a = p.m.word(p.m.text(u"text", 120, 700));
        wf_word *b = p.m.word(p.m.text(u"more", 145, 700));
        p.add({h, a, b});
        p.run();
        const zep_line_struct_info *r = wf_line_record(p.pg.ctx, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->labelkind, WF_LABEL_REPEATED);
        EXPECT_EQ(r->labelline, 1);
        EXPECT_EQ(r->content, 1);
        EXPECT_TRUE(h->flags1 & 0x40);
        EXPECT_TRUE(h->flags2 & 0x10000000);
    }
    // turned lines: 90 degrees measured up from the lower-right corner,
    // 270 degrees down from the upper-left one; the end offset is the
    // distance to the far page edge
    struct turned {
        double alpha, x, y, start, end;
    };
    for (const turned &t : {turned{PI / 2, 300, 100, 100, 792 - 120}, turned{3 * PI / 2, 300, 700, 92, 680}}) {
        para_page p;
        std::vector<wf_snip *> runs;
        double x = t.x, y = t.y;
        for (char16_t c : std::u16string(u"Upup")) {
            wf_snip *s = p.m.run({.text = std::u16string(1, c), .x = x, .y = y, .size = 10, .alpha = t.alpha});
            runs.push_back(s);
            x = s->end.x;
            y = s->end.y;
        }
        p.add({p.m.word(runs)});
        p.run();
        const zep_line_struct_info *r = wf_line_record(p.pg.ctx, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_NEAR(r->startoffset, t.start, 1e-6) << t.alpha;
        EXPECT_NEAR(r->endoffset, t.end, 1e-6) << t.alpha;
        EXPECT_NEAR(r->width, 20, 1e-6) << t.alpha;
    }
    {
        // the last line is recorded without a line end
        para_page p;
        p.line(u"Aaaa bbbb", 72, 700);
        const auto last = p.line(u"Cccc", 72, 688);
        last.back()->flags1 &= ~0x4000;
        p.run();
        ASSERT_EQ(wf_line_record_count(p.pg.ctx), 2);
        EXPECT_EQ(wf_line_record(p.pg.ctx, 1)->last, 2);
    }
}

// The word before each paragraph or list-item paragraph start ends its
// paragraph; labels, shadows and link-role words are passed over when
// looking for it.
TEST(WfPara, ParagraphEnds) {
    para_page p;
    p.line(u"Aaaa bbbb", 72, 700);            // 0 1
    p.line(u"\u2022 Cccc dddd", 72, 688);     // 2 3 4
    p.line(u"Eeee ffff", 72, 676);            // 5 6
    p.line(u"Gggg hhhh", 72, 664);            // 7 8
    p.words[2]->flags1 |= 0x40;               // a label
    p.words[3]->flags2 |= 0x4;                // a list-item paragraph
    p.words[4]->shadow = 1;
    p.words[5]->flags2 |= 0x1;
    wf_word_ext_mut(p.pg.ctx, p.words[6]).linkrole = 1;
    p.words[7]->flags2 |= 0x1;
    wf_detail::mark_paragraph_ends(p.pg.ctx, p.words.data(), static_cast<int>(p.words.size()));
    std::string ends;
    for (size_t i = 0; i < p.words.size(); ++i)
        if (p.words[i]->flags2 & 0x8) ends += std::to_string(i) + " ";
    EXPECT_EQ(ends, "1 3 5 ");
}

// The passes that compare lines and build the records poll the interrupt
// once per line with reason 12; a stop raised there reaches the caller and
// leaves nothing behind.
TEST(WfPara, InterruptPolledPerLine) {
    static int ticks, stop_at;
    static bas_core *core;
    for (const int stop : {0, 4}) {
        para_page p;
        for (int i = 0; i < 4; ++i) p.line(u"Aaaa bbbb", 72, 700 - 12.0 * i);
        ticks = 0;
        stop_at = stop;
        core = p.pg.core();
        p.pg.ctx->cb.tick_reason = [](void *, int reason) {
            if (reason != 12) return;
            if (++ticks == stop_at) zep_bas_raise(core, BAS_E_ASSERT, "test", 1);
        };
        const int err = raised(p.pg.core(), [&] { p.run(); });
        if (stop) {
            EXPECT_EQ(err, BAS_E_ASSERT);
        } else {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(ticks, 3 + 4);  // breaks from the second line on, records for every line
        }
    }
}

// Through the whole analysis, with the lower block drawn first: records
// name positions in the ordered word list, which differ from the words'
// ids here, and each is found from its first word.
TEST(WfPara, RecordsOfAnOrderedPage) {
    wf_page pg("contentanalysis={shadowdetect=false} granularity=page");
    ASSERT_TRUE(pg.ctx);
    auto line = [&](const std::u16string &t, double x, double y) {
        for (char16_t c : t) {
            pg.add({.text = std::u16string(1, c), .x = x, .y = y});
            x += 5;
        }
    };
    line(u"Lower block", 72, 400);
    line(u"drawn first", 72, 388);
    line(u"Upper block", 72, 700);
    line(u"drawn last", 72, 688);
    ASSERT_EQ(pg.finish(), 0);
    int len = -1;
    const bas_us *t = nullptr;
    ASSERT_EQ(raised(pg.core(), [&] { t = zep_wf_gettext(pg.ctx, &len); }), 0);
    ASSERT_NE(t, nullptr);
    const wf_context *ctx = pg.ctx;
    ASSERT_EQ(wf_para_record_count(ctx), 2);
    EXPECT_EQ(narrow(wf_word_text(ctx->words.words[wf_para_record(ctx, 0)->first])), "Upper");
    EXPECT_EQ(narrow(wf_word_text(ctx->words.words[wf_para_record(ctx, 1)->first])), "Lower");
    EXPECT_NE(ctx->words.words[wf_para_record(ctx, 1)->first]->id, wf_para_record(ctx, 1)->first);
    int cursor = 0;
    for (int i = 0; i < 2; ++i) {
        const wf_word *w = ctx->words.words[wf_para_record(ctx, i)->first];
        EXPECT_TRUE(w->flags2 & 0x3);
        EXPECT_EQ(wf_para_record_of_word(ctx, w, &cursor), wf_para_record(ctx, i));
        EXPECT_EQ(cursor, i);
    }
    EXPECT_EQ(wf_para_record_of_word(ctx, ctx->words.words[1], &cursor), nullptr);
}

// Word boxes for the XML output: a word whose glyphs reach out of its box
// grows to them, and so does its paragraph's box; a paragraph whose words
// all stay as they were keeps its box; a drop cap's first and last runs are
// left out; without paragraph records every word is boxed.
TEST(WfPara, WordBoxesForTheXmlOutput) {
    wf_page pg("");
    wf_word_maker m(pg);
    wf_context *ctx = pg.ctx;
    wf_word *a = m.word(m.text(u"Aaaa", 72, 700), 0);
    wf_word *b = m.word(m.text(u"bbbb", 100, 700), 0);
    wf_word *c = m.word(m.text(u"Cccc", 72, 680), 1);
    wf_word *cap = m.word(m.text(u"Dxy", 72, 660), 2);
    for (wf_word *w : {a, b, c, cap}) w->flags2 = 0;
    cap->flags1 |= WF_ORD_HUGECAP;
    // b's and the cap word's boxes stop short of their glyphs' tops
    b->box.p[1].y = b->box.p[2].y = 705;
    cap->box.p[1].y = cap->box.p[2].y = 662;
    cap->glyphs[0].snip->fsvec.y = 30;  // the cap itself, left out
    const wf_box cbox = c->box;
    zep_para_struct_info r0{0, 0, 0, a->box}, r1{1, 2, 1, c->box}, r2{2, 3, 2, cap->box};
    wf_get_box_union(&r0.box, b->box, nullptr);
    wf_append_para_record(ctx, r0);
    wf_append_para_record(ctx, r1);
    wf_append_para_record(ctx, r2);
    wf_set_word_boxes(ctx);
    EXPECT_DOUBLE_EQ(b->box.p[1].y, 710);
    EXPECT_DOUBLE_EQ(wf_para_record(ctx, 0)->box.p[1].y, 710);
    EXPECT_DOUBLE_EQ(wf_para_record(ctx, 1)->box.p[1].y, cbox.p[1].y);
    // the cap word: its middle run alone
    EXPECT_DOUBLE_EQ(cap->box.p[1].y, 670);
    EXPECT_DOUBLE_EQ(wf_para_record(ctx, 2)->box.p[1].y, 670);

    wf_free_para_records(ctx);
    b->box.p[1].y = b->box.p[2].y = 703;
    wf_set_word_boxes(ctx);
    EXPECT_DOUBLE_EQ(b->box.p[1].y, 710);
}
