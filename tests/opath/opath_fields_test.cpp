// Form fields and signature fields, the page keys of pages[N] (fields,
// annots, contents, emptiness, blocks, transparency), restricted-mode
// releases, and ICC profiles of output intents.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opath/opx_opath.h"
#include "opath/opx_icc.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_opathpso.h"
#include "pdfimport/imx_errnum.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_ticks.h"

namespace {

// Builds small PDFs in memory with pdf_fixture, opens them through opath_doc and compares the
// answers to path queries with expected values. Objects get their numbers from the order of the
// add calls, starting at 1, so references such as 4 0 R inside the strings depend on that order,
// while put picks a number outright. The tests check bind_result first, since a query needs a
// bound document. form_doc supplies the field tree that the field, signature, page and restricted
// tests share. The ICC tests read the same profile bytes with lcms2 and take its answers as the
// reference.
class OpathFields : public core_fixture {};
class OpathSignatureFields : public core_fixture {};
class OpathPageKeys : public core_fixture {};
class OpathRestricted : public core_fixture {};
class OpathIccProfiles : public core_fixture {};

// The answer is copied into a std::string at once, because the context hands out texts from a ring
// that later queries overwrite. A query that raises leaves out empty, so a failed query and an
// empty value look alike here; tests that must tell them apart read the error number or use
// raised.
std::string str(imx_opath *ctx, const std::string &path) {
    std::string out;
    zep_bas_try_all(zep_opath_get_bascore(ctx), [&] { out = zep_imx_opath_getstr(ctx, "%s", path.c_str()); });
    return out;
}
// Errors are not caught here, so a test that expects one wraps the call in raised. A "type:"
// prefix asks for the type code, which is 0 when nothing is found, and "length:" asks for the
// number of entries. The path travels as an argument of "%s", so that no character of it is read
// as a format.
double num(imx_opath *ctx, const std::string &path) { return zep_imx_opath_getnum(ctx, "%s", path.c_str()); }

// Fields (index: full name): 0 rg, 1 rg#0, 2 rg#1, 3 opath_artificial_#0,
// 4 parent, 5 parent.child, 6 cb, 7 sig1 (certification, signed to 250),
// 8 sig0 (unsigned), 9 sig2 (approval, signed to 30).
pdf_fixture form_doc() {
    pdf_fixture f;
    // The order of /Fields fixes the indexes the tests use. The walk goes depth first, so 4 0 R
    // takes index 0 and its kids 1 and 2 before 7 0 R gets 3. Object 13 is named both here under
    // /DocMDP and as the value of sig1.
    f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 7 0 R 8 0 R 9 0 R 11 0 R 12 0 R 14 0 R] >>"
          " /Perms << /DocMDP 13 0 R >> >>");                                                              // 1
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>");                          // 2
    // Five entries of which three are form fields: 99 0 R names an object the document does not
    // have, and 15 0 R is a link. The annots and fields lists of the page must therefore differ in
    // length.
    f.add("<< /Type /Page /Parent 2 0 R /Annots [5 0 R 6 0 R 7 0 R 99 0 R 15 0 R] >>");                  // 3
    // 49152 is 32768 + 16384, and 32768 is the flag bit that makes a button field a radio button.
    // /V /1 is an index into /Opt, counted from zero, so the value is the text B.
    f.add("<< /T (rg) /FT /Btn /Ff 49152 /Kids [5 0 R 6 0 R] /V /1 /Opt [(A) (B)] >>");                  // 4
    // A kid without /T and /FT: its name becomes the parent's name with #0, and its type comes
    // from object 4. The appearance state /On differs from the /Opt text A on purpose, to show
    // which of them the export value uses.
    f.add("<< /Parent 4 0 R /Rect [0 0 10 10] /AP << /N << /On 20 0 R /Off 20 0 R >> >> >>");          // 5
    // Same kind of kid as object 5, but half a unit wide, which the visibility test relies on.
    f.add("<< /Parent 4 0 R /Rect [0 0 0.5 10] /F 0 >>");                                               // 6
    // A root field without /T, so the name has to be made up: opath_artificial_#0.
    f.add("<< /FT /Tx /Rect [0 0 50 20] /F 2 >>");                                                      // 7
    // Holds what the child is to inherit: /FT, /Ff and /DA. /MaxLen is written as null to check
    // that such an entry does not reach the child as a value.
    f.add("<< /T (parent) /FT /Tx /Ff 4096 /Kids [10 0 R] /DA (/Helv 0 Tf) /MaxLen null >>");          // 8
    // No /Opt here, so the export value has to come from the appearance states, where /Yes is the
    // one that is not /Off.
    f.add("<< /T (cb) /FT /Btn /V /Yes /Rect [1 1 9 9] /AP << /N << /Yes 20 0 R /Off 20 0 R >> >> >>");  // 9
    // Has no /FT of its own and takes Tx from object 8. The /PMD entry is what sets it apart from
    // its parent, which reports textfield while this one reports barcode.
    f.add("<< /T (child) /Parent 8 0 R /Rect [0 0 100 20] /V (hello) /PMD << >> >>");                  // 10
    f.add("<< /T (sig1) /FT /Sig /Rect [0 0 0 0] /V 13 0 R >>");                                         // 11
    f.add("<< /T (sig0) /FT /Sig /Rect [0 0 0 0] >>");                                                   // 12
    // The signed range ends at 200 + 50 = 250. /P 1 is the value reported as "nochanges", and the
    // /SubFilter is what the cades key looks for.
    f.add("<< /Type /Sig /ByteRange [0 100 200 50] /SubFilter /ETSI.CAdES.detached"
          " /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >>");                // 13
    // Ends at 20 + 10 = 30, so it sorts before sig1 although it comes last in /Fields. The empty
    // /Reference gives no /DocMDP transform, which leaves it an approval signature.
    f.add("<< /T (sig2) /FT /Sig /Rect [0 0 1 1] /V << /ByteRange [0 10 20 10] /Reference [] >> >>");  // 14
    f.add("<< /Subtype /Link /Rect [0 0 5 5] /A << /S /GoTo /D [3 0 R /Fit] >> >>");                    // 15
    // One empty object serves as every appearance. It sits at a number of its own, away from the
    // counted ones, so that adding a field above does not shift it.
    f.put(20, "<< >>");
    f.set_trailer("/Root 1 0 R");
    return f;
}

