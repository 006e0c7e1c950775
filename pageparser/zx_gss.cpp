// Graphics-state tracker: the state stack, text state, colours set by
// operands, artifacts and nested levels, and the dispatch of path operators
// to the vector geometry.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_convfront.h"
#include "core/bas_strutil.h"
#include "opath/opx_font.h"
#include "opath/opx_opath.h"
#include "opath/opx_res.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"
#include "pdfimport/imx_errnum.h"

namespace {

// The object type a "type:" path gives.
template <class... Args>
int opath_type(imx_opath *octx, const char *format, Args... args) {
    return static_cast<int>(zep_imx_opath_getnum(octx, format, args...));
}

constexpr int gss_intr_reason = 63;

// Tokens in operator-table order.
enum : pgx_token {
    // These numbers are rows of op_table and must change together with it; where the scanner's
    // header names the same operator the two agree, such as 23 for Q.
    T_QUOT2 = 0, T_QUOT1 = 1, T_CS = 9, T_Do = 11, T_TJ = 30, T_Tf = 34, T_Tj = 35, T_cs = 47, T_gs = 55, T_sh = 71,
    T_BDC = 4, T_BMC = 6, T_BT = 7, T_G = 17, T_K = 20, T_Q = 23, T_RG = 24, T_SC = 26, T_SCN = 27,
    T_Tstar = 28, T_TD = 29, T_TL = 31, T_Tc = 32, T_Td = 33, T_Tm = 36, T_Tr = 37, T_Ts = 38, T_Tw = 39,
    T_Tz = 40, T_cm = 46, T_g = 54, T_k = 59, T_q = 64, T_rg = 66, T_sc = 69, T_scn = 70, T_w = 74,
};

constexpr int16_t CPS_NONE = PGX_CPS_NONE, CPS_DEVICECMYK = PGX_CPS_DEVICECMYK, CPS_DEVICEGRAY = PGX_CPS_DEVICEGRAY,
                  CPS_DEVICERGB = PGX_CPS_DEVICERGB;

// No callbacks for reclaiming or releasing: dropping a state frees nothing, because its font
// belongs to the document and its clip path to the vector geometry.
const bas_ced gsstack_ced = {sizeof(pgx_gstate), nullptr, nullptr, nullptr};

// The page's id of a device colour space; -1 without a document.
int opath_get_csid(pgx_gss *gss, int16_t kind) {
    return gss->octx ? zep_opath_get_csid(gss->octx, gss->page, gss->page_number, kind) : -1;
}
// The object-path id of the resource at index i of the current level's
// table of the category.
int opath_find_resource(pgx_gss *gss, int category, int i, int kind) {
    if (!gss->octx) return -1;
    pgx_page *page = gss->page;
    // The index must come from a lookup at the same level: the table is that of the level being
    // parsed, so one name can give different ids on the page and inside a form.
    const res_descr &d = zep_bas_vtr_at(page->levels[page->level].res->table[category], res_descr, i);
    return zep_imx_opath_find_resource(gss->octx, &d.loc, kind);
}
bas_vtr *doc_annot_boxes(pgx_gss *gss, const imx_page *ipage) {
    return gss->doc ? zep_pgx_doc_get_annot_stack(gss->doc, gss->page_number, ipage) : nullptr;
}
// Registers a font reached through an extended graphics state.
int opath_add_font_resource(pgx_gss *gss, int64_t objid) {
    return gss->octx ? zep_imx_opath_add_font_resource(gss->octx, objid) : -1;
}

// The horizontal scaling is a percentage, so 100 means unscaled. The clip box starts as the whole
// page but without PGX_VO_CLIP, and the empty test ignores the box until that flag is set.
void init_state(pgx_gstate *s, const bas_matrix &ctm, double w, double h) {
    *s = pgx_gstate{};
    s->ctm = ctm;
    s->line_width = 1.0;
    zep_pgx_gss_init_color(&s->stroke);
    zep_pgx_gss_init_color(&s->fill);
    s->clip = {0, {{0, 0}, {w, h}}, nullptr};
    s->hscale = 100;
    s->font_id = -1;
    zep_bas_identity_matrix(&s->tm);
    zep_bas_identity_matrix(&s->tlm);
}

// A reference into the stack, not a copy: writing through it changes the current state, and after
// a push or pop it no longer stands for the current one.
pgx_gstate &top(pgx_gss *gss) { return zep_bas_vtr_top(gss->stack, pgx_gstate); }

void push_copy(pgx_gss *gss, int xobject) {
    pgx_gstate copy = top(gss);
    // Set from the argument, not inherited: a q inside a form copies a state marked 1, and with
    // the mark kept its own Q would be refused as the end of the level.
    copy.xobject = xobject;
    // Both counters live in the tracker, not in the state. Their values at entry are recorded so
    // that end_level can put them back when it reaches a state marked as a level.
    copy.saved_artifacts = gss->artifacts;
    copy.saved_drops = gss->saves_dropped;
    zep_bas_vtr_push(gss->stack, pgx_gstate) = copy;
}

// An operand that is not a number reads as 0 instead of raising, so an operator with a wrong
// operand still runs: a Tf whose second operand is a string sets size 0.
double num(pgx_gss *gss, int i) {
    pgx_token t = zep_pgx_page_type(gss->page, i);
    return (t == PGX_TOK_INTEGER || t == PGX_TOK_REAL) ? zep_pgx_page_rval(gss->page, i) : 0.0;
}

// A resource by name as an object-path id; -1 when not found or when the
// lookup failed with an error that need not reach the client.
const char *const kind_names[] = {"colorspace", "extgstate", "font", "image", "pattern", "property", "shading",
                                   "template"};

// The category picks the resource table, while kind is both the sort of id asked for and the index
// into kind_names, so it must stay within 0 to 7.
int resource_id(pgx_gss *gss, int category, int kind, const char *name) {
    int id = -1;
    if (zep_bas_try(gss->core, [&] {
            const int i = zep_pgx_page_goto_res(gss->page, category, name);
            if (i >= 0) id = opath_find_resource(gss, category, i, kind);
        })) {
        // An error raised by either lookup ends here as a warning, and the operator goes on as if
        // the name were missing.
        zep_bas_warning(gss->core, -1, nullptr, nullptr, nullptr, nullptr);
        id = -1;
    }
    if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage))
        zep_bas_logg(gss->core, "\t\t%s \"%s\": id=%d\n", kind_names[kind], name, id);
    return id;
}

// Built in a temporary, so nothing of the earlier colour survives: 0.5 g gives components 0.5, 0,
// 0 and so on, and the pattern id goes back to -1.
void device_color(pgx_gss *gss, pgx_color *c, int16_t kind, int argc) {
    pgx_color n;
    zep_pgx_gss_init_color(&n);
    n.kind = kind;
    n.csid = opath_get_csid(gss, kind);
    for (int i = 0; i < argc && i < PGX_MAX_COLOR_COMPONENTS; ++i) n.comp[i] = num(gss, i);
    *c = n;
}

// Changes the current colour in place; kind and csid stay as the last colour-space operator left
// them.
void set_components(pgx_gss *gss, pgx_color *c, int argc, const char *label) {
    int n = argc;
    // A name as last operand is a pattern and is taken off the count first: for 0.2 0.4 /P1 scn
    // the pattern id comes from P1, then n is 2 and the components are 0.2 and 0.4.
    if (n > 0 && zep_pgx_page_type(gss->page, n - 1) == PGX_TOK_NAME) {
        c->pattid = resource_id(gss, PGX_RES_PATTERN, 4, zep_pgx_page_cptr(gss->page, n - 1));
        --n;
    }
    if (n > PGX_MAX_COLOR_COMPONENTS) {
        zep_bas_warn(gss->core, PGX_E_TOO_MANY_COMPONENTS, n, PGX_MAX_COLOR_COMPONENTS);
        n = PGX_MAX_COLOR_COMPONENTS;
    }
    for (int i = 0; i < n; ++i) c->comp[i] = num(gss, i);
    if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage)) zep_pgx_gss_logg_color(gss->core, label, c, n);
}

// Moves the line matrix by a distance in its own units. With a = d = 12, b = c = 0 and f = 700, a
// move of 0 -1.2 gives f = 700 - 14.4 = 685.6. The text matrix restarts from the line matrix,
// which drops the advance of text already shown on the line.
void move_line(pgx_gstate &s, double tx, double ty) {
    s.tlm.e += tx * s.tlm.a + ty * s.tlm.c;
    s.tlm.f += tx * s.tlm.b + ty * s.tlm.d;
    s.tm = s.tlm;
}


