// Document opening: header, "startxref" and the newest trailer, the
// cross-reference chain, /Info, the linearization check and the catalog.
#include <climits>
#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_srcio.h"
#include "pdfimport/imx_xref.h"
#include "pdfsupport/bas_pdfversion.h"

namespace {

// The header must start within the first HEAD_BYTES bytes of the file; SX_BYTES is how much is
// read behind "startxref" to find its number.
constexpr size_t HEAD_BYTES = 32768, SX_BYTES = 256;
// Step of the backward search. Text searched for must be shorter than this, and buffers for
// imx_reverse_search are sized from it.
constexpr int64_t BLOCK = 1024;
// Eighteen nines still fit an int64_t, and so does the sum with the header offset, which is below
// HEAD_BYTES.
constexpr int MAX_SX_DIGITS = 18;


// The six white-space bytes of PDF. NUL counts as one, vertical tab (11) does not, so isspace
// would give other answers.
bool is_pdfspace(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

}  // namespace

namespace zep_bas_detail {

// The offset of the last occurrence of text that ends at or before
// position, or -1; buf holds at least BLOCK + 1 bytes.
int64_t imx_reverse_search(imx_object *imx, unsigned char *buf, const char *text, int64_t position) {
    const size_t tl = std::strlen(text);
    ZEP_BAS_ASSERT(imx->core, tl > 0 && tl < static_cast<size_t>(BLOCK));
    int64_t blk = position < BLOCK ? position : BLOCK;
    // Fewer bytes than the text has lie before position, so nothing can match; this also covers
    // position 0.
    if (blk < static_cast<int64_t>(tl)) return -1;
    int64_t start = position - blk;
    zep_imx_src_seek_raw(imx, start);
    size_t len = zep_imx_src_read_raw(imx, buf, static_cast<size_t>(blk));
    bas_core *core = imx->core;
    for (;;) {
        // A search without a match walks back to offset 0, so each block is charged to the core's
        // interrupt counter and, if there is one, to that of the import object.
        zep_bas_intr_tick_n(core, &core->intr, nullptr, 4, BLOCK / 16);
        if (imx->intr) zep_bas_intr_tick_n(core, imx->intr, imx->cb_opaque, 4, BLOCK / 16);
        // Candidates run from the last possible start down to 0, so the first hit is the last
        // occurrence. The test comes before the decrement, which keeps the unsigned j from
        // wrapping into the loop; a read shorter than the text gives no candidate.
        for (size_t j = len >= tl ? len - tl + 1 : 0; j-- > 0;)
            if (std::memcmp(buf + j, text, tl) == 0) return start + static_cast<int64_t>(j);
        if (start == 0) return -1;
        // the head of this block stays behind the next one: a match may straddle
        const int64_t room = BLOCK + 1 - static_cast<int64_t>(tl);
        // New bytes and kept head together never exceed BLOCK. For "startxref" (9 bytes) room is
        // 1016 and keep is 8, which makes 1024. From position 3000 the blocks start at 1976, then
        // 960, then 0.
        const int64_t next = start < room ? start : room;
        // One byte less than the text: enough to complete a match that begins in the next block,
        // too little to find the same match again.
        const size_t keep = tl - 1 < len ? tl - 1 : len;
        std::memmove(buf + next, buf, keep);
        start -= next;
        zep_imx_src_seek_raw(imx, start);
        const size_t got = zep_imx_src_read_raw(imx, buf, static_cast<size_t>(next));
        if (got < static_cast<size_t>(next)) std::memmove(buf + got, buf + next, keep);
        len = got + keep;
    }
}

}  // namespace zep_bas_detail

// Expects the source on the first integer of a possible object. On success id and dict are set and
// the source stands on the value of /Type. On failure the source stays where the check stopped, id
// is untouched, but dict may already be written.
bool zep_bas_detail::imx_xref_stream_here(imx_object *imx, int64_t *id, imx_fileloc *dict) {
    imx_source *src = imx->source;
    // a cross-reference stream: "N G obj <<" with /Type /XRef
    if (src->tok_kind != IMX_TK_INTEGER || !zep_imx_src_ival_valid(imx)) return false;
    // Saved now, because reading the generation number overwrites tok_ival.
    const int64_t n = src->tok_ival;
    if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER || zep_imx_src_ntok(imx) != IMX_TK_OBJ ||
        zep_imx_src_ntok(imx) != IMX_TK_DICT_BEGIN)
        return false;
    // Taken while the source is still on "<<"; the search for /Type moves it away.
    zep_imx_src_get_loc(imx, dict);
    if (!zep_imx_src_search_dict_raw(imx, "Type") || src->tok_kind != IMX_TK_NAME ||
        std::strcmp(zep_imx_src_sval(imx), "XRef") != 0)
        return false;
    *id = n;
    return true;
}

