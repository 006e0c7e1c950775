// Loads every font dictionary (Type0, Type1, MMType1, TrueType, Type3) of
// the PDF files named on the command line through the PDF font loader, as
// the page parser does (one settings block and fonts vector per document),
// for tools/fonts_corpus.py. Lines: "F <file> <object> <type> <embedded>
// <subset> <tounicode> <name>" or "X <file> <object> <message>".
#include <cstdio>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_resource.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfload.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_nav.h"

namespace {

// Each type test comes before the string is read, and the first that fails ends the check.
// Descendant fonts, with subtype CIDFontType0 or CIDFontType2, give false; in PDF they belong to a
// Type0 font.
bool is_font(imx_opath *ctx, int i) {
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]", i)) != OPATH_DICT) return false;
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]/Type", i)) != OPATH_NAME) return false;
    if (std::string(zep_imx_opath_getstr(ctx, "objects[%d]/Type", i)) != "Font") return false;
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]/Subtype", i)) != OPATH_NAME) return false;
    const std::string sub = zep_imx_opath_getstr(ctx, "objects[%d]/Subtype", i);
    return sub == "Type0" || sub == "Type1" || sub == "MMType1" || sub == "TrueType" || sub == "Type3";
}

void load_file(bas_core *core, const char *name) {
    imx_object *imx = nullptr;
    imx_opath *ctx = nullptr;
    fnt_pdffont settings{};
    // Done before the try because the cleanup at the end runs on settings even when the first call
    // inside fails.
    zep_fnt_init_pdffont(core, &settings);
    std::vector<fnt_font *> fonts;
    bas_vtr *vec = nullptr;
    const bool failed = zep_bas_try_all(core, [&] {
        settings.cmapstack = zep_fnt_new_cmapstack(core);
        settings.descripts = zep_fnt_new_pdffont_descripts(core);
        vec = zep_bas_vtr_new(core, &fnt_fontref_ced, nullptr, nullptr);
        bas_file *file = zep_bas_fopen(core, name, "PDF ", nullptr, 0, BAS_FILE_READ);
        if (!file) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        zep_imx_src_make(imx, file, "", 2);
        ctx = zep_imx_opath_new(core);
        if (zep_imx_opath_openimx(ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
        const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:objects"));
        // Object 0 heads the free list in a PDF and is never a font. The index i also serves as
        // the object number in r.objid and in the output.
        for (int i = 1; i < n; ++i) {
            if (!is_font(ctx, i)) continue;
            auto *font = new fnt_font;
            // Listed before it is initialised or parsed, so the cleanup loop finds the font
            // whatever fails afterwards.
            fonts.push_back(font);
            zep_fnt_init_font(core, font);
            // The size before the push is the index of the new entry: with two fonts present, the
            // third gets id 2. The entry is filled in before the parser receives vec and id.
            const int id = zep_bas_vtr_size(vec);
            fnt_fontref &r = zep_bas_vtr_push(vec, fnt_fontref);
            r.objid = i;
            r.font = font;
            // An error in one font becomes an X line and the loop goes on. The font and its entry
            // in vec stay in place, so the ids of later fonts keep counting past it.
            if (zep_bas_try_all(core, [&] { zep_fnt_parse_pdffont(&settings, ctx, vec, id, i, font, 0); })) {
                zep_bas_check_rethrow(core);
                std::printf("X %s %d %s\n", name, i, zep_bas_get_errmsg(core));
                continue;
            }
            const char *fn = zep_fnt_get_fontname(font, 1);
            // The subset column compares two pointers, not texts: it is 1 when the name asked for
            // with 1 starts at another address than the one asked for with 0. The name comes last
            // in the line, so blanks in it do not shift the other columns.
            std::printf("F %s %d %d %d %d %d %s\n", name, i, font->fonttype, font->embedded,
                        fn != zep_fnt_get_fontname(font, 0) ? 1 : 0,
                        (font->status1 & FNT_S1_TOUNICODE) || font->tounicode ? 1 : 0,
                        (font->status1 & FNT_S1_GENERATED_NAME) ? "[none]" : fn);
        }
    });
    // Object 0 marks an error of the whole file; it cannot be mistaken for a font, as those start
    // at 1.
    if (failed) std::printf("X %s 0 %s\n", name, zep_bas_get_errmsg(core));
    // Reached after success and failure alike. The fonts go first, while the settings they were
    // loaded with still exist, and ctx goes before the imx it was opened on.
    for (fnt_font *f : fonts) {
        zep_fnt_cleanup_font(f);
        delete f;
    }
    if (vec) zep_bas_vtr_delete(vec);
    zep_fnt_cleanup_pdffont(&settings, 1);
    zep_fnt_cleanup_pdffont(&settings, 0);
    zep_imx_opath_delete(ctx);
    zep_imx_delete(imx);
    // Flushed per file, so that the lines of finished files are out even if a later one ends the
    // process.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core || zep_bas_try_all(core, [&] {
            zep_bas_new_core_init(core);
            zep_fnt_register_errtab(core);
        }))
        return 2;
    int first = 1;
    // --upr FILE: the resource file naming the CMap files
    if (argc > 2 && std::string(argv[1]) == "--upr") {
        // Set before the first file is loaded, since the CMap files are found through it. The
        // option and its value fill argv[1] and argv[2], hence the start at 3.
        if (zep_bas_try_all(core, [&] { zep_bas_set_resourcefile(core, argv[2]); })) return 2;
        first = 3;
    }
    for (int i = first; i < argc; ++i) load_file(core, argv[i]);
    zep_bas_delete_core(core);
    // X lines do not change the exit status; a caller has to read the output to learn of fonts
    // that failed.
    return 0;
}
