// Colour-space equivalence for merging: pieces of one picture often carry
// different but identical colour-space objects.
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "images/ip_merge.h"
#include "images/ip_output.h"
#include "opath/opx_opath.h"

namespace zep_ip_merge_detail {

// Profiles longer than this are not compared (a Flate bomb in a profile
// stream would cost up to the image budget twice).
constexpr size_t ICC_COMPARE_MAX = size_t{64} << 20;

// The results of a type: query that this comparison tells apart. TYPE_NONE stands for an entry
// that is absent.
constexpr int TYPE_NONE = 0, TYPE_NUMBER = 2, TYPE_ARRAY = 5;

// A null text equals nothing, not even another null, so a missing name cannot select a branch
// below.
bool same_text(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

// The query returns a double; the cast lets the result be compared with the int constants. The
// format must take the colour-space id first and the key second.
int typeof_path(imx_opath *octx, const char *fmt, int cs, const char *key) {
    return static_cast<int>(zep_imx_opath_getnum(octx, fmt, cs, key));
}

}  // namespace zep_ip_merge_detail

using namespace zep_ip_merge_detail;

// Returns 1 when the key holds the same n numbers in both colour spaces. The types of the two
// entries are settled first, then the elements are compared one by one. Just the first n elements
// are looked at, so n has to be the full length that the key has by definition.
int zep_ip_cmp_cs_number_arrays(imx_opath *octx, const char *key, int n, int cs1, int cs2, int required) {
    const int t1 = typeof_path(octx, "type:colorspaces[%d]/csarray[1]/%s", cs1, key);
    const int t2 = typeof_path(octx, "type:colorspaces[%d]/csarray[1]/%s", cs2, key);
    if (t1 != t2) return 0;
    // The key is absent from both. With required 0 this counts as equal, as for BlackPoint; with
    // required 1, as for WhitePoint, it does not, because there is nothing to base equality on.
    if (t1 == TYPE_NONE) return required ? 0 : 1;
    // Equal types are not enough: two plain numbers under the key also end here as different.
    if (t1 != TYPE_ARRAY) return 0;
    for (int i = 0; i < n; ++i) {
        // Each element must be a number on both sides before its value is used. An element of
        // another type makes the spaces differ.
        if (zep_imx_opath_getnum(octx, "type:colorspaces[%d]/%s[%d]", cs1, key, i) != TYPE_NUMBER ||
            zep_imx_opath_getnum(octx, "type:colorspaces[%d]/%s[%d]", cs2, key, i) != TYPE_NUMBER)
            return 0;
        // The values must match exactly, without a tolerance: 0.9505 and 0.9504 are different.
        if (zep_imx_opath_getnum(octx, "colorspaces[%d]/%s[%d]", cs1, key, i) !=
            zep_imx_opath_getnum(octx, "colorspaces[%d]/%s[%d]", cs2, key, i))
            return 0;
    }
    return 1;
}

// Returns 1 for equal and 0 for different. The names must match first; then the branch for that
// name compares its parameters and leaves with 0 at the first difference. The log argument
// switches the messages and has no influence on the result.
int zep_ip_cmp_base_cs(zep_ip_doc *doc, int cs1, int cs2, int log) {
    bas_core *core = zep_ip_doc_core(doc);
    imx_opath *octx = zep_ip_doc_opath(doc);
    // The arguments are evaluated even when log is 0, so they must be valid on every call, hence
    // the "(none)" texts in place of null names.
    auto say = [&](const char *fmt, auto... args) {
        if (log) zep_bas_logg(core, fmt, args...);
    };
    // the object paths reuse their text buffer: keep the first name
    char name1[64] = {};
    const char *n1 = zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs1);
    // At most 63 characters are copied and the zeroed array supplies the terminator. A longer name
    // is cut, so it cannot match the full second name and the spaces count as different.
    if (n1) std::strncpy(name1, n1, sizeof name1 - 1);
    const char *name2 = zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs2);
    // After the second query n1 serves as a null test; the text itself is taken from name1.
    if (!n1 || !name2 || std::strcmp(name1, name2) != 0) {
        say("\t\t\tcsname1 %s csname2 %s, not equal\n", n1 ? name1 : "(none)", name2 ? name2 : "(none)");
        return 0;
    }
    const char *name = name1;
    // The device spaces carry no parameters, so equal names settle the matter.
    if (same_text(name, "DeviceGray") || same_text(name, "DeviceRGB") || same_text(name, "DeviceCMYK")) {
        say("\t\t\tsimple color spaces %s and %s, equal\n", name, name);
        return 1;
    }
    say("\t\t\tComparing details for color space %s\n", name);
    if (same_text(name, "CalGray") || same_text(name, "CalRGB") || same_text(name, "Lab")) {
        if (!zep_ip_cmp_cs_number_arrays(octx, "WhitePoint", 3, cs1, cs2, 1) ||
            !zep_ip_cmp_cs_number_arrays(octx, "BlackPoint", 3, cs1, cs2, 0)) {
            say("\t\t\tWhitePoint or BlackPoint array different, not equal\n");
            return 0;
        }
        if (same_text(name, "CalGray")) {
            // In CalGray the Gamma is a single number, not an array, so the array helper cannot
            // compare it.
            const int t1 = static_cast<int>(zep_imx_opath_getnum(octx, "type:colorspaces[%d]/Gamma", cs1));
            const int t2 = static_cast<int>(zep_imx_opath_getnum(octx, "type:colorspaces[%d]/Gamma", cs2));
            if (t1 != t2) {
                say("\t\t\ttype of Gamma entry different, not equal\n");
                return 0;
            }
            // If both spaces lack a Gamma, neither this branch nor the next is taken and they stay
            // equal.
            if (t1 == TYPE_NUMBER) {
                const double g1 = zep_imx_opath_getnum(octx, "colorspaces[%d]/Gamma", cs1);
                const double g2 = zep_imx_opath_getnum(octx, "colorspaces[%d]/Gamma", cs2);
                if (g1 != g2) {
                    say("\t\t\tGamma %g and %g, not equal\n", g1, g2);
                    return 0;
                }
            } else if (t1 != TYPE_NONE) {
                say("\t\t\ttype of Gamma entry different, not equal\n");
                return 0;
            }
        } else if (same_text(name, "CalRGB")) {
            // Three gammas and a matrix of nine numbers, both optional: absent from both is equal,
            // absent from one is a type difference.
            if (!zep_ip_cmp_cs_number_arrays(octx, "Gamma", 3, cs1, cs2, 0) ||
                !zep_ip_cmp_cs_number_arrays(octx, "Matrix", 9, cs1, cs2, 0)) {
                say("\t\t\tGamma or Matrix array different, not equal\n");
                return 0;
            }
        } else if (!zep_ip_cmp_cs_number_arrays(octx, "Range", 4, cs1, cs2, 0)) {
            // Lab is the one name of the three left here; its optional Range has four numbers.
            say("\t\t\tRange array different, not equal\n");
            return 0;
        }
    } else if (same_text(name, "ICCBased")) {
        // The component counts are cheap to compare and spare reading two profiles that cannot
        // match.
        const int c1 = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", cs1));
        const int c2 = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", cs2));
        if (c1 != c2) {
            say("\t\t\tcomponents %d and %d, not equal\n", c1, c2);
            return 0;
        }
        // only a container has an object-path id
        auto profile_id = [&](int cs) {
            const double t = zep_imx_opath_getnum(octx, "type:colorspaces[%d]/csarray[1]", cs);
            return t >= double{OPATH_ARRAY} && t <= double{OPATH_FSTREAM} ? zep_imx_opath_getnum(octx, "opathid:colorspaces[%d]/csarray[1]", cs)
                                                          : -1.0;
        };
        const double o1 = profile_id(cs1);
        const double o2 = profile_id(cs2);
        // One positive id on both sides means one shared object, so no stream has to be read. The
        // test for a positive value keeps two failed lookups, both -1, from passing as the same
        // object; the bytes decide then.
        if (o1 == o2 && o1 > 0) {
            say("\t\t\tidentical ICC stream object %d, equal\n", static_cast<int>(o1));
            return 1;
        }
        size_t len1 = 0, len2 = 0;
        // The bytes last until the next stream query, so the first profile must be copied before
        // the second is read. The image id is -1 because the profile is compared for no particular
        // image.
        const char *p1 = zep_ip_read_stream(doc, -1, &len1, ICC_COMPARE_MAX, "", "colorspaces[%d]/csarray[1]", cs1);
        bas_mem<char> copy{core};
        // For a missing or empty profile the copy stays null; the comparison below tests the
        // length before it reaches memcmp.
        if (p1 && len1) {
            copy.reset(static_cast<char *>(zep_bas_malloc_impl(core, len1, "zep_ip_cmp_base_cs")));
            std::memcpy(copy.get(), p1, len1);
        }
        // From here on p1 is tested only for null and its bytes come from the copy. Profiles of
        // 3144 and 560 bytes differ by length alone, without a byte comparison.
        const char *p2 = zep_ip_read_stream(doc, -1, &len2, ICC_COMPARE_MAX, "", "colorspaces[%d]/csarray[1]", cs2);
        // a profile cut at the limit is not known to be equal
        const bool equal = (p1 == nullptr) == (p2 == nullptr) && len1 == len2 && len1 < ICC_COMPARE_MAX &&
                           (len1 == 0 || std::memcmp(copy.get(), p2, len1) == 0);
        if (!equal) {
            say("\t\t\tICC stream objects %d and %d binary differnt, not equal\n", static_cast<int>(o1),
                static_cast<int>(o2));
            return 0;
        }
        say("\t\t\tICC stream objects %d and %d binary identical, equal\n", static_cast<int>(o1), static_cast<int>(o2));
    } else if (same_text(name, "Separation")) {
        // As with the space names, the first colorant name is copied before the second query can
        // replace its text.
        char c1[128] = {};
        const char *a = zep_imx_opath_getstr(octx, "colorspaces[%d]/colorantname", cs1);
        if (a) std::strncpy(c1, a, sizeof c1 - 1);
        const char *b = zep_imx_opath_getstr(octx, "colorspaces[%d]/colorantname", cs2);
        if (!a || !b || std::strlen(a) >= sizeof c1 || std::strcmp(c1, b) != 0) {
            say("\t\t\tcolorant names %s and %s, not equal\n", a ? c1 : "(none)", b ? b : "(none)");
            return 0;
        }
    } else if (same_text(name, "DeviceN")) {
        const int k1 = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", cs1));
        const int k2 = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", cs2));
        // the count comes from the file: no more colorants than a pixel can have
        if (k1 != k2 || k1 < 1 || k1 > 32) {
            say("\t\t\tcomponents %d and %d, not equal\n", k1, k2);
            return 0;
        }
        // The names are compared by position, because the position ties a colorant to its channel
        // in the samples: Cyan, Orange and Orange, Cyan are different spaces.
        for (int i = 0; i < k1; ++i) {
            char c1[128] = {};
            const char *a = zep_imx_opath_getstr(octx, "colorspaces[%d]/colorantnames[%d]", cs1, i);
            if (a) std::strncpy(c1, a, sizeof c1 - 1);
            const char *b = zep_imx_opath_getstr(octx, "colorspaces[%d]/colorantnames[%d]", cs2, i);
            if (!a || !b || std::strlen(a) >= sizeof c1 || std::strcmp(c1, b) != 0) {
                say("\t\t\tcolorant name number %d: %s and %s, not equal\n", i, a ? c1 : "(none)", b ? b : "(none)");
                return 0;
            }
        }
    }
    say("\t\t\tcolor spaces are equal\n");
    return 1;
}
