// The glyph report: an ordered map from 16-bit glyph ids to fixed-size
// report entries that record, per source, what the font readers and the
// code-to-Unicode mapping found for a glyph.
#ifndef ZEP_FONTS_FNT_GLREP_H
#define ZEP_FONTS_FNT_GLREP_H

#include <cstdint>

#include "core/bas_core.h"

struct fnt_font;

// Source bits of a report entry; each but 0x1 has one slot.
enum fnt_glrep_bits : int32_t {
    FNT_GR_SHOWN = 0x1,        // glyph shown (counted once per entry)
    FNT_GR_GID = 0x2,
    FNT_GR_CODE = 0x4,
    FNT_GR_PROGRAM = 0x8,      // font program's GID-to-Unicode
    FNT_GR_ARRAY = 0x10,       // the record's code- or CID-to-Unicode array
    FNT_GR_BUILTIN = 0x20,     // built-in or standard-font encoding
    FNT_GR_ENCODING = 0x40,    // the font's encoding
    FNT_GR_TOUNICODE = 0x80,
    FNT_GR_RULELIST = 0x100,
    FNT_GR_CMAP = 0x200,       // the CMap's CID-to-Unicode mapping
    FNT_GR_NAME = 0x400,       // glyph name (text)
    FNT_GR_GIDNAME = 0x800,    // glyph name of the GID (text)
    FNT_GR_ANALYSIS = 0x1000,  // glyph-name analysis
    FNT_GR_GIDANALYSIS = 0x2000,
    FNT_GR_TRANSLATE = 0x40000000  // the key is a code: translate it to a GID first
};

// One report entry: 64 bytes, the two owned texts in the last two words.
struct fnt_glrep_entry {
    int32_t flags;
    int32_t slots[11];  // by bit: 0x2 0x4 0x8 0x10 0x20 0x40 0x80 0x100 0x200 0x1000 0x2000
    char *name;         // 0x400, UTF-8
    char *gidname;      // 0x800, UTF-8
};
static_assert(sizeof(fnt_glrep_entry) == 64);

// The slot of a single source bit other than 0x1, 0x400 and 0x800, or null.
int32_t *zep_fnt_glrep_slot(fnt_glrep_entry *entry, int32_t bit);

struct bas_glyph2report_node {
    uint16_t key;
    int color;
    bas_glyph2report_node *left;
    bas_glyph2report_node *right;
    bas_glyph2report_node *parent;  // the header's parent is null
    fnt_glrep_entry value;
};

typedef int (*bas_glyph2report_compare)(int a, int b);
typedef void (*bas_glyph2report_nodeproc)(bas_core *core, bas_glyph2report_node *node);
typedef void (*bas_glyph2report_valueproc)(bas_core *core, fnt_glrep_entry *value);

struct bas_glyph2report {
    bas_core *core;
    bas_glyph2report_compare compare;
    bas_glyph2report_node header;  // end marker; both children are the root
    int count;
    bas_glyph2report_nodeproc nodeproc;
    bas_glyph2report_valueproc valueproc;
};

bas_glyph2report *zep_bas_glyph2report_new(bas_core *core, bas_glyph2report_compare compare);
bas_glyph2report *zep_bas_glyph2report_new_d(bas_core *core, bas_glyph2report_compare compare,
                                             bas_glyph2report_nodeproc nodeproc,
                                             bas_glyph2report_valueproc valueproc);
int zep_bas_glyph2report_inskey(bas_glyph2report *map, bas_glyph2report_node **node, int key);
int zep_bas_glyph2report_insert(bas_glyph2report *map, int key, const fnt_glrep_entry *value);
int zep_bas_glyph2report_find(bas_glyph2report *map, bas_glyph2report_node **node, int key);
int zep_bas_glyph2report_count(bas_glyph2report *map, int key);
bas_glyph2report_node *zep_bas_glyph2report_next(bas_glyph2report_node *node);
bas_glyph2report_node *zep_bas_glyph2report_prev(bas_glyph2report_node *node);
bas_glyph2report_node *zep_bas_glyph2report_lb(bas_glyph2report *map, int key);
bas_glyph2report_node *zep_bas_glyph2report_ub(bas_glyph2report *map, int key);
int zep_bas_glyph2report_size(const bas_glyph2report *map);
void zep_bas_glyph2report_clear(bas_glyph2report *map) noexcept;
void zep_bas_glyph2report_delete(bas_glyph2report *map) noexcept;

// The font record's comparison (low 16 bits, unsigned) and value release
// (frees both texts).
int fnt_cmp_ushort(int a, int b);
void fnt_del_names(bas_core *core, fnt_glrep_entry *value);

// Records one fact in the font's glyph report (see FNT_GR_*): key is a GID,
// or a code with FNT_GR_TRANSLATE; list/count a Unicode list that is stored
// in the Unicode-list vector instead of value; name a WinAnsi glyph name for
// the name bits.
void zep_fnt_glrep_insert_member(fnt_font *font, int key, int value, const char *name,
                                 const uint16_t *list, int count, int flags);

#endif