// Walks the whole dictionary once and copies each well-formed entry on the way. The copy is used
// only if damage turned up; otherwise the given location comes back unchanged and the copy is
// freed by its holder.
imx_fileloc zep_bas_detail::imx_clean_trailer(imx_object *imx, const imx_fileloc &at) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    // The walk works with raw file offsets, so a trailer that is already in memory is returned as
    // it is.
    if ((at.fl_type & IMX_FL_TYPEMASK) != IMX_MODE_FILE) return at;
    zep_imx_src_set_loc(imx, &at);
    if (src->tok_kind != IMX_TK_DICT_BEGIN) return at;
    bas_bs_holder copy(zep_bas_bs_new(core));
    zep_bas_bs_puts(copy.get(), "<<");
    bool damaged = false;
    // the bytes of one entry [from, to) into the copy; the token at to
    // becomes current
    auto keep = [&](int64_t from, int64_t to) {
        char buf[512];
        zep_imx_src_seek_raw(imx, from);
        // Separates the entries, as in "<< /Size 10 /Root 1 0 R", whatever stood between them in
        // the file.
        zep_bas_bs_putc(copy.get(), ' ');
        for (int64_t left = to - from; left > 0;) {
            const size_t want = left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
            const size_t n = zep_imx_src_read_raw(imx, buf, want);
            if (n == 0) break;
            zep_bas_bs_write(copy.get(), buf, n);
            left -= static_cast<int64_t>(n);
        }
        // The raw reads moved the file position, so it is set to the end of the entry before the
        // next token is read. That token is the next key or the end of the dictionary.
        zep_imx_src_seek_raw(imx, to);
        return zep_imx_src_ntok(imx);
    };
    auto warn_once = [&](int errnum, const char *t3) {
        // Only the first damage is reported, but the flag also decides below whether the copy
        // replaces the original.
        if (!damaged) zep_imx_warning(imx, errnum, t3, nullptr);
        damaged = true;
    };
    // zep_bas_try yields true when the body raised an error. Entries copied before that point are
    // kept.
    const bool failed = zep_bas_try(core, [&] {
        int k = zep_imx_src_ntok(imx);
        for (;;) {
            if (k == IMX_TK_DICT_END) return;
            if (k != IMX_TK_NAME) {
                if (zep_bas_detail::imx_ends_object(k)) {
                    // the end of the data or of the object: the dictionary ends here
                    warn_once(IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr);
                    return;
                }
                // The stray object is skipped whole and not copied. The token the skip leaves as
                // current is judged next, so no further token is read here.
                warn_once(IMX_E_NAME_OBJECT_EXPECTED, nullptr);
                zep_imx_src_skip_obj(imx, nullptr);
                k = src->tok_kind;
                continue;
            }
            // The entry starts at its key, so key and value are copied in one piece.
            const int64_t from = src->tok_pos;
            const int v = zep_imx_src_ntok(imx);
            if (!zep_bas_detail::imx_value_token(v)) {
                // a key without value; a token that ends the object ends the
                // dictionary next round
                warn_once(IMX_E_UNEXPECTED_TOKEN_FILE, zep_imx_src_token_name(v));
                // The key is dropped, and the token found in place of its value is looked at again
                // as a possible key.
                k = v;
                continue;
            }
            // Containers are skipped as a whole, or the keys of a nested dictionary would be taken
            // for entries of the trailer.
            if (v == IMX_TK_DICT_BEGIN)
                zep_imx_src_skip_dict(imx);
            else if (v == IMX_TK_ARRAY_BEGIN)
                zep_imx_src_skip_array(imx);
            // the entry ends behind its value (an integer may have read the
            // next number ahead)
            const int64_t to = src->tok_kind == IMX_TK_INTEGER && src->pf_kind != IMX_TK_EOF
                                   ? src->pf_pos
                                   : zep_bas_detail::imx_tell(src);
            k = keep(from, to);
        }
    });
    if (failed) {
        // Issued before zep_bas_init_errnum clears the error that caused it.
        if (!damaged) zep_imx_warning(imx, -1, nullptr, nullptr);
        damaged = true;
        zep_bas_init_errnum(core);
        zep_imx_src_recover(imx);
    }
    if (!damaged) return at;
    zep_bas_bs_puts(copy.get(), " >>");
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
        zep_bas_logg(core, "\tdamaged trailer dictionary replaced by its entries: %s\n", zep_bas_bs_get_cptr(copy.get()));
    imx_fileloc loc;
    zep_imx_src_add_imo(imx, copy.get(), &loc);
    // Released only after the call has returned: if it raises, the holder still frees the copy.
    copy.release();  // the in-memory objects own it now
    return loc;
}

