// Input streams: the stage record, read, push-back, skip and release, the
// raw and empty stages, decode parameters, filter information, the chain
// construction with its output limit, and the stream length with repair.
#include "pdfimport/imx_istream.h"

#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "pdfimport/imx_filters.h"
#include "pdfsupport/bas_security.h"

// Delivers stream data through a chain of stages, where each stage pulls its input from the one
// below it by way of next. The bottom stage reads the file, decrypts it or reads memory; filter
// stages are stacked on it in the order of the filter list. Opening a stream from the file first
// settles its length, then builds the chain and puts an output limit on the top stage. Reads go
// through one common function that handles push-back, position and limit before and after the
// stage's own callback. The raw stages share the file position with the tokenizer, so they seek
// before reading.
const double istr_filter_inflation_estimates[10] = {1.0, 1.85, 0.5, 280.0, 15.0, 3.5, 2.3, 2.3, 20.0, 1.0};

namespace {

// Name ids of the names this file compares, looked up once.
struct known_names {
    // names() fills these members by position. A member added or moved here must change there too;
    // all ids have one type, so the compiler would not notice a swap.
    imx_nameid a85, a85s, ahx, ahxs, ccitt, ccf, dct, dcts, flate, fl, lzw, lzws, rl, rls, jpx, crypt;
    imx_nameid bpc, bpcs, colors, columns, predictor, early, ctransform, k, eol, eba, rows, eob, blackis1, damaged;
    imx_nameid identity, stdcf;
};

const known_names &names() {
    static const known_names n = {
        zep_imx_str2nameid("ASCII85Decode"), zep_imx_str2nameid("A85"),
        zep_imx_str2nameid("ASCIIHexDecode"), zep_imx_str2nameid("AHx"),
        zep_imx_str2nameid("CCITTFaxDecode"), zep_imx_str2nameid("CCF"),
        zep_imx_str2nameid("DCTDecode"), zep_imx_str2nameid("DCT"),
        zep_imx_str2nameid("FlateDecode"), zep_imx_str2nameid("Fl"),
        zep_imx_str2nameid("LZWDecode"), zep_imx_str2nameid("LZW"),
        zep_imx_str2nameid("RunLengthDecode"), zep_imx_str2nameid("RL"),
        zep_imx_str2nameid("JPXDecode"), zep_imx_str2nameid("Crypt"),
        zep_imx_str2nameid("BitsPerComponent"), zep_imx_str2nameid("BPC"),
        zep_imx_str2nameid("Colors"), zep_imx_str2nameid("Columns"),
        zep_imx_str2nameid("Predictor"), zep_imx_str2nameid("EarlyChange"),
        zep_imx_str2nameid("ColorTransform"), zep_imx_str2nameid("K"),
        zep_imx_str2nameid("EndOfLine"), zep_imx_str2nameid("EncodedByteAlign"),
        zep_imx_str2nameid("Rows"), zep_imx_str2nameid("EndOfBlock"),
        zep_imx_str2nameid("BlackIs1"), zep_imx_str2nameid("DamagedRowsBeforeError"),
        zep_imx_str2nameid("Identity"), zep_imx_str2nameid("StdCF"),
    };
    return n;
}

bool is_ascii_filter(imx_nameid id) {
    const known_names &n = names();
    return id == n.a85 || id == n.a85s || id == n.ahx || id == n.ahxs;
}

// PDF knows predictor 1 (none), 2 (TIFF) and 10 to 15 (PNG); 3 to 9 have no meaning and are
// refused.
bool predictor_ok(int p) { return p == 1 || p == 2 || (p >= 10 && p <= 15); }

// check_filter: 1 when the filter can be decoded with these parameters. store
// puts IMX_E_ILLEGAL_PREDICTOR_FILE in place as the pending message for a bad
// predictor.
int check_filter(imx_object *imx, imx_nameid id, const imx_decodeparms *dp, bool store) {
    const known_names &n = names();
    // The predictor matters to Flate and LZW alone, so a bad value beside another filter does no
    // harm.
    if (id == n.flate || id == n.fl || id == n.lzw || id == n.lzws) {
        if (predictor_ok(dp->predictor)) return 1;
        if (store)
            zep_imx_set_errmsg(imx, IMX_E_ILLEGAL_PREDICTOR_FILE, zep_bas_errprintf(imx->core, "%d", dp->predictor),
                               nullptr);
        return 0;
    }
    // Crypt passes although it has no stage kind, because the chain builder steps over it.
    return zep_imx_istr_filter_kind(id) > 0 || id == n.crypt;
}

// The record starts zeroed with one reference. The caller has to install read and close; until
// then close is null, which zep_imx_istr_close allows for.
imx_istream *new_record(imx_object *imx, uint32_t kind, uint64_t objnum, const char *caller) {
    auto *s = static_cast<imx_istream *>(zep_bas_calloc_impl(imx->core, sizeof(imx_istream), caller));
    s->kind = kind;
    s->imx = imx;
    s->objnum = objnum;
    s->refcount = 1;
    s->block_size = 1;
    return s;
}

int read_empty(imx_istream *, unsigned char *, int) { return 0; }
// Serves the raw file and memory stages as well, which own nothing beyond their record.
void close_empty(imx_istream *) {}

// Raw data from the file. One read of the source may give less than asked
// (callbacks, pipes): only the file's real end is short.
int read_native(imx_istream *s, unsigned char *buffer, int size) {
    // With 300 bytes remaining, reads of 256 give 256, then 44, then 0 for the end of the data.
    int64_t n = size < s->u.raw.remaining ? size : s->u.raw.remaining;
    if (n <= 0) return static_cast<int>(n);
    imx_object *imx = s->imx;
    // The tokenizer or another stream may have moved the file since the last read, so the stage
    // relies on its own position.
    zep_imx_src_seek_raw(imx, static_cast<int64_t>(s->u.raw.pos));
    size_t got = 0;
    const auto want = static_cast<size_t>(n);
    while (got < want) {
        size_t k = zep_imx_src_read_raw(imx, buffer + got, want - got);
        if (k == 0) break;
        got += k;
    }
    // Missing bytes raise instead of giving a short read, and the stage's position is left as it
    // was.
    if (got < want) {
        const char *off = zep_bas_errprintf(imx->core, "0x%08llX", static_cast<long long>(zep_imx_src_tell_raw(imx)));
        zep_bas_raise(imx->core, IMX_E_UNEXPECTED_END_DATA, zep_imx_src_fname(imx), off);
    }
    s->u.raw.pos += want;
    s->u.raw.remaining -= n;
    return static_cast<int>(n);
}

// A multiple of 16, so full blocks split evenly into AES blocks. This holds for the first one too:
// 512 less the 16 byte initialization vector leaves 31 AES blocks.
constexpr int64_t CRYPT_BLOCK = 512;
// The size of an AES cipher block and also of the initialization vector in front of the data.
constexpr size_t AES_BLOCK = 16;

// Reads the next block of raw bytes and decrypts it into the stage's
// buffer; the first block also sets up the object's key.
void next_crypt_block(imx_istream *s, bool first) {
    imx_object *imx = s->imx;
    bas_core *core = imx->core;
    auto &r = s->u.raw;
    const int64_t n = r.remaining < CRYPT_BLOCK ? r.remaining : CRYPT_BLOCK;
    // Exactly 512 bytes remaining already make the last block, so its padding is removed here and
    // no empty block follows.
    r.last = r.remaining <= CRYPT_BLOCK;
    // The window is emptied first: after an early return there are no stale bytes to deliver.
    r.dpos = r.dend = 0;
    zep_imx_src_seek_raw(imx, static_cast<int64_t>(r.pos));
    size_t got = 0;
    const auto want = static_cast<size_t>(n);
    while (got < want) {
        size_t k = zep_imx_src_read_raw(imx, r.dbuf + got, want - got);
        if (k == 0) break;
        got += k;
    }
    if (got < want) zep_imx_error(imx, IMX_E_UNEXPECTED_END_STREAM, "encrypted ", nullptr);
    r.pos += want;
    r.remaining -= n;
    const bool aes = zep_bas_is_aes(zep_imx_src_get_cryptdata(imx));
    size_t skip = 0;
    if (first) {
        // With the window empty and last set, the stream simply reads as empty.
        if (aes && want < AES_BLOCK) {
            zep_bas_warn(core, BAS_E_INVALID_AES_ENCRYPTED, "not enough data for initialization vector");
            r.last = 1;
            return;
        }
        // skip counts the bytes at the front that belong to the key set-up and are not part of the
        // data.
        skip = zep_imx_src_begin_decrypt(imx, r.ctx, r.dbuf, want);
    }
    size_t len = want - skip;
    // The other cipher works on any number of bytes and has no padding, so everything behind skip
    // is data.
    if (!aes) {
        zep_bas_decrypt(r.ctx, len, r.dbuf + skip, r.dbuf + skip, 0);
        r.dpos = static_cast<int32_t>(skip);
        r.dend = static_cast<int32_t>(want);
        return;
    }
    // only the last block can hold a part block: it is dropped
    const size_t tail = len % AES_BLOCK;
    if (tail) {
        zep_bas_warn(core, BAS_E_INVALID_AES_ENCRYPTED, "incomplete last block dropped");
        // A last block of 100 bytes has a tail of 4, and 96 bytes are decrypted. The padding stood
        // in the lost part, so the check below is left out as well.
        len -= tail;
    }
    zep_bas_decrypt(r.ctx, len, r.dbuf + skip, r.dbuf + skip, 0);
    size_t end = skip + len;
    // The last plain byte tells how many bytes of padding to drop: 32 bytes ending in 5 leave 27.
    // As len is a multiple of 16 and not 0, a value up to 16 cannot move the end in front of the
    // data.
    if (r.last && len > 0 && !tail) {
        const unsigned pad = r.dbuf[end - 1];
        if (pad >= 1 && pad <= AES_BLOCK)
            end -= pad;
        else
            zep_bas_warn(core, BAS_E_INVALID_AES_ENCRYPTED, "illegal value for padding");
    }
    r.dpos = static_cast<int32_t>(skip);
    r.dend = static_cast<int32_t>(end);
}

// Copies from the decrypted window and refills it block by block, so one read can span several
// blocks. A result below size means that the data has ended.
int read_decrypt(imx_istream *s, unsigned char *buffer, int size) {
    auto &r = s->u.raw;
    int done = 0;
    while (done < size) {
        if (r.dpos < r.dend) {
            const int n = r.dend - r.dpos < size - done ? r.dend - r.dpos : size - done;
            std::memcpy(buffer + done, r.dbuf + r.dpos, static_cast<size_t>(n));
            r.dpos += n;
            done += n;
            continue;
        }
        // Tested only once the window is used up, since the last block is marked before its bytes
        // are delivered.
        if (r.last) break;
        next_crypt_block(s, false);
    }
    return done;
}

// Set-up can fail between the allocations, so the buffer or the context may still be null here.
void close_decrypt(imx_istream *s) {
    bas_core *core = s->imx->core;
    zep_bas_cryptctx_delete(s->u.raw.ctx);
    s->u.raw.ctx = nullptr;
    if (s->u.raw.dbuf) zep_bas_free(core, s->u.raw.dbuf);
    s->u.raw.dbuf = nullptr;
}

// Reads straight from the caller's memory, which has to stay valid as long as the stage is read.
int read_memory(imx_istream *s, unsigned char *buffer, int size) {
    int64_t n = size < s->u.raw.remaining ? size : s->u.raw.remaining;
    if (n <= 0) return static_cast<int>(n);
    std::memcpy(buffer, s->u.raw.mem + s->u.raw.pos, static_cast<size_t>(n));
    s->u.raw.pos += static_cast<uint64_t>(n);
    s->u.raw.remaining -= n;
    return static_cast<int>(n);
}

// Puts a filter stage on top of below. On success the new stage owns below; when set-up raises,
// the new stage is closed and below remains with the caller.
imx_istream *new_stage(imx_object *imx, imx_istream *below, uint32_t kind, const imx_decodeparms *dp,
                       const imx_fileloc *dict) {
    bas_core *core = imx->core;
    imx_istream *s = new_record(imx, kind, below->objnum, "imx_istr_new");
    // Linked before set-up, because a filter may pull input while it is being set up.
    s->next = below;
    bas_scope_exit drop{[&] {
        // the stage below stays with the caller
        s->next = nullptr;
        zep_bas_run_quietly(core, [&] { zep_imx_istr_close(s); });
    }};
    zep_bas_detail::imx_filter_setup(s, kind, dp, dict);
    drop.release();
    return s;
}

// Takes over top in both cases. When kept, the stream delivers data still encoded with the filter
// that could not be decoded; otherwise the whole chain is closed, the raw stage included.
imx_istream *return_unsupported(imx_object *imx, int flags, imx_istream *top) {
    if (flags & IMX_ISTR_KEEP_UNSUPPORTED) {
        zep_bas_logg_cond(imx->core, 1, bas_lc_imx, "\tKeeping unsupported filter, stream opened\n");
        return top;
    }
    zep_bas_logg_cond(imx->core, 1, bas_lc_imx, "\tFound unsupported filter, cannot open stream\n");
    zep_imx_istr_close(top);
    return nullptr;
}

enum { REPAIR_MAX_ID = 8388607 };

void store_repair_length(imx_object *imx, int64_t id, int64_t len) {
    // The table is indexed by id and grows to id + 1 slots, so this bound also limits its size.
    if (id < 0 || id > REPAIR_MAX_ID) return;
    bas_core *core = imx->core;
    static const bas_ced int_ced = {sizeof(int), nullptr, nullptr, nullptr};
    if (!imx->stm_repair_lengths) {
        bas_vtr_parms parms = {0, 1000, 10};
        imx->stm_repair_lengths = zep_bas_vtr_new(core, &int_ced, nullptr, &parms);
    }
    bas_vtr *v = imx->stm_repair_lengths;
    const int old = zep_bas_vtr_size(v);
    if (id >= old) {
        zep_bas_vtr_resize(v, static_cast<int>(id) + 1);
        // Slots between the old end and the new id are marked -2, not yet examined. With 10 slots
        // and id 14, slots 10 to 14 get -2 before slot 14 receives its length.
        for (int i = old; i <= static_cast<int>(id); ++i) zep_bas_vtr_at(v, int, i) = -2;
    }
    // -1 records that no length could be found, which keeps later calls from scanning again.
    zep_bas_vtr_at(v, int, static_cast<int>(id)) = len >= 0 && len <= INT32_MAX ? static_cast<int>(len) : -1;
}

}  // namespace

