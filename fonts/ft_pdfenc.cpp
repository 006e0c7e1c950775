// /Encoding, /BaseEncoding and /Differences of PDF fonts, and the trimming
// of the record's arrays after the encoding step.
#include <algorithm>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_glyphname.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfenc.h"
#include "fonts/fnt_std14.h"
#include "fonts/fnt_unicode.h"

namespace {

bool logg(bas_core *core, int level) { return zep_bas_logg_is_enabled(core, level, bas_lc_font); }

// Owns the vector of array elements for one /Differences array. Copying is deleted because two
// owners would delete the same vector.
struct refs {
    bas_vtr *v;
    explicit refs(bas_core *core) : v(zep_bas_vtr_new(core, &opath_numref_ced, nullptr, nullptr)) {}
    ~refs() { zep_bas_vtr_delete(v); }
    refs(const refs &) = delete;
    refs &operator=(const refs &) = delete;
    int size() const { return zep_bas_vtr_size(v); }
    const opath_numref &at(int i) const { return zep_bas_vtr_at(v, opath_numref, i); }
};

int type_of(imx_opath *ctx, const char *path, const char *key) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/%s", path, key));
}

// A name of the dictionary, copied out of the context's ring; null when
// missing or of another type.
char *name_copy(bas_core *core, imx_opath *ctx, const char *path, const char *key) {
    // The type is checked first so that a number or string under the key is not taken for a name.
    // The copy belongs to the caller, who keeps it in an owned_text.
    if (type_of(ctx, path, key) != OPATH_NAME) return nullptr;
    return zep_bas_strdup(core, zep_imx_opath_getstr(ctx, "%s/%s", path, key), "zep_fnt_apply_pdf_encoding");
}

using owned_text = bas_mem<char>;

// Builds code2uni anew from font->encoding, so that field must be set before the call. The old
// table is gone afterwards, along with differences applied to it.
void rebuild(fnt_font *font) {
    zep_fnt_prepare_encoding(font);
    zep_fnt_create_encoding(font);
}

// Setting codekind matters as much as the table: while it is bas_enc_invalid,
// zep_fnt_apply_differences does not apply the array's names.
void assume_standard(fnt_font *font) {
    zep_fnt_generate_corefont_encoding(font);
    font->codekind = bas_enc_custom;
}

// The code of a /Differences number: integer part, saturated; only 0..255
// is ever stored.
int64_t diff_code(double v) { return zep_bas_double2int(v); }

// Turns the array's glyph names into search keywords in the props buffer; the font's own tables
// are not changed. The flags of all the names are gathered first, so a keyword appears once
// however many names call for it.
void differences_keywords(fnt_font *font, imx_opath *ctx, const refs &d) {
    bas_core *core = font->core;
    if (!zep_bas_get_propsbuf(core)) return;
    int flags = 0;
    // The start value 0xFFFF means that no name gave a number. Results of 12 and 3 from the
    // classifier leave 3, which becomes .gn_3 below.
    int smallest = 0xFFFF;
    for (int i = 0; i < d.size(); ++i) {
        if (d.at(i).type != OPATH_NAME) continue;
        const char *name = zep_imx_opath_get_locked_str(ctx, &d.at(i).location, "");
        if (!name) continue;
        smallest = std::min(smallest, zep_bas_classify_glyphname(core, name, &flags));
    }
    zep_bas_insert_propsbuf(core, ".Differences");
    // Each row adds its keyword if at least one of its bits is set, so either bit of 0x6 is enough
    // for .gn_agl.
    static const struct {
        int bits;
        const char *kw;
    } kws[] = {{0x1, ".gn_unknown"}, {0x6, ".gn_agl"},       {0x8, ".gn_zapf"},     {0x10, ".gn_uni"},
               {0x40, ".gn_variant"}, {0x80, ".gn_comp"},     {0x100, ".gn_cus"},    {0x200, ".gn_surr"},
               {0x800, ".gn_misnamed"}, {0x100000, ".gn_afii"}, {0x200000, ".gn_ibm"}, {0x4000000, ".gn_1byte"}};
    for (const auto &k : kws)
        if (flags & k.bits) zep_bas_insert_propsbuf(core, k.kw);
    if (smallest <= 0xFFFE) {
        char buf[32];
        zep_bas_snprintf(core, buf, sizeof buf, ".gn_%d", smallest);
        zep_bas_insert_propsbuf(core, buf);
        // One suffix at most follows the number; hex goes before dec, and dec before num, when
        // names of several kinds are mixed.
        if (flags & 0x1000000)
            zep_bas_insert_propsbuf(core, "hex");
        else if (flags & 0x800000)
            zep_bas_insert_propsbuf(core, "dec");
        else if (flags & 0x400000)
            zep_bas_insert_propsbuf(core, "num");
    } else if (flags & 0x2000000) {
        zep_bas_insert_propsbuf(core, ".gn_0hex");
    }
}

