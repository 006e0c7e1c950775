// The ColorSpaces element of the trailer's Resources with the tint
// transforms of Separation and DeviceN spaces as Function elements.
#include <cmath>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "engine/zep_clrutl.h"
#include "engine/zep_document.h"
#include "images/ip_palette.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_func.h"
#include "pdfsupport/bas_xmlesc.h"
#include "pdfsupport/bas_xmp.h"
#include "zepml/xml_interactive.h"
#include "zepml/xml_resources.h"
#include "zepml/xml_struct.h"

namespace zep_xml_detail {

namespace {

// Stitching functions may list themselves or nest without end.
constexpr int max_function_depth = 8;
// Bounds the local Range arrays of an ICCBased space (2 * 32 = 64 doubles) and the base components
// counted for an Indexed lookup table, which therefore stays within 32 * 256 = 8192 bytes.
constexpr int max_components = 32;

using id_set = bas_owner<bas_id_uset, zep_bas_id_uset_delete>;

// fmt is a complete query with exactly one %s, which path fills. The result is compared with the
// OPATH_ constants.
int type_of(imx_opath *ctx, const char *fmt, const char *path) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, fmt, path));
}

// The length is clamped before the cast, as converting a double outside the int range is
// undefined. Zero, a negative result and NaN all give 0, so callers can loop up to the count
// without a check.
int count_of(imx_opath *ctx, const char *path) {
    const double n = zep_imx_opath_getnum(ctx, "length:%s", path);
    return n > 0 ? (n > 1e9 ? 1000000000 : static_cast<int>(n)) : 0;
}

double num(zep_xml_struct *x, imx_opath *ctx, const char *path) {
    return zep_xml_number(x, zep_imx_opath_getnum(ctx, "%s", path));
}

// An array as an element with one Value per number.
void function_array(zep_xml_struct *x, imx_opath *ctx, const char *path, const char *key, const char *element,
                    bool integer, const char *dflt) {
    // Holds the path of the array. The buffer for its entries, el, is larger by 88 bytes, so that
    // the longest index, [999999999], still fits behind a full path.
    char at[512];
    zep_bas_snprintf(x->core, at, sizeof at, "%s/%s", path, key);
    // A missing entry, one of another type and an empty array all give 0. They are then treated
    // alike: the default if the caller has one, else no element.
    const int n = type_of(ctx, "type:%s", at) == OPATH_ARRAY ? count_of(ctx, at) : 0;
    if (n == 0 && !dflt) return;
    // every value is read before the element starts: an entry that is no
    // number raises, and the element written by hand must not stay open
    bas_mem<double> values{x->core};
    // Without entries nothing is allocated and values stays null; the loops over n do not touch it
    // then.
    if (n > 0)
        values.reset(static_cast<double *>(zep_bas_malloc_impl(
            x->core, zep_bas_size_mul(x->core, static_cast<size_t>(n), sizeof(double), "xml_fill_function_section"),
            "xml_fill_function_section")));
    char el[600];
    for (int i = 0; i < n; ++i) {
        zep_bas_snprintf(x->core, el, sizeof el, "%s[%d]", at, i);
        values.get()[i] = num(x, ctx, el);
    }
    zep_xml_printf(x, "%s<%s>\n", x->indent, element);
    // The default stands for the whole array as one Value: an interpolating function without C0
    // gets 0.00, one without C1 gets 1.00.
    if (n == 0) zep_xml_printf(x, "%s <Value>%s</Value>\n", x->indent, dflt);
    for (int i = 0; i < n; ++i) {
        const double v = values.get()[i];
        // Clamped to plus or minus 2e9 before the cast, so that the value fits an int: 3e9 is
        // written as 2000000000. The cast drops a fraction.
        if (integer)
            zep_xml_printf(x, "%s <Value>%d</Value>\n", x->indent, static_cast<int>(std::fmax(-2e9, std::fmin(2e9, v))));
        else
            zep_xml_printf(x, "%s <Value>%.2f</Value>\n", x->indent, v);
    }
    zep_xml_printf(x, "%s</%s>\n", x->indent, element);
}

