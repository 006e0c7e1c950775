// Text chunks and character records of pages, fed by fake glyph runs and
// fake word-finder chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_string.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_text.h"
#include "pageparser/pgx_doc.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

constexpr double DEG = 3.14159265358979323846 / 180.0;

// Two pages with (empty) content, 600 x 800.
std::string two_pages_pdf() {
    // Objects are numbered from 1 in list order, so "5 0 R" is the last entry, a content stream
    // both pages share. It shows no text: the glyphs come from the feed.
    return pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 5 0 R >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 5 0 R >>",
                      "<< /Length 5 >>\nstream\nBT ET\nendstream"});
}

// What the fakes hand out.
struct feed {
    // glyph() makes these strings and a run record just points at one, so they stay until TearDown
    // and records can be copied between the vectors.
    std::vector<bas_us *> texts;  // owned
    std::vector<wf_snip_in> glyphs;      // glyph path, in order (run records as the content loop makes them)
    size_t next = 0;
    // chunks[i] and chunk_glyphs[i] belong together: the UTF-16 units of a chunk and the run
    // records covering them.
    std::vector<std::vector<uint16_t>> chunks;  // chunk path
    std::vector<std::vector<wf_snip_in>> chunk_glyphs;
    // chunk is the index of the next chunk to hand out, so the current one is chunk - 1; ginfo is
    // the next record within the current chunk. A test that refills the feed has to reset both.
    size_t chunk = 0, ginfo = 0;
    bas_us *chunk_text = nullptr;
    int raise = 0;
    std::vector<int> counted;  // characters each chunk claims, as the word finder counts them
};
// The source functions are plain function pointers without user data, so they reach the running
// test's feed through this pointer.
feed *g_feed = nullptr;

const wf_snip *fake_next_glyph(ZEP *p, int) {
    // Raising before next moves on means a failed call uses up no glyph: once raise is 0 again,
    // the same glyph is delivered.
    if (g_feed->raise) zep_bas_raise(p->core, BAS_E_TEXT, "fake failure");
    return g_feed->next < g_feed->glyphs.size() ? &g_feed->glyphs[g_feed->next++] : nullptr;
}

const bas_us *fake_gettext(ZEP *p, int) {
    feed &f = *g_feed;
    if (f.chunk >= f.chunks.size()) return nullptr;
    if (!f.chunk_text) f.chunk_text = zep_bas_us_new(p->core, nullptr, 0);
    zep_bas_us_shorten(f.chunk_text, 0);
    zep_bas_us_write(f.chunk_text, f.chunks[f.chunk].data(), f.chunks[f.chunk].size());
    f.ginfo = 0;
    ++f.chunk;
    return f.chunk_text;
}

const wf_snip *fake_ginfo(ZEP *, int) {
    feed &f = *g_feed;
    // fake_gettext has already moved chunk on, so the current chunk is one back. Before the first
    // chunk is handed out, 0 - 1 would wrap round to a huge index.
    const auto &v = f.chunk_glyphs[f.chunk - 1];
    return f.ginfo < v.size() ? &v[f.ginfo++] : nullptr;
}

// A chunk that claims a number of characters, as the word finder's adapter
// writes it into the page's text state.
const bas_us *counted_gettext(ZEP *p, int page) {
    const bas_us *t = fake_gettext(p, page);
    if (t && p->pages[page]->text) p->pages[page]->text->charsleft = g_feed->counted[g_feed->chunk - 1];
    return t;
}

// As the word finder does: the chunk's text is freed.
int g_released = 0;
void release_fake_chunk(ZEP *, int) {
    ++g_released;
    if (g_feed->chunk_text) zep_bas_us_delete(g_feed->chunk_text);
    // Null makes the next fake_gettext allocate a new string and keeps TearDown from deleting this
    // one a second time.
    g_feed->chunk_text = nullptr;
}

