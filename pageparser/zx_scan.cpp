// Content-stream scanner and operator table.
#include <climits>
#include <cstring>
#include <new>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_scan.h"

// Turns the bytes of a PDF content stream into tokens and steps over the data of inline images.
// Bytes come from the caller's memory or, through a read callback, in blocks into the scanner's
// own area. The fast paths move rp themselves, so they first check that no byte is pushed back.
// zep_pgx_scn_ntok chooses a scan routine by the first byte of a token and leaves the result in
// tok, ival, rval and text, which later scans overwrite. Operator words are found through a hash
// table whose entries are indexes into op_table, and such an index is also the token value.
constexpr pgx_opdesc op_table[PGX_TOK_OPCOUNT] = {
#include "generated/pageparser/zx_optab.inc"
};

namespace {

// PDF's limit for reals: nothing beyond it reaches a graphics state.
constexpr double real_max = 3.4028234663852886e38;
// Digits accumulate in 64 bits while another digit still fits.
constexpr uint64_t acc_limit = 100000000000000000ull;  // 1e17

// The argument is cut down to one byte, so end of input (-1) is looked up as 0xFF. Callers that
// must tell the two apart test c < 0 themselves.
inline bool is_space(int c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_PDFSPACE); }
inline bool is_delim_or_space(int c) {
    return bas_isclass(static_cast<unsigned char>(c), BAS_CT_PDFSPACE | BAS_CT_PDFDELIM);
}
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_letter(int c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_ALPHA); }
inline bool is_number_start(int c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_NUMBER); }
inline int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Operator words packed into an integer (at most 5 bytes), found through a
// table built at compile time with linear probing.
constexpr uint64_t pack_word(const char *w, size_t n) {
    uint64_t k = 0;
    for (size_t i = 0; i < n; ++i) k = k << 8 | static_cast<unsigned char>(w[i]);
    // The length sits above the 40 bits of text, so words that differ only in leading zero bytes
    // get different keys. "BT" packs to 0x4254 with 2 in bits 40 and up. A sixth byte would run
    // into the length, which is why lookup refuses longer words before packing.
    return k | static_cast<uint64_t>(n) << 40;
}
constexpr size_t cstrlen(const char *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
// The top eight bits of the product give a slot from 0 to 255, which fits the table without a
// further mask.
constexpr unsigned hash_slot(uint64_t k) { return static_cast<unsigned>((k * 0x9E3779B97F4A7C15ull) >> 56); }

// Open-addressed table from packed word to token, where tok -1 marks a free slot. Token values
// must fit a signed char, and at least one slot has to stay free, because a search for an unknown
// word ends only at a free one.
struct word_table {
    uint64_t keys[256];
    signed char tok[256];
    constexpr word_table() : keys(), tok() {
        for (int i = 0; i < 256; ++i) tok[i] = -1;
        for (int t = 0; t < PGX_TOK_OPCOUNT; ++t) {
            const char *w = op_table[t].word;
            uint64_t k = pack_word(w, cstrlen(w));
            unsigned s = hash_slot(k);
            while (tok[s] >= 0) s = (s + 1) & 255;
            keys[s] = k;
            tok[s] = static_cast<signed char>(t);
        }
    }
};

constexpr word_table words;

// Follows the same probe sequence as the constructor of word_table, so both must step alike. If a
// word stood twice in op_table, the entry with the lower index would be found, as it was placed
// first.
inline pgx_token lookup(const char *w, size_t n) {
    if (n < 1 || n > 5) return PGX_TOK_ILLEGAL;
    uint64_t k = pack_word(w, n);
    for (unsigned s = hash_slot(k);; s = (s + 1) & 255) {
        if (words.tok[s] < 0) return PGX_TOK_ILLEGAL;
        if (words.keys[s] == k) return words.tok[s];
    }
}

// Every field but the text buffer.
void init_fields(pgx_scn *scn, bas_core *core) {
    scn->core = core;
    scn->in = pgx_input{};
    scn->has_input = false;
    scn->objnum = -1;
    scn->buf = scn->rp = scn->end = nullptr;
    scn->base = 0;
    scn->tokstart = 0;
    scn->copy = nullptr;
    scn->copy_from = nullptr;
    scn->pushback = -1;
    scn->tok_pushed = false;
    scn->resync = false;
    scn->tok = PGX_TOK_EOF;
    scn->ival = 0;
    scn->rval = 0;
    scn->replay = nullptr;
    scn->at_eof = false;
    scn->discard_values = false;
}

void init_scn(pgx_scn *scn, bas_core *core) {
    init_fields(scn, core);
    zep_bas_bs_boot(core, &scn->text);
}

pgx_scn *alloc_scn(bas_core *core) {
    void *mem = zep_bas_malloc_impl(core, sizeof(pgx_scn), "zep_pgx_scn_new");
    pgx_scn *scn = new (mem) pgx_scn;
    init_scn(scn, core);
    return scn;
}

inline void clear_text(pgx_scn *scn) { zep_bas_bs_shorten(&scn->text, 0); }

const char *char_text(bas_core *core, int c) { return zep_bas_errprintf(core, "0x%X", c); }

// A number: the first character is a number-start character.
pgx_token scan_number(pgx_scn *scn, int c) {
    bool neg = false;
    if (c == '-') {
        neg = true;
        c = zep_pgx_scn_getc(scn);
    } else if (c == '+') {
        c = zep_pgx_scn_getc(scn);
    }
    while (c == '+' || c == '-') c = zep_pgx_scn_getc(scn);
    uint64_t v = 0;
    int lost = 0;  // digits beyond the 64-bit accumulator
    bool any = false;
    // v takes digits while it is below 1e17, so it stays below 1e18 and cannot overflow. Later
    // digits are only counted in lost, and the real branch makes up for each with a factor of ten.
    // The cap of 400 is far beyond what a double can hold, so larger counts would change nothing.
    while (is_digit(c)) {
        any = true;
        if (v < acc_limit)
            v = v * 10 + static_cast<unsigned>(c - '0');
        else if (lost < 400)
            ++lost;
        c = zep_pgx_scn_getc(scn);
    }
    int sat = (lost > 0 || v > static_cast<uint64_t>(INT_MAX)) ? INT_MAX : static_cast<int>(v);
    if (c == '.') {
        int d = zep_pgx_scn_getc(scn);
        if (is_digit(d)) {
            uint64_t f = 0;
            int fdigits = 0;  // significant ones, up to 18; then a scale of leading zeros
            int zeros = 0;
            while (is_digit(d)) {
                // Zeros before the first nonzero digit are counted apart so that they don't use up
                // the 18 digits kept in f. For ".0025" zeros is 2, f is 25 and fdigits is 2;
                // together they give four divisions by ten, hence 0.0025. Digits past the
                // eighteenth are read and dropped.
                if (f == 0 && d == '0') {
                    if (zeros < 400) ++zeros;
                } else if (fdigits < 18) {
                    f = f * 10 + static_cast<unsigned>(d - '0');
                    ++fdigits;
                }
                d = zep_pgx_scn_getc(scn);
            }
            fdigits += zeros;
            if (d < 0) return scn->tok = PGX_TOK_EOF;
            zep_pgx_scn_ungetc(scn, d);
            scn->ival = sat;
            if (scn->discard_values) {
                scn->rval = 0;
                return scn->tok = PGX_TOK_REAL;
            }
            double ip = static_cast<double>(v);
            // Stopping once ip has passed real_max keeps the loop short for absurdly long numbers;
            // the clamp below then brings the sum back into range.
            for (int i = 0; i < lost && ip <= real_max; ++i) ip *= 10;
            double fp = static_cast<double>(f);
            for (int i = 0; i < fdigits; ++i) fp /= 10;
            double r = ip + fp;
            if (r > real_max) r = real_max;
            scn->rval = neg ? -r : r;
            return scn->tok = PGX_TOK_REAL;
        }
        // A dot without a digit after it is swallowed and only the byte behind it goes back, so
        // "5." gives the integer 5.
        zep_pgx_scn_ungetc(scn, d);
        if (!any) {
            clear_text(scn);
            return scn->tok = PGX_TOK_ILLEGAL;
        }
    } else {
        zep_pgx_scn_ungetc(scn, c);
        if (!any) {
            clear_text(scn);
            return scn->tok = PGX_TOK_ILLEGAL;
        }
    }
    // The magnitude was limited to INT_MAX, so a negative number that overflowed must be set to
    // INT_MIN here: -3000000000 yields -2147483648, not -2147483647.
    if (neg) sat = (lost > 0 || v > static_cast<uint64_t>(INT_MAX)) ? INT_MIN : -sat;
    scn->ival = sat;
    scn->rval = sat;
    return scn->tok = PGX_TOK_INTEGER;
}

// The bytes that end a run of a literal string's plain bytes.
struct literal_stop_table {
    bool at[256];
    constexpr literal_stop_table() : at() {
        at[static_cast<unsigned char>('(')] = true;
        at[static_cast<unsigned char>(')')] = true;
        at[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr literal_stop_table literal_stops;

// The first byte of [p, e) that ends a run of plain bytes, or e; eight
// bytes a step while none of them does.
inline const unsigned char *literal_run_end(const unsigned char *p, const unsigned char *e) {
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    // nonzero when a byte of w is c (exact as a whole)
    auto has = [](uint64_t w, unsigned char c) {
        // The XOR turns a byte equal to c into zero, and the subtraction then sets the high bit of
        // a zero byte. For '(' (0x28) a matching byte goes 0x28, 0x00, 0xFF, and the mask leaves
        // 0x80. Borrows can mark a neighbouring byte too, so the result tells whether there is a
        // match, not where.
        const uint64_t v = w ^ (ones * c);
        return (v - ones) & ~v & highs;
    };
    for (uint64_t w; e - p >= 8; p += 8) {
        std::memcpy(&w, p, 8);
        if (has(w, '(') | has(w, ')') | has(w, '\\')) break;
    }
    while (p < e && !literal_stops.at[*p]) ++p;
    return p;
}

// A literal string after its "(". Keep: its bytes, escapes resolved, go to
// the text. Otherwise the same bytes are read and the same errors raised.
// Runs without a parenthesis or backslash go by whole buffers either way.
template <bool Keep>
pgx_token literal(pgx_scn *scn) {
    clear_text(scn);
    bas_bs *t = &scn->text;
    uint64_t depth = 1;
    for (;;) {
        // A pushed-back byte precedes everything at rp, so the bulk path has to wait until it has
        // been read. This happens after a short octal escape.
        if (scn->pushback < 0) {
            const unsigned char *const s = scn->rp;
            const unsigned char *const e = scn->end;
            const unsigned char *p = literal_run_end(s, e);
            if (Keep && p > s) zep_bas_bs_write(t, s, static_cast<size_t>(p - s));
            scn->rp = p;
        }
        int c = zep_pgx_scn_getc(scn);
        if (c < 0) zep_pgx_scn_error(scn, PGX_E_UNEXPECTED_EOF, nullptr, nullptr);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Balanced inner parentheses belong to the string; only the one that brings depth to
            // zero ends it and is not stored. Escaped parentheses take the backslash branch and
            // leave depth alone.
            if (--depth == 0) break;
        } else if (c == '\\') {
            c = zep_pgx_scn_getc(scn);
            if (c < 0) zep_pgx_scn_error(scn, PGX_E_UNEXPECTED_EOF, nullptr, nullptr);
            switch (c) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case '\n':
            case '\r':
                // A backslash before a line end joins the two lines, so neither byte reaches the
                // text.
                continue;
            default:
                // One to three octal digits form a byte: "\53x" gives 5 * 8 + 3 = 43, which is
                // '+', and the x is pushed back. "\777" is 511 and is cut to 255. Other characters
                // without a special meaning stand for themselves, with the backslash dropped.
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int i = 0; i < 2; ++i) {
                        int d = zep_pgx_scn_getc(scn);
                        if (d < '0' || d > '7') {
                            zep_pgx_scn_ungetc(scn, d);
                            break;
                        }
                        v = v * 8 + (d - '0');
                    }
                    c = v & 0xFF;
                }
                break;
            }
        }
        if (Keep) zep_bas_bs_putc(t, c);
    }
    return scn->tok = PGX_TOK_STRING;
}