using scn_guard = bas_owner<pgx_scn, zep_pgx_scn_delete>;
using bs_keep = bas_owner<bas_bs, zep_bas_bs_delete>;

// ---------------------------------------------------------------------------
// Colour spaces, shadings, extended graphics states and fonts

int16_t family_kind(const char *name) {
    // The kinds double as ids in the table of PDF names, so the id of a name can be compared with
    // them directly and kind_name can index imx_pdf_names. A known PDF name that is no
    // colour-space family still gives PGX_CPS_UNKNOWN.
    static const int16_t keys[] = {PGX_CPS_CALCMYK, PGX_CPS_CALGRAY,    PGX_CPS_CALRGB,    PGX_CPS_DEVICECMYK,
                                   PGX_CPS_DEVICEGRAY, PGX_CPS_DEVICEN, PGX_CPS_DEVICERGB, PGX_CPS_ICCBASED,
                                   PGX_CPS_INDEXED, PGX_CPS_LAB,        PGX_CPS_PATTERN,   PGX_CPS_SEPARATION,
                                   PGX_CPS_SHADING};
    const int id = zep_imx_str2nameid(name);
    for (int16_t k : keys)
        if (k == id) return k;
    return PGX_CPS_UNKNOWN;
}

const char *kind_name(int16_t kind) {
    // The special values are handled before the table is touched, and the range test keeps other
    // kinds from indexing outside it.
    if (kind == PGX_CPS_NONE) return "(none)";
    if (kind == PGX_CPS_UNKNOWN) return "(unknown)";
    return kind >= 0 && kind < IMX_NAME_COUNT ? imx_pdf_names[kind] : "(unknown)";
}

// Resolves the name in three ways: a device space directly, Pattern without an id, and anything
// else through the resources. The new colour is built aside and stored only once it is complete.
void set_colorspace(pgx_gss *gss, pgx_color *c, const char *name) {
    pgx_color n;
    zep_pgx_gss_init_color(&n);
    const int16_t direct = family_kind(name);
    // Device names are tested before the resources, so a resource that carries such a name is not
    // looked up.
    if (direct == PGX_CPS_DEVICEGRAY || direct == PGX_CPS_DEVICERGB || direct == PGX_CPS_DEVICECMYK) {
        n.kind = direct;
        n.csid = opath_get_csid(gss, direct);
    } else if (direct == PGX_CPS_PATTERN) {
        n.kind = PGX_CPS_PATTERN;
    } else {
        const int id = resource_id(gss, PGX_RES_COLORSPACE, 0, name);
        // Leaving before the assignment keeps the former colour and space when the name is not
        // found.
        if (id < 0) return;
        n.csid = id;
        if (opath_type(gss->octx, "type:colorspaces[%d]/name", id) == OPATH_STRING)
            n.kind = family_kind(zep_imx_opath_getstr(gss->octx, "colorspaces[%d]/name", id));
        // A pattern space found in the resources is recorded by the id of its base space, not by
        // its own; without a base the id is -1.
        if (n.kind == PGX_CPS_PATTERN)
            n.csid = static_cast<int>(zep_imx_opath_getnum_defaulted(gss->octx, "colorspaces[%d]/baseid", -1.0, id));
    }
    // PDF does not start these two spaces at zeros: a Separation begins with full tint 1.0 and
    // DeviceCMYK with 0 0 0 1, which is black. It is done after the kind is settled, so spaces
    // found through resources get it too.
    if (n.kind == PGX_CPS_SEPARATION) n.comp[0] = 1.0;
    if (n.kind == PGX_CPS_DEVICECMYK) n.comp[3] = 1.0;
    *c = n;
    if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage))
        zep_bas_logg(gss->core, "\t\tcolorspace=\"%s\", csid=%d\n", name, n.csid);
}

// Both current colours take the shading, with its id in csid, and keep it until another colour
// operator or a restore replaces them. An unknown name changes neither.
void set_shading(pgx_gss *gss, pgx_gstate &s, const char *name) {
    const int id = resource_id(gss, PGX_RES_SHADING, 6, name);
    if (id < 0) return;
    pgx_color n;
    zep_pgx_gss_init_color(&n);
    n.kind = PGX_CPS_SHADING;
    n.csid = id;
    s.fill = n;
    s.stroke = n;
}

// The font pointer is borrowed from the document. It can be null although the id is valid, for
// instance without a document, and show_string then neither shows nor moves anything.
void set_font(pgx_gss *gss, pgx_gstate &s, int font_id) {
    s.font_id = font_id;
    s.font = font_id >= 0 && gss->doc ? zep_pgx_doc_load_font(gss->doc, font_id) : nullptr;
}

// Of an extended graphics state just the Font entry is tracked, an array of a reference and a size
// such as [12 0 R 9.5]. A dictionary without it leaves the state as it was.
void extgstate(pgx_gss *gss, pgx_gstate &s, const char *name) {
    imx_object *imx = gss->imx;
    if (zep_pgx_page_goto_res(gss->page, PGX_RES_EXTGSTATE, name) < 0) return;
    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN || !zep_imx_src_search_dict(imx, "Font")) return;
    if (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    if (zep_imx_src_ntok(imx) != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
    // The id belongs to the current token, so it is read before the scanner moves on to the size.
    const int64_t objid = zep_imx_src_ival(imx);
    zep_imx_src_ntok(imx);
    const double size = zep_imx_src_eat_number(imx);
    // This font is reached by its object and not through a name in the Font resources, so it is
    // registered first to get an id that set_font can load.
    const int id = opath_add_font_resource(gss, objid);
    if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage))
        zep_bas_logg(gss->core, "\t\textended gstate \"%s\": font_id=%d, size=%g\n", name, id, size);
    s.font_size = size;
    set_font(gss, s, id);
}

// ---------------------------------------------------------------------------
// Text showing

// A glyph text longer than the record holds: appended to the list's store
// (n <= FNT_GLYPH_UNITS); -1 when the store is full.
int store_units(bas_core *core, pgx_glyph_list *list, const uint16_t *units, int n) {
    // Here and in the next test n is subtracted from the limit instead of added to the count, so
    // the comparison cannot overflow.
    if (list->store_count > PGX_GLYPH_STORE_MAX - n) return -1;
    if (list->store_count > list->store_capacity - n) {
        // Doubling plus some room: an empty store asked for 10 units gets 266. The cut to the
        // maximum still leaves enough space, because the test at the top has made sure that count
        // plus n fits.
        const int cap = std::min(2 * list->store_capacity + n + 256, PGX_GLYPH_STORE_MAX);
        list->store = static_cast<uint16_t *>(zep_bas_realloc_impl(
            core, list->store, static_cast<size_t>(cap) * sizeof(uint16_t), "store_units"));
        list->store_capacity = cap;
    }
    // The result is an index and not a pointer, since a later growth may move the store.
    const int at = list->store_count;
    std::memcpy(list->store + at, units, static_cast<size_t>(n) * sizeof(uint16_t));
    list->store_count += n;
    return at;
}

// Capacities run 200, 300, 450, 675 and so on, and end at the int limit where adding half would
// overflow. The array may move, so pointers and references into it must be fetched again
// afterwards.
[[gnu::noinline]] void grow_glyphs(bas_core *core, pgx_glyph_list *list) {
    if (list->capacity > 0x7FFFFFFF - 200) zep_bas_raise(core, BAS_E_TEXT, "glyph list too long");
    // grown by half: a string of n glyphs copies O(n), not O(n^2)
    const int cap = list->capacity < 200                ? 200
                    : list->capacity > 0x7FFFFFFF / 3 * 2 ? 0x7FFFFFFF
                                                          : list->capacity + list->capacity / 2;
    list->glyphs = static_cast<pgx_glyph *>(zep_bas_realloc_impl(
        core, list->glyphs, static_cast<size_t>(cap) * sizeof(pgx_glyph), "next_glyph"));
    list->capacity = cap;
}

// once per glyph: the growth stays out of line
inline pgx_glyph &next_glyph(bas_core *core, pgx_glyph_list *list) {
    // Text operators reset the glyph count but not the store, so the first glyph of a new list
    // empties it. Indexes held by glyphs of the earlier list are void from then on.
    if (list->count == 0) list->store_count = 0;
    if (list->count >= list->capacity) [[unlikely]]
        grow_glyphs(core, list);
    // The slot may still hold a glyph of an earlier operator, hence the resets that follow. The
    // reference holds until the next growth.
    pgx_glyph &g = list->glyphs[list->count++];
    // the fields read for any glyph; text only up to count
    g.shift = 0;
    g.advance = 0;
    g.vadvance = 0;
    g.count = 0;
    g.at = 0;
    g.base_encoded = false;
    return g;
}

}  // namespace

