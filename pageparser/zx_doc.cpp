// The page parser's document context: fonts by object-path id, the
// optional-content answers, the annotation boxes for underlines, and the
// colour stacks the engine fills.
#include <cstring>
#include <new>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_pdfload.h"
#include "opath/opx_oc.h"
#include "opath/opx_opath.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_source.h"
#include "pageparser/pgx_doc.h"

namespace {

// The object type a "type:" path gives.
template <class... Args>
int opath_type(imx_opath *octx, const char *format, Args... args) {
    return static_cast<int>(zep_imx_opath_getnum(octx, format, args...));
}

void col_reclaim(void *item) {
    auto *c = static_cast<pgx_color *>(item);
    c->kind = PGX_CPS_NONE;
    c->csid = -1;
    c->pattid = -1;
    for (double &v : c->comp) v = 0;
}

void tcol_reclaim(void *item) {
    auto *t = static_cast<pgx_text_color *>(item);
    t->render_mode = 0;
    t->stroke = -1;
    t->fill = -1;
}

void font_reclaim(void *item) {
    auto *f = static_cast<pgx_font *>(item);
    f->objid = -1;
    f->font = nullptr;
}

void font_release(void *context, void *item) {
    auto *f = static_cast<pgx_font *>(item);
    if (f->font) {
        f->font->~fnt_font();  // releases what the record owns
        zep_bas_free(static_cast<bas_core *>(context), f->font);
    }
    f->font = nullptr;
    f->objid = -1;
}

int parse_optional_content(pgx_doc *doc, bas_vtr **groups) {
    return zep_imx_parse_optional_content(doc->imx, doc->octx, groups);
}
int optional_content_visible(pgx_doc *doc, bas_vtr *groups, int64_t objid) {
    return zep_imx_is_optional_content_visible(doc->imx, doc->octx, groups, objid);
}

void parse_pdffont(pgx_doc *doc, int font_id, int64_t objid, fnt_font *record) {
    zep_fnt_parse_pdffont(&doc->pdffont, doc->octx, doc->fonts, font_id, objid, record, 0);
}

const bas_ced box_ced = {sizeof(bas_box), nullptr, nullptr, nullptr};

bool has_oc_config(pgx_doc *doc) {
    if (!doc->ocgs_built) {
        doc->ocgs_built = true;
        bas_vtr *groups = nullptr;
        if (parse_optional_content(doc, &groups))
            doc->ocgs = groups;
        else if (groups)
            zep_bas_vtr_delete(groups);
    }
    return doc->ocgs != nullptr;
}

}  // namespace

const bas_ced col_ced = {sizeof(pgx_color), col_reclaim, nullptr, nullptr};
const bas_ced tcol_ced = {sizeof(pgx_text_color), tcol_reclaim, nullptr, nullptr};
const bas_ced pgx_font_ced = {sizeof(pgx_font), font_reclaim, font_release, nullptr};

pgx_doc *zep_pgx_doc_new(imx_object *source, const fnt_pdffont *settings, imx_opath *octx) {
    bas_core *core = source->core;
    zep_pgx_register_errtab(core);
    auto *doc = static_cast<pgx_doc *>(zep_bas_calloc_impl(core, sizeof(pgx_doc), "zep_pgx_doc_new"));
    doc->core = core;
    doc->imx = source;
    doc->octx = octx;
    if (settings)
        doc->pdffont = *settings;
    else
        zep_fnt_init_pdffont(core, &doc->pdffont);
    return doc;
}

void zep_pgx_doc_delete(pgx_doc *doc) {
    if (!doc) return;
    bas_core *core = doc->core;
    if (doc->fonts) zep_bas_vtr_delete(doc->fonts);
    if (doc->ocgs) zep_bas_vtr_delete(doc->ocgs);
    if (doc->text_colors) zep_bas_vtr_delete(doc->text_colors);
    if (doc->colors) zep_bas_vtr_delete(doc->colors);
    for (int i = 0; i < doc->quick_count; ++i) zep_bas_free(core, doc->quick[i]);
    zep_bas_free(core, doc->quick);
    // after the fonts, which refer to its CMaps
    if (doc->own_cmapstack) zep_fnt_delete_cmapstack(doc->own_cmapstack);
    zep_imx_src_delete(doc->imx);
    zep_bas_free(core, doc);
}

