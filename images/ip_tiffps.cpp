// Photoshop image resources 1045 (Unicode alpha names) and 1007 (display
// information) for the spot channels of Separation and DeviceN TIFFs.
#include "images/ip_tiffps.h"

#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "engine/zep_clrutl.h"
#include "images/ip_errnum.h"
#include "images/ip_output.h"
#include "pdfimport/imx_func.h"

// Builds the two Photoshop resource blocks that name and colour the spot channels of a TIFF. A
// mapping table is chosen from the alternate colour space, the tint transform is evaluated with
// one colorant at full strength, and its outputs are scaled into a display record; where that
// fails, the table's default values can stand in. The names are converted from UTF-8 to UTF-16.
// Both block sizes are computed before the single buffer is allocated, so the size formulas and
// the writing code have to change together.
const zep_tiff_ps_map zep_tiff_ps_map_alt_grayscale = {8, 1, {10000, 0, 0, 0}, ZEP_TIFF_PS_GRAY};
const zep_tiff_ps_map zep_tiff_ps_map_alt_rgb = {0, 3, {0, 0, 0, 0}, ZEP_TIFF_PS_RGB};
// CMYK values are stored inverted, 65535 for no ink and 0 for full ink, so this default is plain
// black.
const zep_tiff_ps_map zep_tiff_ps_map_alt_cmyk = {2, 4, {65535, 65535, 65535, 0}, ZEP_TIFF_PS_CMYK};
const zep_tiff_ps_map zep_tiff_ps_map_alt_lab = {7, 3, {0, 0, 0, 0}, ZEP_TIFF_PS_LAB};

namespace zep_ip_tiffps_detail {

// A NaN fails both comparisons and comes back unchanged, so callers must rule it out before
// converting the result to an integer.
double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// One display record: colour space id and four values.
struct dispinfo {
    uint16_t psid;
    uint16_t v[4];
};

// Mapping later overwrites just the first t->components values, so the rest keep what is set here.
// A gray record, for instance, changes v[0] and leaves three zeros.
dispinfo default_record(const zep_tiff_ps_map *t) {
    return {static_cast<uint16_t>(t->psid), {t->dflt[0], t->dflt[1], t->dflt[2], t->dflt[3]}};
}

// The mapping table of the alternate colour space of the array at path.
const zep_tiff_ps_map *get_map_desc(bas_core *core, imx_opath *octx, const char *path, const char *name) {
    int iccid = -1, ncomp = 0;
    switch (zep_clrutl_get_alt_cspc(core, octx, path, &iccid, &ncomp, name)) {
    case ZEP_CLRUTL_DEVICEGRAY:
    case ZEP_CLRUTL_CALGRAY:
        return &zep_tiff_ps_map_alt_grayscale;
    case ZEP_CLRUTL_DEVICERGB:
    case ZEP_CLRUTL_CALRGB:
        return &zep_tiff_ps_map_alt_rgb;
    case ZEP_CLRUTL_DEVICECMYK:
        return &zep_tiff_ps_map_alt_cmyk;
    case ZEP_CLRUTL_LAB:
        return &zep_tiff_ps_map_alt_lab;
    case ZEP_CLRUTL_ICCBASED:
        // An ICC profile is judged by its component count alone. Counts other than 1 and 3 take
        // the CMYK table, and the later comparison with the transform's output count rejects those
        // that are not 4.
        return ncomp == 1 ? &zep_tiff_ps_map_alt_grayscale : ncomp == 3 ? &zep_tiff_ps_map_alt_rgb : &zep_tiff_ps_map_alt_cmyk;
    default:
        // No return follows, so the assertion must not come back to this function.
        zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    }
}

using function_owner = bas_owner<bas_function, zep_bas_func_delete>;

// The record of a channel: 1.0 at channel, 0 elsewhere through f.
bool ps_dispinfo(bas_core *core, dispinfo *rec, bas_function *f, int channel, const zep_tiff_ps_map *t) {
    *rec = default_record(t);
    // Checked before any evaluation, because channel indexes f->in and the mapping reads
    // t->components values from f->out. The default record is already in place when this returns
    // false.
    if (static_cast<int>(f->num_outputs) != t->components || channel < 0 ||
        static_cast<uint32_t>(channel) >= f->num_inputs)
        return false;
    zep_bas_logg_cond(core, 2, bas_lc_image,
                      "\tRetrieving Photoshop color values for transformation function type %d (colorspace %d with %u "
                      "component(s))\n",
                      f->type, t->psid, static_cast<unsigned>(t->components));
    // Clears inputs left from an earlier channel, as the same function object serves several
    // channels. With three inputs and channel 1 the transform sees 0, 1, 0.
    for (uint32_t i = 0; i < f->num_inputs; ++i) f->in[i] = 0;
    f->in[channel] = 1.0;
    if (!zep_bas_func_calculate(core, f) || !zep_tiff_ps_map_values(t, f->out, rec->v)) {
        *rec = default_record(t);
        zep_bas_logg_cond(core, 2, bas_lc_image, "\tUsing default Photoshop color values for transformation function type %d\n",
                          f->type);
        return false;
    }
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_image)) {
        zep_bas_logg(core, "\tSample values for component %u mapped to Photoshop color values:", static_cast<unsigned>(channel));
        for (int i = 0; i < 4; ++i) zep_bas_logg(core, " 0x%x", static_cast<unsigned>(rec->v[i]));
        zep_bas_logg(core, "\n");
    }
    return true;
}

