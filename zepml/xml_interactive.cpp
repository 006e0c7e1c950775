// Destinations, JavaScripts, actions and device colours of the interactive
// elements. Entries are found again through hash maps, so that a document
// with 100,000 links does not compare every pair.
#include "zepml/xml_interactive.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_errnum.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "engine/zep_document.h"
#include "engine/zep_loop.h"
#include "engine/zep_page.h"
#include "opath/opx_opath.h"
#include "pageparser/pgx_doc.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_resources.h"

namespace zep_xml_detail {

// Standard containers allocate through the core, so that an exhausted
// budget raises the core's own error.
template <class T>
struct icore_alloc {
    using value_type = T;
    bas_core *core;
    // The allocator has no default constructor, so a container or string that uses it must be
    // handed one with a core when it is made.
    explicit icore_alloc(bas_core *c) : core(c) {}
    template <class U>
    icore_alloc(const icore_alloc<U> &o) : core(o.core) {}
    T *allocate(std::size_t n) {
        return static_cast<T *>(zep_bas_malloc_impl(core, zep_bas_size_mul(core, n, sizeof(T), "xml_interactive"),
                                                    "xml_interactive"));
    }
    void deallocate(T *p, std::size_t) noexcept { zep_bas_free(core, p); }
    template <class U>
    bool operator==(const icore_alloc<U> &o) const {
        return core == o.core;
    }
};

template <class T>
using ivec = std::vector<T, icore_alloc<T>>;
using istring = std::basic_string<char, std::char_traits<char>, icore_alloc<char>>;
template <class K, class V>
using imap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, icore_alloc<std::pair<const K, V>>>;
template <class K, class V>
using imultimap = std::unordered_multimap<K, V, std::hash<K>, std::equal_to<K>, icore_alloc<std::pair<const K, V>>>;
template <class K>
using iset = std::unordered_set<K, std::hash<K>, std::equal_to<K>, icore_alloc<K>>;

// One destination, known outside by its index in dests, which becomes the id D plus index. Entries
// are appended, and just the newest can be dropped before its index is returned, so an index once
// given out stays valid.
struct dest_entry {
    int page;
    int anchor;
    int anchored;
    // Also the index into desttype_words, so the order of that table and the ZEP_DEST constants
    // must agree.
    int type;
    // The array elements after the type word, by position: [page /XYZ 72 700 0] gives 72, 700, 0
    // and a last value of 0. A null element stays 0.
    double num[4];
    bas_rect rect;
    istring name;
    bool named;
};

// Why a script's text was left out.
enum script_loss { script_kept = 0, script_oversized = 1, script_over_budget = 2 };

struct jscript_entry {
    // The id from an opathid query, or -1 if there is none; then the script can be found again by
    // its text alone.
    int64_t id;
    istring name;
    bool named;
    istring text;
    int lost;  // script_loss: the text is empty then
};

}  // namespace zep_xml_detail

using namespace zep_xml_detail;

// State of the interactive sections for one output, shared by the functions below. Collecting
// destinations and inserting scripts fill dests and scripts; elements refer to the entries by
// index, and the Destinations and JavaScripts sections write the entries out under the same
// numbers. Since attributes already written hold those numbers, entries must not be reordered or
// removed once an index has been given out.
struct zep_xml_interactive {
    explicit zep_xml_interactive(bas_core *c)
        : core(c), dests(icore_alloc<dest_entry>(c)), dest_keys(16, std::hash<uint64_t>(), std::equal_to<uint64_t>(), icore_alloc<std::pair<const uint64_t, int>>(c)),
          scripts(icore_alloc<jscript_entry>(c)), script_ids(16, std::hash<int64_t>(), std::equal_to<int64_t>(), icore_alloc<std::pair<const int64_t, int>>(c)),
          script_texts(16, std::hash<uint64_t>(), std::equal_to<uint64_t>(), icore_alloc<std::pair<const uint64_t, int>>(c)),
          bookmark_dests(icore_alloc<int>(c)), annot_dests(16, std::hash<uint64_t>(), std::equal_to<uint64_t>(), icore_alloc<std::pair<const uint64_t, int>>(c)),
          annot_pages(16, std::hash<int>(), std::equal_to<int>(), icore_alloc<int>(c)), field_dests(icore_alloc<int>(c)),
          written_actions(16, std::hash<int64_t>(), std::equal_to<int64_t>(), icore_alloc<int64_t>(c)),
          page_numbers(16, std::hash<int64_t>(), std::equal_to<int64_t>(), icore_alloc<std::pair<const int64_t, int>>(c)) {}
    bas_core *core;
    int elem_dests = 1;
    int openaction = -1;
    // Set at the end of collecting; until then the zep_xml_mapped functions answer -2, so a
    // partial map is not mistaken for a full one.
    bool mapped = false;
    ivec<dest_entry> dests;
    // A multimap, because different destinations may share a hash; same_place decides.
    imultimap<uint64_t, int> dest_keys;  // hash of (page, numbers, name) -> entry
    ivec<jscript_entry> scripts;
    imap<int64_t, int> script_ids;
    // Lost scripts are not entered here: their texts are empty and would all look equal.
    imultimap<uint64_t, int> script_texts;
    size_t script_bytes = 0;  // texts kept, against XML_SCRIPTS_BUDGET
    ivec<int> bookmark_dests;
    imap<uint64_t, int> annot_dests;  // page index << 32 | annotation index
    // Without this set, an annotation without destination could not be told from one on a page
    // that was never mapped.
    iset<int> annot_pages;            // pages that have a map
    ivec<int> field_dests;
    // Objects of the actions written so far, for the whole output and not per chain.
    iset<int64_t> written_actions;
    imap<int64_t, int> page_numbers;  // page object -> page number, made on first use
    bool pages_mapped = false;
    // Slots 1, 3 and 4 are used, for gray, RGB and CMYK; -1 means that no id has been chosen yet.
    int device_ids[5] = {-1, -1, -1, -1, -1};  // by component count
    int device_count = 0;
};

