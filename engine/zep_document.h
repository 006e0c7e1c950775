// Document slots: opening, closing and the accessors other parts use.
#ifndef ZEP_ENGINE_ZEP_DOCUMENT_H
#define ZEP_ENGINE_ZEP_DOCUMENT_H

#include "engine/zep_object.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_source.h"

struct imx_opath;

int zep_open_document_impl(ZEP *p, const char *filename, int len, const char *optlist);
// interruptproc may be null.
int zep_open_document_callback_impl(ZEP *p, void *opaque, long long filesize, zep_readproc readproc,
                                    zep_seekproc seekproc, zep_interruptproc interruptproc, const char *optlist);
void zep_close_document_impl(ZEP *p, int doc);
// Handle deletion: every open document is released; never raises.
void zep_close_all_documents(ZEP *p);

// With requiredmode full: 8104, 8106, 8108 (or the error the opening left);
// otherwise only the restricted flag is decided.
void zep_doc_access_decision(bas_core *core, const imx_doc_props *props, int required, int *restricted);

// The stop requested by the client's interrupt procedure: 1083 or 1085.
void zep_intr_callback_report(bas_core *core, bas_intr *intr, int reason);

// 8100 for a bad handle.
imx_opath *zep_doc_opath(ZEP *p, int doc);
const char *zep_doc_filename(ZEP *p, int doc);

#endif
