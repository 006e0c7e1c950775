// Pages of the content parser: nesting levels, resources by name, entering
// forms, patterns and transparency groups, and the adapters that let the
// parser read the import object's streams and talk to its source.
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_page.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"

namespace {

// The two token numbers below are compared with page->tok: tok_SCN lets a pattern be found by the
// instruction's last operand, tok_gs is the state required for entering a group's form.
constexpr pgx_token tok_SCN = 27;
constexpr pgx_token tok_gs = 55;

// Indexed by resource category, so the order must follow the category constants. "XObject" stands
// twice: two categories read the same sub-dictionary but keep a table each.
const char *const category_keys[PGX_RES_NCATEGORIES] = {"ColorSpace", "ExtGState", "Font",       "XObject",
                                                        "Pattern",    "Properties", "Shading", "XObject"};

int ctok(imx_object *imx) { return zep_imx_src_ctok(imx); }

// ---------------------------------------------------------------------------
// The parser's view of the import object

pgx_fileloc to_pgx(const imx_fileloc &l) {
    // fl_type packs the kind and the indirect flag into one integer; the parser's form keeps them
    // apart, the flag as 0 or 1. to_imx packs them again.
    return pgx_fileloc{l.fl_type & IMX_FL_TYPEMASK, (l.fl_type & IMX_FL_INDIRECT) ? 1 : 0, static_cast<long>(l.fl_id),
                       l.fl_offs};
}

imx_fileloc to_imx(const pgx_fileloc &l) {
    // The mask keeps stray bits of kind out of the flag, so only l.indirect decides whether
    // IMX_FL_INDIRECT is set.
    return imx_fileloc{(l.kind & IMX_FL_TYPEMASK) | (l.indirect ? IMX_FL_INDIRECT : 0), l.number, l.offset};
}

imx_object *imx_of(void *src) { return static_cast<imx_object *>(src); }

// Returns 0 and leaves *loc untouched when the source has no location for the key.
int src_ii_get(void *src, const pgx_ii_key *key, pgx_fileloc *loc) {
    imx_fileloc l;
    if (!zep_imx_src_ii_get_fileloc(imx_of(src), key->objnum, static_cast<int64_t>(key->offset), &l)) return 0;
    *loc = to_pgx(l);
    return 1;
}

void src_ii_register(void *src, const pgx_ii_key *key, const pgx_fileloc *loc) {
    const imx_fileloc l = to_imx(*loc);
    zep_imx_src_ii_register(imx_of(src), key->objnum, static_cast<int64_t>(key->offset), &l);
}

void src_add_imo(void *src, bas_bs *bytes, pgx_fileloc *loc) {
    imx_object *imx = imx_of(src);
    imx_fileloc l;
    // the bytes are the source's only once stored; before that they are ours
    bas_owner<bas_bs, zep_bas_bs_delete> owned{imx->core, bytes};
    zep_imx_src_add_imo(imx, bytes, &l);
    owned.release();
    *loc = to_pgx(l);
}

void src_error(void *src, int errnum, const char *text3, const char *text4) {
    zep_imx_error(imx_of(src), errnum, text3, text4);
}

const pgx_source_ops imx_source_ops = {src_ii_get, src_ii_register, src_add_imo, src_error};

long in_read(void *ctx, unsigned char *buf, size_t n) {
    // The stream's read takes an int, so a larger request is cut to INT_MAX instead of turning
    // negative in the cast; the caller gets fewer bytes than it asked for.
    const int size = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    return zep_imx_istr_read(static_cast<imx_istream *>(ctx), buf, size);
}
long in_curr_id(void *ctx) {
    const uint64_t id = zep_imx_istr_curr_id(static_cast<imx_istream *>(ctx));
    // An id that does not fit a long is given as -1 rather than as a wrapped number.
    return id > static_cast<uint64_t>(LONG_MAX) ? -1 : static_cast<long>(id);
}
void in_close(void *ctx) { zep_imx_istr_close(static_cast<imx_istream *>(ctx)); }

// Input over a stream's bytes kept by the page.
struct mem_input {
    // Kept so that mem_close can free the struct with nothing but the context pointer.
    bas_core *core;
    // Borrowed from the stream's record, which keeps the bytes until the page is deleted.
    const unsigned char *p;
    size_t n;
    size_t pos;
    long objnum;
};
long mem_read(void *ctx, unsigned char *buf, size_t n) {
    auto *m = static_cast<mem_input *>(ctx);
    // The smaller of the request and what is left. With 5000 bytes and requests of 4096 the reads
    // give 4096, 904 and then 0 for the end. pos never passes m->n, so the subtraction cannot
    // wrap.
    const size_t k = n < m->n - m->pos ? n : m->n - m->pos;
    if (k) std::memcpy(buf, m->p + m->pos, k);
    m->pos += k;
    return static_cast<long>(k);
}
long mem_curr_id(void *ctx) { return static_cast<mem_input *>(ctx)->objnum; }
// Frees the reading state only; the bytes stay with the stream's record for the next entry.
void mem_close(void *ctx) {
    auto *m = static_cast<mem_input *>(ctx);
    zep_bas_free(m->core, m);
}

// ---------------------------------------------------------------------------
// Parse context

void *pctx_new_hook(imx_object *imx) { return zep_pgx_pctx_new(imx); }
void pctx_delete_hook(void *pctx) { zep_pgx_pctx_delete(static_cast<pgx_pctx *>(pctx)); }

// Binds on first use. The delete hook serves as a type tag: only when it is ours may the untyped
// pctx be cast to pgx_pctx.
pgx_pctx *pctx_of(imx_object *imx) {
    if (!imx->pctx) zep_pgx_bind_imx(imx);
    ZEP_BAS_ASSERT(imx->core, imx->pctx && imx->pctx_delete == pctx_delete_hook);
    return static_cast<pgx_pctx *>(imx->pctx);
}

// ---------------------------------------------------------------------------
// Resources records

void descr_reclaim(void *item) {
    auto *d = static_cast<res_descr *>(item);
    d->name = nullptr;
    zep_imx_src_loc_reset(&d->loc);
}
// The context is the core that build_table hands to the vector; names are freed here because
// fill_table stores copies of them.
void descr_release(void *context, void *item) {
    auto *d = static_cast<res_descr *>(item);
    if (d->name) zep_bas_free(static_cast<bas_core *>(context), d->name);
    d->name = nullptr;
}
// Gives both the order of the sort in fill_table and that of the binary search in
// zep_pgx_page_goto_res; the two must agree.
int descr_compare(const void *a, const void *b) {
    return zep_bas_strcmp(static_cast<const res_descr *>(a)->name, static_cast<const res_descr *>(b)->name);
}
const bas_ced descr_ced = {sizeof(res_descr), descr_reclaim, descr_release, descr_compare};

pgx_resources *res_new(bas_core *core, const imx_fileloc &loc) {
    auto *r = static_cast<pgx_resources *>(zep_bas_calloc_impl(core, sizeof(pgx_resources), "pgx_resources"));
    r->loc = loc;
    // A null table means "not built yet", which is what makes zep_pgx_page_goto_res build it at
    // the first lookup in that category.
    for (int i = 0; i < PGX_RES_NCATEGORIES; ++i) {
        r->table[i] = nullptr;
        zep_imx_src_loc_reset(&r->catloc[i]);
    }
    return r;
}

void res_delete(bas_core *core, pgx_resources *r) {
    if (!r) return;
    for (bas_vtr *&t : r->table) {
        if (t) zep_bas_vtr_delete(t);
        t = nullptr;
    }
    zep_bas_free(core, r);
}

// Total order for both trees. The indirect flag is masked out, so it does not tell two locations
// apart, and locations of type 0 are all equal whatever their id: ids 5 and 9 with type 0 lead to
// the same record.
int loc_compare(const imx_fileloc &a, const imx_fileloc &b) {
    const int ta = a.fl_type & IMX_FL_TYPEMASK, tb = b.fl_type & IMX_FL_TYPEMASK;
    if (ta != tb) return ta < tb ? -1 : 1;
    if (ta == 0) return 0;
    if (a.fl_id != b.fl_id) return a.fl_id < b.fl_id ? -1 : 1;
    if (a.fl_offs != b.fl_offs) return a.fl_offs < b.fl_offs ? -1 : 1;
    return 0;
}
int record_compare(const void *a, const void *b) {
    return loc_compare(static_cast<const pgx_resources *>(a)->loc, static_cast<const pgx_resources *>(b)->loc);
}
void record_free(void *context, void *element) {
    res_delete(static_cast<bas_core *>(context), static_cast<pgx_resources *>(element));
}

// Says that the stream dictionary has no Subtype at all, as opposed to one the page does not
// handle, which is PGX_XOBJ_OTHER. The XObject functions turn it into a format error; entering a
// pattern does not look at it.
enum { SUBTYPE_MISSING = -2 };
// Sizes of the stream bytes a page keeps: per stream and in all.
constexpr uint64_t stream_cache_max = 256 * 1024;
// Room for 64 streams of the full 256 KiB; further ones are read from the source at each entry.
constexpr uint64_t page_cache_max = 16 * 1024 * 1024;

// What the page knows of a stream it entered or looked at.
struct stream_info {
    imx_fileloc loc;
    int subtype;           // pgx_xobj_type, or SUBTYPE_MISSING
    // When false, a form falls back on the resources of the level that draws it, while a pattern
    // is a format error.
    bool has_res;          // its own Resources entry
    imx_fileloc res;
    // Set before the attempt, so a stream that was too large or failed is not read through for
    // keeping a second time.
    bool tried;            // keeping its bytes was tried
    bas_bs *bytes;         // its decoded bytes, when kept
    long objnum;
    // Raised by enter_stream and lowered when zep_pgx_page_get_instr ends the level; while it is
    // not 0 the stream is not entered again.
    int active;            // levels reading it now
};
int stream_compare(const void *a, const void *b) {
    return loc_compare(static_cast<const stream_info *>(a)->loc, static_cast<const stream_info *>(b)->loc);
}
// The levels' parsers must be gone by now, since a mem_input points into these bytes.
void stream_free(void *context, void *element) {
    auto *core = static_cast<bas_core *>(context);
    auto *si = static_cast<stream_info *>(element);
    if (si->bytes) zep_bas_bs_delete(si->bytes);
    zep_bas_free(core, si);
}

// The location of the value at loc with references followed; invalid for
// none and for null.
imx_fileloc value_loc(imx_object *imx, const imx_fileloc *loc) {
    imx_fileloc out;
    zep_imx_src_loc_reset(&out);
    if (!loc || !zep_imx_src_loc_valid(loc)) return out;
    // This moves the source, so a caller that still needs the earlier position has to save it
    // first.
    zep_imx_src_set_loc(imx, loc);
    if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    if (ctok(imx) != IMX_TK_NULL) zep_imx_src_get_loc(imx, &out);
    return out;
}

// A prefix test, so "DefaultGray" and "DefaultRGB" both match. Such colour spaces are optional in
// PDF: their absence from a category or its table gives no warning.
bool is_default_name(const char *name) { return std::strncmp(name, "Default", 7) == 0; }

void warn_missing(bas_core *core, const char *name) { zep_bas_warn(core, PGX_E_RESOURCE_NOT_FOUND, name); }

// The caller's line goes into the message, as the only thing that tells the many uses of this
// error apart.
[[noreturn]] void format_error(imx_object *imx, int line) {
    zep_imx_error(imx, IMX_E_PDF_FORMAT_ERROR, "zx_page", zep_bas_errprintf(imx->core, "%d", line));
}

// Reads the category's sub-dictionary into its table: false when the
// Resources have no such entry (the empty table stays).
bool fill_table(imx_object *imx, pgx_resources *res, int category, bas_vtr *v) {
    bas_core *core = imx->core;
    zep_imx_src_set_loc(imx, &res->loc);
    // generators that append to a Resources dictionary repeat a category:
    // the page names what the last one holds
    if (!zep_bas_detail::imx_search_dict_last(imx, category_keys[category])) return false;
    if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    if (ctok(imx) != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    // Taken before the loop moves on, while the source still stands at the opening of the
    // dictionary.
    zep_imx_src_get_loc(imx, &res->catloc[category]);
    const bool logg1 = zep_bas_logg_is_enabled(core, 1, bas_lc_pgxpage);
    const bool logg5 = zep_bas_logg_is_enabled(core, 5, bas_lc_pgxpage);
    // Each round begins with k at a key and ends with k at the token behind its value, so the
    // closing token is seen only where a key could stand.
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_DICT_END;) {
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr, nullptr);
        const int index = zep_bas_vtr_size(v);
        // The slot is added before the value is known, so that the table owns the copied name if
        // reading the value raises an error; a null value takes the slot off again below.
        zep_bas_vtr_resize(v, index + 1);
        zep_bas_vtr_at(v, res_descr, index).name =
            zep_bas_strdup2(core, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
        k = zep_imx_src_ntok(imx);
        // A key with nothing behind it is an error, not an empty resource.
        if (k == IMX_TK_DICT_END || k == IMX_TK_EOF || k == IMX_TK_ILLEGAL)
            zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr, nullptr);
        imx_fileloc loc;
        zep_imx_src_loc_reset(&loc);
        if (k == IMX_TK_REF) {
            imx_fileloc after;
            // Following the reference leaves the dictionary, so the place behind it is saved in
            // after and restored below. The location stored is that of the target: two names for
            // one object get equal locations and later share one stream record.
            zep_imx_src_deref(imx, &after);
            if (ctok(imx) != IMX_TK_NULL) zep_imx_src_get_loc(imx, &loc);
            zep_imx_src_set_loc(imx, &after);
        } else if (k != IMX_TK_NULL) {
            // The location must be taken before the value is skipped, as skipping moves the source
            // behind it.
            zep_imx_src_get_loc(imx, &loc);
            zep_imx_src_skip_obj(imx, nullptr);
        } else {
            // Steps over the null; loc stays invalid and the entry is dropped below, as PDF treats
            // a null value like a missing key.
            zep_imx_src_ntok(imx);
        }
        res_descr &d = zep_bas_vtr_at(v, res_descr, index);
        if (!zep_imx_src_loc_valid(&loc)) {
            if (logg1) zep_bas_logg(core, "\t%a resource '%a' is null object\n", category_keys[category], d.name);
            // Shrinks back to the size before this key, so the next key reuses the index.
            zep_bas_vtr_resize(v, index);
        } else {
            d.loc = loc;
            if (logg5) {
                zep_bas_logg(core, "\t\t\tset resource '%a' with loc ", d.name);
                zep_imx_logg_loc(imx, &loc, nullptr, "\n");
            }
        }
        k = ctok(imx);
    }
    // The lookup is a binary search and needs the names in order; the dictionary may list them in
    // any.
    zep_bas_vtr_sort(v);
    return true;
}

