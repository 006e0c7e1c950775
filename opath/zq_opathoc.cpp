// Optional content of a document: groups, the default configuration's
// /BaseState, /OFF, /ON and /Order, and membership dictionaries.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "opath/opx_oc.h"
#include "pdfimport/imx_errnum.h"

// Works out whether optional content of a PDF is shown. The parser turns the document's groups
// into a vector of entries and settles their visibility in the order base state, /OFF, /ON, then
// the nesting in /Order, where a hidden parent hides its children. Later queries look an object id
// up in that vector; a membership dictionary is evaluated when first asked for and its result
// joins the same vector. Lookup needs the vector to consist of sorted runs, which parser and
// queries both maintain. Group states must be final before the first query, since stored results
// are not recomputed.
int imx_oc_obj_compare(const void *a, const void *b) {
    // Compared rather than subtracted: the difference of two 64-bit ids can overflow, or lose its
    // sign when narrowed to int.
    const int64_t x = static_cast<const imx_oc_obj *>(a)->objid;
    const int64_t y = static_cast<const imx_oc_obj *>(b)->objid;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The comparator gives zep_bas_vtr_sort the order by id that the removal of duplicates and find
// depend on.
const bas_ced imx_oc_obj_ced = {sizeof(imx_oc_obj), nullptr, nullptr, imx_oc_obj_compare};

namespace {

// An opath id as text: the path expansion knows %d (int) and %s only.
struct idtext {
    // The longest value, -9223372036854775808, takes 20 characters and the terminator, so 24 bytes
    // suffice.
    char s[24];
    explicit idtext(int64_t v) {
        char d[24];
        int k = 0;
        // Negated as unsigned, because the smallest int64_t has no positive counterpart.
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        // The digits come out last one first, 120 as '0', '2', '1', and are turned round below.
        // The do loop makes zero yield one digit.
        do d[k++] = static_cast<char>('0' + u % 10);
        while ((u /= 10) != 0);
        int n = 0;
        if (v < 0) s[n++] = '-';
        while (k) s[n++] = d[--k];
        s[n] = 0;
    }
};

// Callers test this before they build a message, since group_name runs a query that would be
// wasted when nothing is logged.
bool page_log(bas_core *core) { return zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage); }

// The type code a "type:" path gives.
int ntype(imx_opath *octx, const char *format, ...) {
    struct args {
        va_list ap;
        ~args() { va_end(ap); }  // also when the query raises
    } a;
    va_start(a.ap, format);
    return static_cast<int>(zep_imx_opath_vgetnum(octx, format, a.ap));
}

int type_of_obj(imx_opath *octx, int64_t id) {
    // The temporary idtext lives until the end of the full expression, so its text is valid
    // throughout the call.
    return static_cast<int>(zep_imx_opath_getnum(octx, "type:objects[%s]", idtext(id).s));
}

int type_of_elem(imx_opath *octx, int64_t id, int index) {
    return static_cast<int>(
        zep_imx_opath_getnum(octx, "type:objects[%s][%d]", idtext(id).s, index));
}

// Relies on the numeric order of the type codes: whatever lies from OPATH_ARRAY to OPATH_FSTREAM
// counts as a container, including a code added between them later.
bool is_container(int type) { return type >= OPATH_ARRAY && type <= OPATH_FSTREAM; }

// The opath id of element index of array id when it is a container, else -1.
int64_t elem_id(imx_opath *octx, int64_t id, int index, int *type) {
    *type = type_of_elem(octx, id, index);
    // The type has been stored by now, so a caller that gets -1 can still tell what the element
    // was.
    if (!is_container(*type)) return -1;
    return static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:objects[%s][%d]", idtext(id).s, index));
}

int64_t path_id(imx_opath *octx, const char *path) {
    // The type is asked for first so that an opath id is requested for containers alone; a missing
    // or scalar value gives -1.
    const int type = static_cast<int>(zep_imx_opath_getnum(octx, "type:%s", path));
    if (!is_container(type)) return -1;
    return static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:%s", path));
}

int array_length(imx_opath *octx, int64_t id) {
    const double n = zep_imx_opath_getnum(octx, "length:objects[%s]", idtext(id).s);
    // Clamped first, because converting a double beyond the int range is undefined.
    return n > 2147483647.0 ? 2147483647 : static_cast<int>(n);
}

// The key's value as a name (copied into buf), or false.
bool name_of(imx_opath *octx, int64_t id, const char *key, char *buf, size_t size) {
    const idtext lid(id);
    // On any other type the function returns false and leaves buf as it was.
    if (ntype(octx, "type:objects[%s]/%s", lid.s, key) != OPATH_NAME) return false;
    const char *s = zep_imx_opath_getstr(octx, "objects[%s]/%s", lid.s, key);
    const size_t n = std::strlen(s);
    // A name too long for buf is cut to size - 1 bytes. The callers compare with words far shorter
    // than their buffers, so a cut name cannot match by accident.
    if (n >= size) {
        std::memcpy(buf, s, size - 1);
        buf[size - 1] = 0;
    } else {
        std::memcpy(buf, s, n + 1);
    }
    return true;
}

const char *group_name(imx_opath *octx, int64_t id) {
    // The text sits in the query ring, so it has to be used before further queries reuse its slot.
    return zep_imx_opath_getstr_defaulted(octx, "", "objects[%s]/Name", idtext(id).s);
}

// The vector is a row of runs sorted by id whose lengths are the binary
// digits of its size, longest first: a new entry merges only the runs its
// arrival completes. Kept in one sorted order, each answer cached for a
// membership dictionary moved all larger ids, quadratic in their number.
imx_oc_obj *find(bas_vtr *v, int64_t id) {
    const int n = zep_bas_vtr_size(v);
    int start = 0;
    // With 13 entries, binary 1101, the runs have 8, 4 and 1 entries and start at 0, 8 and 12.
    // Each is searched by bisection.
    for (int run = 1 << 30; run; run >>= 1) {
        if (!(n & run)) continue;
        int lo = start, hi = start + run;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            // Leaves lo at the first entry of the run whose id is not smaller than the one wanted.
            if (zep_bas_vtr_at(v, imx_oc_obj, mid).objid < id) lo = mid + 1;
            else hi = mid;
        }
        // When every id of the run is smaller, lo equals the end of the run, so the bound is
        // tested before the entry is read. The pointer returned leads into the vector and should
        // not be held across an insertion.
        if (lo < start + run && zep_bas_vtr_at(v, imx_oc_obj, lo).objid == id) return &zep_bas_vtr_at(v, imx_oc_obj, lo);
        start += run;
    }
    return nullptr;
}

