// Graphics-state tracker: the state stack, text state, colours set by
// operands, artifacts and nested levels, and the dispatch of path operators
// to the vector geometry.
#include <cmath>
#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_errnum.h"

namespace {

constexpr int gss_intr_reason = 63;

// Tokens in operator-table order.
enum : pgx_token {
    T_BDC = 4, T_BMC = 6, T_BT = 7, T_G = 17, T_K = 20, T_Q = 23, T_RG = 24, T_SC = 26, T_SCN = 27,
    T_Tstar = 28, T_TD = 29, T_TL = 31, T_Tc = 32, T_Td = 33, T_Tm = 36, T_Tr = 37, T_Ts = 38, T_Tw = 39,
    T_Tz = 40, T_cm = 46, T_g = 54, T_k = 59, T_q = 64, T_rg = 66, T_sc = 69, T_scn = 70, T_w = 74,
};

// Colour-space kinds as PDF name ids.
enum : int16_t { CPS_NONE = -1, CPS_DEVICECMYK = 101, CPS_DEVICEGRAY = 102, CPS_DEVICERGB = 104 };

const bas_ced gsstack_ced = {sizeof(pgx_gstate), nullptr, nullptr, nullptr};

// Calls into parts not yet in the library; each names what it lacks.
int opath_get_csid(pgx_gss *gss, int16_t kind) {
    (void)kind;
    zep_bas_raise(gss->core, BAS_E_TEXT, "zep_opath_get_csid is not available");
}
int opath_find_resource(pgx_gss *gss, int kind) {
    (void)kind;
    zep_bas_raise(gss->core, BAS_E_TEXT, "zep_imx_opath_find_resource is not available");
}
bas_vtr *doc_annot_boxes(pgx_gss *gss) {
    zep_bas_raise(gss->core, BAS_E_TEXT, "zep_pgx_doc_get_annot_stack is not available");
}

void init_state(pgx_gstate *s, const bas_matrix &ctm, double w, double h) {
    *s = pgx_gstate{};
    s->ctm = ctm;
    s->line_width = 1.0;
    zep_pgx_gss_init_color(&s->stroke);
    zep_pgx_gss_init_color(&s->fill);
    s->clip = {0, {{0, 0}, {w, h}}, nullptr};
    s->hscale = 100;
    s->font_id = -1;
    zep_bas_identity_matrix(&s->tm);
    zep_bas_identity_matrix(&s->tlm);
}

pgx_gstate &top(pgx_gss *gss) { return zep_bas_vtr_top(gss->stack, pgx_gstate); }

void push_copy(pgx_gss *gss, int xobject) {
    pgx_gstate copy = top(gss);
    copy.xobject = xobject;
    copy.saved_artifacts = gss->artifacts;
    zep_bas_vtr_push(gss->stack, pgx_gstate) = copy;
}

double num(pgx_gss *gss, int i) {
    pgx_token t = zep_pgx_page_type(gss->page, i);
    return (t == PGX_TOK_INTEGER || t == PGX_TOK_REAL) ? zep_pgx_page_rval(gss->page, i) : 0.0;
}

// A resource by name as an object-path id; -1 when not found or when the
// lookup failed with an error that need not reach the client.
int resource_id(pgx_gss *gss, int category, int kind, const char *name) {
    int id = -1;
    if (zep_bas_try(gss->core, [&] {
            if (zep_pgx_page_goto_res(gss->page, category, name) >= 0) id = opath_find_resource(gss, kind);
        })) {
        zep_bas_check_rethrow(gss->core);
        zep_bas_warn(gss->core, BAS_E_TEXT, zep_bas_get_errmsg(gss->core));
        id = -1;
    }
    if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage))
        zep_bas_logg(gss->core, "\t\t%s \"%s\": id=%d\n", "resource", name, id);
    return id;
}

void device_color(pgx_gss *gss, pgx_color *c, int16_t kind, int argc) {
    pgx_color n;
    zep_pgx_gss_init_color(&n);
    n.kind = kind;
    n.csid = opath_get_csid(gss, kind);
    for (int i = 0; i < argc && i < PGX_MAX_COLOR_COMPONENTS; ++i) n.comp[i] = num(gss, i);
    *c = n;
}

