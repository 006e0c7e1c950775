// Loading sfnt programs: WOFF and WOFF2 decoding, the glyph-to-Unicode
// mapping against a fontTools reversal of the cmap, the built-in encoding,
// and the outcomes of the load driver and the registered-file check.
#include <algorithm>
#include <gtest/gtest.h>

#include <woff2/decode.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/bas_chartabs.h"
#include "core/bas_encoding.h"
#include "core/bas_file.h"
#include "core/bas_glyphname.h"
#include "core/bas_util.h"
#include "fonts/fnt_ttload.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/fnt_testdata.h"
#include "tests/support/zep_test.h"

namespace {

using namespace fnt_test;

uint32_t get32(const std::string &s, size_t at) {
    return zep_bas_get_be_ulong(reinterpret_cast<const unsigned char *>(s.data()) + at);
}
unsigned get16(const std::string &s, size_t at) {
    return zep_bas_get_be_ushort(reinterpret_cast<const unsigned char *>(s.data()) + at);
}


std::vector<std::string> run(const std::string &cmd) { return command_lines(cmd + " 2>/dev/null"); }

std::string oracle_cmd(const std::string &args) {
    return "/usr/bin/python3 " ZEP_TEST_SOURCE_DIR "/tests/fonts/ttload_oracle.py " + args;
}

// The fixtures of the oracle's build command, made once per run.
const std::string &fixtures() {
    static std::string dir = [] {
        std::string d = "/tmp/zep_ttload_" + std::to_string(getpid());
        std::string cmd = "mkdir -p " + d + " && " + oracle_cmd("build " + d) + " && echo ok";
        return run(cmd).empty() ? std::string() : d;
    }();
    static struct cleanup {
        ~cleanup() {
            if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
        }
    } gone;
    return dir;
}

// Tables of an sfnt image: tag to bytes.
std::map<std::string, std::string> tables_of(const std::string &img) {
    std::map<std::string, std::string> out;
    if (img.size() < 12) return out;
    unsigned n = get16(img, 4);
    for (unsigned i = 0; i < n && 12 + 16 * (i + 1) <= img.size(); ++i) {
        size_t rec = 12 + 16 * i;
        uint32_t off = get32(img, rec + 8), len = get32(img, rec + 12);
        if (static_cast<uint64_t>(off) + len > img.size()) continue;
        out[img.substr(rec, 4)] = img.substr(off, len);
    }
    return out;
}

const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char *const LIBERATION_SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf";
const char *const URW = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const char *const NOTO_MONO = "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf";
const char *const DEJAVU_MATH = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";

// A font record and a reader over bytes the record owns.
class ttload_fixture : public core_fixture {
protected:
    fnt_font font;
    tt_fontfile *tt = nullptr;

