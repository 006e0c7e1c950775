// File locations, positioning at objects, following references, skipping
// values and stream data, redirection and exclusion, in-memory objects.
#include <climits>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_util.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_objstm.h"
#include "pdfimport/imx_srcio.h"
#include "pdfimport/imx_xref.h"

using zep_bas_detail::imx_getc;
using zep_bas_detail::imx_tell;

namespace {

// Moves the import source's read cursor between the PDF file, decoded object streams and in-memory
// byte strings, and leaves the first token of the chosen object current. zep_imx_src_goto_obj
// finds an object through the redirection table and the cross-reference, while zep_imx_src_set_loc
// returns to a saved imx_fileloc. Dereferencing and skipping build on these two and can record the
// place behind a value before leaving it. The shared state sits in imx_source: mode, curr_id,
// indirect and the current token. An object that cannot be found is presented as a null token with
// indirect at 0.
void tick_core(imx_object *imx, int reason) {
    bas_core *core = imx->core;
    zep_bas_intr_tick(core, &core->intr, nullptr, reason);
}

// Ticks the core's interrupt handler and then the import object's own one, if there is one, with
// its cb_opaque.
void tick_both(imx_object *imx, int reason) {
    tick_core(imx, reason);
    if (imx->intr) zep_bas_intr_tick(imx->core, imx->intr, imx->cb_opaque, reason);
}

// Common end for an object that cannot be reached: the number stays in curr_id, the token becomes
// null, and the 0 is returned straight from zep_imx_src_goto_obj. That method has cleared indirect
// before, which lets zep_imx_src_skip_obj tell such a null from one stored in the file.
int fail_goto(imx_object *imx, int64_t n) {
    imx->source->curr_id = n;
    zep_imx_src_make_null(imx);
    return 0;
}

// The callbacks are null because a location is three plain integers and owns nothing.
const bas_ced fileloc_ced = {sizeof(imx_fileloc), nullptr, nullptr, nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// Locations

int zep_imx_src_set_loc(imx_object *imx, const imx_fileloc *loc) {
    // A location names the start of a token, so once the cursor is there the token is read again.
    // The return value is the saved indirect flag, not a success code. A location of type 0 fails
    // the assertion, so callers test doubtful ones with zep_imx_src_loc_valid first.
    imx_source *src = imx->source;
    ++src->positionings;
    switch (loc->fl_type & IMX_FL_TYPEMASK) {
    case IMX_MODE_MEMOBJ:
        zep_imx_src_imo_position(imx, loc->fl_id, loc->fl_offs);
        break;
    case IMX_MODE_OBJSTM:
        ZEP_BAS_ASSERT(imx->core, loc->fl_offs >= 0);
        zep_bas_detail::imx_cos_position(imx, loc->fl_id, loc->fl_offs);
        break;
    case IMX_MODE_FILE:
        ZEP_BAS_ASSERT(imx->core, loc->fl_offs >= 0);
        zep_imx_src_seek_raw(imx, loc->fl_offs);
        break;
    default:
        ZEP_BAS_ASSERT(imx->core, false);
    }
    // The raw file seek takes no object number, so curr_id is set here. The flag comes last and
    // describes the saved location, not what was current before.
    src->curr_id = loc->fl_id;
    zep_imx_src_ntok(imx);
    src->indirect = (loc->fl_type & IMX_FL_INDIRECT) ? 1 : 0;
    return src->indirect;
}

int zep_imx_src_loc_valid(const imx_fileloc *loc) { return (loc->fl_type & IMX_FL_TYPEMASK) != 0; }

void zep_imx_src_loc_reset(imx_fileloc *loc) { *loc = imx_fileloc{0, 0, 0}; }

// The indirect flag stays clear, so after going to this location zep_imx_src_curr_id2 gives -1.
void zep_imx_src_make_type1_loc(imx_fileloc *loc, int64_t id, int64_t offset) {
    *loc = imx_fileloc{IMX_MODE_FILE, id, offset};
}

// Compares mode, id and offset but ignores the indirect flag. Two unset locations are equal
// whatever their other fields hold.
int zep_imx_src_equ_loc(const imx_fileloc *a, const imx_fileloc *b) {
    const int ta = a->fl_type & IMX_FL_TYPEMASK;
    if (ta != (b->fl_type & IMX_FL_TYPEMASK)) return 0;
    if (ta == 0) return 1;
    return a->fl_id == b->fl_id && a->fl_offs == b->fl_offs;
}

// Works the other way round from zep_imx_src_equ_loc: 0 means equal and 1 means different. Unset
// locations get no special case, so two of type 0 with different ids count as different.
int zep_imx_src_vtr_loc_equ(const void *a, const void *b) {
    const auto *x = static_cast<const imx_fileloc *>(a);
    const auto *y = static_cast<const imx_fileloc *>(b);
    return (x->fl_type & IMX_FL_TYPEMASK) != (y->fl_type & IMX_FL_TYPEMASK) || x->fl_id != y->fl_id ||
           x->fl_offs != y->fl_offs;
}

// In-memory objects are refused because their fl_id is an index into memobjs, not an object number
// of the file.
int64_t zep_imx_src_loc_get_id(imx_object *imx, const imx_fileloc *loc) {
    const int t = loc->fl_type & IMX_FL_TYPEMASK;
    ZEP_BAS_ASSERT(imx->core, t == IMX_MODE_FILE || t == IMX_MODE_OBJSTM);
    return loc->fl_id;
}

const bas_ced *zep_imx_fileloc_ced() { return &fileloc_ced; }

// ---------------------------------------------------------------------------
// Objects

int zep_imx_src_goto_obj(imx_object *imx, int64_t n) {
    // Keeps the number from before redirection, since a retry after a rebuild passes through the
    // redirection again.
    const int64_t asked = n;
    imx_source *src = imx->source;
    ++src->positionings;
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_imx);
    // Cleared before the first check, so the failing returns below leave a null that is not marked
    // indirect.
    src->indirect = 0;
    const int size = zep_imx_xref_size(imx);
    // Valid numbers run from 1 to size - 1. With a size of 10, objects 0 and 10 both read as null
    // instead of raising an error.
    if (n < 1 || n >= size) {
        if (logg) zep_bas_logg(core, "\timx_src_goto_obj: index %d out of range\n", static_cast<int>(n));
        return fail_goto(imx, n);
    }
    // Redirection is a single step: with 5 mapped to 9 and 9 to 12, asking for 5 ends at 9.
    // zep_imx_src_redir does not check the target, so its range is tested here. Numbers beyond the
    // table are not redirected.
    if (src->redir_active && n < src->redir_size) {
        if (logg)
            zep_bas_logg(core, "\timx_src_goto_obj: redirecting %d to %d\n", static_cast<int>(n),
                         static_cast<int>(src->redir[n]));
        n = src->redir[n];
        if (n < 1 || n >= size) return fail_goto(imx, n);
    }
    const int type = zep_imx_xref_get_type(imx, n, -1);
    if (type == IMX_XREF_NOINIT || type == IMX_XREF_FREE) {
        if (logg) zep_bas_logg(core, "\timx_src_goto_obj: object %d has type 0\n", static_cast<int>(n));
        return fail_goto(imx, n);
    }
    if (type == IMX_XREF_OBJSTM) {
        // The offset -1 asks for the start of the object, and imx_cos_position also sets curr_id.
        // Inside an object stream there is no "n G obj" header to check, so the next token is
        // already the value.
        zep_bas_detail::imx_cos_position(imx, n, -1);
        zep_imx_src_ntok(imx);
        src->indirect = 1;
        return 1;
    }
    ZEP_BAS_ASSERT(core, type == IMX_XREF_FILE);
    src->curr_id = n;
    const int64_t pos = zep_imx_xref_get_pos(imx, n);
    if (logg)
        zep_bas_logg(core, "\timx_src_goto_obj: type 1 object %ld has offset %08llX\n", static_cast<long>(n),
                     static_cast<long long>(pos));
    if (pos <= 0) return fail_goto(imx, n);
    zep_imx_src_seek_raw(imx, pos);
    src->curr_id = n;
    // the header "n G obj" where the table says; in repair mode 1 the first
    // object that is not there rebuilds the table, and is looked up again
    int err = 0;
    // The number actually read, kept so that the message for a wrong object can name both. The
    // checks below stop at the first mismatch; the second integer must be present, but its value
    // is not compared.
    int64_t found = n;
    if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER)
        err = IMX_E_INTEGER_VALUE_EXPECTED;
    else if ((found = src->tok_ival) != n)
        err = IMX_E_EXPECTED_OBJECT_BUT;
    else if (zep_imx_src_ntok(imx) != IMX_TK_INTEGER)
        err = IMX_E_INTEGER_VALUE_EXPECTED;
    else if (zep_imx_src_ntok(imx) != IMX_TK_OBJ)
        err = IMX_E_TOKEN_OBJ_EXPECTED;
    if (err) {
        // the input ended in front of the object (a file cut short while
        // open): its data is gone, not misplaced, and a rebuild finds nothing
        if (src->cut_short && pos >= src->props.filesize) {
            if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
                zep_bas_logg(core, "\tobject %ld at offset %lld lies behind the end of the input at %lld\n",
                             static_cast<long>(n), static_cast<long long>(pos),
                             static_cast<long long>(src->props.filesize));
            src->curr_id = n;
            zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
        }
        // The rebuilt table may give the object another type or position, so the whole lookup
        // starts over instead of only seeking again. Without a rebuild the mismatch is raised as
        // an error.
        if (zep_imx_src_retry_rebuild(imx, err)) return zep_imx_src_goto_obj(imx, asked);
        src->curr_id = n;
        if (err == IMX_E_EXPECTED_OBJECT_BUT)
            zep_imx_error(imx, err, zep_bas_errprintf(core, "%ld", static_cast<long>(n)),
                          zep_bas_errprintf(core, "%lld", static_cast<long long>(found)));
        zep_imx_error(imx, err, nullptr, nullptr);
    }
    // The header is consumed at this point; this reads the first token of the value, which callers
    // expect to be current.
    zep_imx_src_ntok(imx);
    src->indirect = 1;
    return 1;
}

