// The tracker's side of tools/glyph_check.py: every page of a PDF played
// through the test driver of the content loop, one line per glyph origin.
//     zep_glyph_trace FILE
// Output: "P page width height" per page, then per glyph
// "G page string-index glyph-index x y kind" where kind is "w" (the font's
// /Widths give the advances), "r" (its /Widths are not integers, which the
// font record rounds), "s" (a standard font without /Widths: only the
// first glyph of each string is placed by the page alone) or "-" (no stand-in:
// a composite or Type 3 font, which waits for the font loader), and
// "X page basefont" for each font of a page without a stand-in.
//
// The font loader is not part of the library yet: a stand-in record made
// from the font dictionary's /FirstChar and /Widths (one-byte codes) takes
// the place of every simple font set by Tf.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fonts/fnt_font.h"
#include "opath/opx_opath.h"
#include "opath/opx_res.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "tests/pageparser/gss_driver.h"

namespace {

struct standin {
    fnt_font font;
    int32_t widths[256] = {};
    char kind = '-';
    std::string basefont;
};

// The stand-in of the font the current Tf names; null for fonts it cannot
// stand in for.
standin *make_standin(bas_core *core, imx_object *imx, pgx_page *page,
                      std::map<std::string, std::unique_ptr<standin>> &fonts) {
    if (zep_pgx_page_argc(page) < 1 || zep_pgx_page_type(page, 0) != PGX_TOK_NAME) return nullptr;
    const std::string name = zep_pgx_page_cptr(page, 0);
    auto it = fonts.find(name);
    if (it != fonts.end()) return it->second.get();
    auto s = std::make_unique<standin>();
    zep_fnt_init_font(core, &s->font);
    s->font.codekind = bas_enc_custom;
    s->font.default_width = 0;
    zep_bas_try(core, [&] {
        if (zep_pgx_page_goto_res(page, PGX_RES_FONT, name.c_str()) < 0) return;
        if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return;
        imx_fileloc dict;
        zep_imx_src_get_loc(imx, &dict);
        if (zep_imx_src_search_dict(imx, "BaseFont") && zep_imx_src_ctok(imx) == IMX_TK_NAME)
            s->basefont = zep_imx_src_sval(imx);
        zep_imx_src_set_loc(imx, &dict);
        std::string subtype;
        if (zep_imx_src_search_dict(imx, "Subtype") && zep_imx_src_ctok(imx) == IMX_TK_NAME)
            subtype = zep_imx_src_sval(imx);
        if (subtype == "Type0" || subtype == "Type3") return;
        int first = 0;
        zep_imx_src_set_loc(imx, &dict);
        if (zep_imx_src_search_dict(imx, "FirstChar") && zep_imx_src_ctok(imx) == IMX_TK_INTEGER)
            first = zep_imx_src_ival(imx);
        zep_imx_src_set_loc(imx, &dict);
        s->kind = 's';
        if (!zep_imx_src_search_dict(imx, "Widths")) return;
        if (zep_imx_src_ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
        if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return;
        s->kind = 'w';
        for (int code = first;; ++code) {
            const int t = zep_imx_src_ntok(imx);
            if (t != IMX_TK_INTEGER && t != IMX_TK_REAL) break;
            const double w = zep_imx_src_rval(imx);
            // the font record keeps integer widths
            if (t == IMX_TK_REAL && w != static_cast<double>(static_cast<int32_t>(w))) s->kind = 'r';
            // rounded as the loader rounds
            if (code >= 0 && code < 256 && w > -1e9 && w < 1e9) s->widths[code] = static_cast<int32_t>(w + 0.5);
        }
    });
    s->font.pdfwidths.view(s->widths, 256);
    s->font.pdfwidth_count = 256;
    standin *out = s.get();
    fonts[name] = std::move(s);
    return out;
}

int run(bas_core *core, const char *path) {
    zep_pgx_register_errtab(core);
    imx_object *imx = zep_imx_new(core);
    imx_opath *octx = nullptr;
    pgx_doc *doc = nullptr;
    int pages = 0;
    if (zep_bas_try(core, [&] {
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
        std::map<std::string, std::unique_ptr<standin>> fonts;
        if (zep_bas_try(core, [&] {
                ip = zep_imx_get_page(imx, pn);
                if (!ip) return;
                page = zep_pgx_page_new(imx, ip);
                pgx_page_parms parms{pn, 0, 4, 0.0, 0, nullptr};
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
            if (page->tok != tf) return;
            standin *st = make_standin(core, imx, page, fonts);
            s.font = st && st->kind != '-' ? &st->font : nullptr;
        };
        auto kind_of = [&](const fnt_font *f) {
            for (const auto &e : fonts)
                if (&e.second->font == f) return e.second->kind;
            return '-';
        };
        // string index: one per text-showing instruction
        size_t seen = 0;
        int string_index = 0;
        for (long n = 0; n < 5000000 && drv.step(); ++n) {
            if (drv.glyphs.size() == seen) continue;
            int gi = 0;
            const char kind = kind_of(zep_pgx_gss_gstate(gss)->font);
            for (size_t i = seen; i < drv.glyphs.size(); ++i) {
                const pgx_test::placed_glyph &g = drv.glyphs[i];
                if (g.text.empty() && g.advance == 0) continue;  // adjustment only
                std::printf("G %d %d %d %.4f %.4f %c\n", pn, string_index, gi++, g.x, g.y, kind);
            }
            seen = drv.glyphs.size();
            ++string_index;
        }
        // fonts without a stand-in: their glyphs wait for the loader
        for (const auto &e : fonts)
            if (e.second->kind == '-') std::printf("X %d %s\n", pn, e.second->basefont.c_str());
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: zep_glyph_trace FILE\n");
        return 2;
    }
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core || zep_bas_try(core, [&] { zep_bas_new_core_init(core); })) return 3;
    const int rc = run(core, argv[1]);
    zep_bas_delete_core(core);
    return rc;
}
