// Streams that ZEPML must hold whole (XMP packets, ICC profiles,
// JavaScripts, embedded documents) made as decompression bombs: each is
// read no further than its bound and what is left out says so in an
// Exception element; the XML stays valid.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdfsupport/bas_icc.h"
#include "pdfsupport/bas_xmp.h"
#include "tests/support/icc_profile.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zepml_doc.h"
#include "zepml/xml_struct.h"

using namespace zep_test_detail;

namespace {

// head, then zeros (or fill bytes) up to size bytes in all, deflated: a
// few hundred KB that inflate to size.
std::string bomb(const std::string &head, size_t size, unsigned char fill = 0) {
    // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its default
    // allocators; deflateInit reads these fields.
    z_stream z{};
    deflateInit(&z, 9);
    std::string out;
    // One 1 MiB block of filler serves every slice of input, so memory use depends on the deflated
    // result and not on size.
    std::vector<unsigned char> zeros(1 << 20, fill), buf(1 << 16);
    // Feeds n bytes to the one open stream and drains what comes out. A completely filled buf may
    // mean more output is pending, so the loop repeats until a call leaves room; by then the input
    // is used up too.
    auto pump = [&](const unsigned char *in, size_t n, int flush) {
        z.next_in = const_cast<unsigned char *>(in);
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char *>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    pump(reinterpret_cast<const unsigned char *>(head.data()), head.size(), Z_NO_FLUSH);
    // The head counts towards size, so size must be at least head.size(), or the unsigned
    // difference wraps. For the 10-byte "<x:xmpmeta" and 24 MiB this gives 23 full slices and a
    // last one of 1,048,566 bytes; when both sizes are equal no filler is added.
    for (size_t left = size - head.size(); left > 0;) {
        const size_t n = left < zeros.size() ? left : zeros.size();
        pump(zeros.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    // Z_FINISH without input writes out what deflate still holds and ends the stream with its
    // checksum; without this call the stream would be cut short.
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

const std::string flate = "<< /Filter /FlateDecode >>";

// A one-page document; catalog and page take the extra entries, and the
// objects after them (from number 5 on) are added by extra.
template <class Extra>
std::string document(const std::string &catalog, const std::string &page, Extra &&extra,
                     const std::string &contents = "/CS0 cs 1 0 0 sc 0 0 100 100 re f") {
    pdf_fixture f("%PDF-1.7");
    // The order of these calls gives the objects their numbers 1 to 4, which the references here
    // and /Root in the trailer rely on. Since extra runs after them, its first object is number 5,
    // the one the callers' catalog and page entries name.
    f.add("<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page + " >>");
    f.add_stream("<< >>", contents);
    extra(f);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

// One row of the table below: kind only labels a failure, the strings in expected may occur
// anywhere in the output and in any order, and max_ticks itself is already too many.
struct bomb_case {
    const char *kind;
    std::string pdf;
    std::vector<std::string> expected;  // parts of the output
    uint64_t max_ticks;                 // the work: blocks decoded, objects read
};

constexpr size_t MiB = size_t{1} << 20;
// one tick per block the stream buffer decodes (STREAM_CHUNK, 10 KB)
constexpr uint64_t ticks_for(size_t bytes) { return bytes / 10240 + 2000; }

}  // namespace

TEST(ZepmlBombs, LeftOutWithException) {
    // each bomb a little past its bound
    static_assert(BAS_XMP_MAX_PACKET < 24 * MiB && BAS_ICC_MAX_PROFILE < 72 * MiB && XML_SCRIPT_MAX < 24 * MiB);
    // Begins with the same profile that BelowTheBoundsAsBefore expects to be parsed, so only the
    // length differs. The assertion above stops the build if a bound is raised to the size of its
    // bomb, which would then no longer be one.
    const std::string icc_bomb = bomb(srgb_profile(), 72 * MiB);
    const std::string js_bomb = bomb("app.alert('x');", 24 * MiB);
    const std::string file_bomb = bomb("", 48 * MiB);
    // The messages are built from the constants, so they follow a changed bound.
    const std::string icc_text =
        "<Exception errnum=\"1967\">Error while parsing ICC profile (larger than " + std::to_string(BAS_ICC_MAX_PROFILE) +
        " bytes)</Exception>";
    const std::string js_text = "is larger than " + std::to_string(XML_SCRIPT_MAX) + " bytes; its text is left out";
    std::vector<bomb_case> cases = {
        {"XMP of the document",
         document("/Metadata 5 0 R", "", [](pdf_fixture &f) {
             f.add_stream("<< /Type /Metadata /Subtype /XML /Filter /FlateDecode >>", bomb("<x:xmpmeta", 24 * MiB));
         }),
         {"<Exception errnum=\"1760\">XMP metadata is too large</Exception>", "<InvalidMetadata></InvalidMetadata>"},
         ticks_for(BAS_XMP_MAX_PACKET)},
        {"XMP of an image",
         document("", "/Resources << /XObject << /Im0 5 0 R >> >>",
                  [](pdf_fixture &f) {
                      // 64 x 32 pixels of 8-bit gray are exactly the 2,048 bytes given, so the
                      // picture itself is complete and only its metadata, object 6, is oversized.
                      f.add_stream("<< /Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8 /Metadata 6 0 R >>",
                                   std::string(64 * 32, '\x80'));
                      f.add_stream("<< /Type /Metadata /Subtype /XML /Filter /FlateDecode >>", bomb("<x:xmpmeta", 24 * MiB));
                  },
                  "q 100 0 0 100 50 50 cm /Im0 Do Q"),
         {"<Image id=\"I0\"", "<Exception errnum=\"1760\">XMP metadata is too large</Exception>"},
         ticks_for(BAS_XMP_MAX_PACKET)},
        {"ICC profile of a colour space",
         document("", "/Resources << /ColorSpace << /CS0 [/ICCBased 5 0 R] >> >>",
                  [&](pdf_fixture &f) { f.add_stream("<< /N 3 /Filter /FlateDecode >>", icc_bomb); }),
         {"iccprofile=\"ICC0\"", "<ICCProfile id=\"ICC0\" embedded=\"true\">", icc_text},
         ticks_for(BAS_ICC_MAX_PROFILE)},
        {"ICC profile of an output intent",
         document("/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 5 0 R >>]", "",
                  [&](pdf_fixture &f) { f.add_stream("<< /N 3 /Filter /FlateDecode >>", icc_bomb); }),
         {"<OutputIntent subtype=\"GTS_PDFA1\" iccprofile=\"ICC0\"", icc_text}, ticks_for(BAS_ICC_MAX_PROFILE)},
        {"JavaScript in /Names",
         document("/Names << /JavaScript << /Names [(init) 5 0 R] >> >>", "",
                  [&](pdf_fixture &f) {
                      // The action comes first to become object 5, which the name tree refers to;
                      // the script stream is then object 6.
                      f.add("<< /S /JavaScript /JS 6 0 R >>");
                      f.add_stream(flate, js_bomb);
                  }),
         {"<JavaScript id=\"JS0\" name=\"init\">", "<Exception errnum=\"1967\">JavaScript JS0 " + js_text},
         ticks_for(XML_SCRIPT_MAX)},
        {"JavaScript of /OpenAction",
         document("/OpenAction 5 0 R", "",
                  [&](pdf_fixture &f) {
                      f.add("<< /S /JavaScript /JS 6 0 R >>");
                      f.add_stream(flate, js_bomb);
                  }),
         {"<Action type=\"JavaScript\" trigger=\"open\" javascript=\"JS0\"/>",
          "<Exception errnum=\"1967\">JavaScript JS0 " + js_text},
         ticks_for(XML_SCRIPT_MAX)},
        // a file that is no PDF document is not read past its head
        {"embedded file",
         document("/Names << /EmbeddedFiles << /Names [(a) 5 0 R] >> >>", "",
                  [&](pdf_fixture &f) {
                      f.add("<< /Type /Filespec /F (a.bin) /EF << /F 6 0 R >> >>");
                      // ticks_for(0) allows 2,000 ticks, while 48 MiB are 4,915 blocks of 10,240
                      // bytes, so inflating the whole file would fail the test.
                      f.add_stream("<< /Type /EmbeddedFile /Filter /FlateDecode >>", file_bomb);
                  }),
         {"<Attachment name=\"a.bin\" level=\"document\">"}, ticks_for(0)},
        // a PDF head followed by more than the bound
        {"file of a FileAttachment annotation",
         document("", "/Annots [5 0 R]",
                  [&](pdf_fixture &f) {
                      f.add("<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] /FS 6 0 R >>");
                      f.add("<< /Type /Filespec /F (b.pdf) /EF << /F 7 0 R >> >>");
                      // Sized from the constant, this bomb is 8 MiB past the bound whatever its
                      // value, so it needs no assertion of its own.
                      f.add_stream("<< /Type /EmbeddedFile /Filter /FlateDecode >>",
                                   bomb("%PDF-1.7\n", XML_EMBEDDED_MAX + 8 * MiB));
                  }),
         {"<Attachment name=\"b.pdf\" level=\"page\" pagenumber=\"1\">",
          "<Exception errnum=\"8608\">Limit of embedded documents reached (" + std::to_string(XML_EMBEDDED_MAX) +
              " bytes); attachment not rendered</Exception>"},
         ticks_for(XML_EMBEDDED_MAX)},
    };
    for (const bomb_case &c : cases) {
        SCOPED_TRACE(c.kind);
        uint64_t ticks = 0;
        // The page argument -1 writes every page and the trailer; the null pointer stands where an
        // error number could be returned.
        const std::string out = zepml_of(c.pdf, "zepml={}", "", -1, "t.pdf", nullptr, &ticks);
        for (const std::string &part : c.expected) EXPECT_TRUE(has(out, part)) << part << "\n" << out.substr(0, 4000);
        EXPECT_LT(ticks, c.max_ticks);
        // The smallest bomb inflates to 24 MiB, so output under 1 MiB shows that its content was
        // not copied into the XML.
        EXPECT_LT(out.size(), size_t{1} << 20);
        EXPECT_TRUE(zepml_valid(out)) << out.substr(0, 4000);
    }
}

// Below their bounds the same streams are read as before: a profile is
// parsed, a script is written.
TEST(ZepmlBombs, BelowTheBoundsAsBefore) {
    const std::string pdf =
        document("/Names << /JavaScript << /Names [(init) 5 0 R] >> >>",
                 "/Resources << /ColorSpace << /CS0 [/ICCBased 7 0 R] >> >>", [](pdf_fixture &f) {
                     f.add("<< /S /JavaScript /JS 6 0 R >>");
                     f.add_stream(flate, bomb("app.beep(0);", 1 * MiB));
                     // The size asked for is that of the profile itself, so the stream holds the
                     // profile with no filler after it. It must be the third object added, as the
                     // page names it 7 0 R.
                     f.add_stream("<< /N 3 /Filter /FlateDecode >>", bomb(srgb_profile(), srgb_profile().size()));
                 });
    const std::string out = zepml_of(pdf, "zepml={}", "", -1);
    EXPECT_FALSE(has(out, "<Exception")) << out;
    // The iccversion attribute tells a parsed profile from a rejected one, whose element ends
    // right after embedded="true" in the test above.
    EXPECT_TRUE(has(out, "<ICCProfile id=\"ICC0\" embedded=\"true\" iccversion=")) << out;
    EXPECT_TRUE(has(out, "app.beep(0);")) << out.substr(0, 4000);
    EXPECT_TRUE(zepml_valid(out));
}

// Scripts each within their bound but together past what the document
// keeps until its trailer: the last one is left out, the others written.
TEST(ZepmlBombs, ScriptsTogetherBounded) {
    // 1 MiB under the limit for a single script, so only the common budget can cause a script to
    // be left out.
    const size_t each = XML_SCRIPT_MAX - MiB;
    // The division rounds down, so n - 1 scripts fit the budget and n exceed it. With made-up
    // figures of 15 MiB each and a budget of 64 MiB, n would be 5: four scripts take 60 MiB, a
    // fifth would make 75.
    const int n = static_cast<int>(XML_SCRIPTS_BUDGET / each) + 1;
    std::string names;
    // Script i takes two objects, its action 5 + 2i and its stream 6 + 2i; s2, for example, is
    // action 9 with stream 10. The loop below must add them in this same order.
    for (int i = 0; i < n; ++i) names += "(s" + std::to_string(i) + ") " + std::to_string(5 + 2 * i) + " 0 R ";
    const std::string pdf = document("/Names << /JavaScript << /Names [" + names + "] >> >>", "", [&](pdf_fixture &f) {
        for (int i = 0; i < n; ++i) {
            f.add("<< /S /JavaScript /JS " + std::to_string(6 + 2 * i) + " 0 R >>");
            // The number in the first line makes each text different, so no two scripts can count
            // as equal. The filler is a printable x, which can be found again in the output.
            f.add_stream(flate, bomb("//" + std::to_string(i) + "\n", each, 'x'));
        }
    });
    const std::string out = zepml_of(pdf, "zepml={}", "", -1);
    EXPECT_EQ(count(out, "<JavaScript id="), static_cast<size_t>(n));
    // The long run of x in a written script meets a line end only once, so this counts scripts
    // whose text was written, whatever their length.
    EXPECT_EQ(count(out, "xxxxxxxxxxxxxxxx\n"), static_cast<size_t>(n - 1));
    const std::string last = "JS" + std::to_string(n - 1);
    // The script left out keeps its element and name, so references to its id still resolve; only
    // the text between the tags is empty.
    EXPECT_TRUE(has(out, "<JavaScript id=\"" + last + "\" name=\"s" + std::to_string(n - 1) + "\">\n \n</JavaScript>"));
    EXPECT_TRUE(has(out, "<Exception errnum=\"1967\">JavaScripts of the document exceed " +
                             std::to_string(XML_SCRIPTS_BUDGET) + " bytes; the text of " + last + " is left out"));
}
