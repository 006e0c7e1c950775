// The content loop of a page and the document's indexed colour tables.
#include "engine/zep_loop.h"

#include <cmath>
#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_snip.h"
#include "images/ip_image.h"
#include "fonts/fnt_font.h"
#include "opath/opx_opath.h"
#include "opath/opx_res.h"
#include "opath/opx_resmgr.h"
#include "pageparser/pgx_scan.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_transp.h"

// ---------------------------------------------------------------------------
// Colour tables: a hash of each table's entries with a chain of equal keys
// from the newest, so a lookup walks exactly the entries the backward search
// would compare equal, in the same order.

struct zep_tcol_index {
    // Runs a page's content instruction by instruction and keeps hash indexes over a document's
    // colour tables. run_content_loop calls zep_get_item until it returns 0; each round first
    // hands out pending glyphs, then reads an instruction, shows it to the resource walk, filters
    // it by engine and layer visibility, and dispatches it. The handlers share pg->loop and track
    // the instruction in the graphics state, and forms, patterns and annotations are entered as
    // further content. An error in one instruction becomes a warning. The colour inserts bring
    // their index up to date before each lookup.
    bas_core *core;
    bas_vtr *table;   // the table indexed; another table drops the index
    int indexed;      // entries of table taken in so far
    int *slots;       // entry index of a chain head, -1 free
    int nslots;       // power of two
    int *prev;        // previous entry with the same key, -1 none
    // Entries prev has room for, not the number in use.
    int nprev;
};

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

uint64_t dbits(double v) {
    // color_key_equal compares with ==, under which -0 and 0 match, so both must give the same
    // bits or equal colours would end up in different chains.
    if (v == 0) v = 0;  // -0 equals 0
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Key of a colour without its colour-space id, which a lookup may fill.
uint64_t color_hash(const pgx_color &c) {
    // Cutting kind to 16 bits can at worst give unequal colours the same hash; find_slot still
    // compares the full keys.
    uint64_t h = mix(static_cast<uint64_t>(static_cast<uint16_t>(c.kind)), static_cast<uint64_t>(c.pattid));
    for (double v : c.comp) h = mix(h, dbits(v));
    return h;
}

bool color_key_equal(const pgx_color &a, const pgx_color &b) {
    if (a.kind != b.kind || a.pattid != b.pattid) return false;
    // A NaN component matches nothing, not even itself, so a colour with one gets a new entry on
    // every insert.
    for (int i = 0; i < PGX_MAX_COLOR_COMPONENTS; ++i)
        if (!(a.comp[i] == b.comp[i])) return false;
    return true;
}

// Bit 16 holds glyph_procedure, just above the 16 bits of fill, so the two cannot overlap: fill 3
// with the flag set gives 0x10003, and fill -1 without it 0xffff.
uint64_t tcol_hash(const pgx_text_color &t) {
    return mix(mix(static_cast<uint64_t>(static_cast<uint16_t>(t.render_mode)), static_cast<uint64_t>(static_cast<uint16_t>(t.stroke))),
               static_cast<uint64_t>(static_cast<uint16_t>(t.fill)) | (t.glyph_procedure ? 1ull << 16 : 0));
}

bool tcol_equal(const pgx_text_color &a, const pgx_text_color &b) {
    return a.render_mode == b.render_mode && a.stroke == b.stroke && a.fill == b.fill &&
           a.glyph_procedure == b.glyph_procedure;
}

// The zeroed memory means no slots, no prev and nothing indexed, so the first catch_up allocates
// and takes in the whole table.
zep_tcol_index *index_new(bas_core *core, bas_vtr *table) {
    auto *x = static_cast<zep_tcol_index *>(zep_bas_calloc_impl(core, sizeof(zep_tcol_index), "tcol_index"));
    x->core = core;
    x->table = table;
    return x;
}

// Frees the index alone; the table is not owned by it. The struct goes last because the other two
// calls read core from it.
void index_free(zep_tcol_index *x) noexcept {
    if (!x) return;
    zep_bas_free(x->core, x->slots);
    zep_bas_free(x->core, x->prev);
    zep_bas_free(x->core, x);
}

// Operations on a zep_tcol_index; all lasting state is in x, so one of these can be made for each
// call. Slots are probed linearly, and a slot is never freed singly, only all together, so a free
// slot reliably ends a probe. Hash and Eq must agree: items equal under Eq need equal hashes.
template <class T, class Hash, class Eq>
struct chain_index {
    zep_tcol_index *x;
    Hash hash;
    Eq eq;

    const T &at(int i) const { return zep_bas_vtr_at(x->table, T, i); }

    // slot of the chain whose key equals item, or the free slot for it
    int find_slot(const T &item) const {
        // Works because nslots is a power of two: 64 slots give the mask 63. With no slots yet it
        // would be no valid mask, so catch_up has to run before the first lookup.
        const uint64_t mask = static_cast<uint64_t>(x->nslots - 1);
        // The loop has no bound of its own. It ends because grow_slots keeps at least half of the
        // slots free.
        for (uint64_t s = hash(item) & mask;; s = (s + 1) & mask) {
            const int head = x->slots[s];
            if (head < 0 || eq(at(head), item)) return static_cast<int>(s);
        }
    }

    void grow_slots(int need) {
        bas_core *core = x->core;
        // At most half of the slots may be taken: 32 entries fit 64 slots, while 33 need 66 and so
        // double the array to 128.
        if (need * 2 <= x->nslots) return;
        int n = x->nslots ? x->nslots : 64;
        while (n < need * 2) {
            // Keeps n at or below 2^29, so the doubling cannot overflow an int.
            ZEP_BAS_ASSERT(core, n < (1 << 29));
            n *= 2;
        }
        zep_bas_free(core, x->slots);
        x->slots = static_cast<int *>(zep_bas_malloc_impl(core, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(int), "tcol_index"), "tcol_index"));
        x->nslots = n;
        for (int i = 0; i < n; ++i) x->slots[i] = -1;
        // the chains are rebuilt from the entries
        const int upto = x->indexed;
        // Entries are added again from the oldest on, so that the newest of equal ones ends up as
        // the chain head, as before the growth.
        x->indexed = 0;
        for (int i = 0; i < upto; ++i) add(i);
    }

    // Puts entry i at the head of its chain. Entries must come in ascending order, because indexed
    // is set to i + 1 and the head counts as the newest. If entries 2 and 5 are equal, the slot
    // goes from 2 to 5 and prev[5] becomes 2.
    void add(int i) {
        if (i >= x->nprev) {
            bas_core *core = x->core;
            int n = x->nprev ? x->nprev : 64;
            while (n <= i) {
                ZEP_BAS_ASSERT(core, n < (1 << 29));
                n *= 2;
            }
            x->prev = static_cast<int *>(zep_bas_realloc_impl(core, x->prev, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(int), "tcol_index"), "tcol_index"));
            x->nprev = n;
        }
        const int s = find_slot(at(i));
        // A free slot holds -1, which here becomes the end mark of the new chain.
        x->prev[i] = x->slots[s];
        x->slots[s] = i;
        x->indexed = i + 1;
    }

    // entries changed in place: all are indexed again at the next catch_up
    void reset() {
        x->indexed = 0;
        for (int i = 0; i < x->nslots; ++i) x->slots[i] = -1;
    }

    // Brings the index level with the table by its size alone. An entry whose key was changed in
    // place goes unnoticed, so whoever changes one has to call reset.
    void catch_up() {
        const int size = zep_bas_vtr_size(x->table);
        if (size < x->indexed) {  // shrunk behind the index
            x->indexed = 0;
            for (int i = 0; i < x->nslots; ++i) x->slots[i] = -1;
        }
        // The extra one makes an empty table allocate its 64 slots too, so that find_slot has
        // something to probe.
        grow_slots(size + 1);
        while (x->indexed < size) add(x->indexed);
    }
};

