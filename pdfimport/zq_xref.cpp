// The cross-reference table, its entry queries and the reader of classic
// cross-reference sections.
#include "pdfimport/imx_xref.h"

#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_srcio.h"

namespace {

// What an entry that no section described reads as.
const imx_xref_entry blank_entry = {IMX_XREF_NOINIT, nullptr, 0, 0, 0, 0, 0};

// Never returns, so at() and at_rw() go straight on after the range check without a return path of
// their own.
[[noreturn]] void index_error(imx_object *imx, int64_t id) {
    bas_core *core = imx->core;
    zep_bas_raise(core, BAS_E_ARRAY_INDEX, zep_bas_errprintf(core, "%lld", static_cast<long long>(id)),
                  "zep_bas__vtr_at");
}

// Read-only lookup that allocates nothing: an id inside the table whose chunk was never made
// yields the address of the shared blank_entry. Callers may compare against that address to learn
// that no memory stands behind an id. An id outside 0..size-1 raises.
const imx_xref_entry *at(imx_object *imx, int64_t id) {
    ZEP_BAS_ASSERT(imx->core, imx->xref != nullptr);
    imx_xref *x = imx->xref;
    if (id < 0 || id >= x->size) index_error(imx, id);
    // The quotient picks the chunk and the remainder the entry in it. If chunks held 256 entries,
    // id 600 would be entry 88 of chunk 2.
    const int64_t c = id / IMX_XREF_CHUNK;
    if (c >= x->nchunks || !x->chunks[c]) return &blank_entry;
    return &x->chunks[c][id % IMX_XREF_CHUNK];
}

// Lookup for writing: makes the chunk that holds id when there is none yet. Only the slot array is
// ever reallocated, the chunks stay where they are, so a returned pointer survives later at_rw()
// calls and growth of the table. It ends with zep_imx_xref_clear() or zep_imx_xref_delete().
imx_xref_entry *at_rw(imx_object *imx, int64_t id) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, imx->xref != nullptr);
    imx_xref *x = imx->xref;
    if (id < 0 || id >= x->size) index_error(imx, id);
    const int c = static_cast<int>(id / IMX_XREF_CHUNK);
    if (c >= x->nchunks) {
        // the slot array doubles, bounded by the table's size
        const int most = (x->size + IMX_XREF_CHUNK - 1) / IMX_XREF_CHUNK;
        // For a first access to chunk 40, n goes 16, 32, 64 and is then cut to the number of
        // chunks the table's size needs. The cut cannot drop below c + 1, because id < size was
        // checked above.
        int n = x->nchunks ? x->nchunks : 16;
        while (n <= c) n *= 2;
        if (n > most) n = most;
        auto *grown = static_cast<imx_xref_entry **>(
            zep_bas_realloc_impl(core, x->chunks, static_cast<size_t>(n) * sizeof(imx_xref_entry *), "imx_xref"));
        // A null slot is how at() and for_each_entry() recognise a chunk not made yet, so the
        // fresh part of the array must be cleared before nchunks takes it in.
        for (int i = x->nchunks; i < n; ++i) grown[i] = nullptr;
        x->chunks = grown;
        x->nchunks = n;
    }
    if (!x->chunks[c]) {
        auto *chunk = static_cast<imx_xref_entry *>(
            zep_bas_malloc_impl(core, IMX_XREF_CHUNK * sizeof(imx_xref_entry), "imx_xref"));
        // The memory comes uninitialised. Each entry must read as IMX_XREF_NOINIT, since the
        // section readers fill only entries of that type.
        for (int i = 0; i < IMX_XREF_CHUNK; ++i) chunk[i] = blank_entry;
        x->chunks[c] = chunk;
    }
    return &x->chunks[c][id % IMX_XREF_CHUNK];
}

// Calls f(id, entry) for every entry held in memory.
template <class F>
void for_each_entry(imx_xref *x, F f) {
    // Walks whole chunks, so in the last one f may also see ids at or beyond the table's size;
    // those are still blank unless the table once reached them. Missing chunks are skipped, not
    // created.
    for (int c = 0; c < x->nchunks; ++c) {
        if (!x->chunks[c]) continue;
        for (int i = 0; i < IMX_XREF_CHUNK; ++i) f(static_cast<int64_t>(c) * IMX_XREF_CHUNK + i, &x->chunks[c][i]);
    }
}

// Destroys the entry's cached object through its type's del procedure. An item must begin with a
// pointer to its imx_cache_type, which is how the procedure is found.
void delete_item(imx_object *imx, imx_xref_entry *e) {
    if (!e->cache_item) return;
    void *item = e->cache_item;
    // The entry lets go of the item before del runs, so a procedure that comes back to this entry
    // finds nothing to delete a second time.
    e->cache_item = nullptr;
    const imx_cache_type *t = *static_cast<const imx_cache_type *const *>(item);
    if (t && t->del) t->del(imx, item);
}

// Shows how the meaning of pos and gen depends on the type: next free object and generation for a
// free entry, file position and generation for a file entry, object stream number and index within
// it for a compressed one.
void logg_entry(imx_object *imx, int64_t id, const imx_xref_entry *e) {
    bas_core *core = imx->core;
    zep_bas_logg(core, "\toid=%ld loc_type=", static_cast<long>(id));
    switch (e->type) {
    case IMX_XREF_FREE:
        zep_bas_logg(core, "type0 next=%d gen=%d\n", static_cast<int>(e->pos), e->gen);
        break;
    case IMX_XREF_FILE:
        zep_bas_logg(core, "type1 pos=0x%08llX gen=%d\n", static_cast<long long>(e->pos), e->gen);
        break;
    case IMX_XREF_OBJSTM:
        zep_bas_logg(core, "type2 cosid=%d idx=%d\n", static_cast<int>(e->pos), e->gen);
        break;
    case IMX_XREF_TYPE3:
        zep_bas_logg(core, "type3\n");
        break;
    case IMX_XREF_NOINIT:
        zep_bas_logg(core, "noinit\n");
        break;
    default:
        zep_bas_logg(core, "unknown %d\n", e->type);
    }
}

}  // namespace

// Replaces any table the object already has with an empty one. The size is only a bound on ids: no
// entry memory is taken here, chunks come with the first at_rw() on them.
imx_xref *zep_imx_xref_new(imx_object *imx, int size) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, size >= 0 && size <= IMX_MAX_XREF_SIZE + 1);
    zep_imx_xref_delete(imx);
    auto *x = static_cast<imx_xref *>(zep_bas_calloc_impl(core, sizeof(imx_xref), "zep_imx_xref_new"));
    imx->xref = x;
    // The zeroed memory suits the other fields, but 0 is a valid object number, so an empty copy
    // list has to be told by -1.
    x->copy_anchor = -1;
    x->size = size;
    return x;
}

