// The CCITT fax decoder: reference streams against their image, truncated
// and damaged data, hostile parameters and run lists, the refill interface.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "pdfsupport/bas_fax3.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string data_dir() {
    return ZEP_TEST_SOURCE_DIR "/tests/data/fax/";
}

bytes read_file(const std::string &name) {
    std::ifstream in(data_dir() + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return bytes(std::istreambuf_iterator<char>(in), {});
}

constexpr int gopher_w = 153, gopher_h = 55, gopher_rb = 20;

// The reference image: PBM rows, 1 = black, pad bits 0.
bytes gopher_rows() {
    bytes pbm = read_file("bw-gopher.pbm");
    const std::string head = "P4\n153 55\n";
    const size_t want = head.size() + size_t{gopher_h} * gopher_rb;
    EXPECT_EQ(pbm.size(), want);
    pbm.resize(want);  // a short file has failed above; the rows stay indexable
    EXPECT_EQ(std::string(pbm.begin(), pbm.begin() + static_cast<long>(head.size())), head);
    return bytes(pbm.begin() + static_cast<long>(head.size()), pbm.end());
}

// A memory source that hands out at most `chunk` bytes per refill.
struct memsource {
    bytes data;
    size_t chunk = BAS_FAX_INBUF_SIZE;
    size_t off = 0;
    int calls = 0;
    static size_t fill(bas_fax_input *in, void *opaque) {
        auto *src = static_cast<memsource *>(opaque);
        ++src->calls;
        size_t n = std::min(src->chunk, src->data.size() - src->off);
        std::copy(src->data.begin() + static_cast<long>(src->off),
                  src->data.begin() + static_cast<long>(src->off + n), in->buf);
        src->off += n;
        in->pos = 0;
        in->avail = n;
        return n;
    }
};

bas_fax_params params(int k, int columns, int rows, bool align = false, bool blackis1 = false) {
    bas_fax_params p;
    zep_bas_fax_filter_defaults(&p);
    p.K = k;
    p.Columns = columns;
    p.Rows = rows;
    p.EncodedByteAlign = align;
    p.BlackIs1 = blackis1;
    return p;
}

// Decodes every row the decoder delivers; each row is returned as given.
struct decoded {
    std::vector<bytes> rows;
    bas_fax_decode_proc routine = nullptr;
    std::string log;  // by decode_logged only
};

decoded decode_all(bas_core *core, const bas_fax_params &p, memsource &src, int height = 0) {
    decoded out;
    bas_fax *fax = zep_bas_fax_new(core);
    zep_bas_fax_init(fax, &p, height, memsource::fill, &src);
    out.routine = fax->decode;
    bytes row((static_cast<size_t>(p.Columns) + 7) / 8);
    // a bound on the loop: a fault must not hang the test
    for (int i = 0; i < 100000 && zep_bas_fax_decode_row(fax, row.data(), row.size()); ++i) out.rows.push_back(row);
    zep_bas_fax_delete(fax);
    return out;
}

// Image row y as delivered for white = 1: a plain stream decoded with
// BlackIs1 false, or an inverted one (coding the negative) with BlackIs1
// true, which leaves the pad bits 0.
bytes expected_row(const bytes &img, int y, bool inverted) {
    const size_t at = static_cast<size_t>(y) * gopher_rb;
    bytes r(gopher_rb);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<unsigned char>(~img.at(at + i));
    if (inverted) r.back() &= 0x80;
    return r;
}

// BlackIs1 false: white pixels and pad bits come out as 1
bytes white_row(size_t n) { return bytes(n, 0xFF); }

// Captures the core's log in a temporary file.
struct logfile {
    static inline int count = 0;
    std::string name = "/tmp/zep_fax_test_" + std::to_string(getpid()) + "_" + std::to_string(++count) + ".log";
    explicit logfile(bas_core *core) {
        std::remove(name.c_str());
        zep_bas_set_logg_options(core, ("flush=true filename=" + name).c_str());
    }
    ~logfile() { std::remove(name.c_str()); }
    std::string text(bas_core *core) {
        zep_bas_set_logg_options(core, "disable");
        std::ifstream in(name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// decode_all on data handed out whole, with what the run logged.
decoded decode_logged(bas_core *core, const bas_fax_params &p, bytes data) {
    memsource src{std::move(data)};
    logfile log(core);
    decoded out = decode_all(core, p, src);
    out.log = log.text(core);
    return out;
}

class FaxDecoder : public core_fixture {};

// Every test stream of the Go package decodes to the reference image,
// through refills of a few bytes and of whole 512-byte blocks.
TEST_F(FaxDecoder, ReferenceStreamsDecodeToTheImage) {
    struct {
        const char *file;
        int k;
        bool align, inverted;
    } cases[] = {
        {"bw-gopher.ccitt_group3", 0, false, false},
        {"bw-gopher-aligned.ccitt_group3", 0, true, false},
        {"bw-gopher-inverted.ccitt_group3", 0, false, true},
        {"bw-gopher-inverted-aligned.ccitt_group3", 0, true, true},
        {"bw-gopher-truncated0.ccitt_group3", 0, false, false},
        {"bw-gopher-truncated1.ccitt_group3", 0, false, false},
        {"bw-gopher.ccitt_group4", -1, false, false},
        {"bw-gopher-aligned.ccitt_group4", -1, true, false},
        {"bw-gopher-inverted.ccitt_group4", -1, false, true},
        {"bw-gopher-inverted-aligned.ccitt_group4", -1, true, true},
        {"bw-gopher-truncated0.ccitt_group4", -1, false, false},
        {"bw-gopher-truncated1.ccitt_group4", -1, false, false},
        {"bw-gopher-2d.ccitt_k1", 1, false, false},
    };
    const bytes img = gopher_rows();
    for (const auto &c : cases) {
        for (size_t chunk : {size_t{3}, size_t{BAS_FAX_INBUF_SIZE}}) {
            SCOPED_TRACE(std::string(c.file) + " chunk " + std::to_string(chunk));
            memsource src{read_file(c.file), chunk};
            decoded d = decode_all(core, params(c.k, gopher_w, 0, c.align, c.inverted), src, gopher_h);
            ASSERT_EQ(d.rows.size(), size_t{gopher_h});
            for (int y = 0; y < gopher_h; ++y) ASSERT_EQ(d.rows[static_cast<size_t>(y)], expected_row(img, y, c.inverted)) << "row " << y;
            if (c.k == 0) {
                EXPECT_EQ(d.routine, &Fax3Decode1D);  // the streams start with an EOL
            }
        }
    }
}

// Data cut inside the image: Rows rows still come out; one-dimensional and
// mixed data repeat the last good row, Group 4 data gives white rows.
TEST_F(FaxDecoder, TruncatedDataGivesTheExactRowCount) {
    const bytes img = gopher_rows();
    for (const char *file : {"bw-gopher.ccitt_group3", "bw-gopher-2d.ccitt_k1", "bw-gopher.ccitt_group4"}) {
        const bytes full = read_file(file);
        ASSERT_GT(full.size(), size_t{40}) << file;
        const int k = std::string(file).find("group4") != std::string::npos ? -1
                      : std::string(file).find("k1") != std::string::npos  ? 1
                                                                            : 0;
        for (size_t cut : {size_t{1}, full.size() / 3, full.size() / 2, full.size() - 40}) {
            SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(cut));
            decoded d = decode_logged(core, params(k, gopher_w, gopher_h),
                                      bytes(full.begin(), full.begin() + static_cast<long>(cut)));
            ASSERT_EQ(d.rows.size(), size_t{gopher_h});
            size_t good = 0;
            while (good < d.rows.size() && d.rows[good] == expected_row(img, static_cast<int>(good), false)) ++good;
            ASSERT_LT(good, size_t{gopher_h});
            if (cut > 1) {
                EXPECT_GT(good, 0u);
            }
            for (size_t y = good + 1; y < d.rows.size(); ++y) {
                if (k < 0) {
                    EXPECT_EQ(d.rows[y], white_row(gopher_rb)) << "row " << y;
                } else {
                    EXPECT_EQ(d.rows[y], d.rows[good]) << "row " << y;
                }
            }
            EXPECT_NE(d.log.find("Premature EO"), std::string::npos);
        }
    }
}

// A small encoder for hand-made streams: bits in received order.
struct bitwriter {
    bytes out;
    int nbits = 0;
    void put(const char *bits) {
        for (; *bits; ++bits) {
            if (nbits % 8 == 0) out.push_back(0);
            if (*bits == '1') out.back() = static_cast<unsigned char>(out.back() | (0x80 >> (nbits % 8)));
            ++nbits;
        }
    }
    void align() { nbits = (nbits + 7) / 8 * 8; }
};

const char *const eol = "000000000001";
// 8 pixels: 3 white, 2 black, 3 white
const char *const row_wbw = "1000" "11" "1000";
const unsigned char wbw_out = static_cast<unsigned char>(~0x18);
// a white code that exists in no table (8 zero bits, then a 1)
const char *const bad_white = "000000001111";

TEST_F(FaxDecoder, ResynchronisesAtTheNextEolAfterABadCode) {
    bitwriter w;
    w.put(eol);
    w.put(row_wbw);
    w.put(eol);
    w.put("1000");  // 3 white, then a code that no black run has
    w.put(bad_white);
    w.put(eol);
    w.put(row_wbw);
    w.put(eol);
    w.put(row_wbw);
    decoded d = decode_logged(core, params(0, 8, 4), w.out);
    EXPECT_EQ(d.routine, &Fax3Decode1D);
    // row 1 completed with white
    EXPECT_EQ(d.rows, (std::vector<bytes>{{wbw_out}, {0xFF}, {wbw_out}, {wbw_out}}));
    EXPECT_NE(d.log.find("Fax3Decode1D: Bad code word at scanline 1 (x 3), BlackTable"), std::string::npos) << d.log;
    EXPECT_NE(d.log.find("Fax3Decode1D: Premature EOL at scanline 1 (got 3, expected 8)"), std::string::npos);

    // A bad code put at the start of row 20 of the reference stream: only
    // that row is lost (completed with white).
    const bytes g3 = read_file("bw-gopher.ccitt_group3");
    auto bit_at = [&](size_t i) { return (g3[i / 8] >> (7 - i % 8)) & 1; };
    size_t nbits = g3.size() * 8, eols = 0, at = 0;
    for (size_t i = 0, zeros = 0; i < nbits && !at; ++i) {
        if (!bit_at(i)) {
            ++zeros;
        } else {
            if (zeros >= 11 && ++eols == 21) at = i + 1;  // the end of the EOL before row 20
            zeros = 0;
        }
    }
    ASSERT_NE(at, 0u);
    bitwriter spliced;
    for (size_t i = 0; i < nbits; ++i) {
        if (i == at) spliced.put(bad_white);
        spliced.put(bit_at(i) ? "1" : "0");
    }
    const bytes img = gopher_rows();
    ASSERT_NE(expected_row(img, 20, false), white_row(gopher_rb));
    decoded gd = decode_logged(core, params(0, gopher_w, gopher_h), spliced.out);
    ASSERT_EQ(gd.rows.size(), size_t{gopher_h});
    for (int y = 0; y < gopher_h; ++y)
        EXPECT_EQ(gd.rows[static_cast<size_t>(y)], y == 20 ? white_row(gopher_rb) : expected_row(img, y, false))
            << "row " << y;
    EXPECT_NE(gd.log.find("Bad code word at scanline 20 (x 0), WhiteTable"), std::string::npos);
}

// Without EOL codes an invalid code consumes no bits: every later row fails
// at the same place and comes out white.
TEST_F(FaxDecoder, BadCodeWithoutEolsLeavesTheRestWhite) {
    bitwriter w;
    w.put("10011");            // row 0: white 8
    w.put("1000" "11" "1000");  // row 1: white 3, black 2, white 3
    w.put(bad_white);
    w.put(row_wbw);
    decoded d = decode_logged(core, params(0, 8, 5), w.out);
    EXPECT_EQ(d.routine, &Fax3DecodeRLE);
    EXPECT_EQ(d.rows, (std::vector<bytes>{{0xFF}, {wbw_out}, {0xFF}, {0xFF}, {0xFF}}));
    for (const char *row : {"2", "3", "4"})
        EXPECT_NE(d.log.find(std::string("Fax3DecodeRLE: Bad code word at scanline ") + row + " (x 0), WhiteTable"),
                  std::string::npos)
            << row;
}

TEST_F(FaxDecoder, RowsBeyondTheWidthAreCutAndLogged) {
    bitwriter w;
    w.put("1000" "11" "1011");  // 3 + 2 + 4 = 9 pixels in an 8-pixel row
    w.put(row_wbw);
    decoded d = decode_logged(core, params(0, 8, 2), w.out);
    EXPECT_EQ(d.rows, (std::vector<bytes>{{wbw_out}, {wbw_out}}));
    EXPECT_NE(d.log.find("Line length mismatch at scanline 0 (got 9, expected 8)"), std::string::npos);
}

// Zero-length runs do not advance: a file could make the run list grow
// past its array. Endless make-up codes could overflow the run counter.
TEST_F(FaxDecoder, HostileRunsStayInsideTheRunArrays) {
    bitwriter w;
    for (int i = 0; i < 200; ++i) w.put("001" "00110101" "0000110111");  // H, white 0, black 0
    decoded d = decode_logged(core, params(-1, 8, 1), w.out);
    EXPECT_EQ(d.rows, std::vector<bytes>{{0xFF}});
    EXPECT_NE(d.log.find("RunList"), std::string::npos);

    // 2 MB of the 2560 make-up code, then a terminating code
    memsource big;
    for (int i = 0; i < 700000; ++i) big.data.insert(big.data.end(), {0x01, 0xF0, 0x1F});
    big.data.insert(big.data.end(), {0x35, 0x00});  // white 0 ("00110101")
    decoded b = decode_all(core, params(0, 16, 2), big);
    ASSERT_EQ(b.routine, &Fax3DecodeRLE);
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[0], (bytes{0xFF, 0xFF}));
}

// Rows and Columns come from the file: a bad value is an error of the data,
// not an internal one; a wrong row buffer is the caller's fault.
TEST_F(FaxDecoder, ParameterErrors) {
    struct {
        int columns, rows, height, errnum;
        const char *text;
    } cases[] = {
        {8, 0, 0, BAS_E_INTEGER_PARAMETER_BAD, "'Rows' has bad value 0"},
        {8, -3, 10, BAS_E_INTEGER_PARAMETER_BAD, "'Rows' has bad value -3"},
        {8, 0, -1, BAS_E_INTEGER_PARAMETER_BAD, "'Rows' has bad value -1"},
        {0, 1, 0, BAS_E_INTEGER_PARAMETER_BAD, "'Columns' has bad value 0"},
        {BAS_FAX_MAX_COLUMNS + 1, 1, 0, BAS_E_INTEGER_PARAMETER_BAD, "'Columns' has bad value 1048577"},
        {BAS_FAX_MAX_COLUMNS, 1, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        bas_fax *fax = zep_bas_fax_new(core);
        memsource src{bytes{0xFF}};
        bas_fax_params p = params(-1, c.columns, c.rows);
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_bas_fax_init(fax, &p, c.height, memsource::fill, &src); }, &msg), c.errnum);
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        zep_bas_fax_delete(fax);
    }

    // the PDF defaults: 1728 columns of K = 0 data, rows from the image height
    bas_fax_params defaults;
    zep_bas_fax_filter_defaults(&defaults);
    bas_fax *dflt = zep_bas_fax_new(core);
    memsource empty;
    zep_bas_fax_init(dflt, &defaults, 7, memsource::fill, &empty);
    EXPECT_EQ(dflt->rowbytes, 216u);
    EXPECT_EQ(dflt->params.Rows, 7);
    EXPECT_EQ(dflt->decode, &Fax3DecodeRLE);  // fewer than 2 bytes
    zep_bas_fax_delete(dflt);

    bas_fax *fax = zep_bas_fax_new(core);
    memsource src{bytes{0xFF}};
    bas_fax_params p = params(-1, 10, 1);
    zep_bas_fax_init(fax, &p, 0, memsource::fill, &src);
    unsigned char row[3] = {};
    EXPECT_EQ(raised(core, [&] { zep_bas_fax_decode_row(fax, row, 3); }), BAS_E_ASSERT);
    EXPECT_EQ(zep_bas_fax_decode_row(fax, row, 2), 1);
    EXPECT_EQ(row[1] & 0x3F, 0x3F);  // the bits beyond Columns 10 come out as 1
    EXPECT_EQ(zep_bas_fax_decode_row(fax, row, 2), 0);
    zep_bas_fax_delete(fax);
}

int ticks = 0;
int count_check(void *) {
    ++ticks;
    return 0;
}

TEST_F(FaxDecoder, TicksTheInterruptOncePerRow) {
    core->pollperiod = 0;  // check at every tick
    zep_bas_intr_set_callbacks(&core->intr, count_check, nullptr, nullptr);
    ticks = 0;
    memsource src{read_file("bw-gopher.ccitt_group4")};
    decoded d = decode_all(core, params(-1, gopher_w, gopher_h), src);
    zep_bas_intr_disable(&core->intr);
    EXPECT_EQ(d.rows.size(), size_t{gopher_h});
    EXPECT_EQ(ticks, gopher_h);
}

}  // namespace