// The font's one-unit shortcut for each one-byte code, asked once for each
// code and font of a document: what it reads of a font is fixed when the
// font is loaded, and the record lives as long as the font.
struct pgx_quick_codes {
    struct entry {
        double width;
        int32_t unit;  // 0: not asked yet; -1: the code takes the full call
        int32_t vadv;
    };
    entry at[256];
};

namespace {

// The table of the state's font; null when the font is not the document's
// record of its id.
pgx_quick_codes::entry *quick_table(pgx_gss *gss, const pgx_gstate &s) {
    pgx_doc *doc = gss->doc;
    const int id = s.font_id;
    // The table is kept by id alone, so the state's font must be the very record in that slot;
    // otherwise cached answers would belong to another font. The range tests come first because
    // the slot is read after them.
    if (!doc || !doc->fonts || id < 0 || id >= zep_bas_vtr_size(doc->fonts) ||
        zep_bas_vtr_at(doc->fonts, pgx_font, id).font != s.font)
        return nullptr;
    bas_core *core = gss->core;
    // Room is made for the id at least, and otherwise for twice the old count up to the size of
    // the font stack: with a count of 4, a stack of 20 and id 5, max(6, min(8, 20)) gives 8. The
    // new slots are set to null, which is how a font without a table is recognised.
    if (id >= doc->quick_count) {
        // ids are bounded by the font stack
        const int n = std::max(id + 1, std::min(2 * doc->quick_count, zep_bas_vtr_size(doc->fonts)));
        doc->quick = static_cast<pgx_quick_codes **>(zep_bas_realloc_impl(
            core, doc->quick, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(pgx_quick_codes *), "quick_table"),
            "quick_table"));
        for (int i = doc->quick_count; i < n; ++i) doc->quick[i] = nullptr;
        doc->quick_count = n;
    }
    // A reference to the slot, taken after any reallocation, so that a new table is stored in the
    // document, which also frees it. The zeros from calloc mark all 256 codes as not asked yet.
    pgx_quick_codes *&q = doc->quick[id];
    if (!q) q = static_cast<pgx_quick_codes *>(zep_bas_calloc_impl(core, sizeof(pgx_quick_codes), "quick_table"));
    return q->at;
}

// The code is asked as a string of one byte, so the answer depends on nothing around it and can be
// kept. A refusal is kept as well, as -1, and is not asked again.
[[gnu::noinline]] void quick_fill(pgx_quick_codes::entry &e, const fnt_font *f, unsigned char code) {
    size_t pos = 0;
    double width = 0;
    int vadv = 0;
    const int u = zep_fnt_quick_code(f, &code, &pos, 1, &width, &vadv);
    e.unit = u < 0 ? -1 : u;  // a unit the shortcut gives is never 0
    e.width = width;
    e.vadv = vadv;
}

// Moves along the text matrix's own axis, x for horizontal and y for vertical writing: with a = 2,
// a distance of 5 adds 10 to e. The line matrix stays put, so the next line move still starts from
// the beginning of the line.
void move_text(pgx_gstate &s, double d, bool vertical) {
    if (vertical) {
        s.tm.e += d * s.tm.c;
        s.tm.f += d * s.tm.d;
    } else {
        s.tm.e += d * s.tm.a;
        s.tm.f += d * s.tm.b;
    }
}

bool is_vertical(const pgx_gstate &s) { return s.font && s.font->vertical; }

// Shows one string with the pending adjustment of a TJ number before it.
void show_string(pgx_gss *gss, pgx_gstate &s, const unsigned char *bytes, size_t n, double pending,
                 pgx_glyph_list *list) {
    if (!s.font) return;  // the engine passes no text without a font
    bas_core *core = gss->core;
    const bool vertical = is_vertical(s);
    const double scale = s.hscale / 100.0;
    // An empty string still has to pass on the adjustment before it: an entry without text carries
    // it as its shift. The text matrix needs no move here, since show_array has already made it.
    if (n == 0) {
        if (pending != 0 && list) next_glyph(core, list).shift = pending;
        return;
    }
    const fnt_pdffont *settings = gss->doc ? zep_pgx_doc_get_pdffont(gss->doc) : nullptr;
    // Glyphs are counted just inside nested levels, and also when the caller wants no list.
    uint64_t *const form_glyphs = gss->page && gss->page->level > 0 ? &gss->page->form_glyphs : nullptr;
    // the font's one-unit shortcut, its conditions asked once for the string
    // and its answers once for each code
    const bool quick = list && zep_fnt_quick_codes(core, s.font, settings);
    // If the shortcut applies but the font has no table, the general loop asks the shortcut for
    // each code without keeping the answer.
    pgx_quick_codes::entry *const table = quick ? quick_table(gss, s) : nullptr;
    const bool base_coded = s.font->any_base_coded;
    // an empty list empties its store (the glyphs below are added without
    // next_glyph)
    if (list && list->count == 0) list->store_count = 0;
    // Kept as an index because the array may move while glyphs are added; at the end it tells
    // whether the string added any and which one takes the pending shift.
    const int first = list ? list->count : 0;
    // a font gives most glyphs the same vertical advance: scaled once for each
    int last_vadv = 0;
    // The pair starts in step, 0 giving 0, so glyphs with no vertical advance need no computation
    // at all.
    double last_vadvance = last_vadv * s.font_size / 1000.0;
    double moved = 0;
    size_t pos = 0;
    if (table && !vertical) {
        // the usual string: horizontal, each code one unit from the table;
        // the same sums as the loop below, with the state read once (the
        // glyph stores could alias it) and the list's fields held locally
        const double fs = s.font_size, tc = s.char_spacing, tw = s.word_spacing;
        const fnt_font *font = s.font;
        pgx_glyph *glyphs = list->glyphs;
        int count = list->count, capacity = list->capacity;
        int counted = count;  // glyphs up to here are in *form_glyphs
        while (pos < n) {
            const unsigned char c = bytes[pos];
            pgx_quick_codes::entry &q = table[c];
            if (q.unit == 0) quick_fill(q, font, c);
            // The position still points at this code, and the distance moved and the vertical
            // advance carry over, so the general loop continues in the middle of the string with
            // the same sums.
            if (q.unit < 0) break;  // the loop below takes the code
            const double ws = c == 32 ? tw : 0.0;
            if (q.vadv != last_vadv) {
                last_vadv = q.vadv;
                last_vadvance = q.vadv * fs / 1000.0;
            }
            // Widths are in thousandths of the font size: 500 at size 12 with character spacing
            // 0.1 and 50 percent scaling gives (6 + 0.1) * 0.5 = 3.05.
            const double advance = (q.width * fs / 1000.0 + tc + ws) * scale;
            moved += advance;
            if (count >= capacity) [[unlikely]] {
                // The local values are written back before growing, because growing can raise and
                // the list and the form's count must then agree with the glyphs already stored.
                // Afterwards the pointer and capacity are read again, as both have changed.
                list->count = count;
                if (form_glyphs) *form_glyphs += static_cast<uint64_t>(count - counted);
                counted = count;
                grow_glyphs(core, list);
                glyphs = list->glyphs;
                capacity = list->capacity;
            }
            pgx_glyph &g = glyphs[count++];
            g.shift = 0;
            g.advance = advance;
            g.vadvance = last_vadvance;
            g.count = 1;
            g.at = 0;
            g.text[0] = static_cast<uint16_t>(q.unit);
            g.base_encoded = base_coded && zep_fnt_code_base_encoded(core, font, c);
            ++pos;
        }
        list->count = count;
        if (form_glyphs) *form_glyphs += static_cast<uint64_t>(count - counted);
    }
    // Takes what the fast loop left or could not start: vertical writing, codes of several bytes,
    // codes the table refuses, and calls without a list. A code's length in bytes is the position
    // minus its start.
    while (pos < n) {
        const size_t start = pos;
        double width = 0;
        int vadv = 0;
        uint16_t units[FNT_GLYPH_UNITS];
        int count = 1;
        int unit = -1;
        // A unit is sought in the table, or else from the shortcut; while it stays -1 the full
        // conversion below does the work. A refusal by the table leaves the position unmoved, so
        // the conversion reads the same code.
        if (table) {
            pgx_quick_codes::entry &q = table[bytes[pos]];
            if (q.unit == 0) quick_fill(q, s.font, bytes[pos]);
            if (q.unit > 0) {
                unit = q.unit;
                width = q.width;
                vadv = q.vadv;
                pos = start + 1;
            }
        } else if (quick) {
            unit = zep_fnt_quick_code(s.font, bytes, &pos, n, &width, &vadv);
        }
        if (unit >= 0) {
            units[0] = static_cast<uint16_t>(unit);
        } else {
            // Without a list no text is wanted, but the call is still needed for the width and the
            // number of bytes, which move the text matrix.
            count = zep_fnt_codelist_to_unicodelist(core, s.font, settings, bytes, &pos, n, list ? units : nullptr,
                                                    FNT_GLYPH_UNITS, &width, &vadv);
            if (pos <= start) break;  // no code consumed: nothing more to read
        }
        // PDF applies word spacing to every single-byte code 32
        const double ws = (pos - start == 1 && bytes[start] == 32) ? s.word_spacing : 0.0;
        if (vadv != last_vadv) {
            last_vadv = vadv;
            last_vadvance = vadv * s.font_size / 1000.0;
        }
        const double vadvance = last_vadvance;
        double advance;
        // In vertical writing the text moves by the vertical advance plus both spacings, without
        // horizontal scaling, which concerns x alone: an advance of -1000 at size 10 without
        // spacing adds -10.
        if (vertical) {
            advance = (width * s.font_size / 1000.0 + ws) * scale;
            moved += vadvance + s.char_spacing + ws;
        } else {
            advance = (width * s.font_size / 1000.0 + s.char_spacing + ws) * scale;
            moved += advance;
        }
        if (list) {
            if (list->count >= list->capacity) [[unlikely]]
                grow_glyphs(core, list);
            pgx_glyph &g = list->glyphs[list->count++];
            g.shift = 0;  // the string's first glyph takes pending below
            g.advance = advance;
            g.vadvance = vadvance;
            g.at = 0;
            g.base_encoded = false;
            if (unit >= 0) {
                g.count = 1;
                g.text[0] = units[0];
            } else {
                // A negative count becomes a glyph without text; the entry and its advance stay,
                // so the positions of later glyphs still add up.
                g.count = count < 0 ? 0 : (count > FNT_GLYPH_UNITS ? FNT_GLYPH_UNITS : count);
                // Texts of up to PGX_GLYPH_INLINE units lie in the record itself, longer ones in
                // the list's store at index at. The count tells a reader which of the two applies.
                if (g.count > PGX_GLYPH_INLINE) g.at = store_units(core, list, units, g.count);
                if (g.count > PGX_GLYPH_INLINE && g.at < 0) {
                    g.count = PGX_GLYPH_INLINE;  // the store is full
                    // Cutting can split a surrogate pair: a high surrogate (D800 to DBFF) left at
                    // the end has lost its partner and is dropped too.
                    if (units[g.count - 1] >= 0xD800 && units[g.count - 1] < 0xDC00) --g.count;
                }
                if (g.count == 1)
                    g.text[0] = units[0];
                else if (g.count <= PGX_GLYPH_INLINE)
                    for (int i = 0; i < g.count; ++i) g.text[i] = units[i];
            }
            if (base_coded && pos - start == 1) g.base_encoded = zep_fnt_code_base_encoded(core, s.font, bytes[start]);
        }
        if (form_glyphs) ++*form_glyphs;
    }
    // Done once after both loops: the first glyph added carries the whole adjustment, while the
    // others keep a shift of 0.
    if (list && list->count > first) list->glyphs[first].shift = pending;
    // The matrix moves once by the sum, with or without a list, so afterwards it stands at the end
    // of the string.
    move_text(s, moved, vertical);
}

