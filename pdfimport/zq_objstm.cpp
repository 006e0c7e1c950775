// Object streams: loading and caching the decoded data with its offsets,
// positioning inside it, and the scan of the object numbers in a stream's
// header for the cross-reference rebuild.
#include "pdfimport/imx_objstm.h"

#include <algorithm>
#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_srcio.h"
#include "pdfimport/imx_xref.h"

namespace {

// A decoded object stream (cache type 4).
struct imx_cos {
    const imx_cache_type *type;
    int n;                   // /N
    unsigned char *data;     // the decoded stream
    size_t len;
    int64_t *offsets;        // object i starts at data + offsets[i]
    int *objnums;            // the header's number of object i
    int *by_number;          // indexes sorted by number, made on the first mismatch
};

// The input the source reads once the stream it read from is gone.
const unsigned char no_bytes[1] = {0};

void cos_delete(imx_object *imx, void *item) {
    auto *c = static_cast<imx_cos *>(item);
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    // the source must not read freed data: it reads an empty slice instead
    if (src && src->objstm == c) {
        src->objstm = nullptr;
        if (src->mode == IMX_MODE_OBJSTM) zep_imx_src_set_memory_input(imx, IMX_MODE_OBJSTM, no_bytes, 0, 0);
    }
    zep_bas_free(core, c->offsets);
    zep_bas_free(core, c->objnums);
    zep_bas_free(core, c->by_number);
    zep_bas_free(core, c->data);
    zep_bas_free(core, c);
}

const imx_cache_type cos_rtti = {4, nullptr, cos_delete, nullptr};

// Core memory that an unwinding error frees; release() hands it over.
struct owned {
    bas_core *core;
    void *p = nullptr;
    ~owned() { zep_bas_free(core, p); }
    void *release() {
        void *r = p;
        p = nullptr;
        return r;
    }
};


// Reads decoded bytes into buf (grown geometrically) until the stream ends
// or limit bytes are there; returns the count.
size_t read_all(imx_object *imx, imx_istream *s, owned &buf, size_t limit) {
    bas_core *core = imx->core;
    size_t cap = 0, total = 0;
    while (total < limit) {
        if (total == cap) {
            size_t grown = cap ? cap * 2 : 32768;
            if (grown < cap || grown > limit) grown = limit;
            buf.p = zep_bas_realloc_impl(core, buf.p, grown, "cos_load");
            cap = grown;
        }
        size_t want = cap - total;
        if (want > 0x40000000) want = 0x40000000;
        const int got = zep_imx_istr_read(s, static_cast<unsigned char *>(buf.p) + total, static_cast<int>(want));
        ZEP_BAS_ASSERT(core, got >= 0);
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return total;
}

// The object streams being loaded form a stack in the source: a stream
// whose loading needs itself, or nesting beyond the cap, is a format error.
struct loading_mark {
    imx_source *src;
    loading_mark(imx_object *imx, int64_t cos_id) : src(imx->source) {
        for (int i = 0; i < src->cos_depth; ++i)
            if (src->cos_loading[i] == cos_id) IMX_FORMAT_ERROR(imx);
        if (src->cos_depth >= zep_bas_detail::IMX_COS_MAX_NESTING) IMX_FORMAT_ERROR(imx);
        src->cos_loading[src->cos_depth++] = cos_id;
    }
    ~loading_mark() { --src->cos_depth; }
    loading_mark(const loading_mark &) = delete;
    loading_mark &operator=(const loading_mark &) = delete;
};

// While the tokenizer reads bytes that an unwinding error frees, the
// source is taken off them when the scope ends.
struct leave_bytes {
    imx_object *imx;
    const void *bytes;
    ~leave_bytes() {
        imx_source *src = imx->source;
        if (src->mode == IMX_MODE_OBJSTM && src->base == bytes)
            zep_imx_src_set_memory_input(imx, IMX_MODE_OBJSTM, no_bytes, 0, 0);
    }
};

// The integer of the current token (IMX_E_INTEGER_VALUE_EXPECTED otherwise).
int64_t need_int(imx_object *imx) {
    if (imx->source->tok_kind != IMX_TK_INTEGER) zep_imx_error(imx, IMX_E_INTEGER_VALUE_EXPECTED, nullptr, nullptr);
    return imx->source->tok_ival;
}

// An integer entry of the stream dictionary at the current object
// (references followed, but not into object streams).
int dict_int(imx_object *imx, int64_t cos_id, const char *key) {
    zep_imx_src_goto_obj(imx, cos_id);
    if (!zep_imx_src_search_dict_no_cos(imx, key)) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, key, "object stream");
    return zep_imx_src_eat_int(imx);
}

imx_cos *cos_load(imx_object *imx, int64_t cos_id) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    if (void *cached = zep_imx_src_get_cache(imx, cos_id, 4)) {
        src->objstm = cached;
        return static_cast<imx_cos *>(cached);
    }
    loading_mark mark(imx, cos_id);
    const int n = dict_int(imx, cos_id, "N");
    const int first = dict_int(imx, cos_id, "First");
    if (n < 0 || first < 0) IMX_FORMAT_ERROR(imx);
    zep_imx_src_goto_obj(imx, cos_id);
    imx_istream *s = zep_imx_istr_open(imx, 0);
    if (!s) zep_imx_error(imx, IMX_E_UNKNOWN_FILTER_OBJECT, nullptr, nullptr);
    owned data{core};
    size_t total;
    {
        imx_istream_guard guard{s};
        total = read_all(imx, s, data, SIZE_MAX);
    }
    // the header holds n pairs of two numbers and their separators
    if (static_cast<uint64_t>(first) > total || n > (static_cast<int64_t>(first) + 1) / 4) IMX_FORMAT_ERROR(imx);
    if (total && total < SIZE_MAX / 2) data.p = zep_bas_realloc_impl(core, data.p, total, "cos_load");
    owned offsets{core, zep_bas_malloc_impl(core, (n ? static_cast<size_t>(n) : 1) * sizeof(int64_t), "cos_load")};
    auto *offs = static_cast<int64_t *>(offsets.p);
    owned objnums{core, zep_bas_malloc_impl(core, (n ? static_cast<size_t>(n) : 1) * sizeof(int), "cos_load")};
    auto *nums = static_cast<int *>(objnums.p);
    const auto *bytes = static_cast<const unsigned char *>(data.p);
    leave_bytes leave{imx, bytes};
    src->objstm = nullptr;
    zep_imx_src_set_memory_input(imx, IMX_MODE_OBJSTM, bytes ? bytes : no_bytes, 0, static_cast<size_t>(first));
    src->curr_id = cos_id;
    src->indirect = 0;
    for (int i = 0; i < n; ++i) {
        zep_imx_src_ntok(imx);
        need_int(imx);
        nums[i] = zep_imx_src_ival_valid(imx) ? zep_imx_src_ival(imx) : -1;
        zep_imx_src_ntok(imx);
        need_int(imx);
        const int64_t off = zep_imx_src_ival(imx);
        if (off < 0 || off + first >= static_cast<int64_t>(total)) IMX_FORMAT_ERROR(imx);
        offs[i] = off + first;
    }
    auto *c = static_cast<imx_cos *>(zep_bas_malloc_impl(core, sizeof(imx_cos), "cos_load"));
    c->type = &cos_rtti;
    c->n = n;
    c->len = total;
    c->offsets = static_cast<int64_t *>(offsets.release());
    c->objnums = static_cast<int *>(objnums.release());
    c->by_number = nullptr;
    c->data = static_cast<unsigned char *>(data.release());
    // from here on the cache owns the record
    {
        bas_scope_exit drop{[&] { cos_delete(imx, c); }};
        zep_imx_src_put_cache(imx, cos_id, c);
        drop.release();
    }
    // the source reads nothing of it until positioned
    zep_imx_src_set_memory_input(imx, IMX_MODE_OBJSTM, no_bytes, 0, 0);
    src->objstm = c;
    return c;
}

