// The object-path engine on fixture documents: expansion, prefixes, the
// path errors, typing and conversion, ids of direct objects, the walk ring.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "opath/opx_opath.h"
#include "tests/opath/opath_doc.h"

namespace {

// Sends paths to a query context bound to small hand-built documents and compares the answers, or
// the error numbers, with values known from the fixture. Each test binds its own context through
// opath_doc and calls the getters, with raised() catching errors where a failure is possible so
// that a table can go on to its next row. Object numbers follow the order of the add calls, so a
// path such as objects[4][3] and the expected ids depend on that order. The context also keeps
// state between queries, namely ids handed to direct objects and the position and step count of
// walks, so the order of queries matters in the tests that check it.
class OpathEngine : public core_fixture {};
// Adds nothing to the fixture; it only gives the format expansion test a suite name of its own.
class OpathExpansion : public core_fixture {};

// Catalog 1, pages 2, a dictionary of each kind of value 3, a referenced
// array 4, a string 5, a stream 6, an info dictionary 7.
std::string sample_doc() {
    // The base document takes numbers 1 and 2, so the first add below becomes object 3. With
    // object 0 counted the table has 8 entries, which is both the expected length:objects and the
    // first id given to a direct object.
    pdf_fixture f = opath_base_doc("/Lang (en) /Values 3 0 R /Refs [3 0 R 4 0 R 5 0 R] /Data 6 0 R");
    // The order of the keys matters too: /Root/Values[0] must be /Real and /Root/Values[1] must be
    // /Int.
    f.add("<< /Real 1.50 /Int -7 /Arr [1 2 3] /Name /Hello#20World /Str (AT&T;) /Ent (&lt;) /Bool true"
          " /Null null /Sub << /A 1 /B null /C 3 >> /Ref 5 0 R >>");
    // Index 3 is a nested array and index 4 a dictionary, so objects[4][3][1] gives 2 and
    // objects[4][4]/K gives 1.
    f.add("[10 (x) /N [ 1 2 ] << /K 1 >>]");
    f.add("(five)");
    f.add_stream("<< /Type /Test >>", "stream data");
    f.add("<< /Title (Info title) >>");
    f.set_trailer("/Root 1 0 R /Info 7 0 R");
    return f.build();
}

// The path goes in as an argument to "%s", so a percent sign in it is not taken as a conversion.
double num(imx_opath *ctx, const char *path) { return zep_imx_opath_getnum(ctx, "%s", path); }

TEST_F(OpathExpansion, FormatsAndEscapes) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    // One byte more than the longest path, for the terminating null.
    char out[OPATH_MAX_PATH + 1];
    auto expand = [&](const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        // Stays empty if the expansion raises, so an error shows up as a mismatch. The raise is
        // caught inside the callback, which lets va_end run in either case.
        std::string s;
        zep_bas_try_all(core, [&] {
            zep_opath_expand(d, out, fmt, ap);
            s = out;
        });
        va_end(ap);
        return s;
    };
    // %q writes the characters with a meaning in paths as # and two hex digits: / becomes #2f, [
    // becomes #5b, ] becomes #5d, and # itself #23.
    EXPECT_EQ(expand("%q", "a/b[1]#"), "a#2fb#5b1#5d#23");
    EXPECT_EQ(expand("100%%"), "100%");
    // An unknown conversion loses its percent sign and keeps its letter, while a lone percent at
    // the end of the format stays.
    EXPECT_EQ(expand("%x%y"), "xy");
    EXPECT_EQ(expand("end%"), "end%");
    EXPECT_EQ(expand("\xEF\xBB\xBF/Root"), "/Root");
    // A byte order mark is dropped from a %s argument as well as from the start of the format. The
    // "x" may follow \xBF directly because it is no hex digit; a letter from a to f would be read
    // as part of the escape.
    EXPECT_EQ(expand("%s|%q", "\xEF\xBB\xBFx", ""), "x|");
    // INT_MIN has no positive counterpart in int, so a conversion that negates first would
    // overflow.
    EXPECT_EQ(expand("[%d][%d]", INT_MIN, 42), "[-2147483648][42]");
}

