// The COS tokenizer: the token reader (kind, text and values), the skip
// reader (kind only), the reference lookahead with its check against the
// cross-reference, and the accessors of the current token.
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "core/bas_convfront.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_srcio.h"
#include "pdfimport/imx_xref.h"

using zep_bas_detail::imx_getc;
using zep_bas_detail::imx_tell;
using zep_bas_detail::imx_ungetc;

namespace {

// Indexed by token kind without a lookup, so the order must follow the IMX_TK_ values. The last
// entry belongs to IMX_TK_OTHER, the upper bound that zep_imx_src_token_name checks.
const char *const token_names[] = {"integer", "real",   "string",    "name",   "[",       "]",
                                   "<<",      ">>",     "endobj",    "endstream", "false", "null",
                                   "obj",     "ref",    "startxref", "stream", "trailer", "true",
                                   "xref",    "f",      "n",         "end-of-file", "illegal", "other"};

// length must equal the length of word: keyword_kind compares it first and then exactly that many
// bytes.
struct keyword {
    const char *word;
    unsigned char length;
    int kind;
};

// byte order
const keyword keyWords[] = {{"endobj", 6, IMX_TK_ENDOBJ},   {"endstream", 9, IMX_TK_ENDSTREAM},
                            {"f", 1, IMX_TK_F},             {"false", 5, IMX_TK_FALSE},
                            {"n", 1, IMX_TK_N},             {"null", 4, IMX_TK_NULL},
                            {"obj", 3, IMX_TK_OBJ},         {"startxref", 9, IMX_TK_STARTXREF},
                            {"stream", 6, IMX_TK_STREAM},   {"trailer", 7, IMX_TK_TRAILER},
                            {"true", 4, IMX_TK_TRUE},       {"xref", 4, IMX_TK_XREF}};

// The cast turns the end of input, -1, into 255, which would be classified like a real byte.
// Callers therefore test for a negative c before they ask for a class; is_digit and is_letter
// compare plain ranges and simply fail on -1.
inline bool is_pdfspace(int c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_PDFSPACE); }
inline bool is_delim(int c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_PDFDELIM); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_numstart(int c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_NUMBER); }

// The value 0 to 15 of a hex digit in either case. Anything else gives -1, the end of input
// included, so 0 is a valid result and callers must test the sign.
inline int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The slot of the ring that the token reader stepped to last. After set_null that is the slot with
// "null", no longer the one with the digits of N.
inline bas_bs *text_of(imx_source *src) { return zep_bas_bsrb_curr(src->ring); }

// White space and comments; the first other byte (consumed) or -1.
int skip_space(imx_source *src) {
    // A comment ends at the first CR or LF. With CR LF the LF is left over and is dropped as white
    // space in the next round.
    for (;;) {
        int c = imx_getc(src);
        if (c < 0) return -1;
        if (is_pdfspace(c)) continue;
        if (c != '%') return c;
        do {
            c = imx_getc(src);
            if (c < 0) return -1;
        } while (c != '\n' && c != '\r');
    }
}

// Polls the core's own interrupt and then, if one is set, that of the import object, which gets
// the caller's cb_opaque. Both token readers and imx_skip_tok come through here, so a long run of
// tokens can still be stopped.
void tick(imx_object *imx, int reason) {
    bas_core *core = imx->core;
    zep_bas_intr_tick(core, &core->intr, nullptr, reason);
    if (imx->intr) zep_bas_intr_tick(core, imx->intr, imx->cb_opaque, reason);
}

// Both values are filled for integers and reals: 12 gives 12 and 12.0, and -1.5 gives ival -1 with
// rval -1.5. An illegal number leaves both at 0.
struct number {
    int kind;
    int64_t ival;
    double rval;
};

