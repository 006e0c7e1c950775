// Resource pseudo objects: the resources of the document and of each page
// by id, their attributes, and PDF paths inside their objects.
#include <climits>
#include <cstddef>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "opath/opx_hlres.h"
#include "opath/opx_icc.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_font.h"
#include "opath/opx_opathpso.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_object.h"

namespace {

const opath_res_mgr_row &row(int kind) { return zep_opath_res_mgrs[kind]; }

// The lengths of "colorspaces" ... "templates", by kind.
const size_t res_name_len[OPATH_RES_KINDS] = {11, 10, 5, 6, 8, 10, 8, 9};

void set_value(opath_eval_state *st, int type, double number, const char *text = nullptr) {
    st->out.type = type;
    st->out.number = number;
    st->out.text = text;
}

void set_here(opath_eval_state *st) { st->out.token = st->imx->source->tok_kind; }

// The length of the first component of an attribute text (up to "/" or "[").
size_t component(const char *text) {
    size_t n = 0;
    while (text[n] && text[n] != '/' && text[n] != '[') ++n;
    return n;
}

// The rest of a path from an object the source stands on; an attribute
// (slash and a lower-case letter) or any other text is handled without a
// value.
void resolve_from_here(opath_eval_state *st, const char *rest) {
    int token = -1;
    zep_opath_get_restpath(st->imx, rest, &token);
    if (token >= 0) st->out.token = token;
}

bool loc_valid(const imx_fileloc *loc) { return zep_imx_src_loc_valid(loc) != 0; }

// map_cs_type_to_apiname
const char *const cs_apinames[] = {"DeviceCMYK", "CalGray", "CalRGB",   "DeviceCMYK", "DeviceGray",
                                   "DeviceN",    "DeviceRGB", "ICCBased", "Indexed",   "Lab",
                                   "Pattern",    "Separation", "(unknown)"};

bool has_param_dict(int kind) {
    return kind == OPATH_CS_CALGRAY || kind == OPATH_CS_CALRGB || kind == OPATH_CS_ICCBASED || kind == OPATH_CS_LAB;
}

void reset_slot_cb(bas_core *, void *record, void *) {
    // templates and patterns both keep their slot behind the location
    auto *tm = static_cast<opath_template_s *>(record);
    tm->slot.collected = 0;
}
static_assert(offsetof(opath_template_s, slot) == offsetof(opath_pattern_s, slot), "one visitor for both");

void walk_start(opath_rctx *rctx) {
    row(OPATH_RES_TM).foreach(rctx->mgr, reset_slot_cb, nullptr);
    row(OPATH_RES_PT).foreach(rctx->mgr, reset_slot_cb, nullptr);
    rctx->walk_pending = 1;
    rctx->walk_next = 0;
}

// Walks every page once. A page that raises is warned about and counted as
// collected, so that one bad page fails neither this query nor later ones.
void collect_all_pages(opath_rctx *rctx) {
    if (!rctx->walk_pending) walk_start(rctx);
    opath_walk_finish(rctx);
}

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// What a finished walk would answer alike: the resource's own object (its
// location is fixed when the record is made), and records of the kinds that
// are complete when made, but for a colour space's alternate-only flag,
// which a later use without it clears. The others grow with the walk (lists
// of templates and patterns, image masks).
bool final_before_walk(int kind, const char *rest) {
    if (!*rest) return true;
    if (kind == OPATH_RES_CS) return !starts_with(rest, "/alternateonly");
    return kind == OPATH_RES_EG || kind == OPATH_RES_FN || kind == OPATH_RES_PR || kind == OPATH_RES_SH;
}

int page_list_size(opath_rctx *rctx, int page_index, int kind) {
    return zep_opath_pg_rsrc_size(rctx->pages[page_index]->slot.pgmgr, kind);
}

opath_rctx *rctx_of(imx_opath *ctx) {
    auto *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(ctx));
    ZEP_BAS_ASSERT(ctx->core, rctx != nullptr);
    return rctx;
}

// ICC profile ids are numbered once per document with the output intents;
// a colour space's id is stored with its record when that table is built.
void build_icc_ids(imx_opath *ctx, const char *rest) {
    const size_t n = std::strlen(rest);
    if (n >= 12 && std::strcmp(rest + n - 12, "iccprofileid") == 0) zep_opath_pso_icc_build(ctx);
}

}  // namespace

// ---------------------------------------------------------------------------
// The deferred walk