// Builds the category's table; false (after the warning) when there is
// nothing to look in.
bool build_table(imx_object *imx, pgx_resources *res, int category, const char *name) {
    bas_core *core = imx->core;
    // No table is stored in this case, so each later lookup comes here again and warns for its own
    // name, "Default" names included.
    if (!zep_imx_src_loc_valid(&res->loc)) {
        zep_bas_logg_cond(core, 5, bas_lc_pgxpage, "\t\tno /Resources available\n");
        warn_missing(core, name);
        return false;
    }
    bas_vtr *v = zep_bas_vtr_new(core, &descr_ced, core, &vtr_dflt_parms);
    // Stored before it is filled: from here on the record owns the table, and an error in
    // fill_table cannot leak it.
    res->table[category] = v;
    bool found = false;
    // a malformed dictionary leaves an empty table: the error is reported once
    {
        // Runs only when fill_table raises. Half-read entries were never sorted and must not be
        // searched; with the table emptied, later lookups report the name as missing instead of
        // parsing the damage again.
        bas_scope_exit empty{[v] { zep_bas_vtr_resize(v, 0); }};
        found = fill_table(imx, res, category, v);
        empty.release();
    }
    // Only the first lookup in an absent category warns here; later ones find the empty table and
    // warn in zep_pgx_page_goto_res.
    if (!found && !is_default_name(name)) warn_missing(core, name);
    return found;
}