    void SetUp() override {
        zep_fnt_init_font(core, &font);
        zep_fnt_register_errtab(core);
    }
    void TearDown() override { reset(); }
    void reset() {
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
    }
    void own(const std::string &bytes) {
        give_image(core, font, bytes);
    }
    void open(const std::string &bytes, bool embedded, const char *name = "test.ttf") {
        reset();
        own(bytes);
        tt = zep_fnt_new_tt(core, &font);
        tt->filename = name;
        tt->facename = name;
        tt->embedded = embedded;
        font.embedded = embedded;
        zep_tt_set_source(tt, nullptr);
    }
    std::string image() const {
        return font.image ? std::string(reinterpret_cast<const char *>(font.image), font.image_length) : std::string();
    }
    // every table the mapping needs, without the outline check
    void read_tables() {
        ASSERT_EQ(zep_fnt_read_offset_tab(tt), 1);
        zep_fnt_identify_glyphtype(tt);
        zep_tt_get_tab_head(tt);
        zep_tt_get_tab_hhea(tt);
        zep_tt_get_tab_maxp(tt);
        zep_tt_get_tab_hmtx(tt);
        zep_tt_get_tab_SING(tt);
        zep_tt_get_tab_cmap(tt);
        zep_tt_get_tab_name(tt);
        zep_tt_get_tab_post(tt);
        zep_tt_get_tab_OS_2(tt);
        zep_tt_get_tab_PCLT(tt);
    }
    int value(int gid) const { return font.gid2uni[static_cast<size_t>(gid)]; }
    std::string utf16_of(int v) {
        uint16_t buf[FNT_UVLIST_MAX];
        int n = zep_fnt_get_font_unicodelist(&font, v, buf);
        std::string out;
        char h[8];
        for (int i = 0; i < n; ++i) {
            std::snprintf(h, sizeof h, "%04x", buf[i]);
            out += h;
        }
        return out;
    }
};

// ---------------------------------------------------------------------------
// WOFF

struct woff_table {
    std::string tag;
    std::string data;  // as stored
    uint32_t orig_length;
    uint32_t checksum;
};

std::string woff(const std::vector<woff_table> &tables, uint32_t total = 0, uint32_t flavor = 0x00010000) {
    be head, dir;
    std::string body;
    uint32_t at = static_cast<uint32_t>(44 + 20 * tables.size());
    uint64_t need = 12 + 16 * tables.size();
    for (auto &t : tables) {
        dir.raw(t.tag).u32(at + static_cast<uint32_t>(body.size())).u32(static_cast<uint32_t>(t.data.size()))
            .u32(t.orig_length).u32(t.checksum);
        body += t.data;
        while (body.size() % 4) body.push_back('\0');
        need += (t.orig_length + 3u) & ~3u;
    }
    if (total == 0) total = static_cast<uint32_t>(need);
    head.raw("wOFF").u32(flavor).u32(static_cast<uint32_t>(at + body.size())).u16(static_cast<unsigned>(tables.size()))
        .u16(0).u32(total).u16(1).u16(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    return head.s + dir.s + body;
}

std::string deflated(const std::string &raw) {
    uLongf n = compressBound(raw.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
    out.resize(n);
    return out;
}

class WoffDecode : public ttload_fixture {
protected:
    // decodes bytes held as the record's image; returns the result
    int decode(const std::string &bytes, std::string *msg = nullptr, int *err = nullptr) {
        reset();
        own(bytes);
        font.filename.assign(core, "test.woff");
        int r = -9;
        int e = raised(core, [&] { r = zep_fnt_uncompress_woff(core, font.image, "face", &font); }, msg);
        if (err) *err = e;
        if (!e && r == 0 && msg) *msg = zep_bas_get_errmsg(core);
        return r;
    }
};

TEST_F(WoffDecode, RebuildsTheDirectoryAndTables) {
    std::string text(40, 'x');
    std::vector<woff_table> tabs = {{"aaaa", deflated(text), 40, 0x11111111},
                                    {"bbbb", std::string(13, 'b'), 13, 0x22222222},
                                    {"cccc", std::string(9, 'c'), 7, 0x33333333},  // stored, longer
                                    {"dddd", "dd", 2, 4},
                                    {"eeee", "eeee", 4, 5}};
    ASSERT_EQ(decode(woff(tabs)), 1);
    std::string img = image();
    EXPECT_EQ(font.fontfile, nullptr);
    EXPECT_EQ(get32(img, 0), 0x00010000u);
    EXPECT_EQ(get16(img, 4), 5u);
    EXPECT_EQ(get16(img, 6), 64u);  // searchRange
    EXPECT_EQ(get16(img, 8), 2u);   // entrySelector
    EXPECT_EQ(get16(img, 10), 16u);  // rangeShift
    auto t = tables_of(img);
    EXPECT_EQ(t["aaaa"], text);
    EXPECT_EQ(t["bbbb"], std::string(13, 'b'));
    EXPECT_EQ(t["cccc"], std::string(7, 'c'));
    EXPECT_EQ(get32(img, 12 + 4), 0x11111111u);
    // 13 bytes listed, 16 taken
    EXPECT_EQ(get32(img, 12 + 16 + 12), 13u);
    EXPECT_EQ(get32(img, 12 + 32 + 8) - get32(img, 12 + 16 + 8), 16u);
    EXPECT_EQ(img.size(), 12 + 16 * 5 + 40 + 16 + 8 + 4 + 4u);
}

// Sizes the file states are checked before they are trusted; a corrupt
// zlib stream names its table and frees what was built (the sanitizer's
// leak check would see the output otherwise).
TEST_F(WoffDecode, HostileHeadersAndStreams) {
    std::string good = deflated(std::string(100, 'z'));
    std::string bad = good;
    bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x55);
    std::string shortstream = deflated(std::string(50, 'z'));  // inflates to fewer bytes
    std::string outside = woff({{"glyf", good, 100, 0}});
    outside[44 + 4 + 3] = '\x7F';  // offset past the end
    const uint32_t small = 12 + 16 + 96;
    struct row {
        const char *what;
        std::string bytes;
        int result;  // -1 raised
        int err;
        const char *msg;
    } rows[] = {
        {"corrupt zlib", woff({{"head", "hhhh", 4, 0}, {"glyf", bad, 100, 0}}), 0, 7094, "'glyf'"},
        {"short stream", woff({{"cmap", shortstream, 100, 0}}), 0, 7094, "'cmap'"},
        {"total too small", woff({{"glyf", good, 100, 0}}, small), -1, 7073, ""},
        {"total above the cap", woff({{"glyf", good, 100, 0}}, 0x7FFFFFF0u), -1, 7073, ""},
        {"table outside the file", outside, -1, 7073, ""},
        {"directory cut", woff({{"glyf", good, 100, 0}}).substr(0, 50), -1, 7073, ""},
    };
    for (auto &r : rows) {
        std::string msg;
        int err = 0;
        int got = decode(r.bytes, &msg, &err);
        if (r.result < 0) {
            EXPECT_EQ(err, r.err) << r.what << ": " << msg;
        } else {
            EXPECT_EQ(got, r.result) << r.what;
            EXPECT_EQ(zep_bas_get_errnum(core), r.err) << r.what;
            EXPECT_NE(msg.find(r.msg), std::string::npos) << r.what << ": " << msg;
            EXPECT_EQ(font.image, nullptr) << r.what;
        }
    }
}

// WOFF (fontTools) and WOFF2 (woff2_compress) of DejaVu Sans and a URW font,
// loaded as registered files, give the source's tables.
TEST_F(WoffDecode, InstalledFontsDecodeToTheirTables) {
    const std::string &dir = fixtures();
    if (dir.empty()) GTEST_SKIP() << "fontTools missing";
    if (run("command -v woff2_compress").empty()) GTEST_SKIP() << "woff2_compress missing";
    int checked = 0;
    for (const char *src : {DEJAVU, URW}) {
        if (!exists(src)) continue;
        std::string base = dir + "/" + std::string(std::strrchr(src, '/') + 1);
        std::string plain = base.substr(0, base.rfind('.'));
        ASSERT_FALSE(run("cp " + std::string(src) + " " + base + " && echo ok").empty());
        ASSERT_FALSE(run(oracle_cmd("woff " + base + " " + plain + ".woff") + " && echo ok").empty());
        ASSERT_FALSE(run("woff2_compress " + base).empty());
        auto want = tables_of(read_file(src));
        for (const char *ext : {".woff", ".woff2"}) {
            reset();
            std::string path = plain + ext;
            ASSERT_EQ(zep_fnt_check_tt_font(core, path.c_str(), "face", &font, 0), 1) << path << zep_bas_get_errmsg(core);
            auto got = tables_of(image());
            EXPECT_EQ(got.size(), want.size()) << path;
            for (auto &[tag, bytes] : want) {
                std::string g = got[tag], w = bytes;
                // head: checkSumAdjustment differs; woff2 also sets flags bit 11
                if (tag == "head" && g.size() >= 18 && w.size() >= 18) {
                    g.replace(8, 4, 4, '\0'), w.replace(8, 4, 4, '\0');
                    if (std::string(ext) == ".woff2") g.replace(16, 2, 2, '\0'), w.replace(16, 2, 2, '\0');
                }
                // woff2 rebuilds glyf and loca from its transform: the same
                // glyphs, padded differently
                if (std::string(ext) == ".woff2" && (tag == "glyf" || tag == "loca")) continue;
                EXPECT_TRUE(g == w) << path << " table " << tag << " " << g.size() << " vs " << w.size();
            }
            if (std::string(ext) == ".woff2" && want.count("glyf")) {
                // glyph by glyph as fontTools compiles them
                std::string out = plain + ".decoded.ttf";
                std::ofstream(out, std::ios::binary) << image();
                auto diff = run(oracle_cmd("glyphs " + std::string(src) + " " + out));
                ASSERT_EQ(diff.size(), 1u) << path;
                EXPECT_EQ(diff[0], "0 differ") << path;
            }
            ++checked;
        }
    }
    if (!checked) GTEST_SKIP() << "fonts missing";
}

// A collection packed as WOFF2 decodes to the member the face name picks.
TEST_F(WoffDecode, CollectionMemberByFaceName) {
    const std::string &dir = fixtures();
    if (dir.empty() || run("command -v woff2_compress").empty()) GTEST_SKIP() << "tools missing";
    ASSERT_FALSE(run("woff2_compress " + dir + "/pair.ttc").empty());
    std::string path = dir + "/pair.woff2";
    ASSERT_EQ(zep_fnt_check_tt_font(core, path.c_str(), "ZepMac", &font, 0), 1) << zep_bas_get_errmsg(core);
    std::string img = image();
    ASSERT_GE(img.size(), 12u);
    EXPECT_EQ(get32(img, 0), 0x00010000u);
    tt = zep_fnt_new_tt(core, &font);
    zep_tt_set_source(tt, nullptr);
    ASSERT_EQ(zep_fnt_read_offset_tab(tt), 1);
    zep_tt_get_tab_maxp(tt);
    zep_tt_get_tab_cmap(tt);
    EXPECT_TRUE(tt->mac_format6);
    reset();
    EXPECT_EQ(zep_fnt_check_tt_font(core, path.c_str(), "NoSuchFace", &font, 0), 0);
    EXPECT_EQ(zep_bas_get_errnum(core), 7074);
}

// ---------------------------------------------------------------------------
// WOFF2

size_t largest_request = 0;
void *counting_malloc(void *, size_t n, const char *) {
    if (n > largest_request) largest_request = n;
    return std::malloc(n);
}
void *counting_realloc(void *, void *p, size_t n, const char *) {
    if (n > largest_request) largest_request = n;
    return std::realloc(p, n);
}
void counting_free(void *, void *p) { std::free(p); }

// The header's size is what the decoder's size function returns: 48 bytes
// claim 4 GiB. It is refused before any allocation of that size.
TEST(Woff2Wrapper, HugeClaimedSizeFailsAtOnce) {
    be b;
    b.raw("wOF2").u32(0x00010000).u32(48).u16(1).u16(0).u32(0xFFFFFFF0u).u32(0).u16(1).u16(0);
    b.u32(0).u32(0).u32(0).u32(0).u32(0);
    ASSERT_EQ(b.s.size(), 48u);
    const auto *data = reinterpret_cast<const unsigned char *>(b.s.data());
    EXPECT_GT(woff2::ComputeWOFF2FinalSize(data, 48), FNT_WOFF_MAX_SFNT);  // the library's answer
    test_core c(nullptr, counting_malloc, counting_realloc, counting_free);
    largest_request = 0;
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    size_t size = 7;
    int r = 1;
    EXPECT_EQ(raised(c.core, [&] { r = zep_woff2_decompress(c.core, data, 48, &out, &size); }), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(zep_bas_get_errnum(c.core), 1050);
    EXPECT_STREQ(zep_bas_get_errmsg(c.core), "Compression error (woff2_decompress)");
    EXPECT_LT(largest_request, 1u << 20);
}

TEST_F(WoffDecode, RejectedWoff2LeavesNoImage) {
    own("wOF2" + std::string(60, '\x01'));
    EXPECT_EQ(zep_fnt_uncompress_woff2(core, &font), 0);
    EXPECT_EQ(font.image, nullptr);
    EXPECT_EQ(zep_bas_get_errnum(core), 1050);
}

// ---------------------------------------------------------------------------
// Mapping

class SfntMapping : public ttload_fixture {};

TEST_F(SfntMapping, CmapTieRules) {
    struct row {
        int first, second, kept;
    } rows[] = {{0x8C48, 0xF900, 0x8C48}, {0xF900, 0x8C48, 0x8C48}, {0x41, 0xC1, 0x41},
                {0x09, 0x41, 0x41},       {0x09, 0xE001, 0x09},     {0x09, 0xF0001, 0x09}};
    for (auto &r : rows) {
        reset();
        tt = zep_fnt_new_tt(core, &font);
        font.glyph_count = 4;
        zep_fnt_alloc_arrays(&font, FNT_A_GID2UNI);
        int mapped = 0;
        tt_set_mapping(tt, 2, r.first, &mapped, 0);
        tt_set_mapping(tt, 2, r.second, &mapped, 0);
        EXPECT_EQ(value(2), r.kept) << std::hex << r.first << " " << r.second;
        EXPECT_EQ(mapped, 1);
    }
    // a private-use value of the cmap is marked taken
    EXPECT_EQ(zep_fnt_get_nextpua(&font), 0xE000);
}

// Illegal glyph ids of one subtable give one warning, not one per code.
TEST_F(SfntMapping, OneWarningPerSubtable) {
    tt = zep_fnt_new_tt(core, &font);
    font.glyph_count = 10;
    zep_fnt_alloc_arrays(&font, FNT_A_GID2UNI);
    log_file log(core, "warning 1 font 1");
    int mapped = 0;
    tt_get_gids_by_cmap(tt, &mapped, [](tt_fontfile *, int code, int) { return code < 5 ? code : 99; }, 0, 0);
    std::string text = log.text();
    size_t n = 0;
    for (size_t at = text.find("Warning message 7067"); at != std::string::npos; at = text.find("Warning message 7067", at + 1)) ++n;
    EXPECT_EQ(n, 1u) << text.substr(0, 400);
    EXPECT_NE(text.find("65531 illegal glyph ids"), std::string::npos);
    EXPECT_EQ(mapped, 4);
}

TEST_F(SfntMapping, Format12GroupsAndRanges) {
    tt = zep_fnt_new_tt(core, &font);
    tt->embedded = 0;
    tt->num_glyphs = 10;
    tt->cmap = static_cast<tt_tab_cmap *>(zep_bas_calloc_impl(core, sizeof(tt_tab_cmap), "test"));
    tt->cmap->f12 = static_cast<tt_cmap_format12 *>(zep_bas_calloc_impl(core, sizeof(tt_cmap_format12), "test"));
    auto *g = static_cast<tt_cmap_group *>(zep_bas_calloc_impl(core, 3 * sizeof(tt_cmap_group), "test"));
    g[0] = {0x41, 0x43, 1};    // 3 codes: a range
    g[1] = {0x100, 0x101, 4};  // 2 codes below U+0500: direct entries
    g[2] = {0x600, 0x6FF, 6};  // runs past GID 9: cut
    tt->cmap->f12->groups = g;
    tt->cmap->f12->ngroups = 3;
    log_file log(core, "warning 1");
    ASSERT_EQ(tt_prepare_font_mappings(tt), 1);
    EXPECT_EQ(value(1), 0x41);
    EXPECT_EQ(value(3), 0x43);
    EXPECT_EQ(value(5), 0x101);
    EXPECT_EQ(value(9), 0x603);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x42), 2);
    EXPECT_EQ(font.direct[0x100], 4);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x603), 9);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x604), 0);
    EXPECT_EQ(font.interval_count, 2);
    EXPECT_NE(log.text().find("Warning message 7067"), std::string::npos);
}

