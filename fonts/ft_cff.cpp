// The CFF reader: header, Name, Top DICT, String and Global Subrs INDEXes,
// charsets, Encodings, Private DICTs, FDArray and the width scan of the
// CharStrings. Every position is an offset inside the CFF data, checked
// before use; nothing is copied but the strings.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/bas_chartabs.h"
#include "core/bas_convert.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_cff.h"
#include "fonts/fnt_cmap.h"

// The ids are the predefined charset operands of the Top DICT, and read_charset also indexes
// tt_numstrings with them. The null entry ends the list.
const bas_keyword tt_charset_idlist[] = {
    {"ISOAdobe", 0}, {"Expert", 1}, {"ExpertSubset", 2}, {nullptr, 0}};
const bas_keyword tt_encoding_idlist[] = {{"StandardEncoding", 0}, {"ExpertEncoding", 1}, {nullptr, 0}};

namespace {

// One limit serves the DICT operands and the charstring operands; a push onto a full stack
// restarts at the bottom rather than failing.
constexpr int CFF_STACK = 48;
// The value fits int16_t, so that parse_charstrings_index can leave it in widths[] until
// finish_widths replaces it by defaultWidthX.
constexpr int NO_WIDTH = -32767;
// SIDs below this are standard strings; SID 391 is entry 0 of the font's own String INDEX, SID 400
// is entry 9.
constexpr int STD_STRINGS = 391;
// the width search in subroutines: Type 2 nesting, bytes per glyph and font
constexpr int SUBR_DEPTH = 10;
// Counted in steps of the loop in search: one operator, one operand of whatever length, or one
// return costs 1.
constexpr int SUBR_GLYPH_BUDGET = 4096;
// 2^24 steps let 4096 glyphs use up their whole 4096 each. Once it is spent, the remaining
// searches end at once and give defaultWidthX.
constexpr int64_t SUBR_FONT_BUDGET = int64_t{1} << 24;

// The CFF data: [base, end) of the reader's image.
struct cff_data {
    tt_fontfile *tt;
    uint64_t base;
    uint64_t end;

    // n bytes at offset off of the CFF data, or
    // FNT_E_CORRUPT_TRUETYPE_FONT_FILE
    const unsigned char *at(uint64_t off, uint64_t n) const {
        // The first test must come first: it keeps end - base - off from wrapping below zero.
        // Comparing by subtraction also avoids an overflow of off + n. Callers use the pointer
        // without a test of their own, so zep_tt_error must not come back here.
        if (off > end - base || n > end - base - off) zep_tt_error(tt);
        return tt->start + base + off;
    }
    unsigned u8(uint64_t off) const { return *at(off, 1); }
    unsigned u16(uint64_t off) const { return zep_bas_get_be_ushort(at(off, 2)); }
    uint64_t size() const { return end - base; }
};

// Big-endian number of 1 to 4 bytes. It does no range check; the caller must have checked the
// bytes.
uint32_t get_off(const unsigned char *p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | p[i];
    return v;
}

// An INDEX: object i occupies [data + off(i) - 1, data + off(i + 1) - 1).
struct cff_index {
    // An INDEX with count 0 has no offset array, so off, obj_start and obj_len must not be called
    // on it.
    unsigned count = 0;
    int offsize = 0;
    uint64_t offsets = 0;  // offset of the offset array
    uint64_t data = 0;     // offset of the byte before the object data
    uint64_t next = 0;     // offset behind the INDEX

    // Reads without a check, on the strength of read_index, which has checked the array of count +
    // 1 entries. So i may be count itself, which gives the end of the last object.
    uint32_t off(const cff_data &d, unsigned i) const {
        return get_off(d.tt->start + d.base + offsets + static_cast<uint64_t>(i) * static_cast<unsigned>(offsize),
                       offsize);
    }
    uint64_t obj_start(const cff_data &d, unsigned i) const { return data + off(d, i); }
    // Cannot wrap, since read_index refuses offsets that decrease. Equal offsets give an empty
    // object of length 0.
    uint64_t obj_len(const cff_data &d, unsigned i) const { return off(d, i + 1) - off(d, i); }
};

// Reads and checks an INDEX header: offSize 1..4, a first offset of 1,
// offsets that never decrease and data inside the CFF.
cff_index read_index(const cff_data &d, uint64_t pos) {
    cff_index x;
    x.count = d.u16(pos);
    // An empty INDEX is just its two count bytes, with neither offSize nor offsets behind them.
    if (x.count == 0) {
        x.next = pos + 2;
        return x;
    }
    x.offsize = static_cast<int>(d.u8(pos + 2));
    if (x.offsize < 1 || x.offsize > 4) zep_tt_error(d.tt);
    x.offsets = pos + 3;
    // One offset more than there are objects: the last one marks the end of the data.
    const uint64_t nbytes = (static_cast<uint64_t>(x.count) + 1) * static_cast<unsigned>(x.offsize);
    const unsigned char *p = d.at(x.offsets, nbytes);
    // Offsets count from 1, so data points one byte before the first object, which is the last
    // byte of the offset array.
    x.data = x.offsets + nbytes - 1;
    uint32_t prev = get_off(p, x.offsize);
    if (prev != 1) zep_tt_error(d.tt);
    for (unsigned i = 1; i <= x.count; ++i) {
        uint32_t o = get_off(p + static_cast<uint64_t>(i) * static_cast<unsigned>(x.offsize), x.offsize);
        if (o < prev) zep_tt_error(d.tt);
        prev = o;
    }
    // Called for its check alone. prev is the last offset here, so prev - 1 is the length of all
    // objects together; as the offsets do not decrease, this one check covers each object, and
    // later loops read without at().
    d.at(x.data + 1, prev - 1u);
    x.next = x.data + prev;
    return x;
}

// A DICT offset or a size from the file made into a position inside the
// CFF data, or 7073.
uint64_t dict_pos(const cff_data &d, int64_t off) {
    if (off < 0 || static_cast<uint64_t>(off) > d.size()) zep_tt_error(d.tt);
    return static_cast<uint64_t>(off);
}

// Clamps first, because converting a double that does not fit the integer type is undefined in
// C++. NaN becomes 0 and fractions are cut toward zero: 12.9 gives 12, 40000 gives 32767.
int16_t to_i16(double v) {
    if (!(v == v)) return 0;
    if (v >= 32767) return 32767;
    if (v <= -32768) return -32768;
    return static_cast<int16_t>(v);
}

// The result is kept within 32 bits though its type is wider, so callers may narrow it to int and
// add it to offsets without overflow.
int64_t to_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int64_t>(v);
}

// Top DICT, Private DICT and Font DICT values.
struct cff_values {
    int64_t charset = 0, encoding = 0, charstrings = 0, private_offset = 0, private_size = 0;
    int64_t subrs = 0, fdarray = 0, fdselect = 0;
    int64_t ros_registry = 0, ros_ordering = 0, ros_supplement = 0;
    int64_t fontname = 0, fullname = 0, familyname = 0;
    int16_t default_width_x = 0, nominal_width_x = 0;
    int16_t fontbbox[4] = {0, 0, 0, 0};
    // The default matrix corresponds to 1000 units per em, see the division in cff_reader::read.
    double fontmatrix[6] = {0.001, 0, 0, 0.001, 0, 0};
    double italic_angle = 0;
    uint16_t is_fixed_pitch = 0;
    int16_t underline_position = -100, underline_thickness = 50;
};

// A real operand: nibbles, at most 54 characters of text.
double read_real(const unsigned char *p, uint64_t n, uint64_t *i) {
    static const char *const nib[16] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                        "8", "9", ".", "E", "E-", "", "-", ""};
    // Larger than the 54 characters kept, so the closing zero fits; further characters are dropped
    // while the nibbles are still consumed.
    char text[64];
    size_t len = 0;
    bool done = false;
    while (!done && *i < n) {
        unsigned b = p[(*i)++];
        // The high nibble comes first. An end nibble in the high half leaves the low half unread,
        // and done stops the outer loop, which the break alone would not.
        for (unsigned k : {b >> 4, b & 15u}) {
            if (k == 15) {
                done = true;
                break;
            }
            for (const char *s = nib[k]; *s; ++s)
                if (len < 54) text[len++] = *s;
        }
    }
    text[len] = 0;
    double v = 0;
    if (!zep_bas_str2double(text, &v)) return 0;
    return v;
}

