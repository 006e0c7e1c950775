// Binary search over a sorted table seen only through a comparison of the
// key with row i (negative: the key sorts before the row), so tables of any
// row type share one loop.
#ifndef ZEP_CORE_BAS_BSEARCH_H
#define ZEP_CORE_BAS_BSEARCH_H

namespace zep_bas_detail {

// index of some row equal to the key, -1 when none
template <class Cmp>
int bsearch_any(int size, Cmp cmp) {
    int lo = 0, hi = size - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = cmp(mid);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// index of the first of the rows equal to the key, -1 when none
template <class Cmp>
int bsearch_first(int size, Cmp cmp) {
    int lo = 0, hi = size - 1, hit = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = cmp(mid);
        if (c <= 0) {
            if (c == 0) hit = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return hit;
}

}  // namespace zep_bas_detail

#endif
