/*
 * Tests ICC profile handling against lcms2's own answers, on ghostscript's installed profiles and
 * on small profiles built here byte by byte. make_profile lays out header, tag table and tag data
 * from the payloads that desc_tag and mluc_tag produce, and tests then damage chosen bytes of the
 * result. IccProfile::describe runs open, read, query and cleanup in that order, while lcms_id and
 * our_id bring the IDs of lcms2 and of the tested code into one comparable 16-byte string. Results
 * are judged by error number, log text and returned strings.
 */
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <lcms2.h>

#include "core/bas_logg.h"
#include "pdfsupport/bas_crypt.h"
#include "pdfsupport/bas_icc.h"
#include "tests/support/zep_alloc.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::vector<unsigned char>;

// ghostscript's profiles (Debian libgs-common)
const std::string gs_dir = "/usr/share/color/icc/ghostscript/";

// A file that cannot be opened gives an empty vector and no error, so a missing file shows up in
// the caller's later checks.
bytes read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Big-endian, as ICC stores its numbers: 0x04300000 becomes 04 30 00 00. It overwrites in place
// without a bounds check, so b must already hold at + 4 bytes.
void put32(bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void append(bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

// A display RGB profile with the given tags (signature, data), each padded
// to four bytes.
bytes make_profile(const std::vector<std::pair<std::string, bytes>> &tags) {
    // 128 bytes of header, four for the tag count and 12 per table entry, zeroed. With one tag the
    // tag data therefore starts at 144.
    bytes p(128 + 4 + 12 * tags.size(), 0);
    // Profile version 4.3.
    put32(p, 8, 0x04300000);
    // Three four-byte fields in one copy: device class at 12, colour space at 16 and connection
    // space at 20.
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    std::memcpy(&p[36], "acsp", 4);
    put32(p, 128, static_cast<uint32_t>(tags.size()));
    // The padding comes before the offset is taken, so p.size() is the aligned place where this
    // tag's data will land. The size written is that of the unpadded data.
    for (size_t i = 0; i < tags.size(); ++i) {
        while (p.size() % 4) p.push_back(0);
        size_t e = 132 + 12 * i;
        std::memcpy(&p[e], tags[i].first.data(), 4);
        put32(p, e + 4, static_cast<uint32_t>(p.size()));
        put32(p, e + 8, static_cast<uint32_t>(tags[i].second.size()));
        p.insert(p.end(), tags[i].second.begin(), tags[i].second.end());
    }
    while (p.size() % 4) p.push_back(0);
    // Comes last because the total length, final padding included, is known only now. A profile
    // with desc_tag("Test") ends at 144 + 95 = 239 and is padded to 240.
    put32(p, 0, static_cast<uint32_t>(p.size()));
    return p;
}

// Builds the version 2 text description: signature, four reserved bytes, character count, ASCII
// text with its zero, then 78 zero bytes for the two other parts. "Test" gives 12 + 5 + 78 = 95
// bytes.
bytes desc_tag(const std::string &ascii) {
    bytes t;
    append(t, "desc");
    t.resize(8, 0);
    t.resize(12, 0);
    // The count includes the terminating zero, so an empty text is stored with count 1, not 0.
    put32(t, 8, static_cast<uint32_t>(ascii.size() + 1));
    append(t, ascii);
    t.push_back(0);
    t.resize(t.size() + 4 + 4 + 2 + 1 + 67, 0);  // empty Unicode and ScriptCode parts
    return t;
}

// 'mluc' with one record per text (UTF-16BE given as bytes)
bytes mluc_tag(const std::vector<std::string> &texts) {
    // Header of 16 bytes, then the 12-byte records, then the strings. Two passes over texts are
    // needed because the records stand before the strings they point to.
    bytes t;
    append(t, "mluc");
    t.resize(16, 0);
    put32(t, 8, static_cast<uint32_t>(texts.size()));
    put32(t, 12, 12);
    // The first string follows the last record: with two texts that is 16 + 24 = 40. Offsets count
    // from the start of the tag, not of the profile.
    size_t off = 16 + 12 * texts.size();
    for (const auto &s : texts) {
        bytes r(12, 0);
        std::memcpy(&r[0], "enUS", 4);
        // The length is in bytes, so "First" is stored as 10.
        put32(r, 4, static_cast<uint32_t>(s.size()));
        put32(r, 8, static_cast<uint32_t>(off));
        off += s.size();
        t.insert(t.end(), r.begin(), r.end());
    }
    for (const auto &s : texts) append(t, s);
    return t;
}

// High byte first. Surrogates go through unit by unit, so a lone one can be written on purpose.
std::string utf16be(const std::u16string &s) {
    std::string r;
    for (char16_t c : s) {
        r.push_back(static_cast<char>(c >> 8));
        r.push_back(static_cast<char>(c & 0xFF));
    }
    return r;
}

// Adds the read sequence for descriptions to the core that core_fixture provides.
class IccProfile : public core_fixture {
protected:
    // Reads a profile as the object-path queries do; the description or
    // the error number.
    int describe(const bytes &data, std::string *desc, bool want_text = true) {
        bas_icc_profile p{};
        p.profile_data = data.data();
        // The memory file reads the caller's block in place, as the MemoryFile test shows with
        // cur, so data has to outlive p.
        p.icm_file = zep_bas_new_icmFileMem(core, data.data(), data.size());
        p.icm_alloc = zep_bas_new_bas_icmAlloc(core);
        p.icc = zep_bas_new_icc_a(core, p.icm_alloc);
        int rc = zep_bas_icc_read(p.icc, p.icm_file);
        if (rc == 0) {
            char *text = nullptr;
            int len = -1;
            // The text pointer is passed as null when the caller only asks whether a usable
            // description exists; the return code must come out the same.
            rc = zep_bas_get_icc_profile_desc(core, &p, want_text ? &text : nullptr, &len);
            if (text) {
                desc->assign(text, static_cast<size_t>(len));
                zep_bas_free(core, text);
            }
        }
        // Reached after a failed read too, so the parts of p are released on each path. The text
        // has been copied and freed by then.
        zep_bas_cleanup_icc(&p);
        return rc;
    }
};

// lcms2 hashes its own rewriting of the profile, which stamps its CMM and
// creator signatures: compared on a copy with those stamped, and only when
// lcms2 writes the profile back unchanged.
std::string lcms_id(bytes data) {
    // data is a copy, so the stamps at 4 and 80 do not reach the caller. A caller comparing with
    // our_id has to stamp its own bytes in the same way.
    std::memcpy(&data[4], "lcms", 4);
    std::memcpy(&data[80], "lcms", 4);
    cmsHPROFILE h = cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size()));
    if (!h) return "";
    // Room for a rewriting that comes out somewhat longer than the input.
    bytes out(data.size() + 1024);
    cmsUInt32Number n = static_cast<cmsUInt32Number>(out.size());
    bool same = cmsSaveProfileToMem(h, out.data(), &n) &&
                std::memcmp(out.data(), data.data(), data.size()) == 0;
    if (!same) {
        cmsCloseProfile(h);
        // Neither this word nor the empty string for a profile lcms2 cannot open is 16 characters
        // long, so they cannot be taken for an ID.
        return "rewritten";
    }
    // Puts the computed ID into the header held by h, from where the next call fetches it.
    cmsMD5computeID(h);
    unsigned char id[16];
    cmsGetHeaderProfileID(h, id);
    cmsCloseProfile(h);
    return std::string(reinterpret_cast<char *>(id), 16);
}