// Writes the data of the stream object at path itself, as hex digits (Samples) or as text
// (Calculator). The data is fetched before the start tag is printed, so an empty or unreadable
// stream leaves no element behind.
void hex_stream(zep_xml_struct *x, imx_opath *ctx, const char *path, const char *element, bool hex) {
    if (type_of(ctx, "type:%s", path) != OPATH_STREAM) return;
    int len = 0;
    const char *data = zep_imx_opath_getstream(ctx, &len, "", "%s", path);
    if (!data || len <= 0) return;
    zep_xml_printf(x, "%s<%s>", x->indent, element);
    if (hex) {
        zep_bas_xml_output_hexstring(x->core, x->out, data, static_cast<size_t>(len));
    } else {
        // zep_xml_write_valid is given no length, so the bytes are copied into a buffer with room
        // for a terminating zero. The owner frees the copy even when the write raises.
        bas_mem<char> text{x->core, static_cast<char *>(zep_bas_malloc_impl(x->core, static_cast<size_t>(len) + 1,
                                                                             "xml_fill_function_section"))};
        std::memcpy(text.get(), data, static_cast<size_t>(len));
        text.get()[len] = 0;
        zep_xml_write_valid(x, text.get());
    }
    zep_xml_printf(x, "</%s>\n", element);
}

// C1 of a sampled function: the outputs of the colour space's tint
// transform for the input 1, when it has one input and evaluates. A
// transform that cannot be read or evaluated writes nothing.
void sampled_c1(zep_xml_struct *x, imx_opath *ctx, int csindex) {
    // The index names the colour space, not the function being written: a sampled function nested
    // in a stitching function also gets the outputs of the space's whole tint transform.
    if (csindex < 0) return;
    bas_core *core = x->core;
    // Declared outside the try frame, so that the parsed function outlives it for the output below
    // and is deleted on each way out, an error included.
    bas_owner<bas_function, zep_bas_func_delete> f{core};
    if (zep_bas_try(core, [&] {
            char name[ZEP_CLRUTL_CSNAME_SIZE], tt[ZEP_CLRUTL_TINTTF_SIZE];
            zep_clrutl_csname_from_id(core, name, csindex);
            zep_clrutl_tinttf_path(core, tt, name);
            f.reset(zep_imx_func_parse_function(ctx, tt));
            // A Separation transform has one input and passes. A DeviceN space with two colorants
            // has a transform with two inputs, for which a single input value of 1 would mean
            // nothing.
            if (!f.get() || f.get()->num_inputs != 1) {
                f.reset();
                return;
            }
            f.get()->in[0] = 1;
            // A failed calculation drops the function, so that the test after the frame skips the
            // element instead of writing outputs that were not computed.
            if (!zep_bas_func_calculate(core, f.get())) f.reset();
        })) {
        // The error ends here: its number is reset so that later code which looks at the error
        // number does not take it for its own.
        zep_bas_init_errnum(core);
        return;
    }
    if (!f.get()) return;
    zep_xml_printf(x, "%s<C1>\n", x->indent);
    for (uint32_t i = 0; i < f.get()->num_outputs; ++i)
        zep_xml_printf(x, "%s <Value>%.2f</Value>\n", x->indent, zep_xml_number(x, f.get()->out[i]));
    zep_xml_printf(x, "%s</C1>\n", x->indent);
}

