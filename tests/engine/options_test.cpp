// Global options on a handle: what is applied and what is recorded.
#include <gtest/gtest.h>

#include <string>

#include "core/bas_string.h"
#include "engine/zep_object.h"
#include "tests/support/zep_test.h"

namespace {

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

}  // namespace
