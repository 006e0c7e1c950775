// Cross-reference streams (/W, /Index, /Prev chains, hybrid files), object
// streams with positioning at their objects, and the header scan of the
// rebuild.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/pdf_xs_fixture.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_logfile.h"

namespace {

class CrossReferenceStream : public core_fixture {};
class ObjectStream : public core_fixture {};

// Catalog and pages in the file or packed, and strings "(k)" packed.
pdf_xs_fixture doc(int strings, bool pack_catalog = false) {
    pdf_xs_fixture f;
    if (pack_catalog)
        f.add_packed("<< /Type /Catalog /Pages 2 0 R >>");
    else
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");
    for (int k = 0; k < strings; ++k) f.add_packed("(" + std::to_string(3 + k) + ")");
    f.set_trailer("/Root 1 0 R");
    return f;
}

std::string obj_text(imx_object *imx, int64_t id) {
    if (!zep_imx_src_goto_obj(imx, id)) return "<none>";
    return zep_imx_src_sval(imx);
}

void replace_once(std::string &s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Every variant of the builder opens in mode 2 and reads every object.
TEST_F(CrossReferenceStream, BuilderVariantsReadEveryObject) {
    struct row {
        const char *what;
        bool flate, hybrid, packed_catalog;
        int w0;
    } rows[] = {
        {"plain", false, false, false, 1},
        {"compressed", true, false, false, 1},
        {"catalog packed", true, false, true, 1},
        {"hybrid", false, true, false, 1},
        {"hybrid compressed", true, true, true, 1},
        {"hybrid, compressed objects free in the table", false, true, false, 1},
    };
    for (const row &r : rows) {
        pdf_xs_fixture f = doc(5, r.packed_catalog);
        f.flate = r.flate;
        f.hybrid = r.hybrid;
        f.hybrid_free = std::string(r.what).find("free") != std::string::npos;
        imx_opened d(core, f.build());
        ASSERT_EQ(d.err, 0) << r.what << ": " << d.msg;
        EXPECT_EQ(zep_imx_xref_is_stream(d), r.hybrid ? 0 : 1) << r.what;
        EXPECT_EQ(d.props().xref_size, f.xref_id() + 1) << r.what;
        EXPECT_EQ(d.props().xref_stream_id, r.hybrid ? -1 : f.xref_id()) << r.what;
        for (int k = 3; k <= 7; ++k) EXPECT_EQ(obj_text(d, k), std::to_string(k)) << r.what;
        EXPECT_EQ(zep_imx_xref_get_type(d, 3, -1), IMX_XREF_OBJSTM) << r.what;
        EXPECT_EQ(zep_imx_xref_t2idx(d, 4), r.packed_catalog ? 3 : 2) << r.what;
        EXPECT_EQ(d.props().page_count, 0) << r.what;
        // a location inside an object stream positions there again
        ASSERT_EQ(zep_imx_src_goto_obj(d, 2), 1);
        ASSERT_TRUE(zep_imx_src_search_dict(d, "Kids"));
        imx_fileloc kids;
        zep_imx_src_get_loc(d, &kids);
        EXPECT_EQ(kids.fl_type & IMX_FL_TYPEMASK, IMX_MODE_OBJSTM);
        obj_text(d, 5);
        zep_imx_src_set_loc(d, &kids);
        EXPECT_EQ(zep_imx_src_ctok(d), IMX_TK_ARRAY_BEGIN) << r.what;
    }
}

// Damage around a stream-only file in mode 2: junk before the header
// shifts every offset; a broken startxref fails the opening.
TEST_F(CrossReferenceStream, HeaderAndStartxrefInModeNone) {
    pdf_xs_fixture f = doc(2);
    const std::string pdf = f.build();
    imx_opened junk(core, "0123456789" + pdf);
    ASSERT_EQ(junk.err, 0) << junk.msg;
    EXPECT_EQ(junk.props().header_not_at_start, 1);
    EXPECT_EQ(zep_imx_xref_get_pos(junk, 1), f.offset(1) + 10);
    EXPECT_EQ(obj_text(junk, 4), "4");

    struct row {
        const char *what;
        std::string to;
        int err;
    } rows[] = {
        {"startxref to an object", "startxref\n" + std::to_string(f.offset(1)) + "\n", 4202},
        {"startxref without a number", "startxref\nnothing\n", 4206},
        {"startxref beyond the file", "startxref\n99999999\n", 4202},
    };
    for (const row &r : rows) {
        std::string broken = pdf;
        replace_once(broken, "startxref\n" + std::to_string(f.startxref()) + "\n", r.to);
        imx_opened d(core, broken);
        EXPECT_EQ(d.err, r.err) << r.what << ": " << d.msg;
    }
}

// Entries for writers of object tables: a new number, and an entry moved
// into the file, which drops the decoded object stream cached for it.
TEST_F(CrossReferenceStream, AllocIdAndSetPos) {
    pdf_xs_fixture f = doc(2);
    imx_opened d(core, f.build());
    ASSERT_EQ(d.err, 0) << d.msg;
    const int size = zep_imx_xref_size(d);
    EXPECT_EQ(zep_imx_xref_alloc_id(d), size);
    EXPECT_EQ(zep_imx_xref_get_type(d, size, 0), IMX_XREF_FILE);
    EXPECT_EQ(zep_imx_xref_get_pos(d, size), 0);

    const int cos = f.objstm_id(0);
    EXPECT_EQ(obj_text(d, 3), "3");
    EXPECT_NE(zep_imx_src_get_cache(d, cos, 4), nullptr);
    zep_imx_xref_set_pos(d, cos, f.offset(cos));
    EXPECT_EQ(zep_imx_src_get_cache(d, cos, 4), nullptr);
    EXPECT_EQ(obj_text(d, 4), "4");
    // a compressed object moved into the file: generation 0 at the offset
    zep_imx_xref_set_pos(d, 3, f.offset(1));
    EXPECT_EQ(zep_imx_xref_get_type(d, 3, 0), IMX_XREF_FILE);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_goto_obj(d, 3); }), 4398);
}

