// Font types, weights, stem widths, faked metrics, derived names and the
// font logs.
#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_unicode.h"
#include "fonts/fnt_vocab.h"

// Translates font types and weights between codes and words, fills gaps in a font's metrics,
// derives its names and writes the record to the log. The keyword tables serve the small
// conversion functions, and the log uses these in turn. Metrics and names are worked out in the
// font record itself: faked metrics build on the ascender, and the resource name builds on the
// family name that was cut from the PostScript name. The log functions just read the record, and
// which parts appear depends on the log level.
const bas_keyword fnt_fonttype_pdfkeylist[] = {
    {"Type0", fnt_Type0},
    {"Type1", fnt_Type1},
    {"MMType1", fnt_MMType1},
    {"TrueType", fnt_TrueType},
    {"CIDFontType2", fnt_CIDFontType2},
    {"Type1C", fnt_Type1C},
    {"CIDFontType0", fnt_CIDFontType0},
    {"CIDFontType0C", fnt_CIDFontType0C},
    {"OpenType", fnt_OpenType},
    {"OpenType", fnt_OpenTypeC},
    {"Type3", fnt_Type3},
    {"(unknown)", fnt_unknowntype},
    {"*", fnt_anytype},
    {nullptr, 0}};

// Descriptions for people, not for PDF output. Two codes share the text "OpenType", so the
// description alone does not tell them apart.
const bas_keyword fnt_fonttype_descrkeylist[] = {
    {"Composite", fnt_Type0},
    {"Type 1", fnt_Type1},
    {"Multiple Master", fnt_MMType1},
    {"TrueType", fnt_TrueType},
    {"TrueType (CID)", fnt_CIDFontType2},
    {"Type 1 CFF", fnt_Type1C},
    {"Type 1 (CID)", fnt_CIDFontType0},
    {"Type 1 CFF (CID)", fnt_CIDFontType0C},
    {"OpenType", fnt_OpenType},
    {"OpenType", fnt_OpenTypeC},
    {"Type 3", fnt_Type3},
    {"(unknown)", fnt_unknowntype},
    {nullptr, 0}};

// Several words share a weight: "Extralight" and "Ultralight" are both 200. Turning a word into a
// weight and back can therefore give a different word. The hundreds are also accepted as digits.
const bas_keyword fnt_fontweight_keylist[] = {
    {"None", 0},        {"Thin", 100},      {"Extralight", 200}, {"Ultralight", 200},
    {"Light", 300},     {"Normal", 400},    {"Regular", 400},    {"", 400},
    {"Medium", 500},    {"Semibold", 600},  {"Semi", 600},       {"Demibold", 600},
    {"Demi ", 600},     {"Bold", 700},      {"Extrabold", 800},  {"Extra", 800},
    {"Ultrabold", 800}, {"Heavy", 900},     {"Black", 900},      {"0", 0},
    {"100", 100},       {"200", 200},       {"300", 300},        {"400", 400},
    {"500", 500},       {"600", 600},       {"700", 700},        {"800", 800},
    {"900", 900},       {nullptr, 0}};

int zep_fnt_get_pdf_fonttype_code(const char *keyword) {
    int code = zep_bas_get_keycode(keyword, fnt_fonttype_pdfkeylist);
    // A missing keyword becomes a regular type code, so callers need not know BAS_KEY_NOTFOUND.
    return code == BAS_KEY_NOTFOUND ? fnt_unknowntype : code;
}

const char *zep_fnt_get_pdf_fonttype_name(int code) {
    const char *w = zep_bas_get_keyword(code, fnt_fonttype_pdfkeylist);
    // A code that is not in the table gives an empty text, which can be printed without a test.
    return w ? w : "";
}

const char *zep_fnt_get_pdf_fonttype_desc(int code) {
    const char *w = zep_bas_get_keyword(code, fnt_fonttype_descrkeylist);
    return w ? w : "";
}

// The result can be BAS_KEY_NOTFOUND. zep_fnt_check_weight turns that into the normal weight.
int zep_fnt_weightname2weight(const char *name) {
    return zep_bas_get_keycode_ci(name, fnt_fontweight_keylist);
}

