// Formatted output of the core. Integers and PDF numbers come from our own
// digit loops, floating-point text from std::to_chars: nothing here reads the
// process locale, so a host application's LC_NUMERIC cannot turn a decimal
// point into a comma in a PDF, a ZEPML file or a log.
#include "core/bas_printf.h"
#include "core/bas_logg.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/bas_file.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"

namespace {

// Serves octal and both hex conversions, so %x prints capital letters just as %X does; put_pointer
// has its own lowercase digits.
constexpr char DIGITS[] = "0123456789ABCDEF";
constexpr char SPACES[] = "                                                                ";
constexpr char ZEROS[] = "0000000000000000000000000000000000000000000000000000000000000000";
// fill takes up to this many characters from SPACES or ZEROS, so ZEROS must never become shorter
// than SPACES.
constexpr size_t FILLCHUNK = sizeof SPACES - 1;

// Up to 1e22 a power of ten is exact in a double, so scaling by a table entry brings in no error
// from the factor itself.
constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int POW10_MAX = 22;

constexpr int PDF_MAXPRECISION = 12;

// Negative exponents go through the reciprocal, so -3 gives 1.0 / 1000. Exponents above the table
// are held at 1e22, which keeps the index in range.
double pow10i(int e) {
    if (e < 0) return 1.0 / pow10i(-e);
    return POW10[e > POW10_MAX ? POW10_MAX : e];
}

// Where formatted pieces go. File output collects in a work area and is
// written in large pieces; buffer output goes straight into the buffer.
struct sink {
    bas_core *core;
    // Matters for buffer output only. The sink tests just for BAS_SINK_CUT, which shortens what
    // does not fit; other modes raise.
    int mode;
    char *buf;
    size_t size;
    // Non-null selects file output, and buf and size are then not used.
    bas_file *file;
    // Bytes stored in buf. It stays at or below size - 1, so the terminator always has a place.
    size_t len = 0;
    // Bytes formatted, which becomes the return value. When output is cut it runs on past len.
    size_t count = 0;
    size_t wlen = 0;
    char work[1024];

    sink(bas_core *c, int m, char *b, size_t sz, bas_file *f)
        : core(c), mode(m), buf(b), size(sz), file(f) {}

    void flush() {
        if (wlen == 0) return;
        size_t n = wlen;
        // Reset before the write, so these bytes cannot go out twice if the write does not return
        // here.
        wlen = 0;
        zep_bas_fwrite_direct(file, work, n);
    }

    // Ends the output: buffer terminated, work area written.
    void finish() {
        if (file)
            flush();
        else if (size)
            buf[len] = 0;
    }

    template <class... Args>
    [[noreturn]] void raise(int errnum, Args... args) {
        // what was formatted so far stays
        finish();
        zep_bas_raise(core, errnum, args...);
    }

    // One byte is held back for the terminator. Size 0 is tested first, as size - 1 would wrap
    // round.
    size_t room() const { return size ? size - 1 - len : 0; }

    // Checks that a piece of n bytes may be written as a whole: in the strict
    // modes a piece that does not fit raises BAS_E_PRINTF_OVERFLOW before any
    // of it is written.
    void reserve(size_t n) {
        if (!file && mode != BAS_SINK_CUT && n > room()) raise(BAS_E_PRINTF_OVERFLOW);
    }

    // Tries the common case first, a small piece that fits the work area. Otherwise file output
    // flushes to keep the order, and buffer output cuts or raises.
    void put(const char *s, size_t n) {
        if (n == 0) return;
        count += n;
        if (file && n <= sizeof work - wlen) [[likely]] {
            copy_small(work + wlen, s, n);
            wlen += n;
            return;
        }
        if (file) {
            if (n > sizeof work - wlen) {
                // With 1000 bytes waiting, a piece of 100 does not fit in 1024: the 1000 are
                // written and the piece starts the empty area. A piece of 2000 is written directly
                // after the flush.
                flush();
                if (n >= sizeof work) {
                    zep_bas_fwrite_direct(file, s, n);
                    return;
                }
            }
            std::memcpy(work + wlen, s, n);
            wlen += n;
            return;
        }
        size_t r = room();
        if (n > r) {
            if (mode != BAS_SINK_CUT) {
                // The refused piece is taken out of the count again, since none of it is stored.
                count -= n;
                raise(BAS_E_PRINTF_OVERFLOW);
            }
            n = r;
        }
        copy_small(buf + len, s, n);
        len += n;
    }