// /W [0 2 1]: no type field, every entry is in the file.
TEST_F(CrossReferenceStream, WidthZeroTypeMeansInFile) {
    pdf_xs_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add("(three)");
    f.w[0] = 0;
    f.w[1] = 2;
    f.w[2] = 1;
    f.set_trailer("/Root 1 0 R");
    imx_opened d(core, f.build());
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(obj_text(d, 3), "three");
    // object 0 is read as an in-file entry at offset 0, which positions nowhere
    EXPECT_EQ(zep_imx_xref_get_type(d, 0, -1), IMX_XREF_FILE);
}

// The dictionary of the stream written differently; mode 2.
TEST_F(CrossReferenceStream, DictionaryErrors) {
    struct row {
        const char *what;
        std::string from, to;
        int err;
        std::string msg;  // part of the message
    } rows[] = {
        {"width 9", "/W [1 4 2]", "/W [1 2 9]", 4316, "value 9"},
        {"negative width", "/W [1 4 2]", "/W [1 -4 2]", 4316, "value -4"},
        {"two widths", "/W [1 4 2]", "/W [1 4]", 4338, ""},
        {"four widths", "/W [1 4 2]", "/W [1 4 2 1]", 4352, ""},
        {"no /W", "/W [1 4 2]", "", 4366, "/W in /XRef stream"},
        {"/W not an array", "/W [1 4 2]", "/W 7", 4350, ""},
        {"unknown filter", "/Type /XRef", "/Type /XRef /Filter /Nonsense", 4390, ""},
        {"negative /Index", "/Type /XRef", "/Type /XRef /Index [-1 3]", 4302, ""},
        {"/Index beyond any object number", "/Type /XRef", "/Type /XRef /Index [8388600 9]", 4302, ""},
    };
    for (const row &r : rows) {
        pdf_xs_fixture f = doc(1);
        std::string pdf = f.build();
        replace_once(pdf, r.from, r.to);
        imx_opened d(core, pdf);
        EXPECT_EQ(d.err, r.err) << r.what << ": " << d.msg;
        EXPECT_NE(d.msg.find(r.msg), std::string::npos) << r.what << ": " << d.msg;
    }
}

