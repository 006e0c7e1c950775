// Font-file scan and registration over Debian font files: an sfnt file, a
// Type 1 file with its AFM sibling, a collection, and a file that is no font.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/bas_resource.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_fontscan.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

const char *const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const nimbus = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char *const noto_ttc = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

class FontScan : public core_fixture {
protected:
    void SetUp() override { zep_fnt_register_errtab(core); }
    std::vector<std::string> names_of(const char *path) {
        char *names[FNT_SCAN_MAXNAMES] = {};
        EXPECT_EQ(zep_fnt_get_fontnames(core, names, path), 0) << zep_bas_get_errmsg(core);
        std::vector<std::string> out;
        for (char *n : names)
            if (n) {
                out.emplace_back(n);
                zep_bas_free(core, n);
            }
        return out;
    }
    std::string resource(const char *category, const std::string &name) {
        const char *v = zep_bas_find_resource(core, category, name.c_str());
        return v ? v : "";
    }
};

TEST_F(FontScan, SfntAndType1Files) {
    struct row {
        const char *path, *name, *afm;
    };
    const row rows[] = {{dejavu, "DejaVu Sans,Book", nullptr},
                        {nimbus, "Nimbus Sans", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        if (!std::filesystem::exists(r.path)) continue;
        EXPECT_EQ(names_of(r.path), std::vector<std::string>{r.name});
        EXPECT_EQ(resource("FontOutline", r.name), "");  // asking for names registers nothing
        EXPECT_EQ(zep_fnt_get_fontnames(core, nullptr, r.path), 0);
        EXPECT_EQ(resource("FontOutline", r.name), r.path);
        if (r.afm) {
            EXPECT_EQ(resource("FontAFM", r.name), r.afm);
        }
        // the other names lead to the registered one
        EXPECT_EQ(resource("FontnameAlias", r.path == dejavu ? "DejaVuSans" : "NimbusSans-Regular"), r.name);
    }
}

TEST_F(FontScan, CollectionMembers) {
    if (!std::filesystem::exists(noto_ttc)) GTEST_SKIP() << "fonts-noto-cjk missing";
    const auto names = names_of(noto_ttc);
    ASSERT_GE(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(zep_fnt_get_fontnames(core, nullptr, noto_ttc), 0);
    for (const auto &n : names) EXPECT_EQ(resource("FontOutline", n), noto_ttc) << n;
}

TEST_F(FontScan, OtherFilesArePassedOver) {
    temp_dir dir;
    const std::string junk = dir.path + "/junk.ttf";
    std::ofstream(junk) << "this is not a font at all, only text";
    EXPECT_TRUE(names_of(junk.c_str()).empty());
    EXPECT_TRUE(names_of((dir.path + "/missing.ttf").c_str()).empty());
    EXPECT_EQ(zep_bas_find_resource_name(core, "FontOutline", junk.c_str()), nullptr);
}

}  // namespace