// ---------------------------------------------------------------------------
// Levels

pgx_level &current(pgx_page *page) {
    // The level is -1 before the contents are entered and after they have ended, so this may be
    // called only in between.
    ZEP_BAS_ASSERT(page->imx->core, page->level >= 0 && page->level < PGX_MAX_LEVELS);
    return page->levels[page->level];
}

pgx_prs *current_prs(pgx_page *page) {
    pgx_level &lv = current(page);
    ZEP_BAS_ASSERT(page->imx->core, lv.prs != nullptr);
    return lv.prs;
}

// PGX_E_NESTING_LIMIT when no further level may be entered: the depth limit,
// or the page's budgets of entries and of glyphs inside forms.
void check_room(pgx_page *page) {
    bas_core *core = page->imx->core;
    // level is an index from 0 and the new level would be level + 1. Were the limit 10, index 9
    // would be the last, and at level 9 nothing more could be entered.
    if (page->level >= PGX_MAX_LEVELS - 1) {
        // Noted before raising, so that refused_quietly can turn down the next attempts without an
        // error.
        page->depth_reported = true;
        zep_bas_raise(core, PGX_E_NESTING_LIMIT, static_cast<int>(PGX_MAX_LEVELS));
    }
    // Entries are counted over the whole page and do not go down when a level ends, so this limits
    // fan-out where the depth limit cannot.
    if (page->entries >= static_cast<uint64_t>(PGX_ENTRY_BUDGET)) {
        page->budget_spent = true;
        zep_bas_raise(core, PGX_E_NESTING_LIMIT, static_cast<int>(PGX_ENTRY_BUDGET));
    }
    if (page->form_glyphs >= static_cast<uint64_t>(PGX_FORM_GLYPH_BUDGET)) {
        page->budget_spent = true;
        zep_bas_raise(core, PGX_E_NESTING_LIMIT, static_cast<int>(PGX_FORM_GLYPH_BUDGET));
    }
}

