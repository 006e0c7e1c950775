// Lists: label successors, initial labels, font families and the
// document-wide list records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pdf_fixture.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_doclists.h"
#include "wordfinder/wf_lists.h"

namespace {

// Characters outside ASCII become a question mark, so a failure message stays readable but can be
// ambiguous: the row that goes from one bullet character to another prints as "? -> ?".
std::string narrow(const std::u16string &t) {
    std::string s;
    for (char16_t c : t) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
}

// Labels whose texts the fixture owns.
class labels {
public:
    // Only a reference to the page is kept, so the page must outlive this object. The tests
    // declare it after their wf_page, and C++ destroys locals in reverse order, so the strings are
    // deleted while the page still exists.
    explicit labels(wf_page &pg) : pg_(pg) {}
    ~labels() {
        for (bas_us *s : texts_) zep_bas_us_delete(s);
    }
    // A copy would hold the same string pointers, and both destructors would then delete them.
    labels(const labels &) = delete;
    labels &operator=(const labels &) = delete;
    // The returned label borrows its string and must not be used after this object is gone. Later
    // calls may reallocate the vector, but that moves only the pointers, so labels made earlier
    // stay valid.
    wf_list_label make(const std::u16string &t, int fontid = 0, double size = 10) {
        texts_.push_back(zep_bas_us_new(pg_.core(), reinterpret_cast<const uint16_t *>(t.data()), t.size()));
        return wf_list_label{fontid, size, texts_.back()};
    }

private:
    wf_page &pg_;
    std::vector<bas_us *> texts_;
};

}  // namespace

TEST(WfLists, SuccessorLabels) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    labels l(pg);
    struct row {
        wf_label_kind kind;
        // Handed straight to the function under test. It is 0 in the multi-level and repeated rows
        // even where a label ends in a full stop, as 1.1. does.
        int has_closing;
        std::u16string first, second;
        int match;
    };
    // The large decimal rows show two ways to succeed. From 4294967295. to 4294967296. just the
    // last digit changes, 5 to 6, so the texts alone decide it. From 4294967299. to 4294967300. a
    // carry runs through, so the number itself is needed, and it does not fit in 32 bits.
    const row rows[] = {
        {WF_LABEL_DECIMAL, 1, u"1.", u"2.", 1},
        {WF_LABEL_DECIMAL, 1, u"9.", u"10.", 1},
        {WF_LABEL_DECIMAL, 1, u"99.", u"100.", 1},
        {WF_LABEL_DECIMAL, 1, u"1.", u"3.", 0},
        {WF_LABEL_DECIMAL, 1, u"1.", u"2)", 0},       // closing characters differ
        {WF_LABEL_DECIMAL, 1, u"(9)", u"(10)", 1},
        {WF_LABEL_DECIMAL, 1, u"(9)", u"10)", 0},     // bracket classes differ
        {WF_LABEL_DECIMAL, 0, u"9", u"10", 1},
        {WF_LABEL_DECIMAL, 0, u"\u2460", u"\u2461", 1},  // circled one, circled two
        {WF_LABEL_DECIMAL, 0, u"\u2461", u"\u2460", 0},
        // numbers that do not fit are no successors, and nothing overflows
        {WF_LABEL_DECIMAL, 1, u"99999999999999999999.", u"100000000000000000000.", 0},
        {WF_LABEL_DECIMAL, 1, u"4294967295.", u"4294967296.", 1},  // the last unit grows by one
        {WF_LABEL_DECIMAL, 1, u"4294967299.", u"4294967300.", 0},
        {WF_LABEL_DECIMAL, 1, u"0000000000000000000009.", u"10.", 1},  // leading zeros are no size
        {WF_LABEL_MULTILEVEL, 0, u"1.9", u"1.10", 1},
        {WF_LABEL_MULTILEVEL, 0, u"2.1.9", u"2.1.10", 1},
        {WF_LABEL_MULTILEVEL, 0, u"1.9", u"2.10", 0},
        {WF_LABEL_MULTILEVEL, 0, u"9", u"10", 0},
        {WF_LABEL_MULTILEVEL, 0, u"1.1", u"1.2", 1},
        {WF_LABEL_MULTILEVEL, 0, u"1.19", u"1.20", 1},   // same length, carried digit
        {WF_LABEL_MULTILEVEL, 0, u"1.1.", u"1.2.", 1},   // an equal closing character
        {WF_LABEL_MULTILEVEL, 0, u"1.99999999999999999999", u"1.100000000000000000000", 0},
        {WF_LABEL_ROMAN_LOWER, 1, u"iv.", u"v.", 1},
        {WF_LABEL_ROMAN_LOWER, 1, u"xi)", u"xii)", 1},
        {WF_LABEL_ROMAN_UPPER, 1, u"XI)", u"XII)", 1},
        {WF_LABEL_ROMAN_LOWER, 1, u"iix.", u"ix.", 0},   // iix is no numeral
        {WF_LABEL_LETTER_LOWER, 1, u"a)", u"b)", 1},
        {WF_LABEL_LETTER_LOWER, 1, u"aa)", u"ab)", 1},
        {WF_LABEL_LETTER_LOWER, 1, u"a)", u"c)", 0},
        {WF_LABEL_LETTER_UPPER, 1, u"H.", u"I.", 1},
        {WF_LABEL_REPEATED, 0, u"\u2022", u"\u2022", 1},
        {WF_LABEL_REPEATED, 0, u"\u2022", u"\u25E6", 0},
        {WF_LABEL_REPEATED, 0, u"-", u"-", 1},
        {WF_LABEL_REPEATED, 0, u"--", u"-*", 0},
    };
    for (const row &r : rows) {
        const wf_list_label a = l.make(r.first), b = l.make(r.second);
        // The kind comes from the row and is not worked out from the text, which is how 9 and 10
        // can be asked as multi-level labels and be refused.
        EXPECT_EQ(wf_is_seq_numbered_lbl(pg.ctx, r.kind, r.has_closing, &a, &b).match, r.match)
            << narrow(r.first) << " -> " << narrow(r.second) << " kind " << r.kind;
    }
    // a bullet that does not repeat names itself
    const wf_list_label b1 = l.make(u"\u2022"), b2 = l.make(u"\u25E6");
    // The value is the code of the first label's character, U+2022, not that of the U+25E6 which
    // failed to repeat it.
    EXPECT_EQ(wf_is_seq_numbered_lbl(pg.ctx, WF_LABEL_REPEATED, 0, &b1, &b2).aux, 0x2022);
}

