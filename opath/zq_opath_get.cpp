// The object-path getters: request mode and engine flags fixed per getter,
// one value handed back in the form the callers need.
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_nav.h"

namespace {

// The numbers are the codes handed back for each keyword; zep_imx_opath_vgetstream tests for 1 to
// switch conversion on. The entry with a null name ends the list.
const bas_keyword imx_convert_keylist[] = {{"none", 0}, {"unicode", 1}, {nullptr, 0}};

// Options accepted by zep_imx_opath_vgetstream. The names must match the strings it passes to
// zep_bas_get_optvalues, and the row with a null name ends the table.
const bas_optdef opath_getstream_options[] = {
    {"keepfilter", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"convert", bas_opt_keyword, 0, 1, 1, 0, 0, imx_convert_keylist},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

bool logg2(bas_core *core) { return zep_bas_logg_is_enabled(core, 2, bas_lc_opath); }

// Ends a variadic getter's argument list on every exit.
struct va_guard {
    // A reference, not a copy, so the va_list must be declared before the guard and va_start must
    // have run before the guard is built.
    va_list &ap;
    ~va_guard() { va_end(ap); }
};

// The import object's raw-text flag for the duration of a query, restored
// on every exit.
struct rawtext_guard {
    imx_object *imx;
    int saved;
    // A null object is accepted and makes both constructor and destructor do nothing. The old
    // value is saved rather than assumed to be 0, so nested guards unwind correctly.
    explicit rawtext_guard(imx_object *i) : imx(i), saved(i ? i->rawtext : 0) {
        if (imx) imx->rawtext = 1;
    }
    ~rawtext_guard() {
        if (imx) imx->rawtext = saved;
    }
    // A copy would write the saved flag back a second time, possibly after someone else had
    // changed it.
    rawtext_guard(const rawtext_guard &) = delete;
    rawtext_guard &operator=(const rawtext_guard &) = delete;
};

// Shared by the plain and the locked number getters. Unlocked, no location is passed and the path
// comes from format and args. Locked, the query starts from loc, or from ctx->last_loc when loc is
// null, and format is replaced by an empty one, so the path text a caller supplies has no effect.
double getnum_impl(imx_opath *ctx, const imx_fileloc *loc, bool locked, const char *format, va_list args) {
    bas_core *core = ctx->core;
    if (logg2(core)) zep_bas_logg(core, "\topath_getnum");
    opath_result r;
    const imx_fileloc *use = locked ? (loc ? loc : &ctx->last_loc) : nullptr;
    opath_get_obj(ctx, OPATH_REQ_NUMBER, &r, 0, use, locked ? "" : format, args);
    if (logg2(core)) zep_bas_logg(core, "\t= %g\n", r.number);
    return r.number;
}

// Text counterpart of getnum_impl with the same choice of start location, plus flags passed
// through from the caller. The result may be null: the log prints that as an empty string, but the
// caller gets the null itself.
const char *getstr_impl(imx_opath *ctx, int flags, const imx_fileloc *loc, bool locked, const char *format,
                        va_list args) {
    bas_core *core = ctx->core;
    if (logg2(core)) zep_bas_logg(core, "\topath_getstr");
    opath_result r;
    const imx_fileloc *use = locked ? (loc ? loc : &ctx->last_loc) : nullptr;
    opath_get_obj(ctx, OPATH_REQ_TEXT, &r, flags, use, format, args);
    if (logg2(core)) zep_bas_logg(core, "\t= \"%s\"\n", r.text ? r.text : "");
    return r.text;
}

// The type of the element at token k, a reference followed, and in *loc its
// location (the target's for a referenced array); the source moves past it.
// on(type, referenced) sees the element while the source stands on its value.
template <class On>
int read_element(imx_opath *ctx, int k, int check_stream, imx_fileloc *loc, On on) {
    imx_object *imx = ctx->document;
    imx_fileloc at;
    // Remembered before anything moves the source. For a direct element, and for a reference to
    // anything but an array, this stays the reported location.
    zep_imx_src_get_loc(imx, &at);
    *loc = at;
    int type;
    if (k == IMX_TK_REF) {
        imx_fileloc after;
        // Moves the source to the target and keeps in after the position behind the reference,
        // which is the way back to the enclosing array or dictionary.
        zep_imx_src_deref(imx, &after);
        imx_fileloc target;
        zep_imx_src_get_loc(imx, &target);
        type = opath_get_obj_type(ctx, &target, imx->source->tok_kind, check_stream);
        // Must run before the source is moved back, because callers read the value or the object
        // id from the current position.
        on(type, true);
        if (type == OPATH_ARRAY) *loc = target;
        // Without this the caller would go on reading tokens behind the referenced object instead
        // of the next element. Both branches leave the next token current, and the loops pick it
        // up from tok_kind.
        zep_imx_src_set_loc(imx, &after);
    } else {
        type = opath_get_obj_type(ctx, &at, k, check_stream);
        on(type, false);
        zep_imx_src_skip_obj(imx, nullptr);
    }
    return type;
}

// The elements of the array or dictionary the source stands on. A
// referenced element gets the referenced object's number as its id.
int ref_loop(imx_opath *ctx, bas_vtr *vector, int check_stream, bool dict) {
    bas_core *core = ctx->core;
    imx_object *imx = ctx->document;
    char *key = nullptr;
    // Covers the time between copying a key and storing it in the vector: if reading the value
    // raises an exception, the copy is freed here.
    bas_scope_exit free_key{[&] { zep_bas_free(core, key); }};
    const bool failed = zep_bas_try(core, [&] {
        int k = zep_imx_src_ntok(imx);
        for (;;) {
            if (dict) {
                // Any token other than a name ends a dictionary, the end of the data included, so
                // a dictionary cut off between entries still returns 1 with what was read. An
                // array cut off the same way reports an error.
                if (k != IMX_TK_NAME) break;
                int len = 0;
                const char *name = zep_imx_src_sval_utf8(imx, &len);
                // Copied because the following token calls move the source on while the key is
                // still needed.
                key = zep_bas_strdup(core, name, "zep_imx_opath_getref_dict");
                k = zep_imx_src_ntok(imx);
            } else if (k == IMX_TK_ARRAY_END) {
                break;
            } else if (k == IMX_TK_EOF) {
                // an array left open runs to the end of the data
                zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
            }
            imx_fileloc loc;
            int64_t id = 0;
            // In [5 0 R 7 [1 2]] the first element gets the id reported while the source stands in
            // the referenced object, the 7 gets -1, and the inner array gets the id reported at
            // its own position. A reference that leads to null also gets -1.
            const int type = read_element(ctx, k, check_stream, &loc, [&](int t, bool referenced) {
                if (referenced)
                    id = t == OPATH_NULL ? -1 : zep_imx_opath_getid(ctx);
                else
                    id = (k == IMX_TK_ARRAY_BEGIN || k == IMX_TK_DICT_BEGIN) ? zep_imx_opath_getid(ctx) : -1;
            });
            if (dict) {
                zep_bas_vtr_push(vector, opath_dictref) = opath_dictref{key, id, type, loc};
                // The vector entry owns the key from here on. Clearing the pointer keeps free_key
                // from freeing it a second time; zep_imx_opath_getref_dict_release frees it later.
                key = nullptr;
            } else {
                zep_bas_vtr_push(vector, opath_arrayref) = opath_arrayref{id, type, loc};
            }
            k = imx->source->tok_kind;
        }
    });
    if (failed) {
        // Damaged input is turned into a 0 result, while other exceptions must still reach the
        // caller.
        if (!zep_imx_opath_is_parsing_exception(core)) zep_bas_rethrow(core);
        return 0;
    }
    return 1;
}

// The elements of the array the source stands on, numbers with their value.
int numref_loop(imx_opath *ctx, bas_vtr *vector) {
    bas_core *core = ctx->core;
    imx_object *imx = ctx->document;
    // Integer tokens carry their value in tok_ival; reals are fetched with zep_imx_src_rval. It
    // reads the current token, so it is valid only while read_element holds the source on the
    // value.
    auto value = [&] {
        return imx->source->tok_kind == IMX_TK_REAL ? zep_imx_src_rval(imx)
                                                    : static_cast<double>(imx->source->tok_ival);
    };
    const bool failed = zep_bas_try(core, [&] {
        int k = zep_imx_src_ntok(imx);
        while (k != IMX_TK_ARRAY_END) {
            if (k == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
            imx_fileloc loc;
            double number = 0;
            const int type = read_element(ctx, k, 0, &loc, [&](int t, bool) {
                if (t == OPATH_NUMBER) number = value();
            });
            zep_bas_vtr_push(vector, opath_numref) = opath_numref{type, number, loc};
            k = imx->source->tok_kind;
        }
    });
    if (failed) {
        if (!zep_imx_opath_is_parsing_exception(core)) zep_bas_rethrow(core);
        return 0;
    }
    return 1;
}

// A quiet query that admits arrays (flags 24) or dictionaries (40); true
// when it found one with a location, the source on its first token.
bool find_compound(imx_opath *ctx, int flags, const imx_fileloc *loc, const char *format, va_list args) {
    opath_result r;
    opath_get_obj(ctx, OPATH_REQ_NUMBER, &r, flags, loc, format, args);
    const int want = (flags & OPATH_F_DICT) ? OPATH_DICT : OPATH_ARRAY;
    if (r.type != want || !zep_imx_src_loc_valid(&r.location)) return false;
    zep_imx_src_set_loc(ctx->document, &r.location);
    return true;
}

// The source on the array at a locked location (the last one when none is
// given); false when there is no such array.
bool goto_locked_array(imx_opath *ctx, const imx_fileloc *location) {
    const imx_fileloc *loc = location ? location : &ctx->last_loc;
    if (!zep_imx_src_loc_valid(loc)) return false;
    imx_object *imx = ctx->document;
    zep_imx_src_set_loc(imx, loc);
    // The location may hold a reference to the array, so it is followed before the token is
    // tested. No return position is requested because nothing here reads on behind the reference.
    zep_imx_src_deref(imx, nullptr);
    return imx->source->tok_kind == IMX_TK_ARRAY_BEGIN;
}

}  // namespace

// ---------------------------------------------------------------------------

double zep_imx_opath_vgetnum(imx_opath *ctx, const char *format, va_list args) {
    return getnum_impl(ctx, nullptr, false, format, args);
}

double zep_imx_opath_getnum(imx_opath *ctx, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return getnum_impl(ctx, nullptr, false, format, ap);
}

double zep_imx_opath_get_locked_num(imx_opath *ctx, const imx_fileloc *location, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return getnum_impl(ctx, location, true, format, ap);
}

// The default replaces the result only when the query reports OPATH_NONE. An object that exists
// but has another type yields r.number as the query left it, not dflt.
double zep_imx_opath_vgetnum_defaulted(imx_opath *ctx, const char *format, va_list args, double dflt) {
    bas_core *core = ctx->core;
    opath_result r;
    opath_get_obj(ctx, OPATH_REQ_NUMBER, &r, OPATH_F_QUIET, nullptr, format, args);
    const double v = r.type == OPATH_NONE ? dflt : r.number;
    if (logg2(core)) zep_bas_logg(core, "\timx_opath_vgetnum_defaulted\t= %g\n", v);
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_opath))
        zep_bas_logg(core, "\t\topath result \"%g\", default value \"%g\"\n", r.number, dflt);
    return v;
}