// In order: next glyph, chunk text, chunk glyph record, release chunk. The tests open pages with
// granularity=glyph under each source, so the installed source decides whether text comes by glyph
// or by chunk.
const zep_text_source glyph_source = {fake_next_glyph, nullptr, nullptr, nullptr};
const zep_text_source releasing_source = {fake_next_glyph, fake_gettext, fake_ginfo, release_fake_chunk};
const zep_text_source counted_source = {fake_next_glyph, counted_gettext, fake_ginfo, nullptr};
const zep_text_source chunk_source = {fake_next_glyph, fake_gettext, fake_ginfo, nullptr};

// Each test gets a freshly opened document and glyph_source. It fills f, may swap the probe for a
// chunk source before opening its page, then reads text and records.
struct TextRetrieval : ::testing::Test {
    ZEP *p = ZEP_new();
    std::string pdf = two_pages_pdf();
    feed f;
    int doc = -1;

    void SetUp() override {
        g_feed = &f;
        zep_bas_detail::text_source_probe = &glyph_source;
        ASSERT_EQ(raised(p->core, [&] { ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), ""); }), 0);
        std::string msg;
        ASSERT_EQ(raised(p->core, [&] { doc = zep_open_document_impl(p, "t.pdf", 0, ""); }, &msg), 0) << msg;
    }
    void TearDown() override {
        zep_bas_detail::text_source_probe = nullptr;
        // The strings were made with p->core, so they are deleted while p still exists.
        if (f.chunk_text) zep_bas_us_delete(f.chunk_text);
        for (bas_us *u : f.texts) zep_bas_us_delete(u);
        ZEP_delete(p);
        g_feed = nullptr;
    }
    // EXPECT is used because the ASSERT macros return without a value and need a void function. On
    // failure the caller gets -1.
    int page(int n, const char *opts = "granularity=glyph") {
        int h = -1;
        std::string msg;
        EXPECT_EQ(raised(p->core, [&] { h = zep_open_page_impl(p, doc, n, opts); }, &msg), 0) << msg;
        return h;
    }
    // A glyph at (10, 20) ending at (25, 20), upright, 12 pt.
    wf_snip_in glyph(const std::vector<uint16_t> &text) {
        f.texts.push_back(zep_bas_us_new(p->core, text.data(), text.size()));
        wf_snip_in g{};
        g.unicode = f.texts.back();
        g.set_matrix(bas_matrix{1, 0, 0, 1, 10, 20});
        g.end = bas_vector{25, 20};
        g.advend = bas_vector{26, 20};
        // The width is the way from x = 10 to 25, and fsvec has length 12, the font size in the
        // records. beta is a direction in radians: 90 degrees is upright, which the record reports
        // as 0.
        g.width = 15, g.height = 12, g.alpha = 0, g.beta = 90 * DEG, g.fsvec = bas_vector{0, 12};
        g.fontid = 3, g.colorid = -1;
        return g;
    }
    std::vector<zep_char_info> records(int pg) {
        std::vector<zep_char_info> out;
        // The limit ends the loop if the closing NULL does not come.
        for (int i = 0; i < 64; ++i) {
            const zep_char_info *ci = ZEP_get_char_info(p, pg);
            if (!ci) break;
            out.push_back(*ci);
        }
        return out;
    }
};

std::vector<uint16_t> u16(const std::u16string &s) { return {s.begin(), s.end()}; }

