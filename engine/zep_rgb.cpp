#include "engine/zep_rgb.h"

#include <cstddef>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "engine/zep_object.h"

namespace {

struct rgb_web_entry {
    int rgb;
    const char *name;
};

const rgb_web_entry rgb_web_table[] = {
#include "generated/engine/zep_rgb_web_table.inc"
};
constexpr int rgb_web_count = static_cast<int>(sizeof rgb_web_table / sizeof rgb_web_table[0]);
static_assert(rgb_web_count == 140);

int component(double v) {
    // NaN fails both comparisons: it must not reach the conversion
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    int c = static_cast<int>(v * 256.0);
    return c > 255 ? 255 : c;
}

}  // namespace

int zep_get_rgb_value(double red, double green, double blue) {
    return component(red) << 16 | component(green) << 8 | component(blue);
}

const char *zep_get_rgb_webname(int rgb) {
    // the two values with two names answer with the CSS3 name of the pair
    if (rgb == 0x00FFFF) return "cyan";
    if (rgb == 0xFF00FF) return "fuchsia";
    int low = 0;
    int high = rgb_web_count;
    while (low < high) {
        int mid = (low + high) / 2;
        if (rgb_web_table[mid].rgb == rgb) return rgb_web_table[mid].name;
        if (rgb_web_table[mid].rgb < rgb)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

unsigned char *zep_fake_lookup_table(bas_core *core, int size, int offset, int n, int hival) {
    ZEP_BAS_ASSERT(core, size > 0);
    if (hival < 0) hival = 0;
    if (hival > 255) hival = 255;
    if (n < 1) n = 1;
    if (n > 32) n = 32;
    if (offset < 0) offset = 0;
    auto *table =
        static_cast<unsigned char *>(zep_bas_calloc_impl(core, static_cast<size_t>(size), "zep_fake_lookup_table"));
    const int first = offset / n;
    zep_bas_logg_cond(core, 3, bas_lc_image,
                      "\tFilling missing entries %d-%d in Palette for Indexed colorspace with gray values\n", first,
                      hival);
    // at most 256 entries of 32 bytes: no overflow in int
    const int fit = size / n;  // entries wholly inside the table
    const int last = hival < fit - 1 ? hival : fit - 1;
    for (int i = first; i <= last; ++i) {
        const int gray = hival == 0 ? 255 : i * 255 / hival;
        std::memset(table + i * n, gray, static_cast<size_t>(n));
    }
    return table;
}

bas_core *zep_get_bascore(ZEP *p) { return p ? p->core : nullptr; }
