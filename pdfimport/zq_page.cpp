// The lazily walked page tree and its page records.
#include <atomic>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "pdfimport/imx_copy.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_xref.h"

namespace {

void reset_page(imx_object *imx, void **slot);
void delete_page(imx_object *imx, void *item);
imx_page *find_page(imx_object *imx, int n, int64_t root, bool logg);
imx_page *walk_to_page(imx_object *imx, int n, int64_t root);

}  // namespace

const imx_cache_type zep_imx_page_rtti = {1, reset_page, delete_page, nullptr};
// Nodes are written by the copier.
const imx_cache_type zep_imx_pages_rtti = {2, nullptr, delete_page, zep_imx_pages_write_proc};

namespace {

const char *const pg_names[IMX_PG_NKEYS] = {"ArtBox",    "B",      "BleedBox", "Contents", "Count",
                                            "CropBox",   "Group",  "Kids",     "MediaBox", "Parent",
                                            "Resources", "Rotate", "Thumb",    "TrimBox",  "Type"};

const bas_rect default_media_box = {0, 0, 612, 792};

constexpr uint32_t bit(int key) { return 1u << key; }

// The pg_names index of a key, or -1.
int pg_key(const char *text, size_t len) {
    int lo = 0, hi = IMX_PG_NKEYS - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const char *name = pg_names[mid];
        const size_t nlen = std::strlen(name);
        int c = std::memcmp(text, name, len < nlen ? len : nlen);
        if (c == 0) c = len < nlen ? -1 : len > nlen ? 1 : 0;
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

bool value_start(int k) {
    switch (k) {
    case IMX_TK_INTEGER: case IMX_TK_REAL: case IMX_TK_STRING: case IMX_TK_NAME: case IMX_TK_ARRAY_BEGIN:
    case IMX_TK_DICT_BEGIN: case IMX_TK_FALSE: case IMX_TK_NULL: case IMX_TK_REF: case IMX_TK_TRUE:
    case IMX_TK_OTHER:
        return true;
    default:
        return false;
    }
}

template <class T>
T *alloc(imx_object *imx, const char *caller) {
    return static_cast<T *>(zep_bas_calloc_impl(imx->core, sizeof(T), caller));
}

void free_ptr(bas_core *core, auto *&p) {
    if (p) zep_bas_free(core, p);
    p = nullptr;
}

// Frees what the record owns (not the record).
void destroy(imx_object *imx, imx_page *p) {
    bas_core *core = imx->core;
    free_ptr(core, p->kids);
    free_ptr(core, p->kid_before);
    free_ptr(core, p->b_loc);
    free_ptr(core, p->thumb_loc);
    free_ptr(core, p->artbox);
    free_ptr(core, p->bleedbox);
    free_ptr(core, p->trimbox);
    free_ptr(core, p->cropbox);
    free_ptr(core, p->cropbox_loc);
    free_ptr(core, p->group_loc);
}

void init_record(imx_page *p) {
    *p = imx_page{};
    p->rtti = &zep_imx_page_rtti;
    p->parent = -1;
    zep_imx_src_loc_reset(&p->mediabox_loc);
    zep_imx_src_loc_reset(&p->resources_loc);
    zep_imx_src_loc_reset(&p->next_kid_loc);
    zep_imx_src_loc_reset(&p->contents_loc);
}

void reset_page(imx_object *imx, void **slot) {
    auto *p = static_cast<imx_page *>(*slot);
    ++imx->page_tree_gen;
    destroy(imx, p);
    zep_bas_free(imx->core, p);
    *slot = nullptr;
    // the numbering lives in the page records that go here
    imx->pagenums_loaded = 0;
}

void delete_page(imx_object *imx, void *item) {
    auto *p = static_cast<imx_page *>(item);
    ++imx->page_tree_gen;
    destroy(imx, p);
    zep_bas_free(imx->core, p);
}

// A record under construction: what it owns is freed when an error passes.
struct stack_record {
    imx_object *imx;
    imx_page rec;
    bool owns = true;
    explicit stack_record(imx_object *i) : imx(i) { init_record(&rec); }
    ~stack_record() {
        if (owns) destroy(imx, &rec);
    }
    stack_record(const stack_record &) = delete;
    stack_record &operator=(const stack_record &) = delete;
};

imx_page *cached(imx_object *imx, int64_t id, int bits) {
    return static_cast<imx_page *>(zep_imx_src_get_cache(imx, id, bits));
}

bool is_placeholder(const imx_page *p) { return (p->state & IMX_PG_PLACEHOLDER) != 0; }
bool is_leaf(const imx_page *p) { return (p->state & IMX_PG_LEAF) != 0; }

// Follows a reference on the current value; back receives where to go on.
bool follow(imx_object *imx, imx_fileloc *back) {
    if (zep_imx_src_ctok(imx) != IMX_TK_REF) return false;
    zep_imx_src_deref(imx, back);
    return true;
}

// Leaves the value read: behind the reference followed, or behind the
// closing token.
void leave(imx_object *imx, bool followed, const imx_fileloc *back) {
    if (followed)
        zep_imx_src_set_loc(imx, back);
    else
        zep_imx_src_ntok(imx);
}

void read_box_value(imx_object *imx, bas_rect *box, imx_fileloc *loc) {
    imx_fileloc back;
    const bool followed = follow(imx, &back);
    if (loc) zep_imx_src_get_loc(imx, loc);
    if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    zep_imx_src_ntok(imx);
    double v[4];
    for (double &x : v) x = zep_imx_src_read_number(imx);
    if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_END) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4352, nullptr, nullptr);
    leave(imx, followed, &back);
    *box = bas_rect{v[0], v[1], v[2], v[3]};
    zep_bas_rect_normalize(box);
}

