// Reader of line-oriented text files (resource file, encodings, glyph
// lists, code lists): comments, blanks, continuation lines and escapes by
// one set of rules.
#ifndef ZEP_CORE_BAS_TEXTFILE_H
#define ZEP_CORE_BAS_TEXTFILE_H

#include <cstddef>

#include "core/bas_core.h"
#include "core/bas_file.h"

enum {
    BAS_TEXT_SUBST = 1,     // backslash sequences are substituted
    BAS_TEXT_NEWLINE = 2,   // a continuation backslash becomes a newline
    BAS_TEXT_HASHCOMM = 4   // comments start with '#' instead of '%'
};

// Physical line lengths: the reader splits longer lines.
enum { BAS_TEXT_LINEBUF = 1024 };

// One physical line into buf (at most n - 1 bytes, NUL-terminated, line end
// not stored); null at the end of the data.
char *zep_bas_fgetline(char *buf, int n, bas_file *file);

// All logical lines of the file from its current position to its end.
// Returns the count; *lines is null with none, else it is freed with
// zep_bas_cleanup_stringlist. Sets the file's UTF-8 flag from a leading
// byte-order mark.
int zep_bas_read_textfile(bas_core *core, bas_file *file, int flags, char ***lines);

// The same over a memory block; *isutf8 (when given) tells whether it began
// with a UTF-8 byte-order mark.
int zep_bas_read_textmem(bas_core *core, const char *data, size_t size, int flags, char ***lines,
                         int *isutf8);

// The same over a file found by name with zep_bas_fsearch_fopen (memfiles,
// the disk, the search path); flags may add BAS_FSEARCH_RESOURCE for a name
// that comes from a document. Returns -1 when it is not found, with the open
// message pending (not raised).
int zep_bas_read_textfile_path(bas_core *core, const char *name, const char *qualifier, int flags,
                               char ***lines, int *isutf8);

#endif
