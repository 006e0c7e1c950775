// Content parser.
#include <climits>
#include <cstring>
#include <new>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_parse.h"
#include "pdfimport/imx_errnum.h"

namespace {

constexpr int pgx_prs_intr_reason = 62;  // names the polling site

// Ties the full and the short spelling of one name to one code. find_ii accepts either spelling,
// and dict_writer puts out longname, so both come out the same in the rebuilt dictionary.
struct ii_name {
    const char *longname;
    const char *abbr;
    int code;
};

// Codes of the dictionary keys. They do not overlap with the value codes below, and II_OTHER
// equals no code in either table, so ii_code can return it for both.
enum {
    II_BPC = 2, II_CS = 4, II_DECODE = 6, II_DP = 7, II_FILTER = 11, II_HEIGHT = 13, II_IM = 14,
    II_INTENT = 16, II_INTERPOLATE = 17, II_LENGTH = 19, II_WIDTH = 21, II_OTHER = 22
};
// Codes of filter and colour space names. IV_A85 is 0, so "no filter" has to be a negative number,
// and a test for a filter is >= 0.
enum {
    IV_A85 = 0, IV_AHX = 1, IV_CCF = 3, IV_DCT = 5, IV_CMYK = 8, IV_GRAY = 9, IV_RGB = 10,
    IV_FLATE = 12, IV_INDEXED = 15, IV_LZW = 18, IV_RL = 20
};

// Keys and values need separate tables because short names repeat: "I" is Interpolate as a key but
// Indexed as a value.
const ii_name ii_keys[] = {{"BitsPerComponent", "BPC", II_BPC}, {"ColorSpace", "CS", II_CS},
                           {"Decode", "D", II_DECODE},          {"DecodeParms", "DP", II_DP},
                           {"Filter", "F", II_FILTER},          {"Height", "H", II_HEIGHT},
                           {"ImageMask", "IM", II_IM},          {"Intent", "Intent", II_INTENT},
                           {"Interpolate", "I", II_INTERPOLATE}, {"Length", "L", II_LENGTH},
                           {"Width", "W", II_WIDTH}};
const ii_name ii_values[] = {{"ASCII85Decode", "A85", IV_A85},   {"ASCIIHexDecode", "AHx", IV_AHX},
                             {"CCITTFaxDecode", "CCF", IV_CCF},  {"DCTDecode", "DCT", IV_DCT},
                             {"DeviceCMYK", "CMYK", IV_CMYK},    {"DeviceGray", "G", IV_GRAY},
                             {"DeviceRGB", "RGB", IV_RGB},       {"FlateDecode", "Fl", IV_FLATE},
                             {"Indexed", "I", IV_INDEXED},       {"LZWDecode", "LZW", IV_LZW},
                             {"RunLengthDecode", "RL", IV_RL}};

// Linear search of one table by either spelling. The lengths are compared before the bytes, so a
// prefix never matches: "F" finds Filter, "Fi" finds nothing. The result points into the static
// table and needs no freeing; it is null for an unknown name.
template <size_t N>
const ii_name *find_ii(const ii_name (&tab)[N], const bas_bs *name) {
    const char *p = zep_bas_detail::bs_data(name);
    size_t n = zep_bas_bs_length(name);
    for (const ii_name &e : tab) {
        if ((std::strlen(e.longname) == n && std::memcmp(e.longname, p, n) == 0) ||
            (std::strlen(e.abbr) == n && std::memcmp(e.abbr, p, n) == 0))
            return &e;
    }
    return nullptr;
}

// Maps a name straight to its code for use in a switch; an unknown name becomes II_OTHER, so
// callers handle it in their default branch.
template <size_t N>
int ii_code(const ii_name (&tab)[N], const bas_bs *name) {
    const ii_name *e = find_ii(tab, name);
    return e ? e->code : II_OTHER;
}

// Bits of the save levels 0 to level.
inline uint32_t levels_upto(uint32_t level) { return level >= 31 ? ~0u : (2u << level) - 1; }

// Reports an error through the source's callback, with the line number as detail. The assertion
// after it keeps the noreturn promise should the callback come back.
[[noreturn]] void raise_src(pgx_prs *prs, int errnum, int line) {
    bas_core *core = prs->source.core;
    prs->source.ops->error(prs->source.src, errnum, "zx_parse", zep_bas_errprintf(core, "%d", line));
    zep_bas_assert_failed(core, "zx_parse", line);  // the source's error does not return
}

// Reports an error through the scanner instead of the source. Being noreturn, it lets callers go
// on without a return or an else after a failed check.
[[noreturn]] void raise_scn(pgx_prs *prs, int errnum, const char *detail = nullptr) {
    zep_pgx_scn_error(prs->scn, errnum, detail, nullptr);
}

// Drops the scanner's copy target when an error leaves the scope; the
// normal way out stops copying with zep_pgx_scn_setbuf.
struct copy_guard {
    pgx_scn *scn;
    // Runs on the normal way out as well. Without it an error would leave the scanner writing into
    // a buffer that may already be freed or reused for another operand.
    ~copy_guard() { scn->copy = nullptr; }
};

// The scanner's values of strings and reals made or left out (Discard) for
// a stretch, restored after it, an error too.
template <bool Discard>
struct values_kept {
    pgx_scn *scn;
    // The setting found on entry, not a fixed default, is put back, so these guards can nest
    // inside a parser that runs with names_only on.
    bool was;
    explicit values_kept(pgx_scn *s) : scn(s), was(s->discard_values) { scn->discard_values = Discard; }
    ~values_kept() { scn->discard_values = was; }
    values_kept(const values_kept &) = delete;
    values_kept &operator=(const values_kept &) = delete;
};

// Byte strings of one inline image, freed when an error passes through.
using bs_holder = bas_owner<bas_bs, zep_bas_bs_delete>;

using scn_holder = bas_owner<pgx_scn, zep_pgx_scn_delete>;

// Hands out the next operand slot. When the array is full, counting starts again at 0, which keeps
// the index in range but overwrites the earliest operands. The slot still holds what an earlier
// instruction left in it, so the caller must set kind and the fields that belong to it.
pgx_operand &take_slot(pgx_prs *prs) {
    if (prs->argc == PGX_MAX_OPERANDS) prs->argc = 0;
    return prs->ops[prs->argc++];
}

// The source text after an opening bracket up to its matching closing one;
// only bracket tokens count, so brackets in strings and names do not.
void read_composite(pgx_prs *prs, pgx_operand &op, pgx_token open) {
    pgx_scn *scn = prs->scn;
    // Only brackets of the opening kind are counted; inside an array, << and >> pass as ordinary
    // tokens.
    pgx_token close = open == PGX_TOK_ARRAY_BEGIN ? PGX_TOK_ARRAY_END : PGX_TOK_DICT_END;
    zep_bas_bs_shorten(&op.text, 0);
    // With names_only on nothing is copied, so the operand has its kind but an empty text.
    if (!prs->names_only) zep_pgx_scn_setbuf_peek(scn, &op.text);
    copy_guard guard{scn};
    // the operand is the copied text: the values of its parts are not kept
    values_kept<true> skip{scn};
    // The opening bracket is already consumed, hence 1. For "[1 [2] 3]" the depth goes 1, 2, 1, 0,
    // and the loop ends at the last bracket.
    uint64_t depth = 1;
    for (;;) {
        pgx_token t = zep_pgx_scn_ntok(scn);
        if (t == PGX_TOK_EOF) raise_scn(prs, PGX_E_UNEXPECTED_EOF);
        if (t == open) {
            ++depth;
        } else if (t == close && --depth == 0) {
            break;
        }
    }
    if (!prs->names_only) zep_pgx_scn_setbuf(scn, nullptr);
    op.kind = open;
}

// Writes the state bits as four fixed columns, with '_' for a clear bit: bits 5 (binary 0101)
// gives "B_P_".
void logg_state(bas_core *core, unsigned bits) {
    static const char letters[] = "BTPC";
    char s[5];
    for (int i = 0; i < 4; ++i) s[i] = (bits & (1u << i)) ? letters[i] : '_';
    s[4] = 0;
    zep_bas_logg(core, "%s", s);
}

// Logs the operands and then the operator. It indexes op_table with prs->tok, so it may run only
// after get_instr has stored an operator there, not at the end of the content.
void logg_instr(pgx_prs *prs) {
    bas_core *core = prs->source.core;
    zep_bas_logg(core, "\top %lld:", static_cast<long long>(prs->instr));
    for (int i = 0; i < prs->argc; ++i) {
        pgx_operand &op = prs->ops[i];
        switch (op.kind) {
        case PGX_TOK_INTEGER: zep_bas_logg(core, " %d", op.ival); break;
        case PGX_TOK_REAL: zep_bas_logg(core, " %.2f", op.rval); break;
        case PGX_TOK_STRING:
        case PGX_TOK_NAME:
            zep_bas_logg(core, op.kind == PGX_TOK_NAME ? " \"/%s\"" : " \"%s\"", zep_bas_bs_get_cptr(&op.text));
            break;
        case PGX_TOK_ARRAY_BEGIN: zep_bas_logg(core, " [...]"); break;
        case PGX_TOK_DICT_BEGIN: zep_bas_logg(core, " <<...>>"); break;
        case PGX_TOK_LOCATION:
            zep_bas_logg(core, " {%d %d %ld %lld}", op.loc.kind, op.loc.indirect, op.loc.number,
                         static_cast<long long>(op.loc.offset));
            break;
        default: zep_bas_logg(core, " <unknown arg type %d>", op.kind); break;
        }
    }
    zep_bas_logg(core, " %s (%s)\n", op_table[prs->tok].name, op_table[prs->tok].description);
}

// Finds out whether content paints before it has chosen a colour space. Setting operators mark the
// current save level in a mask; painting operators look for a mark on this level or a lower one,
// and when there is none implicit_cs is set. That flag stays set until reset_state.
void track_colour(pgx_prs *prs, unsigned paint, int lv) {
    bas_core *core = prs->source.core;
    uint32_t level = prs->save_level;
    if (paint == PGX_PAINT_SET_FILL || paint == PGX_PAINT_SET_STROKE) {
        const char *which = paint == PGX_PAINT_SET_FILL ? "fill" : "stroke";
        // Keeps the shift below within the mask. A colour space set at a deeper level leaves no
        // mark and is at most logged.
        if (level < PGX_MAX_TRACKED_SAVE) {
            uint32_t &mask = paint == PGX_PAINT_SET_FILL ? prs->explicit_fill : prs->explicit_stroke;
            mask |= 1u << level;
            if (lv >= 5)
                zep_bas_logg(core, "\t\texplicit setting of %s color space at save level %u\n", which, level);
        } else if (lv >= 1) {
            zep_bas_logg(core, "\t\tsave level %u exceeded maximum depth %u for tracking %s color\n", level,
                         static_cast<unsigned>(PGX_MAX_TRACKED_SAVE), which);
        }
        return;
    }
    // The range test relies on the painting kinds lying between PGX_PAINT_TEXT and
    // PGX_PAINT_FILLSTROKE in the enum. Once implicit_cs is set there is nothing more to learn, so
    // the rest is skipped.
    if (paint < PGX_PAINT_TEXT || paint > PGX_PAINT_FILLSTROKE || prs->implicit_cs) return;
    if (lv >= 5)
        zep_bas_logg(core, "\tpgx_prs_track_implicit_color: current save level %u max %u\n", level,
                     static_cast<unsigned>(PGX_MAX_TRACKED_SAVE));
    bool fill = paint == PGX_PAINT_FILL || paint == PGX_PAINT_FILLSTROKE;
    bool stroke = paint == PGX_PAINT_STROKE || paint == PGX_PAINT_FILLSTROKE;
    if (paint == PGX_PAINT_TEXT) {
        if (level > 31 && lv >= 1)
            zep_bas_logg(core, "\ttext rendering stack depth exceeded, implicit color space caused by "
                               "text may be inaccurate\n");
        // Levels beyond 31 share the last entry, so the index stays in range at the price of a
        // possibly outdated mode.
        unsigned mode = prs->tr_mode[level > 31 ? 31 : level];
        // PDF text modes 0 to 2 are fill, stroke and both; 4 to 6 are the same with clipping
        // added. Modes 3 and 7 paint nothing, and neither does the 8 that special stores for a
        // mode out of range.
        fill = mode == 0 || mode == 2 || mode == 4 || mode == 6;
        stroke = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    }
    // Colour set at an outer level is inherited by the inner ones, so the marks of the lower
    // levels count too. At level 2 the mask is (2u << 2) - 1 = 7, which covers levels 0, 1 and 2.
    uint32_t bits = levels_upto(level);
    const char *what = paint == PGX_PAINT_TEXT ? "text" : "vector";
    // One missing colour space is enough. For an operator that fills and strokes, the stroke side
    // is looked at only when the fill side was set explicitly.
    if (fill && !(prs->explicit_fill & bits)) {
        prs->implicit_cs = true;
        if (lv >= 5)
            zep_bas_logg(core, "\t\t%s fill operation with implicit setting of color space at save level %u\n",
                         what, level);
    } else if (stroke && !(prs->explicit_stroke & bits)) {
        prs->implicit_cs = true;
        if (lv >= 5)
            zep_bas_logg(core, "\t\t%s stroke operation with implicit setting of color space at save level %u\n",
                         what, level);
    }
}

// Checks the number and kinds of the operands against the operator's signature number and raises
// at the first mismatch. special and the callers that read operands by index depend on it having
// passed.
void check_operands(pgx_prs *prs, pgx_token t) {
    unsigned sig = zep_pgx_op_sig(t);
    int n = prs->argc;
    const pgx_operand *op = prs->ops;
    // Must come before the kind checks of each case: slots at or beyond argc still hold operands
    // of earlier instructions and would be tested as if they were current.
    auto count = [&](int want) {
        if (n != want) raise_scn(prs, PGX_E_ARG_COUNT, op_table[t].name);
    };
    auto number = [&](int i) {
        if (!zep_pgx_isnumber(op[i].kind)) raise_scn(prs, PGX_E_NUMBER_EXPECTED);
    };
    switch (sig) {
    case 0: count(0); break;
    // For these signatures the number itself is the operand count, so signature 3 wants three
    // numbers.
    case 1: case 2: case 3: case 4:
        count(static_cast<int>(sig));
        for (int i = 0; i < n; ++i) number(i);
        break;
    case 5:
        count(6);
        for (int i = 0; i < n; ++i) number(i);
        break;
    case 6:
        count(1);
        if (op[0].kind != PGX_TOK_STRING) raise_scn(prs, PGX_E_STRING_EXPECTED);
        break;
    case 7: case 8: case 9: case 10: case 11:
        count(1);
        if (op[0].kind != PGX_TOK_NAME) raise_scn(prs, PGX_E_NAME_EXPECTED);
        break;
    case 12:
        count(1);
        if (!zep_pgx_isnamstr(op[0].kind)) raise_scn(prs, PGX_E_NAME_OR_STRING_EXPECTED);
        break;
    // A name or string followed by a name or a dictionary. A wrong second operand goes to the
    // source's error callback, while the other mismatches here go through the scanner.
    case 13:
        count(2);
        if (!zep_pgx_isnamstr(op[0].kind)) raise_scn(prs, PGX_E_NAME_OR_STRING_EXPECTED);
        if (op[1].kind != PGX_TOK_NAME && op[1].kind != PGX_TOK_DICT_BEGIN)
            raise_src(prs, IMX_E_PDF_FORMAT_ERROR, __LINE__);
        break;
    // An array and then a number; what the array holds is not checked, since read_composite keeps
    // just its text.
    case 14:
        count(2);
        if (op[0].kind != PGX_TOK_ARRAY_BEGIN) raise_scn(prs, PGX_E_ARRAY_EXPECTED);
        number(1);
        break;
    case 15:
        count(3);
        number(0);
        number(1);
        if (op[2].kind != PGX_TOK_STRING) raise_scn(prs, PGX_E_STRING_EXPECTED);
        break;
    case 16:
        count(2);
        if (op[0].kind != PGX_TOK_NAME) raise_scn(prs, PGX_E_NAME_EXPECTED);
        number(1);
        break;
    case 17:
        count(1);
        if (op[0].kind != PGX_TOK_ARRAY_BEGIN) raise_scn(prs, PGX_E_ARRAY_EXPECTED);
        break;
    default:
        break;  // 18, 19: colour components of any kind
    }
}

// ---------------------------------------------------------------------------
// Inline images

enum { II_MAX_NESTING = 32 };

// Writes a name so that a reader decoding #xx gets the same bytes back. Control bytes, space, PDF
// delimiters, bytes from 0x7F up and '#' itself become two hex digits: the name "A B" is written
// as /A#20B.
void put_escaped_name(bas_bs *out, const bas_bs *name) {
    static const char hex[] = "0123456789ABCDEF";
    // Unsigned bytes are needed: with a signed char, values from 0x80 up would be negative and
    // would index outside the hex digits.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(name));
    size_t n = zep_bas_bs_length(name);
    zep_bas_bs_putc(out, '/');
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c <= 0x20 || c >= 0x7F || c == '#' || bas_isclass(c, BAS_CT_PDFDELIM)) {
            zep_bas_bs_putc(out, '#');
            zep_bas_bs_putc(out, hex[c >> 4]);
            zep_bas_bs_putc(out, hex[c & 15]);
        } else {
            zep_bas_bs_putc(out, c);
        }
    }
}

