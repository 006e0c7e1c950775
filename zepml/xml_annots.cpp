// Bookmarks, annotations with their popups, form fields with radio groups,
// and signature fields.
#include <cstring>
#include <functional>
#include <unordered_map>

#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "opath/opx_opath.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_interactive.h"
#include "zepml/xml_resources.h"

namespace {

// Runs a "type:" query and returns the code as an int, to compare with the OPATH_ constants before
// a value is read as that type.
int objtype(imx_opath *ctx, const char *fmt, const char *a) { return static_cast<int>(zep_imx_opath_getnum(ctx, fmt, a)); }

// NaN and anything below 1 give 0, and the cap of 1e9 keeps the cast within int.
int clamp_count(double n) { return n >= 1 ? (n > 1e9 ? 1000000000 : static_cast<int>(n)) : 0; }

// Closes what a failed item left open above depth and writes its Exception
// into the innermost element that stays.
void item_failed(ZEP *p, zep_xml_struct *x, int depth) {
    // The depth passed in is the one before the item's own element was started. With 3 passed and
    // a failure at 6, levels 6 and 5 are closed and the item at 4 stays open; closing that one is
    // left to the caller.
    while (x->depth > depth + 1) {
        // A level whose start tag is still taking attributes has that tag finished before the
        // level is closed.
        if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
        zep_xml_stop_level(p, x);
    }
    zep_xml_exception(p, x, XML_EXC_INNER);
    // The error is cleared only after the Exception is written, and the next item then starts
    // without it.
    zep_bas_init_errnum(x->core);
}

// The count of a collection; a failure writes the section with its Exception.
int section_length(ZEP *p, zep_xml_struct *x, const char *path, int code) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    double n = 0;
    // zep_bas_try returns true when the query failed. The section is then opened, given its
    // Exception and closed right here, and the 0 returned makes the caller leave without opening
    // it again. A count of zero returns 0 too, but writes nothing.
    if (zep_bas_try(core, [&] { n = zep_imx_opath_getnum(ctx, "length:%s", path); })) {
        zep_xml_start_level(x, code, 1);
        zep_xml_exception(p, x, XML_EXC_SECTION);
        zep_bas_init_errnum(core);
        zep_xml_stop_level(p, x);
        return 0;
    }
    return clamp_count(n);
}

// The keys of a dictionary, read in one pass: a key the dictionary lacks
// costs no query.
class dict_keys {
  public:
    // the vector is owned by a member, so that it is released also when
    // reading the dictionary raises (a reference loop) inside the constructor
    dict_keys(imx_opath *ctx, bas_core *core, const char *path)
        : refs_(ctx, zep_bas_vtr_new(core, &opath_dictref_ced, nullptr, nullptr)) {
        // Fills the vector with the entries of the dictionary at path. From here on has() answers
        // from memory.
        zep_imx_opath_vgetref_dict(ctx, refs_.v, 0, "%s", path);
    }
    bool has(const char *key) const {
        // A linear search through the entries, skipping any without a key. The answer reflects the
        // dictionary as it was when the object was built.
        for (int i = 0; i < zep_bas_vtr_size(refs_.v); ++i) {
            const opath_dictref &r = zep_bas_vtr_at(refs_.v, opath_dictref, i);
            if (r.key && std::strcmp(r.key, key) == 0) return true;
        }
        return false;
    }

  private:
    struct refs {
        imx_opath *ctx;
        bas_vtr *v;
        refs(imx_opath *c, bas_vtr *vector) noexcept : ctx(c), v(vector) {}
        ~refs() { zep_imx_opath_getref_dict_release(ctx, v); }
        // Copies are forbidden because two owners would release the same vector.
        refs(const refs &) = delete;
        refs &operator=(const refs &) = delete;
    } refs_;
};

// Anchors tie an object to the page's words, so they need a current page, word granularity and a
// word finder for that page. Callers test this before write_anchor.
bool page_anchors(ZEP *p, zep_xml_struct *x) {
    return x->page >= 0 && x->granularity == zep_gran_word && zep_get_wf(p, x->page) != nullptr;
}

void write_anchor(ZEP *p, zep_xml_struct *x, int kind, const bas_rect &r) {
    // Only a rectangle without both width and height is dropped; a flat line still gets its
    // anchor.
    if (r.urx - r.llx == 0 && r.ury - r.lly == 0) return;
    const int a = xml_hook_cover_object(p, x, kind, &r);
    // A negative number from the hook means there is no anchor, and the attribute is left out.
    if (a >= 0) zep_xml_printf(x, " anchor=\"A%d\"", a);
}