// The document's colour index is keyed by the colour and its colour-space
// id, every id below 0 (unknown) counting as one: one colour in many colour
// spaces would otherwise make one chain walked on every lookup.
int64_t csid_key(int csid) { return csid < 0 ? -1 : csid; }
// Has to use csid_key just as color_eq does: ids -1 and -5 compare equal there and so must hash
// alike here.
struct color_hasher {
    uint64_t operator()(const pgx_color &c) const {
        return mix(color_hash(c), static_cast<uint64_t>(csid_key(c.csid)));
    }
};
struct color_eq {
    bool operator()(const pgx_color &a, const pgx_color &b) const {
        return color_key_equal(a, b) && csid_key(a.csid) == csid_key(b.csid);
    }
};
struct tcol_hasher {
    uint64_t operator()(const pgx_text_color &t) const { return tcol_hash(t); }
};
struct tcol_eq {
    bool operator()(const pgx_text_color &a, const pgx_text_color &b) const { return tcol_equal(a, b); }
};

// A linear search through the open documents. Null sends zep_tcol_insert_color to its unindexed
// search.
zep_document_slot *doc_of_table(ZEP *p, bas_vtr *table) {
    for (int i = 0; p->docs && i < p->docs_capacity; ++i) {
        zep_document_slot *d = p->docs[i];
        if (d && d->imx && d->pgx && d->pgx->colors == table) return d;
    }
    return nullptr;
}

}  // namespace

// The tables themselves stay; with the pointers null, the next insert builds a new index from the
// table.
void zep_tcol_index_drop(ZEP *, zep_document_slot *d) noexcept {
    index_free(d->colindex);
    index_free(d->tcolindex);
    d->colindex = nullptr;
    d->tcolindex = nullptr;
}

// Returns the table position of the colour, reusing an entry where kind, pattern and components
// match and the colour-space id is the same or unknown, and appending one otherwise. Positions of
// existing entries do not change, so ids handed out earlier stay valid.
int zep_tcol_insert_color(ZEP *p, bas_vtr *colors, const pgx_color *color) {
    bas_core *core = p->core;
    zep_document_slot *d = doc_of_table(p, colors);
    if (!d) {
        // a table of no document: the plain backward search
        for (int i = zep_bas_vtr_size(colors) - 1; i >= 0; --i) {
            pgx_color &e = zep_bas_vtr_at(colors, pgx_color, i);
            if (!color_key_equal(e, *color)) continue;
            if (e.csid == color->csid) return i;
            if (e.csid < 0) {
                // The entry had no known id; from now on it stands for this colour space only.
                e.csid = color->csid;
                return i;
            }
        }
        *static_cast<pgx_color *>(zep_bas_detail::vtr_push(colors)) = *color;
        return zep_bas_vtr_size(colors) - 1;
    }
    zep_tcol_index *&x = d->colindex;
    // The index describes one particular table, so its entry numbers mean nothing for another one.
    if (x && x->table != colors) {
        index_free(x);
        x = nullptr;
    }
    if (!x) x = index_new(core, colors);
    chain_index<pgx_color, color_hasher, color_eq> ci{x, {}, {}};
    // Also takes in entries that were pushed since the last call without going through here.
    ci.catch_up();
    // As the backward search: the newest entry of this colour whose id is
    // this one or unknown; an unknown one takes this id.
    const int same = x->slots[ci.find_slot(*color)];
    // Stays -1 for a colour whose own id is unknown, because the lookup above has then searched
    // the unknown chain already.
    int unknown = -1;
    if (color->csid >= 0) {
        pgx_color probe = *color;
        probe.csid = -1;
        unknown = x->slots[ci.find_slot(probe)];
    }
    // A higher position is a newer entry. With same 3 and unknown 7, entry 7 takes the id and is
    // returned; with same 7 and unknown 3, entry 7 is returned and 3 stays unknown. Both -1 leads
    // on to the append.
    if (unknown > same) {
        zep_bas_vtr_at(colors, pgx_color, unknown).csid = color->csid;
        // The new id changed the key of an entry already chained, which would otherwise still be
        // found under the unknown id.
        ci.reset();
        return unknown;
    }
    if (same >= 0) {
        // Needs no reset: the id either is the same already or replaces one negative id by
        // another, and those share a key.
        zep_bas_vtr_at(colors, pgx_color, same).csid = color->csid;
        return same;
    }
    *static_cast<pgx_color *>(zep_bas_detail::vtr_push(colors)) = *color;
    ci.catch_up();
    return zep_bas_vtr_size(colors) - 1;
}

