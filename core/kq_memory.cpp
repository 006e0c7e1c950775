// Memory of the core: every block goes through the procedures chosen at core
// creation and carries the caller's name for the out-of-memory message.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bas_core.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"

namespace {

// Never returns, so the allocators can use their block after the check without a further test.
[[noreturn]] void out_of_memory(bas_core *core, size_t size, const char *caller) {
    zep_bas_raise(core, BAS_E_NOMEM, caller, size);
}

// The system allocator is called directly: this path runs in hot loops.
inline void *call_alloc(bas_core_priv *pr, size_t size, const char *caller) {
    // With the default procedure in place the opaque pointer and the caller's name are not needed.
    // zep_bas_free makes the matching choice for freeproc, so a core that replaces one of the two
    // procedures must replace the other as well.
    return pr->allocproc == zep_bas_default_malloc ? std::malloc(size)
                                                   : pr->allocproc(pr->opaque, size, caller);
}

// Tests the logger pointer first, which keeps the cost of a core without logging to one comparison
// per call.
inline bool logg_memory(bas_core *core, int level) {
    return core->logg && zep_bas_logg_is_enabled(core, level, bas_lc_memory);
}

}  // namespace

// Never returns null: a size of 0 and a failed allocation both raise, the latter with the caller's
// name and the size in the message.
void *zep_bas_malloc_impl(bas_core *core, size_t size, const char *caller) {
    if (logg_memory(core, 1)) zep_bas_logg(core, "\ttry to malloc %zu bytes\n", size);
    if (size == 0) zep_bas_raise(core, BAS_E_ALLOC_ZERO, caller);
    void *mem = call_alloc(core->priv, size, caller);
    if (!mem) out_of_memory(core, size, caller);
    if (logg_memory(core, 1))
        zep_bas_logg(core, "\t%p malloced, size=%zu, called from \"%s\"\n", mem, size, caller);
    return mem;
}

void *zep_bas_calloc_impl(bas_core *core, size_t size, const char *caller) {
    if (logg_memory(core, 1)) zep_bas_logg(core, "\ttry to calloc %zu bytes\n", size);
    if (size == 0) zep_bas_raise(core, BAS_E_ALLOC_ZERO, caller);
    void *mem = call_alloc(core->priv, size, caller);
    if (!mem) out_of_memory(core, size, caller);
    // Callers rely on the zeroes: cleanup code frees the pointers of half-filled structures, and
    // those not yet set must be null.
    std::memset(mem, 0, size);
    if (logg_memory(core, 1))
        zep_bas_logg(core, "\t%p calloced, size=%zu, called from \"%s\"\n", mem, size, caller);
    return mem;
}

// A null block is allocated afresh, so growing arrays can start from null, as the option entries
// in store_entry do. When the call raises, the caller's own pointer has not been changed.
void *zep_bas_realloc_impl(bas_core *core, void *mem, size_t size, const char *caller) {
    if (logg_memory(core, 1)) zep_bas_logg(core, "\ttry to realloc %p to %zu bytes\n", mem, size);
    if (size == 0) zep_bas_raise(core, BAS_E_ALLOC_ZERO, caller);
    // The old address is logged before the call, because the block may no longer exist afterwards;
    // the new address follows in a line of its own.
    if (logg_memory(core, 1)) zep_bas_logg(core, "\t%p realloced to\n", mem);
    bas_core_priv *pr = core->priv;
    void *grown = mem ? pr->reallocproc(pr->opaque, mem, size, caller)
                      : pr->allocproc(pr->opaque, size, caller);
    if (!grown) out_of_memory(core, size, caller);
    if (logg_memory(core, 1))
        zep_bas_logg(core, "\t%p new, size=%zu, called from \"%s\"\n", grown, size, caller);
    return grown;
}

// A null core or a null block is ignored, which lets destructors and error paths free their fields
// without testing each one.
void zep_bas_free(bas_core *core, void *mem) {
    if (!core) return;
    if (logg_memory(core, 1)) zep_bas_logg(core, "\t%p freed\n", mem);
    if (!mem) return;
    bas_core_priv *pr = core->priv;
    if (pr->freeproc == zep_bas_default_free)
        std::free(mem);
    else
        pr->freeproc(pr->opaque, mem);
}

// The ISO variants follow the C convention instead of raising: a size of 0 and a failed allocation
// return null, and the caller must check. They call the core's procedures without the shortcut for
// the default ones.
void *zep_bas_iso_malloc_impl(bas_core *core, size_t size, const char *caller) {
    if (logg_memory(core, 1)) zep_bas_logg(core, "\ttry to ISO malloc %zu bytes\n", size);
    if (size == 0) return nullptr;
    void *mem = core->priv->allocproc(core->priv->opaque, size, caller);
    if (mem && logg_memory(core, 1))
        zep_bas_logg(core, "\t%p ISO malloced, size=%zu, called from \"%s\"\n", mem, size, caller);
    return mem;
}

void *zep_bas_iso_calloc_impl(bas_core *core, size_t size, const char *caller) {
    if (logg_memory(core, 1)) zep_bas_logg(core, "\ttry to ISO calloc %zu bytes\n", size);
    if (size == 0) return nullptr;
    void *mem = core->priv->allocproc(core->priv->opaque, size, caller);
    if (!mem) return nullptr;
    std::memset(mem, 0, size);
    if (logg_memory(core, 1))
        zep_bas_logg(core, "\t%p ISO calloced, size=%zu, called from \"%s\"\n", mem, size, caller);
    return mem;
}