// GID to Unicode equals a fontTools reversal of the chosen subtable; named
// glyphs without a cmap value get their AGL value, the rest private-use
// values (embedded: every glyph from 1 up has a value).
TEST_F(SfntMapping, InstalledFontsMatchFontTools) {
    int checked = 0;
    for (const char *path : {DEJAVU, LIBERATION, LIBERATION_SERIF, URW}) {
        if (!exists(path)) continue;
        auto lines = run(oracle_cmd(std::string("map ") + path));
        if (lines.empty()) GTEST_SKIP() << "fontTools missing";
        std::string bytes = read_file(path);
        for (int embedded = 0; embedded < 2; ++embedded) {
            open(bytes, embedded != 0, path);
            read_tables();
            ASSERT_EQ(tt_prepare_font_mappings(tt), 1) << path;
            ASSERT_EQ(static_cast<size_t>(font.glyph_count), lines.size()) << path;
            int bad = 0;
            for (auto &l : lines) {
                std::istringstream in(l);
                int gid = 0, cmapv = 0;
                std::string agl, name;
                in >> gid >> cmapv >> agl >> name;
                if (gid == 0) continue;
                int v = value(gid);
                const bool single = agl.size() == 4;
                const int aglv = single ? static_cast<int>(std::strtol(agl.c_str(), nullptr, 16)) : 0;
                // the reader resolves suffixes and ligature parts only
                // in embedded mode (not embedded: whole names)
                const bool compound = name.find_first_of("._") != std::string::npos;
                bool ok;
                if (cmapv && !zep_fnt_is_pua_unicode(cmapv)) {
                    ok = v == cmapv;
                    if (ok && !embedded) ok = zep_fnt_unicode2gid(&font, cmapv) == gid;
                } else if (cmapv) {  // a private-use cmap value; embedded, a name may replace it
                    ok = v == cmapv || (embedded && single && v == aglv);
                } else if (single) {
                    ok = v == aglv || (compound && zep_fnt_is_pua_unicode(v));
                } else {
                    // no AGLFN value: a private-use value, or what the full
                    // glyph list (legacy names) gives
                    ok = v != 0;
                }
                if (!ok && ++bad <= 5)
                    ADD_FAILURE() << path << (embedded ? " embedded" : "") << " GID " << gid << " " << name << " U+"
                                  << std::hex << v << " want cmap " << cmapv << " agl " << agl;
            }
            EXPECT_EQ(bad, 0) << path;
            ++checked;
        }
    }
    if (!checked) GTEST_SKIP() << "fonts missing";
}

