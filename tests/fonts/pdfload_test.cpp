// The PDF font loader on fixture documents: one table row per font kind,
// the records that share a descendant or a descriptor, the check modes and
// the hostile sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfload.h"
#include "engine/zep_object.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/fnt_testdata.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// These are the install paths of Debian packages. Tests that need one of the files check for it
// and skip themselves when it is missing.
const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const URW_T1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char *const URW_OTF = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Reads four bytes, highest first, as sfnt files store them. The cast through unsigned char
// matters where char is signed: a byte of 0xFF would otherwise widen to a value with all upper
// bits set and spoil the OR. The caller has to make sure that at + 3 is inside the string.
uint32_t get32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// One table of an sfnt image, or nothing.
std::string sfnt_table(const std::string &img, const char *tag) {
    if (img.size() < 12) return {};
    const unsigned n = static_cast<unsigned char>(img[4]) << 8 | static_cast<unsigned char>(img[5]);
    // The table count comes from the file, so the loop also stops when the next 16-byte directory
    // record would reach beyond the image. That keeps the get32 calls below within the string.
    for (unsigned i = 0; i < n && 12 + 16 * (i + 1) <= img.size(); ++i) {
        const size_t rec = 12 + 16 * i;
        if (img.compare(rec, 4, tag) != 0) continue;
        // A record holds the tag at 0, a checksum at 4, the offset at 8 and the length at 12.
        const uint32_t off = get32(img, rec + 8), len = get32(img, rec + 12);
        // The sum is made in 64 bits, as two large 32-bit values could wrap round to a small one
        // and pass the test.
        if (static_cast<uint64_t>(off) + len <= img.size()) return img.substr(off, len);
    }
    return {};
}

struct obj {
    std::string body;
    std::string data;  // a stream when not empty or when stream is set
    // document() decides by this flag alone, so an object with empty data can still be a stream.
    // The row with the empty ToUnicode stream depends on it.
    bool stream = false;
};
obj plain(const std::string &b) { return {b, "", false}; }
obj stream(const std::string &d, const std::string &data) { return {d, data, true}; }

// Objects 3, 4, ... of a document: the font is object 3.
std::string document(const std::vector<obj> &objects) {
    // The base document takes up the first two object numbers, so numbering goes on from 3 in
    // vector order. References such as "4 0 R" in the tests depend on the position in the vector;
    // inserting an object shifts all that follow it.
    pdf_fixture f = opath_base_doc();
    for (const obj &o : objects) {
        if (o.stream)
            f.add_stream(o.body, o.data);
        else
            f.add(o.body);
    }
    return f.build();
}

// Maps the one code 0x0024 (36) to U+0041, the letter A. In DejaVu Sans glyph 36 is the A as well,
// so the CMap and the font program agree.
const std::string TOUNICODE_A =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def\n"
    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
    "1 beginbfchar <0024> <0041> endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";

class PdfFontLoad : public core_fixture {
protected:
    fnt_pdffont settings{};
    void SetUp() override {
        zep_fnt_register_errtab(core);
        zep_fnt_init_pdffont(core, &settings);
        // The initialised block has no stacks of its own. The CMap stack takes the CMaps that
        // fonts load, and both stacks are released again in TearDown.
        settings.cmapstack = zep_fnt_new_cmapstack(core);
        settings.descripts = zep_fnt_new_pdffont_descripts(core);
        zep_bas_new_propsbuf(core);
    }
    void TearDown() override {
        zep_fnt_cleanup_pdffont(&settings, 1);
        zep_fnt_cleanup_pdffont(&settings, 0);
    }

    struct loaded {
        fnt_font font;
        std::string log;
        std::string props;
        int err = 0;
        std::string msg;
    };
    // Loads object objid of the document; fonts (or null) is the vector.
    void load(loaded &l, imx_opath *ctx, int64_t objid, bas_vtr *fonts = nullptr, int font_id = -1) {
        zep_fnt_init_font(core, &l.font);
        // The property buffer is replaced before the load, so l.props holds the notes of this font
        // alone and a test can also check that a note is absent.
        zep_bas_delete_propsbuf(core);
        zep_bas_new_propsbuf(core);
        // Both the font and the warning class are switched on, since tests look for notes about
        // copied fonts as well as for warnings. The log has to be open before the loader runs.
        log_file log(core, "font=1 warning=1");
        // The last argument 0 means not strict: an unreadable font program ends up in the log and
        // err stays 0. The strict case has a test of its own that calls the loader directly.
        l.err = raised(core, [&] { zep_fnt_parse_pdffont(&settings, ctx, fonts, font_id, objid, &l.font, 0); }, &l.msg);
        l.log = log.text();
        // The pointer is tested because building a std::string from null is undefined.
        const char *p = zep_bas_get_propsbuf(core);
        l.props = p ? p : "";
    }
    // Registers the Japan1 CMaps of Debian's poppler-data; false without it.
    bool japan1_cmaps() {
        const std::string dir = "/usr/share/poppler/cMap/Adobe-Japan1/";
        // One file serves as the sign that the whole package is there; the other names are
        // registered without a look at the disk.
        if (!fnt_test::exists(dir + "UniJIS-UCS2-H")) return false;
        // 90ms-RKSJ-V refers to 90ms-RKSJ-H as its parent, so the horizontal CMap has to be
        // registered along with the vertical one.
        for (const char *f : {"UniJIS-UCS2-H", "90ms-RKSJ-V", "Adobe-Japan1-UCS2", "90ms-RKSJ-H"})
            zep_bas_add_resource(core, "CMap", f, (dir + f).c_str());
        return true;
    }
    static int width(const fnt_font &f, int code) {
        // The -1 for a code beyond the array keeps "no entry" apart from a real width of 0, which
        // the /MissingWidth 0 row has to tell from each other.
        return code < f.pdfwidth_count ? f.pdfwidths[static_cast<size_t>(code)] : -1;
    }
};

