// The font record: everything known about one font of a document (names,
// type, metrics, encoding, CMap and the tables that map codes, CIDs, glyph
// ids and glyph names to Unicode), its variable-size arrays selected by one
// flag word, and their life cycle.
//
// Ownership: every array and text is held by an owner. An array is released
// only while its bit of the array flags is set; a pointer whose bit is clear
// is a borrowed view (the built-in tables of the standard fonts) that the
// record never frees. A set bit with a null pointer is legal. The record
// cannot be copied member by member (both copies would free the same blocks):
// zep_fnt_clone_font is the one way to copy it. Cleanup is idempotent and
// never raises; the destructor runs it too.
#ifndef ZEP_FONTS_FNT_FONT_H
#define ZEP_FONTS_FNT_FONT_H

#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_encoding.h"
#include "core/bas_file.h"
#include "core/bas_geom.h"
#include "fonts/fnt_errnum.h"

struct bas_glyph2report;
struct fnt_cmap;
struct bas_glyph_mapping;

// ---------------------------------------------------------------------------
// Font types

enum fnt_fonttype : int32_t {
    fnt_Type0 = 0,
    fnt_Type1 = 1,
    fnt_MMType1 = 2,
    fnt_TrueType = 3,
    fnt_CIDFontType2 = 4,
    fnt_Type1C = 5,
    fnt_CIDFontType0 = 6,
    fnt_CIDFontType0C = 7,
    fnt_OpenType = 8,
    fnt_OpenTypeC = 9,
    fnt_Type3 = 10,
    fnt_unknowntype = 11,
    fnt_anytype = 12  // glyph-mapping rules only
};

// ---------------------------------------------------------------------------
// Constants of the record

inline constexpr int32_t FNT_UNSET = -32767;           // a metric not known
inline constexpr int32_t FNT_PUA_FIRST = 0xE000;       // first value of the BMP private-use area
inline constexpr int32_t FNT_PUA_LAST = 0xF8FF;        // last value of the BMP private-use area
// last BMP value handed out (U+F600-U+F8FF is the corporate-use subarea)
inline constexpr int32_t FNT_PUA_HANDOUT_LAST = 0xF5FF;
inline constexpr int32_t FNT_PUA_PLANE15 = 0xF0000;
inline constexpr int32_t FNT_PUA_PLANE15_LAST = 0xFFFFD;
inline constexpr int32_t FNT_PUA_PLANE16 = 0x100000;
inline constexpr int32_t FNT_PUA_PLANE16_LAST = 0x10FFFD;
inline constexpr int32_t FNT_REAL_UNICODE_LAST = 0xEFFFF;
inline constexpr int32_t FNT_DIRECT_SIZE = 0x500;      // direct Unicode table: U+0000-U+04FF
inline constexpr int32_t FNT_PUABITS = FNT_PUA_LAST - FNT_PUA_FIRST + 1;  // 6400
inline constexpr int32_t FNT_UVLIST_MAX = 8;
inline constexpr int32_t FNT_MAX_GLFHINTS = 32;
inline constexpr int32_t FNT_PUALIST_INIT = 50;        // first capacities of the growable arrays
inline constexpr int32_t FNT_INTERVALS_INIT = 100;
inline constexpr int32_t FNT_PDFWIDTHS_INIT = 1000;

// Array flags: which arrays exist (and are owned) and which names are owned.
enum fnt_arrflags : uint32_t {
    FNT_A_WIDTHS = 0x1,            // uint16_t[n]
    FNT_A_GID2UNI = 0x2,           // int32_t[n] value words
    FNT_A_PUALIST = 0x4,           // fnt_puaentry[capacity]
    FNT_A_DIRECT = 0x8,            // uint16_t[1280]
    FNT_A_INTERVALS = 0x10,        // fnt_interval[capacity]
    FNT_A_GLYPHNAMES = 0x20,       // const char *[n]
    FNT_A_NAMEINDEX = 0x40,        // uint16_t[n]
    FNT_A_CODEBYGID = 0x80,        // uint8_t[n]
    FNT_A_CODE2GID = 0x100,        // uint16_t[256]
    FNT_A_CODE2UNI = 0x200,        // int32_t[256] value words
    FNT_A_CODENAMES = 0x400,       // const char *[256]
    FNT_A_GID2CID = 0x800,         // uint16_t[n]
    FNT_A_CID2GID = 0x1000,        // uint16_t[c]
    FNT_A_CID2UNI = 0x2000,        // int32_t[c] value words
    FNT_A_PDFWIDTHS = 0x4000,      // int32_t[capacity]
    FNT_A_OWN_GLYPHNAMES = 0x10000,
    FNT_A_OWN_CODENAMES = 0x20000,
    FNT_A_OWN_FONTIMG = 0x40000,
    FNT_A_UVLISTS = 0x80000,       // bas_vtr of fnt_uvlist
    FNT_A_TOUNICODE = 0x100000,    // fnt_cmap
    FNT_A_SAVEDCODE2UNI = 0x200000,  // int32_t[256]
    FNT_A_VMETRICS = 0x400000,     // fnt_vmetric[n]
    FNT_A_CIDVMETRICS = 0x800000,  // int32_t[capacity]
    FNT_A_GLREPORT = 0x1000000     // glyph report map
};

