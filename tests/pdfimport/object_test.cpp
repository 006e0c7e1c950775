// The import object: its error block, the location texts of its messages,
// the name table and the small utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bas_string.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"

namespace {

// Checks the texts and numbers the import object reports and the tables behind them. An error
// takes its template from a table registered with the core and its location from the source's file
// name, mode, object id and token position, so several tests set those fields directly in place of
// parsing a document. The name table is checked from both sides, by direct search and through the
// tokens of a source. Tests that need a core use this fixture, and the pure functions are tested
// without one.
class ImportObject : public core_fixture {};

TEST_F(ImportObject, ErrorBlockRowsAscendAndCarryTheirParameters) {
    const bas_errtab &t = imx_errors_block;
    // The count and the first and last number are fixed here, so adding or removing an error means
    // changing this test too.
    ASSERT_EQ(t.size, 101);
    EXPECT_EQ(t.ei[0].errnum, 4100);
    EXPECT_EQ(t.ei[t.size - 1].errnum, 4702);
    for (int i = 0; i < t.size; ++i) {
        if (i > 0) {
            // Strictly less, so a number that occurs twice fails as well.
            EXPECT_LT(t.ei[i - 1].errnum, t.ei[i].errnum);
        }
        // a template names no parameter beyond its count
        for (int k = t.ei[i].nparms + 1; k <= 4; ++k)
            EXPECT_EQ(std::strstr(t.ei[i].errmsg, ("$" + std::to_string(k)).c_str()), nullptr) << t.ei[i].errnum;
    }
}

TEST_F(ImportObject, TwoImportObjectsRegisterTheBlockOnce) {
    imx_object *a = zep_imx_new(core);
    // Taken before the second object exists, to show that creating it leaves the registered table
    // in place.
    const bas_errtab *first = core->priv->err_tables[BAS_ERRTAB_IMPORT];
    imx_object *b = zep_imx_new(core);
    EXPECT_EQ(first, &imx_errors_block);
    EXPECT_EQ(core->priv->err_tables[BAS_ERRTAB_IMPORT], first);
    std::string ma, mb;
    // Neither object has a source attached, so the message has no file name or offset to show and
    // prints question marks for both.
    EXPECT_EQ(raised(core, [&] { zep_imx_error(a, IMX_E_TOKEN_OBJ_EXPECTED, nullptr, nullptr); }, &ma), 4358);
    EXPECT_EQ(raised(core, [&] { zep_imx_error(b, IMX_E_TOKEN_OBJ_EXPECTED, nullptr, nullptr); }, &mb), 4358);
    EXPECT_EQ(ma, mb);
    // The backslash breaks up the question marks, since three of them before a quote or a
    // parenthesis would hold a trigraph.
    EXPECT_EQ(ma, "Token 'obj' expected (file '??\?' at ??\?)");
    zep_imx_delete(b);
    zep_imx_delete(a);
}

// The location text of every input mode, with the offset in eight
// upper-case hex digits.
TEST_F(ImportObject, LocationTexts) {
    // The mode alone picks the wording. The first two rows share object 12, whose entry lies in an
    // object stream, yet only the object stream mode mentions it. Mode 0 gives no offset even
    // though a position is set.
    struct row {
        int mode;
        int64_t id;
        int64_t pos;
        const char *msg;
    } rows[] = {
        {IMX_MODE_FILE, 12, 0x1A2B, "Integer value expected (file 'a.pdf' object 12 at offset 0x00001A2B)"},
        {IMX_MODE_OBJSTM, 12, 0x10, "Integer value expected (file 'a.pdf' object 12 in object stream 7 at offset 0x00000010)"},
        {IMX_MODE_MEMOBJ, 3, 5, "Integer value expected (file 'a.pdf' imo object 3 at offset 0x00000005)"},
        {0, 4, 5, "Integer value expected (file 'a.pdf' object 4 at ??\?)"},
    };
    imx_on_bytes in(core, "", src_kind::callback);
    imx_source *src = in.imx->source;
    zep_bas_free(core, src->filename);
    src->filename = zep_bas_strdup(core, "a.pdf", "test");
    // The properties keep their own pointer to the name, so it has to follow to the new copy once
    // the old one is freed.
    src->props.filename = src->filename;
    // Room for the numbers 0 to 12, so that entry 12 is the last valid one.
    zep_imx_xref_new(in, 13);
    imx_xref_entry *e = zep_imx_xref_entry(in, 12);
    e->type = IMX_XREF_OBJSTM;
    // For an object inside an object stream, pos holds the number of that stream, the 7 in the
    // second message, and not a file offset.
    e->pos = 7;
    for (const row &r : rows) {
        src->mode = r.mode;
        src->curr_id = r.id;
        src->tok_pos = r.pos;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_imx_error(in, IMX_E_INTEGER_VALUE_EXPECTED, nullptr, nullptr); }, &msg), 4338);
        EXPECT_EQ(msg, r.msg);
    }
    // The last row leaves mode 0 behind; the file mode is put back before the source is torn down.
    src->mode = IMX_MODE_FILE;
}

