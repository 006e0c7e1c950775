// Flate glue: zlib streams on the core's allocator and one-shot inflating.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_gzsolo.h"
#include "core/bas_logg.h"
#include "tests/support/zep_alloc.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::vector<unsigned char>;

// The multiplier spreads the numbers: i = 1 gives 919 and i = 2 gives 838, so lines differ while
// the words around them repeat and compress well. The text is the same on each run and stays under
// 10000 bytes, since a line has at most 24.
bytes payload() {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the payload\n";
    return bytes(s.begin(), s.end());
}

bytes zcompress(const bytes &in) {
    // n goes in as the room available and comes back as the bytes written, which is why out is cut
    // to it afterwards.
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}

// raw deflate (window bits wb, optional preset dictionary); with a zlib
// header and checksum when wrap is set
bytes deflate_with(const bytes &in, int wb, const bytes &dict, bool wrap) {
    z_stream zs{};
    // A negative wb makes zlib write bare deflate data; a positive one adds its own header and
    // checksum.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, wb, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The dictionary has to go in after the init and before the first deflate call, so that the
    // first matches can point into it.
    if (!dict.empty()) deflateSetDictionary(&zs, dict.data(), static_cast<uInt>(dict.size()));
    bytes out(deflateBound(&zs, static_cast<uLong>(in.size())) + 8);
    zs.next_in = const_cast<Bytef *>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // The bound leaves room for the whole result, so a single Z_FINISH call has to reach the end
    // of the stream.
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (!wrap) return out;
    // This header does not announce a preset dictionary, so inflate goes straight on to data whose
    // distances need one.
    bytes z = {0x78, 0x9C};
    z.insert(z.end(), out.begin(), out.end());
    // The checksum covers the uncompressed input and is stored high byte first, hence the shifts
    // 24, 16, 8 and 0.
    uLong a = adler32(adler32(0, nullptr, 0), in.data(), static_cast<uInt>(in.size()));
    for (int sh = 24; sh >= 0; sh -= 8) z.push_back(static_cast<unsigned char>(a >> sh));
    return z;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

int uncompress_into(bas_core *core, const bytes &src, size_t cap, size_t *len) {
    // A capacity of 0 still gets one byte, so data() points at real storage while *len tells the
    // callee that there is no room. The output is dropped; callers look at the code and the
    // length.
    bytes dest(cap ? cap : 1);
    *len = cap;
    return zep_bas_gz_uncompress(core, dest.data(), len, src.data(), src.size());
}

class FlateUncompress : public core_fixture {};

TEST_F(FlateUncompress, ExactBufferGivesTheData) {
    bytes in = payload(), z = zcompress(in);
    bytes dest(in.size());
    // len carries the capacity in and the produced size out, so it is set again before a call that
    // needs another capacity.
    size_t len = dest.size();
    EXPECT_EQ(zep_bas_gz_uncompress(core, dest.data(), &len, z.data(), z.size()), Z_OK);
    EXPECT_EQ(len, in.size());
    EXPECT_EQ(dest, in);
    // a larger buffer reports the bytes produced
    dest.assign(in.size() + 100, 0);
    len = dest.size();
    EXPECT_EQ(zep_bas_gz_uncompress(core, dest.data(), &len, z.data(), z.size()), Z_OK);
    EXPECT_EQ(len, in.size());
    // no destination at all: an empty stream fits, anything else does not
    bytes empty = zcompress({});
    len = 0;
    EXPECT_EQ(zep_bas_gz_uncompress(core, nullptr, &len, empty.data(), empty.size()), Z_OK);
    EXPECT_EQ(len, 0u);
    // len is still 0 from the empty stream, so the first byte of real output already has no place
    // to go.
    EXPECT_EQ(zep_bas_gz_uncompress(core, nullptr, &len, z.data(), z.size()), Z_BUF_ERROR);
}

TEST_F(FlateUncompress, FailuresGiveZlibCodesAndWarn) {
    log_file log(core, "warning 1");
    bytes in = payload(), z = zcompress(in);
    bytes cut(z.begin(), z.begin() + static_cast<long>(z.size() / 2));
    // The dictionary is the first 200 bytes of the same text that later holds, so the compressor
    // encodes the start of later as matches into the dictionary.
    bytes dict(in.begin(), in.begin() + 200);
    bytes later(in.begin(), in.begin() + 600);
    struct row {
        const char *what;
        bytes src;
        size_t cap;
        int expect;
    } rows[] = {
        {"half the destination", z, in.size() / 2, Z_BUF_ERROR},
        {"stream cut short", cut, in.size(), Z_DATA_ERROR},
        {"raw deflate without header", deflate_with(in, -15, {}, false), in.size(), Z_DATA_ERROR},
        {"preset dictionary", deflate_with(later, 15, dict, false), later.size(), Z_DATA_ERROR},
        // a raw stream that leans on a dictionary, wrapped as a plain zlib
        // stream: its first distances reach before the output start
        {"distance too far back", deflate_with(later, -15, dict, true), later.size(), Z_DATA_ERROR},
        {"empty source", {}, in.size(), Z_DATA_ERROR},
    };
    for (const auto &r : rows) {
        size_t len = 0;
        EXPECT_EQ(uncompress_into(core, r.src, r.cap, &len), r.expect) << r.what;
        // These failures come back as return values and a logged warning; no error is raised on
        // the core.
        EXPECT_EQ(zep_bas_get_errnum(core), 0) << r.what;
    }
    std::string text = log.text();
    EXPECT_EQ(count_of(text, "[Warning message 1050: \"Compression error ("), std::size(rows)) << text;
    // Five of the six rows expect Z_DATA_ERROR, so the code alone does not show that the wrapped
    // stream got past its header and failed on a distance. The message does.
    EXPECT_NE(text.find("invalid distance too far back"), std::string::npos) << text;
}

TEST_F(FlateUncompress, LengthsOfFourGigabytesAreRefused) {
    bytes z = zcompress(payload());
    unsigned char dest[16];
    // 2^32 is one more than a 32-bit zlib count can hold and would be cut to 0. The claimed size
    // is false, as dest has 16 bytes, so the refusal must come before anything is written.
    size_t len = size_t{1} << 32;
    EXPECT_EQ(zep_bas_gz_uncompress(core, dest, &len, z.data(), z.size()), Z_BUF_ERROR);
    len = sizeof dest;
    // The same holds for the source: z is far shorter than the length given, so nothing may be
    // read on the strength of it.
    EXPECT_EQ(zep_bas_gz_uncompress(core, dest, &len, z.data(), size_t{1} << 32), Z_BUF_ERROR);
}

// zlib's blocks come from the core, and running out of memory at either step
// raises BAS_E_NOMEM without leaving a block behind. inflate takes its window
// only when the stream does not finish in one call: a short destination.
TEST(FlateMemory, StreamsAllocateThroughTheCoreAndNeverLeak) {
    bytes in = payload(), z = zcompress(in);
    struct row {
        // Allocations are numbered from 1, and a refused one counts as well: failing at 2 still
        // expects allocs to be 2.
        size_t fail_at;  // 0: never
        size_t cap;
        int errnum;
        size_t allocs;
    } rows[] = {
        {0, in.size(), 0, 1},      // state only: output goes straight out
        {0, in.size() / 2, 0, 2},  // state and window
        {1, in.size(), 1000, 1},   // inflateInit
        {2, in.size() / 2, 1000, 2},  // inside inflate
    };
    for (const auto &r : rows) {
        counting_alloc gc("bas_gz_alloc");
        gc.fail_at = r.fail_at;
        {
            // The core works through the pointer to gc until it is destroyed, so gc is declared
            // outside this block and outlives it.
            test_core tc(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free, &gc);
            size_t len = 0;
            std::string msg;
            // Only running out of memory raises. The short destination of the second row is an
            // ordinary Z_BUF_ERROR, hence errnum 0 there.
            EXPECT_EQ(raised(tc, [&] { uncompress_into(tc, z, r.cap, &len); }, &msg), r.errnum)
                << r.fail_at << " " << r.cap;
            if (r.errnum) {
                EXPECT_NE(msg.find("bas_gz_uncompress"), std::string::npos) << msg;
            }
            EXPECT_EQ(gc.allocs, r.allocs);
            // Checked while the core is still alive, so a block that would only be freed along
            // with the core counts as a leak.
            EXPECT_TRUE(gc.live.empty()) << "leak, failure at allocation " << r.fail_at;
        }
    }
}

TEST(FlateMemory, DeflateProfilesAllocateThroughTheCore) {
    bytes in = payload();
    for (int profile : {BAS_GZ_MINIMAL, BAS_GZ_NORMAL}) {
        counting_alloc gc("bas_gz_alloc");
        test_core tc(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free, &gc);
        z_stream zs;
        zep_bas_gz_deflate_init(tc, &zs, profile, 6);
        EXPECT_GT(gc.allocs, 0u);
        // deflateBound depends on the settings of the stream, so it can only be asked after the
        // init.
        bytes out(deflateBound(&zs, static_cast<uLong>(in.size())));
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        EXPECT_TRUE(gc.live.empty());
        bytes back(in.size());
        size_t len = back.size();
        // The round trip shows that what either profile writes is a zlib stream the one-shot
        // inflater accepts, into a buffer of exactly the original size.
        EXPECT_EQ(zep_bas_gz_uncompress(tc, back.data(), &len, out.data(), out.size()), Z_OK);
        EXPECT_EQ(back, in) << "profile " << profile;
    }
}

TEST_F(FlateUncompress, UnknownProfileIsAnInternalError) {
    z_stream zs;
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_gz_deflate_init(core, &zs, 2, 6); }, &msg), 1926);
    EXPECT_NE(msg.find("kq_gzsolo"), std::string::npos) << msg;
    // an invalid level is zlib's refusal
    EXPECT_EQ(raised(core, [&] { zep_bas_gz_deflate_init(core, &zs, BAS_GZ_NORMAL, 42); }, &msg), 1050);
    EXPECT_NE(msg.find("deflateInit"), std::string::npos) << msg;
}

