// Making byte text safe for XML 1.0 output: the five special characters
// become entity references, and everything XML 1.0 cannot carry (control
// characters other than tab, line feed and carriage return, ill-formed UTF-8,
// U+FFFE and U+FFFF) becomes "&#xFFFD;", so every output is well-formed as
// element content and as attribute value.
#ifndef ZEP_PDFSUPPORT_BAS_XMLESC_H
#define ZEP_PDFSUPPORT_BAS_XMLESC_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_optparse.h"

struct bas_bs;
struct bas_file;

// Escape flags. Forbidden characters are replaced whether replace_invalid is
// set or not; the bit is kept for callers that pass it.
enum : uint32_t {
    BAS_XML_REPLACE_INVALID = 0x40000000u,
    BAS_XML_ESCAPE_NEWLINES = 0x80000000u
};

// Character code to entity reference: & ' > < ".
extern const bas_keyword bas_escentities_keylist[];

// Appends at most length bytes of text (less at a NUL) to s, escaped; a
// length of 0 or less appends nothing.
void zep_bas_xml_validate_text(bas_bs *s, const char *text, ptrdiff_t length, uint32_t flags);

// Empties s, appends the escaped text (line feeds and carriage returns
// unchanged) and returns s's contents, valid until s changes.
const char *zep_bas_xml_validate_text_buff(bas_bs *s, const char *text);

// Escapes the core-allocated text *text; *text is replaced by a new block
// when anything changes (and stays valid when that allocation fails).
// Returns 1 when anything was replaced, else 0.
int zep_bas_xml_escape_value(bas_core *core, char **text, uint32_t flags);

// Writes each byte as two upper-case hexadecimal digits.
void zep_bas_xml_output_hexstring(bas_core *core, bas_file *file, const void *bytes, size_t count);

#endif