namespace {

const char *const desttype_words[] = {"", "XYZ", "Fit", "FitH", "FitV", "FitR", "FitB", "FitBH", "FitBV"};

struct trigger {
    const char *key;
    const char *word;
};
const trigger actevents[] = {{"A", "activate"}, {nullptr, nullptr}};
const trigger docevents[] = {{"O", "open"},       {"DP", "didprint"},  {"DS", "didsave"}, {"WC", "willclose"},
                             {"WP", "willprint"}, {"WS", "willsave"},  {nullptr, nullptr}};
const trigger pageevents[] = {{"O", "open"}, {"C", "close"}, {nullptr, nullptr}};
const trigger annotevents[] = {{"E", "activate"}, {"X", "exit"},      {"D", "down"},      {"U", "up"},
                               {"Fo", "focus"},   {"Bl", "blur"},     {"PO", "open"},     {"PC", "close"},
                               {"PV", "visible"}, {"PI", "invisible"}, {"K", "keystroke"}, {"F", "format"},
                               {"V", "validate"}, {"C", "calculate"}, {nullptr, nullptr}};
// Indexed by kind - 1, so the order here has to follow that of the XML_EV constants from
// XML_EV_ACTION on.
const trigger *const event_tables[] = {actevents, docevents, pageevents, annotevents};

// The same key means different things by kind: C is close for a page and calculate for an
// annotation. An unknown key or kind gives null, and the caller then leaves the trigger attribute
// out.
const char *trigger_word(const char *key, int kind) {
    if (!key || !*key || kind < XML_EV_ACTION || kind > XML_EV_ANNOT) return nullptr;
    for (const trigger *t = event_tables[kind - 1]; t->key; ++t)
        if (std::strcmp(t->key, key) == 0) return t->word;
    return nullptr;
}

zep_xml_interactive &inter(zep_xml_struct *x) {
    if (!x->interactive) zep_xml_init_interactive(x);
    return *x->interactive;
}

int objtype(imx_opath *ctx, const char *fmt, const char *a, const char *b = nullptr) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, fmt, a, b));
}

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

uint64_t bits(double d) {
    d += 0.0;  // -0 and 0 hash alike, as they compare equal
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Must use no more than same_place compares: two entries that are the same place have to get the
// same hash, or the lookup in dest_keys misses them.
uint64_t dest_hash(const dest_entry &e) {
    uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(e.page));
    for (double n : e.num) h = mix(h, bits(n));
    h = mix(h, e.named ? std::hash<std::string_view>()(std::string_view(e.name.data(), e.name.size())) : 0x5a5a);
    return h;
}

bool same_place(const dest_entry &a, const dest_entry &b) {
    if (a.page != b.page || a.named != b.named) return false;
    for (int i = 0; i < 4; ++i)
        if (!(a.num[i] == b.num[i])) return false;
    return !a.named || a.name == b.name;
}

uint64_t text_hash(std::string_view t) { return std::hash<std::string_view>()(t); }

// The text of a name, string or stream (converted to Unicode) at path;
// a stream that decodes past XML_SCRIPT_MAX sets oversized instead.
bool script_text(imx_opath *ctx, const char *path, istring &out, bool *oversized) {
    *oversized = false;
    // True with oversized set means a script whose text is not in out; false means that no text
    // could be read at path, and callers then make no entry.
    const int t = objtype(ctx, "type:%s", path);
    if (t == OPATH_NAME || t == OPATH_STRING) {
        const char *s = zep_imx_opath_getstr(ctx, "%s", path);
        if (!s) return false;
        out.assign(s);
        return true;
    }
    if (t == OPATH_STREAM) {
        int len = 0;
        const char *s = zep_xml_read_stream(ctx, XML_SCRIPT_MAX, &len, oversized, "convert=unicode", "%s", path);
        if (*oversized) return true;
        if (!s || len < 0) return false;
        out.assign(s, static_cast<size_t>(len));
        return true;
    }
    return false;
}

// The page number of a destination array's page reference, 0 when it names
// no page of the document. The map is made once: one query per page.
int array_page(imx_opath *ctx, zep_xml_interactive &st, const char *arr) {
    // Built from the object ids of the pages: pages[0] gets number 1. emplace keeps the first
    // number if an object turns up twice.
    if (!st.pages_mapped) {
        st.pages_mapped = true;
        const double n = zep_imx_opath_getnum(ctx, "length:pages");
        const int count = n >= 1 ? (n > 1e9 ? 1000000000 : static_cast<int>(n)) : 0;
        for (int i = 0; i < count; ++i) {
            const double id = zep_imx_opath_getnum(ctx, "opathid:pages[%d]", i);
            if (id >= 0) st.page_numbers.emplace(static_cast<int64_t>(id), i + 1);
        }
    }
    // the reference is read without loading the page: a page dictionary may
    // hold a long /Annots array, and every link points at one
    bas_vtr *refs = zep_bas_vtr_new(st.core, &opath_arrayref_ced, nullptr, nullptr);
    bas_scope_exit release{[&] { zep_bas_vtr_delete(refs); }};
    if (!zep_imx_opath_getref_array(ctx, refs, 0, "%s", arr) || zep_bas_vtr_size(refs) < 1) return 0;
    const opath_arrayref &r = zep_bas_vtr_at(refs, opath_arrayref, 0);
    if (r.type != OPATH_DICT || r.id < 0) return 0;
    auto it = st.page_numbers.find(r.id);
    return it == st.page_numbers.end() ? 0 : it->second;
}

// An entry was pushed last; drop it again.
void drop_last(zep_xml_interactive &st) { st.dests.pop_back(); }

}  // namespace

// Constructed in memory from the core rather than with plain new, so the cleanup has to call the
// destructor by hand.
void zep_xml_init_interactive(zep_xml_struct *x) {
    if (x->interactive) return;
    void *mem = zep_bas_malloc_impl(x->core, sizeof(zep_xml_interactive), "zep_xml_init_elem_dests");
    x->interactive = new (mem) zep_xml_interactive(x->core);
}

