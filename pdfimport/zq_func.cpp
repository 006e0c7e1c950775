// Reading PDF function objects through object paths. Broken objects end as
// a warning and no function; the caller never sees an exception for them.
#include "pdfimport/imx_func.h"

#include <cmath>
#include <cstdint>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "pdfimport/imx_errnum.h"

namespace {

// Core memory freed on every exit, an unwinding error included.
template <class T>
struct temp_array {
    bas_core *core;
    // Stays null until alloc is called; read_sampled passes this null on for an Encode or Decode
    // array that is absent.
    T *data = nullptr;
    explicit temp_array(bas_core *c) : core(c) {}
    ~temp_array() { zep_bas_free(core, data); }
    temp_array(const temp_array &) = delete;
    temp_array &operator=(const temp_array &) = delete;
    // The pointer is cleared between freeing and allocating. If the allocation raises an error,
    // the destructor then sees null instead of memory already freed.
    void alloc(size_t count) {
        zep_bas_free(core, data);
        data = nullptr;
        data = static_cast<T *>(zep_bas_calloc_impl(core, count * sizeof(T), "zep_imx_func_parse_function"));
    }
};

// The source line of the failed check is the only detail in the message, so moving code changes
// the number that is reported.
[[noreturn]] void format_error(imx_opath *ctx, int line) {
    zep_imx_error(ctx->document, IMX_E_PDF_FORMAT_ERROR, "zq_func",
                  zep_bas_errprintf(ctx->core, "%d", line));
}
#define FUNC_CHECK(ctx, cond)                            \
    do {                                                 \
        if (!(cond)) format_error((ctx), __LINE__);      \
    } while (0)

void logg1(bas_core *core, const char *fmt, ...) {
    // Tested before the arguments are formatted, so a disabled level costs one call.
    if (!zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) return;
    va_list ap;
    va_start(ap, fmt);
    zep_bas_logg_va(core, fmt, ap);
    va_end(ap);
}

// Returns one of the OPATH_ type codes. The callers treat OPATH_NULL as an entry that is not
// there.
int type_of(imx_opath *ctx, const char *path, const char *key) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/%s", path, key));
}

// No PDF consumer has more colour components than this; a larger interval
// array cannot be a valid function's.
constexpr uint32_t max_pairs = 32;

// An interval array (Domain, Range, Encode, Decode): the number of pairs.
uint32_t read_intervals(imx_opath *ctx, const char *path, const char *key, temp_array<double> &out) {
    FUNC_CHECK(ctx, type_of(ctx, path, key) == OPATH_ARRAY);
    const double len = zep_imx_opath_getnum(ctx, "length:%s/%s", path, key);
    // The length must be even and between 2 and 64: four numbers make two pairs. A NaN length
    // fails the comparisons as well.
    FUNC_CHECK(ctx, len > 0 && len <= 2 * max_pairs && std::fmod(len, 2.0) == 0);
    const auto count = static_cast<uint32_t>(len);
    out.alloc(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int idx = static_cast<int>(i);
        FUNC_CHECK(ctx, static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/%s[%d]", path, key, idx)) ==
                            OPATH_NUMBER);
        out.data[i] = zep_imx_opath_getnum(ctx, "%s/%s[%d]", path, key, idx);
        FUNC_CHECK(ctx, std::isfinite(out.data[i]));
    }
    for (uint32_t i = 0; i < count; i += 2) FUNC_CHECK(ctx, out.data[i + 1] >= out.data[i]);
    return count / 2;
}

void read_domain(imx_opath *ctx, bas_function *f, const char *path) {
    temp_array<double> domain(ctx->core);
    const uint32_t m = read_intervals(ctx, path, "Domain", domain);
    zep_bas_func_set_domain(ctx->core, f, domain.data, m);
}

void read_range(imx_opath *ctx, bas_function *f, const char *path) {
    temp_array<double> range(ctx->core);
    const uint32_t n = read_intervals(ctx, path, "Range", range);
    zep_bas_func_set_range(ctx->core, f, range.data, n);
}

