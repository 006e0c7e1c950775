// Parameter checks, time spans, the UTC offset and PDF dates.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "core/bas_time.h"
#include "tests/support/zep_test.h"

namespace {

using Time = core_fixture;

// A row with a null msg checks the error number alone. The first match decides: 1e19 also exceeds
// the maximum of 1, yet it gives 1113 for its magnitude and not 1109 for the limit.
TEST_F(Time, NumberChecks) {
    struct {
        double x, min, max;
        int err;
        const char *msg;
    } cases[] = {
        {NAN, 0, 1, 1111, "Floating point parameter 'p' has bad value (not a number)"},
        {INFINITY, 0, 1, 1111, nullptr},
        {1e19, 0, 1, 1113, "Number parameter 'p' has bad value '10000000000000000000.000000000000000' (maybe not initialized)"},
        {-0.5, 0, 1, 1107, "Floating point parameter 'p' has bad value -0.500000000000000 (minimum 0.000000)"},
        {2, 0, 1.5, 1109, "Floating point parameter 'p' has bad value 2.000000000000000 (maximum 1.500000)"},
        {1, 0, 1, 0, nullptr},
    };
    for (const auto &c : cases) {
        std::string msg;
        // Code 0 stands for a call that raises nothing, as in the last row, where x equals the
        // maximum: the limits are inclusive.
        EXPECT_EQ(raised(core, [&] { zep_bas_check_number_limits(core, "p", c.x, c.min, c.max); }, &msg), c.err) << c.x;
        if (c.msg) {
            EXPECT_EQ(msg, c.msg);
        }
    }
    // A large magnitude is no error in itself: -1e17 passes, while 1e19 in the table is refused.
    EXPECT_EQ(raised(core, [&] { zep_bas_check_number(core, "p", -1e17); }), 0);
    // The zero check goes by distance from zero, with 1e-6 itself still accepted; 9.9e-7 counts as
    // zero under either sign.
    EXPECT_EQ(raised(core, [&] { zep_bas_check_number_zero(core, "p", 1e-6); }), 0);
    EXPECT_EQ(raised(core, [&] { zep_bas_check_number_zero(core, "p", 9.9e-7); }), 1101);
    EXPECT_EQ(raised(core, [&] { zep_bas_check_number_zero(core, "p", -9.9e-7); }), 1101);
    EXPECT_TRUE(zep_bas_isfinite(1.0));
    EXPECT_FALSE(zep_bas_isfinite(NAN));
}

// The text goes in by address because the function may replace the caller's pointer, as it does
// for null.
TEST_F(Time, TextLength) {
    const char *t = nullptr;
    // Null yields length 0 although the caller claims 5, and t can be read as a string afterwards.
    EXPECT_EQ(zep_bas_check_text_length(core, &t, 5, 10), 0);
    EXPECT_STREQ(t, "");
    t = "abc";
    // A length of 0 asks for the text to be measured, so "abc" gives 3.
    EXPECT_EQ(zep_bas_check_text_length(core, &t, 0, 10), 3);
    // A text made of a byte-order mark alone has no content and counts as length 0, whether the
    // mark is UTF-8 with a measured length or UTF-16 with a given length of 2.
    t = "\xEF\xBB\xBF";
    EXPECT_EQ(zep_bas_check_text_length(core, &t, 0, 10), 0);
    t = "\xFE\xFF";
    EXPECT_EQ(zep_bas_check_text_length(core, &t, 2, 10), 0);
    t = "abcdef";
    std::string msg;
    // The limit applies to the measured length: 6 bytes against a maximum of 5.
    EXPECT_EQ(raised(core, [&] { zep_bas_check_text_length(core, &t, 0, 5); }, &msg), 1117);
    EXPECT_EQ(msg, "String length has bad value 6 (minimum 0, maximum 5)");
    // A negative length raises the same error as one that is too long, even though the text itself
    // is present.
    EXPECT_EQ(raised(core, [&] { zep_bas_check_text_length(core, &t, -2, 5); }), 1117);
    // A null context is reported through the return value; nothing is raised, since there is no
    // context to raise it in.
    EXPECT_EQ(zep_bas_check_context(nullptr, "ZEP_test"), 0);
    EXPECT_EQ(zep_bas_check_context(core, "ZEP_test"), 1);
}

TEST_F(Time, AsciiError) {
    std::string msg;
    // The percent sign must come out unchanged. If the finished message went through a formatter
    // again, "%l" would be read as a conversion.
    EXPECT_EQ(raised(core, [&] { zep_bas_ascii_error(core, 1110, 2, "name", "va%lue", nullptr, nullptr); }, &msg), 1110);
    EXPECT_EQ(msg, "String parameter 'name' has bad value 'va%lue'");
}

TEST_F(Time, Spans) {
    // 1.6 s + 2.5 s: the nanoseconds add up to 1100000000, so one second is carried and 4 s with
    // 100000000 ns remain.
    timespec a{1, 600000000}, b{2, 500000000}, out{};
    zep_bas_timespec_add(&out, &a, &b);
    EXPECT_EQ(out.tv_sec, 4);
    EXPECT_EQ(out.tv_nsec, 100000000);
    // 5.1 s - 2.2 s: 100000000 - 200000000 is negative, so a second is borrowed and the result is
    // 2 s with 900000000 ns.
    timespec c{5, 100000000}, d{2, 200000000};
    zep_bas_timespec_diff(&out, &c, &d);
    EXPECT_EQ(out.tv_sec, 2);
    EXPECT_EQ(out.tv_nsec, 900000000);
    EXPECT_EQ(zep_bas_timespec_cmp(&a, &b), -1);
    EXPECT_EQ(zep_bas_timespec_cmp(&c, &c), 0);
    EXPECT_EQ(zep_bas_timespec_cmp(&c, &d), 1);
    EXPECT_EQ(zep_bas_timespec_cmp(zep_bas_timespec_zero(), &a), -1);
    timespec now{};
    EXPECT_EQ(zep_bas_timespec_get(&now), 0);
    EXPECT_GT(now.tv_sec, 0);
    time_t t = 0;
    // The time is both stored and returned, and the two must agree.
    EXPECT_EQ(zep_bas_get_time(&t), t);
}

// Sums and differences beyond time_t stay at its ends (UBSan checks the
// arithmetic on the way).
TEST_F(Time, SpansAtTheExtremes) {
    const time_t mx = std::numeric_limits<time_t>::max(), mn = std::numeric_limits<time_t>::min();
    // The upper end is mx with 999999999 ns, the lower end mn with 0 ns. Only results beyond them
    // are pinned: mx - 1 s and 999999999 ns plus 1 ns carries to exactly mx and 0. Negative
    // results keep their nanoseconds positive, so -1 ns is {-1, 999999999}. Out-of-range
    // nanoseconds go to an end instead of being carried into the seconds.
    struct {
        bool add;
        timespec a, b, want;
    } cases[] = {
        {true, {mx, 0}, {1, 0}, {mx, 999999999}},
        {true, {mx, 999999999}, {0, 1}, {mx, 999999999}},
        {true, {mx - 1, 999999999}, {0, 1}, {mx, 0}},
        {true, {mn, 0}, {-1, 0}, {mn, 0}},
        {true, {mn, 0}, {mx, 999999999}, {-1, 999999999}},
        {false, {mn, 0}, {1, 0}, {mn, 0}},
        {false, {mn, 0}, {0, 1}, {mn, 0}},
        {false, {mx, 0}, {-1, 0}, {mx, 999999999}},
        {false, {0, 0}, {mn, 0}, {mx, 999999999}},
        {false, {mx, 0}, {mx, 1}, {-1, 999999999}},
        {true, {0, LONG_MAX}, {0, 1}, {mx, 999999999}},  // nanoseconds out of range
        {false, {0, LONG_MIN}, {0, 1}, {mn, 0}},
    };
    for (const auto &c : cases) {
        timespec out{};
        if (c.add)
            zep_bas_timespec_add(&out, &c.a, &c.b);
        else
            zep_bas_timespec_diff(&out, &c.a, &c.b);
        EXPECT_EQ(out.tv_sec, c.want.tv_sec) << (c.add ? "add " : "diff ") << c.a.tv_sec << " " << c.b.tv_sec;
        EXPECT_EQ(out.tv_nsec, c.want.tv_nsec) << (c.add ? "add " : "diff ") << c.a.tv_sec << " " << c.b.tv_sec;
    }
}

// Runs body with the time zone tz in force.
template <class Body>
void in_zone(const char *tz, Body body) {
    const char *old = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old
    // serves only to tell whether TZ was set at all.
    std::string saved = old ? old : "";
    setenv("TZ", tz, 1);
    // The C library keeps its own zone data, so a changed TZ is sure to count only after tzset;
    // the same holds after the old value is restored. Both are process-wide.
    tzset();
    body();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Time, PdfDates) {
    char buf[BAS_PDFDATE_SIZE];
    // Offsets are minutes east of UTC. The sign is written once and the rest is split by 60: -330
    // becomes -05'30', 345 becomes +05'45', and 0 becomes Z.
    struct {
        int offset;
        const char *want;
    } cases[] = {
        {0, "D:20240229235958Z"},
        {120, "D:20240229235958+02'00'"},
        {-330, "D:20240229235958-05'30'"},
        {345, "D:20240229235958+05'45'"},
    };
    for (const auto &c : cases) {
        // The month counts from 0 and the year from 1900, so 1 and 124 give February 2024. The 4
        // is the weekday, Thursday, which the string leaves out.
        bas_time bt{58, 59, 23, 29, 4, 1, 124, c.offset};
        zep_bas_get_pdf_date(core, &bt, buf);
        EXPECT_STREQ(buf, c.want);
    }
    // With 1 as last argument the result is a fixed date, whatever the clock says; the call with 0
    // further down uses the current time.
    EXPECT_EQ(zep_bas_get_timestr(core, buf, 1), 1);
    EXPECT_STREQ(buf, "D:20180313120000Z");

    // fields at the ends of their type neither overflow nor raise
    const int32_t mx = INT32_MAX, mn = INT32_MIN;
    // Adding 1900 to the year and 1 to the month would overflow 32 bits at mx: they print as
    // 2147485547 and 2147483648. Negating the offset mn would overflow too: 2147483648 minutes are
    // 35791394 hours and 8 minutes. The buffer must hold these long forms as well.
    struct {
        bas_time bt;
        const char *want;
    } extremes[] = {
        {{0, 0, 0, 1, 0, mx, mx, 0}, "D:2147485547214748364801000000Z"},
        {{0, 0, 0, 1, 0, mn, mn, mn}, "D:-2147481748-214748364701000000-35791394'08'"},
        {{0, 0, 0, 1, 0, 0, 100, mx}, "D:20000101000000+35791394'07'"},
    };
    for (const auto &c : extremes) {
        zep_bas_get_pdf_date(core, &c.bt, buf);
        EXPECT_STREQ(buf, c.want);
    }

    // 2024-07-01 12:00 UTC, in summer on both hemispheres' northern zones
    const time_t summer = 1719835200;
    in_zone("Asia/Kolkata", [&] {
        bas_time bt;
        zep_bas_localtime_from_time_t(summer, &bt);
        EXPECT_EQ(bt.offset, 330);
        EXPECT_EQ(bt.hour, 17);
        EXPECT_EQ(bt.minute, 30);
        zep_bas_get_pdf_date(core, &bt, buf);
        EXPECT_STREQ(buf, "D:20240701173000+05'30'");
        EXPECT_EQ(zep_bas_get_timestr(core, buf, 0), 1);
        // The date is the current one and can't be compared, so only the zone is: it starts at
        // byte 16, after "D:" and 14 digits.
        EXPECT_EQ(std::string(buf).substr(16), "+05'30'");
    });
    // Summer time here is 2 h 30 min behind UTC, so 12:00 becomes 09:30; standard time is -210
    // minutes.
    in_zone("America/St_Johns", [&] {
        bas_time bt;
        zep_bas_localtime_from_time_t(summer, &bt);
        zep_bas_get_pdf_date(core, &bt, buf);
        EXPECT_STREQ(buf, "D:20240701093000-02'30'");
        // winter: standard time
        zep_bas_localtime_from_time_t(1704110400, &bt);
        EXPECT_EQ(bt.offset, -210);
        // the hour after the spring change (2024-03-10 05:30 UTC = 03:00 NDT)
        zep_bas_localtime_from_time_t(1710048600, &bt);
        // This is the very instant of the change: with the standard offset the hour would still be
        // 2.
        EXPECT_EQ(bt.offset, -150);
        EXPECT_EQ(bt.hour, 3);
    });
    in_zone("UTC", [&] {
        bas_time bt;
        zep_bas_localtime_from_time_t(summer, &bt);
        zep_bas_get_pdf_date(core, &bt, buf);
        EXPECT_STREQ(buf, "D:20240701120000Z");
        // Weekdays count from Sunday as 0; 1 July 2024 was a Monday.
        EXPECT_EQ(bt.wday, 1);
    });
}

TEST_F(Time, CheckPdfDate) {
    // Byte positions in the messages count from the D, so the month is at 6, the day at 8, the
    // hour at 10, the minute at 12, the second at 14 and the zone at 16. A full date with zone
    // takes 23 bytes, which is the upper limit.
    struct {
        const char *text;
        int err;
        const char *msg;
    } cases[] = {
        {"D:2024", 0, nullptr},
        {"D:20240229120000Z", 0, nullptr},
        {"D:20240229120000+05'30'", 0, nullptr},
        {"D:202413", 1130, "PDF date 'D:202413' is illegal (at byte 6: '13...')"},
        {"D:202400", 1130, "PDF date 'D:202400' is illegal (at byte 6: '00...')"},
        {"D:20241301", 0, nullptr},  // at length 10 only the day is examined
        {"D:20240132", 1130, nullptr},
        {"D:2024010124", 1130, "PDF date 'D:2024010124' is illegal (at byte 10: '24...')"},
        {"D:202401010060", 1130, nullptr},
        {"D:20240101000060", 1130, nullptr},
        {"D:20240101000000X", 1130, "PDF date 'D:20240101000000X' is illegal (at byte 16: 'X...')"},
        {"D:20240101000000+24", 1130, nullptr},
        {"D:20240101000000+05'30x", 1130, "PDF date 'D:20240101000000+05'30x' is illegal (at byte 22: 'x...')"},
        {"D:20240101000000+05x30'", 1130, nullptr},
        {"D:20240101000000+05'60'", 1130, nullptr},
        {"D:2024x", 1128, "PDF date 'D:2024x' is too short (< 6 bytes)"},
        {"D:20240101000000+05'30'x", 1129, "PDF date 'D:20240101000000+05'30'x' is too long (> 23 bytes)"},
        {"X:2024", 1130, "PDF date 'X:2024' is illegal (at byte 0: 'X:...')"},
        {"D:20a4", 1130, "PDF date 'D:20a4' is illegal (at byte 2: '20a4...')"},
        {"D:-024", 1130, nullptr},
    };
    for (const auto &c : cases) {
        // The check records its error and returns 0 instead of raising, so the number left by the
        // previous row is cleared first.
        zep_bas_init_errnum(core);
        EXPECT_EQ(zep_bas_check_pdf_date(core, c.text), c.err == 0 ? 1 : 0) << c.text;
        if (c.err) {
            EXPECT_EQ(zep_bas_get_errnum(core), c.err) << c.text;
        }
        if (c.msg) {
            EXPECT_EQ(std::string(zep_bas_get_errmsg(core)), c.msg);
        }
    }
}

}  // namespace
