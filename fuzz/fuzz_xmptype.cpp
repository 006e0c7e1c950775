// Value-type texts of PDF/A extension schemas and property names from
// documents, through the recogniser and the lookups.
#include <string>

#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_xmpschema.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = text_of(data, size);
    size_t cut = text.find('|');
    std::string a = text.substr(0, cut), b = cut == std::string::npos ? "" : text.substr(cut + 1);
    bas_xmp_is_standard_type(a.c_str());
    bas_xmp_compare_semantic(a.c_str(), b.c_str(), static_cast<int>(size & 1));
    zep_bas_xmp_find_property_by_key(a.c_str(), b.c_str());
    zep_bas_xmp_find_property_by_entry_ns(a.c_str(), b.c_str());
    return 0;
}