// Callers pass only values above 0. Left alignment, 0, is the default and is written as no
// attribute at all.
const char *alignment_word(double q) { return q >= 2 ? "right" : "center"; }

// Popups of the page being written: index and object id, written flag.
struct popup_list {
    // The index is the popup's place in the page's annotation list. The written flag is shared by
    // the nested and the final writing, so a popup appears once.
    struct entry {
        int index;
        bool written;
    };
    // Object id to entry: this is how an annotation's Popup reference finds the popup's place in
    // the list.
    std::unordered_map<int64_t, entry> by_id;
    // Annotation index to object id: the final loop walks the page order and uses it to find
    // popups still unwritten.
    std::unordered_map<int, int64_t> by_index;
};

// Popups written inside popups at most; deeper ones come at the end.
constexpr int POPUP_NESTING = 8;

void fill_single_annot(ZEP *p, zep_xml_struct *x, int pageindex, zep_xml_annot_paths &paths, int j,
                       const char *filter, popup_list *popups, int nesting);

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces

int zep_xml_get_rectangle(ZEP *p, zep_xml_struct *x, const char *path, bas_rect *r) {
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    double v[4];
    if (!zep_imx_opath_getnum_array(ctx, 4, v, "%s/Rect", path)) return 0;
    // The array must hold exactly four numbers; a longer one is refused although its first four
    // could be read. On a return of 0 the caller's rectangle is untouched.
    if (zep_imx_opath_getnum(ctx, "length:%s/Rect", path) != 4) return 0;
    for (double &d : v) d = zep_xml_number(x, d);
    double x0, y0, x1, y1;
    // The corners are sorted after the transformation, because the file may name them in any order
    // and the transformation can turn them. Corners (100, 50) and (20, 80), if left unmoved, give
    // llx 20, lly 50, urx 100, ury 80.
    zep_bas_transform_point(&x->boxtrafo, &x0, &y0, v[0], v[1]);
    zep_bas_transform_point(&x->boxtrafo, &x1, &y1, v[2], v[3]);
    *r = bas_rect{x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0};
    return 1;
}

int zep_xml_write_annotflags(ZEP *p, zep_xml_struct *x, const char *path) {
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    if (objtype(ctx, "type:%s/F", path) != OPATH_NUMBER) return 0;
    const double f = zep_imx_opath_getnum(ctx, "%s/F", path);
    // A double outside the range of unsigned must not be cast, so negative or huge values count as
    // no flags. The value 68 is 0x44 and writes print and readonly.
    const unsigned flags = f >= 0 && f < 4294967296.0 ? static_cast<unsigned>(f) : 0;
    if (flags & 0x01) zep_xml_write(x, " visible=\"false\"");
    if (flags & 0x02) zep_xml_write(x, " hidden=\"true\"");
    if (flags & 0x04) zep_xml_write(x, " print=\"true\"");
    if (flags & 0x20) zep_xml_write(x, " onscreen=\"false\"");
    if (flags & 0x40) zep_xml_write(x, " readonly=\"true\"");
    // Tells the caller that readonly was written. An attribute may appear only once in an element,
    // and a field can be read-only through its field flags as well.
    return (flags & 0x40) != 0;
}

void zep_xml_write_box(zep_xml_struct *x, const bas_rect &r) {
    double lly = r.lly, ury = r.ury;
    // With the origin at the top, y becomes page height minus y. On a page 800 high, lly 100 and
    // ury 150 become 700 and 650: lly still names the lower edge and is now the larger number.
    if (x->topdown) {
        lly = x->pageheight - lly;
        ury = x->pageheight - ury;
    }
    zep_xml_printf(x, "%s<Box llx=\"%.2f\" lly=\"%.2f\" urx=\"%.2f\" ury=\"%.2f\"/>\n", x->indent,
                   zep_xml_number(x, r.llx), zep_xml_number(x, lly), zep_xml_number(x, r.urx), zep_xml_number(x, ury));
}

// ---------------------------------------------------------------------------
// Bookmarks

