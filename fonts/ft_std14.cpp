// The 14 standard PDF fonts: name tables, metrics records and the generated
// glyph tables, and what the PDF font loader builds from them.
#include "fonts/fnt_std14.h"

#include <algorithm>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_logg.h"
#include "fonts/fnt_glrep.h"
#include "fonts/fnt_unicode.h"
#include "fonts/fnt_vocab.h"

namespace {
#include "generated/fonts/ft_std14_data.inc"
}  // namespace

// The code of a name is also its index into metrics, fnt_corefont_descs and the glyph counts, so
// the order here and there must stay the same. The null entry ends the list for the keyword
// lookups.
const bas_keyword fnt_base14_names[] = {
    {"Courier", 0},         {"Courier-Bold", 1},         {"Courier-Oblique", 2},
    {"Courier-BoldOblique", 3}, {"Helvetica", 4},        {"Helvetica-Bold", 5},
    {"Helvetica-Oblique", 6}, {"Helvetica-BoldOblique", 7}, {"Symbol", 8},
    {"Times-Roman", 9},     {"Times-Bold", 10},          {"Times-Italic", 11},
    {"Times-BoldItalic", 12}, {"ZapfDingbats", 13},      {nullptr, 0}};

// Shares the numbering of fnt_base14_names, so a code found there can be turned into its short
// name here.
const bas_keyword fnt_abb_base14_names[] = {
    {"Cour", 0}, {"CoBo", 1}, {"CoOb", 2},  {"CoBO", 3},  {"Helv", 4},  {"HeBo", 5},
    {"HeOb", 6}, {"HeBO", 7}, {"Symb", 8},  {"TiRo", 9},  {"TiBo", 10}, {"TiIt", 11},
    {"TiBI", 12}, {"ZaDb", 13}, {nullptr, 0}};

// Maps to the same indices. Symbol and ZapfDingbats have no italic among the standard fonts, so
// their italic names lead to the upright font.
const bas_keyword fnt_alt_base14_names[] = {
    {"CourierNew", 0},          {"CourierNew,Bold", 1},        {"CourierNew,Italic", 2},
    {"CourierNew,BoldItalic", 3}, {"Arial", 4},                {"Arial,Bold", 5},
    {"Arial,Italic", 6},        {"Arial,BoldItalic", 7},       {"Symbol,Italic", 8},
    {"TimesNewRoman", 9},       {"TimesNewRoman,Bold", 10},    {"TimesNewRoman,Italic", 11},
    {"TimesNewRoman,BoldItalic", 12}, {"ZapfDingbats,Italic", 13}, {nullptr, 0}};