// The record for resources at loc: the context's shared one, or the page's.
pgx_resources *find_res(pgx_page *page, const imx_fileloc &loc) {
    bas_core *core = page->imx->core;
    pgx_resources *shared = page->pctx->shared;
    // The shared record is not in the page's tree, so it must be asked for first and is not freed
    // with the page.
    if (shared && zep_imx_src_equ_loc(&shared->loc, &loc)) return shared;
    // Only loc is filled in, as record_compare reads nothing else of the key.
    pgx_resources key;
    key.loc = loc;
    if (auto *r = static_cast<pgx_resources *>(zep_bas_avl_find(page->records, &key))) return r;
    // Until the insertion has succeeded the record belongs to this guard; afterwards the tree owns
    // it and zep_pgx_page_delete frees it.
    bas_owner<pgx_resources, res_delete> r{core, res_new(core, loc)};
    zep_bas_avl_insert(page->records, r.get());
    return r.release();
}

// Pushes a level reading the input; the parser takes the input over, and
// on an error the input is closed.
void init_env(pgx_page *page, const pgx_input &input, pgx_resources *res, unsigned char origin) {
    bas_core *core = page->imx->core;
    pgx_prs *prs = nullptr;
    bool taken = false;
    {
        // Closing is done quietly so that a failure in it cannot replace the error already on its
        // way.
        bas_scope_exit close{[&] {
            if (!taken) zep_bas_run_quietly(core, [&] { input.close(input.ctx); });
        }};
        // The page's contents are entered at level -1 and are exempt from the limits.
        if (page->level >= 0) check_room(page);
        bool fill = false, stroke = false;
        if (page->level >= 0) {
            // The new parser starts with what the enclosing level knows about explicitly set
            // colour spaces, as a form inherits the graphics state of its caller.
            fill = zep_pgx_prs_get_explicit_fill_cs(page->levels[page->level].prs);
            stroke = zep_pgx_prs_get_explicit_stroke_cs(page->levels[page->level].prs);
        }
        if (page->nspare > 0) {
            prs = page->spare[page->nspare - 1];
            zep_pgx_prs_reuse(prs, &input, fill, stroke);
            // The spare is taken off the stack only after zep_pgx_prs_reuse succeeded; an error
            // leaves it there, still owned by the page.
            --page->nspare;
        } else {
            const pgx_source source = {core, page->imx, &imx_source_ops};
            prs = zep_pgx_prs_new(&source, &input, fill, stroke);
        }
        taken = true;
    }
    if (page->names_only) zep_pgx_prs_set_names_only(prs, true);
    const pgx_level parent =
        page->level >= 0 ? page->levels[page->level] : pgx_level{nullptr, nullptr, PGX_ORIGIN_CONTENTS, false, nullptr};
    // Counts nested entries only; the contents themselves cost nothing of the budget.
    if (page->level >= 0) ++page->entries;
    pgx_level &lv = page->levels[++page->level];
    lv.prs = prs;
    lv.res = res;
    // enter_stream fills this in after the push; it stays null for the page's contents.
    lv.stream = nullptr;
    lv.origin = parent.origin;
    lv.pattern_ancestor = parent.pattern_ancestor;
    // Works on the current level, so it must follow the increment and the copying of the parent's
    // origin.
    zep_pgx_page_origin_track(page, origin);
}

void enter_imx_stream(pgx_page *page, imx_istream *s, pgx_resources *res, unsigned char origin) {
    init_env(page, pgx_input{s, in_read, in_curr_id, in_close}, res, origin);
}

// The Subtype of the stream dictionary at the source.
int subtype_here(imx_object *imx) {
    // A successful search leaves the source at the value of Subtype, which the tokens below are
    // read from.
    if (ctok(imx) != IMX_TK_DICT_BEGIN || !zep_imx_src_search_dict(imx, "Subtype")) return SUBTYPE_MISSING;
    if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    if (ctok(imx) != IMX_TK_NAME) return PGX_XOBJ_OTHER;
    const char *s = zep_imx_src_sval(imx);
    if (std::strcmp(s, "Form") == 0) return PGX_XOBJ_FORM;
    if (std::strcmp(s, "Image") == 0) return PGX_XOBJ_IMAGE;
    return PGX_XOBJ_OTHER;
}

// What the page knows of the stream at loc (the value, references
// followed): its Subtype and Resources are read on the first visit.
stream_info *stream_at(pgx_page *page, const imx_fileloc &loc) {
    imx_object *imx = page->imx;
    bas_core *core = imx->core;
    // Only loc is set, the one field stream_compare reads.
    stream_info key;
    key.loc = loc;
    if (auto *si = static_cast<stream_info *>(zep_bas_avl_find(page->streams, &key))) return si;
    stream_info info{};
    info.loc = loc;
    zep_imx_src_loc_reset(&info.res);
    zep_imx_src_set_loc(imx, &loc);
    info.subtype = subtype_here(imx);
    // The search for Subtype has moved the source, so it goes back to the start of the dictionary.
    zep_imx_src_set_loc(imx, &loc);
    if (ctok(imx) == IMX_TK_DICT_BEGIN && zep_imx_src_search_dict(imx, "Resources")) {
        if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
        // A null Resources entry counts as none, and has_res stays false.
        if (ctok(imx) != IMX_TK_NULL) {
            zep_imx_src_get_loc(imx, &info.res);
            info.has_res = true;
        }
    }
    auto *si = static_cast<stream_info *>(zep_bas_malloc_impl(core, sizeof(stream_info), "pgx_stream_info"));
    *si = info;
    bas_mem<stream_info> owned{core, si};
    // The tree holds the pointer, so the record keeps its address until the page is deleted;
    // levels rely on that when they store it.
    zep_bas_avl_insert(page->streams, si);
    return owned.release();
}

