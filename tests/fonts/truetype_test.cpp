// The sfnt reader: bounded primitives, the table directory and collections,
// the metric and naming tables and the cmap subtables, against hostile
// fixtures built here and against fontTools and FreeType on installed fonts.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <array>
#include <map>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_util.h"
#include "fonts/fnt_truetype.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/fnt_testdata.h"
#include "tests/support/zep_test.h"

namespace {

// ---------------------------------------------------------------------------
// Fixture data

using namespace fnt_test;

using table_list = std::vector<std::pair<std::string, std::string>>;

// An sfnt image with the tables in order, each 4-aligned.
std::string sfnt(const table_list &tables, uint32_t version = 0x00010000, int numtables = -1) {
    // Entries are laid out in step with the body: with n tables the first one starts at 12 + 16 *
    // n, and each later offset is that base plus the padded size of what came before. Checksums
    // and the three search fields stay 0.
    be out;
    size_t n = tables.size();
    // A negative numtables writes the true count. Another value changes just this header field
    // while the entries and offsets still follow the list, so a test can claim 0 or 65 tables over
    // an otherwise regular image.
    out.u32(version).u16(numtables < 0 ? static_cast<unsigned>(n) : static_cast<unsigned>(numtables)).u16(0).u16(0).u16(0);
    uint32_t at = static_cast<uint32_t>(12 + 16 * n);
    std::string body;
    for (auto &t : tables) {
        // The offset is taken before the table is appended and the length is the unpadded size. A
        // 54-byte head followed by maxp gives length 54, and maxp starts 56 bytes after head.
        out.raw(t.first).u32(0).u32(at + static_cast<uint32_t>(body.size())).u32(static_cast<uint32_t>(t.second.size()));
        body += t.second;
        while (body.size() % 4) body.push_back('\0');
    }
    return out.s + body;
}

// Builds a 54-byte head table. The box is xMin -100, yMin -200, xMax 1000 and yMax as given, with
// negative values masked to 16 bits. loca_long is the loca format: 0 means loca holds halved
// 16-bit offsets.
std::string head_tab(unsigned upm, int ymax = 900, int loca_long = 0) {
    be b;
    b.u32(0x10000).u32(0x10000).u32(0).u32(0x5F0F3CF5).u16(0).u16(upm).zeros(16);
    b.u16(static_cast<unsigned>(-100) & 0xFFFF).u16(static_cast<unsigned>(-200) & 0xFFFF).u16(1000).u16(static_cast<unsigned>(ymax));
    b.u16(1).u16(8).u16(2).u16(static_cast<unsigned>(loca_long)).u16(0);
    return b.s;
}

// Version 0.5 of maxp is six bytes long and carries nothing but the glyph count, which is what the
// readers of hmtx, post and vmtx are measured against in these tests.
std::string maxp_tab(unsigned n) { return be().u32(0x5000).u16(n).s; }

// Builds 36 bytes with the metric count in the last two. vhea has the same layout, so the vertical
// tests pass this table off as vhea with nhm as the count of vertical metrics.
std::string hhea_tab(unsigned nhm, int asc = 800, int desc = -200, int gap = 90) {
    be b;
    b.u32(0x10000).u16(static_cast<unsigned>(asc) & 0xFFFF).u16(static_cast<unsigned>(desc) & 0xFFFF).u16(static_cast<unsigned>(gap));
    b.zeros(24).u16(nhm);
    return b.s;
}

// A collection of members, each a list of tables; offsets of the tables are
// absolute as in a real collection.
std::string ttc(const std::vector<table_list> &members, uint32_t version = 0x00010000) {
    // Positions are worked out before anything is joined: the header takes 12 bytes plus 4 per
    // member, and each member is a directory followed directly by its bodies. With one member the
    // directory starts at byte 16, which the collection cases below rely on when they patch bytes.
    be head;
    head.raw("ttcf").u32(version).u32(static_cast<uint32_t>(members.size()));
    size_t at = 12 + 4 * members.size();
    std::vector<std::string> parts;
    for (auto &m : members) {
        head.u32(static_cast<uint32_t>(at));
        // directory with absolute offsets
        be dir;
        dir.u32(0x10000).u16(static_cast<unsigned>(m.size())).zeros(6);
        // Table offsets count from the start of the collection, so the member's own position goes
        // into the base. Offsets relative to the member would be right just for a font that starts
        // at byte 0.
        size_t body_at = at + 12 + 16 * m.size();
        std::string body;
        for (auto &t : m) {
            dir.raw(t.first).u32(0).u32(static_cast<uint32_t>(body_at + body.size())).u32(static_cast<uint32_t>(t.second.size()));
            body += t.second;
            while (body.size() % 4) body.push_back('\0');
        }
        parts.push_back(dir.s + body);
        // The next member starts where this one's padded bodies end. The advance must equal the
        // size of the part just stored, or the header offsets of later members would miss their
        // directories.
        at += dir.s.size() + body.size();
    }
    std::string out = head.s;
    for (auto &p : parts) out += p;
    return out;
}


// Lines printed by the fontTools oracle, or none when it cannot run.
std::vector<std::string> oracle(const std::string &args) {
    // Error output is dropped, so a missing interpreter, script or library shows up as an empty
    // list. Callers take an empty list as a reason to skip, which keeps the suite usable on
    // machines without the tools.
    std::string cmd = "/usr/bin/python3 " ZEP_TEST_SOURCE_DIR "/tests/fonts/sfnt_oracle.py " + args + " 2>/dev/null";
    return command_lines(cmd);
}

// Gives two hex digits per byte, and an empty string for null. That matches the empty entry a
// std::map creates for a name the oracle did not print, so an absent name compares equal on both
// sides.
std::string hex_of(const char *s) {
    std::string out;
    char b[3];
    for (const char *p = s; p && *p; ++p) {
        // The cast keeps bytes from 0x80 up out of sign extension. Without it 0xC3 could be
        // formatted as ffffffc3, and the three-byte buffer would keep "ff".
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*p));
        out += b;
    }
    return out;
}

// Fonts as installed by the distribution. Tests that use these paths look for the file first and
// leave the font out, or skip, when it is absent.
const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const NOTO_TTC = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char *const LIBERATION_SANS = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// ---------------------------------------------------------------------------
// Reader fixture: a font record over bytes, in memory or through a file.

class sfnt_fixture : public core_fixture {
protected:
    fnt_font font;
    tt_fontfile *tt = nullptr;
    bas_file *file = nullptr;

    void SetUp() override { zep_fnt_init_font(core, &font); }
    // Teardown runs from the dependent object to what it was built on: the reader, then the record
    // it was made for, then the file it was given as source. keep is cleared before the reader is
    // deleted.
    void TearDown() override {
        if (tt) {
            tt->keep = 0;
            zep_fnt_delete_tt(tt);
        }
        zep_fnt_cleanup_font(&font);
        if (file) zep_bas_fclose(file);
    }
    // a new record and no reader
    void fresh() {
        // The reader is deleted before the record it was created with is cleaned up, and tt is set
        // to null so that TearDown does not delete it a second time. An open file is left alone.
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
    }
    // The record owns a copy of bytes, as for an embedded program.
    void open_mem(const std::string &bytes, const char *name = "test.ttf") {
        // The image has to be in the record before the reader is created and given its source. The
        // null source tells the reader to work from the record's bytes instead of a file.
        give_image(core, font, bytes);
        tt = zep_fnt_new_tt(core, &font);
        tt->filename = name;
        zep_tt_set_source(tt, nullptr);
    }
    void open_file(const char *path, const char *face = nullptr) {
        file = zep_bas_fopen(core, path, nullptr, nullptr, 0, BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
        // A fatal assertion leaves just this helper, not the calling test, and tt would then still
        // be null. The callers therefore create the file or check that it exists beforehand.
        ASSERT_NE(file, nullptr);
        tt = zep_fnt_new_tt(core, &font);
        tt->filename = path;
        tt->facename = face;
        zep_tt_set_source(tt, file);
    }
    // offset table, then the tables in the load order
    int read_all(bool with_cmap = true) {
        // Returns the directory reader's result unchanged unless it is 1, so a refused font does
        // not get as far as its tables. An error raised by a table reader passes through to the
        // caller's raised() wrapper.
        int ok = zep_fnt_read_offset_tab(tt);
        if (ok != 1) return ok;
        zep_fnt_identify_glyphtype(tt);
        // The order matters for hmtx: the number of long metrics comes from hhea and the number of
        // glyphs from maxp, so both must be loaded before it.
        zep_tt_get_tab_head(tt);
        zep_tt_get_tab_hhea(tt);
        zep_tt_get_tab_maxp(tt);
        zep_tt_get_tab_hmtx(tt);
        if (with_cmap) zep_tt_get_tab_cmap(tt);
        zep_tt_get_tab_OS_2(tt);
        zep_tt_get_tab_post(tt);
        zep_tt_get_tab_name(tt);
        zep_tt_get_tab_PCLT(tt);
        return 1;
    }
};

// ---------------------------------------------------------------------------
// Primitives

class TrueTypeReader : public sfnt_fixture {};

TEST_F(TrueTypeReader, PrimitivesReadBigEndianAndStopAtTheEnd) {
    // Eleven bytes: five 16-bit values for the F2Dot14 loop and one spare byte. The spare lets the
    // two-byte read below fail with data still left, while a one-byte read at the same place
    // succeeds.
    open_mem(be().u16(0x7FFF).u16(0x8000).u16(0xC000).u16(0x4000).u16(0x0001).u8(0xAB).s);
    // F2Dot14 is int16 / 16384
    const double f2[] = {32767 / 16384.0, -2.0, -1.0, 1.0, 1 / 16384.0};
    for (double want : f2) EXPECT_DOUBLE_EQ(zep_tt_get_f2dot14(tt), want);
    uint64_t at = zep_tt_tell(tt);
    // Offset sizes 0 and 5 both give 0 and leave the position alone. Just one byte remains here,
    // so an attempt to read five would raise instead.
    EXPECT_EQ(zep_tt_get_offset(tt, 0), 0u);
    EXPECT_EQ(zep_tt_get_offset(tt, 5), 0u);
    EXPECT_EQ(zep_tt_tell(tt), at);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_tt_get_ushort(tt); }, &msg), FNT_E_CORRUPT_TRUETYPE_FONT_FILE);
    EXPECT_EQ(msg, "Corrupt TrueType font file 'test.ttf'");
    EXPECT_EQ(zep_tt_tell(tt), at);  // a failed read does not move
    EXPECT_EQ(zep_tt_get_offset(tt, 1), 0xABu);
    // Without a file name the same kind of failure is reported under a different error number, the
    // one whose message has no name to insert.
    tt->filename = nullptr;
    EXPECT_EQ(raised(core, [&] { zep_tt_seek(tt, 100); }), FNT_E_CORRUPT_TRUETYPE_FONT);
    // A position just below the top of the 64-bit range. A bound check that adds to the position
    // before comparing could wrap to a small number and accept it.
    EXPECT_EQ(raised(core, [&] { zep_tt_seek(tt, ~uint64_t{0} - 1); }), FNT_E_CORRUPT_TRUETYPE_FONT);
}

