// ICC profiles from documents: the structural check, lcms2's reading, the
// description and the ID must neither crash nor leak, and a description is
// well-formed UTF-8.
#include <cstdlib>

#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_icc.h"

using namespace zep_fuzz::detail;

// The same bytes go through two independent runs on one core, and the second, which opens and
// reads the profile, does not look at what the first found.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    core.run([&] { zep_bas_check_icc_profile(core, data, size); });
    core.run([&] {
        bas_icc_profile p{};
        // The guard exists before the handles are made, so the early return after a failed read
        // still passes p to the cleanup.
        bas_owner<bas_icc_profile, zep_bas_cleanup_icc> guard{core, &p};
        p.profile_data = data;
        p.icm_file = zep_bas_new_icmFileMem(core, data, size);
        p.icm_alloc = zep_bas_new_bas_icmAlloc(core);
        p.icc = zep_bas_new_icc_a(core, p.icm_alloc);
        if (zep_bas_icc_read(p.icc, p.icm_file) != 0) return;
        char *text = nullptr;
        int len = 0;
        if (zep_bas_get_icc_profile_desc(core, &p, &text, &len) == 0) {
            // A zero return promises a non-null text with a positive length.
            if (!text || len <= 0) std::abort();
            if (!zep_bas_utf8_wellformed(reinterpret_cast<const unsigned char *>(text),
                                         static_cast<size_t>(len)))
                std::abort();
            unsigned char id[16];
            zep_bas_compute_icc_id(core, text, 0, data, size, id);
            // The text is not part of p, so it is freed here.
            zep_bas_free(core, text);
        }
    });
    return 0;
}
