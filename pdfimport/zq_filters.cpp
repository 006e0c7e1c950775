// The general decoding stages: ASCIIHex, ASCII85, RunLength, LZW and Flate
// with the TIFF and PNG predictors. Each pulls its input from the stage
// below through zep_imx_istr_read and releases it when closed.
#include <zlib.h>

#include <cstring>

#include "core/bas_gzsolo.h"
#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "pdfimport/imx_filters.h"

using zep_bas_detail::imx_close_next;

namespace {

// Decodes PDF stream data one stage at a time. imx_filter_setup gives a stage its read and close
// functions and, for Flate and LZW, its allocated state. A read then pulls encoded bytes from
// s->next, and output that does not fit the caller's buffer waits in the stage's state for the
// next call. Flate and LZW reads go through pred_read, which calls the raw decoder directly or
// rebuilds predicted rows from its output. The flag s->eod marks the end of the encoded data.
// Refused input raises an error, so the close functions must cope with half-built stages.
inline bool is_white(int c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_PDFSPACE); }

// One byte from the stage below, -1 at its end.
inline int next_byte(imx_istream *s) {
    unsigned char b;
    return zep_imx_istr_read(s->next, &b, 1) > 0 ? b : -1;
}

// The byte-wise readers of the ASCII stages take their input in blocks;
// give_back returns the unread rest once the end marker is found, so that
// nothing behind it counts as read.
inline int buf_byte(imx_istream *s, imx_inbuf &ib) {
    if (ib.pos < ib.len) return ib.b[ib.pos++];
    // The refill overwrites the whole block, so it may run only when pos has reached len. An empty
    // or failed read leaves len at 0, and the next call asks the stage below again.
    int n = zep_imx_istr_read(s->next, ib.b, IMX_PUSHBACK_SIZE);
    ib.pos = 0;
    ib.len = n > 0 ? n : 0;
    if (n <= 0) return -1;
    ib.pos = 1;
    return ib.b[0];
}

// Both positions drop to 0 after the return; otherwise the same bytes would be seen twice, once
// from this block and once from the stage below.
void give_back(imx_istream *s, imx_inbuf &ib) {
    if (ib.pos < ib.len) zep_imx_istr_unget(s->next, ib.b + ib.pos, ib.len - ib.pos);
    ib.pos = ib.len = 0;
}

// Up to n bytes from the stage below: fewer only at its end.
size_t read_below(imx_istream *s, unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // The reader takes an int, so a request is cut to 1 GB per call and the loop asks for the
        // rest.
        size_t want = n - got > 0x40000000 ? 0x40000000 : n - got;
        int k = zep_imx_istr_read(s->next, buf + got, static_cast<int>(want));
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    return got;
}

[[noreturn]] void illegal_value(imx_object *imx, long long value, const char *what) {
    zep_imx_error(imx, IMX_E_ILLEGAL_VALUE_FILE, zep_bas_errprintf(imx->core, "%lld", value), what);
}

// ---------------------------------------------------------------------------
// ASCIIHex

// The next hex digit's value, -1 at '>' or the end of the input.
int hex_digit(imx_istream *s) {
    imx_inbuf &ib = s->u.ahx.in;
    for (;;) {
        int c = buf_byte(s, ib);
        if (c == '>') give_back(s, ib);
        if (c < 0 || c == '>') return -1;
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (!is_white(c)) zep_imx_error(s->imx, IMX_E_ILLEGAL_CHARACTER_ASCIIHEXDECODE, nullptr, nullptr);
    }
}

