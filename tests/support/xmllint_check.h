// xmllint's verdict on a text, for the tests that check XML the library
// reads or writes.
#ifndef ZEP_TESTS_SUPPORT_XMLLINT_CHECK_H
#define ZEP_TESTS_SUPPORT_XMLLINT_CHECK_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when xmllint reports no error. A namespace error (an unbound prefix)
// leaves its exit code 0 but is an error all the same, and a
// namespace-aware parser refuses it. options: more of xmllint's options
// (such as a schema to validate against).
inline bool xmllint_accepts(const std::string &text, const std::string &options = "") {
    char name[] = "/tmp/zep_xmp_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    FILE *f = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const std::string log = std::string(name) + ".log";
    const std::string cmd = "xmllint --noout --nonet " + options + " " + name + " >" + log + " 2>&1";
    const int rc = std::system(cmd.c_str());
    const bool error_said = read_file(log).find("error") != std::string::npos;
    std::remove(name);
    std::remove(log.c_str());
    return rc == 0 && !error_said;
}

#endif
