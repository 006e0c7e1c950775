// Content parser: operands, signatures, colour-space tracking, inline images
// and how the parser goes on after an error.
#include <cstdio>
#include <string>

using namespace std::string_literals;

#include "core/bas_intr.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_parse.h"
#include "tests/support/pgx_memsrc.h"
#include "tests/support/zep_test.h"

namespace {

std::string operand_text(pgx_prs *prs, int i) {
    char num[64];
    bas_bs *sv = zep_pgx_prs_sval(prs, i);
    std::string text(zep_bas_detail::bs_data(sv), zep_bas_bs_length(sv));
    switch (zep_pgx_prs_type(prs, i)) {
    case PGX_TOK_INTEGER: std::snprintf(num, sizeof num, "%d", zep_pgx_prs_ival(prs, i)); return num;
    case PGX_TOK_REAL: std::snprintf(num, sizeof num, "%g", zep_pgx_prs_rval(prs, i)); return num;
    case PGX_TOK_STRING: return "(" + text + ")";
    case PGX_TOK_NAME: return "/" + text;
    case PGX_TOK_ARRAY_BEGIN: return "[" + text;
    case PGX_TOK_DICT_BEGIN: return "<<" + text;
    case PGX_TOK_LOCATION: return std::string("@").append(std::to_string(zep_pgx_prs_locval(prs, i)->number));
    default: return "?";
    }
}

// Every instruction as name(operands), an error as !number; the parser is
// asked again after an error, as the page does.
std::string instructions(bas_core *core, pgx_prs *prs) {
    std::string out;
    for (int n = 0; n < 1000; ++n) {
        pgx_token t = PGX_TOK_EOF;
        int err = raised(core, [&] { t = zep_pgx_prs_get_instr(prs); });
        if (!out.empty()) out += ' ';
        if (err) {
            out.append("!").append(std::to_string(err));
            continue;
        }
        if (t == PGX_TOK_EOF) return out + ".";
        out += op_table[t].name;
        out += '(';
        for (int i = 0; i < zep_pgx_prs_argc(prs); ++i) {
            if (i) out += ' ';
            out += operand_text(prs, i);
        }
        out += ')';
    }
    return out + "...";
}

class ContentParser : public core_fixture {
protected:
    pgx_test::memsrc src{core};