// The format 4 subtable is walked segment by segment: every code still
// answers the glyph that the per-code lookup gives, also when the segments
// are out of order (the walk then goes code by code).
TEST_F(SfntMapping, Format4WalkAnswersLikeTheLookup) {
    if (!exists(LIBERATION)) GTEST_SKIP() << "font missing";
    const std::string bytes = read_file(LIBERATION);  // (3,1) format 4 only
    for (bool shuffled : {false, true}) {
        open(bytes, false, LIBERATION);
        read_tables();
        tt_cmap_format4 *c = tt->cmap->f4;
        ASSERT_NE(c, nullptr);
        ASSERT_GT(c->seg_count, 10);
        if (shuffled) {
            std::swap(c->end_count[3], c->end_count[4]);
            std::swap(c->start_count[3], c->start_count[4]);
            std::swap(c->id_delta[3], c->id_delta[4]);
        }
        ASSERT_EQ(tt_prepare_font_mappings(tt), 1);
        int differ = 0, mapped = 0;
        for (int code = 1; code < 0xFFFF; ++code) {
            const int g = tt_get_gid_by_win_cmap(tt, static_cast<uint16_t>(code), 0);
            if (g <= 0) continue;
            ++mapped;
            differ += zep_fnt_unicode2gid(&font, code) != g;
        }
        EXPECT_GT(mapped, 2000) << shuffled;
        EXPECT_EQ(differ, 0) << shuffled;
    }
}

