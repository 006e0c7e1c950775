// Calls into parts that this build does not have yet, each behind one
// function, so that switching over is a change of that function alone.
#ifndef ZEP_ENGINE_ZEP_PENDING_H
#define ZEP_ENGINE_ZEP_PENDING_H

#include "core/bas_core.h"
#include "fonts/fnt_pdffont.h"
#include "pageparser/pgx_gss.h"

struct pgx_doc;
struct imx_object;
struct imx_opath;
struct imx_page;
struct bas_vtr;
struct zep_object_s;

namespace zep_bas_detail {

// The page parser's document context (zep_pgx_doc_new); null while the
// context is not built: documents still open for queries, and a page with
// content fails at its tracker with 1967.
pgx_doc *parser_doc_new(imx_object *imx, const fnt_pdffont *settings, imx_opath *ctx);
// zep_pgx_doc_delete; accepts null.
void parser_doc_delete(pgx_doc *doc) noexcept;
// zep_pgx_doc_set_pdffont; nothing without a context.
void parser_doc_set_pdffont(pgx_doc *doc, const fnt_pdffont *settings);
// zep_pgx_doc_get_font_stack / _get_color_stack / _get_text_color_stack.
bas_vtr *parser_doc_font_stack(pgx_doc *doc);
bas_vtr *parser_doc_color_stack(bas_core *core, pgx_doc *doc);
bas_vtr *parser_doc_text_color_stack(bas_core *core, pgx_doc *doc);

// The graphics-state tracker of a page (zep_pgx_gss_new); BAS_E_TEXT without
// the document context.
pgx_gss *parser_tracker_new(bas_core *core, imx_object *imx, pgx_doc *doc, pgx_page *page,
                            const imx_page *ipage, const pgx_page_parms *parms);

// One font of the document parsed with the settings (checkglyphlists):
// zep_fnt_init_font, zep_fnt_parse_pdffont, zep_fnt_cleanup_font. 1967.
void parse_document_font(bas_core *core, fnt_pdffont *settings, imx_opath *ctx, int fontid);

// The content loop over a whole page (engine/zep_loop.cpp).
void run_content_loop(zep_object_s *p, int page);

}  // namespace zep_bas_detail

#endif
