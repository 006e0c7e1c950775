// XMP date conversion. Every read is bounded by the input's length: a date
// cut short inside a part (the minutes of "+01'", a one-digit month) is
// filled in, never read past, and the result never outgrows its 26 bytes.
#include "pdfsupport/bas_xmpdate.h"

#include <cstring>
#include <iterator>

#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"

namespace {

struct date_text {
    bas_core *core;
    const char *s;
    size_t len;
};

struct date_out {
    bas_core *core;
    char buf[BAS_XMPDATE_SIZE];
    size_t n = 0;

    void put(const char *p, size_t k) {
        ZEP_BAS_ASSERT(core, k < sizeof buf - n);
        std::memcpy(buf + n, p, k);
        n += k;
        buf[n] = 0;
    }
    void put(const char *p) { put(p, std::strlen(p)); }
};

// Up to k bytes of the input at pos, fewer where it ends.
size_t avail(const date_text &t, size_t pos, size_t k) {
    if (pos >= t.len) return 0;
    return t.len - pos < k ? t.len - pos : k;
}

// The integer in up to k bytes at pos (plain decimal with an optional sign);
// 0 when they hold none.
int number_at(const date_text &t, size_t pos, size_t k) {
    char digits[4] = {};
    std::memcpy(digits, t.s + pos, avail(t, pos, k < 3 ? k : 3));
    int32_t v = 0;
    if (!zep_bas_str2integer(digits, BAS_INT_NOPREFIX, &v)) return 0;
    return static_cast<int>(v);
}

// Parts after the year: separator and what fills the rest when the input
// ends before the part.
struct date_part {
    const char *sep;
    const char *fill;
};
constexpr date_part date_parts[] = {{"-", "-01-01T00:00:00+00:00"},
                                    {"-", "-01T00:00:00+00:00"},
                                    {"T", "T00:00:00+00:00"},
                                    {":", ":00:00+00:00"},
                                    {":", ":00+00:00"}};

// Appends the time zone that starts at z (inside the input).
void put_zone(const date_text &t, date_out &out, size_t z, bool log) {
    char c = t.s[z];
    if (c == 'Z' || c == 'z') {
        out.put("+00:00");
        return;
    }
    bool sign = c == '+' || c == '-';
    size_t k = sign ? 3 : 2;
    int h = number_at(t, z, k);
    if (log) zep_bas_logg(t.core, "\tUT hour number: %d\n", h);
    if (h > -15 && h < 15) {
        if (!sign) out.put("+");
        out.put(t.s + z, avail(t, z, k));
    } else {
        // a day off: bring the offset into range
        h = h > 0 ? h - 24 : h + 24;
        if (log) zep_bas_logg(t.core, "\tUT hour number normalized: %d\n", h);
        char hours[8];
        zep_bas_snprintf(t.core, hours, sizeof hours, "%s%02d", h >= 0 ? "+" : "-", h < 0 ? -h : h);
        out.put(hours);
    }
    size_t m = z + k;
    // the minutes follow the apostrophe at m; a cut-off "HH'" has none
    if (h == 14 || h == -14 || avail(t, m + 1, 2) < 2) {
        out.put(":00");
    } else {
        out.put(":");
        out.put(t.s + m + 1, 2);
    }
}

}  // namespace

int zep_bas_xmp_convert_date(bas_core *core, char **result, const char *text, int dupflags) {
    *result = nullptr;
    if (!text || !*text) return 0;
    const date_text t{core, text, std::strlen(text)};
    auto copy = [&] {
        // a C string: a leading FE FF must not make the copy read on as UTF-16
        *result = zep_bas_strdup_ext_c(core, text, dupflags);
        return 0;
    };
    if (t.len <= 3 || std::strpbrk(text, "T\t ,.")) return copy();
    const size_t o = text[0] == 'D' && text[1] == ':' ? 2 : 0;
    // a hyphen may only be the sign of the time zone
    if (std::strchr(text, '-') && std::strcspn(text, "+-") < o + 14) return copy();
    size_t n = std::strcspn(text, "+-Zz");
    if (n == 0) n = t.len;

    const bool log = zep_bas_logg_is_enabled(core, 3, bas_lc_xmp);
    if (log) zep_bas_logg(core, "\n\tconversion of date \"%a\" required\n", text);

    date_out out{core, {}};
    size_t p;
    if (n - o == 14) {
        out.put(text + o, 4);
        p = o;
    } else {
        // a three-digit year count after "19" (19100 for 2000) is repaired
        int century = number_at(t, o, 2);
        int rest = number_at(t, o + 2, n % 2 ? 3 : 2);
        if (log) zep_bas_logg(core, "\tyear numbers: 100 * %d + %d\n", century, rest);
        int year = century * 100 + rest;
        if (year < 0 || year > 9999) return copy();
        char digits[8];
        zep_bas_snprintf(core, digits, sizeof digits, "%4d", year);
        out.put(digits);
        p = o + n % 2;
    }
    if (log) zep_bas_logg(core, "\tyear string: %a\n", out.buf);
    p += 4;

    bool complete = true;
    for (size_t i = 0; i < std::size(date_parts); ++i) {
        size_t pos = p + 2 * i;
        if (pos >= t.len) {
            out.put(date_parts[i].fill);
            complete = false;
            break;
        }
        out.put(date_parts[i].sep);
        out.put(text + pos, avail(t, pos, 2));
    }
    if (complete) {
        if (log) zep_bas_logg(core, "\tyear+time string: %a\n", out.buf);
        size_t z = p + 10;
        if (z >= t.len) {
            out.put("+00:00");
        } else {
            put_zone(t, out, z, log);
            if (log) zep_bas_logg(core, "\tUT date completed: %a\n", out.buf);
        }
    }
    if (log) zep_bas_logg(core, "\tconverted date: %a\n", out.buf);
    char *date = static_cast<char *>(zep_bas_malloc_impl(core, BAS_XMPDATE_SIZE, "zep_bas_xmp_convert_date"));
    std::memcpy(date, out.buf, out.n + 1);
    *result = date;
    return 1;
}
