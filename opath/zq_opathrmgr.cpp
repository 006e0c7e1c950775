// Resource stores: one class template per store and per stored record, no
// virtual functions, reached through the dispatch table.
#include <climits>
#include <deque>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "opath/opx_resmgr.h"
#include "pdfimport/imx_nav.h"

namespace {

// Container memory comes from the core; its out-of-memory error names the
// operation that asked.
template <class T>
struct core_alloc {
    using value_type = T;
    // Handed to the core as the name of the requesting operation. It plays no part in ownership,
    // so equality ignores it.
    bas_core *core;
    const char *caller;
    core_alloc(bas_core *c, const char *name) : core(c), caller(name) {}
    // Containers rebind the allocator to their own node and bucket types through this conversion,
    // so both the core and the name must carry over.
    template <class U>
    core_alloc(const core_alloc<U> &o) : core(o.core), caller(o.caller) {}
    T *allocate(std::size_t n) {
        // Without this test the product below could wrap and yield a block smaller than the
        // container believes it has. The exception is turned into a core error by guarded().
        if (n > SIZE_MAX / sizeof(T)) throw std::length_error("allocation size");
        return static_cast<T *>(zep_bas_malloc_impl(core, n * sizeof(T), caller));
    }
    void deallocate(T *p, std::size_t) noexcept { zep_bas_free(core, p); }
    template <class U>
    bool operator==(const core_alloc<U> &o) const {
        // Equal means that a block taken through one allocator may be freed through the other,
        // which depends on the core alone.
        return core == o.core;
    }
};

// Room for one more element, growing geometrically.
template <class V>
void grow(V &v) {
    // Capacity runs 0, 8, 16, 32 and so on. Reserving just one more slot each time could move the
    // whole vector on every add.
    if (v.size() == v.capacity()) v.reserve(v.capacity() < 8 ? 8 : v.capacity() * 2);
}

// Also the exit for broken store rules: a duplicate location, an id out of range, a pop from an
// empty store. Being noreturn, it lets callers omit a return value after it.
[[noreturn]] void container_failed(bas_core *core, int line) {
    zep_bas_raise(core, BAS_E_ASSERT, "zq_opathrmgrcpp", line);
}

// Container failures other than the core's own errors become 1926.
template <class F>
auto guarded(bas_core *core, int line, F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception &) {
        container_failed(core, line);
    }
}

// Locations that loc_equal calls equal must hash alike, so a change here has to be checked against
// zep_imx_src_equ_loc. With a masked type of 1, id 5 and offset 12, mix is 10 ^ 12 = 6 and the
// result is 1048576 ^ 3 = 1048579. The shift drops the lowest bit, so offset 13 gives the same
// hash and the two are left to loc_equal.
struct loc_hash {
    std::size_t operator()(const imx_fileloc &l) const noexcept {
        const uint64_t type = static_cast<uint64_t>(l.fl_type & IMX_FL_TYPEMASK);
        if (type == 0) return 0;  // invalid locations are all equal
        const uint64_t mix = (static_cast<uint64_t>(l.fl_id) * 2u) ^ static_cast<uint64_t>(l.fl_offs);
        return static_cast<std::size_t>((type << 20) ^ (mix >> 1));
    }
};
struct loc_equal {
    bool operator()(const imx_fileloc &a, const imx_fileloc &b) const noexcept {
        return zep_imx_src_equ_loc(&a, &b) != 0;
    }
};

// Wraps a plain record so that a container can own it: Reclaim runs on the fresh record at
// construction, Release on destruction. Both are template arguments, so each record type gets
// direct calls and no stored pointers.
template <class T, void (*Reclaim)(T *), void (*Release)(bas_core *, T *)>
struct opath_resource_cpp {
    T rec;  // first: a record pointer is the stored record's address
    int id = -1;
    // Stays null until add() has filled the record in. A record destroyed before that point is not
    // passed to Release.
    bas_core *core = nullptr;
    opath_resource_cpp() { Reclaim(&rec); }
    ~opath_resource_cpp() {
        if (core) Release(core, &rec);
    }
    // A copy would lead to Release running twice on the same contents. The containers therefore
    // have to construct records in place.
    opath_resource_cpp(const opath_resource_cpp &) = delete;
    opath_resource_cpp &operator=(const opath_resource_cpp &) = delete;
};

