/*
 * Turns three colour components into one 24-bit number and finds the CSS name of such a number by
 * binary search in a generated table, which must therefore be sorted by ascending rgb.
 */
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
    // Scaling by 256 gives all 256 results an equal share of the range: 0.5 becomes 128.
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
    // The half-open range low..high shrinks each round; once it is empty, the colour has no name.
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

bas_core *zep_get_bascore(ZEP *p) { return p ? p->core : nullptr; }