// A zlib built without the tolerant mode refuses it: logged once per flag,
// and the stream still inflates.
TEST_F(FlateUncompress, TolerantModeRefusalIsLoggedOnce) {
    log_file log(core, "imx 1");
    // The flag lives outside the loop, so the second and third rounds see that the refusal has
    // already been reported.
    int logged = 0;
    bytes in = payload(), z = zcompress(in);
    bool tolerant = false;
    for (int round = 0; round < 3; ++round) {
        z_stream zs;
        // inflateInit reads the allocator fields of the stream, so they are set first; the
        // tolerant mode needs the state that inflateInit creates and comes after it.
        zep_bas_gz_stream_init(core, &zs);
        ASSERT_EQ(inflateInit(&zs), Z_OK);
        tolerant = zep_bas_gz_inflate_tolerant(core, &zs, &logged);
        bytes out(in.size());
        zs.next_in = z.data();
        zs.avail_in = static_cast<uInt>(z.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
        inflateEnd(&zs);
        EXPECT_EQ(out, in);
    }
    size_t lines = count_of(log.text(), "refuses inflateUndermine");
    // Either outcome passes, depending on the zlib in use, but three refusals must leave exactly
    // one line.
    EXPECT_EQ(lines, tolerant ? 0u : 1u);
    EXPECT_EQ(logged, tolerant ? 0 : 1);
}

TEST(FlateTruncated, DistanceTooFarBackCountsAsTruncated) {
    z_stream zs{};
    // Z_BUF_ERROR with no input left means the data ran out; with 3 bytes still waiting it is the
    // output that was short, which is no truncation.
    zs.avail_in = 0;
    EXPECT_TRUE(zep_bas_gz_truncated(&zs, Z_BUF_ERROR));
    zs.avail_in = 3;
    EXPECT_FALSE(zep_bas_gz_truncated(&zs, Z_BUF_ERROR));
    // avail_in is still 3 here, so it is the message that decides and not the input count.
    zs.msg = const_cast<char *>("invalid distance too far back");
    EXPECT_TRUE(zep_bas_gz_truncated(&zs, Z_DATA_ERROR));
    zs.msg = const_cast<char *>("incorrect header check");
    EXPECT_FALSE(zep_bas_gz_truncated(&zs, Z_DATA_ERROR));
}

}  // namespace
