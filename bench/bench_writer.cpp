// Writing a document of N Flate-compressed streams and N small dictionaries
// to memory: the PDF writer against a plain zlib loop that formats the same
// objects by hand (the floor: deflate plus string appends); the qpdf peer is
// in bench_writer_qpdf.cpp.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "pdfsupport/bas_output.h"

namespace {

// Times the making of one PDF in memory from shared generated page texts, by the library's output
// object and by a hand-written zlib loop. The library runs boot their output object once, then
// init, fill, close and fetch it in each iteration, so its set-up stays out of the timing. The
// zlib loop likewise keeps its compressor, strings and buffers across iterations. Each benchmark
// also reports pdf_bytes, the size of its last document, so that speed can be weighed against file
// size.
constexpr int N = 200;  // also in bench_writer_qpdf.cpp

}  // namespace

// Content-stream-like text, compressible as real pages are (shared with the
// qpdf peer, which is compiled apart).
const std::vector<std::string> &zep_bench_writer_contents() {
    // Built once, on the first call; the returned reference stays valid for later callers, since a
    // static lives until the program ends.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        v.resize(N);
        for (int i = 0; i < N; ++i) {
            std::string &s = v[static_cast<size_t>(i)];
            // The size is tested before each line, so a string ends with the whole line that takes
            // it to 4000 bytes or more. Lines number from i * 97, and fewer than 97 fit, so no
            // number recurs in another stream: stream 0 starts at 0, stream 1 at 97. The y value
            // falls from 700 to 4 at l = 58 and is negative after that.
            for (int l = 0; s.size() < 4000; ++l)
                s += "BT /F1 " + std::to_string(9 + l % 5) + " Tf 72 " +
                     std::to_string(700 - 12 * l) + " Td (line " + std::to_string(i * 97 + l) +
                     " of the page) Tj ET\n";
        }
        return v;
    }();
    return all;
}