fnt_pdffont *zep_pgx_doc_get_pdffont(pgx_doc *doc) { return &doc->pdffont; }
void zep_pgx_doc_set_pdffont(pgx_doc *doc, const fnt_pdffont *settings) { doc->pdffont = *settings; }

fnt_font *zep_pgx_doc_load_font(pgx_doc *doc, int font_id) {
    bas_core *core = doc->core;
    if (!doc->fonts_checked) {
        doc->fonts_checked = true;
        if (zep_imx_opath_getnum(doc->octx, "opathmode") > 0)
            doc->fonts = zep_bas_vtr_new(core, &pgx_font_ced, core, nullptr);
    }
    // no stack in query mode minimum, where no page is parsed
    if (!doc->fonts || font_id < 0) return nullptr;
    if (font_id >= zep_bas_vtr_size(doc->fonts)) {
        // ids are handed out one by one by the resource manager
        if (!zep_imx_opath_font_known(doc->octx, font_id)) return nullptr;
        zep_bas_vtr_resize(doc->fonts, font_id + 1);
    }
    pgx_font &slot = zep_bas_vtr_at(doc->fonts, pgx_font, font_id);
    if (!slot.font) {
        const auto objid = static_cast<int64_t>(zep_imx_opath_getnum(doc->octx, "opathid:fonts[%d]", font_id));
        if (objid == -1) return nullptr;
        auto *record = static_cast<fnt_font *>(zep_bas_malloc_impl(core, sizeof(fnt_font), "zep_pgx_doc_load_font"));
        zep_fnt_init_font(core, record);
        slot.font = record;  // owned by the slot from here on, even when parsing fails
        slot.objid = objid;
        // composite fonts need a CMap stack; a context made without the
        // engine's settings keeps its own
        if (!doc->pdffont.cmapstack) {
            if (!doc->own_cmapstack) doc->own_cmapstack = zep_fnt_new_cmapstack(core);
            doc->pdffont.cmapstack = doc->own_cmapstack;
        }
        parse_pdffont(doc, font_id, objid, record);
    }
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_pgxpage))
        zep_bas_logg(core, "\t\tFont \"%s\" requested\n", slot.font->fontname ? slot.font->fontname.get() : "");
    return slot.font;
}

bas_vtr *zep_pgx_doc_get_font_stack(pgx_doc *doc) { return doc->fonts; }

bas_vtr *zep_pgx_doc_get_color_stack(pgx_doc *doc) {
    if (!doc->colors) doc->colors = zep_bas_vtr_new(doc->core, &col_ced, nullptr, nullptr);
    return doc->colors;
}

bas_vtr *zep_pgx_doc_get_text_color_stack(pgx_doc *doc) {
    if (!doc->text_colors) doc->text_colors = zep_bas_vtr_new(doc->core, &tcol_ced, nullptr, nullptr);
    return doc->text_colors;
}

int zep_pgx_doc_check_optional_content(pgx_doc *doc, int property_id) {
    if (!has_oc_config(doc)) return 1;
    const auto objid = static_cast<int64_t>(zep_imx_opath_getnum(doc->octx, "opathid:properties[%d]", property_id));
    if (zep_bas_logg_is_enabled(doc->core, 4, bas_lc_pgxpage))
        zep_bas_logg(doc->core, "\t\tOCG id=%d derived from property id=%d\n", static_cast<int>(objid), property_id);
    return optional_content_visible(doc, doc->ocgs, objid);
}