// A Separation's record from its tint transform (the array at path); false
// when there is none to be had.
bool separation_record(bas_core *core, imx_opath *octx, const char *path, dispinfo *rec) {
    // The early false returns below leave rec as the caller passed it, while a failure inside
    // ps_dispinfo overwrites it with this table's default. Callers therefore must not rely on rec
    // after false.
    const zep_tiff_ps_map *t = get_map_desc(core, octx, path, "Separation");
    const char *tint = zep_bas_errprintf(core, "%s[3]", path);
    function_owner f{core, zep_imx_func_parse_function(octx, tint)};
    if (!f) return false;
    if (f.get()->num_inputs != 1) {
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tWrong count %u of input parameters in tint transform function '%s' (expected one input parameter)\n",
                          f.get()->num_inputs, tint);
        return false;
    }
    if (static_cast<int>(f.get()->num_outputs) != t->components) {
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tWrong count %u of output parameters in tint transform function '%s' (expected %u output "
                          "parameters)\n",
                          f.get()->num_outputs, tint, static_cast<unsigned>(t->components));
        return false;
    }
    return ps_dispinfo(core, rec, f.get(), 0, t);
}

// UTF-16 code units of a UTF-8 name; a byte that starts no valid sequence
// stands for itself (Latin-1). units may be null to count.
size_t utf16_units(const char *s, uint16_t *units) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    size_t n = 0;
    auto put = [&](uint32_t u) {
        if (units) units[n] = static_cast<uint16_t>(u);
        ++n;
    };
    while (*p) {
        uint32_t cp = *p;
        // The lead byte gives the sequence length. Continuation bytes (0x80 to 0xbf) and bytes
        // from 0xf8 up give 0, which marks them invalid.
        int len = cp < 0x80 ? 1 : (cp >> 5) == 6 ? 2 : (cp >> 4) == 14 ? 3 : (cp >> 3) == 30 ? 4 : 0;
        // The terminating NUL is no continuation byte, and setting len to 0 also ends the loop, so
        // a sequence cut short at the end of the string is not read past its terminator.
        for (int k = 1; k < len; ++k)
            if ((p[k] & 0xc0) != 0x80) len = 0;
        if (len > 1) {
            // Strips the length bits from the lead byte, then appends six bits per continuation
            // byte. For C3 A9 the mask is 0x1f, leaving 3, and 3 << 6 | 0x29 gives U+00E9.
            cp &= 0xffu >> (len + 1);
            for (int k = 1; k < len; ++k) cp = cp << 6 | (p[k] & 0x3fu);
            // Smallest code point allowed for each length. Overlong forms such as C0 80,
            // surrogates and values above 0x10ffff are rejected and fall back to single bytes.
            const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) len = 0;
        }
        // Only one byte is consumed, so decoding resumes at the very next byte. A lone E9 becomes
        // U+00E9.
        if (len == 0) {
            cp = *p;
            len = 1;
        }
        p += len;
        // Code points beyond 16 bits take two units, which the count includes. U+1F600 becomes
        // D83D DE00.
        if (cp >= 0x10000) {
            put(0xd800 + ((cp - 0x10000) >> 10));
            put(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            put(cp);
        }
    }
    return n;
}

