// The standard security handler against documents that qpdf encrypts at
// test time: passwords, file key, master access and permissions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/bas_logg.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_security.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string run(const std::string &cmd) { return zep_test_run(cmd); }

bytes unhex(const std::string &h) {
    bytes b;
    // Written as i + 1 < size so that an empty string does not wrap the unsigned length; a single
    // digit left at the end is dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// Holds for text without a single quote inside, which would end the shell's quoting early. Bytes
// above 0x7F pass through unchanged.
std::string quote(const std::string &s) { return "'" + s + "'"; }

// The /Encrypt values and the first /ID string of a file qpdf wrote.
struct fixture {
    std::string path;
    int r = 0, length = 0, p = 0, plainmeta = 0;
    // The values stay empty if the file lacks the key, as with /OE, /UE and /Perms before revision
    // 5; opened pads them with zeros before use.
    bytes o, u, oe, ue, perms, id;
    std::string key;  // hex, as qpdf shows it
};

// Random bytes that happen to be text are shown as text: made again then.
struct not_bytes {};

// A binary string value of a key in qpdf's JSON ("b:" followed by hex).
bytes json_string(const std::string &json, const std::string &key) {
    // The closing quote belongs to the pattern, so a search for /O does not stop at /OE.
    size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return {};
    // The pattern is key.size() + 4 characters long, so this starts on its last one, the blank,
    // and finds the opening quote of the value.
    at = json.find('"', at + key.size() + 3);
    size_t end = json.find('"', at + 1);
    std::string v = json.substr(at + 1, end - at - 1);
    if (v.compare(0, 2, "b:") != 0) throw not_bytes();
    return unhex(v.substr(2));
}

int json_int(const std::string &json, const std::string &key) {
    size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return 0;
    // std::stoi stops at the first character that is no digit, such as the comma behind the
    // number, and takes the minus sign of /P.
    return std::stoi(json.substr(at + key.size() + 4));
}

// qpdf's JSON for the first element of an array: `"b:..."` without a key
bytes first_in_array(const std::string &rest) {
    size_t at = rest.find('"');
    if (rest.compare(at, 3, "\"b:") != 0) throw not_bytes();
    // Skips the quote, b and colon, three characters, and takes the hex up to the closing quote.
    return unhex(rest.substr(at + 3, rest.find('"', at + 1) - at - 3));
}

struct temp_dir {
    std::string name = "/tmp/zep_security_test_" + std::to_string(getpid());
    temp_dir() { run("mkdir -p " + name); }
    ~temp_dir() { run("rm -rf " + name); }
};

// The directory is made on the first call and removed when the program ends normally. All tests of
// this file share it, so the files in it need different names.
const std::string &tmpdir() {
    static temp_dir dir;
    return dir.name;
}

// Encrypts an empty document; args go between the passwords and "--".
const fixture &make_fixture(const std::string &user, const std::string &owner, const std::string &args,
                            const std::string &mode = "") {
    // Each combination of arguments runs qpdf once. References into a std::map stay valid when
    // more entries are added, so a test may hold several fixtures at the same time.
    static std::map<std::string, fixture> made;
    std::string tag = user + "|" + owner + "|" + args + "|" + mode;
    auto it = made.find(tag);
    if (it != made.end()) return it->second;
    fixture f;
    // Ends by the break after a complete read, or by the rethrow below once 21 attempts have
    // failed.
    for (int attempt = 0;; ++attempt) {
        try {
            // Clears what an attempt that broke off halfway has filled in.
            f = fixture();
            // the name enters qpdf's /ID, so a new attempt gets new bytes
            f.path = tmpdir() + "/f" + std::to_string(made.size()) + "_" + std::to_string(attempt) + ".pdf";
            // The first option lets qpdf write the weak RC4 forms that the older revisions need.
            run("qpdf --allow-weak-crypto " + mode + " --empty --encrypt " + quote(user) + " " + quote(owner) + " " +
                args + " -- " + f.path + " 2>&1");
            std::string pw = " --password=" + quote(owner) + " " + mode + " ";
            std::string json = run("qpdf" + pw + "--json --json-key=qpdf " + f.path);
            f.o = json_string(json, "/O");
            f.u = json_string(json, "/U");
            f.oe = json_string(json, "/OE");
            f.ue = json_string(json, "/UE");
            f.perms = json_string(json, "/Perms");
            f.r = json_int(json, "/R");
            f.p = json_int(json, "/P");
            // the top-level /Length follows /Filter; the crypt filter's comes first
            size_t filter = json.find("\"/Filter\": ");
            f.length = filter == std::string::npos ? 0 : json_int(json.substr(filter), "/Length");
            // An encryption dictionary without /Length means 40 bits, the default of the PDF
            // format.
            if (f.length == 0) f.length = 40;
            f.plainmeta = json.find("\"/EncryptMetadata\": false") != std::string::npos;
            size_t at = json.find("\"/ID\": [");
            // The 8 characters skipped are the pattern "/ID": [ itself with its quotes, so the
            // search starts inside the array.
            if (at != std::string::npos) f.id = first_in_array(json.substr(at + 8));
            std::string show = run("qpdf" + pw + "--show-encryption-key --show-encryption " + f.path);
            at = show.find("Encryption key = ");
            // "Encryption key = " has 17 characters; the key is the rest of that line. It is
            // qpdf's own result and serves as the reference that the handler's key is compared
            // with.
            if (at != std::string::npos) f.key = show.substr(at + 17, show.find('\n', at) - at - 17);
            break;
        } catch (const not_bytes &) {
            if (attempt == 20) throw;
        }
    }
    return made.emplace(tag, f).first->second;
}

// Writes keylen bytes in lower case, two digits for each, so that the text can be compared
// directly with the key qpdf prints: 0x5A gives "5a".
std::string key_hex(const bas_security *s) {
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (int i = 0; i < s->keylen; ++i) {
        h += d[s->key[i] >> 4];
        h += d[s->key[i] & 15];
    }
    return h;
}

struct opened {
    bas_core *core;
    bas_security *sec = nullptr;
    // Opens a fixture with one password and frees the record at the end of the scope. A zero for
    // p_override or keylen means the file's own value, so zero itself cannot be tried for either.
    // A permslen below 16 makes the Perms block unusable.
    opened(bas_core *c, const fixture &f, const char *pw, int p_override = 0, int permslen = 16,
           int keylen = 0)
        : core(c) {
        // Freed when the constructor ends, while the record lives on: the id is needed just for
        // working out the key.
        std::unique_ptr<bas_bs, void (*)(bas_bs *)> id(zep_bas_bs_new(c), zep_bas_bs_delete);
        zep_bas_bs_write(id.get(), f.id.data(), f.id.size());
        // Copies, since the fixture is shared by later tests and must keep its real lengths. The
        // handler takes bare pointers without lengths, except for Perms, so each buffer is brought
        // to the largest size it can have: /O and /U of 32 bytes are filled up with zeros to 48,
        // and absent values become zeros.
        bytes o = f.o, u = f.u, oe = f.oe, ue = f.ue, perms = f.perms;
        o.resize(48);
        u.resize(48);
        oe.resize(32);
        ue.resize(32);
        perms.resize(16);
        // Revisions 2 to 4 get the same algorithm here even if the file uses AES. The tests look
        // at the key, access and permissions and decrypt no content, so this does not matter to
        // them.
        int alg = f.r >= 5 ? (f.r == 5 ? BAS_CRYPT_AES_256_R5 : BAS_CRYPT_AES_256_R6) : BAS_CRYPT_RC4_128;
        // The file gives the key length in bits and the handler wants bytes: 128 becomes 16, and
        // 40 becomes 5. The 7 is a marker that comes back as caller_int.
        sec = zep_bas_init_decrypt(c, pw, f.r, keylen ? keylen : f.length / 8, u.data(), ue.data(), o.data(),
                                   oe.data(), perms.data(), permslen, p_override ? p_override : f.p, id.get(),
                                   f.plainmeta, 0, nullptr, 7, alg);
    }
    ~opened() {
        // A refused password leaves no record, so there is nothing to free.
        if (sec) zep_bas_free(core, sec);
    }
};

struct doc_case {
    const char *name;
    const char *args;
    // The revision and the metadata flag that qpdf is expected to produce from args. They are
    // compared with the file before it is opened, so that a change in qpdf's choices shows up as
    // such.
    int r;
    int plainmeta;
};

const doc_case DOCS[] = {
    {"R2 RC4 40", "40", 2, 0},
    {"R3 RC4 128", "128 --use-aes=n", 3, 0},
    {"R4 RC4", "128 --use-aes=n --force-V4", 4, 0},
    {"R4 RC4 clear metadata", "128 --use-aes=n --force-V4 --cleartext-metadata", 4, 1},
    {"R4 AES", "128 --use-aes=y", 4, 0},
    {"R4 AES clear metadata", "128 --use-aes=y --cleartext-metadata", 4, 1},
    {"R5", "256 --force-R5", 5, 0},
    {"R6", "256", 6, 0},
    {"R6 clear metadata", "256 --cleartext-metadata", 6, 1},
};

// A file that cannot be opened gives an empty string, so a search for expected text in it then
// fails.
std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SecurityHandler : public core_fixture {};

TEST_F(SecurityHandler, QpdfDocumentsUserOwnerWrongAndEmptyPasswords) {
    for (const doc_case &d : DOCS) {
        SCOPED_TRACE(d.name);
        const fixture &f = make_fixture("user", "owner", d.args);
        ASSERT_EQ(f.r, d.r);
        ASSERT_EQ(f.plainmeta, d.plainmeta);
        ASSERT_FALSE(f.key.empty());
        {
            opened s(core, f, "user");
            ASSERT_NE(s.sec, nullptr);
            EXPECT_EQ(key_hex(s.sec), f.key);
            // Opening as user gives the same file key as opening as owner below; what differs is
            // the master access.
            EXPECT_EQ(zep_bas_master_access(s.sec), 0);
            EXPECT_EQ(zep_bas_encrypt_get_permissions(s.sec), f.p);
            EXPECT_EQ(zep_bas_encrypt_get_plainmeta(s.sec), d.plainmeta);
            EXPECT_EQ(s.sec->caller_int, 7);
        }
        {
            opened s(core, f, "owner");
            ASSERT_NE(s.sec, nullptr);
            EXPECT_EQ(key_hex(s.sec), f.key);
            EXPECT_EQ(zep_bas_master_access(s.sec), 1);
        }
        // The empty and the null password have to fail as well, because the user password of these
        // documents is not empty.
        for (const char *bad : {"wrong", "", static_cast<const char *>(nullptr)}) {
            opened s(core, f, bad);
            EXPECT_EQ(s.sec, nullptr);
        }
        bytes u = f.u, o = f.o, ue = f.ue, oe = f.oe;
        u.resize(48), o.resize(48), ue.resize(32), oe.resize(32);
        bas_bs *id = zep_bas_bs_new(core);
        zep_bas_bs_write(id, f.id.data(), f.id.size());
        // Asks without opening the document whether the user password is empty. The answer is 0
        // here and 1 in the next test, where it is.
        EXPECT_EQ(zep_bas_empty_user(core, f.r, f.length / 8, u.data(), ue.data(), o.data(), f.p, id, f.plainmeta), 0);
        EXPECT_EQ(zep_bas_empty_owner(core, f.r, f.length / 8, u.data(), ue.data(), o.data(), oe.data(), f.p, id,
                                      f.plainmeta),
                  0);
        zep_bas_bs_delete(id);
    }
}

TEST_F(SecurityHandler, EmptyUserPasswordOpensWithoutPassword) {
    for (const char *args : {"40", "128 --use-aes=y", "256"}) {
        SCOPED_TRACE(args);
        const fixture &f = make_fixture("", "owner", args);
        // A null password stands for none given. It opens the document by its empty user password,
        // and so without master access.
        opened s(core, f, nullptr);
        ASSERT_NE(s.sec, nullptr);
        EXPECT_EQ(key_hex(s.sec), f.key);
        EXPECT_EQ(zep_bas_master_access(s.sec), 0);
        bytes u = f.u, o = f.o, ue = f.ue;
        u.resize(48), o.resize(48), ue.resize(32);
        bas_bs *id = zep_bas_bs_new(core);
        zep_bas_bs_write(id, f.id.data(), f.id.size());
        EXPECT_EQ(zep_bas_empty_user(core, f.r, f.length / 8, u.data(), ue.data(), o.data(), f.p, id, 0), 1);
        zep_bas_bs_delete(id);
        opened own(core, f, "owner");
        ASSERT_NE(own.sec, nullptr);
        EXPECT_EQ(zep_bas_master_access(own.sec), 1);
    }
    // both passwords empty: the owner check comes first and succeeds
    for (const char *args : {"40", "256"}) {
        const fixture &f = make_fixture("", "", args);
        opened s(core, f, "");
        ASSERT_NE(s.sec, nullptr) << args;
        EXPECT_EQ(key_hex(s.sec), f.key);
        EXPECT_EQ(zep_bas_master_access(s.sec), 1) << args;
    }
}

TEST_F(SecurityHandler, NonAsciiPasswords) {
    // R4: a WinAnsi password as bytes; R6: a Unicode password in UTF-8,
    // also given with a byte order mark
    const fixture &r4 = make_fixture("\xE9t\xE9", "\xA3wner", "128 --use-aes=y", "--password-mode=bytes");
    // In these bytes 0xE9 is an e with acute accent and 0xA3 the pound sign. The document was made
    // in qpdf's bytes mode, so the bytes were not converted on the way.
    opened a(core, r4, "\xE9t\xE9");
    ASSERT_NE(a.sec, nullptr);
    EXPECT_EQ(key_hex(a.sec), r4.key);
    opened b(core, r4, "\xA3wner");
    ASSERT_NE(b.sec, nullptr);
    EXPECT_EQ(zep_bas_master_access(b.sec), 1);

    // R4 made from UTF-8 passwords, which qpdf stores in PDFDocEncoding:
    // given in UTF-8 they verify on the unicode reading, given in WinAnsi
    // (the euro sign is 0x80 there, 0xA0 in PDFDocEncoding) on the first
    const fixture &r4u = make_fixture("gr\xC3\xBC\xC3\x9F", "\xE2\x82\xAC owner", "128 --use-aes=n --force-V4");
    ASSERT_EQ(r4u.r, 4);
    const struct {
        const char *pw;
        int master;
    } r4cases[] = {{"gr\xC3\xBC\xC3\x9F", 0},
                   {"\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F", 0},
                   {"gr\xFC\xDF", 0},
                   {"\x80 owner", 1},
                   {"\xE2\x82\xAC owner", 1}};
    for (const auto &c : r4cases) {
        SCOPED_TRACE(c.pw);
        opened s(core, r4u, c.pw);
        ASSERT_NE(s.sec, nullptr);
        // Each spelling has to lead to the same file key, since it names the same password once it
        // is converted.
        EXPECT_EQ(key_hex(s.sec), r4u.key);
        EXPECT_EQ(zep_bas_master_access(s.sec), c.master);
    }

    const fixture &r6 = make_fixture("gr\xC3\xBC\xC3\x9F \xCE\xA9", "\xE2\x82\xAC owner", "256");
    // The second spelling starts with EF BB BF, the byte order mark in UTF-8, which must not count
    // as part of the password.
    for (const char *pw : {"gr\xC3\xBC\xC3\x9F \xCE\xA9", "\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F \xCE\xA9"}) {
        opened c(core, r6, pw);
        ASSERT_NE(c.sec, nullptr);
        EXPECT_EQ(key_hex(c.sec), r6.key);
        EXPECT_EQ(zep_bas_master_access(c.sec), 0);
    }
    // the owner password also in its WinAnsi reading
    for (const char *pw : {"\xE2\x82\xAC owner", "\x80 owner"}) {
        opened d(core, r6, pw);
        ASSERT_NE(d.sec, nullptr) << pw;
        EXPECT_EQ(key_hex(d.sec), r6.key);
        EXPECT_EQ(zep_bas_master_access(d.sec), 1);
    }
    // SASLprep maps the no-break space to a space, so it verifies too
    opened e(core, r6, "gr\xC3\xBC\xC3\x9F\xC2\xA0\xCE\xA9");
    EXPECT_NE(e.sec, nullptr);
    // a prohibited control character only fails the readings; an
    // unassigned code point (U+0378) fails the call
    opened g(core, r6, "gr\x07");
    // The control character gives a null record like a wrong password, while the code point in the
    // next case raises an error.
    EXPECT_EQ(g.sec, nullptr);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { opened h(core, r6, "x\xCD\xB8"); }, &msg), 1316) << msg;
}