void put_int(bas_core *core, bas_bs *out, long long v) {
    // The longest 64-bit value takes 20 characters with its sign, so 32 leave room for the
    // terminator.
    char tmp[32];
    zep_bas_snprintf(core, tmp, sizeof tmp, "%lld", v);
    zep_bas_bs_puts(out, tmp);
}

// Turns the copied dictionary of an inline image into a regular one by reading tokens from d and
// appending to out. Short names are expanded and the length is replaced: "/W 8 /H 4 /L 40" with 32
// bytes of data becomes "<</Width 8/Height 4/Length 32>>".
struct dict_writer {
    pgx_prs *prs;
    pgx_scn *d;  // over the copied dictionary text
    // Must be the same bytes that d scans, because token offsets from d are used as indexes into
    // it.
    const unsigned char *text;
    bas_bs *out;
    // Number of data bytes actually copied, which is what /Length in the result has to state.
    uint64_t data_length;
    // Set once the top dictionary has its /Length, so that dict does not append a second one at
    // the end.
    bool wrote_length = false;

    // IMX_E_ILLEGAL_TOKEN_FILE names the token ($3): its bytes in the copied
    // dictionary.
    [[noreturn]] void illegal_token() {
        bas_core *core = prs->source.core;
        // The scanner stands just behind the token, so position minus start is the token's length.
        // At most 64 bytes go into the message.
        const uint64_t n = zep_pgx_scn_position(d) - d->tokstart;
        const char *token = zep_bas_errprintf(core, "%.*s", static_cast<int>(n < 64 ? n : 64),
                                              reinterpret_cast<const char *>(text + d->tokstart));
        prs->source.ops->error(prs->source.src, IMX_E_ILLEGAL_TOKEN_FILE, token, "");
        zep_bas_assert_failed(core, "zx_parse", __LINE__);  // the source's error does not return
    }