namespace zep_bas_detail {

// The link is cleared before the stage below is closed, so no pointer to a released stage stays
// behind. A null link is fine.
void imx_close_next(imx_istream *s) {
    imx_istream *next = s->next;
    s->next = nullptr;
    zep_imx_istr_close(next);
}

}  // namespace zep_bas_detail

// ---------------------------------------------------------------------------
// Decode parameters and filter lists

void zep_imx_dp_defaults(imx_decodeparms *dp) {
    dp->bpc = 8;
    dp->colors = 1;
    dp->columns = 1;
    dp->predictor = 1;
    dp->early_change = 1;
    // Outside the values 0 and 1 of /ColorTransform, so it shows that the key was not given.
    dp->color_transform = -1;
    zep_bas_fax_filter_defaults(&dp->fax);
}

// Returns 1 when the key was taken and 0 when it is not a decode parameter known here, which
// changes nothing.
int zep_imx_dp_set(imx_object *imx, imx_decodeparms *dp, imx_nameid key, int value) {
    const known_names &n = names();
    if (key < 0) return 0;
    if (key == n.bpc || key == n.bpcs) {
        // Checked at once, unlike the predictor, which is judged only when a filter that uses it
        // is examined.
        if (value != 1 && value != 2 && value != 4 && value != 8 && value != 16)
            zep_imx_error(imx, IMX_E_ILLEGAL_VALUE_FILE, zep_bas_errprintf(imx->core, "%d", value), "BitsPerComp");
        dp->bpc = value;
    } else if (key == n.colors) {
        dp->colors = value;
    } else if (key == n.columns) {
        dp->columns = value;
        // The predictor and the fax decoder both use /Columns, but each keeps its own default
        // while the key is absent.
        dp->fax.Columns = value;
    } else if (key == n.predictor) {
        dp->predictor = value;
    } else if (key == n.early) {
        dp->early_change = value;
    } else if (key == n.ctransform) {
        dp->color_transform = value;
    } else if (key == n.k) {
        dp->fax.K = value;
    } else if (key == n.eol) {
        dp->fax.EndOfLine = value;
    } else if (key == n.eba) {
        dp->fax.EncodedByteAlign = value;
    } else if (key == n.rows) {
        dp->fax.Rows = value;
    } else if (key == n.eob) {
        dp->fax.EndOfBlock = value;
    } else if (key == n.blackis1) {
        dp->fax.BlackIs1 = value;
    } else if (key == n.damaged) {
        dp->fax.DamagedRowsBeforeError = value;
    } else {
        return 0;
    }
    return 1;
}