namespace {

// Applied to a trailer found behind a classic table and to the one a rebuild leaves. The
// dictionary of a cross-reference stream set by search_trailer does not pass through here.
void sanitize_trailer(imx_object *imx) {
    imx_source *src = imx->source;
    src->trailer_loc = zep_bas_detail::imx_clean_trailer(imx, src->trailer_loc);
}

// Works backwards from the end of the data to "%%EOF" and "startxref", then forwards from the
// offset given there. It leaves trailer_loc, startxref and, for a cross-reference stream,
// xref_stream_id for read_xref. Failures are raised; zep_imx_init_source decides whether a rebuild
// follows.
void search_trailer(imx_object *imx, int64_t header) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    const char *name = zep_imx_src_fname(imx);
    const bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_imx);
    // BLOCK + 1 bytes are what imx_reverse_search demands; the same buffer is used again for the
    // SX_BYTES read behind "startxref".
    bas_mem<unsigned char> owned{core, static_cast<unsigned char *>(zep_bas_malloc_impl(
                                           core, static_cast<size_t>(BLOCK) + 1 + SX_BYTES, "search_trailer"))};
    unsigned char *const buf = owned.get();
    // a callback may state more than its data: search from where it ends
    const int64_t size = zep_imx_src_find_end(imx);
    int64_t from = zep_bas_detail::imx_reverse_search(imx, buf, "%%EOF", size);
    if (from < 0) {
        if (logg) zep_bas_logg(core, "\tDid not find '%%%%EOF', searching directly for 'startxref'...\n");
        from = size;
    } else if (logg) {
        zep_bas_logg(core, "\tFound '%%%%EOF' at position %lld, searching for 'startxref'...\n",
                     static_cast<long long>(from));
    }
    // The search ends at the last "%%EOF", so a "startxref" in data behind that marker is ignored.
    const int64_t sx = zep_bas_detail::imx_reverse_search(imx, buf, "startxref", from);
    if (sx < 0) zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4206, name);
    if (logg) zep_bas_logg(core, "\tFound 'startxref' at position %lld\n", static_cast<long long>(sx));
    // 9 is the length of "startxref".
    zep_imx_src_seek_raw(imx, sx + 9);
    const size_t n = zep_imx_src_read_raw(imx, buf, SX_BYTES);
    if (logg)
        zep_bas_logg(core, "\tRead %lld bytes for parsing xref byte offset from offset %lld\n",
                     static_cast<long long>(n), static_cast<long long>(sx + 9));
    size_t i = 0;
    while (i < n && is_pdfspace(buf[i])) ++i;
    // Only white space may precede the number: a sign, a comment or the end of the data gives up
    // here.
    if (i >= n || buf[i] < '0' || buf[i] > '9') {
        if (logg) zep_bas_logg(core, "\tUnable to find byte offset after 'startxref', giving up\n");
        zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4206, name);
    }
    int64_t value = 0;
    // Leading zeros count as digits too, so a longer run is refused even if its value is small.
    int digits = 0;
    while (i < n && buf[i] >= '0' && buf[i] <= '9') {
        // more digits than any offset has: no overflow, no guess
        if (++digits > MAX_SX_DIGITS) zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4206, name);
        value = value * 10 + (buf[i++] - '0');
        // Stored relative to the header, not as a file position; read_xref hands it on together
        // with the header offset.
        src->props.startxref = value;
    }
    // The digits ran up to the end of what was read, so the number may be cut off. At least one
    // other byte must follow it.
    if (i >= n) {
        if (logg) zep_bas_logg(core, "\tBroken byte offset after 'startxref', giving up\n");
        zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4206, name);
    }
    // Offsets in the file count from "%PDF-". With 10 bytes of other data in front, a startxref of
    // 500 means file position 510.
    const int64_t table = header + value;
    if (table > src->props.filesize) zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4202, name);
    zep_imx_src_seek_raw(imx, table);
    src->curr_id = 0;
    int k = zep_imx_src_ntok(imx);
    if (k != IMX_TK_XREF) {
        int64_t id;
        imx_fileloc dict;
        if (!zep_bas_detail::imx_xref_stream_here(imx, &id, &dict))
            zep_bas_raise(core, IMX_E_XREF_TABLE_FOUND_FILE_4202, name);
        // The dictionary of the stream doubles as the trailer. For a classic table xref_stream_id
        // keeps the -1 set in zep_imx_init_source.
        src->trailer_loc = dict;
        src->props.xref_stream_id = id;
        return;
    }
    // The place right behind "xref", where the slow search starts again if the fast one fails.
    const int64_t behind = zep_imx_src_tell_raw(imx);
    // fast search: skip the 20-byte entries of every subsection by seeking
    bool found = false;
    unsigned sub = 0;
    k = zep_imx_src_ntok(imx);
    for (;;) {
        if (k == IMX_TK_TRAILER) {
            found = true;
            break;
        }
        if (k == IMX_TK_EOF) break;
        // A seek may land on the rest of an entry, for instance its "n" or "f"; such tokens are
        // passed over until a number, "trailer" or the end appears.
        if (k != IMX_TK_INTEGER) {
            k = zep_imx_src_ntok(imx);
            continue;
        }
        const int64_t first = src->tok_ival;
        if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER) break;
        const int64_t count = src->tok_ival;
        // Implausible numbers, and also an empty subsection, end the fast search and leave the
        // work to the slow one. The upper limit keeps 20 * count far within int64_t.
        if (first < 0 || first > INT32_MAX || count <= 0 || count > INT32_MAX) break;
        // This is the offset field of the first entry, so tok_pos is where the entries begin. The
        // target is a file position, hence the check of the mode.
        if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER || src->mode != IMX_MODE_FILE) break;
        // Lands on the two-byte line end of the last entry. With 6 entries from position 100 they
        // fill 100 to 219, and the target is 218.
        const int64_t target = src->tok_pos + 20 * count - 2;
        if (logg)
            zep_bas_logg(core, "\tsearch_trailer: fast trailer search\n\tSkipping subsection %u, %lld bytes from offset 0x%08llX\n",
                         sub, static_cast<long long>(20 * count - 2), static_cast<long long>(src->tok_pos));
        ++sub;
        // A wrong count can point outside the data. The error is dropped, and the next token
        // decides how the search goes on.
        if (zep_bas_try(core, [&] { zep_imx_src_seek_raw(imx, target); })) {
            zep_bas_init_errnum(core);
        }
        k = zep_imx_src_ntok(imx);
    }
    if (logg)
        zep_bas_logg(core, found ? "\tsearch_trailer: fast trailer search successful\n"
                                 : "\tsearch_trailer: fast trailer search failed, starting over\n");
    // The slow search reads every token behind "xref" and so does not depend on entries of exactly
    // 20 bytes. It ends at "trailer" or with an error.
    if (!found) {
        zep_imx_src_seek_raw(imx, behind);
        for (;;) {
            k = zep_imx_src_ntok(imx);
            if (k == IMX_TK_TRAILER) break;
            if (k == IMX_TK_ILLEGAL) zep_imx_error(imx, IMX_E_ILLEGAL_TOKEN_FILE, zep_imx_src_sval(imx), nullptr);
            if (k == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
        }
    }
    // trailer strings are never decrypted
    src->curr_id = 0;
    if (zep_imx_src_ntok(imx) != IMX_TK_DICT_BEGIN)
        zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    zep_imx_src_get_loc(imx, &src->trailer_loc);
    sanitize_trailer(imx);
}

