// The cross-reference rebuild (scan, trailer chain and choice) and the
// repair modes "force" (0), "auto" (1) and "none" (2) of the opening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/pdf_xs_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_tempdir.h"

namespace {

class XrefRebuild : public core_fixture {};
class RepairModes : public core_fixture {};

// Catalog, pages and one page as objects 1 to 3.
pdf_fixture three_objects() {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    f.set_trailer("/Root 1 0 R");
    return f;
}

const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string pages = "<< /Type /Pages /Kids [] /Count 0 >>";

std::string obj(const std::string &header, const std::string &body) { return header + "\n" + body + "\nendobj\n"; }

std::string pad10(int64_t v) {
    std::string s = std::to_string(v);
    return std::string(10 - s.size(), '0') + s;
}

void replace_once_in(std::string &s, const std::string &from, const std::string &to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

int64_t trailer_at(imx_object *imx) { return imx->source->trailer_loc.fl_offs; }

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Part of the rebuilt table: where an object is expected, or nothing.
struct want {
    int64_t id;
    std::string header;  // "N G obj" text whose (n-th) occurrence holds the object; "" not in the table
    int nth = 0;
    int gen = 0;
};

// Files without a usable table, rebuilt in mode "force": the entries found,
// the trailer chosen ("<<" behind the marker text), and objects that must not
// be entered.
TEST_F(XrefRebuild, ScanAndTrailerChoice) {
    const std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    const std::string body = obj("1 0 obj", catalog) + obj("2 0 obj", pages);
    auto trailer = [](const std::string &mark, const std::string &extra = "") {
        return "trailer\n<< /Size 3 /Root 1 0 R /" + mark + " true" + extra + " >>\n";
    };
    // a stray trailer, then two sections whose /Prev point at each other
    auto circular = [&] {
        std::string f = head + body + trailer("T0");
        auto pad = [](size_t v) {
            std::string t = std::to_string(v);
            return std::string(10 - t.size(), '0') + t;
        };
        const size_t x1 = f.size();
        const size_t x2 = x1 + 5 + trailer("T1", " /Prev " + pad(0)).size();
        f += "xref\n" + trailer("T1", " /Prev " + pad(x2));
        f += "xref\n" + trailer("T2", " /Prev " + pad(x1)) + "startxref\n" + std::to_string(x1) + "\n%%EOF\n";
        return f;
    };
    struct row {
        const char *what;
        std::string file;
        std::string chosen;  // marker of the trailer used
        std::vector<want> entries;
    } rows[] = {
        {"no table, one trailer", head + body + trailer("T1") + "startxref\n999\n%%EOF\n", "T1",
         {{1, "1 0 obj"}, {2, "2 0 obj"}, {0, ""}}},
        {"the later of two equal generations", head + body + obj("2 0 obj", "<< /Type /Pages /Kids [] /Count 0 /Later true >>") + trailer("T1"), "T1",
         {{2, "2 0 obj", 1}}},
        {"a higher generation stays", head + obj("1 0 obj", "<< /Type /Catalog /Pages 2 1 R >>") + obj("2 1 obj", pages) + obj("2 0 obj", "(old)") +
                                          trailer("T1"),
         "T1", {{2, "2 1 obj", 0, 1}}},
        {"linearized: first trailer has /Prev", head + body + trailer("T1", " /Prev 400") + trailer("T2"), "T1", {}},
        {"update: second trailer has /Prev", head + body + trailer("T1") + trailer("T2", " /Prev 9"), "T2", {}},
        {"three trailers, chain broken", head + body + trailer("T1") + trailer("T2") + trailer("T3") +
                                              "startxref\n12345\n%%EOF\n",
         "T3", {}},
        {"circular /Prev: the two on the chain, the second used", circular(), "T2", {}},
        {"linearized cross-reference streams: the first has /Prev",
         head + body + obj("5 0 obj", "<< /Type /XRef /Root 1 0 R /S1 true /Prev 999 /Length 3 >>\nstream\nabc\nendstream") +
             obj("6 0 obj", "<< /Type /XRef /Size 7 /Length 3 >>\nstream\nabc\nendstream"),
         "S1", {{5, "5 0 obj"}, {6, "6 0 obj"}}},
        {"stream data holding an object header",
         head + body + obj("3 0 obj", "<< /Length 20 >>\nstream\n4 0 obj (fake) endobj\nendstream") + trailer("T1"),
         "T1", {{3, "3 0 obj"}, {4, ""}}},
        {"object 0 and bogus numbers", head + obj("0 0 obj", "(zero)") + body + obj("33554429 0 obj", "(big)") +
                                           obj("8388608 0 obj", "(beyond)") + obj("8388607 0 obj", "(last)") +
                                           trailer("T1"),
         "T1", {{0, ""}, {8388607, "8388607 0 obj"}, {8388608, ""}, {33554429, ""}}},
        {"a sliding window of integers", head + "7 8 9 " + obj("1 0 obj", catalog) + "5 6 " + obj("2 0 obj", pages) +
                                             trailer("T1"),
         "T1", {{1, "1 0 obj"}, {2, "2 0 obj"}, {7, ""}, {5, ""}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        imx_opened d(core, r.file, 0);
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(d.props().repaired, 1);
        const size_t mark = r.file.find("/" + r.chosen + " ");
        EXPECT_EQ(trailer_at(d), static_cast<int64_t>(r.file.rfind("<<", mark)));
        for (const want &w : r.entries) {
            if (w.header.empty()) {
                EXPECT_TRUE(w.id >= zep_imx_xref_size(d) || zep_imx_xref_get_type(d, w.id, -1) != IMX_XREF_FILE)
                    << w.id;
                continue;
            }
            size_t at = r.file.find(w.header);
            for (int k = 0; k < w.nth; ++k) at = r.file.find(w.header, at + 1);
            ASSERT_LT(w.id, zep_imx_xref_size(d));
            EXPECT_EQ(zep_imx_xref_get_type(d, w.id, -1), IMX_XREF_FILE) << w.id;
            EXPECT_EQ(zep_imx_xref_get_pos(d, w.id), static_cast<int64_t>(at)) << w.id;
            EXPECT_EQ(zep_imx_xref_get_gen(d, w.id), w.gen) << w.id;
        }
        // numbers beyond any reader's limit cost no table memory
        EXPECT_LE(zep_imx_xref_size(d), IMX_MAX_XREF_SIZE);
        EXPECT_LE(zep_imx_xref_allocated(d), 4 * IMX_XREF_CHUNK);
    }
}

using flaw = pdf_fixture::flaw;

// Every flaw of the fixture in the three modes: the result, the repaired
// flag, the log lines, and every object readable afterwards.
TEST_F(RepairModes, DamagedFilesInEveryMode) {
    struct row {
        const char *what;
        flaw f;
        int err[3];
        int repaired_auto;
        const char *auto_line;
    } rows[] = {
        {"intact", flaw::none, {0, 0, 0}, 0, nullptr},
        {"no %%EOF", flaw::no_eof, {0, 0, 0}, 0, nullptr},
        {"junk before the header", flaw::junk_before_header, {0, 0, 0}, 0, nullptr},
        {"wrong offsets", flaw::wrong_offsets, {0, 0, 4338}, 1, "is not where the xref says (error number 4338)"},
        {"no startxref", flaw::no_startxref, {0, 0, 4206}, 1, "starting automatic xref rebuild (error number 4206"},
        {"startxref garbage", flaw::startxref_garbage, {0, 0, 4206}, 1, "starting automatic xref rebuild"},
        {"startxref to an object", flaw::startxref_to_object, {0, 0, 4202}, 1,
         "starting automatic xref rebuild (error number 4202, error message \"Xref table not found"},
        {"truncated table, no trailer", flaw::truncated, {4210, 4210, 4206}, 0, "xref rebuild failed"},
    };
    for (const row &r : rows) {
        for (int mode = 0; mode <= 2; ++mode) {
            SCOPED_TRACE(std::string(r.what) + ", mode " + std::to_string(mode));
            log_file log(core, "imx 1");
            pdf_fixture f = three_objects();
            imx_opened d(core, f.build(r.f), mode);
            ASSERT_EQ(d.err, r.err[mode]) << d.msg;
            const std::string text = log.text();
            if (mode == 0) {
                EXPECT_NE(text.find("starting forced xref rebuild"), std::string::npos);
            }
            if (mode == 1 && r.auto_line) {
                EXPECT_NE(text.find(r.auto_line), std::string::npos) << text;
            }
            if (d.err) {
                if (mode < 2) {
                    EXPECT_EQ(d.msg.rfind("During Xref rebuild: No trailer found in file", 0), 0u) << d.msg;
                }
                continue;
            }
            EXPECT_EQ(d.props().repaired, mode == 0 ? 1 : mode == 1 ? r.repaired_auto : 0);
            if (d.props().repaired) {
                EXPECT_NE(text.find("xref rebuild potentially successful"), std::string::npos);
            }
            EXPECT_EQ(d.props().page_count, 1);
            EXPECT_EQ(d.props().root_id, 1);
            EXPECT_EQ(d.props().xref_size, 4);
            for (int id = 1; id <= 3; ++id) {
                EXPECT_EQ(raised(core, [&] { EXPECT_EQ(zep_imx_src_goto_obj(d, id), 1); }), 0) << id;
                EXPECT_EQ(zep_imx_src_ctok(d), IMX_TK_DICT_BEGIN);
            }
            // one rebuild at most, however many objects were misplaced
            EXPECT_LE(count_of(text, "starting xref rebuild, seeking"), 1u);
        }
    }
}

// A cached item of the cross-reference entries, counting its deletions.
int deleted = 0;
const imx_cache_type counted_type = {1, nullptr, [](imx_object *, void *) { ++deleted; }, nullptr};
struct counted_item {
    const imx_cache_type *type = &counted_type;
};

// A misplaced object found after the opening: mode 1 rebuilds once and reads
// it; items that callers may hold stay cached. Mode 2 keeps the error.
TEST_F(RepairModes, MisplacedObjectRebuildsOnceAndKeepsTheCache) {
    pdf_fixture f = three_objects();
    std::string pdf = f.build();
    // object 3's entry points one byte too far
    const std::string entry = pad10(f.offset(3)) + " 00000 n";
    const size_t at = pdf.find(entry);
    ASSERT_NE(at, std::string::npos);
    pdf.replace(at, 10, pad10(f.offset(3) + 1));
    // numbers up to /Size stay valid for callers after a rebuild
    const size_t size_at = pdf.find("/Size 4 ");
    ASSERT_NE(size_at, std::string::npos);
    pdf[size_at + 6] = '9';
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        log_file log(core, "imx 1");
        imx_opened d(core, pdf, mode);
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(d.props().repaired, 0);
        counted_item item;
        deleted = 0;
        zep_imx_src_put_cache(d, 2, &item);
        std::string msg;
        const int err = raised(core, [&] { zep_imx_src_goto_obj(d, 3); }, &msg);
        if (mode == 2) {
            EXPECT_EQ(err, 4398) << msg;
            zep_imx_src_put_cache(d, 2, nullptr);
            continue;
        }
        ASSERT_EQ(err, 0) << msg;
        EXPECT_EQ(zep_imx_src_ctok(d), IMX_TK_DICT_BEGIN);
        EXPECT_EQ(d.props().repaired, 1);
        EXPECT_EQ(zep_imx_xref_get_pos(d, 3), f.offset(3));
        EXPECT_EQ(zep_imx_xref_size(d), 9);
        EXPECT_EQ(zep_imx_src_get_cache(d, 2, 1), &item);
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(count_of(log.text(), "starting xref rebuild, seeking"), 1u);
        zep_imx_src_put_cache(d, 2, nullptr);
    }
}

// A rebuild while reading that fails (a string left open hides the trailer
// from the scan) passes its error on and leaves the table's numbers valid
// for the caller's loop.
TEST_F(RepairModes, FailedRebuildWhileReadingKeepsTheNumbers) {
    pdf_fixture f = three_objects();
    f.add("(data");
    std::string pdf = f.build();
    replace_once_in(pdf, pad10(f.offset(3)) + " 00000 n", pad10(f.offset(3) + 1) + " 00000 n");
    imx_opened d(core, pdf, 1);
    ASSERT_EQ(d.err, 0) << d.msg;
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_imx_src_goto_obj(d, 3); }, &msg), 4210);
    EXPECT_EQ(msg.rfind("During Xref rebuild: ", 0), 0u) << msg;
    EXPECT_EQ(zep_imx_xref_size(d), 5);
    EXPECT_EQ(raised(core, [&] { zep_imx_xref_get_type(d, 4, -1); }), 0);
}

