// The cross-reference rebuild: the file is scanned token by token for object
// headers, trailers, cross-reference streams and object streams; and the
// table of decoded stream lengths.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_srcio.h"
#include "pdfimport/imx_xref.h"

namespace {

struct trailer_rec {
    imx_fileloc xref_loc;
    imx_fileloc trailer_loc;
    imx_fileloc encrypt_loc;  // the values of /Encrypt and /ID, if present
    imx_fileloc id_loc;
    int64_t prev;
    int size;
    int visited;
};

struct objstm_rec {
    int64_t id;
    imx_fileloc dict;
    int n;
    int first;
    int64_t header_at;  // "N G obj" of the stream
    int gen;
};

// A vector of plain records, freed when the scope ends (also on an error).
template <class T>
class rec_list {
public:
    explicit rec_list(bas_core *core) {
        static const bas_ced ced = {sizeof(T), nullptr, nullptr, nullptr};
        v_ = zep_bas_vtr_new(core, &ced, nullptr, &vtr_dflt_parms);
    }
    ~rec_list() { zep_bas_vtr_delete(v_); }
    rec_list(const rec_list &) = delete;
    rec_list &operator=(const rec_list &) = delete;
    int size() const { return zep_bas_vtr_size(v_); }
    T &operator[](int i) { return zep_bas_vtr_at(v_, T, i); }
    T &push() { return zep_bas_vtr_push(v_, T); }
    void resize(int n) { zep_bas_vtr_resize(v_, n); }

private:
    bas_vtr *v_;
};

// The rebuild's settings: the lenient tokenizer and the message prefix
// IMX_E_DURING_XREF_REBUILD, each given back as it was on every exit.
class rebuild_scope {
public:
    explicit rebuild_scope(imx_object *imx)
        : core_(imx->core), src_(imx->source), lenient_(src_->lenient), prefix_(core_->priv->premsg) {
        core_->priv->premsg = nullptr;
        src_->lenient = 1;
    }
    ~rebuild_scope() {
        zep_bas_pop_errmsg(core_);
        core_->priv->premsg = prefix_;
        src_->lenient = lenient_;
    }
    rebuild_scope(const rebuild_scope &) = delete;
    rebuild_scope &operator=(const rebuild_scope &) = delete;

    // A raise uses the prefix up: a caught error needs it set again.
    void ensure_prefix() {
        if (!zep_bas_get_errpref(core_))
            zep_bas_push_errmsg(core_, IMX_E_DURING_XREF_REBUILD, nullptr, nullptr, nullptr, nullptr);
    }

private:
    bas_core *core_;
    imx_source *src_;
    int lenient_;
    char *prefix_;
};

long long ll(int64_t v) { return static_cast<long long>(v); }

bool fits_int(int64_t v) { return v >= 0 && v <= INT32_MAX; }

class scanner {
public:
    scanner(imx_object *imx, rebuild_scope &scope)
        : trailers(imx->core), objstms(imx->core), imx_(imx), core_(imx->core), src_(imx->source), scope_(scope),
          logg_(zep_bas_logg_is_enabled(imx->core, 5, bas_lc_imx)) {}

    void run(int64_t header);

    rec_list<trailer_rec> trailers;
    rec_list<objstm_rec> objstms;
    int64_t last_startxref = 0;

private:
    // no string's text is looked at here
    int next() { return zep_imx_src_ntok_scan(imx_); }
    // Skips the value that is the current token; the token behind it becomes current.
    void skip_value() { zep_imx_src_skip_obj(imx_, nullptr); }
    int parse_object(int64_t id, int64_t header_at, int64_t behind);
    int parse_value(int64_t id, int64_t header_at);
    void skip_stream_data(int64_t id, int64_t length);
    bool ends_at(int64_t data_at, int64_t length);
    void read_trailer();