// Needs the trailer location, startxref and stream number left by search_trailer. /Size is only
// the starting value: the reader of the chain returns the size that counts from then on.
void read_xref(imx_object *imx, int64_t header, int mode) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    zep_imx_src_go_trailer(imx);
    if (!zep_imx_src_search_dict_raw(imx, "Size"))
        zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "Size", "trailer");
    if (src->tok_kind != IMX_TK_INTEGER) zep_imx_error(imx, IMX_E_INTEGER_VALUE_EXPECTED, nullptr, nullptr);
    const int size = zep_imx_src_ival(imx);
    src->props.xref_size = size;
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) zep_bas_logg(core, "\tSize entry in trailer: %d\n", size);
    int n;
    {
        // no rebuild under the reader's feet: its errors lead to one anyway
        const int saved_mode = src->props.repair_mode;
        // zep_imx_src_retry_rebuild acts only in mode 1, so 2 switches it off. The guard restores
        // the mode even when the read raises an error.
        src->props.repair_mode = 2;
        bas_scope_exit guard{[src, saved_mode] { src->props.repair_mode = saved_mode; }};
        n = zep_imx_xref_read(imx, header, src->props.startxref, size, src->props.xref_stream_id, mode);
    }
    src->props.xref_size = n;
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
        zep_bas_logg(core, "\txref table read successfully, adjusted Size is %d\n", n);
}

// The table rebuilt by scanning; the document counts as repaired. Later
// object mismatches rebuild no more.
void rebuild_xref(imx_object *imx, int64_t header, const char *password) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    // Set before the scan starts, so that an object error during the scan cannot start a second
    // rebuild through zep_imx_src_retry_rebuild.
    src->rebuilt = 1;
    {
        // Runs only if the rebuild raises an error; after a success it is released without
        // logging.
        bas_scope_exit failed{[core] {
            zep_bas_run_quietly(core, [core] {
                if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) zep_bas_logg(core, "\txref rebuild failed\n");
            });
        }};
        zep_imx_xref_rebuild(imx, header, &src->trailer_loc, &src->props, zep_imx_src_fname(imx), password);
        failed.release();
    }
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) zep_bas_logg(core, "\txref rebuild potentially successful\n");
    sanitize_trailer(imx);
    zep_imx_src_repaired(imx);
}

// The cached items, marks and copy links of the table, held apart while a
// rebuild runs in the middle of reading: callers up the stack may hold the
// items. Afterwards each goes back to its object number (the table keeps
// its size); when the rebuild fails they are deleted.
class cache_carry {
public:
    // The first pass counts the entries worth keeping, the second fills an array of that size.
    // With nothing to keep it returns after the first, and count_ and items_ stay 0 and null.
    explicit cache_carry(imx_object *imx) : imx_(imx), core_(imx->core) {
        imx_xref *x = imx->xref;
        for (int pass = 0; pass < 2; ++pass) {
            int n = 0;
            for (int c = 0; c < x->nchunks; ++c) {
                if (!x->chunks[c]) continue;
                for (int i = 0; i < IMX_XREF_CHUNK; ++i) {
                    imx_xref_entry &e = x->chunks[c][i];
                    if (!e.cache_item && !e.mark && !e.mark2) continue;
                    if (pass == 1) {
                        items_[n] = {static_cast<int64_t>(c) * IMX_XREF_CHUNK + i, e.cache_item, e.mark, e.mark2, e.link};
                        // The item now belongs to this object. The table no longer refers to it,
                        // so clearing the table cannot delete it.
                        e.cache_item = nullptr;
                    }
                    ++n;
                }
            }
            if (pass == 0) {
                if (n == 0) return;
                items_ = static_cast<kept *>(zep_bas_malloc_impl(
                    core_, zep_bas_size_mul(core_, static_cast<size_t>(n), sizeof(kept), "imx_cache_carry"),
                    "imx_cache_carry"));
            }
            count_ = n;
        }
    }
    // Deletes whatever give_back did not return: all items if the rebuild raised an error, else
    // those whose number has no entry. Returned items are null here and are passed over by drop.
    ~cache_carry() {
        for (int k = 0; k < count_; ++k) drop(items_[k].item);
        zep_bas_free(core_, items_);
    }
    cache_carry(const cache_carry &) = delete;
    cache_carry &operator=(const cache_carry &) = delete;

