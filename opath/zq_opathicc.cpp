// Output intents and ICC profiles: the table of distinct profiles of a
// document (output intents at document and, for PDF 2.0, page level, and
// ICCBased colour spaces) and the profile ids that paths ask for.
#include <algorithm>
#include <cstring>

#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "opath/opx_icc.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_opathpso.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_errnum.h"
#include "pdfsupport/bas_icc.h"

namespace {

// Hostile-input bounds: records kept, and output intents read per array.
constexpr int ICC_MAX_PROFILES = 10000;
constexpr int ICC_MAX_INTENTS = 1000;

// One row of the table; its index is the profile id that paths report. It owns version, name and
// errmsg. A row comes either from profile data (embedded is 1) or from the entries of a
// DestOutputProfileRef, which fill only version, checksum, profilecs and name.
struct opath_iccprofile {
    char *version;
    char *name;
    unsigned char checksum[16];
    // Filled on the first query by checksum_text(): 32 hex digits and the closing zero.
    char checksum_text[33];
    char profilecs[5];
    int embedded;
    char deviceclass[5];
    int from_cie;
    int to_cie;
    // Null for a profile that could be read. Once set, parse_profile() no longer offers this
    // record as a match for later profiles.
    char *errmsg;
};

// Maps the full path of an intent's iccprofileid to a record index. Several keys may carry the
// same id, since equal embedded profiles share one record.
struct intent_key {
    char *path;
    int id;
};

// Records keep the order in which they were found, because their index is the id. Keys are
// unsorted while the table is built and sorted by path afterwards.
struct icc_state {
    opath_iccprofile *records;
    int count;
    int cap;
    intent_key *keys;
    int nkeys;
    int keys_cap;
    int built;
};

// The state is made on first use and kept in the context's slot. Its zeroed memory is the valid
// empty table: no arrays, zero counts, not built.
icc_state *istate(imx_opath *ctx) {
    void **slot = zep_opath_pso_icc_slot(ctx);
    if (!*slot) *slot = zep_bas_calloc_impl(ctx->core, sizeof(icc_state), "zep_opath_icc");
    return static_cast<icc_state *>(*slot);
}

void release(bas_core *core, opath_iccprofile &r) {
    zep_bas_free(core, r.version);
    zep_bas_free(core, r.name);
    zep_bas_free(core, r.errmsg);
    r = opath_iccprofile{};
}

// A new zeroed record at the end of the table; -1 when the table is full.
int append(imx_opath *ctx, icc_state *st) {
    if (st->count >= ICC_MAX_PROFILES) return -1;
    if (st->count == st->cap) {
        // Capacity goes 16, 32, 64 and so on. The array may move here, so a record pointer or
        // reference taken before append() must not be used after it; callers hold the index
        // instead.
        const int cap = st->cap ? st->cap * 2 : 16;
        st->records = static_cast<opath_iccprofile *>(zep_bas_realloc_impl(
            ctx->core, st->records, static_cast<size_t>(cap) * sizeof(opath_iccprofile), "zep_opath_iccprofiles"));
        st->cap = cap;
    }
    // realloc leaves the added space unset, and the texts must start as null for release() and the
    // getters.
    st->records[st->count] = opath_iccprofile{};
    return st->count++;
}

// Only the newest record can go: taking one out of the middle would shift the ids already handed
// out for those behind it.
void remove_last(imx_opath *ctx, icc_state *st) {
    if (st->count == 0) return;
    release(ctx->core, st->records[--st->count]);
}

// Copies a four-character signature from the profile header and closes it; blanks stay, so an RGB
// profile gives "RGB " with the trailing blank.
void signature(char out[5], const unsigned char *p) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(p[i]);
    out[4] = 0;
}

