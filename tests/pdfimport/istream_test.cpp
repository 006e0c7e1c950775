// Input streams and the general decoding filters: known answers from the
// tests' own encoders (zlib for Flate), the chain construction from filter
// lists, the stream operations and the stream length with repair.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "pdfimport/imx_istream.h"
#include "pdfsupport/bas_security.h"
#include "tests/pdfimport/filter_codecs.h"
#include "tests/support/imx_test.h"
#include "tests/support/zep_logfile.h"

namespace {

// One filter of a chain as a test row writes it: the PDF name, long or short ("FlateDecode" or
// "Fl"), and its integer decode parameters as name and value pairs. An empty parms leaves the
// entry as the list set it up.
struct filter_spec {
    const char *name;
    std::vector<std::pair<const char *, int>> parms;
};

// What one decode run produced. err is 0 when nothing was raised, null records that opening gave
// no stream without raising, and out keeps the bytes read before an error, so it is meaningful
// only next to err.
struct decoded {
    int err = 0;
    std::string msg;
    bool null = false;
    std::string out;
};

// Turns the specs into the library's filter list. Names go through the name table, as the library
// compares ids and not strings. Errors raised in here pass straight to the caller, so a list that
// is expected to be refused has to be built inside raised().
imx_filterlist make_list(imx_object *imx, const std::vector<filter_spec> &filters) {
    imx_filterlist list;
    zep_imx_filterlist_init(&list);
    for (const filter_spec &f : filters) {
        // Taken before the add: the old count is the index of the entry about to be appended, and
        // the parameters must land in that same entry.
        int i = list.count;
        zep_imx_filterlist_add(imx, &list, zep_imx_str2nameid(f.name));
        for (auto &[key, value] : f.parms) zep_imx_dp_set(imx, &list.parms[i], zep_imx_str2nameid(key), value);
    }
    return list;
}

// Builds the chain over the bytes in memory and reads it to the end in
// pieces of chunk bytes.
decoded decode(imx_object *imx, const std::vector<filter_spec> &filters, const std::string &data, int flags = 0,
               int chunk = 4096) {
    decoded d;
    bas_core *core = imx->core;
    // Declared outside the lambda so that the stream can still be closed after an error in a read.
    // If opening itself raises, or yields no stream, this stays null and the close below gets
    // null.
    imx_istream *s = nullptr;
    d.err = raised(
        core,
        [&] {
            imx_filterlist list = make_list(imx, filters);
            imx_istream *raw = zep_imx_istr_raw_memory(imx, 7, reinterpret_cast<const unsigned char *>(data.data()),
                                                       data.size());
            s = zep_imx_istr_open_chain(imx, flags, raw, &list);
            // A null stream is a result of its own, different from an error: ChainTable expects it
            // for filters that are not supported when no keep flag is given.
            if (!s) {
                d.null = true;
                return;
            }
            std::vector<char> buf(static_cast<size_t>(chunk));
            for (int n; (n = zep_imx_istr_read(s, buf.data(), chunk)) > 0;) d.out.append(buf.data(), static_cast<size_t>(n));
            // Once a read has returned 0, a further read must return 0 as well, and not raise or
            // start over.
            EXPECT_EQ(zep_imx_istr_read(s, buf.data(), chunk), 0);
        },
        &d.msg);
    zep_imx_istr_close(s);
    return d;
}

// Supplies the handle for the filter tests. The nine bytes of the source are there just so that a
// handle exists; the encoded data comes from memory streams opened on that handle.
class Filters : public core_fixture {
protected:
    imx_on_bytes in{core, "%PDF-1.4\n", src_kind::memfile};
};

// Builds binary input from numbers. A string literal would not do for these rows, because a zero
// byte would end it when it is converted to std::string.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// ---------------------------------------------------------------------------
// Known answers of the byte filters

TEST_F(Filters, EdgeCaseTable) {
    const std::string twelve = "twelve bytes";
    // How some rows work out: "414>" is 0x41 and a lone 4, padded with 0 to 0x40, hence "A@". In
    // RunLength, 2 copies the next 3 bytes, 254 repeats the next byte 257 - 254 = 3 times and 128
    // ends the data. "87cUR!~>" is a full group of five digits followed by a single one, which
    // cannot form a byte.
    struct row {
        const char *filter;
        std::string input, expected;
        int err;
    } rows[] = {
        {"ASCIIHexDecode", "4142 43>", "ABC", 0},
        {"AHx", "414>", "A@", 0},
        {"AHx", "41\n4", "A@", 0},             // no '>': ends quietly, odd digit
        {"AHx", ">4142", "", 0},               // nothing after the end marker
        {"AHx", "41 4G", "", 4378},
        {"ASCII85Decode", "z", std::string(4, '\0'), 0},
        {"A85", codec::ascii85(twelve), twelve, 0},
        {"A85", codec::ascii85("A"), "A", 0},  // a final group of two digits
        {"A85", codec::ascii85("ABCDEF", false), "ABCDEF", 0},
        {"A85", "87cUR!~>", "", 4300},          // a final group of one digit
        {"A85", "87{", "", 4300},
        {"A85", "!!!!!z~>", std::string(8, '\0'), 0},
        {"RunLengthDecode", bytes({2, 'a', 'b', 'c', 254, 'x', 128}), "abcxxx", 0},
        {"RL", bytes({2, 'a', 'b', 'c', 254}), "", 4326},
        {"RL", bytes({3, 'a', 'b'}), "", 4326},
        {"RL", bytes({0, 'q'}), "q", 0},       // no end marker: ends quietly
        {"RL", codec::runlength(codec::payload(3000) + std::string(300, 'z')), codec::payload(3000) + std::string(300, 'z'), 0},
    };
    for (const row &r : rows) {
        // With reads of 1 and 3 bytes, the four bytes of an ASCII85 group and the runs of
        // RunLength are spread over several calls, so a decoder has to carry its state from one
        // read to the next. The result must not depend on the chunk size.
        for (int chunk : {1, 3, 4096}) {
            decoded d = decode(in, {{r.filter, {}}}, r.input, 0, chunk);
            EXPECT_EQ(d.err, r.err) << r.filter << " '" << r.input << "' chunk " << chunk << ": " << d.msg;
            // For error rows the output is not compared: bytes decoded before the fault may
            // already have been delivered, and how many depends on the chunk size.
            if (!r.err) {
                EXPECT_EQ(d.out, r.expected) << r.filter << " '" << r.input << "' chunk " << chunk;
            }
        }
    }
}

// The ASCII85 decoder stops at '~' and reads nothing behind it.
TEST_F(Filters, Ascii85ReadsNothingAfterTheEndMarker) {
    const std::string data = codec::ascii85("twelve bytes") + "garbage{{{";
    imx_filterlist list = make_list(in, {{"A85", {}}});
    imx_istream *raw = zep_imx_istr_raw_memory(in, 1, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    imx_istream *s = zep_imx_istr_open_chain(in, 0, raw, &list);
    char buf[64];
    // Asks for more than there is, so the decoder runs into the end marker within this call. Had
    // it gone on, the "{" in the garbage would be an invalid digit and raise an error, as in the
    // table above.
    EXPECT_EQ(zep_imx_istr_read(s, buf, 64), 12);
    EXPECT_EQ(zep_imx_istr_read(s, buf, 64), 0);
    // The '~' is not an ASCII85 digit, so the first one found is the marker. The raw stream must
    // stand directly behind it, with even the '>' still unread.
    EXPECT_EQ(zep_imx_istr_tell(raw), static_cast<int64_t>(data.find('~') + 1));
    // Only the end of the chain is closed. The raw stream was handed over to it and must not be
    // closed separately.
    zep_imx_istr_close(s);
}

// ---------------------------------------------------------------------------
// LZW

TEST_F(Filters, LzwKnownAnswers) {
    const std::string text = codec::payload(40000);  // the width reaches 12 and the table is cleared
    const std::string aaa(5000, 'a');                 // one KwKwK code after another
    // Each options object departs from the encoder's defaults in one point. EarlyChange says
    // whether the code width grows one code early, so encoder and decoder must agree on it: the
    // row encoded with e0 also passes EarlyChange 0.
    codec::lzw_options e0;
    e0.early = 0;
    codec::lzw_options no_clear;
    no_clear.leading_clear = false;
    codec::lzw_options no_eod;
    no_eod.eod = false;
    codec::lzw_options never_cleared;
    never_cleared.clear_when_full = false;
    struct row {
        const char *what;
        std::string data;
        std::vector<std::pair<const char *, int>> parms;
        std::string expected;
        int err;
    } rows[] = {
        {"EarlyChange 1", codec::lzw(text), {}, text, 0},
        {"EarlyChange 0", codec::lzw(text, e0), {{"EarlyChange", 0}}, text, 0},
        {"KwKwK", codec::lzw(aaa), {}, aaa, 0},
        {"without a leading clear code", codec::lzw(text, no_clear), {}, text, 0},
        // any EarlyChange but 0 is the early switch
        {"EarlyChange 1000", codec::lzw(text), {{"EarlyChange", 1000}}, text, 0},
        {"EarlyChange INT_MIN", codec::lzw(text), {{"EarlyChange", INT_MIN}}, text, 0},
        {"EarlyChange -1", codec::lzw(text), {{"EarlyChange", -1}}, text, 0},
        {"last code not 257", codec::lzw("hello hello", no_eod), {}, "", 4326},
        {"table never cleared", codec::lzw(text, never_cleared), {}, "", 4380},
    };
    for (const row &r : rows) {
        decoded d = decode(in, {{"LZWDecode", r.parms}}, r.data, 0, 333);
        EXPECT_EQ(d.err, r.err) << r.what << ": " << d.msg;
        if (!r.err) {
            // Compares with EXPECT_TRUE so that a failure prints the size and not 40000 bytes of
            // data.
            EXPECT_TRUE(d.out == r.expected) << r.what << ": " << d.out.size() << " bytes";
        }
    }
}

// Looks for a text whose encoding leaves room for such a tail. The bit count changes with the
// length, so up to a hundred lengths are tried until one fits.
TEST_F(Filters, LzwLeftoverBitsEqualTo257EndTheData) {
    // the data ends in fewer bits than a code, and those read 257
    for (size_t n = 1500; n < 1600; ++n) {
        const std::string text = codec::payload(n, 5);
        codec::lzw_encoder e;
        // Without the encoder's own end code, the tail written below is the only end mark in the
        // data.
        e.opt.eod = false;
        e.encode(text);
        // 257 needs nine bits, so the tail starts at nine. The loop takes the smallest width below
        // the current code width that fills the last byte exactly. With bits() % 8 == 6, nine bits
        // do not fit but ten do, as 6 + 10 = 16.
        int t = 9;
        while (t < e.width && (e.bw.bits() + static_cast<size_t>(t)) % 8 != 0) ++t;
        // No tail that is shorter than a code ends on a byte boundary for this length, so the next
        // length is tried. A tail of full width would be an ordinary end code and prove nothing
        // here.
        if (t >= e.width) continue;
        e.bw.put(257, t);
        decoded d = decode(in, {{"LZW", {}}}, e.bw.finish());
        EXPECT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(d.out, text);
        // One fitting length is enough. Running out of lengths is a failure, so that the test
        // cannot pass without having checked anything.
        return;
    }
    FAIL() << "no length gave a fitting tail";
}

// Only the code about to be defined may be used before its definition;
// a code above it is an error, not a string made of what happens to be in
// the table.
TEST_F(Filters, LzwCodeAboveTheNextCodeIsAnError) {
    // In the first row 258 arrives before it is defined and stands for the previous string plus
    // its own first character, "aa", which makes "aaa" with the 'a' before it. In the last row
    // 'a', 'b', 'c' define 258 and 259; after the clear and 'd' the next code is 258 again, so 259
    // is too high.
    struct row {
        std::vector<unsigned> codes;
        std::string expected;
        int err;
    } rows[] = {
        {{256, 'a', 258, 257}, "aaa", 0},        // 258 is the next code: KwKwK
        {{256, 'a', 'b', 260, 257}, "", 4300},   // next code is 259
        {{256, 'a', 259, 257}, "", 4300},
        {{256, 300, 257}, "", 4300},              // no string before it at all
        {{256, 'a', 'b', 'c', 256, 'd', 259, 257}, "", 4300},  // 259 is gone after the clear
    };
    for (const row &r : rows) {
        codec::bitwriter bw;
        // Nine bits suffice throughout: the rows are so short that the table stays far below the
        // size at which the code width grows.
        for (unsigned c : r.codes) bw.put(c, 9);
        std::string msg;
        decoded d = decode(in, {{"LZW", {}}}, bw.finish());
        EXPECT_EQ(d.err, r.err) << d.msg;
        if (r.err) {
            // 4300 is also raised for other bad data, such as a wrong ASCII85 digit or PNG row
            // tag, so the text has to show that the LZW check raised it.
            EXPECT_NE(d.msg.find("LZW code"), std::string::npos) << d.msg;
        } else {
            EXPECT_EQ(d.out, r.expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Flate

TEST_F(Filters, FlateEndsQuietlyOnTruncationAndChecksums) {
    const std::string text = codec::payload(100000);
    const std::string z = codec::zlib(text);
    decoded whole = decode(in, {{"FlateDecode", {}}}, z, 0, 1000);
    EXPECT_EQ(whole.err, 0) << whole.msg;
    EXPECT_TRUE(whole.out == text);

    // Half of the compressed data must give a true prefix of the text without an error. The lower
    // bound of 1000 bytes makes sure that the decoded part is delivered and not dropped.
    decoded cut = decode(in, {{"Fl", {}}}, z.substr(0, z.size() / 2));
    EXPECT_EQ(cut.err, 0) << cut.msg;
    EXPECT_GT(cut.out.size(), 1000u);
    EXPECT_LT(cut.out.size(), text.size());
    EXPECT_EQ(cut.out, text.substr(0, cut.out.size()));

    // The last byte of a zlib stream belongs to its Adler-32 checksum. Flipping bits there leaves
    // the compressed data intact, so the whole text must still come out.
    std::string bad_sum = z;
    bad_sum.back() = static_cast<char>(bad_sum.back() ^ 0x55);
    decoded sum = decode(in, {{"Fl", {}}}, bad_sum);
    EXPECT_EQ(sum.err, 0) << sum.msg;
    EXPECT_TRUE(sum.out == text);

    // A valid zlib header followed by a block of the reserved type 3. Here nothing can be decoded
    // at all, and unlike truncation or a bad checksum this is an error.
    decoded junk = decode(in, {{"Fl", {}}}, "\x78\x9c\xff\xff\xff\xff\xff\xff");
    EXPECT_EQ(junk.err, 4204);
    EXPECT_NE(junk.msg.find("Decompression error in file"), std::string::npos) << junk.msg;
}

// A distance that reaches before the output's start: with a zlib that
// refuses the tolerant mode the data ends there, without an error.
TEST_F(Filters, FlateDistanceTooFarBackEndsTheData) {
    codec::bitwriter b;
    // deflate packs bits from the least significant end and Huffman codes
    // from their most significant bit: write LSB-first by hand
    std::string out;
    // acc collects bits that do not yet fill a byte and n counts them. After each call of bits, n
    // is below 8 again.
    uint32_t acc = 0;
    int n = 0;
    auto bits = [&](uint32_t v, int w) {  // plain fields, LSB first
        acc |= v << n;
        n += w;
        while (n >= 8) {
            out += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            n -= 8;
        }
    };
    // Writes the code one bit at a time from its top bit, which reverses it relative to the plain
    // fields. Passing the code to bits in one piece would put its lowest bit first and give a
    // different symbol.
    auto huff = [&](uint32_t code, int w) {  // Huffman code, MSB first
        for (int i = w - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
    };
    bits(1, 1);                 // final block
    bits(1, 2);                 // fixed codes
    // In the fixed code, literals up to 143 have the 8-bit codes 0x30 plus their value, so 'a'
    // (0x61) becomes 0x91.
    huff(0x30 + 'a', 8);        // literal 'a'
    huff(1, 7);                 // length 3 (code 257)
    huff(4, 5);                 // distance code 4: 5 or 6
    // The extra bit selects 5 from the pair 5 and 6. Just one byte has been output by then, so the
    // copy reaches four bytes before the start of the output.
    bits(0, 1);                 // distance 5
    huff(0, 7);                 // end of block
    // Fills the last byte with zero bits. The fields above add up to 1 + 2 + 8 + 7 + 5 + 1 + 7 =
    // 31 bits, so 7 are pending here and one is added, giving four bytes.
    if (n) bits(0, 8 - n);
    (void)b;
    const std::string data = std::string("\x78\x01", 2) + out;
    decoded d = decode(in, {{"Fl", {}}}, data);
    EXPECT_EQ(d.err, 0) << d.msg;
    ASSERT_FALSE(d.out.empty());
    // Only the literal before the bad distance is certain. Whether anything follows it depends on
    // whether zlib accepts the tolerant mode.
    EXPECT_EQ(d.out[0], 'a');
}

// ---------------------------------------------------------------------------
// Predictors

std::string random_bytes(size_t n, uint32_t seed) {
    // A linear congruential generator: the same seed gives the same bytes on every run, and the
    // unsigned arithmetic wraps by definition. The top byte is used because the low bits of such a
    // generator repeat after short periods.
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Shows that each row is decoded by its own tag byte. Predictor just announces that tags are
// present: 12 names the Up method, yet rows with tags 0 to 4 all have to decode with it.
TEST_F(Filters, PngRowTagsDecode) {
    // Colors 3, 8 bits, Columns 2: rows of 6 bytes behind a tag byte
    const std::string rows = random_bytes(6 * 10, 3);
    std::vector<std::pair<const char *, int>> parms = {{"Predictor", 12}, {"Colors", 3}, {"Columns", 2}};
    for (int tag = 0; tag <= 4; ++tag) {
        const std::string enc = codec::png(rows, 6, 3, {tag});
        // Ten rows of one tag byte and six data bytes. A different size would mean that the
        // encoder, and not the decoder, is at fault.
        ASSERT_EQ(enc.size(), 70u);
        // Five bytes per read is less than a row of six, so rows are handed out in parts across
        // reads.
        decoded d = decode(in, {{"Fl", parms}}, codec::zlib(enc), 0, 5);
        EXPECT_EQ(d.err, 0) << "tag " << tag << ": " << d.msg;
        EXPECT_EQ(d.out, rows) << "tag " << tag;
    }
    // every tag in turn, and a wider row over LZW with 16-bit samples
    const std::string wide = random_bytes(4 * 2 * 33 * 7, 9);
    // Each row has 4 colors * 2 bytes * 33 columns = 264 bytes, and the pixel distance for Sub,
    // Average and Paeth is 4 * 2 = 8 bytes, not 4.
    decoded mixed = decode(in, {{"LZW", {{"Predictor", 15}, {"Colors", 4}, {"BitsPerComponent", 16}, {"Columns", 33}}}},
                           codec::lzw(codec::png(wide, 4 * 2 * 33, 8, {0, 1, 2, 3, 4})));
    EXPECT_EQ(mixed.err, 0) << mixed.msg;
    EXPECT_EQ(mixed.out, wide);

    // over a zero row, Paeth is Sub: the first row's Sub encoding decodes as Paeth
    std::string sub = codec::png(rows.substr(0, 6), 6, 3, {1});
    // Relabels the row without touching its data. With the bytes above and above left both zero,
    // Paeth's estimate equals the left byte, so it picks the left byte just as Sub does.
    sub[0] = 4;
    decoded paeth = decode(in, {{"Fl", parms}}, codec::zlib(sub));
    EXPECT_EQ(paeth.out, rows.substr(0, 6));

    std::string bad = codec::png(rows, 6, 3, {2});
    // An encoded row takes 1 + 6 bytes, so index 7 is the tag of the second row. 5 is the first
    // value beyond the defined tags 0 to 4.
    bad[7] = 5;
    decoded tag5 = decode(in, {{"Fl", parms}}, codec::zlib(bad));
    EXPECT_EQ(tag5.err, 4300);
    EXPECT_NE(tag5.msg.find("PNG row predictor"), std::string::npos) << tag5.msg;
}

// Samples of less than a byte are the hard part: with TIFF prediction the differences are taken
// per sample and color, so neighbours have to be unpacked from within a byte and results wrapped
// at the sample's own width.
TEST_F(Filters, TiffPredictorAtEveryDepth) {
    for (int bpc : {1, 2, 4, 8, 16}) {
        for (int colors : {1, 3}) {
            const int columns = 7;
            // Rows are rounded up to whole bytes: 7 columns * 3 colors * 1 bit = 21 bits take 3
            // bytes.
            const size_t rowsize = static_cast<size_t>((columns * colors * bpc + 7) / 8);
            const std::string rows = random_bytes(rowsize * 5, static_cast<uint32_t>(bpc * 10 + colors));
            // padding bits of each row are not samples: zero them
            std::string clean = rows;
            const size_t used = static_cast<size_t>(columns * colors * bpc);
            // Clears the unused low bits of each row's last byte, as their value after decoding is
            // not defined by the samples. With 21 bits, used % 8 is 5 and the mask is 0xFF << 3,
            // whose low byte is 0xF8.
            for (size_t r = 0; r < 5; ++r)
                if (used % 8) clean[r * rowsize + rowsize - 1] &= static_cast<char>(0xFF << (8 - used % 8));
            const std::string enc = codec::tiff(clean, bpc, colors, columns);
            std::vector<std::pair<const char *, int>> parms = {
                {"Predictor", 2}, {"Colors", colors}, {"BitsPerComponent", bpc}, {"Columns", columns}};
            decoded d = decode(in, {{"Fl", parms}}, codec::zlib(enc), 0, 3);
            EXPECT_EQ(d.err, 0) << d.msg;
            EXPECT_EQ(d.out, clean) << "bpc " << bpc << " colors " << colors;
        }
    }
}

// Row sizes come from the file: bounded before anything is allocated.
TEST_F(Filters, PredictorRowBounds) {
    // The limit on a row shows in two neighbours: 4 colors * 2^24 columns * 1 byte is exactly 64
    // MiB and passes, one column more is refused. 32 colors * INT_MAX columns * 16 bits would
    // overflow 32-bit arithmetic and must still be refused. Colors beyond 1 to 32, columns below 1
    // and a depth of 3 bits fail on their own.
    struct row {
        int colors, columns, bpc;
        int err;
    } rows[] = {
        {0, 10, 8, 4300},         {33, 10, 8, 4300},      {1, 0, 8, 4300},       {1, -5, 8, 4300},
        {32, INT_MAX, 16, 4300},  {4, (1 << 24) + 1, 8, 4300}, {4, 1 << 24, 8, 0},  {32, 1, 16, 0},        {1, (64 << 20) / 2, 16, 0},
        {1, 10, 3, 4300},
    };
    for (const row &r : rows) {
        // 2 and 12 stand for the TIFF and the PNG kind of prediction; the same bounds have to hold
        // for both.
        for (int predictor : {2, 12}) {
            std::string msg;
            int err = raised(core, [&] {
                imx_filterlist list;
                zep_imx_filterlist_init(&list);
                zep_imx_filterlist_add(in, &list, zep_imx_str2nameid("Fl"));
                list.parms[0].predictor = predictor;
                list.parms[0].colors = r.colors;
                list.parms[0].columns = r.columns;
                list.parms[0].bpc = r.bpc;
                // The input is empty and nothing is read from the chain, so an error can come only
                // from opening it. The bounds are thus shown to apply before any data is decoded.
                imx_istream *raw = zep_imx_istr_raw_memory(in, 1, reinterpret_cast<const unsigned char *>(""), 0);
                zep_imx_istr_close(zep_imx_istr_open_chain(in, 0, raw, &list));
            }, &msg);
            EXPECT_EQ(err, r.err) << r.colors << " x " << r.columns << " x " << r.bpc << ": " << msg;
        }
    }
}

// ---------------------------------------------------------------------------
// Chains

TEST_F(Filters, ChainTable) {
    const std::string text = codec::payload(5000);
    const std::string jpeg = "\xFF\xD8\xFF\xE0 pretend JPEG data";
    std::vector<filter_spec> eleven(11, {"AHx", {}});
    // flags 4 keeps the last filter undecoded and flags 2 keeps an unsupported one, each returning
    // the data as it stands before that filter. With "Fl" last and flags 4 the zlib data itself
    // comes back, whereas a final A85 is decoded even then and reports last_index -1.
    struct row {
        const char *what;
        std::vector<filter_spec> filters;
        std::string data;
        int flags;
        int last_index;  // -2: not checked
        // Whether the library can decode the chain. It is 1 even for rows whose data is then
        // refused with an error, such as the JPEG; 0 leads to a null stream unless a keep flag
        // applies.
        int supported;
        int err;
        bool null;
        std::string expected;
    } rows[] = {
        {"Flate DCT, keep last", {{"Fl", {}}, {"DCTDecode", {}}}, codec::zlib(jpeg), 4, 1, 1, 0, false, jpeg},
        {"Flate DCT, decoded", {{"Fl", {}}, {"DCT", {}}}, codec::zlib(jpeg), 0, 1, 1, 4392, false, ""},
        {"CCITT without a dictionary", {{"CCF", {}}}, "x", 0, 0, 1, 4386, false, ""},
        {"JPX", {{"JPXDecode", {}}}, "x", 0, 0, 1, 4395, false, ""},
        {"JBIG2, flags 0", {{"JBIG2Decode", {}}}, "jb2", 0, 0, 0, 0, true, ""},
        {"JBIG2, keep unsupported", {{"JBIG2Decode", {}}}, "jb2", 2, 0, 0, 0, false, "jb2"},
        {"JBIG2, keep last", {{"JBIG2Decode", {}}}, "jb2", 4, 0, 0, 0, false, "jb2"},
        {"Flate A85, keep last", {{"Fl", {}}, {"A85", {}}}, codec::zlib(codec::ascii85(text)), 4, -1, 1, 0, false, text},
        {"Flate with keep last", {{"Fl", {}}}, codec::zlib(text), 4, 0, 1, 0, false, codec::zlib(text)},
        {"Predictor 5 on the second filter", {{"A85", {}}, {"Fl", {{"Predictor", 5}}}}, "", 0, 1, 0, 0, true, ""},
        {"Predictor 5, keep unsupported",
         {{"AHx", {}}, {"Fl", {{"Predictor", 5}}}}, "41>", 2, 1, 0, 0, false, "A"},
        {"DecodeParms [null << /Predictor 12 /Columns 4 >>]",
         {{"AHx", {}}, {"Fl", {{"Predictor", 12}, {"Columns", 4}}}},
         [] {
             // Two rows of four bytes with tag 2, compressed and then written as hex, so the chain
             // has to undo hex, Flate and predictor in that order. The parameters belong to the
             // second filter; applied to the first, they would garble the hex stage's output.
             std::string z = codec::zlib(codec::png("abcdefgh", 4, 1, {2}));
             static const char hex[] = "0123456789ABCDEF";
             std::string h;
             // The unsigned type matters: a plain char may be negative for bytes above 127, and
             // the shift would then index before the start of hex.
             for (unsigned char c : z) h += {hex[c >> 4], hex[c & 15]};
             return h + ">";
         }(),
         0, 1, 1, 0, false, "abcdefgh"},
        {"Crypt adds no stage", {{"Crypt", {}}, {"Fl", {}}}, codec::zlib(text), 0, 1, 1, 0, false, text},
        {"RunLength LZW", {{"LZW", {}}, {"RL", {}}}, codec::lzw(codec::runlength(text)), 0, 1, 1, 0, false, text},
        {"eleven filters", eleven, "", 0, -2, 1, 4382, false, ""},
    };
    for (const row &r : rows) {
        // The row with eleven filters skips this block, so its list is built just inside decode,
        // where raised() picks up the 4382.
        if (r.last_index != -2) {
            imx_filterlist list = make_list(in, r.filters);
            // Clears any message left from an earlier row, so that the number read below can only
            // come from this call.
            zep_bas_init_errnum(core);
            imx_filterinfo info;
            zep_imx_istr_filterinfo_of(in, &list, &info);
            EXPECT_EQ(info.last_index, r.last_index) << r.what;
            EXPECT_EQ(info.supported, r.supported) << r.what;
            // an unusable predictor is kept as the pending message
            if (!r.supported && std::string(r.filters.back().name) == "Fl") {
                // The filter query itself does not raise for a bad predictor. It leaves 4310 for
                // the caller to find, which is why this block needs no raised(). The name test
                // leaves out the JBIG2 rows, which are unsupported for another reason.
                EXPECT_EQ(zep_bas_get_errnum(core), 4310) << r.what;
            }
        }
        decoded d = decode(in, r.filters, r.data, r.flags);
        EXPECT_EQ(d.err, r.err) << r.what << ": " << d.msg;
        EXPECT_EQ(d.null, r.null) << r.what;
        if (!r.err && !r.null) {
            EXPECT_EQ(d.out, r.expected) << r.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Stream operations

TEST_F(Filters, OutputIsCutAtAThousandTimesTheEstimate) {
    // a Flate stream of 10 bytes: estimate 35, maximum 35000
    imx_filterlist list = make_list(in, {{"Fl", {}}});
    // Only the length counts here: nothing is read from this chain, and the truncated data never
    // reaches the inflater's output. 10 bytes * 3.5 give the estimate of 35.
    const std::string ten = codec::zlib("0123").substr(0, 10);
    imx_istream *s = zep_imx_istr_open_chain(
        in, 0, zep_imx_istr_raw_memory(in, 1, reinterpret_cast<const unsigned char *>(ten.data()), 10), &list);
    EXPECT_EQ(zep_imx_istr_estimate_length(s), 35u);
    EXPECT_EQ(s->max_length, 35000);
    zep_imx_istr_close(s);

    // a bomb in two Flate layers goes beyond its maximum and is cut there
    const std::string bomb = codec::zlib(codec::zlib(std::string(20 << 20, '\0'), 9), 9);
    imx_filterlist two = make_list(in, {{"Fl", {}}, {"Fl", {}}});
    s = zep_imx_istr_open_chain(
        in, 0, zep_imx_istr_raw_memory(in, 1, reinterpret_cast<const unsigned char *>(bomb.data()), bomb.size()), &two);
    // Two Flate layers multiply the estimate by 3.5 twice, hence 12.25. The cast drops the
    // fraction before the factor 1000 is applied, and the order matters: 101 bytes give 1237.25,
    // so 1237000 and not 1237250.
    const int64_t max = static_cast<int64_t>(12.25 * static_cast<double>(bomb.size())) * 1000;
    ASSERT_EQ(s->max_length, max);
    // The limit must lie below the 20 MiB the bomb unpacks to, or the cut would not be reached.
    // This holds as long as the bomb is at most 1711 bytes long.
    ASSERT_LT(max, 20 << 20);
    std::vector<char> buf(65536);
    int64_t total = 0;
    for (int n; (n = zep_imx_istr_read(s, buf.data(), 65536)) > 0;) total += n;
    // The cut looks like a normal end of data: the loop stops on 0, no error is raised and exactly
    // max bytes have been delivered.
    EXPECT_EQ(total, max);
    zep_imx_istr_close(s);
}

TEST_F(Filters, PushBackAndSkip) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>('A' + i % 26);
    imx_istream *s = zep_imx_istr_raw_memory(in, 3, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    char buf[32];
    ASSERT_EQ(zep_imx_istr_read(s, buf, 12), 12);
    zep_imx_istr_unget(s, buf, 12);
    EXPECT_EQ(zep_imx_istr_tell(s), 0);
    ASSERT_EQ(zep_imx_istr_read(s, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "ABCDE");
    // After 12 bytes were pushed back and 5 read again, 7 are left in the push-back buffer. This
    // read takes those, "FGHIJKL", and 3 new ones, "MNO", from the data behind them.
    ASSERT_EQ(zep_imx_istr_read(s, buf, 10), 10);  // bytes 6-12, then fresh ones
    EXPECT_EQ(std::string(buf, 10), "FGHIJKLMNO");
    EXPECT_EQ(zep_imx_istr_tell(s), 15);

    // Seeking forward skips data, and position 3000 is counted from the start of the stream, not
    // from the current 15.
    zep_imx_istr_seek(s, 3000);
    ASSERT_EQ(zep_imx_istr_read(s, buf, 1), 1);
    EXPECT_EQ(buf[0], data[3000]);
    EXPECT_EQ(zep_imx_istr_curr_id(s), 3u);

    std::string msg;
    // The stream stands at 3001 here, so 10 lies behind it. Streams move forward only, and going
    // back is an error except through unget.
    EXPECT_EQ(raised(core, [&] { zep_imx_istr_seek(s, 10); }, &msg), 1926);
    EXPECT_NE(msg.find("zq_istream"), std::string::npos) << msg;
    // The push-back buffer is small and bounded: 30 bytes still fit, but 3 more would make 33 and
    // are refused.
    zep_imx_istr_unget(s, data.data(), 30);
    EXPECT_EQ(raised(core, [&] { zep_imx_istr_unget(s, data.data(), 3); }), 1926);
    zep_imx_istr_close(s);

    imx_istream *e = zep_imx_istr_empty(in, 9);
    EXPECT_EQ(zep_imx_istr_read(e, buf, 32), 0);
    zep_imx_istr_close(e);
}

// Nested Flate streams: the outer borrows the source's inflate stream, the
// inner gets one of its own, ended when given back.
TEST_F(Filters, NestedFlateStreams) {
    // Two different texts, so that any mixing of the two inflate states would show up in the
    // output.
    const std::string t1 = codec::payload(30000, 1), t2 = codec::payload(30000, 2);
    const std::string z1 = codec::zlib(t1), z2 = codec::zlib(t2);
    imx_filterlist list = make_list(in, {{"Fl", {}}});
    auto open = [&](const std::string &z) {
        return zep_imx_istr_open_chain(
            in, 0, zep_imx_istr_raw_memory(in, 1, reinterpret_cast<const unsigned char *>(z.data()), z.size()), &list);
    };
    imx_source *src = in.imx->source;
    imx_istream *outer = open(z1);
    EXPECT_EQ(src->zstream_busy, 1);
    imx_istream *inner = open(z2);
    std::string o1, o2;
    char buf[700];
    // The streams are read in turns with different chunk sizes: 700 bytes against 500, so the
    // outer one ends first and the inner one goes on after the shared stream was given back. The
    // outer is read on past its end on purpose and must keep returning 0.
    for (int n1 = 1, n2 = 1; n1 > 0 || n2 > 0;) {
        if ((n1 = zep_imx_istr_read(outer, buf, 700)) > 0) o1.append(buf, static_cast<size_t>(n1));
        if (n2 > 0 && (n2 = zep_imx_istr_read(inner, buf, 500)) > 0) o2.append(buf, static_cast<size_t>(n2));
        // the own stream is given back (reset) at the outer stream's end
        EXPECT_EQ(src->zstream_busy, outer->eod ? 0 : 1);
    }
    EXPECT_TRUE(o1 == t1);
    EXPECT_TRUE(o2 == t2);
    zep_imx_istr_close(inner);
    zep_imx_istr_close(outer);
    // closed before its end, a stream still gives the own one back
    imx_istream *again = open(z1);
    EXPECT_EQ(src->zstream_busy, 1);
    zep_imx_istr_close(again);
    EXPECT_EQ(src->zstream_busy, 0);
}

// A zlib that refuses the tolerant mode costs one log line per handle, and
// no document fails for it.
TEST_F(Filters, TolerantModeRefusalIsLoggedOncePerHandle) {
    log_file log(core, "imx 1");
    const std::string text = codec::payload(3000);
    const std::string z = codec::zlib(text);
    imx_on_bytes second(core, "%PDF-1.4\n", src_kind::memfile);
    // Both documents hang on the same core, where the flag lives. Six decodes, two of them after
    // switching back to the first document, must together give at most one line.
    for (imx_object *imx : {in.imx, second.imx, in.imx}) {
        for (int round = 0; round < 2; ++round) {
            decoded d = decode(imx, {{"Fl", {}}}, z);
            EXPECT_EQ(d.err, 0) << d.msg;
            EXPECT_TRUE(d.out == text);
        }
    }
    std::string t = log.text();
    size_t lines = 0;
    for (size_t at = 0; (at = t.find("refuses inflateUndermine", at)) != std::string::npos; ++at) ++lines;
    EXPECT_LE(lines, 1u) << t;
    // Works with either kind of zlib: if the tolerant mode is accepted, both sides are 0; if it is
    // refused, both are 1.
    EXPECT_EQ(lines, static_cast<size_t>(core->gz_undermine_logged));
}

// ---------------------------------------------------------------------------
// Raw input and the stream length

class StreamLength : public core_fixture {
protected:
    // Static because scan is passed as a plain function pointer and can reach no test object. The
    // tests set file and reset scans themselves, as both outlive a single test.
    static int scans;
    static std::string file;
    // the navigation code's data scan, reduced to what these files need
    static int64_t scan(imx_object *, int64_t, int64_t start) {
        // Measures from start to the next "endstream" and takes off one line end, "\n", "\r\n" or
        // "\r". For "CIPHER\r\nendstream" the position found is 8; "\n" and then "\r" are removed,
        // leaving 6. Without an "endstream" the result is -1.
        ++scans;
        size_t end = file.find("endstream", static_cast<size_t>(start));
        if (end == std::string::npos) return -1;
        if (end > 0 && file[end - 1] == '\n') --end;
        if (end > 0 && file[end - 1] == '\r') --end;
        return static_cast<int64_t>(end) - start;
    }
};
int StreamLength::scans = 0;
std::string StreamLength::file;

TEST_F(StreamLength, DeclaredLengthIsCheckedAndRepairsAreKept) {
    file = "1 0 obj\n<< >>\nstream\nHELLO WORLD\nendstream\nendobj\n"
           "2 0 obj\n<< >>\nstream\r\nSECOND\r\nendstream\nendobj\n"
           "4 0 obj\n<< >>\nstream\nCIPHER\r\nendstream\nendobj\n";
    const int64_t d1 = static_cast<int64_t>(file.find("HELLO")), d2 = static_cast<int64_t>(file.find("SECOND"));
    const int64_t d4 = static_cast<int64_t>(file.find("CIPHER"));
    imx_on_bytes in(core, file, src_kind::memfile);
    // The rows depend on their order, as later ones use lengths kept by earlier ones. Lengths are
    // kept per object id and not per position: ids 2 and 3 start at the same place, yet each needs
    // its own scan.
    struct row {
        int64_t id, start, declared, expected;
        int scans;
    } rows[] = {
        {1, d1, 11, 11, 0},                   // the declared length ends the data
        {2, d2, 6, 6, 0},                     // before "\r\nendstream"
        {1, d1, 30, 11, 1},                   // too long: "endstream endobj" is not data
        {1, d1, IMX_LENGTH_MISSING, 11, 0},   // kept from the scan before
        {1, d1, 5, 11, 0},                    // the repaired length wins
        {2, d2, -4, 6, 1},                    // negative
        {2, d2, IMX_LENGTH_MISSING, 6, 0},
        {3, d2, IMX_LENGTH_MISSING, 6, 1},    // missing
        {3, d2, IMX_LENGTH_MISSING, 6, 0},
        {4, d4, IMX_LENGTH_MISSING, 6, 1},    // the scan takes "\r\n" for the line end
        {4, d4, 7, 7, 0},                     // data ending in CR: a declared length counting it wins
        {4, d4, 9, 6, 0},                     // more than a line end over the repair: not data
    };
    scans = 0;
    for (const row &r : rows) {
        // Counting the scans per row tells a length that was looked up from one that was searched
        // for again, which the returned value alone could not show.
        const int before = scans;
        EXPECT_EQ(zep_imx_istr_resolve_length(in, r.id, r.start, r.declared, scan), r.expected)
            << "id " << r.id << " declared " << r.declared;
        EXPECT_EQ(scans - before, r.scans) << "id " << r.id << " declared " << r.declared;
    }
    // a scan that finds no end: -1, kept too
    EXPECT_EQ(zep_imx_istr_resolve_length(in, 9, static_cast<int64_t>(file.size()) - 3, 100, scan), -1);
    const int before = scans;
    // The failure is remembered like a length. Otherwise each use of a broken stream would search
    // the file again to its end.
    EXPECT_EQ(zep_imx_istr_resolve_length(in, 9, static_cast<int64_t>(file.size()) - 3, 100, scan), -1);
    EXPECT_EQ(scans, before);
}

// Opening by data position: the checked length decides between the empty
// stream and the chain.
TEST_F(StreamLength, OpenFileStream) {
    const std::string text = codec::payload(4000, 8), z = codec::zlib(text);
    file = "1 0 obj\n<< >>\nstream\n" + z + "\nendstream\nendobj\n2 0 obj\n<< >>\nstream\nendstream\n";
    const int64_t d1 = static_cast<int64_t>(file.find("stream\n") + 7);
    // The last "stream\n" is the tail of the final "endstream\n", so three back is its 'e'. That
    // is where the data of object 2 would begin, which makes it empty.
    const int64_t d2 = static_cast<int64_t>(file.rfind("stream\n") - 3);
    imx_on_bytes in(core, file, src_kind::disk);
    imx_filterlist list = make_list(in, {{"Fl", {}}});
    // The third row has no data although the list says Flate, so it must give the empty stream
    // rather than run the inflater on nothing. In the fourth the scan returns -1, which also reads
    // as empty and not as an error.
    struct row {
        int64_t id, start, declared;
        std::string expected;
    } rows[] = {
        {1, d1, static_cast<int64_t>(z.size()), text},
        {1, d1, static_cast<int64_t>(z.size()) + 20, text},  // scanned
        {2, d2, 0, ""},                                      // empty whatever /Filter says
        {3, static_cast<int64_t>(file.size()), IMX_LENGTH_MISSING, ""},  // not determinable
    };
    scans = 0;
    for (const row &r : rows) {
        std::string out;
        std::string msg;
        EXPECT_EQ(raised(core, [&] {
                      imx_istream *s = zep_imx_istr_open_file(in, 0, r.id, r.start, r.declared, &list, scan);
                      char buf[512];
                      for (int n; (n = zep_imx_istr_read(s, buf, 512)) > 0;) out.append(buf, static_cast<size_t>(n));
                      zep_imx_istr_close(s);
                  }, &msg),
                  0)
            << msg;
        EXPECT_TRUE(out == r.expected) << "id " << r.id << ": " << out.size();
    }
    // Row 2, whose declared length is 20 too long, and row 4, whose length is missing, cause one
    // scan each. The first and third rows are accepted as declared.
    EXPECT_EQ(scans, 2);
}

// One read of a callback may give less than asked: only the file's end is
// short.
TEST_F(StreamLength, RawReadsFillOverPartialCallbackReads) {
    const std::string text = codec::payload(20000, 4);
    file = "1 0 obj\n<< >>\nstream\n" + codec::zlib(text) + "\nendstream\nendobj\n";
    const int64_t start = static_cast<int64_t>(file.find("stream\n") + 7);
    const int64_t len = static_cast<int64_t>(codec::zlib(text).size());
    for (src_kind kind : {src_kind::callback, src_kind::disk}) {
        imx_on_bytes in(core, file, kind, 3);
        imx_istream *raw = zep_imx_istr_raw_file(in, 1, start, len);
        std::string got(static_cast<size_t>(len), '\0');
        // A single call must return the full length, even when the source delivers it in several
        // pieces. A caller may therefore take a short read as the end of the data.
        EXPECT_EQ(zep_imx_istr_read(raw, got.data(), static_cast<int>(len)), len) << src_kind_name(kind);
        zep_imx_istr_close(raw);

        imx_filterlist list = make_list(in, {{"Fl", {}}});
        imx_istream *s = zep_imx_istr_open_chain(in, 0, zep_imx_istr_raw_file(in, 1, start, len), &list);
        std::string out(text.size() + 10, '\0');
        int total = 0;
        for (int n; (n = zep_imx_istr_read(s, out.data() + total, 1000)) > 0;) total += n;
        zep_imx_istr_close(s);
        EXPECT_EQ(out.substr(0, static_cast<size_t>(total)), text) << src_kind_name(kind);

        // data beyond the file's end
        imx_istream *past = zep_imx_istr_raw_file(in, 1, start, static_cast<int64_t>(file.size()));
        std::string msg;
        EXPECT_EQ(raised(core, [&] {
                      // Asks for as many bytes as the whole file has, but from a start inside it,
                      // so the last ones do not exist. The first reads may well succeed; the loop
                      // goes on until one crosses the file's end and raises.
                      while (zep_imx_istr_read(past, got.data(), static_cast<int>(got.size())) > 0) {
                      }
                  }, &msg),
                  4362)
            << msg;
        zep_imx_istr_close(past);
    }
}

// In these calls 1 means that the data is left as it is and 2 that it is decrypted. Without a
// security record the result is 1 even for StdCF.
TEST_F(StreamLength, CryptFilterWithoutSecurityRecordDecryptsNothing) {
    imx_on_bytes in(core, "%PDF-1.7\n", src_kind::memfile);
    const int stdcf = zep_imx_str2nameid("StdCF"), identity = zep_imx_str2nameid("Identity");
    EXPECT_EQ(zep_imx_istr_crypt_mode(in, 0, 0, 1, stdcf), 1);
    EXPECT_EQ(zep_imx_istr_crypt_mode(in, 0, 0, 1, identity), 1);
    EXPECT_EQ(zep_imx_istr_crypt_mode(in, 0, 0, 0, -1), 1);
    // A crypt filter name other than the known ones is an error, even in a document that is not
    // encrypted.
    EXPECT_EQ(raised(core, [&] { zep_imx_istr_crypt_mode(in, 0, 0, 1, zep_imx_str2nameid("Length")); }), 4372);
    bas_security security = {};
    in.imx->source->security = &security;
    EXPECT_EQ(zep_imx_istr_crypt_mode(in, 0, 0, 1, stdcf), 2);
    EXPECT_EQ(zep_imx_istr_crypt_mode(in, 0, 1, 1, stdcf), 1);  // cross-reference streams never
    // The record is a local declared after in, so it is destroyed first. Detaching it keeps the
    // source from being torn down with a pointer to a dead object.
    in.imx->source->security = nullptr;
}

// ---------------------------------------------------------------------------
// The copy of a file source's input

void collect(void *opaque, const void *data, size_t length) {
    // Receives the copy through the opaque pointer, here a std::string. It appends, so the copy
    // may arrive in any number of pieces.
    static_cast<std::string *>(opaque)->append(static_cast<const char *>(data), length);
}

// A line end is added only if the data ends in neither "\n" nor "\r": a lone CR counts, so the
// second row is copied unchanged.
TEST_F(StreamLength, CallbackCopyAddsALineEndWhereMissing) {
    const std::string big = codec::payload(10000) + "%%EOF";
    struct row {
        std::string data, expected;
    } rows[] = {{big, big + "\n"}, {"%PDF-1.4\r", "%PDF-1.4\r"}, {"%PDF-1.4\n", "%PDF-1.4\n"}};
    for (const row &r : rows) {
        imx_on_bytes in(core, r.data, src_kind::disk);
        std::string out;
        EXPECT_EQ(zep_imx_src_callback_copy(in, collect, &out), 1);
        EXPECT_TRUE(out == r.expected) << out.size();
        // the source reads on from where it was, seeking first
        char head[8] = {};
        // The copy has moved the position in the underlying file, so reading has to seek first.
        // Offset 1 and not 0 makes sure that the seek is obeyed and the file is not simply
        // rewound.
        zep_imx_src_seek_raw(in, 1);
        EXPECT_EQ(zep_imx_src_read_raw(in, head, 4), 4u);
        EXPECT_EQ(std::string(head, 4), r.data.substr(1, 4));
    }
    imx_on_bytes cb(core, "%PDF-1.4\n", src_kind::callback);
    std::string out;
    // A callback source is not copied: the return value 0 says so, and the receiver must not have
    // been called with any data.
    EXPECT_EQ(zep_imx_src_callback_copy(cb, collect, &out), 0);
    EXPECT_TRUE(out.empty());
}

}  // namespace
