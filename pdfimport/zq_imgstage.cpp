// The image stages of the stream chain: DCT, CCITT and JPX over their
// decoders (zq_dct.cpp, zq_ccitt.cpp, zq_jpx.cpp), which pull their input
// from the stage below. Creating a stage reads the dictionary and pulls
// data, both of which move the tokenizer: it is put back afterwards.
#include <climits>
#include <cstring>

#include "pdfimport/imx_filters.h"
#include "pdfimport/imx_imgfilt.h"
#include "pdfimport/imx_jpx.h"
#include "pdfimport/imx_nav.h"

namespace {

size_t pull_below(void *ctx, unsigned char *buf, size_t size) {
    auto *s = static_cast<imx_istream *>(ctx);
    const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int n = zep_imx_istr_read(s->next, buf, want);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

imx_pull pull_of(imx_istream *s) { return imx_pull{pull_below, s}; }

bool usable(const imx_fileloc *loc) { return loc && zep_imx_src_loc_valid(loc); }

// The tokenizer's location, put back when the set-up succeeded (a raise
// leaves the chain's builder to reposition).
struct saved_loc {
    imx_object *imx;
    imx_fileloc loc{0, 0, 0};
    explicit saved_loc(imx_object *i) : imx(i) {
        if (imx->source) zep_imx_src_get_loc(imx, &loc);
    }
    void restore() {
        if (usable(&loc)) zep_imx_src_set_loc(imx, &loc);
    }
};

// Positions at the dictionary and finds key (references followed).
bool find_key(imx_object *imx, const imx_fileloc *dict, const char *key) {
    if (!usable(dict)) return false;
    zep_imx_src_set_loc(imx, dict);
    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return false;
    return zep_imx_src_search_dict(imx, key) != 0;
}

// ---------------------------------------------------------------------------
// DCT

int read_dct(imx_istream *s, unsigned char *buffer, int size) {
    if (size <= 0) return 0;
    return static_cast<int>(zep_imx_dct_read(static_cast<imx_dct *>(s->u.big), buffer, static_cast<size_t>(size)));
}

void close_dct(imx_istream *s) {
    zep_imx_dct_close(static_cast<imx_dct *>(s->u.big));
    s->u.big = nullptr;
    zep_bas_detail::imx_close_next(s);
}

// ---------------------------------------------------------------------------
// CCITT

int read_ccitt(imx_istream *s, unsigned char *buffer, int size) {
    ZEP_BAS_ASSERT(s->imx->core, size >= 0);
    if (size == 0) return 0;
    return static_cast<int>(
        zep_imx_ccitt_read(static_cast<imx_ccitt *>(s->u.big), buffer, static_cast<size_t>(size)));
}

void close_ccitt(imx_istream *s) {
    zep_bas_detail::imx_close_next(s);
    zep_imx_ccitt_close(static_cast<imx_ccitt *>(s->u.big));
    s->u.big = nullptr;
}

// ---------------------------------------------------------------------------
// JPX

int read_jpx(imx_istream *s, unsigned char *buffer, int size) {
    ZEP_BAS_ASSERT(s->imx->core, size >= 0);
    if (size == 0) return 0;
    return static_cast<int>(zep_imx_jpx_read(static_cast<imx_jpx *>(s->u.big), buffer, static_cast<size_t>(size)));
}

void close_jpx(imx_istream *s) {
    zep_bas_detail::imx_close_next(s);
    zep_imx_jpx_close(static_cast<imx_jpx *>(s->u.big));
    s->u.big = nullptr;
}

// /ColorSpace is an array whose first element names Indexed: the palette
// of the JPEG 2000 data stays unapplied.
int indexed_colorspace(imx_object *imx, const imx_fileloc *dict) {
    if (!find_key(imx, dict, "ColorSpace") || zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return 0;
    if (zep_imx_src_ntok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    return zep_imx_src_ctok(imx) == IMX_TK_NAME && std::strcmp(zep_imx_src_sval(imx), "Indexed") == 0;
}

}  // namespace

namespace zep_bas_detail {

void imx_setup_dct(imx_istream *s, const imx_fileloc *) {
    imx_object *imx = s->imx;
    saved_loc here(imx);
    s->block_size = 512;
    s->close = close_dct;
    s->u.big = zep_imx_dct_open(imx, pull_of(s));
    s->read = read_dct;
    here.restore();
}

void imx_setup_ccitt(imx_istream *s, const imx_decodeparms *dp, const imx_fileloc *dict) {
    imx_object *imx = s->imx;
    saved_loc here(imx);
    s->block_size = 512;
    s->close = close_ccitt;
    // /Height must be an integer even when /Rows is given
    int64_t height = 0;
    bool have = find_key(imx, dict, "Height") && zep_imx_src_ctok(imx) == IMX_TK_INTEGER;
    if (have) height = imx->source->tok_ival;
    s->u.big = zep_imx_ccitt_open(imx, pull_of(s), &dp->fax, have ? &height : nullptr);
    s->read = read_ccitt;
    here.restore();
}

void imx_setup_jpx(imx_istream *s, const imx_fileloc *dict) {
    imx_object *imx = s->imx;
    saved_loc here(imx);
    s->close = close_jpx;
    const int indexed = indexed_colorspace(imx, dict);
    here.restore();
    s->u.big = zep_imx_jpx_open(imx, pull_of(s), zep_imx_istr_estimate_length(s->next), indexed);
    s->read = read_jpx;
    here.restore();
}

}  // namespace zep_bas_detail