int read_aschex(imx_istream *s, unsigned char *buf, int size) {
    if (s->eod || size <= 0) return 0;
    int done = 0;
    while (done < size) {
        int hi = hex_digit(s);
        if (hi < 0) {
            s->eod = 1;
            break;
        }
        int lo = hex_digit(s);
        if (lo < 0) {
            // An odd last digit is the high half of a byte whose low half is 0: the input 7> gives
            // 0x70. The end flag has to be set here too, because the marker is already consumed
            // and another hex_digit call would read on behind it.
            buf[done++] = static_cast<unsigned char>(hi << 4);
            s->eod = 1;
            break;
        }
        buf[done++] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return done;
}

// ---------------------------------------------------------------------------
// ASCII85

void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Decodes the next group into the group buffer.
void asc85_group(imx_istream *s) {
    // Leaves 1 to 4 bytes in g.buf, or none when the data ends before a digit. It may run only
    // when g.count is 0, since it writes from the start of the buffer.
    auto &g = s->u.a85;
    uint32_t v = 0;
    int k = 0;
    for (;;) {
        int c = buf_byte(s, g.in);
        if (c < 0) {
            s->eod = 1;
            break;
        }
        if (c >= '!' && c <= 'u') {
            // Digits come highest first, in base 85 with '!' as 0 and 'u' as 84. White space
            // between them is skipped without ending the group.
            v = v * 85 + static_cast<uint32_t>(c - 33);
            if (++k == 5) break;
        } else if (c == 'z') {
            put_be32(g.buf, 0);
            g.count = 4;
            return;
        } else if (c == '~') {
            // Only the '~' is consumed; what follows it goes back to the stage below.
            give_back(s, g.in);
            s->eod = 1;
            break;
        } else if (!is_white(c)) {
            illegal_value(s->imx, c, "ASCII85 character");
        }
    }
    if (k == 0) return;
    // One digit cannot carry a whole byte, so a final group needs at least two.
    if (k == 1) zep_imx_error(s->imx, IMX_E_ILLEGAL_VALUE_FILE, "1", "number of remaining ASCII85 digits");
    if (k < 5) {
        // Rounds a short final group up, so that the bytes kept are exact although the missing
        // digits are unknown. For the digits 20 and 75, v is 1775 and 1776 * 85 * 85 * 85 is
        // 1090686000, or 0x41028C30; k - 1 = 1 byte is kept, 0x41.
        uint32_t x = v + 1;
        for (int i = k; i < 5; ++i) x *= 85;
        v = x;
    }
    put_be32(g.buf, v);
    g.count = k - 1;
}

int read_asc85(imx_istream *s, unsigned char *buf, int size) {
    if (size < 1) return 0;
    auto &g = s->u.a85;
    int done = 0;
    while (done < size) {
        // Left-over group bytes go out before s->eod is tested. A short final group sets the flag
        // and fills the buffer in the same call, and the other order would lose it.
        if (g.count > 0) {
            int n = size - done < g.count ? size - done : g.count;
            std::memcpy(buf + done, g.buf, static_cast<size_t>(n));
            g.count -= n;
            if (g.count) std::memmove(g.buf, g.buf + n, static_cast<size_t>(g.count));
            done += n;
            continue;
        }
        if (s->eod) break;
        asc85_group(s);
    }
    return done;
}

// ---------------------------------------------------------------------------
// RunLength

[[noreturn]] void unexpected_end(imx_object *imx, const char *what) {
    zep_imx_error(imx, IMX_E_UNEXPECTED_END_STREAM, what, nullptr);
}

// A run may be longer than the caller's buffer, so literal and repeat hold what is left of it
// between calls. At most one of them is above 0, and a new length byte is read only when both are
// used up.
int read_runlen(imx_istream *s, unsigned char *buf, int size) {
    if (s->eod) return 0;
    if (size <= 0) return size;
    auto &r = s->u.rl;
    int done = 0;
    while (done < size) {
        if (r.literal > 0) {
            int n = size - done < r.literal ? size - done : r.literal;
            // A literal run cut short is an error, while input that stops between two runs counts
            // as a normal end.
            if (read_below(s, buf + done, static_cast<size_t>(n)) < static_cast<size_t>(n)) unexpected_end(s->imx, "");
            r.literal -= n;
            done += n;
            continue;
        }
        if (r.repeat > 0) {
            int n = size - done < r.repeat ? size - done : r.repeat;
            std::memset(buf + done, r.fill, static_cast<size_t>(n));
            r.repeat -= n;
            done += n;
            continue;
        }
        int b = next_byte(s);
        if (b < 0 || b == 128) {
            s->eod = 1;
            break;
        }
        if (b < 128) {
            // Length bytes 0 to 127 announce 1 to 128 literal bytes.
            r.literal = b + 1;
        } else {
            int c = next_byte(s);
            if (c < 0) unexpected_end(s->imx, "");
            r.fill = static_cast<unsigned char>(c);
            // Length bytes 129 to 255 repeat the next byte 128 down to 2 times: 254 gives 257 -
            // 254 = 3 copies.
            r.repeat = 257 - b;
        }
    }
    return done;
}

// ---------------------------------------------------------------------------
// Predictors

struct pred_state {
    int predictor;
    int columns;
    // The distance in bytes to the left neighbour in the PNG filters, at least 1 even when a pixel
    // is smaller than a byte.
    int bpp;
    int bpc;
    int colors;
    size_t rowsize;
    unsigned char *cur;   // PNG: bpp zero bytes, then the row; TIFF: the row
    unsigned char *prev;  // PNG only
    // The next byte of cur to hand out; pending counts the bytes from there that the caller has
    // not had yet.
    size_t rp;
    size_t pending;
    // The running value of each colour within a row, used for TIFF samples below 8 bits.
    uint16_t *sums;
    // the raw reader's output, taken in large pieces: a row at a time would
    // keep zlib off its fast path
    unsigned char *stage;
    size_t stage_pos;
    size_t stage_len;
};

typedef int (*raw_reader)(imx_istream *s, unsigned char *buf, int size);

enum { PRED_MAX_COLORS = 32, PRED_MAX_ROW = 64 * 1024 * 1024, PRED_STAGE = 65536 };

// Expects a zeroed pred_state, because unused pointers are not set here and pred_free tests each
// one. Checks may raise an error before or between the allocations, so the state must already hang
// on the stream for its close function to find.
void pred_init(imx_object *imx, pred_state *p, const imx_decodeparms *dp) {
    bas_core *core = imx->core;
    p->predictor = dp->predictor;
    if (dp->predictor == 1) {
        zep_bas_logg_cond(core, 5, bas_lc_imx, "\t\t\tNo predictor\n");
        return;
    }
    if (dp->predictor != 2 && (dp->predictor < 10 || dp->predictor > 15))
        illegal_value(imx, dp->predictor, "/Predictor");
    // the row size comes from the file: bounded before anything is allocated
    if (dp->colors < 1 || dp->colors > PRED_MAX_COLORS) illegal_value(imx, dp->colors, "Colors");
    if (dp->columns < 1) illegal_value(imx, dp->columns, "Columns");
    if (dp->bpc != 1 && dp->bpc != 2 && dp->bpc != 4 && dp->bpc != 8 && dp->bpc != 16)
        illegal_value(imx, dp->bpc, "BitsPerComp");
    // The product is taken in 64 bits: with 32 colours of 16 bits and the largest int for columns
    // it stays below 2^40. Rounding up to bytes turns 3 colours of 1 bit in 5 columns, 15 bits,
    // into 2 bytes.
    const uint64_t bits = static_cast<uint64_t>(dp->colors) * static_cast<uint64_t>(dp->bpc) *
                          static_cast<uint64_t>(dp->columns);
    const uint64_t rowsize = (bits + 7) / 8;
    if (rowsize > PRED_MAX_ROW) illegal_value(imx, static_cast<long long>(rowsize), "predictor row size");
    p->columns = dp->columns;
    p->colors = dp->colors;
    p->bpc = dp->bpc;
    p->rowsize = static_cast<size_t>(rowsize);
    p->stage = static_cast<unsigned char *>(zep_bas_malloc_impl(core, PRED_STAGE, "imx_pred_init"));
    if (dp->predictor >= 10) {
        p->bpp = (dp->colors * dp->bpc + 7) / 8;
        const size_t n = static_cast<size_t>(p->bpp) + p->rowsize;
        // Zeroed memory matters for both rows: the first row is predicted from an all-zero row
        // above, and the bpp bytes in front serve as the left neighbour of the first pixel.
        p->cur = static_cast<unsigned char *>(zep_bas_calloc_impl(core, n, "imx_pred_init"));
        p->prev = static_cast<unsigned char *>(zep_bas_calloc_impl(core, n, "imx_pred_init"));
        zep_bas_logg_cond(core, 2, bas_lc_imx, "\t\t\tPNG predictor %d: bpp %d, rbsize %d\n", dp->predictor, p->bpp,
                          static_cast<int>(n));
    } else {
        p->cur = static_cast<unsigned char *>(zep_bas_calloc_impl(core, p->rowsize, "imx_pred_init"));
        p->sums = static_cast<uint16_t *>(
            zep_bas_calloc_impl(core, sizeof(uint16_t) * static_cast<size_t>(p->colors), "imx_pred_init"));
        zep_bas_logg_cond(core, 2, bas_lc_imx, "\t\t\tTIFF predictor: ncomps %d, bpc %d, rbsize %d\n", p->colors,
                          p->bpc, static_cast<int>(p->rowsize));
    }
}

void pred_free(bas_core *core, pred_state *p) {
    if (p->cur) zep_bas_free(core, p->cur);
    if (p->prev) zep_bas_free(core, p->prev);
    if (p->sums) zep_bas_free(core, p->sums);
    if (p->stage) zep_bas_free(core, p->stage);
    p->stage = nullptr;
    p->cur = p->prev = nullptr;
    p->sums = nullptr;
}

// Up to n bytes from the raw reader: fewer only at the data's end.
size_t read_raw_full(imx_istream *s, pred_state *p, raw_reader raw, unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // The stage buffer is refilled only once it is empty, so bytes of the following row stay
        // there for the next call.
        if (p->stage_pos == p->stage_len) {
            int k = raw(s, p->stage, PRED_STAGE);
            if (k <= 0) break;
            p->stage_pos = 0;
            p->stage_len = static_cast<size_t>(k);
        }
        size_t m = p->stage_len - p->stage_pos;
        if (m > n - got) m = n - got;
        std::memcpy(buf + got, p->stage + p->stage_pos, m);
        p->stage_pos += m;
        got += m;
    }
    return got;
}