    imx_object *imx_;
    bas_core *core_;
    imx_source *src_;
    rebuild_scope &scope_;
    bool logg_;
    imx_fileloc last_xref_{};
    // Where the furthest failed parse stopped: headers before it are entered
    // but not parsed, so that nested headers in damaged data cost one pass
    // each instead of a parse up to the damage each.
    int64_t failed_until_ = -1;
    // Where a scan for "endstream" met the end of the data: no stream
    // behind it has one, so none of them is scanned for it again.
    int64_t no_endstream_from_ = INT64_MAX;
};

void logg_trailer(bas_core *core, const trailer_rec &t) {
    zep_bas_logg(core,
                 "\ttrailer:\n\t\txref_loc\n\t\t\tfl_type\t%d\n\t\t\tfl_id\t%d\n\t\t\tfl_offs\t0x%08llX\n\t\ttrailer_loc\n"
                 "\t\t\tfl_type\t%d\n\t\t\tfl_id\t%d\n\t\t\tfl_offs\t0x%08llX\n\t\tprev\t0x%08llX\n\t\tsize\t%d\n",
                 t.xref_loc.fl_type, static_cast<int>(t.xref_loc.fl_id), ll(t.xref_loc.fl_offs), t.trailer_loc.fl_type,
                 static_cast<int>(t.trailer_loc.fl_id), ll(t.trailer_loc.fl_offs), ll(t.prev), t.size);
}

// "trailer" was followed by "<<" (the current token): the record with its
// /Size and /Prev; the first token that is not a key stays current. Damage
// inside a value ends the entries there: the record stays, and the scan
// goes on where the damage stopped it.
void scanner::read_trailer() {
    const int index = trailers.size();
    trailer_rec &t = trailers.push();
    t = trailer_rec{};
    t.xref_loc = last_xref_;
    zep_imx_src_get_loc(imx_, &t.trailer_loc);
    const bool failed = zep_bas_try(core_, [&] {
        int k = next();
        while (k == IMX_TK_NAME) {
            trailer_rec &r = trailers[index];
            const char *key = zep_imx_src_sval(imx_);
            const bool is_size = std::strcmp(key, "Size") == 0, is_prev = std::strcmp(key, "Prev") == 0;
            const bool is_enc = std::strcmp(key, "Encrypt") == 0, is_id = std::strcmp(key, "ID") == 0;
            k = next();
            if (k == IMX_TK_DICT_END) break;
            if (k == IMX_TK_INTEGER && (is_size || is_prev)) {
                if (is_size && fits_int(src_->tok_ival)) r.size = static_cast<int>(src_->tok_ival);
                if (is_prev) r.prev = src_->tok_ival;
                k = next();
                continue;
            }
            if (is_enc || is_id) zep_imx_src_get_loc(imx_, is_enc ? &r.encrypt_loc : &r.id_loc);
            skip_value();
            k = src_->tok_kind;
        }
    });
    if (failed) {
        zep_imx_src_recover(imx_);
        const int64_t stopped = zep_bas_detail::imx_tell(src_);
        if (zep_bas_logg_is_enabled(core_, 1, bas_lc_imx))
            zep_bas_logg(core_, "\terror in trailer at offset 0x%08llX (error number %d, error message \"%s\"), keeping it\n",
                         ll(trailers[index].trailer_loc.fl_offs), zep_bas_get_errnum(core_), zep_bas_get_errmsg(core_));
        zep_bas_init_errnum(core_);
        scope_.ensure_prefix();
        zep_imx_src_seek_raw(imx_, stopped);
        next();
    }
    if (zep_bas_logg_is_enabled(core_, 1, bas_lc_imx)) logg_trailer(core_, trailers[index]);
}

// The value of an object whose header was just read (the current token is
// its first token); id -1 skips it. 1 when the data ended inside.
int scanner::parse_value(int64_t id, int64_t header_at) {
    int k = src_->tok_kind;
    if (k == IMX_TK_EOF) return 1;
    if (k != IMX_TK_DICT_BEGIN) {
        skip_value();
        return 0;
    }
    if (id < 0) {
        if (logg_) zep_bas_logg(core_, "\tSkipping dictionary/stream object at offset 0x%08llX\n", ll(header_at));
        zep_imx_src_skip_dict(imx_);
        if (next() == IMX_TK_STREAM) skip_stream_data(-1, -1);
        return 0;
    }
    if (logg_)
        zep_bas_logg(core_, "\tParsing dictionary with object id %ld at offset 0x%08llX\n", static_cast<long>(id),
                     ll(header_at));
    imx_fileloc dict, encrypt{}, docid{};
    zep_imx_src_get_loc(imx_, &dict);
    enum { OTHER, XREF, OBJSTM } kind = OTHER;
    int n = 0, first = 0;
    int64_t prev = 0, length = -1;
    k = next();
    while (k == IMX_TK_NAME) {
        const char *key = zep_imx_src_sval(imx_);
        const bool is_type = std::strcmp(key, "Type") == 0, is_n = std::strcmp(key, "N") == 0,
                   is_first = std::strcmp(key, "First") == 0, is_enc = std::strcmp(key, "Encrypt") == 0,
                   is_prev = std::strcmp(key, "Prev") == 0, is_length = std::strcmp(key, "Length") == 0,
                   is_id = std::strcmp(key, "ID") == 0;
        k = next();
        if (k == IMX_TK_DICT_END) break;
        if (is_type && k == IMX_TK_NAME) {
            const char *v = zep_imx_src_sval(imx_);
            kind = std::strcmp(v, "XRef") == 0 ? XREF : std::strcmp(v, "ObjStm") == 0 ? OBJSTM : OTHER;
            k = next();
            continue;
        }
        if ((is_n || is_first) && k == IMX_TK_INTEGER) {
            const int v = fits_int(src_->tok_ival) ? static_cast<int>(src_->tok_ival) : 0;
            (is_n ? n : first) = v;
            k = next();
            continue;
        }
        if ((is_prev || is_length) && k == IMX_TK_INTEGER) {
            (is_prev ? prev : length) = src_->tok_ival;
            k = next();
            continue;
        }
        if (is_enc || is_id) zep_imx_src_get_loc(imx_, is_enc ? &encrypt : &docid);
        skip_value();
        k = src_->tok_kind;
    }
    if (k == IMX_TK_EOF) return 1;
    if (k != IMX_TK_DICT_END) return 0;
    if (next() != IMX_TK_STREAM) return 0;
    if (kind == XREF) {
        if (logg_) {
            zep_bas_logg(core_, "\t\tFound XRef stream");
            if (zep_imx_src_loc_valid(&encrypt))
                zep_imx_logg_loc(imx_, &encrypt, " with encryption dictionary at location ", nullptr);
            zep_bas_logg(core_, "\n");
        }
        trailer_rec &t = trailers.push();
        t = trailer_rec{};
        zep_imx_src_make_type1_loc(&t.xref_loc, id, header_at);
        t.trailer_loc = dict;
        t.encrypt_loc = encrypt;
        t.id_loc = docid;
        // a stream's /Prev counts as a trailer's: the first-page stream of a
        // linearized file is told from an update, and the chain follows it
        t.prev = prev;
    } else if (kind == OBJSTM) {
        if (logg_) zep_bas_logg(core_, "\t\tFound ObjStm stream N %d First %d\n", n, first);
        if (n > 0 && first > 0)
            objstms.push() = objstm_rec{id, dict, n, first, header_at, zep_imx_xref_get_gen(imx_, id)};
    } else if (logg_) {
        zep_bas_logg(core_, "\t\tFound normal stream\n");
    }
    skip_stream_data(id, length);
    return 0;
}

// A direct /Length that ends the data where "endstream" or "endobj" follows.
bool scanner::ends_at(int64_t data_at, int64_t length) {
    const int64_t size = src_->props.filesize;
    if (length < 0 || size <= 0 || length > size - data_at) return false;
    zep_imx_src_seek_raw(imx_, data_at + length);
    const int k = next();
    return k == IMX_TK_ENDSTREAM || k == IMX_TK_ENDOBJ;
}

// Skips the data of a stream whose "stream" keyword was just read, with the
// direct /Length given (-1: none) for object id (-1: not recorded); the
// token behind the data becomes current. Without "endstream" the /Length
// is taken when "endstream" or "endobj" follows it; else the scan resumes
// at the data, so that the objects behind the stream are still found.
void scanner::skip_stream_data(int64_t id, int64_t length) {
    const int64_t data_at = zep_imx_src_tell_raw(imx_);
    int64_t scanned = -1;
    if (data_at < no_endstream_from_) {
        scanned = zep_bas_detail::imx_scan_endstream(imx_, id);
        if (scanned < 0) no_endstream_from_ = data_at;
    }
    if (scanned >= 0) {
        // The scan takes a CR or LF in front of "endstream" for the end of
        // line; encrypted or compressed data may end in such a byte. A
        // direct /Length that counts it is right.
        if (id >= 0 && length > scanned && length - scanned <= 2 && length <= INT32_MAX)
            zep_bas_vtr_at(imx_->stm_repair_lengths, int, static_cast<int>(id)) = static_cast<int>(length);
        next();
        return;
    }
    const bool fits = ends_at(data_at, length) && length <= INT32_MAX;
    if (logg_)
        zep_bas_logg(core_, fits ? "\t\tno endstream, taking /Length %lld\n"
                                 : "\t\tno endstream, scanning on at the data (/Length %lld)\n",
                     ll(length));
    if (id >= 0) {
        zep_imx_extend_stm_repair_lengths(imx_, id, -1);
        zep_bas_vtr_at(imx_->stm_repair_lengths, int, static_cast<int>(id)) = fits ? static_cast<int>(length) : -1;
    }
    if (fits) return;  // on "endstream" or "endobj"
    zep_imx_src_seek_raw(imx_, data_at);
    next();
}

// One object under its own catch: the end of the data ends the scan; any
// other error (but those that always reach the client) is logged and the
// scan goes on behind the object's header.
int scanner::parse_object(int64_t id, int64_t header_at, int64_t behind) {
    int result = 0;
    if (!zep_bas_try(core_, [&] { result = parse_value(id, header_at); })) return result;
    zep_imx_src_recover(imx_);
    const int err = zep_bas_get_errnum(core_);
    const int64_t stopped = zep_bas_detail::imx_tell(src_);
    if (stopped > failed_until_) failed_until_ = stopped;
    if (zep_bas_logg_is_enabled(core_, 1, bas_lc_imx))
        zep_bas_logg(core_, "\terror in object at offset 0x%08llX (error number %d, error message \"%s\"), %s\n",
                     ll(header_at), err, zep_bas_get_errmsg(core_),
                     err == IMX_E_UNEXPECTED_END_DATA ? "end of data" : "scanning on behind its header");
    zep_bas_init_errnum(core_);
    scope_.ensure_prefix();
    if (err == IMX_E_UNEXPECTED_END_DATA) return 1;
    zep_imx_src_seek_raw(imx_, behind);
    next();
    return 0;
}

void scanner::run(int64_t header) {
    zep_imx_src_seek_raw(imx_, header);
    src_->curr_id = 0;
    int state = 0;
    int64_t id = 0, id_at = 0, gen = 0, gen_at = 0;
    int k = next();
    while (k != IMX_TK_EOF) {
        switch (k) {
        case IMX_TK_INTEGER:
            if (!fits_int(src_->tok_ival)) {
                state = 0;
            } else if (state == 0) {
                id = src_->tok_ival;
                id_at = src_->tok_pos;
                state = 1;
                if (logg_) zep_bas_logg(core_, "\tfound first integer obj_id %d offset 0x%08llX\n", static_cast<int>(id), ll(id_at));
            } else if (state == 1) {
                gen = src_->tok_ival;
                gen_at = src_->tok_pos;
                state = 2;
                if (logg_)
                    zep_bas_logg(core_, "\tfound second integer obj_gen %d offset 0x%08llX\n", static_cast<int>(gen), ll(gen_at));
            } else {
                id = gen;
                id_at = gen_at;
                gen = src_->tok_ival;
                gen_at = src_->tok_pos;
                if (logg_)
                    zep_bas_logg(core_, "\tfound yet another integer obj_id %d offset 0x%08llX obj_gen %d offset 0x%08llX\n",
                                 static_cast<int>(id), ll(id_at), static_cast<int>(gen), ll(gen_at));
            }
            k = next();
            continue;
        case IMX_TK_OBJ:
            if (state == 2) {
                if (logg_) zep_bas_logg(core_, "\tfound object '%d %d obj'\n", static_cast<int>(id), static_cast<int>(gen));
                const int64_t behind = src_->tok_pos + 3;
                state = 0;
                src_->curr_id = id;
                k = next();
                int end = 0;
                if (id == 0) {
                    if (logg_) zep_bas_logg(core_, "\tfound null obj_id at offset 0x%08llX\n", ll(id_at));
                    continue;
                }
                if (id > IMX_MAX_OBJNUM) {
                    // beyond what any reader accepts: no table memory for it
                    if (logg_)
                        zep_bas_logg(core_, "\tskipping object with bogus obj_id %d at offset 0x%08llX\n",
                                     static_cast<int>(id), ll(id_at));
                    if (id_at >= failed_until_) end = parse_object(-1, id_at, behind);
                } else {
                    zep_imx_xref_grow(imx_, static_cast<int>(id) + 1);
                    imx_xref_entry *e = zep_imx_xref_entry(imx_, id);
                    if (e->type != IMX_XREF_FILE || e->gen <= gen) {
                        if (e->type == IMX_XREF_FILE && e->gen == gen && logg_)
                            zep_bas_logg(core_, "\tfound duplicate '%d %d obj' - using the last one\n",
                                         static_cast<int>(id), static_cast<int>(gen));
                        e->type = IMX_XREF_FILE;
                        e->pos = id_at;
                        e->gen = static_cast<int>(gen);
                        if (id_at >= failed_until_) end = parse_object(id, id_at, behind);
                    } else if (id_at >= failed_until_) {
                        end = parse_object(-1, id_at, behind);
                    }
                }
                src_->curr_id = 0;
                if (end) return;
                k = src_->tok_kind;
                continue;
            }
            break;
        case IMX_TK_STARTXREF:
            k = next();
            if (k == IMX_TK_INTEGER && src_->tok_ival >= 1) {
                last_startxref = src_->tok_ival;
                if (logg_) zep_bas_logg(core_, "\tfound startxref: 0x%08llX\n", ll(last_startxref));
            }
            continue;
        case IMX_TK_XREF:
            zep_imx_src_get_loc(imx_, &last_xref_);
            if (logg_) zep_bas_logg(core_, "\tfound xref: 0x%08llX\n", ll(last_xref_.fl_offs));
            k = next();
            continue;
        case IMX_TK_TRAILER:
            state = 0;
            k = next();
            if (k == IMX_TK_DICT_BEGIN) {
                read_trailer();
                k = src_->tok_kind;
            }
            continue;
        default:
            break;
        }
        state = 0;
        k = next();
    }
}

// Core memory freed when the scope ends.
struct core_mem : bas_mem<void> {
    core_mem(bas_core *c, size_t n, const char *caller) : bas_mem<void>(c, zep_bas_malloc_impl(c, n, caller)) {}
};

// Keeps only the trailers on the chain from the last startxref (relative to
// the header, as /Prev is), in file order; a broken chain keeps them all.
void sanitize_trailers(imx_object *imx, rec_list<trailer_rec> &t, int64_t header, int64_t startxref) {
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    const int n = t.size();
    if (logg) {
        zep_bas_logg(core, "\timx_sanitize_trailers: original trailer count %d:\n", n);
        for (int i = 0; i < n; ++i) logg_trailer(core, t[i]);
    }
    if (startxref <= 0 || n == 0) return;
    // records by cross-reference offset, file order among equals: each
    // step of the walk is a binary search, not a pass over every record
    struct key {
        int64_t offs;
        int index;
    };
    core_mem mem(core, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(key), "imx_sanitize_trailers"),
                 "imx_sanitize_trailers");
    key *keys = static_cast<key *>(mem.get());
    int nkeys = 0;
    for (int i = 0; i < n; ++i)
        if (zep_imx_src_loc_valid(&t[i].xref_loc)) keys[nkeys++] = key{t[i].xref_loc.fl_offs - header, i};
    std::sort(keys, keys + nkeys, [](const key &a, const key &b) {
        return a.offs != b.offs ? a.offs < b.offs : a.index < b.index;
    });
    int64_t c = startxref;
    int count = 0;
    for (;;) {
        const key *k = std::lower_bound(keys, keys + nkeys, c, [](const key &a, int64_t v) { return a.offs < v; });
        if (k == keys + nkeys || k->offs != c) {
            if (logg) zep_bas_logg(core, "\timx_sanitize_trailers: xref chain broken, giving up\n");
            return;
        }
        trailer_rec &r = t[k->index];
        if (r.visited) {
            if (logg) {
                zep_bas_logg(core, "\tfound circular reference in xref chain at trailer index %d:\n", k->index);
                logg_trailer(core, r);
            }
            break;
        }
        r.visited = 1;
        ++count;
        if (logg) {
            zep_bas_logg(core, "\tfound trailer in xref chain at trailer index %d:\n", k->index);
            logg_trailer(core, r);
        }
        c = r.prev;
        if (c == 0 || count >= n) break;
    }
    if (count == 0 || count >= n) return;
    int j = 0;
    for (int i = 0; i < n; ++i)
        if (t[i].visited) t[j++] = t[i];
    t.resize(j);
    if (logg) {
        zep_bas_logg(core, "\timx_sanitize_trailers: new trailer count %d:\n", j);
        for (int i = 0; i < j; ++i) logg_trailer(core, t[i]);
    }
}

