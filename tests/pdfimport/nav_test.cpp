// Positioning at objects, following references, skipping values and
// stream data; the typed value readers, dictionary and array lookup and
// object paths, on documents from the fixture builder.
#include <gtest/gtest.h>

#include <string>

#include "core/bas_contain.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"

namespace {

// Moves one token cursor through small documents and raw byte strings and checks where it lands
// after positioning at an object, following a reference, skipping a value or looking up a key, an
// index or a path. The document or byte source holds that cursor, so a call starts at the token
// the previous one left, and the order of calls within a test matters. Failures come in two kinds:
// a plain miss answers 0 and can be checked at the token reached, while damaged or wrongly typed
// data raises an error number that raised() catches and returns, with 0 for no error.
class ObjectPositioning : public core_fixture {};
class ValueReaders : public core_fixture {};

// A document whose catalog is object 1 and pages object 2; more objects
// follow from 3.
pdf_fixture base_doc() {
    // Objects are numbered in the order they are added, so the catalog must come first for "2 0 R"
    // and "/Root 1 0 R" to hold. A test's first extra add() becomes object 3.
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.set_trailer("/Root 1 0 R");
    return f;
}

// Text of the token the source stands on now, so it has to be read before the next move. "(three)"
// gives three without its parentheses, a dictionary gives its opener "<<".
std::string text(imx_object *imx) { return zep_imx_src_sval(imx); }

TEST_F(ObjectPositioning, GotoObjInAndOutOfRange) {
    pdf_fixture f = base_doc();
    f.add("(three)");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    const int size = zep_imx_xref_size(doc);
    // The size counts object 0 too: objects 0 to 3 make 4, so a number equal to the size is
    // already out of range.
    ASSERT_EQ(size, 4);
    struct row {
        // 64 bits wide, so that INT64_MIN reaches the range check unchanged.
        int64_t n;
        int found;
    } rows[] = {{0, 0}, {-1, 0}, {size, 0}, {size + 5, 0}, {INT64_MIN, 0}, {3, 1}};
    for (const row &r : rows) {
        EXPECT_EQ(zep_imx_src_goto_obj(doc, r.n), r.found) << r.n;
        if (r.found) {
            EXPECT_EQ(text(doc), "three");
            EXPECT_EQ(zep_imx_src_curr_id2(doc), 3);
        } else {
            // A miss raises nothing. It reads as a null object, and the current id becomes -1.
            EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_NULL) << r.n;
            EXPECT_EQ(zep_imx_src_curr_id2(doc), -1);
        }
    }
}

TEST_F(ObjectPositioning, HeaderWithAnotherNumberNamesBoth) {
    pdf_fixture f = base_doc();
    f.add("(three)");
    std::string pdf = f.build();
    // The new header has the same 7 bytes as "3 0 obj", so no offset moves and the table still
    // leads object 3 to this place.
    pdf.replace(static_cast<size_t>(f.offset(3)), 7, "4 0 obj");
    imx_opened doc(core, pdf);
    ASSERT_EQ(doc.err, 0) << doc.msg;
    std::string msg;
    // The document opened without an error although the header was already wrong; the mismatch
    // shows when object 3 is visited.
    EXPECT_EQ(raised(core, [&] { zep_imx_src_goto_obj(doc, 3); }, &msg), 4398);
    EXPECT_NE(msg.find("Expected object 3, but found object 4"), std::string::npos) << msg;
}

