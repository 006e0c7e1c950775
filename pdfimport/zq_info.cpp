// Document information utilities.
#include "pdfimport/imx_info.h"

#include <cstring>

#include "core/bas_convfront.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_textformat.h"
#include "core/bas_util.h"
#include "pdfimport/imx_copy.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpvalue.h"

namespace {

// Keeps a list of document information entries and lays it over the /Info dictionary of the
// imported document. Entries are added or replaced by key, and the other functions work on this
// list and on the source's dictionary together. Synchronizing takes source entries into the list
// and lets XMP values overrule them. Writing puts out the list first and then copies the source
// entries whose key the list lacks. An entry in the list therefore hides the source's entry of
// that key, even when it has no value or is marked as not to be written.
enum { INFO_GROW = 20 };

using owned = bas_mem<char>;

// Copies length bytes and adds a zero byte, so the result serves as counted data and as a C
// string; text itself needs no terminator.
char *dup_bytes(bas_core *core, const char *text, size_t length) {
    auto *p = static_cast<char *>(zep_bas_malloc_impl(core, zep_bas_size_add(core, length, 1, "imx_info"), "imx_info"));
    std::memcpy(p, text, length);
    p[length] = 0;
    return p;
}

// Linear search by length and bytes. The result points into the entries array and goes stale when
// zep_imx_info_set has to grow that array.
imx_info_entry *find(imx_info *info, const char *key, size_t length) {
    for (uint64_t i = 0; i < info->count; ++i) {
        imx_info_entry &e = info->entries[i];
        if (std::strlen(e.key) == length && std::memcmp(e.key, key, length) == 0) return &e;
    }
    return nullptr;
}

bool is_key(const char *key, size_t length, const char *name) {
    return std::strlen(name) == length && std::memcmp(key, name, length) == 0;
}

// Calls f(key, length, after) for every entry of the document's /Info with
// the source on the entry's value (a reference followed); f leaves the
// source anywhere, the walk goes on behind the value.
template <class F>
bool for_each_info_entry(imx_object *imx, F &&f) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    // False means there was nothing to walk: no source, no /Info, or a null object in its place.
    // An /Info of another type raises instead.
    if (!src || !zep_imx_src_go_info(imx)) return false;
    if (src->tok_kind == IMX_TK_NULL) return false;
    if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    zep_imx_src_ntok(imx);
    while (src->tok_kind != IMX_TK_DICT_END) {
        if (src->tok_kind != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
        // The key is copied before the next token is read, because f needs it while the tokenizer
        // already stands on the value.
        owned key(core, dup_bytes(core, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx)));
        const size_t klen = zep_imx_src_sval_len(imx);
        zep_imx_src_ntok(imx);
        const bool ref = src->tok_kind == IMX_TK_REF;
        imx_fileloc after;
        zep_imx_src_deref(imx, &after);
        f(key.get(), klen, ref);
        // f may have read elsewhere, so the walk returns to the place behind the value; this also
        // brings up the token that the loop condition tests next.
        zep_imx_src_set_loc(imx, &after);
    }
    return true;
}

}  // namespace

imx_info *zep_imx_info_new(bas_core *core) {
    return static_cast<imx_info *>(zep_bas_calloc_impl(core, sizeof(imx_info), "zep_imx_info_new"));
}

void zep_imx_info_delete(bas_core *core, imx_info *info) {
    if (!info) return;
    for (uint64_t i = 0; i < info->count; ++i) {
        zep_bas_free(core, info->entries[i].key);
        zep_bas_free(core, info->entries[i].value);
    }
    zep_bas_free(core, info->entries);
    zep_bas_free(core, info);
}

