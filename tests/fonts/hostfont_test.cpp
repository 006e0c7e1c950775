// Host fonts: the sfnt image assembled over a provider. The real-font case
// uses a provider over a Debian font file (names from name IDs 4 and 6).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fonts/fnt_errnum.h"
#include "fonts/fnt_hostfont.h"
#include "tests/support/zep_test.h"

namespace {

const char *const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

uint32_t be32(const unsigned char *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
unsigned be16(const unsigned char *p) { return unsigned(p[0] << 8 | p[1]); }

// A font as tag-ordered tables with its names and format.
struct fake_font {
    std::string full, ps;
    int format = FNT_HF_TRUETYPE;
    std::vector<std::pair<uint32_t, std::string>> tables;
    uint32_t unreadable = 0;
    int opened = 0;
};

fnt_hostfont_provider provider_of(fake_font &ff) {
    fnt_hostfont_provider p{};
    p.opaque = &ff;
    p.open = [](void *o, const char *, char *full, char *ps) -> void * {
        auto *f = static_cast<fake_font *>(o);
        ++f->opened;
        std::strncpy(full, f->full.c_str(), 255);
        std::strncpy(ps, f->ps.c_str(), 255);
        return f;
    };
    p.format = [](void *, void *font) { return static_cast<fake_font *>(font)->format; };
    p.tables = [](void *, void *font, uint32_t *tags, int cap) {
        auto *f = static_cast<fake_font *>(font);
        int n = 0;
        for (const auto &t : f->tables)
            if (n < cap) tags[n++] = t.first;
        return n;
    };
    p.table = [](void *, void *font, uint32_t tag, const unsigned char **data, size_t *len) {
        auto *f = static_cast<fake_font *>(font);
        if (tag == f->unreadable) return 0;
        for (const auto &t : f->tables)
            if (t.first == tag) {
                *data = reinterpret_cast<const unsigned char *>(t.second.data());
                *len = t.second.size();
                return 1;
            }
        return 0;
    };
    p.close = [](void *, void *) {};
    return p;
}

// The tables of an sfnt file in directory order, and name IDs 4 and 6
// (Windows Unicode records, ASCII only).
bool read_sfnt(const char *path, fake_font &ff) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string s((std::istreambuf_iterator<char>(in)), {});
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    const unsigned n = be16(b + 4);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char *e = b + 12 + 16 * i;
        ff.tables.emplace_back(be32(e), s.substr(be32(e + 8), be32(e + 12)));
    }
    for (const auto &[tag, data] : ff.tables) {
        if (tag != 0x6E616D65u) continue;  // 'name'
        const auto *t = reinterpret_cast<const unsigned char *>(data.data());
        const unsigned count = be16(t + 2), strings = be16(t + 4);
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char *r = t + 6 + 12 * i;
            if (be16(r) != 3 || be16(r + 2) != 1) continue;
            std::string v;
            for (unsigned k = 0; k + 1 < be16(r + 8); k += 2) v += static_cast<char>(t[strings + be16(r + 10) + k + 1]);
            if (be16(r + 6) == 4) ff.full = v;
            if (be16(r + 6) == 6) ff.ps = v;
        }
    }
    return true;
}

class HostFont : public core_fixture {
protected:
    fnt_font font;
    void SetUp() override {
        zep_fnt_register_errtab(core);
        zep_fnt_init_font(core, &font);
    }
};

TEST_F(HostFont, ImageOfDejaVuSansHasTheSourceTables) {
    fake_font ff;
    if (!read_sfnt(dejavu, ff)) GTEST_SKIP() << "fonts-dejavu-core missing";
    ASSERT_EQ(ff.full, "DejaVu Sans");
    const fnt_hostfont_provider p = provider_of(ff);
    for (const std::string &name : {ff.full, ff.ps}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(zep_fnt_get_hostfont(&font, &p, name.c_str(), 0), 1) << zep_bas_get_errmsg(core);
        EXPECT_STREQ(font.format_name, "TTF");
        EXPECT_EQ(font.host_font, 1);
        const unsigned char *img = font.image;
        ASSERT_GE(font.image_length, 12u);
        EXPECT_EQ(be32(img), 0x00010000u);
        ASSERT_EQ(be16(img + 4), ff.tables.size());
        size_t total = 12 + 16 * ff.tables.size();
        for (size_t i = 0; i < ff.tables.size(); ++i) {
            const unsigned char *e = img + 12 + 16 * i;
            const std::string &src = ff.tables[i].second;
            EXPECT_EQ(be32(e), ff.tables[i].first);
            ASSERT_LE(size_t(be32(e + 8)) + be32(e + 12), font.image_length);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(img + be32(e + 8)), be32(e + 12)), src);
            total += src.size();
        }
        EXPECT_EQ(font.image_length, total);  // tables unpadded, buffer cut
    }
}