// The path arguments follow the default: with format "type:%s", a call passes the format, then the
// default, then the string for %s.
double zep_imx_opath_getnum_defaulted(imx_opath *ctx, const char *format, double dflt, ...) {
    va_list ap;
    va_start(ap, dflt);
    va_guard guard{ap};
    return zep_imx_opath_vgetnum_defaulted(ctx, format, ap, dflt);
}

const char *zep_imx_opath_getstr(imx_opath *ctx, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return getstr_impl(ctx, 0, nullptr, false, format, ap);
}

const char *zep_imx_opath_vgetstr(imx_opath *ctx, int enforce, const char *format, va_list args) {
    return getstr_impl(ctx, enforce ? OPATH_F_ENFORCE : 0, nullptr, false, format, args);
}

const char *zep_imx_opath_get_locked_str(imx_opath *ctx, const imx_fileloc *location, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return getstr_impl(ctx, 0, location, true, format, ap);
}

// Sets the raw-text flag for this one query. The text is fetched before the guard restores the
// flag, so the old setting is back when the caller gets the pointer.
const char *zep_imx_opath_getstr_orig(imx_opath *ctx, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    rawtext_guard raw(ctx->document);
    return getstr_impl(ctx, 0, nullptr, false, format, ap);
}

// As with the number form, dflt is used for OPATH_NONE alone; a found object without text can
// still give null. The default is returned as the same pointer, so it must live as long as the
// caller uses the result.
const char *zep_imx_opath_vgetstr_defaulted(imx_opath *ctx, const char *dflt, const char *format, va_list args) {
    bas_core *core = ctx->core;
    opath_result r;
    opath_get_obj(ctx, OPATH_REQ_TEXT, &r, OPATH_F_QUIET | OPATH_F_CONVERT, nullptr, format, args);
    const char *v = r.type == OPATH_NONE ? dflt : r.text;
    if (logg2(core)) zep_bas_logg(core, "\timx_opath_getstr_defaulted\t= \"%s\"\n", v ? v : "");
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_opath))
        zep_bas_logg(core, "\t\topath result \"%s\", default value \"%s\"\n", r.text ? r.text : "", dflt ? dflt : "");
    return v;
}

