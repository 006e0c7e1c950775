// Navigation over an open document: file locations, positioning at objects,
// following references, skipping values, the typed value readers with the
// dictionary, array and path lookups, in-memory objects, and the object
// cache slots of the cross-reference entries.
//
// Consuming readers leave the source on the token behind what they
// consumed, so that reads chain.
#ifndef ZEP_PDFIMPORT_IMX_NAV_H
#define ZEP_PDFIMPORT_IMX_NAV_H

#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "core/bas_string.h"
#include "pdfimport/imx_source.h"

// ---------------------------------------------------------------------------
// Opening

// The opening procedure on an attached source: header, "startxref", the
// newest trailer, the cross-reference chain, the decryption set-up with
// the password and the catalog. Repair mode 2 reads the chain as it is;
// mode 1 does too and rebuilds the table by scanning when that fails;
// mode 0 always rebuilds.
void zep_imx_init_source(imx_object *imx, const char *password, int repair);
// An object is not where the table says (errnum IMX_E_INTEGER_VALUE_EXPECTED,
// IMX_E_TOKEN_OBJ_EXPECTED or IMX_E_EXPECTED_OBJECT_BUT): in repair mode 1 the
// table is rebuilt once per document and 1 returned (the caller positions
// again); otherwise 0 and the caller raises.
int zep_imx_src_retry_rebuild(imx_object *imx, int errnum);

// ---------------------------------------------------------------------------
// Locations

int zep_imx_src_set_loc(imx_object *imx, const imx_fileloc *loc);
int zep_imx_src_loc_valid(const imx_fileloc *loc);
void zep_imx_src_loc_reset(imx_fileloc *loc);
void zep_imx_src_make_type1_loc(imx_fileloc *loc, int64_t id, int64_t offset);
// Equal when types, ids and offsets agree; the indirect flag is ignored.
int zep_imx_src_equ_loc(const imx_fileloc *a, const imx_fileloc *b);
// The vector form: non-zero when the two differ.
int zep_imx_src_vtr_loc_equ(const void *a, const void *b);
int64_t zep_imx_src_loc_get_id(imx_object *imx, const imx_fileloc *loc);
const bas_ced *zep_imx_fileloc_ced();

// ---------------------------------------------------------------------------
// Objects

// 1 on the first token of object n's value; 0 (and a null token) when the
// object does not exist.
int zep_imx_src_goto_obj(imx_object *imx, int64_t n);
// Follows references from the current token (at most 100 steps). With
// after, the location of the token behind the current value is stored first.
void zep_imx_src_deref(imx_object *imx, imx_fileloc *after);
int64_t zep_imx_src_curr_id2(imx_object *imx);
void zep_imx_src_go_trailer(imx_object *imx);
int zep_imx_src_go_info(imx_object *imx);
void zep_imx_src_go_root(imx_object *imx);
void zep_imx_src_go_pages(imx_object *imx);
int zep_imx_src_get_pages_id(imx_object *imx);
int zep_imx_src_go_encrypt(imx_object *imx);

void zep_imx_src_redir(imx_object *imx, int64_t n, int64_t target);
void zep_imx_src_activate_redir(imx_object *imx);
void zep_imx_src_exclude(imx_object *imx, int64_t n);
int zep_imx_src_is_excl(imx_object *imx, int64_t n);

// ---------------------------------------------------------------------------
// Skipping