inline unsigned char paeth(int a, int b, int c) {
    // Picks the neighbour closest to a + b - c, with ties going to a, then b. For left 10, above
    // 20 and upper left 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20.
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
    return static_cast<unsigned char>(pb <= pc ? b : c);
}

// Undoes one row filter over n bytes from src into the row at index j0
// (indexes count the bpp zero bytes in front of both rows).
void unfilter(imx_istream *s, int tag, unsigned char *__restrict row, const unsigned char *__restrict prev,
              const unsigned char *__restrict src, size_t j0, size_t n, size_t bpp) {
    unsigned char *x = row + j0;
    const unsigned char *up = prev + j0;
    switch (tag) {
    case 0:
        std::memcpy(x, src, n);
        break;
    case 1:
        // Runs forward because each byte adds one already rebuilt bpp places before it. Sums wrap
        // at 256, as the filters require.
        for (size_t k = 0; k < n; ++k) row[j0 + k] = static_cast<unsigned char>(src[k] + row[j0 + k - bpp]);
        break;
    case 2:
        for (size_t k = 0; k < n; ++k) x[k] = static_cast<unsigned char>(src[k] + up[k]);
        break;
    case 3:
        for (size_t k = 0; k < n; ++k)
            row[j0 + k] = static_cast<unsigned char>(src[k] + ((row[j0 + k - bpp] + prev[j0 + k]) >> 1));
        break;
    case 4:
        for (size_t k = 0; k < n; ++k)
            row[j0 + k] = static_cast<unsigned char>(
                src[k] + paeth(row[j0 + k - bpp], prev[j0 + k], prev[j0 + k - bpp]));
        break;
    default:
        illegal_value(s->imx, tag, "PNG row predictor");
    }
}