// Writes one Function element and calls itself for the parts of a stitching function. The caller
// must have put the object id of the first function into seen already; the set is shared by the
// whole recursion, so an indirect function listed twice, even side by side, appears once.
void fill_function(ZEP *p, zep_xml_struct *x, imx_opath *ctx, const char *path, id_set &seen, int depth,
                   int csindex) {
    const int t = type_of(ctx, "type:%s", path);
    if (t != OPATH_DICT && t != OPATH_STREAM) return;
    char key[600];
    zep_bas_snprintf(x->core, key, sizeof key, "%s/FunctionType", path);
    if (type_of(ctx, "type:%s", key) != OPATH_NUMBER) return;
    const double ft = zep_imx_opath_getnum(ctx, "%s", key);
    // Indexed by FunctionType. The empty word holds the place of type 1, which the next check
    // turns away.
    static const char *const words[] = {"sampled", "", "interpolate", "stitching", "PostScript"};
    // Compared as a double, before the cast: a FunctionType of 2.5 is refused here, while the cast
    // alone would turn it into 2.
    if (!(ft == 0 || ft == 2 || ft == 3 || ft == 4)) return;
    const int type = static_cast<int>(ft);
    zep_xml_start_level(x, XML_Function, 0);
    zep_xml_printf(x, " type=\"%s\"", words[type]);
    zep_xml_finalize_current_level_attr(x);
    function_array(x, ctx, path, "Domain", "Domain", false, nullptr);
    function_array(x, ctx, path, "Range", "Range", false, nullptr);
    switch (type) {
    case 0: {
        function_array(x, ctx, path, "Size", "Size", true, nullptr);
        zep_bas_snprintf(x->core, key, sizeof key, "%s/BitsPerSample", path);
        if (type_of(ctx, "type:%s", key) == OPATH_NUMBER)
            zep_xml_printf(x, "%s<BitsPerSample>%d</BitsPerSample>\n", x->indent, static_cast<int>(num(x, ctx, key)));
        zep_bas_snprintf(x->core, key, sizeof key, "%s/Order", path);
        // Order is written even when the file has none, with 1 as its value; BitsPerSample above
        // has no such default and is left out.
        zep_xml_printf(x, "%s<Order>%d</Order>\n", x->indent,
                       type_of(ctx, "type:%s", key) == OPATH_NUMBER ? static_cast<int>(num(x, ctx, key)) : 1);
        function_array(x, ctx, path, "Encode", "Encode", false, nullptr);
        function_array(x, ctx, path, "Decode", "Decode", false, nullptr);
        sampled_c1(x, ctx, csindex);
        hex_stream(x, ctx, path, "Samples", true);
        break;
    }
    case 2:
        function_array(x, ctx, path, "C0", "C0", false, "0.00");
        function_array(x, ctx, path, "C1", "C1", false, "1.00");
        zep_bas_snprintf(x->core, key, sizeof key, "%s/N", path);
        if (type_of(ctx, "type:%s", key) == OPATH_NUMBER)
            zep_xml_printf(x, "%s<Exponent>%d</Exponent>\n", x->indent, static_cast<int>(num(x, ctx, key)));
        break;
    case 3: {
        zep_bas_snprintf(x->core, key, sizeof key, "%s/Functions", path);
        if (type_of(ctx, "type:%s", key) == OPATH_ARRAY) {
            zep_xml_start_level(x, XML_Functions, 1);
            const int n = count_of(ctx, key);
            char el[700];
            // The first function has depth 0, so functions are written at depths 0 to 7. A
            // stitching function at depth 7 still gets its Functions element, but with nothing in
            // it.
            for (int i = 0; i < n && depth + 1 < max_function_depth; ++i) {
                const int et = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[%d]", key, i));
                if (et != OPATH_DICT && et != OPATH_STREAM) continue;
                const double id = zep_imx_opath_getnum(ctx, "opathid:%s[%d]", key, i);
                // An id of 0 or more belongs to an indirect object. It is addressed as
                // objects[id], which keeps the path short at any depth. A direct function has no
                // id to remember, so its path grows with each level and the depth limit alone ends
                // the recursion.
                if (id >= 0) {
                    // a function listed inside itself is written once
                    if (!zep_bas_id_uset_insert(seen.get(), static_cast<int64_t>(id))) continue;
                    zep_bas_snprintf(x->core, el, sizeof el, "objects[%.0f]", id);
                } else {
                    zep_bas_snprintf(x->core, el, sizeof el, "%s[%d]", key, i);
                }
                fill_function(p, x, ctx, el, seen, depth + 1, csindex);
            }
            zep_xml_stop_level(p, x);
        }
        // Bounds and Encode belong to the stitching function itself, so they follow once the
        // Functions level is closed.
        function_array(x, ctx, path, "Bounds", "Bounds", false, nullptr);
        function_array(x, ctx, path, "Encode", "Encode", false, nullptr);
        break;
    }
    case 4:
        hex_stream(x, ctx, path, "Calculator", false);
        break;
    }
    zep_xml_stop_level(p, x);
}