// Raises the bound only; a smaller size is ignored. It costs no entry memory, so callers can grow
// by one object at a time, and the new ids read as blank until written.
void zep_imx_xref_grow(imx_object *imx, int size) {
    ZEP_BAS_ASSERT(imx->core, imx->xref != nullptr && size <= IMX_MAX_XREF_SIZE + 1);
    if (size > imx->xref->size) imx->xref->size = size;
}

// Frees the cached items, the chunks, the two vectors and the table itself. Does nothing without a
// table, which lets zep_imx_xref_new() call it unconditionally.
void zep_imx_xref_delete(imx_object *imx) {
    imx_xref *x = imx->xref;
    if (!x) return;
    bas_core *core = imx->core;
    if (x->chunks) {
        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
            zep_bas_logg(core, "\tResetting IMX cache objects by traversing whole xref (delete_all is %s)\n", "true");
        // The delete procedures get imx, so they run while imx->xref and all chunks are still in
        // place; the memory goes only afterwards.
        for_each_entry(x, [&](int64_t, imx_xref_entry *e) { delete_item(imx, e); });
        x->reset_count = 0;
        for (int c = 0; c < x->nchunks; ++c) zep_bas_free(core, x->chunks[c]);
        zep_bas_free(core, x->chunks);
    }
    if (x->trailers) zep_bas_vtr_delete(x->trailers);
    if (x->objstms) zep_bas_vtr_delete(x->objstms);
    zep_bas_free(core, x);
    imx->xref = nullptr;
}

// Empties the table but keeps the structure, along with is_stream, trailers and objstms. With size
// back at 0, at() and at_rw() raise for every id until the table is grown again.
void zep_imx_xref_clear(imx_object *imx) {
    imx_xref *x = imx->xref;
    if (!x) return;
    bas_core *core = imx->core;
    // items first: a delete procedure may look at the table
    for_each_entry(x, [&](int64_t, imx_xref_entry *e) { delete_item(imx, e); });
    for (int c = 0; c < x->nchunks; ++c) zep_bas_free(core, x->chunks[c]);
    zep_bas_free(core, x->chunks);
    x->chunks = nullptr;
    x->nchunks = 0;
    x->size = 0;
    x->revisions = 0;
    x->reset_count = 0;
    x->copy_anchor = -1;
}

int zep_imx_xref_size(imx_object *imx) { return imx->xref ? imx->xref->size : 0; }
// Counts entries in memory by whole chunks, so a single written entry adds IMX_XREF_CHUNK to the
// result, which can exceed the table's size.
int64_t zep_imx_xref_allocated(imx_object *imx) {
    int64_t n = 0;
    if (imx->xref) for_each_entry(imx->xref, [&](int64_t, imx_xref_entry *) { ++n; });
    return n;
}

int zep_imx_xref_revisions(imx_object *imx) { return imx->xref ? imx->xref->revisions : 0; }
int zep_imx_xref_is_stream(imx_object *imx) { return imx->xref ? imx->xref->is_stream : 0; }

// Gives null for an id outside the table where at_rw() would raise. Inside the table it creates
// the chunk if needed, so it is not a free way to look at an entry.
imx_xref_entry *zep_imx_xref_entry(imx_object *imx, int64_t id) {
    if (!imx->xref || id < 0 || id >= zep_imx_xref_size(imx)) return nullptr;
    return at_rw(imx, id);
}

// With gen -1 the stored type comes back unchecked. Otherwise a file entry of another generation
// is reported as free: an entry of generation 2 asked for with gen 0 gives IMX_XREF_FREE.
int zep_imx_xref_get_type(imx_object *imx, int64_t id, int gen) {
    const imx_xref_entry *e = at(imx, id);
    if (gen == -1) return e->type;
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_imx);
    if (logg) logg_entry(imx, id, e);
    // Only file entries are compared. In a compressed entry the gen field holds the index within
    // the object stream, so comparing it would reject valid references.
    if (e->type == IMX_XREF_FILE && e->gen != gen) {
        if (logg) zep_bas_logg(core, "\timx_xref_get_type: generation number invalid, assuming null object\n");
        return IMX_XREF_FREE;
    }
    return e->type;
}

// A compressed object has generation 0 by definition, and its gen field holds an index, hence the
// separate answer. Types other than free, file and compressed fail the assertion.
int zep_imx_xref_get_gen(imx_object *imx, int64_t id) {
    const imx_xref_entry *e = at(imx, id);
    if (e->type == IMX_XREF_OBJSTM) return 0;
    ZEP_BAS_ASSERT(imx->core, e->type == IMX_XREF_FREE || e->type == IMX_XREF_FILE);
    return e->gen;
}

// The assertion keeps out compressed entries, whose pos is the number of an object stream and
// would be mistaken for a file position.
int64_t zep_imx_xref_get_pos(imx_object *imx, int64_t id) {
    const imx_xref_entry *e = at(imx, id);
    ZEP_BAS_ASSERT(imx->core, e->type == IMX_XREF_FREE || e->type == IMX_XREF_FILE);
    return e->pos;
}

// Meaningful for compressed entries only; the type is not checked, and a file or free entry would
// give its generation here.
int zep_imx_xref_t2idx(imx_object *imx, int64_t id) { return at(imx, id)->gen; }

// Returns the number of the object stream that holds compressed object id, after checking that
// this stream lies within the table and is itself a plain file object. An object stream inside
// another one is refused that way, and so is the -1 that fill_entry() stores for a number too
// large.
int64_t zep_imx_xref_cosid(imx_object *imx, int64_t id) {
    const imx_xref_entry *e = at(imx, id);
    const int64_t cos = e->pos;
    int err = 0;
    if (cos < 0 || cos >= zep_imx_xref_size(imx))
        err = IMX_E_COS_ID_PDF;
    else if (at(imx, cos)->type != IMX_XREF_FILE)
        err = IMX_E_COS_ID_XREF;
    if (err) {
        bas_core *core = imx->core;
        zep_bas_raise(core, err, zep_imx_src_fname(imx), zep_bas_errprintf(core, "%ld", static_cast<long>(cos)),
                      zep_bas_errprintf(core, "%ld", static_cast<long>(id)));
    }
    return cos;
}

// Points id to a new place in the file. The mark and the cached object belong to the old place and
// are dropped; an entry that already was a file object keeps its generation, any other type starts
// at generation 0.
void zep_imx_xref_set_pos(imx_object *imx, int64_t id, int64_t offset) {
    imx_xref_entry *e = at_rw(imx, id);
    zep_imx_src_put_mark(imx, id, 0);
    delete_item(imx, e);
    if (e->type != IMX_XREF_FILE) {
        e->type = IMX_XREF_FILE;
        e->gen = 0;
    }
    e->pos = offset;
}