// Reads the whole stream into the page's keeping when it is small enough;
// false (the stream spent) when it is not or cannot be read.
bool keep_bytes(pgx_page *page, stream_info *si, imx_istream *s) {
    bas_core *core = page->imx->core;
    bas_owner<bas_bs, zep_bas_bs_delete> owned{core, zep_bas_bs_new(core)};
    bas_bs *bytes = owned.get();
    bool fits = true;
    // An error while reading is caught and only makes the result false. The caller opens the
    // stream anew, and the parser then meets the error in its place among the instructions.
    const bool failed = zep_bas_try(core, [&] {
        unsigned char buf[4096];
        for (;;) {
            const int n = zep_imx_istr_read(s, buf, static_cast<int>(sizeof buf));
            if (n <= 0) {
                fits = n == 0;  // a part boundary: not a single stream
                break;
            }
            const uint64_t have = zep_bas_bs_length(bytes);
            // Checked before writing, so neither limit is ever passed. With 258048 bytes kept,
            // 4096 more make exactly 262144 and still fit; a single byte after that does not.
            if (have + static_cast<uint64_t>(n) > stream_cache_max ||
                page->cached_bytes + have + static_cast<uint64_t>(n) > page_cache_max) {
                fits = false;
                break;
            }
            zep_bas_bs_write(bytes, buf, static_cast<size_t>(n));
        }
    });
    if (failed || !fits) return false;
    si->bytes = owned.release();
    // Asked for while the stream is still open, because mem_curr_id has to give the same number
    // after it is closed.
    si->objnum = in_curr_id(s);
    page->cached_bytes += zep_bas_bs_length(bytes);
    return true;
}

// Enters the stream at si with the given resources: false when it cannot
// be opened.
// A form or pattern that is being read already would draw itself without
// end: it is not entered again (a warning).
// Entries refused quietly once the page reported its limit: forms that fan
// out past it try millions, and one error each would cost seconds.
bool refused_quietly(const pgx_page *page) {
    // A spent budget holds for the rest of the page. The depth flag counts only at the deepest
    // level, so once that level ends, forms can be entered again.
    return page->budget_spent || (page->depth_reported && page->level >= PGX_MAX_LEVELS - 1);
}

// Records are found by location, so one form under two names is recognised, and so is a longer
// circle: with A drawing B and B drawing A, A is still active when B asks for it.
bool draws_itself(pgx_page *page, const stream_info *si) {
    if (si->active == 0) return false;
    zep_bas_warn(page->imx->core, PGX_E_RECURSIVE_XOBJECT,
                 static_cast<long long>(zep_imx_src_loc_get_id(page->imx, &si->loc)));
    return true;
}

bool enter_stream_level(pgx_page *page, stream_info *si, const imx_fileloc &resources, unsigned char origin);

bool enter_stream(pgx_page *page, stream_info *si, const imx_fileloc &resources, unsigned char origin) {
    // Compared after the entry so that the stream is recorded, and active raised, only for a level
    // really pushed; each raise then has its one decrement in zep_pgx_page_get_instr.
    const int before = page->level;
    if (!enter_stream_level(page, si, resources, origin)) return false;
    if (page->level > before) {
        page->levels[page->level].stream = si;
        ++si->active;
    }
    return true;
}

bool enter_stream_level(pgx_page *page, stream_info *si, const imx_fileloc &resources, unsigned char origin) {
    imx_object *imx = page->imx;
    bas_core *core = imx->core;
    // init_env checks again, but doing it here first means that an entry over the limit neither
    // opens nor reads the stream.
    check_room(page);
    pgx_resources *res = find_res(page, resources);
    if (!si->bytes) {
        zep_imx_src_set_loc(imx, &si->loc);
        imx_istream *s = zep_imx_istr_open(imx, 0);
        if (!s) return false;
        // An earlier attempt to keep the bytes came to nothing, so the parser reads straight from
        // the source.
        if (si->tried) {
            enter_imx_stream(page, s, res, origin);
            return true;
        }
        // Set before reading: even if an error leaves this function, the next entry does not try
        // again.
        si->tried = true;
        imx_istream_guard owned{s};
        const bool kept = keep_bytes(page, si, s);
        zep_imx_istr_close(owned.release());
        if (!kept) {
            // too large, or an error the parser is to report where it lies
            zep_imx_src_set_loc(imx, &si->loc);
            s = zep_imx_istr_open(imx, 0);
            if (!s) return false;
            enter_imx_stream(page, s, res, origin);
            return true;
        }
    }
    // Owned by the input from the next call on: mem_close frees it, also when init_env fails and
    // closes the input.
    auto *m = static_cast<mem_input *>(zep_bas_malloc_impl(core, sizeof(mem_input), "pgx_mem_input"));
    *m = mem_input{core, reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(si->bytes)),
                   zep_bas_bs_length(si->bytes), 0, si->objnum};
    init_env(page, pgx_input{m, mem_read, mem_curr_id, mem_close}, res, origin);
    return true;
}

// Called after the push, so the number logged is that of the new level.
void logg_enter(pgx_page *page, const char *what) {
    zep_bas_logg_cond(page->imx->core, 1, bas_lc_pgxpage, "\tenter %s (level %d)\n", what, page->level);
}

}  // namespace

// ---------------------------------------------------------------------------

pgx_pctx *zep_pgx_pctx_new(imx_object *imx) {
    bas_core *core = imx->core;
    auto *p = static_cast<pgx_pctx *>(zep_bas_calloc_impl(core, sizeof(pgx_pctx), "zep_pgx_pctx_new"));
    p->core = core;
    p->shared = nullptr;
    return p;
}

void zep_pgx_pctx_delete(pgx_pctx *pctx) {
    if (!pctx) return;
    bas_core *core = pctx->core;
    // The shared record and its tables outlive single pages and go only with the context.
    res_delete(core, pctx->shared);
    zep_bas_free(core, pctx);
}