// Reads a box value. A malformed box is reported as absent (false) with the
// source behind its value, because a half-read box would become a tiny
// visible area.
bool get_box(imx_object *imx, bas_rect *box, imx_fileloc *loc) {
    bas_core *core = imx->core;
    imx_fileloc value;
    zep_imx_src_get_loc(imx, &value);
    bas_rect r{};
    if (!zep_bas_try(core, [&] { read_box_value(imx, &r, loc); })) {
        *box = r;
        return true;
    }
    zep_imx_src_recover(imx);
    zep_bas_logg_cond(core, 3, bas_lc_imx, "\tpage tree: malformed box ignored: %s\n", zep_bas_get_errmsg(core));
    zep_bas_init_errnum(core);
    zep_imx_src_set_loc(imx, &value);
    zep_imx_src_skip_obj(imx, nullptr);
    return false;
}

// A CropBox that does not meet the MediaBox is passed over, with a warning
// that names it; the error number stays clear.
void warn_crop_outside(imx_object *imx, const bas_rect &crop) {
    bas_core *core = imx->core;
    char text[128];
    zep_bas_snprintf(core, text, sizeof text, "[%g %g %g %g]", crop.llx, crop.lly, crop.urx, crop.ury);
    zep_imx_warning(imx, IMX_E_ILLEGAL_VALUE_FILE, text, "CropBox outside the MediaBox (the MediaBox is used)");
    zep_bas_init_errnum(core);
}

void own_entry(imx_page *p, int key) {
    p->flags |= bit(key);
    p->flags &= ~(bit(key) << IMX_PG_INHERITED_SHIFT);
}

void drop_entry(imx_page *p, int key) { p->flags &= ~(bit(key) | (bit(key) << IMX_PG_INHERITED_SHIFT)); }

// /Kids: the number of elements and where the first is; the array is
// passed over once here and read kid by kid by the walk.
void read_kids(imx_object *imx, imx_page *p) {
    bas_core *core = imx->core;
    imx_fileloc back;
    const bool followed = follow(imx, &back);
    if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    zep_imx_src_ntok(imx);
    imx_fileloc first;
    zep_imx_src_get_loc(imx, &first);
    int n = 0;
    for (int k; (k = zep_imx_src_ctok(imx)) != IMX_TK_ARRAY_END; ++n) {
        if (!value_start(k)) zep_imx_unxtok(imx);
        if (n == INT_MAX - 1) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4352, nullptr, nullptr);
        if (k == IMX_TK_DICT_BEGIN)
            zep_imx_src_skip_dict(imx);
        else if (k == IMX_TK_ARRAY_BEGIN)
            zep_imx_src_skip_array(imx);
        zep_imx_src_ntok(imx);
    }
    leave(imx, followed, &back);
    // a /Kids given twice: the last one counts
    free_ptr(core, p->kids);
    free_ptr(core, p->kid_before);
    p->next_kid_loc = first;
    p->nkids = n;
    p->kids_loaded = 0;
    p->before_ok = 0;
    if (n > 0) {
        const size_t nk = static_cast<size_t>(n);
        // n < INT_MAX: the sizes fit
        p->kids = static_cast<imx_pg_kid *>(zep_bas_malloc_impl(core, nk * sizeof(imx_pg_kid), "parse_pgtree_object"));
        p->kid_before = static_cast<int64_t *>(zep_bas_malloc_impl(core, (nk + 1) * sizeof(int64_t), "parse_pgtree_object"));
        p->kid_before[0] = 0;
    }
}

int read_rotate(imx_object *imx) {
    const double r = zep_bas_normalize_degree(zep_imx_src_read_number(imx));
    if (!(r >= 0 && r < 360)) return 0;  // not a number
    switch (static_cast<int>(r)) {
    case 90: return 1;
    case 180: return 2;
    case 270: return 3;
    default: return 0;
    }
}