// Unlike the type names, the result is passed on as it is, so callers test it for null before use.
const char *zep_fnt_weight2weightname(int weight) {
    return zep_bas_get_keyword(weight, fnt_fontweight_keylist);
}

int zep_fnt_check_weight(int weight) {
    // not found or negative: the normal weight; the cap applies after
    // scaling so that the result always lies in 0..900
    if (weight == BAS_KEY_NOTFOUND || weight < 0) return fnt_weight_normal;
    // Values up to 10 are read as hundreds and larger ones are rounded down to a full hundred: 7
    // gives 700 and 650 gives 600. The value 10 gives 1000 first and is then capped at 900.
    int w = weight <= 10 ? weight * 100 : weight / 100 * 100;
    return w > 900 ? 900 : w;
}

int zep_fnt_macfontstyle2weight(int style) {
    // The lowest bit of the style decides, and the other bits have no influence.
    return (style & 1) ? fnt_weight_bold : fnt_weight_normal;
}

// The stem width grows with the square of the weight, starting from 50. For 400 the quotient is
// about 6.15 and its square about 37.9, which leads to 88.
int zep_fnt_weight2stemv(int weight) {
    double r = weight / 65.0;
    return zep_bas_double2int(r * r + 50 + 0.5);
}

// The reverse of zep_fnt_weight2stemv, rounded to the nearest hundred. For 88 the root of 38 times
// 65 is about 401, which becomes 400.
int zep_fnt_stemv2weight(int stemv) {
    // The formula starts at 50, and a smaller width would put a negative number under the root.
    if (stemv <= 50) return 0;
    int64_t w = zep_bas_double2int(std::sqrt(static_cast<double>(stemv) - 50) * 65 + 0.5);
    w = (w + 50) / 100 * 100;
    return w > 900 ? 900 : static_cast<int>(w);
}

// Replaces missing metrics by plausible ones. On entry, a bit set in *faked keeps the matching
// metric as it is. On return, the bits of the metrics faked here are added. With a null pointer no
// metric is held back and nothing is reported.
void zep_fnt_fake_font_metrics(fnt_font *f, int *faked) {
    int keep = faked ? *faked : 0;
    int done = 0;
    // Reads the ascender at the time of each call, so the ascender has to be settled before the
    // other metrics. From 720 come a descender of -180, a cap height of 670, an x-height of 475
    // and a line gap of 166.
    auto scaled = [f](double factor) { return zep_bas_double2int_round(f->ascender * factor); };
    if (!(keep & FNT_FAKE_ASCENDER) && f->ascender <= 0) {
        f->ascender = 720;
        done |= FNT_FAKE_ASCENDER;
    }
    // Zero can be a genuine descender or line gap, so these two are compared with FNT_UNSET. For
    // heights, zero or less counts as missing.
    if (!(keep & FNT_FAKE_DESCENDER) && f->descender == FNT_UNSET) {
        f->descender = scaled(-0.25);
        done |= FNT_FAKE_DESCENDER;
    }
    if (!(keep & FNT_FAKE_CAPHEIGHT) && f->cap_height <= 0) {
        f->cap_height = scaled(0.93);
        done |= FNT_FAKE_CAPHEIGHT;
    }
    if (!(keep & FNT_FAKE_XHEIGHT) && f->x_height <= 0) {
        f->x_height = scaled(0.66);
        done |= FNT_FAKE_XHEIGHT;
    }
    if (!(keep & FNT_FAKE_LINEGAP) && f->linegap == FNT_UNSET) {
        f->linegap = scaled(0.23);
        done |= FNT_FAKE_LINEGAP;
    }
    // A stem width of 50 or less gives 0 again, so the weight can remain 0.
    if (f->weight == 0) f->weight = zep_fnt_stemv2weight(f->stdvw);
    // a code without width advances by nothing, as PDF says
    if (f->default_width == FNT_UNSET) f->default_width = 0;
    // An italic font without an angle gets a typical slant, with the minus sign that PDF uses for
    // leaning to the right.
    if (f->italic_angle == 0 && (f->descr_flags & FNT_FD_ITALIC)) f->italic_angle = -12;
    // Each edge is filled in separately. The lower and upper edges use the descender and ascender,
    // so this must follow the steps above.
    if (f->fontbbox[0] == FNT_UNSET) f->fontbbox[0] = -50;
    if (f->fontbbox[1] == FNT_UNSET) f->fontbbox[1] = f->descender;
    if (f->fontbbox[2] == FNT_UNSET) f->fontbbox[2] = 1000;
    if (f->fontbbox[3] == FNT_UNSET) f->fontbbox[3] = f->ascender;
    if (faked) *faked = keep | done;
}