void zep_pgx_bind_imx(imx_object *imx) {
    imx->pctx_new = pctx_new_hook;
    imx->pctx_delete = pctx_delete_hook;
    // The hooks are set in any case, but the context is made only when a source is open and none
    // exists, so binding twice keeps the first one.
    if (imx->source && !imx->pctx) imx->pctx = zep_pgx_pctx_new(imx);
}

pgx_page *zep_pgx_contents_new(imx_object *imx, const imx_fileloc *contents, const imx_fileloc *resources) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, imx->source != nullptr);
    pgx_pctx *pctx = pctx_of(imx);
    int unsupported = 0;
    imx_istream *in = nullptr;
    // contents whose stream cannot be opened (damaged filter parameters such
    // as a predictor's /Colors, an unknown crypt filter) leave the page
    // without content, with a warning, as damage met while reading does; a
    // repair that failed on the way dropped the page records the callers
    // hold, and passes on
    const uint64_t records = imx->page_tree_gen;
    if (contents && zep_bas_try(core, [&] { in = zep_imx_istr_contents(imx, contents, &unsupported, 1); })) {
        if (imx->page_tree_gen != records) zep_bas_rethrow(core);
        // The caught error is first reported as a warning, then the error number is cleared and
        // the source brought back to a usable state; reporting has to come before the clearing.
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        zep_bas_init_errnum(core);
        zep_imx_src_recover(imx);
        in = nullptr;
        // Cleared so that a failure already reported as a warning is not raised again below as an
        // unsupported filter.
        unsupported = 0;
    }
    if (!in) {
        // Reached when opening gave no stream without raising an error. An unsupported filter is
        // an error; otherwise null means a page without content.
        if (unsupported) zep_bas_raise(core, PGX_E_UNSUPPORTED_FILTER);
        return nullptr;
    }
    pgx_page *page = nullptr;
    imx_fileloc resloc;
    zep_imx_src_loc_reset(&resloc);
    // Covers everything up to the release below. The page may be null or half built here, which
    // zep_pgx_page_delete copes with: it accepts null, missing trees and a level of -1.
    bas_scope_exit drop{[&] {
        if (in) zep_bas_run_quietly(core, [&] { zep_imx_istr_close(in); });
        zep_bas_run_quietly(core, [&] { zep_pgx_page_delete(page); });
    }};
    {
        resloc = value_loc(imx, resources);
        page = static_cast<pgx_page *>(zep_bas_calloc_impl(core, sizeof(pgx_page), "zep_pgx_contents_new"));
        page->imx = imx;
        page->pctx = pctx;
        page->tok = -1;
        // Nothing entered yet; init_env raises it to 0 for the contents.
        page->level = -1;
        page->records = zep_bas_avl_new(core, record_compare, core);
        page->streams = zep_bas_avl_new(core, stream_compare, core);
        // The first page opened gives the context its shared record. Later pages whose resources
        // lie at the same location find it through find_res and use the tables already built.
        if (!pctx->shared) pctx->shared = res_new(core, resloc);
        pgx_resources *res = find_res(page, resloc);
        // Remembered apart from the levels, because lookups may still come after level 0 has
        // ended.
        page->bottom_res = res;
        // From this call on init_env closes the stream on an error; emptying in keeps the guard
        // above from closing it a second time.
        enter_imx_stream(page, std::exchange(in, nullptr), res, PGX_ORIGIN_CONTENTS);
    }
    drop.release();
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_pgxpage)) {
        zep_imx_logg_loc(imx, contents, "\tpgx_contents_new: contents {", "} ");
        zep_imx_logg_loc(imx, &resloc, "resources {", "}: ");
        zep_bas_logg(core, "returns pgx_page %p\n", static_cast<void *>(page));
    }
    return page;
}

pgx_page *zep_pgx_page_new(imx_object *imx, const imx_page *pg) {
    ZEP_BAS_ASSERT(imx->core, pg != nullptr);
    // copies: a repair that fails while the contents are opened drops the record
    const imx_fileloc contents = pg->contents_loc, resources = pg->resources_loc;
    const int pagenum = pg->pagenum;
    pgx_page *page = zep_pgx_contents_new(imx, &contents, &resources);
    zep_bas_logg_cond(imx->core, 1, bas_lc_pgxpage, "\tpgx_page_new: opening pageno=%d, returns pgx_page %p\n",
                      pagenum, static_cast<void *>(page));
    return page;
}

void zep_pgx_page_delete(pgx_page *page) {
    if (!page) return;
    bas_core *core = page->imx->core;
    zep_bas_logg_cond(core, 1, bas_lc_pgxpage, "\tpgx_page_delete: closing pgx_page %p\n", static_cast<void *>(page));
    // Parsers go before the stream records, since their inputs may still point into the bytes
    // those records keep.
    for (int l = page->level; l >= 0; --l) zep_pgx_prs_delete(page->levels[l].prs);
    for (int i = 0; i < page->nspare; ++i) zep_pgx_prs_delete(page->spare[i]);
    if (page->records) {
        // The elements are freed first, as deleting the tree comes after and would lose the way to
        // them.
        zep_bas_avl_foreach(page->records, record_free);
        zep_bas_avl_delete(page->records);
    }
    if (page->streams) {
        zep_bas_avl_foreach(page->streams, stream_free);
        zep_bas_avl_delete(page->streams);
    }
    zep_bas_free(core, page);
}