// Parses DICT bytes into vals; 1 when it ends with an operator.
int parse_dictdata(tt_fontfile *tt, const unsigned char *p, uint64_t n, bool log, cff_values &vals) {
    bas_core *core = tt->core;
    double st[CFF_STACK];
    int sp = 0;
    uint64_t i = 0;
    while (i < n) {
        unsigned b = p[i++];
        double v = 0;
        bool operand = true;
        // An operand cut off by the end of the data counts as 0. i then passes n, which ends the
        // loop with the operand still on the stack, so the result is 0.
        if (b == 28) {
            v = i + 2 <= n ? zep_bas_get_be_short(p + i) : 0;
            i += 2;
        } else if (b == 29) {
            v = i + 4 <= n ? zep_bas_get_be_long(p + i) : 0;
            i += 4;
        } else if (b == 30) {
            v = read_real(p, n, &i);
        } else if (b >= 32 && b <= 246) {
            // One byte covers -107 to 107: 32 gives -107, 139 gives 0, 246 gives 107.
            v = static_cast<int>(b) - 139;
        } else if (b >= 247 && b <= 250) {
            // Two bytes cover 108 to 1131: 247 0 gives 108, and 250 255 gives 3 * 256 + 255 + 108
            // = 1131.
            v = i < n ? (static_cast<int>(b) - 247) * 256 + p[i] + 108 : 0;
            ++i;
        } else if (b >= 251 && b <= 254) {
            // The mirror image, -108 to -1131: 251 0 gives -108, and 254 255 gives -768 - 255 -
            // 108 = -1131.
            v = i < n ? -(static_cast<int>(b) - 251) * 256 - p[i] - 108 : 0;
            ++i;
        } else {
            operand = false;
        }
        if (operand) {
            if (sp == CFF_STACK) {
                if (log) zep_bas_logg_cond(core, 5, bas_lc_font, " - too much operands, %d -  ", sp + 1);
                sp = 0;
            }
            st[sp++] = v;
            if (log) {
                // The size test comes with the whole-number test so that the cast to int cannot
                // overflow.
                if (v == std::floor(v) && std::fabs(v) < 1e9)
                    zep_bas_logg_cond(core, 5, bas_lc_font, "%d ", static_cast<int>(v));
                else
                    zep_bas_logg_cond(core, 5, bas_lc_font, "%g ", v);
            }
            continue;
        }
        int op = static_cast<int>(b);
        // Two-byte operators get numbers from 256 up, clear of the one-byte ones: 12 7 becomes
        // 263, FontMatrix. A lone 12 at the end of the data stays 12 and falls to the default
        // case.
        if (b == 12 && i < n) op = 256 + p[i++];
        // Operands count from the bottom of the stack, and those not given read as 0.
        auto arg = [&](int k) { return k < sp ? st[k] : 0.0; };
        switch (op) {
        case 15: vals.charset = to_i32(arg(0)); break;
        case 16: vals.encoding = to_i32(arg(0)); break;
        case 17: vals.charstrings = to_i32(arg(0)); break;
        case 19: vals.subrs = to_i32(arg(0)); break;
        case 292: vals.fdarray = to_i32(arg(0)); break;
        case 293: vals.fdselect = to_i32(arg(0)); break;
        // Private carries two operands, the size first and then the offset.
        case 18:
            vals.private_size = to_i32(arg(0));
            vals.private_offset = to_i32(arg(1));
            break;
        case 2: vals.fullname = to_i32(arg(0)); break;
        case 3: vals.familyname = to_i32(arg(0)); break;
        case 294: vals.fontname = to_i32(arg(0)); break;
        case 286:
            vals.ros_registry = to_i32(arg(0));
            vals.ros_ordering = to_i32(arg(1));
            vals.ros_supplement = to_i32(arg(2));
            break;
        case 5:
            for (int k = 0; k < 4; ++k) vals.fontbbox[k] = to_i16(arg(k));
            break;
        case 20: vals.default_width_x = to_i16(arg(0)); break;
        case 21: vals.nominal_width_x = to_i16(arg(0)); break;
        case 257: vals.is_fixed_pitch = static_cast<uint16_t>(to_i16(arg(0))); break;
        case 259: vals.underline_position = to_i16(arg(0)); break;
        case 260: vals.underline_thickness = to_i16(arg(0)); break;
        case 258: vals.italic_angle = arg(0); break;
        case 263:
            for (int k = 0; k < 6; ++k) vals.fontmatrix[k] = arg(k);
            break;
        default: break;
        }
        if (log) {
            const char *name = zep_bas_get_keyword(op, tt_cffoper_list);
            // For operators whose operand is an offset, the log adds it in hex; for 18 the offset
            // is the second operand.
            if ((op >= 15 && op <= 19) || op == 292 || op == 293)
                zep_bas_logg_cond(core, 5, bas_lc_font, "(x%04X) ", static_cast<unsigned>(to_i32(arg(op == 18 ? 1 : 0))));
            if (name)
                zep_bas_logg_cond(core, 5, bas_lc_font, "%s\n", name);
            else
                zep_bas_logg_cond(core, 5, bas_lc_font, "unknown operator %02d %02d\n", op < 256 ? op : 12,
                                  op < 256 ? 0 : op - 256);
        }
        // Unknown operators empty the stack too, so their operands do not shift those of the next
        // operator.
        sp = 0;
    }
    if (sp != 0 && log) zep_bas_logg_cond(core, 5, bas_lc_font, " corrupt operand stack\n");
    // Operands left without an operator mean that the DICT was cut or damaged.
    return sp == 0;
}

// The width difference of one charstring, NO_WIDTH when none: the
// first stack-clearing operator decides. After a subroutine call the
// operand count is unknown here: no width (tt_cff_width_search goes on).
int scan_width(const unsigned char *p, uint32_t n, bool *in_subr) {
    double first = 0;
    int count = 0;
    uint32_t i = 0;
    auto push = [&](double v) {
        if (count == CFF_STACK) count = 0;  // restarts at the bottom
        if (count == 0) first = v;
        ++count;
    };
    while (i < n) {
        const unsigned b = p[i++];
        if (b == 28) {
            // A cut operand ends the scan with NO_WIDTH. The test subtracts from n, as i never
            // exceeds n at this point.
            if (n - i < 2) break;
            push(zep_bas_get_be_short(p + i));
            i += 2;
        } else if (b >= 32 && b <= 246) {
            push(static_cast<int>(b) - 139);
        } else if (b >= 247 && b <= 254) {
            if (n - i < 1) break;
            push(b <= 250 ? (static_cast<int>(b) - 247) * 256 + p[i] + 108
                          : -(static_cast<int>(b) - 251) * 256 - p[i] - 108);
            ++i;
        } else if (b == 255) {
            if (n - i < 4) break;
            // A 16.16 fixed-point number: 00 01 80 00 is 98304 / 65536 = 1.5.
            push(zep_bas_get_be_long(p + i) / 65536.0);
            i += 4;
        } else {
            // Skips the second byte of an escaped operator, so it is not taken for an operand or
            // operator. i may then be n + 1, which ends the loop as well.
            if (b == 12) ++i;
            // The stem hints, masks, moves and endchar. As the scan ends at the first of them, the
            // mask bytes behind hintmask and cntrmask need no parsing.
            const bool clears = b == 1 || b == 3 || b == 4 || b == 14 || b == 18 || b == 19 || b == 20 ||
                                b == 21 || b == 22 || b == 23;
            if (b == 10 || b == 29) {
                *in_subr = true;
                // The flag tells this result from a glyph that plainly has no width: the caller
                // marks the glyph for the search instead of giving it defaultWidthX.
                return NO_WIDTH;
            }
            if (clears) {
                // hmoveto and vmoveto take one operand, the others pairs
                const bool has = (b == 4 || b == 22) ? count > 0 && (count & 1) == 0 : (count & 1) != 0;
                return has ? to_i16(first) : NO_WIDTH;
            }
            // An operator outside that group consumes its operands, so the next push is the bottom
            // one again.
            count = 0;
        }
    }
    return NO_WIDTH;
}

}  // namespace