// One glyph each: the records it gives, and NULL after the last.
TEST_F(TextRetrieval, GlyphRecordsPerCodePoint) {
    struct row {
        const char *name;
        std::u16string text;
        // Types are 0 for a glyph with one code point, 1 for the first of several and 10 for each
        // further one. "ffi" gives 1, 10, 10; a surrogate pair is one code point and gives a
        // single 0.
        std::vector<int> uv, type;
        int unknown;
    } rows[] = {
        {"ligature", u"ffi", {'f', 'f', 'i'}, {1, 10, 10}, 0},
        {"supplementary", u"\U0001F600", {0x1F600}, {0}, 0},
        {"unmapped (plane 15)", u"\U000F0041", {0xF0041}, {0}, 1},
        {"ten code points", u"0123456789", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'},
         {1, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 0},
        {"lone surrogate keeps the unit", std::u16string(1, char16_t(0xD800)), {0xD800}, {0}, -1},
    };
    for (const row &r : rows) f.glyphs.push_back(glyph(u16(r.text)));
    const int pg = page(1);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        int len = -1;
        ASSERT_NE(ZEP_get_text(p, pg, &len), nullptr);
        const auto recs = records(pg);
        ASSERT_EQ(recs.size(), r.uv.size());
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].uv, r.uv[i]);
            EXPECT_EQ(recs[i].type, r.type[i]);
            if (r.unknown >= 0) {
                EXPECT_EQ(recs[i].unknown, r.unknown);
            }
            // Further code points sit at the glyph's end point, x = 25, with no extent, so that
            // adding up widths counts the glyph once. The font size is repeated.
            const bool further = r.type[i] == 10;
            EXPECT_EQ(recs[i].x, further ? 25 : 10);
            EXPECT_EQ(recs[i].width, further ? 0 : 15);
            EXPECT_EQ(recs[i].height, further ? 0 : 12);
            EXPECT_EQ(recs[i].fontsize, 12);
        }
        EXPECT_EQ(ZEP_get_char_info(p, pg), nullptr);
    }
    int len = -1;
    EXPECT_EQ(ZEP_get_text(p, pg, &len), nullptr);
    EXPECT_EQ(len, 0);
    // Error number 0 tells the end of the text from a failure; both return NULL with length 0.
    EXPECT_EQ(ZEP_get_errnum(p), 0);
}

// The out length is bytes in UTF-8, units in UTF-16, characters in UTF-32;
// an unpaired surrogate is delivered as U+FFFD in every format.
TEST_F(TextRetrieval, OutLengthByFormat) {
    struct row {
        const char *format;
        int code;
        // For a, the euro sign and U+1F600, UTF-8 takes 1 + 3 + 4 = 8 bytes, UTF-16 1 + 1 + 2 = 4
        // units and UTF-32 3 characters. U+FFFD takes 3 bytes in UTF-8, so the second text has 1 +
        // 3 = 4.
        int len_text, len_lone;
    } rows[] = {{"utf8", 5, 8, 4}, {"utf16", 7, 4, 2}, {"utf32", 10, 3, 2}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.format);
        f.glyphs.clear();
        f.next = 0;
        f.glyphs.push_back(glyph(u16(u"a\u20AC\U0001F600")));
        f.glyphs.push_back(glyph({'a', 0xD800}));
        ZEP_set_option(p, (std::string("outputformat=") + r.format).c_str());
        const int pg = page(1);
        int len = -1;
        const char *t = ZEP_get_text(p, pg, &len);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(len, r.len_text);
        EXPECT_EQ(ZEP_get_unicode_format(p), r.code);
        if (r.code == 5) {
            EXPECT_STREQ(t, "a\xE2\x82\xAC\xF0\x9F\x98\x80");
        }
        t = ZEP_get_text(p, pg, &len);
        ASSERT_NE(t, nullptr) << ZEP_get_errmsg(p);
        EXPECT_EQ(len, r.len_lone);
        if (r.code == 5) {
            EXPECT_STREQ(t, "a\xEF\xBF\xBD");
        }
        if (r.code == 7) {
            EXPECT_EQ(reinterpret_cast<const uint16_t *>(t)[1], 0xFFFD);
        }
        if (r.code == 10) {
            EXPECT_EQ(reinterpret_cast<const uint32_t *>(t)[1], 0xFFFDu);
        }
        const auto recs = records(pg);
        ASSERT_EQ(recs.size(), 2u);
        // Just the delivered text gets U+FFFD; the record keeps the unit found in the glyph.
        EXPECT_EQ(recs[1].uv, 0xD800);
        ZEP_close_page(p, pg);
    }
}

// Angles very close to a candidate snap to it: 45.0000005 becomes 45, while 89.99 is too far off
// and stays. -180 is folded to 180, but -270 keeps its sign.
TEST(NormalizeAngle, SnapsToCandidates) {
    struct row {
        double in, out;
    } rows[] = {{89.9999999, 90},  {-180, 180},       {-179.9999999, 180}, {45.0000005, 45},
                {-0.0000001, -0.0}, {0.0000001, 0},    {-270.0000001, -270}, {359.9999995, 360},
                {89.99, 89.99},     {-44.9999999, -45}, {30, 30}};
    for (const row &r : rows) {
        double a = r.in;
        normalize_angle(&a);
        EXPECT_EQ(a, r.out) << r.in;
        // == takes -0.0 and 0.0 as equal, so the sign is compared separately.
        EXPECT_EQ(std::signbit(a), std::signbit(r.out)) << r.in;
    }
}