// Checks the flat list against a table in walk order. level is the depth in the tree and parent is
// the index of the parent in this same list, with -1 for a root: parent.child has level 1 and
// parent 4.
TEST_F(OpathFields, NamesKindsAndInheritance) {
    opath_doc d(core, form_doc().build());
    ASSERT_EQ(d.bind_result, 0);
    // An assertion and not an expectation, because the loop below goes through ten indexes and
    // would only repeat the same failure for a list of another length.
    ASSERT_EQ(num(d, "length:fields"), 10);
    const struct {
        const char *fullname, *type;
        int level, parent;
    } want[] = {
        {"rg", "radiogroup", 0, -1},         {"rg#0", "radiobutton", 1, 0}, {"rg#1", "radiobutton", 1, 0},
        {"opath_artificial_#0", "textfield", 0, -1}, {"parent", "textfield", 0, -1},
        {"parent.child", "barcode", 1, 4},  {"cb", "checkbox", 0, -1},     {"sig1", "signature", 0, -1},
        {"sig0", "signature", 0, -1},        {"sig2", "signature", 0, -1},
    };
    for (int i = 0; i < 10; ++i) {
        const std::string p = "fields[" + std::to_string(i) + "]";
        EXPECT_EQ(str(d, p + "/fullname"), want[i].fullname) << i;
        EXPECT_EQ(str(d, p + "/type"), want[i].type) << i;
        EXPECT_EQ(num(d, p + "/level"), want[i].level) << i;
        EXPECT_EQ(num(d, p + "/parent"), want[i].parent) << i;
        // field gives the index of an entry in the document's list. It looks redundant here, but
        // lists of a page use it to lead back to this one.
        EXPECT_EQ(num(d, p + "/field"), i);
    }
    // inherited type, flags and appearance string; own value
    EXPECT_EQ(str(d, "fields[5]/FT"), "Tx");
    EXPECT_EQ(num(d, "fields[5]/Ff"), 4096);
    EXPECT_EQ(str(d, "fields[5]/DA"), "/Helv 0 Tf");
    EXPECT_EQ(num(d, "fields[5]/MaxLen"), -1);  // a null entry is no entry
    EXPECT_EQ(str(d, "fields[5]/value"), "hello");
    EXPECT_EQ(num(d, "type:fields[5]/Kids"), 0);  // other keys without inheritance
    EXPECT_EQ(str(d, "fields[5]/T"), "child");
    // Type code 3 is that of a name, here /Tx. The field has no /T, yet its other keys are read as
    // usual.
    EXPECT_EQ(num(d, "type:fields[3]/FT"), 3);
    EXPECT_EQ(num(d, "type:fields[5]/nokey"), 0);
    // An index one past the end gives type 0 and raises no error, so callers can probe for the end
    // of the list.
    EXPECT_EQ(num(d, "type:fields[10]"), 0);
}

TEST_F(OpathFields, ValuesExportValuesAndVisibility) {
    opath_doc d(core, form_doc().build());
    ASSERT_EQ(d.bind_result, 0);
    // a radio /V naming an /Opt index gives the option text
    EXPECT_EQ(str(d, "fields[0]/value"), "B");
    // The button reports the value of its group, B, although its own export value is A. Comparing
    // value with exportvalue is how a caller finds out which button is on.
    EXPECT_EQ(str(d, "fields[1]/value"), "B");
    EXPECT_EQ(str(d, "fields[6]/value"), "Yes");
    // The export value of a kid is the /Opt text at its position among the kids: A for the first
    // and B for the second, whatever its appearance states are called.
    EXPECT_EQ(str(d, "fields[1]/exportvalue"), "A");
    EXPECT_EQ(str(d, "fields[2]/exportvalue"), "B");
    EXPECT_EQ(str(d, "fields[6]/exportvalue"), "Yes");
    EXPECT_EQ(num(d, "type:fields[0]/exportvalue"), 0);  // no widget
    EXPECT_EQ(num(d, "type:fields[5]/exportvalue"), 0);  // no button
    // Leaves out fields whose visibility other rows already cover. Each row but the two "true"
    // ones fails for a reason of its own, so a mistake in one rule shows up under its own field
    // number.
    const struct {
        int field;
        const char *visible;
    } vis[] = {
        {1, "true"},
        {2, "false"},  // width below one unit: both extents must be non-zero
        {3, "false"},  // /F 2 hidden
        {5, "true"},
        {7, "false"},  // zero rectangle
        {0, "false"},  // no /Rect
    };
    for (const auto &v : vis) EXPECT_EQ(str(d, "fields[" + std::to_string(v.field) + "]/visible"), v.visible) << v.field;
}