    // Writes one value whose first token t has already been read; arrays and dictionaries read on
    // from d until their closing bracket. The nesting limit bounds the recursion: each level adds
    // one to depth, and a value at depth 33 is refused.
    void value(pgx_token t, int depth) {
        bas_core *core = prs->source.core;
        if (depth > II_MAX_NESTING) illegal_token();
        switch (t) {
        case PGX_TOK_INTEGER:
            put_int(core, out, d->ival);
            break;
        case PGX_TOK_REAL: {
            // A real is copied as it was written instead of being formatted from its number, so no
            // digits are lost or added.
            uint64_t end = zep_pgx_scn_position(d);
            zep_bas_bs_write(out, text + d->tokstart, static_cast<size_t>(end - d->tokstart));
            break;
        }
        // Strings are written in hex form, which needs no escaping for brackets, backslashes or
        // binary bytes: "AB" becomes <4142> and an empty string <>.
        case PGX_TOK_STRING: {
            static const char hex[] = "0123456789ABCDEF";
            const unsigned char *p = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(&d->text));
            size_t n = zep_bas_bs_length(&d->text);
            zep_bas_bs_putc(out, '<');
            for (size_t i = 0; i < n; ++i) {
                zep_bas_bs_putc(out, hex[p[i] >> 4]);
                zep_bas_bs_putc(out, hex[p[i] & 15]);
            }
            zep_bas_bs_putc(out, '>');
            break;
        }
        case PGX_TOK_NAME: {
            // Short value names are expanded inside arrays too, so [/A85 /Fl] comes out as
            // [/ASCII85Decode /FlateDecode].
            const ii_name *e = find_ii(ii_values, &d->text);
            if (e) {
                zep_bas_bs_putc(out, '/');
                zep_bas_bs_puts(out, e->longname);
            } else {
                put_escaped_name(out, &d->text);
            }
            break;
        }
        case PGX_TOK_ARRAY_BEGIN: {
            zep_bas_bs_putc(out, '[');
            bool first = true;
            for (;;) {
                pgx_token e = zep_pgx_scn_ntok(d);
                if (e == PGX_TOK_ARRAY_END) break;
                // An array has to be closed within the copied text. This differs from dict, where
                // the end of the text is a normal end.
                if (e == PGX_TOK_EOF) illegal_token();
                if (!first) zep_bas_bs_putc(out, ' ');
                first = false;
                value(e, depth + 1);
            }
            zep_bas_bs_putc(out, ']');
            break;
        }
        case PGX_TOK_DICT_BEGIN:
            // Passing false for top keeps the /Length handling away from nested dictionaries,
            // whose entry of that name is written like any other.
            dict(depth + 1, false);
            break;
        case PGX_TOK_true:
        case PGX_TOK_false:
        case PGX_TOK_null:
            zep_bas_bs_puts(out, op_table[t].word);
            break;
        // Covers operators, stray closing brackets and the end of the text, for instance after a
        // key that has no value.
        default:
            illegal_token();
        }
    }

    // Writes key and value pairs until >> or the end of the text. The copied text of an inline
    // image has no brackets of its own, so the top dictionary normally ends with the end of the
    // text.
    void dict(int depth, bool top) {
        zep_bas_bs_puts(out, "<<");
        for (;;) {
            pgx_token t = zep_pgx_scn_ntok(d);
            if (t == PGX_TOK_DICT_END || t == PGX_TOK_EOF) break;
            if (t != PGX_TOK_NAME) raise_src(prs, IMX_E_NAME_OBJECT_EXPECTED, __LINE__);
            const ii_name *key = find_ii(ii_keys, &d->text);
            if (key) {
                zep_bas_bs_putc(out, '/');
                zep_bas_bs_puts(out, key->longname);
            } else {
                put_escaped_name(out, &d->text);
            }
            zep_bas_bs_putc(out, ' ');
            pgx_token v = zep_pgx_scn_ntok(d);
            if (top && key && key->code == II_LENGTH && zep_pgx_isnumber(v)) {
                // the bytes copied, which a fallen-back /L no longer matches
                put_int(prs->source.core, out, static_cast<long long>(data_length));
                wrote_length = true;
                continue;
            }
            value(v, depth);
        }
        // Without a usable length entry one is added here. No space is needed before it, because
        // the slash already separates it from the value in front.
        if (top && !wrote_length) {
            zep_bas_bs_puts(out, "/Length ");
            put_int(prs->source.core, out, static_cast<long long>(data_length));
        }
        zep_bas_bs_puts(out, ">>");
    }
};

