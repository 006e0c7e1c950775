// Helpers of the font tests: a big-endian byte builder for hostile font
// fixtures, whole-file reads, the output lines of an oracle command and a
// font image owned by the record.
#ifndef ZEP_TESTS_SUPPORT_FNT_TESTDATA_H
#define ZEP_TESTS_SUPPORT_FNT_TESTDATA_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_core.h"
#include "fonts/fnt_font.h"

namespace fnt_test {

struct be {
    std::string s;
    be &u8(unsigned v) {
        s.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    be &u16(unsigned v) { return u8(v >> 8).u8(v); }
    be &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    be &raw(const std::string &b) {
        s += b;
        return *this;
    }
    be &zeros(size_t n) {
        s.append(n, '\0');
        return *this;
    }
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string &path) { return std::ifstream(path).good(); }

// The lines a shell command prints, or none when it fails.
inline std::vector<std::string> command_lines(const std::string &cmd) {
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    if (pclose(p) != 0) lines.clear();
    return lines;
}

// The record owns a copy of bytes, as for an embedded program; with no
// spare byte the sanitizer sees a read one past the image.
inline void give_image(bas_core *core, fnt_font &font, const std::string &bytes, size_t spare = 1) {
    auto *img = static_cast<unsigned char *>(zep_bas_malloc_impl(core, bytes.size() + spare, "test"));
    std::memcpy(img, bytes.data(), bytes.size());
    font.image = img;
    font.image_length = bytes.size();
    font.arrflags |= FNT_A_OWN_FONTIMG;
}

}  // namespace fnt_test

#endif