// Does nothing if the state was never made or is already released. The core must still be usable,
// because the destructor returns the containers' memory to it before the block itself goes.
void zep_xml_cleanup_interactive(zep_xml_struct *x) noexcept {
    zep_xml_interactive *st = x->interactive;
    if (!st) return;
    x->interactive = nullptr;
    st->~zep_xml_interactive();
    zep_bas_free(x->core, st);
}

// ---------------------------------------------------------------------------
// Destinations

int zep_xml_admin_destination(ZEP *p, zep_xml_struct *x, int pagenumber, const char *name, const char *path) {
    // Returns the index of the destination at path, or -1 if path leads to none. A caller with a
    // name gets a new entry each time; without one, an equal entry is reused. A pagenumber below 1
    // asks for the page to be taken from the array. The flow is: push a draft entry, resolve path
    // to an explicit array in arr, read page, type and numbers from it, drop duplicates, and work
    // out the target rectangle last.
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    zep_xml_interactive &st = inter(x);
    if (objtype(ctx, "type:%s", path) == OPATH_NULL) return -1;
    dest_entry e{pagenumber, 0, 0, ZEP_DEST_NONE, {0, 0, 0, 0}, {0, 0, 0, 0}, istring(icore_alloc<char>(core)), false};
    if (name) {
        e.name.assign(name);
        e.named = true;
    }
    st.dests.push_back(std::move(e));
    // The draft is edited in place through this reference, which holds as long as nothing is
    // pushed to dests before the function ends.
    dest_entry &d = st.dests.back();
    bool ok = false;
    try {
        istring arr{icore_alloc<char>(core)};
        const int t = objtype(ctx, "type:%s", path);
        // A name or string is a named destination and has to be looked up. It replaces the name
        // passed in, so a link by name can match the entry made earlier from the name tree with
        // the same name, page and numbers.
        if (t == OPATH_NAME || t == OPATH_STRING) {
            const char *s = zep_imx_opath_getstr(ctx, "%s", path);
            istring key(s ? s : "", icore_alloc<char>(core));
            d.name = key;
            d.named = true;
            istring quoted{icore_alloc<char>(core)};
            // These characters have a meaning in a path; the name a/b#1 becomes a#2fb#231.
            for (char c : key) {
                if (c == '#') quoted += "#23";
                else if (c == '/') quoted += "#2f";
                else if (c == '[') quoted += "#5b";
                else if (c == ']') quoted += "#5d";
                else quoted += c;
            }
            // the name quoted for a path, as the query engine's %q does
            // the catalog's /Dests may hold the array itself, as the name tree may
            static const char *const lookups[][2] = {
                {"names/Dests/", "/D"}, {"/Root/Dests/", "/D"}, {"names/Dests/", ""}, {"/Root/Dests/", ""}};
            // The first place that holds anything wins, with the name tree asked before
            // /Root/Dests in both rounds: first for a dictionary with /D, then for the bare entry.
            for (const auto &l : lookups) {
                istring cand(l[0], icore_alloc<char>(core));
                cand += quoted;
                cand += l[1];
                if (cand.size() > OPATH_MAX_PATH - 8 || objtype(ctx, "type:%s", cand.c_str()) == OPATH_NULL) continue;
                arr.swap(cand);
                break;
            }
        } else if (t == OPATH_DICT) {
            arr.assign(path);
            arr += "/D";
        } else if (t == OPATH_ARRAY) {
            arr.assign(path);
        }
        if (!arr.empty() && objtype(ctx, "type:%s", arr.c_str()) == OPATH_ARRAY) {
            ok = true;
            // a new entry without page takes it from the array's page reference
            if (d.page < 1) {
                d.page = array_page(ctx, st, arr.c_str());
                ok = d.page > 0;
            }
            const double len = zep_imx_opath_getnum(ctx, "length:%s", arr.c_str());
            // elements beyond the fifth say nothing: the file's length is no bound
            const int n = len > 6 ? 6 : len > 0 ? static_cast<int>(len) : 0;
            // Element 0 is the page, 1 the type word and 2 to 5 the numbers; n is at most 6, so i
            // - 2 stays within num[0..3].
            for (int i = 1; i < n; ++i) {
                const int et = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[%d]", arr.c_str(), i));
                if (et == OPATH_NAME) {
                    // A name is expected as the type word alone; one further on ends the reading
                    // and leaves the remaining numbers 0.
                    if (i > 1) break;
                    const char *w = zep_imx_opath_getstr(ctx, "%s[%d]", arr.c_str(), i);
                    for (int k = 1; w && k <= ZEP_DEST_FITBV; ++k)
                        if (std::strcmp(w, desttype_words[k]) == 0) d.type = k;
                } else if (et == OPATH_NUMBER && i >= 2) {
                    d.num[i - 2] = zep_xml_number(x, zep_imx_opath_getnum(ctx, "%s[%d]", arr.c_str(), i));
                }
            }
        }
    } catch (...) {
        // An error must not leave the half-read draft behind, or it would be written out as a
        // destination.
        drop_last(st);
        throw;
    }
    if (!ok) {
        drop_last(st);
        return -1;
    }
    const int index = static_cast<int>(st.dests.size()) - 1;
    const uint64_t h = dest_hash(d);
    // An entry with a name from the caller is kept even if its target equals another one, so that
    // each name can appear in the output.
    if (!name) {
        // The draft is not in dest_keys yet, so it can't find itself. Equal hashes come in no
        // fixed order; taking the lowest index keeps the result independent of it.
        auto range = st.dest_keys.equal_range(h);
        int found = -1;
        for (auto it = range.first; it != range.second; ++it)
            if (found < 0 || it->second < found)
                if (same_place(st.dests[static_cast<size_t>(it->second)], d)) found = it->second;
        if (found >= 0) {
            drop_last(st);
            return found;
        }
    }
    bas_rect box{0, 0, 0, 0};
    bas_matrix m{1, 0, 0, 1, 0, 0};
    zep_page_get_box_trafo(p, x->doc, d.page, &box, &m);
    // r starts as the full page box and the numbers replace single sides: with a box of 0 0 612
    // 792, /XYZ 72 700 gives 72 0 612 700 and /FitH 500 gives 0 0 612 500.
    bas_rect r = box;
    switch (d.type) {
    case ZEP_DEST_XYZ:
        r.llx = d.num[0];
        // A top of 0 is also what a null or missing element leaves, so it keeps the top of the
        // box.
        if (d.num[1] != 0) r.ury = d.num[1];
        break;
    case ZEP_DEST_FITV:
    case ZEP_DEST_FITBV:
        r.llx = d.num[0];
        break;
    case ZEP_DEST_FITH:
    case ZEP_DEST_FITBH:
        r.ury = d.num[0];
        break;
    case ZEP_DEST_FITR:
        r = bas_rect{d.num[0], d.num[1], d.num[2], d.num[3]};
        break;
    default:
        break;
    }
    double x0, y0, x1, y1;
    zep_bas_transform_point(&m, &x0, &y0, r.llx, r.lly);
    zep_bas_transform_point(&m, &x1, &y1, r.urx, r.ury);
    // A rotating or flipping transformation can swap the corners; sorting them keeps llx and lly
    // the smaller values.
    d.rect = bas_rect{std::fmin(x0, x1), std::fmin(y0, y1), std::fmax(x0, x1), std::fmax(y0, y1)};
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_opath))
        zep_bas_logg(core, "\tPage %d: destination box: %g %g %g %g, trafo: %g %g %g %g %g %g\n", d.page,
                     d.rect.llx, d.rect.lly, d.rect.urx, d.rect.ury, m.a, m.b, m.c, m.d, m.e, m.f);
    // Named entries are entered too, so later links by that name can find them.
    st.dest_keys.emplace(h, index);
    return index;
}

