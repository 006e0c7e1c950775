// PDF function objects: the record, its constructors and setters, and the
// evaluation of sampled, exponential and PostScript calculator functions.
#include "pdfsupport/bas_func.h"

#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_util.h"
#include "pdfsupport/bas_calc.h"

namespace {

// Counts are in elements, so lists of pairs pass 2 * m or 2 * n. The function record owns the
// copy, and the caller's array may go away once the setter returns.
template <class T>
T *copy_array(bas_core *core, const T *src, size_t count, const char *caller) {
    size_t bytes = zep_bas_size_mul(core, count, sizeof(T), caller);
    T *dst = static_cast<T *>(zep_bas_malloc_impl(core, bytes, caller));
    std::memcpy(dst, src, bytes);
    return dst;
}

template <class T>
T *new_array(bas_core *core, size_t count, const char *caller) {
    size_t bytes = zep_bas_size_mul(core, count, sizeof(T), caller);
    return static_cast<T *>(zep_bas_calloc_impl(core, bytes, caller));
}

// The setters dereference the pointers they have just checked, so they depend on zep_bas_raise not
// coming back.
void check_arg(bas_core *core, bool ok, const char *func) {
    if (!ok) zep_bas_raise(core, BAS_E_INVALID_ARGS, func);
}

// Raised to at least lo, then lowered to at most hi; not-a-number gives lo.
inline double clip(double x, double lo, double hi) {
    // The test is negated because every comparison with not-a-number is false: a plain x < lo
    // would let it through. If lo is above hi, the result is hi.
    if (!(x >= lo)) x = lo;
    if (x > hi) x = hi;
    return x;
}

// The record has to start zeroed: the setters read a null pointer as "not set yet", and the delete
// path may meet a record on which no setter ran.
bas_function *new_record(bas_core *core, int32_t type, bas_func_calc_proc calc,
                         bas_func_delete_proc del, const char *caller) {
    auto *f = static_cast<bas_function *>(zep_bas_calloc_impl(core, sizeof(bas_function), caller));
    f->type = type;
    f->calc_proc = calc;
    f->delete_proc = del;
    zep_bas_bs_boot(core, &f->samples);
    return f;
}

// ---------------------------------------------------------------------------
// Type 0

int sampled_calculate(bas_core *core, bas_function *f) {
    // Each output starts from the sample at the grid point chosen by base_index and adds, for each
    // dimension, the slope towards the next sample along it. That takes at most m + 1 reads per
    // output, where full multilinear interpolation needs 2^m. With one input the two methods are
    // the same.
    ZEP_BAS_ASSERT(core, f->size && f->e_values && f->base_index && f->strides);
    const uint32_t m = f->num_inputs, n = f->num_outputs;
    const auto bits = static_cast<uint32_t>(f->bits_per_sample);

    bas_bitstream bs;
    if (!zep_bas_bitstream_init(&bs, zep_bas_detail::bs_data(&f->samples), f->samples.length))
        return 0;

    // b counts grid points, not samples, and the first input varies fastest. With sizes 4 and 3
    // and bases 2 and 1, the strides are 1 and 4 and b is 2 + 4 = 6. With three outputs per point,
    // output 1 is then sample 6 * 3 + 1 = 19.
    uint64_t b = 0;
    int64_t stride = 1;
    for (uint32_t j = 0; j < m; ++j) {
        const double d0 = f->domain[2 * j], d1 = f->domain[2 * j + 1];
        const uint32_t size = f->size[j];
        // Without Encode the domain is spread over 0 to size - 1. The 1.0 for a single sample has
        // no effect on the result, since such a dimension is skipped below.
        double e0 = 0, e1 = size > 1 ? size - 1.0 : 1.0;
        if (f->encode) {
            e0 = f->encode[2 * j];
            e1 = f->encode[2 * j + 1];
        }
        // A domain of zero width would divide by zero, so it maps to e0. For domain 0 to 1, size 5
        // and input 0.3, e is 1.2: base 1 and a fraction of 0.2.
        const double e = d1 - d0 == 0 ? e0 : e0 + (f->in[j] - d0) * (e1 - e0) / (d1 - d0);
        // clamped before the conversion: e may be anything, not-a-number too
        const double t = std::trunc(e);
        uint32_t base = 0;
        // Both tests are false for not-a-number, which leaves base at 0.
        if (t >= size - 1.0) base = size - 1;
        else if (t > 0) base = static_cast<uint32_t>(t);
        f->e_values[j] = e;
        f->base_index[j] = base;
        f->strides[j] = static_cast<int32_t>(stride);
        b += static_cast<uint64_t>(base) * static_cast<uint64_t>(stride);
        stride *= size;  // the setter keeps the product within 31 bits
    }

    const uint64_t total = bs.count;
    // Samples are one run of bits without padding: at 12 bits, sample 19 starts at bit 228. The
    // position is compared with the stream's count in 64 bits before it is narrowed, as a wrapped
    // offset would land on an earlier sample.
    auto read_at = [&](uint64_t sample, uint32_t *value) {
        uint64_t pos = sample * bits;
        if (pos >= total) return false;
        bs.pos = static_cast<uint32_t>(pos);
        return zep_bas_bitstream_get_bits(&bs, bits, value) != 0;
    };

    for (uint32_t i = 0; i < n; ++i) {
        uint32_t s0;
        if (!read_at(b * n + i, &s0)) return 0;
        double v = s0;
        for (uint32_t j = 0; j < m; ++j) {
            // a dimension of one sample, or at its last sample, adds nothing
            if (f->base_index[j] + 1 >= f->size[j]) continue;
            uint32_t sj;
            if (!read_at((b + static_cast<uint64_t>(f->strides[j])) * n + i, &sj)) return 0;
            // The subtraction is done in double because the samples are unsigned and sj may be the
            // smaller one. With s0 = 100, sj = 150 and a fraction of 0.2 this adds 10.
            v += (static_cast<double>(sj) - s0) * (f->e_values[j] - f->base_index[j]);
        }
        // The setter insists on a Range, so there is a list to fall back on when Decode is absent.
        // Sample value 0 maps to D0 and max_sample to D1.
        const double *dec = f->decode ? f->decode : f->range;
        const double D0 = dec[2 * i], D1 = dec[2 * i + 1];
        f->out[i] = f->max_sample == 0 ? D0 : D0 + v * (D1 - D0) / f->max_sample;
    }
    return 1;
}

// Frees only what belongs to this type; the domain, range, samples and I/O vectors are left to
// zep_bas_func_delete. Encode and Decode are optional, so zep_bas_free has to accept null here.
void sampled_delete(bas_core *core, bas_function *f) {
    if (!f) return;
    zep_bas_free(core, f->size);
    zep_bas_free(core, f->encode);
    zep_bas_free(core, f->decode);
    zep_bas_free(core, f->e_values);
    zep_bas_free(core, f->base_index);
    zep_bas_free(core, f->strides);
    f->size = nullptr;
    f->encode = f->decode = f->e_values = nullptr;
    f->base_index = nullptr;
    f->strides = nullptr;
}

// ---------------------------------------------------------------------------
// Type 2

int exp_interpol_calculate(bas_core *core, bas_function *f) {
    ZEP_BAS_ASSERT(core, f->num_inputs == 1);
    ZEP_BAS_ASSERT(core, f->c0 && f->c1);
    // The input has already been clipped to the domain, which the setter checked against the
    // exponent. With c0 = 0.2, c1 = 1, exponent 2 and input 0.5, p is 0.25 and the output 0.4.
    const double p = std::pow(f->in[0], f->exponent);
    for (uint32_t i = 0; i < f->num_outputs; ++i) f->out[i] = f->c0[i] + p * (f->c1[i] - f->c0[i]);
    return 1;
}

void exp_interpol_delete(bas_core *core, bas_function *f) {
    if (!f) return;
    zep_bas_free(core, f->c0);
    zep_bas_free(core, f->c1);
    f->c0 = f->c1 = nullptr;
}

// ---------------------------------------------------------------------------
// Type 4

int postscript_calculate(bas_core *core, bas_function *f) {
    // read once, run from what was read: no scanning or allocation per value
    if (!f->kept) f->kept = zep_bas_ps_prog_new(core, f->program, f->program_len, 0);
    int count = zep_bas_ps_prog_run(core, f->kept, f->in, f->num_inputs, f->out, f->num_outputs,
                                    BAS_E_POSTSCRIPT_CALCULATOR);
    if (count < 0) {
        if (f->log_level > 0)
            zep_bas_logg(core,
                         "\tEvaluation of type 4 PostScript function failed (result %d, error "
                         "message '%s')\n",
                         count, zep_bas_get_errmsg(core));
        return 0;
    }
    // Negative counts have returned above, so the cast cannot turn a failure into a large count.
    // Too few or too many results fail the evaluation as a whole.
    if (static_cast<uint32_t>(count) != f->num_outputs) {
        if (f->log_level > 0)
            zep_bas_logg(core,
                         "\tType 4 PostScript function returned wrong number of components "
                         "(expected %u, got %u)\n",
                         f->num_outputs, static_cast<unsigned>(count));
        return 0;
    }
    return 1;
}

void postscript_delete(bas_core *core, bas_function *f) {
    if (!f) return;
    // kept is built from the program text, so it goes first; it is still null if the function was
    // never evaluated.
    zep_bas_ps_prog_delete(core, f->kept);
    f->kept = nullptr;
    zep_bas_free(core, f->program);
    f->program = nullptr;
    f->program_len = 0;
}

}  // namespace

