// The COS tokenizer: one table of inputs read over a disk file, a memfile
// and a callback source that returns 1-7 bytes per read, with the token
// reader and the skip reader; the reference check against a
// cross-reference; the accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bas_intr.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"

namespace {

// Marks a number in the table as not checked. INT64_MIN is free for this because the extreme value
// the table does expect, the saturated integer, is INT64_MAX.
constexpr int64_t ANY = INT64_MIN;

// One expected token. The kind is compared for each entry, while a field left at its default is
// skipped by expect_token, so a row states just what its case is about.
struct tok {
    int kind;
    std::string text;  // "~" not checked
    // For an integer or a reference this is the number, and for a real the part before the point,
    // so -3.7 gives -3 and .5 gives 0. For strings, names and words it is the length of the text
    // after decoding: "a\053b" becomes "a+b" and gives 3.
    int64_t ival = ANY;
    // NaN stands for "not checked". It compares unequal even to itself, so the test for it has to
    // be std::isnan and not ==.
    double rval = NAN;
    // Offset of the token's first byte in the input. In "[1 2 3 0 R]" the reference starts at 5,
    // the bracket at 10, and the end is reported at 11, the input's length.
    int64_t pos = ANY;
};

struct token_case {
    const char *name;
    std::string input;
    // Several words can fold into one entry: "3 0 R" is a single reference whose text is "3", and
    // "1 0 Rx" is a single illegal token.
    std::vector<tok> tokens;  // the token reader, up to and including the end
    std::vector<int> skip;    // the skip reader's kinds, up to and including the end
};

// The kinds are bare numbers here: 0 integer, 1 real, 2 string, 3 name, 13 reference, 21 end, 22
// illegal, and 23 for the words that the skip reader does not tell apart. Some results need
// working out. An odd last hex digit is padded with 0, so "6F7" ends in 0x70, a "p". An octal
// escape takes at most three digits, so "\0611" is "1" followed by a plain "1". In "stream
// \t\r\n7" the blanks and the line end belong to the keyword, which puts the 7 at offset 10.
const std::vector<token_case> &cases() {
    static const std::vector<token_case> c = {
        {"ArrayWithReference",
         "[1 2 3 0 R]",
         {{4, "[", ANY, NAN, 0}, {0, "1", 1, 1, 1}, {0, "2", 2, 2, 3}, {13, "3", 3, NAN, 5}, {5, "]", ANY, NAN, 10},
          {21, "", ANY, NAN, 11}},
         {4, 0, 0, 13, 5, 21}},
        {"IntegersBeforeObj", "1 2 obj", {{0, "1", 1}, {0, "2", 2, NAN, 2}, {12, "obj", 3, NAN, 4}, {21, ""}}, {0, 0, 23, 21}},
        {"NegativeReal", "-3.7", {{1, "-3.7", -3, -3.7}, {21, ""}}, {1, 21}},
        {"FirstSignCounts", "+-4 --4", {{0, "4", 4, 4}, {0, "-4", -4, -4}, {21, ""}}, {0, 0, 21}},
        {"DotForms", "5. .5 . x", {{0, "5.", 5, 5}, {1, ".5", 0, 0.5}, {22, "~"}, {22, "x"}, {21, ""}}, {0, 1, 22, 23, 21}},
        {"LiteralStrings",
         "(a\\053b)(a(b)c)(x\\\r\ny)(\\b\\f\\n\\r\\t\\q\\)\\\\)(\\0611)",
         {{2, "a+b", 3}, {2, "a(b)c", 5}, {2, "xy", 2}, {2, "\b\f\n\r\tq)\\", 8}, {2, "11", 2}, {21, ""}},
         {2, 2, 2, 2, 2, 21}},
        {"HexString", "<48 65 6C6C 6F7> <>", {{2, "Hellop", 6}, {2, "", 0}, {21, ""}}, {2, 2, 21}},
        {"Names", "/A#20B /A#2 /A#G/ /x", {{3, "A B", 3}, {3, "A#2", 3}, {3, "A#G", 3}, {3, "", 0}, {3, "x", 1}, {21, ""}}, {3, 3, 3, 3, 3, 21}},
        {"StreamEndOfLine", "stream \t\r\n7", {{15, "stream", 6}, {0, "7", 7, 7, 10}, {21, ""}}, {23, 0, 21}},
        {"StreamCrOnly", "stream\r7", {{15, "stream"}, {0, "7", 7, 7, 7}, {21, ""}}, {23, 0, 21}},
        {"Keywords",
         "endobj endstream f false n null obj startxref trailer true xref",
         {{8, "endobj"}, {9, "endstream"}, {19, "f"}, {10, "false"}, {20, "n"}, {11, "null"}, {12, "obj"}, {14, "startxref"},
          {16, "trailer"}, {17, "true"}, {18, "xref"}, {21, ""}},
         {23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 21}},
        {"IllegalWords", "truex 1 0 Rx True", {{22, "truex", 5}, {22, "~"}, {22, "True"}, {21, ""}}, {23, 22, 23, 21}},
        {"Delimiters", "<<>>[]> x){", {{6, "<<"}, {7, ">>"}, {4, "["}, {5, "]"}, {22, ""}, {22, "x"}, {22, ""}, {22, ""}, {21, ""}}, {6, 7, 4, 5, 22, 23, 22, 22, 21}},
        {"SpaceAndComments", "% c\r\n\f\t 12%x\n 3", {{0, "12", 12, 12, 8}, {0, "3", 3, 3, 14}, {21, "", ANY, NAN, 15}}, {0, 0, 21}},
        {"NulIsSpace", std::string("1\0" "2", 3), {{0, "1"}, {0, "2", 2, NAN, 2}, {21, ""}}, {0, 0, 21}},
        // the last token of the input is delivered, the end comes next
        {"KeywordAtEnd", "true", {{17, "true", 4}, {21, "", ANY, NAN, 4}}, {23, 21}},
        {"ReferenceAtEnd", "5 0 R", {{13, "5", 5}, {21, ""}}, {13, 21}},
        {"NullAtEnd", "[null", {{4, "["}, {11, "null"}, {21, ""}}, {4, 23, 21}},
        {"IntegerAtEnd", "5 0", {{0, "5", 5}, {0, "0", 0}, {21, ""}}, {0, 0, 21}},
        {"EndInsideString", "(abc", {{22, "~"}, {21, ""}}, {22, 21}},
        {"EndAfterBackslash", "(abc\\", {{21, "~"}}, {22}},
        {"EndInOctal", "(\\12", {{21, "~"}}, {22}},
        {"EndInHexPair", "<4", {{21, "~"}}, {22}},
        {"EndAfterAngle", "<", {{21, ""}}, {22}},
        {"BadHexDigit", "<4g>", {{22, "~"}, {22, ""}, {21, ""}}, {2, 21}},
        {"EndInNameEscape", "/A#", {{21, "~"}}, {3, 21}},
        {"EndInNameEscapeDigits", "/A#4", {{21, "~"}}, {3, 21}},
        {"StreamAtEnd", "stream", {{21, "~"}}, {23, 21}},
        {"LoneSign", "- 5", {{22, "-"}, {0, "5"}, {21, ""}}, {22, 0, 21}},
        // digits saturate: a wrap would make a small number of this one
        {"HugeInteger", "18446744073709551617", {{0, "18446744073709551617", INT64_MAX, 18446744073709551617.0}, {21, ""}}, {0, 21}},
    };
    // The table is a function-local static, built on the first call and shared by the runs over
    // the three sources, hence the return by reference.
    return c;
}

class TokenTable : public core_fixture, public ::testing::WithParamInterface<src_kind> {};

// Compares the current token with a table entry without reading on, so the caller must have called
// the reader first. The checks are EXPECTs, so one bad token reports each of its wrong fields.
void expect_token(imx_object *imx, const tok &want, const std::string &where) {
    EXPECT_EQ(zep_imx_src_ctok(imx), want.kind) << where;
    if (want.text != "~") {
        // The string is built from pointer and length, not up to a terminator, so a wrong length
        // fails here as well as wrong text.
        EXPECT_EQ(std::string(zep_imx_src_sval(imx), zep_imx_src_sval_len(imx)), want.text) << where;
    }
    if (want.ival != ANY) {
        EXPECT_EQ(zep_imx_src_off_t_val(imx), want.ival) << where;
    }
    if (!std::isnan(want.rval)) {
        EXPECT_DOUBLE_EQ(zep_imx_src_rval(imx), want.rval) << where;
    }
    if (want.pos != ANY) {
        EXPECT_EQ(zep_imx_src_cpos(imx), want.pos) << where;
    }
}

// Each case is read three times, by the token reader, by the scan reader beside a token reader,
// and by the skip reader. Each reader gets an input of its own because reading moves the source's
// position.
TEST_P(TokenTable, TokenReaderAndSkipReader) {
    for (const token_case &c : cases()) {
        SCOPED_TRACE(std::string(c.name) + " over " + src_kind_name(GetParam()));
        if (c.input.empty()) continue;
        {
            imx_on_bytes in(core, c.input, GetParam());
            for (size_t i = 0; i < c.tokens.size(); ++i) {
                std::string msg;
                int err = raised(core, [&] { zep_imx_src_ntok(in); }, &msg);
                // An ASSERT, because after a raised error the accessors would not describe the
                // token that is to be compared. It also ends the test for the remaining cases.
                ASSERT_EQ(err, 0) << msg;
                expect_token(in, c.tokens[i], "token " + std::to_string(i));
            }
        }
        {
            // the repair scan's reader: the same tokens, ended by the same
            // bytes, but a string keeps no text
            imx_on_bytes full(core, c.input, GetParam());
            // Two inputs over the same bytes advance in step, one token each per round, so the
            // first difference is reported at the token where it arises.
            imx_on_bytes scan(core, c.input, GetParam());
            for (size_t i = 0; i < c.tokens.size(); ++i) {
                int kind = -1;
                std::string msg;
                ASSERT_EQ(raised(core, [&] { zep_imx_src_ntok(full); }, &msg), 0) << msg;
                ASSERT_EQ(raised(core, [&] { kind = zep_imx_src_ntok_scan(scan); }, &msg), 0) << msg;
                const std::string where = "scan " + std::to_string(i);
                EXPECT_EQ(kind, zep_imx_src_ctok(full)) << where;
                EXPECT_EQ(zep_imx_src_cpos(scan), zep_imx_src_cpos(full)) << where;
                // Equal kinds and start offsets do not show how far each reader has gone. The raw
                // position does: a scan that stopped one byte early or late within a string would
                // differ here.
                EXPECT_EQ(zep_imx_src_tell_raw(scan), zep_imx_src_tell_raw(full)) << where;
                // a string, whole or cut off by the end or a bad digit
                const int64_t at = zep_imx_src_cpos(full);
                // At the end of the input the token's offset equals the size, which is no valid
                // index, so 0 stands in for the missing byte.
                const char first = at >= 0 && at < static_cast<int64_t>(c.input.size()) ? c.input[at] : 0;
                // The kind alone cannot identify a string, since a cut-off one such as "(abc" is
                // reported as illegal. The first byte decides instead, and "<<", which shares its
                // first byte with a hex string, is excluded by its kind.
                const bool string = first == '(' || (first == '<' && kind != IMX_TK_DICT_BEGIN);
                const std::string text(zep_imx_src_sval(full), zep_imx_src_sval_len(full));
                EXPECT_EQ(std::string(zep_imx_src_sval(scan), zep_imx_src_sval_len(scan)), string ? "" : text)
                    << where;
            }
        }
        {
            imx_on_bytes in(core, c.input, GetParam());
            // The skip reader has its own list and length because it can split damaged input
            // differently: "<4g>" is two illegal tokens to the token reader but one string here.
            for (size_t i = 0; i < c.skip.size(); ++i) {
                int kind = -1;
                std::string msg;
                ASSERT_EQ(raised(core, [&] { kind = zep_imx_src_ntok2(in); }, &msg), 0) << msg;
                EXPECT_EQ(kind, c.skip[i]) << "skip " << i;
            }
        }
    }
}

// The lambda turns the source kind into the test name's suffix. GoogleTest requires these suffixes
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, TokenTable,
                         ::testing::Values(src_kind::disk, src_kind::memfile, src_kind::callback),
                         [](const auto &info) { return std::string(src_kind_name(info.param)); });