// Skips one value of an unknown key (arrays and dictionaries with nesting).
void skip_value(pgx_prs *prs) {
    pgx_scn *scn = prs->scn;
    pgx_token t = zep_pgx_scn_ntok(scn);
    if (t == PGX_TOK_EOF) raise_scn(prs, PGX_E_ID_EXPECTED);
    // A plain value is a single token and has been consumed by now.
    if (t != PGX_TOK_ARRAY_BEGIN && t != PGX_TOK_DICT_BEGIN) return;
    // Both kinds of brackets share one counter; the loop looks for the end of the value and does
    // not check that the kinds pair up.
    uint64_t depth = 1;
    while (depth > 0) {
        t = zep_pgx_scn_ntok(scn);
        if (t == PGX_TOK_EOF) raise_scn(prs, PGX_E_ID_EXPECTED);
        if (t == PGX_TOK_ARRAY_BEGIN || t == PGX_TOK_DICT_BEGIN) ++depth;
        if (t == PGX_TOK_ARRAY_END || t == PGX_TOK_DICT_END) --depth;
    }
}

// What the dictionary says about the size and coding of the data. Zero in the first four fields
// means not given or not known, and computed_length then gives up.
struct ii_info {
    int bpc = 0, height = 0, width = 0, comps = 0;
    bool has_length = false;
    // Meaningful only with has_length set. It is stored as read and can be negative, in which case
    // parse_inline_image does not use it.
    int length = 0;
    int filter = -1;  // value code of the first filter, -1 none
    // An unusable filter is remembered instead of raised, together with the position that the
    // later error should name.
    bool bad_filter = false;
    uint64_t bad_filter_at = 0;
};

// Takes a single filter name or an array of them. Just the first name is evaluated, since it is
// the outermost coding of the bytes and decides how their end is found.
void read_filter(pgx_prs *prs, ii_info &ii) {
    pgx_scn *scn = prs->scn;
    pgx_token t = zep_pgx_scn_ntok(scn);
    // Taken before further tokens are read, so for an array it is the position of the opening
    // bracket.
    uint64_t at = scn->tokstart;
    // Must differ from each result of ii_code, which runs from 0 to II_OTHER, and tells an empty
    // array from one whose first name is unknown.
    int first = -2;  // none yet
    if (t == PGX_TOK_NAME) {
        first = ii_code(ii_values, &scn->text);
    } else if (t == PGX_TOK_ARRAY_BEGIN) {
        for (;;) {
            t = zep_pgx_scn_ntok(scn);
            if (t == PGX_TOK_ARRAY_END) break;
            if (t != PGX_TOK_NAME) raise_scn(prs, PGX_E_NAME_EXPECTED);
            if (first == -2) first = ii_code(ii_values, &scn->text);
        }
    } else {
        raise_scn(prs, PGX_E_NAME_EXPECTED);
    }
    if (first == -2) return;  // an empty array: no filter
    switch (first) {
    case IV_A85: case IV_AHX: case IV_CCF: case IV_DCT: case IV_FLATE: case IV_LZW: case IV_RL:
        ii.filter = first;
        break;
    // (unused)
    default:
        // raised once the image is passed, so that the page goes on after it
        ii.bad_filter = true;
        ii.bad_filter_at = at;
        ii.filter = II_OTHER;
        break;
    }
}

// Works out the number of components per pixel, which computed_length needs. The device spaces
// give 1, 3 or 4; another name refers to a resource and leaves 0, so that no length is computed.
void read_colorspace(pgx_prs *prs, ii_info &ii, int lv) {
    pgx_scn *scn = prs->scn;
    bas_core *core = prs->source.core;
    pgx_token t = zep_pgx_scn_ntok(scn);
    if (t == PGX_TOK_NAME) {
        switch (ii_code(ii_values, &scn->text)) {
        case IV_GRAY: ii.comps = 1; break;
        case IV_RGB: ii.comps = 3; break;
        case IV_CMYK: ii.comps = 4; break;
        default:
            ii.comps = 0;
            if (lv >= 2) zep_bas_logg(core, "\t\t\tColor space resource, cannot determine number of components\n");
            break;
        }
    } else if (t == PGX_TOK_ARRAY_BEGIN) {
        t = zep_pgx_scn_ntok(scn);
        // In array form only Indexed is accepted, followed by the name of its base space.
        if (t != PGX_TOK_NAME || ii_code(ii_values, &scn->text) != IV_INDEXED)
            raise_src(prs, IMX_E_PDF_FORMAT_ERROR, __LINE__);
        if (zep_pgx_scn_ntok(scn) != PGX_TOK_NAME) raise_scn(prs, PGX_E_NAME_EXPECTED);
        // Passes the remaining entries of the array, such as the lookup table, up to the bracket
        // that closes it. Nested arrays are counted.
        uint64_t depth = 1;
        while (depth > 0) {
            t = zep_pgx_scn_ntok(scn);
            if (t == PGX_TOK_EOF || t == PGX_TOK_ILLEGAL)
                raise_src(prs, IMX_E_PDF_FORMAT_ERROR, __LINE__);
            if (t == PGX_TOK_ARRAY_BEGIN) ++depth;
            if (t == PGX_TOK_ARRAY_END) --depth;
        }
        // An indexed pixel is one number that selects a table entry, whatever the base space has.
        ii.comps = 1;
        if (lv >= 2) zep_bas_logg(core, "\t\t\tIndexed color space\n");
    } else {
        raise_scn(prs, PGX_E_NAME_EXPECTED);
    }
    if (lv >= 2) zep_bas_logg(core, "\t\t\tInline image color space has %d components\n", ii.comps);
}

