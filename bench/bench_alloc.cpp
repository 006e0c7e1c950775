// Fixed allocator thresholds for every benchmark of this binary. The C
// library adapts its mmap and trim thresholds to the blocks freed so far, so a
// container whose buffers cross them (a std::vector of 64 Ki ints ends in a
// 256 KiB buffer) pays page faults on every round or on none depending on
// which benchmarks ran before it; fixed thresholds make every round reuse heap
// memory, whatever the order.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

struct fixed_thresholds {
    fixed_thresholds() {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
} fixed;

}  // namespace
#endif