const char *zep_imx_opath_getstr_defaulted(imx_opath *ctx, const char *dflt, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return zep_imx_opath_vgetstr_defaulted(ctx, dflt, format, ap);
}

// Returns the stream data and, through length, its size in bytes; length may be null. Null or
// empty options skip the option parser and leave just the enforce flag.
const char *zep_imx_opath_vgetstream(imx_opath *ctx, int *length, int enforce, const char *options,
                                     const char *format, va_list args) {
    bas_core *core = ctx->core;
    int flags = enforce ? OPATH_F_ENFORCE : 0;
    if (options && *options) {
        bas_resopt *ro = zep_bas_parse_optionlist(core, options, opath_getstream_options, 1);
        int keep = 0, convert = 0;
        zep_bas_get_optvalues("keepfilter", ro, &keep, sizeof keep, nullptr);
        zep_bas_get_optvalues("convert", ro, &convert, sizeof convert, nullptr);
        // The values were copied into keep and convert above, so the parsed list can go before the
        // query runs.
        zep_bas_cleanup_optionlist(core, ro);
        if (keep) flags |= OPATH_F_KEEPFILTER;
        if (convert == 1) flags |= OPATH_F_CONVERT;
    }
    if (logg2(core)) zep_bas_logg(core, "\topath_getstream");
    opath_result r;
    opath_get_obj(ctx, OPATH_REQ_STREAM, &r, flags, nullptr, format, args);
    // For a stream request the query delivers the length in the number field and the data in the
    // text field.
    const int n = static_cast<int>(r.number);
    if (length) *length = n;
    if (logg2(core)) zep_bas_logg(core, "\tlen = %d\n", n);
    return r.text;
}