// A number whose first byte c was read. Digits saturate the integer value
// (a wrapped value could pass for an object number); the real value is
// built from the digits too and stays finite.
number read_num(imx_source *src, int c, bas_bs *text) {
    number r = {IMX_TK_INTEGER, 0, 0.0};
    bool neg = false;
    if (c == '+' || c == '-') {
        // Only the first sign counts and only a minus reaches the text; the signs behind it are
        // read and dropped. So "--5" is -5 and "+-5" is 5.
        if (c == '-') {
            neg = true;
            zep_bas_bs_putc(text, '-');
        }
        do {
            c = imx_getc(src);
        } while (c == '+' || c == '-');
    }
    if (c < 0) {
        r.kind = IMX_TK_ILLEGAL;
        return r;
    }
    if (!is_digit(c) && c != '.') {
        r.kind = IMX_TK_ILLEGAL;
        return r;
    }
    uint64_t v = 0;
    double d = 0.0;
    bool digits = false;
    while (is_digit(c)) {
        digits = true;
        const unsigned dv = static_cast<unsigned>(c - '0');
        // The test comes before the multiplication, so v never wraps. With v = 922337203685477580
        // a digit 7 still fits and gives exactly INT64_MAX, while an 8 saturates. Once there, v
        // stays there for all further digits. As v never exceeds INT64_MAX, the cast to int64_t
        // below and the negation cannot overflow either.
        v = v > (static_cast<uint64_t>(INT64_MAX) - dv) / 10 ? static_cast<uint64_t>(INT64_MAX) : v * 10 + dv;
        d = d * 10.0 + dv;
        // A product too large for a double is infinity, which compares greater than DBL_MAX and is
        // pulled back. Later digits overflow and are pulled back again.
        if (d > DBL_MAX) d = DBL_MAX;
        zep_bas_bs_putc(text, c);
        c = imx_getc(src);
    }
    const int64_t iv = static_cast<int64_t>(v);
    if (c == '.') {
        zep_bas_bs_putc(text, '.');
        c = imx_getc(src);
        // A point with no digit behind it: "12." remains an integer with value 12, though its text
        // keeps the point, and a lone "." is illegal. The byte that was looked at goes back for
        // the next token.
        if (!is_digit(c)) {
            if (c >= 0) imx_ungetc(src);
            if (!digits) {
                r.kind = IMX_TK_ILLEGAL;
                return r;
            }
            r.ival = neg ? -iv : iv;
            r.rval = neg ? -d : d;
            return r;
        }
        // Each digit adds a tenth of the weight of the one before: ".25" is 2 * 0.1 + 5 * 0.01.
        // The integer value v is not touched, so ival holds the part before the point.
        double f = 0.1;
        while (is_digit(c)) {
            d += (c - '0') * f;
            f /= 10.0;
            zep_bas_bs_putc(text, c);
            c = imx_getc(src);
        }
        if (c >= 0) imx_ungetc(src);
        r.kind = IMX_TK_REAL;
        r.ival = neg ? -iv : iv;
        r.rval = neg ? -d : d;
        return r;
    }
    // The byte that ended the digits belongs to the next token. At the end of input nothing was
    // read, so there is nothing to put back.
    if (c >= 0) imx_ungetc(src);
    r.ival = neg ? -iv : iv;
    r.rval = neg ? -d : d;
    return r;
}

// The check of a reference N G R against the cross-reference.
bool ref_valid(imx_object *imx, int64_t n, int64_t g) {
    imx_source *src = imx->source;
    // Without a cross-reference there is nothing to check against, so a reference read that early
    // is accepted as it stands.
    if (!imx->xref) return true;
    // -1 stands for no particular generation and -2 for one outside the int range, such as
    // 3000000000. The -2 is not refused at once, because a redirected object below gets -1 in its
    // place and may still be valid.
    int gen = src->skipping ? -1 : g < 0 || g > INT32_MAX ? -2 : static_cast<int>(g);
    // Object 0 is never a valid target. N has to lie below both the stated size and the real size
    // of the table, as it is used to look up an entry.
    if (n < 1 || n >= src->props.xref_size || n >= zep_imx_xref_size(imx)) return false;
    if (src->redir_active && n < src->redir_size) {
        // The redirected number comes from another table and so needs its own bounds check. The
        // generation in the file belonged to the old number and is dropped.
        n = src->redir[n];
        gen = -1;
        if (n < 1 || n >= zep_imx_xref_size(imx)) return false;
    }
    // a generation that fits no entry
    if (gen == -2) return false;
    // An entry in the file counts only with a position other than 0, and one in an object stream
    // counts as it is. For any other type the reference is turned into null by lookahead.
    int type = zep_imx_xref_get_type(imx, n, gen);
    if (type == IMX_XREF_FILE) return zep_imx_xref_get_pos(imx, n) != 0;
    return type == IMX_XREF_OBJSTM;
}

// Replaces the current token by null in a new ring slot. tok_ival becomes 4, the length of the
// word, just as read_token sets it for a keyword; tok_pos still names the place of the replaced
// token.
void set_null(imx_source *src) {
    bas_bs *t = zep_bas_bsrb_next(src->ring);
    zep_bas_bs_write(t, "null", 4);
    src->tok_ival = 4;
    src->tok_rval = 0;
    src->tok_kind = IMX_TK_NULL;
}

