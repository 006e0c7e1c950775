// Binding and access modes on documents that qpdf encrypts, through the
// query context and through the public interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_tempdir.h"

namespace {

// Encrypts small PDFs with qpdf, or writes an encryption dictionary by hand, and checks which
// access mode a query context is bound in and what that mode then lets it read. Two tests drive
// the steps themselves: open the bytes, initialise the source with a password, create a context
// and bind it with a required mode. The third goes through ZEP_open_document and reads the outcome
// from the document number and the error number. The two tests that need qpdf skip themselves when
// it is not installed.
class OpathEncrypted : public core_fixture {};

// The shell's exit status is 0 only if qpdf was found and ran, so a missing program simply gives
// false.
bool have_qpdf() { return std::system("qpdf --version > /dev/null 2>&1") == 0; }

// Binary mode keeps line ends and encrypted bytes unchanged. A file that cannot be opened yields
// an empty string, not an error.
std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds a string for each access rule tested below: with the user password /Lang is answered while
// /S raises 4522, and /Title in object 3 stands for the document information.
std::string plain_doc() {
    pdf_fixture f("%PDF-1.7");
    f.add("<< /Type /Catalog /Pages 2 0 R /Lang (en) /S (secret text) >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add("<< /Title (The title) >>");
    f.set_trailer("/Root 1 0 R /Info 3 0 R");
    return f.build();
}

// User password "u", owner password "0wn3r".
std::string encrypted(const temp_dir &dir, const char *args) {
    // The file names are fixed, so a second call with the same directory overwrites both files.
    // Callers therefore get the bytes, and write them back under another name when they need a
    // file that stays.
    const std::string in = dir.put("plain.pdf", plain_doc()), out = dir.path + "/enc.pdf";
    // The arguments follow the two passwords directly, so they must begin with the key length, as
    // in "128 --use-aes=n"; the "--" ends the encryption options. Weak crypto is allowed for the
    // sake of the RC4 variant.
    const std::string cmd = "qpdf --object-streams=disable --allow-weak-crypto --encrypt u 0wn3r " + std::string(args) +
                            " -- '" + in + "' '" + out + "' 2>&1";
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a string.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(out);
}

TEST_F(OpathEncrypted, BindingByPassword) {
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    temp_dir dir;
    const std::string aes = encrypted(dir, "256");
    const std::string rc4 = encrypted(dir, "128 --use-aes=n");
    // The required mode is a lower bound, not the mode that results: "u" with 0 required binds in
    // mode 1, but with 2 required it fails with 4534.
    struct row {
        const std::string *doc;
        const char *password;
        int required;
        int result;  // mode bound, or the error
    } rows[] = {
        {&aes, "0wn3r", 2, 2}, {&aes, "u", 1, 1},  {&aes, "u", 0, 1},  {&aes, "u", 2, 4534},
        {&aes, "", 0, 0},      {&aes, "", 1, 4536}, {&aes, "", 2, 4534}, {&rc4, "u", 1, 1},
        {&rc4, "x", 2, 4534},  {&rc4, "0wn3r", 2, 2},
    };
    for (const row &r : rows) {
        // A new core for each row, so the error number read below cannot be left over from an
        // earlier row.
        test_core tc;
        imx_on_bytes doc(tc, *r.doc, src_kind::memfile);
        std::string msg;
        // Initialising must succeed even for the wrong password "x"; the refusal is expected only
        // from the binding step.
        ASSERT_EQ(raised(tc, [&] { zep_imx_init_source(doc, r.password, 2); }, &msg), 0) << msg;
        imx_opath *ctx = nullptr;
        // Starts at the failure value, so a raise before the assignment and a returned -1 look the
        // same to the checks.
        int bound = -1;
        raised(tc, [&] {
            ctx = zep_imx_opath_new(tc);
            bound = zep_imx_opath_openimx(ctx, doc, r.required, nullptr);
        });
        const std::string what = std::string(r.password) + " required " + std::to_string(r.required);
        // One column holds both kinds of outcome: values below 1000 are modes, the others error
        // numbers.
        if (r.result >= 1000) {
            EXPECT_EQ(bound, -1) << what;
            EXPECT_EQ(zep_bas_get_errnum(tc), r.result) << what;
        } else {
            EXPECT_EQ(bound, 0) << what;
            EXPECT_EQ(ctx->mode, r.result) << what;
        }
        if (bound == 0 && ctx->mode == 0) {
            // Mode 0 refuses ordinary document objects with 4520 but still answers the pseudo
            // object for recipients, here with type 0, null.
            EXPECT_EQ(raised(tc, [&] { zep_imx_opath_getnum(ctx, "/Root/Pages/Count"); }), 4520);
            EXPECT_EQ(zep_imx_opath_getnum(ctx, "type:encrypt/recipients"), 0);  // not a public-key handler
        }
        if (bound == 0 && ctx->mode == 2) {
            EXPECT_STREQ(zep_imx_opath_getstr(ctx, "/Root/S"), "secret text");
        }
        // Deleted by hand at the end of the pass, while the document and the core it was made from
        // still exist.
        zep_imx_opath_delete(ctx);
    }
}

// A public-key handler: without a digital ID the document binds only in
// minimum mode, and its recipients are answered there, read as stored.
TEST_F(OpathEncrypted, PublicKeyRecipientsInMinimumMode) {
    // The recipients lie directly in the encryption dictionary in the first row and inside the
    // default crypt filter in the second; the same query path must find both.
    struct row {
        const char *encrypt;
        const char *first;
        int count;
    } rows[] = {
        {"<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s4 /V 2 /Length 128 /Recipients [(first) (second)] >>",
         "first", 2},
        {"<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 /CF << /DefaultCryptFilter << /CFM /AESV3"
         " /Recipients [(cf first)] >> >> >>",
         "cf first", 1},
    };
    for (const row &r : rows) {
        test_core tc;
        pdf_fixture f("%PDF-1.7");
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        f.add(r.encrypt);
        f.set_trailer("/Root 1 0 R /Encrypt 3 0 R /ID [<0011> <0011>]");
        for (int required : {0, 1, 2}) {
            imx_on_bytes doc(tc, f.build(), src_kind::memfile);
            std::string msg;
            raised(tc, [&] { zep_imx_init_source(doc, "", 2); }, &msg);
            // Whether the open raised is not checked. Resetting here makes sure the number
            // compared below comes from binding.
            zep_bas_init_errnum(tc);
            imx_opath *ctx = nullptr;
            int bound = -1;
            raised(tc, [&] {
                ctx = zep_imx_opath_new(tc);
                bound = zep_imx_opath_openimx(ctx, doc, required, nullptr);
            });
            if (required == 0) {
                ASSERT_EQ(bound, 0) << r.encrypt << ": " << zep_bas_get_errmsg(tc);
                EXPECT_EQ(ctx->mode, 0);
                EXPECT_STREQ(zep_imx_opath_getstr(ctx, "encrypt/recipients[0]"), r.first);
                EXPECT_EQ(zep_imx_opath_getnum(ctx, "length:encrypt/recipients"), r.count);
                EXPECT_EQ(zep_imx_opath_getnum(ctx, "type:encrypt/recipients"), OPATH_ARRAY);
                EXPECT_EQ(raised(tc, [&] { zep_imx_opath_getnum(ctx, "/Root/Pages"); }), 4520);
            } else {
                EXPECT_EQ(bound, -1);
                EXPECT_EQ(zep_bas_get_errnum(tc), required == 1 ? 4231 : 4232) << r.encrypt;
            }
            zep_imx_opath_delete(ctx);
        }
    }
}

// Through the public interface: a wrong password fails the open with
// ZEP_E_WRONG_MISSING_PASSWORD and leaves the handle usable; restricted access
// applies the string rules.
TEST_F(OpathEncrypted, OpenDocumentAccess) {
    if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
    temp_dir dir;
    const std::string noextract = encrypted(dir, "256 --extract=n");
    const std::string file = dir.put("noextract.pdf", noextract);
    const std::string plain = dir.put("plain2.pdf", plain_doc());
    ZEP *p = ZEP_new();
    // 0 is a valid document number, as the plain document shows below, so the -1 expected next
    // must come from the call.
    int doc = 0;
    ASSERT_EQ(raised(p, [&] { doc = ZEP_open_document(p, file.c_str(), 0, "password=wrong"); }), 0);
    EXPECT_EQ(doc, -1);
    EXPECT_EQ(ZEP_get_errnum(p), 8104);
    // The password is right this time, but extraction is forbidden and no lower mode was asked
    // for, hence 8106 and not 8104.
    ASSERT_EQ(raised(p, [&] { doc = ZEP_open_document(p, file.c_str(), 0, "password=u"); }), 0);
    EXPECT_EQ(doc, -1);
    EXPECT_EQ(ZEP_get_errnum(p), 8106);
    // The same handle still opens a document after two failures, and that document gets number 0.
    ASSERT_EQ(raised(p, [&] { doc = ZEP_open_document(p, plain.c_str(), 0, ""); }), 0);
    EXPECT_EQ(doc, 0);
    int restricted = -1;
    ASSERT_EQ(raised(p, [&] {
        restricted = ZEP_open_document(p, file.c_str(), 0, "password=u requiredmode=restricted");
    }), 0);
    // 1 because the plain document is still open as 0.
    EXPECT_EQ(restricted, 1);
    EXPECT_EQ(raised(p, [&] { ZEP_opath_get_string(p, restricted, "/Root/Pages/Type"); }), 0);
    EXPECT_EQ(raised(p, [&] { ZEP_opath_get_string(p, restricted, "/Root/S"); }), 4522);
    ZEP_delete(p);
    p = ZEP_new();
    // The open and the query share one raised() call. The same open succeeded above, so 4522
    // belongs to the query.
    EXPECT_EQ(raised(p, [&] {
        restricted = ZEP_open_document(p, file.c_str(), 0, "password=u requiredmode=restricted");
        // metadata is encrypted and extraction forbidden: /Info too
        ZEP_opath_get_string(p, restricted, "/Info/Title");
    }), 4522);
    ZEP_delete(p);
    // the user password of a document that permits extraction opens it in
    // full; its queries follow the restricted rules
    p = ZEP_new();
    const std::string extract = dir.put("extract.pdf", encrypted(dir, "256"));
    const char *lang = nullptr;
    EXPECT_EQ(raised(p, [&] {
        restricted = ZEP_open_document(p, extract.c_str(), 0, "password=u");
        lang = ZEP_opath_get_string(p, restricted, "/Root/Lang");
    }), 0);
    EXPECT_EQ(restricted, 0);
    EXPECT_STREQ(lang, "en");
    EXPECT_EQ(raised(p, [&] { ZEP_opath_get_string(p, restricted, "/Root/S"); }), 4522);
    ZEP_delete(p);
    p = ZEP_new();
    const char *title = nullptr;
    // The owner password lifts the restriction: the same file now gives the title refused above.
    EXPECT_EQ(raised(p, [&] {
        restricted = ZEP_open_document(p, file.c_str(), 0, "password=0wn3r");
        title = ZEP_opath_get_string(p, restricted, "/Info/Title");
    }), 0);
    EXPECT_STREQ(title, "The title");
    ZEP_delete(p);
}

}  // namespace
