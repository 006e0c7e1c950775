// Font resources: a font dictionary is loaded once in object-path mode into
// a scratch record; the resource keeps the facts object paths report.
#include <cstring>

#include "core/bas_core.h"
#include "core/bas_logg.h"
#include "fonts/fnt_pdfload.h"
#include "fonts/fnt_vocab.h"
#include "pdfimport/imx_source.h"
#include "opath/opx_font.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_nav.h"

namespace {

char *dup_text(bas_core *core, const char *text) { return zep_bas_strdup(core, text ? text : "", "fn_parser"); }

void free_text(bas_core *core, char *&p) {
    if (p) zep_bas_free(core, p);
    p = nullptr;
}

void set_result(opath_result *r, int type, double number, const char *text = nullptr) {
    r->type = type;
    r->number = number;
    r->text = text;
}

}  // namespace

void zep_opath_fn_reclaim(opath_font_s *r) {
    r->loc = imx_fileloc{};
    r->name = nullptr;
    r->fullname = nullptr;
    r->type = nullptr;
    r->embedded = 0;
    r->vertical = 0;
    r->ascender = r->capheight = r->descender = r->xheight = r->weight = r->italicangle = 0;
}

void zep_opath_fn_release(bas_core *core, opath_font_s *r) {
    free_text(core, r->name);
    free_text(core, r->fullname);
    free_text(core, r->type);
}

int fn_parser(opath_rctx *rctx, void *record) {
    auto *r = static_cast<opath_font_s *>(record);
    bas_core *core = rctx->core;
    // only a font dictionary is a font: the loader would make up a Type 1
    // font named "font_N" from a number or an array
    if (zep_imx_src_ctok(rctx->imx) != IMX_TK_DICT_BEGIN) return 0;
    fnt_font font;
    zep_fnt_init_font(core, &font);
    {
        zep_bas_detail::imx_source_guard g(rctx->imx);
        const int64_t id = zep_imx_opath_getid(rctx->octx);
        zep_fnt_parse_pdffont(&rctx->pdffont, rctx->octx, nullptr, -1, id, &font, 0);
    }
    // the record's destructor cleans the font up on every way out
    r->embedded = font.embedded;
    r->vertical = font.vertical;
    r->name = dup_text(core, zep_fnt_get_fontname(&font, 0));
    r->fullname = dup_text(core, zep_fnt_get_fontname(&font, 1));
    r->type = dup_text(core, zep_fnt_get_pdf_fonttype_desc(font.fonttype));
    zep_opath_set_font_data_rec(r, &font);
    return 1;
}

void zep_opath_set_font_data_rec(opath_font_s *r, const fnt_font *font) {
    r->ascender = font->ascender;
    r->capheight = font->cap_height;
    r->descender = font->descender;
    r->xheight = font->x_height;
    r->weight = font->weight;
    r->italicangle = font->italic_angle;
}

int fn_getter(const opath_font_s *r, opath_result *out, const char *attribute) {
    struct text_attr {
        const char *name;
        int type;
        const char *value;
    } const texts[] = {{"name", OPATH_NAME, r->name}, {"fullname", OPATH_NAME, r->fullname}, {"type", OPATH_STRING, r->type}};
    for (const text_attr &t : texts)
        if (std::strcmp(attribute, t.name) == 0) {
            const char *v = t.value ? t.value : "";
            set_result(out, t.type, static_cast<double>(std::strlen(v)), v);
            return 1;
        }
    if (std::strcmp(attribute, "embedded") == 0) {
        set_result(out, OPATH_BOOLEAN, r->embedded ? 1 : 0);
        return 1;
    }
    if (std::strcmp(attribute, "vertical") == 0) {
        set_result(out, OPATH_BOOLEAN, r->vertical ? 1 : 0);
        return 1;
    }
    struct num_attr {
        const char *name;
        double value;
    } const nums[] = {{"ascender", r->ascender}, {"capheight", r->capheight}, {"descender", r->descender},
                      {"xheight", r->xheight},   {"weight", r->weight},       {"italicangle", r->italicangle}};
    for (const num_attr &n : nums)
        if (std::strcmp(attribute, n.name) == 0) {
            set_result(out, OPATH_NUMBER, n.value);
            return 1;
        }
    return 0;
}

int zep_opath_add_font_resource(opath_rctx *rctx, int64_t objid) {
    return add_hlres(rctx, nullptr, OPATH_RES_FN, objid);
}

// The page parser reads the reference with its own source: the query
// context's source is put on the font dictionary first, and back after.
int zep_imx_opath_add_font_resource(imx_opath *octx, int64_t objid) {
    auto *rctx = static_cast<opath_rctx *>(octx->rctx);
    if (!rctx || objid < 0) return -1;
    zep_bas_detail::imx_source_guard back(rctx->imx);
    if (!zep_imx_src_goto_obj(rctx->imx, objid)) return -1;
    return zep_opath_add_font_resource(rctx, objid);
}

void zep_opath_set_font_data(opath_rctx *rctx, int font_id, const fnt_font *font) {
    ZEP_BAS_ASSERT(rctx->core, rctx->mgr && font_id >= 0 &&
                                   font_id < zep_opath_res_mgrs[OPATH_RES_FN].count(rctx->mgr));
    auto *r = static_cast<opath_font_s *>(zep_opath_res_mgrs[OPATH_RES_FN].get_by_id(rctx->mgr, font_id));
    zep_opath_set_font_data_rec(r, font);
}

void zep_imx_opath_set_font_data(imx_opath *octx, int font_id, const fnt_font *font) {
    if (!octx || font_id < 0) return;
    auto *rctx = static_cast<opath_rctx *>(octx->rctx);
    // a font the page parser loaded without registering it has no resource
    if (!rctx || !rctx->mgr || font_id >= zep_opath_res_mgrs[OPATH_RES_FN].count(rctx->mgr)) return;
    zep_opath_set_font_data(rctx, font_id, font);
}
