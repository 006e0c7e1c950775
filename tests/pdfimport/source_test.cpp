// The PDF source's read cache and raw input, seen through a counting mock
// callback: what is read, sought and asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pdfimport/imx_source.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"

namespace {

// 64 KB of "nnnnn " words, so that a token read anywhere at a multiple of
// 6 shows the offset it came from.
std::string numbered(size_t words) {
    std::string s;
    for (size_t i = 0; i < words; ++i) {
        std::string n = std::to_string(i * 6);
        s += std::string(5 - n.size(), '0') + n + " ";
    }
    return s;
}

// Eight-digit words "nnnnnnnn " for the same purpose, over more than the
// block cache's least size (1.2 MB) or more than its bound (16.2 MB).
std::string numbered_large(size_t words) {
    std::string s(words * 9, ' ');
    for (size_t i = 0; i < words; ++i) {
        size_t v = i * 9;
        for (size_t d = 8; d-- > 0; v /= 10) s[i * 9 + d] = static_cast<char>('0' + v % 10);
    }
    return s;
}

const std::string &beyond_the_bound() {
    static const std::string s = numbered_large((IMX_BLOCK_MAX + 3) * size_t{IMX_BLOCK_SIZE} / 9);
    return s;
}

class SourceCache : public core_fixture {
protected:
    const std::string data = numbered(10000);
    const std::string large = numbered_large(140000);
    // reads the token at offset and checks that it names the offset
    void token_at(imx_object *imx, int64_t offset) {
        zep_imx_src_seek_raw(imx, offset);
        ASSERT_EQ(zep_imx_src_ntok(imx), IMX_TK_INTEGER);
        EXPECT_EQ(zep_imx_src_off_t_val(imx), offset);
    }
    // the offset of the first word in block k, plus a few words
    static int64_t in_block(int k, int word = 3) {
        const int64_t start = int64_t{k} * IMX_BLOCK_SIZE;
        return (start + 8) / 9 * 9 + 9 * word;
    }
};

// Front to back, by token or in bulk, with whole or partial reads: every
// byte is read once and nothing is sought.
TEST_F(SourceCache, ForwardPassReadsEachByteOnce) {
    for (int step : {0, 4093}) {
        SCOPED_TRACE(step);
        {
            imx_on_bytes in(core, large, src_kind::callback, step);
            int64_t words = 0, last = -1;
            while (zep_imx_src_ntok(in) == IMX_TK_INTEGER) {
                last = zep_imx_src_off_t_val(in);
                ++words;
            }
            EXPECT_EQ(words, 140000);
            EXPECT_EQ(last, 139999 * 9);
            EXPECT_EQ(in.input.bytes, static_cast<int64_t>(large.size()));
            EXPECT_EQ(in.input.seeks, 0);
        }
        imx_on_bytes in(core, large, src_kind::callback, step);
        std::string got;
        std::vector<char> buf(10007);
        size_t n;
        while ((n = zep_imx_src_read_raw(in, buf.data(), buf.size())) > 0) got.append(buf.data(), n);
        EXPECT_EQ(got, large);
        EXPECT_EQ(in.input.bytes, static_cast<int64_t>(large.size()));
        EXPECT_EQ(in.input.seeks, 0);
    }
}

// A file within the bound is read once in any order: a book's objects lie
// all over it, and a cache of fewer blocks than the file read such books
// about twice over.
TEST_F(SourceCache, FileWithinTheBoundIsReadOnce) {
    ASSERT_GT(large.size(), size_t{IMX_BLOCK_MIN} * IMX_BLOCK_SIZE);
    for (int step : {0, 4093}) {
        imx_on_bytes in(core, large, src_kind::callback, step);
        const int blocks = static_cast<int>((large.size() + IMX_BLOCK_SIZE - 1) / IMX_BLOCK_SIZE);
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < blocks; ++k) {
                token_at(in, in_block((k * 7 + round) % blocks, round));
                token_at(in, in_block(blocks - 1 - k, 5));
            }
        EXPECT_EQ(in.input.bytes, static_cast<int64_t>(large.size()));
        EXPECT_LE(in.input.seeks, blocks);
    }
}

