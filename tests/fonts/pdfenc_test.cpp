// The encoding step of PDF fonts: /Encoding names and dictionaries,
// /BaseEncoding, /Differences and forced encodings, on fixture documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfenc.h"
#include "fonts/fnt_unicode.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// The first font-layer warning (72xx) in a log text, 0 without one.
inline int font_warning(const std::string &log) {
    // The key already contains the first two digits of the number, so the substring starts two
    // characters before the key's end. For "Warning message 7214" the key is 18 characters long,
    // reading starts at offset 16, and stoi gets "7214". A warning with another leading pair is
    // not found.
    const std::string key = "Warning message 72";
    const size_t at = log.find(key);
    return at == std::string::npos ? 0 : std::stoi(log.substr(at + key.size() - 2, 4));
}

class PdfFontEncoding : public core_fixture {
protected:
    struct result {
        int warning = 0;
        int encoding = 0;
        int codekind = 0;
        std::vector<int> code2uni;  // empty without the array
        std::vector<std::vector<int>> lists;  // Unicode lists of negative values
    };
    // Runs the encoding step on the font dictionary (object 3, /Encoding
    // object 4 when given) of a simple font.
    result run(const std::string &font_dict, const std::string &enc_obj, fnt_fonttype type = fnt_TrueType,
               int codekind = bas_enc_invalid, int forced = bas_enc_invalid, int replace = bas_enc_invalid) {
        pdf_fixture f = opath_base_doc();
        f.add(font_dict);
        if (!enc_obj.empty()) f.add(enc_obj);
        opath_doc d(core, f.build());
        EXPECT_EQ(d.bind_result, 0);
        fnt_font font;
        zep_fnt_init_font(core, &font);
        font.fontname.assign(core, "F");
        font.fonttype = type;
        font.codekind = codekind;
        if (codekind == bas_enc_custom) zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
        fnt_encoding_input in{nullptr, forced, replace, 0, nullptr};
        zep_fnt_register_errtab(core);
        log_file log(core, "warning=1");
        std::string msg;
        // The log file must be open before this call, because the warning is read back from it
        // afterwards. The step is expected to report bad encodings as warnings and not to raise; a
        // raised error fails here with its message.
        EXPECT_EQ(raised(core, [&] { zep_fnt_apply_pdf_encoding(&font, d, "objects[3]", &in); }, &msg), 0) << msg;
        result r;
        r.warning = font_warning(log.text());
        r.encoding = font.encoding;
        r.codekind = font.codekind;
        if (font.code2uni) {
            for (size_t c = 0; c < 256; ++c) {
                const int v = font.code2uni[c];
                r.code2uni.push_back(v);
                // A negative entry is not a code point but a key to a list of several UTF-16
                // values. The lists are collected in code order, so a test can count them as well
                // as read them.
                if (v < 0) {
                    uint16_t buf[FNT_UVLIST_MAX];
                    const int n = zep_fnt_get_font_unicodelist(&font, v, buf);
                    r.lists.emplace_back(buf, buf + n);
                }
            }
        }
        return r;
    }
};

TEST_F(PdfFontEncoding, Names) {
    result r = run("<< /Encoding /WinAnsiEncoding >>", "");
    EXPECT_EQ(r.encoding, bas_enc_winansi_pdf);  // the PDF flavour, not 0
    EXPECT_EQ(r.codekind, bas_enc_custom);
    ASSERT_EQ(r.code2uni.size(), 256u);
    EXPECT_EQ(r.code2uni[0x80], 0x20AC);

    r = run("<< /Encoding /NoSuchEncoding >>", "");
    EXPECT_EQ(r.warning, FNT_E_ENCODING_ENTRY_UNKNOWN);
    EXPECT_EQ(r.codekind, bas_enc_custom);  // standard encoding assumed
    // Code 0x27 tells the two encodings apart: StandardEncoding has the curly U+2019 there,
    // WinAnsi the straight 0x27.
    EXPECT_EQ(r.code2uni[0x27], 0x2019);

    // Identity-H is a CMap name for composite fonts. On a simple font it gives no warning and
    // still ends in a 256-entry array, with 0x41 mapped to itself.
    r = run("<< /Encoding /Identity-H >>", "", fnt_Type1);
    EXPECT_EQ(r.warning, 0);
    EXPECT_EQ(r.codekind, bas_enc_custom);
    EXPECT_EQ(r.code2uni[0x41], 0x41);
}

