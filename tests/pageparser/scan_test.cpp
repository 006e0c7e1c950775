// Content scanner: tokens, operator words, positions over a contents array.
#include <cstdio>
#include <string>

#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_scan.h"
#include "tests/support/pgx_memsrc.h"
#include "tests/support/zep_test.h"

namespace {

// The tokens a scanner gives as one line: i:5 r:0.5 s:text n:name o:Tj ?x
// [ ] << >>, ending at the end of the data; "!NNNN" when an error was raised.
std::string drain(bas_core *core, pgx_scn *scn) {
    std::string out;
    int err = raised(core, [&] {
        for (int n = 0; n < 100; ++n) {
            pgx_token t = zep_pgx_scn_ntok(scn);
            if (!out.empty()) out += ' ';
            char num[64];
            bas_bs *sv = zep_pgx_scn_sval(scn);
            std::string sval(zep_bas_detail::bs_data(sv), zep_bas_bs_length(sv));
            switch (t) {
            case PGX_TOK_INTEGER: std::snprintf(num, sizeof num, "i:%d", zep_pgx_scn_ival(scn)); out += num; break;
            case PGX_TOK_REAL: std::snprintf(num, sizeof num, "r:%g", zep_pgx_scn_rval(scn)); out += num; break;
            case PGX_TOK_STRING: out += "s:" + sval; break;
            case PGX_TOK_NAME: out += "n:" + sval; break;
            case PGX_TOK_ILLEGAL: out += "?" + sval; break;
            case PGX_TOK_ARRAY_BEGIN: out += "["; break;
            case PGX_TOK_ARRAY_END: out += "]"; break;
            case PGX_TOK_DICT_BEGIN: out += "<<"; break;
            case PGX_TOK_DICT_END: out += ">>"; break;
            case PGX_TOK_EOF: out += "."; return;
            default: out += std::string("o:") + op_table[t].name; break;
            }
        }
    });
    if (err) out.append(out.empty() ? "!" : " !").append(std::to_string(err));
    return out;
}

std::string tokens(bas_core *core, const std::string &text) {
    pgx_scn *scn = zep_pgx_scn_new_mem(core, text.data(), text.size());
    std::string out = drain(core, scn);
    zep_pgx_scn_delete(scn);
    return out;
}

class ContentScanner : public core_fixture {
protected:
    void SetUp() override { zep_pgx_register_errtab(core); }
};

TEST_F(ContentScanner, Tokens) {
    struct row {
        const char *in;
        const char *want;
    };
    const row rows[] = {
        // numbers
        {"5. .5 -.5 --3 +-3 -+3", "i:5 r:0.5 r:-0.5 i:-3 i:3 i:-3 ."},
        {"-x", "? ?x ."},
        {"007 -0 +12", "i:7 i:0 i:12 ."},
        {"5.x", "i:5 ?x ."},
        {"1.5", "."},  // the end of the data inside a real
        {"1.5 ", "r:1.5 ."},
        // digits saturate, reals stay within the PDF limit
        {"99999999999999999999999 -99999999999 2147483647", "i:2147483647 i:-2147483648 i:2147483647 ."},
        {"1000000000000000000000000000000000000000000000000000.5 -1e", "r:3.40282e+38 i:-1 ?e ."},
        {"0.000000000000000000000000000001 ", "r:1e-30 ."},
        // strings
        {"(a(b)c) (\\101) (\\0053) (a\\\nb) (a\\\r\nb) (\\n\\t\\q)", "s:a(b)c s:A s:\x05" "3 s:ab s:a\nb s:\n\tq ."},
        {"<41 4> <> <4", "s:A@ s: ."},
        {"<4", "."},
        {"<41G2>", "!6420"},
        {"(abc", "!6402"},
        // names
        {"/A#20B /a/b / /x]", "n:A B n:a n:b n: n:x ] ."},
        {"/a#", "!6402"},
        // operator words
        {"B* T* d0 d1 W* Tj(x)", "o:B_star o:T_star o:d0 o:d1 o:W_star o:Tj s:x ."},
        {"true false null \" ' BDCX", "o:true o:false o:null o:_quot2 o:_quot1 ?BDCX ."},
        {"% comment\r5%x\n6", "i:5 i:6 ."},
        {"<< >> [ ] > ) { }", "<< >> [ ] ?> ?) ?{ ?} ."},
    };
    for (const row &r : rows) EXPECT_EQ(tokens(core, r.in), r.want) << r.in;
}

// A literal string's plain bytes go eight at a time: a parenthesis or
// backslash at any place of such a block ends the run, and bytes that
// differ from them only in the high bit do not.
TEST_F(ContentScanner, LiteralStopsAtAnyOffset) {
    const char fill[] = {'\xA8', '\xA9', '\xDC', 'a', '\x80', '\xFF'};
    for (size_t k = 0; k < 18; ++k) {
        std::string pre;
        for (size_t i = 0; i < k; ++i) pre += fill[i % sizeof fill];
        const struct {
            std::string in, want;
        } rows[] = {
            {"(" + pre + "(x)" + pre + ")", "s:" + pre + "(x)" + pre + " ."},
            {"(" + pre + "\\)" + pre + ")", "s:" + pre + ")" + pre + " ."},
            {"(" + pre + ")Tj", "s:" + pre + " o:Tj ."},
        };
        for (const auto &r : rows) EXPECT_EQ(tokens(core, r.in), r.want) << k;
    }
}

// A scanner started again over other bytes reads them as a new one would,
// whatever the last text left behind: an error in a string or name, a
// pending resync, a pushed-back byte, a long kept text.
TEST_F(ContentScanner, ResetOverOtherBytes) {
    const std::string before[] = {"<41G2>", "(abc", "/a#", "5.x", "1.5", "x", "(" + std::string(300, 'a') + ")"};
    const std::string after[] = {"[(Hi) -250 (there)] TJ", "abc 5", "", "<41> /N"};
    for (const std::string &b : before) {
        for (const std::string &a : after) {
            pgx_scn *scn = zep_pgx_scn_new_mem(core, b.data(), b.size());
            drain(core, scn);
            zep_pgx_scn_reset_mem(scn, a.data(), a.size());
            EXPECT_EQ(drain(core, scn), tokens(core, a)) << b << " then " << a;
            EXPECT_EQ(zep_pgx_scn_position(scn), a.size()) << b << " then " << a;
            zep_pgx_scn_delete(scn);
        }
    }
}

TEST_F(ContentScanner, OperatorWords) {
    for (int t = 0; t < PGX_TOK_OPCOUNT; ++t) {
        EXPECT_EQ(zep_pgx_scn_str2token(op_table[t].word), t);
        const pgx_opdesc *d = zep_pgx_scn_token_lookup(op_table[t].word, std::strlen(op_table[t].word));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d - op_table, t);
    }
    for (const char *w : {"", "x", "BDCC", "Tjj", "scnxx", "falsey", "TJTJTJ"})
        EXPECT_EQ(zep_pgx_scn_str2token(w), PGX_TOK_ILLEGAL) << w;
    EXPECT_EQ(zep_pgx_scn_token_lookup("Tjx", 2), &op_table[PGX_TOK_Tj]);
    // the table's descriptors as extracted: sig, legal, new state, paint
    EXPECT_EQ(op_table[PGX_TOK_QUOT2].desc, 15u | 2u << 8 | 0u << 16 | 1u << 24);
    EXPECT_EQ(op_table[61].desc, 2u | 5u << 8 | 4u << 16);  // m
    EXPECT_EQ(op_table[66].desc, 3u | 3u << 8 | 5u << 24);   // rg
}