// Keeps the glyph name of a code for the mapping log (level 2 only).
void keep_code_name(fnt_font *font, int64_t code, const char *name) {
    if (!font->codenames) zep_fnt_alloc_arrays(font, FNT_A_CODENAMES | FNT_A_OWN_CODENAMES);
    // Indexes the array without a check; the caller passes codes 0 to 255 only.
    const char *&slot = font->codenames[static_cast<size_t>(code)];
    // A name from an earlier entry for the same code is freed only if the array owns its names; a
    // borrowed one is just replaced.
    if (slot && (font->arrflags & FNT_A_OWN_CODENAMES)) zep_bas_free(font->core, const_cast<char *>(slot));
    // Cleared before the copy is made, so that a failing allocation does not leave a freed pointer
    // in the slot.
    slot = nullptr;
    slot = zep_bas_strdup(font->core, name, "zep_fnt_apply_differences");
    font->arrflags |= FNT_A_OWN_CODENAMES;
}

// Works in three passes over the same elements: find the number format of the automatic glyph
// mappings, turn the names into Unicode values in code2uni, and put the mappings' formats back.
// The formats must be settled first because the analysis of the names uses these mappings.
void differences_apply(fnt_font *font, imx_opath *ctx, const refs &d) {
    bas_core *core = font->core;
    const int n = d.size();
    const int count = std::min(font->glfhint_count, FNT_MAX_GLFHINTS);
    // number formats of the "auto" mappings, from the array's names
    for (int m = count - 1; m >= 0; --m) {
        bas_glyph_mapping *map = font->glfhints[m];
        if (!map || !zep_bas_is_mapp_auto_numformat(map)) continue;
        // Replays the code counting of the main pass, so that a name can be compared with the code
        // it stands at. The search ends as soon as the detector returns 0.
        int64_t code = 0;
        for (int i = 0; i < n; ++i) {
            const opath_numref &r = d.at(i);
            if (r.type == OPATH_NUMBER) {
                code = diff_code(r.number);
            } else if (r.type == OPATH_NAME) {
                const char *name = zep_imx_opath_get_locked_str(ctx, &r.location, "");
                // The running code is 64 bits wide and may be saturated, while the detector takes
                // an int.
                const int expected = static_cast<int>(std::clamp<int64_t>(code, INT32_MIN, INT32_MAX));
                if (name && !zep_bas_detect_mapp_numformat(name, map, expected, i == n - 1)) break;
                ++code;
            }
        }
        // the format is the font's: one private name it cannot read (such
        // as /BT among /B9 /BA) and no name of the font is read as a number
        for (int i = 0; i < n; ++i) {
            const opath_numref &r = d.at(i);
            if (r.type != OPATH_NAME) continue;
            const char *name = zep_imx_opath_get_locked_str(ctx, &r.location, "");
            bas_builtin_glyph g;
            // Names found in the glyph list with an agl value are no evidence against the format,
            // so only the remaining, private names are tested.
            if (!name || (zep_bas_find_builtin_glyph(name, std::strlen(name), &g) && g.agl >= 0)) continue;
            if (!zep_bas_mapp_numformat_fits(name, map)) {
                map->numformat = bas_nf_none;
                break;
            }
        }
        if (zep_bas_logg_is_enabled(core, 2, bas_lc_encoding))
            zep_bas_logg(core, "\t\tnumber format for glyph mapping %d: %s\n", m, zep_bas_get_mapp_numformat(map));
    }
    const bool log2 = logg(core, 2);
    const int flags = 0x307 | (font->fonttype == fnt_Type3 ? 0x80 : 0);
    // A number sets the code and each name takes the next one: [65 /A /B 97 /a] puts A at 65, B at
    // 66 and a at 97. Names ahead of the first number count from 0.
    int64_t code = 0;
    int on_line = 0;
    for (int i = 0; i < n; ++i) {
        const opath_numref &r = d.at(i);
        if (r.type == OPATH_NUMBER) {
            code = diff_code(r.number);
            if (log2) zep_bas_logg(core, "%s\t\t%3d ", on_line ? "\n" : "", static_cast<int>(code));
            on_line = 0;
            continue;
        }
        // Elements of other types are passed over and do not advance the code.
        if (r.type != OPATH_NAME) continue;
        const char *name = zep_imx_opath_get_locked_str(ctx, &r.location, "");
        if (name) {
            // negative codes and codes past 255 are skipped: both would index
            // outside the 256 entries
            if (code >= 0 && code < 256) {
                // Both values are read before the analysis: base is the fallback for this code and
                // is overwritten below, and a change of next_pua shows that the analysis handed
                // out a private-use value.
                const int base = font->code2uni[static_cast<size_t>(code)];
                const int32_t pua_before = font->next_pua;
                int value = zep_fnt_analyze_font_glyphname(font, name, static_cast<int>(code), flags,
                                                           font->glfhints, count);
                // a Type 3 procedure name that names no glyph: the code reads
                // through the base encoding, as other readers take it, marked
                if (font->fonttype == fnt_Type3 && font->next_pua != pua_before && base > 0 && value > 0) {
                    font->next_pua = pua_before;  // the private-use value is not handed out
                    value = base;
                    // One bit per code, eight codes to a byte: code 67 is bit 3 of byte 8, mask
                    // 0x08.
                    font->base_coded[code >> 3] |= static_cast<uint8_t>(1u << (code & 7));
                    font->any_base_coded = true;
                } else if (font->any_base_coded) {
                    // If the same code occurs again with a usable name, the mark of the earlier
                    // entry must go. Until a first mark is set there is nothing to clear.
                    font->base_coded[code >> 3] &= static_cast<uint8_t>(~(1u << (code & 7)));
                }
                // Overwrites the base encoding's value; when a code is listed twice, the later
                // entry wins.
                font->code2uni[static_cast<size_t>(code)] = value;
                if (log2) {
                    zep_bas_logg(core, "/%s ", name);
                    keep_code_name(font, code, name);
                }
            } else if (log2) {
                zep_bas_logg(core, "[wrong code point %d - skipped] ", static_cast<int>(code));
            }
            if (log2 && ++on_line % 8 == 0) zep_bas_logg(core, "\n\t\t    ");
        }
        // A saturated code stays at the top, as adding 1 would overflow. The step is also taken
        // when the name's text could not be had, because the element still occupies its code.
        if (code < INT64_MAX) ++code;
    }
    if (log2) zep_bas_logg(core, "\n\n");
    // Undoes the formats set above, so that those found for this font do not outlast the call.
    for (int m = 0; m < count; ++m)
        if (font->glfhints[m]) zep_bas_restore_mapp_numformat(font->glfhints[m]);
}

