// CCITT fax decoding against libtiff's fax3 decoder (TIFFReadEncodedStrip
// on an in-memory TIFF) on the same encoded page: Group 4, Group 3 2D and
// Group 3 1D. The page is a 1728 x 2200 bitmap with lines of text-like
// blocks, encoded by libtiff. Throughput counts decoded bytes.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "pdfsupport/bas_fax3.h"

namespace {

// Compares two fax decoders on a page that is drawn, encoded by libtiff and kept per mode. libtiff
// works on a byte vector through client callbacks, and the raw strip taken from that file feeds
// the other decoder. Both benchmarks decode once before timing and compare the result with a newly
// drawn page, which works because drawing is repeatable. Width is a multiple of 8, so a row is
// exactly 216 bytes without padding.
constexpr int W = 1728, H = 2200, RB = W / 8;

// A TIFF file in memory.
struct memtiff {
    std::vector<unsigned char> buf;
    uint64_t pos = 0;
};

tmsize_t mt_read(thandle_t h, void *p, tmsize_t n) {
    auto *m = static_cast<memtiff *>(h);
    // A position past the end leaves 0 bytes, so the read comes back short and does not underflow.
    const uint64_t left = m->pos < m->buf.size() ? m->buf.size() - m->pos : 0;
    const auto k = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), left));
    std::memcpy(p, m->buf.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t mt_write(thandle_t h, void *p, tmsize_t n) {
    auto *m = static_cast<memtiff *>(h);
    const auto k = static_cast<size_t>(n);
    // Grows only when the write passes the end; a write further back overwrites in place, as when
    // libtiff patches an offset it wrote earlier.
    if (m->buf.size() < m->pos + k) m->buf.resize(m->pos + k);
    std::memcpy(m->buf.data() + m->pos, p, k);
    m->pos += k;
    return n;
}
// The position may go beyond the end: reads there return 0 and a write fills the gap with zeros.
toff_t mt_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<memtiff *>(h);
    if (whence == SEEK_SET) m->pos = off;
    else if (whence == SEEK_CUR) m->pos += off;
    else m->pos = m->buf.size() + off;
    return m->pos;
}
// Closing keeps the bytes, so the same memtiff can be reopened for reading.
int mt_close(thandle_t) { return 0; }
toff_t mt_size(thandle_t h) { return static_cast<memtiff *>(h)->buf.size(); }
// Returning 0 declines memory mapping, so libtiff goes through mt_read.
int mt_map(thandle_t, void **, toff_t *) { return 0; }
void mt_unmap(thandle_t, void *, toff_t) {}

// The TIFF keeps a pointer to m, which must outlive it. Handles on one memtiff would share its
// position, so only one should be open at a time.
TIFF *mt_open(memtiff &m, const char *mode) {
    m.pos = 0;
    return TIFFClientOpen("mem", mode, &m, mt_read, mt_write, mt_seek, mt_close, mt_size, mt_map, mt_unmap);
}

