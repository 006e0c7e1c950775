// Option lists as a client writes them: ZEP_set_option and the call log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zep.h"

namespace {

// Runs ZEP_set_option in a client frame; the error number, 0 for none.
int set_option(ZEP *p, const char *list) {
    volatile int errnum = 0;
    ZEP_TRY(p) { ZEP_set_option(p, list); }
    ZEP_CATCH(p) { errnum = ZEP_get_errnum(p); }
    return errnum;
}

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

[[maybe_unused]] std::string slurp(const std::string &name) {
    std::string out;
    FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(client_optlist, names_ignore_a_turkish_locale) {
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) GTEST_SKIP() << "locale tr_TR.UTF-8 missing";
    ZEP *p = ZEP_new();
    EXPECT_EQ(set_option(p, "TIMEOUT=5 OBJORIENT NOUNICAPLANG8"), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