// Appends a file object and returns its number, which is the old size: a table of size 10 gives id
// 10 and then has size 11. Its position stays 0 until zep_imx_xref_set_pos() is called.
int64_t zep_imx_xref_alloc_id(imx_object *imx) {
    ZEP_BAS_ASSERT(imx->core, imx->xref != nullptr);
    imx_xref *x = imx->xref;
    ZEP_BAS_ASSERT(imx->core, x->size <= IMX_MAX_OBJNUM);
    // The size has to rise first, because at_rw() accepts only ids below it.
    const int n = x->size++;
    imx_xref_entry *e = at_rw(imx, n);
    e->type = IMX_XREF_FILE;
    e->pos = 0;
    e->gen = 0;
    return n;
}

// Records object id as the index-th object of stream cos_id. Unlike the section readers it
// overwrites an entry that is already described, so with repeated ids the last call wins. Ids out
// of range are skipped, not raised.
void zep_imx_xref_add_objstm_entry(imx_object *imx, int64_t cos_id, int64_t id, int index) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, imx->xref != nullptr);
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    // beyond what a reader accepts (memory follows real entries only), and
    // object 0, the head of the free list
    if (id < 1 || id > IMX_MAX_OBJNUM) {
        if (logg)
            zep_bas_logg(core, "\tskipping object with bogus obj_id %d in object stream %ld\n",
                         static_cast<int>(id < INT32_MIN ? INT32_MIN : id > INT32_MAX ? INT32_MAX : id),
                         static_cast<long>(cos_id));
        return;
    }
    // The bound checked above keeps id + 1 within int and within what zep_imx_xref_grow() accepts.
    if (id >= imx->xref->size) zep_imx_xref_grow(imx, static_cast<int>(id) + 1);
    imx_xref_entry *e = at_rw(imx, id);
    if (logg && e->type >= IMX_XREF_FILE && e->type <= IMX_XREF_TYPE3)
        zep_bas_logg(core, "\tduplicate object found, replacing existing entry (type %d)\n", e->type);
    e->type = IMX_XREF_OBJSTM;
    e->pos = cos_id;
    e->gen = index;
    if (logg)
        zep_bas_logg(core, "\t\tadded object %d to xref (cos id %ld, cos index %d)\n", static_cast<int>(id),
                     static_cast<long>(cos_id), index);
}

void zep_imx_xref_logg_xref(imx_object *imx) {
    bas_core *core = imx->core;
    zep_bas_logg(core, "\txref dump:\n");
    const int n = zep_imx_xref_size(imx);
    // Reads through at(), so dumping a sparse table does not allocate the chunks it lacks.
    for (int i = 0; i < n; ++i) logg_entry(imx, i, at(imx, i));
}

// ---------------------------------------------------------------------------
// Classic sections

namespace {

// The file positions of the sections read so far. A /Prev chain that comes back to one of them
// would never end; insert() reports that by returning false.
struct section_set {
    bas_core *core;
    bas_avl *tree = nullptr;
    explicit section_set(bas_core *c) : core(c) {}
    // The tree holds pointers to separately allocated numbers, so these are freed before the tree
    // itself. Without any insertion there is no tree to free.
    ~section_set() {
        if (!tree) return;
        zep_bas_avl_foreach(tree, [](void *ctx, void *el) { zep_bas_free(static_cast<bas_core *>(ctx), el); });
        zep_bas_avl_delete(tree);
    }
    section_set(const section_set &) = delete;
    section_set &operator=(const section_set &) = delete;

    // false when pos was there already
    bool insert(int64_t pos) {
        if (!tree)
            tree = zep_bas_avl_new(
                core,
                [](const void *a, const void *b) {
                    // Compared, not subtracted: the difference of two 64-bit positions need not
                    // fit the int result.
                    const int64_t x = *static_cast<const int64_t *>(a), y = *static_cast<const int64_t *>(b);
                    return x < y ? -1 : x > y ? 1 : 0;
                },
                core);
        // The address of the argument serves as the search key, so nothing is allocated for a
        // position already known.
        if (zep_bas_avl_find(tree, &pos)) return false;
        // p owns the copy until the tree has taken it; release() then hands it over, and the
        // destructor of the set frees it. Without the release it would be freed at the end of this
        // scope while still in the tree.
        bas_mem<int64_t> p{core, static_cast<int64_t *>(zep_bas_malloc_impl(core, sizeof(int64_t), "zep_imx_xref_read"))};
        *p.get() = pos;
        zep_bas_avl_insert(tree, p.get());
        p.release();
        return true;
    }
};

// Object numbers a classic section wrote as free; core memory, grown
// geometrically, freed when the scope ends.
struct id_list {
    bas_core *core;
    int64_t *ids = nullptr;
    size_t n = 0, cap = 0;
    explicit id_list(bas_core *c) : core(c) {}
    ~id_list() { zep_bas_free(core, ids); }
    id_list(const id_list &) = delete;
    id_list &operator=(const id_list &) = delete;
    void push(int64_t id) {
        // Capacity goes 64, 128, 256 and so on; a section without free entries allocates nothing.
        if (n == cap) {
            cap = cap ? cap * 2 : 64;
            ids = static_cast<int64_t *>(zep_bas_realloc_impl(core, ids, cap * sizeof(int64_t), "zep_imx_xref_read"));
        }
        ids[n++] = id;
    }
};

// What the classic reader needs at hand for tokens and messages. Only mode 2 is told apart: it
// turns a guess about a malformed subsection into an error.
struct reader {
    imx_object *imx;
    bas_core *core;
    imx_source *src;
    int mode;
    const char *name;

    // Returns the token's kind; its value and position are in src until the next call overwrites
    // them.
    int next() { return zep_imx_src_ntok(imx); }
    const char *pos_text() { return zep_bas_errprintf(core, "%lld", static_cast<long long>(src->tok_pos)); }

