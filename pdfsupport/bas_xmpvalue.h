// Single XMP values: DocInfo entries, date stamps, history events, and the
// XML names made from custom DocInfo keys.
#ifndef ZEP_PDFSUPPORT_BAS_XMPVALUE_H
#define ZEP_PDFSUPPORT_BAS_XMPVALUE_H

#include <cstddef>
#include <cstdint>

#include "pdfsupport/bas_xmp.h"

// Inserts one property value under the prefix (none: the pdfx schema, as a
// DocInfo value); attrs is a blank-separated list of name="value" pairs.
void zep_bas_xmp_add_value_to_packet(bas_xmp_packet *packet, uint32_t mode, const char *prefix,
                                     const char *key, const char *value, const char *attrs);
// Inserts a DocInfo entry; custom keys go to the pdfx schema. dupflags are
// those of zep_bas_strdup_ext_c for the working copies.
void zep_bas_xmp_add_DocInfo2metadata(bas_core *core, bas_xmp_packet *packet, uint32_t mode,
                                      const char *key, const char *value, int dupflags);
// A valid XML name from a custom key: characters XML names cannot hold
// become U+2182 and four hexadecimal digits. *out is core-allocated.
void zep_bas_xml_validate_key(bas_core *core, const char *key, size_t length, char **out);
// Error BAS_E_INVALID_CHARACTER_CUSTOM for the first byte that a custom key
// may not hold.
void zep_bas_xmp_check_key(bas_core *core, const char *key, size_t length);
// Appends one event to xmpMM:History (parameters may be null).
void zep_bas_xmp_add_xmpMM_history_entry(bas_xmp_packet *packet, int count, uint32_t mode,
                                         const char *action, const char *agent,
                                         const char *parameters);

#endif
