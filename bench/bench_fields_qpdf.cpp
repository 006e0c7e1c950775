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
    for (auto _ : state) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("form.pdf", f.data(), f.size());
        QPDFAcroFormDocumentHelper form(pdf);
        for (auto &field : form.getFormFields()) {
            answers += field.getFullyQualifiedName().size();
            answers += field.getFieldType().size();
            answers += field.getValueAsString().size();
        }
    }
    benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_FieldsQpdf)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
