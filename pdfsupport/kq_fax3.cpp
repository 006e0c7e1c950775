// CCITT Group 3 and Group 4 fax decoder: table-driven run decoding into run
// lists, rows filled from the runs. Corrupt data is repaired and logged.
#include "pdfsupport/bas_fax3.h"

#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_raise.h"

namespace {

struct bitrev_table {
    unsigned char v[256];
};

constexpr bitrev_table make_bitrev() {
    bitrev_table t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (i & (1u << b)) r |= 0x80u >> b;
        t.v[i] = static_cast<unsigned char>(r);
    }
    return t;
}

constexpr bitrev_table TIFFBitRevTable = make_bitrev();

// Reason code of the once-per-row interrupt tick.
constexpr int fax_intr_reason = 20;

// Entries kept free at the end of a run list: the cleaning of a row appends
// up to three runs, the reference row one more and four zero runs.
constexpr size_t run_slack = 10;

const char *const mod_1d = "Fax3Decode1D";
const char *const mod_rle = "Fax3DecodeRLE";
const char *const mod_2d = "Fax3Decode2D";
const char *const mod_g4 = "Fax4Decode";

bool refill(bas_fax *fax) {
    bas_fax_input &in = fax->in;
    if (!fax->fill) return false;
    fax->fill(&in, fax->opaque);
    // the fill procedure is outside code: keep its counts inside the buffer
    if (in.pos > BAS_FAX_INBUF_SIZE) in.pos = BAS_FAX_INBUF_SIZE;
    if (in.avail > BAS_FAX_INBUF_SIZE - in.pos) in.avail = BAS_FAX_INBUF_SIZE - in.pos;
    return in.avail > 0;
}

// Bit reader over the decoder's input; the first received bit is bit 0.
// Its fields and the row's counters are 64-bit so that the compiler need
// not assume the 32-bit run stores change them. The read position is kept
// here and written back to the input record by sync().
struct bitreader {
    bas_fax *fax;
    uint64_t data;
    int64_t bit;
    const unsigned char *cp;
    const unsigned char *ep;

    explicit bitreader(bas_fax *f) : fax(f), data(f->data), bit(f->bit) { load(); }
    void load() {
        cp = fax->in.buf + fax->in.pos;
        ep = cp + fax->in.avail;
    }
    void sync() {
        fax->in.pos = static_cast<size_t>(cp - fax->in.buf);
        fax->in.avail = static_cast<size_t>(ep - cp);
        fax->data = static_cast<uint32_t>(data);  // at most 20 valid bits between codes
        fax->bit = static_cast<int32_t>(bit);
    }

    // False when the data has ended and no valid bit is left; a partial
    // request is padded with zero bits.
    bool need(int64_t n) {
        while (bit < n) {
            if (cp == ep) {
                sync();
                const bool more = refill(fax);
                load();
                if (!more) {
                    if (bit == 0) return false;
                    bit = n;
                    return true;
                }
            }
            data |= static_cast<uint64_t>(fax->bitmap[*cp++]) << bit;
            bit += 8;
        }
        return true;
    }
    uint32_t get(int64_t n) const { return static_cast<uint32_t>(data & ((uint64_t{1} << n) - 1u)); }
    void clr(int64_t n) {
        data >>= n;
        bit -= n;
    }
    void align() { clr(bit & 7); }
};

void fax_log(bas_fax *fax, const char *fmt, const char *module, int64_t a, int64_t b) {
    zep_bas_logg_cond(fax->core, 1, bas_lc_warning, fmt, module, static_cast<int>(a), static_cast<int>(b));
}

// The run list of the row being decoded.
struct rowstate {
    bas_fax *fax;
    const char *module;
    int64_t line;  // row number in messages
    uint32_t *thisrun;
    uint32_t *pa;
    uint32_t *palimit;  // appends while decoding stop here
    int64_t a0;
    int64_t runlength;
    int64_t lastx;