// A reference in the trailer starts a chain of n references that ends in 42.
TEST_F(ObjectPositioning, DerefFollowsAtMostOneHundredReferences) {
    // The trailer's entry is the first reference of the chain. With n = 100, objects 3 to 101 add
    // 99 more and object 102 holds 42; with n = 101 there is one reference too many.
    for (int n : {100, 101}) {
        pdf_fixture f = base_doc();
        // objects 3 .. n + 1 refer to the next, object n + 2 holds the value
        for (int k = 3; k < n + 2; ++k) f.add(std::to_string(k + 1) + " 0 R");
        f.add("42");
        f.set_trailer("/Root 1 0 R /Chain 3 0 R");
        imx_opened doc(core, f.build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        log_file log(core, "imx 1");
        zep_imx_src_go_trailer(doc);
        // The raw lookup stops on the reference itself, which leaves the whole chain to the deref
        // call below.
        ASSERT_TRUE(zep_imx_src_search_dict_raw(doc, "Chain"));
        zep_imx_src_deref(doc, nullptr);
        if (n == 100) {
            EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_INTEGER);
            EXPECT_EQ(zep_imx_src_off_t_val(doc), 42);
            EXPECT_EQ(log.text().find("exceeds maximum length"), std::string::npos);
        } else {
            // A chain that is too long is no error for the caller: the value becomes null and the
            // log alone tells why.
            EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_NULL);
            EXPECT_NE(log.text().find("indirect object chain exceeds maximum length of 100, assuming null object ("),
                      std::string::npos);
        }
    }
}

TEST_F(ObjectPositioning, LocationsCompareWithoutTheIndirectFlag) {
    pdf_fixture f = base_doc();
    f.add("[1 2]");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    ASSERT_EQ(zep_imx_src_goto_obj(doc, 3), 1);
    imx_fileloc at_obj, plain, other;
    zep_imx_src_get_loc(doc, &at_obj);
    EXPECT_TRUE(at_obj.fl_type & IMX_FL_INDIRECT);
    // Built by hand from the same object number and offset, so that it can differ from at_obj in
    // nothing but the flag.
    zep_imx_src_make_type1_loc(&plain, 3, at_obj.fl_offs);
    EXPECT_TRUE(zep_imx_src_equ_loc(&at_obj, &plain));
    // The two comparisons answer in opposite senses: equ_loc is true for equal locations, while
    // vtr_loc_equ gives 0 for them, as a sort comparison does.
    EXPECT_EQ(zep_imx_src_vtr_loc_equ(&at_obj, &plain), 0);
    zep_imx_src_make_type1_loc(&other, 3, at_obj.fl_offs + 1);
    EXPECT_FALSE(zep_imx_src_equ_loc(&at_obj, &other));
    // positioning there again gives the same token and flag
    zep_imx_src_ntok(doc);
    EXPECT_EQ(zep_imx_src_set_loc(doc, &at_obj), 1);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_ARRAY_BEGIN);
    // skipping the value records where it was and lands behind it
    imx_fileloc value;
    zep_imx_src_skip_obj(doc, &value);
    EXPECT_TRUE(zep_imx_src_equ_loc(&value, &plain));
    // The array is the whole of object 3, so the token behind it is the object's end.
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_ENDOBJ);
}

TEST_F(ObjectPositioning, RedirectionAndExclusion) {
    pdf_fixture f = base_doc();
    f.add("(three)");
    // Object 4 gets generation 1, while the array in object 5 refers to 3 with generation 0. The
    // redirection is given object numbers alone.
    f.put(4, "(four)", 1);
    f.add("[3 0 R]");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // This only records the redirection. Positioning at 3 still reaches the old object until
    // activate_redir is called.
    zep_imx_src_redir(doc, 3, 4);
    EXPECT_EQ(zep_imx_src_goto_obj(doc, 3), 1);
    EXPECT_EQ(text(doc), "three");  // not active yet
    zep_imx_src_activate_redir(doc);
    EXPECT_EQ(zep_imx_src_goto_obj(doc, 3), 1);
    EXPECT_EQ(text(doc), "four");
    // a reference follows the redirection without its generation
    zep_imx_src_goto_obj(doc, 5);
    EXPECT_EQ(zep_imx_src_ntok(doc), IMX_TK_REF);
    // Five objects make a table of size 6, so 0 and 6 are the nearest numbers on either side of
    // the valid range 1 to 5.
    EXPECT_EQ(raised(core, [&] { zep_imx_src_redir(doc, 0, 1); }), 1926);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_redir(doc, 6, 1); }), 1926);

    EXPECT_EQ(zep_imx_src_is_excl(doc, 3), 0);
    zep_imx_src_exclude(doc, 3);
    zep_imx_src_goto_obj(doc, 5);
    // With -1 the object the source stands in is excluded, here 5, so the positioning just before
    // decides which one is marked.
    zep_imx_src_exclude(doc, -1);
    EXPECT_EQ(zep_imx_src_is_excl(doc, 3), 1);
    EXPECT_EQ(zep_imx_src_is_excl(doc, 5), 1);
    EXPECT_EQ(zep_imx_src_is_excl(doc, 4), 0);
    // A number beyond the table counts as not excluded and raises nothing.
    EXPECT_EQ(zep_imx_src_is_excl(doc, 99), 0);
}