int zep_pgx_doc_check_image_xobject(pgx_doc *doc, int resource_id, int kind) {
    bas_core *core = doc->core;
    ZEP_BAS_ASSERT(core, resource_id != -1);
    const char *what = kind == 3 ? "images" : "templates";
    if (opath_type(doc->octx, "type:%s[%d]/OC", what, resource_id) != OPATH_DICT) {
        if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
            zep_bas_logg(core, "\t\tNo OC object found for XObject id=%d\n", resource_id);
        return 1;
    }
    const auto objid = static_cast<int64_t>(zep_imx_opath_getnum(doc->octx, "opathid:%s[%d]/OC", what, resource_id));
    if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
        zep_bas_logg(core, "\t\tOC object id=%d found for XObject id=%d\n", static_cast<int>(objid), resource_id);
    if (!has_oc_config(doc)) return 1;
    return optional_content_visible(doc, doc->ocgs, objid);
}

namespace {

// The type "type:pages[N]/Annots" answers, read directly from the page
// record: most pages have no /Annots, and the object-path query costs more
// than the rest of the tracker's set-up. The query's handling is kept: a
// parsing error is warned about and reads as null, any other error passes,
// a value other than an array is typed by the same check (its warnings and
// the stream test of a dictionary). A minimum-mode context is left to the
// query, which refuses it. For an array read here, *array (when given)
// receives where it starts; else it stays invalid.
int page_annots_type(bas_core *core, imx_opath *octx, int pageno, const imx_page *ipage,
                     imx_fileloc *array = nullptr) {
    imx_object *imx = octx ? octx->document : nullptr;
    if (!imx || !imx->source || octx->mode == OPATH_MODE_MINIMUM)
        return opath_type(octx, "type:pages[%d]/Annots", pageno - 1);
    int token = IMX_TK_NULL;
    if (zep_bas_try(core, [&] {
            zep_imx_src_enable_crypt(imx);
            const imx_page *page = ipage ? ipage : zep_imx_get_page(imx, pageno);
            // the record read the whole dictionary: no key, nothing to search
            if (!page || page->annots_absent || !zep_imx_src_goto_obj(imx, page->id)) return;
            zep_imx_src_deref(imx, nullptr);
            if (imx->source->tok_kind != IMX_TK_DICT_BEGIN || !zep_imx_src_search_dict(imx, "Annots")) return;
            zep_imx_src_deref(imx, nullptr);
            token = imx->source->tok_kind;
        })) {
        if (!zep_imx_opath_is_parsing_exception(core)) zep_bas_rethrow(core);
        zep_imx_warning(imx, -1, nullptr, nullptr);
        zep_imx_src_recover(imx);
        zep_imx_src_make_null(imx);
        return OPATH_NULL;
    }
    if (token == IMX_TK_NULL) return OPATH_NULL;
    if (token == IMX_TK_ARRAY_BEGIN) {
        if (array) zep_imx_src_get_loc(imx, array);
        return OPATH_ARRAY;
    }
    imx_fileloc loc;
    zep_imx_src_get_loc(imx, &loc);
    return opath_get_obj_type(octx, &loc, token, 1);
}

bool name_is(imx_object *imx, const char *name) {
    const size_t n = std::strlen(name);
    return zep_imx_src_ctok(imx) == IMX_TK_NAME && zep_imx_src_sval_len(imx) == n &&
           std::memcmp(zep_imx_src_sval(imx), name, n) == 0;
}

// The value of key in the dictionary at dict, references followed; false
// when the key is missing.
bool dict_value(imx_object *imx, const imx_fileloc *dict, const char *key) {
    zep_imx_src_set_loc(imx, dict);
    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN || !zep_imx_src_search_dict(imx, key)) return false;
    zep_imx_src_deref(imx, nullptr);
    return true;
}

