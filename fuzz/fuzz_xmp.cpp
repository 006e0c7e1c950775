// XMP parsing of arbitrary bytes, in one piece and as a stream of blocks,
// then the lookups over whatever tree came out: an error is an ordinary
// outcome, a crash, a leak or undefined behaviour is a finding.
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpparse.h"

using namespace zep_fuzz::detail;

namespace {

struct reader {
    const uint8_t *data;
    size_t size;
    size_t step;
    static long read(void *o, void *buf, size_t n) {
        auto *r = static_cast<reader *>(o);
        size_t k = r->size < n ? r->size : n;
        if (k > r->step) k = r->step;
        std::memcpy(buf, r->data, k);
        r->data += k;
        r->size -= k;
        return static_cast<long>(k);
    }
};

void lookups(bas_xmp_packet *p) {
    zep_bas_xmp_get_entry_value(p, "part", "pdfaid");
    zep_bas_xmp_get_entry_value(p, "Title", nullptr);
    zep_bas_xmp_get_uniq_node_value(p, nullptr, "GTS_PDFXVersion", "http://www.npes.org/pdfx/ns/id/");
    int64_t a = 0, b = 0;
    zep_bas_xmp_get_offsets(p, "part", "http://www.aiim.org/pdfa/ns/id/", &a, &b);
    zep_bas_xmp_remove_node_from_packet(p, "http://purl.org/dc/elements/1.1/", "title");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    const unsigned sel = take_byte(data, size);
    bas_xmp_packet *p = nullptr;
    core.run([&] { p = zep_bas_xmp_create_empty_packet(core, sel & 3, 1 + ((sel >> 2) & 1), 1 + ((sel >> 3) & 1), (sel >> 4) & 1, (sel >> 5) & 1); });
    if (!p) return 0;
    core.run([&] { zep_bas_xmp_add_xml_to_packet(p, 0x20002, reinterpret_cast<const char *>(data), size, nullptr); });
    core.run([&] { lookups(p); });
    // the same bytes again as a stream in short blocks, into the same packet
    reader r{data, size, (sel & 0x40) ? 7u : 2048u};
    core.run([&] { zep_bas_xmp_add_xmlstream_to_packet(p, 0x80002, &r, reader::read, nullptr); });
    core.run([&] { lookups(p); });
    zep_bas_xmp_delete_packet(p);
    return 0;
}
