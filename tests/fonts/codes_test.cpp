// Code-to-Unicode mapping of shown strings: the order of the sources, the
// code kinds on odd-length strings, the caller's capacity, widths and
// vertical advances.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fonts/fnt_cmap.h"
#include "fonts/fnt_codes.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_pdffont.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/zep_test.h"

namespace {

using units = std::vector<uint16_t>;

// Each test gets a fresh font record, a settings record and a CMap stack. A test fills the sources
// it wants (encoding table, CID array, ToUnicode map, code CMap), sets codekind, and calls map(),
// which walks a string through the mapping call one code at a time. Counts such as cid_count must
// be set before the matching array is allocated.
class CodeMapping : public core_fixture {
protected:
    fnt_font font;
    fnt_pdffont settings{};
    void SetUp() override {
        zep_fnt_register_errtab(core);
        zep_fnt_init_font(core, &font);
        zep_fnt_init_pdffont(core, &settings);
        settings.cmapstack = zep_fnt_new_cmapstack(core);
    }
    void TearDown() override {
        // The font is released before the stack through which its maps were loaded. Table-driven
        // tests also call TearDown and SetUp by hand between rows, so this pair must leave both
        // records fit to be initialised again.
        zep_fnt_cleanup_font(&font);
        zep_fnt_delete_cmapstack(settings.cmapstack);
    }
    // Takes just the mapping sections of a CMap as text and loads them under the name "T". A
    // failed ASSERT leaves this helper but not the test that called it, so the test would carry on
    // without a map.
    void tounicode(const char *body) {
        font.tounicode = zep_fnt_load_tounicode_cmap(settings.cmapstack, "T", body, std::strlen(body));
        ASSERT_NE(font.tounicode, nullptr) << zep_bas_get_errmsg(core);
        // The loader is given the stack and not the font, so the pointer and its flag bit are set
        // together here.
        font.arrflags |= FNT_A_TOUNICODE;
    }
    // one list element of the Unicode-list vector, as its value word
    int uvlist(const units &u) {
        int pos = 0;
        fnt_uvlist *l = zep_fnt_new_uvlist(&font, &pos);
        l->count = static_cast<int>(u.size());
        std::memcpy(l->values, u.data(), u.size() * 2);
        // The value word of a list is negative: position 0 gives -1 and position 1 gives -2. The
        // offset by one keeps 0 free for "no value" and positive words free for plain characters.
        return -(pos + 1);
    }
    // maps every code of s; each result as one vector, plus the positions
    std::vector<units> map(const std::string &s, std::vector<size_t> *ends = nullptr, int capacity = 16,
                           std::vector<int> *widths = nullptr) {
        std::vector<units> all;
        size_t pos = 0;
        const auto *b = reinterpret_cast<const unsigned char *>(s.data());
        // The loop ends only because each call moves pos forward, so a code that is unmapped or
        // does not fit must still be consumed.
        while (pos < s.size()) {
            // Sixteen units for the largest capacity used, plus one that has to stay untouched. A
            // test must not pass a capacity above 16.
            uint16_t buf[17];
            std::fill(std::begin(buf), std::end(buf), 0xBEEF);
            double w = 0;
            const int n = zep_fnt_codelist_to_unicodelist(core, &font, &settings, b, &pos, s.size(), buf,
                                                          capacity, &w, nullptr);
            EXPECT_LE(n, capacity);
            // The unit just after the result must still hold the fill value. For a surrogate pair
            // at capacity 1 the count is 0, so this also proves that no half of the pair was left
            // in buf[0].
            EXPECT_EQ(buf[n < 0 ? 0 : n], 0xBEEF) << "written past the count";
            all.emplace_back(buf, buf + n);
            if (ends) ends->push_back(pos);
            if (widths) widths->push_back(w);
        }
        return all;
    }
    // The value expected for an unmapped code. Tests read it after map() has run, which works
    // because reporting an unmapped code leaves next_pua where it was.
    uint16_t pua() const { return static_cast<uint16_t>(font.next_pua); }
};

TEST_F(CodeMapping, SimpleFontSourcesInOrder) {
    font.codekind = bas_enc_custom;
    zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
    font.code2uni[0x41] = 'A';
    font.code2uni[0x42] = 0;       // no value: unmapped, as a code without entry
    font.code2uni[0x43] = 0xFB01;  // ligature: its components
    font.code2uni[0x44] = uvlist({'x', 'y'});
    // Codes 0x46 and 0x47 have both a table value and a ToUnicode entry, which shows the order.
    // The U+FFFD entry for 0x46 counts as no answer, so the table's 'F' is used, while the entry
    // for 0x47 replaces 'G'.
    font.code2uni[0x46] = 'F';
    font.code2uni[0x47] = 'G';
    tounicode("1 beginbfchar <46> <FFFD> endbfchar "
              "3 beginbfchar <47> <0020 0041> <48> <0020> <49> <0020 0020 0042> endbfchar");
    const auto r = map("ABCDEFGHI");
    // Code 0x45 has no entry in either source. Leading spaces of a ToUnicode sequence go when
    // something follows them: <0020 0041> gives 'A' and <0020 0020 0042> gives 'B', but <0020>
    // alone stays a space.
    const std::vector<units> want = {{'A'}, {pua()}, {'f', 'i'}, {'x', 'y'}, {pua()}, {'F'}, {'A'}, {' '}, {'B'}};
    EXPECT_EQ(r, want);
    // other one-byte kinds have only ToUnicode: the rest are unmapped, and an
    // unmapped code does not use up the private-use value
    font.codekind = bas_enc_winansi;
    // 'A' still has its table value 0x41 from above and yet comes out unmapped, so the table is
    // not consulted for this kind. 'G' has its ToUnicode entry and gives 'A'.
    EXPECT_EQ(map("AEG"), (std::vector<units>{{pua()}, {pua()}, {'A'}}));
}

// No known character is U+0000, U+FFFF or half a surrogate pair; a C0
// control is one only when a ToUnicode map says so.
TEST_F(CodeMapping, NonCharactersAreUnmapped) {
    // One source per row: either word goes into the table or tounicode is loaded as a map for the
    // same code.
    struct row {
        const char *what;
        int word;               // code2uni value of code 0x41, or -1
        const char *tounicode;  // for code 0x41, or null
        units want;             // empty: unmapped
    };
    // Bad units are dropped one by one from a sequence: <00410000> keeps its 'A', whereas in
    // <DE00D83D> neither half has its partner in the right place, so nothing remains. In the right
    // order D83D DE00 is U+1F600 and both units are kept.
    const std::vector<row> rows = {
        {"table value 0", 0, nullptr, {}},
        {"table control U+000C", 0x0C, nullptr, {}},
        {"table control U+001F", 0x1F, nullptr, {}},
        {"table value U+0020", 0x20, nullptr, {0x20}},
        {"table lone surrogate", 0xD800, nullptr, {}},
        {"table U+FFFF", 0xFFFF, nullptr, {}},
        {"ToUnicode U+0000", -1, "<0000>", {}},
        {"ToUnicode control U+0009", -1, "<0009>", {0x09}},
        {"ToUnicode lone high surrogate", -1, "<D800>", {}},
        {"ToUnicode lone low surrogate", -1, "<DC00>", {}},
        {"ToUnicode U+FFFF", -1, "<FFFF>", {}},
        {"ToUnicode pair", -1, "<D83DDE00>", {0xD83D, 0xDE00}},
        {"ToUnicode sequence with a NUL", -1, "<00410000>", {0x41}},
        {"ToUnicode reversed pair", -1, "<DE00D83D>", {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Rebuilding the fixture keeps the map or table value of one row from answering for the
        // next. The framework's own TearDown then releases the record of the last row.
        TearDown();
        SetUp();
        font.codekind = bas_enc_custom;
        zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
        if (r.word >= 0) font.code2uni[0x41] = r.word;
        if (r.tounicode) {
            const std::string body = std::string("1 beginbfchar <41> ") + r.tounicode + " endbfchar";
            tounicode(body.c_str());
        }
        const auto got = map("A");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], r.want.empty() ? units{pua()} : r.want);
    }
    // a UCS-2 coded font takes the codes as they are
    font.codekind = bas_enc_unicode;
    // The length is given because the string holds NUL bytes. The six bytes are the codes 0x0009,
    // 0x0041 and 0xD800. The control is refused here, although the same value was accepted from a
    // ToUnicode map above.
    EXPECT_EQ(map(std::string("\0\x09\0A\xD8\0", 6)), (std::vector<units>{{pua()}, {'A'}, {pua()}}));
}

TEST_F(CodeMapping, OddLengthTwoByteKinds) {
    zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
    // Set before the allocation so that index 0x41 lies inside the CID array.
    font.cid_count = 0x50;
    zep_fnt_alloc_arrays(&font, FNT_A_CID2UNI);
    // The possible sources give different letters for code 0x0041: the code itself is 'A',
    // ToUnicode says 'Z' and the CID array says 'a'. The letter in the result therefore tells
    // which source was used.
    font.cid2uni[0x41] = 'a';
    tounicode("1 beginbfchar <0041> <005A> endbfchar");
    struct row {
        int kind;
        std::vector<units> want;
    };
    // the Unicode kind ignores ToUnicode; the glyph-id kind asks it first
    for (const row &r : {row{bas_enc_unicode, {{'A'}, {pua()}}}, row{bas_enc_glyphid, {{'Z'}, {pua()}}}}) {
        SCOPED_TRACE(r.kind);
        font.codekind = r.kind;
        std::vector<size_t> ends;
        const std::string odd("\x00\x41\x00", 3);
        // Bytes 00 41 form one code. The remaining 00 is half a code and is reported as unmapped
        // rather than read past the end of the string.
        EXPECT_EQ(map(odd, &ends), r.want);
        EXPECT_EQ(ends, (std::vector<size_t>{2, 3}));  // the lone byte is consumed
    }
}

TEST_F(CodeMapping, CapacityIsNeverPassed) {
    font.codekind = bas_enc_custom;
    zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
    font.code2uni[1] = uvlist({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    font.code2uni[2] = 0x1D400;  // a surrogate pair
    font.code2uni[3] = 'q';
    // At capacity 1 the list is cut to its first unit, but a surrogate pair is written whole or
    // not at all, so code 2 gives an empty result. Its byte is consumed all the same and 'q'
    // follows.
    EXPECT_EQ(map("\x01\x02\x03", nullptr, 1), (std::vector<units>{{'a'}, {}, {'q'}}));
    // U+1D400 less 0x10000 is 0xD400. Its upper ten bits are 0x35 and its lower ten are 0, hence
    // D835 DC00, which fits in three units.
    EXPECT_EQ(map("\x01\x02", nullptr, 3), (std::vector<units>{{'a', 'b', 'c'}, {0xD835, 0xDC00}}));
    // With no room at all there is still one result, an empty one, and the code is consumed.
    EXPECT_EQ(map("\x01", nullptr, 0), (std::vector<units>{{}}));
}

TEST_F(CodeMapping, CmapCodedFont) {
    // Codes up to 0x7F take one byte and codes from 0x8000 take two. The CID ranges count up from
    // their base: 0x41 is CID 1, 0x8140 is CID 100 and 0x8141 is CID 101.
    const char *cm = "1 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange "
                     "2 begincidrange <41> <5A> 1 <8140> <817F> 100 endcidrange";
    font.cmap_index = zep_fnt_load_embedded_cmap(settings.cmapstack, "E", cm, std::strlen(cm), nullptr,
                                                 nullptr, 0, this);
    ASSERT_GE(font.cmap_index, 0) << zep_bas_get_errmsg(core);
    font.codekind = bas_enc_cjkcode;
    font.charcoll = 7;
    font.cid_count = 200;
    zep_fnt_alloc_arrays(&font, FNT_A_CID2UNI);
    font.cid2uni[1] = 'A';
    font.cid2uni[101] = 0x3042;
    font.pdfwidth_count = 2;
    zep_fnt_alloc_arrays(&font, FNT_A_PDFWIDTHS);
    // Widths are looked up by CID. CID 1 has an entry, while CIDs 100 and 101 lie beyond the count
    // of 2 and take default_width.
    font.pdfwidths[1] = 600;
    font.default_width = 1000;
    tounicode("1 beginbfchar <8140> <0058> endbfchar");
    std::vector<size_t> ends;
    std::vector<int> widths;
    // a code outside every range consumes two bytes, ToUnicode wins over
    // the font's array, a lone unknown byte is consumed to the end
    const std::string s("A\x81\x40\x81\x41\x90\x90\x90", 8);
    const auto r = map(s, &ends, 16, &widths);
    // 0x41 is answered by cid2uni[1], 0x8140 by ToUnicode and 0x8141 by cid2uni[101]. 0x9090 is
    // within the two-byte code space but in no CID range.
    EXPECT_EQ(r, (std::vector<units>{{'A'}, {'X'}, {0x3042}, {pua()}, {pua()}}));
    EXPECT_EQ(ends, (std::vector<size_t>{1, 3, 5, 7, 8}));
    EXPECT_EQ(widths, (std::vector<int>{600, 1000, 1000, 1000, 1000}));

    // without a buffer the position and width move exactly the same
    std::vector<size_t> ends2;
    std::vector<int> widths2;
    size_t pos = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    while (pos < s.size()) {
        double w = 0;
        // Without a buffer the return value is 1 for mapped and unmapped codes alike, so it must
        // not be taken for the length of the text.
        EXPECT_EQ(zep_fnt_codelist_to_unicodelist(core, &font, &settings, b, &pos, s.size(), nullptr, 0, &w,
                                                  nullptr),
                  1);
        ends2.push_back(pos);
        widths2.push_back(w);
    }
    EXPECT_EQ(ends2, ends);
    EXPECT_EQ(widths2, widths);
}

TEST_F(CodeMapping, VerticalAdvance) {
    font.codekind = bas_enc_glyphid;
    font.cidvm_count = 2;
    zep_fnt_alloc_arrays(&font, FNT_A_CIDVMETRICS);
    // One word packs two 16-bit halves. The lower half is the signed vertical advance: 0xFC18 is
    // 0x10000 - 1000, so it reads as -1000.
    font.cidvmetrics[1] = static_cast<int32_t>((880u << 16) | 0xFC18u);  // yadvance -1000
    font.ascender = 800;
    font.descender = -200;
    // Maps one two-byte code from position 0 and returns just its vertical advance. The length is
    // fixed at 2, so code must point to at least two bytes, NULs included.
    auto vadv = [&](const char *code) {
        size_t pos = 0;
        int v = 0;
        zep_fnt_codelist_to_unicodelist(core, &font, &settings, reinterpret_cast<const unsigned char *>(code),
                                        &pos, 2, nullptr, 0, nullptr, &v);
        return v;
    };
    font.cidvmetrics[0] = static_cast<int32_t>((880u << 16) | 0xFE0Cu);  // -500
    EXPECT_EQ(vadv("\x00\x00"), -500);
    // Code 5 is beyond the two metric entries, so the advance comes from the font's height: 800 +
    // 200.
    EXPECT_EQ(vadv(std::string("\x00\x05", 2).c_str()), 1000);  // horizontal: ascender + |descender|
    // metrics at the ends of the integer range saturate
    font.ascender = INT32_MAX;
    font.descender = 200;
    // The size of the descender is added whatever its sign. INT32_MAX + 200 would overflow and is
    // held at the maximum.
    EXPECT_EQ(vadv(std::string("\x00\x05", 2).c_str()), INT32_MAX);
    font.ascender = 0;
    font.descender = INT32_MIN;
    // The absolute value of INT32_MIN is 2147483648, one more than an int32_t can hold, so it
    // saturates too.
    EXPECT_EQ(vadv(std::string("\x00\x05", 2).c_str()), INT32_MAX);
    font.ascender = INT32_MIN;
    font.descender = 0;
    EXPECT_EQ(vadv(std::string("\x00\x05", 2).c_str()), INT32_MIN);
    font.ascender = 800;
    font.descender = -200;
    font.vertical = 1;
    font.default_yadvance = -900;
    // For a vertical font the same code without an entry takes default_yadvance, and ascender and
    // descender play no part.
    EXPECT_EQ(vadv("\x00\x05"), -900);
}

// The straight-line path for one unit from a table answers as the general
// path, which a folding hook (here one that changes nothing) forces.
TEST_F(CodeMapping, QuickPathAnswersAsTheGeneralPath) {
    const char *const identity = "1 begincidrange <0000> <FFFF> 0 endcidrange";
    // The sections overlap on purpose. 0x0141 is CID 7 as a single code, would be 3 + 1 = 4 by the
    // range from 0x0140, and also lies in the notdef range.
    const char *const ranges = "2 begincidchar <0141> 7 <0150> 9 endcidchar 1 beginnotdefrange <0100> <01FF> 1 "
                               "endnotdefrange 2 begincidrange <0140> <0160> 3 <0200> <02FF> 40 endcidrange";
    // 0x0143 and 0x0201 are set by a range and again by a single entry. The list for 0x0200 to
    // 0x0204 holds U+FFFD, a space, two letters, a surrogate pair and a space before a letter, so
    // it has cases that one table unit cannot answer.
    const char *const tu2 = "2 beginbfrange <0141> <0148> <0041> <0200> <0204> [<FFFD> <0020> <00660069> "
                            "<D835DC00> <0020 0042>] endbfrange 2 beginbfchar <0143> <FFFD> <0201> <0061> endbfchar";
    const char *const tu1 = "1 beginbfrange <41> <45> <0061> endbfrange 2 beginbfchar <42> <FFFD> <43> <0020 0041> "
                            "endbfchar";
    struct row {
        const char *what;
        int kind;
        const char *cmap;
        const char *tounicode;
        // The random strings are drawn from these bytes. For two-byte kinds, neighbours such as 01
        // 41 join into codes that the maps cover.
        std::vector<unsigned char> alphabet;
    };
    const std::vector<row> rows = {
        {"Identity CMap", bas_enc_cjkcode, identity, tu2, {0x01, 0x02, 0x41, 0x43, 0x44, 0x50, 0x00, 0x48}},
        {"CMap of codes, notdefs and ranges", bas_enc_cjkcode, ranges, tu2, {0x01, 0x02, 0x41, 0x43, 0x50, 0x60, 0x03}},
        {"custom encoding", bas_enc_custom, nullptr, nullptr, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x20, 0xFF}},
        // codes on either side of the ToUnicode codes, one with an encoding value
        {"custom encoding and ToUnicode", bas_enc_custom, nullptr, tu1, {0x30, 0x41, 0x42, 0x43, 0x45, 0x46, 0x47}},
        {"WinAnsi and ToUnicode", bas_enc_winansi, nullptr, tu1, {0x41, 0x42, 0x43, 0x45, 0x46}},
    };
    // A fixed seed gives the same strings on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        font.codekind = r.kind;
        if (r.cmap) {
            font.cmap_index = zep_fnt_load_embedded_cmap(settings.cmapstack, "E", r.cmap, std::strlen(r.cmap),
                                                         nullptr, nullptr, 0, this);
            ASSERT_GE(font.cmap_index, 0) << zep_bas_get_errmsg(core);
            font.charcoll = 7;
        }
        if (r.tounicode) tounicode(r.tounicode);
        zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
        font.code2uni[0x41] = 'A';
        font.code2uni[0x30] = '0';
        // A ligature, a list and a character beyond U+FFFF: values that give more than one unit,
        // next to the plain entries for 0x41 and 0x30.
        font.code2uni[0x44] = 0xFB01;
        font.code2uni[0x45] = uvlist({'x', 'y'});
        font.code2uni[0x46] = 0x1D400;
        font.cid_count = 0x60;
        zep_fnt_alloc_arrays(&font, FNT_A_CID2UNI);
        font.cid2uni[9] = 'n';
        font.pdfwidth_count = 0x50;
        zep_fnt_alloc_arrays(&font, FNT_A_PDFWIDTHS);
        // The widths differ for each index below 0x50 and 999 stands for the rest, so a wrong CID
        // shows up as a wrong width even where the text agrees.
        for (int i = 0; i < 0x50; ++i) font.pdfwidths[size_t(i)] = 100 + i;
        font.default_width = 999;
        for (int round = 0; round < 20; ++round) {
            std::string s;
            // Lengths run from 1 to 24. The odd ones leave a lone byte at the end for the two-byte
            // kinds.
            const size_t len = 1 + rng() % 24;
            for (size_t i = 0; i < len; ++i) s += static_cast<char>(r.alphabet[rng() % r.alphabet.size()]);
            // Capacity 1 makes both paths cut lists and refuse surrogate pairs, and 16 lets the
            // results through.
            for (int capacity : {1, 16}) {
                std::vector<size_t> quick_ends, general_ends;
                std::vector<int> quick_widths, general_widths;
                settings.fold = nullptr;
                const auto quick = map(s, &quick_ends, capacity, &quick_widths);
                settings.fold = [](bas_core *, void *, int, uint16_t *, int *, int) {};
                font.folding_count = 1;
                const auto general = map(s, &general_ends, capacity, &general_widths);
                // The count and the hook are both taken back, or the next quick run would go down
                // the general path and be compared with itself.
                font.folding_count = 0;
                settings.fold = nullptr;
                EXPECT_EQ(quick, general) << testing::PrintToString(s);
                EXPECT_EQ(quick_ends, general_ends);
                EXPECT_EQ(quick_widths, general_widths);
            }
        }
    }
}

}  // namespace