pgx_token scan_literal(pgx_scn *scn) { return scn->discard_values ? literal<false>(scn) : literal<true>(scn); }

// Collects the name after its slash with "#" escapes resolved, so "A#42" becomes "AB". A delimiter
// or white space ends the name and is pushed back, as it may open the next token. A slash directly
// followed by one gives a name with empty text. Names are stored even when discard_values is set.
pgx_token scan_name(pgx_scn *scn) {
    clear_text(scn);
    bas_bs *t = &scn->text;
    for (;;) {
        int c = zep_pgx_scn_getc(scn);
        if (c < 0) break;
        if (is_delim_or_space(c)) {
            zep_pgx_scn_ungetc(scn, c);
            break;
        }
        if (c == '#') {
            int v = 0;
            for (int i = 0; i < 2; ++i) {
                int d = zep_pgx_scn_getc(scn);
                if (d < 0) zep_pgx_scn_error(scn, PGX_E_UNEXPECTED_EOF, nullptr, nullptr);
                int h = hex_value(d);
                if (h < 0) {
                    // The state is settled before the error is raised, so that scanning can go on
                    // afterwards. A delimiter or white space is pushed back and starts the next
                    // token; after another byte, resync makes the next zep_pgx_scn_ntok skip the
                    // rest of the broken name.
                    scn->resync = !is_delim_or_space(d);
                    if (!scn->resync) zep_pgx_scn_ungetc(scn, d);
                    zep_pgx_scn_error(scn, PGX_E_ILLEGAL_HEX_CHAR, char_text(scn->core, d), nullptr);
                }
                v = v * 16 + h;
            }
            c = v;
        }
        zep_bas_bs_putc(t, c);
    }
    return scn->tok = PGX_TOK_NAME;
}

