// The decoding filters over encoded data from the input. The first byte
// picks one or two filters and the predictor, the next three Colors,
// BitsPerComponent, Columns, EarlyChange and the size of the reads.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_istream.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const filters[] = {"AHx", "A85", "LZW", "Fl", "RL", "Fl", "LZW", "Crypt"};
    static const int predictors[] = {1, 2, 10, 12, 14, 15, 1, 5};
    static const int depths[] = {1, 2, 4, 8, 16, 8, 8, 3};
    const unsigned sel = take_byte(data, size);
    const unsigned p1 = take_byte(data, size);
    const unsigned p2 = take_byte(data, size);
    const unsigned p3 = take_byte(data, size);
    fuzz_core core;
    imx_object *imx = nullptr;
    core.run([&] { imx = zep_imx_new(core); });
    if (!imx) return 0;
    imx_istream *s = nullptr;
    core.run([&] {
        imx_filterlist list;
        zep_imx_filterlist_init(&list);
        zep_imx_filterlist_add(imx, &list, zep_imx_str2nameid(filters[sel & 7]));
        // a second filter below the first, for chained stages
        if (sel & 0x80) zep_imx_filterlist_add(imx, &list, zep_imx_str2nameid(filters[(sel >> 3) & 7]));
        imx_decodeparms &dp = list.parms[list.count - 1];
        dp.predictor = predictors[(sel >> 4) & 7];
        dp.colors = static_cast<int>(p1 & 0x1F);
        dp.bpc = depths[p1 >> 5];
        dp.columns = static_cast<int>(p2);
        dp.early_change = static_cast<int>(p3 & 1);
        imx_istream *raw = zep_imx_istr_raw_memory(imx, 1, data, size);
        s = zep_imx_istr_open_chain(imx, static_cast<int>(p3 & 6), raw, &list);
    });
    if (s) {
        const int chunk = 1 + static_cast<int>(p3 >> 3) * 37;
        std::vector<unsigned char> buf(static_cast<size_t>(chunk));
        core.run([&] {
            int64_t total = 0;
            for (int n; (n = zep_imx_istr_read(s, buf.data(), chunk)) > 0;) {
                if (n > chunk) std::abort();
                total += n;
            }
            if (s->max_length > 0 && total > s->max_length) std::abort();
        });
        zep_imx_istr_close(s);
    }
    zep_imx_delete(imx);
    return 0;
}
