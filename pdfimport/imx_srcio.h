// The byte reader of the PDF source, shared by the tokenizer and the raw
// input: an inline fast path over the current buffer or memory slice.
#ifndef ZEP_PDFIMPORT_IMX_SRCIO_H
#define ZEP_PDFIMPORT_IMX_SRCIO_H

#include "pdfimport/imx_source.h"

namespace zep_bas_detail {

// Refills the current cache buffer (file mode); -1 at the end of the input.
int imx_src_refill(imx_source *src);
// Push-back at the start of a memory slice: IMX_E_PDF_FORMAT_ERROR or
// BAS_E_ASSERT.
[[noreturn]] void imx_src_pushback_error(imx_source *src);
// IMX_E_PDF_FORMAT_ERROR naming the place in the reader's code.
[[noreturn]] void imx_format_error(imx_object *imx, const char *tag, int line);

// The skip reader's next token, kind only, for passing over a container;
// then imx_skip_done with the last kind (zq_token.cpp).
int imx_skip_tok(imx_object *imx);
void imx_skip_done(imx_object *imx, int kind);

// The current string token decrypted in place (zq_decrypt.cpp).
void imx_decrypt_string(imx_object *imx);
// Frees the security record, the crypt context and the plain-object list.
void imx_free_crypt(imx_source *src, bas_core *core);

inline int imx_getc(imx_source *src) {
    if (src->rp < src->rend) [[likely]]
        return *src->rp++;
    return src->mode == IMX_MODE_FILE ? imx_src_refill(src) : -1;
}

// Puts back the byte just read: it is still in the buffer or slice, in
// front of the read pointer (a refill keeps nothing before its data).
inline void imx_ungetc(imx_source *src) {
    if (src->rp <= src->mem_start) [[unlikely]]
        imx_src_pushback_error(src);
    --src->rp;
}

inline int64_t imx_tell(const imx_source *src) { return src->base_off + (src->rp - src->base); }

}  // namespace zep_bas_detail

#define IMX_FORMAT_ERROR(imx)                                                           \
    do {                                                                                \
        constexpr auto zep_imx_file_tag_ = zep_bas_detail::make_file_tag(__FILE__);     \
        zep_bas_detail::imx_format_error((imx), zep_imx_file_tag_.text, __LINE__);      \
    } while (0)

#endif