// Angles through the record, topdown output, and the level-3 detail line.
TEST_F(TextRetrieval, AnglesTopdownAndDetailLine) {
    wf_snip_in g = glyph({'A'});
    // The expected values fit record beta = glyph beta - alpha - 90 after snapping: here 180 - 90
    // - 90 = 0. For the second glyph it is 90 + 180 - 90 = 180, with alpha -180 reported as 180.
    g.alpha = 89.9999999 * DEG;
    g.beta = 179.9999999 * DEG;
    f.glyphs.push_back(g);
    wf_snip_in h = glyph({'B'});
    h.alpha = -180 * DEG;
    h.beta = 90 * DEG;
    // These are the bits of the glyph run; the record numbers its attributes differently, and the
    // two come out as 0x102 in the detail line.
    h.flags = 0x1 | 0x8000000;
    f.glyphs.push_back(h);
    f.glyphs.push_back(glyph({'C'}));
    const int pg = page(1);
    int len = 0;
    ASSERT_NE(ZEP_get_text(p, pg, &len), nullptr);
    const zep_char_info *ci = ZEP_get_char_info(p, pg);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->alpha, 90);
    EXPECT_EQ(ci->beta, 0);
    ASSERT_NE(ZEP_get_text(p, pg, &len), nullptr);
    ci = ZEP_get_char_info(p, pg);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->alpha, 180);
    EXPECT_EQ(ci->attributes, ZEP_ATTR_SUP | ZEP_ATTR_ARTIFACT);
    char line[512];
    zep_char_info_detail(p->core, ci, line, sizeof line);
    EXPECT_STREQ(line, "[uv=U+0042 'B' attributes=0x102/sup/artifact x=10.00 y=20.00 width=15.00 height=12.00 "
                       "alpha=180.00 beta=180.00 fontid=3 fontsize=12.00 colorid=-1]\n");

    // The fake ignores the page number, so page 2 gets the third glyph. Topdown output measures y
    // from the top edge, 800 - 20 = 780, and makes the height negative.
    const int td = page(2, "granularity=glyph topdown={output=true}");
    ASSERT_NE(ZEP_get_text(p, td, &len), nullptr);
    ci = ZEP_get_char_info(p, td);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->y, 800 - 20);
    EXPECT_EQ(ci->height, -12);
    EXPECT_EQ(ci->beta, 0);
}

