// Glyph-name and character tables: every table sorted for its search, the
// published lists complete, and the lookups over them.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_chartabs.h"
#include "tests/support/zep_test.h"

namespace {

using Chartabs = core_fixture;

// Walks the library's own list of tables, so a table added to that list is checked here without a
// change to the test. A row out of order could make a binary search miss names or codes that are
// present.
TEST(ChartabsData, EveryTableSortedForItsSearch) {
    int count = 0;
    const bas_chartab_info *tabs = zep_bas_get_chartabs(&count);
    ASSERT_GT(count, 20);
    for (int t = 0; t < count; ++t) {
        const bas_chartab_info &info = tabs[t];
        SCOPED_TRACE(info.name);
        ASSERT_GT(info.size, 0);
        for (int i = 1; i < info.size; ++i) {
            // shape tells which row type the untyped rows pointer has, and so which cast is valid.
            // A table listed with the wrong shape would be read as rows of another layout.
            switch (info.shape) {
            case 0: {  // names ascending bytewise, equal names kept together
                auto *r = static_cast<const bas_glyphname_row *>(info.rows);
                ASSERT_LE(std::strcmp(r[i - 1].name, r[i].name), 0) << r[i].name;
                break;
            }
            case 1: {  // codes strictly ascending
                auto *r = static_cast<const bas_glyphname_row *>(info.rows);
                ASSERT_LT(r[i - 1].code, r[i].code) << r[i].name;
                break;
            }
            case 2: {
                // Equal codes are allowed here because a code with several values has one row for
                // each of them.
                auto *r = static_cast<const bas_pair_row *>(info.rows);
                ASSERT_LE(r[i - 1].code, r[i].code) << r[i].code;
                break;
            }
            case 3: {
                auto *r = static_cast<const bas_wide_pair_row *>(info.rows);
                ASSERT_LT(r[i - 1].from, r[i].from);
                break;
            }
            case 4: {
                // A row gives just the start of a range, which runs up to the next row's start.
                // Two rows with one start would leave an empty range.
                auto *r = static_cast<const bas_range_class_row *>(info.rows);
                ASSERT_LT(r[i - 1].start, r[i].start);
                break;
            }
            case 5: {
                // These rows are bare string pointers, not structs. Strict order also rules out
                // duplicate names.
                auto *r = static_cast<const char *const *>(info.rows);
                ASSERT_LT(std::strcmp(r[i - 1], r[i]), 0) << r[i];
                break;
            }
            default:
                // Other shapes have no order to check. Shape 6, for one, is read as a list of
                // names by the index test further down.
                break;
            }
        }
    }
}

// Counts of the tables that come whole from a published list or from given rows.
TEST(ChartabsData, Counts) {
    struct row {
        const char *name;
        int size;
    };
    // The sizes of paired tables need not match. tab_uni2zadb has 14 rows more than tab_zadb2uni,
    // since several codes may lead back to one glyph name.
    const row rows[] = {{"tab_agl2uni", 1051},
                        {"tab_uni2agl", 1050},
                        {"tab_diffagl2uni", 3318},
                        {"tab_uni2diffagl", 2873},
                        {"tab_zadb2uni", 202},
                        {"tab_uni2zadb", 216},
                        {"kq_standard_latin_charset", 373},
                        {"kq_cff_standard_glyph_names", 391},
                        {"kq_cff_standard_glyph_table", 391},
                        {"bas_html_charnames", 286},
                        {"tab_double_mappping", 12},
                        {"bas_cjk_vertical_forms", 23},
                        {"bas_cjk_unicode_forms", 49},
                        {"bas_cjk_unicodes_fullwidth", 7},
                        {"tab_ligatures", 34},
                        {"tab_pua", 56},
                        {"tab_alternative_cus", 56},
                        {"bas_approximate_unicodes", 139}};
    for (const row &r : rows) {
        const bas_chartab_info *t = zep_bas_get_chartab(r.name);
        // An ASSERT, because a misspelt or removed table name yields null and the next line
        // dereferences it.
        ASSERT_NE(t, nullptr) << r.name;
        EXPECT_EQ(t->size, r.size) << r.name;
    }
    // the two halves of the Adobe list together hold every name of it once
    int core_names = zep_bas_get_chartab("tab_agl2uni")->size - 1;  // without .notdef
    auto *diff = zep_bas_get_chartab("tab_diffagl2uni");
    auto *rows_ = static_cast<const bas_glyphname_row *>(diff->rows);
    // The table has 3318 rows for 3231 names, as a name with several values takes a row for each.
    // Equal names stand together in the sorted table, so counting the places where the name
    // changes counts each name once.
    int diff_names = 0;
    for (int i = 0; i < diff->size; ++i)
        if (i == 0 || std::strcmp(rows_[i - 1].name, rows_[i].name) != 0) ++diff_names;
    // The core half contributes 1051 - 1 = 1050 names, and 1050 + 3231 = 4281, the number of names
    // the test of the installed list counts as well.
    EXPECT_EQ(core_names + diff_names, 4281);
    EXPECT_EQ(diff_names, 3231);
}

// Tables no package ships whole: generated from the closest published data
// plus known rows; their sizes pin the generator.
TEST(ChartabsData, CountsOfClosestTables) {
    struct row {
        const char *name;
        int size;
    };
    // A changed size here means that the generator's sources or rules changed. The number should
    // be updated only after the new rows have been looked at.
    const row rows[] = {{"tab_glyphname2unicode", 4312},
                        {"tab_adobe_cus", 205},
                        {"bas_lowercase_table", 487},
                        {"tab_ctan_to_cmex", 112},
                        {"bas_wingdings_unicodemap", 123}};
    for (const row &r : rows) {
        const bas_chartab_info *t = zep_bas_get_chartab(r.name);
        ASSERT_NE(t, nullptr) << r.name;
        EXPECT_EQ(t->size, r.size) << r.name;
    }
}

// Which half of the Adobe list a name is in decides which reverse table can
// name its code: the older list's names (with superior figures, f-ligatures,
// commaaccent and short dot-accent names) are core, later additions further.
TEST(ChartabsData, CoreAndFurtherNames) {
    // Each name is asked of both halves.
    struct row {
        const char *name;
        int core;  // value from the core table, -1 when the name is a further one
    };
    const row rows[] = {{"zerosuperior", 0x2070}, {"onesuperior", 0x00B9},
                        {"fi", 0xFB01},           {"ffl", 0xFB04},
                        {"Gcommaaccent", 0x0122}, {"Cdot", 0x010A},
                        {"afii10017", 0x0410},    {"apple", 0xF8FF},
                        {"rupiah", 0xF6DD},       {"nbspace", -1},
                        {"AEmacron", -1},         {"Acyrillic", -1},
                        {"saraileftthai", -1},    {"Ohm", -1},
                        {"controlSTX", -1}};
    for (const row &r : rows) {
        // A further name gives -1 from the core lookup.
        EXPECT_EQ(zep_bas_adobe2unicode(r.name), r.core) << r.name;
        // The halves must not overlap: a name is found among the further ones exactly when the
        // core lacks it.
        EXPECT_EQ(zep_bas_get_newadobe_glyphname(r.name) != nullptr, r.core < 0) << r.name;
    }
    // the further names name a code only where the core has no name but an afii number
    struct rev {
        // A null name means that the further table must not name the code.
        int value;
        const char *name;
    };
    // 0x0410 has a name in both directions: afii10017 from the core table and Acyrillic from the
    // further one. 0x0041, 0x2070 and 0x010A have proper core names, so the further table leaves
    // them out.
    const rev revs[] = {
        {0x0410, "Acyrillic"}, {0x05D0, "alef"},  {0x0001, "controlSTX"},        {0x0041, nullptr},
        {0x2070, nullptr},     {0x010A, nullptr}, {0xF884, "maihanakatleftthai"}};
    for (const rev &r : revs) {
        const char *n = zep_bas_unicode2newadobe(r.value);
        if (r.name)
            EXPECT_STREQ(n, r.name) << r.value;
        else
            EXPECT_EQ(n, nullptr) << r.value;
    }
    // Reverse lookups do not simply invert the forward ones: Cdot gives 0x010A above, but 0x010A
    // gives Cdotaccent.
    EXPECT_STREQ(zep_bas_unicode2adobe(0x2070), "zerosuperior");
    EXPECT_STREQ(zep_bas_unicode2adobe(0x010A), "Cdotaccent");  // AGLFN's name preferred
    EXPECT_STREQ(zep_bas_unicode2adobe(0x0410), "afii10017");
    // the ornaments of the font's older mapping name back to their glyphs
    EXPECT_STREQ(zep_bas_unicode2zadb(0xF8D7), "a89");
    // Two codes lead to a89, the older 0xF8D7 and 0x2768, while the forward lookup answers with
    // 0x2768 alone.
    EXPECT_STREQ(zep_bas_unicode2zadb(0x2768), "a89");
    EXPECT_STREQ(zep_bas_unicode2zadb(0xF8E4), "a96");
    EXPECT_EQ(zep_bas_zadb2unicode("a89"), 0x2768);
}

// The rows of the Adobe corporate-use table that are known whole.
TEST_F(Chartabs, AdobeCorporateUseRows) {
    // want lists the values in table order. An empty list means that the code has no row and the
    // lookup returns 0.
    struct row {
        int code;
        std::vector<int> want;
    };
    std::vector<row> rows = {{0xF634, {0x20, 0x326}},
                             {0xF636, {0x3D6}},
                             {0xF64E, {0x20AC}},
                             {0xF66D, {0x103}},
                             {0xF6AC, {0x17C}},
                             {0xF6BF, {0x4C, 0x4C}},
                             {0xF6C1, {0x53, 0x327}},
                             {0xF6C2, {0x73, 0x327}},
                             {0xF6CC, {0x20, 0x308, 0x301}},
                             {0xF6DD, {0x52, 0x70}},
                             {0xF761, {0x41}},
                             {0xF77A, {0x5A}},
                             {0xF7E0, {0xC0}},
                             {0xF7FF, {0xFF}},
                             {0xF6C9, {0xB4}},  // Acute: the plain accent
                             {0xF642, {}},
                             {0xF800, {}}};
    // Four runs of ten digits. In the first, 0xF638 + 5 = 0xF63D stands for 0x35, the digit 5.
    // That run ends at 0xF641 and the second begins at 0xF643, so 0xF642, listed above with no
    // values, lies in the gap.
    for (int first : {0xF638, 0xF643, 0xF655, 0xF661})
        for (int d = 0; d < 10; ++d) rows.push_back({first + d, {0x30 + d}});
    // Eleven letters on consecutive codes: 0xF6E9 gives a, and 0xF6F3, ten further on, gives t.
    // The sequence skips most of the alphabet, so the codes cannot be computed from the letters.
    const char superior[] = "abdeilmorst";
    for (int i = 0; i < 11; ++i) rows.push_back({0xF6E9 + i, {superior[i]}});
    auto *cus = zep_bas_get_chartab("tab_adobe_cus");
    auto *tab = static_cast<const bas_pair_row *>(cus->rows);
    int v[8];
    for (const row &r : rows) {
        int n = zep_bas_code2codelist(core, r.code, tab, cus->size, v, 8);
        // The count is asserted first, since the loop reads as many wanted values as the lookup
        // returned.
        ASSERT_EQ(n, static_cast<int>(r.want.size())) << std::hex << r.code;
        for (int i = 0; i < n; ++i) EXPECT_EQ(v[i], r.want[static_cast<size_t>(i)]) << r.code;
    }
}

// Math-extension glyphs: the misnamed list gives their names plane-16 values
// as surrogate pairs, and the wide table maps those to ordinary characters.
TEST(ChartabsLookup, MathExtensionGlyphs) {
    struct row {
        int from, to;
    };
    // The last row has no entry in the wide table and must give -1, not the value that was passed
    // in.
    const row rows[] = {{0x10FF00, 0x28},   {0x10FF01, 0x29},   {0x10FF02, 0x5B},
                        {0x10FF04, 0x230A}, {0x10FF0C, 0x2223}, {0x10FF50, 0x2211},
                        {0x10FF52, 0x222B}, {0x10FF70, 0x221A}, {0x10FFFB, 0x20D7},
                        {0x10FFFC, 0x0338}, {0x10FF58, 0x2211}, {0x10FF3F, -1}};
    for (const row &r : rows) EXPECT_EQ(zep_bas_utf32pua2unicode(r.from), r.to) << r.from;
    int v[8];
    // A glyph name list holds 16-bit values, so a code above 0xFFFF comes back as two entries.
    ASSERT_EQ(zep_bas_misnamed2unicodelist("parenleftbig", v), 2);
    // Joins the surrogate pair. For 0xDBFF and 0xDF00 the offsets are 0x3FF and 0x300, so the
    // result is 0x10000 + 0xFFC00 + 0x300 = 0x10FF00, which the wide table then turns into the
    // left parenthesis.
    int cp = 0x10000 + ((v[0] - 0xD800) << 10) + (v[1] - 0xDC00);
    EXPECT_EQ(cp, 0x10FF00);
    EXPECT_EQ(zep_bas_utf32pua2unicode(cp), 0x28);
    ASSERT_EQ(zep_bas_misnamed2unicodelist("summationdisplay", v), 2);
    EXPECT_EQ(zep_bas_misnamed2unicodelist("parenlefttp", v), 0);  // an Adobe name
    // other sources of the list: TeX font names, poppler's script lists, known rows
    EXPECT_EQ(zep_bas_misnamed2unicodelist("Digamma", v), 2);
    // 0xD835 is a high surrogate, the first half of a mathematical letter outside the 16-bit
    // range.
    EXPECT_EQ(v[0], 0xD835);
    EXPECT_EQ(zep_bas_misnamed2unicodelist("ThaiCharacterKoKai", v), 1);
    EXPECT_EQ(v[0], 0x0E01);
    EXPECT_EQ(zep_bas_misnamed2unicodelist("afii55333", v), 1);
    EXPECT_EQ(v[0], 0x234C);
    // Ordinary Adobe names are not in this list, so a lookup gives 0 for them as it does for an
    // unknown name.
    EXPECT_EQ(zep_bas_misnamed2unicodelist("A", v), 0);
    // further TeX font maps and ghostscript's decoding names
    const struct {
        const char *name;
        int value;
    } more[] = {{"arrowhookleft", 0x21AA}, {"diameter", 0x2300}, {"csquotedblright", 0x201C}, {"SOH", 0x0001}};
    for (const auto &m : more) {
        EXPECT_EQ(zep_bas_misnamed2unicodelist(m.name, v), 1) << m.name;
        EXPECT_EQ(v[0], m.value) << m.name;
        // the name index finds the longer table's names too
        EXPECT_NE(zep_bas_glyphname2builtinglyphname(m.name, 1), nullptr) << m.name;
    }
}

// Every name of the installed Adobe Glyph List resolves to its values.
TEST(ChartabsData, EveryAdobeGlyphListNameResolves) {
    // The test needs the list on the machine and fails without it, instead of passing with nothing
    // checked.
    std::ifstream in("/usr/share/aglfn/glyphlist.txt");
    ASSERT_TRUE(in) << "package aglfn is needed";
    std::string line;
    int names = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A line is a name, a semicolon, and one or more hexadecimal values separated by blanks,
        // so the name ends at the semicolon and the values start one character later.
        size_t semi = line.find(';');
        std::string name = line.substr(0, semi);
        std::istringstream vals(line.substr(semi + 1));
        std::vector<int> want;
        std::string hex;
        while (vals >> hex) want.push_back(std::stoi(hex, nullptr, 16));
        int got[8];
        int n = 0;
        // The core table is asked first. It holds one value per name and gives -1 for a miss, and
        // just then is the further table asked for a list.
        int single = zep_bas_adobe2unicode(name.c_str());
        if (single >= 0) {
            got[0] = single;
            n = 1;
            EXPECT_EQ(zep_bas_get_newadobe_glyphname(name.c_str()), nullptr) << name;
        } else {
            n = zep_bas_newadobe2unicodelist(name.c_str(), got);
        }
        // Stops on a wrong count before the loop, which would otherwise read past the end of want.
        ASSERT_EQ(n, static_cast<int>(want.size())) << name;
        for (int i = 0; i < n; ++i) EXPECT_EQ(got[i], want[static_cast<size_t>(i)]) << name;
        // The name index has to know the name too, whichever half it came from.
        EXPECT_NE(zep_bas_glyphname2builtinglyphname(name.c_str(), 0), nullptr);
        ++names;
    }
    // Guards against a truncated or different list, for which the loop could pass while checking
    // too little.
    EXPECT_EQ(names, 4281);
}

