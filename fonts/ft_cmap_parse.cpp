// The CMap file parser: a single pass over the PostScript tokens that
// interprets the CMap operators and skips everything else; entering Unicode
// mappings; sorting the tables once the file is read.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_scan.h"
#include "core/bas_strutil.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"

namespace {

using namespace zep_bas_detail;

// A word's place in this list fixes its token class, BAS_SCN_KEYWORD_FIRST plus the index.
// Inserting a word shifts the classes of those after it; the K_ constants follow, but the checks
// below must be adapted.
constexpr const char *ps_words[] = {
    "abs", "add", "and", "array", "atan", "begin", "beginbfchar", "beginbfrange", "begincidchar",
    "begincidrange", "begincmap", "begincodespacerange", "beginnotdefchar", "beginnotdefrange",
    "beginrearrangedfont", "beginusematrix", "bitshift", "ceiling", "copy", "cos", "cvi", "cvr",
    "currentdict", "def", "defineresource", "dict", "div", "dup", "eexec", "end", "endbfchar",
    "endbfrange", "endcidchar", "endcidrange", "endcmap", "endcodespacerange", "endnotdefchar",
    "endnotdefrange", "endrearrangedfont", "endusematrix", "eq", "exch", "exp", "false", "findresource",
    "floor", "for", "ge", "get", "getinterval", "gt", "idiv", "if", "ifelse", "index", "le", "ln", "log",
    "lt", "mod", "mul", "ne", "neg", "not", "or", "pop", "put", "putinterval", "readonly", "roll",
    "round", "sin", "sqrt", "sub", "true", "truncate", "usecmap", "usefont", "xor"};
constexpr int ps_nwords = static_cast<int>(sizeof ps_words / sizeof ps_words[0]);
static_assert(ps_nwords == 79);

// The rows handed to the scanner, built at compile time from ps_words so that both agree. An empty
// row closes the list and is not counted in ps_nwords.
struct ps_keytable {
    bas_keyword rows[ps_nwords + 1];
    constexpr ps_keytable() : rows() {
        for (int i = 0; i < ps_nwords; ++i) rows[i] = {ps_words[i], BAS_SCN_KEYWORD_FIRST + i};
        rows[ps_nwords] = {nullptr, 0};
    }
};
constexpr ps_keytable ps_keyword_list;

// Gives the token class of a word, or -1 if it is not listed. The loop stops at the first
// difference or at the end of the listed word, so the final test matches only if both end
// together: "begin" does not match "beginbfchar", as one has its end where the other has a b.
constexpr int kw(const char *w) {
    for (int i = 0; i < ps_nwords; ++i) {
        const char *a = ps_words[i];
        int k = 0;
        while (a[k] && a[k] == w[k]) ++k;
        if (a[k] == w[k]) return BAS_SCN_KEYWORD_FIRST + i;
    }
    return -1;
}

constexpr int K_BEGINBFCHAR = kw("beginbfchar"), K_BEGINBFRANGE = kw("beginbfrange"),
              K_BEGINCIDCHAR = kw("begincidchar"), K_BEGINCIDRANGE = kw("begincidrange"),
              K_BEGINNOTDEFCHAR = kw("beginnotdefchar"), K_BEGINNOTDEFRANGE = kw("beginnotdefrange"),
              K_ENDCMAP = kw("endcmap"), K_USECMAP = kw("usecmap");
// Pins the numbering: "beginbfchar" has index 6 and "usecmap" index 76, so both values hold only
// while the first keyword class is 14.
static_assert(K_USECMAP == 90 && K_BEGINBFCHAR == 20);

// Stated limits on the Unicode mappings of one CMap: the entries as written
// (a bfrange is one), the UTF-16 units they hold, and the codes they expand
// to once flattened (a bfrange covers up to 65536).
constexpr uint32_t MAX_UNIDEFS = 1u << 20;
// With the entry limit of 1048576, this allows eight units per mapping on average.
constexpr uint32_t MAX_UNIUNITS = 1u << 23;

// The reverse of kw, for error messages; a class outside the keywords gives an empty string, not
// null.
const char *keyword_of(int cls) {
    return cls >= BAS_SCN_KEYWORD_FIRST && cls < BAS_SCN_KEYWORD_FIRST + ps_nwords
               ? ps_words[cls - BAS_SCN_KEYWORD_FIRST]
               : "";
}

// Reads a code with the high byte first, so the bytes 81 40 give 0x8140. Of a longer string the
// first four bytes count, and an empty one gives 0.
inline uint32_t be_code(const unsigned char *p, size_t n) {
    if (n > 4) n = 4;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Reaching a limit is not an error: the mapping is dropped, and the flag keeps the warning to one
// per CMap.
void cap_unidefs(bas_core *core, fnt_cmap *c) {
    if (!c->pending_capped) cmap_warn(core, FNT_E_CMAP_OFFSET_ILLEGAL, c->name, 0, 0);
    c->pending_capped = 1;
}

// Appends one Unicode mapping (codes first..last) to the pending list of its table.
void add_udef(bas_core *core, fnt_cmap *c, fnt_cmap_tab<fnt_cmap_udef> &t, uint32_t first, uint32_t last,
              const int *v, int n, uint16_t how) {
    // The entry limit covers both pending lists together, since they share one units table and one
    // budget later on.
    if (c->pending_single.count + c->pending_range.count >= MAX_UNIDEFS ||
        c->pending_units.count + static_cast<uint32_t>(n) > MAX_UNIUNITS) {
        cap_unidefs(core, c);
        return;
    }
    // Space for units and entry is obtained before any count changes, so an error raised in
    // between would leave no half-written mapping.
    cmap_tab_reserve(core, c->pending_units, static_cast<uint32_t>(n));
    cmap_tab_reserve(core, t, 1);
    fnt_cmap_udef &d = t.p[t.count++];
    // The entry refers to its units by index, which stays right when the units table grows and
    // moves. The order number, shared by both lists, records the sequence in the file, and flatten
    // uses it to let the later mapping win.
    d = {first, last, c->pending_order++, c->pending_units.count, static_cast<uint16_t>(n), how};
    for (int i = 0; i < n; ++i) c->pending_units.p[c->pending_units.count++] = static_cast<uint16_t>(v[i]);
}

// Expands values through the ligature tables into at most FNT_CMAP_UVMAX UTF-16 units.
int resolve_all(bas_core *core, const fnt_cmap *c, const int *in, int n, int *out) {
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int r[BAS_CODELIST_MAX];
        // One value may become several here: a ligature such as fi can turn into its letters, as
        // the flags demand.
        const int k = zep_bas_resolve_ligatures(core, in[i], c->ligflags, r, nullptr);
        int u[2 * BAS_CODELIST_MAX];
        int m = 0;
        for (int j = 0; j < k; ++j) {
            if (r[j] >= 0x10000 && r[j] <= 0x10FFFF) {
                // Splits a value beyond the BMP: 0x1F600 less 0x10000 is 0xF600, whose upper bits
                // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
                u[m++] = 0xD800 + ((r[j] - 0x10000) >> 10);
                u[m++] = 0xDC00 + ((r[j] - 0x10000) & 0x3FF);
            } else {
                u[m++] = r[j] & 0xFFFF;
            }
        }
        // A value goes in with all its units or not at all, so neither a surrogate pair nor an
        // expanded ligature is cut in the middle; whatever follows it is dropped too.
        if (total + m > FNT_CMAP_UVMAX) break;
        for (int j = 0; j < m; ++j) out[total++] = u[j];
    }
    return total;
}

// State of one parse. The scanner belongs to the parser, while the CMap, the stack and the name
// are borrowed. The methods share one current token, whose class is in cls: an entry method finds
// its first token already read and leaves on its last. A false result means the error message is
// set and the parse must end.
struct parser {
    bas_core *core;
    fnt_cmapstack *stack;
    fnt_cmap *c;
    const char *name;
    int kind;
    bas_scn *scn = nullptr;
    int cls = 0;
    // The latest name token, which serves as the operand of a following usecmap.
    char lastname[257] = {0};
    bool have_name = false;
    bool used = false;
    bool surplus_warned = false;