    void give_back() {
        for (int k = 0; k < count_; ++k) {
            kept &c = items_[k];
            // an item of an object no longer in use stays too: the source
            // may still point into it, and only an object in use is served
            imx_xref_entry *e = zep_imx_xref_entry(imx_, c.id);
            // Without an entry the item stays in the array and is deleted by the destructor.
            if (!e) continue;
            e->cache_item = c.item;
            e->mark = c.mark;
            e->mark2 = c.mark2;
            e->link = c.link;
            // Ownership is back with the table; without this the destructor would delete an item
            // in use.
            c.item = nullptr;
        }
        // the reset list was emptied with the table: reset by traversal
        if (count_ > 0) imx_->xref->reset_count = -1;
    }

private:
    struct kept {
        int64_t id;
        void *item;
        int64_t mark, mark2, link;
    };
    void drop(void *item) {
        if (!item) return;
        // Each cached item begins with a pointer to its type record, through which it is deleted.
        // A type without del leaves the item alone.
        const imx_cache_type *t = *static_cast<const imx_cache_type *const *>(item);
        if (t && t->del) t->del(imx_, item);
    }
    imx_object *imx_;
    bas_core *core_;
    kept *items_ = nullptr;
    int count_ = 0;
};

// The object number of the reference the source is on
// (IMX_E_INDIRECT_OBJECT_REFERENCE otherwise).
int64_t ref_id(imx_object *imx) {
    if (imx->source->tok_kind != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
    return zep_imx_src_ival(imx);
}

// Takes the first object behind the header as the candidate. Every mismatch just returns and
// leaves linearized_id at 0; only a raised error reaches the last two lines, so a damaged first
// object does not stop the opening.
void linearization_check(imx_object *imx, int64_t header) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    if (!zep_bas_try(core, [&] {
            zep_imx_src_seek_raw(imx, header);
            if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER) return;
            const int64_t f = src->tok_ival;
            // The number comes straight from the file and must be one the table covers before it
            // is used for a lookup.
            if (f <= 0 || f >= src->props.xref_size) return;
            if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER || zep_imx_src_ntok(imx) != IMX_TK_OBJ ||
                zep_imx_src_ntok(imx) != IMX_TK_DICT_BEGIN)
                return;
            if (!zep_imx_src_search_dict(imx, "Linearized")) return;
            // Goes to the object again, this time through the table, which brings the source back
            // to the start of the dictionary and drops a number that does not lead to one.
            if (!zep_imx_src_goto_obj(imx, f) || src->tok_kind != IMX_TK_DICT_BEGIN) return;
            // /L is the file length at the time of linearization. With /L 1000 in a file grown to
            // 1500 bytes by an update, the document does not count as linearized.
            if (zep_imx_src_search_dict(imx, "L") && src->tok_kind == IMX_TK_INTEGER &&
                src->tok_ival == src->props.filesize)
                src->props.linearized_id = f;
        }))
        return;
    zep_bas_init_errnum(core);
    src->props.linearized_id = 0;
}

// Called once the root is known and only with an access mode other than 0. A missing /Pages, or a
// /Pages or /Metadata that is not a reference, raises an error, which zep_imx_init_source may
// answer with a rebuild.
void read_catalog(imx_object *imx) {
    imx_source *src = imx->source;
    imx_doc_props &p = src->props;
    // version from the catalog
    int v = 0;
    if (zep_imx_src_goto_path(imx, "/Root/Version") && src->tok_kind == IMX_TK_NAME)
        v = zep_bas_set_fullversion(zep_imx_src_sval(imx), 0);
    if (zep_imx_src_goto_path(imx, "/Root/Extensions/ADBE/ExtensionLevel")) {
        int level = zep_imx_src_eat_int(imx);
        // a level beyond any defined one must not overflow the version code
        if (level < 0) level = 0;
        if (level > 99) level = 99;
        // A base version with extension level replaces the one from /Version; without /BaseVersion
        // the level has no effect.
        if (zep_imx_src_goto_path(imx, "/Root/Extensions/ADBE/BaseVersion") && src->tok_kind == IMX_TK_NAME)
            v = zep_bas_set_fullversion(zep_imx_src_sval(imx), level);
    }
    // The catalog can only raise the version taken from the header, never lower it.
    if (v > 0 && v > p.pdf_version) p.pdf_version = v;

    zep_imx_src_go_root(imx);
    // The raw search leaves the source on the reference itself, which ref_id needs to get the
    // object number.
    if (!zep_imx_src_search_dict_raw(imx, "Pages")) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "Pages", "/Root");
    src->pages_id = static_cast<int>(ref_id(imx));

    zep_imx_src_go_root(imx);
    if (zep_imx_src_search_dict_raw(imx, "Metadata")) p.metadata_id = ref_id(imx);

    // a claim, checked against the tree when first asked for; without a
    // readable one (the root a page, a count beyond int) the tree decides
    int count = INT_MAX;
    // The last condition is true when reading the number fails; INT_MAX then again stands for "not
    // known".
    if (zep_imx_src_goto_path(imx, "/Root/Pages/Count") && src->tok_kind == IMX_TK_INTEGER &&
        zep_bas_try(imx->core, [&] { count = zep_imx_src_eat_int(imx); })) {
        zep_bas_init_errnum(imx->core);
        count = INT_MAX;
    }
    // A negative count becomes 0, while the INT_MAX of an unreadable one stays.
    p.page_count = count < 0 ? 0 : count;
    p.page_count_checked = 0;
    p.page_count_reached = 0;

    if (zep_imx_src_goto_path(imx, "/Root/AcroForm/XFA")) {
        // Remembered before the path to /NeedsRendering moves the source.
        const int k = src->tok_kind;
        p.xfa_state = 1;
        // State 1 means /XFA is present. State 2 needs an array or a stream, whose first token is
        // that of its dictionary, and /NeedsRendering true as well.
        if ((k == IMX_TK_ARRAY_BEGIN || k == IMX_TK_DICT_BEGIN) && zep_imx_src_goto_path(imx, "/Root/NeedsRendering") &&
            src->tok_kind == IMX_TK_TRUE)
            p.xfa_state = 2;
    }
}