// For elements whose page is reported as destpage: without a positive number there, the answer is
// -1. Up to three places are tried in turn: for bookmarks[3] and the key A these are
// bookmarks[3]/Dest, bookmarks[3]/A/D and bookmarks[3]/A itself, the last just for an array.
int zep_xml_get_destination(ZEP *p, zep_xml_struct *x, const char *path, const char *key) {
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    if (objtype(ctx, "type:%s/destpage", path) != OPATH_NUMBER) return -1;
    const double page = zep_imx_opath_getnum(ctx, "%s/destpage", path);
    if (!(page > 0) || page > 1e9) return -1;
    const int pg = static_cast<int>(page);
    char buf[OPATH_MAX_PATH + 1];
    if (zep_bas_snprintf(x->core, buf, sizeof buf, "%s/Dest", path) < 0) return -1;
    int d = zep_xml_admin_destination(p, x, pg, nullptr, buf);
    if (d >= 0) return d;
    if (zep_bas_snprintf(x->core, buf, sizeof buf, "%s/%s/D", path, key) < 0) return -1;
    d = zep_xml_admin_destination(p, x, pg, nullptr, buf);
    if (d >= 0) return d;
    // an open action is often the destination array itself
    if (zep_bas_snprintf(x->core, buf, sizeof buf, "%s/%s", path, key) < 0) return -1;
    if (objtype(ctx, "type:%s", buf) == OPATH_ARRAY) d = zep_xml_admin_destination(p, x, pg, nullptr, buf);
    return d;
}

// Like zep_xml_get_destination, but without destpage: the page -1 makes zep_xml_admin_destination
// take it from the array's page reference. So path may be a plain object such as objects[12].
int zep_xml_object_destination(ZEP *p, zep_xml_struct *x, const char *path, const char *key) {
    char buf[OPATH_MAX_PATH + 1];
    if (zep_bas_snprintf(x->core, buf, sizeof buf, "%s/Dest", path) < 0) return -1;
    const int d = zep_xml_admin_destination(p, x, -1, nullptr, buf);
    if (d >= 0) return d;
    if (zep_bas_snprintf(x->core, buf, sizeof buf, "%s/%s/D", path, key) < 0) return -1;
    return zep_xml_admin_destination(p, x, -1, nullptr, buf);
}