TEST_F(ObjectPositioning, SkipStreamFindsTheKeywordAndDropsTheEndOfLine) {
    // The length counts the bytes in front of the keyword without one end of line:
    // "ABC\r\nendstream" has 5 bytes there and gives 3. The last rows begin the keyword and break
    // off, so the search must resume inside a failed match: in "ABendstrendstream" the real
    // keyword starts at byte 8.
    struct row {
        const char *data;
        int64_t length;
    } rows[] = {
        {"ABC\r\nendstream", 3},    {"ABC\rendstream", 3}, {"ABC\nendstream", 3}, {"ABCendstream", 3},
        {"ABendstrendstream", 8},  {"\r\nendstream", 0},  {"eendstream", 1},    {"endstreendstream", 7},
    };
    for (const row &r : rows) {
        // The 7 behind the keyword is there to be read afterwards, as proof of where the source
        // stopped.
        imx_on_bytes in(core, std::string("stream\r\n") + r.data + " 7", src_kind::callback);
        ASSERT_EQ(zep_imx_src_ntok(in), IMX_TK_STREAM);
        EXPECT_EQ(zep_imx_src_skip_stream(in, 5), r.length) << r.data;
        // The length found is also stored under the object number passed in. Number 4 was not
        // skipped, and its slot reads -1, which keeps it apart from a stream of length 0.
        EXPECT_EQ(zep_bas_vtr_at(in.imx->stm_repair_lengths, int, 5), r.length);
        EXPECT_EQ(zep_bas_vtr_at(in.imx->stm_repair_lengths, int, 4), -1);
        // the source is behind the keyword
        EXPECT_EQ(zep_imx_src_ntok(in), IMX_TK_INTEGER) << r.data;
    }
    // The data ends one letter short of the keyword, so there is no length to return and the call
    // raises.
    imx_on_bytes cut(core, "stream\nABC endstrea", src_kind::callback);
    zep_imx_src_ntok(cut);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_skip_stream(cut, -1); }), 4362);
}

TEST_F(ObjectPositioning, SkippingMalformedContainers) {
    // With err 0 the skip must end right in front of the 9. A closer that matches the first opener
    // ends the skip even if a container of the other kind is still open, as in "[ << ] 9".
    // Containers of the same kind are counted: "<< /A << /B 2 >>" uses its one closer for the
    // inner dictionary and runs out of data.
    struct row {
        const char *bytes;
        int err;
    } rows[] = {{"<< /A [1 2] /B << /C 3 >> >> 9", 0},
                {"[ [ ] << >> ( ] ) ] 9", 0},
                {"<< /A [1 2 >> 9", 0},
                {"<< /A << /B 2 >>", 4362},
                {"[ 1 ) ]", 4304},
                // closers inside strings, hex strings, comments and names
                {"<< /A (>> \\) (x) ) /B <> /C <3E3E> % >> note\n /D/E>> 9", 0},
                // references and runs of numbers (the lookahead prefetches)
                {"<< /K 1 0 R /L [1 2 3] /M -.5 +3 1 2 >> 9", 0},
                {"[ << ] 9", 0},
                {"<< /A > >> 9", 4304},
                {"<< /A (open >>", 4304},
                {"<< /A <4142", 4304},
                {"<< /A 1 -x >>", 4304},
                {"<< /A 1 0", 4362}};
    // a callback source hands out 7 bytes a read: tokens cross the refills
    for (src_kind kind : {src_kind::callback, src_kind::memfile})
        for (const row &r : rows) {
            imx_on_bytes in(core, r.bytes, kind);
            // Skipping starts from the current token, so the opener has to be read first.
            zep_imx_src_ntok(in);
            EXPECT_EQ(raised(core, [&] { zep_imx_src_skip_obj(in, nullptr); }), r.err)
                << r.bytes << " " << src_kind_name(kind);
            if (!r.err) {
                EXPECT_EQ(zep_imx_src_off_t_val(in), 9) << r.bytes;
            }
            // The flag has to be down again on both ways out, after a finished skip and after an
            // error raised in the middle of one.
            EXPECT_EQ(in.imx->source->skipping, 0);
        }
}

