// The PDF writer: buffer and write-out, tokens, objects and streams, object
// streams, cross-reference sections, encryption; whole documents are checked
// with qpdf when it is installed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_output.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

// An output record with its options; written to memory unless the options
// say otherwise.
struct writer {
    bas_core *core;
    bas_output *out;
    // Tests set its fields between construction and open(), because open() is where the record
    // receives the options.
    bas_outctl ctl;
    explicit writer(bas_core *c) : core(c), out(zep_bas_boot_output(c)) {
        zep_bas_init_outctl(&ctl);
    }
    // The record is shut down before its memory is freed, and the options go last so that they
    // outlive the record they were given to.
    ~writer() {
        zep_bas_shutdown_output(out);
        zep_bas_free(core, out);
        zep_bas_shutdown_outctl(&ctl);
    }
    // A copy would make two destructors free the same record.
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;
    // The digest has to be fed and finished before the output is initialised. Its input is a fixed
    // text, which the test of the document ID computes again by itself. With a security record
    // given, encryption is set up from that record and needs no passwords in ctl.
    void open(int version = 170, const bas_security *sec = nullptr) {
        zep_bas_init_digest(out);
        zep_bas_update_digest(out, "writer test", 11);
        zep_bas_finish_digest(out);
        zep_bas_init_output(nullptr, out, version, &ctl, sec);
    }
    std::string bytes() {
        size_t n = 0;
        // The last argument 0 leaves the bytes in the buffer, so repeated calls see the whole
        // document so far. Passing 1 would take them away.
        const unsigned char *p = zep_bas_get_stream_contents(out, &n, 0);
        return std::string(reinterpret_cast<const char *>(p), n);
    }
    // what the writes in body add to the buffer
    template <class Body>
    std::string added(Body &&body) {
        // The old length is a valid cut only while the earlier bytes are still in memory. The
        // helper therefore suits memory output, not a writer with a file or a write procedure.
        size_t before = bytes().size();
        body();
        return bytes().substr(before);
    }
};

std::string inflate(const std::string &data) {
    // Room for 1 MiB of plain data. A longer result makes uncompress fail, which marks the test as
    // failed and returns an empty string.
    std::vector<unsigned char> buf(1 << 20);
    // On entry n is the capacity, on return the number of bytes produced.
    uLongf n = static_cast<uLongf>(buf.size());
    int rc = uncompress(buf.data(), &n, reinterpret_cast<const Bytef *>(data.data()),
                        static_cast<uLong>(data.size()));
    EXPECT_EQ(rc, Z_OK);
    return std::string(reinterpret_cast<char *>(buf.data()), rc == Z_OK ? n : 0);
}

// The raw data of the first stream after marker.
std::string stream_after(const std::string &pdf, const std::string &marker) {
    size_t at = pdf.find(marker);
    if (at == std::string::npos) return "";
    // The line breaks around the keyword keep "endstream" from matching. A failed search passes
    // npos on to the next one, which then fails too, so one test after both is enough.
    size_t s = pdf.find("\nstream\n", at);
    size_t e = pdf.find("\nendstream", s);
    if (s == std::string::npos || e == std::string::npos) return "";
    // 8 is the length of "\nstream\n". The data ends at the first "\nendstream", without the line
    // break before it.
    return pdf.substr(s + 8, e - s - 8);
}

// Returns what the command prints on standard output; callers that need error messages add 2>&1.
// When the command cannot be started, status is left untouched, which is why callers preset it to
// -1.
std::string run(const std::string &cmd, int *status = nullptr) {
    std::string outtext;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return outtext;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) outtext.append(buf, n);
    // This is the wait status, not the plain exit code, so callers compare it with 0 and nothing
    // else.
    int rc = pclose(p);
    if (status) *status = rc;
    return outtext;
}

// The shell prints the path of the program when it finds it and nothing otherwise.
bool have_qpdf() { return run("command -v qpdf").find("qpdf") != std::string::npos; }