// Parses the embedded profile data into record r (the newest); returns the
// profile id: r, or an earlier embedded record with the same profile ID
// (r is then removed).
int parse_profile(imx_opath *ctx, icc_state *st, const unsigned char *data, size_t length, int r) {
    bas_core *core = ctx->core;
    // Cleared so that the error number tested at the end can only come from this profile.
    zep_bas_init_errnum(core);
    // Set before the parsing, so that a broken profile is reported as embedded too.
    st->records[r].embedded = 1;
    int id = r;
    bas_icc_profile p{};
    // Runs on return, not earlier: the warning at the end still takes its message from p.icc.
    bas_scope_exit guard{[&p] { zep_bas_cleanup_icc(&p); }};
    p.profile_data = data;
    p.icm_file = zep_bas_new_icmFileMem(core, data, length);
    p.icm_alloc = zep_bas_new_bas_icmAlloc(core);
    p.icc = zep_bas_new_icc_a(core, p.icm_alloc);
    char *desc = nullptr;
    if (zep_bas_icc_read(p.icc, p.icm_file) != 0) {
        zep_bas_set_errmsg(core, BAS_E_ERROR_WHILE_PARSING, zep_bas_icc_get_errmsg(p.icc), nullptr, nullptr, nullptr);
    } else {
        // Major version is byte 8, minor the high half of byte 9: bytes 02 40 give "2.4".
        opath_iccprofile &rec = st->records[r];
        // the structural check passed: the 128-byte header is there
        rec.version = zep_bas_strdup(core, zep_bas_errprintf(core, "%d.%d", data[8], data[9] >> 4));
        signature(rec.deviceclass, data + 12);
        signature(rec.profilecs, data + 16);
        // AToB tags lead from device values to the connection space, BToA tags back, hence toCIE
        // and fromCIE.
        rec.to_cie = zep_bas_icc_has_tag(p.icc, cmsSigAToB1Tag);
        rec.from_cie = zep_bas_icc_has_tag(p.icc, cmsSigBToA1Tag);
        int len = 0;
        // Zero means success. The description then belongs to the record and is freed with it by
        // release().
        if (zep_bas_get_icc_profile_desc(core, &p, &desc, &len) == 0) {
            rec.name = desc;
            zep_bas_compute_icc_id(core, "", 0, data, length, rec.checksum);
            // Records from a DestOutputProfileRef are passed over, as their checksum is only what
            // the document states; so are broken ones, whose checksum was cleared. The lowest
            // matching id wins.
            for (int i = 0; i < r; ++i) {
                const opath_iccprofile &e = st->records[i];
                if (e.embedded && !e.errmsg && std::memcmp(e.checksum, rec.checksum, 16) == 0) {
                    id = i;
                    break;
                }
            }
        }
    }
    // With records 0 to 4 present and the new one at 5, a match with 2 drops record 5 and returns
    // 2. This relies on r being the last record.
    if (id != r) {
        remove_last(ctx, st);
        return id;
    }
    const char *msg = zep_bas_get_errmsg(core);
    const int errnum = zep_bas_get_errnum(core);
    // A broken profile keeps its record and id, so that a path can still ask for its error
    // message; whatever header fields were read before the failure stay.
    if (errnum && msg && *msg) {
        opath_iccprofile &rec = st->records[r];
        rec.errmsg = zep_bas_strdup(core, msg);
        std::memset(rec.checksum, 0, sizeof rec.checksum);
        if (errnum == BAS_E_ERROR_WHILE_PARSING)
            zep_bas_warn(core, errnum, zep_bas_icc_get_errmsg(p.icc));
        else
            zep_bas_warn(core, errnum);
    }
    return r;
}

// The profile data of a stream, read no further than the largest profile;
// null with *len 0 when the stream goes on past it.
template <class... Args>
const unsigned char *profile_data(imx_opath *ctx, int *len, bool *oversized, const char *format, Args... args) {
    opath_stream_cut cut{ctx, BAS_ICC_MAX_PROFILE};
    // Cleared first, so that a hit left by an earlier stream is not taken for one of this read.
    ctx->stream_cut_hit = 0;
    const char *data = zep_imx_opath_getstream(ctx, len, "", format, args...);
    *oversized = ctx->stream_cut_hit != 0;
    if (*oversized) {
        *len = 0;
        return nullptr;
    }
    return reinterpret_cast<const unsigned char *>(data);
}

