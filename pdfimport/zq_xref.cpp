// The cross-reference table and its entry queries.
#include "pdfimport/imx_xref.h"

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "pdfimport/imx_source.h"

namespace {

void xe_reclaim(void *item) {
    auto *e = static_cast<imx_xref_entry *>(item);
    *e = imx_xref_entry{};
    e->type = IMX_XREF_NOINIT;
}

const bas_ced xe_ced = {sizeof(imx_xref_entry), xe_reclaim, nullptr, nullptr};

imx_xref_entry *at(imx_object *imx, int64_t id) {
    ZEP_BAS_ASSERT(imx->core, imx->xref != nullptr);
    // out of range: the vector raises its index error
    int i = id < 0 ? -1 : id > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(id);
    return zep_bas_detail::vtr_at_t<imx_xref_entry>(imx->xref->entries, i);
}

void logg_entry(imx_object *imx, int64_t id, const imx_xref_entry *e) {
    bas_core *core = imx->core;
    zep_bas_logg(core, "\toid=%ld loc_type=", static_cast<long>(id));
    switch (e->type) {
    case IMX_XREF_FREE:
        zep_bas_logg(core, "type0 next=%d gen=%d\n", static_cast<int>(e->pos), e->gen);
        break;
    case IMX_XREF_FILE:
        zep_bas_logg(core, "type1 pos=0x%08llX gen=%d\n", static_cast<long long>(e->pos), e->gen);
        break;
    case IMX_XREF_OBJSTM:
        zep_bas_logg(core, "type2 cosid=%d idx=%d\n", static_cast<int>(e->pos), e->gen);
        break;
    case IMX_XREF_TYPE3:
        zep_bas_logg(core, "type3\n");
        break;
    case IMX_XREF_NOINIT:
        zep_bas_logg(core, "noinit\n");
        break;
    default:
        zep_bas_logg(core, "unknown %d\n", e->type);
    }
}

}  // namespace

imx_xref *zep_imx_xref_new(imx_object *imx, int size) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, size >= 0);
    zep_imx_xref_delete(imx);
    auto *x = static_cast<imx_xref *>(zep_bas_calloc_impl(core, sizeof(imx_xref), "zep_imx_xref_new"));
    imx->xref = x;
    x->copy_anchor = -1;
    bas_vtr_parms parms = {0, 1000, 10};
    x->entries = zep_bas_vtr_new(core, &xe_ced, nullptr, &parms);
    zep_bas_vtr_resize(x->entries, size);
    return x;
}

void zep_imx_xref_delete(imx_object *imx) {
    imx_xref *x = imx->xref;
    if (!x) return;
    if (x->entries) zep_bas_vtr_delete(x->entries);
    if (x->trailers) zep_bas_vtr_delete(x->trailers);
    if (x->objstms) zep_bas_vtr_delete(x->objstms);
    zep_bas_free(imx->core, x);
    imx->xref = nullptr;
}

int zep_imx_xref_size(imx_object *imx) { return imx->xref ? zep_bas_vtr_size(imx->xref->entries) : 0; }

imx_xref_entry *zep_imx_xref_entry(imx_object *imx, int64_t id) {
    if (!imx->xref || id < 0 || id >= zep_imx_xref_size(imx)) return nullptr;
    return at(imx, id);
}

int zep_imx_xref_get_type(imx_object *imx, int64_t id, int gen) {
    imx_xref_entry *e = at(imx, id);
    if (gen == -1) return e->type;
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_imx);
    if (logg) logg_entry(imx, id, e);
    if (e->type == IMX_XREF_FILE && e->gen != gen) {
        if (logg) zep_bas_logg(core, "\timx_xref_get_type: generation number invalid, assuming null object\n");
        return IMX_XREF_FREE;
    }
    return e->type;
}

int zep_imx_xref_get_gen(imx_object *imx, int64_t id) {
    imx_xref_entry *e = at(imx, id);
    if (e->type == IMX_XREF_OBJSTM) return 0;
    ZEP_BAS_ASSERT(imx->core, e->type == IMX_XREF_FREE || e->type == IMX_XREF_FILE);
    return e->gen;
}

int64_t zep_imx_xref_get_pos(imx_object *imx, int64_t id) {
    imx_xref_entry *e = at(imx, id);
    ZEP_BAS_ASSERT(imx->core, e->type == IMX_XREF_FREE || e->type == IMX_XREF_FILE);
    return e->pos;
}

int zep_imx_xref_t2idx(imx_object *imx, int64_t id) { return at(imx, id)->gen; }

void zep_imx_xref_set_pos(imx_object *imx, int64_t id, int64_t offset) {
    imx_xref_entry *e = at(imx, id);
    if (e->type != IMX_XREF_FILE) {
        e->type = IMX_XREF_FILE;
        e->gen = 0;
    }
    e->pos = offset;
}

int64_t zep_imx_xref_alloc_id(imx_object *imx) {
    ZEP_BAS_ASSERT(imx->core, imx->xref != nullptr);
    bas_vtr *v = imx->xref->entries;
    int n = zep_bas_vtr_size(v);
    zep_bas_vtr_resize(v, n + 1);
    imx_xref_entry *e = at(imx, n);
    e->type = IMX_XREF_FILE;
    e->pos = 0;
    e->gen = 0;
    return n;
}