// The rebuild itself empties the table: cached items go through their
// delete procedure. The lenient flag and the message prefix
// are as before after every exit, error or not.
TEST_F(XrefRebuild, CacheDeletedAndSettingsRestored) {
    pdf_fixture f = three_objects();
    imx_opened d(core, f.build(), 2);
    ASSERT_EQ(d.err, 0) << d.msg;
    static counted_item a, b;
    deleted = 0;
    zep_imx_src_put_cache(d, 1, &a);
    zep_imx_src_put_cache(d, 3, &b);
    imx_source *src = d.imx->source;
    zep_bas_set_errpref(core, "outer: ");
    std::string msg;
    EXPECT_EQ(raised(core, [&] {
                  zep_imx_xref_rebuild(d, 0, &src->trailer_loc, &src->props, "t.pdf", nullptr);
              }, &msg), 0) << msg;
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(zep_imx_xref_get_pos(d, 3), f.offset(3));
    EXPECT_STREQ(zep_bas_get_errpref(core), "outer: ");
    EXPECT_EQ(src->lenient, 0);
    zep_bas_set_errpref(core, nullptr);
    const std::string pdf = f.build();
    imx_opened none(core, pdf.substr(0, pdf.find("trailer")), 0);
    EXPECT_EQ(none.err, 4210);
    EXPECT_EQ(none.msg.rfind("During Xref rebuild: No trailer found in file 't", 0), 0u) << none.msg;
    EXPECT_EQ(none.imx->source->lenient, 0);
    // the error used the prefixes up; none is left behind
    EXPECT_EQ(zep_bas_get_errpref(core), nullptr);
}

