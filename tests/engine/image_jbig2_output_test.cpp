// JBIG2 output: the embedded segments (globals and the image's own) framed
// into a standalone file, byte for byte, and damaged or hostile segment
// headers refused with the error of a damaged image stream and no large
// allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "engine/zep_object.h"
#include "images/ip_jbig2.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"

namespace {

// Builds JBIG2 segments byte by byte and checks how they are framed into a file of their own. The
// small builders make segments, the file header and the closing segments, with be32 writing their
// big-endian numbers. The framing tests wrap such data in a one-page PDF and fetch the image
// through the public interface, comparing every byte. The Jbig2Parse tests call jbig2_assemble on
// the bare data instead, to see its result, its log and the work it does.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A segment header with a one-byte page association (and a short
// referred-to count) followed by its data; length overrides the data length.
std::string seg(uint32_t number, int type, int page, const std::string &data, int64_t length = -1) {
    // The header comes to 11 bytes: four for the number, one each for type, count and page, four
    // for the length. Tests below rely on that size.
    std::string s = be32(number);
    s += static_cast<char>(type);
    s += '\0';  // no referred-to segments
    s += static_cast<char>(page);
    // A negative length means the real size. The parameter has 64 bits so that 0xFFFFFFFF, the
    // mark of an unknown length, stays positive and is written as given.
    s += be32(length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length));
    return s + data;
}

// The length is passed because the literal contains zero bytes, at which a plain C string would
// end.
const std::string file_header("\x97JB2\r\n\x1A\n\x01\x00\x00\x00\x01", 13);

// Type 0x33 is 51, end of file; the segment has no data, so it is 11 bytes long.
std::string end_of_file(uint32_t number) { return be32(number) + std::string("\x33\x00\x00\x00\x00\x00\x00", 7); }

// Type 0x31 is 49, end of page, for page 1. The end of file takes the next number, so
// end_segments(3) writes segments 3 and 4, 22 bytes in all.
std::string end_segments(uint32_t eop) {
    return be32(eop) + std::string("\x31\x00\x01\x00\x00\x00\x00", 7) + end_of_file(eop + 1);
}

// page information of 64 x 32
const std::string page_data = be32(64) + be32(32) + be32(0) + be32(0) + std::string(3, '\0');
// a generic region's information and flags (MMR) and some coded bytes
const std::string region_data = be32(64) + be32(32) + be32(0) + be32(0) + std::string("\x00\x01", 2) + "codedbits";

std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// null starts as true, so a run that stops before the image is read does not pass for a success.
struct result {
    bool null = true;
    std::string bytes;
    int errnum = 0;
};

// Empty globals leave out both the /DecodeParms entry and the object it refers to.
result through_api(const std::string &data, const std::string &globals) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R "
        ">> >> >>",
        stream("", "q 30 0 0 30 0 0 cm /Im0 Do Q\n"),
        stream("/Type /XObject /Subtype /Image /Width 64 /Height 32 /BitsPerComponent 1 /ColorSpace /DeviceGray "
               "/Filter /JBIG2Decode" +
                   std::string(globals.empty() ? "" : " /DecodeParms << /JBIG2Globals 6 0 R >>"),
               data),
    };
    // The image dictionary names object 6, so the globals must directly follow the five objects
    // above.
    if (!globals.empty()) objects.push_back(stream("", globals));
    const std::string pdf = pdf_of_objects(objects);
    ZEP *p = ZEP_new();
    result r;
    // A refused image is expected to come back as null with an error number, not as an exception,
    // hence the 0 from raised.
    EXPECT_EQ(raised(p, [&] {
                  ZEP_create_memfile(p, "j.pdf", 0, pdf.data(), pdf.size(), "");
                  const int doc = ZEP_open_document(p, "j.pdf", 0, "");
                  ZEP_open_page(p, doc, 1, "");
                  int len = 0;
                  const char *d = ZEP_get_image_data(p, doc, &len, 0, "");
                  r.null = d == nullptr;
                  // Copied by length, as the data contain zero bytes, and before the handle is
                  // deleted.
                  if (d) r.bytes.assign(d, static_cast<size_t>(len));
                  r.errnum = ZEP_get_errnum(p);
              }),
              0);
    ZEP_delete(p);
    return r;
}