// After '<' that is not followed by '<' (c is that next character).
pgx_token scan_hex(pgx_scn *scn, int c) {
    clear_text(scn);
    bas_bs *t = &scn->text;
    int first = -1;
    for (;; c = zep_pgx_scn_getc(scn)) {
        if (c < 0) {
            if (first >= 0) return scn->tok = PGX_TOK_EOF;
            return scn->tok = PGX_TOK_STRING;
        }
        if (is_space(c)) continue;
        if (c == '>') break;
        int h = hex_value(c);
        if (h < 0) {
            scn->resync = true;
            zep_pgx_scn_error(scn, PGX_E_ILLEGAL_HEX_CHAR, char_text(scn->core, c), nullptr);
        }
        if (first < 0) {
            first = h;
        } else {
            if (!scn->discard_values) zep_bas_bs_putc(t, first << 4 | h);
            first = -1;
        }
    }
    // An odd last digit counts as if a 0 followed it: "<414>" gives the bytes 0x41 and 0x40.
    if (first >= 0 && !scn->discard_values) zep_bas_bs_putc(t, first << 4);
    return scn->tok = PGX_TOK_STRING;
}

}  // namespace

namespace zep_bas_detail {

namespace {
constexpr int pgx_scn_intr_reason = 61;  // names the polling site
}

// Appends the raw bytes between copy_from and rp to the copy target and moves copy_from up.
// Copying is put off until here, so it must run before the buffer is refilled and before the
// target is changed.
void pgx_scn_copy_flush(pgx_scn *scn) {
    if (scn->copy && scn->rp > scn->copy_from)
        zep_bas_bs_write(scn->copy, scn->copy_from, static_cast<size_t>(scn->rp - scn->copy_from));
    scn->copy_from = scn->rp;
}

// Delivers the next byte from the pushback, the buffer or a fresh read, in that order, or -1 at
// the end. A read result of 0 ends the input for good, since at_eof stops further reads; a
// negative result announces the next stream; a positive one is the number of bytes placed in area.
int pgx_scn_fill(pgx_scn *scn) {
    if (scn->pushback >= 0) {
        int c = scn->pushback;
        scn->pushback = -1;
        return c;
    }
    for (;;) {
        if (scn->rp < scn->end) return *scn->rp++;
        if (!scn->has_input || scn->at_eof) return -1;
        zep_bas_intr_tick(scn->core, &scn->core->intr, nullptr, pgx_scn_intr_reason);
        pgx_scn_copy_flush(scn);
        // The buffer is used up here, so its whole length goes into base, keeping base + (rp -
        // buf) equal to the position. This has to come before the pointers are set back.
        scn->base += static_cast<uint64_t>(scn->end - scn->buf);
        scn->buf = scn->rp = scn->end = scn->copy_from = scn->area;
        long n = scn->in.read(scn->in.ctx, scn->area, PGX_SCN_BUFSIZE);
        if (n == 0) {
            scn->at_eof = true;
            return -1;
        }
        if (n < 0) {
            // the next stream of a contents array: positions start again
            scn->objnum = scn->in.curr_id ? scn->in.curr_id(scn->in.ctx) : -1;
            scn->base = 0;
            scn->tokstart = 0;
            continue;
        }
        // Keeps end inside area even if the callback reports more than it was offered room for.
        if (n > PGX_SCN_BUFSIZE) n = PGX_SCN_BUFSIZE;
        scn->end = scn->area + n;
    }
}

}  // namespace zep_bas_detail