// Parses page-tree object id for the lazy walk: a node is always
// cached; a page only when it is the one sought (remaining 1). rec is a
// placeholder of the numbering or null. Returns the cached record, or
// null for a page passed over; count receives the pages of the subtree.
imx_page *parse_pgtree_object(imx_object *imx, imx_page *rec, const imx_page *parent, int remaining, int64_t id,
                              int *count) {
    bas_core *core = imx->core;
    stack_record sr(imx);
    imx_page &p = sr.rec;
    p.id = id;
    if (parent) {
        p.parent = parent->id;
        p.state = static_cast<unsigned char>(parent->state & IMX_PG_ROTATE_MASK);
        p.mediabox = parent->mediabox;
        p.mediabox_loc = parent->mediabox_loc;
        p.resources_loc = parent->resources_loc;
        if (parent->cropbox) {
            p.cropbox = alloc<bas_rect>(imx, "parse_pgtree_object");
            *p.cropbox = *parent->cropbox;
            if (parent->cropbox_loc) {
                p.cropbox_loc = alloc<imx_fileloc>(imx, "parse_pgtree_object");
                *p.cropbox_loc = *parent->cropbox_loc;
            }
        }
        const uint32_t inh = parent->flags & IMX_PG_INHERITABLE;
        p.flags = inh | inh << IMX_PG_INHERITED_SHIFT;
    }
    zep_imx_src_goto_obj(imx, id);
    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    p.state |= IMX_PG_LEAF;
    p.count = 1;
    bool passed_over = false;
    bool annots_key = false;
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_DICT_END; k = zep_imx_src_ctok(imx)) {
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr, nullptr);
        const int key = pg_key(zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
        if (key < 0 && zep_imx_src_sval_len(imx) == 6 && std::memcmp(zep_imx_src_sval(imx), "Annots", 6) == 0)
            annots_key = true;
        const int v = zep_imx_src_ntok(imx);
        if (v == IMX_TK_NULL) {
            zep_imx_src_ntok(imx);
            continue;
        }
        if (key < 0) {
            if (!value_start(v)) zep_imx_unxtok(imx);
            zep_imx_src_skip_obj(imx, nullptr);
            continue;
        }
        own_entry(&p, key);
        switch (key) {
        case IMX_PG_ARTBOX:
        case IMX_PG_BLEEDBOX:
        case IMX_PG_TRIMBOX: {
            bas_rect *&box = key == IMX_PG_ARTBOX ? p.artbox : key == IMX_PG_BLEEDBOX ? p.bleedbox : p.trimbox;
            if (!box) box = alloc<bas_rect>(imx, "parse_pgtree_object");
            if (!get_box(imx, box, nullptr)) {
                free_ptr(core, box);
                drop_entry(&p, key);
            }
            break;
        }
        case IMX_PG_CROPBOX:
            if (!p.cropbox) p.cropbox = alloc<bas_rect>(imx, "parse_pgtree_object");
            if (!p.cropbox_loc) p.cropbox_loc = alloc<imx_fileloc>(imx, "parse_pgtree_object");
            if (!get_box(imx, p.cropbox, p.cropbox_loc)) {
                free_ptr(core, p.cropbox);
                free_ptr(core, p.cropbox_loc);
                drop_entry(&p, key);
            }
            break;
        case IMX_PG_MEDIABOX:
            // one that cannot be read is absent, as the readers of the
            // peers take it: the inherited box or the default one
            if (!get_box(imx, &p.mediabox, &p.mediabox_loc)) {
                p.mediabox = parent ? parent->mediabox : default_media_box;
                if (parent) p.mediabox_loc = parent->mediabox_loc;
                else zep_imx_src_loc_reset(&p.mediabox_loc);
                if (parent && (parent->flags & bit(IMX_PG_MEDIABOX)))
                    p.flags |= bit(IMX_PG_MEDIABOX) | bit(IMX_PG_MEDIABOX) << IMX_PG_INHERITED_SHIFT;
                else
                    drop_entry(&p, key);
            }
            break;
        case IMX_PG_B:
        case IMX_PG_THUMB: {
            imx_fileloc *&loc = key == IMX_PG_B ? p.b_loc : p.thumb_loc;
            if (!loc) loc = alloc<imx_fileloc>(imx, "parse_pgtree_object");
            zep_imx_src_skip_obj(imx, loc);
            break;
        }
        case IMX_PG_CONTENTS:
            zep_imx_src_skip_obj(imx, &p.contents_loc);
            break;
        case IMX_PG_GROUP:
            if (!p.group_loc) p.group_loc = alloc<imx_fileloc>(imx, "parse_pgtree_object");
            zep_imx_src_get_loc(imx, p.group_loc);
            zep_imx_src_skip_obj(imx, nullptr);
            break;
        case IMX_PG_RESOURCES:
            zep_imx_src_get_loc(imx, &p.resources_loc);
            zep_imx_src_skip_obj(imx, nullptr);
            break;
        case IMX_PG_COUNT: {
            p.state &= static_cast<unsigned char>(~IMX_PG_LEAF);
            // a count that is no int claims nothing: the kids are looked at
            imx_fileloc value;
            zep_imx_src_get_loc(imx, &value);
            if (v != IMX_TK_INTEGER || zep_bas_try(core, [&] { p.count = zep_imx_src_eat_int(imx); })) {
                zep_bas_init_errnum(core);
                zep_imx_src_set_loc(imx, &value);
                zep_imx_src_skip_obj(imx, nullptr);
                p.count = INT_MAX;
            }
            break;
        }
        case IMX_PG_KIDS:
            p.state &= static_cast<unsigned char>(~IMX_PG_LEAF);
            read_kids(imx, &p);
            break;
        case IMX_PG_ROTATE:
            p.state = static_cast<unsigned char>((p.state & ~IMX_PG_ROTATE_MASK) |
                                                 static_cast<unsigned>(read_rotate(imx)) << IMX_PG_ROTATE_SHIFT);
            break;
        case IMX_PG_TYPE: {
            int len = 0;
            const char *name = zep_imx_src_eat_name(imx, &len);
            const size_t n = static_cast<size_t>(len);
            if (n == 5 && std::memcmp(name, "Pages", 5) == 0) {
                p.state &= static_cast<unsigned char>(~IMX_PG_LEAF);
            } else if (n == 4 && std::memcmp(name, "Page", 4) == 0) {
                if (remaining != 1) passed_over = true;
            } else {
                zep_imx_error(imx, IMX_E_ILLEGAL_VALUE_FILE, zep_bas_errprintf(core, "%a", name), "page /Type");
            }
            break;
        }
        default:  // Parent
            zep_imx_src_skip_obj(imx, nullptr);
            break;
        }
        if (passed_over) break;
    }
    if (passed_over || (is_leaf(&p) && remaining != 1)) {
        *count = 1;
        return nullptr;
    }
    if (is_leaf(&p)) {
        p.annots_absent = static_cast<unsigned char>(!annots_key);
        const uint32_t inherited = (p.flags >> IMX_PG_INHERITED_SHIFT) & 0x7FFFu;
        p.state = static_cast<unsigned char>((p.state & ~IMX_PG_NINHERITED_MASK) |
                                             (static_cast<unsigned>(__builtin_popcount(inherited)) & IMX_PG_NINHERITED_MASK));
        if (!(p.flags & bit(IMX_PG_MEDIABOX))) {
            p.mediabox = default_media_box;
            p.flags |= bit(IMX_PG_MEDIABOX);
        }
        for (bas_rect *box : {p.artbox, p.cropbox, p.bleedbox, p.trimbox}) {
            if (!box) continue;
            bas_rect r;
            const bool meets = zep_bas_rect_norm_intersect(&r, box, &p.mediabox) && r.urx > r.llx && r.ury > r.lly;
            if (!meets && box == p.cropbox) {
                // a CropBox wholly off the page would hide all of it: the page shows its MediaBox
                warn_crop_outside(imx, *box);
                r = p.mediabox;
            } else if (!meets || r.urx - r.llx < 3 || r.ury - r.lly < 3) {
                r = bas_rect{p.mediabox.llx, p.mediabox.lly, p.mediabox.llx + 3, p.mediabox.lly + 3};
            }
            *box = r;
        }
        const bas_rect &vis = p.cropbox ? *p.cropbox : p.mediabox;
        p.width = vis.urx - vis.llx;
        p.height = vis.ury - vis.lly;
        const unsigned q = (p.state & IMX_PG_ROTATE_MASK) >> IMX_PG_ROTATE_SHIFT;
        if (q == 1 || q == 3) {
            const double t = p.width;
            p.width = p.height;
            p.height = t;
        }
    } else {
        p.rtti = &zep_imx_pages_rtti;
    }
    imx_page *out = rec;
    if (out) {
        const int pagenum = out->pagenum;
        *out = p;
        out->pagenum = pagenum;
    } else {
        // freed if the cache cannot take it (the parts stay with sr until then)
        bas_mem<imx_page> fresh{core, static_cast<imx_page *>(zep_bas_malloc_impl(
                                          core, sizeof(imx_page), "parse_pgtree_object"))};
        *fresh.get() = p;
        zep_imx_src_put_cache(imx, id, fresh.get());
        out = fresh.release();
    }
    out->state &= static_cast<unsigned char>(~IMX_PG_PLACEHOLDER);
    sr.owns = false;
    *count = out->count;
    return out;
}