// Reads the next token as an integer. The range is not checked here: computed_length treats zero
// and negative sizes as unknown.
int read_int_value(pgx_prs *prs) {
    if (!zep_pgx_isnumber(zep_pgx_scn_ntok(prs->scn))) raise_scn(prs, PGX_E_NUMBER_EXPECTED);
    return zep_pgx_scn_ival(prs->scn);
}

// Reads key and value pairs up to and including ID, leaving the scanner just behind it. When a key
// is repeated, the later number replaces the earlier one. Errors raised here are caught by
// parse_inline_image, which passes the image first.
void read_ii_dict(pgx_prs *prs, ii_info &ii, int lv) {
    pgx_scn *scn = prs->scn;
    bas_core *core = prs->source.core;
    for (;;) {
        pgx_token t = zep_pgx_scn_ntok(scn);
        if (t == PGX_TOK_ID) return;
        if (t == PGX_TOK_EOF) raise_scn(prs, PGX_E_ID_EXPECTED);
        if (t != PGX_TOK_NAME) raise_scn(prs, PGX_E_NAME_EXPECTED);
        switch (ii_code(ii_keys, &scn->text)) {
        case II_BPC:
            ii.bpc = read_int_value(prs);
            if (lv >= 2) zep_bas_logg(core, "\t\t\tBPC=%d\n", ii.bpc);
            break;
        case II_HEIGHT:
            ii.height = read_int_value(prs);
            if (lv >= 2) zep_bas_logg(core, "\t\t\tH=%d\n", ii.height);
            break;
        case II_WIDTH:
            ii.width = read_int_value(prs);
            if (lv >= 2) zep_bas_logg(core, "\t\t\tW=%d\n", ii.width);
            break;
        case II_LENGTH:
            ii.length = read_int_value(prs);
            ii.has_length = true;
            break;
        case II_CS:
            read_colorspace(prs, ii, lv);
            break;
        case II_FILTER:
            read_filter(prs, ii);
            break;
        default:
            skip_value(prs);
            break;
        }
    }
}

// The data length of an image without filter and length, or -1 (unknown);
// *overflow is set when a product does not fit.
int64_t computed_length(const ii_info &ii, const char **overflow) {
    *overflow = nullptr;
    // With a filter the data size does not follow from the dimensions, and a stated length takes
    // precedence over a computed one.
    if (ii.has_length || ii.filter >= 0 || ii.comps <= 0 || ii.bpc <= 0 || ii.width <= 0 || ii.height <= 0)
        return -1;
    // the products stay within 31 bits, as the original int arithmetic did
    int64_t bits = int64_t(ii.comps) * ii.bpc;
    if (bits > INT_MAX) return *overflow = "nc * bpc", -1;
    // Testing each product before the next multiplication keeps both factors within 31 bits, so
    // the 64-bit product itself cannot overflow.
    int64_t line_bits = bits * ii.width;
    if (line_bits > INT_MAX) return *overflow = "bits_per_pixel * w", -1;
    // Each row is padded to a whole byte. A gray image with 1 bit per component, 10 wide and 5
    // high, needs (10 + 7) / 8 = 2 bytes per row and 10 in total.
    int64_t line = (line_bits + 7) / 8;
    int64_t total = line * ii.height;
    if (total > INT_MAX) return *overflow = "bytes_per_line * h", -1;
    return total;
}

// The data ran out before the known length: look for EI from the data's
// start, keep what lies before it, and read what follows it again as
// content. The scanner takes the copy over, so that nothing is copied twice.
void fall_back_to_ei(pgx_prs *prs, bs_holder &data, uint64_t data_pos) {
    bas_core *core = prs->source.core;
    const char *bytes = zep_bas_detail::bs_data(data.get());
    size_t n = zep_bas_bs_length(data.get());
    scn_holder h{core, zep_pgx_scn_new_mem(core, bytes, n)};
    size_t at = n;
    // The search raises when it finds no EI. That is an accepted outcome here, so the error is
    // cleared and data keeps its full content.
    if (zep_bas_try(core, [&] { zep_pgx_scn_skipimg_find_EI(h.get(), &at); })) {
        zep_bas_init_errnum(core);
        return;  // no EI at all: the image takes the rest of the data
    }
    // The search may have read a token ahead and pushed it back. That token still belongs to the
    // page content, so replay has to start at its first byte.
    uint64_t rest = h.get()->tok_pushed ? h.get()->tokstart : zep_pgx_scn_position(h.get());
    if (rest > n) rest = n;
    if (at > n) at = n;
    // The image part is copied out before data gives up its buffer, because bytes points into that
    // buffer.
    bs_holder image{core, zep_bas_bs_new(core)};
    zep_bas_bs_write(image.get(), bytes, at);
    // Ownership changes hands here: the full copy goes to the page scanner, and data now owns just
    // the image bytes.
    bas_bs *all = data.release();
    data.reset(image.release());
    // The last argument is the stream position of the first replayed byte. With data starting at
    // 1000, EI found at 120 and content resuming at 123, the image keeps 120 bytes and the scanner
    // goes on at position 1123.
    zep_pgx_scn_replay(prs->scn, all, static_cast<size_t>(rest), data_pos + rest);
}

// Strings and reals keep their values while an inline image is read.
using keep_values = values_kept<false>;