namespace {

const std::vector<std::string> &contents() { return zep_bench_writer_contents(); }

// Counts the text before compression, the same figure for the library and the zlib loop, so their
// byte rates compare directly. The small dictionaries are not counted.
size_t total_bytes() {
    size_t n = 0;
    for (const auto &s : contents()) n += s.size();
    return n;
}

void write_zep(bas_output *out, bas_outctl *ctl) {
    zep_bas_init_output(nullptr, out, 170, ctl, nullptr);
    // The catalog's number is reserved before the loop and used after it, when the catalog is
    // written; the trailer call then takes the same id.
    int64_t root = zep_bas_alloc_id(out);
    for (int i = 0; i < N; ++i) {
        zep_bas_begin_obj(out, 0);
        zep_bas_printf(out, "<</Type/Annot/N %d/Rect[0 0 10 10]>>", i);
        zep_bas_end_obj(out);
        const std::string &s = contents()[static_cast<size_t>(i)];
        // The encrypt flag is passed with or without passwords, so the plain and the password runs
        // go through identical calls and differ in ctl alone.
        zep_bas_begin_stream_obj(out, 0, 0, 0, BAS_STREAM_COMPRESS | BAS_STREAM_ENCRYPT);
        zep_bas_begin_stream_data(out);
        zep_bas_write(out, s.data(), s.size());
        zep_bas_end_stream_obj(out, nullptr);
    }
    zep_bas_begin_obj(out, root);
    zep_bas_puts(out, "<</Type/Catalog>>");
    zep_bas_end_obj(out);
    zep_bas_write_xref_and_trailer(out, -1, 0, root, 0, -1);
    zep_bas_close_output(out, 0);
}

// The core in bc must outlive out, which is booted from it and given back to it at the end. Null
// passwords give the plain variant.
void run_zep(benchmark::State &state, const char *user, const char *owner) {
    bench_core bc;
    bas_output *out = zep_bas_boot_output(bc.core);
    size_t size = 0;
    for (auto _ : state) {
        bas_outctl ctl;
        zep_bas_init_outctl(&ctl);
        ctl.user_password = user;
        ctl.master_password = owner;
        write_zep(out, &ctl);
        // Fetched after write_zep has closed the output. size is overwritten each time, so the
        // counter below shows the last document.
        const unsigned char *p = zep_bas_get_stream_contents(out, &size, 1);
        benchmark::DoNotOptimize(p);
    }
    // Shutdown comes first because it still needs the structure that the next call frees.
    zep_bas_shutdown_output(out);
    zep_bas_free(bc.core, out);
    set_bytes(state, total_bytes());
    state.counters["pdf_bytes"] = static_cast<double>(size);
}

void BM_zep_write_flate(benchmark::State &state) { run_zep(state, nullptr, nullptr); }
BENCHMARK(BM_zep_write_flate);

void BM_zep_write_flate_aes128(benchmark::State &state) { run_zep(state, "user", "owner"); }
BENCHMARK(BM_zep_write_flate_aes128);

// Many small dictionaries in object streams with a cross-reference stream.
constexpr int SMALL = 20000;  // also in bench_writer_qpdf.cpp

void BM_zep_write_objstm(benchmark::State &state) {
    bench_core bc;
    bas_output *out = zep_bas_boot_output(bc.core);
    size_t size = 0;
    for (auto _ : state) {
        bas_outctl ctl;
        zep_bas_init_outctl(&ctl);
        ctl.objstm_mode = BAS_OBJSTM_XREFSTREAM;
        zep_bas_init_output(nullptr, out, 170, &ctl, nullptr);
        int64_t root = zep_bas_alloc_id(out);
        // The buffer is pushed before the first object and popped after the catalog, so it spans
        // them all. It is flushed after the pop and before its deletion, and all this precedes the
        // cross-reference data, which has to tell where every object lies.
        bas_cos_buffer *cb = zep_bas_cos_newbuf(out, 65536);
        zep_bas_channel_push_cos(out, cb);
        for (int i = 0; i < SMALL; ++i) {
            zep_bas_begin_obj(out, 0);
            zep_bas_printf(out, "<</Type/Annot/N %d/Rect[0 0 10 10]>>", i);
            zep_bas_end_obj(out);
        }
        zep_bas_begin_obj(out, root);
        zep_bas_puts(out, "<</Type/Catalog>>");
        zep_bas_end_obj(out);
        zep_bas_channel_pop(out);
        zep_bas_cos_flushall(out);
        zep_bas_cos_deletebuf(out, cb);
        zep_bas_write_xref_and_trailer(out, -1, 0, root, 0, -1);
        zep_bas_close_output(out, 0);
        const unsigned char *p = zep_bas_get_stream_contents(out, &size, 1);
        benchmark::DoNotOptimize(p);
    }
    zep_bas_shutdown_output(out);
    zep_bas_free(bc.core, out);
    // There are no content streams here, so the rate is objects per second; the one catalog is
    // left out of the count.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SMALL);
    state.counters["pdf_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_zep_write_objstm);

// The same objects by hand: one deflate stream reset per object.
void BM_zlib_loop_write_flate(benchmark::State &state) {
    // Zeroing leaves the allocator fields null, which makes zlib use its own malloc-based ones;
    // deflateInit reads them, so they must be set before it.
    z_stream z{};
    deflateInit(&z, 6);
    std::string pdf;
    std::vector<unsigned char> buf;
    std::vector<size_t> offsets;
    char line[128];
    for (auto _ : state) {
        pdf.clear();
        // The index in offsets is the object number. Entry 0 stands for the free object 0 that
        // heads the table, so the vector's size is also the trailer's /Size: 401 for 200 pairs.
        offsets.assign(1, 0);
        pdf += "%PDF-1.7\n%\xE4\xE3\xCF\xD2\n";
        // Pair i takes the numbers 2i + 1 and 2i + 2, so i = 3 gives 7 and 8. Each offset is
        // pushed just before its object is appended, which keeps offsets[id] true.
        int id = 1;
        for (int i = 0; i < N; ++i) {
            offsets.push_back(pdf.size());
            std::snprintf(line, sizeof line,
                          "%d 0 obj\n<</Type/Annot/N %d/Rect[0 0 10 10]>>\nendobj\n", id++, i);
            pdf += line;
            const std::string &s = contents()[static_cast<size_t>(i)];
            // deflateBound is the worst case for this input, so the single Z_FINISH call below can
            // complete without a loop for more output space.
            buf.resize(deflateBound(&z, s.size()));
            // Reset keeps the memory that deflateInit allocated and starts a new independent
            // stream.
            deflateReset(&z);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.data()));
            z.avail_in = static_cast<uInt>(s.size());
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, Z_FINISH);
            // avail_out has shrunk to the unused space, so the difference is the compressed
            // length. It must be known before the dictionary is written, as /Length stands ahead
            // of the data.
            size_t n = buf.size() - z.avail_out;
            offsets.push_back(pdf.size());
            std::snprintf(line, sizeof line,
                          "%d 0 obj\n<</Length %zu/Filter/FlateDecode>>\nstream\n", id++, n);
            pdf += line;
            pdf.append(reinterpret_cast<const char *>(buf.data()), n);
            pdf += "\nendstream\nendobj\n";
        }
        // Taken before the table is appended, because startxref must point at the word xref.
        size_t xref = pdf.size();
        std::snprintf(line, sizeof line, "xref\n0 %zu\n0000000000 65535 f \n", offsets.size());
        pdf += line;
        for (size_t k = 1; k < offsets.size(); ++k) {
            // Each entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
            // letter, then a space and newline as the two-byte line end.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[k]);
            pdf += line;
        }
        std::snprintf(line, sizeof line,
                      "trailer\n<</Size %zu/Root 1 0 R>>\nstartxref\n%zu\n%%%%EOF\n",
                      offsets.size(), xref);
        pdf += line;
        benchmark::DoNotOptimize(pdf.data());
    }
    deflateEnd(&z);
    set_bytes(state, total_bytes());
    state.counters["pdf_bytes"] = static_cast<double>(pdf.size());
}
BENCHMARK(BM_zlib_loop_write_flate);

}  // namespace
