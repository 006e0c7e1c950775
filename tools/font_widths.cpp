// Prints the widths and code values the font layer reads from every font
// dictionary of the PDF files named on the command line, for
// tools/font_widths_check.py. Lines: "F <file> <object> simple|cid", then
// "E <encoding> <code kind> <CMap> <vertical>", "W <code> <width>" and, for
// simple fonts, "U <code> <value>". --upr FILE first names the CMap resources.
#include <cstdio>
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfenc.h"
#include "fonts/fnt_pdfwidths.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_nav.h"

namespace {

// Everything that can raise runs inside the outer try. The reader and the path context are
// declared before it, so the clean-up at the end reaches them whichever step failed.
void dump_file(bas_core *core, fnt_cmapstack *stack, const char *name) {
    imx_object *imx = nullptr;
    imx_opath *ctx = nullptr;
    const bool failed = zep_bas_try_all(core, [&] {
        bas_file *file = zep_bas_fopen(core, name, "PDF ", nullptr, 0, BAS_FILE_READ);
        if (!file) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        zep_imx_src_make(imx, file, "", 2);
        ctx = zep_imx_opath_new(core);
        if (zep_imx_opath_openimx(ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
        const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:objects"));
        // Object 0 heads the free list of a PDF's cross-reference table, so fonts are looked for
        // from 1 up to n - 1.
        for (int i = 1; i < n; ++i) {
            // The type is asked before the value here and below, so the string queries run only on
            // entries that are names.
            if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]", i)) != OPATH_DICT) continue;
            if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]/Type", i)) != OPATH_NAME) continue;
            if (std::string(zep_imx_opath_getstr(ctx, "objects[%d]/Type", i)) != "Font") continue;
            if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]/Subtype", i)) != OPATH_NAME) continue;
            const std::string sub = zep_imx_opath_getstr(ctx, "objects[%d]/Subtype", i);
            // CIDFont dictionaries also have /Type /Font but match neither test. They are reached
            // through the Type0 font that names them as its descendant.
            const bool simple = sub == "Type1" || sub == "MMType1" || sub == "TrueType";
            if (!simple && sub != "Type0") continue;
            char path[64];
            // Widths sit in the font itself for simple fonts and in the first descendant for
            // Type0: object 12 gives "objects[12]" or "objects[12]/DescendantFonts[0]". The
            // encoding is always read from the top dictionary.
            std::snprintf(path, sizeof path, simple ? "objects[%d]" : "objects[%d]/DescendantFonts[0]", i);
            fnt_font font;
            zep_fnt_init_font(core, &font);
            // Two types stand for all fonts here: Type1 and MMType1 go in as TrueType, and each
            // Type0 as CIDFontType2 whatever its descendant's own /Subtype.
            font.fonttype = simple ? fnt_TrueType : fnt_CIDFontType2;
            // An inner try for each font: an error gives an X line and the loop goes on with the
            // next object instead of ending the file.
            const bool ok = !zep_bas_try_all(core, [&] {
                int charcoll = 0;
                if (!simple &&
                    static_cast<int>(zep_imx_opath_getnum(
                        ctx, "type:objects[%d]/DescendantFonts[0]/CIDSystemInfo/Ordering", i)) == OPATH_STRING)
                    charcoll = zep_fnt_get_charcoll(
                        zep_imx_opath_getstr(ctx, "objects[%d]/DescendantFonts[0]/CIDSystemInfo/Ordering", i));
                fnt_encoding_input in{stack, bas_enc_invalid, bas_enc_invalid, charcoll, imx};
                char top[32];
                std::snprintf(top, sizeof top, "objects[%d]", i);
                zep_fnt_apply_pdf_encoding(&font, ctx, top, &in);
                zep_fnt_read_pdffont_widths(&font, ctx, nullptr, path);
            });
            if (ok) {
                std::printf("F %s %d %s\n", name, i, simple ? "simple" : "cid");
                std::printf("E %d %d %s %d\n", font.encoding, font.codekind,
                            font.cmap_name.get() ? font.cmap_name.get() : "-", font.vertical);
                for (int c = 0; c < font.pdfwidth_count; ++c)
                    std::printf("W %d %g\n", c, font.pdfwidths[static_cast<size_t>(c)]);
                // Codes of simple fonts are one byte, hence 256 entries. Without a table no U
                // lines appear.
                if (simple && font.code2uni)
                    for (int c = 0; c < 256; ++c) std::printf("U %d %d\n", c, font.code2uni[static_cast<size_t>(c)]);
            } else {
                std::printf("X %s %d %s\n", name, i, zep_bas_get_errmsg(core));
            }
            // Runs after success and failure alike, and only after the lines above have read the
            // font's arrays.
            zep_fnt_cleanup_font(&font);
        }
    });
    // Object number 0 marks an error of the whole file; the loop starts at 1, so no font's X line
    // can carry it.
    if (failed) std::printf("X %s 0 %s\n", name, zep_bas_get_errmsg(core));
    zep_imx_opath_delete(ctx);
    zep_imx_delete(imx);
}

}  // namespace

int main(int argc, char **argv) {
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core || zep_bas_try_all(core, [&] {
            zep_bas_new_core_init(core);
            zep_fnt_register_errtab(core);
        }))
        return 2;
    // One CMap stack serves all files, so it is created before the loop and deleted after it,
    // ahead of the core it was made with.
    fnt_cmapstack *stack = nullptr;
    if (zep_bas_try_all(core, [&] { stack = zep_fnt_new_cmapstack(core); })) return 2;
    int first = 1;
    // --upr FILE: the resource file naming the CMap files
    if (argc > 2 && std::string(argv[1]) == "--upr") {
        // The resource file is set before the first dump_file call, so it is in place when
        // encodings are applied. File names then start at argv[3].
        if (zep_bas_try_all(core, [&] { zep_bas_set_resourcefile(core, argv[2]); })) return 2;
        first = 3;
    }
    for (int i = first; i < argc; ++i) dump_file(core, stack, argv[i]);
    zep_fnt_delete_cmapstack(stack);
    zep_bas_delete_core(core);
    return 0;
}