// A font whose only subtable is the Mac (1,0) one: visiting the values
// MacRoman encodes maps what the walk over every code maps, illegal glyph
// ids (past the font's count) left out with their warning.
TEST_F(SfntMapping, MacSubtableAnswersLikeTheLookup) {
    if (!exists(LIBERATION)) GTEST_SKIP() << "font missing";
    const std::string bytes = read_file(LIBERATION);
    open(bytes, false, LIBERATION);
    read_tables();
    tt_tab_cmap *cm = tt->cmap;
    ASSERT_NE(cm, nullptr);
    // the format 4 table stays owned by the record; it is only hidden
    tt_cmap_format4 *f4 = cm->f4;
    cm->f4 = nullptr;
    ASSERT_EQ(cm->f6, nullptr);
    cm->f6 = static_cast<tt_cmap_format6 *>(zep_bas_calloc_impl(core, sizeof(tt_cmap_format6), "test"));
    cm->f6->glyphs = static_cast<uint16_t *>(zep_bas_calloc_impl(core, 256 * sizeof(uint16_t), "test"));
    cm->f6->entry_count = 256;
    cm->f6->size = 256;
    const int glyphs = tt->num_glyphs;
    for (int b = 0; b < 256; ++b)
        cm->f6->glyphs[b] = static_cast<uint16_t>(b % 7 == 0 ? 0 : b % 11 == 0 ? glyphs + b : (b * 13) % glyphs);
    log_file log(core, "warning 1 font 1");
    ASSERT_EQ(tt_prepare_font_mappings(tt), 1);
    int mapped = 0, differ = 0;
    for (int code = 1; code <= 0xFFFF; ++code) {
        const int g = tt_get_gid_by_mac_cmap(tt, code, 0);
        if (g <= 0 || g >= glyphs) continue;
        ++mapped;
        differ += zep_fnt_unicode2gid(&font, code) != g;
    }
    EXPECT_GT(mapped, 150);
    EXPECT_EQ(differ, 0);
    EXPECT_NE(log.text().find("illegal glyph ids"), std::string::npos);
    cm->f4 = f4;
}

// Embedded, a glyph named "uniXXXX" after its own cmap value keeps that
// value without the name analysis; with a private glyph name registered
// every name is analysed. Both give the same values, private-use values
// and reverse lookup.
TEST_F(SfntMapping, OwnUniNamesAnswerAsTheAnalysis) {
    int checked = 0;
    for (const char *path : {DEJAVU, URW}) {
        if (!exists(path)) continue;
        const std::string bytes = read_file(path);
        std::vector<int> values[2];
        std::vector<int> reverse[2];
        for (int analysed = 0; analysed < 2; ++analysed) {
            if (analysed) {
                ASSERT_GT(zep_bas_register_glyphname(core, "zq.private.name", 0xE0FF, 1), 0);
            }
            open(bytes, true, path);
            read_tables();
            ASSERT_EQ(tt_prepare_font_mappings(tt), 1) << path;
            for (int g = 0; g < font.glyph_count; ++g) values[analysed].push_back(value(g));
            for (int u = 1; u < 0x20000; ++u) reverse[analysed].push_back(zep_fnt_unicode2gid(&font, u));
        }
        EXPECT_TRUE(values[0] == values[1]) << path;
        EXPECT_TRUE(reverse[0] == reverse[1]) << path;
        ++checked;
    }
    if (!checked) GTEST_SKIP() << "fonts missing";
}

