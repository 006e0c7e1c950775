// The wildcard matcher: the input is "text\npattern".
#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

// Splits the input at its first newline and matches the halves in both orders, so each serves once
// as the pattern.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string all = text_of(data, size);
    size_t nl = all.find('\n');
    std::string text = all.substr(0, nl);
    // Without a newline the pattern is empty and text holds the whole input.
    std::string pattern = nl == std::string::npos ? std::string() : all.substr(nl + 1);
    fuzz_core core;
    core.run([&] { zep_bas_match_string(core, text.c_str(), pattern.c_str()); });
    core.run([&] { zep_bas_match_string(core, pattern.c_str(), text.c_str()); });
    return 0;
}