// Entries: a type 5 stays not initialised with a log line; data shorter
// than the entries is 4326.
TEST_F(CrossReferenceStream, EntryTypesAndShortData) {
    pdf_xs_fixture f = doc(1);
    std::string pdf = f.build();
    // object 3's entry: type 2 → 5 (entries are 7 bytes, the data follows "stream\n")
    const size_t data = pdf.find("stream\n", pdf.find("/Type /XRef")) + 7;
    ASSERT_EQ(pdf[data + 3 * 7], 2);
    pdf[data + 3 * 7] = 5;
    {
        log_file log(core, "imx 1");
        imx_opened d(core, pdf);
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(zep_imx_xref_get_type(d, 3, -1), IMX_XREF_NOINIT);
        EXPECT_EQ(obj_text(d, 3), "<none>");
        EXPECT_NE(log.text().find("Unknown xref stream entry type 5 ignored for object id 3"), std::string::npos);
    }
    std::string shorter = f.build();
    replace_once(shorter, "/Size " + std::to_string(f.xref_id() + 1) + " /Root", "/Size 9 /Root");
    replace_once(shorter, "/Type /XRef", "/Type /XRef /Index [0 9]");
    imx_opened d(core, shorter);
    EXPECT_EQ(d.err, 4326) << d.msg;
    EXPECT_NE(d.msg.find("end of xref stream"), std::string::npos) << d.msg;
}

// An update: a second cross-reference stream with /Index pairs and /Prev
// replaces object 3 and adds object 9; a /Prev to itself loops.
std::string with_update(pdf_xs_fixture &f, bool loop, int *xref2_at) {
    std::string pdf = f.build();
    const int64_t at3 = static_cast<int64_t>(pdf.size());
    pdf += "3 0 obj\n(new)\nendobj\n";
    const int64_t at9 = static_cast<int64_t>(pdf.size());
    pdf += "9 0 obj\n(nine)\nendobj\n";
    const int64_t xref2 = static_cast<int64_t>(pdf.size());
    *xref2_at = static_cast<int>(xref2);
    std::vector<pdf_xs_fixture::row> rows = {{1, static_cast<uint64_t>(at3), 0},
                                             {1, static_cast<uint64_t>(at9), 0},
                                             {1, static_cast<uint64_t>(xref2), 0}};
    pdf += pdf_xs_fixture::xref_stream_object(
        10, rows, f.w,
        "/Size 11 /Index [3 1 9 2] /Root 1 0 R /Prev " + std::to_string(loop ? xref2 : f.startxref()), true);
    pdf += "startxref\n" + std::to_string(xref2) + "\n%%EOF\n";
    return pdf;
}

TEST_F(CrossReferenceStream, PrevChainNewestWinsAndLoops) {
    pdf_xs_fixture f = doc(3);
    int at = 0;
    imx_opened d(core, with_update(f, false, &at));
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(obj_text(d, 3), "new");
    EXPECT_EQ(obj_text(d, 4), "4");
    EXPECT_EQ(obj_text(d, 9), "nine");
    EXPECT_EQ(zep_imx_xref_revisions(d), 1);
    EXPECT_EQ(d.props().xref_size, 11);

    imx_opened looped(core, with_update(f, true, &at));
    EXPECT_EQ(looped.err, 4218) << looped.msg;
}