TEST_F(OpathEngine, PathErrors) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    // Named strings and not temporaries, because the rows keep only their c_str() pointers. The
    // first length is accepted and fails later as a missing object (4506); one character more is
    // refused as too long (4530).
    const std::string at_limit(OPATH_MAX_PATH, 'x');
    const std::string over_limit(OPATH_MAX_PATH + 1, 'x');
    // The mode selects the getter, since the same path may fail differently by requested type. A
    // null msg_part means that only the error number is compared.
    struct row {
        const char *path;
        int mode;
        int err;
        const char *msg_part;
    } rows[] = {
        {"", OPATH_REQ_NUMBER, 4500, "Empty path"},
        {"type:", OPATH_REQ_NUMBER, 4502, "'type:'"},
        {"length:/Root", OPATH_REQ_STREAM, 4516, "'/Root'"},
        {over_limit.c_str(), OPATH_REQ_NUMBER, 4530, "10000"},
        {at_limit.c_str(), OPATH_REQ_NUMBER, 4506, nullptr},  // accepted, then missing
        {"objects[1x]", OPATH_REQ_NUMBER, 4504, "objects[1x]"},
        {"objects[]", OPATH_REQ_NUMBER, 4504, nullptr},
        {"objects", OPATH_REQ_NUMBER, 4508, "'objects'"},
        {"objects[-3]", OPATH_REQ_NUMBER, 4532, "-3"},
        {"objects[3][0].foo", OPATH_REQ_NUMBER, 4514, nullptr},
        {"/Root/Values[0].bad", OPATH_REQ_NUMBER, 4514, nullptr},
        {"/Root/Nothing", OPATH_REQ_NUMBER, 4506, "'/Root/Nothing'"},
        {"/Root/Values/Name", OPATH_REQ_NUMBER, 4512, "name object '/Root/Values/Name' as a number"},
        {"/Root/Values/Arr", OPATH_REQ_TEXT, 4512, "as a string"},
        {"/Root/Values/Int", OPATH_REQ_STREAM, 4512, "as a stream"},
        {"opathid:/Root/Values/Int", OPATH_REQ_NUMBER, 4528, "of type 'number'"},
        {"objectid:objects", OPATH_REQ_NUMBER, 4526, "'objectid:' for pseudo object 'objects'"},
        {"opathid:objects", OPATH_REQ_NUMBER, 4526, "'opathid:'"},
        // behind a collection's name only the end or an index may follow
        {"objectsX", OPATH_REQ_NUMBER, 4508, nullptr},
        {"pages/0", OPATH_REQ_NUMBER, 4508, "'pages'"},
        {"bookmarksX", OPATH_REQ_NUMBER, 4508, "'bookmarks'"},
        {"type:pages.x", OPATH_REQ_NUMBER, 4508, "'pages'"},
        {"length:names/DestsX", OPATH_REQ_NUMBER, 4508, "'names/Dests'"},
        {"fieldsX", OPATH_REQ_NUMBER, 4508, "'fields'"},
        {"signaturefields/0", OPATH_REQ_TEXT, 4508, "'signaturefields'"},
        {"articles.x", OPATH_REQ_NUMBER, 4508, "'articles'"},
        {"iccprofilesX", OPATH_REQ_NUMBER, 4508, "'iccprofiles'"},
        {"names/Dests/nothing", OPATH_REQ_NUMBER, 4506, nullptr},  // a name tree takes keys
    };
    for (const row &r : rows) {
        std::string msg;
        const int err = raised(core, [&] {
            switch (r.mode) {
            case OPATH_REQ_NUMBER:
                zep_imx_opath_getnum(d, "%s", r.path);
                break;
            case OPATH_REQ_TEXT:
                zep_imx_opath_getstr(d, "%s", r.path);
                break;
            default:
                zep_imx_opath_getstream(d, nullptr, "", "%s", r.path);
            }
        }, &msg);
        // Cut to 40 characters, or the rows at the length limit would flood the failure output.
        EXPECT_EQ(err, r.err) << std::string(r.path).substr(0, 40) << ": " << msg;
        if (r.msg_part) {
            EXPECT_NE(msg.find(r.msg_part), std::string::npos) << msg;
        }
    }
}

