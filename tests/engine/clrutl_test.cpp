// Colour-space utilities over Separation and DeviceN arrays of a built
// document, read through object paths.
#include <gtest/gtest.h>

#include <string>

#include "engine/zep_clrutl.h"
#include "engine/zep_object.h"
#include "pdfimport/imx_object.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_test.h"

namespace {

// The tests compare error numbers and exact message texts, so the product error table is
// registered on the fixture's core before each test runs.
class ClrUtl : public core_fixture {
  protected:
    void SetUp() override { zep_bas_register_errtab(core, BAS_ERRTAB_PRODUCT, &zep_errors); }
};

// Both path builders write into fixed-size caller buffers. The tint path is the array path plus
// "[3]", the fourth element of a Separation or DeviceN array counted from zero.
TEST_F(ClrUtl, PathsOfIdAndTintTransform) {
    char name[ZEP_CLRUTL_CSNAME_SIZE];
    char tint[ZEP_CLRUTL_TINTTF_SIZE];
    zep_clrutl_csname_from_id(core, name, 7);
    EXPECT_STREQ(name, "colorspaces[7]/csarray");
    // Written as a subtraction because 2147483648 does not fit an int. This id takes 11
    // characters, so the name is 32 characters and the tint path 35, each plus its terminator.
    zep_clrutl_csname_from_id(core, name, -2147483647 - 1);  // the longest id still fits
    EXPECT_STREQ(name, "colorspaces[-2147483648]/csarray");
    zep_clrutl_tinttf_path(core, tint, name);
    EXPECT_STREQ(tint, "colorspaces[-2147483648]/csarray[3]");
    // 48 characters plus "[3]" make 51, and the call must raise 1926 rather than cut the path
    // short.
    const std::string too_long(48, 'x');
    EXPECT_EQ(raised(core, [&] { zep_clrutl_tinttf_path(core, tint, too_long.c_str()); }), 1926);
}

// The constants must stay equal to the ids of the name table, since a kind is the id of the colour
// space's name.
TEST_F(ClrUtl, KindsAreNameIds) {
    const std::pair<const char *, int> kinds[] = {
        {"CalGray", ZEP_CLRUTL_CALGRAY},       {"CalRGB", ZEP_CLRUTL_CALRGB},
        {"DeviceCMYK", ZEP_CLRUTL_DEVICECMYK}, {"DeviceGray", ZEP_CLRUTL_DEVICEGRAY},
        {"DeviceRGB", ZEP_CLRUTL_DEVICERGB},   {"ICCBased", ZEP_CLRUTL_ICCBASED},
        {"Lab", ZEP_CLRUTL_LAB}};
    for (const auto &[name, kind] : kinds) EXPECT_EQ(zep_imx_str2nameid(name), kind) << name;
}

// One colour space (object 10) read both ways. Object 3 is an ICC profile
// with /N 3, object 4 one with /N 2, object 5 a PostScript function.
struct space_case {
    const char *array;   // "FN" stands for a Type 2 function dictionary
    int kind;            // the alternate's kind, or 0 for ZEP_E_ILLEGAL_COLORSPACE
    int ncomp;
    // 3 for the accepted ICCBased alternate and -1 in every other row, errors included.
    int csid;
    // Null where the alternate lookup must succeed. It says nothing about the tint transform,
    // which is judged by ftype alone.
    const char *error;   // the message of that ZEP_E_ILLEGAL_COLORSPACE
    // the tint transform's type, or -1 for that error's "Illegal colorspace
    // caller"
    int ftype;
};

TEST_F(ClrUtl, AlternatesAndTintTransforms) {
    const char *fn = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>";
    const char *caller = "Illegal colorspace caller";
    // The two lookups are independent: a Pattern alternate is refused while its function still
    // reports type 2, and a DeviceGray alternate is accepted beside a function type too large for
    // an int. The function's four outputs are not held against a three-component alternate.
    const space_case cases[] = {
        {"[/Separation /Spot /DeviceCMYK FN]", 101, 4, -1, nullptr, 2},
        {"[/Separation /Spot [/ICCBased 3 0 R] FN]", 180, 3, 3, nullptr, 2},
        {"[/Separation /Spot [/ICCBased 4 0 R] FN]", 0, -1, -1, "Illegal colorspace ICCBased", 2},
        {"[/Separation /Spot /ICCBased FN]", 0, -1, -1, "Illegal colorspace ICCBased", 2},
        {"[/Separation /Spot [/Indexed /DeviceRGB 0 <000000>] FN]", 0, -1, -1, "Illegal colorspace Indexed", 2},
        {"[/Separation /Spot /Pattern FN]", 0, -1, -1, "Illegal colorspace Pattern", 2},
        {"[/DeviceN [/A /B] /DeviceGray 5 0 R]", 102, 1, -1, nullptr, 4},
        {"[/DeviceN [/A /B] [/DeviceRGB] FN]", 104, 3, -1, nullptr, 2},
        {"[/Separation /Spot [/CalGray << /WhitePoint [1 1 1] >>] FN]", 56, 1, -1, nullptr, 2},
        {"[/Separation /Spot [/CalRGB << /WhitePoint [1 1 1] >>] FN]", 57, 3, -1, nullptr, 2},
        {"[/Separation /Spot [/Lab << /WhitePoint [1 1 1] >>] FN]", 212, 3, -1, nullptr, 2},
        {"[/Separation /Spot 5 << /Domain [0 1] >>]", 0, -1, -1, caller, -1},
        {"[/Separation /Spot [1] << /FunctionType /Two >>]", 0, -1, -1, caller, -1},
        {"[/Separation /Spot [] << /FunctionType 2.5 >>]", 0, -1, -1, caller, -1},
        {"[/Separation /Spot /DeviceGray << /FunctionType 99999999999999999999 >>]", 102, 1, -1, nullptr, -1},
        {"[/Separation /Spot]", 0, -1, -1, caller, -1},
    };
    for (const space_case &c : cases) {
        std::string array = c.array;
        // Only the first "FN" is replaced; rows that spell out their own function, refer to object
        // 5 or have none are left as they are.
        const auto at = array.find("FN");
        if (at != std::string::npos) array.replace(at, 2, fn);
        pdf_fixture f = opath_base_doc();
        f.put(3, std::string("<< /N 3 /Length 3 >>\nstream\nicc\nendstream"));
        f.put(4, std::string("<< /N 2 /Length 3 >>\nstream\nicc\nendstream"));
        f.put(5, std::string("<< /FunctionType 4 /Domain [0 1] /Range [0 1] /Length 5 >>\nstream\n{ 1 }\nendstream"));
        f.put(10, array);
        opath_doc d(core, f.build());

        // No row expects 7, so a result that was never written fails the checks below.
        int csid = 7, ncomp = 7, kind = 0;
        std::string msg;
        int err = raised(core, [&] { kind = zep_clrutl_get_alt_cspc(core, d, "objects[10]", &csid, &ncomp, "caller"); },
                         &msg);
        if (c.error) {
            EXPECT_EQ(err, 8418) << c.array;
            EXPECT_EQ(msg, c.error) << c.array;
        } else {
            EXPECT_EQ(err, 0) << c.array << ": " << msg;
            EXPECT_EQ(kind, c.kind) << c.array;
        }
        // Checked for failing rows too: both outputs must be -1 even when the call raises.
        EXPECT_EQ(ncomp, c.ncomp) << c.array;
        EXPECT_EQ(csid, c.csid) << c.array;

        int ftype = -1;
        // Runs on the same core after the first call may have raised, so a caught error must leave
        // the core and the document usable.
        err = raised(core, [&] { ftype = zep_clrutl_get_transform_ftype(core, d, "objects[10]", "caller"); }, &msg);
        if (c.ftype < 0) {
            EXPECT_EQ(err, 8418) << c.array;
            EXPECT_EQ(msg, caller) << c.array;
        } else {
            EXPECT_EQ(err, 0) << c.array << ": " << msg;
            EXPECT_EQ(ftype, c.ftype) << c.array;
        }
    }
}

}  // namespace