// The value readers on the elements of object 3; obj 7 holds 42, obj 8 a name.
TEST_F(ValueReaders, ConsumingReaders) {
    pdf_fixture f = base_doc();
    // Each reader takes the current element and moves to the next, so the calls below follow the
    // order of this array. The puts below fill in the objects it refers to.
    f.add("[7 0 R /Next 2.9 /Foo 8 0 R true (str) 9 0 R]");
    f.put(7, "42");
    f.put(8, "/Name");
    f.put(9, "(text)");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    ASSERT_EQ(zep_imx_src_goto_obj(doc, 3), 1);
    zep_imx_src_ntok(doc);
    // The value comes from object 7, but the source goes on behind the reference, in the array of
    // object 3.
    EXPECT_EQ(zep_imx_src_eat_int(doc), 42);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_NAME);
    EXPECT_EQ(text(doc), "Next");
    EXPECT_EQ(raised(core, [&] { zep_imx_src_eat_int(doc); }), 4338);
    // The failed reader consumed nothing and still stands on /Next, so the test steps over it
    // itself.
    zep_imx_src_ntok(doc);
    // A real is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(zep_imx_src_eat_int(doc), 2);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_eat_number(doc); }), 4339);
    int len = 0;
    EXPECT_EQ(std::string(zep_imx_src_eat_name(doc, &len)), "Foo");
    // a reference to something else leaves get_int on the reference
    int v = -1;
    EXPECT_EQ(zep_imx_src_get_int(doc, &v), 0);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_REF);
    // The reference get_int refused is still current, and this reader resolves it to /Name.
    EXPECT_EQ(zep_imx_src_eat_name_id(doc), zep_imx_str2nameid("Name"));
    EXPECT_EQ(zep_imx_src_eat_bool(doc), 1);
    EXPECT_EQ(std::string(zep_imx_src_eat_string(doc, &len)), "str");
    EXPECT_EQ(std::string(zep_imx_src_eat_string_utf8(doc, &len)), "text");
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_ARRAY_END);
}

