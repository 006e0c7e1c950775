// The object copier over fixture files: values and dictionaries, the copy
// list of mode 2, stream lengths, the nesting limit, the page-tree writer
// and page insertion; whole documents copied and checked with qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "core/bas_contain.h"
#include "pdfimport/imx_copy.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_xref.h"
#include "pdfsupport/bas_output.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_tempdir.h"

namespace {

// An output kept in memory.
struct mem_output {
    bas_core *core;
    // Owned by this object: the constructor boots it, the destructor shuts it down and frees it.
    // The copier writes here, and the tests compare the bytes that arrive.
    bas_output *out;
    bas_outctl ctl;
    // The digest goes through init, update and finish before the output is initialised. Its input
    // is a fixed text, of which 9 is the length. No file name is given, which keeps the output in
    // memory.
    explicit mem_output(bas_core *c) : core(c), out(zep_bas_boot_output(c)) {
        zep_bas_init_outctl(&ctl);
        zep_bas_init_digest(out);
        zep_bas_update_digest(out, "copy test", 9);
        zep_bas_finish_digest(out);
        zep_bas_init_output(nullptr, out, 170, &ctl, nullptr);
    }
    // The output is shut down before its memory is freed. The control structure goes last, because
    // the output was initialised with a pointer to it.
    ~mem_output() {
        zep_bas_shutdown_output(out);
        zep_bas_free(core, out);
        zep_bas_shutdown_outctl(&ctl);
    }
    // A copy would hold the same output pointer, and the second destructor would free it again.
    mem_output(const mem_output &) = delete;
    mem_output &operator=(const mem_output &) = delete;
    // Copies everything written so far. The length is passed along with the pointer, so zero bytes
    // in the output do not cut the string short.
    std::string bytes() {
        size_t n = 0;
        const unsigned char *p = zep_bas_get_stream_contents(out, &n, 0);
        return std::string(reinterpret_cast<const char *>(p), n);
    }
    // Returns only what body wrote: the size is taken first, then the bytes from there to the end
    // are cut out. One output can thus serve several copies in a test, as long as bytes already
    // written stay in place.
    template <class Body>
    std::string added(Body &&body) {
        size_t before = bytes().size();
        body();
        return bytes().substr(before);
    }
};

// Without a trailer of their own the objects get a catalog (90) with an
// empty page tree (91).
std::string file_with(const std::map<int, std::string> &objects, std::string trailer = "") {
    pdf_fixture f;
    for (const auto &[id, body] : objects) f.put(id, body);
    // A test that gives its own trailer must supply the catalog and page tree too. The others must
    // leave the numbers 90 and 91 free.
    if (trailer.empty()) {
        f.put(90, "<< /Type /Catalog /Pages 91 0 R >>");
        f.put(91, "<< /Type /Pages /Kids [] /Count 0 >>");
        trailer = "/Root 90 0 R";
    }
    f.set_trailer(trailer);
    return f.build();
}

// Runs a shell command and returns its standard output and error output together, so a failing
// check can show the messages. The status is the raw value from pclose, not a plain exit code; 0
// still means the command ended with exit code 0.
std::string run(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

class ObjectCopier : public core_fixture {};

// Object 1 copied as a value in mode 0.
TEST_F(ObjectCopier, ValuesAndDictionaries) {
    // The expected text shows the rules: a null entry is dropped from a dictionary but a null
    // element stays in an array, where it holds a position. A reference to a simple value is
    // replaced by that value, so 7 0 R becomes 42, while one to a dictionary stays a reference.
    // IMX_COPY_BLANK puts a space in front of the number.
    struct {
        const char *body;
        int flags;
        const char *want;
    } cases[] = {
        {"<< /A null /B 3 >>", 0, "<</B 3>>"},
        {"[1 -2.50 (a\\)b) /N#20x true null false]", 0, "[1 -2.50 (a\\)b) /N#20x true null false]"},
        {"[7 0 R 9 0 R]", 0, "[42 9 0 R]"},  // 7 is an integer, 9 a dictionary
        {"<< /Type /X /K [] /S () >>", IMX_COPY_NOTYPE, "<</K[]/S()>>"},
        {"<< /Type /X /L 7 0 R >>", 0, "<</Type/X/L 42>>"},
        {"42", IMX_COPY_BLANK, " 42"},
    };
    for (const auto &c : cases) {
        imx_opened doc(core, file_with({{1, c.body}, {7, "42"}, {9, "<< >>"}}));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        mem_output w(core);
        std::string got;
        int err = raised(core, [&] {
            got = w.added([&] {
                // The copier reads from the current position of the source, so the object has to
                // be sought first.
                zep_imx_src_goto_obj(doc, 1);
                zep_imx_copy_obj(w.out, doc, IMX_COPY_SAME, c.flags);
            });
        });
        EXPECT_EQ(err, 0) << c.body;
        EXPECT_EQ(got, c.want) << c.body;
    }
}

TEST_F(ObjectCopier, ReferenceModes) {
    imx_opened doc(core, file_with({{1, "<< /A 3 0 R /B 3 0 R /C 4 0 R >>"}, {3, "<< >>"}, {4, "[]"}}));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    mem_output w(core);
    // mode 2: one output number and one queue entry per source object
    std::string got = w.added([&] {
        zep_imx_src_goto_obj(doc, 1);
        zep_imx_copy_obj(w.out, doc, IMX_COPY_MARK, 0);
    });
    // The mark of a source object is its number in the output. /A and /B both name object 3 and
    // must show the same mark, while object 4 gets another.
    const int64_t m3 = zep_imx_src_get_mark(doc, 3), m4 = zep_imx_src_get_mark(doc, 4);
    EXPECT_GT(m3, 0);
    EXPECT_NE(m3, m4);
    EXPECT_EQ(got, "<</A " + std::to_string(m3) + " 0 R/B " + std::to_string(m3) + " 0 R/C " +
                       std::to_string(m4) + " 0 R>>");
    // The order in which the list hands out its entries is left open, hence min and max. The list
    // being empty after two reads proves that the second reference to object 3 added no entry.
    const int64_t a = zep_imx_src_get_list(doc), b = zep_imx_src_get_list(doc);
    EXPECT_EQ(std::min(a, b), 3);
    EXPECT_EQ(std::max(a, b), 4);
    EXPECT_TRUE(zep_imx_src_list_empty(doc));
    // mode 1 asks the mapping procedure; mode 1 without one and mode 3 are internal errors
    EXPECT_EQ(raised(core, [&] { zep_imx_copy_ref(w.out, doc, 3, 0, IMX_COPY_MAPID); }), 1926);
    // With this procedure source object 3 becomes 103. The same call failed just before, when none
    // was registered.
    zep_imx_register_mapid_proc(doc, [](void *, int64_t id, int64_t) -> int64_t { return id + 100; }, nullptr);
    EXPECT_EQ(w.added([&] { zep_imx_copy_ref(w.out, doc, 3, 0, IMX_COPY_MAPID); }), "103 0 R");
    EXPECT_EQ(raised(core, [&] { zep_imx_copy_ref(w.out, doc, 3, 0, 3); }), 1926);
    // excluded objects vanish from arrays and dictionaries
    zep_imx_src_exclude(doc, 3);
    // Object 3 is named by /A and /B, so both entries go, key included. Object 4 keeps its source
    // number here, although it was given a mark earlier: IMX_COPY_SAME does not use marks.
    got = w.added([&] {
        zep_imx_src_goto_obj(doc, 1);
        zep_imx_copy_obj(w.out, doc, IMX_COPY_SAME, 0);
    });
    EXPECT_EQ(got, "<</C 4 0 R>>");
}

TEST_F(ObjectCopier, StreamWithWrongLengthGetsTheRepairedOne) {
    const std::string data = "0123456789";
    imx_opened doc(core, file_with({{2, "<< /Length 3 /Length1 3 >>\nstream\n" + data + "\nendstream"}}));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    mem_output w(core);
    // Does by hand what copying a reference in mode 2 does: gives object 2 an output number and
    // queues it. zep_imx_copy_next_obj then takes it from the list and returns its source number,
    // 2.
    zep_imx_src_put_mark(doc, 2, zep_bas_alloc_id(w.out));
    zep_imx_src_put_list(doc, 2);
    std::string got;
    int r = 0;
    ASSERT_EQ(raised(core, [&] { got = w.added([&] { r = zep_imx_copy_next_obj(w.out, doc); }); }), 0);
    EXPECT_EQ(r, 2);
    // The dictionary says 3 but the data has 10 bytes. The closing brackets in the searched text
    // pin /Length as the last entry of the copied stream's dictionary.
    EXPECT_NE(got.find("/Length 10>>"), std::string::npos) << got;
    EXPECT_NE(got.find("stream\n" + data + "\nendstream"), std::string::npos) << got;
    // the repaired length is known now: /Length1 of a stream without filter follows it
    got = w.added([&] {
        zep_imx_src_goto_obj(doc, 2);
        zep_imx_copy_obj(w.out, doc, IMX_COPY_SAME, 0);
    });
    EXPECT_EQ(got, "<</Length 10/Length1 10>>");
}

// Stream dictionaries in stream-dictionary mode with a repaired length:
// what is written before "stream" and the length returned.
TEST_F(ObjectCopier, StreamDictionaryLengths) {
    // /Length is missing from most results because the caller gets it as the return value and
    // writes it later; a /Length that is not a number is copied as it stands. /Length1 and
    // /Length3 come after /Length2 whatever their source order. In the first row 50 + 30 + 20 is
    // the declared 100, and the repaired 103 adds 3 to /Length3, giving 23. With 120, or with a
    // filter present, /Length3 stays 20.
    struct {
        const char *dict;
        int repaired;
        int flags;
        const char *want;
        int64_t length;
    } cases[] = {
        // /Length3 corrected by the difference when the parts add up
        {"/Length 100 /Length1 50 /Length2 30 /Length3 20", 103, 0, "<</Length2 30/Length1 50/Length3 23", 103},
        {"/Length 100 /Length1 50 /Length2 30 /Length3 20", 120, 0, "<</Length2 30/Length1 50/Length3 20", 120},
        {"/Filter /F /Length 100 /Length1 50 /Length2 30 /Length3 20", 103, 0,
         "<</Filter/F/Length2 30/Length1 50/Length3 20", 103},
        {"/Length 99 /Length1 99", 7, 0, "<</Length1 7", 7},
        {"/Length 5", -2, 0, "<<", 5},
        {"/Length 5 /Length1 5", -2, 0, "<</Length1 5", 5},
        {"/DecodeParms << /K 1 >> /Filter /F /Length 5", -2, IMX_COPY_EF_ONLY, "<</Filter/F/DecodeParms<</K 1>>", 5},
        {"/Length (x)", 9, 0, "<</Length(x)", 9},
    };
    for (const auto &c : cases) {
        imx_opened doc(core, file_with({{1, std::string("<< ") + c.dict + " >>\nstream\nabcde\nendstream"}}));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        // -2 stands for no repaired length, so those rows leave the document alone. For the others
        // the vector must first be extended to reach index 1, the number of the stream object.
        if (c.repaired != -2) {
            zep_imx_extend_stm_repair_lengths(doc, 1, -2);
            zep_bas_vtr_at(doc.imx->stm_repair_lengths, int, 1) = c.repaired;
        }
        mem_output w(core);
        // No row expects -3, so a copy that never sets the length is noticed.
        int64_t len = -3;
        std::string got = w.added([&] {
            zep_imx_src_goto_obj(doc, 1);
            ASSERT_EQ(zep_imx_src_ctok(doc), IMX_TK_DICT_BEGIN);
            zep_bas_puts(w.out, "<<");
            // zep_imx_copy_pairs starts at the first key, so the opening brackets are written and
            // stepped over here.
            zep_imx_src_ntok(doc);
            len = zep_imx_copy_pairs(w.out, doc, IMX_COPY_SAME, IMX_COPY_STREAMDICT | c.flags);
        });
        EXPECT_EQ(got, c.want) << c.dict;
        EXPECT_EQ(len, c.length) << c.dict;
        // The scanner is left on the stream keyword, from where a caller can go on to the data.
        EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_STREAM);
    }
    // a stream without any length is IMX_E_MISSING_NEGATIVE_LENGTH
    imx_opened doc(core, file_with({{1, "<< /Length (x) >>\nstream\nabcde\nendstream"}}));
    mem_output w(core);
    EXPECT_EQ(raised(core, [&] {
        zep_imx_src_goto_obj(doc, 1);
        zep_imx_copy_obj(w.out, doc, IMX_COPY_SAME, IMX_COPY_STREAMDICT);
    }), 4360);
}

TEST_F(ObjectCopier, DeepNestingIsAFormatError) {
    // The 100000 levels are never closed. The copier must give up with an error at its depth
    // limit, for arrays and dictionaries alike, rather than follow them all down.
    for (const char *open : {"[", "<</K "}) {
        std::string body;
        for (int i = 0; i < 100000; ++i) body += open;
        imx_opened doc(core, file_with({{1, body}}));
        mem_output w(core);
        std::string msg;
        EXPECT_EQ(raised(core, [&] {
            zep_imx_src_goto_obj(doc, 1);
            zep_imx_copy_obj(w.out, doc, IMX_COPY_SAME, 0);
        }, &msg), 4302) << msg;
    }
    // the limit itself still copies
    std::string body(IMX_COPY_MAX_DEPTH, '[');
    body += std::string(IMX_COPY_MAX_DEPTH, ']');
    imx_opened doc(core, file_with({{1, body}}));
    mem_output w(core);
    std::string got;
    EXPECT_EQ(raised(core, [&] {
        got = w.added([&] {
            zep_imx_src_goto_obj(doc, 1);
            zep_imx_copy_obj(w.out, doc, IMX_COPY_SAME, 0);
        });
    }), 0);
    EXPECT_EQ(got, body);
}

// Catalog 1, root node 2 with kids 3 (a node with pages 5 and 6) and 4.
std::map<int, std::string> two_level_tree() {
    // The pages in order are 5, 6 and 4. Object 7 names node 3 as its parent but is in no /Kids
    // array: it is the spare page for the insertion tests and is otherwise unreachable.
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 200 200] /Foo 1 >>"},
            {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>"},
            {4, "<< /Type /Page /Parent 2 0 R >>"},
            {5, "<< /Type /Page /Parent 3 0 R >>"},
            {6, "<< /Type /Page /Parent 3 0 R >>"},
            {7, "<< /Type /Page /Parent 3 0 R >>"}};
}