TEST_F(OpathEngine, ValuesTypesAndLengths) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    // Also the starting value of n below. When the getter raises, n keeps it, so the one
    // comparison with r.number serves both outcomes: /Root/Refs[2] is the string "five", the
    // number getter raises 4512 and n is still -12345.
    constexpr double NONUM = -12345;  // the number getter refuses the type
    struct row {
        const char *path;
        double number;
        const char *text;
    } rows[] = {
        {"/Root/Values/Real", 1.5, "1.50"},
        {"/Root/Values/Int", -7, "-7"},
        {"/Root/Values/Bool", 1, "true"},
        {"type:/Root/Values/Real", 2, "number"},
        {"type:/Root/Values/Name", 3, "name"},
        {"type:/Root/Values/Str", 4, "string"},
        {"type:/Root/Values/Arr", 5, "array"},
        {"type:/Root/Values", 6, "dict"},
        {"type:/Root/Data", 7, "stream"},
        {"type:/Root/Values/Bool", 1, "boolean"},
        {"type:/Root/Values/Missing", 0, "null"},
        {"type:/Root/Values/Null", 0, "null"},
        {"type:objects", 5, "array"},
        {"length:objects", 8, "8"},
        {"length:/Root/Values/Arr", 3, "3"},
        {"length:/Root/Values/Sub", 2, "2"},  // null entries do not count
        {"length:/Root/Values/Name", 0, "0"},
        {"length:/Root/Values/Str", 0, "0"},
        {"length:/Root/Refs", 3, "3"},
        {"objectid:/Root/Values/Sub", 3, "3"},
        {"objectid:/Root/Values/Missing", -1, "-1"},
        {"opathid:/Root/Values", 3, "3"},
        {"objects[3]/Int", -7, "-7"},
        {"objects[4][0]", 10, "10"},
        {"objects[4][3][1]", 2, "2"},
        {"objects[4][4]/K", 1, "1"},
        {"/Root/Refs[2]", NONUM, "five"},
        {"/Root/Values[1]", -7, "-7"},
        {"/Root/Values[0].key", NONUM, "Real"},
        {"/Root/Values[0].val", 1.5, "1.50"},
        {"/Root/Values/Sub[1]", 3, "3"},
        {"/Root/Values/Ref", NONUM, "five"},
        {"/Info/Title", NONUM, "Info title"},
    };
    for (const row &r : rows) {
        std::string msg;
        const char *text = nullptr;
        double n = NONUM;
        // The text getter must succeed for each row, even those that have no number. A real is
        // returned as written in the document, "1.50", while the number getter gives 1.5.
        int err = raised(core, [&] { text = zep_imx_opath_getstr(d, "%s", r.path); }, &msg);
        ASSERT_EQ(err, 0) << r.path << ": " << msg;
        EXPECT_STREQ(text, r.text) << r.path;
        err = raised(core, [&] { n = num(d, r.path); }, &msg);
        EXPECT_EQ(err, r.number == NONUM ? 4512 : 0) << r.path << ": " << msg;
        EXPECT_EQ(n, r.number) << r.path;
    }
}

TEST_F(OpathEngine, StringsAreNotScannedForCharacterReferences) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_STREQ(zep_imx_opath_getstr(d, "/Root/Values/Str"), "AT&T;");
    EXPECT_STREQ(zep_imx_opath_getstr(d, "/Root/Values/Ent"), "&lt;");
    // Unlike the character references above, the #20 of a PDF name is decoded, to a space.
    EXPECT_STREQ(zep_imx_opath_getstr(d, "/Root/Values/Name"), "Hello World");
}