// The box that hides text under the annotation dictionary at dict: links and
// text fields (whose field type may sit on their field) with a /Rect of four
// numbers. false for other annotations; a malformed /Rect raises.
bool annot_text_box(imx_object *imx, const imx_fileloc *dict, bas_box *box) {
    if (!dict_value(imx, dict, "Subtype") || zep_imx_src_ctok(imx) != IMX_TK_NAME) return false;
    bool wanted = name_is(imx, "Link");
    if (!wanted && name_is(imx, "Widget")) {
        if (dict_value(imx, dict, "FT") && zep_imx_src_ctok(imx) == IMX_TK_NAME) {
            wanted = name_is(imx, "Tx");
        } else if (dict_value(imx, dict, "Parent") && zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN) {
            imx_fileloc parent;
            zep_imx_src_get_loc(imx, &parent);
            wanted = dict_value(imx, &parent, "FT") && name_is(imx, "Tx");
        }
    }
    if (!wanted || !dict_value(imx, dict, "Rect") || zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return false;
    zep_imx_src_ntok(imx);
    double r[4];
    for (double &v : r) v = zep_imx_src_read_number(imx);
    const double llx = r[0] < r[2] ? r[0] : r[2], urx = r[0] < r[2] ? r[2] : r[0];
    const double lly = r[1] < r[3] ? r[1] : r[3], ury = r[1] < r[3] ? r[3] : r[1];
    const double w = urx - llx, h = ury - lly;
    *box = {{llx - 0.05 * w, lly - 0.2 * h}, {urx + 0.05 * w, ury - 0.5 * h}};
    return true;
}

}  // namespace

bas_vtr *zep_pgx_doc_get_annot_stack(pgx_doc *doc, int pageno, const imx_page *ipage) {
    bas_core *core = doc->core;
    imx_opath *octx = doc->octx;
    // the page's own annotation array: its entries are the annotation
    // dictionaries (page numbers from 1, the pseudo object from 0)
    imx_fileloc next{};
    if (pageno < 1 || page_annots_type(core, octx, pageno, ipage, &next) != OPATH_ARRAY ||
        !zep_imx_src_loc_valid(&next))
        return nullptr;
    imx_object *imx = octx->document;
    bas_vtr *boxes = nullptr;
    // The array is walked once, entry by entry: a lookup by index would read
    // it from the start for each annotation, quadratic in their number.
    bas_scope_exit drop{[&] {
        if (boxes) zep_bas_vtr_delete(boxes);
    }};
    {
        zep_imx_src_enable_crypt(imx);
        zep_imx_src_set_loc(imx, &next);
        zep_imx_src_ntok(imx);
        zep_imx_src_get_loc(imx, &next);
        for (int i = 0;; ++i) {
            zep_bas_intr_tick(core, &core->intr, nullptr, 64);
            zep_imx_src_set_loc(imx, &next);
            const int tk = zep_imx_src_ctok(imx);
            if (tk == IMX_TK_ARRAY_END || tk == IMX_TK_EOF || tk == IMX_TK_ENDOBJ || tk == IMX_TK_ILLEGAL) break;
            const imx_fileloc at = next;
            bas_box box;
            bool take = false;
            if (zep_bas_try(core, [&] {
                    zep_imx_src_deref(imx, &next);
                    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return;
                    imx_fileloc dict;
                    zep_imx_src_get_loc(imx, &dict);
                    take = annot_text_box(imx, &dict, &box);
                })) {
                zep_imx_src_recover(imx);
                if (zep_bas_logg_is_enabled(core, 1, bas_lc_pgxpage))
                    zep_bas_logg(core, "\t\tException in Annotation, path \"pages[%d]/annots[%d]\"", pageno - 1, i);
                // an entry that could not be passed over ends the array
                if (zep_imx_src_equ_loc(&at, &next)) break;
                continue;
            }
            if (!take) continue;
            if (!boxes) boxes = zep_bas_vtr_new(core, &box_ced, nullptr, nullptr);
            zep_bas_vtr_push(boxes, bas_box) = box;
        }
    }
    drop.release();
    return boxes;
}