void set_components(pgx_gss *gss, pgx_color *c, int argc) {
    int n = argc;
    if (n > 0 && zep_pgx_page_type(gss->page, n - 1) == PGX_TOK_NAME) {
        c->pattid = resource_id(gss, PGX_RES_PATTERN, 4, zep_pgx_page_cptr(gss->page, n - 1));
        --n;
    }
    if (n > PGX_MAX_COLOR_COMPONENTS) {
        zep_bas_warn(gss->core, PGX_E_TOO_MANY_COMPONENTS, n, PGX_MAX_COLOR_COMPONENTS);
        n = PGX_MAX_COLOR_COMPONENTS;
    }
    for (int i = 0; i < n; ++i) c->comp[i] = num(gss, i);
}

void move_line(pgx_gstate &s, double tx, double ty) {
    s.tlm.e += tx * s.tlm.a + ty * s.tlm.c;
    s.tlm.f += tx * s.tlm.b + ty * s.tlm.d;
    s.tm = s.tlm;
}

int marked_content(pgx_gss *gss, int argc) {
    const char *tag = argc > 0 ? zep_pgx_page_cptr(gss->page, 0) : "";
    const bool artifact = std::strcmp(tag, "Artifact") == 0;
    if (artifact || gss->artifacts > 0) ++gss->artifacts;
    if (gss->artifacts > 0 && !(gss->options & PGX_OPT_KEEP_ARTIFACTS)) {
        if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage))
            zep_bas_logg(gss->core, "\t\tArtifact will be skipped\n");
        return 1;
    }
    return 0;
}

// Token 86: the nested level ended.
void end_level(pgx_gss *gss) {
    int popped = 0;
    while (zep_bas_vtr_size(gss->stack) > 1) {
        const pgx_gstate s = top(gss);
        zep_bas_vtr_pop(gss->stack);
        if (popped++ > 0) zep_bas_warn(gss->core, PGX_E_MISSING_RESTORE);
        if (s.xobject) {
            // an artifact left open inside the level ends with it
            gss->artifacts = s.saved_artifacts;
            break;
        }
    }
}

}  // namespace

void zep_pgx_gss_init_color(pgx_color *color) {
    color->kind = CPS_NONE;
    color->csid = -1;
    color->pattid = -1;
    for (double &v : color->comp) v = 0;
}

pgx_gss *zep_pgx_gss_new(imx_object *imx, pgx_doc *doc, pgx_page *page, const imx_page *ipage,
                         const pgx_page_parms *parms, const bas_matrix *extra) {
    bas_core *core = imx->core;
    auto *gss = static_cast<pgx_gss *>(zep_bas_calloc_impl(core, sizeof(pgx_gss), "zep_pgx_gss_new"));
    gss->core = core;
    gss->imx = imx;
    gss->doc = doc;
    gss->page = page;
    gss->page_number = parms->page_number;
    gss->options = parms->options;
    gss->empty_flag = 1;
    if (parms->test_region) {
        gss->test_region = *parms->test_region;
        gss->has_test_region = true;
    }
    if (zep_bas_try(core, [&] {
            bas_matrix pm;
            bas_rect box;
            zep_imx_pg_getbox(imx, &box, ipage, parms->box_kind);
            zep_imx_pg_matrix(imx, &pm, ipage, parms->box_kind, nullptr, 0);
            bas_rect t;
            zep_bas_rect_transform(&pm, &box, &t);
            zep_bas_rect_normalize(&t);
            gss->page_width = t.urx;
            gss->page_height = t.ury;
            bas_matrix ctm = pm;
            if (extra) zep_bas_multiply_matrix3(&ctm, extra, &pm);
            gss->stack = zep_bas_vtr_new(core, &gsstack_ced, nullptr, nullptr);
            init_state(&zep_bas_vtr_push(gss->stack, pgx_gstate), ctm, gss->page_width, gss->page_height);
            if (gss->options & PGX_OPT_VECTOR) {
                if (gss->options & PGX_OPT_UNDERLINE) gss->annots = doc_annot_boxes(gss);
                gss->vg = zep_pgx_vg_new(core, gss->options, parms->min_vector_size, parms->max_vector_count,
                                         gss->page_width, gss->page_height, gss->annots);
                gss->vg->has_test_region = gss->has_test_region;
                gss->vg->empty_flag = &gss->empty_flag;
            }
            if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage)) {
                zep_bas_logg(core, "\t\tvector: %s, color: %s\n", (gss->options & PGX_OPT_VECTOR) ? "yes" : "no",
                             (gss->options & PGX_OPT_COLORS) ? "yes" : "no");
                zep_bas_logg(core, "\t\tCTM = %.2f %.2f %.2f %.2f %.2f %.2f\n", ctm.a, ctm.b, ctm.c, ctm.d, ctm.e,
                             ctm.f);
                zep_bas_logg(core, "\t\tpage size = %.2f %.2f\n", gss->page_width, gss->page_height);
            }
        })) {
        zep_pgx_gss_delete(gss);
        zep_bas_rethrow(core);
    }
    return gss;
}