// Every kind of font the loader knows, from fixtures the test makes with
// the Debian font files.
TEST_F(PdfFontLoad, FontKinds) {
    for (const char *f : {DEJAVU, URW_T1, URW_OTF})
        if (!fnt_test::exists(f)) GTEST_SKIP() << f << " missing";
    const std::string dejavu = fnt_test::read_file(DEJAVU);
    const std::string t1 = fnt_test::read_file(URW_T1);
    const std::string otf = fnt_test::read_file(URW_OTF);
    // The bare CFF data is cut out of the OpenType file to serve as a /Type1C program. The tag has
    // four characters, so the blank at its end belongs to it.
    const std::string cff = sfnt_table(otf, "CFF ");
    ASSERT_FALSE(cff.empty());
    // The operands of d1 are the advance (1000 0) and then the glyph box (0 -10 500 700). The box
    // is 500 wide, half of the advance, and the second Type 3 row uses this difference.
    const std::string d1 = "1000 0 0 -10 500 700 d1 0 0 m 1 1 l f";

    struct row {
        const char *what;
        std::vector<obj> objects;
        int type;
        const char *name;
        int embedded;
        int codekind;  // 99 unchecked
        // May be null for rows where the common checks are enough; the loop tests it before the
        // call.
        std::function<void(const loaded &)> more;
    } rows[] = {
        {"standard 14 without file",
         {plain("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")},
         fnt_Type1, "Helvetica", 0, bas_enc_custom,
         [](const loaded &l) {
             EXPECT_TRUE(l.font.standard_font);
             // The document gives neither /Widths nor a descriptor, so 722 and the cap height 718
             // can only come from the built-in metrics of Helvetica.
             EXPECT_EQ(width(l.font, 'H'), 722);
             EXPECT_EQ(l.font.cap_height, 718);
             EXPECT_EQ(l.font.code2uni[0x80], 0x20AC);
         }},
        {"Type 1 embedded",
         {plain("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular /FirstChar 65 /Widths [667] "
                "/FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /ABCDEF+NimbusSans-Regular /Flags 32 /FontFile 5 0 R >>"),
          stream("<< /Length1 1 >>", t1)},
         fnt_Type1, "ABCDEF+NimbusSans-Regular", 1, bas_enc_custom,
         [](const loaded &l) {
             EXPECT_EQ(l.font.code2uni['A'], 'A');
             // /FirstChar 65 puts the single entry of /Widths on code 65, the letter A.
             EXPECT_EQ(width(l.font, 'A'), 667);
             EXPECT_NE(l.props.find(".subset"), std::string::npos);
             // The record keeps the name with its subset prefix, as the name column shows, while
             // this call returns it without the prefix.
             EXPECT_STREQ(zep_fnt_get_fontname(&l.font, 0), "NimbusSans-Regular");
             EXPECT_EQ(l.font.image, nullptr);  // released after loading
         }},
        {"TrueType non-symbolic",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding "
                "/FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 5 0 R /CapHeight 729 >>"),
          stream("<< >>", dejavu)},
         fnt_TrueType, "DejaVuSans", 1, bas_enc_custom,
         [](const loaded &l) {
             EXPECT_EQ(l.font.code2uni['A'], 'A');
             EXPECT_EQ(l.font.code2uni[0x80], 0x20AC);
             EXPECT_EQ(l.font.cap_height, 729);
             EXPECT_FALSE(l.font.symbol);
         }},
        {"TrueType symbolic",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontFile2 5 0 R >>"),
          stream("<< >>", dejavu)},
         fnt_TrueType, "DejaVuSans", 1, bas_enc_custom,
         [](const loaded &l) {
             // /Flags 4 is the symbolic bit of a font descriptor; the other rows use 32, the
             // nonsymbolic one. The program is the same as in the row before, so the flag makes
             // the difference.
             EXPECT_TRUE(l.font.status1 & FNT_S1_SYMBOLIC);
             EXPECT_NE(l.props.find(".symbolic"), std::string::npos);
         }},
        {"Type 0 Identity-H with ToUnicode",
         {plain("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                "/DescendantFonts [4 0 R] /ToUnicode 7 0 R >>"),
          plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDToGIDMap /Identity "
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R "
                "/W [36 [684]] >>"),
          plain("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 6 0 R >>"),
          stream("<< >>", dejavu), stream("<< >>", TOUNICODE_A)},
         fnt_CIDFontType2, "DejaVuSans", 1, bas_enc_glyphid,
         [](const loaded &l) {
             EXPECT_NE(l.font.tounicode, nullptr);
             EXPECT_TRUE(l.font.status1 & FNT_S1_TOUNICODE);
             // The number 6 belongs to the ordering Identity; the Type0Encodings test gets 1 for
             // Japan1.
             EXPECT_EQ(l.font.charcoll, 6);
             // /W [36 [684]] starts at CID 36, so 684 is the width of that CID.
             EXPECT_EQ(width(l.font, 36), 684);
             EXPECT_FALSE(l.font.status3 & FNT_S3_NO_UNICODE);
             EXPECT_NE(l.props.find(".cid.Identity"), std::string::npos);
         }},
        {"Type 0 Identity-H without ToUnicode",
         {plain("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                "/DescendantFonts [4 0 R] >>"),
          plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 6 0 R >>"),
          stream("<< >>", dejavu)},
         fnt_CIDFontType2, "DejaVuSans", 1, bas_enc_glyphid,
         [](const loaded &l) {
             EXPECT_EQ(l.font.tounicode, nullptr);
             ASSERT_TRUE(l.font.cid2uni);  // from the program's cmap
             // There is no /CIDToGIDMap, so CID 36 is glyph 36, and the program's cmap has the
             // letter A for that glyph.
             EXPECT_EQ(l.font.cid2uni[36], 'A');
             EXPECT_FALSE(l.font.status3 & FNT_S3_NO_UNICODE);
             EXPECT_EQ(width(l.font, 36), 1000);  // no /W: the default
         }},
        {"CFF",
         {plain("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontFile3 5 0 R >>"),
          stream("<< /Subtype /Type1C >>", cff)},
         fnt_Type1C, "NimbusSans-Regular", 1, bas_enc_custom,
         [](const loaded &l) { EXPECT_EQ(l.font.code2uni['A'], 'A'); }},
        {"OpenType FontFile3 under CIDFontType0",
         {plain("<< /Type /Font /Subtype /Type0 /BaseFont /NimbusSans-Regular /Encoding /Identity-H "
                "/DescendantFonts [4 0 R] >>"),
          plain("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NimbusSans-Regular "
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontFile3 6 0 R >>"),
          stream("<< /Subtype /OpenType >>", otf)},
         fnt_OpenTypeC, "NimbusSans-Regular", 1, bas_enc_glyphid, nullptr},
        {"Type 3, FontMatrix 0.001",
         {plain("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
                "/CharProcs << /a 4 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 98 "
                "/Widths [500 600] >>"),
          stream("<< >>", d1)},
         fnt_Type3, "font_1", 1, bas_enc_custom,
         [](const loaded &l) {
             // Type 3 widths are scaled by the FontMatrix to thousandths: 500 x 0.001 x 1000 stays
             // 500.
             EXPECT_EQ(width(l.font, 'a'), 500);
             EXPECT_EQ(width(l.font, 'b'), 600);
             // widths differ and the box is empty: largest width x y scale
             EXPECT_DOUBLE_EQ(l.font.size_scale, 0.6);
             EXPECT_EQ(l.font.code2uni['a'], 'a');
         }},
        {"Type 3, FontMatrix 0.00048828",
         {plain("<< /Type /Font /Subtype /Type3 /Name /T3 /FontBBox [0 0 2048 2048] "
                "/FontMatrix [0.00048828 0 0 0.00048828 0 0] /CharProcs << /a 4 0 R >> /FirstChar 97 /LastChar 97 "
                "/Widths [1000] >>"),
          stream("<< >>", d1)},
         fnt_Type3, "T3", 1, 99,
         [](const loaded &l) {
             // 1000 x 0.48828 is 488.28, cut to 488. A scale rounded to 0.5 would give 500.
             EXPECT_EQ(width(l.font, 'a'), 488);  // x scale 0.48828, not rounded to 0.5
             // /FontBBox claims 2048 units, but the glyph's d1 box is just 500 wide, so the loader
             // corrects the box and notes it in the status.
             EXPECT_TRUE(l.font.status1 & FNT_S1_T3BOX_CORRECTED);
             EXPECT_NE(l.props.find(".Matrix"), std::string::npos);
             // the box corrected to the d1 width 500, below the width 1000:
             // the widths decide, all equal
             EXPECT_NEAR(l.font.size_scale, 1000 * 0.00048828 * 1.66666666, 1e-9);
         }},
        {"missing FontDescriptor, alternative standard name",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>")},
         fnt_TrueType, "Arial,Bold", 0, 99,
         [](const loaded &l) {
             // Arial,Bold is an alternative name of Helvetica-Bold and borrows its metrics, while
             // psname keeps the name from the document.
             EXPECT_EQ(l.font.cap_height, 718);  // Helvetica-Bold's
             EXPECT_STREQ(l.font.psname.get(), "Arial,Bold");
             EXPECT_FALSE(l.font.has_descriptor);
             // no /Widths: Helvetica-Bold's, not the default width
             EXPECT_EQ(width(l.font, 'A'), 722);
             // The letters tell the bold metrics from the regular ones: Helvetica has 667 for A
             // and 222 for i, Helvetica-Bold 722 and 278.
             EXPECT_EQ(width(l.font, 'i'), 278);
         }},
        {"alternative standard names with a descriptor and no /Widths",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /TimesNewRoman,Italic /FontDescriptor 4 0 R "
                "/Encoding /WinAnsiEncoding >>"),
          plain("<< /Type /FontDescriptor /FontName /TimesNewRoman,Italic /Flags 96 >>")},
         fnt_TrueType, "TimesNewRoman,Italic", 0, 99,
         [](const loaded &l) {
             // A and m are chosen because the upright face differs in both: Times-Roman has 722
             // and 778, Times-Italic 611 and 722. A mix-up of the two faces would show here.
             EXPECT_EQ(width(l.font, 'A'), 611);  // Times-Italic's
             EXPECT_EQ(width(l.font, 'm'), 722);
         }},
        {"CourierNew, no descriptor, no /Widths",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /CourierNew >>")},
         fnt_TrueType, "CourierNew", 0, 99,
         [](const loaded &l) { EXPECT_EQ(width(l.font, 'i'), 600); }},
        {"broken FontFile2",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontFile2 5 0 R >>"),
          stream("<< >>", std::string("\0\1\0\0\0\xFF\0\0garbage", 15))},
         fnt_TrueType, "Broken", 1, 99,
         [](const loaded &l) {
             // The data announces 255 tables and then holds no directory for them. The font still
             // loads without an error and still counts as embedded, so the log is the place where
             // the failure shows. The string is built with an explicit length of 15 because it
             // starts with a zero byte.
             EXPECT_NE(l.log.find("Font \"Broken\" not successfully read"), std::string::npos) << l.log;
             EXPECT_NE(l.log.find("Warning"), std::string::npos);
         }},
        {"no /Subtype", {plain("<< /Type /Font /BaseFont /X >>")}, fnt_Type1, "X", 0, 99, nullptr},
        {"unknown /Subtype", {plain("<< /Type /Font /Subtype /Type9 /BaseFont /X >>")}, fnt_unknowntype, "X", 0, 99,
         nullptr},
        {"Type 0 without a dictionary descendant",
         {plain("<< /Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [/Oops] >>")}, fnt_Type1, "X", 0, 99,
         [](const loaded &l) {
             // The only descendant is a name and not a dictionary, so the font cannot be read as a
             // composite one and goes on as a simple Type 1 font.
             EXPECT_NE(l.log.find("wrong font type Type0. Type1 assumed."), std::string::npos);
         }},
        {"generated name replaced by FontName",
         {plain("<< /Type /Font /Subtype /TrueType /FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /Named /Flags 32 >>")},
         fnt_TrueType, "Named", 0, 99,
         [](const loaded &l) { EXPECT_FALSE(l.font.status1 & FNT_S1_GENERATED_NAME); }},
        {"/MissingWidth 0 is honoured",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /M /FirstChar 65 /Widths [700] "
                "/FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /M /Flags 32 /MissingWidth 0 >>")},
         fnt_TrueType, "M", 0, 99,
         [](const loaded &l) {
             EXPECT_EQ(l.font.default_width, 0);
             // Code 66 lies behind the one /Widths entry but inside the array, so it takes the
             // missing width 0. A result of -1 would mean that no entry was made.
             EXPECT_EQ(width(l.font, 66), 0);
             EXPECT_EQ(width(l.font, 65), 700);
             EXPECT_EQ(l.font.space_width, 250);  // word detection still has a space
         }},
        {"/MissingWidth 300",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /M /FirstChar 65 /Widths [700] "
                "/FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /M /Flags 32 /MissingWidth 300 >>")},
         fnt_TrueType, "M", 0, 99, [](const loaded &l) { EXPECT_EQ(width(l.font, 66), 300); }},
        // the product is far beyond int: saturated, not undefined
        {"/MissingWidth 1e40",
         {plain("<< /Type /Font /Subtype /TrueType /BaseFont /M /FontDescriptor 4 0 R >>"),
          plain("<< /Type /FontDescriptor /FontName /M /Flags 32 /MissingWidth 10000000000000000000000000000000000000000 >>")},
         fnt_TrueType, "M", 0, 99, [](const loaded &l) { EXPECT_EQ(l.font.default_width, 2147483647); }},
        {"empty ToUnicode stream",
         {plain("<< /Type /Font /Subtype /Type0 /BaseFont /E /Encoding /Identity-H /DescendantFonts [4 0 R] "
                "/ToUnicode 5 0 R >>"),
          plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /E "
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>"),
          stream("<< >>", "")},
         fnt_CIDFontType2, "E", 0, bas_enc_glyphid,
         [](const loaded &l) {
             // An empty stream gives no CMap, and with neither a font program nor a known
             // collection there is no other source of Unicode values. The properties name the
             // ToUnicode stream as the cause and leave out the general note.
             EXPECT_EQ(l.font.tounicode, nullptr);
             EXPECT_TRUE(l.font.status3 & FNT_S3_NO_UNICODE);
             EXPECT_NE(l.props.find(".ToUnicode"), std::string::npos);
             EXPECT_EQ(l.props.find(".missuni"), std::string::npos);
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The counter feeds generated names such as font_1. Resetting it keeps the expected name
        // of the Type 3 row independent of the rows before it.
        settings.name_counter = 0;
        opath_doc d(core, document(r.objects));
        ASSERT_EQ(d.bind_result, 0);
        loaded l;
        load(l, d, 3);
        ASSERT_EQ(l.err, 0) << l.msg;
        EXPECT_EQ(l.font.fonttype, r.type);
        EXPECT_STREQ(l.font.fontname.get(), r.name);
        EXPECT_EQ(l.font.embedded, r.embedded);
        // 99 marks rows whose code kind is not part of what they test, for example fonts with a
        // broken program.
        if (r.codekind != 99) {
            EXPECT_EQ(l.font.codekind, r.codekind);
        }
        if (r.more) r.more(l);
    }
}