pgx_scn *zep_pgx_scn_new(bas_core *core, const pgx_input *in) {
    ZEP_BAS_ASSERT(core, in && in->read);
    pgx_scn *scn = alloc_scn(core);
    scn->in = *in;
    scn->has_input = true;
    scn->objnum = in->curr_id ? in->curr_id(in->ctx) : -1;
    scn->buf = scn->rp = scn->end = scn->area;
    return scn;
}

// The scanner keeps a pointer to the bytes and makes no copy, so they must stay in place and
// unchanged while it reads. A null pointer gives an empty input whatever n says.
pgx_scn *zep_pgx_scn_new_mem(bas_core *core, const void *bytes, size_t n) {
    pgx_scn *scn = alloc_scn(core);
    scn->buf = scn->rp = static_cast<const unsigned char *>(bytes);
    scn->end = scn->buf ? scn->buf + n : scn->buf;
    return scn;
}

// Reuses a memory scanner for other bytes and spares the allocation of scanner and text. Callback
// scanners are ruled out because init_fields would wipe the input record before its close function
// had been called.
void zep_pgx_scn_reset_mem(pgx_scn *scn, const void *bytes, size_t n) {
    ZEP_BAS_ASSERT(scn->core, !scn->has_input);
    if (scn->replay) zep_bas_bs_delete(scn->replay);
    init_fields(scn, scn->core);
    clear_text(scn);
    scn->buf = scn->rp = static_cast<const unsigned char *>(bytes);
    scn->end = scn->buf ? scn->buf + n : scn->buf;
}

