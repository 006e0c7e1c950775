// Resource records of the simple kinds and colour spaces, the resource
// context with its page resource stacks, and instruction evaluation.
#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "opath/opx_font.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_transp.h"

// ---------------------------------------------------------------------------
// Record defaults and release

void zep_opath_cs_reclaim_hl(opath_colorspace_hl_s *r) {
    r->loc = imx_fileloc{};
    r->param_loc = imx_fileloc{};
    r->flags = OPATH_CS_UNKNOWN;
    // Minus one stands for "none" in the id fields, because ids start at 0 and a zeroed field
    // would name the first record. Code that follows a base space tests for -1 before it uses the
    // id.
    r->base_id = -1;
    r->iccprofile_id = -1;
}
void zep_opath_eg_reclaim(opath_extgstate_s *r) { r->loc = imx_fileloc{}; }
void zep_opath_pr_reclaim(opath_property_s *r) { r->loc = imx_fileloc{}; }
void zep_opath_sh_reclaim(opath_shading_s *r) {
    r->loc = imx_fileloc{};
    // The sh instruction compares this with -1 before it lists the shading's colour space, so a
    // shading without a registered space must keep this default.
    r->cs_id = -1;
}
void zep_opath_pt_reclaim(opath_pattern_s *r) {
    r->loc = imx_fileloc{};
    // The slot starts without a list. slot_add and slot_merge create one when there is a first id
    // or list to store, so an unused pattern costs no allocation and readers must expect a null
    // pgmgr.
    r->slot = opath_res_slot{nullptr, 0};
}
void zep_opath_tm_reclaim(opath_template_s *r) {
    r->loc = imx_fileloc{};
    r->slot = opath_res_slot{nullptr, 0};
}
void zep_opath_nop_release(bas_core *, void *) {}
void zep_opath_pt_release(bas_core *, opath_pattern_s *r) {
    // The record owns the list of its slot. Clearing the pointer afterwards keeps the slot from
    // pointing at a deleted list.
    zep_opath_pg_resmgr_delete(r->slot.pgmgr);
    r->slot.pgmgr = nullptr;
}
void zep_opath_tm_release(bas_core *, opath_template_s *r) {
    zep_opath_pg_resmgr_delete(r->slot.pgmgr);
    r->slot.pgmgr = nullptr;
}

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Instruction tokens of the page parser that name resources.
enum : int {
    TOK_BDC = 4, TOK_BI = 5, TOK_CS = 9, TOK_DP = 10, TOK_Do = 11, TOK_G = 17, TOK_K = 20, TOK_RG = 24,
    TOK_SCN = 27, TOK_Tf = 34, TOK_cs = 47, TOK_g = 54, TOK_gs = 55, TOK_k = 59, TOK_rg = 66, TOK_scn = 70,
    TOK_sh = 71
};

// The index is not checked here, so kind must lie between 0 and OPATH_RES_KINDS - 1.
// zep_opath_find_resource tests this for kinds that come from its callers.
const opath_res_mgr_row &row(int kind) { return zep_opath_res_mgrs[kind]; }

bool logg3(bas_core *core) { return zep_bas_logg_is_enabled(core, 3, bas_lc_opath); }

void logg_loc(opath_rctx *rctx, const imx_fileloc *loc, const char *prefix, const char *suffix) {
    zep_imx_logg_loc(rctx->imx, loc, prefix, suffix);
}

[[noreturn]] void missing_entry(opath_rctx *rctx, const char *key, const char *dict) {
    zep_imx_error(rctx->imx, IMX_E_MISSING_ENTRY_DICT, key, dict);
}

[[noreturn]] void format_error(opath_rctx *rctx, int line) {
    // Sixteen bytes hold any 32-bit int: at most ten digits, a sign and the terminating zero.
    char buf[16];
    zep_bas_snprintf(rctx->core, buf, sizeof buf, "%d", line);
    zep_imx_error(rctx->imx, IMX_E_PDF_FORMAT_ERROR, "zq_opathres", buf);
}

// Adds id to the slot's list unless present.
void slot_add(opath_rctx *rctx, opath_res_slot *slot, int kind, int id) {
    // The lookup comes first and also runs for a slot that has no list yet. An id that is already
    // listed therefore neither allocates nor appears twice.
    if (zep_opath_pg_rsrc_find(slot->pgmgr, kind, id)) return;
    if (!slot->pgmgr) slot->pgmgr = zep_opath_pg_resmgr_new(rctx->core);
    zep_opath_pg_rsrc_add(slot->pgmgr, kind, id);
}

void slot_merge(opath_rctx *rctx, opath_res_slot *dst, const opath_res_slot *src) {
    // Source and target are the same slot when a form draws itself: the top of the stack is then
    // the form's own slot. Copying a list onto itself is avoided here, and an empty source does
    // not make the target allocate a list.
    if (!src->pgmgr || dst == src) return;
    if (!dst->pgmgr) dst->pgmgr = zep_opath_pg_resmgr_new(rctx->core);
    zep_opath_pg_rsrc_copy(dst->pgmgr, src->pgmgr);
}

void stack_push(bas_core *core, opath_slot_stack *st, opath_res_slot *slot) {
    if (st->count == st->cap) {
        // The capacity grows 4, 8, 16 and so on. The stack holds pointers to slots that live in
        // page, form and pattern records, so moving the array does not disturb the slots
        // themselves.
        const int cap = st->cap ? st->cap * 2 : 4;
        ZEP_BAS_ASSERT(core, cap > st->count);
        st->items = static_cast<opath_res_slot **>(
            zep_bas_realloc_impl(core, st->items, static_cast<size_t>(cap) * sizeof(opath_res_slot *), "opath_push_slot"));
        st->cap = cap;
    }
    st->items[st->count++] = slot;
}

opath_slot_stack *stack_new(bas_core *core) {
    // Zeroed memory is already a valid empty stack: count and cap are 0 and items is null, which
    // stack_push takes as the start of growth.
    auto *st = static_cast<opath_slot_stack *>(zep_bas_calloc_impl(core, sizeof(opath_slot_stack), "opath_new_stack"));
    return st;
}

void stack_delete(bas_core *core, opath_slot_stack *st) {
    if (!st) return;
    // Only the pointer array and the stack header are freed. The slots it points to belong to
    // their records and stay.
    zep_bas_free(core, st->items);
    zep_bas_free(core, st);
}

void init_hlres(opath_rctx *rctx) {
    // Many entry points call this, so repeated calls must be cheap and must keep an existing
    // manager with the ids it has handed out.
    if (rctx->initialised) return;
    if (!rctx->mgr) rctx->mgr = zep_opath_resmgr_new(rctx->core);
    rctx->initialised = 1;
}

// Records for pages up to n, which the caller knows to exist.
void make_page_recs(opath_rctx *rctx, int n) {
    bas_core *core = rctx->core;
    if (n > rctx->pages_cap) {
        // Capacity starts at 16 and doubles: for n = 40 it goes 16, 32, 64. Once doubling would
        // pass INT_MAX it becomes n itself, so the multiplication cannot overflow.
        int cap = rctx->pages_cap > 0 ? rctx->pages_cap : 16;
        while (cap < n) cap = cap > INT_MAX / 2 ? n : cap * 2;
        ZEP_BAS_ASSERT(core, zep_bas_mult_ok_size_t(static_cast<size_t>(cap), sizeof(opath_pg_rec *)));
        rctx->pages = static_cast<opath_pg_rec **>(zep_bas_realloc_impl(
            core, rctx->pages, static_cast<size_t>(cap) * sizeof(opath_pg_rec *), "opath_page_records"));
        rctx->pages_cap = cap;
    }
    while (rctx->npages < n) {
        // Each record is allocated on its own, so its address stays valid when the pointer array
        // is moved; resource stacks hold pointers to the slot inside it. npages is raised only
        // after the allocation, so if that raises, zep_opath_rctx_delete sees finished records
        // only.
        rctx->pages[rctx->npages] =
            static_cast<opath_pg_rec *>(zep_bas_calloc_impl(core, sizeof(opath_pg_rec), "opath_page_records"));
        ++rctx->npages;
    }
}

opath_pg_rec *page_rec(opath_rctx *rctx, int pageno) {
    // Page numbers count from 1 and the array from 0. Asking for a page that does not exist is a
    // caller's error and raises, where zep_opath_pg_reach just says no.
    if (pageno < 1 || !zep_opath_pg_reach(rctx, pageno)) zep_bas_raise(rctx->core, BAS_E_ASSERT, "zq_opathres", __LINE__);
    return rctx->pages[pageno - 1];
}

opath_rctx *rctx_of(imx_opath *octx) {
    auto *rctx = static_cast<opath_rctx *>(octx->rctx);
    ZEP_BAS_ASSERT(octx->core, rctx != nullptr);
    return rctx;
}

// The location of the object at the current position, references followed.
imx_fileloc here_deref(imx_object *imx) {
    // The return position is not asked for here, so a caller that must go on reading after the
    // reference has to save its own place first.
    zep_imx_src_deref(imx, nullptr);
    imx_fileloc loc{};
    zep_imx_src_get_loc(imx, &loc);
    return loc;
}

