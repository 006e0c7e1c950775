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

// The same over a file named by the caller, read with plain POSIX calls.
// Returns -1 when the file cannot be opened, with the reason set (not
// raised) as an open error; a read error raises 1056.
int zep_bas_read_textfile_path(bas_core *core, const char *path, int flags, char ***lines,
                               int *isutf8);

#endif
