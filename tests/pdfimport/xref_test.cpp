// The classic cross-reference chain with its heuristics and limits, the
// object cache slots of its entries, and in-memory objects.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/bas_contain.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"

namespace {

// Empty subclasses of one fixture: gtest takes the suite name from the class, so the table, the
// object slots and the in-memory objects report as three suites with the same set-up.
class CrossReference : public core_fixture {};
class ObjectCache : public core_fixture {};
class InMemoryObjects : public core_fixture {};

// Catalog, pages and n - 2 strings "(k)" as objects 3 .. n.
pdf_fixture doc_with(int n) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // Each string holds its own object number, so reading "4" for object 4 proves that the table
    // led to the right object and was not shifted by one.
    for (int k = 3; k <= n; ++k) f.add("(" + std::to_string(k) + ")");
    f.set_trailer("/Root 1 0 R");
    return f;
}

// Returns void because ASSERT_NE leaves by a plain return. That ends only this helper: the caller
// goes on with the text unchanged. Only the first match is replaced, so a pattern must not occur
// earlier in the file.
void replace_once(std::string &s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

std::string pad10(int64_t v) {
    // The value may have at most ten characters. The padding count is unsigned, so a longer one
    // would wrap to a huge length and the string constructor would throw.
    std::string s = std::to_string(v);
    return std::string(10 - s.size(), '0') + s;
}

std::string obj_text(imx_object *imx, int64_t id) {
    if (!zep_imx_src_goto_obj(imx, id)) return "<none>";
    return zep_imx_src_sval(imx);
}

// The first subsection of the table written differently, under another
// /Size; modes 1 and 2 of the reader.
TEST_F(CrossReference, SubsectionHeuristics) {
    // "off by one" has entries for objects 0 to 4, but the header "1 5" numbers them 1 to 5, past
    // /Size 5. In "object 0 heuristic" the header "1 4" fits /Size 5, so the range alone gives
    // nothing away, yet the entries belong to 0 to 3. "one too many" describes object 5 under
    // /Size 5 and the table grows to 6; with two too many even mode 1 gives up.
    struct row {
        const char *what;
        int objects;       // the fixture's objects (its table has objects + 1 entries)
        const char *head;  // the subsection header written instead
        int size;          // /Size written in the trailer
        int mode1_err, mode2_err;
        int warning;       // logged in mode 1
        int adjusted;      // the table's size in mode 1
    } rows[] = {
        {"off by one", 4, "1 5", 5, 0, 4228, 4228, 5},
        {"object 0 heuristic", 3, "1 4", 5, 0, 4228, 4230, 5},
        {"one too many", 5, "0 6", 5, 0, 4230, 4230, 6},
        {"two too many", 6, "0 7", 5, 4302, 4302, 0, 0},
        {"as written", 4, "0 5", 5, 0, 0, 0, 5},
    };
    for (const row &r : rows) {
        pdf_fixture f = doc_with(r.objects);
        std::string pdf = f.build();
        // The header as the fixture writes it: four objects plus the free entry 0 give "xref\n0
        // 5\n". The table follows the objects, so changing its length moves none of their offsets.
        const std::string head = "xref\n0 " + std::to_string(r.objects + 1) + "\n";
        replace_once(pdf, head, std::string("xref\n") + r.head + "\n");
        replace_once(pdf, "/Size " + std::to_string(r.objects + 1), "/Size " + std::to_string(r.size));
        // Mode 1 repairs a wrong header and logs a warning, mode 2 raises an error for the same
        // bytes. Each mode gets a fresh reader, so entries from the first pass cannot hide a
        // failure in the second.
        for (int mode : {1, 2}) {
            imx_on_bytes doc(core, pdf, src_kind::memfile);
            log_file log(core, "warning 1");
            const int err = raised(core, [&] {
                zep_imx_xref_read(doc, 0, f.xref_offset(), r.size, -1, mode);
            });
            EXPECT_EQ(err, mode == 1 ? r.mode1_err : r.mode2_err) << r.what << " mode " << mode;
            // Only the warning's number is searched for in the log. A 0 in the row means that this
            // is not checked, not that the log has to be empty.
            if (mode == 1 && r.warning) {
                EXPECT_NE(log.text().find(std::to_string(r.warning)), std::string::npos) << r.what << log.text();
            }
            if (mode == 1 && !err) {
                // The section was read by a direct call and not by opening the document, so the
                // test itself stores the resulting size before it looks up objects.
                doc.imx->source->props.xref_size = zep_imx_xref_size(doc);
                EXPECT_EQ(zep_imx_xref_size(doc), r.adjusted) << r.what;
                // objects keep their own numbers
                EXPECT_EQ(obj_text(doc, 3), "3") << r.what;
                // Object 0 has to be free even where the header started at 1, which shows that the
                // first entry was moved back to number 0.
                EXPECT_EQ(zep_imx_xref_get_type(doc, 0, -1), IMX_XREF_FREE) << r.what;
            }
        }
    }
}

// An update section that replaces object 3 and adds object 5, linked to
// the original section by /Prev (or to itself, a loop).
std::string with_update(bool loop) {
    pdf_fixture f = doc_with(4);
    std::string pdf = f.build();
    // The size before appending is the offset at which the new object will start, so it has to be
    // taken before each +=.
    const int64_t at3 = static_cast<int64_t>(pdf.size());
    pdf += "3 0 obj\n(new)\nendobj\n";
    const int64_t at5 = static_cast<int64_t>(pdf.size());
    pdf += "5 0 obj\n(five)\nendobj\n";
    const int64_t xref = static_cast<int64_t>(pdf.size());
    // Two subsections of one entry each, for objects 3 and 5. Object 4 is left out on purpose, so
    // it can only be found through /Prev. Each entry is 20 bytes long: 10 + 1 + 5 + 1 + 1 and the
    // two-byte line end.
    pdf += "xref\n3 1\n" + pad10(at3) + " 00000 n\r\n5 1\n" + pad10(at5) + " 00000 n\r\n";
    pdf += "trailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(loop ? xref : f.xref_offset()) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Object 3 is in both sections and the newer one must win, object 4 comes from the older section
// and object 5 from the update alone. One update on top of the original counts as one revision.
// With /Prev pointing to its own section, the reader has to stop with error 4218 instead of
// following it forever.
TEST_F(CrossReference, NewestSectionWinsAndLoopsAreFound) {
    imx_opened doc(core, with_update(false));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    EXPECT_EQ(obj_text(doc, 3), "new");
    EXPECT_EQ(obj_text(doc, 4), "4");
    EXPECT_EQ(obj_text(doc, 5), "five");
    EXPECT_EQ(zep_imx_xref_revisions(doc), 1);
    EXPECT_EQ(doc.props().xref_size, 6);

    imx_opened looped(core, with_update(true));
    EXPECT_EQ(looped.err, 4218) << looped.msg;
}

// Ten bytes stand before the header while the offsets in the file still count from the header.
// Each position reported must therefore be the written offset plus 10, and reading object 4 shows
// that the shifted position is really used.
TEST_F(CrossReference, JunkBeforeTheHeaderShiftsEveryOffset) {
    pdf_fixture f = doc_with(4);
    imx_opened doc(core, "0123456789" + f.build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    EXPECT_EQ(doc.props().header_not_at_start, 1);
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(zep_imx_xref_get_pos(doc, id), f.offset(id) + 10) << id;
    EXPECT_EQ(obj_text(doc, 4), "4");
}

// Sizes and counts from the file never size an allocation or wrap.
TEST_F(CrossReference, SizesAndCountsAreBounded) {
    // The limit is 8388608, so 8388607 is the highest object number and one more in /Size is
    // refused. "2147483647 2" would wrap if the sum were formed in an int. "0 8000000" stays below
    // its /Size, so only the length of the file can refute it: at 20 bytes each the entries would
    // need 160,000,000 bytes.
    struct row {
        const char *what;
        std::string head;  // the subsection header
        std::string size;  // /Size in the trailer
        int err;
    } rows[] = {
        {"/Size 2^31 - 1", "0 5", "2147483647", 4302},
        {"/Size beyond the highest object number", "0 5", "8388609", 4302},
        {"/Size at the highest object number", "0 5", "8388608", 0},
        {"first + count beyond int", "2147483647 2", "5", 4302},
        {"count beyond the bytes left", "0 8000000", "8388608", 4302},
        {"negative count", "0 -5", "5", 4302},
    };
    for (const row &r : rows) {
        pdf_fixture f = doc_with(4);
        std::string pdf = f.build();
        replace_once(pdf, "xref\n0 5\n", "xref\n" + r.head + "\n");
        replace_once(pdf, "/Size 5", "/Size " + r.size);
        imx_opened doc(core, pdf);
        EXPECT_EQ(doc.err, r.err) << r.what << ": " << doc.msg;
        // Only the row with /Size 8388608 gets here, which is why the numbers below are constants.
        if (!doc.err) {
            // the entries' memory follows the objects described
            EXPECT_LE(zep_imx_xref_allocated(doc), IMX_XREF_CHUNK) << r.what;
            EXPECT_EQ(zep_imx_xref_size(doc), 8388608);
            // The highest number is within the table but has no entry: the lookup answers 0 and
            // raises no error.
            EXPECT_EQ(zep_imx_src_goto_obj(doc, 8388607), 0);
        }
    }
}

// Objects far apart under the largest /Size: memory for what is described.
TEST_F(CrossReference, SparseEntriesStaySmall) {
    pdf_fixture f = doc_with(4);
    std::string pdf = f.build();
    // Adds a second subsection at the end of the table: 8388600 is free, and 8388601 points to the
    // bytes of object 3.
    replace_once(pdf, "trailer", "8388600 2\n0000000000 00001 f\r\n" + pad10(f.offset(3)) + " 00000 n\r\ntrailer");
    replace_once(pdf, "/Size 5", "/Size 8388608");
    imx_opened doc(core, pdf);
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // One chunk for the low numbers and one for the two entries near the limit; the millions of
    // numbers between them take no memory and read as not initialised.
    EXPECT_LE(zep_imx_xref_allocated(doc), 2 * IMX_XREF_CHUNK);
    EXPECT_EQ(zep_imx_xref_get_type(doc, 8388600, -1), IMX_XREF_FREE);
    EXPECT_EQ(zep_imx_xref_get_type(doc, 4000000, -1), IMX_XREF_NOINIT);
    // The entry leads to "3 0 obj", so the number found there is not the one asked for, which is
    // error 4398 and not a silent wrong object.
    EXPECT_EQ(raised(core, [&] { zep_imx_src_goto_obj(doc, 8388601); }), 4398);
}

TEST_F(CrossReference, EntriesAndTheirQueries) {
    pdf_fixture f = doc_with(4);
    std::string pdf = f.build();
    // object 4 written with offset 0 stays not initialised
    replace_once(pdf, pad10(f.offset(4)) + " 00000 n", "0000000000 00000 n");
    imx_opened doc(core, pdf);
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // The last argument is the generation wanted, and -1 accepts any. Object 3 has generation 0,
    // so asking for generation 3 finds it free.
    EXPECT_EQ(zep_imx_xref_get_type(doc, 4, -1), IMX_XREF_NOINIT);
    EXPECT_EQ(zep_imx_xref_get_type(doc, 3, 0), IMX_XREF_FILE);
    EXPECT_EQ(zep_imx_xref_get_type(doc, 3, 3), IMX_XREF_FREE);
    EXPECT_EQ(zep_imx_xref_get_gen(doc, 0), 65535);
    // Object 5 lies outside a table of size 5, which is an error, unlike an entry within the table
    // that was not initialised. Such an entry has a type but no position, so asking for its
    // position raises 1926, while going to the object just finds nothing.
    EXPECT_EQ(raised(core, [&] { zep_imx_xref_get_type(doc, 5, -1); }), 1922);
    EXPECT_EQ(raised(core, [&] { zep_imx_xref_get_pos(doc, 4); }), 1926);
    EXPECT_EQ(obj_text(doc, 4), "<none>");
}

// The table's text (from "xref" to "trailer") changed by edit.
std::string edit_table(const std::string &pdf, int64_t xref, const std::function<void(std::string &)> &edit) {
    // Only the text between the two marks is changed, so a replaced space or digit cannot touch an
    // object. The table's start stays where it was, so the same xref offset holds for the result
    // and a second edit can follow. "trailer" must occur after it, otherwise the last substr
    // throws.
    const size_t at = static_cast<size_t>(xref), end = pdf.find("trailer", at);
    std::string table = pdf.substr(at, end - at);
    edit(table);
    return pdf.substr(0, at) + table + pdf.substr(end);
}

void replace_all(std::string &s, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text. Without that, replacing "\r\n" by "\r\n\r\n"
    // would find its own output and never end. The pattern must not be empty.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Entries in the fixed form "nnnnnnnnnn ggggg n" are read straight from the
// input buffer, anything else by the token reader. Each table below reads as
// the same table with tabs for spaces, which only the token reader takes:
// the same entries or the same error, from every kind of source. 600
// entries cross the input buffer's ends.
TEST_F(CrossReference, FixedFormEntriesReadAsTheirTokens) {
    const int objects = 600;
    pdf_fixture f = doc_with(objects);
    const std::string pdf = f.build();
    const int64_t xref = f.xref_offset();
    // An entry without its line end has 18 characters: offset at 0 to 9, generation at 11 to 15,
    // keyword at 17. The substr calls below rely on this: substr(0, 16) drops the keyword,
    // substr(0, 17) + "R" replaces it, and substr(1) drops a leading zero and so keeps the value.
    auto entry = [&](int id) { return pad10(f.offset(id)) + " 00000 n"; };
    // Most rows damage an entry of their own in the middle of the table, so that entries before
    // and after it are compared too. In "two subsections" the headers "0 201" and "201 400"
    // together still cover the 601 entries.
    struct row {
        const char *what;
        std::function<void(std::string &)> edit;
    } rows[] = {
        {"as written", [](std::string &) {}},
        {"LF only", [](std::string &t) { replace_all(t, "\r\n", "\n"); }},
        {"CR only", [](std::string &t) { replace_all(t, "\r\n", "\r"); }},
        {"space LF", [](std::string &t) { replace_all(t, "\r\n", " \n"); }},
        {"no line ends", [](std::string &t) { replace_all(t, "\r\n", " "); }},
        {"blank lines", [](std::string &t) { replace_all(t, "\r\n", "\r\n\r\n"); }},
        {"nine-digit offset", [&](std::string &t) { replace_once(t, entry(300), entry(300).substr(1)); }},
        {"six-digit generation", [&](std::string &t) { replace_once(t, entry(301), pad10(f.offset(301)) + " 000000 n"); }},
        {"two spaces", [&](std::string &t) { replace_once(t, entry(302), pad10(f.offset(302)) + "  00000 n"); }},
        {"generation beyond 65535", [&](std::string &t) { replace_once(t, entry(303), pad10(f.offset(303)) + " 99999 n"); }},
        {"offset 0", [&](std::string &t) { replace_once(t, entry(304), "0000000000 00000 n"); }},
        {"free in the middle", [&](std::string &t) { replace_once(t, entry(305), "0000000007 00003 f"); }},
        {"signed offset", [&](std::string &t) { replace_once(t, entry(306), "+" + entry(306).substr(1)); }},
        {"real offset", [&](std::string &t) { replace_once(t, entry(307), entry(307).substr(0, 9) + ".5 00000 n"); }},
        {"comment", [&](std::string &t) { replace_once(t, entry(308), "% note\n" + entry(308)); }},
        {"keyword missing", [&](std::string &t) { replace_once(t, entry(309), entry(309).substr(0, 16)); }},
        {"longer keyword", [&](std::string &t) { replace_once(t, entry(310), entry(310) + "x"); }},
        {"reference", [&](std::string &t) { replace_once(t, entry(311), entry(311).substr(0, 17) + "R"); }},
        {"garbage", [&](std::string &t) { replace_once(t, entry(312), "xxxxxxxxxx 00000 n"); }},
        {"keyword glued to the next entry", [&](std::string &t) { replace_once(t, entry(313) + "\r\n", entry(313)); }},
        {"short table", [&](std::string &t) { replace_once(t, entry(objects) + "\r\n", ""); }},
        {"two subsections", [&](std::string &t) { replace_once(t, entry(200) + "\r\n", entry(200) + "\r\n201 400\n"); replace_once(t, "0 601", "0 201"); }},
    };
    for (const row &r : rows) {
        const std::string fixed = edit_table(pdf, xref, r.edit);
        // A tab replaces a space one for one, so both files have the same length and the same
        // offsets, and only the way the entries are read differs.
        const std::string tabs = edit_table(fixed, xref, [](std::string &t) { replace_all(t, " ", "\t"); });
        for (src_kind kind : {src_kind::memfile, src_kind::callback}) {
            imx_on_bytes a(core, fixed, kind), b(core, tabs, kind);
            const int err_a = raised(core, [&] { zep_imx_xref_read(a, 0, xref, objects + 1, -1, 1); });
            const int err_b = raised(core, [&] { zep_imx_xref_read(b, 0, xref, objects + 1, -1, 1); });
            const std::string where = std::string(r.what) + " " + src_kind_name(kind);
            // The two readings are compared with each other and not with a fixed result; a row may
            // fail as long as both fail with the same error.
            ASSERT_EQ(err_a, err_b) << where;
            if (err_a) continue;
            ASSERT_EQ(zep_imx_xref_size(a), zep_imx_xref_size(b)) << where;
            for (int id = 0; id < zep_imx_xref_size(a); ++id) {
                const int type = zep_imx_xref_get_type(a, id, -1);
                ASSERT_EQ(type, zep_imx_xref_get_type(b, id, -1)) << where << " object " << id;
                // Other types have no position, and asking for one raises an error. The "offset 0"
                // row leaves object 304 in that state.
                if (type != IMX_XREF_FILE && type != IMX_XREF_FREE) continue;
                ASSERT_EQ(zep_imx_xref_get_pos(a, id), zep_imx_xref_get_pos(b, id)) << where << " object " << id;
                ASSERT_EQ(zep_imx_xref_get_gen(a, id), zep_imx_xref_get_gen(b, id)) << where << " object " << id;
            }
        }
    }
}

// A cached item: a type record and a counter of resets and deletions.
struct item {
    // Has to stay the first member: the cache is given only the record's address and finds the
    // type there.
    const imx_cache_type *type;
    // The counters belong to the test, so they can still be read after the cache has dropped the
    // record.
    int *resets;
    int *deletes;
};
// The reset callback empties the slot, so a page record that was reset is not deleted again with
// the table. The delete callback only counts, since the items live on the test's stack and must
// not be freed.
const imx_cache_type page_type = {1,
                                  [](imx_object *, void **slot) {
                                      auto *it = static_cast<item *>(*slot);
                                      ++*it->resets;
                                      *slot = nullptr;
                                  },
                                  [](imx_object *, void *p) { ++*static_cast<item *>(p)->deletes; }, nullptr};
// Without a reset callback the record stays in its slot over a reset.
const imx_cache_type node_type = {2, nullptr, [](imx_object *, void *p) { ++*static_cast<item *>(p)->deletes; },
                                  nullptr};

TEST_F(ObjectCache, TypesMarksAndTheCopyList) {
    imx_opened doc(core, doc_with(20).build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    int resets = 0, deletes = 0;
    item node{&node_type, &resets, &deletes};
    zep_imx_src_put_cache(doc, 3, &node);
    // The types asked for are a bit set: 2 and 3 (1 | 2) both admit a node of type 2, while 1
    // alone is an error and not a miss. An empty slot gives null, and so do -1 and 21, which lie
    // outside the table of objects 0 to 20.
    EXPECT_EQ(zep_imx_src_get_cache(doc, 3, 2), &node);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 3, 3), &node);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 4, 1), nullptr);
    EXPECT_EQ(zep_imx_src_get_cache(doc, -1, 1), nullptr);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 21, 1), nullptr);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_imx_src_get_cache(doc, 3, 1); }, &msg), 4387);
    EXPECT_NE(msg.find("object 3 (file 't.pdf': expected types 0x1, found type 0x2)"), std::string::npos) << msg;

    zep_imx_src_put_mark(doc, 5, 77);
    EXPECT_EQ(zep_imx_src_get_mark(doc, 5), 77);
    EXPECT_EQ(zep_imx_src_get_mark(doc, -1), 0);
    EXPECT_EQ(zep_imx_src_get_mark(doc, 21), 0);
    zep_imx_src_put_mark(doc, 21, 1);  // ignored
    {
        // the second mark is a field of its own; each is logged by its name
        log_file log(core, "imx 1");
        zep_imx_src_put_mark2(doc, 5, 8);
        EXPECT_EQ(zep_imx_src_get_mark2(doc, 5), 8);
        EXPECT_EQ(zep_imx_src_get_mark(doc, 5), 77);
        zep_imx_src_put_mark2(doc, 21, 1);  // ignored
        EXPECT_EQ(zep_imx_src_get_mark2(doc, 21), 0);
        zep_imx_src_put_mark(doc, 6, 3);
        const std::string text = log.text();
        EXPECT_NE(text.find("\tSetting IMX mark 2: 5 -> 8\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\tSetting IMX mark: 6 -> 3\n"), std::string::npos) << text;
        zep_bas_set_logg_options(core, "classes={}");
    }
    zep_imx_src_clean_marks(doc);
    EXPECT_EQ(zep_imx_src_get_mark(doc, 5), 0);
    EXPECT_EQ(zep_imx_src_get_mark2(doc, 5), 0);

    // The list is last in, first out: 5, 9, 2 come back as 2, 9, 5. When it is empty the answer is
    // -1, which is no object number.
    for (int id : {5, 9, 2}) zep_imx_src_put_list(doc, id);
    for (int id : {2, 9, 5}) EXPECT_EQ(zep_imx_src_get_list(doc), id);
    EXPECT_EQ(zep_imx_src_list_empty(doc), 1);
    EXPECT_EQ(zep_imx_src_get_list(doc), -1);

    // a reset frees page records and keeps page-tree nodes
    item page{&page_type, &resets, &deletes};
    zep_imx_src_put_cache(doc, 4, &page);
    zep_imx_src_reset_cache(doc, 0);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 4, 1), nullptr);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 3, 2), &node);
    // Called while the items still exist, since they are declared after doc and so destroyed
    // before it. Only the node is counted as deleted: the reset had already emptied the page's
    // slot.
    zep_imx_xref_delete(doc);
    EXPECT_EQ(deletes, 1);
}