    // over a stream read a few bytes at a time; each run is another stream
    // unless an object number is given
    long next_obj = 100;
    std::string run(const std::string &content, bool *implicit = nullptr, long obj = -1) {
        pgx_test::meminput in(obj >= 0 ? obj : next_obj++, content, 5);
        pgx_input pi = in.input();
        pgx_source s = src.source();
        pgx_prs *prs = zep_pgx_prs_new(&s, &pi, false, false);
        std::string out = instructions(core, prs);
        if (implicit) *implicit = zep_pgx_prs_get_implicit_cs(prs);
        zep_pgx_prs_delete(prs);
        return out;
    }
    // the data of the in-memory stream made from an inline image
    std::string imo_data(size_t i) {
        const std::string &s = src.imos.at(i);
        size_t a = s.find(">>stream\n"), b = s.rfind("\nendstream");
        if (a == std::string::npos || b == std::string::npos || b < a + 9) return "<bad>";
        return s.substr(a + 9, b - a - 9);
    }
};

TEST_F(ContentParser, OperandsAndSignatures) {
    struct row {
        const char *in;
        const char *want;
    };
    const row rows[] = {
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 w", "w(21) ."},
        {"9 foo 1 2 3 RG 0.5 g", "RG(1 2 3) g(0.5) ."},
        {"BX 1 2 bar EX 7 w", "BX() EX() w(7) ."},
        {"/P <</MCID 3>> BDC EMC", "BDC(/P <</MCID 3>>) EMC() ."},
        {"/P 5 BDC (x) /Props DP", "!4302 DP((x) /Props) ."},
        {"[1 (a]b) /n] 0 d [(<<)] TJ", "d([1 (a]b) /n] 0) TJ([(<<)]) ."},
        {"/F1 12 Tf 1 2 (s) \" (t) '", "Tf(/F1 12) _quot2(1 2 (s)) _quot1((t)) ."},
        {"true false null 1 null", "true() false() null() !6500 ."},
        {"1 2 re (a) cs 1 Tj (a) 1 d 1 (a) 2 \" /F (x) Tf", "!6500 !6516 !6518 !6522 !6512 !6512 ."},
        {"(x) sh 1 BMC (a) /b BDC 1 /x BDC", "!6516 !6520 BDC((a) /b) !6520 ."},
        {"/P1 1 2 scn 1 2 3 4 5 SC", "scn(/P1 1 2) SC(1 2 3 4 5) ."},
        {"1 2 [3 4", "!6402 ."},
        // an array is kept as its text; the operands after it keep their values
        {"[(a\\051b) 1.25 <41 42>] TJ (c\\101) Tj 0.375 Tc", "TJ([(a\\051b) 1.25 <41 42>]) Tj((cA)) Tc(0.375) ."},
    };
    for (const row &r : rows) EXPECT_EQ(run(r.in), r.want) << r.in;
    // so they do after an error inside an array
    const std::string after = run("[(a) <4G>] TJ (b\\101) Tj 0.5 Tc");
    EXPECT_NE(after.find("!"), std::string::npos) << after;
    const std::string tail = "Tj((bA)) Tc(0.5) .";
    EXPECT_TRUE(after.size() > tail.size() && after.compare(after.size() - tail.size(), tail.size(), tail) == 0) << after;
}

// Operand errors, a stray bracket and bad characters cost only their own
// instruction: the next one comes through.
TEST_F(ContentParser, GoesOnAfterAnError) {
    struct row {
        const char *in;
        const char *want;
    };
    const row rows[] = {
        {"BT (abc) TJ 1 0 0 RG ET", "BT() !6522 RG(1 0 0) ET() ."},
        // a stray ] or >> is reported once per stream, the rest passed over
        {"1 ] 2 w >> 3 w ] ] ] 4 w", "!4302 w(2) w(3) w(4) ."},
        {"/a#zz 1 w", "!6420 w(1) ."},
        {"<41x 1 w", "!6420 w(1) ."},
        {"1 2 BI /W 1 /H 1 /BPC 8 /CS /G ID x EI 4 w", "!6500 w(4) ."},
    };
    for (const row &r : rows) EXPECT_EQ(run(r.in), r.want) << r.in;
}

TEST_F(ContentParser, ImplicitColourSpace) {
    struct row {
        const char *in;
        bool implicit;
    };
    const row rows[] = {
        {"BT 0 Tr (a) Tj ET", true},
        {"0 g BT (a) Tj ET", false},
        {"/CS0 cs BT (a) Tj ET", false},
        {"q 0 g Q BT (a) Tj ET", true},   // set at an inner level only
        {"0 g q q BT (a) Tj ET Q Q", false},  // an outer level counts
        {"BT 3 Tr (a) Tj ET", false},     // invisible text
        {"0 g BT 1 Tr (a) Tj ET", true},  // stroked text needs a stroke colour
        {"0 G 0 g BT 2 Tr (a) Tj ET", false},
        {"0 0 m 1 1 l S", true},
        {"/CS0 CS 0 0 m 1 1 l S", false},
        {"0 g 0 0 1 1 re B", true},
        {"Q 0 g q Q BT (a) Tj ET", false},  // a restore at level 0 changes nothing
    };
    for (const row &r : rows) {
        bool implicit = false;
        run(r.in, &implicit);
        EXPECT_EQ(implicit, r.implicit) << r.in;
    }
}

// A nested level inherits whether its parent set the colour spaces; what the
// level sets itself counts only up to the restore of its save level.
TEST_F(ContentParser, ExplicitColourSpaceLevels) {
    pgx_source s = src.source();
    pgx_test::meminput first(1, "BT (a) Tj ET q 0 G Q 0 0 m S");
    pgx_input pi = first.input();
    pgx_prs *prs = zep_pgx_prs_new(&s, &pi, true, false);
    EXPECT_TRUE(zep_pgx_prs_get_explicit_fill_cs(prs));
    EXPECT_FALSE(zep_pgx_prs_get_explicit_stroke_cs(prs));
    for (int i = 0; i < 4; ++i) zep_pgx_prs_get_instr(prs);  // BT Tj ET q
    EXPECT_FALSE(zep_pgx_prs_get_implicit_cs(prs));
    zep_pgx_prs_get_instr(prs);  // G
    EXPECT_TRUE(zep_pgx_prs_get_explicit_stroke_cs(prs));
    zep_pgx_prs_get_instr(prs);  // Q
    EXPECT_FALSE(zep_pgx_prs_get_explicit_stroke_cs(prs));
    while (zep_pgx_prs_get_instr(prs) != PGX_TOK_EOF) {
    }
    EXPECT_TRUE(zep_pgx_prs_get_implicit_cs(prs));  // the stroke after Q
    zep_pgx_prs_propagate_implicit_cs(prs, false);
    EXPECT_TRUE(zep_pgx_prs_get_implicit_cs(prs));
    zep_pgx_prs_delete(prs);

    pgx_test::meminput second(2, "0 0 m S BT (a) Tj ET");
    pi = second.input();
    prs = zep_pgx_prs_new(&s, &pi, true, true);
    while (zep_pgx_prs_get_instr(prs) != PGX_TOK_EOF) {
    }
    EXPECT_FALSE(zep_pgx_prs_get_implicit_cs(prs));
    zep_pgx_prs_delete(prs);
}

// Past save level 31 the text rendering mode is no longer tracked: Tr is
// ignored and text is checked against the mode stored for level 31.
TEST_F(ContentParser, TextModeBeyondSaveLevel31) {
    std::string deep;
    for (int i = 0; i < 31; ++i) deep += "q ";
    bool implicit = true;
    run("3 Tr " + deep + "q 0 Tr BT (a) Tj ET", &implicit);
    EXPECT_FALSE(implicit);
    run("3 Tr " + deep + "0 Tr q BT (a) Tj ET", &implicit);
    EXPECT_TRUE(implicit);
    // a fill colour set above level 31 is not tracked
    run(deep + "q 0 g BT (a) Tj ET", &implicit);
    EXPECT_TRUE(implicit);
    run(deep + "0 g q q BT (a) Tj ET", &implicit);
    EXPECT_FALSE(implicit);
}

TEST_F(ContentParser, InlineImageBecomesStream) {
    EXPECT_EQ(run("q BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI Q"), "q() BI(@0) Q() .");
    ASSERT_EQ(src.imos.size(), 1u);
    EXPECT_EQ(src.imos[0], std::string("<</Width 2/Height 2/BitsPerComponent 8/ColorSpace /DeviceGray/Length 4>>"
                                       "stream\n\x01\x02\x03\x04\nendstream"));
    // values through the value table, strings as hex, nested values kept
    EXPECT_EQ(run("BI /IM true /D [1 0] /F [/AHx] /DP <</K -1 /x (a)>> /Foo /RGB /L 3 ID\n616>\nEI"),
              "BI(@1) .");
    EXPECT_EQ(src.imos[1], "<</ImageMask true/Decode [1 0]/Filter [/ASCIIHexDecode]/DecodeParms <</K -1/x <61>>>"
                           "/Foo /DeviceRGB/Length 3>>stream\n616\nendstream");
    // filtered data without /L: the length of the bytes found up to EI
    EXPECT_EQ(run("BI /W 1 /H 1 /F /AHx ID 61> EI"), "BI(@2) .");
    EXPECT_NE(src.imos[2].find("/Length 4>>"), std::string::npos) << src.imos[2];
}

// The data of each kind of image, and the instruction after it.
TEST_F(ContentParser, InlineImageData) {
    struct row {
        const char *name;
        std::string in;
        std::string data;
    };
    const row rows[] = {
        {"ASCII85", "BI /F /A85 ID  9jqo^EI ~> EI Q", "9jqo^EI ~>"},
        {"ASCIIHex", "BI /F /AHx ID\n41 42> EI Q", "41 42> "},
        {"RunLength", "BI /F /RL ID \x03" "EI Q\x80 EI Q"s, "\x03" "EI Q\x80"s},
        {"DCT", "BI /F /DCT ID \xFF\xD8\xFF\xE0\x00\x06 EI \xFF\xD9 EI Q"s, "\xFF\xD8\xFF\xE0\x00\x06 EI \xFF\xD9"s},
        {"DCT without SOI", "BI /F /DCT ID \xFF\xE0\x00\x06 EI Q"s, "\xFF\xE0"s},
        {"known length", "BI /W 4 /H 1 /BPC 8 /CS /G ID EI Q EI Q", "EI Q"},
        {"CR LF after ID", "BI /W 4 /H 1 /BPC 8 /CS /G ID\r\n\r\nab EI Q", "\r\nab"},
        {"length key", "BI /L 2 /F /Fl ID EI EI Q", "EI"},
        {"EI then tab", "BI /F /Fl ID xEI\tQ EI Q", "xEI\tQ "},
        {"EI then a comment", "BI /F /Fl ID x EI %c\n EI Q", "x EI %c\n "},
        {"EI then a name", "BI /F /Fl ID x EI /Y Do", "x "},
        {"EI then a long word", "BI /F /Fl ID x EI abcd Q", "x "},
        {"EI then a short word", "BI /F /Fl ID x EI ab EI Q", "x EI ab "},
        {"EI then CR LF", "BI /F /Fl ID x EI\r\nQ", "x "},
        {"EI at the end", "BI /F /Fl ID x EI", "x "},
    };
    for (const row &r : rows) {
        src.imos.clear();
        src.registry.clear();
        std::string got = run(r.in);
        bool ends_at_image = r.in.size() >= 2 && r.in.compare(r.in.size() - 2, 2, "EI") == 0;
        std::string after = r.in.find("/Y Do") != std::string::npos ? " Do(/Y)" : ends_at_image ? "" : " Q()";
        EXPECT_EQ(got, "BI(@0)" + after + " .") << r.name;
        ASSERT_EQ(src.imos.size(), 1u) << r.name;
        EXPECT_EQ(imo_data(0), r.data) << r.name;
    }
}

TEST_F(ContentParser, InlineImageFaults) {
    // a length past the end of the data: EI is searched from the data's start
    EXPECT_EQ(run("BI /W 10 /H 10 /BPC 8 /CS /G ID \x01\x02 EI 5 w"), "BI(@0) w(5) .");
    EXPECT_EQ(imo_data(0), "\x01\x02 ");
    EXPECT_EQ(run("BI /L 900 ID ab EI Q 1 w"), "BI(@1) Q() w(1) .");
    EXPECT_EQ(imo_data(1), "ab ");
    EXPECT_NE(src.imos[1].find("/Length 3>>"), std::string::npos) << src.imos[1];
    // over bytes whose end is known, the same without reading to the end
    pgx_source s = src.source();
    const std::string text = "BI /L 900 ID ab EI 2 w";
    pgx_prs *prs = zep_pgx_prs_new_mem(&s, text.data(), text.size());
    EXPECT_EQ(instructions(core, prs), "BI(@2) w(2) .");
    zep_pgx_prs_delete(prs);
    // filters that cannot be read, and sizes that overflow, end only the image
    EXPECT_EQ(run("BI /F /JBIG2Decode ID xy EI 3 w"), "!6532 w(3) .");
    EXPECT_EQ(run("BI /F [/JPXDecode /Fl] ID xy EI 3 w"), "!6532 w(3) .");
    std::string msg;
    EXPECT_EQ(run("BI /W 100000 /H 100000 /BPC 8 /CS /CMYK ID xy EI 4 w"), "!6534 w(4) .");
    EXPECT_EQ(run("BI /W 1 /H 1 ID"), "!6402 .");
    EXPECT_EQ(run("BI /W 1 /H 1 5 6 ID x EI 1 w"), "!6516 w(1) .");
    EXPECT_EQ(run("BI /W 1 /CS [/Indexed /RGB 1 <00>] /BPC 8 /H 1 ID x EI 1 w"), "BI(@3) w(1) .");
    EXPECT_EQ(run("BI /CS [/RGB] ID x EI"), "!4302 .");
    EXPECT_EQ(run("BI /W 1 /H 1 /BPC 8 /CS /G ID\r\x01 EI 2 w"), "!6404 EI() w(2) .");
    EXPECT_EQ(run("BI /W 1 /H 1"), "!6530 .");
}

// Errors of the PDF object access carry the import block's numbers and texts:
// IMX_E_ILLEGAL_TOKEN_FILE names the token, not the parser.
TEST_F(ContentParser, ObjectAccessErrorTexts) {
    struct {
        const char *content;
        int err;
        const char *msg;
    } cases[] = {
        {"1 ] 2 w", 4302, "PDF format error detected in file 'memory' (zx_parse:"},
        {"BI /W 1 /H 1 /DP <<5 6>> ID x EI 1 w", 4342, "Name object expected (file 'memory')"},
        {"BI /W 1 /H 1 /DP [1 foo] ID x EI 1 w", 4304, "Illegal token 'foo' (file 'memory')"},
        {"BI /W 1 /H 1 /DP <</K tru>> ID x EI 1 w", 4304, "Illegal token 'tru' (file 'memory')"},
    };
    for (const auto &c : cases) {
        pgx_test::meminput in(next_obj++, c.content, 5);
        pgx_input pi = in.input();
        pgx_source s = src.source();
        pgx_prs *prs = zep_pgx_prs_new(&s, &pi, false, false);
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_pgx_prs_get_instr(prs); }, &msg), c.err) << c.content;
        EXPECT_EQ(msg.rfind(c.msg, 0), 0u) << msg;
        // the page goes on with the next instruction
        EXPECT_EQ(instructions(core, prs), "w(" + std::string(c.err == 4302 ? "2" : "1") + ") .");
        zep_pgx_prs_delete(prs);
    }
}