// Returns the position of an equal entry or appends one. Entries are not changed in place here, so
// this index needs no reset.
int zep_tcol_insert_text_color(ZEP *p, zep_document_slot *d, const pgx_text_color *tc) {
    bas_vtr *table = zep_pgx_doc_get_text_color_stack(d->pgx);
    zep_tcol_index *&x = d->tcolindex;
    if (x && x->table != table) {
        index_free(x);
        x = nullptr;
    }
    if (!x) x = index_new(p->core, table);
    chain_index<pgx_text_color, tcol_hasher, tcol_eq> ci{x, {}, {}};
    ci.catch_up();
    const int head = x->slots[ci.find_slot(*tc)];
    if (head >= 0) return head;
    *static_cast<pgx_text_color *>(zep_bas_detail::vtr_push(table)) = *tc;
    ci.catch_up();
    return zep_bas_vtr_size(table) - 1;
}

// Gives -1 for an id that is negative or past the end of the table, so callers may pass an unset
// colour id.
int zep_get_textrendering(pgx_doc *doc, int colorid) {
    if (colorid < 0) return -1;
    bas_vtr *t = zep_pgx_doc_get_text_color_stack(doc);
    if (colorid >= zep_bas_vtr_size(t)) return -1;
    return zep_bas_vtr_at(t, pgx_text_color, colorid).render_mode;
}

// ---------------------------------------------------------------------------
// Tokens by name