// Each row carries its own filter type in a leading byte, so the predictor number from the
// dictionary, 10 to 15, does not choose the filter. Returns false when no row data is left, even
// if a lone type byte was read.
bool png_row(imx_istream *s, pred_state *p, raw_reader raw) {
    unsigned char tag;
    if (read_raw_full(s, p, raw, &tag, 1) == 0) return false;
    zep_bas_logg_cond(s->imx->core, 4, bas_lc_imx, "\t\t\t\tPNG row filter type %d\n", tag);
    // Swapping the pointers turns the row rebuilt last into the row above without copying. It must
    // happen before the first unfilter call writes to cur.
    unsigned char *t = p->cur;
    p->cur = p->prev;
    p->prev = t;
    const size_t bpp = static_cast<size_t>(p->bpp);
    // straight from the decoder's output into the row: no copy in between
    size_t got = 0;
    while (got < p->rowsize) {
        if (p->stage_pos == p->stage_len) {
            int k = raw(s, p->stage, PRED_STAGE);
            if (k <= 0) break;
            p->stage_pos = 0;
            p->stage_len = static_cast<size_t>(k);
        }
        size_t m = p->stage_len - p->stage_pos;
        if (m > p->rowsize - got) m = p->rowsize - got;
        // A row can span several stage refills. Starting at bpp + got lets each piece find its
        // left neighbours in the part already rebuilt.
        unfilter(s, tag, p->cur, p->prev, p->stage + p->stage_pos, bpp + got, m, bpp);
        p->stage_pos += m;
        got += m;
    }
    if (got == 0) return false;
    p->rp = bpp;
    // A short last row hands out just the bytes that were rebuilt.
    p->pending = got;
    return true;
}