// A zero-width rectangle is invisible even when its height is not zero.
TEST_F(OpathFields, ZeroWidthRectIsNotVisible) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R 4 0 R] >> >>");
    // The page tree is empty, so the fields can be reached through /AcroForm alone.
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add("<< /T (a) /FT /Tx /Rect [10 0 10 50] >>");
    // The opposite case of the field above: 50 units wide and no height. Both fields together show
    // that one missing extent is enough.
    f.add("<< /T (b) /FT /Tx /Rect [0 10 50 10] >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(str(d, "fields[0]/visible"), "false");
    EXPECT_EQ(str(d, "fields[1]/visible"), "false");
}

TEST_F(OpathSignatureFields, OrderKindsAndPermissions) {
    opath_doc d(core, form_doc().build());
    ASSERT_EQ(d.bind_result, 0);
    // The same document lists sig1, sig0 and sig2 in that order, so the order expected below
    // cannot come from the walk. The range ends are 30 for sig2 and 250 for sig1, and sig0 has no
    // range.
    ASSERT_EQ(num(d, "length:signaturefields"), 3);
    // signed ones by the end of their range, then unsigned by name
    EXPECT_EQ(str(d, "signaturefields[0]/fullname"), "sig2");
    EXPECT_EQ(str(d, "signaturefields[1]/fullname"), "sig1");
    EXPECT_EQ(str(d, "signaturefields[2]/fullname"), "sig0");
    EXPECT_EQ(str(d, "signaturefields[0]/sigtype"), "approval");
    EXPECT_EQ(str(d, "signaturefields[1]/sigtype"), "certification");
    EXPECT_EQ(str(d, "signaturefields[2]/sigtype"), "none");
    // These three answers all follow from the /P 1 in the transform parameters: no changes are
    // permitted, so the changes are prevented and no field may be filled in.
    EXPECT_EQ(str(d, "signaturefields[1]/permissions"), "nochanges");
    EXPECT_EQ(str(d, "signaturefields[1]/preventchanges"), "true");
    EXPECT_EQ(str(d, "signaturefields[1]/fillablefields"), "false");
    EXPECT_EQ(str(d, "signaturefields[1]/cades"), "true");
    // sig2 has no /SubFilter at all, and the answer is still a plain "false", not an error.
    EXPECT_EQ(str(d, "signaturefields[0]/cades"), "false");
    std::string msg;
    // Asking an approval signature for its permissions raises, even behind "type:", which
    // elsewhere answers 0 for a missing key. The message has to name the path, since a caller may
    // run many queries.
    EXPECT_EQ(raised(core, [&] { num(d, "type:signaturefields[0]/permissions"); }, &msg),
              IMX_E_TARGET_FIELD_PATH);
    EXPECT_NE(msg.find("signaturefields[0]/permissions"), std::string::npos) << msg;
    // the signature keys exist only below "signaturefields"
    EXPECT_EQ(num(d, "type:fields[7]/permissions"), 0);
    EXPECT_EQ(num(d, "type:fields[7]/sigtype"), 0);
}

TEST_F(OpathSignatureFields, InvalidByteRangeDropsTheEntry) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R 4 0 R] >> >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // Three numbers do not make pairs of offset and length, so there is no end to sort by and the
    // field is left out.
    f.add("<< /T (odd) /FT /Sig /Rect [0 0 0 0] /V << /ByteRange [0 10 20] >> >>");
    // A complete range, which makes this the single entry left, at index 0. /Type /DocTimeStamp
    // decides its kind.
    f.add("<< /T (ts) /FT /Sig /Rect [0 0 0 0] /V << /Type /DocTimeStamp /ByteRange [0 1 2 3] >> >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(num(d, "length:signaturefields"), 1);
    EXPECT_EQ(str(d, "signaturefields[0]/sigtype"), "doctimestamp");
}

// Hostile field trees end within a second: a field that is its own kid
// twice (2^50 visits without the collected-object check), a chain where
// every level names the next twice, and a chain deeper than 50 levels.
TEST_F(OpathFields, HostileTreesEndQuickly) {
    struct hostile {
        std::string pdf;
        // A double because num returns one and the two are compared directly.
        double fields;
    };
    std::vector<hostile> cases;
    {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // Object 3 names itself as kid two times. It is collected once, which gives one field.
        f.add("<< /T (a) /Kids [3 0 R 3 0 R] >>");
        f.set_trailer("/Root 1 0 R");
        cases.push_back({f.build(), 1});
    }
    {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        for (int i = 0; i < 40; ++i) {
            // Field l0 is object 3, so field i is object 3 + i and its kid 4 + i. The last pass, i
            // = 39, points at object 43, the leaf added after the loop; 40 levels and the leaf
            // make 41 fields.
            const std::string next = std::to_string(4 + i) + " 0 R ";
            f.add("<< /T (l" + std::to_string(i) + ") /Kids [" + next + next + "] >>");
        }
        f.add("<< /T (leaf) >>");
        f.set_trailer("/Root 1 0 R");
        cases.push_back({f.build(), 41});
    }
    {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // The same numbering with a single kid per level. Here no object is met twice, so it is
        // the depth limit that has to end the walk.
        for (int i = 0; i < 2000; ++i) f.add("<< /T (x) /Kids [" + std::to_string(4 + i) + " 0 R] >>");
        f.add("<< /T (end) >>");
        f.set_trailer("/Root 1 0 R");
        // The fields collected before the limit stays in the list: levels 0 to 51 are 52 fields,
        // with a limit of 50.
        cases.push_back({f.build(), OPATH_FIELD_MAX_LEVEL + 2});  // levels 0 to 51
    }
    for (const auto &c : cases) {
        opath_doc d(core, c.pdf);
        ASSERT_EQ(d.bind_result, 0);
        // under a thousand tokens and objects read; the doubling tree walked
        // without its marks is 2^40, the chain walked to its end 30,000
        work_ticks ticks(core);
        EXPECT_EQ(num(d, "length:fields"), c.fields);
        EXPECT_LT(ticks.count(), 2000u);
        // num returned normally, yet the error number is set: the walk stores its complaint as a
        // warning and keeps what it has. This holds for the repeated objects as well as for the
        // depth limit.
        EXPECT_EQ(zep_bas_get_errnum(core), IMX_E_PDF_FORMAT_ERROR);
    }
}

