// Document slots: opening, closing and the accessors other parts use.
#ifndef ZEP_ENGINE_ZEP_DOCUMENT_H
#define ZEP_ENGINE_ZEP_DOCUMENT_H

#include "engine/zep_object.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_source.h"

struct bas_vtr;

int zep_open_document_impl(ZEP *p, const char *filename, int len, const char *optlist);
// interruptproc may be null.
int zep_open_document_callback_impl(ZEP *p, void *opaque, long long filesize, zep_readproc readproc,
                                    zep_seekproc seekproc, zep_interruptproc interruptproc, const char *optlist);
void zep_close_document_impl(ZEP *p, int doc);
// Handle deletion: every open document is released; never raises.
void zep_close_all_documents(ZEP *p);
// Handle deletion: the slot records themselves.
void zep_free_slot_records(ZEP *p);

// With requiredmode full: ZEP_E_WRONG_MISSING_PASSWORD,
// ZEP_E_DOCUMENT_REQUIRES_MASTER, ZEP_E_DOCUMENT_ENCRYPTED_UNSUPPORTED (or the
// error the opening left); otherwise only the restricted flag is decided.
void zep_doc_access_decision(bas_core *core, const imx_doc_props *props, int required, int *restricted);

// The stop requested by the client's interrupt procedure:
// BAS_E_INTR_PAGE_CALLBACK or BAS_E_INTR_CALLBACK.
void zep_intr_callback_report(bas_core *core, bas_intr *intr, int reason);
// Record the document or page being worked on in the core's and the
// document's interrupt controls, so that reports name them.
void zep_intr_set_doc(ZEP *p, int doc);
void zep_intr_set_page(ZEP *p, int page);

// Accessors; each raises ZEP_E_DOC_HANDLE for a bad handle. A restricted
// document has no font settings or page parser context: those give null.
zep_document_slot *zep_get_doc(ZEP *p, int doc);
imx_opath *zep_doc_opath(ZEP *p, int doc);
// "<unknown>" for a bad handle or a file without name; never raises.
const char *zep_doc_filename(ZEP *p, int doc);
bas_vtr *zep_get_font_stack(ZEP *p, int doc);
bas_vtr *zep_get_text_color_stack(ZEP *p, int doc);
bas_vtr *zep_get_color_stack(ZEP *p, int doc);

// Internal separators U+FDD0 + n and their document values.
int zep_get_intern_separator(int n);
// 0 outside U+FDD0..U+FDD4; 2 with CR LF in out[0..1]; 1 with out[0] set;
// -1 for remove.
int zep_map_intern_separator(ZEP *p, int doc, int c, uint16_t *out);

// The ZEPML writer, which sits above the engine, hands its open and close
// over once, before any handle exists; without it an open with zepml
// answers that the output is not available.
struct zep_xml_face {
    int (*open)(ZEP *p, int doc, int engines, const char *docoptions, const char *zepmloptions,
                const char *filename);
    void (*close)(ZEP *p, int doc);
};
void zep_set_xml_face(const zep_xml_face *face);

// The handle's document lists (word finder); never raises.
void zep_release_doc_lists(ZEP *p);

// Logs the fonts of a document (logging class opath).
void zep_logg_fontlist(ZEP *p, int doc);

namespace zep_bas_detail {
// Called at the end of every close step (1..10) inside the step's frame;
// tests put in a probe that raises. Null in normal use.
extern void (*close_step_probe)(bas_core *core, int step);
}  // namespace zep_bas_detail

#endif