    // most pieces are a few bytes: a plain loop beats a call to memcpy
    static void copy_small(char *d, const char *s, size_t n) {
        if (n <= 16) {
            for (size_t i = 0; i < n; ++i) d[i] = s[i];
        } else {
            std::memcpy(d, s, n);
        }
    }

    void put(char c) {
        if (file) {
            if (wlen == sizeof work) flush();
            work[wlen++] = c;
            ++count;
            return;
        }
        // With size 10 the last character goes to index 8, which leaves index 9 for the
        // terminator.
        if (len + 1 < size) {
            buf[len++] = c;
            ++count;
            return;
        }
        // The buffer is full: the general put decides between cutting and raising, and does the
        // counting.
        put(&c, 1);
    }

    // Repeats pieces of a constant string, so padding of any length needs no buffer of its own.
    void fill(const char *chars, size_t n) {
        while (n > 0) {
            size_t k = n < FILLCHUNK ? n : FILLCHUNK;
            put(chars, k);
            n -= k;
        }
    }
};

// One parsed conversion.
struct conversion {
    const char *start;  // the "%"
    const char *end;    // behind the conversion character
    // Wins over the zero flag: put_field tests it first, so zeros are never added behind a value.
    bool left = false;
    bool plus = false;
    bool zero = false;
    // Only put_double_text looks at this flag; integers ignore it.
    bool space = false;
    // Has an effect only in put_double_text, where it sends the value through snprintf.
    bool alt = false;
    size_t width = 0;
    // Kept apart from 0, which for an integer of value 0 means no digits and for text means no
    // characters.
    int prec = -1;  // absent
};

// Writes a field: sign (or prefix), leading zeros, body; padded to the width.
void put_field(sink &s, const conversion &sp, const char *sign, size_t nsign, size_t zeros,
               const char *body, size_t nbody, bool zeropad) {
    size_t inner = nsign + zeros + nbody;
    size_t pad = sp.width > inner ? sp.width - inner : 0;
    // The whole field is checked before its first byte, so an overflow in a strict mode leaves no
    // half-written field behind.
    s.reserve(inner + pad);
    // The order of the pieces is all that differs. For "-42" in width 8 the pad is 5: left gives
    // "-42" and five spaces, zeropad gives "-0000042" with the sign in front of the zeros, and the
    // default puts five spaces before "-42".
    if (sp.left) {
        s.put(sign, nsign);
        s.fill(ZEROS, zeros);
        s.put(body, nbody);
        s.fill(SPACES, pad);
    } else if (zeropad) {
        s.put(sign, nsign);
        s.fill(ZEROS, zeros + pad);
        s.put(body, nbody);
    } else {
        s.fill(SPACES, pad);
        s.put(sign, nsign);
        s.fill(ZEROS, zeros);
        s.put(body, nbody);
    }
}

// Takes magnitude and sign apart, so one routine covers signed and unsigned values over the full
// 64 bits. Digits are made from the last to the first, filling tmp from its end.
void put_integer(sink &s, const conversion &sp, uint64_t mag, bool neg, bool is_signed, unsigned base) {
    // The longest case is 64 bits in octal, 22 digits.
    char tmp[24];
    char *end = tmp + sizeof tmp;
    char *p = end;
    if (base == 10) {
        // The test comes last, so the value 0 still yields one digit.
        do {
            *--p = static_cast<char>('0' + mag % 10);
            mag /= 10;
        } while (mag);
    } else {
        // Bases other than 10 must be 16 or 8: a digit is then 4 or 3 bits, and shift and mask
        // replace the division.
        unsigned shift = base == 16 ? 4 : 3;
        uint64_t mask = base - 1;
        do {
            *--p = DIGITS[mag & mask];
            mag >>= shift;
        } while (mag);
    }
    size_t ndig = static_cast<size_t>(end - p);
    // an explicit precision of 0 prints nothing for the value 0
    if (sp.prec == 0 && ndig == 1 && *p == '0') ndig = 0;
    // The precision is a minimum digit count: 42 with precision 5 has two digits and gets three
    // zeros, "00042".
    size_t zeros = sp.prec > 0 && static_cast<size_t>(sp.prec) > ndig ? static_cast<size_t>(sp.prec) - ndig : 0;
    char sign = 0;
    if (neg)
        sign = '-';
    else if (is_signed && sp.plus)
        sign = '+';
    // A given precision switches the zero flag off, so %08.3d of 42 is padded with spaces to "
    // 042".
    put_field(s, sp, &sign, sign ? 1 : 0, zeros, end - ndig, ndig, sp.zero && sp.prec < 0);
}

void put_text(sink &s, const conversion &sp, const char *text) {
    size_t n;
    if (!text) {
        // A null pointer prints a marker, and the precision does not shorten it.
        text = "(NULL)";
        n = 6;
    } else {
        // With a precision, no byte beyond that many is read, so the text need not be terminated.
        n = sp.prec >= 0 ? strnlen(text, static_cast<size_t>(sp.prec)) : std::strlen(text);
    }
    // The zero flag works for text as well and pads on the left with zeros.
    put_field(s, sp, nullptr, 0, 0, text, n, sp.zero);
}

// A PDF name part: the bytes that would end or open a token are escaped.
void put_pdfname(sink &s, const conversion &sp, const char *text) {
    if (!text) {
        put_text(s, sp, nullptr);
        return;
    }
    // A first pass finds the final length, because padding in front must be known before anything
    // is written. An escape turns one byte into three: "A/B" becomes "A#2fB", 5 bytes, and width 8
    // adds 3.
    size_t n = std::strlen(text);
    size_t shown = n;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '#' || c == '/' || c == '[' || c == ']') shown += 2;
    }
    size_t pad = sp.width > shown ? sp.width - shown : 0;
    if (!sp.left) s.fill(sp.zero ? ZEROS : SPACES, pad);
    // run marks the start of the bytes not yet written, so a stretch without escapes goes out as
    // one piece.
    const char *run = text;
    for (size_t i = 0; i < n; ++i) {
        const char *esc = nullptr;
        switch (text[i]) {
        case '#': esc = "#23"; break;
        case '/': esc = "#2f"; break;
        case '[': esc = "#5b"; break;
        case ']': esc = "#5d"; break;
        default: continue;
        }
        s.put(run, static_cast<size_t>(text + i - run));
        s.put(esc, 3);
        run = text + i + 1;
    }
    s.put(run, static_cast<size_t>(text + n - run));
    if (sp.left) s.fill(SPACES, pad);
}

