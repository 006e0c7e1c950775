// Small PDF files for the fuzz targets that drive the public functions:
// objects numbered from 1 in order, a classic cross-reference table.
#ifndef ZEP_FUZZ_FUZZ_PDF_H
#define ZEP_FUZZ_FUZZ_PDF_H

#include <cstdio>
#include <string>
#include <vector>

namespace zep_fuzz::detail {

inline std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline std::string pdf_of(const std::vector<std::string> &objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> at;
    for (size_t i = 0; i < objects.size(); ++i) {
        at.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : at) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace zep_fuzz::detail

#endif