const char *zep_imx_opath_getstream(imx_opath *ctx, int *length, const char *options, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return zep_imx_opath_vgetstream(ctx, length, 0, options, format, ap);
}

// Hands the context's stream buffer over to the caller, who then owns it. It works only for the
// very pointer the context still holds; anything else gives null and changes nothing. The null
// test is needed because a context without a buffer would otherwise match null data.
char *zep_imx_opath_take_stream(imx_opath *ctx, const char *data) {
    if (!data || data != ctx->stream) return nullptr;
    char *taken = ctx->stream;
    // Pointer, length and capacity are cleared together, so the context no longer refers to memory
    // that now belongs to the caller.
    ctx->stream = nullptr;
    ctx->stream_len = 0;
    ctx->stream_cap = 0;
    return taken;
}

// ---------------------------------------------------------------------------
// Arrays and dictionaries

int zep_imx_opath_vgetnum_array(imx_opath *ctx, int count, double *values, const char *format, va_list args) {
    bas_core *core = ctx->core;
    imx_object *imx = ctx->document;
    int ok = 0;
    if (find_compound(ctx, OPATH_F_QUIET | OPATH_F_ARRAY, nullptr, format, args)) {
        ok = 1;
        const bool failed = zep_bas_try(core, [&] {
            int k = zep_imx_src_ntok(imx);
            for (int i = 0; i < count; ++i) {
                imx_fileloc after;
                zep_imx_src_loc_reset(&after);
                if (k == IMX_TK_REF) zep_imx_src_deref(imx, &after);
                // k remembers whether the element was a reference, while t is the token after
                // following it. Both are needed: t decides whether this is a number, k decides how
                // to get to the next element.
                const int t = imx->source->tok_kind;
                if (t != IMX_TK_INTEGER && t != IMX_TK_REAL) {
                    ok = 0;  // not a number, or the end of a short array
                    // Leaves just the lambda; ok carries the outcome, since failed stays reserved
                    // for exceptions.
                    return;
                }
                values[i] = t == IMX_TK_REAL ? zep_imx_src_rval(imx) : static_cast<double>(imx->source->tok_ival);
                if (k == IMX_TK_REF)
                    zep_imx_src_set_loc(imx, &after);
                else
                    zep_imx_src_ntok(imx);
                k = imx->source->tok_kind;
            }
        });
        if (failed) {
            ok = 0;
        }
    }
    if (logg2(core)) {
        zep_bas_logg(core, "\timx_opath_getnumarrayvalues[length=%u]\n\t= \"%s\"", static_cast<unsigned>(count),
                     ok ? "true" : "false");
        // After a failure part of the array may never have been written, so the values are printed
        // only on success.
        if (ok) {
            zep_bas_logg(core, " [");
            for (int i = 0; i < count; ++i) zep_bas_logg(core, "%s%g", i ? " " : "", values[i]);
            zep_bas_logg(core, "]");
        }
        zep_bas_logg(core, "\n");
    }
    return ok;
}