// A page record cached before the last reset is reached again only when
// more than 1000 objects were touched since.
TEST_F(ObjectCache, ResetListOverflowsAfterOneThousandEntries) {
    for (int marks : {1000, 1001}) {
        imx_opened doc(core, doc_with(1100).build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        int resets = 0, deletes = 0;
        item page{&page_type, &resets, &deletes};
        zep_imx_src_put_cache(doc, 3, &page);
        zep_imx_src_put_mark(doc, 4, 1);
        zep_imx_src_reset_cache(doc, 0);
        ASSERT_EQ(resets, 1);
        zep_imx_src_put_cache(doc, 3, &page);
        // Takes object 3 off the list of touched objects while its slot stays filled, so only a
        // walk over the whole table can still find the record.
        doc.imx->xref->reset_count = 0;  // as if cached before the last reset
        // Marks distinct objects, 10 to 1009 or 10 to 1010, all within the 1100 of the document.
        // With 1000 the list suffices and the page is missed, so resets stays 1; the 1001st
        // overflows it, the reset visits every entry and resets becomes 2.
        for (int k = 0; k < marks; ++k) zep_imx_src_put_mark(doc, 10 + k, k + 1);
        zep_imx_src_reset_cache(doc, 0);
        EXPECT_EQ(resets, marks == 1000 ? 1 : 2) << marks;
        EXPECT_EQ(zep_imx_src_get_mark(doc, 10), 0) << marks;
        // With 1000 marks the page is still cached here. It is destroyed before doc, so this last
        // reset has to come while it is alive.
        zep_imx_src_reset_cache(doc, 1);
    }
}

TEST_F(InMemoryObjects, ReadInPiecesSeekAndSync) {
    imx_opened doc(core, doc_with(3).build());
    ASSERT_EQ(doc.err, 0) << doc.msg;
    bas_bs *bytes = zep_bas_bs_new(core);
    // The dictionary takes 10 bytes and the space one, so the digits start at offset 11 and the
    // end is at 21.
    zep_bas_bs_write(bytes, "<< /W 2 >> 0123456789", 21);
    imx_fileloc loc;
    EXPECT_EQ(zep_imx_src_add_imo(doc, bytes, &loc), 0);
    EXPECT_EQ(loc.fl_type, IMX_MODE_MEMOBJ);
    EXPECT_EQ(zep_imx_src_set_loc(doc, &loc), 0);
    EXPECT_EQ(zep_imx_src_is_imo(doc), 1);
    ASSERT_EQ(zep_imx_src_search_dict(doc, "W"), 1);
    EXPECT_EQ(zep_imx_src_off_t_val(doc), 2);
    // Reading the dictionary has moved the position, so the data is addressed explicitly. Reads of
    // 4 then return 4, 4, 2 and finally 0 at the end.
    zep_imx_src_imo_seek(doc, 11);
    char buf[8];
    std::string got;
    size_t n;
    while ((n = zep_imx_src_imo_read(doc, buf, 4)) != 0) got.append(buf, n);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(zep_imx_src_imo_tell(doc), 21);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_imo_seek(doc, 22); }), 1926);
    // The object was registered with 21 bytes. After the buffer has grown to 23 the source is
    // synchronised before it seeks again, and a read of 8 then returns just the two new bytes.
    zep_bas_bs_write(bytes, "AB", 2);
    zep_imx_src_sync_imo(doc, &loc);
    zep_imx_src_imo_seek(doc, 21);
    EXPECT_EQ(zep_imx_src_imo_read(doc, buf, 8), 2u);

    // the same inline image registered twice keeps its first location
    imx_fileloc other{IMX_MODE_FILE, 3, 99}, found;
    EXPECT_EQ(zep_imx_src_ii_get_fileloc(doc, 7, 100, &found), 0);
    zep_imx_src_ii_register(doc, 7, 100, &loc);
    // An image is known by the pair of numbers: this second entry for 7 and 100 is ignored, while
    // 7 and 50 is another image and does not disturb the first.
    zep_imx_src_ii_register(doc, 7, 100, &other);
    zep_imx_src_ii_register(doc, 7, 50, &other);
    ASSERT_EQ(zep_imx_src_ii_get_fileloc(doc, 7, 100, &found), 1);
    EXPECT_TRUE(zep_imx_src_equ_loc(&found, &loc));

    // Going to an object of the file leaves the in-memory object, and its position can then no
    // longer be asked for.
    zep_imx_src_goto_obj(doc, 3);
    EXPECT_EQ(zep_imx_src_is_imo(doc), 0);
    EXPECT_EQ(raised(core, [&] { zep_imx_src_imo_tell(doc); }), 1926);
}

}  // namespace
