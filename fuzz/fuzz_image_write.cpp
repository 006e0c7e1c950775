// TIFF output of hostile images: the leading bytes choose one image
// dictionary (size up to 4096 x 4096, bits, colour space, filter, decode
// parameters, options), the rest is its data, in a one-page document. Every
// image either fails with an error kept or gives a TIFF that libtiff reads
// back whole.
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "engine/zep_page.h"
#include "images/ip_tiff.h"

namespace {

// Wraps one image in a six-object PDF, opens it from memory, writes the image as TIFF to a memory
// buffer and lets libtiff decode strip 0 of the result. The first eight bytes set the size and
// pick rows from the tables; the ninth holds flags that reach the PDF, the open options and the
// writer's options. libtiff reads through callbacks over a string that is borrowed, not owned, and
// must outlive the open TIFF. Errors from opening or writing end the input quietly; an abort means
// a failure without an error number or a TIFF that cannot be read.
struct mem_reader {
    const std::string *data;
    uint64_t pos = 0;
    // Reads are cut at the end of the data: with 100 bytes and pos 90, a request for 20 copies 10
    // and leaves pos at 100. A position past the end counts as nothing left, which keeps the
    // unsigned subtraction from wrapping.
    static tmsize_t read(thandle_t h, void *buf, tmsize_t n) {
        auto *m = static_cast<mem_reader *>(h);
        const uint64_t left = m->pos < m->data->size() ? m->data->size() - m->pos : 0;
        const uint64_t k = static_cast<uint64_t>(n) < left ? static_cast<uint64_t>(n) : left;
        std::memcpy(buf, m->data->data() + m->pos, k);
        m->pos += k;
        return static_cast<tmsize_t>(k);
    }
    static tmsize_t write(thandle_t, void *, tmsize_t) { return -1; }
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. off is unsigned, so a
    // negative offset arrives as a huge value and the wrapping sum still moves backwards. The
    // position is not limited here; read copes with one past the end.
    static toff_t seek(thandle_t h, toff_t off, int whence) {
        auto *m = static_cast<mem_reader *>(h);
        const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->data->size();
        m->pos = base + off;
        return m->pos;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return static_cast<mem_reader *>(h)->data->size(); }
};

// Returning 1 tells libtiff that the message is dealt with, so its global handlers stay silent.
// The comma operators keep all three output calls under the one if.
int quiet(TIFF *, void *, const char *m, const char *f, va_list ap) {
    if (std::getenv("FUZZ_TIFF_VERBOSE")) std::fprintf(stderr, "%s: ", m), std::vfprintf(stderr, f, ap), std::fputc(10, stderr);
    return 1;
}

// A TIFF the writer made must read back.
void check_readable(const std::string &tiff) {
    // Saved before libtiff sees it, so the file is on disk even when a check below aborts.
    if (const char *save = std::getenv("FUZZ_TIFF_SAVE"))
        if (FILE *f = std::fopen(save, "wb")) std::fwrite(tiff.data(), 1, tiff.size(), f), std::fclose(f);
    mem_reader m{&tiff};
    TIFFOpenOptions *o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, quiet, nullptr);
    // The "m" in the mode turns off memory mapping, which is why the map and unmap callbacks can
    // be null.
    TIFF *t = TIFFClientOpenExt("check", "rm", &m, mem_reader::read, mem_reader::write, mem_reader::seek,
                                mem_reader::close, mem_reader::size, nullptr, nullptr, o);
    TIFFOpenOptionsFree(o);
    if (!t) std::abort();
    const tmsize_t n = TIFFStripSize(t);
    // At least one byte is requested, even when the strip size comes back as 0.
    void *buf = _TIFFmalloc(n > 0 ? n : 1);
    if (TIFFReadEncodedStrip(t, 0, buf, n) < 0) std::abort();
    _TIFFfree(buf);
    TIFFClose(t);
}

// The selecting code divides by literal row counts, here 11, so a new row needs a new modulus
// there. Object 6 serves both as ICC profile and as palette: its 4 bytes are fewer than the 3 x 4
// = 12 that the Indexed CMYK row calls for.
const char *const spaces[] = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "[/CalGray << /WhitePoint [1 1 1] >>]",
                              "[/CalRGB << /WhitePoint [1 1 1] >>]", "[/Lab << /WhitePoint [1 1 1] >>]",
                              "[/ICCBased 6 0 R]", "/Pattern", "[/Indexed /DeviceRGB 1 <ff000000ff00>]",
                              "[/Indexed /DeviceCMYK 2 6 0 R]", "[/Indexed [/Lab << /WhitePoint [1 1 1] >>] 3 6 0 R]"};