// A rule forced an encoding that this font's encoding may be replaced by.
bool rule_replaces(const fnt_font *font, const fnt_encoding_input *in) {
    // A replace_encoding of bas_enc_invalid or bas_enc_builtin sets no limit; another value must
    // equal font->encoding, which is why encoding_name stores the document's encoding there before
    // it asks.
    return in->forced_encoding != bas_enc_invalid &&
           (in->replace_encoding == bas_enc_invalid || in->replace_encoding == bas_enc_builtin ||
            in->replace_encoding == font->encoding);
}

// A font of one-byte codes: no character collection, no CIDFont program.
bool is_simple(const fnt_font *font, const fnt_encoding_input *in) {
    // Both tests are needed: a collection of 0 does not rule out a CIDFont program, whose codes
    // are not single bytes.
    const int t = font->fonttype;
    return in->charcoll == 0 && t != fnt_CIDFontType2 && t != fnt_CIDFontType0 && t != fnt_CIDFontType0C &&
           t != fnt_OpenTypeC;
}

// Also serves simple fonts whose /Encoding has an unusable type. With a character collection
// nothing is changed and the call only logs.
void encoding_missing(fnt_font *font, const fnt_encoding_input *in) {
    bas_core *core = font->core;
    const bool l = logg(core, 1);
    if (l) zep_bas_logg(core, "\tEncoding key not found, charcoll=%d", in->charcoll);
    if (in->charcoll == 0) {
        if (in->forced_encoding < 0) {
            // An encoding the font already has is kept. A codekind of bas_enc_custom without a
            // code2uni table counts as none, since there would be nothing to look codes up in.
            if (font->codekind == bas_enc_invalid || (font->codekind == bas_enc_custom && !font->code2uni)) {
                if (l) zep_bas_logg(core, ", standard encoding assumed");
                assume_standard(font);
            }
        } else {
            if (l)
                zep_bas_logg(core, ", encoding \"%s\" will be enforced",
                             zep_bas_get_user_encoding(core, in->forced_encoding, 0));
            font->encoding = in->forced_encoding;
            rebuild(font);
            font->codekind = bas_enc_custom;
        }
    }
    if (l) zep_bas_logg(core, "\n");
}