// An array whose rest of line is a comment runs on past its object to the
// end of the file: the walks over a page's /Annots and a signature's
// /Reference end there with an error, where they once read the end of the
// data over and over.
TEST_F(OpathFields, ArraysLeftOpenEndWithAnError) {
    // The percent sign starts a comment that swallows the closing bracket, so the array has no end
    // on its line. The queries choose which walk meets it: the first goes through the page, the
    // others through the signature.
    const struct {
        const char *array, *query;
        int error;
    } cases[] = {
        {"[4 0 R % 4 0 R]", "length:pages[0]/fields", IMX_E_UNEXPECTED_TOKEN_FILE},
        // the signature is dropped from the list
        {"[6 0 R % 6 0 R]", "signaturefields[0]/sigtype", IMX_E_OBJECT_EXIST_FILE},
        {"[<< /TransformMethod /DocMDP >> % 6 0 R]", "signaturefields[0]/fillablefields", IMX_E_OBJECT_EXIST_FILE},
    };
    for (const auto &c : cases) {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");  // 1
        f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>");  // 2
        // Object 7 is shared: /Annots here and /Reference in object 5 both lead to it, so one
        // document serves all the cases.
        f.add("<< /Type /Page /Parent 2 0 R /Annots 7 0 R >>");                      // 3
        f.add("<< /T (s) /FT /Sig /Rect [0 0 0 0] /V 5 0 R >>");                     // 4
        f.add("<< /ByteRange [0 1 2 3] /Reference 7 0 R >>");                        // 5
        f.add("<< /TransformMethod /FieldMDP >>");                                   // 6
        f.add(c.array);                                                             // 7
        f.set_trailer("/Root 1 0 R");
        opath_doc d(core, f.build());
        ASSERT_EQ(d.bind_result, 0) << c.query;
        // The answer is dropped. str is used for a "length:" query as well, because it lets the
        // test go on after an error, and the error number is what counts.
        str(d, c.query);
        EXPECT_EQ(zep_bas_get_errnum(core), c.error) << c.query << ": " << zep_bas_get_errmsg(core);
    }
}

TEST_F(OpathFields, StructureErrorsKeepWhatWasCollected) {
    pdf_fixture f;
    // The bare 4 is a number where a reference belongs. The valid field stands before it, so the
    // test can see whether it survives.
    f.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R 4] >> >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add("<< /T (a) /FT /Tx >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(num(d, "type:fields"), 0);  // IMX_E_INDIRECT_OBJECT_REFERENCE became a warning
    // Read straight after the query that met the fault, before another one can touch it.
    EXPECT_EQ(zep_bas_get_errnum(core), IMX_E_INDIRECT_OBJECT_REFERENCE);
    // The second query works on the list the first one collected: one field, the one in front of
    // the fault.
    EXPECT_EQ(num(d, "length:fields"), 1);
    EXPECT_EQ(str(d, "fields[0]/fullname"), "a");
}

TEST_F(OpathPageKeys, FieldsAndAnnotsOfAPage) {
    opath_doc d(core, form_doc().build());
    ASSERT_EQ(d.bind_result, 0);
    // The three widgets in 5 0 R, 6 0 R and 7 0 R. The unknown object and the link are passed over
    // without an error.
    ASSERT_EQ(num(d, "length:pages[0]/fields"), 3);
    EXPECT_EQ(str(d, "pages[0]/fields[0]/fullname"), "rg#0");
    EXPECT_EQ(str(d, "pages[0]/fields[2]/fullname"), "opath_artificial_#0");
    // The index inside the page is 1, and the index in the document's list is 2, because the group
    // rg at 0 has no widget on the page.
    EXPECT_EQ(num(d, "pages[0]/fields[1]/field"), 2);
    EXPECT_EQ(num(d, "type:pages[0]/fields[3]"), 0);
    // Here all five entries count, also the one whose object does not exist, so an index into
    // annots matches the position in /Annots.
    EXPECT_EQ(num(d, "length:pages[0]/annots"), 5);
    // Page numbers are counted from 1. The action of the link points at object 3, the first page;
    // a widget without a destination gives -1 and no error.
    EXPECT_EQ(num(d, "pages[0]/annots[4]/destpage"), 1);
    EXPECT_EQ(num(d, "pages[0]/annots[0]/destpage"), -1);
    EXPECT_EQ(num(d, "pages[0]/annots[0]/Rect[2]"), 10);
    EXPECT_EQ(num(d, "type:pages[0]/annots[5]"), 0);
}