void zep_xml_fill_bookmarks_section(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const int n = section_length(p, x, "bookmarks", XML_Bookmarks);
    if (n == 0) return;
    zep_xml_start_level(x, XML_Bookmarks, 1);
    // Depth with only the section open. No bookmark may close below it.
    const int base = x->depth;
    int level = 0;
    for (int i = 0; i < n; ++i) {
        char path[64];
        zep_bas_snprintf(core, path, sizeof path, "bookmarks[%d]", i);
        // Taken before the element is started, as item_failed expects it.
        const int depth = x->depth;
        zep_xml_start_level(x, XML_Bookmark, 0);
        if (zep_bas_try(core, [&] {
                // A positive Count marks an entry whose children are shown; a negative one marks a
                // closed entry.
                if (objtype(ctx, "type:%s/Count", path) == OPATH_NUMBER && zep_imx_opath_getnum(ctx, "%s/Count", path) > 0)
                    zep_xml_write(x, " open=\"true\"");
                char c[80];
                zep_bas_snprintf(core, c, sizeof c, "%s/C", path);
                zep_xml_admin_devicecolor(p, x, c, "color");
                if (objtype(ctx, "type:%s/F", path) == OPATH_NUMBER) {
                    const double f = zep_imx_opath_getnum(ctx, "%s/F", path);
                    static const char *const styles[] = {"", "italic", "bold", "bolditalic"};
                    // Comparing with the exact values keeps the array subscript within 1 to 3. Any
                    // other number writes no font style.
                    if (f == 1 || f == 2 || f == 3) zep_xml_printf(x, " fontstyle=\"%s\"", styles[static_cast<int>(f)]);
                }
                if (x->elements & XML_EL_DESTINATIONS) {
                    int d = zep_xml_mapped_bookmark_destination(x, i);
                    // The answer -2 means that no destination was mapped for this bookmark, so it
                    // is worked out from the dictionary and its action. Any other answer is used
                    // as it is.
                    if (d == -2) d = zep_xml_get_destination(p, x, path, "A");
                    zep_xml_write_destination(x, d);
                }
                // All attributes have to be written by now; child elements can only follow the
                // finished start tag.
                zep_xml_finalize_current_level_attr(x);
                // When no title could be written, an empty one is, so that the element is present
                // for a bookmark that lacks it.
                if (!zep_xml_write_string(p, x, path, "Title", "Title", XML_STR_VALID | XML_STR_KEEP_EMPTY | XML_STR_ELEMENT))
                    zep_xml_printf(x, "%s<Title></Title>\n", x->indent);
                char a[80];
                zep_bas_snprintf(core, a, sizeof a, "%s/A", path);
                zep_xml_write_actions(p, x, a, "A", XML_EV_ACTION);
            }))
            item_failed(p, x, depth);
        // The level is read outside the block above, so a bookmark whose content failed still
        // takes its right place in the tree. If the level itself can't be read, it counts as 0.
        double lv = 0;
        if (zep_bas_try(core, [&] { lv = zep_imx_opath_getnum(ctx, "%s/level", path); })) zep_bas_init_errnum(core);
        level = lv > 0 ? (lv > 1e6 ? 1000000 : static_cast<int>(lv)) : 0;
        // After the last bookmark the next level stays 0, which closes all the ancestors too.
        int next = 0;
        if (i + 1 < n) {
            double nv = 0;
            if (zep_bas_try(core, [&] { nv = zep_imx_opath_getnum(ctx, "bookmarks[%d]/level", i + 1); }))
                zep_bas_init_errnum(core);
            next = nv > 0 ? (nv > 1e6 ? 1000000 : static_cast<int>(nv)) : 0;
        }
        // close this bookmark and every open one down to the next one's level
        int closes = level >= next ? level - next + 1 : 0;
        // Levels may skip, as in 0, 2, 0. The second bookmark then asks for 3 closes while only 2
        // are open, and the depth test stops at the section.
        while (closes-- > 0 && x->depth > base) {
            if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
            zep_xml_stop_level(p, x);
        }
    }
    while (x->depth > base) {
        if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
        zep_xml_stop_level(p, x);
    }
    zep_xml_stop_level(p, x);
}

// ---------------------------------------------------------------------------
// Annotations

