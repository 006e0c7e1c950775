// Logging: options, banner, classes, the log file and its removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_logg.h"
#include "core/bas_mt.h"
#include "core/bas_string.h"
#include "tests/support/zep_test.h"

namespace {

// Reads in binary through the stream buffer, so bytes such as 0x01 or broken UTF-8 come back
// unchanged. A file that cannot be opened gives an empty string, just like an empty file; use
// exists() where the difference matters.
std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// lstat examines the name itself and does not follow a symbolic link, so a dangling link counts as
// existing.
bool exists(const std::string &name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

// The pid keeps parallel test processes apart, the tag keeps names apart within one test. The
// constructor removes leftovers because the log appends to an existing file. Declare it outside
// the block that holds the core, so that the log is closed before the file is read and removed.
struct temp_name {
    std::string name;
    explicit temp_name(const char *tag) {
        name = "/tmp/zep_logg_test_" + std::to_string(getpid()) + "_" + tag + ".log";
        std::remove(name.c_str());
    }
    ~temp_name() { std::remove(name.c_str()); }
};

bool fails_with(bas_core *core, const std::string &opts, int errnum) {
    return raised(core, [&] { zep_bas_set_logg_options(core, opts.c_str()); }) == errnum;
}

TEST(Logging, BannerLinesAndClasses) {
    temp_name f("banner");
    {
        // The inner block matters: deleting the core writes the closing lines and closes the file,
        // so the log is read only after it.
        test_core c;
        zep_bas_set_logg_options(c, ("filename=" + f.name).c_str());
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_api), 1);
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_warning), 1);
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_font), 0);
        zep_bas_logg(c, "line %d %s\n", 1, "one");
        // The api class stands at level 1, so a text asking for level 2 is dropped; the search for
        // "not written" below proves it.
        zep_bas_logg_cond(c, 2, bas_lc_api, "not written\n");

        // "other" reaches the classes that the list does not name: font rises from 0 to 2, while
        // api takes its own 3.
        zep_bas_set_logg_options(c, "classes={other 2 api 3}");
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_font), 2);
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_api), 3);
        // Levels are capped at 20, so api 50 becomes 20, and the text logged at level 20 still
        // passes because it equals the limit.
        zep_bas_set_logg_options(c, "classes={api 50 graphics 4}");
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_api), 20);
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_vecgra), 4);
        zep_bas_logg_cond(c, 20, bas_lc_api, "written at 20\n");

        // Three ways to fail: an unknown keyword, a value that is no integer, and a missing value.
        // None may alter the font level, which must still be 2 when "restore" is checked below.
        EXPECT_TRUE(fails_with(c, "classes={fonts 2}", 1414));
        EXPECT_STREQ(zep_bas_get_errmsg(c), "Option 'classes' has bad keyword 'fonts'");
        EXPECT_TRUE(fails_with(c, "classes={font x2}", 1410));
        EXPECT_STREQ(zep_bas_get_errmsg(c), "Option 'font' has bad integer value 'x2'");
        EXPECT_TRUE(fails_with(c, "classes={font}", 1442));

        // save and restore move through ten states
        zep_bas_set_logg_options(c, "save classes={font 5}");
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_font), 5);
        zep_bas_set_logg_options(c, "restore");
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_font), 2);
        EXPECT_TRUE(fails_with(c, "restore", 1930));
        // One of the ten states is already in use, so nine saves fill the rest and the next one
        // raises 1930, the same number as a restore with nothing saved.
        for (int i = 0; i < 9; ++i) zep_bas_set_logg_options(c, "save");
        EXPECT_TRUE(fails_with(c, "save", 1930));

        zep_bas_set_logg_options(c, "disable");
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_api), 0);
        zep_bas_logg(c, "not written either\n");
    }
    std::string log = slurp(f.name);
    // The separator is 80 characters plus the newline, the same width as the banner lines. The
    // first getline below only skips it.
    const std::string sep = "[" + std::string(78, '-') + "]\n";
    ASSERT_EQ(log.compare(0, sep.size(), sep), 0) << log;
    std::istringstream lines(log);
    std::string l;
    std::getline(lines, l);
    std::getline(lines, l);
    EXPECT_EQ(l.size(), 80u);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // other tests use the same idiom.
    EXPECT_EQ(l.rfind("[ ZEP 5.4p2  on Alpine-Linux-x64 (le) ", 0), 0u) << l;
    EXPECT_EQ(l.back(), ']');
    std::getline(lines, l);
    // 26 characters of text, 53 spaces and the bracket make 80. The levels are those from before
    // the first classes option, so the banner must be written before that option changes them;
    // font at level 0 is not listed.
    EXPECT_EQ(l, "[ Classes: api=1 warning=1" + std::string(53, ' ') + "]");
    std::getline(lines, l);
    EXPECT_EQ(l.rfind("[ Enter in vi to compile it:", 0), 0u);
    std::getline(lines, l);
    EXPECT_EQ(l.rfind("[ %s/)$/);/g   and   %s/\"(NULL)\"/NULL/g   and   %s/\\[[^]]*\\]//g", 0), 0u) << l;
    EXPECT_NE(log.find("line 1 one\n"), std::string::npos);
    EXPECT_NE(log.find("written at 20\n"), std::string::npos);
    EXPECT_EQ(log.find("not written"), std::string::npos);
    // switching off with the header writes an empty line and a separator
    ASSERT_GT(log.size(), sep.size() + 1);
    EXPECT_EQ(log.substr(log.size() - sep.size() - 1), "\n" + sep);
}

