// Writers of output formats this build does not have yet: they answer 1967
// through the normal error path of the image functions.
#include "core/bas_errnum.h"
#include "core/bas_raise.h"
#include "images/ip_output.h"

namespace zep_ip_detail {

[[noreturn]] void writer_missing(zep_ip_doc *doc, const char *format) {
    bas_core *core = zep_ip_doc_core(doc);
    zep_bas_raise(core, BAS_E_TEXT, zep_bas_errprintf(core, "%s output is not available in this version", format));
}

}  // namespace zep_ip_detail

int zep_write_jpeg_image(zep_ip_doc *doc, int, const zep_ir_opts *, bas_file *) {
    zep_ip_detail::writer_missing(doc, "JPEG");
}

int zep_write_jbig2_image(zep_ip_doc *doc, int, const zep_ir_opts *, bas_file *) {
    zep_ip_detail::writer_missing(doc, "JBIG2");
}