// A named resource of the current level: the source on its object.
bool goto_named(opath_rctx *rctx, pgx_page *page, int category, const char *name, imx_fileloc *loc) {
    // A negative result means the name was not found, and loc is then left as it was. On success
    // the source stays on the object, so callers can read its object id or search its dictionary
    // at once.
    if (zep_pgx_page_goto_res(page, category, name) < 0) return false;
    *loc = here_deref(rctx->imx);
    return true;
}

// Operand i as a name, or null.
const char *name_operand(pgx_page *page, int i) {
    // A bad index and an operand of another type both give null, so callers need a single test to
    // pass by an instruction that names nothing.
    if (i < 0 || i >= zep_pgx_page_argc(page)) return nullptr;
    if (zep_pgx_page_type(page, i) != PGX_TOK_NAME) return nullptr;
    return zep_pgx_page_cptr(page, i);
}

// Each kind owns one bit of the mask: kind 3, for example, is tested with 1 << 3, which is 8.
bool engine_on(const opath_rctx *rctx, int kind) { return (rctx->engines & (1 << kind)) != 0; }

bool at_dict(imx_object *imx) { return zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN; }

// Positions at the dictionary value of key inside the dictionary at loc.
bool goto_key(opath_rctx *rctx, const imx_fileloc *loc, const char *key) {
    // The source moves whether or not the key is found. Callers that need the dictionary again
    // must go back to loc, which is why the evaluators keep passing the saved location.
    zep_imx_src_set_loc(rctx->imx, loc);
    zep_imx_src_deref(rctx->imx, nullptr);
    if (!at_dict(rctx->imx) || !zep_imx_src_search_dict(rctx->imx, key)) return false;
    zep_imx_src_deref(rctx->imx, nullptr);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Context

void zep_opath_init_hlres(opath_rctx *rctx) { init_hlres(rctx); }

bool zep_opath_pg_reach(opath_rctx *rctx, int pageno) {
    if (pageno < 1) return false;
    if (pageno <= rctx->npages) return true;
    // Without document properties no new record can be made, so only pages that already have one
    // can be reached. Asking for page 7 when five records exist makes records 6 and 7 together,
    // which keeps the array without gaps.
    if (!rctx->props || !zep_imx_page_exists(rctx->imx, pageno)) return false;
    make_page_recs(rctx, pageno);
    return true;
}

int zep_opath_pg_total(opath_rctx *rctx) {
    // After this call each counted page has a record, so pages 1 to n can be reached without
    // asking the document again. Without properties the total is 0.
    const int n = rctx->props ? zep_imx_page_count(rctx->imx) : 0;
    if (n > rctx->npages) make_page_recs(rctx, n);
    return n;
}

opath_rctx *zep_opath_rctx_new(imx_object *imx, imx_doc_props *props, imx_opath *octx, int engines) {
    bas_core *core = imx->core;
    auto *rctx = static_cast<opath_rctx *>(zep_bas_calloc_impl(core, sizeof(opath_rctx), "zep_opath_rctx_new"));
    rctx->imx = imx;
    rctx->core = core;
    rctx->octx = octx;
    rctx->props = props;
    rctx->engines = engines;
    // Zero would be a valid colour space id, so the cleared memory has to be overwritten with -1,
    // which add_cs_dev reads as "not numbered yet".
    rctx->dev_gray = rctx->dev_rgb = rctx->dev_cmyk = rctx->dev_lab = -1;
    bool pdffont_ready = false;
    // If a later step raises, this releases the half-built context. The flag matters because the
    // font data may be cleaned up only once its init has returned; release() disarms the handler
    // when the context is complete.
    bas_scope_exit drop{[&] {
        if (pdffont_ready) zep_fnt_cleanup_pdffont(&rctx->pdffont, 4);
        zep_bas_free(core, rctx);
    }};
    zep_fnt_register_errtab(core);
    zep_fnt_init_pdffont(core, &rctx->pdffont);
    pdffont_ready = true;
    rctx->pdffont.cmapstack = zep_fnt_new_cmapstack(core);
    rctx->pdffont.mode |= 8;
    drop.release();
    return rctx;
}

void zep_opath_rctx_delete(opath_rctx *rctx) noexcept {
    if (!rctx) return;
    // core is read before anything is freed, since rctx itself goes last and the final call still
    // needs it.
    bas_core *core = rctx->core;
    zep_fnt_cleanup_pdffont(&rctx->pdffont, 4);
    zep_opath_resmgr_delete(rctx->mgr);
    zep_bas_uset_delete(rctx->merged);
    // A page whose reading has not ended may still own a stack. For finished pages the pointer is
    // null and stack_delete returns at once.
    for (int i = 0; i < rctx->npages; ++i) {
        zep_opath_pg_resmgr_delete(rctx->pages[i]->slot.pgmgr);
        stack_delete(core, rctx->pages[i]->stack);
        zep_bas_free(core, rctx->pages[i]);
    }
    zep_bas_free(core, rctx->pages);
    zep_bas_free(core, rctx);
}

int zep_opath_find_resource(opath_rctx *rctx, const imx_fileloc *loc, int kind) {
    // Not found, no context, no manager and a kind out of range all give -1, so the caller cannot
    // tell them apart.
    if (!rctx || !rctx->mgr || kind < 0 || kind >= OPATH_RES_KINDS) return -1;
    int id = row(kind).get_by_loc(rctx->mgr, loc, -1);
    // A miss only counts once the walk has gone over the remaining pages. The walk moves the
    // source, so it runs under a guard and the lookup is repeated afterwards.
    if (id < 0 && opath_walk_needed(rctx)) {
        // a later page may bring it
        zep_bas_detail::imx_source_guard back(rctx->imx);
        opath_walk_finish(rctx);
        id = row(kind).get_by_loc(rctx->mgr, loc, -1);
    }
    return id;
}

int zep_imx_opath_find_resource(imx_opath *octx, const imx_fileloc *loc, int kind) {
    return zep_opath_find_resource(static_cast<opath_rctx *>(octx->rctx), loc, kind);
}

const opath_res_slot *zep_opath_pg_slot(opath_rctx *rctx, int pageno) {
    // The pointer leads into the page record, which the context owns. It is null for a page that
    // cannot be reached, but a page not read yet gives a slot whose list may be empty.
    if (!zep_opath_pg_reach(rctx, pageno)) return nullptr;
    return &rctx->pages[pageno - 1]->slot;
}

void zep_opath_pg_rsrc_init_stack(imx_opath *octx, int pageno) {
    opath_rctx *rctx = rctx_of(octx);
    init_hlres(rctx);
    opath_pg_rec *pr = page_rec(rctx, pageno);
    if (!pr->stack) pr->stack = stack_new(rctx->core);
    // The bottom entry is the page's own slot, so whatever is met outside forms and patterns lands
    // in the page's list. A stack that already has entries is left alone, which makes a repeated
    // call harmless.
    if (pr->stack->count == 0) stack_push(rctx->core, pr->stack, &pr->slot);
}

void zep_opath_pg_rsrc_reset_stack(imx_opath *octx, int pageno) {
    opath_rctx *rctx = rctx_of(octx);
    // a page without a record has nothing to reset
    if (pageno < 1 || pageno > rctx->npages) return;
    opath_pg_rec *pr = rctx->pages[pageno - 1];
    // Only the entries are dropped and the array is kept for the next reading. The ids listed so
    // far also stay; reading the page again finds them there and adds none twice.
    if (pr->stack) pr->stack->count = 0;
    pr->slot.collected = 0;
}

bool zep_opath_instr_matters(pgx_token token) {
    // These cases must match those eval_instr handles. walk_contents uses this test to count off
    // the instructions the content loop has already registered, so a token present in only one of
    // the two places would shift that count.
    switch (static_cast<int>(token)) {
    case TOK_BDC: case TOK_DP: case TOK_CS: case TOK_cs: case TOK_G: case TOK_g: case TOK_K: case TOK_k:
    case TOK_RG: case TOK_rg: case TOK_SCN: case TOK_scn: case TOK_Tf: case TOK_gs: case TOK_sh: case TOK_Do:
    case TOK_BI: case PGX_TOK_LEVEL_END: case PGX_TOK_EOF:
        return true;
    default:
        return false;
    }
}

namespace {

void collect_pg_tail(opath_rctx *rctx, int page_index, opath_pg_rec *pr);

// The walk reads the page from here on: it passes by what the loop
// registered (the walk's own first instructions, in its order).
void fold_hand_over(opath_rctx *rctx, int page_index) {
    // fold_state is not cleared on this path, because opath_collect_pg_hlres still needs it and
    // fold_done to know how many instructions to pass by. In the other case no walk of this page
    // follows from here, so the loop's numbering simply ends.
    if (opath_walk_needed(rctx) && rctx->walk_next == page_index)
        opath_walk_through(rctx, page_index);
    else
        rctx->fold_state = 0;
}

// As a page's walk that fails: the page keeps what it has.
void fold_failed(opath_rctx *rctx, opath_pg_rec *pr, int page_index) {
    zep_bas_warning(rctx->core, -1, nullptr, nullptr, nullptr, nullptr);
    zep_imx_src_recover(rctx->imx);
    zep_bas_init_errnum(rctx->core);
    // Marking the page as collected keeps it from being read again, which would meet the same
    // error. The walk is then moved past the page so that the following ones are still reached.
    pr->slot.collected = 1;
    rctx->fold_state = 0;
    opath_walk_advance(rctx, page_index);
}

// The content loop registers an instruction of the page it numbers for the
// walk: true with the result in out. Only what the walk reads alike is done
// here, on the bottom level: an inline image, a pattern colour, and a form
// or group that the walk would enter hand the page to the walk. False when
// the page is the walk's (again).
bool fold_eval(opath_rctx *rctx, pgx_page *page, int pageno, pgx_token token, int *out) {
    // i counts from 0, as walk_next and fold_page do, while pageno counts from 1. Mixing the two
    // would hand the wrong page to the walk.
    const int i = pageno - 1;
    bas_core *core = rctx->core;
    if (!opath_loop_may_number(rctx, i)) {
        fold_hand_over(rctx, i);
        return false;
    }
    opath_pg_rec *pr = page_rec(rctx, pageno);
    if (page->level != 0 || pr->slot.collected) {
        fold_hand_over(rctx, i);
        return false;
    }
    // The last operand tells a pattern from a plain colour: "/P1 scn" goes to the walk, while "0.5
    // scn" ends in a number and is evaluated here, where it registers nothing. Without operands
    // the walk gets the instruction too, and eval_pattern raises the format error there.
    if (token == TOK_BI || ((token == TOK_SCN || token == TOK_scn) &&
                            (zep_pgx_page_argc(page) == 0 ||
                             zep_pgx_page_type(page, zep_pgx_page_argc(page) - 1) == PGX_TOK_NAME))) {
        fold_hand_over(rctx, i);
        return false;
    }
    rctx->fold_state = 2;
    zep_opath_pg_rsrc_init_stack(rctx->octx, pageno);
    int r = 0;
    bool failed;
    {
        opath_detail::walking_flag walking(rctx->walking);
        // enter is 0, so a form is not opened but only pushed on the stack, where the test below
        // can see it. Errors are held back by zep_bas_try so that the page can be closed in order.
        failed = zep_bas_try(core, [&] { r = eval_instr(rctx, page, token, pr->stack, 0); });
    }
    if (failed) {
        fold_failed(rctx, pr, i);
        *out = 1;
        return true;
    }
    // A form not read before leaves r at 0 but raises the count from 1 to 2; a form already
    // collected leaves the count at 1 but returns 1. Either sign means that the walk has to take
    // over.
    if (r != 0 || pr->stack->count != 1) {
        // a form the walk enters, or one read before: the walk does this
        // instruction again, finding what it registered
        pr->stack->count = 1;
        fold_hand_over(rctx, i);
        return false;
    }
    // Only instructions that were completed here are counted. The one that caused a hand-over is
    // left out, so the walk passes by exactly the finished ones and evaluates that one itself.
    ++rctx->fold_done;
    *out = 0;
    return true;
}

}  // namespace

void zep_opath_fold_eof(imx_opath *octx, pgx_page *page, int pageno) {
    auto *rctx = static_cast<opath_rctx *>(octx->rctx);
    // Nothing is done unless the loop was numbering this very page. In any other state the page
    // has been walked or belongs to the walk.
    if (!rctx || !rctx->fold_state || rctx->fold_page != pageno - 1) return;
    const int i = pageno - 1;
    bas_core *core = rctx->core;
    opath_pg_rec *pr = page_rec(rctx, pageno);
    if (!opath_loop_may_number(rctx, i) || pr->slot.collected) {
        fold_hand_over(rctx, i);
        return;
    }
    zep_opath_pg_rsrc_init_stack(octx, pageno);
    bool failed;
    {
        opath_detail::walking_flag walking(rctx->walking);
        // The end of the contents and the annotations share one try, so an error in either closes
        // the page through fold_failed. The tail must come second: it deletes the stack that the
        // end-of-contents step still uses.
        failed = zep_bas_try(core, [&] {
            eval_instr(rctx, page, PGX_TOK_EOF, pr->stack, 1);
            collect_pg_tail(rctx, i, pr);
        });
    }
    if (failed) {
        fold_failed(rctx, pr, i);
        return;
    }
    rctx->fold_state = 0;
    // The page is now as complete as after a walk, so the walk continues with the next one and
    // does not read it a second time.
    opath_walk_advance(rctx, i);
}

int zep_opath_eval_instr(imx_opath *octx, pgx_page *page, int pageno, pgx_token token) {
    opath_rctx *rctx = rctx_of(octx);
    init_hlres(rctx);
    // The content loop gets the first chance at its own page. If fold_eval returns false, the walk
    // may have read the page in the meantime, and the steps below find that out from the collected
    // flag.
    if (rctx->fold_state && rctx->fold_page == pageno - 1) {
        int r = 0;
        if (fold_eval(rctx, page, pageno, token, &r)) return r;
    }
    // Pages up to and including this one are walked first if the walk has not passed them. New
    // records therefore get their ids in the walk's page order and not in the order in which
    // callers happen to ask.
    if (opath_walk_needed(rctx) && pageno - 1 >= rctx->walk_next) opath_walk_through(rctx, pageno - 1);
    opath_pg_rec *pr = page_rec(rctx, pageno);
    // A result of 1 says that the content is already recorded, as use_template does for a form
    // read before. 0 says that the instruction was evaluated, even when it named nothing.
    if (pr->slot.collected) return 1;
    zep_opath_pg_rsrc_init_stack(octx, pageno);
    const int r = eval_instr(rctx, page, token, pr->stack, 0);
    // a page read to its end needs its stack no more
    if (pr->slot.collected) {
        stack_delete(rctx->core, pr->stack);
        pr->stack = nullptr;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Registration

int call_hlres_parser(opath_rctx *rctx, int kind, int64_t objid, const imx_fileloc *loc) {
    bas_core *core = rctx->core;
    // The manager must exist before the record is added. Callers have looked the location up
    // already; this function does not check for duplicates itself.
    init_hlres(rctx);
    int id = -1;
    bool added = false;
    int kept = 0;
    // a record not kept leaves the manager again
    bas_scope_exit pop{[&] {
        // added stays false if add itself raises, so only a record that really exists is taken out
        // again.
        if (added) row(kind).pop(rctx->mgr);
    }};
    const bool failed = zep_bas_try(core, [&] {
        void *rec = row(kind).add(rctx->mgr, loc, &id);
        added = true;
        // The parsers read from the current position and get no location, so the source has to
        // stand on the object before the call.
        zep_imx_src_set_loc(rctx->imx, loc);
        kept = res_parsers_hl[kind](rctx, rec);
    });
    if (failed) {
        // This one error is passed on to the caller. Other errors become a warning and -1, so a
        // broken resource costs only itself and the page goes on.
        if (zep_bas_get_errnum(core) == BAS_E_OPEN_FILE_READ_SUCH) zep_bas_rethrow(core);
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        return -1;
    }
    // A parser can also decline a record without an error. Returning here lets the scope exit
    // remove it.
    if (!kept) return -1;
    pop.release();
    // The hook runs only after the record is certain to stay. Objects without an object id arrive
    // with -1 and are left out.
    if (objid != -1 && row(kind).hook) row(kind).hook(rctx->mgr, objid);
    return id;
}

int add_hlres(opath_rctx *rctx, opath_res_slot *slot, int kind, int64_t objid) {
    bas_core *core = rctx->core;
    // The location is taken from the source, so callers must stand on the object, references
    // followed, before they call. It serves as the key by which the same object is recognised on
    // later pages.
    imx_fileloc loc{};
    zep_imx_src_get_loc(rctx->imx, &loc);
    if (!engine_on(rctx, kind)) {
        if (logg3(core)) {
            zep_bas_logg(core, "\t\tobject id %ld (resource type %d): ", static_cast<long>(objid), kind);
            logg_loc(rctx, &loc, "high-level resource at ", " ignored because opath engine is disabled\n");
        }
        return -1;
    }
    init_hlres(rctx);
    if (logg3(core)) {
        zep_bas_logg(core, "\t\tobject id %ld: ", static_cast<long>(objid));
        logg_loc(rctx, &loc, "checking high-level resource at ", "\n");
    }
    int id = row(kind).get_by_loc(rctx->mgr, &loc, objid);
    if (id < 0 && opath_walk_needed(rctx)) {
        // new outside the walk: it comes after everything the walk numbers
        opath_walk_finish(rctx);
        // Finishing the walk has moved the source, so it is put back. The second lookup is needed
        // because the walk may have registered this very object.
        zep_imx_src_set_loc(rctx->imx, &loc);
        id = row(kind).get_by_loc(rctx->mgr, &loc, objid);
    }
    if (id < 0) {
        id = call_hlres_parser(rctx, kind, objid, &loc);
        if (id < 0) {
            zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tignoring broken resource of type %d\n", kind);
            return -1;
        }
        zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tnew high-level resource type=%d, id=%d\n", kind, id);
    } else {
        zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tfound high-level resource type=%d, id=%d\n", kind, id);
    }
    // slot_add makes the same test, but testing here as well lets the log report an addition only
    // when the list really grows. A null slot registers the resource and leaves the listing to the
    // caller.
    if (slot && !zep_opath_pg_rsrc_find(slot->pgmgr, kind, id)) {
        slot_add(rctx, slot, kind, id);
        zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tadded high-level resource type=%d, id=%d to page resources\n",
                          kind, id);
    }
    return id;
}

// ---------------------------------------------------------------------------
// Instruction evaluation

namespace {

// A Form XObject met through Do or a soft mask, the source on its object.
int use_template(opath_rctx *rctx, pgx_page *page, opath_slot_stack *stack, int enter, int64_t objid,
                 const imx_fileloc *loc, bool gstate) {
    // The top entry belongs to the content that uses the form. It is taken before the form's own
    // slot can be pushed.
    opath_res_slot *top = stack->items[stack->count - 1];
    const int id = add_hlres(rctx, nullptr, OPATH_RES_TM, objid);
    if (id < 0) return 0;
    auto *tm = static_cast<opath_template_s *>(row(OPATH_RES_TM).get_by_id(rctx->mgr, id));
    // On the first use in this content the form is listed together with whatever its list holds so
    // far. The rest follows when its level ends and eval_instr merges the list downwards.
    if (!zep_opath_pg_rsrc_find(top->pgmgr, OPATH_RES_TM, id)) {
        slot_add(rctx, top, OPATH_RES_TM, id);
        slot_merge(rctx, top, &tm->slot);
    }
    if (tm->slot.collected) {
        // read to its end before: its list stands for its content
        slot_merge(rctx, top, &tm->slot);
        return 1;
    }
    // Here the caller reads the form's content itself. The slot is pushed now so that the
    // instructions that follow fill it, and the level end that closes the form takes it off again.
    if (!enter) {
        stack_push(rctx->core, stack, &tm->slot);
        return 0;
    }
    // The level before and after shows whether the form was really opened. Pushing without an open
    // level would leave one entry too many, and later resources would land in the wrong list.
    const int before = page->level;
    // The call for soft-mask groups gets no location, so the source itself must stand on the form.
    // Registering it may have moved the source.
    zep_imx_src_set_loc(rctx->imx, loc);
    if (gstate)
        zep_pgx_page_enter_gstate_form_xobj(page);
    else
        zep_pgx_page_enter_xobj(page, loc, nullptr);
    // a refused entry (depth or entry budget) brings no level end
    if (page->level > before) stack_push(rctx->core, stack, &tm->slot);
    return 0;
}

int eval_pattern(opath_rctx *rctx, pgx_page *page, opath_slot_stack *stack, int enter) {
    opath_res_slot *top = stack->items[stack->count - 1];
    const int argc = zep_pgx_page_argc(page);
    // A colour instruction needs at least one operand. The check also keeps argc - 1 below from
    // becoming -1.
    if (argc == 0) format_error(rctx, __LINE__);
    // A pattern name comes last, after the colour values of an uncoloured pattern: in "0.2 0.4 /P1
    // scn" argc is 3 and operand 2 is read. If a number stands there, no resource is named and the
    // result is 0.
    const char *name = name_operand(page, argc - 1);
    imx_fileloc loc{};
    if (!name || !goto_named(rctx, page, PGX_RES_PATTERN, name, &loc)) return 0;
    const int id = add_hlres(rctx, top, OPATH_RES_PT, zep_imx_src_curr_id2(rctx->imx));
    if (id < 0) return 0;
    auto *pt = static_cast<opath_pattern_s *>(row(OPATH_RES_PT).get_by_id(rctx->mgr, id));
    if (pt->slot.collected) {
        slot_merge(rctx, top, &pt->slot);
        return 0;
    }
    // Registration has moved the source, so goto_key starts again from the saved location instead
    // of reading on.
    if (!goto_key(rctx, &loc, "PatternType")) missing_entry(rctx, "PatternType", "pattern");
    const int type = zep_imx_src_eat_int(rctx->imx);
    // A shading pattern has no content to enter. What it brings is the colour space of its
    // shading, which is listed with the content that uses the pattern.
    if (type == 2) {
        if (!goto_key(rctx, &loc, "Shading")) missing_entry(rctx, "Shading", "shading pattern");
        if (!at_dict(rctx->imx) || !zep_imx_src_search_dict(rctx->imx, "ColorSpace"))
            missing_entry(rctx, "ColorSpace", "shading");
        const imx_fileloc csloc = here_deref(rctx->imx);
        // The shading's space counts as used directly, hence altonly 0. No page is passed, so a
        // name that is not a known space is not looked up in the page's resources.
        add_cs(rctx, &csloc, top, nullptr, 0);
    } else if (type == 1 && enter) {
        const int before = page->level;
        zep_pgx_page_enter_pattern(page, &loc);
        if (page->level > before) stack_push(rctx->core, stack, &pt->slot);
    }
    return 0;
}

int eval_gstate(opath_rctx *rctx, pgx_page *page, opath_slot_stack *stack, int enter) {
    opath_res_slot *top = stack->items[stack->count - 1];
    const char *name = name_operand(page, 0);
    imx_fileloc loc{};
    if (!name || !goto_named(rctx, page, PGX_RES_EXTGSTATE, name, &loc)) return 0;
    // The result is not tested on purpose: even when the graphics state is not registered, its
    // soft mask can still bring a form with resources of its own.
    add_hlres(rctx, top, OPATH_RES_EG, zep_imx_src_curr_id2(rctx->imx));
    // "/SMask /None" has a name as its value, not a dictionary, and ends here like a missing
    // entry.
    if (!goto_key(rctx, &loc, "SMask") || !at_dict(rctx->imx) || !zep_imx_src_search_dict(rctx->imx, "G")) return 0;
    zep_imx_src_deref(rctx->imx, nullptr);
    const int64_t objid = zep_imx_src_curr_id2(rctx->imx);
    imx_fileloc gloc{};
    // Searching for Subtype moves the source into the dictionary. The start of the group is saved
    // first because use_template has to begin there again.
    zep_imx_src_get_loc(rctx->imx, &gloc);
    if (!at_dict(rctx->imx) || !zep_imx_src_search_dict(rctx->imx, "Subtype")) missing_entry(rctx, "Subtype", "/XObject");
    int len = 0;
    const char *subtype = zep_imx_src_eat_name(rctx->imx, &len);
    if (std::strcmp(subtype, "Form") == 0) {
        zep_imx_src_set_loc(rctx->imx, &gloc);
        return use_template(rctx, page, stack, enter, objid, &gloc, true);
    }
    zep_bas_logg_cond(rctx->core, 1, bas_lc_opath,
                      "\tUnexpected object encountered in soft-mask dictionary (expected transparency group XObject, "
                      "found object type %d)\n",
                      std::strcmp(subtype, "Image") == 0 ? 3 : -1);
    return 0;
}

// Tf: the font's id, or -1.
int eval_font(opath_rctx *rctx, pgx_page *page, opath_res_slot *top, const char *name) {
    imx_fileloc loc{};
    if (!name || !goto_named(rctx, page, PGX_RES_FONT, name, &loc)) return -1;
    // eval_instr ignores this id; walk_font needs it to remember the font for the next Tf with the
    // same name.
    return add_hlres(rctx, top, OPATH_RES_FN, zep_imx_src_curr_id2(rctx->imx));
}

int eval_do(opath_rctx *rctx, pgx_page *page, opath_slot_stack *stack, int enter) {
    const char *name = name_operand(page, 0);
    imx_fileloc loc{};
    if (!name || !goto_named(rctx, page, PGX_RES_DO_XOBJECT, name, &loc)) return 0;
    // The object id has to be read while the source still stands on the object, before the search
    // for Subtype moves it.
    const int64_t objid = zep_imx_src_curr_id2(rctx->imx);
    if (!at_dict(rctx->imx) || !zep_imx_src_search_dict(rctx->imx, "Subtype")) missing_entry(rctx, "Subtype", "/XObject");
    int len = 0;
    const char *subtype = zep_imx_src_eat_name(rctx->imx, &len);
    if (std::strcmp(subtype, "Form") == 0) {
        zep_imx_src_set_loc(rctx->imx, &loc);
        return use_template(rctx, page, stack, enter, objid, &loc, false);
    }
    if (std::strcmp(subtype, "Image") == 0) {
        zep_imx_src_set_loc(rctx->imx, &loc);
        // The image is registered with a null slot, and add_im_pg then does the listing. With the
        // image engine off the id is -1 and nothing is listed.
        const int id = add_hlres(rctx, nullptr, OPATH_RES_IM, objid);
        if (id >= 0) add_im_pg(rctx, stack->items[stack->count - 1], id);
    }
    return 0;
}

}  // namespace

int eval_instr(opath_rctx *rctx, pgx_page *page, pgx_token token, opath_slot_stack *stack, int enter) {
    bas_core *core = rctx->core;
    zep_bas_intr_tick(core, &core->intr, nullptr, 36);
    ZEP_BAS_ASSERT(core, stack && stack->count > 0);
    // Resources go to the innermost content being read: the page itself, or the form or pattern
    // whose level is open.
    opath_res_slot *top = stack->items[stack->count - 1];
    imx_fileloc loc{};
    switch (static_cast<int>(token)) {
    case TOK_BDC:
    case TOK_DP: {
        // Operand 0 is the tag and operand 1 the property list. In "/OC /MC0 BDC" the name MC0 is
        // looked up; a dictionary written in place is not a name and registers nothing.
        const char *name = name_operand(page, 1);
        if (!name) break;
        bool found = false;
        // A failed lookup of marked-content properties is reduced to a warning, so the instruction
        // is passed by and reading goes on.
        if (zep_bas_try(core, [&] { found = goto_named(rctx, page, PGX_RES_PROPERTIES, name, &loc); })) {
            zep_imx_warning(rctx->imx, IMX_E_RESOURCE_TYPE_REFERENCED, name, "property");
            found = false;
        }
        if (found) add_hlres(rctx, top, OPATH_RES_PR, zep_imx_src_curr_id2(rctx->imx));
        break;
    }
    case TOK_CS:
    case TOK_cs: {
        if (!engine_on(rctx, OPATH_RES_CS)) break;
        const char *name = name_operand(page, 0);
        if (!name) break;
        // Device names are taken before any lookup of the name itself. The page is passed along so
        // that add_cs_dev can still find a DefaultGray, DefaultRGB or DefaultCMYK in its
        // resources. A bare Pattern registers nothing; the later scn brings the pattern.
        if (std::strcmp(name, "DeviceGray") == 0)
            add_cs_gray(page, rctx, nullptr, top, 0);
        else if (std::strcmp(name, "DeviceRGB") == 0)
            add_cs_rgb(page, rctx, nullptr, top, 0);
        else if (std::strcmp(name, "DeviceCMYK") == 0)
            add_cs_cmyk(page, rctx, nullptr, top, 0);
        else if (std::strcmp(name, "Pattern") != 0 && goto_named(rctx, page, PGX_RES_COLORSPACE, name, &loc))
            add_cs(rctx, &loc, top, nullptr, 0);
        break;
    }
    case TOK_G:
    case TOK_g:
        if (engine_on(rctx, OPATH_RES_CS)) add_cs_gray(page, rctx, nullptr, top, 0);
        break;
    case TOK_K:
    case TOK_k:
        if (engine_on(rctx, OPATH_RES_CS)) add_cs_cmyk(page, rctx, nullptr, top, 0);
        break;
    case TOK_RG:
    case TOK_rg:
        if (engine_on(rctx, OPATH_RES_CS)) add_cs_rgb(page, rctx, nullptr, top, 0);
        break;
    case TOK_SCN:
    case TOK_scn:
        return eval_pattern(rctx, page, stack, enter);
    case TOK_Tf:
        eval_font(rctx, page, top, name_operand(page, 0));
        break;
    case TOK_gs:
        return eval_gstate(rctx, page, stack, enter);
    case TOK_sh: {
        const char *name = name_operand(page, 0);
        if (!name || !goto_named(rctx, page, PGX_RES_SHADING, name, &loc)) break;
        const int id = add_hlres(rctx, nullptr, OPATH_RES_SH, zep_imx_src_curr_id2(rctx->imx));
        // A shading already in the list had its colour space considered when it was first listed,
        // so both steps can be left out.
        if (id < 0 || zep_opath_pg_rsrc_find(top->pgmgr, OPATH_RES_SH, id)) break;
        slot_add(rctx, top, OPATH_RES_SH, id);
        const int cs = static_cast<opath_shading_s *>(row(OPATH_RES_SH).get_by_id(rctx->mgr, id))->cs_id;
        if (cs != -1) add_cs_pg(rctx, top, cs);
        break;
    }
    case TOK_Do:
        return eval_do(rctx, page, stack, enter);
    case TOK_BI: {
        if (zep_pgx_page_argc(page) != 1 || zep_pgx_page_type(page, 0) != PGX_TOK_LOCATION)
            zep_bas_raise(core, BAS_E_ASSERT, "zq_opathres", __LINE__);
        loc = zep_pgx_page_locval(page, 0);
        zep_imx_src_set_loc(rctx->imx, &loc);
        if (!engine_on(rctx, OPATH_RES_IM)) {
            if (logg3(core))
                logg_loc(rctx, &loc, "\t\thigh-level inline image resource at ",
                         " ignored because opath image engine is disabled\n");
            break;
        }
        if (logg3(core)) logg_loc(rctx, &loc, "\t\tchecking high-level inline image resource at ", "\n");
        init_hlres(rctx);
        const opath_res_mgr_row &im = row(OPATH_RES_IM);
        // Inline images have no object id, so -1 is passed and the location alone identifies them.
        int id = im.get_by_loc(rctx->mgr, &loc, -1);
        if (id < 0 && opath_walk_needed(rctx)) {
            opath_walk_finish(rctx);
            zep_imx_src_set_loc(rctx->imx, &loc);
            id = im.get_by_loc(rctx->mgr, &loc, -1);
        }
        if (id >= 0) {
            zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tfound high-level resource type=%d, id=%d\n", OPATH_RES_IM, id);
        } else {
            auto *rec = static_cast<opath_image_hl_s *>(im.add(rctx->mgr, &loc, &id));
            int kept = 0;
            {
                // Unlike call_hlres_parser there is no try here: an error goes on to the caller,
                // and this guard removes the unfinished record on the way. After a normal return
                // it is released, and the test below decides whether the record stays.
                bas_scope_exit pop{[&] { im.pop(rctx->mgr); }};
                kept = im_parser_x(rctx, rec, page, 1);
                pop.release();
            }
            if (!kept) {
                im.pop(rctx->mgr);
                zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tignoring broken resource of type %d\n", OPATH_RES_IM);
                break;
            }
            zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tnew high-level resource type=%d, id=%d\n", OPATH_RES_IM, id);
        }
        add_im_pg(rctx, top, id);
        break;
    }
    case PGX_TOK_LEVEL_END: {
        zep_bas_logg_cond(core, 1, bas_lc_opath, "\t\tend of XObject/Pattern\n");
        // The entry comes off before the merge, so the new top is the content that used the form.
        // If the page draws F and F draws G, the end of G merges G into F, and the end of F then
        // brings both to the page.
        opath_res_slot *ended = stack->items[--stack->count];
        // the walks read a form or pattern once: later uses merge its list
        if (enter) ended->collected = 1;
        if (stack->count > 0) slot_merge(rctx, stack->items[stack->count - 1], ended);
        break;
    }
    case PGX_TOK_EOF:
        // A content can rely on the initial gray without a colour instruction, and that space must
        // then be listed as well. With a null page no DefaultGray is looked up.
        if (zep_pgx_page_get_implicit_cs(page)) add_cs_gray(nullptr, rctx, nullptr, top, 0);
        top->collected = 1;
        break;
    default:
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Walks

namespace {

// The fonts a walk of one content has met. Tf names the same few fonts
// again and again, and the lookup by name and the registration answer
// alike each time: a name met under the same resources takes its id from
// here. Names that failed are not kept, so they fail and warn again.
struct font_memo {
    struct entry {
        // Resources are told apart by address. The same font name can mean another font inside a
        // form, so the name alone would not be enough as a key.
        const pgx_resources *res;
        int id;
        char name[24];
    };
    entry items[64];
    int count = 0;
    int next = 0;  // the entry replaced once all are taken

    const entry *find(const pgx_resources *res, const char *name) const {
        // A linear search over at most 64 entries. add does not look for duplicates, because
        // walk_font calls it only after this search has failed.
        for (int i = 0; i < count; ++i)
            if (items[i].res == res && std::strcmp(items[i].name, name) == 0) return &items[i];
        return nullptr;
    }
    void add(const pgx_resources *res, const char *name, int id) {
        const size_t n = std::strlen(name);
        // Names up to 23 characters fit with their terminating zero. Longer ones are not stored
        // and take the full lookup each time, which gives the same result only more slowly.
        if (n >= sizeof items[0].name) return;
        int at = count;
        if (count < 64) {
            ++count;
        } else {
            // With all 64 entries taken the oldest is replaced: next runs 0, 1, up to 63 and
            // starts again at 0.
            at = next;
            next = (next + 1) % 64;
        }
        entry &e = items[at];
        e.res = res;
        e.id = id;
        std::memcpy(e.name, name, n + 1);
    }
};

// Tf in a walk, through the memo; as eval_instr otherwise.
void walk_font(opath_rctx *rctx, pgx_page *page, opath_slot_stack *stack, font_memo &memo) {
    bas_core *core = rctx->core;
    zep_bas_intr_tick(core, &core->intr, nullptr, 36);
    ZEP_BAS_ASSERT(core, stack->count > 0 && page->level >= 0);
    opath_res_slot *top = stack->items[stack->count - 1];
    const char *name = name_operand(page, 0);
    if (!name) return;
    const pgx_resources *res = page->levels[page->level].res;
    if (const font_memo::entry *e = memo.find(res, name)) {
        // A hit spares the lookup, not the listing. Another content that shares these resources
        // has its own slot, and the font must appear there too.
        if (!zep_opath_pg_rsrc_find(top->pgmgr, OPATH_RES_FN, e->id)) slot_add(rctx, top, OPATH_RES_FN, e->id);
        return;
    }
    const int id = eval_font(rctx, page, top, name);
    if (id >= 0) memo.add(res, name, id);
}

// Reads a content to its end with enter = 1; deletes it also on an error.
// The first skip instructions of the bottom level that name resources are
// passed by: the content loop registered them already.
void walk_contents(opath_rctx *rctx, pgx_page *page, opath_slot_stack *stack, int64_t skip = 0) {
    bas_core *core = rctx->core;
    // The owner deletes the page if an instruction raises. At the normal end it is released first,
    // so the page is not deleted twice.
    bas_quiet_owner<pgx_page, zep_pgx_page_delete> owned{core, page};
    // names-only reading and the memo leave out operand texts and lookups
    // that detail logs show: with those logs on, contents are read in full
    const bool lean = !rctx->full_parse && !logg3(core) && !zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage) &&
                      !zep_bas_logg_is_enabled(core, 5, bas_lc_imx);
    if (lean) zep_pgx_page_set_names_only(page);
    font_memo memo;
    for (;;) {
        const pgx_token t = zep_pgx_page_get_instr(page);
        if (stack->count == 0) break;  // more level ends than entries: nothing left to fill
        // Only instructions of the kind the loop counted use up the skip. With skip at 5 the first
        // five relevant instructions on level 0 pass by and the sixth is evaluated. Level ends and
        // the end of the contents are evaluated regardless, since they close lists.
        if (skip > 0 && page->level == 0 && t != PGX_TOK_LEVEL_END && t != PGX_TOK_EOF && zep_opath_instr_matters(t)) {
            --skip;
            continue;
        }
        if (t == TOK_Tf && lean)
            walk_font(rctx, page, stack, memo);
        else
            eval_instr(rctx, page, t, stack, 1);
        if (t == PGX_TOK_EOF) break;
    }
    zep_pgx_page_delete(owned.release());
}

// What a page's walk does after its contents: the appearance streams of its
// annotations, then the stack goes.
void collect_pg_tail(opath_rctx *rctx, int page_index, opath_pg_rec *pr) {
    // a repair that failed during the walk drops the page records
    const imx_page *pg = zep_imx_get_page(rctx->imx, page_index + 1);
    if (pg && !pg->annots_absent) {
        zep_imx_src_goto_obj(rctx->imx, pg->id);
        if (at_dict(rctx->imx) && zep_imx_src_search_dict(rctx->imx, "Annots")) opath_collect_pg_annot_hlres(rctx, pg);
    }
    // The annotation walk above needs the stack and raises without it, so it may only go now.
    stack_delete(rctx->core, pr->stack);
    pr->stack = nullptr;
}

}  // namespace

void opath_collect_pg_hlres(opath_rctx *rctx, int page_index) {
    init_hlres(rctx);
    imx_page *pg = zep_imx_get_page(rctx->imx, page_index + 1);
    if (!pg) {
        zep_bas_raise(rctx->core, IMX_E_BAD_PAGE_NUMBER, page_index + 1, rctx->props && rctx->props->filename ? rctx->props->filename : "");
    }
    opath_pg_rec *pr = page_rec(rctx, page_index + 1);
    // Each page is walked once; a second request changes nothing until
    // zep_opath_pg_rsrc_reset_stack clears the flag.
    if (pr->slot.collected) return;
    if (!pr->stack) pr->stack = stack_new(rctx->core);
    // Entries left by an interrupted reading are dropped, so the walk starts with the page's slot
    // as the only entry.
    pr->stack->count = 0;
    stack_push(rctx->core, pr->stack, &pr->slot);
    // a page without contents may still show annotations: their resources
    // are walked all the same, or the engine, finding the page collected,
    // would never number them
    // the content loop may have registered the page's first instructions
    int64_t skip = 0;
    if (rctx->fold_state && rctx->fold_page == page_index) {
        // The count is taken over and cleared at once, so it cannot be applied again to a later
        // walk.
        skip = rctx->fold_done;
        rctx->fold_state = 0;
        rctx->fold_done = 0;
    }
    if (pgx_page *page = zep_pgx_page_new(rctx->imx, pg))
        walk_contents(rctx, page, pr->stack, skip);
    else
        pr->slot.collected = 1;
    collect_pg_tail(rctx, page_index, pr);
}

void opath_collect_pg_annot_hlres(opath_rctx *rctx, const imx_page *pg) {
    imx_object *imx = rctx->imx;
    bas_core *core = rctx->core;
    opath_pg_rec *pr = page_rec(rctx, pg->pagenum);
    // The caller must have set up the stack and must delete it only afterwards, as collect_pg_tail
    // does.
    if (!pr->stack) zep_bas_raise(core, BAS_E_ASSERT, "zq_opathres", __LINE__);
    zep_imx_src_goto_obj(imx, pg->id);
    if (!at_dict(imx) || !zep_imx_src_search_dict(imx, "Annots")) return;
    zep_imx_src_deref(imx, nullptr);
    if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    zep_imx_src_ntok(imx);
    imx_fileloc after{};
    for (;;) {
        const int tk = zep_imx_src_ctok(imx);
        // Besides the closing bracket, the end of the data, of the object or an unreadable token
        // also ends the loop, so a damaged array does not keep it running.
        if (tk == IMX_TK_ARRAY_END || tk == IMX_TK_EOF || tk == IMX_TK_ENDOBJ || tk == IMX_TK_ILLEGAL) break;
        // Following the reference leaves the array. after keeps the place behind the entry, and
        // the loop returns there before it reads the next one, whatever the walk has done to the
        // source.
        zep_imx_src_deref(imx, &after);
        imx_fileloc entry{};
        zep_imx_src_get_loc(imx, &entry);
        if (at_dict(imx)) {
            if (zep_imx_goto_annot_appearance_stream(imx, nullptr, nullptr, nullptr)) {
                imx_fileloc stream{}, res{};
                // The stream's location is taken before the search for Resources moves the source.
                // If there are no Resources, res stays at its default value.
                zep_imx_src_get_loc(imx, &stream);
                if (zep_imx_src_search_dict(imx, "Resources")) {
                    zep_imx_src_deref(imx, nullptr);
                    zep_imx_src_get_loc(imx, &res);
                }
                // Each appearance starts again with only the page's slot, so its resources count
                // as the page's and leftovers of the stream before cannot collect them.
                pr->stack->count = 0;
                stack_push(core, pr->stack, &pr->slot);
                pgx_page *page = zep_pgx_contents_new(imx, &stream, &res);
                if (page) walk_contents(rctx, page, pr->stack);
            }
        } else if (zep_bas_logg_is_enabled(core, 1, bas_lc_opath)) {
            logg_loc(rctx, &entry, "\tSkipping illegal non-dictionary entry in /Annots array: ", "\n");
        }
        zep_imx_src_set_loc(imx, &after);
    }
}

// ---------------------------------------------------------------------------
// Colour spaces

namespace {

struct cs_family {
    const char *name;
    int kind;
};
// map_pdfname_to_cs_type
const cs_family map_pdfname_to_cs_type[] = {
    {"CalCMYK", OPATH_CS_CALCMYK},   {"CalGray", OPATH_CS_CALGRAY},     {"CalRGB", OPATH_CS_CALRGB},
    {"DeviceCMYK", OPATH_CS_DEVICECMYK}, {"DeviceGray", OPATH_CS_DEVICEGRAY}, {"DeviceN", OPATH_CS_DEVICEN},
    {"DeviceRGB", OPATH_CS_DEVICERGB}, {"I", OPATH_CS_INDEXED},          {"ICCBased", OPATH_CS_ICCBASED},
    {"Indexed", OPATH_CS_INDEXED},   {"Lab", OPATH_CS_LAB},             {"Pattern", OPATH_CS_PATTERN},
    {"Separation", OPATH_CS_SEPARATION}};

// The comparison is exact. The short names G, RGB and CMYK are not in the table; add_cs handles
// them when a space is given as a plain name.
int cs_type_of(const char *name) {
    for (const cs_family &f : map_pdfname_to_cs_type)
        if (std::strcmp(f.name, name) == 0) return f.kind;
    return OPATH_CS_UNKNOWN;
}

// Keeps the nesting count of colour spaces being parsed, also on unwind.
struct cs_depth_guard {
    int &depth;
    explicit cs_depth_guard(int &d) : depth(d) { ++depth; }
    ~cs_depth_guard() { --depth; }
    cs_depth_guard(const cs_depth_guard &) = delete;
    cs_depth_guard &operator=(const cs_depth_guard &) = delete;
};

opath_colorspace_hl_s *cs_rec(opath_rctx *rctx, int id) {
    return static_cast<opath_colorspace_hl_s *>(row(OPATH_RES_CS).get_by_id(rctx->mgr, id));
}

void set_altonly(opath_colorspace_hl_s *cs, int altonly) {
    // The flag marks a space met so far only as an alternate or underlying space. Callers set it
    // on new records only and clear it on the first direct use, so a later use as an alternate
    // does not bring it back.
    if (altonly)
        cs->flags |= OPATH_CSF_ALTONLY;
    else
        cs->flags &= ~static_cast<uint32_t>(OPATH_CSF_ALTONLY);
}

struct dev_space {
    const char *dflt;
    int kind;
    int comps;
    const char *logline;
};
const dev_space dev_gray = {"DefaultGray", OPATH_CS_DEVICEGRAY, 1, "\t\tadded gray color space (id %d)\n"};
const dev_space dev_rgb = {"DefaultRGB", OPATH_CS_DEVICERGB, 3, "\t\tadded rgb color space (id %d)\n"};
const dev_space dev_cmyk = {"DefaultCMYK", OPATH_CS_DEVICECMYK, 4, "\t\tadded cmyk color space (id %d)\n"};

int add_cs_dev(const dev_space &d, int &dflt, pgx_page *page, opath_rctx *rctx, const imx_fileloc *loc,
               opath_res_slot *slot, int altonly) {
    if (!engine_on(rctx, OPATH_RES_CS)) return -1;
    init_hlres(rctx);
    // dflt refers to one of the dev_ fields of the context, so the choice made here lasts for
    // later calls. The walk is finished first because one of its pages may set the field.
    if (dflt == -1 && opath_walk_needed(rctx)) opath_walk_finish(rctx);
    if (dflt == -1) {
        imx_fileloc l{};
        // The page's default space replaces the device space only when the space comes from an
        // instruction. With loc given, an object names the device space itself and no default is
        // looked up.
        if (!loc && page && goto_named(rctx, page, PGX_RES_COLORSPACE, d.dflt, &l)) {
            const int id = add_cs(rctx, &l, slot, nullptr, 0);
            if (id >= 0) {
                dflt = id;
                return id;
            }
        }
        // add_cs above can lead back to this function, for example when the default space is based
        // on the same device space, and may have set dflt. The second test keeps that id instead
        // of adding another record.
        if (dflt == -1) {
            int id = loc ? row(OPATH_RES_CS).get_by_loc(rctx->mgr, loc, -1) : -1;
            if (id < 0) {
                auto *cs = static_cast<opath_colorspace_hl_s *>(row(OPATH_RES_CS).add(rctx->mgr, loc, &id));
                zep_opath_cs_set_kind(cs, d.kind);
                zep_opath_cs_set_components(cs, d.comps);
                set_altonly(cs, altonly);
                zep_bas_logg_cond(rctx->core, 3, bas_lc_opath, d.logline, id);
            }
            dflt = id;
        }
    }
    const int id = dflt;
    // A direct use clears the flag on an existing record too. An alternate use leaves the flag as
    // it is.
    if (!altonly) set_altonly(cs_rec(rctx, id), 0);
    if (slot) slot_add(rctx, slot, OPATH_RES_CS, id);
    return id;
}

}  // namespace

int add_cs_gray(pgx_page *page, opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, int altonly) {
    return add_cs_dev(dev_gray, rctx->dev_gray, page, rctx, loc, slot, altonly);
}
int add_cs_rgb(pgx_page *page, opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, int altonly) {
    return add_cs_dev(dev_rgb, rctx->dev_rgb, page, rctx, loc, slot, altonly);
}
int add_cs_cmyk(pgx_page *page, opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, int altonly) {
    return add_cs_dev(dev_cmyk, rctx->dev_cmyk, page, rctx, loc, slot, altonly);
}

void add_cs_pg(opath_rctx *rctx, opath_res_slot *slot, int id) {
    slot_add(rctx, slot, OPATH_RES_CS, id);
    // Listing a space also lists its direct base, which is needed along with it. Only one step is
    // followed: a base of the base is not added here.
    const int base = cs_rec(rctx, id)->base_id;
    if (base != -1) slot_add(rctx, slot, OPATH_RES_CS, base);
}

int add_cs(opath_rctx *rctx, const imx_fileloc *loc, opath_res_slot *slot, pgx_page *page, int altonly) {
    if (!engine_on(rctx, OPATH_RES_CS)) return -1;
    init_hlres(rctx);
    imx_object *imx = rctx->imx;
    bas_core *core = rctx->core;
    zep_imx_src_set_loc(imx, loc);
    if (zep_imx_src_ctok(imx) == IMX_TK_NAME) {
        const char *name = zep_imx_src_sval(imx);
        if (!std::strcmp(name, "CMYK") || !std::strcmp(name, "DeviceCMYK"))
            return add_cs_cmyk(page, rctx, loc, slot, altonly);
        if (!std::strcmp(name, "G") || !std::strcmp(name, "DeviceGray"))
            return add_cs_gray(page, rctx, loc, slot, altonly);
        if (!std::strcmp(name, "RGB") || !std::strcmp(name, "DeviceRGB"))
            return add_cs_rgb(page, rctx, loc, slot, altonly);
        if (!std::strcmp(name, "Pattern")) {
            // A plain Pattern space is looked up by its location like spaces given as objects, not
            // through one shared id as the device spaces are.
            int id = row(OPATH_RES_CS).get_by_loc(rctx->mgr, loc, -1);
            if (id < 0 && opath_walk_needed(rctx)) {
                opath_walk_finish(rctx);
                id = row(OPATH_RES_CS).get_by_loc(rctx->mgr, loc, -1);
            }
            if (id < 0) {
                auto *cs = static_cast<opath_colorspace_hl_s *>(row(OPATH_RES_CS).add(rctx->mgr, loc, &id));
                zep_opath_cs_set_kind(cs, OPATH_CS_PATTERN);
                zep_opath_cs_set_components(cs, 0);
                set_altonly(cs, altonly);
                zep_bas_logg_cond(core, 3, bas_lc_opath, "\t\tadded pattern color space (id %d)\n", id);
            } else if (!altonly) {
                set_altonly(cs_rec(rctx, id), 0);
            }
            if (slot) slot_add(rctx, slot, OPATH_RES_CS, id);
            return id;
        }
        char copy[256];
        // The name is copied because the lookup moves the source while the text is still needed
        // for the lookup and the warning. Up to 255 characters fit; longer names give a warning
        // and -1.
        const size_t n = std::strlen(name);
        if (n >= sizeof copy) {
            zep_imx_warning(imx, IMX_E_UNKNOWN_COLORSPACE_FILE, "(name too long)", nullptr);
            return -1;
        }
        std::memcpy(copy, name, n + 1);
        imx_fileloc l{};
        // The inner call gets no page, so a name that leads to another unknown name ends with a
        // warning and the two cannot refer to each other for ever.
        if (page && goto_named(rctx, page, PGX_RES_COLORSPACE, copy, &l)) return add_cs(rctx, &l, slot, nullptr, altonly);
        // not a device space and not found under ColorSpace
        zep_imx_src_set_loc(imx, loc);
        zep_imx_warning(imx, IMX_E_UNKNOWN_COLORSPACE_FILE, copy, nullptr);
        return -1;
    }
    int id = row(OPATH_RES_CS).get_by_loc(rctx->mgr, loc, -1);
    if (id < 0 && opath_walk_needed(rctx)) {
        opath_walk_finish(rctx);
        // The parser below reads from the current position, which finishing the walk has changed.
        zep_imx_src_set_loc(imx, loc);
        id = row(OPATH_RES_CS).get_by_loc(rctx->mgr, loc, -1);
    }
    if (id < 0) {
        if (rctx->cs_depth >= OPATH_CS_MAX_DEPTH) {
            // direct spaces nested without end: drop the innermost
            zep_imx_warning(imx, IMX_E_ILLEGAL_COLORSPACE_SYNTAX, nullptr, nullptr);
            return -1;
        }
        cs_depth_guard guard(rctx->cs_depth);
        // The record enters the manager with its location before its contents are read. A space
        // that refers back to itself is then found by the lookup instead of being parsed again.
        void *rec = row(OPATH_RES_CS).add(rctx->mgr, loc, &id);
        cs_parser_hl(rctx, rec);
        // This sets or clears just its own bit, so the array flag from the parser is kept.
        set_altonly(static_cast<opath_colorspace_hl_s *>(rec), altonly);
        if (logg3(core)) logg_loc(rctx, loc, "\tadded new color space resource with loc ", "\n");
    } else if (!altonly) {
        set_altonly(cs_rec(rctx, id), 0);
    }
    // add_cs_pg is used instead of slot_add so that the base found by the parser reaches the list
    // as well.
    if (slot) add_cs_pg(rctx, slot, id);
    return id;
}

int cs_parser_hl(opath_rctx *rctx, void *record) {
    auto *cs = static_cast<opath_colorspace_hl_s *>(record);
    imx_object *imx = rctx->imx;
    bas_core *core = rctx->core;
    const bool arr = zep_imx_src_ctok(imx) == IMX_TK_ARRAY_BEGIN;
    if (arr) {
        cs->flags |= OPATH_CSF_ARRAY;
        zep_imx_src_ntok(imx);
    }
    imx_fileloc famloc{}, after{};
    zep_imx_src_get_loc(imx, &famloc);
    if (logg3(core)) logg_loc(rctx, &famloc, "\tcs_parser_hl ", nullptr);
    // after now points behind the family name and serves as the cursor for next(), which moves it
    // on by one element each time. Reading inside an element, or a nested add_cs, therefore does
    // not lose the place.
    zep_imx_src_deref(imx, &after);
    if (zep_imx_src_ctok(imx) != IMX_TK_NAME) zep_imx_error(imx, IMX_E_ILLEGAL_COLORSPACE_SYNTAX, nullptr, nullptr);
    const int kind = cs_type_of(zep_imx_src_sval(imx));
    zep_opath_cs_set_kind(cs, kind);
    if (kind == OPATH_CS_UNKNOWN) zep_imx_error(imx, IMX_E_UNKNOWN_COLORSPACE_FILE, zep_imx_src_sval(imx), nullptr);
    // the next array element, references followed; false at the end
    auto next = [&]() -> bool {
        // A space given as a plain name has no further elements, so optional parts keep their
        // defaults and required ones are reported as missing.
        if (!arr) return false;
        zep_imx_src_set_loc(imx, &after);
        const int tk = zep_imx_src_ctok(imx);
        if (tk == IMX_TK_ARRAY_END || tk == IMX_TK_EOF || tk == IMX_TK_ENDOBJ || tk == IMX_TK_ILLEGAL) return false;
        zep_imx_src_deref(imx, &after);
        return true;
    };
    auto here = [&]() {
        imx_fileloc l{};
        zep_imx_src_get_loc(imx, &l);
        return l;
    };
    const char *suffix = "\n";
    switch (kind) {
    case OPATH_CS_CALGRAY:
    case OPATH_CS_DEVICEGRAY:
        // The parameter dictionary belongs to the calibrated form only. If it is missing,
        // param_loc keeps its default and the space is still accepted.
        if (kind == OPATH_CS_CALGRAY && next()) cs->param_loc = here();
        zep_opath_cs_set_components(cs, 1);
        suffix = " devgray/calgray\n";
        break;
    case OPATH_CS_CALRGB:
    case OPATH_CS_LAB:
    case OPATH_CS_DEVICERGB:
        if (kind != OPATH_CS_DEVICERGB && next()) cs->param_loc = here();
        zep_opath_cs_set_components(cs, 3);
        suffix = " devrgb/calrgb/lab\n";
        break;
    case OPATH_CS_CALCMYK:
    case OPATH_CS_DEVICECMYK:
        zep_opath_cs_set_components(cs, 4);
        suffix = " devcmyk/calcmyk\n";
        break;
    case OPATH_CS_ICCBASED: {
        if (!next()) missing_entry(rctx, "N", "icc");
        cs->param_loc = here();
        if (!at_dict(imx) || !zep_imx_src_search_dict(imx, "N")) missing_entry(rctx, "N", "icc");
        const int n = zep_imx_src_eat_int(imx);
        // The number comes from the document, so it is held between 0 and 1048576: -3 becomes 0
        // and 2000000 becomes 1048576.
        zep_opath_cs_set_components(cs, n < 0 ? 0 : n > 1 << 20 ? 1 << 20 : n);
        suffix = " iccbased\n";
        break;
    }
    case OPATH_CS_INDEXED:
        // An indexed colour is a single table index, so there is one component however many the
        // base has.
        zep_opath_cs_set_components(cs, 1);
        if (next()) {
            const imx_fileloc b = here();
            const imx_fileloc keep = after;
            // The base gets altonly 0, because indexed colours are expressed in it directly. No
            // slot is passed; add_cs_pg lists the base once the whole space is listed. A base that
            // cannot be registered leaves base_id at -1.
            const int base = add_cs(rctx, &b, nullptr, nullptr, 0);
            after = keep;
            cs->base_id = base;
        }
        suffix = " indexed\n";
        break;
    case OPATH_CS_SEPARATION:
        zep_opath_cs_set_components(cs, 1);
        if (next()) {
            if (zep_imx_src_ctok(imx) != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
            cs->param_loc = here();
            if (next()) {
                const imx_fileloc b = here();
                // The alternate space gets altonly 1, so the flag shows that it has not been used
                // for painting itself. If the array ends early, base_id stays at -1.
                cs->base_id = add_cs(rctx, &b, nullptr, nullptr, 1);
            }
        }
        suffix = " separation\n";
        break;
    case OPATH_CS_DEVICEN: {
        if (!next() || zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN)
            zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
        cs->param_loc = here();
        int names = 0, depth = 0;
        zep_imx_src_ntok(imx);
        for (;;) {
            const int tk = zep_imx_src_ctok(imx);
            if (tk == IMX_TK_EOF || tk == IMX_TK_ENDOBJ || tk == IMX_TK_ILLEGAL) break;
            // A closing bracket at depth 0 ends the list; deeper ones only lower the depth. For
            // [/A [/B] /C] the depth goes to 1 and back to 0, B is not counted, and the result is
            // 2.
            if (tk == IMX_TK_ARRAY_END && depth-- == 0) break;
            if (tk == IMX_TK_ARRAY_BEGIN) ++depth;
            if (tk == IMX_TK_NAME && depth == 0 && names < (1 << 20)) ++names;
            zep_imx_src_ntok(imx);
        }
        zep_opath_cs_set_components(cs, names);  // the real count: 32 colorants are 32
        if (next()) {
            const imx_fileloc b = here();
            cs->base_id = add_cs(rctx, &b, nullptr, nullptr, 1);
        }
        suffix = " devn\n";
        break;
    }
    case OPATH_CS_PATTERN:
        zep_opath_cs_set_components(cs, 0);
        if (next()) {
            const imx_fileloc b = here();
            // The second element is the space in which an uncoloured pattern gets its colour
            // values. It is optional, and the pattern space itself has 0 components.
            cs->base_id = add_cs(rctx, &b, nullptr, nullptr, 1);
        }
        suffix = " pattern\n";
        break;
    default:
        break;
    }
    zep_bas_logg_cond(core, 3, bas_lc_opath, "%s", suffix);
    return 1;
}

void zep_opath_cs_set_iccprofileid(opath_rctx *rctx, int id, int value) {
    ZEP_BAS_ASSERT(rctx->core, rctx->mgr && id >= 0 && id < row(OPATH_RES_CS).count(rctx->mgr));
    cs_rec(rctx, id)->iccprofile_id = value;
}

int zep_opath_get_csid(imx_opath *octx, pgx_page *page, int pageno, imx_nameid nameid) {
    opath_rctx *rctx = rctx_of(octx);
    static const imx_nameid cmyk = zep_imx_str2nameid("DeviceCMYK");
    static const imx_nameid rgb = zep_imx_str2nameid("DeviceRGB");
    static const imx_nameid gray = zep_imx_str2nameid("DeviceGray");
    // A pointer is kept instead of the value, so that the number is read again after the walk,
    // which may have just assigned it.
    const int *dev = nameid == cmyk ? &rctx->dev_cmyk
                     : nameid == rgb ? &rctx->dev_rgb
                     : nameid == gray ? &rctx->dev_gray
                                      : nullptr;
    if (!dev) return -1;
    // a later page may number the space
    if (*dev == -1 && opath_walk_needed(rctx)) opath_walk_finish(rctx);
    if (nameid != gray) return *dev;
    if (rctx->dev_gray == -1 && page && zep_pgx_page_get_implicit_cs(page)) {
        init_hlres(rctx);
        // The space goes straight into the page's slot, since this call comes from outside
        // instruction evaluation. Clearing the page's mark afterwards keeps the end of its
        // contents from adding the space again.
        add_cs_gray(page, rctx, nullptr, &page_rec(rctx, pageno)->slot, 0);
        zep_pgx_page_unset_implicit_cs(page);
    }
    return rctx->dev_gray;
}

// ---------------------------------------------------------------------------
// Parsers of the other kinds

namespace {

int sh_parser(opath_rctx *rctx, void *record) {
    auto *sh = static_cast<opath_shading_s *>(record);
    if (!at_dict(rctx->imx) || !zep_imx_src_search_dict(rctx->imx, "ColorSpace"))
        missing_entry(rctx, "ColorSpace", "shading");
    const imx_fileloc l = here_deref(rctx->imx);
    const int id = add_cs(rctx, &l, nullptr, nullptr, 0);
    // The id may be -1 if the space could not be registered or that engine is off. The shading is
    // kept even so, and only a missing ColorSpace entry is an error.
    sh->cs_id = id;
    return 1;
}

// For these kinds the location stored with the record is enough, so there is nothing to read and
// the record is kept.
int keep_parser(opath_rctx *, void *) { return 1; }

}  // namespace

// The table is indexed by kind, so its order must follow the OPATH_RES_ numbers. A new kind needs
// an entry at its own place, or call_hlres_parser would run the wrong parser on the record.
const opath_res_parser res_parsers_hl[OPATH_RES_KINDS] = {cs_parser_hl, keep_parser, fn_parser, im_parser_hl,
                                                          keep_parser,  keep_parser, sh_parser, keep_parser};