class Tokenizer : public core_fixture {};

// Both errors are raised by the read that meets the bad token, and the message gives the offset
// where that token starts: 0 for "stream x", although the offending x stands at 7.
TEST_F(Tokenizer, ErrorsOfNamesAndStream) {
    struct row {
        const char *input;
        int err;
        const char *msg;
    } rows[] = {
        {"/A#00", 4376, "Illegal null character in name object (file 't.pdf' object 0 at offset 0x00000000)"},
        {"stream x", 4374, "Illegal non-space character after 'stream' (file 't.pdf' object 0 at offset 0x00000000)"},
    };
    for (const row &r : rows) {
        imx_on_bytes in(core, r.input, src_kind::memfile);
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_imx_src_ntok(in); }, &msg), r.err) << r.input;
        EXPECT_EQ(msg, r.msg);
        // while the cross-reference is rebuilt they are illegal tokens
        imx_on_bytes lenient(core, r.input, src_kind::memfile);
        // Set before the first read, because the choice between raising and returning an illegal
        // token is made while the token is read.
        lenient.imx->source->lenient = 1;
        int kind = -1;
        EXPECT_EQ(raised(core, [&] { kind = zep_imx_src_ntok(lenient); }), 0);
        EXPECT_EQ(kind, IMX_TK_ILLEGAL);
    }
}