TEST_F(HostFont, OffsetTableAndChecksums) {
    fake_font ff{"F", "F-PS", FNT_HF_OPENTYPE_PS, {}, 0, 0};
    for (uint32_t i = 0; i < 20; ++i) ff.tables.emplace_back(0x61616161u + i, std::string("\x01\x02\x03\x04\x05", 5));
    const fnt_hostfont_provider p = provider_of(ff);
    ASSERT_EQ(zep_fnt_get_hostfont(&font, &p, "F-PS", 0), 1) << zep_bas_get_errmsg(core);
    const unsigned char *img = font.image;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(img), 4), "OTTO");
    EXPECT_EQ(be16(img + 6), 256u);
    EXPECT_EQ(be16(img + 8), 4u);
    EXPECT_EQ(be16(img + 10), 64u);
    EXPECT_STREQ(font.format_name, "OTF");
    // the last word filled with zero bytes: 0x01020304 + 0x05000000
    EXPECT_EQ(be32(img + 12 + 4), 0x06020304u);
    EXPECT_EQ(be32(img + 12 + 8), 12u + 16 * 20);
    EXPECT_EQ(be32(img + 12 + 16 + 8), 12u + 16 * 20 + 5);
}

TEST_F(HostFont, RefusalsAndFailures) {
    struct row {
        const char *what, *name, *full;
        int format;
        uint32_t unreadable;
        int quiet, result, errnum, raised;
    };
    const row rows[] = {
        {"dot name, never asked", ".Hidden", "F", FNT_HF_TRUETYPE, 0, 0, 0, FNT_E_HOST_FONT_NOT_FOUND, 0},
        {"replaced by a system font", "F", "Fallback", FNT_HF_TRUETYPE, 0, 0, -1, FNT_E_HOST_FONT_NOT_FOUND, 0},
        {"replaced, quiet", "F", "Fallback", FNT_HF_TRUETYPE, 0, 1, 0, FNT_E_HOST_FONT_NOT_FOUND, 0},
        {"Type 1", "F", "F", FNT_HF_TYPE1, 0, 0, 0, 0, 0},
        {"bitmap", "F", "F", FNT_HF_BITMAP, 0, 0, -9, 0, FNT_E_FONT_FORMAT_UNSUPPORTED},
        {"unknown format", "F", "F", 9, 0, 0, -9, 0, FNT_E_FONT_FORMAT_UNSUPPORTED},
        {"unreadable table", "F", "F", FNT_HF_TRUETYPE, 0x62626262u, 0, 0, FNT_E_LOAD_HOST_FONT, 0},
        {"image below 45 bytes", "F", "F", FNT_HF_TRUETYPE, 0, 0, -1, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fake_font ff{r.full, "", r.format, {{0x61616161u, "abcd"}}, r.unreadable, 0};
        if (std::strcmp(r.what, "image below 45 bytes") != 0) ff.tables.emplace_back(0x62626262u, std::string(40, 'b'));
        const fnt_hostfont_provider p = provider_of(ff);
        zep_bas_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
        int res = -9;
        const int err = raised(core, [&] { res = zep_fnt_get_hostfont(&font, &p, r.name, r.quiet); });
        EXPECT_EQ(err, r.raised);
        EXPECT_EQ(res, r.result);
        if (r.errnum) {
            EXPECT_EQ(zep_bas_get_errnum(core), r.errnum);
        }
        if (r.name[0] == '.') {
            EXPECT_EQ(ff.opened, 0);
        }
        EXPECT_EQ(font.image, nullptr);
    }
}

}  // namespace