    // IMX_E_XREF_SUBSECTION_LIMITS or IMX_E_SIZE_XREF_DIFFERENT: an error in
    // mode 2, else a warning.
    void heuristic(int errnum) {
        if (mode == 2) zep_bas_raise(core, errnum, name, pos_text());
        zep_bas_warn(core, errnum, name, pos_text());
    }
    void need_int() {
        if (src->tok_kind != IMX_TK_INTEGER) zep_imx_error(imx, IMX_E_INTEGER_VALUE_EXPECTED, nullptr, nullptr);
    }
};

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Ten or five digits, known to be digits: at most 9999999999.
int64_t digits_value(const unsigned char *p, int n) {
    int64_t v = 0;
    // For example "0000000017" gives 17; leading zeros simply contribute nothing.
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// The token reader's interrupt ticks, one per token an entry would have
// taken, so that interrupts come at the same points.
inline void entry_ticks(imx_object *imx) {
    bas_core *core = imx->core;
    // Three rounds, for offset, generation and keyword.
    for (int k = 0; k < 3; ++k) {
        zep_bas_intr_tick(core, &core->intr, nullptr, 4);
        if (imx->intr) zep_bas_intr_tick(core, imx->intr, imx->cb_opaque, 4);
    }
}

// An entry in the fixed form "nnnnnnnnnn ggggg k" followed by white space,
// read straight from the source's buffer; false leaves the token reader to
// read it, at the same bytes. The form is only taken when it reads exactly
// as the three tokens would: anything else (a prefetched token, a comment,
// other widths or separators, an entry across the end of the buffer) goes
// to the token reader. White space skipped before the entry is what the
// token reader would skip too.
bool fixed_entry(imx_object *imx, int64_t *off, int64_t *gen, int *kw) {
    imx_source *src = imx->source;
    // A prefetched token has already been taken from the buffer, so reading at rp would miss it.
    if (src->pf_kind != IMX_TK_EOF || src->mode != IMX_MODE_FILE) return false;
    const unsigned char *p = src->rp;
    const unsigned char *const e = src->rend;
    while (p < e && bas_isclass(*p, BAS_CT_PDFSPACE)) ++p;
    src->rp = p;
    // 18 bytes of entry and the white space that ends its keyword
    if (e - p < 19) return false;
    // Layout from p: bytes 0 to 9 offset, 10 a space, 11 to 15 generation, 16 a space, 17 the
    // keyword, 18 white space. "0000000017 00000 n" and a line end gives 17, 0 and IMX_TK_N.
    for (int i = 0; i < 10; ++i)
        if (!is_digit(p[i])) return false;
    if (p[10] != ' ') return false;
    for (int i = 11; i < 16; ++i)
        if (!is_digit(p[i])) return false;
    if (p[16] != ' ' || (p[17] != 'n' && p[17] != 'f') || !bas_isclass(p[18], BAS_CT_PDFSPACE)) return false;
    // Ticks are due only now that the entry is accepted; on the false returns the token reader
    // makes its own.
    entry_ticks(imx);
    *off = digits_value(p, 10);
    *gen = digits_value(p + 11, 5);
    *kw = p[17] == 'n' ? IMX_TK_N : IMX_TK_F;
    // the byte after the keyword stays unread, as the token reader leaves it
    src->rp = p + 18;
    return true;
}

}  // namespace

namespace {


// Decoded bytes of a cross-reference stream, read in blocks.
struct entry_reader {
    imx_istream *s;
    unsigned char buf[8192];
    int pos = 0, len = 0;
    bool ended = false;

    // n (at most 24) bytes, or null at the end of the data
    const unsigned char *take(int n) {
        // The result points into buf and holds only until the next call, which may move the bytes.
        // With pos 8190, len 8192 and n 5, the two bytes left go to the front and the next read
        // appends after them, so an entry may straddle two blocks.
        if (len - pos < n) {
            std::memmove(buf, buf + pos, static_cast<size_t>(len - pos));
            len -= pos;
            pos = 0;
            while (len < n && !ended) {
                const int got = zep_imx_istr_read(s, buf + len, static_cast<int>(sizeof buf) - len);
                // A read error counts as the end of the data too. The caller gets null for the
                // missing entry and raises then.
                if (got <= 0)
                    ended = true;
                else
                    len += got;
            }
            if (len < n) return nullptr;
        }
        const unsigned char *p = buf + pos;
        pos += n;
        return p;
    }
};

// The bytes 01 2C give 300. Zero bytes give 0, which is the value of a field of width 0; eight
// bytes just fill the result.
uint64_t big_endian(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The integer value of the current token (IMX_E_INTEGER_VALUE_EXPECTED
// otherwise).
int64_t int_value(imx_object *imx) {
    if (imx->source->tok_kind != IMX_TK_INTEGER) zep_imx_error(imx, IMX_E_INTEGER_VALUE_EXPECTED, nullptr, nullptr);
    return imx->source->tok_ival;
}

// Fills the entries still not initialised from one decoded entry.
void fill_entry(imx_object *imx, int64_t header, int64_t id, uint64_t type, uint64_t f2, uint64_t f3, bool logg) {
    // The first description wins. Sections are read from the newest to the oldest, so an entry
    // already filled must not be replaced by an older one. The data bytes have been consumed by
    // the caller in either case.
    if (at(imx, id)->type != IMX_XREF_NOINIT) return;
    // Generations too large for int are held at INT32_MAX instead of wrapping to a negative
    // number.
    const int gen = f3 > INT32_MAX ? INT32_MAX : static_cast<int>(f3);
    switch (type) {
    case 0: {
        imx_xref_entry *e = at_rw(imx, id);
        e->type = IMX_XREF_FREE;
        // Only the low 32 bits of the next free object number are kept: 0x100000005 becomes 5.
        e->pos = static_cast<int32_t>(static_cast<uint32_t>(f2));
        e->gen = gen;
        break;
    }
    case 1: {
        // an offset beyond any file leaves the object undescribed
        if (f2 > static_cast<uint64_t>(INT64_MAX - header)) return;
        // Positions in the table count from the start of the file, offsets in the stream from
        // header: with header 100 and f2 5000, pos becomes 5100. The check above rules out an
        // overflow of that sum.
        imx_xref_entry *e = at_rw(imx, id);
        e->type = IMX_XREF_FILE;
        // offset 0 positions nowhere (the object reads as null), as in tables
        e->pos = f2 == 0 ? 0 : header + static_cast<int64_t>(f2);
        e->gen = gen;
        break;
    }
    case 2: {
        imx_xref_entry *e = at_rw(imx, id);
        e->type = IMX_XREF_OBJSTM;
        // numbers and indexes beyond 32 bits fail their checks when used
        e->pos = f2 > INT32_MAX ? -1 : static_cast<int64_t>(f2);
        e->gen = f3 > INT32_MAX ? -1 : static_cast<int>(f3);
        break;
    }
    default:
        // An unknown type leaves the entry uninitialised, so an older section may still describe
        // the object.
        if (logg)
            zep_bas_logg(imx->core, "\tUnknown xref stream entry type %lld ignored for object id %d\n",
                         static_cast<long long>(type), static_cast<int>(id));
    }
}

// Reads the cross-reference stream whose dictionary is the current token
// (object number id); returns header + /Prev, or -1 without /Prev.
int64_t read_xref_stream(imx_object *imx, int64_t header, int64_t id) {
    // Collects /Size, /W, /Prev and /Index first and opens the data only afterwards. Each lookup
    // moves the token position, so the dictionary's location is saved and restored before every
    // further search.
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    src->curr_id = id;
    // strings of every cross-reference stream's dictionary are stored plain
    if (id >= 0) zep_imx_src_mark_plain_object(imx, id);
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    if (logg) zep_bas_logg(core, "\tReading xref stream at offset 0x%08llX\n", static_cast<long long>(dict.fl_offs));

    if (!zep_imx_src_search_dict_raw(imx, "Size")) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "Size", "/XRef stream");
    // Required even when /Index is present, though its value is used only without /Index.
    const int64_t size = int_value(imx);

    zep_imx_src_set_loc(imx, &dict);
    if (!zep_imx_src_search_dict_raw(imx, "W")) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "W", "/XRef stream");
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    // The byte widths of the three fields of an entry. The limit of 8 lets each one fit the 64-bit
    // result of big_endian() and bounds an entry to 24 bytes, far below the reader's buffer.
    int w[3];
    for (int &width : w) {
        zep_imx_src_ntok(imx);
        const int64_t v = int_value(imx);
        // negative widths are refused like too large ones
        if (v < 0 || v > 8)
            zep_imx_error(imx, IMX_E_UNSUPPORTED_W_VALUE, zep_bas_errprintf(core, "%lld", static_cast<long long>(v)),
                          nullptr);
        width = static_cast<int>(v);
    }
    if (zep_imx_src_ntok(imx) != IMX_TK_ARRAY_END) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4352, nullptr, nullptr);
    // /W [1 2 1], for example, makes entries of 4 bytes.
    const int entry_size = w[0] + w[1] + w[2];