// After an integer N: a generation and "R" make a reference; a number that
// does not becomes the prefetched token.
template <bool Skip>
int lookahead(imx_object *imx) {
    // Expects an empty prefetch and, in the full reader, N in tok_ival. For "12 0 R" it returns a
    // reference. For "12 0 obj" it returns the integer, keeps 0 as the prefetched token and leaves
    // the cursor on "obj".
    imx_source *src = imx->source;
    int c = skip_space(src);
    if (c < 0) return IMX_TK_INTEGER;
    // The first byte of the second number is already read, hence the -1. read_token later hands
    // this out as tok_pos.
    const int64_t pos = imx_tell(src) - 1;
    if (!is_numstart(c)) {
        imx_ungetc(src);
        return IMX_TK_INTEGER;
    }
    // read_num appends to the text it is given, so digits of an earlier prefetch must go first.
    zep_bas_bs_shorten(src->pf_text, 0);
    number g = read_num(src, c, src->pf_text);
    src->pf_kind = g.kind;
    src->pf_pos = pos;
    src->pf_ival = g.ival;
    src->pf_rval = g.rval;
    // A real or illegal number cannot be a generation, but its bytes are consumed. It stays
    // prefetched and comes out at the next call with its own kind.
    if (g.kind != IMX_TK_INTEGER) return IMX_TK_INTEGER;
    c = skip_space(src);
    if (c < 0) return IMX_TK_INTEGER;
    if (c != 'R') {
        imx_ungetc(src);
        return IMX_TK_INTEGER;
    }
    // G is now part of the reference and must not come out again as a token. Its value stays
    // behind for zep_imx_src_ival1.
    src->pf_kind = IMX_TK_EOF;  // pf_ival keeps G
    c = imx_getc(src);
    // a reference that ends the input is delivered; the end comes next
    if (c >= 0) {
        // The R has to stand alone: "12 0 Rx" is no reference.
        if (is_letter(c)) return IMX_TK_ILLEGAL;
        imx_ungetc(src);
    }
    // The skip reader does not store N in tok_ival, so there is nothing to check here. It reports
    // a reference even where the full reader would deliver null.
    if (Skip) return IMX_TK_REF;
    if (ref_valid(imx, src->tok_ival, g.ival)) return IMX_TK_REF;
    set_null(src);
    return IMX_TK_NULL;
}

// The bytes of a string go into t; with Keep false they are read and
// dropped (the string's text reads as empty).
template <bool Keep>
int read_literal(imx_source *src, bas_bs *t) {
    // Nested parentheses are balanced and belong to the text: in "(a(b)c)" the depth goes 1, 2, 1,
    // 0 and the text is "a(b)c". Escaped ones take the backslash branch and do not change the
    // depth.
    int depth = 1;
    for (;;) {
        int c = imx_getc(src);
        if (c < 0) return IMX_TK_ILLEGAL;
        // The CR is stored as read and only noted here; sval_encoded decides from the flags
        // whether line ends are converted.
        if (c == '\r') {
            src->tok_lit_cr |= IMX_LIT_RAW_CR;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return IMX_TK_STRING;
        } else if (c == '\\') {
            c = imx_getc(src);
            // An end of input inside an escape is reported as IMX_TK_EOF, one between the bytes of
            // a string as IMX_TK_ILLEGAL.
            if (c < 0) return IMX_TK_EOF;
            if (c >= '0' && c <= '7') {
                // One to three octal digits, of which the low eight bits are kept: "\53x" gives
                // byte 43 and then x, and "\777" is 511 and gives 255. The first byte that is no
                // octal digit goes back.
                int v = c - '0';
                for (int k = 0; k < 2; ++k) {
                    c = imx_getc(src);
                    if (c < 0) return IMX_TK_EOF;
                    if (c < '0' || c > '7') {
                        imx_ungetc(src);
                        break;
                    }
                    v = v * 8 + (c - '0');
                }
                if ((v & 0xFF) == '\r') src->tok_lit_cr |= IMX_LIT_ESC_CR;
                if constexpr (Keep) zep_bas_bs_putc(t, v & 0xFF);
                continue;
            }
            switch (c) {
            // A backslash before a line end joins the lines: neither is stored. CR LF counts as
            // one line end, so its LF is taken too.
            case '\n':
                continue;
            case '\r':
                c = imx_getc(src);
                if (c >= 0 && c != '\n') imx_ungetc(src);
                continue;
            case 'b': c = 8; break;
            case 'f': c = 12; break;
            case 'n': c = 10; break;
            case 'r':
                c = 13;
                src->tok_lit_cr |= IMX_LIT_ESC_CR;
                break;
            case 't': c = 9; break;
            // An unknown escape drops the backslash and keeps the byte, which also covers escaped
            // parentheses and the escaped backslash.
            default: break;
            }
        }
        if constexpr (Keep) zep_bas_bs_putc(t, c);
    }
}

