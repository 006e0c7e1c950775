// An allocator for test cores that counts the blocks one caller takes and
// can refuse the k-th of them, to drive the out-of-memory paths.
#ifndef ZEP_TESTS_SUPPORT_ZEP_ALLOC_H
#define ZEP_TESTS_SUPPORT_ZEP_ALLOC_H

#include <cstdlib>
#include <cstring>
#include <set>

struct counting_alloc {
    const char *caller_prefix;  // callers whose names start with this are counted
    size_t allocs = 0;
    size_t fail_at = 0;     // 0: never
    std::set<void *> live;  // counted blocks not yet freed
    explicit counting_alloc(const char *prefix) : caller_prefix(prefix) {}
    static void *alloc(void *op, size_t size, const char *caller) {
        auto *c = static_cast<counting_alloc *>(op);
        bool counted = std::strncmp(caller, c->caller_prefix, std::strlen(c->caller_prefix)) == 0;
        if (counted && ++c->allocs == c->fail_at) return nullptr;
        void *m = std::malloc(size);
        if (counted) c->live.insert(m);
        return m;
    }
    static void *realloc(void *, void *mem, size_t size, const char *) {
        return std::realloc(mem, size);
    }
    static void free(void *op, void *mem) {
        static_cast<counting_alloc *>(op)->live.erase(mem);
        std::free(mem);
    }
};

#endif