// Follows a reference until something other than a reference is current; a direct value stays
// current as it is. With after, the location just behind the original value is stored first,
// because following the reference loses it.
void zep_imx_src_deref(imx_object *imx, imx_fileloc *after) {
    imx_source *src = imx->source;
    if (after) {
        imx_fileloc value;
        // The place behind a value is found by passing over it, after which the cursor returns to
        // the value. A reference is stepped over as one token here, because zep_imx_src_skip_obj
        // would call back into this method for it.
        if (src->tok_kind == IMX_TK_ARRAY_BEGIN || src->tok_kind == IMX_TK_DICT_BEGIN) {
            zep_imx_src_skip_obj(imx, &value);
        } else {
            zep_imx_src_get_loc(imx, &value);
            zep_imx_src_ntok(imx);
        }
        zep_imx_src_get_loc(imx, after);
        zep_imx_src_set_loc(imx, &value);
    }
    // The bound ends circular chains, such as 4 referring to 5 and 5 to 4. A reference still left
    // after 100 hops is replaced by null below.
    for (int step = 0; step < 100 && src->tok_kind == IMX_TK_REF; ++step) zep_imx_src_goto_obj(imx, zep_imx_src_ival(imx));
    if (src->tok_kind == IMX_TK_REF) {
        bas_core *core = imx->core;
        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) {
            zep_bas_logg(core, "\tindirect object chain exceeds maximum length of %d, assuming null object (", 100);
            imx_fileloc here;
            zep_imx_src_get_loc(imx, &here);
            zep_imx_logg_loc(imx, &here, nullptr, ")\n");
        }
        zep_imx_src_make_null(imx);
    }
}