// Beyond the bound: a place in a held block costs nothing; the blocks held
// are the ones used last, IMX_BLOCK_MAX of them; a pattern wider than that
// reads one block per miss and no more.
TEST_F(SourceCache, SeeksAcrossBlocksStayInsideTheCap) {
    const std::string &huge = beyond_the_bound();
    imx_on_bytes in(core, huge, src_kind::callback, 0);
    const int64_t blk = IMX_BLOCK_SIZE;
    for (int k = IMX_BLOCK_MAX - 1; k >= 0; --k) token_at(in, in_block(k));
    EXPECT_EQ(in.input.bytes, IMX_BLOCK_MAX * blk);
    int64_t bytes = in.input.bytes;
    int seeks = in.input.seeks;
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < IMX_BLOCK_MAX; ++k) token_at(in, in_block(k, 7 + round));
    EXPECT_EQ(in.input.bytes, bytes);
    EXPECT_EQ(in.input.seeks, seeks);
    // one block more: block 0 is the least recently used and goes
    token_at(in, in_block(IMX_BLOCK_MAX));
    EXPECT_EQ(in.input.bytes, bytes += blk);
    token_at(in, in_block(1));
    EXPECT_EQ(in.input.bytes, bytes);
    token_at(in, in_block(0));
    EXPECT_EQ(in.input.bytes, bytes += blk);
    // the hostile pattern: a cycle over one block more than held misses
    // every time, at one block read per place; a hot block used between
    // the misses stays
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k <= IMX_BLOCK_MAX; ++k) {
            token_at(in, in_block(k + 1));
            token_at(in, in_block(0, 11));
        }
    EXPECT_LE(in.input.bytes - bytes, 2 * (IMX_BLOCK_MAX + 1) * blk);
    EXPECT_EQ(huge.size() / IMX_BLOCK_SIZE, size_t{IMX_BLOCK_MAX} + 2);
    // the cache holds at most the bound
    int held = 0;
    for (const imx_block &b : in.imx->source->blocks) held += b.mem != nullptr;
    EXPECT_EQ(held, IMX_BLOCK_MAX);
    // a token across a block boundary reads on into the next block
    token_at(in, 7281 * 9);  // 65529: its "00065529" ends in block 1
    EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_INTEGER);
    EXPECT_EQ(zep_imx_src_off_t_val(in), 7282 * 9);
}

// The three kinds of input give the same bytes at any place and length,
// across block boundaries and at the end.
TEST_F(SourceCache, BytesAlikeOverEveryInput) {
    const int64_t size = static_cast<int64_t>(large.size());
    struct row {
        int64_t offset;
        size_t length;
    } rows[] = {{0, 1},
                {IMX_BLOCK_SIZE - 3, 10},
                {5 * IMX_BLOCK_SIZE + 17, 3 * IMX_BLOCK_SIZE + 5},
                {size - 100, 50},
                {size - 100, 500},
                {size, 10},
                {123457, 0},
                {IMX_BLOCK_SIZE, IMX_BLOCK_SIZE},
                {IMX_MAP_WINDOW - 3, 10},
                {2 * IMX_MAP_WINDOW - 5, 3 * IMX_MAP_WINDOW + 11}};
    ASSERT_GT(size, int64_t{IMX_MAP_RESIDENT});  // read a window at a time when mapped
    for (src_kind k : {src_kind::disk, src_kind::memfile, src_kind::callback, src_kind::mapped}) {
        imx_on_bytes in(core, large, k, 5);
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(src_kind_name(k)) + " " + std::to_string(r.offset));
            std::vector<char> buf(r.length + 1);
            zep_imx_src_seek_raw(in, r.offset);
            const size_t n = zep_imx_src_read_raw(in, buf.data(), r.length);
            EXPECT_EQ(std::string(buf.data(), n), large.substr(static_cast<size_t>(r.offset), r.length));
            EXPECT_EQ(zep_imx_src_tell_raw(in), r.offset + static_cast<int64_t>(n));
        }
        // past the end: a memory file has no such place, the others read nothing
        const int err = raised(core, [&] { zep_imx_src_seek_raw(in, size + 10); });
        EXPECT_EQ(err, k == src_kind::memfile ? 4222 : 0);
        if (!err) EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_EOF);
    }
}

// The resident bytes of the mapping that holds address p, from smaps.
int64_t resident_of(const void *p) {
    std::ifstream in("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = at >= lo && at < hi;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stoll(line.substr(4)) * 1024;
        }
    }
    return -1;
}