bool tiff_row(imx_istream *s, pred_state *p, raw_reader raw) {
    unsigned char *row = p->cur;
    // The sums below run over the whole row even when the data ended early, but only the n bytes
    // read become pending.
    const size_t n = read_raw_full(s, p, raw, row, p->rowsize);
    if (n == 0) return false;
    const size_t colors = static_cast<size_t>(p->colors);
    const size_t samples = static_cast<size_t>(p->columns) * colors;
    if (p->bpc == 8) {
        // Starts at the second pixel: the first one is stored as it is, and each later sample is
        // the difference to the same colour one pixel before.
        for (size_t i = colors; i < samples; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - colors]);
    } else if (p->bpc == 16) {
        for (size_t i = colors; i < samples; ++i) {
            // Samples of 16 bits are stored high byte first and must be added as a whole, so that
            // a carry from the low byte reaches the high one.
            unsigned v = (static_cast<unsigned>(row[2 * i]) << 8 | row[2 * i + 1]) +
                         (static_cast<unsigned>(row[2 * (i - colors)]) << 8 | row[2 * (i - colors) + 1]);
            row[2 * i] = static_cast<unsigned char>(v >> 8);
            row[2 * i + 1] = static_cast<unsigned char>(v);
        }
    } else {
        // 1, 2 or 4 bits per sample, most significant first
        const unsigned bpc = static_cast<unsigned>(p->bpc);
        const unsigned mask = (1u << bpc) - 1;
        // Prediction starts anew in each row, so no sum may survive from the row before.
        std::memset(p->sums, 0, sizeof(uint16_t) * colors);
        for (size_t i = 0; i < samples; ++i) {
            const size_t bit = i * bpc;
            // Places the sample within its byte. With 4 bits and one colour, byte 0x35 holds 3
            // (shift 4) and 5 (shift 0); the sums are 3 and 8, and the byte becomes 0x38.
            const unsigned shift = 8 - bpc - static_cast<unsigned>(bit & 7);
            unsigned char &byte = row[bit >> 3];
            const size_t c = i % colors;
            unsigned v = ((static_cast<unsigned>(byte) >> shift) + p->sums[c]) & mask;
            p->sums[c] = static_cast<uint16_t>(v);
            byte = static_cast<unsigned char>((byte & ~(mask << shift)) | (v << shift));
        }
    }
    p->rp = 0;
    p->pending = n;
    return true;
}

int pred_read(imx_istream *s, pred_state *p, unsigned char *buf, int size, raw_reader raw) {
    // Without a predictor the decoder writes straight into the caller's buffer; pred_init has
    // allocated no stage or rows in this case.
    if (p->predictor == 1) return raw(s, buf, size);
    if (size <= 0) return 0;
    int done = 0;
    while (done < size) {
        if (p->pending == 0) {
            bool more = p->predictor >= 10 ? png_row(s, p, raw) : tiff_row(s, p, raw);
            if (!more) break;
        }
        size_t n = static_cast<size_t>(size - done) < p->pending ? static_cast<size_t>(size - done) : p->pending;
        std::memcpy(buf + done, p->cur + p->rp, n);
        p->rp += n;
        p->pending -= n;
        done += static_cast<int>(n);
    }
    return done;
}

