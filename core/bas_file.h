// File objects: one interface over stdio streams and memory buffers.
#ifndef ZEP_CORE_BAS_FILE_H
#define ZEP_CORE_BAS_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/bas_core.h"

enum {
    BAS_FILE_READ = 0,
    BAS_FILE_WRITE = 1,
    BAS_FILE_APPEND = 2,
    BAS_FILE_UPDATE = 3,
    BAS_FILE_MODEMASK = 0x03,
    BAS_FILE_MAPPED = 0x04,
    BAS_FILE_OWNDATA = 0x08,
    BAS_FILE_OWNSTREAM = 0x10
};

struct bas_file {
    bas_core *core;
    char *name;
    FILE *fp;
    uint8_t flags;
    unsigned char *data;
    unsigned char *end;
    unsigned char *pos;
    unsigned char *limit;
    uint64_t incr;
    int isutf8;
};

// An empty file object (for the log file); a stream is put in later.
bas_file *zep_bas_alloc_aux_diskfile(bas_core *core);
void zep_bas_set_aux_diskfile(bas_file *file, FILE *fp, int flags);
// Wraps a stream opened elsewhere; closing the object leaves it open.
bas_file *zep_bas_fopen_fp(bas_core *core, const char *name, FILE *fp, int flags);
// A growing memory buffer to write into.
bas_file *zep_bas_fopen_membuf(bas_core *core, const char *name, size_t incr);
void zep_bas_fclose(bas_file *file);

// Writes count items; raises 1055 when a stream write fails.
size_t zep_bas_fwrite(const void *data, size_t size, size_t count, bas_file *file);
size_t zep_bas_fwrite_direct(bas_file *file, const void *data, size_t length);
// Empties a writable memory file.
void zep_bas_freset(bas_file *file, size_t size);
FILE *zep_bas_get_fileptr(bas_file *file);
bool zep_bas_file_isvirtual(const bas_file *file);

#endif