    // Reached with a scanner still set only when an error is raised through the parse;
    // fnt_parse_cmap deletes it and clears the pointer otherwise.
    ~parser() {
        if (scn) zep_bas_scn_delete(scn);
    }
    int next() { return cls = zep_bas_scn_ntok(scn); }
    // Position for messages: one before the scanner's current place, but not below 0.
    long long offset() const {
        const size_t p = zep_bas_scn_cpos(scn);
        return static_cast<long long>(p ? p - 1 : 0);
    }
    const unsigned char *sval() { return reinterpret_cast<const unsigned char *>(zep_bas_scn_sval(scn)); }
    // For a string token the scanner's integer value is the length in bytes, so this has a meaning
    // only while cls is BAS_SCN_STRING. Strings may contain zero bytes, so strlen would not do.
    size_t slen() const { return static_cast<size_t>(zep_bas_scn_ival(scn)); }
    // Always false, so that a method can report and leave in one statement.
    bool fail(int errnum, const char *op = nullptr) {
        cmap_errmsg(core, errnum, name, offset(), op);
        return false;
    }

    bool run();
    bool usecmap();
    bool cid_entry(int op);
    bool bfchar_entry();
    bool bfrange_entry(int endop, bool *ended);
    void ordering(const char *word);
};

// Turns the Ordering string into the number of the character collection. The spelling expected
// depends on the kind of CMap: "Japan1" in a code-to-CID map and "Adobe_Japan1_UCS2" in a
// CID-to-Unicode map both give 1.
void parser::ordering(const char *w) {
    static const bas_keyword kind0[] = {{"Japan1", 1}, {"GB1", 2}, {"CNS1", 3}, {"Korea1", 4},
                                        {"KR", 5},     {"Identity", 6}, {nullptr, 0}};
    static const bas_keyword kind1[] = {{"Adobe_Japan1_UCS2", 1}, {"Adobe_GB1_UCS2", 2},
                                        {"Adobe_CNS1_UCS2", 3},   {"Adobe_Korea1_UCS2", 4},
                                        {"Adobe_KR_UCS2", 5},     {nullptr, 0}};
    static const bas_keyword kind2[] = {{"UCS", 0}, {nullptr, 0}};
    const bas_keyword *t = kind == fnt_code2cid ? kind0 : kind == fnt_cid2unicode ? kind1 : kind2;
    // Stays 7 when no word of the table matches.
    int code = 7;
    for (; t->word; ++t)
        if (std::strcmp(t->word, w) == 0) {
            code = t->code;
            break;
        }
    c->charcoll = code;
}

// Loads the parent CMap and links it by its stack index. Text supplied by the caller is preferred
// to a lookup by name.
bool parser::usecmap() {
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tUse CMap \"%s\"\n", have_name ? lastname : "");
    // one parent per CMap; a second usecmap would parse a parent again and again
    if (used) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
    used = true;
    int index;
    if (c->usecmap_data && c->usecmap_length) {
        // The parent inherits the owner, so names inside it are restricted in the same way. It
        // gets no usecmap text of its own, so this route cannot go on a second time.
        index = zep_fnt_load_embedded_cmap(stack, c->usecmap_name ? c->usecmap_name : "",
                                           reinterpret_cast<const char *>(c->usecmap_data),
                                           static_cast<size_t>(c->usecmap_length), nullptr, nullptr, 0,
                                           c->owner);
    } else {
        // In "/H usecmap" the name comes before the operator; without any earlier name there is
        // nothing to look up.
        if (!have_name) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
        // names from a document's data only among the predefined ones
        index = c->owner ? zep_fnt_load_cmap(stack, lastname, kind) : load_cmap_trusted(stack, lastname, kind);
        // The record owns its copy of the name, so an earlier one is freed before it is replaced.
        if (c->usecmap_name) zep_bas_free(core, c->usecmap_name);
        c->usecmap_name = zep_bas_strdup(core, lastname);
    }
    // No call of fail here: it would replace the message of the loader with a less exact one.
    if (index < 0) return false;
    c->parent = index;
    return true;
}

