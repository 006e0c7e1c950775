// The Layers element of the trailer's Graphics: the optional-content order
// array as a tree of Layer elements, with their visibility and lock state.
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "engine/zep_document.h"
#include "opath/opx_opath.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_struct.h"

namespace zep_xml_detail {

namespace {

// An order array may list itself, or nest without end: arrays already
// walked are skipped and nesting stops at this depth.
constexpr int max_layer_depth = 32;
// Entries of an ON, OFF or Locked array that count.
constexpr int max_state_entries = 250;

using id_set = bas_owner<bas_id_uset, zep_bas_id_uset_delete>;

// State of one walk over the order array. The sets on, off and locked are filled by read_state
// before the walk and only looked up during it, while visited grows as enter_array admits arrays.
// All four hold object ids, so two paths that lead to the same object count as one. The brace list
// in xml_hook_layers relies on the order of these members.
struct layer_walk {
    ZEP *p;
    zep_xml_struct *x;
    imx_opath *ctx;
    bool base_on;
    id_set on, off, locked, visited;
};

int type_of(imx_opath *ctx, const char *path) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", path));
}

// Collects the object ids of the dictionaries listed under key into group. When the entry is
// missing or no array, the group stays empty and in() finds nothing in it.
void read_state(layer_walk &w, const char *key, id_set &group) {
    bas_core *core = w.x->core;
    char path[128];
    zep_bas_snprintf(core, path, sizeof path, "/Root/OCProperties/D/%s", key);
    if (type_of(w.ctx, path) != OPATH_ARRAY) return;
    const double len = zep_imx_opath_getnum(w.ctx, "length:%s", path);
    // Clamped before the cast, because converting a double beyond the int range is undefined. A
    // zero, negative or NaN length gives 0 entries.
    int n = len > 0 ? (len > 1e9 ? 1000000000 : static_cast<int>(len)) : 0;
    if (n > max_state_entries) {
        if (zep_bas_logg_is_enabled(core, 2, bas_lc_opath))
            zep_bas_logg(core, "\t%s array\n\ttoo big array size %d, truncated to %d\n", path, n, max_state_entries);
        n = max_state_entries;
    }
    for (int i = 0; i < n; ++i) {
        // An entry that is no dictionary still uses up one of the counted places: of 300 entries,
        // those from index 250 on are not looked at, whatever the first 250 were.
        if (static_cast<int>(zep_imx_opath_getnum(w.ctx, "type:%s[%d]", path, i)) != OPATH_DICT) continue;
        const double id = zep_imx_opath_getnum(w.ctx, "opathid:%s[%d]", path, i);
        if (id >= 0) zep_bas_id_uset_insert(group.get(), static_cast<int64_t>(id));
    }
}

// read_state inserts no negative id, so a layer without an id of its own follows the base state
// and is not locked.
bool in(const id_set &s, double id) {
    return id >= 0 && zep_bas_id_uset_count(s.get(), static_cast<int64_t>(id)) > 0;
}

// Path of an array element; an indirect array starts a short path again.
void element_path(layer_walk &w, char *out, size_t size, const char *path, int i) {
    const int t = static_cast<int>(zep_imx_opath_getnum(w.ctx, "type:%s[%d]", path, i));
    // Only arrays and dictionaries are asked for an id. Element 2 of objects[7] becomes
    // objects[12] if it is a dictionary with id 12, and objects[7][2] if it is a string. The
    // restart keeps deep nesting from outgrowing the fixed path buffers.
    const double id = t == OPATH_ARRAY || t == OPATH_DICT ? zep_imx_opath_getnum(w.ctx, "opathid:%s[%d]", path, i) : -1;
    if (id >= 0)
        zep_bas_snprintf(w.x->core, out, size, "objects[%.0f]", id);
    else
        zep_bas_snprintf(w.x->core, out, size, "%s[%d]", path, i);
}

// False when the array at path was walked before (or may not be walked).
bool enter_array(layer_walk &w, const char *path, int depth) {
    // Tested before the id is stored, so an array refused for its depth is not marked as visited
    // and can still be written where it turns up less deep.
    if (depth >= max_layer_depth) return false;
    const double id = zep_imx_opath_getnum(w.ctx, "opathid:%s", path);
    // An array without an id cannot be remembered; only the depth limit bounds such arrays.
    if (id < 0) return true;
    return zep_bas_id_uset_insert(w.visited.get(), static_cast<int64_t>(id)) != 0;
}

void fill_layers(layer_walk &w, const char *path, int start, int depth);

// A name the object paths withhold (restricted mode) leaves the attribute
// out: a Layer has no room for the refusal.
void write_name(layer_walk &w, const char *path) {
    const char *name = zep_imx_opath_getstr_defaulted(w.ctx, nullptr, "%s", path);
    if (!name) return;
    zep_xml_write(w.x, " name=\"");
    zep_xml_write_valid(w.x, name ? name : "");
    zep_xml_write(w.x, "\"");
}

// Writes the entries of the array at path from index start on. A dictionary becomes a Layer and
// takes an array right behind it as its children; an array without such an owner is written into
// the current level. So [A [B C] D] gives A holding B and C, then D beside A.
void fill_layers(layer_walk &w, const char *path, int start, int depth) {
    zep_xml_struct *x = w.x;
    const double len = zep_imx_opath_getnum(w.ctx, "length:%s", path);
    const int n = len > 0 ? (len > 1e9 ? 1000000000 : static_cast<int>(len)) : 0;
    char el[512], next[512];
    for (int i = start; i < n; ++i) {
        element_path(w, el, sizeof el, path, i);
        const int type = type_of(w.ctx, el);
        if (type == OPATH_DICT) {
            const double id = zep_imx_opath_getnum(w.ctx, "opathid:%s", el);
            bool children = false, consumed = false;
            if (i + 1 < n) {
                element_path(w, next, sizeof next, path, i + 1);
                if (type_of(w.ctx, next) == OPATH_ARRAY) {
                    char first[600];
                    // The first element tells children from a labelled group. In [A [(T) B]] the
                    // inner array starts with a string, so it is left to the next pass, where T
                    // becomes a Layer holding B. An empty array counts as children.
                    zep_bas_snprintf(x->core, first, sizeof first, "%s[0]", next);
                    // a children array walked before is consumed, not written again
                    consumed = type_of(w.ctx, first) != OPATH_STRING;
                    // enter_array must not run for a labelled group: it would mark the array as
                    // visited, and the next pass would then refuse it.
                    children = consumed && enter_array(w, next, depth + 1);
                }
            }
            zep_xml_start_level(x, XML_Layer, 0);
            char key[600];
            zep_bas_snprintf(x->core, key, sizeof key, "%s/Name", el);
            if (type_of(w.ctx, key) == OPATH_STRING) write_name(w, key);
            bool visible;
            zep_bas_snprintf(x->core, key, sizeof key, "%s/Usage/View/ViewState", el);
            // A ViewState name decides alone, and a value other than ON hides the layer. Without
            // it the base state applies, changed by the ON and OFF lists; ON wins for a layer
            // found in both.
            if (type_of(w.ctx, key) == OPATH_NAME) {
                const char *state = zep_imx_opath_getstr(w.ctx, "%s", key);
                visible = state && std::strcmp(state, "ON") == 0;
            } else {
                visible = w.base_on;
                if (in(w.on, id))
                    visible = true;
                else if (in(w.off, id))
                    visible = false;
            }
            zep_xml_printf(x, " visible=\"%s\"", visible ? "true" : "false");
            if (in(w.locked, id)) zep_xml_write(x, " locked=\"true\"");
            if (children) {
                zep_xml_finalize_current_level_attr(x);
                fill_layers(w, next, 0, depth + 1);
                zep_xml_stop_level(w.p, x);
            } else {
                zep_xml_stop_empty_level(x);
            }
            // Without this step a children array that has no id would be written a second time,
            // since visited cannot hold it.
            if (consumed) ++i;
        } else if (type == OPATH_ARRAY) {
            if (enter_array(w, el, depth + 1)) fill_layers(w, el, 0, depth + 1);
        } else if (type == OPATH_STRING) {
            zep_xml_start_level(x, XML_Layer, 0);
            write_name(w, el);
            zep_xml_write(x, " label=\"true\"");
            // A string at index 0 labels the whole array: the rest is written inside it from index
            // 1, and nothing remains for this loop. The array was already entered, so enter_array
            // is not asked again. A string further on becomes an empty label.
            if (i == 0) {
                zep_xml_finalize_current_level_attr(x);
                fill_layers(w, path, 1, depth + 1);
                zep_xml_stop_level(w.p, x);
                return;
            }
            zep_xml_stop_empty_level(x);
        }
    }
}

}  // namespace

}  // namespace zep_xml_detail

