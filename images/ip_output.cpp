// Image delivery: the writer table, file and memory output, the size
// budget, bounded stream reads, the spot-colour helpers and the JPEG 2000
// writer, which copies the stored data.
#include "images/ip_output.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_path.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "images/ip_errnum.h"
#include "opath/opx_opath.h"

namespace zep_ip_detail {

// One output format. Several codes may share a writer: the three JPEG 2000 formats differ just in
// code and extension.
struct writer_row {
    int code;
    zep_ip_writer writer;
    const char *extension;
};

// The writer of each output format, in the order of zep_imgformat.
const writer_row a_write_image[] = {
    {ZEP_IMG_TIFF, zep_write_tiff_image, ".tif"},  {ZEP_IMG_JPEG, zep_write_jpeg_image, ".jpg"},
    {ZEP_IMG_JP2, zep_write_jpx_image, ".jp2"},    {ZEP_IMG_JPX, zep_write_jpx_image, ".jpf"},
    {ZEP_IMG_J2K, zep_write_jpx_image, ".j2k"},    {ZEP_IMG_JBIG2, zep_write_jbig2_image, ".jbig2"},
};

// Searches by the code and does not use it as an index, so gaps or a changed order in the table do
// no harm to the lookup. Null tells an unknown code, and each caller decides what that means.
const writer_row *find_writer(int code) {
    for (const writer_row &r : a_write_image)
        if (r.code == code) return &r;
    return nullptr;
}

// equal texts, a null one equal to none (ip_image.cpp)
bool same(const char *a, const char *b);

}  // namespace zep_ip_detail

using namespace zep_ip_detail;

// The result points to a string literal of the table, so the caller must not free it.
const char *zep_ip_format_extension(int code) {
    const writer_row *r = find_writer(code);
    return r ? r->extension : nullptr;
}

// Without data the id is reported as -1. The text describing the multiplication is not used in the
// message.
void zep_ip_mult_exception(bas_core *core, const char *, void *data) {
    const int imageid = data ? *static_cast<const int *>(data) : -1;
    zep_bas_raise(core, ZEP_E_IMAGE_SIZE_EXCEEDS, imageid);
}

// Multiplies step by step and tests after each factor, so an overflow is caught before the wrapped
// value is used: 4294967296 times 4294967296 does not fit 64 bits and raises. A factor of 0 gives
// 0 and passes, so callers must cope with an empty size. An empty list gives 1.
size_t zep_ip_budget_bytes(bas_core *core, int imageid, std::initializer_list<uint64_t> factors) {
    uint64_t bytes = 1;
    for (const uint64_t f : factors)
        if (__builtin_mul_overflow(bytes, f, &bytes) || bytes > IMX_IMG_BUDGET)
            zep_ip_mult_exception(core, "image size", &imageid);
    return static_cast<size_t>(bytes);
}

// Writes a log entry and returns; it does not stop the image from being processed. The casts match
// the %lu of the format.
void zep_ip_log_imgdata(zep_ip_doc *doc, int imageid, size_t expected, size_t actual) {
    bas_core *core = zep_ip_doc_core(doc);
    zep_bas_logg_cond(core, 1, bas_lc_image, "\tImage %d contains corrupt data.\n\t\texpected length %lu, got %lu\n",
                      imageid, static_cast<unsigned long>(expected), static_cast<unsigned long>(actual));
}

const char *zep_ip_read_stream(zep_ip_doc *doc, int imageid, size_t *len, size_t max, const char *options,
                               const char *format, ...) {
    imx_opath *octx = zep_ip_doc_opath(doc);
    *len = 0;
    int n = 0;
    const char *data;
    {
        // The limit applies to reads through octx while this object lives. The block ends it right
        // after the read, so later streams are not cut by it.
        opath_stream_cut cut{octx, max};
        va_list args;
        va_start(args, format);
        // the list ends on every way out, also when the read raises
        struct va_end_guard {
            // A reference, so that va_end is applied to the list of the enclosing function itself
            // and not to a copy.
            va_list &ap;
            ~va_end_guard() { va_end(ap); }
        } guard{args};
        data = zep_imx_opath_vgetstream(octx, &n, 0, options, format, args);
    }
    // The pointer may be non-null although the stream is empty; *len is 0 then, so callers have to
    // look at both.
    if (!data || n <= 0) return data;
    *len = static_cast<size_t>(n);
    // The flag is read after the limit object has gone and must therefore outlast it. The cut data
    // is still returned, with *len telling how much there is.
    if (octx->stream_cut_hit) {
        bas_core *core = zep_ip_doc_core(doc);
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tImage %d contains corrupt data.\n\t\tstream longer than %lu bytes, cut there\n",
                          imageid, static_cast<unsigned long>(max));
    }
    return data;
}

// An unknown code is an error of the program and not of the document, hence the assertion. It must
// not return, since the row is used right after it.
int zep_ip_retrieve_img(zep_ip_doc *doc, int imageid, int code, const zep_ir_opts *opts, bas_file *out) {
    const writer_row *r = find_writer(code);
    if (!r) zep_bas_assert_failed(zep_ip_doc_core(doc), "zep_image", __LINE__);
    const int result = r->writer(doc, imageid, opts, out);
    // A writer's 0 is replaced by the format code; negative results go through unchanged.
    return result < 0 ? result : code;
}

