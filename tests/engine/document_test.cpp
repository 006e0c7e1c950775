// The access decision of opening a document, on the encryption facts the
// source reports.
#include <gtest/gtest.h>

#include <string>

#include "engine/zep_document.h"
#include "tests/support/zep_test.h"

namespace {

class DocumentAccess : public core_fixture {};

TEST_F(DocumentAccess, RequiredModeDecides) {
    struct row {
        const char *what;
        int access;
        int algorithm;
        int unsupported;
        int permissions;
        int stored;  // error left by the opening procedure
        int required;
        int err;
        int restricted;
    } rows[] = {
        {"not encrypted", 4, 0, 0, -4, 0, 2, 0, 0},
        {"owner password", 3, 4, 0, 0, 0, 2, 0, 0},
        {"user password, extraction allowed", 1, 4, 0, 0x10, 0, 2, 0, 0},
        {"user password, extraction forbidden", 1, 4, 0, 0, 0, 2, 8106, 0},
        {"wrong password", 0, 4, 0, 0x10, 0, 2, 8104, 0},
        {"unsupported handler", 1, 4, 1, 0x10, 0, 2, 8108, 0},
        {"undetermined algorithm", 0, -1, 0, 0, 0, 2, 8108, 0},
        {"undetermined, error stored", 0, -1, 0, 0, 4224, 2, 4224, 0},
        {"restricted asked, extraction forbidden", 1, 4, 0, 0, 0, 1, 0, 1},
        {"restricted asked, extraction allowed", 1, 4, 0, 0x10, 0, 1, 0, 0},
        {"minimum asked, wrong password", 0, 4, 0, 0x10, 0, 0, 0, 1},
    };
    zep_bas_register_errtab(core, BAS_ERRTAB_PRODUCT, &zep_errors);
    zep_bas_register_errtab(core, BAS_ERRTAB_IMPORT, &imx_errors_block);
    for (const row &r : rows) {
        imx_doc_props props{};
        props.filename = "d.pdf";
        props.access_mode = r.access;
        props.crypt_algorithm = r.algorithm;
        props.unsupported_handler = r.unsupported;
        props.permissions = r.permissions;
        zep_bas_init_errnum(core);
        if (r.stored) zep_bas_set_errmsg(core, r.stored, "d.pdf", "4", "5", nullptr);
        int restricted = -1;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_doc_access_decision(core, &props, r.required, &restricted); }, &msg), r.err)
            << r.what << ": " << msg;
        if (r.err == 0) {
            EXPECT_EQ(restricted, r.restricted) << r.what;
        }
        if (r.err == 8104) {
            EXPECT_EQ(msg, "Wrong or missing password for document 'd.pdf'");
        }
    }
}

// RC4 with the catalog in an object stream (made by
// tools/encrypt_variants.py, user password "user"): without the key nothing
// of the structure can be read, and the cause is the password, not a
// missing entry. The first file encrypts its cross-reference stream as
// well; the second holds the /U entry of the empty password, which
// verifies, while its data keep the key of "user".
TEST(DocumentOpen, StructureBehindARefusedPasswordIsThePassword) {
    const std::string xref_encrypted = ZEP_TEST_SOURCE_DIR "/tests/data/encrypt/rc4-xref-stream-encrypted.pdf";
    const std::string u_of_empty = ZEP_TEST_SOURCE_DIR "/tests/data/encrypt/rc4-user-entry-of-empty-password.pdf";
    struct row {
        const std::string &file;
        const char *options;
        int opened;  // 1 opened, else the error number
    } rows[] = {
        {xref_encrypted, "", 8104},
        {xref_encrypted, "password=wrong", 8104},
        {xref_encrypted, "password=user", 1},
        // no full access asked for: the structure's own error stays
        {xref_encrypted, "requiredmode=minimum", 4366},
        {u_of_empty, "", 8104},
        {u_of_empty, "password=user", 8104},
        {u_of_empty, "requiredmode=minimum", 4366},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file + " " + r.options);
        ZEP *p = ZEP_new();
        int doc = -2, errnum = 0;
        std::string msg;
        EXPECT_EQ(raised(p, [&] {
            doc = ZEP_open_document(p, r.file.c_str(), 0, r.options);
            errnum = ZEP_get_errnum(p);
            msg = ZEP_get_errmsg(p);
        }), 0);
        ZEP_delete(p);
        if (r.opened == 1) {
            EXPECT_EQ(doc, 0) << msg;
        } else {
            EXPECT_EQ(doc, -1);
            EXPECT_EQ(errnum, r.opened) << msg;
        }
    }
}

}  // namespace
