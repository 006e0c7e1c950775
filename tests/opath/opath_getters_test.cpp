// The object-path context's binding and access modes, and the getters.
#include <gtest/gtest.h>

#include <cstdlib>

#include <zlib.h>
#include <string>

#include "core/bas_optparse.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_page.h"
#include "tests/opath/opath_doc.h"

namespace {

// Binds one small document under many access states and checks which mode results, then what the
// getters return or refuse in that mode. The bytes from plain_doc are not encrypted: a callback
// passed to opath_doc sets the document properties before the bind, so password, algorithm and
// permissions are simply claimed. raised runs a query and returns the error number it ended with,
// 0 for none. The last group calls the getters in full mode and looks at edge cases, at state that
// must be restored and at the size of buffers.
class OpathBinding : public core_fixture {};
class OpathGetters : public core_fixture {};
class OpathAccessModes : public core_fixture {};

std::string plain_doc() {
    // The first add below yields object 3, as the base document takes 1 and 2. The keys cover the
    // shapes the getters must tell apart: an array of four numbers, one that is too short, one
    // with a name in it, and references to a dictionary, an array and another dictionary.
    pdf_fixture f = opath_base_doc("/Lang (en) /Metadata 4 0 R /Other 5 0 R /Box [0 0 612 792] /Three [1 2 3]"
                                   " /Mixed [1 /N 3] /Refs [3 0 R 6 0 R 7 0 R] /S (plain)");
    f.add("<< /Title (T) /Producer (P) >>");        // 3: info
    f.add_stream("<< /Type /Metadata >>", "<x/>");  // 4
    f.add_stream("<< >>", "other");                 // 5
    f.add("[1 2]");                                 // 6
    f.add("<< /K /V >>");                           // 7
    // /Info has to point at object 3, as the tests read /Info/Title and /Info/Producer through it.
    f.set_trailer("/Root 1 0 R /Info 3 0 R");
    return f.build();
}

// One row of the table: what the opened document claims about itself, the mode asked for, and the
// outcome. Modes are 0 for minimum, 1 for restricted and 2 for full.
struct binding_case {
    const char *what;
    int access;
    int algorithm;
    int unsupported;
    int xfa;
    int accept_xfa;
    int stored_error;  // left by the opening procedure
    int required;
    int result;  // the mode bound, or the error
};

TEST_F(OpathBinding, AccessModeTable) {
    // Asking for 0 takes the best mode available: 2 without encryption, 1 with the user password,
    // 0 without a password. Asking for more than is available is an error, and its number tells
    // why: 4534 and 4536 for a missing password, 4231 and 4232 for public-key handlers, 4538 for a
    // handler that is unknown or unsupported.
    const binding_case cases[] = {
        {"unencrypted", 4, 0, 0, 0, 0, 0, 2, 2},
        {"unencrypted, minimum asked", 4, 0, 0, 0, 0, 0, 0, 2},
        {"user password, restricted", 1, 4, 0, 0, 0, 0, 1, 1},
        {"user password, minimum", 1, 4, 0, 0, 0, 0, 0, 1},
        {"user password, full", 1, 4, 0, 0, 0, 0, 2, 4534},
        {"owner password, full", 3, 4, 0, 0, 0, 0, 2, 2},
        {"no password, minimum", 0, 4, 0, 0, 0, 0, 0, 0},
        {"no password, restricted", 0, 4, 0, 0, 0, 0, 1, 4536},
        {"no password, full", 0, 4, 0, 0, 0, 0, 2, 4534},
        {"public key, restricted", 0, 5, 0, 0, 0, 0, 1, 4231},
        {"public key, full", 0, 10, 0, 0, 0, 0, 2, 4232},
        // the unsupported flag that public-key handlers carry does not hide them
        {"public key marked unsupported, restricted", 0, 6, 1, 0, 0, 0, 1, 4231},
        {"public key marked unsupported, full", 0, 12, 1, 0, 0, 0, 2, 4232},
        {"public key, minimum", 0, 12, 1, 0, 0, 0, 0, 0},
        {"undetermined, minimum", 0, -1, 0, 0, 0, 0, 0, 0},
        {"undetermined, full", 0, -1, 0, 0, 0, 0, 2, 4538},
        {"undetermined, error stored", 0, -1, 0, 0, 0, 4224, 1, 4224},
        {"unsupported handler, restricted", 1, 4, 1, 0, 0, 0, 1, 4538},
        {"dynamic XFA", 4, 0, 0, 2, 0, 0, 2, 4612},
        {"dynamic XFA accepted", 4, 0, 0, 2, 1, 0, 2, 2},
        {"static XFA", 4, 0, 0, 1, 0, 0, 2, 2},
    };
    for (const binding_case &c : cases) {
        // A fresh core per row, since one row stores an error that must not reach the next.
        test_core tc;
        opath_ctl ctl;
        zep_imx_init_opathctl(&ctl);
        ctl.accept_dynamic_xfa = c.accept_xfa;
        opath_doc d(tc, plain_doc(), c.required, [&](imx_doc_props &p) {
            p.access_mode = c.access;
            p.crypt_algorithm = c.algorithm;
            p.unsupported_handler = c.unsupported;
            p.xfa_state = c.xfa;
            // An error stored here must survive the bind and be reported as it is: the row with
            // 4224 expects 4224 and not the 4538 of an undetermined handler.
            if (c.stored_error)
                zep_bas_set_errmsg(tc, c.stored_error, "t.pdf", "4", "5", nullptr);
            else
                zep_bas_init_errnum(tc);
        }, &ctl);
        // Modes and error numbers share one column; modes are at most 2, so 1000 separates them.
        if (c.result >= 1000) {
            EXPECT_EQ(d.bind_result, -1) << c.what;
            EXPECT_EQ(zep_bas_get_errnum(tc), c.result) << c.what;
            // A refused bind must not leave the context attached to the document.
            EXPECT_EQ(d.ctx->document, nullptr) << c.what;
        } else {
            EXPECT_EQ(d.bind_result, 0) << c.what << ": " << zep_bas_get_errmsg(tc);
            // The mode can be higher than the one asked for, as with an unencrypted document bound
            // with 0.
            EXPECT_EQ(d.ctx->mode, c.result) << c.what;
        }
    }
}

TEST_F(OpathBinding, ContextOpensTheFileItself) {
    const std::string pdf = plain_doc();
    imx_opath *ctx = nullptr;
    std::string msg;
    int bound = -1;
    EXPECT_EQ(raised(core, [&] {
        // The file exists in memory under a name, and the context finds it by that name, with an
        // empty option list.
        zep_bas__create_memfile(core, "own.pdf", pdf.data(), pdf.size(), "");
        ctx = zep_imx_opath_new(core);
        bound = zep_imx_opath_opendoc(ctx, "own.pdf", "");
    }, &msg), 0) << msg;
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(ctx->mode, OPATH_MODE_FULL);
    EXPECT_STREQ(zep_imx_opath_getstr(ctx, "/Info/Producer"), "P");
    zep_imx_opath_delete(ctx);  // deletes the document it opened
    // Comes after the context is deleted, because the document opened by it reads from this file.
    zep_bas__delete_memfile(core, "own.pdf");
}

TEST_F(OpathBinding, OpathenginesOption) {
    // The row with a null name ends the table.
    const bas_optdef table[] = {{"opathengines", bas_opt_string, 0, 1, 1, 0, 1024, nullptr},
                                {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
    struct row {
        const char *list;
        // A bit mask in which 255 means all engines. font is the bit 4 and image the bit 8: 255 -
        // 4 = 251, and 251 - 8 = 243.
        int engines;
    } rows[] = {{"opathengines={font=false}", 251}, {"", 255}, {"opathengines={font=false image=false}", 243}};
    for (const row &r : rows) {
        // The starting value matters: the parser clears bits in what it is given, and an empty
        // list leaves 255 as it was.
        int engines = 255;
        EXPECT_EQ(raised(core, [&] {
            bas_resopt *ro = zep_bas_parse_optionlist(core, r.list, table, 1);
            zep_imx_opath_parse_opathengines_opt(core, ro, &engines);
            zep_bas_cleanup_optionlist(core, ro);
        }), 0);
        EXPECT_EQ(engines, r.engines) << r.list;
    }
}

TEST_F(OpathBinding, DocumentFreeKeys) {
    // Wraps the va_list function and turns "not found" into -99, which none of the keys can
    // return. The arguments 5 and 4 are the version numbers that major and minor must give back.
    auto num = [](const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        double out = -1;
        const int found = zep_imx_opath_get_cfp_number(5, 4, 0, &out, fmt, ap);
        va_end(ap);
        return found ? out : -99;
    };
    EXPECT_EQ(num("%s", "opathinterface"), 13);
    EXPECT_EQ(num("major"), 5);
    EXPECT_EQ(num("%s", "minor"), 4);
    // This key would need a document, so here it is simply not found.
    EXPECT_EQ(num("%s", "pdfversion"), -99);
    EXPECT_EQ(num("%s/x", "major"), -99);  // no expansion: the format is the key
}

TEST_F(OpathAccessModes, MinimumMode) {
    // A public-key document opened without a key: the bind succeeds because just the minimum is
    // asked for.
    opath_doc d(core, plain_doc(), 0, [](imx_doc_props &p) {
        p.access_mode = 0;
        p.crypt_algorithm = 5;
        p.pubsec_subfilter = 1;
    });
    ASSERT_EQ(d.bind_result, 0);
    ASSERT_EQ(d.ctx->mode, 0);
    std::string msg;
    // In this mode ordinary paths raise, and so does the count of objects below. The message has
    // to name both the path and the mode.
    EXPECT_EQ(raised(core, [&] { zep_imx_opath_getnum(d, "/Root/Pages"); }, &msg), 4520);
    EXPECT_NE(msg.find("'/Root/Pages' in minimum mode"), std::string::npos) << msg;
    EXPECT_EQ(raised(core, [&] { zep_imx_opath_getnum(d, "length:objects"); }), 4520);
    // the recipients are reached in every mode; this document has none
    EXPECT_EQ(zep_imx_opath_getnum(d, "type:encrypt/recipients[0]"), 0);
}

TEST_F(OpathAccessModes, RestrictedRules) {
    struct row {
        const char *path;
        int permissions;
        int stream;  // getstream instead of getstr
        int err;
    } rows[] = {
        {"/Info/Title", 0x10, 0, 0},
        {"/Info/Title", 0, 0, 4522},  // metadata encrypted, no extraction
        {"/Root/Lang", 0x10, 0, 0},
        {"/Root/S", 0x10, 0, 4522},
        {"/Root/Pages/Type", 0, 0, 0},  // names are not restricted
        {"/Root/Metadata", 0x10, 1, 0},
        {"/Root/Metadata", 0, 1, 4524},
        {"/Root/Other", 0x10, 1, 4524},
    };
    for (const row &r : rows) {
        test_core tc;
        opath_doc d(tc, plain_doc(), 1, [&](imx_doc_props &p) {
            p.access_mode = 1;
            p.crypt_algorithm = 4;
            p.permissions = r.permissions;
            p.metadata_unencrypted = 0;
        });
        ASSERT_EQ(d.bind_result, 0);
        std::string msg;
        const int err = raised(tc, [&] {
            if (r.stream) {
                va_list none;
                auto call = [&](const char *fmt, ...) {
                    va_start(none, fmt);
                    int len = 0;
                    // The argument 1 marks a call that is held to the rules of the API. The quiet
                    // getter further down has no such argument and passes until enforce_all is
                    // set.
                    zep_imx_opath_vgetstream(d, &len, 1, "", fmt, none);
                    va_end(none);
                };
                call("%s", r.path);
            } else {
                auto call = [&](const char *fmt, ...) {
                    va_list ap;
                    va_start(ap, fmt);
                    zep_imx_opath_vgetstr(d, 1, fmt, ap);
                    va_end(ap);
                };
                call("%s", r.path);
            }
        }, &msg);
        EXPECT_EQ(err, r.err) << r.path << " " << r.permissions << ": " << msg;
        // internal readers are not restricted, quiet getters give no value
        EXPECT_EQ(raised(tc, [&] { zep_imx_opath_getstr_defaulted(d, "x", "%s", r.path); }), 0);
        // a document the caller may not extract from: every reader is held
        // to the rules the API is held to, a quiet one gets no value
        d.ctx->enforce_all = 1;
        const char *quiet = nullptr;
        // The same paths through the readers for internal use. With enforce_all set they must end
        // with the very error the API call gave in this row.
        EXPECT_EQ(raised(tc, [&] {
                      int len = 0;
                      if (r.stream)
                          zep_imx_opath_getstream(d, &len, "", "%s", r.path);
                      else
                          zep_imx_opath_getstr(d, "%s", r.path);
                  }),
                  r.err)
            << r.path << " " << r.permissions;
        // The quiet getter must not raise even when the value is refused; it falls back to the
        // default "x".
        EXPECT_EQ(raised(tc, [&] { quiet = zep_imx_opath_getstr_defaulted(d, "x", "%s", r.path); }), 0);
        if (r.err) EXPECT_STREQ(quiet, "x") << r.path;
        d.ctx->enforce_all = 0;
    }
}

// A value read where it stands is judged by the path named beside its
// location.
TEST_F(OpathAccessModes, EnforceAllReaders) {
    for (const int permissions : {0, 0x10}) {
        test_core tc;
        opath_doc d(tc, plain_doc(), 1, [&](imx_doc_props &p) {
            p.access_mode = 1;
            p.crypt_algorithm = 4;
            p.permissions = permissions;
            p.metadata_unencrypted = 0;
        });
        ASSERT_EQ(d.bind_result, 0);
        d.ctx->enforce_all = 1;
        ASSERT_EQ(zep_imx_opath_getnum(d, "type:/Info/Title"), OPATH_STRING);
        // A copy, because last_loc belongs to the context and follows the latest query.
        const imx_fileloc at = d.ctx->last_loc;
        const char *text = nullptr;
        // The location says where the string stands, and the path says what it is. As /Info/Title
        // it is released with 0x10 and refused without.
        EXPECT_EQ(raised(tc, [&] { text = zep_imx_opath_get_locked_str(d, &at, "/Info/%q", "Title"); }),
                  permissions ? 0 : 4522);
        if (permissions) EXPECT_STREQ(text, "T");
        // without a path the location alone is not under /Info
        EXPECT_EQ(raised(tc, [&] { zep_imx_opath_get_locked_str(d, &at, ""); }), 4522);
        // names are not restricted; the refusals left no query under way
        EXPECT_STREQ(zep_imx_opath_getstr(d, "/Root/Pages/Type"), "Pages");
        // A query that was refused must still be taken off the nesting count, or later ones would
        // seem to run inside it.
        EXPECT_EQ(d.ctx->depth, 0);
    }
}

TEST_F(OpathGetters, EdgeCases) {
    opath_doc d(core, plain_doc());
    ASSERT_EQ(d.bind_result, 0);
    double v[4] = {0, 0, 0, 0};
    // The result is 1 when the array has the length asked for and holds numbers throughout. The
    // calls below fail in turn for three entries instead of four, a name among the numbers, a
    // string in place of an array, and a missing key.
    EXPECT_EQ(zep_imx_opath_getnum_array(d, 4, v, "/Root/Box"), 1);
    EXPECT_EQ(v[2], 612);
    EXPECT_EQ(v[3], 792);
    EXPECT_EQ(zep_imx_opath_getnum_array(d, 4, v, "/Root/Three"), 0);
    EXPECT_EQ(zep_imx_opath_getnum_array(d, 3, v, "/Root/Mixed"), 0);
    EXPECT_EQ(zep_imx_opath_getnum_array(d, 1, v, "/Root/S"), 0);
    EXPECT_EQ(zep_imx_opath_getnum_array(d, 1, v, "/Root/Missing"), 0);

    bas_vtr *refs = zep_bas_vtr_new(core, &opath_arrayref_ced, nullptr, nullptr);
    EXPECT_EQ(zep_imx_opath_getref_array(d, refs, 1, "/Root/Refs"), 1);
    ASSERT_EQ(zep_bas_vtr_size(refs), 3);
    const opath_arrayref &r1 = zep_bas_vtr_at(refs, opath_arrayref, 1);
    EXPECT_EQ(zep_bas_vtr_at(refs, opath_arrayref, 0).type, OPATH_DICT);
    EXPECT_EQ(r1.type, OPATH_ARRAY);
    // id is the object number of the entry, so objects[6][1] is the second number in [1 2].
    EXPECT_EQ(r1.id, 6);
    EXPECT_EQ(zep_imx_opath_getnum(d, "objects[%d][1]", static_cast<int>(r1.id)), 2);
    // the array's location: the locked array getter reads it again
    zep_bas_vtr_resize(refs, 0);
    EXPECT_EQ(zep_imx_opath_getref_locked_array(d, &r1.location, refs, 0, ""), 1);
    // The array [1 2] read from its location alone, without a path.
    EXPECT_EQ(zep_bas_vtr_size(refs), 2);
    zep_bas_vtr_delete(refs);

    bas_vtr *dict = zep_bas_vtr_new(core, &opath_dictref_ced, nullptr, nullptr);
    // Another va_list wrapper. Keeping r until after va_end lets the lambda end the list before it
    // returns.
    auto getdict = [&](const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const int r = zep_imx_opath_getref_dict(d, dict, 1, fmt, ap);
        va_end(ap);
        return r;
    };
    // An array is not a dictionary; the getter answers 0 and raises nothing.
    EXPECT_EQ(getdict("/Root/Box"), 0);
    EXPECT_EQ(getdict("/Info"), 1);
    ASSERT_EQ(zep_bas_vtr_size(dict), 2);
    const opath_dictref *e = zep_imx_opath_getref_dict_find(d, dict, "Producer");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, OPATH_STRING);
    // The entry carries a type and a location, not the value, which is fetched from that location
    // when needed.
    EXPECT_STREQ(zep_imx_opath_get_locked_str(d, &e->location, ""), "P");
    EXPECT_EQ(zep_imx_opath_getref_dict_find(d, dict, "None"), nullptr);
    zep_imx_opath_getref_dict_release(d, dict);

    // the locked getter after a type query of the same path
    EXPECT_EQ(zep_imx_opath_getnum(d, "type:/Root/S"), OPATH_STRING);
    // A null location stands for the place the previous query ended at, so no other query may come
    // between the two calls.
    EXPECT_STREQ(zep_imx_opath_get_locked_str(d, nullptr, ""), "plain");
    EXPECT_EQ(zep_imx_opath_getnum(d, "/Root/Box[2]"), 612);
    EXPECT_EQ(zep_imx_opath_get_locked_num(d, nullptr, ""), 612);

    // the ring: the 21st text overwrites the first
    const char *first = zep_imx_opath_getstr(d, "/Root/S");
    const std::string kept = first;
    // With the first text these are 20, which fills the ring. Numbers read as text take a slot
    // too, and i % 4 stays within the four entries of /Root/Box.
    for (int i = 0; i < 19; ++i) zep_imx_opath_getstr(d, "/Root/Box[%d]", i % 4);
    EXPECT_EQ(std::string(first), kept);
    zep_imx_opath_getstr(d, "/Root/Pages/Type");
    // first still points at its old slot, which now holds the text Pages. A caller that needs a
    // text for longer has to copy it, as kept does.
    EXPECT_NE(std::string(first), kept);

    // a Type 4 function program is a stream
    int len = -1;
    EXPECT_EQ(zep_imx_opath_get_ftype4_prog(d, "/Root/Box", &len), nullptr);
    // len started at -1, so this proves that it is also set when no program is found.
    EXPECT_EQ(len, 0);
    const char *prog = zep_imx_opath_get_ftype4_prog(d, "/Root/Other", &len);
    EXPECT_EQ(std::string(prog, static_cast<size_t>(len)), "other");
}

// An array left open runs into the end of the data: the array getters end
// there with a warning instead of reading the end token forever.
TEST_F(OpathGetters, ArrayLeftOpenEndsAtTheEndOfData) {
    pdf_fixture f = opath_base_doc("/Open 3 0 R");
    // The closing bracket is missing. Four numbers come first, so the getters have read valid
    // entries before they reach the end.
    f.add("[1 2 3 4 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    bas_vtr *refs = zep_bas_vtr_new(core, &opath_arrayref_ced, nullptr, nullptr);
    // Entries read up to there do not make it a success: the result is 0, and the same holds for
    // the number variant below.
    EXPECT_EQ(zep_imx_opath_getref_array(d, refs, 0, "/Root/Open"), 0);
    zep_bas_vtr_delete(refs);
    bas_vtr *nums = zep_bas_vtr_new(core, &opath_numref_ced, nullptr, nullptr);
    EXPECT_EQ(zep_imx_opath_getnumref_array(d, nums, "/Root/Open"), 0);
    zep_bas_vtr_delete(nums);
}

TEST_F(OpathGetters, SwitchesRestoredAfterError) {
    opath_doc d(core, plain_doc());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_STREQ(zep_imx_opath_getstr_orig(d, "/Info/Title"), "T");
    EXPECT_EQ(d.doc.imx->rawtext, 0);
    // The getter fails halfway, after the raw text switch has been touched; the flag must be back
    // at 0 as after the successful call above.
    EXPECT_EQ(raised(core, [&] { zep_imx_opath_getstr_orig(d, "/Root/Missing"); }), 4506);
    EXPECT_EQ(d.doc.imx->rawtext, 0);
    // string decryption is on after every query, also one that failed
    d.doc.imx->source->string_decrypt = 0;
    // An index below zero raises, which gives a failing query that starts with decryption off.
    EXPECT_EQ(raised(core, [&] { zep_imx_opath_getnum(d, "objects[-1]"); }), 4532);
    EXPECT_EQ(d.doc.imx->source->string_decrypt, 1);
}

// Allocations through the core, the largest one remembered.
struct alloc_probe {
    // The test sets this back to 0 right before the call it wants to measure.
    size_t largest = 0;
    // o is the pointer given to test_core together with the functions, here the probe itself.
    static void *m(void *o, size_t n, const char *) {
        auto *a = static_cast<alloc_probe *>(o);
        if (n > a->largest) a->largest = n;
        return std::malloc(n);
    }
    // Counts the new total size, not the growth, since that is what is asked of the system at
    // once.
    static void *r(void *o, void *mem, size_t n, const char *) {
        auto *a = static_cast<alloc_probe *>(o);
        if (n > a->largest) a->largest = n;
        return std::realloc(mem, n);
    }
    static void f(void *, void *mem) { std::free(mem); }
};

TEST_F(OpathGetters, PageContentsIntoTheStreamBuffer) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] >>");
    f.add_stream("<< >>", "q 1 0 0 1 0 0 cm");
    f.add_stream("<< >>", "Q");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(core, f.build());
    ASSERT_EQ(d.bind_result, 0);
    size_t n = 0;
    EXPECT_EQ(raised(core, [&] { n = opath_load_contents(d, zep_imx_get_page(d.doc.imx, 1)); }), 0);
    // The two parts are joined with a line feed. Without it "cm" and "Q" would run together into
    // one operator.
    EXPECT_EQ(std::string(d.ctx->stream, n), "q 1 0 0 1 0 0 cm\nQ");
    // The second page has no /Contents: the length is 0 and there is no error. Pages are counted
    // from 1 in this call.
    EXPECT_EQ(raised(core, [&] { n = opath_load_contents(d, zep_imx_get_page(d.doc.imx, 2)); }), 0);
    EXPECT_EQ(n, 0u);
}

std::string deflate(const std::string &in) {
    // compressBound gives the largest size the result can have; compress then stores the real size
    // in n, and the string is cut to it.
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(in.data()),
             static_cast<uLong>(in.size()));
    out.resize(n);
    return out;
}