// A contents array: positions and object numbers are per stream, across
// reads of a few bytes and the passage between streams.
TEST_F(ContentScanner, ContentsArrayPositions) {
    pgx_test::meminput in({{10, "q 1 0 0 1 5 5 cm\n"}, {11, "BT (x"}}, 3);
    pgx_input pi = in.input();
    pgx_scn *scn = zep_pgx_scn_new(core, &pi);
    std::string seen;
    for (pgx_token t = -1; t != PGX_TOK_EOF && t != 7;) {  // up to BT
        t = zep_pgx_scn_ntok(scn);
        seen += std::to_string(scn->objnum) + "@" + std::to_string(scn->tokstart) + " ";
    }
    EXPECT_EQ(seen, "10@0 10@2 10@4 10@6 10@8 10@10 10@12 10@14 11@0 ");
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_pgx_scn_ntok(scn); }, &msg), PGX_E_UNEXPECTED_EOF);
    EXPECT_NE(msg.find("obj 11, offset 3"), std::string::npos) << msg;
    zep_pgx_scn_delete(scn);
    EXPECT_TRUE(in.closed);
}

// Strings and operator words are taken a buffer at a time: reads of any
// size give the same tokens, token positions and copy as one buffer.
TEST_F(ContentScanner, ReadsOfAnySize) {
    const std::string inputs[] = {
        "BT (plain text run) Tj T* (a(b)c\\)\\101 (n\\\r\nx) Tj ET",
        "[(Hi) -250 (there)] TJ B*(x)'\"Tj",
        "q 1 0 0 1 5 5 cm Tjx(TJ)Tj scn\n",
        "(" + std::string(40, 'a') + "\\" + std::string(20, 'b') + ")Tf",
        "(unterminated",
    };
    // each token with its start and text, the error, and the bytes copied
    auto run = [&](pgx_scn *scn) {
        bas_bs *copy = zep_bas_bs_new(core);
        zep_pgx_scn_setbuf(scn, copy);
        std::string out;
        const int err = raised(core, [&] {
            for (int n = 0; n < 100; ++n) {
                const pgx_token t = zep_pgx_scn_ntok(scn);
                const bas_bs *sv = zep_pgx_scn_sval(scn);
                out += std::to_string(t) + "@" + std::to_string(scn->tokstart) + ":" +
                       std::string(zep_bas_detail::bs_data(sv), zep_bas_bs_length(sv)) + " ";
                if (t == PGX_TOK_EOF) break;
            }
        });
        zep_pgx_scn_setbuf(scn, nullptr);
        out += "!" + std::to_string(err) + " copy:" + std::string(zep_bas_detail::bs_data(copy), zep_bas_bs_length(copy));
        zep_bas_bs_delete(copy);
        return out;
    };
    for (const std::string &in : inputs) {
        pgx_scn *whole = zep_pgx_scn_new_mem(core, in.data(), in.size());
        const std::string want = run(whole);
        zep_pgx_scn_delete(whole);
        for (size_t chunk = 1; chunk <= 9; ++chunk) {
            pgx_test::meminput src(5, in, chunk);
            pgx_input pi = src.input();
            pgx_scn *scn = zep_pgx_scn_new(core, &pi);
            EXPECT_EQ(run(scn), want) << in << " in reads of " << chunk;
            zep_pgx_scn_delete(scn);
        }
    }
}

TEST_F(ContentScanner, CopyTargetAndPushBack) {
    const std::string text = "12 Tj";
    pgx_scn *scn = zep_pgx_scn_new_mem(core, text.data(), text.size());
    bas_bs *copy = zep_bas_bs_new(core);
    EXPECT_EQ(zep_pgx_scn_ntok(scn), PGX_TOK_INTEGER);  // the space is pushed back
    zep_pgx_scn_setbuf_peek(scn, copy);
    EXPECT_EQ(raised(core, [&] { zep_pgx_scn_setbuf(scn, copy); }), BAS_E_ASSERT);
    EXPECT_EQ(zep_pgx_scn_ntok(scn), PGX_TOK_Tj);
    zep_pgx_scn_setbuf(scn, nullptr);
    EXPECT_EQ(std::string(zep_bas_bs_get_cptr(copy)), " Tj");
    zep_bas_bs_delete(copy);
    zep_pgx_scn_delete(scn);
}

}  // namespace