// An update written as a classic table over a file of streams: it replaces
// object 3, deletes object 5 (packed in the base) and adds object 9; its
// /Prev leads to the base's cross-reference stream.
std::string classic_update(const std::string &base, int64_t prev) {
    std::string pdf = base;
    const int64_t at3 = static_cast<int64_t>(pdf.size());
    pdf += "3 0 obj\n(new)\nendobj\n";
    const int64_t at9 = static_cast<int64_t>(pdf.size());
    pdf += "9 0 obj\n(nine)\nendobj\n";
    const int64_t xref = static_cast<int64_t>(pdf.size());
    pdf += "xref\n0 1\n0000000000 65535 f\r\n3 1\n" + pdf_xs_fixture::pad10(at3) +
           " 00000 n\r\n5 1\n0000000000 00001 f\r\n9 1\n" + pdf_xs_fixture::pad10(at9) +
           " 00000 n\r\ntrailer\n<< /Size 10 /Root 1 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST_F(CrossReferenceStream, ClassicUpdateOverStreams) {
    pdf_xs_fixture f = doc(3);
    const std::string base = f.build();
    for (int mode : {1, 2}) {
        imx_opened d(core, classic_update(base, f.startxref()), mode);
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(d.props().repaired, 0);
        EXPECT_EQ(zep_imx_xref_is_stream(d), 0);
        EXPECT_EQ(zep_imx_xref_revisions(d), 1);
        EXPECT_EQ(d.props().xref_size, 10);
        EXPECT_EQ(obj_text(d, 3), "new");
        EXPECT_EQ(obj_text(d, 4), "4");
        EXPECT_EQ(zep_imx_xref_get_type(d, 5, -1), IMX_XREF_FREE);
        EXPECT_EQ(obj_text(d, 9), "nine");
        ASSERT_TRUE(zep_imx_src_goto_path(d, "/Root/Pages/Count"));
        EXPECT_EQ(zep_imx_src_ival(d), 0);
    }

    // the stream's own /Prev loops back to it; the update's /Prev leads to
    // an object that is no cross-reference stream, or into the middle of
    // one: errors in mode 2, a rebuild in mode 1 as before
    std::string looped = base;
    replace_once(looped, "/Type /XRef", "/Type /XRef /Prev " + std::to_string(f.startxref()));
    const struct {
        const char *what;
        std::string pdf;
        int err;
    } broken[] = {
        {"stream loop", classic_update(looped, f.startxref()), 4218},
        {"catalog", classic_update(base, f.offset(1)), 4202},
        {"inside the stream", classic_update(base, f.startxref() + 3), 4202},
    };
    for (const auto &b : broken) {
        imx_opened strict(core, b.pdf, 2);
        EXPECT_EQ(strict.err, b.err) << b.what << ": " << strict.msg;
        imx_opened repaired(core, b.pdf, 1);
        ASSERT_EQ(repaired.err, 0) << b.what << ": " << repaired.msg;
        EXPECT_EQ(repaired.props().repaired, 1) << b.what;
        EXPECT_EQ(obj_text(repaired, 9), "nine") << b.what;
    }
}

// An older stream without /Index whose /Size exceeds the table is a format
// error, not the core's index error.
TEST_F(CrossReferenceStream, OlderStreamBeyondTheTable) {
    pdf_xs_fixture f = doc(3);
    int at = 0;
    std::string pdf = with_update(f, false, &at);
    replace_once(pdf, "/Size 8 /Root", "/Size 20 /Root");
    imx_opened d(core, pdf);
    EXPECT_EQ(d.err, 4302) << d.msg;
}

// Hybrid: objects absent from the classic table come from the stream;
// an object in both keeps the classic entry.
TEST_F(CrossReferenceStream, HybridClassicEntriesWin) {
    pdf_xs_fixture f = doc(2);
    f.hybrid = true;
    std::string pdf = f.build();
    // the stream also describes the catalog, one byte off
    const int64_t at1 = f.offset(1);
    const size_t data = pdf.find("stream\n", pdf.find("/Type /XRef")) + 7;
    pdf[data + 7 + 4] = static_cast<char>(at1 + 1);
    imx_opened d(core, "0123456789" + pdf);
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(zep_imx_xref_get_pos(d, 1), at1 + 10);
    EXPECT_EQ(obj_text(d, 4), "4");
    EXPECT_EQ(zep_imx_xref_get_pos(d, f.objstm_id(0)), f.offset(f.objstm_id(0)) + 10);
    EXPECT_EQ(zep_imx_xref_revisions(d), 0);
}

