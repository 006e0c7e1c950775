// Calculator for the PostScript subset of PDF Type 4 functions.
//
// Stack entries carry a tag telling numbers from the two halves of a
// procedure marker, so no numeric value is ever mistaken for a procedure.
// A procedure run by if/ifelse is a recursive run over its own text that
// works on the caller's stack in place; the nesting depth is capped.
// A program kept for repeated runs (a Type 4 function evaluated per colour
// value) is read into steps once and then runs without scanning.
#include "pdfsupport/bas_calc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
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
// Steps
//
// Every token of a run becomes one step. The text interpreter executes each
// step as it reads it; a compiled program keeps the steps of each run (the
// whole text and every procedure in it) and executes them without scanning
// again. Both execute steps with the same code, so they behave alike.

// Step codes past the operator codes. Numbers are pushes; true and false
// stay operators, as in the keyword table.
enum step_code : unsigned char {
    S_PUSH = OP_EOF + 1,
    S_PROC,  // a nested procedure: its marker pair is pushed
    S_END,   // the run ends here
    S_FAIL,  // the token fails the run
    S_COUNT
};

struct ps_step {
    unsigned char code;  // op_code or step_code
    signed char need;    // entries the step needs on the stack
    int32_t arg;         // S_PROC: compiled procedure (-1: none); S_FAIL: error number
    double a, b;         // S_PUSH: the value; S_PROC: offsets of its "{" and past its "}"
};

// What the text interpreter needs of a token beyond its step.
struct token_info {
    size_t pos = 0;                       // offset in the run's text
    int kw = -1;                          // keyword index of an operator
    const unsigned char *text = nullptr;  // S_FAIL BAS_E_OPERATOR_NAME_STRING: the token's text
    size_t len = 0;
};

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

// Operands of each step code: fewer entries on the stack are an underflow.
constexpr signed char operands[] = {
    0,                                   // OP_NONE
    1, 2, 2, 2, 2, 1, 1, 1, 1, 1,        // abs add and atan bitshift ceiling copy cos cvi cvr
    2, 1, 2, 2, 2, 0, 1, 2, 2, 2,        // div dup eq exch exp false floor ge gt idiv
    3, 5, 1, 2, 1, 1, 2, 2, 2, 2,        // if ifelse index le ln log lt mod mul ne
    1, 1, 2, 1, 2, 1, 1, 1, 2, 0, 1, 2,  // neg not or pop roll round sin sqrt sub true truncate xor
    0,                                   // OP_EOF
    0, 0, 0, 0};                         // S_PUSH S_PROC S_END S_FAIL
static_assert(sizeof operands == S_COUNT, "one operand count per step code");

void fail_step(ps_step &st, int errnum) {
    st.code = S_FAIL;
    st.arg = errnum;
}

// Reads the next step of a run over a text of len bytes; open tells whether
// the run's outermost "{" was met. Inlined: a call per token shows in the
// text interpreter's time.
[[gnu::always_inline]] inline void read_step(scanner &sc, size_t len, bool &open, ps_step &st,
                                             token_info &ti) {
    st.arg = 0;
    st.a = st.b = 0;
    for (;;) {
        int cls = sc.next();
        ti.pos = sc.tokstart();
        switch (cls) {
        case BAS_SCN_INT:
        case BAS_SCN_REAL:
            st.code = S_PUSH;
            st.a = sc.value();
            return;
        case BAS_SCN_LBRACE: {
            if (!open) {
                open = true;
                continue;
            }
            size_t begin = sc.tokstart();
            for (size_t level = 1; level > 0;) {
                int t = sc.next();
                if (t == BAS_SCN_EOF || (t == T_KEYWORD && ps_keywords[sc.kw].op == OP_EOF))
                    return fail_step(st, BAS_E_RIGHT_BRACE_MISSING);
                if (t == BAS_SCN_LBRACE) ++level;
                // a brace that is the text's last byte closes the outermost procedure
                else if (t == BAS_SCN_RBRACE && sc.tokstart() + 1 < len)
                    --level;
            }
            st.code = S_PROC;
            st.arg = -1;
            st.a = static_cast<double>(begin);
            st.b = static_cast<double>(sc.tokstart() + 1);
            return;
        }
        case BAS_SCN_RBRACE:
            if (!open) return fail_step(st, BAS_E_ILLEGAL_SYNTAX);
            st.code = S_END;
            return;
        case BAS_SCN_EOF:
            st.code = S_END;
            return;
        case BAS_SCN_STRING:
        case BAS_SCN_NAME:
        case BAS_SCN_WORD:
            ti.text = reinterpret_cast<const unsigned char *>(zep_bas_scn_sval(sc.s));
            ti.len = static_cast<size_t>(zep_bas_scn_ival(sc.s));
            return fail_step(st, BAS_E_OPERATOR_NAME_STRING);
        case T_KEYWORD:
            ti.kw = sc.kw;
            st.code = ps_keywords[sc.kw].op == OP_EOF
                          ? static_cast<unsigned char>(S_END)
                          : static_cast<unsigned char>(ps_keywords[sc.kw].op);
            return;
        default:
            return fail_step(st, BAS_E_ILLEGAL_SYNTAX);
        }
    }
}