// "uniXXXX" and "uXXXXX" naming a glyph's own value skip the general glyph
// name code. Over every such name: not embedded, the glyph list gives the
// value; embedded, the analysis gives it ("uniXXXX", when the ligature
// tables keep the value) or the list of its surrogate pair ("uXXXXX") that
// the shortcut makes. Near misses and registered private names take the
// general way.
TEST_F(SfntMapping, NumericNamesAnswerAsTheGeneralPath) {
    using zep_bas_detail::tt_numeric_name_of;
    const struct {
        const char *name;
        int v;
    } misses[] = {{"uni0041", 0x42},    {"uni0041x", 0x41},   {"uni004", 0x4},      {"uni004a", 0x4A},
                  {"u1F600", 0x1F601},  {"u01F600", 0x1F600}, {"uni1F600", 0x1F600}, {"u1f600", 0x1F600},
                  {"uniD800", 0xD800},  {"u10FFFD", 0x10FFFD}, {"U1F600", 0x1F600}, {"u0041A", 0x41A},
                  {"uni0041", 0},       {"", 0x41}};
    for (auto &m : misses) EXPECT_EQ(tt_numeric_name_of(core, m.name, m.v), 0) << m.name;
    fnt_font general, fast;
    zep_fnt_init_font(core, &general);
    zep_fnt_init_font(core, &fast);
    char name[16];
    for (int v = 1; v <= 0xFFFFF; ++v) {
        if (v >= 0xD800 && v <= 0xDFFF) continue;
        std::snprintf(name, sizeof name, v <= 0xFFFF ? "uni%04X" : "u%05X", v);
        const int kind = tt_numeric_name_of(core, name, v);
        ASSERT_EQ(kind, v <= 0xFFFF ? 4 : 5) << name;
        ASSERT_EQ(zep_bas_glyphname2utf32(core, name), v) << name;
        if ((v & 0x3FFF) == 0) {  // fresh records: the lists grow by one a name
            zep_fnt_cleanup_font(&general);
            zep_fnt_cleanup_font(&fast);
            zep_fnt_init_font(core, &general);
            zep_fnt_init_font(core, &fast);
        }
        const int got = zep_fnt_analyze_font_glyphname(&general, name, v & 0xFFFF, 263, nullptr, 0);
        if (kind == 4) {
            int ev[BAS_CODELIST_MAX];
            int ef[BAS_CODELIST_MAX] = {};
            const bool keep = v < BAS_LIGATURE_LOW || (zep_bas_resolve_ligatures(core, v, 263, ev, ef) == 1 &&
                                                       ev[0] == v && !(ef[0] & BAS_GNV_UNRESOLVED));
            if (keep) {
                ASSERT_EQ(got, v) << name;
            }
            continue;
        }
        const int want = zep_bas_detail::tt_surrogate_list(&fast, v);
        ASSERT_EQ(got, want) << name;
        uint16_t a[FNT_UVLIST_MAX], b[FNT_UVLIST_MAX];
        const int na = zep_fnt_get_font_unicodelist(&general, got, a);
        ASSERT_EQ(na, zep_fnt_get_font_unicodelist(&fast, want, b)) << name;
        ASSERT_TRUE(std::equal(a, a + na, b)) << name;
    }
    zep_fnt_cleanup_font(&general);
    zep_fnt_cleanup_font(&fast);
    ASSERT_GT(zep_bas_register_glyphname(core, "zq.private.name", 0xE0FF, 1), 0);
    EXPECT_EQ(tt_numeric_name_of(core, "uni0041", 0x41), 0);
}

// The whole mapping with its shortcuts against the general way (a private
// glyph name registered turns every shortcut off): values, lists, reverse
// lookup, widths, extra values and glyph names agree, embedded or not.
TEST_F(SfntMapping, ShortcutsAnswerAsTheGeneralPath) {
    struct result {
        std::vector<int> values, reverse, widths, extras;
        std::vector<std::string> names, lists;
    };
    // the general way second: a registered name stays for the core's life
    std::map<std::string, result> got[2];
    for (int general = 0; general < 2; ++general) {
        if (general) {
            ASSERT_GT(zep_bas_register_glyphname(core, "zq.private.name", 0xE0FF, 1), 0);
        }
        for (const char *path : {DEJAVU, DEJAVU_MATH, LIBERATION, URW, NOTO_MONO}) {
            if (!exists(path)) continue;
            const std::string bytes = read_file(path);
            for (int embedded = 0; embedded < 2; ++embedded) {
                open(bytes, embedded != 0, path);
                read_tables();
                ASSERT_EQ(tt_prepare_font_mappings(tt), 1) << path;
                result &r = got[general][std::string(path) + (embedded ? " embedded" : "")];
                for (int g = 0; g < font.glyph_count; ++g) {
                    const int v = value(g);
                    r.values.push_back(v);
                    if (v < 0) r.lists.push_back(utf16_of(v));
                    if (font.widths) r.widths.push_back(font.widths[static_cast<size_t>(g)]);
                    const char *n = font.glyphnames && static_cast<size_t>(g) < font.glyphnames.size()
                                        ? font.glyphnames[static_cast<size_t>(g)]
                                        : nullptr;
                    r.names.push_back(n ? n : "(none)");
                    int extra[FNT_UVLIST_MAX];
                    const int k = zep_fnt_puagid2uvlist(&font, g, extra);
                    r.extras.insert(r.extras.end(), extra, extra + k);
                }
                for (int u = 1; u < 0x20000; ++u) r.reverse.push_back(zep_fnt_unicode2gid(&font, u));
                for (int u = 0xF0000; u < 0xF1000; ++u) r.reverse.push_back(zep_fnt_unicode2gid(&font, u));
            }
        }
    }
    int checked = 0;
    for (auto &[key, fast] : got[0]) {
        const result &slow = got[1][key];
        EXPECT_TRUE(fast.values == slow.values) << key;
        EXPECT_TRUE(fast.lists == slow.lists) << key;
        EXPECT_TRUE(fast.reverse == slow.reverse) << key;
        EXPECT_TRUE(fast.widths == slow.widths) << key;
        EXPECT_TRUE(fast.extras == slow.extras) << key;
        EXPECT_TRUE(fast.names == slow.names) << key;
        EXPECT_FALSE(fast.values.empty()) << key;
        ++checked;
    }
    if (!checked) GTEST_SKIP() << "fonts missing";
}

