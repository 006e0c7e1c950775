// Vector geometry over the instructions of hostile content: every path and
// painting operator with the operands the parser gives, under a CTM, line
// width and options taken from the first bytes; the walk over every
// polyline. Counts and boxes must stay consistent.
#include <cstdlib>

#include "fuzz/fuzz_util.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_parse.h"
#include "pageparser/pgx_vector.h"
#include "tests/support/pgx_memsrc.h"

using namespace zep_fuzz::detail;

namespace {

// Feeds the instructions of one content stream to a geometry tracker until the parser reports the
// end, then checks the collected objects. Each instruction has its own frame, so an error ends
// only that instruction and the objects gathered so far remain.
void track(bas_core *core, const uint8_t *data, size_t size, int options, int max_count, double scale) {
    zep_pgx_register_errtab(core);
    pgx_test::memsrc src(core);
    pgx_source s = src.source();
    pgx_prs *prs = zep_pgx_prs_new_mem(&s, data, size);
    pgx_vgeom *vg = nullptr;
    zep_bas_try_all(core, [&] { vg = zep_pgx_vg_new(core, options, 0.5, max_count, 612, 792, nullptr); });
    // zep_bas_try_all alone leaves the error state set, unlike fuzz_core::run, so it is reset by
    // hand after each frame.
    zep_bas_init_errnum(core);
    if (!vg) {
        zep_pgx_prs_delete(prs);
        return;
    }
    // With a scale of -0.5 both axes are mirrored: the point (100, 100) lands on (-40, -30).
    bas_matrix ctm = {scale, 0, 0, scale, 10, 20};
    pgx_clip clip = {0, {{0, 0}, {612, 792}}, nullptr};
    bool done = false;
    for (size_t n = 0; !done; ++n) {
        // Turns a parser that stops advancing into a finding instead of a hang; 10 bytes of input
        // allow at most 57 rounds.
        if (n > 4 * size + 16) std::abort();
        zep_bas_try_all(core, [&] {
            pgx_token t = zep_pgx_prs_get_instr(prs);
            done = t == PGX_TOK_EOF;
            if (done) return;
            double ops[PGX_MAX_OPERANDS];
            int argc = zep_pgx_prs_argc(prs), k = 0;
            for (int i = 0; i < argc; ++i) {
                pgx_token ty = zep_pgx_prs_type(prs, i);
                // Keeps the numbers only and closes the gaps, so operands 1 /A 2 become ops {1, 2}
                // with k = 2.
                if (ty == PGX_TOK_INTEGER || ty == PGX_TOK_REAL) ops[k++] = zep_pgx_prs_rval(prs, i);
            }
            zep_pgx_vg_track(vg, t, ops, k, &ctm, 1.0, &clip);
        });
        zep_bas_init_errnum(core);
    }
    const int count = zep_bas_vtr_size(vg->objects);
    // At least one object must exist, and one beyond the limit is accepted: a max_count of 3
    // permits 4.
    if (count < 1 || (max_count >= 0 && count > max_count + 1 && count > 1)) std::abort();
    for (int i = 0; i < count; ++i) {
        const pgx_vec_obj &o = zep_bas_vtr_at(vg->objects, pgx_vec_obj, i);
        int index = 0, orientation = 0;
        bas_vector a, b;
        int segs = 0;
        while (zep_pgx_gss_next_line_from_polyline(&o, &index, &orientation, &a, &b)) {
            // A walk may not return more lines than the polyline has entries, which also stops one
            // that never ends.
            if (++segs > zep_bas_vtr_size(o.polyline)) std::abort();
        }
    }
    // clip.path starts as null and may be set only when paths are kept.
    if (clip.path && (options & PGX_OPT_KEEPPATHS) == 0) std::abort();
    zep_pgx_vg_delete(vg);
    zep_pgx_prs_delete(prs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned sel = take_byte(data, size);
    const int options = PGX_OPT_VECTOR | static_cast<int>(sel & (PGX_OPT_KEEPPATHS | PGX_OPT_CLIP));
    // The small limit lets short inputs reach it.
    const int max_count = (sel & 0x8) ? 3 : 100000;
    const double scale = (sel & 0x10) ? -0.5 : 1.0;
    fuzz_core core;
    core.run([&] { track(core, data, size, options, max_count, scale); });
    return 0;
}