// A failing glyph source ends the text; its error stays until the next call.
TEST_F(TextRetrieval, ErrorEndsTextAndStaysForGetters) {
    f.glyphs.push_back(glyph({'x'}));
    const int pg = page(1);
    f.raise = 1;
    int len = -1;
    EXPECT_EQ(ZEP_get_text(p, pg, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ZEP_get_errnum(p), 1967);
    EXPECT_STREQ(ZEP_get_errmsg(p), "fake failure");
    EXPECT_EQ(ZEP_get_char_info(p, pg), nullptr);
    f.raise = 0;
    // The failed call took no glyph, so 'x' is still there to be read.
    EXPECT_NE(ZEP_get_text(p, pg, &len), nullptr);
    EXPECT_EQ(ZEP_get_errnum(p), 0);
    EXPECT_EQ(ZEP_get_text(p, pg, &len), nullptr);
    EXPECT_EQ(ZEP_get_errnum(p), 0);
}

// UTF-16 text lives until the next call on its own page.
TEST_F(TextRetrieval, Utf16TextSurvivesOtherPage) {
    ZEP_set_option(p, "outputformat=utf16");
    f.glyphs.push_back(glyph({'a', 'b'}));
    f.glyphs.push_back(glyph({'c', 'd'}));
    const int one = page(1), two = page(2);
    int len = 0;
    const auto *t = reinterpret_cast<const uint16_t *>(ZEP_get_text(p, one, &len));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(ZEP_get_text(p, two, &len), nullptr);
    EXPECT_EQ(t[0], 'a');
    EXPECT_EQ(t[1], 'b');
}

// Chunks from the word finder: separators, the end of a chunk, and a chunk
// emptied by post-processing.
TEST_F(TextRetrieval, ChunkPath) {
    zep_bas_detail::text_source_probe = &chunk_source;
    zep_document_slot *d = p->docs[doc];
    // separators[1] replaces U+FDD1 in a chunk and separators[2] replaces U+FDD2.
    d->separators[1] = 0xFFFF;  // word separator: CR LF
    d->separators[2] = 0;       // line separator: removed
    wf_snip_in sep = glyph({0xFDD1});
    sep.separator = 1;
    wf_snip_in gone = glyph({0xFDD2});
    gone.separator = 1;
    f.chunks.push_back({0xFDD2});  // nothing left after post-processing
    f.chunk_glyphs.push_back({gone});
    f.chunks.push_back({'a', 0xFDD1, 0xFDD2, 'b'});
    f.chunk_glyphs.push_back({glyph({'a'}), sep, gone, glyph({'b'})});
    const int pg = page(1);
    int len = 0;
    // One call passes over the emptied first chunk and returns the second; a NULL here would look
    // like the end of the page.
    const char *t = ZEP_get_text(p, pg, &len);
    ASSERT_NE(t, nullptr) << ZEP_get_errmsg(p);
    EXPECT_STREQ(t, "a\r\nb");
    const auto recs = records(pg);
    ASSERT_EQ(recs.size(), 4u);
    // CR and LF each get a record of type 12 although one separator glyph stands for both, and the
    // removed U+FDD2 gets none: 1 + 2 + 0 + 1 = 4.
    const int uv[] = {'a', '\r', '\n', 'b'}, type[] = {0, 12, 12, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recs[i].uv, uv[i]);
        EXPECT_EQ(recs[i].type, type[i]);
    }
    EXPECT_EQ(ZEP_get_char_info(p, pg), nullptr);
    EXPECT_EQ(ZEP_get_text(p, pg, &len), nullptr);
}

// A chunk's text is freed once post-processed, before the output is
// written: every format still reads the whole text and its records, and
// nothing reads the freed chunk.
TEST_F(TextRetrieval, ChunkFreedBeforeOutput) {
    struct row {
        const char *format;
        std::string bytes;  // what the call hands out
    };
    const uint16_t u16[] = {'a', 0xD83D, 0xDE00, 'b'};
    const uint32_t u32[] = {'a', 0x1F600, 'b'};
    // The UTF-8 literal is split before b because b is a hex digit and would be read as part of
    // the \x80 escape.
    const row rows[] = {
        {"outputformat=utf8", "a\xF0\x9F\x98\x80" "b"},
        {"outputformat=utf16", std::string(reinterpret_cast<const char *>(u16), sizeof u16)},
        {"outputformat=utf32", std::string(reinterpret_cast<const char *>(u32), sizeof u32)},
    };
    zep_bas_detail::text_source_probe = &releasing_source;
    for (const row &r : rows) {
        f.chunks = {{'a', 0xD83D, 0xDE00, 'b'}};
        f.chunk_glyphs = {{glyph({'a'}), glyph({0xD83D, 0xDE00}), glyph({'b'})}};
        f.chunk = f.ginfo = 0;
        g_released = 0;
        ZEP_set_option(p, r.format);
        const int pg = page(1);
        int len = 0;
        const char *t = ZEP_get_text(p, pg, &len);
        ASSERT_NE(t, nullptr) << ZEP_get_errmsg(p);
        EXPECT_EQ(g_released, 1) << r.format;
        EXPECT_EQ(f.chunk_text, nullptr);
        // Index 16 is the first digit after "outputformat=utf": 8, 1 or 3. It gives the unit size,
        // so UTF-16 compares 4 * 2 = 8 bytes and UTF-32 3 * 4 = 12.
        const size_t unit = r.format[16] == '8' ? 1 : r.format[16] == '1' ? 2 : 4;
        EXPECT_EQ(std::string(t, static_cast<size_t>(len) * unit), r.bytes) << r.format;
        const auto recs = records(pg);
        ASSERT_EQ(recs.size(), 3u) << r.format;
        EXPECT_EQ(recs[1].uv, 0x1F600);
    }
}

