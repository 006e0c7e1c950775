// Page records for the page parser's tests, tools and fuzz target, read
// straight from the page objects: /Contents with its reference followed and
// /Resources as given or inherited from the page-tree nodes above. A small
// walk of /Root/Pages finds them in order (depth and count bounded, each node
// visited once).
#ifndef ZEP_TESTS_SUPPORT_PGX_PAGES_H
#define ZEP_TESTS_SUPPORT_PGX_PAGES_H

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/bas_core.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_source.h"

namespace pgx_test {

inline imx_fileloc invalid_loc() {
    imx_fileloc l;
    zep_imx_src_loc_reset(&l);
    return l;
}

// The record of page object objnum; resources the inherited value, if any.
inline imx_page page_record(imx_object *imx, int64_t objnum, int pagenum, const imx_fileloc &inherited = invalid_loc()) {
    imx_page pg;
    std::memset(&pg, 0, sizeof pg);
    pg.id = objnum;
    pg.pagenum = pagenum;
    pg.contents_loc = invalid_loc();
    pg.resources_loc = inherited;
    if (!zep_imx_src_goto_obj(imx, objnum) || zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return pg;
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    if (zep_imx_src_search_dict(imx, "Contents")) zep_imx_src_get_loc(imx, &pg.contents_loc);
    zep_imx_src_set_loc(imx, &dict);
    if (zep_imx_src_search_dict_raw(imx, "Resources")) zep_imx_src_get_loc(imx, &pg.resources_loc);
    return pg;
}

namespace detail {

inline void walk_node(imx_object *imx, int64_t id, const imx_fileloc &inherited, int depth, std::set<int64_t> &seen,
                      std::vector<imx_page> &out) {
    if (depth > 32 || out.size() > 100000 || !seen.insert(id).second) return;
    if (!zep_imx_src_goto_obj(imx, id) || zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return;
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    imx_fileloc res = inherited;
    if (zep_imx_src_search_dict_raw(imx, "Resources")) zep_imx_src_get_loc(imx, &res);
    zep_imx_src_set_loc(imx, &dict);
    if (!zep_imx_src_search_dict(imx, "Kids") || zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) {
        out.push_back(page_record(imx, id, static_cast<int>(out.size()) + 1, res));
        return;
    }
    std::vector<int64_t> kids;
    for (int k = zep_imx_src_ntok(imx); k == IMX_TK_REF && kids.size() < 100000; k = zep_imx_src_ntok(imx))
        kids.push_back(zep_imx_src_ival(imx));
    for (int64_t kid : kids) walk_node(imx, kid, res, depth + 1, seen, out);
}

}  // namespace detail

// The pages of an opened document in order.
inline std::vector<imx_page> pages_of(imx_object *imx) {
    std::vector<imx_page> out;
    std::set<int64_t> seen;
    zep_imx_src_go_root(imx);
    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN || !zep_imx_src_search_dict_raw(imx, "Pages") ||
        zep_imx_src_ctok(imx) != IMX_TK_REF)
        return out;
    detail::walk_node(imx, zep_imx_src_ival(imx), invalid_loc(), 0, seen, out);
    return out;
}

}  // namespace pgx_test

#endif
