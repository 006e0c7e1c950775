// TIFF output of every image of a generated document against poppler's
// `pdfimages -tiff` (which decodes and writes TIFF through libtiff) and
// `pdfimages -all` (which keeps JPEG and friends, else PNG/PPM) in the same
// run: one page each of 2000 x 2000 Flate RGB and gray, a G4 page, LZW gray,
// RunLength gray and 16-bit RGB. Both sides write files into a scratch
// directory; throughput counts the decoded image bytes. With
// ZEP_BENCH_TIFF_PDF set, that file is measured instead.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "engine/zep_page.h"
#include "images/ip_image.h"
#include "images/ip_tiff.h"
#include "opath/opx_opath.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_tempdir.h"

namespace {

// Side of the large square images. The dictionaries below spell out 2000 and the run-length
// image's 100 x 40000, so they must change together with it; N / 8 also needs N to be a multiple
// of 8.
constexpr int N = 2000;

std::string flate(const std::string &raw) {
    uLongf n = compressBound(raw.size());
    std::string out(n, '\0');
    // On entry n is the capacity, on return the coded length that the resize needs.
    compress2(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(raw.data()), raw.size(), 6);
    out.resize(n);
    return out;
}

// One strip coded by libtiff, through a scratch file.
std::string libtiff_coded(const std::string &samples, int w, int h, int bps, int compression) {
    const temp_dir dir;
    const std::string name = dir.path + "/c.tif";
    TIFF *t = TIFFOpen(name.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The coded strip can go into a PDF unchanged: CCITTFaxDecode with /K -1 reads G4 data, and
    // TIFF's LZW widens its codes one code early, as LZWDecode does by default.
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // One strip holds the whole image, so raw strip 0 is the complete coded stream.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    // TIFFWriteEncodedStrip takes a non-const pointer, so the caller's samples are copied first.
    std::string copy = samples;
    TIFFWriteEncodedStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    // Closing writes the directory with the strip's offset and coded size; the reopened file below
    // depends on it.
    TIFFClose(t);
    t = TIFFOpen(name.c_str(), "r");
    std::string raw(static_cast<size_t>(TIFFRawStripSize(t, 0)), '\0');
    // Reads the strip without decoding it, which is the point of the round trip.
    TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(t);
    return raw;
}

struct bench_doc {
    std::string pdf;
    size_t decoded = 0;  // image bytes of the document
};

// Both sides get this one document, built on the first call. The decoded sizes of its six images
// add up to 26,000,000 bytes: 12,000,000 RGB, three times 4,000,000 gray, 500,000 for the bilevel
// page and 1,500,000 for the 16-bit one.
const bench_doc &generated() {
    static const bench_doc doc = [] {
        bench_doc d;
        std::string gray, rgb, bits, rgb16;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                // The cast wraps modulo 256: x = 700, y = 0 gives 300, stored as 44. Values hold
                // for seven pixels and step every five rows, so the coders meet short runs rather
                // than a flat image.
                gray.push_back(static_cast<char>((x / 7 + y / 5) * 3));
                rgb += {static_cast<char>(x / 8), static_cast<char>(y / 8), static_cast<char>((x + y) / 16)};
            }
        // Here x counts bytes of eight pixels, 250 to a row. Blocks of set bits are 80 pixels wide
        // and 20 rows high: in row 0 bytes 0 to 9 are 0xff, 10 to 29 are zero, and 30 to 39 are
        // 0xff again.
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N / 8; ++x) bits.push_back(static_cast<char>((y / 20 + x / 10) % 3 == 0 ? 0xff : 0));
        // One sample per step, high byte first as PDF stores 16-bit samples: i = 301 gives the
        // bytes 1 and 45.
        for (int i = 0; i < 500 * 500 * 3; ++i) rgb16 += {static_cast<char>(i / 300), static_cast<char>(i)};
        std::string rl;
        // In RunLengthDecode a length byte L above 128 repeats the next byte 257 - L times, so 157
        // stands for 100 copies. Each of the 40,000 pairs fills one row of the 100-pixel-wide
        // image.
        for (int i = 0; i < N * N / 100; ++i) rl += {static_cast<char>(257 - 100), static_cast<char>(i / 20)};
        // Length byte 128 marks the end of run-length data.
        rl += '\x80';
        struct img {
            std::string dict, data;
            size_t decoded;
        } imgs[] = {
            {"/Width 2000 /Height 2000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", flate(rgb),
             rgb.size()},
            {"/Width 2000 /Height 2000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", flate(gray),
             gray.size()},
            {"/Width 2000 /Height 2000 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
             "/DecodeParms << /K -1 /Columns 2000 >>",
             libtiff_coded(bits, N, N, 1, COMPRESSION_CCITTFAX4), bits.size()},
            {"/Width 2000 /Height 2000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /LZWDecode",
             libtiff_coded(gray, N, N, 8, COMPRESSION_LZW), gray.size()},
            {"/Width 100 /Height 40000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode", rl,
             static_cast<size_t>(N) * N},
            {"/Width 500 /Height 500 /ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /FlateDecode", flate(rgb16),
             rgb16.size()},
        };
        // The first two slots are held for the catalog and the page tree, which the pages refer to
        // as object 2 before its /Kids list is known.
        std::vector<std::string> objs(2);
        std::string kids;
        for (const img &m : imgs) {
            objs.push_back("<< /Type /XObject /Subtype /Image " + m.dict + " /Length " + std::to_string(m.data.size()) +
                           " >>\nstream\n" + m.data + "\nendstream");
            // An object's number is its position counted from 1, so the size right after a push is
            // the number of the object just added. The first image is 3, its content 4 and its
            // page 5; the last page is 20.
            const size_t im = objs.size();
            const std::string content = "q 500 0 0 500 0 0 cm /Im0 Do Q";
            objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
            objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                           std::to_string(objs.size()) + " 0 R /Resources << /XObject << /Im0 " + std::to_string(im) +
                           " 0 R >> >> >>");
            kids += std::to_string(objs.size()) + " 0 R ";
            d.decoded += m.decoded;
        }
        objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
        // /Count is written out by hand and has to match the number of entries in imgs.
        objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 6 >>";
        d.pdf = pdf_of_objects(objs);
        return d;
    }();
    return doc;
}

