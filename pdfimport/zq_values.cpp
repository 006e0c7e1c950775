// Typed value readers, dictionary and array lookup, object paths and the
// path-component scanners.
#include <climits>
#include <cstring>

#include "core/bas_logg.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"

namespace {

// Reads typed values from the token source of an imx_object and finds them in dictionaries and
// arrays, by key, by index or by a path that chains the two. Everything works on one shared
// cursor, the current token of imx->source, which each reader expects on its value and moves on. A
// reference is followed by saving its location, jumping to the object, reading there, and coming
// back to step past the reference. Searches differ: they leave the cursor on the value found, so a
// consuming reader can be called next, and they do not go back.
inline imx_source *S(imx_object *imx) { return imx->source; }

bool is_num(int k) { return k == IMX_TK_INTEGER || k == IMX_TK_REAL; }

// The current token, or the value one reference away: accept() decides,
// take() reads the result; the source ends behind the value or reference.
template <class Accept, class Take>
auto eat(imx_object *imx, int errnum, Accept accept, Take take) -> decltype(take()) {
    imx_source *src = S(imx);
    if (accept(src->tok_kind)) {
        auto r = take();
        zep_imx_src_ntok(imx);
        return r;
    }
    if (src->tok_kind == IMX_TK_REF) {
        imx_fileloc ref;
        zep_imx_src_get_loc(imx, &ref);
        zep_imx_src_goto_obj(imx, zep_imx_src_ival(imx));
        if (accept(src->tok_kind)) {
            auto r = take();
            zep_imx_src_set_loc(imx, &ref);
            zep_imx_src_ntok(imx);
            return r;
        }
    }
    zep_imx_error(imx, errnum, nullptr, nullptr);
}

// The copy goes into the source's scratch buffer, so that the text outlives the step to the next
// token which eat() makes right after. The next call overwrites it, so a caller who needs two
// strings at once must keep the first one itself.
const char *copy_text(imx_object *imx, int *length) {
    imx_source *src = S(imx);
    zep_bas_bs_shorten(src->scratch, 0);
    zep_bas_bs_write(src->scratch, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
    if (length) *length = static_cast<int>(zep_bas_bs_length(src->scratch));
    return zep_bas_bs_get_cptr(src->scratch);
}

struct text_result {
    const char *text;
    int length;
};

// Closing brackets, the end of the data and illegal tokens fall to the default. The array loops
// test this before they pass over an element, so that a broken array is not walked as if it went
// on.
bool value_start(int k) {
    switch (k) {
    case IMX_TK_INTEGER: case IMX_TK_REAL: case IMX_TK_STRING: case IMX_TK_NAME: case IMX_TK_ARRAY_BEGIN:
    case IMX_TK_DICT_BEGIN: case IMX_TK_FALSE: case IMX_TK_NULL: case IMX_TK_REF: case IMX_TK_TRUE:
    case IMX_TK_OTHER:
        return true;
    default:
        return false;
    }
}

// Does nothing for a scalar, which is a single token that the caller's next read leaves behind.
// Only a dictionary or an array has content that must be skipped first.
void skip_compound(imx_object *imx, int k) {
    if (k == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (k == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
}

// Runs read() on the value (references followed); the source ends behind
// the value, or behind the reference when one was followed.
template <class Read>
auto on_value(imx_object *imx, Read read) -> decltype(read()) {
    imx_source *src = S(imx);
    if (src->tok_kind != IMX_TK_REF) return read();
    imx_fileloc ref;
    zep_imx_src_get_loc(imx, &ref);
    zep_imx_src_deref(imx, nullptr);
    auto r = read();
    zep_imx_src_set_loc(imx, &ref);
    zep_imx_src_ntok(imx);
    return r;
}

// Reads n numbers of an array into out and leaves the source behind it.
int read_numbers(imx_object *imx, double *out, int n) {
    imx_source *src = S(imx);
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    zep_imx_src_ntok(imx);
    for (int i = 0; i < n; ++i) out[i] = zep_imx_src_eat_number(imx);
    // elements beyond are passed over
    while (src->tok_kind != IMX_TK_ARRAY_END) {
        if (!value_start(src->tok_kind)) zep_imx_unxtok(imx);
        skip_compound(imx, src->tok_kind);
        zep_imx_src_ntok(imx);
    }
    zep_imx_src_ntok(imx);
    return 0;
}

// follow goes to the object a reference names, no_cos does the same but answers an object kept in
// an object stream as null, and raw leaves the reference itself as the current token.
enum class dict_variant { follow, no_cos, raw };

// The value of the entry whose key is the current token, as a search that
// found the key answers it.
int take_value(imx_object *imx, const char *key, dict_variant variant) {
    imx_source *src = S(imx);
    bas_core *core = imx->core;
    const int v = zep_imx_src_ntok(imx);
    if (variant == dict_variant::raw) {
        if (zep_bas_logg_is_enabled(core, 5, bas_lc_opath))
            zep_bas_logg(core, "\t\tsearch dictionary entry: '%s': %sfound\n", key, "");
        return v != IMX_TK_NULL;
    }
    if (v == IMX_TK_REF) {
        const int n = zep_imx_src_ival(imx);
        // The type is looked up before the jump, so an object inside an object stream is turned
        // down without being opened. The current token is then made null, which keeps token and
        // result in agreement.
        if (variant == dict_variant::no_cos && zep_imx_xref_get_type(imx, n, -1) == IMX_XREF_OBJSTM) {
            if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
                zep_bas_logg(core,
                             "\tFound indirect COS object %d when searching for dictionary entry '%a', "
                             "returned as 'null' object\n",
                             n, key);
            zep_imx_src_make_null(imx);
            return 0;
        }
        zep_imx_src_goto_obj(imx, n);
    }
    // The token is read again from the source instead of using v, because the jump may have
    // changed it. A reference to a null object therefore counts as a missing entry, just like a
    // direct null.
    return src->tok_kind != IMX_TK_NULL;
}

// The first matching key wins and the walk stops there, with the source on the value. Keys are
// compared by length and bytes, so they may hold zero bytes. A result of 0 means absent or null,
// and the source has moved in either case.
int search_dict(imx_object *imx, const char *key, size_t keylen, dict_variant variant) {
    imx_source *src = S(imx);
    bas_core *core = imx->core;
    if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    for (;;) {
        const int k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_DICT_END) {
            if (variant == dict_variant::raw && zep_bas_logg_is_enabled(core, 5, bas_lc_opath))
                zep_bas_logg(core, "\t\tsearch dictionary entry: '%s': %sfound\n", key, "not ");
            return 0;
        }
        if (k != IMX_TK_NAME) {
            // a stray value or word where a key belongs is passed over, so
            // that the entries behind it are found; the end of the object
            // or of the data is no dictionary's
            if (zep_bas_detail::imx_ends_object(k)) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
            zep_imx_warning(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
            skip_compound(imx, k);
            continue;
        }
        if (zep_imx_src_sval_len(imx) == keylen && std::memcmp(zep_imx_src_sval(imx), key, keylen) == 0)
            return take_value(imx, key, variant);
        const int v = zep_imx_src_ntok2(imx);
        if (v == IMX_TK_DICT_END) {
            // the last key has no value: the dictionary ends with it
            zep_imx_warning(imx, IMX_E_UNEXPECTED_TOKEN_FILE, ">>", nullptr);
            return 0;
        }
        if (zep_bas_logg_is_enabled(core, 6, bas_lc_imx)) {
            const long long pos = static_cast<long long>(src->tok_pos);
            zep_bas_logg(core, "  skipping object at offset=%lld (0x%08llX)\n", pos, pos);
        }
        // Nested content is skipped whole, so that a key of an inner dictionary is not taken for
        // one of this dictionary.
        skip_compound(imx, v);
    }
}

// Gives -1 for anything but a hex digit, the terminating zero included; the name scanner relies on
// that to stop at the end of its text.
int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ends_component(char c) { return c == '\0' || c == '/' || c == '['; }

}  // namespace

// ---------------------------------------------------------------------------
// Consuming readers

double zep_imx_src_eat_number(imx_object *imx) {
    return eat(imx, IMX_E_NUMERIC_VALUE_EXPECTED, is_num, [&] { return S(imx)->tok_rval; });
}

// Takes a real as well as an integer and leaves the conversion to zep_imx_src_ival.
// zep_imx_src_get_int is stricter and turns a real down.
int zep_imx_src_eat_int(imx_object *imx) {
    return eat(imx, IMX_E_INTEGER_VALUE_EXPECTED, is_num, [&] { return zep_imx_src_ival(imx); });
}

unsigned zep_imx_src_eat_uint(imx_object *imx) {
    return eat(imx, IMX_E_INTEGER_VALUE_EXPECTED, is_num, [&] { return zep_imx_src_uival(imx); });
}

// The kind is looked up when the value is taken, not before, because by then the source may stand
// in the object a reference led to.
int zep_imx_src_eat_bool(imx_object *imx) {
    return eat(
        imx, IMX_E_BOOLEAN_VALUE_EXPECTED, [](int k) { return k == IMX_TK_TRUE || k == IMX_TK_FALSE; },
        [&] { return S(imx)->tok_kind == IMX_TK_TRUE ? 1 : 0; });
}

const char *zep_imx_src_eat_string(imx_object *imx, int *length) {
    return eat(imx, IMX_E_STRING_OBJECT_EXPECTED, [](int k) { return k == IMX_TK_STRING; },
               [&] { return copy_text(imx, length); });
}

const char *zep_imx_src_eat_string_utf8(imx_object *imx, int *length) {
    return eat(imx, IMX_E_STRING_OBJECT_EXPECTED, [](int k) { return k == IMX_TK_STRING; },
               [&] { return zep_imx_src_sval_utf8(imx, length); });
}

const char *zep_imx_src_eat_string_native(imx_object *imx, int *length) {
    return eat(imx, IMX_E_STRING_OBJECT_EXPECTED, [](int k) { return k == IMX_TK_STRING; },
               [&] { return zep_imx_src_sval_native(imx, length); });
}

const char *zep_imx_src_eat_name(imx_object *imx, int *length) {
    return eat(imx, IMX_E_NAME_OBJECT_EXPECTED, [](int k) { return k == IMX_TK_NAME; },
               [&] { return copy_text(imx, length); });
}

const char *zep_imx_src_eat_name_native(imx_object *imx, int *length) {
    return eat(imx, IMX_E_NAME_OBJECT_EXPECTED, [](int k) { return k == IMX_TK_NAME; },
               [&] { return zep_imx_src_sval_native(imx, length); });
}

imx_nameid zep_imx_src_eat_name_id(imx_object *imx) {
    return eat(imx, IMX_E_NAME_OBJECT_EXPECTED, [](int k) { return k == IMX_TK_NAME; },
               [&] { return zep_imx_src_nameid(imx); });
}

// The check has to come before the name is read, as the reference is still the current token only
// then. A direct name passes straight through to the ordinary reader.
imx_nameid zep_imx_src_eat_name_id_no_cos(imx_object *imx) {
    imx_source *src = S(imx);
    if (src->tok_kind == IMX_TK_REF) {
        const int n = zep_imx_src_ival(imx);
        if (zep_imx_xref_get_type(imx, n, -1) == IMX_XREF_OBJSTM) {
            bas_core *core = imx->core;
            if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
                zep_bas_logg(core,
                             "\tFound indirect COS object %d when searching for name object that must not reside in "
                             "a COS\n",
                             n);
            zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
        }
    }
    return zep_imx_src_eat_name_id(imx);
}

// Asks instead of demanding: when there is no integer it returns 0, leaves *value alone, and the
// source is on the token it started with, so the caller can try another type. On success the
// source is behind the value or the reference. value may be null.
int zep_imx_src_get_int(imx_object *imx, int *value) {
    imx_source *src = S(imx);
    if (src->tok_kind == IMX_TK_INTEGER) {
        const int v = zep_imx_src_ival(imx);
        if (value) *value = v;
        zep_imx_src_ntok(imx);
        return 1;
    }
    if (src->tok_kind != IMX_TK_REF) return 0;
    imx_fileloc ref;
    zep_imx_src_get_loc(imx, &ref);
    zep_imx_src_goto_obj(imx, zep_imx_src_ival(imx));
    if (src->tok_kind != IMX_TK_INTEGER) {
        zep_imx_src_set_loc(imx, &ref);
        return 0;
    }
    // Read before the location is restored; afterwards the current token is the reference again,
    // and the same call would give its object number.
    const int v = zep_imx_src_ival(imx);
    if (value) *value = v;
    zep_imx_src_set_loc(imx, &ref);
    zep_imx_src_ntok(imx);
    return 1;
}

double zep_imx_src_read_number(imx_object *imx) {
    return on_value(imx, [&] {
        imx_source *src = S(imx);
        if (!is_num(src->tok_kind)) zep_imx_error(imx, IMX_E_NUMERIC_VALUE_EXPECTED, nullptr, nullptr);
        const double r = src->tok_rval;
        zep_imx_src_ntok(imx);
        return r;
    });
}

// The numbers are collected in a local array first, so an error in a short or wrong array leaves
// *box unchanged.
void zep_imx_src_read_box(imx_object *imx, bas_rect *box) {
    double v[4];
    on_value(imx, [&] { return read_numbers(imx, v, 4); });
    *box = bas_rect{v[0], v[1], v[2], v[3]};
    zep_bas_rect_normalize(box);
}

void zep_imx_src_read_matrix(imx_object *imx, bas_matrix *m) {
    double v[6];
    on_value(imx, [&] { return read_numbers(imx, v, 6); });
    *m = bas_matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// ---------------------------------------------------------------------------
// Dictionaries and arrays

int zep_imx_src_search_dict(imx_object *imx, const char *key) {
    return search_dict(imx, key, std::strlen(key), dict_variant::follow);
}

int zep_imx_src_search_dict_native(imx_object *imx, const char *key) { return zep_imx_src_search_dict(imx, key); }

int zep_imx_src_search_dict_no_cos(imx_object *imx, const char *key) {
    return search_dict(imx, key, std::strlen(key), dict_variant::no_cos);
}

int zep_imx_src_search_dict_raw(imx_object *imx, const char *key) {
    return search_dict(imx, key, std::strlen(key), dict_variant::raw);
}

namespace {

// Passes over the array whose opening token was read, as skipping it does,
// and tells whether it holds four or more numbers and nothing else.
bool skip_array_numbers(imx_object *imx) {
    imx_source *src = S(imx);
    src->skipping = 1;
    int64_t depth = 1;
    int numbers = 0;
    bool flat = true;
    for (;;) {
        const int k = zep_imx_src_ntok2(imx);
        if (k == IMX_TK_ARRAY_BEGIN) {
            ++depth;
            flat = false;
        } else if (k == IMX_TK_ARRAY_END) {
            if (--depth == 0) break;
        } else if (k == IMX_TK_EOF) {
            zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
        } else if (k == IMX_TK_ILLEGAL) {
            zep_imx_error(imx, IMX_E_ILLEGAL_TOKEN_FILE, zep_imx_src_sval(imx), nullptr);
        } else if (depth == 1 && is_num(k)) {
            ++numbers;
        } else {
            flat = false;
        }
    }
    src->skipping = 0;
    return flat && numbers >= 4;
}

}  // namespace

// Finds several keys in one walk, where separate searches would start over for each. at[i]
// receives the location of the key, ready for zep_imx_src_take_value. A false result can come in
// the middle of the dictionary, with the source moved and found only partly filled, so the results
// count only when it is true.
bool zep_imx_src_find_keys(imx_object *imx, const char *const *keys, int n, imx_fileloc *at, bool *found,
                           imx_value_shape *shape) {
    imx_source *src = S(imx);
    for (int i = 0; i < n; ++i) found[i] = false;
    // what a search would log or warn about is left to the searches
    if (src->tok_kind != IMX_TK_DICT_BEGIN || zep_bas_logg_is_enabled(imx->core, 6, bas_lc_imx) ||
        zep_bas_logg_is_enabled(imx->core, 5, bas_lc_opath))
        return false;
    for (;;) {
        const int k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_DICT_END) return true;
        if (k != IMX_TK_NAME) return false;
        const size_t len = zep_imx_src_sval_len(imx);
        int hit = -1;
        for (int i = 0; i < n; ++i) {
            // A key already found is not matched again, so the first of several equal keys wins,
            // as in search_dict.
            if (found[i] || len != std::strlen(keys[i]) || std::memcmp(zep_imx_src_sval(imx), keys[i], len) != 0)
                continue;
            // The location must be taken while the key is still the current token, before its
            // value is read.
            zep_imx_src_get_loc(imx, &at[i]);
            found[i] = true;
            hit = i;
        }
        // passed over as a search for another key passes over it
        const int v = zep_imx_src_ntok2(imx);
        if (v == IMX_TK_DICT_END) return false;
        if (shape && hit >= 0) {
            // This is the kind of the value as written: a reference is reported as a reference and
            // is not followed. Entries of shape whose key was not found are not written.
            shape[hit].kind = v;
            shape[hit].numbers = v == IMX_TK_ARRAY_BEGIN && skip_array_numbers(imx);
            if (v != IMX_TK_ARRAY_BEGIN) skip_compound(imx, v);
        } else {
            skip_compound(imx, v);
        }
    }
}

// The location must be that of a key token, as zep_imx_src_find_keys stores it. Returns 0 when the
// value is null, directly or behind a reference, so a key that was found can still give 0 here.
int zep_imx_src_take_value(imx_object *imx, const imx_fileloc *key) {
    zep_imx_src_set_loc(imx, key);
    return take_value(imx, "", dict_variant::follow);
}

// Here the last of several equal keys wins: << /A 1 /A 2 >> gives 2, where search_dict gives 1.
// That takes a walk to the end, which may run into damage that a search stopping at the first
// match would not reach.
int zep_bas_detail::imx_search_dict_last(imx_object *imx, const char *key) {
    imx_source *src = S(imx);
    bas_core *core = imx->core;
    if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    const size_t keylen = std::strlen(key);
    // Kept outside the walk, so that a location recorded before an error is still there after it.
    imx_fileloc last;
    zep_imx_src_loc_reset(&last);
    // the whole dictionary is walked as a search for an absent key walks it
    const auto walk = [&] {
        for (;;) {
            const int k = zep_imx_src_ntok(imx);
            if (k == IMX_TK_DICT_END) return;
            if (k != IMX_TK_NAME) {
                if (imx_ends_object(k)) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
                zep_imx_warning(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
                skip_compound(imx, k);
                continue;
            }
            // Remembered because the key is recorded before it is known to have a value. In << /A
            // 1 /A 2 /A >> the third /A is taken back and the second stands.
            const imx_fileloc before = last;
            if (zep_imx_src_sval_len(imx) == keylen && std::memcmp(zep_imx_src_sval(imx), key, keylen) == 0)
                zep_imx_src_get_loc(imx, &last);
            const int v = zep_imx_src_ntok2(imx);
            if (v == IMX_TK_DICT_END) {
                // a key without a value is no entry
                last = before;
                zep_imx_warning(imx, IMX_E_UNEXPECTED_TOKEN_FILE, ">>", nullptr);
                return;
            }
            skip_compound(imx, v);
        }
    };
    // An error during the walk is dropped if the key was seen before it: the source is recovered
    // and the error number reset before the value is read. If the key was not seen, the error goes
    // on to the caller, since absence was not proved.
    if (zep_bas_try(core, walk)) {
        if (!zep_imx_src_loc_valid(&last)) zep_bas_rethrow(core);
        zep_imx_src_recover(imx);
        zep_bas_init_errnum(core);
    }
    if (!zep_imx_src_loc_valid(&last)) return 0;
    return zep_imx_src_take_value(imx, &last);
}

// Counts entries whose value is not a direct null; references are counted without being followed,
// so << /A 1 /B null /C 5 0 R >> gives 2 whatever object 5 holds. Stricter than the searches, it
// raises an error on anything but a name in a key's place.
int zep_imx_src_dict_length(imx_object *imx) {
    imx_source *src = S(imx);
    if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    int count = 0;
    for (;;) {
        const int k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_DICT_END) return count;
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
        const int v = zep_imx_src_ntok(imx);
        skip_compound(imx, v);
        if (v != IMX_TK_NULL) ++count;
    }
}

namespace {

// The index starts at 0: that many elements are skipped and the next one is the result. An array
// that ends sooner gives 0. An element that is null still counts as found, unlike a null entry in
// a dictionary.
int search_arr(imx_object *imx, int index, bool follow) {
    imx_source *src = S(imx);
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    for (int i = 0; i < index; ++i) {
        const int k = zep_imx_src_ntok2(imx);
        if (k == IMX_TK_ARRAY_END) return 0;
        if (!value_start(k)) zep_imx_unxtok(imx);
        skip_compound(imx, k);
    }
    const int k = zep_imx_src_ntok(imx);
    if (k == IMX_TK_ARRAY_END) return 0;
    if (!value_start(k)) zep_imx_unxtok(imx);
    if (follow) zep_imx_src_deref(imx, nullptr);
    return 1;
}

}  // namespace

int zep_imx_src_search_arr(imx_object *imx, int index) { return search_arr(imx, index, true); }
int zep_imx_src_search_arr_raw(imx_object *imx, int index) { return search_arr(imx, index, false); }

// ---------------------------------------------------------------------------
// Object paths

const char *zep_imx_skip_native_name(const char *text, size_t *length) {
    const char *p = text;
    while (!ends_component(*p)) ++p;
    if (length) *length = static_cast<size_t>(p - text);
    return p;
}

// Decodes #xx while copying: in #41 the digits 4 and 1 give 4 << 4 | 1 = 65, the letter A. The end
// of a component is looked for in the undecoded text, so #2F puts a slash into the key without
// splitting the path. A # without two hex digits is copied as it is.
const char *zep_imx_skip_and_normalize_native_name(bas_bs *out, const char *text) {
    zep_bas_bs_shorten(out, 0);
    const char *p = text;
    while (!ends_component(*p)) {
        int h1, h2;
        // The order of the tests matters: if p[1] is the terminating zero, hexval gives -1 and
        // p[2], beyond the text, is not read.
        if (*p == '#' && (h1 = hexval(static_cast<unsigned char>(p[1]))) >= 0 &&
            (h2 = hexval(static_cast<unsigned char>(p[2]))) >= 0) {
            zep_bas_bs_putc(out, h1 << 4 | h2);
            p += 3;
            continue;
        }
        zep_bas_bs_putc(out, static_cast<unsigned char>(*p));
        ++p;
    }
    return p;
}

namespace {

// On a dictionary: the index-th entry with a non-null value.
int dict_index(imx_object *imx, int index, const char **path) {
    imx_source *src = S(imx);
    int count = 0;
    for (;;) {
        const int k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_DICT_END) return 0;
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
        imx_fileloc key;
        zep_imx_src_get_loc(imx, &key);
        const int v = zep_imx_src_ntok(imx);
        if (v == IMX_TK_NULL) continue;
        if (count++ < index) {
            skip_compound(imx, v);
            continue;
        }
        const char *p = *path;
        if (std::strncmp(p, ".key", 4) == 0) {
            // Goes back to the key, as the source already stands on the value. The path is then
            // set to its end, which finishes the walk, so text behind .key has no effect.
            zep_imx_src_set_loc(imx, &key);
            *path = p + std::strlen(p);
            return 1;
        }
        if (std::strncmp(p, ".val", 4) == 0)
            p += 4;
        else if (!ends_component(*p))
            return 0;
        *path = p;
        (void)src;
        return 1;
    }
}

// A path with a leading slash starts at the trailer, any other at the current value. For
// /Root/Kids[0] the walk looks up Root, then Kids, then takes element 0. References are resolved
// at the top of each round, so each step sees the real value and the final one is resolved too.
int walk(imx_object *imx, const char *path) {
    imx_source *src = S(imx);
    const char *p = path;
    if (*p == '/') {
        zep_imx_src_go_trailer(imx);
        ++p;
        if (!*p) return 1;
    }
    // Only the first component may come without a slash; after that, a name that directly follows
    // an index, as in [0]Kids, is not found.
    bool first = true;
    for (;;) {
        zep_imx_src_deref(imx, nullptr);
        if (!*p) return 1;
        if (*p == '[') {
            ++p;
            // saturated: an index this large is simply not found
            int index = 0;
            while (*p >= '0' && *p <= '9') {
                const int d = *p++ - '0';
                // Tested before multiplying, so nothing overflows: with a 32-bit int, 214748364
                // followed by 7 still fits as 2147483647, while followed by 8 it becomes INT_MAX.
                // Empty brackets leave the index at 0.
                index = index > (INT_MAX - d) / 10 ? INT_MAX : index * 10 + d;
            }
            if (*p != ']') return 0;
            ++p;
            first = false;
            if (src->tok_kind == IMX_TK_DICT_BEGIN) {
                if (!dict_index(imx, index, &p)) return 0;
            } else if (src->tok_kind == IMX_TK_ARRAY_BEGIN) {
                if (!zep_imx_src_search_arr(imx, index)) return 0;
            } else {
                return 0;
            }
            continue;
        }
        if (*p == '/')
            ++p;
        else if (!first)
            return 0;
        first = false;
        if (src->tok_kind != IMX_TK_DICT_BEGIN) return 0;
        bas_bs *key = &imx->scratch;
        p = zep_imx_skip_and_normalize_native_name(key, p);
        // The length is passed along instead of being measured again, because a decoded #00 puts a
        // zero byte into the key. A null entry ends the walk as not found, even if it is the last
        // component.
        if (!search_dict(imx, zep_bas_bs_get_cptr(key), zep_bas_bs_length(key), dict_variant::follow)) return 0;
    }
}

}  // namespace

// When the path is not found, the source stays where the walk gave up; a caller who wants to go on
// from the old place must save its location beforehand.
int zep_imx_src_goto_path(imx_object *imx, const char *path) {
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_opath);
    if (logg) zep_bas_logg(core, "\t\tgoto opath path: '%s'", path);
    const int r = walk(imx, path);
    if (logg) zep_bas_logg(core, ": %sfound\n", r ? "" : "not ");
    return r;
}
