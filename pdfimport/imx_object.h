// The import object: root of what the PDF reader knows about one open
// document, its error block (4100-4702) and the error entry points that add
// the current document position to a message.
#ifndef ZEP_PDFIMPORT_IMX_OBJECT_H
#define ZEP_PDFIMPORT_IMX_OBJECT_H

#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pdfimport/imx_errnum.h"

struct bas_vtr;
struct imx_source;
struct imx_xref;
struct imx_fileloc;
struct imx_page;

extern "C" const bas_errtab imx_errors_block;

// Maps an object number to the number it gets in the output (object copier).
typedef int64_t (*imx_mapid_proc)(void *data, int64_t id, int64_t id2);
// The page parser's per-document context; the page parser fills the pair.
typedef void *(*imx_pctx_new_proc)(struct imx_object *imx);
typedef void (*imx_pctx_delete_proc)(void *pctx);

struct imx_object {
    bas_core *core;
    bas_bs scratch;
    imx_source *source;
    imx_xref *xref;
    int pagenums_loaded;
    int rawtext;
    bas_vtr *stm_lengths;
    bas_vtr *stm_repair_lengths;
    imx_mapid_proc mapid_proc;
    void *mapid_data;
    void *pctx;
    int64_t copy_id;
    void *cb_opaque;
    bas_intr *intr;  // the document's interrupt control, or null
    // null until the page parser provides them; nothing calls them before
    imx_pctx_new_proc pctx_new;
    imx_pctx_delete_proc pctx_delete;
    // Counts the changes of the page tree: page records freed (cache reset,
    // repair, deletion) and pages inserted. A record found for a page
    // number stays that page's while the count is unchanged.
    uint64_t page_tree_gen;
    // The last page found, for the next lookup of the same number while
    // page_tree_gen and the page-tree root are what they were.
    imx_page *last_page;
    int64_t last_page_root;
    uint64_t last_page_gen;
    int last_page_n;
};

imx_object *zep_imx_new(bas_core *core);
void zep_imx_delete(imx_object *imx);

// Error and warning with file name ($1) and location ($2); text3/text4 are
// $3/$4. Number -1 raises or issues the message already stored.
void zep_imx_set_errmsg(imx_object *imx, int errnum, const char *text3, const char *text4);
[[noreturn]] void zep_imx_error(imx_object *imx, int errnum, const char *text3, const char *text4);
void zep_imx_warning(imx_object *imx, int errnum, const char *text3, const char *text4);
// IMX_E_UNEXPECTED_END_DATA at the end of the data, else
// IMX_E_UNEXPECTED_TOKEN_FILE with the current token's text.
[[noreturn]] void zep_imx_unxtok(imx_object *imx);

// The location text ($2) of the current position into buf (at most 199
// characters); the file name ($1) is returned, "???" without a source.
const char *zep_imx_location_text(imx_object *imx, char *buf, size_t size);

int zep_imx_isnumber(int kind);
void zep_imx_logg_loc(imx_object *imx, const imx_fileloc *loc, const char *prefix, const char *suffix);
int zep_imx_str2nameid(const char *name);
int zep_imx_cmp_streamloc(int64_t a1, int64_t a2, int64_t b1, int64_t b2);
int zep_imx_pdf2string(bas_bs *out, const char *text, size_t length);
void zep_imx_register_mapid_proc(imx_object *imx, imx_mapid_proc proc, void *data);

// The sorted name table behind the name ids.
enum { IMX_NAME_COUNT = 391 };
extern const char *const imx_pdf_names[IMX_NAME_COUNT];

#endif