// An operand that is not a string shows nothing; the caller has already reset the list, which then
// stays empty.
void show_operand(pgx_gss *gss, pgx_gstate &s, int i, pgx_glyph_list *list) {
    if (zep_pgx_page_type(gss->page, i) != PGX_TOK_STRING) return;
    bas_bs *text = zep_pgx_page_sval(gss->page, i);
    show_string(gss, s, reinterpret_cast<const unsigned char *>(zep_bas_bs_get_cptr(text)), text->length, 0.0, list);
}

// The page keeps an array operand as its text, which is scanned again here element by element. The
// scanner reads that text in place, so the operand must stay unchanged until the loop ends.
void show_array(pgx_gss *gss, pgx_gstate &s, pgx_glyph_list *list) {
    if (zep_pgx_page_type(gss->page, 0) != PGX_TOK_ARRAY_BEGIN) return;
    bas_core *core = gss->core;
    bas_bs *text = zep_pgx_page_sval(gss->page, 0);
    // one scanner serves every TJ of the page: taken while in use, given
    // back after (also on an error), deleted when another took its place
    pgx_scn *scn = gss->array_scn;
    gss->array_scn = nullptr;
    if (scn)
        zep_pgx_scn_reset_mem(scn, zep_bas_bs_get_cptr(text), text->length);
    else
        scn = zep_pgx_scn_new_mem(core, zep_bas_bs_get_cptr(text), text->length);
    bas_scope_exit give_back{[&]() noexcept {
        if (gss->array_scn)
            zep_pgx_scn_delete(scn);
        else
            gss->array_scn = scn;
    }};
    const bool vertical = is_vertical(s);
    const double scale = vertical ? 1.0 : s.hscale / 100.0;
    double pending = 0;
    for (;;) {
        zep_bas_intr_tick(core, &core->intr, nullptr, gss_intr_reason);
        const pgx_token t = zep_pgx_scn_ntok(scn);
        if (t == PGX_TOK_ARRAY_END || t == PGX_TOK_EOF) break;
        if (t == PGX_TOK_INTEGER || t == PGX_TOK_REAL) {
            // Numbers in a TJ array are thousandths of the font size and are subtracted: -120 at
            // size 10 with normal scaling gives 1.2, a gap, while 120 pulls the next string back
            // by the same distance.
            const double d = -zep_pgx_scn_rval(scn) / 1000.0 * s.font_size * scale;
            // Numbers in a row add up here for the list, while the matrix moves at once.
            // show_string must therefore record the pending distance but not move by it again.
            pending += d;
            move_text(s, d, vertical);
        } else if (t == PGX_TOK_STRING) {
            bas_bs *str = zep_pgx_scn_sval(scn);
            show_string(gss, s, reinterpret_cast<const unsigned char *>(zep_bas_bs_get_cptr(str)), str->length, pending,
                        list);
            pending = 0;
        } else {
            // Anything but numbers and strings is reported and passed over; the pending adjustment
            // is kept for the next string.
            zep_pgx_scn_warning(scn, PGX_E_ILLEGAL_TOKEN,
                                t < PGX_TOK_OPCOUNT ? op_table[t].word : zep_bas_bs_get_cptr(zep_pgx_scn_sval(scn)),
                                nullptr);
        }
    }
    // Numbers after the last string have no glyph to precede, so an entry without text holds them:
    // [(A) -500] with a one-byte font gives the glyph of A and one empty entry.
    if (pending != 0 && list && s.font) next_glyph(core, list).shift = pending;
}

// ---------------------------------------------------------------------------
// Marked content