TEST(SecurityLog, PasswordsStayOutOfTheLog) {
    // every reading is tried (the last one verifies) with the conversion
    // and the handler logging at their highest levels
    const fixture &r4 = make_fixture("Sesam\xC3\xA9", "owner", "128 --use-aes=y");
    const fixture &r6 = make_fixture("Sesam\xC3\xA9", "owner", "256");
    std::string log = tmpdir() + "/pw.log";
    {
        // The core ends with this block, so the log is complete before it is read.
        test_core c;
        zep_bas_set_logg_options(c, ("header=false classes={convert 5 text 5 warning 5} filename=" + log).c_str());
        for (const fixture *f : {&r4, &r6}) {
            opened s(c, *f, "Sesam\xC3\xA9");
            EXPECT_NE(s.sec, nullptr);
        }
    }
    std::string text = slurp(log);
    // Proves that the readings were tried and logged; without it, the check below would also pass
    // on an empty log.
    EXPECT_NE(text.find("verified with encoding unicode"), std::string::npos) << text;
    // Looks for the ASCII part alone, which has the same bytes in UTF-8, WinAnsi and
    // PDFDocEncoding, whatever becomes of the accented letter.
    EXPECT_EQ(text.find("Sesam"), std::string::npos) << text;
}

TEST_F(SecurityHandler, MixedDirectionPasswordOpensWithoutBidiCheck) {
    // Hebrew alef followed by a Latin letter: SASLprep's bidi rule refuses
    // it, so reading documents prepares passwords without that rule
    const char *pw = "\xD7\x90" "a1";
    const fixture &f = make_fixture(pw, "owner", "256");
    opened s(core, f, pw);
    ASSERT_NE(s.sec, nullptr);
    EXPECT_EQ(key_hex(s.sec), f.key);
    std::string msg;
    // The last argument switches the bidi rule: with 1 the password raises 1318, with 0 it comes
    // back unchanged.
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_password_uc(core, pw, -3, 1); }, &msg), 1318) << msg;
    char *plain = nullptr;
    EXPECT_EQ(raised(core, [&] { plain = zep_bas_convert_password_uc(core, pw, -3, 0); }), 0);
    EXPECT_STREQ(plain, pw);
}