// Big-endian writing into a buffer sized beforehand.
struct be_out {
    // The write position moves with each call and is not checked against an end, so the buffer
    // must already be large enough.
    unsigned char *p;
    void u8(unsigned v) { *p++ = static_cast<unsigned char>(v); }
    void u16(unsigned v) { u8(v >> 8 & 0xff), u8(v & 0xff); }
    void u32(size_t v) { u16(static_cast<unsigned>(v >> 16 & 0xffff)), u16(static_cast<unsigned>(v & 0xffff)); }
    // Writes a 12-byte header: signature, id, two zero bytes for the name and the data size, which
    // excludes the header. Resource data is padded to even length in this format; both blocks
    // written here have even sizes, so no padding is needed.
    void block(unsigned id, size_t size) {
        std::memcpy(p, "8BIM", 4);
        p += 4;
        u16(id);
        u16(0);  // empty name
        u32(size);
    }
};

// The path of a /Colorants entry: the name quoted as object paths want it.
char *colorant_path(bas_core *core, int csid, const char *name) {
    // Each name byte can grow to three, and the 64 covers the prefix with the longest int (46
    // characters) plus the terminator. The caller owns the returned path.
    const size_t room = 64 + 3 * std::strlen(name);
    auto *path = static_cast<char *>(zep_bas_malloc_impl(core, room, "zep_tiff_colorant_path"));
    size_t n = static_cast<size_t>(zep_bas_snprintf(core, path, room, "colorspaces[%d]/csarray[4]/Colorants/", csid));
    for (const char *a = name; *a; ++a) {
        // Slashes and brackets are path syntax and # starts an escape, so these are written as hex
        // codes: "A/B" becomes "A#2fB".
        const char *esc = *a == '#' ? "#23" : *a == '/' ? "#2f" : *a == '[' ? "#5b" : *a == ']' ? "#5d" : nullptr;
        if (esc) {
            std::memcpy(path + n, esc, 3);
            n += 3;
        } else {
            path[n++] = *a;
        }
    }
    path[n] = 0;
    return path;
}

}  // namespace zep_ip_tiffps_detail

using namespace zep_ip_tiffps_detail;

bool zep_tiff_ps_map_values(const zep_tiff_ps_map *t, const double *out, uint16_t values[4]) {
    // All outputs are tested before the first one is stored, so a false return leaves values
    // untouched even if only the last output is NaN.
    for (int i = 0; i < t->components; ++i)
        if (std::isnan(out[i])) return false;
    for (int i = 0; i < t->components; ++i) {
        switch (t->mapping) {
        case ZEP_TIFF_PS_GRAY:
            // The conversion truncates: 0.5 gives 5000 here and 32767 in the RGB case.
            values[i] = static_cast<uint16_t>(clamp(out[i], 0, 1) * 10000);
            break;
        case ZEP_TIFF_PS_RGB:
            values[i] = static_cast<uint16_t>(clamp(out[i], 0, 1) * 65535);
            break;
        case ZEP_TIFF_PS_CMYK:
            // Inverted, as ink 0 has to give 65535. An ink of 0.25 gives 49151.
            values[i] = static_cast<uint16_t>((1 - clamp(out[i], 0, 1)) * 65535);
            break;
        default: {
            // L 0 to 100, a and b -128 to 127, as signed hundredths
            const double v = i == 0 ? clamp(out[i], 0, 100) : clamp(out[i], -128, 127);
            // Going through int16_t keeps the two's complement bits of negative values: a = -128
            // gives -12800, stored as 0xce00.
            values[i] = static_cast<uint16_t>(static_cast<int16_t>(v * 100));
            break;
        }
        }
    }
    return true;
}