void zep_imx_src_skip_obj(imx_object *imx, imx_fileloc *out);
void zep_imx_src_skip_entry(imx_object *imx);
// The rest of a dictionary or array whose opening token is current; the
// source ends on the closing token.
void zep_imx_src_skip_dict(imx_object *imx);
void zep_imx_src_skip_array(imx_object *imx);
// Scans stream data (positioned behind the end of line after "stream") up
// to "endstream" and returns the data length; id >= 0 records it in the
// repaired-length vector. The source stays behind "endstream".
int64_t zep_imx_src_skip_stream(imx_object *imx, int64_t id);
namespace zep_bas_detail {
// The same scan without an error: -1 when the data ends before "endstream"
// (nothing recorded then).
int64_t imx_scan_endstream(imx_object *imx, int64_t id);
// Whether a token of this kind is (the start of) a value.
inline bool imx_value_token(int kind) {
    switch (kind) {
    case IMX_TK_INTEGER: case IMX_TK_REAL: case IMX_TK_STRING: case IMX_TK_NAME: case IMX_TK_ARRAY_BEGIN:
    case IMX_TK_DICT_BEGIN: case IMX_TK_FALSE: case IMX_TK_NULL: case IMX_TK_REF: case IMX_TK_TRUE:
        return true;
    default:
        return false;
    }
}
// Keywords and the end of the data, which no dictionary or array runs across.
inline bool imx_ends_object(int kind) {
    switch (kind) {
    case IMX_TK_EOF: case IMX_TK_ENDOBJ: case IMX_TK_ENDSTREAM: case IMX_TK_OBJ: case IMX_TK_STARTXREF:
    case IMX_TK_STREAM: case IMX_TK_TRAILER: case IMX_TK_XREF:
        return true;
    default:
        return false;
    }
}
// Whether the object header whose first token is the current one opens a
// cross-reference stream ("N G obj <<" with /Type /XRef); true sets id to
// its object number and dict to the location of its dictionary.
bool imx_xref_stream_here(imx_object *imx, int64_t *id, imx_fileloc *dict);
// The trailer dictionary at `at`, or, when a syntax error lies among its
// entries, an in-memory copy of its well-formed entries (with a warning).
imx_fileloc imx_clean_trailer(imx_object *imx, const imx_fileloc &at);
// Appends to out what follows the "<<" of the dictionary the source stands
// at, its ">>" included; false (out unchanged) when the source stands at no
// dictionary or a file dictionary is longer than max bytes.
bool imx_copy_dict_entries(imx_object *imx, bas_bs *out, int64_t max);
// Appends the file's bytes [from, to) to out; false (out unchanged) when the
// span is empty, starts before the file or is longer than max bytes.
bool imx_copy_raw(imx_object *imx, int64_t from, int64_t to, int64_t max, bas_bs *out);
}  // namespace zep_bas_detail
// Grows the repaired-length vector to hold id, new items set to fill.
void zep_imx_extend_stm_repair_lengths(imx_object *imx, int64_t id, int fill);

// ---------------------------------------------------------------------------
// Typed value readers (a value or a reference to it)

double zep_imx_src_eat_number(imx_object *imx);
int zep_imx_src_eat_int(imx_object *imx);
unsigned zep_imx_src_eat_uint(imx_object *imx);
int zep_imx_src_eat_bool(imx_object *imx);
const char *zep_imx_src_eat_string(imx_object *imx, int *length);
const char *zep_imx_src_eat_string_utf8(imx_object *imx, int *length);
const char *zep_imx_src_eat_string_native(imx_object *imx, int *length);
const char *zep_imx_src_eat_name(imx_object *imx, int *length);
const char *zep_imx_src_eat_name_native(imx_object *imx, int *length);
imx_nameid zep_imx_src_eat_name_id(imx_object *imx);
imx_nameid zep_imx_src_eat_name_id_no_cos(imx_object *imx);
int zep_imx_src_get_int(imx_object *imx, int *value);
double zep_imx_src_read_number(imx_object *imx);
void zep_imx_src_read_box(imx_object *imx, bas_rect *box);
void zep_imx_src_read_matrix(imx_object *imx, bas_matrix *m);

// Dictionary lookup: the current token must be "<<".
int zep_imx_src_search_dict(imx_object *imx, const char *key);
int zep_imx_src_search_dict_native(imx_object *imx, const char *key);
int zep_imx_src_search_dict_no_cos(imx_object *imx, const char *key);
int zep_imx_src_search_dict_raw(imx_object *imx, const char *key);
// One pass over the dictionary at the current token that notes where the
// first entry of each of n keys has its key (found[i] false when absent), so
// that several lookups read the dictionary once. False, with the position
// undefined, when a search would warn or log on the way: the caller searches
// then. May raise as a search does.
// With shape, shape[i] tells what the pass saw of a found key's value.
struct imx_value_shape {
    int kind;       // its first token as the skip reader reads it
    bool numbers;   // an array of four or more numbers and nothing else
};
bool zep_imx_src_find_keys(imx_object *imx, const char *const *keys, int n, imx_fileloc *at, bool *found,
                           imx_value_shape *shape = nullptr);