class PageTreeWriter : public core_fixture {};

TEST_F(PageTreeWriter, NodeWithOneKidLoadedWritesAllKids) {
    imx_opened doc(core, file_with({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Rotate 90 /Foo 1 >>"},
                                    {3, "<< /Type /Page /Parent 2 0 R >>"},
                                    {4, "<< /Type /Page /Parent 2 0 R >>"},
                                    {5, "<< /Type /Page /Parent 2 0 R >>"}},
                                   "/Root 1 0 R"));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // Fetching page 1 puts the root node in the cache with just its first kid loaded. The writer
    // then has to find kids 4 and 5 by itself, which is the case under test.
    ASSERT_NE(zep_imx_get_page(doc, 1), nullptr);
    auto *node = static_cast<imx_page *>(zep_imx_src_get_cache(doc, 2, 2));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->kids_loaded, 1);
    mem_output w(core);
    zep_imx_register_mapid_proc(doc, [](void *, int64_t id, int64_t) -> int64_t { return id + 100; }, nullptr);
    // mode 1 leaves out the inheritable entries, mode 2 copies them
    EXPECT_EQ(w.added([&] { zep_imx_write_pages_node(doc, node, w.out, IMX_COPY_MAPID); }),
              "<</Type/Pages/Count 3/Kids[\n103 0 R 104 0 R 105 0 R]>>");
    std::string got = w.added([&] { zep_imx_write_pages_node(doc, node, w.out, IMX_COPY_MARK); });
    std::string kids;
    // The marks can be read only after the write, since writing the node in mode 2 is what assigns
    // them.
    for (int id : {3, 4, 5}) kids += (kids.empty() ? "" : " ") + std::to_string(zep_imx_src_get_mark(doc, id)) + " 0 R";
    EXPECT_EQ(got, "<</Type/Pages/Count 3/Rotate 90/Kids[\n" + kids + "]>>");
    EXPECT_EQ(raised(core, [&] { zep_imx_write_pages_node(doc, node, w.out, IMX_COPY_SAME); }), 1926);
}