// Domain and Range come first because they settle the number of inputs m and outputs n, against
// which Size, Encode, Decode and the amount of sample data are then checked. A broken entry raises
// an error instead of returning.
void read_sampled(imx_opath *ctx, bas_function *f, const char *path) {
    bas_core *core = ctx->core;
    FUNC_CHECK(ctx, static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", path)) == OPATH_STREAM);
    read_domain(ctx, f, path);
    const uint32_t m = f->num_inputs;
    // the evaluation's cost and the Size product grow with m; real files
    // stay far below
    FUNC_CHECK(ctx, m <= IMX_FUNC_MAX_SAMPLED_INPUTS);
    if (type_of(ctx, path, "Range") == OPATH_NULL) {
        logg1(core, "\tRange array missing in Type 0 function\n");
        format_error(ctx, __LINE__);
    }
    read_range(ctx, f, path);
    const uint32_t n = f->num_outputs;

    // A missing, fractional or far too large value stays -1, which the list below refuses, so the
    // conversion to int is done only for values that fit.
    int bits = -1;
    if (type_of(ctx, path, "BitsPerSample") == OPATH_NUMBER) {
        const double v = zep_imx_opath_getnum(ctx, "%s/BitsPerSample", path);
        if (v >= -1 && v <= 64 && v == std::trunc(v)) bits = static_cast<int>(v);
    }
    if (!(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16 || bits == 24 ||
          bits == 32)) {
        logg1(core, "\tIllegal BitsPerSample value %d in Type 0 function\n", bits);
        format_error(ctx, __LINE__);
    }

    FUNC_CHECK(ctx, type_of(ctx, path, "Size") == OPATH_ARRAY);
    // Size needs exactly one entry for each input.
    FUNC_CHECK(ctx, zep_imx_opath_getnum(ctx, "length:%s/Size", path) == m);
    temp_array<uint32_t> size(core);
    size.alloc(m);
    // the product stays within the evaluator's signed 32-bit strides
    uint64_t points = 1;
    for (uint32_t j = 0; j < m; ++j) {
        const int idx = static_cast<int>(j);
        FUNC_CHECK(ctx, static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/Size[%d]", path, idx)) ==
                            OPATH_NUMBER);
        const double v = zep_imx_opath_getnum(ctx, "%s/Size[%d]", path, idx);
        FUNC_CHECK(ctx, v >= 1 && v <= INT32_MAX && v == std::trunc(v));
        size.data[j] = static_cast<uint32_t>(v);
        // Checked after each factor: both sides are at most 2^31 - 1 before the multiplication, so
        // the 64-bit product cannot overflow.
        points *= size.data[j];
        FUNC_CHECK(ctx, points <= INT32_MAX);
    }
    // at most 2^31 * 32 * 32 bits: no overflow in 64 bits
    const uint64_t bits_needed = points * n * static_cast<uint64_t>(bits);

    temp_array<double> encode(core), decode(core);
    // An absent array is allowed and leaves the pointer null. A present one must have a pair for
    // each input, or for each output in the case of Decode.
    if (type_of(ctx, path, "Encode") != OPATH_NULL) FUNC_CHECK(ctx, read_intervals(ctx, path, "Encode", encode) == m);
    if (type_of(ctx, path, "Decode") != OPATH_NULL) FUNC_CHECK(ctx, read_intervals(ctx, path, "Decode", decode) == n);

    int length = 0;
    const char *data = zep_imx_opath_getstream(ctx, &length, "", "%s", path);
    // The samples are packed without gaps and rounded up to whole bytes at the end. Size [16 16]
    // with 3 outputs of 8 bits needs 256 * 3 * 8 = 6144 bits, so at least 768 bytes; longer data
    // is accepted.
    FUNC_CHECK(ctx, data && length >= 0 && static_cast<uint64_t>(length) >= (bits_needed + 7) / 8);
    zep_bas_func_sampled_set(core, f, size.data, bits, encode.data, decode.data, data,
                             static_cast<size_t>(length));
}

// C0 or C1: count values into out, or false (logged) for a broken entry.
bool read_c_array(imx_opath *ctx, const char *path, const char *key, double dflt, temp_array<double> &out,
                  uint32_t *count) {
    bas_core *core = ctx->core;
    const int type = type_of(ctx, path, key);
    // An absent array counts as one value, the default the caller passes: 0 for C0 and 1 for C1.
    if (type == OPATH_NULL) {
        out.alloc(1);
        out.data[0] = dflt;
        *count = 1;
        return true;
    }
    if (type != OPATH_ARRAY) {
        logg1(core, "\tUnexpected type %d for %s entry in dictionary of Type 2 function '%s'\n", type, key, path);
        return false;
    }
    const double len = zep_imx_opath_getnum(ctx, "length:%s/%s", path, key);
    if (len <= 0) {
        logg1(core, "\tUnexpected empty array %s in dictionary of Type 2 function '%s'\n", key, path);
        return false;
    }
    // Unlike the refusals around it, which log and return false, this one raises an error. In
    // zep_imx_func_parse_function both end in null, but only the raised error also becomes a
    // warning.
    FUNC_CHECK(ctx, len <= max_pairs);
    *count = static_cast<uint32_t>(len);
    out.alloc(*count);
    for (uint32_t i = 0; i < *count; ++i) {
        const int idx = static_cast<int>(i);
        const int et = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/%s[%d]", path, key, idx));
        if (et != OPATH_NUMBER) {
            logg1(core, "\tUnexpected type %d for %s[%u] entry in dictionary of Type 2 function '%s'\n", et, key, i,
                  path);
            return false;
        }
        out.data[i] = zep_imx_opath_getnum(ctx, "%s/%s[%d]", path, key, idx);
        FUNC_CHECK(ctx, std::isfinite(out.data[i]));
    }
    return true;
}

// False (logged) for a function the checks refuse.
bool read_exp_interpol(imx_opath *ctx, bas_function *f, const char *path) {
    bas_core *core = ctx->core;
    read_domain(ctx, f, path);
    // The interpolation works on a single input, and the exponent checks below read just the first
    // Domain pair.
    FUNC_CHECK(ctx, f->num_inputs == 1);
    const bool has_range = type_of(ctx, path, "Range") != OPATH_NULL;
    if (has_range) read_range(ctx, f, path);

    temp_array<double> c0(core), c1(core);
    uint32_t n0 = 0, n1 = 0;
    if (!read_c_array(ctx, path, "C0", 0.0, c0, &n0)) return false;
    if (!read_c_array(ctx, path, "C1", 1.0, c1, &n1)) return false;
    // Defaults take part in this comparison: a C1 with three values and no C0 gives 1 against 3
    // and is refused.
    if (n0 != n1) {
        logg1(core, "\tInconsistent lengths for C0 and C1 arrays in Type 2 function '%s' (%u != %u)\n", path, n0,
              n1);
        return false;
    }
    // Range is optional here, so the number of outputs can be compared only when it was read;
    // otherwise the length of C0 and C1 decides.
    if (has_range && f->num_outputs != n0) {
        logg1(core, "\tInconsistent lengths for Range and C0/C1 arrays in Type 2 function '%s'\n", path);
        return false;
    }

    const int ntype = type_of(ctx, path, "N");
    if (ntype == OPATH_NULL) {
        logg1(core, "\tEntry N missing in Type 2 function '%s'\n", path);
        return false;
    }
    if (ntype != OPATH_NUMBER) {
        logg1(core, "\tUnexpected type %d for entry N in Type 2 function '%s'\n", ntype, path);
        return false;
    }
    const double exponent = zep_imx_opath_getnum(ctx, "%s/N", path);
    FUNC_CHECK(ctx, std::isfinite(exponent));
    const double d0 = f->domain[0], d1 = f->domain[1];
    if (exponent != std::trunc(exponent) && !(d0 > 0)) {
        logg1(core,
              "\tN entry %f in Type 2 function '%s' is not an integer, and Domain does not force input values to "
              "be positive\n",
              exponent, path);
        return false;
    }
    // Zero has no finite negative power, so both ends of Domain must lie on the same side of it.
    // For N = -1, Domain [1 2] passes and [-1 1] is refused.
    if (exponent < 0 && !((d0 < 0 && d1 < 0) || (d0 > 0 && d1 > 0))) {
        logg1(core,
              "\tN entry %f in Type 2 function '%s' is negative, and Domain does not force input values to be "
              "non-zero\n",
              exponent, path);
        return false;
    }
    zep_bas_func_exp_interpol_set(core, f, c0.data, c1.data, n0, exponent);
    return true;
}

void read_postscript(imx_opath *ctx, bas_function *f, const char *path) {
    read_domain(ctx, f, path);
    // Range is required because the number of outputs is taken from it.
    FUNC_CHECK(ctx, type_of(ctx, path, "Range") != OPATH_NULL);
    read_range(ctx, f, path);
    int length = 0;
    const char *prog = zep_imx_opath_get_ftype4_prog(ctx, path, &length);
    if (prog && length > 0)
        zep_bas_func_postscript_set_program(ctx->core, f, prog, static_cast<uint64_t>(length));
}

// The FunctionType value when it is a number 0-4, else -1.
int raw_type(imx_opath *ctx, const char *path) {
    if (type_of(ctx, path, "FunctionType") != OPATH_NUMBER) return -1;
    const double v = zep_imx_opath_getnum(ctx, "%s/FunctionType", path);
    // Written as a negated range test so that NaN is refused too, before the conversion to int.
    if (!(v >= 0 && v <= 4) || v != std::trunc(v)) return -1;
    return static_cast<int>(v);
}

}  // namespace

