// The pdffont settings block: the document-wide settings of the PDF font
// loader (CMap stack, mode flags, the FontDescriptors met so far, the
// glyph-mapping rules, the default encoding and the folding hooks), and the
// glyph-mapping rules with their matching against a font.
#ifndef ZEP_FONTS_FNT_PDFFONT_H
#define ZEP_FONTS_FNT_PDFFONT_H

#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_glyphlist.h"
#include "fonts/fnt_font.h"

struct fnt_cmapstack;

// Applies a rule's foldings to the UTF-16 values of one code in place.
typedef void (*fnt_fold_proc)(bas_core *core, void *foldings, int count, uint16_t *buffer,
                              int *length, int separator);
// Releases a rule's foldings.
typedef void (*fnt_fold_release_proc)(bas_core *core, void *foldings, int count);

enum fnt_pdffont_mode : uint32_t {
    FNT_PM_IGNORE_TOUNICODE = 0x01,
    FNT_PM_NO_PROGRAMS = 0x02,
    FNT_PM_HOSTFONTS = 0x04,
    FNT_PM_OPATH = 0x08,
    FNT_PM_IGNORE_ACTUALTEXT = 0x10,
    FNT_PM_CHECK_GLYPHLISTS = 0x20,
    FNT_PM_GLYPHREPORT = 0x40
};

// One FontDescriptor met in the document, with the font that first used it.
struct fdescr {
    int64_t descr_id;
    int32_t font_id;
};
extern const bas_ced fdescr_ced;

struct fnt_glfhint {
    char *pattern;               // owned
    int32_t fonttype;            // fnt_fonttype, 12 any
    bas_glyph_mapping *mapping;  // owned, or null
    int32_t replace_encoding;    // -7 any
    int32_t forced_encoding;     // -7 none
    int32_t tt_symbol_encoding;  // -7 none
    int32_t auto_flag;
    int32_t cmap_index;          // in the rule stack's CMap stack, -1 none
    int32_t ignore_tounicode;
    int32_t ignore_actualtext;
    int32_t remove;
    void *foldings;              // owned by the folding layer
    int32_t folding_count;
};

struct fnt_glfhintstack {
    bas_core *core;
    fnt_cmapstack *cmapstack;    // code lists and ToUnicode CMaps of rules
    bas_gliststack *gliststack;
    fnt_glfhint *rules;
    int32_t capacity;
    int32_t count;
};

struct fnt_pdffont {
    bas_core *core;
    int32_t name_counter;        // "font_%d" names handed out
    int32_t cmap_counter;        // numbers the ToUnicode CMaps loaded into the stack
    fnt_cmapstack *cmapstack;
    uint32_t mode;               // fnt_pdffont_mode
    bas_vtr *descripts;          // of fdescr
    fnt_glfhintstack *rules;
    int32_t default_encoding;    // bas_encoding, -7 none
    uint16_t fold_separator;
    fnt_fold_proc fold;
    fnt_fold_release_proc fold_release;
};

void zep_fnt_init_pdffont(bas_core *core, fnt_pdffont *settings);
// how: bit 0 clear: only the CMap stack; bit 0: the document's parts (counter,
// FontDescriptors, rules); bits 0 and 1: also the core's glyph tables and
// encoding stack, and its file-name handling is reset.
void zep_fnt_cleanup_pdffont(fnt_pdffont *settings, int how) noexcept;
bas_vtr *zep_fnt_new_pdffont_descripts(bas_core *core);

fnt_glfhintstack *zep_fnt_new_glfhintstack(bas_core *core);
// Frees the stack with its rules; foldings go through release when given.
void zep_fnt_delete_glfhintstack(fnt_glfhintstack *stack, fnt_fold_release_proc release) noexcept;

// Appends a rule made from an option record and returns its index. In the
// record, forcedencoding is the encoding forced on the font and
// forceencoding, when given, the encoding it replaces. strict turns a lookup
// that fails (encoding, glyph list, code list, CMap) into an error. Any
// error leaves the stack unchanged.
int zep_fnt_create_glfhint(fnt_glfhintstack *stack, const char *default_encoding,
                           const bas_glfhint_data *record, int strict);
void fnt_cleanup_glfhint(bas_core *core, const fnt_pdffont *settings, fnt_glfhint *rule) noexcept;

// What the rules decided for one font (the loader's later steps use it).
struct fnt_glfhint_result {
    int32_t matched;             // at least one rule matched
    int32_t remove;
    int32_t replace_encoding;    // -7 none
    int32_t forced_encoding;     // -7 none
    int32_t tt_symbol_encoding;  // -7 none
    int32_t ignore_tounicode;    // starts as the settings' mode flag 0x01
    int32_t cmap_index;          // the rule code list taken, -1 none
};

// Examines the rules from the newest to the oldest for the record's font
// name and type. Sets in the record: the glyph mappings collected, the rule
// code-list CMap, the ignore-ActualText flag, the foldings and status 0x20.
void zep_fnt_apply_glfhints(const fnt_pdffont *settings, fnt_font *font, fnt_glfhint_result *result);

#endif
