// The record of one glyph run as the content loop makes it: the word
// finder's input. The word finder copies every record it is given; text
// retrieval and ZEPML read the copies back as glyph records.
#ifndef ZEP_WORDFINDER_WF_SNIP_H
#define ZEP_WORDFINDER_WF_SNIP_H

#include <cmath>
#include <cstdint>

#include "core/bas_geom.h"

struct bas_us;

// (e, f) of the glyph matrix: the glyph origin
struct wf_snip_origin {
    double e, f;
};

// Angles in radians; positions in page units, PDF coordinates. The word
// finder keeps a copy of every record for the page's life: the fields are
// laid out without padding, and none repeats another. What follows from
// other fields is not stored: the rotation matrix's origin is the glyph
// origin, its lower row the upper one turned a quarter (kept as two signs:
// the word finder turns runs by quarter turns, which keep the magnitudes),
// the box-height vector is the font-size vector, scaled for a drop cap,
// and the font size is the font-size vector's length. Of the glyph matrix
// (Tm x CTM) the copy keeps the origin and the length of its lower row,
// the one term the word finder reads (the leading's scale); the engine's
// record keeps the whole matrix.
// What a text instruction sets for all its runs (leading, character
// spacing, colour) and the next glyph's origin, which only a run of more
// than one character is asked for, stay on the engine's record
// (wf_snip_in): the word finder keeps them in a side record (wf_snip_side)
// shared by the runs that agree.
// An ActualText not exchanged glyph by glyph stays beside the engine's
// record (zep_page_slot): the word finder has no use for it.
struct wf_snip {
    double width;            // advance without character spacing, along the baseline
    double height;           // length of the height vector
    bas_vector end;          // origin + advance - character spacing
    double alpha;            // baseline direction
    double beta;             // vertical direction
    bas_vector fsvec;        // vertical axis scaled by the font size
    double spacewidth;       // along the baseline
    bas_us *unicode;         // UTF-16 text
    wf_snip_origin matrix;   // the glyph origin
    double rotcos, rotsin;   // upper row of the rotation matrix: cos, sin of alpha
    double cdlen;            // hypot(c, d) of the glyph matrix: kept by the quarter turns
    int32_t fontid;          // object-path font id
    int32_t flags;           // wf_snip_flag bits
    uint32_t classword;      // wf_snip_class bits
    int32_t includebox;      // index of the include box holding the origin
    uint32_t side;           // word finder's: its side record + 1, 0 none
    int8_t vertical;         // 1 in vertical writing mode (2: the word finder's)
    int8_t separator;        // 1: separator inserted by the word finder
    int8_t frameflag;        // word finder's: the snippet is turned by the page's /Rotate
    uint8_t shape;           // wf_snip_shape bits

    // cos, sin, -sin, cos of alpha and the origin
    bas_matrix rotation() const;
    void set_rotation(const bas_matrix &r);
    // |fsvec|: the quarter turns keep it bit for bit
    double fontsize() const;
    // the font-size vector, scaled by the word finder for a drop cap
    bas_vector boxhvec() const;
    double boxfontsize() const;
};
// what a page of a million glyphs holds of them
static_assert(sizeof(wf_snip) == 144, "wf_snip changed size: the word finder keeps one per glyph run");

// The engine's record of a glyph run, as the word finder takes it in.
struct wf_snip_in : wf_snip {
    bas_vector advend;       // origin + full advance: next glyph's origin
    double leading;
    double charspacing;      // along the baseline, signed as Tc
    int32_t colorid;         // text colour table index, -1 none
    bas_matrix tm;           // Tm x CTM; its (e, f) unused: the origin is matrix

    // the glyph matrix, its origin and cdlen
    void set_matrix(const bas_matrix &m) {
        tm = m;
        matrix = wf_snip_origin{m.e, m.f};
        cdlen = std::hypot(m.c, m.d);
    }
};

// What the word finder keeps of a run beside its copy: one record for the
// runs in a row that agree on leading, character spacing and colour; a run
// of more than one text unit has its own, for its advance end.
struct wf_snip_side {
    bas_vector advend;       // the run's own when perrun, else the first run's
    double leading;
    double charspacing;
    int32_t colorid;
    int32_t perrun;          // 1: the record belongs to one run
};
static_assert(sizeof(wf_snip_side) == 40, "wf_snip_side changed size");

// Bits of wf_snip::shape.
enum wf_snip_shape : uint8_t {
    WF_SHAPE_ROT_C_NEG = 0x1,  // the rotation matrix's c is negative (of sin's magnitude)
    WF_SHAPE_ROT_D_NEG = 0x2,  // its d is negative (of cos's magnitude)
    WF_SHAPE_BOX_SCALED = 0x4,  // the box-height vector is 0.8 x the font-size vector
    // word finder's: where a space run's copy is kept and what became of it
    WF_SHAPE_IN_WORD = 0x8,      // a word's glyph entry holds the run
    WF_SHAPE_SPACE_COPY = 0x10,  // the copy lies in the space store (wf_space_store)
    WF_SHAPE_DROPPED = 0x20      // its line was cut and its entry there is the stand-in
};