// Neither font has a /BaseFont or a descriptor to take a name from, so both get a generated one.
// The counter belongs to the settings block and is not reset between the loads, which keeps the
// names different.
TEST_F(PdfFontLoad, GeneratedNamesCountPerSettingsBlock) {
    opath_doc d(core, document({plain("<< /Type /Font /Subtype /TrueType >>"), plain("<< /Type /Font /Subtype /TrueType >>")}));
    loaded a, b;
    load(a, d, 3);
    load(b, d, 4);
    EXPECT_STREQ(a.font.fontname.get(), "font_1");
    EXPECT_STREQ(b.font.fontname.get(), "font_2");
    EXPECT_TRUE(a.font.status1 & FNT_S1_GENERATED_NAME);
}

// A vector of two loaded fonts, as the page parser keeps it.
struct font_vector {
    bas_vtr *v;
    // The vector holds references to fonts and not the fonts themselves; the records belong to the
    // tests and have to outlive its use by the loader.
    explicit font_vector(bas_core *core) : v(zep_bas_vtr_new(core, &fnt_fontref_ced, nullptr, nullptr)) {}
    ~font_vector() { zep_bas_vtr_delete(v); }
    void add(int64_t objid, fnt_font *f) {
        fnt_fontref &r = zep_bas_vtr_push(v, fnt_fontref);
        r.objid = objid;
        r.font = f;
    }
    // Lets a test pass the object where load() wants the vector pointer.
    operator bas_vtr *() const { return v; }
};

