// Widths, vertical metrics and the space character of PDF fonts, read from
// font dictionaries of small fixture documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfwidths.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// The first font-layer warning (72xx) in a log text, 0 without one.
inline int font_warning(const std::string &log) {
    // The key ends in the first two digits of the number, so warnings of other layers logged
    // earlier are passed over and a font warning behind them is still found.
    const std::string key = "Warning message 72";
    const size_t at = log.find(key);
    // Stepping back two characters from the end of the key lands on its 72; four characters from
    // there give the whole number, such as 7212.
    return at == std::string::npos ? 0 : std::stoi(log.substr(at + key.size() - 2, 4));
}

// Each case goes through load(), which builds a document around one font dictionary, reads it and
// keeps the record, the returned default space width and the first font warning for the checks.
class PdfFontWidths : public core_fixture {
protected:
    // Reads the widths of one font dictionary (object 3) into a fresh record.
    struct loaded {
        fnt_font font;
        int space_default = 0;
        int warning = 0;
    };
    // A failed ASSERT leaves only this function, not the test that called it, so the checks after
    // a failed bind see a record that was never read.
    void load(loaded &l, const std::string &dict, fnt_fonttype type, int vertical = 0, double xscale = 0.001,
              const std::vector<std::string> &more = {}) {
        pdf_fixture f = opath_base_doc();
        f.add(dict);
        // The font dictionary is object 3, so these take the numbers from 4 on; the dictionaries
        // refer to them as 4 0 R, 5 0 R and so forth.
        for (const std::string &o : more) f.add(o);
        opath_doc d(core, f.build());
        ASSERT_EQ(d.bind_result, 0);
        zep_fnt_init_font(core, &l.font);
        l.font.fontname.assign(core, "F");
        l.font.fonttype = type;
        l.font.vertical = vertical;
        l.font.fontmatrix.a = xscale;
        zep_fnt_register_errtab(core);
        // The log has to be open before the read, since the warning number is taken from its text
        // afterwards.
        log_file log(core, "warning=1");
        // Bad widths must never raise an exception: the reader recovers with defaults, and at most
        // a warning tells of it.
        EXPECT_EQ(raised(core, [&] {
                      l.space_default = zep_fnt_read_pdffont_widths(&l.font, d, nullptr, "objects[3]");
                  }),
                  0);
        l.warning = font_warning(log.text());
    }
    // A CID past the end of the table gives -1 instead of a read out of bounds, and no default
    // width can be mistaken for it.
    static double width(const loaded &l, int cid) {
        return cid < l.font.pdfwidth_count ? l.font.pdfwidths[static_cast<size_t>(cid)] : -1;
    }
};

// A width belongs to the code FirstChar plus its index, and codes outside the array keep 250. With
// FirstChar -1 and [7 8 9] the 7 falls on code -1 and is dropped, so code 0 gets 8. An element
// that is no number keeps its place: in [/x 9] from 65 the 9 still goes to 66. For Type 3 the font
// matrix counts too: 499.6 * 0.002 * 1000 = 999.2.
TEST_F(PdfFontWidths, SimpleFonts) {
    struct row {
        const char *what;
        const char *dict;
        fnt_fonttype type;
        double xscale;
        std::vector<std::pair<int, double>> expect;  // code, width
    } rows[] = {
        {"FirstChar 32, three widths", "<< /FirstChar 32 /LastChar 34 /Widths [500 600 700] >>", fnt_TrueType,
         0.001, {{31, 250}, {32, 500}, {34, 700}, {35, 250}, {0, 250}, {255, 250}}},
        // fractions stay: rounded widths move every glyph after them along the line
        {"fractions kept", "<< /FirstChar 0 /Widths [499.6 599.9] >>", fnt_TrueType, 0.001,
         {{0, 499.6}, {1, 599.9}, {2, 250}}},
        {"Type 3 x scale 2", "<< /FirstChar 0 /Widths [499.6] >>", fnt_Type3, 0.002, {{0, 999.2}}},
        {"LastChar cuts the array", "<< /FirstChar 0 /LastChar 1 /Widths [1 2 3] >>", fnt_Type1, 0.001,
         {{1, 2}, {2, 250}}},
        // out of range doubles saturate instead of being undefined
        {"huge widths saturate", "<< /FirstChar 0 /Widths [1000000000000 -1000000000000] >>", fnt_Type1, 0.001,
         {{0, 2147483647}, {1, -2147483647 - 1}}},
        // c - FirstChar must not overflow
        {"FirstChar far below 0", "<< /FirstChar -2147483648 /Widths [7 8] >>", fnt_Type1, 0.001,
         {{0, 250}, {1, 250}}},
        {"FirstChar -1", "<< /FirstChar -1 /Widths [7 8 9] >>", fnt_Type1, 0.001, {{0, 8}, {1, 9}, {2, 250}}},
        {"non-number element", "<< /FirstChar 65 /Widths [/x 9] >>", fnt_Type1, 0.001, {{65, 250}, {66, 9}}},
    };
    for (const row &r : rows) {
        loaded l;
        load(l, r.dict, r.type, 0, r.xscale);
        // Simple fonts have one-byte codes, so the table has 256 entries however short /Widths is.
        EXPECT_EQ(l.font.pdfwidth_count, 256) << r.what;
        for (const auto &[code, w] : r.expect) EXPECT_DOUBLE_EQ(width(l, code), w) << r.what << " code " << code;
    }
}