// Handles everything from BI to EI. It copies the dictionary while reading it, finds the end of
// the data by length, by filter or by searching for EI, then registers the image with the source
// as a stream object unless it is known already. The result is a single operand of kind
// PGX_TOK_LOCATION. Errors about the image are raised after it has been passed, as far as its end
// can be found.
void parse_inline_image(pgx_prs *prs) {
    bas_core *core = prs->source.core;
    pgx_scn *scn = prs->scn;
    keep_values keep{scn};
    ZEP_BAS_ASSERT(core, prs->argc == 0);
    int lv = zep_bas_logg_getlevel(core, bas_lc_pgxpage);
    pgx_scn_loc where;
    zep_pgx_scn_getloc(scn, &where);
    // Object number and position identify the image, so parsing the same content again finds the
    // object registered the first time.
    pgx_ii_key key{where.objnum, where.position};
    if (lv >= 1)
        zep_bas_logg(core, "\t\t\tinline image: stream id %ld offset %lld\n", key.objnum,
                     static_cast<long long>(key.offset));
    pgx_fileloc loc{};
    bool known_image = prs->source.ops->ii_get_fileloc(prs->source.src, &key, &loc) != 0;

    // The data are copied also for a known image: a length that runs past
    // the end needs them to find EI again.
    bs_holder dict{core, zep_bas_bs_new(core)}, data{core, zep_bas_bs_new(core)};
    ii_info ii;
    bool dict_failed;
    {
        // Copying starts before the first key is read, since the text is needed again by
        // dict_writer.
        zep_pgx_scn_setbuf_peek(scn, dict.get());
        copy_guard guard{scn};
        // The error is held back until the rest of the image has been passed, then raised again by
        // the rethrow below.
        dict_failed = zep_bas_try(core, [&] { read_ii_dict(prs, ii, lv); });
        if (!dict_failed) zep_pgx_scn_setbuf(scn, nullptr);
    }
    if (dict_failed) {
        // pass the rest of the image, so that the page goes on after it
        pgx_token t;
        do t = zep_pgx_scn_ntok(scn);
        while (t != PGX_TOK_ID && t != PGX_TOK_EOF);
        // Data can be searched for EI only if ID was found; at the end of the content there is
        // nothing left to pass.
        if (t == PGX_TOK_ID) zep_pgx_scn_skipimg_find_EI(scn, nullptr);
        zep_bas_rethrow(core);
    }
    // cut the trailing ID and what was read after it
    {
        const char *p = zep_bas_detail::bs_data(dict.get());
        size_t n = zep_bas_bs_length(dict.get());
        while (n >= 2 && !(p[n - 2] == 'I' && p[n - 1] == 'D')) --n;
        // The loop above searches from the end, so it stops at the last "ID" and an earlier one
        // inside the dictionary stays. From "/W 8 /H 4 ID " it leaves "/W 8 /H 4 ".
        zep_bas_bs_shorten(dict.get(), n >= 2 ? n - 2 : 0);
        if (lv >= 2) zep_bas_logg(core, "\t\t\textracted inline image dictionary '%s'\n", zep_bas_bs_get_cptr(dict.get()));
    }
    const char *overflow = nullptr;
    int64_t length = computed_length(ii, &overflow);
    bool computed = length >= 0;
    if (computed && lv >= 1)
        zep_bas_logg(core, "\t\t\tcomputed data length for inline image without filter as %zu\n",
                     static_cast<size_t>(length));
    // A negative stated length is ignored; length stays -1 and the end is found from the filter or
    // by search.
    if (!computed && ii.has_length && ii.length >= 0) length = ii.length;

    // Binary data may begin with a byte that looks like white space, so how much is skipped after
    // ID depends on whether the first filter is an ASCII one.
    if (ii.filter == IV_A85 || ii.filter == IV_AHX)
        zep_pgx_scn_skipimg_find_data_ascii(scn);
    else
        zep_pgx_scn_skipimg_find_data_bin(scn);
    // Has to be taken before any data is read; fall_back_to_ei turns offsets in the copy back into
    // stream positions with it.
    uint64_t data_pos = zep_pgx_scn_position(scn);
    {
        zep_pgx_scn_setbuf_peek(scn, data.get());
        copy_guard guard{scn};
        uint64_t remaining = 0;
        if (length >= 0 && zep_pgx_scn_remaining(scn, &remaining) && static_cast<uint64_t>(length) > remaining)
            length = -1;  // cannot fit: straight to the EI search
        if (length >= 0) {
            uint64_t got = zep_pgx_scn_skipimg_known_length(scn, static_cast<uint64_t>(length));
            // Copying ends before the search for EI, so that the operator does not end up in the
            // image data.
            zep_pgx_scn_setbuf(scn, nullptr);
            // Fewer bytes than expected means that the content ended inside the data. The copy
            // then also holds the page content after the image, which has to be given back to the
            // scanner.
            if (got < static_cast<uint64_t>(length))
                fall_back_to_ei(prs, data, data_pos);
            else
                zep_pgx_scn_skipimg_find_EI(scn, nullptr);
        } else if (!ii.has_length && (ii.filter == IV_RL || ii.filter == IV_DCT || ii.filter == IV_A85)) {
            // These three codings mark their own end, so the data is followed to that mark. Bytes
            // in it that happen to spell EI do not end the image early.
            if (ii.filter == IV_RL)
                zep_pgx_scn_skipimg_RunLength(scn);
            else if (ii.filter == IV_DCT)
                zep_pgx_scn_skipimg_DCT(scn);
            else
                zep_pgx_scn_skipimg_ASCII85(scn);
            zep_pgx_scn_setbuf(scn, nullptr);
            zep_pgx_scn_skipimg_find_EI(scn, nullptr);
        } else {
            // Here EI has to be searched while copying, so the copy runs past the data; at is the
            // length of the data proper and the copy is cut to it.
            size_t at = 0;
            zep_pgx_scn_skipimg_find_EI(scn, &at);
            zep_pgx_scn_setbuf(scn, nullptr);
            zep_bas_bs_shorten(data.get(), at);
        }
    }
    // Raised now that the scanner is behind EI, so the next call continues with the page. The
    // token start is moved back so that the error refers to the filter. No object has been added
    // for the image at this point.
    if (ii.bad_filter) {
        scn->tokstart = ii.bad_filter_at;
        raise_scn(prs, PGX_E_INVALID_FILTER);
    }
    if (overflow) raise_scn(prs, PGX_E_INTEGER_OVERFLOW, overflow);

    // A known image already has its location in loc, and a second object for the same data is not
    // created.
    if (!known_image) {
        bs_holder obj{core, zep_bas_bs_new(core)};
        scn_holder d{core, zep_pgx_scn_new_buf(core, dict.get())};
        // The writer gets the length of the copied data, after any cut or fallback above.
        dict_writer w{prs, d.get(), reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(dict.get())),
                      obj.get(), zep_bas_bs_length(data.get())};
        // every in-memory stream carries its /Length: the stream reader
        // takes the data's length from it
        w.wrote_length = false;
        w.dict(0, true);
        if (lv >= 2)
            zep_bas_logg(core, "\t\t\ttransformed inline image dictionary to regular dictionary '%s'\n",
                         zep_bas_bs_get_cptr(obj.get()));
        // The newline before endstream separates it from the data and is not counted in /Length.
        zep_bas_bs_puts(obj.get(), "stream\n");
        zep_bas_bs_concat(obj.get(), data.get());
        zep_bas_bs_puts(obj.get(), "\nendstream");
        // release hands the object over to the source, which fills in loc. Registration comes
        // second because it stores that location under the key.
        prs->source.ops->add_imo(prs->source.src, obj.release(), &loc);
        prs->source.ops->ii_register(prs->source.src, &key, &loc);
        if (lv >= 2)
            zep_bas_logg(core, "\t\t\tcreated IMO location for inline image: {%d %d %ld %lld}\n", loc.kind,
                         loc.indirect, loc.number, static_cast<long long>(loc.offset));
    }
    // argc was 0 on entry, so the location is operand 0.
    pgx_operand &op = take_slot(prs);
    op.kind = PGX_TOK_LOCATION;
    op.loc = loc;
    if (lv >= 1) zep_bas_logg(core, "\t\t\tinline image parsed\n");
}

