// The CFF reader: small programs built here for each rule and each corrupt
// structure, and the bare CFF of installed OpenType fonts against fontTools.
#include <gtest/gtest.h>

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
#include "fonts/fnt_cff.h"
#include "fonts/fnt_ttload.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/fnt_testdata.h"
#include "tests/support/zep_test.h"

namespace {

using namespace fnt_test;

// ---------------------------------------------------------------------------
// Building CFF programs

std::string u16(unsigned v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

// Writes v in size bytes, high byte first, dropping the bits above them: offset_bytes(0x1234, 4)
// gives 00 00 12 34. size must not exceed 4, since shifting a uint32_t by 32 or more is undefined.
std::string offset_bytes(uint32_t v, int size) {
    std::string s;
    for (int i = size - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    return s;
}

// Lays out a CFF INDEX: count, offset size, count + 1 offsets, then the objects. Offsets count
// from the byte before the data, so the first is 1. One object "TestFont" gives the offsets 1 and
// 9 and takes 2 + 1 + 8 + 8 = 19 bytes. An empty INDEX is the two-byte count alone.
std::string index_of(const std::vector<std::string> &objs, int offsize = 4) {
    if (objs.empty()) return u16(0);
    std::string s = u16(static_cast<unsigned>(objs.size()));
    s.push_back(static_cast<char>(offsize));
    uint32_t at = 1;
    std::string data;
    s += offset_bytes(at, offsize);
    for (auto &o : objs) {
        at += static_cast<uint32_t>(o.size());
        data += o;
        s += offset_bytes(at, offsize);
    }
    return s + data;
}

// DICT operands
std::string num(int32_t v) {  // always five bytes, so layout can be fixed
    // The prefix 29 means a four-byte integer in a DICT but callgsubr in a charstring, so
    // charstrings here take their operands from small().
    return std::string(1, '\x1d') + offset_bytes(static_cast<uint32_t>(v), 4);
}
// One byte holds the value plus 139, so small(-12) is byte 127. DICTs and charstrings read this
// form alike.
std::string small(int v) {  // one-byte integer -107..107
    return std::string(1, static_cast<char>(v + 139));
}
// Packs the text into the nibbles of a DICT real behind the prefix 0x1e, with E- as a single
// nibble. "0.001" becomes 0 a 0 0 1 f, the bytes 0a 00 1f.
std::string real(const std::string &text) {
    std::string nibbles;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') nibbles.push_back(static_cast<char>(c - '0'));
        else if (c == '.') nibbles.push_back(10);
        else if (c == '-') nibbles.push_back(14);
        else if (c == 'E' && i + 1 < text.size() && text[i + 1] == '-') nibbles.push_back(12), ++i;
        else if (c == 'E') nibbles.push_back(11);
    }
    nibbles.push_back(15);
    // The end nibble f is doubled when the count is odd, because nibbles are written in pairs and
    // the loop below reads i + 1: "-0.001" has seven with its end mark and becomes e0 a0 01 ff.
    if (nibbles.size() % 2) nibbles.push_back(15);
    std::string s(1, '\x1e');
    for (size_t i = 0; i < nibbles.size(); i += 2) s.push_back(static_cast<char>(nibbles[i] << 4 | nibbles[i + 1]));
    return s;
}
// Codes from 256 up stand for the two-byte operators 12 n, written as 256 + n: op(263) is 12 7,
// FontMatrix, and op(286) is 12 30, ROS.
std::string op(int code) {
    if (code >= 256) return {'\x0c', static_cast<char>(code - 256)};
    return std::string(1, static_cast<char>(code));
}

// Describes one font for build(). The defaults give a valid name-keyed program with two glyphs
// that hold just endchar. A test changes the fields it is about, and build() turns the filled ones
// into data blocks with their Top DICT entries.
struct cff_layout {
    std::vector<std::string> names = {"TestFont"};
    std::string top;  // Top DICT entries besides the offsets
    std::string top_tail;  // bytes behind the offsets
    std::vector<std::string> strings;
    std::vector<std::string> charstrings = {"\x0e", "\x0e"};  // endchar
    int charset_id = 0;   // predefined charset when charset is empty
    std::string charset;  // custom charset bytes
    bool charset_last = false;  // placed behind everything else
    std::string encoding;  // custom Encoding bytes, or none
    std::string priv;      // Private DICT entries besides Subrs
    std::vector<std::string> subrs;
    std::vector<std::string> fd_privs;  // Font DICTs with a Private each
    std::string fd_tail;                 // bytes behind the last of them
    // Keys are operator codes as op() takes them. The key -18 is special: it replaces the size
    // operand of Private, while 18 replaces its offset. The data itself is still placed normally,
    // so the DICT value alone is wrong.
    std::map<int, int64_t> force;        // operator -> offset written instead
};

// Works in two passes, because the offsets in the Top DICT depend on its own length. The first
// pass writes zeros to learn the length, the blocks are then placed, and the second pass writes
// the real offsets. This holds because num() takes five bytes for any value, so both passes have
// equal length.
std::string build(const cff_layout &s) {
    auto top_for = [&](const std::map<int, int64_t> &offs, size_t priv_size) {
        std::string t = s.top;
        auto val = [&](int code) {
            auto f = s.force.find(code);
            return static_cast<int32_t>(f != s.force.end() ? f->second : offs.at(code));
        };
        // Custom charset bytes win over charset_id. With neither, no charset entry is written and
        // the reader has to fall back on its default.
        if (!s.charset.empty()) t += num(val(15)) + op(15);
        else if (s.charset_id) t += num(s.charset_id) + op(15);
        if (!s.encoding.empty()) t += num(val(16)) + op(16);
        t += num(val(17)) + op(17);
        // Private takes two operands, size before offset. The condition must agree with the one
        // that places the Private block below, or the entry would point at nothing.
        if (!s.priv.empty() || !s.subrs.empty())
            t += num(static_cast<int32_t>(s.force.count(-18) ? s.force.at(-18) : static_cast<int64_t>(priv_size))) +
                 num(val(18)) + op(18);
        if (!s.fd_privs.empty()) t += num(val(292)) + op(292);
        return t + s.top_tail;
    };
    // val() looks codes up with at(), which throws for an unknown key, so each offset operator
    // needs a placeholder here before the first pass.
    std::map<int, int64_t> offs = {{15, 0}, {16, 0}, {17, 0}, {18, 0}, {292, 0}, {19, 0}};
    // Measured with a zero Subrs offset, which has the same length as the real one. In the widths
    // test the entries take 12 bytes and Subrs 6, so the Private size is 18.
    std::string priv = s.priv + (s.subrs.empty() ? "" : num(0) + op(19));
    // CFF header: version 1.0, header size 4, offset size 4. The length is given because the
    // literal contains a zero byte.
    std::string head = std::string("\x01\x00\x04\x04", 4) + index_of(s.names);
    std::string top = index_of({top_for(offs, priv.size())});
    // The String INDEX is followed by an empty Global Subr INDEX. The format expects both right
    // behind the Top DICT INDEX, so no offset points to them.
    std::string rest = index_of(s.strings) + index_of({});
    size_t at = head.size() + top.size() + rest.size();
    std::string body;
    // Records the block's offset from the start of the CFF before appending it. Blocks appended
    // straight to body, such as Subrs, get no Top DICT entry.
    auto place = [&](int code, const std::string &bytes) {
        offs[code] = static_cast<int64_t>(at + body.size());
        body += bytes;
    };
    if (!s.charset.empty() && !s.charset_last) place(15, s.charset);
    if (!s.encoding.empty()) place(16, s.encoding);
    place(17, index_of(s.charstrings));
    if (!priv.empty()) {
        // Subrs right behind the Private DICT: offset = its size
        std::string p = s.priv + (s.subrs.empty() ? "" : num(static_cast<int32_t>(priv.size())) + op(19));
        // The Subrs offset counts from the start of the Private DICT and not of the file, so the
        // INDEX appended next must follow without a gap.
        place(18, p);
        if (!s.subrs.empty()) body += index_of(s.subrs);
    }
    if (!s.fd_privs.empty()) {
        // Font DICT k's Private lies behind the FDArray
        std::vector<std::string> fds;
        size_t fd_size = 0;
        // Placeholder Font DICTs of 11 bytes each give the size of the FDArray first, since the
        // Private offsets inside it depend on that size. One Font DICT makes an INDEX of 2 + 1 + 8
        // + 11 = 22 bytes, so its Private starts 22 bytes behind the FDArray's start.
        for (size_t k = 0; k < s.fd_privs.size(); ++k) fds.push_back(num(0) + num(0) + op(18));
        fd_size = index_of(fds).size();
        size_t p_at = at + body.size() + fd_size;
        fds.clear();
        for (auto &p : s.fd_privs) {
            fds.push_back(num(static_cast<int32_t>(p.size())) + num(static_cast<int32_t>(p_at)) + op(18));
            p_at += p.size();
        }
        // Body must not have grown since p_at was worked out, or the Private offsets just written
        // would miss their blocks.
        place(292, index_of(fds));
        for (auto &p : s.fd_privs) body += p;
        body += s.fd_tail;
    }
    if (!s.charset.empty() && s.charset_last) place(15, s.charset);
    top = index_of({top_for(offs, priv.size())});
    return head + top + rest + body;
}

// A CID-keyed font: ROS from strings 391 (registry) and 392 (ordering).
cff_layout cid_layout(const char *ordering, const std::string &charset) {
    // Custom strings start at SID 391 because 0 to 390 are the standard strings. The supplement is
    // 3, and the one Private DICT sets defaultWidthX to 0. The charset passed in has to cover GIDs
    // 1 and 2, as there are three glyphs.
    cff_layout s;
    s.strings = {"Adobe", ordering};
    s.top = num(391) + num(392) + small(3) + op(286);
    s.charset = charset;
    s.charstrings = {"\x0e", "\x0e", "\x0e"};
    s.fd_privs = {small(0) + op(20)};
    return s;
}

// A glyph as fontTools reads it.
struct oracle_glyph {
    int gid;
    std::string key;  // glyph name, or CID
    int width;        // the charstring's, subroutines entered
    std::string agl;  // UTF-16 hex of the name's AGL value, "-" none
};

// ---------------------------------------------------------------------------
// Reader fixture: a font record whose image is the bare CFF

class CffReader : public core_fixture {
protected:
    fnt_font font;
    tt_fontfile *tt = nullptr;

    void SetUp() override { zep_fnt_init_font(core, &font); }
    // tt was created on font, so it goes first. A test that never called open() leaves it null.
    void TearDown() override {
        if (tt) zep_fnt_delete_tt(tt);
        zep_fnt_cleanup_font(&font);
    }
    // Starts over with a fresh font record and a fresh tt. Names, maps and widths of an earlier
    // program are gone afterwards, and pointers taken from the old tt, such as tt->cff, must not
    // be used again. Flags like tt->keep have to be set after this call.
    void open(const std::string &bytes, bool embedded = true) {
        if (tt) zep_fnt_delete_tt(tt), tt = nullptr;
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        give_image(core, font, bytes);
        tt = zep_fnt_new_tt(core, &font);
        tt->filename = "test.cff";
        tt->embedded = embedded ? 1 : 0;
        zep_tt_set_source(tt, nullptr);
    }
    // zep_tt_read_CFF_ on the whole image: its result, or the error raised
    // as a negative number
    int read(const std::string &bytes, bool embedded = true, std::string *msg = nullptr) {
        // Gives 1 for a program that was read, 0 for one refused with a message, and a negative
        // error number for a raised error. Both reader calls run inside raised(), so an error from
        // either one is reported the same way.
        open(bytes, embedded);
        int result = 0;
        int err = raised(core, [&] {
            zep_tt_new_tab_CFF(tt, 0, static_cast<uint32_t>(bytes.size()));
            result = zep_tt_read_CFF_(tt, 0);
        }, msg);
        // A refusal raises nothing, so its message is fetched from the core instead.
        if (!err && !result && msg) *msg = zep_bas_get_errmsg(core);
        return err ? -err : result;
    }
    // a width of the CFF record, searched in subroutines when it lies there
    int cff_width(int gid) {
        // Starts from a value that no test expects, so a lookup that leaves w alone fails the
        // comparison as well.
        int w = -99999;
        EXPECT_TRUE(zep_tt_cff_width(tt, gid, &w));
        return w;
    }
    int value(int gid) const {
        // A GID beyond the table counts as 0, which the checks treat as having no Unicode value.
        return static_cast<size_t>(gid) < font.gid2uni.size() ? font.gid2uni[static_cast<size_t>(gid)] : 0;
    }
    void check_mapping(const char *path, const std::string &bytes, const std::vector<oracle_glyph> &rows);
    std::string name(int gid) const {
        // An unnamed glyph reads as an empty string, since building a std::string from a null
        // pointer is undefined.
        return static_cast<size_t>(gid) < font.glyphnames.size() && font.glyphnames[static_cast<size_t>(gid)]
                   ? font.glyphnames[static_cast<size_t>(gid)]
                   : "";
    }
};

// ---------------------------------------------------------------------------
// Rules

TEST_F(CffReader, NameKeyedWithPredefinedCharsetAndDefaults) {
    // Without a charset entry the predefined ISOAdobe charset applies, in which GID and SID are
    // equal: SID 1 is space and SID 3 quotedbl. The other values expected below are the defaults
    // for entries the Top DICT leaves out.
    cff_layout s;
    s.charstrings = {"\x0e", "\x0e", "\x0e", "\x0e"};
    s.top = small(-12) + op(258);  // ItalicAngle as the integer -12
    ASSERT_EQ(read(build(s)), 1);
    EXPECT_EQ(tt->num_glyphs, 4);
    EXPECT_EQ(name(1), "space");
    EXPECT_EQ(name(3), "quotedbl");
    EXPECT_EQ(tt->units_per_em, 1000);
    EXPECT_EQ(tt->cff->italic_angle, -12.0);
    EXPECT_EQ(tt->cff->underline_position, -100);
    EXPECT_EQ(tt->encoding, bas_enc_stdenc);
    EXPECT_EQ(tt->cff->sid2gid[3], 3);
}

// The em size is 1 / m0, so 0.0005 gives 2000. The cases accept 16 and 16384 as the outermost
// results. Zero, a negative value, 0.1 (an em of 10) and 0.00001 (an em of 100000) fall back to
// 1000.
TEST_F(CffReader, UnitsPerEmFromFontMatrixOnlyWhenUsable) {
    struct {
        const char *m0;
        int upm;
    } cases[] = {{"0.001", 1000}, {"0.0005", 2000}, {"0.0625", 16}, {"0.000061035", 16384},
                 {"0", 1000},     {"-0.001", 1000}, {"0.1", 1000},   {"1E-9", 1000}, {"0.00001", 1000}};
    for (auto &c : cases) {
        cff_layout s;
        s.top = real(c.m0) + small(0) + small(0) + real(c.m0) + small(0) + small(0) + op(263);
        ASSERT_EQ(read(build(s)), 1) << c.m0;
        EXPECT_EQ(tt->units_per_em, c.upm) << c.m0;
    }
}

// The three formats describe the same glyphs: SID 391 for GID 1, 65000 for GID 2 and 34 for GID 3.
// GID 0 is not stored in a charset. The invalid SID still uses up its glyph, otherwise "A" would
// slide to GID 2. The last range of format 2 covers six SIDs with one glyph left, so the reader
// must stop at the glyph count.
TEST_F(CffReader, CustomCharsetFormatsNameGlyphsAndSkipInvalidSids) {
    struct {
        const char *what;
        std::string charset;
    } cases[] = {
        {"format 0", std::string("\x00", 1) + u16(391) + u16(65000) + u16(34)},
        {"format 1", std::string("\x01", 1) + u16(391) + std::string("\x00", 1) + u16(65000) + std::string("\x00", 1) +
                         u16(34) + std::string("\x00", 1)},
        {"format 2", std::string("\x02", 1) + u16(391) + u16(0) + u16(65000) + u16(0) + u16(34) + u16(5)},
    };
    for (auto &c : cases) {
        cff_layout s;
        s.strings = {"alpha.alt"};
        s.charstrings = {"\x0e", "\x0e", "\x0e", "\x0e"};
        s.charset = c.charset;
        ASSERT_EQ(read(build(s)), 1) << c.what;
        EXPECT_EQ(name(1), "alpha.alt") << c.what;
        EXPECT_EQ(name(2), "") << c.what;  // SID 65000 skipped
        EXPECT_EQ(name(3), "A") << c.what;
        // The highest valid SID is 391, the one custom string, which makes 392 entries. The
        // skipped 65000 must not enlarge the table.
        EXPECT_EQ(tt->cff->charset_size, 392) << c.what;
        EXPECT_EQ(tt->cff->sid2gid[34], 3) << c.what;
        EXPECT_EQ(tt->cff->strings[0].text, nullptr) << c.what;  // moved to the font record
    }
}

// A glyph named before keeps its name; a different charset name is logged,
// never an internal error.
TEST_F(CffReader, GlyphWithANameKeepsIt) {
    cff_layout s;
    s.charstrings = {"\x0e", "\x0e", "\x0e"};
    s.charset = std::string("\x00", 1) + u16(34) + u16(35);
    std::string bytes = build(s);
    // The steps of read() are written out here because read() calls open(), which would discard
    // the names planted below.
    open(bytes);
    font.glyph_count = 3;
    zep_fnt_alloc_arrays(&font, FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES);
    // The names are heap copies because the arrays were allocated with the flag for owned glyph
    // names. Glyph 1 disagrees with the charset, which says A, and glyph 2 agrees with it.
    font.glyphnames[1] = zep_bas_strdup(core, "first", "test");
    font.glyphnames[2] = zep_bas_strdup(core, "B", "test");
    int result = 0;
    EXPECT_EQ(raised(core, [&] {
                  zep_tt_new_tab_CFF(tt, 0, static_cast<uint32_t>(bytes.size()));
                  result = zep_tt_read_CFF_(tt, 0);
              }),
              0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(name(1), "first");
    EXPECT_EQ(name(2), "B");
}

TEST_F(CffReader, CidKeyedCollectionAndCidFlag) {
    // CID g for GID g: no CID-to-GID map
    std::string same = std::string("\x02", 1) + u16(1) + u16(1);
    // The format 2 range starts at CID 1 with one more to follow, so GIDs 1 and 2 get CIDs 1 and
    // 2. The supplement 3 comes from cid_layout().
    ASSERT_EQ(read(build(cid_layout("Japan1", same))), 1);
    EXPECT_EQ(tt->cff_charcoll, 1);
    EXPECT_EQ(tt->cff_supplement, 3);
    EXPECT_TRUE(tt->cff_registry_adobe);
    EXPECT_EQ(font.cidmap, 0);
    EXPECT_EQ(tt->cff->sid2gid[2], 2);
    // one differing CID sets it
    std::string differ = std::string("\x00", 1) + u16(1) + u16(7);
    // GID 2 now has CID 7. One glyph that departs from the identity is enough to require the map.
    ASSERT_EQ(read(build(cid_layout("Japan1", differ))), 1);
    EXPECT_EQ(font.cidmap, 1);
    EXPECT_EQ(tt->cff->sid2gid[7], 2);
    // an unknown ordering: Identity when embedded,
    // FNT_E_OPENTYPE_CID_FONT_UNKNOWN otherwise
    ASSERT_EQ(read(build(cid_layout("Foo", same))), 1);
    EXPECT_EQ(tt->cff_charcoll, 6);
    std::string msg;
    // The same bytes pass when embedded and are refused when not, so the embedded flag alone
    // decides this case.
    EXPECT_EQ(read(build(cid_layout("Foo", same)), false, &msg), 0);
    EXPECT_EQ(zep_bas_get_errnum(core), FNT_E_OPENTYPE_CID_FONT_UNKNOWN);
    EXPECT_NE(msg.find("'Foo'"), std::string::npos);
}

// A charstring may carry its width as an extra operand before the first stack-clearing operator,
// stored as a difference to nominalWidthX, here 100. Without that operand the glyph has
// defaultWidthX, here 500. For example 50 10 hmoveto has one operand too many, so the width is 100
// + 50 = 150, while 10 hmoveto gives 500. The 16.16 case holds 20.5 and is expected as 120,
// without the fraction.
TEST_F(CffReader, WidthsFromTheCharstringsUpToTheFirstClearingOperator) {
    struct {
        const char *what;
        std::string cs;
        int width;
    } cases[] = {
        {"hmoveto with a width", small(50) + small(10) + op(22) + op(14), 150},
        {"hmoveto without", small(10) + op(22) + op(14), 500},
        {"rmoveto with a width", small(-20) + small(10) + small(10) + op(21) + op(14), 80},
        {"hstem pairs and a width", small(7) + small(1) + small(2) + op(1) + op(14), 107},
        {"endchar alone", op(14), 500},
        {"endchar with a width", small(3) + op(14), 103},
        {"width in a subroutine", small(-107) + op(10) + small(10) + op(22) + op(14), 100},
        {"width before a subroutine", small(40) + small(-107) + op(10) + small(10) + small(10) + op(21), 500},
        {"subroutine number out of range", small(50) + op(10) + op(14), 500},
        {"subroutine calling itself", small(-106) + op(10) + op(14), 500},
        {"no subroutines of that kind", small(0) + op(29) + op(14), 500},
        {"16.16 fixed width", std::string("\xff\x00\x14\x80\x00", 5) + small(0) + op(4) + op(14), 120},
        {"truncated number", std::string("\x1c\x01", 2), 500},
    };
    cff_layout s;
    s.priv = num(500) + op(20) + num(100) + op(21);
    // With two subroutines the bias is 107, so operand -107 calls number 0 and -106 number 1.
    // Number 0 runs 0 0 hmoveto, which carries the width 0 + 100. Number 1 calls itself, so the
    // search needs a limit to end. Operand 50 would be number 157, which does not exist.
    s.subrs = {small(0) + small(0) + op(22) + op(11), small(-106) + op(10) + op(11)};
    for (auto &c : cases) s.charstrings.push_back(c.cs);
    ASSERT_EQ(read(build(s)), 1);
    ASSERT_EQ(tt->cff->width_count, static_cast<int>(s.charstrings.size()));
    // The layout already holds two plain endchar glyphs, so case i is glyph i + 2.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cff_width(static_cast<int>(i) + 2), cases[i].width) << cases[i].what;
    EXPECT_EQ(tt->cff->widths_in_subrs, 3);  // the searches a limit stopped
    EXPECT_EQ(tt->cff->local_subr_count, 2);
    EXPECT_EQ(tt->cff->local_subr_bias, 107);
    int w = 0;
    // Asks for glyph 2 once more after all the searches: a repeated lookup must give the same
    // width.
    EXPECT_TRUE(zep_tt_cff_width(tt, 2, &w));
    EXPECT_EQ(w, 150);
}

TEST_F(CffReader, CustomEncodingsWithSupplements) {
    cff_layout s;
    s.charstrings = {"\x0e", "\x0e", "\x0e", "\x0e"};
    s.charset = std::string("\x00", 1) + u16(34) + u16(35) + u16(36);  // A B C
    // format 0: codes 0x41..0x43; a supplement maps 0xC1 to B (SID 35)
    s.encoding = std::string("\x80\x03\x41\x42\x43\x02\xc1", 7) + u16(35) + std::string("\xc2", 1) + u16(9999);
    // The first byte 0x80 is format 0 with the supplement bit set. Of the two supplements, 0xC1
    // goes by SID 35 to GID 2, and 0xC2 names SID 9999, which no glyph has, so its code stays at
    // 0.
    ASSERT_EQ(read(build(s)), 1);
    EXPECT_EQ(tt->encoding, bas_enc_builtin);
    EXPECT_EQ(tt->cff->code2gid[0x41], 1);
    EXPECT_EQ(tt->cff->code2gid[0x43], 3);
    EXPECT_EQ(tt->cff->code2gid[0xC1], 2);
    EXPECT_EQ(tt->cff->code2gid[0xC2], 0);
    // format 1: ranges wrap at 256 and count glyphs on across ranges
    s.encoding = std::string("\x01\x02\xff\x01\x30\x00", 6);
    // Two ranges follow the format byte. The first starts at 0xFF with one more code, so GID 1
    // gets 0xFF and GID 2 wraps to 0x00. The second starts at 0x30 and carries on with GID 3.
    ASSERT_EQ(read(build(s)), 1);
    EXPECT_EQ(tt->cff->code2gid[0xFF], 1);
    EXPECT_EQ(tt->cff->code2gid[0x00], 2);
    EXPECT_EQ(tt->cff->code2gid[0x30], 3);
}

// The mapping step of a bare program takes its CIDs, widths and built-in
// encoding from the CFF record.
TEST_F(CffReader, MappingTakesCidsWidthsAndEncodingFromTheProgram) {
    // CIDs 1 and 7 for GIDs 1 and 2: the CID count and both directions
    open(build(cid_layout("Japan1", std::string("\x00", 1) + u16(1) + u16(7))));
    int result = 0;
    ASSERT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0);
    ASSERT_EQ(result, 1);
    // The count is the highest CID plus one, so 7 gives 8 although only three glyphs exist. CIDs
    // between them, such as 3, map to GID 0.
    EXPECT_EQ(font.cid_count, 8);
    EXPECT_EQ(font.cid2gid[1], 1);
    EXPECT_EQ(font.cid2gid[7], 2);
    EXPECT_EQ(font.cid2gid[3], 0);
    EXPECT_EQ(font.gid2cid[2], 7);
    EXPECT_TRUE(zep_fnt_is_pua_unicode(value(2)));

    // A B C with codes 0x41..0x43 and a supplement 0xC1 -> B; widths from
    // the charstrings, not from unitsPerEm
    cff_layout s;
    // Glyph 1 has the width 100 + 50 = 150 and the others take the default 500, so a width derived
    // from the em size would show up.
    s.charstrings = {op(14), small(50) + small(10) + op(22) + op(14), op(14), op(14)};
    s.charset = std::string("\x00", 1) + u16(34) + u16(35) + u16(36);
    s.encoding = std::string("\x80\x03\x41\x42\x43\x01\xc1", 7) + u16(35);
    s.priv = num(500) + op(20) + num(100) + op(21);
    // The log has to be open before the program is read, since the check below searches it for a
    // warning from that step.
    log_file log(core, "warning 1");
    open(build(s), false);
    ASSERT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(font.default_width, 500);
    EXPECT_EQ(font.widths[0], 500);
    EXPECT_EQ(font.widths[1], 150);
    EXPECT_EQ(value(1), 0x41);
    EXPECT_EQ(log.text().find("7075"), std::string::npos) << log.text();
    // Four codes are mapped: 0x41 to 0x43 and the supplement 0xC1.
    EXPECT_EQ(zep_fnt_create_builtin_encoding(tt), 4);
    EXPECT_EQ(font.code2gid[0x41], 1);
    EXPECT_EQ(font.code2gid[0xC1], 2);
    // B can be reached through 0x42 and 0xC1; the reverse table is expected to hold the code from
    // the main list.
    EXPECT_EQ(font.code_by_gid[2], 0x42);
    // Reads the same program again as embedded, now checking the Unicode values and names by code.
    // Code 0xC1 yields 0x42 because it leads to the glyph B.
    open(build(s), true);
    ASSERT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0);
    EXPECT_EQ(zep_fnt_create_builtin_encoding(tt), 4);
    EXPECT_EQ(font.code2uni[0x43], 0x43);
    EXPECT_EQ(font.code2uni[0xC1], 0x42);
    EXPECT_STREQ(font.codenames[0x41], "A");
}

// With keep set, the reader fills in the three names and returns 1 without reading the charset,
// which the null sid2gid shows. The custom strings are SIDs 391 and 392, used here for FullName
// (2) and FamilyName (3).
TEST_F(CffReader, KeepFlagStopsAfterTheNames) {
    cff_layout s;
    s.strings = {"Test Font Full", "Test Family"};
    s.top = num(391) + op(2) + num(392) + op(3);
    s.charset = std::string("\x00", 1) + u16(34);
    std::string bytes = build(s);
    open(bytes);
    tt->keep = 1;
    int result = 0;
    ASSERT_EQ(raised(core, [&] {
                  zep_tt_new_tab_CFF(tt, 0, static_cast<uint32_t>(bytes.size()));
                  result = zep_tt_read_CFF_(tt, 0);
              }),
              0);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(tt->ps_name, "TestFont");
    EXPECT_STREQ(tt->full_name, "Test Font Full");
    EXPECT_STREQ(tt->family_name, "Test Family");
    EXPECT_EQ(tt->cff->sid2gid, nullptr);
    tt->keep = 0;
}

// Refusals with a message (result 0) and corrupt structures
// (FNT_E_CORRUPT_TRUETYPE_FONT_FILE).
TEST_F(CffReader, RefusalsAndCorruptStructures) {
    // Overwrites bytes without changing the length, so the remaining offsets of the program stay
    // valid. In the Name INDEX at 4, the offset size is byte 6, the first offset bytes 7 to 10 and
    // the second 11 to 14.
    auto patched = [](std::string b, size_t at, std::string bytes) { return b.replace(at, bytes.size(), bytes); };
    const std::string good = build(cff_layout{});
    // Name INDEX at 4: count(2) offSize(1) offsets(4 + 4) "TestFont"
    cff_layout two;
    two.names = {"A", "B"};
    cff_layout no_cs;
    // An offset of 0 for CharStrings counts as no entry, so this is a refusal with result 0 and
    // not a corrupt file.
    no_cs.force[17] = 0;
    cff_layout top_operands;
    top_operands.top_tail = small(1);
    cff_layout fds = cid_layout("Japan1", std::string("\x02", 1) + u16(1) + u16(1));
    // One Font DICT more than a one-byte index can tell apart.
    fds.fd_privs.assign(257, small(0) + op(20));
    cff_layout no_ordering = cid_layout("Japan1", std::string("\x02", 1) + u16(1) + u16(1));
    // The ordering is SID 5, a standard string, where the valid layout uses the custom string 392.
    no_ordering.top = num(391) + num(5) + small(0) + op(286);
    cff_layout runs_out;
    runs_out.charstrings = {"\x0e", "\x0e", "\x0e"};
    runs_out.charset = std::string("\x01", 1) + u16(34) + std::string("\x00", 1);  // covers GID 1 only
    // At the very end of the data, the reader finds nothing after the range for GID 1 and must
    // report that. Placed earlier, the bytes of the next block would be taken for further ranges.
    runs_out.charset_last = true;
    struct {
        const char *what;
        std::string bytes;
        int expect;  // result, or -error
    } cases[] = {
        {"well formed", good, 1},
        {"two fonts", build(two), 0},
        {"no CharStrings", build(no_cs), 0},
        {"CID font without ordering string", build(no_ordering), 0},
        {"257 Font DICTs", build(fds), -FNT_E_TRUETYPE_PARSER_ERROR_FONT},
        {"Top DICT ending with an operand", build(top_operands), 0},
        {"empty Top DICT INDEX", std::string("\x01\x00\x04\x04", 4) + index_of({"TestFont"}) + u16(0) + u16(0), 0},
        {"empty Top DICT", std::string("\x01\x00\x04\x04", 4) + index_of({"TestFont"}) + index_of({""}) + u16(0), 0},
        {"offSize 0", patched(good, 6, std::string("\x00", 1)), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
        {"offSize 5", patched(good, 6, "\x05"), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
        {"first offset 2", patched(good, 7, std::string("\x00\x00\x00\x02", 4)), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
        {"decreasing offsets", patched(good, 11, std::string("\x00\x00\x00\x00", 4)),
         -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
        {"object past the end", patched(good, 11, std::string("\x00\x01\x00\x00", 4)),
         -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
        {"truncated header", good.substr(0, 3), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
        {"charset ranges running out", build(runs_out), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
    };
    for (auto &c : cases) {
        std::string msg;
        EXPECT_EQ(read(c.bytes, true, &msg), c.expect) << c.what << ": " << msg;
    }
    // every offset of a DICT outside the CFF data
    for (int code : {15, 16, 17, 18, 292}) {
        // Tries an offset before the data, one past its end, and the largest 32-bit value, to
        // which nothing can be added without signed overflow.
        for (int64_t value : {int64_t{-1}, int64_t{100000}, int64_t{2147483647}}) {
            // FDArray is written only for a layout with Font DICTs, so 292 needs the CID-keyed
            // one. The lines below likewise supply a charset, an encoding or a Private DICT,
            // because build() would otherwise leave out the entry whose offset is to be forced.
            cff_layout s = code == 292 ? cid_layout("Japan1", std::string("\x02", 1) + u16(1) + u16(1)) : cff_layout{};
            if (code == 15) s.charset = std::string("\x00", 1) + u16(34);
            if (code == 16) s.encoding = std::string("\x00\x01\x41", 3);
            if (code == 18) s.priv = small(0) + op(20);
            s.force[code] = value;
            EXPECT_EQ(read(build(s)), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE) << code << " at " << value;
        }
    }
    // a Private DICT size past the end, and Subrs outside
    cff_layout ps;
    ps.priv = small(0) + op(20);
    ps.force[-18] = 1000000;
    EXPECT_EQ(read(build(ps)), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE);
    // The largest int as a size makes offset plus size overflow 32 bits, so a bounds check that
    // adds the two in an int would miss it.
    ps.force[-18] = 0x7FFFFFFF;
    EXPECT_EQ(read(build(ps)), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE);
    cff_layout subrs;
    // The Subrs entry is written by hand while s.subrs stays empty, so build() adds no entry of
    // its own and the offset points far outside the data.
    subrs.priv = num(1000000) + op(19);
    EXPECT_EQ(read(build(subrs)), -FNT_E_CORRUPT_TRUETYPE_FONT_FILE);
}

// The loader's entry: corrupt data is a warning and result 0.
TEST_F(CffReader, ReadCffCatchesCorruptData) {
    std::string bytes = build(cff_layout{});
    // The cut falls inside the Name INDEX, whose data runs from byte 15 to 22, so its last offset
    // points past the end.
    open(bytes.substr(0, 20));
    // Starts at -1 so that the expected 0 must come from the call itself.
    int result = -1;
    EXPECT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0);
    EXPECT_EQ(result, 0);
    open(bytes);
    EXPECT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0);
    EXPECT_EQ(result, 1);
}

// The font matrix gives an em of 2000, so values reach the font record halved: the bounding box
// -10 and 800 become -5 and 400, the underline -50 and 40 become -25 and 20. Angle and pitch flag
// are not scaled. The Private DICT has no nominalWidthX, so glyph 1 is 0 + 50 wide, scaled to 25.
TEST_F(CffReader, WidthsAndTopDictValuesReachTheFontRecord) {
    cff_layout s;
    s.top = small(-10) + small(-20) + num(900) + num(800) + op(5) + small(-12) + op(258) + small(1) + op(257) +
            small(-50) + op(259) + small(40) + op(260) + real("0.0005") + small(0) + small(0) + real("0.0005") +
            small(0) + small(0) + op(263);
    s.priv = num(500) + op(20);
    s.charstrings = {op(14), small(50) + small(10) + op(22) + op(14)};
    open(build(s));
    int result = 0;
    ASSERT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(tt->units_per_em, 2000);
    EXPECT_EQ(zep_tt_gid2width(tt, 0), 250);
    EXPECT_EQ(zep_tt_gid2width(tt, 1), 25);
    zep_fnt_set_tt_fontvalues(tt);
    EXPECT_EQ(font.fontbbox[0], -5);
    EXPECT_EQ(font.fontbbox[3], 400);
    EXPECT_EQ(font.italic_angle, -12.0);
    EXPECT_EQ(font.is_fixed_pitch, 1);
    EXPECT_EQ(font.underline_position, -25);
    EXPECT_EQ(font.underline_thickness, 20);
}

// sfnt images with the tables in order, each 4-aligned
std::string sfnt_of(const std::vector<std::pair<std::string, std::string>> &tables) {
    // The file starts with the tag OTTO, the table count and three search fields left at zero.
    // Each directory entry takes 16 bytes: a tag of exactly four characters, a zero checksum,
    // offset and length. The length leaves out the padding.
    std::string out = offset_bytes(0x4F54544F, 4) + u16(static_cast<unsigned>(tables.size())) + u16(0) + u16(0) + u16(0);
    // Table data begins behind the 12-byte header and the directory, at 28 for a single table, the
    // offset that the CFF case checks.
    uint32_t at = static_cast<uint32_t>(12 + 16 * tables.size());
    std::string body;
    for (auto &t : tables) {
        out += t.first + offset_bytes(0, 4) + offset_bytes(at + static_cast<uint32_t>(body.size()), 4) +
               offset_bytes(static_cast<uint32_t>(t.second.size()), 4);
        body += t.second;
        while (body.size() % 4) body.push_back('\0');
    }
    return out + body;
}

// The OpenType step: the CFF table decides; without one, CFF2 and glyf.
TEST_F(CffReader, OpenTypeTableStep) {
    const std::string cff = build(cff_layout{});
    struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> tables;
        bool embedded;
        int expect;  // result, or -error
    } cases[] = {
        {"CFF table", {{"CFF ", cff}}, false, 1},
        {"CFF2 only", {{"CFF2", "xxxx"}}, false, -FNT_E_OPENTYPE_FONT_POSTSCRIPT},
        {"CFF2 only, embedded", {{"CFF2", "xxxx"}}, true, 1},
        {"glyf", {{"glyf", "xxxx"}}, false, 1},
        {"empty glyf", {{"glyf", ""}}, false, 0},
        {"no outlines", {{"name", "xxxx"}}, false, 0},
        // the CFF data ends with its table, not with the file
        {"CFF cut short", {{"CFF ", cff.substr(0, cff.size() - 4)}, {"zzzz", cff}}, false,
         -FNT_E_CORRUPT_TRUETYPE_FONT_FILE},
    };
    for (auto &c : cases) {
        open(sfnt_of(c.tables), c.embedded);
        int result = -1;
        std::string msg;
        int err = raised(core, [&] {
            // A failed ASSERT leaves only the lambda. The result then stays -1, which no case
            // expects, so the comparison below fails as well.
            ASSERT_EQ(zep_fnt_read_offset_tab(tt), 1);
            result = zep_tt_get_tab_CFF_(tt);
        }, &msg);
        EXPECT_EQ(err ? -err : result, c.expect) << c.what << ": " << msg;
        if (c.expect == 0) {
            EXPECT_EQ(zep_bas_get_errnum(core), FNT_E_TRUETYPE_FONT_CONTAIN) << c.what;
        }
        if (c.expect == 1 && std::string(c.what) == "CFF table") {
            EXPECT_EQ(tt->cff->table_offset, 28u);
            EXPECT_EQ(tt->num_glyphs, 2);
        }
    }
}

// The detailed log reads every structure again: it names operators, checks
// subroutine numbers and stays inside the data.
TEST_F(CffReader, DetailedLogging) {
    log_file log(core, "font=6");
    cff_layout s = cid_layout("Japan1", std::string("\x02", 1) + u16(1) + u16(1));
    // With one subroutine the bias is 107. Glyph 0 calls 5 + 107 = 112, which is out of range and
    // has to be logged as wrong. Glyph 1 calls -107 + 107 = 0, which exists. Glyph 2 carries the
    // width difference 3.
    s.charstrings = {small(5) + op(10) + op(14), small(-107) + op(10) + op(11), small(3) + op(14)};
    // The Private DICT is 2 + 6 = 8 bytes long, so the Subrs offset 8 points right behind it,
    // where build() puts fd_tail. Changing these entries means changing the 8 too.
    s.fd_privs = {small(0) + op(20) + num(8) + op(19)};
    s.fd_tail = index_of({small(0) + small(0) + op(22) + op(11)});
    std::string bytes = build(s);
    ASSERT_EQ(read(bytes), 1);
    std::string text = log.text();
    EXPECT_NE(text.find("last data (fontname): TestFont"), std::string::npos) << text;
    EXPECT_NE(text.find("CharStrings"), std::string::npos);
    EXPECT_NE(text.find("*** WRONG subr nr ***"), std::string::npos);
    EXPECT_NE(text.find("width diff: 3:"), std::string::npos);
    EXPECT_NE(text.find("CID font: Registry(Adobe) Ordering(Japan1) Supplement 3"), std::string::npos);
}

// Pins the tables to known values. The last two counts are one more than the last SID of their
// charset: 378 + 1 = 379 for GID 165 of Expert and 346 + 1 = 347 for GID 86 of ExpertSubset.
TEST(CffTables, GeneratedCounts) {
    EXPECT_EQ(tt_numstrings[0], 229);
    EXPECT_EQ(tt_numstrings[1], 379);
    EXPECT_EQ(tt_numstrings[2], 347);
    EXPECT_EQ(tt_expert_gid2sid[165], 378);
    EXPECT_EQ(tt_expertsubset_gid2sid[86], 346);
    EXPECT_STREQ(zep_bas_cff_sid2name(tt_stdenc_code2sid['A']), "A");
    // Code 0xE1 is AE in StandardEncoding but an accented a in Latin-1, so this tells the two
    // apart.
    EXPECT_STREQ(zep_bas_cff_sid2name(tt_stdenc_code2sid[0xE1]), "AE");
    int dict = 0, chars = 0;
    // Both lists end with an entry whose word is null.
    for (const bas_keyword *k = tt_cffoper_list; k->word; ++k) ++dict;
    for (const bas_keyword *k = tt_charoper_list; k->word; ++k) ++chars;
    EXPECT_EQ(dict, 52);
    EXPECT_EQ(chars, 47);
    EXPECT_STREQ(zep_bas_get_keyword(15, tt_cffoper_list), "Charsets");
    // The two lists number the escape operators differently: DICT operator 12 38 is 256 + 38 =
    // 294, while charstring operator 12 37 is listed as 1237.
    EXPECT_STREQ(zep_bas_get_keyword(294, tt_cffoper_list), "FontName");
    EXPECT_STREQ(zep_bas_get_keyword(1237, tt_charoper_list), "flex1");
}

// ---------------------------------------------------------------------------
// Installed fonts against fontTools


std::vector<std::string> oracle(const std::string &args) {
    // Error output is dropped, so a script that cannot run yields no lines, which the callers take
    // as a reason to skip. The arguments go into a shell command unquoted, so paths must be free
    // of spaces.
    std::string cmd = "/usr/bin/python3 " ZEP_TEST_SOURCE_DIR "/tests/fonts/cff_oracle.py " + args + " 2>/dev/null";
    return command_lines(cmd);
}

// The mapping step that zep_fnt_read_CFF runs, fed by the CFF record.
// Embedded: CID-to-GID and GID-to-CID from the charset, a value for every
// glyph. Not embedded: every width from the charstrings, scaled, and the
// values of the glyph names.
void CffReader::check_mapping(const char *path, const std::string &bytes, const std::vector<oracle_glyph> &rows) {
    // Expects font and tt as an embedded read of the same program left them. The flag is copied
    // now because open() further down replaces tt.
    const bool cid_keyed = tt->cff->cid_keyed != 0;
    int max_cid = 0, bad_cids = 0, unmapped = 0;
    for (auto &r : rows) {
        if (r.gid == 0) continue;
        if (value(r.gid) == 0) ++unmapped;
        if (!cid_keyed) continue;
        const int cid = std::atoi(r.key.c_str());
        if (cid > max_cid) max_cid = cid;
        // The size test comes first, since a CID beyond the table must count as bad and not be
        // used as an index.
        if (static_cast<size_t>(cid) >= font.cid2gid.size() || font.cid2gid[static_cast<size_t>(cid)] != r.gid ||
            font.gid2cid[static_cast<size_t>(r.gid)] != cid)
            ++bad_cids;
    }
    EXPECT_EQ(unmapped, 0) << path;
    if (cid_keyed) {
        EXPECT_EQ(font.cid_count, max_cid + 1) << path;
        EXPECT_EQ(bad_cids, 0) << path;
    }
    // From here on the font record belongs to the second, not embedded read.
    open(bytes, false);
    int result = 0;
    ASSERT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0) << path;
    ASSERT_EQ(result, 1) << path;
    ASSERT_EQ(font.widths.size(), rows.size()) << path;
    int bad_widths = 0, bad_values = 0;
    for (auto &r : rows) {
        // The charstring width is scaled by the em size, and a negative one is expected as 0 in
        // the font record.
        int want = zep_tt_tt2pdf(r.width, tt->units_per_em);
        // Each mismatch is counted, but only the first five are printed, so that a large font does
        // not flood the output. The values below are handled the same way.
        if (font.widths[static_cast<size_t>(r.gid)] != (want < 0 ? 0 : want) && ++bad_widths <= 5)
            ADD_FAILURE() << path << " GID " << r.gid << " width " << font.widths[static_cast<size_t>(r.gid)]
                          << " want " << want;
        if (r.gid == 0) continue;
        const int v = value(r.gid);
        // A non-zero value is the least required. The exact value is compared only when the name
        // stands for a single four-digit code and has no dot or underscore, so names like A.sc or
        // f_i are left to the weaker check.
        bool ok = v != 0;
        // not embedded, whole names resolve; a suffixed name may not
        if (!cid_keyed && r.agl.size() == 4 && r.key.find_first_of("._") == std::string::npos)
            ok = v == static_cast<int>(std::strtol(r.agl.c_str(), nullptr, 16));
        if (!ok && ++bad_values <= 5)
            ADD_FAILURE() << path << " GID " << r.gid << " " << r.key << " U+" << std::hex << v << " agl " << r.agl;
    }
    EXPECT_EQ(bad_widths, 0) << path;
    EXPECT_EQ(bad_values, 0) << path;
    EXPECT_EQ(font.default_width, font.widths[0]) << path;
}

TEST_F(CffReader, InstalledFontsMatchFontTools) {
    const struct {
        const char *path;
        int member;
    } fonts[] = {
        {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0},
        {"/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf", 0},
        {"/usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf", 0},
        {"/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf", 0},
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
        {"/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf", 0},
        {"/usr/share/texmf/fonts/opentype/public/lm/lmmono10-italic.otf", 0},
        {"/usr/share/texmf/fonts/opentype/public/lm/lmsans10-bold.otf", 0},
    };
    int checked = 0;
    // other test runs on the machine use the same directory
    const std::string tmp = testing::TempDir() + "cff_oracle_" + std::to_string(getpid()) + ".cff";
    for (auto &f : fonts) {
        // Fonts that are not installed are passed over; the test skips itself only when none could
        // be checked.
        if (!std::ifstream(f.path).good()) continue;
        std::vector<std::string> lines = oracle(std::string("info ") + f.path + " " + std::to_string(f.member));
        // The bare command is to write the CFF data to tmp and print nothing, so any line of
        // output means this font cannot be compared.
        if (lines.empty() || oracle(std::string("bare ") + f.path + " " + std::to_string(f.member) + " " + tmp).size())
            continue;
        std::string bytes = read_file(tmp);
        ASSERT_FALSE(bytes.empty()) << f.path;
        open(bytes);
        int result = 0;
        ASSERT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0) << f.path;
        ASSERT_EQ(result, 1) << f.path << ": " << zep_bas_get_errmsg(core);
        const tt_tab_CFF *cff = tt->cff;
        // GID of each CID (CID-keyed) from the charset
        std::map<int, int> gid2cid;
        // Turns the charset table around. An entry of 0 marks an unused CID, so GID 0 does not get
        // into the map and is handled separately in the comparison.
        if (cff->cid_keyed)
            for (int c = 0; c < cff->sid2gid_count; ++c)
                if (cff->sid2gid[c]) gid2cid[cff->sid2gid[c]] = c;
        int glyphs = 0, mismatched = 0, in_subrs = 0, subr_wrong = 0, font_disagrees = 0, wrong = 0;
        std::vector<oracle_glyph> rows;
        // Each line starts with a word for its kind, followed by the values in a fixed order;
        // lines of other kinds are ignored.
        for (const std::string &l : lines) {
            std::istringstream in(l);
            std::string kind;
            in >> kind;
            if (kind == "ros") {
                std::string reg, ord;
                int sup = 0;
                in >> reg >> ord >> sup;
                EXPECT_TRUE(cff->cid_keyed) << f.path;
                EXPECT_EQ(tt->cff_registry_adobe, reg == "Adobe") << f.path;
                EXPECT_EQ(tt->cff_supplement, sup) << f.path;
            } else if (kind == "bbox") {
                for (int k = 0; k < 4; ++k) {
                    int v = 0;
                    in >> v;
                    EXPECT_EQ(cff->fontbbox[k], v) << f.path << " bbox " << k;
                }
            } else if (kind == "italic") {
                double v = 0;
                in >> v;
                EXPECT_DOUBLE_EQ(cff->italic_angle, v) << f.path;
            } else if (kind == "matrix") {
                for (int k = 0; k < 6; ++k) {
                    double v = 0;
                    in >> v;
                    EXPECT_DOUBLE_EQ(cff->fontmatrix[k], v) << f.path << " matrix " << k;
                }
            } else if (kind == "default") {
                int v = 0;
                in >> v;
                EXPECT_EQ(cff->default_width_x, v) << f.path;
            } else if (kind == "g") {
                int gid = 0, adv = 0, subr = 0, dflt = 0, width = 0;
                std::string key, agl;
                in >> gid >> key >> adv >> subr >> dflt >> width >> agl;
                rows.push_back({gid, key, width, agl});
                ++glyphs;
                if (cff->cid_keyed) {
                    // A glyph that no CID leads to gets -1, which cannot equal the expected CID
                    // and so counts as a mismatch.
                    int cid = gid == 0 ? 0 : gid2cid.count(gid) ? gid2cid[gid] : -1;
                    if (cid != std::atoi(key.c_str())) ++mismatched;
                } else if (gid > 0 && name(gid) != key) {
                    ++mismatched;
                }
                // cff_width() is called with this GID below, so it has to lie inside the width
                // table.
                ASSERT_LT(gid, cff->width_count) << f.path;
                // the program's own width against its hmtx
                if (width != adv) ++font_disagrees;
                // found through the subroutines where it lies there
                if (subr) {
                    ++in_subrs;
                    if (adv != dflt) ++subr_wrong;
                }
                // Compared with the width in the charstring and not with hmtx, because the two may
                // differ within a font. Such differences are only counted for the report.
                if (cff_width(gid) != width && ++wrong <= 5)
                    ADD_FAILURE() << f.path << " GID " << gid << " width " << cff_width(gid) << " want " << width;
            }
        }
        EXPECT_EQ(glyphs, tt->num_glyphs) << f.path;
        EXPECT_EQ(mismatched, 0) << f.path;
        EXPECT_EQ(wrong, 0) << f.path;
        EXPECT_EQ(cff->widths_in_subrs, 0) << f.path;
        // Reopens the font, which invalidates cff, so every check through that pointer has to come
        // before this call.
        check_mapping(f.path, bytes, rows);
        // the same program read as the table of its OpenType file
        if (f.member == 0 && std::string(f.path).find(".ttc") == std::string::npos) {
            // Names and glyph count of the bare program are copied before open() replaces the
            // records they come from.
            std::vector<std::string> bare_names;
            for (size_t g = 0; g < font.glyphnames.size(); ++g) bare_names.push_back(name(static_cast<int>(g)));
            const int bare_glyphs = tt->num_glyphs;
            open(read_file(f.path), false);
            result = 0;
            ASSERT_EQ(raised(core, [&] {
                          // If the table directory is not accepted, result stays 0 and the check
                          // below fails.
                          if (zep_fnt_read_offset_tab(tt) == 1) result = zep_tt_get_tab_CFF_(tt);
                      }),
                      0)
                << f.path;
            EXPECT_EQ(result, 1) << f.path;
            EXPECT_EQ(tt->num_glyphs, bare_glyphs) << f.path;
            int differ = 0;
            // GID 0 is named .notdef by the mapping step that the bare read runs
            for (size_t g = 1; g < bare_names.size(); ++g) differ += name(static_cast<int>(g)) != bare_names[g];
            EXPECT_EQ(differ, 0) << f.path;
        }
        std::printf("[ cff ] %s: %d glyphs, %d with a subroutine before the width (%d of them not at "
                    "defaultWidthX in hmtx); %d charstring widths differ from hmtx in the font\n",
                    f.path, glyphs, in_subrs, subr_wrong, font_disagrees);
        ++checked;
    }
    std::remove(tmp.c_str());
    if (!checked) GTEST_SKIP() << "no font or no fontTools";
}

// A Type1C program with a custom Encoding, as ps2pdf writes it for a
// re-encoded Type 1 font (taken out of the PDF with mutool), against
// fontTools' reading of the same program.
TEST_F(CffReader, Ps2pdfType1CustomEncodingMatchesFontTools) {
    const std::string dir = testing::TempDir() + "cff_ps2pdf";
    // Copies Times-Roman with an encoding that is .notdef except at 65, 66, 67, 200, 201 and 1.
    // The shown text uses all six codes, 200 and 201 as octal 310 and 311, so that they survive in
    // the embedded subset. Hence the six encoding entries expected below.
    const std::string ps = "%!PS\n/Times-Roman findfont dup length dict begin\n"
                           "{ 1 index /FID ne { def } { pop pop } ifelse } forall\n"
                           "/Encoding 256 array 0 1 255 { 1 index exch /.notdef put } for\n"
                           "dup 65 /Aacute put dup 66 /eacute put dup 67 /germandbls put dup 200 /A put\n"
                           "dup 201 /Z put dup 1 /ff put def currentdict end /Custom exch definefont pop\n"
                           "/Custom findfont 24 scalefont setfont 72 700 moveto (ABC\\310\\311\\001) show showpage\n";
    // Clears the directory first, since a failed ASSERT returns before the cleanup at the end. The
    // steps are joined with &&, so a tool that is absent or fails gives a non-zero exit code.
    std::string cmd = "rm -rf " + dir + " && mkdir -p " + dir + " && cd " + dir +
                      " && cat > t.ps && ps2pdf t.ps t.pdf >/dev/null 2>&1 && mutool extract t.pdf >/dev/null 2>&1";
    // The PostScript text goes to cat through the pipe. pclose() closes it, which lets cat finish,
    // and waits for the whole chain before the files are listed.
    FILE *p = popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fputs(ps.c_str(), p);
    int rc = pclose(p);
    std::string listing;
    {
        FILE *l = popen(("ls " + dir + "/font-*.cff 2>/dev/null").c_str(), "r");
        char buf[512];
        while (l && std::fgets(buf, sizeof buf, l)) listing += buf;
        if (l) pclose(l);
    }
    if (rc != 0 || listing.empty()) GTEST_SKIP() << "ps2pdf or mutool missing";
    // Only the first extracted font is compared.
    const std::string path = listing.substr(0, listing.find('\n'));
    std::vector<std::string> lines = oracle("encoding " + path);
    if (lines.empty()) GTEST_SKIP() << "fontTools missing";
    open(read_file(path));
    int result = 0;
    ASSERT_EQ(raised(core, [&] { result = zep_fnt_read_CFF(tt); }), 0);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(tt->encoding, bas_enc_builtin);
    // The loop below indexes this table, so a null pointer has to end the test here.
    ASSERT_NE(tt->cff->code2gid, nullptr);
    // The script reports GIDs by glyph name and names by code. Joining the two maps gives the
    // expected GID of each code.
    std::map<std::string, int> gid_of;
    std::map<int, std::string> want;
    for (const std::string &l : lines) {
        std::istringstream in(l);
        std::string kind, text;
        int n = 0;
        in >> kind >> n >> text;
        if (kind == "g") {
            gid_of[text] = n;
            if (n > 0) {
                EXPECT_EQ(name(n), text) << "GID " << n;
            }
        } else if (kind == "e") {
            want[n] = text;
        }
    }
    EXPECT_EQ(want.size(), 6u);
    // Goes through all 256 codes, so a code mapped by mistake is found too: those outside the six
    // must lead to GID 0.
    for (int code = 0; code < 256; ++code) {
        int expect = want.count(code) ? gid_of[want[code]] : 0;
        EXPECT_EQ(tt->cff->code2gid[code], expect) << "code " << code;
    }
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