// Order matters here: the named destinations come first, so that bookmarks, annotations and fields
// that link by name can find those entries instead of making their own. Entries run guarded one by
// one, so an error costs just that entry.
void zep_xml_collect_destinations(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    zep_xml_interactive &st = inter(x);
    // a broken entry leaves its element without destination
    auto guarded = [&](auto &&body) {
        if (zep_bas_try(core, body)) zep_bas_init_errnum(core);
    };
    auto count = [&](const char *fmt, int a) {
        double n = 0;
        guarded([&] { n = zep_imx_opath_getnum(ctx, fmt, a); });
        return n >= 1 ? (n > 1e9 ? 1000000000 : static_cast<int>(n)) : 0;
    };
    const int ndests = count("length:names/Dests", 0);
    for (int i = 0; i < ndests; ++i)
        guarded([&] {
            char path[64];
            zep_bas_snprintf(core, path, sizeof path, "names/Dests[%d]", i);
            if (objtype(ctx, "type:%s", path) == OPATH_NULL) return;
            if (objtype(ctx, "type:%s/destpage", path) != OPATH_NUMBER) return;
            const double page = zep_imx_opath_getnum(ctx, "%s/destpage", path);
            if (!(page > 0) || page > 1e9) return;
            const int vt = objtype(ctx, "type:%s.val", path);
            if (vt != OPATH_ARRAY && vt != OPATH_DICT) return;
            const char *k = zep_imx_opath_getstr(ctx, "%s.key", path);
            istring key(k ? k : "", icore_alloc<char>(core));
            char val[80];
            zep_bas_snprintf(core, val, sizeof val, "%s.val", path);
            zep_xml_admin_destination(p, x, static_cast<int>(page), key.c_str(), val);
        });
    // the catalog's /Dests dictionary names destinations as the name tree does
    if (objtype(ctx, "type:%s", "/Root/Dests") == OPATH_DICT) {
        const int nd = count("length:/Root/Dests", 0);
        for (int i = 0; i < nd; ++i)
            guarded([&] {
                const int vt = static_cast<int>(zep_imx_opath_getnum(ctx, "type:/Root/Dests[%d]", i));
                if (vt != OPATH_ARRAY && vt != OPATH_DICT) return;
                const char *k = zep_imx_opath_getstr(ctx, "/Root/Dests[%d].key", i);
                if (!k) return;
                istring key(k, icore_alloc<char>(core));
                char val[64];
                zep_bas_snprintf(core, val, sizeof val, "/Root/Dests[%d]", i);
                zep_xml_admin_destination(p, x, -1, key.c_str(), val);
            });
    }
    guarded([&] { st.openaction = zep_xml_get_destination(p, x, "/Root", "OpenAction"); });
    const int nb = count("length:bookmarks", 0);
    // Filled with -1 beforehand, so a bookmark whose query fails simply has no destination and the
    // positions still match.
    st.bookmark_dests.assign(static_cast<size_t>(nb), -1);
    for (int i = 0; i < nb; ++i)
        guarded([&] {
            char path[64];
            zep_bas_snprintf(core, path, sizeof path, "bookmarks[%d]", i);
            st.bookmark_dests[static_cast<size_t>(i)] = zep_xml_get_destination(p, x, path, "A");
        });
    const int npages = count("length:pages", 0);
    for (int pg = 0; pg < npages; ++pg) {
        const int na = count("length:pages[%d]/annots", pg);
        if (na == 0) continue;
        // Marked before the loop: an annotation not found on this page is then known to have no
        // destination, and the answer is -1 instead of -2.
        st.annot_pages.insert(pg);
        zep_xml_annot_paths paths(p, x, pg);
        for (int j = 0; j < na; ++j)
            guarded([&] {
                const int d = zep_xml_object_destination(p, x, paths.path(j), "A");
                // Page index in the upper half, annotation in the lower: page index 2 and
                // annotation 5 give 0x200000005. The lookup must build the key in the same way.
                if (d >= 0) st.annot_dests[static_cast<uint64_t>(pg) << 32 | static_cast<uint32_t>(j)] = d;
            });
    }
    if (npages > 0) {
        const int nf = count("length:fields", 0);
        st.field_dests.assign(static_cast<size_t>(nf), -1);
        for (int i = 0; i < nf; ++i)
            guarded([&] {
                char path[64];
                zep_bas_snprintf(core, path, sizeof path, "fields[%d]", i);
                st.field_dests[static_cast<size_t>(i)] = zep_xml_get_destination(p, x, path, "A");
            });
    }
    st.mapped = true;
}

// -2 says that there is no map for this bookmark and -1 that the map knows it has no destination;
// the two functions below answer in the same way.
int zep_xml_mapped_bookmark_destination(const zep_xml_struct *x, int i) {
    const zep_xml_interactive *st = x->interactive;
    if (!st || !st->mapped || i < 0 || static_cast<size_t>(i) >= st->bookmark_dests.size()) return -2;
    return st->bookmark_dests[static_cast<size_t>(i)];
}

int zep_xml_mapped_annot_destination(const zep_xml_struct *x, int pageindex, int j) {
    const zep_xml_interactive *st = x->interactive;
    if (!st || !st->mapped || !st->annot_pages.count(pageindex)) return -2;
    auto it = st->annot_dests.find(static_cast<uint64_t>(pageindex) << 32 | static_cast<uint32_t>(j));
    return it == st->annot_dests.end() ? -1 : it->second;
}

int zep_xml_mapped_field_destination(const zep_xml_struct *x, int i) {
    const zep_xml_interactive *st = x->interactive;
    if (!st || !st->mapped || i < 0 || static_cast<size_t>(i) >= st->field_dests.size()) return -2;
    return st->field_dests[static_cast<size_t>(i)];
}

int zep_xml_destination_count(const zep_xml_struct *x) {
    return x->interactive ? static_cast<int>(x->interactive->dests.size()) : 0;
}

void zep_xml_write_destination(zep_xml_struct *x, int index) {
    if (index >= 0) zep_xml_printf(x, " destination=\"D%d\"", index);
}

void zep_xml_fill_destination_section(ZEP *p, zep_xml_struct *x) {
    zep_xml_interactive *st = x->interactive;
    if (!st || st->dests.empty()) return;
    zep_xml_start_level(x, XML_Destinations, 1);
    for (size_t i = 0; i < st->dests.size(); ++i) {
        const dest_entry &e = st->dests[i];
        zep_xml_start_level(x, XML_Destination, 0);
        zep_xml_printf(x, " id=\"D%d\" page=\"%d\" type=\"%s\"", static_cast<int>(i), e.page,
                       desttype_words[e.type >= 0 && e.type <= ZEP_DEST_FITBV ? e.type : 0]);
        if (e.named) {
            zep_xml_write(x, " name=\"");
            zep_xml_write_valid(x, e.name.c_str());
            zep_xml_write(x, "\"");
        }
        double bottom = e.rect.lly, top = e.rect.ury;
        if (x->topdown) {
            bottom = x->pageheight - bottom;
            top = x->pageheight - top;
        }
        zep_xml_printf(x, " left=\"%.1f\" bottom=\"%.1f\" right=\"%.1f\" top=\"%.1f\"", zep_xml_number(x, e.rect.llx),
                       zep_xml_number(x, bottom), zep_xml_number(x, e.rect.urx), zep_xml_number(x, top));
        if (e.anchored) zep_xml_printf(x, " anchor=\"A%d\"", e.anchor);
        zep_xml_stop_empty_level(x);
    }
    zep_xml_stop_level(p, x);
}

