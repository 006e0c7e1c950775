// The tracker's side of tools/glyph_check.py: every page of a PDF played
// through the test driver of the content loop, with fonts loaded by the
// tracker through the font loader, one line per glyph origin.
//     zep_glyph_trace [--vector] [--resources UPRFILE] FILE
// Output: "P page width height" per page, then per glyph
// "G page string-index glyph-index x y kind [w0]" where kind is "w" (the font's
// /Widths or /W are whole numbers), "r" (some are not: the font record
// keeps integers), "s" (a standard font without /Widths: only the first
// glyph of each string is placed by the page alone) or "-" (no font loaded)
// or "t" (a Type 3 font whose FontMatrix scale is no multiple of 1/10000,
// which the font record rounds), and w0, for vertical fonts, the glyph's horizontal width in glyph units,
// and "F page basefont subtype" for each font a page sets. With --vector
// (tools/vector_check.py), the page's vector objects instead:
// "V page flags llx lly urx ury" in content order, nothing dropped for size.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "fonts/fnt_font.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "tests/pageparser/gss_driver.h"

namespace {

struct font_info {
    char kind = '-';
    std::string basefont, subtype;
};

// Whether the numbers of the array at the current token (nested arrays
// included, as in /W) are all whole; -1 when there is no array.
int whole_numbers(imx_object *imx) {
    if (zep_imx_src_ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return -1;
    int depth = 1, whole = 1;
    for (long n = 0; depth > 0 && n < 10000000; ++n) {
        const int t = zep_imx_src_ntok(imx);
        if (t == IMX_TK_ARRAY_BEGIN) {
            ++depth;
        } else if (t == IMX_TK_ARRAY_END) {
            --depth;
        } else if (t == IMX_TK_REAL) {
            const double w = zep_imx_src_rval(imx);
            if (w != static_cast<double>(static_cast<int64_t>(w))) whole = 0;
        } else if (t != IMX_TK_INTEGER && t != IMX_TK_REF) {
            break;
        }
    }
    return whole;
}

// Reads the font dictionary the current Tf names: how its widths are given.
font_info classify(bas_core *core, imx_object *imx, pgx_page *page) {
    font_info fi;
    if (zep_pgx_page_argc(page) < 1 || zep_pgx_page_type(page, 0) != PGX_TOK_NAME) return fi;
    const std::string name = zep_pgx_page_cptr(page, 0);
    zep_bas_try_all(core, [&] {
        if (zep_pgx_page_goto_res(page, PGX_RES_FONT, name.c_str()) < 0) return;
        if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return;
        imx_fileloc dict;
        zep_imx_src_get_loc(imx, &dict);
        if (zep_imx_src_search_dict(imx, "BaseFont") && zep_imx_src_ctok(imx) == IMX_TK_NAME)
            fi.basefont = zep_imx_src_sval(imx);
        zep_imx_src_set_loc(imx, &dict);
        if (zep_imx_src_search_dict(imx, "Subtype") && zep_imx_src_ctok(imx) == IMX_TK_NAME)
            fi.subtype = zep_imx_src_sval(imx);
        zep_imx_src_set_loc(imx, &dict);
        if (fi.subtype == "Type0") {
            // widths of the descendant's /W; none: the default width
            fi.kind = 'w';
            if (!zep_imx_src_search_dict(imx, "DescendantFonts")) return;
            if (zep_imx_src_ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
            if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return;
            zep_imx_src_ntok(imx);
            if (zep_imx_src_ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
            if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return;
            if (zep_imx_src_search_dict(imx, "W") && whole_numbers(imx) == 0) fi.kind = 'r';
            return;
        }
        fi.kind = 's';
        if (fi.subtype == "Type3" && zep_imx_src_search_dict(imx, "FontMatrix")) {
            // the font record keeps the matrix's scale in units of 1/10000
            if (zep_imx_src_ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
            const int t = zep_imx_src_ctok(imx) == IMX_TK_ARRAY_BEGIN ? zep_imx_src_ntok(imx) : -1;
            if (t == IMX_TK_INTEGER || t == IMX_TK_REAL) {
                const double a = zep_imx_src_rval(imx) * 10000;
                if (a - static_cast<double>(static_cast<int64_t>(a)) != 0) fi.kind = 't';
            }
            zep_imx_src_set_loc(imx, &dict);
        }
        if (!zep_imx_src_search_dict(imx, "Widths")) return;
        const int whole = whole_numbers(imx);
        if (whole >= 0 && fi.kind != 't') fi.kind = whole ? 'w' : 'r';
    });
    zep_bas_init_errnum(core);
    return fi;
}

int run(bas_core *core, const char *path, bool vectors) {
    zep_pgx_register_errtab(core);
    imx_object *imx = zep_imx_new(core);
    imx_opath *octx = nullptr;
    pgx_doc *doc = nullptr;
    int pages = 0;
    if (zep_bas_try_all(core, [&] {
            bas_file *f = zep_bas_fopen(core, path, "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY);
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_make(imx, f, "", 1);
            octx = zep_imx_opath_new(core);
            opath_ctl ctl;
            zep_imx_init_opathctl(&ctl);
            if (zep_imx_opath_openimx(octx, imx, 2, &ctl) != 0) zep_bas_rethrow(core);
            doc = zep_pgx_doc_new(imx, nullptr, octx);
            pages = zep_imx_src_get_props(imx)->page_count;
        })) {
        std::fprintf(stderr, "%s: %s\n", path, zep_bas_get_errmsg(core));
        zep_imx_opath_delete(octx);
        zep_imx_delete(imx);
        return 1;
    }
    const pgx_token tf = zep_pgx_scn_str2token("Tf");
    for (int pn = 1; pn <= pages; ++pn) {
        const imx_page *ip = nullptr;
        pgx_page *page = nullptr;
        pgx_gss *gss = nullptr;
        std::map<const fnt_font *, font_info> fonts;
        if (zep_bas_try_all(core, [&] {
                ip = zep_imx_get_page(imx, pn);
                if (!ip) return;
                page = zep_pgx_page_new(imx, ip);
                pgx_page_parms parms{pn, vectors ? PGX_OPT_VECTOR | PGX_OPT_CLIP : 0, 4, 0.0, 1 << 30, nullptr};
                if (page) gss = zep_pgx_gss_new(imx, doc, page, ip, &parms, nullptr);
            }) ||
            !gss) {
            if (page) zep_pgx_page_delete(page);
            continue;
        }
        std::printf("P %d %.4f %.4f\n", pn, zep_pgx_gss_get_page_width(gss), zep_pgx_gss_get_page_height(gss));
        pgx_test::gss_driver drv(core, page, gss);
        drv.octx = octx;
        drv.pageno = pn;
        drv.on_font = [&](pgx_gstate &s) {
            if (page->tok != tf || !s.font || fonts.count(s.font)) return;
            font_info fi = classify(core, imx, page);
            if (!vectors) std::printf("F %d %s %s\n", pn, fi.basefont.c_str(), fi.subtype.c_str());
            fonts[s.font] = fi;
        };
        auto kind_of = [&](const fnt_font *f) {
            auto it = fonts.find(f);
            return it == fonts.end() ? '-' : it->second.kind;
        };
        // string index: one per text-showing instruction
        size_t seen = 0;
        int string_index = 0;
        for (long n = 0; n < 5000000 && drv.step(); ++n) {
            if (drv.glyphs.size() == seen) continue;
            int gi = 0;
            const pgx_gstate &st = *zep_pgx_gss_gstate(gss);
            const char kind = kind_of(st.font);
            const bool vertical = st.font && st.font->vertical;
            const double em = st.font_size * st.hscale / 100.0 / 1000.0;
            for (size_t i = seen; i < drv.glyphs.size(); ++i) {
                const pgx_test::placed_glyph &g = drv.glyphs[i];
                if (g.text.empty() && g.advance == 0) continue;  // adjustment only
                if (vectors) continue;
                std::printf("G %d %d %d %.4f %.4f %c", pn, string_index, gi++, g.x, g.y, kind);
                // vertical: the horizontal width w0, which MuPDF's origin moves by half
                if (vertical && em != 0) std::printf(" %.4f", g.advance / em);
                std::printf("\n");
            }
            seen = drv.glyphs.size();
            ++string_index;
        }
        if (bas_vtr *v = vectors ? zep_pgx_gss_get_vector_geom(gss) : nullptr) {
            // the last object is the one under construction
            for (int i = 0; i + 1 < zep_bas_vtr_size(v); ++i) {
                const pgx_vec_obj &o = zep_bas_vtr_at(v, pgx_vec_obj, i);
                std::printf("V %d %d %.4f %.4f %.4f %.4f\n", pn, o.flags, o.bbox.ll.x, o.bbox.ll.y, o.bbox.ur.x,
                            o.bbox.ur.y);
            }
        }
        if (drv.first_error) std::fprintf(stderr, "page %d: error %d: %s\n", pn, drv.first_error, zep_bas_get_errmsg(core));
        zep_pgx_gss_delete(gss);
        zep_pgx_page_delete(page);
    }
    zep_imx_opath_delete(octx);
    zep_pgx_doc_delete(doc);
    zep_imx_delete(imx);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    bool vectors = false;
    const char *resources = nullptr;
    int a = 1;
    for (; a < argc - 1; ++a) {
        const std::string opt = argv[a];
        if (opt == "--vector") {
            vectors = true;
        } else if (opt == "--resources" && a + 2 < argc) {
            resources = argv[++a];
        } else {
            break;
        }
    }
    if (a != argc - 1) {
        std::fprintf(stderr, "usage: zep_glyph_trace [--vector] [--resources UPRFILE] FILE\n");
        return 2;
    }
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core || zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); })) return 3;
    // predefined CMaps: a resource file such as tools/gen_cmap_resources.sh writes
    if (resources && zep_bas_try_all(core, [&] { zep_bas_set_resourcefile(core, resources); })) {
        std::fprintf(stderr, "%s: %s\n", resources, zep_bas_get_errmsg(core));
        zep_bas_delete_core(core);
        return 3;
    }
    const int rc = run(core, argv[a], vectors);
    zep_bas_delete_core(core);
    return rc;
}