// A damaged object early in the file does not end the rebuild: it is logged,
// the scan goes on behind its header and finds the objects after it. A
// damaged object and no trailer still fails with the prefix.
TEST_F(XrefRebuild, OneBrokenObjectDoesNotStopTheScan) {
    const std::string head = "%PDF-1.4\n";
    const std::string broken = obj("4 0 obj", "<< /Kids [ > 5 0 obj ] >>");
    const std::string rest = obj("1 0 obj", catalog) + obj("2 0 obj", pages);
    const std::string pdf = head + broken + rest + "trailer\n<< /Size 3 /Root 1 0 R >>\n";
    log_file log(core, "imx 1");
    imx_opened d(core, pdf, 0);
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(zep_imx_xref_get_pos(d, 1), static_cast<int64_t>(pdf.find("1 0 obj")));
    EXPECT_EQ(zep_imx_xref_get_pos(d, 2), static_cast<int64_t>(pdf.find("2 0 obj")));
    // the header found inside the broken object's data counts too
    EXPECT_EQ(zep_imx_xref_get_pos(d, 5), static_cast<int64_t>(pdf.find("5 0 obj")));
    EXPECT_NE(log.text().find("scanning on behind its header"), std::string::npos);
    EXPECT_EQ(count_of(log.text(), "error in object"), 1u);
    imx_opened none(core, head + broken + rest, 0);
    EXPECT_EQ(none.err, 4210);
    EXPECT_EQ(none.msg.rfind("During Xref rebuild: ", 0), 0u) << none.msg;
}

