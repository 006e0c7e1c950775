// Resources: named entries in twelve categories, the search path, the
// resource file, and opening a file by search.
#ifndef ZEP_CORE_BAS_RESOURCE_H
#define ZEP_CORE_BAS_RESOURCE_H

#include <cstddef>

#include "core/bas_core.h"
#include "core/bas_file.h"

enum bas_rescategory {
    bas_rc_searchpath = 0,
    bas_rc_encoding = 1,
    bas_rc_fontafm = 2,
    bas_rc_fontpfm = 3,
    bas_rc_fontoutline = 4,
    bas_rc_fontnamealias = 5,
    bas_rc_hostfont = 6,
    bas_rc_iccprofile = 7,
    bas_rc_cmap = 8,
    bas_rc_codelist = 9,
    bas_rc_glyphlist = 10,
    bas_rc_glyphmapping = 11,
    bas_rc_count = 12
};

int zep_bas_get_rescategory(const char *name);
void zep_bas_set_resourcefile(bas_core *core, const char *name);
const char *zep_bas_get_resourcefile(bas_core *core);
void zep_bas_add_resource(bas_core *core, const char *category, const char *resource, const char *value);
void zep_bas_add_resource_ext(bas_core *core, const char *category, const char *resource, const char *value,
                              int enc, int codepage, int flags);
const char *zep_bas_find_resource(bas_core *core, const char *category, const char *name);
const char *zep_bas_find_resource_name(bas_core *core, const char *category, const char *value);
const char *zep_bas_find_resource_nr(bas_core *core, const char *category, int n);
void zep_bas_read_resourcefile(bas_core *core, const char *name);
// Writes every category, readable again as a resource file.
void zep_bas_write_resources(bas_core *core, const char *filename);
// Found name goes into found (size bytes, at least 1025) when given.
bas_file *zep_bas_fsearch_fopen(bas_core *core, const char *name, char *found, size_t size, const char *qualifier,
                                int flags);
typedef int (*bas_find_files_proc)(void *arg1, void *arg2, const char *name);
void zep_bas_find_searchpath_files(bas_core *core, void *arg1, void *arg2, bas_find_files_proc func);
char *zep_bas_detect_filename(bas_core *core, const char *dir, const char *name, const char *qualifier,
                              bas_file **file);
void zep_bas_clone_resources(bas_core *core, bas_core *source);
void zep_bas_delete_reslist(bas_core *core);

namespace zep_bas_detail {
// Interprets the logical lines of a resource file (sections, categories).
void apply_resource_lines(bas_core *core, char **lines, int count, int utf8);
}  // namespace zep_bas_detail

#endif
