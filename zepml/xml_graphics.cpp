// The trailer's Colors and ICCProfiles elements and the OutputIntents of the document
// and its pages.
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_errnum.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "engine/zep_rgb.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_errnum.h"
#include "engine/zep_document.h"
#include "opath/opx_opath.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_resources.h"
#include "zepml/xml_struct.h"

namespace {

// Reads a number of profile i as a yes or no: 0 is false and other values are true.
bool flag(imx_opath *ctx, const char *key, int i) { return zep_imx_opath_getnum(ctx, "iccprofiles[%d]/%s", i, key) != 0; }

// A profile text, copied: the texts of a profile are all read before any is
// written, so that one refused (restricted mode) leaves none of its group.
void read_text(bas_core *core, imx_opath *ctx, const char *key, int i, bas_mem<char> &to) {
    // A query without a result gives null, which is stored as an empty string, so text_attr can
    // write the attribute with an empty value.
    const char *t = zep_imx_opath_getstr(ctx, "iccprofiles[%d]/%s", i, key);
    to.reset(zep_bas_strdup(core, t ? t : "", "xml_hook_iccprofiles"));
}

void text_attr(zep_xml_struct *x, const char *key, const bas_mem<char> &text) {
    zep_xml_printf(x, " %s=\"", key);
    zep_xml_write_valid(x, text.get());
    zep_xml_write(x, "\"");
}

}  // namespace

// Writes one ICCProfile element for each profile, numbered by its position, so that the id ICC0 is
// iccprofiles[0]. A profile that fails gets an exception inside its own element, and the loop goes
// on with the next one.
void xml_hook_iccprofiles(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const double n = zep_imx_opath_getnum(ctx, "length:iccprofiles");
    // The negated test also turns away NaN, for which n < 1 would be false.
    if (!(n >= 1)) return;
    // Capped before the cast, since converting a double outside the range of int is undefined.
    const int count = n > 1e9 ? 1000000000 : static_cast<int>(n);
    zep_xml_start_level(x, XML_ICCProfiles, 1);
    for (int i = 0; i < count; ++i) {
        zep_xml_start_level(x, XML_ICCProfile, 0);
        if (zep_bas_try(core, [&] {
                const bool embedded = flag(ctx, "embedded", i);
                zep_xml_printf(x, " id=\"ICC%d\" embedded=\"%s\"", i, embedded ? "true" : "false");
                const char *err = zep_imx_opath_getstr(ctx, "iccprofiles[%d]/errormessage", i);
                if (err && *err) {
                    zep_bas_set_errmsg(core, BAS_E_TEXT, err, nullptr, nullptr, nullptr);
                    zep_xml_exception(p, x, XML_EXC_INNER);
                    zep_bas_init_errnum(core);
                    zep_xml_stop_level(p, x);
                    return;
                }
                static const char *const texts[] = {"iccversion", "profilename", "checksum", "profilecs", "deviceclass"};
                bas_mem<char> values[5] = {bas_mem<char>{core}, bas_mem<char>{core}, bas_mem<char>{core},
                                           bas_mem<char>{core}, bas_mem<char>{core}};
                // deviceclass is the last of the texts and is read and written for embedded
                // profiles alone, so the other profiles stop after four.
                const int nread = embedded ? 5 : 4;
                for (int k = 0; k < nread; ++k) read_text(core, ctx, texts[k], i, values[k]);
                for (int k = 0; k < 4; ++k) text_attr(x, texts[k], values[k]);
                if (embedded) {
                    text_attr(x, texts[4], values[4]);
                    zep_xml_printf(x, " fromCIE=\"%s\" toCIE=\"%s\"", flag(ctx, "fromCIE", i) ? "true" : "false",
                                   flag(ctx, "toCIE", i) ? "true" : "false");
                }
                zep_xml_stop_empty_level(x);
            })) {
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
            zep_xml_stop_level(p, x);
        }
    }
    zep_xml_stop_level(p, x);
}

// path is the owner of the OutputIntents array, so one function serves the document and its pages.
// An entry that is no dictionary is passed over without an element.
void xml_hook_output_intents(ZEP *p, zep_xml_struct *x, const char *path) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/OutputIntents", path)) != OPATH_ARRAY) return;
    const double n = zep_imx_opath_getnum(ctx, "length:%s/OutputIntents", path);
    if (!(n >= 1)) return;
    const int count = n > 1e9 ? 1000000000 : static_cast<int>(n);
    zep_xml_start_level(x, XML_OutputIntents, 1);
    char at[256];
    for (int i = 0; i < count; ++i) {
        zep_bas_snprintf(core, at, sizeof at, "%s/OutputIntents[%d]", path, i);
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", at)) != OPATH_DICT) continue;
        // The depth outside the element. After an error, levels are closed down to depth + 1, the
        // OutputIntent itself, so the exception lands inside it and the common call below closes
        // it once.
        const int depth = x->depth;
        zep_xml_start_level(x, XML_OutputIntent, 0);
        if (zep_bas_try(core, [&] {
                zep_xml_write_string(p, x, at, "S", "subtype", 0);
                // one attribute: a second of the same name would not be XML
                static const char *const refs[] = {"DestOutputProfile", "DestOutputProfileRef"};
                // DestOutputProfile is asked first, and the loop ends at the first reference with
                // a numeric profile id. That number is the one the ICCProfiles section uses: 2
                // gives ICC2.
                for (const char *r : refs)
                    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/%s/iccprofileid", at, r)) == OPATH_NUMBER) {
                        zep_xml_printf(x, " iccprofile=\"ICC%d\"",
                                       static_cast<int>(zep_imx_opath_getnum(ctx, "%s/%s/iccprofileid", at, r)));
                        break;
                    }
                // The strings that follow are child elements, so the start tag with its attributes
                // has to end first.
                zep_xml_finalize_current_level_attr(x);
                static const char *const keys[] = {"OutputCondition", "OutputConditionIdentifier", "RegistryName",
                                                   "Info"};
                for (const char *k : keys) zep_xml_write_string(p, x, at, k, k, XML_STR_VALID | XML_STR_ELEMENT);
            })) {
            while (x->depth > depth + 1) zep_xml_stop_level(p, x);
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
        }
        zep_xml_stop_level(p, x);
    }
    zep_xml_stop_level(p, x);
}

