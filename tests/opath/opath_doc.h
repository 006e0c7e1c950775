// A query context bound to a fixture document, and the documents the
// object-path tests share.
#ifndef ZEP_TESTS_OPATH_OPATH_DOC_H
#define ZEP_TESTS_OPATH_OPATH_DOC_H

#include <gtest/gtest.h>

#include <string>

#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"

struct opath_doc {
    imx_opened doc;
    imx_opath *ctx = nullptr;
    int bind_result = -1;

    // required: the mode asked for; ready(): when set, the properties are
    // changed before binding (the encryption facts of the document)
    template <class Prepare>
    opath_doc(bas_core *core, const std::string &bytes, int required, Prepare &&prepare,
              const opath_ctl *ctl = nullptr)
        : doc(core, bytes) {
        EXPECT_EQ(doc.err, 0) << doc.msg;
        prepare(doc.props());
        bool failed = zep_bas_try_all(core, [&] { ctx = zep_imx_opath_new(core); });
        EXPECT_FALSE(failed);
        opath_ctl dflt;
        zep_imx_init_opathctl(&dflt);
        bind_result = zep_imx_opath_openimx(ctx, doc.imx, required, ctl ? ctl : &dflt);
    }
    opath_doc(bas_core *core, const std::string &bytes) : opath_doc(core, bytes, 2, [](imx_doc_props &) {}) {}
    ~opath_doc() { zep_imx_opath_delete(ctx); }
    opath_doc(const opath_doc &) = delete;
    opath_doc &operator=(const opath_doc &) = delete;
    operator imx_opath *() const { return ctx; }
};

// Catalog 1, pages 2; objects from 3 on are the caller's.
inline pdf_fixture opath_base_doc(const std::string &catalog_extra = "") {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.set_trailer("/Root 1 0 R");
    return f;
}

#endif
