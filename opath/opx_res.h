// The resource context of a document: the resource manager, the per-page
// resource lists and stacks, instruction evaluation, the page and
// annotation walks, and the colour-space and simple resource kinds.
#ifndef ZEP_OPATH_OPX_RES_H
#define ZEP_OPATH_OPX_RES_H

#include "fonts/fnt_pdffont.h"
#include "opath/opx_img.h"
#include "opath/opx_opath.h"
#include "opath/opx_resmgr.h"
#include "pageparser/pgx_page.h"

// Slots of the contents being read, innermost on top; the bottom entry is
// the page's own slot.
struct opath_slot_stack {
    opath_res_slot **items;
    int count;
    int cap;
};

struct opath_pg_rec {
    opath_res_slot slot;
    opath_slot_stack *stack;  // null while none exists
};

struct opath_rctx {
    imx_object *imx;
    bas_core *core;
    imx_opath *octx;
    imx_doc_props *props;
    int engines;  // bit (1 << kind) enables the kind
    opath_resmgr_s *mgr;
    int all_collected;
    int dev_gray;
    int dev_rgb;
    int dev_cmyk;
    int dev_lab;
    // Records of pages 1..npages, made as pages are reached; each stays at
    // its address (stacks point into them).
    opath_pg_rec **pages;
    int npages;
    int pages_cap;
    int initialised;
    bas_uset *merged;     // merged images, ordered by img_compare; null until the first
    opath_img_callbacks img_cb;
    void *img_user;
    fnt_pdffont pdffont;  // for the font parser, with a CMap stack of its own
    int cs_depth;         // direct colour spaces being parsed inside each other
    // The walk over all pages that numbers the document's resources runs
    // page by page as far as a use needs it; pages below walk_next are done.
    int walk_pending;
    int walk_next;
    int walking;
    // The walks read contents for names and numbers only (strings, arrays
    // and dictionaries passed over); 1 reads them in full, which numbers
    // alike and is kept to check that.
    int full_parse;
    // The page the content loop numbers itself (fold_state not 0): the page
    // next in the walk, read while nothing is logged. fold_done counts the
    // instructions it has registered, which a walk that takes over passes by.
    int fold_page;
    int fold_state;
    int64_t fold_done;
};

// Direct colour spaces nested deeper than this are dropped with 4332.
enum { OPATH_CS_MAX_DEPTH = 16 };

opath_rctx *zep_opath_rctx_new(imx_object *imx, imx_doc_props *props, imx_opath *octx, int engines);
void zep_opath_rctx_delete(opath_rctx *rctx) noexcept;

// Creates the manager when not done yet.
void zep_opath_init_hlres(opath_rctx *rctx);
// Makes the records of pages up to pageno when that page exists (false
// otherwise); the page count is walked only as far as that page.
bool zep_opath_pg_reach(opath_rctx *rctx, int pageno);
// The page count, with the records of every page made.
int zep_opath_pg_total(opath_rctx *rctx);
void zep_opath_pg_rsrc_init_stack(imx_opath *octx, int pageno);
void zep_opath_pg_rsrc_reset_stack(imx_opath *octx, int pageno);
int zep_opath_eval_instr(imx_opath *octx, pgx_page *page, int pageno, pgx_token token);
// Whether zep_opath_eval_instr does anything for an operator: the others
// (most of a page) need no call.
bool zep_opath_instr_matters(pgx_token token);
int eval_instr(opath_rctx *rctx, pgx_page *page, pgx_token token, opath_slot_stack *stack, int enter);
int add_hlres(opath_rctx *rctx, opath_res_slot *slot, int kind, int64_t objid);
int call_hlres_parser(opath_rctx *rctx, int kind, int64_t objid, const imx_fileloc *loc);
void opath_collect_pg_hlres(opath_rctx *rctx, int page_index);
void opath_collect_pg_annot_hlres(opath_rctx *rctx, const imx_page *page);
int zep_opath_find_resource(opath_rctx *rctx, const imx_fileloc *loc, int kind);
// The walk over every page in page order (ids in the order it meets the
// resources), deferred: opath_walk_defer starts it when it has not run and
// walks pages up to page_index (from 0); opath_walk_through goes on with a
// pending walk up to page_index; opath_walk_finish ends it. A use outside
// the walk that would add a resource, miss one, or read the whole numbering
// finishes it first (opath_walk_needed), so every id comes out as if the
// walk had run at once.
void opath_walk_defer(opath_rctx *rctx, int page_index);
void opath_walk_through(opath_rctx *rctx, int page_index);
void opath_walk_finish(opath_rctx *rctx);
// Whether the content loop may number page_index for the walk: it is the
// walk's next page and no log shows the order in which the two read.
bool opath_loop_may_number(const opath_rctx *rctx, int page_index);
// The walk is done with page_index (the next page): on to the one after.
void opath_walk_advance(opath_rctx *rctx, int page_index);
inline bool opath_walk_needed(const opath_rctx *rctx) { return rctx->walk_pending && !rctx->walking; }
namespace opath_detail {
// Marks the walk as running for its lifetime (a walk does not start
// another).
struct walking_flag {
    int &flag;
    explicit walking_flag(int &f) : flag(f) { flag = 1; }
    ~walking_flag() { flag = 0; }
    walking_flag(const walking_flag &) = delete;
    walking_flag &operator=(const walking_flag &) = delete;
};
}  // namespace opath_detail
// The forwarders of the query context; nothing without a resource context.
void zep_imx_opath_walk_defer(imx_opath *octx, int page_index);
void zep_imx_opath_walk_through(imx_opath *octx, int page_index);
// At a page open: the pending walk goes through the pages before page_index.
// When page_index is the next, the content loop may number it as the walk
// would (true: the loop passes every instruction that names a resource to
// zep_opath_eval_instr, and its end to zep_opath_fold_eof); else the walk
// reads it now.
bool zep_imx_opath_walk_open(imx_opath *octx, int page_index);
// The content loop reached the end of the page's contents.
void zep_opath_fold_eof(imx_opath *octx, pgx_page *page, int pageno);
// 1 when the font id lies below "length:fonts", without finishing a
// pending walk for an id handed out already.
int zep_imx_opath_font_known(imx_opath *octx, int font_id);
// The query context's forwarder; -1 before any resource exists.
int zep_imx_opath_find_resource(imx_opath *octx, const imx_fileloc *loc, int kind);
// The page's list (page numbers from 1); null before the page is collected.
const opath_res_slot *zep_opath_pg_slot(opath_rctx *rctx, int pageno);

// Colour spaces
int add_cs(opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, pgx_page *page, int altonly);
int add_cs_gray(pgx_page *page, opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, int altonly);
int add_cs_rgb(pgx_page *page, opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, int altonly);
int add_cs_cmyk(pgx_page *page, opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, int altonly);
void add_cs_pg(opath_rctx *rctx, opath_res_slot *slot, int id);
int cs_parser_hl(opath_rctx *rctx, void *record);
int zep_opath_get_csid(imx_opath *octx, pgx_page *page, int pageno, imx_nameid nameid);
void zep_opath_cs_set_iccprofileid(opath_rctx *rctx, int id, int value);

// Parsers by kind: 1 keeps the resource, 0 rejects it.
typedef int (*opath_res_parser)(opath_rctx *rctx, void *record);
extern const opath_res_parser res_parsers_hl[OPATH_RES_KINDS];

#endif