// Headers nested in damaged data: each is entered, but the data is not parsed
// again up to the damage for every one of them (that would be quadratic).
TEST_F(XrefRebuild, NestedHeadersInDamagedDataCostOnePass) {
    std::string pdf = "%PDF-1.4\n";
    for (int id = 3; id < 2003; ++id) pdf += std::to_string(id) + " 0 obj [ ";
    pdf += "> ]\n" + obj("1 0 obj", catalog) + obj("2 0 obj", pages) + "trailer\n<< /Size 3 /Root 1 0 R >>\n";
    log_file log(core, "imx 1");
    imx_opened d(core, pdf, 0);
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(zep_imx_xref_size(d), 2003);
    EXPECT_EQ(zep_imx_xref_get_pos(d, 2002), static_cast<int64_t>(pdf.find("2002 0 obj")));
    EXPECT_EQ(count_of(log.text(), "error in object"), 1u);
}

std::string obj_text(imx_object *imx, int64_t id) {
    if (!zep_imx_src_goto_obj(imx, id)) return "<none>";
    return zep_imx_src_sval(imx);
}

// Compressed objects come back from their object streams as type-2 entries,
// over a loose copy of the same number that the scan found in front of the
// stream; a copy behind it (an update) stays.
TEST_F(XrefRebuild, ObjectStreamEntriesOverrideTheScan) {
    pdf_xs_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add_packed("(three)");
    f.add_packed("(four)", 1);
    f.set_trailer("/Root 1 0 R");
    for (bool flate : {false, true}) {
        SCOPED_TRACE(flate);
        f.flate = flate;
        // a stale loose object 3 in front of everything
        std::string pdf = f.build();
        const size_t first = pdf.find("1 0 obj");
        pdf.insert(first, "3 0 obj\n(stale)\nendobj\n");
        // an update of object 4 behind everything
        pdf.insert(pdf.rfind("startxref"), "4 0 obj\n(newer)\nendobj\n");
        imx_opened d(core, pdf, 0);
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(d.props().page_count, 0);
        for (int id : {2, 3}) EXPECT_EQ(zep_imx_xref_get_type(d, id, -1), IMX_XREF_OBJSTM) << id;
        EXPECT_EQ(obj_text(d, 3), "three");
        EXPECT_EQ(zep_imx_xref_get_type(d, 4, -1), IMX_XREF_FILE);
        EXPECT_EQ(obj_text(d, 4), "newer");
    }
}