int compare_text(const void *a, const void *b) {
    return zep_bas_strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

void free_text(void *context, void *element) { zep_bas_free(static_cast<bas_core *>(context), element); }

// The strings are freed one by one before the tree goes, as they are separate allocations made by
// intern. A set that was never created is null and is passed over.
void delete_set(bas_avl *set) {
    if (!set) return;
    zep_bas_avl_foreach(set, free_text);
    zep_bas_avl_delete(set);
}

// The one copy of text kept by the set.
const char *intern(bas_core *core, bas_avl **set, const char *text, size_t n) {
    if (!*set) *set = zep_bas_avl_new(core, compare_text, core);
    // The copy comes before the search because the tree compares zero-terminated strings, while
    // text is given by its length and need not be terminated. If an equal string exists the copy
    // is freed, so equal texts share one pointer.
    auto *copy = static_cast<char *>(zep_bas_malloc_impl(core, n + 1, "pgx_gss_intern"));
    std::memcpy(copy, text, n);
    copy[n] = 0;
    if (void *found = zep_bas_avl_find(*set, copy)) {
        zep_bas_free(core, copy);
        return static_cast<const char *>(found);
    }
    // Until the insertion has succeeded the owner frees the copy if an error is raised; the
    // release then leaves it to the set.
    bas_mem<char> owned{core, copy};
    zep_bas_avl_insert(*set, copy);
    return owned.release();
}

// A null member means the caller does not want that result. The strings given out belong to the
// tracker's sets and live until the tracker is deleted.
struct mc_outputs {
    const char **actualtext;
    int *mcid;
    const char **tagname;
    int *metadata;
};

// A result of 1 tells the caller to skip the marked content: it is an artifact that is not to be
// kept, or optional content that is hidden.
int marked_content(pgx_gss *gss, int argc, const mc_outputs &out) {
    bas_core *core = gss->core;
    pgx_page *page = gss->page;
    // A missing or mistyped tag reads as empty text, which matches none of the tags tested below.
    const char *tag = argc > 0 && zep_pgx_page_type(page, 0) == PGX_TOK_NAME ? zep_pgx_page_cptr(page, 0) : "";
    const bool artifact = std::strcmp(tag, "Artifact") == 0;
    // Counts nesting: once inside an artifact, further marked content counts whatever its tag, so
    // a Span within an Artifact gives 2 and its end does not end the artifact. The count comes
    // down through zep_pgx_gss_set_artifact_state.
    if (artifact || gss->artifacts > 0) ++gss->artifacts;
    if (gss->artifacts > 0 && !(gss->options & PGX_OPT_KEEP_ARTIFACTS)) {
        if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage)) zep_bas_logg(core, "\t\tArtifact will be skipped\n");
        return 1;
    }
    // What follows reads the property list, the second operand. The artifact count above must come
    // first, because an operator with a tag alone changes it as well.
    if (argc < 2) return 0;
    const bool is_oc = std::strcmp(tag, "OC") == 0;
    const bool is_span = std::strcmp(tag, "Span") == 0;
    if (std::strcmp(tag, "PlacedGraphic") == 0 && out.metadata) {
        // The result is a property id, which just a list given by name can have; an inline
        // dictionary reports nothing.
        if (zep_pgx_page_type(page, 1) != PGX_TOK_NAME) return 0;
        const int id = resource_id(gss, PGX_RES_PROPERTIES, 5, zep_pgx_page_cptr(page, 1));
        if (id >= 0 && opath_type(gss->octx, "type:properties[%d]/Metadata", id) > 0) {
            *out.metadata = id;
            if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
                zep_bas_logg(core, "\t\tMetadata property=%d found\n", id);
        }
        return 0;
    }
    // Stops before any lookup or scan when the property list can yield nothing: no optional
    // content, no wanted ActualText and no wanted MCID.
    if (!is_oc && !(is_span && out.actualtext) && !out.mcid) return 0;
    int skip = 0;
    int mcid = -1;
    // Set before the lookups, which can raise, so that the id of an earlier operator is not left
    // in place.
    if (out.mcid) *out.mcid = -1;
    bas_bs *actual = nullptr;
    bs_keep keep{core, nullptr};
    if (zep_pgx_page_type(page, 1) == PGX_TOK_NAME) {
        const int id = resource_id(gss, PGX_RES_PROPERTIES, 5, zep_pgx_page_cptr(page, 1));
        if (id >= 0) {
            if (out.mcid && opath_type(gss->octx, "type:properties[%d]/MCID", id) == OPATH_NUMBER)
                mcid = static_cast<int>(zep_imx_opath_getnum(gss->octx, "properties[%d]/MCID", id));
            // The three conditions are independent of the MCID above: the id is reported even
            // where visibility is not asked.
            if (is_oc && !(gss->options & PGX_OPT_NO_OC) && gss->doc) {
                const int visible = zep_pgx_doc_check_optional_content(gss->doc, id);
                skip = visible ? 0 : 1;
                if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
                    zep_bas_logg(core, "\t\toptional content %svisible\n", visible ? "" : "in");
            }
        }
    } else if (zep_pgx_page_type(page, 1) == PGX_TOK_DICT_BEGIN) {
        bas_bs *text = zep_pgx_page_sval(page, 1);
        pgx_scn *scn = zep_pgx_scn_new_mem(core, zep_bas_bs_get_cptr(text), text->length);
        scn_guard guard{core, scn};
        // Counts nested dictionaries and arrays, so that a key inside one is not taken for a key
        // of the list itself: in /X << /MCID 3 >> /MCID 5 the 3 is passed over and 5 is used.
        int depth = 0;
        for (;;) {
            pgx_token t = zep_pgx_scn_ntok(scn);
            if (t == PGX_TOK_EOF || (t == PGX_TOK_DICT_END && depth == 0)) break;
            if (t == PGX_TOK_DICT_BEGIN || t == PGX_TOK_ARRAY_BEGIN) ++depth;
            if ((t == PGX_TOK_DICT_END || t == PGX_TOK_ARRAY_END) && depth > 0) --depth;
            if (t != PGX_TOK_NAME || depth > 0) continue;
            bas_bs *key = zep_pgx_scn_sval(scn);
            const bool is_at = std::strcmp(zep_bas_bs_get_cptr(key), "ActualText") == 0;
            const bool is_mcid = !is_at && std::strcmp(zep_bas_bs_get_cptr(key), "MCID") == 0;
            if (!is_at && !is_mcid) continue;
            t = zep_pgx_scn_ntok(scn);
            if (is_at && t == PGX_TOK_STRING) {
                if (!actual) {
                    keep.reset(zep_bas_bs_new(core));
                    actual = keep.get();
                }
                // The scanner reuses its text buffer for the next token, so the value is copied
                // out at once. If the key comes twice, the later value wins.
                zep_bas_bs_copy(actual, zep_pgx_scn_sval(scn));
            } else if (is_mcid && t == PGX_TOK_INTEGER) {
                mcid = zep_pgx_scn_ival(scn);
            } else {
                // A value of another type goes back to the loop, which must see it: an opening
                // bracket has to raise the depth, and a name may itself be one of the keys.
                zep_pgx_scn_push_token(scn);
            }
        }
    }
    if (out.mcid) *out.mcid = mcid;
    if (is_span && out.actualtext && actual && actual->length > 0) {
        int len = 0;
        // A PDF text string may be in more than one encoding, so it is turned into UTF-8 before it
        // is stored and given out.
        char *utf8 = zep_bas_get_pdfstring(core, zep_bas_bs_get_cptr(actual), static_cast<int>(actual->length),
                                           bas_tf_utf8, 0, &len);
        bas_mem<char> owned{core, utf8};
        const char *kept = intern(core, &gss->actualtexts, utf8, static_cast<size_t>(len));
        // The set holds a copy of its own, so the converted text can go at once.
        owned.reset();
        *out.actualtext = kept;
        if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
            zep_bas_logg(core, "\t\tActualText: \"%s\" -> %s\n", kept, kept);
    }
    // The tag is reported just together with an MCID; without one the caller's tag name is left as
    // it was.
    if (out.mcid && mcid >= 0 && out.tagname) {
        *out.tagname = intern(core, &gss->tagnames, tag, std::strlen(tag));
        if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
            zep_bas_logg(core, "\t\ttagname=%s, mcid=%d\n", tag, mcid);
    }
    return skip;
}

// Do: a hidden image or form is skipped.
int xobject(pgx_gss *gss) {
    // Without a document, with optional content switched off, or with an operand that is not a
    // name, nothing is checked and the XObject counts as visible.
    if ((gss->options & PGX_OPT_NO_OC) || !gss->doc || zep_pgx_page_type(gss->page, 0) != PGX_TOK_NAME) return 0;
    const char *name = zep_pgx_page_cptr(gss->page, 0);
    int kind = 3;
    // The name alone does not tell an image from a form, so it is looked up as an image and, when
    // that gives no id, as a template. The kind found then decides which of the two the visibility
    // check reads.
    int id = resource_id(gss, PGX_RES_DO_XOBJECT, 3, name);
    if (id < 0) {
        kind = 7;
        id = resource_id(gss, PGX_RES_DO_XOBJECT, 7, name);
    }
    if (id < 0) return 0;
    // a check that fails leaves the XObject visible: the Do goes on
    int visible = 1;
    if (zep_bas_try(gss->core, [&] { visible = zep_pgx_doc_check_image_xobject(gss->doc, id, kind); })) {
        zep_bas_warning(gss->core, -1, nullptr, nullptr, nullptr, nullptr);
    }
    return visible ? 0 : 1;
}