// Reads pairs of hex digits up to the closing ">", with white space allowed anywhere, even inside
// a pair. "<>" is an empty string. Any other byte makes the token illegal and stays consumed.
template <bool Keep>
int read_hex(imx_source *src, bas_bs *t) {
    for (;;) {
        int c;
        do {
            c = imx_getc(src);
        } while (c >= 0 && is_pdfspace(c));
        if (c < 0) return IMX_TK_ILLEGAL;
        if (c == '>') return IMX_TK_STRING;
        int hi = hexval(c);
        if (hi < 0) return IMX_TK_ILLEGAL;
        do {
            c = imx_getc(src);
        } while (c >= 0 && is_pdfspace(c));
        if (c < 0) return IMX_TK_EOF;
        if (c == '>') {
            // An odd last digit is the high half of a byte whose low half is 0: "<4A5>" gives the
            // bytes 0x4A and 0x50.
            if constexpr (Keep) zep_bas_bs_putc(t, hi << 4);
            return IMX_TK_STRING;
        }
        int lo = hexval(c);
        if (lo < 0) return IMX_TK_ILLEGAL;
        if constexpr (Keep) zep_bas_bs_putc(t, hi << 4 | lo);
    }
}

// The slash is already read and is not part of the text. White space, a delimiter or the end of
// input ends the name, so a lone "/" is an empty name.
int read_name(imx_object *imx, bas_bs *t) {
    imx_source *src = imx->source;
    for (;;) {
        int c = imx_getc(src);
        if (c < 0) return IMX_TK_NAME;
        if (c == '#') {
            int c1 = imx_getc(src);
            if (c1 < 0) return IMX_TK_EOF;
            int h1 = hexval(c1);
            if (h1 >= 0) {
                int c2 = imx_getc(src);
                if (c2 < 0) return IMX_TK_EOF;
                int h2 = hexval(c2);
                if (h2 >= 0) {
                    int v = h1 << 4 | h2;
                    // "#00" would put a zero byte into the name, whose text is also used as a C
                    // string. A lenient source gets an illegal token in place of the error.
                    if (v == 0) {
                        if (src->lenient) return IMX_TK_ILLEGAL;
                        zep_imx_error(imx, IMX_E_ILLEGAL_NULL_CHARACTER, nullptr, nullptr);
                    }
                    zep_bas_bs_putc(t, v);
                    continue;
                }
                // A "#" without two hex digits is ordinary text. The last byte read is not stored
                // here but goes on to the test below, since it may end the name: "/A#4 " gives
                // "A#4" and puts the space back.
                zep_bas_bs_putc(t, '#');
                zep_bas_bs_putc(t, c1);
                c = c2;
            } else {
                zep_bas_bs_putc(t, '#');
                c = c1;
            }
        }
        if (is_pdfspace(c) || is_delim(c)) {
            imx_ungetc(src);
            return IMX_TK_NAME;
        }
        zep_bas_bs_putc(t, c);
    }
}

// The end of line behind "stream".
int stream_eol(imx_object *imx) {
    // On success the cursor stands on the first byte of the stream data, so no byte too many may
    // be taken. Blanks before the line end are passed over. A lone CR is accepted, and the byte
    // behind it goes back as data.
    imx_source *src = imx->source;
    for (;;) {
        int c = imx_getc(src);
        if (c < 0) return IMX_TK_EOF;
        if (c == '\n') return IMX_TK_STREAM;
        if (c == '\r') {
            c = imx_getc(src);
            if (c >= 0 && c != '\n') imx_ungetc(src);
            return IMX_TK_STREAM;
        }
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') continue;
        if (src->lenient) return IMX_TK_ILLEGAL;
        zep_imx_error(imx, IMX_E_ILLEGAL_NON_SPACE, nullptr, nullptr);
    }
}

// Needs an exact match in length and case. "R" is not in the table: it has a meaning only in
// lookahead, and on its own it is illegal.
int keyword_kind(const char *w, size_t n) {
    for (const keyword &k : keyWords)
        if (k.length == n && std::memcmp(k.word, w, n) == 0) return k.kind;
    return IMX_TK_ILLEGAL;
}

// Whether zep_imx_src_ntok decrypts the string tokens it reads now.
bool decrypts_strings(const imx_source *src) {
    // All conditions have to hold. curr_id is 0 until an object is entered, so strings read before
    // that stay as they are.
    return src->security && src->mode == IMX_MODE_FILE && src->props.string_method == 2 && src->string_decrypt &&
           src->curr_id != 0;
}