// Converts font units to thousandths of the em. For example 3 / 2000 is 1.5 and gives 2, -3 / 2000
// gives -2, and -1 / 2048 is about -0.49 and gives 0.
TEST(TrueTypeScale, HalfAwayFromZero) {
    const struct {
        int v, upm, want;
    } cases[] = {{-1, 2048, 0}, {1024, 2048, 500}, {1, 2, 500}, {-1, 2, -500}, {3, 2000, 2}, {-3, 2000, -2}, {5, 1000, 5}};
    for (auto &c : cases) EXPECT_EQ(zep_tt_tt2pdf(c.v, c.upm), c.want) << c.v << "/" << c.upm;
    // the integer form against the rounded quotient, for every font unit
    for (int upm : {16, 1000, 1024, 2000, 2048, 16384, 65535}) {
        int differ = 0;
        // The range covers signed and unsigned 16-bit values together. Mismatches are counted and
        // checked once per em size, so a wrong formula yields one failure instead of up to 98304.
        for (int v = -32768; v <= 65535; ++v) differ += zep_tt_tt2pdf(v, upm) != zep_bas_double2int_round(v * 1000.0 / upm);
        EXPECT_EQ(differ, 0) << upm;
    }
}

// ---------------------------------------------------------------------------
// Directory and collections

// Records the largest block asked for.
struct max_alloc {
    // The high-water mark of single requests, not of the total. Both alloc and realloc update it,
    // because a block grown step by step would otherwise escape the limit the directory test
    // checks.
    size_t largest = 0;
    static void *alloc(void *op, size_t size, const char *) {
        // The op pointer is the one handed to the test_core constructor along with these
        // functions. Each test case passes its own max_alloc, so the sizes of one case do not
        // carry over to the next.
        auto *m = static_cast<max_alloc *>(op);
        if (size > m->largest) m->largest = size;
        return std::malloc(size);
    }
    static void *realloc(void *op, void *mem, size_t size, const char *) {
        auto *m = static_cast<max_alloc *>(op);
        if (size > m->largest) m->largest = size;
        return std::realloc(mem, size);
    }
    static void free(void *, void *mem) { std::free(mem); }
};

