// Sends a test core's log to a file of its own, for tests that check what
// was logged; the file goes at the end of the test.
#ifndef ZEP_TESTS_SUPPORT_ZEP_LOGFILE_H
#define ZEP_TESTS_SUPPORT_ZEP_LOGFILE_H

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bas_core.h"
#include "core/bas_logg.h"

struct log_file {
    std::string name = "/tmp/zep_test_log_" + std::to_string(getpid()) + ".log";
    log_file(bas_core *core, const char *classes) {
        std::remove(name.c_str());
        std::string opts = "header=false flush filename=" + name + " classes={" + classes + "}";
        zep_bas_set_logg_options(core, opts.c_str());
    }
    ~log_file() { std::remove(name.c_str()); }
    log_file(const log_file &) = delete;
    log_file &operator=(const log_file &) = delete;
    std::string text() const {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

#endif