pgx_scn *zep_pgx_scn_new_buf(bas_core *core, const bas_bs *bytes) {
    const char *p = zep_bas_detail::bs_data(bytes);
    return zep_pgx_scn_new_mem(core, p, zep_bas_bs_length(bytes));
}

// Closes the callback input and frees the replay buffer, which the scanner owns. A copy target set
// with zep_pgx_scn_setbuf is left to the caller, and bytes not yet flushed to it are not added
// here.
void zep_pgx_scn_delete(pgx_scn *scn) {
    if (!scn) return;
    bas_core *core = scn->core;
    if (scn->has_input && scn->in.close) scn->in.close(scn->in.ctx);
    if (scn->replay) zep_bas_bs_delete(scn->replay);
    zep_bas_bs_shutdown(&scn->text);
    scn->~pgx_scn();
    zep_bas_free(core, scn);
}

uint64_t zep_pgx_scn_position(const pgx_scn *scn) {
    uint64_t p = scn->base + static_cast<uint64_t>(scn->rp - scn->buf);
    // A pushed-back byte has been read but not used, so it is taken off again: with base 100 and
    // rp five bytes into the buffer the position is 105, or 104 with a pushback. The test for p >
    // 0 prevents a wrap to a huge value.
    return scn->pushback >= 0 && p > 0 ? p - 1 : p;
}

void zep_pgx_scn_getloc(const pgx_scn *scn, pgx_scn_loc *out) {
    out->objnum = scn->objnum;
    out->position = zep_pgx_scn_position(scn);
}

// Starts copying the raw input to target, or ends it with null; a running copy must be ended
// before another is started. Ending it includes a byte that is currently pushed back, since rp has
// already passed it. Starting leaves such a byte out; zep_pgx_scn_setbuf_peek puts it in.
void zep_pgx_scn_setbuf(pgx_scn *scn, bas_bs *target) {
    ZEP_BAS_ASSERT(scn->core, !(target && scn->copy));
    zep_bas_detail::pgx_scn_copy_flush(scn);
    scn->copy = target;
    scn->copy_from = scn->rp;
}

void zep_pgx_scn_setbuf_peek(pgx_scn *scn, bas_bs *target) {
    zep_pgx_scn_setbuf(scn, target);
    if (target && scn->pushback >= 0) zep_bas_bs_putc(target, scn->pushback);
}

// Reports tokstart, the start of the current token, not the place where reading stopped. Code that
// finds a fault outside a token has to set tokstart first, as zep_pgx_scn_skipimg_find_data_bin
// does.
void zep_pgx_scn_error(pgx_scn *scn, int errnum, const char *detail, const char *extra) {
    zep_bas_raise(scn->core, errnum, static_cast<long long>(scn->objnum),
                  static_cast<unsigned long long>(scn->tokstart), detail, extra);
}

void zep_pgx_scn_warning(pgx_scn *scn, int errnum, const char *detail, const char *extra) {
    zep_bas_warn(scn->core, errnum, static_cast<long long>(scn->objnum),
                 static_cast<unsigned long long>(scn->tokstart), detail, extra);
}

pgx_token zep_pgx_scn_str2token(const char *word) {
    if (!word) return PGX_TOK_ILLEGAL;
    // Counting stops at six, which is enough for lookup to refuse the word, so a long string isn't
    // walked to its end.
    size_t n = 0;
    while (n < 6 && word[n]) ++n;
    return lookup(word, n);
}

const pgx_opdesc *zep_pgx_scn_token_lookup(const char *word, size_t length) {
    pgx_token t = word ? lookup(word, length) : PGX_TOK_ILLEGAL;
    return t == PGX_TOK_ILLEGAL ? nullptr : &op_table[t];
}