// Handles an encoding name that is a predefined CMap. What gets loaded depends on the collection
// of the CMap's table row and on that of the font, and a failed load falls back instead of leaving
// the font without a code mapping.
void encoding_cmap(fnt_font *font, const fnt_encoding_input *in, const char *name, const fnt_cmapinfo &row) {
    bas_core *core = font->core;
    const int t = font->fonttype;
    // These font types use one-byte codes, so the CMap is not loaded. Standard encoding steps in
    // only if the font has no encoding yet.
    if (t == fnt_Type1 || t == fnt_MMType1 || t == fnt_Type3) {
        if (logg(core, 1)) zep_bas_logg(core, "\t\tEncoding will be ignored\n");
        if (font->codekind == bas_enc_invalid) assume_standard(font);
        return;
    }
    const char *load = name;
    int flag = 0;
    int coll = row.charcoll;
    // Collection 6 is Identity: the codes are the CIDs already. With no known collection nothing
    // needs loading; for collections 1 to 5 the UCS-2 CMap of that collection is loaded instead,
    // to lead from the CIDs to Unicode.
    if (row.charcoll == 6) {
        if (in->charcoll == 0 || in->charcoll == 6 || in->charcoll == 7) {
            load = nullptr;
            // Codes of an Identity font are read as Unicode only when a rule forces that encoding.
            if (in->forced_encoding == bas_enc_unicode) font->codes_are_unicode = 1;
        } else if (in->charcoll >= 1 && in->charcoll <= 5) {
            load = zep_fnt_get_ucs2cmap_name(in->charcoll);
            // The flag also selects the fallback below: a failed UCS-2 CMap ends in Identity,
            // while a failed CMap named by the document is replaced by one with just its code
            // lengths.
            flag = 1;
            coll = in->charcoll;
        }
    }
    if (load) {
        font->cmap_index = zep_fnt_load_cmap(in->cmapstack, load, flag);
        if (font->cmap_index == -1 && !flag) {
            // the CMap file is missing or broken: a warning, and the codes
            // keep their lengths, each unmapped unless ToUnicode maps it
            if (!zep_fnt_get_codespace(load)) zep_bas_rethrow(core);
            zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
            font->cmap_index = zep_fnt_load_codespace_cmap(in->cmapstack, load, in->owner);
            // The codespace CMap is the last resort for a named CMap, so the error is passed on if
            // that fails too.
            if (font->cmap_index == -1) zep_bas_rethrow(core);
        }
        if (font->cmap_index == -1) {
            // no UCS-2 CMap of the collection: the codes stay Identity's
            // (CIDs, /W widths, the program's and ToUnicode's values)
            zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
            // With load null the CMap name stored below is again the document's own.
            load = nullptr;
            coll = 6;
        }
    }
    font->charcoll = coll;
    // The font keeps the name of the CMap that was loaded, which for Identity may be the
    // collection's UCS-2 CMap. The keyword below always uses the name given in the document.
    font->cmap_name.assign(core, load ? load : name);
    font->vertical = row.vertical;
    zep_bas_insert_propsbuf(core, ".CMap.");
    zep_bas_insert_propsbuf(core, name);
    if (font->vertical) zep_bas_insert_propsbuf(core, ".vertical");
}