namespace {
// Past the last page, nothing is pending: every page is collected.
void walk_ends_past_last(opath_rctx *rctx) {
    if (rctx->walk_next == INT_MAX || !zep_opath_pg_reach(rctx, rctx->walk_next + 1)) {
        rctx->walk_pending = 0;
        rctx->all_collected = 1;
    }
}
}  // namespace

void opath_walk_through(opath_rctx *rctx, int page_index) {
    if (!opath_walk_needed(rctx)) return;
    bas_core *core = rctx->core;
    opath_detail::walking_flag walking(rctx->walking);
    // as far as the pages go; the count is walked only that far
    const int last = page_index < INT_MAX && zep_opath_pg_reach(rctx, page_index + 1)
                         ? page_index
                         : zep_opath_pg_total(rctx) - 1;
    while (rctx->walk_next <= last) {
        const int i = rctx->walk_next;
        rctx->pages[i]->slot.collected = 0;
        if (zep_bas_try(core, [&] { opath_collect_pg_hlres(rctx, i); })) {
            zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
            zep_imx_src_recover(rctx->imx);
            rctx->pages[i]->slot.collected = 1;
        }
        rctx->walk_next = i + 1;
    }
    walk_ends_past_last(rctx);
}

bool opath_loop_may_number(const opath_rctx *rctx, int page_index) {
    // the loop's registrations come out as the walk's only where no log
    // shows the order in which the two read
    return opath_walk_needed(rctx) && rctx->walk_next == page_index && !zep_bas_logg_active(rctx->core);
}

void opath_walk_advance(opath_rctx *rctx, int page_index) {
    if (rctx->walk_next != page_index) return;
    rctx->walk_next = page_index + 1;
    walk_ends_past_last(rctx);
}

void opath_walk_finish(opath_rctx *rctx) {
    if (opath_walk_needed(rctx)) opath_walk_through(rctx, zep_opath_pg_total(rctx) - 1);
}

void opath_walk_defer(opath_rctx *rctx, int page_index) {
    zep_opath_init_hlres(rctx);
    if (rctx->all_collected || rctx->walking) return;
    if (!rctx->walk_pending) walk_start(rctx);
    opath_walk_through(rctx, page_index);
}

void zep_imx_opath_walk_defer(imx_opath *octx, int page_index) {
    auto *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(octx));
    if (rctx) opath_walk_defer(rctx, page_index);
}

int zep_imx_opath_font_known(imx_opath *octx, int font_id) {
    opath_rctx *rctx = rctx_of(octx);
    zep_opath_init_hlres(rctx);
    const opath_res_mgr_row &fonts = row(OPATH_RES_FN);
    // a pending walk keeps every id handed out so far
    if (opath_walk_needed(rctx) && font_id >= 0 && font_id < fonts.count(rctx->mgr)) return 1;
    // the first font loaded starts the walk that numbers the rest, deferred:
    // it goes on page by page as far as the reading or a use needs it
    if (!rctx->all_collected && !rctx->walk_pending && !rctx->walking && font_id >= 0 &&
        font_id < fonts.count(rctx->mgr)) {
        walk_start(rctx);
        return 1;
    }
    // else as "length:fonts": the count of the whole document
    if (opath_walk_needed(rctx)) opath_walk_finish(rctx);
    if (!rctx->all_collected) collect_all_pages(rctx);
    return font_id >= 0 && font_id < fonts.count(rctx->mgr);
}

void zep_imx_opath_walk_through(imx_opath *octx, int page_index) {
    auto *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(octx));
    if (rctx) opath_walk_through(rctx, page_index);
}

bool zep_imx_opath_walk_open(imx_opath *octx, int page_index) {
    auto *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(octx));
    if (!rctx) return false;
    if (page_index > 0) opath_walk_through(rctx, page_index - 1);
    // a page opened again while the loop numbers it: the walk takes over
    if (opath_loop_may_number(rctx, page_index) && page_index < rctx->npages && !rctx->full_parse &&
        !(rctx->fold_state && rctx->fold_page == page_index)) {
        rctx->fold_page = page_index;
        rctx->fold_state = 1;
        rctx->fold_done = 0;
        return true;
    }
    opath_walk_through(rctx, page_index);
    return false;
}

// ---------------------------------------------------------------------------
// Getters

void cs_redirector_hl(const opath_colorspace_hl_s *cs, imx_object *imx) {
    if (has_param_dict(zep_opath_cs_kind(cs)) && loc_valid(&cs->param_loc)) zep_imx_src_set_loc(imx, &cs->param_loc);
}

