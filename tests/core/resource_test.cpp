// Resource categories, the resource file, the search path and opening files
// by search.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "core/bas_textfile.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

// HOME points elsewhere for one test; the resource file of the
// environment is switched off.
struct scoped_env {
    std::string name;
    std::string old;
    // Tells an unset variable from one set to an empty string: getenv returns null just for the
    // first, and the destructor must then unset the name again.
    bool had;
    scoped_env(const char *n, const char *value) : name(n) {
        const char *o = std::getenv(n);
        had = o != nullptr;
        // Copied before setenv or unsetenv runs, since either may change the storage that getenv
        // pointed to.
        if (had) old = o;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Every core of these tests starts without the user's home and resource
// file, so that what the machine holds there does not count.
class Resource : public ::testing::Test {
protected:
    // The order of these members matters. The directory has to exist before h takes its path, and
    // both variables have to be in place before the core is made. Destruction runs backwards: the
    // core goes first, then the old environment returns, then the directory goes.
    temp_dir home;
    scoped_env h{"HOME", home.path.c_str()};
    scoped_env r{"ZEPRESOURCEFILE", nullptr};
    test_core tc;
    bas_core *core = tc;

    // Opens a file by search and closes it at once, so that a test can compare the path that won.
    // An empty result means the open failed; errnum, if given, gets 0 or the core's error number.
    // The trailing space of "CMap " separates it from the next word in messages: "Couldn't open
    // CMap file".
    std::string found_name(const char *name, int flags, int *errnum = nullptr) {
        char found[BAS_FILENAME_BUFSIZE];
        bas_file *f = zep_bas_fsearch_fopen(core, name, found, sizeof found, "CMap ", flags);
        if (errnum) *errnum = f ? 0 : zep_bas_get_errnum(core);
        if (!f) return "";
        zep_bas_fclose(f);
        return found;
    }
};

TEST_F(Resource, ResourceFileSections) {
    // Lines before the first lone dot are a header. Behind a dot comes a category name, then its
    // entries. "Fonts" is no known category, so its section is passed over without an error. In
    // the file the Percent line holds a single backslash, which keeps the percent sign from
    // starting a comment.
    const std::string upr = home.put("a.upr",
                                     "header line\n"
                                     ".\n"
                                     "FontOutline\n"
                                     "Helvetica = /fonts/h.ttf\n"
                                     "% a comment\n"
                                     "Percent=50\\%.ttf\n"
                                     ".\n"
                                     "Fonts\n"
                                     "Skipped=x.ttf\n"
                                     ".\n"
                                     "SearchPath\n"
                                     "/opt/fonts\n");
    // Setting the name raises nothing even if the file is faulty or absent, as ResourceFileErrors
    // shows; the reading and its errors come with the next lookup.
    zep_bas_set_resourcefile(core, upr.c_str());
    EXPECT_STREQ(zep_bas_find_resource(core, "FontOutline", "Helvetica"), "/fonts/h.ttf");
    EXPECT_STREQ(zep_bas_find_resource(core, "fontoutline", "Percent"), "50%.ttf");
    EXPECT_EQ(zep_bas_find_resource(core, "FontOutline", "Skipped"), nullptr);
    // the file's entries come after the defaults: tried first
    const int last = access("/usr/local", X_OK) == 0 ? 15 : 8;
    // Seven default directories come from HOME and seven more from /usr/local if that exists, so
    // the file's one entry is number 15 or 8, counted from 1.
    EXPECT_STREQ(zep_bas_find_resource_nr(core, "SearchPath", last), "/opt/fonts");
}

// The resource file follows the text-file rules: backslash runs before a
// '%' and at the line end count in pairs, and a physical line is cut after
// 1023 bytes.
TEST_F(Resource, ResourceFileTextRules) {
    // With the C++ escapes taken off, Pair has two backslashes before the percent sign: an even
    // run, both kept, and the comment starts. Odd has three, and its value keeps one backslash and
    // the percent sign. Even has two at the line end, so Next stays an entry of its own. "Long="
    // and 1018 letters make 5 + 1018 = 1023 bytes, so the cut falls right before "Cut=e.ttf",
    // which is read as a new line.
    const std::string upr = home.put("rules.upr", ".\nFontOutline\n"
                                                  "Pair=a\\\\% the comment starts behind the pair\n"
                                                  "Odd=b\\\\\\%c\n"
                                                  "Even=c\\\\\n"
                                                  "Next=d.ttf\n"
                                                  "Long=" + std::string(1018, 'x') + "Cut=e.ttf\n");
    zep_bas_set_resourcefile(core, upr.c_str());
    EXPECT_STREQ(zep_bas_find_resource(core, "FontOutline", "Pair"), "a\\\\");
    EXPECT_STREQ(zep_bas_find_resource(core, "FontOutline", "Odd"), "b\\%c");
    EXPECT_STREQ(zep_bas_find_resource(core, "FontOutline", "Even"), "c\\\\") << "an even run does not continue";
    EXPECT_STREQ(zep_bas_find_resource(core, "FontOutline", "Next"), "d.ttf");
    EXPECT_EQ(zep_bas_find_resource(core, "FontOutline", "Long"), std::string(1018, 'x'));
    EXPECT_STREQ(zep_bas_find_resource(core, "FontOutline", "Cut"), "e.ttf");
}

TEST_F(Resource, ResourceFileErrors) {
    // Without a lone dot no section opens, so the entry is ignored and no error is raised.
    zep_bas_set_resourcefile(core, home.put("nodot.upr", "FontOutline\nA=b.ttf\n").c_str());
    EXPECT_EQ(zep_bas_find_resource(core, "FontOutline", "A"), nullptr);

    zep_bas_set_resourcefile(core, home.put("bad.upr", ".\nFontOutline\na=b=c\n").c_str());
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_find_resource(core, "FontOutline", "a"); }, &msg), 1218);
    EXPECT_EQ(msg, "Bad resource specification 'a=b=c' for category 'FontOutline'");

    const std::string missing = home.path + "/none.upr";
    zep_bas_set_resourcefile(core, missing.c_str());
    EXPECT_EQ(raised(core, [&] { zep_bas_find_resource(core, "CMap", "x"); }, &msg), 1016);
    EXPECT_EQ(msg, "Couldn't open UPR file '" + missing + "' for reading (no such regular file)");
}