// A missing /Widths is no error: the font stays usable with the default space width, and the
// warning is the only sign of it.
TEST_F(PdfFontWidths, SimpleFontWithoutWidthsWarns) {
    loaded l;
    load(l, "<< /Type /Font >>", fnt_Type1);
    EXPECT_EQ(l.warning, FNT_E_GLYPH_WIDTHS_ARRAY);
    EXPECT_EQ(l.font.space_width, 250);
}

// /W mixes two forms, "first [w w ...]" and "first last w". The table ends at the highest CID
// named, so a range up to 25 gives 26 entries, and gaps hold /DW or 1000. A malformed group is
// skipped as a whole: after 0 -3 9 the reader goes on with 4 [7]. CIDs above 65535 are cut off
// with a warning, but the part below the limit is kept.
TEST_F(PdfFontWidths, CidWidthRuns) {
    struct row {
        const char *what;
        const char *dict;
        int warning;
        int count;  // the table's entries, -1 unchecked
        std::vector<std::pair<int, double>> expect;
    } rows[] = {
        {"list and range", "<< /W [10 [500 600] 20 25 700] >>", 0, 26,
         {{9, 1000}, {10, 500}, {11, 600}, {12, 1000}, {20, 700}, {25, 700}}},
        {"negative first CID", "<< /W [-5 [400]] >>", 0, 1, {{0, 400}}},
        {"lone CID", "<< /W [3] >>", FNT_E_GLYPH_WIDTH_MISSED, 0, {}},
        {"range without width", "<< /W [0 4] >>", FNT_E_GLYPH_WIDTH_MISSED, 5, {{4, 1000}}},
        {"DW", "<< /DW 333 /W [2 [1]] >>", 0, 3, {{0, 333}, {2, 1}}},
        {"fractions kept", "<< /DW 333.5 /W [1 [599.9] 2 3 250.25] >>", 0, 4,
         {{0, 333.5}, {1, 599.9}, {3, 250.25}}},
        {"wrong type pair skipped", "<< /W [1 /x 2 [5]] >>", 0, 3, {{2, 5}}},
        // a range end of two billion would have sized the table at 8 GB
        {"huge range end", "<< /W [0 2000000000 500] >>", FNT_E_GLYPH_WIDTH_MISSED, 65536,
         {{0, 500}, {65535, 500}}},
        {"CID above the limit", "<< /W [70000 [1 2]] >>", FNT_E_GLYPH_WIDTH_MISSED, 0, {}},
        {"list crossing the limit", "<< /W [65535 [1 2]] >>", FNT_E_GLYPH_WIDTH_MISSED, 65536, {{65535, 1}}},
        {"negative range end", "<< /W [0 -3 9 4 [7]] >>", 0, 5, {{4, 7}}},
        {"huge widths saturate", "<< /W [0 [1000000000000] 1 1 -1000000000000] >>", 0, 2,
         {{0, 2147483647}, {1, -2147483647 - 1}}},
    };
    for (const row &r : rows) {
        loaded l;
        // Read as a vertical font, for which the expected counts follow from /W alone, down to 0
        // entries; the horizontal font without /W further down gets 1000.
        load(l, r.dict, fnt_CIDFontType2, 1);
        // Rows with 0 also demand that no font warning was logged, so skipped pairs and saturated
        // widths have to stay silent.
        EXPECT_EQ(l.warning, r.warning) << r.what;
        EXPECT_EQ(l.font.pdfwidth_count, r.count) << r.what;
        // The allocation must match the entries exactly, which shows that a huge range end is cut
        // before the memory is sized and not after.
        EXPECT_EQ(l.font.pdfwidth_capacity, r.count) << r.what;
        for (const auto &[cid, w] : r.expect) EXPECT_DOUBLE_EQ(width(l, cid), w) << r.what << " cid " << cid;
    }
}