// Adds the entry or replaces the one with the same converted key, and marks it for writing. A null
// value is kept as an entry without value, which still hides the source's entry. Key and value are
// converted before the list is touched, so a raise there leaves it unchanged.
void zep_imx_info_set(imx_object *imx, imx_info *info, const char *key, const char *value, uint64_t length) {
    bas_core *core = imx->core;
    if (!info) zep_bas_raise(core, BAS_E_ASSERT, "zq_utils", __LINE__);
    if (length > INT32_MAX) zep_bas_raise(core, BAS_E_ASSERT, "zq_utils", __LINE__);
    owned k(core, zep_bas_convert_name(core, key, 0, bas_cf_utf8bytes));
    owned v(core, value ? zep_bas_convert_name(core, value, static_cast<int>(length), bas_cf_utf8bytes) : nullptr);
    imx_info_entry *e = find(info, k.get(), std::strlen(k.get()));
    if (!e) {
        if (info->count == info->capacity) {
            const uint64_t cap = info->capacity + INFO_GROW;
            const size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(cap), sizeof(imx_info_entry), "zep_imx_info_set");
            // The array grows in steps of 20 (0, 20, 40) and may move, which ends all pointers and
            // references to entries. The capacity is raised only after the allocation succeeded.
            info->entries = static_cast<imx_info_entry *>(zep_bas_realloc_impl(core, info->entries, bytes, "zep_imx_info_set"));
            info->capacity = cap;
        }
        // The new slot is blanked before use, so that the frees below see null pointers and not
        // leftover memory.
        e = &info->entries[info->count++];
        *e = imx_info_entry{nullptr, nullptr, 0, 0};
    }
    zep_bas_free(core, e->key);
    zep_bas_free(core, e->value);
    e->key = k.release();
    e->value = v.release();
    // The length is taken again from the converted text, since conversion can change the number of
    // bytes.
    e->value_len = e->value ? std::strlen(e->value) : 0;
    e->write = 1;
    zep_bas_logg_cond(core, 3, bas_lc_imx, "\t\tSet DocInfo %d: /%a \"%a\"\n", static_cast<int>(e - info->entries), e->key,
                      e->value ? e->value : "");
}

// Feeds the string values of the source's /Info and the values of the list to the digest, and
// stores moddate as the list's ModDate in either mode.
void zep_imx_info_feed_digest(imx_object *imx, imx_info *info, bas_output *out, const char *moddate,
                              int docid_mode) {
    imx_source *src = imx->source;
    for_each_info_entry(imx, [&](const char *key, size_t klen, bool) {
        if (src->tok_kind != IMX_TK_STRING) return;
        if (docid_mode && (is_key(key, klen, "ModDate") || is_key(key, klen, "Producer"))) return;
        zep_bas_update_digest(out, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
    });
    auto feed = [&] {
        for (uint64_t i = 0; i < info->count; ++i)
            if (info->entries[i].value) zep_bas_update_digest(out, info->entries[i].value, info->entries[i].value_len);
    };
    // The order matters: with docid_mode the list is fed before the new ModDate is stored, so the
    // date given here has no influence on the digest; without it the date is included.
    if (docid_mode) feed();
    zep_imx_info_set(imx, info, "ModDate", moddate, 0);
    if (!docid_mode) feed();
}

// Works in two passes: the first takes over source entries, the second compares each list entry
// with its XMP value. Returns 1 when force is set or the second pass met an XMP value.
int zep_imx_info_synchronize(imx_object *imx, imx_info *info, bas_xmp_packet *packet, uint32_t packet_mode,
                             int mode, int force) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    zep_bas_logg_cond(core, 1, bas_lc_imx, "\tSynchronizing Info dictionary entries\n");
    if (force) zep_bas_logg_cond(core, 1, bas_lc_imx, "\tForce XMP update\n");
    auto xmp_value = [&](const char *key) -> const char * {
        const char *x = packet ? zep_bas_xmp_get_entry_value(packet, key, nullptr) : nullptr;
        // An empty XMP value counts as absent.
        return x && *x ? x : nullptr;
    };
    for_each_info_entry(imx, [&](const char *key, size_t klen, bool) {
        // Entries already in the list win over the source. The dates skipped here are skipped
        // again in the second pass.
        if (find(info, key, klen) || is_key(key, klen, "ModDate") || (mode == 1 && is_key(key, klen, "CreationDate")))
            return;
        const int kind = src->tok_kind;
        if (kind != IMX_TK_STRING && kind != IMX_TK_NAME) {
            zep_bas_logg_cond(core, 3, bas_lc_imx,
                              "\t\tIllegal value (token type %d) found for document information dictionary key '%s', "
                              "skipping\n",
                              kind, key);
            // The entry without value stops the source's one from being used, yet the second pass
            // can still fill it from XMP.
            zep_imx_info_set(imx, info, key, nullptr, 0);
            return;
        }
        int n = 0;
        const char *text = kind == IMX_TK_STRING ? zep_imx_src_sval_utf8(imx, &n) : zep_imx_src_sval(imx);
        if (kind == IMX_TK_NAME) n = static_cast<int>(zep_imx_src_sval_len(imx));
        owned t(core, dup_bytes(core, text, static_cast<size_t>(n)));
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\t\tInfo string \"%s\" for /%a\n", t.get(), key);
        const char *x = xmp_value(key);
        if (x) {
            zep_bas_logg_cond(core, 1, bas_lc_imx, "\t\t XMP string \"%a\"\n", x);
            if (std::strcmp(x, t.get()) != 0) {
                zep_bas_logg_cond(core, 1, bas_lc_imx, "\t\twill be set as docinfo\n");
                // The source's text is only a first step: the second pass finds the differing XMP
                // value and puts it in place. Equal texts are not stored, and the source's own
                // entry is copied at writing.
                zep_imx_info_set(imx, info, key, t.get(), 0);
            }
        } else if (!force) {
            zep_imx_info_set(imx, info, key, t.get(), 0);
        }
    });
    int result = force ? 1 : 0;
    for (uint64_t i = 0; i < info->count; ++i) {
        imx_info_entry &e = info->entries[i];
        if (std::strcmp(e.key, "ModDate") == 0 || (mode == 1 && std::strcmp(e.key, "CreationDate") == 0)) continue;
        const char *x = xmp_value(e.key);
        if (x) {
            result = 1;
            zep_bas_logg_cond(core, 1, bas_lc_imx, "\t\t XMP string \"%a\" found for key /%a\n", x, e.key);
            if (!e.value || std::strcmp(x, e.value) != 0) {
                zep_bas_logg_cond(core, 1, bas_lc_imx, "\t\twill be set as docinfo\n");
                // zep_imx_info_set frees the entry's key while replacing it, so it is handed a
                // copy.
                owned key(core, dup_bytes(core, e.key, std::strlen(e.key)));
                zep_imx_info_set(imx, info, key.get(), x, 0);
            }
        } else if (mode == 1) {
            // Without force an entry lacking an XMP value is dropped altogether: it is not
            // written, and its presence in the list keeps the source's entry out too.
            e.write = force;
        } else if (mode == 2) {
            zep_bas_logg_cond(core, 1, bas_lc_imx, "\tSynchronizing DocInfo %a entry to XMP as %a\n", e.key,
                              e.value ? e.value : "");
            if (e.value && packet) {
                // zep_bas_try gives true after a raise; a value that XMP refuses leaves the entry
                // as it was and the loop goes on.
                if (!zep_bas_try(core, [&] { zep_bas_xmp_add_DocInfo2metadata(core, packet, packet_mode, e.key, e.value, 0); }))
                    e.write = 1;
            }
        }
    }
    return result;
}

