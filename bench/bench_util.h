// What the benchmarks share: a finished core for the library side of a pair,
// the byte count behind a throughput figure, a whole file's bytes and the
// word-finder corpus pages.
#ifndef ZEP_BENCH_BENCH_UTIL_H
#define ZEP_BENCH_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_core.h"

namespace zep_bas_detail {

// A core completed as a handle completes it. A set-up that fails stops the
// run: figures from a half-made core would mislead.
struct bench_core {
    bas_core *core;
    bench_core() {
        core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
        if (!core || zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); })) {
            std::fputs("bench: the core could not be set up\n", stderr);
            std::abort();
        }
    }
    ~bench_core() { zep_bas_delete_core(core); }
    bench_core(const bench_core &) = delete;
    bench_core &operator=(const bench_core &) = delete;
};

// bytes handled per iteration, for the throughput column
inline void set_bytes(benchmark::State &state, size_t per_iteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(per_iteration));
}

// a file's bytes, none when it cannot be read
inline std::string load_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The PDF files below dir, sorted by path.
inline std::vector<std::filesystem::path> pdf_paths(const char *dir) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".pdf") paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The word-finder corpus pages: the PDF files below ZEP_BENCH_WF_DIR (the
// first 40 by name), read into memory once.
inline const std::vector<std::string> &wf_corpus_files() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        const char *dir = std::getenv("ZEP_BENCH_WF_DIR");
        if (!dir) return out;
        std::vector<std::filesystem::path> paths = pdf_paths(dir);
        if (paths.size() > 40) paths.resize(40);
        for (const auto &path : paths) out.push_back(load_file(path.c_str()));
        return out;
    }();
    return files;
}

}  // namespace zep_bas_detail

using zep_bas_detail::bench_core;
using zep_bas_detail::wf_corpus_files;
using zep_bas_detail::load_file;
using zep_bas_detail::set_bytes;

#endif
