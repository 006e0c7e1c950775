// Zone combining through include/zep.h: a page of 300 lines that form one
// zone returns all its text at default options, and the interrupt callback
// is asked a bounded number of times on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/pdf_fixture.h"
#include "zep.h"

namespace {

std::string many_lines_pdf(int lines) {
    std::string content = "BT /F1 5 Tf 5.2 TL 72 1950 Td";
    for (int i = 0; i < lines; ++i) content += " (line " + std::to_string(i) + " of the zone) Tj T*";
    content += " ET";
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 2000] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    f.add_stream("<< >>", content);
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

struct input {
    const std::string *pdf;
    size_t pos;
    long polls;
};

size_t read_proc(void *opaque, void *buffer, size_t size) {
    auto *in = static_cast<input *>(opaque);
    const size_t n = std::min(size, in->pdf->size() - std::min(in->pos, in->pdf->size()));
    std::memcpy(buffer, in->pdf->data() + in->pos, n);
    in->pos += n;
    return n;
}

int seek_proc(void *opaque, long long offset) {
    auto *in = static_cast<input *>(opaque);
    if (offset < 0 || static_cast<size_t>(offset) > in->pdf->size()) return -1;
    in->pos = static_cast<size_t>(offset);
    return 0;
}

int count_proc(void *opaque, int) {
    ++static_cast<input *>(opaque)->polls;
    return 0;
}

TEST(WfCombineApi, ZoneOfThreeHundredLines) {
    const std::string pdf = many_lines_pdf(300);
    input in{&pdf, 0, 0};
    ZEP *p = ZEP_new();
    ASSERT_NE(p, nullptr);
    static std::string text;
    static volatile int err;
    text.clear();
    err = 0;
    ZEP_TRY(p) {
        ZEP_set_option(p, "inputcallbackperiod=1");
        const int doc = ZEP_open_document_interrupt(p, &in, static_cast<long long>(pdf.size()), read_proc, seek_proc,
                                                    count_proc, "engines={noimage}");
        const int page = ZEP_open_page(p, doc, 1, "");
        int len = 0;
        while (const char *t = ZEP_get_text(p, page, &len)) {
            if (!len) break;
            text.append(t, static_cast<size_t>(len));  // a word a chunk
            text += ' ';
        }
        ZEP_close_page(p, page);
        ZEP_close_document(p, doc);
    }
    ZEP_CATCH(p) { err = ZEP_get_errnum(p); }
    ZEP_delete(p);
    ASSERT_EQ(err, 0);
    ASSERT_GT(text.size(), 0u);
    for (int i : {0, 1, 253, 254, 299}) {
        const std::string line = "line " + std::to_string(i) + " of the zone";
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // one call per 1000 ticks; the row building of the zone's frame is
    // bounded by its 254 rows times the 300 lines (92 calls measured)
    EXPECT_GT(in.polls, 0);
    EXPECT_LT(in.polls, 2000) << in.polls;
}

}  // namespace