TEST_F(OpathGetters, StreamBufferPresizeIsCapped) {
    // five Flate stages are estimated at 3.5^5 = 525 times the raw size:
    // 64 kB of data would ask for 34 MB up front
    std::string data(65536, '\0');
    // Numbers from a fixed seed: the same data in every run, and so irregular that deflate can
    // hardly shrink it. The raw size thus stays near 64 kB through all five stages, as the
    // estimate needs.
    uint32_t x = 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::string raw = data;
    // As many rounds as there are filters in the stream dictionary below.
    for (int i = 0; i < 5; ++i) raw = deflate(raw);
    alloc_probe probe;
    test_core tc(nullptr, alloc_probe::m, alloc_probe::r, alloc_probe::f, &probe);
    pdf_fixture f = opath_base_doc("/Data 3 0 R");
    f.add_stream("<< /Filter [/FlateDecode /FlateDecode /FlateDecode /FlateDecode /FlateDecode] >>", raw);
    opath_doc d(tc, f.build());
    ASSERT_EQ(d.bind_result, 0);
    // Forgets the allocations made while the document was opened, so just the stream read is
    // measured.
    probe.largest = 0;
    int len = 0;
    const char *out = zep_imx_opath_getstream(d, &len, "", "/Root/Data");
    ASSERT_EQ(len, 65536);
    EXPECT_EQ(std::string(out, 65536), data);
    // 16 MB and 64 bytes, well below the 34 MB of the estimate. The data itself must still arrive
    // complete, as checked above.
    EXPECT_LE(probe.largest, (size_t{16} << 20) + 64);
}

}  // namespace
