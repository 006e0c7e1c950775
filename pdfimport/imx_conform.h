// Conformance with the ISO subsets PDF/A, /X, /E, /UA, /VT and /VCR as the
// document declares it (XMP metadata, and /Info for older PDF/X), detected
// once per document and cached in the source. Code 0: none declared.
#ifndef ZEP_PDFIMPORT_IMX_CONFORM_H
#define ZEP_PDFIMPORT_IMX_CONFORM_H

#include "pdfimport/imx_object.h"
#include "pdfsupport/bas_xmp.h"

void zep_imx_src_get_pdfa(imx_object *imx, int *code);
void zep_imx_src_get_pdfx(imx_object *imx, int *code);
void zep_imx_src_get_pdfe(imx_object *imx, int *code);
void zep_imx_src_get_pdfua(imx_object *imx, int *code);
void zep_imx_src_get_pdfvt(imx_object *imx, int *code);
void zep_imx_src_get_pdfvcr(imx_object *imx, int *code);

// The parsed /Root/Metadata packet (the caller frees it with
// zep_bas_xmp_delete_packet), or null; damaged metadata gives a warning.
bas_xmp_packet *imx_get_document_xmp_packet(imx_object *imx);

#endif
