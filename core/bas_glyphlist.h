// Glyph lists (text files mapping glyph names to Unicode values), the
// stacks that keep them loaded, and glyph-mapping rules built from hints.
#ifndef ZEP_CORE_BAS_GLYPHLIST_H
#define ZEP_CORE_BAS_GLYPHLIST_H

#include <cstdint>

#include "core/bas_chartabs.h"
#include "core/bas_optparse.h"

struct bas_core;
struct bas_file;

enum bas_glcondition {
    bas_glc_disabled = 0,
    bas_glc_singleglyph = 1,
    bas_glc_allglyphs = 2,
    bas_glc_allfonts = 3
};
extern const bas_keyword bas_condition_keylist[];

enum bas_mapp_numformat {
    bas_nf_none = 0,
    bas_nf_auto = 1,
    bas_nf_dec = 2,
    bas_nf_hex = 3,
    bas_nf_ascii = 4
};
extern const bas_keyword bas_numbase_keylist[];

// value and glyph name; the consecutive entries of one name share one
// owned copy of it (rows of the built-in table shape, so the table lookups
// apply)
using bas_glentry = bas_glyphname_row;

struct bas_glyphlist {
    char *name;
    char *filename;
    bas_glentry *entries;
    int count;
};

struct bas_gliststack {
    bas_core *core;
    bas_glyphlist *lists;
    int capacity;
    int count;
};

struct bas_glfhint_data {
    const char *fontname;
    const char *fonttype;
    const char *glyphlist;
    int condition;
    const char *encoding;
    const char *prefix;
    int numformat;
    int applyafter;
    int globallist;
    // read only by the fonts
    const char *codelist;
    const char *forceencoding;
    const char *forcedencoding;
    const char *forcettsymbolencoding;
    const char *tounicodecmap;
    int ignoretounicodecmap;
    int ignoreactualtext;
    int remove;
    void *foldings;  // opaque: owned by the engine's folding layer
    int foldingcount;
};

struct bas_glyph_mapping {
    char *listname;
    int globallist;
    bas_gliststack *stack;
    int listindex;
    int condition;
    int encoding;
    char *prefix;
    unsigned prefixlen;
    int numformat;
    int saved_numformat;
    int applyafter;
};

bas_gliststack *zep_bas_new_gliststack(bas_core *core);
void zep_bas_delete_gliststack(bas_gliststack *stack);

int zep_bas_read_glyphlist_tab(bas_core *core, const char *listname, bas_glentry **entries,
                               int *count, int raise);
int bas_read_glyphlist(bas_core *core, const char *listname, bas_glyphlist *list, int raise);
bas_file *bas_find_glyphlist_file(bas_core *core, const char *listname, int raise);
void bas_cleanup_glyphlist(bas_core *core, bas_glyphlist *list);

void zep_bas_init_glfhint_data(bas_glfhint_data *hint);
bas_glyph_mapping *zep_bas_new_glyph_mapping(bas_core *core, bas_gliststack *stack,
                                             const bas_glfhint_data *hint, int raise);
void zep_bas_delete_glyph_mapping(bas_core *core, bas_glyph_mapping *rule);

int zep_bas_is_mapp_auto_numformat(const bas_glyph_mapping *rule);
int zep_bas_detect_mapp_numformat(const char *glyphname, bas_glyph_mapping *rule, int expected,
                                  int final);
// 1 when the rule's number format reads the name (or the rule does not
// take it): a font whose names the detected format cannot all read does not
// have that format.
int zep_bas_mapp_numformat_fits(const char *glyphname, const bas_glyph_mapping *rule);
const char *zep_bas_get_mapp_listname(const bas_glyph_mapping *rule);
int zep_bas_get_mapp_glcondition(const bas_glyph_mapping *rule);
void zep_bas_set_mapp_glcondition(bas_glyph_mapping *rule, int condition);
const char *zep_bas_get_mapp_numformat(const bas_glyph_mapping *rule);
void zep_bas_restore_mapp_numformat(bas_glyph_mapping *rule);

// values: BAS_CODELIST_MAX entries; the result is the number written
int zep_bas_search_name_in_glyphlist(bas_core *core, const char *glyphname,
                                     bas_glyph_mapping *rule, int *values);
int zep_bas_execute_glyph_mapping(bas_core *core, int pass, const char *glyphname,
                                  bas_glyph_mapping *rule, int *values);

#endif
