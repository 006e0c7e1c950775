// File objects, memfiles and paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "core/bas_file.h"
#include "core/bas_optparse.h"
#include "core/bas_logg.h"
#include "core/bas_memfile.h"
#include "core/bas_path.h"
#include "core/bas_textformat.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

// Takes the bytes from data to end, not to limit, so spare capacity stays out of the comparison
// and embedded zero bytes survive, which the tests of gaps and growth depend on.
std::string content(const bas_file *f) {
    return std::string(reinterpret_cast<const char *>(f->data), static_cast<size_t>(f->end - f->data));
}

// The system's own wording for an error code, so that the expected messages match on hosts whose
// strerror texts differ.
std::string host_text(int err) { return std::strerror(err); }

class FileObject : public core_fixture {};

TEST_F(FileObject, WriteModeBufferGrowsInSteps) {
    // With null data the size is the initial capacity, not a length: the file starts empty with
    // room for 4096 bytes. The 5000 bytes written below do not fit, so the buffer must grow while
    // end counts just the bytes written.
    bas_file *f = zep_bas_fopen(core, "out", nullptr, nullptr, 4096, BAS_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    std::string block(5000, 'x');
    EXPECT_EQ(zep_bas_fwrite(block.data(), 1, block.size(), f), block.size());
    EXPECT_EQ(f->end - f->data, 5000);
    EXPECT_EQ(f->limit - f->data, 8192);  // 4096 + one step of 4096
    EXPECT_EQ(content(f), block);
    zep_bas_fclose(f);
}

TEST_F(FileObject, AppendWritesAtTheEndAfterASeek) {
    bas_file *f = zep_bas_fopen(core, "out", nullptr, "abc", 3, BAS_FILE_APPEND);
    // The seek itself succeeds, but in append mode it does not decide where data lands: "de" goes
    // after the three initial bytes instead of overwriting "ab".
    ASSERT_EQ(zep_bas_fseek(f, 0, SEEK_SET), 0);
    zep_bas_fwrite_direct(f, "de", 2);
    EXPECT_EQ(content(f), "abcde");
    zep_bas_fclose(f);
}

TEST_F(FileObject, SeekInMemory) {
    bas_file *w = zep_bas_fopen(core, "w", nullptr, "abc", 3, BAS_FILE_WRITE);
    // In write mode a seek beyond the end extends the data at once, before any write: 3 bytes plus
    // a gap of 10 zero bytes put the end and the position at 13.
    EXPECT_EQ(zep_bas_fseek(w, 10, SEEK_END), 0);
    EXPECT_EQ(content(w), std::string("abc") + std::string(10, '\0'));
    EXPECT_EQ(zep_bas_ftell(w), 13);
    // The end is now 13, so 13 - 14 = -1 lies before the first byte and is refused.
    EXPECT_EQ(zep_bas_fseek(w, -14, SEEK_END), -1);
    zep_bas_fclose(w);

    const char data[] = "0123456789";
    bas_file *r = zep_bas_fopen(core, nullptr, nullptr, data, 10, BAS_FILE_READ);
    EXPECT_EQ(zep_bas_fseek(r, 3, SEEK_SET), 0);
    // From position 3 this would reach 11 in 10 bytes of data. Unlike write mode, read mode cannot
    // extend them, and the failed seek must leave the position at 3.
    EXPECT_EQ(zep_bas_fseek(r, 8, SEEK_CUR), -1);  // past the end of read-only data
    EXPECT_EQ(zep_bas_ftell(r), 3);
    // The end itself is a valid position. End of file is reported right after the seek, whereas
    // the feof of stdio needs a failed read first.
    EXPECT_EQ(zep_bas_fseek(r, 0, SEEK_END), 0);
    EXPECT_TRUE(zep_bas_feof(r));
    EXPECT_EQ(zep_bas_fgetc(r), -1);
    zep_bas_fclose(r);
}

TEST_F(FileObject, ReadsOnlyWholeItems) {
    const char data[] = "0123456789";
    bas_file *f = zep_bas_fopen(core, nullptr, nullptr, data, 10, BAS_FILE_READ);
    zep_bas_fseek(f, 1, SEEK_SET);
    char buf[40];
    // Nine bytes remain after offset 1, which hold two items of 4. The position moves by the 8
    // bytes delivered, to 9, and the odd last byte is neither copied nor consumed, so the next
    // read finds less than one item and returns 0.
    EXPECT_EQ(zep_bas_fread(buf, 4, 10, f), 2u);
    EXPECT_EQ(zep_bas_ftell(f), 9);
    EXPECT_EQ(zep_bas_fread(buf, 4, 10, f), 0u);
    EXPECT_EQ(zep_bas_fread(buf, SIZE_MAX, 2, f), 0u);  // the product overflows
    zep_bas_fclose(f);
}

// A caller's block in update mode is used in place and never reallocated.
TEST_F(FileObject, UpdateModeCallerBlockNeverGrows) {
    // The seven letters and their terminator fill the block exactly, so its capacity is 8.
    char block[8] = "abcdefg";
    bas_file *f = zep_bas_fopen(core, "upd", nullptr, block, sizeof block, BAS_FILE_UPDATE);
    zep_bas_fwrite_direct(f, "XY", 2);
    EXPECT_EQ(std::string(block, 3), "XYc");
    // Position 20 lies outside the 8 bytes. The position stays at 2, behind "XY", and the next
    // write starts from there.
    EXPECT_EQ(zep_bas_fseek(f, 20, SEEK_SET), -1);
    EXPECT_EQ(zep_bas_ftell(f), 2);
    std::string msg;
    // Position 2 plus 10 bytes needs 12 of 8. Since the block cannot be enlarged, the write is
    // reported like a full disk, with ENOSPC as the system error.
    EXPECT_EQ(raised(core, [&] { zep_bas_fwrite_direct(f, "0123456789", 10); }, &msg), 1057);
    EXPECT_EQ(msg, "Error writing data to file 'upd' (system error code " + std::to_string(ENOSPC) + ": " +
                       host_text(ENOSPC) + ")");
    // A request for 100 bytes must not replace the caller's block: both the address and the
    // capacity of 8 stay as they were.
    zep_bas_freset(f, 100);
    EXPECT_EQ(f->data, reinterpret_cast<unsigned char *>(block));
    EXPECT_EQ(f->limit - f->data, 8);
    zep_bas_fclose(f);
}

TEST_F(FileObject, ReadModeRefusesWrites) {
    bas_file *f = zep_bas_fopen(core, nullptr, nullptr, "ab", 2, BAS_FILE_READ);
    // The read-only literal is used as the file's data here, so the write has to be refused with
    // an error before it touches memory.
    EXPECT_EQ(raised(core, [&] { zep_bas_fwrite_direct(f, "x", 1); }), 1952);
    zep_bas_fclose(f);
}

TEST_F(FileObject, ReadallCopyOfEmptyMemory) {
    bas_file *f = zep_bas_fopen(core, nullptr, nullptr, "", 0, BAS_FILE_READ);
    // A non-null pointer with length 0 is a valid empty memory file, not a request to open
    // something on disk.
    ASSERT_NE(f, nullptr);
    size_t n = 99;
    unsigned char *copy = zep_bas_freadall_copy(f, &n);
    EXPECT_EQ(n, 0u);
    // The length is 0, yet the copy is a real block with a zero byte behind the data, so it can be
    // read as a string. The caller owns it and frees it through the core.
    EXPECT_EQ(copy[0], 0);
    zep_bas_free(core, copy);
    zep_bas_fclose(f);
}

TEST_F(FileObject, DiskFileMappedOrThroughStdio) {
    temp_dir d;
    std::string bytes;
    // Multiples of 7 run through all 256 byte values before they repeat, because 7 and 256 have no
    // common factor. The data therefore holds zero bytes and line ends, which a text-mode or
    // string-based read would damage.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
    const std::string name = d.put("data.bin", bytes);
    const std::string empty = d.put("empty.bin", "");

    // A file is mapped if it has data and its size is within mmiolimit; a limit of 0 pushes the
    // 70000 bytes to stdio. The empty file uses stdio despite the large limit, as a mapping of
    // length 0 is not possible. The checks in the loop are the same for the three rows, so callers
    // need not know which way was taken.
    struct {
        const char *what;
        uint64_t mmiolimit;
        const std::string *file;
        bool mapped;
    } cases[] = {{"mapped", 2147483648ULL, &name, true},
                 {"above the limit", 0, &name, false},
                 {"empty file", 2147483648ULL, &empty, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        core->mmiolimit = c.mmiolimit;
        bas_file *f = zep_bas_fopen(core, c.file->c_str(), "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_MAP | BAS_FOPEN_BINARY);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ((f->flags & BAS_FILE_MAPPED) != 0, c.mapped);
        EXPECT_EQ(f->fp != nullptr, !c.mapped);
        const std::string want = c.file == &name ? bytes : "";
        EXPECT_EQ(zep_bas_file_size(f), want.size());
        // past the end as through stdio: the seek succeeds, a read finds nothing
        const int64_t past = static_cast<int64_t>(want.size()) + 100;
        unsigned char byte = 0;
        EXPECT_EQ(zep_bas_fseek(f, past, SEEK_SET), 0);
        EXPECT_EQ(zep_bas_ftell(f), past);
        EXPECT_EQ(zep_bas_fread(&byte, 1, 1, f), 0u);
        // The read that found nothing did not move the position, so going back 100 from size + 100
        // lands exactly on the end of the file.
        EXPECT_EQ(zep_bas_fseek(f, -100, SEEK_CUR), 0);
        EXPECT_EQ(zep_bas_ftell(f), past - 100);
        EXPECT_EQ(zep_bas_fseek(f, 0, SEEK_SET), 0);
        size_t n = 0;
        // Either way the result belongs to the file object: a second call returns the same
        // pointer, and the block must not be used after zep_bas_fclose.
        const unsigned char *all = zep_bas_freadall(f, &n);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(all), n), want);
        EXPECT_EQ(f->fp, nullptr);  // a stream is read once, then closed
        EXPECT_EQ(zep_bas_freadall(f, &n), all);
        zep_bas_fclose(f);
    }
}

TEST_F(FileObject, LogSaysWhyAFileIsNotMapped) {
    temp_dir d;
    const std::string name = d.put("big.pdf", std::string(3000, 'b'));
    const std::string log = d.path + "/trace.log";
    zep_bas_set_logg_options(core, ("filename={" + log + "} classes={filesearch 3}").c_str());
    core->mmiolimit = 2048;
    bas_file *f = zep_bas_fopen(core, name.c_str(), "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_MAP);
    ASSERT_NE(f, nullptr);
    zep_bas_fclose(f);
    // No flush option was given, so logging is turned off before the log is read back; otherwise
    // the last lines might not be in the file yet.
    zep_bas_set_logg_options(core, "disable");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\t\tmap file \"" + name +
                        "\": not mapping because file is too big (file size 3000, mmio limit 2048)\n"),
              std::string::npos)
        << text;
}