TEST(ChartabsLookup, GlyphNameLookups) {
    // Delta is ambiguous: the main lookup answers with the increment sign 0x2206, the alternative
    // one with the Greek letter 0x0394. In reverse, 0x2206 is Delta and 0x0394 is Deltagreek.
    EXPECT_EQ(zep_bas_adobe2unicode("Delta"), 0x2206);
    EXPECT_EQ(zep_bas_glyphname2altunicode("Delta"), 0x0394);
    // Zero is a valid result, so callers must test for a negative value to detect a miss.
    EXPECT_EQ(zep_bas_adobe2unicode(".notdef"), 0);
    EXPECT_EQ(zep_bas_adobe2unicode("zerooldstyle"), 0xF730);
    EXPECT_EQ(zep_bas_adobe2unicode(nullptr), -1);
    EXPECT_EQ(zep_bas_glyphname2altunicode(nullptr), -1);
    struct rev {
        int value;
        const char *name;
    };
    // Control codes such as 0x0007 and 0x0085 are named .notdef, which differs from 0xE000, where
    // there is no name at all and the result is null.
    const rev revs[] = {{0x0041, "A"},          {0x00A0, "nbspace"}, {0x00AD, "sfthyphen"},
                        {0x0394, "Deltagreek"}, {0x03BC, "mugreek"}, {0x2206, "Delta"},
                        {0x0007, ".notdef"},    {0x0085, ".notdef"}, {0xE000, nullptr}};
    for (const rev &r : revs) {
        const char *n = zep_bas_unicode2adobe(r.value);
        if (r.name)
            EXPECT_STREQ(n, r.name) << r.value;
        else
            EXPECT_EQ(n, nullptr);
    }
    int v[8];
    // One name can stand for a whole sequence, here four values kept in their order.
    EXPECT_EQ(zep_bas_newadobe2unicodelist("rehyehaleflamarabic", v), 4);
    EXPECT_EQ(v[0], 0x0631);
    EXPECT_EQ(v[3], 0x0644);
    auto *diff = zep_bas_get_chartab("tab_diffagl2uni");
    // With a null output array the function just counts the values, so a caller can ask for the
    // size first.
    EXPECT_EQ(zep_bas_glyphname2codelist("rehyehaleflamarabic",
                                         static_cast<const bas_glyphname_row *>(diff->rows),
                                         diff->size, nullptr),
              4);
    // A null name counts as not found and is not an error.
    EXPECT_EQ(zep_bas_glyphname2codelist(
                  nullptr, static_cast<const bas_glyphname_row *>(diff->rows), diff->size, v),
              0);
    EXPECT_EQ(zep_bas_zadb2unicode("a1"), 0x2701);
    EXPECT_EQ(zep_bas_zadb2unicode("space"), 0x20);
    EXPECT_STREQ(zep_bas_unicode2zadb(0x2701), "a1");
    EXPECT_EQ(zep_bas_misnamed2unicodelist(".notavail", v), 1);
    EXPECT_EQ(v[0], 0xFFFD);
    EXPECT_EQ(zep_bas_utf32pua2unicode(0x10FF04), 0x230A);
    EXPECT_EQ(zep_bas_utf32pua2unicode(0x10FF03), 0x5D);  // bracketrightbig
    EXPECT_EQ(zep_bas_is_std_charname("Euro"), 1);
    EXPECT_EQ(zep_bas_is_std_charname("AEmacron"), 0);
    EXPECT_EQ(zep_bas_is_std_charname(nullptr), 0);
    // The names are numbered from 0 to 390, which matches the 391 rows of the standard name table.
    // 391 is the first number without a name.
    EXPECT_EQ(zep_bas_cff_name2sid("Semibold"), 390);
    EXPECT_EQ(zep_bas_cff_name2sid(".notdef"), 0);
    EXPECT_STREQ(zep_bas_cff_sid2name(390), "Semibold");
    EXPECT_EQ(zep_bas_cff_sid2name(391), nullptr);
    auto *html = zep_bas_get_chartab("bas_html_charnames");
    auto *hrows = static_cast<const bas_glyphname_row *>(html->rows);
    EXPECT_EQ(zep_bas_glyphname2code("eacute", hrows, html->size), 0xE9);
    // CRLF is no character reference of HTML. The table gives it 0xFFFF, which is distinct from
    // the -1 of an unknown name.
    EXPECT_EQ(zep_bas_glyphname2code("CRLF", hrows, html->size), 0xFFFF);
    EXPECT_EQ(zep_bas_glyphname2code("nbsp", hrows, html->size), 0xA0);
    EXPECT_EQ(zep_bas_glyphname2code("nosuch", hrows, html->size), -1);
}