namespace {

// Token values looked up by operator name. The star forms have an s added: Bs is B*, bs is b* and
// fs is f*, while s alone is the plain stroke operator.
struct loop_tokens {
    pgx_token B, Bs, F, S, b, bs, f, fs, s;
    pgx_token BT, ET, Tstar, TD, TL, Tc, Td, Tm, Ts, Tw, Tz, Tr;
    pgx_token CS, G, K, RG, SC, cs, g, k, rg, sc, sh;
    pgx_token BMC, EMC, gs;
    loop_tokens() {
        auto t = [](const char *w) { return zep_pgx_scn_str2token(w); };
        B = t("B"), Bs = t("B*"), F = t("F"), S = t("S"), b = t("b"), bs = t("b*"), f = t("f"), fs = t("f*"), s = t("s");
        BT = t("BT"), ET = t("ET"), Tstar = t("T*"), TD = t("TD"), TL = t("TL"), Tc = t("Tc"), Td = t("Td");
        Tm = t("Tm"), Ts = t("Ts"), Tw = t("Tw"), Tz = t("Tz"), Tr = t("Tr");
        CS = t("CS"), G = t("G"), K = t("K"), RG = t("RG"), SC = t("SC"), cs = t("cs"), g = t("g"), k = t("k");
        rg = t("rg"), sc = t("sc"), sh = t("sh");
        BMC = t("BMC"), EMC = t("EMC"), gs = t("gs");
    }
};

const loop_tokens &tok() {
    // Built at the first call and kept, so the names are looked up once and not for each
    // instruction.
    static const loop_tokens t;
    return t;
}

bool is_show(pgx_token t) { return t == PGX_TOK_Tj || t == PGX_TOK_TJ || t == PGX_TOK_QUOT1 || t == PGX_TOK_QUOT2; }

bool is_text_op(pgx_token t) {
    const loop_tokens &k = tok();
    return is_show(t) || t == k.BT || t == k.ET || t == k.Tstar || t == k.TD || t == k.TL || t == k.Tc ||
           t == k.Td || t == k.Tm || t == k.Tr || t == k.Ts || t == k.Tw || t == k.Tz;
}

bool is_color_op(pgx_token t) {
    const loop_tokens &k = tok();
    return t == k.CS || t == k.G || t == k.K || t == k.RG || t == k.SC || t == k.cs || t == k.g || t == k.k ||
           t == k.rg || t == k.sc || t == k.sh;
}

// Sets both flags even when it returns false, so the caller may read them either way.
bool is_paint(pgx_token t, bool *fills, bool *strokes) {
    const loop_tokens &k = tok();
    *fills = t == k.B || t == k.Bs || t == k.F || t == k.b || t == k.bs || t == k.f || t == k.fs;
    *strokes = t == k.B || t == k.Bs || t == k.S || t == k.b || t == k.bs || t == k.s;
    return *fills || *strokes;
}

// An error of one instruction that the internal try caught: warn with its
// message as it stands (passed as a parameter, the message would fill its
// own template a second time) and go on.
void warn_caught(bas_core *core) {
    zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    // Comes after the warning, which still needs the message of the caught error.
    zep_bas_init_errnum(core);
}

void enter_form(zep_page_slot *pg, const imx_fileloc *loc) {
    // Above 0, reslevel counts the levels to be left before the resource walk resumes. A form
    // entered meanwhile adds one, which its level end takes off again: 1 becomes 2, and two level
    // ends lead back to 0.
    if (pg->loop.reslevel > 0) ++pg->loop.reslevel;
    pg->loop.inform = 1;
    zep_pgx_gss_set_xo_patt_matrix(pg->gss, loc, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Patterns and images

void zep_enter_pattern(ZEP *p, zep_page_slot *pg, const pgx_color *color) {
    if (color->pattid < 0) return;
    imx_opath *ctx = pg->opath;
    imx_object *imx = pg->imx;
    const long id = static_cast<long>(zep_imx_opath_getnum(ctx, "opathid:patterns[%d]", color->pattid));
    char path[64];
    zep_bas_snprintf(p->core, path, sizeof path, "objects[%ld]", id);
    if (zep_imx_opath_getnum(ctx, "type:%s/PatternType", path) == 0) return;
    // In PDF, type 1 is a tiling pattern, which has a content stream to run; a shading pattern
    // (type 2) has none.
    if (zep_imx_opath_getnum(ctx, "%s/PatternType", path) != 1) return;
    if (!zep_imx_src_goto_obj(imx, id)) return;
    imx_fileloc loc;
    zep_imx_src_get_loc(imx, &loc);
    zep_pgx_page_enter_pattern(pg->page, &loc);
    // Counted as in enter_form, so that the pattern's level end balances it.
    if (pg->loop.reslevel > 0) ++pg->loop.reslevel;
    pg->loop.inform = 1;
    zep_pgx_gss_set_xo_patt_matrix(pg->gss, &loc, 1);
    zep_pgx_gss_init_pattern(pg->gss);
}

void zep_register_image(ZEP *p, zep_page_slot *pg, const imx_fileloc *loc, int propid, int imageid) {
    bas_core *core = p->core;
    imx_opath *ctx = pg->opath;
    const int resid = zep_imx_opath_find_resource(ctx, loc, OPATH_RES_IM);
    if (resid < 0) return;
    // In an emptiness check the image only counts towards the empty flag; it is neither registered
    // nor paired with a property.
    if (pg->emptycheck) {
        if (zep_pgx_gss_get_emptyflag(pg->gss)) zep_pgx_gss_set_image_emptyflag(pg->gss, zep_pgx_gss_gstate(pg->gss));
        return;
    }
    const pgx_gstate *gs = zep_pgx_gss_gstate(pg->gss);
    const int origin = pg->page ? zep_pgx_page_origin_get(pg->page) : PGX_ORIGIN_CONTENTS;
    bool inside = true;
    if (pg->page && zep_pgx_page_origin_get_pattern_ancestor(pg->page)) {
        zep_bas_logg_cond(core, 2, bas_lc_image, "\t\t\timage %d comes from pattern, ignoring clipping path and boxes\n",
                          resid);
    } else {
        // PDF paints an image into the unit square, so the CTM gives its place on the page: 200 0
        // 0 100 50 60 yields the box from 50,60 to 250,160.
        const bas_rect unit{0, 0, 1, 1};
        bas_rect box;
        zep_bas_rect_transform(&gs->ctm, &unit, &box);
        // A mirroring or rotating CTM can swap the corners, and the tests below need them in
        // order.
        zep_bas_rect_normalize(&box);
        inside = zep_bl_inside_boxes(p, pg->handle, &box) &&
                 (!(gs->clip.flags & PGX_VO_CLIP) || zep_filter_bbox(core, gs, &box, "imagebox", 0));
        if (!inside) zep_bas_logg_cond(core, 2, bas_lc_image, "\t\t\timage %d outside clipping path\n", resid);
    }
    // The origin bits exclude each other, while the artifact bit can join any of them.
    if (inside && pg->ippage) {
        uint32_t attributes = 0;
        if (zep_pgx_gss_is_artifact(pg->gss)) attributes |= ZEP_IMAGE_ATTR_ARTIFACT;
        if (origin == PGX_ORIGIN_ANNOTATION) attributes |= ZEP_IMAGE_ATTR_ANNOTATION;
        if (origin == PGX_ORIGIN_PATTERN) attributes |= ZEP_IMAGE_ATTR_PATTERN;
        if (origin == PGX_ORIGIN_GROUP) attributes |= ZEP_IMAGE_ATTR_SOFTMASK;
        zep_ip_register_img(pg->ippage, resid, &gs->ctm, attributes);
    }
    // pairing with the enclosing placed-graphic property
    if (propid != -1) {
        // The first image in the marked content is remembered; a second one clears propid, so
        // marked_end pairs the property with neither. This also counts images that were left out
        // as outside the clipping path.
        if (imageid == -1)
            pg->loop.imageid = resid;
        else
            pg->loop.propid = -1;
    }
}

// ---------------------------------------------------------------------------
// Annotations

namespace {

bool at_dict(imx_object *imx) { return zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN; }

// Sets up the appearance at the current position; false when it has none.
bool setup_annotation(ZEP *p, zep_page_slot *pg) {
    bas_core *core = p->core;
    imx_object *imx = pg->imx;
    imx_opath *ctx = pg->opath;
    bas_rect rect{}, box{};
    bas_matrix am{};
    // Up to the new page object nothing in the slot has changed, so an annotation without an
    // appearance can simply be skipped.
    if (!zep_imx_goto_annot_appearance_stream(imx, &rect, &am, &box)) return false;
    imx_fileloc stream{}, res{};
    zep_imx_src_get_loc(imx, &stream);
    if (zep_imx_src_search_dict(imx, "Resources")) {
        zep_imx_src_deref(imx, nullptr);
        zep_imx_src_get_loc(imx, &res);
    }
    pgx_page *np = zep_pgx_contents_new(imx, &stream, &res);
    if (!np) return false;
    // The appearance starts from the page's own resources, not from whatever the content before it
    // left on the stack.
    zep_opath_pg_rsrc_reset_stack(ctx, pg->pagenumber);
    zep_opath_pg_rsrc_init_stack(ctx, pg->pagenumber);
    // the reads above may have dropped the page's record
    const imx_page *ipage = nullptr;
    // Holds the new page while the record is looked up: errors that zep_bas_try lets through, such
    // as out of memory, would otherwise leak it.
    bas_quiet_owner<pgx_page, zep_pgx_page_delete> owned{core, np};
    const bool failed = zep_bas_try(core, [&] { ipage = zep_bas_detail::page_record(pg); });
    owned.release();
    if (failed || !ipage) {
        zep_pgx_page_delete(np);
        if (failed) warn_caught(core);
        // no page, no further annotations
        pg->loop.annotidx = -2;
        return false;
    }
    // the page's entries count from the first stream on: the current one's
    // count already holds those before it
    uint64_t spent = pg->loop.annotentries;
    // With 10 entries noted and 25 used by the current stream, the new stream starts at 26. The
    // one added for the annotation itself makes even empty appearances use up the budget.
    if (pg->page && pg->page->entries > spent) spent = pg->page->entries;
    ++spent;
    np->entries = spent;
    pg->loop.annotentries = spent;
    if (pg->page) {
        pgx_page *old = pg->page;
        // Cleared before the delete, so that the slot never points to a page being freed.
        pg->page = nullptr;
        zep_pgx_page_delete(old);
    }
    pg->page = np;

    const double bw = box.urx - box.llx, bh = box.ury - box.lly;
    // Fits the appearance box into Rect. With Rect from 100 to 200 and the box from 10 to 60, sx
    // is 2 and the shift 80, so 10 lands on 100 and 60 on 200. A box without width or height keeps
    // scale 1 instead of dividing by zero.
    const double sx = bw != 0 ? (rect.urx - rect.llx) / bw : 1.0, sy = bh != 0 ? (rect.ury - rect.lly) / bh : 1.0;
    const bas_matrix sc{sx, 0, 0, sy, 0, 0};
    const bas_matrix tr{1, 0, 0, 1, rect.llx - sx * box.llx, rect.lly - sy * box.lly};
    bas_matrix t1, m;
    // The order matters: the appearance matrix first, then the scaling, then the shift, which was
    // worked out for scaled coordinates.
    zep_bas_multiply_matrix3(&t1, &am, &sc);
    zep_bas_multiply_matrix3(&m, &t1, &tr);
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_pgxpage)) {
        zep_bas_logg(core, "\t\tAnnotation /Rect = %.2f,%.2f %.2f,%.2f\n", rect.llx, rect.lly, rect.urx, rect.ury);
        zep_bas_logg(core, "\t\tAnnotation /Matrix = %.2f %.2f %.2f %.2f %.2f %.2f\n", am.a, am.b, am.c, am.d, am.e, am.f);
        zep_bas_logg(core, "\t\tAnnotation CTM = %.2f %.2f %.2f %.2f %.2f %.2f\n", m.a, m.b, m.c, m.d, m.e, m.f);
    }
    pgx_page_parms parms{pg->gssopts.page_number, pg->gssopts.flags, IMX_PG_BOX_VISIBLE, pg->gssopts.min_vector_size,
                         pg->gssopts.max_vector_count, nullptr};
    // Declared outside the if, because parms points to it until the graphics state call below.
    bas_box region{};
    if (pg->gssopts.emptycheck_box) {
        region = bas_box{{pg->emptybox[0], pg->emptybox[1]}, {pg->emptybox[2], pg->emptybox[3]}};
        parms.test_region = &region;
    }
    if (pg->gss)
        zep_pgx_gss_switch_content_stream(pg->gss, pg->page, ipage, &parms, &m);
    else
        pg->gss = zep_pgx_gss_new(imx, pg->pgx, pg->page, ipage, &parms, &m);
    pg->loop.reslevel = 0;
    // Without this the next zep_get_item would return 0 at once if the page had been marked done.
    pg->state = zep_page_reading;
    bas_matrix pm;
    zep_imx_pg_matrix(imx, &pm, ipage, IMX_PG_BOX_VISIBLE, nullptr, 0);
    bas_box rb{{rect.llx, rect.lly}, {rect.urx, rect.ury}}, tb;
    zep_bas_transform_box(&pm, &rb, &tb);
    pgx_gstate *gs = zep_pgx_gss_gstate(pg->gss);
    // The page matrix may flip or rotate, so the transformed corners are sorted again before they
    // serve as a clip box.
    gs->clip.box = bas_box{{std::fmin(tb.ll.x, tb.ur.x), std::fmin(tb.ll.y, tb.ur.y)},
                           {std::fmax(tb.ll.x, tb.ur.x), std::fmax(tb.ll.y, tb.ur.y)}};
    gs->clip.flags |= PGX_VO_CLIP;
    zep_bas_logg_cond(core, 2, bas_lc_pgxpage, "\t\tClipping box from Rect = %.2f %.2f %.2f %.2f\n", gs->clip.box.ll.x,
                      gs->clip.box.ll.y, gs->clip.box.ur.x, gs->clip.box.ur.y);
    // Makes zep_register_image mark the images of this stream as belonging to an annotation.
    zep_pgx_page_origin_track(pg->page, PGX_ORIGIN_ANNOTATION);
    return true;
}

}  // namespace

// Makes the next annotation with a usable appearance the slot's current content and returns 1, or
// 0 when there is none left. annotidx is -1 before the first call, then the number of array
// entries taken, and -2 once the array is finished, after which each call returns 0.
int zep_new_annotation_parser(ZEP *p, zep_document_slot *d, zep_doc_engines engines, const imx_page *ipage, zep_page_slot *pg) {
    (void)d;
    bas_core *core = p->core;
    if (!(engines & ZEP_ENGINE_ANNOTATION) || !ipage || pg->loop.annotidx == -2) return 0;
    imx_object *imx = pg->imx;
    if (pg->loop.annotidx == -1) {
        // Set in advance, so that every early return below, and an error raised by the reads,
        // leaves the annotations finished.
        pg->loop.annotidx = -2;
        // only the object number is needed; the record may go with any read
        const int64_t id = ipage->id;
        if (ipage->annots_absent) return 0;
        zep_imx_src_goto_obj(imx, id);
        if (!at_dict(imx) || !zep_imx_src_search_dict(imx, "Annots")) return 0;
        zep_imx_src_deref(imx, nullptr);
        if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return 0;
        // Steps past the opening bracket, so the saved position is that of the first entry.
        zep_imx_src_ntok(imx);
        zep_imx_src_get_loc(imx, &pg->loop.annotnext);
        pg->loop.annotidx = 0;
    }
    // each entry is one step of the array; bounded by the array and by the
    // page's entry budget
    while (pg->loop.annotidx >= 0) {
        zep_bas_intr_tick(core, &core->intr, nullptr, 0);
        // Running the previous appearance moved the source elsewhere, so each round goes back to
        // the saved place in the array.
        zep_imx_src_set_loc(imx, &pg->loop.annotnext);
        const int tk = zep_imx_src_ctok(imx);
        const uint64_t spent = pg->page && pg->page->entries > pg->loop.annotentries ? pg->page->entries : pg->loop.annotentries;
        if (tk == IMX_TK_ARRAY_END || tk == IMX_TK_EOF || tk == IMX_TK_ENDOBJ || tk == IMX_TK_ILLEGAL ||
            spent >= PGX_ENTRY_BUDGET) {
            pg->loop.annotidx = -2;
            return 0;
        }
        imx_fileloc after{};
        zep_imx_src_deref(imx, &after);
        // Stored before the entry is looked at, so a broken one is not tried again.
        pg->loop.annotnext = after;
        ++pg->loop.annotidx;
        if (!at_dict(imx)) {
            zep_bas_logg_cond(core, 2, bas_lc_pgxpage, "\tIgnoring annotation because it is not a dictionary (%d)\n",
                              pg->loop.annotidx);
            continue;
        }
        zep_bas_logg_cond(core, 2, bas_lc_pgxpage, "\tSetting up content stream parser for next annotation (%d)\n",
                          pg->loop.annotidx);
        bool ok = false;
        // a broken annotation is skipped; the others still come
        if (zep_bas_try(core, [&] { ok = setup_annotation(p, pg); })) {
            warn_caught(core);
            ok = false;
        }
        // After a failure the loop takes the next entry, unless setup_annotation has set annotidx
        // to -2, which ends it.
        if (ok) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The loop

namespace {

// The next pending glyph that passes; true when one is ready.
bool next_glyph(ZEP *p, zep_page_slot *pg) {
    bas_core *core = p->core;
    zep_document_slot *d = p->docs[pg->doc];
    wf_snip_in &s = pg->loop.snippet;
    if (pg->loop.glyphidx >= pg->loop.glyphs.count) return false;
    // the same for every glyph of the instruction: no instruction is
    // tracked before its glyphs are done
    const bool text = pg->loop.engines & ZEP_ENGINE_TEXT;
    const int32_t artifact = zep_pgx_gss_is_artifact(pg->gss) ? WF_SNIP_ARTIFACT : 0;
    while (pg->loop.glyphidx < pg->loop.glyphs.count) {
        // a long string of filtered glyphs is one instruction: tick per glyph
        zep_bas_intr_tick(core, &core->intr, nullptr, 0);
        zep_bas_intr_tick(core, &d->intr, d->input, 0);
        // From the second glyph on, the start is the point where the previous one's advance ended;
        // the first uses the matrix prepared by show_text.
        if (pg->loop.glyphidx > 0) {
            s.matrix.e = s.advend.x;
            s.matrix.f = s.advend.y;
        }
        // Nothing in this loop raises glyphidx, so get_glyph has to move it on, also for a glyph
        // it turns down.
        if (!get_glyph(pg, &pg->loop.glyphgs, &s)) continue;
        if (!text) continue;
        s.flags = (s.flags & ~WF_SNIP_ARTIFACT) | artifact;
        pg->loop.cursnip = &s;
        // Without pg->wf each glyph goes to the caller singly. With it, glyphs are registered
        // there and the loop runs to the end of the string.
        if (!pg->wf) return true;
        zep_wf_register_snip(pg->wf, &s);
    }
    return false;
}

void show_text(ZEP *p, zep_document_slot *d, zep_page_slot *pg, pgx_token t) {
    bas_core *core = p->core;
    pgx_gstate &before = *zep_pgx_gss_gstate(pg->gss);
    // Without a font, or with a size near zero, no glyphs are made, but the instruction is still
    // tracked to keep the graphics state in step.
    if (!before.font) {
        zep_bas_warn(core, ZEP_E_PAGE_CONTAINS_TEXT);
        zep_pgx_gss_track(pg->gss, t);
        return;
    }
    if (std::fabs(before.font_size) < 1e-6) {
        zep_bas_warn(core, ZEP_E_INVALID_FONT_SIZE);
        zep_pgx_gss_track(pg->gss, t);
        return;
    }
    // Copied before the tracking below, which moves the text matrix past the string.
    bas_matrix tm = before.tm;
    const double leading = before.leading;
    const bool quote = t == PGX_TOK_QUOT1 || t == PGX_TOK_QUOT2;
    // The quote operators go to the next line before showing. With leading 12 and a line matrix of
    // 1 0 0 1 72 700, the text starts at 72,688.
    if (quote) {
        tm = before.tlm;
        tm.e -= leading * tm.c;
        tm.f -= leading * tm.d;
    }
    pg->loop.glyphs.count = 0;
    zep_pgx_gss_track_text(pg->gss, t, &pg->loop.glyphs);
    pgx_gstate &now = *zep_pgx_gss_gstate(pg->gss);
    // Combines the state after the instruction, including any spacing it set, with the text matrix
    // from before it, since the glyphs start there.
    pg->loop.glyphgs = now;
    pg->loop.glyphgs.tm = tm;
    wf_snip_in &s = pg->loop.snippet;
    bas_matrix gm;
    zep_bas_multiply_matrix3(&gm, &tm, &now.ctm);
    s.set_matrix(gm);
    pg->loop.textlog = zep_bas_logg_is_enabled(core, 3, bas_lc_text);
    calc_parms(p, pg, &s, &pg->loop.glyphgs, &now, pg->loop.textlog);
    zep_glyph_run_init(pg, &pg->loop.glyphgs, &s);
    pg->loop.glyphidx = 0;
    // Text rise shifts the start along the y axis of the text matrix: a rise of 5 with c 0 and d 2
    // adds 10 to f.
    s.matrix.e += now.rise * s.tm.c;
    s.matrix.f += now.rise * s.tm.d;
    pg->loop.snipactualtext = nullptr;
    bool has = pg->loop.glyphs.count > 0;
    if (has && t != PGX_TOK_TJ) {
        // The string is the last operand; the double-quote operator has two numbers before it.
        const int arg = zep_pgx_page_argc(pg->page) - 1;
        has = arg >= 0 && zep_pgx_page_type(pg->page, arg) == PGX_TOK_STRING &&
              zep_pgx_page_sval(pg->page, arg)->length > 0;
    }
    // Replacement text is used up by the first instruction that shows glyphs, even when it is
    // ignored, so it appears once and not for each string. An empty string leaves it for the next
    // one.
    if (has && pg->loop.actualtext) {
        const bool ignore = (d->fontsettings.mode & FNT_PM_IGNORE_ACTUALTEXT) || now.font->ignore_actualtext;
        if (!ignore && zep_exchange_text(pg) != 0) pg->loop.snipactualtext = pg->loop.actualtext;
        pg->loop.actualtext = nullptr;
    }
}

void paint(ZEP *p, zep_page_slot *pg, pgx_token t) {
    bool fills, strokes;
    is_paint(t, &fills, &strokes);
    zep_pgx_gss_track(pg->gss, t);
    if (bas_vtr *vg = zep_pgx_gss_get_vector_geom(pg->gss)) {
        const int n = zep_bas_vtr_size(vg);
        if (n < 2) return;
        // When vector geometry is collected, the stored object's flags replace what the operator
        // says about filling and stroking.
        const int flags = zep_bas_vtr_at(vg, pgx_vec_obj, n - 2).flags;
        fills = flags & PGX_VO_FILL;
        strokes = flags & PGX_VO_STROKE;
    }
    pgx_gstate &gs = *zep_pgx_gss_gstate(pg->gss);
    // Copies, because entering the fill pattern sets up a new graphics state before the stroke
    // colour is looked at.
    const pgx_color fill = gs.fill, stroke = gs.stroke;
    if (fills && fill.kind == PGX_CPS_PATTERN) zep_enter_pattern(p, pg, &fill);
    if (strokes && stroke.kind == PGX_CPS_PATTERN) zep_enter_pattern(p, pg, &stroke);
}

// Opens a marked-content sequence. Inside a hidden one, or in a form when only invisible layers
// are wanted, just the depth is counted, so that the matching EMC can be told apart.
void marked_begin(ZEP *p, zep_page_slot *pg, pgx_token t, bool invisible) {
    (void)p;
    if ((invisible && pg->loop.inform) || pg->loop.hidden > 0) {
        ++pg->loop.mcdepth;
        return;
    }
    const char *actual = nullptr;
    int prop = -1;
    const bool images = pg->loop.engines & ZEP_ENGINE_IMAGE;
    const int hide = zep_pgx_gss_track_text(pg->gss, t, nullptr, &actual, nullptr, nullptr, images ? &prop : nullptr);
    // Raised before hidden takes it, so hidden holds the depth of the hiding sequence itself:
    // opened at depth 2 it stores 3, and only the EMC met at depth 3 clears it.
    ++pg->loop.mcdepth;
    // A nested sequence without replacement text keeps that of the outer one.
    if (actual) pg->loop.actualtext = actual;
    if (hide)
        pg->loop.hidden = pg->loop.mcdepth;
    else if (images && prop != -1) {
        pg->loop.propid = prop;
        // Waits for the first image, which zep_register_image stores here.
        pg->loop.imageid = -1;
        ++pg->loop.placed;
    }
}

void marked_end(zep_page_slot *pg, bool invisible) {
    if (zep_pgx_gss_is_artifact(pg->gss)) zep_pgx_gss_set_artifact_state(pg->gss, -1);
    if (!((invisible && pg->loop.inform) || pg->loop.hidden > 0)) pg->loop.actualtext = nullptr;
    // Compared before the depth goes down, since hidden was stored with the sequence counted in.
    if (pg->loop.hidden == pg->loop.mcdepth) pg->loop.hidden = 0;
    // A surplus EMC must not take the depth below 0.
    if (pg->loop.mcdepth > 0) --pg->loop.mcdepth;
    // At 0 the property is paired only if a single image was met: with none imageid is still -1,
    // and a second one has set propid to -1.
    if (pg->loop.placed > 0 && --pg->loop.placed == 0) {
        if (pg->loop.propid != -1 && pg->loop.imageid != -1 && pg->ippage)
            zep_ip_register_propid(pg->ippage, pg->loop.imageid, pg->loop.propid);
        pg->loop.propid = -1;
    }
}

void do_xobject(ZEP *p, zep_page_slot *pg, pgx_token t, bool invisible) {
    const int hidden = zep_pgx_gss_track_text(pg->gss, t);
    // With only invisible layers wanted and no hidden sequence around, the choice is reversed: an
    // object is entered because it is hidden.
    const bool enter = (invisible && pg->loop.hidden == 0) ? hidden != 0 : hidden == 0;
    if (!enter) return;
    imx_fileloc loc{};
    const int kind = zep_pgx_page_enter_xobj(pg->page, nullptr, &loc);
    if (kind == PGX_XOBJ_FORM)
        enter_form(pg, &loc);
    else if (kind == PGX_XOBJ_IMAGE) {
        if (pg->loop.engines & ZEP_ENGINE_IMAGE) zep_register_image(p, pg, &loc, pg->loop.propid, pg->loop.imageid);
    } else if (kind == PGX_XOBJ_UNOPENED)
        zep_bas_warn(p->core, ZEP_E_XOBJECT_CONTAINS_UNSUPPORTED);
}

// Applies the graphics state operator, then follows the named ExtGState to the group of its soft
// mask and enters that group like a form. If any link on the way is missing, the tracking alone
// remains.
void gstate(ZEP *p, zep_page_slot *pg, pgx_token t) {
    zep_pgx_gss_track(pg->gss, t);
    imx_object *imx = pg->imx;
    if (zep_pgx_page_argc(pg->page) < 1 || zep_pgx_page_type(pg->page, 0) != PGX_TOK_NAME) return;
    const char *name = zep_pgx_page_cptr(pg->page, 0);
    if (zep_pgx_page_goto_res(pg->page, PGX_RES_EXTGSTATE, name) < 0) return;
    zep_imx_src_deref(imx, nullptr);
    // SMask may also be the name None, which is no dictionary and has no group to enter.
    if (!at_dict(imx) || !zep_imx_src_search_dict(imx, "SMask")) return;
    zep_imx_src_deref(imx, nullptr);
    if (!at_dict(imx) || !zep_imx_src_search_dict(imx, "G")) return;
    zep_imx_src_deref(imx, nullptr);
    imx_fileloc loc{};
    // Taken while the source still stands on the group, before entering it can move the position.
    zep_imx_src_get_loc(imx, &loc);
    const int kind = zep_pgx_page_enter_gstate_form_xobj(pg->page);
    if (kind == PGX_XOBJ_FORM)
        enter_form(pg, &loc);
    else if (kind == PGX_XOBJ_UNOPENED)
        zep_bas_warn(p->core, ZEP_E_XOBJECT_CONTAINS_UNSUPPORTED);
}

}  // namespace

// Reads on until a glyph is ready, which returns 1 with the glyph in pg->loop.cursnip, or until
// content and annotations are used up, which returns 0. When pg->wf takes the glyphs, one call
// runs through to the end.
int zep_get_item(ZEP *p, zep_page_slot *pg) {
    bas_core *core = p->core;
    if (pg->state != zep_page_reading || !pg->page || !pg->gss) return 0;
    zep_document_slot *d = p->docs[pg->doc];
    const bool invisible = pg->gssopts.flags & ZEP_GSS_LAYERS_INVISIBLE;
    const loop_tokens &k = tok();
    for (;;) {
        zep_bas_intr_tick(core, &core->intr, nullptr, 0);
        // the client's interrupt procedure: the source polls it only while
        // reading, which a long page of short text does seldom
        zep_bas_intr_tick(core, &d->intr, d->input, 0);
        // Pending glyphs come before the next instruction, because they still depend on the
        // graphics state their own instruction left.
        if (next_glyph(p, pg)) return 1;
        const pgx_token t = zep_pgx_page_get_instr(pg->page);
        if (t == PGX_TOK_EOF && pg->loop.fold) {
            pg->loop.fold = false;
            zep_opath_fold_eof(pg->opath, pg->page, pg->pagenumber);
        }
        // Text operators matter only to the text engine, colour operators only to images or text
        // colour.
        const bool unused = (!(pg->loop.engines & ZEP_ENGINE_TEXT) && is_text_op(t)) ||
                            (!(pg->loop.engines & (ZEP_ENGINE_IMAGE | ZEP_ENGINE_TEXTCOLOR)) && is_color_op(t));
        // While fold is set, even an instruction no engine needs goes on to the resource walk
        // below; it is dropped after that.
        if (unused && !pg->loop.fold) continue;
        if (pg->loop.reslevel == 0 && t != PGX_TOK_LEVEL_END && t != PGX_TOK_EOF && zep_opath_instr_matters(t)) {
            int level = 0;
            if (zep_bas_try(core, [&] { level = zep_opath_eval_instr(pg->opath, pg->page, pg->pagenumber, t); })) {
                warn_caught(core);
                if (!unused && t == zep_pgx_scn_str2token("Tf")) {
                    // A failed font change must not leave the old font in force: show_text then
                    // warns and makes no glyphs.
                    pgx_gstate *gs = zep_pgx_gss_gstate(pg->gss);
                    gs->font = nullptr;
                }
                continue;
            }
            // an instruction read only for the resource walk leaves the
            // loop's state alone
            if (!unused) pg->loop.reslevel = level;
        }
        if (unused) continue;
        // True where output is unwanted: in a hidden sequence normally, or, when only invisible
        // layers are wanted, outside both hidden sequences and forms.
        const bool out = (pg->loop.hidden > 0 && !invisible) || (pg->loop.hidden == 0 && invisible && !pg->loop.inform);
        bool process = true;
        if (out) {
            if (is_show(t)) continue;
            if (t == PGX_TOK_BDC || t == k.BMC) {
                if (pg->loop.hidden > 0) {
                    ++pg->loop.mcdepth;
                    continue;
                }
                // With only invisible layers wanted, this sequence may be the one that opens a
                // hidden layer, so it has to be dispatched.
                pg->loop.force = 1;
            } else if (t == k.EMC) {
                if (zep_pgx_gss_is_artifact(pg->gss)) zep_pgx_gss_set_artifact_state(pg->gss, -1);
                if (pg->loop.hidden > 0) {
                    // The same bookkeeping as in marked_end, which a skipped EMC does not reach.
                    if (pg->loop.hidden == pg->loop.mcdepth) pg->loop.hidden = 0;
                    if (pg->loop.mcdepth > 0) --pg->loop.mcdepth;
                    continue;
                }
                pg->loop.force = 1;
            } else if (t == PGX_TOK_Do) {
                // In hidden content an XObject is skipped, except an image inside an artifact.
                if (pg->loop.hidden > 0 && !(zep_pgx_gss_is_artifact(pg->gss) &&
                                        zep_pgx_page_get_xobj_type(pg->page) == PGX_XOBJ_IMAGE))
                    continue;
                pg->loop.force = 1;
            } else if (t == PGX_TOK_EOF) {
                pg->state = zep_page_done;
                return 0;
            } else if (t != PGX_TOK_LEVEL_END) {
                // Other operators still change the matrix, clip or colours that later visible
                // content relies on. Both ways on from here skip the dispatch, which would apply
                // them a second time. A level end is not caught here, so the level counters stay
                // right.
                zep_pgx_gss_track(pg->gss, t);
                if (!pg->loop.force && !pg->loop.inform) continue;
                process = false;  // applied already
            }
        }
        pg->loop.force = 0;
        if (!process) continue;
        // a save or restore raises nothing to handle here (a q past the depth
        // limit is dropped with a warning): no error frame for each
        if ((t == PGX_TOK_q || t == PGX_TOK_Q) && !pg->gss->vg) {
            zep_pgx_gss_track(pg->gss, t);
            continue;
        }
        // The lambda cannot leave the outer loop itself, so it reports the end of the page through
        // this flag.
        bool done = false;
        const bool failed = zep_bas_try(core, [&] {
            bool fills, strokes;
            if (is_paint(t, &fills, &strokes))
                paint(p, pg, t);
            else if (is_show(t))
                show_text(p, d, pg, t);
            else if (t == PGX_TOK_BDC || t == k.BMC)
                marked_begin(p, pg, t, invisible);
            else if (t == k.EMC)
                marked_end(pg, invisible); else if (t == PGX_TOK_BI) {
                zep_pgx_gss_track(pg->gss, t);
                if (pg->loop.engines & ZEP_ENGINE_IMAGE) {
                    // Tracking an inline image is expected to leave exactly one operand, its
                    // location; anything else raises an assertion error.
                    if (zep_pgx_page_argc(pg->page) != 1 || zep_pgx_page_type(pg->page, 0) != PGX_TOK_LOCATION)
                        zep_bas_raise(core, BAS_E_ASSERT, "zep_loop", __LINE__);
                    const imx_fileloc loc = zep_pgx_page_locval(pg->page, 0);
                    zep_register_image(p, pg, &loc, pg->loop.propid, pg->loop.imageid);
                }
            } else if (t == PGX_TOK_Do)
                do_xobject(p, pg, t, invisible);
            else if (t == k.gs)
                gstate(p, pg, t);
            else if (t == PGX_TOK_LEVEL_END) {
                // Balances the increments made when forms and patterns are entered.
                if (pg->loop.reslevel > 0) --pg->loop.reslevel;
                pg->loop.inform = 0;
                zep_pgx_gss_track(pg->gss, t);
            } else if (t == PGX_TOK_EOF) {
                // a repair that failed while the content was read drops the
                // page records: the slot's one is looked up again
                if (!zep_new_annotation_parser(p, d, pg->loop.engines, zep_bas_detail::page_record(pg), pg)) {
                    // Reached when no annotation is left; otherwise the loop goes on with the
                    // appearance stream just set up.
                    pg->state = zep_page_done;
                    done = true;
                }
            } else {
                zep_pgx_gss_track(pg->gss, t);
            }
        });
        if (failed) warn_caught(core);
        if (done) return 0;
        // An error at the end of the content has to finish the page, or the loop would meet the
        // same end again and never return.
        if (failed && t == PGX_TOK_EOF) {
            pg->state = zep_page_done;
            return 0;
        }
    }
}

namespace zep_bas_detail {

// Drains the page for its side effects: glyphs and images are registered on the way, and items
// handed out singly are dropped. The page number is used unchecked, so the caller has to pass a
// valid one.
void run_content_loop(zep_object_s *p, int page) {
    zep_page_slot *pg = p->pages[page];
    while (zep_get_item(p, pg)) {
    }
}

}  // namespace zep_bas_detail
