// PDF function objects read through object paths into the core's function
// record (types 0, 2 and 4), for the tint transforms of colour spaces.
#ifndef ZEP_PDFIMPORT_IMX_FUNC_H
#define ZEP_PDFIMPORT_IMX_FUNC_H

#include "opath/opx_opath.h"
#include "pdfsupport/bas_func.h"

// Sampled functions with more inputs than this give no function: the
// evaluation cost and the Size product grow with every input.
enum { IMX_FUNC_MAX_SAMPLED_INPUTS = 16 };

// A function ready for evaluation, or null (logged, and a warning for a
// broken object). Only the core's fatal errors pass on.
bas_function *zep_imx_func_parse_function(imx_opath *ctx, const char *path);
// 0, 2, 3 or 4; -1 when FunctionType is not a number or another value.
int zep_imx_func_get_function_type(imx_opath *ctx, const char *path);

#endif