// Status byte 1, 2 and 3
enum : uint8_t {
    FNT_S1_GENERATED_NAME = 0x02,
    FNT_S1_NAME_NOT_UTF8 = 0x04,
    FNT_S1_T3BOX_CORRECTED = 0x08,
    FNT_S1_DESCR_PROGRAM = 0x10,
    FNT_S1_STANDARD = 0x20,
    FNT_S1_SYMBOLIC = 0x40,
    FNT_S1_TOUNICODE = 0x80,
    FNT_S2_CIDTOGIDMAP = 0x01,
    FNT_S2_REGISTERED_FILE = 0x02,
    FNT_S2_HOSTFONT = 0x04,
    FNT_S2_VERTICAL = 0x08,
    FNT_S2_EMBEDDED_CMAP = 0x10,
    FNT_S2_RULE_MATCHED = 0x20,
    FNT_S2_SYMBOL_PUA = 0x40,
    FNT_S3_NO_UNICODE = 0x80
};

// FontDescriptor flags the font code reads
enum : uint64_t { FNT_FD_SYMBOLIC = 0x04, FNT_FD_NONSYMBOLIC = 0x20, FNT_FD_ITALIC = 0x40 };

// ---------------------------------------------------------------------------
// Array elements

struct fnt_puaentry {  // one extra Unicode value of a GID
    uint16_t gid;
    uint16_t unicode;
};

struct fnt_interval {  // Unicode first..last shows GIDs gid.. in order
    int32_t first;
    int32_t last;
    uint16_t gid;
};
static_assert(sizeof(fnt_interval) == 12);

struct fnt_vmetric {  // per GID
    int16_t yadvance;
    uint16_t height;
};

// An element of the Unicode-list vector, referred to by the value word
// -(index + 1). Values are UTF-16 units.
struct fnt_uvlist {
    int32_t count;
    uint16_t values[FNT_UVLIST_MAX];
};

// ---------------------------------------------------------------------------
// Owners

// An array of the record with its element count. The record's cleanup
// releases it through release(), which frees the block only when the owning
// bit is set; the pointer is nulled either way. Copied only by the clone.
template <class T>
class fnt_array {
public:
    fnt_array() = default;
    fnt_array &operator=(const fnt_array &) = delete;

    T *get() const { return p_; }
    size_t size() const { return n_; }
    T &operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }
    // takes a block of n elements allocated through the core (owned while
    // its bit is set)
    void reset(T *p, size_t n) {
        p_ = p;
        n_ = p ? n : 0;
    }
    // a borrowed table: keep its bit clear so that the record never frees it
    void view(const T *p, size_t n) { reset(const_cast<T *>(p), n); }
    void release(bas_core *core, bool owned) noexcept {
        if (owned && p_) zep_bas_free(core, const_cast<void *>(static_cast<const void *>(p_)));
        p_ = nullptr;
        n_ = 0;
    }

private:
    // only the record's clone copies an owner (and then replaces the copy)
    friend struct fnt_font;
    fnt_array(const fnt_array &) = default;

    T *p_ = nullptr;
    size_t n_ = 0;
};

// An owned text (NUL-terminated, allocated through the core).
class fnt_text {
public:
    fnt_text() = default;
    fnt_text &operator=(const fnt_text &) = delete;

    const char *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // replaces the text by an owned one; the old one is freed
    void reset(bas_core *core, char *p) noexcept {
        if (p_ && p_ != p) zep_bas_free(core, p_);
        p_ = p;
    }
    // replaces the text by a copy of text (null allowed)
    void assign(bas_core *core, const char *text);
    // gives the text up without freeing it
    char *take() {
        char *p = p_;
        p_ = nullptr;
        return p;
    }
    void release(bas_core *core) noexcept {
        if (p_) zep_bas_free(core, p_);
        p_ = nullptr;
    }

private:
    friend struct fnt_font;
    fnt_text(const fnt_text &) = default;