// A mapped file larger than the resident bound: a pass over all of it, by
// token (across window ends) and in bulk, reads every byte as in memory,
// and leaves no more of the file resident than the bound and one window
// (and what the system maps around them).
TEST_F(SourceCache, MappedFileKeepsABoundedPartResident) {
    const std::string &huge = beyond_the_bound();
    const int64_t size = static_cast<int64_t>(huge.size());
    imx_on_bytes in(core, huge, src_kind::mapped);
    const unsigned char *mapping = in.imx->source->whole;
    ASSERT_TRUE(in.imx->source->in_place);
    // what the system maps for one byte read (a page, or a large folio of
    // the page cache): the ends of a released range may keep that much
    token_at(in, 0);
    const int64_t unit = resident_of(mapping);
    ASSERT_GT(unit, 0);
    const int64_t bound = IMX_MAP_RESIDENT + IMX_MAP_WINDOW + 2 * unit;
    ASSERT_LT(bound, size / 2);
    zep_imx_src_seek_raw(in, 0);
    int64_t words = 0, last = -1;
    bool in_order = true;
    while (zep_imx_src_ntok(in) == IMX_TK_INTEGER) {
        const int64_t v = zep_imx_src_off_t_val(in);
        in_order = in_order && v == words * 9;
        last = v;
        ++words;
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(last, size / 9 * 9 - 9);
    EXPECT_LE(resident_of(mapping), bound);
    zep_imx_src_seek_raw(in, 0);
    std::string got;
    std::vector<char> buf(100003);
    for (size_t n; (n = zep_imx_src_read_raw(in, buf.data(), buf.size())) > 0;) got.append(buf.data(), n);
    EXPECT_TRUE(got == huge);
    EXPECT_LE(resident_of(mapping), bound);
    // places all over the file, a token over a window's end among them
    for (int64_t w = 1; w < size / IMX_MAP_WINDOW; w += 7) {
        const int64_t before = (w * IMX_MAP_WINDOW - 1) / 9 * 9 - 9;
        token_at(in, before);
        for (int64_t next : {before + 9, before + 18}) {
            ASSERT_EQ(zep_imx_src_ntok(in), IMX_TK_INTEGER);
            EXPECT_EQ(zep_imx_src_off_t_val(in), next);
        }
    }
    EXPECT_LE(resident_of(mapping), bound);
}

TEST_F(SourceCache, NothingBeyondTheDeclaredSizeIsAskedFor) {
    for (int step : {0, 3}) {
        mock_input m;
        m.data = data.substr(0, 1000);
        m.step = step;
        imx_on_bytes in(core, "", src_kind::callback);
        zep_imx_delete(in.imx);
        in.imx = zep_imx_new(core);
        // the declared size ends inside the data
        zep_imx_src_attach_callback(in, &m, 700, mock_input::read, mock_input::seek);
        int64_t last = -1;
        int kind;
        while ((kind = zep_imx_src_ntok(in)) == IMX_TK_INTEGER) last = zep_imx_src_off_t_val(in);
        EXPECT_EQ(kind, IMX_TK_EOF);
        EXPECT_EQ(last, 69);  // "00696" cut to "0069" at 700
        EXPECT_EQ(zep_imx_src_cpos(in), 700);
        EXPECT_LE(m.max_end, 700);
        EXPECT_EQ(zep_imx_src_read_raw(in, std::vector<char>(10).data(), 10), 0u);
        EXPECT_LE(m.max_end, 700);
    }
}

TEST_F(SourceCache, BulkReadReturnsCachedThenDirectBytes) {
    for (int step : {0, 7}) {
        imx_on_bytes in(core, data, src_kind::callback, step);
        token_at(in, 600);
        const int64_t at = zep_imx_src_tell_raw(in);  // behind the lookahead
        EXPECT_EQ(at, 612);
        std::vector<char> buf(5000);
        ASSERT_EQ(zep_imx_src_read_raw(in, buf.data(), buf.size()), buf.size());
        EXPECT_EQ(std::string(buf.data(), buf.size()), data.substr(612, 5000));
        EXPECT_EQ(zep_imx_src_tell_raw(in), 5612);
        // the cache stands empty at the new position
        ASSERT_EQ(zep_imx_src_read_raw(in, buf.data(), 10), 10u);
        EXPECT_EQ(std::string(buf.data(), 10), data.substr(5612, 10));
        // a read at the end returns what is left
        zep_imx_src_seek_raw(in, static_cast<int64_t>(data.size()) - 4);
        EXPECT_EQ(zep_imx_src_read_raw(in, buf.data(), 100), 4u);
        EXPECT_EQ(zep_imx_src_read_raw(in, buf.data(), 100), 0u);
    }
}

TEST_F(SourceCache, ReadMoreThanAskedIsAFormatError) {
    imx_on_bytes in(core, data, src_kind::callback, 0);
    in.input.extra = 1;
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_imx_src_ntok(in); }, &msg), 4302);
    EXPECT_EQ(msg.rfind("PDF format error detected in file '-- callback --' object 0 at offset 0x00000000 (zq_source:", 0), 0u) << msg;
    std::vector<char> buf(2000);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_read_raw(in, buf.data(), buf.size()); }), 4302);
}