// The width search in subroutines, kept with the CFF record: the glyphs
// whose charstring calls a subroutine before its width could be seen are
// searched when their width is first asked for (all at once when the
// mapping needs every width). Until then widths[g] holds the glyph's Local
// Subrs slot (its Font DICT, 256 for the top Private DICT).
struct tt_cff_width_search {
    // The charstrings and subroutines are read straight from the font image through tt->start, so
    // that image must stay in place as long as widths can be asked for.
    cff_data d;
    // Indexed by slot. A slot without Local Subrs keeps count 0, and subr_at then refuses each
    // number.
    cff_index local_subrs[257];
    cff_index global_subrs;
    cff_index charstrings;
    // finish_widths fills the slots its glyphs use, before any of them is scanned late or
    // searched.
    int16_t dflt[257];
    int16_t nominal[257];
    int64_t budget;  // bytes the search may still interpret in this font
    // Null until the first mark, so a font without such glyphs needs no bit array.
    uint8_t *pending;  // a bit per glyph, owned
    unsigned glyphs;
    // the charstring scan itself waits for the first width asked for when
    // the program is embedded (its mapping takes no width); until then
    // widths[g] holds g's slot
    bool scan_pending;

    bool is_pending(int g) const {
        // Glyph 13 is bit 5 of byte 1. The range tests come before the array access and make other
        // glyph numbers simply not pending.
        return pending && g >= 0 && static_cast<unsigned>(g) < glyphs && (pending[g >> 3] >> (g & 7) & 1);
    }
    // count sizes the array at the first call and is ignored afterwards, so callers pass the
    // number of charstrings each time, not the number of marks.
    void mark(bas_core *core, unsigned g, unsigned count) {
        if (!pending) {
            pending = static_cast<uint8_t *>(zep_bas_calloc_impl(core, count / 8 + 1, "tt_parse_charstrings_index"));
            glyphs = count;
        }
        if (g < glyphs) pending[g >> 3] = static_cast<uint8_t>(pending[g >> 3] | 1u << (g & 7));
    }
    // The deferred scan: each glyph's width as the reader would have set it.
    void scan_all(bas_core *core, tt_tab_CFF *cff) {
        if (!scan_pending) return;
        // Cleared first, so the scan runs once; a second run would take finished widths for slots.
        scan_pending = false;
        const unsigned count = charstrings.count < static_cast<unsigned>(cff->width_count)
                                   ? charstrings.count
                                   : static_cast<unsigned>(cff->width_count);
        const unsigned char *base = d.tt->start + d.base + charstrings.data;
        // An empty INDEX has no offset to read, hence the test.
        uint32_t prev = count ? charstrings.off(d, 0) : 0;
        for (unsigned g = 0; g < count; ++g) {
            prefetch_charstring(base, g, count);
            const uint32_t next = charstrings.off(d, g + 1);
            bool in_subr = false;
            const int diff = scan_width(base + prev, next - prev, &in_subr);
            // w holds the slot on entry and the width on exit, so the slot must be read before w
            // is written.
            int16_t &w = cff->widths[g];
            // Slots run from 0 to 256; another value falls back to the top Private DICT's slot,
            // which keeps the array accesses below in range.
            const int slot = w >= 0 && w <= 256 ? w : 256;
            if (in_subr && diff == NO_WIDTH)
                mark(core, g, charstrings.count);  // keeps its slot
            else
                w = diff == NO_WIDTH ? dflt[slot] : to_i16(static_cast<double>(nominal[slot]) + diff);
            // Each end offset is the next start, so an offset is decoded once for the scan.
            prev = next;
        }
    }
    void prefetch_charstring(const unsigned char *base, unsigned g, unsigned count) const {
        // the scan reads a few bytes of each charstring, spread over the
        // whole INDEX: fetch ahead so that the misses overlap
        constexpr unsigned ahead = 16;
        // Keeps the index within the offset array; the last 16 glyphs were fetched in earlier
        // rounds.
        if (g + ahead < count) {
            const unsigned char *q = base + charstrings.off(d, g + ahead);
            // A prefetch is a hint and does not fault, so q + 64 may lie behind the end of the
            // data.
            __builtin_prefetch(q);
            __builtin_prefetch(q + 64);
        }
    }
    // Replaces the slot in widths[g] by the width. Glyphs that are not pending are left alone, so
    // it may be called for any glyph number.
    void resolve(tt_tab_CFF *cff, int g) {
        if (!is_pending(g) || g >= cff->width_count) return;
        // The bit goes before the search: each glyph is searched once, also when the search finds
        // nothing, and its width is not read as a slot later.
        pending[g >> 3] = static_cast<uint8_t>(pending[g >> 3] & ~(1u << (g & 7)));
        int16_t &w = cff->widths[g];
        const int slot = w >= 0 && w <= 256 ? w : 256;
        const int diff = search(cff, g, slot);
        // With nominalWidthX 500 a difference of -20 gives 480. The sum is made in double and
        // clamped, as two int16_t values can add up beyond the range.
        w = diff == NO_WIDTH ? dflt[slot] : to_i16(static_cast<double>(nominal[slot]) + diff);
    }

    // Subroutine i of an INDEX with its bias: its bytes, or false.
    bool subr_at(const cff_index &x, double number, const unsigned char **p, uint32_t *n) const {
        // The second test refuses NaN, which would pass both comparisons of the range check below.
        if (x.count == 0 || !(number == number)) return false;
        const double i = number + (x.count < 1240 ? 107 : x.count < 33900 ? 1131 : 32768);
        // Checked while still a double, since converting a negative or too large value to unsigned
        // would be undefined.
        if (i < 0 || i >= x.count) return false;
        const unsigned k = static_cast<unsigned>(i);
        const uint32_t from = x.off(d, k);
        *p = d.tt->start + d.base + x.data + from;
        *n = x.off(d, k + 1) - from;
        return true;
    }

    // The width difference of a glyph whose charstring reaches its first
    // stack-clearing operator only through subroutines: the charstring is
    // run again, entering local (INDEX slot) and global subroutines up to
    // the nesting Type 2 charstrings allow, with a budget of bytes per
    // glyph and per font. NO_WIDTH when none is found; a search cut short
    // by a limit or a bad subroutine number is counted. Iterative: the
    // calls live in a fixed array.
    int search(tt_tab_CFF *cff, int gid, int slot) {
        if (charstrings.count == 0 || gid < 0 || static_cast<unsigned>(gid) >= charstrings.count) return NO_WIDTH;
        struct frame {
            const unsigned char *p;
            uint32_t n, i;
        };
        // One frame for the charstring itself and one for each permitted nesting level.
        frame calls[SUBR_DEPTH + 1];
        const uint32_t from = charstrings.off(d, static_cast<unsigned>(gid));
        calls[0] = {d.tt->start + d.base + charstrings.data + from,
                    charstrings.off(d, static_cast<unsigned>(gid) + 1) - from, 0};
        int depth = 0;
        // Unlike scan_width this keeps all operands, because a subroutine number has to be popped
        // from the top while the width stays at the bottom.
        double st[CFF_STACK];
        int count = 0;
        // For searches cut short, as against glyphs that have no width: the count ends up in the
        // log line at the end of read().
        auto lost = [&] {
            ++cff->widths_in_subrs;
            return NO_WIDTH;
        };
        auto push = [&](double v) {
            if (count == CFF_STACK) count = 0;  // restarts at the bottom
            st[count++] = v;
        };
        // Both limits fall with each step, so subroutines that call others many times over cannot
        // hold the search up. The font budget carries over from glyph to glyph.
        for (int left = SUBR_GLYPH_BUDGET; left > 0 && budget > 0; --left, --budget) {
            frame &f = calls[depth];
            // A subroutine may end without a return operator. Going back a level takes a step of
            // its own and so counts against the budget.
            if (f.i >= f.n) {  // the end of a subroutine returns; of the glyph, stops
                if (depth == 0) return NO_WIDTH;
                --depth;
                continue;
            }
            const unsigned char *p = f.p;
            const uint32_t n = f.n;
            // A reference into the frame: when a subroutine is entered, the caller's position is
            // already behind the call operator, and the return resumes there.
            uint32_t &i = f.i;
            const unsigned b = p[i++];
            if (b == 28) {
                if (n - i < 2) return NO_WIDTH;
                push(zep_bas_get_be_short(p + i));
                i += 2;
            } else if (b >= 32 && b <= 246) {
                push(static_cast<int>(b) - 139);
            } else if (b >= 247 && b <= 254) {
                if (n - i < 1) return NO_WIDTH;
                push(b <= 250 ? (static_cast<int>(b) - 247) * 256 + p[i] + 108
                              : -(static_cast<int>(b) - 251) * 256 - p[i] - 108);
                ++i;
            } else if (b == 255) {
                if (n - i < 4) return NO_WIDTH;
                push(zep_bas_get_be_long(p + i) / 65536.0);
                i += 4;
            } else if (b == 10 || b == 29) {
                // callsubr (10) takes the Local Subrs of the glyph's own Font DICT, callgsubr (29)
                // the ones shared by the whole font.
                const cff_index &x = b == 10 ? local_subrs[slot] : global_subrs;
                const unsigned char *sp = nullptr;
                uint32_t sn = 0;
                // The order matters: the number is popped only when the stack is not empty and a
                // frame is free. Popping it also keeps it out of the operand count that decides
                // about the width.
                if (count == 0 || depth == SUBR_DEPTH || !subr_at(x, st[--count], &sp, &sn)) return lost();
                calls[++depth] = {sp, sn, 0};
            } else if (b == 11) {
                // A return in the charstring itself has no caller to go back to; it ends the
                // search without a width.
                if (depth == 0) return NO_WIDTH;
                --depth;
            } else {
                // As in scan_width, i may step past the end here; the test at the top of the loop
                // uses >= for that reason.
                if (b == 12) ++i;
                const bool clears = b == 1 || b == 3 || b == 4 || b == 14 || b == 18 || b == 19 || b == 20 ||
                                    b == 21 || b == 22 || b == 23;
                if (clears) {
                    const bool has = (b == 4 || b == 22) ? count > 0 && (count & 1) == 0 : (count & 1) != 0;
                    // The width is the bottom operand, whichever charstring or subroutine pushed
                    // it.
                    return has ? to_i16(st[0]) : NO_WIDTH;
                }
                count = 0;
            }
        }
        // Reached when the glyph or the font budget has run out.
        return lost();
    }
};

