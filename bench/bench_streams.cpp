// Streams opened from their dictionary in a file: 400 Flate content streams
// of 6 KB each, opened (dictionary, /Length checked against "endstream",
// chain) and read, against a bare zlib inflate loop over the same data; and
// the same streams read as one page's /Contents array.
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "tests/pdfimport/filter_codecs.h"
#include "tests/support/pdf_fixture.h"

namespace {

// One generated PDF serves two benchmarks of the stream reader: the first visits the 400 streams
// by object number, the second reads them as one through the array in object 3. The third inflates
// the same compressed parts with zlib alone. data() builds everything once, and open_doc puts the
// PDF into a memory file and opens it before the timing starts. All three give set_bytes the same
// 400 * 6000 = 2,400,000 bytes.
enum { PARTS = 400, PART_SIZE = 6000, FIRST = 4 };

struct doc_data {
    std::string pdf;
    std::vector<std::string> z;
};

const doc_data &data() {
    static const doc_data d = [] {
        doc_data r;
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        std::string arr = "[";
        // The references run from 4 to 403 and hold only while the objects are added in this
        // order: catalog, page tree, this array, then the streams.
        for (int i = 0; i < PARTS; ++i) arr += " " + std::to_string(FIRST + i) + " 0 R";
        f.add(arr + "]");
        for (int i = 0; i < PARTS; ++i) {
            r.z.push_back(codec::zlib(codec::payload(PART_SIZE, static_cast<uint32_t>(i + 1))));
            f.add_stream("<< /Filter /FlateDecode >>", r.z.back());
        }
        f.set_trailer("/Root 1 0 R");
        r.pdf = f.build();
        return r;
    }();
    return d;
}

struct open_doc {
    // Declared first and so destroyed last: the destructor body still needs the core.
    bench_core bc;
    imx_object *imx = nullptr;
    open_doc() {
        bas_core *core = bc.core;
        const std::string &pdf = data().pdf;
        if (zep_bas_try_all(core, [&] {
                zep_bas__create_memfile(core, "s.pdf", pdf.data(), pdf.size(), "");
                const bas_memfile *m = zep_bas_find_memfile(core, "s.pdf");
                bas_file *f = zep_bas_fopen(core, "s.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
                imx = zep_imx_new(core);
                zep_imx_src_make(imx, f, "", 2);
            }))
            std::abort();
    }
    ~open_doc() {
        // The reader is deleted before the memory file, since its file was opened on that file's
        // data.
        zep_imx_delete(imx);
        zep_bas__delete_memfile(bc.core, "s.pdf");
    }
};

// Reads until a call returns 0 or less, then closes the stream, so the caller must not use s
// afterwards. The static buffer is overwritten by each read; just the byte count is kept.
size_t drain(imx_istream *s) {
    static unsigned char buf[16384];
    size_t total = 0;
    for (int n; (n = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
    zep_imx_istr_close(s);
    return total;
}

void BM_StreamOpenAndRead(benchmark::State &state) {
    open_doc d;
    for (auto _ : state) {
        size_t total = 0;
        for (int i = 0; i < PARTS; ++i) {
            // zep_imx_istr_open is given no object number; it depends on the position set here.
            zep_imx_src_goto_obj(d.imx, FIRST + i);
            total += drain(zep_imx_istr_open(d.imx, 0));
        }
        benchmark::DoNotOptimize(total);
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(PARTS) * PART_SIZE);
}
BENCHMARK(BM_StreamOpenAndRead);

void BM_StreamPageContents(benchmark::State &state) {
    open_doc d;
    for (auto _ : state) {
        zep_imx_src_goto_obj(d.imx, 3);
        imx_fileloc loc;
        zep_imx_src_get_loc(d.imx, &loc);
        benchmark::DoNotOptimize(drain(zep_imx_istr_contents(d.imx, &loc, nullptr, 0)));
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(PARTS) * PART_SIZE);
}
BENCHMARK(BM_StreamPageContents);

// the peer: zlib alone on the same compressed parts
void BM_StreamZlibLoop(benchmark::State &state) {
    const doc_data &dd = data();
    static unsigned char buf[16384];
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string &z : dd.z) {
            // The zeroed struct makes zlib use its default allocators; inflateInit reads those
            // fields.
            z_stream zs{};
            inflateInit(&zs);
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
            zs.avail_in = static_cast<uInt>(z.size());
            int rc;
            do {
                zs.next_out = buf;
                zs.avail_out = sizeof buf;
                rc = inflate(&zs, Z_SYNC_FLUSH);
                // Adds what this call produced: a part of 6000 bytes leaves 10384 of the 16384
                // free, which adds 6000. Z_STREAM_END then ends the loop.
                total += sizeof buf - zs.avail_out;
            } while (rc == Z_OK);
            inflateEnd(&zs);
        }
        benchmark::DoNotOptimize(total);
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(PARTS) * PART_SIZE);
}
BENCHMARK(BM_StreamZlibLoop);

}  // namespace