// ---------------------------------------------------------------------------
// Flate

// zlib's fast path wants long runs of input: a block of 512 bytes costs
// a fifth more time than a bare inflate loop
enum { FLATE_BLOCK = 32768 };

struct flate_state {
    pred_state pred;
    unsigned char in[FLATE_BLOCK];
    z_stream storage;
    z_stream *zs;  // the source's stream or storage; null once given back
};

void flate_give_back(imx_istream *s, flate_state *st) {
    z_stream *zs = st->zs;
    // Cleared before the call, so that an error raised while ending the stream cannot lead
    // close_flate to give it back a second time.
    st->zs = nullptr;
    zep_imx_src_end_zs(s->imx, zs);
}

// The stage reads straight from the decrypting raw stage.
bool decrypted(const imx_istream *s) {
    return s->imx->source && s->next && s->next->kind == IMX_FK_RAW && s->next->u.raw.ctx;
}

// Inflates until the buffer is full or the data ends. Input that inflate has not used stays in
// st->in between calls, with zs pointing into it, so the block must live as long as the stream.
int read_flate_raw(imx_istream *s, unsigned char *buf, int size) {
    if (s->eod || size <= 0) return 0;
    auto *st = static_cast<flate_state *>(s->u.big);
    z_stream *zs = st->zs;
    zs->next_out = buf;
    zs->avail_out = static_cast<uInt>(size);
    bool ended = false;
    for (;;) {
        if (zs->avail_in == 0) {
            int n = zep_imx_istr_read(s->next, st->in, FLATE_BLOCK);
            if (n <= 0) {
                // Input that stops before zlib's end mark is taken as a normal end, and the bytes
                // decoded so far are delivered.
                ended = true;
                break;
            }
            zs->next_in = st->in;
            zs->avail_in = static_cast<uInt>(n);
        }
        int rc = inflate(zs, Z_SYNC_FLUSH);
        // Z_BUF_ERROR with input and room left would never progress
        if (rc == Z_OK || (rc == Z_BUF_ERROR && (zs->avail_in == 0 || zs->avail_out == 0))) {
            if (zs->avail_out == 0) break;
            continue;
        }
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (rc == Z_MEM_ERROR) zep_bas_raise(s->imx->core, BAS_E_NOMEM, "read_flate_raw", "0");
        // a wrong checksum, and a distance a strict zlib cannot serve, end
        // the data as if it were complete
        if (rc == Z_DATA_ERROR && zs->msg &&
            (std::strcmp(zs->msg, "incorrect data check") == 0 || zep_bas_gz_truncated(zs, rc))) {
            ended = true;
            break;
        }
        imx_object *imx = s->imx;
        // Failing before the first output byte, on data that was decrypted, is recorded as a sign
        // that the key does not fit.
        if (zs->total_out == 0 && decrypted(s)) imx->source->key_misfits = 1;
        zep_bas_raise(imx->core, IMX_E_DECOMPRESSION_ERROR_FILE, imx->source ? zep_imx_src_fname(imx) : "???",
                      zError(rc), zs->msg ? zs->msg : "");
    }
    const int out = size - static_cast<int>(zs->avail_out);
    // The totals are equal only when this call produced the stream's first output, so the matching
    // good sign is set on that first success and not on later reads.
    if (out > 0 && zs->total_out == static_cast<uLong>(out) && decrypted(s)) s->imx->source->key_fits = 1;
    if (ended) {
        // The zlib stream goes back as soon as the data ends, not at close. The end flag must be
        // set with it, since a further pass would use the null st->zs.
        s->eod = 1;
        flate_give_back(s, st);
    }
    return out;
}

int read_flate(imx_istream *s, unsigned char *buf, int size) {
    return pred_read(s, &static_cast<flate_state *>(s->u.big)->pred, buf, size, read_flate_raw);
}