// Runs each image through the offset-table reader on a core of its own and checks how it is turned
// down: by a result of 0 with the error left in the core, or by a raised error. A limit on the
// largest allocation applies to every case, including the accepted one.
TEST(TrueTypeDirectory, HostileFilesGiveTheirMessage) {
    table_list small = {{"head", head_tab(1000)}, {"maxp", maxp_tab(3)}};
    table_list many;
    for (int i = 0; i < 64; ++i) {
        char tag[5];
        // Four characters and the terminator fill the buffer exactly, giving the tags t000 to
        // t063. 64 is the highest table count accepted here, and the case with 65 is its
        // counterpart.
        std::snprintf(tag, sizeof tag, "t%03d", i);
        many.push_back({tag, "abcd"});
    }
    table_list bitmap = small;
    // The bhed table decides this case: the font is refused as a bitmap font even though glyf and
    // loca are present too.
    bitmap.push_back({"bhed", head_tab(1000)});
    bitmap.push_back({"glyf", "xxxx"});
    bitmap.push_back({"loca", "xxxx"});
    std::string past_end = sfnt(small);
    // The full image is 108 bytes: 12 + 32 of directory, 56 for the padded head and 8 for the
    // padded maxp. Cutting 8 leaves 100, which is just where maxp starts, so its entry points
    // wholly behind the data.
    past_end.resize(past_end.size() - 8);
    // the member of a collection points back at the collection header
    std::string loop = ttc({small});
    // Bytes 12 to 15 hold the offset of member 0. Zero leads back to the ttcf tag, and a reader
    // that treated the target as another collection could go round without end.
    loop[12] = loop[13] = loop[14] = loop[15] = 0;
    // two members whose tables overlap: each table lies in the file, but
    // the member's image would be larger than the file
    std::string big(4000, 'x');
    std::string overlap = ttc({{{"head", head_tab(1000)}, {"glyf", big}}});
    {
        // four directory entries of the member all on the same 4000 bytes
        be m;
        // The 4000-byte table is last and needs no padding, so its offset is the file size minus
        // its length: 4116 - 4000 = 116.
        uint32_t glyf_at = static_cast<uint32_t>(overlap.size() - big.size());
        m.u32(0x10000).u16(4).zeros(6);
        for (const char *tag : {"glyf", "loca", "hmtx", "fpgm"}) m.raw(tag).u32(0).u32(glyf_at).u32(4000);
        // The new directory has 12 + 4 * 16 = 76 bytes and replaces bytes 16 to 91, which stays
        // clear of the shared data at 116. Copied out one by one, the four tables would need 16000
        // bytes from a file of 4116.
        overlap.replace(16, m.s.size(), m.s);
    }
    std::string huge_count = ttc({small});
    // Makes the member count 0x7FFFFFFF. An offset array sized from that number would take
    // gigabytes, so the count has to be compared with the file size before memory is requested.
    huge_count[8] = 0x7F;
    huge_count[9] = huge_count[10] = huge_count[11] = static_cast<char>(0xFF);

    const struct {
        const char *name;
        std::string bytes;
        const char *face;
        int result;  // of the offset-table reader; -1: raises
        int err;
        const char *msg;
    } cases[] = {
        {"64 tables", sfnt(many), nullptr, 1, 0, nullptr},
        {"0 tables", sfnt(small, 0x10000, 0), nullptr, 0, 7062, "Font file 'f.ttf' is not a TrueType or OpenType font"},
        {"65 tables", sfnt(small, 0x10000, 65), nullptr, 0, 7062, nullptr},
        {"bhed", sfnt(bitmap), nullptr, 0, 7060, "TrueType bitmap font not supported"},
        {"table past the end", past_end, nullptr, -1, 7073, "Corrupt TrueType font file 'f.ttf'"},
        {"WOFF in memory", be().raw("wOFF").zeros(40).s, nullptr, 0, 7062, nullptr},
        {"TTC version 3", ttc({small}, 0x00030000), ":0", 0, 7062, nullptr},
        {"TTC member is the collection", loop, ":0", 0, 7062, nullptr},
        {"TTC member by name, none matches", ttc({small}), "Nothing", 0, 7074,
         "Font not found in TrueType Collection file 'f.ttf'"},
        {"TTC index past the members", ttc({small}), ":1", 0, 7074, nullptr},
        {"TTC index not a number", ttc({small}), ":two", 0, 7074, nullptr},
        {"TTC overlapping member tables", overlap, ":0", -1, 7073, nullptr},
        {"TTC member count past the file", huge_count, ":0", -1, 7073, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        max_alloc ma;
        test_core tc(nullptr, max_alloc::alloc, max_alloc::realloc, max_alloc::free, &ma);
        fnt_font font;
        zep_fnt_init_font(tc, &font);
        give_image(tc, font, c.bytes, 0);
        tt_fontfile *tt = zep_fnt_new_tt(tc, &font);
        tt->filename = "f.ttf";
        tt->facename = c.face;
        zep_tt_set_source(tt, nullptr);
        // Starts as -1 so that a raising reader leaves it there. msg holds the raised text at
        // first and is replaced by the core's stored message when the reader returns 0, which lets
        // one comparison below serve both kinds.
        int result = -1;
        std::string msg;
        int err = raised(tc, [&] { result = zep_fnt_read_offset_tab(tt); }, &msg);
        if (c.result < 0) {
            EXPECT_EQ(err, c.err);
        } else {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(result, c.result);
            if (c.result == 0) {
                // A refusal with result 0 raises nothing; the reader leaves number and text in the
                // core, and that is where they are read from.
                EXPECT_EQ(zep_bas_get_errnum(tc), c.err);
                msg = zep_bas_get_errmsg(tc);
            }
        }
        if (c.msg) {
            EXPECT_EQ(msg, c.msg);
        }
        // One MiB is far above what these small images need and far below what the claimed counts
        // would ask for, so sizing a block from an unchecked count fails here even if the read is
        // refused afterwards.
        EXPECT_LT(ma.largest, size_t{1} << 20);
        zep_fnt_delete_tt(tt);
        zep_fnt_cleanup_font(&font);
    }
}

// Feeds the classifier the first 12 bytes of a file. Quiet mode answers 0 for data it does not
// accept and the other mode -1, as the two collection entries with version 0x30000 show for
// identical bytes.
TEST(TrueTypeDirectory, ClassifierKindsAndCounts) {
    test_core tc;
    zep_fnt_register_errtab(tc);
    const struct {
        std::string head;
        int quiet, kind, count;
        const char *msg;
    } cases[] = {
        {be().u32(0x10000).u16(12).zeros(6).s, 1, 7, -1, nullptr},
        {be().raw("OTTO").u16(64).zeros(6).s, 1, 8, -1, nullptr},
        {be().raw("true").u16(3).zeros(6).s, 1, 7, -1, nullptr},
        {be().raw("OTTO").u16(65).zeros(6).s, 1, 0, -1, "Bad number of tables: 65"},
        {be().u32(0x10000).u16(0).zeros(6).s, 1, 0, -1, "Bad number of tables: 0"},
        {be().raw("ttcf").u32(0x20000).u32(7).s, 1, 9, 7, nullptr},
        {be().raw("ttcf").u32(0x30000).u32(7).s, 1, 0, -1, nullptr},
        {be().raw("ttcf").u32(0x30000).u32(7).s, 0, -1, -1, nullptr},
        {be().raw("%!PS").zeros(8).s, 0, -1, -1, nullptr},
    };
    for (auto &c : cases) {
        // The buffer has 44 bytes although 12 are filled, since the classifier can be given a file
        // and the WOFF test below needs room for 32 more. Every head in the table is exactly 12
        // bytes long, which the copy depends on.
        unsigned char buf[44] = {};
        std::memcpy(buf, c.head.data(), 12);
        // The count is preset to -1 to show when it is written: in these cases just the accepted
        // collection stores a number, 7, and single fonts and refused data leave the preset.
        int count = -1;
        EXPECT_EQ(zep_fnt_test_tt_font(tc, nullptr, buf, &count, c.quiet), c.kind) << c.head.substr(0, 4);
        EXPECT_EQ(count, c.count);
        if (c.msg) {
            EXPECT_STREQ(zep_bas_get_errmsg(tc), c.msg);
        }
    }
}

// WOFF and WOFF2 are classified from a file: the table count lies in the
// 32 bytes that follow the first 12.
TEST_F(TrueTypeReader, WoffFromAFile) {
    const struct {
        const char *magic;
        unsigned ntables;
        int kind;
    } cases[] = {{"wOFF", 12, 10}, {"wOF2", 64, 11}, {"wOFF", 0, 0}, {"wOF2", 65, 0}};
    for (auto &c : cases) {
        // 4 bytes of tag, 8 of zeros, the 16-bit table count at offset 12 and 30 more zeros make
        // 44 bytes, exactly the buffer size used below.
        std::string bytes = be().raw(c.magic).zeros(8).u16(c.ntables).zeros(30).s;
        // mkstemp overwrites the X characters, so the template is declared inside the loop and
        // starts afresh for every case.
        char path[] = "/tmp/zep_sfnt_woff_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        FILE *fp = fdopen(fd, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
        bas_file *f = zep_bas_fopen(core, path, nullptr, nullptr, 0, BAS_FOPEN_BINARY);
        ASSERT_NE(f, nullptr);
        unsigned char buf[44] = {};
        // Reads the tag part first and leaves the file at byte 12. The classifier then fetches the
        // following bytes itself, so skipping this read would put the table count in the wrong
        // place.
        ASSERT_EQ(zep_bas_fread(buf, 1, 12, f), 12u);
        zep_fnt_register_errtab(core);
        EXPECT_EQ(zep_fnt_test_tt_font(core, f, buf, nullptr, 1), c.kind) << c.magic << c.ntables;
        if (c.kind == 0) {
            EXPECT_EQ(std::string(zep_bas_get_errmsg(core)), "Bad number of tables: " + std::to_string(c.ntables));
        }
        zep_bas_fclose(f);
        std::remove(path);
    }
}

// A member of the Noto CJK collection by name and by index, read from the
// mapped file and from memory, has the tables fontTools sees in it.
TEST_F(TrueTypeReader, CollectionMemberByNameAndIndex) {
    if (!exists(NOTO_TTC)) GTEST_SKIP() << NOTO_TTC << " missing";
    // The oracle prints one fact per line, starting with a key: "table TAG LENGTH" or "name ID
    // HEX". The final 2 selects the member, the same one that "x:2" selects further down.
    auto want = oracle(std::string("info ") + NOTO_TTC + " 2");
    if (want.empty()) GTEST_SKIP() << "fontTools missing";
    std::map<std::string, std::string> lengths;
    std::string family;
    for (auto &l : want) {
        std::istringstream in(l);
        std::string key, a, b;
        in >> key >> a >> b;
        if (key == "table") lengths[a] = b;
        if (key == "name" && a == "4") family = b;
    }
    // the full name (nameID 4) of member 2 as UTF-8
    std::string face;
    // Turns pairs of hex digits back into bytes, so "4e6f" becomes "No". The bound i + 1 drops a
    // lone last digit instead of handing stoi a half pair.
    for (size_t i = 0; i + 1 < family.size(); i += 2) face.push_back(static_cast<char>(std::stoi(family.substr(i, 2), nullptr, 16)));
    const std::string bytes = read_file(NOTO_TTC);
    // Bit 0 picks the member by name instead of by index and modes 2 and 3 read from memory: 0 is
    // index from file, 1 name from file, 2 index from memory and 3 name from memory.
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        // The file is closed once the reader using it is gone. Setting it to null keeps TearDown
        // from closing it again after the memory modes, which open none.
        if (file) zep_bas_fclose(file), file = nullptr;
        const std::string fc = mode % 2 ? face : std::string("x:2");
        if (mode < 2) {
            open_file(NOTO_TTC, nullptr);
        } else {
            open_mem(bytes, "noto.ttc");
        }
        // Set after opening, because open_file assigns its own face argument and open_mem sets
        // none. The string lives until the end of this pass, which covers the directory and name
        // reads.
        tt->facename = fc.c_str();
        int ok = 0;
        ASSERT_EQ(raised(core, [&] { ok = zep_fnt_read_offset_tab(tt); }), 0);
        ASSERT_EQ(ok, 1) << zep_bas_get_errmsg(core);
        // After selection the directory sits at offset 0 although member 2 lies deeper in the
        // collection: the reader now works on an image holding just that member.
        EXPECT_EQ(tt->dir_offset, 0u);
        ASSERT_EQ(static_cast<size_t>(tt->num_tables), lengths.size());
        for (int i = 0; i < tt->num_tables; ++i) {
            std::string tag = tt->dir[i].tag;
            // The oracle writes blanks in tags as underscores so that stream extraction sees one
            // word. The reader's tag, such as "CFF ", is brought to the same form before the
            // lookup.
            for (auto &ch : tag)
                if (ch == ' ') ch = '_';
            EXPECT_EQ(std::to_string(tt->dir[i].length), lengths[tag]) << tag;
        }
        // the member's own image, with the tables where the directory says
        EXPECT_LT(font.image_length, bytes.size());
        zep_tt_tell(tt);
        ASSERT_EQ(raised(core, [&] { zep_tt_get_tab_name(tt); }), 0);
        ASSERT_NE(tt->full_name, nullptr);
        EXPECT_EQ(std::string(tt->full_name), face);
    }
}

// ---------------------------------------------------------------------------
// Metric and naming tables against fontTools

class TrueTypeTables : public sfnt_fixture {};