// Has to run while its page is the current one, after the destinations were collected and before
// their section is written, since the anchors are stored in the entries. A negative answer of the
// hook leaves the entry without a new anchor.
void zep_xml_acquire_page_destinations(ZEP *p, zep_xml_struct *x) {
    zep_xml_interactive *st = x->interactive;
    if (!st) return;
    for (dest_entry &e : st->dests) {
        if (e.page != x->pagenumber) continue;
        const int a = xml_hook_cover_object(p, x, XML_COVER_DESTINATION, &e.rect);
        if (a >= 0) {
            e.anchored = 1;
            e.anchor = a;
        }
    }
}

// ---------------------------------------------------------------------------
// JavaScripts

namespace {

// A script entry; one whose text is lost is found by its object only, and
// its JavaScript element says so in the trailer.
int insert_script(zep_xml_struct *x, int64_t id, const char *name, const char *text, bool oversized) {
    // An entry is reused if its object or its text is known already; its stored name then stays
    // and the one passed in is ignored. A lost script still gets an entry, so that actions can
    // refer to it.
    bas_core *core = x->core;
    zep_xml_interactive &st = inter(x);
    const std::string_view t(text && !oversized ? text : "");
    int lost = oversized ? script_oversized : script_kept;
    // Written as a subtraction, which can't wrap: script_bytes grows by texts that passed this
    // test and so never exceeds the budget. With 100 bytes left, a text of 101 is lost and one of
    // 100 is kept.
    if (!lost && t.size() > XML_SCRIPTS_BUDGET - st.script_bytes) lost = script_over_budget;
    const uint64_t h = text_hash(t);
    int found = -1;
    if (id >= 0) {
        auto it = st.script_ids.find(id);
        if (it != st.script_ids.end()) found = it->second;
    }
    // The text is compared in full after the hash. The lowest index wins, even over the one found
    // by id.
    if (!lost) {
        auto range = st.script_texts.equal_range(h);
        for (auto it = range.first; it != range.second; ++it)
            if ((found < 0 || it->second < found) && st.scripts[static_cast<size_t>(it->second)].text == t)
                found = it->second;
    }
    if (found >= 0) return found;
    jscript_entry e{id, istring(icore_alloc<char>(core)), name != nullptr,
                    istring(lost ? std::string_view() : t, icore_alloc<char>(core)), lost};
    if (name) e.name.assign(name);
    st.scripts.push_back(std::move(e));
    const int index = static_cast<int>(st.scripts.size()) - 1;
    if (id >= 0) st.script_ids.emplace(id, index);
    if (!lost) {
        st.script_texts.emplace(h, index);
        st.script_bytes += t.size();
    }
    return index;
}

}  // namespace

int zep_xml_insert_jscript(ZEP *, zep_xml_struct *x, int64_t id, const char *name, const char *text) {
    return insert_script(x, id, name, text, false);
}

// Called before actions are written, this puts the named scripts first; an action with the same
// script then refers to the entry that has the name.
void zep_xml_insert_named_jscripts(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    double n = 0;
    if (zep_bas_try(core, [&] { n = zep_imx_opath_getnum(ctx, "length:names/JavaScript"); })) {
        zep_bas_init_errnum(core);
        return;
    }
    const int count = n >= 1 ? (n > 1e9 ? 1000000000 : static_cast<int>(n)) : 0;
    for (int i = 0; i < count; ++i)
        if (zep_bas_try(core, [&] {
                char path[64], js[80];
                zep_bas_snprintf(core, path, sizeof path, "names/JavaScript[%d]", i);
                zep_bas_snprintf(core, js, sizeof js, "%s/JS", path);
                istring text{icore_alloc<char>(core)};
                bool oversized = false;
                if (!script_text(ctx, js, text, &oversized)) return;
                const char *k = zep_imx_opath_getstr(ctx, "%s.key", path);
                istring key(k ? k : "", icore_alloc<char>(core));
                const double id = zep_imx_opath_getnum(ctx, "opathid:%s", path);
                insert_script(x, id >= 0 ? static_cast<int64_t>(id) : -1, k ? key.c_str() : nullptr, text.c_str(),
                              oversized);
            }))
            zep_bas_init_errnum(core);
}

void zep_xml_fill_javascript_section(ZEP *p, zep_xml_struct *x) {
    zep_xml_interactive *st = x->interactive;
    if (!st || st->scripts.empty()) return;
    zep_xml_start_level(x, XML_JavaScripts, 1);
    for (size_t i = 0; i < st->scripts.size(); ++i) {
        const jscript_entry &e = st->scripts[i];
        zep_xml_start_level(x, XML_JavaScript, 0);
        zep_xml_printf(x, " id=\"JS%d\"", static_cast<int>(i));
        if (e.named) {
            zep_xml_write(x, " name=\"");
            zep_xml_write_valid(x, e.name.c_str());
            zep_xml_write(x, "\"");
        }
        zep_xml_finalize_current_level_attr(x);
        zep_xml_write(x, x->indent);
        // For a lost script the text is empty, but the element is still written with its id and
        // name, so references to it hold.
        zep_xml_write_valid(x, e.text.c_str());
        zep_xml_write(x, "\n");
        zep_xml_stop_level(p, x);
    }
    zep_xml_stop_level(p, x);
    // the scripts left out, each named, after the list
    for (size_t i = 0; i < st->scripts.size(); ++i) {
        const jscript_entry &e = st->scripts[i];
        if (!e.lost) continue;
        const char *msg =
            e.lost == script_oversized
                ? zep_bas_errprintf(x->core, "JavaScript JS%d is larger than %lu bytes; its text is left out",
                                    static_cast<int>(i), static_cast<unsigned long>(XML_SCRIPT_MAX))
                : zep_bas_errprintf(x->core, "JavaScripts of the document exceed %lu bytes; the text of JS%d is left out",
                                    static_cast<unsigned long>(XML_SCRIPTS_BUDGET), static_cast<int>(i));
        zep_bas_set_errmsg(x->core, BAS_E_TEXT, msg, nullptr, nullptr, nullptr);
        zep_xml_fill_exception_section(x);
        zep_bas_init_errnum(x->core);
    }
}