    char *p_ = nullptr;
};

// ---------------------------------------------------------------------------
// The record

struct fnt_font {
    fnt_font() = default;
    fnt_font &operator=(const fnt_font &) = delete;
    // releases what the record still owns (the same as zep_fnt_cleanup_font)
    ~fnt_font();

    bas_core *core = nullptr;                     // 1
    fnt_text fontname;                            // 2
    fnt_text fullname;                            // 3
    fnt_text filename;                            // 4
    fnt_text familyname;                          // 5
    fnt_text resname;                             // 6
    fnt_text psname;                              // 7
    uint64_t descr_flags = 0;                     // 8
    fnt_fonttype fonttype = fnt_unknowntype;      // 9
    int32_t charcoll = 0;                         // 10
    double italic_angle = 0;                      // 11
    int32_t is_fixed_pitch = 0;                   // 12
    double fontbbox[4] = {FNT_UNSET, FNT_UNSET, FNT_UNSET, FNT_UNSET};  // 13 llx lly urx ury
    int32_t underline_position = -100;            // 14
    int32_t underline_thickness = 50;             // 15
    int32_t cap_height = FNT_UNSET;               // 16
    int32_t x_height = FNT_UNSET;                 // 17
    int32_t ascender = FNT_UNSET;                 // 18
    int32_t descender = FNT_UNSET;                // 19
    int32_t stdvw = 0;                            // 20
    int32_t stdhw = 0;                            // 21
    double default_width = 250;                   // 22
    int32_t linegap = FNT_UNSET;                  // 23
    int32_t weight = 0;                           // 24
    uint8_t status1 = 0;                          // 25
    uint8_t status2 = 0;                          // 26
    uint8_t status3 = 0;                          // 27
    int32_t standard_font = 0;                    // 28
    int32_t host_font = 0;                        // 29
    int32_t sing = 0;                             // 30
    int32_t symbol = 0;                           // 31
    int32_t has_descriptor = 0;                   // 32
    int32_t has_encoding = 0;                     // 33
    int32_t vertical = 0;                         // 34
    const char *format_name = "";                 // 35
    bas_matrix fontmatrix = {1, 0, 0, 1, 0, 0};   // 36
    double t3_glyphbox[4] = {0, 0, 0, 0};         // 37
    double size_scale = 1.0;                      // 38
    int32_t encoding = bas_enc_invalid;           // 39
    int32_t codekind = bas_enc_invalid;           // 40
    int32_t cmap_index = -1;                      // 41
    fnt_text cmap_name;                           // 42
    uint16_t main_glyph = 0;                      // 43
    uint32_t arrflags = 0;                        // 44
    int32_t glyph_count = 0;                      // 45
    fnt_array<uint16_t> widths;                   // 46
    fnt_array<fnt_vmetric> vmetrics;
    fnt_array<int32_t> gid2uni;
    int32_t pua_count = 0;                        // 47
    int32_t pua_capacity = 0;
    fnt_array<fnt_puaentry> pualist;
    int32_t max_unicode = 0;                      // 48
    fnt_array<uint16_t> direct;                   // 49
    int32_t intervals_unsorted = 0;               // 50
    int32_t searchable_intervals = 0;             // 51
    int32_t interval_count = 0;                   // 52
    int32_t interval_capacity = 0;
    fnt_array<fnt_interval> intervals;
    int32_t real_unicode_count = 0;               // 53
    fnt_array<const char *> glyphnames;           // 54
    fnt_array<uint16_t> nameindex;
    fnt_array<uint8_t> code_by_gid;
    fnt_array<uint16_t> code2gid;
    fnt_array<int32_t> code2uni;
    fnt_array<const char *> codenames;
    fnt_array<uint16_t> gid2cid;
    int32_t cidmap = 0;                           // 55
    int32_t cid_count = 0;                        // 56
    fnt_array<uint16_t> cid2gid;                  // 57
    fnt_array<int32_t> cid2uni;
    int32_t pdfwidth_count = 0;                   // 58
    int32_t pdfwidth_capacity = 0;
    fnt_array<double> pdfwidths;
    int32_t next_pua = FNT_PUA_FIRST;             // 59
    uint8_t puabits[FNT_PUABITS / 8] = {};        // 60
    // codes of a Type 3 font whose /Differences name resolves to nothing
    // and that read through the base encoding instead (one bit a code)
    uint8_t base_coded[256 / 8] = {};
    bool any_base_coded = false;
    uint64_t codepage_ranges[2] = {0, 0};         // 61
    int32_t pdffont = 0;                          // 62
    int32_t cidvm_count = 0;                      // 63
    int32_t cidvm_capacity = 0;
    fnt_array<int32_t> cidvmetrics;
    int16_t default_yadvance = -1000;             // 64
    uint16_t default_vorigin = 880;               // 65
    int64_t descendant_id = -1;                   // 66
    fnt_array<int32_t> saved_code2uni;            // 67
    int32_t codes_are_unicode = 0;                // 68
    int32_t space_width = 0;                      // 69
    int32_t space_code = 0;                       // 70
    int32_t symbol_pua = 0;                       // 71
    bas_vtr *uvlists = nullptr;                   // 72 (FNT_A_UVLISTS)
    fnt_cmap *tounicode = nullptr;                // 73 (FNT_A_TOUNICODE)
    fnt_cmap *rule_cmap = nullptr;                // 74 borrowed
    bas_glyph_mapping *glfhints[FNT_MAX_GLFHINTS] = {};  // 75 borrowed from the matched rules
    int32_t glfhint_count = 0;
    int32_t ignore_actualtext = 0;                // 76
    void *foldings = nullptr;                     // 77 borrowed from the matched rule
    int32_t folding_count = 0;
    int32_t reported_glyphs = 0;                  // 78
    int32_t report_flags = 0;                     // 79
    bas_glyph2report *glreport = nullptr;         // 80 (FNT_A_GLREPORT)
    int32_t embedded = 0;                         // 81
    bas_file *fontfile = nullptr;                 // 82 (FNT_A_OWN_FONTIMG)
    uint64_t image_length = 0;                    // 83
    unsigned char *image = nullptr;
    // the sfnt format 12 cmap used: its last group's end code and its
    // number of groups (0 without one)
    uint32_t cmap12_maxcode = 0;
    uint32_t cmap12_groups = 0;
    // one block holding the glyph names of an sfnt post table: the names
    // array borrows from it (FNT_A_OWN_GLYPHNAMES clear); released with the
    // glyph names
    fnt_array<char> name_pool;