std::string slurp(const std::string &path) {
    // Binary mode keeps offsets and compressed data exact. A file that cannot be opened gives an
    // empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// ---------------------------------------------------------------------------

class PdfWriterOutput : public core_fixture {};

TEST_F(PdfWriterOutput, HeaderAndMemoryOutput) {
    writer w(core);
    w.open(170);
    EXPECT_EQ(w.bytes(), std::string("%PDF-1.7\n%\xE4\xE3\xCF\xD2\n"));
    EXPECT_EQ(zep_bas_tell_out(w.out), 15);
    EXPECT_TRUE(zep_bas_stream_not_empty(w.out));
    size_t n = 0;
    // With 1 the bytes are handed over and removed, so the next call finds nothing.
    zep_bas_get_stream_contents(w.out, &n, 1);
    EXPECT_EQ(n, 15u);
    zep_bas_get_stream_contents(w.out, &n, 0);
    EXPECT_EQ(n, 0u);
    // the offset goes on where the taken bytes ended
    EXPECT_EQ(zep_bas_tell_out(w.out), 15);

    writer w2(core);
    // Claims to have accepted the bytes without keeping them. With a write procedure set, the
    // contents cannot be fetched from memory and the call raises 1052.
    w2.ctl.writeproc = [](bas_output *, const void *, size_t len) { return len; };
    w2.open(200);
    EXPECT_EQ(raised(core, [&] { zep_bas_get_stream_contents(w2.out, &n, 0); }), 1052);
}

TEST_F(PdfWriterOutput, RefusedPasswordsLeaveNothingBehind) {
    temp_dir dir;
    std::string path = dir.path + "/refused.pdf";
    writer w(core);
    w.ctl.filename = path.c_str();
    // A user password without a master password is refused with 1302. The file is already open by
    // then, so the failing open has to leave the record closed again.
    w.ctl.user_password = "user only";
    ASSERT_EQ(zep_bas_open_pdffile(core, &w.ctl), 1);
    EXPECT_EQ(raised(core, [&] { w.open(); }), 1302);
    EXPECT_FALSE(zep_bas_output_is_open(w.out));
    // the same record starts the next document
    w.ctl.master_password = "owner";
    // Without a file name the second attempt goes to memory.
    w.ctl.filename = nullptr;
    w.open();
    // No algorithm was chosen here, so version 170 with both passwords has to arrive at AES by
    // itself.
    EXPECT_TRUE(zep_bas_uses_aes(w.out));
}

TEST_F(PdfWriterOutput, ShortWriteRaisesTheWriteError) {
    writer w(core);
    // Reports half of the bytes as written: for the 15 header bytes it returns 7, which the writer
    // must treat as a failure.
    w.ctl.writeproc = [](bas_output *, const void *, size_t len) { return len / 2; };
    w.open();
    std::string msg;
    int err = raised(
        core, [&] { zep_bas_flush_stream(w.out); }, &msg);
    EXPECT_TRUE(err == 1055 || err == 1057) << err << " " << msg;
    // no further write-out is attempted
    EXPECT_EQ(w.out->writeproc, nullptr);
}

TEST_F(PdfWriterOutput, WritesThroughFileInPiecesAndFormatsBounded) {
    temp_dir dir;
    std::string path = dir.path + "/out.pdf";
    writer w(core);
    w.ctl.filename = path.c_str();
    ASSERT_EQ(zep_bas_open_pdffile(core, &w.ctl), 1);
    w.open(140);
    // more than the 64 KB buffer: it is written out when full
    std::string big(200000, 'x');
    zep_bas_write(w.out, big.data(), big.size());
    // total is above zero once bytes have left the buffer, while the position in the next check
    // counts written and buffered bytes together.
    EXPECT_GT(w.out->total, 0);
    EXPECT_EQ(zep_bas_tell_out(w.out), 15 + 200000);
    std::string longtext(5000, 'y');
    // Formatted output has a bounded size. 5000 characters raise 1909 and add nothing, as the
    // comparison of the file with the header and big shows.
    EXPECT_EQ(raised(core, [&] { zep_bas_printf(w.out, "%s", longtext.c_str()); }), 1909);
    // The second argument decides about the file: 0 keeps it, 1 gives the document up and removes
    // it.
    zep_bas_close_output(w.out, 0);
    EXPECT_EQ(slurp(path), std::string("%PDF-1.4\n%\xE4\xE3\xCF\xD2\n") + big);

    // a document given up is removed
    writer gone(core);
    // Uses the path of the finished document, so the check below also shows that nothing of the
    // earlier file remains.
    gone.ctl.filename = path.c_str();
    ASSERT_EQ(zep_bas_open_pdffile(core, &gone.ctl), 1);
    gone.open();
    zep_bas_close_output(gone.out, 1);
    EXPECT_FALSE(std::ifstream(path).good());

    writer bad(core);
    std::string missing = dir.path + "/no/such/dir/x.pdf";
    bad.ctl.filename = missing.c_str();
    // A file that cannot be opened is reported by the result 0 and a stored message, without
    // raising. Callers must check the result before they open the output.
    EXPECT_EQ(zep_bas_open_pdffile(core, &bad.ctl), 0);
    EXPECT_NE(std::string(zep_bas_get_errmsg(core)).find("PDF file"), std::string::npos)
        << zep_bas_get_errmsg(core);
}

TEST_F(PdfWriterOutput, SizeWarningsAndTheClassicTableLimit) {
    log_file log(core, "warning=1");
    auto accept = [](bas_output *, const void *, size_t len) { return len; };
    auto flush_at = [&](writer &w, int64_t total) {
        // Setting the count of written bytes makes the output look gigabytes long without writing
        // them. The one byte after it gives the flush something to write, so that the size check
        // runs.
        w.out->total = total;
        zep_bas_putc(w.out, 'x');
        zep_bas_flush_stream(w.out);
    };
    {
        writer w(core);
        w.ctl.writeproc = accept;
        w.ctl.pdfa = 2;
        w.open();
        // The 15 header bytes are still buffered, so with the x this flush writes 16 bytes and
        // ends at 2^31 - 4, just below the limit. The next call starts beyond it.
        flush_at(w, (INT64_C(1) << 31) - 20);
        flush_at(w, (INT64_C(1) << 31) + 5);
        // The flushed byte brings the size to exactly 10^10. Offsets in a classic table have ten
        // digits, so 9999999999 is the largest one it can hold.
        EXPECT_EQ(raised(core, [&] { flush_at(w, INT64_C(10000000000) - 1); }), 1088);
    }
    {
        writer w(core);
        w.ctl.writeproc = accept;
        // A cross-reference stream stores offsets in binary fields of variable width, so the same
        // size leads to a warning here and not to an error.
        w.ctl.objstm_mode = BAS_OBJSTM_XREFSTREAM;
        w.open();
        flush_at(w, INT64_C(10000000000));
        // A second flush beyond the limit must not repeat the warning.
        flush_at(w, INT64_C(10000000000) + 5);
    }
    std::string text = log.text();
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // The log covers both writers, so each count is the total for the whole test.
    EXPECT_EQ(count("PDF/A-1b:2005 documents are limited to 2GB"), 1u) << text;
    EXPECT_EQ(count("File size exceeds 2GB"), 1u) << text;
    EXPECT_EQ(count("File size exceeds 10^10 bytes"), 1u) << text;
}

TEST_F(PdfWriterOutput, BufferWrittenOutNeverGrows) {
    std::string noise(1 << 20, 0);
    uint32_t x = 7;
    for (char &c : noise) {
        // A small generator with a fixed seed gives the same bytes in each run. The top byte is
        // used because the low bits of such a generator repeat quickly. The result hardly
        // compresses, which keeps the output large.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    // Bit 1 asks for compression and bit 2 for encryption, so the four values cover each
    // combination of the two.
    for (int flags : {0, 1, 2, 3}) {
        SCOPED_TRACE(flags);
        writer w(core);
        w.ctl.writeproc = [](bas_output *, const void *, size_t len) { return len; };
        w.ctl.user_password = "u";
        w.ctl.master_password = "o";
        w.open();
        zep_bas_begin_stream_obj(w.out, 0, 0, 0, flags);
        zep_bas_begin_stream_data(w.out);
        zep_bas_write(w.out, noise.data(), noise.size());
        zep_bas_end_stream_obj(w.out, nullptr);
        // 1 MiB passes through a buffer that has to stay at 65536 bytes. Growing would mean that
        // data is collected instead of written out.
        EXPECT_EQ(w.out->membuf.end - w.out->membuf.start, 65536);
        // The noise does not shrink under compression, so even the compressed runs end above 1
        // MiB.
        EXPECT_GT(zep_bas_tell_out(w.out), 1 << 20);
    }
}

TEST_F(PdfWriterOutput, NoWriteTracksObjectsOnly) {
    writer w(core);
    w.ctl.nowrite = 1;
    w.open();
    // The id 0 asks for a new object number. Numbers are still handed out although no byte is
    // written.
    int64_t a = zep_bas_begin_obj(w.out, 0);
    zep_bas_puts(w.out, "<</A 1>>");
    zep_bas_end_obj(w.out);
    int64_t s = zep_bas_begin_stream_obj(w.out, 0, 0, 0, 1);
    zep_bas_begin_stream_data(w.out);
    zep_bas_puts(w.out, "data");
    zep_bas_end_stream_obj(w.out, nullptr);
    // The arguments after the output are the info object and its generation, the root object and
    // its generation, and the offset of the previous section. -1 stands for no info object and no
    // previous section.
    zep_bas_write_xref_and_trailer(w.out, -1, 0, a, 0, -1);
    EXPECT_EQ(w.bytes(), "");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(s, 3);  // the length object came first
    // Entries 0 to 3: the head of the free list, the object, the length object and the stream.
    EXPECT_EQ(zep_bas_vtr_size(w.out->xref), 4);
}

// ---------------------------------------------------------------------------

class PdfWriterTokens : public core_fixture {};

TEST_F(PdfWriterTokens, StringsNamesAndReferences) {
    writer w(core);
    w.open();
    struct row {
        std::string written, expected;
    };
    // A length of 0 means the text ends at its first zero byte. In strings, parentheses,
    // backslash, line feed and carriage return are escaped, while a tab stays as it is. File names
    // lose the drive colon and doubled separators. In the UTF-16 name the pair 01 5C is one
    // character, so its low byte is no separator but still needs the escape of a string. Text that
    // fits single bytes stays short, as in E9 for the accented e; the Greek letter needs UTF-16
    // with its mark.
    std::vector<row> rows = {
        {w.added([&] { zep_bas_put_pdfstring(w.out, "a(b)c\n\t\r\\", 9); }),
         "(a\\(b\\)c\\n\t\\r\\\\)"},
        {w.added([&] { zep_bas_put_pdfstring(w.out, "up to\0here", 0); }), "(up to)"},
        {w.added([&] { zep_bas_put_pdfname(w.out, "A B#", 0); }), "/A#20B#23"},
        {w.added([&] { zep_bas_put_pdfname(w.out, "x/(y)%\x7F\xE9", 0); }),
         "/x#2F#28y#29#25#7F#E9"},
        {w.added([&] { zep_bas_put_pdffilename(w.out, "X:\\dir\\\\file", 0); }), "(/X/dir/file)"},
        {w.added([&] { zep_bas_put_pdffilename(w.out, "rel//a\\b", 0); }), "(rel/a/b)"},
        {w.added([&] { zep_bas_put_pdffilename(w.out, "\xFE\xFF\0C\0:\0\\\x01\\\0a", 12); }),
         "(\xFE\xFF" + std::string("\0/\0C\0/", 6) + "\x01\\\\" + std::string("\0a", 2) + ")"},
        {w.added([&] { zep_bas_put_pdftextstring(w.out, "caf\xC3\xA9", 0); }), "(caf\xE9)"},
        {w.added([&] { zep_bas_put_pdftextstring(w.out, "\xCE\xA9", 0); }),
         std::string("(\xFE\xFF\x03\xA9)", 6)},
        {w.added([&] {
             zep_bas_write_hex_string(w.out, reinterpret_cast<const unsigned char *>("\x01\xAB"),
                                      2);
         }),
         "<01AB>"},
        {w.added([&] { zep_bas_objref(w.out, 12); }), " 12 0 R"},
        {w.added([&] { zep_bas_name_objref2(w.out, "/Length", 12, 3); }), "/Length 12 3 R"},
        {w.added([&] { zep_bas_write_eof(w.out); }), "%%EOF\n"},
        {w.added([&] {
             // The UTF-8 mark makes the bytes be read as UTF-8 and does not appear in the output.
             // In the next row the UTF-16 mark is kept, because the text is written as UTF-16.
             zep_bas_put_nativestring(w.out,
                                      "\xEF\xBB\xBF"
                                      "caf\xC3\xA9");
         }),
         "(caf\xE9)"},
        {w.added([&] { zep_bas_put_nativestring(w.out, "\xFE\xFF\x03\xA9\0"); }),
         std::string("(\xFE\xFF\x03\xA9)", 6)},
    };
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].written, rows[i].expected) << i;

    // Object 0 is the head of the free list and cannot be referenced, and a generation cannot be
    // negative. Both raise before a broken reference can reach the file.
    EXPECT_EQ(raised(core, [&] { zep_bas_objref(w.out, 0); }), 1926);
    EXPECT_EQ(raised(core, [&] { zep_bas_name_objref2(w.out, "/A", 1, -1); }), 1926);
}