// Set the domain and range first, because zep_bas_func_sampled_set takes its input and output
// counts from them. Then allocate the I/O vectors once. For each evaluation, fill f->in, call
// zep_bas_func_calculate and read f->out if it did not return 0.
bas_function *zep_bas_func_sampled_new(bas_core *core) {
    return new_record(core, 0, sampled_calculate, sampled_delete, "zep_bas_func_sampled_new");
}

bas_function *zep_bas_func_exp_interpol_new(bas_core *core) {
    return new_record(core, 2, exp_interpol_calculate, exp_interpol_delete,
                      "zep_bas_func_exp_interpol_new");
}

bas_function *zep_bas_func_postscript_new(bas_core *core) {
    return new_record(core, 4, postscript_calculate, postscript_delete,
                      "zep_bas_func_postscript_new");
}

void zep_bas_func_set_domain(bas_core *core, bas_function *f, const double *domain, uint32_t m) {
    const char *fn = "zep_bas_func_set_domain";
    check_arg(core, f && domain && m > 0 && !f->domain, fn);
    // a bound: no PDF consumer has more than 32 colour components
    check_arg(core, m <= 32, fn);
    // An infinite bound would turn the input mapping of a sampled function into infinity minus or
    // divided by infinity, which is not a number.
    for (uint32_t i = 0; i < 2 * m; ++i) check_arg(core, std::isfinite(domain[i]), fn);
    f->domain = copy_array(core, domain, 2 * size_t{m}, fn);
    f->num_inputs = m;
}