// Lines of small black blocks on white, 1 = black.
std::vector<unsigned char> make_page() {
    std::vector<unsigned char> img(static_cast<size_t>(RB) * H, 0);
    // The fixed seed makes each call draw the same page, which the comparisons in both benchmarks
    // depend on.
    std::mt19937 rng(7);
    for (int y0 = 100; y0 + 30 < H - 100; y0 += 40)
        for (int x = 100; x < W - 120;) {
            // Blocks are 4 to 17 pixels wide and 12 to 27 high, standing on a common bottom edge.
            // With x below 1608 the right edge stays under 1625, inside the row.
            const int w = 4 + static_cast<int>(rng() % 14), h = 12 + static_cast<int>(rng() % 16);
            for (int y = y0 + 28 - h; y < y0 + 28; ++y)
                for (int i = x; i < x + w; ++i)
                    img[static_cast<size_t>(y) * RB + static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(0x80 >> (i % 8));
            x += w + 2 + static_cast<int>(rng() % 6) + (rng() % 6 == 0 ? 12 : 0);
        }
    return img;
}

struct encoded {
    memtiff file;
    std::vector<unsigned char> strip;  // the raw CCITT data
    int k;
};

// mode: 4 Group 4, 2 Group 3 2D, 1 Group 3 1D
encoded *page(int mode) {
    static encoded cache[5];
    encoded &e = cache[mode];
    // A filled strip marks the mode as already encoded. Entries live in a static array, so
    // returned pointers stay valid.
    if (!e.strip.empty()) return &e;
    static const std::vector<unsigned char> img = make_page();
    TIFF *t = mt_open(e.file, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Zero means white here, matching the drawn image, where set bits are black.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // Puts the whole page in strip 0, so a single read returns all the encoded data.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
    TIFFSetField(t, TIFFTAG_COMPRESSION, mode == 4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (mode == 2) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    if (mode == 1) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFWriteEncodedStrip(t, 0, const_cast<unsigned char *>(img.data()), static_cast<tmsize_t>(img.size()));
    // Closing writes the TIFF directory, so it must come before the file is reopened.
    TIFFClose(t);
    t = mt_open(e.file, "r");
    e.strip.resize(static_cast<size_t>(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, e.strip.data(), static_cast<tmsize_t>(e.strip.size()));
    TIFFClose(t);
    // K follows the PDF convention: negative for Group 4, zero for Group 3 1D, positive for Group
    // 3 2D.
    e.k = mode == 4 ? -1 : mode == 2 ? 1 : 0;
    return &e;
}

struct source {
    const std::vector<unsigned char> *data;
    size_t off;
};

// Refills the decoder's buffer with the next piece of the strip; at the end it supplies 0 bytes
// and returns 0.
size_t fill(bas_fax_input *in, void *opaque) {
    auto *s = static_cast<source *>(opaque);
    const size_t n = std::min<size_t>(BAS_FAX_INBUF_SIZE, s->data->size() - s->off);
    std::memcpy(in->buf, s->data->data() + s->off, n);
    s->off += n;
    in->pos = 0;
    in->avail = n;
    return n;
}

bool zep_decode(bas_core *core, const encoded &e, std::vector<unsigned char> &out) {
    bas_fax_params p;
    zep_bas_fax_filter_defaults(&p);
    p.K = e.k;
    p.Columns = W;
    p.Rows = H;
    // Gives set bits for black, as in make_page; the other polarity would fail the comparison.
    p.BlackIs1 = 1;
    source src{&e.strip, 0};
    bas_fax *fax = zep_bas_fax_new(core);
    zep_bas_fax_init(fax, &p, H, fill, &src);
    // Rows are decoded in order, and out must already hold H * RB = 475200 bytes.
    for (int y = 0; y < H; ++y) zep_bas_fax_decode_row(fax, out.data() + static_cast<size_t>(y) * RB, RB);
    zep_bas_fax_delete(fax);
    return true;
}

void BM_fax_zep(benchmark::State &state) {
    bench_core bc;
    const encoded &e = *page(static_cast<int>(state.range(0)));
    std::vector<unsigned char> out(static_cast<size_t>(RB) * H);
    zep_decode(bc.core, e, out);
    if (out != make_page()) state.SkipWithError("decoded page differs");
    for (auto _ : state) {
        zep_decode(bc.core, e, out);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, out.size());
}

void BM_fax_libtiff(benchmark::State &state) {
    encoded &e = *page(static_cast<int>(state.range(0)));
    TIFFSetWarningHandler(nullptr);
    // The file stays open across passes, while zep_decode creates a new decoder each time.
    TIFF *t = mt_open(e.file, "r");
    std::vector<unsigned char> out(static_cast<size_t>(RB) * H);
    TIFFReadEncodedStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
    if (out != make_page()) state.SkipWithError("decoded page differs");
    for (auto _ : state) {
        TIFFReadEncodedStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(t);
    set_bytes(state, out.size());
}

}  // namespace

// argument: 4 Group 4, 2 Group 3 2D, 1 Group 3 1D
BENCHMARK(BM_fax_zep)->Arg(4)->Arg(2)->Arg(1);
BENCHMARK(BM_fax_libtiff)->Arg(4)->Arg(2)->Arg(1);