// ---------------------------------------------------------------------------
// Actions

namespace {

// One Action element for the dictionary at path.
void write_one_action(ZEP *p, zep_xml_struct *x, imx_opath *ctx, const char *path, const char *key, int kind,
                      int64_t id) {
    bas_core *core = x->core;
    // The level outside the Action. An error may strike with levels left open; they are closed
    // down to the Action itself at depth + 1, which then takes the exception and is closed last.
    const int depth = x->depth;
    zep_xml_start_level(x, XML_Action, 0);
    if (zep_bas_try(core, [&] {
            zep_xml_write_string(p, x, path, "S", "type", XML_STR_VALID);
            if (const char *w = trigger_word(key, kind)) zep_xml_printf(x, " trigger=\"%s\"", w);
            zep_xml_write_string(p, x, path, "N", "name", XML_STR_VALID);
            if (objtype(ctx, "type:%s/F", path) == OPATH_DICT) {
                if (objtype(ctx, "type:%s/F/UF", path) == OPATH_STRING)
                    zep_xml_write_string(p, x, path, "F/UF", "filename", XML_STR_VALID);
                else if (objtype(ctx, "type:%s/F/F", path) == OPATH_STRING)
                    zep_xml_write_string(p, x, path, "F/F", "filename", XML_STR_VALID);
            }
            zep_xml_write_string(p, x, path, "URI", "URI", XML_STR_VALID);
            // Without the JavaScripts section a JS number would refer to nothing, so neither entry
            // nor attribute is made.
            if (x->elements & XML_EL_JAVASCRIPTS) {
                char js[OPATH_MAX_PATH + 1];
                if (zep_bas_snprintf(core, js, sizeof js, "%s/JS", path) >= 0) {
                    istring text{icore_alloc<char>(core)};
                    bool oversized = false;
                    if (script_text(ctx, js, text, &oversized)) {
                        const int i = insert_script(x, id, nullptr, text.c_str(), oversized);
                        zep_xml_printf(x, " javascript=\"JS%d\"", i);
                    }
                }
            }
            zep_xml_stop_empty_level(x);
        })) {
        while (x->depth > depth + 1) {
            if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
            zep_xml_stop_level(p, x);
        }
        zep_xml_exception(p, x, XML_EXC_INNER);
        zep_bas_init_errnum(core);
        zep_xml_stop_level(p, x);
    }
}

}  // namespace

// Writes the action at path and the ones that follow through /Next. A dictionary without an /S
// name is not taken as an action, and an open action given as a destination array ends here too.
void zep_xml_write_actions(ZEP *p, zep_xml_struct *x, const char *path, const char *key, int kind) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    zep_xml_interactive &st = inter(x);
    if (objtype(ctx, "type:%s", path) != OPATH_DICT || objtype(ctx, "type:%s/S", path) != OPATH_NAME) return;
    // the chain is walked in a loop; each action is addressed by its object,
    // so the path does not grow with the chain
    istring cur(path, icore_alloc<char>(core));
    for (int n = 0;; ++n) {
        const double idv = zep_imx_opath_getnum(ctx, "opathid:%s", cur.c_str());
        const int64_t id = idv >= 0 ? static_cast<int64_t>(idv) : -1;
        // direct actions are not in the set: they cannot be reached twice
        const bool fresh = id < 0 || st.written_actions.insert(id).second;
        // Written even if its object was seen before, but then the chain ends: A, B, A comes out
        // as A, B and A once more and stops. The set spans the whole output, so a second element
        // with the action A writes A alone, without its followers.
        write_one_action(p, x, ctx, cur.c_str(), key, kind, id);
        if (!fresh) break;
        istring next(cur, icore_alloc<char>(core));
        next += "/Next";
        if (next.size() > OPATH_MAX_PATH || objtype(ctx, "type:%s", next.c_str()) != OPATH_DICT) break;
        // n counts from 0, so n + 1 actions are written by now. The limit also bounds chains of
        // direct dictionaries, which the set can't stop.
        if (n + 1 >= XML_ACTION_CHAIN_LIMIT) {
            if (zep_bas_logg_is_enabled(core, 1, bas_lc_opath))
                zep_bas_logg(core, "\tAction chain of '%s' cut after %d actions\n", path, XML_ACTION_CHAIN_LIMIT);
            break;
        }
        // A follower with an object id is addressed as objects[12] or the like; a direct one keeps
        // the path with /Next appended, whose length the test above bounds.
        const double nid = zep_imx_opath_getnum(ctx, "opathid:%s", next.c_str());
        if (nid >= 0) {
            char buf[48];
            zep_bas_snprintf(core, buf, sizeof buf, "objects[%ld]", static_cast<long>(nid));
            cur.assign(buf);
        } else {
            cur.swap(next);
        }
    }
}

// Writes the actions of an /AA dictionary. Each key is both a part of the path and the source of
// the trigger word: pages[0] with the key O walks pages[0]/AA/O and gives open.
void zep_xml_write_addactions(ZEP *p, zep_xml_struct *x, const char *path, int kind) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    if (objtype(ctx, "type:%s/AA", path) != OPATH_DICT) return;
    const double len = zep_imx_opath_getnum(ctx, "length:%s/AA", path);
    const int n = len >= 1 ? (len > 1e6 ? 1000000 : static_cast<int>(len)) : 0;
    for (int i = 0; i < n; ++i) {
        const char *k = zep_imx_opath_getstr(ctx, "%s/AA[%d].key", path, i);
        if (!k) continue;
        istring key(k, icore_alloc<char>(core));
        istring apath(path, icore_alloc<char>(core));
        apath += "/AA/";
        apath += key;
        zep_xml_write_actions(p, x, apath.c_str(), key.c_str(), kind);
    }
}