pgx_token zep_pgx_page_get_instr(pgx_page *page) {
    bas_core *core = page->imx->core;
    pgx_prs *prs = current_prs(page);
    pgx_token t = PGX_TOK_EOF;
    for (;;) {
        // zep_bas_try gives true when an error was caught, so a cleanly read instruction or end
        // leaves the loop at once.
        if (!zep_bas_try(core, [&] { t = zep_pgx_prs_get_instr(prs); })) break;
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        // the instruction is dropped and reading goes on behind it; an error
        // that leaves the input where the last one did (a stream that cannot
        // be read further) ends the level
        const long obj = prs->scn->objnum;
        const uint64_t pos = zep_pgx_scn_position(prs->scn);
        // Two failures in a row at the same place end the level. After an error at position 120,
        // another at 120 gives the end, while one at 135 is noted in its turn and reading goes on.
        if (page->err_pending && page->err_obj == obj && page->err_pos == pos) {
            t = PGX_TOK_EOF;
            break;
        }
        page->err_pending = true;
        page->err_obj = obj;
        page->err_pos = pos;
    }
    // Any success clears the mark, so only failures with no instruction between them are compared.
    page->err_pending = false;
    if (t != PGX_TOK_EOF) return page->tok = t;
    // Must be read before the parser is recycled for reuse by a later level.
    const bool implicit = zep_pgx_prs_get_implicit_cs(prs);
    zep_pgx_prs_recycle(prs);
    if (page->nspare < PGX_MAX_LEVELS)
        page->spare[page->nspare++] = prs;
    else
        zep_pgx_prs_delete(prs);
    // The stream may be entered again from now on; the contents have no record and skip this.
    if (auto *si = static_cast<stream_info *>(page->levels[page->level].stream)) --si->active;
    page->levels[page->level] = pgx_level{nullptr, nullptr, PGX_ORIGIN_CONTENTS, false, nullptr};
    const int ended = page->level--;
    // The contents have ended and level is -1: the flag has no parent to go to and stays with the
    // page. This function must not be called again, as current_prs asserts a level.
    if (ended == 0) {
        page->implicit_cs = page->implicit_cs || implicit;
        return page->tok = PGX_TOK_EOF;
    }
    // What a nested level found out about implicit colour spaces passes to the level that drew it,
    // and so step by step down to the page.
    zep_pgx_prs_propagate_implicit_cs(page->levels[page->level].prs, implicit);
    zep_bas_logg_cond(core, 1, bas_lc_pgxpage, "\tend of XObject/Pattern (level %d)\n", ended);
    return page->tok = PGX_TOK_LEVEL_END;
}

// Covers the levels already open; init_env applies the flag to those entered later, whether their
// parser is new or a spare.
void zep_pgx_page_set_names_only(pgx_page *page) {
    page->names_only = true;
    for (int l = 0; l <= page->level; ++l)
        if (page->levels[l].prs) zep_pgx_prs_set_names_only(page->levels[l].prs, true);
}

// These accessors answer for the current level's last instruction. Entering a form or pattern puts
// another parser on top, so operands still needed must be fetched before that.
int zep_pgx_page_argc(pgx_page *page) { return zep_pgx_prs_argc(current_prs(page)); }
pgx_token zep_pgx_page_type(pgx_page *page, int i) { return zep_pgx_prs_type(current_prs(page), i); }
int zep_pgx_page_ival(pgx_page *page, int i) { return zep_pgx_prs_ival(current_prs(page), i); }
double zep_pgx_page_rval(pgx_page *page, int i) { return zep_pgx_prs_rval(current_prs(page), i); }
bas_bs *zep_pgx_page_sval(pgx_page *page, int i) { return zep_pgx_prs_sval(current_prs(page), i); }
const char *zep_pgx_page_cptr(pgx_page *page, int i) { return zep_pgx_prs_cptr(current_prs(page), i); }
imx_fileloc zep_pgx_page_locval(pgx_page *page, int i) { return to_imx(*zep_pgx_prs_locval(current_prs(page), i)); }
pgx_scn *zep_pgx_page_scanner(pgx_page *page) { return zep_pgx_prs_scanner(current_prs(page)); }

// Success leaves the source at the resource's value and returns its index in the table; callers
// rely on that position. -1 means not found.
int zep_pgx_page_goto_res(pgx_page *page, int category, const char *name) {
    imx_object *imx = page->imx;
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, category >= 0 && category < PGX_RES_NCATEGORIES && name != nullptr);
    zep_bas_logg_cond(core, 5, bas_lc_pgxpage, "\t\tsearch for %a resource '%a'\n", category_keys[category], name);
    // after the content has ended (a colour space asked for at the finish,
    // as the implicit DeviceGray's default) the page's own resources answer
    pgx_resources *res = page->level >= 0 ? current(page).res : page->bottom_res;
    if (!res) return -1;
    if (!res->table[category] && !build_table(imx, res, category, name)) return -1;
    // The cast is harmless because descr_compare only reads the name, and the key is never put
    // into a table.
    res_descr key{const_cast<char *>(name), {}};
    const int i = zep_bas_vtr_bsearch(res->table[category], &key);
    if (i < 0) {
        if (!is_default_name(name)) warn_missing(core, name);
        return -1;
    }
    const res_descr &d = zep_bas_vtr_at(res->table[category], res_descr, i);
    zep_imx_src_set_loc(imx, &d.loc);
    if (zep_bas_logg_is_enabled(core, 5, bas_lc_pgxpage)) {
        zep_bas_logg(core, "\t\tfound in resource table at %d with loc ", i);
        zep_imx_logg_loc(imx, &d.loc, nullptr, "\n");
    }
    return i;
}

int zep_pgx_page_get_xobj_type(pgx_page *page) {
    imx_object *imx = page->imx;
    ZEP_BAS_ASSERT(imx->core, page->level >= 0 && page->tok == PGX_TOK_Do);
    if (zep_pgx_page_goto_res(page, PGX_RES_DO_XOBJECT, zep_pgx_page_cptr(page, 0)) < 0) return PGX_XOBJ_OTHER;
    imx_fileloc loc;
    zep_imx_src_get_loc(imx, &loc);
    // The record is kept, so asking for the type and then entering the form reads the dictionary
    // once. As a known stream is not looked at again, the source's position afterwards is not to
    // be relied on.
    const int type = stream_at(page, loc)->subtype;
    if (type == SUBTYPE_MISSING) format_error(imx, __LINE__);
    return type;
}