namespace {

// The first byte after a run of bytes that match, read a buffer at a time:
// a page of nothing but white space costs a pass over memory.
template <class Match>
int skip_run(pgx_scn *scn, Match match) {
    for (;;) {
        if (scn->pushback < 0) {
            const unsigned char *p = scn->rp;
            const unsigned char *const e = scn->end;
            // blanks, the usual filler, eight at a time
            if (match(' '))
                for (uint64_t w; e - p >= 8 && (std::memcpy(&w, p, 8), w == 0x2020202020202020u);) p += 8;
            while (p < e && match(*p)) ++p;
            scn->rp = p;
            if (p < e) return *scn->rp++;
        }
        const int c = zep_bas_detail::pgx_scn_fill(scn);
        if (c < 0 || !match(static_cast<unsigned char>(c))) return c;
    }
}

}  // namespace

pgx_token zep_pgx_scn_ntok(pgx_scn *scn) {
    // The token was handed back with zep_pgx_scn_push_token; tok, text and the numbers still hold
    // its values, so nothing is read.
    if (scn->tok_pushed) {
        scn->tok_pushed = false;
        return scn->tok;
    }
    int c = zep_pgx_scn_getc(scn);
    if (scn->resync) {
        // after a bad character: go on at the next white space or delimiter
        scn->resync = false;
        while (c >= 0 && !is_delim_or_space(c)) c = zep_pgx_scn_getc(scn);
    }
    // White space and comments may alternate. The skip over a comment returns the line end after
    // it, which the next round takes as white space.
    for (;;) {
        if (is_space(c)) c = skip_run(scn, [](unsigned char b) { return is_space(b); });
        if (c != '%') break;
        c = skip_run(scn, [](unsigned char b) { return b != '\n' && b != '\r'; });
    }
    if (c < 0) {
        scn->tokstart = zep_pgx_scn_position(scn);
        return scn->tok = PGX_TOK_EOF;
    }
    // The first byte has already been consumed, so the token starts one before the current
    // position.
    scn->tokstart = zep_pgx_scn_position(scn) - 1;
    if (is_number_start(c)) return scan_number(scn, c);
    // Operator words start with a letter or are the quote operators, and go on with letters, '*',
    // '0' or '1', which covers T*, d0 and d1. An unknown word gives PGX_TOK_ILLEGAL but stays in
    // text for the caller.
    if (is_letter(c) || c == '\'' || c == '"') {
        clear_text(scn);
        bas_bs *t = &scn->text;
        zep_bas_bs_putc(t, c);
        if (scn->pushback < 0) {
            // the word and the byte after it in the buffer: taken at once,
            // that byte pushed back as the loop below leaves it
            const unsigned char *const from = scn->rp;
            const unsigned char *p = from;
            const unsigned char *const e = scn->end;
            while (p < e && (is_letter(*p) || *p == '*' || *p == '0' || *p == '1')) ++p;
            // Without the ending byte in the buffer the word may go on in the next block. rp
            // hasn't been moved then, so the loop below reads the same bytes again across the
            // refill.
            if (p < e) {
                zep_bas_bs_write(t, from, static_cast<size_t>(p - from));
                scn->rp = p + 1;
                zep_pgx_scn_ungetc(scn, *p);
                return scn->tok = lookup(zep_bas_detail::bs_data(t), zep_bas_bs_length(t));
            }
        }
        for (;;) {
            c = zep_pgx_scn_getc(scn);
            if (!(is_letter(c) || c == '*' || c == '0' || c == '1')) break;
            zep_bas_bs_putc(t, c);
        }
        zep_pgx_scn_ungetc(scn, c);
        return scn->tok = lookup(zep_bas_detail::bs_data(t), zep_bas_bs_length(t));
    }
    switch (c) {
    case '(':
        return scan_literal(scn);
    case '/':
        return scan_name(scn);
    case '<': {
        int d = zep_pgx_scn_getc(scn);
        if (d == '<') return scn->tok = PGX_TOK_DICT_BEGIN;
        return scan_hex(scn, d);
    }
    case '>': {
        int d = zep_pgx_scn_getc(scn);
        if (d == '>') return scn->tok = PGX_TOK_DICT_END;
        zep_pgx_scn_ungetc(scn, d);
        break;
    }
    case '[':
        return scn->tok = PGX_TOK_ARRAY_BEGIN;
    case ']':
        return scn->tok = PGX_TOK_ARRAY_END;
    default:
        break;
    }
    clear_text(scn);
    zep_bas_bs_putc(&scn->text, c);
    return scn->tok = PGX_TOK_ILLEGAL;
}