TEST_F(Resource, AddingReplacingAndClearing) {
    zep_bas_add_resource(core, "FontOutline", "X=1.ttf", nullptr);
    zep_bas_add_resource(core, "FontOutline", "X=2.ttf", nullptr);
    // The second add replaced the first, so one entry is left. It is handed back as "name = value"
    // with blanks around the sign, and a number past the end gives an empty string, not null.
    EXPECT_STREQ(zep_bas_find_resource_nr(core, "FontOutline", 1), "X = 2.ttf");
    EXPECT_STREQ(zep_bas_find_resource_nr(core, "FontOutline", 2), "");
    for (const char *n : {"g=1", "c=2", "e=3", "a=4", "f=5", "b=6", "d=7"}) zep_bas_add_resource(core, "CMap", n, nullptr);
    EXPECT_STREQ(zep_bas_find_resource(core, "CMap", "e"), "3");  // sorted, binary search
    EXPECT_STREQ(zep_bas_find_resource_nr(core, "CMap", 1), "a = 4");
    EXPECT_STREQ(zep_bas_find_resource_name(core, "CMap", "6"), "b");
    zep_bas_add_resource(core, "CMap", "", "");
    EXPECT_EQ(zep_bas_find_resource(core, "CMap", "e"), nullptr);
    zep_bas_add_resource(core, "FontnameAlias", "Arial=Arial", nullptr);
    EXPECT_EQ(zep_bas_find_resource(core, "FontnameAlias", "Arial"), nullptr);
    EXPECT_EQ(raised(core, [&] { zep_bas_add_resource(core, "Encoding", " =x", nullptr); }), 1218);
    EXPECT_EQ(zep_bas_get_rescategory("Fonts"), -1234567890);
}

