// Small encoders for the filter tests: each writes what a PDF producer
// would, so that the decoders are checked against data the tests make.
#ifndef ZEP_TESTS_PDFIMPORT_FILTER_CODECS_H
#define ZEP_TESTS_PDFIMPORT_FILTER_CODECS_H

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace codec {

// n first holds the upper bound for the compressed size and so the room in out. compress2 replaces
// it with the real length, to which out is then cut.
inline std::string zlib(const std::string &in, int level = 6) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(in.data()),
              static_cast<uLong>(in.size()), level);
    out.resize(n);
    return out;
}

// Text with repeats (so LZW and Flate compress it) from a fixed seed.
inline std::string payload(size_t n, uint32_t seed = 1) {
    static const char *const words[] = {"stream ", "BT ", "/F1 12 Tf ", "(Hello) Tj ", "ET\n", "q 1 0 0 1 ", "aaaa"};
    std::string s;
    while (s.size() < n) {
        // Unsigned arithmetic wraps, so the same seed gives the same text on any platform and a
        // failing test can be repeated.
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 7];
        // Now and then a byte of any value is put in, so the decoders also meet bytes above 127
        // and zeros.
        if ((seed >> 8) % 5 == 0) s += static_cast<char>(seed >> 24);
    }
    // The last word may run past n; the result has exactly n bytes.
    s.resize(n);
    return s;
}

struct bitwriter {
    std::string out;
    // Holds the bits not yet written in its low n places; between two calls there are fewer than
    // 8.
    uint64_t acc = 0;
    int n = 0;
    void put(unsigned value, int width) {
        // The highest bit goes first, and value must fit into width, or it would spill into the
        // bits before it. put(256, 9) writes the byte 80 and keeps one zero bit.
        acc = acc << width | value;
        n += width;
        while (n >= 8) {
            out += static_cast<char>(acc >> (n - 8));
            n -= 8;
        }
        acc &= (UINT64_C(1) << n) - 1;
    }
    size_t bits() const { return out.size() * 8 + static_cast<size_t>(n); }
    // Fills the last byte with zero bits. A second call adds nothing, since no bits are left by
    // then.
    std::string finish() {
        if (n) put(0, 8 - n);
        return out;
    }
};

struct lzw_options {
    // With 1 the code width grows one code earlier than the table size requires, as /EarlyChange 1
    // has it in PDF.
    int early = 1;
    bool leading_clear = true;
    bool eod = true;
    bool clear_when_full = true;
};

// LZW as PDF writes it; the width follows the decoder's table size.
struct lzw_encoder {
    lzw_options opt;
    bitwriter bw;
    int width = 9;
    int dec_next = 258;  // the decoder's next code
    bool first = true;   // the next code is the first after a clear

    // The code is written before the width changes, so a clear code still has the width of the
    // codes before it.
    void emit(unsigned code) {
        bw.put(code, width);
        if (code == 256) {
            width = 9;
            dec_next = 258;
            first = true;
            return;
        }
        // A decoder can't add an entry for the first code after a clear, since it has no previous
        // string to extend.
        if (first) {
            first = false;
            return;
        }
        ++dec_next;
        // With early 1 the width becomes 10 when dec_next reaches 511, which is after the 254th
        // code following a clear; with early 0 it is one code later. It stays at 12, the longest
        // code.
        if (dec_next == (1 << width) - opt.early && width < 12) ++width;
    }

    void encode(const std::string &in) {
        // Holds strings of two bytes and more; a single byte is its own code. "aaaa" is written as
        // 256, 97, 258, 97, 257.
        std::map<std::string, unsigned> table;
        unsigned next = 258;
        auto reset = [&] {
            table.clear();
            next = 258;
        };
        if (opt.leading_clear) emit(256);
        std::string w;
        for (char ch : in) {
            std::string wc = w + ch;
            if (wc.size() == 1 || table.count(wc)) {
                w = wc;
                continue;
            }
            emit(w.size() == 1 ? static_cast<unsigned char>(w[0]) : table[w]);
            // Codes have 12 bits at most, so without clearing the table stops growing at 4096
            // entries and is used as it is.
            if (next < 4096) table[wc] = next++;
            // Clears shortly before the table is full. Both sides must start over together, so
            // emit() resets the decoder's count and reset() the encoder's table.
            if (opt.clear_when_full && dec_next >= 4093) {
                emit(256);
                reset();
            }
            w = std::string(1, ch);
        }
        if (!w.empty()) emit(w.size() == 1 ? static_cast<unsigned char>(w[0]) : table[w]);
        if (opt.eod) emit(257);
    }
};

// Empty input still gives the clear and the end code: 18 bits, or the bytes 80 40 40.
inline std::string lzw(const std::string &in, lzw_options opt = {}) {
    lzw_encoder e;
    e.opt = opt;
    e.encode(in);
    return e.bw.finish();
}