// A largest-block allocator: the biggest request seen.
struct largest_alloc {
    size_t largest = 0;
    static void *alloc(void *op, size_t size, const char *) {
        auto *a = static_cast<largest_alloc *>(op);
        if (size > a->largest) a->largest = size;
        return std::malloc(size);
    }
    static void *realloc(void *op, void *mem, size_t size, const char *) {
        auto *a = static_cast<largest_alloc *>(op);
        if (size > a->largest) a->largest = size;
        return std::realloc(mem, size);
    }
    static void free(void *, void *mem) { std::free(mem); }
};

// /Index [0 2000000000] over a few bytes of data: the table follows the
// entries found, and the read fails with IMX_E_UNEXPECTED_END_STREAM or
// IMX_E_PDF_FORMAT_ERROR without a large block.
TEST_F(CrossReferenceStream, HugeIndexAllocatesNothingLarge) {
    for (const char *index : {"[0 2000000000]", "[0 8388608]"}) {
        largest_alloc la;
        test_core tc2(nullptr, largest_alloc::alloc, largest_alloc::realloc, largest_alloc::free, &la);
        pdf_xs_fixture f = doc(1);
        std::string pdf = f.build();
        replace_once(pdf, "/Type /XRef", std::string("/Type /XRef /Index ") + index);
        imx_opened d(tc2, pdf);
        EXPECT_NE(d.err, 0) << index;
        EXPECT_NE(d.err, 1000) << index;
        EXPECT_LT(la.largest, 300000u) << index;
    }
}