void zep_pgx_gss_delete(pgx_gss *gss) {
    if (!gss) return;
    zep_pgx_vg_delete(gss->vg);
    if (gss->annots) zep_bas_vtr_delete(gss->annots);
    if (gss->stack) zep_bas_vtr_delete(gss->stack);
    zep_bas_free(gss->core, gss);
}

pgx_gstate *zep_pgx_gss_gstate(pgx_gss *gss) { return &top(gss); }

int zep_pgx_gss_track_text(pgx_gss *gss, pgx_token token) {
    bas_core *core = gss->core;
    zep_bas_intr_tick(core, &core->intr, nullptr, gss_intr_reason);
    if (token == PGX_TOK_LEVEL_END) {
        end_level(gss);
        return 0;
    }
    const int argc = zep_pgx_page_argc(gss->page);
    pgx_gstate &s = top(gss);
    if (gss->vg) {
        double ops[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < argc && i < 8; ++i) ops[i] = num(gss, i);
        if (zep_pgx_vg_track(gss->vg, token, ops, argc < 8 ? argc : 8, &s.ctm, s.line_width, &s.clip)) return 0;
    }
    const bool colors = (gss->options & PGX_OPT_COLORS) != 0;
    switch (token) {
    case T_q:
        push_copy(gss, 0);
        if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
            zep_bas_logg(core, "\t\tgstate level=%d\n", zep_bas_vtr_size(gss->stack) - 1);
        break;
    case T_Q:
        if (zep_bas_vtr_size(gss->stack) == 1 || s.xobject)
            zep_bas_warn(core, PGX_E_UNMATCHED_RESTORE);
        else
            zep_bas_vtr_pop(gss->stack);
        break;
    case T_cm:
        if (argc >= 6)
            zep_bas_multiply_6s_matrix(&s.ctm, num(gss, 0), num(gss, 1), num(gss, 2), num(gss, 3), num(gss, 4),
                                       num(gss, 5));
        break;
    case T_w: if (argc >= 1) s.line_width = num(gss, 0); break;
    case T_Tc: if (argc >= 1) s.char_spacing = num(gss, 0); break;
    case T_Tw: if (argc >= 1) s.word_spacing = num(gss, 0); break;
    case T_Tz: if (argc >= 1) s.hscale = num(gss, 0); break;
    case T_TL: if (argc >= 1) s.leading = num(gss, 0); break;
    case T_Ts: if (argc >= 1) s.rise = num(gss, 0); break;
    case T_Tr:
        if (argc >= 1) {
            const double v = num(gss, 0);
            if (v >= 0 && v < 8)
                s.render_mode = static_cast<int>(v);
            else if (zep_bas_logg_is_enabled(core, 1, bas_lc_pgxpage))
                zep_bas_logg(core, "\tillegal text rendering mode %d", static_cast<int>(std::fmax(-1e9, std::fmin(v, 1e9))));
        }
        break;
    case T_BT:
        zep_bas_identity_matrix(&s.tm);
        zep_bas_identity_matrix(&s.tlm);
        break;
    case T_Td: if (argc >= 2) move_line(s, num(gss, 0), num(gss, 1)); break;
    case T_TD:
        if (argc >= 2) {
            s.leading = -num(gss, 1);
            move_line(s, num(gss, 0), num(gss, 1));
        }
        break;
    case T_Tstar: move_line(s, 0, -s.leading); break;
    case T_Tm:
        if (argc >= 6) {
            bas_matrix m = {num(gss, 0), num(gss, 1), num(gss, 2), num(gss, 3), num(gss, 4), num(gss, 5)};
            if (m.a == 0 && m.b == 0 && m.c == 0) m.a = m.d = 1;
            s.tm = s.tlm = m;
        }
        break;
    case T_G: case T_g:
        if (colors) device_color(gss, token == T_G ? &s.stroke : &s.fill, CPS_DEVICEGRAY, argc);
        break;
    case T_K: case T_k:
        if (colors) device_color(gss, token == T_K ? &s.stroke : &s.fill, CPS_DEVICECMYK, argc);
        break;
    case T_RG: case T_rg:
        if (colors) device_color(gss, token == T_RG ? &s.stroke : &s.fill, CPS_DEVICERGB, argc);
        break;
    case T_SC: case T_sc:
        if (colors) set_components(gss, token == T_SC ? &s.stroke : &s.fill, argc);
        break;
    case T_SCN: set_components(gss, &s.stroke, argc); break;
    case T_scn: set_components(gss, &s.fill, argc); break;
    case T_BDC: case T_BMC: return marked_content(gss, argc);
    default: break;
    }
    return 0;
}