// Takes the XObject given, or without one the operand of the current Do. Only PGX_XOBJ_FORM means
// that a level was pushed; the other results leave the page at the same level.
int zep_pgx_page_enter_xobj(pgx_page *page, const imx_fileloc *xobj, imx_fileloc *out) {
    imx_object *imx = page->imx;
    ZEP_BAS_ASSERT(imx->core, page->level >= 0);
    imx_fileloc loc;
    if (xobj) {
        loc = value_loc(imx, xobj);
        if (!zep_imx_src_loc_valid(&loc)) return PGX_XOBJ_OTHER;
    } else {
        ZEP_BAS_ASSERT(imx->core, page->tok == PGX_TOK_Do);
        if (zep_pgx_page_goto_res(page, PGX_RES_DO_XOBJECT, zep_pgx_page_cptr(page, 0)) < 0) return PGX_XOBJ_OTHER;
        zep_imx_src_get_loc(imx, &loc);
    }
    // Written before the Subtype is examined, so the caller gets the location of images too; on
    // the earlier returns it stays untouched.
    if (out) *out = loc;
    stream_info *si = stream_at(page, loc);
    if (si->subtype == SUBTYPE_MISSING) format_error(imx, __LINE__);
    if (si->subtype != PGX_XOBJ_FORM) return si->subtype;
    // once the page's budget of entries is reported, a form costs no error
    // each (a fan-out of forms tries millions)
    if (refused_quietly(page) || draws_itself(page, si)) return PGX_XOBJ_OTHER;
    // A form without its own entry gets the location of the current level's resources, for which
    // find_res returns the record already in use, tables included.
    const imx_fileloc resources = si->has_res ? si->res : current(page).res->loc;
    if (!enter_stream(page, si, resources, current(page).origin)) return PGX_XOBJ_UNOPENED;
    logg_enter(page, "Form XObject");
    return PGX_XOBJ_FORM;
}

// The caller must have left the source at the group's form or at a reference to it; no name is
// looked up here.
int zep_pgx_page_enter_gstate_form_xobj(pgx_page *page) {
    imx_object *imx = page->imx;
    ZEP_BAS_ASSERT(imx->core, page->level >= 0 && page->tok == tok_gs);
    if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
    imx_fileloc loc;
    zep_imx_src_get_loc(imx, &loc);
    stream_info *si = stream_at(page, loc);
    // Stricter than for Do: whatever is not a form, a missing Subtype included, is a format error.
    if (si->subtype != PGX_XOBJ_FORM) format_error(imx, __LINE__);
    if (refused_quietly(page) || draws_itself(page, si)) return PGX_XOBJ_OTHER;
    const imx_fileloc resources = si->has_res ? si->res : current(page).res->loc;
    if (!enter_stream(page, si, resources, PGX_ORIGIN_GROUP)) return PGX_XOBJ_UNOPENED;
    logg_enter(page, "Transparency Group Form XObject");
    return PGX_XOBJ_FORM;
}

void zep_pgx_page_enter_pattern(pgx_page *page, const imx_fileloc *location) {
    imx_object *imx = page->imx;
    ZEP_BAS_ASSERT(imx->core, page->level >= 0);
    imx_fileloc loc;
    if (page->tok == PGX_TOK_scn || page->tok == tok_SCN) {
        const int n = zep_pgx_page_argc(page);
        // The pattern's name comes last, behind any colour components: for "0.5 0.2 /P1 scn" n is
        // 3 and the name is operand 2.
        if (n == 0 || zep_pgx_page_type(page, n - 1) != PGX_TOK_NAME) format_error(imx, __LINE__);
        if (zep_pgx_page_goto_res(page, PGX_RES_PATTERN, zep_pgx_page_cptr(page, n - 1)) < 0)
            format_error(imx, __LINE__);
        if (ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
        zep_imx_src_get_loc(imx, &loc);
    } else {
        // After any other instruction the caller has to say where the pattern lies.
        loc = value_loc(imx, location);
        if (!zep_imx_src_loc_valid(&loc)) format_error(imx, __LINE__);
    }
    stream_info *si = stream_at(page, loc);
    // Unlike a form, a pattern does not borrow the resources of the level that uses it.
    if (!si->has_res) format_error(imx, __LINE__);
    // Returns without a new level, so the next instruction still comes from the level that was
    // current.
    if (refused_quietly(page) || draws_itself(page, si)) return;
    if (enter_stream(page, si, si->res, PGX_ORIGIN_PATTERN)) logg_enter(page, "pattern");
}

// Joins what ended contents left on the page with what the current level's parser knows. Levels
// below it are not asked; they learn of it when the current one ends.
bool zep_pgx_page_get_implicit_cs(const pgx_page *page) {
    if (page->implicit_cs) return true;
    return page->level >= 0 && page->levels[page->level].prs &&
           zep_pgx_prs_get_implicit_cs(page->levels[page->level].prs);
}

// Both places the getter looks at must be cleared, or it would go on reporting the old state.
void zep_pgx_page_unset_implicit_cs(pgx_page *page) {
    page->implicit_cs = false;
    if (page->level >= 0 && page->levels[page->level].prs)
        zep_pgx_prs_unset_implicit_cs(page->levels[page->level].prs);
}

void zep_pgx_page_origin_track(pgx_page *page, int kind) {
    pgx_level &lv = current(page);
    ZEP_BAS_ASSERT(page->imx->core, kind >= PGX_ORIGIN_CONTENTS && kind <= PGX_ORIGIN_GROUP);
    // The first origin other than contents stays for everything nested inside. A group within a
    // pattern keeps the pattern's origin; a pattern within a group keeps the group's, and only
    // pattern_ancestor tells of the pattern.
    if (lv.origin == PGX_ORIGIN_CONTENTS) lv.origin = static_cast<unsigned char>(kind);
    if (kind == PGX_ORIGIN_PATTERN) lv.pattern_ancestor = true;
}

int zep_pgx_page_origin_get(const pgx_page *page) {
    // Before and after the contents there is no level to ask, and the answer is that of plain
    // contents.
    if (page->level < 0) return PGX_ORIGIN_CONTENTS;
    return page->levels[page->level].origin;
}

bool zep_pgx_page_origin_get_pattern_ancestor(const pgx_page *page) {
    return page->level >= 0 && page->levels[page->level].pattern_ancestor;
}