namespace {

// Lives for one zep_tt_read_CFF_ call. What must outlast it is stored in cff, tt, font or ws; the
// members here just carry values from one reading step to the next.
struct cff_reader {
    tt_fontfile *tt;
    tt_tab_CFF *cff;
    cff_data d;
    fnt_font *font;
    // Set by read() from the CharStrings count before the charset, which has one entry per glyph
    // but no count of its own.
    int num_glyphs = 0;
    // -1 means no value stored yet; the charset size is highest + 1.
    int highest = -1;  // highest value stored by a custom charset
    // defaultWidthX and nominalWidthX of each Font DICT's Private DICT
    int fd_count = 0;
    // Filled by private_dict while the FDArray is read and used by finish_widths. A Font DICT
    // without a Private DICT keeps zeros.
    int16_t fd_default[256] = {};
    int16_t fd_nominal[256] = {};
    // the width search's INDEXes: Local Subrs of the top Private DICT
    // (slot 256) and of each Font DICT, Global Subrs, CharStrings
    tt_cff_width_search *ws = nullptr;
    // Tells finish_widths that widths[] holds no differences yet, so it must leave slots there and
    // hand the scan to ws.
    bool scan_deferred = false;

    bool log(int level) const { return zep_bas_logg_is_enabled(tt->core, level, bas_lc_font); }

    // The text of a SID: a standard string, a String INDEX entry (null
    // once taken, or beyond the INDEX)
    const char *sid_text(int64_t sid) const {
        // Negative SIDs give null, so a damaged operand does not reach the table of standard
        // names.
        if (sid < STD_STRINGS) return sid >= 0 ? zep_bas_cff_sid2name(static_cast<int>(sid)) : nullptr;
        int64_t k = sid - STD_STRINGS;
        return k < cff->string_count ? cff->strings[k].text : nullptr;
    }

    void set_cid_flag(int cid, int gid) {
        // One CID that differs from its GID is enough to need a map; nothing here clears the flag
        // again.
        if (cid != gid) font->cidmap = 1;
    }

    // A glyph name of a name-keyed font; a glyph keeps a name it has.
    void name_glyph(int gid, int sid, bool replace) {
        if (static_cast<size_t>(gid) >= font->glyphnames.size()) return;
        // names that borrow from a block: make them owned before one is added
        zep_fnt_own_glyphnames(font);
        // The names are freed one by one later on, so an allocated name may enter the array only
        // when the font owns its entries.
        if (!(font->arrflags & FNT_A_OWN_GLYPHNAMES)) return;
        const char *&slot = font->glyphnames[static_cast<size_t>(gid)];
        const char *text = sid_text(sid);
        if (!text) return;
        if (slot && !replace) {
            if (zep_bas_strcmp(slot, text) != 0)
                zep_bas_logg_cond(tt->core, 1, bas_lc_font,
                                  "\tGID %d named '%s' keeps its name, charset gives '%s'\n", gid, slot, text);
            return;
        }
        char *name;
        if (sid >= STD_STRINGS) {
            // the String INDEX text moves to the font record
            name = cff->strings[sid - STD_STRINGS].text;
            // Cleared so that free_cff does not free a text the font record now owns. sid_text
            // gives null for this SID from here on, so a second glyph with the same SID gets no
            // name from it.
            cff->strings[sid - STD_STRINGS].text = nullptr;
        } else {
            // Standard names are not allocated by this reader, so the owned array needs a copy.
            name = zep_bas_strdup(tt->core, text, "tt_read_CFF_store_sid");
        }
        if (slot && (font->arrflags & FNT_A_OWN_GLYPHNAMES))
            zep_bas_free(tt->core, const_cast<char *>(slot));
        slot = name;
    }

    // One entry of a custom charset.
    void store_sid(bool name_keyed, int value, int gid) {
        if (value >= cff->sid2gid_count) {
            // Grows with 128 entries to spare, as values mostly rise by small steps. With 100
            // glyphs the map starts at 491 entries; value 500 makes it 628.
            int n = value + 128;
            auto *p = static_cast<uint16_t *>(zep_bas_realloc_impl(
                tt->core, cff->sid2gid, sizeof(uint16_t) * static_cast<size_t>(n), "tt_read_CFF_store_sid"));
            // realloc leaves the added part undefined; zero makes values that are not in the
            // charset map to GID 0.
            std::memset(p + cff->sid2gid_count, 0,
                        sizeof(uint16_t) * static_cast<size_t>(n - cff->sid2gid_count));
            cff->sid2gid = p;
            cff->sid2gid_count = n;
        }
        cff->sid2gid[value] = static_cast<uint16_t>(gid);
        if (value > highest) highest = value;
        if (!name_keyed)
            set_cid_flag(value, gid);
        else
            name_glyph(gid, value, false);
        if (log(6)) zep_bas_logg_cond(tt->core, 6, bas_lc_font, "      [%d] %s: %d -> GID: %d\n", gid,
                                     name_keyed ? "SID" : "CID", value, gid);
    }

