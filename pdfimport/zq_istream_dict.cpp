// Input streams opened from their dictionary: /Filter, /DecodeParms and
// /Length read through the value readers, the raw stage over the file or an
// in-memory object, and the chain built over it.
#include <cstring>
#include <string_view>

#include "core/bas_logg.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"

namespace {

struct dp_key {
    const char *name;
    bool boolean;
};

const dp_key dp_keys[] = {
    {"BitsPerComponent", false}, {"BPC", false},  {"Colors", false},    {"Columns", false},
    {"Predictor", false},        {"EarlyChange", false}, {"ColorTransform", false}, {"K", false},
    {"Rows", false},             {"DamagedRowsBeforeError", false}, {"EndOfLine", true},
    {"EncodedByteAlign", true},  {"EndOfBlock", true}, {"BlackIs1", true},
};
enum { DP_KEYS = sizeof dp_keys / sizeof dp_keys[0] };

// -1: not a decode parameter, 0: integer, 1: boolean.
int dp_key_type(imx_nameid id) {
    static const struct table {
        imx_nameid ids[DP_KEYS];
        table() {
            for (int i = 0; i < DP_KEYS; ++i) ids[i] = zep_imx_str2nameid(dp_keys[i].name);
        }
    } t;
    if (id < 0) return -1;
    for (int i = 0; i < DP_KEYS; ++i)
        if (t.ids[i] == id) return dp_keys[i].boolean ? 1 : 0;
    return -1;
}

imx_nameid crypt_id() {
    static const imx_nameid id = zep_imx_str2nameid("Crypt");
    return id;
}

// A crypt filter name outside the name table: neither Identity nor StdCF.
enum { OTHER_NAME = IMX_NAME_COUNT };

int ctok(imx_object *imx) { return zep_imx_src_ctok(imx); }

void no_reference(imx_object *imx, bool direct) {
    if (direct && ctok(imx) == IMX_TK_REF) zep_imx_error(imx, IMX_E_DIRECT_OBJECT_EXPECTED, nullptr, nullptr);
}

// Skips the current value; the source ends on the token behind it.
void skip_value(imx_object *imx) {
    const int k = ctok(imx);
    if (k == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (k == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
    zep_imx_src_ntok(imx);
}

// One decode-parameter entry from the current value (references already
// followed); the source ends behind the value. Values that are not
// dictionaries (null array entries) leave the entry as it is.
void imx_get_dp(imx_object *imx, bool direct, imx_decodeparms *dp) {
    int k = ctok(imx);
    if (k == IMX_TK_ILLEGAL) zep_imx_error(imx, IMX_E_ILLEGAL_TOKEN_FILE, zep_imx_src_sval(imx), nullptr);
    no_reference(imx, direct);
    if (k != IMX_TK_DICT_BEGIN) {
        skip_value(imx);
        return;
    }
    k = zep_imx_src_ntok(imx);
    while (k != IMX_TK_DICT_END) {
        if (k == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr, nullptr);
        const imx_nameid key = zep_imx_src_nameid(imx);
        k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
        if (k == IMX_TK_ILLEGAL) zep_imx_error(imx, IMX_E_ILLEGAL_TOKEN_FILE, zep_imx_src_sval(imx), nullptr);
        no_reference(imx, direct);
        const int type = dp_key_type(key);
        if (type < 0) {
            skip_value(imx);
        } else {
            const int v = type ? zep_imx_src_eat_bool(imx) : zep_imx_src_eat_int(imx);
            zep_imx_dp_set(imx, dp, key, v);
        }
        k = ctok(imx);
    }
    zep_imx_src_ntok(imx);
}

// /DecodeParms (else /DP) of the dictionary at dict into list's entries.
void read_decodeparms(imx_object *imx, bool direct, const imx_fileloc *dict, imx_filterlist *list) {
    if (!zep_imx_src_search_dict_raw(imx, "DecodeParms")) {
        zep_imx_src_set_loc(imx, dict);
        if (!zep_imx_src_search_dict_raw(imx, "DP")) return;
    }
    no_reference(imx, direct);
    if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    const int k = ctok(imx);
    if (k == IMX_TK_DICT_BEGIN) {
        imx_get_dp(imx, direct, &list->parms[0]);
        return;
    }
    if (k != IMX_TK_ARRAY_BEGIN) return;
    zep_imx_src_ntok(imx);
    for (int i = 0; ctok(imx) != IMX_TK_ARRAY_END; ++i) {
        if (ctok(imx) == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
        if (i >= IMX_MAX_FILTERS) zep_imx_error(imx, IMX_E_UNUSABLE_DECODEPARMS_ARRAY, nullptr, nullptr);
        no_reference(imx, direct);
        if (ctok(imx) == IMX_TK_REF) {
            imx_fileloc after;
            zep_imx_src_deref(imx, &after);
            imx_get_dp(imx, direct, &list->parms[i]);
            zep_imx_src_set_loc(imx, &after);
        } else {
            imx_get_dp(imx, direct, &list->parms[i]);
        }
    }
}

// /Filter and /DecodeParms of the dictionary the tokenizer is on; the
// tokenizer is back on the dictionary afterwards.
void read_filterlist(imx_object *imx, int flags, imx_filterlist *list) {
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    zep_imx_filterlist_init(list);
    list->dict = dict;
    read_decodeparms(imx, (flags & IMX_ISTR_DIRECT_PARMS) != 0, &dict, list);
    zep_imx_src_set_loc(imx, &dict);
    if (zep_imx_src_search_dict(imx, "Filter")) {
        if (ctok(imx) == IMX_TK_NAME) {
            zep_imx_filterlist_add(imx, list, zep_imx_src_nameid(imx));
        } else if (ctok(imx) == IMX_TK_ARRAY_BEGIN) {
            zep_imx_src_ntok(imx);
            while (ctok(imx) != IMX_TK_ARRAY_END) {
                if (ctok(imx) == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
                const imx_nameid id = zep_imx_src_eat_name_id_no_cos(imx);
                zep_imx_filterlist_add(imx, list, id);
            }
        } else {
            zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
        }
    }
    zep_imx_src_set_loc(imx, &dict);
}

// The scanner behind the length repair: data_start < 0 means that no
// "stream" keyword follows the dictionary.
int64_t scan_data(imx_object *imx, int64_t id, int64_t data_start) {
    if (data_start < 0) {
        zep_bas_logg_cond(imx->core, 3, bas_lc_imx, "\t'stream' keyword not found for stream id %ld\n",
                          static_cast<long>(id));
        return -1;
    }
    zep_imx_src_seek_raw(imx, data_start);
    return zep_imx_src_skip_stream(imx, -1);
}

// Where the data begins behind the dictionary at dict: the offset after
// "stream" and its end of line, or -1 without the keyword.
int64_t data_start(imx_object *imx, const imx_fileloc *dict) {
    zep_imx_src_set_loc(imx, dict);
    zep_imx_src_skip_dict(imx);
    if (zep_imx_src_ntok(imx) != IMX_TK_STREAM) return -1;
    return zep_imx_src_is_imo(imx) ? zep_imx_src_imo_tell(imx) : zep_imx_src_tell_raw(imx);
}

// The crypt filter's /Name from the current /DecodeParms value: -1 none
// (Identity), OTHER_NAME for a name outside the table.
imx_nameid crypt_parm_name(imx_object *imx) {
    if (ctok(imx) == IMX_TK_ARRAY_BEGIN) {
        const int k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
        if (ctok(imx) == IMX_TK_ARRAY_END || ctok(imx) == IMX_TK_NULL) return -1;
        if (ctok(imx) != IMX_TK_DICT_BEGIN) zep_imx_unxtok(imx);
    } else if (ctok(imx) != IMX_TK_DICT_BEGIN) {
        zep_imx_unxtok(imx);
    }
    if (!zep_imx_src_search_dict(imx, "Name")) return -1;
    if (ctok(imx) != IMX_TK_NAME) return OTHER_NAME;
    const imx_nameid id = zep_imx_src_nameid(imx);
    return id < 0 ? OTHER_NAME : id;
}

int crypt_mode(imx_object *imx, const imx_fileloc *dict) {
    const int imo = zep_imx_src_is_imo(imx);
    int is_xref = 0, embedded_file = 0;
    if (!imo && zep_imx_src_search_dict(imx, "Type") && ctok(imx) == IMX_TK_NAME) {
        is_xref = std::strcmp(zep_imx_src_sval(imx), "XRef") == 0;
        embedded_file = std::strcmp(zep_imx_src_sval(imx), "EmbeddedFile") == 0;
        // /EncryptMetadata false: the metadata streams are stored as they are
        if (std::strcmp(zep_imx_src_sval(imx), "Metadata") == 0 && zep_imx_src_get_props(imx)->metadata_unencrypted)
            is_xref = 1;
    }
    zep_imx_src_set_loc(imx, dict);
    int crypt_first = 0;
    imx_nameid crypt_name = -1;
    if (zep_imx_src_search_dict(imx, "Filter")) {
        if (ctok(imx) == IMX_TK_NAME) {
            crypt_first = zep_imx_src_nameid(imx) == crypt_id();
        } else if (ctok(imx) == IMX_TK_ARRAY_BEGIN) {
            zep_imx_src_ntok(imx);
            crypt_first = ctok(imx) == IMX_TK_NAME && zep_imx_src_nameid(imx) == crypt_id();
        } else {
            zep_imx_unxtok(imx);
        }
    }
    if (crypt_first) {
        zep_imx_src_set_loc(imx, dict);
        bool found = zep_imx_src_search_dict(imx, "DecodeParms");
        if (!found) {
            zep_imx_src_set_loc(imx, dict);
            found = zep_imx_src_search_dict(imx, "DP");
        }
        if (found) crypt_name = crypt_parm_name(imx);
    } else if (embedded_file && zep_imx_src_get_props(imx)->embedded_files_only) {
        // /EFF names the crypt filter of embedded files without their own
        static const imx_nameid stdcf = zep_imx_str2nameid("StdCF");
        crypt_first = 1;
        crypt_name = stdcf;
    }
    zep_imx_src_set_loc(imx, dict);
    return zep_imx_istr_crypt_mode(imx, imo, is_xref, crypt_first, crypt_name);
}

// The crypt mode is 1 whatever the dictionary holds: no security record, no
// crypt filter for embedded files, and no /Crypt first in the filter list
// (only a named crypt filter can raise). Spares its dictionary scans.
bool plain_crypt(imx_object *imx, const imx_filterlist *list) {
    const imx_source *src = imx->source;
    if (!list || !src || src->security || src->props.embedded_files_only) return false;
    return list->count == 0 || list->names[0] != crypt_id();
}

// The raw stage for a stream of known length len (> 0). start: where the
// data begins when already known (file objects), else NO_START; list: the
// filter list when already read.
constexpr int64_t NO_START = -2;
imx_istream *native_stage(imx_object *imx, int64_t len, int64_t known_start = NO_START,
                          const imx_filterlist *list = nullptr) {
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    const int64_t id = zep_imx_src_curr_id(imx);
    const uint64_t objnum = id < 0 ? 0 : static_cast<uint64_t>(id);
    const int mode = plain_crypt(imx, list) ? 1 : crypt_mode(imx, &dict);
    const int64_t start = known_start != NO_START ? known_start : data_start(imx, &dict);
    if (start < 0) zep_imx_error(imx, IMX_E_TOKEN_STREAM_EXPECTED, nullptr, nullptr);
    if (mode == 2) {
        ZEP_BAS_ASSERT(imx->core, !zep_imx_src_is_imo(imx));
        const imx_doc_props *p = zep_imx_src_get_props(imx);
        // embedded files whose password was not given stay closed
        if (p->embedded_files_only && p->access_mode <= 2) return nullptr;
        return zep_imx_istr_raw_decrypt(imx, objnum, start, len);
    }
    if (!zep_imx_src_is_imo(imx)) return zep_imx_istr_raw_file(imx, objnum, start, len);
    // in-memory data: never past the object's bytes
    imx_source *src = imx->source;
    const auto avail = static_cast<int64_t>(src->rend - src->base) - start;
    const int64_t n = len < 0 ? 0 : len < avail ? len : avail;
    return zep_imx_istr_raw_memory(imx, objnum, src->base + start, static_cast<size_t>(n < 0 ? 0 : n));
}

}  // namespace

// ---------------------------------------------------------------------------

void zep_imx_istr_get_filterinfo(imx_object *imx, int flags, imx_filterinfo *info, imx_filterlist *list) {
    read_filterlist(imx, flags, list);
    zep_imx_istr_filterinfo_of(imx, list, info);
}

void zep_imx_istr_filterinfo(imx_object *imx, imx_filterinfo *info) {
    imx_filterlist list;
    zep_imx_istr_get_filterinfo(imx, 0, info, &list);
}

int zep_imx_istr_supported(imx_object *imx) {
    imx_filterinfo info;
    zep_imx_istr_filterinfo(imx, &info);
    return info.supported;
}

namespace {

// The data of an in-memory object without a usable /Length: from "stream"
// to the last "endstream" (its end of line left out), else to the end of
// the object's bytes; 0 without the keyword "stream".
int64_t imo_data_length(imx_object *imx, const imx_fileloc *dict) {
    const int64_t start = data_start(imx, dict);
    zep_bas_logg_cond(imx->core, 3, bas_lc_imx, "\tin-memory stream without a usable length\n");
    if (start < 0) return 0;
    const imx_source *src = imx->source;
    const std::string_view all(reinterpret_cast<const char *>(src->base), static_cast<size_t>(src->rend - src->base));
    if (static_cast<uint64_t>(start) >= all.size()) return 0;
    const std::string_view data = all.substr(static_cast<size_t>(start));
    size_t end = data.rfind("endstream");
    if (end == std::string_view::npos) return static_cast<int64_t>(data.size());
    if (end > 0 && data[end - 1] == '\n') --end;
    if (end > 0 && data[end - 1] == '\r') --end;
    return static_cast<int64_t>(end);
}

// The data length as zep_imx_istr_get_length gives it; *start receives
// where the data begins for file objects (NO_START for in-memory ones).
int stream_length(imx_object *imx, int64_t *start_out) {
    bas_core *core = imx->core;
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    const int64_t id = zep_imx_src_curr_id(imx);
    const bool imo = zep_imx_src_is_imo(imx) != 0;  // the /Length value may lead elsewhere
    int64_t declared = IMX_LENGTH_MISSING;
    if (zep_imx_src_search_dict(imx, "Length")) {
        if (zep_bas_try(core, [&] { declared = zep_imx_src_eat_int(imx); })) {
            zep_imx_src_recover(imx);
            declared = IMX_LENGTH_MISSING;
            zep_bas_logg_cond(core, 3, bas_lc_imx, "\tstream length for stream id %d (loc_type %d) is malformed\n",
                              static_cast<int>(id), dict.fl_type & IMX_FL_TYPEMASK);
        }
    }
    int64_t v;
    if (imo) {
        // in-memory objects are made by the library with their /Length; one
        // without a usable length holds its data up to "endstream"
        v = declared >= 0 && declared != IMX_LENGTH_MISSING ? declared : imo_data_length(imx, &dict);
        zep_imx_src_set_loc(imx, &dict);
    } else {
        const int64_t start = data_start(imx, &dict);
        v = zep_imx_istr_resolve_length(imx, id, start, declared, scan_data);
        zep_imx_src_set_loc(imx, &dict);
        *start_out = start;
    }
    return v > INT32_MAX ? -1 : static_cast<int>(v);
}

imx_istream *open_stream(imx_object *imx, int flags, const imx_filterlist *given) {
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    const int64_t id = zep_imx_src_curr_id(imx);
    int64_t start = NO_START;
    const int len = stream_length(imx, &start);
    if (len <= 0) return zep_imx_istr_empty(imx, id < 0 ? 0 : static_cast<uint64_t>(id));
    imx_filterlist own;
    if (!given) {
        read_filterlist(imx, flags, &own);
        given = &own;
    }
    imx_istream *raw = native_stage(imx, len, start, given);
    if (!raw) return nullptr;
    imx_istream *s = zep_imx_istr_open_chain(imx, flags, raw, given);
    zep_imx_src_set_loc(imx, &dict);
    return s;
}

}  // namespace

int zep_imx_istr_get_length(imx_object *imx) {
    int64_t start = NO_START;
    return stream_length(imx, &start);
}

imx_istream *zep_imx_istr_native(imx_object *imx) {
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    const int len = zep_imx_istr_get_length(imx);
    return native_stage(imx, len);
}

imx_istream *zep_imx_istr_open(imx_object *imx, int flags) { return open_stream(imx, flags, nullptr); }

imx_istream *zep_imx_istr_open_listed(imx_object *imx, int flags, const imx_filterlist *list) {
    return open_stream(imx, flags, list);
}

imx_istream *zep_imx_istr_ii_open(imx_object *imx, int flags, imx_istream *stage, const imx_fileloc *location) {
    ++stage->refcount;
    imx_istream_guard owned{stage};
    zep_imx_src_set_loc(imx, location);
    imx_filterlist list;
    read_filterlist(imx, flags | IMX_ISTR_INLINE, &list);
    imx_istream *s = zep_imx_istr_build_chain(imx, flags | IMX_ISTR_INLINE, stage, &list);
    owned.release();
    return s;
}