// Same form as lcms_id. The length is given explicitly because an ID may contain zero bytes.
std::string our_id(bas_core *core, const bytes &data) {
    unsigned char id[16];
    zep_bas_compute_icc_id(core, "p", 0, data.data(), data.size(), id);
    return std::string(reinterpret_cast<char *>(id), 16);
}

// Each installed profile has to pass the check, give the same description as lcms2 and, where
// lcms2 leaves its bytes alone, the same ID. The expectations after the loop then work on two
// known files.
TEST_F(IccProfile, GhostscriptProfiles) {
    DIR *dir = opendir(gs_dir.c_str());
    if (!dir) GTEST_SKIP() << "libgs-common is not installed";
    // readdir gives no fixed order; the set makes the runs go through the names sorted.
    std::set<std::string> names;
    while (dirent *e = readdir(dir)) {
        std::string n = e->d_name;
        // The length test comes first so that n.size() - 4 cannot wrap on short names; it also
        // drops a file called just ".icc".
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".icc") == 0) names.insert(n);
    }
    closedir(dir);
    ASSERT_FALSE(names.empty());
    int v2 = 0, v4 = 0;
    size_t compared = 0;
    for (const auto &n : names) {
        SCOPED_TRACE(n);
        bytes d = read_file(gs_dir + n);
        EXPECT_EQ(zep_bas_check_icc_profile(core, d.data(), d.size()), 1);
        std::string desc;
        ASSERT_EQ(describe(d, &desc), 0);
        // lcms2's own reading of the description (ASCII in all of them)
        cmsHPROFILE h = cmsOpenProfileFromMem(d.data(), static_cast<cmsUInt32Number>(d.size()));
        ASSERT_NE(h, nullptr);
        char buf[256] = {};
        cmsGetProfileInfoASCII(h, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, buf, sizeof buf);
        (cmsGetEncodedICCversion(h) >= 0x4000000 ? v4 : v2)++;
        cmsCloseProfile(h);
        EXPECT_EQ(desc, buf);
        std::string theirs = lcms_id(d);
        if (theirs != "rewritten") {
            // The same stamps that lcms_id put on its copy; without them the two hashes would
            // cover different header bytes.
            std::memcpy(&d[4], "lcms", 4);
            std::memcpy(&d[80], "lcms", 4);
            EXPECT_EQ(our_id(core, d), theirs);
            ++compared;
        }
    }
    // At most one profile may drop out as rewritten, else the ID comparison would prove little.
    // names is not empty here, so the subtraction cannot wrap.
    EXPECT_GE(compared, names.size() - 1);
    // lcms2 agrees that the rendering intent does not count. It clears the
    // device attributes (56-63) where ICC.1 clears the flags (44-47): the
    // flags are compared with our own ID only.
    bytes d = read_file(gs_dir + "srgb.icc");
    std::string id = lcms_id(d);
    std::memcpy(&d[4], "lcms", 4);
    std::memcpy(&d[80], "lcms", 4);
    d[67] = 2;  // saturation
    EXPECT_EQ(lcms_id(d), id);
    EXPECT_EQ(our_id(core, d), id);
    d[47] = 3;  // flags: embedded, not independent
    EXPECT_EQ(our_id(core, d), id);
    // Both major versions have to occur, as they store the description in different tag types.
    EXPECT_GT(v2, 0);
    EXPECT_GT(v4, 0);
    std::string desc;
    // Reads the file afresh, since d has been patched by now.
    ASSERT_EQ(describe(read_file(gs_dir + "srgb.icc"), &desc), 0);
    EXPECT_EQ(desc, "Artifex Software sRGB ICC Profile");  // v2 'desc'
    ASSERT_EQ(describe(read_file(gs_dir + "ps_rgb.icc"), &desc), 0);
    EXPECT_EQ(desc, "Artifex PS RGB Profile");  // v4 'mluc'
}

