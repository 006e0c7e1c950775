// The sfnt reader: one reader record per font program (TrueType, OpenType,
// collections), bounded big-endian readers over the program's bytes, the
// table directory, the classification of font files, collection members,
// the metric and naming tables and the cmap table.
//
// Every offset, length and count comes from the file: positions are 64-bit
// offsets from the image start checked against the image size before any byte
// is read, and every read or table that does not fit raises
// FNT_E_CORRUPT_TRUETYPE_FONT_FILE or FNT_E_CORRUPT_TRUETYPE_FONT. A file is
// read through its core file object (mapped or read whole), so the bounds are
// the real file size.
#ifndef ZEP_FONTS_FNT_TRUETYPE_H
#define ZEP_FONTS_FNT_TRUETYPE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_file.h"
#include "core/bas_owner.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_vocab.h"

// ---------------------------------------------------------------------------
// Table records

struct tt_dirent {
    char tag[5];
    uint32_t checksum;
    uint32_t offset;
    uint32_t length;
};

struct tt_tab_head {
    double version;
    double font_revision;
    uint32_t checksum_adjustment;
    uint32_t magic_number;
    uint16_t flags;
    uint16_t units_per_em;
    uint32_t created[2];
    uint32_t modified[2];
    int16_t xmin, ymin, xmax, ymax;
    uint16_t mac_style;
    uint16_t lowest_rec_ppem;
    int16_t font_direction_hint;
    int16_t index_to_loc_format;
    int16_t glyph_data_format;
};

struct tt_tab_hhea {  // also vhea
    double version;
    int16_t ascender, descender, line_gap, advance_width_max;
    int16_t min_left_side_bearing, min_right_side_bearing, x_max_extent;
    int16_t caret_slope_rise, caret_slope_run, caret_offset;
    int16_t reserved[4];
    int16_t metric_data_format;
    uint16_t number_of_hmetrics;  // numOfLongVerMetrics for vhea
};

struct tt_longmetric {
    uint16_t advance;
    int16_t lsb;
};

struct tt_tab_hmtx {
    tt_longmetric *metrics;  // numberOfHMetrics entries
    int16_t *lsbs;           // number of glyphs - numberOfHMetrics entries
    int count;
    int lsb_count;
};

struct tt_tab_maxp {
    double version;
    uint16_t num_glyphs;
    uint16_t fields[13];  // maxPoints .. maxComponentDepth
};

struct tt_tab_OS_2 {
    uint16_t version;
    int16_t x_avg_char_width;
    uint16_t us_weight_class;
    uint16_t us_width_class;
    uint16_t fs_type;
    int16_t subscript[4];
    int16_t superscript[4];
    int16_t y_strikeout_size;
    int16_t y_strikeout_position;
    uint16_t s_family_class;
    uint8_t panose[10];
    uint32_t unicode_range[4];
    char ach_vend_id[4];
    uint16_t fs_selection;
    uint16_t us_first_char_index;
    uint16_t us_last_char_index;
    int16_t s_typo_ascender;
    int16_t s_typo_descender;
    int16_t s_typo_line_gap;
    uint16_t us_win_ascent;
    uint16_t us_win_descent;
    uint32_t code_page_range[2];
    int16_t sx_height;    // FNT_UNSET when absent
    int16_t s_cap_height;  // FNT_UNSET when absent
    uint16_t us_default_char;
    uint16_t us_break_char;
    uint16_t us_max_context;
    // character collections supported
    int japan1, gb1, korea1, cns1, kr;
    // fields present: all of version 0's up to usWinDescent
    int typo_present;
};

struct tt_tab_post {
    double version;
    double italic_angle;
    int16_t underline_position;
    int16_t underline_thickness;
    uint32_t is_fixed_pitch;
    uint32_t mem[4];
    int glyph_count;
    // custom name k (for each name found): offset of its length byte in the
    // image, 0 once a glyph took it
    uint64_t *name_at;
    int name_count;
    int per_glyph;         // 0xFFFF seen: glyph i uses custom name i - 1
};

struct tt_namerec {
    uint16_t platform_id, encoding_id, language_id, name_id, length, offset;
};

struct tt_tab_name {
    uint16_t format;
    uint16_t count;
    uint16_t string_offset;
    tt_namerec *records;
    uint64_t storage;  // file offset of the string storage
    uint64_t table_end;
};

struct tt_tab_PCLT {
    uint16_t x_height;
    uint16_t cap_height;
};

struct tt_tab_SING {
    uint16_t version_major, version_minor, glyphlet_version, permissions;
    uint16_t main_gid;
    uint16_t units_per_em;
    int16_t vert_advance;
    int16_t vert_origin;
    char unique_name[29];
    uint8_t metamd5[16];
    uint8_t name_length;
    char base_glyph_name[128];
};

struct tt_vmetric {
    uint16_t advance;
    int32_t origin;  // vertical origin value in font units
};

