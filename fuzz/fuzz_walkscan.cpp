// The resource walk reads other pages' contents for names and numbers only;
// it must number every resource as the full reading does. The input is a
// content stream, used by two pages, a form (drawn through Do, a soft mask
// and an annotation's appearance) under a small set of resources of every
// kind. Both walks run on their own documents; any difference in ids,
// records, page lists or errors aborts.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bas_memfile.h"
#include "fuzz/fuzz_opath.h"
#include "fuzz/fuzz_pdf.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"

using namespace zep_fuzz::detail;

namespace {

std::string document(const std::string &content) {
    const std::string res =
        "<< /Font << /F1 7 0 R /F2 8 0 R >> "
        "/ColorSpace << /CS0 [/ICCBased 9 0 R] /CS1 [/Separation /Spot /DeviceCMYK 13 0 R] "
        "/CS2 [/Indexed /DeviceRGB 1 <000000FFFFFF>] /CS3 [/Pattern /DeviceRGB] >> "
        "/XObject << /X0 10 0 R /Im0 15 0 R >> "
        "/Pattern << /P0 11 0 R /P1 << /PatternType 2 /Shading 12 0 R >> >> "
        "/ExtGState << /G0 << /SMask << /S /Luminosity /G 10 0 R >> >> /G1 << /CA 0.5 >> >> "
        "/Shading << /Sh0 12 0 R >> /Properties << /MC0 << /Type /OCG /Name (l) >> >> >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 5 0 R /Contents 6 0 R";
    return pdf_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        page + " /Annots [14 0 R] >>",
        page + " >>",
        res,
        stream("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        stream("/N 3", ""),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 5 0 R", content),
        stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
               "/Resources << /Font << /F3 8 0 R >> /ColorSpace << /CS0 [/CalGray << /WhitePoint [1 1 1] >>] >> >>",
               "/F3 1 Tf /CS0 cs (p) Tj"),
        "<< /ShadingType 2 /ColorSpace [/CalRGB << /WhitePoint [1 1 1] >>] /Coords [0 0 1 1] /Function 13 0 R >>",
        "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>",
        "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /AP << /N 10 0 R >> >>",
        stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
               std::string(1, '\0')),
    });
}

// What the walk numbered, as numbers: per kind every record's location
// (and a colour space's flags and base, a shading's space), per page its
// lists, and the error each page's walk ended with.
std::vector<long long> numbering(const std::string &pdf, int full_parse) {
    std::vector<long long> out;
    fuzz_core core;
    fuzz_opath_doc doc(core, pdf.data(), pdf.size());
    if (!doc.bound) return out;
    auto *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(doc.ctx));
    rctx->full_parse = full_parse;
    const int pages = rctx->props ? rctx->props->page_count : 0;
    for (int i = 0; i < pages && i < 4; ++i) {
        const bool failed = zep_bas_try_all(core, [&] { opath_collect_pg_hlres(rctx, i); });
        out.push_back(failed ? zep_bas_get_errnum(core) : 0);
        zep_bas_init_errnum(core);
    }
    if (!rctx->mgr) return out;
    for (int kind = 0; kind < OPATH_RES_KINDS; ++kind) {
        const opath_res_mgr_row &row = zep_opath_res_mgrs[kind];
        const int n = row.count(rctx->mgr);
        out.push_back(n);
        for (int id = 0; id < n; ++id) {
            void *rec = row.get_by_id(rctx->mgr, id);
            const auto *loc = static_cast<const imx_fileloc *>(rec);
            out.insert(out.end(), {loc->fl_type, static_cast<long long>(loc->fl_id), static_cast<long long>(loc->fl_offs)});
            if (kind == OPATH_RES_CS) {
                const auto *cs = static_cast<const opath_colorspace_hl_s *>(rec);
                out.insert(out.end(), {static_cast<long long>(cs->flags), cs->base_id});
            } else if (kind == OPATH_RES_SH) {
                out.push_back(static_cast<const opath_shading_s *>(rec)->cs_id);
            }
        }
    }
    for (int i = 0; i < rctx->npages; ++i) {
        const opath_res_slot &slot = rctx->pages[i]->slot;
        out.push_back(slot.collected);
        for (int kind = 0; kind < OPATH_RES_KINDS; ++kind) {
            const int n = slot.pgmgr ? zep_opath_pg_rsrc_size(slot.pgmgr, kind) : 0;
            out.push_back(n);
            for (int j = 0; j < n; ++j) out.push_back(zep_opath_pg_rsrc_get_res_id(slot.pgmgr, kind, j));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string pdf = document(std::string(reinterpret_cast<const char *>(data), size));
    if (numbering(pdf, 0) != numbering(pdf, 1)) std::abort();
    return 0;
}
