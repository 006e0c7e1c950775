// The resolver against results recorded before its table lookups were
// rebuilt for speed (recorded again when the tables grew): every name of every built-in table and a few thousand
// made-up numeric, ligature, suffixed and near-miss names, under several
// flag sets. A digest per flag set keeps the recording small.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_core.h"
#include "core/bas_glyphname.h"
#include "core/bas_string.h"
#include "tests/support/zep_test.h"

namespace {

// Takes names from tables of shape 0 or 1 (rows with a name field) and 5 or 6 (plain string
// pointers). Other shapes are skipped, since rows is untyped and the shape alone tells what it may
// be cast to. The order must stay fixed: the digests depend on it, and made_up_names picks by
// index.
std::vector<std::string> table_names() {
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
    return names;
}

std::vector<std::string> made_up_names(const std::vector<std::string> &known) {
    // One generator feeds everything below, so an added, dropped or reordered draw changes the
    // names after it and with them the digests. mt19937 gives the same numbers on every platform
    // and a plain remainder keeps that, while the standard distributions may differ between
    // libraries.
    std::mt19937 rng(20261214);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Writes only the lowest digits of v, so a value that is too wide loses its top: 0x1F600 in
    // four digits becomes F600. About one call in five writes lower-case digits.
    auto hex = [&](unsigned long v, int digits) {
        static const char upper[] = "0123456789ABCDEF", lower[] = "0123456789abcdef";
        const char *set = pick(5) == 0 ? lower : upper;
        std::string s;
        for (int i = digits - 1; i >= 0; --i) s += set[(v >> (4 * i)) & 0xF];
        return s;
    };
    // values from the ranges the tables and the ligature expansion care about
    auto value = [&]() -> unsigned long {
        static const unsigned long bases[] = {0x0000, 0x00A0, 0x0370, 0x2000, 0xD800,
                                              0xDC00, 0xF600, 0xF700, 0xFB00, 0xFFF0};
        if (pick(4) == 0) return rng() & 0xFFFF;
        // one pick per statement: the order of operands is the compiler's
        unsigned long base = bases[pick(sizeof bases / sizeof *bases)];
        return base + pick(0x100);
    };
    static const char *const suffixes[] = {".sc",   ".alt",     ".001",     "small",    "alt",
                                           "swash", "oldstyle", "superior", "inferior", "fitted",
                                           "text",  ".",        "Small"};
    std::vector<std::string> out;
    // The remainder picks the kind, so each of the seven kinds gets 600 names.
    for (int i = 0; i < 4200; ++i) {
        std::string n;
        switch (i % 7) {
        case 0: {
            n = "uni";
            size_t groups = 1 + pick(3);
            for (size_t g = 0; g < groups; ++g) n += hex(value(), 4);
            if (pick(8) == 0) n += "0";  // not a multiple of four digits
            break;
        }
        case 1: {
            int digits = 4 + static_cast<int>(pick(3));
            // The random range ends at 0x11FFFF, past 0x10FFFF, the last Unicode code point, so
            // names for impossible characters turn up too.
            unsigned long v = pick(3) == 0 ? rng() % 0x120000 : value();
            n = "u" + hex(v, digits);
            break;
        }
        case 2: {
            size_t k = pick(3);
            if (k == 0)
                n = "U" + hex(rng() % 0x120000, 8);
            else if (k == 1)
                n = "UNIC" + hex(value(), 4);
            else
                n = "CHU" + std::to_string(10000 + pick(90000));
            break;
        }
        case 3: {
            size_t parts = 2 + pick(4);
            for (size_t p = 0; p < parts; ++p) {
                // A double underscore leaves an empty part between two names.
                if (p) n += pick(10) == 0 ? "__" : "_";
                n += known[pick(known.size())];
            }
            break;
        }
        case 4:
            n = known[pick(known.size())];
            n += suffixes[pick(sizeof suffixes / sizeof *suffixes)];
            break;
        case 5: {
            n = known[pick(known.size())];
            size_t k = pick(3);
            // The new letter may equal the old one, which leaves a known name as it was. Names too
            // short for the first two edits get a number appended.
            if (k == 0 && !n.empty()) {
                size_t at = pick(n.size());
                n[at] = static_cast<char>('a' + pick(26));
            } else if (k == 1 && n.size() > 1)
                n.resize(n.size() - 1);
            else
                n += std::to_string(pick(100));
            break;
        }
        default: {
            // short letter-digit names as fonts make them up
            static const char *const stems[] = {"g", "cid", "glyph", "index", "afii", "a", "G"};
            n = stems[pick(sizeof stems / sizeof *stems)];
            n += std::to_string(pick(100000));
            break;
        }
        }
        out.push_back(n);
    }
    return out;
}

// Folds the counts, values and flags of the names, in order, into one 64-bit number by xor and
// multiply; overflow wraps. Bytes are taken by shifts, lowest first, so the result does not depend
// on the machine's byte order.
uint64_t digest_of(bas_core *core, const std::vector<std::string> &names, int flags) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint32_t x) {
        for (int b = 0; b < 4; ++b) {
            h ^= (x >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    std::array<int, BAS_CODELIST_MAX> v{}, f{};
    for (const std::string &n : names) {
        int k = zep_bas_resolve_glyphname(core, n.c_str(), flags, v.data(), f.data());
        // The count marks where one name's results end; without it, a value that moved from one
        // name to the next could go unnoticed.
        mix(static_cast<uint32_t>(k));
        for (int i = 0; i < k && i < BAS_CODELIST_MAX; ++i) {
            mix(static_cast<uint32_t>(v[static_cast<size_t>(i)]));
            mix(static_cast<uint32_t>(f[static_cast<size_t>(i)]));
        }
    }
    return h;
}

class GlyphNameSameResults : public core_fixture {};

TEST_F(GlyphNameSameResults, TableAndMadeUpNamesUnderEachFlagSet) {
    std::vector<std::string> names = table_names();
    // Ends the test early if the tables come back short. With no names, the remainder by
    // known.size() in made_up_names would divide by zero.
    ASSERT_GT(names.size(), 9000u);
    std::vector<std::string> extra = made_up_names(names);
    names.insert(names.end(), extra.begin(), extra.end());
    struct row {
        int flags;
        bool props;
        uint64_t digest;
    };
    const row rows[] = {
        {0x000, false, 0x208A6EF78A153A05ull}, {0x001, false, 0x296FC81D00C45988ull},
        {0x006, false, 0x3ABF06DA751D2847ull}, {0x01F, false, 0x222600E8117FAFC0ull},
        {0x41F, false, 0x91567D103C9E98D2ull}, {0x7FF, false, 0xD0B4F9F38733F70Aull},
        {0x1E0, false, 0xCC8C1E7ABDFB3185ull}, {0x41F, true, 0x55968152BC98B120ull},
    };
    for (const row &r : rows) {
        // The buffer stays on the core once it is made, so rows with props have to follow the rows
        // without it. It does change results: 0x41F has two different digests.
        if (r.props && !core->propsbuf) core->propsbuf = zep_bas_bs_new(core);
        uint64_t d = digest_of(core, names, r.flags);
        EXPECT_EQ(d, r.digest) << "flags 0x" << std::hex << r.flags
                               << (r.props ? " with properties" : "");
    }
}

// The resolver looks for '_' and '.' a word at a time: each at every place
// of names across the word sizes, and bytes that differ from them only in
// the top bit or the lowest one, which are neither.
TEST_F(GlyphNameSameResults, SeparatorsFoundAtEveryPlace) {
    std::array<int, BAS_CODELIST_MAX> v{}, f{};
    for (size_t len = 1; len <= 26; ++len) {
        for (size_t at = 0; at < len; ++at) {
            std::string n(len, 'q');
            // The trace number holds both counters: 1203 is length 12, place 3.
            SCOPED_TRACE(len * 100 + at);
            if (at > 0) {  // a leading '.' makes a special name
                n[at] = '.';
                zep_bas_resolve_glyphname(core, n.c_str(), 0, v.data(), f.data());
                EXPECT_TRUE(f[0] & BAS_GNV_SUFFIX) << n;
            }
            if (len > 1) {
                n[at] = '_';
                int k = zep_bas_resolve_glyphname(core, n.c_str(), BAS_GNR_LIGATURES, v.data(),
                                                  f.data());
                // An underscore at either end leaves a single non-empty part, so qq_qq gives two
                // values but _qqqq and qqqq_ give one.
                bool two_parts = at > 0 && at + 1 < len;
                EXPECT_EQ((f[0] & BAS_GNV_LIGATURE_NAME) != 0, two_parts) << n;
                EXPECT_EQ(k, two_parts ? 2 : 1) << n;
            }
            // 0xAE and 0xDF are '.' (0x2E) and '_' (0x5F) with the top bit set; '/' (0x2F) and '^'
            // (0x5E) differ from them in the lowest bit.
            for (char near : {'\xAE', '\xDF', '/', '^', '\x2F', '\x5E'}) {
                n[at] = near;
                zep_bas_resolve_glyphname(core, n.c_str(), 0x7, v.data(), f.data());
                EXPECT_EQ(f[0] & (BAS_GNV_SUFFIX | BAS_GNV_LIGATURE_NAME), 0) << int(near);
            }
        }
    }
}

}  // namespace
