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

}  // namespace