// The trailer the document uses, among those left by the chain walk.
const trailer_rec &choose_trailer(imx_object *imx, rec_list<trailer_rec> &t, const char *filename) {
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    const int n = t.size();
    if (n == 0) zep_bas_raise(core, IMX_E_TRAILER_FOUND_FILE, filename);
    if (n == 1) {
        if (logg) zep_bas_logg(core, "\tone trailer found - using it\n");
        return t[0];
    }
    if (n == 2) {
        if (t[0].prev != 0 && t[1].prev == 0) {
            if (logg) zep_bas_logg(core, "\ttwo trailers found, assuming linearized document - using first trailer\n");
            return t[0];
        }
        if (logg) zep_bas_logg(core, "\ttwo trailers found, assuming update - using second trailer\n");
        return t[1];
    }
    if (logg) zep_bas_logg(core, "\tthree or more trailers found - using last trailer\n");
    return t[n - 1];
}

// The longest trailer or trailer entry copied.
constexpr int64_t TRAILER_BYTES_MAX = 65536;

// "/key value " with the value's bytes as the file holds them at loc.
bool copy_entry(imx_object *imx, const char *key, const imx_fileloc &loc, bas_bs *out) {
    imx_source *src = imx->source;
    imx_fileloc at = loc;
    zep_imx_src_set_loc(imx, &at);
    if (!zep_bas_detail::imx_value_token(src->tok_kind)) return false;
    const int64_t from = src->tok_pos;
    zep_imx_src_skip_obj(imx, nullptr);
    const int64_t to = std::min(src->tok_pos, src->props.filesize);
    const size_t mark = zep_bas_bs_length(out);
    zep_bas_bs_puts(out, key);
    if (!zep_bas_detail::imx_copy_raw(imx, from, to, TRAILER_BYTES_MAX, out)) {
        zep_bas_bs_shorten(out, mark);
        return false;
    }
    zep_bas_bs_putc(out, ' ');
    return true;
}

