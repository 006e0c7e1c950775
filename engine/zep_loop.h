// The content loop: instructions of a page turned into glyph runs, image
// registrations and entered forms, patterns, soft-mask groups and
// annotation appearances; and the document's colour tables.
#ifndef ZEP_ENGINE_ZEP_LOOP_H
#define ZEP_ENGINE_ZEP_LOOP_H

#include "engine/zep_object.h"

// 1 when a glyph run is the current item (no word finder), 0 at the end of
// the content or when the slot is not reading.
int zep_get_item(ZEP *p, zep_page_slot *pg);
// 1 when the next annotation's appearance is the page's content, 0 when no
// annotation is left.
int zep_new_annotation_parser(ZEP *p, zep_document_slot *d, zep_doc_engines engines, const imx_page *ipage, zep_page_slot *pg);
void zep_register_image(ZEP *p, zep_page_slot *pg, const imx_fileloc *loc, int propid, int imageid);
void zep_enter_pattern(ZEP *p, zep_page_slot *pg, const pgx_color *color);
// Index of the last entry the backward search takes, or of the appended
// copy. An equal entry without colour-space id takes the colour's id.
int zep_tcol_insert_color(ZEP *p, bas_vtr *colors, const pgx_color *color);
int zep_tcol_insert_text_color(ZEP *p, zep_document_slot *d, const pgx_text_color *tc);
// Text rendering mode of a text colour id, -1 for id -1.
int zep_get_textrendering(pgx_doc *doc, int colorid);
// After the colour table changed behind the index.
void zep_tcol_index_drop(ZEP *p, zep_document_slot *d) noexcept;

namespace zep_bas_detail {
// The content loop over a whole page.
void run_content_loop(zep_object_s *p, int page);
}  // namespace zep_bas_detail

#endif