// ---------------------------------------------------------------------------
// Names

namespace {

// A new text of up to three parts joined by commas (null parts left out).
char *join(bas_core *core, const char *a, const char *b, const char *c) {
    const char *parts[3] = {a, b, c};
    // Starts at 1 for the terminator, and each part adds its length and one byte for a comma.
    // "Arial" and "Bold" reserve 12 bytes, of which "Arial,Bold" with its terminator uses 11.
    size_t len = 1;
    for (const char *p : parts)
        if (p) len = zep_bas_size_add(core, len, std::strlen(p) + 1, "zep_fnt_create_fontnames");
    auto *t = static_cast<char *>(zep_bas_malloc_impl(core, len, "zep_fnt_create_fontnames"));
    size_t pos = 0;
    for (const char *p : parts) {
        if (!p) continue;
        // A comma is written once there is text before it, so a missing first part leaves no
        // leading comma.
        if (pos) t[pos++] = ',';
        size_t n = std::strlen(p);
        std::memcpy(t + pos, p, n);
        pos += n;
    }
    t[pos] = 0;
    return t;
}

// Words for an ordinary weight say nothing useful in a resource name and are left out, in upper or
// lower case alike.
bool weight_counts(const char *w) {
    if (!w || !*w) return false;
    static const char *const plain[] = {"All", "Normal", "Plain", "Regular", "Roman", "Unknown"};
    for (const char *p : plain)
        if (zep_bas_stricmp(w, p) == 0) return false;
    return true;
}

}  // namespace

// Sets the font name to the PostScript name and the family name to its part before the first dash:
// "Helvetica-BoldOblique" gives the family "Helvetica". A name without a dash is used whole.
void zep_fnt_set_fontnames(bas_core *core, fnt_font *f) {
    // the PostScript name is borrowed at entry: take it without freeing it
    const char *ps = f->psname.take();
    f->psname.assign(core, ps);
    f->fontname.assign(core, ps);
    f->familyname.assign(core, ps);
    if (f->familyname) {
        char *fam = const_cast<char *>(f->familyname.get());
        if (char *dash = std::strchr(fam, '-')) *dash = 0;
    }
}

// Completes a shortened style word at the end of the font name. "Frutiger-It" with "Italic"
// matches on "It" and gives the full name "Frutiger-Italic". Returns 1 if a full name was set.
int fnt_create_font_fullname(fnt_font *f, const char *word) {
    if (!f->fontname || !word) return 0;
    const char *name = f->fontname.get();
    size_t l = std::strlen(name), w = std::strlen(word);
    // Ensures that there are two letters to compare and that the name is longer than the part
    // examined, so name + l - i stays inside the text.
    if (!(l > 2 && w > 2 && l > w + 1)) return 0;
    // Tries the shortest beginning of the word first. The whole word is not tried, so a name that
    // already ends in "Italic" is left alone.
    for (size_t i = 2; i <= w - 1; ++i) {
        if (std::memcmp(name + l - i, word, i) != 0) continue;
        size_t keep = l - i;
        size_t len = zep_bas_size_add(f->core, keep, w + 1, "fnt_create_font_fullname");
        auto *t = static_cast<char *>(zep_bas_malloc_impl(f->core, len, "fnt_create_font_fullname"));
        std::memcpy(t, name, keep);
        // One byte more than the word's length also copies the terminator.
        std::memcpy(t + keep, word, w + 1);
        // The record takes over the new text, so it is not freed here.
        f->fullname.reset(f->core, t);
        return 1;
    }
    return 0;
}