TEST_F(OpathPageKeys, ContentsEmptinessBlocksAndTransparency) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 100] >>");
    // In a PDF name #20 stands for a space, so /b#201 is the name "b 1". The /Rect gives its
    // corners in reverse, and that of /b2 has two numbers instead of four.
    f.add("<< /Type /Page /Parent 2 0 R /Contents 6 0 R /PieceInfo << /Morlex << /Private << /Blocks"
          " << /b#201 << /Rect [30 40 10 20] /Kind (x) >> /b2 << /Rect [1 2] >> >> >> >> >> >>");
    // An array of two streams, of which the second has nothing to draw. The page must count as
    // filled because of the first one.
    f.add("<< /Type /Page /Parent 2 0 R /Contents [7 0 R 6 0 R]"
          " /Resources << /ExtGState << /G << /ca 0.5 >> >> >> >>");
    f.add("<< /Type /Page /Parent 2 0 R >>");
    // Just a comment and white space: a stream that has bytes but no operators, which isempty must
    // tell from real content.
    f.add_stream("<< >>", "% only a comment\n  \r\n");
    // Selects the graphics state /G, whose /ca 0.5 makes the page use transparency.
    f.add_stream("<< >>", "/G gs 0 0 m");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(str(d, "pages[0]/isempty"), "true");
    EXPECT_EQ(str(d, "pages[1]/isempty"), "false");
    EXPECT_EQ(str(d, "pages[2]/isempty"), "true");  // no contents
    // Type code 7 is that of a stream. /Contents is an array here, and the key presents its parts
    // as a single stream.
    EXPECT_EQ(num(d, "type:pages[1]/contents"), 7);
    int len = 0;
    const char *c = zep_imx_opath_getstream(d, &len, "", "pages[1]/contents");
    ASSERT_NE(c, nullptr);
    // Built with the length that was returned, since stream data may hold zero bytes and need not
    // end with one.
    EXPECT_NE(std::string(c, static_cast<size_t>(len)).find("/G gs"), std::string::npos);
    EXPECT_EQ(num(d, "length:pages[0]/blocks"), 2);
    // The key comes back decoded, while the path queries below use the escaped spelling b#201;
    // both lead to the same block.
    EXPECT_EQ(str(d, "pages[0]/blocks[0].key"), "b 1");
    EXPECT_EQ(num(d, "length:pages[0]/blocks/b#201/rect"), 4);
    // From [30 40 10 20] the smaller x, 10, and the smaller y, 20, come first, then 30 and 40.
    const double rect[] = {10, 20, 30, 40};  // normalised
    for (int i = 0; i < 4; ++i) EXPECT_EQ(num(d, "pages[0]/blocks/b#201/rect[" + std::to_string(i) + "]"), rect[i]);
    EXPECT_EQ(num(d, "pages[0]/blocks[0]/rect[2]"), 30);
    // Keys other than rect are read from the block's dictionary as they stand.
    EXPECT_EQ(str(d, "pages[0]/blocks/b#201/Kind"), "x");
    // The short /Rect makes rect absent for this block, but the block still counts in the length
    // above.
    EXPECT_EQ(num(d, "type:pages[0]/blocks/b2/rect[0]"), 0);
    EXPECT_EQ(num(d, "type:pages[0]/blocks/none"), 0);
    EXPECT_EQ(num(d, "type:pages[1]/blocks"), 0);
    EXPECT_EQ(str(d, "pages[0]/usespagetransparency"), "false");
    EXPECT_EQ(str(d, "pages[1]/usespagetransparency"), "true");
    EXPECT_EQ(str(d, "pages[1]/usesanytransparency"), "true");
}

// Restricted mode delivers the strings that the collections release when
// extraction is permitted, and refuses them otherwise.
TEST_F(OpathRestricted, CollectionsReleaseTheirStrings) {
    pdf_fixture f = form_doc();
    // Replaces the catalog of form_doc. With 8 0 R as the single root, fields[1] is now
    // parent.child with the value hello. In /Names a key and its value alternate, so (f.txt) is
    // the key of the first entry.
    f.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] >> /Outlines 30 0 R"
             " /Names << /EmbeddedFiles << /Names [(f.txt) << /F (f.txt) >>] >> >> >>");
    f.put(30, "<< /First 31 0 R >>");
    f.put(31, "<< /Title (Intro) /Parent 30 0 R >>");
    const std::string pdf = f.build();
    // One path for each way into a collection, among them a key, which is a string too and falls
    // under the same rule.
    const char *paths[] = {"fields[1]/V", "pages[0]/annots[0]/Parent/T", "bookmarks[0]/Title", "names/EmbeddedFiles[0]/F",
                           "names/EmbeddedFiles[0].key"};
    // The bit 0x10 is the permission to extract text; with 0 it is missing and the same five paths
    // must fail.
    for (int perms : {0x10, 0}) {
        // A fresh core for each pass, so that an error left by the first cannot show up in the
        // second.
        test_core tc;
        opath_doc d(tc, pdf, 1, [&](imx_doc_props &p) {
            // The properties are set before the document is bound. They describe a document opened
            // with the user password, though the bytes are not encrypted.
            p.access_mode = 1;
            p.crypt_algorithm = 4;
            p.permissions = perms;
            p.metadata_unencrypted = 0;
        });
        ASSERT_EQ(d.bind_result, 0);
        for (const char *path : paths) {
            const int err = raised(tc, [&] {
                va_list none;
                // The function under test takes a va_list, which only a variadic function can
                // create, hence the lambda. The argument 1 asks for the rules that apply to the
                // API; readers inside the library are let through.
                auto call = [&](const char *fmt, ...) {
                    va_start(none, fmt);
                    zep_imx_opath_vgetstr(d, 1, fmt, none);
                    va_end(none);
                };
                call("%s", path);
            });
            EXPECT_EQ(err, perms ? 0 : IMX_E_RETRIEVE_STRING_OBJECT) << path;
        }
        // a plain path stays refused
        const int err = raised(tc, [&] {
            va_list none;
            auto call = [&](const char *fmt, ...) {
                va_start(none, fmt);
                zep_imx_opath_vgetstr(d, 1, fmt, none);
                va_end(none);
            };
            // This path ends at the same string as fields[1]/V. It is refused with either
            // permission, which shows that the path taken decides and not the object reached.
            call("%s", "/Root/AcroForm/Fields[0]/Kids[0]/V");
        });
        EXPECT_EQ(err, IMX_E_RETRIEVE_STRING_OBJECT);
    }
}

