// The core's quicksort, shared by zep_bas_qsort, zep_bas_qsort_sc
// and zep_bas_vtr_sort. Internal to the core.
//
// Ops provides:
//   int cmp(ptrdiff_t a, ptrdiff_t b)   compare the items at two positions
//   void swap(ptrdiff_t a, ptrdiff_t b) exchange the items at two positions
//
// Median of three (smallest to lo, median to hi as the pivot, largest to the
// middle), partition with two scans, recursion on the smaller side only.
//
// Both partition scans are bounded:
// the left scan stops at the pivot position hi, the right scan at lo. With a
// comparison that is a strict weak order the bounds are never the reason a
// scan stops (the median-of-three sentinels stop it first), so the result is
// the classic algorithm; with a broken comparison (NaN coordinates, a random
// answer) the sort still only touches positions lo .. hi and terminates.
#ifndef ZEP_CORE_BAS_SORT_H
#define ZEP_CORE_BAS_SORT_H

#include <cstddef>

namespace zep_bas_detail {

template <class Ops>
void quicksort(Ops &ops, ptrdiff_t lo, ptrdiff_t hi) {
    while (hi - lo >= 2) {  // at least three items
        ptrdiff_t mid = lo + (hi - lo) / 2;
        if (ops.cmp(lo, mid) > 0) ops.swap(lo, mid);
        if (ops.cmp(mid, hi) > 0) ops.swap(mid, hi);
        if (ops.cmp(lo, mid) > 0) ops.swap(lo, mid);
        ops.swap(mid, hi);  // median to hi: the pivot; largest in the middle

        ptrdiff_t i = lo - 1, j = hi;
        for (;;) {
            while (++i < hi && ops.cmp(i, hi) < 0) {
            }
            while (--j > lo && ops.cmp(hi, j) < 0) {
            }
            if (j <= i) break;
            ops.swap(i, j);
        }
        if (i != hi) ops.swap(i, hi);

        if (i - lo < hi - i) {
            if (i - 1 > lo) quicksort(ops, lo, i - 1);
            lo = i + 1;
        } else {
            if (hi > i + 1) quicksort(ops, i + 1, hi);
            hi = i - 1;
        }
    }
    if (hi - lo == 1 && ops.cmp(lo, hi) > 0) ops.swap(lo, hi);
}

}  // namespace zep_bas_detail

#endif