TEST_F(Tokenizer, PreviousTextStaysValidForOneRead) {
    imx_on_bytes in(core, "/Abc /Def /Ghi", src_kind::memfile);
    zep_imx_src_ntok(in);
    // Keeps the pointer and not a copy. The check below depends on the second read leaving these
    // bytes alone.
    const char *first = zep_imx_src_sval(in);
    zep_imx_src_ntok(in);
    EXPECT_STREQ(first, "Abc");
    EXPECT_STREQ(zep_imx_src_sval(in), "Def");
}

TEST_F(Tokenizer, PositioningDropsThePrefetchedToken) {
    imx_on_bytes in(core, "1 2 3", src_kind::callback);
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_INTEGER);  // 2 is prefetched
    // Offset 4 is the "3". If the prefetched token survived the seek, the next read would deliver
    // 2 from offset 2.
    zep_imx_src_seek_raw(in, 4);
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_INTEGER);
    EXPECT_EQ(zep_imx_src_off_t_val(in), 3);
    EXPECT_EQ(zep_imx_src_cpos(in), 4);
}

// An object-stream slice: the tokens end at the slice's limit, the last one
// is delivered, a push-back at the slice start is a format error.
TEST_F(Tokenizer, MemorySliceEndsAtItsLimit) {
    // The words start at offsets 0, 6, 11 and 16. The slices below are given as start and
    // exclusive limit: 0 to 5 is "7 0 R", 6 to 10 is "true", 11 to 15 is "null". The 99 lies
    // outside each of them and must not show up.
    const std::string data = "7 0 R true null 99";
    imx_on_bytes in(core, "", src_kind::callback);
    auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    zep_imx_src_set_memory_input(in, IMX_MODE_OBJSTM, bytes, 0, 5);
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_REF);
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_EOF);
    // The end is reported at the slice's limit, not at the end of the 18 bytes behind it.
    EXPECT_EQ(zep_imx_src_cpos(in), 5);
    // A new slice starts afresh even though the previous one has just reported its end.
    zep_imx_src_set_memory_input(in, IMX_MODE_OBJSTM, bytes, 6, 10);
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_TRUE);
    EXPECT_EQ(zep_imx_src_cpos(in), 6);
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_EOF);
    zep_imx_src_set_memory_input(in, IMX_MODE_MEMOBJ, bytes, 11, 15);
    EXPECT_EQ(zep_imx_src_ntok2(in), IMX_TK_OTHER);
    EXPECT_EQ(zep_imx_src_ntok2(in), IMX_TK_EOF);
}

