// The load driver of sfnt programs, the check and load of registered font
// files (WOFF, WOFF2 and collection members included) and the reading of a
// font file's names for the font-name registry.
#include <cstring>

#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "fonts/fnt_cff.h"
#include "fonts/fnt_ttload.h"
#include "fonts/fnt_vocab.h"

namespace {

using file_owner = bas_file_owner;

using stringlist_owner = bas_owner<char *, zep_bas_cleanup_stringlist>;

// Returns 1 when the program is usable and 0 when it is not. It runs inside the zep_bas_try of
// zep_fnt_read_tt, so an error raised in a table reader also ends the load there.
int read_steps(tt_fontfile *tt) {
    bas_core *core = tt->core;
    if (!zep_fnt_read_offset_tab(tt)) return 0;
    zep_fnt_identify_glyphtype(tt);
    zep_tt_get_tab_head(tt);
    zep_tt_get_tab_hhea(tt);
    zep_tt_get_tab_maxp(tt);
    zep_tt_get_tab_hmtx(tt);
    zep_tt_get_tab_SING(tt);
    // A CFF table that is present must be readable. Without one, a font that is not embedded needs
    // a glyf table of nonzero length, while an embedded program may lack both and still load.
    if (zep_tt_tag2idx(tt, "CFF ") >= 0) {
        if (!tt_read_cff_table(tt)) return 0;
    } else if (!tt->embedded) {
        // Raised, not returned: control leaves this function at once and zep_fnt_read_tt answers
        // 0.
        if (zep_tt_tag2idx(tt, "CFF2") >= 0) zep_bas_raise(core, FNT_E_OPENTYPE_FONT_POSTSCRIPT, "CFF2");
        if (zep_tt_get_tab_length(tt, "glyf") == 0) {
            zep_bas_set_errmsg(core, FNT_E_TRUETYPE_FONT_CONTAIN, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
    }
    // Vertical tables are read only when the font is vertical and the caller wants them. loca
    // locates glyf outlines and VORG gives the vertical origins of CFF outlines, so the glyph type
    // picks one.
    if (tt->font->vertical && tt->vertical_wanted) {
        zep_tt_get_tab_vhea(tt);
        zep_tt_get_tab_vmtx(tt);
        if (tt->glyph_type == 1)
            zep_tt_get_tab_loca(tt);
        else
            zep_tt_get_tab_VORG(tt);
    }
    // These tables must be read before tt_prepare_font_mappings, which uses the cmap and the OS/2
    // table.
    zep_tt_get_tab_cmap(tt);
    zep_tt_get_tab_name(tt);
    zep_tt_get_tab_post(tt);
    zep_tt_get_tab_OS_2(tt);
    zep_tt_get_tab_PCLT(tt);
    // a mapping failure does not fail an embedded program
    return tt_prepare_font_mappings(tt) || tt->embedded ? 1 : 0;
}

// The decoded image of a web font: an sfnt, or a collection whose member
// the face name picks.
int classify_decoded(bas_core *core, const char *filename, const char *facename, fnt_font *font) {
    unsigned char header[44] = {};
    // An sfnt offset table takes 12 bytes, and that many are copied below, so a shorter image is
    // rejected first.
    if (!font->image || font->image_length < 12) {
        zep_bas_set_errmsg(core, FNT_E_FONT_FILE_TRUETYPE, filename, nullptr, nullptr, nullptr);
        return 0;
    }
    std::memcpy(header, font->image, 12);
    int count = 0;
    // No file is passed: the kind follows from the header bytes alone. The test runs quietly
    // because the message with the file name is set here.
    int kind = zep_fnt_test_tt_font(core, nullptr, header, &count, 1);
    if (kind == fnt_file_ttc) return fnt_check_and_read_ttc(core, nullptr, filename, facename, font, count);
    if (kind == fnt_file_truetype || kind == fnt_file_opentype) return 1;
    zep_bas_set_errmsg(core, FNT_E_FONT_FILE_TRUETYPE, filename, nullptr, nullptr, nullptr);
    return 0;
}

}  // namespace

int tt_read_cff_table(tt_fontfile *tt) { return zep_tt_get_tab_CFF_(tt); }

int zep_fnt_read_tt(tt_fontfile *tt) {
    bas_core *core = tt->core;
    zep_fnt_register_errtab(core);
    int result = 0;
    if (zep_bas_try(core, [&] { result = read_steps(tt); })) {
        return 0;  // the error's message stays the current one
    }
    return result;
}

// Returns 1 on success, otherwise 0 or a negative code. Without a face name it only identifies the
// file and records its path; with one it also loads the image into the font.
int zep_fnt_check_tt_font(bas_core *core, const char *filename, const char *facename, fnt_font *font, int quiet) {
    zep_fnt_register_errtab(core);
    char found[BAS_FILENAME_BUFSIZE] = {};
    file_owner fo{core, zep_bas_fsearch_fopen(core, filename, found, sizeof found, "font ", BAS_FOPEN_BINARY)};
    if (!fo.get()) return zep_bas_check_fopen_errmsg(core, quiet);
    unsigned char header[44] = {};
    // A file too short for the header is no TrueType font: -1 normally, 0 in quiet mode.
    if (zep_bas_fread(header, 1, 12, fo.get()) != 12) return quiet ? 0 : -1;
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tLoading TrueType fontfile \"%s\":\n", found);
    int count = 0;
    const int kind = zep_fnt_test_tt_font(core, fo.get(), header, &count, quiet);
    if (kind <= 0) return kind;
    if (!facename) {
        font->filename.assign(core, found);
        return 1;
    }
    int r;
    if (kind == fnt_file_ttc) {
        zep_fnt_cleanup_fontimg(font);  // the member's image replaces it
        font->fontfile = nullptr;
        font->image = nullptr;
        r = fnt_check_and_read_ttc(core, fo.get(), found, facename, font, count);
    } else {
        size_t length = 0;
        const unsigned char *data = zep_bas_freadall(fo.get(), &length);
        // The old image goes before the new pointers are stored; afterwards this call would act on
        // the new ones.
        zep_fnt_cleanup_fontimg(font);
        // the file owns the bytes: releasing the image closes it
        font->fontfile = fo.get();
        // From here the font holds the file; without the release, fo would close it on return and
        // take the image bytes with it.
        fo.release();
        font->image = const_cast<unsigned char *>(data);
        font->image_length = data ? length : 0;
        font->arrflags |= FNT_A_OWN_FONTIMG;
        if (kind == fnt_file_woff2)
            r = zep_fnt_uncompress_woff2(core, font);
        else if (kind == fnt_file_woff)
            r = zep_fnt_uncompress_woff(core, header, facename, font);
        else
            r = 1;
        // A web font can wrap a collection, so the decoded bytes are classified again.
        if (r == 1 && (kind == fnt_file_woff || kind == fnt_file_woff2))
            r = classify_decoded(core, found, facename, font);
    }
    if (r != 1) return r;
    // A failed read leaves length 0 and, for a plain sfnt, still r == 1, so it is caught here.
    if (!font->image || font->image_length == 0) {
        zep_bas_set_errmsg(core, BAS_E_READ_DATA, found, nullptr, nullptr, nullptr);
        return 0;
    }
    font->filename.assign(core, found);
    return 1;
}

// Fills missing names from those present, then hands all three to the font. With only a PostScript
// name "Foo", all three become "Foo". A family name alone is not enough: without a full,
// PostScript or face name the result is 0.
int zep_fnt_set_tt_fontnames(tt_fontfile *tt) {
    bas_core *core = tt->core;
    fnt_font *f = tt->font;
    if (!tt->full_name) {
        if (tt->ps_name)
            tt->full_name = zep_bas_strdup(core, tt->ps_name);
        else if (!tt->facename)
            return 0;
    }
    if (!tt->ps_name && tt->full_name) tt->ps_name = zep_bas_strdup(core, tt->full_name);
    if (!tt->full_name) {
        // Reached only when the full and PostScript names are both null and a face name exists, so
        // the source is never null.
        const char *from = tt->family_name ? tt->family_name : tt->facename;
        tt->full_name = zep_bas_strdup(core, from);
        tt->ps_name = zep_bas_strdup(core, from);
    }
    if (!tt->family_name) tt->family_name = zep_bas_strdup(core, tt->full_name);
    // The font takes over each string, so the pointer in tt is cleared to keep it from being freed
    // twice. This is why the fallbacks above duplicate strings and do not share them.
    f->fontname.reset(core, tt->full_name);
    tt->full_name = nullptr;
    f->fullname.reset(core, tt->ps_name);
    tt->ps_name = nullptr;
    f->familyname.reset(core, tt->family_name);
    tt->family_name = nullptr;
    return 1;
}

int zep_fnt_read_tt_names(fnt_font *font, bas_file *file, const char *filename, int kind) {
    bas_core *core = font->core;
    zep_fnt_register_errtab(core);
    fnt_tt_owner r{core, zep_fnt_new_tt(core, font)};
    tt_fontfile *tt = r.get();
    tt->filename = filename;
    // The file name serves as the last fallback in zep_fnt_set_tt_fontnames.
    tt->facename = filename;
    // In these kinds the file does not begin with the offset table of the wanted font, so the file
    // is not used as the source.
    const bool decoded = kind == fnt_file_ttc || kind == fnt_file_woff || kind == fnt_file_woff2;
    zep_tt_set_source(tt, decoded ? nullptr : file);
    zep_tt_seek(tt, 0);
    if (!zep_fnt_read_offset_tab(tt)) return 0;
    tt->keep = 1;
    zep_tt_get_tab_SING(tt);
    // Without a usable name table the CFF table is tried, and any result but 1 goes back to the
    // caller unchanged.
    if (!zep_tt_get_tab_name(tt)) {
        int cff = tt_read_cff_table(tt);
        if (cff != 1) return cff;
    }
    if (!zep_fnt_set_tt_fontnames(tt)) return 0;
    stringlist_owner words{core};
    int n = tt->subfamily_name ? zep_bas_split_stringlist(core, tt->subfamily_name, nullptr, 0, words.out()) : 0;
    // Two subfamily words, such as "Bold Italic", give both arguments; one word, or three and
    // more, gives only the first. Without a subfamily name both are null.
    const char *first = n >= 1 ? words.get()[0] : nullptr;
    const char *second = n == 2 ? words.get()[1] : nullptr;
    zep_fnt_create_fontnames(font, first, second);
    return 1;
}
