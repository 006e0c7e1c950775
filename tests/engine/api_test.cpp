// The exported functions seen from a C++ client: error handler, call log.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "engine/zep_object.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

// A log file of its own for one test; removed again at the end.
struct temp_log {
    std::string path;
    temp_log() {
        static int n = 0;
        path = "/tmp/zep_engine_api_" + std::to_string(getpid()) + "_" + std::to_string(++n) + ".log";
        std::remove(path.c_str());
    }
    ~temp_log() { std::remove(path.c_str()); }
    std::string options(const char *extra = "") const {
        return "logging={filename=" + path + " " + extra + "}";
    }
    std::string text() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Numbers in the call log do not follow the process locale.
TEST(EngineApi, CallLogNumbersIgnoreTheLocale) {
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 missing";
    temp_log log;
    ZEP *p = ZEP_new();
    ZEP_set_option(p, log.options().c_str());
    int errnum = raised(p, [&] { ZEP_opath_get_number(p, 0, "/Root/Pages/Kids[%d]/%f", 1234567, 1.5); });
    ZEP_delete(p);
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(errnum, 0);
    EXPECT_NE(log.text().find("/*\"/Root/Pages/Kids[%d]/%f\"*/ \"/Root/Pages/Kids[1234567]/1.500000\")\n"),
              std::string::npos)
        << log.text();
}

// A simple entry logs its call line and its result line, or neither.
TEST(EngineApi, OpaqueCallLogsEntryWithExit) {
    temp_log log;
    int mine = 0;
    for (const char *level : {"", "classes={api 2}"}) {
        ZEP *p = ZEP_new2(nullptr, &mine);
        ZEP_set_option(p, log.options(level).c_str());
        EXPECT_EQ(ZEP_get_opaque(p), &mine);
        ZEP_delete(p);
        std::string text = log.text();
        EXPECT_EQ(count(text, "ZEP_get_opaque(zep_"), 1u) << level << text;
        EXPECT_EQ(count(text, "/* [0x"), 1u) << level << text;
        std::remove(log.path.c_str());
    }
}

// The log with its clock times and handle addresses masked.
std::string masked(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        auto dig = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
        if (text.compare(i, 2, "0x") == 0) {
            out += "0x#";
            for (i += 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
            }
        } else if (dig(i) && dig(i + 1) && i + 7 < text.size() && text[i + 2] == ':' && text[i + 5] == ':') {
            out += "T";
            i += 8;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The call log is written in blocks, yet holds what the line-at-a-time log
// holds, and a failed call is in the file before the client sees the error.
TEST(EngineApi, BufferedCallLogMatchesTheFlushedOne) {
    std::string logs[2];
    for (int flushed = 0; flushed < 2; ++flushed) {
        temp_log log;
        ZEP *p = ZEP_new();
        ZEP_set_option(p, log.options(flushed ? "flush classes={api 2}" : "classes={api 2}").c_str());
        // past the block size several times
        for (int i = 0; i < 3000; ++i) ZEP_get_opaque(p);
        int errnum = raised(p, [&] { ZEP_close_page(p, 3); });
        EXPECT_EQ(errnum, 8200);
        const std::string seen = log.text();
        EXPECT_NE(seen.find("[Last exception 8200 in "), std::string::npos) << flushed;
        EXPECT_EQ(count(seen, "ZEP_get_opaque(zep_"), 3000u) << flushed;
        ZEP_get_opaque(p);
        ZEP_delete(p);
        logs[flushed] = masked(log.text());
        // what was there at the error is how the log begins
        EXPECT_EQ(logs[flushed].rfind(masked(seen), 0), 0u) << flushed;
        EXPECT_EQ(count(logs[flushed], "ZEP_get_opaque(zep_"), 3001u) << flushed;
    }
    EXPECT_EQ(logs[0], logs[1]);
}

void throwing_handler(ZEP *p, const char *message) {
    std::fprintf(stderr, "handler: %s\n", message);
    zep_throw(p, "C", "handler", "again");
}

TEST(EngineApiDeathTest, RaiseInsideTheErrorHandlerIsAPanic) {
    EXPECT_EXIT(
        {
            ZEP *p = ZEP_new2(throwing_handler, nullptr);
            ZEP_close_page(p, 3);
        },
        testing::ExitedWithCode(99), "handler: \\[8200\\] ZEP_close_page: Invalid page handle 3\n.*"
                                     "fatal exception: error raised inside the error handler: \\[1001\\] zep_throw");
}

std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page: the text "A" and a 30 x 30 gray image.
std::string text_image_pdf() {
    return pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
         "/Resources << /Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >> >> >>",
         stream("", "BT /F1 10 Tf 100 700 Td (A) Tj ET q 20 0 0 20 50 50 cm /Im0 Do Q"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
         stream("/Type /XObject /Subtype /Image /Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string(900, '\x40'))});
}

// ZEP_deflate_unicode has no entry step: it leaves a recorded error as it
// is and still answers on a handle retired by an error.
TEST(EngineApi, DeflateUnicodeLeavesTheErrorStateAlone) {
    static const uint16_t units[] = {0x41, 0xE9};
    ZEP *p = ZEP_new();
    int bad = -1;
    EXPECT_EQ(ZEP_open_document(p, "/nonexistent/zep.pdf", 0, ""), -1);
    const int recorded = ZEP_get_errnum(p);
    ASSERT_NE(recorded, 0);
    const char *s = ZEP_deflate_unicode(p, units, 4, 2, &bad);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "A\xE9");
    EXPECT_EQ(ZEP_get_errnum(p), recorded);
    EXPECT_STREQ(ZEP_get_apiname(p), "ZEP_open_document");
    // retired
    EXPECT_EQ(raised(p, [&] { ZEP_close_page(p, 3); }), 8200);
    s = ZEP_deflate_unicode(p, units, 2, 2, &bad);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "A");
    EXPECT_EQ(ZEP_get_errnum(p), 8200);
    EXPECT_STREQ(ZEP_get_apiname(p), "ZEP_close_page");
    // the handle still refuses work
    EXPECT_EQ(ZEP_open_document(p, "/nonexistent/zep.pdf", 0, ""), -1);
    EXPECT_EQ(ZEP_get_errnum(p), 8200);
    EXPECT_EQ(ZEP_deflate_unicode(nullptr, units, 2, 2, &bad), nullptr);
    ZEP_delete(p);
}

// ZEP_get_image_info ends like every call: its result line follows each
// call line in the log, the record's and the end's (null).
TEST(EngineApi, ImageInfoWritesItsResultLine) {
    temp_log log;
    const std::string pdf = text_image_pdf();
    ZEP *p = ZEP_new();
    int images = 0;
    EXPECT_EQ(raised(p, [&] {
        ZEP_set_option(p, log.options().c_str());
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "");
        const int page = ZEP_open_page(p, doc, 1, "granularity=glyph");
        while (ZEP_get_image_info(p, page)) ++images;
    }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    EXPECT_EQ(images, 1);
    const std::string text = log.text();
    const std::string call = "ZEP_get_image_info(zep_";
    EXPECT_EQ(count(text, call), 2u) << text;
    for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        const size_t eol = text.find('\n', at);
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(text.compare(eol + 1, 1, "["), 0) << text.substr(at, 80);
    }
}

// The format of the last string: ZEP_get_zepml records UTF-8; under a
// restricted Unicode binding with unicaplang8 text is UTF-8 too, only the
// emptycheck answer is UTF-16.
TEST(EngineApi, UnicodeFormatOfTheLastString) {
    const std::string pdf = text_image_pdf();
    ZEP *p = ZEP_new();
    int formats[4] = {};
    std::string text, empty;
    EXPECT_EQ(raised(p, [&] {
        ZEP_set_option(p, "outputformat=utf16");
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "zepml={}");
        const int page = ZEP_open_page(p, doc, 1, "granularity=glyph");
        int len = 0;
        if (ZEP_get_text(p, page, &len)) formats[0] = ZEP_get_unicode_format(p);
        ZEP_close_page(p, page);
        ZEP_process_page(p, doc, 0, "zepml={trailer}");
        if (ZEP_get_zepml(p, doc, &len, "")) formats[1] = ZEP_get_unicode_format(p);
        ZEP_close_document(p, doc);
        ZEP_set_option(p, "binding=Java unicaplang unicaplang8");
        const int doc2 = ZEP_open_document(p, "t.pdf", 0, "");
        const int g = ZEP_open_page(p, doc2, 1, "granularity=glyph");
        if (const char *t = ZEP_get_text(p, g, &len)) {
            text.assign(t, static_cast<size_t>(len));
            formats[2] = ZEP_get_unicode_format(p);
        }
        const int e = ZEP_open_page(p, doc2, 1, "emptycheck");
        if (const char *t = ZEP_get_text(p, e, &len)) {
            for (int i = 0; i < len; ++i) empty += static_cast<char>(reinterpret_cast<const uint16_t *>(t)[i]);
            formats[3] = ZEP_get_unicode_format(p);
        }
    }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    EXPECT_EQ(formats[0], 7);
    EXPECT_EQ(formats[1], 5);
    EXPECT_EQ(formats[2], 5);
    EXPECT_EQ(text, "A");
    EXPECT_EQ(formats[3], 7);
    EXPECT_EQ(empty, "notempty");
}

}  // namespace