// The reference check once a cross-reference exists: object 12 in the file
// at offset 100, 5 free, 6 in an object stream, 7 in the file at offset 0.
struct xref_fixture : core_fixture {
    // Must run after the input is attached and before the first token is read, since references
    // are checked as they are read.
    void make_xref(imx_object *imx) {
        // Entries 0 to 12, so 12 is the highest object number that can be referred to and 13 the
        // first one outside. Entries not set below, such as 0 and 11, stay as the constructor
        // leaves them.
        zep_imx_xref_new(imx, 13);
        zep_imx_xref_set_pos(imx, 12, 100);
        zep_imx_xref_entry(imx, 5)->type = IMX_XREF_FREE;
        imx_xref_entry *e = zep_imx_xref_entry(imx, 6);
        e->type = IMX_XREF_OBJSTM;
        e->pos = 9;
        // Offset 0 is set on purpose: a reference to this object is expected to read as null, like
        // one to a free entry.
        zep_imx_xref_set_pos(imx, 7, 0);
        imx->source->props.xref_size = 13;
    }
};
class TokenReferences : public xref_fixture {};

// A reference that fails the check is not an error but becomes a null token. "12 1 R" fails by its
// generation, "5 0 R" by its free entry, and "13 0 R" and "-12 0 R" by their range.
TEST_F(TokenReferences, ValidatedAgainstTheCrossReference) {
    struct row {
        const char *input;
        int kind;
        const char *text;
        // The object number of an accepted reference, or 4, the length of the word "null", for a
        // rejected one.
        int64_t ival;
    } rows[] = {
        {"12 0 R", 13, "12", 12}, {"6 0 R", 13, "6", 6},     {"12 1 R", 11, "null", 4}, {"5 0 R", 11, "null", 4},
        {"7 0 R", 11, "null", 4}, {"0 0 R", 11, "null", 4},  {"13 0 R", 11, "null", 4}, {"-12 0 R", 11, "null", 4},
        {"11 0 R", 11, "null", 4},
        // 2^64 + 12 must not wrap to object 12
        {"18446744073709551628 0 R", 11, "null", 4},
    };
    for (const row &r : rows) {
        imx_on_bytes in(core, r.input, src_kind::memfile);
        make_xref(in);
        EXPECT_EQ(zep_imx_src_ntok(in), r.kind) << r.input;
        EXPECT_STREQ(zep_imx_src_sval(in), r.text) << r.input;
        EXPECT_EQ(zep_imx_src_off_t_val(in), r.ival) << r.input;
        if (r.kind == IMX_TK_REF) {
            EXPECT_EQ(zep_imx_src_ival1(in), 0);
        }
        // The end must follow at once: a rejected reference is replaced as a whole, leaving no
        // stray generation or "R" to be read next.
        EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_EOF) << r.input;
    }
}