TEST(WfLists, FontFamilies) {
    wf_page pg("", {.fonts = {"Helvetica-Bold", "Times-Roman", "Helvetica-Oblique"}});
    ASSERT_TRUE(pg.ctx);
    // Four fonts are looked up by name, while index 2 is used directly. It lies among the fonts
    // the page has before the requested ones, which start at index 3.
    const int helv = pg.font("Helvetica"), bold = pg.font("Helvetica-Bold"), times = pg.font("Times-Roman"),
              obl = pg.font("Helvetica-Oblique"), t3 = 2;
    ASSERT_GE(helv, 0);
    ASSERT_GE(bold, 0);
    ASSERT_GE(times, 0);
    struct row {
        int a, b, strict, same;
    };
    // Strictness concerns weight and not slant: Helvetica and its bold are one family until strict
    // is 1, while the oblique still matches with strict at 1.
    const row rows[] = {
        {helv, helv, 1, 1}, {helv, bold, 0, 1}, {helv, bold, 1, 0}, {helv, obl, 1, 1},
        {helv, times, 0, 0}, {helv, t3, 0, 0},  {t3, t3, 0, 1},
    };
    for (const row &r : rows)
        EXPECT_EQ(wf_is_same_font_family(pg.ctx, r.a, r.b, r.strict), r.same) << r.a << " " << r.b << " " << r.strict;

    // a list continues only in labels of its family and of a size within 1.3
    labels l(pg);
    zep_list list{};
    list.kind = WF_LABEL_DECIMAL;
    // First and last are the same label, so this stands for a list with one item so far, and 2. is
    // its direct successor.
    list.first = list.last = l.make(u"1.", helv, 10);
    struct cont {
        int fontid;
        double size;
        int match;
    };
    // The size limit works in both directions: 13 / 10 is 1.3 and passes, 13.1 / 10 is 1.31 and
    // fails, and for the smaller label 10 / 7.6 is about 1.32 and fails. The bold row fails on
    // weight alone, since its size is equal.
    for (const cont &c : {cont{helv, 10, 1}, cont{helv, 13, 1}, cont{helv, 13.1, 0}, cont{helv, 7.6, 0},
                          cont{bold, 10, 0}, cont{times, 10, 0}}) {
        const wf_list_label two = l.make(u"2.", c.fontid, c.size);
        EXPECT_EQ(wf_is_same_list_label(pg.ctx, &list, WF_LABEL_DECIMAL, &two).match, c.match)
            << c.fontid << " " << c.size;
    }
    // a bullet list keeps its family but not its weight
    list.kind = WF_LABEL_REPEATED;
    list.first = list.last = l.make(u"\u2022", helv, 10);
    const wf_list_label bullet = l.make(u"\u2022", bold, 10);
    EXPECT_EQ(wf_is_same_list_label(pg.ctx, &list, WF_LABEL_REPEATED, &bullet).match, 1);
    // another kind does not continue a decimal list
    list.kind = WF_LABEL_DECIMAL;
    list.first = list.last = l.make(u"1.", helv, 10);
    const wf_list_label letter = l.make(u"b.", helv, 10);
    EXPECT_EQ(wf_is_same_list_label(pg.ctx, &list, WF_LABEL_LETTER_LOWER, &letter).match, 0);
}