TEST_F(PdfWriterTokens, StringLengthLimits) {
    std::string s65536(65536, 'a'), s32768(32768, 'a');
    {
        writer w(core);
        w.open();
        // The limit follows the compatibility stored in the core, which can change after the
        // output is open. At 150 a string may have 65535 bytes, at 160 the same 65536 bytes pass.
        core->compatibility = 150;
        std::string msg;
        EXPECT_EQ(
            raised(
                core, [&] { zep_bas_put_pdfstring(w.out, s65536.data(), s65536.size()); }, &msg),
            1934);
        EXPECT_NE(msg.find("65535"), std::string::npos);
        core->compatibility = 160;
        // raised() gives 0 when the body runs through without an error.
        EXPECT_EQ(raised(core, [&] { zep_bas_put_pdfstring(w.out, s65536.data(), s65536.size()); }),
                  0);
    }
    writer w(core);
    w.ctl.pdfa = 4;  // PDF/A-2b
    w.open();
    // Here the limit is 32767 bytes: 32768 raises, one byte less is accepted. The length counted
    // is that of the input.
    EXPECT_EQ(raised(core, [&] { zep_bas_put_pdfstring(w.out, s32768.data(), s32768.size()); }),
              1934);
    EXPECT_EQ(raised(core, [&] { zep_bas_put_pdfstring(w.out, s32768.data(), s32768.size() - 1); }),
              0);
}

TEST_F(PdfWriterTokens, VersionHeaderWriters) {
    writer w(core);
    w.open(200);
    EXPECT_EQ(w.bytes().substr(0, 9), "%PDF-2.0\n");
    // Codes without an extension level are fully described by the header, so nothing is added for
    // them.
    EXPECT_EQ(w.added([&] { zep_bas_write_fullversion(w.out, 170); }), "");
    EXPECT_EQ(w.added([&] { zep_bas_write_fullversion(w.out, 200); }), "");
    // 173 splits into base version 1.7 and level 3. The level in 181 has two digits, 181 - 170 =
    // 11.
    EXPECT_EQ(w.added([&] { zep_bas_write_fullversion(w.out, 173); }),
              "/Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 3>>>>");
    EXPECT_EQ(w.added([&] { zep_bas_write_fullversion(w.out, 181); }),
              "/Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 11>>>>");
    // The header has no place for a level, so 178 is written as plain 1.7; the level belongs in
    // the /Extensions entry.
    EXPECT_EQ(w.added([&] { zep_bas_write_pdfversion(w.out, 178); }), "%PDF-1.7\n");
    // a PDF/A code without identification values is the writer's failure
    const char *part, *conf, *rev;
    std::string msg;
    EXPECT_EQ(raised(
                  core, [&] { zep_bas_map_pdfa_identifier(core, 12, &part, &conf, &rev); }, &msg),
              1926);
    EXPECT_NE(msg.find("'kq_output'"), std::string::npos) << msg;
}

TEST_F(PdfWriterTokens, TransparencyGroupsAndStateReset) {
    writer w(core);
    w.open();
    bas_transgroup g;
    zep_bas_init_transgroup(&g);
    // A freshly initialised group counts as no group, just like a null pointer, so callers need
    // not test before the call.
    EXPECT_EQ(w.added([&] { zep_bas_write_transgroup_ref(w.out, &g); }), "");
    EXPECT_EQ(w.added([&] { zep_bas_write_transgroup_ref(w.out, nullptr); }), "");
    // Once a colour space is set the group counts as present and must have its object number. The
    // reference therefore raises until an id is assigned.
    g.colorspace = -5;
    EXPECT_EQ(raised(core, [&] { zep_bas_write_transgroup_ref(w.out, &g); }), 1926);  // no id yet
    g.id = 7;
    EXPECT_EQ(w.added([&] { zep_bas_write_transgroup_ref(w.out, &g); }), "/Group 7 0 R");
    struct row {
        int cs;
        int64_t cs_id;
        int isolated, knockout;
        const char *dict;
    } rows[] = {
        {-4, -1, 1, 0, "<</S/Transparency/CS/DeviceGray/I true>>"},
        {-6, -1, 0, 0, "<</S/Transparency/CS/DeviceCMYK>>"},
        {-7, 9, 0, 1, "<</S/Transparency/CS 9 0 R/K true>>"},
        {-3, -1, 1, 1, "<</S/Transparency/I true/K true>>"},
    };
    // The group object is reused, so each row has to set the four fields its dictionary depends
    // on. -3 leaves /CS out, -4 and -6 have names of their own, and -7 is written as a reference
    // to the object in cs_id.
    for (const row &r : rows) {
        g.colorspace = r.cs;
        g.cs_id = r.cs_id;
        g.isolated = r.isolated;
        g.knockout = r.knockout;
        EXPECT_EQ(w.added([&] { zep_bas_write_transgroup_obj(w.out, &g); }), r.dict);
    }
    // These values have no form in a group dictionary. Reaching the writer with one of them is an
    // internal error.
    for (int bad : {-1, -2, 0}) {
        g.colorspace = bad;
        EXPECT_EQ(raised(core, [&] { zep_bas_write_transgroup_obj(w.out, &g); }), 1926);
    }
    g.colorspace = -7;
    // -7 can be written only as a reference, so a missing object number has to raise.
    g.cs_id = -1;
    EXPECT_EQ(raised(core, [&] { zep_bas_write_transgroup_obj(w.out, &g); }), 1926);
    EXPECT_EQ(w.added([&] { zep_bas_write_cs_reset_gstate(w.out); }),
              "0 Tc\n0 Tw\n100 Tz\n0 TL\n0 Tr\n0 Ts\n1 w\n0 J\n0 j\n10 M\n[]0 "
              "d\n/RelativeColorimetric ri\n0 i\n");
    bas_bbox_options b;
    zep_bas_init_bbox_options(&b);
    EXPECT_FALSE(zep_bas_bbox_options_are_defaults(&b));
    b.v[0] = 3;
    EXPECT_TRUE(zep_bas_bbox_options_are_defaults(&b));
}

TEST_F(PdfWriterTokens, DocumentIdIsTheDigestOfWhatWasFed) {
    core->qhxrun = 1;  // no time in the digest
    writer w(core);
    w.open();
    // MD5 of "writer test"
    bas_md5_ctx m;
    // Computed separately from the text that writer::open() feeds. A change of that text has to be
    // made in both places.
    unsigned char md[16];
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, "writer test", 11);
    zep_bas_MD5_Final(md, &m);
    const bas_bs *id = zep_bas_get_digest(w.out);
    ASSERT_EQ(zep_bas_bs_length(id), 16u);
    EXPECT_EQ(std::memcmp(zep_bas_detail::bs_data(id), md, 16), 0);
    std::string hex;
    for (unsigned char c : md) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    // A newly written document has the same value in both parts of the /ID.
    EXPECT_EQ(w.added([&] { zep_bas_write_digest(w.out); }), "/ID[<" + hex + "><" + hex + ">]");
}

// ---------------------------------------------------------------------------

class PdfWriterObjects : public core_fixture {};

