// The qpdf peer of bench_copy.cpp: a file read from memory and written
// whole by QPDFWriter with its streams preserved and no object streams.
// Compiled as C++17 (qpdf's headers).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>

// The size of the copy, or 0 when qpdf refuses the file or warns.
size_t zep_bench_qpdf_copy(const std::string &name, const std::string &bytes) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size());
        QPDFWriter w(pdf);
        w.setOutputMemory();
        w.setStreamDataMode(qpdf_s_preserve);
        w.setObjectStreamMode(qpdf_o_disable);
        w.write();
        if (pdf.anyWarnings()) return 0;
        return w.getBufferSharedPointer()->getSize();
    } catch (...) {
        return 0;
    }
}
#endif
