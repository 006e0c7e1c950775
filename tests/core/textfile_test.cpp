// Text-file reader: physical lines, logical-line rules, long lines and the
// ways in (memory block, file objects, a name found by search).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_logg.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "core/bas_textfile.h"
#include "tests/support/zep_test.h"

namespace {

using lines_t = std::vector<std::string>;

// Copies the lines into strings and frees the list at once, so the tests can compare results
// without having to clean up after a failed check. With n at 0 or below the loop does nothing and
// the list still goes to the cleanup.
lines_t take(bas_core *core, char **list, int n) {
    lines_t r;
    for (int i = 0; i < n; ++i) r.emplace_back(list[i]);
    zep_bas_cleanup_stringlist(core, list);
    return r;
}

// Reads a text held in memory and also checks the rule that a result without lines leaves the list
// null. The size is passed along, so the text may contain any byte.
lines_t read_mem(bas_core *core, const std::string &text, int flags = 0, int *isutf8 = nullptr) {
    char **list = nullptr;
    int n = zep_bas_read_textmem(core, text.data(), text.size(), flags, &list, isutf8);
    if (n == 0) {
        EXPECT_EQ(list, nullptr);
    }
    return take(core, list, n);
}

// Creates the file on construction and removes it at the end of the scope. The process id keeps
// test processes that run at the same time apart, and the tag does so for files of different tests
// in one process.
struct temp_file {
    std::string name;
    explicit temp_file(const std::string &content, const char *tag = "t") {
        name = "/tmp/zep_textfile_test_" + std::to_string(getpid()) + "_" + tag;
        // The stream is a temporary object and closes at the end of this statement, so the content
        // is on disk before a test opens the file. Binary mode keeps the line ends as they are
        // given.
        std::ofstream(name, std::ios::binary) << content;
    }
    ~temp_file() { std::remove(name.c_str()); }
};

class TextFile : public core_fixture {};

TEST_F(TextFile, LogicalLineRules) {
    // Backslashes before a line end or a comment character are judged as a run. An even run
    // escapes nothing and is left as it is: two before '%' stay two, and the comment starts. In an
    // odd run the last one does the escaping and the pairs before it are halved: three before a
    // line end leave one and continue the line. A continuation joins the lines before the outer
    // blanks are trimmed, so "a " and "  b" become "a   b" with three blanks.
    struct row {
        const char *what;
        std::string in;
        int flags;
        lines_t out;
    } rows[] = {
        {"continuation keeps inner blanks", "a \\\n  b\n", 0, {"a   b"}},
        {"flag 2 puts a newline there", "a \\\n  b\n", BAS_TEXT_NEWLINE, {"a \n  b"}},
        {"two backslashes do not continue", "x\\\\\ny\n", 0, {"x\\\\", "y"}},
        {"three backslashes continue, the pair halves", "x\\\\\\\ny\n", 0, {"x\\y"}},
        {"escaped comment character", "x\\%y\n", 0, {"x%y"}},
        {"escaped pair then comment", "x\\\\%y\n", 0, {"x\\\\"}},
        {"odd run before comment", "x\\\\\\%y\n", 0, {"x\\%y"}},
        {"blank before a comment stays", "x % y\n", 0, {"x "}},
        {"outer blanks trimmed", " \t a b \t \n", 0, {"a b"}},
        {"comment line ends a continuation", "a\\\n% note\n  b\n", 0, {"a", "b"}},
        {"blank line ends a continuation", "a\\\n   \nb\\\n\n", 0, {"a", "b"}},
        {"line ends CR LF, CR, LF, none", "a\r\nb\rc\nd", 0, {"a", "b", "c", "d"}},
        {"CR CR is an empty line between", "a\r\rb", 0, {"a", "b"}},
        {"hash comments with flag 4", "a%b # c\n# x\n%y\n", BAS_TEXT_HASHCOMM, {"a%b ", "%y"}},
        {"escapes with flag 1", "a\\tb\\x41\n", BAS_TEXT_SUBST, {"a\tbA"}},
        {"a bad escape leaves the line", "a\\qb\n", BAS_TEXT_SUBST, {"a\\qb"}},
        {"other backslashes stay", "c:\\dir\\n\n", 0, {"c:\\dir\\n"}},
        {"only a continuation", "\\\nz\n", 0, {"z"}},
        {"nothing but comments", "% a\n\n  % b\n", 0, {}},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(read_mem(core, r.in, r.flags), r.out) << r.what;
        // A bad escape is no error for the caller either: the line stays as it was and no error
        // number remains set.
        EXPECT_EQ(zep_bas_get_errnum(core), 0) << r.what;
    }
}

TEST_F(TextFile, ByteOrderMarkOnlyOnTheFirstLine) {
    // The start value is neither 0 nor 1, so the first check shows that the reader wrote the
    // result.
    int utf8 = -1;
    // The mark is reported even when only comments and blank lines follow, that is, when no line
    // is returned.
    EXPECT_EQ(read_mem(core, "\xEF\xBB\xBF% comment\n\n  \n", 0, &utf8), lines_t{});
    EXPECT_EQ(utf8, 1);
    EXPECT_EQ(read_mem(core, "\xEF\xBB\xBF  a\n\xEF\xBB\xBF" "b\n", 0, &utf8),
              (lines_t{"a", "\xEF\xBB\xBF" "b"}));
    EXPECT_EQ(utf8, 1);
    EXPECT_EQ(read_mem(core, "a\n", 0, &utf8), lines_t{"a"});
    EXPECT_EQ(utf8, 0);
    EXPECT_EQ(read_mem(core, "", 0, &utf8), lines_t{});
}

// Every 1023-byte piece of a long line needs its own terminator in the
// shared block; a file of nothing but such a line once overflowed it.
TEST_F(TextFile, LongLinesAreSplitAt1023Bytes) {
    std::string plain(1500, 'x');
    // 1500 bytes are cut into 1023 + 477.
    EXPECT_EQ(read_mem(core, plain), (lines_t{std::string(1023, 'x'), std::string(477, 'x')}));
    // each piece is trimmed on its own
    std::string blanks = std::string(1021, 'a') + "    " + std::string(475, 'b');
    EXPECT_EQ(read_mem(core, blanks), (lines_t{std::string(1021, 'a'), std::string(475, 'b')}));
    // the worst case: many long lines without any line end, exactly cut
    std::string many(1023 * 40, 'y');
    lines_t got = read_mem(core, many);
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(got.back(), std::string(1023, 'y'));
    // a line of exactly 1023 bytes and its line end: one line
    EXPECT_EQ(read_mem(core, std::string(1023, 'z') + "\nq"), (lines_t{std::string(1023, 'z'), "q"}));
}

TEST_F(TextFile, FileObjectsFromTheirPosition) {
    // The line "skip" is consumed before the reader starts, which puts the mark at the beginning
    // of what remains. There it counts as a mark, although it is not at the start of the file.
    std::string text = "skip\n\xEF\xBB\xBFone\rtwo \\\n three\r\n" + std::string(1500, 'w');
    lines_t expect = {"one", "two  three", std::string(1023, 'w'), std::string(477, 'w')};
    temp_file tf(text);

    FILE *fp = std::fopen(tf.name.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    bas_file *f = zep_bas_fopen_fp(core, tf.name.c_str(), fp, BAS_FILE_READ);
    char buf[BAS_TEXT_LINEBUF];
    ASSERT_NE(zep_bas_fgetline(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "skip");
    char **list = nullptr;
    int n = zep_bas_read_textfile(core, f, 0, &list);
    EXPECT_EQ(take(core, list, n), expect);
    EXPECT_EQ(f->isutf8, 1);
    EXPECT_EQ(zep_bas_fgetline(buf, sizeof buf, f), nullptr);
    // The object was built around a FILE that belongs to the test. Closing the object leaves that
    // FILE open, so it needs its own fclose, in this order.
    zep_bas_fclose(f);
    std::fclose(fp);

    // a memory file object
    bas_file *m = zep_bas_fopen_membuf(core, "mem", 0);
    zep_bas_fwrite_direct(m, text.data(), text.size());
    // Writing leaves the position behind the data, so it is set back to the start before reading.
    m->pos = m->data;
    ASSERT_NE(zep_bas_fgetline(buf, sizeof buf, m), nullptr);
    n = zep_bas_read_textfile(core, m, 0, &list);
    EXPECT_EQ(take(core, list, n), expect);
    EXPECT_EQ(m->isutf8, 1);
    zep_bas_fclose(m);
}

// A stream is read in chunks: a line end cut by a chunk boundary (CR LF
// split, or a CR whose look-ahead byte starts the next chunk) is still one.
TEST_F(TextFile, StreamLineEndsAcrossChunks) {
    // The units have 5, 8 and 3 bytes. With the odd sizes the chunk boundaries fall on changing
    // places within a unit. With 8 bytes, a chunk whose size is a multiple of 8 ends exactly on a
    // CR, so the byte to look at next is in the following chunk.
    for (const std::string unit : {"abc\r\n", "abcdefg\r", "ab\n"}) {
        SCOPED_TRACE(unit.size());
        std::string text;
        while (text.size() < 70000) text += unit;
        temp_file tf(text, "chunks");
        FILE *fp = std::fopen(tf.name.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        bas_file *f = zep_bas_fopen_fp(core, tf.name.c_str(), fp, BAS_FILE_READ);
        char **list = nullptr;
        int n = zep_bas_read_textfile(core, f, 0, &list);
        zep_bas_fclose(f);
        std::fclose(fp);
        // The stream has to give the same lines as the same text read from memory. The count below
        // is worked out from the text alone, so an error that both ways share would still show:
        // 70000 bytes of the first unit are 14000 lines.
        EXPECT_EQ(take(core, list, n), read_mem(core, text));
        EXPECT_EQ(static_cast<size_t>(n), text.size() / unit.size());
    }
}

TEST_F(TextFile, PhysicalLinesInSmallBuffers) {
    bas_file *m = zep_bas_fopen_membuf(core, "mem", 0);
    zep_bas_fwrite_direct(m, "abcdef\r\rg", 9);
    m->pos = m->data;
    // Four bytes hold three characters and the NUL, so "abcdef" comes in two pieces.
    char buf[4];
    lines_t got;
    while (zep_bas_fgetline(buf, sizeof buf, m)) got.emplace_back(buf);
    // a full buffer ends a piece; the CR behind it then ends an empty line
    EXPECT_EQ(got, (lines_t{"abc", "def", "", "", "g"}));
    EXPECT_EQ(zep_bas_fgetline(buf, 1, m), nullptr);
    zep_bas_fclose(m);
}

// The file layer's own objects: a mapped disk file and a memfile found by
// search are read from their data in place; the memfile stays locked while
// its object is open.
TEST_F(TextFile, MappedAndMemfileObjects) {
    // A backslash before CR LF continues the line just as it does before a single LF: the pair
    // counts as one line end.
    const std::string text = "\xEF\xBB\xBF" "a \\\r\n b % c\r\n" + std::string(1500, 'w');
    // blanks before a comment stay
    const lines_t expect = {"a  b ", std::string(1023, 'w'), std::string(477, 'w')};
    temp_file tf(text, "mapped");
    char **list = nullptr;

    bas_file *f = zep_bas_fopen(core, tf.name.c_str(), "", nullptr, 0, BAS_FOPEN_MAP | BAS_FOPEN_BINARY);
    ASSERT_NE(f, nullptr);
    // Without this check the test could pass on an ordinary file object and would say nothing
    // about mapped data.
    ASSERT_NE(f->flags & BAS_FILE_MAPPED, 0) << "the file was not mapped";
    int n = zep_bas_read_textfile(core, f, 0, &list);
    EXPECT_EQ(take(core, list, n), expect);
    EXPECT_EQ(zep_bas_file_isutf8(f), 1);
    // Although the data is read in place, the object's position has to move to the end, as it
    // would after ordinary reads.
    EXPECT_EQ(f->pos, f->end);
    zep_bas_fclose(f);

    zep_bas__create_memfile(core, "doc.txt", text.data(), text.size(), "");
    bas_file *m = zep_bas_fsearch_fopen(core, "doc.txt", nullptr, 0, "", BAS_FILE_READ);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(zep_bas_file_isvirtual(m));
    // The count is 1 while the object is open and must be back at 0 after the close below.
    EXPECT_EQ(zep_bas__info_memfile(core, "doc.txt", "lockcount"), 1);
    n = zep_bas_read_textfile(core, m, 0, &list);
    EXPECT_EQ(take(core, list, n), expect);
    EXPECT_EQ(zep_bas_file_isutf8(m), 1);
    zep_bas_fclose(m);
    EXPECT_EQ(zep_bas__info_memfile(core, "doc.txt", "lockcount"), 0);
}

// By name the file search finds the file (disk, memfile, search path); a
// name from a document stays inside the search path.
TEST_F(TextFile, ByNameThroughTheFileSearch) {
    temp_file tf("skip\n\xEF\xBB\xBFone\n", "byname");
    char **list = nullptr;
    // The start value is the opposite of the expected one, so the reader has to overwrite it.
    int utf8 = 1;
    int n = zep_bas_read_textfile_path(core, tf.name.c_str(), "encoding ", 0, &list, &utf8);
    EXPECT_EQ(take(core, list, n), (lines_t{"skip", "\xEF\xBB\xBFone"})) << "a mark behind the first line is text";
    EXPECT_EQ(utf8, 0);

    const std::string missing = "/tmp/zep_textfile_test_missing_" + std::to_string(getpid());
    // The last row names the file that was read without trouble a few lines above. With the
    // resource flag an absolute path is refused, even though the file exists, and so is a name
    // that climbs out with "..". A directory has an error number of its own, different from that
    // of a missing file.
    struct {
        std::string name;
        int flags;
        int errnum;
    } refused[] = {
        {missing, 0, 1016},
        {"/tmp", 0, 1028},
        {"../tmp/x", BAS_FSEARCH_RESOURCE, 1008},
        {tf.name, BAS_FSEARCH_RESOURCE, 1008},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        // A pointer that is not null and is not followed either: the check below shows that the
        // reader resets the list when it fails.
        list = reinterpret_cast<char **>(1);
        EXPECT_EQ(zep_bas_read_textfile_path(core, r.name.c_str(), "encoding ", r.flags, &list, nullptr), -1);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(zep_bas_get_errnum(core), r.errnum);
    }
    // The loop ended with a different error, so the call is repeated to get the message for the
    // missing file. The text "encoding " passed here appears in it before the word "file".
    zep_bas_read_textfile_path(core, missing.c_str(), "encoding ", 0, &list, nullptr);
    EXPECT_EQ(std::string(zep_bas_get_errmsg(core)),
              "Couldn't open encoding file '" + missing + "' for reading (no such regular file)");

    // a bare name: a memfile named dir/name, then a disk file, both through
    // SearchPath entries
    static const char data[] = "\xEF\xBB\xBFm1 % c\nm2";
    zep_bas__create_memfile(core, "/virtual/enc.txt", data, sizeof data - 1, "");
    zep_bas_add_resource(core, "SearchPath", "/virtual", nullptr);
    // The braces turn the first flag into an int before it is combined with a flag of another
    // kind. With hash comments switched on, '%' is ordinary text, so "m1 % c" stays complete.
    n = zep_bas_read_textfile_path(core, "enc.txt", "encoding ", int{BAS_FSEARCH_RESOURCE} | BAS_TEXT_HASHCOMM, &list,
                                   &utf8);
    EXPECT_EQ(take(core, list, n), (lines_t{"m1 % c", "m2"}));
    EXPECT_EQ(utf8, 1);
    EXPECT_EQ(zep_bas__info_memfile(core, "/virtual/enc.txt", "lockcount"), 0);

    zep_bas_add_resource(core, "SearchPath", "/tmp", nullptr);
    // The part behind the last slash has no directory, so the file can be found only through the
    // search path entry for /tmp added above.
    const std::string bare = tf.name.substr(tf.name.rfind('/') + 1);
    n = zep_bas_read_textfile_path(core, bare.c_str(), "encoding ", BAS_FSEARCH_RESOURCE, &list, nullptr);
    EXPECT_EQ(n, 2);
    zep_bas_cleanup_stringlist(core, list);
}

TEST_F(TextFile, LinesAreLogged) {
    std::string log = "/tmp/zep_textfile_test_" + std::to_string(getpid()) + ".log";
    // The log is flushed as it is written, so it can be read back while the core still has it
    // open.
    zep_bas_set_logg_options(core, ("header=false flush classes={filesearch 2} filename=" + log).c_str());
    EXPECT_EQ(read_mem(core, "a\nb\n"), (lines_t{"a", "b"}));
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    // The file is removed before the check, so nothing stays behind when the check fails; its
    // content is already in the string stream.
    std::remove(log.c_str());
    EXPECT_NE(ss.str().find("\t\tLine 1: \"a\"\n\t\tLine 2; \"b\"\n"), std::string::npos) << ss.str();
}

// A stream whose size cannot be measured is a read error, not an empty file.
TEST_F(TextFile, UnseekableStreamRaises1056) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "a\n", 2), 2);
    // Closing the write end lets a reader of the pipe see the end of the data instead of waiting
    // for more.
    close(fds[1]);
    FILE *fp = fdopen(fds[0], "rb");
    ASSERT_NE(fp, nullptr);
    bas_file *f = zep_bas_fopen_fp(core, "pipe", fp, BAS_FILE_READ);
    char **list = nullptr;
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_read_textfile(core, f, 0, &list); }, &msg), 1056);
    EXPECT_EQ(msg, "Error reading data from file 'pipe'");
    EXPECT_EQ(list, nullptr);
    zep_bas_fclose(f);
    // fdopen took over the read end of the pipe, so this also closes that descriptor.
    std::fclose(fp);
}

