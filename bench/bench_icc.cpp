// ICC profiles are read once per profile in a document: the structural
// check and lcms2's reading of the header and tag table through the core's
// allocator and a memory file, against lcms2's own cmsOpenProfileFromMem
// with its default allocator; and the profile ID against lcms2's
// cmsMD5computeID. Profile: ghostscript's sRGB (Debian libgs-common).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <lcms2.h>

#include "core/bas_core.h"
#include "pdfsupport/bas_icc.h"

namespace {

// Compares reading, describing and hashing an ICC profile through the core's layer with the same
// jobs done by direct lcms2 calls. Each benchmark builds its own fixture, which holds a fresh core
// and the whole profile in memory, so no file access falls inside a timed loop. If the profile
// could not be read, the vector is empty and the benchmark reports that and returns before its
// loop.
struct icc_fixture {
    bas_core *core;
    std::vector<unsigned char> profile;
    icc_fixture() {
        core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
        zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); });
        std::ifstream in("/usr/share/color/icc/ghostscript/srgb.icc", std::ios::binary);
        // A stream that failed to open yields no characters, so a missing file shows up as an
        // empty vector and not as an error here.
        profile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~icc_fixture() { zep_bas_delete_core(core); }
};

void BM_IccCheck(benchmark::State &state) {
    icc_fixture f;
    if (f.profile.empty()) return state.SkipWithError("libgs-common is not installed");
    for (auto _ : state)
        benchmark::DoNotOptimize(zep_bas_check_icc_profile(f.core, f.profile.data(), f.profile.size()));
}
BENCHMARK(BM_IccCheck);

void BM_IccCheckPeerLcms(benchmark::State &state) {
    icc_fixture f;
    if (f.profile.empty()) return state.SkipWithError("libgs-common is not installed");
    for (auto _ : state) {
        cmsHPROFILE h =
            cmsOpenProfileFromMem(f.profile.data(), static_cast<cmsUInt32Number>(f.profile.size()));
        benchmark::DoNotOptimize(h);
        // Closing is inside the loop, since each iteration opens a new handle; its cost is part of
        // the result.
        cmsCloseProfile(h);
    }
}
BENCHMARK(BM_IccCheckPeerLcms);

// the same with a context of its own per call, as the layer has
void BM_IccCheckPeerLcmsContext(benchmark::State &state) {
    icc_fixture f;
    if (f.profile.empty()) return state.SkipWithError("libgs-common is not installed");
    for (auto _ : state) {
        cmsContext ctx = cmsCreateContext(nullptr, nullptr);
        cmsHPROFILE h = cmsOpenProfileFromMemTHR(ctx, f.profile.data(),
                                                 static_cast<cmsUInt32Number>(f.profile.size()));
        benchmark::DoNotOptimize(h);
        // The profile lives in the context, so it has to be closed before the context is deleted.
        cmsCloseProfile(h);
        cmsDeleteContext(ctx);
    }
}
BENCHMARK(BM_IccCheckPeerLcmsContext);

void BM_IccDescription(benchmark::State &state) {
    icc_fixture f;
    if (f.profile.empty()) return state.SkipWithError("libgs-common is not installed");
    for (auto _ : state) {
        // Zeroed first, so that fields not set below hold null or zero when the cleanup sees the
        // structure.
        bas_icc_profile p{};
        p.profile_data = f.profile.data();
        p.icm_file = zep_bas_new_icmFileMem(f.core, f.profile.data(), f.profile.size());
        p.icm_alloc = zep_bas_new_bas_icmAlloc(f.core);
        // The allocator must exist before this call, which receives it. All three objects are made
        // anew in each iteration and handed to zep_bas_cleanup_icc through p.
        p.icc = zep_bas_new_icc_a(f.core, p.icm_alloc);
        char *text = nullptr;
        int len = 0;
        // The description is asked for only after a read that returned 0; otherwise text stays
        // null and the release below is skipped.
        if (zep_bas_icc_read(p.icc, p.icm_file) == 0)
            zep_bas_get_icc_profile_desc(f.core, &p, &text, &len);
        benchmark::DoNotOptimize(text);
        // The text is released through the same core that was passed when it was requested.
        if (text) zep_bas_free(f.core, text);
        zep_bas_cleanup_icc(&p);
    }
}
BENCHMARK(BM_IccDescription);

void BM_IccDescriptionPeerLcms(benchmark::State &state) {
    icc_fixture f;
    if (f.profile.empty()) return state.SkipWithError("libgs-common is not installed");
    for (auto _ : state) {
        // Opened again in each iteration, because the other side also reads the profile anew each
        // time.
        cmsHPROFILE h =
            cmsOpenProfileFromMem(f.profile.data(), static_cast<cmsUInt32Number>(f.profile.size()));
        char buf[256];
        benchmark::DoNotOptimize(
            cmsGetProfileInfoASCII(h, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, buf, sizeof buf));
        cmsCloseProfile(h);
    }
}
BENCHMARK(BM_IccDescriptionPeerLcms);

void BM_IccId(benchmark::State &state) {
    icc_fixture f;
    if (f.profile.empty()) return state.SkipWithError("libgs-common is not installed");
    // Sixteen bytes, the size of an MD5 digest.
    unsigned char id[16];
    for (auto _ : state) {
        zep_bas_compute_icc_id(f.core, "sRGB", 0, f.profile.data(), f.profile.size(), id);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_IccId);

// lcms2 writes the profile out again and hashes that
void BM_IccIdPeerLcms(benchmark::State &state) {
    icc_fixture f;
    if (f.profile.empty()) return state.SkipWithError("libgs-common is not installed");
    // Opened once outside the loop, so only the computing of the ID is timed, as on the other
    // side, where the bytes are already in memory.
    cmsHPROFILE h =
        cmsOpenProfileFromMem(f.profile.data(), static_cast<cmsUInt32Number>(f.profile.size()));
    for (auto _ : state) benchmark::DoNotOptimize(cmsMD5computeID(h));
    cmsCloseProfile(h);
}
BENCHMARK(BM_IccIdPeerLcms);

}  // namespace