// The document measured: ZEP_BENCH_TIFF_PDF, else the generated one.
std::string measured_file(const temp_dir &dir, size_t *decoded) {
    // The decoded size of a file given from outside is not known here, so zero is reported for it.
    if (const char *f = std::getenv("ZEP_BENCH_TIFF_PDF")) {
        *decoded = 0;
        return f;
    }
    *decoded = generated().decoded;
    return dir.put("bench.pdf", generated().pdf);
}

void BM_TiffWrite_zep(benchmark::State &state) {
    const temp_dir dir;
    size_t decoded = 0;
    const std::string file = measured_file(dir, &decoded);
    int written = 0;  // TIFF files of the last iteration
    for (auto _ : state) {
        written = 0;
        // A new ZEP for each pass puts opening and teardown inside the measurement, as each
        // pdfimages pass is a process of its own.
        ZEP *p = ZEP_new();
        bas_core *core = p->core;
        // An error raised in here ends the pass but still reaches ZEP_delete.
        zep_bas_try_all(core, [&] {
            const int doc = zep_open_document_impl(p, file.c_str(), 0, "");
            const int pages = static_cast<int>(zep_imx_opath_getnum(zep_doc_opath(p, doc), "length:pages"));
            zep_ir_opts o{};
            o.preferredtiffcompression = 8;
            o.keepxmp = o.keepiccprofile = 1;
            o.dpi[0] = o.dpi[1] = 72;
            int n = 0;
            for (int pg = 1; pg <= pages; ++pg) {
                const int page = zep_open_page_impl(p, doc, pg, "");
                if (page < 0) continue;
                // Repeated calls with -1 walk through the page's images until null comes back, so
                // the page stays open until the loop is done.
                while (const zep_image_info *info = zep__get_image_info(p, page, -1)) {
                    // n runs on across the pages, so names differ within a pass, while the next
                    // pass uses the same names again.
                    const std::string name = dir.path + "/z" + std::to_string(n++) + ".tif";
                    bas_file *out = zep_bas_fopen(core, name.c_str(), "image ", nullptr, 0, BAS_FILE_WRITE);
                    if (!out) continue;
                    bas_file_owner owned{core, out};
                    // Images with another output format are passed over. The inner try confines an
                    // error to its image, which is then missing from the count while the rest go
                    // on.
                    if (zep_ip_retrieve_img_output_format(p->docs[doc]->ipdoc, info->imageid) == ZEP_IMG_TIFF)
                        zep_bas_try(core, [&] {
                            if (zep_write_tiff_image(p->docs[doc]->ipdoc, info->imageid, &o, out) == 0) ++written;
                        });
                }
                zep_close_page_impl(p, page);
            }
        });
        ZEP_delete(p);
    }
    // Shows how many files a pass really wrote, so a run that skipped images can be told from a
    // full one.
    state.counters["tiffs"] = written;
    zep_bas_detail::set_bytes(state, decoded);
}

void run_pdfimages(benchmark::State &state, const char *mode) {
    const temp_dir dir;
    size_t decoded = 0;
    const std::string file = measured_file(dir, &decoded);
    const std::string cmd = std::string("pdfimages ") + mode + " '" + file + "' '" + dir.path + "/p' 2>/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("pdfimages failed");
    zep_bas_detail::set_bytes(state, decoded);
}

void BM_TiffWrite_pdfimages_tiff(benchmark::State &state) { run_pdfimages(state, "-tiff"); }
void BM_TiffWrite_pdfimages_all(benchmark::State &state) { run_pdfimages(state, "-all"); }

}  // namespace

BENCHMARK(BM_TiffWrite_zep)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed because the work happens in a child process, whose CPU time the benchmark's
// own clock does not include. The other two use it as well so the figures compare.
BENCHMARK(BM_TiffWrite_pdfimages_tiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffWrite_pdfimages_all)->Unit(benchmark::kMillisecond)->UseRealTime();