// Type 1 is a valid number for raw_type but maps to -1 here, the same answer as for a missing or
// broken entry, so callers need to test only one value.
int zep_imx_func_get_function_type(imx_opath *ctx, const char *path) {
    static const int codes[] = {0, -1, 2, 3, 4};
    const int t = raw_type(ctx, path);
    return t < 0 ? -1 : codes[t];
}

// Returns a function that the caller then owns, or null. Each case stores the new object in f
// before reading into it, so an error halfway still leaves drop a pointer to delete.
bas_function *zep_imx_func_parse_function(imx_opath *ctx, const char *path) {
    bas_core *core = ctx->core;
    bas_function *f = nullptr;
    bool ok = false;
    bool keep = false;
    // Runs on each way out, and deletes the object unless keep was set just before the successful
    // return.
    bas_scope_exit drop{[&] {
        if (!keep) zep_bas_func_delete(core, f);
    }};
    const bool failed = zep_bas_try(core, [&] {
        const int type = zep_imx_func_get_function_type(ctx, path);
        switch (type) {
        case 0:
            f = zep_bas_func_sampled_new(core);
            read_sampled(ctx, f, path);
            ok = true;
            break;
        case 2:
            f = zep_bas_func_exp_interpol_new(core);
            ok = read_exp_interpol(ctx, f, path);
            break;
        case 4:
            f = zep_bas_func_postscript_new(core);
            read_postscript(ctx, f, path);
            ok = true;
            break;
        default:
            logg1(core, "\tUnsupported function type %d\n", type);
            // Leaves only the lambda; ok is still false, so the result is null without a warning.
            return;
        }
        // A function refused with false skips this step, and the object is deleted on the way out.
        if (ok) {
            f->log_level = zep_bas_logg_getlevel(core, bas_lc_imx);
            zep_bas_func_allocate_io_vectors(core, f);
        }
    });
    // Only a raised error is turned into a warning; a refusal by false has already been logged
    // where it was found.
    if (failed) zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    if (failed || !ok) return nullptr;
    keep = true;
    return f;
}