using namespace zep_xml_detail;

void xml_hook_layers(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    const int depth = x->depth;
    if (zep_bas_try(core, [&] {
            layer_walk w{p, x, zep_doc_opath(p, x->doc), true, id_set{core, zep_bas_id_uset_new(core, nullptr)},
                         id_set{core, zep_bas_id_uset_new(core, nullptr)},
                         id_set{core, zep_bas_id_uset_new(core, nullptr)},
                         id_set{core, zep_bas_id_uset_new(core, nullptr)}};
            if (type_of(w.ctx, "/Root/OCProperties/D/BaseState") == OPATH_NAME) {
                const char *b = zep_imx_opath_getstr(w.ctx, "/Root/OCProperties/D/BaseState");
                // Only the name OFF turns the base state off; a missing or different value leaves
                // it on.
                w.base_on = !(b && std::strcmp(b, "OFF") == 0);
            }
            read_state(w, "ON", w.on);
            read_state(w, "OFF", w.off);
            read_state(w, "Locked", w.locked);
            zep_xml_start_level(x, XML_Layers, 1);
            const char *order = "/Root/OCProperties/D/Order";
            // Entering the order array at depth 0 also stores its id, so an entry that leads back
            // to it is skipped.
            if (enter_array(w, order, 0)) fill_layers(w, order, 0, 0);
            zep_xml_stop_level(p, x);
        })) {
        // Closes what the failure left open, down to Layers itself: entered at depth 3 and failed
        // at 7, the loop ends at 4. Pending attributes are finished first, as a level's start tag
        // must be complete before its end.
        while (x->depth > depth + 1) {
            if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
            zep_xml_stop_level(p, x);
        }
        // An unchanged depth means the failure came before Layers was started; it is opened now so
        // that the Exception has an element to stand in.
        if (x->depth == depth) zep_xml_start_level(x, XML_Layers, 1);
        if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
        zep_xml_exception(p, x, XML_EXC_SECTION);
        // The error is dropped only after the Exception is written. The hook then returns
        // normally, and xml_finalize_document can go on with the ICC profiles.
        zep_bas_init_errnum(core);
        zep_xml_stop_level(p, x);
    }
}