struct tt_tab_vmtx {
    tt_vmetric *entries;  // one per glyph
    int count;
};

struct tt_tab_VORG {
    uint16_t major, minor;
    int16_t default_vert_origin_y;
    uint16_t num_metrics;
};

struct tt_tab_loca {
    uint64_t *offsets;  // absolute offsets, glyph count + 1 entries
    int count;
};

struct tt_cmap_format4 {
    uint16_t seg_count_x2, search_range, entry_selector, range_shift;
    int seg_count;
    uint16_t *end_count;
    uint16_t *start_count;
    int16_t *id_delta;
    uint16_t *id_range_offset;
    int num_glyph_ids;
    uint16_t *glyph_ids;
};

struct tt_cmap_format6 {  // also format 0
    uint16_t first_code;
    uint16_t entry_count;
    int size;  // max(firstCode + entryCount, 256)
    uint16_t *glyphs;
};

struct tt_cmap_group {
    uint32_t start, end, start_gid;
};

struct tt_cmap_format12 {
    uint32_t ngroups;
    tt_cmap_group *groups;
};

struct tt_tab_cmap {
    uint32_t table_offset;
    tt_cmap_format4 *f4;
    tt_cmap_format6 *f6;
    tt_cmap_format12 *f12;
    uint16_t platform_id, encoding_id, format;
    uint32_t language;
    uint32_t subtable_offset;
    uint32_t length;
};

struct tt_tab_CFF;  // fonts/fnt_cff.h

// ---------------------------------------------------------------------------
// The reader

struct tt_fontfile {
    bas_core *core;
    fnt_font *font;
    const char *filename;  // borrowed
    const char *facename;  // borrowed
    int embedded;
    int keep;
    int inmemory;
    uint32_t cff_option;
    uint32_t vertical_wanted;
    // the bytes read: the font record's image, or the file's contents
    const unsigned char *start;
    const unsigned char *end;
    uint64_t pos;  // read position, an offset from start
    bas_file *file;
    unsigned char *rebuilt_image;  // owned
    int num_tables;
    uint32_t dir_offset;
    tt_dirent *dir;  // owned
    uint32_t glyph_type;
    tt_tab_cmap *cmap;
    tt_tab_head *head;
    tt_tab_hhea *hhea;
    tt_tab_hmtx *hmtx;
    tt_tab_loca *loca;
    tt_tab_maxp *maxp;
    tt_tab_name *name;
    tt_tab_post *post;
    tt_tab_hhea *vhea;
    tt_tab_vmtx *vmtx;
    tt_tab_OS_2 *os2;
    tt_tab_PCLT *pclt;
    tt_tab_SING *sing;
    tt_tab_VORG *vorg;
    tt_tab_CFF *cff;
    uint16_t uvoffset;
    int num_glyphs;
    int encoding;
    int cff_registry_adobe;
    int cff_charcoll;
    int cff_supplement;
    int symbolic;
    int mac_format0;
    int mac_format6;
    int single_byte;
    int beyond_bmp;
    int cff_flag;
    uint16_t units_per_em;
    char *family_name;  // owned
    char *subfamily_name;
    char *full_name;
    char *ps_name;
    unsigned char *search_name;  // owned UTF-16BE
    int search_name_len;
};

// ---------------------------------------------------------------------------
// Life cycle and errors

tt_fontfile *zep_fnt_new_tt(bas_core *core, fnt_font *font);
void zep_fnt_delete_tt(tt_fontfile *tt) noexcept;
// Deletes a reader whatever its keep flag says: the end of its owner.
void zep_fnt_drop_tt(tt_fontfile *tt) noexcept;
using fnt_tt_owner = bas_owner<tt_fontfile, zep_fnt_drop_tt>;
// Points the reader at bytes (memory mode when file is null; else the
// file's contents, read through the core's file object).
void zep_tt_set_source(tt_fontfile *tt, bas_file *file);

[[noreturn]] void zep_tt_error(tt_fontfile *tt);
[[noreturn]] void zep_tt_assert(tt_fontfile *tt);

// ---------------------------------------------------------------------------
// Positioning and reading

void zep_tt_seek(tt_fontfile *tt, uint64_t offset);
void zep_tt_read(tt_fontfile *tt, void *buffer, size_t n);
uint64_t zep_tt_tell(const tt_fontfile *tt);
uint16_t zep_tt_get_ushort(tt_fontfile *tt);
int16_t zep_tt_get_short(tt_fontfile *tt);
uint32_t zep_tt_get_ulong3(tt_fontfile *tt);
uint32_t zep_tt_get_ulong(tt_fontfile *tt);
int32_t zep_tt_get_long(tt_fontfile *tt);
double zep_tt_get_f2dot14(tt_fontfile *tt);
uint32_t zep_tt_get_offset(tt_fontfile *tt, int size);