TEST_F(PdfWriterObjects, ClassicTableChainsFreeEntries) {
    writer w(core);
    w.open();
    int64_t off[5] = {};
    for (int i = 1; i <= 4; ++i) {
        // The position before an object begins is what its table entry must hold.
        off[i] = zep_bas_tell_out(w.out);
        EXPECT_EQ(zep_bas_begin_obj(w.out, 0), i);
        zep_bas_printf(w.out, "<</N %d>>", i);
        zep_bas_end_obj(w.out);
    }
    // Freeing object 3 after it was written changes its table entry; the bytes already in the
    // buffer stay.
    zep_bas_mark_free(w.out, 3);
    int64_t xref = zep_bas_write_xref_and_trailer(w.out, 2, 0, 1, 0, 99);
    std::string pdf = w.bytes();
    std::string tail = pdf.substr(static_cast<size_t>(xref));
    char line[64];
    // Free entries form a list through their first field. Entry 0 points to object 3 and has
    // generation 65535, and entry 3 points back to 0 with its generation raised to 1. An entry is
    // exactly 20 bytes, which is why a space stands before the line break.
    std::string expect = "xref\n0 5\n0000000003 65535 f \n";
    for (int i : {1, 2}) {
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off[i]));
        expect += line;
    }
    expect += "0000000000 00001 f \n";
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off[4]));
    expect += line;
    // /Size is the highest object number plus one, here 4 + 1. The comparison stops at the /ID
    // because its value depends on the time of writing.
    expect += "trailer\n<</Size 5/Prev 99/Root 1 0 R/Info 2 0 R/ID[";
    EXPECT_EQ(tail.substr(0, expect.size()), expect);
    EXPECT_NE(tail.find("]>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos)
        << tail;
    EXPECT_EQ(pdf.substr(static_cast<size_t>(off[2]), 8), "2 0 obj\n");
}

TEST_F(PdfWriterObjects, TablesListTheGenerationOfTheHeader) {
    for (int mode : {0, static_cast<int>(BAS_OBJSTM_XREFSTREAM)}) {
        writer w(core);
        w.ctl.objstm_mode = mode;
        w.open();
        // Without compression the rows of the cross-reference stream can be read directly from the
        // output.
        zep_bas_set_compresslevel(w.out, 0);
        int64_t id = zep_bas_alloc_id(w.out);
        int64_t at = zep_bas_tell_out(w.out);
        // An object with a generation needs a number allocated beforehand, unlike
        // zep_bas_begin_obj, which can allocate one itself.
        zep_bas_begin_obj_gen(w.out, id, 2);
        zep_bas_puts(w.out, "<</Type/Catalog>>");
        zep_bas_end_obj(w.out);
        int64_t xref = zep_bas_write_xref_and_trailer(w.out, -1, 0, id, 2, -1);
        std::string pdf = w.bytes();
        EXPECT_EQ(pdf.substr(static_cast<size_t>(at), 8), "1 2 obj\n");
        EXPECT_NE(pdf.find("/Root 1 2 R"), std::string::npos);
        if (mode == 0) {
            EXPECT_NE(pdf.find("00002 n \n", static_cast<size_t>(xref)), std::string::npos);
        } else {
            std::string rows = stream_after(pdf, "/Type/XRef");
            // Three rows of 4 bytes: the free head, object 1 and the cross-reference stream itself
            // as object 2.
            ASSERT_EQ(rows.size(), 12u);
            // Row 1 starts at byte 4: type 1, one byte of offset, then the generation 2 in two
            // bytes. The cast of the offset holds because the object starts at 15, right after the
            // header.
            EXPECT_EQ(rows.substr(4, 4), std::string("\x01") + char(at) + std::string("\0\x02", 2));
        }
    }
}

TEST_F(PdfWriterObjects, UnusedObjectBecomesNullWithWarning) {
    log_file log(core, "warning=1");
    writer w(core);
    w.open();
    int64_t root = zep_bas_begin_obj(w.out, 0);
    zep_bas_puts(w.out, "<</Type/Catalog>>");
    zep_bas_end_obj(w.out);
    // The number is taken but no object is begun for it. Writing the table has to fill the gap,
    // since references to it may already be in the file.
    int64_t unused = zep_bas_alloc_id(w.out);
    zep_bas_write_xref_and_trailer(w.out, -1, 0, root, 0, -1);
    EXPECT_NE(w.bytes().find(std::to_string(unused) + " 0 obj\nnull % unused object\n\nendobj\n"),
              std::string::npos);
    EXPECT_NE(log.text().find("Object 2 allocated but not used"), std::string::npos) << log.text();
}

TEST_F(PdfWriterObjects, XrefStreamRowsWithUpPredictor) {
    // Level 6 writes compressed rows with a predictor, level 0 writes plain rows. Both must decode
    // to the same table.
    for (int level : {6, 0}) {
        SCOPED_TRACE(level);
        writer w(core);
        w.ctl.objstm_mode = BAS_OBJSTM_XREFSTREAM;
        w.open();
        zep_bas_set_compresslevel(w.out, level);
        int64_t off[5] = {};
        for (int i = 1; i <= 4; ++i) {
            off[i] = zep_bas_tell_out(w.out);
            zep_bas_begin_obj(w.out, 0);
            zep_bas_puts(w.out, "null");
            zep_bas_end_obj(w.out);
        }
        zep_bas_mark_free(w.out, 3);
        int64_t xref = zep_bas_write_xref_and_trailer(w.out, -1, 0, 1, 0, -1);
        // With offsets below 256 one byte is enough for the middle field. That gives the widths 1,
        // 1 and 2 expected below, and so rows of 4 bytes.
        ASSERT_LT(xref, 256);
        std::string pdf = w.bytes();
        std::string dict = pdf.substr(static_cast<size_t>(xref));
        std::string head = std::string("5 0 obj\n<<") + (level > 0 ? "/Filter/FlateDecode" : "") +
                           "/Type/XRef/W[1 1 2]/Size 6/Root 1 0 R/ID[";
        EXPECT_EQ(dict.substr(0, head.size()), head);
        std::string data = stream_after(pdf, "/Type/XRef");
        EXPECT_NE(dict.find("/Length " + std::to_string(data.size()) + " "), std::string::npos)
            << dict;
        // Each row is type, offset or next free object, and two generation bytes with the high
        // byte first. 255, 255 is the generation 65535 of the free head. The last row is the
        // cross-reference stream, which lists itself.
        std::vector<std::vector<int>> rows = {{0, 3, 255, 255},       {1, int(off[1]), 0, 0},
                                              {1, int(off[2]), 0, 0}, {0, 0, 0, 1},
                                              {1, int(off[4]), 0, 0}, {1, int(xref), 0, 0}};
        std::string raw;
        if (level > 0) {
            EXPECT_NE(dict.find("/DecodeParms<</Columns 4/Predictor 12>>"), std::string::npos);
            std::string up = inflate(data);
            // In front of the 4 data bytes of a row stands one byte for the predictor, so 6 rows
            // have 30 bytes.
            ASSERT_EQ(up.size(), 6u * 5);
            // The row before the first one counts as zeros.
            std::vector<unsigned char> prev(4, 0);
            for (size_t r = 0; r < 6; ++r) {
                // Tag 2 means that each byte is stored as the difference from the byte above it.
                EXPECT_EQ(up[r * 5], 2);
                for (size_t k = 0; k < 4; ++k) {
                    // The sum wraps at 256. The third byte goes from 255 in row 0 to 0 in row 1,
                    // which is stored as 1, and 255 + 1 gives 0 again.
                    prev[k] = static_cast<unsigned char>(
                        prev[k] + static_cast<unsigned char>(up[r * 5 + 1 + k]));
                    raw += static_cast<char>(prev[k]);
                }
            }
        } else {
            EXPECT_EQ(dict.find("/DecodeParms"), std::string::npos);
            raw = data;
        }
        ASSERT_EQ(raw.size(), 24u);
        for (size_t r = 0; r < 6; ++r)
            for (size_t k = 0; k < 4; ++k)
                EXPECT_EQ(static_cast<unsigned char>(raw[r * 4 + k]), rows[r][k]) << r << "," << k;
    }
}

TEST_F(PdfWriterObjects, ObjectStreamSpacingOverflowAndCapacity) {
    writer w(core);
    w.ctl.objstm_mode = BAS_OBJSTM_XREFSTREAM;
    // Two limits are tested in one run: three objects per object stream, and the 64 bytes of the
    // buffer created below.
    w.ctl.objstm_capacity = 3;
    w.open();
    zep_bas_set_compresslevel(w.out, 0);
    bas_cos_buffer *cb = zep_bas_cos_newbuf(w.out, 64);
    // From here until the pop, finished objects are collected in the buffer instead of being
    // written to the file one by one.
    zep_bas_channel_push_cos(w.out, cb);
    auto obj = [&](const std::string &body) {
        int64_t id = zep_bas_begin_obj(w.out, 0);
        zep_bas_puts(w.out, body.c_str());
        zep_bas_end_obj(w.out);
        return id;
    };
    int64_t a = obj("12");
    int64_t b = obj("34");
    int64_t c = obj("[1]");
    // capacity 3 reached: the first object stream goes out with the next object
    int64_t d = obj("5");
    std::string pdf = w.bytes();
    std::string first = stream_after(pdf, "/Type/ObjStm");
    // The head lists object number and offset pairs. "12" and "34" need a space between them, so
    // the second starts at 3, but "[" separates by itself and the third starts at 5.
    EXPECT_EQ(first, std::to_string(a) + " 0\n" + std::to_string(b) + " 3\n" + std::to_string(c) +
                         " 5\n12 34[1]");
    // /First is where the objects begin behind the head. The objects "12 34[1]" take 8 bytes, and
    // the rest of the data is head.
    EXPECT_NE(pdf.find("/N 3/First " + std::to_string(first.size() - 8)), std::string::npos);
    // an object larger than the buffer completes the open object stream
    std::string big = "(" + std::string(100, 'z') + ")";
    int64_t e = obj(big);
    int64_t f = obj("6");
    // The order matters: the channel is popped before the flush writes the pending object stream,
    // and the buffer is deleted last because the flush still needs it.
    zep_bas_channel_pop(w.out);
    zep_bas_cos_flushall(w.out);
    zep_bas_cos_deletebuf(w.out, cb);
    pdf = w.bytes();
    size_t second_at = pdf.find("/Type/ObjStm", pdf.find("/Type/ObjStm") + 1);
    ASSERT_NE(second_at, std::string::npos);
    std::string second = stream_after(pdf.substr(second_at), "/Type/ObjStm");
    // The large object follows "5" without a space because it begins with a parenthesis.
    std::string head = std::to_string(d) + " 0\n" + std::to_string(e) + " 1\n";
    EXPECT_EQ(second, head + "5" + big);
    // Starting one byte after the second marker makes the search find the third.
    std::string third = stream_after(pdf.substr(second_at + 1), "/Type/ObjStm");
    EXPECT_EQ(third, std::to_string(f) + " 0\n6");
    const bas_xr_entry &xe = zep_bas_vtr_at(w.out->xref, bas_xr_entry, static_cast<int>(e));
    EXPECT_EQ(xe.kind, BAS_XR_OBJSTM);
    // For an object inside an object stream the gen field holds its index there. e is the second
    // object of its stream, so the index is 1.
    EXPECT_EQ(xe.gen, 1);
}

TEST_F(PdfWriterObjects, MisuseIsAnInternalError) {
    writer w(core);
    w.open();
    EXPECT_EQ(raised(core, [&] { zep_bas_begin_obj_gen(w.out, 0, 1); }), 1926);
    // The largest generation a table can list is 65535.
    EXPECT_EQ(raised(core, [&] { zep_bas_begin_obj_gen(w.out, 1, 70000); }), 1926);
    bas_cos_buffer *cb = zep_bas_cos_newbuf(w.out, 64);
    // a classic table cannot list objects of object streams
    EXPECT_EQ(raised(core, [&] { zep_bas_channel_push_cos(w.out, cb); }), 1926);
    EXPECT_EQ(raised(core, [&] { zep_bas_put_pdfstreamlength(w.out, 0); }), 1926);
    // No object has been begun and no channel pushed. The test passes when one of these calls
    // raises and does not pin down which.
    EXPECT_EQ(raised(core,
                     [&] {
                         zep_bas_end_obj(w.out);
                         zep_bas_channel_pop(w.out);
                         zep_bas_end_obj(w.out);
                     }),
              1926);
}

// ---------------------------------------------------------------------------

class PdfWriterStreams : public core_fixture {};

TEST_F(PdfWriterStreams, LengthObjectsAndCompression) {
    writer w(core);
    w.open();
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "BT /F1 12 Tf 72 700 Td (line " + std::to_string(i) + ") Tj ET\n";
    // The third number is the length object, and 0 allocates one. It is taken before the stream's
    // own number, so the length is object 1 and the stream object 2. With -1 there is no length
    // object.
    int64_t id = zep_bas_begin_stream_obj(w.out, 0, 0, 0, BAS_STREAM_COMPRESS);
    zep_bas_begin_stream_data(w.out);
    zep_bas_write(w.out, text.data(), text.size());
    int64_t len = 0;
    // len receives the number of bytes in the file after compression, not the size of the text.
    zep_bas_end_stream_obj(w.out, &len);
    std::string pdf = w.bytes();
    EXPECT_EQ(id, 2);
    EXPECT_NE(pdf.find("2 0 obj\n<</Length 1 0 R/Filter/FlateDecode>>\nstream\n"),
              std::string::npos);
    std::string data = stream_after(pdf, "2 0 obj");
    EXPECT_EQ(static_cast<int64_t>(data.size()), len);
    EXPECT_EQ(inflate(data), text);
    // The length is known only after the data has been written. That is why the dictionary refers
    // to an object that follows the stream.
    EXPECT_NE(pdf.find("\nendstream\nendobj\n1 0 obj\n" + std::to_string(len) + "\nendobj\n"),
              std::string::npos);

    // without the compress flag the same output stays uncompressed, and the
    // next compressed stream compresses again
    zep_bas_begin_stream_obj(w.out, 0, 0, -1, 0);
    zep_bas_begin_stream_data(w.out);
    zep_bas_puts(w.out, "plain");
    zep_bas_end_stream_obj(w.out, &len);
    EXPECT_EQ(len, 5);
    zep_bas_begin_stream_obj(w.out, 0, 0, -1, BAS_STREAM_COMPRESS);
    // What is written between the begin of the object and the begin of its data lands in the
    // dictionary. The entry serves as the search key further down.
    zep_bas_puts(w.out, "/Marker 1");
    zep_bas_begin_stream_data(w.out);
    zep_bas_puts(w.out, "again again again");
    zep_bas_end_stream_obj(w.out, &len);
    EXPECT_EQ(inflate(stream_after(w.bytes(), "/Marker 1")), "again again again");
}

TEST_F(PdfWriterStreams, NestedMemoryStreamsAreEmittedWhole) {
    writer w(core);
    w.open();
    zep_bas_set_compresslevel(w.out, 0);
    // A memory stream is held back until it ends and is then written as one piece. This makes it
    // possible to begin another stream while this one is open.
    int64_t outer = zep_bas_begin_stream_obj(w.out, 0, 0, -1, BAS_STREAM_MEMORY);
    zep_bas_puts(w.out, "/Outer 1");
    zep_bas_begin_stream_data(w.out);
    zep_bas_puts(w.out, "outer-");
    // Begun inside the outer data but ended first, so it stands first in the file. Its bytes must
    // not mix with "outer-" and "data".
    int64_t inner = zep_bas_begin_stream_obj(w.out, 0, 0, -1, BAS_STREAM_MEMORY);
    zep_bas_begin_stream_data(w.out);
    zep_bas_puts(w.out, "inner");
    zep_bas_end_stream_obj(w.out, nullptr);
    zep_bas_puts(w.out, "data");
    zep_bas_end_stream_obj(w.out, nullptr);
    std::string pdf = w.bytes();
    std::string in = std::to_string(inner) + " 0 obj\n<<>>\nstream\ninner\nendstream\nendobj\n";
    std::string ou =
        std::to_string(outer) + " 0 obj\n<</Outer 1>>\nstream\nouter-data\nendstream\nendobj\n";
    // Position 15 is the end of the header.
    EXPECT_EQ(pdf.substr(15), in + ou);
    const bas_xr_entry &e = zep_bas_vtr_at(w.out->xref, bas_xr_entry, static_cast<int>(outer));
    // The offset in the table is the place where the outer stream was finally written, behind the
    // inner one, not the position at which it was begun.
    EXPECT_EQ(e.offset, static_cast<int64_t>(15 + in.size()));
    // the embedded memory stream is free again and is reused
    EXPECT_EQ(w.out->memstream_state, 1);
    zep_bas_begin_stream_obj(w.out, 0, 0, 0, BAS_STREAM_MEMORY);
    zep_bas_begin_stream_data(w.out);
    zep_bas_end_stream_obj(w.out, nullptr);
    EXPECT_EQ(w.out->memstream_state, 1);
}

TEST_F(PdfWriterStreams, FilterEntriesUnderEncryption) {
    // an RC4 record made by hand: only the filter choice and the cipher matter
    bas_security rc4{};
    rc4.algorithm = BAS_CRYPT_RC4_128_CF;
    rc4.revision = 4;
    rc4.keylen = 16;
    for (int i = 0; i < 16; ++i) rc4.key[i] = static_cast<unsigned char>(i * 7);
    // Same key, but with AES and limited to embedded files.
    bas_security ef = rc4;
    ef.algorithm = BAS_CRYPT_AES_128;
    ef.ef_only = 1;
    // In the flags 1 is compress, 2 encrypt and 4 embedded file. When the document encrypts its
    // streams, one that stays plain has to opt out with a /Crypt filter. When just embedded files
    // are encrypted, the attachment has to opt in by naming StdCF. /Crypt stands first because
    // decryption comes before decompression, and null keeps the place of the parameters for
    // FlateDecode. Flag 8 leaves the data plain without a /Crypt entry.
    struct row {
        const bas_security *sec;
        int flags;
        const char *dict;
        bool plain_data;  // the data is readable as written
    } rows[] = {
        {&rc4, 3, "<</Filter/FlateDecode>>", false},
        {&rc4, 1, "<</Filter[/Crypt/FlateDecode]>>", true},
        {&rc4, 0, "<</Filter/Crypt>>", true},
        {&rc4, 9, "<</Filter/FlateDecode>>", true},
        {&ef, 7, "<</Filter[/Crypt/FlateDecode]/DecodeParms[<</Type/CryptFilterDecodeParms/Name/StdCF>>null]>>", false},
        {&ef, 6, "<</Filter/Crypt/DecodeParms<</Type/CryptFilterDecodeParms/Name/StdCF>>>>", false},
        {&ef, 3, "<</Filter/FlateDecode>>", true},
        {nullptr, 3, "<</Filter/FlateDecode>>", true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.dict);
        SCOPED_TRACE(r.flags);
        writer w(core);
        // The finished record is handed over directly, so no password is involved.
        w.open(170, r.sec);
        zep_bas_begin_stream_obj(w.out, 0, 0, -1, r.flags);
        zep_bas_begin_stream_data(w.out);
        zep_bas_puts(w.out, "content of the stream");
        zep_bas_end_stream_obj(w.out, nullptr);
        std::string pdf = w.bytes();
        EXPECT_NE(pdf.find(std::string("1 0 obj\n") + r.dict + "\nstream\n"), std::string::npos)
            << pdf;
        std::string data = stream_after(pdf, "1 0 obj");
        if (r.plain_data) {
            EXPECT_EQ((r.flags & 1) ? inflate(data) : data, "content of the stream");
        } else {
            EXPECT_FALSE(data.empty());
            EXPECT_EQ(data.find("content"), std::string::npos);
        }
        // strings outside streams are encrypted unless only embedded files are
        zep_bas_begin_obj(w.out, 0);
        // Written inside an open object, because the ciphers used here derive their key from the
        // object number.
        std::string s = w.added([&] { zep_bas_put_pdfstring(w.out, "secret", 0); });
        zep_bas_end_obj(w.out);
        EXPECT_EQ(s == "(secret)", r.sec == nullptr || r.sec->ef_only) << s;
    }
}

class PdfWriterEncryptDict : public core_fixture {};

TEST_F(PdfWriterEncryptDict, FormsByRevision) {
    // The remaining fields stay zero, so the password entries in the expected dictionaries are
    // rows of zeros.
    auto rec = [](int alg, int r, int keylen, int ef, int plainmeta) {
        bas_security s{};
        s.algorithm = alg;
        s.revision = r;
        s.keylen = keylen;
        s.ef_only = ef;
        s.plainmeta = plainmeta;
        s.p = -3904;
        return s;
    };
    // A byte takes two hex digits. Up to revision 4 the /O and /U values have 32 bytes. Revision 6
    // has 48 for each of them, 32 for /OE and /UE, and 16 for /Perms.
    const std::string o32 = "/O<" + std::string(64, '0') + ">/U<" + std::string(64, '0') + ">";
    const std::string o48 = "/O<" + std::string(96, '0') + ">/U<" + std::string(96, '0') + ">/OE<" +
                            std::string(64, '0') + ">/UE<" + std::string(64, '0') + ">/Perms<" +
                            std::string(32, '0') + ">";
    // /Length of the dictionary counts bits, the one inside StdCF counts bytes: 128 against 16.
    // The 5-byte key of the first row writes no /Length. With ef_only set, streams and strings
    // become Identity and /EFF names StdCF instead. A set plainmeta appears as /EncryptMetadata
    // false.
    struct row {
        bas_security sec;
        std::string dict;
    } rows[] = {
        {rec(1, 2, 5, 0, 0), "<</Filter/Standard/V 1/R 2" + o32 + "/P -3904>>"},
        {rec(2, 3, 16, 0, 0), "<</Filter/Standard/V 2/R 3/Length 128" + o32 + "/P -3904>>"},
        {rec(3, 4, 16, 0, 1),
         "<</Filter/Standard/V 4/R 4/Length 128/CF<</StdCF<</Length 16/CFM/V2/AuthEvent/DocOpen>>>>"
         "/StmF/StdCF/StrF/StdCF/EncryptMetadata false" +
             o32 + "/P -3904>>"},
        {rec(4, 4, 16, 1, 1),
         "<</Filter/Standard/V 4/R 4/Length 128/CF<</StdCF<</Length "
         "16/CFM/AESV2/AuthEvent/EFOpen>>>>"
         "/StmF/Identity/StrF/Identity/EFF/StdCF/EncryptMetadata false" +
             o32 + "/P -3904>>"},
        {rec(11, 6, 32, 0, 0),
         "<</Filter/Standard/V 5/R 6/Length 256/CF<</StdCF<</Length "
         "32/CFM/AESV3/AuthEvent/DocOpen>>>>"
         "/StmF/StdCF/StrF/StdCF" +
             o48 + "/P -3904>>"},
    };
    writer w(core);
    w.open();
    for (const row &r : rows) {
        int64_t id = 0;
        // The id 0 lets the call allocate an object number and return it. The number grows from
        // row to row, so the expected text is built from the result.
        std::string text =
            w.added([&] { id = zep_bas_write_encrypt_dict(core, w.out, &r.sec, 0); });
        EXPECT_EQ(text, std::to_string(id) + " 0 obj\n" + r.dict + "\nendobj\n");
    }
    // Two records have algorithm numbers that are refused, the other two combine a usable
    // algorithm with a wrong revision.
    for (bas_security bad :
         {rec(5, 4, 16, 0, 0), rec(10, 6, 32, 0, 0), rec(4, 7, 16, 0, 0), rec(1, 1, 5, 0, 0)})
        EXPECT_EQ(raised(core, [&] { zep_bas_write_encrypt_dict(core, w.out, &bad, 0); }), 1926);
}

// ---------------------------------------------------------------------------
// Whole documents through qpdf

class PdfWriterDocument : public core_fixture {
protected:
    // Belongs to the fixture, so the files stay available for the whole test in which they are
    // made.
    temp_dir dir;

    // A one-page document; with object streams the dictionaries go into
    // them; extra adds objects and incompressible streams (a file of
    // several buffer lengths).
    std::string make(const std::string &name, bool xrefstream, bool objstm, const char *user,
                     const char *owner, int version, int extra = 0, bas_crypt_algorithm alg = 0) {
        std::string path = dir.path + "/" + name;
        writer w(core);
        w.ctl.filename = path.c_str();
        w.ctl.user_password = user;
        w.ctl.master_password = owner;
        w.ctl.crypt_algorithm = alg;
        w.ctl.objstm_capacity = 50;
        if (xrefstream) w.ctl.objstm_mode = BAS_OBJSTM_XREFSTREAM;
        EXPECT_EQ(zep_bas_open_pdffile(core, &w.ctl), 1);
        w.open(version);
        bas_output *out = w.out;
        // The numbers are allocated up front because the objects refer to ones written later. They
        // are 1 to 7 in this order in each variant, which lets the files be compared.
        int64_t cat = zep_bas_alloc_id(out), pages = zep_bas_alloc_id(out),
                page = zep_bas_alloc_id(out), font = zep_bas_alloc_id(out),
                c1 = zep_bas_alloc_id(out), c2 = zep_bas_alloc_id(out),
                info = zep_bas_alloc_id(out);
        // Object streams are possible only together with a cross-reference stream, so callers must
        // not ask for objstm alone.
        bas_cos_buffer *cb = objstm ? zep_bas_cos_newbuf(out, 1024) : nullptr;
        if (cb) zep_bas_channel_push_cos(out, cb);
        zep_bas_begin_obj(out, cat);
        zep_bas_puts(out, "<</Type/Catalog/Pages");
        zep_bas_objref(out, pages);
        // Adds the extension entry for codes such as 173 and nothing for 170 or 200.
        zep_bas_write_fullversion(out, version);
        zep_bas_puts(out, ">>");
        zep_bas_end_obj(out);
        zep_bas_begin_obj(out, pages);
        zep_bas_puts(out, "<</Type/Pages/Kids[");
        zep_bas_objref(out, page);
        zep_bas_puts(out, "]/Count 1>>");
        zep_bas_end_obj(out);
        zep_bas_begin_obj(out, page);
        zep_bas_puts(out, "<</Type/Page/Parent");
        zep_bas_objref(out, pages);
        zep_bas_puts(out, "/MediaBox[0 0 612 792]/Resources<</Font<</F1");
        zep_bas_objref(out, font);
        zep_bas_puts(out, ">>>>/Contents[");
        zep_bas_objref(out, c1);
        zep_bas_objref(out, c2);
        zep_bas_puts(out, "]>>");
        zep_bas_end_obj(out);
        zep_bas_begin_obj(out, font);
        zep_bas_puts(out, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
        zep_bas_end_obj(out);
        zep_bas_begin_obj(out, info);
        zep_bas_puts(out, "<</Title");
        // The three strings cover escapes, text that needs UTF-16 and a file name with a drive.
        // qpdf has to read them back from each layout.
        zep_bas_put_pdfstring(out, "Writer (test)\n\\", 0);
        zep_bas_puts(out, "/Author");
        zep_bas_put_pdftextstring(out, "Zo\xC3\xAB \xCE\xA9", 0);
        zep_bas_puts(out, "/Subject");
        zep_bas_put_pdffilename(out, "C:\\docs\\a.pdf", 0);
        zep_bas_puts(out, ">>");
        zep_bas_end_obj(out);
        // Each step of extra adds ten small dictionaries here and one stream below, so 350 brings
        // 3500 dictionaries.
        for (int i = 0; i < extra * 10; ++i) {
            zep_bas_begin_obj(out, 0);
            zep_bas_printf(out, "<</N %d/S", i);
            zep_bas_put_pdfstring(out, "in an object stream or not", 0);
            zep_bas_puts(out, ">>");
            zep_bas_end_obj(out);
        }
        // Streams cannot be stored in object streams, so the channel has to be popped before the
        // first one begins.
        if (cb) zep_bas_channel_pop(out);

        zep_bas_begin_stream_obj(out, c1, 0, 0, BAS_STREAM_COMPRESS | BAS_STREAM_ENCRYPT);
        zep_bas_begin_stream_data(out);
        zep_bas_puts(out, "BT /F1 12 Tf 72 700 Td (first line) Tj ET\n");
        zep_bas_end_stream_obj(out, nullptr);
        // The second content stream takes the way through memory, the first one is written
        // directly. Together they check that both ways give a valid page.
        zep_bas_begin_stream_obj(out, c2, 0, 0,
                                 BAS_STREAM_COMPRESS | BAS_STREAM_ENCRYPT | BAS_STREAM_MEMORY);
        zep_bas_begin_stream_data(out);
        zep_bas_puts(out, "BT /F1 12 Tf 72 680 Td (second \\(line\\)) Tj ET\n");
        zep_bas_end_stream_obj(out, nullptr);
        uint32_t x = 12345;
        for (int i = 0; i < extra; ++i) {
            // 6000 bytes that do not shrink, so the file size can be predicted from extra. Every
            // second stream is compressed all the same.
            std::string noise(6000, 0);
            for (char &ch : noise) {
                x = x * 1103515245u + 12345u;
                ch = static_cast<char>(x >> 24);
            }
            zep_bas_begin_stream_obj(out, 0, 0, 0,
                                     (i % 2 ? BAS_STREAM_COMPRESS : 0) | BAS_STREAM_ENCRYPT);
            zep_bas_begin_stream_data(out);
            zep_bas_write(out, noise.data(), noise.size());
            zep_bas_end_stream_obj(out, nullptr);
        }
        if (cb) {
            // The pending object stream has to be in the file before the table is written, because
            // the table lists where its objects are.
            zep_bas_cos_flushall(out);
            zep_bas_cos_deletebuf(out, cb);
        }
        zep_bas_write_xref_and_trailer(out, info, 0, cat, 0, -1);
        zep_bas_close_output(out, 0);
        return path;
    }

    void expect_checks(const std::string &path, const std::string &password = "") {
        int status = -1;
        // The quotes protect the password from the shell, so it must not contain a single quote
        // itself.
        std::string pw = password.empty() ? "" : " --password='" + password + "'";
        std::string text = run("qpdf --check" + pw + " " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find("No syntax or stream encoding errors found"), std::string::npos)
            << text;
        // Output with a warning counts as a failure as well, even if the check goes through.
        EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
    }

    // The objects of a file as qpdf sees them, encryption removed.
    std::string normalized(const std::string &path, const std::string &password = "") {
        std::string pw = password.empty() ? "" : " --password='" + password + "'";
        std::string dest = path + ".qdf";
        int status = -1;
        // Unpacks streams and object streams and gives the file a uniform layout. Files written
        // with different cross-reference forms or encryption become comparable as text.
        std::string text = run("qpdf --decrypt --qdf --static-id --object-streams=disable" + pw +
                                   " " + path + " " + dest + " 2>&1",
                               &status);
        EXPECT_EQ(status, 0) << text;
        // the /ID holds the time of writing: files of different seconds differ there
        std::string qdf = slurp(dest);
        size_t at = qdf.find("/ID [");
        // Removes the entry from its name through the closing bracket, which is counted by the +
        // 1.
        if (at != std::string::npos) qdf.erase(at, qdf.find(']', at) - at + 1);
        return qdf;
    }
};

TEST_F(PdfWriterDocument, ClassicAndStreamCrossReferencesPassQpdf) {
    if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
    struct row {
        const char *name;
        bool xrefstream, objstm;
        int extra;
    } rows[] = {
        {"classic.pdf", false, false, 0},
        {"classic_big.pdf", false, false, 350},  // over 3000 table entries
        {"xrefstm.pdf", true, false, 0},
        {"objstm.pdf", true, true, 0},
        {"objstm_big.pdf", true, true, 30},
    };
    std::string reference = normalized(make("ref.pdf", false, false, nullptr, nullptr, 170));
    // Stops the test if the page content was not unpacked. Comparing such files would prove
    // little.
    ASSERT_NE(reference.find("(first line)"), std::string::npos);
    EXPECT_NE(reference.find("/Title (Writer \\(test\\)\\n\\\\)"), std::string::npos) << reference;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = make(r.name, r.xrefstream, r.objstm, nullptr, nullptr, 170, r.extra);
        expect_checks(path);
        // Files with extra objects cannot equal the small reference, so for them the syntax check
        // has to do.
        if (r.extra == 0) {
            EXPECT_EQ(normalized(path), reference);
        }
    }
    // 350 streams of 6000 bytes are 2100000 bytes. The 30 streams of the other file give 180000,
    // more than two buffers of 65536.
    EXPECT_GT(slurp(dir.path + "/classic_big.pdf").size(), 2000000u);
    // the big ones are several buffer lengths long and hold many object streams
    EXPECT_GT(slurp(dir.path + "/objstm_big.pdf").size(), 2u * 65536);
    EXPECT_NE(run("qpdf --show-xref " + dir.path + "/objstm_big.pdf").find("compressed; stream = "),
              std::string::npos);
}

TEST_F(PdfWriterDocument, EncryptedFilesDecryptToTheSameObjects) {
    if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
    // No algorithm is given, so the version decides: 170 and 173 lead to revision 4, 178 and 200
    // to revision 6.
    struct row {
        const char *name;
        int version;
        bool xrefstream, objstm;
        const char *revision;
    } rows[] = {
        {"r4.pdf", 170, false, false, "R = 4"},
        {"r4_objstm.pdf", 173, true, true, "R = 4"},
        {"r6.pdf", 200, false, false, "R = 6"},
        {"r6_objstm.pdf", 178, true, true, "R = 6"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The plain twin has the same version, layout and objects. A difference after decryption
        // can then come only from the encryption.
        std::string ref = normalized(make(std::string("plain_") + r.name, r.xrefstream, r.objstm,
                                          nullptr, nullptr, r.version, 2));
        // a UTF-8 password is marked as such; unmarked bytes are WinAnsi
        std::string path =
            make(r.name, r.xrefstream, r.objstm, "\xEF\xBB\xBFus\xC3\xA9r", "owner", r.version, 2);
        EXPECT_EQ(slurp(path).find("(first line)"), std::string::npos);
        // The title is a string, and in the layouts without object streams it would be readable if
        // it were not encrypted.
        EXPECT_EQ(slurp(path).find("Writer"), std::string::npos);
        // Both passwords must open the file and show the same objects.
        for (const char *pw : {"us\xC3\xA9r", "owner"}) {
            expect_checks(path, pw);
            EXPECT_EQ(normalized(path, pw), ref) << pw;
        }
        std::string shown = run("qpdf --show-encryption --password=owner " + path + " 2>&1");
        EXPECT_NE(shown.find(r.revision), std::string::npos) << shown;
        int status = -1;
        run("qpdf --check --password=wrong " + path + " >/dev/null 2>&1", &status);
        // A wrong password has to be refused, otherwise the checks above would say nothing about
        // the passwords.
        EXPECT_NE(status, 0);
    }
}

TEST_F(PdfWriterDocument, OnlyEmbeddedFilesEncrypted) {
    const std::string payload = "attached file contents";
    struct row {
        const char *name;
        int version;
        int flags;
        const char *revision;
    } rows[] = {
        {"ef_r4.pdf", 170, BAS_STREAM_COMPRESS, "R = 4"},
        {"ef_r4_plain.pdf", 170, 0, "R = 4"},
        {"ef_r6.pdf", 200, BAS_STREAM_COMPRESS, "R = 6"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = dir.path + "/" + r.name;
        // Filled inside the block below and used after the writer is gone, so it has to be a copy,
        // freed at the end of the row.
        bas_security *sec = nullptr;
        {
            writer w(core);
            w.ctl.filename = path.c_str();
            w.ctl.ef_only = 1;
            w.ctl.user_password = "att";
            w.ctl.master_password = "owner";
            ASSERT_EQ(zep_bas_open_pdffile(core, &w.ctl), 1);
            w.open(r.version);
            bas_output *out = w.out;
            // The embedded file is the fourth number taken. The decryption further down relies on
            // it being object 4.
            int64_t cat = zep_bas_alloc_id(out), pages = zep_bas_alloc_id(out),
                    filespec = zep_bas_alloc_id(out), ef = zep_bas_alloc_id(out);
            zep_bas_begin_obj(out, cat);
            zep_bas_puts(out, "<</Type/Catalog/Pages");
            zep_bas_objref(out, pages);
            zep_bas_puts(out, "/Names<</EmbeddedFiles<</Names[");
            zep_bas_put_pdfstring(out, "a.txt", 0);
            zep_bas_objref(out, filespec);
            zep_bas_puts(out, "]>>>>>>");
            zep_bas_end_obj(out);
            zep_bas_begin_obj(out, pages);
            zep_bas_puts(out, "<</Type/Pages/Kids[]/Count 0>>");
            zep_bas_end_obj(out);
            zep_bas_begin_obj(out, filespec);
            zep_bas_puts(out, "<</Type/Filespec/F");
            zep_bas_put_pdfstring(out, "a.txt", 0);
            zep_bas_puts(out, "/EF<</F");
            zep_bas_objref(out, ef);
            zep_bas_puts(out, ">>>>");
            zep_bas_end_obj(out);
            zep_bas_begin_stream_obj(out, ef, 0, 0,
                                     r.flags | BAS_STREAM_ENCRYPT | BAS_STREAM_EMBEDDED_FILE);
            zep_bas_puts(out, "/Type/EmbeddedFile");
            zep_bas_begin_stream_data(out);
            zep_bas_write(out, payload.data(), payload.size());
            zep_bas_end_stream_obj(out, nullptr);
            zep_bas_write_xref_and_trailer(out, -1, 0, cat, 0, -1);
            // Taken before the output is closed, because the original belongs to the output
            // record.
            sec = zep_bas_dup_cryptdata(core, zep_bas_get_output_cryptdata(out));
            zep_bas_close_output(out, 0);
        }
        std::string pdf = slurp(path);
        // strings stay readable, the attachment does not
        EXPECT_NE(pdf.find("(a.txt)"), std::string::npos);
        EXPECT_NE(pdf.find("/EFF/StdCF"), std::string::npos);
        EXPECT_EQ(pdf.find(payload), std::string::npos);
        // the attachment is keyed as any other stream of object 4 would be
        std::string data = stream_after(pdf, "/Type/EmbeddedFile");
        // The data starts with a 16-byte initial vector, followed by at least one cipher block of
        // 16 bytes.
        ASSERT_GE(data.size(), 32u);
        // With this flag set an ordinary stream would count as unencrypted. Clearing it in the
        // copy makes the decryption use the key.
        sec->ef_only = 0;
        bas_cryptctx *ctx = zep_bas_cryptctx_new(core);
        std::vector<unsigned char> plain(data.size());
        const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
        size_t n = 0;
        int err = raised(core, [&] {
            // Returns how many leading bytes belong to the set-up and not to the data, so the
            // decryption starts behind them.
            size_t skip = zep_bas_begin_decrypt(ctx, sec, 4, 0, bytes, data.size());
            n = zep_bas_decrypt(ctx, data.size() - skip, bytes + skip, plain.data(), 1);
        });
        // Errors are caught by raised(), so the context and the copied record are freed before the
        // result is checked.
        zep_bas_cryptctx_delete(ctx);
        zep_bas_free(core, sec);
        EXPECT_EQ(err, 0);
        std::string got(reinterpret_cast<char *>(plain.data()), n);
        // Decryption comes first and gives back the compressed form, the reverse of the order used
        // for writing.
        EXPECT_EQ(r.flags & BAS_STREAM_COMPRESS ? inflate(got) : got, payload);

        // The checks up to here need no outside program. What follows confirms them with qpdf
        // where it is installed.
        if (!have_qpdf()) continue;
        std::string shown = run("qpdf --show-encryption --password=att " + path + " 2>&1");
        EXPECT_NE(shown.find(r.revision), std::string::npos) << shown;
        expect_checks(path, "att");
        EXPECT_EQ(run("qpdf --show-attachment=a.txt --password=att " + path + " 2>&1"), payload);
        std::string dec = path + ".dec.pdf";
        int status = -1;
        std::string text = run("qpdf --decrypt --password=att " + path + " " + dec + " 2>&1", &status);
        EXPECT_EQ(status, 0) << text;
        // The decrypted copy has to give the attachment without a password.
        EXPECT_EQ(run("qpdf --show-attachment=a.txt " + dec + " 2>&1"), payload);
    }
}

TEST_F(PdfWriterDocument, TestRunIdIsReproducible) {
    // Without this setting the time of writing goes into the digest and the /ID differs between
    // the files. As they are encrypted, equal bytes also require that the values used by the
    // encryption repeat.
    core->qhxrun = 1;
    std::string a = slurp(make("a.pdf", false, false, "u", "o", 174));
    std::string b = slurp(make("b.pdf", false, false, "u", "o", 174));
    EXPECT_EQ(a, b);
    // Makes sure that the two equal files are encrypted ones and the comparison covers that path.
    EXPECT_NE(a.find("/Encrypt "), std::string::npos);
}