// curr_id is set for direct values too, so the flag decides whether it identifies the current
// value.
int64_t zep_imx_src_curr_id2(imx_object *imx) { return imx->source->indirect ? imx->source->curr_id : -1; }

void zep_imx_src_go_trailer(imx_object *imx) { zep_imx_src_set_loc(imx, &imx->source->trailer_loc); }

int zep_imx_src_go_info(imx_object *imx) {
    // With a negative id the cursor does not move. A result of 1 says only that an id is recorded;
    // the object itself may still read as null.
    const int64_t id = imx->source->props.info_id;
    if (id < 0) return 0;
    zep_imx_src_goto_obj(imx, id);
    return 1;
}

void zep_imx_src_go_root(imx_object *imx) { zep_imx_src_goto_obj(imx, imx->source->props.root_id); }

void zep_imx_src_go_pages(imx_object *imx) { zep_imx_src_goto_obj(imx, imx->source->pages_id); }

int zep_imx_src_get_pages_id(imx_object *imx) { return imx->source->pages_id; }

int zep_imx_src_go_encrypt(imx_object *imx) {
    // With no location recorded, the cursor and the current token stay untouched.
    if (!zep_imx_src_loc_valid(&imx->source->encrypt_loc)) return 0;
    zep_imx_src_set_loc(imx, &imx->source->encrypt_loc);
    return 1;
}

