// Document pseudo objects against qpdf's helpers (bench_docpso_qpdf.cpp) on
// the same generated document in the same run: every names/Dests[i].key of a
// 50,000-entry name tree read in order (QPDFNameTreeObjectHelper), the level
// and title of each item of a 20,000-item outline (QPDFOutlineDocumentHelper)
// and the label of each of 10,000 pages (QPDFPageLabelDocumentHelper). Both
// sides open the document inside the loop.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_nav.h"
#include "tests/support/pdf_fixture.h"

// Builds one large PDF in memory and times three kinds of path query against it. The text sits in
// a function-local static, so the first caller builds it and later callers, the qpdf side
// included, get the very same bytes. Each benchmark passes a query lambda to a shared runner,
// which fetches the document before its timed loop, then opens it and runs the lambda in every
// pass. The lambdas return sums that the runner keeps in use, so the compiler cannot drop the
// lookups.
enum { DOCPSO_PAGES = 10000, DOCPSO_DESTS = 50000, DOCPSO_TOP = 200, DOCPSO_CHILDREN = 99 };

// The shared document: pages, labels in ranges of 100 pages, a two-level
// Dests tree of 500 leaves, an outline of 200 items with 99 children each.
const std::string &zep_bench_docpso_file() {
    static const std::string doc = [] {
        std::vector<std::string> objs;
        // Returns the 1-based number of the object just added, ready for an "n 0 R" reference.
        // Numbers follow from position in the vector, so inserting a body earlier shifts every
        // later one.
        auto add = [&](const std::string &body) {
            objs.push_back(body);
            return static_cast<int>(objs.size());
        };
        add("");  // 1: catalog, filled below
        add("");  // 2: pages
        std::string kids;
        for (int i = 0; i < DOCPSO_PAGES; ++i)
            kids += std::to_string(add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")) + " 0 R ";
        objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(DOCPSO_PAGES) + " >>";
        const char *styles[] = {"/D", "/r", "/R", "/a", "/A"};
        std::string nums;
        // The style cycles with the range number: i = 300 gives (300 / 100) % 5 = 3, so /a with
        // the prefix p300-.
        for (int i = 0; i < DOCPSO_PAGES; i += 100)
            nums += std::to_string(i) + " << /S " + styles[(i / 100) % 5] + " /P (p" + std::to_string(i) + "-) >> ";
        std::string leaves;
        const int per_leaf = DOCPSO_DESTS / 500;
        char key[16];
        for (int l = 0; l < 500; ++l) {
            std::string names;
            std::string first, last;
            for (int j = 0; j < per_leaf; ++j) {
                // Zero padding makes byte order equal numeric order, which the sorted keys and
                // /Limits of a name tree rely on. Leaf 2 runs from d0000200 to d0000299.
                std::snprintf(key, sizeof key, "d%07d", l * per_leaf + j);
                if (j == 0) first = key;
                last = key;
                // Pages start at object 3 and the targets wrap around them: entry 10001 points to
                // 3 + 1 = 4.
                names += std::string("(") + key + ") [" + std::to_string(3 + (l * per_leaf + j) % DOCPSO_PAGES) +
                         " 0 R /Fit] ";
            }
            leaves += std::to_string(add("<< /Limits [(" + first + ") (" + last + ")] /Names [" + names + "] >>")) +
                      " 0 R ";
        }
        const int dests = add("<< /Kids [" + leaves + "] >>");
        const int outlines = add("");
        // Outline items refer forward to items not yet added, so their numbers are computed from
        // here. No other object may be added until the loop below ends. With the present constants
        // base is 10505.
        const int base = static_cast<int>(objs.size()) + 1;  // first item
        const int block = 1 + DOCPSO_CHILDREN;
        for (int t = 0; t < DOCPSO_TOP; ++t) {
            // A top item is followed directly by its children: item 0 is object 10505, its
            // children are 10506 to 10604, and item 1 is 10605.
            const int id = base + t * block;
            std::string item = "<< /Title (Top " + std::to_string(t) + ") /Parent " + std::to_string(outlines) +
                               " 0 R /First " + std::to_string(id + 1) + " 0 R /Last " +
                               std::to_string(id + DOCPSO_CHILDREN) + " 0 R /Dest [" + std::to_string(3 + t) +
                               " 0 R /Fit]";
            if (t + 1 < DOCPSO_TOP) item += " /Next " + std::to_string(id + block) + " 0 R";
            add(item + " >>");
            for (int c = 1; c <= DOCPSO_CHILDREN; ++c) {
                std::string child = "<< /Title (Item " + std::to_string(c) + ") /Parent " + std::to_string(id) +
                                    " 0 R /Dest [" + std::to_string(c) + " /Fit]";
                if (c < DOCPSO_CHILDREN) child += " /Next " + std::to_string(id + c + 1) + " 0 R";
                add(child + " >>");
            }
        }
        // The last top item is 10505 + 199 * 100 = 30405. Subtracting one from outlines turns an
        // object number into a vector index.
        objs[static_cast<size_t>(outlines - 1)] = "<< /First " + std::to_string(base) + " 0 R /Last " +
                                                  std::to_string(base + (DOCPSO_TOP - 1) * block) + " 0 R >>";
        // The catalog comes last because it needs the numbers of the name tree root and the
        // outline root.
        objs[0] = "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [" + nums + "] >> /Names << /Dests " +
                  std::to_string(dests) + " 0 R >> /Outlines " + std::to_string(outlines) + " 0 R >>";
        return pdf_of_objects(objs, "%PDF-1.7");
    }();
    return doc;
}

namespace {

using zep_bas_detail::bench_core;
using zep_bas_detail::bench_with_opath;

template <class Query>
void run_zep(benchmark::State &state, Query &&query) {
    bench_core bc;
    bas_core *core = bc.core;
    // Fetched ahead of the loop, so generating the document is never timed.
    const std::string &f = zep_bench_docpso_file();
    size_t answers = 0;
    for (auto _ : state) {
        std::string error;
        // A failed open reports its error text and returns, as SkipWithError alone does not leave
        // the loop body.
        if (!bench_with_opath(core, f, [&](imx_opath *ctx) { answers += query(ctx); }, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    benchmark::DoNotOptimize(answers);
}

void BM_DocPsoZepNameTree(benchmark::State &state) {
    run_zep(state, [](imx_opath *ctx) {
        size_t a = 0;
        // The length is asked again in each pass, so finding the entry count is part of the
        // measured time.
        const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:names/Dests"));
        for (int i = 0; i < n; ++i) a += std::strlen(zep_imx_opath_getstr(ctx, "names/Dests[%d].key", i));
        return a;
    });
}
BENCHMARK(BM_DocPsoZepNameTree)->Unit(benchmark::kMillisecond);

void BM_DocPsoZepOutline(benchmark::State &state) {
    run_zep(state, [](imx_opath *ctx) {
        size_t a = 0;
        const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:bookmarks"));
        for (int i = 0; i < n; ++i) {
            a += static_cast<size_t>(zep_imx_opath_getnum(ctx, "bookmarks[%d]/level", i));
            a += std::strlen(zep_imx_opath_getstr(ctx, "bookmarks[%d]/Title", i));
        }
        return a;
    });
}
BENCHMARK(BM_DocPsoZepOutline)->Unit(benchmark::kMillisecond);

void BM_DocPsoZepLabels(benchmark::State &state) {
    run_zep(state, [](imx_opath *ctx) {
        size_t a = 0;
        const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages"));
        for (int i = 0; i < n; ++i) a += std::strlen(zep_imx_opath_getstr(ctx, "pages[%d]/label", i));
        return a;
    });
}
BENCHMARK(BM_DocPsoZepLabels)->Unit(benchmark::kMillisecond);

}  // namespace