// An unescaped end of line in a literal string reads as LF in text values;
// escaped CRs and the raw bytes of a string stay as written.
TEST_F(OpathEngine, LineEndsInLiteralStringsReadAsLf) {
    // Two levels of escapes meet here: "\r" puts a real CR into the PDF, while "\\r" puts in a
    // backslash and an r for the PDF parser to decode. In "(x\r\r\ny)" the first CR counts as one
    // line end and the CR LF as another, hence two LFs.
    const struct {
        const char *literal;
        const char *text;
    } rows[] = {
        {"(x\r\ny)", "x\ny"},
        {"(x\ry)", "x\ny"},
        {"(x\r\r\ny)", "x\n\ny"},
        {"(x\ny)", "x\ny"},
        {"(x\\ry)", "x\ry"},          // an escaped CR is a CR
        {"(x\\015y)", "x\ry"},
        {"(x\\\r\ny)", "xy"},        // a backslash at the end of the line continues it
        {"(x\r\\r)", "x\r\r"},       // both kinds: left as read
    };
    // Each literal is placed both in the catalog and in the info dictionary, object 3, so that
    // both ways to a string are held to the same rule.
    for (const auto &r : rows) {
        pdf_fixture f = opath_base_doc(std::string("/S ") + r.literal);
        f.add(std::string("<< /Title ") + r.literal + " >>");
        f.set_trailer("/Root 1 0 R /Info 3 0 R");
        opath_doc d(core, f.build());
        ASSERT_EQ(d.bind_result, 0);
        EXPECT_STREQ(zep_imx_opath_getstr(d, "/Root/S"), r.text) << r.literal;
        EXPECT_STREQ(zep_imx_opath_getstr(d, "/Info/Title"), r.text) << r.literal;
    }
    pdf_fixture f = opath_base_doc("/S (x\r\ny)");
    opath_doc d(core, f.build());
    int len = 0;
    const char *raw = zep_imx_opath_getstream(d, &len, "", "/Root/S");
    // Built from the returned length: the raw string has 4 bytes, CR and LF included, where the
    // text getter would give 3.
    EXPECT_EQ(std::string(raw, static_cast<size_t>(len)), "x\r\ny");
}

TEST_F(OpathEngine, StreamsAndQuietRequests) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    int len = 0;
    const char *data = zep_imx_opath_getstream(d, &len, "", "/Root/Data");
    // ASSERT, because the next line reads 11 bytes from the pointer whatever the length is.
    ASSERT_EQ(len, 11);
    EXPECT_EQ(std::string(data, 11), "stream data");
    // a string as a stream: its raw bytes
    data = zep_imx_opath_getstream(d, &len, "", "/Root/Values/Str");
    EXPECT_EQ(std::string(data, static_cast<size_t>(len)), "AT&T;");
    // the text getter with a default takes a stream's contents as text
    EXPECT_STREQ(zep_imx_opath_getstr_defaulted(d, "dflt", "/Root/Data"), "stream data");
    EXPECT_STREQ(zep_imx_opath_getstr_defaulted(d, "dflt", "/Root/Missing"), "dflt");
    EXPECT_EQ(zep_imx_opath_getnum_defaulted(d, "/Root/Missing", 250), 250);
    // The default covers a value of the wrong type as well as a missing one; without a default the
    // same name raises 4512.
    EXPECT_EQ(zep_imx_opath_getnum_defaulted(d, "/Root/Values/Name", 250), 250);
    EXPECT_EQ(zep_imx_opath_getnum_defaulted(d, "/Root/Values/Int", 250), -7);
}

TEST_F(OpathEngine, IndexBeyondIntIsPastTheEnd) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    // Each value is too large for a 32-bit int. Cut to 32 bits, 4294967296 would become 0 and find
    // the first entry of /Refs, a dictionary of type 6, instead of null.
    const char *paths[] = {"type:objects[2147483648]", "type:objects[99999999999999999999999]",
                           "type:objects[4][2147483648]", "type:objects[4][99999999999999999999999]",
                           "type:/Root/Refs[4294967296]"};
    for (const char *p : paths) {
        std::string msg;
        // Starts at -1 so that the expected 0, the type of null, can only come from the query.
        double n = -1;
        EXPECT_EQ(raised(core, [&] { n = num(d, p); }, &msg), 0) << p << ": " << msg;
        EXPECT_EQ(n, 0) << p;
    }
    // An explicit plus sign is accepted in an index, whereas objects[-3] raises 4532.
    EXPECT_EQ(num(d, "objects[+4][+0]"), 10);
}