// An object stream whose header lists its own number keeps its place in the
// file: its other objects still load.
TEST_F(XrefRebuild, ObjectStreamListingItself) {
    pdf_xs_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add_packed("(three)");
    f.set_trailer("/Root 1 0 R");
    std::string pdf = f.build();
    ASSERT_EQ(f.objstm_id(0), 4);
    replace_once_in(pdf, "stream\n2 0 3 ", "stream\n2 0 4 ");
    imx_opened d(core, pdf, 0);
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(zep_imx_xref_get_type(d, 4, -1), IMX_XREF_FILE);
    EXPECT_EQ(zep_imx_xref_get_type(d, 2, -1), IMX_XREF_OBJSTM);
    EXPECT_EQ(d.props().page_count, 0);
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

// /Index [0 2000000000] over a few bytes: nothing large is allocated, mode 2
// fails with a format error and mode 1 rebuilds and reads every object.
TEST_F(RepairModes, HugeIndexRebuildsInModeAuto) {
    pdf_xs_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add_packed("(three)");
    f.set_trailer("/Root 1 0 R");
    std::string pdf = f.build();
    const size_t at = pdf.find("/Type /XRef");
    ASSERT_NE(at, std::string::npos);
    pdf.insert(at + 11, " /Index [0 2000000000]");
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        largest_alloc la;
        test_core tc(nullptr, largest_alloc::alloc, largest_alloc::realloc, largest_alloc::free, &la);
        imx_opened d(tc, pdf, mode);
        EXPECT_LT(la.largest, 300000u);
        if (mode == 2) {
            EXPECT_NE(d.err, 0);
            EXPECT_NE(d.err, 1000);
            continue;
        }
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(d.props().repaired, 1);
        EXPECT_EQ(obj_text(d, 3), "three");
    }
}

// The decoded length of every stream under its object number; -1 for
// objects that are no stream.
TEST_F(XrefRebuild, DecodedStreamLengths) {
    pdf_fixture f;
    f.add(catalog);
    f.add(pages);
    f.add_stream("<< /Filter /ASCIIHexDecode >>", "48656C6C6F>");
    f.add_stream("<< >>", "plain data");
    f.set_trailer("/Root 1 0 R");
    imx_opened d(core, f.build(), 2);
    ASSERT_EQ(d.err, 0) << d.msg;
    ASSERT_EQ(raised(core, [&] { zep_imx_init_stm_lengths(d); }), 0);
    const int want[] = {-1, -1, -1, 5, 10};
    ASSERT_EQ(zep_bas_vtr_size(d.imx->stm_lengths), 5);
    for (int id = 0; id < 5; ++id) EXPECT_EQ(zep_bas_vtr_at(d.imx->stm_lengths, int, id), want[id]) << id;
}