// Each prefix fixes the form of its digits. uni and UNIC take four hexadecimal digits, u with four
// is refused while five are accepted, and U takes eight. CHU takes five decimal digits: CHU00065
// is 65, not 0x65, and CHU0006A fails.
TEST(ChartabsLookup, NumericNames) {
    struct row {
        const char *name;
        int value;
    };
    // The case of the prefix matters, that of the digits does not: uni20ac works, but unic20ac
    // does not count as UNIC. UFFFFFFFF has the right number of digits, yet its value is refused.
    const row rows[] = {{"uni0041", 0x41},
                        {"u1F600", 0x1F600},
                        {"uni00410042", -1},
                        {"u0041", -1},
                        {"UNIC20AC", 0x20AC},
                        {"U0001F600", 0x1F600},
                        {"CHU00065", 65},
                        {"CHU0006A", -1},
                        {"uniXYZW", -1},
                        {"uni", -1},
                        {"", -1},
                        {"unic20ac", -1},
                        {"uni20ac", 0x20AC},
                        {"UFFFFFFFF", -1}};
    for (const row &r : rows) EXPECT_EQ(zep_bas_resolve_unicodename(r.name), r.value) << r.name;
    EXPECT_EQ(zep_bas_resolve_unicodename(nullptr), -1);
}

