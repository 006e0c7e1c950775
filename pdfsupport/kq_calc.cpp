// Calculator for the PostScript subset of PDF Type 4 functions.
//
// Stack entries carry a tag telling numbers from the two halves of a
// procedure marker, so no numeric value is ever mistaken for a procedure.
// A procedure run by if/ifelse is a recursive run over its own text that
// works on the caller's stack in place; the nesting depth is capped.
#include "pdfsupport/bas_calc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_scan.h"

namespace {

// Class of a word found in the keyword table, past the scanner's classes.
constexpr int T_KEYWORD = BAS_SCN_KEYWORD_FIRST;

enum op_code {
    OP_NONE,  // recognised word that is no calculator operator
    OP_ABS, OP_ADD, OP_AND, OP_ATAN, OP_BITSHIFT, OP_CEILING, OP_COPY, OP_COS, OP_CVI, OP_CVR,
    OP_DIV, OP_DUP, OP_EQ, OP_EXCH, OP_EXP, OP_FALSE, OP_FLOOR, OP_GE, OP_GT, OP_IDIV, OP_IF,
    OP_IFELSE, OP_INDEX, OP_LE, OP_LN, OP_LOG, OP_LT, OP_MOD, OP_MUL, OP_NE, OP_NEG, OP_NOT,
    OP_OR, OP_POP, OP_ROLL, OP_ROUND, OP_SIN, OP_SQRT, OP_SUB, OP_TRUE, OP_TRUNCATE, OP_XOR,
    OP_EOF  // the word "eof": end of the data
};

struct keyword {
    const char *word;
    op_code op;
};

// In byte order of the words.
constexpr keyword ps_keywords[] = {
    {"abs", OP_ABS},
    {"add", OP_ADD},
    {"and", OP_AND},
    {"array", OP_NONE},
    {"atan", OP_ATAN},
    {"begin", OP_NONE},
    {"beginbfchar", OP_NONE},
    {"beginbfrange", OP_NONE},
    {"begincidchar", OP_NONE},
    {"begincidrange", OP_NONE},
    {"begincmap", OP_NONE},
    {"begincodespacerange", OP_NONE},
    {"beginnotdefchar", OP_NONE},
    {"beginnotdefrange", OP_NONE},
    {"beginrearrangedfont", OP_NONE},
    {"beginusematrix", OP_NONE},
    {"bitshift", OP_BITSHIFT},
    {"ceiling", OP_CEILING},
    {"copy", OP_COPY},
    {"cos", OP_COS},
    {"currentdict", OP_NONE},
    {"cvi", OP_CVI},
    {"cvr", OP_CVR},
    {"def", OP_NONE},
    {"defineresource", OP_NONE},
    {"dict", OP_NONE},
    {"div", OP_DIV},
    {"dup", OP_DUP},
    {"eexec", OP_NONE},
    {"end", OP_NONE},
    {"endbfchar", OP_NONE},
    {"endbfrange", OP_NONE},
    {"endcidchar", OP_NONE},
    {"endcidrange", OP_NONE},
    {"endcmap", OP_NONE},
    {"endcodespacerange", OP_NONE},
    {"endnotdefchar", OP_NONE},
    {"endnotdefrange", OP_NONE},
    {"endrearrangedfont", OP_NONE},
    {"endusematrix", OP_NONE},
    {"eof", OP_EOF},
    {"eq", OP_EQ},
    {"exch", OP_EXCH},
    {"exp", OP_EXP},
    {"false", OP_FALSE},
    {"findresource", OP_NONE},
    {"floor", OP_FLOOR},
    {"for", OP_NONE},
    {"ge", OP_GE},
    {"get", OP_NONE},
    {"getinterval", OP_NONE},
    {"gt", OP_GT},
    {"idiv", OP_IDIV},
    {"if", OP_IF},
    {"ifelse", OP_IFELSE},
    {"index", OP_INDEX},
    {"le", OP_LE},
    {"ln", OP_LN},
    {"log", OP_LOG},
    {"lt", OP_LT},
    {"mod", OP_MOD},
    {"mul", OP_MUL},
    {"ne", OP_NE},
    {"neg", OP_NEG},
    {"not", OP_NOT},
    {"or", OP_OR},
    {"pop", OP_POP},
    {"put", OP_NONE},
    {"putinterval", OP_NONE},
    {"readonly", OP_NONE},
    {"roll", OP_ROLL},
    {"round", OP_ROUND},
    {"sin", OP_SIN},
    {"sqrt", OP_SQRT},
    {"sub", OP_SUB},
    {"true", OP_TRUE},
    {"truncate", OP_TRUNCATE},
    {"usecmap", OP_NONE},
    {"usefont", OP_NONE},
    {"xor", OP_XOR},
};
constexpr int ps_keyword_count = static_cast<int>(sizeof ps_keywords / sizeof ps_keywords[0]);

constexpr bool keywords_sorted() {
    for (int i = 1; i < ps_keyword_count; ++i) {
        const char *a = ps_keywords[i - 1].word;
        const char *b = ps_keywords[i].word;
        while (*a && *a == *b) ++a, ++b;
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
static_assert(keywords_sorted(), "the keyword table must be in byte order");
static_assert(ps_keyword_count == 80, "79 PostScript and CMap words plus eof");

bool is_space(unsigned c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

constexpr size_t word_length(const char *w) {
    size_t n = 0;
    while (w[n]) ++n;
    return n;
}

// Words of up to 8 bytes packed big-endian into one integer: the packed
// values keep the byte order of the words, and a lookup is one binary search
// over integers. Longer words are no operators and rare in programs.
constexpr uint64_t pack_word(const unsigned char *w, size_t len) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i) key = key << 8 | (i < len ? w[i] : 0u);
    return key;
}

constexpr int count_short_words() {
    int n = 0;
    for (const keyword &k : ps_keywords) n += word_length(k.word) <= 8;
    return n;
}

struct packed_keyword {
    uint64_t key;
    int index;
};

constexpr int short_word_count = count_short_words();

constexpr std::array<packed_keyword, short_word_count> make_packed() {
    std::array<packed_keyword, short_word_count> a{};
    int j = 0;
    for (int i = 0; i < ps_keyword_count; ++i) {
        const char *w = ps_keywords[i].word;
        size_t len = word_length(w);
        if (len > 8) continue;
        unsigned char bytes[8] = {};
        for (size_t b = 0; b < len; ++b) bytes[b] = static_cast<unsigned char>(w[b]);
        a[static_cast<size_t>(j++)] = {pack_word(bytes, len), i};
    }
    return a;
}
constexpr auto packed_keywords = make_packed();

// A perfect hash of the packed words: a multiplier, found at compile time,
// under which no two words share a slot.
constexpr int hash_bits = 10;
using hash_table = std::array<int16_t, size_t{1} << hash_bits>;

constexpr size_t hash_slot(uint64_t key, uint64_t mult) {
    return static_cast<size_t>((key * mult) >> (64 - hash_bits));
}

constexpr bool fill_table(uint64_t mult, hash_table &t) {
    for (auto &v : t) v = -1;
    for (int i = 0; i < short_word_count; ++i) {
        size_t slot = hash_slot(packed_keywords[static_cast<size_t>(i)].key, mult);
        if (t[slot] >= 0) return false;
        t[slot] = static_cast<int16_t>(i);
    }
    return true;
}

constexpr uint64_t find_multiplier() {
    hash_table t{};
    for (uint64_t m = 0x9E3779B97F4A7C15u;; m += 0x2545F4914F6CDD1Eu)
        if (fill_table(m | 1, t)) return m | 1;
}

constexpr uint64_t hash_mult = find_multiplier();
constexpr hash_table make_hash_table() {
    hash_table t{};
    fill_table(hash_mult, t);
    return t;
}
constexpr hash_table keyword_slots = make_hash_table();

int find_keyword(const unsigned char *text, size_t len) {
    if (len > 8) {
        for (int i = 0; i < ps_keyword_count; ++i) {
            const char *w = ps_keywords[i].word;
            if (word_length(w) == len && std::memcmp(w, text, len) == 0) return i;
        }
        return -1;
    }
    const uint64_t key = pack_word(text, len);
    int slot = keyword_slots[hash_slot(key, hash_mult)];
    if (slot < 0 || packed_keywords[static_cast<size_t>(slot)].key != key) return -1;
    return packed_keywords[static_cast<size_t>(slot)].index;
}

// ---------------------------------------------------------------------------
// The run

enum entry_tag : unsigned char { E_NUM = 0, E_PROC_BEGIN = 1, E_PROC_END = 2 };

struct ps_machine {
    bas_core *core;
    int loglevel;
    double st[BAS_PS_STACK_SIZE];
    entry_tag tag[BAS_PS_STACK_SIZE];
    int sp = 0;
    int nmark = 0;  // procedure-marker entries on the stack
    int err = 0;
    char param[64] = {};

    bool fail(int errnum, const char *p = nullptr) {
        err = errnum;
        if (p) zep_bas_snprintf_cut(core, param, sizeof param, "%s", p);
        return false;
    }
    bool fail_text(int errnum, const unsigned char *text, size_t len) {
        err = errnum;
        size_t n = std::min(len, sizeof param - 1);
        std::memcpy(param, text, n);
        param[n] = 0;
        return false;
    }
    bool push(double v) {
        if (sp >= BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
        st[sp] = v;
        tag[sp++] = E_NUM;
        return true;
    }
    void log_stack(int from) {
        for (int i = from; i < sp; ++i) {
            if (tag[i] == E_PROC_BEGIN) zep_bas_logg(core, "proc[%g,", st[i]);
            else if (tag[i] == E_PROC_END) zep_bas_logg(core, "%g] ", st[i]);
            else zep_bas_logg(core, "%g ", st[i]);
        }
    }

    bool run(const unsigned char *text, size_t len, int depth);
    bool exec(op_code op, const unsigned char *text, size_t len, int depth);
};

// Integral and within the signed 32-bit range.
bool as_int(double v, int32_t *out) {
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::trunc(v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// A value truncated or rounded to a 32-bit integer; false when that integer
// does not exist (out of range, not a number).
bool to_int32(double v, double *out) {
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return false;
    *out = v;
    return true;
}

constexpr double deg2rad = 0.0174532925199433;

bool ps_machine::exec(op_code op, const unsigned char *text, size_t len, int depth) {
    static constexpr signed char operands[] = {
        0,                                      // OP_NONE
        1, 2, 2, 2, 2, 1, 1, 1, 1, 1,           // abs add and atan bitshift ceiling copy cos cvi cvr
        2, 1, 2, 2, 2, 0, 1, 2, 2, 2,           // div dup eq exch exp false floor ge gt idiv
        3, 5, 1, 2, 1, 1, 2, 2, 2, 2,           // if ifelse index le ln log lt mod mul ne
        1, 1, 2, 1, 2, 1, 1, 1, 2, 0, 1, 2,     // neg not or pop roll round sin sqrt sub true truncate xor
        0};                                     // OP_EOF
    static_assert(sizeof operands == OP_EOF + 1, "one operand count per operator");
    if (sp < operands[op]) return fail(BAS_E_PS_STACK_UNDERFLOW);

    double *top = st + sp - 1;
    double x = *top;
    int32_t a32 = 0, b32 = 0;
    auto ints2 = [&] { return as_int(top[-1], &a32) && as_int(top[0], &b32); };
    auto binary = [&](double r) {
        --sp;
        top[-1] = r;
        return true;
    };

    switch (op) {
    case OP_ABS: *top = std::fabs(x); return true;
    case OP_ADD: return binary(top[-1] + x);
    case OP_SUB: return binary(top[-1] - x);
    case OP_MUL: return binary(top[-1] * x);
    case OP_DIV:
        if (std::fabs(x) < 1e-12) return fail(BAS_E_UNDEFINED_RESULT);
        return binary(top[-1] / x);
    case OP_AND:
    case OP_OR:
    case OP_XOR: {
        if (!ints2()) return fail(BAS_E_WRONG_OPERAND_TYPE);
        uint32_t ua = static_cast<uint32_t>(a32), ub = static_cast<uint32_t>(b32);
        uint32_t r = op == OP_AND ? ua & ub : op == OP_OR ? ua | ub : ua ^ ub;
        return binary(static_cast<int32_t>(r));
    }
    case OP_BITSHIFT: {
        if (!ints2()) return fail(BAS_E_WRONG_OPERAND_TYPE);
        int64_t n = b32;
        int32_t r;
        if (n > 0) {
            r = static_cast<int32_t>(static_cast<uint32_t>(a32) << (n % 32));
        } else {
            r = a32 >> ((-n) % 32);
        }
        return binary(r);
    }
    case OP_ATAN: {
        double a = top[-1];
        if (std::fabs(a) < 1e-12 && std::fabs(x) < 1e-12) return fail(BAS_E_UNDEFINED_RESULT);
        double r = std::atan2(a, x) / deg2rad;
        if (r < 0) r += 360;
        return binary(r);
    }
    case OP_CEILING: *top = std::ceil(x); return true;
    case OP_FLOOR: *top = std::floor(x); return true;
    case OP_COS: *top = std::cos(x * deg2rad); return true;
    case OP_SIN: *top = std::sin(x * deg2rad); return true;
    case OP_CVR: return true;
    case OP_CVI:
    case OP_TRUNCATE:
        if (!to_int32(std::trunc(x), top)) return fail(BAS_E_UNDEFINED_RESULT);
        return true;
    case OP_ROUND:
        if (!to_int32(std::floor(x + 0.5), top)) return fail(BAS_E_UNDEFINED_RESULT);
        return true;
    case OP_NEG: *top = -x; return true;
    case OP_SQRT:
        if (x < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        *top = std::sqrt(x);
        return true;
    case OP_LN:
    case OP_LOG:
        if (!(x > 0)) return fail(BAS_E_UNDEFINED_RESULT);
        *top = op == OP_LN ? std::log(x) : std::log10(x);
        return true;
    case OP_EXP: {
        double r = std::pow(top[-1], x);
        if (!std::isfinite(r)) return fail(BAS_E_UNDEFINED_RESULT);
        return binary(r);
    }
    case OP_IDIV:
    case OP_MOD:
        if (!ints2()) return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (b32 == 0) return fail(BAS_E_UNDEFINED_RESULT);
        if (b32 == -1) {
            // INT_MIN / -1 has no 32-bit quotient; its remainder is 0
            if (op == OP_MOD) return binary(0);
            if (a32 == INT32_MIN) return fail(BAS_E_UNDEFINED_RESULT);
        }
        return binary(op == OP_IDIV ? a32 / b32 : a32 % b32);
    case OP_EQ: return binary(top[-1] == x ? 1 : 0);
    case OP_NE: return binary(top[-1] != x ? 1 : 0);
    case OP_GE: return binary(top[-1] >= x ? 1 : 0);
    case OP_GT: return binary(top[-1] > x ? 1 : 0);
    case OP_LE: return binary(top[-1] <= x ? 1 : 0);
    case OP_LT: return binary(top[-1] < x ? 1 : 0);
    case OP_NOT: {
        int32_t v;
        if (!as_int(x, &v)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        *top = v == 0 ? 1 : v == 1 ? 0 : ~v;
        return true;
    }
    case OP_TRUE: return push(1);
    case OP_FALSE: return push(0);
    case OP_POP: --sp; return true;
    case OP_DUP:
        if (sp >= BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
        st[sp] = x;
        tag[sp] = tag[sp - 1];
        ++sp;
        return true;
    case OP_EXCH:
        std::swap(top[-1], top[0]);
        std::swap(tag[sp - 2], tag[sp - 1]);
        return true;
    case OP_COPY: {
        int32_t n;
        if (!as_int(x, &n)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (n < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        if (sp + n > BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
        --sp;
        if (sp < n) return fail(BAS_E_PS_STACK_UNDERFLOW);
        std::copy(st + sp - n, st + sp, st + sp);
        std::copy(tag + sp - n, tag + sp, tag + sp);
        sp += n;
        return true;
    }
    case OP_INDEX: {
        int32_t n;
        if (!as_int(x, &n)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (n < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        if (n > sp - 2) return fail(BAS_E_PS_STACK_UNDERFLOW);
        st[sp - 1] = st[sp - 2 - n];
        tag[sp - 1] = tag[sp - 2 - n];
        return true;
    }
    case OP_ROLL: {
        if (!ints2()) return fail(BAS_E_WRONG_OPERAND_TYPE);
        int32_t n = a32;
        if (n < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        sp -= 2;
        if (sp < n) return fail(BAS_E_PS_STACK_UNDERFLOW);
        if (n == 0 || b32 == 0) return true;
        int64_t j = b32;
        // positive j moves entries up: the group turns right
        int shift = static_cast<int>(j > 0 ? j % n : n - (-j) % n) % n;
        std::rotate(st + sp - n, st + sp - shift, st + sp);
        std::rotate(tag + sp - n, tag + sp - shift, tag + sp);
        return true;
    }
    case OP_IF:
    case OP_IFELSE: {
        int nproc = op == OP_IF ? 1 : 2;
        int first = sp - 2 * nproc;
        for (int i = first; i < sp; i += 2)
            if (tag[i] != E_PROC_BEGIN || tag[i + 1] != E_PROC_END)
                return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (tag[first - 1] != E_NUM) return fail(BAS_E_WRONG_OPERAND_TYPE);
        int chosen = st[first - 1] != 0 ? first : first + 2;
        double b = st[chosen], e = st[chosen + 1];
        bool run_it = op == OP_IFELSE || chosen == first;
        sp = first - 1;
        nmark -= 2 * nproc;
        if (!run_it) return true;
        // markers never cross runs, so they always lie within this text
        if (!(b >= 0 && b < e && e <= static_cast<double>(len))) return fail(BAS_E_ILLEGAL_SYNTAX);
        if (depth + 1 >= BAS_PS_MAX_DEPTH) return fail(BAS_E_ILLEGAL_SYNTAX);
        size_t bi = static_cast<size_t>(b), ei = static_cast<size_t>(e);
        return run(text + bi, ei - bi, depth + 1);
    }
    case OP_NONE:
    case OP_EOF: break;
    }
    return fail(BAS_E_ILLEGAL_SYNTAX);
}

// The core scanner reads the program without a keyword table; its words are
// looked up here in the calculator's perfect hash, which is the same answer
// as a table lookup at a fraction of its cost.
struct scanner {
    bas_scn *s;
    scanner(bas_core *core, const unsigned char *text, size_t len)
        : s(zep_bas_scn_new(core, reinterpret_cast<const char *>(text), len, nullptr, 0)) {}
    ~scanner() { zep_bas_scn_delete(s); }
    scanner(const scanner &) = delete;
    scanner &operator=(const scanner &) = delete;

    // The next token's class; a word in the keyword table gives T_KEYWORD
    // with its index in kw.
    int next() {
        int c = zep_bas_scn_ntok(s);
        if (c != BAS_SCN_WORD) return c;
        const char *w = zep_bas_detail::bs_data(&s->text);
        kw = find_keyword(reinterpret_cast<const unsigned char *>(w), s->text.length);
        return kw >= 0 ? T_KEYWORD : c;
    }
    size_t tokstart() const { return zep_bas_scn_cpos(s) - 1; }
    double value() const { return zep_bas_scn_rval(s); }
    int kw = -1;
};

bool ps_machine::run(const unsigned char *text, size_t len, int depth) {
    if (loglevel >= 3)
        zep_bas_logg(core, "\tRun PostScript program[%zu]: \"%T\"\n", len,
                     reinterpret_cast<const char *>(text),
                     static_cast<int>(std::min<size_t>(len, 2000)));
    scanner sc(core, text, len);
    bool open = false;
    for (;;) {
        int cls = sc.next();
        switch (cls) {
        case BAS_SCN_INT:
        case BAS_SCN_REAL:
            if (loglevel >= 5)
                zep_bas_logg(core, "\t%g push [%d/%d]\n", sc.value(),
                             static_cast<int>(sc.tokstart()), sp);
            if (nmark) return fail(BAS_E_ILLEGAL_SYNTAX);
            if (!push(sc.value())) return false;
            break;
        case BAS_SCN_LBRACE: {
            if (!open) {
                open = true;
                break;
            }
            size_t begin = sc.tokstart();
            for (int level = 1; level > 0;) {
                int t = sc.next();
                if (t == BAS_SCN_EOF || (t == T_KEYWORD && ps_keywords[sc.kw].op == OP_EOF))
                    return fail(BAS_E_RIGHT_BRACE_MISSING);
                if (t == BAS_SCN_LBRACE) ++level;
                // a brace that is the text's last byte closes the outermost procedure
                else if (t == BAS_SCN_RBRACE && sc.tokstart() + 1 < len)
                    --level;
            }
            if (sp + 2 > BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
            st[sp] = static_cast<double>(begin);
            tag[sp++] = E_PROC_BEGIN;
            st[sp] = static_cast<double>(sc.tokstart() + 1);
            tag[sp++] = E_PROC_END;
            nmark += 2;
            break;
        }
        case BAS_SCN_RBRACE:
            if (!open) return fail(BAS_E_ILLEGAL_SYNTAX);
            return nmark ? fail(BAS_E_ILLEGAL_SYNTAX) : true;
        case BAS_SCN_EOF:
            return nmark ? fail(BAS_E_ILLEGAL_SYNTAX) : true;
        case BAS_SCN_STRING:
        case BAS_SCN_NAME:
        case BAS_SCN_WORD:
            return fail_text(BAS_E_OPERATOR_NAME_STRING,
                             reinterpret_cast<const unsigned char *>(zep_bas_scn_sval(sc.s)),
                             static_cast<size_t>(zep_bas_scn_ival(sc.s)));
        case T_KEYWORD: {
            op_code op = ps_keywords[sc.kw].op;
            if (op == OP_EOF) return nmark ? fail(BAS_E_ILLEGAL_SYNTAX) : true;
            if (loglevel >= 5) {
                zep_bas_logg(core, "\t");
                log_stack(0);
                zep_bas_logg(core, "%s [%d/%d] ", ps_keywords[sc.kw].word,
                             static_cast<int>(sc.tokstart()), sp);
            }
            // a procedure may only be taken by the if/ifelse right after it
            if (nmark && op != OP_IF && op != OP_IFELSE) return fail(BAS_E_ILLEGAL_SYNTAX);
            if (!exec(op, text, len, depth)) return false;
            if (loglevel >= 5) {
                zep_bas_logg(core, "==>");
                log_stack(0);
                zep_bas_logg(core, "\n");
            }
            break;
        }
        default:
            return fail(BAS_E_ILLEGAL_SYNTAX);
        }
    }
}

// Frees a core allocation when the scope ends, also when an error unwinds.
struct core_mem {
    bas_core *core;
    char *mem;
    ~core_mem() { zep_bas_free(core, mem); }
};

void set_failure(bas_core *core, int msgno, int errnum, const char *param) {
    const char *old = zep_bas_get_errpref(core);
    core_mem saved{core, old ? zep_bas_strdup(core, old, "zep_bas_run_ps_prog") : nullptr};
    if (msgno) zep_bas_push_errmsg(core, msgno, nullptr, nullptr, nullptr, nullptr);
    else zep_bas_set_errpref(core, nullptr);
    zep_bas_set_errmsg(core, errnum, param, nullptr, nullptr, nullptr);
    zep_bas_set_errpref(core, saved.mem);
}

bool braced(const unsigned char *text, size_t len) {
    size_t b = 0, e = len;
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return e - b >= 2 && text[b] == '{' && text[e - 1] == '}';
}

}  // namespace

int zep_bas_run_ps_prog(bas_core *core, const char *prog, uint64_t len, const double *in,
                        uint32_t n, double **out, int msgno, int flags) {
    *out = nullptr;
    const unsigned char *text = reinterpret_cast<const unsigned char *>(prog);
    if (!text) len = 0;
    if (len > SIZE_MAX) len = SIZE_MAX;
    size_t length = static_cast<size_t>(len);

    ps_machine m;
    m.core = core;
    m.loglevel = zep_bas_logg_getlevel(core, bas_lc_opath);
    bool ok;
    if ((flags & BAS_PS_NEED_BRACES) && !braced(text, length)) {
        ok = m.fail(BAS_E_POSTSCRIPT_CODE_SURROUNDED);
    } else if (n > BAS_PS_STACK_SIZE) {
        ok = m.fail(BAS_E_PS_STACK_OVERFLOW);
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            m.st[i] = in[i];
            m.tag[i] = E_NUM;
        }
        m.sp = static_cast<int>(n);
        if (m.loglevel == 3 || m.loglevel == 4) {
            zep_bas_logg(core, "\tinput: ");
            m.log_stack(0);
            zep_bas_logg(core, "\n");
        }
        ok = m.run(text, length, 0);
    }
    if (!ok) {
        if (m.loglevel >= 3) zep_bas_logg(core, "\tunsuccessful program end\n");
        set_failure(core, msgno, m.err, m.param[0] ? m.param : nullptr);
        return -1;
    }
    if (m.loglevel == 3 || m.loglevel == 4) {
        zep_bas_logg(core, "\toutput: ");
        m.log_stack(0);
        zep_bas_logg(core, "\n");
    }
    if (m.loglevel >= 5) zep_bas_logg(core, "\tprogram end\n");
    if (m.sp > 0) {
        size_t bytes = static_cast<size_t>(m.sp) * sizeof(double);
        double *res = static_cast<double *>(zep_bas_malloc_impl(core, bytes, "zep_bas_run_ps_prog"));
        std::memcpy(res, m.st, bytes);
        *out = res;
    }
    return m.sp;
}