// A number sets the current code, and a name takes that code and moves it on by one, even where
// the code is out of range. With "[-5 /A /B /C /D /E /F /quotesingle]" the names A to E use up -5
// to -1, F lands on 0 and quotesingle on 1.
TEST_F(PdfFontEncoding, Differences) {
    struct row {
        const char *what;
        const char *diffs;
        // A row also lists codes that must keep their WinAnsi value, such as 67 after /B, or 0
        // when /Y would follow code 255.
        std::vector<std::pair<int, int>> expect;  // code, value
    } rows[] = {
        {"codes 256 and up skipped", "[65 /A /B 300 /Z]", {{65, 'A'}, {66, 'B'}, {67, 'C'}}},
        // a negative code wrote before the array
        {"negative code skipped", "[-5 /A /B /C /D /E /F /quotesingle]", {{0, 'F'}, {1, 0x27}}},
        {"huge numbers saturate", "[-1000000000000 /A 1000000000000 /B 255 /Z /Y]", {{255, 'Z'}, {0, 0}}},
        {"space without a value", "[32 /nosuchglyphname]", {{32, 0x20}}},
        {"non-name elements ignored", "[70 (x) /G]", {{70, 'G'}}},
    };
    for (const row &r : rows) {
        result res = run("<< /Encoding 4 0 R >>",
                         std::string("<< /BaseEncoding /WinAnsiEncoding /Differences ") + r.diffs + " >>");
        ASSERT_EQ(res.code2uni.size(), 256u) << r.what;
        for (const auto &[code, v] : r.expect) EXPECT_EQ(res.code2uni[static_cast<size_t>(code)], v) << r.what;
    }
}

TEST_F(PdfFontEncoding, DifferencesWithTwoValues) {
    result r = run("<< /Encoding << /Differences [97 /uni00410042] >> >>", "", fnt_TrueType);
    ASSERT_EQ(r.code2uni.size(), 256u);
    // The glyph name uni00410042 stands for two characters, which do not fit one array entry, so
    // the entry turns negative.
    EXPECT_LT(r.code2uni[97], 0);
    ASSERT_EQ(r.lists.size(), 1u);
    EXPECT_EQ(r.lists[0], (std::vector<int>{0x41, 0x42}));
}

TEST_F(PdfFontEncoding, ForcedEncodingDropsDifferences) {
    result r = run("<< /Encoding 4 0 R >>", "<< /Differences [65 /B] >>", fnt_TrueType, bas_enc_invalid,
                   bas_enc_macroman, bas_enc_invalid);
    EXPECT_EQ(r.encoding, bas_enc_macroman);
    // The dictionary asks for B at code 65; getting A shows that the forced encoding replaced the
    // whole array, differences included.
    EXPECT_EQ(r.code2uni[65], 'A');
    EXPECT_EQ(r.code2uni[0x80], 0xC4);
    // without the rule the /Differences apply on the standard encoding
    r = run("<< /Encoding 4 0 R >>", "<< /Differences [65 /B] >>");
    EXPECT_EQ(r.code2uni[65], 'B');
    EXPECT_EQ(r.code2uni[0x27], 0x2019);
}

TEST_F(PdfFontEncoding, MissingEncoding) {
    result r = run("<< /Type /Font >>", "");
    EXPECT_EQ(r.codekind, bas_enc_custom);
    EXPECT_EQ(r.code2uni[0x60], 0x2018);  // StandardEncoding quoteleft
    r = run("<< /Type /Font >>", "", fnt_TrueType, bas_enc_invalid, bas_enc_winansi);
    // A forced WinAnsi keeps its plain number, unlike the /WinAnsiEncoding name in the Names test,
    // which gives bas_enc_winansi_pdf.
    EXPECT_EQ(r.encoding, bas_enc_winansi);
    EXPECT_EQ(r.code2uni[0x80], 0x20AC);
}

}  // namespace