TEST_F(Chartabs, CodeListsAndOverflow) {
    auto *pua = zep_bas_get_chartab("tab_pua");
    auto *rows = static_cast<const bas_pair_row *>(pua->rows);
    int v[8];
    std::string msg;
    // 0xF8FF has five values and the array is declared as holding four, so the lookup raises an
    // error instead of cutting the list silently.
    EXPECT_EQ(raised(
                  core, [&] { zep_bas_code2codelist(core, 0xF8FF, rows, pua->size, v, 4); }, &msg),
              1510);
    EXPECT_NE(msg.find("in file 'kq_chartabs'"), std::string::npos) << msg;
    // A negative size gives the same room but asks for truncation: the first four values are
    // stored and 4 is returned, with nothing raised.
    EXPECT_EQ(zep_bas_code2codelist(core, 0xF8FF, rows, pua->size, v, -4), 4);
    EXPECT_EQ(v[3], 0x6C);
    // With enough room all five come back. A code without a row gives 0, as the next line shows.
    EXPECT_EQ(zep_bas_code2codelist(core, 0xF8FF, rows, pua->size, v, 8), 5);
    EXPECT_EQ(zep_bas_code2codelist(core, 0xF700, rows, pua->size, v, 8), 0);
}

TEST_F(Chartabs, UnicodeLookups) {
    int v[8];
    struct approx {
        int value;
        std::vector<int> want;
    };
    // A character without an approximation, such as 0x0041, gives an empty list and not itself.
    // 0xFB03 shows the longest list here, with three values.
    const approx rows[] = {{0x00DF, {0x73, 0x73}}, {0xFF21, {0x41}}, {0xFE35, {0x28}},
                           {0x0041, {}},           {0x2004, {0x20}}, {0xFB03, {0x66, 0x66, 0x69}},
                           {0xF761, {0x41}},       {0xFFE5, {0xA5}}};
    for (const approx &r : rows) {
        int n = zep_bas_get_approximate_uvlist(core, r.value, v);
        ASSERT_EQ(n, static_cast<int>(r.want.size())) << r.value;
        for (int i = 0; i < n; ++i) EXPECT_EQ(v[i], r.want[static_cast<size_t>(i)]);
    }
    // The first argument is a row index and the second chooses which side of the row is returned:
    // row 0 gives 0x20 or 0xA0.
    EXPECT_EQ(zep_bas_get_typosimilar_unicode(0, 1), 0x20);
    EXPECT_EQ(zep_bas_get_typosimilar_unicode(0, 0), 0xA0);
    EXPECT_EQ(zep_bas_get_typosimilar_unicode(138, 1), 0xFFE8);
    // The 139 rows have the indexes 0 to 138. The -1 just past them lets a caller loop without
    // knowing the size.
    EXPECT_EQ(zep_bas_get_typosimilar_unicode(139, 1), -1);

    int flags[8] = {};
    // The option 0x400 allows the fi ligature to be split. The count is 2, and both parts carry
    // the flag 0x200, so flags needs as many elements as the value array.
    EXPECT_EQ(zep_bas_resolve_ligatures(core, 0xFB01, 0x400, v, flags), 2);
    EXPECT_EQ(v[0], 0x66);
    EXPECT_EQ(v[1], 0x69);
    EXPECT_EQ(flags[0], 0x200);
    EXPECT_EQ(flags[1], 0x200);
    int flag0 = 0;
    // Without the option the character stays whole, but the flag still marks it as a ligature.
    EXPECT_EQ(zep_bas_resolve_ligatures(core, 0xFB01, 0, v, &flag0), 1);
    EXPECT_EQ(v[0], 0xFB01);
    EXPECT_EQ(flag0, 0x200);
    // The flags pointer may be null. The option 0x10 expands the private use code 0xF8FF into its
    // five values.
    EXPECT_EQ(zep_bas_resolve_ligatures(core, 0xF8FF, 0x10, v, nullptr), 5);

    EXPECT_EQ(zep_bas_get_vertical_variant(core, 0x5F), 0xFE33);
    // A character without a vertical form is returned unchanged, so the result can be used without
    // a test.
    EXPECT_EQ(zep_bas_get_vertical_variant(core, 0x41), 0x41);
    EXPECT_EQ(zep_bas_get_formequi_unicode(core, 0xFE35), 0x28);
    EXPECT_EQ(zep_bas_get_fwequi_unicode(core, 0xFF01), 0x21);
    EXPECT_EQ(zep_bas_get_fwequi_unicode(core, 0xFFE6), 0x20A9);
    // The symbol lies beyond 0xFFFF and comes as a surrogate pair, hence two values with 0xD83D
    // first.
    EXPECT_EQ(zep_bas_get_wingdings_uvlist(core, 0xF024, v), 2);
    EXPECT_EQ(v[0], 0xD83D);
    // groff's map fills the rows between the known ones, which stay
    const int wd[][2] = {{0xF028, 0x260E}, {0xF05E, 0x2648}, {0xF081, 0x2460}, {0xF0FC, 0x2714}, {0xF0FB, 0x2717}};
    for (const auto &w : wd) {
        ASSERT_EQ(zep_bas_get_wingdings_uvlist(core, w[0], v), 1) << w[0];
        EXPECT_EQ(v[0], w[1]) << w[0];
    }
    EXPECT_EQ(zep_bas_get_wingdings_uvlist(core, 0xF025, v), 0);  // no value in the map
}

