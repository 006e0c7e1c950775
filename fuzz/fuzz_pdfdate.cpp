// PDF date strings: the validity check, and the writer fed with the local
// time of an arbitrary instant.
#include <cstring>

#include "core/bas_strutil.h"
#include "core/bas_time.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    std::string text = text_of(data, size);
    core.run([&] { zep_bas_check_pdf_date(core, text.c_str()); });

    time_t t = 0;
    std::memcpy(&t, data, size < sizeof t ? size : sizeof t);
    bas_time bt;
    zep_bas_localtime_from_time_t(t, &bt);
    char buf[BAS_PDFDATE_SIZE];
    core.run([&] { zep_bas_get_pdf_date(core, &bt, buf); });
    return 0;
}
