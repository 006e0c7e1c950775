// Path strings, directories and small file utilities. Paths are internal
// UTF-8; '/' and '\' both separate directories when a path is taken apart.
#ifndef ZEP_CORE_BAS_PATH_H
#define ZEP_CORE_BAS_PATH_H

#include <cstddef>

#include "core/bas_core.h"
#include "core/bas_file.h"
#include "core/bas_time.h"

// directory + "/" + name into buf of size bytes; raises
// BAS_E_FULLY_SPECIFIED_FILE when the result does not fit in 1024 bytes or in
// the buffer.
void zep_bas_file_fullname(bas_core *core, const char *dir, const char *name, char *buf, size_t size);
char *zep_bas_file_fullname_mem(bas_core *core, const char *dir, const char *name);
char *zep_bas_file_concat(bas_core *core, const char *dir, const char *name, const char *suffix);
// The same into buf of size bytes; raises BAS_E_FULLY_SPECIFIED_FILE when it
// does not fit.
char *zep_bas_file_concat_copy(bas_core *core, char *buf, size_t size, const char *dir, const char *name,
                               const char *suffix);
const char *zep_bas_file_strip_dirs(const char *path);
// The last component into buf of size bytes (cut to fit), keeping a
// leading UTF-8 byte-order mark of the path.
char *zep_bas_file_strip_utf8dirs(const char *path, char *buf, size_t size);
char *zep_bas_file_strip_name(char *path);
char *zep_bas_file_strip_ext(char *path);
char *zep_bas_get_unix_pathname(char *path);

enum { BAS_PATH_STATFAIL = 0, BAS_PATH_MISSING = 1, BAS_PATH_FILE = 2, BAS_PATH_DIR = 3, BAS_PATH_OTHER = 4 };
int zep_bas_path_stat(bas_core *core, const char *path);
int zep_bas_mkdir(bas_core *core, const char *path);

typedef int (*bas_find_files_proc)(void *arg1, void *arg2, const char *name);
int zep_bas_find_files(bas_core *core, const char *dir, void *arg1, void *arg2, bas_find_files_proc func);
void zep_bas_remove_file(bas_core *core, const char *path);
int zep_bas_remove_file_native(const char *path);
int zep_bas_get_moddate(bas_core *core, const char *path, char (&date)[BAS_PDFDATE_SIZE]);
uint64_t zep_bas_get_filesize(bas_core *core, const char *path, const char *qualifier);
size_t zep_bas_write_file(bas_core *core, const char *path, const char *qualifier, const void *data, size_t length,
                          int flags);

#endif
