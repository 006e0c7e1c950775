// The flat .NET entries from C++, where the core's try level can be seen:
// every entry closes the client frame it opened, after success and after an
// error alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/zep_csharp.h"
#include "engine/zep_object.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

TEST(CsharpEntries, TryLevelStaysWhereItWas) {
    // one text run of 1,000 glyphs, all on the page: 1,000 chunks at glyph
    // granularity
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /Width 2 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6000 800] /Contents 4 0 R "
          "/Resources << /Font << /F1 5 0 R >> >> >>");
    f.add_stream("<< >>", "BT /F1 10 Tf 10 10 Td (" + std::string(1000, 'a') + ") Tj ET");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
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

    const int page = ZEP_open_page_csharp(&exc, p, 0, 1, "granularity=glyph");
    ASSERT_GE(page, 0);
    int len = -1;
    for (int i = 0; i < 1000; ++i) {
        const char *text = ZEP_get_text_csharp(&exc, p, page, &len);
        ASSERT_NE(text, nullptr) << i;
        ASSERT_EQ(std::string(text, static_cast<size_t>(len)), "a") << i;
    }
    EXPECT_EQ(ZEP_get_text_csharp(&exc, p, page, &len), nullptr);  // the end
    EXPECT_EQ(exc, 0);
    EXPECT_EQ(p->core->priv->x_sp, level);

    // the first raises (no such page), the others meet the refusing handle
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ZEP_get_text_csharp(&exc, p, page + 7, &len), nullptr);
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

// The wrapper hands its name in a buffer of its own: an error names what the
// buffer holds now, though the same pointer came before.
TEST(CsharpEntries, PathCheckNamesTheCallerOfNow) {
    ZEP *p = ZEP_new();
    char name[32] = "FirstCaller";
    std::string msg;
    const int err = raised(p, [&] {
        EXPECT_EQ(zep_csharp_path_ok(p, name, "pages[%d]"), 1);
        std::snprintf(name, sizeof name, "%s", "SecondCaller");
        zep_csharp_path_ok(p, name, "pages[%q]");
    }, &msg);
    EXPECT_NE(err, 0) << msg;
    EXPECT_STREQ(ZEP_get_apiname(p), "SecondCaller");
    ZEP_delete(p);
}