// Not embedded, every glyph's width is its hmtx advance scaled as
// zep_tt_gid2width gives it, for unitsPerEm values that divide by a shift
// and ones that do not, and for glyphs past numberOfHMetrics.
TEST_F(SfntMapping, WidthsAreTheScaledHmtxAdvances) {
    int checked = 0;
    for (const char *path : {DEJAVU, URW}) {
        if (!exists(path)) continue;
        const std::string bytes = read_file(path);
        const struct {
            int upem;
            int hmetrics;  // 0: as read
        } cases[] = {{0, 0}, {1000, 0}, {1234, 0}, {3, 0}, {16384, 0}, {65536, 0}, {2048, 5}, {777, 1}};
        for (auto &c : cases) {
            open(bytes, false, path);
            read_tables();
            ASSERT_NE(tt->hmtx, nullptr);
            if (c.upem) tt->units_per_em = c.upem;
            if (c.hmetrics) tt->hmtx->count = c.hmetrics;
            ASSERT_EQ(tt_prepare_font_mappings(tt), 1) << path;
            ASSERT_EQ(font.widths.size(), static_cast<size_t>(font.glyph_count));
            int bad = 0;
            for (int g = 0; g < font.glyph_count; ++g) {
                const int want = std::min(std::max(zep_tt_gid2width(tt, g), 0), 0xFFFF);
                if (font.widths[static_cast<size_t>(g)] != want && ++bad <= 3)
                    ADD_FAILURE() << path << " upem " << tt->units_per_em << " GID " << g << " width "
                                  << font.widths[static_cast<size_t>(g)] << " want " << want;
            }
            EXPECT_EQ(bad, 0) << path << " upem " << tt->units_per_em;
            ++checked;
        }
    }
    if (!checked) GTEST_SKIP() << "fonts missing";
}

// (3,0): glyphs take U+F0xx from the cmap; embedded, the names replace
// them; the built-in encoding looks codes up at uvoffset + code. (1,0)
// format 6: Mac Roman values, codes through the byte array.
TEST_F(SfntMapping, BuiltinEncodingOfSymbolAndMacFonts) {
    const std::string &dir = fixtures();
    if (dir.empty()) GTEST_SKIP() << "fontTools missing";
    std::string sym = read_file(dir + "/sym30.ttf"), mac = read_file(dir + "/mac6.ttf");
    // glyph order: .notdef A B bullet uni2022.alt
    open(sym, true);
    read_tables();
    ASSERT_EQ(tt_prepare_font_mappings(tt), 1);
    EXPECT_EQ(tt->uvoffset, 0xF000);
    EXPECT_EQ(value(1), 0x41);    // name A replaced U+F041
    EXPECT_EQ(value(3), 0x2022);  // bullet
    EXPECT_EQ(value(4), 0x2022);  // uni2022.alt: suffix cut
    // the reverse entry answers the value after the name step
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x41), 1);
    EXPECT_EQ(zep_fnt_create_builtin_encoding(tt), 3);
    EXPECT_EQ(font.code2uni[0x41], 0x41);
    EXPECT_EQ(font.code2uni[0xB7], 0x2022);
    EXPECT_STREQ(font.codenames[0x42], "B");
    EXPECT_EQ(font.glyphnames[2], nullptr);  // moved to the code

    open(sym, false);
    read_tables();
    ASSERT_EQ(tt_prepare_font_mappings(tt), 1);
    EXPECT_EQ(value(1), 0xF041);
    EXPECT_EQ(font.direct[0x41], 1);  // the code answers too
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0xF0B7), 3);
    EXPECT_EQ(zep_fnt_create_builtin_encoding(tt), 3);
    EXPECT_EQ(font.code2gid[0x42], 2);
    EXPECT_EQ(font.code_by_gid[3], 0xB7);

    open(mac, false);
    read_tables();
    ASSERT_EQ(tt_prepare_font_mappings(tt), 1);
    EXPECT_EQ(value(1), 0x41);
    EXPECT_EQ(value(3), 0x2022);  // Mac Roman 0xA5
    EXPECT_EQ(zep_fnt_create_builtin_encoding(tt), 3);
    EXPECT_EQ(font.code2gid[0xA5], 3);
    EXPECT_EQ(font.code2gid[0x41], 1);
    // glyph 4 is unreached; not embedded, its whole name "uni2022.alt" is
    // no glyph name: a private-use value with a reverse entry
    EXPECT_EQ(value(4), 0xE000);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0xE000), 4);
    EXPECT_EQ(zep_fnt_unicode2gid(&font, 0x2022), 3);
}

// In a CID font only the glyphs a CID reaches receive private-use values;
// CIDs whose glyph lies past the last one are cut.
TEST_F(SfntMapping, CidFontsNameOnlyReachedGlyphs) {
    const std::string &dir = fixtures();
    if (dir.empty()) GTEST_SKIP() << "fontTools missing";
    std::string sym = read_file(dir + "/sym30.ttf");  // glyph 4 has no cmap code
    for (auto cids : {std::vector<uint16_t>{0, 4, 0}, std::vector<uint16_t>{0, 0, 9}}) {
        open(sym, true);
        read_tables();
        zep_fnt_cleanup_font_glyphnames(&font);  // no names, as in a CID-keyed program
        font.cid_count = static_cast<int32_t>(cids.size());
        zep_fnt_alloc_arrays(&font, FNT_A_CID2GID);
        for (size_t c = 0; c < cids.size(); ++c) font.cid2gid[c] = cids[c];
        ASSERT_EQ(tt_prepare_font_mappings(tt), 1);
        EXPECT_EQ(value(1), 0xF041);
        if (cids[1] == 4) {
            EXPECT_EQ(font.gid2cid[4], 1);
            EXPECT_TRUE(zep_fnt_is_pua_unicode(value(4)));
        } else {
            EXPECT_EQ(value(4), 0);        // reached by no CID
            EXPECT_EQ(font.cid2gid[2], 0);  // past the last glyph
        }
    }
}