// ---------------------------------------------------------------------------
// Inline-image data

namespace {

inline int getc_or_eof_error(pgx_scn *scn) {
    int c = zep_pgx_scn_getc(scn);
    if (c < 0) zep_pgx_scn_error(scn, PGX_E_UNEXPECTED_EOF, nullptr, nullptr);
    return c;
}

// The copy's length before the two bytes "EI" just read (and a pushed-back
// byte after them).
inline size_t copy_len_before(const pgx_scn *scn, size_t back) {
    size_t n = scn->copy ? zep_bas_bs_length(scn->copy) + static_cast<size_t>(scn->rp - scn->copy_from)
                         : static_cast<size_t>(zep_pgx_scn_position(scn)) + (scn->pushback >= 0 ? 1 : 0);
    return n >= back ? n - back : 0;
}

// After a matched EI: true when it ends the data.
bool ei_accepts(pgx_scn *scn, size_t *ei_at) {
    for (;;) {
        int c = zep_pgx_scn_getc(scn);
        if (c < 0) return true;
        if (c != '\n' && c != '\r' && c != ' ') {
            zep_pgx_scn_ungetc(scn, c);
            return false;
        }
        do c = zep_pgx_scn_getc(scn);
        while (is_space(c));
        if (c < 0) return true;
        if (c == '(' || c == '/' || c == '<' || c == '[') {
            zep_pgx_scn_ungetc(scn, c);
            return true;
        }
        if (!(is_letter(c) || is_number_start(c))) return false;
        zep_pgx_scn_ungetc(scn, c);
        pgx_token t = zep_pgx_scn_ntok(scn);
        if (t == PGX_TOK_EI) {
            // A further EI token moves the end of the data to itself, and the test begins again
            // behind it. back is 2 for the letters, plus 1 if the byte after them has been read
            // and pushed back.
            if (ei_at) *ei_at = copy_len_before(scn, 2 + (scn->pushback >= 0 ? 1 : 0));
            continue;
        }
        if (t == PGX_TOK_ILLEGAL) {
            size_t n = zep_bas_bs_length(&scn->text);
            const char *w = zep_bas_detail::bs_data(&scn->text);
            if (n > 2 && !(w[n - 2] == 'E' && w[n - 1] == 'I')) continue;
            return false;
        }
        if (t == PGX_TOK_EOF) return true;
        zep_pgx_scn_push_token(scn);
        return true;
    }
}

}  // namespace

// Steps over the separator before binary data: one white-space byte, or CR and LF together. It
// must take no more, because a further blank would already be image data.
void zep_pgx_scn_skipimg_find_data_bin(pgx_scn *scn) {
    int c = getc_or_eof_error(scn);
    if (is_space(c)) {
        if (c != '\r') return;
        c = getc_or_eof_error(scn);
        if (c == '\n') return;
    }
    scn->tokstart = zep_pgx_scn_position(scn) - 1;
    scn->resync = !is_delim_or_space(c);
    if (!scn->resync) zep_pgx_scn_ungetc(scn, c);
    zep_pgx_scn_error(scn, PGX_E_ILLEGAL_CHAR, char_text(scn->core, c), nullptr);
}

void zep_pgx_scn_skipimg_find_data_ascii(pgx_scn *scn) {
    int c;
    do c = getc_or_eof_error(scn);
    while (is_space(c));
    zep_pgx_scn_ungetc(scn, c);
}

// Returns how many bytes were passed, which is below count only if the input ended first. A
// pushed-back byte counts as one. Moving rp in bulk still serves a running copy, as the flush
// takes the whole range up to rp.
uint64_t zep_pgx_scn_skipimg_known_length(pgx_scn *scn, uint64_t count) {
    uint64_t got = 0;
    // whole buffer runs when nothing is pushed back
    while (got < count) {
        if (scn->pushback < 0 && scn->rp < scn->end) {
            uint64_t avail = static_cast<uint64_t>(scn->end - scn->rp);
            uint64_t take = avail < count - got ? avail : count - got;
            scn->rp += take;
            got += take;
            continue;
        }
        if (zep_pgx_scn_getc(scn) < 0) break;
        ++got;
    }
    return got;
}

void zep_pgx_scn_skipimg_ASCII85(pgx_scn *scn) {
    int c = getc_or_eof_error(scn);
    for (;;) {
        if (c != '~') {
            c = getc_or_eof_error(scn);
            continue;
        }
        c = getc_or_eof_error(scn);
        // A byte after '~' that isn't '>' is tested again as a possible '~', so "~~>" is
        // recognised as the end.
        if (c == '>') return;
    }
}