// ---------------------------------------------------------------------------
// ICC profiles

std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string gs_dir = "/usr/share/color/icc/ghostscript/";

// lcms2 hashes its own rewriting of a profile, which stamps its CMM and
// creator signatures: the profile is stamped so, and the ID is taken only
// when lcms2 writes it back unchanged ("" otherwise).
std::string stamped(std::string data) {
    // Bytes 80 to 83 are the last ones written, so shorter data, the empty string of a missing
    // file included, passes through unchanged.
    if (data.size() > 84) {
        std::memcpy(&data[4], "lcms", 4);
        std::memcpy(&data[80], "lcms", 4);
    }
    return data;
}

std::string lcms_id_hex(const std::string &data) {
    cmsHPROFILE h = cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size()));
    if (!h) return "";
    // The 1024 extra bytes leave room for a rewriting that is longer than the input. n goes in as
    // the capacity and comes out as the number of bytes written.
    std::string out(data.size() + 1024, '\0');
    cmsUInt32Number n = static_cast<cmsUInt32Number>(out.size());
    const bool same = cmsSaveProfileToMem(h, out.data(), &n) && out.compare(0, data.size(), data) == 0;
    unsigned char id[16];
    // Computing stores the ID in the header of the open profile, from where the next call reads
    // it; the order matters.
    cmsMD5computeID(h);
    cmsGetHeaderProfileID(h, id);
    cmsCloseProfile(h);
    // Tested after the profile is closed, so both ways out release it.
    if (!same) return "";
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    // High half first: the byte 0x0A becomes "0A", and 16 bytes give the 32 digits that the
    // checksum key returns.
    for (unsigned char b : id) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

