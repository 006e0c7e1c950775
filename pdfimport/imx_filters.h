// Between the stream chain and its decoding stages (not for other callers).
#ifndef ZEP_PDFIMPORT_IMX_FILTERS_H
#define ZEP_PDFIMPORT_IMX_FILTERS_H

#include "pdfimport/imx_istream.h"

namespace zep_bas_detail {

// Sets kind, procedures, block size and state of a zeroed stage whose next
// is set. On a raise the stage holds nothing that its close would miss.
// dict: the stream dictionary, or null.
void imx_filter_setup(imx_istream *s, uint32_t kind, const imx_decodeparms *dp, const imx_fileloc *dict);

// The image stages (DCT, CCITT, JPX) over their decoders. Each reads what it
// needs of the dictionary and puts the tokenizer back where it was.
void imx_setup_dct(imx_istream *s, const imx_fileloc *dict);
void imx_setup_ccitt(imx_istream *s, const imx_decodeparms *dp, const imx_fileloc *dict);
void imx_setup_jpx(imx_istream *s, const imx_fileloc *dict);

// A close procedure that releases only the stage below.
void imx_close_next(imx_istream *s);

}  // namespace zep_bas_detail

#endif