void close_flate(imx_istream *s) {
    imx_close_next(s);
    auto *st = static_cast<flate_state *>(s->u.big);
    if (!st) return;
    bas_core *core = s->imx->core;
    pred_free(core, &st->pred);
    // An error from giving the stream back is caught and logged, so the state below is still
    // freed. After a normal end st->zs is null and this step is skipped.
    if (st->zs && zep_bas_try_all(core, [&] { flate_give_back(s, st); }))
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\tinflate stream not given back: %s\n", zep_bas_get_errmsg(core));
    zep_bas_free(core, st);
    s->u.big = nullptr;
}

// ---------------------------------------------------------------------------
// LZW

enum { LZW_TABLE = 4100, LZW_STACK = 4096 };

struct lzw_state {
    pred_state pred;
    // For codes from 258 up, a string is stored as the code of its beginning plus its final byte
    // in last. A prefix is smaller than its own code, so following the chain comes to an end.
    uint16_t prefix[LZW_TABLE];
    unsigned char last[LZW_TABLE];
    int next_code;
    int width;
    // Input bits not yet used, in the low nbits bits, with the oldest one highest.
    uint64_t bits;
    int nbits;
    unsigned char stack[LZW_STACK];
    int depth;
    // The code decoded last; 256 means that no string has come since the start or the last clear
    // code.
    int prev;
    unsigned char first;
    int early;
};

inline void lzw_push(imx_istream *s, lzw_state *st, int byte) {
    if (st->depth >= LZW_STACK) illegal_value(s->imx, st->depth, "LZW stack pointer");
    st->stack[st->depth++] = static_cast<unsigned char>(byte);
}

// Codes are read only while the stack is empty. A string longer than the space left in buf stays
// on the stack, and depth carries it over to the next call.
int read_lzw_raw(imx_istream *s, unsigned char *buf, int size) {
    if (s->eod || size <= 0) return 0;
    auto *st = static_cast<lzw_state *>(s->u.big);
    int done = 0;
    while (done < size) {
        if (st->depth > 0) {
            while (st->depth > 0 && done < size) buf[done++] = st->stack[--st->depth];
            continue;
        }
        while (st->nbits < st->width) {
            int c = next_byte(s);
            if (c < 0) {
                // At the end of the input a shorter remainder is accepted if it reads as the end
                // code: with width 10 and 9 bits left, the value 257 finishes the data. Any other
                // remainder, an empty one included, is an error.
                const uint64_t left = st->bits & ((UINT64_C(1) << st->nbits) - 1);
                if (st->nbits > 0 && left == 257) {
                    s->eod = 1;
                    return done;
                }
                unexpected_end(s->imx, "LZW ");
            }
            st->bits = st->bits << 8 | static_cast<unsigned>(c);
            st->nbits += 8;
        }
        st->nbits -= st->width;
        const int code = static_cast<int>(st->bits >> st->nbits) & ((1 << st->width) - 1);
        st->bits &= (UINT64_C(1) << st->nbits) - 1;
        if (code == 256) {
            // A clear code only resets the counters. Old table entries may stay, since a code
            // above next_code is refused before it is looked up.
            st->next_code = 258;
            st->width = 9;
            st->prev = 256;
            continue;
        }
        if (code == 257) {
            s->eod = 1;
            break;
        }
        if (st->prev == 256) {
            // no string yet: only single bytes are defined
            if (code > 255) illegal_value(s->imx, code, "LZW code");
            buf[done++] = static_cast<unsigned char>(code);
            st->first = static_cast<unsigned char>(code);
            st->prev = code;
            continue;
        }
        // only the code about to be defined may appear (the KwKwK case)
        if (code > st->next_code) illegal_value(s->imx, code, "LZW code");
        int c = code;
        // The code names the string being defined right now, which is the previous string plus its
        // own first byte. After code 65, code 258 pushes 65 twice and gives the bytes 65 65.
        if (code == st->next_code) {
            lzw_push(s, st, st->first);
            c = st->prev;
        }
        // Walking the chain yields the string from its last byte to its first; the stack turns it
        // round on output.
        while (c >= 258) {
            lzw_push(s, st, st->last[c]);
            c = st->prefix[c];
        }
        if (c > 255) illegal_value(s->imx, code, "LZW code");
        lzw_push(s, st, c);
        st->first = static_cast<unsigned char>(c);
        // The new entry is the previous string extended by the first byte of the current one, so
        // it can be completed only now that c is known.
        st->prefix[st->next_code] = static_cast<uint16_t>(st->prev);
        st->last[st->next_code] = static_cast<unsigned char>(c);
        st->prev = code;
        ++st->next_code;
        // With early set, codes grow from 9 to 10 bits when next_code reaches 511, otherwise at
        // 512. The width stays at 12 from then on.
        if (st->next_code == (1 << st->width) - st->early && st->width < 12) ++st->width;
        // Entries 4096 to 4099 still fit the arrays although no 12-bit code can name them. Without
        // a clear code by then the error comes before an index outside the table is used.
        if (st->next_code >= LZW_TABLE) zep_imx_error(s->imx, IMX_E_LZW_FILTER_TABLE, nullptr, nullptr);
    }
    return done;
}