// Arrays and their elements may be indirect objects.
TEST_F(PdfFontWidths, ReferencedElements) {
    loaded s;
    // Both levels are references here: /Widths itself is object 4, and its first element is object
    // 5, the number 600.
    load(s, "<< /FirstChar 0 /Widths 4 0 R >>", fnt_TrueType, 0, 0.001, {"[5 0 R 7.4]", "600"});
    EXPECT_EQ(width(s, 0), 600);
    EXPECT_DOUBLE_EQ(width(s, 1), 7.4);
    loaded c;
    // Even the first CID is a reference: object 4 is 2 and object 5 the list, so its elements 300
    // and 9 (object 6) go to CIDs 2 and 3.
    load(c, "<< /W [4 0 R 5 0 R] >>", fnt_CIDFontType2, 1, 0.001, {"2", "[300 6 0 R]", "9"});
    EXPECT_EQ(width(c, 2), 300);
    EXPECT_EQ(width(c, 3), 9);
}

// Without /W no CID tells how long the table should be; it still gets 1000 entries, and /DW
// reaches the last one.
TEST_F(PdfFontWidths, HorizontalCidFontWithoutW) {
    loaded l;
    load(l, "<< /DW 500 >>", fnt_CIDFontType0);
    EXPECT_EQ(l.font.pdfwidth_count, 1000);
    EXPECT_EQ(width(l, 999), 500);
    // not embedded: the default space width is 250
    EXPECT_EQ(l.space_default, 250);
}

TEST_F(PdfFontWidths, VerticalMetrics) {
    // An entry packs the vertical advance into the low 16 bits and the y of the origin into the
    // high ones. The advance needs the cast to int16_t: -1000 is stored as 0xFC18 and would
    // otherwise read as 64536.
    auto vm = [](const loaded &l, int cid) {
        const uint32_t w = static_cast<uint32_t>(l.font.cidvmetrics[static_cast<size_t>(cid)]);
        return std::pair<int, int>(static_cast<int16_t>(w & 0xFFFF), static_cast<int>(w >> 16));
    };
    {
        loaded l;
        // /DW2 gives the origin before the advance, while /W2 gives advance, origin x and origin
        // y. The x, here 500 and 1, does not appear in the packed entry. CID 6 is the highest,
        // hence 7 entries.
        load(l, "<< /DW2 [900 -1100] /W2 [0 [-1000 500 880 -900 500 880] 5 6 -700 1 800] >>", fnt_CIDFontType0, 1);
        EXPECT_EQ(l.warning, 0);
        EXPECT_EQ(l.font.default_vorigin, 900);
        EXPECT_EQ(l.font.default_yadvance, -1100);
        ASSERT_EQ(l.font.cidvm_count, 7);
        EXPECT_EQ(vm(l, 0), std::make_pair(-1000, 880));
        EXPECT_EQ(vm(l, 1), std::make_pair(-900, 880));
        EXPECT_EQ(vm(l, 2), std::make_pair(-1100, 900));  // filled with the defaults
        EXPECT_EQ(vm(l, 6), std::make_pair(-700, 800));
    }
    {
        loaded l;
        // The range end is cut at 65535 as for /W, so the table stops at 65536 entries.
        load(l, "<< /W2 [0 2000000000 -1000 1 880] >>", fnt_CIDFontType0, 1);
        EXPECT_EQ(l.warning, FNT_E_GLYPH_WIDTH_MISSED);
        EXPECT_EQ(l.font.cidvm_count, 65536);
    }
    {
        loaded l;
        // The list holds two numbers where each CID takes three, so the incomplete group must give
        // a warning.
        load(l, "<< /W2 [0 [-1000 500]] >>", fnt_CIDFontType0, 1);
        EXPECT_EQ(l.warning, FNT_E_GLYPH_WIDTH_MISSED);
    }
}