imx_oc_obj *find_group(bas_vtr *v, int64_t id) {
    imx_oc_obj *e = find(v, id);
    // Stored results of membership dictionaries share the vector; they are filtered out here so
    // that they cannot act as a group, a parent or a child.
    return e && e->kind == IMX_OC_GROUP ? e : nullptr;
}

int capped(bas_core *core, int n, const char *what) {
    // Arrays above the limit are processed up to it, with a log message, rather than refused.
    if (n <= IMX_OC_MAX_ENTRIES) return n;
    zep_bas_logg_cond(core, 2, bas_lc_opath, "\t%s array\n\ttoo big array size %d, truncated to %d\n", what, n,
                      static_cast<int>(IMX_OC_MAX_ENTRIES));
    return IMX_OC_MAX_ENTRIES;
}

// /OFF or /ON of the configuration: the groups named become visible.
void apply_state_list(imx_opath *octx, bas_vtr *v, int64_t d, const char *key, int visible) {
    bas_core *core = octx->core;
    const idtext ld(d);
    // A missing list, or one that is no array, leaves the states as they are.
    if (ntype(octx, "type:objects[%s]/%s", ld.s, key) != OPATH_ARRAY) return;
    const int64_t arr = static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:objects[%s]/%s", ld.s, key));
    char what[64];
    zep_bas_snprintf(core, what, sizeof what, "/Root/OCProperties/D/%s", key);
    const int n = capped(core, array_length(octx, arr), what);
    for (int i = 0; i < n; ++i) {
        int type = 0;
        const int64_t id = elem_id(octx, arr, i, &type);
        // Scalars give id -1, and groups not listed in /OCGs are not in the vector; both are
        // passed over.
        imx_oc_obj *g = id < 0 ? nullptr : find_group(v, id);
        if (!g) continue;
        // Overwrites whatever was set before, so the list applied last decides for a group named
        // in several.
        g->visible = visible;
        if (page_log(core))
            zep_bas_logg(core, "\t\tOCG id=%d \"%s\" set %s in %s array\n", static_cast<int>(id), group_name(octx, id),
                         visible ? "visible" : "invisible", key);
    }
}

// The walk of nested /Order arrays: arrays met before and arrays deeper
// than the bound count as absent, so a self-containing /Order ends.
struct order_walk {
    imx_opath *octx;
    bas_vtr *v;
    // Holds array ids cast to pointers; the values are keys and must not be dereferenced. The walk
    // borrows the set, with_order_walk owns it.
    bas_uset *seen;
};

