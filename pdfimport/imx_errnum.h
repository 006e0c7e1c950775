// Names of the PDF reader's error numbers (4100 to 4702); rows and names
// come from one list.
#ifndef ZEP_PDFIMPORT_IMX_ERRNUM_H
#define ZEP_PDFIMPORT_IMX_ERRNUM_H

enum imx_errnum : int {
#define IMX_ERR(name, num, nparms, msg) IMX_E_##name = num,
#include "pdfimport/zq_errtab.def"
#undef IMX_ERR
};

#endif