// Whether the trailer's /Root leads to a dictionary.
bool root_usable(imx_object *imx) {
    imx_source *src = imx->source;
    bool usable = false;
    if (zep_bas_try(imx->core, [&] {
            zep_imx_src_go_trailer(imx);
            if (src->tok_kind != IMX_TK_DICT_BEGIN || !zep_imx_src_search_dict_raw(imx, "Root") ||
                src->tok_kind != IMX_TK_REF)
                return;
            usable = zep_imx_src_goto_obj(imx, src->tok_ival) && src->tok_kind == IMX_TK_DICT_BEGIN;
        })) {
        zep_bas_init_errnum(imx->core);
        zep_imx_src_recover(imx);
    }
    return usable;
}

// The catalog of a rebuilt table whose trailer has no usable /Root, as the
// peers' repairs find it: the dictionary of /Type /Catalog with /Pages that
// lies last in the file (one in an object stream only when none is loose),
// or -1. Each object is entered once; one that cannot be read is passed.
int64_t scan_for_catalog(imx_object *imx) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    // -2 lies below the -1 used for objects in object streams, so one of those can win only while
    // no loose catalog is known. With a catalog at position 900, one in a stream is skipped and
    // one at 4000 takes over.
    int64_t best = -1, best_pos = -2;
    const int size = zep_imx_xref_size(imx);
    // Object 0 is the head of the free list and never a catalog.
    for (int id = 1; id < size; ++id) {
        const int type = zep_imx_xref_get_type(imx, id, -1);
        if (type != IMX_XREF_FILE && type != IMX_XREF_OBJSTM) continue;
        const int64_t pos = type == IMX_XREF_FILE ? zep_imx_xref_get_pos(imx, id) : -1;
        // Skipped before it is read, as it could not win anyway. Equal positions go on, so among
        // objects in object streams the highest number wins.
        if (pos < best_pos) continue;
        bool catalog = false;
        if (zep_bas_try(core, [&] {
                if (!zep_imx_src_goto_obj(imx, id) || src->tok_kind != IMX_TK_DICT_BEGIN) return;
                imx_fileloc dict;
                zep_imx_src_get_loc(imx, &dict);
                if (!zep_imx_src_search_dict_raw(imx, "Type") || src->tok_kind != IMX_TK_NAME ||
                    std::strcmp(zep_imx_src_sval(imx), "Catalog") != 0)
                    return;
                // The search for /Type moved the source, so the next one starts from the
                // dictionary again.
                zep_imx_src_set_loc(imx, &dict);
                catalog = zep_imx_src_search_dict_raw(imx, "Pages") != 0;
            })) {
            // Comes before the error is cleared, so that an error which must not be swallowed here
            // can still be passed on.
            zep_bas_check_rethrow(core);
            zep_bas_init_errnum(core);
            zep_imx_src_recover(imx);
        }
        if (catalog) {
            best = id;
            best_pos = pos;
        }
    }
    return best;
}

}  // namespace

// Appends everything behind "<<", the closing ">>" included, so the caller can put entries of its
// own in front. On false nothing has been written, and the caller has to close the dictionary
// itself.
bool zep_bas_detail::imx_copy_dict_entries(imx_object *imx, bas_bs *out, int64_t max) {
    imx_source *src = imx->source;
    if (src->tok_kind != IMX_TK_DICT_BEGIN) return false;
    if (zep_imx_src_is_imo(imx)) {
        // Turns the token position into an index into the memory block and steps over "<<": with
        // base_off and tok_pos both 1000 this is 2. The copy then runs to the end of the block,
        // and max does not apply.
        const int64_t at = src->tok_pos - src->base_off + 2;
        if (at < 0 || at > src->rend - src->base) return false;
        zep_bas_bs_write(out, src->base + at, static_cast<size_t>((src->rend - src->base) - at));
        return true;
    }
    // In a file the end is known only after the dictionary has been skipped; the source then
    // stands behind it.
    const int64_t from = src->tok_pos + 2;
    zep_imx_src_skip_dict(imx);
    return imx_copy_raw(imx, from, zep_bas_detail::imx_tell(src), max, out);
}

// An empty, reversed or too long range is refused before anything is written. Data that ends early
// still gives true with the bytes that were there. The raw file position is left behind the copy.
bool zep_bas_detail::imx_copy_raw(imx_object *imx, int64_t from, int64_t to, int64_t max, bas_bs *out) {
    if (from < 0 || to <= from || to - from > max) return false;
    char buf[512];
    zep_imx_src_seek_raw(imx, from);
    for (int64_t left = to - from; left > 0;) {
        const size_t want = left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
        const size_t n = zep_imx_src_read_raw(imx, buf, want);
        if (n == 0) break;
        zep_bas_bs_write(out, buf, n);
        left -= static_cast<int64_t>(n);
    }
    return true;
}