// Record r (the newest) as a profile too large to read: embedded, broken,
// its message kept and reissued as a warning.
int oversized_profile(imx_opath *ctx, icc_state *st, int r) {
    bas_core *core = ctx->core;
    const char *why = zep_bas_errprintf(core, "larger than %lu bytes", static_cast<unsigned long>(BAS_ICC_MAX_PROFILE));
    // An own copy, as the text is needed twice: for the stored message and again for the warning
    // after the error state has been reset.
    bas_mem<char> reason{core, zep_bas_strdup(core, why)};
    zep_bas_set_errmsg(core, BAS_E_ERROR_WHILE_PARSING, reason.get(), nullptr, nullptr, nullptr);
    opath_iccprofile &rec = st->records[r];
    rec.embedded = 1;
    rec.errmsg = zep_bas_strdup(core, zep_bas_get_errmsg(core));
    // The message was set only to have it formatted for errmsg; with the copy made, no error may
    // stay pending.
    zep_bas_init_errnum(core);
    zep_bas_warn(core, BAS_E_ERROR_WHILE_PARSING, reason.get());
    return r;
}

// Copies the path, which callers pass as freshly formatted text. The same path may be added twice;
// table_of() sorts and keeps the first.
void add_key(imx_opath *ctx, icc_state *st, const char *path, int id) {
    if (st->nkeys == st->keys_cap) {
        const int cap = st->keys_cap ? st->keys_cap * 2 : 16;
        st->keys = static_cast<intent_key *>(zep_bas_realloc_impl(
            ctx->core, st->keys, static_cast<size_t>(cap) * sizeof(intent_key), "zep_opath_path2ipid"));
        st->keys_cap = cap;
    }
    st->keys[st->nkeys++] = intent_key{zep_bas_strdup(ctx->core, path), id};
}

// Runs body; an error removes the record appended since and is dropped
// (errors that always reach the client pass on). warn: reissue it as it
// stands.
template <class Body>
void guarded(imx_opath *ctx, icc_state *st, bool warn, Body &&body) {
    // The loop below goes back to this count, whether body had appended a record, had not come
    // that far, or had already removed it as a duplicate. Bodies store the id (add_key() or the
    // colour space's field) as their last step, so no stored id points to a removed record.
    const int before = st->count;
    if (!zep_bas_try(ctx->core, body)) return;
    while (st->count > before) remove_last(ctx, st);
    if (warn) zep_bas_warning(ctx->core, -1, nullptr, nullptr, nullptr, nullptr);
}

// The raw bytes of a string entry of the intent's DestOutputProfileRef;
// null when the entry is missing or no string.
const char *ref_string(imx_opath *ctx, const char *p, const char *key, int *len) {
    *len = 0;
    // The type is asked first, so that an entry of another type counts as absent instead of being
    // read as a stream.
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/DestOutputProfileRef/%s", p, key)) != OPATH_STRING) return nullptr;
    return zep_imx_opath_getstream(ctx, len, "", "%s/DestOutputProfileRef/%s", p, key);
}

// The output intent at path p ("/Root/OutputIntents[0]").
void parse_intent(imx_opath *ctx, icc_state *st, const char *p) {
    bas_core *core = ctx->core;
    // The two entries are handled independently: an intent with both gets two keys, one below each
    // entry.
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/DestOutputProfile", p)) == OPATH_STREAM) {
        guarded(ctx, st, false, [&] {
            // Appended before the data is read, and taken back by guarded() if the read raises.
            // With a full table no key is added, and zep_opath_pso_intent_profile() returns 0 for
            // the path.
            const int r = append(ctx, st);
            if (r < 0) return;
            int len = 0;
            bool oversized = false;
            const unsigned char *data = profile_data(ctx, &len, &oversized, "%s/DestOutputProfile", p);
            const int id = oversized ? oversized_profile(ctx, st, r)
                                     : parse_profile(ctx, st, data, len > 0 ? static_cast<size_t>(len) : 0, r);
            // id may be an earlier record: two intents with the same profile get two keys with one
            // id.
            add_key(ctx, st, zep_bas_errprintf(core, "%s/DestOutputProfile/iccprofileid", p), id);
        });
    }
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/DestOutputProfileRef", p)) == OPATH_DICT) {
        guarded(ctx, st, false, [&] {
            const int r = append(ctx, st);
            if (r < 0) return;
            int len = 0;
            const char *v = ref_string(ctx, p, "ICCVersion", &len);
            // a short /ICCVersion reads only the bytes it has
            if (v && len > 0) {
                const int major = static_cast<unsigned char>(v[0]);
                // The high half of the second byte: bytes 04 20 give "4.2", a single byte 04 gives
                // "4.0".
                const int minor = len > 1 ? static_cast<unsigned char>(v[1]) >> 4 : 0;
                st->records[r].version = zep_bas_strdup(core, zep_bas_errprintf(core, "%d.%d", major, minor));
            }
            const char *c = ref_string(ctx, p, "CheckSum", &len);
            // At most the 16 bytes the field holds; after a shorter value the rest stays zero from
            // append().
            if (c && len > 0) std::memcpy(st->records[r].checksum, c, static_cast<size_t>(std::min(len, 16)));
            const char *cs = ref_string(ctx, p, "ProfileCS", &len);
            if (cs && len > 0) {
                // shorter values are completed with blanks to four characters
                char *out = st->records[r].profilecs;
                // "RGB" becomes "RGB ", the form signature() yields for embedded profiles. A zero
                // byte inside the value turns into a blank as well, so the text keeps its four
                // characters.
                for (int i = 0; i < 4; ++i) out[i] = i < len && cs[i] ? cs[i] : ' ';
                out[4] = 0;
            }
            // ref_string() serves here only as the test for a string; the name itself is fetched
            // with getstr, whereas the entries above are used as raw bytes.
            if (ref_string(ctx, p, "ProfileName", &len))
                st->records[r].name =
                    zep_bas_strdup(core, zep_imx_opath_getstr(ctx, "%s/DestOutputProfileRef/ProfileName", p));
            // Unlike embedded profiles, a referenced one is not compared with earlier records and
            // keeps its own id.
            add_key(ctx, st, zep_bas_errprintf(core, "%s/DestOutputProfileRef/iccprofileid", p), r);
        });
    }
}