TEST(Logging, FileNamesFlushAndRemoval) {
    temp_name f("names");
    // Cuts the four characters of ".log", because the pid and tid parts go between the stem and
    // the extension.
    std::string stem = f.name.substr(0, f.name.size() - 4);
    std::string expect;
    {
        test_core c;
        zep_bas_set_logg_options(c, ("filename=" + f.name + " includepid includetid header=false").c_str());
        expect = stem + "_pid" + zep_bas_mt_getpid(c) + "_tid" + zep_bas_mt_gettid(c) + ".log";
        zep_bas_logg(c, "x\n");
        // an error reported writes out what the file holds
        zep_bas_disable_logg_remonsucc(c);
        // Read while the core still lives, so the text can only be there because the call above
        // wrote it out.
        EXPECT_EQ(slurp(expect), "x\n");
        zep_bas_logg(c, "y\n");
    }
    // closing writes out the rest (and a closing date line)
    EXPECT_EQ(slurp(expect).rfind("x\ny\n[", 0), 0u) << slurp(expect);
    // The name with pid and tid differs from f.name, so the destructor of f does not remove this
    // file.
    std::remove(expect.c_str());
    {
        // flush mode: the file is closed after every text
        test_core c;
        zep_bas_set_logg_options(c, ("flush header=false filename=" + f.name).c_str());
        EXPECT_EQ(zep_bas_logg_getflush(c), 1);
        zep_bas_logg(c, "a\n");
        EXPECT_EQ(slurp(f.name), "a\n");
        zep_bas_logg(c, "b\n");
        EXPECT_EQ(slurp(f.name), "a\nb\n");
    }
    {
        // removeonsuccess: gone after a clean run, kept after an error
        test_core c;
        zep_bas_set_logg_options(c, ("remove removeonsuccess header=false filename=" + f.name).c_str());
        zep_bas_logg(c, "c\n");
        EXPECT_TRUE(exists(f.name));
    }
    EXPECT_FALSE(exists(f.name));
    {
        test_core c;
        zep_bas_set_logg_options(c, ("removeonsuccess header=false filename=" + f.name).c_str());
        // Cancels the removal without raising an error. The previous block left no file, so the
        // one found below was created here, although no text was logged.
        zep_bas_disable_logg_remonsucc(c);
    }
    EXPECT_TRUE(exists(f.name));
    {
        // a file that cannot be opened
        test_core c;
        EXPECT_TRUE(fails_with(c, "filename=/nonexistent/dir/x.log", 1012));
        EXPECT_STREQ(zep_bas_get_errmsg(c), "Couldn't open log file '/nonexistent/dir/x.log' for writing");
        // After a failed open the levels are 0, so later log calls have nothing to write.
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_api), 0);
    }
}

TEST(Logging, EnvironmentFileWinsOverTheOption) {
    temp_name f("env"), g("ignored");
    setenv("ZEPLOGFILE", f.name.c_str(), 1);
    {
        test_core c;
        zep_bas_set_logg_options(c, ("filename=" + g.name).c_str());
        zep_bas_logg(c, "env\n");
    }
    // The environment belongs to the whole process; left set, the variable would redirect the logs
    // of later tests.
    unsetenv("ZEPLOGFILE");
    EXPECT_EQ(slurp(f.name).rfind("env\n[", 0), 0u);  // the name never changed: no banner
    EXPECT_FALSE(exists(g.name));
}