// Tries the name first as a simple encoding and then as a predefined CMap. An unknown name gives a
// warning, and standard encoding is assumed only if the font brought none of its own.
void encoding_name(fnt_font *font, const fnt_encoding_input *in, const char *name) {
    bas_core *core = font->core;
    if (logg(core, 1)) zep_bas_logg(core, "\tEncoding: \"%s\"\n", name);
    font->encoding = zep_bas_get_pdf_encoding_code(core, name);
    if (font->encoding == bas_enc_invalid) {
        fnt_cmapinfo row{};
        zep_fnt_get_predefined_cmap_info(name, &row);
        if (row.name) {
            encoding_cmap(font, in, name, row);
            return;
        }
        zep_bas_warn(core, FNT_E_ENCODING_ENTRY_UNKNOWN, name);
        if (font->codekind == bas_enc_invalid) assume_standard(font);
        return;
    }
    // The keyword is added before a rule can act, so it tells the encoding found in the document
    // and not the forced one.
    zep_bas_insert_propsbuf(core, ".");
    zep_bas_insert_propsbuf(core, name);
    if (rule_replaces(font, in)) {
        if (logg(core, 1))
            zep_bas_logg(core, "\tEncoding \"%s\" will be enforced\n",
                         zep_bas_get_user_encoding(core, in->forced_encoding, 0));
        font->encoding = in->forced_encoding;
    }
    // A negative code leaves the present table and codekind as they are.
    if (font->encoding >= 0) {
        rebuild(font);
        font->codekind = bas_enc_custom;
    }
}

void encoding_dict(fnt_font *font, imx_opath *ctx, const fnt_encoding_input *in, const char *path) {
    bas_core *core = font->core;
    // A forced encoding without one to replace overrides the whole dictionary: the return skips
    // /Differences as well as /BaseEncoding.
    if (in->forced_encoding >= 0 && in->replace_encoding < 0) {
        if (logg(core, 1))
            zep_bas_logg(core, "\tEncoding \"%s\" will be enforced\n",
                         zep_bas_get_user_encoding(core, in->forced_encoding, 0));
        font->encoding = in->forced_encoding;
        rebuild(font);
        font->codekind = bas_enc_custom;
        return;
    }
    owned_text base{core, name_copy(core, ctx, path, "BaseEncoding")};
    if (base.get()) {
        if (logg(core, 1)) zep_bas_logg(core, "\tBaseEncoding: \"%s\"\n", base.get());
        font->encoding = zep_bas_get_pdf_encoding_code(core, base.get());
        // An unknown base name is treated as standard encoding, but its keyword is still added
        // below.
        if (font->encoding < 0) {
            if (logg(core, 1)) zep_bas_logg(core, "\tBaseEncoding unknown, standard encoding assumed\n");
            zep_fnt_generate_corefont_encoding(font);
        } else {
            rebuild(font);
        }
        font->codekind = bas_enc_custom;
        zep_bas_insert_propsbuf(core, ".");
        zep_bas_insert_propsbuf(core, base.get());
    } else if (font->codekind == bas_enc_invalid) {
        if (logg(core, 1)) zep_bas_logg(core, "\tBaseEncoding key not found, standard encoding assumed\n");
        assume_standard(font);
    }
    // Comes last because the differences overwrite single entries of the base table, and for Type
    // 3 fonts also read it as a fallback. A rebuild after this point would lose them.
    zep_fnt_apply_differences(font, ctx, path);
}