// Hands out the prefetched token if there is one and otherwise tells the token from its first
// byte. tok_pos is the offset of that byte. tok_ival is the value of a number, but the length in
// bytes of a word, name or string; with KeepStrings false that length is 0.
template <bool KeepStrings>
int read_token(imx_object *imx) {
    imx_source *src = imx->source;
    tick(imx, 4);
    bas_bs *t = zep_bas_bsrb_next(src->ring);
    src->indirect = 0;
    src->tok_lit_cr = 0;
    if (src->pf_kind != IMX_TK_EOF) {
        bas_core *core = imx->core;
        if (zep_bas_logg_is_enabled(core, 5, bas_lc_imx))
            zep_bas_logg(core, "\tntok_nodecrypt: using prefetched %s token '%a'\n", token_names[src->pf_kind],
                         zep_bas_bs_get_cptr(src->pf_text));
        const int kind = src->pf_kind;
        src->tok_kind = kind;
        src->tok_pos = src->pf_pos;
        src->tok_ival = src->pf_ival;
        src->tok_rval = src->pf_rval;
        zep_bas_bs_copy(t, src->pf_text);
        // The prefetch is emptied after its values are copied and before lookahead may fill it
        // again. In "1 2 3 R" the 2 is prefetched behind the 1; when it is handed out, it is
        // looked at anew and becomes the reference 2 3 R.
        src->pf_kind = IMX_TK_EOF;
        if (kind != IMX_TK_INTEGER) return kind;
        return src->tok_kind = lookahead<false>(imx);
    }
    int c = skip_space(src);
    if (c < 0) {
        bas_core *core = imx->core;
        if (zep_bas_logg_is_enabled(core, 5, bas_lc_imx)) zep_bas_logg(core, "\tntok_nodecrypt: ch == -1\n");
        src->tok_pos = imx_tell(src);
        src->tok_ival = 0;
        src->tok_rval = 0;
        return src->tok_kind = IMX_TK_EOF;
    }
    src->tok_pos = imx_tell(src) - 1;
    src->tok_ival = 0;
    src->tok_rval = 0;
    if (is_numstart(c)) {
        number n = read_num(src, c, t);
        src->tok_ival = n.ival;
        src->tok_rval = n.rval;
        src->tok_kind = n.kind;
        if (n.kind != IMX_TK_INTEGER) return n.kind;
        return src->tok_kind = lookahead<false>(imx);
    }
    if (is_letter(c)) {
        do {
            // Words consist of letters only, so a digit or delimiter ends them without white
            // space: "obj<<" is two tokens.
            zep_bas_bs_putc(t, c);
            c = imx_getc(src);
        } while (is_letter(c));
        // a word that ends the input is delivered; the end comes next
        if (c >= 0) imx_ungetc(src);
        const size_t n = zep_bas_bs_length(t);
        src->tok_ival = static_cast<int64_t>(n);
        int kind = keyword_kind(zep_bas_bs_get_cptr(t), n);
        // The line end is part of the keyword: a caller that sees IMX_TK_STREAM can read the data
        // from the cursor on.
        if (kind == IMX_TK_STREAM) kind = stream_eol(imx);
        return src->tok_kind = kind;
    }
    int kind;
    switch (c) {
    case '(':
        kind = read_literal<KeepStrings>(src, t);
        break;
    case '<':
        c = imx_getc(src);
        if (c == '<') {
            zep_bas_bs_write(t, "<<", 2);
            kind = IMX_TK_DICT_BEGIN;
            break;
        }
        if (c < 0) {
            kind = IMX_TK_EOF;
            break;
        }
        // This byte is the first digit of a hex string, or the ">" of an empty one, and read_hex
        // has to see it.
        imx_ungetc(src);
        kind = read_hex<KeepStrings>(src, t);
        break;
    case '>':
        c = imx_getc(src);
        if (c == '>') {
            zep_bas_bs_write(t, ">>", 2);
            kind = IMX_TK_DICT_END;
        } else {
            kind = IMX_TK_ILLEGAL;
        }
        break;
    case '/':
        kind = read_name(imx, t);
        break;
    case '[':
        zep_bas_bs_putc(t, '[');
        kind = IMX_TK_ARRAY_BEGIN;
        break;
    case ']':
        zep_bas_bs_putc(t, ']');
        kind = IMX_TK_ARRAY_END;
        break;
    default:
        kind = IMX_TK_ILLEGAL;
    }
    if (kind == IMX_TK_STRING || kind == IMX_TK_NAME) src->tok_ival = static_cast<int64_t>(zep_bas_bs_length(t));
    return src->tok_kind = kind;
}

}  // namespace

// ---------------------------------------------------------------------------
// Token reader

int zep_imx_ntok_nodecrypt(imx_object *imx) { return read_token<true>(imx); }