int zep_imx_opath_getnum_array(imx_opath *ctx, int count, double *values, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return zep_imx_opath_vgetnum_array(ctx, count, values, format, ap);
}

int zep_imx_opath_vgetref_array(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format,
                                va_list args) {
    if (!find_compound(ctx, OPATH_F_QUIET | OPATH_F_ARRAY, nullptr, format, args)) return 0;
    return ref_loop(ctx, vector, check_stream, false);
}

int zep_imx_opath_getref_array(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return zep_imx_opath_vgetref_array(ctx, vector, check_stream, format, ap);
}

// The path arguments are accepted but unused: the array is found from the location alone, or from
// ctx->last_loc when that is null.
int zep_imx_opath_getref_locked_array(imx_opath *ctx, const imx_fileloc *location, bas_vtr *vector,
                                      int check_stream, const char *, ...) {
    if (!goto_locked_array(ctx, location)) return 0;
    return ref_loop(ctx, vector, check_stream, false);
}

int zep_imx_opath_getnumref_locked_array(imx_opath *ctx, const imx_fileloc *location, bas_vtr *vector) {
    if (!goto_locked_array(ctx, location)) return 0;
    return numref_loop(ctx, vector);
}

int zep_imx_opath_getnumref_array(imx_opath *ctx, bas_vtr *vector, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    if (!find_compound(ctx, OPATH_F_QUIET | OPATH_F_ARRAY, nullptr, format, ap)) return 0;
    return numref_loop(ctx, vector);
}

// This is the va_list form; the variadic one is zep_imx_opath_vgetref_dict. The keys in the vector
// are copies, to be freed with zep_imx_opath_getref_dict_release.
int zep_imx_opath_getref_dict(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format,
                              va_list args) {
    if (!find_compound(ctx, OPATH_F_QUIET | OPATH_F_DICT, nullptr, format, args)) return 0;
    return ref_loop(ctx, vector, check_stream, true);
}

