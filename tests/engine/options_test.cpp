// Global options on a handle: what is applied and what is recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/bas_resource.h"
#include "core/bas_string.h"
#include "engine/zep_object.h"
#include "tests/support/zep_test.h"

namespace {

// Applies option lists to fresh handles and compares the fields they set, the text recorded in
// p->options and the resources found afterwards. Each list that succeeds is appended to the
// record, with the byte 0x04 between lists, while empty, null and failing lists leave it
// unchanged. The record function reads that text by its length and gives an empty string while
// nothing has been recorded.
std::string record(ZEP *p) {
    if (!p->options) return "";
    return std::string(zep_bas_bs_get_cptr(p->options), zep_bas_bs_length(p->options));
}

TEST(GlobalOptions, AppliedAndRecorded) {
    ZEP *p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, ""); }), 0);
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, nullptr); }), 0);
    EXPECT_EQ(record(p), "");
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "outputformat=utf32 apitextformat=utf16 objorient disablepool"); }), 0);
    EXPECT_EQ(p->textformat, 10);
    EXPECT_EQ(p->core->apitextformat, 7);
    EXPECT_EQ(p->core->objorient, 1);
    EXPECT_EQ(p->core->disablepool, 1);
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "inputcallbackperiod=3 noobjorient"); }), 0);
    // The value is stored multiplied by 1000, so 3 becomes 3000.
    EXPECT_EQ(p->core->pollperiod, 3000);
    EXPECT_EQ(p->core->objorient, 0);
    EXPECT_EQ(record(p), "outputformat=utf32 apitextformat=utf16 objorient disablepool\x04"
                         "inputcallbackperiod=3 noobjorient");
    ZEP_delete(p);

    // unicaplang8 wins over a restricted binding; a failing list is not recorded
    p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "binding=Python unicaplang unicaplang8"); }), 0);
    EXPECT_EQ(p->textformat, 5);
    EXPECT_STREQ(p->core->binding, "Python");
    ZEP_delete(p);
    p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "binding=Python unicaplang"); }), 0);
    EXPECT_EQ(p->textformat, 7);
    // With this binding and unicaplang the text format is fixed at 7, and asking for another one
    // raises 8000.
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "outputformat=utf32"); }), 8000);
    EXPECT_EQ(record(p), "binding=Python unicaplang");
    ZEP_delete(p);

    p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "timeout=-1"); }), 1412);
    EXPECT_EQ(record(p), "");
    ZEP_delete(p);
    p = ZEP_new();
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "mmiolimit=10"); }), 0);
    EXPECT_EQ(p->core->mmiolimit, 10u * 1048576u);
    ZEP_delete(p);
}

// Resource options fill their categories; the resource file is read at
// the next lookup.
TEST(GlobalOptions, ResourceOptionsTakeEffect) {
    // The process number keeps test processes that run at the same time from sharing the file.
    const std::string upr = "/tmp/zep_options_test_" + std::to_string(getpid()) + ".upr";
    FILE *f = std::fopen(upr.c_str(), "wb");
    std::fputs(".\nHostFont\nSerif=Liberation Serif\n", f);
    std::fclose(f);
    ZEP *p = ZEP_new();
    // The inner braces keep an entry with blanks together: {B = b.cmap} is stored under B without
    // the blanks.
    const std::string opts = "cmap={A=a.cmap {B = b.cmap}} codelist={c=c.cl} searchpath={/x/y} resourcefile={" + upr + "}";
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, opts.c_str()); }), 0);
    bas_core *core = p->core;
    EXPECT_STREQ(zep_bas_find_resource(core, "CMap", "B"), "b.cmap");
    EXPECT_STREQ(zep_bas_find_resource(core, "CodeList", "c"), "c.cl");
    EXPECT_STREQ(zep_bas_find_resource(core, "HostFont", "Serif"), "Liberation Serif");
    // The search path may already have entries, so the loop walks to the last one, where the new
    // folder is expected.
    int n = 1;
    while (*zep_bas_find_resource_nr(core, "SearchPath", n + 1)) ++n;
    EXPECT_STREQ(zep_bas_find_resource_nr(core, "SearchPath", n), "/x/y");
    // An entry without an equals sign is rejected.
    EXPECT_EQ(raised(p, [&] { ZEP_set_option(p, "encoding={novalue}"); }), 1218);
    ZEP_delete(p);
    std::remove(upr.c_str());
}

}  // namespace
