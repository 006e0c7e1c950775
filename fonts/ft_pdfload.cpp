// The PDF font loader: the font dictionary is read through object paths, in
// the order the later steps need (type, descendant, names, descriptor,
// rules, ToUnicode, substitution, program, encoding, widths). Bad
// dictionaries never fail a font: entries fall back to defaults and
// unreadable parts become warnings.
#include "fonts/fnt_pdfload.h"

#include <cstring>
#include <string>

#include "core/bas_convfront.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "core/bas_utf.h"
#include "core/bas_util.h"
#include "fonts/fnt_cff.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_glrep.h"
#include "fonts/fnt_pdfenc.h"
#include "fonts/fnt_pdfwidths.h"
#include "fonts/fnt_std14.h"
#include "fonts/fnt_truetype.h"
#include "fonts/fnt_ttload.h"
#include "fonts/fnt_type1.h"
#include "fonts/fnt_type3.h"
#include "fonts/fnt_unicode.h"
#include "fonts/fnt_vocab.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"

// Reads one PDF font dictionary through object paths and fills an fnt_font record from it.
// loader::run drives the steps, which pass results on through the loader's fields: the two paths
// say where to read, symbolic and shared_descr steer substitution, and the matched rules steer
// ToUnicode and the encoding. A font can also take data from another one in the vector, as a full
// copy or through a common descriptor. The checking modes leave early, before embedded programs,
// encodings and widths are handled. The parsed program is used to build the encoding and is then
// dropped.
const bas_ced fnt_fontref_ced = {sizeof(fnt_fontref), nullptr, nullptr, nullptr};

namespace {

// "objects[n]" takes at most 29 characters for a 64-bit id and "/DescendantFonts[0]" adds 19, so
// 48 are used before further keys are appended.
constexpr size_t PATH_SIZE = 256;
// 64 << 10 is 65,536 bytes. The test is >=, so a program of exactly that length is taken over and
// one of 65,535 bytes is copied.
constexpr int PROGRAM_TAKE_FROM = 64 << 10;  // programs this large are not copied

bool logg(bas_core *core, int level) { return zep_bas_logg_is_enabled(core, level, bas_lc_font); }

// Gives the text in front of a word in the log: "%sembedded" becomes "embedded" for nonzero and
// "not embedded" for 0.
const char *yes_no(int v) { return v ? "" : "not "; }

// Type 0 is not listed because font_type() has by then put the descendant's type in its place.
// fnt_OpenTypeC is set in program() for CID fonts with an OpenType program.
bool is_cid_type(int t) {
    return t == fnt_CIDFontType2 || t == fnt_CIDFontType0 || t == fnt_CIDFontType0C || t == fnt_OpenTypeC;
}

// The callers treat a result of 0 as an entry that is not there.
int type_of(imx_opath *ctx, const char *path, const char *key) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/%s", path, key));
}

bool is_text(int type) { return type == OPATH_NAME || type == OPATH_STRING; }

// A number of the dictionary, or false when the entry is no number.
bool dict_num(imx_opath *ctx, const char *path, const char *key, double *out) {
    // On false, *out is left alone, so a caller's default survives a missing entry.
    if (type_of(ctx, path, key) != OPATH_NUMBER) return false;
    *out = zep_imx_opath_getnum(ctx, "%s/%s", path, key);
    return true;
}

// Lets objects be compared by identity: two fonts share a descendant, a descriptor or an encoding
// stream when these ids are equal.
int64_t opath_id(imx_opath *ctx, const char *path, const char *key) {
    return static_cast<int64_t>(zep_imx_opath_getnum(ctx, "opathid:%s/%s", path, key));
}

