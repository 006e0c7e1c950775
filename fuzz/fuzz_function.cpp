// Function objects read through object paths and evaluated: the input is a
// function dictionary and its stream data in a fixed document skeleton.
// Layout: the dictionary text, a NUL byte, then the stream data (no NUL:
// the function is a plain dictionary).
#include <cstring>
#include <string>

#include "fuzz/fuzz_opath.h"
#include "pdfimport/imx_func.h"

using namespace zep_fuzz::detail;

namespace {

// Catalog, empty page tree and object 3, with a correct cross-reference table.
std::string skeleton(const std::string &dict, const std::string *data) {
    std::string pdf = "%PDF-1.7\n";
    std::string objs[3] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", ""};
    if (data)
        objs[2] = "<< /Length " + std::to_string(data->size()) + " " + dict + " >>\nstream\n" + *data +
                  "\nendstream";
    else
        objs[2] = dict;
    size_t offsets[3];
    for (int i = 0; i < 3; ++i) {
        offsets[i] = pdf.size();
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        const std::string num = std::to_string(off);  // inputs stay far below 10^10 bytes
        pdf += std::string(10 - num.size(), '0') + num + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string dict = input.substr(0, nul);
    std::string stream;
    if (nul != std::string::npos) stream = input.substr(nul + 1);
    const std::string pdf = skeleton(dict, nul != std::string::npos ? &stream : nullptr);

    fuzz_core core;
    fuzz_opath_doc doc(core, pdf.data(), pdf.size());
    if (!doc.bound) return 0;
    core.run([&] { zep_imx_func_get_function_type(doc.ctx, "objects[3]"); });
    bas_function *f = nullptr;
    core.run([&] { f = zep_imx_func_parse_function(doc.ctx, "objects[3]"); });
    if (!f) return 0;
    static const double probes[] = {-1e300, -1, 0, 0.25, 0.5, 1, 7.5, 1e300};
    for (double x : probes) {
        for (uint32_t i = 0; i < f->num_inputs; ++i) f->in[i] = x;
        core.run([&] { zep_bas_func_calculate(core, f); });
    }
    zep_bas_func_delete(core, f);
    return 0;
}