// Loads a CMap embedded in the document, together with the parent it names in /UseCMap. The font
// is marked as having an embedded CMap even when loading fails, which ends in a warning.
void encoding_stream(fnt_font *font, imx_opath *ctx, const fnt_encoding_input *in, const char *path) {
    bas_core *core = font->core;
    const char *fn = "zep_fnt_apply_pdf_encoding";
    owned_text name{core, name_copy(core, ctx, path, "CMapName")};
    if (name.get()) {
        if (logg(core, 1)) zep_bas_logg(core, "\tEmbedded CMap: \"%s\"\n", name.get());
    } else {
        // A CMap without a name goes by the font's name, or by an empty text if the font has none,
        // so name is not null from here on.
        name.reset(zep_bas_strdup(core, font->fontname.get() ? font->fontname.get() : "", fn));
    }
    owned_text parent{core, nullptr};
    owned_text parent_data{core, nullptr};
    size_t parent_len = 0;
    const int use = type_of(ctx, path, "UseCMap");
    if (use == OPATH_STREAM) {
        int len = 0;
        const char *data = zep_imx_opath_getstream(ctx, &len, "", "%s/UseCMap", path);
        if (data && len > 0) {
            // Copied before the context is asked for the main stream below, so nothing depends on
            // how long the first buffer lives.
            parent_len = static_cast<size_t>(len);
            parent_data.reset(static_cast<char *>(zep_bas_malloc_impl(core, parent_len + 1, fn)));
            std::memcpy(parent_data.get(), data, parent_len);
            parent_data.get()[parent_len] = 0;
        }
        const size_t n = std::strlen(name.get());
        // The 13 extra bytes are the 12 of the prefix and the terminator: for a CMap named Foo, 16
        // bytes hold UseCMap_for_Foo. The made-up name ties an embedded parent to its child.
        parent.reset(static_cast<char *>(zep_bas_malloc_impl(core, zep_bas_size_add(core, n, 13, fn), fn)));
        std::memcpy(parent.get(), "UseCMap_for_", 12);
        std::memcpy(parent.get() + 12, name.get(), n + 1);
    } else if (use == OPATH_NAME) {
        // A parent given by name has no data here; parent_data stays null and its length 0, and
        // the loader receives just the name.
        parent.reset(name_copy(core, ctx, path, "UseCMap"));
        if (logg(core, 1)) zep_bas_logg(core, "\tName of UseCMap: \"%s\"\n", parent.get());
    }
    int len = 0;
    const char *data = zep_imx_opath_getstream(ctx, &len, "", "%s", path);
    // Without stream data no CMap is loaded and cmap_index keeps its value, but the fields below
    // are set all the same.
    if (data && len > 0) {
        font->cmap_index = zep_fnt_load_embedded_cmap(in->cmapstack, name.get(), data, static_cast<size_t>(len),
                                                      parent.get(), parent_data.get(), parent_len, in->owner);
        if (font->cmap_index == -1)
            zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        else if (logg(core, 1))
            zep_fnt_logg_map(core, zep_fnt_get_cmap(in->cmapstack, font->cmap_index));
    }
    // The collection comes from the caller's input here, not from a table row as for a predefined
    // CMap.
    font->charcoll = in->charcoll;
    font->cmap_name.assign(core, name.get());
    font->vertical = 0;
    font->codekind = bas_enc_cjkcode;
    font->status2 |= FNT_S2_EMBEDDED_CMAP;
    if (in->charcoll == 6 && in->forced_encoding == bas_enc_unicode) font->codes_are_unicode = 1;
    // Horizontal unless the stream's dictionary has a numeric /WMode of 1. The type is asked first
    // so that a value of another kind is not read as a number.
    if (type_of(ctx, path, "WMode") == OPATH_NUMBER && zep_imx_opath_getnum(ctx, "%s/WMode", path) == 1)
        font->vertical = 1;
    zep_bas_insert_propsbuf(core, ".");
    zep_bas_insert_propsbuf(core, zep_fnt_get_ordering_cid(font->charcoll));
    zep_bas_insert_propsbuf(core, ".CMap.embeddedcmap.");
    zep_bas_insert_propsbuf(core, name.get());
    if (font->vertical) zep_bas_insert_propsbuf(core, ".vertical");
}

}  // namespace