    void start(uint32_t *runs) {
        thisrun = pa = runs;
        palimit = runs + fax->nruns - run_slack;
        a0 = 0;
        runlength = 0;
    }
    // Appends the pending run plus x; false when the list is full.
    bool set(int64_t x) {
        if (pa >= palimit || runlength + x < 0) return false;
        *pa++ = static_cast<uint32_t>(runlength + x);
        a0 += x;
        runlength = 0;
        return true;
    }
    // Appends where the slack guarantees room (cleaning).
    void set_final(int64_t x) {
        *pa++ = static_cast<uint32_t>(runlength + x);
        a0 += x;
        runlength = 0;
    }
    // A run longer than the row is cut when cleaned: stop growing it so
    // that endless make-up codes cannot overflow the counters.
    void makeup(uint32_t p) {
        if (runlength > lastx) return;
        a0 += p;
        runlength += p;
    }
    void unexpected(const char *what) {
        zep_bas_logg_cond(fax->core, 1, bas_lc_warning, "%s: Bad code word at scanline %d (x %d), %s\n", module,
                          static_cast<int>(line), static_cast<int>(a0), what);
    }
    void premature_eof() { fax_log(fax, "%s: Premature EOF at scanline %d (x %d)\n", module, line, a0); }

    void cleanup() {
        if (runlength) set_final(0);
        if (a0 != lastx) {
            zep_bas_logg_cond(fax->core, 1, bas_lc_warning, "%s: %s at scanline %d (got %d, expected %d)\n", module,
                              a0 < lastx ? "Premature EOL" : "Line length mismatch", static_cast<int>(line),
                              static_cast<int>(a0), static_cast<int>(lastx));
            while (a0 > lastx && pa > thisrun) a0 -= *--pa;
            if (a0 < lastx) {
                if (a0 < 0) a0 = 0;
                if ((pa - thisrun) & 1) set_final(0);
                set_final(lastx - a0);
            } else if (a0 > lastx) {
                pa = thisrun;
                a0 = 0;
                set_final(lastx);
            }
        }
    }
};

enum run_result { run_ok, run_eol, run_bad, run_eof, run_full };

// One run of the given colour: make-up codes, then a terminating code.
inline run_result decode_run(bitreader &br, rowstate &rs, bool black) {
    const bas_fax_tabent *tab = black ? zep_pdf_TIFFFaxBlackTable : zep_pdf_TIFFFaxWhiteTable;
    const int64_t wid = black ? 13 : 12;
    for (;;) {
        if (!br.need(wid)) return run_eof;
        const bas_fax_tabent &e = tab[br.get(wid)];
        br.clr(e.width);
        switch (e.state) {
            case BAS_FAX_S_TERMW:
            case BAS_FAX_S_TERMB:
                return rs.set(e.param) ? run_ok : run_full;
            case BAS_FAX_S_MAKEUPW:
            case BAS_FAX_S_MAKEUPB:
            case BAS_FAX_S_MAKEUP:
                rs.makeup(e.param);
                break;
            case BAS_FAX_S_EOL:
                return run_eol;
            default:
                return run_bad;
        }
    }
}

// A one-dimensional row; true when the data ended inside it. The runs are
// cleaned either way.
bool expand1d(bitreader &br, rowstate &rs) {
    bool black = false;
    for (;;) {
        const run_result r = decode_run(br, rs, black);
        if (r == run_ok) {
            if (rs.a0 >= rs.lastx) break;
            if (black && rs.pa[-1] == 0 && rs.pa[-2] == 0) rs.pa -= 2;
            black = !black;
            continue;
        }
        if (r == run_eof) {
            rs.premature_eof();
            rs.cleanup();
            return true;
        }
        if (r == run_eol)
            rs.fax->eolcnt = 1;
        else if (r == run_full)
            rs.unexpected("RunList");
        else
            rs.unexpected(black ? "BlackTable" : "WhiteTable");
        break;
    }
    rs.cleanup();
    return false;
}

