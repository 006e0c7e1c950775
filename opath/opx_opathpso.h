// Document pseudo objects of object paths: the document's properties and
// encryption facts, pages[N] with inheritance, and page labels. The engine
// dispatches to these; each fills an opath_pso_out that says whether the
// answer is a computed value, a pseudo collection or a PDF object on which
// the source now stands.
#ifndef ZEP_OPATH_OPX_OPATHPSO_H
#define ZEP_OPATH_OPX_OPATHPSO_H

#include <cstdint>

#include "opath/opx_opath.h"

struct opath_pso_out {
    int type = -1;        // computed value (or collection) of this opath type; -1 none
    double number = 0;
    const char *text = nullptr;
    int token = -1;       // type -1: the token the source stands on, -1 nothing (null)
    int64_t count = -1;   // >= 0: a pseudo collection of kind type with this count
    int released = 0;     // restricted mode delivers strings and streams when extraction is permitted
    int docdata = 0;      // a computed value that carries strings or stream data of the document
    int contents_page = -1;  // type OPATH_CONTENTS: the page index whose contents are asked for
};

// Hostile-input bounds of the walks and of label texts.
enum : int {
    OPATH_NUMTREE_MAX_DEPTH = 64,      // number-tree levels followed
    OPATH_NUMTREE_MAX_ENTRIES = 1000000,
    OPATH_LABEL_MAX_LETTERS = 1000,    // /S /A, /a: longer labels become decimal
    OPATH_LABEL_MAX_ROMAN = 100000,    // /S /R, /r: larger numbers become decimal
    OPATH_NAMETREE_MAX_DEPTH = 1000,
    OPATH_NAMETREE_MAX_ENTRIES = 10000000,
    OPATH_BEADS_MAX = 10000000,
    OPATH_FIELD_MAX_LEVEL = 50         // nested form fields followed
};

// Document-level names ("filename", "encrypt/noprint", "tagged" ...): 1 when
// path is one of them (out filled), else 0. full: the query mode is above
// minimum, so that the restricted names are recognised.
int zep_opath_pso_document(imx_opath *ctx, const char *path, int full, opath_pso_out *out);
// What "type:pages[index]/Rotate" and "pages[index]/Rotate" give together:
// the page's /Rotate when it has one of number type, else 0. Read from the
// page record, without building and parsing a path (asked for every page).
double zep_imx_opath_page_rotate(imx_opath *ctx, int index);
// "pages" and below: rest is the text behind "pages"; prefix the path's.
void zep_opath_pso_pages(imx_opath *ctx, const char *rest, int prefix, const char *path, opath_pso_out *out);
// The label of page index n (0-based) in a ring buffer; *prefixed (when
// given) tells whether a /P prefix of the document is part of it.
const char *zep_opath_pso_page_label(imx_opath *ctx, int n, int *prefixed = nullptr);
// "names/AP" ... "names/URLS" and below: 1 when path names one of the
// trees (out filled), else 0. full_path is the path for error messages.
int zep_opath_pso_names(imx_opath *ctx, const char *path, const char *full_path, opath_pso_out *out);
// "bookmarks" and below: rest is the text behind "bookmarks".
void zep_opath_pso_bookmarks(imx_opath *ctx, const char *rest, const char *full_path, opath_pso_out *out);
// "articles" and below: rest is the text behind "articles".
void zep_opath_pso_articles(imx_opath *ctx, const char *rest, const char *full_path, opath_pso_out *out);
// "fields" and "signaturefields" and below: rest is the text behind the
// name; signatures: 1 for "signaturefields".
void zep_opath_pso_fields(imx_opath *ctx, const char *rest, int signatures, const char *full_path,
                          opath_pso_out *out);
// pages[N]/fields and below (page index n, page object id); rest is the
// text behind "fields".
void zep_opath_pso_page_fields(imx_opath *ctx, int n, int64_t page_id, const char *rest, const char *full_path,
                               opath_pso_out *out);
// The engine's one entry for fields, signature fields, ICC profiles and
// the output intents' profile ids: 1 when path was answered (out filled).
// A list of count elements addressed by rest: the list itself (its length)
// when rest is empty, else the index of element [i] with *after on what
// follows it; -1 when rest names no element (the answer is then null).
int64_t zep_opath_pso_list_element(imx_object *imx, const char *rest, int64_t count, const char *full_path,
                                   opath_pso_out *out, const char **after);
int zep_opath_pso_forms_icc(imx_opath *ctx, const char *path, const char *full_path, opath_pso_out *out);
// The caches of form fields and ICC profiles (zq_opathfld.cpp, zq_opathicc.cpp
// through opath_res_hooks).
void zep_opath_fields_delete(imx_opath *ctx, void *fields);
void **zep_opath_pso_fields_slot(imx_opath *ctx);
void **zep_opath_pso_icc_slot(imx_opath *ctx);
// Frees the caches; called by zep_imx_opath_delete.
void zep_opath_pso_delete(imx_opath *ctx);

#endif
