// The qpdf peer of bench_writer.cpp: the same N streams and dictionaries
// written by qpdf's library (linked into the benchmark binary only). Compiled
// as C++17: qpdf 11.3's JSON.hh does not compile as C++20 with clang.
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4  // the current API only
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>
#include <vector>

// Builds the same kinds of objects through qpdf and writes them to memory, once with compressed
// streams and once packed into object streams. Each iteration starts from an empty QPDF, gathers
// the objects in an array, hangs that array on the catalog and runs a writer, so building the
// object tree is part of the measured time. The texts come from the function declared here, which
// bench_writer.cpp defines, so both sides compress identical input.
const std::vector<std::string> &zep_bench_writer_contents();

namespace {

constexpr int N = 200;

void BM_qpdf_write_flate(benchmark::State &state) {
    size_t size = 0;
    for (auto _ : state) {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (int i = 0; i < N; ++i) {
            QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
            d.replaceKey("/N", QPDFObjectHandle::newInteger(i));
            d.replaceKey("/Rect", QPDFObjectHandle::parse("[0 0 10 10]"));
            // Made indirect so that the dictionary becomes a numbered object of its own and the
            // array holds a reference; a stream is always indirect, so newStream needs no such
            // step.
            kids.appendItem(pdf.makeIndirectObject(d));
            kids.appendItem(QPDFObjectHandle::newStream(
                &pdf, zep_bench_writer_contents()[static_cast<size_t>(i)]));
        }
        // reachable from the catalog, or qpdf drops them
        pdf.getRoot().replaceKey("/ZepBench", kids);
        QPDFWriter w(pdf);
        // The output target has to be chosen before write(), and the buffer can be fetched only
        // after it.
        w.setOutputMemory();
        w.setStreamDataMode(qpdf_s_compress);
        // Without object streams every dictionary is written as a plain object, as in the
        // hand-written loop.
        w.setObjectStreamMode(qpdf_o_disable);
        w.write();
        auto b = w.getBufferSharedPointer();
        size = b->getSize();
        benchmark::DoNotOptimize(b->getBuffer());
    }
    size_t total = 0;
    for (const auto &s : zep_bench_writer_contents()) total += s.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
    state.counters["pdf_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_qpdf_write_flate);

// Has to match SMALL in bench_writer.cpp for the two object-stream results to describe equal work.
constexpr int SMALL = 20000;

void BM_qpdf_write_objstm(benchmark::State &state) {
    size_t size = 0;
    for (auto _ : state) {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (int i = 0; i < SMALL; ++i) {
            QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
            d.replaceKey("/N", QPDFObjectHandle::newInteger(i));
            d.replaceKey("/Rect", QPDFObjectHandle::parse("[0 0 10 10]"));
            kids.appendItem(pdf.makeIndirectObject(d));
        }
        pdf.getRoot().replaceKey("/ZepBench", kids);
        QPDFWriter w(pdf);
        w.setOutputMemory();
        // Packs the dictionaries into object streams, which also brings a cross-reference stream,
        // since a classic table cannot address objects inside them.
        w.setObjectStreamMode(qpdf_o_generate);
        w.write();
        auto b = w.getBufferSharedPointer();
        size = b->getSize();
        benchmark::DoNotOptimize(b->getBuffer());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SMALL);
    state.counters["pdf_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_qpdf_write_objstm);

}  // namespace
#endif
