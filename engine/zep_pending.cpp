// The engine's calls into the page parser's document context and the font
// loader.
#include "engine/zep_pending.h"

#include "core/bas_owner.h"
#include "engine/zep_object.h"
#include "fonts/fnt_pdfload.h"
#include "pageparser/pgx_doc.h"

namespace zep_bas_detail {

// The settings and the path context change places between this signature and zep_pgx_doc_new, so
// pass them here as imx, settings, ctx.
pgx_doc *parser_doc_new(imx_object *imx, const fnt_pdffont *settings, imx_opath *ctx) {
    return zep_pgx_doc_new(imx, settings, ctx);
}

void parser_doc_delete(pgx_doc *doc) noexcept { zep_pgx_doc_delete(doc); }

void parser_doc_set_pdffont(pgx_doc *doc, const fnt_pdffont *settings) {
    if (doc) zep_pgx_doc_set_pdffont(doc, settings);
}

// Null without a context, unlike the two colour stacks below, which go through zep_not_available;
// a caller has to test the result.
bas_vtr *parser_doc_font_stack(pgx_doc *doc) { return doc ? zep_pgx_doc_get_font_stack(doc) : nullptr; }

bas_vtr *parser_doc_color_stack(bas_core *core, pgx_doc *doc) {
    if (!doc) zep_not_available(core, "The colour table of the page parser's document context");
    return zep_pgx_doc_get_color_stack(doc);
}

bas_vtr *parser_doc_text_color_stack(bas_core *core, pgx_doc *doc) {
    if (!doc) zep_not_available(core, "The text colour table of the page parser's document context");
    return zep_pgx_doc_get_text_color_stack(doc);
}

// The context is tested before zep_pgx_gss_new gets it; the final argument of that call is fixed
// to null here.
pgx_gss *parser_tracker_new(bas_core *core, imx_object *imx, pgx_doc *doc, pgx_page *page,
                            const imx_page *ipage, const pgx_page_parms *parms) {
    if (!doc) zep_not_available(core, "The page parser's document context");
    return zep_pgx_gss_new(imx, doc, page, ipage, parms, nullptr);
}

void parse_document_font(bas_core *core, fnt_pdffont *settings, imx_opath *ctx, int fontid) {
    fnt_font f;
    // The guard stands before the parse, so a parse that raises still cleans up f. The font is
    // local and nothing of it is handed back: callers get only the parse's side effects or its
    // error.
    bas_scope_exit cleanup{[&f] { zep_fnt_cleanup_font(&f); }};
    zep_fnt_init_font(core, &f);
    zep_fnt_parse_pdffont(settings, ctx, nullptr, -1, fontid, &f, 0);
}

}  // namespace zep_bas_detail