// Loads each installed font completely, then walks the oracle's lines and compares every reported
// fact with the reader or the record. Fonts that are absent or get no oracle output are passed
// over, and the test is skipped just when none was checked.
TEST_F(TrueTypeTables, InstalledFontsMatchFontTools) {
    const char *fonts[] = {DEJAVU,
                           LIBERATION_SANS,
                           "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
                           "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                           "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf"};
    int checked = 0;
    for (const char *path : fonts) {
        SCOPED_TRACE(path);
        if (!exists(path)) continue;
        auto lines = oracle(std::string("info ") + path + " 0");
        if (lines.empty()) continue;
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        if (file) zep_bas_fclose(file), file = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        open_file(path);
        // The inner assertion leaves just the lambda when it fails. The outer one checks that
        // nothing was raised, so a refused directory is recorded by the first and a damaged table
        // by the second.
        ASSERT_EQ(raised(core, [&] { ASSERT_EQ(read_all(), 1); }), 0) << zep_bas_get_errmsg(core);
        // Derives the record's values, such as ascender and cap height, from the tables loaded
        // above. It must run before the os2 lines are compared, as those check the scaled values
        // too.
        zep_fnt_set_tt_fontvalues(tt);
        ++checked;
        std::map<int, std::string> names;
        size_t tables = 0;
        for (auto &l : lines) {
            std::istringstream in(l);
            std::string key;
            in >> key;
            if (key == "tables") {
                in >> tables;
                EXPECT_EQ(static_cast<size_t>(tt->num_tables), tables);
            } else if (key == "table") {
                std::string tag;
                uint32_t len;
                in >> tag >> len;
                // The underscore goes back to a blank here, since the lookup by tag needs the four
                // characters as they stand in the font: "cvt_" from the oracle is "cvt " in the
                // directory.
                for (auto &ch : tag)
                    if (ch == '_') ch = ' ';
                EXPECT_EQ(zep_tt_get_tab_length(tt, tag.c_str()), len) << tag;
            } else if (key == "upm") {
                int upm;
                in >> upm;
                EXPECT_EQ(tt->units_per_em, upm);
            } else if (key == "numglyphs") {
                int n;
                in >> n;
                EXPECT_EQ(tt->maxp->num_glyphs, n);
            } else if (key == "adv") {
                int gid, w;
                in >> gid >> w;
                EXPECT_EQ(zep_tt_gid2width(tt, gid), w) << gid;
            } else if (key == "os2") {
                unsigned v, weight, width;
                int asc, desc, gap, xh, ch;
                uint32_t cp1, cp2;
                in >> v >> weight >> width >> asc >> desc >> gap >> cp1 >> cp2 >> xh >> ch;
                ASSERT_NE(tt->os2, nullptr);
                EXPECT_EQ(tt->os2->version, v);
                EXPECT_EQ(tt->os2->us_weight_class, weight);
                EXPECT_EQ(tt->os2->us_width_class, width);
                EXPECT_EQ(tt->os2->s_typo_ascender, asc);
                EXPECT_EQ(tt->os2->s_typo_descender, desc);
                EXPECT_EQ(tt->os2->s_typo_line_gap, gap);
                EXPECT_EQ(font.codepage_ranges[0], cp1);
                EXPECT_EQ(font.codepage_ranges[1], cp2);
                EXPECT_EQ(tt->os2->sx_height, xh);
                EXPECT_EQ(tt->os2->s_cap_height, ch);
                // The record's ascender has to be the typographic one from OS/2, scaled to 1000
                // units per em. With 2048 units per em a value of 1024 would become 500.
                EXPECT_EQ(font.ascender, zep_tt_tt2pdf(asc, tt->units_per_em));
                // A cap height of 0 or 1 is not treated as a real measurement, so in that case the
                // record's value is left unchecked.
                if (ch > 1) {
                    EXPECT_EQ(font.cap_height, zep_tt_tt2pdf(ch, tt->units_per_em));
                }
            } else if (key == "post") {
                double v;
                in >> v;
                ASSERT_NE(tt->post, nullptr);
                EXPECT_DOUBLE_EQ(tt->post->version, v);
            } else if (key == "glyphname") {
                int gid;
                std::string name;
                in >> gid >> name;
                ASSERT_LT(static_cast<size_t>(gid), font.glyphnames.size());
                const char *got = font.glyphnames[static_cast<size_t>(gid)];
                // A null entry means the glyph has no name. It is replaced by the oracle's marker
                // because the string comparison needs text on both sides for the failure output to
                // be useful.
                EXPECT_STREQ(got ? got : "(none)", name.c_str()) << gid;
            } else if (key == "name") {
                int id;
                std::string hex;
                in >> id >> hex;
                names[id] = hex;
            }
        }
        // Names are compared after all lines are read, as hex, so that bytes outside ASCII survive
        // the oracle's text output. A missing entry is empty and equals hex_of() of a null name.
        EXPECT_EQ(hex_of(tt->family_name), names[1]);
        EXPECT_EQ(hex_of(tt->subfamily_name), names[2]);
        EXPECT_EQ(hex_of(tt->full_name), names[4]);
        EXPECT_EQ(hex_of(tt->ps_name), names[6]);
    }
    if (!checked) GTEST_SKIP() << "no font or no fontTools";
}

// Hostile tables, each in a font of its own.
TEST_F(TrueTypeTables, ShortAndMalformedTables) {
    // an OS/2 table of version 1 that is 68 bytes long, followed by a PCLT
    // table whose bytes must not become sTypo* or code page fields
    std::string os2 = be().u16(1).u16(500).u16(700).u16(5).zeros(60).s;
    ASSERT_EQ(os2.size(), 68u);
    std::string pclt = be().u32(0x10000).u32(0xFFFFFFFF).u16(0xFFFF).u16(450).u16(0xFFFF).u16(0xFFFF).u16(650).s;
    open_mem(sfnt({{"OS/2", os2}, {"PCLT", pclt}, {"head", head_tab(1000)}, {"hhea", hhea_tab(1)}, {"maxp", maxp_tab(1)}}));
    // A short OS/2 raises nothing. The fields that lie inside its 68 bytes are kept, which is why
    // the weight of 700 still reaches the record, and the others are marked absent.
    ASSERT_EQ(raised(core, [&] { read_all(false); }), 0);
    ASSERT_NE(tt->os2, nullptr);
    EXPECT_FALSE(tt->os2->typo_present);
    EXPECT_EQ(font.codepage_ranges[0], 0u);
    EXPECT_EQ(tt->os2->s_cap_height, FNT_UNSET);
    zep_fnt_set_tt_fontvalues(tt);
    EXPECT_EQ(font.weight, 700);
    // With 1000 units per em the scaling changes nothing, so the numbers below show directly which
    // table each value came from.
    EXPECT_EQ(font.ascender, 800);  // from hhea
    EXPECT_EQ(font.descender, -200);
    EXPECT_EQ(font.cap_height, 650);  // from PCLT
    EXPECT_EQ(font.x_height, 450);
}

// hmtx: the long metrics must lie in the table; of the left side bearings
// that follow, those the table holds are read and the rest stay 0.
TEST_F(TrueTypeTables, HmtxMetricsAndShortBearings) {
    // Two long metrics take 8 bytes and each bearing 2, and glyphs - hmetrics bearings are due.
    // With 5 glyphs three are due and two stored, giving 7, 8, 0. The last case holds 6 bytes, too
    // few for the metrics themselves, and raises.
    const struct {
        unsigned glyphs, hmetrics;
        std::string hmtx;
        int err;
        std::vector<int> lsbs;
    } cases[] = {
        {5, 2, be().u16(500).u16(10).u16(600).u16(0xFFF6).u16(7).u16(8).s, 0, {7, 8, 0}},
        {3, 2, be().u16(500).u16(10).u16(600).u16(0xFFF6).u16(7).u16(8).s, 0, {7}},
        {3, 2, be().u16(500).u16(10).u16(600).u16(0xFFF6).u8(7).s, 0, {0}},  // a half bearing
        {3, 2, be().u16(500).u16(10).u16(600).s, FNT_E_CORRUPT_TRUETYPE_FONT_FILE, {}},
    };
    for (auto &c : cases) {
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        open_mem(sfnt({{"head", head_tab(1000)}, {"hhea", hhea_tab(c.hmetrics)}, {"hmtx", c.hmtx},
                       {"maxp", maxp_tab(c.glyphs)}}));
        ASSERT_EQ(zep_fnt_read_offset_tab(tt), 1);
        // head, hhea and maxp are loaded outside the wrapper, so an expected error can come from
        // nothing but hmtx.
        zep_tt_get_tab_head(tt);
        zep_tt_get_tab_hhea(tt);
        zep_tt_get_tab_maxp(tt);
        EXPECT_EQ(raised(core, [&] { zep_tt_get_tab_hmtx(tt); }), c.err) << c.glyphs << " " << c.hmtx.size();
        if (c.err) continue;
        ASSERT_NE(tt->hmtx, nullptr);
        ASSERT_EQ(tt->hmtx->count, 2);
        EXPECT_EQ(tt->hmtx->metrics[0].advance, 500);
        EXPECT_EQ(tt->hmtx->metrics[0].lsb, 10);
        EXPECT_EQ(tt->hmtx->metrics[1].advance, 600);
        // The stored 0xFFF6 must come back as -10, since bearings are signed while advances are
        // not.
        EXPECT_EQ(tt->hmtx->metrics[1].lsb, -10);
        ASSERT_EQ(tt->hmtx->lsb_count, static_cast<int>(c.lsbs.size()));
        for (size_t i = 0; i < c.lsbs.size(); ++i) EXPECT_EQ(tt->hmtx->lsbs[i], c.lsbs[i]) << i;
    }
}

// Embedded: the tables the PDF supersedes are not read, and the default
// width comes from the OS/2 width class.
TEST_F(TrueTypeTables, EmbeddedSkipsSupersededTables) {
    // 68 leading bytes are followed by ascender 700, descender -300, line gap and two window
    // metrics, 78 bytes in all. That is a complete version 0 table, so its typographic fields
    // count as present, unlike those of the 68-byte table in the test above.
    std::string os2 = be().u16(0).u16(500).u16(400).u16(3).zeros(60).u16(700).u16(static_cast<unsigned>(-300) & 0xFFFF).u16(0).u16(0).u16(0).s;
    open_mem(sfnt({{"OS/2", os2}, {"head", head_tab(2000)}, {"hhea", hhea_tab(1)}, {"hmtx", be().u16(1200).u16(0).s},
                   {"maxp", maxp_tab(1)}}));
    // Must be set before the tables are read, since the readers of hhea and hmtx then leave their
    // tables out. The fixture carries both, so the null pointers below are the flag's doing.
    tt->embedded = 1;
    // Unset so that a value gets derived. Width class 3 gives 187.5, rounded to 188, whereas the
    // advance of 1200 in hmtx would have given 600.
    font.default_width = FNT_UNSET;
    ASSERT_EQ(raised(core, [&] { read_all(false); }), 0);
    EXPECT_EQ(tt->hhea, nullptr);
    EXPECT_EQ(tt->hmtx, nullptr);
    EXPECT_EQ(tt->name, nullptr);
    zep_fnt_set_tt_fontvalues(tt);
    EXPECT_EQ(font.default_width, 188);  // 75 % of 250, rounded
    // With 2000 units per em everything is halved: 700 becomes 350, -300 becomes -150 and the
    // box's xMax of 1000 becomes 500. The ascender of 800 in hhea would have given 400.
    EXPECT_EQ(font.ascender, 350);
    EXPECT_EQ(font.descender, -150);
    EXPECT_EQ(font.weight, 400);
    EXPECT_EQ(font.fontbbox[2], 500);
}

// Units per em are accepted from 16 to 16384, both included. Outside that range the head table is
// dropped as a whole and the default of 1000 stays, so later divisions by the em size never meet
// the 0 of the last case.
TEST_F(TrueTypeTables, UnitsPerEmBounds) {
    const struct {
        unsigned upm;
        int want;
    } cases[] = {{15, 1000}, {16, 16}, {16384, 16384}, {16385, 1000}, {0, 1000}};
    for (auto &c : cases) {
        fresh();
        open_mem(sfnt({{"head", head_tab(c.upm)}}));
        zep_fnt_read_offset_tab(tt);
        zep_tt_get_tab_head(tt);
        EXPECT_EQ(tt->units_per_em, c.want) << c.upm;
        EXPECT_EQ(tt->head != nullptr, c.want != 1000) << c.upm;
    }
}

TEST_F(TrueTypeTables, SingUnitsPerEmZeroKeepsTheDefault) {
    be sing;
    // The sixth value is unitsPerEm, set to 0 here. The reader returns it as found but does not
    // store it in the reader's own field.
    sing.u16(1).u16(1).u16(3).u16(0).u16(5).u16(0).u16(900).u16(880);
    std::string uname = "glyphlet.one";
    uname.resize(28, '\0');
    // The name length byte says 200 and 200 letters follow, yet the stored base name has 127
    // characters: the rest is cut off instead of overrunning the field.
    sing.raw(uname).zeros(16).u8(200).raw(std::string(200, 'g'));
    open_mem(sfnt({{"SING", sing.s}}));
    zep_fnt_read_offset_tab(tt);
    int upm = -1;
    ASSERT_EQ(raised(core, [&] { upm = zep_tt_get_tab_SING(tt); }), 0);
    EXPECT_EQ(upm, 0);
    EXPECT_EQ(tt->units_per_em, 1000);
    EXPECT_STREQ(tt->full_name, "glyphlet.one");
    EXPECT_EQ(std::strlen(tt->sing->base_glyph_name), 127u);
    EXPECT_EQ(zep_tt_gid2width(tt, 0), 1000);  // no widths: unitsPerEm, no division by zero
}

// name: format 1 is read like format 0; strings outside the table are not
// read; a "00" primary pick gives way to the fallback; search mode compares
// lengths first.
TEST_F(TrueTypeTables, NameTableRules) {
    // Puts a zero byte in front of each character, which is big-endian UTF-16 for ASCII text.
    // "Mac" becomes 6 bytes, the length a search for it has to match.
    auto utf16 = [](const std::string &a) {
        std::string out;
        for (char ch : a) out.push_back('\0'), out.push_back(ch);
        return out;
    };
    // Byte positions used by the records below: "00" is at 0 with 4 bytes, "Fallback" at 4 with
    // 16, the single-byte "Mac" at 20 with 3, and "Bold" at 23 with 8. Changing a string means
    // changing the lengths and offsets after it.
    std::string strings = utf16("00") + utf16("Fallback") + "Mac" + utf16("Bold");
    be n;
    // The string area starts behind the 6-byte header, five records of 12 bytes, the 2-byte
    // language tag count and one 4-byte tag, that is at 72. Leaving out the last two, which format
    // 0 does not have, would shift every name by 6 bytes.
    n.u16(1).u16(5).u16(6 + 5 * 12 + 2 + 4);
    // The fallback comes before the preferred US English record, so picking the first or the last
    // family record would not be enough: the preferred one has to be found, seen to be "00" and
    // given up.
    n.u16(3).u16(1).u16(0x407).u16(1).u16(16).u16(4);           // fallback family
    n.u16(3).u16(1).u16(0x409).u16(1).u16(4).u16(0);            // "00"
    n.u16(1).u16(0).u16(0).u16(4).u16(3).u16(20);               // Mac full name
    n.u16(3).u16(1).u16(0x409).u16(2).u16(8).u16(23);           // subfamily
    n.u16(3).u16(1).u16(0x409).u16(6).u16(0xFFF0).u16(0xFF00);  // outside the table
    n.u16(1).u16(0).u16(0);                                     // one language tag
    n.raw(strings);
    open_mem(sfnt({{"name", n.s}}));
    zep_fnt_read_offset_tab(tt);
    ASSERT_EQ(raised(core, [&] { EXPECT_EQ(zep_tt_get_tab_name(tt), 1); }), 0) << zep_bas_get_errmsg(core);
    EXPECT_STREQ(tt->family_name, "Fallback");
    EXPECT_STREQ(tt->subfamily_name, "Bold");
    EXPECT_STREQ(tt->full_name, "Mac");
    // The PostScript name's record points far outside the table. The name stays null and no error
    // is raised, so one bad record does not cost the font its other names.
    EXPECT_EQ(tt->ps_name, nullptr);

    // search mode: "Ma" is not "Mac" however the bytes begin
    const struct {
        std::string search;
        int want;
    } searches[] = {{utf16("Ma"), 0}, {utf16("Mac"), 1}, {utf16("MacX"), 0}, {utf16("Fallback"), 1}, {utf16("Fallbac"), 0}};
    // "Mac" is stored as three single bytes but searched for as six bytes of UTF-16, so the stored
    // name is converted before comparing. "Fallbac" and "MacX" make sure that neither a prefix nor
    // an extension counts as a match.
    for (auto &s : searches) {
        // The buffer comes from the core's allocator because a previous one is released through
        // the same core in the loop, and the reader keeps the current one as its own field.
        auto *sn = static_cast<unsigned char *>(zep_bas_malloc_impl(core, s.search.size(), "test"));
        std::memcpy(sn, s.search.data(), s.search.size());
        if (tt->search_name) zep_bas_free(core, tt->search_name);
        tt->search_name = sn;
        tt->search_name_len = static_cast<int>(s.search.size());
        EXPECT_EQ(zep_tt_get_tab_name(tt), s.want) << s.search.size();
    }
}

TEST_F(TrueTypeTables, PostGlyphNames) {
    // version 2.0: 5 glyphs: standard 'A' (36), two custom names, a glyph
    // without a name and a reserved index that ends the reading
    be post;
    // Behind the 32-byte header come the glyph count and one index per glyph. Indices below 258
    // mean standard names, and 258 + k means the k-th length-prefixed string that follows. Index 0
    // leaves glyph 0 without a name.
    post.u32(0x20000).zeros(28).u16(4).u16(0).u16(36).u16(258).u16(259);
    post.u8(3).raw("one").u8(3).raw("two");
    open_mem(sfnt({{"maxp", maxp_tab(4)}, {"post", post.s}}));
    zep_fnt_read_offset_tab(tt);
    ASSERT_EQ(raised(core, [&] {
                  zep_tt_get_tab_maxp(tt);
                  zep_tt_get_tab_post(tt);
              }),
              0);
    ASSERT_EQ(font.glyphnames.size(), 4u);
    EXPECT_EQ(font.glyphnames[0], nullptr);
    EXPECT_STREQ(font.glyphnames[1], "A");
    EXPECT_STREQ(font.glyphnames[2], "one");
    EXPECT_STREQ(font.glyphnames[3], "two");

    // 0xFFFF: glyph i from 1 on takes custom name i - 1
    be pg;
    // The middle index switches the whole table to the numbered scheme: glyph 0 does not become
    // "A" despite its 36, and glyph 2 takes "b" instead of standard name 7. This font has no maxp,
    // so the count of 3 comes from post.
    pg.u32(0x20000).zeros(28).u16(3).u16(36).u16(0xFFFF).u16(7);
    pg.u8(1).raw("a").u8(1).raw("b");
    zep_fnt_delete_tt(tt);
    tt = nullptr;
    zep_fnt_cleanup_font(&font);
    zep_fnt_init_font(core, &font);
    open_mem(sfnt({{"post", pg.s}}));
    zep_fnt_read_offset_tab(tt);
    zep_tt_get_tab_post(tt);
    ASSERT_EQ(font.glyphnames.size(), 3u);
    EXPECT_EQ(font.glyphnames[0], nullptr);
    EXPECT_STREQ(font.glyphnames[1], "a");
    EXPECT_STREQ(font.glyphnames[2], "b");
}

// Custom names asked for out of their order, twice, past the last one, and
// after a name whose length runs past the table's end (it ends the names).
TEST_F(TrueTypeTables, PostCustomNamesInAnyOrder) {
    const struct {
        std::vector<unsigned> index;
        // Length-prefixed strings, as in the table. The literals are split after the length
        // because a hex escape takes in every hex digit that follows, and "\x01a" would be the
        // single byte 0x1A.
        std::string names;
        std::vector<std::string> want;  // "-": no name
    } cases[] = {
        {{0, 260, 258, 259, 258, 300}, "\x01" "a" "\x02" "bb" "\x03" "ccc", {"-", "ccc", "a", "bb", "-", "-"}},
        {{0, 259, 258, 260}, "\x01" "a" "\x02" "bb" "\x09" "cc", {"-", "bb", "a", "-"}},
        {{0, 259, 258}, "\x09" "a", {"-", "-", "-"}},
        {{0, 36, 258}, "", {"-", "A", "-"}},
    };
    for (auto &c : cases) {
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        be post;
        // The glyph count in post and the one in maxp are both taken from the index list, so none
        // of these cases depends on how a disagreement between them is handled.
        post.u32(0x20000).zeros(28).u16(static_cast<unsigned>(c.index.size()));
        for (unsigned i : c.index) post.u16(i);
        post.raw(c.names);
        open_mem(sfnt({{"maxp", maxp_tab(static_cast<unsigned>(c.index.size()))}, {"post", post.s}}));
        ASSERT_EQ(zep_fnt_read_offset_tab(tt), 1);
        ASSERT_EQ(raised(core, [&] {
                      zep_tt_get_tab_maxp(tt);
                      zep_tt_get_tab_post(tt);
                  }),
                  0);
        ASSERT_EQ(font.glyphnames.size(), c.want.size());
        // In the first case index 258 is asked for twice and just glyph 2 gets "a", while 300 lies
        // behind the last name. In the second the third name claims 9 bytes and has 2, so glyph 3
        // stays nameless but "a" and "bb" remain.
        for (size_t g = 0; g < c.want.size(); ++g) {
            const char *n = font.glyphnames[g];
            EXPECT_EQ(n ? std::string(n) : std::string("-"), c.want[g]) << g << " " << c.names;
        }
    }
}

// The names are copied into one block of the record: a custom name goes to
// the first glyph asking for it; a clone gets its own block; owning the
// names copies them out of it.
TEST_F(TrueTypeTables, PostNamesLiveInOneBlock) {
    be post;
    // Glyphs 2 and 3 both ask for the first custom name and glyph 4 for the second, which is
    // empty. This puts a shared name, a missing one and an empty one side by side.
    post.u32(0x20000).zeros(28).u16(5).u16(0).u16(36).u16(258).u16(258).u16(259);
    post.u8(3).raw("one").u8(0);
    open_mem(sfnt({{"maxp", maxp_tab(5)}, {"post", post.s}}));
    zep_fnt_read_offset_tab(tt);
    zep_tt_get_tab_maxp(tt);
    zep_tt_get_tab_post(tt);
    // The reader is deleted before the names are looked at, so names that still pointed into its
    // data would be caught here.
    zep_fnt_delete_tt(tt);
    tt = nullptr;
    const std::vector<std::string> want = {"", "A", "one", "", ""};
    // Null and empty names both come out as an empty string, which is why glyphs 3 and 4 are told
    // apart by separate checks below.
    auto names_of = [](const fnt_font &f) {
        std::vector<std::string> out;
        for (size_t i = 0; i < f.glyphnames.size(); ++i) out.push_back(f.glyphnames[i] ? f.glyphnames[i] : "");
        return out;
    };
    EXPECT_EQ(names_of(font), want);
    EXPECT_EQ(font.glyphnames[3], nullptr);  // "one" went to glyph 2
    EXPECT_STREQ(font.glyphnames[4], "");    // an empty custom name is a name
    EXPECT_FALSE(font.arrflags & FNT_A_OWN_GLYPHNAMES);
    fnt_font copy;
    zep_fnt_clone_font(&copy, &font);
    // The original is cleaned up while the clone lives on. A clone sharing the original's block
    // would be left with dangling names at the next comparison.
    zep_fnt_cleanup_font(&font);
    zep_fnt_init_font(core, &font);
    EXPECT_EQ(names_of(copy), want);
    zep_fnt_set_notdef(&copy);
    // Afterwards the flag is set and the pool is gone, so each name belongs to the array. Both
    // ".notdef", put in just before, and "one" from the old pool have to survive the move.
    zep_fnt_own_glyphnames(&copy);
    EXPECT_TRUE(copy.arrflags & FNT_A_OWN_GLYPHNAMES);
    EXPECT_FALSE(copy.name_pool);
    EXPECT_STREQ(copy.glyphnames[0], ".notdef");
    EXPECT_STREQ(copy.glyphnames[2], "one");
    zep_fnt_cleanup_font(&copy);
}

TEST_F(TrueTypeTables, VerticalMetricsCountIsChecked) {
    // vhea announces 5 metrics of 4 bytes each, 20 bytes, but vmtx holds 8. The font also has just
    // 2 glyphs, and loading maxp first makes that number known to the vmtx reader.
    std::string vhea = hhea_tab(5);
    std::string vmtx = be().u16(1000).u16(0).u16(1000).u16(0).s;
    open_mem(sfnt({{"maxp", maxp_tab(2)}, {"vhea", vhea}, {"vmtx", vmtx}}));
    zep_fnt_read_offset_tab(tt);
    zep_tt_get_tab_maxp(tt);
    zep_tt_get_tab_vhea(tt);
    EXPECT_EQ(raised(core, [&] { zep_tt_get_tab_vmtx(tt); }), FNT_E_CORRUPT_TRUETYPE_FONT_FILE);
}

// Vertical origins read the glyph headers only inside glyf: a loca offset
// far behind it leaves the origin as vmtx gave it.
TEST_F(TrueTypeTables, VerticalOriginsStayInsideGlyf) {
    std::string glyf = be().u16(1).u16(0).u16(0).u16(500).u16(700).s;  // yMax 700
    std::string loca = be().u16(0).u16(0x7FFF).u16(0x7FFF).s;            // glyph 1 at 65534
    // Glyph 0 has a top side bearing of 100 and yMax 700, so its origin becomes 700 + 100 = 800.
    // Glyph 1 has a bearing of 50 and no header inside glyf, so 50 is what remains.
    std::string vmtx = be().u16(1000).u16(100).u16(1000).u16(50).s;
    open_mem(sfnt({{"head", head_tab(1000)}, {"maxp", maxp_tab(2)}, {"vhea", hhea_tab(2)}, {"vmtx", vmtx},
                   {"glyf", glyf}, {"loca", loca}}));
    ASSERT_EQ(raised(core, [&] {
                  zep_fnt_read_offset_tab(tt);
                  zep_tt_get_tab_head(tt);
                  zep_tt_get_tab_maxp(tt);
                  zep_tt_get_tab_vhea(tt);
                  zep_tt_get_tab_vmtx(tt);
                  zep_tt_get_tab_loca(tt);
                  zep_tt_gid2vmetrics(tt, 0);
                  zep_tt_gid2vmetrics(tt, 1);
              }),
              0);
    EXPECT_EQ(tt->vmtx->entries[0].origin, 800);
    EXPECT_EQ(tt->vmtx->entries[1].origin, 50);
    EXPECT_EQ(font.vmetrics[0].yadvance, -1000);
    EXPECT_EQ(font.vmetrics[0].height, 800);
    // The font has glyphs 0 and 1, so asking for glyph 2 raises instead of reading behind the
    // entries.
    EXPECT_EQ(raised(core, [&] { zep_tt_gid2vmetrics(tt, 2); }), FNT_E_CORRUPT_TRUETYPE_FONT_FILE);
}

// A file is read through its file object, bounded by its real size.
TEST_F(TrueTypeReader, TruncatedFileRaises) {
    std::string bytes = sfnt({{"head", head_tab(1000)}, {"maxp", maxp_tab(3)}});
    char path[] = "/tmp/zep_sfnt_trunc_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *fp = fdopen(fd, "wb");
    // Of 108 bytes 98 are written. head ends exactly at 98 and is complete, while maxp would start
    // at 100, so the directory check has to find the missing table from the file's size.
    std::fwrite(bytes.data(), 1, bytes.size() - 10, fp);
    std::fclose(fp);
    open_file(path);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_fnt_read_offset_tab(tt); }, &msg), FNT_E_CORRUPT_TRUETYPE_FONT_FILE);
    EXPECT_EQ(msg, std::string("Corrupt TrueType font file '") + path + "'");
    // The file is still open here and is closed in TearDown. On POSIX systems the name can go
    // first, and removing it now leaves nothing behind in /tmp.
    std::remove(path);
}