// Has six capitals and '+' in front, and something after.
bool has_subset_prefix(const char *name) {
    // The length test comes first, which keeps name[6] in bounds. "ABCDEF+A" with 8 characters
    // passes; "ABCDEF+" with 7 fails, as nothing would be left after cutting the prefix.
    if (!name || std::strlen(name) < 8 || name[6] != '+') return false;
    for (int i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return false;
    return true;
}

// The FNT_E_FONT_PREFIX context is pushed once and popped on every way out.
struct errctx_guard {
    bas_core *core;
    bool pushed = false;
    void push(const char *name) {
        // A second push replaces the first, so the font adds at most one context to the stack even
        // when its name changes during loading.
        if (pushed) zep_bas_pop_errmsg(core);
        zep_bas_push_errmsg(core, FNT_E_FONT_PREFIX, name, nullptr, nullptr, nullptr);
        pushed = true;
    }
    ~errctx_guard() {
        if (pushed) zep_bas_pop_errmsg(core);
    }
};

// A record that is not the caller's, cleaned up however the scope ends.
struct scratch_font {
    fnt_font f;
    ~scratch_font() { zep_fnt_cleanup_font(&f); }
};

fnt_font *font_at(bas_vtr *fonts, int id) {
    // Covers a missing vector and ids outside it. An entry can carry the id -1 of a font that has
    // no slot.
    if (!fonts || id < 0 || id >= zep_bas_vtr_size(fonts)) return nullptr;
    return zep_bas_vtr_at(fonts, fnt_fontref, id).font;
}

// The state of one font's parse, built anew for each call of zep_fnt_parse_pdffont. The settings,
// the context, the vector and the font record are borrowed; the destructor's work is to take back
// the error context.
struct loader {
    fnt_pdffont *settings;
    imx_opath *ctx;
    bas_vtr *fonts;
    int font_id;
    int64_t objid;
    fnt_font *font;
    int strict;
    bas_core *core;
    // The path of the font dictionary itself. /ToUnicode is read from here, and so is the
    // /Encoding that the sharing test and the checking modes look at.
    char top[PATH_SIZE];
    // The path that names, descriptor and CID entries are read from. It equals top, except for a
    // Type 0 font, where font_type() points it at the descendant.
    char fpath[PATH_SIZE];
    // The scales stay at 1.0 for fonts other than Type 3, so multiplying a width by t3x changes
    // nothing for them.
    double t3x = 1.0, t3y = 1.0, t3w = 0, t3h = 0;
    int64_t descr_id = -1;
    int shared_descr = 0;
    int symbolic = 0;
    int has_tounicode_stream = 0;
    int tounicode_loaded = 0;
    // Zero is a real supplement number, so -1 says that none was given.
    int supplement = -1;
    fnt_glfhint_result rules{};
    errctx_guard errctx;

    loader(fnt_pdffont *s, imx_opath *o, bas_vtr *fv, int id, int64_t obj, fnt_font *f, int st)
        : settings(s), ctx(o), fonts(fv), font_id(id), objid(obj), font(f), strict(st), core(f->core), errctx{f->core} {
        top[0] = 0;
        fpath[0] = 0;
    }

    uint32_t mode() const { return settings->mode; }
    // True for the two modes that inspect a font without loading its program. Those also skip Type
    // 3 parsing and descriptor sharing, and run() ends early for them.
    bool check_mode() const { return (mode() & (FNT_PM_OPATH | FNT_PM_CHECK_GLYPHLISTS)) != 0; }
    void path_of(char *out, int64_t id) {
        zep_bas_snprintf_cut(core, out, PATH_SIZE, "objects[%lld]", static_cast<long long>(id));
    }

    void set_font_data() {
        if (ctx) ctx->res->set_font_data(ctx, font_id, font);
    }

    // The font type: /Subtype, and for a Type 0 font its descendant's.
    void font_type() {
        const int t = type_of(ctx, top, "Subtype");
        // Stands when /Subtype is missing or is neither a name nor a string.
        font->fonttype = fnt_Type1;
        if (is_text(t))
            font->fonttype = static_cast<fnt_fonttype>(zep_fnt_get_pdf_fonttype_code(zep_imx_opath_getstr(ctx, "%s/Subtype", top)));
        if (font->fonttype != fnt_Type0) return;
        // Without a usable descendant the font goes on as Type 1, and fpath still equals top, so
        // later steps read the outer dictionary.
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/DescendantFonts[0]", top)) != OPATH_DICT) {
            zep_bas_logg_cond(core, 1, bas_lc_font, "\twrong font type Type0. Type1 assumed.\n");
            font->fonttype = fnt_Type1;
            return;
        }
        font->descendant_id = static_cast<int64_t>(zep_imx_opath_getnum(ctx, "opathid:%s/DescendantFonts[0]", top));
        zep_bas_snprintf_cut(core, fpath, sizeof fpath, "%s/DescendantFonts[0]", top);
        // If the descendant has no readable /Subtype, the type stays fnt_Type0.
        if (is_text(type_of(ctx, fpath, "Subtype")))
            font->fonttype =
                static_cast<fnt_fonttype>(zep_fnt_get_pdf_fonttype_code(zep_imx_opath_getstr(ctx, "%s/Subtype", fpath)));
    }

    // Names are compared by text and streams by object id. For other kinds, two encodings count as
    // the same when their object types agree, which includes both being absent.
    bool same_encoding(int64_t other_objid) {
        char other[PATH_SIZE];
        path_of(other, other_objid);
        const int a = type_of(ctx, top, "Encoding"), b = type_of(ctx, other, "Encoding");
        if (a != b) return false;
        if (a == OPATH_NAME) {
            // The second query may reuse the buffer that holds the first string, so the first one
            // is copied.
            char *mine = zep_bas_strdup(core, zep_imx_opath_getstr(ctx, "%s/Encoding", top), "zep_fnt_parse_pdffont");
            const bool eq = zep_bas_strcmp(mine, zep_imx_opath_getstr(ctx, "%s/Encoding", other)) == 0;
            zep_bas_free(core, mine);
            return eq;
        }
        if (a == OPATH_STREAM) return opath_id(ctx, top, "Encoding") == opath_id(ctx, other, "Encoding");
        return true;
    }

    // A font whose descendant another loaded font shares becomes a copy of
    // it. The copy owns copies of every array: no font may change or free
    // another's.
    bool shared_descendant() {
        // Needs a vector to search, a slot of its own and a descendant; -1 marks the last two as
        // missing.
        if ((mode() & FNT_PM_OPATH) || !fonts || font_id == -1 || font->descendant_id == -1) return false;
        for (int i = 0; i < zep_bas_vtr_size(fonts); ++i) {
            if (i == font_id) continue;
            const fnt_fontref &ref = zep_bas_vtr_at(fonts, fnt_fontref, i);
            const fnt_font *other = ref.font;
            if (!other || other == font || other->descendant_id != font->descendant_id) continue;
            // The first font found with the same descendant settles the matter. If its encoding
            // differs, the search ends and this font is loaded in full.
            if (!same_encoding(ref.objid)) return false;
            become_copy(other, i);
            return true;
        }
        return false;
    }

    // Replaces the record by a clone of the other font and then puts back what is this font's own:
    // the name from its outer dictionary and its ToUnicode CMap. The remaining load steps are not
    // run, so properties and font data are handed on here.
    void become_copy(const fnt_font *other, int other_id) {
        zep_bas_logg_cond(core, 1, bas_lc_font,
                          "\n\tFont properties for page content text:\n\tFont ID: %d\n\tFont has the same descendant "
                          "font as font with ID: %d (\"%s\")\n",
                          font_id, other_id, other->fontname ? other->fontname.get() : "");
        // The record already holds results of font_type(), so it is emptied before the clone is
        // written over it.
        zep_fnt_cleanup_font(font);
        zep_fnt_clone_font(font, other);
        if (is_text(type_of(ctx, top, "BaseFont"))) {
            const char *base = zep_imx_opath_getstr_orig(ctx, "%s/BaseFont", top);
            font->fontname.assign(core, base);
            font->psname.assign(core, base);
        }
        zep_fnt_fake_font_metrics(font, nullptr);
        set_font_data();
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tFont \"%s\" is copy of \"%s\"\n", font->fontname.get(),
                          other->fontname ? other->fontname.get() : "");
        props(" \\font ");
        props(zep_fnt_get_pdf_fonttype_name(font->fonttype));
        props(".iscopy");
        // In this mode the copy ends without a ToUnicode CMap of its own.
        if (mode() & FNT_PM_IGNORE_TOUNICODE) return;
        errctx.push(font->fontname.get());
        const int t = type_of(ctx, top, "ToUnicode");
        if (t == OPATH_NAME) {
            fnt_cmapinfo row{};
            if (zep_fnt_get_predefined_cmap_info(zep_imx_opath_getstr(ctx, "%s/ToUnicode", top), &row) &&
                row.charcoll == 6)
                font->codes_are_unicode = 1;
        } else if (t == OPATH_STREAM) {
            char path[PATH_SIZE];
            zep_bas_snprintf_cut(core, path, sizeof path, "%s/ToUnicode", top);
            int length = 0;
            const char *data = fnt_imx_opath_getstream(core, ctx, &length, path);
            if (data && length > 0) {
                // The counter goes up before use, so two fonts named Arial get "cmap_Arial_1" and
                // "cmap_Arial_2" and their CMaps do not share a name.
                const char *name = zep_bas_errprintf(core, "cmap_%s_%d", font->fontname.get(), ++settings->cmap_counter);
                fnt_cmap *c = zep_fnt_load_tounicode_cmap(settings->cmapstack, name, data, static_cast<size_t>(length));
                if (c) {
                    font->tounicode = c;
                    font->arrflags |= FNT_A_TOUNICODE;
                    zep_fnt_logg_tucmap(core, c);
                    props(".ToUnicode");
                } else {
                    // An unreadable CMap costs the copy its ToUnicode mapping and nothing else.
                    zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
                }
            }
        }
    }

    void props(const char *text) {
        if (zep_bas_get_propsbuf(core) && text) zep_bas_insert_propsbuf(core, text);
    }

    // The font's name: /BaseFont, else /Name, else a generated one.
    void name() {
        const char *source = "ZEP";
        const char *raw = nullptr;
        const int bt = type_of(ctx, fpath, "BaseFont");
        if (is_text(bt)) {
            raw = zep_imx_opath_getstr_orig(ctx, "%s/BaseFont", fpath);
            source = "/BaseFont";
        }
        // composite fonts that share one descendant are subsets of their
        // own: the Type 0 font's name keeps its own subset prefix
        std::string descendant;  // the next query may reuse raw's buffer
        if (raw && has_subset_prefix(raw) && std::strcmp(fpath, top) != 0 && is_text(type_of(ctx, top, "BaseFont"))) {
            descendant = raw;
            const char *own = zep_imx_opath_getstr_orig(ctx, "%s/BaseFont", top);
            // Both names are compared from the eighth character on. With "GHIJKL+Arial" outside
            // and "ABCDEF+Arial" in the descendant the outer name is used; with "GHIJKL+Arial-H"
            // outside the descendant's name stays.
            raw = own && has_subset_prefix(own) && std::strcmp(own + 7, descendant.c_str() + 7) == 0
                      ? own
                      : descendant.c_str();
        }
        // An empty /BaseFont counts as missing, so /Name gets its turn.
        if ((!raw || !*raw) && type_of(ctx, fpath, "Name") == OPATH_NAME) {
            raw = zep_imx_opath_getstr_orig(ctx, "%s/Name", fpath);
            source = "/Name";
        }
        if (!raw || !*raw) {
            // The first nameless font becomes "font_1". The status bit lets descriptor() replace
            // this name if the descriptor has a /FontName.
            ++settings->name_counter;
            raw = zep_bas_errprintf(core, "font_%d", settings->name_counter);
            source = "ZEP";
            font->status1 |= FNT_S1_GENERATED_NAME;
        }
        font->fontname.reset(core, zep_bas_strdup_ext(core, raw, 0));
        const bool legal = zep_bas_islegal_utf8string_ext(core, font->fontname.get(), 0, nullptr, 0) != 0;
        // The name is just marked here. Its conversion may need the font's CMap, which is not
        // known until the encoding has been read.
        if (!legal) font->status1 |= FNT_S1_NAME_NOT_UTF8;
        font->has_encoding = type_of(ctx, fpath, "Encoding") != 0;
        if (logg(core, 1)) {
            const char *header = (mode() & FNT_PM_OPATH)                ? "Font properties for opath:"
                                 : (mode() & FNT_PM_CHECK_GLYPHLISTS) ? "Font properties for glyphlist check 'allfonts':"
                                                                        : "Font properties for page content text:";
            zep_bas_logg(core, "\n\t%s\n\tFont ID: %d\n\tFont name (%s): \"%s\" %s\n\tFont type: \"%s\"\n", header,
                         font_id, source, font->fontname.get(), legal ? "" : "(illegal UTF-8)",
                         zep_fnt_get_pdf_fonttype_name(font->fonttype));
        }
        // From here on messages carry the font's name, so this has to wait until the name is
        // settled.
        errctx.push(font->fontname.get());
    }

    // Type 3: the glyph procedures' box and matrix; such a font counts as
    // embedded.
    void type3() {
        if (font->fonttype != fnt_Type3) return;
        // Sets the scales and box that the descriptor's /MissingWidth, the property keywords and
        // the widths use later. In the checking modes they keep their defaults.
        if (!check_mode() && zep_fnt_parse_type3_font(font, ctx, fpath, &t3x, &t3y, &t3w, &t3h))
            font->status1 |= FNT_S1_T3BOX_CORRECTED;
        font->embedded = 1;
    }

    // The font descriptor: its values and program, or those of a font of the
    // same type that shares it.
    void descriptor() {
        // has_descriptor then stays unset, which makes standard() look for built-in core metrics.
        if (type_of(ctx, fpath, "FontDescriptor") == 0) return;
        font->has_descriptor = 1;
        descr_id = opath_id(ctx, fpath, "FontDescriptor");
        char dpath[PATH_SIZE];
        path_of(dpath, descr_id);
        // A shared descriptor saves reading the values and the program again. In the checking
        // modes nothing is shared and nothing is entered in the list.
        const fnt_font *other = check_mode() ? nullptr : find_shared_descriptor();
        if (other) take_descriptor(other);
        // Read even when the descriptor is shared, because take_descriptor() released the
        // PostScript name. If it is missing, standard() falls back to the font name.
        if (type_of(ctx, dpath, "FontName") == OPATH_NAME) {
            font->psname.reset(core, zep_bas_strdup(core, zep_imx_opath_getstr_orig(ctx, "%s/FontName", dpath),
                                                    "zep_fnt_parse_pdffont"));
            if (font->status1 & FNT_S1_GENERATED_NAME) {
                zep_bas_logg_cond(core, 1, bas_lc_font, "\tFont name \"%s\" replaced by PostScript name: \"%s\"\n",
                                  font->fontname.get(), font->psname.get());
                font->fontname.assign(core, font->psname.get());
                font->status1 &= static_cast<uint8_t>(~FNT_S1_GENERATED_NAME);
                errctx.push(font->fontname.get());
            }
        }
        if (!other) {
            descriptor_values(dpath);
            program(dpath);
        }
        // Comes after both branches, since the flags may have been copied from the other font or
        // read just now.
        symbolic = (font->descr_flags & FNT_FD_SYMBOLIC) != 0;
    }

    // Searches and registers in one step: if no usable font is listed for this descriptor, the
    // current font is entered so that later ones can find it. Without a list it does neither.
    const fnt_font *find_shared_descriptor() {
        bas_vtr *v = settings->descripts;
        if (!v) return nullptr;
        for (int i = 0; i < zep_bas_vtr_size(v); ++i) {
            const fdescr &d = zep_bas_vtr_at(v, fdescr, i);
            if (d.descr_id != descr_id || d.font_id == font_id) continue;
            const fnt_font *other = font_at(fonts, d.font_id);
            // The types must agree, as the values taken over include arrays built while reading a
            // program of that type.
            if (other && other != font && other->fonttype == font->fonttype) {
                shared_descr = 1;
                return other;
            }
        }
        fdescr &d = zep_bas_vtr_push(v, fdescr);
        d.descr_id = descr_id;
        d.font_id = font_id;
        return nullptr;
    }

    // The values of a shared descriptor. Every array taken over is copied: the
    // other font's Unicode-list vector too, since this font's encoding appends
    // to it.
    void take_descriptor(const fnt_font *o) {
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tFont has the same FontDescriptor as %sembedded font with ID: %d\n",
                          yes_no(o->embedded), font_index_of(o));
        font->embedded = o->embedded;
        font->weight = o->weight;
        font->descr_flags = o->descr_flags;
        font->fonttype = o->fonttype;
        font->charcoll = o->charcoll;
        font->italic_angle = o->italic_angle;
        font->is_fixed_pitch = o->is_fixed_pitch;
        for (int k = 0; k < 4; ++k) font->fontbbox[k] = o->fontbbox[k];
        font->underline_position = o->underline_position;
        font->underline_thickness = o->underline_thickness;
        font->cap_height = o->cap_height;
        font->x_height = o->x_height;
        font->ascender = o->ascender;
        font->descender = o->descender;
        font->stdvw = o->stdvw;
        font->stdhw = o->stdhw;
        font->default_width = o->default_width;
        font->psname.release(core);
        font->filename.release(core);
        // Without a program there are no mappings to take over, so the plain descriptor values are
        // enough.
        if (!o->embedded) return;
        font->codekind = o->codekind;
        if (o->cid2uni && o->cid_count > 0) {
            font->cid_count = o->cid_count;
            copy_array(font->cid2uni, o->cid2uni, FNT_A_CID2UNI);
            zep_bas_logg_cond(core, 3, bas_lc_font, "\t\tarray cid2unic copied\n");
        } else {
            // The saved array is preferred because read_program() fills it before /Encoding is
            // applied. The other font's code2uni may already reflect its own /Encoding, so it is
            // used just when no saved array exists and its codes are custom.
            const fnt_array<int32_t> *src = o->saved_code2uni ? &o->saved_code2uni
                                            : (o->codekind == bas_enc_custom && o->code2uni) ? &o->code2uni
                                                                                            : nullptr;
            if (!src) return;
            zep_fnt_prepare_encoding(font);
            // Copies as many entries as both arrays have, so neither is overrun if their sizes
            // differ.
            const size_t n = src->size() < font->code2uni.size() ? src->size() : font->code2uni.size();
            for (size_t i = 0; i < n; ++i) font->code2uni[i] = (*src)[i];
            zep_bas_logg_cond(core, 3, bas_lc_font, "\t\tarray code2unic copied\n");
        }
        copy_uvlists(o);
    }

    void copy_array(fnt_array<int32_t> &dst, const fnt_array<int32_t> &src, uint32_t bit) {
        // The ownership bit decides whether the old array is freed or just let go. It is set again
        // below, since the new block belongs to this font.
        dst.release(core, (font->arrflags & bit) != 0);
        auto *p = static_cast<int32_t *>(
            zep_bas_malloc_impl(core, zep_bas_size_mul(core, src.size(), sizeof(int32_t), "zep_fnt_parse_pdffont"),
                                "zep_fnt_parse_pdffont"));
        std::memcpy(p, src.get(), src.size() * sizeof(int32_t));
        dst.reset(p, src.size());
        font->arrflags |= bit;
    }

    void copy_uvlists(const fnt_font *o) {
        // A font that already has lists keeps them. Otherwise the lists are appended in their old
        // order.
        if (!o->uvlists || font->uvlists) return;
        for (int i = 0; i < zep_bas_vtr_size(o->uvlists); ++i) {
            int pos = 0;
            fnt_uvlist *l = zep_fnt_new_uvlist(font, &pos);
            *l = zep_bas_vtr_at(o->uvlists, fnt_uvlist, i);
        }
    }

    // Used for the log line; -1 means that the font is not in the vector.
    int font_index_of(const fnt_font *o) {
        if (!fonts) return -1;
        for (int i = 0; i < zep_bas_vtr_size(fonts); ++i)
            if (zep_bas_vtr_at(fonts, fnt_fontref, i).font == o) return i;
        return -1;
    }

    void descriptor_values(const char *dpath) {
        double v = 0;
        if (dict_num(ctx, dpath, "Flags", &v)) {
            const int64_t flags = zep_bas_double2int(v);
            // Going through uint32_t keeps a negative value out of the upper half: flags of -4
            // become 0xFFFFFFFC and not a 64-bit value full of ones.
            font->descr_flags = static_cast<uint64_t>(static_cast<uint32_t>(flags));
        } else {
            // Missing flags count as nonsymbolic, so symbolic stays 0 unless the symbolic bit was
            // set already.
            font->descr_flags |= FNT_FD_NONSYMBOLIC;
            zep_bas_logg_cond(core, 1, bas_lc_font, "\tFont descriptor flags not found\n");
        }
        double box[4];
        // The box is taken over as a whole, once the four numbers have been read; a bad array
        // leaves the old box.
        if (type_of(ctx, dpath, "FontBBox") == OPATH_ARRAY && zep_imx_opath_getnum_array(ctx, 4, box, "%s/FontBBox", dpath))
            for (int k = 0; k < 4; ++k) font->fontbbox[k] = box[k];
        struct num_field {
            const char *key;
            int32_t *field;
        } const fields[] = {{"FontWeight", &font->weight}, {"Ascent", &font->ascender},   {"Descent", &font->descender},
                            {"CapHeight", &font->cap_height}, {"XHeight", &font->x_height}, {"StemV", &font->stdvw},
                            {"StemH", &font->stdhw}};
        // A key that is missing or not a number leaves its field as it was.
        for (const num_field &f : fields)
            if (dict_num(ctx, dpath, f.key, &v)) *f.field = zep_bas_double2int(v);
        if (dict_num(ctx, dpath, "ItalicAngle", &v)) font->italic_angle = v;
        // The value is scaled by the Type 3 matrix first. A negative width is ignored, and
        // default_width then keeps the FNT_UNSET that run() gave it.
        if (dict_num(ctx, dpath, "MissingWidth", &v)) {
            const double w = v * t3x;
            if (w >= 0) font->default_width = zep_fnt_width_of(w);
        }
    }

    void program(const char *dpath) {
        static const char *const keys[] = {"FontFile", "FontFile2", "FontFile3"};
        int found = -1;
        // The first entry that is a stream wins, in the order of the table.
        for (int i = 0; i < 3 && found < 0; ++i)
            if (type_of(ctx, dpath, keys[i]) == OPATH_STREAM) found = i;
        if (found < 0) return;
        // Set as soon as a program stream is there, even in modes that do not load it. "Embedded"
        // therefore does not promise an image; has_image() tells that.
        font->embedded = 1;
        font->status1 |= FNT_S1_DESCR_PROGRAM;
        if (!(mode() & (FNT_PM_NO_PROGRAMS | FNT_PM_OPATH | FNT_PM_CHECK_GLYPHLISTS))) {
            char path[PATH_SIZE];
            zep_bas_snprintf_cut(core, path, sizeof path, "%s/%s", dpath, keys[found]);
            int length = 0;
            const char *data = fnt_imx_opath_getstream(core, ctx, &length, path);
            if (data && length > 0) {
                // An older image has to go before its pointer is overwritten below.
                zep_fnt_cleanup_fontimg(font);
                // a large program keeps the buffer it was read into; a small
                // one is copied to its size
                auto *p = length >= PROGRAM_TAKE_FROM
                              ? reinterpret_cast<unsigned char *>(zep_imx_opath_take_stream(ctx, data))
                              : nullptr;
                // Also reached when the context could not give up its buffer, so a large program
                // falls back to a copy.
                if (!p) {
                    p = static_cast<unsigned char *>(
                        zep_bas_malloc_impl(core, static_cast<size_t>(length), "zep_fnt_parse_pdffont"));
                    std::memcpy(p, data, static_cast<size_t>(length));
                }
                font->fontfile = nullptr;
                font->image = p;
                font->image_length = static_cast<uint64_t>(length);
                // Marks the block as the font's own. take_image() moves this bit along with the
                // pointer.
                font->arrflags |= FNT_A_OWN_FONTIMG;
            }
        }
        // For /FontFile3 the stream's subtype replaces the font type, since it says how the
        // program must be read: a Type 1 font with the subtype "Type1C" goes on as Type1C.
        if (found == 2 && type_of(ctx, dpath, "FontFile3/Subtype") == OPATH_NAME) {
            const char *sub = zep_imx_opath_getstr(ctx, "%s/FontFile3/Subtype", dpath);
            zep_bas_logg_cond(core, 1, bas_lc_font, "\tEmbedded font subtype: \"%s\"\n", sub);
            int code = zep_fnt_get_pdf_fonttype_code(sub);
            // Keeps an OpenType program in a CID font among the CID types, so is_cid_type() still
            // holds and /CIDSystemInfo is read.
            if (code == fnt_OpenType && (font->fonttype == fnt_CIDFontType2 || font->fonttype == fnt_CIDFontType0))
                code = fnt_OpenTypeC;
            font->fonttype = static_cast<fnt_fonttype>(code);
        }
    }

    // Standard fonts, the core metrics of a font without descriptor, the
    // symbol flag.
    void standard() {
        if (font->fonttype != fnt_Type3) {
            font->standard_font = zep_fnt_is_standard_font(font->fontname.get());
            if (font->standard_font) font->status1 |= FNT_S1_STANDARD;
        }
        if (!font->psname) font->psname.assign(core, font->fontname.get());
        if (!font->has_descriptor && font->fonttype != fnt_Type3) {
            // The metrics call may write its own PostScript name and type, so both are set aside
            // and put back afterwards. take() leaves the field empty, so the call cannot free the
            // old string.
            char *ps = font->psname.take();
            const fnt_fonttype type = font->fonttype;
            const char *std_name = zep_fnt_get_standard_font(font->fontname.get());
            if (std_name) zep_fnt_fill_core_font_metrics(font, std_name);
            font->psname.reset(core, ps);
            font->fonttype = type;
        }
        if (mode() & FNT_PM_OPATH) zep_fnt_fake_font_metrics(font, nullptr);
        font->symbol = symbolic;
        if (symbolic) font->status1 |= FNT_S1_SYMBOLIC;
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tPostScript font name: \"%s\" %s\n\t%sembedded, %sstandard, %ssymbol\n",
                          font->psname.get(), "", yes_no(font->embedded), yes_no(font->standard_font),
                          yes_no(font->symbol));
    }

    // The glyph-mapping rules that match the font.
    void glyph_rules() {
        // Prepares a result that means "no rule", for the cases where the rules are not applied.
        // The encodings and the CMap index are set by hand because zero would not mean "none" for
        // the index.
        rules = {};
        rules.replace_encoding = bas_enc_invalid;
        rules.forced_encoding = bas_enc_invalid;
        rules.tt_symbol_encoding = bas_enc_invalid;
        rules.cmap_index = -1;
        rules.ignore_tounicode = (mode() & FNT_PM_IGNORE_TOUNICODE) ? 1 : 0;
        if (mode() & FNT_PM_OPATH) return;
        if (settings->rules) {
            zep_bas_logg_cond(core, 1, bas_lc_font, "\tfontname=\"%s\" matches besides \"*\":\n", font->fontname.get());
            zep_fnt_apply_glfhints(settings, font, &rules);
        }
    }

    // /ToUnicode: a predefined Unicode CMap by name, or a CMap stream, loaded
    // unless the rules ignore it.
    void tounicode() {
        if (mode() & FNT_PM_CHECK_GLYPHLISTS) return;
        const int t = type_of(ctx, top, "ToUnicode");
        if (t == OPATH_NAME) {
            fnt_cmapinfo row{};
            if (zep_fnt_get_predefined_cmap_info(zep_imx_opath_getstr(ctx, "%s/ToUnicode", top), &row) &&
                row.charcoll == 6)
                font->codes_are_unicode = 1;
            return;
        }
        if (t != OPATH_STREAM) return;
        // Noted before the rules are asked: the property keywords report that the stream is there,
        // even when it is ignored.
        has_tounicode_stream = 1;
        if (rules.ignore_tounicode) return;
        char path[PATH_SIZE];
        zep_bas_snprintf_cut(core, path, sizeof path, "%s/ToUnicode", top);
        int length = 0;
        const char *data = fnt_imx_opath_getstream(core, ctx, &length, path);
        if (!data || length <= 0) return;
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tToUnicode CMap found\n");
        const char *name = zep_bas_errprintf(core, "cmap_%s_%d", font->fontname.get(), ++settings->cmap_counter);
        const int flags = 1040 | (font->fonttype != fnt_CIDFontType2 ? 8 : 0);
        fnt_cmap *c =
            zep_fnt_load_tounicode_cmap_ext(settings->cmapstack, name, data, static_cast<size_t>(length), flags);
        // tounicode_loaded stays 0 after a failure, so unicode_availability() can still mark the
        // font as having no Unicode.
        if (!c) {
            zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
            return;
        }
        font->tounicode = c;
        font->arrflags |= FNT_A_TOUNICODE;
        zep_fnt_logg_tucmap(core, c);
        font->status1 |= FNT_S1_TOUNICODE;
        tounicode_loaded = 1;
    }

    // Whether a registered or host font may stand in for a missing program;
    // a CID font's /CIDSystemInfo is read on the way.
    bool substitution_wanted() {
        // Runs before the checking modes leave, because it also sets charcoll. In short, a
        // substitute is wanted if there is neither an image nor a shared descriptor, and for
        // simple fonts also no standard font.
        const int t = font->fonttype;
        if (is_cid_type(t)) {
            char path[PATH_SIZE];
            zep_bas_snprintf_cut(core, path, sizeof path, "%s/CIDSystemInfo", fpath);
            const char *reg = is_text(type_of(ctx, path, "Registry"))
                                  ? zep_imx_opath_getstr(ctx, "%s/Registry", path)
                                  : "";
            zep_bas_logg_cond(core, 1, bas_lc_font, "\tCIDSystemInfo:\n\t\tRegistry: \"%s\"%s\n", reg,
                              zep_bas_strcmp(reg, "Adobe") == 0 ? "" : " (unknown)");
            // A private copy, since trim() changes the text in place. At most 255 characters are
            // kept.
            char ordering[256] = "";
            if (is_text(type_of(ctx, path, "Ordering")))
                zep_bas_snprintf_cut(core, ordering, sizeof ordering, "%s",
                                     zep_imx_opath_getstr(ctx, "%s/Ordering", path));
            trim(ordering);
            font->charcoll = zep_fnt_get_charcoll(ordering);
            zep_bas_logg_cond(core, 1, bas_lc_font, "\t\tOrdering: \"%s\"%s\n", ordering,
                              font->charcoll == 7 ? " (unknown)" : "");
            double v = 0;
            if (dict_num(ctx, path, "Supplement", &v)) {
                supplement = zep_bas_double2int(v);
                zep_bas_logg_cond(core, 1, bas_lc_font, "\t\tSupplement: %d\n", supplement);
            }
            return !has_image() && !shared_descr;
        }
        if (t == fnt_TrueType || t == fnt_Type1C || t == fnt_OpenType) {
            // Remembered for read_sfnt_or_cff(), where the default encoding may stand in for such
            // a font.
            if (symbolic && type_of(ctx, top, "ToUnicode") == 0) sym_without_tounicode = 1;
            return !shared_descr && !has_image() && !font->standard_font;
        }
        // Type 1, Type 3 and other remaining types have no character collection here and get no
        // substitute.
        font->charcoll = 0;
        return false;
    }
    int sym_without_tounicode = 0;

    // An image of fewer than two bytes counts as no program.
    bool has_image() const { return font->image && font->image_length >= 2; }

    static void trim(char *s) {
        size_t n = std::strlen(s);
        while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
        size_t k = 0;
        while (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n') ++k;
        // The extra byte is the closing zero. For " Japan1 " the end is cut first, giving n = 7,
        // and k is 1, so 7 bytes move: six letters and the zero.
        if (k) std::memmove(s, s + k, n - k + 1);
    }

    // The checking modes (object paths, checkglyphlists): glyph lists against
    // /Differences, and a predefined CMap named as /Encoding.
    void check_modes() {
        const int et = type_of(ctx, top, "Encoding");
        if (et == OPATH_DICT && (mode() & FNT_PM_CHECK_GLYPHLISTS)) check_glyphlists();
        if (et == OPATH_NAME) {
            // Later calls use the context and the CMap stack, so the name is copied first; the
            // owner below frees it on each way out.
            char *enc = zep_bas_strdup(core, zep_imx_opath_getstr(ctx, "%s/Encoding", top), "zep_fnt_parse_pdffont");
            bas_mem<char> f{core, enc};
            zep_bas_logg_cond(core, 1, bas_lc_font, "\tEncoding: \"%s\"\n", enc);
            fnt_cmapinfo row{};
            if ((mode() & FNT_PM_OPATH) && zep_fnt_get_predefined_cmap_info(enc, &row)) {
                font->vertical = row.vertical;
                // CMaps that convert between CIDs and Unicode are not loaded here, nor are those
                // of collection 6. For these, cmap_index is left as it was.
                if (row.charcoll != 6 && !zep_fnt_is_cmap_cid2uni(enc) && !zep_fnt_is_cmap_uni2cid(enc)) {
                    font->cmap_index = zep_fnt_load_cmap(settings->cmapstack, enc, 0);
                    if (font->cmap_index == -1) {
                        // as the text does: a missing CMap file leaves its code space
                        if (!zep_fnt_get_codespace(enc)) zep_bas_rethrow(core);
                        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
                        font->cmap_index = zep_fnt_load_codespace_cmap(settings->cmapstack, enc, ctx->document);
                        if (font->cmap_index == -1) zep_bas_rethrow(core);
                    }
                    font->cmap_name.assign(core, enc);
                }
            }
        }
        // Comes last, since the conversion uses the CMap index found above.
        if ((mode() & FNT_PM_OPATH) && (font->status1 & FNT_S1_NAME_NOT_UTF8)) utf8_name();
    }

    void check_glyphlists() {
        bas_owner<bas_vtr, zep_bas_vtr_delete> g{core, zep_bas_vtr_new(core, &opath_numref_ced, nullptr, nullptr)};
        bas_vtr *refs = g.get();
        if (!zep_imx_opath_getnumref_array(ctx, refs, "%s/Encoding/Differences", top)) return;
        for (int m = font->glfhint_count - 1; m >= 0; --m) {
            bas_glyph_mapping *r = font->glfhints[m];
            // Just mappings with condition 3 are put to the test. One name that the list cannot
            // map sets the condition to 0 and ends the test of that mapping, so it keeps its 3
            // only if the names in /Differences are found.
            if (!r || r->condition != 3) continue;
            zep_bas_logg_cond(core, 1, bas_lc_font, "\t%2d: Glyph list \"%s\" will be checked\n", m,
                              r->listname ? r->listname : "");
            for (int i = 0; i < zep_bas_vtr_size(refs); ++i) {
                const opath_numref &e = zep_bas_vtr_at(refs, opath_numref, i);
                // /Differences mixes numbers and names; the numbers give code positions and need
                // no lookup.
                if (e.type != OPATH_NAME) continue;
                const char *name = zep_imx_opath_get_locked_str(ctx, &e.location, "");
                if (!name) continue;
                int values[BAS_CODELIST_MAX];
                if (zep_bas_search_name_in_glyphlist(core, name, r, values) <= 0) {
                    r->condition = 0;
                    zep_bas_logg_cond(core, 3, bas_lc_font,
                                      "\t\tGlyph mapping %d: Name \"%s\" cannot be mapped by glyph list\n", m, name);
                    break;
                }
            }
        }
    }

    // The /CIDToGIDMap stream of a CIDFontType2, with the CID count capped.
    void cid_to_gid() {
        if (font->fonttype != fnt_CIDFontType2 || type_of(ctx, fpath, "CIDToGIDMap") != OPATH_STREAM) return;
        char path[PATH_SIZE];
        zep_bas_snprintf_cut(core, path, sizeof path, "%s/CIDToGIDMap", fpath);
        int length = 0;
        const unsigned char *data =
            reinterpret_cast<const unsigned char *>(fnt_imx_opath_getstream(core, ctx, &length, path));
        if (!data || length < 2) return;
        // Two bytes per CID. An odd last byte is dropped: 7 bytes give 3 CIDs.
        int32_t count = length / 2;
        if (count > FNT_MAX_CIDTOGID) count = FNT_MAX_CIDTOGID;
        font->cid_count = count;
        zep_fnt_alloc_arrays(font, FNT_A_CID2GID);
        const bool log2 = logg(core, 2);
        // Bounded by the array as well as the count, so a smaller allocation is not overrun.
        for (int32_t c = 0; c < count && static_cast<size_t>(c) < font->cid2gid.size(); ++c) {
            const size_t at = static_cast<size_t>(c) * 2;
            // The high byte comes first: 0x01 0x2C gives glyph 300.
            font->cid2gid[static_cast<size_t>(c)] = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
            // Zero entries are left out of the log except for CID 0, as large maps can be mostly
            // empty.
            if (log2 && (c == 0 || font->cid2gid[static_cast<size_t>(c)] != 0))
                zep_bas_logg(core, "\t\tCID %d -> GID %d\n", c, font->cid2gid[static_cast<size_t>(c)]);
        }
        font->cidmap = 1;
        font->status2 |= FNT_S2_CIDTOGIDMAP;
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tCID to GID map for %d CIDs found\n\n", count);
    }

    // A registered or host font in place of the missing program.
    void substitute() {
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tSearch for registered or host fonts ...\n");
        // The subset prefix is cut, so "ABCDEF+Arial" looks for "Arial". The result points into
        // font->fontname and must not be used once the record is cleaned up below.
        const char *name = zep_fnt_get_fontname(font, 0);
        const char *file = zep_bas_find_resource(core, "FontOutline", name);
        if (!file) return;
        // the name and PostScript name come back however the search ends
        struct restore {
            fnt_font *f;
            char *name = nullptr;
            char *ps = nullptr;
            ~restore() {
                if (name) f->fontname.reset(f->core, name);
                if (ps) f->psname.reset(f->core, ps);
            }
        } back{font};
        back.name = zep_bas_strdup(core, font->fontname.get(), "zep_fnt_parse_pdffont");
        if (font->psname) back.ps = zep_bas_strdup(core, font->psname.get(), "zep_fnt_parse_pdffont");
        // The search works on a clone, so a file that turns out unusable leaves the font's record
        // as it was.
        scratch_font copy;
        zep_fnt_clone_font(&copy.f, font);
        // A result of 1 means that the file is usable and the clone is filled from it. For 0 a
        // warning is given, and other results leave the font without a program and without a
        // message.
        const int r = zep_fnt_check_tt_font(core, file, name, &copy.f, 1);
        if (r == 1) {
            copy.f.status2 |= FNT_S2_REGISTERED_FILE;
            copy.f.filename.release(core);
            // the copy with its program replaces the record; clones carry no
            // ToUnicode CMap, so the one tounicode() loaded moves over
            fnt_cmap *tu = font->tounicode;
            const uint32_t tu_bit = font->arrflags & FNT_A_TOUNICODE;
            // Taken out before the cleanup, which would otherwise release the CMap together with
            // the record.
            font->tounicode = nullptr;
            font->arrflags &= ~FNT_A_TOUNICODE;
            zep_fnt_cleanup_font(font);
            zep_fnt_clone_font(font, &copy.f);
            font->tounicode = tu;
            font->arrflags |= tu_bit;
            // Must happen before copy goes out of scope, since its destructor frees an image it
            // still owns.
            take_image(&copy.f);
        } else if (r == 0) {
            zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        }
    }

    // The clone borrows the program: move it over with its ownership.
    void take_image(fnt_font *from) {
        font->fontfile = from->fontfile;
        font->image = from->image;
        font->image_length = from->image_length;
        // Ownership moves with the pointer: the source loses the bit and its pointers, so the
        // block has one owner and is freed once.
        if (from->arrflags & FNT_A_OWN_FONTIMG) font->arrflags |= FNT_A_OWN_FONTIMG;
        from->arrflags &= ~FNT_A_OWN_FONTIMG;
        from->fontfile = nullptr;
        from->image = nullptr;
    }

    void utf8_name() {
        fnt_set_utf8_fontname(settings, font);
        // Puts the converted name into the error context in place of the illegal one.
        errctx.push(font->fontname.get());
    }

    // The property keywords of the font, when a properties buffer is set.
    void property_keywords() {
        // Runs before read_program() and the encoding, so the keywords describe the dictionary and
        // the substitution, not what the program turned out to hold.
        if (!zep_bas_get_propsbuf(core)) return;
        props(" \\font ");
        props(zep_fnt_get_pdf_fonttype_name(font->fonttype));
        if (has_subset_prefix(font->fontname.get())) props(".subset");
        if (font->has_descriptor) props(".Descriptor");
        if (font->embedded) props(".embedded");
        if (font->standard_font) props(".standard");
        if (symbolic) props(".symbolic");
        if (font->fonttype == fnt_Type3 && t3w != 0) props(".BBox");
        if (font->status1 & FNT_S1_T3BOX_CORRECTED) props(".corrected");
        if (font->fonttype == fnt_Type3 && t3x != 1.0) props(".Matrix");
        if (has_tounicode_stream) props(".ToUnicode");
        if (is_cid_type(font->fonttype)) {
            props(".cid.");
            props(zep_fnt_get_ordering_cid(font->charcoll));
            if (supplement >= 0) {
                props(".supplement");
                props(zep_bas_errprintf(core, "%d", supplement));
            }
        }
        if (font->cidmap) props(".CIDToGIDMap");
        if (shared_descr) props(".sameFD");
    }

    // The embedded program: its encoding and metrics.
    void read_program() {
        // Without a program there is nothing to parse, and an already copied encoding stays as it
        // is.
        if (!has_image()) {
            zep_fnt_get_nextpua(font);
            return;
        }
        zep_bas_logg_cond(core, 1, bas_lc_font, "\n\tRead embedded font \"%s\":\n", font->fontname.get());
        int ok = 0;
        const int t = font->fonttype;
        if (t == fnt_TrueType || t == fnt_CIDFontType2 || t == fnt_Type1C || t == fnt_CIDFontType0C ||
            t == fnt_OpenType || t == fnt_OpenTypeC) {
            ok = read_sfnt_or_cff();
        } else if (t == fnt_Type1 || t == fnt_MMType1) {
            ok = zep_fnt_get_type1_encoding(font);
            font->codekind = bas_enc_custom;
        } else {
            // Sets the message but does not raise; ok stays 0, so the common error handling below
            // decides by strict.
            zep_bas_set_errmsg(core, FNT_E_FONT_FORMAT_UNSUPPORTED, zep_fnt_get_pdf_fonttype_name(t), nullptr, nullptr,
                               nullptr);
        }
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tFont \"%s\" %ssuccessfully read\n", font->fontname.get(), yes_no(ok));
        if (!ok) {
            if (strict) zep_bas_rethrow(core);
            zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        }
        // Keeps the mapping as the program gave it, before /Encoding changes code2uni.
        // take_descriptor() reads this array when another font shares the descriptor.
        if (font->code2uni) {
            if (!font->saved_code2uni) zep_fnt_alloc_arrays(font, FNT_A_SAVEDCODE2UNI);
            const size_t n = font->code2uni.size() < font->saved_code2uni.size() ? font->code2uni.size()
                                                                                  : font->saved_code2uni.size();
            for (size_t i = 0; i < n; ++i) font->saved_code2uni[i] = font->code2uni[i];
        }
        if (logg(core, 2)) zep_fnt_logg_font_mappings(font);
    }

    int read_sfnt_or_cff() {
        const int t = font->fonttype;
        fnt_tt_owner g{core, zep_fnt_new_tt(core, font)};
        tt_fontfile *tt = g.get();
        // Both names are borrowed from the font record, which must keep its name while tt is in
        // use.
        tt->filename = font->fontname.get();
        tt->facename = font->fontname.get();
        tt->embedded = 1;
        zep_tt_set_source(tt, nullptr);
        int ok;
        if (t == fnt_Type1C || t == fnt_CIDFontType0C) {
            ok = zep_fnt_read_CFF(tt);
            if (ok) zep_fnt_set_tt_fontvalues(tt);
        } else {
            ok = zep_fnt_read_tt(tt);
            if (ok) zep_fnt_set_tt_fontvalues(tt);
        }
        // For simple fonts whose program has an encoding of its own. CID fonts skip this block, as
        // their codes are interpreted through CMaps.
        if ((t == fnt_TrueType || t == fnt_Type1C || t == fnt_OpenType) && tt->encoding != bas_enc_invalid) {
            if (logg(core, 2)) zep_fnt_logg_font_mappings(font);
            if (ok) {
                zep_fnt_create_builtin_encoding(tt);
                int enforce = bas_enc_invalid;
                // Two cases may replace the built-in encoding: a symbol font with private-use
                // codes takes the rule's encoding, and a symbolic font without /ToUnicode but with
                // mac_format6 set takes the settings' default. In other cases enforce stays
                // negative and the built-in one remains.
                if (font->symbol_pua) {
                    font->status2 |= FNT_S2_SYMBOL_PUA;
                    if (rules.tt_symbol_encoding >= 0) {
                        enforce = rules.tt_symbol_encoding;
                        zep_bas_logg_cond(core, 1, bas_lc_font, "\tEncoding \"%s\" for symbol font will be enforced\n",
                                          zep_bas_get_user_encoding(core, enforce, 0));
                    }
                } else if (sym_without_tounicode && tt->mac_format6 && settings->default_encoding >= 0) {
                    enforce = settings->default_encoding;
                    zep_bas_logg_cond(core, 1, bas_lc_font, ", encoding \"%s\" will be enforced\n",
                                      zep_bas_get_user_encoding(core, enforce, 0));
                }
                if (enforce >= 0) {
                    font->encoding = enforce;
                    zep_fnt_prepare_encoding(font);  // the arrays 0x20600, fresh
                    zep_fnt_create_encoding(font);
                }
            }
            font->codekind = bas_enc_custom;
        }
        return ok;
    }

    // What the codes of the font's text are, when the program did not say.
    void code_kind() {
        // Fills the kind in only if neither the program nor a shared descriptor has set it. A
        // nonzero charcoll means a CID font, where the CMap's name decides between glyph ids,
        // Unicode and CJK codes.
        if (font->codekind == bas_enc_invalid) {
            if (font->charcoll != 0) {
                // No CMap gives a null name. Collection 6 is tested first and needs no name.
                const char *cname = font->cmap_index >= 0 ? zep_fnt_get_cmapname(settings->cmapstack, font->cmap_index)
                                                          : nullptr;
                if (font->charcoll == 6 || zep_fnt_is_cmap_cid2uni(cname))
                    font->codekind = bas_enc_glyphid;
                else if (zep_fnt_is_cmap_uni2cid(cname))
                    font->codekind = bas_enc_unicode;
                else
                    font->codekind = bas_enc_cjkcode;
            } else {
                font->codekind = bas_enc_builtin;
            }
        }
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tFont encoding: \"%s\"\n",
                          zep_bas_get_user_encoding(core, font->encoding, 0));
        if (font->codekind == bas_enc_custom && logg(core, 2)) zep_fnt_logg_font_mappings(font);
    }

    // A font whose codes give no Unicode is marked so.
    void unicode_availability() {
        const int k = font->codekind;
        // Codes lead to no Unicode if their kind lies outside the range from CJK code to Unicode,
        // if they are glyph ids with neither cid2uni nor a CMap, or if they are CJK codes without
        // a CMap.
        const bool no_unicode = k < bas_enc_cjkcode || k > bas_enc_unicode ||
                                (k == bas_enc_glyphid && !font->cid2uni && font->cmap_index == -1) ||
                                (k == bas_enc_cjkcode && font->cmap_index == -1);
        if (!(font->tounicode || font->rule_cmap || no_unicode)) return;
        // A loaded ToUnicode CMap or a rule's CMap makes up for codes that say nothing. A CID font
        // with glyph ids, no cid2uni and no CMap is marked here, but not once its /ToUnicode has
        // been loaded.
        if (!tounicode_loaded && !font->rule_cmap) {
            zep_bas_logg_cond(core, 1, bas_lc_font, "\tUnicode mapping is not available\n");
            font->status3 |= FNT_S3_NO_UNICODE;
            // The keyword is for fonts whose dictionary has no /ToUnicode stream, not for those
            // whose stream was ignored or unreadable.
            if (!has_tounicode_stream) props(".missuni");
        }
    }

    // The order matters: the descendant test needs font_type(), the rules need the name and the
    // final type, tounicode() needs the rules, and substitution needs to know whether a program
    // was found.
    void run() {
        zep_bas_snprintf_cut(core, top, sizeof top, "objects[%lld]", static_cast<long long>(objid));
        std::memcpy(fpath, top, sizeof top);
        // Set before the descriptor is read, which may put /MissingWidth here.
        font->default_width = FNT_UNSET;
        font_type();
        // A copy is complete at this point; the steps below would load the same data again.
        if (shared_descendant()) return;
        name();
        type3();
        descriptor();
        standard();
        glyph_rules();
        tounicode();
        const bool want_substitute = substitution_wanted();
        if (check_mode()) {
            check_modes();
            return;
        }
        cid_to_gid();
        if (want_substitute) substitute();
        if ((mode() & FNT_PM_GLYPHREPORT) && !font->glreport) {
            font->report_flags = 0;
            zep_fnt_alloc_arrays(font, FNT_A_GLREPORT);
        }
        property_keywords();
        font->pdffont = 1;
        read_program();
        zep_fnt_fake_font_metrics(font, nullptr);
        // Registered before the encoding is applied, so the steps that follow find the record
        // under its font id.
        set_font_data();
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tLook for Encoding...\n");
        fnt_encoding_input in{settings->cmapstack, rules.forced_encoding, rules.replace_encoding, font->charcoll,
                              ctx->document};
        zep_fnt_apply_pdf_encoding(font, ctx, top, &in);
        // Must follow the encoding step, which may set the cmap_index used to name the kind of
        // codes.
        code_kind();
        zep_fnt_reduce_font_arrays(font, 1);
        // The program is needed up to here. With the length at 0, has_image() is false from now
        // on.
        zep_fnt_cleanup_fontimg(font);
        font->image_length = 0;
        unicode_availability();
        // Delayed until now because the encoding step may have found a CMap that can convert the
        // name.
        if (font->status1 & FNT_S1_NAME_NOT_UTF8) {
            utf8_name();
            props(".utf8name");
        }
        fnt_type3_scales t3{t3x, t3y, t3w, t3h};
        // The CMap stack is passed on just when the font has a CMap, and the scales just for Type
        // 3 fonts; null tells the reader to do without.
        zep_fnt_read_pdffont_widths(font, ctx, font->cmap_index >= 0 ? settings->cmapstack : nullptr, fpath,
                                    font->fonttype == fnt_Type3 ? &t3 : nullptr);
        if (rules.remove) {
            // Done last, since code_kind() would fill an invalid kind in again.
            font->codekind = bas_enc_invalid;
            zep_bas_logg_cond(core, 2, bas_lc_font, "\tUnicode mapping removed due to glyphmapping option\n");
        }
    }
};

}  // namespace