void zep_pgx_scn_skipimg_RunLength(pgx_scn *scn) {
    for (;;) {
        int n = getc_or_eof_error(scn);
        if (n == 128) return;
        // A length byte below 128 is followed by that many bytes plus one, a larger one by a
        // single byte to repeat: 2 skips three bytes, 254 skips one.
        int count = n < 128 ? n + 1 : 1;
        for (int i = 0; i < count; ++i) getc_or_eof_error(scn);
    }
}

// Walks the JPEG markers up to the end-of-image marker. Segments are skipped by their length, so
// an FF D9 inside one, for instance in an embedded thumbnail, doesn't end the image early. Data
// that doesn't begin with a start-of-image marker, or that breaks off, makes it return without an
// error.
void zep_pgx_scn_skipimg_DCT(pgx_scn *scn) {
    bas_core *core = scn->core;
    bool logg = zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage);
    if (logg) zep_bas_logg(core, "\t\t\tSkip DCT-encoded inline image data:\n");
    uint64_t start = zep_pgx_scn_position(scn);
    bool first = true;
    for (;;) {
        int c;
        do c = zep_pgx_scn_getc(scn);
        while (c >= 0 && c != 0xFF);
        if (c < 0) return;
        do c = zep_pgx_scn_getc(scn);
        while (c == 0xFF);
        if (c < 0) return;
        if (c == 0x00) continue;  // stuffing
        if (first && c != 0xD8) return;
        first = false;
        if (logg) {
            uint64_t off = zep_pgx_scn_position(scn) - 2 - start;
            zep_bas_logg(core, "\t\t\t\tOffset %zu (0x%x) marker 0x%x", static_cast<size_t>(off),
                         static_cast<unsigned>(off), static_cast<unsigned>(c));
        }
        // Restart, start-of-image and TEM markers stand alone; reading a length after them would
        // swallow image data.
        if ((c >= 0xD0 && c <= 0xD8) || c == 0x01) {
            if (logg) zep_bas_logg(core, "\n");
            continue;
        }
        if (c == 0xD9) {
            if (logg) zep_bas_logg(core, "\n");
            return;
        }
        int hi = zep_pgx_scn_getc(scn);
        int lo = hi < 0 ? -1 : zep_pgx_scn_getc(scn);
        if (lo < 0) return;
        size_t len = static_cast<size_t>(hi << 8 | lo);
        if (logg) zep_bas_logg(core, " length %zu\n", len);
        // The length includes its own two bytes, which have been read by now. Testing for at least
        // 3 also keeps len - 2 from wrapping on a length of 0 or 1.
        if (len >= 3 && zep_pgx_scn_skipimg_known_length(scn, len - 2) < len - 2) return;
    }
}

void zep_pgx_scn_skipimg_find_EI(pgx_scn *scn, size_t *ei_at) {
    for (;;) {
        int c = getc_or_eof_error(scn);
        if (c != 'E') continue;
        size_t at = copy_len_before(scn, 1);
        c = getc_or_eof_error(scn);
        while (c == 'E') {
            at = copy_len_before(scn, 1);
            c = getc_or_eof_error(scn);
        }
        if (c != 'I') continue;
        if (ei_at) *ei_at = at;
        if (ei_accepts(scn, ei_at)) return;
    }
}

// Makes the scanner read bytes, from offset from on, before its input goes on; position is the
// stream position of the first of them. The scanner takes ownership of bytes, which must not be
// the replay buffer it already holds, as that is deleted first. Unread bytes of the current
// buffer, a pushed-back byte and a pushed-back token are dropped.
void zep_pgx_scn_replay(pgx_scn *scn, bas_bs *bytes, size_t from, uint64_t position) {
    ZEP_BAS_ASSERT(scn->core, !scn->copy);
    if (scn->replay) zep_bas_bs_delete(scn->replay);
    scn->replay = bytes;
    size_t n = zep_bas_bs_length(bytes);
    if (from > n) from = n;
    scn->pushback = -1;
    scn->tok_pushed = false;
    scn->buf = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(bytes)) + from;
    scn->rp = scn->copy_from = scn->buf;
    scn->end = scn->buf + (n - from);
    scn->base = position;
}

// The rest is known only for memory input or once the callback has reported the end; otherwise the
// result is false and *n is left untouched. A token pushed back is not counted.
bool zep_pgx_scn_remaining(const pgx_scn *scn, uint64_t *n) {
    if (scn->has_input && !scn->at_eof) return false;
    *n = static_cast<uint64_t>(scn->end - scn->rp) + (scn->pushback >= 0 ? 1 : 0);
    return true;
}