// One per id. A queue record is found by qpos, a map record by loc; the field that does not apply
// stays zeroed.
struct index_entry {
    int in_queue;
    imx_fileloc loc;
    std::size_t qpos;
};

// Records with a location live in map_, those without in queue_, and index_ ties both to one run
// of ids: an id is a position in index_. For example, adds with no location, location A and no
// location get ids 0, 1 and 2, with queue positions 0 and 1 for the first and last. Map nodes do
// not move on a rehash, nor deque elements on a push or pop at the end, so a record pointer holds
// until that record is popped or the store is destroyed.
template <class R>
class opath_resource {
  public:
    opath_resource(bas_core *core, const char *add_name)
        : core_(core),
          map_(16, loc_hash(), loc_equal(), core_alloc<std::pair<const imx_fileloc, R>>(core, add_name)),
          queue_(core_alloc<R>(core, add_name)),
          index_(core_alloc<index_entry>(core, add_name)) {}

    R *add(const imx_fileloc *loc, int *id) {
        grow(index_);  // nothing below fails after an insert
        R *r;
        index_entry e{};
        if (loc) {
            // A location can be stored once. A duplicate is refused before index_ changes, and
            // try_emplace leaves the record already there untouched.
            auto [it, fresh] = map_.try_emplace(*loc);
            if (!fresh) container_failed(core_, __LINE__);
            r = &it->second;
            r->rec.loc = *loc;
            e.in_queue = 0;
            e.loc = *loc;
        } else {
            // Built in place because records cannot be copied or moved.
            queue_.emplace_back();
            r = &queue_.back();
            r->rec.loc = imx_fileloc{};
            e.in_queue = 1;
            e.qpos = queue_.size() - 1;
        }
        // Taken before the push below, so the id equals the position the new entry is about to
        // get.
        r->id = static_cast<int>(index_.size());
        r->core = core_;
        index_.push_back(e);
        *id = r->id;
        return r;
    }
    // Undoes the latest add, whichever container it went to. Queue records are appended in id
    // order, so if the last entry is a queue record it is the one at the back of queue_.
    void pop() {
        if (index_.empty()) container_failed(core_, __LINE__);
        const index_entry &e = index_.back();
        if (e.in_queue)
            queue_.pop_back();
        else
            map_.erase(e.loc);
        // Must come last, since e refers to this entry and supplies the key for the erase.
        index_.pop_back();
    }
    R *get_by_id(int id) {
        if (id < 0 || static_cast<std::size_t>(id) >= index_.size()) container_failed(core_, __LINE__);
        const index_entry &e = index_[static_cast<std::size_t>(id)];
        if (e.in_queue) return &queue_[e.qpos];
        auto it = map_.find(e.loc);
        if (it == map_.end()) container_failed(core_, __LINE__);
        return &it->second;
    }
    // Returns -1 for an unknown location. Records added without a location cannot be found this
    // way.
    int get_by_loc(const imx_fileloc *loc) const {
        auto it = map_.find(*loc);
        return it == map_.end() ? -1 : it->second.id;
    }
    // Visits the records that have a location, in the hash table's order and not by id. The
    // visitor must not add or pop in this store, as that could invalidate the iteration.
    void foreach (opath_res_visitor visitor, void *user) {
        for (auto &kv : map_) visitor(core_, &kv.second.rec, user);
    }
    int count() const { return static_cast<int>(index_.size()); }
    // Index first, then queue records, then map records.
    ~opath_resource() {
        // The map records go after this body, when map_ itself is destroyed.
        index_.clear();
        while (!queue_.empty()) queue_.pop_back();
    }

  private:
    bas_core *core_;
    std::unordered_map<imx_fileloc, R, loc_hash, loc_equal, core_alloc<std::pair<const imx_fileloc, R>>> map_;
    std::deque<R, core_alloc<R>> queue_;
    std::vector<index_entry, core_alloc<index_entry>> index_;
};