    bool has(uint32_t bits) const { return (arrflags & bits) == bits; }

private:
    // member by member, shallow: used by zep_fnt_clone_font only, which
    // replaces every owned pointer of the copy before anything can fail
    friend void zep_fnt_clone_font(fnt_font *dst, const fnt_font *src);
    fnt_font(const fnt_font &) = default;
};

// The CMap layer's release of a CMap record's tables; the record frees the
// ToUnicode CMap's storage after it.
void zep_fnt_cleanup_cmap(bas_core *core, fnt_cmap *cmap);

// ---------------------------------------------------------------------------
// Life cycle

void zep_fnt_init_font(bas_core *core, fnt_font *font);
// The one way to copy a record: dst (uninitialised or cleaned up) becomes a
// record of its own with copies of the texts, the owned arrays and names,
// the Unicode lists and the glyph report; borrowed tables stay borrowed. The
// ToUnicode CMap is not copied (the copy has none), and an owned font file
// or image stays with src (the copy borrows it).
void zep_fnt_clone_font(fnt_font *dst, const fnt_font *src);
void zep_fnt_cleanup_font(fnt_font *font) noexcept;
void zep_fnt_cleanup_font_glyphnames(fnt_font *font) noexcept;
// Makes the glyph names that borrow from the name pool owned copies (the
// array then owns every name).
void zep_fnt_own_glyphnames(fnt_font *font);
void zep_fnt_cleanup_code_glyphnames(fnt_font *font) noexcept;
void zep_fnt_cleanup_fontimg(fnt_font *font) noexcept;
void zep_fnt_cleanup_font_alien(fnt_font *font) noexcept;

void zep_fnt_alloc_arrays(fnt_font *font, uint32_t flags);
void zep_fnt_realloc_arrays(fnt_font *font, uint32_t flags);
void zep_fnt_purge_arrays(fnt_font *font, uint32_t flags);

// ---------------------------------------------------------------------------
// The Unicode-list vector and value words

// A new element at the end of the Unicode-list vector (created with its bit
// when missing); *position receives its index. The caller fills it.
fnt_uvlist *zep_fnt_new_uvlist(fnt_font *font, int *position);
// Expands one value word into UTF-16 values (buffer of FNT_UVLIST_MAX);
// returns their count.
int zep_fnt_get_font_unicodelist(fnt_font *font, int value, uint16_t *buffer);

#endif