// For callers that pass over strings: the kind is right and errors show as in the full reader, but
// the text of a string that is not decrypted is empty.
int zep_imx_src_ntok_scan(imx_object *imx) {
    // a string that is decrypted is read whole: its decryption may fail
    if (decrypts_strings(imx->source)) return zep_imx_src_ntok(imx);
    return read_token<false>(imx);
}

int zep_imx_src_ntok(imx_object *imx) {
    const int kind = zep_imx_ntok_nodecrypt(imx);
    if (kind != IMX_TK_STRING) return kind;
    // object streams are decrypted as a whole: their strings stay as read
    const imx_source *src = imx->source;
    if (decrypts_strings(src)) {
        zep_bas_detail::imx_decrypt_string(imx);
        // line ends of the cipher text say nothing about the plain text
        imx->source->tok_lit_cr = 0;
    }
    return kind;
}

// ---------------------------------------------------------------------------
// Skip reader

namespace {

// A token of the skip reader that is no number, from its first byte c on
// (read): its kind, with its bytes read and no text kept.
int skip_scan(imx_source *src, int c) {
    // No keyword is looked up: "true", "endobj" and "stream" all become IMX_TK_OTHER. The line end
    // behind "stream" is therefore not consumed here.
    if (is_letter(c)) {
        do {
            c = imx_getc(src);
        } while (is_letter(c));
        if (c >= 0) imx_ungetc(src);
        return IMX_TK_OTHER;
    }
    switch (c) {
    case '(': {
        int depth = 1;
        while ((c = imx_getc(src)) >= 0) {
            if (c == '\\') {
                // Dropping one byte behind the backslash is enough to keep an escaped parenthesis
                // out of the count. The other digits of an octal escape pass as ordinary bytes.
                if (imx_getc(src) < 0) break;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return IMX_TK_STRING;
            }
        }
        return IMX_TK_ILLEGAL;
    }
    // Escapes with "#" are not decoded, so a name that the full reader refuses passes here as a
    // name.
    case '/':
        while ((c = imx_getc(src)) >= 0) {
            if (is_pdfspace(c) || is_delim(c)) {
                imx_ungetc(src);
                break;
            }
        }
        return IMX_TK_NAME;
    case '<':
        // Everything up to ">" is passed over without a check for hex digits. In "<>" this byte is
        // already the end and the string is empty.
        c = imx_getc(src);
        if (c == '<') return IMX_TK_DICT_BEGIN;
        while (c >= 0 && c != '>') c = imx_getc(src);
        return c < 0 ? IMX_TK_ILLEGAL : IMX_TK_STRING;
    case '>':
        return imx_getc(src) == '>' ? IMX_TK_DICT_END : IMX_TK_ILLEGAL;
    case '[':
        return IMX_TK_ARRAY_BEGIN;
    case ']':
        return IMX_TK_ARRAY_END;
    default:
        return IMX_TK_ILLEGAL;
    }
}

}  // namespace

// Only the kind is set: tok_pos, tok_ival and tok_rval keep the values of an earlier full read. A
// number prefetched by the lookahead is complete, though, so zep_imx_src_ntok can deliver it
// afterwards with text and values.
int zep_imx_src_ntok2(imx_object *imx) {
    imx_source *src = imx->source;
    tick(imx, 35);
    zep_bas_bsrb_next(src->ring);
    src->indirect = 0;
    src->tok_lit_cr = 0;
    if (src->pf_kind != IMX_TK_EOF) {
        const int kind = src->pf_kind;
        src->pf_kind = IMX_TK_EOF;
        src->tok_kind = kind;
        if (kind != IMX_TK_INTEGER) return kind;
        return src->tok_kind = lookahead<true>(imx);
    }
    int c = skip_space(src);
    int kind;
    if (c < 0) {
        kind = IMX_TK_EOF;
    } else if (is_numstart(c)) {
        while (c == '+' || c == '-') c = imx_getc(src);
        // The counts give the same kinds as read_num: "5." is an integer, ".5" a real, and a sign
        // or point without digits is illegal.
        int digits = 0, frac = 0;
        while (is_digit(c)) {
            ++digits;
            c = imx_getc(src);
        }
        if (c == '.') {
            c = imx_getc(src);
            while (is_digit(c)) {
                ++frac;
                c = imx_getc(src);
            }
        }
        if (digits == 0 && frac == 0) {
            kind = IMX_TK_ILLEGAL;
        } else {
            if (c >= 0) imx_ungetc(src);
            kind = frac ? IMX_TK_REAL : IMX_TK_INTEGER;
            if (kind == IMX_TK_INTEGER) {
                src->tok_kind = kind;
                kind = lookahead<true>(imx);
            }
        }
    } else {
        kind = skip_scan(src, c);
    }
    return src->tok_kind = kind;
}