namespace {

// name, flags, type, collection, italic, fixed, FontBBox, underline position
// and thickness, capHeight, xHeight, ascender, descender, StdVW, StdHW,
// default width
constexpr fnt_metrics metrics[14] = {
    {"Courier", 0x23, 1, 0, 0, 1, {-56, -250, 678, 857}, -198, 52, 573, 435, 627, -373, 109, 0, 600},
    {"Courier-Bold", 0x40023, 1, 0, 0, 1, {-88, -250, 697, 854}, -198, 52, 573, 435, 627, -373, 166, 0, 600},
    {"Courier-Oblique", 0x63, 1, 0, -11, 1, {-48, -250, 748, 857}, -198, 52, 573, 435, 627, -373, 109, 0, 600},
    {"Courier-BoldOblique", 0x40063, 1, 0, -11, 1, {-48, -250, 757, 854}, -198, 52, 573, 435, 627, -373, 166, 0, 600},
    {"Helvetica", 0x20, 1, 0, 0, 0, {-665, -325, 2028, 1037}, -106, 73, 718, 523, 718, -207, 88, 0, 250},
    {"Helvetica-Bold", 0x40020, 1, 0, 0, 0, {-628, -376, 2000, 1010}, -106, 105, 718, 532, 718, -207, 166, 0, 250},
    {"Helvetica-Oblique", 0x60, 1, 0, -12, 0, {-517, -325, 1082, 998}, -106, 73, 718, 523, 718, -207, 88, 0, 250},
    {"Helvetica-BoldOblique", 0x40060, 1, 0, -12, 0, {-560, -376, 1157, 1000}, -106, 105, 718, 532, 718, -207, 166, 0, 250},
    {"Symbol", 0x4, 1, 0, 0, 0, {-180, -293, 1090, 1010}, -100, 50, 700, 0, 800, -200, 85, 0, 250},
    {"Times-Roman", 0x20, 1, 0, 0, 0, {-568, -307, 2000, 1007}, -109, 49, 662, 450, 683, -217, 88, 0, 250},
    {"Times-Bold", 0x40020, 1, 0, 0, 0, {-558, -307, 2000, 1026}, -109, 95, 676, 461, 683, -217, 166, 0, 250},
    {"Times-Italic", 0x60, 1, 0, -16.333, 0, {-498, -307, 1120, 1023}, -109, 49, 653, 441, 683, -217, 88, 0, 250},
    {"Times-BoldItalic", 0x40060, 1, 0, -16.333, 0, {-547, -307, 1206, 1032}, -109, 95, 669, 462, 683, -217, 166, 0, 250},
    {"ZapfDingbats", 0x4, 1, 0, 0, 0, {-1, -143, 981, 820}, -100, 50, 700, 0, 800, -200, 90, 0, 250},
};

// Ties row i of the metrics and of the glyph counts to the tables passed in, so i must be the
// font's place in fnt_base14_names. A null c means that the font has no code table of its own.
constexpr fnt_corefont_desc desc(int i, const uint16_t *w, const int32_t *u, const uint8_t *c,
                                 const uint16_t *latin) {
    return {&metrics[i], fnt_std14_glyphcounts[i], w, u, c, latin};
}

// The names office programs give the fonts that stand for three standard
// families when they write them without program: ArialMT, Arial-BoldMT,
// TimesNewRomanPS-ItalicMT, CourierNewPSMT, Arial-Bold, ArialMT,Bold ... A
// family name, then a style after ',' or '-' and an "MT" after either, each
// optional. Styles in the order of the standard fonts: regular, bold,
// italic, bold italic.
struct office_family {
    const char *name;
    // The three styles follow at +1, +2 and +3, which works because each family lies in the order
    // regular, bold, italic, bold italic.
    int regular;  // font index of the regular style
};
constexpr office_family office_families[] = {
    {"Arial", 4},           {"ArialMT", 4},        {"TimesNewRoman", 9},  {"TimesNewRomanPS", 9},
    {"TimesNewRomanPSMT", 9}, {"CourierNew", 0},   {"CourierNewPS", 0},   {"CourierNewPSMT", 0}};
// The position gives the offset from the regular style, minus one, so the order is fixed.
constexpr const char *office_styles[] = {"Bold", "Italic", "BoldItalic"};

// True at the end of the name or before a final "MT"; other text after a style means that it is
// not this one.
bool ends_style(const char *rest) { return !*rest || std::strcmp(rest, "MT") == 0; }

int office_index(const char *name) {
    // A family that fits only as a prefix does not end the search. "TimesNewRomanPS-ItalicMT"
    // first meets TimesNewRoman, whose rest "PS-ItalicMT" is refused, then TimesNewRomanPS, whose
    // rest "-ItalicMT" gives 9 + 2 = 11, Times-Italic.
    for (const office_family &f : office_families) {
        const size_t n = std::strlen(f.name);
        if (std::strncmp(name, f.name, n) != 0) continue;
        const char *rest = name + n;
        // "ArialMT" already ends here under the family Arial. The separate ArialMT entry is needed
        // for names that go on after the MT, such as "ArialMT,Bold".
        if (ends_style(rest)) return f.regular;
        if (*rest != ',' && *rest != '-') continue;
        ++rest;
        // For "BoldItalic" the entry "Bold" matches first, but its rest "Italic" does not end a
        // style, so the loop goes on to the third entry and returns regular + 3.
        for (int k = 0; k < 3; ++k) {
            const size_t m = std::strlen(office_styles[k]);
            if (std::strncmp(rest, office_styles[k], m) == 0 && ends_style(rest + m)) return f.regular + 1 + k;
        }
    }
    return -1;
}

// "ABCDEF+": the tag of a subset, which a font without program may keep.
bool subset_tag(const char *name) {
    // A shorter name fails at its terminating zero, so nothing behind the end of the string is
    // read and name[6] is reached only after six letters.
    for (int i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return false;
    return name[6] == '+';
}

int listed_index(const char *name) {
    // Both lists use the same numbering, so the caller need not know which one matched.
    int i = zep_bas_get_keycode(name, fnt_base14_names);
    if (i < 0) i = zep_bas_get_keycode(name, fnt_alt_base14_names);
    return i;
}

// The standard font a name stands for: a standard or alternative name, an
// office program's name of the font, each also behind a subset tag; -1.
int font_index(const char *name) {
    if (!name) return -1;
    int i = listed_index(name);
    // The tag is cut only when the full name is not listed, and the cut name then serves the
    // office search too: "ABCDEF+Arial-BoldMT" fails both lists and comes out as 5,
    // Helvetica-Bold.
    if (i < 0 && subset_tag(name)) {
        name += 7;
        i = listed_index(name);
    }
    if (i < 0) i = office_index(name);
    return i;
}

// Overwrites the type, flags and default width of the record as well, so values the caller wants
// to keep must be set after this call.
void fill_metrics(fnt_font *f, const fnt_metrics &m) {
    f->psname.assign(f->core, m.psname);
    f->descr_flags = m.descr_flags;
    f->fonttype = static_cast<fnt_fonttype>(m.fonttype);
    f->charcoll = m.charcoll;
    f->italic_angle = m.italic_angle;
    f->is_fixed_pitch = m.is_fixed_pitch;
    for (int k = 0; k < 4; ++k) f->fontbbox[k] = m.fontbbox[k];
    f->underline_position = m.underline_position;
    f->underline_thickness = m.underline_thickness;
    f->cap_height = m.cap_height;
    f->x_height = m.x_height;
    f->ascender = m.ascender;
    f->descender = m.descender;
    f->stdvw = m.stdvw;
    f->stdhw = m.stdhw;
    f->default_width = m.default_width;
}

// Points the glyph tables of the record at the built-in ones; what the record
// owned before is freed first.
void borrow_tables(fnt_font *f, const fnt_corefont_desc &d, uint32_t bits) {
    bas_core *core = f->core;
    const size_t n = static_cast<size_t>(d.glyph_count);
    if (bits & FNT_A_WIDTHS) {
        // Whether the old array is freed depends on the ownership bit, so the bits may be cleared
        // only after all releases, at the end of the function.
        f->widths.release(core, f->has(FNT_A_WIDTHS));
        f->widths.view(d.gid2width, n);
    }
    if (bits & FNT_A_GID2UNI) {
        f->gid2uni.release(core, f->has(FNT_A_GID2UNI));
        f->gid2uni.view(d.gid2unic, n);
    }
    if (bits & FNT_A_CODEBYGID) {
        f->code_by_gid.release(core, f->has(FNT_A_CODEBYGID));
        // Without a built-in code table the array stays empty after the release, so readers must
        // expect it to be missing.
        if (d.gid2code) f->code_by_gid.view(d.gid2code, n);
    }
    // Set whichever tables were asked for. A table not named in bits keeps its old array, whose
    // length may differ from this count.
    f->glyph_count = d.glyph_count;
    // Marks the arrays as borrowed, so that a later release does not try to free the static
    // tables.
    f->arrflags &= ~bits;
}

}  // namespace

// In the order of fnt_base14_names. The four Courier faces share one set of tables, as their
// widths do not differ. Only Symbol and ZapfDingbats bring a code table, which
// zep_fnt_generate_corefont_encoding relies on.
const fnt_corefont_desc fnt_corefont_descs[14] = {
    desc(0, fnt_gid2width_Courier, fnt_gid2unic_Courier, nullptr, fnt_latin2gid_Courier),
    desc(1, fnt_gid2width_Courier, fnt_gid2unic_Courier, nullptr, fnt_latin2gid_Courier),
    desc(2, fnt_gid2width_Courier, fnt_gid2unic_Courier, nullptr, fnt_latin2gid_Courier),
    desc(3, fnt_gid2width_Courier, fnt_gid2unic_Courier, nullptr, fnt_latin2gid_Courier),
    desc(4, fnt_gid2width_Helvetica, fnt_gid2unic_Helvetica, nullptr, fnt_latin2gid_Helvetica),
    desc(5, fnt_gid2width_Helvetica_Bold, fnt_gid2unic_Helvetica_Bold, nullptr, fnt_latin2gid_Helvetica_Bold),
    desc(6, fnt_gid2width_Helvetica_Oblique, fnt_gid2unic_Helvetica_Oblique, nullptr, fnt_latin2gid_Helvetica_Oblique),
    desc(7, fnt_gid2width_Helvetica_BoldOblique, fnt_gid2unic_Helvetica_BoldOblique, nullptr, fnt_latin2gid_Helvetica_BoldOblique),
    desc(8, fnt_gid2width_Symbol, fnt_gid2unic_Symbol, fnt_gid2code_Symbol, fnt_latin2gid_Symbol),
    desc(9, fnt_gid2width_Times_Roman, fnt_gid2unic_Times_Roman, nullptr, fnt_latin2gid_Times_Roman),
    desc(10, fnt_gid2width_Times_Bold, fnt_gid2unic_Times_Bold, nullptr, fnt_latin2gid_Times_Bold),
    desc(11, fnt_gid2width_Times_Italic, fnt_gid2unic_Times_Italic, nullptr, fnt_latin2gid_Times_Italic),
    desc(12, fnt_gid2width_Times_BoldItalic, fnt_gid2unic_Times_BoldItalic, nullptr, fnt_latin2gid_Times_BoldItalic),
    desc(13, fnt_gid2width_ZapfDingbats, fnt_gid2unic_ZapfDingbats, fnt_gid2code_ZapfDingbats, fnt_latin2gid_ZapfDingbats),
};

int zep_fnt_is_standard_font(const char *name) {
    return name && zep_bas_get_keycode(name, fnt_base14_names) >= 0;
}

int zep_fnt_is_alt_standard_font(const char *name) {
    // Anything font_index resolves beyond the exact standard names, so "ABCDEF+Helvetica" counts
    // as an alternative name. A null name gives 0, since font_index answers -1 for it.
    return !zep_fnt_is_standard_font(name) && font_index(name) >= 0;
}

const char *zep_fnt_get_abb_std_fontname(const char *name) {
    // Only the exact standard names have a short form here; alternative names and names with a
    // subset tag give null.
    int i = name ? zep_bas_get_keycode(name, fnt_base14_names) : -1;
    return i < 0 ? nullptr : zep_bas_get_keyword(i, fnt_abb_base14_names);
}

const char *zep_fnt_get_standard_font(const char *name) {
    if (!name) return nullptr;
    // A standard name comes back as the caller's own pointer and lives only as long as that
    // string. Other names give the entry of the static list, for example "Times-Bold" for
    // "TimesNewRoman,Bold".
    if (zep_bas_get_keycode(name, fnt_base14_names) >= 0) return name;
    const int i = font_index(name);
    return i < 0 ? nullptr : zep_bas_get_keyword(i, fnt_base14_names);
}

int zep_fnt_fill_core_font_metrics(fnt_font *font, const char *name) {
    int i = name ? zep_bas_get_keycode(name, fnt_base14_names) : -1;
    // An unknown name leaves the record untouched. Unlike zep_fnt_fill_core_font, this sets only
    // the metrics and no glyph tables.
    if (i < 0) return 0;
    fill_metrics(font, metrics[i]);
    return 1;
}

int zep_fnt_fill_core_font(fnt_font *font, const char *name) {
    int i = name ? zep_bas_get_keycode(name, fnt_base14_names) : -1;
    if (i < 0) return 0;
    bas_core *core = font->core;
    const fnt_corefont_desc &d = fnt_corefont_descs[i];
    // Comes first because the steps below use what it stores: the weight is computed from stdvw
    // and the symbol mark from descr_flags.
    fill_metrics(font, *d.metrics);
    borrow_tables(font, d, FNT_A_WIDTHS | FNT_A_GID2UNI | FNT_A_CODEBYGID);
    // the names are derived from a borrowed PostScript name
    font->psname.release(core);
    // The cast only fits the type of the field. The string belongs to the constant metrics table
    // and must not be written or freed through the record.
    font->psname.reset(core, const_cast<char *>(d.metrics->psname));
    zep_fnt_set_fontnames(core, font);
    font->weight = zep_fnt_stemv2weight(font->stdvw);
    font->standard_font = 1;
    if (font->descr_flags & FNT_FD_SYMBOLIC) font->symbol = 1;
    return 1;
}

int fnt_corefont_find_unicode(const fnt_corefont_desc *desc, int unicode) {
    // A table with fewer than two glyphs holds nothing but glyph 0, which is never returned as a
    // match.
    if (unicode <= 0 || desc->glyph_count < 2) return -1;
    if (unicode < 256) {
        // Values below 256 are looked up directly, and an entry of 0 means that the font lacks the
        // character.
        const int g = desc->latin2gid[unicode];
        return g ? g : -1;
    }
    // Glyph 0 is left out of the search. The binary search needs the Unicode values from glyph 1
    // on in ascending order, and the distance from the start of the table is the glyph index.
    const int32_t *first = desc->gid2unic + 1;
    const int32_t *last = desc->gid2unic + desc->glyph_count;
    const int32_t *p = std::lower_bound(first, last, unicode);
    return p != last && *p == unicode ? static_cast<int>(p - desc->gid2unic) : -1;
}

void zep_fnt_generate_corefont_encoding(fnt_font *font) {
    const char *name = font->fontname.get();
    const int i = font_index(name);
    // These two fonts have their own encoding, taken from the built-in code table. For all others,
    // including names that stand for no standard font, the standard encoding is used.
    const bool builtin = i == FNT_STD14_SYMBOL || i == FNT_STD14_ZAPFDINGBATS;
    if (builtin) {
        zep_fnt_cleanup_font_glyphnames(font);
        borrow_tables(font, fnt_corefont_descs[i], FNT_A_GID2UNI | FNT_A_CODEBYGID);
    }
    // An array the font already owns is kept with its contents, so the codes that the loop below
    // does not reach keep their earlier values.
    if (!font->code2uni || !font->has(FNT_A_CODE2UNI)) {
        // a borrowed array must not be written: replace it
        if (!font->has(FNT_A_CODE2UNI)) font->code2uni.release(font->core, false);
        zep_fnt_alloc_arrays(font, FNT_A_CODE2UNI);
    }
    if (!builtin) {
        font->encoding = bas_enc_stdenc;
        zep_fnt_create_encoding(font);
        return;
    }
    font->arrflags &= ~(FNT_A_GID2UNI | FNT_A_CODEBYGID);
    const fnt_corefont_desc &d = fnt_corefont_descs[i];
    for (int g = 0; g < d.glyph_count; ++g) {
        const int code = d.gid2code[g];
        const int u = d.gid2unic[g];
        // A zero in either table means that the glyph has no code or no Unicode value, so it
        // cannot contribute to the encoding.
        if (!code || !u) continue;
        font->code2uni[static_cast<size_t>(code)] = u;
        if (font->glreport)
            zep_fnt_glrep_insert_member(font, code, u, nullptr, nullptr, 0,
                                        FNT_GR_BUILTIN | FNT_GR_TRANSLATE);
    }
}

// Fills the 256 code widths by going from code to Unicode to glyph to width, and returns how many
// codes got a built-in width. The encoding must therefore be in code2uni before the call.
int zep_fnt_generate_corefont_widths(fnt_font *font) {
    bas_core *core = font->core;
    const int i = font_index(font->fontname.get());
    if (i >= 0) borrow_tables(font, fnt_corefont_descs[i], FNT_A_WIDTHS | FNT_A_GID2UNI);
    // A borrowed or too small array is replaced. The count is set beforehand because the
    // allocation gets only the font and the bit.
    if (!font->has(FNT_A_PDFWIDTHS) || font->pdfwidth_capacity < 256) {
        font->pdfwidth_count = 256;
        zep_fnt_alloc_arrays(font, FNT_A_PDFWIDTHS);
    }
    font->pdfwidth_count = 256;
    double *widths = font->pdfwidths.get();
    // The default goes in first, so that both early returns and the codes without a glyph leave a
    // complete table.
    for (size_t c = 0; c < 256; ++c) widths[c] = font->default_width;
    // Without a matching standard font there are no tables to read; the caller gets 0 along with a
    // table of default widths.
    if (i < 0 || font->glyph_count == 0) return 0;
    const fnt_corefont_desc &d = fnt_corefont_descs[i];
    const int32_t *code2uni = font->code2uni.get();
    if (!code2uni) return 0;
    int found = 0;
    for (size_t c = 0; c < 256; ++c) {
        const int u = code2uni[c];
        if (u <= 0) continue;
        int g = fnt_corefont_find_unicode(&d, u);
        // controls have no approximation (a test holds the core to that)
        if (g < 0 && u >= 0x20) {
            int values[BAS_CODELIST_MAX];
            // Only an approximation by exactly one character is used, since a replacement by
            // several would have no single glyph width. If its glyph is missing too, the code
            // keeps the default width.
            if (zep_bas_get_approximate_uvlist(core, u, values) == 1 && values[0] != 0)
                g = fnt_corefont_find_unicode(&d, values[0]);
        }
        if (g < 0) continue;
        widths[c] = d.gid2width[g];
        ++found;
    }
    return found;
}