// The default file lies in /tmp: a link planted there is not followed, a new
// file is private, and an existing regular file is appended to.
TEST(Logging, DefaultFileIsSafe) {
    // The default path is the product name in lower case under /tmp, so a name with the pid gives
    // this process a file of its own.
    std::string prod = "ZepLoggTest" + std::to_string(getpid());
    std::string lower = prod;
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string def = "/tmp/" + lower + ".log";
    temp_name target("target");
    std::remove(def.c_str());
    // The target does not exist yet. Opening the log through the link would create it, which the
    // exists() check on the target would show.
    ASSERT_EQ(symlink(target.name.c_str(), def.c_str()), 0);
    {
        bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, prod.c_str(), "5", "5.4p2");
        EXPECT_EQ(raised(core, [&] { zep_bas_new_core_init(core); }), 0);
        // Even an empty option string opens the log file, so the refusal surfaces here and not at
        // the first text.
        EXPECT_TRUE(fails_with(core, "", 1012));
        zep_bas_delete_core(core);
    }
    EXPECT_FALSE(exists(target.name));
    std::remove(def.c_str());

    // Round 0 creates the file and round 1 finds it there; both lines must survive, which shows
    // that the second core appends.
    for (int round = 0; round < 2; ++round) {
        bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, prod.c_str(), "5", "5.4p2");
        EXPECT_EQ(raised(core, [&] { zep_bas_new_core_init(core); }), 0);
        zep_bas_set_logg_options(core, "header=false");
        zep_bas_logg(core, "round %d\n", round);
        zep_bas_delete_core(core);
    }
    struct stat st;
    ASSERT_EQ(stat(def.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string log = slurp(def);
    EXPECT_NE(log.find("round 0\n"), std::string::npos);
    EXPECT_NE(log.find("round 1\n"), std::string::npos);
    std::remove(def.c_str());
}

// The environment names follow the product name in ASCII capitals, also
// where the locale upper-cases 'i' otherwise.
TEST(Logging, EnvironmentNamesIgnoreTheLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    std::string old = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) GTEST_SKIP() << "no tr_TR.UTF-8 locale";
    temp_name f("turkish");
    setenv("ZEPILOGFILE", f.name.c_str(), 1);
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "Zepi", "5", "5.4p2");
    EXPECT_EQ(raised(core,
                     [&] {
                         zep_bas_new_core_init(core);
                         zep_bas_set_logg_options(core, "");
                         // Turkish writes 2.5 with a decimal comma, so the expected "2.5" also
                         // shows that number formatting does not follow the locale.
                         zep_bas_logg(core, "[%d %.1f]\n", 12345, 2.5);
                     }),
              0);
    zep_bas_delete_core(core);
    unsetenv("ZEPILOGFILE");
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_NE(slurp(f.name).find("[12345 2.5]\n"), std::string::npos);
}