TEST(ChartabsLookup, CharacterClasses) {
    struct row {
        // Expected results of the three class tests; each is compared as exactly 1 or 0.
        int value, lower, punct, katakana;
    };
    // The lowercase answers follow the range table checked below. 0xFF41 lies in the range that
    // starts at 0xFB41 and counts as lowercase. 0x1E01 lies between 0x1100 and 0xFB00, whose range
    // has class 0, so it does not count although it is a small letter in Unicode.
    const row rows[] = {{0x61, 1, 0, 0},   {0x5A, 0, 0, 0},   {0xB5, 0, 1, 0},  {0xDF, 1, 0, 0},
                        {0xF7, 0, 1, 0},   {0x100, 0, 0, 0},  {0x101, 1, 0, 0}, {0x1E01, 0, 0, 0},
                        {0xFF41, 1, 0, 0}, {0xFF5B, 0, 1, 0}, {0x21, 0, 1, 0},  {0x12473, 0, 1, 0},
                        {0x30A1, 0, 0, 1}, {0x30FB, 0, 1, 0}, {0xFF70, 0, 1, 0}};
    for (const row &r : rows) {
        EXPECT_EQ(zep_bas_is_lowercase_char(r.value), r.lower) << r.value;
        EXPECT_EQ(zep_bas_is_punctuation(r.value, 1), r.punct) << r.value;
        EXPECT_EQ(zep_bas_is_katakana_char(r.value), r.katakana) << r.value;
    }
    // The second argument is what the function returns for a line separator such as 0x2028. A
    // joiner such as 0x200D gives 1 whatever the argument, and an ordinary letter gives 0.
    EXPECT_EQ(zep_bas_is_linebreaking_relchar(0x2028, 7), 7);
    EXPECT_EQ(zep_bas_is_linebreaking_relchar(0x200D, 7), 1);
    EXPECT_EQ(zep_bas_is_linebreaking_relchar(0x41, 7), 0);
    EXPECT_EQ(zep_bas_is_hybrid_linebreaking_relchar(0x200D), 1);
    auto *lc = zep_bas_get_chartab("bas_lowercase_table");
    auto *r = static_cast<const bas_range_class_row *>(lc->rows);
    // the table's known first and last rows
    const bas_range_class_row first[] = {{0x0000, 0},  {0x0061, 13}, {0x007B, 0},
                                         {0x00DF, 13}, {0x00F7, 0},  {0x00F8, 13},
                                         {0x0100, 0},  {0x0101, 13}, {0x0102, 0}};
    const bas_range_class_row last[] = {{0x10D0, 13}, {0x10FB, 0}, {0x10FD, 13}, {0x1100, 0},
                                        {0xFB00, 13}, {0xFB07, 0}, {0xFB13, 13}, {0xFB18, 0},
                                        {0xFB41, 13}, {0xFF5B, 0}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(r[i].start, first[i].start) << i;
        EXPECT_EQ(r[i].cls, first[i].cls) << i;
    }
    for (int i = 0; i < 10; ++i) {
        // Counted back from the end, so the last ten rows are compared whatever the number of rows
        // in between.
        EXPECT_EQ(r[lc->size - 10 + i].start, last[i].start) << i;
        EXPECT_EQ(r[lc->size - 10 + i].cls, last[i].cls) << i;
    }
    // With 1 as the second argument a code matches only where a row starts. 0x61 starts one, while
    // 0x62 lies inside the same range and gives -2.
    EXPECT_EQ(zep_bas_code2charclasstype(0x61, 1, r, lc->size), 13);
    EXPECT_EQ(zep_bas_code2charclasstype(0x62, 1, r, lc->size), -2);
    // Shortened to its single first row, the table gives no class for 0x62 in the other mode
    // either.
    EXPECT_EQ(zep_bas_code2charclasstype(0x62, 0, r, 1), -2);
}

}  // namespace

