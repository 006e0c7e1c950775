// Vector tables: union zones and their grids.
#include "wordfinder/wf_vtables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_owner.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

constexpr bas_matrix IDENTITY{1, 0, 0, 1, 0, 0};

bool zone_member(const wf_zone &z, const bas_rect &u) {
    if (z.index < 0 || (z.flags & (WF_ZONE_IMAGE | WF_ZONE_FORMFIELD))) return false;
    const bas_rect r = wf_box_rect(z.box);
    if (r.llx >= u.llx && r.urx <= u.urx && r.lly >= u.lly && r.ury <= u.ury) return true;
    const double ow = std::min(r.urx, u.urx) - std::max(r.llx, u.llx);
    const double oh = std::min(r.ury, u.ury) - std::max(r.lly, u.lly);
    const double area = (r.urx - r.llx) * (r.ury - r.lly);
    return ow > 0 && oh > 0 && area > 0 && ow * oh >= 0.5 * area;
}

struct member {
    wf_zone *zone;
    wf_box box;
};

// The union grid's entries: the cells belong to the grid, a member's lines
// to the member; only the first are freed here.
void free_entries(wf_context *ctx, wf_table_data *data) noexcept {
    for (size_t i = 0; i < data->count; ++i) {
        wf_table_row *e = data->rows[i];
        if (!e || e->kind != WF_VTABLE_CELL || e->shared) continue;
        zep_bas_free(ctx->core, e->boxes);
        zep_bas_free(ctx->core, e);
    }
    wf_table_free_data(ctx, data, 1);
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

void wf_fill_vector_union_tabledata(wf_context *ctx, const vect_union_cells *cells, size_t count,
                                    wf_table_data *entries, double u, const bas_matrix &matrix) {
    const bool skip_empty = ctx->opts.structures >= WF_VLEVEL_VECTORONLY;
    for (size_t i = 0; i < count; ++i) {
        const vect_union_cells &c = cells[i];
        if (skip_empty && (std::fabs(c.x2 - c.x1) < 0.0001 || std::fabs(c.y2 - c.y1) < 0.0001)) continue;
        wf_table_row *e = wf_table_new_row(ctx, WF_VTABLE_CELL, 1);
        e->matrix = matrix;
        // a cell narrower or lower than 2u turns inside out, as it is
        const bas_rect r{c.x1 + u, c.y1 + u, c.x2 - u, c.y2 - u};
        e->boxes[0] = wf_table_box{WF_VTABLE_CELL, 0, -1, -1, 0,
                                   wf_box{{{r.llx, r.lly}, {r.llx, r.ury}, {r.urx, r.ury}, {r.urx, r.lly}}}, 0};
        e->count = 1;
        wf_table_add_row(ctx, entries, e);
    }
}

void wf_acquare_vector_union_zones(wf_context *ctx) {
    const int lvl = ctx->opts.structures;
    bas_vtr *unions = wf_vector_unions(ctx);
    wf_ls_finder *lsf = ctx->lsf;
    if (lvl < WF_VLEVEL_TABLES || !unions || !lsf || !lsf->nzones) return;
    const double u = lvl >= WF_VLEVEL_VECTORONLY ? 2 : 0;
    std::vector<member> members;
    for (int n = 0; n < zep_bas_vtr_size(unions); ++n) {
        wf_tick(ctx, WF_TICK_RULINGS);
        vect_union &un = zep_bas_vtr_at(unions, vect_union, n);
        if (un.kind != WF_UNION_TABLE || !un.cells || !zep_bas_vtr_size(un.cells)) continue;
        const bas_rect ubox{un.x1, un.y1, un.x2, un.y2};
        members.clear();
        const size_t before = lsf->nzones;
        for (size_t i = 0; i < before; ++i) {
            wf_zone *z = lsf->zones[i];
            if (z && zone_member(*z, ubox)) members.push_back(member{z, z->box});
        }
        if (members.empty()) continue;
        wf_zone t = wf_zone_template();
        t.flags = WF_ZONE_UNION2;
        t.box = t.box2 = wf_box{{{un.x1, un.y1}, {un.x1, un.y2}, {un.x2, un.y2}, {un.x2, un.y1}}};
        t.rotflags = members[0].zone->rotflags;
        wf_zone *uz = wf_add_zone(ctx, t);
        const int uid = uz->index;
        uz->tab.kind = WF_GRID_VECTOR;
        uz->tab.level = 5;
        uz->tab.owner = uid;
        uz->tab.rotflags = uz->rotflags;
        uz->tab.rot = uz->tab.page2grid = IDENTITY;
        for (member &m : members) {
            wf_zone *z = m.zone;
            uz->fontsize = std::max(uz->fontsize, z->fontsize);
            wf_update_word_vect_zone_index(ctx, z->index, uid);
            z->uniontag = un.id;
            // at level tables the member's lines join the cells (the
            // member keeps them)
            if (lvl == WF_VLEVEL_TABLES)
                for (size_t k = 0; k < z->tab.data.count; ++k)
                    if (wf_table_row *e = z->tab.data.rows[k]) {
                        const int keep = e->index;
                        wf_table_add_row(ctx, &uz->tab.data, e);
                        e->index = keep;
                    }
        }
        bas_scope_exit release{[&]() noexcept { free_entries(ctx, &uz->tab.data); }};
        wf_fill_vector_union_tabledata(ctx, &zep_bas_vtr_at(un.cells, vect_union_cells, 0),
                                       static_cast<size_t>(zep_bas_vtr_size(un.cells)), &uz->tab.data, u, IDENTITY);
        wf_table_construct_frame(ctx, &uz->tab, 1, nullptr);
        if (uz->tab.frame.istable) {
            for (member &m : members) {
                wf_update_word_zone_index(ctx, m.zone->index, uid);
                m.zone->index = -1;
            }
            continue;
        }
        // no table: the members are as they were
        for (member &m : members) {
            wf_zone *z = m.zone;
            for (size_t k = 0; k < z->tab.data.count; ++k)
                if (wf_table_row *e = z->tab.data.rows[k])
                    for (size_t b = 0; b < e->count; ++b) e->boxes[b].row = -1;
            for (size_t w = 0; w < ctx->words.count; ++w) {
                wf_word *wd = ctx->words.words[w];
                if (wd->zone != z->index + 1) continue;
                wd->index2[0] = wd->index2[1] = -1;
                wd->cellids[4] = 0;
            }
            z->box = m.box;
            z->uniontag = -1;
        }
        un.kind = WF_UNION_SMALL;
        uz->index = -1;
    }
}