TEST_F(TokenReferences, SkippingChecksNoGenerationAndSkipReaderNone) {
    imx_on_bytes in(core, "12 1 R 5 0 R", src_kind::memfile);
    make_xref(in);
    // The same "12 1 R" reads as null in the test above, so the reference returned here shows that
    // the flag turns off the generation check.
    in.imx->source->skipping = 1;
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_REF);
    // Cleared so that the next result is due to the skip reader and not to the flag. Object 5 is
    // free, and the token reader would turn this reference into null.
    in.imx->source->skipping = 0;
    EXPECT_EQ(zep_imx_src_ntok2(in), IMX_TK_REF);
}

class TokenAccessors : public core_fixture {};

// The first number is the largest that fits an int, and the two after it miss the range by one at
// either end. ival raises for those, while ival_valid lets a caller ask first.
TEST_F(TokenAccessors, IntegerRangeAndReferenceGeneration) {
    imx_on_bytes in(core, "2147483647 2147483648 -2147483649 18446744073709551617 /N", src_kind::memfile);
    zep_imx_src_ntok(in);
    EXPECT_EQ(zep_imx_src_ival(in), INT32_MAX);
    // The last input is 2^64 + 1, but the message shows 2^63. The integer value saturates at
    // INT64_MAX, and that converts to 2^63 as a double.
    const char *want[] = {"2147483648", "-2147483649", "9223372036854775808"};
    for (const char *w : want) {
        zep_imx_src_ntok(in);
        EXPECT_EQ(zep_imx_src_ival_valid(in), 0);
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_imx_src_ival(in); }, &msg), 4300);
        // Cut before the file and offset, which differ from one number to the next.
        EXPECT_EQ(msg.substr(0, msg.find(" (file")), std::string("Illegal value '") + w + "' for integer number");
    }
    zep_imx_src_ntok(in);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_imx_src_ival1(in); }, &msg), 4348);
}