void put_pointer(sink &s, const conversion &sp, const void *ptr) {
    uintptr_t v = reinterpret_cast<uintptr_t>(ptr);
    char tmp[24];
    char *end = tmp + sizeof tmp;
    char *p = end;
    // Runs at least once, so a null pointer prints as 0x0.
    do {
        *--p = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    *--p = 'x';
    *--p = '0';
    // Only the width and the left flag count here; the zero flag is not passed on.
    put_field(s, sp, nullptr, 0, 0, p, static_cast<size_t>(end - p), false);
}

// The C locale, for the one case std::to_chars cannot express ("#").
locale_t c_locale() {
    // Created on first use and kept for the life of the process, so the locale is not built anew
    // for each number.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The decimal digits of v; their count.
size_t put_udec(char *out, uint64_t v) {
    char tmp[24];
    char *end = tmp + sizeof tmp;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    size_t n = static_cast<size_t>(end - p);
    // No terminator is written. out must have room for up to 20 digits, the length of the largest
    // 64-bit value.
    std::memcpy(out, p, n);
    return n;
}

// Floating point for text: %f and %g as the C library writes them in the C
// locale, without negative zero.
void put_double_text(sink &s, const conversion &sp, char conv, double v) {
    // The largest double has 309 digits before the point. The 400 cover those with sign and point,
    // and bas_vxprintf has limited the precision to BAS_PRINTF_MAXWIDTH.
    char body[BAS_PRINTF_MAXWIDTH + 400];
    size_t n = 0;
    bool general = conv == 'g';
    int prec = sp.prec;
    // Infinities print as "nan" too, without a sign and never padded with zeros.
    if (std::isnan(v) || std::isinf(v)) {
        put_field(s, sp, nullptr, 0, 0, "nan", 3, false);
        return;
    }
    bas_core *core = s.core;
    if (core->qhxrun || core->roundfloat) {
        // The length of the conversion text tells the plain forms apart: 2 is a bare "%f", which
        // becomes general format with 12 digits, and 4 with a point in second place is "%.Nf".
        // Longer forms, such as those with a width, are formatted unchanged.
        size_t convlen = static_cast<size_t>(sp.end - sp.start);
        if (convlen == 2 && conv == 'f') {
            general = true;
            prec = 12;
        } else if (convlen == 4 && conv == 'f' && sp.start[1] == '.') {
            int digit = sp.start[2] - '0';
            if (digit > PDF_MAXPRECISION) {
                s.raise(BAS_E_PRECISION_TOO_LARGE, digit, PDF_MAXPRECISION);
            }
            // "%.*f" is four characters long as well, but '*' - '0' is -6, so it skips this
            // rounding.
            if (digit >= 0) {
                double scale = pow10i(digit);
                double x = v * scale;
                // Rounds halves away from zero. 0.125 with two digits becomes 12.5, then 13, and
                // prints 0.13, where to_chars alone would round the exact tie to the even 0.12.
                // ceil does the same for negative values.
                x = x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
                v = x / scale;
            }
        }
    }
    if (prec < 0) prec = 6;
    if (sp.alt) {
        // "#" keeps the point and trailing zeros; only the C library knows
        // every detail of it, so it formats under the C locale of this thread
        char fmt[8] = {'%', '#', '.', '*', general ? 'g' : 'f', 0};
        locale_t old = uselocale(c_locale());
        int k = std::snprintf(body, sizeof body, fmt, prec, v);
        // Restored at once, as uselocale stays in force for all later work of this thread.
        uselocale(old);
        // snprintf returns the length it wanted to write, so n is held to what body really
        // contains.
        n = k < 0 ? 0 : static_cast<size_t>(k) < sizeof body ? static_cast<size_t>(k) : sizeof body - 1;
    } else {
        auto r = std::to_chars(body, body + sizeof body, v,
                               general ? std::chars_format::general : std::chars_format::fixed, prec);
        if (r.ec != std::errc()) s.raise(BAS_E_PRINTF_FORMAT, "%f");
        n = static_cast<size_t>(r.ptr - body);
    }
    const char *b = body;
    bool neg = false;
    if (n > 0 && b[0] == '-') {
        neg = false;
        // The minus survives only if a nonzero digit was printed: -0.001 with two digits comes out
        // as "-0.00" and is shown as "0.00".
        for (size_t i = 1; i < n; ++i)
            if (b[i] >= '1' && b[i] <= '9') neg = true;
        // The sign is taken off the body, so that put_field can set it in front of padding zeros.
        ++b;
        --n;
    }
    char sign = neg ? '-' : sp.plus ? '+' : sp.space ? ' ' : 0;
    put_field(s, sp, &sign, sign ? 1 : 0, 0, b, n, sp.zero);
}

// Floating point for PDF syntax: as few digits as the value needs, never an
// exponent.
void put_double_pdf(sink &s, const conversion &sp, double v) {
    bas_core *core = s.core;
    // PDF has no notation for these values, so they raise instead of printing a marker as
    // put_double_text does.
    if (std::isnan(v) || std::isinf(v)) s.raise(BAS_E_FLOAT_NAN);
    double a = std::fabs(v);
    // Smaller magnitudes print as a plain 0. This comes before the smallest-number case below,
    // which would otherwise turn them into a 1 in the last place.
    double zero = core->compatibility < 150 ? 1.5e-5 : 1e-6;
    if (a < zero) {
        s.put('0');
        return;
    }
    char out[64];
    size_t n = 0;
    if (v < 0) out[n++] = '-';
    // Also bounds the integer part to ten digits, so out cannot overflow and the cast to uint64_t
    // below is in range.
    if (a > 2147483647.0) s.raise(BAS_E_FLOAT_TOO_LARGE, zep_bas_errprintf(core, "%f", a));
    if (core->compatibility <= 149 && a >= 32767) {
        // In this range the fraction is dropped by rounding: 40000.6 is written as 40001.
        n += put_udec(out + n, static_cast<uint64_t>(a + 0.5));
        s.put(out, n);
        return;
    }
    // Of the parsed conversion only the precision is used; width and flags have no effect on PDF
    // numbers. Without a precision the core's floatdigits applies.
    int p = sp.prec >= 0 ? sp.prec : core->floatdigits;
    if (p < 0) p = 0;
    if (p > PDF_MAXPRECISION) s.raise(BAS_E_PRECISION_TOO_LARGE, p, PDF_MAXPRECISION);
    // A value that is small but not zero must not vanish: 0.0004 with three digits is written as
    // 0.001.
    if (p >= 1 && a <= 1.0 / POW10[p]) {
        // the smallest number of that precision
        out[n++] = '0';
        out[n++] = '.';
        for (int i = 1; i < p; ++i) out[n++] = '0';
        out[n++] = '1';
        s.put(out, n);
        return;
    }
    // m is the budget of significant digits. The loop gives up one decimal for each further
    // integer digit: with p = 4 and m = 5, 123.456 is first below 10^3 at k = 2, so d = 2 and the
    // result is 123.46. If no bound fits, d stays 0 and the value is rounded to an integer.
    int m = core->sigdigits > p ? core->sigdigits : p;
    int d = 0;
    for (int k = 0; k < p; ++k) {
        if (a < pow10i(m - p + k)) {
            d = p - k;
            break;
        }
    }
    double ip = std::floor(a);
    auto whole = static_cast<uint64_t>(ip);
    auto scale = static_cast<uint64_t>(POW10[d]);
    // Integer part and fraction are handled apart, so the fraction is a plain integer of at most d
    // digits, rounded by the added 0.5.
    auto frac = static_cast<uint64_t>((a - ip) * POW10[d] + 0.5);
    // Rounding can carry over: 1.99996 with d = 4 gives frac 10000, equal to scale, and becomes 2.
    if (frac >= scale) {
        ++whole;
        frac = 0;
    }
    // a negative value that rounds to zero prints no sign
    if (whole == 0 && frac == 0) n = 0;
    n += put_udec(out + n, whole);
    if (frac) {
        out[n++] = '.';
        char *f = out + n;
        // Filled from the back with exactly d digits, so zeros after the point are kept: frac 5
        // with d = 3 gives "005".
        for (int i = d - 1; i >= 0; --i) {
            f[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        // 0.25 with d = 4 yields "2500" and keeps "25". frac is not 0 here, so at least one digit
        // remains.
        int keep = d;
        while (keep > 0 && f[keep - 1] == '0') --keep;
        n += static_cast<size_t>(keep);
    }
    s.put(out, n);
}

// A width or precision from the format text; SIZE_MAX when above limit.
size_t parse_number(const char *&p, size_t limit) {
    // Without digits the result is 0 and p stays where it is, which is how an absent width is
    // read.
    size_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Growth stops once v has passed limit, so a long run of digits cannot wrap round, yet p
        // still moves behind all of them.
        if (v <= limit) v = v * 10 + static_cast<size_t>(*p - '0');
        ++p;
    }
    return v > limit ? SIZE_MAX : v;
}

using tmp_text = bas_owner<char, zep_bas_free_tmp>;

}  // namespace

void bas_error_badformat(bas_core *core, const char *format) {
    // At most eight bytes are shown, each as up to four characters (a backslash and three octal
    // digits), plus the terminator.
    char shown[8 * 4 + 1];
    size_t n = 0;
    for (size_t i = 0; i < 8 && format[i] && format[i] != ' '; ++i) {
        // Made unsigned, since a negative char would index in front of the ctype table.
        auto c = static_cast<unsigned char>(format[i]);
        if (zep_bas_ctype[c] & BAS_CT_PRINT) {
            shown[n++] = static_cast<char>(c);
        } else {
            shown[n++] = '\\';
            // Leading octal zeros are left out: byte 0x1B becomes \33 and byte 0xE4 becomes \344.
            if (c >= 0100) shown[n++] = static_cast<char>('0' + (c >> 6));
            if (c >= 010) shown[n++] = static_cast<char>('0' + ((c >> 3) & 7));
            shown[n++] = static_cast<char>('0' + (c & 7));
        }
    }
    shown[n] = 0;
    zep_bas_raise(core, BAS_E_PRINTF_FORMAT, shown);
}

const char *zep_bas_print_loggstring_seam(bas_core *core, const char *text, int n,
                                          bas_strprinter printer) {
    return zep_bas_print_loggstring(core, text, n, printer);
}

// The engine behind the printing functions below. It alternates between literal text and one
// parsed conversion, which it hands to a put_ function writing to the sink. Output goes to file if
// that is not null, otherwise to buf. The result counts formatted bytes without the terminator; in
// cut mode it counts the dropped ones too, so a result of size or more tells the caller that text
// was lost.
int bas_vxprintf(bas_core *core, uint32_t fflags, int mode, char *buf, size_t size,
                 bas_file *file, const char *fmt, va_list args) {
    sink s(core, mode, buf, size, file);
    va_list ap;
    // Works on a copy, so the caller's argument list is not advanced.
    va_copy(ap, args);
    bas_scope_exit guard{[&ap] { va_end(ap); }};

    const char *p = fmt;
    for (;;) {
        // literal runs are short between conversions: one plain scan
        const char *pct = p;
        while (*pct && *pct != '%') ++pct;
        if (pct > p) s.put(p, static_cast<size_t>(pct - p));
        if (!*pct) break;

        // Completes the output so far, then raises with the format text from the "%" on. It does
        // not return, so the code after a call can rely on the tested condition.
        auto bad = [&] {
            s.finish();
            bas_error_badformat(core, pct);
        };
        conversion sp;
        sp.start = pct;
        p = pct + 1;
        // Flags come in any order and may repeat. A leading 0 is taken here, so in "%08d" the
        // width parser sees only the 8.
        for (;; ++p) {
            if (*p == '-')
                sp.left = true;
            else if (*p == '+')
                sp.plus = true;
            else if (*p == '0')
                sp.zero = true;
            else if (*p == ' ')
                sp.space = true;
            else if (*p == '#')
                sp.alt = true;
            else
                break;
        }
        if (*p == '*') {
            ++p;
            // Held in a long long so that negating the smallest int cannot overflow. A negative
            // width means left alignment.
            long long w = va_arg(ap, int);
            if (w < 0) {
                sp.left = true;
                w = -w;
            }
            if (w > BAS_PRINTF_MAXWIDTH) bad();
            sp.width = static_cast<size_t>(w);
        } else {
            sp.width = parse_number(p, BAS_PRINTF_MAXWIDTH);
            if (sp.width == SIZE_MAX) bad();
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int pr = va_arg(ap, int);
                // A negative precision from the arguments counts as not given.
                sp.prec = pr < 0 ? -1 : pr;
            } else if (*p >= '0' && *p <= '9') {
                size_t pr = parse_number(p, INT32_MAX);
                if (pr == SIZE_MAX) bad();
                sp.prec = static_cast<int>(pr);
            }
        }
        int lng = 0;
        bool zsize = false;
        if (*p == 'l') {
            lng = 1;
            if (*++p == 'l') {
                lng = 2;
                ++p;
            }
        } else if (*p == 'z') {
            zsize = true;
            ++p;
        }
        char conv = *p;
        // At the end of the format p stays on the terminator. conv is then 0 and reaches the
        // default case, so a lone "%" raises.
        if (conv) ++p;
        sp.end = p;
        // Modifiers are allowed only where a va_arg below reads the matching type; elsewhere they
        // would be ignored and the wrong size fetched.
        if ((lng && conv != 'd' && conv != 'u' && conv != 'x' && conv != 'X') ||
            (zsize && conv != 'u' && conv != 'x' && conv != 'X'))
            bad();
        // integer precisions become leading zeros: bounded like widths
        bool numeric = conv == 'd' || conv == 'u' || conv == 'x' || conv == 'X' ||
                       conv == 'o' || conv == 'O' || conv == 'f' || conv == 'g';
        // PDF numbers are left out of the width limit because put_double_pdf checks the precision
        // itself against PDF_MAXPRECISION.
        bool pdfnum = (fflags & BAS_FMT_PDFNUMBER) && (conv == 'f' || conv == 'g');
        if (numeric && sp.prec > BAS_PRINTF_MAXWIDTH && !pdfnum) bad();

        switch (conv) {
        case '%':
            s.put('%');
            break;
        case 'd': {
            long long v = lng == 2 ? va_arg(ap, long long) : lng == 1 ? va_arg(ap, long) : va_arg(ap, int);
            // Negated as unsigned, so the smallest long long works as well: 0 - 2^63 wraps to
            // 2^63, its correct magnitude.
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            put_integer(s, sp, mag, v < 0, true, 10);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'O': {
            uint64_t v = zsize      ? va_arg(ap, size_t)
                         : lng == 2 ? va_arg(ap, unsigned long long)
                         : lng == 1 ? va_arg(ap, unsigned long)
                                    : va_arg(ap, unsigned int);
            unsigned base = conv == 'u' ? 10 : (conv == 'o' || conv == 'O') ? 8 : 16;
            put_integer(s, sp, v, false, false, base);
            break;
        }
        case 'c': {
            int c = va_arg(ap, int);
            // Goes out as one byte without padding. The value 0 is written too and then ends the
            // text for a reader of C strings.
            s.put(static_cast<char>(c));
            break;
        }
        case 's':
        // Here this is a second name for s and takes a string, not the hexadecimal floating point
        // of the C library.
        case 'a':
            put_text(s, sp, va_arg(ap, const char *));
            break;
        case 'T':
        case 'P': {
            const char *text = va_arg(ap, const char *);
            // Both arguments are fetched before the null test; otherwise the next conversion would
            // read this length as its own value.
            int n = va_arg(ap, int);
            if (!text) {
                put_text(s, sp, nullptr);
                break;
            }
            // The owner hands the printable copy to zep_bas_free_tmp when the case ends, after
            // put_text has used it. Width and precision apply to that copy, not to the raw bytes.
            tmp_text shown{core, const_cast<char *>(zep_bas_print_loggstring_seam(
                                     core, text, n, conv == 'T' ? zep_bas_strprint : zep_bas_strprint_utf8))};
            put_text(s, sp, shown.get());
            break;
        }
        case 'q':
            put_pdfname(s, sp, va_arg(ap, const char *));
            break;
        case 'p':
            put_pointer(s, sp, va_arg(ap, const void *));
            break;
        case 'f':
        case 'g': {
            double v = va_arg(ap, double);
            // The caller's flag, not the conversion letter, picks PDF syntax, and f and g then
            // print alike.
            if (fflags & BAS_FMT_PDFNUMBER)
                put_double_pdf(s, sp, v);
            else
                put_double_text(s, sp, conv, v);
            break;
        }
        default:
            bad();
        }
    }
    s.finish();
    // Held to the int range, since a file can take more bytes than an int can count.
    return s.count > INT32_MAX ? INT32_MAX : static_cast<int>(s.count);
}

// For callers that already have a va_list, which they still must end themselves.
int zep_bas_vfprintf(bas_core *core, bas_file *file, const char *fmt, va_list args) {
    return bas_vxprintf(core, 0, BAS_SINK_APPEND, nullptr, 0, file, fmt, args);
}

int zep_bas_fprintf(bas_core *core, bas_file *file, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = bas_vxprintf(core, 0, BAS_SINK_APPEND, nullptr, 0, file, fmt, ap);
    va_end(ap);
    return n;
}

// Raises BAS_E_PRINTF_OVERFLOW if the text does not fit, unlike the C function of similar name, so
// a returned count is always below size.
int zep_bas_snprintf(bas_core *core, char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = bas_vxprintf(core, 0, BAS_SINK_STRICT, buf, size, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

// Cuts what does not fit and still terminates the buffer if size is not 0. The result is the full
// length: "abcdef" into 4 bytes stores "abc" and returns 6.
int zep_bas_snprintf_cut(bas_core *core, char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = bas_vxprintf(core, 0, BAS_SINK_CUT, buf, size, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

// Cuts like zep_bas_snprintf_cut and does not raise on overflow as zep_bas_snprintf does.
int zep_bas_vsnprintf(bas_core *core, char *buf, size_t size, const char *fmt, va_list args) {
    return bas_vxprintf(core, 0, BAS_SINK_CUT, buf, size, nullptr, fmt, args);
}

// Passes fflags on, so BAS_FMT_PDFNUMBER can be set here. Text that does not fit raises, as the
// sink cuts only in cut mode.
int zep_bas_sprintf_n(bas_core *core, uint32_t fflags, char *buf, size_t size, const char *fmt,
                      ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = bas_vxprintf(core, fflags, BAS_SINK_APPEND, buf, size, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

// The array reference fixes the buffer size at compile time, so a caller cannot pass a smaller one
// by mistake. Overflow raises.
int zep_bas_vsprintf(bas_core *core, uint32_t fflags, char (&buf)[BAS_VSPRINTF_SIZE],
                     const char *fmt, va_list args) {
    return bas_vxprintf(core, fflags, BAS_SINK_STRICT, buf, BAS_VSPRINTF_SIZE, nullptr, fmt, args);
}