[[noreturn]] void page_loop(imx_object *imx, int n) {
    zep_imx_error(imx, IMX_E_UNABLE_RETRIEVE_PAGE, zep_bas_errprintf(imx->core, "%d", n), nullptr);
}

// Lookup numbers, unique in the process: records outlive any one counter
// they could hold (a cache entry can be deleted and parsed again).
std::atomic<uint64_t> next_walk{0};

int clamp_count(int c) { return c < 0 ? 0 : c; }

// Records kid k's page count and keeps the bisection table in step.
void set_kid_pages(imx_page *node, int k, int pages) {
    pages = clamp_count(pages);
    if (node->kids[k].npages != pages && k < node->before_ok) node->before_ok = k;
    node->kids[k].npages = pages;
    if (k == node->before_ok) {
        node->kid_before[k + 1] = node->kid_before[k] + pages;
        ++node->before_ok;
    }
}

// The first loaded kid a page number can be in: the kids before it hold
// fewer pages than remaining, which is reduced by them.
int first_candidate(const imx_page *node, int *remaining) {
    const int64_t r = *remaining;
    int lo = 0, hi = node->before_ok;  // kid_before[lo] < r
    if (hi == 0) return 0;             // also a node without kids
    if (node->kid_before[hi] < r) {
        *remaining = static_cast<int>(r - node->kid_before[hi]);
        return hi;
    }
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (node->kid_before[mid] < r)
            lo = mid;
        else
            hi = mid;
    }
    *remaining = static_cast<int>(r - node->kid_before[lo]);
    return lo;
}

}  // namespace

