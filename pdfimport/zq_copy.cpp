// The object copier and the page-tree writer.
#include "pdfimport/imx_copy.h"

#include <cstdlib>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_xref.h"
#include "pdfsupport/bas_security.h"

namespace {

enum { COPY_CHUNK = 32768, LINE_ITEMS = 48 };

[[noreturn]] void format_error(imx_object *imx, const char *unit, int line) {
    zep_imx_error(imx, IMX_E_PDF_FORMAT_ERROR, unit, zep_bas_errprintf(imx->core, "%d", line));
}

[[noreturn]] void internal_error(imx_object *imx, const char *unit, int line) {
    zep_bas_raise(imx->core, BAS_E_ASSERT, unit, line);
}

// Compares by length and bytes, because the text of a name token may contain zero bytes. A mere
// prefix does not match: "Length" is not taken for "Length1".
bool name_is(imx_object *imx, const char *name) {
    const size_t n = std::strlen(name);
    return zep_imx_src_sval_len(imx) == n && std::memcmp(zep_imx_src_sval(imx), name, n) == 0;
}

// Gives -2 when there is no repair table or the id lies outside it. Callers test for >= 0, so a
// negative entry in the table also means not repaired.
int64_t repaired_length(imx_object *imx, int64_t id) {
    bas_vtr *v = imx->stm_repair_lengths;
    if (!v || id < 0 || id >= zep_bas_vtr_size(v)) return -2;
    return zep_bas_vtr_at(v, int, static_cast<int>(id));
}

// Numbers, keywords and references need a blank after a key, or "/Count 5" would run together as
// the name "/Count5". Strings, names, arrays and dictionaries start with a delimiter of their own
// and do without.
void blank(bas_output *out, int flags) {
    if (flags & IMX_COPY_BLANK) zep_bas_putc(out, ' ');
}

// Copying recurses between these two. Both start on the first token of their input and end behind
// it. The result is -1, except for a dictionary followed by stream data, where it is the stream's
// length and the tokenizer is left on the stream token.
int64_t copy_value(bas_output *out, imx_object *imx, int mode, int flags, int depth);
int64_t copy_pairs(bas_output *out, imx_object *imx, int mode, int flags, int depth);

// A key kept while its value is read: the token ring holds two texts only.
struct saved_key {
    // Keys up to 128 bytes stay in the object, longer ones go to the heap. The destructor frees
    // that block, so copying is deleted to keep it from being freed twice.
    char small[128];
    char *big = nullptr;
    size_t len = 0;
    bas_core *core;
    explicit saved_key(imx_object *imx) : core(imx->core) {
        len = zep_imx_src_sval_len(imx);
        char *dst = small;
        if (len > sizeof small) dst = big = static_cast<char *>(zep_bas_malloc_impl(core, len, "saved_key"));
        std::memcpy(dst, zep_imx_src_sval(imx), len);
    }
    ~saved_key() { zep_bas_free(core, big); }
    saved_key(const saved_key &) = delete;
    saved_key &operator=(const saved_key &) = delete;
    const char *data() const { return big ? big : small; }
    void put(bas_output *out) const {
        // a zero length would mean "up to the first zero byte"
        if (len == 0)
            zep_bas_putc(out, '/');
        else
            zep_bas_put_pdfname(out, data(), len);
    }
};

// The key is held back until the value's first token is known, because a null value or an excluded
// reference drops the whole pair. In a PDF dictionary a null entry means the same as a missing
// one, so nothing is lost.
void copy_pair_d(bas_output *out, imx_object *imx, int mode, int depth) {
    imx_source *src = imx->source;
    if (src->tok_kind != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
    saved_key key(imx);
    const int kind = zep_imx_src_ntok(imx);
    if (kind == IMX_TK_NULL || (kind == IMX_TK_REF && zep_imx_src_is_excl(imx, src->tok_ival))) {
        zep_imx_src_ntok(imx);
        return;
    }
    key.put(out);
    copy_value(out, imx, mode, IMX_COPY_BLANK, depth);
}

// An excluded reference is left out without a placeholder, so later elements move up: with object
// 4 excluded, [4 0 R null 5] becomes [null 5]. A null element is kept, since it holds a position.
void copy_array(bas_output *out, imx_object *imx, int mode, int depth) {
    imx_source *src = imx->source;
    zep_bas_putc(out, '[');
    int since_lf = 0;
    for (int kind = zep_imx_src_ntok(imx); kind != IMX_TK_ARRAY_END; kind = src->tok_kind) {
        if (kind == IMX_TK_REF && zep_imx_src_is_excl(imx, src->tok_ival)) {
            zep_imx_src_ntok(imx);
            continue;
        }
        // After 48 elements a line feed takes the place of the blank, which keeps output lines
        // short.
        if (since_lf == LINE_ITEMS) {
            zep_bas_putc(out, '\n');
            since_lf = 0;
        }
        if (since_lf > 0) zep_bas_putc(out, ' ');
        copy_value(out, imx, mode, 0, depth);
        ++since_lf;
    }
    zep_bas_putc(out, ']');
    zep_imx_src_ntok(imx);
}

int64_t copy_value(bas_output *out, imx_object *imx, int mode, int flags, int depth) {
    imx_source *src = imx->source;
    const int kind = src->tok_kind;
    switch (kind) {
    case IMX_TK_INTEGER:
    case IMX_TK_REAL:
        blank(out, flags);
        zep_bas_write(out, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
        break;
    case IMX_TK_TRUE:
    case IMX_TK_FALSE:
    case IMX_TK_NULL:
        blank(out, flags);
        zep_bas_puts(out, kind == IMX_TK_TRUE ? "true" : kind == IMX_TK_FALSE ? "false" : "null");
        break;
    case IMX_TK_STRING: {
        const size_t n = zep_imx_src_sval_len(imx);
        // Empty strings and names are written out directly, for the reason given in
        // saved_key::put.
        if (n == 0)
            zep_bas_puts(out, "()");
        else
            zep_bas_put_pdfstring(out, zep_imx_src_sval(imx), n);
        break;
    }
    case IMX_TK_NAME: {
        const size_t n = zep_imx_src_sval_len(imx);
        if (n == 0)
            zep_bas_putc(out, '/');
        else
            zep_bas_put_pdfname(out, zep_imx_src_sval(imx), n);
        break;
    }
    case IMX_TK_REF: {
        // Number and generation are fetched before get_int, which has to look at the referenced
        // object to decide.
        const int64_t id = src->tok_ival;
        const int gen = zep_imx_src_ival1(imx);
        // an object already marked for copying is no integer
        int v = 0;
        // A reference to an integer is replaced by its value: if object 12 holds 45, "12 0 R" is
        // written as 45. A successful get_int has already stepped past the reference, hence the
        // return that skips the ntok at the end.
        if (!(mode == IMX_COPY_MARK && zep_imx_src_get_mark(imx, id) != 0) && zep_imx_src_get_int(imx, &v)) {
            blank(out, flags);
            zep_bas_printf(out, "%d", v);
            return -1;
        }
        // zep_imx_copy_ref writes nothing for an excluded object, so the blank is left out as
        // well.
        if (!zep_imx_src_is_excl(imx, id)) blank(out, flags);
        zep_imx_copy_ref(out, imx, id, gen, mode);
        break;
    }
    case IMX_TK_ARRAY_BEGIN:
        // The depth limit bounds the recursion, so deeply nested input ends in a format error and
        // not in an exhausted stack. Dictionaries below are held to the same limit.
        if (depth >= IMX_COPY_MAX_DEPTH) format_error(imx, "zq_copy", __LINE__);
        copy_array(out, imx, mode, depth + 1);
        return -1;
    case IMX_TK_DICT_BEGIN: {
        if (depth >= IMX_COPY_MAX_DEPTH) format_error(imx, "zq_copy", __LINE__);
        zep_bas_puts(out, "<<");
        zep_imx_src_ntok(imx);
        // The caller's flags reach the outermost dictionary only; values inside it are copied with
        // IMX_COPY_BLANK or no flags. For a stream dictionary that has its length, the ">>" is
        // left off, because zep_imx_copy_stream still adds /Length and then closes it.
        const int64_t r = copy_pairs(out, imx, mode, flags, depth + 1);
        if (r < 0 || !(flags & IMX_COPY_STREAMDICT)) zep_bas_puts(out, ">>");
        return r;
    }
    default:
        zep_imx_unxtok(imx);
    }
    zep_imx_src_ntok(imx);
    return -1;
}

// Copies the entries up to ">>" and looks at the token behind it. Length entries get special care:
// their values are held back where the right number depends on other keys, which may come in any
// order, and they are written after the loop. The result is the stream length, or -1 when no
// stream follows.
int64_t copy_pairs(bas_output *out, imx_object *imx, int mode, int flags, int depth) {
    imx_source *src = imx->source;
    const int64_t repaired = repaired_length(imx, zep_imx_src_curr_id(imx));
    const bool have_repaired = repaired >= 0;
    const bool sdict = (flags & IMX_COPY_STREAMDICT) != 0;
    bool filtered = false, length_seen = false;
    bool held = false, held1 = false, held3 = false;
    int64_t len = -1, len_orig = -1, len1 = 0, len2 = -1, len3 = 0;
    imx_fileloc decodeparms;
    bool have_dp = false;
    int since_lf = 0;
    while (src->tok_kind != IMX_TK_DICT_END) {
        if (src->tok_kind != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
        if (since_lf == LINE_ITEMS) {
            zep_bas_putc(out, '\n');
            since_lf = 0;
        }
        ++since_lf;
        int v = 0;
        if (name_is(imx, "Filter")) {
            filtered = true;
            copy_pair_d(out, imx, mode, depth);
        } else if (name_is(imx, "Length")) {
            length_seen = true;
            zep_imx_src_ntok(imx);
            // For a stream dictionary an integer /Length is remembered but not written, since the
            // stream writer works out its own. A length given as something else is copied at once.
            // Without the flag the entry is written here, with the repaired number where there is
            // one.
            if (sdict) {
                if (zep_imx_src_get_int(imx, &v)) {
                    held = true;
                    len_orig = v;
                    len = have_repaired ? repaired : v;
                } else {
                    zep_bas_puts(out, "/Length");
                    copy_value(out, imx, mode, IMX_COPY_BLANK, depth);
                }
            } else {
                zep_bas_puts(out, "/Length");
                if (zep_imx_src_get_int(imx, &v))
                    zep_bas_printf(out, " %d", have_repaired ? static_cast<int>(repaired) : v);
                else
                    copy_value(out, imx, mode, IMX_COPY_BLANK, depth);
            }
        } else if (name_is(imx, "Length1") || name_is(imx, "Length3")) {
            const bool one = name_is(imx, "Length1");
            saved_key key(imx);
            zep_imx_src_ntok(imx);
            // Font part lengths are held back only when the stream's length was repaired, because
            // only then may they need adjusting. Otherwise they are copied as they stand.
            if (have_repaired && zep_imx_src_get_int(imx, &v)) {
                (one ? held1 : held3) = true;
                (one ? len1 : len3) = v;
            } else {
                key.put(out);
                copy_value(out, imx, mode, IMX_COPY_BLANK, depth);
            }
        } else if (name_is(imx, "Length2")) {
            zep_imx_src_ntok(imx);
            zep_bas_puts(out, "/Length2");
            if (zep_imx_src_get_int(imx, &v)) {
                len2 = v;
                zep_bas_printf(out, " %d", v);
            } else {
                copy_value(out, imx, mode, IMX_COPY_BLANK, depth);
            }
        } else if ((flags & IMX_COPY_NOTYPE) && name_is(imx, "Type")) {
            zep_imx_src_ntok(imx);
            zep_imx_src_skip_obj(imx, nullptr);
        } else if ((flags & IMX_COPY_EF_ONLY) && name_is(imx, "DecodeParms")) {
            // The value is skipped and its location kept, so that /DecodeParms can be written
            // after the other entries.
            zep_imx_src_ntok(imx);
            zep_imx_src_get_loc(imx, &decodeparms);
            have_dp = true;
            zep_imx_src_skip_obj(imx, nullptr);
        } else {
            copy_pair_d(out, imx, mode, depth);
        }
    }
    if (held1) {
        // An unfiltered stream with neither /Length2 nor a held /Length3 consists of the first
        // part alone, so /Length1 has to equal the stream's length. With /Length1 5000 and a
        // repaired length of 5003, 5003 is written. held1 implies that a repaired length exists.
        const bool plain = !filtered && len2 < 0 && !held3;
        zep_bas_printf(out, "/Length1 %ld", static_cast<long>(plain ? repaired : len1));
    }
    if (held3) {
        // When the three parts add up to the declared length, a small repair is put down to the
        // last part. With 1000 + 4000 + 530 = 5530 and a repaired length of 5532, diff is 2 and
        // /Length3 becomes 532. A difference above 10 either way, or one that would make the part
        // negative, leaves it alone.
        if (!filtered && held && len_orig != repaired && len2 > 0 && len3 > 0 && len_orig == len1 + len2 + len3) {
            const int64_t diff = repaired - len_orig;
            if (std::llabs(diff) <= 10 && len3 + diff >= 0) len3 += diff;
        }
        zep_bas_printf(out, "/Length3 %ld", static_cast<long>(len3));
    }
    if (have_dp) {
        imx_fileloc here;
        // The tokenizer must come back to the closing ">>", because the test below takes the token
        // after it.
        zep_imx_src_get_loc(imx, &here);
        zep_imx_src_set_loc(imx, &decodeparms);
        zep_bas_puts(out, "/DecodeParms");
        copy_value(out, imx, mode, IMX_COPY_BLANK, depth);
        zep_imx_src_set_loc(imx, &here);
    }
    if (zep_imx_src_ntok(imx) != IMX_TK_STREAM) {
        // No stream follows, so no stream writer will supply the length: the held entry is written
        // now, and the -1 makes copy_value add ">>".
        if (held) zep_bas_printf(out, "/Length %ld", static_cast<long>(len));
        return -1;
    }
    if (held && len >= 0) return len;
    // Reached when /Length is missing, negative or no integer and so gave no usable number. Only a
    // repaired length can save the stream then.
    if (!have_repaired) zep_imx_error(imx, IMX_E_MISSING_NEGATIVE_LENGTH, nullptr, nullptr);
    // a /Length that is no integer was written already
    if (!sdict && !length_seen) zep_bas_printf(out, "/Length %ld", static_cast<long>(repaired));
    return repaired;
}

bool is_aes(int algorithm) {
    return algorithm == 4 || algorithm == 6 || algorithm == 9 || algorithm == 10 || algorithm == 11;
}

// Looks past the dictionary for the stream token and restores the position, so the caller still
// stands on the object's start.
bool is_stream_object(imx_object *imx) {
    if (imx->source->tok_kind != IMX_TK_DICT_BEGIN) return false;
    imx_fileloc at;
    zep_imx_src_get_loc(imx, &at);
    zep_imx_src_skip_dict(imx);
    const bool stream = zep_imx_src_ntok(imx) == IMX_TK_STREAM;
    zep_imx_src_set_loc(imx, &at);
    return stream;
}

}  // namespace

void zep_imx_copy_obj(bas_output *out, imx_object *imx, int mode, int flags) {
    copy_value(out, imx, mode, flags, 0);
}

// Writes nothing for an excluded object. The generation is used only when numbers are kept; mapped
// and marked objects are written with generation 0.
void zep_imx_copy_ref(bas_output *out, imx_object *imx, int64_t id, int gen, int mode) {
    if (zep_imx_src_is_excl(imx, id)) return;
    switch (mode) {
    case IMX_COPY_SAME:
        zep_bas_printf(out, "%ld %d R", static_cast<long>(id), gen);
        return;
    case IMX_COPY_MAPID:
        if (!imx->mapid_proc) internal_error(imx, "zq_copy", __LINE__);
        zep_bas_printf(out, "%ld 0 R", static_cast<long>(imx->mapid_proc(imx->mapid_data, id, 0)));
        return;
    case IMX_COPY_MARK: {
        int64_t mark = zep_imx_src_get_mark(imx, id);
        // A mark is the object's number in the output and also records that it was queued. If
        // object 7 is referenced twice, the first reference allocates a number and queues it, the
        // second reuses the number. Objects that refer to each other are thus copied once and the
        // copying comes to an end.
        if (mark == 0) {
            mark = zep_bas_alloc_id(out);
            zep_imx_src_put_mark(imx, id, mark);
            zep_imx_src_put_list(imx, id);
        }
        zep_bas_printf(out, "%ld 0 R", static_cast<long>(mark));
        return;
    }
    default:
        internal_error(imx, "zq_copy", __LINE__);
    }
}

void zep_imx_copy_pair(bas_output *out, imx_object *imx, int mode) { copy_pair_d(out, imx, mode, 0); }

int64_t zep_imx_copy_pairs(bas_output *out, imx_object *imx, int mode, int flags) {
    return copy_pairs(out, imx, mode, flags, 0);
}

// Expects the object to be begun in the output and the tokenizer on its first token; id serves the
// cache lookup. The object is ended here in every case, and the result is 2 for a stream, 1
// otherwise.
int zep_imx_copy_indir_obj(bas_output *out, imx_object *imx, int64_t id, int mode) {
    auto *item = static_cast<imx_page *>(zep_imx_src_get_cache(imx, id, 3));
    // A cached item with a write procedure writes itself in place of the file's text, so changes
    // made to it in memory reach the output.
    if (item && item->rtti->write) {
        item->rtti->write(imx, item, out, mode);
        zep_bas_end_obj(out);
        return 1;
    }
    if (imx->source->tok_kind == IMX_TK_ENDOBJ) {
        // "N G obj endobj" holds null
        zep_bas_puts(out, "null");
        zep_bas_end_obj(out);
        return 1;
    }
    imx_fileloc start;
    zep_imx_src_get_loc(imx, &start);
    const int flags = IMX_COPY_STREAMDICT | (zep_imx_src_get_props(imx)->embedded_files_only ? IMX_COPY_EF_ONLY : 0);
    const int64_t r = copy_value(out, imx, mode, flags, 0);
    // copy_value has written the dictionary without ">>". The position goes back to the start
    // because the stream writer needs the dictionary again to find length and filters.
    if (r >= 0 && imx->source->tok_kind == IMX_TK_STREAM) {
        zep_imx_src_set_loc(imx, &start);
        zep_imx_copy_stream(out, imx);
        return 2;
    }
    zep_bas_end_obj(out);
    return 1;
}

// Continues a dictionary that is still open in the output, with the tokenizer on the source
// dictionary. It adds /Length, closes the dictionary, copies the data and ends the object.
void zep_imx_copy_stream(bas_output *out, imx_object *imx) {
    bas_core *core = imx->core;
    const imx_doc_props *props = zep_imx_src_get_props(imx);
    const bool recompute = !is_aes(props->crypt_algorithm) || props->embedded_files_only;
    const bool out_aes = zep_bas_uses_aes(out) != 0;
    const int64_t id = zep_imx_src_curr_id(imx);
    int64_t length_id = -1;
    if (recompute || out_aes) {
        const int len = zep_imx_istr_get_length(imx);
        if (len < 0) zep_imx_error(imx, IMX_E_MISSING_NEGATIVE_LENGTH, nullptr, nullptr);
        // AES in PDF stores a 16-byte initialisation vector and pads the data to whole blocks, so
        // 100 plain bytes take 16 + 112 = 128. The size is computed when AES is added to data that
        // had none; from AES to AES the stored length is kept.
        const int64_t written =
            recompute && out_aes ? static_cast<int64_t>(zep_bas_compute_aes_size(core, len)) : len;
        zep_bas_printf(out, "/Length %ld", static_cast<long>(written));
    } else if (imx->stm_lengths && id >= 0 && id < zep_bas_vtr_size(imx->stm_lengths) &&
               zep_bas_vtr_at(imx->stm_lengths, int, static_cast<int>(id)) >= 0) {
        zep_bas_printf(out, "/Length %d", zep_bas_vtr_at(imx->stm_lengths, int, static_cast<int>(id)));
    } else {
        // The plain length of AES data is not known before it is decrypted, so /Length refers to a
        // separate object that is written once the stream is done.
        length_id = zep_bas_alloc_id(out);
        zep_bas_puts(out, "/Length ");
        zep_bas_objref2(out, length_id, 0);
    }
    zep_bas_puts(out, ">>");
    imx_istream *in = zep_imx_istr_native(imx);
    const int level = zep_bas_get_compresslevel(out);
    // The data arrives still encoded by the filters named in the copied dictionary. Compressing it
    // again would no longer match /Filter, so compression is off for this stream and the old level
    // returns even after an error.
    zep_bas_set_compresslevel(out, 0);
    {
        bas_scope_exit restore{[&] { zep_bas_set_compresslevel(out, level); }};
        imx_istream_guard owned{in};
        zep_bas_begin_pdfstream(out);
        if (in) zep_imx_copy_stream1(out, in);
        zep_bas_end_pdfstream(out, nullptr);
        // On success the stream is closed below, after the level is restored; the guard closes it
        // only when an error leaves this block.
        owned.release();
    }
    if (in) zep_imx_istr_close(in);
    zep_bas_end_obj(out);
    // The length object can begin only after the stream object has ended, as indirect objects do
    // not nest.
    if (length_id > 0) zep_bas_put_pdfstreamlength(out, length_id);
}

// Takes one object off the queue and writes it under its marked number. Copying it may queue more,
// so callers repeat until the result is 0, which means the queue is empty.
int zep_imx_copy_next_obj(bas_output *out, imx_object *imx) {
    bas_core *core = imx->core;
    if (zep_imx_src_list_empty(imx)) return 0;
    const int64_t id = zep_imx_src_get_list(imx);
    imx->copy_id = id;
    zep_imx_src_goto_obj(imx, id);
    // Has to be known in advance: the plain channel must be in place before the object's first
    // output.
    const bool stream = is_stream_object(imx);
    if (stream) zep_bas_channel_push_plain(out);
    // an error leaves the channel quietly
    bas_scope_exit pop{[&] {
        if (stream) zep_bas_run_quietly(core, [&] { zep_bas_channel_pop(out); });
    }};
    zep_bas_begin_obj(out, zep_imx_src_get_mark(imx, id));
    const int r = zep_imx_copy_indir_obj(out, imx, id, IMX_COPY_MARK);
    // Released first so that the channel is popped once, and so that an error from the regular pop
    // is not silenced.
    pop.release();
    if (stream) zep_bas_channel_pop(out);
    return r;
}

void zep_imx_copy_stream1(bas_output *out, imx_istream *in) {
    unsigned char buf[COPY_CHUNK];
    for (;;) {
        const int n = zep_imx_istr_read(in, buf, COPY_CHUNK);
        // A negative result, such as the separator of a page contents stream, ends the copy just
        // like the end of data.
        if (n <= 0) break;
        zep_bas_write(out, buf, static_cast<size_t>(n));
    }
}

// Writes a page-tree node from its record, so inserted pages show up in /Count and /Kids. The
// object is neither begun nor ended here.
void zep_imx_write_pages_node(imx_object *imx, const imx_page *node, bas_output *out, int mode) {
    imx_source *src = imx->source;
    if (mode == IMX_COPY_SAME) internal_error(imx, "zq_page", __LINE__);
    zep_bas_printf(out, "<</Type/Pages/Count %d", node->count);
    // The record only flags that inheritable attributes exist, so their values are fetched from
    // the node's dictionary in the file and its other keys are skipped. This moves the tokenizer,
    // which is why the kids further down set their own position.
    if (mode != IMX_COPY_MAPID && (node->flags & IMX_PG_INHERITABLE)) {
        zep_imx_src_goto_obj(imx, node->id);
        if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
        for (zep_imx_src_ntok(imx); src->tok_kind != IMX_TK_DICT_END;) {
            if (src->tok_kind != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
            if (name_is(imx, "CropBox") || name_is(imx, "MediaBox") || name_is(imx, "Resources") ||
                name_is(imx, "Rotate")) {
                copy_pair_d(out, imx, mode, 0);
            } else {
                zep_imx_src_ntok(imx);
                zep_imx_src_skip_obj(imx, nullptr);
            }
        }
    }
    // A negative parent marks the root of the tree, which has no /Parent.
    if (node->parent >= 0) {
        zep_bas_puts(out, "/Parent ");
        zep_imx_copy_ref(out, imx, node->parent, zep_imx_xref_get_gen(imx, node->parent), mode);
    }
    zep_bas_puts(out, "/Kids[\n");
    for (int k = 0; k < node->kids_loaded; ++k) {
        if (k > 0) zep_bas_putc(out, ' ');
        const int64_t id = node->kids[k].id;
        zep_imx_copy_ref(out, imx, id, zep_imx_xref_get_gen(imx, id), mode);
    }
    // Kids not yet loaded have no usable slot in memory and are read on from the file. With 10
    // kids and 4 loaded, the loop above writes 0 to 3 and this one 4 to 9, starting at
    // next_kid_loc.
    if (node->kids_loaded < node->nkids) {
        zep_imx_src_set_loc(imx, &node->next_kid_loc);
        for (int k = node->kids_loaded; k < node->nkids; ++k) {
            if (src->tok_kind != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
            if (k > 0) zep_bas_putc(out, ' ');
            zep_imx_copy_ref(out, imx, src->tok_ival, zep_imx_src_ival1(imx), mode);
            zep_imx_src_ntok(imx);
        }
    }
    zep_bas_puts(out, "]>>");
}

void zep_imx_pages_write_proc(imx_object *imx, void *item, void *out, int mode) {
    zep_imx_write_pages_node(imx, static_cast<const imx_page *>(item), static_cast<bas_output *>(out), mode);
}

// Puts page_id behind page number after, or in front of the first page when after is 0. Only the
// tree records in memory change. The result is the id of the node that took the page in, which the
// new page needs as its /Parent.
int64_t zep_imx_insert_page(imx_object *imx, int64_t page_id, int after) {
    bas_core *core = imx->core;
    if (after < 0) internal_error(imx, "zq_page", __LINE__);
    imx_page *page = zep_imx_get_page(imx, after == 0 ? 1 : after);
    if (!page) format_error(imx, "zq_page", __LINE__);
    auto *parent = static_cast<imx_page *>(zep_imx_src_get_cache(imx, page->parent, 2));
    if (!parent || !parent->kids) format_error(imx, "zq_page", __LINE__);
    int at = -1;
    for (int k = 0; k < parent->kids_loaded; ++k) {
        if (parent->kids[k].id == page->id) {
            at = k;
            break;
        }
    }
    if (at < 0 || parent->nkids == INT32_MAX - 1) format_error(imx, "zq_page", __LINE__);
    if (after > 0) ++at;
    // Both arrays are allocated before the tree is touched, so running out of memory leaves it as
    // it was. The owner frees the first one if the second allocation raises.
    const size_t n = static_cast<size_t>(parent->nkids) + 1;
    auto *kids = static_cast<imx_pg_kid *>(zep_bas_malloc_impl(core, n * sizeof(imx_pg_kid), "zep_imx_insert_page"));
    int64_t *before = nullptr;
    {
        bas_mem<imx_pg_kid> owned{core, kids};
        before = static_cast<int64_t *>(zep_bas_malloc_impl(core, (n + 1) * sizeof(int64_t), "zep_imx_insert_page"));
        owned.release();
    }
    // page numbers from here on name other records
    ++imx->page_tree_gen;
    // With kids A B C and the new page behind B, at is 2: two slots are copied, the new one is
    // set, and n - 1 - at = 1 slot follows.
    std::memcpy(kids, parent->kids, static_cast<size_t>(at) * sizeof(imx_pg_kid));
    kids[at] = imx_pg_kid{page_id, 1};
    std::memcpy(kids + at + 1, parent->kids + at, (n - 1 - static_cast<size_t>(at)) * sizeof(imx_pg_kid));
    zep_bas_free(core, parent->kids);
    parent->kids = kids;
    ++parent->nkids;
    // The new slot lies within the loaded ones or directly behind them, so loaded kids remain a
    // prefix of the array and next_kid_loc still points at the first kid not loaded.
    ++parent->kids_loaded;
    // the bisection table restarts from its first slot
    zep_bas_free(core, parent->kid_before);
    parent->kid_before = before;
    parent->kid_before[0] = 0;
    parent->before_ok = 0;
    // counts on the way up; the slot of the new page already says 1
    int64_t child = -1;
    imx_page *node = parent;
    for (int steps = 0;; ++steps) {
        // A chain of parents longer than the number of objects must run in a circle; this check
        // ends the climb.
        if (steps > zep_imx_xref_size(imx)) format_error(imx, "zq_page", __LINE__);
        ++node->count;
        // Skipped for the direct parent, where child is still -1. Further up, the slot that leads
        // to the child grows too: if the parent goes from 3 to 4 pages, its slot in the
        // grandparent does the same. The sums built on that slot are then stale, so before_ok is
        // reset.
        if (child >= 0) {
            int k = 0;
            while (k < node->kids_loaded && node->kids[k].id != child) ++k;
            if (k == node->kids_loaded) format_error(imx, "zq_page", __LINE__);
            ++node->kids[k].npages;
            node->before_ok = 0;
        }
        if (node->parent < 0) break;
        child = node->id;
        node = static_cast<imx_page *>(zep_imx_src_get_cache(imx, node->parent, 2));
        if (!node) format_error(imx, "zq_page", __LINE__);
    }
    return parent->id;
}

// Only the catalog and /Info are queued; all else is found through their references as they are
// copied, so unreachable objects are left behind. The result counts the objects taken from the
// queue, without separate length objects.
int64_t zep_imx_copy_document(bas_output *out, imx_object *imx) {
    const imx_doc_props *props = zep_imx_src_get_props(imx);
    auto queue = [&](int64_t id) -> int64_t {
        // A missing /Info or catalog is passed to the trailer as -1 and not queued.
        if (id <= 0) return -1;
        int64_t mark = zep_imx_src_get_mark(imx, id);
        if (mark == 0) {
            mark = zep_bas_alloc_id(out);
            zep_imx_src_put_mark(imx, id, mark);
            zep_imx_src_put_list(imx, id);
        }
        return mark;
    };
    const int64_t root = queue(props->root_id);
    const int64_t info = queue(props->info_id);
    int64_t n = 0;
    while (zep_imx_copy_next_obj(out, imx) != 0) ++n;
    // Comes last, since the cross-reference table needs the offsets of all objects written.
    zep_bas_write_xref_and_trailer(out, info, 0, root, 0, -1);
    return n;
}