// An update that leaves /Encrypt or /ID out of its trailer (a writer's
// fault) still has the document encrypted: a rebuild whose chosen trailer
// lacks them takes them from the newest other trailer that holds them, as
// the peers' repairs do. Otherwise the objects would be read undecrypted
// and fail as damaged data instead of asking for the password. The trailer
// becomes an in-memory copy with the entries in front; the /Encrypt
// location to use is returned.
imx_fileloc complete_trailer(imx_object *imx, rec_list<trailer_rec> &t, const trailer_rec &chosen,
                             imx_fileloc *trailer_loc) {
    bas_core *core = imx->core;
    const imx_fileloc *encrypt = zep_imx_src_loc_valid(&chosen.encrypt_loc) ? &chosen.encrypt_loc : nullptr;
    const imx_fileloc *docid = zep_imx_src_loc_valid(&chosen.id_loc) ? &chosen.id_loc : nullptr;
    const imx_fileloc *add_encrypt = nullptr, *add_id = nullptr;
    for (int i = t.size(); i-- > 0;) {
        const trailer_rec &r = t[i];
        if (&r == &chosen) continue;
        if (!encrypt && !add_encrypt && zep_imx_src_loc_valid(&r.encrypt_loc)) add_encrypt = &r.encrypt_loc;
        if (!docid && !add_id && zep_imx_src_loc_valid(&r.id_loc)) add_id = &r.id_loc;
    }
    if (!add_encrypt && !add_id) return chosen.encrypt_loc;
    bas_bs_holder copy(zep_bas_bs_new(core));
    zep_bas_bs_puts(copy.get(), "<< ");
    if (add_encrypt && !copy_entry(imx, "/Encrypt ", *add_encrypt, copy.get())) add_encrypt = nullptr;
    if (add_id && !copy_entry(imx, "/ID ", *add_id, copy.get())) add_id = nullptr;
    if (!add_encrypt && !add_id) return chosen.encrypt_loc;
    // the chosen trailer's own entries behind them (damage cleaned first)
    const imx_fileloc own = zep_bas_detail::imx_clean_trailer(imx, *trailer_loc);
    imx_fileloc at = own;
    zep_imx_src_set_loc(imx, &at);
    const bool entries = zep_bas_detail::imx_copy_dict_entries(imx, copy.get(), TRAILER_BYTES_MAX);
    if (!entries) zep_bas_bs_puts(copy.get(), ">>");
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
        zep_bas_logg(core, "\tchosen trailer lacks entries an older one holds: %s\n", zep_bas_bs_get_cptr(copy.get()));
    zep_imx_src_add_imo(imx, copy.get(), trailer_loc);
    copy.release();  // the in-memory objects own it now
    return add_encrypt ? *add_encrypt : chosen.encrypt_loc;
}