int cs_getter_hl(void *record, opath_eval_state *st, const char *attr) {
    auto *cs = static_cast<opath_colorspace_hl_s *>(record);
    const int kind = zep_opath_cs_kind(cs);
    const size_t n = component(attr);
    const char *tail = attr + n;
    if (!*tail) {
        if (zep_opath_check_name(attr, n, "alternateid")) {
            if (kind == OPATH_CS_SEPARATION || kind == OPATH_CS_DEVICEN) set_value(st, OPATH_NUMBER, cs->base_id);
            return 1;
        }
        if (zep_opath_check_name(attr, n, "alternateonly")) {
            set_value(st, OPATH_BOOLEAN, (cs->flags & OPATH_CSF_ALTONLY) ? 1 : 0);
            return 1;
        }
        if (zep_opath_check_name(attr, n, "baseid")) {
            if (kind == OPATH_CS_INDEXED || kind == OPATH_CS_PATTERN) set_value(st, OPATH_NUMBER, cs->base_id);
            return 1;
        }
        if (zep_opath_check_name(attr, n, "components")) {
            set_value(st, OPATH_NUMBER, zep_opath_cs_components(cs));
            return 1;
        }
        if (zep_opath_check_name(attr, n, "name")) {
            const char *name = cs_apinames[kind];
            set_value(st, OPATH_STRING, static_cast<double>(std::strlen(name)), name);
            return 1;
        }
        if (zep_opath_check_name(attr, n, "iccprofileid")) {
            set_value(st, OPATH_NUMBER, cs->iccprofile_id);
            return 1;
        }
    }
    const imx_fileloc *at = nullptr;
    bool positions = true;
    if (zep_opath_check_name(attr, n, "colorantname"))
        at = kind == OPATH_CS_SEPARATION ? &cs->param_loc : nullptr;
    else if (zep_opath_check_name(attr, n, "colorantnames"))
        at = kind == OPATH_CS_DEVICEN ? &cs->param_loc : nullptr;
    else if (zep_opath_check_name(attr, n, "csarray"))
        at = (cs->flags & OPATH_CSF_ARRAY) ? &cs->loc : nullptr;
    else
        positions = false;
    if (positions) {
        // a kind without that part: handled without a value
        if (at && loc_valid(at)) {
            zep_imx_src_set_loc(st->imx, at);
            resolve_from_here(st, tail);
        }
        return 1;
    }
    // anything else is read inside the parameter dictionary or profile
    cs_redirector_hl(cs, st->imx);
    return 0;
}

int sh_getter(void *record, opath_eval_state *st, const char *attr) {
    if (std::strcmp(attr, "colorspaceid") != 0) return 0;
    set_value(st, OPATH_NUMBER, static_cast<opath_shading_s *>(record)->cs_id);
    return 1;
}

namespace {
int no_attributes(void *, opath_eval_state *, const char *) { return 0; }
}  // namespace

int fn_getter_hl(void *record, opath_eval_state *st, const char *attr) {
    opath_result r{};
    if (!fn_getter(static_cast<const opath_font_s *>(record), &r, attr)) return 0;
    set_value(st, r.type, r.number, r.text);
    return 1;
}

const opath_res_getter res_getters_hl[OPATH_RES_KINDS] = {cs_getter_hl,  no_attributes, fn_getter_hl, im_getter_hl,
                                                          no_attributes, no_attributes, sh_getter,    no_attributes};

// ---------------------------------------------------------------------------
// Pseudo objects

void get_resource(opath_rctx *rctx, opath_eval_state *st, const char *rest, int kind, int id) {
    imx_object *imx = rctx->imx;
    if (opath_walk_needed(rctx) && !final_before_walk(kind, rest)) opath_walk_finish(rctx);
    void *rec = row(kind).get_by_id(rctx->mgr, id);
    const imx_fileloc *loc = static_cast<const imx_fileloc *>(rec);
    const bool located = loc_valid(loc);
    if (located) zep_imx_src_set_loc(imx, loc);
    if (*rest == '/') {
        const opath_res_getter getter = res_getters_hl[kind];
        if (getter && getter(rec, st, rest + 1)) return;
        // the getter may have moved the source (a parameter dictionary)
        if (located && zep_imx_src_goto_path(imx, rest + 1)) set_here(st);
        return;
    }
    if (!*rest) {
        if (!located) {
            set_value(st, OPATH_DICT, 0);
            return;
        }
        if (kind == OPATH_RES_CS) cs_redirector_hl(static_cast<opath_colorspace_hl_s *>(rec), imx);
        set_here(st);
        return;
    }
    if (*rest == '[' && located && zep_imx_src_goto_path(imx, rest)) set_here(st);
}