// Data that ends in CR or LF in front of "endstream" (encrypted or compressed
// bytes may): the rebuild keeps a direct /Length that counts those bytes and
// takes the end of line off otherwise; reading keeps a declared length that
// counts them, direct or not.
TEST_F(XrefRebuild, StreamDataEndingInLineEnds) {
    struct row {
        std::string data, eol;
        bool direct;
        int repaired;
    } rows[] = {
        {"abc\r", "", true, 4},     {"abc\r", "\n", true, 4},   {"abc\n", "\n", true, 4},
        {"abc\r\n", "", true, 5},  {"abc", "\r\n", true, 3},   {"abc\r", "", false, 3},
        {"abc", "\n", false, 3},    {"abc\r", "\n", false, 3},
    };
    pdf_fixture f;
    f.add(catalog);
    f.add(pages);
    std::vector<int> ids;
    for (const row &r : rows) {
        const int len_id = r.direct ? 0 : f.add(std::to_string(r.data.size()));
        const std::string len = r.direct ? std::to_string(r.data.size()) : std::to_string(len_id) + " 0 R";
        ids.push_back(f.add("<< /Length " + len + " >>\nstream\n" + r.data + r.eol + "endstream"));
    }
    f.set_trailer("/Root 1 0 R");
    imx_opened d(core, f.build(), 0);
    ASSERT_EQ(d.err, 0) << d.msg;
    ASSERT_TRUE(d.props().repaired);
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_LT(ids[i], zep_bas_vtr_size(d.imx->stm_repair_lengths));
        EXPECT_EQ(zep_bas_vtr_at(d.imx->stm_repair_lengths, int, ids[i]), rows[i].repaired) << i;
        EXPECT_EQ(imx_stream_of(d, ids[i]), rows[i].data) << i;
    }
}