// A two-dimensional row against the reference row; true when the data
// ended inside it. The runs are cleaned either way.
bool expand2d(bitreader &br, rowstate &rs) {
    bas_fax *fax = rs.fax;
    const uint32_t *pb = fax->refruns;
    const uint32_t *const pbend = fax->refruns + fax->nruns;
    int64_t b1 = *pb++;
    const int64_t lastx = rs.lastx;
    // b1: the next changing element on the reference row right of a0
    auto check_b1 = [&] {
        if (rs.pa == rs.thisrun) return;
        while (b1 <= rs.a0 && b1 < lastx) {
            if (pbend - pb < 2) {
                b1 = lastx;
                return;
            }
            b1 += int64_t{pb[0]} + pb[1];
            pb += 2;
        }
    };
    while (rs.a0 < lastx) {
        if (!br.need(7)) goto eof2d;
        {
            const bas_fax_tabent &e = zep_pdf_TIFFFaxMainTable[br.get(7)];
            br.clr(e.width);
            const int64_t p = e.param;
            switch (e.state) {
                case BAS_FAX_S_PASS:
                    check_b1();
                    if (pbend - pb < 2) goto full;
                    b1 += *pb++;
                    rs.runlength += b1 - rs.a0;
                    rs.a0 = b1;
                    b1 += *pb++;
                    break;
                case BAS_FAX_S_HORIZ: {
                    const bool black_first = (rs.pa - rs.thisrun) & 1;
                    for (int k = 0; k < 2; ++k) {
                        const bool black = (k == 0) == black_first;
                        run_result r = decode_run(br, rs, black);
                        if (r == run_eof) goto eof2d;
                        if (r == run_full) goto full;
                        if (r != run_ok) {
                            rs.unexpected(black ? "BlackTable" : "WhiteTable");
                            goto eol2d;
                        }
                    }
                    check_b1();
                    break;
                }
                case BAS_FAX_S_V0:
                case BAS_FAX_S_VR:
                    check_b1();
                    if (pb >= pbend || !rs.set(b1 - rs.a0 + p)) goto full;
                    b1 += *pb++;
                    break;
                case BAS_FAX_S_VL:
                    check_b1();
                    if (b1 < rs.a0 + p || pb == fax->refruns) {
                        rs.unexpected("VL");
                        goto eol2d;
                    }
                    if (!rs.set(b1 - rs.a0 - p)) goto full;
                    b1 -= *--pb;
                    break;
                case BAS_FAX_S_EXT:
                    rs.set_final(lastx - rs.a0);
                    fax_log(fax, "%s: Uncompressed data (not supported) at scanline %d (x %d)\n", rs.module, rs.line,
                            rs.a0);
                    goto eol2d;
                case BAS_FAX_S_EOL:
                    rs.set_final(lastx - rs.a0);
                    if (!br.need(4)) goto eof2d;
                    if (br.get(4)) rs.unexpected("EOL");
                    br.clr(4);
                    fax->eolcnt = 1;
                    goto eol2d;
                default:
                    rs.unexpected("MainTable");
                    goto eol2d;
            }
        }
    }
    if (rs.runlength && !rs.set(0)) goto full;
    goto eol2d;
full:
    rs.unexpected("RunList");
eol2d:
    rs.cleanup();
    return false;
eof2d:
    rs.premature_eof();
    rs.cleanup();
    return true;
}

// Drops bits up to the next EOL and the EOL itself.
bool sync_eol(bitreader &br) {
    bas_fax *fax = br.fax;
    if (fax->eolcnt == 0) {
        for (;;) {
            if (!br.need(11)) return false;
            if (br.get(11) == 0) break;
            br.clr(1);
        }
    }
    for (;;) {
        if (!br.need(8)) return false;
        if (br.get(8)) break;
        br.clr(8);
    }
    while (br.get(1) == 0) br.clr(1);
    br.clr(1);
    fax->eolcnt = 0;
    // fill bits may also follow the EOL: the row then starts on a byte
    // boundary (with fill before the EOL this drops nothing)
    if (fax->mode & BAS_FAX_MODE_BYTEALIGN) br.align();
    return true;
}

const unsigned char fillmasks[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// Turns a run list into row bits, 1 for black. The byte being built stays
// in a register: each output byte is written once and never read back.
void TIFFFax3fillruns(bas_fax *fax, unsigned char *buf, uint32_t *runs, const uint32_t *erun, int64_t lastx) {
    int64_t x = 0;
    unsigned acc = 0;
    unsigned char *cp = buf;
    bool black = false;
    for (; runs < erun; ++runs, black = !black) {
        int64_t run = *runs;
        if (run > lastx - x) {
            run = lastx - x;
            *runs = static_cast<uint32_t>(run);
        }
        if (run == 0) continue;
        const int64_t bx = x & 7;
        x += run;
        if (bx + run < 8) {
            if (black) acc |= fillmasks[run] >> bx;
            continue;
        }
        if (black) acc |= 0xFFu >> bx;
        *cp++ = static_cast<unsigned char>(acc);
        run -= 8 - bx;
        const auto n = static_cast<size_t>(run >> 3);
        const unsigned char v = black ? 0xFF : 0x00;
        if (n > 16) {
            std::memset(cp, v, n);
        } else {
            for (size_t i = 0; i < n; ++i) cp[i] = v;  // most runs are short: no call
        }
        cp += n;
        acc = black ? fillmasks[run & 7] : 0u;
    }
    if (x & 7) *cp = static_cast<unsigned char>(acc);  // bits beyond the width stay 0
    ZEP_BAS_ASSERT(fax->core, x == lastx);
}

// The run list of a finished two-dimensional row becomes the reference.
void finish_2d_row(bas_fax *fax, rowstate &rs) {
    rs.set_final(0);  // imaginary change for the reference row walk
    for (int i = 0; i < 4; ++i) rs.pa[i] = 0;
    uint32_t *t = fax->curruns;
    fax->curruns = fax->refruns;
    fax->refruns = t;
}

template <class Row>
int decode_rows(bas_fax *fax, unsigned char *buf, size_t occ, const char *module, Row &&row) {
    if (fax->rowbytes == 0 || occ % fax->rowbytes != 0) return -1;
    bitreader br(fax);
    rowstate rs{};
    rs.fax = fax;
    rs.module = module;
    rs.lastx = fax->rowpixels;
    int result = 1;
    for (int32_t i = 0; occ > 0; ++i) {
        rs.line = fax->row + i;
        result = row(br, rs, buf);
        if (result != 0) break;
        buf += fax->rowbytes;
        occ -= fax->rowbytes;
        ++fax->line;
        result = 1;
    }
    br.sync();
    return result;
}

}  // namespace

