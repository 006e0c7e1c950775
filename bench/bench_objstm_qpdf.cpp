// The qpdf peer of bench_objstm.cpp: the same files opened from memory by
// qpdf's library and every object resolved. Compiled as C++17 (qpdf's
// headers do not compile as C++20 with clang).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include "bench/bench_qpdf_open.h"

const std::vector<std::string> &zep_bench_objstm_files();

namespace {

void BM_ObjStmQpdfOpenAndReadAll(benchmark::State &state) {
    zep_bas_detail::bench_qpdf_open_files(state, zep_bench_objstm_files());
}
BENCHMARK(BM_ObjStmQpdfOpenAndReadAll)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
