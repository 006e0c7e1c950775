// Page slots: opening and closing pages, their area filters and the
// accessors other parts use.
#ifndef ZEP_ENGINE_ZEP_PAGE_H
#define ZEP_ENGINE_ZEP_PAGE_H

#include "core/bas_geom.h"
#include "core/bas_optparse.h"
#include "engine/zep_object.h"

struct pgx_gss;
struct bas_vtr;

enum zep_clippingarea { zep_clip_unlimited = -1, zep_clip_artbox = 1, zep_clip_bleedbox = 2,
                        zep_clip_cropbox = 3, zep_clip_mediabox = 4, zep_clip_trimbox = 5 };

int zep_open_page_impl(ZEP *p, int doc, int pagenumber, const char *optlist);
void zep_close_page_impl(ZEP *p, int page);

// The slot of a page handle in use, or null; never raises.
zep_page_slot *zep_page_in_use(ZEP *p, int page);
// Closing a document: its pages. Every page is closed; the first error is
// raised at the end.
void zep_close_document_pages(ZEP *p, int doc);
// Handle deletion: the page slot records.
void zep_free_page_records(ZEP *p);

// 1 when there is content to read (state 3), 0 when not (state 2).
int zep_new_page_parser(ZEP *p, zep_document_slot *doc, zep_doc_engines engines, const imx_page *ipage, zep_page_slot *page);

// Box lists of the area filters.
void zep_bl_setup(bas_core *core, zep_box_list *list);
void zep_bl_clear(zep_box_list *list) noexcept;
void zep_bl_add(zep_box_list *list, const bas_rect &r);
// One rectangle per polyline of a parsed box option (two corner points).
void zep_bl_copy(zep_box_list *list, const bas_polyline *values, int count);
// 1 when the rectangle passes the page's area filters, else 0.
int zep_bl_inside_boxes(ZEP *p, int page, const bas_rect *r);

// Cells of a page box for the word finder: cell sizes u (width) and v
// (height) are fractions of the box; below 0.001 they read as 0.001, and
// a side has at most ZEP_SPLIT_MAX_PER_SIDE cells. Row by row from the top.
constexpr int ZEP_SPLIT_MAX_PER_SIDE = 256;
void zep_split_box_cells(const bas_rect &box, double u, double v, zep_box_list *out);

// The names of a document's fonts the word finder asked for, freed when the
// document closes (null accepted; never raises).
void zep_font_names_delete(bas_core *core, zep_font_names *names) noexcept;

// Accessors.
wf_context *zep_get_wf(ZEP *p, int page);
int zep_get_doc_idx(ZEP *p, int page);
int zep_is_page_topdown_out(ZEP *p, int page);
bas_vtr *zep_page_get_vector_geom(ZEP *p, int page);
bas_vtr *zep_get_page_vector_geometry(ZEP *p, int page);
pgx_gss *zep_get_page_structure(ZEP *p, int page);
const imx_page *zep_get_pdfpage(ZEP *p, int page);
const bas_optdef *zep__get_open_page_options();
// The two topdown booleans of parsed page options; both 0 when absent.
void zep_parse_topdown(bas_core *core, bas_resopt *ro, int *input, int *output);
// The crop box and the page matrix (visible box, /Rotate) of a page; an
// empty rectangle and the identity for a page that is not there. 8100.
void zep_page_get_box_trafo(ZEP *p, int doc, int pagenumber, bas_rect *cropbox, bas_matrix *matrix);

namespace zep_bas_detail {
// The page's record, looked up again and kept in the slot: a repair that
// fails while anything is read drops every record, so a pointer held across
// a read may be stale. Null when the page is no longer found.
const imx_page *page_record(zep_page_slot *pg);
}  // namespace zep_bas_detail

// ZEP_get_text for a page whose content was never there: null.
bool zep_page_without_content(ZEP *p, int page);

#endif