    int64_t prev = -1;
    zep_imx_src_set_loc(imx, &dict);
    if (zep_imx_src_search_dict_raw(imx, "Prev")) {
        const int64_t v = int_value(imx);
        // The link is returned as a file position, header included, and -1 stays reserved for no
        // link; a negative value or an overflowing sum is a format error.
        if (v < 0 || __builtin_add_overflow(header, v, &prev)) IMX_FORMAT_ERROR(imx);
    }

    // the /Index pairs, checked before any data is read
    enum { MAX_PAIRS = 1024 };
    int64_t pairs[2 * MAX_PAIRS];
    int npairs = 0;
    zep_imx_src_set_loc(imx, &dict);
    if (zep_imx_src_search_dict_raw(imx, "Index")) {
        if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
        for (;;) {
            // The array may end only between pairs. If it ends after a first number, int_value()
            // raises on the closing bracket.
            if (zep_imx_src_ntok(imx) == IMX_TK_ARRAY_END) break;
            const int64_t first = int_value(imx);
            zep_imx_src_ntok(imx);
            const int64_t count = int_value(imx);
            // The count is compared with what is left above first, so first + count cannot
            // overflow, here or in the loops below.
            if (first < 0 || count < 0 || first > IMX_MAX_XREF_SIZE || count > IMX_MAX_XREF_SIZE - first)
                IMX_FORMAT_ERROR(imx);
            // more pairs than objects a reader accepts cannot be sensible
            if (npairs == MAX_PAIRS) IMX_FORMAT_ERROR(imx);
            pairs[2 * npairs] = first;
            pairs[2 * npairs + 1] = count;
            ++npairs;
        }
    } else {
        // the table was sized from the newest /Size: an older stream may not exceed it
        if (size < 0 || size > zep_imx_xref_size(imx)) IMX_FORMAT_ERROR(imx);
        // Without /Index the stream describes one run of objects from 0 to /Size - 1.
        pairs[0] = 0;
        pairs[1] = size;
        npairs = 1;
    }

    zep_imx_src_set_loc(imx, &dict);
    imx_istream *s = zep_imx_istr_open(imx, 0);
    if (!s) zep_imx_error(imx, IMX_E_UNKNOWN_FILTER_XREF, nullptr, nullptr);
    imx_istream_guard guard{s};
    auto *rd = static_cast<entry_reader *>(zep_bas_malloc_impl(core, sizeof(entry_reader), "read_xref_stream"));
    bas_mem<entry_reader> rd_free{core, rd};
    // The block comes from the allocator and no constructor runs, so the default initialisers of
    // entry_reader do not apply and its fields have to be set here.
    rd->s = s;
    rd->pos = rd->len = 0;
    rd->ended = false;
    const bool logg_entries = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    for (int k = 0; k < npairs; ++k) {
        const int64_t first = pairs[2 * k], count = pairs[2 * k + 1];
        if (first + count > zep_imx_xref_size(imx) && logg)
            zep_bas_logg(core, "\tSubsection in xref stream for objects %d to %d extends beyond limits of xref, "
                               "resizing xref\n",
                         static_cast<int>(first), static_cast<int>(first + count - 1));
        for (int64_t obj = first; obj < first + count; ++obj) {
            // Entries of width 0 count as missing data. Otherwise a large count could grow the
            // table without a single byte behind it.
            const unsigned char *p = entry_size ? rd->take(entry_size) : nullptr;
            if (!p) zep_imx_error(imx, IMX_E_UNEXPECTED_END_STREAM, "xref ", nullptr);
            // the table grows with the entries the data really holds
            if (obj >= zep_imx_xref_size(imx)) zep_imx_xref_grow(imx, static_cast<int>(obj) + 1);
            // A type field of width 0 means type 1. With /W [1 2 1] the bytes 01 13 88 00 give
            // type 1, f2 5000 and f3 0: a file object at offset 5000, generation 0.
            const uint64_t type = w[0] ? big_endian(p, w[0]) : 1;
            const uint64_t f2 = big_endian(p + w[0], w[1]);
            const uint64_t f3 = big_endian(p + w[0] + w[1], w[2]);
            fill_entry(imx, header, obj, type, f2, f3, logg_entries);
        }
    }
    return prev;
}

// Enters the object at file position pos, whose dictionary must follow its
// header; returns its object number.
int64_t enter_stream_at(imx_object *imx, int64_t pos) {
    imx_source *src = imx->source;
    zep_imx_src_seek_raw(imx, pos);
    src->curr_id = 0;
    zep_imx_src_ntok(imx);
    zep_imx_src_enter_obj(imx);
    // zep_imx_src_enter_obj() works from the object number token just read and leaves the number
    // in curr_id.
    const int64_t id = src->curr_id;
    if (zep_imx_src_ntok(imx) != IMX_TK_DICT_BEGIN)
        zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    return id;
}

// Follows a cross-reference stream's /Prev chain from next (a file
// position, -1 for none): every link must lead to another stream. lowest is
// the file position of the oldest section read so far.
void read_stream_chain(imx_object *imx, int64_t header, int64_t next, int64_t lowest, section_set &seen,
                       const char *name) {
    while (next != -1) {
        // The position is entered before the section is read, so a stream whose /Prev names itself
        // is caught on the next round.
        if (!seen.insert(next)) zep_bas_raise(imx->core, IMX_E_CIRCULAR_REFERENCE_TRAILER, name);
        // Only a link to before the oldest section so far counts as a revision. With lowest 9000 a
        // link to 4000 counts and lowers the mark; a following link to 7000 is read but not
        // counted.
        if (next < lowest) {
            ++imx->xref->revisions;
            lowest = next;
        }
        next = read_xref_stream(imx, header, enter_stream_at(imx, next));
    }
}

}  // namespace