TEST_F(TokenAccessors, NativeTextKeepsAmpersandsAndDecodesNames) {
    imx_on_bytes in(core, "(AT&T;) (&lt;) /A#20B <FEFF00E4>", src_kind::memfile);
    // Entity-like text must come through unchanged. The hex string starts with the UTF-16 byte
    // order mark FEFF, so 00E4 is one character, returned as the two UTF-8 bytes C3 A4.
    const char *want[] = {"AT&T;", "&lt;", "A B", "\xC3\xA4"};
    for (const char *w : want) {
        zep_imx_src_ntok(in);
        // Starts at -1, which no text length can equal, so a call that left it unset would fail
        // the check below.
        int len = -1;
        EXPECT_STREQ(zep_imx_src_sval_native(in, &len), w);
        EXPECT_EQ(len, static_cast<int>(std::strlen(w)));
    }
}

// end_arr judges the token read last: 1 for the closing bracket, 0 for a token that can be an
// element, and an error for one that cannot. The end of the data has its own error number, apart
// from that for an unexpected token.
TEST_F(TokenAccessors, EndOfArrayAndUnexpectedTokens) {
    imx_on_bytes in(core, "] 1 R >>", src_kind::memfile);
    zep_imx_src_ntok(in);
    EXPECT_EQ(zep_imx_src_end_arr(in), 1);
    zep_imx_src_ntok(in);
    EXPECT_EQ(zep_imx_src_end_arr(in), 0);
    std::string msg;
    zep_imx_src_ntok(in);  // "R" alone
    EXPECT_EQ(raised(core, [&] { zep_imx_src_end_arr(in); }, &msg), 4364);
    EXPECT_EQ(msg, "Unexpected token 'R' (file 't.pdf' object 0 at offset 0x00000004)");
    zep_imx_src_ntok(in);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_end_arr(in); }, &msg), 4364);
    EXPECT_EQ(msg, "Unexpected token '>>' (file 't.pdf' object 0 at offset 0x00000006)");
    zep_imx_src_ntok(in);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_end_arr(in); }, &msg), 4362);
    EXPECT_EQ(msg, "Unexpected end of data (file 't.pdf' object 0 at offset 0x00000008)");
}