TEST_F(SecurityHandler, LongPasswordIsCutTo127Bytes) {
    // the document is made with the cut password (qpdf writes long ones
    // uncut and then cannot open them itself)
    std::string pw(200, 'k');
    // The key can match just if the handler drops the last 73 of the 200 letters before it works
    // with the password.
    const fixture &f = make_fixture(pw.substr(0, 127), "owner", "256");
    opened s(core, f, pw.c_str());
    ASSERT_NE(s.sec, nullptr);
    EXPECT_EQ(key_hex(s.sec), f.key);
    // One letter fewer has to fail, which shows that the cut is not made before byte 127.
    opened t(core, f, pw.substr(0, 126).c_str());
    EXPECT_EQ(t.sec, nullptr);
}

TEST(SecurityPerms, EditedPermissionsDoNotLiftRestrictions) {
    const fixture &f = make_fixture("user", "owner", "256 --print=none --modify=none --extract=n");
    // -4 has all permission bits set. If qpdf had ignored the options, the edited /P below would
    // equal the real one and the test would show nothing.
    ASSERT_NE(f.p, -4);
    std::string log = tmpdir() + "/perms.log";
    {
        test_core c;
        zep_bas_set_logg_options(c, ("filename=" + log).c_str());
        {
            opened s(c, f, "user");
            ASSERT_NE(s.sec, nullptr);
            EXPECT_EQ(zep_bas_encrypt_get_permissions(s.sec), f.p);
        }
        {
            // /P edited to grant everything: the authenticated value wins
            opened s(c, f, "user", -4);
            ASSERT_NE(s.sec, nullptr);
            EXPECT_EQ(zep_bas_encrypt_get_permissions(s.sec), f.p);
        }
        {
            // no usable Perms block: opens, with every permission off
            opened s(c, f, "user", -4, 12);
            ASSERT_NE(s.sec, nullptr);
            // -3904 is 0xFFFFF0C0: the reserved bits stay set and the permission bits are cleared.
            // The -4 from the edited /P must not come through.
            EXPECT_EQ(zep_bas_encrypt_get_permissions(s.sec), -3904);
        }
    }
    std::string text = slurp(log);
    size_t warnings = 0;
    // The search goes on one character behind the last hit. Two warnings are expected, one for the
    // edited /P and one for the unusable Perms block; the first opening gives none.
    for (size_t at = text.find("Warning message 1312"); at != std::string::npos;
         at = text.find("Warning message 1312", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << text;
}

TEST_F(SecurityHandler, KeyLengthAbove128BitsIsRefusedForRevisionsTwoToFour) {
    const fixture &f = make_fixture("user", "owner", "128 --use-aes=n --force-V4");
    // 17 is the first length above 128 bits, 32 would suit revision 6, and -1 stands for a
    // negative length.
    for (int keylen : {17, 32, -1}) {
        opened s(core, f, "user", 0, 16, keylen);
        EXPECT_EQ(s.sec, nullptr) << keylen;
    }
    bytes u = f.u, o = f.o;
    u.resize(48), o.resize(48);
    // The helpers are given the same excessive length, 32 bytes for revision 4, with null for the
    // id and the values this revision lacks. They answer 0 and raise no error.
    EXPECT_EQ(zep_bas_empty_user(core, 4, 32, u.data(), nullptr, o.data(), f.p, nullptr, 0), 0);
    EXPECT_EQ(zep_bas_empty_owner(core, 4, 32, u.data(), nullptr, o.data(), nullptr, f.p, nullptr, 0), 0);
}

TEST_F(SecurityHandler, RecordCopiesAndKeyCallback) {
    const fixture &f = make_fixture("user", "owner", "128 --use-aes=y");
    opened s(core, f, "user");
    ASSERT_NE(s.sec, nullptr);
    // A copy in memory of its own, equal byte for byte, and freed apart from the original.
    bas_security *d = zep_bas_dup_cryptdata(core, s.sec);
    EXPECT_EQ(std::memcmp(d, s.sec, sizeof *d), 0);
    zep_bas_free(core, d);

    // Stands in for a caller that finds the key itself. It writes the key and the permission bits
    // into the buffers it is handed and returns 1 to accept or 0 to refuse.
    struct cb {
        static int ok(bas_core *, void *ctx, int, int, unsigned char key[32], uint32_t *perm) {
            key[0] = 0x5A;
            *perm = *static_cast<uint32_t *>(ctx);
            return 1;
        }
        static int fail(bas_core *, void *, int, int, unsigned char *, uint32_t *) { return 0; }
    };
    uint32_t perm = 0xFFFFF0C6u;  // bit 1 set: every permission
    // Bit 1, with the value 2, marks master access: it sets master and turns the permissions into
    // -4, whatever the other bits say.
    bas_security *r = zep_bas_init_decrypt_callback(core, 16, cb::ok, &perm, 1, 0, nullptr, 3, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->key[0], 0x5A);
    EXPECT_EQ(r->master, 1);
    EXPECT_EQ(r->p, -4);
    zep_bas_free(core, r);
    // The same value with bit 1 cleared: no master access, and the bits are kept as the callback
    // gave them.
    perm = 0xFFFFF0C4u;
    r = zep_bas_init_decrypt_callback(core, 16, cb::ok, &perm, 1, 0, nullptr, 3, 4);
    EXPECT_EQ(r->master, 0);
    EXPECT_EQ(r->p, static_cast<int32_t>(0xFFFFF0C4u));
    zep_bas_free(core, r);
    // A refusal by the callback gives no record.
    EXPECT_EQ(zep_bas_init_decrypt_callback(core, 16, cb::fail, nullptr, 1, 0, nullptr, 3, 4), nullptr);
}

// An empty document around an /Encrypt dictionary of ours, for qpdf.
std::string hexs(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string h = "<";
    for (size_t i = 0; i < n; ++i) {
        h += d[p[i] >> 4];
        h += d[p[i] & 15];
    }
    return h + ">";
}

// Writes the smallest document qpdf will read. Any revision other than 4 is written as revision 6,
// so a record passed in has to be one of these two. The values are copied from the record
// unchanged, which lets qpdf judge them on its own.
std::string write_pdf(const bas_security &s, const std::string &id, const std::string &name) {
    std::string enc;
    if (s.revision == 4)
        enc = "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /DocOpen "
              "/Length 16 >> >> /StmF /StdCF /StrF /StdCF /O " + hexs(s.o, 32) + " /U " + hexs(s.u, 32);
    else
        enc = "<< /Filter /Standard /V 5 /R 6 /Length 256 /CF << /StdCF << /CFM /AESV3 /AuthEvent /DocOpen "
              "/Length 32 >> >> /StmF /StdCF /StrF /StdCF /O " + hexs(s.o, 48) + " /U " + hexs(s.u, 48) +
              " /OE " + hexs(s.oe, 32) + " /UE " + hexs(s.ue, 32) + " /Perms " + hexs(s.perms, 16);
    // Left out otherwise, since an absent /EncryptMetadata means true.
    if (s.plainmeta) enc += " /EncryptMetadata false";
    enc += " /P " + std::to_string(s.p) + " >>";
    // The position in this list plus 1 is the object number: catalog 1, page tree 2, encryption
    // dictionary 3. The references in the texts, the "0 4" of the xref table and /Size 4 depend on
    // it.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", enc};
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objs.size(); ++i) {
        // Taken before the object is appended, so it is the offset of its first byte: 9 for the
        // first one, right behind the header line.
        offs.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t o : offs) {
        std::string n = std::to_string(o);
        // An xref entry has to be exactly 20 bytes long. The offset is filled up to 10 digits, so
        // 9 becomes 0000000009, and the blank before the newline counts as well.
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    std::string idh = hexs(reinterpret_cast<const unsigned char *>(id.data()), id.size());
    pdf += "trailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R /ID [" + idh + idh + "] >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::string path = tmpdir() + "/" + name;
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before qpdf opens it.
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
}

class SecurityOutput : public core_fixture {};

TEST_F(SecurityOutput, PasswordsAreWinAnsiUnlessMarkedAsUtf8) {
    const std::string id = "fedcba9876543210";
    bas_bs *idbs = zep_bas_bs_new(core);
    zep_bas_bs_write(idbs, id.data(), id.size());
    for (int compat : {170, 174}) {
        SCOPED_TRACE(compat);
        // The bytes are WinAnsi: 0xE9 is an accented e and 0x80 the euro sign. qpdf is given the
        // same passwords in UTF-8 below and has to reach the same key.
        bas_security *s = zep_bas_init_encrypt(core, idbs, 0, "\xE9t\xE9", "\x80 owner", 0, compat, 0, 0);
        ASSERT_NE(s, nullptr);
        std::string path = write_pdf(*s, id, "ansi" + std::to_string(compat) + ".pdf");
        std::string shown = run("qpdf --show-encryption-key --show-encryption --password='\xC3\xA9t\xC3\xA9' " + path +
                                " 2>&1");
        EXPECT_NE(shown.find("Encryption key = " + key_hex(s)), std::string::npos) << shown;
        shown = run("qpdf --show-encryption --password='\xE2\x82\xAC owner' " + path + " 2>&1");
        EXPECT_NE(shown.find("Supplied password is owner password"), std::string::npos) << shown;
        zep_bas_free(core, s);
    }
    zep_bas_bs_delete(idbs);
    // a character PDFDocEncoding lacks: WinAnsi 0x81 is unassigned, U+0394
    // has no byte; the message never shows the password
    for (const char *pw : {"ab\x81", "\xEF\xBB\xBF\xCE\x94" "elta"}) {
        std::string msg;
        int err = raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 0, pw, "owner", 0, 170, 0, 0); }, &msg);
        EXPECT_NE(err, 0) << msg;
        // Neither the offending byte 81 nor the code point 394 may appear, since either would give
        // away part of the password.
        EXPECT_EQ(msg.find("81"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("394"), std::string::npos) << msg;
        if (pw[0] == 'a') EXPECT_EQ(err, 1310) << msg;
        else EXPECT_EQ(msg.rfind("Password: ", 0), 0u) << msg;
    }
}

