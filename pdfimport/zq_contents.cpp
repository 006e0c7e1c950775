// Page contents: the streams of a page's /Contents read as one stream,
// joined by line feeds, optionally with a separator between parts; the
// declared length of the parts; caller bytes spliced in front.
#include <cstring>

#include "core/bas_logg.h"
#include "pdfimport/imx_filters.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"

namespace {

enum { READING = 0, SEPARATOR = 1, LINE_FEED = 2, FINISHED = 3 };

int ctok(imx_object *imx) { return zep_imx_src_ctok(imx); }

imx_istream *new_contents_record(imx_object *imx, const char *caller) {
    auto *s = static_cast<imx_istream *>(zep_bas_calloc_impl(imx->core, sizeof(imx_istream), caller));
    s->kind = IMX_FK_CONTENTS;
    s->imx = imx;
    s->refcount = 1;
    s->block_size = 1;
    return s;
}

void logg_skipped(imx_object *imx) {
    bas_core *core = imx->core;
    if (!zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) return;
    imx_fileloc here;
    zep_imx_src_get_loc(imx, &here);
    zep_bas_logg(core, "\tIllegal or null token detected in page /Contents array, skipping: ");
    zep_imx_logg_loc(imx, &here, nullptr, "\n");
}

// On the /Contents value: references followed. 0 null (or nothing), 1 a
// stream dictionary, 2 an array; anything else raises 4350.
int goto_contents(imx_object *imx, const imx_fileloc *location) {
    if (!zep_imx_src_loc_valid(location)) return 0;
    zep_imx_src_set_loc(imx, location);
    if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    if (ctok(imx) == IMX_TK_NULL) return 0;
    if (ctok(imx) == IMX_TK_DICT_BEGIN) return 1;
    if (ctok(imx) != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    return 2;
}

bool array_end(int k) { return k == IMX_TK_ARRAY_END || k == IMX_TK_EOF || k == IMX_TK_ILLEGAL; }

// Every part's filters can be decoded: the array's elements are checked
// before any part is read. The tokenizer is on the array's "[".
bool parts_supported(imx_object *imx) {
    zep_imx_src_ntok(imx);
    while (!array_end(ctok(imx))) {
        if (ctok(imx) != IMX_TK_REF) {
            logg_skipped(imx);
            zep_imx_src_skip_obj(imx, nullptr);
            continue;
        }
        imx_fileloc after;
        zep_imx_src_deref(imx, &after);
        if (ctok(imx) == IMX_TK_DICT_BEGIN && !zep_imx_istr_supported(imx)) return false;
        zep_imx_src_set_loc(imx, &after);
    }
    return true;
}

// Opens the next part from the array position: the tokenizer is set there
// and the position moves behind the reference taken. NULL when the array
// holds no further stream or the next one cannot be opened (which the
// check at opening let pass: the contents end there).
imx_istream *open_next_part(imx_object *imx, imx_fileloc *pos) {
    zep_imx_src_set_loc(imx, pos);
    for (;;) {
        if (array_end(ctok(imx))) {
            zep_imx_src_loc_reset(pos);
            return nullptr;
        }
        if (ctok(imx) != IMX_TK_REF) {
            zep_imx_src_skip_obj(imx, nullptr);
            continue;
        }
        imx_fileloc after;
        zep_imx_src_deref(imx, &after);
        *pos = after;
        if (ctok(imx) != IMX_TK_DICT_BEGIN) {
            // a reference to something else than a stream is passed over
            zep_imx_src_set_loc(imx, pos);
            continue;
        }
        imx_istream *part = zep_imx_istr_open(imx, 0);
        if (!part) {
            zep_bas_logg_cond(imx->core, 1, bas_lc_imx, "\tPage contents part cannot be opened, contents end here\n");
            zep_imx_src_loc_reset(pos);
        }
        return part;
    }
}

// Reads the current part until it ends or the buffer is full. Contents that
// reach the limit are cut there: warned, and no byte or part follows.
int fill_from(imx_istream *s, unsigned char *buffer, int size) {
    auto &st = s->u.contents;
    int n = 0;
    while (s->next && n < size) {
        const uint64_t left = st.limit > st.total ? st.limit - st.total : 0;
        if (left == 0) {
            // contents that end right at the limit are whole
            unsigned char probe;
            if (zep_imx_istr_read(s->next, &probe, 1) > 0) {
                zep_imx_warning(s->imx, IMX_E_UNCOMPRESSED_STREAM_TOO, nullptr, nullptr);
                zep_bas_detail::imx_close_next(s);
                zep_imx_src_loc_reset(&st.next_part);
            }
            break;
        }
        const int ask = left < static_cast<uint64_t>(size - n) ? static_cast<int>(left) : size - n;
        const int r = zep_imx_istr_read(s->next, buffer + n, ask);
        ZEP_BAS_ASSERT(s->imx->core, r >= 0);
        if (r == 0) break;
        n += r;
        st.total += static_cast<uint64_t>(r);
    }
    return n;
}

int read_contents(imx_istream *s, unsigned char *buffer, int size) {
    auto &st = s->u.contents;
    imx_object *imx = s->imx;
    if (st.state == FINISHED || size <= 0) return 0;
    if (st.state == SEPARATOR) {
        st.state = LINE_FEED;
        return -1;
    }
    int n = 0;
    if (st.state == LINE_FEED) {
        st.state = READING;
        buffer[n++] = '\n';
        if (size == 1) return 1;
    }
    n += fill_from(s, buffer + n, size - n);
    while (n < size && zep_imx_src_loc_valid(&st.next_part)) {
        // the bytes read go out before the next part is opened: a part that
        // cannot be opened raises, and would take them along
        if (n > 0) return n;
        zep_bas_detail::imx_close_next(s);
        imx_istream *part = open_next_part(imx, &st.next_part);
        if (!part) {
            st.state = FINISHED;
            return 0;
        }
        s->next = part;
        s->objnum = part->objnum;
        if (st.separate) {
            st.state = LINE_FEED;
            return -1;
        }
        buffer[n++] = '\n';
        if (n == size) return n;
        n += fill_from(s, buffer + n, size - n);
    }
    return n;
}

void close_contents(imx_istream *s) { zep_bas_detail::imx_close_next(s); }

int read_splice(imx_istream *s, unsigned char *buffer, int size) {
    auto &sp = s->u.splice;
    if (size <= 0) return 0;
    const uint64_t left = sp.length - sp.done;
    const int n = left < static_cast<uint64_t>(size) ? static_cast<int>(left) : size;
    if (n > 0) std::memcpy(buffer, sp.bytes + sp.done, static_cast<size_t>(n));
    sp.done += static_cast<uint64_t>(n);
    if (n == size) return n;
    const int r = zep_imx_istr_read(s->next, buffer + n, size - n);
    // a separator goes out on its own read
    if (r < 0) return n > 0 ? n : r;
    return n + r;
}

void close_splice(imx_istream *s) { zep_bas_detail::imx_close_next(s); }

}  // namespace

imx_istream *zep_imx_istr_contents(imx_object *imx, const imx_fileloc *location, int *unsupported, int separate) {
    if (unsupported) *unsupported = 0;
    const int what = goto_contents(imx, location);
    if (what == 0) return nullptr;
    imx_fileloc pos;
    zep_imx_src_loc_reset(&pos);
    imx_istream *first = nullptr;
    if (what == 1) {
        // the list the check reads serves the opening too
        imx_filterinfo info;
        imx_filterlist list;
        zep_imx_istr_get_filterinfo(imx, 0, &info, &list);
        if (!info.supported) {
            if (unsupported) *unsupported = 1;
            return nullptr;
        }
        first = zep_imx_istr_open_listed(imx, 0, &list);
    } else {
        imx_fileloc array;
        zep_imx_src_get_loc(imx, &array);
        if (!parts_supported(imx)) {
            if (unsupported) *unsupported = 1;
            return nullptr;
        }
        zep_imx_src_set_loc(imx, &array);
        zep_imx_src_ntok(imx);
        zep_imx_src_get_loc(imx, &pos);
        first = open_next_part(imx, &pos);
    }
    if (!first) return nullptr;
    imx_istream_guard owned{first};
    imx_istream *s = new_contents_record(imx, "zep_imx_istr_contents");
    owned.release();
    s->next = first;
    s->objnum = first->objnum;
    s->u.contents.next_part = pos;
    s->u.contents.state = READING;
    s->u.contents.separate = separate & 1;
    s->u.contents.limit = IMX_CONTENTS_LIMIT;
    s->read = read_contents;
    s->close = close_contents;
    return s;
}

int64_t zep_imx_istr_contents_length(imx_object *imx, const imx_fileloc *location) {
    auto declared = [&]() -> int64_t {
        imx_fileloc dict;
        zep_imx_src_get_loc(imx, &dict);
        int64_t v = 0;
        // a direct integer only
        if (zep_imx_src_search_dict_raw(imx, "Length") && ctok(imx) == IMX_TK_INTEGER) v = zep_imx_src_off_t_val(imx);
        zep_imx_src_set_loc(imx, &dict);
        return v > 0 ? v : 0;
    };
    const int what = goto_contents(imx, location);
    if (what == 0) return 0;
    if (what == 1) return declared();
    int64_t sum = 0;
    for (zep_imx_src_ntok(imx); ctok(imx) != IMX_TK_ARRAY_END;) {
        if (ctok(imx) == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
        if (ctok(imx) != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
        imx_fileloc after;
        zep_imx_src_deref(imx, &after);
        if (ctok(imx) == IMX_TK_DICT_BEGIN) {
            const int64_t v = declared();
            sum = v > INT64_MAX - sum ? INT64_MAX : sum + v;
        }
        zep_imx_src_set_loc(imx, &after);
    }
    return sum;
}

imx_istream *zep_imx_istr_splice_contents(imx_object *imx, const void *bytes, size_t length,
                                          const imx_fileloc *location, int *unsupported, int separate) {
    imx_istream *contents = zep_imx_istr_contents(imx, location, unsupported, separate);
    if (!contents) return nullptr;
    imx_istream_guard owned{contents};
    imx_istream *s = new_contents_record(imx, "zep_imx_istr_splice_contents");
    owned.release();
    s->next = contents;
    s->objnum = contents->objnum;
    s->u.splice.bytes = static_cast<const unsigned char *>(bytes);
    s->u.splice.length = length;
    s->read = read_splice;
    s->close = close_splice;
    return s;
}