TEST_F(ValueReaders, DictionaryAndArrayLookup) {
    pdf_fixture f = base_doc();
    f.add("<< /A null /B 1 /C 2 /D 99 0 R /E [1 [2] << /F 3 >>] /G 4 0 R >>");
    f.add("(four)");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // A lookup moves the source into or behind the dictionary, so each one below needs a fresh
    // start at its opener.
    auto at3 = [&] { zep_imx_src_goto_obj(doc, 3); };
    at3();
    // A key whose value is null answers like a missing key.
    EXPECT_EQ(zep_imx_src_search_dict(doc, "A"), 0);
    at3();
    EXPECT_EQ(zep_imx_src_search_dict(doc, "D"), 0);  // does not resolve
    at3();
    EXPECT_EQ(zep_imx_src_search_dict(doc, "Z"), 0);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_DICT_END);
    at3();
    // This lookup resolves the reference and ends on the string in object 4; the raw one below
    // ends on the reference.
    ASSERT_EQ(zep_imx_src_search_dict(doc, "G"), 1);
    EXPECT_EQ(text(doc), "four");
    at3();
    ASSERT_EQ(zep_imx_src_search_dict_raw(doc, "G"), 1);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_REF);
    at3();
    // Six keys are written but 4 are counted: /A is null and /D leads to a missing object.
    EXPECT_EQ(zep_imx_src_dict_length(doc), 4);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_DICT_END);
    at3();
    ASSERT_EQ(zep_imx_src_search_dict(doc, "E"), 1);
    // Indexes start at 0 and a nested container counts as one element: 1, [2] and the dictionary
    // are 0, 1 and 2.
    EXPECT_EQ(zep_imx_src_search_arr(doc, 2), 1);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_DICT_BEGIN);
    at3();
    zep_imx_src_search_dict(doc, "E");
    EXPECT_EQ(zep_imx_src_search_arr(doc, 3), 0);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_ARRAY_END);
    at3();
    // A container of the wrong type is an error, unlike an absent key or index, which answers 0.
    EXPECT_EQ(raised(core, [&] { zep_imx_src_search_arr(doc, 0); }), 4350);
    zep_imx_src_goto_obj(doc, 4);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_search_dict(doc, "A"); }), 4354);
}

// Of a key a dictionary holds twice the last entry answers; damage behind
// an entry found keeps it, damage before any is the search's error.
TEST_F(ValueReaders, RepeatedKeyAnswersItsLastEntry) {
    // The last entry decides even if it is null: "<< /A 1 /A null >>" answers 0, not the earlier
    // 1.
    struct row {
        const char *dict;
        int found;
        const char *value;  // text of the value reached
        int err;
    } rows[] = {
        {"<< /A 1 /B 2 /A 3 >>", 1, "3", 0},
        {"<< /A (x) >>", 1, "x", 0},
        {"<< /B 1 >>", 0, nullptr, 0},
        {"<< /A 1 /A null >>", 0, nullptr, 0},
        {"<< /A null /A 4 >>", 1, "4", 0},
        {"<< /A 1 /A >>", 1, "1", 0},                   // a key without value is no entry
        {"<< /A 1 42 /A 5 >>", 1, "5", 0},              // a stray value is passed over
        {"<< /A << /A 9 >> /B [/A 8] >>", 1, "<<", 0},  // nested keys are no entries
        {"<< /A 1 /B [1 2", 1, "1", 0},                 // the data ends behind the entry
        {"<< /B [1 2 /A 1", 0, nullptr, IMX_E_UNEXPECTED_END_DATA},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.dict);
        imx_on_bytes in(core, r.dict, src_kind::memfile);
        ASSERT_NE(in.imx, nullptr);
        int found = -1;
        std::string msg;
        EXPECT_EQ(raised(core, [&] {
                      zep_imx_src_ntok(in.imx);
                      found = zep_bas_detail::imx_search_dict_last(in.imx, "A");
                  }, &msg),
                  r.err)
            << msg;
        // After a raise, found was not assigned and the position means nothing.
        if (r.err) continue;
        EXPECT_EQ(found, r.found);
        if (r.found) EXPECT_EQ(text(in.imx), r.value);
    }
}

TEST_F(ValueReaders, BoxesAndMatrices) {
    pdf_fixture f = base_doc();
    f.add("[[10 20 0 -5 99] 4 0 R [1 0 0 1 5 6] (after)]");
    f.add("[0 0 3 5 0 R]");
    f.add("4");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    zep_imx_src_goto_obj(doc, 3);
    zep_imx_src_ntok(doc);
    bas_rect box;
    // The corners may come in any order and are sorted per axis: x from 10 and 0, y from 20 and
    // -5. The fifth number is passed over.
    zep_imx_src_read_box(doc, &box);
    EXPECT_EQ(box.llx, 0);
    EXPECT_EQ(box.lly, -5);
    EXPECT_EQ(box.urx, 10);
    EXPECT_EQ(box.ury, 20);
    // The second box is itself a reference, and its last number is one too: 5 0 R gives 4.
    zep_imx_src_read_box(doc, &box);
    EXPECT_EQ(box.ury, 4);
    bas_matrix m;
    zep_imx_src_read_matrix(doc, &m);
    EXPECT_EQ(m.e, 5);
    EXPECT_EQ(m.f, 6);
    EXPECT_EQ(text(doc), "after");
    EXPECT_EQ(raised(core, [&] { zep_imx_src_read_box(doc, &box); }), 4350);
}