// Reads one entry of a cidchar, cidrange, notdefchar or notdefrange block. Syntax errors end the
// parse, whereas an entry whose numbers are out of range is skipped and the result is still true.
bool parser::cid_entry(int op) {
    const bool range = op == K_BEGINCIDRANGE || op == K_BEGINNOTDEFRANGE;
    const bool notdef = op == K_BEGINNOTDEFCHAR || op == K_BEGINNOTDEFRANGE;
    if (cls != BAS_SCN_STRING) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
    unsigned char lo[16], hi[16];
    const size_t lolen = slen();
    // Copied before the next token is read, since sval refers to the current token. At most 16
    // bytes are kept, but lolen keeps the full length for the tests below.
    std::memcpy(lo, sval(), std::min<size_t>(lolen, 16));
    size_t hilen = lolen;
    if (range) {
        if (next() != BAS_SCN_STRING) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
        hilen = slen();
        // Both ends need the same length, because the length selects the table the range goes
        // into.
        if (hilen != lolen) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
        std::memcpy(hi, sval(), std::min<size_t>(hilen, 16));
    }
    if (next() != BAS_SCN_INT || zep_bas_scn_ival(scn) < 0) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
    const int cid = zep_bas_scn_ival(scn);
    const int n = static_cast<int>(lolen);
    if (!range) {
        if (cid > 0xFFFF) {
            cmap_warn(core, FNT_E_CMAP_OFFSET_ILLEGAL, name, offset(), 0);
            return true;
        }
        // Single notdef codes go into the same table as ordinary ones.
        fnt_insert_cmap_code_entry(core, lo, nullptr, n, cid, c);
        return true;
    }
    // Codes of other lengths have no table; their CID still counts for the highest one.
    if (n < 1 || n > 4) {
        if (cid > c->highest_cid) c->highest_cid = cid;
        return true;
    }
    const uint32_t first = be_code(lo, lolen), last = be_code(hi, hilen);
    // notdef ranges give one CID to every code, cid ranges consecutive ones
    const uint64_t top = notdef ? uint64_t(cid) : uint64_t(cid) + (last - first);
    // With <8140> <817E> 633 the last CID is 633 + 62 = 695, which is in range. For reversed ends
    // the subtraction above wraps, but the first test catches that case whatever top is.
    if (last < first || top > 0xFFFF) {
        cmap_warn(core, FNT_E_CMAP_OFFSET_ILLEGAL, name, offset(), 0);
        return true;
    }
    // The shared function stores a range in the notdef tables, so CID ranges have to be entered
    // directly below.
    if (notdef) {
        fnt_insert_cmap_code_entry(core, lo, hi, n, cid, c);
        return true;
    }
    fnt_cmap_tab<fnt_cmap_range> &t = c->ranges[n - 1];
    if (t.count >= CMAP_MAX_ENTRIES) {
        cmap_warn(core, FNT_E_CMAP_OFFSET_ILLEGAL, name, offset(), 0);
        return true;
    }
    cmap_tab_reserve(core, t, 1);
    t.p[t.count++] = {first, last, static_cast<uint16_t>(cid)};
    // The end of the range counts here, not the CID written in the file.
    if (static_cast<int>(top) > c->highest_cid) c->highest_cid = static_cast<int>(top);
    return true;
}

bool parser::bfchar_entry() {
    if (cls != BAS_SCN_STRING || slen() < 1) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
    // Taken before next(), which replaces the current string.
    const uint32_t code = be_code(sval(), slen());
    if (next() != BAS_SCN_STRING || slen() < 1) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
    fnt_insert_cmap_bfchar_entry(core, code, sval(), slen(), nullptr, 0, c);
    return true;
}