template <class T>
void nop_release(bas_core *, T *) {}

using cs_rec = opath_resource_cpp<opath_colorspace_hl_s, zep_opath_cs_reclaim_hl, nop_release>;
using eg_rec = opath_resource_cpp<opath_extgstate_s, zep_opath_eg_reclaim, nop_release>;
using fn_rec = opath_resource_cpp<opath_font_s, zep_opath_fn_reclaim, zep_opath_fn_release>;
using im_rec = opath_resource_cpp<opath_image_hl_s, zep_opath_im_reclaim_hl, zep_opath_im_release_hl>;
using pt_rec = opath_resource_cpp<opath_pattern_s, zep_opath_pt_reclaim, zep_opath_pt_release>;
using pr_rec = opath_resource_cpp<opath_property_s, zep_opath_pr_reclaim, nop_release>;
using sh_rec = opath_resource_cpp<opath_shading_s, zep_opath_sh_reclaim, nop_release>;
using tm_rec = opath_resource_cpp<opath_template_s, zep_opath_tm_reclaim, zep_opath_tm_release>;

}  // namespace

// Declaration order fixes the order of construction and, reversed, of destruction. Moving a member
// changes which store is released first.
struct opath_resmgr_s {
    bas_core *core;
    opath_resource<cs_rec> cs;
    opath_resource<eg_rec> eg;
    opath_resource<fn_rec> fn;
    opath_resource<im_rec> im;
    opath_resource<pt_rec> pt;
    opath_resource<pr_rec> pr;
    opath_resource<sh_rec> sh;
    opath_resource<tm_rec> tm;
    explicit opath_resmgr_s(bas_core *c)
        : core(c), cs(c, "cs_add"), eg(c, "eg_add"), fn(c, "fn_add"), im(c, "im_add"), pt(c, "pt_add"),
          pr(c, "pr_add"), sh(c, "sh_add"), tm(c, "tm_add") {}
};

opath_resmgr_s *zep_opath_resmgr_new(bas_core *core) {
    // Raw core memory plus placement new, so zep_opath_resmgr_delete has to pair an explicit
    // destructor call with a free.
    void *mem = zep_bas_malloc_impl(core, sizeof(opath_resmgr_s), "opath_resmgr_new");
    // the stores allocate nothing before their first add
    return guarded(core, __LINE__, [&] { return new (mem) opath_resmgr_s(core); });
}

void zep_opath_resmgr_delete(opath_resmgr_s *mgr) {
    if (!mgr) return;
    // Copied out first because mgr's members are gone once the destructor has run.
    bas_core *core = mgr->core;
    mgr->~opath_resmgr_s();  // members go from template back to colour space
    zep_bas_free(core, mgr);
}

namespace {

// Generates plain functions with one common signature per operation, the form the dispatch table
// needs. Inside a macro __LINE__ is the line of the invocation, so an error reported by guarded()
// tells the kind of resource but not the operation. The unnamed int64_t of get_by_loc is there for
// the signature and is ignored.
#define ZEP_RES_ROW(ab)                                                                                      \
    void *ab##_add(opath_resmgr_s *m, const imx_fileloc *loc, int *id) {                                     \
        return guarded(m->core, __LINE__, [&] { return static_cast<void *>(&m->ab.add(loc, id)->rec); });    \
    }                                                                                                        \
    void ab##_pop(opath_resmgr_s *m) {                                                                       \
        guarded(m->core, __LINE__, [&] { m->ab.pop(); });                                                    \
    }                                                                                                        \
    void *ab##_get_by_id(opath_resmgr_s *m, int id) {                                                        \
        return guarded(m->core, __LINE__, [&] { return static_cast<void *>(&m->ab.get_by_id(id)->rec); });   \
    }                                                                                                        \
    int ab##_get_by_loc(opath_resmgr_s *m, const imx_fileloc *loc, int64_t) {                                \
        return guarded(m->core, __LINE__, [&] { return m->ab.get_by_loc(loc); });                            \
    }                                                                                                        \
    void ab##_foreach(opath_resmgr_s *m, opath_res_visitor v, void *user) {                                  \
        guarded(m->core, __LINE__, [&] { m->ab.foreach (v, user); });                                        \
    }                                                                                                        \
    int ab##_count(opath_resmgr_s *m) { return m->ab.count(); }

