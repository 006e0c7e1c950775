// The encoding step of the PDF font loader: /Encoding (a name, an Encoding
// dictionary with /BaseEncoding and /Differences, or an embedded CMap), and
// the trimming of the record's arrays once the encoding is settled.
#ifndef ZEP_FONTS_FNT_PDFENC_H
#define ZEP_FONTS_FNT_PDFENC_H

#include "fonts/fnt_font.h"
#include "opath/opx_opath.h"

struct fnt_cmapstack;

// What the loader hands to the encoding step.
struct fnt_encoding_input {
    fnt_cmapstack *cmapstack;
    int32_t forced_encoding;   // bas_encoding from the rules, -7 none
    int32_t replace_encoding;  // the encoding the rule replaces, -7 any
    int32_t charcoll;          // from /CIDSystemInfo
    const void *owner;         // the document embedded CMaps belong to
};

// The encoding step for the font dictionary at font_path (an object path).
void zep_fnt_apply_pdf_encoding(fnt_font *font, imx_opath *ctx, const char *font_path,
                                const fnt_encoding_input *in);

// /Differences of the Encoding dictionary at enc_path: the property
// keywords and, unless the code kind is -7, the new code values.
void zep_fnt_apply_differences(fnt_font *font, imx_opath *ctx, const char *enc_path);

// Releases the code glyph names and the code-to-Unicode array the record
// owns, and allocates fresh ones.
void zep_fnt_prepare_encoding(fnt_font *font);

// Frees the arrays only needed while loading; with convert, builds the
// CID-to-Unicode array.
void zep_fnt_reduce_font_arrays(fnt_font *font, int convert);

#endif