// Each row spoils a sound profile in one respect and must give 0 and one warning 1964. The sound
// one is checked under the same log, so a warning for it would upset the count as well.
TEST_F(IccProfile, BrokenProfilesWarn1964) {
    bytes good = make_profile({{"desc", desc_tag("Test")}});
    bytes many_tags;
    {
        // 101 tags of four bytes each; the message expected below quotes this number.
        std::vector<std::pair<std::string, bytes>> tags(101, {"zzzz", bytes(4, 0)});
        many_tags = make_profile(tags);
    }
    // The header still states 240 bytes while 232 are left, and the tag's data now ends past the
    // end.
    bytes truncated(good.begin(), good.end() - 8);
    bytes no_acsp = good;
    no_acsp[36] = 'x';
    bytes tag_outside = good;
    // Offset 140 is the size field of the first table entry: 65536 bytes claimed in a profile of
    // 240.
    put32(tag_outside, 132 + 8, 0x10000);
    bytes table_outside = good;
    // A table of 50 entries would reach to 132 + 600 = 732, far past the end.
    put32(table_outside, 128, 50);
    struct row {
        const char *what;
        bytes data;
    } rows[] = {{"short", bytes(good.begin(), good.begin() + 100)},
                {"truncated", truncated},
                {"more than 100 tags", many_tags},
                {"no acsp", no_acsp},
                {"tag outside", tag_outside},
                {"table outside", table_outside},
                {"empty", {}}};
    log_file log(core, "warning 1");
    EXPECT_EQ(zep_bas_check_icc_profile(core, good.data(), good.size()), 1);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(zep_bas_check_icc_profile(core, r.data.data(), r.data.size()), 0);
    }
    std::string text = log.text();
    size_t n = 0;
    for (size_t p = text.find("1964"); p != std::string::npos; p = text.find("1964", p + 1)) ++n;
    EXPECT_EQ(n, std::size(rows)) << text;
    EXPECT_NE(text.find("Error while parsing ICC profile (too many tags (101))"), std::string::npos)
        << text;
}

TEST_F(IccProfile, LcmsRefusalGivesItsText) {
    // passes the structural check; lcms2 refuses the device class and its
    // text becomes the parameter of BAS_E_ERROR_WHILE_PARSING
    bytes p = make_profile({{"desc", desc_tag("x")}});
    // Replaces the device class alone; colour space and connection space from 16 on stay valid.
    std::memcpy(&p[12], "\xff\xff\xff\xff", 4);
    log_file log(core, "warning 1");
    EXPECT_EQ(zep_bas_check_icc_profile(core, p.data(), p.size()), 0);
    EXPECT_NE(log.text().find("Error while parsing ICC profile (Unsupported device class"),
              std::string::npos)
        << log.text();
}