// Reads one bfrange entry: two codes, followed by an array of strings or by one string whose last
// unit steps with the code. ended tells run that the block's end operator has been consumed.
bool parser::bfrange_entry(int endop, bool *ended) {
    if (cls != BAS_SCN_STRING || slen() < 1) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
    const uint32_t lo = be_code(sval(), slen());
    if (next() != BAS_SCN_STRING || slen() < 1) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
    const uint32_t hi = be_code(sval(), slen());
    next();
    if (cls == BAS_SCN_LBRACKET) {
        // With reversed ends the array is read for the one code lo, so exactly one string is
        // expected.
        const uint32_t top = std::max(lo, hi);
        // The counter has 64 bits since top may be 0xFFFFFFFF, which a 32-bit counter could not
        // pass.
        for (uint64_t code = lo; code <= top; ++code) {
            if (next() != BAS_SCN_STRING || slen() < 1) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
            // An array gives separate mappings, so they go to the single table like bfchar
            // entries.
            fnt_insert_cmap_bfchar_entry(core, static_cast<uint32_t>(code), sval(), slen(), nullptr, 0, c);
        }
        if (next() != BAS_SCN_RBRACKET) return fail(FNT_E_CMAP_OFFSET_ILLEGAL);
        return true;
    }
    // The block ends after two codes without a value. Unless run hears of it, it would read on and
    // take the following tokens for entries.
    if (cls == endop) {
        *ended = true;
        return true;
    }
    if (cls != BAS_SCN_STRING) return true;  // skipped silently
    const size_t len = slen();
    // The target must consist of whole UTF-16 units; otherwise this entry is skipped and the parse
    // goes on.
    if (len == 0 || len % 2) {
        cmap_warn(core, FNT_E_TOUNICODE_CMAP_ILLEGAL_UNICODE_SEQUENCE_UTF, name, 0, 0);
        return true;
    }
    if (hi < lo) {
        char cut[257];
        zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", name);
        zep_bas_warn(core, FNT_E_TOUNICODE_CMAP_ILLEGAL_CIDS, static_cast<const char *>(cut),
                     static_cast<long long>(lo), static_cast<long long>(hi));
        return true;
    }
    const unsigned char *d = sval();
    int units[FNT_CMAP_UVMAX];
    int m = static_cast<int>(len / 2);
    if (m > FNT_CMAP_UVMAX) {
        char cut[257];
        zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", name);
        zep_bas_warn(core, FNT_E_TOUNICODE_CMAP_ILLEGAL_UNICODE_SEQUENCE_UNICODES, static_cast<const char *>(cut), FNT_CMAP_UVMAX_TEXT);
        m = FNT_CMAP_UVMAX;
    }
    for (int i = 0; i < m; ++i) units[i] = (d[2 * i] << 8) | d[2 * i + 1];
    // May shorten the list, so the unit that steps is determined after it.
    if (m > 1) m = fnt_postprocess_unicodelist(units, m);
    // The last unit is the one that counts up over the range; those before it are the same for
    // every code.
    const int base = units[m - 1];
    // a low surrogate may advance within its block; anything else stops
    // before leaving the BMP or entering the surrogates
    const bool low = m > 1 && base >= 0xDC00 && base <= 0xDFFF;
    // Highest value the last unit may reach: 0x0041 may go up to 0xD7FF and 0xE000 up to 0xFFFF. A
    // lone surrogate gets a top below itself, so nothing fits.
    const int top = low ? 0xDFFF : base >= 0xD800 && base <= 0xDFFF ? base - 1 : base < 0xD800 ? 0xD7FF : 0xFFFF;
    // Computed in 64 bits, as the full range from 0 to 0xFFFFFFFF has one code more than 32 bits
    // can count.
    const uint64_t n = uint64_t(hi) - lo + 1;
    // For <0000> <FFFF> <0000>, n is 65536 but only the 55296 values up to D7FF fit; the other
    // 10240 codes remain unmapped.
    const uint64_t fits = std::min<uint64_t>(n, top >= base ? uint64_t(top - base) + 1 : 0);
    if (fits) {
        // kept as one range: overlapping ranges are resolved before any code is expanded
        const int k = m == 1 ? 1 : m;
        // A single value is passed through the ligature tables later, once its step is known; a
        // longer target is taken as it was written.
        add_udef(core, c, c->pending_range, lo, lo + static_cast<uint32_t>(fits - 1), units, k,
                 m == 1 ? FNT_CMAP_UDEF_STEP | FNT_CMAP_UDEF_RESOLVE : FNT_CMAP_UDEF_STEP);
    }
    // The warning also covers a range that was kept in part.
    if (fits < n) {
        char cut[257];
        zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", name);
        zep_bas_warn(core, FNT_E_TOUNICODE_CMAP_ILLEGAL_CIDS, static_cast<const char *>(cut),
                     static_cast<long long>(lo), static_cast<long long>(hi));
    }
    return true;
}