inline std::string ascii85(const std::string &in, bool end_marker = true) {
    std::string out;
    size_t i = 0;
    for (; i + 4 <= in.size(); i += 4) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
        if (v == 0) {
            out += 'z';
            continue;
        }
        char d[5];
        // The remainders come out lowest digit first, so d is filled from its end.
        for (int k = 4; k >= 0; --k) {
            d[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(d, 5);
    }
    size_t rest = in.size() - i;
    if (rest) {
        uint32_t v = 0;
        // A short last group is filled with zeros and written with one digit more than it has
        // bytes. It is not shortened to z: a single zero byte becomes "!!".
        for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < rest ? static_cast<unsigned char>(in[i + k]) : 0u);
        char d[5];
        for (int k = 4; k >= 0; --k) {
            d[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(d, rest + 1);
    }
    if (end_marker) out += "~>";
    return out;
}

inline std::string runlength(const std::string &in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            // A run of 3 gets the length byte 254. Two bytes are the shortest run and 128 the
            // longest.
            out += static_cast<char>(257 - run);
            out += in[i];
            i += run;
            continue;
        }
        // Collects bytes up to the start of the next run. "abcc" gives 01 a b for the literal
        // part, FF c for the run and 80 as the end mark.
        size_t j = i;
        while (j < in.size() && j - i < 128 && !(j + 1 < in.size() && in[j + 1] == in[j])) ++j;
        if (j == i) j = i + 1;
        out += static_cast<char>(j - i - 1);
        out.append(in, i, j - i);
        i = j;
    }
    out += static_cast<char>(128);
    return out;
}

// On a tie a goes before b and b before c, and the decoder must choose alike. For a 10, b 20 and c
// 15, p is 15 and the result is c.
inline int paeth(int a, int b, int c) {
    int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// PNG row filtering: each row prefixed by its tag.
inline std::string png(const std::string &rows, size_t rowsize, size_t bpp, const std::vector<int> &tags) {
    std::string out, prev(rowsize, '\0');
    for (size_t r = 0; r * rowsize < rows.size(); ++r) {
        std::string row = rows.substr(r * rowsize, rowsize);
        int tag = tags[r % tags.size()];
        out += static_cast<char>(tag);
        for (size_t i = 0; i < row.size(); ++i) {
            int x = static_cast<unsigned char>(row[i]);
            // The neighbours are taken from the unfiltered rows, because the decoder has restored
            // them by the time it needs them. Left of the row and above the first one they count
            // as 0.
            int a = i >= bpp ? static_cast<unsigned char>(row[i - bpp]) : 0;
            int b = static_cast<unsigned char>(prev[i]);
            int c = i >= bpp ? static_cast<unsigned char>(prev[i - bpp]) : 0;
            int pred = tag == 1 ? a : tag == 2 ? b : tag == 3 ? (a + b) / 2 : tag == 4 ? paeth(a, b, c) : 0;
            // The difference is kept modulo 256: 3 minus 5 is stored as FE.
            out += static_cast<char>(x - pred);
        }
        prev = row;
    }
    return out;
}

// TIFF predictor 2: samples of bpc bits, each minus its left neighbour of
// the same component.
inline std::vector<unsigned> tiff_samples(const std::string &rows, int bpc, size_t per_row, size_t rowsize) {
    std::vector<unsigned> s;
    for (size_t r = 0; r * rowsize < rows.size(); ++r)
        for (size_t i = 0; i < per_row; ++i) {
            // Each row starts on a byte boundary, so the fill bits at the end of the row before
            // are skipped.
            size_t bit = r * rowsize * 8 + i * static_cast<size_t>(bpc);
            unsigned v = 0;
            for (int k = 0; k < bpc; ++k, ++bit)
                v = v << 1 | ((static_cast<unsigned char>(rows[bit / 8]) >> (7 - bit % 8)) & 1u);
            s.push_back(v);
        }
    return s;
}

inline std::string tiff(const std::string &rows, int bpc, int colors, int columns) {
    const size_t per_row = static_cast<size_t>(colors * columns);
    // Rounds up to whole bytes: 9 samples of one bit take 2 bytes.
    const size_t rowsize = (per_row * static_cast<size_t>(bpc) + 7) / 8;
    std::vector<unsigned> s = tiff_samples(rows, bpc, per_row, rowsize);
    const unsigned mask = bpc == 16 ? 0xFFFFu : (1u << bpc) - 1;
    std::string out;
    for (size_t r = 0; r * per_row < s.size(); ++r) {
        // A new writer for each row makes finish() fill the row up to a byte boundary.
        bitwriter bw;
        for (size_t i = 0; i < per_row; ++i) {
            unsigned v = s[r * per_row + i];
            // The first pixel of a row has no left neighbour and is stored unchanged. The others
            // use the original sample, not the difference just written.
            unsigned left = i >= static_cast<size_t>(colors) ? s[r * per_row + i - static_cast<size_t>(colors)] : 0;
            // The mask wraps the difference to the sample width, as put() needs it: with 4 bits, 2
            // minus 5 is stored as 13.
            bw.put((v - left) & mask, bpc);
        }
        out += bw.finish();
    }
    return out;
}

}  // namespace codec

#endif