TEST(TrueTypeCodePages, ReservedBitsAreNotReported) {
    test_core tc;
    fnt_font font;
    zep_fnt_init_font(tc, &font);
    // The two words form one 64-bit set: cp437 is bit 63, the top bit of the second word. In the
    // third case bit 9 is set along with bit 17, and just cp932 is listed. Each name is followed
    // by a blank.
    const struct {
        uint64_t r1, r2;
        const char *want;
    } cases[] = {{0, 0x80000000u, "cp437 "}, {0x3, 0, "cp1252 cp1250 "}, {0x200 | 0x20000, 0, "cp932 "}, {0, 0x1, ""}};
    for (auto &c : cases) {
        font.codepage_ranges[0] = c.r1;
        font.codepage_ranges[1] = c.r2;
        char buf[512];
        zep_fnt_get_font_codepages(&font, buf);
        EXPECT_STREQ(buf, c.want);
    }
}

// The result is the index of the last byte used, or -1 for an operand cut short or a byte that is
// an operator, such as 10. For example 254, 255 gives -(254 - 251) * 256 - 255 - 108 = -1131, and
// the five-byte form is 16.16 fixed point, so 0x00018000 is 1.5.
TEST(TrueTypeCharstring, Operands) {
    const struct {
        std::vector<unsigned char> bytes;
        int result;
        double value;
    } cases[] = {{{139}, 0, 0},       {{32}, 0, -107},        {{247, 0}, 1, 108},
                 {{254, 255}, 1, -1131}, {{28, 0x80, 0}, 2, -32768}, {{255, 0, 1, 0x80, 0}, 4, 1.5},
                 {{255, 0, 1}, -1, 0},  {{28, 1}, -1, 0},      {{10}, -1, 0}};
    for (auto &c : cases) {
        double v[1] = {0};
        EXPECT_EQ(zep_tt_get_charstrings_operand(c.bytes.data(), 0, static_cast<int>(c.bytes.size()), v, 0), c.result);
        if (c.result >= 0) {
            EXPECT_DOUBLE_EQ(v[0], c.value);
        }
    }
}