// The index of object id in the stream: the cross-reference's index when
// the header names id there; else where the header names id (writers that
// get the index wrong, as other readers accept); else the cross-reference's
// index when it lies in the stream; else -1.
int find_index(imx_object *imx, imx_cos *c, int64_t id, int index) {
    if (index >= 0 && index < c->n && c->objnums[index] == id) return index;
    if (c->n == 0) return -1;
    if (!c->by_number) {
        auto *order = static_cast<int *>(
            zep_bas_malloc_impl(imx->core, static_cast<size_t>(c->n) * sizeof(int), "cos_find_index"));
        for (int i = 0; i < c->n; ++i) order[i] = i;
        const int *nums = c->objnums;
        // by number, then by index: the first occurrence of a number wins
        std::sort(order, order + c->n, [nums](int a, int b) { return nums[a] != nums[b] ? nums[a] < nums[b] : a < b; });
        c->by_number = order;
    }
    const int *nums = c->objnums;
    const int *at = std::lower_bound(c->by_number, c->by_number + c->n, id,
                                     [nums](int i, int64_t v) { return nums[i] < v; });
    if (at != c->by_number + c->n && nums[*at] == id) return *at;
    return index >= 0 && index < c->n ? index : -1;
}

}  // namespace

namespace zep_bas_detail {

void imx_cos_position(imx_object *imx, int64_t id, int64_t offset) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    const int64_t cos_id = zep_imx_xref_cosid(imx, id);
    imx_cos *c = cos_load(imx, cos_id);
    zep_bas_intr_tick(core, &core->intr, nullptr, offset < 0 ? 0 : 1);
    src->curr_id = id;
    const int index = find_index(imx, c, id, zep_imx_xref_t2idx(imx, id));
    if (index < 0) IMX_FORMAT_ERROR(imx);
    const int64_t start = c->offsets[index];
    // a slice whose successor does not lie behind it ends at the data end
    int64_t limit = static_cast<int64_t>(c->len);
    if (index + 1 < c->n && c->offsets[index + 1] > start) limit = c->offsets[index + 1];
    const int64_t at = offset < 0 ? start : offset;
    if (at < 0 || at > limit) IMX_FORMAT_ERROR(imx);
    zep_imx_src_set_memory_input(imx, IMX_MODE_OBJSTM, c->data, static_cast<size_t>(at), static_cast<size_t>(limit));
    // push-back may reach the object's first byte, not before
    src->mem_start = c->data + start;
    src->objstm = c;
}

}  // namespace zep_bas_detail