TEST_F(PageTreeWriter, InsertPageUpdatesEveryCount) {
    imx_opened doc(core, file_with(two_level_tree(), "/Root 1 0 R"));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // Page 2 is object 6, the last kid of node 3, so the new page goes to the end of that node and
    // not in front of object 4.
    ASSERT_EQ(zep_imx_get_page(doc, 2)->id, 6);
    EXPECT_EQ(zep_imx_insert_page(doc, 7, 2), 3);
    auto *root = static_cast<imx_page *>(zep_imx_src_get_cache(doc, 2, 2));
    auto *mid = static_cast<imx_page *>(zep_imx_src_get_cache(doc, 3, 2));
    // The page added to node 3 must be counted at each level: in the node itself (2 to 3), in the
    // root's record of that kid (2 to 3) and in the root's total (3 to 4).
    EXPECT_EQ(root->count, 4);
    EXPECT_EQ(root->kids[0].npages, 3);
    EXPECT_EQ(mid->count, 3);
    EXPECT_EQ(mid->nkids, 3);
    std::vector<int64_t> order;
    for (int n = 1; n <= 4; ++n) {
        imx_page *p = zep_imx_get_page(doc, n);
        ASSERT_NE(p, nullptr) << n;
        order.push_back(p->id);
    }
    EXPECT_EQ(order, (std::vector<int64_t>{5, 6, 7, 4}));
    // The tree now has four pages; asking for one beyond the last gives null, not an error.
    EXPECT_EQ(zep_imx_get_page(doc, 5), nullptr);
    // b = 0 puts the page in front of page 1
    imx_opened doc2(core, file_with(two_level_tree(), "/Root 1 0 R"));
    // The result is 3 here as well as for the insertion after page 2, so it is not the page number
    // of the new page.
    EXPECT_EQ(zep_imx_insert_page(doc2, 7, 0), 3);
    EXPECT_EQ(zep_imx_get_page(doc2, 1)->id, 7);
    EXPECT_EQ(zep_imx_get_page(doc2, 2)->id, 5);
    // A negative position is an internal error of the caller, while one past the end of the four
    // pages is reported as a format error.
    EXPECT_EQ(raised(core, [&] { zep_imx_insert_page(doc2, 7, -1); }), 1926);
    EXPECT_EQ(raised(core, [&] { zep_imx_insert_page(doc2, 7, 9); }), 4302);
}