// Files that qpdf writes with object streams, linearized or in QDF form,
// from a classic file with three pages: in modes 1 and 2 every object
// reads, every stream decodes, and values and page contents agree.
TEST_F(CrossReferenceStream, QpdfVariants) {
    if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int k = 0; k < 3; ++k)
        f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(6 + k) + " 0 R >>");
    for (int k = 0; k < 3; ++k) f.add_stream("<< >>", "BT /F1 12 Tf (page " + std::to_string(k) + ") Tj ET");
    f.add("<< /Title (Cross-reference streams) /Producer (test) >>");
    f.set_trailer("/Root 1 0 R /Info 9 0 R");
    temp_dir dir;
    const std::string in = dir.put("in.pdf", f.build());
    struct row {
        const char *what;
        const char *options;
        int is_stream;
    } rows[] = {
        {"object streams", "--object-streams=generate", 1},
        {"linearized with object streams", "--object-streams=generate --linearize", 1},
        {"QDF with object streams", "--qdf --object-streams=generate", 1},
        {"object streams, compressed", "--object-streams=generate --compress-streams=y --recompress-flate", 1},
    };
    for (const row &r : rows) {
        const std::string out = dir.path + "/out.pdf";
        const std::string cmd = std::string("qpdf ") + r.options + " '" + in + "' '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream file(out, std::ios::binary);
        std::stringstream ss;
        ss << file.rdbuf();
        for (int mode : {1, 2}) {
            imx_opened d(core, ss.str(), mode);
            ASSERT_EQ(d.err, 0) << r.what << " mode " << mode << ": " << d.msg;
            EXPECT_EQ(d.props().repaired, 0) << r.what;
            EXPECT_EQ(zep_imx_xref_is_stream(d), r.is_stream) << r.what;
            EXPECT_EQ(d.props().page_count, 3) << r.what;
            int compressed = 0;
            for (int id = 1; id < zep_imx_xref_size(d); ++id) {
                const int type = zep_imx_xref_get_type(d, id, -1);
                if (type != IMX_XREF_FILE && type != IMX_XREF_OBJSTM) continue;
                compressed += type == IMX_XREF_OBJSTM;
                std::string msg;
                EXPECT_EQ(raised(core, [&] {
                              if (zep_imx_src_goto_obj(d, id) && zep_imx_src_ctok(d) == IMX_TK_DICT_BEGIN)
                                  zep_imx_src_skip_dict(d);
                          }, &msg), 0)
                    << r.what << " object " << id << ": " << msg;
            }
            EXPECT_GE(compressed, 2) << r.what;
            ASSERT_TRUE(zep_imx_src_goto_path(d, "/Info/Title")) << r.what;
            EXPECT_STREQ(zep_imx_src_sval(d), "Cross-reference streams") << r.what;
            for (int k = 0; k < 3; ++k) {
                const std::string path = "/Root/Pages/Kids[" + std::to_string(k) + "]/Contents";
                ASSERT_TRUE(zep_imx_src_goto_path(d, path.c_str())) << r.what;
                const int64_t id = zep_imx_src_curr_id2(d);
                EXPECT_EQ(imx_stream_of(d, id), "BT /F1 12 Tf (page " + std::to_string(k) + ") Tj ET") << r.what;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Object streams

// A file whose object stream 5 has the header and data given (object 3 is
// its first object, object 4 its second).
std::string with_objstm(const std::string &dict_extra, const std::string &data, const std::string &more = "") {
    std::string out = "%PDF-1.5\n";
    std::map<int, int64_t> at;
    auto obj = [&](int id, const std::string &body) {
        at[id] = static_cast<int64_t>(out.size());
        out += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    obj(5, "<< /Type /ObjStm " + dict_extra + " >>\nstream\n" + data + "\nendstream");
    if (!more.empty()) out += more;
    at[6] = static_cast<int64_t>(out.size());
    const int w[3] = {1, 4, 2};
    std::vector<pdf_xs_fixture::row> rows = {{0, 0, 65535},
                                             {1, static_cast<uint64_t>(at[1]), 0},
                                             {1, static_cast<uint64_t>(at[2]), 0},
                                             {2, 5, 0},
                                             {2, 5, 1},
                                             {1, static_cast<uint64_t>(at[5]), 0},
                                             {1, static_cast<uint64_t>(at[6]), 0}};
    out += pdf_xs_fixture::xref_stream_object(6, rows, w, "/Size 7 /Root 1 0 R", false);
    return out + "startxref\n" + std::to_string(at[6]) + "\n%%EOF\n";
}

std::string len(const std::string &data) { return "/Length " + std::to_string(data.size()); }

// Headers that do not fit their data: each is IMX_E_PDF_FORMAT_ERROR (or the
// named error) when object 3 or 4 is read, never a read outside the data.
TEST_F(ObjectStream, HeaderChecks) {
    struct row {
        const char *what;
        std::string dict;  // besides /Type and /Length
        std::string data;
        int err3, err4;
    } rows[] = {
        {"good", "/N 2 /First 8", "3 0 4 4 (a) (b)", 0, 0},
        {"N beyond the header", "/N 3 /First 8", "3 0 4 4 (a) (b)", 4302, 4302},
        {"N huge", "/N 2000000000 /First 8", "3 0 4 4 (a) (b)", 4302, 4302},
        {"First beyond the data", "/N 2 /First 800", "3 0 4 4 (a) (b)", 4302, 4302},
        {"negative offset", "/N 2 /First 9", "3 0 4 -4 (a) (b)", 4302, 4302},
        {"offset beyond the data", "/N 2 /First 9", "3 0 4 40 (a) (b)", 4302, 4302},
        {"negative First", "/N 2 /First -8", "3 0 4 4 (a) (b)", 4302, 4302},
        {"offset not an integer", "/N 2 /First 8", "3 0 4 /x (a) (b)", 4338, 4338},
        {"offsets out of order", "/N 2 /First 8", "3 4 4 0 (b) (a)", 0, 0},
        // the header's numbers win over indexes the cross-reference got wrong
        {"numbers swapped against the index", "/N 2 /First 8", "4 4 3 0 (a) (b)", 0, 0},
        {"no /N", "/First 8", "3 0 4 4 (a) (b)", 4366, 4366},
        {"unknown filter", "/N 2 /First 8 /Filter /Nonsense", "3 0 4 4 (a) (b)", 4367, 4367},
        // the decoder's error passes the stream's closing on the way out
        {"damaged Flate data", "/N 2 /First 8 /Filter /FlateDecode", std::string("x\x9c\xff\xff\xff\xff", 6), 4204,
         4204},
    };
    for (const row &r : rows) {
        imx_opened d(core, with_objstm(r.dict + " " + len(r.data), r.data));
        ASSERT_EQ(d.err, 0) << r.what << ": " << d.msg;
        std::string text;
        EXPECT_EQ(raised(core, [&] { text = obj_text(d, 3); }), r.err3) << r.what;
        if (!r.err3) {
            EXPECT_EQ(text, "a") << r.what;
        }
        EXPECT_EQ(raised(core, [&] { text = obj_text(d, 4); }), r.err4) << r.what;
        if (!r.err4) {
            EXPECT_EQ(text, "b") << r.what;
        }
    }
}

// The index of a type-2 entry beyond the stream's /N, and object-stream
// numbers that are not usable.
TEST_F(ObjectStream, EntryChecks) {
    const std::string data = "3 0 4 4 (a) (b)";
    std::string pdf = with_objstm("/N 1 /First 8 " + len(data), data);
    imx_opened d(core, pdf);
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(obj_text(d, 3), "a");
    EXPECT_EQ(raised(core, [&] { obj_text(d, 4); }), 4302);

    struct row {
        const char *what;
        int type, cos;
        int err;
    } rows[] = {
        {"stream number beyond the table", 2, 70, 4215},
        {"stream that is itself compressed", 2, 3, 4214},
        {"stream that is free", 2, 0, 4214},
    };
    for (const row &r : rows) {
        imx_opened e(core, pdf);
        ASSERT_EQ(e.err, 0) << e.msg;
        imx_xref_entry *x = zep_imx_xref_entry(e, 4);
        x->pos = r.cos;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { obj_text(e, 4); }, &msg), r.err) << r.what << ": " << msg;
    }
}

// A /Length that lies inside the object stream itself fails with
// IMX_E_PDF_FORMAT_ERROR instead of recursing; a chain of object streams whose
// lengths lie in the next one is cut at a nesting of 8.
TEST_F(ObjectStream, LengthInsideObjectStreams) {
    const std::string data = "3 0 4 4 (a) 15 ";
    std::string self = with_objstm("/N 2 /First 8 /Length 4 0 R", data);
    imx_opened d(core, self);
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(raised(core, [&] { obj_text(d, 3); }), 4302);
}

TEST_F(ObjectStream, NestingIsCapped) {
    for (int depth : {7, 12}) {
        std::string out = "%PDF-1.5\n";
        std::vector<pdf_xs_fixture::row> rows(50, pdf_xs_fixture::row{0, 0, 1});
        rows[0] = {0, 0, 65535};
        auto obj = [&](int id, const std::string &body) {
            rows[static_cast<size_t>(id)] = {1, static_cast<uint64_t>(out.size()), 0};
            out += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
        };
        obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        for (int k = 0; k <= depth; ++k) {
            const std::string head = std::to_string(30 + k) + " 0 ";
            const std::string d = head + std::to_string(head.size() + 2) + "\n";
            const std::string length = k == depth ? std::to_string(d.size()) : std::to_string(31 + k) + " 0 R";
            // stream k holds object 30 + k, the length of stream k - 1; its own
            // /Length is object 31 + k, held by stream k + 1
            obj(10 + k, "<< /Type /ObjStm /N 1 /First " + std::to_string(head.size()) + " /Length " + length +
                            " >>\nstream\n" + d + "\nendstream");
            rows[static_cast<size_t>(30 + k)] = {2, static_cast<uint64_t>(10 + k), 0};
        }
        rows[49] = {1, static_cast<uint64_t>(out.size()), 0};
        const int w[3] = {1, 4, 2};
        const int64_t sx = static_cast<int64_t>(out.size());
        out += pdf_xs_fixture::xref_stream_object(49, rows, w, "/Size 50 /Root 1 0 R", false);
        out += "startxref\n" + std::to_string(sx) + "\n%%EOF\n";
        imx_opened d(core, out);
        ASSERT_EQ(d.err, 0) << d.msg;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { obj_text(d, 30); }, &msg), depth < 8 ? 0 : 4302) << depth << ": " << msg;
    }
}