void write_point(zep_xml_struct *x, const char *element, const double v[3]) {
    zep_xml_printf(x, "%s<%s x=\"%.4f\" y=\"%.4f\" z=\"%.4f\"/>\n", x->indent, element, v[0], v[1], v[2]);
}

// Up to max numbers of the array at base/key, missing ones from dflt; the
// count read.
int read_numbers(zep_xml_struct *x, imx_opath *ctx, const char *base, const char *key, double *v, int max,
                 const double *dflt) {
    char at[512];
    zep_bas_snprintf(x->core, at, sizeof at, "%s/%s", base, key);
    // The defaults go in first, so that v is filled up to max whatever the file holds. A Matrix of
    // four numbers keeps entries 4 to 8 of the identity and returns 4.
    for (int i = 0; i < max; ++i) v[i] = dflt[i];
    // -1 tells a missing array from an empty one, which returns 0. The caller relies on this for
    // WhitePoint and BlackPoint, where it tests for 0 or more.
    if (type_of(ctx, "type:%s", at) != OPATH_ARRAY) return -1;
    int n = count_of(ctx, at);
    if (n > max) n = max;
    char el[600];
    for (int i = 0; i < n; ++i) {
        zep_bas_snprintf(x->core, el, sizeof el, "%s[%d]", at, i);
        v[i] = num(x, ctx, el);
    }
    return n;
}

// fmt is used as the format itself and must take exactly one double. n is the number of entries to
// write, so a caller passing the count read writes no filled-in defaults.
void values(zep_xml_struct *x, const char *element, const double *v, int n, const char *fmt) {
    zep_xml_printf(x, "%s<%s>\n", x->indent, element);
    for (int i = 0; i < n; ++i) {
        zep_xml_printf(x, "%s <Value>", x->indent);
        zep_xml_printf(x, fmt, v[i]);
        zep_xml_write(x, "</Value>\n");
    }
    zep_xml_printf(x, "%s</%s>\n", x->indent, element);
}