// Passes a null block or a size of 0 straight on to the realloc procedure, unlike
// zep_bas_realloc_impl, which handles both itself.
void *zep_bas_iso_realloc_impl(bas_core *core, void *mem, size_t size, const char *caller) {
    if (logg_memory(core, 1)) {
        zep_bas_logg(core, "\ttry to ISO realloc %p to %zu bytes\n", mem, size);
        zep_bas_logg(core, "\t%p realloced to\n", mem);
    }
    void *grown = core->priv->reallocproc(core->priv->opaque, mem, size, caller);
    if (grown && logg_memory(core, 1))
        zep_bas_logg(core, "\t%p ISO realloced, size=%zu, called from \"%s\"\n", grown, size, caller);
    return grown;
}

char *zep_bas_strdup(bas_core *core, const char *text, const char *caller) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    // two NUL bytes, as every copy of the core, so UTF-16 copies stay ended
    char *copy = static_cast<char *>(zep_bas_malloc_impl(core, n + 2, caller));
    // Copies the text with its own NUL; the next line adds the second one. "abc" thus takes 5
    // bytes: three letters and two NUL bytes.
    std::memcpy(copy, text, n + 1);
    copy[n + 1] = 0;
    return copy;
}

// ---------------------------------------------------------------------------
// Temporary memory

void zep_bas_insert_mem_tmp(bas_core *core, void *mem, void *opaque, bas_tmdestructor destructor) {
    bas_core_priv *pr = core->priv;
    // The list grows by 20 entries at a time, from 0 to 20 to 40. The new capacity is stored only
    // after the allocation has succeeded, so that a raise leaves list and capacity in step.
    if (pr->tm_count == pr->tm_capacity) {
        int ncap = pr->tm_capacity + 20;
        size_t bytes = static_cast<size_t>(ncap) * sizeof(bas_tmlist_entry);
        pr->tm_list = static_cast<bas_tmlist_entry *>(
            pr->tm_list ? zep_bas_realloc_impl(core, pr->tm_list, bytes, "bas_tmlist_grow")
                        : zep_bas_malloc_impl(core, bytes, "bas_tmlist_grow"));
        pr->tm_capacity = ncap;
    }
    if (logg_memory(core, 2)) zep_bas_logg(core, "\tTemporary memory %p was created\n", mem);
    pr->tm_list[pr->tm_count++] = bas_tmlist_entry{mem, destructor, opaque};
}

namespace {

// Growing the list may raise while the new block is not yet on it. The guard frees the block in
// that case and gives it up once the list has taken it over.
void *register_tmp(bas_core *core, void *mem, void *opaque, bas_tmdestructor destructor) {
    bas_mem<void> owned{core, mem};
    zep_bas_insert_mem_tmp(core, mem, opaque, destructor);
    return owned.release();
}

// Searches from the end, so a block registered last is found at the first step. Returns -1 for a
// block that is not on the list.
int find_tmp(bas_core_priv *pr, void *mem) {
    for (int i = pr->tm_count - 1; i >= 0; --i)
        if (pr->tm_list[i].mem == mem) return i;
    return -1;
}

}  // namespace

void *zep_bas_malloc_tmp_impl(bas_core *core, size_t size, void *opaque,
                              bas_tmdestructor destructor, const char *caller) {
    return register_tmp(core, zep_bas_malloc_impl(core, size, caller), opaque, destructor);
}

void *zep_bas_calloc_tmp_impl(bas_core *core, size_t size, void *opaque,
                              bas_tmdestructor destructor, const char *caller) {
    return register_tmp(core, zep_bas_calloc_impl(core, size, caller), opaque, destructor);
}

void *zep_bas_realloc_tmp_impl(bas_core *core, void *mem, size_t size, const char *caller) {
    bas_core_priv *pr = core->priv;
    // The entry is looked up under the old address, before the block moves. Only its address is
    // updated afterwards; destructor and opaque pointer stay as registered.
    int i = find_tmp(pr, mem);
    if (i < 0) zep_bas_raise(core, BAS_E_REALLOC_TMP, caller);
    void *grown = zep_bas_realloc_impl(core, mem, size, caller);
    pr->tm_list[i].mem = grown;
    return grown;
}

void zep_bas_free_tmp(bas_core *core, void *mem) {
    if (logg_memory(core, 2)) zep_bas_logg(core, "\tTemporary memory %p to be freed\n", mem);
    if (!mem) return;
    bas_core_priv *pr = core->priv;
    int i = find_tmp(pr, mem);
    if (i < 0) zep_bas_raise(core, BAS_E_FREE_TMP);
    // The entry is copied and taken off the list before its destructor runs, because a destructor
    // may register or free other temporary blocks and so move the entries.
    bas_tmlist_entry e = pr->tm_list[i];
    std::memmove(pr->tm_list + i, pr->tm_list + i + 1,
                 static_cast<size_t>(pr->tm_count - i - 1) * sizeof(bas_tmlist_entry));
    --pr->tm_count;
    // The destructor releases what the block refers to and still needs the block's content. The
    // block itself is freed here afterwards, so a destructor must not free it.
    if (e.destructor) e.destructor(e.opaque, e.mem);
    zep_bas_free(core, e.mem);
}

void zep_bas_tmlist_cleanup(bas_core *core) {
    bas_core_priv *pr = core->priv;
    // a destructor may register or free temporary blocks itself: take the
    // entries one by one from the front
    int i = 0;
    // The count is read anew on each turn, so blocks that a destructor registers are handled too.
    // The entry is copied because such a registration may reallocate the list.
    while (i < pr->tm_count) {
        bas_tmlist_entry e = pr->tm_list[i++];
        if (e.destructor) e.destructor(e.opaque, e.mem);
        zep_bas_free(core, e.mem);
    }
    // The array itself is kept, with its capacity, for the next temporary blocks.
    pr->tm_count = 0;
}
