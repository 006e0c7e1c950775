// PDF function objects: sampled (type 0), exponential interpolation (type 2)
// and PostScript calculator (type 4) functions, evaluated on the record's own
// input and output vectors.
//
// Order of use: a constructor; the setters below with the values read from
// the PDF object (Domain and Range, then the type's own values);
// zep_bas_func_allocate_io_vectors; then any number of evaluations (write
// `in`, call zep_bas_func_calculate, read `out`); zep_bas_func_delete, also
// for a record filled only part-way.
#ifndef ZEP_PDFSUPPORT_BAS_FUNC_H
#define ZEP_PDFSUPPORT_BAS_FUNC_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_calc.h"

struct bas_function;
typedef int (*bas_func_calc_proc)(bas_core *core, bas_function *f);
typedef void (*bas_func_delete_proc)(bas_core *core, bas_function *f);

struct bas_function {
    int32_t type;          // 0, 2 or 4
    uint32_t num_inputs;   // m
    uint32_t num_outputs;  // n
    double *in;            // m inputs, clipped in place by the evaluation
    double *out;           // n outputs
    double *domain;        // 2m
    double *range;         // 2n, or null (type 2 only)
    bas_func_calc_proc calc_proc;
    bas_func_delete_proc delete_proc;
    int32_t log_level;     // type 4 logs its failures when above 0

    // type 0
    uint32_t *size;           // m, each at least 1
    int32_t bits_per_sample;  // 1, 2, 4, 8, 12, 16, 24 or 32
    double *encode;           // 2m, or null: 0 and Size-1
    double *decode;           // 2n, or null: Range
    uint32_t max_sample;      // 2^bits - 1
    double *e_values;         // m, work array
    uint32_t *base_index;     // m, work array
    int32_t *strides;         // m, work array
    bas_bs samples;           // packed, most significant bit first

    // type 2
    double *c0;  // n
    double *c1;  // n
    double exponent;

    // type 4
    char *program;
    uint64_t program_len;
    bas_ps_prog *kept;  // the program kept for repeated runs, made at the first evaluation
};

bas_function *zep_bas_func_sampled_new(bas_core *core);
bas_function *zep_bas_func_exp_interpol_new(bas_core *core);
bas_function *zep_bas_func_postscript_new(bas_core *core);

// Setters taking values already read from the PDF object; they copy what
// they get. Values outside what a valid function allows raise 1924.
// Domain: 2m values (sets m); Range: 2n values (sets n) or none.
void zep_bas_func_set_domain(bas_core *core, bas_function *f, const double *domain, uint32_t m);
void zep_bas_func_set_range(bas_core *core, bas_function *f, const double *range, uint32_t n);
// Type 0, after Domain and Range: Size (m values), BitsPerSample, Encode
// (2m values or none), Decode (2n or none) and the decoded sample data,
// which must hold every sample.
void zep_bas_func_sampled_set(bas_core *core, bas_function *f, const uint32_t *size,
                              int32_t bits_per_sample, const double *encode,
                              const double *decode, const void *samples, size_t samples_len);
// Type 2, after Domain: C0 and C1 (n values each; sets n when no Range
// did) and N. N must be integral when the Domain reaches 0 or below, and
// not negative when the Domain includes 0.
void zep_bas_func_exp_interpol_set(bas_core *core, bas_function *f, const double *c0,
                                   const double *c1, uint32_t n, double exponent);
// Type 4: the program text as read from the decoded stream.
void zep_bas_func_postscript_set_program(bas_core *core, bas_function *f, const char *program,
                                         uint64_t len);

void zep_bas_func_allocate_io_vectors(bas_core *core, bas_function *f);
// Non-zero on success (outputs in f->out), 0 when the evaluation failed.
int zep_bas_func_calculate(bas_core *core, bas_function *f);
void zep_bas_func_delete(bas_core *core, bas_function *f);

#endif