imx_page *zep_imx_get_page(imx_object *imx, int n) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, n >= 1);
    const bool logg = zep_bas_logg_is_enabled(core, 3, bas_lc_imx);
    const int64_t root = zep_imx_src_get_pages_id(imx);
    // opening a page asks for its record several times; a walk over cached
    // nodes would find the same one (the log keeps every walk)
    if (!logg && imx->last_page && imx->last_page_n == n && imx->last_page_root == root &&
        imx->last_page_gen == imx->page_tree_gen)
        return imx->last_page;
    imx_page *found = nullptr;
    // a loop or a broken kid on the way the counts point: the walk that
    // counted the page finds it
    if (zep_bas_try(core, [&] { found = find_page(imx, n, root, logg); })) {
        if (zep_bas_get_errnum(core) != IMX_E_UNABLE_RETRIEVE_PAGE || !zep_imx_page_exists(imx, n))
            zep_bas_rethrow(core);
        zep_imx_src_recover(imx);
        zep_bas_init_errnum(core);
        found = walk_to_page(imx, n, root);
        if (!found) page_loop(imx, n);
    }
    imx->last_page = found;
    imx->last_page_n = n;
    imx->last_page_root = root;
    imx->last_page_gen = imx->page_tree_gen;
    return found;
}

namespace {

imx_page *find_page(imx_object *imx, int n, int64_t root, bool logg) {
    bas_core *core = imx->core;
    imx_page *node = cached(imx, root, 3);
    int count;
    if (!node || is_placeholder(node))
        node = parse_pgtree_object(imx, node, nullptr, n, root, &count);
    else
        count = node->count;
    // a file's /Count, not an internal state
    if (count < 0) page_loop(imx, n);
    if (!node) return nullptr;
    if (count == 0) page_loop(imx, n);
    // every step enters another object: a path has at most as many steps as
    // the file has objects, however deep the tree is
    const uint64_t limit = static_cast<uint64_t>(zep_imx_xref_size(imx)) + 1;
    // one lookup enters the nodes of one path: a node entered twice is a loop
    const uint64_t walk = next_walk.fetch_add(1, std::memory_order_relaxed) + 1;
    node->walk_mark = walk;
    int remaining = n;
    uint64_t steps = 0;
    for (;;) {
        if (logg)
            zep_bas_logg(core, "\tget_page: pgnum %d oid %ld parent oid %ld loop_count %u\n", n,
                         static_cast<long>(node->id), static_cast<long>(node->parent), static_cast<unsigned>(steps));
        if (is_leaf(node)) {
            if (remaining != 1) return nullptr;  // the root is a page
            node->pagenum = n;
            return node;
        }
        if (!(node->flags & bit(IMX_PG_COUNT)))
            zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "Count", "page tree node");
        if (!(node->flags & bit(IMX_PG_KIDS))) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "Kids", "page tree node");
        if (clamp_count(node->count) < remaining) {
            if (logg)
                zep_bas_logg(core,
                             "\tget_page: number of pages %d in subtree is smaller than number of remaining pages %d\n",
                             node->count, remaining);
            return nullptr;
        }
        imx_page *next = nullptr;
        for (int k = first_candidate(node, &remaining); k < node->kids_loaded && !next; ++k) {
            imx_pg_kid &kid = node->kids[k];
            if (remaining > kid.npages) {
                if (logg) zep_bas_logg(core, "\tget_page: skipping cached subtree pgnum old %d new %d\n", remaining,
                                       remaining - kid.npages);
                remaining -= kid.npages;
                set_kid_pages(node, k, kid.npages);
                continue;
            }
            if (logg) zep_bas_logg(core, "\tget_page: get page from cached subtree %ld\n", static_cast<long>(kid.id));
            imx_page *r = cached(imx, kid.id, 3);
            int pages;
            if (!r || is_placeholder(r))
                r = parse_pgtree_object(imx, r, node, remaining, kid.id, &pages);
            else
                pages = r->count;
            set_kid_pages(node, k, pages);
            next = r;
        }
        if (!next) {
            if (node->kids_loaded < node->nkids && logg) {
                zep_bas_logg(core, "\tget_page: retrieving new kids from loc ");
                zep_imx_logg_loc(imx, &node->next_kid_loc, nullptr, "\n");
            }
            if (node->kids_loaded < node->nkids) zep_imx_src_set_loc(imx, &node->next_kid_loc);
            while (!next && node->kids_loaded < node->nkids) {
                if (zep_imx_src_ctok(imx) != IMX_TK_REF)
                    zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
                const int k = node->kids_loaded;
                const int64_t kid_id = zep_imx_src_off_t_val(imx);
                zep_imx_src_ntok(imx);
                imx_fileloc after;
                zep_imx_src_get_loc(imx, &after);
                node->kids[k].id = kid_id;
                node->kids[k].npages = 0;
                imx_page *r = cached(imx, kid_id, 3);
                int pages;
                const bool parsed = !r || is_placeholder(r);
                if (parsed)
                    r = parse_pgtree_object(imx, r, node, remaining, kid_id, &pages);
                else
                    pages = r->count;
                if (logg)
                    zep_bas_logg(core, "\tget_page: got new page object %ld with n_pages %d pgnum %d\n",
                                 static_cast<long>(kid_id), pages, remaining);
                set_kid_pages(node, k, pages);
                node->kids_loaded = k + 1;
                node->next_kid_loc = after;
                if (remaining <= node->kids[k].npages && r)
                    next = r;
                else if (node->kids[k].npages < remaining)
                    remaining -= node->kids[k].npages;
                if (parsed && !next && node->kids_loaded < node->nkids) zep_imx_src_set_loc(imx, &after);
            }
            if (!next) return nullptr;
        }
        if (++steps >= limit) page_loop(imx, n);
        if (!is_leaf(next)) {
            if (next->walk_mark == walk) page_loop(imx, n);
            next->walk_mark = walk;
        }
        node = next;
    }
}

}  // namespace