// The font names the label and bullet tests read: the object path's for
// every font and both forms, unchanged by further queries while the
// document is open, and the next document's after a close.
TEST(WfLists, FontNamesOfTheDocument) {
    wf_page pg("", {.fonts = {"ABCDEF+Helvetica-Bold", "Times-Roman"}});
    ASSERT_TRUE(pg.ctx);
    const wf_doc_callbacks &cb = pg.ctx->cb;
    const int n = cb.font_count(cb.user);
    // The two requested fonts plus three the fixture's document already has, which puts the
    // requested ones at indexes 3 and 4.
    ASSERT_EQ(n, 5);
    struct asked {
        int font, full;
        const char *name;
        std::string want;
    };
    // Each entry keeps the callback's bare pointer next to a std::string copy of the expected
    // text. The copy is needed because object path results are kept for a limited number of
    // queries, and the pointer is kept bare because its lifetime is what is being tested.
    std::vector<asked> names;
    for (int i = 0; i < n; ++i)
        for (int full : {i % 2, 1 - i % 2}) {  // either form first
            const char *want = ZEP_opath_get_string(pg.p, pg.doc, full ? "fonts[%d]/fullname" : "fonts[%d]/name", i);
            ASSERT_TRUE(want);
            names.push_back({i, full, cb.font_name(cb.user, i, full), want});
        }
    // more text queries than the object path keeps results for
    for (int k = 0; k < 50; ++k) ZEP_opath_get_string(pg.p, pg.doc, "fonts[%d]/type", k % n);
    for (const asked &a : names) {
        ASSERT_TRUE(a.name) << a.font;
        // This compares text, reading through the pointer obtained before the extra queries.
        EXPECT_EQ(a.name, a.want) << a.font << " " << a.full;
        // Both sides are char pointers, so this compares addresses: asking again must return the
        // very same string, not an equal one.
        EXPECT_EQ(cb.font_name(cb.user, a.font, a.full), a.name) << a.font << " " << a.full;
    }
    // The short form drops the subset prefix, the six letters and the plus sign, and the full form
    // keeps it.
    EXPECT_STREQ(cb.font_name(cb.user, 3, 0), "Helvetica-Bold");
    EXPECT_STREQ(cb.font_name(cb.user, 3, 1), "ABCDEF+Helvetica-Bold");
    EXPECT_EQ(cb.font_name(cb.user, n, 0), nullptr);
    EXPECT_EQ(cb.font_name(cb.user, -1, 1), nullptr);

    // the same handle, the next document in the same slot
    pdf_fixture f;
    // The references in these strings rely on objects being numbered in the order they are added:
    // catalog 1, page tree 2, page 3, contents 4, font 5. Moving one means renumbering the
    // references.
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
          " /Resources << /Font << /F1 5 0 R >> >> >>");
    f.add_stream("<< >>", "BT /F1 10 Tf ET");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    f.set_trailer("/Root 1 0 R");
    const std::string pdf = f.build();
    int doc = -1, page = -1;
    ASSERT_EQ(raised(pg.p, [&] {
                  ZEP_close_page(pg.p, pg.page);
                  ZEP_close_document(pg.p, pg.doc);
                  ZEP_create_memfile(pg.p, "next.pdf", 0, pdf.data(), pdf.size(), "");
                  doc = ZEP_open_document(pg.p, "next.pdf", 0, "");
                  page = ZEP_open_page(pg.p, doc, 1, "");
              }),
              0);
    // The rest of the test depends on the handle being reused: with a different one, names left
    // over from the closed document would not show up.
    ASSERT_EQ(doc, pg.doc);
    // The old context belonged to the page just closed, so the pointer is cleared and a context is
    // fetched for the new page.
    pg.ctx = nullptr;
    wf_context *next = zep_get_wf(pg.p, page);
    ASSERT_TRUE(next);
    EXPECT_STREQ(next->cb.font_name(next->cb.user, 0, 0), "Courier");
    // Index 3 had a name in the previous document, but this one has a single font, so a null
    // result shows that the old names are gone.
    EXPECT_EQ(next->cb.font_name(next->cb.user, 3, 0), nullptr);
}

