// A generated PDF opened on a fresh handle, and its first page opened with
// page options. Page, document and handle are closed with the object;
// errors are ordinary outcomes and leave doc or page at -1.
#ifndef ZEP_FUZZ_FUZZ_PDF_PAGE_H
#define ZEP_FUZZ_FUZZ_PDF_PAGE_H

#include <string>

#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"

namespace zep_fuzz::detail {

struct fuzz_pdf_page {
    ZEP *p = nullptr;
    bas_core *core = nullptr;
    int doc = -1;
    int page = -1;

    fuzz_pdf_page(const std::string &pdf, const char *page_options) {
        p = ZEP_new();
        if (!p) return;
        core = p->core;
        zep_bas_try_all(core, [&] {
            zep_bas__create_memfile(core, "f.pdf", pdf.data(), pdf.size(), "");
            doc = zep_open_document_impl(p, "f.pdf", 0, "");
        });
        zep_bas_init_errnum(core);
        if (doc < 0) return;
        zep_bas_try_all(core, [&] { page = zep_open_page_impl(p, doc, 1, page_options); });
        zep_bas_init_errnum(core);
    }
    ~fuzz_pdf_page() {
        if (!p) return;
        if (doc >= 0) {
            if (page >= 0) zep_bas_try_all(core, [&] { zep_close_page_impl(p, page); });
            zep_bas_init_errnum(core);
            zep_bas_try_all(core, [&] { zep_close_document_impl(p, doc); });
        }
        ZEP_delete(p);
    }
    fuzz_pdf_page(const fuzz_pdf_page &) = delete;
    fuzz_pdf_page &operator=(const fuzz_pdf_page &) = delete;
};

}  // namespace zep_fuzz::detail

#endif