// Two fonts with one descendant: the second becomes a copy that owns its
// arrays; another /Encoding loads it in full.
TEST_F(PdfFontLoad, SharedDescendant) {
    auto type0 = [](const char *base, const char *enc, const char *tu) {
        return plain(std::string("<< /Type /Font /Subtype /Type0 /BaseFont /") + base + " /Encoding /" + enc +
                     " /DescendantFonts [5 0 R]" + tu + " >>");
    };
    // The first font has Identity-H in both rounds. With Identity-H the second one agrees and can
    // be copied; with Identity-V it differs, so the same descendant has to be read again.
    for (const char *enc : {"Identity-H", "Identity-V"}) {
        SCOPED_TRACE(enc);
        opath_doc d(core, document({type0("First", "Identity-H", ""), type0("Second", enc, " /ToUnicode 7 0 R"),
                                    plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Desc /CIDToGIDMap 6 0 R "
                                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>"),
                                    stream("<< >>", std::string("\0\0\0\5\0\6", 6)), stream("<< >>", TOUNICODE_A)}));
        font_vector fv(core);
        loaded a, b;
        fv.add(3, &a.font);
        // The second entry has its object number but no record while the first font loads. The
        // record is filled in just before the second load, which gets index 1 as its own place in
        // the vector.
        fv.add(4, nullptr);
        load(a, d, 3, fv, 0);
        zep_bas_vtr_at(fv.v, fnt_fontref, 1).font = &b.font;
        load(b, d, 4, fv, 1);
        ASSERT_EQ(b.err, 0) << b.msg;
        const bool copy = std::strcmp(enc, "Identity-H") == 0;
        EXPECT_EQ(b.log.find("same descendant font") != std::string::npos, copy);
        // a copy keeps its own /BaseFont; a full load names it by the descendant's
        EXPECT_STREQ(b.font.fontname.get(), copy ? "Second" : "Desc");
        EXPECT_NE(b.font.tounicode, nullptr);
        ASSERT_TRUE(b.font.cid2gid);
        // The map is read as two-byte values, high byte first: 00 00, 00 05, 00 06. CID 1 is glyph
        // 5 and CID 2 is glyph 6.
        EXPECT_EQ(b.font.cid2gid[2], 6);
        if (copy) {
            // Equal contents are not enough; the addresses must differ, since both fonts free
            // their arrays.
            EXPECT_NE(b.font.cid2gid.get(), a.font.cid2gid.get());
        }
        EXPECT_EQ(b.props.find(".iscopy") != std::string::npos, copy);
        // the first font is cleaned up before the copy: nothing may be freed twice
        zep_fnt_cleanup_font(&a.font);
        // Reads from the copy after its source has been cleaned up, so an array that was shared
        // would show as a wrong value or in the sanitizer.
        EXPECT_EQ(b.font.cid2gid[1], 5);
    }
}