// Builds the table from the section at startxref and the older ones it links to, and returns the
// final table size. Offsets in the file count from header. With stream_id other than -1 the newest
// section is the stream of that object; otherwise a classic table is expected. Newest comes first
// and only uninitialised entries are filled, so the latest description of an object stands.
// Malformed input raises.
int zep_imx_xref_read(imx_object *imx, int64_t header, int64_t startxref, int size, int64_t stream_id, int mode) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    if (size < 0 || size > IMX_MAX_XREF_SIZE) IMX_FORMAT_ERROR(imx);
    zep_imx_xref_new(imx, size);
    reader r{imx, core, src, mode, zep_imx_src_fname(imx)};
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    section_set seen(core);
    if (stream_id != -1) {
        imx->xref->is_stream = 1;
        int64_t at_pos;
        if (startxref < 0 || __builtin_add_overflow(header, startxref, &at_pos))
            zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4202, r.name);
        // sections are known by their object headers' positions
        seen.insert(at_pos);
        // read_xref_stream() expects the dictionary as the current token, and this puts it there
        // for the newest section.
        zep_imx_src_go_trailer(imx);
        read_stream_chain(imx, header, read_xref_stream(imx, header, stream_id), at_pos, seen, r.name);
        return zep_imx_xref_size(imx);
    }
    // offset and lowest count from header in this loop, while seen and read_stream_chain() work
    // with file positions. n_objects is the expected object count, which the corrections below may
    // raise along with the table.
    int64_t offset = startxref, lowest = startxref, n_objects = size, max_end = -1;
    unsigned secno = 0;
    for (;;) {
        int64_t at_pos;
        if (offset < 0 || __builtin_add_overflow(header, offset, &at_pos) || at_pos > src->props.filesize)
            zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4202, r.name);
        if (logg)
            zep_bas_logg(core, "\tseeking to xref subsection #%u at offset 0x%08llX\n", secno,
                         static_cast<long long>(at_pos));
        zep_imx_src_seek_raw(imx, at_pos);
        src->curr_id = 0;
        if (r.next() != IMX_TK_XREF) {
            // an update written as a table over a file whose older sections
            // are streams: the rest of the chain is theirs
            int64_t id;
            imx_fileloc dict;
            if (!zep_bas_detail::imx_xref_stream_here(imx, &id, &dict))
                zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4202, r.name);
            if (!seen.insert(at_pos)) zep_bas_raise(core, IMX_E_CIRCULAR_REFERENCE_TRAILER, r.name);
            zep_imx_src_set_loc(imx, &dict);
            // lowest becomes a file position for the chain reader. The link to this stream, if a
            // /Prev led here, was already weighed as a revision where it was followed.
            read_stream_chain(imx, header, read_xref_stream(imx, header, id), header + lowest, seen, r.name);
            src->curr_id = 0;
            return zep_imx_xref_size(imx);
        }
        // Taken after the keyword, so two offsets that reach the same "xref" through different
        // amounts of leading white space count as one section.
        if (!seen.insert(zep_imx_src_tell_raw(imx))) zep_bas_raise(core, IMX_E_CIRCULAR_REFERENCE_TRAILER, r.name);
        // Belongs to this section alone: once the object 0 correction has been made, the check for
        // a size that is one too small is off for the section's remaining subsections.
        bool fired = false;
        id_list freed(core);
        unsigned subno = 0;
        int kind = r.next();
        while (kind != IMX_TK_TRAILER) {
            r.need_int();
            int64_t first = src->tok_ival;
            r.next();
            r.need_int();
            const int64_t count = src->tok_ival;
            int64_t end;
            // end is exclusive: a subsection "3 4" describes objects 3 to 6 and has end 7.
            if (count < 0 || __builtin_add_overflow(first, count, &end)) IMX_FORMAT_ERROR(imx);
            if (logg)
                zep_bas_logg(core, "\tchecking xref subsection #%u boundaries: idx1 %lld idx2 %lld n_objects %lld\n",
                             subno, static_cast<long long>(first), static_cast<long long>(end),
                             static_cast<long long>(n_objects));
            // A table numbered from 1 that covers as many entries as there are objects really
            // starts at object 0. With 6 objects, "1 6" gives first 1 and end 7 and is read as 0
            // to 5.
            if (first == 1 && end == n_objects + 1) {
                r.heuristic(IMX_E_XREF_SUBSECTION_LIMITS);
                first = 0;
                end = n_objects;
            } else if (end > 0 && first == 1) {
                // peek at the first entry, then come back to the count
                imx_fileloc here;
                zep_imx_src_get_loc(imx, &here);
                int k1 = r.next();
                // Each value is saved before the next token, which overwrites it.
                const int64_t off0 = src->tok_ival;
                int k2 = r.next();
                const int64_t gen0 = src->tok_ival;
                int k3 = r.next();
                // Back to just after the count, so that the entry loop reads the peeked entry
                // again as its first.
                zep_imx_src_set_loc(imx, &here);
                // Offset 0, generation 65535 and "f" mark the head of the free list, which is
                // object 0. A subsection "1 5" that starts so has its end lowered from 6 to 5 and
                // its five entries go to objects 0 to 4.
                if (k1 == IMX_TK_INTEGER && k2 == IMX_TK_INTEGER && k3 == IMX_TK_F && off0 == 0 && gen0 == 65535) {
                    if (mode == 2) zep_bas_raise(core, IMX_E_XREF_SUBSECTION_LIMITS, r.name, r.pos_text());
                    if (logg)
                        zep_bas_logg(core, "\t\tfound start of free list in entry for object 1, assuming that this is "
                                           "really object 0 ('object 0 heuristic')\n");
                    end -= 1;
                    zep_bas_warn(core, IMX_E_SIZE_XREF_DIFFERENT, r.name, r.pos_text());
                    first = 0;
                    fired = true;
                }
            }
            // The file's size is one too small for this subsection: with 6 expected objects, "0 7"
            // raises the count and the table to 7. A larger excess fails the check further down.
            if (!fired && end == n_objects + 1) {
                r.heuristic(IMX_E_SIZE_XREF_DIFFERENT);
                if (n_objects + 1 > IMX_MAX_XREF_SIZE) IMX_FORMAT_ERROR(imx);
                n_objects += 1;
                zep_imx_xref_grow(imx, static_cast<int>(n_objects));
            }
            if (logg)
                zep_bas_logg(core, "\tadjusted xref subsection #%u boundaries: idx1 %lld idx2 %lld n_objects %lld\n",
                             subno, static_cast<long long>(first), static_cast<long long>(end),
                             static_cast<long long>(n_objects));
            // From here each id in the loop lies inside the table, which is never smaller than
            // n_objects, so at() and at_rw() cannot raise on it.
            if (first < 0 || end > n_objects) IMX_FORMAT_ERROR(imx);
            // every entry takes at least six bytes ("0 0 f" and a separator)
            if (end - first > (src->props.filesize - src->tok_pos) / 6) IMX_FORMAT_ERROR(imx);
            if (end > max_end) max_end = end;
            for (int64_t id = first; id < end; ++id) {
                int64_t off, gen;
                int kw;
                // Each entry is consumed in full, by the fixed form or token by token, before
                // deciding whether to use it. Skipping one earlier would put the following entries
                // out of step.
                if (!fixed_entry(imx, &off, &gen, &kw)) {
                    r.next();
                    r.need_int();
                    off = src->tok_ival;
                    r.next();
                    r.need_int();
                    gen = src->tok_ival;
                    kw = r.next();
                    if (kw != IMX_TK_N && kw != IMX_TK_F) zep_imx_unxtok(imx);
                }
                if (at(imx, id)->type != IMX_XREF_NOINIT) continue;
                int64_t abs_off;
                if (kw == IMX_TK_N) {
                    // An entry in use with offset 0, a generation outside 0 to 65535 or an
                    // overflowing position stays uninitialised, so an older section can still
                    // describe the object.
                    if (off <= 0 || gen < 0 || gen > 65535 || __builtin_add_overflow(header, off, &abs_off)) continue;
                    imx_xref_entry *e = at_rw(imx, id);
                    e->type = IMX_XREF_FILE;
                    e->pos = abs_off;
                    e->gen = static_cast<int>(gen);
                } else {
                    imx_xref_entry *e = at_rw(imx, id);
                    e->type = IMX_XREF_FREE;
                    e->pos = off;
                    e->gen = gen < 0 ? 0 : gen > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(gen);
                    // Only entries that this section itself set to free are noted, so the /XRefStm
                    // step below cannot reopen what a newer section decided.
                    freed.push(id);
                }
            }
            // Another integer starts the next subsection; anything but that or the trailer keyword
            // is a format error.
            kind = r.next();
            if (kind != IMX_TK_INTEGER && kind != IMX_TK_TRAILER) IMX_FORMAT_ERROR(imx);
            ++subno;
        }
        if (r.next() != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
        // The location is kept because the searches for /XRefStm and /Prev each move the token
        // position, and the companion stream leads elsewhere in the file.
        imx_fileloc trailer;
        zep_imx_src_get_loc(imx, &trailer);
        trailer = zep_bas_detail::imx_clean_trailer(imx, trailer);
        zep_imx_src_set_loc(imx, &trailer);
        bool hybrid = false;
        if (zep_imx_src_search_dict_raw(imx, "XRefStm")) {
            // the companion stream of this revision fills what the table left open
            int_value(imx);
            const int64_t v = zep_imx_src_ival(imx);
            int64_t stm_pos;
            if (v < 0 || __builtin_add_overflow(header, v, &stm_pos)) IMX_FORMAT_ERROR(imx);
            hybrid = true;
            const int64_t id = enter_stream_at(imx, stm_pos);
            // hybrid writers list the compressed objects as free in the
            // table: those entries are the companion stream's to give
            for (size_t k = 0; k < freed.n; ++k) at_rw(imx, freed.ids[k])->type = IMX_XREF_NOINIT;
            // The stream's own /Prev, the return value, is ignored: the chain goes on with the one
            // in the table's trailer.
            read_xref_stream(imx, header, id);
            // Whatever the stream did not describe is free after all. Only the type was changed
            // above, so pos and gen still hold the table's values.
            for (size_t k = 0; k < freed.n; ++k) {
                imx_xref_entry *e = at_rw(imx, freed.ids[k]);
                if (e->type == IMX_XREF_NOINIT) e->type = IMX_XREF_FREE;
            }
            src->curr_id = 0;
        }
        zep_imx_src_set_loc(imx, &trailer);
        // The oldest section has no /Prev, and the reading ends here.
        if (!zep_imx_src_search_dict_raw(imx, "Prev")) {
            if (logg)
                zep_bas_logg(core, "\tafter reading %u xref subsections: count of seen xref entries %lld, expected %lld\n",
                             secno + 1, static_cast<long long>(max_end), static_cast<long long>(n_objects));
            if (max_end > n_objects) IMX_FORMAT_ERROR(imx);
            return zep_imx_xref_size(imx);
        }
        if (fired && logg)
            zep_bas_logg(core, "\t'Object 0 heuristic' fired but there is a preceding xref, xref could be parsed "
                               "incorrectly\n");
        r.need_int();
        const int64_t prev = src->tok_ival;
        // As in read_stream_chain(), only links further back count. A hybrid section's link adds
        // no revision and leaves lowest as it was.
        if (!hybrid && prev < lowest) {
            ++imx->xref->revisions;
            lowest = prev;
        }
        offset = prev;
        ++secno;
    }
}

