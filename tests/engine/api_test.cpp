// The exported functions seen from a C++ client: error handler, call log.
#include <gtest/gtest.h>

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