// Builds the resource name as family, weight and style, such as "Arial,Bold,Italic". It needs the
// names that zep_fnt_set_fontnames stores.
void zep_fnt_create_fontnames(fnt_font *f, const char *weight, const char *style) {
    bas_core *core = f->core;
    bool has_weight = weight_counts(weight);
    bool has_style = style && *style;
    if (f->familyname)
        f->resname.reset(core, join(core, f->familyname.get(), has_weight ? weight : nullptr,
                                    has_style ? style : nullptr));
    // "Oblique" is tried when "Italic" did not fit, so the first match stands.
    if (f->fontname && !fnt_create_font_fullname(f, "Italic"))
        fnt_create_font_fullname(f, "Oblique");
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_font)) {
        if (f->fontname) zep_bas_logg(core, "\tFontName=%s\n", f->fontname.get());
        if (f->fullname) zep_bas_logg(core, "\tFullName=%s\n", f->fullname.get());
        if (f->familyname) zep_bas_logg(core, "\tFamilyName=%s\n", f->familyname.get());
        if (has_weight) zep_bas_logg(core, "\tWeight=%s\n", weight);
        if (has_style) zep_bas_logg(core, "\tStyle=%s\n", style);
        if (f->resname) zep_bas_logg(core, "\tResname=%s\n", f->resname.get());
    }
}

// ---------------------------------------------------------------------------
// Logs

void zep_fnt_logg_font(fnt_font *f) {
    bas_core *core = f->core;
    if (!zep_bas_logg_is_enabled(core, 2, bas_lc_font)) return;
    // A weight without a keyword may give null, which is why the name is tested again before it is
    // printed.
    const char *wname = zep_fnt_weight2weightname(f->weight);
    zep_bas_logg(core,
                 "\n\t\tFont name: %s\n\t\tFont type: %s\n\t\tSymbol: %d\n\t\tFontDescriptor "
                 "flags: %d\n\t\tFontBBox: %g,%g  %g,%g\n\t\titalicAngle: %g\n\t\tisFixedPitch: "
                 "%d\n\t\tunderlinePosition: %d\n\t\tunderlineThickness: %d\n\t\tcapHeight: "
                 "%d\n\t\txHeight: %d\n\t\tascender: %d\n\t\tdescender: %d\n\t\tlinegap: "
                 "%d\n",
                 f->fontname ? f->fontname.get() : "", zep_fnt_get_pdf_fonttype_name(f->fonttype),
                 f->symbol, static_cast<int>(f->descr_flags), f->fontbbox[0], f->fontbbox[1],
                 f->fontbbox[2], f->fontbbox[3], f->italic_angle, f->is_fixed_pitch,
                 f->underline_position, f->underline_thickness, f->cap_height, f->x_height,
                 f->ascender, f->descender, f->linegap);
    zep_bas_logg(core, "\t\tweight: %d", f->weight);
    if (wname && *wname) zep_bas_logg(core, " (%s)", wname);
    zep_bas_logg(core, "\n\t\tStdVW: %d\n\t\tStdHW: %d\n\t\tdefWidth: %g\n", f->stdvw, f->stdhw,
                 f->default_width);
}

// Prints one entry of a Unicode table and returns 1 if the value is private, so that the caller
// can add a note at the end of the line. A negative entry stands for a list of values and returns
// 0.
int zep_fnt_logg_font_unicodelist(fnt_font *f, int v) {
    bas_core *core = f->core;
    if (v < 0) {
        // Undoes the coding of zep_fnt_analyze_font_glyphname: -1 is list 0 and -4 is list 3.
        int index = -(v + 1);
        zep_bas_logg(core, "U");
        if (f->uvlists && index < zep_bas_vtr_size(f->uvlists)) {
            const fnt_uvlist &l = zep_bas_vtr_at(f->uvlists, fnt_uvlist, index);
            // Bounded by the array size as well as the stored count, so a count that is too large
            // does not read past the list.
            for (int i = 0; i < l.count && i < FNT_UVLIST_MAX; ++i)
                zep_bas_logg(core, "+%04X", l.values[i]);
        }
        zep_bas_logg(core, "  ");
        return 0;
    }
    zep_bas_logg(core, "U+%04X ", v);
    if (v >= 32 && v <= 254)  // printable in the log's 8-bit view
        zep_bas_logg(core, "%c  ", v);
    else
        zep_bas_logg(core, "   ");
    return zep_fnt_is_pua_unicode(v) ? 1 : 0;
}

