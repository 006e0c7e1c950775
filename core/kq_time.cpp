// Checks of caller values, the clocks of the core and PDF date strings.
#include "core/bas_time.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/bas_printf.h"
#include "core/bas_strutil.h"

// ---------------------------------------------------------------------------
// Parameter checks

namespace {

// Callers pass sizeof of a real array, so buf has to be an array in scope and not a pointer
// parameter.
void cut_printf(bas_core *core, char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zep_bas_vsnprintf(core, buf, size, fmt, ap);
    va_end(ap);
}

}  // namespace

// Only null is rejected; any other pointer counts as a context. Without a core there is no error
// handling to go through, so the message goes straight to stderr and the caller has to act on the
// 0.
int zep_bas_check_context(const void *handle, const char *fname) {
    if (handle) return 1;
    std::fprintf(stderr, "%s: *** Library context pointer %p is invalid ***\n", fname ? fname : "",
                 handle);
    return 0;
}

bool zep_bas_isfinite(double x) { return std::isfinite(x); }

void zep_bas_check_number_limits(bas_core *core, const char *name, double x, double min,
                                 double max) {
    // This test has to come first: each comparison with NaN is false, so a NaN would slip through
    // the range tests below.
    if (!std::isfinite(x)) zep_bas_raise(core, BAS_E_FLOAT_PARAM_NAN, name);
    // This bound holds whatever the caller allows: with max = 1e20, a value of 1e19 still fails
    // here. Exactly 1e18 passes.
    if (std::fabs(x) > 1e18)
        zep_bas_raise(core, BAS_E_NUMBER_PARAM_BAD, name, zep_bas_errprintf(core, "%15.15f", x));
    if (x < min)
        zep_bas_raise(core, BAS_E_FLOAT_PARAM_MIN, name, zep_bas_errprintf(core, "%15.15f", x),
                      zep_bas_errprintf(core, "%f", min));
    if (x > max)
        zep_bas_raise(core, BAS_E_FLOAT_PARAM_MAX, name, zep_bas_errprintf(core, "%15.15f", x),
                      zep_bas_errprintf(core, "%f", max));
}

// The limits equal the fixed bound in zep_bas_check_number_limits, so only its tests for
// non-finite and oversized values can fire.
void zep_bas_check_number(bas_core *core, const char *name, double x) {
    zep_bas_check_number_limits(core, name, x, -1e18, 1e18);
}

void zep_bas_check_number_zero(bas_core *core, const char *name, double x) {
    zep_bas_check_number(core, name, x);
    // The bound is strict: 1e-6 itself passes, while 0.0000005 and -0.0000005 raise.
    if (std::fabs(x) < 1e-6)
        zep_bas_raise(core, BAS_E_FLOAT_PARAM_NEAR_ZERO, name, zep_bas_errprintf(core, "%15.15f", x));
}