// The decryption set-up for the chosen trailer's /Encrypt, so that object
// streams can be decoded. A rebuild while reading keeps the set-up the
// opening made with the caller's password.
bool setup_encryption(imx_object *imx, const imx_fileloc *encrypt, const char *password) {
    if (zep_imx_src_get_cryptdata(imx)) return true;
    imx_fileloc loc = *encrypt;
    zep_imx_src_set_loc(imx, &loc);
    zep_imx_src_record_encrypt_location(imx);
    return zep_imx_src_setup_decrypt_params(imx, password ? password : "") != 0;
}

// The numbers of the objects inside one object stream, entered over what
// the scan found for them.
void repair_objstm(imx_object *imx, const objstm_rec &os) {
    imx_fileloc dict = os.dict;
    zep_imx_src_set_loc(imx, &dict);
    zep_imx_src_objstm_parse_objnums(imx, os.id, os.n, os.first);
}

}  // namespace

void zep_imx_xref_rebuild(imx_object *imx, int64_t header, imx_fileloc *trailer_loc, imx_doc_props *props,
                          const char *filename, const char *password) {
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    rebuild_scope scope(imx);
    scope.ensure_prefix();
    if (imx->xref)
        zep_imx_xref_clear(imx);
    else
        zep_imx_xref_new(imx, 0);
    if (logg) zep_bas_logg(core, "\tstarting xref rebuild, seeking to base 0x%08llX\n", ll(header));
    scanner sc(imx, scope);
    sc.run(header);
    scope.ensure_prefix();
    sanitize_trailers(imx, sc.trailers, header, sc.last_startxref);
    const trailer_rec &chosen = choose_trailer(imx, sc.trailers, filename);
    *trailer_loc = chosen.trailer_loc;
    imx_fileloc encrypt = chosen.encrypt_loc;
    // a damaged older trailer leaves the chosen one as it is
    if (zep_bas_try(core, [&] { encrypt = complete_trailer(imx, sc.trailers, chosen, trailer_loc); })) {
        zep_bas_check_rethrow(core);
        zep_bas_init_errnum(core);
        zep_imx_src_recover(imx);
        scope.ensure_prefix();
        *trailer_loc = chosen.trailer_loc;
        encrypt = chosen.encrypt_loc;
    }
    if (sc.objstms.size() > 0) {
        props->xref_size = zep_imx_xref_size(imx);
        if (zep_imx_src_loc_valid(&encrypt) && !setup_encryption(imx, &encrypt, password)) {
            if (logg) zep_bas_logg(core, "\tCouldn't set up decryption parameters, giving up repair of object streams\n");
        } else {
            // loose objects behind the first object stream: an update may
            // have written them anew after a stream that holds them too
            struct loose {
                int64_t id, pos;
                int gen;
            };
            rec_list<loose> later(core);
            int64_t first_at = INT64_MAX;
            for (int i = 0; i < sc.objstms.size(); ++i) first_at = std::min(first_at, sc.objstms[i].dict.fl_offs);
            const int size = zep_imx_xref_size(imx);
            for (int id = 1; id < size; ++id)
                if (zep_imx_xref_get_type(imx, id, -1) == IMX_XREF_FILE && zep_imx_xref_get_pos(imx, id) > first_at)
                    later.push() = loose{id, zep_imx_xref_get_pos(imx, id), zep_imx_xref_get_gen(imx, id)};
            for (int i = 0; i < sc.objstms.size(); ++i) {
                const objstm_rec &os = sc.objstms[i];
                if (logg) zep_imx_logg_loc(imx, &os.dict, "\tParsing object stream dictionary: ", "\n");
                // one broken object stream loses its own objects only
                if (zep_bas_try(core, [&] { repair_objstm(imx, os); })) {
                    zep_imx_src_recover(imx);
                    if (logg)
                        zep_bas_logg(core, "\tobject stream %ld not repaired (error number %d, error message \"%s\")\n",
                                     static_cast<long>(os.id), zep_bas_get_errnum(core), zep_bas_get_errmsg(core));
                    zep_bas_init_errnum(core);
                }
                // the header scan catches its own errors, using the prefix up
                scope.ensure_prefix();
            }
            // an object stream that lists itself (or another stream) as
            // compressed would never load: streams keep their place in the file
            for (int i = 0; i < sc.objstms.size(); ++i) {
                const objstm_rec &os = sc.objstms[i];
                imx_xref_entry *e = zep_imx_xref_entry(imx, os.id);
                if (!e || e->type != IMX_XREF_OBJSTM) continue;
                if (logg)
                    zep_bas_logg(core, "\tobject stream %ld lists itself or is listed in a stream, keeping it in the file\n",
                                 static_cast<long>(os.id));
                e->type = IMX_XREF_FILE;
                e->pos = os.header_at;
                e->gen = os.gen;
            }
            // later in the file wins: a loose object behind the stream that
            // also holds it keeps its place
            for (int i = 0; i < later.size(); ++i) {
                const loose &l = later[i];
                imx_xref_entry *e = zep_imx_xref_entry(imx, l.id);
                if (!e || e->type != IMX_XREF_OBJSTM) continue;
                const int64_t cos = e->pos;
                if (cos < 1 || cos >= zep_imx_xref_size(imx) || zep_imx_xref_get_type(imx, cos, -1) != IMX_XREF_FILE ||
                    zep_imx_xref_get_pos(imx, cos) > l.pos)
                    continue;
                if (logg)
                    zep_bas_logg(core, "\tobject %ld at 0x%08llX is newer than object stream %ld, keeping it\n",
                                 static_cast<long>(l.id), ll(l.pos), static_cast<long>(cos));
                e->type = IMX_XREF_FILE;
                e->pos = l.pos;
                e->gen = l.gen;
            }
        }
    }
    props->xref_size = zep_imx_xref_size(imx);
}