TEST_F(OpathEngine, DirectObjectsKeepOneId) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    // Ids are handed out in the order of asking, starting behind the objects of the file: /Sub
    // comes first and gets 8, /Arr gets 9. Swapping the two queries would swap the ids.
    const double first = num(d, "opathid:/Root/Values/Sub");
    EXPECT_EQ(first, 8);  // the cross-reference size
    EXPECT_EQ(num(d, "opathid:/Root/Values/Arr"), 9);
    // Asking again must find the id already given. If each query registered the object anew, the
    // count checked next would be over 10000 and not 2.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(num(d, "opathid:/Root/Values/Sub"), first);
    EXPECT_EQ(d.ctx->id_count, 2);
    // the id reaches the same dictionary; objectid names the enclosing object
    EXPECT_EQ(zep_imx_opath_getnum(d, "objects[%d]/C", 8), 3);
    EXPECT_EQ(zep_imx_opath_getnum(d, "objects[%d][2]", 9), 3);
    EXPECT_EQ(num(d, "objectid:/Root/Values/Sub"), 3);
    // /Sub is stored directly in object 3, so it has no object number of its own and this call
    // gives -1, while the objectid: prefix names the object around it. /Values is a reference, so
    // the next call gives 3.
    EXPECT_EQ(zep_imx_opath_get_indirect_obj_id2(d, "/Root/Values/Sub"), -1);
    EXPECT_EQ(zep_imx_opath_get_indirect_obj_id(d, "/Root", "Values"), 3);
}

TEST_F(OpathEngine, ParsingErrorIsWarningAndNull) {
    pdf_fixture f = opath_base_doc("/Bad 3 0 R");
    // The stray bracket stands where the value of /B should be, so reading that value is a parsing
    // error.
    f.add("<< /A 1 /B ] >>");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    std::string msg;
    double n = -1;
    EXPECT_EQ(raised(core, [&] { n = num(d, "type:/Root/Bad/B"); }, &msg), 0) << msg;
    EXPECT_EQ(n, 0);
    // The key exists and its value reads as null, so this is a type error, 4512, and not the 4506
    // of a missing key.
    EXPECT_EQ(raised(core, [&] { num(d, "/Root/Bad/B"); }), 4512);
    EXPECT_EQ(zep_imx_opath_getnum_defaulted(d, "/Root/Bad/B", 5), 5);
    // the context goes on working
    EXPECT_EQ(num(d, "/Root/Pages/Count"), 0);
}

TEST_F(OpathEngine, PseudoObjectsOfAbsentStructures) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    // The sample has no name dictionary, yet the pseudo object still answers as an empty
    // dictionary: type 6, length 0.
    EXPECT_EQ(num(d, "length:names"), 0);
    EXPECT_EQ(num(d, "type:names"), 6);
    // a public-key recipient list does not exist here: null
    EXPECT_EQ(num(d, "type:encrypt/recipients[0]"), 0);
}

TEST_F(OpathEngine, WalkRingReadsLinearly) {
    std::string arr = "[";
    // Large enough to tell the costs apart: restarting at the first element for each index would
    // take about 20 billion steps, against the 400000 allowed below.
    const int count = 200000;
    for (int i = 0; i < count; ++i) arr += std::to_string(i % 1000) + " ";
    arr += "]";
    pdf_fixture f = opath_base_doc();
    f.add(arr);
    f.add("[1 2 3]");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    for (int i = 0; i < count; i += 1) {
        double v = zep_imx_opath_getnum(d, "objects[%d][%d]", 3, i);
        if (v != i % 1000) {
            ADD_FAILURE() << i;
            // Stops at the first wrong value, or one fault could report up to 200000 failures.
            break;
        }
        // another array in between does not evict the first
        if (i % 5000 == 0) {
            // Comes up 40 times in the loop. If the second array pushed out the position kept for
            // the first, each return to object 3 would start again from the beginning.
            EXPECT_EQ(zep_imx_opath_getnum(d, "objects[4][%d]", i % 3), i % 3 + 1);
        }
    }
    // Checked before the queries below, which move backwards and to the end and so can add steps
    // of their own.
    EXPECT_LT(d.ctx->walk_steps, 2 * count);
    // going back restarts; past the end is null
    EXPECT_EQ(zep_imx_opath_getnum(d, "objects[%d][%d]", 3, 5), 5);
    // The valid indexes are 0 to count - 1, so count is the first one past the end.
    EXPECT_EQ(zep_imx_opath_getnum(d, "type:objects[%d][%d]", 3, count), 0);
}