void zep_imx_filterlist_init(imx_filterlist *list) {
    list->count = 0;
    for (int i = 0; i < IMX_MAX_FILTERS; ++i) {
        list->names[i] = -1;
        // All slots get defaults, so a filter without parameters of its own can be decoded as it
        // is.
        zep_imx_dp_defaults(&list->parms[i]);
    }
    list->dict = imx_fileloc{0, 0, 0};
}

void zep_imx_filterlist_add(imx_object *imx, imx_filterlist *list, imx_nameid name) {
    // only ten parameter entries exist
    if (list->count >= IMX_MAX_FILTERS) zep_imx_error(imx, IMX_E_UNUSABLE_DECODEPARMS_ARRAY, nullptr, nullptr);
    list->names[list->count++] = name;
}

// Maps full and abbreviated names to one kind. Crypt gives -1 like an unknown name, so callers
// that accept it must test for it themselves.
int zep_imx_istr_filter_kind(imx_nameid id) {
    const known_names &n = names();
    if (id < 0) return -1;
    if (id == n.a85 || id == n.a85s) return IMX_FK_ASCII85;
    if (id == n.ahx || id == n.ahxs) return IMX_FK_ASCIIHEX;
    if (id == n.ccitt || id == n.ccf) return IMX_FK_CCITT;
    if (id == n.dct || id == n.dcts) return IMX_FK_DCT;
    if (id == n.flate || id == n.fl) return IMX_FK_FLATE;
    if (id == n.lzw || id == n.lzws) return IMX_FK_LZW;
    if (id == n.rl || id == n.rls) return IMX_FK_RUNLENGTH;
    if (id == n.jpx) return IMX_FK_JPX;
    return -1;
}

