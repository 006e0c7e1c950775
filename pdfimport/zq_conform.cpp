// Conformance identification from the document's XMP packet and /Info.
#include "pdfimport/imx_conform.h"

#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_errnum.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpparse.h"

namespace {

// Identification schema namespaces; the PDF/VCR one is unconfirmed.
const char *const ns_pdfe = "http://www.aiim.org/pdfe/ns/id/";
const char *const ns_pdfx = "http://www.npes.org/pdfx/ns/id/";
const char *const ns_pdfvt = "http://www.npes.org/pdfvt/ns/id/";
const char *const ns_pdfvcr = "http://www.npes.org/pdfvcr/ns/id/";
const char *const ns_pdfua = "http://www.aiim.org/pdfua/ns/id/";

// The number beside a string is the code that the matching getter hands out. Zero belongs to the
// closing nullptr row and stands for no identification, so a new entry needs a positive number.
// Callers see the numbers, so existing ones must keep their values.
const bas_keyword pdfx_mappings[] = {
    {"PDF/X-1:2001", 1}, {"PDF/X-1a:2001", 2}, {"PDF/X-1a:2003", 3}, {"PDF/X-2:2003", 4},
    {"PDF/X-3:2002", 5}, {"PDF/X-3:2003", 6},  {"PDF/X-4", 7},       {"PDF/X-4p", 8},
    {"PDF/X-5g", 9},     {"PDF/X-5n", 10},     {"PDF/X-5pg", 11},    {"PDF/X-6", 12},
    {"PDF/X-6n", 13},    {"PDF/X-6p", 14},     {nullptr, 0}};
const bas_keyword pdfe_ids[] = {{"PDF/E-1", 1}, {nullptr, 0}};
const bas_keyword pdfvt_ids[] = {{"PDF/VT-1", 1}, {"PDF/VT-2", 2}, {"PDF/VT-3", 3}, {nullptr, 0}};
const bas_keyword pdfvcr_ids[] = {{"PDF/VCR-1", 1}, {"PDF/VCR-2", 2}, {nullptr, 0}};

// Which strings count depends on the place they are found in: this list goes with the XMP
// property, the next two with the /Info keys. "PDF/X-4" in /Info/GTS_PDFXVersion is therefore
// ignored, although pdfx_mappings knows it.
const char *const valid_pdfx456_ids[] = {"PDF/X-4",  "PDF/X-4p", "PDF/X-5g", "PDF/X-5n", "PDF/X-5pg",
                                         "PDF/X-6",  "PDF/X-6n", "PDF/X-6p", nullptr};
const char *const valid_conformance_ids[] = {"PDF/X-1:2001", "PDF/X-1a:2001", nullptr};
const char *const valid_pdfxversion_ids[] = {"PDF/X-1:2001", "PDF/X-1a:2003", "PDF/X-2:2003", "PDF/X-3:2002",
                                             "PDF/X-3:2003", nullptr};

// Indexes into src->conf. get_standards fills a local array by these names and copies it whole, so
// src->conf must have room for six ints.
enum { C_PDFA, C_PDFX, C_PDFVT, C_PDFVCR, C_PDFUA, C_PDFE };

// The result points into the static list, not at text, so it stays usable after the tokenizer or
// the packet has moved on.
const char *in_list(const char *text, const char *const *list) {
    if (!text) return nullptr;
    for (; *list; ++list)
        if (std::strcmp(text, *list) == 0) return *list;
    return nullptr;
}

// Folds a missing string and an unknown one into 0, so callers need no separate test for a lookup
// that found nothing.
int keycode(const char *text, const bas_keyword *table) {
    if (!text) return 0;
    const int code = zep_bas_get_keycode(text, table);
    return code < 0 ? 0 : code;
}

// The /Info string at path as UTF-8 when it is one of list.
const char *info_text(imx_object *imx, const char *path, const char *const *list) {
    if (!zep_imx_src_goto_path(imx, path) || zep_imx_src_ctok(imx) != IMX_TK_STRING) return nullptr;
    int length = 0;
    const char *text = zep_imx_src_sval_utf8(imx, &length);
    // A string with a zero byte inside is refused: strcmp would stop there and take "PDF/X-3:2002"
    // followed by a zero and more bytes for a match.
    if (!text || length < 0 || std::strlen(text) != static_cast<size_t>(length)) return nullptr;
    return in_list(text, list);
}

// The XMP property is asked first, then the two /Info keys in turn, and the first recognised
// string wins. An XMP value outside its list does not end the search. Going to /Info moves the
// tokenizer.
int retrieve_pdfx(imx_object *imx, bas_xmp_packet *packet) {
    const char *match = nullptr;
    if (packet)
        match = in_list(zep_bas_xmp_get_uniq_node_value(packet, nullptr, "GTS_PDFXVersion", ns_pdfx),
                        valid_pdfx456_ids);
    if (!match) match = info_text(imx, "/Info/GTS_PDFXConformance", valid_conformance_ids);
    if (!match) match = info_text(imx, "/Info/GTS_PDFXVersion", valid_pdfxversion_ids);
    return keycode(match, pdfx_mappings);
}

// Part and letter together give codes 1 to 11: part "2" with conformance "U" is lowered to 'u' and
// yields 5, part "4" without a letter yields 9. Only the first character of either value is looked
// at.
int retrieve_pdfa(bas_xmp_packet *packet) {
    const char *part = zep_bas_xmp_get_entry_value(packet, "part", "pdfaid");
    const char *conf = zep_bas_xmp_get_entry_value(packet, "conformance", "pdfaid");
    if (!part) return 0;
    // PDF/A-4 names no conformance letter in its plain form; the earlier parts need one
    if (!conf) return part[0] == '4' ? 9 : 0;
    const unsigned char letter = bas_tolower(static_cast<unsigned char>(conf[0]));
    switch (part[0]) {
    case '1':
        return letter == 'a' ? 1 : letter == 'b' ? 2 : 0;
    case '2':
        return letter == 'a' ? 3 : letter == 'b' ? 4 : letter == 'u' ? 5 : 0;
    case '3':
        return letter == 'a' ? 6 : letter == 'b' ? 7 : letter == 'u' ? 8 : 0;
    case '4':
        return letter == 'e' ? 10 : letter == 'f' ? 11 : 9;
    default:
        return 0;
    }
}

// Detects all six standards at once and keeps them in the source, so the packet is parsed for the
// first question and later ones are answered from src->conf. The first call can move the
// tokenizer, a cached one does not.
void get_standards(imx_object *imx) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    if (src->conf_detected) {
        zep_bas_logg_cond(core, 3, bas_lc_imx, "\tusing cached standard conformances...\n");
        return;
    }
    bas_xmp_packet *packet = imx_get_document_xmp_packet(imx);
    zep_bas_logg_cond(core, 1, bas_lc_imx, "\tretrieving standard conformances...\n");
    bas_owner<bas_xmp_packet, zep_bas_xmp_delete_packet> owner{core, packet};
    // Results are gathered here and copied at the end, with conf_detected set last. An error
    // raised on the way leaves the cache unset, and the next call starts afresh.
    int conf[6] = {0, 0, 0, 0, 0, 0};
    if (packet) {
        conf[C_PDFE] = keycode(zep_bas_xmp_get_uniq_node_value(packet, nullptr, "ISO_PDFEVersion", ns_pdfe), pdfe_ids);
        conf[C_PDFX] = retrieve_pdfx(imx, packet);
        conf[C_PDFVT] =
            keycode(zep_bas_xmp_get_uniq_node_value(packet, nullptr, "GTS_PDFVTVersion", ns_pdfvt), pdfvt_ids);
        conf[C_PDFVCR] =
            keycode(zep_bas_xmp_get_uniq_node_value(packet, nullptr, "GTS_PDFVCRVersion", ns_pdfvcr), pdfvcr_ids);
        const char *ua = zep_bas_xmp_get_uniq_node_value(packet, nullptr, "part", ns_pdfua);
        conf[C_PDFUA] = ua && std::strcmp(ua, "1") == 0 ? 1 : ua && std::strcmp(ua, "2") == 0 ? 2 : 0;
        conf[C_PDFA] = retrieve_pdfa(packet);
    } else {
        // Without a packet only PDF/X can still be identified, from /Info; the other five stay 0.
        conf[C_PDFX] = retrieve_pdfx(imx, nullptr);
    }
    std::memcpy(src->conf, conf, sizeof conf);
    src->conf_detected = 1;
}