[[gnu::always_inline]] inline void next_step(scanner &sc, size_t len, bool &open, ps_step &st,
                                             token_info &ti) {
    read_step(sc, len, open, st, ti);
    st.need = operands[st.code];
}

// The steps of one run, in a row ending with S_END or S_FAIL.
struct ps_list {
    uint32_t first;  // its first step
    size_t len;      // length of the run's text
    size_t plen;     // S_FAIL BAS_E_OPERATOR_NAME_STRING: the token's text, cut
    char param[64];
};

// Longer texts, and programs with more steps, run from their text every time.
constexpr size_t max_compiled_text = size_t{1} << 16;
constexpr uint32_t max_steps = uint32_t{1} << 16;

enum prog_state { P_NEW, P_COMPILED, P_TEXT };

}  // namespace

// The steps of every run of a program; built at the first run that logs
// nothing.
struct bas_ps_prog {
    const unsigned char *text;
    size_t len;
    int braces_err;  // BAS_E_POSTSCRIPT_CODE_SURROUNDED when braces are required and missing
    prog_state state;
    ps_step *steps;
    uint32_t nsteps, capsteps;
    ps_list *lists;
    uint32_t nlists, caplists;
};

namespace {

// ---------------------------------------------------------------------------
// The run

enum entry_tag : unsigned char { E_NUM = 0, E_PROC_BEGIN = 1, E_PROC_END = 2 };

// The stack count and the procedure-marker entries on the stack.
struct ps_regs {
    int sp = 0;
    int nmark = 0;
};

// Results of a step; STEP_FAIL is false, so a step can end with fail().
enum { STEP_FAIL = 0, STEP_OK, STEP_RUN, STEP_END };

struct ps_machine {
    // the stack and the parameter are written before they are read
    ps_machine(bas_core *c, int level) : core(c), loglevel(level) { param[0] = 0; }

    bas_core *core;
    int loglevel;
    double st[BAS_PS_STACK_SIZE];
    entry_tag tag[BAS_PS_STACK_SIZE];
    int32_t procref[BAS_PS_STACK_SIZE];  // compiled procedure of a begin marker
    ps_regs regs;
    int err = 0;
    char param[64];
    // STEP_RUN: the procedure to run
    size_t run_begin = 0, run_end = 0;
    int32_t run_ref = -1;

