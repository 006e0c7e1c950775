// The PostScript calculator on hostile program text and inputs, directly,
// as a kept program (which must give the same outcome) and through a Type 4
// function record (input and output clipping).
// Layout: selector byte (low 3 bits: input count, bit 3: braces flag), then
// 8 bytes per input (a double as stored), then the program text.
#include <cmath>
#include <cstring>

#include "core/bas_owner.h"
#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_calc.h"
#include "pdfsupport/bas_func.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    uint32_t n = sel & 7;
    if (size < n * sizeof(double)) return 0;
    double in[8];
    std::memcpy(in, data, n * sizeof(double));
    data += n * sizeof(double);
    size -= n * sizeof(double);
    const char *prog = reinterpret_cast<const char *>(data);

    fuzz_core core;
    core.run([&] {
        const int flags = (sel >> 3) & 1;
        double *out = nullptr;
        int count =
            zep_bas_run_ps_prog(core, prog, size, in, n, &out, BAS_E_POSTSCRIPT_CALCULATOR, flags);
        if ((count > 0) != (out != nullptr)) std::abort();
        bas_mem<double> own_out{core, out};
        const int errnum = count < 0 ? zep_bas_get_errnum(core) : 0;
        bas_owner<bas_ps_prog, zep_bas_ps_prog_delete> own{core, zep_bas_ps_prog_new(core, prog, size, flags)};
        for (int pass = 0; pass < 2; ++pass) {
            double kept[BAS_PS_STACK_SIZE];
            zep_bas_init_errnum(core);
            int kcount = zep_bas_ps_prog_run(core, own.get(), in, n, kept, BAS_PS_STACK_SIZE,
                                             BAS_E_POSTSCRIPT_CALCULATOR);
            if (kcount != count) std::abort();
            if (count < 0 && zep_bas_get_errnum(core) != errnum) std::abort();
            for (int i = 0; i < count; ++i)
                if (std::memcmp(&kept[i], &out[i], sizeof(double)) != 0 &&
                    !(std::isnan(kept[i]) && std::isnan(out[i])))
                    std::abort();
        }
    });
    if (n == 0) return 0;
    core.run([&] {
        bas_function *f = zep_bas_func_postscript_new(core);
        bas_owner<bas_function, zep_bas_func_delete> own{core, f};
        double domain[16], range[4] = {0, 1, -1, 1};
        for (uint32_t i = 0; i < n; ++i) domain[2 * i] = -10, domain[2 * i + 1] = 10;
        zep_bas_func_set_domain(core, f, domain, n);
        zep_bas_func_set_range(core, f, range, 1 + ((sel >> 4) & 1));
        zep_bas_func_postscript_set_program(core, f, prog, size);
        zep_bas_func_allocate_io_vectors(core, f);
        std::memcpy(f->in, in, n * sizeof(double));
        if (zep_bas_func_calculate(core, f))
            for (uint32_t j = 0; j < f->num_outputs; ++j)
                if (!(f->out[j] >= range[2 * j] && f->out[j] <= range[2 * j + 1])) std::abort();
    });
    return 0;
}