int zep_ip_write_file(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts) {
    bas_core *core = zep_ip_doc_core(doc);
    const int code = zep_ip_retrieve_img_output_format(doc, imageid);
    // Answered before the file name is looked at, so a typeonly request may come without one.
    if (opts->typeonly) return code;
    if (!opts->filename) zep_bas_assert_failed(core, "zep_image", __LINE__);
    // the caller's name and the format's extension from the table: nothing
    // of the document enters the path; the name grows as long as it needs
    bas_bs_holder name{zep_bas_bs_new(core)};
    zep_bas_bs_puts(name.get(), opts->filename);
    zep_bas_bs_puts(name.get(), zep_ip_format_extension(code));
    const char *path = zep_bas_bs_get_cptr(name.get());
    bas_file *out = zep_bas_fopen(core, path, "image ", nullptr, 0, BAS_FILE_WRITE | BAS_FOPEN_BINARY);
    if (!out) return -1;
    // Stays negative if the body is left before the writer returns, so a raise is a failure in
    // both tests below.
    int result = -1;
    const bool failed = zep_bas_try(core, [&] {
        // The owner lives inside the body, so the file is given up before the code below may
        // remove it by its path.
        bas_file_owner owned{core, out};
        result = zep_ip_retrieve_img(doc, imageid, code, opts, out);
        // a full disk may show only when the buffer goes out
        FILE *fp = zep_bas_get_fileptr(out);
        // Flushed only after a successful write, so that a writer's own error message is not
        // replaced. The pointer is null when there is no stdio stream to flush.
        if (result >= 0 && fp && std::fflush(fp) != 0) {
            zep_bas_set_fwrite_errmsg(core, path);
            zep_bas_rethrow(core);
        }
    });
    // a partly written image never stays on disk
    if (failed || result < 0) {
        zep_bas_remove_file(core, path);
        return -1;
    }
    return code;
}

// The writer fills the scratch file, then its whole content is handed out. The bytes belong to the
// scratch file, so the caller must not free them. On each failure *len stays 0.
const char *zep_ip_get_data(zep_ip_doc *doc, size_t *len, int imageid, const zep_ir_opts *opts) {
    *len = 0;
    const int code = zep_ip_retrieve_img_output_format(doc, imageid);
    bas_file *scratch = zep_ip_doc_scratch(doc);
    if (zep_ip_retrieve_img(doc, imageid, code, opts, scratch) < 0) return nullptr;
    size_t n = 0;
    const unsigned char *data = zep_bas_freadall(scratch, &n);
    if (!data) {
        zep_bas_set_errmsg(zep_ip_doc_core(doc), BAS_E_READ_DATA, "imagebuffer", nullptr, nullptr, nullptr);
        return nullptr;
    }
    *len = n;
    return reinterpret_cast<const char *>(data);
}

// An Indexed space is followed one step to its base, since the colorant belongs to the base.
// Callers must have made sure that the image has a spot colour.
const char *zep_ip_get_spot_colorant_name(zep_ip_doc *doc, int imageid) {
    imx_opath *octx = zep_ip_doc_opath(doc);
    int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
    if (cs >= 0 && same(zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs), "Indexed"))
        cs = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/baseid", cs));
    // The negative id is tested first, so no name is asked for a space that does not exist.
    if (cs < 0 || !same(zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs), "Separation"))
        zep_bas_assert_failed(zep_ip_doc_core(doc), "zep_image", __LINE__);
    return zep_imx_opath_getstr(octx, "colorspaces[%d]/colorantname", cs);
}

int zep_ip_jpx_normalize_decomp_bpc(imx_opath *octx, int imageid, int bpc) {
    // The type is asked first: an image without a filter has no filter name to query, and its
    // depth stays as it is.
    if (zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo", imageid) == 0) return bpc;
    if (!same(zep_imx_opath_getstr(octx, "images[%d]/filterinfo/name", imageid), "JPXDecode")) return bpc;
    if (bpc >= 1 && bpc <= 7) return 8;
    if (bpc >= 9 && bpc <= 15) return 16;
    // Depths of 8 and 16 need no change, and values outside 1 to 16 also pass through unchanged.
    return bpc;
}

int zep_write_jpx_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *, bas_file *out) {
    bas_core *core = zep_ip_doc_core(doc);
    imx_opath *octx = zep_ip_doc_opath(doc);
    // Emptied before the checks, so a failure in them does not leave the previous image's bytes in
    // the file.
    zep_bas_freset(out, 0);
    const char *filter = nullptr;
    if (zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo", imageid) != 0)
        filter = zep_imx_opath_getstr(octx, "images[%d]/filterinfo/name", imageid);
    // A missing filter is null here, which matches nothing, so it is reported as "null" in the
    // error.
    if (!same(filter, "JPXDecode")) {
        zep_bas_set_errmsg(core, ZEP_E_UNSUPPORTED_FILTER_JPX, filter ? filter : "null", nullptr, nullptr, nullptr);
        return -1;
    }
    // the data as stored; the budget bounds what a lying /Length can make
    size_t n = 0;
    const char *data = nullptr;
    // The result variables lie outside the body so that they outlive it. A raise caught here
    // becomes the -1 that the writer contract expects.
    if (zep_bas_try(core, [&] {
            data = zep_ip_read_stream(doc, imageid, &n, IMX_IMG_BUDGET, "keepfilter=true", "images[%d]", imageid);
        }))
        return -1;
    if (!data || n == 0) {
        zep_bas_set_errmsg(core, ZEP_E_INSUFFICIENT_DATA_IMAGE, zep_bas_errprintf(core, "%d", imageid), nullptr,
                           nullptr, nullptr);
        return -1;
    }
    // The file is reset again, this time with the length, which was not known at the first reset.
    zep_bas_freset(out, n);
    if (zep_bas_try(core, [&] { zep_bas_fwrite(data, 1, n, out); })) return -1;
    return 0;
}