void zep_pgx_gss_track(pgx_gss *gss, pgx_token token) { (void)zep_pgx_gss_track_text(gss, token); }

void zep_pgx_gss_set_xo_patt_matrix(pgx_gss *gss, const imx_fileloc *location, int replace) {
    imx_object *imx = gss->imx;
    bas_matrix m;
    zep_bas_identity_matrix(&m);
    bas_rect bbox;
    auto at_dict = [&] {
        zep_imx_src_set_loc(imx, location);
        if (zep_imx_src_ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
        return zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN;
    };
    if (at_dict() && zep_imx_src_search_dict(imx, "Matrix")) zep_imx_src_read_matrix(imx, &m);
    if (!at_dict() || !zep_imx_src_search_dict(imx, "BBox"))
        zep_imx_error(imx, IMX_E_PDF_FORMAT_ERROR, "zx_gss", "BBox");
    zep_imx_src_read_box(imx, &bbox);
    push_copy(gss, 1);
    pgx_gstate &s = top(gss);
    if (replace)
        s.ctm = m;
    else if (!zep_bas_is_identity_matrix(&m))
        zep_bas_multiply_matrix(&m, &s.ctm);
    bas_rect t;
    zep_bas_rect_transform(&s.ctm, &bbox, &t);
    zep_bas_rect_normalize(&t);
    s.clip.box = {{t.llx, t.lly}, {t.urx, t.ury}};
    s.clip.flags |= 1;
    if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage))
        zep_bas_logg(gss->core,
                     "\t\tBBox = %.2f %.2f %.2f %.2f\n\t\tCTM = %.2f %.2f %.2f %.2f %.2f %.2f\n\t\tclipbox = %.2f "
                     "%.2f %.2f %.2f\n",
                     bbox.llx, bbox.lly, bbox.urx, bbox.ury, s.ctm.a, s.ctm.b, s.ctm.c, s.ctm.d, s.ctm.e, s.ctm.f,
                     t.llx, t.lly, t.urx, t.ury);
}

void zep_pgx_gss_init_pattern(pgx_gss *gss) {
    zep_pgx_gss_init_color(&top(gss).fill);
    zep_pgx_gss_init_color(&top(gss).stroke);
}

void zep_pgx_gss_set_artifact_state(pgx_gss *gss, int n) {
    if (n > 0)
        ++gss->artifacts;
    else if (n < 0) {
        if (gss->artifacts > 0) --gss->artifacts;
    } else
        gss->artifacts = 0;
}

int zep_pgx_gss_is_artifact(const pgx_gss *gss) { return gss->artifacts > 0; }
bas_vtr *zep_pgx_gss_get_vector_geom(pgx_gss *gss) { return gss->vg ? gss->vg->objects : nullptr; }
double zep_pgx_gss_get_page_width(const pgx_gss *gss) { return gss->page_width; }
double zep_pgx_gss_get_page_height(const pgx_gss *gss) { return gss->page_height; }
int zep_pgx_gss_get_emptyflag(const pgx_gss *gss) { return gss->empty_flag; }