// Token 86: the nested level ended.
void end_level(pgx_gss *gss) {
    // The first state popped is normally the level's own, and each further one means a q without
    // its Q inside the level. A form that leaves two open takes three pops and gives two warnings.
    // The bottom state is not popped.
    int popped = 0;
    while (zep_bas_vtr_size(gss->stack) > 1) {
        // Copied before the pop, since the mark and the saved counters are still needed
        // afterwards.
        const pgx_gstate s = top(gss);
        zep_bas_vtr_pop(gss->stack);
        if (popped++ > 0) zep_bas_warn(gss->core, PGX_E_MISSING_RESTORE);
        if (s.xobject) {
            // an artifact left open inside the level ends with it
            gss->artifacts = s.saved_artifacts;
            // Saves refused inside the level and not restored there are forgotten, so that a later
            // Q outside is not used up by them.
            gss->saves_dropped = s.saved_drops;
            break;
        }
    }
}

// The page matrix of the box kind; page width and height from the box.
void page_geometry(pgx_gss *gss, const imx_page *ipage, int box_kind, bas_matrix *pm) {
    // The page size is read off the upper right corner of the transformed box, which equals its
    // width and height when the page matrix moves the lower left corner to the origin. Normalizing
    // is needed because a rotation or mirroring can swap the corners.
    bas_rect box;
    zep_imx_pg_getbox(gss->imx, &box, ipage, box_kind);
    zep_imx_pg_matrix(gss->imx, pm, ipage, box_kind, nullptr, 0);
    bas_rect t;
    zep_bas_rect_transform(pm, &box, &t);
    zep_bas_rect_normalize(&t);
    gss->page_width = t.urx;
    gss->page_height = t.ury;
}

// No matrix is passed, because the vector geometry hands over paths already in page coordinates.
void vg_empty_test(void *context, const bas_box *box, bas_vtr *path, int flags) {
    zep_pgx_gss_set_emptyflag(static_cast<pgx_gss *>(context), box, path, nullptr, flags);
}

// Shared edges count: 0 to 10 and 10 to 20 overlap. A line without width or height, whose box is
// flat, can therefore still meet a region.
bool overlaps(const bas_box &a, const bas_box &b) {
    return a.ll.x <= b.ur.x && b.ll.x <= a.ur.x && a.ll.y <= b.ur.y && b.ll.y <= a.ur.y;
}

}  // namespace

// Starts the state stack afresh for other page contents, while the options, the interned texts and
// the objects of the vector geometry stay. The page size is computed anew, as the initial clip box
// depends on it.
void zep_pgx_gss_switch_content_stream(pgx_gss *gss, pgx_page *page, const imx_page *ipage,
                                       const pgx_page_parms *parms, const bas_matrix *matrix) {
    bas_core *core = gss->core;
    ZEP_BAS_ASSERT(core, gss->stack != nullptr && page != nullptr);
    bas_matrix pm;
    page_geometry(gss, ipage, parms->box_kind, &pm);
    bas_matrix ctm = pm;
    if (matrix) zep_bas_multiply_matrix3(&ctm, matrix, &pm);
    // Emptied first, so that the state pushed next is the bottom one, which neither Q nor
    // end_level removes.
    zep_bas_vtr_resize(gss->stack, 0);
    init_state(&zep_bas_vtr_push(gss->stack, pgx_gstate), ctm, gss->page_width, gss->page_height);
    gss->saves_dropped = 0;
    gss->page = page;
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_pgxpage))
        zep_bas_logg(core, "\t\tPage CTM = %.2f %.2f %.2f %.2f %.2f %.2f\n", ctm.a, ctm.b, ctm.c, ctm.d, ctm.e, ctm.f);
}

// The flag is 1 while nothing visible has been found in the region and 0 afterwards. A call can
// also set it back to 1 when its object misses the region, so it should be made just while the
// flag is still 1.
void zep_pgx_gss_set_emptyflag(pgx_gss *gss, const bas_box *box, bas_vtr *path, const bas_matrix *matrix,
                               int flags) {
    if (!gss->has_test_region) return;
    const bas_box &region = gss->test_region;
    bas_box b = *box;
    const pgx_gstate &s = top(gss);
    // With a clip in force the object counts only as far as the clip lets it show. One that is
    // clipped away, or a region outside the clip, leaves the flag as it was.
    if (s.clip.flags & PGX_VO_CLIP) {
        const bas_box &clip = s.clip.box;
        if (!overlaps(region, clip) || !overlaps(b, clip)) return;
        bas_box cut = {{std::fmax(b.ll.x, clip.ll.x), std::fmax(b.ll.y, clip.ll.y)},
                       {std::fmin(b.ur.x, clip.ur.x), std::fmin(b.ur.y, clip.ur.y)}};
        if (cut.ll.x > cut.ur.x || cut.ll.y > cut.ur.y) return;
        b = cut;
    }
    if (!overlaps(b, region)) {
        gss->empty_flag = 1;
        return;
    }
    // Overlapping boxes count as something visible unless the shape of the object, tested below,
    // shows otherwise.
    gss->empty_flag = 0;
    // A rectangle is exactly its box, so a filled one needs no path test once the boxes overlap;
    // just an unfilled one needs the look at its outline.
    if (flags & PGX_VO_RECTANGLE) {
        // an outline around the whole region draws nothing inside it
        if (!(flags & PGX_VO_FILL) && b.ll.x <= region.ll.x && b.ll.y <= region.ll.y && b.ur.x >= region.ur.x &&
            b.ur.y >= region.ur.y)
            gss->empty_flag = 1;
        return;
    }
    if (path) {
        // A filled path needs its rule to tell inside from outside, while 0 is passed for a path
        // that is merely stroked.
        const int rule = (flags & PGX_VO_FILL) ? ((flags & PGX_VO_EVENODD) ? BAS_PATH_EVENODD : BAS_PATH_NONZERO) : 0;
        gss->empty_flag = zep_bas_intersect_box_path(gss->core, &region, path, matrix, nullptr, rule);
    }
}

void zep_pgx_gss_set_image_emptyflag(pgx_gss *gss, const pgx_gstate *state) {
    const bas_matrix &m = state->ctm;
    // An image fills the unit square of user space. These are its corners under the CTM, from
    // (0,0) by way of (1,0) and (1,1) to (0,1), so joining them in this order follows the outline.
    bas_vector p[4] = {{m.e, m.f}, {m.a + m.e, m.b + m.f}, {m.a + m.c + m.e, m.b + m.d + m.f}, {m.c + m.e, m.d + m.f}};
    bas_box box = {{p[0].x, p[0].y}, {p[0].x, p[0].y}};
    for (const bas_vector &v : p) {
        box.ll.x = std::fmin(box.ll.x, v.x);
        box.ll.y = std::fmin(box.ll.y, v.y);
        box.ur.x = std::fmax(box.ur.x, v.x);
        box.ur.y = std::fmax(box.ur.y, v.y);
    }
    // Without rotation or skew the image is identical to its box, and the cheaper rectangle test
    // is exact. It is marked as filled so that an image covering the whole region is not taken for
    // a mere outline.
    if (m.b == 0 && m.c == 0) {
        zep_pgx_gss_set_emptyflag(gss, &box, nullptr, nullptr, PGX_VO_RECTANGLE | PGX_VO_FILL);
        return;
    }
    bas_owner<bas_vtr, zep_bas_vtr_delete> owned{gss->core, zep_bas_vtr_new(gss->core, &zep_bas_path_ced, nullptr, nullptr)};
    bas_vtr *path = owned.get();
    // Five elements close the figure: a move to corner 0, lines to corners 1, 2 and 3, and by i %
    // 4 a last line back to corner 0.
    for (int i = 0; i <= 4; ++i)
        zep_bas_vtr_push(path, bas_pathelem) = {i ? BAS_PATH_LINETO : BAS_PATH_MOVETO, p[i % 4].x, p[i % 4].y};
    zep_pgx_gss_set_emptyflag(gss, &box, path, nullptr, PGX_VO_FILL);
}

void zep_pgx_gss_logg_color(bas_core *core, const char *label, const pgx_color *color, int n) {
    zep_bas_logg(core, "\t\t%s color: cs=%s, csid=%d, pattid=%d, comp=[", label, kind_name(color->kind), color->csid,
                 color->pattid);
    for (int i = 0; i < n && i < PGX_MAX_COLOR_COMPONENTS; ++i) zep_bas_logg(core, i ? " %g" : "%g", color->comp[i]);
    zep_bas_logg(core, "]\n");
}

// The ids start at -1 because 0 is a valid id. device_color, set_colorspace and set_shading build
// on this, so nothing of an earlier colour remains in theirs.
void zep_pgx_gss_init_color(pgx_color *color) {
    color->kind = CPS_NONE;
    color->csid = -1;
    color->pattid = -1;
    for (double &v : color->comp) v = 0;
}

