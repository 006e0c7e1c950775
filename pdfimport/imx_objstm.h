// Object streams inside the reader: positioning at a compressed object or
// at a location inside its decoded stream (location type 2).
#ifndef ZEP_PDFIMPORT_IMX_OBJSTM_H
#define ZEP_PDFIMPORT_IMX_OBJSTM_H

#include <cstdint>

#include "pdfimport/imx_object.h"

namespace zep_bas_detail {

enum { IMX_COS_MAX_NESTING = 8 };

// Makes compressed object id current: its object stream is loaded (once; then served from the
// object cache) and the tokenizer reads the object's slice of the decoded data from offset, or
// from the object's start when offset is -1. The caller reads the first token.
// IMX_E_COS_ID_XREF or IMX_E_COS_ID_PDF for a bad object-stream number, IMX_E_PDF_FORMAT_ERROR
// for an index or offset outside the stream.
void imx_cos_position(imx_object *imx, int64_t id, int64_t offset);

}  // namespace zep_bas_detail

#endif
