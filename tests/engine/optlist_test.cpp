// Option lists as a client writes them: ZEP_set_option and the call log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zep.h"
#include "tests/support/zep_test.h"

namespace {

// A fresh folder for the log files of one test, removed with its files.
struct temp_dir {
    std::string path;
    temp_dir() {
        char tmpl[] = "/tmp/zep_optlist_XXXXXX";
        const char *d = mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        path = d ? d : "/tmp";
    }
    ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char *name) const { return path + "/" + name; }
};

std::string slurp(const std::string &name) {
    std::string out;
    FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(ClientOptionList, NamesIgnoreATurkishLocale) {
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) GTEST_SKIP() << "locale tr_TR.UTF-8 missing";
    ZEP *p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "TIMEOUT=5 OBJORIENT NOUNICAPLANG8"); }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    std::setlocale(LC_ALL, "C");
}

// The call log shows option lists with every password value masked whole.
TEST(ClientOptionList, CallLogMasksPasswords) {
    temp_dir dir;
    std::string log = dir.file("calls.log");
    const char *const lists[] = {
        "password=ab{SECRET1 SECRET2}tail",
        "password=a\\{SECRET",
        "masterpassword={SECRET SECRET} userpassword=SECRET",
        "password[]=SECRET",
        "password[x]=SECRET",
        "password=}SECRET",
        "password[9]={\xC3\xA4\xC3\xB6\xC3\xBCSECRET}",
    };
    // a handle ends its work at an exception: one handle per list
    const std::string setup = "logging={filename=" + log + "} binding=Java unicaplang";
    for (const char *list : lists) {
        ZEP *p = ZEP_new();
        ASSERT_EQ(raised(p, [&] { ZEP_set_option(p, setup.c_str()); }), 0);
        // a missing file is no exception (the open returns -1); a malformed
        // list is: either way the call line is logged
        raised(p, [&] { ZEP_open_document(p, "a.pdf", 0, list); });
        ZEP_delete(p);
    }
    std::string text = slurp(log);
    EXPECT_NE(text.find("ZEP_open_document"), std::string::npos);
    EXPECT_NE(text.find("\"password[9]={****}\""), std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("RET"), std::string::npos) << text;
}

// Lengths in brackets that a client of a Unicode binding can write get
// option errors: a binding and text format that leave the unit open, a count
// that ends inside a character, a value that is cut short.
TEST(ClientOptionList, LengthPrefixesUnderUnicodeBindings) {
    struct lcase {
        const char *setup, *list;
        int errnum;
        const char *msg;
    } cases[] = {
        {"binding=C++ unicaplang", "userlog[3]=abc", 1466, "Option 'userlog': Illegal value length '3'"},
        {"binding=Java unicaplang apitextformat=utf8", "userlog[3]=abc", 1466,
         "Option 'userlog': Illegal value length '3'"},
        {"unicaplang apitextformat=utf16", "userlog[3]=abc", 1466, nullptr},
        {"binding=Java unicaplang", "userlog[1]=\xF0\x9F\x98\x80", 1466, nullptr},
        {"binding=Java unicaplang", "userlog[2]=\xF0\x9F\x98\x80", 0, nullptr},
        {"binding=Java unicaplang", "userlog[3]=\xF0\x9F\x98\x80", 1468, nullptr},
        {"binding=Java unicaplang", "userlog[1]=\xC3", 1468, nullptr},
        {"binding=Java unicaplang", "userlog[1]=\x80", 1466, nullptr},
        {"binding=Java unicaplang", "userlog[2]=\xC3\xA4" "b", 0, nullptr},
        {"binding=C++ unicaplang apitextformat=utf16", "userlog[1]={\xC3\xA4}", 0, nullptr},
        {"binding=C++ unicaplang apitextformat=utf32", "userlog[1]=\xF0\x9F\x98\x80", 0, nullptr},
        {"binding=C++ unicaplang apitextformat=utf8", "userlog[1]=\xC3", 0, nullptr},
        {"binding=C++ unicaplang", "\x01userlog[3]=abc", 0, nullptr},
    };
    for (const lcase &c : cases) {
        SCOPED_TRACE(c.list);
        ZEP *p = ZEP_new();
        ASSERT_EQ(raised(p, [&] { ZEP_set_option(p, c.setup); }), 0) << c.setup;
        EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, c.list); }), c.errnum) << ZEP_get_errmsg(p);
        if (c.msg) {
            EXPECT_STREQ(ZEP_get_errmsg(p), c.msg);
        }
        ZEP_delete(p);
    }
}

bool exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }

// A file name read from a list of UTF-8 strings loses its byte-order mark.
TEST(ClientOptionList, LoggingFileNameOfAUtf8List) {
    temp_dir dir;
    std::string a = dir.file("a.log"), b = dir.file("b.log");
    ZEP *p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "unicaplang"); }), 0);
    const std::string list_a = "logging={filename=" + a + "}";
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, list_a.c_str()); }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    EXPECT_TRUE(exists(a));
    p = ZEP_new();
    const std::string list_b = "logging={\xEF\xBB\xBF" "filename=" + b + "}";
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, list_b.c_str()); }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    EXPECT_TRUE(exists(b));
}

// An empty logging list switches logging on with the default file.
TEST(ClientOptionList, EmptyLoggingList) {
    temp_dir dir;
    std::string name = dir.file("default.log");
    setenv("ZEPLOGFILE", name.c_str(), 1);
    ZEP *p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "logging={}"); }), 0) << ZEP_get_errmsg(p);
    ZEP_get_errnum(p);
    ZEP_delete(p);
    unsetenv("ZEPLOGFILE");
    EXPECT_NE(slurp(name).find("ZEP_get_errnum("), std::string::npos);
}

}  // namespace