void zep_imx_src_redir(imx_object *imx, int64_t n, int64_t target) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    // The table starts as the identity, so numbers without a redirection map to themselves. Its
    // size is fixed at the first call. Entries have no effect until zep_imx_src_activate_redir is
    // called, so a whole set can be entered while lookups still reach the original objects.
    if (!src->redir) {
        const int size = zep_imx_xref_size(imx);
        const size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(size), sizeof(int64_t), "zep_imx_src_redir");
        src->redir = static_cast<int64_t *>(zep_bas_malloc_impl(core, bytes ? bytes : 1, "zep_imx_src_redir"));
        for (int i = 0; i < size; ++i) src->redir[i] = i;
        src->redir_size = size;
    }
    ZEP_BAS_ASSERT(core, n > 0 && n < src->redir_size);
    src->redir[n] = target;
}

void zep_imx_src_activate_redir(imx_object *imx) { imx->source->redir_active = 1; }

void zep_imx_src_exclude(imx_object *imx, int64_t n) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    // -1 stands for the current object.
    if (n == -1) n = src->curr_id;
    const int size = zep_imx_xref_size(imx);
    ZEP_BAS_ASSERT(core, n >= 0 && n < size);
    // One bit per object number, zeroed so that nothing is excluded at first. The added byte
    // covers a partial last one: 20 numbers take 20 / 8 + 1 = 3 bytes.
    if (!src->excl)
        src->excl = static_cast<unsigned char *>(
            zep_bas_calloc_impl(core, static_cast<size_t>(size) / 8 + 1, "zep_imx_src_exclude"));
    // Object 13, for example, is bit 5 of byte 1.
    src->excl[n / 8] = static_cast<unsigned char>(src->excl[n / 8] | (1u << (n % 8)));
}

int zep_imx_src_is_excl(imx_object *imx, int64_t n) {
    imx_source *src = imx->source;
    // Numbers outside the table count as not excluded, which also keeps the index inside the
    // bitmap.
    if (!src->excl || n < 0 || n >= zep_imx_xref_size(imx)) return 0;
    return (src->excl[n / 8] >> (n % 8)) & 1;
}

// ---------------------------------------------------------------------------
// Skipping

namespace {

// Starts with the opening token already read and stops at its closing token, so the caller reads
// one more to get past it. Only the given bracket kind is counted: for [ 1 [ 2 ] 3 ] the depth
// goes 1, 2, 1, 0, and dictionary brackets in between pass as ordinary tokens.
void skip_container(imx_object *imx, int open, int close) {
    imx_source *src = imx->source;
    src->skipping = 1;
    int64_t depth = 1;
    for (;;) {
        // kinds only: a megabyte of nested dictionaries is passed over byte
        // by byte, without a text slot per token
        const int k = zep_bas_detail::imx_skip_tok(imx);
        if (k == open) {
            ++depth;
        } else if (k == close) {
            if (--depth == 0) break;
        } else if (k == IMX_TK_EOF || k == IMX_TK_ILLEGAL) {
            // The kinds-only scan is ended before the error is raised, since the message for an
            // illegal token takes its text from the source.
            zep_bas_detail::imx_skip_done(imx, k);
            if (k == IMX_TK_EOF) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
            zep_imx_error(imx, IMX_E_ILLEGAL_TOKEN_FILE, zep_imx_src_sval(imx), nullptr);
        }
    }
    zep_bas_detail::imx_skip_done(imx, close);
    src->skipping = 0;
}

void logg_skip(imx_object *imx) {
    bas_core *core = imx->core;
    if (zep_bas_logg_is_enabled(core, 6, bas_lc_imx)) {
        const long long pos = static_cast<long long>(imx->source->tok_pos);
        zep_bas_logg(core, "  skipping object at offset=%lld (0x%08llX)\n", pos, pos);
    }
}

}  // namespace

void zep_imx_src_skip_dict(imx_object *imx) { skip_container(imx, IMX_TK_DICT_BEGIN, IMX_TK_DICT_END); }
void zep_imx_src_skip_array(imx_object *imx) { skip_container(imx, IMX_TK_ARRAY_BEGIN, IMX_TK_ARRAY_END); }