void zep_imx_src_objstm_parse_objnums(imx_object *imx, int64_t stream, int n, int first) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    ZEP_BAS_ASSERT(core, first >= 1);
    const bool logg = zep_bas_logg_is_enabled(core, 1, bas_lc_imx);
    if (logg)
        zep_bas_logg(core, "\tParsing numbers in object stream %ld (N = %d, First = %d)\n", static_cast<long>(stream),
                     n, first);
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    dict.fl_id = stream;
    owned buf{core};
    // the temporary bytes go at the end: the source leaves them first
    bas_scope_exit leave{[imx] { zep_imx_src_set_memory_input(imx, IMX_MODE_OBJSTM, no_bytes, 0, 0); }};
    const bool failed = zep_bas_try(core, [&] {
        zep_imx_src_set_loc(imx, &dict);
        imx_istream *s = zep_imx_istr_open(imx, 0);
        if (!s) {
            if (logg)
                zep_bas_logg(core, "\tunable to open object stream %ld for reading object numbers, skipping\n",
                             static_cast<long>(stream));
            return;
        }
        size_t got;
        {
            imx_istream_guard guard{s};
            // memory follows the data that arrives, not /First
            got = read_all(imx, s, buf, static_cast<size_t>(first));
        }
        if (got < static_cast<size_t>(first)) {
            if (logg)
                zep_bas_logg(core, "\terror reading object numbers object stream %ld (truncated)\n",
                             static_cast<long>(stream));
            return;
        }
        src->objstm = nullptr;
        zep_imx_src_set_memory_input(imx, IMX_MODE_OBJSTM, static_cast<const unsigned char *>(buf.p), 0, got);
        src->curr_id = stream;
        for (int i = 0; i < n; ++i) {
            zep_imx_src_ntok(imx);
            need_int(imx);
            const int64_t id = zep_imx_src_ival(imx);
            zep_imx_src_ntok(imx);
            need_int(imx);
            zep_imx_xref_add_objstm_entry(imx, stream, id, i);
        }
    });
    if (failed) {
        zep_bas_init_errnum(core);
        if (logg)
            zep_bas_logg(core, "\terror parsing object numbers in object stream %ld\n", static_cast<long>(stream));
    }
}