namespace {

void fill_single_annot(ZEP *p, zep_xml_struct *x, int pageindex, zep_xml_annot_paths &paths, int j,
                       const char *filter, popup_list *popups, int nesting) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    char path[96];
    // The path is kept in a buffer of its own, since a popup nested below asks paths for another
    // entry while this call is still active.
    zep_bas_snprintf(core, path, sizeof path, "%s", paths.path(j));
    const int depth = x->depth;
    // Set once the element is open. It separates an entry that was skipped or failed early, which
    // leaves no trace, from one that must be closed.
    bool started = false;
    if (zep_bas_try(core, [&] {
            if (objtype(ctx, "type:%s/Subtype", path) == OPATH_NAME) {
                const char *st = zep_imx_opath_getstr(ctx, "%s/Subtype", path);
                const char *s = st ? st : "";
                // Without a filter, popups and widgets are skipped: popups are written inside
                // their annotation or at the end, widgets belong to the fields section. With a
                // filter only that subtype passes, and an entry whose Subtype is not a name is
                // dropped.
                if (filter ? std::strcmp(s, filter) != 0 : (std::strcmp(s, "Popup") == 0 || std::strcmp(s, "Widget") == 0))
                    return;
            } else if (filter) {
                return;
            }
            zep_xml_start_level(x, XML_Annotation, 0);
            started = true;
            zep_xml_printf(x, " id=\"ANN%d\"", j);
            // Built after the element is started, so a dictionary that can't be read shows up as
            // an Exception inside this annotation.
            const dict_keys keys(ctx, core, path);
            zep_xml_write_string(p, x, path, "Subtype", "type", 0);
            if (keys.has("IT")) zep_xml_write_string(p, x, path, "IT", "intent", 0);
            if (keys.has("Name")) zep_xml_write_string(p, x, path, "Name", "icon", 0);
            if (keys.has("Sy")) zep_xml_write_string(p, x, path, "Sy", "symbol", 0);
            if (keys.has("Q") && objtype(ctx, "type:%s/Q", path) == OPATH_NUMBER) {
                const double q = zep_imx_opath_getnum(ctx, "%s/Q", path);
                if (q > 0) zep_xml_printf(x, " alignment=\"%s\"", alignment_word(q));
            }
            if (keys.has("Rotate") && objtype(ctx, "type:%s/Rotate", path) == OPATH_NUMBER) {
                const double r = zep_imx_opath_getnum(ctx, "%s/Rotate", path);
                // Values beyond a billion either way are cut, so that the cast stays within int.
                zep_xml_printf(x, " rotate=\"%d\"", r > 1e9 ? 1000000000 : r < -1e9 ? -1000000000 : static_cast<int>(r));
            }
            if (keys.has("Open") && objtype(ctx, "type:%s/Open", path) == OPATH_BOOLEAN && zep_imx_opath_getnum(ctx, "%s/Open", path) != 0)
                zep_xml_write(x, " open=\"true\"");
            char c[128];
            zep_bas_snprintf(core, c, sizeof c, "%s/C", path);
            if (keys.has("C")) zep_xml_admin_devicecolor(p, x, c, "color");
            zep_bas_snprintf(core, c, sizeof c, "%s/IC", path);
            if (keys.has("IC")) zep_xml_admin_devicecolor(p, x, c, "interiorcolor");
            if (keys.has("CA") && objtype(ctx, "type:%s/CA", path) == OPATH_NUMBER) {
                double o = zep_xml_number(x, zep_imx_opath_getnum(ctx, "%s/CA", path));
                // Opacity is held between 0 and 1: a value of 1.5 is written as 1.00.
                o = o < 0 ? 0 : o > 1 ? 1 : o;
                zep_xml_printf(x, " opacity=\"%.2f\"", o);
            }
            if (keys.has("M")) zep_xml_write_string(p, x, path, "M", "moddate", XML_STR_DATE);
            if (keys.has("CreationDate")) zep_xml_write_string(p, x, path, "CreationDate", "creationdate", XML_STR_DATE);
            if (keys.has("F")) zep_xml_write_annotflags(p, x, path);
            if (keys.has("NM")) zep_xml_write_string(p, x, path, "NM", "name", XML_STR_VALID);
            if (keys.has("Subj")) zep_xml_write_string(p, x, path, "Subj", "subject", XML_STR_VALID);
            if (x->elements & XML_EL_DESTINATIONS) {
                int d = zep_xml_mapped_annot_destination(x, pageindex, j);
                // Without a mapped destination, -2, it is derived from this annotation's own
                // dictionary.
                if (d == -2) d = zep_xml_object_destination(p, x, path, "A");
                zep_xml_write_destination(x, d);
            }
            bas_rect r{0, 0, 0, 0};
            // A missing or malformed Rect leaves the annotation without anchor and Box, but its
            // other content is still written.
            const int has_rect = keys.has("Rect") && zep_xml_get_rectangle(p, x, path, &r);
            // The anchor is an attribute and must come before the start tag is finished; the Box
            // is a child element and must come after.
            if (has_rect && page_anchors(p, x)) write_anchor(p, x, XML_COVER_ANNOTATION, r);
            zep_xml_finalize_current_level_attr(x);
            if (has_rect) zep_xml_write_box(x, r);
            if (keys.has("T")) zep_xml_write_string(p, x, path, "T", "Title", XML_STR_VALID | XML_STR_ELEMENT);
            if (keys.has("Contents")) zep_xml_write_string(p, x, path, "Contents", "Contents", XML_STR_VALID | XML_STR_ELEMENT);
            char a[128];
            zep_bas_snprintf(core, a, sizeof a, "%s/A", path);
            if (keys.has("A")) zep_xml_write_actions(p, x, a, "A", XML_EV_ACTION);
            if (keys.has("AA")) zep_xml_write_addactions(p, x, path, XML_EV_ANNOT);
            // A popup beyond the nesting limit is not lost. It stays unwritten here, and the
            // section's last loop writes it at the top level.
            if (popups && keys.has("Popup") && nesting < POPUP_NESTING && objtype(ctx, "type:%s/Popup", path) == OPATH_DICT) {
                // A negative id can't be looked up, so it is treated like a popup that is not in
                // the page's list.
                const double id = zep_imx_opath_getnum(ctx, "opathid:%s/Popup", path);
                auto it = id >= 0 ? popups->by_id.find(static_cast<int64_t>(id)) : popups->by_id.end();
                // a popup is written only while unwritten: one naming itself
                // or its partner ends here
                if (it != popups->by_id.end() && !it->second.written) {
                    // The mark has to be set before the call. Set afterwards, a popup that refers
                    // to itself would be entered again and again up to the nesting limit.
                    it->second.written = true;
                    fill_single_annot(p, x, pageindex, paths, it->second.index, "Popup", popups, nesting + 1);
                }
            }
        })) {
        // Nothing was written yet, so clearing the error is enough.
        if (!started) {
            zep_bas_init_errnum(core);
            return;
        }
        // Leaves the Annotation element open with its Exception inside; the common line below then
        // closes it.
        item_failed(p, x, depth);
    }
    if (started) zep_xml_stop_level(p, x);
}

}  // namespace