// An error while reading frees what was built.
TEST(TextFileMemory, OutOfMemoryLeavesNothing) {
    // An allocator that fails on request. It serves as the opaque pointer of the core's memory
    // functions and counts only allocations made in the name of zep_bas_read_textfile, so setting
    // up the core is not disturbed.
    struct counter {
        int left = 0;
        static void *alloc(void *op, size_t size, const char *caller) {
            auto *c = static_cast<counter *>(op);
            if (std::strcmp(caller, "zep_bas_read_textfile") != 0) return std::malloc(size);
            // left is the number of allocations that still succeed. It is compared before it is
            // lowered, so exactly one request fails; after that it is negative and later requests
            // succeed again.
            if (c->left-- == 0) return nullptr;
            return std::malloc(size);
        }
        static void *realloc(void *op, void *mem, size_t size, const char *caller) {
            // A realloc without a block is a first allocation and counts as one. Enlarging an
            // existing block is not counted.
            if (!mem) return alloc(op, size, caller);
            return std::realloc(mem, size);
        }
        static void free(void *, void *mem) { std::free(mem); }
    };
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    // With 0 the first counted allocation fails and with 1 the second. With 2 reading must
    // succeed, so the reader gets along with two of them. If that number changes, this list and
    // the limits below have to follow.
    for (int left : {0, 1, 2}) {
        counter c;
        c.left = left;
        // The core is declared after the counter and so is destroyed before it; its destructor can
        // still call the memory functions with a valid counter.
        test_core tc(nullptr, counter::alloc, counter::realloc, counter::free, &c);
        char **list = nullptr;
        EXPECT_EQ(raised(tc, [&] { zep_bas_read_textmem(tc, text.data(), text.size(), 0, &list, nullptr); }),
                  left < 2 ? 1000 : 0);
        if (left >= 2) {
            EXPECT_NE(list, nullptr);
        }
        zep_bas_cleanup_stringlist(tc, list);
    }
}

}  // namespace