TEST_F(ValueReaders, ObjectPaths) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R /D << /A null /B 1 /C 2 >> /A#20B 7 /Arr [5 6] >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R >>");
    f.set_trailer("/Root 1 0 R");
    imx_opened doc(core, f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // An index into a dictionary counts its entries without null values: /A drops out of D, so [0]
    // is /B, [1] is /C and [2] is a miss. ".key" ends on the entry's name and ignores what
    // follows, and empty brackets mean index 0.
    struct row {
        const char *path;
        int found;
        const char *tok;  // text of the token reached
    } rows[] = {
        {"/Root/Pages/Count", 1, "1"},
        {"/Root/Pages/Kids[0]/Type", 1, "Page"},
        {"/Root/Pages/Kids[0]Type", 0, nullptr},
        {"/Root/Pages/Kids[1]", 0, nullptr},
        {"/Root/Pages/Kids[x]", 0, nullptr},
        {"/Root/D[1]", 1, "2"},
        {"/Root/D[1].val", 1, "2"},
        {"/Root/D[1].key/ignored", 1, "C"},
        {"/Root/D[0].other", 0, nullptr},
        {"/Root/D[2]", 0, nullptr},
        {"/Root/D/A", 0, nullptr},
        {"/Root/A#20B", 1, "7"},
        {"/Root/Arr[]", 1, "5"},
        // saturated, not wrapped to index 1
        {"/Root/Arr[4294967297]", 0, nullptr},
        {"/Root/Arr[99999999999999999999999]", 0, nullptr},
        {"/Root/Missing", 0, nullptr},
        {"/Root/Type/X", 0, nullptr},
        {"/", 1, "<<"},
    };
    for (const row &r : rows) {
        // A leading slash starts at the trailer dictionary, so the rows need no positioning in
        // between.
        EXPECT_EQ(zep_imx_src_goto_path(doc, r.path), r.found) << r.path;
        if (r.found) {
            EXPECT_EQ(text(doc), r.tok) << r.path;
        }
    }
    // a relative path starts at the current value with a key
    zep_imx_src_goto_obj(doc, 2);
    // From the pages object through its first kid and back up by /Parent, which ends at the same
    // /Count.
    EXPECT_EQ(zep_imx_src_goto_path(doc, "Kids[0]/Parent/Count"), 1);
    EXPECT_EQ(text(doc), "1");
}

TEST_F(ValueReaders, PathComponentScanners) {
    size_t len = 0;
    const char *t = "Resources/Font";
    // The scan stops at the slash, returning a pointer to it and the 9 characters passed.
    EXPECT_EQ(zep_imx_skip_native_name(t, &len), t + 9);
    EXPECT_EQ(len, 9u);
    bas_bs *out = zep_bas_bs_new(core);
    struct row {
        const char *in;
        const char *out;
        // Offset in the input where the scan stopped, counted before decoding: "A#20B[2]" stops at
        // 5 although the decoded name has 3 characters. A # without two hex digits behind it stays
        // as it is.
        size_t rest;
    } rows[] = {{"A#20B[2]", "A B", 5}, {"A#2/x", "A#2", 3}, {"#41#4a", "AJ", 6}, {"", "", 0}};
    for (const row &r : rows) {
        // One buffer serves all rows, so each call must replace its content, not append to it.
        EXPECT_EQ(zep_imx_skip_and_normalize_native_name(out, r.in), r.in + r.rest) << r.in;
        EXPECT_EQ(std::string(zep_bas_bs_get_cptr(out), zep_bas_bs_length(out)), r.out);
    }
    zep_bas_bs_delete(out);
}

}  // namespace