TEST(SecurityPassword, PdfDocPreparation) {
    test_core core;
    // The last argument of the call below is 0, so a character without a place in PDFDocEncoding
    // becomes a space. In the first row the euro sign moves from 0x80 to 0xA0, while 0xE9 is the
    // same in both encodings. The encoding -7 is taken as WinAnsi, but 6 raises an error further
    // down.
    const struct {
        const char *in;
        int encoding;
        const char *out;
    } cases[] = {
        {"\x80uro \xE9", 0, "\xA0uro \xE9"},       // WinAnsi
        {"\x80uro", -7, "\xA0uro"},                 // invalid code: WinAnsi
        {"\x8Et\x8E\xA7", 1, "\xE9t\xE9\xDF"},        // MacRoman
        {"\xC1\x82\x40\x10", 2, "Ab  "},           // EBCDIC; below 0x40 a space
        {"a\x01" "b\x81", 0, "a b "},                  // control and unassigned: spaces
        {"\xC3\xA9\xE2\x82\xAC\xCE\x94", -3, "\xE9\xA0 "}, // UTF-8; no byte for U+0394
        {"\xEF\xBB\xBF\xC3\xA9\x16", 0, "\xE9 "},    // marked UTF-8; below 0x18 a space
        {"", 0, ""},
        {"\xEF\xBB\xBF", -3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char *out = nullptr;
        ASSERT_EQ(raised(core, [&] { out = zep_bas_convert_password_pdfdoc(core, c.in, c.encoding, 0); }), 0);
        EXPECT_STREQ(out, c.out);
        // The result belongs to the caller and is released through the core that made it.
        zep_bas_free_tmp(core, out);
    }
    std::string msg;
    // With 1 as the last argument the control character is not replaced but raises an error that
    // names the encoding.
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_password_pdfdoc(core, "x\x01", 2, 1); }, &msg), 1310);
    EXPECT_NE(msg.find("ebcdic"), std::string::npos) << msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_password_pdfdoc(core, "x", 6, 0); }), 1920);
    // ill-formed UTF-8 fails the reading with the prefix, without its bytes
    EXPECT_NE(raised(core, [&] { zep_bas_convert_password_pdfdoc(core, "a\xC3(", -3, 0); }, &msg), 0);
    EXPECT_EQ(msg.rfind("Password: ", 0), 0u) << msg;
}