TEST(Jbig2Output, SegmentsFramedIntoAFile) {
    const std::string page = seg(1, 48, 1, page_data);
    const std::string region = seg(2, 38, 1, region_data);
    // With MMR coding an unknown length ends at two zero bytes followed by the row count, here 32.
    // The region information in front has pairs of zero bytes too, so the search must start behind
    // its 18 bytes. The output keeps 0xFFFFFFFF as the length.
    const std::string unknown_len =
        seg(2, 38, 1, region_data + std::string("\x00\x00", 2) + be32(32), 0xFFFFFFFF);
    const std::string stripe = seg(3, 50, 1, be32(31));
    // The expected closing segments number on from the highest segment kept: 1 and 2 give
    // end_segments(3). An end-of-file segment in the stream is dropped, so its number 3 is used
    // again, while an end of page in the stream is kept and only the end of file, number 4, is
    // added.
    struct row {
        const char *what;
        std::string globals, data, expected;
    } rows[] = {
        {"no globals", "", page + region, file_header + page + region + end_segments(3)},
        {"global 1, image 2 and 3", seg(1, 53, 1, "table"), seg(2, 48, 1, page_data) + seg(3, 38, 1, region_data),
         file_header + seg(1, 53, 1, "table") + seg(2, 48, 1, page_data) + seg(3, 38, 1, region_data) +
             end_segments(4)},
        {"image segments out of order", "", region + page, file_header + page + region + end_segments(3)},
        {"unknown length found by its end sequence", "", page + unknown_len + stripe,
         file_header + page + unknown_len + stripe + end_segments(4)},
        {"page association 0 kept", "", seg(1, 48, 0, page_data) + region,
         file_header + seg(1, 48, 0, page_data) + region + end_segments(3)},
        {"an end-of-file segment ends the data", "", page + region + seg(3, 51, 0, "") + "trailing",
         file_header + page + region + end_segments(3)},
        {"a stream that ends its page gets no second end of page", "", page + region + seg(3, 49, 1, ""),
         file_header + page + region + seg(3, 49, 1, "") + end_of_file(4)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const result got = through_api(r.data, r.globals);
        // Stops at a null result and shows its error number, which says more than a comparison
        // with an empty string.
        ASSERT_FALSE(got.null) << got.errnum;
        EXPECT_EQ(got.bytes, r.expected);
    }
}

// Runs the parser on a bare core, without globals and as image number 7, the number that error
// messages then contain.
class Jbig2Parse : public core_fixture {
protected:
    // jbig2_assemble's result, the output and the kept message
    int assemble(const std::string &data, std::string *out = nullptr, std::string *msg = nullptr) {
        bas_file *f = zep_bas_fopen_membuf(core, "out", 4096);
        // Neither of the results the tests expect, 0 or -1, so a call that raises before returning
        // cannot be taken for one of them.
        int r = -2;
        EXPECT_EQ(raised(core, [&] {
                      r = zep_ip_detail::jbig2_assemble(core, 7, nullptr, 0,
                                                        reinterpret_cast<const unsigned char *>(data.data()),
                                                        data.size(), f);
                  }),
                  0);
        if (msg) *msg = zep_bas_get_errmsg(core);
        if (out) {
            size_t n = 0;
            // The bytes are copied out while the memory file is still open.
            const unsigned char *b = zep_bas_freadall(f, &n);
            out->assign(reinterpret_cast<const char *>(b), n);
        }
        zep_bas_fclose(f);
        return r;
    }
};

TEST_F(Jbig2Parse, DamagedAndHostileHeaders) {
    const std::string page = seg(1, 48, 1, page_data);
    // Some rows turn on a few bits. Count byte 0x80 means four referred-to segments, and as
    // segment number 300 is above 256 each takes two bytes: eight are needed, five are there.
    // Count byte 0xA0 means five, which the short form does not allow. Number 0xFFFFFFFF leaves no
    // higher numbers for the closing segments.
    struct row {
        const char *what;
        std::string data;
        const char *why;
    } rows[] = {
        {"type 5", page + seg(2, 5, 1, ""), "unknown JBIG2 segment type"},
        {"page information declaring 1,000,000 bytes", seg(1, 48, 1, page_data, 1000000), "page information"},
        {"data longer than the stream", page + seg(2, 38, 1, "abc", 4), "segment data"},
        {"page information of 4 bytes", seg(1, 48, 1, be32(64)), "page information"},
        {"a referred-to count of 2^29 - 1", be32(2) + std::string("\x26\xFF\xFF\xFF", 4) + std::string(16, '\0'),
         "retention flags"},
        {"more referred-to segments than bytes", be32(300) + std::string("\x26\x80", 2) + std::string(5, '\0'),
         "referred-to segment number"},
        {"illegal short count", be32(2) + std::string("\x26\xA0\x01", 3) + be32(0), "referred-to-segment count"},
        {"segment number 0xFFFFFFFF", page + seg(0xFFFFFFFF, 62, 1, ""), "end segments"},
        {"header cut", page + be32(2) + "\x26", "referred-to-segment count step 1"},
        {"unknown length of another type", page + seg(2, 36, 1, region_data, 0xFFFFFFFF), "segment data"},
        {"unknown length without an end sequence", page + seg(2, 38, 1, region_data, 0xFFFFFFFF),
         "end marker"},
    };
    zep_bas_register_errtab(core, BAS_ERRTAB_PRODUCT, &zep_errors);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Opened anew for each row, so the reason found below belongs to this row's data.
        log_file log(core, "image 1");
        std::string msg;
        uint64_t work = 0;
        {
            // The scope holds nothing but the call, and the count is read before it ends, so the
            // log and the checks add no work to it.
            work_ticks ticks(core);
            EXPECT_EQ(assemble(r.data, nullptr, &msg), -1);
            work = ticks.count();
        }
        // the number of a damaged image stream; the reason in the log
        EXPECT_EQ(zep_bas_get_errnum(core), 8420);
        EXPECT_EQ(msg, "Insufficient data for image 7");
        EXPECT_NE(log.text().find(r.why), std::string::npos) << log.text();
        // refused within the first few segment headers
        EXPECT_LT(work, 10u);
    }
}

