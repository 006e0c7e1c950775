// Object-path queries over one open document: the query context, the
// evaluation engine and the getters through which the library reads PDF
// structure by path ("/Root/Pages/Count", "type:objects[%d]", ...).
//
// Results stay owned by the context: texts live in a ring of 20 buffers (a
// text stays valid while at most 19 further text-producing queries follow),
// streams in one buffer (valid until the next stream query). A caller inside
// the library that keeps a result across another query copies it first.
#ifndef ZEP_OPATH_OPX_OPATH_H
#define ZEP_OPATH_OPX_OPATH_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"

enum opath_mode { OPATH_MODE_MINIMUM = 0, OPATH_MODE_RESTRICTED = 1, OPATH_MODE_FULL = 2 };

enum opath_objtype : int {
    OPATH_NONE = -1,  // no value (quiet mode only)
    OPATH_NULL = 0,
    OPATH_BOOLEAN = 1,
    OPATH_NUMBER = 2,
    OPATH_NAME = 3,
    OPATH_STRING = 4,
    OPATH_ARRAY = 5,
    OPATH_DICT = 6,
    OPATH_STREAM = 7,
    OPATH_FSTREAM = 8,
    OPATH_CONTENTS = 9,  // engine only: a page's contents, reported as 7
    OPATH_COUNT = 10     // engine only: a collection's count, reported as 2
};

enum opath_request { OPATH_REQ_NUMBER = 0, OPATH_REQ_TEXT = 1, OPATH_REQ_STREAM = 2 };

enum opath_prefix { OPATH_PFX_NONE = 0, OPATH_PFX_LENGTH = 1, OPATH_PFX_OBJECTID = 2, OPATH_PFX_OPATHID = 3,
                    OPATH_PFX_TYPE = 4 };

enum opath_engine_flags {
    OPATH_F_ENFORCE = 1,
    OPATH_F_KEEPFILTER = 2,
    OPATH_F_CONVERT = 4,
    OPATH_F_QUIET = 8,
    OPATH_F_ARRAY = 16,
    OPATH_F_DICT = 32
};

enum { OPATH_RING_SIZE = 20, OPATH_WALK_NODES = 50, OPATH_MAX_PATH = 10000 };

struct opath_walk_node {
    int64_t id;  // -1 free
    imx_fileloc loc;  // the element at index (a dictionary's: its key)
    int64_t index;
    int dict;
    opath_walk_node *prev;
    opath_walk_node *next;
};

struct opath_result {
    int type;
    double number;
    const char *text;
    imx_fileloc location;
};

struct fnt_font;
struct imx_opath;
struct opath_pso_out;

// What the query engine, the pseudo objects and the font loader ask of the
// resource layer, which stands above them: the context's maker
// (zep_imx_opath_new, opx_opathctx.h) hands these down.
struct opath_res_hooks {
    // A resource collection of the document or of a page (zep_opath_hlres_path).
    int (*hlres_path)(imx_opath *ctx, const char *path, int prefix, const char *full_path, opath_pso_out *out);
    // "iccprofiles", the output intents' profile ids, and the profile table.
    void (*iccprofiles)(imx_opath *ctx, const char *rest, const char *full_path, opath_pso_out *out);
    int (*intent_profile)(imx_opath *ctx, const char *path, opath_pso_out *out);
    void (*icc_build)(imx_opath *ctx);
    void (*icc_delete)(imx_opath *ctx, void *icc);
    // A loaded font's metrics into its font resource (zep_imx_opath_set_font_data).
    void (*set_font_data)(imx_opath *ctx, int font_id, const fnt_font *font);
};

