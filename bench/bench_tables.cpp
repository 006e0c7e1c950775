// Tables through include/zep.h: a generated page holding one grid of R rows
// and C columns of short cells (10-point Helvetica, rows 10.5 apart, so
// that the rows form one zone and its frame is a table), its text taken at
// granularity page with the default profile. Sizes 10 to 250 rows and 2 to
// 40 columns; the cell counts step by 10x (20, 200, 2,000, and 1,000 at
// 25 x 40 to 10,000 at 250 x 40). BM_TablePage runs with the table
// analysis and without it (tabledetect 0); the difference is what the
// tables cost.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/pdf_fixture.h"
#include "zep.h"

namespace {

std::string table_pdf(int rows, int cols) {
    std::string c = "BT /F1 10 Tf";
    const double top = 40 + 10.5 * rows;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < cols; ++k)
            c += " 1 0 0 1 " + std::to_string(36 + 60 * k) + " " + std::to_string(top - 10.5 * r) + " Tm (r" +
                 std::to_string(r) + "c" + std::to_string(k) + ") Tj";
    c += " ET";
    const std::string w = std::to_string(72 + 60 * cols), h = std::to_string(static_cast<int>(80 + 10.5 * rows));
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
          "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    f.add_stream("<< >>", c);
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

void BM_TablePage(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0)), cols = static_cast<int>(state.range(1));
    const bool tables = state.range(2) != 0;
    const std::string pdf = table_pdf(rows, cols);
    const char *opts = tables ? "granularity=page" : "granularity=page layoutanalysis={tabledetect=0}";
    ZEP *p = ZEP_new();
    ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
    const int doc = ZEP_open_document(p, "t.pdf", 0, "");
    size_t chars = 0;
    for (auto _ : state) {
        chars = 0;
        const int page = ZEP_open_page(p, doc, 1, opts);
        for (int guard = 0; guard < 1000000; ++guard) {
            int len = 0;
            const char *t = ZEP_get_text(p, page, &len);
            if (!t || len == 0) break;
            chars += static_cast<size_t>(len);
        }
        ZEP_close_page(p, page);
    }
    ZEP_close_document(p, doc);
    ZEP_delete(p);
    state.counters["cells"] = rows * cols;
    state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_TablePage)
    ->Args({10, 2, 1})
    ->Args({10, 20, 1})
    ->Args({25, 40, 1})
    ->Args({50, 40, 1})
    ->Args({250, 40, 1})
    ->Args({10, 2, 0})
    ->Args({10, 20, 0})
    ->Args({25, 40, 0})
    ->Args({50, 40, 0})
    ->Args({250, 40, 0})
    ->ArgNames({"rows", "cols", "tables"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