int id_compare(const void *a, const void *b) {
    // The set hands over the keys themselves, not their addresses, unlike imx_oc_obj_compare,
    // which receives pointers to entries.
    const auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool first_visit(order_walk &w, int64_t array_id) {
    // A duplicate leaves the size of the set unchanged, which is how a second visit shows.
    const int before = zep_bas_uset_size(w.seen);
    zep_bas_uset_insert(w.seen, reinterpret_cast<void *>(static_cast<intptr_t>(array_id)));
    return zep_bas_uset_size(w.seen) != before;
}

void assign_parent(order_walk &w, imx_oc_obj *parent, int64_t array_id, int depth) {
    imx_opath *octx = w.octx;
    bas_core *core = octx->core;
    // Depth is tested first, so an array refused for its depth is not marked as seen and can still
    // be walked when a shallower path reaches it.
    if (depth > IMX_OC_MAX_ORDER_DEPTH || !first_visit(w, array_id)) return;
    const int n = array_length(octx, array_id);
    if (n <= 0) return;
    // Id of the latest dictionary, waiting for the array that holds its children; -1 when there is
    // none or its array has been used.
    int64_t remembered = -1;
    // The group that becomes parent of the next nested array; null means that array is walked
    // without a parent.
    imx_oc_obj *entry = nullptr;
    bool label = false;
    for (int i = 0; i < n; ++i) {
        const int type = type_of_elem(octx, array_id, i);
        const idtext la(array_id);
        if (type == OPATH_DICT) {
            remembered = static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:objects[%s][%d]", la.s, i));
            char tname[128];
            if (!name_of(octx, remembered, "Type", tname, sizeof tname)) {
                zep_bas_warn(core, IMX_E_REQUIRED_ENTRY_TYPE_MISSING, remembered, i);
                // remembered stays set, so a following array is still walked, though its groups
                // get no parent from here.
                entry = nullptr;
                continue;
            }
            if (std::strcmp(tname, "OCG") != 0) {
                zep_bas_warn(core, IMX_E_REQUIRED_ENTRY_TYPE_WRONG, static_cast<const char *>(tname), remembered, i);
                entry = nullptr;
                continue;
            }
            entry = find_group(w.v, remembered);
            // After a label, or without a parent, the group keeps its own parent and state, yet
            // still serves as parent for the array after it.
            if (!entry || label || !parent) continue;
            entry->parent = parent->objid;
            // Hiding goes downwards and a visible parent reveals nothing. The change is made
            // before the group's own array is walked, so in [B [C]] below a hidden A, B is hidden
            // first and then hides C.
            if (entry->visible && !parent->visible) {
                entry->visible = 0;
                if (page_log(core)) {
                    // the names live in the query ring: log them one by one
                    zep_bas_logg(core, "\t\tOCG id=%d \"%s\" set %s", static_cast<int>(entry->objid),
                                 group_name(octx, entry->objid), "invisible");
                    zep_bas_logg(core, " because parent OCG id=%d \"%s\" is %s\n", static_cast<int>(parent->objid),
                                 group_name(octx, parent->objid), "invisible");
                }
            }
        } else if (type == OPATH_STRING && i == 0) {
            // A string counts as a label in first place alone; elsewhere it is ignored.
            label = true;
        } else if (type == OPATH_ARRAY && remembered != -1) {
            const int64_t sub = static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:objects[%s][%d]", la.s, i));
            assign_parent(w, entry, sub, depth + 1);
            // One array per dictionary: a second array directly after the first is skipped.
            remembered = -1;
        }
    }
}

template <class Body>
void with_order_walk(imx_opath *octx, bas_vtr *v, Body &&body) {
    bas_core *core = octx->core;
    // One set serves the whole walk and is freed when the body is done.
    bas_owner<bas_uset, zep_bas_uset_delete> seen{core, zep_bas_uset_new(core, id_compare, nullptr)};
    order_walk w{octx, v, seen.get()};
    body(w);
}

void apply_order(imx_opath *octx, bas_vtr *v, int64_t d) {
    bas_core *core = octx->core;
    const idtext ld(d);
    if (ntype(octx, "type:objects[%s]/Order", ld.s) != OPATH_ARRAY) return;
    const int64_t order = static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:objects[%s]/Order", ld.s));
    // The cap applies to this outermost array.
    const int n = capped(core, array_length(octx, order), "/Root/OCProperties/D/Order");
    with_order_walk(octx, v, [&](order_walk &w) {
        // The outer array is marked before the loop, so a nested reference back to it ends the
        // walk there.
        first_visit(w, order);
        int64_t remembered = -1;
        for (int i = 0; i < n; ++i) {
            int type = 0;
            const int64_t id = elem_id(octx, order, i, &type);
            if (type == OPATH_DICT) {
                remembered = id;
            } else if (type == OPATH_ARRAY && remembered != -1) {
                imx_oc_obj *g = find_group(v, remembered);
                if (!g) continue;
                // Groups at this level keep parent -1; those in the array after a group become its
                // children, starting at depth 1.
                assign_parent(w, g, id, 1);
                remembered = -1;
            }
        }
    });
}

void insert_sorted(bas_vtr *v, const imx_oc_obj &e) {
    bas_core *core = v->core;
    zep_bas_vtr_push(v, imx_oc_obj) = e;
    // the new last run: the entry and the shorter runs before it
    const int n = zep_bas_vtr_size(v);
    // The lowest set bit of the size is the length of the new last run. Going from 13 to 14
    // entries gives 2, so the newcomer is sorted with the single entry before it; going from 7 to
    // 8 sorts all eight.
    const int run = n & -n;
    // At an odd size the entry forms a run of its own and needs no sorting.
    if (run == 1) return;
    bas_mem<imx_oc_obj> b{core, static_cast<imx_oc_obj *>(zep_bas_malloc_impl(
                                    core, zep_bas_size_mul(core, static_cast<size_t>(run), sizeof(imx_oc_obj), "oc runs"), "oc runs"))};
    imx_oc_obj *runs = b.get();
    // Copied into a plain array for std::sort and written back in order.
    for (int i = 0; i < run; ++i) runs[i] = zep_bas_vtr_at(v, imx_oc_obj, n - run + i);
    std::sort(runs, runs + run, [](const imx_oc_obj &x, const imx_oc_obj &y) { return x.objid < y.objid; });
    for (int i = 0; i < run; ++i) zep_bas_vtr_at(v, imx_oc_obj, n - run + i) = runs[i];
}

}  // namespace

