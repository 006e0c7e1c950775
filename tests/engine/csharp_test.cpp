// The flat .NET entries from C++, where the core's try level can be seen:
// every entry closes the client frame it opened, after success and after an
// error alike.
#include <gtest/gtest.h>

#include <string>

#include "engine/zep_object.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

TEST(CsharpEntries, TryLevelStaysWhereItWas) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 /Width 2 >>");
    f.set_trailer("/Root 1 0 R");
    const std::string pdf = f.build();
    int exc = 0;
    ZEP *p = ZEP_new_csharp(&exc);
    ASSERT_NE(p, nullptr);
    ZEP_create_memfile_csharp(&exc, p, "t.pdf", 0, pdf.data(), pdf.size(), "");
    ASSERT_EQ(ZEP_open_document_csharp(&exc, p, "t.pdf", 0, ""), 0);
    const int level = p->core->priv->x_sp;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ZEP_opath_get_number_csharp(&exc, p, 0, "objects[%d]/Width", 2), 2.0);
    EXPECT_EQ(exc, 0);
    EXPECT_EQ(p->core->priv->x_sp, level);
    // the first raises (no page is open), the others meet the refusing handle
    int len = -1;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ZEP_get_text_csharp(&exc, p, 0, &len), nullptr);
    EXPECT_EQ(exc, 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(p->core->priv->x_sp, level);
    exc = 0;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ZEP_get_errnum_csharp(&exc, p), 8200);
    EXPECT_EQ(exc, 0);
    EXPECT_EQ(p->core->priv->x_sp, level);
    ZEP_delete(p);
}

}  // namespace