namespace {

// Puts /Root id in front of the trailer's entries: the trailer becomes an
// in-memory copy (a file trailer of more than TRAILER_COPY_MAX bytes keeps
// /Root alone).
constexpr int64_t TRAILER_COPY_MAX = 65536;
// The result looks like "<< /Root 12 0 R /Size 20 >>". An unusable /Root may follow among the
// copied entries, so this relies on the lookup taking the first match.
void give_trailer_root(imx_object *imx, int64_t id) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    bas_bs_holder copy(zep_bas_bs_new(core));
    char head[64];
    // An object inside an object stream has generation 0 by definition; for a loose one the table
    // knows it.
    zep_bas_snprintf(core, head, sizeof head, "<< /Root %ld %d R ", static_cast<long>(id),
                     zep_imx_xref_get_type(imx, id, -1) == IMX_XREF_FILE ? zep_imx_xref_get_gen(imx, id) : 0);
    zep_bas_bs_puts(copy.get(), head);
    zep_imx_src_go_trailer(imx);
    const bool entries = zep_bas_detail::imx_copy_dict_entries(imx, copy.get(), TRAILER_COPY_MAX);
    if (!entries) zep_bas_bs_puts(copy.get(), ">>");
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
        zep_bas_logg(core, "\tno usable /Root in the trailer, catalog %ld found by the scan: %s\n", static_cast<long>(id),
                     zep_bas_bs_get_cptr(copy.get()));
    imx_fileloc loc;
    zep_imx_src_add_imo(imx, copy.get(), &loc);
    copy.release();  // the in-memory objects own it now
    src->trailer_loc = loc;
}

}  // namespace