int read_lzw(imx_istream *s, unsigned char *buf, int size) {
    return pred_read(s, &static_cast<lzw_state *>(s->u.big)->pred, buf, size, read_lzw_raw);
}

void close_lzw(imx_istream *s) {
    imx_close_next(s);
    auto *st = static_cast<lzw_state *>(s->u.big);
    if (!st) return;
    pred_free(s->imx->core, &st->pred);
    zep_bas_free(s->imx->core, st);
    s->u.big = nullptr;
}

}  // namespace

namespace zep_bas_detail {

// The order matters for Flate and LZW: close and u.big are set before pred_init, which may raise
// an error, so that the close function can free what exists by then.
void imx_filter_setup(imx_istream *s, uint32_t kind, const imx_decodeparms *dp, const imx_fileloc *dict) {
    imx_object *imx = s->imx;
    bas_core *core = imx->core;
    s->kind = kind;
    switch (kind) {
    case IMX_FK_ASCII85:
        s->read = read_asc85;
        s->close = imx_close_next;
        break;
    case IMX_FK_ASCIIHEX:
        s->read = read_aschex;
        s->close = imx_close_next;
        break;
    case IMX_FK_RUNLENGTH:
        s->read = read_runlen;
        s->close = imx_close_next;
        break;
    case IMX_FK_FLATE: {
        s->close = close_flate;
        s->block_size = FLATE_BLOCK;
        // the input block is always written before it is read: clearing
        // its 32 KB cost as much as a small stream's whole decoding
        auto *st = static_cast<flate_state *>(zep_bas_malloc_impl(core, sizeof(flate_state), "imx_istr_new"));
        // Only the predictor and the zlib storage are cleared. Together with the null zs this is
        // what close_flate needs to tell what has been set up.
        std::memset(&st->pred, 0, sizeof st->pred);
        std::memset(&st->storage, 0, sizeof st->storage);
        st->zs = nullptr;
        s->u.big = st;
        pred_init(imx, &st->pred, dp);
        st->zs = zep_imx_src_get_zs(imx, &st->storage);
        s->read = read_flate;
        break;
    }
    case IMX_FK_LZW: {
        s->close = close_lzw;
        auto *st = static_cast<lzw_state *>(zep_bas_calloc_impl(core, sizeof(lzw_state), "imx_istr_new"));
        s->u.big = st;
        pred_init(imx, &st->pred, dp);
        // Codes 256 and 257 are the clear and end codes, so the first string gets 258. The data
        // may therefore start without a clear code.
        st->next_code = 258;
        st->width = 9;
        st->prev = 256;
        // any value but 0 means the early switch
        st->early = dp->early_change != 0 ? 1 : 0;
        s->read = read_lzw;
        break;
    }
    case IMX_FK_CCITT:
        imx_setup_ccitt(s, dp, dict);
        break;
    case IMX_FK_DCT:
        imx_setup_dct(s, dict);
        break;
    case IMX_FK_JPX:
        imx_setup_jpx(s, dict);
        break;
    default:
        ZEP_BAS_ASSERT(core, false);
    }
}

}  // namespace zep_bas_detail
