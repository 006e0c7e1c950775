// Page lookup over a generated document of 100,000 pages (a balanced tree
// of fanout 10): every page looked up in order and in random order, from
// the open document, and once the tree is cached; against qpdf's library
// (getAllPages, then an index; bench_pagetree_qpdf.cpp) in the same run.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "tests/support/pdf_fixture.h"

// Builds one large PDF in memory and times looking up its pages by number, in ascending and in
// shuffled order. The file and both orders are function statics, made on first use and then shared
// by every benchmark, including those in another source file. open_doc opens the file through a
// memory file held by the core, and its all method runs one complete pass of lookups. One
// benchmark makes a new open_doc in each iteration; the other keeps one and repeats the pass on
// it.
enum { BENCH_PAGES = 100000 };

// The file and the page orders, shared with the qpdf side.
const std::string &zep_bench_pagetree_file() {
    static const std::string file = [] {
        pdf_fixture f;
        f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // Objects 1 and 2 are kept for the catalog and the root node, so the pages take 3 to
        // 100002 and the inner nodes follow.
        int next = 3;
        // Each entry pairs an object number with the number of pages at or below it; a page counts
        // as 1.
        std::vector<std::pair<int, int>> level;
        for (int k = 0; k < BENCH_PAGES; ++k) {
            f.put(next, "<< /Type /Page /MediaBox [0 0 612 792] /Contents 1 0 R >>");
            level.push_back({next++, 1});
        }
        // Each round groups the nodes by ten under new parents: 100000 pages give 10000 nodes,
        // then 1000, 100 and 10. The loop stops there, and those ten, with 10000 pages each,
        // become the root's kids.
        while (level.size() > 10) {
            std::vector<std::pair<int, int>> up;
            for (size_t i = 0; i < level.size(); i += 10) {
                std::string kids;
                int count = 0;
                // The bound lets a last group hold fewer than ten when the level doesn't divide
                // evenly.
                for (size_t j = i; j < std::min(level.size(), i + 10); ++j) {
                    kids += std::to_string(level[j].first) + " 0 R ";
                    count += level[j].second;
                }
                f.put(next, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
                up.push_back({next++, count});
            }
            level.swap(up);
        }
        std::string kids;
        for (auto &l : level) kids += std::to_string(l.first) + " 0 R ";
        // The root is written last, once its kids have numbers, but under number 2, which the
        // catalog already refers to.
        f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(BENCH_PAGES) + " >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }();
    return file;
}

// Page numbers start at 1, so entry k of the ascending order holds k + 1. The shuffled order is a
// permutation of it from a fixed seed, so each page still comes up exactly once and runs of the
// same build use the same order.
const std::vector<int> &zep_bench_pagetree_order(bool random) {
    static const std::vector<int> in_order = [] {
        std::vector<int> v(BENCH_PAGES);
        for (int k = 0; k < BENCH_PAGES; ++k) v[static_cast<size_t>(k)] = k + 1;
        return v;
    }();
    static const std::vector<int> shuffled = [] {
        std::vector<int> v = in_order;
        std::mt19937 rng(11);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return random ? shuffled : in_order;
}

namespace {

using zep_bas_detail::bench_core;

// Owns the import object and deletes it at the end of its scope. Copying is disabled because two
// copies would delete the same object. A failed open aborts the program, so no benchmark goes on
// with a half-opened document.
struct open_doc {
    bas_core *core;
    imx_object *imx = nullptr;
    explicit open_doc(bas_core *c) : core(c) {
        const std::string &bytes = zep_bench_pagetree_file();
        if (zep_bas_try_all(core, [&] {
                // The memory file belongs to the core and outlives this object, so a second
                // open_doc on the same core finds it and creates nothing.
                if (!zep_bas_find_memfile(core, "pages.pdf"))
                    zep_bas__create_memfile(core, "pages.pdf", bytes.data(), bytes.size(), "");
                const bas_memfile *m = zep_bas_find_memfile(core, "pages.pdf");
                bas_file *f =
                    zep_bas_fopen(core, "pages.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
                if (!f) zep_bas_rethrow(core);
                imx = zep_imx_new(core);
                zep_imx_src_make(imx, f, "", 2);
            })) {
            std::fprintf(stderr, "bench: %s\n", zep_bas_get_errmsg(core));
            std::abort();
        }
    }
    ~open_doc() { zep_imx_delete(imx); }
    open_doc(const open_doc &) = delete;
    open_doc &operator=(const open_doc &) = delete;
    void all(const std::vector<int> &order) {
        // One guard surrounds the whole pass, so its cost is paid once and not for each of the
        // 100000 lookups.
        if (zep_bas_try_all(core, [&] {
                for (int n : order) benchmark::DoNotOptimize(zep_imx_get_page(imx, n));
            }))
            std::abort();
    }
};

// Open, then every page once (the walk reads the tree as it goes).
void BM_PageTreeOpenAndLookUp(benchmark::State &state) {
    bench_core bc;
    const auto &order = zep_bench_pagetree_order(state.range(0) != 0);
    for (auto _ : state) {
        // The document is destroyed at the end of each iteration, so closing it is timed too and
        // the next pass starts without its cached tree.
        open_doc d(bc.core);
        d.all(order);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * BENCH_PAGES);
}
BENCHMARK(BM_PageTreeOpenAndLookUp)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

// Every page once more, the tree and the page records cached.
void BM_PageTreeCachedLookUp(benchmark::State &state) {
    bench_core bc;
    const auto &order = zep_bench_pagetree_order(state.range(0) != 0);
    open_doc d(bc.core);
    // This untimed pass fills the caches; without it the first timed pass would also read the
    // tree.
    d.all(order);
    for (auto _ : state) d.all(order);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * BENCH_PAGES);
}
BENCHMARK(BM_PageTreeCachedLookUp)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

}  // namespace