void zep_opath_get_hlres(opath_rctx *rctx, opath_eval_state *st, const char *rest, int kind) {
    zep_opath_init_hlres(rctx);
    if (!*rest) {
        // the whole collection: as the finished walk left it
        if (opath_walk_needed(rctx)) opath_walk_finish(rctx);
        if (st->prefix == OPATH_PFX_LENGTH && !rctx->all_collected) collect_all_pages(rctx);
        st->out.type = OPATH_ARRAY;
        st->out.count = row(kind).count(rctx->mgr);
        return;
    }
    int64_t i = 0;
    const char *after = zep_opath_get_idx(rctx->imx, rest, &i, st->path);
    // an id below the count names the resource the whole walk would give it
    if (opath_walk_needed(rctx) && (i >= row(kind).count(rctx->mgr) || !final_before_walk(kind, after)))
        opath_walk_finish(rctx);
    if (i >= row(kind).count(rctx->mgr)) {
        if (rctx->all_collected) return;
        collect_all_pages(rctx);
        if (i >= row(kind).count(rctx->mgr)) return;
    }
    get_resource(rctx, st, after, kind, static_cast<int>(i));
}

void zep_opath_get_pg_hlres(opath_rctx *rctx, opath_eval_state *st, const char *rest, int kind, int page_index) {
    zep_opath_init_hlres(rctx);
    ZEP_BAS_ASSERT(rctx->core, page_index >= 0 && page_index < rctx->npages);
    opath_walk_through(rctx, page_index);
    const bool collected = rctx->pages[page_index]->slot.collected != 0;
    if (!*rest) {
        if (st->prefix == OPATH_PFX_LENGTH && !collected) opath_collect_pg_hlres(rctx, page_index);
        st->out.type = OPATH_ARRAY;
        st->out.count = page_list_size(rctx, page_index, kind);
        return;
    }
    int64_t i = 0;
    const char *after = zep_opath_get_idx(rctx->imx, rest, &i, st->path);
    if (!collected) opath_collect_pg_hlres(rctx, page_index);
    if (i >= page_list_size(rctx, page_index, kind)) return;
    const int id = zep_opath_pg_rsrc_get_res_id(rctx->pages[page_index]->slot.pgmgr, kind, static_cast<int>(i));
    get_resource(rctx, st, after, kind, id);
}

int zep_opath_pso_page_hlres(imx_opath *ctx, int page_index, const char *name, int prefix, const char *full_path,
                             opath_pso_out *out) {
    const int kind = zep_opath_res_lookup(name);
    if (kind < 0) return 0;
    opath_rctx *rctx = rctx_of(ctx);
    zep_opath_init_hlres(rctx);
    if (page_index < 0 || page_index == INT_MAX || !zep_opath_pg_reach(rctx, page_index + 1)) return 0;
    const char *rest = name + res_name_len[kind];
    build_icc_ids(ctx, rest);
    opath_eval_state st{ctx->document, prefix, full_path, opath_pso_out{}};
    zep_opath_get_pg_hlres(rctx, &st, rest, kind, page_index);
    *out = st.out;
    return 1;
}

int zep_opath_hlres_path(imx_opath *ctx, const char *path, int prefix, const char *full_path, opath_pso_out *out) {
    const int kind = zep_opath_res_lookup(path);
    if (kind >= 0) {
        const char *rest = path + res_name_len[kind];
        build_icc_ids(ctx, rest);
        opath_rctx *rctx = rctx_of(ctx);
        opath_eval_state st{ctx->document, prefix, full_path, opath_pso_out{}};
        zep_opath_get_hlres(rctx, &st, rest, kind);
        *out = st.out;
        return 1;
    }
    if (std::strncmp(path, "pages[", 6) != 0) return 0;
    // pages[N]/<collection>...: anything else is the page pseudo object's
    int64_t index = 0;
    const char *after = zep_opath_get_idx(ctx->document, path + 5, &index, full_path);
    if (*after != '/' || zep_opath_res_lookup(after + 1) < 0 || index >= INT_MAX) return 0;
    return zep_opath_pso_page_hlres(ctx, static_cast<int>(index), after + 1, prefix, full_path, out);
}