// The main loop. It ends successfully at endcmap or at the end of the text, so a CMap without
// endcmap is accepted. Tokens that mean nothing here, such as strings or dictionary operators,
// fall through and are ignored.
bool parser::run() {
    int count = 0;
    for (;;) {
        next();
        switch (cls) {
        case BAS_SCN_INT:
            // Remembered because the number of entries stands before the operator, as in "2
            // beginbfchar".
            count = zep_bas_scn_ival(scn);
            zep_bas_logg_cond(core, 5, bas_lc_encoding, "\t\tinteger: %d\n", count);
            continue;
        case BAS_SCN_NAME: {
            zep_bas_snprintf_cut(core, lastname, sizeof lastname, "%s", zep_bas_scn_sval(scn));
            have_name = true;
            // Only for the comparisons: a longer name is cut to 15 characters, which cannot make
            // it equal to one of the shorter words tested.
            char key[16];
            zep_bas_snprintf_cut(core, key, sizeof key, "%s", lastname);
            if (std::strcmp(key, "Registry") == 0) {
                // The value is read ahead here; a token of another type is consumed and dropped.
                if (next() == BAS_SCN_STRING)
                    zep_bas_logg_cond(core, 2, bas_lc_encoding, "\t\tRegistry: \"%s\"\n", zep_bas_scn_sval(scn));
            } else if (std::strcmp(key, "Ordering") == 0) {
                if (next() == BAS_SCN_STRING) {
                    ordering(zep_bas_scn_sval(scn));
                    zep_bas_logg_cond(core, 2, bas_lc_encoding, "\t\tOrdering: \"%s\"\n", zep_bas_scn_sval(scn));
                }
            } else if (std::strcmp(key, "Supplement") == 0) {
                if (next() == BAS_SCN_INT) {
                    c->supplement = zep_bas_scn_ival(scn);
                    zep_bas_logg_cond(core, 2, bas_lc_encoding, "\t\tSupplement: %d\n", c->supplement);
                }
            }
            continue;
        }
        case BAS_SCN_EOF:
            return true;
        case 0:
        case BAS_SCN_BAD:
            cmap_warn(core, FNT_E_CMAP_OFFSET_ILLEGAL, name, offset(), 0);
            continue;
        default:
            break;
        }
        // Whatever follows endcmap is not read.
        if (cls == K_ENDCMAP) return true;
        if (cls == K_USECMAP) {
            if (!usecmap()) return false;
            continue;
        }
        const int op = cls;
        // Each opening operator has its own closing one, and another block's closing operator does
        // not end this block.
        int endop;
        if (op == K_BEGINBFCHAR || op == K_BEGINBFRANGE || op == K_BEGINCIDCHAR || op == K_BEGINCIDRANGE ||
            op == K_BEGINNOTDEFCHAR || op == K_BEGINNOTDEFRANGE)
            endop = kw(op == K_BEGINBFCHAR      ? "endbfchar"
                       : op == K_BEGINBFRANGE   ? "endbfrange"
                       : op == K_BEGINCIDCHAR   ? "endcidchar"
                       : op == K_BEGINCIDRANGE  ? "endcidrange"
                       : op == K_BEGINNOTDEFCHAR ? "endnotdefchar"
                                                 : "endnotdefrange");
        else
            continue;
        // Unicode blocks belong in every kind of map except code to CID, and CID blocks only in
        // that one.
        const bool bf = op == K_BEGINBFCHAR || op == K_BEGINBFRANGE;
        if (bf != (kind != fnt_code2cid)) {
            // In document data the wrong kind of block is an error that ends the parse.
            if (c->owner) return fail(FNT_E_CMAP_OFFSET_OPERATOR_EXPECTED, keyword_of(op));
            // resource files that mix both kinds: the other kind's blocks
            // are skipped by the main loop
            char cut[257];
            zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", name);
            zep_bas_warn(core, FNT_E_CMAP_OFFSET_OPERATOR_EXPECTED, static_cast<const char *>(cut), offset(),
                         keyword_of(op));
            continue;
        }
        const int n = count;
        if (n < 0) continue;  // contents skipped by the main loop
        // the count is a hint: writers that undercount are common, and the
        // block's end operator is what ends it (warned once per CMap)
        for (int i = 0;; ++i) {
            next();
            // There is no end condition in the loop itself. It still terminates at the end of the
            // text, because the entry methods fail on a token that is not a string.
            if (cls == endop) break;
            // Under "1 beginbfchar" with two entries, the warning comes at i = 1, and the second
            // entry is taken all the same.
            if (i == n && !surplus_warned) {
                surplus_warned = true;
                char cut[257];
                zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", name);
                zep_bas_warn(core, FNT_E_CMAP_OFFSET_OPERATOR_FOUND, static_cast<const char *>(cut), offset(),
                             keyword_of(endop));
            }
            bool ok, ended = false;
            if (op == K_BEGINBFCHAR) ok = bfchar_entry();
            else if (op == K_BEGINBFRANGE) ok = bfrange_entry(endop, &ended);
            else ok = cid_entry(op);
            if (!ok) return false;
            // The end operator was already read by bfrange_entry, so it must not be awaited again.
            if (ended) break;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void fnt_insert_cmap_code_entry(bas_core *core, const unsigned char *first, const unsigned char *last,
                                int length, int cid, fnt_cmap *cmap) {
    // Stores a single code when last is null, and otherwise a notdef range. Both pointers must
    // give length bytes. Input that does not fit is ignored without a message, so callers that
    // want a warning test beforehand.
    if (cid < 0 || cid > 0xFFFF) return;
    // Updated before the length is tested, so a CID counts even if its code cannot be stored.
    if (cid > cmap->highest_cid) cmap->highest_cid = cid;
    if (length < 1 || length > 4) return;
    const uint32_t a = be_code(first, static_cast<size_t>(length));
    if (last) {
        // a notdef range: kept as a range however many codes it covers
        const uint32_t b = be_code(last, static_cast<size_t>(length));
        if (b < a) return;
        // The tables are separated by code length, as <41> and <0041> are different codes with the
        // same number.
        fnt_cmap_tab<fnt_cmap_range> &t = cmap->notdefs[length - 1];
        if (t.count >= CMAP_MAX_ENTRIES) return;
        cmap_tab_reserve(core, t, 1);
        t.p[t.count++] = {a, b, static_cast<uint16_t>(cid)};
        return;
    }
    fnt_cmap_tab<fnt_cmap_code> &t = cmap->codes[length - 1];
    if (t.count >= CMAP_MAX_ENTRIES) return;
    cmap_tab_reserve(core, t, 1);
    t.p[t.count++] = {a, static_cast<uint16_t>(cid)};
}

// Enters the mapping of one code. The target comes as big-endian bytes or, when length is 0, as
// count values. It is tidied and expanded here, then put on the pending list; lookups see it after
// zep_fnt_finish_cmap.
void fnt_insert_cmap_bfchar_entry(bas_core *core, uint32_t code, const unsigned char *bytes, size_t length,
                                  const int *values, int count, fnt_cmap *cmap) {
    int v[FNT_CMAP_UVMAX];
    int n = 0;
    char cut[257];
    zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", cmap->name ? cmap->name : "");
    if (length == 0) {
        if (count > FNT_CMAP_UVMAX) {
            zep_bas_warn(core, FNT_E_TOUNICODE_CMAP_ILLEGAL_UNICODE_SEQUENCE_UNICODES, static_cast<const char *>(cut), FNT_CMAP_UVMAX_TEXT);
            count = FNT_CMAP_UVMAX;
        }
        for (int i = 0; i < count; ++i) v[n++] = values[i] & 0xFFFF;
    } else if (length == 1) {
        // A target of one byte is no complete UTF-16 unit; it is accepted as the value itself,
        // with a warning: <41> gives U+0041.
        char hex[3];
        zep_bas_snprintf(core, hex, sizeof hex, "%02X", bytes[0]);
        zep_bas_warn(core, FNT_E_TOUNICODE_CMAP_BROKEN_MAPPING_CID_SINGLE, static_cast<const char *>(cut),
                     static_cast<long long>(code), static_cast<const char *>(hex));
        v[n++] = bytes[0];
    } else {
        size_t units = length / 2;  // an odd last byte is dropped
        if (units > FNT_CMAP_UVMAX) {
            zep_bas_warn(core, FNT_E_TOUNICODE_CMAP_ILLEGAL_UNICODE_SEQUENCE_UNICODES, static_cast<const char *>(cut), FNT_CMAP_UVMAX_TEXT);
            units = FNT_CMAP_UVMAX;
        }
        for (size_t i = 0; i < units; ++i) v[n++] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    }
    // An empty target leaves the code unmapped.
    if (n == 0) return;
    if (n > 1) n = fnt_postprocess_unicodelist(v, n);
    int out[FNT_CMAP_UVMAX];
    const int k = resolve_all(core, cmap, v, n, out);
    // Flags 0, since ligatures are resolved already: expand_udef then copies the units without
    // stepping or expanding them again.
    add_udef(core, cmap, cmap->pending_single, code, code, out, k, 0);
}

// Tidies a target sequence in place and gives its new length, at least 1. A trailing run of spaces
// and U+FFFD becomes one space, trailing soft hyphens go, U+FFFD inside is removed and other white
// space inside becomes 0x20. If nothing is left, a soft hyphen stands for the sequence. values
// needs room for one element even when count is 0.
int fnt_postprocess_unicodelist(int *values, int count) {
    if (count <= 0) {
        values[0] = 0xAD;
        return 1;
    }
    auto space = [](int u) { return u == 0xFFFD || u_isUWhiteSpace(u); };
    int n = count, i = count;
    bool nbsp = false, shy = false;
    // Walks back over the trailing run; i ends as the number of values before it.
    while (i > 0 && space(values[i - 1])) {
        if (values[i - 1] == 0xA0) nbsp = true;
        --i;
    }
    if (i > 0 && values[i - 1] == 0xAD) shy = true;
    if (i < n) {
        if (i > 0) {
            // One no-break space in the run is enough to make the replacement one: 0041 00A0 0020
            // becomes 0041 00A0.
            values[i] = nbsp ? 0xA0 : 0x20;
            n = i + 1;
        } else if (values[0] == 0xFFFD) {
            // The whole sequence is a run that starts with U+FFFD, so it counts as empty and ends
            // as a soft hyphen.
            n = 0;
        } else {
            values[0] = nbsp ? 0xA0 : 0x20;
            n = 1;
        }
    }
    // the space that replaced a trailing run keeps its kind
    const int tail = i > 0 && i < count && n == i + 1 ? 1 : 0;
    // Takes effect when the soft hyphens are the very end: 0066 00AD becomes 0066. After a
    // replaced run the last value is a space, so the loop stops at once.
    if (shy)
        while (n > 0 && values[n - 1] == 0xAD) --n;
    if (n >= 2) {
        int k = 0;
        for (int j = 0; j < n; ++j) {
            if (values[j] == 0xFFFD) continue;
            // k does not overtake j, so the list can be compacted in place. Excluding the tail
            // keeps a no-break space at the end from turning into 0x20.
            values[k++] = j < n - tail && u_isUWhiteSpace(values[j]) ? 0x20 : values[j];
        }
        n = k;
    }
    if (n == 0) {
        values[0] = 0xAD;
        return 1;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Sorting after the parse

namespace {

// A code with its place in the table. std::sort does not keep equal elements in their order, so
// the place is part of the key.
struct keyed_code {
    uint32_t code;
    uint32_t order;
    uint16_t cid;
};
// The same for ranges; order also decides which of several overlapping ranges is the latest.
struct keyed_range {
    uint32_t first;
    uint32_t last;
    uint32_t order;
    uint16_t cid;
};

// scoped core memory
struct tmp_block : bas_mem<void> {
    // At least one element is requested, so an empty table does not ask for a block of size 0. The
    // block is freed at the end of its scope, also when an error is raised.
    tmp_block(bas_core *c, size_t n, size_t size)
        : bas_mem<void>(c, zep_bas_malloc_impl(c, zep_bas_size_mul(c, n ? n : 1, size, "fnt_cmap"), "fnt_cmap")) {}
};

// Puts codes into strictly ascending order and drops duplicates.
void sort_codes(bas_core *core, fnt_cmap_tab<fnt_cmap_code> &t) {
    bool sorted = true;
    // Equal neighbours count as unsorted, so a table with duplicates does not leave early.
    for (uint32_t i = 1; i < t.count && sorted; ++i) sorted = t.p[i - 1].code < t.p[i].code;
    if (sorted) return;
    tmp_block b(core, t.count, sizeof(keyed_code));
    auto *k = static_cast<keyed_code *>(b.get());
    for (uint32_t i = 0; i < t.count; ++i) k[i] = {t.p[i].code, i, t.p[i].cid};
    std::sort(k, k + t.count, [](const keyed_code &a, const keyed_code &b2) {
        return a.code != b2.code ? a.code < b2.code : a.order < b2.order;
    });
    uint32_t n = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        // Equal codes are neighbours in file order by now, and all but the last are passed over:
        // if 0x20 maps to 1 and later to 5, then 5 remains. Writing into t is possible because k
        // holds copies.
        if (i + 1 < t.count && k[i + 1].code == k[i].code) continue;  // a later one wins
        t.p[n++] = {k[i].code, k[i].cid};
    }
    t.count = n;
}

// constant: every code of a range gives its one CID (notdef ranges)
void sort_ranges(bas_core *core, fnt_cmap_tab<fnt_cmap_range> &t, bool constant) {
    bool fine = true;
    // The common case of a file already in order, which needs no extra memory.
    for (uint32_t i = 1; i < t.count && fine; ++i) fine = t.p[i - 1].last < t.p[i].first;
    if (fine) return;
    const uint32_t n = t.count;
    tmp_block b(core, n, sizeof(keyed_range));
    auto *k = static_cast<keyed_range *>(b.get());
    for (uint32_t i = 0; i < n; ++i) k[i] = {t.p[i].first, t.p[i].last, i, t.p[i].cid};
    std::sort(k, k + n, [](const keyed_range &a, const keyed_range &b2) {
        return a.first != b2.first ? a.first < b2.first : a.order < b2.order;
    });
    bool overlap = false;
    // With the ranges sorted by first, comparing neighbours is enough: if no neighbours overlap,
    // no two ranges do.
    for (uint32_t i = 1; i < n && !overlap; ++i) overlap = k[i - 1].last >= k[i].first;
    if (!overlap) {
        for (uint32_t i = 0; i < n; ++i) t.p[i] = {k[i].first, k[i].last, k[i].cid};
        return;
    }
    // Overlaps: a sweep over the boundaries; at each point the latest
    // definition covering it wins (a heap of active ranges by order).
    tmp_block bb(core, 2 * size_t(n), sizeof(uint64_t));
    auto *bounds = static_cast<uint64_t *>(bb.get());
    // Every range contributes its start and the place after its end. Between two adjacent
    // boundaries the set of covering ranges does not change, so one winner holds for the whole
    // piece. 64 bits are needed because the place after 0xFFFFFFFF is used.
    for (uint32_t i = 0; i < n; ++i) {
        bounds[2 * i] = k[i].first;
        bounds[2 * i + 1] = uint64_t(k[i].last) + 1;
    }
    std::sort(bounds, bounds + 2 * size_t(n));
    const size_t nb = static_cast<size_t>(std::unique(bounds, bounds + 2 * size_t(n)) - bounds);
    tmp_block hb(core, n, sizeof(uint32_t));
    auto *heap = static_cast<uint32_t *>(hb.get());  // indexes into k
    size_t hn = 0;
    // The standard heap functions keep the largest element on top, here the range with the highest
    // order number.
    auto later = [&](uint32_t a, uint32_t b2) { return k[a].order < k[b2].order; };
    // 2n boundaries enclose at most 2n - 1 pieces, so this cannot overflow.
    tmp_block ob(core, 2 * size_t(n), sizeof(fnt_cmap_range));
    auto *out = static_cast<fnt_cmap_range *>(ob.get());
    size_t on = 0;
    uint32_t next = 0;
    for (size_t j = 0; j + 1 < nb; ++j) {
        const uint64_t from = bounds[j], to = bounds[j + 1] - 1;
        while (next < n && k[next].first <= from) {
            heap[hn++] = next++;
            std::push_heap(heap, heap + hn, later);
        }
        // Expired ranges are removed only when they reach the top. Those further down do no harm
        // and are dropped once they surface, so each range enters and leaves the heap at most
        // once.
        while (hn && uint64_t(k[heap[0]].last) < from) {
            std::pop_heap(heap, heap + hn, later);
            --hn;
        }
        // A gap that no range covers.
        if (!hn) continue;
        const keyed_range &w = k[heap[0]];
        // A piece cut from the middle keeps the CIDs of its range. Take 0x20 to 0x7E from CID 1
        // and a later 0x30 to 0x39 from CID 500: the result is 0x20 to 0x2F from 1, 0x30 to 0x39
        // from 500, and 0x3A to 0x7E from 1 + 26 = 27.
        const auto cid = static_cast<uint16_t>(constant ? w.cid : w.cid + (from - w.first));
        const fnt_cmap_range *prev = on ? &out[on - 1] : nullptr;
        // A piece that adjoins the previous one and continues its CIDs is joined to it, which
        // undoes cuts that changed nothing.
        if (prev && uint64_t(prev->last) + 1 == from &&
            (constant ? prev->cid == cid : uint64_t(prev->cid) + (prev->last - prev->first) + 1 == cid)) {
            out[on - 1].last = static_cast<uint32_t>(to);
        } else {
            out[on++] = {static_cast<uint32_t>(from), static_cast<uint32_t>(to), cid};
        }
    }
    // Cutting may yield more ranges than there were, as two become three in the example above. t.p
    // is read after this call, since the table may have moved.
    cmap_tab_reserve(core, t, on > t.count ? static_cast<uint32_t>(on - t.count) : 0);
    std::memcpy(t.p, out, on * sizeof *out);
    t.count = static_cast<uint32_t>(on);
}

// Appends the pairs of codes from..to as mapping d gives them.
void expand_udef(bas_core *core, fnt_cmap *c, const fnt_cmap_udef &d, uint32_t from, uint32_t to,
                 fnt_cmap_tab<fnt_cmap_upair> &pairs, uint32_t *budget) {
    // This pointer stays good through the loop, as only pairs grows there and not the units table.
    const uint16_t *u = c->pending_units.p + d.at;
    // a one-value range steps through values that mostly no ligature table
    // holds: [plain_lo, plain_hi) holds none, found by one search
    const bool single = (d.how & FNT_CMAP_UDEF_RESOLVE) && d.count == 1;
    // An empty window at first, so the first value triggers a search.
    int plain_lo = 0, plain_hi = 0;
    // 64 bits let the loop end when to is 0xFFFFFFFF.
    for (uint64_t code = from; code <= to; ++code) {
        // The budget counts codes, not units, and goes on from call to call. When it is used up,
        // the remaining codes stay unmapped and the warning is given once.
        if (!*budget) {
            cap_unidefs(core, c);
            return;
        }
        --*budget;
        int seq[FNT_CMAP_UVMAX];
        int n = d.count;
        for (int i = 0; i < n; ++i) seq[i] = u[i];
        // Counted from the start of the mapping, not from the start of the piece: if 0x20 maps to
        // 0041, a piece beginning at 0x25 starts with 0046.
        if (d.how & FNT_CMAP_UDEF_STEP) seq[n - 1] += static_cast<int>(code - d.first);
        int out[FNT_CMAP_UVMAX];
        const int *v = seq;
        // A new search is made only when the value has left the known window. If the search
        // returned the value itself, the window would be empty and the value would go to
        // resolve_all.
        if (single && seq[0] >= 0 && (seq[0] < plain_lo || seq[0] >= plain_hi)) {
            plain_lo = seq[0];
            plain_hi = zep_bas_ligature_next(seq[0], c->ligflags);
        }
        if (single && seq[0] >= plain_lo && seq[0] < plain_hi) {
            // resolve_all's answer for a value the tables pass
            const int x = seq[0];
            if (x >= 0x10000 && x <= 0x10FFFF) {
                out[0] = 0xD800 + ((x - 0x10000) >> 10);
                out[1] = 0xDC00 + ((x - 0x10000) & 0x3FF);
                n = 2;
            } else {
                out[0] = x & 0xFFFF;
                n = 1;
            }
            v = out;
        } else if (d.how & FNT_CMAP_UDEF_RESOLVE) {
            n = resolve_all(core, c, seq, n, out);
            v = out;
        }
        cmap_tab_reserve(core, pairs, static_cast<uint32_t>(n));
        // One pair per unit, all with the same code and next to each other in text order; a code
        // for 0066 0069 takes two pairs.
        for (int i = 0; i < n; ++i) pairs.p[pairs.count++] = {static_cast<uint32_t>(code), static_cast<uint16_t>(v[i])};
    }
}

// Turns the pending mappings into pairs in code order; where mappings
// overlap the later one wins. Ranges are resolved as ranges (a sweep over
// their ends), so each code is expanded once however many ranges cover it.
void flatten(bas_core *core, fnt_cmap *c, fnt_cmap_tab<fnt_cmap_udef> &pend, fnt_cmap_tab<fnt_cmap_upair> &pairs,
             uint32_t *budget) {
    // Earlier pairs are discarded first, so the table is empty when there is nothing pending.
    cmap_tab_free(core, pairs);
    if (!pend.count) return;
    fnt_cmap_udef *k = pend.p;
    const uint32_t n = pend.count;
    // Sorts the pending list itself, without a copy; the units stay in place and are still found
    // through the index in each entry.
    std::sort(k, k + n, [](const fnt_cmap_udef &a, const fnt_cmap_udef &b) {
        return a.first != b.first ? a.first < b.first : a.order < b.order;
    });
    bool overlap = false;
    for (uint32_t i = 1; i < n && !overlap; ++i) overlap = k[i - 1].last >= k[i].first;
    if (!overlap) {
        // Without overlaps the sorted mappings can be expanded one after the other, and the pairs
        // come out in code order.
        for (uint32_t i = 0; i < n && *budget; ++i) expand_udef(core, c, k[i], k[i].first, k[i].last, pairs, budget);
        return;
    }
    // The same sweep as in sort_ranges, except that each piece is expanded at once and pieces are
    // not joined.
    tmp_block bb(core, 2 * size_t(n), sizeof(uint64_t));
    auto *bounds = static_cast<uint64_t *>(bb.get());
    for (uint32_t i = 0; i < n; ++i) {
        bounds[2 * i] = k[i].first;
        bounds[2 * i + 1] = uint64_t(k[i].last) + 1;
    }
    std::sort(bounds, bounds + 2 * size_t(n));
    const size_t nb = static_cast<size_t>(std::unique(bounds, bounds + 2 * size_t(n)) - bounds);
    tmp_block hb(core, n, sizeof(uint32_t));
    auto *heap = static_cast<uint32_t *>(hb.get());  // indexes into k, the latest on top
    size_t hn = 0;
    auto earlier = [&](uint32_t a, uint32_t b) { return k[a].order < k[b].order; };
    uint32_t next = 0;
    for (size_t j = 0; j + 1 < nb && *budget; ++j) {
        const uint64_t from = bounds[j], to = bounds[j + 1] - 1;
        while (next < n && k[next].first <= from) {
            heap[hn++] = next++;
            std::push_heap(heap, heap + hn, earlier);
        }
        // As in sort_ranges, ended mappings are removed when they come to the top; a piece with an
        // empty heap is a gap and yields no pairs.
        while (hn && uint64_t(k[heap[0]].last) < from) {
            std::pop_heap(heap, heap + hn, earlier);
            --hn;
        }
        if (hn) expand_udef(core, c, k[heap[0]], static_cast<uint32_t>(from), static_cast<uint32_t>(to), pairs, budget);
    }
}

}  // namespace

// Turns the tables as read into the form lookups need: sorted, without overlaps and shrunk to
// size. Must run once all entries are in and before the CMap is used.
void zep_fnt_finish_cmap(bas_core *core, fnt_cmap *c) {
    for (auto &t : c->codes) {
        sort_codes(core, t);
        cmap_tab_shrink(core, t);
    }
    for (auto &t : c->ranges) {
        sort_ranges(core, t, false);
        cmap_tab_shrink(core, t);
    }
    for (auto &t : c->notdefs) {
        // true, because every piece of a cut notdef range keeps the same CID.
        sort_ranges(core, t, true);
        cmap_tab_shrink(core, t);
    }
    // Set to the code length if the CMap's tables use just one: 2 for a pure two-byte CMap, 0 for
    // mixed lengths or empty tables. With a parent it stays 0, as the parent may add codes of
    // other lengths.
    c->only_length = 0;
    if (c->parent < 0) {
        for (int n = 1; n <= 4; ++n) {
            if (!c->codes[n - 1].count && !c->ranges[n - 1].count && !c->notdefs[n - 1].count) continue;
            // -1 marks a second length. It is not zero, so further lengths leave it at -1, and the
            // line after the loop turns it into 0.
            c->only_length = c->only_length ? -1 : n;
        }
        if (c->only_length < 0) c->only_length = 0;
    }
    // Unicode tables that are shared are left untouched; the pending lists are freed below in
    // either case.
    if (!c->shares_unicode) {
        // One budget for both tables, so the singles are served first and the ranges get what
        // remains.
        uint32_t budget = MAX_UNIDEFS;
        flatten(core, c, c->pending_single, c->single_uni, &budget);
        flatten(core, c, c->pending_range, c->range_uni, &budget);
        cmap_tab_shrink(core, c->single_uni);
        cmap_tab_shrink(core, c->range_uni);
        // Comes last, when the Unicode tables have their final content and place.
        cmap_build_direct(core, c);
    }
    // Not earlier, since expand_udef reads the pending units while flattening.
    cmap_tab_free(core, c->pending_single);
    cmap_tab_free(core, c->pending_range);
    cmap_tab_free(core, c->pending_units);
    c->pending_order = 0;
}

// Parses text into a CMap that the caller has initialized. The result is 1 with the tables
// finished, or 0 with the CMap's contents cleaned up and the error message set. name is used in
// messages and falls back to the CMap's own.
int fnt_parse_cmap(bas_core *core, fnt_cmapstack *stack, const char *text, size_t length, int kind,
                   fnt_cmap *cmap, const char *name) {
    if (!name) name = cmap->name ? cmap->name : "";
    if (zep_bas_logg_is_enabled(core, 5, bas_lc_encoding)) zep_bas_logg_hexdump(core, "CMap", "\t", text, length);
    parser p{core, stack, cmap, name, kind};
    p.scn = zep_bas_scn_new(core, text, length, ps_keyword_list.rows, ps_nwords);
    if (!p.run()) {
        zep_bas_scn_delete(p.scn);
        // Cleared so that the destructor does not delete the scanner a second time.
        p.scn = nullptr;
        zep_fnt_cleanup_cmap(core, cmap);
        return 0;
    }
    zep_bas_scn_delete(p.scn);
    p.scn = nullptr;
    // Before the log below, which prints the Unicode tables that only this step fills.
    zep_fnt_finish_cmap(core, cmap);
    if (zep_bas_logg_is_enabled(core, 5, bas_lc_encoding)) zep_fnt_logg_map(core, cmap);
    return 1;
}
