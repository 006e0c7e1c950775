// Stand-ins for parts that this build does not have yet; none answers with
// a success value.
#include "engine/zep_pending.h"

#include "engine/zep_object.h"

namespace zep_bas_detail {

pgx_doc *parser_doc_new(imx_object *, const fnt_pdffont *, imx_opath *) { return nullptr; }

void parser_doc_delete(pgx_doc *) noexcept {}

void parser_doc_set_pdffont(pgx_doc *, const fnt_pdffont *) {}

bas_vtr *parser_doc_font_stack(pgx_doc *) { return nullptr; }

bas_vtr *parser_doc_color_stack(bas_core *core, pgx_doc *) {
    zep_not_available(core, "The colour table of the page parser's document context");
}

bas_vtr *parser_doc_text_color_stack(bas_core *core, pgx_doc *) {
    zep_not_available(core, "The text colour table of the page parser's document context");
}

pgx_gss *parser_tracker_new(bas_core *core, imx_object *imx, pgx_doc *doc, pgx_page *page,
                            const imx_page *ipage, const pgx_page_parms *parms) {
    if (!doc) zep_not_available(core, "The page parser's document context");
    return zep_pgx_gss_new(imx, doc, page, ipage, parms, nullptr);
}

void parse_document_font(bas_core *core, fnt_pdffont *, imx_opath *, int) {
    zep_not_available(core, "The PDF font loader");
}

void run_content_loop(zep_object_s *p, int) { zep_not_available(p->core, "The content loop"); }

}  // namespace zep_bas_detail
