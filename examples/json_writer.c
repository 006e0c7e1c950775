/* A small JSON writer; see json_writer.h. */
#include "json_writer.h"

#include <math.h>
#include <string.h>

/* Writes one JSON object per line to a stdio stream, straight through with no tree or buffer of
   its own. json_begin sets the stream and clears the member count, each member call then writes
   its key through put_key followed by one value, and json_end closes the line. The member count
   decides whether a comma goes first, so json_begin must come before any member. Keys are written
   as they stand, without escaping. */
static void put_key(json_object *o, const char *key) {
    if (o->members++) putc(',', o->out);
    putc('"', o->out);
    fputs(key, o->out);
    fputs("\":", o->out);
}

void json_begin(json_object *o, FILE *out) {
    o->out = out;
    o->members = 0;
    putc('{', out);
}

void json_end(json_object *o) {
    putc('}', o->out);
    putc('\n', o->out);
}

/* Digits come out lowest first, so they are collected in buf and written backwards. The do loop
   runs once even for 0, which gives "0"; a 64-bit value needs at most 20 digits. */
static void put_uint(FILE *out, unsigned long long v) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = (char)('0' + (int)(v % 10));
        v /= 10;
    } while (v);
    while (n) putc(buf[--n], out);
}

static void put_int(FILE *out, long long v) {
    if (v < 0) {
        putc('-', out);
        /* Negating after the conversion to unsigned keeps the lowest long long defined, where -v
           would overflow. */
        put_uint(out, 0ULL - (unsigned long long)v);
    } else {
        put_uint(out, (unsigned long long)v);
    }
}

void json_int(json_object *o, const char *key, long long v) {
    put_key(o, key);
    put_int(o->out, v);
}

static void put_fixed4(FILE *out, double v) {
    double scaled;
    unsigned long long r;
    int neg = v < 0;
    char frac[5];
    int i;
    if (!isfinite(v)) {
        fputs("null", out);
        return;
    }
    if (fabs(v) >= 1e14) {
        /* beyond the exact range of the scaled integer; the C locale is
         * the program's, which setlocale is never called to change */
        fprintf(out, "%.4f", v);
        return;
    }
    /* Adding 0.5 before the cut rounds halves away from zero: -1.23456 gives 12346.1, r is 12346
       and the output is -1.2346. */
    scaled = fabs(v) * 10000.0 + 0.5;
    r = (unsigned long long)scaled;
    /* Testing r drops the sign of values that round to zero, so -0.00001 prints as 0.0000. */
    if (neg && r) putc('-', out);
    put_uint(out, r / 10000);
    putc('.', out);
    r %= 10000;
    /* Filling all four places from the right keeps leading zeros: 1.05 leaves r at 500, written as
       0500. */
    for (i = 3; i >= 0; --i) {
        frac[i] = (char)('0' + (int)(r % 10));
        r /= 10;
    }
    fwrite(frac, 1, 4, out);
}

void json_fixed4(json_object *o, const char *key, double v) {
    put_key(o, key);
    put_fixed4(o->out, v);
}

/* Length of the well-formed UTF-8 sequence at t (at most n bytes), 0 when
 * there is none. */
static size_t utf8_length(const unsigned char *t, size_t n) {
    size_t k, len = t[0] < 0xC2 ? 0 : t[0] < 0xE0 ? 2 : t[0] < 0xF0 ? 3 : t[0] < 0xF5 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    for (k = 1; k < len; ++k)
        if ((t[k] & 0xC0) != 0x80) return 0;
    /* overlong forms, surrogates and values past U+10FFFF */
    if (len == 3 && ((t[0] == 0xE0 && t[1] < 0xA0) || (t[0] == 0xED && t[1] >= 0xA0))) return 0;
    if (len == 4 && ((t[0] == 0xF0 && t[1] < 0x90) || (t[0] == 0xF4 && t[1] >= 0x90))) return 0;
    return len;
}

/* Bytes that are no UTF-8 (a font name may hold any) become U+FFFD, so that
 * every line stays valid JSON. */
static void put_string(FILE *out, const char *text, size_t len) {
    static const char hex[] = "0123456789abcdef";
    /* start marks the first byte not yet written; plain runs are flushed in one go when a byte
       needs replacing or escaping, and once at the end. */
    size_t i, start = 0;
    putc('"', out);
    for (i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x80) {
            size_t n = utf8_length((const unsigned char *)text + i, len - i);
            if (n) {
                i += n - 1;
                continue;
            }
            fwrite(text + start, 1, i - start, out);
            /* Just one byte is skipped, so the scan resumes right after it: E2 82 41 gives two
               U+FFFD, then A. */
            start = i + 1;
            fputs("\xEF\xBF\xBD", out);
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        fwrite(text + start, 1, i - start, out);
        start = i + 1;
        putc('\\', out);
        if (c == '"' || c == '\\') {
            putc((char)c, out);
        } else {
            fputs("u00", out);
            putc(hex[c >> 4], out);
            putc(hex[c & 15], out);
        }
    }
    fwrite(text + start, 1, len - start, out);
    putc('"', out);
}

void json_bool(json_object *o, const char *key, int v) {
    put_key(o, key);
    fputs(v ? "true" : "false", o->out);
}

void json_string(json_object *o, const char *key, const char *text, size_t len) {
    put_key(o, key);
    put_string(o->out, text, len);
}

int json_utf8(int uv, char *buf) {
    if (uv < 0 || uv > 0x10FFFF || (uv >= 0xD800 && uv <= 0xDFFF)) return 0;
    if (uv < 0x80) {
        buf[0] = (char)uv;
        return 1;
    }
    if (uv < 0x800) {
        buf[0] = (char)(0xC0 | (uv >> 6));
        buf[1] = (char)(0x80 | (uv & 0x3F));
        return 2;
    }
    /* U+20AC, for example, becomes E2 82 AC. */
    if (uv < 0x10000) {
        buf[0] = (char)(0xE0 | (uv >> 12));
        buf[1] = (char)(0x80 | ((uv >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (uv & 0x3F));
        return 3;
    }
    buf[0] = (char)(0xF0 | (uv >> 18));
    buf[1] = (char)(0x80 | ((uv >> 12) & 0x3F));
    buf[2] = (char)(0x80 | ((uv >> 6) & 0x3F));
    buf[3] = (char)(0x80 | (uv & 0x3F));
    return 4;
}

void json_char(json_object *o, const char *key, int uv) {
    char buf[4];
    int n = json_utf8(uv, buf);
    put_key(o, key);
    if (n)
        put_string(o->out, buf, (size_t)n);
    else
        fputs("null", o->out);
}

void json_fixed4_array(json_object *o, const char *key, const double *v, int n) {
    int i;
    put_key(o, key);
    putc('[', o->out);
    for (i = 0; i < n; ++i) {
        if (i) putc(',', o->out);
        put_fixed4(o->out, v[i]);
    }
    putc(']', o->out);
}