void zep_xml_fill_annots_section(ZEP *p, zep_xml_struct *x, int pageindex) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    char apath[64];
    zep_bas_snprintf(core, apath, sizeof apath, "pages[%d]/annots", pageindex);
    const int n = section_length(p, x, apath, XML_Annotations);
    if (n == 0) return;
    popup_list popups;
    zep_xml_annot_paths paths(p, x, pageindex);
    // A first pass over the entries records the popups and counts what gives no reason to open the
    // section.
    int widgets = 0, excluded = 0;
    for (int j = 0; j < n; ++j)
        if (zep_bas_try(core, [&] {
                char path[96];
                zep_bas_snprintf(core, path, sizeof path, "%s", paths.path(j));
                const char *st = objtype(ctx, "type:%s/Subtype", path) == OPATH_NAME
                                     ? zep_imx_opath_getstr(ctx, "%s/Subtype", path)
                                     : nullptr;
                if (st && std::strcmp(st, "Popup") == 0) {
                    const double id = zep_imx_opath_getnum(ctx, "opathid:%s", path);
                    if (id >= 0) {
                        // If the same popup object is listed twice, the first place is kept, while
                        // by_index receives both. The final loop recognises the second by its
                        // differing index.
                        popups.by_id.emplace(static_cast<int64_t>(id), popup_list::entry{j, false});
                        popups.by_index.emplace(j, static_cast<int64_t>(id));
                    }
                    return;
                }
                if (st && std::strcmp(st, "Widget") == 0) {
                    ++widgets;
                    return;
                }
                bas_rect r{0, 0, 0, 0};
                // Counts entries without a usable rectangle or, when a page is current, outside
                // its boxes. The count only decides whether the section is opened; once it is,
                // these entries are written too.
                if (!zep_xml_get_rectangle(p, x, path, &r) || (x->page >= 0 && !zep_bl_inside_boxes(p, x->page, &r)))
                    ++excluded;
            }))
            zep_bas_init_errnum(core);
    // With 5 entries, 3 widgets and 2 excluded nothing remains and no empty section appears.
    // Popups and entries that failed in the pass above still count as content.
    if (n - widgets - excluded < 1) return;
    zep_xml_start_level(x, XML_Annotations, 1);
    // Writes the annotations in page order, each pulling in its own popup where one is named.
    for (int j = 0; j < n; ++j) fill_single_annot(p, x, pageindex, paths, j, nullptr, &popups, 0);
    // Writes the popups that no annotation reached, in page order and by the same function, now
    // filtered to their subtype.
    for (int j = 0; j < n; ++j) {
        auto ix = popups.by_index.find(j);
        if (ix == popups.by_index.end()) continue;
        popup_list::entry &e = popups.by_id[ix->second];
        if (e.written || e.index != j) continue;
        e.written = true;
        fill_single_annot(p, x, pageindex, paths, j, "Popup", &popups, 0);
    }
    zep_xml_stop_level(p, x);
}