    // Builds sid2gid, and the glyph names or the cidmap flag along with it. Operands 0 to 2 are
    // predefined charsets; others are offsets of a table in formats 0, 1 or 2.
    void read_charset(int64_t charset) {
        const bool name_keyed = !cff->cid_keyed;
        if (charset >= 0 && charset <= 2) {
            const int id = static_cast<int>(charset);
            zep_bas_logg_cond(tt->core, 5, bas_lc_font, "   charsetID: %d (%s)\n", id,
                              zep_bas_get_keyword(id, tt_charset_idlist));
            const int size = tt_numstrings[id];
            cff->sid2gid = static_cast<uint16_t *>(
                zep_bas_calloc_impl(tt->core, sizeof(uint16_t) * static_cast<size_t>(size), "zep_tt_read_CFF_"));
            cff->sid2gid_count = size;
            // The number of glyphs in each predefined charset, .notdef included. It also bounds
            // the index into the two gid2sid tables; glyphs beyond it get no SID.
            const int n = id == 0 ? 229 : id == 1 ? 166 : 87;
            for (int g = 0; g < num_glyphs && g < n; ++g) {
                // ISOAdobe lists the SIDs in order, so there the GID is the SID.
                int sid = id == 0 ? g : id == 1 ? tt_expert_gid2sid[g] : tt_expertsubset_gid2sid[g];
                if (sid < size) cff->sid2gid[sid] = static_cast<uint16_t>(g);
                if (name_keyed)
                    name_glyph(g, sid, true);
                else
                    set_cid_flag(sid, g);
            }
            return;
        }
        uint64_t pos = dict_pos(d, charset);
        // A first guess that fits charsets using the standard strings plus about one string per
        // glyph; store_sid enlarges it when needed.
        cff->sid2gid_count = num_glyphs + STD_STRINGS;
        cff->sid2gid = static_cast<uint16_t *>(zep_bas_calloc_impl(
            tt->core, sizeof(uint16_t) * static_cast<size_t>(cff->sid2gid_count), "zep_tt_read_CFF_"));
        const unsigned format = d.u8(pos++);
        const int limit = name_keyed ? 64999 : 65534;
        // An entry above the limit is skipped, but its glyph is still counted by the callers, so
        // the following glyphs keep their values.
        auto store = [&](unsigned value, int gid) {
            if (static_cast<int>(value) > limit) {
                zep_bas_logg_cond(tt->core, 5, bas_lc_font, "Invalid %s %u ignored!\n", name_keyed ? "SID" : "CID",
                                  value);
                return;
            }
            store_sid(name_keyed, static_cast<int>(value), gid);
        };
        if (format == 0) {
            // Glyph 0 is not in the table, hence one entry less than glyphs. The test keeps a font
            // with no glyphs from asking for a negative size.
            const unsigned char *p = d.at(pos, 2 * static_cast<uint64_t>(num_glyphs > 0 ? num_glyphs - 1 : 0));
            for (int g = 1; g < num_glyphs; ++g) store(zep_bas_get_be_ushort(p + 2 * (g - 1)), g);
        } else if (format == 1 || format == 2) {
            int g = 1;
            // Each range stores at least its first value, so g advances and the loop ends. First
            // 10 with left 2 at g = 1 gives the glyphs 1, 2 and 3 the values 10, 11 and 12.
            while (g < num_glyphs) {
                unsigned first = d.u16(pos);
                unsigned left = format == 1 ? d.u8(pos + 2) : d.u16(pos + 2);
                pos += format == 1 ? 3 : 4;
                int last = g + static_cast<int>(left);
                // A last range reaching beyond the glyphs is cut; the format has no range count,
                // so the number of glyphs ends the table.
                if (last > num_glyphs - 1) last = num_glyphs - 1;
                for (int k = 0; g <= last; ++g, ++k) store(first + static_cast<unsigned>(k), g);
            }
        } else {
            // An unknown format leaves a map of one entry, value 0 to GID 0.
            highest = 0;
        }
        cff->charset_size = static_cast<uint16_t>(highest + 1);
        // Only the count shrinks; the block keeps its size until it is freed.
        if (highest + 1 < cff->sid2gid_count) cff->sid2gid_count = highest + 1;
    }

    // Operands 0 and 1 just select a known encoding and leave code2gid null. Otherwise the table
    // at that offset fills code2gid, where 0 means that the code has no glyph.
    void read_encoding(int64_t encoding) {
        if (encoding == 0 || encoding == 1) {
            tt->encoding = encoding == 0 ? bas_enc_stdenc : bas_enc_macexpert;
            zep_bas_logg_cond(tt->core, 5, bas_lc_font, "   encodingID: %d (%s)\n", static_cast<int>(encoding),
                              zep_bas_get_keyword(static_cast<int>(encoding), tt_encoding_idlist));
            return;
        }
        uint64_t pos = dict_pos(d, encoding);
        tt->encoding = bas_enc_builtin;
        cff->code2gid = static_cast<uint16_t *>(zep_bas_calloc_impl(tt->core, 256 * sizeof(uint16_t), "zep_tt_read_CFF_"));
        const unsigned format = d.u8(pos++);
        // The low bits choose between format 0 and 1; the top bit is a separate flag for the
        // supplement at the end.
        if (format & 1) {
            const unsigned nranges = d.u8(pos++);
            const unsigned char *p = d.at(pos, 2 * static_cast<uint64_t>(nranges));
            pos += 2 * static_cast<uint64_t>(nranges);
            // GID 0 is not part of the table, so the first code belongs to glyph 1.
            int gid = 1;
            for (unsigned r = 0; r < nranges; ++r) {
                unsigned code = p[2 * r];
                unsigned left = p[2 * r + 1];
                // Code 65 with left 2 at gid 1 maps 65, 66 and 67 to the glyphs 1, 2 and 3. gid
                // also advances past the last glyph, where nothing is stored, and the mask keeps a
                // range running over 255 inside the 256 entries.
                for (unsigned k = 0; k <= left; ++k, ++gid)
                    if (gid < num_glyphs) cff->code2gid[(code + k) & 0xFF] = static_cast<uint16_t>(gid);
            }
        } else {
            const unsigned ncodes = d.u8(pos++);
            const unsigned char *p = d.at(pos, ncodes);
            pos += ncodes;
            for (unsigned k = 0; k < ncodes; ++k)
                if (static_cast<int>(k) + 1 < num_glyphs) cff->code2gid[p[k]] = static_cast<uint16_t>(k + 1);
        }
        // Supplements give a glyph additional codes by SID. They go through sid2gid, so
        // read_charset must have run before.
        if (format & 0x80) {
            const unsigned nsups = d.u8(pos++);
            const unsigned char *p = d.at(pos, 3 * static_cast<uint64_t>(nsups));
            for (unsigned k = 0; k < nsups; ++k) {
                unsigned code = p[3 * k];
                unsigned sid = zep_bas_get_be_ushort(p + 3 * k + 1);
                if (static_cast<int>(sid) < cff->sid2gid_count) {
                    cff->code2gid[code] = cff->sid2gid[sid];
                } else {
                    zep_bas_logg_cond(tt->core, 5, bas_lc_font, "      Code: %d -> SID: %d (*** WRONG ***, > %d)\n",
                                      static_cast<int>(code), static_cast<int>(sid), cff->sid2gid_count);
                }
            }
        }
    }

    // kind 0 Local Subrs, 1 Global Subrs, 2 CharStrings
    cff_index parse_charstrings_index(uint64_t pos, int kind) {
        cff_index x = read_index(d, pos);
        // An empty CharStrings INDEX leaves widths null, and finish_widths then has nothing to do.
        if (x.count == 0) return x;
        if (kind < 2) {
            uint16_t bias = x.count < 1240 ? 107 : x.count < 33900 ? 1131 : 32768;
            if (kind == 0) {
                // The counts and biases in cff are what log_charstring uses; the width search
                // works on the INDEXes kept in ws.
                cff->local_subr_count = static_cast<uint16_t>(x.count);
                cff->local_subr_bias = bias;
            } else {
                cff->global_subr_count = static_cast<uint16_t>(x.count);
                cff->global_subr_bias = bias;
            }
            zep_bas_logg_cond(tt->core, 5, bas_lc_font, "   Subr number bias: %d\n", static_cast<int>(bias));
            return x;
        }
        ws->charstrings = x;
        // With an hmtx table the widths array stays null and zep_tt_cff_width returns false; level
        // 5 logging builds it all the same.
        if (!log(5) && tt->hmtx) return x;
        cff->widths = static_cast<int16_t *>(
            zep_bas_calloc_impl(tt->core, sizeof(int16_t) * x.count, "tt_parse_charstrings_index"));
        cff->width_count = static_cast<int>(x.count);
        // The scan touches each charstring, which is wasted when no width is ever asked for, so it
        // waits for the first call of zep_tt_cff_width.
        if (tt->embedded && !log(5)) {
            scan_deferred = true;  // handed to the width search by finish_widths
            return x;
        }
        const unsigned char *base = tt->start + d.base + x.data;
        const bool log6 = log(6);
        uint32_t prev = x.off(d, 0);
        for (unsigned g = 0; g < x.count; ++g) {
            ws->prefetch_charstring(base, g, x.count);
            uint32_t next = x.off(d, g + 1);
            bool in_subr = false;
            // A difference, not yet a width: the FDArray is read later, so the nominalWidthX that
            // applies may still be unknown.
            cff->widths[g] = static_cast<int16_t>(scan_width(base + prev, next - prev, &in_subr));
            if (in_subr && cff->widths[g] == NO_WIDTH) ws->mark(tt->core, g, x.count);
            if (log6) log_charstring(g, base + prev, next - prev, cff->widths[g]);
            prev = next;
        }
        return x;
    }