// ---------------------------------------------------------------------------
// cmap

class TrueTypeCmap : public sfnt_fixture {
protected:
    // a font with the given cmap table and n glyphs
    void open_cmap(const std::string &cmap, unsigned n = 100) {
        // Loads the directory and maxp and leaves cmap to the test, which wraps that read itself.
        // The glyph count of 100 is above every glyph id used in the fixtures below.
        open_mem(sfnt({{"cmap", cmap}, {"maxp", maxp_tab(n)}}));
        zep_fnt_read_offset_tab(tt);
        zep_tt_get_tab_maxp(tt);
    }
};

std::string cmap_of(const std::vector<std::tuple<unsigned, unsigned, std::string>> &subs) {
    be b;
    b.u16(0).u16(static_cast<unsigned>(subs.size()));
    // Subtables follow the 4-byte header and the 8-byte records without padding, and their offsets
    // count from the start of the cmap table, not from the file.
    uint32_t at = static_cast<uint32_t>(4 + 8 * subs.size());
    std::string body;
    for (auto &s : subs) {
        b.u16(std::get<0>(s)).u16(std::get<1>(s)).u32(at + static_cast<uint32_t>(body.size()));
        body += std::get<2>(s);
    }
    return b.s + body;
}

// format 4 with the given segments {start, end, delta} and the terminator;
// length: the header's length field, 0 for the true one
std::string format4(const std::vector<std::array<int, 3>> &segs, unsigned length = 0,
                    const std::vector<uint16_t> &ids = {}, const std::vector<unsigned> &range_offsets = {}) {
    std::vector<std::array<int, 3>> all = segs;
    // The closing segment 0xFFFF with delta 1 maps that code to 0x10000, which is 0 in 16 bits. It
    // is added here, so callers list their own segments alone, in ascending order.
    all.push_back({0xFFFF, 0xFFFF, 1});
    be b;
    unsigned n = static_cast<unsigned>(all.size());
    // 14 bytes of header, 2 of padding after the end codes, 8 per segment and 2 per glyph id. The
    // field has 16 bits, so a longer subtable stores its length modulo 65536, as the
    // wrapped-length test needs.
    size_t true_len = 16 + 8 * n + 2 * ids.size();
    b.u16(4).u16(length ? length : static_cast<unsigned>(true_len & 0xFFFF)).u16(0).u16(2 * n).u16(0).u16(0).u16(0);
    for (auto &s : all) b.u16(static_cast<unsigned>(s[1]));
    b.u16(0);
    for (auto &s : all) b.u16(static_cast<unsigned>(s[0]));
    for (auto &s : all) b.u16(static_cast<unsigned>(s[2]) & 0xFFFF);
    // A range offset counts from its own position in the table. With two segments, 4 in the first
    // slot skips both slots and lands on the first glyph id; missing entries are 0, meaning the
    // delta alone is used.
    for (unsigned i = 0; i < n; ++i) b.u16(i < range_offsets.size() ? range_offsets[i] : 0);
    for (uint16_t id : ids) b.u16(id);
    return b.s;
}