// Later entries win: the caller's before the home directory's, those before
// /usr/local's.
TEST_F(Resource, SearchOrder) {
    if (access("/usr/local", X_OK) != 0) GTEST_SKIP() << "no /usr/local";
    const std::string base = home.path + "/Morlex/ZEP/5.4";
    // Lies in home's resource/cmap, which is entry 11 of the search path (index 3 in the table
    // below, plus 8).
    home.put("Morlex/ZEP/5.4/resource/cmap/Only-H", "home");
    zep_bas_read_resourcefile(core, nullptr);
    const char *expect[] = {"/usr/local/Morlex",
                            "/usr/local/Morlex/ZEP",
                            "/usr/local/Morlex/ZEP/5.4",
                            "/usr/local/Morlex/ZEP/5.4/resource/cmap",
                            "/usr/local/Morlex/ZEP/5.4/resource/codepage",
                            "/usr/local/Morlex/ZEP/5.4/resource/font",
                            "/usr/local/Morlex/ZEP/5.4/resource/icc"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(zep_bas_find_resource_nr(core, "SearchPath", i + 1), expect[i]);
        // Swaps the prefix: "/usr/local/Morlex" becomes home plus "/Morlex". Entry i + 8 has to be
        // the home twin of entry i + 1.
        std::string mine = home.path + (expect[i] + std::strlen("/usr/local"));
        EXPECT_EQ(zep_bas_find_resource_nr(core, "SearchPath", i + 8), mine);
    }
    EXPECT_STREQ(zep_bas_find_resource_nr(core, "SearchPath", 15), "");
    EXPECT_EQ(found_name("Only-H", 0), base + "/resource/cmap/Only-H");

    temp_dir extra;
    extra.put("Only-H", "extra");
    zep_bas_add_resource(core, "SearchPath", extra.path.c_str(), nullptr);
    EXPECT_EQ(found_name("Only-H", 0), extra.path + "/Only-H");
}

// A failed search returns null, and its number and message stay in the core to be asked for
// afterwards. Though two directories are tried, the message has to give the name as requested, not
// a joined path.
TEST_F(Resource, NotFoundNamesTheRequestedFile) {
    temp_dir a, b;
    zep_bas_add_resource(core, "SearchPath", a.path.c_str(), nullptr);
    zep_bas_add_resource(core, "SearchPath", b.path.c_str(), nullptr);
    EXPECT_EQ(found_name("nope.cmap", 0), "");
    EXPECT_EQ(zep_bas_get_errnum(core), 1016);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Couldn't open CMap file 'nope.cmap' for reading (no such regular file)");

    int err = 0;
    // One byte more than 1024: refused with 1069, while an empty name and ".." give 1008.
    const std::string big(1025, 'x');
    for (const auto &[name, want] : {std::pair<std::string, int>{"..", 1008}, {"", 1008}, {big, 1069}}) {
        EXPECT_EQ(found_name(name.c_str(), 0, &err), "");
        EXPECT_EQ(err, want) << name.substr(0, 10);
    }
}

TEST_F(Resource, MemfilesComeFirst) {
    // Static, because the core keeps a pointer to the caller's bytes and makes no copy, as the
    // comparison of f->data with own shows.
    static const char data[] = "%PDF";
    zep_bas__create_memfile(core, "/data/x.pdf", data, 4, "");
    zep_bas_add_resource(core, "SearchPath", "/data", nullptr);
    EXPECT_EQ(found_name("x.pdf", 0), "/data/x.pdf");
    static const char own[] = "own";
    // This memfile has the bare name and wins over /data/x.pdf, which the search path still
    // reaches.
    zep_bas__create_memfile(core, "x.pdf", own, 3, "");
    char found[BAS_FILENAME_BUFSIZE];
    bas_file *f = zep_bas_fsearch_fopen(core, "x.pdf", found, sizeof found, "PDF ", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data, reinterpret_cast<const unsigned char *>(own));
    // Read before the close, while the open file still holds its one lock on the memfile.
    EXPECT_EQ(zep_bas__info_memfile(core, "x.pdf", "lockcount"), 1);
    zep_bas_fclose(f);
}