TEST_F(SecurityOutput, RecordsOpenWithOurHandlerAndWithQpdf) {
    const std::string id = "0123456789abcdef";
    bas_bs *idbs = zep_bas_bs_new(core);
    zep_bas_bs_write(idbs, id.data(), id.size());
    struct {
        int compat;
        int revision;
        int restrictions;
        int plainmeta;
    } cases[] = {{170, 4, 0, 0}, {173, 4, 0x10, 1}, {174, 6, 0, 0}, {200, 6, 0x4, 1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.compat);
        // output passwords are WinAnsi unless marked as UTF-8
        bas_security *s = zep_bas_init_encrypt(core, idbs, 0, "user", "\xEF\xBB\xBFowner \xC3\xA9", c.restrictions,
                                               c.compat, c.plainmeta, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->revision, c.revision);
        EXPECT_EQ(s->algorithm, c.revision == 4 ? BAS_CRYPT_AES_128 : BAS_CRYPT_AES_256_R6);
        // Restrictions are bits taken out of -4, where all permissions are on: 0x10 gives -20 and
        // 0x4 gives -8.
        EXPECT_EQ(s->p, -4 & ~c.restrictions);
        // The owner password was marked as UTF-8 when the record was made, yet opens here without
        // the mark, because reading tries several encodings.
        for (const char *pw : {"user", "owner \xC3\xA9"}) {
            bas_security *d = zep_bas_init_decrypt(core, pw, s->revision, s->keylen, s->u, s->ue, s->o, s->oe,
                                                   s->perms, 16, s->p, idbs, s->plainmeta, 0, nullptr, 0, s->algorithm);
            ASSERT_NE(d, nullptr) << pw;
            EXPECT_EQ(std::memcmp(d->key, s->key, static_cast<size_t>(s->keylen)), 0);
            // Of the two passwords just the owner's starts with o, so this expects master access
            // for that one alone.
            EXPECT_EQ(d->master, pw[0] == 'o');
            zep_bas_free(core, d);
        }
        std::string path = write_pdf(*s, id, "out" + std::to_string(c.compat) + ".pdf");
        std::string shown = run("qpdf --show-encryption-key --show-encryption --password=user " + path + " 2>&1");
        // qpdf is the independent check: a fault shared by our writing and reading would pass the
        // loop above but not this.
        EXPECT_NE(shown.find("Encryption key = " + key_hex(s)), std::string::npos) << shown;
        EXPECT_NE(shown.find("P = " + std::to_string(s->p)), std::string::npos) << shown;
        // qpdf must also find nothing to complain about in the file or its permission values.
        EXPECT_EQ(shown.find("WARNING"), std::string::npos) << shown;
        shown = run("qpdf --show-encryption --password='owner \xC3\xA9' " + path + " 2>&1");
        EXPECT_NE(shown.find("Supplied password is owner password"), std::string::npos) << shown;
        zep_bas_free(core, s);
    }
    zep_bas_bs_delete(idbs);
}