// ---------------------------------------------------------------------------
// Object cache, marks and copy list

namespace {

// Notes an id whose entry has to be visited by the next reset. When the list is full, reset_count
// becomes -1, nothing more is recorded, and zep_imx_src_reset_cache() walks the whole table
// instead. An id recorded twice takes two places.
void record_reset(imx_object *imx, int64_t id) {
    imx_xref *x = imx->xref;
    if (x->reset_count == -1) return;
    if (x->reset_count >= IMX_RESET_LIST_SIZE) {
        x->reset_count = -1;
        bas_core *core = imx->core;
        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
            zep_bas_logg(core, "\tIMX reset cache size of %d elements exceeded\n", IMX_RESET_LIST_SIZE);
        return;
    }
    x->reset_list[x->reset_count++] = static_cast<int>(id);
}

// The test for functions that treat an unknown id as having no mark or cached object, where at()
// would raise.
bool in_range(imx_object *imx, int64_t id) { return imx->xref && id >= 0 && id < imx->xref->size; }

// Clears both marks but leaves the fate of the cached object to its type: reset gets the address
// of the entry's pointer and so can change it, and a type without reset keeps its item.
void reset_entry(imx_object *imx, imx_xref_entry *e) {
    e->mark = 0;
    e->mark2 = 0;
    if (!e->cache_item) return;
    const imx_cache_type *t = *static_cast<const imx_cache_type *const *>(e->cache_item);
    if (t && t->reset) t->reset(imx, &e->cache_item);
}

}  // namespace

