/*
 * Checks glyph lists from their text to the finished lookup. List files held in memory are parsed
 * into sorted entries, and mapping rules built from hint data use them to turn glyph names into
 * Unicode values. Rules with an encoding and a prefix instead read the code out of the name
 * itself. A list is loaded at the first lookup and then sits on a stack that several rules can
 * share, so the tests delete the rules before the stack.
 */
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_core.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_glyphname.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "tests/support/zep_test.h"

namespace {

class GlyphList : public core_fixture {
protected:
    void put(const char *name, const char *text) {
        zep_bas__create_memfile(core, name, text, std::strlen(text), "");
    }
};

TEST_F(GlyphList, ReadsSortedEntriesFromMemfile) {
    // The five entries are one for zeta, two for alpha and two for smile: 1F600 lies above FFFF
    // and is split into D83D (D800 + 3D) and DE00 (DC00 + 200).
    put("my.gl", "% comment\nzeta 7A\nalpha 0x41 x42\nsmile 1F600\n");
    bas_glentry *e = nullptr;
    int n = 0;
    ASSERT_EQ(zep_bas_read_glyphlist_tab(core, "my", &e, &n, 1), 1);
    ASSERT_EQ(n, 5);
    const char *names[] = {"alpha", "alpha", "smile", "smile", "zeta"};
    const int values[] = {0x41, 0x42, 0xD83D, 0xDE00, 0x7A};
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(e[i].name, names[i]);
        EXPECT_EQ(e[i].code, values[i]);
    }
    EXPECT_EQ(e[0].name, e[1].name);  // one copy per name
    bas_glyphlist gl{nullptr, nullptr, e, n};
    bas_cleanup_glyphlist(core, &gl);
}

TEST_F(GlyphList, SyntaxAndDuplicateErrors) {
    struct row {
        const char *text;
        int errnum;
        const char *shown;
    };
    // The first fault in file order wins: in the seventh row b 43 is reported before the broken q,
    // in the eighth q before the second a. A name holds at most eight 16-bit values, so nine codes
    // fail, and so do four times 1F600 plus 41, which make 4 * 2 + 1 = 9.
    const row rows[] = {
        {"a 41\nb 1 2 3 4 5 6 7 8 9\n", 1570, "'b 1 2 3 4 5 6 7 8 9'"},
        {"a 1F600 1F600 1F600 1F600 41\n", 1570, "Syntax error"},
        {"a\n", 1570, "line 'a'"},
        {"a 110000\n", 1570, "Syntax error"},
        {"a -41\n", 1570, "Syntax error"},
        {"a zz\n", 1570, "Syntax error"},
        {"b 42\na 41\nb 43\nq\n", 1571, "Glyph name 'b' already defined (line 'b 43')"},
        {"a 41\nq\nb 42\na 43\n", 1570, "line 'q'"},
    };
    int i = 0;
    for (const row &r : rows) {
        std::string name = "bad" + std::to_string(i++);
        put((name + ".gl").c_str(), r.text);
        bas_glyphlist gl;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { bas_read_glyphlist(core, name.c_str(), &gl, 1); }, &msg),
                  r.errnum)
            << r.text;
        EXPECT_NE(msg.find(r.shown), std::string::npos) << msg;
        EXPECT_NE(msg.find(name + ".gl"), std::string::npos) << msg;
        // without the raise switch: 0 and nothing kept
        EXPECT_EQ(bas_read_glyphlist(core, name.c_str(), &gl, 0), 0);
        EXPECT_EQ(gl.entries, nullptr);
    }
    bas_glyphlist gl;
    EXPECT_EQ(bas_read_glyphlist(core, "nosuchlist", &gl, 0), 0);
    EXPECT_NE(raised(core, [&] { bas_read_glyphlist(core, "nosuchlist", &gl, 1); }), 0);
    // A list of comments alone gives 0 and raises nothing, even with the raise switch on.
    put("empty.gl", "% nothing\n");
    EXPECT_EQ(bas_read_glyphlist(core, "empty", &gl, 1), 0);
}