// Applies the operators that change the parser's own state. It runs after check_operands, so Tr
// can read its operand without testing it again.
void special(pgx_prs *prs, pgx_token t, int lv) {
    bas_core *core = prs->source.core;
    switch (t) {
    case PGX_TOK_BX:
        // Stops at the limits, here and for EX, because signed overflow is undefined. Unmatched EX
        // operators can take the value below zero; the log treats just positive values as inside a
        // BX section.
        if (prs->compat < INT64_MAX) ++prs->compat;
        break;
    case PGX_TOK_EX:
        if (prs->compat > INT64_MIN) --prs->compat;
        break;
    case PGX_TOK_Q:
        // A restore without a save leaves the state alone and keeps the unsigned level from
        // wrapping round.
        if (prs->save_level == 0) {
            if (lv >= 1) zep_bas_logg(core, "\t\tIgnoring excessive restore\n");
            break;
        }
        --prs->save_level;
        // Drops the marks of the level being left, so a later save to the same depth does not find
        // them. Going from level 2 to 1 keeps bits 0 and 1 and clears bit 2.
        prs->explicit_fill &= levels_upto(prs->save_level);
        prs->explicit_stroke &= levels_upto(prs->save_level);
        break;
    case PGX_TOK_q:
        if (prs->save_level == UINT32_MAX) break;
        // The level is counted beyond the tracked depth too, so that the matching restores bring
        // it back to the right place.
        ++prs->save_level;
        if (prs->save_level < PGX_MAX_TRACKED_SAVE) {
            // The mode is copied to the new level, and a restore needs no work since the outer
            // entry is unchanged. Colour marks are not copied because lookups include the lower
            // levels.
            prs->tr_mode[prs->save_level] = prs->tr_mode[prs->save_level - 1];
            if (lv >= 5)
                zep_bas_logg(core, "\t\tInheriting text rendering mode %u at save level %u\n",
                             static_cast<unsigned>(prs->tr_mode[prs->save_level]), prs->save_level);
        } else if (lv >= 1) {
            zep_bas_logg(core, "\t\tMaximum number of save levels %u exceeded, not inheriting text rendering mode\n",
                         static_cast<unsigned>(PGX_MAX_TRACKED_SAVE));
        }
        break;
    case PGX_TOK_Tr:
        if (prs->save_level < PGX_MAX_TRACKED_SAVE) {
            int m = prs->ops[0].ival;
            // Values outside 0 to 7 are stored as 8, which track_colour takes as neither filling
            // nor stroking.
            prs->tr_mode[prs->save_level] = static_cast<unsigned char>(m < 0 || m > 7 ? 8 : m);
            if (lv >= 5)
                zep_bas_logg(core, "\t\tSetting text rendering mode %u at save level %u\n",
                             static_cast<unsigned>(prs->tr_mode[prs->save_level]), prs->save_level);
        } else if (lv >= 1) {
            zep_bas_logg(core, "\t\tMaximum number of save levels %u exceeded, ignoring text rendering mode\n",
                         static_cast<unsigned>(PGX_MAX_TRACKED_SAVE));
        }
        break;
    default:
        break;
    }
}

// The state of a parser before its first instruction.
void reset_state(pgx_prs *prs) {
    prs->state = PGX_ST_PAGE;
    prs->compat = 0;
    prs->save_level = 0;
    prs->tok = -1;
    // get_instr increments before use, so the first instruction has number 0.
    prs->instr = -1;
    prs->argc = 0;
    prs->next_slot = 0;
    prs->explicit_stroke = 0;
    prs->explicit_fill = 0;
    std::memset(prs->tr_mode, 0, sizeof prs->tr_mode);
    prs->implicit_cs = false;
    prs->stray_reported = false;
    prs->names_only = false;
    // Shortening needs texts that are already booted. Both the source and the scanner are left for
    // the caller to set.
    for (pgx_operand &op : prs->ops) {
        op.kind = PGX_TOK_EOF;
        op.ival = 0;
        op.rval = 0;
        op.loc = pgx_fileloc{};
        zep_bas_bs_shorten(&op.text, 0);
    }
}

// Allocates a parser without a scanner. scn is set to null at once, so the parser can be deleted
// in this state if creating the scanner raises.
pgx_prs *alloc_prs(const pgx_source *source) {
    bas_core *core = source->core;
    ZEP_BAS_ASSERT(core, source->ops && source->ops->ii_get_fileloc && source->ops->ii_register &&
                             source->ops->add_imo && source->ops->error);
    void *mem = zep_bas_malloc_impl(core, sizeof(pgx_prs), "zep_pgx_prs_new");
    pgx_prs *prs = new (mem) pgx_prs;
    prs->source = *source;
    prs->scn = nullptr;
    // Has to come before reset_state, which already works on these texts.
    for (pgx_operand &op : prs->ops) zep_bas_bs_boot(core, &op.text);
    reset_state(prs);
    return prs;
}

}  // namespace

pgx_prs *zep_pgx_prs_new(const pgx_source *source, const pgx_input *in, bool explicit_fill,
                         bool explicit_stroke) {
    // The holder deletes the half-built parser when the scanner cannot be created.
    bas_owner<pgx_prs, zep_pgx_prs_delete> owned{source->core, alloc_prs(source)};
    pgx_prs *prs = owned.get();
    prs->scn = zep_pgx_scn_new(source->core, in);
    // Bit 0 stands for save level 0. Restores never clear it, so a colour space set before this
    // content counts at all depths.
    if (explicit_fill) prs->explicit_fill = 1;
    if (explicit_stroke) prs->explicit_stroke = 1;
    return owned.release();
}

// Parses bytes from memory with no colour space taken as set, so the first painting without one
// sets implicit_cs.
pgx_prs *zep_pgx_prs_new_mem(const pgx_source *source, const void *bytes, size_t n) {
    bas_owner<pgx_prs, zep_pgx_prs_delete> owned{source->core, alloc_prs(source)};
    owned->scn = zep_pgx_scn_new_mem(source->core, bytes, n);
    return owned.release();
}

// Drops the scanner but keeps the parser with its operand texts for another content. Until
// zep_pgx_prs_reuse has run, no instruction can be read.
void zep_pgx_prs_recycle(pgx_prs *prs) {
    zep_pgx_scn_delete(prs->scn);
    prs->scn = nullptr;
}

// Needs a recycled parser, as the assertion demands. Everything from the earlier content is reset,
// names_only included, so that mode has to be set again afterwards.
void zep_pgx_prs_reuse(pgx_prs *prs, const pgx_input *in, bool explicit_fill, bool explicit_stroke) {
    ZEP_BAS_ASSERT(prs->source.core, prs->scn == nullptr);
    reset_state(prs);
    prs->scn = zep_pgx_scn_new(prs->source.core, in);
    if (explicit_fill) prs->explicit_fill = 1;
    if (explicit_stroke) prs->explicit_stroke = 1;
}

void zep_pgx_prs_delete(pgx_prs *prs) {
    if (!prs) return;
    // Fetched first because the parser that holds it is destroyed before its memory is returned.
    bas_core *core = prs->source.core;
    zep_pgx_scn_delete(prs->scn);
    for (pgx_operand &op : prs->ops) zep_bas_bs_shutdown(&op.text);
    // The object was built by placement new in memory from the core, so its destructor is called
    // by hand and the memory goes back to the core.
    prs->~pgx_prs();
    zep_bas_free(core, prs);
}

