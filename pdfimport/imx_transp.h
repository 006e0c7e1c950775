// Whether a page uses transparency (soft masks, constant alpha below 1,
// blend modes other than Normal, transparent images), searched through its
// Form XObjects, Type 3 fonts, patterns and, on request, annotation
// appearances; and the appearance stream an annotation shows.
#ifndef ZEP_PDFIMPORT_IMX_TRANSP_H
#define ZEP_PDFIMPORT_IMX_TRANSP_H

#include <cstddef>
#include <cstdint>

#include "core/bas_geom.h"
#include "opath/opx_opath.h"

enum { IMX_TRANSP_PATH_SIZE = 4100, IMX_TRANSP_PATH_HEADROOM = 42 };

// 1 when the page ("pages[%d]") uses transparency, else 0.
int zep_imx_pg_has_transparency(imx_object *imx, imx_opath *ctx, int page, int with_annots);
// The same for any resource owner path; tag names the owner's kind in the
// log ('A' page ... 'E' appearance stream). Malformed PDF gives a warning
// and 0; other errors pass on.
int zep_imx_check_resources_for_transparency(imx_object *imx, imx_opath *ctx, int with_annots, const char *path,
                                             size_t path_len, char tag);

// 1 when the annotation dictionary at the current position has a usable
// normal appearance stream; the tokenizer is then on that stream's
// dictionary. The outputs (each optional): the normalised /Rect, the
// appearance /Matrix and the /BBox transformed by it.
int zep_imx_goto_annot_appearance_stream(imx_object *imx, bas_rect *rect, bas_matrix *matrix, bas_rect *box);

namespace zep_bas_detail {

// 2-bit states per object number: 0 not examined, 1 examined without
// transparency, 2 with it.
struct transp_cache {
    bas_core *core;
    unsigned char *bits = nullptr;
    int64_t entries = 0;
    transp_cache(bas_core *c, int64_t xref_size) : core(c) {
        entries = xref_size > 0 ? xref_size : 0;
        const size_t bytes = static_cast<size_t>((entries + 3) / 4);
        bits = static_cast<unsigned char *>(zep_bas_calloc_impl(core, bytes ? bytes : 1, "transp_cache"));
    }
    ~transp_cache() { zep_bas_free(core, bits); }
    transp_cache(const transp_cache &) = delete;
    transp_cache &operator=(const transp_cache &) = delete;
    // object numbers come from queries and may lie outside the table the
    // cache was sized by: those are never cached
    bool covers(int64_t n) const { return n >= 0 && n < entries; }
    int get(int64_t n) const {
        if (!covers(n)) return 0;
        return (bits[n / 4] >> (2 * (n % 4))) & 3;
    }
    void set(int64_t n, int state) {
        if (!covers(n)) return;
        const int shift = static_cast<int>(2 * (n % 4));
        bits[n / 4] = static_cast<unsigned char>((bits[n / 4] & ~(3 << shift)) | (state << shift));
    }
};

}  // namespace zep_bas_detail

#endif