// Expects the ColorSpace start tag still open for attributes, finishes it, writes the children and
// closes the level. The caller must not close it again. v is reused for each entry, as
// read_numbers refills the part that is tested.
void cie_space(ZEP *p, zep_xml_struct *x, imx_opath *ctx, const char *cs, bool lab) {
    zep_xml_finalize_current_level_attr(x);
    static const double zero[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const double one[3] = {1, 1, 1};
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const double lab_range[4] = {-100, 100, -100, 100};
    double v[9];
    // a WhitePoint of fewer than three numbers: those present, 0 for the rest
    if (read_numbers(x, ctx, cs, "WhitePoint", v, 3, zero) >= 0) write_point(x, "WhitePoint", v);
    // A black point of 0 0 0 is the default and is left out; so are a Gamma of ones, an identity
    // Matrix and the default Lab Range below.
    if (read_numbers(x, ctx, cs, "BlackPoint", v, 3, zero) >= 0 && (v[0] != 0 || v[1] != 0 || v[2] != 0))
        write_point(x, "BlackPoint", v);
    int n = read_numbers(x, ctx, cs, "Gamma", v, 3, one);
    if (n > 0 && (v[0] != 1 || v[1] != 1 || v[2] != 1)) values(x, "Gamma", v, n, "%.4f");
    if (!lab) {
        n = read_numbers(x, ctx, cs, "Matrix", v, 9, identity);
        bool differs = false;
        for (int i = 0; i < 9; ++i) differs = differs || v[i] != identity[i];
        if (n > 0 && differs) values(x, "Matrix", v, n, "%.4f");
    } else {
        // A Range of -128 127 -128 127 differs from the default and is written; -100 100 -100 100
        // is not.
        n = read_numbers(x, ctx, cs, "Range", v, 4, lab_range);
        if (n > 0 && (v[0] != -100 || v[1] != 100 || v[2] != -100 || v[3] != 100)) values(x, "Range", v, n, "%.0f");
    }
    zep_xml_stop_level(p, x);
}

// The process colour space of an NChannel space and its components.
void write_process(ZEP *p, zep_xml_struct *x, imx_opath *ctx, const char *csarray, int attrs) {
    char proc[160];
    zep_bas_snprintf(x->core, proc, sizeof proc, "%s[%d]/Process", csarray, attrs);
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", proc)) != OPATH_DICT ||
        static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/ColorSpace", proc)) != OPATH_NAME)
        return;
    const char *want = zep_imx_opath_getstr(ctx, "%s/ColorSpace", proc);
    if (!want) return;
    // Copied because the name queries in the loop below would replace the getter's text.
    bas_mem<char> name{x->core, zep_bas_strdup(x->core, want, "zep_xml_fill_colorspace_section")};
    const int count = count_of(ctx, "colorspaces");
    int found = -1;
    // The space is found by its name in the document's list, and the first match wins: if
    // DeviceCMYK is entry 3, the attribute becomes CS3. Without a match there is no id to refer
    // to, and no Process element is written.
    for (int j = 0; j < count && found < 0; ++j) {
        const char *nm = zep_imx_opath_getstr(ctx, "colorspaces[%d]/name", j);
        if (nm && std::strcmp(nm, name.get()) == 0) found = j;
    }
    if (found < 0) return;
    zep_xml_start_level(x, XML_Process, 0);
    zep_xml_printf(x, " colorspace=\"CS%d\"", found);
    zep_xml_finalize_current_level_attr(x);
    char comps[200];
    zep_bas_snprintf(x->core, comps, sizeof comps, "%s/Components", proc);
    const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", comps)) == OPATH_ARRAY ? count_of(ctx, comps) : 0;
    for (int k = 0; k < n; ++k) {
        const char *c = zep_imx_opath_getstr(ctx, "%s[%d]", comps, k);
        if (!c) continue;
        // made valid for XML too: a name may hold any byte
        zep_xml_printf(x, "%s<Component name=\"", x->indent);
        zep_xml_write_valid(x, c);
        zep_xml_write(x, "\"/>\n");
    }
    zep_xml_stop_level(p, x);
}

// Opens the ColorSpace level, and each branch closes it exactly once: with zep_xml_stop_level
// after the attributes were finalized, or with zep_xml_stop_empty_level when there are no
// children. If something raises in between, the caller closes what is open. name must not be a
// getter's text, as the queries here would replace it.
void fill_colorspace(ZEP *p, zep_xml_struct *x, imx_opath *ctx, int i, const char *name, int components) {
    bas_core *core = x->core;
    char cs[64];
    zep_bas_snprintf(core, cs, sizeof cs, "colorspaces[%d]", i);
    zep_xml_start_level(x, XML_ColorSpace, 0);
    zep_xml_printf(x, " id=\"CS%d\" name=\"%s\"", i, name);
    char at[128];
    if (std::strcmp(name, "Pattern") == 0) {
        const double base = zep_imx_opath_getnum(ctx, "%s/baseid", cs);
        // A Pattern space without an underlying space has a negative base id and gets no base
        // attribute.
        if (base >= 0) zep_xml_printf(x, " base=\"CS%d\"", static_cast<int>(base));
        zep_xml_stop_empty_level(x);
        return;
    }
    zep_xml_printf(x, " components=\"%d\"", components);
    const bool sep = std::strcmp(name, "Separation") == 0, devn = std::strcmp(name, "DeviceN") == 0;
    if (sep || devn) {
        zep_xml_printf(x, " alternate=\"CS%d\"", static_cast<int>(zep_imx_opath_getnum(ctx, "%s/alternateid", cs)));
        bool nchannel = false;
        int attrs = -1;  // index of the attributes dictionary in the array
        if (devn) {
            // The comma expression fills at and then passes it on. at keeps the csarray path for
            // the queries below and for write_process, until it is reused for the tint transform.
            const int n = count_of(ctx, (zep_bas_snprintf(core, at, sizeof at, "%s/csarray", cs), at));
            // The attributes dictionary is the last entry: in an array of five it has index 4. In
            // an array of four the last entry is the tint transform, which may be a dictionary
            // too; attrs then points at it, but is used just for an NChannel subtype.
            if (n > 0 && static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[%d]", at, n - 1)) == OPATH_DICT) {
                const char *st = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[%d]/Subtype", at, n - 1)) == OPATH_NAME
                                     ? zep_imx_opath_getstr(ctx, "%s[%d]/Subtype", at, n - 1)
                                     : nullptr;
                nchannel = st && std::strcmp(st, "NChannel") == 0;
                attrs = n - 1;
            }
            if (nchannel) zep_xml_write(x, " subtype=\"NChannel\"");
        }
        zep_xml_finalize_current_level_attr(x);
        for (int k = 0; k < (sep ? 1 : components); ++k) {
            const char *c = sep ? zep_imx_opath_getstr(ctx, "%s/colorantname", cs)
                                : zep_imx_opath_getstr(ctx, "%s/colorantnames[%d]", cs, k);
            zep_xml_printf(x, "%s<Colorant name=\"", x->indent);
            // A colorant whose name cannot be had is written with an empty name, so that the
            // number of Colorant elements still matches the components.
            zep_xml_write_valid(x, c ? c : "");
            zep_xml_write(x, "\"/>\n");
        }
        if (nchannel) write_process(p, x, ctx, at, attrs);
        id_set seen{core, zep_bas_id_uset_new(core, nullptr)};
        // Index 3 is the tint transform in Separation and DeviceN arrays alike, after the family
        // name, the colorant names and the alternate space.
        zep_bas_snprintf(core, at, sizeof at, "%s/csarray[3]", cs);
        const double id = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", at)) == OPATH_DICT ||
                                  static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", at)) == OPATH_STREAM
                              ? zep_imx_opath_getnum(ctx, "opathid:%s", at)
                              : -1;
        // The transform's own id is entered first, so that a stitching function which lists itself
        // is skipped at its first appearance inside.
        if (id >= 0) zep_bas_id_uset_insert(seen.get(), static_cast<int64_t>(id));
        fill_function(p, x, ctx, at, seen, 0, i);
        zep_xml_stop_level(p, x);
        return;
    }
    if (std::strcmp(name, "CalGray") == 0 || std::strcmp(name, "CalRGB") == 0 || std::strcmp(name, "CalCMYK") == 0) {
        cie_space(p, x, ctx, cs, false);
        return;
    }
    if (std::strcmp(name, "Lab") == 0) {
        cie_space(p, x, ctx, cs, true);
        return;
    }
    if (std::strcmp(name, "ICCBased") == 0) {
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/iccprofileid", cs)) == OPATH_NUMBER)
            zep_xml_printf(x, " iccprofile=\"ICC%d\"", static_cast<int>(zep_imx_opath_getnum(ctx, "%s/iccprofileid", cs)));
        // Records whether the start tag was finalized for a child. It keeps the tag from being
        // finalized twice and chooses the matching way to close the level at the end.
        bool content = false;
        double v[2 * max_components], dflt[2 * max_components];
        const int nc = components > max_components ? max_components : components;
        // The default range is 0 to 1 for each component: for three components 0 1 0 1 0 1.
        for (int k = 0; k < 2 * nc; ++k) dflt[k] = k % 2;
        bool differs = false;
        if (read_numbers(x, ctx, cs, "Range", v, 2 * nc, dflt) >= 0)
            for (int k = 0; k < 2 * nc; ++k) differs = differs || v[k] != dflt[k];
        if (differs) {
            zep_xml_finalize_current_level_attr(x);
            content = true;
            // All 2 * nc values are written, those filled in from the default included, unlike the
            // arrays of the CIE-based spaces, which are written as far as they were read.
            values(x, "Range", v, 2 * nc, "%.2f");
        }
        if ((x->elements & XML_EL_METADATA) && static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/Metadata", cs)) == OPATH_STREAM) {
            int len = 0;
            bool oversized = false;
            const char *m = zep_xml_read_stream(ctx, BAS_XMP_MAX_PACKET, &len, &oversized, "", "%s/Metadata", cs);
            // An oversized packet counts as content even without data, as a notice of it goes into
            // the element.
            if ((m && len > 0) || oversized) {
                if (!content) zep_xml_finalize_current_level_attr(x);
                content = true;
                if (oversized)
                    zep_xml_save_XMP_oversized(p, x);
                else
                    zep_xml_save_XMP(p, x, m, static_cast<size_t>(len));
            }
        }
        if (content)
            zep_xml_stop_level(p, x);
        else
            zep_xml_stop_empty_level(x);
        return;
    }
    if (std::strcmp(name, "Indexed") == 0) {
        const double base = zep_imx_opath_getnum(ctx, "%s/baseid", cs);
        zep_xml_printf(x, " base=\"CS%d\"", static_cast<int>(base));
        const double hv = zep_imx_opath_getnum(ctx, "%s/csarray[2]", cs);
        // hival ends up within 0 to 255: 300 becomes 255, and a negative or missing number becomes
        // 0. This keeps the size computed below small.
        const int hival = hv > 255 ? 255 : hv > 0 ? static_cast<int>(hv) : 0;
        zep_xml_printf(x, " hival=\"%d\"", hival);
        zep_bas_snprintf(core, at, sizeof at, "%s/csarray[3]", cs);
        const int lt = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", at));
        if (lt == OPATH_STREAM || lt == OPATH_STRING) {
            double bc = base >= 0 ? zep_imx_opath_getnum(ctx, "colorspaces[%d]/components", static_cast<int>(base)) : 1;
            const int n = bc < 1 ? 1 : bc > max_components ? max_components : static_cast<int>(bc);
            // One entry of n bytes for each index from 0 to hival: an RGB base with hival 255
            // needs 3 * 256 = 768 bytes.
            const int expected = n * (hival + 1);
            int len = 0;
            const char *data = zep_imx_opath_getstream(ctx, &len, "", "%s", at);
            // Unreadable data counts as a table of length 0, which is then made up entirely by the
            // padding.
            if (len < 0 || !data) len = 0;
            bas_mem<unsigned char> table{core};
            const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data);
            if (len < expected) {
                // a short table is padded as the image output pads it
                table.reset(zep_fake_lookup_table(core, expected, len, n, hival));
                // The file's own bytes go over the start of the padded table; the rest keeps the
                // padding. bytes then points into table, which must live until the hex output is
                // done.
                if (len > 0) std::memcpy(table.get(), data, static_cast<size_t>(len));
                bytes = table.get();
            }
            zep_xml_finalize_current_level_attr(x);
            zep_xml_printf(x, "%s<Lookup>", x->indent);
            // Exactly the expected number of bytes is written, so surplus bytes of a longer table
            // are dropped.
            zep_bas_xml_output_hexstring(core, x->out, bytes, static_cast<size_t>(expected));
            zep_xml_write(x, "</Lookup>\n");
            zep_xml_stop_level(p, x);
            return;
        }
    }
    // Reached by the names not handled above, such as the device spaces, and by an Indexed space
    // whose lookup entry is neither stream nor string. Up to here they have attributes alone.
    zep_xml_stop_empty_level(x);
}

}  // namespace

}  // namespace zep_xml_detail