// ---------------------------------------------------------------------------
// Fields

namespace {

// lone: a radio button that is a field of its own (no parent field), which
// has the field's own elements as well
void fill_single_field(ZEP *p, zep_xml_struct *x, int pageindex, const char *path, int id, const char *type,
                       bool lone = false) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    // The caller has already opened the Field, so one is taken off to get the depth before it.
    // After a failure item_failed then stops with the Field open, and the caller closes it.
    const int depth = x->depth - 1;  // the Field is started
    const bool radiogroup = std::strcmp(type, "radiogroup") == 0;
    if (zep_bas_try(core, [&] {
            zep_xml_printf(x, " id=\"FF%d\" type=\"", id);
            zep_xml_write_valid(x, type);
            zep_xml_write(x, "\"");
            zep_xml_write_string(p, x, path, "fullname", "name", XML_STR_VALID);
            zep_xml_write_string(p, x, path, "TM", "mappingname", XML_STR_VALID);
            zep_xml_write_string(p, x, path, "exportvalue", "exportvalue", XML_STR_VALID);
            zep_xml_write_string(p, x, path, "AS", "state", XML_STR_VALID);
            const int readonly = zep_xml_write_annotflags(p, x, path);
            if (objtype(ctx, "type:%s/Ff", path) == OPATH_NUMBER) {
                const double f = zep_imx_opath_getnum(ctx, "%s/Ff", path);
                const unsigned ff = f >= 0 && f < 4294967296.0 ? static_cast<unsigned>(f) : 0;
                // Skipped when the annotation flags already wrote readonly, since a repeated
                // attribute would make the XML malformed.
                if ((ff & 1u) && !readonly) zep_xml_write(x, " readonly=\"true\"");
                if (ff & 2u) zep_xml_write(x, " required=\"true\"");
                if (ff & 4u) zep_xml_write(x, " export=\"false\"");
                // Bit position 20 of the field flags, a choice field whose options are sorted. A
                // value of 3, in contrast, writes readonly and required.
                if (ff & (1u << 19)) zep_xml_write(x, " sort=\"true\"");
            }
            if (objtype(ctx, "type:%s/Q", path) == OPATH_NUMBER) {
                const double q = zep_imx_opath_getnum(ctx, "%s/Q", path);
                if (q > 0) zep_xml_printf(x, " alignment=\"%s\"", alignment_word(q));
            }
            if (objtype(ctx, "type:%s/MK/R", path) == OPATH_NUMBER) {
                double r = zep_imx_opath_getnum(ctx, "%s/MK/R", path);
                // The page's own rotation is taken off, so that the attribute gives the turn of
                // the field as seen on the page: 90 on a page rotated by 90 leaves 0, and nothing
                // is written.
                if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:pages[%d]/Rotate", pageindex)) == OPATH_NUMBER)
                    r -= zep_imx_opath_getnum(ctx, "pages[%d]/Rotate", pageindex);
                const int ri = r > 1e9 ? 1000000000 : r < -1e9 ? -1000000000 : static_cast<int>(r);
                if (ri != 0) zep_xml_printf(x, " rotate=\"%d\"", ri);
            }
            char c[OPATH_MAX_PATH + 1];
            zep_bas_snprintf(core, c, sizeof c, "%s/MK/BC", path);
            zep_xml_admin_devicecolor(p, x, c, "bordercolor");
            zep_bas_snprintf(core, c, sizeof c, "%s/MK/BG", path);
            zep_xml_admin_devicecolor(p, x, c, "backgroundcolor");
            zep_xml_write_string(p, x, path, "MK/CA", "caption", XML_STR_VALID);
            zep_xml_write_string(p, x, path, "MK/RC", "captionrollover", XML_STR_VALID);
            zep_xml_write_string(p, x, path, "MK/AC", "captiondown", XML_STR_VALID);
            if (x->elements & XML_EL_DESTINATIONS) {
                int d = zep_xml_mapped_field_destination(x, id);
                // The same rule as for bookmarks: -2 stands for no mapped destination and leads to
                // the field's action.
                if (d == -2) d = zep_xml_get_destination(p, x, path, "A");
                zep_xml_write_destination(x, d);
            }
            bas_rect r{0, 0, 0, 0};
            // A group has no rectangle of its own here; its buttons carry theirs.
            const int has_rect = !radiogroup && zep_xml_get_rectangle(p, x, path, &r);
            if (has_rect && page_anchors(p, x)) write_anchor(p, x, XML_COVER_FIELD, r);
            zep_xml_finalize_current_level_attr(x);
            if (has_rect) zep_xml_write_box(x, r);
            // A button within a group leaves these elements to the radiogroup Field around it,
            // which is written by this same function from the parent's path.
            if (lone || std::strcmp(type, "radiobutton") != 0) {
                zep_xml_write_string(p, x, path, "Contents", "Contents", XML_STR_VALID | XML_STR_ELEMENT);
                zep_xml_write_string(p, x, path, "TU", "Tooltip", XML_STR_VALID | XML_STR_ELEMENT);
                zep_xml_write_string(p, x, path, "DV", "DefaultValue", XML_STR_VALID | XML_STR_ELEMENT);
                zep_xml_write_string(p, x, path, "value", "Value", XML_STR_VALID | XML_STR_ELEMENT);
                zep_xml_write_string(p, x, path, "Opt", "OptionalValue",
                                     XML_STR_VALID | XML_STR_ELEMENT | XML_STR_SKIP_FIRST);
            }
            zep_bas_snprintf(core, c, sizeof c, "%s/A", path);
            zep_xml_write_actions(p, x, c, "A", XML_EV_ACTION);
            zep_xml_write_addactions(p, x, path, XML_EV_ANNOT);
        }))
        item_failed(p, x, depth);
}

}  // namespace

