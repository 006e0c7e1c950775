// The text of a page in ZEPML: the word finder's node hierarchy turned into
// tables, lists, paragraphs, lines, words and glyphs, the placed images, and
// the number formats these share.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "engine/zep_page.h"
#include "engine/zep_text.h"
#include "opath/opx_opath.h"
#include "pageparser/pgx_doc.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_images.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_structrecs.h"
#include "wordfinder/wf_zones.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_struct.h"
#include "zepml/xml_text.h"

// Keeps one bad number in a PDF from stopping the page: a finite value comes back unchanged, while
// NaN and both infinities become 0, so that no "nan" or "inf" lands in a numeric attribute. The
// number writers below call it before they format, compare or flip a value.
double zep_xml_number(zep_xml_struct *x, double v) {
    if (std::isfinite(v)) return v;
    // NaN is tested first because it compares false with everything: v > 0 alone would log it as
    // "-inf".
    zep_bas_logg_cond(x->core, 1, bas_lc_api, "\tWarning: page %d: number %s written as 0\n", x->pagenumber,
                      std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
    return 0;
}

namespace {

// "%.2f" of v, |v| below 1e15, without the general conversion: v is
// m * 2^e with an integer m of at most 53 bits, so v * 100 is 100 * m (below
// 2^60) shifted, and its integer part and rest are exact integers that round
// as the conversion rounds (an exact half to even). Returns the end, nullptr
// where this does not apply; "-" only before a nonzero result.
char *fixed2(char *out, double v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is turned
    // away together with infinities and large values. Callers must then take another path, since
    // nothing has been stored in out.
    if (!(std::fabs(v) < 1e15)) return nullptr;
    const uint64_t bits = std::bit_cast<uint64_t>(std::fabs(v));
    const int biased = static_cast<int>(bits >> 52);
    // A normal double has an implied top bit that is not stored, so it is put back here. A biased
    // exponent of 0 marks zero or a subnormal, which has no such bit and uses the fixed exponent
    // -1074.
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (biased ? uint64_t{1} << 52 : 0);
    const int e = biased ? biased - 1075 : -1074;
    uint64_t q;
    if (e >= 0) {
        q = (m << e) * 100;  // below 1e17
    } else if (-e >= 61) {
        // This case also keeps the shifts below legal: sh stays at 60 or less, under the 64 bits
        // of the type.
        q = 0;  // below 2^60 / 2^61: less than a half
    } else {
        const int sh = -e;
        // q counts hundredths. For 0.125, m is 2^52 and sh is 55, so all >> sh gives 12 with a
        // rest of exactly one half.
        const uint64_t all = m * 100;
        q = all >> sh;
        const uint64_t rest = all & ((uint64_t{1} << sh) - 1), half = uint64_t{1} << (sh - 1);
        // A tie goes to the even neighbour: 0.125 is 12.5 hundredths and stays at 12, giving
        // "0.12", while 0.375 is 37.5 and goes up from the odd 37 to "0.38".
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    // The sign depends on the rounded value, not on v: -0.004 has q 0 and comes out as "0.00",
    // -0.006 as "-0.01".
    if (q != 0 && v < 0) *out++ = '-';
    const uint64_t whole = q / 100;
    if (whole < 10000) {
        // the usual page coordinate: its digits placed from the end
        const int k = whole < 10 ? 1 : whole < 100 ? 2 : whole < 1000 ? 3 : 4;
        unsigned w = static_cast<unsigned>(whole);
        // For 1234, k is 4: the loop stores 4, 3 and 2 at positions 3 down to 1, and the 1 that is
        // left in w goes to position 0.
        for (int i = k - 1; i > 0; --i, w /= 10) out[i] = static_cast<char>('0' + w % 10);
        out[0] = static_cast<char>('0' + w);
        out += k;
    } else {
        out = std::to_chars(out, out + 24, whole).ptr;
    }
    const unsigned cents = static_cast<unsigned>(q % 100);
    *out++ = '.';
    *out++ = static_cast<char>('0' + cents / 10);
    *out++ = static_cast<char>('0' + cents % 10);
    return out;
}

}  // namespace

namespace zep_xml_detail {

// Writes a font size so that a very small one doesn't vanish. Above the limit it has two decimals
// (one in test mode); below, it is cut after its first nonzero decimal, however far right within
// six decimals that stands. The limits lie just under 0.01 and 0.1, the smallest values the short
// formats can show.
void format_size(bas_core *core, char *buf, size_t size, double v, int qhx) {
    if (v > (qhx ? 0.09999 : 0.009999)) {
        // The fast path needs room for up to 19 characters and the NUL. Test mode wants one
        // decimal and roundfloat may change the formatter's result, so both stay with the core's
        // formatter.
        char *end = !qhx && !core->roundfloat && size >= 24 ? fixed2(buf, v) : nullptr;
        if (end) {
            *end = 0;
            return;
        }
        zep_bas_snprintf(core, buf, size, qhx ? "%.1f" : "%.2f", v);
        return;
    }
    char t[64];
    zep_bas_snprintf(core, t, sizeof t, "%.6f", v);
    const size_t n = std::strlen(t);
    // Index 4 is the third decimal, as "0." takes two characters and the first two decimals are
    // zero for a small positive size. 0.00456 prints as "0.004560", the 4 is found at index 4 and
    // the result is "0.004". Digits after it are dropped, not rounded. Test mode starts one
    // decimal earlier: 0.0456 gives "0.04".
    for (size_t i = qhx ? 3 : 4; i < n && i < 32; ++i) {
        if (t[i] >= '1' && t[i] <= '9') {
            t[i + 1] = 0;
            zep_bas_snprintf(core, buf, size, "%s", t);
            return;
        }
    }
    // no digit but zeros: the size is 0 as written
    zep_bas_snprintf(core, buf, size, "0");
}

// Writes one attribute with two decimals. It tries three ways in turn: fixed2 for ordinary
// magnitudes, std::to_chars for larger ones, and the core's formatter wherever its modes matter or
// the name is too long for the buffer. The start tag must still be open when this is called.
void put_number2(zep_xml_struct *x, const char *name, double v) {
    bas_core *core = x->core;
    v = zep_xml_number(x, v);
    const size_t len = std::strlen(name);
    // Sized for the largest double: 309 digits, a sign, the point and two decimals, plus a name of
    // at most 32 characters and the punctuation around it.
    char buf[448];
    if (core->qhxrun || core->roundfloat || len > 32) {
        zep_xml_printf(x, " %s=\"%.2f\"", name, v);
        return;
    }
    // the conversion the core's formatter makes of "%.2f", without its
    // format parsing: this runs for every number of every box and glyph
    size_t n = 0;
    buf[n++] = ' ';
    std::memcpy(buf + n, name, len);
    n += len;
    buf[n++] = '=';
    buf[n++] = '"';
    // A null result leaves n as it was, so the conversion below starts at the same place, right
    // after the opening quote.
    if (char *end = fixed2(buf + n, v)) {
        n = static_cast<size_t>(end - buf);
        buf[n++] = '"';
        zep_xml_write_n(x, buf, n);
        return;
    }
    // room after the number for the quote and the NUL
    const auto r = std::to_chars(buf + n, buf + sizeof buf - 2, v, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) {
        zep_xml_printf(x, " %s=\"%.2f\"", name, v);
        return;
    }
    n = static_cast<size_t>(r.ptr - buf);
    buf[n] = 0;
    // as the formatter: a result of zero has no sign
    const size_t num = len + 3;
    if (buf[num] == '-' && std::strspn(buf + num + 1, "0.") == n - num - 1) {
        std::memmove(buf + num, buf + num + 1, n - num - 1);
        --n;
    }
    buf[n++] = '"';
    buf[n] = 0;
    zep_xml_write(x, buf);
}

// Collects up to eight attributes in one buffer and writes them with a single call. It is all or
// nothing: when a name is too long or a value can't take the fast path, the buffer is thrown away
// and every attribute goes through put_number2, so none is written twice or left out.
void put_numbers2(zep_xml_struct *x, const char *const *names, const double *values, size_t n) {
    bas_core *core = x->core;
    if (!core->qhxrun && !core->roundfloat && n <= 8) {
        // each at most ' ' name '="' 19 characters '"'
        char buf[8 * (16 + 24)];
        char *o = buf;
        size_t i = 0;
        for (; i < n; ++i) {
            const size_t len = std::strlen(names[i]);
            // Values that aren't finite leave the fast path here, and put_number2 then replaces
            // them by 0 with the warning.
            if (len > 16 || !std::isfinite(values[i])) break;
            *o++ = ' ';
            std::memcpy(o, names[i], len);
            o += len;
            *o++ = '=';
            *o++ = '"';
            char *end = fixed2(o, values[i]);
            if (!end) break;
            o = end;
            *o++ = '"';
        }
        if (i == n) {
            zep_xml_write_n(x, buf, static_cast<size_t>(o - buf));
            return;
        }
    }
    for (size_t i = 0; i < n; ++i) put_number2(x, names[i], values[i]);
}

// The check for -180 is made on the formatted text because rounding to three digits can produce
// it: -179.8 becomes "-180" and is written as "180", so that one direction has one spelling.
void format_angle(bas_core *core, char *buf, size_t size, double degrees) {
    zep_bas_snprintf(core, buf, size, "%.3g", degrees);
    if (std::strcmp(buf, "-180") == 0) zep_bas_snprintf(core, buf, size, "180");
}

}  // namespace zep_xml_detail

namespace {

using namespace zep_xml_detail;

// Rounded as the box test compares: to hundredths (units in test mode),
// half away from zero.
double box_round(double v, int qhx) {
    // 0.125 becomes 12.5 and rounds to 13, -0.125 becomes -12.5 and rounds to -13. The result is
    // in hundredths and serves only for comparing, not for output.
    const double d = qhx ? v : v * 100;
    // std::round without the library call: exact below 2^52, where the
    // truncation and the rest are exact
    if (!(std::fabs(d) < 0x1p52)) return std::round(d);
    const double t = static_cast<double>(static_cast<int64_t>(d));
    const double r = d - t;
    return r >= 0.5 ? t + 1 : r <= -0.5 ? t - 1 : t;
}

// Each angle is written only when it is more than 0.001 degrees away from zero, so upright,
// unskewed content has neither attribute. An angle that isn't finite becomes 0 first and is left
// out the same way.
void write_angles(zep_xml_struct *x, double alpha, double beta) {
    char buf[64];
    alpha = zep_xml_number(x, alpha);
    beta = zep_xml_number(x, beta);
    if (std::fabs(alpha) > 0.001) {
        format_angle(x->core, buf, sizeof buf, alpha);
        zep_xml_printf(x, " alpha=\"%s\"", buf);
    }
    if (std::fabs(beta) > 0.001) {
        format_angle(x->core, buf, sizeof buf, beta);
        zep_xml_printf(x, " beta=\"%s\"", buf);
    }
}

// An attribute that is a prefix and a number: ' font="F12"'.
template <size_t N>
void put_id(zep_xml_struct *x, const char (&prefix)[N], int id) {
    // N counts the prefix's NUL, which is why the copy takes N - 1 bytes. An int needs at most 11
    // characters, so the quote always fits.
    char buf[N + 16];  // the prefix, an int and the quote
    std::memcpy(buf, prefix, N - 1);
    char *end = std::to_chars(buf + N - 1, buf + sizeof buf - 1, id).ptr;
    *end++ = '"';
    zep_xml_write_n(x, buf, static_cast<size_t>(end - buf));
}

// Sorted id sets of the record.
bool ids_has(const int *ids, size_t n, int id) { return std::binary_search(ids, ids + n, id); }

// Adds an id to a sorted set and ignores one already there. The order must hold, as ids_has does a
// binary search. Adding 5 to {3, 7, 9} finds position 1, moves 7 and 9 up by one place and stores
// 5 there.
void ids_add(bas_core *core, int **ids, size_t *n, size_t *cap, int id) {
    int *pos = std::lower_bound(*ids, *ids + *n, id);
    if (pos != *ids + *n && *pos == id) return;
    // Kept as an index because growing the array may move it, which would leave pos pointing into
    // freed memory.
    const size_t at = static_cast<size_t>(pos - *ids);
    if (*n == *cap) {
        const size_t c = *cap ? zep_bas_size_mul(core, *cap, 2, "xml_image_ids") : 16;
        *ids = static_cast<int *>(zep_bas_realloc_impl(core, *ids, zep_bas_size_mul(core, c, sizeof(int), "xml_image_ids"),
                                                       "xml_image_ids"));
        *cap = c;
    }
    std::memmove(*ids + at + 1, *ids + at, (*n - at) * sizeof(int));
    (*ids)[at] = id;
    ++*n;
}

}  // namespace

// Writes a box as two corners when it is an upright rectangle and as four corners otherwise. The
// normalized copy nb decides which and supplies the two-corner form; the four-corner form uses the
// corners in the order the caller gave them.
void xml_fill_polybox(zep_xml_struct *x, const wf_box &polygon, double angle) {
    const int qhx = x->core->qhxrun;
    wf_box in = polygon, nb;
    wf_normalize_box(in, &nb);
    for (int i = 0; i < 4; ++i) {
        in.p[i].x = zep_xml_number(x, in.p[i].x);
        in.p[i].y = zep_xml_number(x, in.p[i].y);
        nb.p[i].x = zep_xml_number(x, nb.p[i].x);
        nb.p[i].y = zep_xml_number(x, nb.p[i].y);
        // The flip comes after normalizing, so "lower" still means lower on the page: with a page
        // height of 842, a bottom edge at 100 and a top edge at 120 become lly 742 and ury 722.
        if (x->topdown) {
            in.p[i].y = x->pageheight - in.p[i].y;
            nb.p[i].y = x->pageheight - nb.p[i].y;
        }
    }
    const bas_vector &ll = nb.p[0], &ul = nb.p[1], &ur = nb.p[2], &lr = nb.p[3];
    // Opposite sides must agree after rounding to the written precision, so a difference that the
    // output can't show doesn't force the longer form.
    bool rect = box_round(ll.x, qhx) == box_round(ul.x, qhx) && box_round(ll.y, qhx) == box_round(lr.y, qhx) &&
                box_round(ur.x, qhx) == box_round(lr.x, qhx) && box_round(ur.y, qhx) == box_round(ul.y, qhx);
    if (!rect && angle == 0) {
        // Rounding each side separately can split close values: 10.004 and 10.006 round to 10.00
        // and 10.01. For unrotated text the difference itself is tested instead, and 0.002 counts
        // as zero because it is below 0.005.
        auto zero = [&](double d) { return std::floor(qhx ? d + 0.5 : d * 100 + 0.5) == 0; };
        rect = zero(std::fabs(ul.x - ll.x)) && zero(std::fabs(lr.y - ll.y)) && zero(std::fabs(ur.x - lr.x)) &&
               zero(std::fabs(ur.y - ul.y));
    }
    if (qhx) {
        if (rect)
            zep_xml_printf(x, " llx=\"%.0f\" lly=\"%.0f\" urx=\"%.0f\" ury=\"%.0f\"", ll.x, ll.y, ur.x, ur.y);
        else
            zep_xml_printf(x, " llx=\"%.0f\" lly=\"%.0f\" ulx=\"%.0f\" uly=\"%.0f\" urx=\"%.0f\" ury=\"%.0f\" lrx=\"%.0f\" lry=\"%.0f\"",
                           in.p[0].x, in.p[0].y, in.p[1].x, in.p[1].y, in.p[2].x, in.p[2].y, in.p[3].x, in.p[3].y);
        return;
    }
    if (rect) {
        static const char *const names[4] = {"llx", "lly", "urx", "ury"};
        const double values[4] = {ll.x, ll.y, ur.x, ur.y};
        put_numbers2(x, names, values, 4);
        return;
    }
    static const char *const names[8] = {"llx", "lly", "ulx", "uly", "urx", "ury", "lrx", "lry"};
    const double values[8] = {in.p[0].x, in.p[0].y, in.p[1].x, in.p[1].y, in.p[2].x, in.p[2].y, in.p[3].x, in.p[3].y};
    put_numbers2(x, names, values, 8);
}

// Writes one Glyph element from the character records of the page's current text. Several records
// can form one glyph: their characters are joined as UTF-16, while font, position, color and flags
// come from the first record kept. Nothing is written when no record is left.
void xml_fill_glyph_structure(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    const int page = x->page;
    wf_context *wf = x->granularity != 0 ? zep_get_wf(p, page) : nullptr;
    const bool drop_artifacts = wf && !wf->opts.keephyphenglyphs;
    zep_char_info first{};
    bool have = false;
    uint16_t text[2 * ZEP_CHARBUF_SIZE];
    size_t n = 0;
    // the records of one glyph: at most the character buffer
    for (int guard = 0; guard < ZEP_CHARBUF_SIZE; ++guard) {
        const zep_char_info *ci = zep__get_char_info(p, page);
        // Room for two units is asked for before each record, since a character above U+FFFF takes
        // a surrogate pair.
        if (!ci || n + 2 > sizeof text / sizeof text[0]) break;
        // Skipped before the first record is chosen, so a dropped hyphen supplies neither text nor
        // attributes.
        if (drop_artifacts && (ci->attributes & ZEP_ATTR_DEHYPHENATION_ARTIFACT)) continue;
        if (!have) {
            first = *ci;
            have = true;
        }
        const unsigned uv = static_cast<unsigned>(ci->uv);
        if (uv > 0xFFFF && uv <= 0x10FFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its lower ten bits
            // 0xDE00.
            text[n++] = static_cast<uint16_t>(0xD800 + ((uv - 0x10000) >> 10));
            text[n++] = static_cast<uint16_t>(0xDC00 + ((uv - 0x10000) & 0x3FF));
        } else {
            // The cast to unsigned turns a negative value into a huge one, so it becomes U+FFFD
            // just like a value beyond the Unicode range.
            text[n++] = static_cast<uint16_t>(uv > 0x10FFFF ? 0xFFFD : uv);
        }
    }
    if (!have) return;
    zep_xml_start_level(x, XML_Glyph, 0);
    int vertical = 0;
    if (first.fontid == x->vert_font) {
        vertical = x->vert_value;
    } else if (first.fontid >= 0) {
        // The flag is looked up through the object path only when the font changes; a run of
        // glyphs in one font reuses the cached value.
        vertical = zep_imx_opath_getnum(zep_doc_opath(p, x->doc), "fonts[%d]/vertical", first.fontid) != 0;
        x->vert_font = first.fontid;
        x->vert_value = vertical;
    }
    const int qhx = core->qhxrun;
    const double fontsize = zep_xml_number(x, first.fontsize);
    if (x->glyphdetails & XML_GD_FONT) {
        if (first.fontid != x->lastfont) {
            x->lastfont = first.fontid;
            x->lastsize = fontsize;
            x->lastvertical = vertical;
        } else if (std::fabs(x->lastsize - fontsize) > 0.01) {
            x->lastsize = fontsize;
        }
        put_id(x, " font=\"F", first.fontid);
        // the size attribute as written for the glyph before, when the size
        // and the formats are the same (a run of glyphs shares its size)
        const int formats = (qhx ? 1 : 0) | (core->roundfloat ? 2 : 0);
        const uint64_t key = std::bit_cast<uint64_t>(x->lastsize);
        if (x->sizeattr_len == 0 || x->sizeattr_key != key || x->sizeattr_formats != formats) {
            // ' size="', "%.2f" of the largest double and '"'
            char size[8 + 512];
            std::memcpy(size, " size=\"", 7);
            format_size(core, size + 7, sizeof size - 8, x->lastsize, qhx);
            const size_t sn = 7 + std::strlen(size + 7);
            size[sn] = '"';
            // Cleared first so that a text too long for the cache, which is written directly
            // below, isn't followed by an older cached one.
            x->sizeattr_len = 0;
            if (sn + 1 <= sizeof x->sizeattr) {
                std::memcpy(x->sizeattr, size, sn + 1);
                x->sizeattr_len = static_cast<int>(sn + 1);
                x->sizeattr_key = key;
                x->sizeattr_formats = formats;
            } else {
                zep_xml_write_n(x, size, sn + 1);
            }
        }
        if (x->sizeattr_len) zep_xml_write_n(x, x->sizeattr, static_cast<size_t>(x->sizeattr_len));
    }
    if (x->glyphdetails & XML_GD_GEOMETRY) {
        const double gx = zep_xml_number(x, first.x), gy = zep_xml_number(x, first.y);
        const double w = zep_xml_number(x, first.width), h = zep_xml_number(x, first.height);
        if (qhx) {
            zep_xml_printf(x, " x=\"%.0f\" y=\"%.0f\" width=\"%.0f\"", gx, gy, w);
        } else {
            static const char *const names[3] = {"x", "y", "width"};
            const double values[3] = {gx, gy, w};
            put_numbers2(x, names, values, 3);
        }
        // Height is given only for vertical fonts, and only where it differs from the font size,
        // which otherwise already tells it. The sign is ignored in the comparison but kept in the
        // output.
        if (vertical && std::fabs(fontsize - std::fabs(h)) > 0.01) {
            if (qhx)
                zep_xml_printf(x, " height=\"%.0f\"", h);
            else
                put_number2(x, "height", h);
        }
        write_angles(x, first.alpha, first.beta);
    }
    if (x->glyphdetails & XML_GD_FONT) {
        static const char *const modes[] = {"stroke", "fillStroke", "invisible", "fillClip", "strokeClip",
                                            "fillStrokeClip", "clip"};
        const int m = first.textrendering;
        // Mode 0 is plain filling and gets no attribute. The table starts at mode 1, hence m - 1;
        // a value outside 0 to 7 is written as "fill".
        if (m >= 1 && m <= 7)
            zep_xml_printf(x, " textrendering=\"%s\"", modes[m - 1]);
        else if (m != 0)
            zep_xml_write(x, " textrendering=\"fill\"");
        if (first.unknown == ZEP_UNKNOWN_UNMAPPED) zep_xml_write(x, " unknown=\"true\"");
    }
    if ((x->engines & ZEP_ENGINE_TEXTCOLOR) && (x->glyphdetails & XML_GD_TEXTCOLOR) && first.colorid >= 0) {
        bas_vtr *tc = zep_get_text_color_stack(p, x->doc);
        // The color id is an index into the document's list of text colors, so it is checked
        // against the list's size before use.
        if (tc && first.colorid < zep_bas_vtr_size(tc)) {
            const pgx_text_color &c = zep_bas_vtr_at(tc, pgx_text_color, first.colorid);
            const int m = c.render_mode;
            // These are the PDF text rendering modes: 0, 2, 4 and 6 fill, 1, 2, 5 and 6 stroke.
            // Mode 2 can therefore write both attributes, while 3 and 7 paint nothing and write
            // neither.
            if (c.fill >= 0 && (m == 0 || m == 2 || m == 4 || m == 6)) put_id(x, " fill=\"C", c.fill);
            if (c.stroke >= 0 && (m == 1 || m == 2 || m == 5 || m == 6)) put_id(x, " stroke=\"C", c.stroke);
        }
    }
    const int a = first.attributes;
    const unsigned gd = x->glyphdetails;
    if ((gd & XML_GD_SUB) && (a & ZEP_ATTR_SUB)) zep_xml_write(x, " sub=\"true\"");
    if ((gd & XML_GD_SUP) && (a & ZEP_ATTR_SUP)) zep_xml_write(x, " sup=\"true\"");
    if ((gd & XML_GD_DROPCAP) && (a & ZEP_ATTR_DROPCAP)) zep_xml_write(x, " dropcap=\"true\"");
    if ((gd & XML_GD_SHADOW) && (a & ZEP_ATTR_SHADOW)) zep_xml_write(x, " shadow=\"true\"");
    if (gd & XML_GD_DEHYPHENATION) {
        if (a & ZEP_ATTR_DEHYPHENATION_ARTIFACT) zep_xml_write(x, " dehyphenation=\"artifact\"");
        if (a & ZEP_ATTR_DEHYPHENATION_POST)
            zep_xml_write(x, " dehyphenation=\"post\"");
        else if (a & ZEP_ATTR_DEHYPHENATION_PRE)
            zep_xml_write(x, " dehyphenation=\"pre\"");
    }
    if (a & ZEP_ATTR_ARTIFACT) zep_xml_write(x, " artifact=\"true\"");
    // Completes the start tag. Attributes must all be written before this point and the text only
    // after it.
    zep_xml_finalize_current_level_attr(x);
    zep_xml_save_ustr_text(p, x, text, n, 1);
    zep_xml_stop_level(p, x);
}

void xml_write_placed_image_element(zep_xml_struct *x, const zep_image_info &im) {
    const int qhx = x->core->qhxrun;
    zep_xml_start_level(x, XML_PlacedImage, 0);
    zep_xml_printf(x, " image=\"I%d\"", im.imageid);
    zep_xml_printf(x,
                   qhx ? " x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\""
                       : " x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"",
                   zep_xml_number(x, im.x), zep_xml_number(x, im.y), zep_xml_number(x, im.width),
                   zep_xml_number(x, im.height));
    write_angles(x, im.alpha, im.beta);
    if (im.attributes & ZEP_IMAGE_ATTR_ARTIFACT) zep_xml_write(x, " artifact=\"true\"");
    // The element has one source attribute, so the first match wins: an image flagged as both
    // annotation and pattern is reported as annotation.
    if (im.attributes & ZEP_IMAGE_ATTR_ANNOTATION)
        zep_xml_write(x, " source=\"annotation\"");
    else if (im.attributes & ZEP_IMAGE_ATTR_PATTERN)
        zep_xml_write(x, " source=\"pattern\"");
    else if (im.attributes & ZEP_IMAGE_ATTR_SOFTMASK)
        zep_xml_write(x, " source=\"softmask\"");
    zep_xml_write(x, " ");
    zep_xml_stop_empty_level(x);
}

void xml_write_anchor(zep_xml_struct *x, int id, int type) {
    static const char *const types[] = {"start", "stop", "rect"};
    zep_xml_start_level(x, XML_A, 0);
    // A type outside 0 to 2 is written as "start", which keeps the index inside the table.
    zep_xml_printf(x, " id=\"A%d\" type=\"%s\"", id, types[type >= 0 && type <= 2 ? type : 0]);
    zep_xml_stop_empty_level(x);
}

namespace {

// The starts (start 1) or stops of the cover objects anchored at the word
// finder's image pos, each written once.
void write_image_anchors(zep_xml_struct *x, wf_context *wf, int pos, int start) {
    if (!wf || !zep_wf_cover_count(wf)) return;
    std::vector<wf_cover_obj *> objs;
    wf_cover_image_anchors(wf, pos, start, &objs);
    // The mark is set on the cover object itself, which the word finder holds. Starts and stops
    // have separate marks, so writing the start leaves the stop still to be written after the
    // image.
    for (wf_cover_obj *o : objs) {
        (start ? o->startmade : o->endmade) = 1;
        xml_write_anchor(x, o->id, start ? 0 : 1);
    }
}

}  // namespace

namespace {

// The word finder's image at index unless it is none or was merged away.
const wf_image_info *placeable_image(ZEP *p, const zep_xml_struct *x, wf_context *wf, int index) {
    const size_t n = zep_wf_page_image_count(wf);
    // The sign is checked before the cast, because a negative index would turn into a very large
    // size_t.
    if (index < 0 || static_cast<size_t>(index) >= n) return nullptr;
    const wf_image_info &im = *zep_wf_page_image(wf, static_cast<size_t>(index));
    if (im.imageid < 0) return nullptr;
    if (zep_imx_opath_getnum(zep_doc_opath(p, x->doc), "images[%d]/mergetype", im.imageid) == 2) return nullptr;
    return &im;
}

}  // namespace

// Tells beforehand whether xml_fill_placed_image_from_node would write the image. It makes the
// same tests but records no id, so asking doesn't change the answer. The two must be kept in step.
bool xml_image_would_place(ZEP *p, const zep_xml_struct *x, wf_context *wf, int index) {
    const wf_image_info *im = placeable_image(p, x, wf, index);
    return im && !ids_has(x->pageimages, x->npageimages, im->imageid);
}

void xml_fill_placed_image_from_node(ZEP *p, zep_xml_struct *x, wf_context *wf, int index, int from_image_pass) {
    const wf_image_info *found = placeable_image(p, x, wf, index);
    if (!found) return;
    const wf_image_info &im = *found;
    bas_core *core = x->core;
    // Recorded for the document before the page check, so the document's set holds every image
    // that either image pass accepts.
    ids_add(core, &x->docimages, &x->ndocimages, &x->capdocimages, im.imageid);
    // each image once per page: an image drawn twice is written where it
    // comes first
    if (ids_has(x->pageimages, x->npageimages, im.imageid)) return;
    ids_add(core, &x->pageimages, &x->npageimages, &x->cappageimages, im.imageid);
    // An image met in the text flow ends the open Para so that it stands outside it, and
    // close_para tells the text writer about the break before the next word. The pass that only
    // collects images has no paragraph to end.
    if (!from_image_pass) {
        zep_xml_stop_level_branch(p, x, XML_Para);
        x->close_para = 1;
    }
    const zep_image_info rec = zep_api_image_record(*p->pages[x->page], im.x, im.y, im.width, im.height, im.alpha,
                                                    im.beta, im.imageid, im.attributes);
    // Starts go before the image and stops after it, so the anchors enclose the element.
    write_image_anchors(x, wf, index, 1);
    xml_write_placed_image_element(x, rec);
    write_image_anchors(x, wf, index, 0);
}

// Runs after the text structure and relies on pageimages: images the text already placed are found
// there and skipped, and the remaining ones are added as they are written.
void xml_fill_image_ref_section(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    const int page = x->page;
    // every image of the page not yet placed in the text, in the image
    // table's order (the word finder keeps a bounded prefix of that list)
    zep_img_reset_enumeration(p, page);
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    while (const zep_image_info *im = zep__get_image_info(p, page, -1)) {
        if (im->imageid < 0) continue;
        // A copy, so that the values hold through the engine calls made before the element is
        // written.
        const zep_image_info copy = *im;
        if (zep_imx_opath_getnum(ctx, "images[%d]/mergetype", copy.imageid) == 2) continue;
        ids_add(core, &x->docimages, &x->ndocimages, &x->capdocimages, copy.imageid);
        if (ids_has(x->pageimages, x->npageimages, copy.imageid)) continue;
        ids_add(core, &x->pageimages, &x->npageimages, &x->cappageimages, copy.imageid);
        // objects anchored at an image the text did not place stand here
        wf_context *wf = zep_get_wf(p, page);
        // Without cover objects the count is 0 and both loops below are skipped.
        const size_t nwf = wf && zep_wf_cover_count(wf) ? zep_wf_page_image_count(wf) : 0;
        // The image table and the word finder number images differently, so entries are matched by
        // image id. Several may share one id: all their starts come before the single element and
        // all their stops after it.
        for (size_t k = 0; k < nwf; ++k)
            if (zep_wf_page_image(wf, k)->imageid == copy.imageid) write_image_anchors(x, wf, static_cast<int>(k), 1);
        xml_write_placed_image_element(x, copy);
        for (size_t k = 0; k < nwf; ++k)
            if (zep_wf_page_image(wf, k)->imageid == copy.imageid) write_image_anchors(x, wf, static_cast<int>(k), 0);
    }
}

// The text and length arguments are not used; the glyph's characters are read again from the
// page's character records, which also carry the attributes.
void xml_hook_glyph(ZEP *p, zep_xml_struct *x, const char *, int) { xml_fill_glyph_structure(p, x); }

void xml_hook_image_refs(ZEP *p, zep_xml_struct *x) { xml_fill_image_ref_section(p, x); }

// Runs the page's word analysis if nobody has yet, then writes the hierarchy. It returns -1 when
// there is no word finder or no node to write, 0 when the analysis gave no usable result, and
// otherwise the result of the text writer.
int xml_hook_text_structure(ZEP *p, zep_xml_struct *x) {
    wf_context *wf = zep_get_wf(p, x->page);
    if (!wf) return -1;
    wf_hierarchy &h = wf_detail::hierarchy(wf);
    if (!h.attempted) {
        if (wf->opts.granularity == 1) xml_hook_page_destinations(p, x);
        // marked first, as text retrieval does: a failure is not retried
        h.attempted = 1;
        // Stored before the call so that an analysis left by an exception counts as failed: a
        // later call finds attempted set and result -1, and returns 0.
        wf->result = -1;
        wf->result = zep_wf_acquire_page_words_list(wf);
    }
    // an analysis that found nothing to order leaves the page without text
    if (wf->result != 0) return 0;
    if (h.nodes.empty()) return -1;
    // Font and paragraph state belongs to one page. With lastfont at -1 the first glyph takes its
    // own size instead of being compared with the size from the page before.
    x->lastfont = -1;
    x->lastsize = 0;
    x->lastvertical = 0;
    x->para_open = x->close_para = x->para_for_anchor = 0;
    x->collecting = 0;
    // the writer walks the children and keeps node addresses
    wf_detail::make_word_nodes(h);
    // The front node is the root of the hierarchy, and its address is taken only now that the word
    // nodes have been made.
    return xml_fill_text_structure_from_node(p, x, wf, &h.nodes.front());
}