// ---------------------------------------------------------------------------
// Load driver and registered files

class TtLoad : public ttload_fixture {};

TEST_F(TtLoad, OutcomeTable) {
    const std::string &dir = fixtures();
    if (dir.empty()) GTEST_SKIP() << "fontTools missing";
    struct row {
        std::string file;
        bool embedded;
        int result;
        int errnum;  // 0: none expected
    } rows[] = {
        {DEJAVU, false, 1, 0},
        {DEJAVU, true, 1, 0},
        {dir + "/unsupported.ttf", false, 0, 7064},
        {dir + "/unsupported.ttf", true, 1, 0},
        {dir + "/sym_noos2.ttf", false, 0, 7066},
        {dir + "/sym_noos2.ttf", true, 1, 0},
        {dir + "/noglyf.ttf", false, 0, 7076},
        {dir + "/noglyf.ttf", true, 1, 0},
        {dir + "/cff2.otf", false, 0, 7093},
        {dir + "/cff2.otf", true, 1, 0},
        {dir + "/mac6.ttf", false, 1, 0},
        {URW, false, 1, 0},  // CFF outlines through the CFF reader
    };
    for (auto &r : rows) {
        if (!exists(r.file)) continue;
        open(read_file(r.file), r.embedded, r.file.c_str());
        zep_bas_init_errnum(core);
        int got = -9;
        EXPECT_EQ(raised(core, [&] { got = zep_fnt_read_tt(tt); }), 0) << r.file;
        EXPECT_EQ(got, r.result) << r.file << (r.embedded ? " embedded" : "") << ": " << zep_bas_get_errmsg(core);
        if (r.errnum) {
            EXPECT_EQ(zep_bas_get_errnum(core), r.errnum) << r.file << ": " << zep_bas_get_errmsg(core);
        }
        if (r.errnum == 7093) {
            EXPECT_STREQ(zep_bas_get_errmsg(core), "OpenType font with 'CFF2' PostScript outlines not supported");
        }
    }
}

TEST_F(TtLoad, RegisteredFileResults) {
    const std::string &dir = fixtures();
    if (dir.empty()) GTEST_SKIP() << "fontTools missing";
    std::string tiny = dir + "/tiny.bin", junk = dir + "/junk.bin";
    std::ofstream(tiny) << "\x00\x01\x00";
    std::ofstream(junk) << "this is no font at all";
    struct row {
        std::string file;
        int quiet;
        int result;
    } rows[] = {{dir + "/missing.ttf", 0, -1}, {dir + "/missing.ttf", 1, 0}, {tiny, 0, -1},
                {tiny, 1, 0},                  {junk, 0, -1},               {junk, 1, 0}};
    for (auto &r : rows) {
        reset();
        EXPECT_EQ(zep_fnt_check_tt_font(core, r.file.c_str(), "x", &font, r.quiet), r.result) << r.file << r.quiet;
    }
    // recognised only: the found name, no image
    for (std::string f : {std::string(DEJAVU), dir + "/pair.ttc", dir + "/sym30.ttf"}) {
        reset();
        EXPECT_EQ(zep_fnt_check_tt_font(core, f.c_str(), nullptr, &font, 0), 1) << f;
        EXPECT_STREQ(font.filename.get(), f.c_str());
        EXPECT_EQ(font.image, nullptr);
    }
    reset();
    ASSERT_EQ(zep_fnt_check_tt_font(core, DEJAVU, "DejaVu Sans", &font, 0), 1);
    EXPECT_EQ(font.image_length, read_file(DEJAVU).size());
}

// Names of registered files; the subfamily's words become style words.
TEST_F(TtLoad, NamesAndSubfamilyWords) {
    const std::string &dir = fixtures();
    if (dir.empty()) GTEST_SKIP() << "fontTools missing";
    struct row {
        const char *file;
        const char *resname;
    } rows[] = {{"names1.ttf", "ZepNames,Bold"}, {"names2.ttf", "ZepNames,Bold,Italic"}, {"names3.ttf", "ZepNames,Bold"}};
    for (auto &r : rows) {
        reset();
        std::string path = dir + "/" + r.file;
        bas_file *f = zep_bas_fopen(core, path.c_str(), nullptr, nullptr, 0, BAS_FOPEN_BINARY);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(zep_fnt_read_tt_names(&font, f, path.c_str(), fnt_file_truetype), 1);
        zep_bas_fclose(f);
        EXPECT_STREQ(font.resname.get(), r.resname) << r.file;
        EXPECT_STREQ(font.familyname.get(), "ZepNames");
    }
    // a WOFF2 file's names come from the decoded program
    if (run("command -v woff2_compress").empty()) return;
    ASSERT_FALSE(run("woff2_compress " + dir + "/names2.ttf").empty());
    reset();
    std::string w = dir + "/names2.woff2";
    ASSERT_EQ(zep_fnt_check_tt_font(core, w.c_str(), "face", &font, 0), 1);
    EXPECT_EQ(zep_fnt_read_tt_names(&font, nullptr, w.c_str(), fnt_file_woff2), 1);
    EXPECT_STREQ(font.resname.get(), "ZepNames,Bold,Italic");
}

}  // namespace