ZEP_RES_ROW(cs)
ZEP_RES_ROW(eg)
ZEP_RES_ROW(fn)
ZEP_RES_ROW(im)
ZEP_RES_ROW(pt)
ZEP_RES_ROW(pr)
ZEP_RES_ROW(sh)
ZEP_RES_ROW(tm)
#undef ZEP_RES_ROW

}  // namespace

#define ZEP_RES_ENTRY(ab) {ab##_add, nullptr, ab##_pop, ab##_get_by_id, ab##_get_by_loc, ab##_foreach, ab##_count}
// Rows are reached by position, so their order is part of the interface and must change together
// with the numbering of the kinds.
const opath_res_mgr_row zep_opath_res_mgrs[OPATH_RES_KINDS] = {
    ZEP_RES_ENTRY(cs), ZEP_RES_ENTRY(eg), ZEP_RES_ENTRY(fn), ZEP_RES_ENTRY(im),
    ZEP_RES_ENTRY(pt), ZEP_RES_ENTRY(pr), ZEP_RES_ENTRY(sh), ZEP_RES_ENTRY(tm)};
#undef ZEP_RES_ENTRY

// ---------------------------------------------------------------------------
// Page resource manager
//
// One is kept for every page read until the document closes, so it is
// small: per kind a plain array of ids in order of first use, and a hash
// index only for a kind whose list grows long (a linear search is quicker
// below that, and a page mostly names a handful of resources).

namespace {
using id_set = std::unordered_set<int, std::hash<int>, std::equal_to<int>, core_alloc<int>>;

constexpr int PG_INDEX_FROM = 16;  // a kind's list longer than this gets a hash index
}  // namespace

struct opath_pg_resmgr {
    bas_core *core;
    // ids has room for cap entries, of which the first n are in use.
    struct list {
        int *ids;
        int n;
        int cap;
    };
    list k[OPATH_RES_KINDS];
    // Two levels may be null, so both are tested before use: the array, made when the first kind
    // outgrows its list, and the slot of each kind.
    id_set **index;  // per kind, null while the kind's list is short; null while all are
};

namespace {

void drop_index(opath_pg_resmgr *mgr, int kind) {
    if (!mgr->index || !mgr->index[kind]) return;
    // The set was built by placement new in core memory. Its destructor returns the nodes, and the
    // block is freed separately.
    mgr->index[kind]->~id_set();
    zep_bas_free(mgr->core, mgr->index[kind]);
    mgr->index[kind] = nullptr;
}

// Builds the index of a kind whose list has just grown long.
void build_index(opath_pg_resmgr *mgr, int kind) {
    bas_core *core = mgr->core;
    // Zeroed, so the other kinds read as having no index. If a later step fails the array simply
    // stays, with this kind's slot still null.
    if (!mgr->index)
        mgr->index = static_cast<id_set **>(
            zep_bas_calloc_impl(core, OPATH_RES_KINDS * sizeof(id_set *), "opath_pg_rsrc_add"));
    void *mem = zep_bas_malloc_impl(core, sizeof(id_set), "opath_pg_rsrc_add");
    id_set *set = nullptr;
    // an index is used only once it holds the whole list
    bas_scope_exit undo{[&] {
        if (set) set->~id_set();
        zep_bas_free(core, mem);
    }};
    set = guarded(core, __LINE__, [&] {
        return new (mem) id_set(0, std::hash<int>(), std::equal_to<int>(), core_alloc<int>(core, "opath_pg_rsrc_add"));
    });
    const auto &l = mgr->k[kind];
    guarded(core, __LINE__, [&] {
        // Twice the present length leaves room to grow without a rehash: 17 ids reserve for 34.
        set->reserve(static_cast<std::size_t>(l.n) * 2);
        for (int i = 0; i < l.n; ++i) set->insert(l.ids[i]);
    });
    // From here on the set belongs to mgr, and drop_index() frees it.
    undo.release();
    mgr->index[kind] = set;
}

}  // namespace