struct imx_opath {
    bas_core *core;
    imx_object *document;
    int owns_document;
    imx_doc_props *props;
    int mode;
    bas_bsrb *ring;
    // stream results: raw core memory so that reads go straight into it
    char *stream;
    size_t stream_len;
    size_t stream_cap;
    // a lower bound than the stream limit for the next loads (0: none); the
    // font loader sets it for font programs and CMaps
    size_t stream_max;
    // when not 0: the next loads stop after this many decoded bytes and keep
    // them, stream_cut_hit telling that the stream went on (the image output
    // reads a stream no further than the size it expects)
    size_t stream_cut;
    int stream_cut_hit;
    bas_bs scratch;
    void *rctx;  // resource context: none until the resources exist
    const opath_res_hooks *res;  // set by the maker, never null
    int engines;
    // opath ids of direct objects: id = base + index into the table; the
    // hash maps a location to its index so that one object keeps one id
    int64_t id_base;
    int64_t id_count;
    int64_t id_cap;
    imx_fileloc *id_table;
    int64_t *id_hash;  // id_hash_cap slots of table indexes, -1 empty
    int64_t id_hash_cap;
    imx_fileloc last_loc;
    opath_walk_node walk[OPATH_WALK_NODES];
    opath_walk_node *walk_head;
    unsigned artificial_names;
    void *pso;  // caches of the document pseudo objects (zq_opathpso.cpp)
    // test probe: element steps of the walk ring (tokens skipped)
    int64_t walk_steps;
    // Set for a document whose content the caller may not extract: every
    // query the library makes for the caller (ZEPML's, the image
    // functions'), not only the API's, obeys restricted mode, so that none
    // gives more than the object paths give. The queries that pseudo
    // objects make while answering one (depth above 1) stay internal.
    int enforce_all;
    int depth;  // queries under way
};

// The encryption facts binding decides on. Until decryption exists every
// opened document reports "not encrypted"; this is the one place to switch.
struct opath_access {
    int access;       // 0 no valid password, 1 user password, else full
    int algorithm;    // -1 undetermined or unsupported; 5, 6, 10, 12 public key
    int unsupported;  // the security handler is not supported
};
inline opath_access zep_imx_opath_access_of(imx_object *imx) {
    // filled by the decryption set-up when the document is opened
    const imx_doc_props *p = zep_imx_src_get_props(imx);
    return opath_access{p->access_mode, p->crypt_algorithm, p->unsupported_handler};
}

// ---------------------------------------------------------------------------
// Engine

void opath_do_get_obj(imx_opath *ctx, int mode, opath_result *result, int flags, const imx_fileloc *location,
                      const char *format, va_list args);
// Decryption on around the engine, restored on every exit.
void opath_get_obj(imx_opath *ctx, int mode, opath_result *result, int flags, const imx_fileloc *location,
                   const char *format, va_list args);
int64_t zep_imx_opath_getid(imx_opath *ctx);
int zep_imx_opath_go_object(imx_opath *ctx, const char *rest, int64_t id);
const char *zep_imx_opath_get_type_str(int code);
int zep_imx_opath_is_parsing_exception(bas_core *core);
int opath_get_obj_type(imx_opath *ctx, const imx_fileloc *location, int token, int check_stream);
size_t opath_load_stream(imx_opath *ctx, int istr_flags);
// All content streams of a page into the stream buffer; 0 without any.
size_t opath_load_contents(imx_opath *ctx, const struct imx_page *page);
// The expansion of a format into out (OPATH_MAX_PATH + 1 bytes); the length,
// raising IMX_E_PATH_LENGTH_EXCEEDS when it does not fit. Exposed for the
// tests.
size_t zep_opath_expand(imx_opath *ctx, char *out, const char *format, va_list args);

// Path helpers.
int zep_opath_res_lookup(const char *text);
int zep_opath_check_name(const char *text, size_t length, const char *name);
// The index at text ("[" sign digits "]"); an index above INT_MAX reads as
// INT64_MAX (past every end).
const char *zep_opath_get_idx(imx_object *imx, const char *text, int64_t *index, const char *path);
const char *zep_opath_get_restpath(imx_object *imx, const char *rest, int *objtype);

// ---------------------------------------------------------------------------
// Getters