// Optional values read quietly: a missing entry is no value.
bool has_value(imx_opath *ctx, const char *format, const char *p) {
    // format must hold exactly one %s, which takes p.
    return static_cast<int>(zep_imx_opath_getnum(ctx, format, p)) != OPATH_NULL;
}

void parse_intents(imx_opath *ctx, icc_state *st, const char *array) {
    const double n = zep_imx_opath_getnum(ctx, "length:%s", array);
    // Capped while still a double, before the cast: a length of 1500 gives 1000, and the intents
    // behind that are not read.
    const int count = n > ICC_MAX_INTENTS ? ICC_MAX_INTENTS : static_cast<int>(n);
    // The path needs a buffer of its own, because parse_intent() formats further texts while it
    // still reads p.
    bas_bs_holder g{zep_bas_bs_new(ctx->core)};
    bas_bs *p = g.get();
    for (int i = 0; i < count; ++i) {
        zep_bas_bs_shorten(p, 0);
        zep_bas_bs_puts(p, zep_bas_errprintf(ctx->core, "%s[%d]", array, i));
        // A null element is skipped but keeps its index, so the paths of later intents still match
        // the array.
        if (!has_value(ctx, "type:%s", zep_bas_bs_get_cptr(p))) continue;
        parse_intent(ctx, st, zep_bas_bs_get_cptr(p));
    }
}

void parse_colorspaces(imx_opath *ctx, icc_state *st) {
    bas_core *core = ctx->core;
    // Asking for the length makes zep_opath_get_hlres() collect all pages first, so the ids j
    // below are those of the whole document.
    double n = 0;
    // without colour-space resources there is nothing to scan
    if (zep_bas_try(core, [&] { n = zep_imx_opath_getnum(ctx, "length:colorspaces"); })) {
        zep_bas_init_errnum(core);
        return;
    }
    opath_rctx *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(ctx));
    for (int j = 0; j < n && j < ICC_MAX_PROFILES; ++j) {
        const char *name = zep_imx_opath_getstr_defaulted(ctx, "", "colorspaces[%d]/name", j);
        if (std::strcmp(name, "ICCBased") != 0) continue;
        // For an ICCBased space the bare path stands on the profile, not on the colour space
        // array: get_resource() moves there through cs_redirector_hl(). Hence the stream type here
        // and the stream read below.
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:colorspaces[%d]", j)) != OPATH_STREAM) continue;
        // Errors are reissued as warnings here, while those of output intents are dropped quietly.
        guarded(ctx, st, true, [&] {
            int len = 0;
            bool oversized = false;
            const unsigned char *data = profile_data(ctx, &len, &oversized, "colorspaces[%d]", j);
            // An empty stream gets no record. An oversized one also has length 0, but must go on
            // to be recorded as broken.
            if (len <= 0 && !oversized) return;
            const int r = append(ctx, st);
            if (r < 0) return;
            const int id = oversized ? oversized_profile(ctx, st, r)
                                     : parse_profile(ctx, st, data, static_cast<size_t>(len), r);
            // Stored with the colour space, where cs_getter_hl() reads it for "iccprofileid";
            // spaces with equal profiles get the same id.
            if (rctx) zep_opath_cs_set_iccprofileid(rctx, j, id);
        });
    }
}