void zep_bas_func_set_range(bas_core *core, bas_function *f, const double *range, uint32_t n) {
    const char *fn = "zep_bas_func_set_range";
    check_arg(core, f && range && n > 0 && n <= 32 && !f->range, fn);
    // Infinite bounds are accepted, as in clip they just leave that side open. A not-a-number
    // lower bound would replace every value, and an upper one would never clip.
    for (uint32_t i = 0; i < 2 * n; ++i) check_arg(core, !std::isnan(range[i]), fn);
    f->range = copy_array(core, range, 2 * size_t{n}, fn);
    f->num_outputs = n;
}

void zep_bas_func_sampled_set(bas_core *core, bas_function *f, const uint32_t *size,
                              int32_t bits_per_sample, const double *encode,
                              const double *decode, const void *samples, size_t samples_len) {
    const char *fn = "zep_bas_func_sampled_set";
    check_arg(core, f && f->type == 0 && size && f->domain && f->range && !f->size, fn);
    const uint32_t m = f->num_inputs, n = f->num_outputs;
    static const int32_t valid_bits[] = {1, 2, 4, 8, 12, 16, 24, 32};
    bool bits_ok = false;
    for (int32_t v : valid_bits) bits_ok = bits_ok || v == bits_per_sample;
    check_arg(core, bits_ok, fn);
    // every sample must be present; the product of the sizes stays within
    // the signed 32-bit strides
    uint64_t points = 1;
    for (uint32_t j = 0; j < m; ++j) {
        check_arg(core, size[j] >= 1, fn);
        points *= size[j];
        // Checking after each factor keeps the 64-bit product from wrapping: it is at most 2^31 -
        // 1 before the next 32-bit size is multiplied in.
        check_arg(core, points <= INT32_MAX, fn);
    }
    // This stays below 2^41, with n and the sample width both at most 32. Sizes 4 and 3 with three
    // outputs of 12 bits need 432 bits, or 54 bytes; surplus data is accepted.
    const uint64_t bits_needed = points * n * static_cast<uint64_t>(bits_per_sample);
    check_arg(core, samples && samples_len <= SIZE_MAX / 8 && bits_needed <= uint64_t{samples_len} * 8,
              fn);

    // All checks come before the first copy, so a rejected call leaves the record as it was.
    f->size = copy_array(core, size, m, fn);
    f->bits_per_sample = bits_per_sample;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Eight bits give 255.
    f->max_sample = bits_per_sample == 32 ? UINT32_MAX : (1u << bits_per_sample) - 1;
    if (encode) f->encode = copy_array(core, encode, 2 * size_t{m}, fn);
    if (decode) f->decode = copy_array(core, decode, 2 * size_t{n}, fn);
    // Scratch space rewritten by each evaluation, which means that two evaluations of the same
    // record must not overlap.
    f->e_values = new_array<double>(core, m, fn);
    f->base_index = new_array<uint32_t>(core, m, fn);
    f->strides = new_array<int32_t>(core, m, fn);
    zep_bas_bs_write(&f->samples, samples, samples_len);
}