int get_code(imx_object *imx, int which) {
    get_standards(imx);
    return imx->source->conf[which];
}

// The packet's stream as the parser reads it: no more than the largest
// packet; a stream that goes on past it is damaged metadata.
struct packet_reader {
    imx_istream *s;
    size_t left;
};

// Hands the parser at most 64 KB per call, which also keeps the cast to int in range. With 100
// bytes left and 4096 asked for, 100 are read; the next call finds left at 0 and probes one byte,
// which tells a packet that ends exactly at the limit from one that runs on.
long istr_read(void *opaque, void *buffer, size_t size) {
    auto *r = static_cast<packet_reader *>(opaque);
    if (r->left == 0) {
        char more;
        if (size > 0 && zep_imx_istr_read(r->s, &more, 1) > 0) zep_bas_raise(r->s->imx->core, BAS_E_XMP_METADATA_TOO);
        return 0;
    }
    size_t want = size > 0x10000 ? 0x10000 : size;
    if (want > r->left) want = r->left;
    const int n = zep_imx_istr_read(r->s, buffer, static_cast<int>(want));
    if (n > 0) r->left -= static_cast<size_t>(n);
    return n;
}

}  // namespace

void zep_imx_src_get_pdfa(imx_object *imx, int *code) { *code = get_code(imx, C_PDFA); }
void zep_imx_src_get_pdfx(imx_object *imx, int *code) { *code = get_code(imx, C_PDFX); }
void zep_imx_src_get_pdfe(imx_object *imx, int *code) { *code = get_code(imx, C_PDFE); }
void zep_imx_src_get_pdfua(imx_object *imx, int *code) { *code = get_code(imx, C_PDFUA); }
void zep_imx_src_get_pdfvt(imx_object *imx, int *code) { *code = get_code(imx, C_PDFVT); }
void zep_imx_src_get_pdfvcr(imx_object *imx, int *code) { *code = get_code(imx, C_PDFVCR); }