TEST_F(IccProfile, Descriptions) {
    // The record's length covers all 14 bytes, but the text has to end at the zero unit, so "xx"
    // must not appear.
    std::string two = utf16be(u"First") + std::string(2, '\0') + "xx";
    // 1965 stands for no usable description and 1966 for a tag of the wrong type. Results are
    // UTF-8: Latin-1 E9 becomes C3 A9, a surrogate pair becomes one four-byte character, and a
    // lone surrogate becomes U+FFFD.
    struct row {
        const char *what;
        bytes profile;
        int rc;
        std::string text;
    } rows[] = {
        {"desc", make_profile({{"desc", desc_tag("Plain")}}), 0, "Plain"},
        {"desc Latin-1", make_profile({{"desc", desc_tag("caf\xe9")}}), 0, "caf\xc3\xa9"},
        {"mluc first record, cut at a zero unit",
         make_profile({{"desc", mluc_tag({two, utf16be(u"Second")})}}), 0, "First"},
        {"mluc surrogates",
         make_profile({{"desc", mluc_tag({utf16be(u"\U0001F600\xD800z")})}}), 0,
         "\xF0\x9F\x98\x80\xEF\xBF\xBDz"},
        {"no desc", make_profile({{"cprt", desc_tag("c")}}), 1965, ""},
        {"empty desc", make_profile({{"desc", desc_tag("")}}), 1965, ""},
        {"mluc without records", make_profile({{"desc", mluc_tag({})}}), 1965, ""},
        {"mluc record outside", [] {
             bytes t = mluc_tag({utf16be(u"abc")});
             // Offset 24 is the string offset in the first record, 16 + 8. 1000 lies far beyond
             // this 34-byte tag.
             put32(t, 24, 1000);
             return make_profile({{"desc", t}});
         }(), 1965, ""},
        {"text", make_profile({{"desc", [] {
                                    bytes t;
                                    append(t, "text");
                                    t.resize(8, 0);
                                    append(t, "Some text");
                                    t.push_back(0);
                                    return t;
                                }()}}),
         1966, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Clears the previous row's error, so that the number read below belongs to this row.
        zep_bas_init_errnum(core);
        std::string desc;
        EXPECT_EQ(describe(r.profile, &desc), r.rc);
        EXPECT_EQ(desc, r.text);
        // a message with each failure: the object-path queries keep it
        EXPECT_EQ(zep_bas_get_errnum(core), r.rc);
        // no string wanted: a test for a usable description
        EXPECT_EQ(describe(r.profile, &desc, false), r.rc);
    }
    zep_bas_init_errnum(core);
    std::string desc;
    // Takes the last row, so the "text" case has to stay at the end of the table.
    describe(rows[std::size(rows) - 1].profile, &desc);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "ICC profile description tag has wrong type");
}

TEST_F(IccProfile, IdIgnoresFlagsIntentAndOwnId) {
    bytes p = make_profile({{"desc", desc_tag("Some profile")}});
    std::string base = our_id(core, p);
    // Rows marked true lie in the flags (44-47), the intent (64-67) and the stored ID (84-99), at
    // both ends of each field. Those marked false lie directly next to such a field and must
    // change the ID.
    struct row {
        size_t at;
        bool same;
    } rows[] = {{44, true}, {47, true}, {64, true}, {67, true}, {84, true}, {99, true},
                {43, false}, {48, false}, {68, false}, {100, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.at);
        bytes q = p;
        // XOR with a nonzero value changes the byte whatever it held.
        q[r.at] ^= 0x5A;
        EXPECT_EQ(our_id(core, q) == base, r.same);
    }
    // a short block: MD5 of all of it
    bytes shortp(p.begin(), p.begin() + 50);
    // 50 bytes do not fill a header, yet they include the flags at 44-47. Here these are hashed as
    // they stand, unlike in a full profile.
    unsigned char want[16];
    bas_md5_ctx md5;
    zep_bas_MD5_Init(&md5);
    zep_bas_MD5_Update(&md5, shortp.data(), 50);
    zep_bas_MD5_Final(want, &md5);
    EXPECT_EQ(our_id(core, shortp), std::string(reinterpret_cast<char *>(want), 16));
}