// The caller reads the first token, and enter_obj takes the rest of the header. A missing object
// number or generation gives 4338, a word other than obj after them 4358. 4294967296 is 2^32,
// which would turn into object 0 if cut to 32 bits, so it has to raise.
TEST_F(TokenAccessors, EnterObject) {
    struct row {
        const char *input;
        int err;
    } rows[] = {{"12 0 obj", 0}, {"x", 4338}, {"12 x", 4338}, {"12 0 x", 4358}, {"4294967296 0 obj", 4300}};
    for (const row &r : rows) {
        imx_on_bytes in(core, r.input, src_kind::memfile);
        zep_imx_src_ntok(in);
        EXPECT_EQ(raised(core, [&] { zep_imx_src_enter_obj(in); }), r.err) << r.input;
        if (r.err == 0) {
            EXPECT_EQ(zep_imx_src_curr_id(in), 12);
            // On success the obj keyword is the current token, so the caller's next read yields
            // the object's first token.
            EXPECT_EQ(zep_imx_src_ctok(in), IMX_TK_OBJ);
        }
    }
}

TEST_F(TokenAccessors, TokenNames) {
    EXPECT_STREQ(zep_imx_src_token_name(IMX_TK_REF), "ref");
    EXPECT_STREQ(zep_imx_src_token_name(IMX_TK_EOF), "end-of-file");
    EXPECT_STREQ(zep_imx_src_token_name(IMX_TK_OTHER), "other");
    // 24 is the number just after IMX_TK_OTHER, the first one without a name.
    EXPECT_STREQ(zep_imx_src_token_name(24), "UNKNOWN");
}

// A document interrupt control that fires after N checks: its error leaves
// both readers and reaches the caller.
struct doc_intr {
    int calls = 0;
    int fire_at = 0;
    void *seen = nullptr;
    // Lets the static callbacks find the counters without relying on the argument they are given,
    // since that argument is itself under test. It must be set before the first read.
    static doc_intr *self;
    static int check(void *arg) {
        self->seen = arg;
        // Counts first and then compares, so with fire_at 4 the first three checks pass, and the
        // fourth and later ones fire.
        return ++self->calls >= self->fire_at;
    }
    // Raises instead of returning, so the error has to pass out through the reader that was
    // running the check.
    static void action(bas_core *core, bas_intr *, int reason) {
        zep_bas_raise(core, BAS_E_INTR_CALLBACK, "document", reason);
    }
};
doc_intr *doc_intr::self = nullptr;

TEST_F(Tokenizer, DocumentInterruptReachesTheCaller) {
    for (bool skip : {false, true}) {
        imx_on_bytes in(core, "1 2 3 4 5 6 7 8 9 10", src_kind::memfile);
        doc_intr d;
        d.fire_at = 4;
        doc_intr::self = &d;
        bas_intr intr;
        zep_bas_intr_init(&intr);
        zep_bas_intr_set_callbacks(&intr, doc_intr::check, doc_intr::action, nullptr);
        in.imx->intr = &intr;
        // The check is expected to receive this pointer, although the last argument of the
        // callback setup above is nullptr.
        in.imx->cb_opaque = &d;
        core->pollperiod = 0;
        // Declared outside the lambda so that the count survives the raise. The fourth read leaves
        // before ++n, so n stays at 3, the number of completed reads.
        int n = 0;
        std::string msg;
        int err = raised(core, [&] {
            // The limit of 20 is more than the ten numbers in the input, and ends the loop if the
            // interrupt does not fire.
            for (; n < 20; ++n) skip ? zep_imx_src_ntok2(in) : zep_imx_src_ntok(in);
        }, &msg);
        EXPECT_EQ(err, BAS_E_INTR_CALLBACK);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(d.seen, &d);
        // The reason code differs by reader, 35 for the skip reader and 4 for the token reader,
        // which shows that the check was made in the one under test.
        EXPECT_NE(msg.find(skip ? "(reason code 35)" : "(reason code 4)"), std::string::npos) << msg;
    }
}

}  // namespace