icc_state *table_of(imx_opath *ctx) {
    icc_state *st = istate(ctx);
    if (st->built) return st;
    // Set before the parsing, which evaluates paths itself: a nested request for the table gets
    // the part built so far instead of starting over.
    st->built = 1;
    // The order of the three sources fixes the ids: document intents first, then those of the
    // pages, then colour spaces. Changing it would renumber the profiles.
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:/Root/OutputIntents")) == OPATH_ARRAY)
        parse_intents(ctx, st, "/Root/OutputIntents");
    const imx_doc_props *props = ctx->props;
    if (props && props->pdf_version > 199) {
        const int pages = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages"));
        bas_bs_holder g{zep_bas_bs_new(ctx->core)};
        bas_bs *p = g.get();
        for (int i = 0; i < pages; ++i) {
            if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:pages[%d]/OutputIntents", i)) != OPATH_ARRAY) continue;
            zep_bas_bs_shorten(p, 0);
            zep_bas_bs_puts(p, zep_bas_errprintf(ctx->core, "pages[%d]/OutputIntents", i));
            parse_intents(ctx, st, zep_bas_bs_get_cptr(p));
        }
    }
    parse_colorspaces(ctx, st);
    // the map: by path, the first registration of a path kept
    std::stable_sort(st->keys, st->keys + st->nkeys,
                     [](const intent_key &a, const intent_key &b) { return std::strcmp(a.path, b.path) < 0; });
    // Closes the gaps in place. Sorted keys A:0, A:3, B:1 become A:0, B:1; the stable sort is what
    // puts the first registration in front.
    int n = 0;
    for (int i = 0; i < st->nkeys; ++i) {
        if (n > 0 && std::strcmp(st->keys[n - 1].path, st->keys[i].path) == 0) {
            // Freed now, since zep_opath_icc_delete() goes only through the keys that remain.
            zep_bas_free(ctx->core, st->keys[i].path);
            continue;
        }
        st->keys[n++] = st->keys[i];
    }
    st->nkeys = n;
    return st;
}

const char *checksum_text(opath_iccprofile &r) {
    static const char hex[] = "0123456789ABCDEF";
    // A first character of zero means not yet converted; any checksum starts with a hex digit, so
    // the conversion runs once. The text lives in the record because the result only points to it.
    if (!r.checksum_text[0]) {
        for (int i = 0; i < 16; ++i) {
            // High half first: a byte of value 165 gives "A5".
            r.checksum_text[2 * i] = hex[r.checksum[i] >> 4];
            r.checksum_text[2 * i + 1] = hex[r.checksum[i] & 15];
        }
        r.checksum_text[32] = 0;
    }
    return r.checksum_text;
}

void set_text(opath_pso_out *out, const char *text) {
    out->type = OPATH_STRING;
    // A null text, such as the message of a readable profile, is answered as an empty string of
    // length 0.
    out->text = text ? text : "";
    out->number = static_cast<double>(std::strlen(out->text));
}

void set_bool(opath_pso_out *out, int v) {
    out->type = OPATH_BOOLEAN;
    out->number = v ? 1 : 0;
}

}  // namespace

// build_icc_ids() calls this before a colour space's iccprofileid is read, as the id is only
// stored while the table is built.
void zep_opath_pso_icc_build(imx_opath *ctx) { table_of(ctx); }

