// Merging of fragmented images: a 4,000 x 4,000 RGB picture drawn as 400
// Flate strips of 10 rows at 72 ppi, opened (which merges the strips) and
// written as one TIFF, against poppler's `pdftoppm -tiff` rendering the same
// region at the same resolution in the same run: the peer that makes the
// same pixels from the pieces. Throughput counts the merged image's bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "engine/zep_page.h"
#include "images/ip_image.h"
#include "images/ip_output.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_tempdir.h"

namespace {

// 4000 / 400 gives 10 rows a strip. The page and image dictionaries and the cm matrix below repeat
// 4000 and 10 as literals, so a change here must be made there too, and STRIPS must divide N
// evenly.
constexpr int N = 4000, STRIPS = 400, ROWS = N / STRIPS;

// Built on the first call and kept, so both benchmarks read the same bytes.
const std::string &strip_pdf() {
    static const std::string pdf = [] {
        // Slots for objects 1 to 4, filled after the loop once the strips' names and the content
        // length are known. Strip s becomes object s + 5.
        std::vector<std::string> objs(4);
        std::string xobjects, content;
        for (int s = 0; s < STRIPS; ++s) {
            std::string rgb;
            rgb.reserve(static_cast<size_t>(N) * ROWS * 3);
            // y counts rows of the whole picture, so the gradients run on across strip borders.
            // The largest value is 7998 / 32 = 249, which fits a byte.
            for (int y = s * ROWS; y < (s + 1) * ROWS; ++y)
                for (int x = 0; x < N; ++x)
                    rgb += {static_cast<char>(x / 16), static_cast<char>(y / 16), static_cast<char>((x + y) / 32)};
            // n goes in as the worst-case size and comes back as the real one; the resize below
            // trims z so that /Length matches the data.
            uLongf n = compressBound(rgb.size());
            std::string z(n, '\0');
            compress2(reinterpret_cast<Bytef *>(z.data()), &n, reinterpret_cast<const Bytef *>(rgb.data()), rgb.size(), 6);
            z.resize(n);
            objs.push_back("<< /Type /XObject /Subtype /Image /Width 4000 /Height 10 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8 /Filter /FlateDecode /Length " +
                           std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream");
            xobjects += "/S" + std::to_string(s) + " " + std::to_string(objs.size()) + " 0 R ";
            // PDF's y axis points up: strip 0 sits at 3990 and strip 399 at 0, edge to edge. q and
            // Q keep the matrices from multiplying up.
            content += "q 4000 0 0 10 0 " + std::to_string(N - (s + 1) * ROWS) + " cm /S" + std::to_string(s) + " Do Q\n";
        }
        objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
        objs[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        objs[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4000 4000] /Contents 4 0 R /Resources << /XObject << " +
                  xobjects + ">> >> >>";
        objs[3] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
        return pdf_of_objects(objs);
    }();
    return pdf;
}

constexpr size_t MERGED_BYTES = static_cast<size_t>(N) * N * 3;

void BM_MergeStrips_zep(benchmark::State &state) {
    const temp_dir dir;
    const std::string file = dir.put("strips.pdf", strip_pdf());
    const std::string out = dir.path + "/merged";
    int images = 0;
    for (auto _ : state) {
        // Counted afresh each round, so the check after the loop judges the last one. An error
        // raised in the body leaves the count short, and ZEP_delete still runs.
        images = 0;
        ZEP *p = ZEP_new();
        zep_bas_try_all(p->core, [&] {
            const int doc = zep_open_document_impl(p, file.c_str(), 0, "");
            const int page = zep_open_page_impl(p, doc, 1, "");
            while (const zep_image_info *info = zep__get_image_info(p, page, -1)) {
                const std::string opts = "filename={" + out + "}";
                if (zep__write_image_file(p, doc, info->imageid, opts.c_str()) == ZEP_IMG_TIFF) ++images;
            }
            zep_close_page_impl(p, page);
        });
        ZEP_delete(p);
    }
    if (images != 1) state.SkipWithError("the strips did not merge into one image");
    zep_bas_detail::set_bytes(state, MERGED_BYTES);
}

void BM_MergeStrips_pdftoppm(benchmark::State &state) {
    const temp_dir dir;
    const std::string file = dir.put("strips.pdf", strip_pdf());
    // At 72 ppi one point is one pixel, so the page comes out at 4000 x 4000.
    const std::string cmd = "pdftoppm -tiff -r 72 -x 0 -y 0 -W 4000 -H 4000 '" + file + "' '" + dir.path + "/p' 2>/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("pdftoppm failed");
    zep_bas_detail::set_bytes(state, MERGED_BYTES);
}

}  // namespace

// Wall time, because pdftoppm works in a child process whose CPU time this process's clock would
// miss.
BENCHMARK(BM_MergeStrips_zep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeStrips_pdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime();