namespace {

// The one hash lookup the resolver makes against the binary searches of the
// five tables it replaces, for every name of every table and for names that
// miss: changed bytes, cut or grown names, names that share their last eight
// bytes with a table name (the pool compare decides), names with bytes no
// table name has at that place, and names read from the middle of a longer
// buffer (the length counts, not the NUL).
TEST(GlyphNameIndex, AgreesWithTheTableSearches) {
    // Holds the names of the tables first and then the altered ones, all of which go through the
    // same comparison.
    std::vector<std::string> names;
    int count = 0;
    const bas_chartab_info *tabs = zep_bas_get_chartabs(&count);
    for (int t = 0; t < count; ++t) {
        const bas_chartab_info &tab = tabs[t];
        for (int i = 0; i < tab.size; ++i) {
            if (tab.shape == 0 || tab.shape == 1)
                names.emplace_back(static_cast<const bas_glyphname_row *>(tab.rows)[i].name);
            else if (tab.shape == 5 || tab.shape == 6)
                names.emplace_back(static_cast<const char *const *>(tab.rows)[i]);
        }
    }
    // The loop below appends to the vector it reads from, so the number of original names is fixed
    // beforehand. Testing against names.size() would alter the altered names again, without end.
    const size_t known = names.size();
    for (size_t i = 0; i < known; ++i) {
        // A copy, not a reference: push_back may move the elements to new storage.
        std::string n = names[i];
        names.push_back(n + "x");
        names.push_back("x" + n);  // same last eight bytes when longer than eight
        // A name of one byte is not cut, which would leave it empty.
        if (n.size() > 1) names.push_back(n.substr(0, n.size() - 1));
        std::string flipped = n;
        // The changed position moves along with i, so bytes at different places get altered.
        // Flipping 0x20 changes the case of an ASCII letter, for example A (0x41) to a (0x61), and
        // some of the results are table names themselves.
        flipped[i % n.size()] = static_cast<char>(flipped[i % n.size()] ^ 0x20);
        names.push_back(flipped);
        // bytes at places where no table name has them (a suffix, a dot
        // inside, a control byte first)
        names.push_back(n + ".sc");
        names.push_back(n.substr(0, 1) + "." + n.substr(1));
        names.push_back("\x01" + n.substr(1));
    }
    // The two lengths on either side of the largest that fits in one byte, in case a length is
    // stored or compared as a byte.
    names.push_back(std::string(255, 'a'));
    names.push_back(std::string(256, 'a'));

    int found = 0;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        int want[8], got[8];
        const char *c = n.c_str();
        bas_builtin_glyph g;
        // a copy with more bytes behind it: the lookup must stop at the length
        std::string longer = n + "ffi_A.sc";
        int hit = zep_bas_find_builtin_glyph(longer.data(), n.size(), &g);
        // The second call, on the text of its own, must agree with the first. It also fills g
        // again, so the checks below read its result.
        ASSERT_EQ(hit, zep_bas_find_builtin_glyph(c, n.size(), &g));
        int agl = zep_bas_adobe2unicode(c);
        int alt = zep_bas_glyphname2altunicode(c);
        int zadb = zep_bas_zadb2unicode(c);
        int diffn = zep_bas_newadobe2unicodelist(c, want);
        // Copied at once, because want is used again for the next list.
        std::vector<int> diff(want, want + diffn);
        int misn = zep_bas_misnamed2unicodelist(c, want);
        std::vector<int> mis(want, want + misn);
        // The old searches signal a hit in two ways: the single-value ones by a result of 0 or
        // more, so that .notdef counts, and the list ones by a count above 0.
        bool any = agl >= 0 || alt >= 0 || zadb >= 0 || diffn > 0 || misn > 0;
        ASSERT_EQ(hit, any ? 1 : 0);
        // After a miss the contents of g are not examined. A miss is a correct outcome here, as
        // the line above compared it with the searches.
        if (!hit) continue;
        ++found;
        // A name may be in one table and not in another. The index then has to report the same -1
        // as the single-value search.
        EXPECT_EQ(g.agl, agl);
        EXPECT_EQ(g.alt, alt);
        EXPECT_EQ(g.zadb, zadb);
        ASSERT_EQ(g.diffn, diffn);
        // The index points at table rows and does not store the codes itself, so they are gathered
        // here before the lists are compared.
        for (int i = 0; i < g.diffn; ++i) got[i] = g.diff[i].code;
        EXPECT_EQ(std::vector<int>(got, got + g.diffn), diff);
        ASSERT_EQ(g.misn, misn);
        for (int i = 0; i < g.misn; ++i) got[i] = g.mis[i].code;
        EXPECT_EQ(std::vector<int>(got, got + g.misn), mis);
    }
    // A safeguard for the loop itself: if both sides missed everything, the comparisons would
    // agree and prove nothing.
    EXPECT_GT(found, 6000);  // the distinct names of the five tables at least
    bas_builtin_glyph g;
    // A length of 0 is a miss even though the pointer leads to a known name, and a null name is a
    // miss whatever its length.
    EXPECT_EQ(zep_bas_find_builtin_glyph("A", 0, &g), 0);
    EXPECT_EQ(zep_bas_find_builtin_glyph(nullptr, 1, &g), 0);
}