TEST_F(IccProfile, ModifiedIdWarnsOnlyWithImageLogging) {
    bytes p = make_profile({{"desc", desc_tag("Some profile")}});
    // Makes the stored ID nonzero and wrong. The computed ID does not depend on bytes 84-99, so it
    // stays the same.
    p[90] = 1;
    unsigned char id[16];
    {
        log_file log(core, "warning 1");
        zep_bas_compute_icc_id(core, "P", 1, p.data(), p.size(), id);
        EXPECT_EQ(log.text().find("1800"), std::string::npos);
    }
    log_file log(core, "warning 1 image 2");
    zep_bas_compute_icc_id(core, "P", 1, p.data(), p.size(), id);
    std::string text = log.text();
    EXPECT_NE(text.find("ICC profile in 'P' has been modified (invalid checksum)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Computed ICC profile id"), std::string::npos) << text;
    // the correct ID or none at all: no warning
    std::memcpy(&p[84], id, 16);
    zep_bas_compute_icc_id(core, "Q", 0, p.data(), p.size(), id);
    std::memset(&p[84], 0, 16);
    zep_bas_compute_icc_id(core, "R", 0, p.data(), p.size(), id);
    // Neither of the last two calls may add a line to the log.
    EXPECT_EQ(log.text(), text);
}

TEST_F(IccProfile, MemoryFile) {
    const unsigned char block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    bas_icmFileMem *f = zep_bas_new_icmFileMem(core, block, sizeof block);
    // The block has 10 bytes, so offset 10 is already refused; 1 means failure and 0 success.
    EXPECT_EQ(f->seek(f, 10), 1);
    EXPECT_EQ(f->seek(f, 0xFFFFFFFFu), 1);
    EXPECT_EQ(f->cur, block);
    EXPECT_EQ(f->seek(f, 5), 0);
    unsigned char buf[10] = {};
    // Five bytes remain from offset 5, enough for two items of two bytes; the odd byte stays
    // unread and cur stops at 9.
    EXPECT_EQ(f->read(f, buf, 2, 4), 2u);  // whole items only
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[3], 8);
    EXPECT_EQ(f->cur, block + 9);
    // An item size of 0 yields no items and must not be divided by.
    EXPECT_EQ(f->read(f, buf, 0, 4), 0u);
    EXPECT_EQ(f->read(f, buf, 2, 1), 0u);
    EXPECT_EQ(f->read(f, buf, 1, 5), 1u);
    f->del(f);
}

TEST_F(IccProfile, TypenamesAndChannels) {
    EXPECT_STREQ(zep_bas_icc_get_profile_typename(core, 4), "CMYK");
    EXPECT_STREQ(zep_bas_icc_get_profile_typename(core, 5), "n-colorant");
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_icc_get_profile_typename(core, 6); }, &msg), 1926);
    EXPECT_NE(msg.find("kq_icclib"), std::string::npos) << msg;
    EXPECT_EQ(zep_bas_number_ColorSpaceSignature(cmsSigGrayData), 1);
    EXPECT_EQ(zep_bas_number_ColorSpaceSignature(cmsSigLabData), 3);
    EXPECT_EQ(zep_bas_number_ColorSpaceSignature(cmsSigCmykData), 4);
    EXPECT_EQ(zep_bas_number_ColorSpaceSignature(cmsSigMCHAData), 10);
    // An unknown signature gives 0 channels and raises nothing.
    EXPECT_EQ(zep_bas_number_ColorSpaceSignature(0x41424344u), 0);
}

// Refuses the k-th block that lcms2 asks for.
TEST(IccProfileMemory, ExhaustedAllocatorRaises1000AfterLcms) {
    bytes p = make_profile({{"desc", desc_tag("Some profile")}, {"cprt", desc_tag("c")}});
    // A first run that is allowed to succeed counts the allocations; the loop below repeats it and
    // refuses one of them per round.
    counting_alloc probe("bas_icmAlloc");
    {
        test_core c(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free,
                    &probe);
        EXPECT_EQ(zep_bas_check_icc_profile(c, p.data(), p.size()), 1);
    }
    // Without an allocation the loop would run zero times and the test would pass without testing.
    ASSERT_GT(probe.allocs, 0u);
    for (size_t k = 1; k <= probe.allocs; ++k) {
        SCOPED_TRACE(k);
        counting_alloc ac("bas_icmAlloc");
        ac.fail_at = k;
        // A new core per round, so nothing left from one failure can affect the next.
        test_core c(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free, &ac);
        int rc = -1;
        EXPECT_EQ(raised(c, [&] { rc = zep_bas_check_icc_profile(c, p.data(), p.size()); }), 1000);
    }
}

}  // namespace