// The second font with the same descriptor takes over the first's Unicode
// lists and appends its own ligature: the first font's lists stay as they
// were, and each font frees only its own.
TEST_F(PdfFontLoad, SharedDescriptorKeepsArraysApart) {
    if (!fnt_test::exists(URW_T1)) GTEST_SKIP() << URW_T1 << " missing";
    const std::string t1 = fnt_test::read_file(URW_T1);
    // Both fonts refer to the descriptor in object 5 and differ in the ligature they name. A
    // ligature such as f_f_i stands for three characters, so it needs an entry in the Unicode
    // lists.
    auto simple = [](const char *name, const char *diff) {
        return plain(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + name +
                     " /FontDescriptor 5 0 R /Encoding << /Differences [" + diff + "] >> >>");
    };
    opath_doc d(core, document({simple("First", "1 /f_f_i"), simple("Second", "2 /f_f_l"),
                                plain("<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 "
                                      "/FontFile 6 0 R >>"),
                                stream("<< >>", t1)}));
    font_vector fv(core);
    loaded a, b;
    fv.add(3, &a.font);
    fv.add(4, &b.font);
    load(a, d, 3, fv, 0);
    ASSERT_EQ(a.err, 0) << a.msg;
    ASSERT_NE(a.font.uvlists, nullptr);
    // The size is taken before the second load, as that load is the one that could append to the
    // wrong vector.
    const int before = zep_bas_vtr_size(a.font.uvlists);
    load(b, d, 4, fv, 1);
    ASSERT_EQ(b.err, 0) << b.msg;
    EXPECT_NE(b.log.find("same FontDescriptor"), std::string::npos);
    EXPECT_NE(b.props.find(".sameFD"), std::string::npos);
    ASSERT_NE(b.font.uvlists, nullptr);
    EXPECT_NE(b.font.uvlists, a.font.uvlists);
    EXPECT_EQ(zep_bas_vtr_size(a.font.uvlists), before);
    // The second font has the lists it took over plus the one for f_f_l, so its vector must be
    // longer than the first one's was.
    EXPECT_GT(zep_bas_vtr_size(b.font.uvlists), before);
    uint16_t buf[FNT_UVLIST_MAX];
    // Code 2 of the second font leads to f, f, l. The first two letters are the same in both
    // ligatures, so the last one decides which list was found.
    ASSERT_EQ(zep_fnt_get_font_unicodelist(&b.font, b.font.code2uni[2], buf), 3);  // f f l
    EXPECT_EQ(buf[2], 'l');
    ASSERT_EQ(zep_fnt_get_font_unicodelist(&a.font, a.font.code2uni[1], buf), 3);  // the first's f f i
    EXPECT_EQ(buf[2], 'i');
}