// The space width is the smaller of the width read and the default 250, and a width of 0 does not
// count. With the built-in code kind the mapping of code 32 is not used, so the code stays 0.
TEST_F(PdfFontWidths, SpaceCharacter) {
    struct row {
        const char *what;
        const char *dict;
        int codekind;
        int space_code;
        int space_width;
    } rows[] = {
        {"narrower default", "<< /FirstChar 32 /Widths [600] >>", bas_enc_custom, 32, 250},
        {"zero width", "<< /FirstChar 32 /Widths [0] >>", bas_enc_custom, 32, 250},
        {"narrow space", "<< /FirstChar 32 /Widths [200] >>", bas_enc_custom, 32, 200},
        {"built-in code kind", "<< /FirstChar 32 /Widths [200] >>", bas_enc_builtin, 0, 250},
    };
    for (const row &r : rows) {
        // load() is no help here: the code kind and the Unicode value of code 32 must be in the
        // record before the widths are read, because the search for the space uses them.
        pdf_fixture f = opath_base_doc();
        f.add(r.dict);
        opath_doc d(core, f.build());
        fnt_font font;
        zep_fnt_init_font(core, &font);
        font.fonttype = fnt_TrueType;
        font.codekind = r.codekind;
        zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
        font.code2uni[32] = 0x20;
        EXPECT_EQ(raised(core, [&] { zep_fnt_read_pdffont_widths(&font, d, nullptr, "objects[3]"); }), 0);
        EXPECT_EQ(font.space_code, r.space_code) << r.what;
        EXPECT_EQ(font.space_width, r.space_width) << r.what;
    }
}

// The space search of a glyph-id font asks the ToUnicode map for each CID;
// a CID whose destination is as long as a map allows comes before the space.
TEST_F(PdfFontWidths, SpaceSearchPastLongToUnicodeValues) {
    zep_fnt_register_errtab(core);
    std::string units;
    // Each 0041 is one UTF-16 unit, so the destination of CID 1 fills the list to its last place.
    for (int i = 0; i < FNT_CMAP_UVMAX; ++i) units += "0041";
    const std::string data = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                             "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0001> <" +
                             units + "> <0002> <0020> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    fnt_cmapstack *stack = zep_fnt_new_cmapstack(core);
    fnt_font font;
    zep_fnt_init_font(core, &font);
    font.fonttype = fnt_CIDFontType2;
    font.codekind = bas_enc_glyphid;
    // Limits the search to CIDs 0 to 2: the first has no mapping, the second the long value, the
    // third the space.
    font.cid_count = 3;
    EXPECT_EQ(raised(core, [&] {
                  font.tounicode = zep_fnt_load_tounicode_cmap(stack, "long", data.data(), data.size());
                  // The flag marks the map as owned by the record, so that the cleanup frees it.
                  font.arrflags |= FNT_A_TOUNICODE;
                  zep_fnt_find_space_char(&font, stack, 400);
              }),
              0);
    ASSERT_NE(font.tounicode, nullptr);
    fnt_cmap_units v;
    // Proves that the long value survived loading in full; had it been dropped or shortened, the
    // search would pass without meeting the case.
    EXPECT_EQ(zep_fnt_get_cmap_unicodelist(core, font.tounicode, 1, v), FNT_CMAP_UVMAX);
    EXPECT_EQ(font.space_code, 2);
    EXPECT_EQ(font.space_width, 400);
    zep_fnt_cleanup_font(&font);
    zep_fnt_delete_cmapstack(stack);
}

}  // namespace
