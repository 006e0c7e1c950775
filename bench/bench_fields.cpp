// Form fields against qpdf's QPDFAcroFormDocumentHelper (bench_fields_qpdf.cpp)
// on the same generated 5,000-field form in the same run: every field's full
// name, kind and value. Both sides open the document inside the loop.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "opath/opx_opath.h"
#include "tests/support/pdf_fixture.h"

// Generates a form whose fields hang in groups under parents, then times reading three properties
// of each through path queries. The document is built once in a static string, before any timed
// loop, and the function has external linkage so that the qpdf peer can use the same bytes.
// Objects are numbered by their position in a vector, and bodies that need later numbers start as
// empty placeholders. Every pass opens the document afresh.
enum { FIELDS_GROUPS = 1000, FIELDS_PER_GROUP = 4 };  // 1,000 parents with 4 widgets: 5,000 fields

// Text fields with inherited /FT and /DA under named parents, every kid a
// widget on one of 10 pages.
const std::string &zep_bench_fields_file() {
    static const std::string doc = [] {
        std::vector<std::string> objs;
        auto add = [&](const std::string &body) {
            objs.push_back(body);
            return static_cast<int>(objs.size());
        };
        add("");  // 1: catalog
        add("");  // 2: pages
        std::vector<std::string> annots(10);
        std::string pages_kids;
        std::vector<int> page_ids;
        // Reserves objects 3 to 12 for the pages, since widgets need their page's number before
        // the /Annots lists are complete.
        for (int p = 0; p < 10; ++p) page_ids.push_back(add(""));
        std::string fields;
        for (int g = 0; g < FIELDS_GROUPS; ++g) {
            // The number the parent will get from the next add. Its widgets must follow directly:
            // group 0 is object 13 with kids 14 to 17, and group 1 is object 18.
            const int parent = static_cast<int>(objs.size()) + 1;
            std::string kids;
            for (int k = 1; k <= FIELDS_PER_GROUP; ++k) kids += std::to_string(parent + k) + " 0 R ";
            add("<< /T (group" + std::to_string(g) + ") /FT /Tx /DA (/Helv 10 Tf 0 g) /Kids [" + kids + "] >>");
            for (int k = 0; k < FIELDS_PER_GROUP; ++k) {
                // Spreads widgets over the pages in turn: g = 2, k = 3 gives 11 % 10 = 1, so page
                // object 4. Each page ends up with 400.
                const int page = page_ids[static_cast<size_t>((g * FIELDS_PER_GROUP + k) % 10)];
                const int id = add("<< /Type /Annot /Subtype /Widget /T (f" + std::to_string(k) + ") /Parent " +
                                   std::to_string(parent) + " 0 R /P " + std::to_string(page) +
                                   " 0 R /Rect [10 10 100 30] /V (value " + std::to_string(g) + "." +
                                   std::to_string(k) + ") >>");
                // Must use the same index as the page choice above, so that /P and /Annots agree.
                annots[static_cast<size_t>((g * FIELDS_PER_GROUP + k) % 10)] += std::to_string(id) + " 0 R ";
            }
            // Only parents go into /Fields; the widgets are reached through /Kids.
            fields += std::to_string(parent) + " 0 R ";
        }
        for (int p = 0; p < 10; ++p) {
            // Replaces the placeholders now that every widget is known; the -1 turns an object
            // number into an index.
            objs[static_cast<size_t>(page_ids[static_cast<size_t>(p)] - 1)] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots[static_cast<size_t>(p)] +
                "] >>";
            pages_kids += std::to_string(page_ids[static_cast<size_t>(p)]) + " 0 R ";
        }
        objs[1] = "<< /Type /Pages /Kids [" + pages_kids + "] /Count 10 >>";
        objs[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] /DA (/Helv 0 Tf 0 g) >> >>";
        return pdf_of_objects(objs, "%PDF-1.7");
    }();
    return doc;
}

namespace {

using zep_bas_detail::bench_core;
using zep_bas_detail::bench_with_opath;

void BM_FieldsZep(benchmark::State &state) {
    bench_core bc;
    const std::string &f = zep_bench_fields_file();
    size_t answers = 0;
    int fields = 0;
    for (auto _ : state) {
        std::string error;
        const bool ok = bench_with_opath(
            bc.core, f,
            [&](imx_opath *ctx) {
                const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:fields"));
                // Kept outside the lambda so that the field count can be reported after the loop.
                fields = n;
                for (int i = 0; i < n; ++i) {
                    // A full name joins the partial names with a period, so reading one for a
                    // widget involves its parent, as in group3.f2.
                    answers += std::strlen(zep_imx_opath_getstr(ctx, "fields[%d]/fullname", i));
                    answers += std::strlen(zep_imx_opath_getstr(ctx, "fields[%d]/type", i));
                    // Group parents have no /V, so the empty default lets them add 0 to the sum.
                    answers += std::strlen(zep_imx_opath_getstr_defaulted(ctx, "", "fields[%d]/value", i));
                }
            },
            &error);
        // Leaves the loop at the first failed open, so no time is reported for a document that was
        // not read.
        if (!ok) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    benchmark::DoNotOptimize(answers);
    state.counters["fields"] = fields;
}
BENCHMARK(BM_FieldsZep)->Unit(benchmark::kMillisecond);

}  // namespace