int Fax3Decode1D(bas_fax *fax, unsigned char *buf, size_t occ) {
    return decode_rows(fax, buf, occ, mod_1d, [fax](bitreader &br, rowstate &rs, unsigned char *row) {
        rs.start(fax->curruns);
        if (!sync_eol(br)) {
            rs.cleanup();
        } else if (!expand1d(br, rs)) {
            TIFFFax3fillruns(fax, row, rs.thisrun, rs.pa, rs.lastx);
            return 0;
        }
        TIFFFax3fillruns(fax, row, rs.thisrun, rs.pa, rs.lastx);
        return -1;
    });
}

int Fax3DecodeRLE(bas_fax *fax, unsigned char *buf, size_t occ) {
    return decode_rows(fax, buf, occ, mod_rle, [fax](bitreader &br, rowstate &rs, unsigned char *row) {
        rs.start(fax->curruns);
        const bool eof = expand1d(br, rs);
        TIFFFax3fillruns(fax, row, rs.thisrun, rs.pa, rs.lastx);
        if (eof) return -1;
        if (fax->mode & BAS_FAX_MODE_BYTEALIGN) br.align();
        return 0;
    });
}

int Fax3Decode2D(bas_fax *fax, unsigned char *buf, size_t occ) {
    return decode_rows(fax, buf, occ, mod_2d, [fax](bitreader &br, rowstate &rs, unsigned char *row) {
        rs.start(fax->curruns);
        if (!sync_eol(br) || !br.need(1)) {
            rs.cleanup();
            TIFFFax3fillruns(fax, row, rs.thisrun, rs.pa, rs.lastx);
            return -1;
        }
        const bool is1d = br.get(1) != 0;
        br.clr(1);
        const bool eof = is1d ? expand1d(br, rs) : expand2d(br, rs);
        TIFFFax3fillruns(fax, row, rs.thisrun, rs.pa, rs.lastx);
        if (eof) return -1;
        finish_2d_row(fax, rs);
        return 0;
    });
}

int Fax4Decode(bas_fax *fax, unsigned char *buf, size_t occ) {
    return decode_rows(fax, buf, occ, mod_g4, [fax](bitreader &br, rowstate &rs, unsigned char *row) {
        rs.start(fax->curruns);
        fax->eolcnt = 0;
        const bool eof = expand2d(br, rs);
        TIFFFax3fillruns(fax, row, rs.thisrun, rs.pa, rs.lastx);
        if (eof || fax->eolcnt) {
            // end of block: drop the rest of its code, as far as it exists
            if (br.need(13)) br.clr(13);
            return fax->line ? 1 : -1;
        }
        finish_2d_row(fax, rs);
        if (fax->mode & BAS_FAX_MODE_BYTEALIGN) br.align();
        return 0;
    });
}

void zep_bas_fax_filter_defaults(bas_fax_params *params) {
    params->K = 0;
    params->EndOfLine = 0;
    params->EncodedByteAlign = 0;
    params->Columns = 1728;
    params->Rows = 0;
    params->EndOfBlock = 1;
    params->BlackIs1 = 0;
    params->DamagedRowsBeforeError = 0;
}