void zep_opath_pso_iccprofiles(imx_opath *ctx, const char *rest, const char *full_path, opath_pso_out *out) {
    icc_state *st = table_of(ctx);
    if (!*rest) {
        out->type = OPATH_ARRAY;
        out->count = st->count;
        return;
    }
    // Preset for the early returns below: text without an index, an index past the last record, or
    // an index with no attribute behind it.
    out->token = IMX_TK_NULL;
    if (*rest != '[') return;
    int64_t i = 0;
    const char *after = zep_opath_get_idx(ctx->document, rest, &i, full_path);
    if (i >= st->count || *after != '/') return;
    opath_iccprofile &r = st->records[i];
    const char *key = after + 1;
    if (std::strcmp(key, "errormessage") == 0) {
        set_text(out, r.errmsg);
    } else if (std::strcmp(key, "iccversion") == 0) {
        set_text(out, r.version);
    } else if (std::strcmp(key, "profilename") == 0) {
        set_text(out, r.name);
        out->docdata = 1;  // the document's /Info string or the profile's description
    } else if (std::strcmp(key, "checksum") == 0) {
        set_text(out, checksum_text(r));
    } else if (std::strcmp(key, "profilecs") == 0) {
        set_text(out, r.profilecs);
    } else if (std::strcmp(key, "deviceclass") == 0) {
        set_text(out, r.deviceclass);
    } else if (std::strcmp(key, "embedded") == 0) {
        set_bool(out, r.embedded);
    } else if (std::strcmp(key, "fromCIE") == 0) {
        set_bool(out, r.from_cie);
    } else if (std::strcmp(key, "toCIE") == 0) {
        set_bool(out, r.to_cie);
    }
}

// path must be spelled as add_key() got it, for example
// "pages[0]/OutputIntents[0]/DestOutputProfile/iccprofileid". Without a match the result is 0 and
// out is untouched.
int zep_opath_pso_intent_profile(imx_opath *ctx, const char *path, opath_pso_out *out) {
    icc_state *st = table_of(ctx);
    // The comparison has to be the same strcmp order that table_of() sorted by.
    const intent_key *e = std::lower_bound(st->keys, st->keys + st->nkeys, path, [](const intent_key &a, const char *k) {
        return std::strcmp(a.path, k) < 0;
    });
    if (e == st->keys + st->nkeys || std::strcmp(e->path, path) != 0) return 0;
    out->type = OPATH_NUMBER;
    out->number = e->id;
    return 1;
}

// Accepts null, as the state is only allocated by the first use. The records go first, then the
// key paths, then the arrays that held them.
void zep_opath_icc_delete(imx_opath *ctx, void *icc) {
    auto *st = static_cast<icc_state *>(icc);
    if (!st) return;
    for (int i = 0; i < st->count; ++i) release(ctx->core, st->records[i]);
    for (int i = 0; i < st->nkeys; ++i) zep_bas_free(ctx->core, st->keys[i].path);
    zep_bas_free(ctx->core, st->records);
    zep_bas_free(ctx->core, st->keys);
    zep_bas_free(ctx->core, st);
}

namespace {

// The profile of the first output intent's DestOutputProfileRef, or null.
const opath_iccprofile *first_ref_profile(imx_opath *ctx) {
    // Once the table is built nothing is appended, so the pointer returned from here stays valid
    // until zep_opath_icc_delete().
    icc_state *st = table_of(ctx);
    opath_pso_out out;
    if (!zep_opath_pso_intent_profile(ctx, "/Root/OutputIntents[0]/DestOutputProfileRef/iccprofileid", &out)) return nullptr;
    const int id = static_cast<int>(out.number);
    return id >= 0 && id < st->count ? &st->records[id] : nullptr;
}

}  // namespace

// Compares with the checksum the document states for the referenced profile; without such a
// profile the answer is 0, not an error.
int zep_imx_opath_iccp_x5n_oi_checksum_equal(imx_opath *ctx, const unsigned char checksum[16]) {
    const opath_iccprofile *r = first_ref_profile(ctx);
    return r && std::memcmp(r->checksum, checksum, 16) == 0 ? 1 : 0;
}

void zep_imx_opath_iccp_x45_get_binary_checksum(imx_opath *ctx, unsigned char out[16]) {
    const opath_iccprofile *r = first_ref_profile(ctx);
    // Here a document without a referenced profile is an error. The copy below relies on the raise
    // not returning.
    if (!r) zep_bas_raise(ctx->core, IMX_E_UNABLE_RETRIEVE_CHECKSUM);
    std::memcpy(out, r->checksum, 16);
}