// The resolver hands a value below BAS_LIGATURE_LOW on without asking the
// tables: none of them may start below it.
TEST_F(Chartabs, LigatureTablesStartAtTheLowBound) {
    for (const char *name : {"tab_adobe_cus", "tab_ligatures", "tab_pua"}) {
        const bas_chartab_info *t = zep_bas_get_chartab(name);
        ASSERT_NE(t, nullptr) << name;
        // The rows are in ascending order of code, so the first one holds the smallest and looking
        // at it is enough.
        EXPECT_GE(static_cast<const bas_pair_row *>(t->rows)[0].code, BAS_LIGATURE_LOW) << name;
    }
    int v[8], f[8] = {};
    // Just below the bound the value comes back alone and with no flag, even with many options
    // set.
    EXPECT_EQ(zep_bas_resolve_ligatures(core, BAS_LIGATURE_LOW - 1, 0x41F, v, f), 1);
    EXPECT_EQ(v[0], BAS_LIGATURE_LOW - 1);
    EXPECT_EQ(f[0], 0);
    // Under the same options a character above the bound is split in two, so the result before it
    // is due to the bound and not to the options.
    EXPECT_EQ(zep_bas_resolve_ligatures(core, 0x203C, 0x41F, v, f), 2);  // double exclamation
    EXPECT_EQ(v[0], 0x21);
    EXPECT_EQ(v[1], 0x21);
}

}  // namespace
