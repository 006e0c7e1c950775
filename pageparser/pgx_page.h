// Pages of the content parser: one open content stream (page contents or an
// appearance stream) with the Form XObjects, patterns and transparency
// groups entered above it, each level with its own parser and resources.
// The caller pulls instructions from the innermost level; the end of a
// nested level comes back as PGX_TOK_LEVEL_END, the end of the bottom level
// as PGX_TOK_EOF.
#ifndef ZEP_PAGEPARSER_PGX_PAGE_H
#define ZEP_PAGEPARSER_PGX_PAGE_H

#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pageparser/pgx_parse.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_source.h"

enum pgx_res_category : int {
    PGX_RES_COLORSPACE = 0,
    PGX_RES_EXTGSTATE = 1,
    PGX_RES_FONT = 2,
    PGX_RES_XOBJECT = 3,
    PGX_RES_PATTERN = 4,
    PGX_RES_PROPERTIES = 5,
    PGX_RES_SHADING = 6,
    PGX_RES_DO_XOBJECT = 7,  // the table Do looks names up in
    PGX_RES_NCATEGORIES = 8
};

enum pgx_origin : unsigned char {
    PGX_ORIGIN_CONTENTS = 0,
    PGX_ORIGIN_ANNOTATION = 1,
    PGX_ORIGIN_PATTERN = 2,
    PGX_ORIGIN_GROUP = 3
};

// Results of zep_pgx_page_get_xobj_type and zep_pgx_page_enter_xobj.
enum pgx_xobj_type : int {
    PGX_XOBJ_UNOPENED = -1,  // enter only: the stream cannot be opened
    PGX_XOBJ_IMAGE = 0,
    PGX_XOBJ_FORM = 1,
    PGX_XOBJ_OTHER = 2  // not found, or another subtype
};

enum : int {
    PGX_MAX_LEVELS = 50,
    // nested-level entries of one page; past it every entry fails as the
    // depth limit does, so forms that draw the next one twice stay linear
    PGX_ENTRY_BUDGET = 50000,
    // glyphs shown inside forms on one page; past it no further form is
    // entered (as past the entry budget): forms drawn over one another
    // thousands of times would otherwise cost the word finder a record
    // per copy
    PGX_FORM_GLYPH_BUDGET = 200000
};

struct res_descr {
    char *name;  // owned
    imx_fileloc loc;
};

struct pgx_resources {
    imx_fileloc loc;  // of the Resources dictionary; invalid when none
    bas_vtr *table[PGX_RES_NCATEGORIES];  // of res_descr, sorted; null until built
    imx_fileloc catloc[PGX_RES_NCATEGORIES];
};

// The parse context of one document: what pages share.
struct pgx_pctx {
    bas_core *core;
    pgx_resources *shared;  // the first page's resources, reused by every
                            // stream whose resources lie at the same place
};

struct pgx_level {
    pgx_prs *prs;
    pgx_resources *res;  // the context's shared record or one of the page's
    unsigned char origin;
    bool pattern_ancestor;
    void *stream;  // the form or pattern read at this level (page-owned), or null
};

struct pgx_page {
    imx_object *imx;
    pgx_pctx *pctx;
    pgx_token tok;
    int level;  // -1 once the bottom level has ended
    // the page's own resources: lookups after the content has ended (the
    // colour spaces a finished page still registers) go there
    pgx_resources *bottom_res;
    bool implicit_cs;
    uint64_t entries;  // nested levels entered so far
    uint64_t form_glyphs;  // glyphs shown inside forms so far
    bool budget_spent; // the entry budget was reported: further entries are passed over quietly
    bool depth_reported; // the depth limit was reported: entries at it are passed over quietly
    bool names_only;     // every level's parser keeps name and number operands only
    // what the page learnt of its resources dictionaries and of the streams
    // it entered, kept until it is deleted: a form drawn many times is read
    // from the file once (up to a size) and its resources once
    bas_avl *records;  // pgx_resources by location
    bas_avl *streams;  // entered streams by location (zx_page.cpp)
    uint64_t cached_bytes;
    // parsers of ended levels, started again for the next entry
    pgx_prs *spare[PGX_MAX_LEVELS];
    int nspare;
    // after a caught error: where it happened, so that an error that does
    // not move the input ends the level instead of repeating
    bool err_pending;
    long err_obj;
    uint64_t err_pos;
    pgx_level levels[PGX_MAX_LEVELS];
};

// The context of an import object: made with its source and deleted with it
// (the object's hook pair; zep_pgx_bind_imx installs them).
pgx_pctx *zep_pgx_pctx_new(imx_object *imx);
void zep_pgx_pctx_delete(pgx_pctx *pctx);
// Installs the hook pair on an import object and makes its context when the
// source exists already. What the document binding calls, together with
// zep_pgx_register_errtab; the page functions call it when it was not.
void zep_pgx_bind_imx(imx_object *imx);

// A page over the content stream(s) at contents with the resources at
// resources (invalid: none); null when there are no contents.
// PGX_E_UNSUPPORTED_FILTER when a part has a filter that cannot be decoded.
pgx_page *zep_pgx_contents_new(imx_object *imx, const imx_fileloc *contents, const imx_fileloc *resources);
pgx_page *zep_pgx_page_new(imx_object *imx, const imx_page *page);
void zep_pgx_page_delete(pgx_page *page);

pgx_token zep_pgx_page_get_instr(pgx_page *page);
// For a reader that uses only the name and number operands (the resource
// walks): the page's parsers, now and at every level entered, pass over
// the text of strings, arrays and dictionaries. Instructions, operand kinds
// and counts, errors and recovery stay those of the full parse.
void zep_pgx_page_set_names_only(pgx_page *page);

// Operands of the current instruction, on the current level's parser.
int zep_pgx_page_argc(pgx_page *page);
pgx_token zep_pgx_page_type(pgx_page *page, int i);
int zep_pgx_page_ival(pgx_page *page, int i);
double zep_pgx_page_rval(pgx_page *page, int i);
bas_bs *zep_pgx_page_sval(pgx_page *page, int i);
const char *zep_pgx_page_cptr(pgx_page *page, int i);
// The location held by an operand of kind PGX_TOK_LOCATION.
imx_fileloc zep_pgx_page_locval(pgx_page *page, int i);
pgx_scn *zep_pgx_page_scanner(pgx_page *page);

// The index of name in the category's table of the current level, with the
// source positioned at the resource's value; -1 when there is none (warning
// PGX_E_RESOURCE_NOT_FOUND, but not for names beginning with "Default" while
// the level has resources).
int zep_pgx_page_goto_res(pgx_page *page, int category, const char *name);

// The current instruction must be Do.
int zep_pgx_page_get_xobj_type(pgx_page *page);
// Enters a Form XObject: the one at xobj when given, else the one the
// current Do names. out (optional) receives the XObject's location.
int zep_pgx_page_enter_xobj(pgx_page *page, const imx_fileloc *xobj, imx_fileloc *out);
// The current instruction must be gs; the source is on the group's XObject.
int zep_pgx_page_enter_gstate_form_xobj(pgx_page *page);
// For a current scn or SCN the pattern its last operand names, otherwise
// the one at location.
void zep_pgx_page_enter_pattern(pgx_page *page, const imx_fileloc *location);

bool zep_pgx_page_get_implicit_cs(const pgx_page *page);
void zep_pgx_page_unset_implicit_cs(pgx_page *page);

void zep_pgx_page_origin_track(pgx_page *page, int kind);
int zep_pgx_page_origin_get(const pgx_page *page);
bool zep_pgx_page_origin_get_pattern_ancestor(const pgx_page *page);

#endif