namespace wf_detail {
// |(x, y)|, where a zero component gives the other's absolute value exactly
inline double veclen(double x, double y) {
    if (x == 0) return std::fabs(y);
    if (y == 0) return std::fabs(x);
    return std::sqrt(x * x + y * y);
}
}  // namespace wf_detail

inline double wf_snip::fontsize() const { return wf_detail::veclen(fsvec.x, fsvec.y); }

inline bas_matrix wf_snip::rotation() const {
    return bas_matrix{rotcos,
                      rotsin,
                      std::copysign(rotsin, (shape & WF_SHAPE_ROT_C_NEG) ? -1.0 : 1.0),
                      std::copysign(rotcos, (shape & WF_SHAPE_ROT_D_NEG) ? -1.0 : 1.0),
                      matrix.e,
                      matrix.f};
}

// Keeps a, b and the signs of c, d; the origin is the matrix's.
inline void wf_snip::set_rotation(const bas_matrix &r) {
    rotcos = r.a;
    rotsin = r.b;
    shape = static_cast<uint8_t>((shape & ~(WF_SHAPE_ROT_C_NEG | WF_SHAPE_ROT_D_NEG)) |
                                 (std::signbit(r.c) ? WF_SHAPE_ROT_C_NEG : 0) |
                                 (std::signbit(r.d) ? WF_SHAPE_ROT_D_NEG : 0));
}

// Scaling by 0.8 commutes bit for bit with the quarter turns the word
// finder applies to both vectors, so the scaled vector is made on reading.
inline bas_vector wf_snip::boxhvec() const {
    if (!(shape & WF_SHAPE_BOX_SCALED)) return fsvec;
    return bas_vector{0.8 * fsvec.x, 0.8 * fsvec.y};
}

inline double wf_snip::boxfontsize() const {
    if (!(shape & WF_SHAPE_BOX_SCALED)) return fontsize();
    const bas_vector v = boxhvec();
    if (v.x == 0) return std::fabs(v.y);
    if (v.y == 0) return std::fabs(v.x);
    return std::hypot(v.x, v.y);
}

// Bits of wf_snip::flags.
enum wf_snip_flag : int32_t {
    WF_SNIP_SUPERSCRIPT = 0x1,
    WF_SNIP_SUBSCRIPT = 0x2,
    WF_SNIP_DROPCAP = 0x4,
    WF_SNIP_DROPCAP2 = 0x8,
    WF_SNIP_HYPHEN = 0x100,
    WF_SNIP_DEHYPH_ARTIFACT = 0x200,
    WF_SNIP_SHADOW = 0x400,
    WF_SNIP_DEHYPH_POST = 0x1000,
    WF_SNIP_DEHYPH_PRE = 0x4000,
    WF_SNIP_ARTIFACT = 0x8000000,
    // the text is the code read through the font's base encoding (the
    // engine's; its glyph name gave nothing)
    WF_SNIP_BASE_ENCODED = 0x10000000
};

// Bits of wf_snip::classword: what the first character of the run is.
enum wf_snip_class : uint32_t {
    WF_CLASS_SPACE = 0x1,
    WF_CLASS_DIGIT = 0x2,
    WF_CLASS_IDEOGRAPHIC = 0x4,
    WF_CLASS_DIACRITIC = 0x8,
    WF_CLASS_PUNCT = 0x10,
    WF_CLASS_TEXTPUNCT = 0x20,
    WF_CLASS_IDEOSTOP = 0x40,
    WF_CLASS_QUOTE = 0x80,
    WF_CLASS_EURODIGIT = 0x100,
    WF_CLASS_NUMSEP = 0x200,
    WF_CLASS_TERMPUNCT = 0x400,
    WF_CLASS_CONTROL = 0x1000,
    WF_CLASS_PRIVATE = 0x2000,
    WF_CLASS_UNMAPPED = 0x4000,
    WF_CLASS_REMOVED = 0x8000,
    WF_CLASS_CJK = 0x10000,
    WF_CLASS_OTHERNUM = 0x40000,
    WF_CLASS_UPPER = 0x100000,
    WF_CLASS_LOWER = 0x200000,
    WF_CLASS_THAI = 0x1000000,
    WF_CLASS_LTR = 0x10000000,
    WF_CLASS_RTL = 0x20000000,
    WF_CLASS_ARABIC = 0x40000000,
    WF_CLASS_KNOWN = 0x80000000  // a cached class word is filled in
};

#endif