// Image writers (big-endian, unchecked: the caller sizes the buffer).
void zep_tt_set_img_byte(int value, unsigned char *buf, size_t *pos);
void zep_tt_set_img_ushort(int value, unsigned char *buf, size_t *pos);
void zep_tt_set_img_ulong3(uint32_t value, unsigned char *buf, size_t *pos);
void zep_tt_set_img_ulong(uint32_t value, unsigned char *buf, size_t *pos);
void zep_tt_set_img_string(const char *text, unsigned char *buf, size_t *pos);
void zep_tt_set_img_data(const void *data, size_t n, unsigned char *buf, size_t *pos);

// ---------------------------------------------------------------------------
// Tables

enum : unsigned { TT_TAB_CURSOR = 0, TT_TAB_COPY = ~0u };

int zep_tt_tag2idx(const tt_fontfile *tt, const char *tag);
uint32_t zep_tt_get_tab_length(const tt_fontfile *tt, const char *tag);
// Null when absent or empty; else the reader stands at the table and the
// result is, by size: TT_TAB_CURSOR the table's bytes (borrowed), TT_TAB_COPY
// a copy (the reader stands behind it), otherwise a zeroed record of size
// bytes. *offset receives the table's offset.
void *zep_tt_get_tab(tt_fontfile *tt, const char *tag, unsigned size, uint32_t *offset);
void *zep_tt_read_tab(tt_fontfile *tt, const char *tag, int copy);
int zep_tt_tt2pdf(int value, int units_per_em);

// ---------------------------------------------------------------------------
// Classification and structure

// header: the first 12 bytes, with 44 bytes writable behind the pointer.
int zep_fnt_test_tt_font(bas_core *core, bas_file *file, unsigned char *header, int *count,
                         int quiet);
int zep_fnt_read_offset_tab(tt_fontfile *tt);
void tt_seek_ttc_font(tt_fontfile *tt, int index);
int fnt_check_and_read_ttc(bas_core *core, bas_file *file, const char *filename,
                           const char *facename, fnt_font *font, int count);
int zep_fnt_read_ttc_font(fnt_font *font, bas_file *file, const char *facename, int index);
void zep_fnt_identify_glyphtype(tt_fontfile *tt);

// ---------------------------------------------------------------------------
// Metric and naming tables

void zep_tt_get_tab_head(tt_fontfile *tt);
void zep_tt_get_tab_hhea(tt_fontfile *tt);
void zep_tt_get_tab_maxp(tt_fontfile *tt);
void zep_tt_get_tab_hmtx(tt_fontfile *tt);
void zep_tt_get_tab_vhea(tt_fontfile *tt);
void zep_tt_get_tab_vmtx(tt_fontfile *tt);
void zep_tt_get_tab_VORG(tt_fontfile *tt);
void zep_tt_get_tab_loca(tt_fontfile *tt);
void zep_tt_get_tab_OS_2(tt_fontfile *tt);
int zep_tt_get_tab_SING(tt_fontfile *tt);
int zep_tt_get_tab_name(tt_fontfile *tt);
// post (glyph names into the font record) and PCLT, for the load driver
void zep_tt_get_tab_post(tt_fontfile *tt);
void zep_tt_get_tab_PCLT(tt_fontfile *tt);
int zep_fnt_get_font_codepages(const fnt_font *font, char *buffer);
int zep_tt_gid2width(tt_fontfile *tt, int gid);
void zep_tt_gid2vmetrics(tt_fontfile *tt, int gid);
void zep_fnt_set_tt_fontvalues(tt_fontfile *tt);
int zep_tt_get_charstrings_operand(const unsigned char *bytes, int position, int length,
                                   double *values, int index);

extern const uint16_t tt_macglyph_to_unicode[258];

// ---------------------------------------------------------------------------
// Glyph-stack elements of the CFF reader: a count and data allocated through
// the core given as the vector's context.

struct tt_gsstack {
    int64_t count;
    void *data;
};
static_assert(sizeof(tt_gsstack) == 16);

void tt_reclaim_gsstack(void *item);
void tt_release_gsstack(void *context, void *item);
extern const bas_ced tt_gsstack_ced;

// ---------------------------------------------------------------------------
// cmap

int zep_tt_get_tab_cmap(tt_fontfile *tt);
int tt_get_cmap4(tt_fontfile *tt);
void tt_cleanup_cmap4(tt_fontfile *tt) noexcept;
int tt_get_gid_by_win_cmap(tt_fontfile *tt, uint16_t code, int logflag);
// The same for a code inside format 4 segment i (start <= code <= end).
int tt_get_gid_in_win_segment(tt_fontfile *tt, uint16_t code, int i, int logflag);
int tt_get_gid_by_mac_cmap(tt_fontfile *tt, int unicode, int logflag);
// GID of a code through the format 12 groups, 0 when none
int tt_get_gid_by_cmap12(const tt_fontfile *tt, uint32_t code);

#endif