    // Detailed log of one charstring: numbers, operators, subroutine
    // numbers checked against their INDEX, the width difference found.
    void log_charstring(unsigned gid, const unsigned char *p, uint32_t n, int width) const {
        bas_core *core = tt->core;
        zep_bas_logg_cond(core, 6, bas_lc_font, "   GID %u:", gid);
        // The latest operand, which is the biased number when a subroutine call follows.
        double last = 0;
        uint32_t i = 0;
        while (i < n) {
            const unsigned b = p[i++];
            double v = 0;
            if (b == 28 && n - i >= 2) {
                v = zep_bas_get_be_short(p + i), i += 2;
            } else if (b >= 32 && b <= 246) {
                v = static_cast<int>(b) - 139;
            } else if (b >= 247 && b <= 254 && n - i >= 1) {
                v = b <= 250 ? (static_cast<int>(b) - 247) * 256 + p[i] + 108 : -(static_cast<int>(b) - 251) * 256 - p[i] - 108;
                ++i;
            } else if (b == 255 && n - i >= 4) {
                v = zep_bas_get_be_long(p + i) / 65536.0, i += 4;
            } else if (b == 28 || b >= 247) {
                break;
            } else {
                int code = static_cast<int>(b);
                // Escaped operators are looked up as 1200 plus their second byte, a different
                // scheme from the 256 used for DICT operators.
                if (b == 12 && i < n) code = 1200 + p[i++];
                const char *name = zep_bas_get_keyword(code, tt_charoper_list);
                zep_bas_logg_cond(core, 6, bas_lc_font, " %s", name ? name : "?");
                if (b == 10 || b == 29) {
                    const int count = b == 10 ? cff->local_subr_count : cff->global_subr_count;
                    const int bias = b == 10 ? cff->local_subr_bias : cff->global_subr_bias;
                    const double nr = last + bias;
                    zep_bas_logg_cond(core, 6, bas_lc_font, "(%d)%s", static_cast<int>(nr),
                                      nr < 0 || nr >= count ? "  *** WRONG subr nr ***" : "");
                }
                continue;
            }
            last = v;
            if (v == std::floor(v) && std::fabs(v) < 1e9)
                zep_bas_logg_cond(core, 6, bas_lc_font, " %d", static_cast<int>(v));
            else
                zep_bas_logg_cond(core, 6, bas_lc_font, " %g", v);
        }
        zep_bas_logg_cond(core, 6, bas_lc_font, "\n      width diff: %d:\n", width);
    }

    // fd: the Font DICT whose Private DICT this is, or -1
    void private_dict(uint64_t off, int64_t size_in, int fd = -1) {
        // Size and position are checked apart: dict_pos refuses a negative size before it turns
        // into a huge unsigned one, and at() then checks the whole block.
        uint64_t size = dict_pos(d, size_in);
        const unsigned char *p = d.at(off, size);
        zep_bas_logg_cond(tt->core, 5, bas_lc_font, "Private DICT Data at offset x%04X (x%04X)\n   length of data: %d\n",
                          static_cast<unsigned>(d.base + off), static_cast<unsigned>(off), static_cast<int>(size));
        cff_values v;
        parse_dictdata(tt, p, size, log(5), v);
        if (v.subrs != 0) {
            if (v.subrs < 0) zep_tt_error(tt);
            // The Subrs offset counts from the start of the Private DICT, not of the CFF data: a
            // Private DICT at 2000 with Subrs 60 has them at 2060.
            uint64_t at = off + static_cast<uint64_t>(v.subrs);
            if (at > d.size()) zep_tt_error(tt);
            ws->local_subrs[fd >= 0 && fd < 256 ? fd : 256] = parse_charstrings_index(at, 0);
        }
        if (fd >= 0 && fd < 256) {
            fd_default[fd] = v.default_width_x;
            fd_nominal[fd] = v.nominal_width_x;
        }
        // The first value other than 0 stays. The top Private DICT is read before the Font DICTs,
        // so its values take precedence in the record.
        if (cff->default_width_x == 0 && v.default_width_x != 0) cff->default_width_x = v.default_width_x;
        if (cff->nominal_width_x == 0 && v.nominal_width_x != 0) cff->nominal_width_x = v.nominal_width_x;
    }

    // Width differences become widths in font units, each with the width
    // values of its glyph's Font DICT (FDSelect formats 0 and 3) when the
    // font has Font DICTs, else with the record's.
    void finish_widths(int64_t fdselect) {
        if (!cff->widths) return;
        const int n = cff->width_count;
        auto apply = [&](int g, int fd) {
            int16_t dflt = cff->default_width_x, nominal = cff->nominal_width_x;
            // A Font DICT number beyond the FDArray is treated like none: the record's values,
            // slot 256.
            if (fd >= 0 && fd < fd_count) dflt = fd_default[fd], nominal = fd_nominal[fd];
            int16_t &w = cff->widths[g];
            const int slot = fd >= 0 && fd < fd_count ? fd : 256;
            // Repeated for each glyph of a slot with the same values; this way just the slots in
            // use are filled.
            ws->dflt[slot] = dflt;
            ws->nominal[slot] = nominal;
            // Both cases need the slot later: scan_all and resolve find the width values and Local
            // Subrs through it.
            if (scan_deferred || ws->is_pending(g))
                w = static_cast<int16_t>(slot);  // scanned or searched when asked for
            else
                w = w == NO_WIDTH ? dflt : to_i16(static_cast<double>(nominal) + w);
        };
        int g = 0;
        if (fd_count > 0 && fdselect > 0) {
            uint64_t pos = dict_pos(d, fdselect);
            const unsigned format = d.u8(pos++);
            zep_bas_logg_cond(tt->core, 5, bas_lc_font, "FDSelect data at offset x%04X (x%04X)\n",
                              static_cast<unsigned>(d.base + pos - 1), static_cast<unsigned>(pos - 1));
            // Format 0 is one Font DICT number per glyph.
            if (format == 0) {
                const unsigned char *p = d.at(pos, static_cast<uint64_t>(n));
                for (; g < n; ++g) apply(g, p[g]);
            } else if (format == 3) {
                const unsigned nranges = d.u16(pos);
                // Three bytes per range plus the two-byte sentinel. Ranges at 0 for Font DICT 0
                // and at 100 for Font DICT 1 with sentinel 250 give glyphs 0 to 99 to the first
                // and 100 to 249 to the second.
                const unsigned char *p = d.at(pos + 2, 3 * static_cast<uint64_t>(nranges) + 2);
                for (unsigned r = 0; r < nranges; ++r) {
                    const int first = zep_bas_get_be_ushort(p + 3 * r);
                    const int fd = p[3 * r + 2];
                    const int last = zep_bas_get_be_ushort(p + 3 * (r + 1));  // next first, or the sentinel
                    // On a gap or an overlap the rest of the table is not used.
                    if (first != g) break;  // ranges start at 0 and follow each other
                    for (; g < last && g < n; ++g) apply(g, fd);
                }
            }
        }
        // Takes the glyphs the FDSelect did not cover, or all of them when there is none, with the
        // record's values.
        for (; g < n; ++g) apply(g, -1);
        // Set after the slots are in place, since scan_all reads them from widths[].
        ws->scan_pending = scan_deferred;
        // the mapping of a program not embedded takes every width
        if (!tt->embedded && ws->pending)
            for (int k = 0; k < n; ++k) ws->resolve(cff, k);
    }