void zep_xml_fill_fields_section(ZEP *p, zep_xml_struct *x, int pageindex) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    char fpath[64];
    zep_bas_snprintf(core, fpath, sizeof fpath, "pages[%d]/fields", pageindex);
    const int n = section_length(p, x, fpath, XML_Fields);
    if (n == 0) return;
    zep_xml_start_level(x, XML_Fields, 1);
    const int base = x->depth;
    // Type and parent of the previous widget. Neighbouring radio buttons that agree in both share
    // one group element.
    char prevtype[64] = "";
    int prevparent = -1;
    // group_open says that a radiogroup Field is waiting for more buttons. container says that the
    // group just opened has a container as parent, so the next button must not join it.
    bool container = false, group_open = false;
    for (int i = 0; i < n; ++i) {
        char path[96];
        zep_bas_snprintf(core, path, sizeof path, "%s[%d]", fpath, i);
        char type[64] = "";
        int field = -1, parent = -1;
        // If the reading fails, whatever was not yet read keeps its empty type or -1, and the
        // widget is still written with that.
        if (zep_bas_try(core, [&] {
                if (const char *t = zep_imx_opath_getstr(ctx, "%s/type", path))
                    zep_bas_snprintf_cut(core, type, sizeof type, "%s", t);
                field = static_cast<int>(zep_imx_opath_getnum(ctx, "%s/field", path));
                parent = static_cast<int>(zep_imx_opath_getnum(ctx, "%s/parent", path));
            }))
            zep_bas_init_errnum(core);
        // a radio button without parent is its own field, not a group's
        const bool lone = parent == -1 && std::strcmp(type, "radiobutton") == 0;
        // A widget without a parent takes over the previous one, so the missing number alone does
        // not count as a change of parent.
        if (parent == -1) parent = prevparent;
        // Radio buttons with parents 7, 7, 9 open group 7 at the first, continue it at the second,
        // and close it to open group 9 at the third.
        const bool broken = lone || container || parent != prevparent || std::strcmp(type, prevtype) != 0;
        if (group_open && broken) {
            // Goes back to the section's depth, which closes the group and whatever is still open
            // in it.
            while (x->depth > base) {
                if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
                zep_xml_stop_level(p, x);
            }
            group_open = false;
        }
        bool opened = false;
        if (std::strcmp(type, "radiobutton") == 0 && broken && !lone) {
            zep_xml_start_level(x, XML_Field, 0);
            char ppath[48];
            // The group's data come from the parent field in the document's field list, not from
            // the page's list, and its id is the parent's number. A button that is not lone has
            // named its parent, so the number is its own.
            zep_bas_snprintf(core, ppath, sizeof ppath, "fields[%d]", parent);
            fill_single_field(p, x, pageindex, ppath, parent, "radiogroup");
            if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
            group_open = opened = true;
            // A parent that only holds other fields is no real group. Each of its radio buttons
            // gets a group element of its own, because container makes the next widget count as
            // broken.
            const char *pt = nullptr;
            if (zep_bas_try(core, [&] { pt = zep_imx_opath_getstr(ctx, "fields[%d]/type", parent); }))
                zep_bas_init_errnum(core);
            container = pt && std::strcmp(pt, "container") == 0;
        }
        // The container mark holds for one widget only, unless that one opens a group again.
        if (!opened) container = false;
        zep_xml_start_level(x, XML_Field, 0);
        fill_single_field(p, x, pageindex, path, field, type, lone);
        if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
        // Closes just this Field. An open group stays open around it until a widget that doesn't
        // belong to it arrives.
        zep_xml_stop_level(p, x);
        // the widget after a lone radio button starts afresh
        if (lone)
            prevtype[0] = 0;
        else
            std::memcpy(prevtype, type, sizeof prevtype);
        prevparent = parent;
    }
    // The last group has no following widget to close it, so it is closed here before the section.
    while (x->depth > base) {
        if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
        zep_xml_stop_level(p, x);
    }
    zep_xml_stop_level(p, x);
}