// Passes over the current value and makes the token behind it current. With out, the location of
// the value is stored, which for a reference is that of the object at the end of the chain.
// Without out, a reference is a single token and is not followed.
void zep_imx_src_skip_obj(imx_object *imx, imx_fileloc *out) {
    imx_source *src = imx->source;
    logg_skip(imx);
    if (out) {
        if (src->tok_kind == IMX_TK_REF) {
            imx_fileloc after;
            zep_imx_src_deref(imx, &after);
            // a missing object reads as null; its made-up token has no place
            // in the file (after a rebuild it sits at the end of the data)
            if (src->tok_kind == IMX_TK_NULL && !src->indirect)
                zep_imx_src_loc_reset(out);
            else
                zep_imx_src_get_loc(imx, out);
            // Returns behind the reference in the original place and reads the token there, so
            // this path ends in the same state as the plain one.
            zep_imx_src_set_loc(imx, &after);
            return;
        }
        zep_imx_src_get_loc(imx, out);
    }
    if (src->tok_kind == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (src->tok_kind == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
    zep_imx_src_ntok(imx);
}

// Starts one token before the value, unlike zep_imx_src_skip_obj, and steps onto it first. A
// scalar or a reference is one token, so the last read is enough to pass it.
void zep_imx_src_skip_entry(imx_object *imx) {
    const int k = zep_imx_src_ntok2(imx);
    logg_skip(imx);
    if (k == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (k == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
    zep_imx_src_ntok(imx);
}

// Raises an error where imx_scan_endstream only returns -1 because the input ended before the
// keyword.
int64_t zep_imx_src_skip_stream(imx_object *imx, int64_t id) {
    const int64_t len = zep_bas_detail::imx_scan_endstream(imx, id);
    if (len < 0) zep_imx_error(imx, IMX_E_UNEXPECTED_END_DATA, nullptr, nullptr);
    return len;
}

// Measures stream data by reading raw bytes up to "endstream" and leaves the input just behind the
// keyword. The result counts neither the keyword nor one line end before it. An id of 0 or more
// also saves the length in stm_repair_lengths; a negative id only measures.
int64_t zep_bas_detail::imx_scan_endstream(imx_object *imx, int64_t id) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_imx);
    if (logg) {
        const long long pos = static_cast<long long>(imx_tell(src));
        zep_bas_logg(core, "  skipping stream at offset=%lld (0x%08llX)\n", pos, pos);
    }
    static const char kw[] = "endstream";
    enum { KW = 9 };
    // the last bytes read, to look behind the keyword
    unsigned char last[16] = {};
    int64_t n = 0;
    int matched = 0;
    for (;;) {
        const int c = imx_getc(src);
        if (c < 0) return -1;
        last[n & 15] = static_cast<unsigned char>(c);
        ++n;
        // Ticking once per 4096 bytes keeps a long scan interruptible without a call for each
        // byte.
        if ((n & 0xFFF) == 0) tick_both(imx, 35);
        // "endstream" overlaps itself only in its first 'e'
        while (matched > 0 && c != kw[matched]) matched = matched == 7 ? 1 : 0;
        // For "endstrendstream" the 'n' after "endstre" drops matched from 7 to 1, where it fits
        // as the second letter, so the keyword is still found. Falling back to 0 there would miss
        // it.
        if (c == kw[matched] && ++matched == KW) break;
    }
    const int64_t before = n - KW;
    int64_t len = before;
    // Valid only for the last 16 bytes read. The keyword and the two bytes before it need 11.
    auto at = [&](int64_t i) { return last[i & 15]; };
    // One LF, CR LF or CR before the keyword is not data. For "AB", CR, LF and the keyword, n is
    // 13, before is 4 and len becomes 2.
    if (before >= 1 && at(before - 1) == '\n') {
        --len;
        if (before >= 2 && at(before - 2) == '\r') --len;
    } else if (before >= 1 && at(before - 1) == '\r') {
        --len;
    }
    if (len < 0) len = 0;
    if (id >= 0) {
        zep_imx_extend_stm_repair_lengths(imx, id, -1);
        // The table holds int, so a longer length is saved as -1, the same value that fills unused
        // slots. The return value still carries the full length.
        const bool fits = len <= INT32_MAX;
        zep_bas_vtr_at(imx->stm_repair_lengths, int, static_cast<int>(id)) = fits ? static_cast<int>(len) : -1;
        if (logg) {
            if (fits)
                zep_bas_logg(core, "\tsaving length %lld for stream with id %ld\n", static_cast<long long>(len),
                             static_cast<long>(id));
            else
                zep_bas_logg(core, "\tlength for stream with id %ld does not fit into 32 bit value\n",
                             static_cast<long>(id));
        }
    }
    return len;
}

// Makes sure that slot id exists, creating the vector on first use. Existing slots keep their
// values: with 3 slots and id 5, slots 3 to 5 are added and set to fill.
void zep_imx_extend_stm_repair_lengths(imx_object *imx, int64_t id, int fill) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, id >= 0 && id <= IMX_MAX_OBJNUM);
    static const bas_ced int_ced = {sizeof(int), nullptr, nullptr, nullptr};
    if (!imx->stm_repair_lengths) {
        bas_vtr_parms parms = {0, 1000, 10};
        imx->stm_repair_lengths = zep_bas_vtr_new(core, &int_ced, nullptr, &parms);
    }
    bas_vtr *v = imx->stm_repair_lengths;
    const int old = zep_bas_vtr_size(v);
    if (id < old) return;
    zep_bas_vtr_resize(v, static_cast<int>(id) + 1);
    for (int i = old; i <= id; ++i) zep_bas_vtr_at(v, int, i) = fill;
}