TEST_F(ImportObject, StoredMessageIsRaisedUnchanged) {
    imx_on_bytes in(core, "x", src_kind::memfile);
    // The text is completed here, location included, while the token position is still 0.
    zep_imx_set_errmsg(in, IMX_E_UNEXPECTED_TOKEN_FILE, "abc", nullptr);
    in.imx->source->tok_pos = 99;  // the stored text keeps its position
    std::string msg;
    // The number -1 asks for the stored error, which comes back with its own number 4364.
    EXPECT_EQ(raised(core, [&] { zep_imx_error(in, -1, nullptr, nullptr); }, &msg), 4364);
    EXPECT_EQ(msg, "Unexpected token 'abc' (file 't.pdf' object 0 at offset 0x00000000)");
    // a warning goes on
    EXPECT_EQ(raised(core, [&] { zep_imx_warning(in, IMX_E_TOKEN_OBJ_EXPECTED, nullptr, nullptr); }), 0);
}

TEST_F(ImportObject, ErrorClearsTheSkippingFlag) {
    imx_on_bytes in(core, "x", src_kind::memfile);
    // Set by hand, as if the error came in the middle of skipping a value.
    in.imx->source->skipping = 1;
    raised(core, [&] { zep_imx_error(in, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr); });
    EXPECT_EQ(in.imx->source->skipping, 0);
}

TEST(ImportNames, SortedInByteOrderAndAllFound) {
    for (int i = 0; i < IMX_NAME_COUNT; ++i) {
        if (i > 0) {
            EXPECT_LT(std::strcmp(imx_pdf_names[i - 1], imx_pdf_names[i]), 0) << imx_pdf_names[i];
        }
        // The id of a name is its index in the table, so inserting a name shifts the ids of those
        // behind it.
        EXPECT_EQ(zep_imx_str2nameid(imx_pdf_names[i]), i) << imx_pdf_names[i];
    }
    EXPECT_STREQ(imx_pdf_names[0], "A");
    EXPECT_STREQ(imx_pdf_names[IMX_NAME_COUNT - 1], "r");
    const int rgb = zep_imx_str2nameid("RGB");
    EXPECT_GE(rgb, 0);
    // The name with a trailing space is an entry of its own and sorts right behind its prefix.
    EXPECT_EQ(zep_imx_str2nameid("RGB "), rgb + 1);
    // Upper and lower case are told apart.
    EXPECT_EQ(zep_imx_str2nameid("Rgb"), -1);
    EXPECT_EQ(zep_imx_str2nameid(""), -1);
}

TEST_F(ImportObject, TokenNameIdsMatchTheTable) {
    imx_on_bytes in(core, "/XRef /Prev /RGB#20 /Nope", src_kind::memfile);
    const char *names[] = {"XRef", "Prev", "RGB "};
    for (const char *n : names) {
        zep_imx_src_ntok(in);
        EXPECT_EQ(zep_imx_src_nameid(in), zep_imx_str2nameid(n));
        // Two failed lookups would both give -1 and still be equal, so the id must also be a real
        // one.
        EXPECT_GE(zep_imx_src_nameid(in), 0);
    }
    zep_imx_src_ntok(in);
    EXPECT_EQ(zep_imx_src_nameid(in), -1);
}

TEST_F(ImportObject, PdfSourceTextToBytes) {
    // An octal escape takes three digits at most, so "\0012" is byte 1 followed by the character
    // 2. An odd last hex digit is filled with 0: the 7 becomes 0x70, a p. A name loses its slash
    // but keeps #20 undecoded.
    struct row {
        std::string text;
        int result;
        std::string bytes;
    } rows[] = {
        {"(a\\101\\nb)", 1, "aA\nb"},
        {"(\\b\\f\\r\\t\\(\\)\\\\\\q)", 1, "\b\f\r\t()\\q"},
        {"(\\0012)", 1, std::string("\001" "2", 2)},
        {"<48 65 6c6C6f7>", 1, "Hellop"},
        {"/A#20B", 1, "A#20B"},
        {"abc", 0, ""},
    };
    // The buffer lives on the stack, so it is paired with boot and shutdown where a heap buffer
    // would use new and delete.
    bas_bs out;
    zep_bas_bs_boot(core, &out);
    for (const row &r : rows) {
        EXPECT_EQ(zep_imx_pdf2string(&out, r.text.data(), r.text.size()), r.result) << r.text;
        // The refused "abc" must leave an empty buffer, not the text of the row before.
        EXPECT_EQ(std::string(zep_bas_bs_get_cptr(&out), zep_bas_bs_length(&out)), r.bytes) << r.text;
    }
    zep_bas_bs_shutdown(&out);
}

TEST(ImportUtils, StreamLocationOrderAndNumbers) {
    // The first number of each pair decides and the second only breaks ties, so (1, 9) comes
    // before (2, 0).
    EXPECT_EQ(zep_imx_cmp_streamloc(1, 9, 2, 0), -1);
    EXPECT_EQ(zep_imx_cmp_streamloc(2, 0, 1, 9), 1);
    EXPECT_EQ(zep_imx_cmp_streamloc(3, 4, 3, 5), -1);
    // The difference of these two does not fit in 64 bits, so an order found by subtracting would
    // fail here.
    EXPECT_EQ(zep_imx_cmp_streamloc(INT64_MIN, 0, INT64_MAX, 0), -1);
    EXPECT_EQ(zep_imx_cmp_streamloc(3, 4, 3, 4), 0);
    EXPECT_EQ(zep_imx_isnumber(IMX_TK_REAL), 1);
    EXPECT_EQ(zep_imx_isnumber(IMX_TK_STRING), 0);
}

}  // namespace