// The same image reached twice (a form drawn twice) is copied once.
TEST_F(ContentParser, InlineImageCopiedOnce) {
    const std::string form = "BI /W 1 /H 1 /BPC 8 /CS /G ID z EI";
    EXPECT_EQ(run(form, nullptr, 7), "BI(@0) .");
    EXPECT_EQ(run(form, nullptr, 7), "BI(@0) .");
    EXPECT_EQ(src.imos.size(), 1u);
    EXPECT_EQ(src.lookups, 2);
}

// Reading for names and numbers only gives the instructions, operand kinds,
// names, integers, errors and colour-space tracking of the full reading;
// only string bytes, composite texts and real values are left out. Read five
// bytes at a time, so strings cross buffer ends.
TEST_F(ContentParser, NamesOnlyReadsAsFullReading) {
    auto shape = [&](const std::string &content, bool names_only, bool *implicit, bool *texts_empty) {
        pgx_test::meminput in(next_obj++, content, 5);
        pgx_input pi = in.input();
        pgx_source s = src.source();
        pgx_prs *prs = zep_pgx_prs_new(&s, &pi, false, false);
        zep_pgx_prs_set_names_only(prs, names_only);
        std::string out;
        *texts_empty = true;
        for (int n = 0; n < 1000; ++n) {
            pgx_token t = PGX_TOK_EOF;
            const int err = raised(core, [&] { t = zep_pgx_prs_get_instr(prs); });
            out += ' ';
            if (err) {
                out += "!" + std::to_string(err);
                continue;
            }
            if (t == PGX_TOK_EOF) break;
            out += op_table[t].name;
            for (int i = 0; i < zep_pgx_prs_argc(prs); ++i) {
                const pgx_token k = zep_pgx_prs_type(prs, i);
                out += ' ' + std::to_string(k);
                if (k == PGX_TOK_NAME) out += zep_pgx_prs_cptr(prs, i);
                if (k == PGX_TOK_INTEGER || k == PGX_TOK_REAL) out += '=' + std::to_string(zep_pgx_prs_ival(prs, i));
                if ((k == PGX_TOK_STRING || k == PGX_TOK_ARRAY_BEGIN || k == PGX_TOK_DICT_BEGIN) &&
                    zep_bas_bs_length(zep_pgx_prs_sval(prs, i)) != 0)
                    *texts_empty = false;
            }
        }
        *implicit = zep_pgx_prs_get_implicit_cs(prs);
        zep_pgx_prs_delete(prs);
        return out;
    };
    const char *const rows[] = {
        "BT /F1 9.96 Tf [(W)80(o\\)r\\(ds\\051)-333.5(a\\\n(nested) b)]TJ ET",
        "[(a]b) <41 42> [(])] <<(>>)>>] TJ /F2 -1.5 Tf (x) Tj",
        "/P <</MCID 3 /S (x)>> BDC /Tag (y) DP EMC",
        "(a\\12) Tj (\\0) Tj (\\1234) Tj (\\\r\n) Tj 3 Tr (q) Tj",
        "1 ] 2 w >> 3 w (tail",
        "[(open /F1 Tf",
        "<41x 1 w <4 /F3 1 Tf",
        "1 2 3 rg BI /W 2 /H 1 /BPC 8 /CS /RGB /DP <</S (str)>> ID abcdefEI /F4 12 Tf",
        "BI /W 1 /H 1 /BPC 8 /CS /G /F /AHx ID 41 > EI (s) Tj",
        "q 1 0 0 RG 2 Tr ET (x) Tj Q 0.5 0.25 re f",
        "1.5.5 w -.5 w 3. w 12345678901234567890.5 w 1.000000000000000000000001 w 2.5",
    };
    for (const char *r : rows) {
        bool implicit_full = false, implicit_names = false, full_texts = false, names_texts = false;
        const std::string full = shape(r, false, &implicit_full, &full_texts);
        const std::string names = shape(r, true, &implicit_names, &names_texts);
        EXPECT_EQ(names, full) << r;
        EXPECT_EQ(implicit_names, implicit_full) << r;
        EXPECT_TRUE(names_texts) << r;
    }
}

int stop_check(void *) { return 1; }
void stop_action(bas_core *core, bas_intr *, int reason) { zep_bas_raise(core, BAS_E_INTR_CALLBACK, reason); }

// A long run of unknown words still polls the interrupt check, and its error
// passes through an inline image's own error handling.
TEST_F(ContentParser, InterruptStopsParsing) {
    zep_bas_intr_set_callbacks(&core->intr, stop_check, stop_action, nullptr);
    std::string words;
    for (int i = 0; i < 200000; ++i) words += "xx ";
    EXPECT_EQ(run(words), "!1085 .");
    zep_bas_intr_set_callbacks(&core->intr, stop_check, stop_action, nullptr);
    core->intr.counter = 0;
    std::string numbers;
    for (int i = 0; i < 300000; ++i) numbers += "1 ";
    EXPECT_EQ(run("BI /W 1 /H 1 /Foo [" + numbers + "] ID x EI 2 w").substr(0, 6), "!1085 ");
}

}  // namespace