// Mode 0 always rebuilds the table, 1 reads it and rebuilds on failure, 2 reads it and passes
// errors on. Then come /Info, linearization and encryption, and last the catalog, whose objects
// may need the decryption to be set up.
void zep_imx_init_source(imx_object *imx, const char *password, int repair) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    const char *name = zep_imx_src_fname(imx);
    zep_imx_xref_delete(imx);
    if (!imx->pctx && imx->pctx_new) imx->pctx = imx->pctx_new(imx);
    imx_doc_props &p = src->props;
    p.xref_size = 0;
    p.page_count = 0;
    p.page_count_checked = 0;
    p.page_count_reached = 0;
    p.linearized_id = 0;
    p.metadata_id = 0;
    // -1 marks numbers not found yet; unlike 0 for metadata_id and linearized_id, which means
    // none.
    p.root_id = -1;
    p.info_id = -1;
    p.xref_stream_id = -1;
    p.repair_mode = repair;
    p.repaired = 0;
    p.header_not_at_start = 0;
    p.xfa_state = 0;
    p.stream_method = 1;
    p.string_method = 1;
    // Stays in force if the header carries no readable version.
    p.pdf_version = 170;
    src->conf_detected = 0;
    src->redir_active = 0;
    src->curr_id = 0;
    src->lenient = 0;

    int64_t header = -1;
    {
        bas_mem<unsigned char> head{core, static_cast<unsigned char *>(zep_bas_malloc_impl(core, HEAD_BYTES, "imx_init_source"))};
        zep_imx_src_seek_raw(imx, 0);
        const size_t n = zep_imx_src_read_raw(imx, head.get(), HEAD_BYTES);
        if (n == 0) zep_bas_raise(core, IMX_E_PDF_FILE_EMPTY, name);
        // eight bytes must follow "%PDF-"; a shorter read searches nothing
        for (size_t i = 0; i + 8 < n; ++i) {
            if (std::memcmp(head.get() + i, "%PDF-", 5) == 0) {
                header = static_cast<int64_t>(i);
                break;
            }
        }
        // No repair mode helps here: without "%PDF-" in the bytes read the file is refused.
        if (header < 0) zep_bas_raise(core, BAS_E_APPEAR_FILE, name, "PDF");
        const unsigned char *h = head.get() + header;
        p.header_not_at_start = header > 0;
        // "%PDF-1.4" has '1' at index 5 and '4' at index 7 and gives "1.4". Any other form is
        // accepted but leaves the default version.
        if (h[5] >= '0' && h[5] <= '9' && h[6] == '.' && h[7] >= '0' && h[7] <= '9') {
            char text[4] = {static_cast<char>(h[5]), '.', static_cast<char>(h[7]), 0};
            p.pdf_version = zep_bas_set_fullversion(text, 0);
        }
    }

    // Kept for zep_imx_src_retry_rebuild, which may run long after the opening.
    src->header_offset = header;
    src->rebuilt = 0;
    switch (repair) {
    case 0:
        // The table is not read in this mode; the search only tries to locate the trailer for the
        // rebuild, so its failure does no harm.
        if (zep_bas_try(core, [&] { search_trailer(imx, header); })) {
            zep_bas_init_errnum(core);
        }
        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) zep_bas_logg(core, "\tstarting forced xref rebuild\n");
        rebuild_xref(imx, header, password);
        break;
    case 1:
        if (zep_bas_try(core, [&] {
                search_trailer(imx, header);
                read_xref(imx, header, 1);
            })) {
            // Drops what the failed attempt may have stored, so the rebuild does not start from
            // its offset or size.
            p.startxref = 0;
            p.xref_size = 0;
            if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
                zep_bas_logg(core,
                             "\treading xref failed, starting automatic xref rebuild (error number %d, error message "
                             "\"%s\")\n",
                             zep_bas_get_errnum(core), zep_bas_get_errmsg(core));
            // Only after the log line above, which still needs the error number and message.
            zep_bas_init_errnum(core);
            zep_imx_src_recover(imx);
            rebuild_xref(imx, header, password);
        }
        break;
    case 2:
        search_trailer(imx, header);
        read_xref(imx, header, 2);
        break;
    default:
        return;
    }
    if (zep_bas_logg_is_enabled(core, 5, bas_lc_imx)) zep_imx_xref_logg_xref(imx);

    zep_imx_src_go_trailer(imx);
    // /Info is optional, and only a reference is accepted; otherwise info_id stays -1.
    if (zep_imx_src_search_dict_raw(imx, "Info") && src->tok_kind == IMX_TK_REF) p.info_id = zep_imx_src_ival(imx);

    linearization_check(imx, header);

    // the rebuild may have found /Encrypt and set up decryption itself
    if (!zep_imx_src_loc_valid(&src->encrypt_loc)) {
        zep_imx_src_go_trailer(imx);
        if (zep_imx_src_search_dict_raw(imx, "Encrypt")) zep_imx_src_record_encrypt_location(imx);
        // unsupported encryption: open with access mode 0,
        // IMX_E_DOCUMENT_ENCRYPTED_UNSUPPORTED_ALGORITHM_V stored
        if (!zep_imx_src_setup_decrypt_params(imx, password)) return;
    }

    // May run twice, the second time after a rebuild. With access mode 0 only root_id is recorded
    // and the catalog is not read further.
    auto catalog = [&] {
        // after a rebuild, a trailer without a usable /Root takes the
        // catalog the objects hold
        if (src->rebuilt && repair != 2 && !root_usable(imx)) {
            const int64_t found = scan_for_catalog(imx);
            if (found > 0) give_trailer_root(imx, found);
        }
        zep_imx_src_go_trailer(imx);
        if (!zep_imx_src_search_dict_raw(imx, "Root")) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "Root", "trailer");
        p.root_id = ref_id(imx);
        if (p.access_mode != 0) read_catalog(imx);
    };
    // a catalog that cannot be read from a table read without error (an
    // update that points at a damaged or stale one) leads to one rebuild, as
    // the peers' readers do
    if (repair == 1 && !src->rebuilt) {
        if (zep_bas_try(core, catalog)) {
            if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
                zep_bas_logg(core, "\treading the catalog failed, starting xref rebuild (error number %d)\n",
                             zep_bas_get_errnum(core));
            zep_bas_init_errnum(core);
            zep_imx_src_recover(imx);
            rebuild_xref(imx, header, password);
            // Not wrapped again: a second failure goes to the caller. As rebuilt is now set, this
            // run may also look for a catalog by scanning.
            catalog();
        }
    } else {
        catalog();
    }
    // Only loose objects qualify, since an object stream is encrypted as a whole and its contents
    // cannot be read without the password.
    if (p.access_mode == 0 && p.metadata_unencrypted &&
        zep_imx_xref_get_type(imx, p.root_id, -1) == IMX_XREF_FILE) {
        // plain metadata stays readable without the password
        zep_imx_src_go_root(imx);
        if (src->tok_kind == IMX_TK_DICT_BEGIN && zep_imx_src_search_dict_raw(imx, "Metadata")) {
            p.metadata_id = ref_id(imx);
            if (zep_imx_xref_get_type(imx, p.metadata_id, -1) != IMX_XREF_FILE) p.metadata_id = 0;
        }
    }
}

// Returns 1 after a rebuild and 0 if none is allowed: outside mode 1, in lenient state or once the
// table has been rebuilt. That last test limits a document to one rebuild. An error in the rebuild
// itself is raised.
int zep_imx_src_retry_rebuild(imx_object *imx, int errnum) {
    imx_source *src = imx->source;
    if (!src || !imx->xref || src->props.repair_mode != 1 || src->rebuilt || src->lenient) return 0;
    bas_core *core = imx->core;
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
        zep_bas_logg(core, "\tobject %ld is not where the xref says (error number %d), starting xref rebuild\n",
                     static_cast<long>(src->curr_id), errnum);
    // callers may walk the object numbers they saw: the table never shrinks
    const int size = zep_imx_xref_size(imx), props_size = src->props.xref_size;
    auto keep_size = [&] {
        if (imx->xref && zep_imx_xref_size(imx) < size) zep_imx_xref_grow(imx, size);
        if (src->props.xref_size < props_size) src->props.xref_size = props_size;
    };
    // Must exist before the rebuild empties the table. If the rebuild raises an error, its
    // destructor deletes the items.
    cache_carry carry(imx);
    // a failed rebuild leaves the table empty: its numbers stay valid too
    {
        bas_scope_exit failed{[&] { zep_bas_run_quietly(core, keep_size); }};
        rebuild_xref(imx, src->header_offset, nullptr);
        failed.release();
    }
    // Before give_back, so that the old object numbers have entries to return the items to.
    keep_size();
    carry.give_back();
    return 1;
}