void zep_bas_func_exp_interpol_set(bas_core *core, bas_function *f, const double *c0,
                                   const double *c1, uint32_t n, double exponent) {
    const char *fn = "zep_bas_func_exp_interpol_set";
    check_arg(core, f && f->type == 2 && f->domain && c0 && c1 && n > 0 && n <= 32 && !f->c0, fn);
    check_arg(core, !f->range || f->num_outputs == n, fn);
    check_arg(core, std::isfinite(exponent), fn);
    // x^N must be defined over the whole Domain
    const double d0 = f->domain[0], d1 = f->domain[1];
    check_arg(core, !(exponent != std::trunc(exponent) && d0 <= 0), fn);
    // A negative power divides by zero at 0, so the domain must lie wholly on one side of it: with
    // exponent -1, -2 to -1 passes and -1 to 1 is refused.
    check_arg(core, !(exponent < 0 && !(d1 < 0 || d0 > 0)), fn);
    f->c0 = copy_array(core, c0, n, fn);
    f->c1 = copy_array(core, c1, n, fn);
    f->exponent = exponent;
    f->num_outputs = n;
}

void zep_bas_func_postscript_set_program(bas_core *core, bas_function *f, const char *program,
                                         uint64_t len) {
    const char *fn = "zep_bas_func_postscript_set_program";
    // The range is required because its output count is what the program's result count is checked
    // against. A null program is allowed only with length 0.
    check_arg(core, f && f->type == 4 && f->range && !f->program && (program || len == 0), fn);
    check_arg(core, len <= SIZE_MAX, fn);
    // The copy gets no terminating zero, so program_len must go along with it wherever it is read.
    if (len) f->program = copy_array(core, program, static_cast<size_t>(len), fn);
    f->program_len = len;
}

// The vectors are sized from the counts as they stand now, so the setters that fix num_inputs and
// num_outputs have to run first.
void zep_bas_func_allocate_io_vectors(bas_core *core, bas_function *f) {
    ZEP_BAS_ASSERT(core, f->num_inputs != 0);
    ZEP_BAS_ASSERT(core, f->num_outputs != 0);
    ZEP_BAS_ASSERT(core, !f->in);
    ZEP_BAS_ASSERT(core, !f->out);
    f->in = new_array<double>(core, f->num_inputs, "zep_bas_func_allocate_io_vectors");
    f->out = new_array<double>(core, f->num_outputs, "zep_bas_func_allocate_io_vectors");
}

int zep_bas_func_calculate(bas_core *core, bas_function *f) {
    ZEP_BAS_ASSERT(core, f->num_inputs != 0);
    ZEP_BAS_ASSERT(core, f->num_outputs != 0);
    ZEP_BAS_ASSERT(core, f->domain);
    ZEP_BAS_ASSERT(core, f->in);
    ZEP_BAS_ASSERT(core, f->out);
    // Clipping happens in place: with domain 0 to 1, an input of 1.7 is 1 in f->in afterwards.
    for (uint32_t i = 0; i < f->num_inputs; ++i)
        f->in[i] = clip(f->in[i], f->domain[2 * i], f->domain[2 * i + 1]);
    int result = f->calc_proc(core, f);
    if (!result) return 0;
    // Exponential functions may have no Range, and their outputs are then left unclipped. After a
    // failure this step is not reached, and f->out may hold a mix of old and new values.
    if (f->range)
        for (uint32_t j = 0; j < f->num_outputs; ++j)
            f->out[j] = clip(f->out[j], f->range[2 * j], f->range[2 * j + 1]);
    return result;
}

void zep_bas_func_delete(bas_core *core, bas_function *f) {
    if (!f) return;
    // The type's own procedure runs while the record is still whole, and the record itself is
    // freed last.
    if (f->delete_proc) f->delete_proc(core, f);
    zep_bas_bs_shutdown(&f->samples);
    zep_bas_free(core, f->domain);
    zep_bas_free(core, f->range);
    zep_bas_free(core, f->in);
    zep_bas_free(core, f->out);
    zep_bas_free(core, f);
}