int zep_imx_pg_getbox(imx_object *imx, bas_rect *out, const imx_page *page, int selector) {
    const bas_rect &visible = page->cropbox ? *page->cropbox : page->mediabox;
    const bas_rect *box = nullptr;
    switch (selector) {
    case IMX_PG_BOX_VISIBLE:
        *out = visible;
        return 0;
    case IMX_PG_BOX_ART: box = page->artbox; break;
    case IMX_PG_BOX_BLEED: box = page->bleedbox; break;
    case IMX_PG_BOX_CROP: box = page->cropbox; break;
    case IMX_PG_BOX_MEDIA:
        *out = page->mediabox;
        return 1;
    case IMX_PG_BOX_TRIM: box = page->trimbox; break;
    default:
        ZEP_BAS_ASSERT(imx->core, false);
    }
    *out = box ? *box : visible;
    return box ? 1 : 0;
}

int zep_imx_pg_get_Rotate(const imx_page *page) {
    return static_cast<int>((page->state & IMX_PG_ROTATE_MASK) >> IMX_PG_ROTATE_SHIFT) * 90;
}

void zep_imx_pg_matrix(imx_object *imx, bas_matrix *out, const imx_page *page, int selector, bas_rect *box,
                       int angle) {
    int a = static_cast<int>((static_cast<long long>(zep_imx_pg_get_Rotate(page)) + angle) % 360);
    if (a < 0) a += 360;
    bas_rect b;
    if (box) {
        if (a == 90 || a == 270) *box = bas_rect{box->lly, box->llx, box->ury, box->urx};
        b = *box;
    } else {
        zep_imx_pg_getbox(imx, &b, page, selector);
    }
    bas_matrix m = {1, 0, 0, 1, -b.llx, -b.lly};
    if (a == 0) {
        *out = m;
        return;
    }
    static const bas_matrix invrot[4] = {
        {1, 0, 0, 1, 0, 0}, {0, -1, 1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, 1, -1, 0, 0, 0}};
    zep_bas_multiply_matrix3(out, &m, &invrot[a / 90]);
    const double w = b.urx - b.llx, h = b.ury - b.lly;
    if (a == 90) {
        out->f += w;
    } else if (a == 180) {
        out->e += w;
        out->f += h;
    } else if (a == 270) {
        out->e += h;
    }
}