TEST_F(FileObject, OpenMessages) {
    temp_dir d;
    const std::string plain = d.put("plain", "x");
    const std::string missing = d.path + "/missing.pdf";
    // 300 characters in one path component exceed the 255 that common file systems allow, so the
    // system rejects the name itself. The row's empty message skips the text comparison.
    const std::string longname = d.path + "/" + std::string(300, 'n');
    // Uses a plain file as if it were a directory. That gives ENOTDIR, which has no message of its
    // own in this table and ends up in the general one with the system's code and text.
    const std::string notdir = plain + "/x";
    struct {
        std::string name;
        int flags;
        int errnum;
        std::string msg;
    } cases[] = {
        {missing, BAS_FILE_READ, 1016, "Couldn't open PDF file '" + missing + "' for reading (no such regular file)"},
        {d.path, BAS_FILE_READ, 1028, "Couldn't open PDF file '" + d.path + "' for reading (is a directory)"},
        // message parameters are cut to the core's parameter buffers
        {longname, BAS_FILE_READ, 1033, ""},
        {missing + "/out", BAS_FILE_WRITE, 1018, "Couldn't open PDF file '" + missing + "/out' for writing (no such directory)"},
        {notdir, BAS_FILE_READ, 1009,
         "Couldn't open PDF file '" + notdir + "' for reading (system error code " + std::to_string(ENOTDIR) + ": " +
             host_text(ENOTDIR) + ")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed open returns null and leaves the error in the core instead of raising it, so
        // number and message are fetched afterwards without the raised helper.
        EXPECT_EQ(zep_bas_fopen(core, c.name.c_str(), "PDF ", nullptr, 0, c.flags), nullptr);
        EXPECT_EQ(zep_bas_get_errnum(core), c.errnum);
        if (!c.msg.empty()) {
            EXPECT_EQ(std::string(zep_bas_get_errmsg(core)), c.msg);
        }
    }
    // The last open of the table failed and left its error number, yet the check returns 0 here.
    // After the open with flags 0 below it returns -1, so the order of these three statements
    // matters.
    EXPECT_EQ(zep_bas_check_fopen_errmsg(core, 0), 0);
    zep_bas_fopen(core, missing.c_str(), "", nullptr, 0, 0);
    EXPECT_EQ(zep_bas_check_fopen_errmsg(core, 0), -1);
}

// A stream that cannot seek is an error, not a size of -1.
TEST_F(FileObject, FailedSeekRaises1056) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // From here the stream owns the read end of the pipe. Closing the file object at the end
    // leaves the FILE to the test, which closes it itself, and the write end needs its own close.
    FILE *rd = fdopen(fds[0], "rb");
    size_t n = 0;
    EXPECT_EQ(raised(core, [&] { zep_bas_read_file(core, rd, &n, 1); }), 1056);
    bas_file *f = zep_bas_fopen_fp(core, "pipe", rd, BAS_FILE_READ);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_file_size(f); }, &msg), 1056);
    EXPECT_EQ(msg, "Error reading data from file 'pipe'");
    zep_bas_fclose(f);
    std::fclose(rd);
    close(fds[1]);
}