// A CIDToGIDMap stream longer than 65,536 CIDs is cut there.
TEST_F(PdfFontLoad, CidToGidMapIsCapped) {
    // The stream describes 70,000 CIDs at two bytes apiece, which is 4,464 more than the 65,536
    // that are kept.
    std::string map(2 * 70000, '\0');
    // Sets the low byte of the entry for CID 65535, the last one kept. Reading 7 there shows that
    // the cut is not one entry too early.
    map[2 * 65535 + 1] = 7;
    opath_doc d(core, document({plain("<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H "
                                      "/DescendantFonts [4 0 R] >>"),
                                plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C /CIDToGIDMap 5 0 R >>"),
                                stream("<< >>", map)}));
    loaded l;
    load(l, d, 3);
    ASSERT_EQ(l.err, 0) << l.msg;
    EXPECT_TRUE(l.font.status2 & FNT_S2_CIDTOGIDMAP);
    EXPECT_EQ(l.font.cid_count, FNT_MAX_CIDTOGID);
    ASSERT_EQ(l.font.cid2gid.size(), 65536u);
    EXPECT_EQ(l.font.cid2gid[65535], 7);
}

// The check modes stop before the program; object-path mode loads a plain
// predefined CMap but none for a Unicode CMap.
TEST_F(PdfFontLoad, CheckModes) {
    if (!fnt_test::exists(DEJAVU)) GTEST_SKIP() << DEJAVU << " missing";
    if (!japan1_cmaps()) GTEST_SKIP() << "poppler-data missing";
    const std::string dejavu = fnt_test::read_file(DEJAVU);
    // The embedded program is a sound one, so where its image is missing afterwards the mode is
    // the reason and not a failed read.
    auto doc = [&](const char *enc) {
        return document({plain(std::string("<< /Type /Font /Subtype /Type0 /BaseFont /K /Encoding /") + enc +
                               " /DescendantFonts [4 0 R] >>"),
                         plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /K /FontDescriptor 5 0 R "
                               "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>"),
                         plain("<< /Type /FontDescriptor /FontName /K /Flags 32 /FontFile2 6 0 R >>"),
                         stream("<< >>", dejavu)});
    };
    settings.mode = FNT_PM_OPATH;
    {
        opath_doc d(core, doc("UniJIS-UCS2-H"));
        loaded l;
        load(l, d, 3);
        ASSERT_EQ(l.err, 0) << l.msg;
        // This CMap translates to Unicode by its name alone, so in this mode no CMap is loaded for
        // it.
        EXPECT_EQ(l.font.cmap_index, -1);
        EXPECT_EQ(l.font.embedded, 1);
        EXPECT_EQ(l.font.image, nullptr);  // the program is not read
        // The cap height is neither in the descriptor nor read from the program, yet it must be
        // set: the step that completes the metrics still runs in this mode.
        EXPECT_NE(l.font.cap_height, FNT_UNSET);  // completed metrics
    }
    {
        opath_doc d(core, doc("90ms-RKSJ-V"));
        loaded l;
        load(l, d, 3);
        ASSERT_EQ(l.err, 0) << l.msg;
        EXPECT_NE(l.font.cmap_index, -1);
        // The vertical writing mode is known here although the mode skips the font program,
        // because it comes with the CMap.
        EXPECT_EQ(l.font.vertical, 1);
    }
}