void zep_imx_istr_filterinfo_of(imx_object *imx, const imx_filterlist *list, imx_filterinfo *info) {
    // last_index ends as the position of the final filter, or -1 when that is an ASCII filter or
    // the list is empty: ASCII85 then DCT gives 1, DCT then ASCII85 gives -1. The walk stops at
    // the first unsupported filter.
    info->last_index = -1;
    info->supported = 1;
    for (int i = 0; i < list->count && i < IMX_MAX_FILTERS; ++i) {
        if (is_ascii_filter(list->names[i])) {
            info->last_index = -1;
            continue;
        }
        info->last_index = i;
        info->supported = check_filter(imx, list->names[i], &list->parms[i], true);
        if (!info->supported) break;
    }
}

int zep_imx_istr_crypt_mode(imx_object *imx, int is_imo, int is_xref, int crypt_first, imx_nameid crypt_name) {
    const known_names &n = names();
    imx_source *src = imx->source;
    int mode;
    if (is_imo || is_xref) {
        mode = 1;
    } else if (crypt_first) {
        // A Crypt filter without a name means Identity, that is no decryption (1); StdCF means
        // decryption (2), and any other name ends in the error below.
        mode = crypt_name < 0 || crypt_name == n.identity ? 1 : crypt_name == n.stdcf ? 2 : 0;
    } else {
        mode = src && src->props.stream_method == 2 ? 2 : 1;
    }
    if (mode == 0) zep_imx_error(imx, IMX_E_UNKNOWN_CRYPT_FILTER, nullptr, nullptr);
    // a crypt filter named in a document without security record: nothing
    // to decrypt with (embedded files whose password is missing excepted)
    if (mode == 2 && (!src || (!src->security && !src->props.embedded_files_only))) mode = 1;
    return mode;
}

