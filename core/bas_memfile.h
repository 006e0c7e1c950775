// Memfiles: named blocks of memory that every file access of a core finds
// before it looks at the disk.
#ifndef ZEP_CORE_BAS_MEMFILE_H
#define ZEP_CORE_BAS_MEMFILE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

struct bas_memfile {
    char *name;
    const unsigned char *data;
    uint64_t size;
    char *ident;
    int deletedata;
    int isebcdic;
    int copy;
    int lockcount;
    bas_memfile *next;
    // the data belongs to another core's memfile (a clone): never freed here
    int borrowed;
};

void zep_bas__create_memfile(bas_core *core, const char *name, const void *data, size_t length,
                             const char *optlist);
int zep_bas__delete_memfile(bas_core *core, const char *name);
double zep_bas__info_memfile(bas_core *core, const char *name, const char *keyword);
const bas_memfile *zep_bas_find_memfile(bas_core *core, const char *name);
const char *zep_bas_find_memfile_ident(bas_core *core, const char *ident);
const void *zep_bas_get_memfile_data(bas_core *core, const char *name);
const char *zep_bas_get_memfile_ident(bas_core *core, const char *name);
void zep_bas_lock_memfile(bas_core *core, const char *name);
void zep_bas_unlock_memfile(bas_core *core, const char *name);
void zep_bas_delete_filesystem(bas_core *core);
void zep_bas_clone_filesystem(bas_core *core, bas_core *source);

// Remembers the memfiles made for one scope and deletes them together.
struct bas_string_uset;
struct bas_memfile_cache_mgr {
    const char *scope;
    bas_string_uset *names;
};
bas_memfile_cache_mgr *zep_bas_memfile_cache_mgr_create(bas_core *core, const char *scope);
void zep_bas_memfile_cache_mgr_add(bas_core *core, bas_memfile_cache_mgr *mgr, const char *name);
void zep_bas_memfile_cache_mgr_release(bas_core *core, bas_memfile_cache_mgr *mgr);
void zep_bas_memfile_cache_mgr_delete(bas_core *core, bas_memfile_cache_mgr *mgr);

#endif