bas_fax *zep_bas_fax_new(bas_core *core) {
    auto *fax = static_cast<bas_fax *>(zep_bas_calloc_impl(core, sizeof(bas_fax), "zep_bas_fax_new"));
    fax->core = core;
    return fax;
}

void zep_bas_fax_init(bas_fax *fax, const bas_fax_params *params, int height, bas_fax_fill_proc fill,
                      void *opaque) {
    bas_core *core = fax->core;
    fax->params = *params;
    if (fax->params.Rows == 0) fax->params.Rows = height;
    // both values come from the file: bad ones are the document's fault
    if (fax->params.Columns < 1 || fax->params.Columns > BAS_FAX_MAX_COLUMNS)
        zep_bas_raise(core, BAS_E_INTEGER_PARAMETER_BAD, "Columns", fax->params.Columns);
    if (fax->params.Rows <= 0) zep_bas_raise(core, BAS_E_INTEGER_PARAMETER_BAD, "Rows", fax->params.Rows);

    fax->mode = fax->params.EncodedByteAlign ? BAS_FAX_MODE_BYTEALIGN : 0;
    fax->rowpixels = fax->params.Columns;
    fax->rowbytes = (static_cast<size_t>(fax->rowpixels) + 7) / 8;
    fax->is2d = fax->params.K > 0;

    // run lists: Columns rounded up to 32 entries, doubled with a reference row
    size_t n = (static_cast<size_t>(fax->rowpixels) + 31) & ~static_cast<size_t>(31);
    if (fax->params.K != 0) n *= 2;
    if (fax->runs) zep_bas_free(core, fax->runs);
    fax->runs = fax->curruns = fax->refruns = nullptr;
    fax->runs = static_cast<uint32_t *>(zep_bas_calloc_impl(core, 2 * n * sizeof(uint32_t), "Fax3SetupState"));
    fax->curruns = fax->runs;
    fax->nruns = n;
    if (fax->params.K != 0) {
        fax->refruns = fax->runs + n;
        fax->refruns[0] = static_cast<uint32_t>(fax->rowpixels);  // a white row above the image
    } else {
        fax->nruns = 2 * n;  // no reference row: the whole block is the current list
    }
    if (fax->prevrow) zep_bas_free(core, fax->prevrow);
    fax->prevrow = nullptr;
    fax->prevrow = static_cast<unsigned char *>(zep_bas_calloc_impl(core, fax->rowbytes, "zep_bas_fax_init"));

    fax->data = 0;
    fax->bit = 0;
    fax->eolcnt = 0;
    fax->line = 0;
    fax->row = 0;
    fax->bitmap = TIFFBitRevTable.v;
    fax->in.pos = 0;
    fax->in.avail = 0;
    fax->fill = fill;
    fax->opaque = opaque;
    refill(fax);

    if (fax->params.K < 0) {
        fax->decode = Fax4Decode;
    } else if (fax->params.K > 0) {
        fax->decode = Fax3Decode2D;
    } else {
        const bas_fax_input &in = fax->in;
        if (in.avail < 2)
            zep_bas_logg_cond(core, 1, bas_lc_warning, "%s: Premature EOF at scanline %d (x %d)\n",
                              "zep_bas_fax_init", 0, 0);
        // an EOL (or fill before one) starts with 11 zero bits
        const bool eol = in.avail >= 2 && in.buf[in.pos] == 0 && in.buf[in.pos + 1] <= 0x1F;
        fax->decode = eol ? Fax3Decode1D : Fax3DecodeRLE;
    }
}

int zep_bas_fax_decode_row(bas_fax *fax, unsigned char *buf, size_t len) {
    bas_core *core = fax->core;
    ZEP_BAS_ASSERT(core, len != 0 && len == fax->rowbytes && fax->params.Rows > 0 && fax->decode);
    if (fax->row >= fax->params.Rows) return 0;
    zep_bas_intr_tick(core, &core->intr, nullptr, fax_intr_reason);
    buf[len - 1] = 0;
    const int r = fax->decode(fax, buf, len);
    ++fax->row;
    if (r < 0)
        std::memcpy(buf, fax->prevrow, len);
    else
        std::memcpy(fax->prevrow, buf, len);
    if (!fax->params.BlackIs1)
        for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(~buf[i]);
    return 1;
}

void zep_bas_fax_delete(bas_fax *fax) {
    if (!fax) return;
    bas_core *core = fax->core;
    if (fax->runs) zep_bas_free(core, fax->runs);
    if (fax->prevrow) zep_bas_free(core, fax->prevrow);
    zep_bas_free(core, fax);
}