double zep_imx_opath_getnum(imx_opath *ctx, const char *format, ...);
double zep_imx_opath_vgetnum(imx_opath *ctx, const char *format, va_list args);
double zep_imx_opath_get_locked_num(imx_opath *ctx, const imx_fileloc *location, const char *format, ...);
double zep_imx_opath_vgetnum_defaulted(imx_opath *ctx, const char *format, va_list args, double dflt);
double zep_imx_opath_getnum_defaulted(imx_opath *ctx, const char *format, double dflt, ...);
const char *zep_imx_opath_getstr(imx_opath *ctx, const char *format, ...);
const char *zep_imx_opath_vgetstr(imx_opath *ctx, int enforce, const char *format, va_list args);
const char *zep_imx_opath_get_locked_str(imx_opath *ctx, const imx_fileloc *location, const char *format, ...);
const char *zep_imx_opath_getstr_orig(imx_opath *ctx, const char *format, ...);
const char *zep_imx_opath_vgetstr_defaulted(imx_opath *ctx, const char *dflt, const char *format, va_list args);
const char *zep_imx_opath_getstr_defaulted(imx_opath *ctx, const char *dflt, const char *format, ...);
const char *zep_imx_opath_vgetstream(imx_opath *ctx, int *length, int enforce, const char *options,
                                     const char *format, va_list args);
const char *zep_imx_opath_getstream(imx_opath *ctx, int *length, const char *options, const char *format, ...);
// The buffer of the last stream query, handed to the caller when data is
// what that query gave (null otherwise): the caller frees it with
// zep_bas_free, and the next query starts a buffer of its own.
char *zep_imx_opath_take_stream(imx_opath *ctx, const char *data);

// The stream loads of a scope stop after max decoded bytes (stream_cut);
// the previous cut comes back on every way out. A caller that must hold a
// stream whole reads it under its own bound and looks at stream_cut_hit.
struct opath_stream_cut {
    imx_opath *ctx;
    size_t before;
    opath_stream_cut(imx_opath *c, size_t max) : ctx(c), before(c->stream_cut) { c->stream_cut = max ? max : 1; }
    ~opath_stream_cut() { ctx->stream_cut = before; }
    opath_stream_cut(const opath_stream_cut &) = delete;
    opath_stream_cut &operator=(const opath_stream_cut &) = delete;
};

struct opath_arrayref {
    int64_t id;
    int type;
    imx_fileloc location;
};
struct opath_dictref {
    char *key;
    int64_t id;
    int type;
    imx_fileloc location;
};
extern const bas_ced opath_arrayref_ced;
extern const bas_ced opath_dictref_ced;
// An array element with the value of a number (direct or referenced) read
// in the same pass: long number arrays (/W, /Widths) need no query per
// element.
struct opath_numref {
    int type;
    double number;  // OPATH_NUMBER only
    imx_fileloc location;
};
extern const bas_ced opath_numref_ced;

int zep_imx_opath_getnum_array(imx_opath *ctx, int count, double *values, const char *format, ...);
int zep_imx_opath_vgetnum_array(imx_opath *ctx, int count, double *values, const char *format, va_list args);
int zep_imx_opath_getref_array(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format, ...);
int zep_imx_opath_vgetref_array(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format,
                                va_list args);
int zep_imx_opath_getref_locked_array(imx_opath *ctx, const imx_fileloc *location, bas_vtr *vector,
                                      int check_stream, const char *format, ...);
// The elements of the array at location (null: the last location), or of
// the array a path names; 1 when there was an array.
int zep_imx_opath_getnumref_locked_array(imx_opath *ctx, const imx_fileloc *location, bas_vtr *vector);
int zep_imx_opath_getnumref_array(imx_opath *ctx, bas_vtr *vector, const char *format, ...);
int zep_imx_opath_vgetref_dict(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format, ...);
int zep_imx_opath_getref_dict(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format,
                              va_list args);
void zep_imx_opath_getref_dict_release(imx_opath *ctx, bas_vtr *vector);
opath_dictref *zep_imx_opath_getref_dict_find(imx_opath *ctx, bas_vtr *vector, const char *key);
const char *zep_imx_opath_get_ftype4_prog(imx_opath *ctx, const char *path, int *length);
int64_t zep_imx_opath_get_indirect_obj_id(imx_opath *ctx, const char *base, const char *key);
int64_t zep_imx_opath_get_indirect_obj_id2(imx_opath *ctx, const char *path);

#endif