std::string format12(const std::vector<std::array<uint32_t, 3>> &groups, uint32_t count = UINT32_MAX) {
    be b;
    // The count can be overstated while the length field still describes the groups really
    // present. UINT32_MAX stands for the true count and so cannot be used as a false one.
    uint32_t n = count == UINT32_MAX ? static_cast<uint32_t>(groups.size()) : count;
    b.u16(12).u16(0).u32(static_cast<uint32_t>(16 + 12 * groups.size())).u32(0).u32(n);
    for (auto &g : groups) b.u32(g[0]).u32(g[1]).u32(g[2]);
    return b.s;
}

// Malformed subtables are passed over without an error, and the cmap structure exists even when
// none was usable. Where a second subtable is given, it is chosen instead: overlapping format 12
// groups lead to format 4, and 0x42 - 0x40 gives glyph 2.
TEST_F(TrueTypeCmap, HostileSubtables) {
    std::string good4 = format4({{0x41, 0x5A, -0x40}});
    const struct {
        const char *name;
        // A format 4 subtable with one segment plus the terminator needs 32 bytes, so a length of
        // 20 cannot hold it. In the last case the offset is 12 in a table of 14 bytes, which
        // leaves room for a format number and nothing more.
        std::string cmap;
        int format;  // of the subtable used, 0 none
        uint32_t code;
        int gid;
    } cases[] = {
        {"format 4", cmap_of({{3, 1, good4}}), 4, 0x42, 2},
        {"format 4 too short for its segments", cmap_of({{3, 1, format4({{0x41, 0x5A, -0x40}}, 20)}}), 0, 0x42, 0},
        {"format 4 length past the table", cmap_of({{3, 1, format4({{0x41, 0x5A, -0x40}}, 0x8000)}}), 0, 0x42, 0},
        {"format 12 overlapping groups, format 4 next",
         cmap_of({{3, 10, format12({{0x41, 0x50, 1}, {0x50, 0x60, 5}})}, {3, 1, good4}}), 4, 0x42, 2},
        {"format 12 descending groups", cmap_of({{3, 10, format12({{0x60, 0x70, 1}, {0x41, 0x50, 5}})}}), 0, 0x42, 0},
        {"format 12 past U+10FFFF", cmap_of({{3, 10, format12({{0x41, 0x110000, 1}})}}), 0, 0x42, 0},
        {"format 12 group count past the subtable", cmap_of({{3, 10, format12({{0x41, 0x50, 1}}, 0x7FFFFFFF)}}), 0, 0x42, 0},
        {"format 12", cmap_of({{3, 10, format12({{0x41, 0x50, 1}, {0x10000, 0x10010, 20}})}}), 12, 0x10001, 21},
        {"subtable offset past the table", cmap_of({{3, 1, ""}}) + be().u16(4).s, 0, 0x42, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        open_cmap(c.cmap);
        ASSERT_EQ(raised(core, [&] { zep_tt_get_tab_cmap(tt); }), 0);
        ASSERT_NE(tt->cmap, nullptr);
        int format = tt->cmap->f4 ? 4 : tt->cmap->f12 ? 12 : tt->cmap->f6 ? 6 : 0;
        EXPECT_EQ(format, c.format);
        // With no usable subtable the lookup goes through the format 12 function, which has to
        // answer 0 when there are no groups.
        int gid = format == 4 ? tt_get_gid_by_win_cmap(tt, static_cast<uint16_t>(c.code), 0)
                              : tt_get_gid_by_cmap12(tt, c.code);
        EXPECT_EQ(gid, c.gid);
    }
}

// A format 4 subtable of more than 0xFFFF bytes has a wrapped length: its
// glyph ids are read up to the cmap table's end, never behind it.
TEST_F(TrueTypeCmap, Format4WithWrappedLength) {
    // 40000 ids take 80000 bytes, so the subtable has 16 + 16 + 80000 = 80032 and its length field
    // reads 14496. The ids run from 1 to 90, inside the 100 glyphs open_cmap declares.
    std::vector<uint16_t> ids(40000);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint16_t>(1 + i % 90);
    // segment 0 maps 0x1000..0x1000+39999 through the id array
    std::string sub = format4({{0x1000, 0x1000 + 39999, 0}}, 0, ids, {4});
    ASSERT_GT(sub.size(), 0xFFFFu);
    open_cmap(cmap_of({{3, 1, sub}}));
    ASSERT_EQ(raised(core, [&] { zep_tt_get_tab_cmap(tt); }), 0);
    ASSERT_NE(tt->cmap->f4, nullptr);
    // All ids are kept, though the stored length covers fewer than 7300 of them. The last code
    // checks the far end of the array: 39999 % 90 is 39, so glyph 40 is expected.
    EXPECT_EQ(tt->cmap->f4->num_glyph_ids, 40000);
    EXPECT_EQ(tt_get_gid_by_win_cmap(tt, 0x1000, 0), 1);
    EXPECT_EQ(tt_get_gid_by_win_cmap(tt, 0x1000 + 39999, 0), 1 + 39999 % 90);
    EXPECT_EQ(tt_get_gid_by_win_cmap(tt, 0xFFFF, 0), 0);
}

// The subtable chosen in both modes for fonts fontTools builds.
TEST_F(TrueTypeCmap, SlotChoiceOnBuiltFonts) {
    char dir[] = "/tmp/zep_sfnt_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // A successful build prints nothing, and neither does an oracle that cannot run. The check for
    // a built font is what tells the two apart.
    if (oracle(std::string("build ") + dir).size() != 0 || !exists(std::string(dir) + "/win30.ttf")) {
        std::system((std::string("rm -rf ") + dir).c_str());
        GTEST_SKIP() << "fontTools missing";
    }
    const struct {
        const char *font;
        int eight_bit;
        int pid, eid, format;  // format 0: none usable
        int symbolic, single_byte;
        uint32_t code;
        int gid;
    } cases[] = {
        {"win30", 0, 3, 0, 4, 1, 0, 0xF041, 1},
        {"win30", 1, 3, 0, 4, 1, 0, 0xF042, 2},
        {"win30_31", 0, 3, 1, 4, 0, 0, 0x43, 3},
        {"win30_31", 1, 3, 0, 4, 1, 0, 0xF041, 1},
        {"win31", 0, 3, 1, 4, 0, 0, 0x44, 4},
        {"win31", 1, -1, -1, -1, 0, 0, 0, 0},
        {"mac0", 0, 1, 0, 0, 0, 1, 0xC4, 3},
        {"mac0", 1, 1, 0, 0, 0, 1, 0x41, 1},
        {"mac6", 0, 1, 0, 6, 0, 1, 0xC4, 3},
        {"mac6", 1, 1, 0, 6, 0, 1, 0x42, 2},
        {"uni03", 0, 3, 1, 4, 0, 0, 0x41, 1},
        {"uni03", 1, -1, -1, -1, 0, 0, 0, 0},
        {"f12empty_31", 0, 3, 1, 4, 0, 0, 0x42, 2},
        {"f12empty_31", 1, -1, -1, -1, 0, 0, 0, 0},
        {"f4ffff_mac6", 0, 1, 0, 6, 0, 1, 0x42, 2},
        {"f4ffff_mac6", 1, 1, 0, 6, 0, 1, 0x42, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.font) + (c.eight_bit ? " 8-bit" : " full"));
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        // The record's settings are made before the reader opens the font, because the choice of
        // subtable depends on them: win30_31 gives 3/1 in full mode and 3/0 in 8-bit mode.
        font.pdffont = c.eight_bit;
        font.fonttype = fnt_TrueType;
        font.has_encoding = 0;
        open_mem(read_file(std::string(dir) + "/" + c.font + ".ttf"));
        ASSERT_EQ(raised(core, [&] {
                      zep_fnt_read_offset_tab(tt);
                      zep_tt_get_tab_maxp(tt);
                      zep_tt_get_tab_cmap(tt);
                  }),
                  0);
        ASSERT_NE(tt->cmap, nullptr);
        bool any = tt->cmap->f4 || tt->cmap->f6 || tt->cmap->f12;
        // Format -1 marks a font with no usable subtable in this mode, while 0 is a real format,
        // the byte table of the mac0 font. Both byte-sized formats are covered by the f6 pointer,
        // so f6 is part of this test.
        EXPECT_EQ(any, c.format >= 0);
        if (!any) continue;
        EXPECT_EQ(tt->cmap->platform_id, c.pid);
        EXPECT_EQ(tt->cmap->encoding_id, c.eid);
        EXPECT_EQ(tt->cmap->format, c.format);
        EXPECT_EQ(tt->symbolic, c.symbolic);
        EXPECT_EQ(tt->single_byte, c.single_byte);
        // A symbolic or Mac subtable switches the reader to the font's built-in encoding; for the
        // Windows Unicode subtables the encoding is not checked here.
        if (c.symbolic || c.pid == 1) {
            EXPECT_EQ(tt->encoding, bas_enc_builtin);
        }
        int gid = c.pid == 1 ? tt_get_gid_by_mac_cmap(tt, static_cast<int>(c.code == 0xC4 ? 0xC4 : c.code), 0)
                             : tt_get_gid_by_win_cmap(tt, static_cast<uint16_t>(c.code), 0);
        if (c.pid == 1 && c.code == 0xC4) {
            // Mac code 0xC4 is U+0192 (florin): look it up by its Unicode
            gid = tt_get_gid_by_mac_cmap(tt, 0x0192, 0);
        }
        EXPECT_EQ(gid, c.gid);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
}

// Every code through the chosen subtable gives the GID of fontTools and of
// FreeType with the same charmap.
TEST_F(TrueTypeCmap, EveryCodeMatchesFontToolsAndFreeType) {
    const struct {
        const char *path;
        int eight_bit;
        int pid, eid, format;
    } fonts[] = {{LIBERATION_SANS, 0, 3, 1, 4}, {DEJAVU, 0, 3, 10, 12}, {DEJAVU, 1, 1, 0, 6}};
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    int checked = 0;
    for (auto &f : fonts) {
        SCOPED_TRACE(f.path);
        if (!exists(f.path)) continue;
        auto lines = oracle(std::string("cmap ") + f.path + " 0 " + std::to_string(f.pid) + " " +
                            std::to_string(f.eid) + " " + std::to_string(f.format));
        if (lines.empty()) continue;
        std::map<uint32_t, int> want;
        for (auto &l : lines) {
            std::istringstream in(l);
            uint32_t code;
            int gid;
            in >> code >> gid;
            // Codes without a glyph may be missing from the oracle's list; the lookups below count
            // a missing code as glyph 0.
            want[code] = gid;
        }
        FT_Face face;
        ASSERT_EQ(FT_New_Face(lib, f.path, 0, &face), 0);
        bool set = false;
        for (int i = 0; i < face->num_charmaps; ++i) {
            FT_CharMap cm = face->charmaps[i];
            // FreeType selects a charmap by itself when it opens a face. Platform, encoding and
            // format are all compared, so that both sides read the same subtable and not merely an
            // equivalent one.
            if (cm->platform_id == f.pid && cm->encoding_id == f.eid && FT_Get_CMap_Format(cm) == f.format)
                set = FT_Set_Charmap(face, cm) == 0;
        }
        ASSERT_TRUE(set);
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        font.pdffont = f.eight_bit;
        font.fonttype = fnt_TrueType;
        open_mem(read_file(f.path));
        ASSERT_EQ(raised(core, [&] {
                      zep_fnt_read_offset_tab(tt);
                      zep_tt_get_tab_maxp(tt);
                      zep_tt_get_tab_cmap(tt);
                  }),
                  0);
        ASSERT_EQ(tt->cmap->format, f.format);
        ++checked;
        if (f.format == 4) {
            // The counter has 32 bits because a 16-bit one would wrap at 0xFFFF and the loop would
            // not end. Code 0 is left out.
            for (uint32_t c = 1; c <= 0xFFFF; ++c) {
                int ours = tt_get_gid_by_win_cmap(tt, static_cast<uint16_t>(c), 0);
                int ft = static_cast<int>(FT_Get_Char_Index(face, c));
                auto it = want.find(c);
                int ftools = it == want.end() ? 0 : it->second;
                if (ours != ftools || ours != ft) {
                    ADD_FAILURE() << "code " << c << ": ours " << ours << " fontTools " << ftools << " FreeType " << ft;
                    // Stops at the first mismatch. One wrong segment could otherwise produce
                    // thousands of failure lines.
                    break;
                }
            }
        } else if (f.format == 12) {
            // Walks the codes inside the reader's own groups, so it checks what those map to;
            // codes between groups are not visited.
            for (uint32_t g = 0; g < tt->cmap->f12->ngroups; ++g)
                for (uint32_t c = tt->cmap->f12->groups[g].start; c <= tt->cmap->f12->groups[g].end; ++c) {
                    int ours = tt_get_gid_by_cmap12(tt, c);
                    int ft = static_cast<int>(FT_Get_Char_Index(face, c));
                    auto it = want.find(c);
                    int ftools = it == want.end() ? 0 : it->second;
                    ASSERT_EQ(ours, ftools) << c;
                    ASSERT_EQ(ours, ft) << c;
                }
            EXPECT_EQ(font.cmap12_groups, tt->cmap->f12->ngroups);
        } else {
            // format 6 by Mac code: FreeType takes the code, fontTools too
            for (uint32_t c = 0; c < 256; ++c) {
                // Format 6 covers a trimmed range, so codes from size on are glyph 0 by definition
                // and must not be looked up in the array.
                int ours = c < static_cast<uint32_t>(tt->cmap->f6->size) ? tt->cmap->f6->glyphs[c] : 0;
                auto it = want.find(c);
                EXPECT_EQ(ours, it == want.end() ? 0 : it->second) << c;
                EXPECT_EQ(ours, static_cast<int>(FT_Get_Char_Index(face, c))) << c;
            }
            // The Mac lookup takes Unicode and translates it to a Mac code first: U+00C4 is 0x80
            // in Mac Roman, so the answer has to equal entry 0x80 of the array.
            EXPECT_EQ(tt_get_gid_by_mac_cmap(tt, 0x00C4, 0), tt->cmap->f6->glyphs[0x80]);  // Adieresis
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    if (!checked) GTEST_SKIP() << "fonts or fontTools missing";
}

}  // namespace
