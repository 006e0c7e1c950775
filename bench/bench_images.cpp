// Image attributes after collection against qpdf (bench_images_qpdf.cpp) on
// the same generated document in the same run: Width, Height and
// BitsPerComponent of each of 5,000 image XObjects (50 pages of 100). Both
// sides open the document and find the images outside the timed loop; the
// loop reads the three values of every image. The object-path variant reads
// "images[i]/..." where the resource pseudo objects answer.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "opath/opx_img.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "tests/support/pdf_fixture.h"

// Builds a PDF with many small image objects in memory and times reading their attributes in two
// ways: from the collected image records, and through formatted object paths.
// zep_bench_images_file() makes the document once and has external linkage, so other benchmark
// sources can use the same bytes. run_collected() does the opening, the page collection and the
// count check, then runs the given reader once per iteration. Each reader returns the sum of its
// values, which keeps the reads from being optimized away.
enum { IMAGES_PAGES = 50, IMAGES_PER_PAGE = 100 };

const std::string &zep_bench_images_file() {
    static const std::string doc = [] {
        // The first two slots are kept for the catalog and the page tree, which are filled in last
        // because the list of pages is known only then.
        std::vector<std::string> objs(2);
        // Returns the object number, which is the new size of the list: the first added body gets
        // 3.
        auto add = [&](const std::string &body) {
            objs.push_back(body);
            return static_cast<int>(objs.size());
        };
        std::string kids;
        for (int p = 0; p < IMAGES_PAGES; ++p) {
            std::string xobj, content;
            for (int i = 0; i < IMAGES_PER_PAGE; ++i) {
                // The running number varies the sizes, widths from 10 to 99 and heights from 20 to
                // 89. Image 4999 is 10 + 49 = 59 wide and 20 + 29 = 49 high.
                const int n = p * IMAGES_PER_PAGE + i;
                // Four filler bytes that must agree with the /Length 4 below. The readers ask for
                // attributes, not pixels.
                const std::string data = "xxxx";
                const int id = add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(10 + n % 90) +
                                   " /Height " + std::to_string(20 + n % 70) + " /BitsPerComponent 8 /ColorSpace "
                                   "/DeviceRGB /Filter /DCTDecode /Length 4 >>\nstream\n" + data + "\nendstream");
                // The names I0 to I99 repeat on every page, which works because each page has its
                // own resource dictionary.
                xobj += "/I" + std::to_string(i) + " " + std::to_string(id) + " 0 R ";
                content += "q 10 0 0 10 0 0 cm /I" + std::to_string(i) + " Do Q\n";
            }
            const int c = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
            kids += std::to_string(add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                                       std::to_string(c) + " 0 R /Resources << /XObject << " + xobj + ">> >> >>")) +
                    " 0 R ";
        }
        objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
        objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(IMAGES_PAGES) + " >>";
        return pdf_of_objects(objs, "%PDF-1.7");
    }();
    return doc;
}

namespace {

using zep_bas_detail::bench_core;
using zep_bas_detail::bench_with_opath;

// Opens and collects every page, then runs the timed loop.
template <class Read>
void run_collected(benchmark::State &state, Read &&read) {
    bench_core bc;
    bas_core *core = bc.core;
    std::string error;
    const bool ok = bench_with_opath(
        core, zep_bench_images_file(),
        [&](imx_opath *ctx) {
            auto *r = static_cast<opath_rctx *>(zep_opath_get_rctx(ctx));
            // Pages count from 0 here. All of them have to be collected before the count is taken,
            // as the count is checked against the whole document.
            for (int p = 0; p < IMAGES_PAGES; ++p) opath_collect_pg_hlres(r, p);
            const int n = zep_opath_res_mgrs[OPATH_RES_IM].count(r->mgr);
            // Raised before the timed loop, so an incomplete collection does not produce a figure
            // that looks faster than it is.
            if (n != IMAGES_PAGES * IMAGES_PER_PAGE) zep_bas_raise(core, BAS_E_TEXT, "images missing");
            double sum = 0;
            for (auto _ : state) sum += read(ctx, r, n);
            benchmark::DoNotOptimize(sum);
            state.counters["images"] = n;
        },
        &error);
    if (!ok) state.SkipWithError(error.c_str());
}

void BM_ImagesZepAttributes(benchmark::State &state) {
    run_collected(state, [](imx_opath *ctx, opath_rctx *r, int n) {
        double sum = 0;
        imx_object *imx = zep_opath_get_imx(ctx);
        for (int i = 0; i < n; ++i) {
            // Fetches the records by the ids 0 to n - 1, once per image, and then reads three
            // attributes from each: 15,000 reads per pass.
            auto *rec = static_cast<opath_image_hl_s *>(zep_opath_res_mgrs[OPATH_RES_IM].get_by_id(r->mgr, i));
            for (const char *a : {"Width", "Height", "BitsPerComponent"}) {
                opath_pso_out out;
                zep_opath_im_attribute(rec, imx, a, &out);
                sum += out.number;
            }
        }
        return sum;
    });
}
BENCHMARK(BM_ImagesZepAttributes)->Unit(benchmark::kMillisecond);

void BM_ImagesZepOpath(benchmark::State &state) {
    run_collected(state, [](imx_opath *ctx, opath_rctx *, int n) {
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            // The index goes into the path text, so each read includes formatting and resolving
            // its own path.
            sum += zep_imx_opath_getnum(ctx, "images[%d]/Width", i);
            sum += zep_imx_opath_getnum(ctx, "images[%d]/Height", i);
            sum += zep_imx_opath_getnum(ctx, "images[%d]/BitsPerComponent", i);
        }
        return sum;
    });
}
BENCHMARK(BM_ImagesZepOpath)->Unit(benchmark::kMillisecond);

}  // namespace