// The document may be null: resource lookups then give -1 and no font is loaded, so text neither
// shows nor moves, while matrices, saves and paths are still tracked.
pgx_gss *zep_pgx_gss_new(imx_object *imx, pgx_doc *doc, pgx_page *page, const imx_page *ipage,
                         const pgx_page_parms *parms, const bas_matrix *extra) {
    bas_core *core = imx->core;
    auto *gss = static_cast<pgx_gss *>(zep_bas_calloc_impl(core, sizeof(pgx_gss), "zep_pgx_gss_new"));
    gss->core = core;
    gss->imx = imx;
    gss->doc = doc;
    gss->octx = doc ? doc->octx : nullptr;
    gss->page = page;
    gss->page_number = parms->page_number;
    gss->options = parms->options;
    // The region counts as empty until a painted object shows otherwise.
    gss->empty_flag = 1;
    if (parms->test_region) {
        gss->test_region = *parms->test_region;
        gss->has_test_region = true;
    }
    // From here an error deletes the half-built tracker. That relies on calloc having left the
    // members not yet set at null, which zep_pgx_gss_delete must go on accepting.
    bas_owner<pgx_gss, zep_pgx_gss_delete> owned{core, gss};
    {
        bas_matrix pm;
        page_geometry(gss, ipage, parms->box_kind, &pm);
        bas_matrix ctm = pm;
        if (extra) zep_bas_multiply_matrix3(&ctm, extra, &pm);
        gss->stack = zep_bas_vtr_new(core, &gsstack_ced, nullptr, nullptr);
        init_state(&zep_bas_vtr_push(gss->stack, pgx_gstate), ctm, gss->page_width, gss->page_height);
        if (gss->options & PGX_OPT_VECTOR) {
            // The annotation boxes are read just for underlines. The tracker owns them and the
            // vector geometry merely refers to them.
            if (gss->options & PGX_OPT_UNDERLINE) gss->annots = doc_annot_boxes(gss, ipage);
            gss->vg = zep_pgx_vg_new(core, gss->options, parms->min_vector_size, parms->max_vector_count,
                                     gss->page_width, gss->page_height, gss->annots);
            gss->vg->has_test_region = gss->has_test_region;
            // A pointer and not a value, so the vector geometry also notices when an image has
            // cleared the flag. Since it keeps this address and that of the tracker, the tracker
            // must not be moved.
            gss->vg->empty_flag = &gss->empty_flag;
            gss->vg->empty_test = vg_empty_test;
            gss->vg->empty_context = gss;
        }
        if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage)) {
            zep_bas_logg(core, "\t\tvector: %s, color: %s\n", (gss->options & PGX_OPT_VECTOR) ? "yes" : "no",
                         (gss->options & PGX_OPT_COLORS) ? "yes" : "no");
            zep_bas_logg(core, "\t\tCTM = %.2f %.2f %.2f %.2f %.2f %.2f\n", ctm.a, ctm.b, ctm.c, ctm.d, ctm.e,
                         ctm.f);
            zep_bas_logg(core, "\t\tpage size = %.2f %.2f\n", gss->page_width, gss->page_height);
        }
    }
    return owned.release();
}

void zep_pgx_gss_delete(pgx_gss *gss) {
    if (!gss) return;
    // Actual texts and tag names given out by the tracker end with these sets, so the caller must
    // have copied what it still needs.
    delete_set(gss->tagnames);
    delete_set(gss->actualtexts);
    zep_pgx_scn_delete(gss->array_scn);
    // The geometry goes before the annotation boxes it refers to.
    zep_pgx_vg_delete(gss->vg);
    if (gss->annots) zep_bas_vtr_delete(gss->annots);
    if (gss->stack) zep_bas_vtr_delete(gss->stack);
    zep_bas_free(gss->core, gss);
}

// The pointer stands for the current state just until a save, a restore or a change of level, so
// it has to be fetched again after those.
pgx_gstate *zep_pgx_gss_gstate(pgx_gss *gss) { return &top(gss); }

// Handles one operator while its operands are still held by the page. It returns 1 when the caller
// is to skip what the operator starts, which can come from Do, BDC and BMC, and 0 otherwise.
int zep_pgx_gss_track_text(pgx_gss *gss, pgx_token token, pgx_glyph_list *glyphs, const char **actualtext, int *mcid,
                           const char **tagname, int *metadata) {
    bas_core *core = gss->core;
    zep_bas_intr_tick(core, &core->intr, nullptr, gss_intr_reason);
    // This token marks the end of a nested level and is no operator, so it is dealt with before
    // any operands are read.
    if (token == PGX_TOK_LEVEL_END) {
        end_level(gss);
        return 0;
    }
    const int argc = zep_pgx_page_argc(gss->page);
    // Bound once for the whole switch, so a case must not use it after a push or pop; Q looks at
    // the mark of the state before popping it.
    pgx_gstate &s = top(gss);
    if (gss->vg) {
        // The vector geometry is asked first and answers false for operators that are not its own,
        // which then go on to the switch. Missing operands read as 0, but the true count is passed
        // along, up to 8.
        double ops[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < argc && i < 8; ++i) ops[i] = num(gss, i);
        if (zep_pgx_vg_track(gss->vg, token, ops, argc < 8 ? argc : 8, &s.ctm, s.line_width, &s.clip)) return 0;
    }
    const bool colors = (gss->options & PGX_OPT_COLORS) != 0;
    switch (token) {
    case T_q:
        // The size includes the bottom state, so up to PGX_MAX_SAVE_DEPTH states can lie above it.
        if (zep_bas_vtr_size(gss->stack) > PGX_MAX_SAVE_DEPTH) {
            // A refused save is counted so that its Q can be matched; otherwise that Q would pop
            // the state of an outer q. The warning comes once for each tracker.
            ++gss->saves_dropped;
            if (!gss->save_limit_warned) zep_bas_warn(core, PGX_E_SAVE_LIMIT, PGX_MAX_SAVE_DEPTH);
            gss->save_limit_warned = true;
            break;
        }
        push_copy(gss, 0);
        if (zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage))
            zep_bas_logg(core, "\t\tgstate level=%d\n", zep_bas_vtr_size(gss->stack) - 1);
        break;
    case T_Q:
        // Refused saves are the innermost ones, so they are used up first: after two refused q the
        // next two Q merely lower the count. Beyond that, Q may remove neither the bottom state
        // nor the state a form was entered with.
        if (gss->saves_dropped > 0)
            --gss->saves_dropped;
        else if (zep_bas_vtr_size(gss->stack) == 1 || s.xobject)
            zep_bas_warn(core, PGX_E_UNMATCHED_RESTORE);
        else
            zep_bas_vtr_pop(gss->stack);
        break;
    case T_cm:
        // With too few operands the state stays unchanged, here as in the simple cases that
        // follow.
        if (argc >= 6)
            zep_bas_multiply_6s_matrix(&s.ctm, num(gss, 0), num(gss, 1), num(gss, 2), num(gss, 3), num(gss, 4),
                                       num(gss, 5));
        break;
    case T_w: if (argc >= 1) s.line_width = num(gss, 0); break;
    case T_Tc: if (argc >= 1) s.char_spacing = num(gss, 0); break;
    case T_Tw: if (argc >= 1) s.word_spacing = num(gss, 0); break;
    case T_Tz: if (argc >= 1) s.hscale = num(gss, 0); break;
    case T_TL: if (argc >= 1) s.leading = num(gss, 0); break;
    case T_Ts: if (argc >= 1) s.rise = num(gss, 0); break;
    case T_Tr:
        if (argc >= 1) {
            const double v = num(gss, 0);
            // Tested as a double before the cast, since converting a value outside the int range
            // is undefined; the limits in the log call serve the same purpose. Modes other than 0
            // to 7 leave the old one in force.
            if (v >= 0 && v < 8)
                s.render_mode = static_cast<int>(v);
            else if (zep_bas_logg_is_enabled(core, 1, bas_lc_pgxpage))
                zep_bas_logg(core, "\tillegal text rendering mode %d", static_cast<int>(std::fmax(-1e9, std::fmin(v, 1e9))));
        }
        break;
    case T_BT:
        // Just the two matrices start again with a text object; font, spacings, leading and rise
        // carry over from before.
        zep_bas_identity_matrix(&s.tm);
        zep_bas_identity_matrix(&s.tlm);
        break;
    case T_Td: if (argc >= 2) move_line(s, num(gss, 0), num(gss, 1)); break;
    case T_TD:
        if (argc >= 2) {
            // The leading is the downward distance, hence the sign: 0 -14 TD sets it to 14, and a
            // later T* moves by -14 again.
            s.leading = -num(gss, 1);
            move_line(s, num(gss, 0), num(gss, 1));
        }
        break;
    case T_Tstar: move_line(s, 0, -s.leading); break;
    case T_Tm:
        if (argc >= 6) {
            bas_matrix m = {num(gss, 0), num(gss, 1), num(gss, 2), num(gss, 3), num(gss, 4), num(gss, 5)};
            // With a, b and c all zero, text would have no width; a and d become 1 and the
            // position is kept, so 0 0 0 0 50 60 Tm acts as 1 0 0 1 50 60.
            if (m.a == 0 && m.b == 0 && m.c == 0) m.a = m.d = 1;
            s.tm = s.tlm = m;
        }
        break;
    case T_G: case T_g:
        if (colors) device_color(gss, token == T_G ? &s.stroke : &s.fill, CPS_DEVICEGRAY, argc);
        break;
    case T_K: case T_k:
        if (colors) device_color(gss, token == T_K ? &s.stroke : &s.fill, CPS_DEVICECMYK, argc);
        break;
    case T_RG: case T_rg:
        if (colors) device_color(gss, token == T_RG ? &s.stroke : &s.fill, CPS_DEVICERGB, argc);
        break;
    case T_SC: case T_sc:
        if (colors) set_components(gss, token == T_SC ? &s.stroke : &s.fill, argc, token == T_SC ? "stroke" : "fill");
        break;
    case T_SCN: set_components(gss, &s.stroke, argc, "stroke"); break;
    case T_scn: set_components(gss, &s.fill, argc, "fill"); break;
    case T_CS: case T_cs:
        if (argc >= 1 && zep_pgx_page_type(gss->page, 0) == PGX_TOK_NAME)
            set_colorspace(gss, token == T_CS ? &s.stroke : &s.fill, zep_pgx_page_cptr(gss->page, 0));
        break;
    case T_sh:
        if (colors && argc == 1 && zep_pgx_page_type(gss->page, 0) == PGX_TOK_NAME)
            set_shading(gss, s, zep_pgx_page_cptr(gss->page, 0));
        break;
    case T_gs:
        if (argc >= 1 && zep_pgx_page_type(gss->page, 0) == PGX_TOK_NAME) extgstate(gss, s, zep_pgx_page_cptr(gss->page, 0));
        break;
    case T_Tf:
        if (argc == 2) {
            // The size is stored even when the font name cannot be resolved.
            s.font_size = num(gss, 1);
            const int id = zep_pgx_page_type(gss->page, 0) == PGX_TOK_NAME
                               ? resource_id(gss, PGX_RES_FONT, 2, zep_pgx_page_cptr(gss->page, 0))
                               : -1;
            set_font(gss, s, id);
        } else {
            // With a wrong number of operands there is no font, and text is ignored until a later
            // operator sets one.
            s.font = nullptr;
            s.font_id = -1;
        }
        break;
    case T_Tj:
        // The list holds the glyphs of a single operator. Just the count is reset, so the memory
        // is reused; the same is done for the other showing operators.
        if (glyphs) glyphs->count = 0;
        if (argc >= 1) show_operand(gss, s, 0, glyphs);
        break;
    case T_QUOT1:
        // This operator is a T* followed by a Tj, so the line moves even when the string is
        // missing.
        move_line(s, 0, -s.leading);
        if (glyphs) glyphs->count = 0;
        if (argc >= 1) show_operand(gss, s, 0, glyphs);
        break;
    case T_QUOT2:
        if (argc >= 3) {
            // The operands are word spacing, character spacing and string, and both spacings stay
            // in force afterwards: 1 0.2 (ab) with this operator leaves them at 1 and 0.2.
            s.word_spacing = num(gss, 0);
            s.char_spacing = num(gss, 1);
        }
        move_line(s, 0, -s.leading);
        if (glyphs) glyphs->count = 0;
        if (argc >= 3) show_operand(gss, s, 2, glyphs);
        break;
    case T_TJ:
        if (glyphs) glyphs->count = 0;
        if (argc >= 1) show_array(gss, s, glyphs);
        break;
    case T_Do: return xobject(gss);
    case T_BDC: case T_BMC: return marked_content(gss, argc, {actualtext, mcid, tagname, metadata});
    default: break;
    }
    return 0;
}