namespace {

// A growable stack of the nodes being numbered.
struct number_frame {
    int64_t id;
    imx_fileloc next;  // the next element of its /Kids
};

struct number_state {
    bas_core *core;
    number_frame *frames = nullptr;
    size_t depth = 0, cap = 0;
    unsigned char *on_path = nullptr;  // per object number
    explicit number_state(bas_core *c) : core(c) {}
    ~number_state() {
        if (frames) zep_bas_free(core, frames);
        if (on_path) zep_bas_free(core, on_path);
    }
    number_state(const number_state &) = delete;
    number_state &operator=(const number_state &) = delete;
    void push(int64_t id, const imx_fileloc &next) {
        if (depth == cap) {
            cap = cap ? cap * 2 : 32;
            frames = static_cast<number_frame *>(
                zep_bas_realloc_impl(core, frames, cap * sizeof(number_frame), "zep_imx_pg_oid2num"));
        }
        frames[depth++] = number_frame{id, next};
    }
};

void number_pages(imx_object *imx) {
    bas_core *core = imx->core;
    const int size = zep_imx_xref_size(imx);
    number_state st(core);
    st.on_path = static_cast<unsigned char *>(
        zep_bas_calloc_impl(core, static_cast<size_t>(size > 0 ? size : 1), "zep_imx_pg_oid2num"));
    int64_t visits = 0;
    int pagenum = 1;
    // Enters one object of the tree: a node is pushed, a page numbered.
    auto visit = [&](int64_t id) {
        if (++visits > size) page_loop(imx, pagenum);
        const bool in_range = id >= 0 && id < size;
        if (in_range && st.on_path[id]) page_loop(imx, pagenum);
        zep_imx_src_goto_obj(imx, id);
        if (zep_imx_src_search_dict(imx, "Kids")) {
            if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN)
                zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
            zep_imx_src_ntok(imx);
            imx_fileloc first;
            zep_imx_src_get_loc(imx, &first);
            st.push(id, first);
            if (in_range) st.on_path[id] = 1;
            return;
        }
        imx_page *p = cached(imx, id, 1);
        if (!p) {
            p = static_cast<imx_page *>(zep_bas_malloc_impl(core, sizeof(imx_page), "zep_imx_pg_oid2num"));
            init_record(p);
            p->id = id;
            p->state = IMX_PG_PLACEHOLDER;
            p->pagenum = pagenum;
            zep_imx_src_put_cache(imx, id, p);
        } else if (p->pagenum != pagenum) {
            zep_imx_error(imx, IMX_E_PDF_FORMAT_ERROR, "zq_page", zep_bas_errprintf(core, "%d", __LINE__));
        }
        ++pagenum;
    };
    visit(zep_imx_src_get_pages_id(imx));
    while (st.depth > 0) {
        number_frame &top = st.frames[st.depth - 1];
        zep_imx_src_set_loc(imx, &top.next);
        if (zep_imx_src_ctok(imx) == IMX_TK_ARRAY_END) {
            if (top.id >= 0 && top.id < size) st.on_path[top.id] = 0;
            --st.depth;
            continue;
        }
        if (zep_imx_src_ctok(imx) != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
        const int64_t kid = zep_imx_src_off_t_val(imx);
        zep_imx_src_ntok(imx);
        zep_imx_src_get_loc(imx, &top.next);
        visit(kid);
    }
}

}  // namespace