int64_t zep_imx_info_write(imx_object *imx, imx_info *info, bas_output *out, int64_t id, int gen, int copy_mode) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    zep_bas_logg_cond(core, 1, bas_lc_imx, "\tInfo dictionary will be written\n");
    id = zep_bas_begin_obj_gen(out, id, gen);
    zep_bas_puts(out, "<<");
    for (uint64_t i = 0; i < info->count; ++i) {
        const imx_info_entry &e = info->entries[i];
        if (!e.write || !e.value) continue;
        zep_bas_logg_cond(core, 3, bas_lc_imx, "\t\t[%d] key=/%a value[%d]=\"%a\"\n", static_cast<int>(i), e.key,
                          static_cast<int>(e.value_len), e.value);
        if (*e.key)
            zep_bas_put_pdfname(out, e.key, 0);
        else
            zep_bas_putc(out, '/');
        // PDF defines the value of /Trapped as a name, the other entries as text strings.
        if (std::strcmp(e.key, "Trapped") == 0 && *e.value)
            zep_bas_put_pdfname(out, e.value, 0);
        else
            zep_bas_put_pdftextstring(out, e.value, e.value_len);
    }
    bool first = true;
    for_each_info_entry(imx, [&](const char *key, size_t klen, bool ref) {
        if (first) zep_bas_logg_cond(core, 3, bas_lc_imx, "\t\tavailable Info dictionary entries\n");
        first = false;
        // The test is for presence alone, so entries passed over in the loop above also keep the
        // source's value out.
        if (find(info, key, klen)) return;
        const int kind = src->tok_kind;
        if (kind != IMX_TK_STRING && kind != IMX_TK_NAME) {
            zep_bas_logg_cond(core, 3, bas_lc_imx,
                              "\t\t\tIllegal value (token type %d) found for document information dictionary key '%s', "
                              "skipping\n",
                              kind, key);
            return;
        }
        zep_bas_logg_cond(core, 3, bas_lc_imx, "\t\t\tCopying entry '%s'\n", key);
        if (klen)
            zep_bas_put_pdfname(out, key, klen);
        else
            zep_bas_putc(out, '/');
        // A direct string or name opens with its own delimiter and can follow the key at once.
        if (ref) zep_bas_putc(out, ' ');
        zep_imx_copy_obj(out, imx, copy_mode, 0);
    });
    zep_bas_puts(out, ">>");
    zep_bas_end_obj(out);
    return id;
}
