// Polyline option values, then the geometry that consumes such points: the
// first byte picks the option row, the rest is its value. Each parsed
// polyline becomes a path tested against a box and flattened as curves, so
// hostile coordinates (huge, infinite after mapping) reach those functions.
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "core/bas_optparse.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {

const bas_keyword keys[] = {{"auto", 7}, {nullptr, 0}};

// The limits of 1e300 admit finite values so large that later arithmetic on them overflows. The
// row with a null name ends the table.
const bas_optdef table[] = {
    {"box", bas_opt_polyline, BAS_OPT_BOX, 1, 1, -1e300, 1e300, nullptr},
    {"circle", bas_opt_polyline, BAS_OPT_CIRCLE | BAS_OPT_PERCENT, 1, 1, -1e300, 1e300, nullptr},
    {"curve", bas_opt_polyline, BAS_OPT_BEZIER | BAS_OPT_CLOSED, 1, 8, -1e300, 1e300, nullptr},
    {"line", bas_opt_polyline, BAS_OPT_RELATIVE | BAS_OPT_PERCENT | BAS_OPT_KEYFIRST, 1, 8, -1e300, 1e300, keys},
    {"shape", bas_opt_polyline, BAS_OPT_CLOSED | BAS_OPT_PERCENT, 0, 300, -1e300, 1e300, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr},
};
// The entry point picks from these by sel % 5, so a new row in the table needs its name here and a
// larger divisor there.
const char *const names[] = {"box", "circle", "curve", "line", "shape"};

// Builds a path from one polyline and passes both through the geometry functions. An error is held
// back until the path is deleted, then raised again for the caller's core.run.
void exercise(bas_core *core, const bas_polyline &pl, unsigned sel) {
    if (pl.npoints <= 0) return;
    bas_vtr *path = zep_bas_vtr_new(core, &zep_bas_path_ced, nullptr, nullptr);
    bool failed = zep_bas_try_all(core, [&] {
        for (int i = 0; i < pl.npoints; ++i) {
            // The first point starts the path and each later point becomes one element. Curve
            // points are not rounded to groups of three: five points give one whole curve and a
            // spare point.
            int16_t kind = i == 0 ? BAS_PATH_MOVETO : (sel & 1) ? BAS_PATH_CURVETO : BAS_PATH_LINETO;
            *static_cast<bas_pathelem *>(zep_bas_detail::vtr_push(path)) = {kind, pl.p[i].x, pl.p[i].y};
        }
        const bas_box box = {{-1, -1}, {1, 1}};
        // Scaling by 1e200 turns a coordinate of 1e150 into infinity, since 1e350 is beyond the
        // range of a double.
        bas_matrix m = {1e200, 0, 0, 1e200, 0, 0};
        for (int flags : {0, 1, 6}) {
            zep_bas_intersect_box_path(core, &box, path, nullptr, nullptr, flags);
            zep_bas_intersect_box_path(core, &box, path, &m, nullptr, flags);
        }
        bas_vtr *closed = zep_bas_close_subpaths(core, path);
        zep_bas_vtr_delete(closed);
        bas_box bb;
        zep_bas_init_box(&bb);
        // Neighbouring curves share an end point: seven points give curves over 0 to 3 and 3 to 6.
        // Fewer than four points give none.
        for (int i = 0; i + 3 < pl.npoints; i += 3) {
            zep_bas_bezier_bbox(&bb, &pl.p[i], &pl.p[i + 1], &pl.p[i + 2], &pl.p[i + 3]);
            int n = zep_bas_bezier_num_vertices(&pl.p[i], &pl.p[i + 3], 1);
            // The vertex count must stay within these bounds even for overflowing coordinates.
            if (n < 3 || n > BAS_GEOM_MAX_VERTICES) std::abort();
        }
        bas_flagged_polyline out;
        zep_bas_intersect_polyline(core, &box.ll, &box.ur, &pl, nullptr, &out);
        // Clipping may yield at most two points for each input point, so ten points may give up to
        // twenty.
        if (out.npoints > 2 * pl.npoints) std::abort();
        zep_bas_free(core, out.p);
        zep_bas_free(core, out.flags);
    });
    zep_bas_vtr_delete(path);
    if (failed) zep_bas_rethrow(core);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    const char *name = names[sel % 5];
    // The input may close the brace itself and go on with further options. Byte 8 picks "line" (8
    // % 5 = 3), and 8 >> 3 = 1 makes its path curved; byte 7 picks "curve" but builds straight
    // lines.
    std::string list = std::string(name) + "={" + text_of(data, size) + "}";
    core.run([&] {
        bas_resopt *ro = zep_bas_parse_optionlist(core, list.c_str(), table, 1);
        void *vals = nullptr;
        int n = zep_bas_get_optvalues(name, ro, nullptr, 0, &vals);
        // The values are used before the option list they were taken from is cleaned up.
        for (int i = 0; i < n; ++i) exercise(core, static_cast<bas_polyline *>(vals)[i], sel >> 3);
        zep_bas_cleanup_optionlist(core, ro);
    });
    return 0;
}
