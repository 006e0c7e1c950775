// The qpdf peer of bench_fields.cpp: the same form opened from memory, every
// form field's fully qualified name, type and value through
// QPDFAcroFormDocumentHelper. C++17 (qpdf's headers).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <string>

const std::string &zep_bench_fields_file();

namespace {

void BM_FieldsQpdf(benchmark::State &state) {
    const std::string &f = zep_bench_fields_file();
    size_t answers = 0;
    size_t fields = 0;
    for (auto _ : state) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("form.pdf", f.data(), f.size());
        QPDFAcroFormDocumentHelper form(pdf);
        auto all = form.getFormFields();
        fields = all.size();
        for (auto &field : all) {
            answers += field.getFullyQualifiedName().size();
            answers += field.getFieldType().size();
            answers += field.getValueAsString().size();
        }
    }
    benchmark::DoNotOptimize(answers);
    state.counters["fields"] = static_cast<double>(fields);
}
BENCHMARK(BM_FieldsQpdf)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