TEST_F(GlyphList, RuleLoadsListOnFirstUse) {
    put("fontlist.gl", "g17 E001\nA 20AC\nlig 66 66 69\n");
    // The resource ties the list name viares to a file with another name, so the rule below can
    // only find it through the resource.
    zep_bas_add_resource(core, "GlyphList", "viares", "fontlist.gl");
    bas_gliststack *st = zep_bas_new_gliststack(core);
    bas_glfhint_data hint;
    zep_bas_init_glfhint_data(&hint);
    EXPECT_STREQ(hint.fontname, "*");
    EXPECT_EQ(hint.condition, 1);
    hint.glyphlist = "viares";
    bas_glyph_mapping *rule = zep_bas_new_glyph_mapping(core, st, &hint, 1);
    EXPECT_STREQ(zep_bas_get_mapp_listname(rule), "viares");
    EXPECT_EQ(st->count, 0);  // not read yet

    int v[8], f[8];
    bas_glyph_mapping *rules[] = {rule};
    // The list's 0x20AC wins over the standard 0x41 because the rule runs ahead of the built-in
    // tables; 0x2000 marks a value that came from a rule.
    ASSERT_EQ(zep_bas_resolve_glyphname_mapp(core, "A", 0x2, rules, 1, v, f), 1);
    EXPECT_EQ(v[0], 0x20AC);
    EXPECT_EQ(f[0], 0x2000);
    EXPECT_EQ(st->count, 1);
    ASSERT_EQ(zep_bas_resolve_glyphname_mapp(core, "lig", 0x2, rules, 1, v, f), 3);
    EXPECT_EQ(v[2], 0x69);
    // the list is not consulted with condition disabled
    zep_bas_set_mapp_glcondition(rule, 0);
    EXPECT_EQ(zep_bas_get_mapp_glcondition(rule), 0);
    zep_bas_resolve_glyphname_mapp(core, "A", 0x2, rules, 1, v, f);
    EXPECT_EQ(v[0], 0x41);

    // a second rule finds the loaded list on the stack
    bas_glyph_mapping *again = zep_bas_new_glyph_mapping(core, st, &hint, 1);
    int vals[8];
    EXPECT_EQ(zep_bas_search_name_in_glyphlist(core, "g17", again, vals), 1);
    EXPECT_EQ(vals[0], 0xE001);
    EXPECT_EQ(st->count, 1);

    // a missing list is no error: the rule goes on without it
    hint.glyphlist = "nosuchlist";
    // These two fields get unusual values so that their reset shows: when the list is not found,
    // condition goes from 3 back to 1 and globallist from 1 to 0. With a last argument of 1 the
    // same hint raises an error instead.
    hint.condition = 3;
    hint.globallist = 1;
    bas_glyph_mapping *none = zep_bas_new_glyph_mapping(core, st, &hint, 0);
    EXPECT_STREQ(zep_bas_get_mapp_listname(none), "");
    EXPECT_EQ(none->globallist, 0);
    EXPECT_EQ(none->condition, 1);
    EXPECT_NE(raised(core, [&] { zep_bas_new_glyph_mapping(core, st, &hint, 1); }), 0);

    zep_bas_delete_glyph_mapping(core, rule);
    zep_bas_delete_glyph_mapping(core, again);
    zep_bas_delete_glyph_mapping(core, none);
    zep_bas_delete_gliststack(st);
}

TEST_F(GlyphList, GlobalListLivesWithTheCore) {
    put("glob.gl", "foo 263A\n");
    bas_glfhint_data hint;
    zep_bas_init_glfhint_data(&hint);
    hint.glyphlist = "glob";
    hint.globallist = 1;
    hint.applyafter = 1;
    // The stack pointer may be null here because a global list is not kept on a caller's stack.
    bas_glyph_mapping *rule = zep_bas_new_glyph_mapping(core, nullptr, &hint, 1);
    int v[8] = {}, f[8] = {};
    // The second argument names the stage: with applyafter set, the rule finds nothing in stage 0
    // and looks the name up in stage 1.
    EXPECT_EQ(zep_bas_execute_glyph_mapping(core, 0, "foo", rule, v), 0);
    EXPECT_EQ(zep_bas_execute_glyph_mapping(core, 1, "foo", rule, v), 1);
    EXPECT_EQ(v[0], 0x263A);
    // an after rule fills in where the standard rules found nothing
    bas_glyph_mapping *rules[] = {rule};
    EXPECT_EQ(zep_bas_resolve_glyphname_mapp(core, "A", 0, rules, 1, v, f), 1);
    EXPECT_EQ(v[0], 0x41);
    EXPECT_EQ(zep_bas_resolve_glyphname_mapp(core, "foo", 0, rules, 1, v, f), 1);
    EXPECT_EQ(v[0], 0x263A);
    EXPECT_EQ(f[0], 0x2000);
    zep_bas_delete_glyph_mapping(core, rule);
}

TEST_F(GlyphList, NumberedNames) {
    struct row {
        const char *encoding;
        const char *prefix;
        int format;
        const char *name;
        int count;
        int value;
    };
    // The number is a slot of the encoding, so g128 in winansi gives 0x20AC, while 65000 has no
    // slot there. Format 2 reads decimal, 3 hexadecimal, 4 takes the character itself and 0 finds
    // nothing. The prefix ? accepts the x of x65 but not the digit 1 of 165.
    const row rows[] = {
        {"unicode", "uni", 3, "uni0041", 1, 0x41},
        {"unicode", "uni", 3, "uni10000", 0, 0},
        {"unicode", "uni", 3, "unix", 0, 0},
        {"winansi", "g", 2, "g65", 1, 0x41},
        {"winansi", "g", 2, "g128", 1, 0x20AC},
        {"winansi", "g", 2, "g65000", 0, 0},
        {"winansi", "g", 3, "g41", 1, 0x41},
        {"winansi", "g", 1, "g65", 1, 0x41},  // automatic reads decimal
        {"winansi", "?", 2, "x65", 1, 0x41},
        {"winansi", "?", 2, "165", 0, 0},
        {"winansi", "g", 4, "gQ", 1, 'Q'},
        {"winansi", "g", 0, "g65", 0, 0},
        {"winansi", "cid", 2, "g65", 0, 0},
    };
    for (const row &r : rows) {
        bas_glfhint_data hint;
        zep_bas_init_glfhint_data(&hint);
        hint.encoding = r.encoding;
        hint.prefix = r.prefix;
        hint.numformat = r.format;
        bas_glyph_mapping *rule = zep_bas_new_glyph_mapping(core, nullptr, &hint, 1);
        int v[8] = {};
        EXPECT_EQ(zep_bas_execute_glyph_mapping(core, 0, r.name, rule, v), r.count) << r.name;
        if (r.count) {
            EXPECT_EQ(v[0], r.value) << r.name;
        }
        zep_bas_delete_glyph_mapping(core, rule);
    }
    bas_glfhint_data hint;
    zep_bas_init_glfhint_data(&hint);
    hint.encoding = "nosuchencoding";
    EXPECT_NE(raised(core, [&] { zep_bas_new_glyph_mapping(core, nullptr, &hint, 1); }), 0);
}

