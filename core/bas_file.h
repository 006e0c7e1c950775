// File objects: one interface over stdio streams, read-only mappings,
// caller memory and growing memory buffers; whole-file reading; the open
// error messages; file-name forms.
#ifndef ZEP_CORE_BAS_FILE_H
#define ZEP_CORE_BAS_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bas_core.h"
#include "core/bas_owner.h"

enum {
    BAS_FILE_READ = 0,
    BAS_FILE_WRITE = 1,
    BAS_FILE_APPEND = 2,
    BAS_FILE_UPDATE = 3,
    BAS_FILE_MODEMASK = 0x03,
    BAS_FILE_MAPPED = 0x04,
    BAS_FILE_OWNDATA = 0x08,
    BAS_FILE_OWNSTREAM = 0x10,
    // open flags of zep_bas_fopen besides the mode
    BAS_FOPEN_BINARY = 0x10,
    BAS_FOPEN_MAP = 0x20,
    // zep_bas_fsearch_fopen: a name that comes from a document (a bare name,
    // searched only among memfiles and in the search-path directories,
    // regular files only)
    BAS_FSEARCH_RESOURCE = 0x100
};

// Longest internal file name, and the size of a buffer that holds one.
enum { BAS_FILENAME_MAX = 1024, BAS_FILENAME_BUFSIZE = BAS_FILENAME_MAX + 1 };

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
    uint64_t beyond;  // a mapped file's position past its end, where a seek on the disk file may go
};

// Opening and closing. Null with the open message pending when a disk file
// cannot be opened.
bas_file *zep_bas_fopen(bas_core *core, const char *name, const char *qualifier, const void *data,
                        size_t length, int flags);
// Wraps a stream opened elsewhere; closing the object leaves it open.
bas_file *zep_bas_fopen_fp(bas_core *core, const char *name, FILE *fp, int flags);
// A growing memory buffer to write into.
bas_file *zep_bas_fopen_membuf(bas_core *core, const char *name, size_t incr);
void zep_bas_fclose(bas_file *file);
// A file closed when the scope ends, quietly (an error may be unwinding).
using bas_file_owner = bas_quiet_owner<bas_file, zep_bas_fclose>;

// An empty file object (for the log file); a stream is put in later.
bas_file *zep_bas_alloc_aux_diskfile(bas_core *core);
void zep_bas_set_aux_diskfile(bas_file *file, FILE *fp, int flags);

size_t zep_bas_fread(void *buffer, size_t size, size_t count, bas_file *file);
// Writes count items; raises BAS_E_WRITE_FILE_OPENED on a read-mode object,
// BAS_E_WRITE_DATA_ERRNO_MSG or BAS_E_WRITE_DATA_ERRNO when a stream write
// fails or a caller's block is full.
size_t zep_bas_fwrite(const void *data, size_t size, size_t count, bas_file *file);
size_t zep_bas_fwrite_direct(bas_file *file, const void *data, size_t length);
// zep_bas_fwrite of n bytes for writers of many small pieces: a memory
// buffer written in order that has room takes them in place.
inline void zep_bas_fwrite_bytes(bas_file *file, const void *data, size_t n) {
    if (n != 0 && !file->fp && (file->flags & BAS_FILE_MODEMASK) == BAS_FILE_WRITE &&
        n <= static_cast<size_t>(file->limit - file->pos)) {
        std::memcpy(file->pos, data, n);
        file->pos += n;
        if (file->pos > file->end) file->end = file->pos;
        return;
    }
    zep_bas_fwrite(data, 1, n, file);
}
int zep_bas_fseek(bas_file *file, int64_t offset, int whence);
int64_t zep_bas_ftell(bas_file *file);
int zep_bas_fgetc(bas_file *file);
int zep_bas_feof(bas_file *file);
int zep_bas_ferror(bas_file *file);
// Raises BAS_E_READ_DATA when the stream cannot be sought.
uint64_t zep_bas_file_size(bas_file *file);
const unsigned char *zep_bas_freadall(bas_file *file, size_t *length);
// Gives the pages of bytes [from, to) of a mapped file back to the system:
// they read the same afterwards, from the page cache. Only whole pages
// inside the range go; other files are left alone.
void zep_bas_file_release(bas_file *file, uint64_t from, uint64_t to);
// A NUL-terminated copy that the caller frees.
unsigned char *zep_bas_freadall_copy(bas_file *file, size_t *length);
// Empties a writable memory file.
void zep_bas_freset(bas_file *file, size_t size);

const char *zep_bas_file_name(const bas_file *file);
bas_core *zep_bas_file_getbas(const bas_file *file);
FILE *zep_bas_get_fileptr(bas_file *file);
bool zep_bas_file_isvirtual(const bas_file *file);
int zep_bas_file_isutf8(const bas_file *file);

// Size of a stream and, with flag, its content (NUL-terminated, the caller
// frees it). Raises BAS_E_READ_DATA when the stream cannot be sought.
unsigned char *zep_bas_read_file(bas_core *core, FILE *fp, size_t *length, int flag);

int zep_bas__fseek(FILE *fp, int64_t offset, int whence);
int64_t zep_bas__ftell(FILE *fp);
size_t zep_bas__fread(void *buffer, size_t size, size_t count, FILE *fp);
size_t zep_bas__fwrite(const void *data, size_t size, size_t count, FILE *fp);

FILE *zep_bas_fopen_logg(bas_core *core, const char *name, const char *mode);
void zep_bas_fclose_logg(bas_core *core, FILE *fp);

// Open messages: base BAS_E_OPEN_FILE_READ reading, BAS_E_OPEN_FILE_WRITE
// writing.
int zep_bas_get_fopen_errnum(bas_core *core, int base);
void zep_bas_set_fopen_errmsg(bas_core *core, int base, const char *qualifier, const char *name);
void zep_bas_set_fwrite_errmsg(bas_core *core, const char *name);
void zep_bas_set_fseek_errmsg(bas_core *core, const char *name);
int zep_bas_check_fopen_errmsg(bas_core *core, int flag);

struct bas_resopt;
void zep_bas_set_mmio_opts(bas_core *core, bas_resopt *resopt);

// File-name handling: an encoding code, -3 for UTF-8 names passed
// unchanged, a negated pseudo code page for a host code set.
void zep_bas_init_filenamehandling(bas_core *core);
void zep_bas_set_filename_handling(bas_core *core, const char *text);
void zep_bas_finish_filename_handling_initialization(bas_core *core);
// The file-name parameter of an API call as a new UTF-8 name (freed by
// the caller); length 0 means NUL-terminated.
char *zep_bas_convert_filename_param(bas_core *core, const char *name, int length, int flags);
// A name the caller gives elsewhere (a resource entry): UTF-8, at most 1024
// bytes (BAS_E_SPECIFIED_FILE_NAME), not empty (BAS_E_PARAMETER_EMPTY with
// paramname).
char *zep_bas_convert_filename(bas_core *core, const char *name, size_t length,
                               const char *paramname, int flags);
// The same with an explicit encoding code (and code page for a host code
// set); -7 takes the core's handling, any other code becomes the handling.
// A name with a length and a UTF-16 mark is UTF-16.
char *zep_bas_convert_filename_ext(bas_core *core, const char *name, size_t length, const char *paramname,
                                   int encoding, int codepage, int flags);
namespace zep_bas_detail {
char *convert_filename_bytes(bas_core *core, const char *name, size_t length, const char *paramname, int flags);
}
// The name as the operating system takes it; the caller frees it.
char *zep_bas_get_char_filename(bas_core *core, const char *name);
char *zep_bas_get_native_filename(bas_core *core, const char *name);

#endif
