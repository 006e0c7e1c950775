// Streams opened from their dictionary in a real file: /Filter,
// /DecodeParms and /Length read through the value readers, the length
// repair, in-memory objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "pdfimport/imx_istream.h"
#include "tests/pdfimport/filter_codecs.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"

namespace {

// Opens streams of small generated documents and compares the decoded bytes, the error number and
// whether a null stream came back. Table rows become objects of a fresh document, the tokenizer is
// moved to the object, and the stream is opened there and read to its end. Opening and length
// queries work at the current position, so the tests move to the object again before a further
// call. Other tests look at the kept repair lengths, at the filter information and at objects that
// live only in memory.
struct result {
    int err = 0;
    std::string msg;
    bool null = false;
    std::string out;
};

// Opens the stream at the current position and reads it to the end.
result read_stream(imx_object *imx, int flags) {
    result r;
    // Kept outside the lambda so that the stream can be closed after an error raised in the middle
    // of reading. The close below also runs with null when opening failed or gave no stream.
    imx_istream *s = nullptr;
    r.err = raised(
        imx->core,
        [&] {
            s = zep_imx_istr_open(imx, flags);
            if (!s) {
                r.null = true;
                return;
            }
            char buf[700];
            // The buffer is smaller than the 3000-byte payload, which therefore takes at least
            // five reads and exercises state kept between them. Bytes read before an error stay in
            // out.
            for (int n; (n = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
        },
        &r.msg);
    zep_imx_istr_close(s);
    return r;
}

result read_object(imx_object *imx, int id, int flags) {
    result r;
    r.err = raised(imx->core, [&] { zep_imx_src_goto_obj(imx, id); }, &r.msg);
    // If the object can't be reached, the position is not on it, so nothing is opened and that
    // error is returned.
    return r.err ? r : read_stream(imx, flags);
}

// Encodes for ASCIIHexDecode, closing with its end marker: the letter A, 0x41, becomes 41>. The
// loop variable is unsigned so that bytes from 0x80 up give table indexes of 0 to 15.
std::string hex(const std::string &in) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : in) h += {digits[c >> 4], digits[c & 15]};
    return h + ">";
}

// Adds no /Length, which leaves the caller free to give a wrong one or none.
std::string body(const std::string &dict, const std::string &data) {
    return dict + "\nstream\n" + data + "\nendstream";
}

class StreamOpen : public core_fixture {};

TEST_F(StreamOpen, DictionaryTable) {
    const std::string text = codec::payload(3000, 5), z = codec::zlib(text);
    // Eight bytes in rows of four, predictor-encoded, deflated and then written as hex, to match
    // /Predictor 12 /Columns 4 behind an /AHx filter.
    const std::string png = hex(codec::zlib(codec::png("abcdefgh", 4, 1, {2})));
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += " /AHx";
    struct row {
        const char *what;
        std::string dict;  // /Length added from the data
        std::string data;
        // As the rows show, 32 refuses parameters given by reference with 4349, while 2 and 4 hand
        // out the still encoded data of an unsupported last filter. With 4, a Flate and DCT chain
        // gives the JPEG bytes, but Flate and A85 are both decoded.
        int flags;
        int err;
        // An unsupported filter or predictor gives a null stream without an error, whereas a
        // malformed dictionary raises one.
        bool null;
        std::string expected;
    } rows[] = {
        {"Flate", "<< /Filter /FlateDecode >>", z, 0, 0, false, text},
        {"abbreviated, in an array", "<< /Filter [/Fl] >>", z, 0, 0, false, text},
        {"DecodeParms [null << >>]", "<< /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>",
         png, 0, 0, false, "abcdefgh"},
        {"DP through references", "<< /Filter [/AHx /Fl] /DP 3 0 R >>", png, 0, 0, false, "abcdefgh"},
        {"reference with direct parameters only", "<< /Filter [/AHx /Fl] /DP 3 0 R >>", png, 32, 4349, false, ""},
        {"reference element, direct only", "<< /Filter [/AHx /Fl] /DP [null 4 0 R] >>", png, 32, 4349, false, ""},
        {"parameters of the first filter only", "<< /Filter [/AHx /Fl] /DecodeParms << /Predictor 12 >> >>",
         hex(z), 0, 0, false, text},
        {"predictor 5 on the second filter", "<< /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 5 >>] >>",
         hex(z), 0, 0, true, ""},
        {"JBIG2, flags 0", "<< /Filter /JBIG2Decode >>", "jb2", 0, 0, true, ""},
        {"JBIG2, keep unsupported", "<< /Filter /JBIG2Decode >>", "jb2", 2, 0, false, "jb2"},
        {"JBIG2, keep last", "<< /Filter /JBIG2Decode >>", "jb2", 4, 0, false, "jb2"},
        {"Flate DCT, keep last", "<< /Filter [/Fl /DCTDecode] >>", codec::zlib("\xFF\xD8 jpeg"), 4, 0, false,
         "\xFF\xD8 jpeg"},
        {"Flate A85, keep last decodes both", "<< /Filter [/Fl /A85] >>", codec::zlib(codec::ascii85(text)), 4, 0,
         false, text},
        {"eleven filters", "<< /Filter [" + eleven + "] >>", "41>", 0, 4382, false, ""},
        {"eleven parameter entries", "<< /Filter /AHx /DecodeParms [null null null null null null null null null "
                                     "null null] >>",
         "41>", 0, 4382, false, ""},
        {"filter neither name nor array", "<< /Filter 5 >>", "41>", 0, 4350, false, ""},
        {"bad BitsPerComponent", "<< /Filter /Fl /DecodeParms << /BitsPerComponent 3 >> >>", z, 0, 4300, false, ""},
        {"parameters not closed", "<< /Filter /Fl /DecodeParms << /Predictor 12 ] >> >>", z, 0, 4356, false, ""},
        {"wrong parameter type", "<< /Filter /Fl /DecodeParms << /Predictor /Up >> >>", z, 0, 4338, false, ""},
        {"unknown crypt filter", "<< /Filter [/Crypt /AHx] /DecodeParms [<< /Name /Mine >> null] >>", "41>", 0,
         4372, false, ""},
        {"StdCF without security record", "<< /Filter [/Crypt /AHx] /DecodeParms [<< /Name /StdCF >>] >>", "41>",
         0, 0, false, "A"},
        {"length 0 whatever the filter", "<< /Filter /JBIG2Decode >>", "", 0, 0, false, ""},
    };
    for (const row &r : rows) {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // The rows refer to this array as 3 0 R and to the dictionary after it as 4 0 R, so the
        // order of these calls fixes the meaning of the references.
        f.add("[null 4 0 R]");
        f.add("<< /Predictor 12 /Columns 4 >>");
        const int id = f.add_stream(r.dict, r.data);
        f.set_trailer("/Root 1 0 R");
        imx_opened doc(core, f.build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        result got = read_object(doc, id, r.flags);
        EXPECT_EQ(got.err, r.err) << r.what << ": " << got.msg;
        EXPECT_EQ(got.null, r.null) << r.what;
        if (!r.err && !r.null) {
            // Compared as a truth value so that a mismatch reports only the size, not the whole
            // payload.
            EXPECT_TRUE(got.out == r.expected) << r.what << ": " << got.out.size() << " bytes";
        }
    }
}

// A /Length that is missing, negative, malformed or too long is found by
// scanning the data once; the next opening takes it from the repair vector.
TEST_F(StreamOpen, LengthRepairIsScannedOnceThenKept) {
    const std::string data = "HELLO WORLD";
    struct row {
        const char *what;
        std::string length;  // the /Length entry, or empty
        bool repaired;
    } rows[] = {
        {"declared", "/Length 11", false},
        {"declared through a reference", "/Length 3 0 R", false},
        {"missing", "", true},
        {"negative", "/Length -4", true},
        {"malformed", "/Length (eleven)", true},
        {"too long: endstream endobj would be data", "/Length 30", true},
        {"too short", "/Length 5", true},
    };
    for (const row &r : rows) {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // Object 3, the target of the row whose /Length is a reference.
        f.add("11");
        const int id = f.add(body("<< " + r.length + " >>", data));
        f.set_trailer("/Root 1 0 R");
        imx_opened doc(core, f.build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        result got = read_object(doc, id, 0);
        EXPECT_EQ(got.err, 0) << r.what << ": " << got.msg;
        EXPECT_EQ(got.out, data) << r.what;
        bas_vtr *v = doc.imx->stm_repair_lengths;
        // The vector may be missing or too short for this id when nothing was repaired, so both
        // are tested before the element is read. The repaired value is 11, the size of HELLO
        // WORLD.
        const bool kept = v && id < zep_bas_vtr_size(v) && zep_bas_vtr_at(v, int, id) == 11;
        EXPECT_EQ(kept, r.repaired) << r.what;
        if (!kept) continue;
        // served from the vector: a changed entry shows that nothing is scanned
        zep_bas_vtr_at(v, int, id) = 5;
        EXPECT_EQ(read_object(doc, id, 0).out, "HELLO") << r.what;
        // The reading above moved the tokenizer into the stream, and the length query needs it
        // back on the dictionary.
        zep_imx_src_goto_obj(doc, id);
        EXPECT_EQ(zep_imx_istr_get_length(doc), 5) << r.what;
    }
}

// A misspelt "endstream" behind data of the declared length: the scan finds
// no end, or only another object's keyword behind this object's "endobj";
// the declared length is kept then. A declared length that is too short
// still gives way to the scan.
TEST_F(StreamOpen, MisspeltEndstreamKeepsTheDeclaredLength) {
    const std::string data = "BT\n(Potato) Tj\nET\n";
    // The size is 18 and includes the final newline, which matters for the last row: there the
    // scan takes that newline as the line end before endstream and returns 17 bytes.
    const std::string declared = "/Length " + std::to_string(data.size());
    struct row {
        const char *what;
        std::string dict, tail;  // tail replaces "endstream"
        bool later_stream;       // a proper stream object follows
        std::string expected;
    } rows[] = {
        {"no endstream anywhere", declared, "enxstream", false, data},
        {"the next object's endstream", declared, "enxstream", true, data},
        {"misspelt endobj too", declared, "enxstream\nenxobj", true, data},
        {"too short, no endobj before the end", "/Length 5", "endstream", true, data.substr(0, data.size() - 1)},
    };
    for (const row &r : rows) {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // No newline is put between data and tail, because data already ends with one.
        const int id = f.add("<< " + r.dict + " >>\nstream\n" + data + r.tail);
        // Gives the scan a well-formed endstream to run into beyond this object; accepting it
        // would pull the following object into the data.
        if (r.later_stream) f.add_stream("<< >>", "LATER");
        f.set_trailer("/Root 1 0 R");
        imx_opened doc(core, f.build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        result got = read_object(doc, id, 0);
        EXPECT_EQ(got.err, 0) << r.what << ": " << got.msg;
        EXPECT_EQ(got.out, r.expected) << r.what;
    }
}

TEST_F(StreamOpen, WithoutDataOrStreamKeyword) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    const int plain = f.add("<< /Length 5 /Filter /Fl >>");
    f.set_trailer("/Root 1 0 R");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    zep_imx_src_goto_obj(doc, plain);
    // Without a stream keyword the length is -1, although the dictionary declares 5.
    EXPECT_EQ(zep_imx_istr_get_length(doc), -1);
    result got = read_object(doc, plain, 0);
    EXPECT_EQ(got.err, 0) << got.msg;
    // Such an object reads as an empty stream, neither null nor an error, even with a Flate
    // filter. The native opening below raises 4346 instead.
    EXPECT_FALSE(got.null);
    EXPECT_EQ(got.out, "");
    zep_imx_src_goto_obj(doc, plain);
    // Closing the result directly keeps a stream from being left open if the expected error is not
    // raised.
    EXPECT_EQ(raised(core, [&] { zep_imx_istr_close(zep_imx_istr_native(doc)); }), 4346);
}

// Filter information read from the dictionary, the tokenizer left on it.
TEST_F(StreamOpen, FilterInfoFromTheDictionary) {
    struct row {
        std::string dict;
        // In the rows, last is the index of a final Flate filter or of the filter that can't be
        // decoded, and -1 if there is none or an ASCII filter ends a decodable chain. For Flate,
        // JBIG2, A85 it is 1, although A85 follows.
        int last, supported;
    } rows[] = {
        {"<< >>", -1, 1},
        {"<< /Filter /A85 >>", -1, 1},
        {"<< /Filter /Fl >>", 0, 1},
        {"<< /Filter [/Fl /A85] >>", -1, 1},
        {"<< /Filter [/Fl /JBIG2Decode /A85] >>", 1, 0},
        {"<< /Filter [/AHx /LZW] /DecodeParms [null << /Predictor 5 >>] >>", 1, 0},
    };
    for (const row &r : rows) {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // One byte is no valid Flate data, so the information has to come from the dictionary
        // without decoding anything.
        const int id = f.add_stream(r.dict, "x");
        f.set_trailer("/Root 1 0 R");
        imx_opened doc(core, f.build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        zep_imx_src_goto_obj(doc, id);
        // Zeroed first, so an expected -1 or a supported of 1 can only come from the call.
        imx_filterinfo info{};
        zep_imx_istr_filterinfo(doc, &info);
        EXPECT_EQ(info.last_index, r.last) << r.dict;
        EXPECT_EQ(info.supported, r.supported) << r.dict;
        // The current token is still the opening of the dictionary, so a caller can go on to read
        // it or open the stream.
        EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_DICT_BEGIN) << r.dict;
    }
}

// In-memory objects are raw input of their own: no repair, no file reads.
// One without a usable /Length holds its data up to "endstream".
TEST_F(StreamOpen, InMemoryObject) {
    // The document serves only as a host: its file has no stream, and the objects are added to it
    // one after another.
    imx_opened doc(core, [] {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    struct row {
        const char *obj;
        const char *out;
    } rows[] = {
        {"<< /Length 6 /Filter /AHx >>\nstream\n41424>\nendstream", "AB@"},
        {"<< /Length 600 /Filter /AHx >>\nstream\n41424>\nendstream", "AB@"},
        {"<< /Length 2 >>\nstream\nabc\nendstream", "ab"},
        {"<< >>\nstream\nabc\r\nendstream", "abc"},
        {"<< /Length /X >>\nstream\nabc\nendstream", "abc"},
        {"<< /Length -4 >>\nstream\nab endstream c\nendstream", "ab endstream c"},
        {"<< /Length 1 0 R >>\nstream\nabc", "abc"},
        {"<< >>\nstream\n", ""},
        {"<< >>", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.obj);
        bas_bs *bytes = zep_bas_bs_new(core);
        zep_bas_bs_puts(bytes, r.obj);
        imx_fileloc loc;
        zep_imx_src_add_imo(doc, bytes, &loc);
        // The location filled in by the call above takes the place of an object number, which is
        // why read_stream is used here and not read_object.
        zep_imx_src_set_loc(doc, &loc);
        result got = read_stream(doc, 0);
        EXPECT_EQ(got.err, 0) << got.msg;
        EXPECT_EQ(got.out, r.out);
    }
}

}  // namespace