TEST_F(GlyphList, DetectsNumberFormat) {
    struct row {
        const char *name;
        int expected;
        const char *format;
        int result;
    };
    // The expected code settles the format: g41 is 65 only in hexadecimal, g65 only in decimal. g9
    // is 9 either way and settles nothing, so the result is 1 and the format stays automatic. The
    // same holds for a wrong prefix, missing digits or a number that fits neither reading.
    const row rows[] = {{"g41", 65, "hex", 0}, {"g65", 65, "dec", 0}, {"gFF", 255, "hex", 0},
                        {"g1a", 26, "hex", 0}, {"g100", 100, "dec", 0}, {"gabc", 0, "auto", 1},
                        {"x65", 65, "auto", 1}, {"g", 0, "auto", 1},   {"g9", 9, "auto", 1}};
    for (const row &r : rows) {
        bas_glfhint_data hint;
        zep_bas_init_glfhint_data(&hint);
        hint.encoding = "winansi";
        hint.prefix = "g";
        hint.numformat = 1;
        bas_glyph_mapping *rule = zep_bas_new_glyph_mapping(core, nullptr, &hint, 1);
        EXPECT_EQ(zep_bas_is_mapp_auto_numformat(rule), 1);
        EXPECT_EQ(zep_bas_detect_mapp_numformat(r.name, rule, r.expected, 0), r.result) << r.name;
        EXPECT_STREQ(zep_bas_get_mapp_numformat(rule), r.format) << r.name;
        // A last argument of 1 forces a decision even for a name without the prefix. The restore
        // then brings the rule back to automatic.
        zep_bas_detect_mapp_numformat("zzz", rule, 0, 1);
        EXPECT_STRNE(zep_bas_get_mapp_numformat(rule), "auto");
        zep_bas_restore_mapp_numformat(rule);
        EXPECT_STREQ(zep_bas_get_mapp_numformat(rule), "auto");
        zep_bas_delete_glyph_mapping(core, rule);
    }
    bas_glfhint_data hint;
    zep_bas_init_glfhint_data(&hint);
    hint.encoding = "unicode";
    hint.prefix = "uni";
    hint.numformat = 1;
    bas_glyph_mapping *rule = zep_bas_new_glyph_mapping(core, nullptr, &hint, 1);
    // With the unicode encoding the forced choice is hexadecimal.
    EXPECT_EQ(zep_bas_detect_mapp_numformat("other", rule, 0, 1), 0);
    EXPECT_STREQ(zep_bas_get_mapp_numformat(rule), "hex");
    zep_bas_delete_glyph_mapping(core, rule);
}

}  // namespace

#include "engine/zep_object.h"

namespace {

// The lists every handle carries are read like any other list file.
TEST_F(GlyphList, BuiltinListsOfTheHandle) {
    // Registration has to come first, or the rules could not find these lists by name.
    zep_register_builtin_glyphlists(core);
    struct row {
        const char *list;
        const char *name;
        std::vector<int> values;
    };
    const row rows[] = {{"__arabicxt__builtin__", "Ucircumflex", {0x644, 0x645, 0x62C}},
                        {"__arabicxt__builtin__", "A", {0x621}},
                        {"__tex__builtin__", "AE", {0x66, 0x66, 0x69}}};
    bas_gliststack *st = zep_bas_new_gliststack(core);
    for (const row &r : rows) {
        bas_glfhint_data hint;
        zep_bas_init_glfhint_data(&hint);
        hint.glyphlist = r.list;
        bas_glyph_mapping *rule = zep_bas_new_glyph_mapping(core, st, &hint, 1);
        int v[8] = {};
        int n = zep_bas_search_name_in_glyphlist(core, r.name, rule, v);
        EXPECT_EQ(std::vector<int>(v, v + n), r.values) << r.name;
        zep_bas_delete_glyph_mapping(core, rule);
    }
    // Three rows, but two lists: the second row reuses the list loaded for the first, which stayed
    // on the stack after its rule was deleted.
    EXPECT_EQ(st->count, 2);
    zep_bas_delete_gliststack(st);
}

}  // namespace