// Level 3 shows the code or glyph mapping, and level 5 adds the Unicode lookup tables before it.
void zep_fnt_logg_font_mappings(fnt_font *f) {
    bas_core *core = f->core;
    if (!zep_bas_logg_is_enabled(core, 3, bas_lc_font)) return;
    const char *name = f->fontname ? f->fontname.get() : "";
    if (zep_bas_logg_is_enabled(core, 5, bas_lc_font)) {
        if (f->direct) {
            zep_bas_logg(core, "\n\t\t%s: Direct Unicode mapping:\n", name);
            for (size_t u = 0; u < f->direct.size(); ++u)
                if (f->direct[u])
                    zep_bas_logg(core, "\t\tU+%04X -> GID%5d\n", static_cast<int>(u), f->direct[u]);
        }
        if (f->intervals) {
            zep_bas_logg(core, "\n\t\t%s: Unicode interval mapping:\n", name);
            for (int32_t i = 0; i < f->interval_count; ++i) {
                const fnt_interval &r = f->intervals[static_cast<size_t>(i)];
                zep_bas_logg(core, "\t\t[%2d]: U+%04X-U+%04X: GID%5d", i, r.first, r.last, r.gid);
                if (r.first == r.last)
                    zep_bas_logg(core, "\n");
                else
                    zep_bas_logg(core, "...%d\n", r.gid + (r.last - r.first));
            }
        }
    }
    // A custom code table takes precedence: when it exists, the glyph table is not printed.
    if (f->code2uni) {
        zep_bas_logg(core, "\n\t\t%s: Custom code mapping:\n", name);
        for (int c = 0; c < 256; ++c) {
            int v = f->code2uni[static_cast<size_t>(c)];
            if (!v) continue;
            zep_bas_logg(core, "\t\tcode%4d: ", c);
            int pua = zep_fnt_logg_font_unicodelist(f, v);
            const char *gn = f->codenames ? f->codenames[static_cast<size_t>(c)] : nullptr;
            // Without a stored name, one is derived from the value. Negative entries are list
            // positions and have no name of their own.
            if (!gn && v > 0) gn = zep_bas_unicode2glyphname(core, v);
            if (gn) zep_bas_logg(core, "\"%s\"", gn);
            if (pua) zep_bas_logg(core, " (unknown)");
            zep_bas_logg(core, "\n");
        }
    } else if (f->gid2uni) {
        zep_bas_logg(core, "\n\t\t%s: Glyph mapping for %d glyphs:\n", name, f->glyph_count);
        // Glyphs without a value are listed too, so the lines match the GIDs without gaps.
        for (size_t g = 0; g < f->gid2uni.size(); ++g) {
            zep_bas_logg(core, "\t\tGID%5d: ", static_cast<int>(g));
            if (f->gid2cid && g < f->gid2cid.size())
                zep_bas_logg(core, "CID=%5d  ", f->gid2cid[g]);
            int pua = zep_fnt_logg_font_unicodelist(f, f->gid2uni[g]);
            // Each optional array is checked for its presence and its own size, since gid2uni
            // alone sets the loop's length.
            if (f->code_by_gid && g < f->code_by_gid.size())
                zep_bas_logg(core, "code=%4d  ", f->code_by_gid[g]);
            if (f->widths && g < f->widths.size()) zep_bas_logg(core, "width=%4d  ", f->widths[g]);
            if (f->vmetrics && g < f->vmetrics.size())
                zep_bas_logg(core, "height=%4d  yadvance=%4d ", f->vmetrics[g].height,
                             f->vmetrics[g].yadvance);
            if (f->glyphnames && g < f->glyphnames.size() && f->glyphnames[g])
                zep_bas_logg(core, "\"%s\"", f->glyphnames[g]);
            if (pua) zep_bas_logg(core, " (PUA Unicode)");
            zep_bas_logg(core, "\n");
        }
    }
}
