// CCITTFaxDecode over the support services' fax decoder: the parameters
// are checked here so that a bad file raises the reader's own errors.
#include <cstring>

#include "core/bas_core.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "pdfimport/imx_imgfilt.h"

// Turns pulled CCITT fax data into a byte stream of decoded rows. Opening checks the parameters
// and sets up a state with room for one row; a read decodes the next row once the last is used up,
// so callers may ask for any size. The decoder fetches its input through a callback that has this
// state as its context, so the state must stay in place until it is closed.
struct imx_ccitt {
    imx_object *imx;
    imx_pull src;
    bas_fax *fax;
    unsigned char *row;
    size_t rowbytes;
    size_t rpos;      // read position in row
    uint32_t pending; // row bytes not yet delivered
};

namespace {

size_t ccitt_fill(bas_fax_input *in, void *opaque) {
    auto *cc = static_cast<imx_ccitt *>(opaque);
    size_t n = cc->src.read(cc->src.ctx, in->buf, BAS_FAX_INBUF_SIZE);
    // A count above the buffer's size is taken as no data, so avail never exceeds what buf can
    // hold.
    if (n > BAS_FAX_INBUF_SIZE) n = 0;
    in->pos = 0;
    in->avail = n;
    return n;
}

// Also frees a half-built state: the zeroed allocation leaves fax and row null until they are
// made.
void ccitt_free(imx_ccitt *cc) {
    bas_core *core = cc->imx->core;
    if (cc->fax) zep_bas_fax_delete(cc->fax);
    if (cc->row) zep_bas_free(core, cc->row);
    zep_bas_free(core, cc);
}

[[noreturn]] void ccitt_illegal(imx_object *imx, int32_t value, const char *key) {
    char text[16];
    zep_bas_snprintf(imx->core, text, sizeof text, "%d", value);
    zep_imx_error(imx, IMX_E_ILLEGAL_VALUE_FILE, text, key);
}

}  // namespace

imx_ccitt *zep_imx_ccitt_open(imx_object *imx, imx_pull src, const bas_fax_params *params,
                              const int64_t *height) {
    bas_core *core = imx->core;
    // /Height is required even with /Rows; without Rows it is the row count
    if (!height || (params->Rows <= 0 && (*height <= 0 || *height > INT32_MAX)))
        zep_imx_error(imx, IMX_E_MISSING_INVALID_HEIGHT, nullptr, nullptr);
    if (params->Columns < 1 || params->Columns > BAS_FAX_MAX_COLUMNS) ccitt_illegal(imx, params->Columns, "/Columns");
    if (params->Rows < 0) ccitt_illegal(imx, params->Rows, "/Rows");
    // The cast keeps the value: without Rows, the check above has limited the height to 1 to
    // INT32_MAX.
    int h = params->Rows > 0 ? params->Rows : static_cast<int>(*height);

    auto *cc = static_cast<imx_ccitt *>(zep_bas_calloc_impl(core, sizeof(imx_ccitt), "zep_imx_ccitt_open"));
    cc->imx = imx;
    cc->src = src;
    bas_owner<imx_ccitt, ccitt_free> owned{core, cc};
    // One bit per column, rounded up to whole bytes: 1728 columns take 216 bytes, 1729 take 217.
    cc->rowbytes = (static_cast<size_t>(params->Columns) + 7) / 8;
    cc->row = static_cast<unsigned char *>(zep_bas_malloc_impl(core, cc->rowbytes, "zep_imx_ccitt_open"));
    cc->fax = zep_bas_fax_new(core);
    zep_bas_fax_init(cc->fax, params, h, ccitt_fill, cc);
    return owned.release();
}

size_t zep_imx_ccitt_read(imx_ccitt *cc, unsigned char *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (cc->pending == 0) {
            // Any result but 1 ends the read with a short count, 0 if nothing was copied.
            if (zep_bas_fax_decode_row(cc->fax, cc->row, cc->rowbytes) != 1) break;
            cc->rpos = 0;
            cc->pending = static_cast<uint32_t>(cc->rowbytes);
        }
        // With 216-byte rows, a read of 300 copies 216 and then 84, leaving 132 pending for the
        // next call.
        size_t n = size - done < cc->pending ? size - done : cc->pending;
        std::memcpy(buf + done, cc->row + cc->rpos, n);
        done += n;
        cc->rpos += n;
        cc->pending -= static_cast<uint32_t>(n);
    }
    return done;
}

void zep_imx_ccitt_close(imx_ccitt *cc) {
    if (cc) ccitt_free(cc);
}

size_t zep_imx_ccitt_rowbytes(const imx_ccitt *cc) { return cc->rowbytes; }