unsigned char *zep_tiff_photoshop_resources(bas_core *core, imx_opath *octx, const zep_tiff_spot_info &s,
                                            bool separation, int imageid, size_t *len) {
    *len = 0;
    const int count = s.spot_count;
    if (count <= 0) {
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tNo spot colors present in DeviceN color space\n");
        return nullptr;
    }
    // Guards recs, which has a fixed size and receives at most one record per spot.
    if (count > ZEP_TIFF_MAX_CHANNELS) zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    char path[ZEP_CLRUTL_CSNAME_SIZE];
    zep_clrutl_csname_from_id(core, path, s.csid);
    dispinfo recs[ZEP_TIFF_MAX_CHANNELS];
    int nrecs = 0;
    if (separation) {
        // problems here only cost the record
        dispinfo rec{};
        bool got = false;
        // An error raised inside leaves got false, because the assignment is never reached. The
        // record is then omitted, while the name block is still written.
        if (zep_bas_try(core, [&] { got = separation_record(core, octx, path, &rec); }))
            zep_bas_logg_cond(core, 1, bas_lc_image, "\tNo Photoshop DisplayInfo for Separation: [%d] %s\n",
                              zep_bas_get_errnum(core), zep_bas_get_errmsg(core));
        if (got) recs[nrecs++] = rec;
    } else {
        // A DeviceN array has four elements, or five with the attributes dictionary that may hold
        // /Colorants.
        const double arraylen = zep_imx_opath_getnum(octx, "length:%s", path);
        if (arraylen != 4 && arraylen != 5) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "DeviceN");
        const zep_tiff_ps_map *t = get_map_desc(core, octx, path, "DeviceN");
        if (arraylen == 5 &&
            static_cast<int>(zep_imx_opath_getnum(octx, "type:%s[4]/Colorants", path)) == OPATH_DICT) {
            for (int i = 0; i < count; ++i) {
                bas_mem<char> sep{core, colorant_path(core, s.csid, s.spots[i].name)};
                dispinfo rec = default_record(t);
                bool full = false;
                // The tests run from outer to inner type, so the string is fetched only once
                // element 0 is known to be a name. A colorant with no such entry keeps the default
                // record.
                if (static_cast<int>(zep_imx_opath_getnum(octx, "type:%s", sep.get())) == OPATH_ARRAY &&
                    static_cast<int>(zep_imx_opath_getnum(octx, "type:%s[0]", sep.get())) == OPATH_NAME &&
                    std::strcmp(zep_imx_opath_getstr(octx, "%s[0]", sep.get()), "Separation") == 0) {
                    if (zep_bas_try(core, [&] { full = separation_record(core, octx, sep.get(), &rec); }))
                        full = false;
                    // The failed attempt may have left the default of the Separation's own
                    // alternate space in rec; this puts back that of the DeviceN space.
                    if (!full) rec = default_record(t);
                }
                zep_bas_logg_cond(core, 1, bas_lc_image, "\t\t'%s' %s", s.spots[i].name,
                                  full ? "(full DisplayInfo)\n" : "(dummy DisplayInfo)\n");
                recs[nrecs++] = rec;
            }
        } else {
            const char *tint = zep_bas_errprintf(core, "%s[3]", path);
            function_owner f{core, zep_imx_func_parse_function(octx, tint)};
            bool usable = static_cast<bool>(f);
            if (usable) {
                zep_bas_logg_cond(core, 1, bas_lc_image,
                                  "\tGetting alternate colors for DeviceN spot colors from tint transform function '%s' "
                                  "(type %d)\n",
                                  tint, f.get()->type);
                // ps_dispinfo sets an input for one channel and zeroes the others, so the
                // transform must take exactly one input per component of the space.
                if (static_cast<int>(f.get()->num_inputs) != s.components) {
                    zep_bas_logg_cond(core, 1, bas_lc_image, "\tWrong count %u of input parameters (expected %u)\n",
                                      f.get()->num_inputs, static_cast<unsigned>(s.components));
                    usable = false;
                } else if (static_cast<int>(f.get()->num_outputs) != t->components) {
                    zep_bas_logg_cond(core, 1, bas_lc_image, "\tWrong count %u of output parameters (expected %u)\n",
                                      f.get()->num_outputs, static_cast<unsigned>(t->components));
                    usable = false;
                }
            }
            if (!usable) zep_bas_logg_cond(core, 1, bas_lc_image, "\tAdding dummy grayscale Photoshop DisplayInfo for spot colors:\n");
            // once an evaluation fails, the remaining channels get defaults:
            // one record per spot channel, in channel order
            for (int i = 0; i < count; ++i) {
                dispinfo rec = default_record(t);
                // On false ps_dispinfo has already put the default into rec, so rec can be stored
                // either way.
                if (usable && !ps_dispinfo(core, &rec, f.get(), s.spots[i].channel, t)) usable = false;
                recs[nrecs++] = rec;
            }
        }
    }
    // sizes first, then one allocation
    size_t names = 0;
    // Per name: a 4-byte count, then two bytes per unit including a closing zero. "Gold" takes 4 +
    // 2 * 5 = 14 bytes.
    for (int i = 0; i < count; ++i) names += 4 + 2 * (utf16_units(s.spots[i].name, nullptr) + 1);
    // Two 12-byte headers, the names and 14 bytes per record. One spot called "Gold" with one
    // record makes 12 + 14 + 12 + 14 = 52.
    const size_t total = zep_ip_budget_bytes(core, imageid, {12 + names + 12 + 14 * static_cast<size_t>(nrecs)});
    auto *buf = static_cast<unsigned char *>(zep_bas_malloc_impl(core, total, "zep_tiff_photoshop_resources"));
    // Holds the buffer while the name loop allocates, which can raise, until release() passes it
    // to the caller.
    bas_mem<unsigned char> own{core, buf};
    zep_bas_logg_cond(core, 1, bas_lc_image, "\tAdding Photoshop Unicode alpha names for spot colors:\n");
    be_out o{buf};
    o.block(1045, names);
    for (int i = 0; i < count; ++i) {
        const size_t n = utf16_units(s.spots[i].name, nullptr);
        // The extra two bytes keep the request above zero for an empty name.
        bas_mem<uint16_t> units{core, static_cast<uint16_t *>(zep_bas_malloc_impl(core, 2 * n + 2, "zep_tiff_ps_name"))};
        utf16_units(s.spots[i].name, units.get());
        zep_bas_logg_cond(core, 1, bas_lc_image, "\t\t'%s'\n", s.spots[i].name);
        // The count includes the closing zero unit written after the loop, so it must agree with
        // the + 1 in the size computation.
        o.u32(n + 1);
        for (size_t k = 0; k < n; ++k) o.u16(units.get()[k]);
        o.u16(0);
    }
    // With no record, as after a failed Separation transform, the block is still written with size
    // 0.
    o.block(1007, 14 * static_cast<size_t>(nrecs));
    for (int i = 0; i < nrecs; ++i) {
        // Each record takes 2 + 8 + 2 + 1 + 1 = 14 bytes, the figure used in both size
        // computations.
        o.u16(recs[i].psid);
        for (uint16_t v : recs[i].v) o.u16(v);
        o.u16(0);  // opacity
        o.u8(2);   // spot channel
        o.u8(0);
    }
    // Catches any drift between the computed size and the bytes written before the length reaches
    // the caller.
    if (static_cast<size_t>(o.p - buf) != total) zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    *len = total;
    return own.release();
}