// At image level 5 the parse tells each header field by field, its referred-to
// segments, the end of a stripe and where each segment's data lies (the
// log's own formatter writes hex digits in capitals).
TEST_F(Jbig2Parse, HeadersLoggedAtLevelFive) {
    log_file log(core, "image 5");
    // A page height of 0xFFFFFFFF is unknown in advance; the end-of-stripe segment then tells how
    // far the page reaches.
    const std::string striped = be32(64) + be32(0xFFFFFFFF) + be32(0) + be32(0) + std::string(3, '\0');
    // segment 3 refers to segment 2; its header starts at 0x2E and is 12 bytes
    const std::string referring = be32(3) + std::string("\x26\x20\x02\x01", 4) + be32(27) + region_data;
    // The offsets in the expected log follow from these sizes: segment 1 takes 11 + 19 bytes and
    // segment 2 takes 11 + 5, so segment 3 starts at 46, which is 0x2E. Its 12-byte header puts
    // the data at 0x3A, and they are 18 + 9 = 27 bytes long, 0x1B.
    const std::string data = seg(1, 48, 1, striped) + seg(2, 53, 1, "table") + referring + seg(4, 50, 1, be32(31));
    ASSERT_EQ(assemble(data), 0);
    const std::string text = log.text();
    // Each text may stand anywhere in the log; their order is not checked. Two of them stop after
    // "0x" and leave the offset open.
    for (const char *want : {
             "\tReading JBIG2 segment header number 3 (fpos 0x2E)\n",
             "\tRead JBIG2 segment header flags 0x26 (fpos 0x32)\n",
             "\tRead JBIG2 segment data length 0x1B (fpos 0x36)\n",
             "\tRead JBIG2 segment header\n\t\tnumber: 3\n\t\tdeferred non-retain: false\n"
             "\t\tpage association size: 1 bytes\n\t\ttype: 38 (immediate generic region)\n"
             "\t\treferred-to segment count: 1\n\t\tpage association: 1\n\t\tdata length: 27\n"
             "\t\theader offset: 0x2E\n\t\theader size: 12\n\t\treferenced segments:\n\t\t\t2\n",
             "\tRead JBIG2 end-of-stripe segment data: new end row  31.000000 (fpos 0x",
             "\tJBIG2 segment data number 3 offset 0x3A length 0x1B\n",
             "\tJBIG2 segment data number 4 offset 0x",
         })
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// Segments are cheap to parse: a million empty ones are copied in one go,
// and the output is the input plus the file header and end segments.
TEST_F(Jbig2Parse, AMillionEmptySegments) {
    std::string data;
    data.reserve(11u * 1000000u);
    // The numbers run from 1 without gaps, so the closing segments must start at 1000001.
    for (uint32_t i = 1; i <= 1000000; ++i) data += seg(i, 62, 1, "");
    std::string out;
    ASSERT_EQ(assemble(data, &out), 0);
    // 35 is the 13-byte file header and the two closing segments of 11 bytes each.
    EXPECT_EQ(out.size(), data.size() + 35);
    EXPECT_EQ(out.substr(out.size() - 22), end_segments(1000001));
}

}  // namespace