    int read();
};

// The order of the steps is fixed by what they need: strings before names, the glyph count before
// the charset, the charset before the encoding, and the Private DICTs before finish_widths. 0 with
// an error message set means a font that cannot be used; damaged offsets leave through
// zep_tt_error.
int cff_reader::read() {
    bas_core *core = tt->core;
    const bool l5 = log(5);
    if (l5) {
        zep_bas_logg_cond(core, 5, bas_lc_font, "CFF table of length %d <x%04X>\n", static_cast<int>(d.size()),
                          static_cast<unsigned>(d.base));
        zep_bas_logg_cond(core, 5, bas_lc_font, "   Number of glyphs (TT table maxp): %d\n", tt->num_glyphs);
    }
    // header
    const unsigned char *h = d.at(0, 4);
    if (l5)
        zep_bas_logg_cond(core, 5, bas_lc_font,
                          "Header at offset x%04X (0)\n   major: %d\n   minor: %d\n   hdrSize: %d\n   offSize: %d\n",
                          static_cast<unsigned>(d.base), h[0], h[1], h[2], h[3]);
    // Name INDEX
    cff_index names = read_index(d, h[2]);
    // A CFF may hold a set of fonts; just one is supported.
    if (names.count > 1) {
        zep_bas_set_errmsg(core, FNT_E_OPENTYPE_FONT_MULTIPLE, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    if (names.count == 1) {
        uint64_t len = names.obj_len(d, 0);
        const unsigned char *p = d.at(names.obj_start(d, 0), len);
        if (l5) {
            char shown[128];
            // Cuts long names to fit the buffer; the name in the INDEX has no closing zero.
            const size_t k = len < sizeof shown - 1 ? static_cast<size_t>(len) : sizeof shown - 1;
            std::memcpy(shown, p, k);
            shown[k] = 0;
            zep_bas_logg_cond(core, 5, bas_lc_font, "   last data (fontname): %a\n", shown);
        }
        if (tt->keep) {
            if (tt->ps_name) zep_bas_free(core, tt->ps_name);
            tt->ps_name = static_cast<char *>(zep_bas_malloc_impl(core, len + 1, "tt_read_string"));
            std::memcpy(tt->ps_name, p, len);
            tt->ps_name[len] = 0;
        }
    }
    // Top DICT INDEX: its last object
    cff_index top = read_index(d, names.next);
    if (top.count == 0 || top.obj_len(d, top.count - 1) == 0) {
        zep_bas_set_errmsg(core, FNT_E_OPENTYPE_CID_FONT_TOP, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    cff_values tv;
    {
        uint64_t len = top.obj_len(d, top.count - 1);
        const unsigned char *p = d.at(top.obj_start(d, top.count - 1), len);
        if (!parse_dictdata(tt, p, len, l5, tv)) {
            zep_bas_set_errmsg(core, FNT_E_CORRUPT_TRUETYPE_FONT, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
    }
    // Offset 0 is the header, so 0 can only mean that the operator was not there.
    if (tv.charstrings == 0) {
        zep_bas_set_errmsg(core, FNT_E_OPENTYPE_FONT_CHARSTRINGS, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    cff->charstrings_offset = static_cast<int>(tv.charstrings);
    std::memcpy(cff->fontbbox, tv.fontbbox, sizeof cff->fontbbox);
    std::memcpy(cff->fontmatrix, tv.fontmatrix, sizeof cff->fontmatrix);
    cff->italic_angle = tv.italic_angle;
    cff->is_fixed_pitch = tv.is_fixed_pitch;
    cff->underline_position = tv.underline_position;
    cff->underline_thickness = tv.underline_thickness;
    if (!tt->head && !tt->sing) {
        // 1 / FontMatrix[0], when it is a sensible unitsPerEm
        const double m = tv.fontmatrix[0];
        // Guards the division: a zero or a non-finite matrix entry gives 0, which fails the range
        // test below.
        const double u = m != 0 && std::isfinite(m) ? 1.0 / m : 0;
        {
            // The limits make the rounded value land in 16 to 16384. FontMatrix[0] 0.001 gives
            // 1000, and 0.00048828125 gives 2048.
            if (u >= 15.5 && u < 16384.5) {
                tt->units_per_em = static_cast<uint16_t>(zep_bas_double2int_round(u));
            } else {
                zep_bas_logg_cond(core, 1, bas_lc_font, "\tFontMatrix[0] %g gives no usable unitsPerEm\n", m);
            }
        }
    }
    // String INDEX
    cff_index strings = read_index(d, top.next);
    if (strings.count) {
        cff->strings = static_cast<tt_cff_string *>(
            zep_bas_calloc_impl(core, sizeof(tt_cff_string) * strings.count, "zep_tt_read_CFF_"));
        cff->string_count = static_cast<uint16_t>(strings.count);
        uint32_t prev = strings.off(d, 0);
        for (unsigned k = 0; k < strings.count; ++k) {
            uint32_t next = strings.off(d, k + 1);
            // No call of at() here: read_index has checked the whole data block and the order of
            // the offsets.
            const unsigned char *p = tt->start + d.base + strings.data + prev;
            size_t len = next - prev;
            char *s = static_cast<char *>(zep_bas_malloc_impl(core, len + 1, "tt_read_string"));
            if (len) std::memcpy(s, p, len);
            s[len] = 0;
            cff->strings[k].sid = static_cast<uint16_t>(STD_STRINGS + k);
            cff->strings[k].text = s;
            prev = next;
        }
    }
    // Accepts strings of the font's own INDEX only. An operator that was not given leaves SID 0,
    // which thus counts as no string instead of the standard name for 0.
    auto custom = [&](int64_t sid) -> const char * { return sid >= STD_STRINGS ? sid_text(sid) : nullptr; };
    // Copied, because the text in the String INDEX may later move to a glyph name or be freed with
    // the table.
    if (!tt->full_name && custom(tv.fullname)) tt->full_name = zep_bas_strdup(core, custom(tv.fullname), "zep_tt_read_CFF_");
    if (!tt->family_name && custom(tv.familyname))
        tt->family_name = zep_bas_strdup(core, custom(tv.familyname), "zep_tt_read_CFF_");
    if (l5) {
        zep_bas_logg_cond(core, 5, bas_lc_font, "      familyname: \"%s\"\n      fullname: \"%s\"\n",
                          tt->family_name ? tt->family_name : "", tt->full_name ? tt->full_name : "");
        if (tt->keep)
            zep_bas_logg_cond(core, 5, bas_lc_font, "      postscriptname: \"%s\"\n", tt->ps_name ? tt->ps_name : "");
    }
    // With keep set the names are all that is read; charset, encoding and widths stay empty.
    if (tt->keep) return 1;
    // character collection of a CID-keyed font
    if (custom(tv.ros_registry)) {
        const char *ordering = custom(tv.ros_ordering);
        if (!ordering) {
            zep_bas_set_errmsg(core, FNT_E_OPENTYPE_CID_FONT_ORDERING, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
        const char *registry = custom(tv.ros_registry);
        cff->cid_keyed = 1;
        tt->cff_registry_adobe = std::strcmp(registry, "Adobe") == 0;
        int cc = zep_fnt_get_charcoll(ordering);
        // 7 is the answer for an ordering that is not known. An embedded font goes on with 6 in
        // its place, any other is refused.
        if (cc == 7) {
            if (!tt->embedded) {
                zep_bas_set_errmsg(core, FNT_E_OPENTYPE_CID_FONT_UNKNOWN, ordering, nullptr, nullptr, nullptr);
                return 0;
            }
            cc = 6;
        }
        tt->cff_charcoll = cc;
        tt->cff_supplement = static_cast<int>(tv.ros_supplement);
        zep_bas_logg_cond(core, 5, bas_lc_font, "CID font: Registry(%s) Ordering(%s) Supplement %d\n", registry,
                          ordering, tt->cff_supplement);
    }
    // Global Subrs
    ws->global_subrs = parse_charstrings_index(strings.next, 1);
    // CharStrings count
    const uint64_t cs_pos = dict_pos(d, tv.charstrings);
    // Just the count is read here, since the charset needs it; the INDEX itself is parsed further
    // down. Two bytes limit it to 65535, so GIDs fit uint16_t.
    num_glyphs = static_cast<int>(d.u16(cs_pos));
    tt->num_glyphs = num_glyphs;
    // Name-keyed fonts need the name array before read_charset, whose name_glyph skips glyphs
    // beyond its size.
    if (!cff->cid_keyed && font->glyph_count == 0 && num_glyphs > 0) {
        font->glyph_count = num_glyphs;
        zep_fnt_alloc_arrays(font, FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES);
    }
    read_charset(tv.charset);
    if (tv.private_offset != 0 && tv.private_size != 0) private_dict(dict_pos(d, tv.private_offset), tv.private_size);
    parse_charstrings_index(cs_pos, 2);
    read_encoding(tv.encoding);
    // Font DICTs of a CID-keyed font
    if (tv.fdarray != 0) {
        cff_index fd = read_index(d, dict_pos(d, tv.fdarray));
        // FDSelect numbers in the formats read here are single bytes, and the arrays of width
        // values and Local Subrs have 256 Font DICT slots.
        if (fd.count > 256) {
            zep_bas_logg_cond(core, 1, bas_lc_font, "Unsupported Font DICT INDEX size %d\n", static_cast<int>(fd.count));
            zep_tt_assert(tt);
        }
        for (unsigned k = 0; k < fd.count; ++k) {
            uint64_t len = fd.obj_len(d, k);
            cff_values fv;
            parse_dictdata(tt, d.at(fd.obj_start(d, k), len), len, l5, fv);
            if (fv.private_offset != 0 && fv.private_size != 0)
                private_dict(dict_pos(d, fv.private_offset), fv.private_size, static_cast<int>(k));
        }
        // Set after the loop, when the width values of the Font DICTs are in place for
        // finish_widths.
        fd_count = static_cast<int>(fd.count);
    }
    finish_widths(tv.fdselect);
    if (cff->widths_in_subrs)
        zep_bas_logg_cond(core, 3, bas_lc_font, "\t\t%d widths beyond the subroutine limits taken as defaultWidthX\n",
                          cff->widths_in_subrs);
    return 1;
}

// Frees what the record owns but not the record itself. The pointers and counts are reset, so a
// second call does nothing, as happens when a table is read again or freed after reading.
void free_cff(bas_core *core, tt_tab_CFF *cff) noexcept {
    if (cff->strings) {
        // Texts that name_glyph moved to the font are null here and are skipped.
        for (unsigned k = 0; k < cff->string_count; ++k)
            if (cff->strings[k].text) zep_bas_free(core, cff->strings[k].text);
        zep_bas_free(core, cff->strings);
    }
    cff->strings = nullptr;
    cff->string_count = 0;
    if (cff->sid2gid) zep_bas_free(core, cff->sid2gid);
    cff->sid2gid = nullptr;
    cff->sid2gid_count = 0;
    if (cff->code2gid) zep_bas_free(core, cff->code2gid);
    cff->code2gid = nullptr;
    if (cff->widths) zep_bas_free(core, cff->widths);
    cff->widths = nullptr;
    cff->width_count = 0;
    // The bit array hangs on the search record and must go first.
    if (cff->width_search) {
        if (cff->width_search->pending) zep_bas_free(core, cff->width_search->pending);
        zep_bas_free(core, cff->width_search);
    }
    cff->width_search = nullptr;
}

}  // namespace

// Any earlier record is freed first. The new one is all zero apart from its position, so free_cff
// can run on it before anything has been read.
tt_tab_CFF *zep_tt_new_tab_CFF(tt_fontfile *tt, uint32_t offset, uint32_t length) {
    zep_tt_free_tab_CFF(tt);
    auto *cff = static_cast<tt_tab_CFF *>(zep_bas_calloc_impl(tt->core, sizeof(tt_tab_CFF), "zep_tt_get_tab_CFF_"));
    cff->table_offset = offset;
    cff->table_length = length;
    tt->cff = cff;
    return cff;
}

void zep_tt_free_tab_CFF(tt_fontfile *tt) noexcept {
    if (!tt->cff) return;
    free_cff(tt->core, tt->cff);
    zep_bas_free(tt->core, tt->cff);
    tt->cff = nullptr;
}

// Needs the record made by zep_tt_new_tab_CFF, whose table_length it uses. It starts from an
// emptied record, so it can be called again for the same font.
int zep_tt_read_CFF_(tt_fontfile *tt, uint32_t offset) {
    tt_tab_CFF *cff = tt->cff;
    ZEP_BAS_ASSERT(tt->core, cff != nullptr);
    free_cff(tt->core, cff);
    // Saved before memset wipes it.
    const uint32_t length = cff->table_length;
    std::memset(static_cast<void *>(cff), 0, sizeof *cff);
    cff->table_offset = offset;
    cff->table_length = length;
    const uint64_t size = static_cast<uint64_t>(tt->end - tt->start);
    // offset is tested first so that size - offset cannot wrap; base and end of cff_data rely on
    // this check.
    if (offset > size || length > size - offset) zep_tt_error(tt);
    tt->cff_flag = 1;
    const cff_data d{tt, offset, static_cast<uint64_t>(offset) + length};
    // Attached to the record at once: if reading raises an error, zep_tt_free_tab_CFF still finds
    // and frees it.
    cff->width_search = static_cast<tt_cff_width_search *>(
        zep_bas_calloc_impl(tt->core, sizeof(tt_cff_width_search), "zep_tt_read_CFF_"));
    cff->width_search->d = d;
    cff->width_search->budget = SUBR_FONT_BUDGET;
    cff_reader r{tt, cff, d, tt->font};
    r.ws = cff->width_search;
    return r.read();
}

// A result of 1 does not imply that there is a CFF table: an embedded font without one passes, and
// so does a font with glyf outlines. Callers have to look at tt->cff.
int zep_tt_get_tab_CFF_(tt_fontfile *tt) {
    uint32_t off = 0;
    if (zep_tt_get_tab(tt, "CFF ", TT_TAB_CURSOR, &off)) {
        zep_tt_new_tab_CFF(tt, off, zep_tt_get_tab_length(tt, "CFF "));
        return zep_tt_read_CFF_(tt, off);
    }
    if (tt->embedded) return 1;
    // CFF2 is a different format that this reader does not parse, so it gets an error of its own
    // before the search for glyf.
    if (zep_tt_tag2idx(tt, "CFF2") >= 0) zep_bas_raise(tt->core, FNT_E_OPENTYPE_FONT_POSTSCRIPT, "CFF2");
    for (int i = 0; i < tt->num_tables; ++i)
        if (zep_bas_strcmp(tt->dir[i].tag, "glyf") == 0) {
            // An empty glyf table counts as no outlines and leads to the error below.
            if (tt->dir[i].length != 0) return 1;
            break;
        }
    zep_bas_set_errmsg(tt->core, FNT_E_TRUETYPE_FONT_CONTAIN, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

// For a bare CFF program without a table directory: the data starts at offset 0 of the image. An
// error raised while reading or preparing the mappings becomes a warning and the result 0.
int zep_fnt_read_CFF(tt_fontfile *tt) {
    const uint64_t size = static_cast<uint64_t>(tt->end - tt->start);
    const uint64_t left = tt->pos < size ? size - tt->pos : 0;
    // The table length has 32 bits, so a larger remainder is capped instead of cut to its low
    // bits.
    zep_tt_new_tab_CFF(tt, 0, static_cast<uint32_t>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left));
    int result = 0;
    if (zep_bas_try(tt->core, [&] {
            result = zep_tt_read_CFF_(tt, 0);
            if (result) tt_prepare_font_mappings(tt);
        })) {
        zep_bas_warning(tt->core, -1, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    return result;
}

bool zep_tt_cff_width(tt_fontfile *tt, int gid, int *width) {
    tt_tab_CFF *cff = tt->cff;
    if (!cff || !cff->widths || cff->width_count <= 0) return false;
    // Glyph numbers out of range take the width of the first or last glyph; with 100 widths, 150
    // gives that of glyph 99.
    int i = gid < 0 ? 0 : gid >= cff->width_count ? cff->width_count - 1 : gid;
    if (cff->width_search) {
        // The order matters: the deferred scan is what marks glyphs as pending, and resolve then
        // searches the one asked for. Later calls find both done and just read the array.
        cff->width_search->scan_all(tt->core, cff);
        cff->width_search->resolve(cff, i);
    }
    *width = cff->widths[i];
    return true;
}