// Applies /Differences on top of whatever code2uni holds, so the base encoding must be in place
// before the call. Without the array the font is left unchanged.
void zep_fnt_apply_differences(fnt_font *font, imx_opath *ctx, const char *enc_path) {
    bas_core *core = font->core;
    refs d(core);
    if (!zep_imx_opath_getnumref_array(ctx, d.v, "%s/Differences", enc_path)) return;
    if (logg(core, 1)) zep_bas_logg(core, "\tDifferences key found\n");
    // A font may arrive without a table, and differences_apply indexes code2uni directly.
    if (!font->code2uni) zep_fnt_alloc_arrays(font, FNT_A_CODE2UNI);
    differences_keywords(font, ctx, d);
    // Without a known kind of encoding the array supplies keywords only.
    if (font->codekind != bas_enc_invalid) differences_apply(font, ctx, d);
}

// Chooses the handler by the type of /Encoding. A simple font with a stream or some other unusable
// value is treated as if the key were absent, while a composite font with such another value keeps
// its state.
void zep_fnt_apply_pdf_encoding(fnt_font *font, imx_opath *ctx, const char *font_path,
                                const fnt_encoding_input *in) {
    bas_core *core = font->core;
    // The room beyond OPATH_MAX_PATH is for the /Encoding appended to the font's path.
    char path[64 + OPATH_MAX_PATH];
    switch (type_of(ctx, font_path, "Encoding")) {
    case OPATH_NONE:
    case OPATH_NULL:
        encoding_missing(font, in);
        break;
    case OPATH_NAME: {
        owned_text name{core, name_copy(core, ctx, font_path, "Encoding")};
        if (name.get()) encoding_name(font, in, name.get());
        break;
    }
    case OPATH_DICT:
        zep_bas_snprintf_cut(core, path, sizeof path, "%s/Encoding", font_path);
        if (logg(core, 1))
            zep_bas_logg(core, "\tobjects[%d]\n",
                         static_cast<int>(zep_imx_opath_getnum(ctx, "opathid:%s/Encoding", font_path)));
        encoding_dict(font, ctx, in, path);
        break;
    case OPATH_STREAM:
        // only a composite font takes an embedded CMap; a simple font's
        // codes stay one byte each, its stream an encoding not given
        if (is_simple(font, in)) {
            zep_bas_warn(core, FNT_E_ENCODING_ENTRY_UNKNOWN, "stream");
            encoding_missing(font, in);
            break;
        }
        zep_bas_snprintf_cut(core, path, sizeof path, "%s/Encoding", font_path);
        encoding_stream(font, ctx, in, path);
        break;
    default:
        if (is_simple(font, in)) {
            zep_bas_warn(core, FNT_E_ENCODING_ENTRY_UNKNOWN, "(no name or dictionary)");
            encoding_missing(font, in);
        }
        break;
    }
    // Done after the switch so that predefined and embedded CMaps are both covered.
    if (font->vertical) {
        if (logg(core, 1)) zep_bas_logg(core, "\tVertical writing mode\n");
        font->status2 |= FNT_S2_VERTICAL;
    }
}