TEST_F(FileObject, FileNameParameter) {
    // The string is far shorter than the stated 40000 bytes, so the length must be refused before
    // any byte is read.
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_filename_param(core, "a", 40000, 0); }), 1117);
    char *empty = zep_bas_convert_filename_param(core, nullptr, 0, 0);
    EXPECT_STREQ(empty, "");
    zep_bas_free(core, empty);
    // A length above 0 cuts the name, while 0 means up to the terminator, as the 1025-byte name
    // below shows: it is measured and exceeds the limit of 1024 by one.
    char *cut = zep_bas_convert_filename_param(core, "abcdef", 3, 0);
    EXPECT_STREQ(cut, "abc");
    zep_bas_free(core, cut);
    std::string big(1025, 'a');
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_filename_param(core, big.c_str(), 0, 0); }), 1069);
    EXPECT_EQ(raised(core, [&] { zep_bas_set_filename_handling(core, "bogus"); }), 1047);
}

// Names in the handling's encoding become UTF-8 for the library and go back
// to that encoding (or host code set) for the system.
TEST_F(FileObject, FileNameHandling) {
    struct native_case {
        const char *handling;
        const char *utf8;
        const char *native;  // the UTF-8 name itself when it does not fit
    };
    // U+0100 is not in winansi and the euro sign is not in KOI8-R. Such names are passed on
    // unchanged in UTF-8 rather than with a substitute character, which could name a different
    // file.
    const native_case cases[] = {
        {"unicode", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"winansi", "caf\xC3\xA9\xE2\x82\xAC", "caf\xE9\x80"},
        {"winansi", "\xC4\x80", "\xC4\x80"},
        {"KOI8-R", "\xD0\x96.pdf", "\xF6.pdf"},
        {"KOI8-R", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.handling) + " " + c.utf8);
        zep_bas_set_filename_handling(core, c.handling);
        // Clears the number left by earlier calls, so the check after the conversion sees just
        // what this row caused.
        zep_bas_init_errnum(core);
        char *native = zep_bas_get_char_filename(core, c.utf8);
        EXPECT_STREQ(native, c.native);
        EXPECT_EQ(zep_bas_get_errnum(core), 0) << zep_bas_get_errmsg(core);  // a warning only
        // The way back is tried when the bytes were really converted. A name kept in UTF-8 would
        // be misread here, since its bytes would be taken as winansi or KOI8-R.
        if (std::strcmp(native, c.utf8) != 0) {
            char *back = zep_bas_convert_filename_param(core, native, 0, 0);
            EXPECT_STREQ(back, c.utf8);
            zep_bas_free(core, back);
        }
        zep_bas_free(core, native);
    }
    // Relies on the last row of the table having left KOI8-R in force; a row added behind it with
    // another handling would break this check.
    EXPECT_LT(core->filenamehandling, -16777214);  // a host code set

    // option values: converted, unless a mark says UTF-8
    static const bas_optdef table[] = {{"file", bas_opt_string, 0, 1, 1, 0, 1024, nullptr},
                                       {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};
    zep_bas_set_filename_handling(core, "winansi");
    // Both spellings mean the same name: the byte E9 is read as winansi, while the leading EF BB
    // BF marks the second value as UTF-8 and is dropped from the result.
    for (const char *list : {"file=caf\xE9", "file=\xEF\xBB\xBF" "caf\xC3\xA9"}) {
        bas_resopt *ro = zep_bas_parse_optionlist(core, list, table, 1);
        char *name = zep_bas_get_opt_filename("file", ro, 0);
        EXPECT_STREQ(name, "caf\xC3\xA9") << list;
        zep_bas_free(core, name);
        zep_bas_cleanup_optionlist(core, ro);
    }
    // UTF-8 from the caller that the system cannot take: kept, with a warning
    char *kept = zep_bas_convert_filename_param(core, "\xC4\x80", 0, bas_cf_utf8bytes);
    EXPECT_STREQ(kept, "\xC4\x80");
    zep_bas_free(core, kept);
    // a byte winansi lacks is no file name
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_filename_param(core, "a\x81", 0, 0); }), 1051);

    // The name stands for whatever the locale says, so it must be resolved to a concrete handling
    // at once; -8 may not remain as the stored value.
    zep_bas_set_filename_handling(core, "HonorLang");
    EXPECT_NE(core->filenamehandling, -8);
    EXPECT_EQ(raised(core, [&] { zep_bas_set_filename_handling(core, "no-such-set"); }), 1047);
}