const char *fnt_imx_opath_getstream(bas_core *core, imx_opath *opath, int *length, const char *path) {
    const char *data = nullptr;
    *length = 0;
    // Puts the old limit back when the function ends, so the cap holds for this one read and not
    // for later users of the context.
    struct cap {
        imx_opath *o;
        size_t before;
        ~cap() { o->stream_max = before; }
    } capped{opath, opath->stream_max};
    opath->stream_max = FNT_STREAM_MAX;
    // Turns a failed read into a warning, a null result and length 0. On success the data still
    // belongs to the context, so a caller must use, copy or take it before the next stream is
    // read.
    if (zep_bas_try(core, [&] { data = zep_imx_opath_getstream(opath, length, "", "%s", path); })) {
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        *length = 0;
        return nullptr;
    }
    return data;
}

// Returns a pointer into the font's own name, or "" if it has none; the caller must not free it.
// Without keep_prefix, "ABCDEF+Arial" gives "Arial", seven characters further on.
const char *zep_fnt_get_fontname(const fnt_font *font, int keep_prefix) {
    const char *name = font->fontname.get();
    if (!name) return "";
    return !keep_prefix && has_subset_prefix(name) ? name + 7 : name;
}

void fnt_set_utf8_fontname(fnt_pdffont *settings, fnt_font *font) {
    bas_core *core = font->core;
    const char *old = font->fontname ? font->fontname.get() : "";
    zep_bas_logg_cond(core, 1, bas_lc_font, "\n\tInvalid UTF-8 font name \"%s\"\n", old);
    char *name = nullptr;
    size_t bytes = 0;
    // The font's CMap gets the first try, as the name may be written in the same codes as the
    // text. If there is no CMap or no result, the bytes are read as Latin-1 below.
    uint16_t *u16 = font->cmap_index >= 0
                        ? zep_fnt_convert_unknown_cmapstring(settings->cmapstack, font->cmap_index,
                                                             reinterpret_cast<const unsigned char *>(old),
                                                             std::strlen(old), &bytes)
                        : nullptr;
    if (u16) {
        // a temporary block, its length in bytes: the call's end frees it
        // when the conversion raises
        name = zep_bas_utf16_to_utf8(core, reinterpret_cast<const char *>(u16),
                                     static_cast<int>(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes), 2048, nullptr);
        zep_bas_free_tmp(core, u16);
    }
    if (!name) {
        // ISO 8859-1 to UTF-8: every byte is a code point, so this cannot fail
        const size_t len = std::strlen(old);
        // Room for two bytes per character and the closing zero: a name of 5 bytes gets 11.
        name = static_cast<char *>(
            zep_bas_malloc_impl(core, zep_bas_size_add(core, zep_bas_size_mul(core, len, 2, "fnt_set_utf8_fontname"), 1,
                                                       "fnt_set_utf8_fontname"),
                                "fnt_set_utf8_fontname"));
        size_t k = 0;
        for (size_t i = 0; i < len; ++i) {
            const auto c = static_cast<unsigned char>(old[i]);
            if (c < 0x80) {
                name[k++] = static_cast<char>(c);
            } else {
                // Splits the byte into its top two and lower six bits: 0xE9 gives 0xC0 | 3 and
                // 0x80 | 0x29, which is 0xC3 0xA9.
                name[k++] = static_cast<char>(0xC0 | (c >> 6));
                name[k++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        name[k] = 0;
    }
    // Takes ownership of name and ends the life of old, which points into the former name. It
    // therefore comes after the last use of old.
    font->fontname.reset(core, name);
    font->psname.assign(core, name);
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tNew UTF-8 font name: \"%s\"\n", name);
}

void zep_fnt_parse_pdffont(fnt_pdffont *settings, imx_opath *opath, bas_vtr *fonts, int font_id, int64_t objid,
                           fnt_font *font, int strict) {
    bas_core *core = font->core;
    // Registers the font error texts first, so messages raised during the load can be looked up.
    zep_fnt_register_errtab(core);
    // Held until the function returns, so it covers the whole run, including the loader's own
    // cleanup.
    zep_bas_detail::imx_source_guard g(opath->document);
    loader l(settings, opath, fonts, font_id, objid, font, strict);
    l.run();
}