// ---------------------------------------------------------------------------
// Device colours

int zep_xml_device_colorspace_id(const zep_xml_struct *x, int components) {
    if (!x->interactive || components < 1 || components > 4) return -1;
    return x->interactive->device_ids[components];
}

// Writes the colour array at path as an attribute that refers to an entry of the colour stack. The
// number of elements picks the device space; an array of another length, such as an empty one,
// gets no attribute.
void zep_xml_admin_devicecolor(ZEP *p, zep_xml_struct *x, const char *path, const char *name) {
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    zep_xml_interactive &st = inter(x);
    if (objtype(ctx, "type:%s", path) != OPATH_ARRAY) return;
    const double len = zep_imx_opath_getnum(ctx, "length:%s", path);
    const int n = len == 1 ? 1 : len == 3 ? 3 : len == 4 ? 4 : 0;
    if (!n) return;
    // a restricted document has no colour stack: no colour attribute
    bas_vtr *colors = zep_get_color_stack(p, x->doc);
    if (!colors) return;
    pgx_color c{};
    c.kind = static_cast<int16_t>(n == 1 ? PGX_CPS_DEVICEGRAY : n == 3 ? PGX_CPS_DEVICERGB : PGX_CPS_DEVICECMYK);
    c.pattid = -1;
    for (int i = 0; i < n; ++i) {
        double v = 0;
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[%d]", path, i)) == OPATH_NUMBER)
            v = zep_xml_number(x, zep_imx_opath_getnum(ctx, "%s[%d]", path, i));
        c.comp[i] = v;
    }
    // Looked up once for each device space. The document's own colour space of that name is used
    // if there is one; otherwise the id lies past the list: with 5 colour spaces and neither
    // DeviceGray nor DeviceRGB among them, the first one met gets 5 and the second 6.
    if (st.device_ids[n] < 0) {
        const char *want = n == 1 ? "DeviceGray" : n == 3 ? "DeviceRGB" : "DeviceCMYK";
        const double cs = zep_imx_opath_getnum(ctx, "length:colorspaces");
        const int count = cs >= 1 ? (cs > 1e9 ? 1000000000 : static_cast<int>(cs)) : 0;
        int found = -1;
        for (int j = 0; j < count && found < 0; ++j) {
            const char *nm = zep_imx_opath_getstr(ctx, "colorspaces[%d]/name", j);
            if (nm && std::strcmp(nm, want) == 0) found = j;
        }
        if (found < 0) found = count + st.device_count++;
        st.device_ids[n] = found;
    }
    c.csid = st.device_ids[n];
    // The Color elements take their ids from positions in this stack, so the Colors section has to
    // be written after the last call of this function.
    const int index = zep_tcol_insert_color(p, colors, &c);
    zep_xml_printf(x, " %s=\"C%d\"", name, index);
}

// ---------------------------------------------------------------------------
// Hooks of the document, page and trailer

void xml_hook_document_destinations(ZEP *p, zep_xml_struct *x) {
    // Collecting comes before the attribute, because openaction is known only then; it stays -1
    // and writes nothing if the open action has no destination.
    zep_xml_interactive &st = inter(x);
    if (x->elements & XML_EL_DESTINATIONS) zep_xml_collect_destinations(p, x);
    if (x->elements & XML_EL_JAVASCRIPTS) zep_xml_insert_named_jscripts(p, x);
    if (x->elements & XML_EL_DESTINATIONS) zep_xml_write_destination(x, st.openaction);
}

void xml_hook_document_actions(ZEP *p, zep_xml_struct *x) {
    zep_xml_write_actions(p, x, "/Root/OpenAction", "O", XML_EV_DOCUMENT);
    zep_xml_write_addactions(p, x, "/Root", XML_EV_DOCUMENT);
}

void xml_hook_page_actions(ZEP *p, zep_xml_struct *x, const char *path) {
    zep_xml_write_addactions(p, x, path, XML_EV_PAGE);
}

void xml_hook_destinations(ZEP *p, zep_xml_struct *x) { zep_xml_fill_destination_section(p, x); }

void xml_hook_javascripts(ZEP *p, zep_xml_struct *x) { zep_xml_fill_javascript_section(p, x); }

// ---------------------------------------------------------------------------
// Annotation paths

zep_xml_annot_paths::zep_xml_annot_paths(ZEP *p, zep_xml_struct *x, int pageindex)
    : core_(x->core), page_(pageindex), refs_(core_, zep_bas_vtr_new(core_, &opath_arrayref_ced, nullptr, nullptr)) {
    // The references of the page are read in one query, and path then needs just the list. If the
    // query fails, the list is emptied and path falls back to addressing each annotation through
    // its page.
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    // out of memory and interrupts pass on: the owning member frees refs_
    if (zep_bas_try(core_, [&] {
            if (!zep_imx_opath_getref_array(ctx, refs_.get(), 0, "pages[%d]/annots", pageindex))
                zep_bas_vtr_resize(refs_.get(), 0);
        })) {
        zep_bas_init_errnum(core_);
        zep_bas_vtr_resize(refs_.get(), 0);
    }
}

// The result lies in buf_ and is overwritten by the next call, so it must be used or copied first.
// An annotation that is an object of its own is addressed directly, such as objects[57]; others go
// by pages[2]/annots[4], with both numbers counted from 0.
const char *zep_xml_annot_paths::path(int j) {
    const int n = zep_bas_vtr_size(refs_.get());
    if (j >= 0 && j < n) {
        const opath_arrayref &r = zep_bas_vtr_at(refs_.get(), opath_arrayref, j);
        if (r.id >= 0 && r.type == OPATH_DICT) {
            zep_bas_snprintf(core_, buf_, sizeof buf_, "objects[%lld]", static_cast<long long>(r.id));
            return buf_;
        }
    }
    zep_bas_snprintf(core_, buf_, sizeof buf_, "pages[%d]/annots[%d]", page_, j);
    return buf_;
}