// Strict loading turns an unreadable program into an error that carries the
// font's context; the record is left for the caller's clean-up.
TEST_F(PdfFontLoad, StrictRaisesWithTheFontContext) {
    opath_doc d(core, document({plain("<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FontDescriptor 4 0 R >>"),
                                plain("<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontFile2 5 0 R >>"),
                                stream("<< >>", "not a font program")}));
    // The test keeps its own record in place of load(), which passes 0 for strict. After the error
    // the record still has to be valid enough for the clean-up at the end.
    fnt_font font;
    zep_fnt_init_font(core, &font);
    std::string msg;
    const int err = raised(core, [&] { zep_fnt_parse_pdffont(&settings, d, nullptr, -1, 3, &font, 1); }, &msg);
    EXPECT_NE(err, 0);
    // rfind with position 0 can match at the very start only, so this tests for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(msg.rfind("Font 'Broken': ", 0), 0u) << msg;
    zep_fnt_cleanup_font(&font);
}

// The glyph-list check: a rule whose list must map every /Differences name
// of all fonts is disabled by the first name the list lacks.
TEST_F(PdfFontLoad, GlyphListCheckDisablesTheRule) {
    // The built-in lists have to be registered before the rule is created: the rule names one of
    // them, and with strict creation an unknown list is an error.
    zep_register_builtin_glyphlists(core);
    settings.rules = zep_fnt_new_glfhintstack(core);
    settings.mode = FNT_PM_CHECK_GLYPHLISTS;
    bas_glfhint_data rec;
    zep_bas_init_glfhint_data(&rec);
    rec.fontname = "*";
    rec.fonttype = "Type3";
    rec.glyphlist = "__tex__builtin__";
    rec.condition = bas_glc_allfonts;
    ASSERT_EQ(raised(core, [&] { zep_fnt_create_glfhint(settings.rules, "winansi", &rec, 1); }), 0);
    // The pointer is kept across both loads, because disabling happens in the rule's own mapping
    // and not in a copy held by a font.
    bas_glyph_mapping *rule = settings.rules->rules[0].mapping;
    ASSERT_NE(rule, nullptr);
    auto type3 = [](const char *names) {
        return plain(std::string("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] "
                                 "/Encoding << /Differences [1 ") + names + "] >> >>");
    };
    opath_doc d(core, document({type3("/A0 /AB"), type3("/A0 /notinthelist")}));
    loaded a, b;
    load(a, d, 3);
    ASSERT_EQ(a.err, 0) << a.msg;
    // A0 and AB are both in the list, so the first font leaves the condition as it was. This shows
    // that the change further down comes from the second font.
    EXPECT_EQ(rule->condition, bas_glc_allfonts);
    load(b, d, 4);
    ASSERT_EQ(b.err, 0) << b.msg;
    EXPECT_EQ(rule->condition, 0);
}

// A font name that is no UTF-8 is replaced by its Latin-1 reading, and the
// error context carries the new name.
TEST_F(PdfFontLoad, NonUtf8NameIsReplaced) {
    // #E9 writes the single byte E9. In UTF-8 that byte opens a sequence of three and nothing
    // follows it, so the name is invalid; read as Latin-1 it is U+00E9, which UTF-8 writes as C3
    // A9.
    opath_doc d(core, document({plain("<< /Type /Font /Subtype /TrueType /BaseFont /Caf#E9 >>")}));
    loaded l;
    load(l, d, 3);
    ASSERT_EQ(l.err, 0) << l.msg;
    EXPECT_STREQ(l.font.fontname.get(), "Caf\xC3\xA9");
    EXPECT_STREQ(l.font.psname.get(), "Caf\xC3\xA9");
    EXPECT_TRUE(l.font.status1 & FNT_S1_NAME_NOT_UTF8);
    EXPECT_NE(l.props.find(".utf8name"), std::string::npos);
}

// A FontOutline resource substitutes a non-embedded TrueType font; the
// record keeps its PDF name.
TEST_F(PdfFontLoad, FontOutlineSubstitution) {
    if (!fnt_test::exists(DEJAVU)) GTEST_SKIP() << DEJAVU << " missing";
    // The resource is registered as "Sub" while the document says "ABCDEF+Sub", so the lookup has
    // to leave out the subset prefix.
    zep_bas_add_resource(core, "FontOutline", "Sub", DEJAVU);
    opath_doc d(core, document({plain("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Sub /FontDescriptor 4 0 R "
                                      "/Encoding /WinAnsiEncoding /ToUnicode 5 0 R >>"),
                                plain("<< /Type /FontDescriptor /FontName /ABCDEF+Sub /Flags 32 >>"),
                                stream("<< >>", TOUNICODE_A)}));
    loaded l;
    load(l, d, 3);
    ASSERT_EQ(l.err, 0) << l.msg;
    EXPECT_TRUE(l.font.status2 & FNT_S2_REGISTERED_FILE);
    // The name must come from the document and not from the file that was put in its place, whose
    // own name is DejaVu Sans.
    EXPECT_STREQ(l.font.fontname.get(), "ABCDEF+Sub");
    EXPECT_EQ(l.font.code2uni['A'], 'A');
    // the ToUnicode CMap loaded before the substitution stays
    EXPECT_NE(l.font.tounicode, nullptr);
    EXPECT_TRUE(l.font.status1 & FNT_S1_TOUNICODE);
}