TEST(WfLists, InitialLabels) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    labels l(pg);
    struct row {
        wf_label_kind kind;
        std::u16string text;
        int initial;
        // The kind is passed by pointer and may be rewritten, so each row also states what it must
        // be after the call.
        wf_label_kind after;
    };
    const row rows[] = {
        {WF_LABEL_DECIMAL, u"1.", 1, WF_LABEL_DECIMAL},
        {WF_LABEL_DECIMAL, u"(1)", 1, WF_LABEL_DECIMAL},
        {WF_LABEL_DECIMAL, u"1.1", 1, WF_LABEL_DECIMAL},
        {WF_LABEL_DECIMAL, u"10.", 0, WF_LABEL_DECIMAL},
        {WF_LABEL_DECIMAL, u"1.a", 0, WF_LABEL_DECIMAL},
        {WF_LABEL_DECIMAL, u"2.", 0, WF_LABEL_DECIMAL},
        {WF_LABEL_DECIMAL, u"\u2460", 1, WF_LABEL_DECIMAL},
        {WF_LABEL_MULTILEVEL, u"1.1", 1, WF_LABEL_MULTILEVEL},
        {WF_LABEL_MULTILEVEL, u"1.2", 0, WF_LABEL_MULTILEVEL},
        {WF_LABEL_ROMAN_UPPER, u"I.", 1, WF_LABEL_ROMAN_UPPER},
        {WF_LABEL_ROMAN_LOWER, u"(i)", 1, WF_LABEL_ROMAN_LOWER},
        {WF_LABEL_ROMAN_LOWER, u"ii)", 0, WF_LABEL_ROMAN_LOWER},
        {WF_LABEL_LETTER_UPPER, u"A.", 1, WF_LABEL_LETTER_UPPER},
        {WF_LABEL_LETTER_UPPER, u"I.", 1, WF_LABEL_ROMAN_UPPER},  // I. turns into a Roman label
        {WF_LABEL_LETTER_LOWER, u"i)", 1, WF_LABEL_ROMAN_LOWER},
        {WF_LABEL_LETTER_UPPER, u"B.", 0, WF_LABEL_LETTER_UPPER},
        {WF_LABEL_REPEATED, u"\u2022", 1, WF_LABEL_REPEATED},
        {WF_LABEL_NONE, u"1.", 0, WF_LABEL_NONE},
    };
    for (const row &r : rows) {
        // A fresh copy for each row, because the call can change it and the table is const.
        wf_label_kind k = r.kind;
        const wf_list_label lab = l.make(r.text);
        EXPECT_EQ(wf_is_initial_list_label(pg.ctx, &k, nullptr, &lab), r.initial) << narrow(r.text);
        EXPECT_EQ(k, r.after) << narrow(r.text);
    }
    // below an open list: 2.1 opens a list under 2., the letter H. continues
    // its letter list instead of reading as a Roman one
    zep_list list{};
    list.kind = WF_LABEL_DECIMAL;
    list.first = list.last = l.make(u"2.");
    wf_label_kind k = WF_LABEL_MULTILEVEL;
    const wf_list_label sub = l.make(u"2.1"), deep = l.make(u"2.1.1.1");
    EXPECT_EQ(wf_is_initial_list_label(pg.ctx, &k, &list, &sub), 1);
    EXPECT_EQ(wf_is_initial_list_label(pg.ctx, &k, &list, &deep), 0);  // more than two longer
    list.kind = WF_LABEL_LETTER_UPPER;
    list.first = list.last = l.make(u"H.");
    // Set again because the calls above used the same variable as in-out argument. With no open
    // list, the same I. is initial and turns Roman in the table above; here it follows H., so it
    // is neither.
    k = WF_LABEL_LETTER_UPPER;
    const wf_list_label i = l.make(u"I.");
    EXPECT_EQ(wf_is_initial_list_label(pg.ctx, &k, &list, &i), 0);
    EXPECT_EQ(k, WF_LABEL_LETTER_UPPER);
}

