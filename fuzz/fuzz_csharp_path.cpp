// The object-path entries of the .NET binding with a hostile path format and
// its one int: whatever the format asks for, nothing but the int is read.
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "zep.h"

using namespace zep_fuzz::detail;

namespace {

const char doc[] =
    "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 /S (text) >>\nendobj\n"
    "xref\n0 3\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000058 00000 n\r\n"
    "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n120\n%%EOF\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned which = take_byte(data, size);
    const int arg = static_cast<int>(take_byte(data, size)) - 8;
    const std::string path = text_of(data, size);
    // one handle while it works; a flagged error leaves it refusing: a new one
    static ZEP *p = nullptr;
    static int d = -1;
    int exc = 0;
    if (!p) {
        p = ZEP_new_csharp(&exc);
        if (!p) return 0;
        ZEP_create_memfile_csharp(&exc, p, "d.pdf", 0, doc, sizeof doc - 1, "");
        d = ZEP_open_document_csharp(&exc, p, "d.pdf", 0, "");
    }
    int len = 0;
    switch (which % 3) {
    case 0:
        ZEP_opath_get_number_csharp(&exc, p, d, path.c_str(), arg);
        break;
    case 1:
        ZEP_opath_get_string_csharp(&exc, p, d, path.c_str(), arg);
        break;
    default:
        ZEP_opath_get_stream_csharp(&exc, p, d, &len, "", path.c_str(), arg);
        break;
    }
    if (exc) {
        ZEP_delete(p);
        p = nullptr;
    }
    return 0;
}