// ---------------------------------------------------------------------------
// In-memory objects

namespace {

struct imx_imo {
    bas_bs *bytes;
};

void imo_reclaim(void *item) { static_cast<imx_imo *>(item)->bytes = nullptr; }
// Deletes the slot's buffer and clears the pointer, so a second run on the same slot does nothing.
void imo_release(void *, void *item) {
    auto *m = static_cast<imx_imo *>(item);
    if (m->bytes) zep_bas_bs_delete(m->bytes);
    m->bytes = nullptr;
}
const bas_ced imx_imo_ced = {sizeof(imx_imo), imo_reclaim, imo_release, nullptr};

// Maps a pair of keys to a location. ii_compare looks at the keys alone, so a search key may leave
// loc empty.
struct ii_entry {
    int64_t k1, k2;
    imx_fileloc loc;
};

int ii_compare(const void *a, const void *b) {
    const auto *x = static_cast<const ii_entry *>(a);
    const auto *y = static_cast<const ii_entry *>(b);
    return zep_imx_cmp_streamloc(x->k1, x->k2, y->k1, y->k2);
}

// The result points into the vector, so do not keep it across zep_imx_src_add_imo, which resizes
// that vector.
imx_imo *imo_at(imx_object *imx, int64_t id) {
    auto *v = static_cast<bas_vtr *>(imx->source->memobjs);
    ZEP_BAS_ASSERT(imx->core, v && id >= 0 && id < zep_bas_vtr_size(v));
    return &zep_bas_vtr_at(v, imx_imo, static_cast<int>(id));
}

const unsigned char *imo_data(imx_imo *m) {
    return reinterpret_cast<const unsigned char *>(zep_bas_bs_get_cptr(m->bytes));
}

void require_imo(imx_object *imx) { ZEP_BAS_ASSERT(imx->core, imx->source->mode == IMX_MODE_MEMOBJ); }

}  // namespace

// The slot takes over bytes, which imo_release later deletes, so the caller must not delete them.
// The returned index counts up from 0 and serves as fl_id and, once positioned, as curr_id.
int64_t zep_imx_src_add_imo(imx_object *imx, bas_bs *bytes, imx_fileloc *out) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    if (!src->memobjs) {
        bas_vtr_parms parms = {0, 100, 10};
        src->memobjs = zep_bas_vtr_new(core, &imx_imo_ced, nullptr, &parms);
    }
    auto *v = static_cast<bas_vtr *>(src->memobjs);
    const int index = zep_bas_vtr_size(v);
    zep_bas_vtr_resize(v, index + 1);
    zep_bas_vtr_at(v, imx_imo, index).bytes = bytes;
    if (out) *out = imx_fileloc{IMX_MODE_MEMOBJ, index, 0};
    return index;
}