// Returns the length in bytes to work with. A len of 0 means that the text ends in NUL and is
// measured here; a null text is replaced by "" and gives 0 whatever maxlen is.
int zep_bas_check_text_length(bas_core *core, const char **text, int len, int maxlen) {
    if (!*text) {
        *text = "";
        return 0;
    }
    if (len == 0) {
        size_t n = std::strlen(*text);
        // An oversized length becomes -1 so that the range test below raises. A plain cast would
        // keep only the low bits and turn 4294967301 into 5.
        len = n > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int>(n);
    }
    if (len < 0 || len > maxlen)
        zep_bas_raise(core, BAS_E_STRLEN_BAD, len, maxlen);
    const auto *b = reinterpret_cast<const unsigned char *>(*text);
    // A text that is nothing but a byte order mark counts as empty. When more text follows, the
    // mark stays included in the length.
    if (len == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 0;
    if (len == 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return 0;
    return len;
}

// Bit i of mask selects parameter i + 1 for reformatting, so mask 5 treats p1 and p3. Null
// parameters and those not selected go on to zep_bas_error unchanged.
void zep_bas_ascii_error(bas_core *core, int errnum, int mask, const char *p1, const char *p2,
                         const char *p3, const char *p4) {
    const char *p[4] = {p1, p2, p3, p4};
    // the copies only need to live until the message is built
    char copies[4][BAS_EPBUF_SIZE];
    for (int i = 0; i < 4; ++i) {
        if ((mask & (1 << i)) && p[i]) {
            cut_printf(core, copies[i], sizeof copies[i], "%a", p[i]);
            p[i] = copies[i];
        }
    }
    zep_bas_error(core, errnum, p[0], p[1], p[2], p[3]);
}

// ---------------------------------------------------------------------------
// Clocks

time_t zep_bas_get_time(time_t *t) {
    time_t now = std::time(nullptr);
    if (t) *t = now;
    return now;
}

// Returns 0 on success and -1 on failure, unlike the timespec_get of C11, which returns the time
// base. The wall clock can be set back, so two readings need not be in order.
int zep_bas_timespec_get(struct timespec *ts) { return clock_gettime(CLOCK_REALTIME, ts); }

// Gives -1, 0 or 1. Nanoseconds count only when the seconds are equal, so both values must be
// normalised: {1, 1500000000} would sort before {2, 0}.
int zep_bas_timespec_cmp(const struct timespec *a, const struct timespec *b) {
    if (a->tv_sec != b->tv_sec) return a->tv_sec < b->tv_sec ? -1 : 1;
    if (a->tv_nsec != b->tv_nsec) return a->tv_nsec < b->tv_nsec ? -1 : 1;
    return 0;
}

namespace {

// A result beyond the range of time_t stays at its end instead of wrapping.
void saturate(struct timespec *out, bool up) {
    // Both ends are normalised values, so a saturated result can still be passed to
    // zep_bas_timespec_cmp.
    out->tv_sec = up ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
    out->tv_nsec = up ? 999999999L : 0;
}

}  // namespace

void zep_bas_timespec_add(struct timespec *out, const struct timespec *a, const struct timespec *b) {
    time_t sec;
    long nsec;
    // A signed sum can overflow only when both operands have the same sign, so the sign of a alone
    // tells at which end to stop.
    if (__builtin_add_overflow(a->tv_sec, b->tv_sec, &sec)) return saturate(out, a->tv_sec > 0);
    if (__builtin_add_overflow(a->tv_nsec, b->tv_nsec, &nsec)) return saturate(out, a->tv_nsec > 0);
    // One carry is enough for normalised input, whose nanoseconds add up to at most 1999999998.
    // For example 700000000 + 600000000 leaves 300000000 and carries one second.
    if (nsec > 999999999L) {
        nsec -= 1000000000L;
        if (__builtin_add_overflow(sec, 1, &sec)) return saturate(out, true);
    }
    // out is written only after both operands have been read, so it may point to a or b.
    out->tv_sec = sec;
    out->tv_nsec = nsec;
}

void zep_bas_timespec_diff(struct timespec *out, const struct timespec *a, const struct timespec *b) {
    time_t sec;
    long nsec;
    // A difference overflows only for operands of opposite sign, so the larger one decides the
    // direction.
    if (__builtin_sub_overflow(a->tv_sec, b->tv_sec, &sec)) return saturate(out, a->tv_sec > b->tv_sec);
    if (__builtin_sub_overflow(a->tv_nsec, b->tv_nsec, &nsec)) return saturate(out, a->tv_nsec > b->tv_nsec);
    // Borrows a second to keep tv_nsec from 0 to 999999999: {5, 200000000} - {3, 700000000} gives
    // 2 and -500000000, then {1, 500000000}. Negative differences follow the same form, so minus
    // one nanosecond is {-1, 999999999}.
    if (nsec < 0) {
        nsec += 1000000000L;
        if (__builtin_sub_overflow(sec, 1, &sec)) return saturate(out, false);
    }
    out->tv_sec = sec;
    out->tv_nsec = nsec;
}

// The object is static and shared by all callers, so it must not be freed.
const struct timespec *zep_bas_timespec_zero() {
    static const struct timespec zero = {0, 0};
    return &zero;
}

int zep_bas_localtime_from_time_t(time_t t, bas_time *bt) {
    std::tm tmv{};
    // localtime_r fails when the year does not fit into std::tm. The epoch then stands in, and the
    // function still returns 1.
    if (!localtime_r(&t, &tmv)) {
        t = 0;
        localtime_r(&t, &tmv);
    }
    // The zone's own offset of that instant: a round trip through mktime
    // guesses wrong around daylight-saving changes.
    long off = tmv.tm_gmtoff;
    // Rounds seconds to the nearest minute, halves away from zero. The negative branch works on
    // the magnitude so that both signs round alike: 1172 gives 20 and -1172 gives -20.
    long minutes = off >= 0 ? (off + 30) / 60 : -((-off + 30) / 60);
    bt->second = tmv.tm_sec;
    bt->minute = tmv.tm_min;
    bt->hour = tmv.tm_hour;
    bt->mday = tmv.tm_mday;
    bt->wday = tmv.tm_wday;
    // Month and year keep the conventions of std::tm, months from 0 and years from 1900;
    // zep_bas_get_pdf_date adds the difference back.
    bt->month = tmv.tm_mon;
    bt->year = tmv.tm_year;
    bt->offset = static_cast<int32_t>(minutes);
    return 1;
}

int zep_bas_localtime(bas_time *bt) {
    time_t t = std::time(nullptr);
    int ok = 1;
    // On a clock failure bt is still filled, with the epoch, and only the return value of 0 tells.
    if (t == static_cast<time_t>(-1)) {
        t = 0;
        ok = 0;
    }
    zep_bas_localtime_from_time_t(t, bt);
    return ok;
}

// ---------------------------------------------------------------------------
// PDF dates

void zep_bas_get_pdf_date(bas_core *core, const bas_time *bt, char (&buf)[BAS_PDFDATE_SIZE]) {
    // 64 bits hold every sum and magnitude of the 32-bit fields; a date of
    // absurd fields is cut to the buffer rather than raising
    long long off = bt->offset;
    long long year = bt->year + 1900LL, month = bt->month + 1LL;
    // The sign is printed apart, so hours and minutes must come from the magnitude: an offset of
    // -330 gives -05'30'.
    long long a = off < 0 ? -off : off;
    if (off == 0)
        cut_printf(core, buf, sizeof buf, "D:%04lld%02lld%02d%02d%02d%02dZ", year, month, bt->mday, bt->hour,
                   bt->minute, bt->second);
    else
        cut_printf(core, buf, sizeof buf, "D:%04lld%02lld%02d%02d%02d%02d%c%02lld'%02lld'", year, month,
                   bt->mday, bt->hour, bt->minute, bt->second, off > 0 ? '+' : '-', a / 60, a % 60);
}

int zep_bas_get_timestr(bas_core *core, char (&buf)[BAS_PDFDATE_SIZE], int fixed) {
    bas_time bt;
    int ok = 1;
    if (fixed) {
        // The values are positional, so a change in the field order of bas_time changes this date
        // without an error.
        bt = bas_time{0, 0, 12, 13, 2, 2, 118, 0};
    } else {
        ok = zep_bas_localtime(&bt);
    }
    zep_bas_get_pdf_date(core, &bt, buf);
    return ok;
}

namespace {

// The unsigned integer in n bytes at text + at, or -1.
long date_field(const char *text, size_t at, size_t n) {
    // n may be at most 7 to leave room for the NUL, and the caller must know that the text has n
    // bytes at this place.
    char field[8];
    std::memcpy(field, text + at, n);
    field[n] = 0;
    uint32_t v;
    if (!zep_bas_str2integer(field, BAS_INT_UNSIGNED, &v)) return -1;
    return static_cast<long>(v);
}

}  // namespace

int zep_bas_check_pdf_date(bas_core *core, const char *text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n >= 24) {
        zep_bas_set_errmsg(core, BAS_E_PDF_DATE_TOO_LONG, text, nullptr, nullptr, nullptr);
        return 0;
    }
    // Each length ends a date after one more part: 6 is D: with the year, 16 reaches the seconds,
    // 17 adds Z or a sign, 19 the offset hours and 23 the offset minutes with both apostrophes.
    // Any other length below 24 is reported as too short, even 18 or 20.
    static const size_t lengths[] = {6, 8, 10, 12, 14, 16, 17, 19, 23};
    bool known = false;
    for (size_t l : lengths) known |= l == n;
    if (!known) {
        zep_bas_set_errmsg(core, BAS_E_PDF_DATE_TOO_SHORT, text, nullptr, nullptr, nullptr);
        return 0;
    }
    // Stores the message without raising and returns 0, so that a check can end with one return.
    // count may be at most 7, since bytes also holds the NUL.
    auto fail = [&](size_t at, size_t count) {
        char pos[8], bytes[8];
        cut_printf(core, pos, sizeof pos, "%zu", at);
        std::memcpy(bytes, text + at, count);
        bytes[count] = 0;
        zep_bas_set_errmsg(core, BAS_E_PDF_DATE_ILLEGAL, text, pos, bytes, nullptr);
        return 0;
    };
    if (text[0] != 'D' || text[1] != ':') return fail(0, 2);
    if (date_field(text, 2, 4) < 0) return fail(2, 4);
    // only the last field the length implies is examined
    long v;
    switch (n) {
    case 8:
        // Only a numeric month from 1 to 12 passes; D:201813 fails with position 6 and the bytes
        // 13. The -1 of date_field falls under the lower bound here and in the cases below.
        v = date_field(text, 6, 2);
        if (v < 1 || v > 12) return fail(6, 2);
        break;
    case 10:
        v = date_field(text, 8, 2);
        if (v < 1 || v > 31) return fail(8, 2);
        break;
    case 12:
        v = date_field(text, 10, 2);
        if (v < 0 || v > 23) return fail(10, 2);
        break;
    case 14:
        v = date_field(text, 12, 2);
        if (v < 0 || v > 59) return fail(12, 2);
        break;
    case 16:
        v = date_field(text, 14, 2);
        if (v < 0 || v > 59) return fail(14, 2);
        break;
    case 17:
        if (text[16] != 'Z' && text[16] != '+' && text[16] != '-') return fail(16, 1);
        break;
    case 19:
        v = date_field(text, 17, 2);
        if (v < 0 || v > 23) return fail(17, 2);
        break;
    case 23:
        if (text[19] != '\'') return fail(19, 1);
        v = date_field(text, 20, 2);
        if (v < 0 || v > 59) return fail(20, 2);
        if (text[22] != '\'') return fail(22, 1);
        break;
    default:
        // Only length 6 gets here, and its year has been checked above.
        break;
    }
    return 1;
}