// Collects operands until an operator arrives, checks them and applies the operator's effect on
// the state. The operands stay readable until the next call. At the end of the content leftover
// operands are dropped and PGX_TOK_EOF is returned. After an operand error the operator is already
// consumed, so another call goes on with what follows.
pgx_token zep_pgx_prs_get_instr(pgx_prs *prs) {
    pgx_scn *scn = prs->scn;
    bas_core *core = prs->source.core;
    prs->argc = 0;
    pgx_token t;
    for (;;) {
        // Polled for each token, so that long runs without a valid operator can be interrupted as
        // well.
        zep_bas_intr_tick(core, &core->intr, nullptr, pgx_prs_intr_reason);
        t = zep_pgx_scn_ntok(scn);
        // Operator tokens are numbered below PGX_TOK_OPCOUNT, which also makes them valid indexes
        // into op_table.
        if (t < PGX_TOK_OPCOUNT) break;
        switch (t) {
        case PGX_TOK_INTEGER:
        case PGX_TOK_REAL: {
            pgx_operand &op = take_slot(prs);
            op.kind = t;
            // Both forms are taken from the scanner, so a caller may ask for either without
            // looking at the kind.
            op.ival = scn->ival;
            op.rval = scn->rval;
            break;
        }
        case PGX_TOK_STRING:
        case PGX_TOK_NAME: {
            pgx_operand &op = take_slot(prs);
            op.kind = t;
            // The scanner uses its text again for the next token, so the operand needs its own
            // copy.
            zep_bas_bs_copy(&op.text, &scn->text);
            break;
        }
        case PGX_TOK_ARRAY_BEGIN:
        case PGX_TOK_DICT_BEGIN:
            read_composite(prs, take_slot(prs), t);
            break;
        case PGX_TOK_ILLEGAL:
            if (zep_bas_logg_is_enabled(core, 5, bas_lc_pgxpage)) {
                if (prs->compat > 0)
                    zep_bas_logg(core, "\tskipping unknown operator '%s' in BX..EX sequence (level %d)\n",
                                 zep_bas_bs_get_cptr(&scn->text), static_cast<int>(prs->compat));
                else
                    zep_bas_logg(core, "\tskipping unknown operator '%s'\n", zep_bas_bs_get_cptr(&scn->text));
            }
            // Operands in front of an unknown operator belong to it and must not be counted for
            // the next one.
            prs->argc = 0;
            break;
        case PGX_TOK_EOF:
            prs->argc = 0;
            return prs->tok = PGX_TOK_EOF;
        default:  // a stray ] or >>
            prs->argc = 0;
            // reported once per stream: thousands of them cost no error each
            if (prs->stray_reported) break;
            // Set before raising, because raise_src does not come back.
            prs->stray_reported = true;
            raise_src(prs, IMX_E_PDF_FORMAT_ERROR, __LINE__);
        }
    }
    prs->tok = t;
    // Counted before the operand check, so an instruction that fails it still has its number.
    ++prs->instr;
    // per instruction: no call when the core has no log
    const int lv = core->logg ? zep_bas_logg_getlevel(core, bas_lc_pgxpage) : 0;
    if (lv >= 6) {
        zep_bas_logg(core, "\t\tstate= ");
        logg_state(core, prs->state);
        // An operator in the wrong state is noted in the log but still carried out.
        if (!(prs->state & zep_pgx_op_legal(t))) {
            zep_bas_logg(core, " (illegal, legal states: ");
            logg_state(core, zep_pgx_op_legal(t));
            zep_bas_logg(core, ")");
        }
        zep_bas_logg(core, "\n");
    }
    // Zero means that the operator leaves the state as it is.
    if (unsigned ns = zep_pgx_op_newstate(t)) prs->state = ns;
    // Runs before special, so text is judged by the mode that earlier Tr operators have set.
    track_colour(prs, zep_pgx_op_paint(t), lv);
    if (t == PGX_TOK_BI) {
        // the image is passed also when operands precede it, so that the
        // page goes on after it
        bool extra = prs->argc != 0;
        // parse_inline_image asserts an empty operand list and puts its result in slot 0.
        prs->argc = 0;
        parse_inline_image(prs);
        if (extra) raise_scn(prs, PGX_E_ARG_COUNT, op_table[t].name);
        return t;
    }
    check_operands(prs, t);
    special(prs, t, lv);
    if (lv >= 4) logg_instr(prs);
    return t;
}

// The index is checked against the capacity, not against argc: a slot beyond the current operands
// passes the assertion and returns what an earlier instruction left there.
pgx_token zep_pgx_prs_type(pgx_prs *prs, int i) {
    ZEP_BAS_ASSERT(prs->source.core, i >= 0 && i < PGX_MAX_OPERANDS);
    return prs->ops[i].kind;
}
// Set by integer and real operands; for other kinds it is a value left from earlier use of the
// slot.
int zep_pgx_prs_ival(pgx_prs *prs, int i) {
    ZEP_BAS_ASSERT(prs->source.core, i >= 0 && i < PGX_MAX_OPERANDS);
    return prs->ops[i].ival;
}
double zep_pgx_prs_rval(pgx_prs *prs, int i) {
    ZEP_BAS_ASSERT(prs->source.core, i >= 0 && i < PGX_MAX_OPERANDS);
    return prs->ops[i].rval;
}
// Points at the slot's own text, which changes when the slot is filled again. For arrays and
// dictionaries it is the source text, not parsed values.
bas_bs *zep_pgx_prs_sval(pgx_prs *prs, int i) {
    ZEP_BAS_ASSERT(prs->source.core, i >= 0 && i < PGX_MAX_OPERANDS);
    return &prs->ops[i].text;
}
const char *zep_pgx_prs_cptr(pgx_prs *prs, int i) {
    ZEP_BAS_ASSERT(prs->source.core, i >= 0 && i < PGX_MAX_OPERANDS);
    return zep_bas_bs_get_cptr(&prs->ops[i].text);
}
// Filled in for the operand of an inline image; test for PGX_TOK_LOCATION before using it.
const pgx_fileloc *zep_pgx_prs_locval(pgx_prs *prs, int i) {
    ZEP_BAS_ASSERT(prs->source.core, i >= 0 && i < PGX_MAX_OPERANDS);
    return &prs->ops[i].loc;
}

// Switches to a mode in which arrays and dictionaries leave no text and the scanner does not make
// values of strings and reals. Inline images turn those values on again while they are read.
void zep_pgx_prs_set_names_only(pgx_prs *prs, bool on) {
    prs->names_only = on;
    // The scanner is null between recycle and reuse. A call at that point has no lasting effect,
    // since reuse clears names_only.
    if (prs->scn) prs->scn->discard_values = on;
}

// True when the current save level or one below it has set a fill colour space, or when the parser
// was created with explicit_fill.
bool zep_pgx_prs_get_explicit_fill_cs(const pgx_prs *prs) {
    return (prs->explicit_fill & levels_upto(prs->save_level)) != 0;
}
bool zep_pgx_prs_get_explicit_stroke_cs(const pgx_prs *prs) {
    return (prs->explicit_stroke & levels_upto(prs->save_level)) != 0;
}
