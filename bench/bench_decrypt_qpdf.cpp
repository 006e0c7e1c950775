// The qpdf peer of bench_decrypt.cpp: the same encrypted files opened from
// memory with the password, every stream's raw data piped out
// (pipeStreamData without decoding: decrypted, still compressed). Compiled
// as C++17 (qpdf's headers do not compile as C++20 with clang).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

const std::string &zep_bench_decrypt_file(const std::string &kind);
extern const char *const zep_bench_decrypt_password;

namespace {

// Counts what reaches it.
class counter : public Pipeline {
public:
    counter() : Pipeline("count", nullptr) {}
    void write(unsigned char const *, size_t len) override { bytes += len; }
    void finish() override {}
    size_t bytes = 0;
};

void BM_DecryptStreamsQpdf(benchmark::State &state, const char *kind) {
    const std::string &file = zep_bench_decrypt_file(kind);
    if (file.empty()) {
        state.SkipWithError("qpdf or the source file is missing");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("doc.pdf", file.data(), file.size(), zep_bench_decrypt_password);
        counter c;
        for (auto &o : pdf.getAllObjects())
            if (o.isStream()) o.pipeStreamData(&c, 0, qpdf_dl_none);
        bytes = c.bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
    state.counters["stream_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_DecryptStreamsQpdf, aes256, "aes256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecryptStreamsQpdf, rc4, "rc4")->Unit(benchmark::kMillisecond);

}  // namespace
#endif
