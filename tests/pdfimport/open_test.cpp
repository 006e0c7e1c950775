// Document opening in repair mode "none": header and version, the search
// for "startxref", the trailer, the catalog and the linearization check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bas_intr.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_tempdir.h"

namespace {

class DocumentOpening : public core_fixture {};

pdf_fixture doc(const std::string &header = "%PDF-1.4", const std::string &catalog = "",
                const std::string &pages = "/Count 1") {
    pdf_fixture f(header);
    f.add("<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    f.add("<< /Type /Pages /Kids [3 0 R] " + pages + " >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    f.set_trailer("/Root 1 0 R /Info 4 0 R");
    f.add("<< /Producer (fixture) >>");
    return f;
}

// Catalogs the peers read: /Pages naming the page itself, and a table that
// points at a stale catalog without /Pages while a later one has it (one
// rebuild finds it).
TEST_F(DocumentOpening, CatalogsThePeersRead) {
    pdf_fixture page_root;
    page_root.add("<< /Type /Catalog /Pages 2 0 R >>");
    page_root.add("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page_root.set_trailer("/Root 1 0 R");
    pdf_fixture stale;
    stale.add("<< /Type /Catalog >>");
    stale.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    stale.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    stale.add("<< >>\nendobj\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>");
    stale.set_trailer("/Root 1 0 R");
    struct row {
        const char *what;
        pdf_fixture &f;
        int repaired;
    } rows[] = {{"pages is a page", page_root, 0}, {"stale catalog", stale, 1}};
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        imx_opened d(core, r.f.build(), 1);
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(zep_imx_page_count(d), 1);
        EXPECT_EQ(d.props().repaired, r.repaired);
        const imx_page *pg = nullptr;
        ASSERT_EQ(raised(core, [&] { pg = zep_imx_get_page(d, 1); }, &d.msg), 0) << d.msg;
        ASSERT_NE(pg, nullptr);
    }
}

// A trailer without a usable /Root: after a rebuild the catalog is the one
// the objects hold, the last in the file; the other entries stay. Mode
// "none" keeps the error, as does a file without any catalog.
TEST_F(DocumentOpening, CatalogFoundByTheScan) {
    const std::string nested = std::string(3000, '<') + std::string(3000, '>');
    struct row {
        const char *what;
        std::string trailer;
        std::string later;  // objects appended behind the table's
        int64_t root;
        bool info;
    } rows[] = {
        {"no /Root", "/Info 4 0 R", "", 1, true},
        {"/Root to a missing object", "/Root 9 0 R /Info 4 0 R", "", 1, true},
        {"/Root not a reference", "/Root (1 0 R) /Info 4 0 R", "", 1, true},
        {"deeply nested trailer", nested, "", 1, false},
        {"the later catalog", "/Info 4 0 R", "6 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (de) >>\nendobj\n", 6, true},
        {"a catalog without /Pages passed over", "/Info 4 0 R", "6 0 obj\n<< /Type /Catalog >>\nendobj\n", 1, true},
    };
    for (const row &r : rows) {
        pdf_fixture f = doc();
        f.set_trailer(r.trailer);
        // a later object behind the table (the scan finds it; the table does not)
        std::string pdf = f.build();
        pdf.insert(pdf.find("xref\n"), r.later);
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::string(r.what) + " mode " + std::to_string(mode));
            imx_opened d(core, pdf, mode);
            if (mode == 2) {
                EXPECT_NE(d.err, 0);
                continue;
            }
            ASSERT_EQ(d.err, 0) << d.msg;
            EXPECT_EQ(d.props().root_id, r.root);
            EXPECT_EQ(zep_imx_page_count(d), 1);
            EXPECT_EQ(zep_imx_src_goto_path(d, "/Info/Producer") != 0, r.info);
            EXPECT_TRUE(zep_imx_src_goto_path(d, "/Root/Pages/Kids"));
        }
    }
    // no catalog at all
    pdf_fixture none;
    none.add("<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
    none.add("<< /Type /Page /Parent 1 0 R >>");
    for (int mode : {0, 1}) {
        imx_opened d(core, none.build(), mode);
        EXPECT_EQ(d.err, IMX_E_MISSING_ENTRY_DICT) << d.msg;
    }
}

TEST_F(DocumentOpening, VersionsAndCatalogValues) {
    const std::string adbe = "/Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >> >>";
    struct row {
        const char *what;
        pdf_fixture f;
        int version;
        int pages;
        int xfa;
    } rows[] = {
        {"plain", doc(), 140, 1, 0},
        {"no minor version", doc("%PDF-2"), 170, 1, 0},
        {"ADBE extension level", doc("%PDF-1.7", adbe), 173, 1, 0},
        {"older /Version", doc("%PDF-1.6", "/Version /1.4"), 160, 1, 0},
        {"newer /Version", doc("%PDF-1.4", "/Version /2.0"), 200, 1, 0},
        {"negative /Count", doc("%PDF-1.4", "", "/Count -3"), 140, 0, 0},
        // /Count is a claim: the pages the tree reaches decide
        {"/Count beyond the tree", doc("%PDF-1.4", "", "/Count 2147483647"), 140, 1, 0},
        {"/Count beyond int", doc("%PDF-1.4", "", "/Count 2147483648"), 140, 1, 0},
        {"no /Count", doc("%PDF-1.4", "", ""), 140, 1, 0},
        {"/Count a name", doc("%PDF-1.4", "", "/Count /x"), 140, 1, 0},
        {"XFA as a name", doc("%PDF-1.4", "/AcroForm << /XFA /x >> /NeedsRendering true"), 140, 1, 1},
        {"XFA without rendering", doc("%PDF-1.4", "/AcroForm << /XFA [(a) 5 0 R] >>"), 140, 1, 1},
        {"XFA that needs rendering", doc("%PDF-1.4", "/AcroForm << /XFA [(a) 5 0 R] >> /NeedsRendering true"), 140,
         1, 2},
    };
    for (row &r : rows) {
        imx_opened d(core, r.f.build());
        ASSERT_EQ(d.err, 0) << r.what << ": " << d.msg;
        const imx_doc_props &p = d.props();
        EXPECT_EQ(p.pdf_version, r.version) << r.what;
        EXPECT_EQ(zep_imx_page_count(d), r.pages) << r.what;
        EXPECT_EQ(p.xfa_state, r.xfa) << r.what;
        EXPECT_EQ(p.root_id, 1);
        EXPECT_EQ(p.info_id, 4);
        EXPECT_EQ(p.access_mode, 4);
        EXPECT_EQ(p.xref_size, 5);
        EXPECT_EQ(p.linearized_id, 0);
        EXPECT_EQ(zep_imx_src_get_pages_id(d), 2);
        EXPECT_EQ(p.startxref, r.f.xref_offset());
    }
}

TEST_F(DocumentOpening, DamagedFilesInModeNone) {
    struct row {
        const char *what;
        std::string bytes;
        int err;
    } rows[] = {
        {"empty", "", 4200},
        {"header without eight bytes behind", "%PDF-1.4", 1054},
        {"short file", "%PDF-", 1054},
        {"no header", std::string(100, 'x'), 1054},
        {"missing %%EOF", doc().build(pdf_fixture::flaw::no_eof), 0},
        {"100 bytes before the header", doc().build(pdf_fixture::flaw::junk_before_header), 0},
        {"no startxref", doc().build(pdf_fixture::flaw::no_startxref), 4206},
        {"startxref without a number", doc().build(pdf_fixture::flaw::startxref_garbage), 4206},
        {"startxref to an object", doc().build(pdf_fixture::flaw::startxref_to_object), 4202},
        {"wrong offsets", doc().build(pdf_fixture::flaw::wrong_offsets), 4338},
        {"truncated table", doc().build(pdf_fixture::flaw::truncated), 4206},
    };
    for (const row &r : rows) {
        imx_opened d(core, r.bytes);
        EXPECT_EQ(d.err, r.err) << r.what << ": " << d.msg;
    }
    // modes "auto" and "force" open intact files
    imx_opened good(core, doc().build(), 1);
    EXPECT_EQ(good.err, 0) << good.msg;
    imx_opened forced(core, doc().build(), 0);
    EXPECT_EQ(forced.err, 0) << forced.msg;
    pdf_fixture enc = doc();
    enc.set_trailer("/Root 1 0 R /Encrypt << /Filter /Standard >>");
    imx_opened encrypted(core, enc.build());
    EXPECT_EQ(encrypted.err, 4366) << encrypted.msg;
    EXPECT_NE(encrypted.msg.find("Missing entry /R in encrypt dict"), std::string::npos);
}

// A syntax error among the trailer's entries (a stray word or number, a key
// without value, damage inside a value) costs no more than itself: the
// document opens in every repair mode, read from its table or rebuilt, and
// the entries around the damage are found by the later lookups. A stray
// token where a catalog key belongs is passed over likewise.
TEST_F(DocumentOpening, DamagedTrailerKeepsItsEntries) {
    struct row {
        const char *what;
        std::string trailer, catalog;
    } rows[] = {
        {"a stray word and number", "/Root 1 0 R /Info 4 0 R Junk 5", ""},
        {"stray tokens in front of /Root", "/Info 4 0 R x 7 ] /Root 1 0 R", ""},
        {"keys without value", "/Root 1 0 R /Info 4 0 R /K 1 /K 2 /Something", ""},
        {"a null character in a key", "/Root 1 0 R /Info 4 0 R /Som#00ething 1", ""},
        {"damage inside a value", "/Root 1 0 R /Info 4 0 R /Nesting [ [ /1 !2 ] ]", ""},
        {"a stray reference argument in the catalog", "/Root 1 0 R /Info 4 0 R", "/X 3 0 R 0 R"},
    };
    for (const row &r : rows) {
        pdf_fixture f = doc("%PDF-1.4", r.catalog);
        f.set_trailer(r.trailer);
        for (const auto fl : {pdf_fixture::flaw::none, pdf_fixture::flaw::startxref_garbage}) {
            for (int mode : {0, 1, 2}) {
                if (fl != pdf_fixture::flaw::none && mode == 2) continue;
                SCOPED_TRACE(std::string(r.what) + " mode " + std::to_string(mode) +
                             (fl == pdf_fixture::flaw::none ? "" : ", rebuilt"));
                log_file log(core, "imx 1 warning 1");
                imx_opened d(core, f.build(fl), mode);
                ASSERT_EQ(d.err, 0) << d.msg;
                EXPECT_EQ(d.props().root_id, 1);
                EXPECT_EQ(d.props().info_id, 4);
                EXPECT_EQ(d.props().page_count, 1);
                EXPECT_TRUE(zep_imx_src_goto_path(d, "/Info/Producer"));
            }
        }
    }
}

std::string tail_after_startxref(const std::string &digits, const std::string &rest) {
    std::string pdf = doc().build(pdf_fixture::flaw::no_startxref);
    return pdf.substr(0, pdf.size() - 6) + "startxref\n" + digits + rest;
}

TEST_F(DocumentOpening, StartxrefOffsets) {
    pdf_fixture f = doc();
    f.build();
    const std::string sx = std::to_string(f.xref_offset());
    struct row {
        const char *what;
        std::string bytes;
        int err;
        const char *logged;
    } rows[] = {
        {"only white space behind", tail_after_startxref("", " \n\r\n"), 4206,
         "Unable to find byte offset after 'startxref', giving up"},
        {"digits up to the end of the file", tail_after_startxref(sx, ""), 4206,
         "Broken byte offset after 'startxref', giving up"},
        {"19 digits", tail_after_startxref("1000000000000000000", "\n%%EOF\n"), 4206, nullptr},
        {"18 digits", tail_after_startxref("100000000000000000", "\n%%EOF\n"), 4202, nullptr},
        {"leading zeros", tail_after_startxref("0000" + sx, "\n%%EOF\n"), 0, nullptr},
    };
    for (const row &r : rows) {
        log_file log(core, "imx 5");
        imx_opened d(core, r.bytes);
        EXPECT_EQ(d.err, r.err) << r.what << ": " << d.msg;
        if (r.logged) {
            EXPECT_NE(log.text().find(r.logged), std::string::npos) << r.what;
        }
    }
}

// "startxref" at every place around the border of the last 1024 bytes
// before "%%EOF"; every other file through callbacks that return short reads.
TEST_F(DocumentOpening, StartxrefAcrossABlockBorder) {
    pdf_fixture f = doc();
    f.build();
    const std::string sx = std::to_string(f.xref_offset());
    for (size_t pad = 990; pad <= 1030; ++pad) {
        imx_opened d(core, tail_after_startxref(sx, "\n" + std::string(pad, ' ') + "%%EOF\n"), 2,
                     pad % 2 ? src_kind::callback : src_kind::memfile);
        EXPECT_EQ(d.err, 0) << pad << ": " << d.msg;
    }
}

// An interrupt at any tick of the opening reaches the caller: no local catch
// (mode "auto", the rebuild's per-object catch, the linearization check, the
// fast trailer search) drops it.
TEST_F(DocumentOpening, InterruptsPassEveryCatchSite) {
    static int countdown, ticks;
    bas_intr intr;
    zep_bas_intr_init(&intr);
    core->pollperiod = 0;
    pdf_fixture f;
    f.add("<< /Linearized 1 /L 1 /H [1 2] >>");
    f.add("<< /Type /Catalog /Pages 3 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.set_trailer("/Root 2 0 R");
    const std::string pdf = f.build();
    auto open = [&](int mode, std::string *msg) {
        imx_on_bytes doc(core, pdf, src_kind::memfile);
        doc.imx->intr = &intr;
        const int err = raised(core, [&] { zep_imx_init_source(doc, "", mode); }, msg);
        doc.imx->intr = nullptr;
        return err;
    };
    for (int mode : {0, 1, 2}) {
        // the ticks of an undisturbed opening
        ticks = 0;
        zep_bas_intr_set_callbacks(&intr, [](void *) { return ++ticks < 0 ? 1 : 0; }, nullptr, nullptr);
        ASSERT_EQ(open(mode, nullptr), 0);
        ASSERT_GT(ticks, 20);
        const int total = ticks;
        for (int k = 1; k <= total; ++k) {
            countdown = k;
            // a check fires once and is gone
            zep_bas_intr_set_callbacks(
                &intr, [](void *) { return --countdown == 0 ? 1 : 0; },
                [](bas_core *c, bas_intr *, int reason) { zep_bas_raise(c, BAS_E_INTR_CALLBACK, "t.pdf", reason); },
                nullptr);
            std::string msg;
            ASSERT_EQ(open(mode, &msg), BAS_E_INTR_CALLBACK) << "mode " << mode << " tick " << k << ": " << msg;
        }
    }
}

// A callback source may state more than its data; a read of 0 bytes (or a
// seek refused past the data) ends the input. The search for "startxref"
// starts where the data ends, a few reads away, not a block at a time back
// from the stated end.
TEST_F(DocumentOpening, CallbackStatingMoreThanItsData) {
    pdf_fixture small = doc(), large = doc();
    // a file larger than a block: the first read does not reach its end
    large.add_stream("<< >>", std::string(3 * IMX_BLOCK_SIZE + 100, 'a'));
    auto check = [&](const std::string &pdf, int64_t stated, int mode, bool seek_within) {
        const int64_t size = static_cast<int64_t>(pdf.size());
        imx_on_bytes in(core, "", src_kind::callback);
        zep_imx_delete(in.imx);
        in.imx = zep_imx_new(core);
        mock_input m;
        m.data = pdf;
        m.step = 3;
        m.seek_within = seek_within;
        zep_imx_src_attach_callback(in, &m, stated, mock_input::read, mock_input::seek);
        std::string msg;
        ASSERT_EQ(raised(core, [&] { zep_imx_init_source(in, "", mode); }, &msg), 0) << msg;
        const imx_doc_props &p = *zep_imx_src_get_props(in);
        EXPECT_EQ(p.filesize, size);
        EXPECT_EQ(p.repaired, 0);
        EXPECT_EQ(p.root_id, 1);
        EXPECT_EQ(zep_imx_src_cut_short(in), stated > size ? 1 : 0);
        // every byte once in reads of 1 to 3 bytes, a few more at the ends
        EXPECT_LT(m.reads, size / 2 + 20);
    };
    for (const std::string &pdf : {small.build(), large.build()}) {
        const int64_t size = static_cast<int64_t>(pdf.size());
        const int64_t aligned = (size / IMX_BLOCK_SIZE + 1) * IMX_BLOCK_SIZE;
        for (int64_t stated : {size, size + 1, aligned, aligned + 5 * IMX_BLOCK_SIZE + 7, int64_t{1} << 40})
            for (int mode : {1, 2})
                for (bool seek_within : {false, true}) {
                    SCOPED_TRACE("size " + std::to_string(size) + " stated " + std::to_string(stated) + " mode " +
                                 std::to_string(mode) + (seek_within ? ", no seek past the data" : ""));
                    check(pdf, stated, mode, seek_within);
                }
    }
}

// The loops over blocks meet the interrupt: a callback source of 2 MB
// without "startxref" is searched back to its start, twice.
TEST_F(DocumentOpening, TrailerSearchMeetsTheInterrupt) {
    static int checks;
    bas_intr intr;
    zep_bas_intr_init(&intr);
    std::string junk = "%PDF-1.4\n";
    junk.resize(2 << 20, 'x');
    for (int64_t stated : {static_cast<int64_t>(junk.size()), int64_t{1} << 40}) {
        imx_on_bytes in(core, junk, src_kind::callback, 0);
        if (stated != static_cast<int64_t>(junk.size())) {
            zep_imx_delete(in.imx);
            in.imx = zep_imx_new(core);
            zep_imx_src_attach_callback(in, &in.input, stated, mock_input::read, mock_input::seek);
        }
        checks = 0;
        zep_bas_intr_set_callbacks(
            &intr, [](void *) { return ++checks == 3 ? 1 : 0; },
            [](bas_core *c, bas_intr *, int reason) { zep_bas_raise(c, BAS_E_INTR_CALLBACK, "t.pdf", reason); },
            nullptr);
        in.imx->intr = &intr;
        core->pollperiod = 1000;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_imx_init_source(in, "", 2); }, &msg), BAS_E_INTR_CALLBACK) << msg;
        in.imx->intr = nullptr;
        EXPECT_EQ(checks, 3);
        // stopped on the way: the input was not read to its end twice
        EXPECT_LT(in.input.bytes, static_cast<int64_t>(junk.size())) << stated;
    }
}

TEST_F(DocumentOpening, QpdfLinearizedFileIsLinearized) {
    if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    temp_dir dir;
    std::string in = dir.put("in.pdf", doc().build()), out = in + ".lin.pdf";
    std::string cmd = "qpdf --linearize --object-streams=disable '" + in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream file(out, std::ios::binary);
    std::stringstream ss;
    ss << file.rdbuf();
    imx_opened d(core, ss.str());
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_GT(d.props().linearized_id, 0);
    EXPECT_EQ(d.props().page_count, 1);
    // the first-page section points forward: no revision
    EXPECT_EQ(zep_imx_xref_revisions(d), 0);
    imx_opened plain(core, doc().build());
    EXPECT_EQ(plain.props().linearized_id, 0);
}

}  // namespace