// Puts the byte order mark FE FF in front and a zero high byte before each character, so "a"
// becomes FE FF 00 61. That is right for ASCII input, and n characters give 2 + 2n bytes.
std::string utf16be(const std::string &ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) out += std::string(1, '\0') + c;
    return out;
}

// An explicit encoding becomes the core's handling and is logged; -7 keeps
// (and finishes) the handling; a UTF-16 name is converted and logged.
TEST_F(FileObject, FileNameConversionWithEncoding) {
    temp_dir d;
    const std::string log = d.path + "/names.log";
    zep_bas_set_logg_options(core, ("filename={" + log + "} classes={filesearch 2}").c_str());
    int cp = 0;
    const int winansi = zep_bas_get_encoding(core, "winansi", &cp, 0);
    ASSERT_GE(winansi, 0);
    // Sets the handling to its initial state, which the log check at the end expects to see as
    // "unicode" (-3) before the change to winansi.
    zep_bas_init_filenamehandling(core);
    char *name = zep_bas_convert_filename_ext(core, "caf\xE9", 0, "filename", winansi, 0, 0);
    EXPECT_STREQ(name, "caf\xC3\xA9");
    zep_bas_free(core, name);
    EXPECT_EQ(core->filenamehandling, winansi);

    name = zep_bas_convert_filename_ext(core, "x.pdf", 0, "filename", -8, 0, 0);  // honorlang
    EXPECT_STREQ(name, "x.pdf");
    zep_bas_free(core, name);
    EXPECT_NE(core->filenamehandling, -8);

    core->filenamehandling = -7;  // still pending: finished as unicode
    name = zep_bas_convert_filename_ext(core, "caf\xC3\xA9", 0, "filename", -7, 0, 0);
    EXPECT_STREQ(name, "caf\xC3\xA9");
    zep_bas_free(core, name);
    EXPECT_EQ(core->filenamehandling, -3);

    // The explicit length 2 is needed because the first byte is zero and would end a plain
    // literal. For the same reason the conversion gets the size of the name and cannot measure it.
    const std::string wide = utf16be("a") + std::string("\x00\xE9", 2);
    name = zep_bas_convert_filename(core, wide.data(), wide.size(), "filename", 0);
    EXPECT_STREQ(name, "a\xC3\xA9");
    zep_bas_free(core, name);
    // the byte limit holds for the UTF-8 result, not the UTF-16 input
    const std::string long_ok = utf16be(std::string(1024, 'x'));
    name = zep_bas_convert_filename(core, long_ok.data(), long_ok.size(), "filename", 0);
    EXPECT_EQ(std::strlen(name), 1024u);
    zep_bas_free(core, name);
    const std::string too_long = utf16be(std::string(1025, 'x'));
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_filename(core, too_long.data(), too_long.size(), "f", 0); }),
              1069);
    // The mark alone is two bytes of input but no characters, so it counts as an empty name and
    // raises an error.
    const std::string mark_only = utf16be("");
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_filename(core, mark_only.data(), 2, "f", 0); }), 1100);

    zep_bas_set_logg_options(core, "disable");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string changed = "\t\tfile name handling: \"unicode\" (internal code=-3) -> \"winansi\" (internal code=" +
                                std::to_string(winansi) + ")\n";
    EXPECT_NE(text.find(changed), std::string::npos) << text;
    EXPECT_NE(text.find("\" will be converted from \"winansi\" to \"utf8\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\t\tfilename \""), std::string::npos) << text;
    EXPECT_NE(text.find("\" will be converted to utf8\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------

class Memfile : public core_fixture {};

TEST_F(Memfile, CreateTwiceKeepsTheFirst) {
    // Without a copy option the memfile keeps the caller's pointer, as the comparison with a
    // shows. Data passed this way must outlive the memfile, hence static.
    static const char a[] = "first", b[] = "second!";
    zep_bas__create_memfile(core, "m", a, 5, "");
    EXPECT_EQ(raised(core, [&] { zep_bas__create_memfile(core, "m", b, 7, ""); }), 1060);
    EXPECT_EQ(zep_bas__info_memfile(core, "m", "size"), 5);
    EXPECT_EQ(zep_bas_get_memfile_data(core, "m"), a);
    EXPECT_EQ(raised(core, [&] { zep_bas__create_memfile(core, "n", nullptr, 0, ""); }), 1260);
}

TEST_F(Memfile, LockedWhileOpen) {
    static const char data[] = "%PDF-1.4";
    zep_bas__create_memfile(core, "doc.pdf", data, 8, "");
    // The open file is tied to the memfile through its name, which raises the lock count. While
    // the count is above 0, deletion returns -1 and changes nothing.
    bas_file *f = zep_bas_fopen(core, "doc.pdf", "PDF ", data, 8, BAS_FILE_READ);
    EXPECT_EQ(zep_bas__info_memfile(core, "doc.pdf", "lockcount"), 1);
    EXPECT_EQ(zep_bas__delete_memfile(core, "doc.pdf"), -1);
    EXPECT_EQ(zep_bas__info_memfile(core, "doc.pdf", "exists"), 1);
    zep_bas_fclose(f);
    EXPECT_EQ(zep_bas__info_memfile(core, "doc.pdf", "lockcount"), 0);
    EXPECT_EQ(zep_bas__delete_memfile(core, "doc.pdf"), 1);
    EXPECT_EQ(zep_bas__delete_memfile(core, "doc.pdf"), 1);  // no such memfile: 1 all the same
}

TEST_F(Memfile, Queries) {
    static const char data[] = "abc";
    // This is the single memfile in the core, which the filecount row depends on. The table also
    // shows that keywords ignore case and that a missing memfile gives 0 for "exists" and -1 for
    // "size", while an empty name or a bad keyword is an error.
    zep_bas__create_memfile(core, "q", data, 3, "deletedata=false ident=Q1");
    struct {
        const char *name;
        const char *keyword;
        double result;
        int errnum;
    } cases[] = {{nullptr, "filecount", 1, 0}, {"q", "Size", 3, 0},     {"q", "exists", 1, 0},
                 {"r", "exists", 0, 0},        {"r", "size", -1, 0},    {"q", "iscopy", 0, 0},
                 {"q", "deldata", 0, 0},       {"q", "", 0, 1100},      {"q", "colour", 0, 1110},
                 {"", "size", 0, 1100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyword);
        double r = 0;
        EXPECT_EQ(raised(core, [&] { r = zep_bas__info_memfile(core, c.name, c.keyword); }), c.errnum);
        if (!c.errnum) {
            EXPECT_EQ(r, c.result);
        }
    }
    EXPECT_STREQ(zep_bas_find_memfile_ident(core, "Q1"), "q");
}

TEST_F(Memfile, CopyAndBindingDefault) {
    auto *block = static_cast<char *>(std::malloc(4));
    std::memcpy(block, "wxyz", 4);
    zep_bas__create_memfile(core, "c", block, 4, "copy");
    // Freeing the source right after creation proves that the memfile has its own copy. The
    // comparison reads 5 bytes to check the zero byte added behind the 4 of data.
    std::free(block);
    const auto *d = static_cast<const char *>(zep_bas_get_memfile_data(core, "c"));
    EXPECT_EQ(std::string(d, 5), std::string("wxyz\0", 5));

    // With an empty option list the language binding decides: for Python the data is copied, for
    // C++ the caller's pointer is kept. The string belongs to the core's allocator, so it is freed
    // before being replaced.
    core->binding = zep_bas_strdup(core, "Python", "test");
    static const char kept[] = "k";
    zep_bas__create_memfile(core, "py", kept, 1, "");
    EXPECT_EQ(zep_bas__info_memfile(core, "py", "iscopy"), 1);
    zep_bas_free(core, core->binding);
    core->binding = zep_bas_strdup(core, "C++", "test");
    zep_bas__create_memfile(core, "cpp", kept, 1, "");
    EXPECT_EQ(zep_bas_get_memfile_data(core, "cpp"), kept);
}

// The clone reads the source's data but never frees it: deleting both cores
// frees each block once.
TEST(MemfileClone, CloneDoesNotOwnTheData) {
    auto src = std::make_unique<test_core>();
    // Taken from the source core's allocator because "deletedata" hands the block over, and that
    // core will free it. The test must not free it itself.
    auto *owned = static_cast<char *>(zep_bas_malloc_impl(*src, 3, "test"));
    std::memcpy(owned, "own", 3);
    zep_bas__create_memfile(*src, "copied", "abc", 3, "copy");
    zep_bas__create_memfile(*src, "given", owned, 3, "deletedata");
    {
        test_core clone;
        zep_bas_clone_filesystem(clone, *src);
        EXPECT_EQ(zep_bas__info_memfile(clone, nullptr, "filecount"), 2);
        EXPECT_EQ(zep_bas_get_memfile_data(clone, "given"), owned);
        // Removes the clone's entry alone; the source's block is read after the clone is gone to
        // show that it survived.
        EXPECT_EQ(zep_bas__delete_memfile(clone, "copied"), 1);
    }
    EXPECT_EQ(std::memcmp(zep_bas_get_memfile_data(*src, "copied"), "abc", 3), 0);
    src.reset();  // frees both blocks; a clone that owned them would have freed them already
}

TEST_F(Memfile, CacheManagerReleasesItsScope) {
    static const char a[] = "a", b[] = "b";
    zep_bas__create_memfile(core, "one", a, 1, "");
    zep_bas__create_memfile(core, "two", b, 1, "");
    bas_memfile_cache_mgr *mgr = zep_bas_memfile_cache_mgr_create(core, "test");
    zep_bas_memfile_cache_mgr_add(core, mgr, "two");
    zep_bas_memfile_cache_mgr_add(core, mgr, "one");
    // Adding a name twice must not lead to a second deletion on release.
    zep_bas_memfile_cache_mgr_add(core, mgr, "one");
    bas_file *open = zep_bas_fopen(core, "two", "", b, 1, BAS_FILE_READ);
    // Deletes "one" but fails on "two", which is locked by the open file. Both names leave the
    // manager all the same, so the later release does not try "two" again after it has been
    // closed.
    zep_bas_memfile_cache_mgr_release(core, mgr);
    EXPECT_EQ(zep_bas__info_memfile(core, "one", "exists"), 0);
    EXPECT_EQ(zep_bas__info_memfile(core, "two", "exists"), 1);  // still open
    zep_bas_fclose(open);
    zep_bas_memfile_cache_mgr_release(core, mgr);  // forgot "two": nothing happens
    EXPECT_EQ(zep_bas__info_memfile(core, "two", "exists"), 1);
    zep_bas_memfile_cache_mgr_delete(core, mgr);
}

// ---------------------------------------------------------------------------

class Path : public core_fixture {};

TEST_F(Path, FullName) {
    char buf[BAS_FILENAME_BUFSIZE];
    zep_bas_file_fullname(core, "/a", "b", buf, sizeof buf);
    EXPECT_STREQ(buf, "/a/b");
    // An empty directory gives the bare name, not "/b", which would point to the root directory.
    zep_bas_file_fullname(core, "", "b", buf, sizeof buf);
    EXPECT_STREQ(buf, "b");
    std::string dir(1020, 'd');
    std::string msg;
    // 1020 + 1 + 10 = 1031 bytes exceed the limit of 1024. The message is compared by its start,
    // since long parameters are shortened.
    EXPECT_EQ(raised(core, [&] { zep_bas_file_fullname(core, dir.c_str(), "0123456789", buf, sizeof buf); }, &msg),
              1068);
    EXPECT_EQ(msg.rfind("Fully specified file name too long (> 1024 bytes): 'ddd", 0), 0u);
    // the caller's size counts as well
    char small[8];
    // "/abc/defg" needs 9 bytes and a terminator, more than the 8 available, although it is far
    // below the general limit.
    EXPECT_EQ(raised(core, [&] { zep_bas_file_fullname(core, "/abc", "defg", small, sizeof small); }), 1068);
    EXPECT_EQ(raised(core, [&] { zep_bas_file_concat_copy(core, small, sizeof small, "/abc", "d", ".pdf"); }), 1068);
    zep_bas_file_concat_copy(core, buf, sizeof buf, "/abc", "d", ".pdf");
    EXPECT_STREQ(buf, "/abc/d.pdf");
}

TEST_F(Path, TakingPathsApart) {
    EXPECT_STREQ(zep_bas_file_strip_dirs("C:\\dir\\sub\\name.pdf"), "name.pdf");
    EXPECT_STREQ(zep_bas_file_strip_dirs("plain"), "plain");
    struct {
        const char *in;
        const char *name_cut;
        const char *ext_cut;
    } cases[] = {{"file", "", "file"}, {"/a/b", "/a", "/a/b"}, {"x/a.tar.gz", "x", "x/a.tar"}};
    for (const auto &c : cases) {
        // Both functions get a writable string, so each works on its own copy and one cut cannot
        // affect the other. A name without a directory gives "", and just the last extension is
        // removed.
        std::string a = c.in, b = c.in;
        EXPECT_STREQ(zep_bas_file_strip_name(a.data()), c.name_cut);
        EXPECT_STREQ(zep_bas_file_strip_ext(b.data()), c.ext_cut);
    }
    char small[6];
    // Six bytes hold five characters and the terminator, so the name is cut without an error.
    EXPECT_STREQ(zep_bas_file_strip_utf8dirs("/dir/longname", small, sizeof small), "longn");
    char buf[32];
    // The UTF-8 mark stands before the directories but belongs to the encoding of the name, so it
    // is kept in front of the result.
    EXPECT_STREQ(zep_bas_file_strip_utf8dirs("\xEF\xBB\xBF/d/n\xC3\xA9", buf, sizeof buf), "\xEF\xBB\xBFn\xC3\xA9");
}

TEST_F(Path, StatAndListing) {
    temp_dir d;
    d.put("f", "1");
    EXPECT_EQ(zep_bas_path_stat(core, (d.path + "/none").c_str()), BAS_PATH_MISSING);
    EXPECT_EQ(zep_bas_path_stat(core, d.path.c_str()), BAS_PATH_DIR);
    EXPECT_EQ(zep_bas_path_stat(core, (d.path + "/f").c_str()), BAS_PATH_FILE);
    int calls = 0;
    auto count = [](void *a, void *, const char *) -> int {
        ++*static_cast<int *>(a);
        return 0;
    };
    EXPECT_EQ(zep_bas_find_files(core, (d.path + "/none").c_str(), &calls, nullptr, count), 0);
    EXPECT_EQ(calls, 0);
    // Counts the one file "f"; the entries "." and ".." are not passed to the callback. The
    // listing has to come before "w" is written, or the count would be 2.
    zep_bas_find_files(core, d.path.c_str(), &calls, nullptr, count);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(zep_bas_write_file(core, (d.path + "/w").c_str(), "", "hello", 5, BAS_FILE_WRITE), 5u);
    EXPECT_EQ(zep_bas_get_filesize(core, (d.path + "/w").c_str(), ""), 5u);
    // The name is taken by a plain file, so no directory can be made. The failure comes back as 0
    // with the error number stored, not raised.
    EXPECT_EQ(zep_bas_mkdir(core, (d.path + "/f").c_str()), 0);
    EXPECT_EQ(zep_bas_get_errnum(core), 1067);
}

}  // namespace