// The skip reader's next token when only its kind matters (passing over a
// container): the bytes read, the kind and the interrupt polled as
// zep_imx_src_ntok2 does, but no slot of the text ring is taken. A number
// and a looked-ahead token go through zep_imx_src_ntok2, whose reference
// lookahead may prefetch the next number. imx_skip_done leaves the
// reader as the last token of zep_imx_src_ntok2 would.
int zep_bas_detail::imx_skip_tok(imx_object *imx) {
    imx_source *src = imx->source;
    if (src->pf_kind != IMX_TK_EOF) return zep_imx_src_ntok2(imx);
    tick(imx, 35);
    const int c = skip_space(src);
    if (c < 0) return IMX_TK_EOF;
    if (is_numstart(c)) {
        // The number is read again from its first byte by zep_imx_src_ntok2, which may need to
        // join it into a reference.
        imx_ungetc(src);
        return zep_imx_src_ntok2(imx);
    }
    return skip_scan(src, c);
}

// One step of the ring stands for the whole run of tokens that imx_skip_tok passed; kind is the
// kind of the last of them.
void zep_bas_detail::imx_skip_done(imx_object *imx, int kind) {
    imx_source *src = imx->source;
    zep_bas_bsrb_next(src->ring);
    src->indirect = 0;
    src->tok_lit_cr = 0;
    src->tok_kind = kind;
}

// ---------------------------------------------------------------------------
// Accessors

int zep_imx_src_ctok(imx_object *imx) { return imx->source->tok_kind; }

// Token values have 64 bits, so 3000000000 is a good integer token but fails here, as does a
// saturated value.
int zep_imx_src_ival_valid(imx_object *imx) {
    const int64_t v = imx->source->tok_ival;
    return v >= INT32_MIN && v <= INT32_MAX;
}

int zep_imx_src_ival(imx_object *imx) {
    if (!zep_imx_src_ival_valid(imx)) {
        const char *v = zep_bas_errprintf(imx->core, "%.0f", static_cast<double>(imx->source->tok_ival));
        zep_imx_error(imx, IMX_E_ILLEGAL_VALUE_FILE, v, "integer number");
    }
    return static_cast<int>(imx->source->tok_ival);
}

int64_t zep_imx_src_off_t_val(imx_object *imx) { return imx->source->tok_ival; }

// Keeps the low 32 bits without a range check: -1 becomes 4294967295.
unsigned zep_imx_src_uival(imx_object *imx) { return static_cast<unsigned>(imx->source->tok_ival); }

// The generation of a reference, whose object number is in tok_ival. It lives in the prefetch
// fields, so it has to be fetched before another token is read. A value outside the int range is
// given as -1.
int zep_imx_src_ival1(imx_object *imx) {
    if (imx->source->tok_kind != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
    const int64_t g = imx->source->pf_ival;
    return g < INT32_MIN || g > INT32_MAX ? -1 : static_cast<int>(g);
}

double zep_imx_src_rval(imx_object *imx) { return imx->source->tok_rval; }

const char *zep_imx_src_sval(imx_object *imx) { return zep_bas_bs_get_cptr(text_of(imx->source)); }

// A string may contain zero bytes, for example from "\000", so its end is known only from this
// length.
size_t zep_imx_src_sval_len(imx_object *imx) { return zep_bas_bs_length(text_of(imx->source)); }

imx_nameid zep_imx_src_nameid(imx_object *imx) { return zep_imx_str2nameid(zep_imx_src_sval(imx)); }

namespace {

// Accepts the byte order mark of either order, FE FF or FF FE. Converting single CR bytes in such
// text could damage a code unit such as 0x0D00.
bool utf16_bom(bas_bs *t) {
    const auto *p = reinterpret_cast<const unsigned char *>(zep_bas_bs_get_cptr(t));
    return zep_bas_bs_length(t) >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE));
}

// The text t with every CR LF and lone CR as LF, in the source's scratch.
bas_bs *eol_to_lf(imx_source *src, bas_bs *t) {
    // Works on a copy, so the token's own text stays as read: "a", CR LF, "b", CR, "c" becomes
    // three parts with one LF between each.
    bas_bs *out = src->scratch;
    zep_bas_bs_shorten(out, 0);
    const char *p = zep_bas_bs_get_cptr(t);
    const size_t n = zep_bas_bs_length(t);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '\r') {
            zep_bas_bs_putc(out, p[i]);
            continue;
        }
        zep_bas_bs_putc(out, '\n');
        if (i + 1 < n && p[i + 1] == '\n') ++i;
    }
    return out;
}

