// PDF version codes (100 x major + 10 x minor; 171-181 are 1.7 with Adobe
// extension levels 1-11, 200 is 2.0) and the conformance codes of the PDF
// subset standards, with their texts.
#ifndef ZEP_PDFSUPPORT_BAS_PDFVERSION_H
#define ZEP_PDFSUPPORT_BAS_PDFVERSION_H

#include <cstddef>

#include "core/bas_core.h"
#include "core/bas_optparse.h"

typedef int bas_pdf_version;

extern const bas_keyword bas_compatibility_keylist[];
// (from, to) pairs ending with BAS_KEY_NOTFOUND: extension levels the writer
// does not produce and the level that replaces each.
extern const int bas_compatibility_map[];

extern const bas_keyword bas_pdfa_keylist[];
extern const bas_keyword bas_pdfx_keylist[];
extern const bas_keyword bas_pdfvt_keylist[];
extern const bas_keyword bas_pdfe_keylist[];
extern const bas_keyword bas_pdfua_keylist[];
extern const bas_keyword bas_pdfvcr_keylist[];

// The two-digit version (17 for 1.7 with any extension level, 20 for 2.0).
int zep_bas_get_pdf_version(bas_pdf_version code);
int zep_bas_get_pdf_extensionlevel(bas_pdf_version code);
// The code's text, or "Unknown PDF version".
const char *zep_bas_get_pdf_fullversion(bas_pdf_version code);
// "1.7" and a level of 3 give 173; 0 when the first or third character is no
// digit or the text is shorter than three characters.
bas_pdf_version zep_bas_set_fullversion(const char *text, int extlevel);

// The text of a conformance code ("none" for 0), or null.
const char *zep_bas_get_pdfa_identifier(int code);
const char *zep_bas_get_pdfx_identifier(int code);
const char *zep_bas_get_pdfvt_identifier(int code);
const char *zep_bas_get_pdfe_identifier(int code);
const char *zep_bas_get_pdfua_identifier(int code);
const char *zep_bas_get_pdfvcr_identifier(int code);

// Versions a PDF writer produces.
int zep_bas_is_version_supported(bas_pdf_version code);
bas_pdf_version zep_bas_to_supported_version(bas_pdf_version code);

enum { BAS_BASEVERSION_SIZE = 8 };
// Writes "%d.%d" of the two-digit version into buf and returns it.
const char *zep_bas_get_pdf_baseversion(bas_core *core, char (&buf)[BAS_BASEVERSION_SIZE],
                                        bas_pdf_version code);

// The values of the PDF/A identification schema for a PDF/A code 1 to 11
// (part, conformance, revision; null where the code has none); any other
// code raises 1926.
void zep_bas_map_pdfa_identifier(bas_core *core, int code, const char **part,
                                 const char **conformance, const char **revision);

#endif