// ---------------------------------------------------------------------------
// Stream length

bool zep_imx_istr_length_fits(imx_object *imx, int64_t data_start, int64_t length) {
    imx_source *src = imx->source;
    // The length is compared with what remains behind data_start; adding the two first could
    // overflow.
    if (!src || data_start < 0 || length < 0 || length > src->props.filesize - data_start) return false;
    static const char keyword[] = "endstream";
    // an end of line (and stray blanks some writers put) before the keyword
    unsigned char buf[32];
    zep_imx_src_seek_raw(imx, data_start + length);
    size_t got = 0;
    while (got < sizeof buf) {
        size_t k = zep_imx_src_read_raw(imx, buf + got, sizeof buf - got);
        if (k == 0) break;
        got += k;
    }
    size_t i = 0;
    while (i < got && bas_isclass(buf[i], BAS_CT_PDFSPACE) && buf[i] != 0) ++i;
    // For 100 bytes of data and a CR LF before the keyword, lengths 100 and 102 both fit, while
    // 111 starts behind the keyword and fails. A zero byte does not count as blank, as it may well
    // be data.
    return got - i >= sizeof keyword - 1 && std::memcmp(buf + i, keyword, sizeof keyword - 1) == 0;
}

namespace {

// Whether "endobj" occurs in the file between from and to: scanned data
// that runs into the next object ended at a misspelt "endstream".
bool endobj_between(imx_object *imx, int64_t from, int64_t to) {
    static const char kw[] = "endobj";
    enum { KW = 6 };
    // The extra room takes the bytes carried over from the block before.
    unsigned char buf[4096 + KW];
    size_t carry = 0;
    zep_imx_src_seek_raw(imx, from);
    for (int64_t pos = from; pos < to;) {
        const int64_t left = to - pos;
        const size_t want = left < 4096 ? static_cast<size_t>(left) : 4096;
        const size_t got = zep_imx_src_read_raw(imx, buf + carry, want);
        if (got == 0) return false;
        pos += static_cast<int64_t>(got);
        const size_t have = carry + got;
        for (size_t i = 0; i + KW <= have; ++i)
            if (buf[i] == 'e' && std::memcmp(buf + i, kw, KW) == 0) return true;
        // The last 5 bytes move to the front, so a keyword split across two reads is still found:
        // "endo" at the end of one block meets "bj" in the next. Five bytes cannot hold a whole
        // match.
        carry = have < KW - 1 ? have : KW - 1;
        std::memmove(buf, buf + have - carry, carry);
    }
    return false;
}

}  // namespace