// ---------------------------------------------------------------------------
// Signature fields

void zep_xml_fill_signatures_section(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const int n = section_length(p, x, "signaturefields", XML_SignatureFields);
    if (n < 1) return;
    zep_xml_start_level(x, XML_SignatureFields, 1);
    for (int i = 0; i < n; ++i) {
        char path[64];
        zep_bas_snprintf(core, path, sizeof path, "signaturefields[%d]", i);
        const int depth = x->depth;
        zep_xml_start_level(x, XML_SignatureField, 0);
        if (zep_bas_try(core, [&] {
                if (objtype(ctx, "type:%s/field", path) == OPATH_NUMBER)
                    zep_xml_printf(x, " field=\"FF%d\"", static_cast<int>(zep_imx_opath_getnum(ctx, "%s/field", path)));
                if (objtype(ctx, "type:%s/visible", path) == OPATH_BOOLEAN &&
                    zep_imx_opath_getnum(ctx, "%s/visible", path) == 0)
                    zep_xml_write(x, " visible=\"false\"");
                zep_xml_write_string(p, x, path, "sigtype", "sigtype", 0);
                if (objtype(ctx, "type:%s/cades", path) == OPATH_BOOLEAN)
                    zep_xml_printf(x, " cades=\"%s\"", zep_imx_opath_getnum(ctx, "%s/cades", path) != 0 ? "true" : "false");
                const char *sig = zep_imx_opath_getstr(ctx, "%s/sigtype", path);
                // Permissions and the two flags below are written for certification signatures
                // only.
                if (sig && std::strcmp(sig, "certification") == 0) {
                    zep_xml_write_string(p, x, path, "permissions", "permissions", 0);
                    static const char *const keys[] = {"fillablefields", "preventchanges"};
                    for (const char *k : keys) {
                        char kp[96];
                        zep_bas_snprintf(core, kp, sizeof kp, "%s/%s", path, k);
                        // A flag may be stored as a number or a boolean, with nonzero as true.
                        // When it is neither, the attribute is left out and not written as false.
                        if (objtype(ctx, "type:%s", kp) == OPATH_NUMBER || objtype(ctx, "type:%s", kp) == OPATH_BOOLEAN)
                            zep_xml_printf(x, " %s=\"%s\"", k, zep_imx_opath_getnum(ctx, "%s", kp) != 0 ? "true" : "false");
                    }
                }
                // The element has attributes only and is closed inside the block. The closing call
                // after the block is therefore needed on failure alone.
                zep_xml_stop_empty_level(x);
            })) {
            // Puts the Exception into the SignatureField, which is still open at this point and is
            // closed next.
            item_failed(p, x, depth);
            zep_xml_stop_level(p, x);
        }
    }
    zep_xml_stop_level(p, x);
}

// ---------------------------------------------------------------------------
// Hooks

void xml_hook_signature_fields(ZEP *p, zep_xml_struct *x) { zep_xml_fill_signatures_section(p, x); }

void xml_hook_bookmarks(ZEP *p, zep_xml_struct *x) { zep_xml_fill_bookmarks_section(p, x); }

void xml_hook_annotations(ZEP *p, zep_xml_struct *x, const char *) {
    // Page numbers count from 1 and the pages[] index from 0: page 1 is read as pages[0].
    zep_xml_fill_annots_section(p, x, x->pagenumber - 1);
}

// Takes the same step from page number to index as the annotations hook.
void xml_hook_fields(ZEP *p, zep_xml_struct *x, const char *) { zep_xml_fill_fields_section(p, x, x->pagenumber - 1); }