opath_pg_resmgr *zep_opath_pg_resmgr_new(bas_core *core) {
    // Zeroed memory is a valid empty manager: null ids, n and cap of 0, and no index.
    auto *mgr =
        static_cast<opath_pg_resmgr *>(zep_bas_calloc_impl(core, sizeof(opath_pg_resmgr), "opath_pg_resmgr_new"));
    mgr->core = core;
    return mgr;
}

void zep_opath_pg_resmgr_delete(opath_pg_resmgr *mgr) {
    if (!mgr) return;
    bas_core *core = mgr->core;
    for (int kind = 0; kind < OPATH_RES_KINDS; ++kind) {
        drop_index(mgr, kind);
        zep_bas_free(core, mgr->k[kind].ids);
    }
    // Freed after the loop, because drop_index() reads its slots.
    zep_bas_free(core, mgr->index);
    zep_bas_free(core, mgr);
}

// Appends without looking for duplicates: an id added twice is listed twice, though an index holds
// it once. Callers wanting distinct ids ask zep_opath_pg_rsrc_find first, as the copy below does.
void zep_opath_pg_rsrc_add(opath_pg_resmgr *mgr, int kind, int id) {
    auto &l = mgr->k[kind];
    if (l.n == l.cap) {
        // Keeps the doubling below from overflowing int. Capacities run 4, 8, 16, 32 and so on.
        if (l.cap > INT_MAX / 2) container_failed(mgr->core, __LINE__);
        const int cap = l.cap < 4 ? 4 : l.cap * 2;
        l.ids = static_cast<int *>(
            zep_bas_realloc_impl(mgr->core, l.ids, static_cast<std::size_t>(cap) * sizeof(int), "opath_pg_rsrc_add"));
        l.cap = cap;
    }
    if (mgr->index && mgr->index[kind]) {
        // The insert can fail and the append at the end cannot, as its room is already there. In
        // this order a failure leaves the list unchanged.
        guarded(mgr->core, __LINE__, [&] { mgr->index[kind]->insert(id); });
    } else if (l.n + 1 > PG_INDEX_FROM) {
        // Appended first because build_index() reads the list: the 17th id makes n 17, and all 17
        // go into the set. If building fails the id stays listed, searches remain linear, and the
        // next add tries again.
        l.ids[l.n++] = id;
        build_index(mgr, kind);
        return;
    }
    l.ids[l.n++] = id;
}

int zep_opath_pg_rsrc_find(const opath_pg_resmgr *mgr, int kind, int id) {
    if (!mgr) return 0;
    // A set, once present, holds the same ids as the list, so its answer is final.
    if (const id_set *set = mgr->index ? mgr->index[kind] : nullptr) return set->count(id) ? 1 : 0;
    const auto &l = mgr->k[kind];
    for (int i = 0; i < l.n; ++i)
        if (l.ids[i] == id) return 1;
    return 0;
}

void zep_opath_pg_rsrc_copy(opath_pg_resmgr *dst, const opath_pg_resmgr *src) {
    // The loop reads src's list while add may reallocate dst's, so the two must be different
    // managers. dst must not be null.
    if (!src || src == dst) return;
    for (int kind = 0; kind < OPATH_RES_KINDS; ++kind) {
        const auto &l = src->k[kind];
        // Merges in src order: dst 3, 5 and src 5, 7 give 3, 5, 7.
        for (int i = 0; i < l.n; ++i)
            if (!zep_opath_pg_rsrc_find(dst, kind, l.ids[i])) zep_opath_pg_rsrc_add(dst, kind, l.ids[i]);
    }
}

int zep_opath_pg_rsrc_size(const opath_pg_resmgr *mgr, int kind) { return mgr ? mgr->k[kind].n : 0; }

int zep_opath_pg_rsrc_get_res_id(const opath_pg_resmgr *mgr, int kind, int i) {
    // i must lie between 0 and zep_opath_pg_rsrc_size() - 1; it is not checked here. Positions
    // follow the order of adding.
    return mgr ? mgr->k[kind].ids[i] : -1;
}
