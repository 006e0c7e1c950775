// A fresh directory under /tmp for tests that need files on disk, removed
// with its content at the end.
#ifndef ZEP_TESTS_SUPPORT_ZEP_TEMPDIR_H
#define ZEP_TESTS_SUPPORT_ZEP_TEMPDIR_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

struct temp_dir {
    std::string path;
    temp_dir() {
        char tmpl[] = "/tmp/zep_test_XXXXXX";
        const char *made = mkdtemp(tmpl);
        path = made ? made : "";
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    // Writes name (directories below path created as needed); the full name.
    std::string put(const std::string &name, const std::string &content) const {
        std::string full = path + "/" + name;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
};

#endif