// Spot colour spaces, chosen by flag 64; flag 128 keeps spot colours.
#define ZEP_FUZZ_T1 "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>"
// Palette lengths differ from the need on purpose of variety: Indexed Gold has 5 bytes for 4
// entries, and the Indexed DeviceN row 4 bytes where 3 entries of 2 components take 6.
const char *const spot_spaces[] = {
    "[/Separation /Gold /DeviceCMYK " ZEP_FUZZ_T1 "]",
    "[/Separation /Black /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]",
    "[/Separation /Cyan /DeviceCMYK " ZEP_FUZZ_T1 "]",
    "[/DeviceN [/Cyan /Magenta /Yellow /Black /Spot] /DeviceCMYK " ZEP_FUZZ_T1 "]",
    "[/DeviceN [/Black /Spot] /DeviceGray " ZEP_FUZZ_T1 "]",
    "[/DeviceN [/Spot /None /None /None] /DeviceRGB " ZEP_FUZZ_T1 "]",
    "[/DeviceN [/A#2FB /Spot /A#2FB /Magenta] /Lab " ZEP_FUZZ_T1 " << /Colorants << /A#2FB [/Separation /A /DeviceCMYK " ZEP_FUZZ_T1 "] >> >>]",
    "[/DeviceN [/S0 /S1 /S2 /S3 /S4 /S5 /S6 /S7 /S8 /S9 /S10 /S11 /S12 /S13 /S14 /S15 /S16 /S17 /S18 /S19 /S20 /S21 /S22 /S23 "
    "/S24 /S25 /S26 /S27 /S28 /S29 /S30 /S31] /DeviceGray " ZEP_FUZZ_T1 "]",
    "[/Indexed [/Separation /Gold /DeviceCMYK " ZEP_FUZZ_T1 "] 3 <00408000ff>]",
    "[/Indexed [/DeviceN [/Yellow /Spot] /DeviceCMYK " ZEP_FUZZ_T1 "] 2 <0010ff20>]",
};
const char *const filters[] = {"", "/Filter /FlateDecode", "/Filter /LZWDecode", "/Filter /RunLengthDecode",
                               "/Filter /CCITTFaxDecode", "/Filter /DCTDecode", "/Filter [/ASCIIHexDecode /FlateDecode]"};
const char *const parms[] = {"", "/K -1", "/K 0", "/K 1", "/K -1 /BlackIs1 true", "/K 0 /EncodedByteAlign true",
                             "/Predictor 15", "/Predictor 2", "/EarlyChange 0", "/EarlyChange 1"};
const int bits[] = {1, 2, 4, 8, 16, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 9) return 0;
    // Two bytes, low one first, give a size from 1 to 4096: 0xFF 0x1F is 8191, modulo 4096 is
    // 4095, plus 1 is 4096.
    const int w = 1 + (data[0] | data[1] << 8) % 4096;
    const int h = 1 + (data[2] | data[3] << 8) % 4096;
    const int bpc = bits[data[4] % 6];
    // Bits 1 and 2 add /Columns and /Decode, 4 and 8 set the writer's compression options, 16 and
    // 32 give the profile's /N, 64 picks the spot table and 128 preserves spot colours.
    const int flags = data[8];
    const char *cs = (flags & 64) ? spot_spaces[data[5] % 10] : spaces[data[5] % 11];
    const char *filter = filters[data[6] % 7];
    const int pi = data[7] % 10;
    std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                       std::to_string(h) + " /BitsPerComponent " + std::to_string(bpc) + " /ColorSpace " + cs + " " +
                       filter;
    std::string dp = parms[pi];
    if (flags & 1) dp += " /Columns " + std::to_string(w);
    if (!dp.empty()) dict += " /DecodeParms << " + dp + " >>";
    if (flags & 2) dict += " /Decode [1 0 1 0 1 0 1 0]";
    const std::string body(reinterpret_cast<const char *>(data + 9), size - 9);
    const std::string icc = "<< /N " + std::to_string(1 + (flags >> 4) % 4) + " /Length 4 >>\nstream\nabcd\nendstream";
    std::string pdf = "%PDF-1.4\n";
    std::string objs[] = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >> >>",
        "<< /Length 21 >>\nstream\n100 0 0 100 0 0 cm /Im0 Do\nendstream",
        "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream", icc};
    std::string offsets;
    int id = 1;
    for (const std::string &o : objs) {
        char line[24];
        // Taken before the object is appended, so the offset points at its "N 0 obj". Each entry
        // is exactly 20 bytes, as the xref table demands, and fits in line with its terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.size());
        offsets += line;
        pdf += std::to_string(id++) + " 0 obj\n" + o + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // Seven entries: the free entry 0 and the six objects.
    pdf += "xref\n0 7\n0000000000 65535 f \n" + offsets + "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";

    ZEP *p = ZEP_new();
    if (!p) return 0;
    bas_core *core = p->core;
    zep_bas_try_all(core, [&] {
        zep_bas__create_memfile(core, "f.pdf", pdf.data(), pdf.size(), "");
        const int doc = zep_open_document_impl(p, "f.pdf", 0, (flags & 128) ? "spotcolor=preserve" : "");
        const int page = zep_open_page_impl(p, doc, 1, "imageanalysis={smallimages={disable}}");
        const zep_image_info *info = zep__get_image_info(p, page, -1);
        if (!info) return;
        zep_ir_opts o{};
        o.compression = (flags & 4) ? 1 : 0;
        o.preferredtiffcompression = (flags & 8) ? 5 : 8;
        o.keepxmp = o.keepiccprofile = 1;
        o.dpi[0] = o.dpi[1] = 72;
        bas_file *out = zep_bas_fopen_membuf(core, "out", 4096);
        bas_file_owner owned{core, out};
        int r = -1;
        // A try of its own, so that a failing writer returns control here and the error number can
        // be checked.
        const bool failed = zep_bas_try_all(core, [&] { r = zep_write_tiff_image(p->docs[doc]->ipdoc, info->imageid, &o, out); });
        if (failed || r < 0) {
            if (zep_bas_get_errnum(core) == 0) std::abort();  // a failure keeps its error
            return;
        }
        size_t n = 0;
        const unsigned char *d = zep_bas_freadall(out, &n);
        check_readable(std::string(reinterpret_cast<const char *>(d), n));
    });
    // Outside the try, so the handle is deleted after failures too.
    ZEP_delete(p);
    return 0;
}