int zep_imx_parse_optional_content(imx_object *imx, imx_opath *octx, bas_vtr **out) {
    bas_core *core = imx->core;
    *out = nullptr;
    const int64_t ocgs = path_id(octx, "/Root/OCProperties/OCGs");
    const int64_t d = path_id(octx, "/Root/OCProperties/D");
    // Returns 0 with *out null. path_id accepts other containers too, hence the second test for an
    // array.
    if (ocgs == -1 || type_of_obj(octx, ocgs) != OPATH_ARRAY) return 0;
    if (page_log(core)) zep_bas_logg(core, "\tParsing Optional Content structure\n");
    int n = array_length(octx, ocgs);
    if (n <= 0) return 0;
    n = capped(core, n, "/Root/OCProperties/OCGs");

    int base = 1;
    char name[64];
    // The single name OFF hides the groups at the start; any other value, or none, leaves them
    // visible.
    if (d != -1 && name_of(octx, d, "BaseState", name, sizeof name)) base = std::strcmp(name, "OFF") != 0;

    // Owned here until it is handed to the caller at the end.
    bas_owner<bas_vtr, zep_bas_vtr_delete> owned{core, zep_bas_vtr_new(core, &imx_oc_obj_ced, nullptr, &vtr_dflt_parms)};
    bas_vtr *v = owned.get();
    {
        for (int i = 0; i < n; ++i) {
            int type = 0;
            const int64_t id = elem_id(octx, ocgs, i, &type);
            if (id != -1) zep_bas_vtr_push(v, imx_oc_obj) = imx_oc_obj{IMX_OC_GROUP, id, -1, base};
        }
        // Sorting brings equal ids together for the loop below. A fully sorted vector also meets
        // the run rule at any size, so find works from here on.
        zep_bas_vtr_sort(v);
        // a group listed twice keeps one entry
        int kept = 0;
        for (int i = 0; i < zep_bas_vtr_size(v); ++i) {
            const imx_oc_obj e = zep_bas_vtr_at(v, imx_oc_obj, i);
            if (kept && zep_bas_vtr_at(v, imx_oc_obj, kept - 1).objid == e.objid) continue;
            // Compacts in place, as kept does not pass i: ids 4, 4, 7 become 4, 7 with kept at 2.
            zep_bas_vtr_at(v, imx_oc_obj, kept++) = e;
        }
        zep_bas_vtr_resize(v, kept);
        if (d != -1) {
            // The order matters: a group in both lists ends up visible, and /Order comes last so
            // that a hidden parent also hides a child that /ON names.
            apply_state_list(octx, v, d, "OFF", 0);
            apply_state_list(octx, v, d, "ON", 1);
            apply_order(octx, v, d);
        }
    }
    *out = owned.release();
    // release gave up ownership, not the pointer, so v is still usable. The result can be 0 with
    // an empty vector in *out, which the caller then owns all the same.
    return zep_bas_vtr_size(v) > 0 ? 1 : 0;
}