// The chunk's character count bounds its records: they stop when it is used
// up, and records that run out before it raise the internal error 1926.
TEST_F(TextRetrieval, ChunkCharacterCount) {
    struct row {
        int counted;
        size_t records;  // handed out
        int error;
    };
    // There are two run records each time. A count of 1 stops after 'a' although 'b' is there; a
    // count of 3 hands out both and fails when a third is asked for.
    const row rows[] = {{2, 2, 0}, {1, 1, 0}, {3, 2, 1926}};
    for (const row &r : rows) {
        f.chunks = {{'a', 'b'}};
        f.chunk_glyphs = {{glyph({'a'}), glyph({'b'})}};
        f.counted = {r.counted};
        f.chunk = f.ginfo = 0;
        zep_bas_detail::text_source_probe = &counted_source;
        const int pg = page(1);
        std::vector<zep_char_info> got;
        // The zep__ functions let the error leave the lambda, so raised() can return its number.
        // got lies outside, so records collected before the error are kept.
        const int err = raised(p->core, [&] {
            int len = 0;
            ASSERT_NE(zep__get_text(p, pg, &len, 0), nullptr);
            for (int i = 0; i < 8; ++i) {
                const zep_char_info *ci = zep__get_char_info(p, pg);
                if (!ci) break;
                got.push_back(*ci);
            }
        });
        EXPECT_EQ(err, r.error) << r.counted;
        EXPECT_EQ(got.size(), r.records) << r.counted;
        ZEP_close_page(p, pg);
    }
}

TEST_F(TextRetrieval, ColorInfo) {
    const int pg = page(1);
    ASSERT_GE(pg, 0);
    zep_document_slot *d = p->docs[doc];
    ASSERT_NE(d->pgx, nullptr);
    bas_vtr *colors = zep_pgx_doc_get_color_stack(d->pgx);
    bas_vtr *tcols = zep_pgx_doc_get_text_color_stack(d->pgx);
    // The sizes before the push are the indexes of the new entries: the text colour at tbase
    // refers to the colour at base.
    const int base = zep_bas_vtr_size(colors), tbase = zep_bas_vtr_size(tcols);
    std::string msg;
    ASSERT_EQ(raised(p->core, [&] {
        pgx_color &c = zep_bas_vtr_push(colors, pgx_color);
        c = pgx_color{};
        c.csid = -1;
        c.pattid = -1;
        c.comp[0] = 0.5;
        pgx_text_color &t = zep_bas_vtr_push(tcols, pgx_text_color);
        t = pgx_text_color{2, -1, static_cast<int16_t>(base)};
    }, &msg), 0) << msg;
    const zep_color_info *ci = nullptr;
    ASSERT_EQ(raised(p->core, [&] { ci = zep__get_color_info(p, doc, tbase, ""); }, &msg), 0) << msg;
    EXPECT_EQ(ci->components[0], 0.5);
    EXPECT_EQ(ci->n, 1);
    // The text colour entry names no colour for stroking, so the ids are -1 and the component is
    // 0.
    ASSERT_EQ(raised(p->core, [&] { ci = zep__get_color_info(p, doc, tbase, "usage=stroke"); }), 0);
    EXPECT_EQ(ci->colorspaceid, -1);
    EXPECT_EQ(ci->patternid, -1);
    EXPECT_EQ(ci->components[0], 0);
    EXPECT_EQ(raised(p->core, [&] { zep__get_color_info(p, doc, -1, ""); }), 8112);
    EXPECT_EQ(raised(p->core, [&] { zep__get_color_info(p, doc, tbase + 1, ""); }), 8112);
    // a restricted document has no page parser context: every id is invalid
    pgx_doc *keep = d->pgx;
    d->pgx = nullptr;
    EXPECT_EQ(raised(p->core, [&] { zep__get_color_info(p, doc, tbase, ""); }), 8112);
    // Put back so that ZEP_delete in TearDown gets the document as it was opened.
    d->pgx = keep;
}

}  // namespace