namespace {

// Maps a colour component from 0..1 to a byte, rounding to nearest: 0.5 gives 127.5 + 0.5 = 128.
// Values below 0 and NaN give 0, values above 1 give 255.
int rgb_byte(double v) {
    if (!(v > 0)) return 0;
    return v >= 1 ? 255 : static_cast<int>(v * 255 + 0.5);
}

void color_values(ZEP *p, zep_xml_struct *x, const pgx_color &c, int n) {
    zep_xml_finalize_current_level_attr(x);
    for (int k = 0; k < n; ++k)
        zep_xml_printf(x, "%s<Value>%.2f</Value>\n", x->indent, zep_xml_number(x, c.comp[k]));
    zep_xml_stop_level(p, x);
}

// Writes the Color element with the id C plus i. Each path ends by closing that level, through
// color_values or as an empty element, so the caller has to close it just after an error.
void fill_color(ZEP *p, zep_xml_struct *x, imx_opath *ctx, const pgx_color &c, int i) {
    bas_core *core = x->core;
    zep_xml_start_level(x, XML_Color, 0);
    if (c.kind == PGX_CPS_SHADING) {
        zep_xml_printf(x, " id=\"C%d\" shading=\"Sh%d\"", i, c.csid);
        zep_xml_stop_empty_level(x);
        return;
    }
    if (c.kind == PGX_CPS_PATTERN)
        zep_xml_printf(x, " id=\"C%d\" pattern=\"P%d\"", i, c.pattid);
    else
        zep_xml_printf(x, " id=\"C%d\"", i);
    if (c.csid != -1) zep_xml_printf(x, " colorspace=\"CS%d\"", c.csid);
    if (c.kind == PGX_CPS_DEVICERGB || c.kind == PGX_CPS_DEVICEGRAY) {
        const bool rgb = c.kind == PGX_CPS_DEVICERGB;
        // Gray is spread over all three channels, so gray 0.5 becomes 128, 128, 128 and is looked
        // up as 0x808080.
        const int r = rgb_byte(c.comp[0]), g = rgb ? rgb_byte(c.comp[1]) : r, b = rgb ? rgb_byte(c.comp[2]) : r;
        const int value = r << 16 | g << 8 | b;
        if (const char *name = zep_get_rgb_webname(value))
            zep_xml_printf(x, " svgname=\"%s\"", name);
        else
            zep_xml_printf(x, " svgname=\"#%06X\"", static_cast<unsigned>(value));
        color_values(p, x, c, rgb ? 3 : 1);
        return;
    }
    if (c.kind == PGX_CPS_DEVICECMYK) {
        color_values(p, x, c, 4);
        return;
    }
    int n = 0;
    if (c.csid != -1) {
        // Other colour spaces don't tell their size by kind, so the component count comes from the
        // document; a csid of -1 leaves it at 0 and the element stays empty.
        const double comps = zep_imx_opath_getnum(ctx, "colorspaces[%d]/components", c.csid);
        n = comps > 0 ? (comps > 1e6 ? 1000000 : static_cast<int>(comps)) : 0;
        // color_values indexes c.comp up to this count, so it is limited, with a warning, before
        // that loop runs.
        if (n > PGX_MAX_COLOR_COMPONENTS) {
            zep_bas_warn(core, PGX_E_TOO_MANY_COMPONENTS, n, PGX_MAX_COLOR_COMPONENTS);
            n = PGX_MAX_COLOR_COMPONENTS;
        }
    }
    if (n > 0)
        color_values(p, x, c, n);
    else
        zep_xml_stop_empty_level(x);
}

}  // namespace

void xml_hook_colors(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    bas_vtr *colors = zep_get_color_stack(p, x->doc);
    if (!colors) return;
    zep_xml_start_level(x, XML_Colors, 1);
    const int n = zep_bas_vtr_size(colors);
    for (int i = 0; i < n; ++i) {
        // A copy: the substitution below must not change the colour stack itself.
        pgx_color c = zep_bas_vtr_at(colors, pgx_color, i);
        // the initial colour of a graphics state, which text drawn before any
        // colour operator refers to: black in DeviceGray
        if (c.kind == PGX_CPS_NONE) {
            c.kind = PGX_CPS_DEVICEGRAY;
            for (double &v : c.comp) v = 0;
        }
        // A skipped entry keeps its number, as i is the position in the stack that colour
        // attributes elsewhere refer to.
        if (c.kind < 0) continue;
        const int depth = x->depth;
        if (zep_bas_try(core, [&] { fill_color(p, x, ctx, c, i); })) {
            // fill_color may have failed with its start tag still open for attributes or already
            // past it, so pending attributes are ended before each level is closed.
            while (x->depth > depth) {
                if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
                zep_xml_stop_level(p, x);
            }
            zep_xml_start_level(x, XML_Color, 0);
            zep_xml_printf(x, " id=\"C%d\" colorspace=\"CS%d\"", i, c.csid);
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
            zep_xml_stop_level(p, x);
        }
    }
    zep_xml_stop_level(p, x);
}