// Names from a document never leave the search-path directories.
TEST_F(Resource, DocumentNamesStayInsideTheSearchPath) {
    temp_dir d;
    d.put("Good-H", "cmap");
    mkdir((d.path + "/Dir-H").c_str(), 0700);
    zep_bas_add_resource(core, "SearchPath", d.path.c_str(), nullptr);
    // Names a file that does exist, so the refusal is owed to the form of the name. Without the
    // flag the same path opens at the end.
    const std::string absolute = d.path + "/Good-H";
    struct {
        std::string name;
        bool found;
    } cases[] = {{"Good-H", true},          {"../../etc/passwd", false}, {"/etc/passwd", false},
                 {absolute, false},         {".hidden", false},          {"..\\x", false},
                 {"Dir-H", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int err = 0;
        std::string got = found_name(c.name.c_str(), BAS_FSEARCH_RESOURCE, &err);
        EXPECT_EQ(!got.empty(), c.found);
        if (!c.found) {
            EXPECT_TRUE(err == 1008 || err == 1016) << err;
        }
    }
    // the caller's own names keep the plain search
    EXPECT_EQ(found_name(absolute.c_str(), 0), absolute);
}

// Debian's poppler-data: a CMap found through a SearchPath entry, and
// through a memfile named directory/name.
TEST_F(Resource, PopplerCMaps) {
    const char *dir = "/usr/share/poppler/cMap/Adobe-Japan1";
    if (access(dir, X_OK) != 0) GTEST_SKIP() << "poppler-data is not installed";
    zep_bas_add_resource(core, "SearchPath", dir, nullptr);
    EXPECT_EQ(found_name("90ms-RKSJ-H", BAS_FSEARCH_RESOURCE), std::string(dir) + "/90ms-RKSJ-H");

    // the same CMap's bytes as a memfile named dir/name, read through the
    // text reader as a resource would be
    std::ifstream in(std::string(dir) + "/90ms-RKSJ-H", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. The string has
    // to outlive the reads below, since the memfile refers to its bytes.
    const std::string cmap((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(cmap.empty());
    zep_bas__create_memfile(core, "/cmaps/90ms-RKSJ-H", cmap.data(), cmap.size(), "");
    zep_bas_add_resource(core, "SearchPath", "/cmaps", nullptr);
    // Both directories offer this name; /cmaps was added later, so the memfile hides the file on
    // disk.
    EXPECT_EQ(found_name("90ms-RKSJ-H", BAS_FSEARCH_RESOURCE), "/cmaps/90ms-RKSJ-H");
    char **lines = nullptr;
    const int n = zep_bas_read_textfile_path(core, "90ms-RKSJ-H", "CMap ", BAS_FSEARCH_RESOURCE, &lines, nullptr);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(lines[n - 1]), "end") << "the last line of the CMap";
    zep_bas_cleanup_stringlist(core, lines);
}

TEST_F(Resource, WrittenResourcesReadBack) {
    zep_bas_add_resource(core, "Encoding", "cp=cp.enc", nullptr);
    zep_bas_add_resource(core, "FontOutline", "Caf\xC3\xA9=cafe.ttf", nullptr);
    // An entry without a name of its own: its two equals signs are no error here, unlike in the
    // FontOutline entry a=b=c, and it comes back whole.
    zep_bas_add_resource(core, "GlyphMapping", "src={A} dst={B}", nullptr);
    const std::string out = home.path + "/out.upr";
    zep_bas_write_resources(core, out.c_str());
    // This core got no entries from the first, so the lookups below depend on the written file.
    test_core again;
    zep_bas_set_resourcefile(again, out.c_str());
    EXPECT_STREQ(zep_bas_find_resource(again, "Encoding", "cp"), "cp.enc");
    EXPECT_STREQ(zep_bas_find_resource(again, "FontOutline", "Caf\xC3\xA9"), "cafe.ttf");
    EXPECT_STREQ(zep_bas_find_resource_nr(again, "GlyphMapping", 1), "src={A} dst={B}");
}

TEST(ResourceClone, CopiesEntriesAndReadsNoFile) {
    test_core src;
    zep_bas_add_resource(src, "CMap", "A=a.cmap", nullptr);
    test_core clone;
    zep_bas_clone_resources(clone, src);
    EXPECT_STREQ(zep_bas_find_resource(clone, "CMap", "A"), "a.cmap");
}

}  // namespace