TEST_F(OpathIccProfiles, ReferencedProfilesFromTheirDictionaries) {
    // The values come from a dictionary, as there are no profile bytes. <04300000> is 4 and the
    // upper half of 0x30, so 4.3; <02> lacks the second byte and gives 2.0. A colour space is
    // padded or cut to four characters, and a short checksum is filled with zeros to 16 bytes. A
    // version that is not a string counts as none.
    const struct {
        const char *ref;
        const char *version, *cs, *checksum, *name;
    } cases[] = {
        {"/ICCVersion <04300000> /ProfileCS (RGB) /ProfileName (FOGRA39)", "4.3", "RGB ",
         "00000000000000000000000000000000", "FOGRA39"},
        {"/ICCVersion <> /ProfileCS (G) /CheckSum <0102ff>", "", "G   ", "0102FF00000000000000000000000000", ""},
        {"/ICCVersion <02> /ProfileCS (CMYKX)", "2.0", "CMYK", "00000000000000000000000000000000", ""},
        {"/ICCVersion 4", "", "", "00000000000000000000000000000000", ""},
    };
    for (const auto &c : cases) {
        pdf_fixture f;
        f.add(std::string("<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /S /GTS_PDFX /DestOutputProfileRef << ") +
              c.ref + " >> >>] >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        f.set_trailer("/Root 1 0 R");
        opath_doc d(core, f.build());
        ASSERT_EQ(d.bind_result, 0);
        ASSERT_EQ(num(d, "length:iccprofiles"), 1) << c.ref;
        // The dictionary is reached through its plain path and leads to the entry in the list,
        // here the first.
        EXPECT_EQ(num(d, "/Root/OutputIntents[0]/DestOutputProfileRef/iccprofileid"), 0) << c.ref;
        EXPECT_EQ(str(d, "iccprofiles[0]/iccversion"), c.version) << c.ref;
        EXPECT_EQ(str(d, "iccprofiles[0]/profilecs"), c.cs) << c.ref;
        EXPECT_EQ(str(d, "iccprofiles[0]/checksum"), c.checksum) << c.ref;
        EXPECT_EQ(str(d, "iccprofiles[0]/profilename"), c.name) << c.ref;
        EXPECT_EQ(str(d, "iccprofiles[0]/embedded"), "false");
        unsigned char sum[16];
        zep_imx_opath_iccp_x45_get_binary_checksum(d, sum);
        EXPECT_EQ(zep_imx_opath_iccp_x5n_oi_checksum_equal(d, sum), 1);
        // Flips one bit in the last of the 16 bytes, so a comparison that stops early would be
        // noticed.
        sum[15] ^= 1;
        EXPECT_EQ(zep_imx_opath_iccp_x5n_oi_checksum_equal(d, sum), 0);
    }
    // the PDF/X checksum needs a referenced profile
    opath_doc plain(core, opath_base_doc().build());
    unsigned char sum[16];
    // The two functions treat a missing profile differently: fetching the checksum raises,
    // comparing just answers 0.
    EXPECT_EQ(raised(core, [&] { zep_imx_opath_iccp_x45_get_binary_checksum(plain, sum); }),
              IMX_E_UNABLE_RETRIEVE_CHECKSUM);
    EXPECT_EQ(zep_imx_opath_iccp_x5n_oi_checksum_equal(plain, sum), 0);
}

// Embedded profiles: equal bytes share one id; version, class, colour
// space, description and the profile ID as lcms2 computes it.
TEST_F(OpathIccProfiles, EmbeddedProfilesAreMergedAndDescribed) {
    // two profiles of different colour spaces whose ID lcms2 can confirm
    std::string rgb, cmyk;
    // Takes the first file that lcms2 confirms; once rgb is filled, the remaining names are passed
    // over. Missing files end up as an empty ID and are passed over as well.
    for (const char *n : {"default_rgb.icc", "ps_rgb.icc", "esrgb.icc", "a98.icc"})
        if (rgb.empty() && !lcms_id_hex(stamped(read_file(gs_dir + n))).empty()) rgb = stamped(read_file(gs_dir + n));
    for (const char *n : {"default_cmyk.icc", "ps_cmyk.icc"})
        if (cmyk.empty() && !lcms_id_hex(stamped(read_file(gs_dir + n))).empty()) cmyk = stamped(read_file(gs_dir + n));
    if (rgb.empty() || cmyk.empty()) GTEST_SKIP() << "no ghostscript profile that lcms2 writes back unchanged";
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /DestOutputProfile 3 0 R >> "
          "<< /DestOutputProfile 4 0 R >> << /DestOutputProfile 5 0 R >> << /DestOutputProfile 6 0 R >>] >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add_stream("<< /N 3 >>", rgb);
    f.add_stream("<< /N 4 >>", cmyk);
    f.add_stream("<< /N 3 >>", rgb);  // the same bytes again
    // Not a profile at all, but it must still get a record and an id of its own.
    f.add_stream("<< /N 3 >>", std::string(200, 'x'));
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    // Four intents, three records: objects 3 and 5 hold equal bytes.
    ASSERT_EQ(num(d, "length:iccprofiles"), 3);
    const char *fmt = "/Root/OutputIntents[%d]/DestOutputProfile/iccprofileid";
    // Ids are given in the order in which new bytes appear: 0, 1, then 0 again for the repeated
    // profile, and 2 for the corrupt one.
    EXPECT_EQ(zep_imx_opath_getnum(d, fmt, 0), 0);
    EXPECT_EQ(zep_imx_opath_getnum(d, fmt, 1), 1);
    EXPECT_EQ(zep_imx_opath_getnum(d, fmt, 2), 0);
    EXPECT_EQ(zep_imx_opath_getnum(d, fmt, 3), 2);
    EXPECT_EQ(num(d, "type:/Root/OutputIntents[4]/DestOutputProfile/iccprofileid"), 0);
    EXPECT_EQ(str(d, "iccprofiles[0]/deviceclass"), std::string(&rgb[12], 4));
    EXPECT_EQ(str(d, "iccprofiles[0]/profilecs"), "RGB ");
    EXPECT_EQ(str(d, "iccprofiles[1]/profilecs"), "CMYK");
    // Byte 8 of the header is the major version and the upper half of byte 9 the minor one. The
    // casts keep a byte above 127 from turning negative.
    EXPECT_EQ(str(d, "iccprofiles[0]/iccversion"),
              std::to_string(static_cast<unsigned char>(rgb[8])) + "." +
                  std::to_string(static_cast<unsigned char>(rgb[9]) >> 4));
    EXPECT_FALSE(str(d, "iccprofiles[0]/profilename").empty());
    EXPECT_EQ(str(d, "iccprofiles[0]/checksum"), lcms_id_hex(rgb));
    EXPECT_EQ(str(d, "iccprofiles[1]/checksum"), lcms_id_hex(cmyk));
    EXPECT_EQ(str(d, "iccprofiles[0]/embedded"), "true");
    EXPECT_EQ(str(d, "iccprofiles[0]/errormessage"), "");
    // a corrupt profile keeps its record with the reader's message
    EXPECT_EQ(str(d, "iccprofiles[2]/embedded"), "true");
    EXPECT_FALSE(str(d, "iccprofiles[2]/errormessage").empty());
    // No ID can be computed for data that lcms2 rejects, so the key gives zeros instead of
    // failing.
    EXPECT_EQ(str(d, "iccprofiles[2]/checksum"), std::string(32, '0'));
}

// Colour spaces of two pages whose profile streams hold the same bytes share
// one profile id, asked through the document's and a page's resource lists.
TEST_F(OpathIccProfiles, EqualColourSpaceProfilesShareOneId) {
    const std::string rgb = read_file(gs_dir + "default_rgb.icc");
    // 128 bytes is the size of an ICC header; a missing file has none.
    if (rgb.size() < 128) GTEST_SKIP() << "no ghostscript profile";
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    // Both pages use the same content and the same resource name /C. What differs is the profile
    // object, 6 here and 7 on the second page, with equal bytes.
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 5 0 R "
          "/Resources << /ColorSpace << /C [/ICCBased 6 0 R] >> >> >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 5 0 R "
          "/Resources << /ColorSpace << /C [/ICCBased 7 0 R] >> >> >>");
    f.add_stream("<< >>", "/C cs 0 0 0 sc 0 0 1 1 re f");
    f.add_stream("<< /N 3 >>", rgb);
    f.add_stream("<< /N 3 >>", rgb);
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    std::string msg;
    // -2 differs from the ids and from -1, so a query that did not run cannot pass for an answer.
    double first = -2, second = -2, on_page = -2, profiles = -2;
    EXPECT_EQ(raised(core, [&] {
        first = num(d, "colorspaces[0]/iccprofileid");
        second = num(d, "colorspaces[1]/iccprofileid");
        on_page = num(d, "pages[1]/colorspaces[0]/iccprofileid");
        profiles = num(d, "length:iccprofiles");
    }, &msg), 0) << msg;
    // One profile for two streams, which is why the three ids below are all 0, the one asked
    // through the page included.
    EXPECT_EQ(profiles, 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(on_page, 0);
}

// Every ghostscript profile as an output intent: version and class from its
// header, the description lcms2 reads, and the profile ID where lcms2 can
// confirm it.
TEST_F(OpathIccProfiles, GhostscriptProfilesDescribed) {
    const char *names[] = {"a98.icc",      "default_cmyk.icc", "default_gray.icc", "default_rgb.icc",
                           "esrgb.icc",    "gray_to_k.icc",    "lab.icc",          "ps_cmyk.icc",
                           "ps_gray.icc",  "ps_rgb.icc"};
    std::vector<std::string> data;
    for (const char *n : names) data.push_back(stamped(read_file(gs_dir + n)));
    if (data[0].size() < 128) GTEST_SKIP() << "libgs-common is not installed";
    pdf_fixture f;
    std::string intents;
    // The catalog and the page tree are objects 1 and 2, so profile i becomes object 3 + i. The
    // streams have to be added in the same order.
    for (size_t i = 0; i < data.size(); ++i) intents += "<< /DestOutputProfile " + std::to_string(3 + i) + " 0 R >> ";
    f.add("<< /Type /Catalog /Pages 2 0 R /OutputIntents [" + intents + "] >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    for (const std::string &d : data) f.add_stream("<< >>", d);
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    int confirmed = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string &p = data[i];
        // The id is asked for and not assumed to be i, because files with equal bytes would share
        // one.
        const int id = static_cast<int>(
            zep_imx_opath_getnum(d, "/Root/OutputIntents[%d]/DestOutputProfile/iccprofileid", static_cast<int>(i)));
        const std::string e = "iccprofiles[" + std::to_string(id) + "]";
        EXPECT_EQ(str(d, e + "/iccversion"), std::to_string(static_cast<unsigned char>(p[8])) + "." +
                                                 std::to_string(static_cast<unsigned char>(p[9]) >> 4));
        EXPECT_EQ(str(d, e + "/deviceclass"), p.substr(12, 4));
        EXPECT_EQ(str(d, e + "/profilecs"), p.substr(16, 4));
        EXPECT_EQ(str(d, e + "/errormessage"), "");
        cmsHPROFILE h = cmsOpenProfileFromMem(p.data(), static_cast<cmsUInt32Number>(p.size()));
        ASSERT_NE(h, nullptr);
        char desc[256] = {};
        cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", desc, sizeof desc);
        cmsCloseProfile(h);
        EXPECT_EQ(str(d, e + "/profilename"), desc);
        const std::string theirs = lcms_id_hex(p);
        // Without an ID that lcms2 can confirm, just the checksum is left unchecked; the keys
        // above have been compared already.
        if (theirs.empty()) continue;
        EXPECT_EQ(str(d, e + "/checksum"), theirs);
        ++confirmed;
    }
    // Guards against a run in which every profile was passed over and the checksum was not
    // compared at all.
    EXPECT_GE(confirmed, 2);
}

// Page-level output intents count for PDF 2.0 only.
TEST_F(OpathIccProfiles, PageIntentsFromPdf20On) {
    for (const char *header : {"%PDF-2.0", "%PDF-1.7"}) {
        pdf_fixture f(header);
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>");
        f.add("<< /Type /Page /Parent 2 0 R /OutputIntents [<< /DestOutputProfileRef << /ProfileCS (GRAY) >> >>] >>");
        f.set_trailer("/Root 1 0 R");
        opath_doc d(core, f.build());
        ASSERT_EQ(d.bind_result, 0);
        // Character 5 of the header is the major digit: '2' in "%PDF-2.0".
        const bool v20 = header[5] == '2';
        EXPECT_EQ(num(d, "length:iccprofiles"), v20 ? 1 : 0) << header;
        // Type code 2 is that of a number. Under 1.7 the dictionary is still there, but it has no
        // profile id.
        EXPECT_EQ(num(d, "type:pages[0]/OutputIntents[0]/DestOutputProfileRef/iccprofileid"), v20 ? 2 : 0) << header;
    }
}

}  // namespace