// Any named log file may lie where others write: a FIFO planted there
// must not hang the first log call, a file open to all is not written.
TEST(Logging, PlantedFilesAreRefused) {
    temp_name fifo("fifo"), open_to_all("open"), own("own");
    ASSERT_EQ(mkfifo(fifo.name.c_str(), 0600), 0);
    std::FILE *f = std::fopen(open_to_all.name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The mode is set explicitly because the umask may strip write permission from a file made by
    // fopen.
    ASSERT_EQ(chmod(open_to_all.name.c_str(), 0666), 0);
    // Each name is tried through the option and through the environment. The variable must be
    // cleared before the next round, where it would otherwise win over the filename option.
    for (const std::string *name : {&fifo.name, &open_to_all.name}) {
        test_core c;
        EXPECT_TRUE(fails_with(c, "filename=" + *name, 1012)) << *name;
        EXPECT_EQ(zep_bas_logg_getlevel(c, bas_lc_api), 0);
        test_core e;
        setenv("ZEPLOGFILE", name->c_str(), 1);
        EXPECT_TRUE(fails_with(e, "", 1012)) << *name;
        unsetenv("ZEPLOGFILE");
    }
    EXPECT_EQ(slurp(open_to_all.name), "");

    // our own private file is appended to
    f = std::fopen(own.name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("before\n", f);
    std::fclose(f);
    ASSERT_EQ(chmod(own.name.c_str(), 0600), 0);
    {
        test_core c;
        zep_bas_set_logg_options(c, ("header=false filename=" + own.name).c_str());
        zep_bas_logg(c, "after\n");
    }
    EXPECT_EQ(slurp(own.name).rfind("before\nafter\n", 0), 0u);
}

TEST(Logging, Dumps) {
    temp_name f("dumps");
    {
        test_core c;
        zep_bas_set_logg_options(c, ("header=false filename=" + f.name).c_str());
        // Three of the 16 columns are filled, so 13 missing bytes pad by three spaces each, and
        // 0x01 shows as a dot. A single byte takes the short form on one line.
        zep_bas_logg_hexdump(c, "bytes", "\t", "AB\x01", 3);
        zep_bas_logg_hexdump(c, "one", "", "A", 1);
        zep_bas_logg_unichar(c, 0x41, 1, 1);
        zep_bas_logg_unichar(c, 0x1F600, 1, 1);
        const uint16_t text[] = {'a', '\n', 0x1B, 0x2022};
        zep_bas_logg_unitext(c, text, 4, 0, 1);
        // Bits print from the last byte down to the first: 0x80, 0x01 gives 00000001, 10000000 and
        // x00000180. A row holds four bytes, so the fifth, 0x0F, stands alone on the upper row
        // behind 27 spaces, nine for each empty place.
        const unsigned char bits[] = {0x80, 0x01, 0xFF, 0x00, 0x0F};
        zep_bas_logg_bitarr(c, "bits", ">", bits, 2);
        zep_bas_logg_bitarr(c, "bits", ">", bits, 5);
    }
    // the date line of the core's deletion follows
    EXPECT_EQ(slurp(f.name).rfind(
              "\tbytes [3]:\n\t41 42 01 " + std::string(13 * 3, ' ') + " AB.\n"
              "one: 41 'A'\n"
              "U+0041 [A]\n"
              "U+1F600    \n"
              "\"a\\n\\e\\u2022\"\n"
              ">bits:" + std::string(18, ' ') + "|00000001|10000000|  x00000180\n"
              ">bits:\n>" + std::string(27, ' ') + "|00001111|  x0000000F\n"
              ">|00000000|11111111|00000001|10000000|  x00FF0180\n[", 0), 0u);
}

// Under stringformat=utf8 the text is written in UTF-8 as it is, and 8-bit
// text byte for byte.
TEST(Logging, UnicodeTextInUtf8) {
    temp_name f("utf8");
    {
        test_core c;
        zep_bas_set_logg_options(c, ("header=false stringformat=utf8 filename=" + f.name).c_str());
        // The pair D83D DE00 becomes one four-byte sequence. The lone D800 becomes EF BF BD, the
        // replacement character, and does not swallow the 'b' after it.
        const uint16_t text[] = {'a', '\n', 0xE4, 0x2022, 0xD83D, 0xDE00, 0xD800, 'b'};
        zep_bas_logg_unitext(c, text, 8, 0, 1);
        zep_bas_logg_unitext(c, "\xE4\x01z", 3, 1, 1);
    }
    // The literal is split before "b" because a hex escape takes in every hex digit that follows,
    // and b is one.
    EXPECT_EQ(slurp(f.name).rfind("\"a\n\xC3\xA4\xE2\x80\xA2\xF0\x9F\x98\x80\xEF\xBF\xBD" "b\"\n"
                                  "\"\xE4\x01z\"\n[", 0), 0u);
}

// A Unicode string is logged as UTF-8 whatever the string format; an
// unpaired surrogate falls back to the readable rendering.
TEST(Logging, UnicodeStringAsUtf8) {
    temp_name f("ustr");
    {
        test_core c;
        zep_bas_set_logg_options(c, ("header=false filename=" + f.name).c_str());
        const uint16_t good[] = {'a', 0xE4, 0xD83D, 0xDE00};
        // Holders are declared after the core, so they are destroyed first, while the core they
        // were made with still exists.
        bas_us_holder s(zep_bas_us_new(c, good, 4));
        zep_bas_logg_ustr(c, "text=", s.get());
        // The fallback shows the UTF-16 bytes, low byte first: 61 00 00 DC appear as a, two octal
        // escapes and the raw byte DC.
        const uint16_t bad[] = {'a', 0xDC00};
        bas_us_holder t(zep_bas_us_new(c, bad, 2));
        zep_bas_logg_ustr(c, "bad=", t.get());
        bas_us_holder e(zep_bas_us_new(c, nullptr, 0));
        zep_bas_logg_ustr(c, "", e.get());
        // The conversion to UTF-8 must leave no temporary block registered with the core.
        EXPECT_EQ(static_cast<bas_core *>(c)->priv->tm_count, 0);
    }
    EXPECT_EQ(slurp(f.name).rfind("text=\"a\xC3\xA4\xF0\x9F\x98\x80\"\n"
                                  "bad=\"a\\000\\000\xDC\"\n"
                                  "\"\"\n[", 0), 0u);
}

// A UTF-16 string that was emptied keeps its heap buffer, which holds no
// terminator: its log line must not measure the text.
TEST(Logging, EmptiedUnicodeString) {
    temp_name f("emptied");
    {
        test_core c;
        zep_bas_set_logg_options(c, ("header=false classes={string 1} filename=" + f.name).c_str());
        // 200 units are long enough to land on the heap, which the assertion confirms. With no
        // zero byte in them, code that looked for a terminator would run past the end.
        std::vector<uint16_t> units(200, 0x4242);  // no zero byte anywhere
        bas_us_holder s(zep_bas_us_new(c, units.data(), units.size()));
        ASSERT_NE(s->heap, nullptr);
        zep_bas_us_shorten(s.get(), 0);
        zep_bas_us_logg(s.get(), "emptied");
    }
    EXPECT_NE(slurp(f.name).find("\temptied: \"\"\n"), std::string::npos);
}

}  // namespace