// The value of the entry whose key lies at key, answered as
// zep_imx_src_search_dict answers a key it found.
int zep_imx_src_take_value(imx_object *imx, const imx_fileloc *key);
namespace zep_bas_detail {
// As zep_imx_src_search_dict, but of a key that the dictionary holds more
// than once the last entry answers, as other readers take it. Damage behind
// an entry already found ends the walk with that entry.
int imx_search_dict_last(imx_object *imx, const char *key);
}  // namespace zep_bas_detail
int zep_imx_src_dict_length(imx_object *imx);
// Array lookup: the current token must be "[".
int zep_imx_src_search_arr(imx_object *imx, int index);
int zep_imx_src_search_arr_raw(imx_object *imx, int index);
// "/Root/Pages/Count" from the trailer, "Kids[0]/Type" from the current
// value; "[n]" on a dictionary counts its non-null entries (".key", ".val").
int zep_imx_src_goto_path(imx_object *imx, const char *path);

// Path components: the end of the first component of text (the first "/",
// "[" or the end). The normalizing form copies it into out with "#xx"
// decoded.
const char *zep_imx_skip_native_name(const char *text, size_t *length);
const char *zep_imx_skip_and_normalize_native_name(bas_bs *out, const char *text);

// ---------------------------------------------------------------------------
// In-memory objects (location type 3)

int64_t zep_imx_src_add_imo(imx_object *imx, bas_bs *bytes, imx_fileloc *out);
void zep_imx_src_sync_imo(imx_object *imx, const imx_fileloc *loc);
int zep_imx_src_is_imo(imx_object *imx);
int64_t zep_imx_src_imo_tell(imx_object *imx);
size_t zep_imx_src_imo_read(imx_object *imx, void *buffer, size_t length);
void zep_imx_src_imo_seek(imx_object *imx, int64_t offset);
// Inline-image location map: key (content stream id, offset) → location.
int zep_imx_src_ii_get_fileloc(imx_object *imx, int64_t key1, int64_t key2, imx_fileloc *out);
void zep_imx_src_ii_register(imx_object *imx, int64_t key1, int64_t key2, const imx_fileloc *loc);
// Positions at in-memory object id and offset (the type 3 branch of set_loc).
void zep_imx_src_imo_position(imx_object *imx, int64_t id, int64_t offset);
// Frees the in-memory objects and the inline-image map (source deletion).
void zep_imx_src_imo_free(imx_object *imx);

// ---------------------------------------------------------------------------
// Object cache, marks and copy list (slots of the cross-reference entries)

// The type record a cached item's first field points to.
struct imx_cache_type {
    int bits;  // 1 page, 2 page-tree node, 4 decoded object stream
    void (*reset)(imx_object *imx, void **slot);
    void (*del)(imx_object *imx, void *item);
    void (*write)(imx_object *imx, void *item, void *out, int mode);
};

enum { IMX_RESET_LIST_SIZE = 1000 };

void zep_imx_src_put_cache(imx_object *imx, int64_t id, void *item);
void *zep_imx_src_get_cache(imx_object *imx, int64_t id, int bits);
void zep_imx_src_put_mark(imx_object *imx, int64_t id, int64_t value);
int64_t zep_imx_src_get_mark(imx_object *imx, int64_t id);
void zep_imx_src_put_mark2(imx_object *imx, int64_t id, int64_t value);
int64_t zep_imx_src_get_mark2(imx_object *imx, int64_t id);
void zep_imx_src_clean_marks(imx_object *imx);
void zep_imx_src_put_list(imx_object *imx, int64_t id);
int64_t zep_imx_src_get_list(imx_object *imx);
int zep_imx_src_list_empty(imx_object *imx);
void zep_imx_xref_cache_delete_objnum(imx_object *imx, int64_t id);
void zep_imx_src_reset_cache(imx_object *imx, int delete_all);

namespace zep_bas_detail {

// The source's location and its decryption come back however a scope ends
// (a null source is left alone). Positioning can raise (a read, an object
// stream): that may not leave a destructor.
struct imx_source_guard {
    imx_object *imx;
    imx_fileloc saved{};
    explicit imx_source_guard(imx_object *i) : imx(i) {
        if (imx) zep_imx_src_get_loc(imx, &saved);
    }
    ~imx_source_guard() {
        if (!imx) return;
        zep_bas_run_quietly(imx->core, [this] {
            zep_imx_src_enable_crypt(imx);
            zep_imx_src_set_loc(imx, &saved);
        });
    }
    imx_source_guard(const imx_source_guard &) = delete;
    imx_source_guard &operator=(const imx_source_guard &) = delete;
};

}  // namespace zep_bas_detail

#endif
