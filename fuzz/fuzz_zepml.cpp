// ZEPML of hostile documents: two leading bytes choose the page options
// (the first the granularity of page 1, each later page taking the next,
// and with 0x80 the line element; the second the glyph details, a bit per
// detail), the rest is a PDF, opened with ZEPML output in memory and a
// password option; its first pages (capped) are written, then the trailer.
// A PDF part whose first line starts with "#opts " adds the rest of that
// line to the open options (none that name a file: the run writes nothing
// to disk). Whatever the document holds, the output must be
// well-formed XML (checked with expat) and must not show the password.
// Errors are ordinary outcomes; a crash, a leak, undefined behaviour, a
// malformed output or the password in it is a finding.
#include <expat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zep.h"

namespace {

const char *const PASSWORD = "Pw0rdSecret";
constexpr int MAX_PAGES = 4;

// Runs body in a client frame; true when it raised (the handle is then
// retired).
template <class Body>
bool failed(ZEP *p, Body &&body) {
    volatile bool bad = false;
    ZEP_TRY(p) { body(); }
    ZEP_CATCH(p) { bad = true; }
    return bad;
}

void take(ZEP *p, int doc, std::string &out) {
    int len = 0;
    const char *x = ZEP_get_zepml(p, doc, &len, "");
    if (x && len > 0) out.append(x, static_cast<size_t>(len));
}

// The options of an "#opts " line; empty when there is none or it names a file.
std::string extra_options(const uint8_t *&data, size_t &size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    if (size < 6 || std::memcmp(bytes, "#opts ", 6) != 0) return "";
    const void *nl = std::memchr(bytes, '\n', size < 1024 ? size : 1024);
    if (!nl) return "";
    const size_t len = static_cast<size_t>(static_cast<const char *>(nl) - bytes);
    std::string opts(bytes + 6, len - 6);
    data += len + 1;
    size -= len + 1;
    std::string lower = opts;
    for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.find("filename") != std::string::npos || opts.find('\0') != std::string::npos) return "";
    return opts;
}

const char *const GRANULARITIES[] = {"glyph", "word", "line", "zone", "page"};
const char *const DETAILS[] = {"geometry", "font", "textcolor", "sup", "sub", "dropcap", "shadow", "dehyphenation"};

// The option list of page n from the two leading bytes.
std::string page_options(uint8_t mode, uint8_t details, int n) {
    std::string o = std::string("granularity=") + GRANULARITIES[(mode % 5 + static_cast<unsigned>(n) - 1) % 5] +
                    " zepml={glyphdetails={";
    for (unsigned b = 0; b < 8; ++b) o += std::string(DETAILS[b]) + ((details >> b) & 1 ? "=true " : "=false ");
    o += "}";
    if (mode & 0x80) o += " elements={line}";
    return o + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *input_data = data;
    const size_t input_size = size;
    if (size < 2) return 0;
    const uint8_t mode = data[0], details = data[1];
    data += 2;
    size -= 2;
    const std::string extra = extra_options(data, size);
    std::string pageopts[MAX_PAGES + 1];
    for (int n = 1; n <= MAX_PAGES; ++n) pageopts[n] = page_options(mode, details, n);
    ZEP *p = ZEP_new();
    if (!p) return 0;
    std::string out;
    bool complete = false;
    ZEP_create_memfile(p, "f.pdf", 0, data, static_cast<long long>(size), "");
    // nothing with a destructor may live inside the client frame: an error
    // leaves it by a jump
    const std::string opts = std::string("password=") + PASSWORD + " zepml={} " + extra;
    const bool bad = failed(p, [&] {
        const int doc = ZEP_open_document(p, "f.pdf", 0, opts.c_str());
        if (doc < 0) return;
        take(p, doc, out);
        const int pages = static_cast<int>(ZEP_opath_get_number(p, doc, "length:pages"));
        for (int n = 1; n <= pages && n <= MAX_PAGES; ++n) {
            ZEP_process_page(p, doc, n, pageopts[n].c_str());
            take(p, doc, out);
        }
        ZEP_process_page(p, doc, 0, "zepml={trailer}");
        take(p, doc, out);
        ZEP_close_document(p, doc);
        complete = true;
    });
    ZEP_delete(p);
    if (bad || !complete) return 0;
    // the document may hold the word itself (the fuzzer learns it)
    const std::string input(reinterpret_cast<const char *>(input_data), input_size);
    if (out.find(PASSWORD) != std::string::npos && input.find(PASSWORD) == std::string::npos) std::abort();
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    if (!parser) return 0;
    const XML_Status st = XML_Parse(parser, out.data(), static_cast<int>(out.size()), 1);
    const XML_Error err = XML_GetErrorCode(parser);
    XML_ParserFree(parser);
    if (st != XML_STATUS_OK && err != XML_ERROR_NO_MEMORY) std::abort();
    return 0;
}