// The /Encoding of Type 0 fonts through the whole loader: Identity with
// each collection, the predefined CMaps (code kinds -3, -4, -6), and
// embedded CMaps with their parents and writing mode. The predefined CMaps
// come from Debian's poppler-data.
TEST_F(PdfFontLoad, Type0Encodings) {
    if (!japan1_cmaps()) GTEST_SKIP() << "poppler-data missing";
    // A one-byte CMap that maps the codes 20 to 7E to CIDs from 1 up, so 41 becomes CID 34. Both
    // embedded rows use it and differ in the stream dictionary.
    const std::string embedded = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                 "/CMapName /Emb def 1 begincodespacerange <00> <FF> endcodespacerange\n"
                                 "1 begincidrange <20> <7E> 1 endcidrange endcmap\n"
                                 "CMapName currentdict /CMap defineresource pop end end\n";
    struct row {
        const char *what;
        std::string encoding;  // the /Encoding value (object 5 is a stream when given)
        const char *ordering;
        // This is the dictionary of the CMap stream; the data is the same in both rows. Rows with
        // a predefined name leave it empty and then have no object 5.
        std::string stream;
        int codekind;
        int charcoll;
        bool cmap;  // a CMap index
        // The value comes from the CMap: the V forms of the predefined ones are vertical, and an
        // embedded one says so with /WMode 1.
        int vertical;
        const char *cmap_name;
    } rows[] = {
        {"Identity-H, Identity", "/Identity-H", "Identity", "", bas_enc_glyphid, 6, false, 0, "Identity-H"},
        {"Identity-V, Japan1 loads the UCS2 CMap", "/Identity-V", "Japan1", "", bas_enc_glyphid, 1, true, 1,
         "Adobe-Japan1-UCS2"},
        {"Unicode CMap", "/UniJIS-UCS2-H", "Japan1", "", bas_enc_unicode, 1, true, 0, "UniJIS-UCS2-H"},
        {"code CMap, vertical", "/90ms-RKSJ-V", "Japan1", "", bas_enc_cjkcode, 1, true, 1, "90ms-RKSJ-V"},
        {"embedded CMap, WMode 1", "5 0 R", "Japan1", "<< /Type /CMap /CMapName /Emb /WMode 1 >>",
         bas_enc_cjkcode, 1, true, 1, "Emb"},
        {"embedded CMap with a predefined parent", "5 0 R", "Japan1",
         "<< /Type /CMap /CMapName /Emb2 /UseCMap /90ms-RKSJ-H >>", bas_enc_cjkcode, 1, true, 0, "Emb2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<obj> objects = {
            plain("<< /Type /Font /Subtype /Type0 /BaseFont /J /Encoding " + r.encoding + " /DescendantFonts [4 0 R] >>"),
            plain(std::string("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /J /CIDSystemInfo << /Registry (Adobe) "
                              "/Ordering (") +
                  r.ordering + ") /Supplement 2 >> >>")};
        if (!r.stream.empty()) objects.push_back(stream(r.stream, embedded));
        opath_doc d(core, document(objects));
        loaded l;
        load(l, d, 3);
        ASSERT_EQ(l.err, 0) << l.msg;
        EXPECT_EQ(l.font.codekind, r.codekind);
        EXPECT_EQ(l.font.charcoll, r.charcoll);
        // Identity-H with the ordering Identity needs no CMap, since the code is the CID and the
        // collection has no Unicode table to load.
        EXPECT_EQ(l.font.cmap_index >= 0, r.cmap);
        EXPECT_EQ(l.font.vertical, r.vertical);
        // For Identity-V with Japan1 the name is that of the loaded UCS2 CMap and not Identity-V.
        // For the last row it is Emb2 from the stream dictionary, although the CMap program itself
        // says Emb.
        EXPECT_STREQ(l.font.cmap_name.get(), r.cmap_name);
        EXPECT_EQ((l.font.status2 & FNT_S2_EMBEDDED_CMAP) != 0, !r.stream.empty());
    }
}

// With a CIDToGIDMap, the arrays are reduced to CID-to-Unicode values
// through the map: CID 1 shows glyph 36 ('A' in DejaVu Sans).
TEST_F(PdfFontLoad, ReducedArraysFollowTheCidToGidMap) {
    if (!fnt_test::exists(DEJAVU)) GTEST_SKIP() << DEJAVU << " missing";
    opath_doc d(core, document({plain("<< /Type /Font /Subtype /Type0 /BaseFont /R /Encoding /Identity-H "
                                      "/DescendantFonts [4 0 R] >>"),
                                plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /R /CIDToGIDMap 5 0 R "
                                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /FontDescriptor 6 0 R >>"),
                                stream("<< >>", std::string("\0\0\0\x24\0\x25", 6)),
                                plain("<< /Type /FontDescriptor /FontName /R /Flags 32 /FontFile2 7 0 R >>"),
                                stream("<< >>", fnt_test::read_file(DEJAVU))}));
    loaded l;
    load(l, d, 3);
    ASSERT_EQ(l.err, 0) << l.msg;
    // The map stream has six bytes, two per CID, which limits the font to CIDs 0 to 2 whatever the
    // number of glyphs in the program.
    EXPECT_EQ(l.font.cid_count, 3);
    ASSERT_TRUE(l.font.cid2uni);
    EXPECT_EQ(l.font.cid2uni[1], 'A');
    // The third pair is 00 25, glyph 37, which follows the A in DejaVu Sans and is the B. Without
    // the map, CID 2 would be looked up as glyph 2 and give another result.
    EXPECT_EQ(l.font.cid2uni[2], 'B');
    EXPECT_FALSE(l.font.gid2cid);  // the loading arrays are gone
    EXPECT_FALSE(l.font.direct);
}

}  // namespace
