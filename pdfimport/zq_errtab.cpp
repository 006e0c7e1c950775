// The PDF reader's error rows (4100 to 4702), ascending.
#include "pdfimport/imx_object.h"

namespace {

// Builds the error rows by expanding each list entry through a macro, and exports them with their
// count beside an array of names.
const bas_error_info rows[] = {
#define IMX_ERR(name, num, nparms, msg) {nparms, num, msg},
#include "pdfimport/zq_errtab.def"
#undef IMX_ERR
};

}  // namespace

extern "C" const bas_errtab imx_errors_block = {static_cast<int>(sizeof rows / sizeof rows[0]), rows};

const char *const imx_pdf_names[IMX_NAME_COUNT] = {
#include "generated/pdfimport/zq_names.inc"
};