// The header scan of the rebuild: numbers entered as type-2 entries over
// what was there; a truncated or broken header is logged and skipped; a
// huge /First allocates as the data arrives.
TEST_F(ObjectStream, HeaderScanForTheRebuild) {
    const std::string data = "3 0 4 4 (a) (b)";
    std::string pdf = with_objstm("/N 2 /First 8 " + len(data), data);
    imx_opened d(core, pdf);
    ASSERT_EQ(d.err, 0) << d.msg;
    auto scan = [&](int n, int first) {
        ASSERT_EQ(zep_imx_src_goto_obj(d, 5), 1);
        zep_imx_src_objstm_parse_objnums(d, 5, n, first);
    };
    // an entry in the file is replaced
    imx_xref_entry *e = zep_imx_xref_entry(d, 3);
    e->type = IMX_XREF_FILE;
    e->pos = 1;
    log_file log(core, "imx 1");
    EXPECT_EQ(raised(core, [&] { scan(2, 8); }), 0);
    EXPECT_EQ(zep_imx_xref_get_type(d, 3, -1), IMX_XREF_OBJSTM);
    EXPECT_EQ(zep_imx_xref_t2idx(d, 4), 1);
    EXPECT_EQ(obj_text(d, 4), "b");
    EXPECT_EQ(raised(core, [&] { scan(2, 800); }), 0);
    EXPECT_EQ(raised(core, [&] { scan(3, 8); }), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("duplicate object found, replacing existing entry (type 1)"), std::string::npos);
    EXPECT_NE(text.find("error reading object numbers object stream 5 (truncated)"), std::string::npos);
    EXPECT_NE(text.find("error parsing object numbers in object stream 5"), std::string::npos);

    largest_alloc la;
    test_core tc2(nullptr, largest_alloc::alloc, largest_alloc::realloc, largest_alloc::free, &la);
    imx_opened d2(tc2, pdf);
    ASSERT_EQ(d2.err, 0) << d2.msg;
    ASSERT_EQ(zep_imx_src_goto_obj(d2, 5), 1);
    EXPECT_EQ(raised(tc2, [&] { zep_imx_src_objstm_parse_objnums(d2, 5, 2, 2000000000); }), 0);
    EXPECT_LT(la.largest, 300000u);
}

// Bogus object numbers from a header (beyond the highest a reader takes,
// and 0) are skipped; the table grows for the others.
TEST_F(ObjectStream, AddedEntriesGrowTheTable) {
    const std::string data = "3 0 4 4 (a) (b)";
    imx_opened d(core, with_objstm("/N 2 /First 8 " + len(data), data));
    ASSERT_EQ(d.err, 0) << d.msg;
    zep_imx_xref_add_objstm_entry(d, 5, 8388608, 0);
    EXPECT_EQ(zep_imx_xref_size(d), 7);
    zep_imx_xref_add_objstm_entry(d, 5, 0, 0);
    EXPECT_EQ(zep_imx_xref_get_type(d, 0, -1), IMX_XREF_FREE);
    zep_imx_xref_add_objstm_entry(d, 5, 20, 1);
    EXPECT_EQ(zep_imx_xref_size(d), 21);
    EXPECT_EQ(zep_imx_xref_t2idx(d, 20), 1);
}

}  // namespace