void zep_pgx_gss_track(pgx_gss *gss, pgx_token token) { (void)zep_pgx_gss_track_text(gss, token); }

// Enters a form or pattern: pushes a state marked as a level, with its matrix and its box as clip,
// which end_level removes when the level ends.
void zep_pgx_gss_set_xo_patt_matrix(pgx_gss *gss, const imx_fileloc *location, int replace) {
    imx_object *imx = gss->imx;
    bas_matrix m;
    zep_bas_identity_matrix(&m);
    bas_rect bbox;
    // Goes to the dictionary, through a reference if need be. It is called before each search
    // because a search and the reading of its value move the source away from the start.
    auto at_dict = [&] {
        zep_imx_src_set_loc(imx, location);
        if (zep_imx_src_ctok(imx) == IMX_TK_REF) zep_imx_src_deref(imx, nullptr);
        return zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN;
    };
    // The matrix is optional and stays the identity when absent, whereas a missing BBox is an
    // error.
    if (at_dict() && zep_imx_src_search_dict(imx, "Matrix")) zep_imx_src_read_matrix(imx, &m);
    if (!at_dict() || !zep_imx_src_search_dict(imx, "BBox"))
        zep_imx_error(imx, IMX_E_PDF_FORMAT_ERROR, "zx_gss", "BBox");
    zep_imx_src_read_box(imx, &bbox);
    // Pushed after the reading, so an error in the dictionary leaves no extra level on the stack.
    push_copy(gss, 1);
    pgx_gstate &s = top(gss);
    // With replace the matrix becomes the whole CTM and the one in force is set aside; otherwise
    // the two are combined.
    if (replace)
        s.ctm = m;
    else if (!zep_bas_is_identity_matrix(&m))
        zep_bas_multiply_matrix(&m, &s.ctm);
    bas_rect t;
    // The box is mapped with the new CTM and turned into an upright box around the result: 0 0 100
    // 50 under 2 0 0 2 10 10 becomes 10 10 210 110. Under a rotation it is larger than the true
    // area.
    zep_bas_rect_transform(&s.ctm, &bbox, &t);
    zep_bas_rect_normalize(&t);
    s.clip.box = {{t.llx, t.lly}, {t.urx, t.ury}};
    s.clip.flags |= PGX_VO_CLIP;
    if (zep_bas_logg_is_enabled(gss->core, 4, bas_lc_pgxpage))
        zep_bas_logg(gss->core,
                     "\t\tBBox = %.2f %.2f %.2f %.2f\n\t\tCTM = %.2f %.2f %.2f %.2f %.2f %.2f\n\t\tclipbox = %.2f "
                     "%.2f %.2f %.2f\n",
                     bbox.llx, bbox.lly, bbox.urx, bbox.ury, s.ctm.a, s.ctm.b, s.ctm.c, s.ctm.d, s.ctm.e, s.ctm.f,
                     t.llx, t.lly, t.urx, t.ury);
}

// Works on the top state, so it belongs after the pattern's state was pushed; the colours outside
// lie in the state below and return when the level ends.
void zep_pgx_gss_init_pattern(pgx_gss *gss) {
    zep_pgx_gss_init_color(&top(gss).fill);
    zep_pgx_gss_init_color(&top(gss).stroke);
}

// Just the sign of n matters: a positive value adds one level, a negative one takes one away but
// stops at zero, and 0 clears the count. Calls with 5, 5 and -5 starting from zero leave 1.
void zep_pgx_gss_set_artifact_state(pgx_gss *gss, int n) {
    if (n > 0)
        ++gss->artifacts;
    else if (n < 0) {
        if (gss->artifacts > 0) --gss->artifacts;
    } else
        gss->artifacts = 0;
}

int zep_pgx_gss_is_artifact(const pgx_gss *gss) { return gss->artifacts > 0; }
// Null when vectors are not tracked. The list stays the property of the geometry and ends with the
// tracker.
bas_vtr *zep_pgx_gss_get_vector_geom(pgx_gss *gss) { return gss->vg ? gss->vg->objects : nullptr; }
double zep_pgx_gss_get_page_width(const pgx_gss *gss) { return gss->page_width; }
double zep_pgx_gss_get_page_height(const pgx_gss *gss) { return gss->page_height; }
// Without a test region the flag is not touched after creation and stays 1.
int zep_pgx_gss_get_emptyflag(const pgx_gss *gss) { return gss->empty_flag; }