class DocumentCopy : public core_fixture {};

// A document copied whole in mode 2 passes qpdf --check, and the cached
// page-tree nodes are written by the page-tree writer.
TEST_F(DocumentCopy, WholeFilePassesQpdfCheck) {
    auto objects = two_level_tree();
    objects[4] = "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Resources << /Font << >> >> >>";
    // The declared 99 is wrong on purpose: the data is 5 bytes long, and the copy is searched for
    // /Length 5 at the end.
    objects[8] = "<< /Length 99 >>\nstream\nBT ET\nendstream";
    objects[9] = "<< /Title (T) /Producer 10 0 R >>";
    objects[10] = "(P)";
    objects[5] = "<< /Type /Page /Parent 3 0 R /Annots 11 0 R >>";
    objects[11] = "";  // an empty object is null
    temp_dir dir;
    // The first round copies with no page fetched beforehand. In the second, fetching page 3 has
    // put page-tree nodes in the cache, so the page-tree writer takes part. Both must give the
    // same object count and a valid file.
    for (bool load_pages : {false, true}) {
        imx_opened doc(core, file_with(objects, "/Root 1 0 R /Info 9 0 R"));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        if (load_pages) {
            ASSERT_NE(zep_imx_get_page(doc, 3), nullptr);
        }
        mem_output w(core);
        int64_t n = 0;
        ASSERT_EQ(raised(core, [&] { n = zep_imx_copy_document(w.out, doc); }), 0) << zep_bas_get_errmsg(core);
        // Objects 1 to 6 and 8 to 11. Object 11 counts although it is null, because /Annots refers
        // to it.
        EXPECT_EQ(n, 10);  // object 7 is not in the tree
        std::string path = dir.put("out.pdf", w.bytes());
        int status = 0;
        // Needs qpdf on the search path; without it the shell's failure status fails the test.
        std::string text = run("qpdf --check " + path, &status);
        EXPECT_EQ(status, 0) << text << w.bytes();
        EXPECT_NE(w.bytes().find("/Length 5>>"), std::string::npos);
    }
}

}  // namespace
