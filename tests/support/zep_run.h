// Runs a shell command for tests that check against Debian's tools and
// returns what it wrote to standard output.
#ifndef ZEP_TESTS_SUPPORT_ZEP_RUN_H
#define ZEP_TESTS_SUPPORT_ZEP_RUN_H

#include <cstdio>
#include <string>

inline std::string zep_test_run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

#endif
