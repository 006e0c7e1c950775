// Document information entries: setting, XMP synchronisation, the digest
// and the written /Info dictionary, checked with qpdf.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/bas_owner.h"
#include "pdfimport/imx_copy.h"
#include "pdfimport/imx_info.h"
#include "pdfsupport/bas_output.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpvalue.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_tempdir.h"

namespace {

// Fills an information record by hand or from a document's /Info, then checks its entries, the
// digest fed from it and the dictionary written from it. The holders own the record and the XMP
// packet for the length of a test, and lookups by key turn an entry into text that can be
// compared. Values flow from the document and the packet into the record, and from there into the
// digest or the output. Calls that may raise run inside raised, which gives the error number, or 0
// if nothing was raised.
struct info_holder {
    // Declared before info, because members are initialised in this order and info takes its
    // pointer from owned.
    bas_owner<imx_info, zep_imx_info_delete> owned;
    imx_info *info;
    explicit info_holder(bas_core *c) : owned(c, zep_imx_info_new(c)), info(owned.get()) {}
    info_holder(const info_holder &) = delete;
    info_holder &operator=(const info_holder &) = delete;
    // Returns the first match, so a duplicate entry would stay unseen here; the tests check count
    // for that. The pointer goes into the record's own array and is not an owned copy.
    const imx_info_entry *get(const char *key) const {
        for (uint64_t i = 0; i < info->count; ++i)
            if (std::string(info->entries[i].key) == key) return &info->entries[i];
        return nullptr;
    }
    std::string value(const char *key) const {
        const imx_info_entry *e = get(key);
        return !e ? "<none>" : e->value ? e->value : "<null>";
    }
};

// Owns an empty packet and deletes it at the end of the scope, also when a failed ASSERT leaves
// the test early.
struct packet_holder : bas_owner<bas_xmp_packet, zep_bas_xmp_delete_packet> {
    explicit packet_holder(bas_core *core) : bas_owner(core, zep_bas_xmp_create_empty_packet(core, 1, 1, 1, 0, 0)) {}
};

std::string doc_with_info(const std::string &info) {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    f.put(3, info);
    // Target of the 4 0 R references in the info dictionaries, so its number must stay 4.
    f.put(4, "(By ref)");
    f.set_trailer("/Root 1 0 R /Info 3 0 R");
    return f.build();
}

// /Subject is a string behind a reference and /Bad is a number: the first has to be resolved, the
// second is recorded with a null value and left out of the written dictionary.
const char *const kInfo =
    "<< /Title (Doc) /Author (A) /CreationDate (D:2020) /ModDate (D:2021) /Subject 4 0 R /Bad 5 >>";

class DocInfo : public core_fixture {};

TEST_F(DocInfo, SetTwiceKeepsOneEntry) {
    imx_on_bytes doc(core, "", src_kind::memfile);
    info_holder h(core);
    zep_imx_info_set(doc, h.info, "Title", "First", 0);
    zep_imx_info_set(doc, h.info, "Author", "A", 0);
    zep_imx_info_set(doc, h.info, "Title", "Second", 0);
    EXPECT_EQ(h.info->count, 2u);
    EXPECT_EQ(h.value("Title"), "Second");
    EXPECT_EQ(h.get("Title")->write, 1);
    // Thirty new keys on top of Title and Author make 32 entries, past which the capacity of 40
    // still leaves room for eight.
    for (int i = 0; i < 30; ++i) zep_imx_info_set(doc, h.info, ("K" + std::to_string(i)).c_str(), "v", 0);
    EXPECT_EQ(h.info->count, 32u);
    EXPECT_EQ(h.info->capacity, 40u);
    EXPECT_EQ(raised(core, [&] { zep_imx_info_set(doc, nullptr, "Title", "x", 0); }), 1926);
}

// What the record holds after synchronising the document's /Info with a
// packet whose dc:title is xmp_title.
TEST_F(DocInfo, SynchronizeModes) {
    // One synchronisation: the title in the packet, then the record's expected texts. The result
    // is 1 in the rows where the XMP title differs from the document's Doc, and 0 where it is
    // equal or absent.
    struct {
        int mode;
        const char *xmp_title;
        const char *title, *author, *creation;
        int author_write;
        int result;
    } cases[] = {
        {1, "Xmp", "Xmp", "A", "<none>", 0, 1},     // XMP wins; no XMP value: write flag = force
        {1, "Doc", "<none>", "A", "<none>", 0, 0},  // equal texts are left alone
        {2, "Xmp", "Xmp", "A", "D:2020", 1, 1},     // mode 2 reconciles /CreationDate and adds to XMP
        {2, nullptr, "Doc", "A", "D:2020", 1, 0},
    };
    for (const auto &c : cases) {
        imx_opened doc(core, doc_with_info(kInfo));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        info_holder h(core);
        packet_holder x(core);
        if (c.xmp_title) zep_bas_xmp_add_DocInfo2metadata(core, x.get(), 0x20002, "Title", c.xmp_title, 0);
        // Neither 0 nor 1, so a call that never assigns its result fails the comparison below.
        int r = -1;
        ASSERT_EQ(raised(core, [&] { r = zep_imx_info_synchronize(doc, h.info, x.get(), 0x20002, c.mode, 0); }), 0)
            << zep_bas_get_errmsg(core);
        EXPECT_EQ(r, c.result) << c.mode;
        EXPECT_EQ(h.value("Title"), c.title) << c.mode;
        EXPECT_EQ(h.value("Author"), c.author) << c.mode;
        EXPECT_EQ(h.value("CreationDate"), c.creation) << c.mode;
        // In both modes the document's /ModDate stays out of the record, unlike /CreationDate,
        // which mode 2 takes over.
        EXPECT_EQ(h.value("ModDate"), "<none>");
        EXPECT_EQ(h.value("Subject"), "By ref");
        EXPECT_EQ(h.value("Bad"), "<null>");
        EXPECT_EQ(h.get("Author")->write, c.author_write) << c.mode;
        // The packet started without an author, so the A found here was carried over from the
        // document's /Info.
        if (c.mode == 2) {
            const char *a = zep_bas_xmp_get_entry_value(x.get(), "Author", nullptr);
            EXPECT_STREQ(a ? a : "", "A");
        }
    }
    // force: every entry is written in mode 1
    imx_opened doc(core, doc_with_info(kInfo));
    info_holder h(core);
    // An entry set beforehand wins over the document's /Author (A), even when the synchronisation
    // is forced.
    zep_imx_info_set(doc, h.info, "Author", "Mine", 0);
    EXPECT_EQ(zep_imx_info_synchronize(doc, h.info, nullptr, 0x20002, 1, 1), 1);
    EXPECT_EQ(h.value("Author"), "Mine");
    EXPECT_EQ(h.get("Author")->write, 1);
    EXPECT_EQ(h.get("Title"), nullptr);  // forced: the document's text is not recorded
}

TEST_F(DocInfo, DigestSkipsMaintainedEntriesInDocumentIdMode) {
    // Digests a plain string with the same routines, so a comparison checks which texts are fed
    // and in what order, not the algorithm.
    auto md5 = [&](const std::string &bytes) {
        bas_output *o = zep_bas_boot_output(core);
        zep_bas_init_digest(o);
        zep_bas_update_digest(o, bytes.data(), bytes.size());
        zep_bas_finish_digest(o);
        const bas_bs *d = zep_bas_get_digest(o);
        // The bytes are copied out here because the digest is reached through the output, which is
        // freed below.
        std::string r(zep_bas_bs_get_cptr(const_cast<bas_bs *>(d)), zep_bas_bs_length(const_cast<bas_bs *>(d)));
        zep_bas_shutdown_output(o);
        zep_bas_free(core, o);
        return r;
    };
    for (int docid : {0, 1}) {
        imx_opened doc(core, doc_with_info("<< /Title (T) /Producer (P) /ModDate (M) /N 3 /S 4 0 R >>"));
        info_holder h(core);
        zep_imx_info_set(doc, h.info, "Author", "A", 0);
        bas_output *o = zep_bas_boot_output(core);
        zep_bas_init_digest(o);
        zep_imx_info_feed_digest(doc, h.info, o, "D:now", docid);
        zep_bas_finish_digest(o);
        const bas_bs *d = zep_bas_get_digest(o);
        std::string got(zep_bas_bs_get_cptr(const_cast<bas_bs *>(d)), zep_bas_bs_length(const_cast<bas_bs *>(d)));
        zep_bas_shutdown_output(o);
        zep_bas_free(core, o);
        // The document's strings come first, in dictionary order, then the record's: T, P, M, By
        // ref, A, D:now. Document id mode drops P, M and D:now. The number /N 3 is not fed in
        // either mode.
        EXPECT_EQ(got, md5(docid ? "TBy refA" : "TPMBy refAD:now")) << docid;
        // The new date is stored in the record in both modes, even where it is kept out of the
        // digest.
        EXPECT_EQ(h.value("ModDate"), "D:now");
    }
}

// The record's entries, then the document's others; /Trapped as a name;
// the file passes qpdf --check.
TEST_F(DocInfo, WrittenInfoPassesQpdfCheck) {
    imx_opened doc(core, doc_with_info(kInfo));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    info_holder h(core);
    zep_imx_info_set(doc, h.info, "Title", "New \xC3\xA9", 0);
    zep_imx_info_set(doc, h.info, "Trapped", "True", 0);
    bas_outctl ctl;
    zep_bas_init_outctl(&ctl);
    bas_output *out = zep_bas_boot_output(core);
    std::string pdf;
    // Catching the error here lets the output be shut down and freed before the ASSERT on err can
    // leave the test.
    int err = raised(core, [&] {
        zep_bas_init_digest(out);
        zep_bas_finish_digest(out);
        zep_bas_init_output(nullptr, out, 170, &ctl, nullptr);
        const int64_t root = zep_bas_alloc_id(out);
        // Ties source object 1, the catalog, to the new root id before copying starts; the loop
        // then copies queued objects until none is left.
        zep_imx_src_put_mark(doc, 1, root);
        zep_imx_src_put_list(doc, 1);
        while (zep_imx_copy_next_obj(out, doc) != 0) {
        }
        // The returned id goes into the trailer as /Info, so the dictionary has to be written
        // before the trailer.
        const int64_t info = zep_imx_info_write(doc, h.info, out, 0, 0, IMX_COPY_MARK);
        zep_bas_write_xref_and_trailer(out, info, 0, root, 0, -1);
        size_t n = 0;
        const unsigned char *p = zep_bas_get_stream_contents(out, &n, 0);
        // Copied while the output is alive, since the contents pointer comes from it.
        pdf.assign(reinterpret_cast<const char *>(p), n);
    });
    zep_bas_shutdown_output(out);
    zep_bas_free(core, out);
    zep_bas_shutdown_outctl(&ctl);
    ASSERT_EQ(err, 0) << zep_bas_get_errmsg(core);
    EXPECT_NE(pdf.find("/Trapped/True"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/Author(A)"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/Subject (By ref)"), std::string::npos) << pdf;
    EXPECT_EQ(pdf.find("/Bad"), std::string::npos) << pdf;
    // The record's new Title replaces the document's, so the old text must not turn up anywhere.
    EXPECT_EQ(pdf.find("(Doc)"), std::string::npos) << pdf;
    temp_dir dir;
    std::string path = dir.put("info.pdf", pdf);
    // The JSON dump runs only if the check succeeds, and a zero status from pclose therefore
    // covers both commands. Error output is merged in so that a failure shows qpdf's own messages.
    std::string cmd = "qpdf --check " + path + " 2>&1 && qpdf --json=2 --json-key=qpdf " + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << text;
    EXPECT_NE(text.find("\"/Trapped\": \"/True\""), std::string::npos) << text;
    // qpdf marks Unicode text in its JSON with u:, so this shows that the accented letter survives
    // the conversion from UTF-8 to a PDF string and back.
    EXPECT_NE(text.find("\"/Title\": \"u:New \xC3\xA9\""), std::string::npos) << text;
}

}  // namespace