void imx_doc_assign_optional_content_parent(imx_object *, imx_opath *octx, bas_vtr *vector, imx_oc_obj *parent,
                                            int64_t array_id) {
    // Starts with a fresh set of seen arrays, so arrays met in earlier walks are walked again.
    with_order_walk(octx, vector, [&](order_walk &w) { assign_parent(w, parent, array_id, 1); });
}

int zep_imx_is_optional_content_visible(imx_object *imx, imx_opath *octx, bas_vtr *v, int64_t id) {
    bas_core *core = imx->core;
    // Without parsed groups or without an id nothing is hidden.
    if (!v || id == -1) return 1;
    // Finds groups as well as membership results stored by earlier calls.
    if (const imx_oc_obj *e = find(v, id)) return e->visible;
    const idtext lid(id);
    char tname[16];
    // Objects that are not membership dictionaries count as visible, and this answer is not
    // stored.
    if (type_of_obj(octx, id) != OPATH_DICT || !name_of(octx, id, "Type", tname, sizeof tname) ||
        std::strcmp(tname, "OCMD") != 0)
        return 1;

    // The order must match names below, whose index is cast to this type. An absent or unknown /P
    // keeps ANY_ON.
    enum { ALL_ON, ANY_ON, ANY_OFF, ALL_OFF } policy = ANY_ON;
    char p[16];
    if (name_of(octx, id, "P", p, sizeof p)) {
        static const char *const names[] = {"AllOn", "AnyOn", "AnyOff", "AllOff"};
        for (int i = 0; i < 4; ++i) {
            if (std::strcmp(p, names[i]) != 0) continue;
            policy = static_cast<decltype(policy)>(i);
            if (page_log(core)) zep_bas_logg(core, "\t\tOCMD has %s condition set\n", names[i]);
        }
    }
    // Stays 1 when no known group is listed, so such a dictionary is visible.
    int result = 1;
    bool first = true;
    auto apply = [&](const imx_oc_obj &g) {
        const int vis = g.visible;
        if (page_log(core))
            zep_bas_logg(core, "\t\tOCMD contains OCG id=%d \"%s\" set as %s\n", static_cast<int>(g.objid),
                         group_name(octx, g.objid), vis ? "visible" : "invisible");
        if (first) {
            // The first group replaces the initial 1, which would otherwise settle the two "any"
            // policies at once. AnyOff over two visible groups gives 0, then 0 || 0, so the
            // content is hidden.
            result = policy == ALL_ON || policy == ANY_ON ? vis : !vis;
            first = false;
            return;
        }
        switch (policy) {
        case ALL_ON: result = result && vis; break;
        case ANY_ON: result = result || vis; break;
        case ANY_OFF: result = result || !vis; break;
        case ALL_OFF: result = result && !vis; break;
        }
    };
    const int otype = static_cast<int>(zep_imx_opath_getnum(octx, "type:objects[%s]/OCGs", lid.s));
    if (otype == OPATH_ARRAY) {
        const int64_t arr = static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:objects[%s]/OCGs", lid.s));
        const int n = array_length(octx, arr);
        for (int i = 0; i < n; ++i) {
            int type = 0;
            const int64_t gid = elem_id(octx, arr, i, &type);
            // Unknown groups and nested membership dictionaries do not take part in the policy.
            const imx_oc_obj *g = gid < 0 ? nullptr : find_group(v, gid);
            if (g) apply(*g);
        }
    } else if (otype == OPATH_DICT) {
        // /OCGs may also be a single group dictionary instead of an array.
        const int64_t gid = static_cast<int64_t>(zep_imx_opath_getnum(octx, "opathid:objects[%s]/OCGs", lid.s));
        if (const imx_oc_obj *g = find_group(v, gid)) apply(*g);
    }
    if (page_log(core))
        zep_bas_logg(core, "\t\tOCMD id=%d set %s\n", static_cast<int>(id), result ? "visible" : "invisible");
    // Stored so that the next query ends at find above. That search failed for this id, so no
    // duplicate arises, and no entry pointer is in use any more if the vector moves.
    insert_sorted(v, imx_oc_obj{IMX_OC_MEMBERSHIP, id, -1, result});
    return result;
}