bas_xmp_packet *imx_get_document_xmp_packet(imx_object *imx) {
    bas_core *core = imx->core;
    imx_istream_guard stream;
    bas_owner<bas_xmp_packet, zep_bas_xmp_delete_packet> packet{core};
    const bool failed = zep_bas_try(core, [&] {
        // This return leaves the lambda alone: a document without metadata ends with failed false
        // and a null packet, so no warning is given.
        if (!zep_imx_src_goto_path(imx, "/Root/Metadata")) return;
        stream.s = zep_imx_istr_open(imx, 0);
        if (!stream.s) return;
        packet.reset(zep_bas_xmp_create_packet(core, 0, 3, 1, 0, 1));
        packet_reader reader{stream.s, BAS_XMP_MAX_PACKET};
        zep_bas_xmp_add_xmlstream_to_packet(packet.get(), 0x20002, &reader, istr_read, "imx_get_document_xmp_packet");
    });
    // Closed here for success and failure alike; release takes the stream from the guard, which
    // would otherwise close it a second time.
    zep_imx_istr_close(stream.release());
    if (failed) {
        // A packet that was only partly parsed is dropped, and the error becomes a warning:
        // damaged metadata does not stop the import. On success the caller owns the packet
        // returned.
        packet.reset();
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        return nullptr;
    }
    return packet.release();
}