// Gives the length of the data or -1 when it cannot be determined. A stored result of an earlier
// scan comes first, then the declared length if it checks out, and the scan last because it has to
// search the file.
int64_t zep_imx_istr_resolve_length(imx_object *imx, int64_t id, int64_t data_start, int64_t declared,
                                    imx_stream_scanner scan) {
    bas_core *core = imx->core;
    // -2 stands for not yet known and -1 for a search that already failed, which the steps below
    // leave alone.
    int64_t v = -2;
    bas_vtr *rv = imx->stm_repair_lengths;
    if (rv && id >= 0 && id < zep_bas_vtr_size(rv)) {
        v = zep_bas_vtr_at(rv, int, static_cast<int>(id));
        zep_bas_logg_cond(core, 3, bas_lc_imx, "\tstream length repair value for stream id %d is %d\n",
                          static_cast<int>(id), static_cast<int>(v));
    }
    // The scan took a CR or LF in front of "endstream" for the end of line;
    // data may end in such a byte, and a declared length that counts it and
    // ends the data is right.
    if (v >= 0 && declared != IMX_LENGTH_MISSING && declared > v && declared - v <= 2 &&
        zep_imx_istr_length_fits(imx, data_start, declared)) {
        zep_bas_logg_cond(core, 3, bas_lc_imx, "\tstream length %lld for stream id %ld counts the line end\n",
                          static_cast<long long>(declared), static_cast<long>(id));
        // Stored 99 and declared 100 give 100 if the keyword follows there. The stored value
        // itself is not changed.
        v = declared;
    }
    if (v < 0 && v != -1 && declared != IMX_LENGTH_MISSING && declared >= 0) {
        // a /Length that overshoots would read "endstream endobj" as data
        if (zep_imx_istr_length_fits(imx, data_start, declared)) {
            v = declared;
        } else if (imx->source && imx->source->cut_short && data_start >= 0 &&
                   declared > imx->source->props.filesize - data_start) {
            // the input ended inside the data (a file cut short while open):
            // the reader delivers what is left and reports where it ends
            zep_bas_logg_cond(core, 1, bas_lc_imx, "\tstream id %ld runs past the end of the input at %lld\n",
                              static_cast<long>(id), static_cast<long long>(imx->source->props.filesize));
            v = declared;
        } else {
            zep_bas_logg_cond(core, 3, bas_lc_imx, "\tstream length %lld for stream id %ld does not end the data\n",
                              static_cast<long long>(declared), static_cast<long>(id));
        }
    }
    if (v < 0 && v != -1) {
        zep_bas_logg_cond(core, 3, bas_lc_imx, "\ttrying to compute stream length for stream id %d\n",
                          static_cast<int>(id));
        int64_t len = -1;
        // A raise inside the scan, like a missing scanner, counts as no length found.
        if (scan && zep_bas_try(core, [&] { len = scan(imx, id, data_start); })) {
            len = -1;
        }
        // The declared length stays when the scan finds no end or one past
        // the object's "endobj" (a misspelt "endstream", then the next
        // object's keyword): it is then the better guess.
        const bool usable = declared >= 0 && declared != IMX_LENGTH_MISSING && data_start >= 0 &&
                            imx->source && declared <= imx->source->props.filesize - data_start;
        // Declared 500 and scanned 900 give 500 if "endobj" occurs between the two; without it the
        // scan wins.
        if (usable && (len < 0 || (len > declared && endobj_between(imx, data_start + declared, data_start + len)))) {
            zep_bas_logg_cond(core, 3, bas_lc_imx, "\tstream length for stream id %ld: declared length %lld kept\n",
                              static_cast<long>(id), static_cast<long long>(declared));
            len = declared;
        }
        // The table holds plain ints, so a larger length is treated as undetermined.
        if (len < 0 || len > INT32_MAX) {
            len = -1;
            zep_bas_logg_cond(core, 3, bas_lc_imx, "\tstream length for stream id %ld cannot be determined\n",
                              static_cast<long>(id));
        } else {
            zep_bas_logg_cond(core, 3, bas_lc_imx, "\tstream length for stream id %ld computed as %d\n",
                              static_cast<long>(id), static_cast<int>(len));
        }
        store_repair_length(imx, id, len);
        v = len;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Stages

imx_istream *zep_imx_istr_empty(imx_object *imx, uint64_t objnum) {
    imx_istream *s = new_record(imx, IMX_FK_RAW, objnum, "imx_istr_empty");
    s->read = read_empty;
    s->close = close_empty;
    return s;
}

// raw_length keeps the full length for the size estimate while remaining counts down. A negative
// length is taken as 0.
imx_istream *zep_imx_istr_raw_file(imx_object *imx, uint64_t objnum, int64_t offset, int64_t length) {
    ZEP_BAS_ASSERT(imx->core, imx->source && offset >= 0);
    imx_istream *s = new_record(imx, IMX_FK_RAW, objnum, "imx_istr_native");
    const int64_t len = length < 0 ? 0 : length;
    s->raw_length = static_cast<uint64_t>(len);
    s->u.raw.pos = static_cast<uint64_t>(offset);
    s->u.raw.remaining = len;
    s->read = read_native;
    s->close = close_empty;
    return s;
}

imx_istream *zep_imx_istr_raw_decrypt(imx_object *imx, uint64_t objnum, int64_t offset, int64_t length) {
    bas_core *core = imx->core;
    imx_istream *s = zep_imx_istr_raw_file(imx, objnum, offset, length);
    // The close callback is in place before the allocations below, so that the guard can release a
    // half-built stage.
    s->read = read_decrypt;
    s->close = close_decrypt;
    imx_istream_guard owned{s};
    s->u.raw.dbuf = static_cast<unsigned char *>(zep_bas_malloc_impl(core, CRYPT_BLOCK, "imx_istr_native"));
    s->u.raw.ctx = zep_bas_cryptctx_new(core);
    // The first block is decrypted on opening, so trouble with the key set-up or a truncated file
    // shows here and not at the first read.
    next_crypt_block(s, true);
    return owned.release();
}

imx_istream *zep_imx_istr_raw_memory(imx_object *imx, uint64_t objnum, const unsigned char *data, size_t length) {
    ZEP_BAS_ASSERT(imx->core, data || length == 0);
    imx_istream *s = new_record(imx, IMX_FK_RAW, objnum, "imx_istr_native");
    const int64_t len = length > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(length);
    s->raw_length = static_cast<uint64_t>(len);
    s->u.raw.mem = data;
    s->u.raw.remaining = len;
    s->read = read_memory;
    s->close = close_empty;
    return s;
}

// Stacks a stage for each filter up to the first one that is unsupported or to be kept. After a
// raise raw still belongs to the caller; after a return it belongs to the result, or is already
// closed when the result is null.
imx_istream *zep_imx_istr_build_chain(imx_object *imx, int flags, imx_istream *raw, const imx_filterlist *list) {
    bas_core *core = imx->core;
    if (list->count <= 0) return raw;
    imx_filterinfo info;
    zep_imx_istr_filterinfo_of(imx, list, &info);
    const known_names &n = names();
    imx_istream *top = raw;
    bool unsupported = false;
    {
        bas_scope_exit drop{[&] {
            // the raw stage survives for the caller
            for (imx_istream *s = top; s && s != raw; s = s->next)
                if (s->next == raw) s->next = nullptr;
            if (top != raw) zep_bas_run_quietly(core, [&] { zep_imx_istr_close(top); });
        }};
        // left reaches 0 at the final filter. For ASCII85 and DCT with IMX_ISTR_KEEP_LAST, i = 0
        // adds the ASCII85 stage and i = 1 stops, so the stream delivers DCT data. Starting from
        // -1 it never gets to 0.
        int left = info.last_index;
        for (int i = 0; i < list->count && i < IMX_MAX_FILTERS; ++i, --left) {
            const imx_nameid id = list->names[i];
            if (left == 0 && (flags & IMX_ISTR_KEEP_LAST)) break;
            if (id == n.crypt) continue;
            // No message is stored this time, since the filter information above has already done
            // so.
            if (!check_filter(imx, id, &list->parms[i], false)) {
                unsupported = true;
                break;
            }
            top = new_stage(imx, top, static_cast<uint32_t>(zep_imx_istr_filter_kind(id)), &list->parms[i],
                            &list->dict);
        }
        drop.release();
    }
    if (unsupported) return return_unsupported(imx, flags, top);
    return top;
}

// Owns raw from the start: a raise while building closes it through the guard.
imx_istream *zep_imx_istr_open_chain(imx_object *imx, int flags, imx_istream *raw, const imx_filterlist *list) {
    imx_istream_guard owned{raw};
    imx_istream *s = zep_imx_istr_build_chain(imx, flags, raw, list);
    // Released even when s is null, because the builder has then closed raw itself.
    owned.release();
    if (s) {
        const uint64_t e = zep_imx_istr_estimate_length(s);
        // The limit is 1000 times the estimated size, capped at INT64_MAX. An estimate of 0 gives
        // 0, which the read function takes as no limit.
        s->max_length = e > static_cast<uint64_t>(INT64_MAX) / 1000 ? INT64_MAX : static_cast<int64_t>(e * 1000);
    }
    return s;
}

imx_istream *zep_imx_istr_open_file(imx_object *imx, int flags, int64_t id, int64_t data_start, int64_t declared,
                                    const imx_filterlist *list, imx_stream_scanner scan) {
    const uint64_t objnum = id < 0 ? 0 : static_cast<uint64_t>(id);
    const int64_t len = zep_imx_istr_resolve_length(imx, id, data_start, declared, scan);
    // An unknown length and a length of 0 both give an empty stream; no filter is set up for it.
    if (len <= 0) return zep_imx_istr_empty(imx, objnum);
    return zep_imx_istr_open_chain(imx, flags, zep_imx_istr_raw_file(imx, objnum, data_start, len), list);
}

// ---------------------------------------------------------------------------
// Reading

int zep_imx_istr_read(imx_istream *s, void *buffer, int size) {
    imx_object *imx = s->imx;
    bas_core *core = imx->core;
    // one tick per 16 bytes asked for: a decompression bomb read in large
    // chunks meets the time limit and the interrupt as often as tokens do
    const int work = 1 + (size > 0 ? size / 16 : 0);
    zep_bas_intr_tick_n(core, &core->intr, nullptr, 5, work);
    if (imx->intr) zep_bas_intr_tick_n(core, imx->intr, imx->cb_opaque, 5, work);
    auto *out = static_cast<unsigned char *>(buffer);
    int r = 0;
    // Pushed back bytes go out first and the rest moves to the front of the buffer. The stage
    // itself is asked only for what is still lacking.
    if (s->npushback > 0 && size > 0) {
        r = size < s->npushback ? size : s->npushback;
        std::memcpy(out, s->pushback, static_cast<size_t>(r));
        s->npushback -= r;
        if (s->npushback) std::memmove(s->pushback, s->pushback + r, static_cast<size_t>(s->npushback));
    }
    if (r < size || size <= 0) {
        int got = s->read(s, out + r, size - r);
        // a part separator of the contents stage goes out alone
        if (got < 0 && r == 0) return got;
        if (got > 0) r += got;
    }
    if (r <= 0) return r;
    if (s->max_length > 0 && s->position + r > s->max_length) {
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\tStream with excessive length after decompression is truncated\n");
        // With a limit of 1000 and position 900, a read of 200 is cut to 100; the next one is cut
        // to 0 and looks like the end of the data.
        r = static_cast<int>(s->max_length - s->position);
    }
    s->position += r;
    return r;
}

void zep_imx_istr_unget(imx_istream *s, const void *bytes, int count) {
    bas_core *core = s->imx->core;
    ZEP_BAS_ASSERT(core, count >= 0 && s->npushback + count <= IMX_PUSHBACK_SIZE);
    if (count == 0) return;
    if (!s->pushback)
        s->pushback = static_cast<unsigned char *>(zep_bas_malloc_impl(core, IMX_PUSHBACK_SIZE, "zep_imx_istr_unget"));
    std::memcpy(s->pushback + s->npushback, bytes, static_cast<size_t>(count));
    s->npushback += count;
    // The position goes back as well, so bytes read again count only once towards the limit.
    s->position -= count;
}

int64_t zep_imx_istr_tell(const imx_istream *s) { return s->position; }

// Moves forward only, by reading and discarding: from 100 to 2600 takes two full buffers and then
// 452 bytes. When the data ends early it returns without an error, and the position tells how far
// it got.
void zep_imx_istr_seek(imx_istream *s, int64_t position) {
    ZEP_BAS_ASSERT(s->imx->core, position >= s->position);
    unsigned char buf[1024];
    while (position - s->position >= 1024)
        if (zep_imx_istr_read(s, buf, 1024) <= 0) return;
    if (position > s->position) zep_imx_istr_read(s, buf, static_cast<int>(position - s->position));
}

void zep_imx_istr_close(imx_istream *s) {
    // Null is accepted, and a stage with further references only loses one.
    if (!s || --s->refcount > 0) return;
    bas_core *core = s->imx->core;
    if (s->pushback) zep_bas_free(core, s->pushback);
    // A filter's close callback also closes the stage below it, so closing the top releases the
    // chain downwards. The record is needed until that is done.
    if (s->close) s->close(s);
    zep_bas_free(core, s);
}

uint64_t zep_imx_istr_estimate_length(const imx_istream *s) {
    double x = 1.0;
    const imx_istream *t = s;
    // Multiplies the typical growth of each filter on the way down; t ends at the bottom stage,
    // whose raw length is the base.
    for (; t->next; t = t->next)
        if (t->kind != IMX_FK_RAW && t->kind < 10) x *= istr_filter_inflation_estimates[t->kind];
    const uint64_t r = t->raw_length;
    if (r == 0) return 0;
    const uint64_t lim = UINT64_MAX / r;
    if (x > static_cast<double>(lim)) return lim;
    const double e = x * static_cast<double>(r);
    // UINT64_MAX becomes 2 to the power 64 as a double, and converting a value that large back to
    // an integer is undefined, so it is caught first.
    return e >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(e);
}

// The same at each level of a chain, since a new stage copies the number from the one below.
uint64_t zep_imx_istr_curr_id(const imx_istream *s) { return s->objnum; }