// Attaches item to the entry and records the id for the next reset. The item must begin with a
// pointer to its imx_cache_type, which lookup, reset and deletion all read.
void zep_imx_src_put_cache(imx_object *imx, int64_t id, void *item) {
    at_rw(imx, id)->cache_item = item;
    record_reset(imx, id);
}

void *zep_imx_src_get_cache(imx_object *imx, int64_t id, int bits) {
    if (!in_range(imx, id)) return nullptr;
    void *item = at(imx, id)->cache_item;
    if (!item) return nullptr;
    const imx_cache_type *t = *static_cast<const imx_cache_type *const *>(item);
    // One common bit is enough: a type with bits 0x6 satisfies a request for 0x4, while a request
    // for 0x1 raises instead of handing out an object of the wrong kind.
    if (!(t->bits & bits)) {
        bas_core *core = imx->core;
        zep_bas_raise(core, IMX_E_INVALID_OBJECT_TYPE, zep_bas_errprintf(core, "%ld", static_cast<long>(id)),
                      zep_imx_src_fname(imx), zep_bas_errprintf(core, "0x%x", static_cast<unsigned>(bits)),
                      zep_bas_errprintf(core, "0x%x", static_cast<unsigned>(t->bits)));
    }
    return item;
}

namespace {

// Sets one of an entry's two marks; the log names it.
void put_mark(imx_object *imx, int64_t id, int64_t imx_xref_entry::*mark, const char *name,
              int64_t value) {
    // An id outside the table is ignored without an error. Inside it, even a value of 0 creates
    // the chunk and records the id.
    if (!in_range(imx, id)) return;
    at_rw(imx, id)->*mark = value;
    record_reset(imx, id);
    bas_core *core = imx->core;
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
        zep_bas_logg(core, "\tSetting IMX %s: %ld -> %ld\n", name, static_cast<long>(id),
                     static_cast<long>(value));
}

}  // namespace

void zep_imx_src_put_mark(imx_object *imx, int64_t id, int64_t value) {
    put_mark(imx, id, &imx_xref_entry::mark, "mark", value);
}

int64_t zep_imx_src_get_mark(imx_object *imx, int64_t id) { return in_range(imx, id) ? at(imx, id)->mark : 0; }

void zep_imx_src_put_mark2(imx_object *imx, int64_t id, int64_t value) {
    put_mark(imx, id, &imx_xref_entry::mark2, "mark 2", value);
}

int64_t zep_imx_src_get_mark2(imx_object *imx, int64_t id) { return in_range(imx, id) ? at(imx, id)->mark2 : 0; }

// Clears the marks in memory only; cached objects and the list of ids to reset stay as they are.
void zep_imx_src_clean_marks(imx_object *imx) {
    if (!imx->xref) return;
    for_each_entry(imx->xref, [](int64_t, imx_xref_entry *e) { e->mark = e->mark2 = 0; });
}

// Adds id to a circular list threaded through the entries' link fields. The anchor is the first id
// put, and its link names the next one to take out. Putting 5, 8 and 9 gives 5 to 9 to 8 and back
// to 5. An id must not be put again while it is in the list, since its link would be overwritten.
void zep_imx_src_put_list(imx_object *imx, int64_t id) {
    imx_xref *x = imx->xref;
    ZEP_BAS_ASSERT(imx->core, x != nullptr);
    imx_xref_entry *e = at_rw(imx, id);
    if (x->copy_anchor == -1) {
        x->copy_anchor = id;
        e->link = id;
        return;
    }
    imx_xref_entry *a = at_rw(imx, x->copy_anchor);
    e->link = a->link;
    a->link = id;
}

// Takes out the entry after the anchor, or returns -1 for an empty list. After putting 5, 8 and 9
// the calls return 9, 8 and then 5: last in, first out, with the anchor at the end.
int64_t zep_imx_src_get_list(imx_object *imx) {
    imx_xref *x = imx->xref;
    if (!x || x->copy_anchor == -1) return -1;
    imx_xref_entry *a = at_rw(imx, x->copy_anchor);
    const int64_t r = a->link;
    // The anchor following itself is the only one left, so removing it empties the list.
    if (r == x->copy_anchor)
        x->copy_anchor = -1;
    else
        a->link = at_rw(imx, r)->link;
    return r;
}

int zep_imx_src_list_empty(imx_object *imx) { return !imx->xref || imx->xref->copy_anchor == -1; }

void zep_imx_xref_cache_delete_objnum(imx_object *imx, int64_t id) {
    // The comparison with blank_entry spares an untouched id the chunk that at_rw() would allocate
    // for it.
    if (!in_range(imx, id) || at(imx, id) == &blank_entry) return;
    imx_xref_entry *e = at_rw(imx, id);
    e->mark = e->mark2 = 0;
    delete_item(imx, e);
}

// With delete_all every cached object is destroyed. Otherwise each type's reset procedure decides,
// reached through the recorded ids, or through a walk over all chunks when too many were recorded.
// In each case the marks of the visited entries become 0.
void zep_imx_src_reset_cache(imx_object *imx, int delete_all) {
    imx_xref *x = imx->xref;
    if (!x) return;
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    if (delete_all) {
        if (logg) zep_bas_logg(core, "\tResetting IMX cache objects by traversing whole xref (delete_all is %s)\n", "true");
        for_each_entry(x, [&](int64_t, imx_xref_entry *e) {
            e->mark = e->mark2 = 0;
            delete_item(imx, e);
        });
    } else if (x->reset_count != -1) {
        if (logg)
            zep_bas_logg(core, "\tResetting IMX cache objects from indices stored in reset cache (%zu entries)\n",
                         static_cast<size_t>(x->reset_count));
        for (int64_t k = 0; k < x->reset_count; ++k) {
            const int id = x->reset_list[k];
            // The size test comes first because at() raises beyond it, and the blank test avoids
            // creating a chunk just to clear it.
            if (id < x->size && at(imx, id) != &blank_entry) reset_entry(imx, at_rw(imx, id));
        }
    } else {
        if (logg) zep_bas_logg(core, "\tResetting IMX cache objects by traversing whole xref (delete_all is %s)\n", "false");
        for_each_entry(x, [&](int64_t, imx_xref_entry *e) { reset_entry(imx, e); });
    }
    // Starts a new recording, also after an overflow had stopped it with -1.
    x->reset_count = 0;
}