// The result lies in the source's scratch buffer and is overwritten by the next call, also by one
// through the other public name.
const char *sval_encoded(imx_object *imx, int *length) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    bas_bs *t = text_of(src);
    unsigned flags = 0x2040100;
    if (src->tok_kind == IMX_TK_NAME) flags |= 0x80000;
    if (imx->rawtext) flags |= 0x4000000;
    // an unescaped end of line in a literal string (CR, CR LF) is a LF;
    // strings whose escapes made CR bytes too are left as read, and so are
    // UTF-16 strings, whose CR bytes may be halves of code units
    if (src->tok_kind == IMX_TK_STRING && src->tok_lit_cr == IMX_LIT_RAW_CR && !utf16_bom(t)) t = eol_to_lf(src, t);
    // Measured only now, because t may have become the converted text, which is shorter where CR
    // LF was joined.
    const size_t n = zep_bas_bs_length(t);
    int outlen = 0;
    char *res = zep_bas_get_pdfstring(core, zep_bas_bs_get_cptr(t), n > INT32_MAX ? INT32_MAX : static_cast<int>(n),
                                      bas_tf_utf8, flags, &outlen);
    // t may be the scratch buffer itself, so it can be emptied only after the conversion has
    // produced res. res is freed once its bytes are copied.
    zep_bas_bs_shorten(src->scratch, 0);
    zep_bas_bs_write(src->scratch, res, outlen > 0 ? static_cast<size_t>(outlen) : 0);
    zep_bas_free(core, res);
    if (length) *length = static_cast<int>(zep_bas_bs_length(src->scratch));
    return zep_bas_bs_get_cptr(src->scratch);
}

}  // namespace

// Gives the same as zep_imx_src_sval_utf8: both take the text as UTF-8.
const char *zep_imx_src_sval_native(imx_object *imx, int *length) { return sval_encoded(imx, length); }
const char *zep_imx_src_sval_utf8(imx_object *imx, int *length) { return sval_encoded(imx, length); }

int64_t zep_imx_src_cpos(imx_object *imx) { return imx->source->tok_pos; }

int64_t zep_imx_src_curr_id(imx_object *imx) { return imx->source->curr_id; }

// Tells whether the current token closes an array (1) or can be an element or the start of one
// (0). Any other token, the end of input among them, goes to zep_imx_unxtok, which must not
// return, as no value follows it.
int zep_imx_src_end_arr(imx_object *imx) {
    switch (imx->source->tok_kind) {
    case IMX_TK_ARRAY_END:
        return 1;
    case IMX_TK_INTEGER: case IMX_TK_REAL: case IMX_TK_STRING: case IMX_TK_NAME: case IMX_TK_ARRAY_BEGIN:
    case IMX_TK_DICT_BEGIN: case IMX_TK_FALSE: case IMX_TK_NULL: case IMX_TK_REF: case IMX_TK_TRUE:
    // The skip reader gives this kind to every word, so true, false and null arrive here as well.
    case IMX_TK_OTHER:
        return 0;
    default:
        zep_imx_unxtok(imx);
    }
}

// Expects N of "N G obj" as the current token and reads the other two. In "7 0 obj" curr_id
// becomes 7 and the 0 is checked but not kept. From here on decrypts_strings may hold, as curr_id
// is no longer 0.
void zep_imx_src_enter_obj(imx_object *imx) {
    imx_source *src = imx->source;
    if (src->tok_kind != IMX_TK_INTEGER) zep_imx_error(imx, IMX_E_INTEGER_VALUE_EXPECTED, nullptr, nullptr);
    src->curr_id = zep_imx_src_ival(imx);
    if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER) zep_imx_error(imx, IMX_E_INTEGER_VALUE_EXPECTED, nullptr, nullptr);
    if (zep_imx_src_ntok(imx) != IMX_TK_OBJ) zep_imx_error(imx, IMX_E_TOKEN_OBJ_EXPECTED, nullptr, nullptr);
}

const char *zep_imx_src_token_name(int kind) {
    if (kind < 0 || kind > IMX_TK_OTHER) return "UNKNOWN";
    return token_names[kind];
}

// With skipping off, ref_valid compares generations again. May be called when there is no source.
void zep_imx_src_recover(imx_object *imx) {
    if (imx->source) imx->source->skipping = 0;
}

void zep_imx_src_make_null(imx_object *imx) { set_null(imx->source); }

// The offset is that of the last token read in full, since the skip reader does not move tok_pos.
// For memory input it counts from the start of the data, so it has a meaning only together with
// the mode in fl_type.
void zep_imx_src_get_loc(imx_object *imx, imx_fileloc *loc) {
    imx_source *src = imx->source;
    loc->fl_type = src->mode | (src->indirect ? IMX_FL_INDIRECT : 0);
    loc->fl_id = src->curr_id;
    loc->fl_offs = src->tok_pos;
}