using namespace zep_xml_detail;

// The position in the document's list is the id, CS0 upwards, which other elements refer to. So
// each entry gets an element, even a broken one: its error becomes an Exception inside that
// element and the loop goes on.
void zep_xml_fill_colorspace_section(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const int count = section_count(p, x, "colorspaces", XML_ColorSpaces);
    // The section is also needed when the document lists no colour space but a device space was
    // added. The ids are read here, so they must have been given out before this call.
    const bool device = zep_xml_device_colorspace_id(x, 1) >= 0 || zep_xml_device_colorspace_id(x, 3) >= 0 ||
                        zep_xml_device_colorspace_id(x, 4) >= 0;
    if (count == 0 && !device) return;
    zep_xml_start_level(x, XML_ColorSpaces, 1);
    for (int i = 0; i < count; ++i) {
        // These values stand in the element of an entry whose name or component count cannot be
        // read.
        char name[32] = "DeviceGray";
        int components = 1;
        if (zep_bas_try(core, [&] {
                // Cleared so that a null name can be judged: an error number set after the query
                // comes from the query and is passed on, otherwise an error is raised here.
                zep_bas_init_errnum(core);
                const char *nm = zep_imx_opath_getstr(ctx, "colorspaces[%d]/name", i);
                if (!nm) {
                    if (zep_bas_get_errnum(core) != 0) zep_bas_rethrow(core);
                    zep_bas_raise(core, ZEP_E_RESOURCE_PDF_DOCUMENT);
                }
                const bool unknown = std::strcmp(nm, "(unknown)") == 0;
                const double c = zep_imx_opath_getnum(ctx, "colorspaces[%d]/components", i);
                if (!unknown) zep_bas_snprintf_cut(core, name, sizeof name, "%s", nm);
                components = c >= 1 ? (c > 1e6 ? 1000000 : static_cast<int>(c)) : 1;
                // Pattern is exempt from the component check, as its element carries no components
                // attribute.
                if (unknown || (std::strcmp(nm, "Pattern") != 0 && c < 1)) zep_bas_raise(core, ZEP_E_RESOURCE_PDF_DOCUMENT);
            })) {
            // The frame above only reads, so no level is open yet and the handler writes the whole
            // element itself.
            zep_xml_start_level(x, XML_ColorSpace, 0);
            zep_xml_printf(x, " id=\"CS%d\" name=\"%s\" components=\"%d\"", i, name, components);
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
            zep_xml_stop_level(p, x);
            continue;
        }
        // The depth before the ColorSpace level opens. If an error strikes in a Function at depth
        // + 2, the loop below closes that level, the Exception goes into the ColorSpace at depth +
        // 1, and the last stop returns to this depth.
        const int depth = x->depth;
        if (zep_bas_try(core, [&] { fill_colorspace(p, x, ctx, i, name, components); })) {
            while (x->depth > depth + 1) {
                // A level that was interrupted among its attributes must have its start tag
                // finished before it can be closed.
                if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
                zep_xml_stop_level(p, x);
            }
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
            zep_xml_stop_level(p, x);
        }
    }
    // device colour spaces that interactive elements' colours added
    static const struct {
        int components;
        const char *name;
    } devices[] = {{1, "DeviceGray"}, {3, "DeviceRGB"}, {4, "DeviceCMYK"}};
    // Added device spaces have the ids that follow the list, in any order, so the outer loop goes
    // by id. With count 5, RGB as 5 and gray as 6, k = 0 writes DeviceRGB, k = 1 DeviceGray and k
    // = 2 nothing.
    for (int k = 0; k < 3; ++k)
        for (const auto &d : devices)
            if (zep_xml_device_colorspace_id(x, d.components) == count + k) {
                zep_xml_start_level(x, XML_ColorSpace, 0);
                zep_xml_printf(x, " id=\"CS%d\" name=\"%s\" components=\"%d\"", count + k, d.name, d.components);
                zep_xml_stop_empty_level(x);
            }
    zep_xml_stop_level(p, x);
}