TEST_F(SecurityOutput, PasswordRulesAndChoices) {
    // Without passwords and restrictions there is nothing to encrypt, so the result is null and no
    // error. Two empty strings count the same and do not fall under the rule against equal
    // passwords.
    EXPECT_EQ(zep_bas_init_encrypt(core, nullptr, 0, nullptr, nullptr, 0, 170, 0, 0), nullptr);
    EXPECT_EQ(zep_bas_init_encrypt(core, nullptr, 0, "", "", 0, 170, 0, 0), nullptr);
    std::string msg;
    // A user password needs an owner password beside it, and so do restrictions, as the next case
    // shows; otherwise nothing would guard them.
    EXPECT_EQ(raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 0, "user", nullptr, 0, 170, 0, 0); }, &msg), 1302);
    EXPECT_EQ(raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 0, nullptr, nullptr, 4, 170, 0, 0); }), 1302);
    EXPECT_EQ(raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 0, "same", "same", 0, 170, 0, 0); }), 1300);
    EXPECT_EQ(raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 0, "u", "o", 0, 150, 0, 0); }), 1926);
    EXPECT_EQ(raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 2, "u", "o", 0, 170, 0, 0); }), 1926);
    // PDF 2.0 keeps extraction for accessibility
    EXPECT_EQ(raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 0, "u", "o", 0x200, 200, 0, 0); }), 1926);
    // a password SASLprep refuses: the record is freed (the leak check sees it)
    EXPECT_EQ(raised(core, [&] { zep_bas_init_encrypt(core, nullptr, 11, "u\x07", "o", 0, 170, 0, 0); }), 1314);

    // The last argument asks for the ef_only form, which gives a record even without passwords.
    // Its permissions are -4 without 0x400, that is -1028, and plainmeta is set although 0 was
    // passed for it.
    bas_security *ef = zep_bas_init_encrypt(core, nullptr, 0, nullptr, nullptr, 0, 170, 0, 1);
    ASSERT_NE(ef, nullptr);
    EXPECT_EQ(ef->p, -1028);
    EXPECT_EQ(ef->plainmeta, 1);
    EXPECT_EQ(ef->ef_only, 1);
    zep_bas_free(core, ef);
}

}  // namespace