// A dictionary indexed by objects[id][i] is walked like an array: each
// answer equals the one read through a path (which reads from the start),
// and reading every entry in order is one pass.
TEST_F(OpathEngine, WalkRingReadsDictionaries) {
    // The fixture pairs each dictionary with a holder: object 3 is also reached as
    // objects[4]/Same, and object 7 as objects[8]/Bad. Object 5 is the large dictionary for
    // counting steps, and object 6 the string that /D refers to.
    const int count = 50000;
    std::string big = "<<";
    for (int i = 0; i < count; ++i) big += " /K" + std::to_string(i) + " " + std::to_string(i % 1000);
    big += " >>";
    pdf_fixture f = opath_base_doc();
    // Null entries are skipped when indexing, so /A, /B, /C and /D are at 0 to 3 and the indexes 4
    // to 6 of the loop lie past the end.
    f.add("<< /A 1 /N null /B << /X 7 /Y null >> /C [4 5] /D 6 0 R /E null >>");
    f.add("<< /Same 3 0 R >>");
    f.add(big);
    f.add("(six)");
    f.add("<< /A 1 [2] /B 3 >>");
    f.add("<< /Bad 7 0 R >>");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    // Some suffixes do not fit each entry, and "x" is not a valid continuation at all; both ways
    // must then fail with the same number.
    const char *suffixes[] = {"", ".key", ".val", "/X", ".val/X", "/Y", "[1]", ".val[0]", "x", ".key/X"};
    // Upwards the walk can continue from its last position; downwards, from 6 to 0, each index
    // lies before the previous one.
    for (const int step : {1, -1}) {
        for (int n = 0; n < 7; ++n) {
            const int i = step > 0 ? n : 6 - n;
            for (const char *sfx : suffixes) {
                SCOPED_TRACE(std::to_string(i) + sfx);
                std::string direct, by_path;
                const int e1 = raised(core, [&] {
                    direct = std::to_string(num(d, ("type:objects[3][" + std::to_string(i) + "]" + sfx).c_str()));
                    if (direct == "1" || direct == "2" || direct == "3")
                        direct += zep_imx_opath_getstr(d, "objects[3][%d]%s", i, sfx);
                });
                const int e2 = raised(core, [&] {
                    by_path = std::to_string(num(d, ("type:objects[4]/Same[" + std::to_string(i) + "]" + sfx).c_str()));
                    if (by_path == "1" || by_path == "2" || by_path == "3")
                        by_path += zep_imx_opath_getstr(d, "objects[4]/Same[%d]%s", i, sfx);
                });
                EXPECT_EQ(e1, e2);
                EXPECT_EQ(direct, by_path);
            }
        }
    }
    // a key that is no name is answered as through a path
    for (int i = 0; i < 3; ++i) {
        // Object 7 has an array where a key is due. Only the error numbers are compared here, for
        // an index before, at and behind that spot.
        SCOPED_TRACE(i);
        const int e1 = raised(core, [&] { num(d, ("type:objects[7][" + std::to_string(i) + "]").c_str()); });
        const int e2 = raised(core, [&] { num(d, ("type:objects[8]/Bad[" + std::to_string(i) + "]").c_str()); });
        EXPECT_EQ(e1, e2);
    }
    // The counter runs for the life of the context and already holds the steps of the queries
    // above, so only the difference counts.
    const int64_t before = d.ctx->walk_steps;
    for (int i = 0; i < count; ++i) {
        if (zep_imx_opath_getnum(d, "objects[5][%d]", i) != i % 1000) {
            ADD_FAILURE() << i;
            break;
        }
    }
    // each entry stepped over once by the ring, none read again from the start
    EXPECT_GE(d.ctx->walk_steps - before, count - 1);
    EXPECT_LT(d.ctx->walk_steps - before, 2 * count);
    EXPECT_EQ(num(d, "type:objects[5][50000]"), 0);
}

}  // namespace