// An offset equal to the length is allowed and leaves nothing to read. curr_id becomes the slot
// index, which zep_imx_src_imo_seek relies on to find the object again.
void zep_imx_src_imo_position(imx_object *imx, int64_t id, int64_t offset) {
    tick_core(imx, 3);
    imx_imo *m = imo_at(imx, id);
    const size_t len = zep_bas_bs_length(m->bytes);
    ZEP_BAS_ASSERT(imx->core, offset >= 0 && static_cast<uint64_t>(offset) <= len);
    zep_imx_src_set_memory_input(imx, IMX_MODE_MEMOBJ, imo_data(m), static_cast<size_t>(offset), len);
    imx->source->curr_id = id;
}

// For use after an in-memory object's buffer has changed. Only the current object needs work,
// since zep_imx_src_imo_position fetches pointer and length afresh for others. The read position
// goes back to 0.
void zep_imx_src_sync_imo(imx_object *imx, const imx_fileloc *loc) {
    ZEP_BAS_ASSERT(imx->core, (loc->fl_type & IMX_FL_TYPEMASK) == IMX_MODE_MEMOBJ);
    imx_source *src = imx->source;
    imx_imo *m = imo_at(imx, loc->fl_id);
    // the current object's cursor follows its new buffer
    if (src->mode == IMX_MODE_MEMOBJ && src->curr_id == loc->fl_id)
        zep_imx_src_set_memory_input(imx, IMX_MODE_MEMOBJ, imo_data(m), 0, zep_bas_bs_length(m->bytes));
}

int zep_imx_src_is_imo(imx_object *imx) { return imx->source->mode == IMX_MODE_MEMOBJ; }

int64_t zep_imx_src_imo_tell(imx_object *imx) {
    require_imo(imx);
    return imx->source->rp - imx->source->base;
}

// Copies what is left at most and returns the count: with 10 bytes left, a request for 16 gives 10
// and the next one 0.
size_t zep_imx_src_imo_read(imx_object *imx, void *buffer, size_t length) {
    require_imo(imx);
    tick_core(imx, 2);
    imx_source *src = imx->source;
    const size_t left = static_cast<size_t>(src->rend - src->rp);
    const size_t n = length < left ? length : left;
    if (n) std::memcpy(buffer, src->rp, n);
    src->rp += n;
    return n;
}

void zep_imx_src_imo_seek(imx_object *imx, int64_t offset) {
    require_imo(imx);
    zep_imx_src_imo_position(imx, imx->source->curr_id, offset);
}

// Returns 0 and leaves out unwritten when no location is registered for the two keys.
int zep_imx_src_ii_get_fileloc(imx_object *imx, int64_t key1, int64_t key2, imx_fileloc *out) {
    auto *tree = static_cast<bas_avl *>(imx->source->inline_map);
    if (!tree) return 0;
    ii_entry key{key1, key2, {}};
    auto *e = static_cast<ii_entry *>(zep_bas_avl_find(tree, &key));
    if (!e) return 0;
    *out = e->loc;
    return 1;
}

void zep_imx_src_ii_register(imx_object *imx, int64_t key1, int64_t key2, const imx_fileloc *loc) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    if (!src->inline_map) src->inline_map = zep_bas_avl_new(core, ii_compare, core);
    auto *tree = static_cast<bas_avl *>(src->inline_map);
    ii_entry key{key1, key2, *loc};
    // The first registration of a key pair wins; a later one is dropped before anything is
    // allocated.
    if (zep_bas_avl_find(tree, &key)) return;
    auto *e = static_cast<ii_entry *>(zep_bas_malloc_impl(core, sizeof(ii_entry), "zep_imx_src_ii_register"));
    *e = key;
    zep_bas_avl_insert(tree, e);
}

void zep_imx_src_imo_free(imx_object *imx) {
    imx_source *src = imx->source;
    if (src->memobjs) zep_bas_vtr_delete(static_cast<bas_vtr *>(src->memobjs));
    src->memobjs = nullptr;
    // The entries were allocated one by one in zep_imx_src_ii_register, so they are freed while
    // the tree can still be walked, and the tree goes after them. Clearing both pointers makes a
    // repeated call harmless.
    if (src->inline_map) {
        auto *tree = static_cast<bas_avl *>(src->inline_map);
        zep_bas_avl_foreach(tree, [](void *ctx, void *el) { zep_bas_free(static_cast<bas_core *>(ctx), el); });
        zep_bas_avl_delete(tree);
    }
    src->inline_map = nullptr;
}