// A stream without "endstream" does not swallow the rest of the file: its
// direct /Length is taken when "endstream" or "endobj" follows it there,
// else the scan goes on at its data; the objects and the trailer behind it
// are found in modes "force" and "auto".
TEST_F(XrefRebuild, StreamWithoutEndstream) {
    const std::string head = "%PDF-1.4\n" + obj("1 0 obj", catalog) + obj("2 0 obj", pages);
    const std::string tail = obj("4 0 obj", "(behind)") + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n9\n%%EOF\n";
    struct row {
        const char *what;
        std::string stream;  // object 3 (and 5)
        std::string data;    // what stream 3 reads; "" not checked
        int repaired;        // its repaired length
    } rows[] = {
        {"direct /Length, endobj behind it", "3 0 obj\n<< /Length 5 >>\nstream\nhello\nendobj\n", "hello", 5},
        {"direct /Length, the data ends the object", "3 0 obj\n<< /Length 5 >>\nstream\nhelloendobj\n", "hello", 5},
        {"wrong /Length", "3 0 obj\n<< /Length 99 >>\nstream\nhello\nendobj\n", "", -1},
        {"negative /Length", "3 0 obj\n<< /Length -1 >>\nstream\nhello\nendobj\n", "", -1},
        {"indirect /Length", "3 0 obj\n<< /Length 5 0 R >>\nstream\nhello\nendobj\n5 0 obj\n5\nendobj\n", "", -1},
        {"no /Length, data running into the next header", "3 0 obj\n<< >>\nstream\nhello\n", "", -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string pdf = head + r.stream + tail;
        for (int mode : {0, 1}) {
            imx_opened d(core, pdf, mode);
            ASSERT_EQ(d.err, 0) << d.msg;
            EXPECT_EQ(d.props().repaired, 1);
            EXPECT_EQ(trailer_at(d), static_cast<int64_t>(pdf.rfind("<<")));
            EXPECT_EQ(zep_imx_xref_get_pos(d, 4), static_cast<int64_t>(pdf.find("4 0 obj")));
            EXPECT_EQ(obj_text(d, 4), "behind");
            ASSERT_LT(3, zep_bas_vtr_size(d.imx->stm_repair_lengths));
            EXPECT_EQ(zep_bas_vtr_at(d.imx->stm_repair_lengths, int, 3), r.repaired);
            if (!r.data.empty()) {
                EXPECT_EQ(imx_stream_of(d, 3), r.data);
            }
        }
    }
    // many such streams: each is scanned for "endstream" at most once
    std::string many = head;
    for (int id = 10; id < 2010; ++id) many += std::to_string(id) + " 0 obj\n<< /Length 2 >>\nstream\nab\nendobj\n";
    many += tail;
    log_file log(core, "imx 5");
    imx_opened d(core, many, 0);
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(zep_imx_xref_get_pos(d, 2009), static_cast<int64_t>(many.find("2009 0 obj")));
    EXPECT_EQ(count_of(log.text(), "no endstream, taking /Length 2"), 2000u);
}

// Every object's value as its token texts ("" for objects not in use).
std::vector<std::string> all_values(imx_object *imx) {
    std::vector<std::string> out;
    for (int id = 1; id < zep_imx_xref_size(imx); ++id) {
        std::string v;
        if (zep_imx_src_goto_obj(imx, id)) {
            int depth = 0;
            for (int k = zep_imx_src_ctok(imx);; k = zep_imx_src_ntok(imx)) {
                v += std::string(zep_imx_src_sval(imx)) + " ";
                if (k == IMX_TK_ARRAY_BEGIN || k == IMX_TK_DICT_BEGIN) ++depth;
                if (k == IMX_TK_ARRAY_END || k == IMX_TK_DICT_END) --depth;
                if (depth <= 0 || k == IMX_TK_EOF) break;
            }
        }
        out.push_back(v);
    }
    return out;
}

// Cross-reference streams of the builder and qpdf's forms in the three
// modes: the result, the repaired flag, and in modes 0 and 1 every object
// with the value of the normal reading.
TEST_F(RepairModes, StreamFilesAndQpdfFormsInEveryMode) {
    struct row {
        std::string what;
        std::string pdf;
        int err2;  // mode 2
    };
    std::vector<row> rows;
    auto xs = [](int variant) {
        pdf_xs_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");
        f.add_packed("(three)");
        f.add("(four)");
        f.set_trailer("/Root 1 0 R");
        f.flate = variant == 1;
        f.hybrid = variant == 2;
        return f.build();
    };
    rows.push_back({"stream", xs(0), 0});
    rows.push_back({"compressed stream", xs(1), 0});
    rows.push_back({"hybrid", xs(2), 0});
    std::string w9 = xs(0);
    const size_t at = w9.find("/W [1 4 2]");
    ASSERT_NE(at, std::string::npos);
    w9.replace(at, 10, "/W [1 2 9]");
    rows.push_back({"/W [1 2 9]", w9, 4316});
    rows.push_back({"junk before the header", "0123456789\n" + xs(0), 0});
    if (std::system("qpdf --version > /dev/null 2>&1") == 0) {
        temp_dir dir;
        pdf_fixture f = three_objects();
        const std::string in = dir.put("in.pdf", f.build());
        for (const char *opts : {"--object-streams=generate", "--linearize", "--qdf --object-streams=generate",
                                 "--linearize --object-streams=generate"}) {
            const std::string out = dir.path + "/out.pdf";
            const std::string cmd = std::string("qpdf ") + opts + " '" + in + "' '" + out + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            std::ifstream file(out, std::ios::binary);
            std::stringstream ss;
            ss << file.rdbuf();
            rows.push_back({std::string("qpdf ") + opts, ss.str(), 0});
        }
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> normal;
        for (int mode : {2, 1, 0}) {
            SCOPED_TRACE(mode);
            log_file log(core, "imx 1");
            imx_opened d(core, r.pdf, mode);
            const int want = mode == 2 ? r.err2 : 0;
            ASSERT_EQ(d.err, want) << d.msg;
            if (d.err) continue;
            const int repaired = mode == 0 || (mode == 1 && r.err2 != 0);
            EXPECT_EQ(d.props().repaired, repaired);
            if (mode == 1 && repaired) {
                EXPECT_NE(log.text().find("starting automatic xref rebuild (error number 4316"), std::string::npos);
            }
            std::vector<std::string> values = all_values(d);
            if (normal.empty()) {
                normal = values;
                continue;
            }
            // a rebuild may describe fewer free numbers at the end
            values.resize(normal.size());
            EXPECT_EQ(values, normal);
        }
    }
}

}  // namespace