namespace {

// One node of the counting walk: where the rest of its /Kids begins.
struct reach_frame {
    int64_t id;
    imx_fileloc next;
};

// Enters object id of the tree: 1 for a page, 0 for anything else; a node
// not seen before is pushed with the start of its /Kids.
int reach_visit(imx_object *imx, int64_t id, std::vector<reach_frame> &stack, std::unordered_set<int64_t> &seen) {
    if (!zep_imx_src_goto_obj(imx, id) || zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return 0;
    if (!zep_imx_src_search_dict(imx, "Kids")) return 1;
    if (!seen.insert(id).second) return 0;  // a loop, or a node listed twice
    zep_imx_src_deref(imx, nullptr);
    if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return 0;
    zep_imx_src_ntok(imx);
    reach_frame f;
    f.id = id;
    zep_imx_src_get_loc(imx, &f.next);
    stack.push_back(f);
    return 0;
}


// The walk of zep_imx_pg_reachable; with path, the page reached last (the
// limit-th when there are so many) and the nodes above it, root first.
int reach_walk(imx_object *imx, int64_t root, int limit, std::vector<int64_t> *path) {
    bas_core *core = imx->core;
    std::vector<reach_frame> stack;
    std::unordered_set<int64_t> seen;
    int pages = 0;
    bool lost = false;
    // a kid that cannot be read holds no page; the walk goes on behind it
    auto visit = [&](int64_t id) {
        int leaf = 0;
        if (zep_bas_try(core, [&] { leaf = reach_visit(imx, id, stack, seen); })) {
            // unless the input ended in front of it (a file cut short while
            // open): the pages behind are lost, not absent, and /Count
            // stands; opening one of them tells why it cannot be read
            if (zep_bas_get_errnum(core) == IMX_E_UNEXPECTED_END_DATA && zep_imx_src_cut_short(imx)) lost = true;
            zep_imx_src_recover(imx);
            zep_bas_init_errnum(core);
        }
        pages += leaf;
        if (leaf && path && pages == limit) {
            path->clear();
            for (const reach_frame &f : stack) path->push_back(f.id);
            path->push_back(id);
        }
    };
    visit(root);
    while (!lost && !stack.empty() && pages < limit) {
        zep_imx_src_set_loc(imx, &stack.back().next);
        const int k = zep_imx_src_ctok(imx);
        if (k == IMX_TK_ARRAY_END || !value_start(k)) {
            stack.pop_back();
            continue;
        }
        int64_t kid = -1;
        if (k == IMX_TK_REF) {
            kid = zep_imx_src_off_t_val(imx);
            zep_imx_src_ntok(imx);
        } else {
            zep_imx_src_skip_obj(imx, nullptr);
        }
        zep_imx_src_get_loc(imx, &stack.back().next);
        if (kid >= 0) visit(kid);
    }
    if (lost) return limit;
    return pages < limit ? pages : limit;
}

// Page n found by the walk, which passes over loops and kids that cannot be
// read where the lookup by counts stops at them; the nodes on its path are
// parsed so that the page inherits from them. Null when the walk has fewer.
imx_page *walk_to_page(imx_object *imx, int n, int64_t root) {
    std::vector<int64_t> path;
    if (reach_walk(imx, root, n, &path) < n || path.empty()) return nullptr;
    const imx_page *parent = nullptr;
    imx_page *rec = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        const bool leaf = i + 1 == path.size();
        rec = cached(imx, path[i], 3);
        int count = 0;
        // a record already parsed is kept, as the lookup by counts keeps it:
        // callers may hold it, and parsing again would orphan it
        if (!rec || is_placeholder(rec))
            rec = parse_pgtree_object(imx, rec, parent, leaf ? 1 : 2, path[i], &count);
        if (!rec) return nullptr;
        parent = rec;
    }
    if (!is_leaf(rec)) return nullptr;
    rec->pagenum = n;
    return rec;
}

}  // namespace

int zep_imx_pg_reachable(imx_object *imx, int64_t root, int limit) { return reach_walk(imx, root, limit, nullptr); }

int zep_imx_page_count(imx_object *imx) {
    imx_doc_props &p = imx->source->props;
    if (!p.page_count_checked) {
        if (p.page_count > 0 && p.page_count_reached < p.page_count) {
            zep_bas_detail::imx_source_guard back(imx);
            p.page_count = zep_imx_pg_reachable(imx, zep_imx_src_get_pages_id(imx), p.page_count);
        }
        p.page_count_checked = 1;
    }
    return p.page_count;
}

bool zep_imx_page_exists(imx_object *imx, int n) {
    imx_doc_props &p = imx->source->props;
    // unchecked, page_count holds the root's /Count: a bound the tree
    // never exceeds
    if (n < 1 || n > p.page_count) return false;
    if (p.page_count_checked || n <= p.page_count_reached) return true;
    const int64_t doubled = int64_t{p.page_count_reached} * 2;
    int limit = doubled > n ? static_cast<int>(doubled) : n;
    if (limit > p.page_count) limit = p.page_count;
    int reached;
    {
        zep_bas_detail::imx_source_guard back(imx);
        reached = zep_imx_pg_reachable(imx, zep_imx_src_get_pages_id(imx), limit);
    }
    if (reached < limit || limit == p.page_count) {
        // the walk ended before its limit, or at /Count: the exact count
        p.page_count = reached;
        p.page_count_checked = 1;
    }
    if (reached > p.page_count_reached) p.page_count_reached = reached;
    return n <= reached;
}

int zep_imx_pg_oid2num(imx_object *imx, int64_t id) {
    if (!imx->pagenums_loaded) {
        number_pages(imx);
        imx->pagenums_loaded = 1;
    }
    const auto *p = static_cast<const imx_page *>(zep_imx_src_get_cache(imx, id, 0x7FFFFFFF));
    if (!p || p->rtti != &zep_imx_page_rtti) return -1;
    return p->pagenum;
}