    bool fail(int errnum, const char *p = nullptr) {
        err = errnum;
        if (p) zep_bas_snprintf_cut(core, param, sizeof param, "%s", p);
        return false;
    }
    bool fail_text(int errnum, const void *text, size_t len) {
        err = errnum;
        size_t n = std::min(len, sizeof param - 1);
        if (n) std::memcpy(param, text, n);
        param[n] = 0;
        return false;
    }
    bool push(ps_regs &r, double v) {
        if (r.sp >= BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
        st[r.sp] = v;
        tag[r.sp++] = E_NUM;
        return true;
    }
    void log_stack(int sp) {
        for (int i = 0; i < sp; ++i) {
            if (tag[i] == E_PROC_BEGIN) zep_bas_logg(core, "proc[%g,", st[i]);
            else if (tag[i] == E_PROC_END) zep_bas_logg(core, "%g] ", st[i]);
            else zep_bas_logg(core, "%g ", st[i]);
        }
    }

    // Inlined into both drivers, which keep the registers in locals: a call
    // per step, or the count kept in memory, costs as much as the step.
    [[gnu::always_inline]] inline int step(const ps_step &s, size_t len, int depth, ps_regs &rg);
    bool run(const unsigned char *text, size_t len, int depth);
    bool run_list(const bas_ps_prog *p, int32_t list, int depth);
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

// Helpers of the step, always inlined: out of line they would keep the
// stack count in memory.
[[gnu::always_inline]] inline bool ints2(const double *top, int32_t *a, int32_t *b) {
    return as_int(top[-1], a) && as_int(top[0], b);
}
[[gnu::always_inline]] inline int binary(ps_regs &rg, double *top, double r) {
    --rg.sp;
    top[-1] = r;
    return STEP_OK;
}
[[gnu::always_inline]] inline int unary(double *top, double r) {
    *top = r;
    return STEP_OK;
}

// Executes one step on the stack of a run over a text of len bytes.
inline int ps_machine::step(const ps_step &s, size_t len, int depth, ps_regs &rg) {
    const unsigned code = s.code;
    // a procedure may only be taken by the if/ifelse right after it
    if (rg.nmark && code != OP_IF && code != OP_IFELSE && code != S_PROC && code != S_FAIL)
        return fail(BAS_E_ILLEGAL_SYNTAX);
    if (rg.sp < s.need) return fail(BAS_E_PS_STACK_UNDERFLOW);

    // operands are read only by the operators that have them
    double *top = st + rg.sp - 1;
    int32_t a32 = 0, b32 = 0;

    switch (code) {
    case S_PUSH:
        return push(rg, s.a) ? STEP_OK : STEP_FAIL;
    case S_PROC:
        if (rg.sp + 2 > BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
        st[rg.sp] = s.a;
        tag[rg.sp] = E_PROC_BEGIN;
        procref[rg.sp++] = s.arg;
        st[rg.sp] = s.b;
        tag[rg.sp++] = E_PROC_END;
        rg.nmark += 2;
        return STEP_OK;
    case S_END:
        return STEP_END;
    case S_FAIL:
        return fail(s.arg);
    case OP_ABS:
        return unary(top, std::fabs(top[0]));
    case OP_ADD:
        return binary(rg, top, top[-1] + top[0]);
    case OP_SUB:
        return binary(rg, top, top[-1] - top[0]);
    case OP_MUL:
        return binary(rg, top, top[-1] * top[0]);
    case OP_DIV:
        if (std::fabs(top[0]) < 1e-12) return fail(BAS_E_UNDEFINED_RESULT);
        return binary(rg, top, top[-1] / top[0]);
    case OP_AND:
    case OP_OR:
    case OP_XOR: {
        if (!ints2(top, &a32, &b32)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        uint32_t ua = static_cast<uint32_t>(a32), ub = static_cast<uint32_t>(b32);
        uint32_t r = code == OP_AND ? ua & ub : code == OP_OR ? ua | ub : ua ^ ub;
        return binary(rg, top, static_cast<int32_t>(r));
    }
    case OP_BITSHIFT: {
        if (!ints2(top, &a32, &b32)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        int64_t n = b32;
        int32_t r;
        if (n > 0) {
            r = static_cast<int32_t>(static_cast<uint32_t>(a32) << (n % 32));
        } else {
            r = a32 >> ((-n) % 32);
        }
        return binary(rg, top, r);
    }
    case OP_ATAN: {
        double a = top[-1];
        if (std::fabs(a) < 1e-12 && std::fabs(top[0]) < 1e-12) return fail(BAS_E_UNDEFINED_RESULT);
        double r = std::atan2(a, top[0]) / deg2rad;
        if (r < 0) r += 360;
        return binary(rg, top, r);
    }
    case OP_CEILING:
        return unary(top, std::ceil(top[0]));
    case OP_FLOOR:
        return unary(top, std::floor(top[0]));
    case OP_COS:
        return unary(top, std::cos(top[0] * deg2rad));
    case OP_SIN:
        return unary(top, std::sin(top[0] * deg2rad));
    case OP_CVR:
        return STEP_OK;
    case OP_CVI:
    case OP_TRUNCATE:
        if (!to_int32(std::trunc(top[0]), top)) return fail(BAS_E_UNDEFINED_RESULT);
        return STEP_OK;
    case OP_ROUND:
        if (!to_int32(std::floor(top[0] + 0.5), top)) return fail(BAS_E_UNDEFINED_RESULT);
        return STEP_OK;
    case OP_NEG:
        return unary(top, -top[0]);
    case OP_SQRT:
        if (top[0] < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        return unary(top, std::sqrt(top[0]));
    case OP_LN:
    case OP_LOG:
        if (!(top[0] > 0)) return fail(BAS_E_UNDEFINED_RESULT);
        return unary(top, code == OP_LN ? std::log(top[0]) : std::log10(top[0]));
    case OP_EXP: {
        double r = std::pow(top[-1], top[0]);
        if (!std::isfinite(r)) return fail(BAS_E_UNDEFINED_RESULT);
        return binary(rg, top, r);
    }
    case OP_IDIV:
    case OP_MOD:
        if (!ints2(top, &a32, &b32)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (b32 == 0) return fail(BAS_E_UNDEFINED_RESULT);
        if (b32 == -1) {
            // INT_MIN / -1 has no 32-bit quotient; its remainder is 0
            if (code == OP_MOD) return binary(rg, top, 0);
            if (a32 == INT32_MIN) return fail(BAS_E_UNDEFINED_RESULT);
        }
        return binary(rg, top, code == OP_IDIV ? a32 / b32 : a32 % b32);
    case OP_EQ:
        return binary(rg, top, top[-1] == top[0] ? 1 : 0);
    case OP_NE:
        return binary(rg, top, top[-1] != top[0] ? 1 : 0);
    case OP_GE:
        return binary(rg, top, top[-1] >= top[0] ? 1 : 0);
    case OP_GT:
        return binary(rg, top, top[-1] > top[0] ? 1 : 0);
    case OP_LE:
        return binary(rg, top, top[-1] <= top[0] ? 1 : 0);
    case OP_LT:
        return binary(rg, top, top[-1] < top[0] ? 1 : 0);
    case OP_NOT: {
        int32_t v;
        if (!as_int(top[0], &v)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        return unary(top, v == 0 ? 1 : v == 1 ? 0 : ~v);
    }
    case OP_TRUE:
        return push(rg, 1) ? STEP_OK : STEP_FAIL;
    case OP_FALSE:
        return push(rg, 0) ? STEP_OK : STEP_FAIL;
    case OP_POP:
        --rg.sp;
        return STEP_OK;
    case OP_DUP:
        if (rg.sp >= BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
        st[rg.sp] = top[0];
        tag[rg.sp] = tag[rg.sp - 1];
        ++rg.sp;
        return STEP_OK;
    case OP_EXCH: {
        // a volatile read keeps the two loads apart: one wide load over two
        // entries just stored stalls the store forwarding
        double under = *static_cast<volatile double *>(top - 1);
        top[-1] = top[0];
        top[0] = under;
        std::swap(tag[rg.sp - 2], tag[rg.sp - 1]);
        return STEP_OK;
    }
    case OP_COPY: {
        int32_t n;
        if (!as_int(top[0], &n)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (n < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        if (rg.sp + n > BAS_PS_STACK_SIZE) return fail(BAS_E_PS_STACK_OVERFLOW);
        --rg.sp;
        if (rg.sp < n) return fail(BAS_E_PS_STACK_UNDERFLOW);
        std::copy(st + rg.sp - n, st + rg.sp, st + rg.sp);
        std::copy(tag + rg.sp - n, tag + rg.sp, tag + rg.sp);
        rg.sp += n;
        return STEP_OK;
    }
    case OP_INDEX: {
        int32_t n;
        if (!as_int(top[0], &n)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (n < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        if (n > rg.sp - 2) return fail(BAS_E_PS_STACK_UNDERFLOW);
        st[rg.sp - 1] = st[rg.sp - 2 - n];
        tag[rg.sp - 1] = tag[rg.sp - 2 - n];
        return STEP_OK;
    }
    case OP_ROLL: {
        if (!ints2(top, &a32, &b32)) return fail(BAS_E_WRONG_OPERAND_TYPE);
        int32_t n = a32;
        if (n < 0) return fail(BAS_E_OPERAND_VALUE_OUT, "< 0");
        rg.sp -= 2;
        if (rg.sp < n) return fail(BAS_E_PS_STACK_UNDERFLOW);
        if (n == 0 || b32 == 0) return STEP_OK;
        int64_t j = b32;
        // positive j moves entries up: the group turns right
        int shift = static_cast<int>(j > 0 ? j % n : n - (-j) % n) % n;
        std::rotate(st + rg.sp - n, st + rg.sp - shift, st + rg.sp);
        std::rotate(tag + rg.sp - n, tag + rg.sp - shift, tag + rg.sp);
        return STEP_OK;
    }
    case OP_IF:
    case OP_IFELSE: {
        int nproc = code == OP_IF ? 1 : 2;
        int first = rg.sp - 2 * nproc;
        for (int i = first; i < rg.sp; i += 2)
            if (tag[i] != E_PROC_BEGIN || tag[i + 1] != E_PROC_END)
                return fail(BAS_E_WRONG_OPERAND_TYPE);
        if (tag[first - 1] != E_NUM) return fail(BAS_E_WRONG_OPERAND_TYPE);
        int chosen = st[first - 1] != 0 ? first : first + 2;
        double b = st[chosen], e = st[chosen + 1];
        bool run_it = code == OP_IFELSE || chosen == first;
        rg.sp = first - 1;
        rg.nmark -= 2 * nproc;
        if (!run_it) return STEP_OK;
        // markers never cross runs, so they always lie within this text
        if (!(b >= 0 && b < e && e <= static_cast<double>(len))) return fail(BAS_E_ILLEGAL_SYNTAX);
        if (depth + 1 >= BAS_PS_MAX_DEPTH) return fail(BAS_E_ILLEGAL_SYNTAX);
        run_begin = static_cast<size_t>(b);
        run_end = static_cast<size_t>(e);
        run_ref = procref[chosen];
        return STEP_RUN;
    }
    default:
        break;  // OP_NONE
    }
    return fail(BAS_E_ILLEGAL_SYNTAX);
}

bool ps_machine::run(const unsigned char *text, size_t len, int depth) {
    if (loglevel >= 3)
        zep_bas_logg(core, "\tRun PostScript program[%zu]: \"%T\"\n", len,
                     reinterpret_cast<const char *>(text),
                     static_cast<int>(std::min<size_t>(len, 2000)));
    scanner sc(core, text, len);
    bool open = false;
    ps_regs r = regs;
    for (;;) {
        ps_step s;
        token_info ti;
        next_step(sc, len, open, s, ti);
        const bool log_op = loglevel >= 5 && s.code < S_PUSH;
        if (loglevel >= 5 && s.code == S_PUSH)
            zep_bas_logg(core, "\t%g push [%d/%d]\n", s.a, static_cast<int>(ti.pos), r.sp);
        if (log_op) {
            zep_bas_logg(core, "\t");
            log_stack(r.sp);
            zep_bas_logg(core, "%s [%d/%d] ", ps_keywords[ti.kw].word, static_cast<int>(ti.pos),
                         r.sp);
        }
        int x = step(s, len, depth, r);
        if (x == STEP_RUN) {
            regs = r;
            x = run(text + run_begin, run_end - run_begin, depth + 1) ? STEP_OK : STEP_FAIL;
            r = regs;
        }
        if (x == STEP_FAIL) {
            regs = r;
            if (s.code == S_FAIL && ti.len) fail_text(err, ti.text, ti.len);
            return false;
        }
        if (x == STEP_END) {
            regs = r;
            return true;
        }
        if (log_op) {
            zep_bas_logg(core, "==>");
            log_stack(r.sp);
            zep_bas_logg(core, "\n");
        }
    }
}

bool ps_machine::run_list(const bas_ps_prog *p, int32_t list, int depth) {
    const ps_list &l = p->lists[list];
    ps_regs r = regs;
    for (const ps_step *s = p->steps + l.first;; ++s) {
        int x = step(*s, l.len, depth, r);
        if (x == STEP_OK) [[likely]]
            continue;
        regs = r;
        if (x == STEP_RUN) {
            // a procedure too deep to compile fails the depth test first
            if (run_ref < 0) return fail(BAS_E_ILLEGAL_SYNTAX);
            if (!run_list(p, run_ref, depth + 1)) return false;
            r = regs;
            continue;
        }
        if (x == STEP_END) return true;
        if (s->code == S_FAIL && l.plen) fail_text(err, l.param, l.plen);
        return false;
    }
}

// ---------------------------------------------------------------------------
// Compilation

template <class T>
T *grow(bas_core *core, T *arr, uint32_t *cap, uint32_t need) {
    if (need <= *cap) return arr;
    uint32_t n = std::max<uint32_t>(need, *cap ? *cap * 2 : 16);
    T *r = static_cast<T *>(zep_bas_realloc_impl(core, arr, n * sizeof(T), "zep_bas_ps_prog_run"));
    *cap = n;
    return r;
}

// Compiles the run over text (len bytes) at the given depth and its
// procedures; false when the program exceeds the limits.
bool compile_list(bas_core *core, bas_ps_prog *p, const unsigned char *text, size_t len, int depth,
                  int32_t *index) {
    if (p->nsteps >= max_steps) return false;
    p->lists = grow(core, p->lists, &p->caplists, p->nlists + 1);
    const uint32_t li = p->nlists++;
    p->lists[li].first = p->nsteps;
    p->lists[li].len = len;
    p->lists[li].plen = 0;
    p->lists[li].param[0] = 0;
    {
        scanner sc(core, text, len);
        bool open = false;
        for (;;) {
            if (p->nsteps >= max_steps) return false;
            p->steps = grow(core, p->steps, &p->capsteps, p->nsteps + 1);
            ps_step &s = p->steps[p->nsteps++];
            token_info ti;
            next_step(sc, len, open, s, ti);
            if (s.code == S_END) break;
            if (s.code == S_FAIL) {
                ps_list &l = p->lists[li];
                l.plen = std::min(ti.len, sizeof l.param - 1);
                if (l.plen) std::memcpy(l.param, ti.text, l.plen);
                l.param[l.plen] = 0;
                break;
            }
        }
    }
    const uint32_t end = p->nsteps;
    for (uint32_t k = p->lists[li].first; k < end; ++k) {
        // deeper procedures fail the depth test before they would run
        if (p->steps[k].code != S_PROC || depth + 1 >= BAS_PS_MAX_DEPTH) continue;
        size_t b = static_cast<size_t>(p->steps[k].a), e = static_cast<size_t>(p->steps[k].b);
        int32_t sub;
        if (!compile_list(core, p, text + b, e - b, depth + 1, &sub)) return false;
        p->steps[k].arg = sub;
    }
    *index = static_cast<int32_t>(li);
    return true;
}

void compile(bas_core *core, bas_ps_prog *p) {
    // an earlier attempt may have stopped half-way when memory ran out
    p->nsteps = p->nlists = 0;
    int32_t top = -1;
    if (p->len <= max_compiled_text && compile_list(core, p, p->text, p->len, 0, &top)) {
        p->state = P_COMPILED;
        return;
    }
    p->state = P_TEXT;
    zep_bas_free(core, p->steps);
    zep_bas_free(core, p->lists);
    p->steps = nullptr;
    p->lists = nullptr;
    p->nsteps = p->capsteps = p->nlists = p->caplists = 0;
}

// ---------------------------------------------------------------------------
// Entry points

// A core allocation freed when the scope ends, also when an error unwinds.
using core_mem = bas_mem<char>;

void set_failure(bas_core *core, int msgno, int errnum, const char *param) {
    const char *old = zep_bas_get_errpref(core);
    core_mem saved{core, old ? zep_bas_strdup(core, old, "zep_bas_run_ps_prog") : nullptr};
    if (msgno) zep_bas_push_errmsg(core, msgno, nullptr, nullptr, nullptr, nullptr);
    else zep_bas_set_errpref(core, nullptr);
    zep_bas_set_errmsg(core, errnum, param, nullptr, nullptr, nullptr);
    zep_bas_set_errpref(core, saved.get());
}

bool braced(const unsigned char *text, size_t len) {
    size_t b = 0, e = len;
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return e - b >= 2 && text[b] == '{' && text[e - 1] == '}';
}

int braces_error(const unsigned char *text, size_t len, int flags) {
    return (flags & BAS_PS_NEED_BRACES) && !braced(text, len) ? BAS_E_POSTSCRIPT_CODE_SURROUNDED
                                                              : 0;
}

size_t text_length(const char *prog, uint64_t len) {
    if (!prog) return 0;
    return len > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(len);
}

// A few values, copied one by one: the volatile read keeps the compiler
// from making the loop a string move, whose start-up costs more than a run.
void copy_values(double *to, const double *from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<const volatile double *>(from)[i];
}

// Puts the inputs on the stack; false (failure set) when the run cannot start.
bool start(ps_machine &m, int braces_err, const double *in, uint32_t n) {
    if (braces_err) return m.fail(braces_err);
    if (n > BAS_PS_STACK_SIZE) return m.fail(BAS_E_PS_STACK_OVERFLOW);
    copy_values(m.st, in, n);
    std::fill(m.tag, m.tag + n, E_NUM);
    m.regs.sp = static_cast<int>(n);
    if (m.loglevel == 3 || m.loglevel == 4) {
        zep_bas_logg(m.core, "\tinput: ");
        m.log_stack(m.regs.sp);
        zep_bas_logg(m.core, "\n");
    }
    return true;
}

// Logs the end of a run and sets the failure; the count of results or -1.
int finish(ps_machine &m, bool ok, int msgno) {
    if (!ok) {
        if (m.loglevel >= 3) zep_bas_logg(m.core, "\tunsuccessful program end\n");
        set_failure(m.core, msgno, m.err, m.param[0] ? m.param : nullptr);
        return -1;
    }
    if (m.loglevel == 3 || m.loglevel == 4) {
        zep_bas_logg(m.core, "\toutput: ");
        m.log_stack(m.regs.sp);
        zep_bas_logg(m.core, "\n");
    }
    if (m.loglevel >= 5) zep_bas_logg(m.core, "\tprogram end\n");
    return m.regs.sp;
}

}  // namespace

int zep_bas_run_ps_prog(bas_core *core, const char *prog, uint64_t len, const double *in,
                        uint32_t n, double **out, int msgno, int flags) {
    *out = nullptr;
    const unsigned char *text = reinterpret_cast<const unsigned char *>(prog);
    size_t length = text_length(prog, len);

    ps_machine m(core, zep_bas_logg_getlevel(core, bas_lc_opath));
    bool ok = start(m, braces_error(text, length, flags), in, n) && m.run(text, length, 0);
    int count = finish(m, ok, msgno);
    if (count > 0) {
        size_t bytes = static_cast<size_t>(count) * sizeof(double);
        double *res = static_cast<double *>(zep_bas_malloc_impl(core, bytes, "zep_bas_run_ps_prog"));
        std::memcpy(res, m.st, bytes);
        *out = res;
    }
    return count;
}

bas_ps_prog *zep_bas_ps_prog_new(bas_core *core, const char *prog, uint64_t len, int flags) {
    auto *p = static_cast<bas_ps_prog *>(
        zep_bas_calloc_impl(core, sizeof(bas_ps_prog), "zep_bas_ps_prog_new"));
    p->text = reinterpret_cast<const unsigned char *>(prog);
    p->len = text_length(prog, len);
    p->braces_err = braces_error(p->text, p->len, flags);
    p->state = P_NEW;
    return p;
}

void zep_bas_ps_prog_delete(bas_core *core, bas_ps_prog *p) {
    if (!p) return;
    zep_bas_free(core, p->steps);
    zep_bas_free(core, p->lists);
    zep_bas_free(core, p);
}

int zep_bas_ps_prog_run(bas_core *core, bas_ps_prog *p, const double *in, uint32_t n, double *out,
                        uint32_t cap, int msgno) {
    ps_machine m(core, zep_bas_logg_getlevel(core, bas_lc_opath));
    // logging runs, and the scanner's warnings, come from the text
    bool quiet = m.loglevel < 3 && zep_bas_logg_getlevel(core, bas_lc_warning) <= 0;
    if (quiet && p->state == P_NEW) compile(core, p);
    bool ok = start(m, p->braces_err, in, n) &&
              (quiet && p->state == P_COMPILED ? m.run_list(p, 0, 0) : m.run(p->text, p->len, 0));
    int count = finish(m, ok, msgno);
    if (count > 0) copy_values(out, m.st, std::min(static_cast<uint32_t>(count), cap));
    return count;
}
