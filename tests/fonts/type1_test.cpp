// Type 1 font files: PFA/PFB recognition, the built-in encoding of the clear
// text (checked against fontTools over the URW and Latin Modern fonts), and
// the names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <glob.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "core/bas_file.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_type1.h"
#include "fonts/fnt_unicode.h"
#include "fonts/fnt_vocab.h"
#include "tests/support/zep_test.h"

namespace {

// The helpers share one font record and the string behind its image. A test installs a program
// with use(), runs a reader on the record and checks the fields it filled.
class Type1 : public core_fixture {
protected:
    fnt_font font;
    std::string program;
    void SetUp() override {
        zep_fnt_register_errtab(core);
        zep_fnt_init_font(core, &font);
        font.fontname.assign(core, "T1Test");
    }
    void TearDown() override { zep_fnt_cleanup_font(&font); }
    // the record borrows the text as its program image
    void use(const std::string &text) {
        // Copied first, because the assignment may move the buffer and a pointer taken earlier
        // would dangle. The copy also lets callers pass a literal or a temporary.
        program = text;
        font.image = reinterpret_cast<unsigned char *>(program.data());
        font.image_length = program.size();
    }
    // Gives an empty string both without a name array and for a code without a name. The index is
    // not checked, so c has to be a valid code.
    std::string codename(int c) const {
        const char *n = font.codenames ? font.codenames[static_cast<size_t>(c)] : nullptr;
        return n ? n : "";
    }
};

// Runs without the fixture and passes a null core, so recognition has to work from the bytes
// alone.
TEST(Type1FileKind, PfaPfbOrNeither) {
    struct row {
        // The PFB rows need an explicit length because their headers contain NUL bytes: 6 of
        // header and 14 of text make 20. That header announces 0x10 = 16 bytes of text, so a
        // shorter buffer is still recognised.
        std::string bytes;
        int kind;
    } rows[] = {
        {"%!PS-AdobeFont-1.0: X", fnt_file_pfa},
        {std::string("\x80\x01\x10\x00\x00\x00%!PS-AdobeFont", 20), fnt_file_pfb},
        {"%!FontType1-1.0: X", 0},
        {std::string("\x80\x02\x10\x00\x00\x00%!xx", 10), 0},
        {"%!PS-A", 0},  // fewer than 8 bytes
    };
    for (const row &r : rows)
        EXPECT_EQ(zep_fnt_test_type1_font(nullptr, reinterpret_cast<const unsigned char *>(r.bytes.data()),
                                          r.bytes.size()),
                  r.kind)
            << r.bytes;
}

// The second row has its /Encoding only after eexec, outside the clear text, so it counts as
// missing and StandardEncoding is the result.
TEST_F(Type1, EncodingNameAndMissingEncoding) {
    struct row {
        const char *text;
        int encoding;
    } rows[] = {
        {"%!PS-AdobeFont-1.0\n/Encoding StandardEncoding def\n", bas_enc_stdenc},
        {"%!PS\n/FontName /X def currentfile eexec\n/Encoding 256 array dup 65 /B put readonly def",
         bas_enc_stdenc},
        {"%!PS\n/Encoding WinAnsiEncoding def", bas_enc_winansi_pdf},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        use(r.text);
        ASSERT_EQ(zep_fnt_get_type1_encoding(&font), 1);
        EXPECT_EQ(font.encoding, r.encoding);
        EXPECT_EQ(font.code2uni['A'], 'A');
    }
}

// Codes 300 and -5 lie outside 0 to 255 and are skipped without failing the call, while 255 is the
// last valid one. The .notdef loop before the entries does not disturb the scan either.
TEST_F(Type1, EncodingArrayStopsAtReadonlyAndSkipsBadCodes) {
    use("%!PS-AdobeFont-1.0: T1Test\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
        "dup 65 /A put\ndup 66 /Bgrave put\ndup 300 /foo put\ndup -5 /C put\ndup 255 /Euro put\n"
        "dup 67 put\nreadonly def\ndup 68 /D put\ncurrentfile eexec\n");
    ASSERT_EQ(zep_fnt_get_type1_encoding(&font), 1);
    EXPECT_EQ(font.encoding, bas_enc_builtin);
    EXPECT_EQ(font.code2uni['A'], 'A');
    EXPECT_EQ(codename('A'), "A");
    EXPECT_EQ(codename('B'), "Bgrave");
    EXPECT_EQ(font.code2uni[255], 0x20AC);
    EXPECT_EQ(codename('C'), "");  // no name after the code
    EXPECT_EQ(codename('D'), "");  // after the end of the array
    EXPECT_EQ(font.code2uni['D'], 0);
    EXPECT_TRUE(font.has(FNT_A_CODE2UNI | FNT_A_CODENAMES | FNT_A_OWN_CODENAMES));

    // the glyph names alone, from the same program
    fnt_font g;
    zep_fnt_init_font(core, &g);
    g.image = font.image;
    g.image_length = font.image_length;
    EXPECT_EQ(zep_fnt_get_type1_glyphnames(&g), 1);
    ASSERT_TRUE(g.codenames);
    EXPECT_STREQ(g.codenames['B'], "Bgrave");
    EXPECT_EQ(g.codenames['D'], nullptr);
    EXPECT_EQ(g.code2uni.get(), nullptr);
    // Detached before the cleanup, since the bytes belong to program and font still points at
    // them.
    g.image = nullptr;
    zep_fnt_cleanup_font(&g);
}

// In the second row the stray angle bracket follows a complete entry for code 65, so the failure
// comes after a good entry and still has to leave both arrays null.
TEST_F(Type1, FailuresSetTheMessageAndDropTheArrays) {
    struct row {
        const char *text;
        int errnum;
    } rows[] = {
        {"%!PS\n/Encoding FancyEncoding def", FNT_E_TYPE1_FONT_UNKNOWN},
        {"%!PS\n/Encoding 256 array dup 65 /A put > readonly def", FNT_E_TYPE1_FONT_ILLEGAL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        use(r.text);
        EXPECT_EQ(zep_fnt_get_type1_encoding(&font), 0);
        EXPECT_EQ(zep_bas_get_errnum(core), r.errnum);
        EXPECT_EQ(font.code2uni.get(), nullptr);
        EXPECT_EQ(font.codenames.get(), nullptr);
    }
    EXPECT_EQ(raised(core, [&] {}), 0);  // set, not raised
    // Reuses the record as the failed call left it; the message has to quote the encoding name
    // that was not recognised.
    use("%!PS\n/Encoding FancyEncoding def");
    zep_fnt_get_type1_encoding(&font);
    EXPECT_NE(std::string(zep_bas_get_errmsg(core)).find("FancyEncoding"), std::string::npos);
}

// The second /FontName stands after eexec, so Late must not replace the name from the clear text.
TEST_F(Type1, FontNames) {
    use("%!PS-AdobeFont-1.0: Foo-BoldItalic\n/FontInfo 9 dict dup begin\n/FamilyName (Foo) readonly def\n"
        "/Weight (Bold) readonly def\n/ItalicAngle -12 def\nend readonly def\n/FontName /Foo-BoldItalic def\n"
        "currentfile eexec\n/FontName /Late def");
    EXPECT_EQ(zep_fnt_get_type1_fontnames(&font), 1);
    EXPECT_STREQ(font.fontname.get(), "Foo-BoldItalic");
    EXPECT_STREQ(font.familyname.get(), "Foo");
    ASSERT_TRUE(font.resname);
    // The family name is just Foo, so both style words must come from other entries. Their order
    // and spacing are left open.
    EXPECT_NE(std::string(font.resname.get()).find("Italic"), std::string::npos);
    EXPECT_NE(std::string(font.resname.get()).find("Bold"), std::string::npos);
}

TEST_F(Type1, ReadFileOwnsTheFile) {
    const char *path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
    bas_file *file = zep_bas_fopen(core, path, nullptr, nullptr, 0, BAS_FILE_READ);
    ASSERT_NE(file, nullptr);
    // The test does not close the file itself: after this call it belongs to the record, and
    // closing it here too would close it twice.
    zep_fnt_read_type1_file(&font, path, file);
    EXPECT_TRUE(font.has(FNT_A_OWN_FONTIMG));
    EXPECT_GT(font.image_length, 10000u);
    EXPECT_EQ(zep_fnt_test_type1_font(core, font.image, font.image_length), fnt_file_pfa);
    zep_fnt_cleanup_fontimg(&font);  // closes the file (the sanitizer sees a leak otherwise)
    EXPECT_EQ(font.image, nullptr);
}

// Returns copies of the matching paths, or an empty vector if nothing matches, so a missing font
// directory shows up only in the caller's count.
std::vector<std::string> glob_files(const char *pattern) {
    std::vector<std::string> out;
    glob_t g{};
    if (glob(pattern, 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    return out;
}

// fontTools' encodings of the files, by file.
std::map<std::string, std::string> reference_encodings(const std::vector<std::string> &files) {
    const std::string here = ZEP_TEST_SOURCE_DIR "/tests/fonts/";
    std::string cmd = "/usr/bin/python3 " + here + "t1_encodings.py";
    for (const std::string &f : files) cmd += " '" + f + "'";
    std::map<std::string, std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    // An empty map makes the caller's size comparison fail, so a script that cannot be started is
    // not taken for agreement.
    if (!p) return out;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A useful line is a path, a tab and the encoding as text. A path with an empty encoding
        // still gets an entry and so counts.
        size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

TEST_F(Type1, BuiltinEncodingsAgreeWithFontTools) {
    std::vector<std::string> files = glob_files("/usr/share/fonts/type1/urw-base35/*.t1");
    for (const std::string &f : glob_files("/usr/share/fonts/X11/Type1/*.pfb")) files.push_back(f);
    for (const std::string &f : glob_files("/usr/share/texmf/fonts/type1/public/lm/*.pfb")) files.push_back(f);
    // Guards against passing with nothing compared when the fonts are not installed.
    ASSERT_GT(files.size(), 100u) << "fonts-urw-base35 and lmodern are needed";
    std::map<std::string, std::string> ref = reference_encodings(files);
    ASSERT_EQ(ref.size(), files.size()) << "python3-fonttools is needed";
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        use(data);
        ASSERT_NE(zep_fnt_test_type1_font(core, font.image, font.image_length), 0);
        ASSERT_EQ(zep_fnt_get_type1_encoding(&font), 1) << zep_bas_get_errmsg(core);
        // an encoding by name has the names of its vector
        const bas_encvector *ev = font.encoding >= 0 ? zep_bas_get_encoding_vector(core, font.encoding) : nullptr;
        // Built in the script's format, codes ascending and separated by single blanks, such as
        // 65=A 66=B, so that a plain string comparison is enough.
        std::string mine;
        for (int c = 0; c < 256; ++c) {
            std::string n = codename(c);
            if (ev && ev->glyph_names[c]) n = ev->glyph_names[c];
            if (n.empty() || n == ".notdef") continue;
            if (!mine.empty()) mine += ' ';
            mine += std::to_string(c) + "=" + n;
        }
        EXPECT_EQ(mine, ref[path]);
    }
}

}  // namespace