TEST_F(SourceCache, FailingSeek) {
    imx_on_bytes in(core, large, src_kind::callback, 0);
    in.input.fail_seek = true;
    // the next block needs no seek: the input stands at its start
    token_at(in, 9000);
    token_at(in, 70002);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_imx_src_seek_raw(in, 200007); }, &msg), 4222);
    EXPECT_EQ(msg, "Cannot seek to offset 0x00030D47 in file '-- callback --'");
    // no half block is left behind: the place fails again
    EXPECT_EQ(raised(core, [&] { zep_imx_src_seek_raw(in, 200007); }), 4222);
    in.input.fail_seek = false;
    token_at(in, 200007);
}

// Disk and memory files behave alike, and the fixture builder's offsets
// land on its objects.
TEST_F(SourceCache, FixtureOffsetsOverFileSources) {
    pdf_fixture f;
    const int a = f.add("<< /Type /Catalog >>");
    const int b = f.add_stream("<< /Filter /AHx >>", "414243>");
    f.set_trailer("/Root 1 0 R");
    const std::string pdf = f.build();
    for (src_kind k : {src_kind::disk, src_kind::memfile, src_kind::callback}) {
        imx_on_bytes in(core, pdf, k);
        EXPECT_EQ(zep_imx_src_get_props(in)->filesize, static_cast<int64_t>(pdf.size()));
        for (int id : {b, a}) {
            zep_imx_src_seek_raw(in, f.offset(id));
            zep_imx_src_ntok(in);
            EXPECT_EQ(raised(core, [&] { zep_imx_src_enter_obj(in); }), 0);
            EXPECT_EQ(zep_imx_src_curr_id(in), id);
        }
        EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_DICT_BEGIN);
        zep_imx_src_seek_raw(in, f.xref_offset());
        EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_XREF) << src_kind_name(k);
    }
}

}  // namespace

namespace {

// The broken variants of the fixture builder, read with the tokenizer: each
// damages what it names and nothing else.
TEST(PdfFixture, BrokenVariants) {
    test_core tc;
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.set_trailer("/Root 1 0 R");
    using flaw = pdf_fixture::flaw;
    struct row {
        flaw fl;
        bool startxref, eof, entry_ok;
    } rows[] = {
        {flaw::none, true, true, true},           {flaw::wrong_offsets, true, true, false},
        {flaw::no_startxref, false, true, true},  {flaw::startxref_garbage, true, true, true},
        {flaw::no_eof, true, false, true},        {flaw::junk_before_header, true, true, true},
    };
    for (const row &r : rows) {
        const std::string pdf = f.build(r.fl);
        SCOPED_TRACE(static_cast<int>(r.fl));
        EXPECT_EQ(pdf.find("startxref") != std::string::npos, r.startxref);
        EXPECT_EQ(pdf.find("%%EOF") != std::string::npos, r.eof);
        const int64_t header = static_cast<int64_t>(pdf.find("%PDF-1.4"));
        imx_on_bytes in(tc, pdf, src_kind::memfile);
        // the xref entry of object 2, relative to the header, names its header
        zep_imx_src_seek_raw(in, f.xref_offset());
        int kinds[] = {IMX_TK_XREF, IMX_TK_INTEGER, IMX_TK_INTEGER, IMX_TK_INTEGER, IMX_TK_INTEGER, IMX_TK_F,
                       IMX_TK_INTEGER, IMX_TK_INTEGER, IMX_TK_N, IMX_TK_INTEGER};
        for (int k : kinds) EXPECT_EQ(zep_imx_src_ntok(in), k);
        EXPECT_EQ(zep_imx_src_off_t_val(in) + header == f.offset(2), r.entry_ok);
    }
    const std::string cut = f.build(flaw::truncated);
    EXPECT_EQ(cut.find("trailer"), std::string::npos);
    const std::string to_obj = f.build(flaw::startxref_to_object);
    EXPECT_NE(to_obj.find("startxref\n" + std::to_string(f.offset(1)) + "\n"), std::string::npos);
}

}  // namespace