int zep_imx_opath_vgetref_dict(imx_opath *ctx, bas_vtr *vector, int check_stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_guard guard{ap};
    return zep_imx_opath_getref_dict(ctx, vector, check_stream, format, ap);
}

// Frees the key copies made by ref_loop and then the vector itself, so entries found in it earlier
// must not be used afterwards. A null vector is accepted.
void zep_imx_opath_getref_dict_release(imx_opath *ctx, bas_vtr *vector) {
    if (!vector) return;
    for (int i = 0; i < zep_bas_vtr_size(vector); ++i) zep_bas_free(ctx->core, zep_bas_vtr_at(vector, opath_dictref, i).key);
    zep_bas_vtr_delete(vector);
}

// Returns the entry for key, or null when there is none. The search relies on dictref_compare, so
// the vector must have been created with opath_dictref_ced and key must not be null. The result
// points into the vector and ends with it.
opath_dictref *zep_imx_opath_getref_dict_find(imx_opath *, bas_vtr *vector, const char *key) {
    // The cast only fits the key into the struct; the comparison reads the key and neither changes
    // nor frees it.
    opath_dictref probe{const_cast<char *>(key), 0, 0, {0, 0, 0}};
    const int i = zep_bas_vtr_linsearch(vector, &probe);
    return i < 0 ? nullptr : &zep_bas_vtr_at(vector, opath_dictref, i);
}

namespace {
int dictref_compare(const void *a, const void *b) {
    return std::strcmp(static_cast<const opath_dictref *>(a)->key, static_cast<const opath_dictref *>(b)->key);
}
}  // namespace

const bas_ced opath_arrayref_ced = {sizeof(opath_arrayref), nullptr, nullptr, nullptr};
// The one descriptor of the three with a comparison function, because dictionary entries are
// looked up by key.
const bas_ced opath_dictref_ced = {sizeof(opath_dictref), nullptr, nullptr, dictref_compare};
const bas_ced opath_numref_ced = {sizeof(opath_numref), nullptr, nullptr, nullptr};

// Checks the type first and fetches the data only for a stream; otherwise the result is null and
// *length stays 0. Unlike in the stream getters, length must not be null. The path is passed as an
// argument to "%s", so a percent sign in it is not taken as a format directive.
const char *zep_imx_opath_get_ftype4_prog(imx_opath *ctx, const char *path, int *length) {
    *length = 0;
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", path)) == static_cast<int>(OPATH_STREAM))
        return zep_imx_opath_getstream(ctx, length, "", "%s", path);
    if (zep_bas_logg_is_enabled(ctx->core, 1, bas_lc_opath))
        zep_bas_logg(ctx->core, "\tType 4 transform function object %s is not a stream\n", path);
    return nullptr;
}

namespace {
// opathid and objectid of one path; both queries expand the same arguments.
int64_t indirect_id(imx_opath *ctx, const char *fmt_opathid, const char *fmt_objectid, const char *a, const char *b) {
    const double opathid = zep_imx_opath_getnum(ctx, fmt_opathid, a, b);
    const double objectid = zep_imx_opath_getnum(ctx, fmt_objectid, a, b);
    if (opathid != objectid) {
        if (zep_bas_logg_is_enabled(ctx->core, 1, bas_lc_interactive))
            zep_bas_logg(ctx->core, "\topath id %d is a direct object in object %d, ignoring\n",
                         static_cast<int>(opathid), static_cast<int>(objectid));
        return -1;
    }
    return static_cast<int64_t>(objectid);
}
}  // namespace

int64_t zep_imx_opath_get_indirect_obj_id2(imx_opath *ctx, const char *path) {
    // These formats have a single %s, so the second argument is just a null filler for the shared
    // helper.
    return indirect_id(ctx, "opathid:%s", "objectid:%s", path, nullptr);
}

int64_t zep_imx_opath_get_indirect_obj_id(imx_opath *ctx, const char *base, const char *key) {
    return indirect_id(ctx, "opathid:%s/%s", "objectid:%s/%s", base, key);
}