// ---------------------------------------------------------------------------
// Decoded stream lengths

namespace {


}  // namespace

void zep_imx_init_stm_lengths(imx_object *imx) {
    bas_core *core = imx->core;
    const int size = zep_imx_xref_size(imx);
    static const bas_ced int_ced = {sizeof(int), nullptr, nullptr, nullptr};
    if (imx->stm_lengths) zep_bas_vtr_delete(imx->stm_lengths);
    imx->stm_lengths = nullptr;
    bas_vtr_parms parms = {0, 1000, 10};
    bas_vtr *v = zep_bas_vtr_new(core, &int_ced, nullptr, &parms);
    imx->stm_lengths = v;
    zep_bas_vtr_resize(v, size);
    enum { CHUNK = 16384 };
    core_mem buf(core, CHUNK, "zep_imx_init_stm_lengths");
    for (int id = 0; id < size; ++id) {
        zep_bas_vtr_at(v, int, id) = -1;
        const int type = zep_imx_xref_get_type(imx, id, -1);
        if (type != IMX_XREF_FILE && type != IMX_XREF_OBJSTM) continue;
        if (!zep_imx_src_goto_obj(imx, id) || zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) continue;
        imx_fileloc dict;
        zep_imx_src_get_loc(imx, &dict);
        zep_imx_src_skip_obj(imx, nullptr);
        if (zep_imx_src_ctok(imx) != IMX_TK_STREAM) continue;
        zep_imx_src_set_loc(imx, &dict);
        imx_istream_guard in;
        in.s = zep_imx_istr_open(imx, IMX_ISTR_KEEP_UNSUPPORTED);
        if (!in.s) continue;
        int64_t total = 0;
        for (;;) {
            const int got = zep_imx_istr_read(in.s, buf.get(), CHUNK);
            if (got <= 0) break;
            total += got;
        }
        zep_bas_vtr_at(v, int, id) = total > INT32_MAX ? -1 : static_cast<int>(total);
    }
}