// Leaves fresh code2uni and code name arrays for zep_fnt_create_encoding to fill. The old table is
// freed only if the font owns it, and its flag is cleared before the new arrays are allocated, so
// it cannot stand for the wrong block.
void zep_fnt_prepare_encoding(fnt_font *font) {
    zep_fnt_cleanup_code_glyphnames(font);
    font->code2uni.release(font->core, (font->arrflags & FNT_A_CODE2UNI) != 0);
    font->arrflags &= ~FNT_A_CODE2UNI;
    zep_fnt_alloc_arrays(font, FNT_A_CODE2UNI | FNT_A_CODENAMES | FNT_A_OWN_CODENAMES);
}

// Drops the arrays that are not needed once the encoding is settled. If convert is set, a font
// without code2uni first gets its Unicode values indexed by CID. Nothing that relies on the
// dropped arrays may run after this.
void zep_fnt_reduce_font_arrays(fnt_font *font, int convert) {
    bas_core *core = font->core;
    // Frees the array only if its flag says the font owns it, then clears the flag; a borrowed
    // array is merely let go.
    auto drop = [&](auto &arr, uint32_t bit) {
        arr.release(core, (font->arrflags & bit) != 0);
        font->arrflags &= ~bit;
    };
    zep_fnt_cleanup_font_glyphnames(font);
    drop(font->direct, FNT_A_DIRECT);
    drop(font->intervals, FNT_A_INTERVALS);
    font->interval_count = 0;
    font->interval_capacity = 0;
    drop(font->code_by_gid, FNT_A_CODEBYGID);
    // The glyph report still needs this table to translate codes into GIDs.
    if (!font->glreport) drop(font->code2gid, FNT_A_CODE2GID);
    if (!font->code2uni) {
        if (!font->cidmap) {
            // Without a CID map the table by GID is taken over as the table by CID. The same block
            // changes fields, so nothing is copied.
            if (convert && !font->cid2uni && font->gid2uni) {
                const bool owned = (font->arrflags & FNT_A_GID2UNI) != 0;
                font->cid2uni.reset(font->gid2uni.get(), font->gid2uni.size());
                // Lets go of the pointer without freeing it, as cid2uni now holds the same block.
                // The ownership flag moves along, which is why it was read before being cleared;
                // otherwise the block would be freed twice or not at all.
                font->gid2uni.release(core, false);
                font->arrflags &= ~FNT_A_GID2UNI;
                if (owned) font->arrflags |= FNT_A_CID2UNI;
            }
            return;
        }
        drop(font->gid2cid, FNT_A_GID2CID);
        if (font->gid2uni || font->codes_are_unicode) {
            if (convert) {
                // A size for the new table when the number of CIDs is not known.
                if (font->cid_count == 0) font->cid_count = 1280;
                if (!font->cid2uni) zep_fnt_alloc_arrays(font, FNT_A_CID2UNI);
                // An existing cid2uni may be shorter than cid_count, so the smaller of the two
                // bounds the loop.
                const size_t n = std::min(font->cid2uni.size(), static_cast<size_t>(font->cid_count));
                for (size_t i = 0; i < n; ++i) {
                    size_t gid = i;
                    if (font->cid2gid) {
                        // With cid2gid[5] = 12 and gid2uni[12] = 0x41, cid2uni[5] becomes 0x41. A
                        // CID past the end of the map counts as GID 0, and such entries keep the
                        // value they have.
                        gid = i < font->cid2gid.size() ? font->cid2gid[i] : 0;
                        if (gid == 0) continue;
                    } else if (i == 0) {
                        // Without a map CID and GID are the same number, so CID 0 is left out just
                        // as GID 0 is above.
                        continue;
                    }
                    if (font->codes_are_unicode)
                        font->cid2uni[i] = static_cast<int32_t>(i);
                    else if (gid < font->gid2uni.size())
                        font->cid2uni[i] = font->gid2uni[gid];
                }
            }
            drop(font->cid2gid, FNT_A_CID2GID);
        }
    }
    // Reached by fonts with a code2uni table or a CID map. The early return above keeps gid2uni
    // for fonts that have neither and were not converted.
    drop(font->gid2uni, FNT_A_GID2UNI);
}
