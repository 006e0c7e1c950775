// Encrypted documents: the decryption set-up from /Encrypt and the
// password (access modes, algorithms, handlers only reported), string
// decryption in the tokenizer and the decrypting raw stage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfsupport/bas_crypt.h"
#include "pdfsupport/bas_security.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_tempdir.h"

namespace {

// An import object opened with a password; err and msg tell how the
// opening ended (0: opened).
struct opened : imx_on_bytes {
    int err = 0;
    std::string msg;
    // An opening that fails leaves its number in err and its text in msg instead of ending the
    // test, so err has to be checked before props() or a path is used. The default repair of 2
    // makes a damaged file fail to open; tests that want the rebuild pass 0 or 1.
    opened(bas_core *c, const std::string &bytes, const char *password, int repair = 2)
        : imx_on_bytes(c, bytes, src_kind::memfile) {
        err = raised(c, [&] { zep_imx_init_source(imx, password, repair); }, &msg);
    }
    const imx_doc_props &props() const { return *zep_imx_src_get_props(imx); }
};

// Writes bytes as a PDF hex string, so cipher text, zero bytes and parentheses need no escaping:
// "ab" becomes <6162>. The loop variable is unsigned, since a negative char would index outside d.
std::string hex(const std::string &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s = "<";
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s + ">";
}

// The length is passed in because keys and cipher text may contain zero bytes, at which a plain C
// string would end.
std::string bytes_of(const unsigned char *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

// The string value at path (references followed), as read.
std::string string_at(imx_object *imx, const char *path) {
    if (!zep_imx_src_goto_path(imx, path) || zep_imx_src_ctok(imx) != IMX_TK_STRING) return "<none>";
    return std::string(zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
}

// Does the same as string_at for an object number, for strings that are whole objects and have no
// path from the trailer.
std::string string_of_object(imx_object *imx, int id) {
    if (!zep_imx_src_goto_obj(imx, id) || zep_imx_src_ctok(imx) != IMX_TK_STRING) return "<none>";
    return std::string(zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
}

std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// These 16 bytes go into the key derivation as they are and into the trailer as hex. Both must be
// the same bytes, or the password check in the opened document fails.
const std::string doc_id = "0123456789ABCDEF";

// An AES-128 document (/V 4 /R 4) whose strings and streams the writer's
// encryption produces; user password "", owner password "owner".
struct aes_doc {
    bas_core *core;
    // Owned by this struct and freed in the destructor. enc() encrypts with it and encrypt_dict()
    // prints its values, so the cipher text and the dictionary fit together.
    bas_security *sec = nullptr;
    // Numbers objects in the order they are added. The constructor takes 1 and 2, so the first
    // object a test adds is 3, and that is the number it must give to enc().
    pdf_fixture f{"%PDF-1.6"};
    explicit aes_doc(bas_core *c, const std::string &id = doc_id) : core(c) {
        bas_bs *bs = zep_bas_bs_new(core);
        zep_bas_bs_write(bs, id.data(), id.size());
        // The file key depends on the ID, so bs must be filled before this call; it is deleted
        // right after it.
        sec = zep_bas_init_encrypt(core, bs, BAS_CRYPT_AES_128, "", "owner", 0, 170, 0, 0);
        zep_bas_bs_delete(bs);
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    }
    ~aes_doc() { zep_bas_free(core, sec); }
    // A copy would free the same sec a second time.
    aes_doc(const aes_doc &) = delete;
    aes_doc &operator=(const aes_doc &) = delete;
    // plain encrypted for object id; pad false leaves out the padding block
    std::string enc(int id, const std::string &plain, bool pad = true) {
        // The parts are written one behind the other, n counting what is there so far: the
        // initialization vector, the cipher text, then the padding. The 64 spare bytes hold the 16
        // of the vector and up to 16 of padding. "abc" gives 32 bytes: 16 of vector and one padded
        // block.
        bas_cryptctx *ctx = zep_bas_cryptctx_new(core);
        std::vector<unsigned char> out(plain.size() + 64);
        size_t n = zep_bas_begin_encrypt(ctx, sec, id, 0, out.data());
        n += zep_bas_encrypt(ctx, plain.size(), reinterpret_cast<const unsigned char *>(plain.data()), out.data() + n);
        // Without the padding block the plain text must itself fill whole blocks of 16 bytes, as
        // the 32-byte text of the damaged data test does.
        if (pad) n += zep_bas_end_encrypt(ctx, out.data() + n);
        zep_bas_cryptctx_delete(ctx);
        return bytes_of(out.data(), n);
    }
    // The filters argument replaces the /StmF and /StrF entries as a whole. An empty one leaves
    // both out, which by the PDF rules means that strings and streams are not encrypted.
    std::string encrypt_dict(const std::string &filters = "/StmF /StdCF /StrF /StdCF") const {
        return "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> " + filters +
               " /O " + hex(bytes_of(sec->o, 32)) + " /U " + hex(bytes_of(sec->u, 32)) + " /P " +
               std::to_string(sec->p) + " >>";
    }
    std::string build(const std::string &filters = "/StmF /StdCF /StrF /StdCF", const std::string &ids = "") {
        // The dictionary is added last, so the numbers already used in enc() for the test's own
        // objects stay right.
        const int e = f.add(encrypt_dict(filters));
        // A non-empty ids replaces the whole /ID entry, key included. A test can therefore write
        // two /ID entries or append other trailer keys to it.
        f.set_trailer("/Root 1 0 R /Encrypt " + std::to_string(e) + " 0 R " +
                      (ids.empty() ? "/ID [" + hex(doc_id) + hex(doc_id) + "]" : ids));
        return f.build();
    }
};

class Decryption : public core_fixture {};

// ---------------------------------------------------------------------------
// qpdf's encryptions

struct qpdf_case {
    const char *name;
    const char *args;
    // The values expected in crypt_algorithm, key_length and metadata_unencrypted.
    int algorithm, keylen, metaplain;
};

// Encrypts plain with the given user password and the fixed owner password 0wn3r and returns the
// resulting file's bytes. Both file names are fixed, so a further call with the same dir
// overwrites the files of the one before.
std::string qpdf_encrypt(const temp_dir &dir, const std::string &plain, const std::string &user, const char *args) {
    const std::string in = dir.put("plain.pdf", plain), out = dir.path + "/enc.pdf";
    // The user password is quoted so that an empty one still reaches qpdf as an argument. args
    // stays unquoted because the shell has to split it: "128 --use-aes=y" is a key length and an
    // option.
    const std::string cmd = "qpdf --object-streams=disable --allow-weak-crypto --encrypt '" + user + "' 0wn3r " +
                            args + " -- '" + in + "' '" + out + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(out);
}

// Holds one string and one stream with known content, so a test can check both kinds of
// decryption. The tests find them through /Info/Title and metadata_id, not by object number.
std::string plain_doc() {
    pdf_fixture f("%PDF-1.7");
    f.add("<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add("<< /Title (Secret title) >>");
    f.add_stream("<< /Type /Metadata /Subtype /XML >>", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    f.set_trailer("/Root 1 0 R /Info 3 0 R");
    return f.build();
}

TEST_F(Decryption, QpdfEncryptionsWithEachPassword) {
    // The exit status tells whether the tool can be run. Without it the test counts as skipped,
    // not as failed.
    if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    const qpdf_case cases[] = {
        {"RC4-40 R2", "40", 1, 40, 0},
        {"RC4-128 R3", "128 --use-aes=n --extract=n", 2, 128, 0},
        {"AES-128 R4", "128 --use-aes=y", 4, 128, 0},
        {"AES-128 R4 plain metadata", "128 --use-aes=y --cleartext-metadata", 4, 128, 1},
        {"AES-256 R5", "256 --force-R5", 9, 256, 0},
        {"AES-256 R6", "256", 11, 256, 0},
    };
    struct pw_case {
        const char *password;
        // The access_mode expected when the user password is Us3r: 1 for the user password, 2 for
        // the owner password, 0 when neither fits.
        int access;
    } passwords[] = {{"Us3r", 1}, {"0wn3r", 2}, {"", 0}, {"wrong", 0}};
    const std::string plain = plain_doc();
    for (const qpdf_case &c : cases) {
        temp_dir dir;
        for (const char *user : {"Us3r", ""}) {
            const std::string enc = qpdf_encrypt(dir, plain, user, c.args);
            const bool extract_off = std::strstr(c.args, "--extract=n") != nullptr;
            for (const pw_case &pw : passwords) {
                // with an empty user password "Us3r" is a wrong one
                const int access = *user || pw.access != 1 ? pw.access : 0;
                // An empty password opens a file whose user password is empty, with user access.
                // Traced for user "": password "" gives 1, "0wn3r" gives 2, "Us3r" and "wrong"
                // give 0. For user "Us3r" the values of the table hold, so "" gives 0.
                const int expected = !*user && !*pw.password ? 1 : access;
                SCOPED_TRACE(std::string(c.name) + ", user '" + user + "', password '" + pw.password + "'");
                opened d(core, enc, pw.password);
                // A wrong password is no error here: the opening succeeds, and access_mode 0 with
                // a page count of 0 tells the caller that the content is locked.
                ASSERT_EQ(d.err, 0) << d.msg;
                const imx_doc_props &p = d.props();
                EXPECT_EQ(p.access_mode, expected);
                EXPECT_EQ(p.crypt_algorithm, c.algorithm);
                EXPECT_EQ(p.key_length, c.keylen);
                // Taking the bit of value 16 out of -4 gives -20, which is what --extract=n has to
                // change and nothing else.
                EXPECT_EQ(p.permissions, extract_off ? -4 & ~16 : -4);
                // Method 2 means the data is decrypted and 1 that it is read as stored;
                // SetupEdgeCases checks both against real strings.
                EXPECT_EQ(p.stream_method, 2);
                EXPECT_EQ(p.string_method, 2);
                EXPECT_EQ(p.owner_pw_empty, 0);
                EXPECT_EQ(p.user_pw_empty, *user ? 0 : 1);
                EXPECT_EQ(p.metadata_unencrypted, c.metaplain);
                EXPECT_EQ(p.unsupported_handler, 0);
                if (expected) {
                    // Title and metadata together cover the string and the stream path with the
                    // same key set-up.
                    EXPECT_EQ(string_at(d, "/Info/Title"), "Secret title");
                    EXPECT_EQ(imx_stream_of(d, static_cast<int>(p.metadata_id)), "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
                } else {
                    EXPECT_EQ(p.page_count, 0);
                    // plain metadata stays reachable without the password
                    EXPECT_EQ(p.metadata_id != 0, c.metaplain == 1);
                }
            }
        }
    }
}

TEST_F(Decryption, PasswordNeverReachesTheLog) {
    if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    temp_dir dir;
    const std::string enc = qpdf_encrypt(dir, plain_doc(), "S3cretPw", "256");
    for (const char *password : {"S3cretPw", "0wn3r", "Wr0ngPw"}) {
        // The log has to be open before the document, because the password is handed over in the
        // constructor of opened. The high levels make the log as talkative as possible.
        log_file log(core, "imx 10 text 10 warning 10 opath 10 other 10 api 10");
        opened d(core, enc, password);
        EXPECT_EQ(d.err, 0) << d.msg;
        // The title can't be read with the wrong password, but its log is searched just the same,
        // since a refused password must not be written either.
        if (std::strcmp(password, "Wr0ngPw") != 0) {
            EXPECT_EQ(string_at(d, "/Info/Title"), "Secret title");
        }
        const std::string text = log.text();
        // An empty log would let the search below succeed without having tested anything.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(password), std::string::npos) << password;
    }
}

// A damaged encrypted file with object streams: the rebuild sets up the
// decryption from the trailer it chose, so the object streams decode.
TEST_F(Decryption, RebuildDecryptsObjectStreams) {
    if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    temp_dir dir;
    const std::string in = dir.put("plain.pdf", plain_doc()), out = dir.path + "/enc.pdf";
    // With object streams the title sits inside an encrypted stream. The rebuild can reach it only
    // if decryption is ready before that stream is decoded.
    const std::string cmd = "qpdf --object-streams=generate --encrypt S3cretPw 0wn3r 256 -- '" + in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string enc = read_file(out);
    const size_t at = enc.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    // Everything from the last startxref on is replaced, so the file body stays intact and just
    // the way to its cross-reference data is lost.
    enc = enc.substr(0, at) + "startxref\n17\n%%EOF\n";
    // Both values allow a rebuild when the normal way of opening fails; repaired shows that it
    // took place.
    for (int repair : {0, 1}) {
        opened d(core, enc, "S3cretPw", repair);
        ASSERT_EQ(d.err, 0) << repair << ": " << d.msg;
        EXPECT_TRUE(d.props().repaired) << repair;
        EXPECT_EQ(string_at(d, "/Info/Title"), "Secret title") << repair;
    }
    // With repair 2 the same file is refused, which shows that the damage is real and the two
    // openings above did depend on the rebuild.
    opened none(core, enc, "S3cretPw", 2);
    EXPECT_NE(none.err, 0);
}

// An update whose trailer leaves out /Encrypt or /ID, behind a damaged
// startxref: the rebuild takes them from the older trailer, so the empty
// password is refused (not read as undecrypted, damaged data) and the right
// one decrypts.
TEST_F(Decryption, RebuildTakesEncryptAndIdFromAnOlderTrailer) {
    if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    // the value of key in the dictionary text of the newest trailer
    auto entry = [](const std::string &pdf, const std::string &key) {
        const size_t at = pdf.rfind("/" + key);
        if (at == std::string::npos) return std::string();
        size_t end = at + key.size() + 1;
        if (key == "ID") {
            end = pdf.find(']', end) + 1;
        } else {
            end = pdf.find(" R", end) + 2;
        }
        return pdf.substr(at, end - at);
    };
    struct row {
        const char *what;
        const char *objstm;
        // These decide which of the two entries the update's trailer repeats; an entry left out
        // exists just in the older trailer.
        bool keep_encrypt, keep_id;
    } rows[] = {
        {"update keeps both", "disable", true, true},
        {"update drops /Encrypt", "disable", false, true},
        {"update drops /Encrypt and /ID", "disable", false, false},
        {"update drops /ID", "disable", true, false},
        {"object streams, update keeps both", "generate", true, true},
        {"object streams, update drops /Encrypt and /ID", "generate", false, false},
    };
    const std::string plain = plain_doc();
    for (const row &r : rows) {
        for (const char *bits : {"40", "128 --use-aes=n"}) {
            SCOPED_TRACE(std::string(r.what) + ", RC4 " + bits);
            temp_dir dir;
            const std::string in = dir.put("plain.pdf", plain), out = dir.path + "/enc.pdf";
            const std::string cmd = std::string("qpdf --allow-weak-crypto --object-streams=") + r.objstm +
                                    " --encrypt Us3r 0wn3r " + bits + " -- '" + in + "' '" + out + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            std::string pdf = read_file(out);
            const size_t sx = pdf.rfind("startxref");
            ASSERT_NE(sx, std::string::npos);
            // Skips the 9 letters of "startxref"; stoll then passes over the line break and stops
            // behind the digits. The offset becomes /Prev of the update.
            const std::string prev = std::to_string(std::stoll(pdf.substr(sx + 9)));
            const std::string encrypt = entry(pdf, "Encrypt"), id = entry(pdf, "ID"), root = entry(pdf, "Root"),
                              info = entry(pdf, "Info");
            ASSERT_FALSE(encrypt.empty() || id.empty() || root.empty() || info.empty());
            // one new object, and a startxref that points nowhere
            const std::string obj = "90 0 obj\n<< /Kind /Update >>\nendobj\n";
            // The size of pdf is the offset at which obj will start, so this must be built before
            // anything is appended. Offsets have ten digits: a size of 1234 is written as
            // 0000001234.
            const std::string xref = "xref\n0 1\n0000000000 65535 f \n90 1\n" +
                                     std::string(10 - std::to_string(pdf.size()).size(), '0') +
                                     std::to_string(pdf.size()) + " 00000 n \n";
            // /Root and /Info are repeated in each row of the table, so a failure can be put down
            // to the missing /Encrypt or /ID.
            pdf += obj + xref + "trailer\n<< /Size 91 " + root + " " + info + " /Prev " + prev + " " +
                   (r.keep_encrypt ? encrypt + " " : "") + (r.keep_id ? id + " " : "") +
                   ">>\nstartxref\n17\n%%EOF\n";
            // The user password is Us3r, so the empty one must lead to mode 0. Had the rebuild
            // missed /Encrypt, the file would have looked like a plain one.
            opened none(core, pdf, "", 1);
            ASSERT_EQ(none.err, 0) << none.msg;
            EXPECT_TRUE(none.props().repaired);
            EXPECT_EQ(none.props().access_mode, 0);
            // The algorithm comes from the encryption dictionary, so it shows that the dictionary
            // was found even in the rows whose update leaves it out.
            EXPECT_EQ(none.props().crypt_algorithm, std::string(bits) == "40" ? 1 : 2);
            opened user(core, pdf, "Us3r", 1);
            ASSERT_EQ(user.err, 0) << user.msg;
            // The password check for these RC4 files involves the ID, so user access also proves
            // that the older /ID was used.
            EXPECT_EQ(user.props().access_mode, 1);
            EXPECT_EQ(string_at(user, "/Info/Title"), "Secret title");
        }
    }
}

// ---------------------------------------------------------------------------
// Set-up edge cases on documents built here

TEST_F(Decryption, SetupEdgeCases) {
    // An ID that the key was not derived from. Placed first in the row with two entries, it would
    // make the empty password fail if the first entry counted.
    const std::string other_id = "FEDCBA9876543210";
    struct row {
        const char *what;
        // Both go to aes_doc::build(); an empty ids selects its usual /ID, while an empty filters
        // really leaves the entries out.
        std::string filters, ids;
        int err, access, stream_method, string_method;
        const char *logged;
    } rows[] = {
        {"two /ID entries: the last counts", "/StmF /StdCF /StrF /StdCF",
         "/ID [" + hex(other_id) + hex(other_id) + "] /ID [" + hex(doc_id) + hex(doc_id) + "]", 0, 1, 2, 2,
         "duplicate /ID in trailer, using last one ("},
        {"AESV2 without /StmF and /StrF decrypts nothing", "", "", 0, 1, 1, 1, nullptr},
        {"identity strings", "/StmF /StdCF /StrF /Identity", "", 0, 1, 2, 1, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        aes_doc a(core);
        const std::string secret = "a string of the document";
        // The string becomes object 3 and is encrypted for number 3. It is encrypted in all rows,
        // also where the dictionary says that strings are not.
        const int s = a.f.add(hex(a.enc(3, secret)));
        log_file log(core, "imx 1");
        opened d(core, a.build(r.filters, r.ids), "");
        ASSERT_EQ(d.err, r.err) << d.msg;
        EXPECT_EQ(d.props().access_mode, r.access);
        EXPECT_EQ(d.props().crypt_algorithm, 4);
        EXPECT_EQ(d.props().stream_method, r.stream_method);
        EXPECT_EQ(d.props().string_method, r.string_method);
        // Compares two truth values: the plain text must come out when strings are decrypted, and
        // must not when the method is 1, where the cipher text is returned as stored.
        EXPECT_EQ(string_of_object(d, s) == secret, r.string_method == 2);
        if (r.logged) {
            EXPECT_NE(log.text().find(r.logged), std::string::npos);
        }
    }
}

TEST_F(Decryption, MalformedAndUnsupportedEncryptDictionaries) {
    // Fillers of the right length for /O and /U. They fit no password, which does not matter,
    // since these rows end in an error or in an unsupported handler.
    const std::string o32(32, 'o'), u32(32, 'u');
    const std::string ou = " /O " + hex(o32) + " /U " + hex(u32) + " /P -4";
    struct row {
        const char *what;
        std::string dict;
        // err is raised by the opening and algorithm is the reported value, -1 for an unknown one.
        // stored is the error number left in the core although the opening succeeded.
        int err, algorithm, stored;
    } rows[] = {
        {"/Length 41", "<< /Filter /Standard /V 2 /R 3 /Length 41" + ou + " >>", 4302, 0, 0},
        {"/Length 256 with R3", "<< /Filter /Standard /V 2 /R 3 /Length 256" + ou + " >>", 0, -1, 4224},
        {"missing /R", "<< /Filter /Standard /V 2 /Length 128" + ou + " >>", 4366, 0, 0},
        {"/O no string", "<< /Filter /Standard /V 2 /R 3 /O 5 >>", 4344, 0, 0},
        {"/V 3", "<< /Filter /Standard /V 3 /R 3" + ou + " >>", 0, -1, 4224},
        {"unknown /CFM", "<< /Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /None >> >>" + ou + " >>", 0, -1, 4224},
        {"unknown /StmF", "<< /Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /V2 >> >> /StmF /Other" + ou + " >>", 0,
         -1, 4224},
        {"policy server", "<< /Filter /Adobe.APS /V 4 /R 4 >>", 0, 7, 4224},
        {"e-book", "<< /Filter /EBX_HANDLER /V 2 /R 3 >>", 0, 8, 4224},
        {"unknown handler", "<< /Filter /Other /V 2 /R 3 >>", 0, -1, 4224},
        {"public key, AES-256", "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 /CF << /DefaultCryptFilter "
                                "<< /CFM /AESV3 /Recipients [(x)] >> >> /StmF /DefaultCryptFilter >>", 0, 10, 0},
        {"public key, RC4", "<< /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.s4 /V 2 /Length 128 >>", 0, 5, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // The dictionary stands directly in the trailer here, while aes_doc refers to it as an
        // object, so both forms are read.
        f.set_trailer("/Root 1 0 R /Encrypt " + r.dict + " /ID [" + hex(doc_id) + hex(doc_id) + "]");
        // Clears the number a former row may have left, or a row expecting 0 would see 4224 from
        // the one before it.
        zep_bas_init_errnum(core);
        opened d(core, f.build(), "");
        ASSERT_EQ(d.err, r.err) << d.msg;
        // After a raised error there are no properties to check.
        if (r.err) continue;
        const imx_doc_props &p = d.props();
        EXPECT_EQ(p.access_mode, 0);
        EXPECT_EQ(p.crypt_algorithm, r.algorithm);
        EXPECT_EQ(p.unsupported_handler, 1);
        EXPECT_EQ(p.stream_method, 1);
        EXPECT_EQ(p.string_method, 1);
        // The public key rows expect 0: their algorithm is recognised and reported without a
        // stored error, though unsupported_handler is set for them as well.
        EXPECT_EQ(zep_bas_get_errnum(core), r.stored);
        if (r.stored) {
            EXPECT_NE(std::string(zep_bas_get_errmsg(core)).find("is encrypted with an unsupported algorithm"),
                      std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------
// Strings and streams

TEST_F(Decryption, StringsReadAsStoredWhereNeverEncrypted) {
    aes_doc a(core);
    const std::string secret = "the catalog's own string";
    const int s = a.f.add(hex(a.enc(3, secret)));
    // an object that a cross-reference stream reader would mark
    const int x = a.f.add("<< /ID [(plain id)] >>");
    // The ids argument also carries an extra string entry into the trailer.
    const std::string pdf = a.build("/StmF /StdCF /StrF /StdCF", "/ID [" + hex(doc_id) + hex(doc_id) + "] /Plain (text)");
    opened d(core, pdf, "");
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(string_of_object(d, s), secret);
    // the trailer and the /Encrypt dictionary, also when read later
    EXPECT_EQ(string_at(d, "/Plain"), "text");
    EXPECT_EQ(string_at(d, "/ID[0]"), doc_id);
    EXPECT_EQ(string_at(d, "/Encrypt/O"), bytes_of(a.sec->o, 32));
    // a cross-reference stream's dictionary read by object number
    auto id_of_x = [&] {
        zep_imx_src_goto_obj(d, x);
        return zep_imx_src_goto_path(d, "ID[0]") ? std::string(zep_imx_src_sval(d), zep_imx_src_sval_len(d)) : "?";
    };
    // The 8 bytes of "plain id" are shorter than the 16-byte initialization vector, so decrypting
    // them yields an empty string.
    EXPECT_EQ(id_of_x(), "");  // taken for cipher text while nothing marks it
    // the newest cross-reference stream, whose dictionary is the trailer
    d.imx->source->props.xref_stream_id = x;
    EXPECT_EQ(id_of_x(), "plain id");
    // Taken back before the next step, so that the second mark is tested on its own.
    d.imx->source->props.xref_stream_id = -1;
    // an older one, marked by its reader
    zep_imx_src_mark_plain_object(d, x);
    EXPECT_EQ(id_of_x(), "plain id");
    // object-stream input: the stream was decrypted as a whole
    static const unsigned char objstm[] = "(as stored)";
    // The length leaves out the terminating zero of the literal.
    zep_imx_src_set_memory_input(d, IMX_MODE_OBJSTM, objstm, 0, sizeof objstm - 1);
    // Object s was decrypted further up. With its number as the current one, it is the input mode
    // alone that keeps this string from being decrypted.
    d.imx->source->curr_id = s;
    EXPECT_EQ(zep_imx_src_ntok(d), IMX_TK_STRING);
    EXPECT_STREQ(zep_imx_src_sval(d), "as stored");
}

TEST_F(Decryption, DamagedAesDataGivesWarningsNotErrors) {
    // The objects below get the numbers 3 to 9 in the order of the calls. The numbers given to
    // enc() rely on that order, so an object inserted between them shifts those that follow.
    aes_doc a(core);
    const std::string text40 = "forty bytes of plain text in three block";
    // The zero is appended as a char; as a string literal it would add nothing. Padding counts run
    // from 1 to 16, so a last byte of 0 is illegal.
    const std::string text32 = std::string(31, 'p') + '\x00';  // its last byte is no padding count
    const int short_string = a.f.add(hex("12345"));
    // 20 bytes are padded to 32 and make 48 with the vector. Cut to 40, they leave 24 bytes of
    // cipher text, which is one and a half blocks; a string like that is dropped altogether.
    const int odd_string = a.f.add(hex(a.enc(4, std::string(20, 'x')).substr(0, 40)));
    const int good_string = a.f.add(hex(a.enc(5, "abc")));
    // 37 bytes are the vector, one whole block and 5 bytes over. Other than a string, the stream
    // keeps its whole block, so the first 16 characters are expected.
    const int cut_stream = a.f.add_stream("<< >>", a.enc(6, text40).substr(0, 37));
    const int bad_pad = a.f.add_stream("<< >>", a.enc(7, text32, false));
    const int tiny_stream = a.f.add_stream("<< >>", "0123456789");
    // 3040 bytes are exactly 190 blocks, so a full block of padding follows and has to be removed
    // again.
    const int long_stream = a.f.add_stream("<< >>", a.enc(9, std::string(3000, 'L') + text40));
    log_file log(core, "warning 1");
    opened d(core, a.build(), "");
    ASSERT_EQ(d.err, 0) << d.msg;
    struct row {
        const char *what;
        std::string got, expected;
    } rows[] = {
        {"5-byte string", string_of_object(d, short_string), ""},
        {"string of 40 bytes", string_of_object(d, odd_string), ""},
        {"good string", string_of_object(d, good_string), "abc"},
        {"stream of 37 bytes: the whole block", imx_stream_of(d, cut_stream), text40.substr(0, 16)},
        {"bad padding kept", imx_stream_of(d, bad_pad), text32},
        {"stream shorter than the IV", imx_stream_of(d, tiny_stream), ""},
        {"stream of several blocks", imx_stream_of(d, long_stream), std::string(3000, 'L') + text40},
    };
    for (const row &r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
    // Taken after the table is filled, because the warnings arise while its strings and streams
    // are read.
    const std::string text = log.text();
    for (const char *w : {"string too short for AES", "not a multiple of the AES block size",
                          "incomplete last block dropped", "illegal value for padding",
                          "not enough data for initialization vector"})
        EXPECT_NE(text.find(w), std::string::npos) << w;
}

TEST_F(Decryption, CryptFilterInPlainDocumentIsIdentity) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // The stream names a crypt filter that is defined nowhere, since the trailer has no /Encrypt.
    // Its bytes must pass through unchanged.
    const int s = f.add_stream("<< /Filter /Crypt /DecodeParms << /Name /StdCF >> >>", "stored bytes");
    f.set_trailer("/Root 1 0 R");
    opened d(core, f.build(), "");
    ASSERT_EQ(d.err, 0) << d.msg;
    // Mode 4 is reported for a document without encryption, unlike 0, which means that a password
    // is missing.
    EXPECT_EQ(d.props().access_mode, 4);
    EXPECT_EQ(imx_stream_of(d, s), "stored bytes");
}

// ---------------------------------------------------------------------------
// Embedded files only

// ISO 32000-1 Algorithm 2 (file key, revision 4, metadata not encrypted)
// and Algorithm 1 (object key for AES) computed here from their steps.
std::string iso_object_key(const std::string &password, const unsigned char *o, int32_t p, const std::string &id,
                           int objnum, int gen) {
    unsigned char padded[32];
    // A longer password is cut to 32 bytes, a shorter one is filled up from the start of the pad:
    // "att" takes 3 bytes and 29 of the pad. An empty password is the whole pad.
    const size_t n = password.size() < 32 ? password.size() : 32;
    std::memcpy(padded, password.data(), n);
    std::memcpy(padded + n, bas_password_pad, 32 - n);
    bas_md5_ctx m;
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, padded, 32);
    zep_bas_MD5_Update(&m, o, 32);
    // The permissions are hashed as four bytes, lowest first, so -4 gives FC FF FF FF.
    const auto up = static_cast<uint32_t>(p);
    const unsigned char pb[4] = {static_cast<unsigned char>(up), static_cast<unsigned char>(up >> 8),
                                 static_cast<unsigned char>(up >> 16), static_cast<unsigned char>(up >> 24)};
    zep_bas_MD5_Update(&m, pb, 4);
    zep_bas_MD5_Update(&m, id.data(), static_cast<uint32_t>(id.size()));
    // These four bytes belong in the hash because the dictionary says /EncryptMetadata false; with
    // encrypted metadata they would have to be left out.
    const unsigned char ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    zep_bas_MD5_Update(&m, ff, 4);
    unsigned char key[16];
    zep_bas_MD5_Final(key, &m);
    // Revision 3 and later hash the key 50 more times. key is input and output of each round, and
    // all 16 bytes are used since the key has 128 bits.
    for (int i = 0; i < 50; ++i) {
        zep_bas_MD5_Init(&m);
        zep_bas_MD5_Update(&m, key, 16);
        zep_bas_MD5_Final(key, &m);
    }
    // The low three bytes of the object number and the low two of the generation, lowest first,
    // then the four letters that AES adds. For object 4 this is 04 00 00 00 00 73 41 6C 54.
    const unsigned char extra[9] = {static_cast<unsigned char>(objnum), static_cast<unsigned char>(objnum >> 8),
                                    static_cast<unsigned char>(objnum >> 16), static_cast<unsigned char>(gen),
                                    static_cast<unsigned char>(gen >> 8), 's', 'A', 'l', 'T'};
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, key, 16);
    zep_bas_MD5_Update(&m, extra, 9);
    unsigned char objkey[16];
    zep_bas_MD5_Final(objkey, &m);
    // The object key has five bytes more than the file key but at most 16, so the whole digest is
    // used here.
    return bytes_of(objkey, 16);
}

std::string aes_cbc(const std::string &key, const std::string &plain) {
    // The padding repeats its own length: 27 bytes get five bytes of 05. A text that already fills
    // its blocks gets 16 more, so that the reader finds a count in any case.
    std::string data = plain + std::string(16 - plain.size() % 16, static_cast<char>(16 - plain.size() % 16));
    unsigned char iv[16], chain[16];
    // A fixed vector makes the result repeatable, so the test can call this once for /Length and
    // once for the data. chain is handed to the cipher as its working copy, and iv is kept to be
    // written in front.
    for (int i = 0; i < 16; ++i) iv[i] = chain[i] = static_cast<unsigned char>(i * 7);
    bas_aes_key k;
    zep_bas_AES_set_encrypt_key(reinterpret_cast<const unsigned char *>(key.data()), 128, &k);
    std::vector<unsigned char> out(data.size());
    zep_bas_AES_cbc_encrypt(reinterpret_cast<const unsigned char *>(data.data()), out.data(), data.size(), &k, chain, 1);
    return bytes_of(iv, 16) + bytes_of(out.data(), out.size());
}

TEST_F(Decryption, EmbeddedFilesOnly) {
    bas_bs *bs = zep_bas_bs_new(core);
    zep_bas_bs_write(bs, doc_id.data(), doc_id.size());
    bas_security *sec = zep_bas_init_encrypt(core, bs, BAS_CRYPT_AES_128, "att", "att-owner", 0, 170, 0, 1);
    zep_bas_bs_delete(bs);
    pdf_fixture f("%PDF-1.6");
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add("<< /Title (plain title) >>");
    const std::string attachment = "the attached file's content";
    // Three objects come first, so the next add() makes number 4. The key below is derived for it
    // before the object exists.
    const int ef = 4;
    // The key is computed in this file and not by the library's encryption, so a mistake in the
    // library's derivation can't cancel itself out.
    const std::string key = iso_object_key("att", sec->o, sec->p, doc_id, ef, 0);
    f.add_stream("<< /Type /EmbeddedFile /Filter [/Crypt] /DecodeParms [<< /Name /StdCF >>] >>", aes_cbc(key, attachment));
    // put() sets the number itself, which lets the file specification refer to object 11 before
    // that is written.
    f.put(10, "<< /Type /Filespec /EF << /F 11 0 R >> >>");
    // /EFF applies without a crypt filter of the stream's own
    f.put(11, "<< /Type /EmbeddedFile /Length " + std::to_string(aes_cbc(key, attachment).size()) + " >>\nstream\n" +
                  aes_cbc(iso_object_key("att", sec->o, sec->p, doc_id, 11, 0), attachment) + "\nendstream");
    // /StmF and /StrF are the identity, so title and pages stay plain; /EFF names the filter that
    // applies to attachments.
    const int e = f.add("<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /EFOpen "
                        "/Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /EncryptMetadata false /O " +
                        hex(bytes_of(sec->o, 32)) + " /U " + hex(bytes_of(sec->u, 32)) + " /P " +
                        std::to_string(sec->p) + " >>");
    f.set_trailer("/Root 1 0 R /Info 3 0 R /Encrypt " + std::to_string(e) + " 0 R /ID [" + hex(doc_id) + hex(doc_id) +
                  "]");
    const std::string pdf = f.build();
    // The values of sec are already part of the text in pdf, so it can be freed before the
    // document is opened.
    zep_bas_free(core, sec);

    // Without a password the document opens, since its own content is plain. The attachments yield
    // "<null>" and not their cipher text.
    opened none(core, pdf, "");
    ASSERT_EQ(none.err, 0) << none.msg;
    EXPECT_EQ(none.props().access_mode, 2);
    EXPECT_EQ(none.props().embedded_files_only, 1);
    EXPECT_EQ(string_at(none, "/Info/Title"), "plain title");
    EXPECT_EQ(imx_stream_of(none, ef), "<null>");
    EXPECT_EQ(imx_stream_of(none, 11), "<null>");

    opened wrong(core, pdf, "nope");
    // A password that does not fit raises an error here, unlike in a fully encrypted document,
    // where the opening succeeds with mode 0.
    EXPECT_EQ(wrong.err, 4542) << wrong.msg;
    EXPECT_EQ(wrong.msg.find("nope"), std::string::npos);

    // the object key derived by Algorithm 1 opens the attachment
    opened right(core, pdf, "att");
    ASSERT_EQ(right.err, 0) << right.msg;
    // Mode 3 tells the caller that the attachments can be read too; without the password it was 2.
    EXPECT_EQ(right.props().access_mode, 3);
    EXPECT_EQ(imx_stream_of(right, ef), attachment);
    EXPECT_EQ(imx_stream_of(right, 11), attachment);
    EXPECT_EQ(string_at(right, "/Info/Title"), "plain title");
}

}  // namespace