TEST(WfLists, DocumentListRecords) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    labels l(pg);
    zep_doc_lists *docs = pg.ctx->cb.doc_lists(pg.ctx->cb.user);
    ASSERT_EQ(docs, pg.p->doclists);
    EXPECT_EQ(zep_wf_doc_lists_count(docs), 0);
    // a list of 3. on an earlier page: 4. continues it, 1. does not; a
    // multi-level label finds its parent there
    const wf_list_label three = l.make(u"3."), four = l.make(u"4."), one = l.make(u"1."), bigger = l.make(u"4.", 0, 14);
    // The second argument is the record's level, which the checks on the bounded list read back
    // further down.
    zep_wf_doc_lists_append(docs, 0, WF_LABEL_DECIMAL, 0, 10, three.text);
    EXPECT_EQ(wf_doc_list_continues(pg.ctx, &four, 0), 1);
    EXPECT_EQ(wf_doc_list_continues(pg.ctx, &one, 0), 0);
    // The number would fit, but the size 14 against the record's 10 is a ratio of 1.4.
    EXPECT_EQ(wf_doc_list_continues(pg.ctx, &bigger, 0), 0);
    wf_label_kind k = WF_LABEL_MULTILEVEL;
    const wf_list_label sub = l.make(u"3.1"), other = l.make(u"5.1");
    // No open list is passed, so the parent 3. can come only from the document's records. For 5.1
    // there is no record of a 5. and the answer is 0.
    EXPECT_EQ(wf_is_initial_list_label(pg.ctx, &k, nullptr, &sub), 1);
    EXPECT_EQ(wf_is_initial_list_label(pg.ctx, &k, nullptr, &other), 0);
    // a new label replaces the record's copy
    zep_wf_doc_lists_set_label(docs, zep_wf_doc_lists_at(docs, 0), 0, 10, four.text);
    // The record now ends at 4. itself, and a label is not its own successor.
    EXPECT_EQ(wf_doc_list_continues(pg.ctx, &four, 0), 0);

    // the records are bounded: the oldest go
    for (int i = 0; i < ZEP_DOC_LISTS_MAX + 5; ++i) zep_wf_doc_lists_append(docs, i, WF_LABEL_REPEATED, 0, 10, nullptr);
    // With the record from above, ZEP_DOC_LISTS_MAX + 6 were appended in total, so six have gone:
    // that first one and levels 0 to 4.
    EXPECT_EQ(zep_wf_doc_lists_count(docs), ZEP_DOC_LISTS_MAX);
    // Index 0 is the newest record and higher indexes go back in time, so the last valid index
    // holds level 5, the oldest one kept.
    EXPECT_EQ(zep_wf_doc_lists_at(docs, 0)->level, ZEP_DOC_LISTS_MAX + 4);
    EXPECT_EQ(zep_wf_doc_lists_at(docs, ZEP_DOC_LISTS_MAX - 1)->level, 5);
    EXPECT_EQ(zep_wf_doc_lists_at(docs, ZEP_DOC_LISTS_MAX), nullptr);
    EXPECT_EQ(wf_doc_list_continues(pg.ctx, &four, 0), 0);  // 3. went with the oldest
}
