// Pages: the page options, page slots, area filters, the start of the page
// parser and closing.
#include "engine/zep_page.h"
#include "engine/zep_text.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "engine/zep_document.h"
#include "engine/zep_loop.h"
#include "engine/zep_unicode.h"
#include "images/ip_image.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathpso.h"
#include "opath/opx_res.h"
#include "core/bas_printf.h"
#include "core/bas_contain.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_gss.h"
#include "pageparser/pgx_page.h"
#include "pdfimport/imx_page.h"

namespace zep_page_detail {

// Opens pages into slots of the handle, and closes them again; the slot's index is the page
// handle. An open parses the options, takes a slot, sets up area filters and tracker flags,
// creates the parser, starts the word finder if one is wanted, runs the content loop and finishes
// the page. If it fails after taking the slot, a scope guard closes the slot and restores the
// error. The word finder reaches the document through a link record and a table of callbacks.
// Reads can drop the import object's page record, so it is fetched through page_record, which
// checks a generation number.
struct resopt_deleter {
    bas_core *core;
    void operator()(bas_resopt *r) const noexcept { zep_bas_cleanup_optionlist(core, r); }
};
using resopt_holder = std::unique_ptr<bas_resopt, resopt_deleter>;

}  // namespace zep_page_detail

// The PDF names (0) and full names (1) of a document's fonts, each read once
// through the object path and copied: the word finder asks for them for
// every pair of list labels it compares and every one-character word it
// tests as a bullet, many times a page. Indexed by font id; only ids the
// document has get an entry, so the array is bounded by its fonts.
struct zep_font_names {
    struct entry {
        char *name[2];  // own copies, null when the font has none
        // Tells a name not asked for yet (0) from one that was asked for (1); with 1, a null name
        // means the font has none and is not looked up again.
        unsigned char read[2];
    };
    // Indexed by font id; entries that were skipped while growing stay zeroed.
    entry *at;
    int count;
};

namespace zep_page_detail {

constexpr const char *fontnames_tag = "zep_font_names";

// The entry of a font id the document has, made on first use.
zep_font_names::entry &font_names_entry(bas_core *core, zep_document_slot *d, int font) {
    // The caller must have checked that the id is not negative and belongs to the document, since
    // the array grows to whatever id comes in.
    if (!d->fontnames)
        d->fontnames = static_cast<zep_font_names *>(zep_bas_calloc_impl(core, sizeof(zep_font_names), fontnames_tag));
    zep_font_names *n = d->fontnames;
    if (font >= n->count) {
        // Grows to the larger of the id's own need and twice the old size. With 6 entries, id 6
        // needs 7 but gets 12; from an empty array, id 5 gets 6. Ids from INT_MAX / 2 on take
        // INT_MAX, as doubling could overflow there.
        const int count = font < INT_MAX / 2 ? (font + 1 > 2 * n->count ? font + 1 : 2 * n->count) : INT_MAX;
        const size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(count), sizeof(zep_font_names::entry),
                                              fontnames_tag);
        auto *at = static_cast<zep_font_names::entry *>(zep_bas_realloc_impl(core, n->at, bytes, fontnames_tag));
        // The new tail must be zero: the read marks in it say that no name has been fetched, and
        // the null pointers are what the delete function skips.
        std::memset(static_cast<void *>(at + n->count), 0,
                    static_cast<size_t>(count - n->count) * sizeof(zep_font_names::entry));
        n->at = at;
        n->count = count;
    }
    // The reference points into the array, so it holds only until a later call grows and perhaps
    // moves it.
    return n->at[font];
}

}  // namespace zep_page_detail

// Accepts null, for a document whose font names were not asked for.
void zep_font_names_delete(bas_core *core, zep_font_names *names) noexcept {
    if (!names) return;
    for (int i = 0; i < names->count; ++i)
        for (char *name : names->at[i].name)
            if (name) zep_bas_free(core, name);
    zep_bas_free(core, names->at);
    zep_bas_free(core, names);
}

namespace {

// Apart from unlimited, the values are also the box kinds passed on to zep_imx_pg_getbox, so they
// cannot be renumbered here alone.
const bas_keyword clippingarea_keylist[] = {{"unlimited", -1}, {"artbox", 1}, {"bleedbox", 2}, {"cropbox", 3},
                                            {"mediabox", 4},   {"trimbox", 5}, {nullptr, 0}};
// The numbers are those of zep_granularity: the option's value is cast to that type when the page
// is opened.
const bas_keyword granularity_keylist[] = {{"glyph", 0}, {"word", 1}, {"line", 2}, {"zone", 3}, {"page", 4},
                                           {nullptr, 0}};
const bas_keyword layers_keylist[] = {{"all", 0}, {"invisible", 1}, {"visible", 2}, {nullptr, 0}};
// Lets the upper end of a font size range be given as a word; the value equals the default upper
// end.
const bas_keyword unlimited_keylist[] = {{"unlimited", 2147483647}, {nullptr, 0}};
constexpr double MAXSTR = 65535;

// One parse covers the whole list: the word finder's options are listed here too, and
// zep_wf_parse_optionlists later reads them from the same parsed result.
const bas_optdef zep_open_page_options[] = {
    {"topdown", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"clippingarea", bas_opt_keyword, 0, 1, 1, 0, 0, clippingarea_keylist},
    {"granularity", bas_opt_keyword, 0, 1, 1, 0, 0, granularity_keylist},
    {"layers", bas_opt_keyword, 0, 1, 1, 0, 0, layers_keylist},
    {"markmode", bas_opt_keyword, 0, 1, 1, 0, 0, granularity_keylist},
    {"glyphreport", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"fontsizerange", bas_opt_double, 0, 2, 2, 0, 2147483647, unlimited_keylist},
    {"ignoreinvisibletext", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"ignoreartifacts", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"disableclipping", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"minvectorsize", bas_opt_double, 0, 1, 1, 0, 1e18, nullptr},
    {"maxvectorcount", bas_opt_integer, 0, 1, 1, 0, 2147483647, nullptr},
    {"keeppath", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    // the word finder's groups, which it parses itself
    {"docstyle", bas_opt_keyword, 0, 1, 1, 0, 0, zep_docstyle_keylist},
    {"layouteffort", bas_opt_keyword, 0, 1, 1, 0, 0, zep_layouteffort_keylist},
    {"contentanalysis", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"layoutanalysis", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"layouthint", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"structureanalysis", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"vectoranalysis", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"includebox", bas_opt_polyline, BAS_OPT_BOX, 1, 500, -1e18, 1e18, nullptr},
    {"excludebox", bas_opt_polyline, BAS_OPT_BOX, 1, 500, -1e18, 1e18, nullptr},
    {"emptycheck", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"zepml", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"imageanalysis", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// For the list nested inside the string value of topdown, which zep_parse_topdown parses
// separately.
const bas_optdef zep_topdown_options[] = {{"input", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                          {"output", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                          {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// Used with both signs as the edges of the emptycheck box when clipping is unlimited.
constexpr double EMPTYCHECK_UNLIMITED = 2147483647.0;

// The default is put in first and stays when the lookup finds no such option.
int get_int(bas_resopt *ro, const char *name, int dflt) {
    int v = dflt;
    zep_bas_get_optvalues(name, ro, &v, sizeof v, nullptr);
    return v;
}

double get_double(bas_resopt *ro, const char *name, double dflt) {
    double v = dflt;
    zep_bas_get_optvalues(name, ro, &v, sizeof v, nullptr);
    return v;
}

// The lowest free page slot; the index array doubles when all are in use.
int take_page_slot(ZEP *p) {
    bas_core *core = p->core;
    int found = -1;
    // Both a slot whose record was never allocated and one whose record is marked free will do.
    for (int i = 0; i < p->pages_capacity && found < 0; ++i)
        if (!p->pages[i] || p->pages[i]->state == zep_page_free) found = i;
    if (found < 0) {
        // The capacity must be at least one here, because doubling zero would add no slot. Going
        // from 4 to 8, the page gets index 4, the first new one.
        const int old = p->pages_capacity;
        const size_t count = zep_bas_size_mul(core, static_cast<size_t>(old), 2, "zep__open_page");
        const size_t bytes = zep_bas_size_mul(core, count, sizeof(zep_page_slot *), "zep__open_page");
        p->pages = static_cast<zep_page_slot **>(zep_bas_realloc_impl(core, p->pages, bytes, "zep__open_page"));
        // The search above and zep_free_page_records read every pointer up to the capacity, so the
        // new half must be null.
        for (size_t i = static_cast<size_t>(old); i < count; ++i) p->pages[i] = nullptr;
        p->pages_capacity = static_cast<int>(count);
        found = old;
    }
    // A record is allocated once and reused after its page closes. Zeroed memory already means
    // state free, but document 0 is a valid index, so the document has to be set to -1.
    if (!p->pages[found]) {
        auto *s = static_cast<zep_page_slot *>(zep_bas_calloc_impl(core, sizeof(zep_page_slot), "zep__open_page"));
        s->doc = -1;
        p->pages[found] = s;
    }
    return found;
}

// A y value given from the top of the page, and the box it belongs to.
bas_rect from_top(const bas_rect &r, double height) {
    // On a page 800 high, y values 100 and 300 from the top become 700 and 500.
    bas_rect out{r.llx, height - r.lly, r.urx, height - r.ury};
    // Flipping reverses the vertical order; the swap makes the pair 500 and 700 again, as the
    // containment tests need the lower edge first.
    if (out.lly > out.ury) std::swap(out.lly, out.ury);
    return out;
}

// The slot's height and topdown_in must be set before this is called, as they decide how the
// client's y values are read. An absent option yields no values and adds nothing.
void append_boxes(bas_core *core, zep_page_slot &pg, zep_box_list *list, bas_resopt *ro, const char *name) {
    void *vals = nullptr;
    const int n = zep_bas_get_optvalues(name, ro, nullptr, 0, &vals);
    const auto *lines = static_cast<const bas_polyline *>(vals);
    for (int i = 0; i < n; ++i) {
        // A box arrives as a polyline of two points, its opposite corners.
        ZEP_BAS_ASSERT(core, lines[i].npoints == 2);
        bas_rect r{lines[i].p[0].x, lines[i].p[0].y, lines[i].p[1].x, lines[i].p[1].y};
        if (pg.topdown_in) r = from_top(r, pg.height);
        zep_bl_add(list, r);
    }
}

// The page box of a clipping-area kind in the coordinates glyphs get: its
// corners through the visible box's page matrix.
bas_rect page_box_in_page_space(imx_object *imx, const imx_page *ipage, int kind) {
    bas_rect box;
    zep_imx_pg_getbox(imx, &box, ipage, kind);
    bas_matrix m;
    // Whatever kind of box is asked for, the matrix is that of the visible box; this puts each
    // kind into the same space as the glyphs.
    zep_imx_pg_matrix(imx, &m, ipage, IMX_PG_BOX_VISIBLE, nullptr, 0);
    bas_rect out;
    zep_bas_rect_transform(&m, &box, &out);
    // A page matrix that rotates or flips can exchange the corners, so they are put in order
    // again.
    zep_bas_rect_normalize(&out);
    return out;
}

// What the word finder asks of the document.
double wf_page_rotate(void *user, int index) {
    // The link holds an index and not a slot pointer, so each callback looks the document up
    // through the handle.
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    return zep_imx_opath_page_rotate(l->p->docs[l->doc]->opath, index);
}

int wf_font_count(void *user) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    const double n = zep_imx_opath_getnum(l->p->docs[l->doc]->opath, "length:fonts");
    // A count of zero or less is reported as no fonts.
    return n > 0 ? zep_bas_double2int(n) : 0;
}

// The name stays valid until the document closes.
const char *wf_font_name(void *user, int font, int full) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    zep_document_slot *d = l->p->docs[l->doc];
    const int k = full ? 1 : 0;
    // Answers from the cache before the object path is touched; a font known to have no name gives
    // null here as well.
    if (const zep_font_names *n = d->fontnames; n && font >= 0 && font < n->count && n->at[font].read[k])
        return n->at[font].name[k];
    imx_opath *ctx = d->opath;
    // a font id the document does not have has no name; the ids of fonts
    // already loaded are known without numbering the whole document
    if (font < 0 || !zep_imx_opath_font_known(ctx, font)) return nullptr;
    // Read before the entry is taken, so the reference below is not held across a call into the
    // object path.
    const char *name = zep_imx_opath_getstr(ctx, full ? "fonts[%d]/fullname" : "fonts[%d]/name", font);
    bas_core *core = l->p->core;
    zep_font_names::entry &e = zep_page_detail::font_names_entry(core, d, font);
    e.name[k] = name ? zep_bas_strdup(core, name, zep_page_detail::fontnames_tag) : nullptr;
    // Marked only after the copy exists: if copying raises an error, the name counts as unread and
    // is fetched again next time.
    e.read[k] = 1;
    return e.name[k];
}

// The viewer preferences' direction, read once per document; of the values
// only "R2L" and "L2R" mean something to the word finder.
const char *wf_direction(void *user) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    zep_document_slot *d = l->p->docs[l->doc];
    if (d->direction_known == 0) {
        imx_opath *ctx = d->opath;
        // Starts at 1, not 0, so that a document without either key is not searched again.
        int known = 1;
        // PageDirection is tried first. The first key of the wanted type ends the search even if
        // its value is neither of the two known ones, in which case 2 is stored.
        for (const char *key : {"/Root/ViewerPreferences/PageDirection", "/Root/ViewerPreferences/Direction"})
            if (zep_imx_opath_getnum(ctx, "type:%s", key) == 3) {
                const char *dir = zep_imx_opath_getstr(ctx, "%s", key);
                known = !dir ? 1 : std::strcmp(dir, "R2L") == 0 ? 3 : std::strcmp(dir, "L2R") == 0 ? 4 : 2;
                break;
            }
        d->direction_known = known;
    }
    // States 1 and 2 both give null: no direction, and one the word finder has no use for.
    return d->direction_known == 3 ? "R2L" : d->direction_known == 4 ? "L2R" : nullptr;
}

int wf_is_preremoved(void *user, int ch) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    return zep_unicode_is_preremoved(l->p, l->doc, ch);
}

// Ticks two controls, the handle's without an input source and the document's with its callback
// source. Staying out of line keeps the frequent path in wf_tick_reason short.
[[gnu::noinline]] void wf_tick_checked(bas_core *core, zep_document_slot *d, int reason) {
    zep_bas_intr_tick(core, &core->intr, nullptr, reason);
    zep_bas_intr_tick(core, &d->intr, d->input, reason);
}

// Called for each step of the word finder: without a check on either
// side a tick does nothing, so it returns before any frame is set up.
void wf_tick_reason(void *user, int reason) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    bas_core *core = l->p->core;
    zep_document_slot *d = l->p->docs[l->doc];
    if (!core->intr.check && !d->intr.check) [[likely]]
        return;
    wf_tick_checked(core, d, reason);
}

void wf_tick(void *user) { wf_tick_reason(user, 0); }

int wf_logical_text(void *user, int direction, int flags, const bas_us *in, bas_us *out, int **map) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    return zep_get_logical_text(l->p, direction, flags, in, out, map);
}

// Gives -1 when the document has no page parser context, which is the case for a restricted one.
int wf_textrendering(void *user, int colorid) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    pgx_doc *pgx = l->p->docs[l->doc]->pgx;
    return pgx ? zep_get_textrendering(pgx, colorid) : -1;
}

int wf_diacritical(void *, int ch, int *flag) { return zep_get_diacritical_character(ch, flag); }

int wf_accented(void *, int base, int mark, int position) { return zep_get_accented_character(base, mark, position); }

int wf_dehyphenation(void *user, int hyphen) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    return zep_postprocess_dehyphenation(l->p, l->doc, hyphen);
}

// Returns 1 with the facts filled in, 0 when there is no font stack to ask, and -1 for an id out
// of range or a font not loaded; in the last two cases the output is left untouched.
int wf_font_facts_of(void *user, int font, wf_font_facts *out) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    pgx_doc *pgx = l->p->docs[l->doc]->pgx;
    bas_vtr *fonts = pgx ? zep_pgx_doc_get_font_stack(pgx) : nullptr;
    if (!fonts) return 0;
    // only fonts loaded already: the test must not load one
    if (font < 0 || font >= zep_bas_vtr_size(fonts)) return -1;
    const fnt_font *f = zep_bas_vtr_at(fonts, pgx_font, font).font;
    if (!f) return -1;
    // A missing family name and an empty one are both passed on as null.
    const char *family = f->familyname.get();
    *out = wf_font_facts{family && *family ? family : nullptr, f->weight, f->fonttype == fnt_Type3 ? 1 : 0};
    return 1;
}

zep_doc_lists *wf_doc_lists(void *user) {
    const zep_wf_link *l = static_cast<const zep_wf_link *>(user);
    // Made on the first request and kept at the handle, not the page, so that lists can continue
    // from one page to the next.
    if (!l->p->doclists) l->p->doclists = zep_wf_doc_lists_new(l->p->core);
    return l->p->doclists;
}

// The initializers go by position and must follow the member order of wf_doc_callbacks. The link
// becomes the user pointer of each callback, so it has to live as long as the table is in use.
wf_doc_callbacks wf_callbacks(zep_wf_link *link) {
    return wf_doc_callbacks{link,     wf_page_rotate,   wf_font_count, wf_font_name, wf_direction,
                            wf_is_preremoved, wf_tick, wf_textrendering, wf_diacritical, wf_accented,
                            wf_tick_reason, wf_logical_text, wf_dehyphenation, wf_font_facts_of, wf_doc_lists};
}

// The values are kept in the slot because the tracker options hold only a pointer to them. That
// pointer being set is also what makes zep_new_page_parser pass a test region.
void set_emptybox(zep_page_slot &pg, const bas_rect &r) {
    pg.emptybox[0] = r.llx;
    pg.emptybox[1] = r.lly;
    pg.emptybox[2] = r.urx;
    pg.emptybox[3] = r.ury;
    pg.gssopts.emptycheck_box = pg.emptybox;
}

// The page's placed images for the word finder, as the image enumeration
// lists them (masks, images merged into others and, unless asked for,
// artifacts left out), in page space; the enumeration is left at its start.
void feed_page_images(zep_page_slot &pg) {
    // At granularity glyph there is no word finder, so nothing is fed.
    if (!pg.wf || !pg.ippage) return;
    // The enumeration wants to know what to skip, while the flag says what to keep, hence the
    // negation.
    const int skip_artifacts = !(pg.gssopts.flags & ZEP_GSS_ARTIFACTS);
    zep_ip_reset_image_enumeration(pg.ippage);
    while (const zep_ip_image *r = zep_ip_get_info(pg.ippage, skip_artifacts)) {
        if (r->state == ZEP_IP_MASK || r->state == ZEP_IP_CONSUMED || r->imageid < 0) continue;
        const wf_image_info im{r->x, r->y, r->width, r->height, r->alpha, r->beta, r->imageid, static_cast<int>(r->attributes)};
        // The first image the word finder does not take ends the feeding; the reset below still
        // runs.
        if (!zep_wf_add_page_image(pg.wf, &im)) break;
    }
    zep_ip_reset_image_enumeration(pg.ippage);
}

// Closing a page slot (also a half-opened one): every step runs; the
// first error is raised at the end.
void close_page(ZEP *p, zep_page_slot &pg) {
    bas_core *core = p->core;
    const bool logg = zep_bas_logg_is_enabled(core, 3, bas_lc_api);
    if (logg) zep_bas_logg(core, "\t\t\tcleaning up page %d:\n", pg.pagenumber);
    // From here on zep_page_in_use no longer finds the page, even if a step below fails. The steps
    // therefore work on the slot they were given and not on the handle.
    pg.state = zep_page_free;
    pg.doc = -1;
    int errnum = 0;
    // Runs one step and catches what it raises, so the later steps still release their parts. Only
    // the first error number is kept.
    auto step = [&](const char *line, auto &&body) {
        if (logg) zep_bas_logg(core, "%s", line);
        if (zep_bas_try_all(core, body) && errnum == 0) errnum = zep_bas_get_errnum(core);
    };
    step("\t\t\t\tpage object...\n", [&] {
        // The pointer is taken out of the slot before the delete, so an error on the way cannot
        // leave a stale pointer behind. The steps for the tracker, image data, word finder and
        // Unicode buffer do the same.
        pgx_page *page = pg.page;
        pg.page = nullptr;
        if (page) zep_pgx_page_delete(page);
    });
    step("\t\t\t\tgss object...\n", [&] {
        pgx_gss *gss = pg.gss;
        pg.gss = nullptr;
        if (gss) zep_pgx_gss_delete(gss);
    });
    step("\t\t\t\tglyphs...\n", [&] {
        // These pointers refer to the snippet and to text of the tracker, which the steps around
        // this one delete, so they are cleared rather than freed.
        pg.loop.cursnip = nullptr;
        zep_pgx_detail::free_glyph_list(core, pg.loop.glyphs);
        pg.loop.glyphidx = 0;
        pg.loop.actualtext = nullptr;
        pg.loop.snipactualtext = nullptr;
        zep_text_release(p, &pg);
    });
    step("\t\t\t\timage data...\n", [&] {
        zep_ip_page *ip = pg.ippage;
        pg.ippage = nullptr;
        zep_ip_page_delete(ip);
    });
    step("\t\t\t\tword finder...\n", [&] {
        wf_context *wf = pg.wf;
        pg.wf = nullptr;
        zep_wf_stop_word_finder(wf);
    });
    step("\t\t\t\tUnicode buffer...\n", [&] {
        bas_us *u = pg.loop.snippet.unicode;
        pg.loop.snippet.unicode = nullptr;
        if (u) zep_bas_us_delete(u);
    });
    step("\t\t\t\tbox lists...\n", [&] {
        // Also works for a slot whose open failed before the lists were set up: their core is
        // still null then and nothing is freed.
        zep_bl_clear(&pg.include);
        zep_bl_clear(&pg.exclude);
    });
    if (errnum) zep_bas_rethrow(core);
}

// The page's vector objects for the word finder's ruling analysis: all but
// the last, which is the object under construction.
int next_polyline_segment(const void *source, int *index, int *orientation, double seg[4]) {
    // Adapts the tracker's iterator to the word finder's plain array: start x and y, then end x
    // and y. The return value 0 means no further segment, and seg is left unchanged then.
    bas_vector a{}, b{};
    if (!zep_pgx_gss_next_line_from_polyline(static_cast<const pgx_vec_obj *>(source), index, orientation, &a, &b))
        return 0;
    seg[0] = a.x;
    seg[1] = a.y;
    seg[2] = b.x;
    seg[3] = b.y;
    return 1;
}

void hand_vector_objects(bas_core *core, zep_page_slot &pg) {
    constexpr auto same = [](int a, int b) { return a == b; };
    // The flags are copied bit for bit below, so both sides must use the same values; a change on
    // one side alone stops the build here.
    static_assert(same(WF_VO_RECTGRID, PGX_VO_RECTGRID) && same(WF_VO_UNDERLINE, PGX_VO_UNDERLINE) &&
                  same(WF_VO_HORIZONTAL, PGX_VO_HORIZONTAL) && same(WF_VO_VERTICAL, PGX_VO_VERTICAL) &&
                  same(WF_VO_FRAGMENTED, PGX_VO_FRAGMENTED) && same(WF_VO_CLIP, PGX_VO_CLIP));
    bas_vtr *geom = pg.gss ? zep_pgx_gss_get_vector_geom(pg.gss) : nullptr;
    // With 5 objects in the stack 4 are handed on. An empty stack gives -1 and a lone unfinished
    // object 0, and both return without allocating.
    const int n = geom ? zep_bas_vtr_size(geom) - 1 : 0;
    if (n <= 0) return;
    const size_t count = static_cast<size_t>(n);
    auto *objs = static_cast<wf_vec_object *>(zep_bas_malloc_impl(
        core, zep_bas_size_mul(core, count, sizeof(wf_vec_object), "zep_get_page_vector_geometry"), "zep_get_page_vector_geometry"));
    // The array lasts only until this function returns, and is freed also when the registration
    // raises an error.
    bas_scope_exit release{[&]() noexcept { zep_bas_free(core, objs); }};
    for (int i = 0; i < n; ++i) {
        const pgx_vec_obj &o = zep_bas_vtr_at(geom, pgx_vec_obj, i);
        // The count bit is masked out of the flags. The last member points at the tracker's own
        // object, which next_polyline_segment gets back as its source; objects without a polyline
        // have no callback.
        objs[i] = wf_vec_object{o.flags & ~PGX_VO_MAXCOUNT, o.bbox.ll.x, o.bbox.ll.y, o.bbox.ur.x, o.bbox.ur.y, o.line_width,
                                o.polyline ? next_polyline_segment : nullptr, &o};
    }
    zep_wf_register_vector_objects(pg.wf, objs, count, pg.gssopts.max_vector_count);
}

// What a page open does after the content loop: colours without colour
// space get the page's DeviceGray, glyph-by-glyph reading gets its parser
// back at the start, and an unread page defers its resource walk.
void finish_page(ZEP *p, int handle, zep_document_slot &d, bool loop_ran) {
    zep_page_slot &pg = *p->pages[handle];
    imx_opath *ctx = d.opath;
    // glyph by glyph, a loop run at open was for the page's images: the
    // text is read again from the start
    const bool reread = loop_ran && (d.engines & ZEP_ENGINE_TEXT) && pg.granularity == zep_gran_glyph && !pg.emptycheck;
    if (reread) {
        // Replaces the parser and tracker used up by the image pass. The caller has already taken
        // the image engine out of loop.engines, so the text pass does not register the images
        // twice.
        zep_new_page_parser(p, &d, pg.loop.engines, pg.ipage, &pg);
        // From here the page counts as unread: the word finder and colour steps are skipped and
        // the resource walk is deferred.
        loop_ran = false;
    }
    if (loop_ran && pg.wf) {
        // The vector objects are registered before the text accumulation is closed.
        hand_vector_objects(p->core, pg);
        zep_wf_finalize_text_accumulation(pg.wf);
    }
    if (loop_ran && (d.engines & ZEP_ENGINE_TEXTCOLOR)) {
        // colours without colour space get the page's DeviceGray one
        bas_vtr *colors = zep_pgx_doc_get_color_stack(d.pgx);
        const int gray = zep_opath_get_csid(ctx, pg.page, pg.pagenumber, static_cast<imx_nameid>(zep_imx_str2nameid("DeviceGray")));
        // A negative id marks a colour without a colour space. The stack belongs to the document,
        // so once an entry is filled in, later pages find it set and leave it alone.
        for (int i = 0; colors && i < zep_bas_vtr_size(colors); ++i) {
            pgx_color &c = zep_bas_vtr_at(colors, pgx_color, i);
            if (c.csid < 0) c.csid = gray;
        }
    }
    // the document's colour spaces are numbered over all pages in page
    // order; the pages after this one are walked when a use needs them
    if (!loop_ran && (d.engines & ZEP_ENGINE_TEXTCOLOR)) zep_imx_opath_walk_defer(ctx, pg.pagenumber - 1);
}

// Starts the page's word finder with the options completed by the page:
// its box in the glyphs' space, the include boxes or the cells of a split
// hint. A word finder that fails to start leaves the page without one.
void start_word_finder(ZEP *p, zep_page_slot &pg, wf_options &o, int clip, bool has_includebox,
                       int granularity) {
    bas_core *core = p->core;
    o.pagenumber = pg.pagenumber;
    o.granularity = granularity;
    // Unlimited clipping is no box kind that could be looked up, so the crop box stands in for it.
    const bas_rect box =
        page_box_in_page_space(pg.imx, zep_bas_detail::page_record(&pg), clip == zep_clip_unlimited ? zep_clip_cropbox : clip);
    o.pagebox[0] = box.llx;
    o.pagebox[1] = box.lly;
    o.pagebox[2] = box.urx;
    o.pagebox[3] = box.ury;
    // The word finder's cells come from one source: the include boxes if the hint asks for them
    // and some were given, else a grid if a side is split. Fractions of 1 in both directions mean
    // no split and add no boxes.
    if (o.splithint == WF_SPLITHINT_INCLUDEBOX && has_includebox) {
        for (int i = 0; i < pg.include.count; ++i) zep_wf_boxes_add(&o.boxes, pg.include.boxes[i]);
    } else if (o.splithint == WF_SPLITHINT_LIST && (o.splithint_x < 1 || o.splithint_y < 1)) {
        zep_box_list cells;
        zep_bl_setup(core, &cells);
        // Frees the temporary list at the end of the block, also when adding a cell raises an
        // error.
        bas_owner<zep_box_list, zep_bl_clear> hold{core, &cells};
        zep_split_box_cells(box, o.splithint_x, o.splithint_y, &cells);
        for (int i = 0; i < cells.count; ++i) zep_wf_boxes_add(&o.boxes, cells.boxes[i]);
    }
    // Stored in the slot because the word finder keeps calling back after this function has
    // returned; the link used for parsing the options is a local and would be gone.
    pg.wflink = zep_wf_link{p, pg.doc};
    const wf_doc_callbacks cb = wf_callbacks(&pg.wflink);
    // the page size as the tracker has it
    const pgx_gss *gss = zep_get_page_structure(p, pg.handle);
    const double width = zep_pgx_gss_get_page_width(gss), height = zep_pgx_gss_get_page_height(gss);
    // A failure here costs the page its word finder but not the open: it is logged as a warning
    // and the error number is reset.
    if (zep_bas_try(core, [&] {
            // The storage belongs to the handle, made by the first page that needs it and passed
            // on to later ones.
            if (!p->wfspare) p->wfspare = zep_wf_spare_new(core);
            pg.wf = zep_wf_start_word_finder(core, &cb, pg.doc, pg.pagenumber, width, height, &o);
            zep_wf_use_spare(pg.wf, p->wfspare);
        })) {
        zep_bas_logg_cond(core, 1, bas_lc_api, "\tWarning: [%d] %s\n", zep_bas_get_errnum(core), zep_bas_get_errmsg(core));
        zep_bas_init_errnum(core);
        pg.wf = nullptr;
        return;
    }
    if (p->xml_count > 0) zep_wf_set_xml_output(pg.wf, 1);
    // document lists run over consecutive pages only
    if (!zep_wf_overpagelists(pg.wf) && pg.pagenumber != p->last_wf_page && pg.pagenumber != p->last_wf_page + 1)
        zep_release_doc_lists(p);
    // The test above compares with this on the next open. If it holds 4, pages 4 and 5 keep the
    // lists, while page 7 releases them unless overpagelists is set.
    p->last_wf_page = pg.pagenumber;
}

}  // namespace

// The test that does not raise: a null handle, an index out of range, a missing record and a free
// slot all give null. A page still being opened counts as in use.
zep_page_slot *zep_page_in_use(ZEP *p, int page) {
    if (!p || page < 0 || page >= p->pages_capacity || !p->pages[page]) return nullptr;
    zep_page_slot *s = p->pages[page];
    return s->state == zep_page_free ? nullptr : s;
}

// Frees just the slot records, not what they hold, so the pages must have been closed before. The
// index array itself stays.
void zep_free_page_records(ZEP *p) {
    for (int i = 0; p->pages && i < p->pages_capacity; ++i) {
        zep_bas_free(p->core, p->pages[i]);
        p->pages[i] = nullptr;
    }
}

void zep_close_document_pages(ZEP *p, int doc) {
    int errnum = 0;
    for (int i = 0; i < p->pages_capacity; ++i) {
        zep_page_slot *pg = zep_page_in_use(p, i);
        if (!pg || pg->doc != doc) continue;
        // Each page is closed under its own guard, so an error in one does not keep the others
        // open; it is raised once all have been visited.
        if (zep_bas_try_all(p->core, [&] { close_page(p, *pg); }) && errnum == 0) errnum = zep_bas_get_errnum(p->core);
    }
    if (errnum) zep_bas_rethrow(p->core);
}

// ---------------------------------------------------------------------------
// Box lists

void zep_bl_setup(bas_core *core, zep_box_list *list) { *list = zep_box_list{core, nullptr, 0, 0}; }

// A null core marks a list that was zeroed but not set up. The core is kept, so boxes can be added
// again after clearing.
void zep_bl_clear(zep_box_list *list) noexcept {
    if (list->core) zep_bas_free(list->core, list->boxes);
    list->boxes = nullptr;
    list->count = 0;
    list->capacity = 0;
}

// The list must have been set up, as its core does the allocating. The rectangle must not lie in
// the list's own array, since growing may move that before the copy is made.
void zep_bl_add(zep_box_list *list, const bas_rect &r) {
    bas_core *core = list->core;
    if (list->count == list->capacity) {
        // Grows in steps of ten, 0 to 10 to 20. The sum and the product are checked for overflow,
        // and the assertion keeps the capacity within an int.
        const size_t cap = zep_bas_size_add(core, static_cast<size_t>(list->capacity), 10, "zep_bl_add");
        ZEP_BAS_ASSERT(core, cap <= 2147483647u);
        const size_t bytes = zep_bas_size_mul(core, cap, sizeof(bas_rect), "zep_bl_add");
        list->boxes = static_cast<bas_rect *>(zep_bas_realloc_impl(core, list->boxes, bytes, "zep_bl_add"));
        list->capacity = static_cast<int>(cap);
    }
    list->boxes[list->count++] = r;
}

// Appends to what the list holds, and takes the corners as they are; unlike append_boxes it does
// not convert y values given from the top.
void zep_bl_copy(zep_box_list *list, const bas_polyline *values, int count) {
    for (int i = 0; i < count; ++i) {
        ZEP_BAS_ASSERT(list->core, values[i].npoints == 2);
        zep_bl_add(list, bas_rect{values[i].p[0].x, values[i].p[0].y, values[i].p[1].x, values[i].p[1].y});
    }
}

// The two filters differ: touching the inside of an include box is enough to stay, while an
// exclude box drops only what lies wholly within it. A glyph halfway into an excluded area is
// kept.
int zep_bl_inside_boxes(ZEP *p, int page, const bas_rect *r) {
    zep_check_page(p, page);
    const zep_page_slot &pg = *p->pages[page];
    // Edges count as inside. That matters for rectangles without width or height: one lying on the
    // left edge of an include box fails the strict overlap test but passes this one.
    auto contains = [](const bas_rect &b, const bas_rect &x) {
        return x.llx >= b.llx && x.urx <= b.urx && x.lly >= b.lly && x.ury <= b.ury;
    };
    // Once clipping is limited, an empty include list lets nothing through.
    if (!pg.clip_unlimited) {
        bool in = false;
        for (int i = 0; i < pg.include.count && !in; ++i) {
            const bas_rect &b = pg.include.boxes[i];
            in = contains(b, *r) || (r->llx < b.urx && r->urx > b.llx && r->lly < b.ury && r->ury > b.lly);
        }
        if (!in) return 0;
    }
    for (int i = 0; i < pg.exclude.count; ++i)
        if (contains(pg.exclude.boxes[i], *r)) return 0;
    return 1;
}

// Cells have a fixed size, given as a fraction of the box, and are laid from the top left. For u =
// 0.5 and v = 0.3 that makes 2 columns and, as 1 / 0.3 is 3.33, 4 rows of 0.3; the last row runs
// from 0.1 down to -0.2 of the height, past the lower edge.
void zep_split_box_cells(const bas_rect &box, double u, double v, zep_box_list *out) {
    auto cells = [](double f, double *size) {
        // Written as a negated comparison so that NaN fails it as well. The lower bound limits the
        // count to 1000 before the cap is applied.
        if (!(f >= 0.001)) f = 0.001;  // NaN too
        if (f > 1) f = 1;
        // The small subtraction keeps a quotient that rounding left just above a whole number from
        // producing one cell too many.
        double n = std::ceil(1.0 / f - 1e-9);
        // When the count is capped the size is recomputed from it, so that the cells still cover
        // the whole side.
        if (n > static_cast<double>(ZEP_SPLIT_MAX_PER_SIDE)) {
            n = ZEP_SPLIT_MAX_PER_SIDE;
            f = 1.0 / n;
        }
        *size = f;
        return static_cast<int>(n);
    };
    double cu = 0, cv = 0;
    const int cols = cells(u, &cu), rows = cells(v, &cv);
    const double w = box.urx - box.llx, h = box.ury - box.lly;
    for (int j = 0; j < rows; ++j) {
        // Upper edge of the row as a fraction of the height: row 0 starts at 1, the top, so cells
        // come out in reading order.
        const double t = 1.0 - j * cv;
        for (int i = 0; i < cols; ++i) {
            const double s = i * cu;
            zep_bl_add(out, bas_rect{box.llx + s * w, box.lly + (t - cv) * h, box.llx + (s + cu) * w, box.lly + t * h});
        }
    }
}

// ---------------------------------------------------------------------------
// Accessors

wf_context *zep_get_wf(ZEP *p, int page) {
    // The check raises an error for a bad handle, which makes the direct indexing after it valid.
    // The accessors below rely on the same order.
    zep_check_page(p, page);
    return p->pages[page]->wf;
}

int zep_get_doc_idx(ZEP *p, int page) {
    zep_check_page(p, page);
    return p->pages[page]->doc;
}

int zep_is_page_topdown_out(ZEP *p, int page) {
    zep_check_page(p, page);
    return p->pages[page]->topdown_out;
}

bas_vtr *zep_page_get_vector_geom(ZEP *p, int page) {
    zep_check_page(p, page);
    pgx_gss *gss = p->pages[page]->gss;
    // A page without content has no tracker, and null is the answer then.
    return gss ? zep_pgx_gss_get_vector_geom(gss) : nullptr;
}

bas_vtr *zep_get_page_vector_geometry(ZEP *p, int page) { return zep_page_get_vector_geom(p, page); }

// Can return null, for a page that has no tracker.
pgx_gss *zep_get_page_structure(ZEP *p, int page) {
    zep_check_page(p, page);
    return p->pages[page]->gss;
}

namespace zep_bas_detail {

const imx_page *page_record(zep_page_slot *pg) {
    imx_object *imx = pg->imx;
    // no record freed since it was found: still the page's
    if (pg->ipage && pg->ipage_gen == imx->page_tree_gen) return pg->ipage;
    // Also reached when the last lookup found nothing, so a null result is tried again on the next
    // call.
    pg->ipage = zep_imx_get_page(imx, pg->pagenumber);
    // Taken after the lookup, since reading the page may itself change the generation; an older
    // number would make the fresh record look stale.
    pg->ipage_gen = imx->page_tree_gen;
    return pg->ipage;
}

}  // namespace zep_bas_detail

const imx_page *zep_get_pdfpage(ZEP *p, int page) {
    zep_check_page(p, page);
    zep_page_slot *pg = p->pages[page];
    // the kept pointer may be stale; a page no longer found gives null
    if (zep_bas_try(p->core, [&] { zep_bas_detail::page_record(pg); })) {
        // The failed lookup is the answer, not an error for the caller, so the recorded number is
        // cleared along with the pointer.
        zep_bas_init_errnum(p->core);
        pg->ipage = nullptr;
    }
    return pg->ipage;
}

const bas_optdef *zep__get_open_page_options() { return zep_open_page_options; }

void zep_parse_topdown(bas_core *core, bas_resopt *ro, int *input, int *output) {
    *input = 0;
    *output = 0;
    char **sv = nullptr;
    // Both outputs are already zero here, which is the result for an absent option; a nested list
    // that names one of the two leaves the other at zero.
    if (!zep_bas_get_optvalues("topdown", ro, nullptr, 0, reinterpret_cast<void **>(&sv))) return;
    bas_resopt *sub = zep_bas_parse_optionlist(core, sv[0], zep_topdown_options, 1);
    *input = get_int(sub, "input", 0);
    *output = get_int(sub, "output", 0);
    zep_bas_cleanup_optionlist(core, sub);
}

void zep_page_get_box_trafo(ZEP *p, int doc, int pagenumber, bas_rect *cropbox, bas_matrix *matrix) {
    zep_document_slot *d = zep_get_doc(p, doc);
    // The outputs get an empty box and the identity first, so the early returns leave defined
    // values. Either pointer may be null.
    if (cropbox) *cropbox = bas_rect{0, 0, 0, 0};
    if (matrix) zep_bas_identity_matrix(matrix);
    if (!d->props || !zep_imx_page_exists(d->imx, pagenumber)) return;
    imx_object *imx = d->imx;
    const imx_page *ipage = zep_imx_get_page(imx, pagenumber);
    if (!ipage) return;
    if (cropbox) zep_imx_pg_getbox(imx, cropbox, ipage, IMX_PG_BOX_CROP);
    if (matrix) zep_imx_pg_matrix(imx, matrix, ipage, IMX_PG_BOX_VISIBLE, nullptr, 0);
}

bool zep_page_without_content(ZEP *p, int page) {
    zep_check_page(p, page);
    return p->pages[page]->state == zep_page_nocontent;
}

// ---------------------------------------------------------------------------
// Opening and closing

int zep_new_page_parser(ZEP *p, zep_document_slot *d, zep_doc_engines engines, const imx_page *ipage, zep_page_slot *pg) {
    // On a second reading of the page the objects of the first are still there and must go; each
    // pointer is cleared before its delete.
    if (pg->gss) {
        pgx_gss *g = pg->gss;
        pg->gss = nullptr;
        zep_pgx_gss_delete(g);
    }
    if (pg->page) {
        pgx_page *old = pg->page;
        pg->page = nullptr;
        zep_pgx_page_delete(old);
    }
    // the annotation walk is the content loop's; it starts from no location
    pg->loop.annots = imx_fileloc{};
    // -1 puts the annotation walk back before its start, so a second reading visits the
    // annotations again.
    pg->loop.annotidx = -1;
    pg->loop.annotentries = 0;
    pg->loop.mcdepth = pg->loop.hidden = pg->loop.inform = pg->loop.force = pg->loop.placed = 0;
    pg->loop.propid = pg->loop.imageid = -1;
    // Only the count is reset; the storage of the list is used again.
    pg->loop.glyphs.count = 0;
    pg->loop.glyphidx = 0;
    pg->loop.actualtext = nullptr;
    pg->loop.snipactualtext = nullptr;
    pg->imx = d->imx;
    pg->opath = d->opath;
    pg->loop.reslevel = 0;
    // Set ahead of the attempt, and changed to zep_page_nocontent at the end if neither contents
    // nor annotations give a parser.
    pg->state = zep_page_reading;
    imx_object *imx = d->imx;
    // the caller's record may predate a read that dropped it
    (void)ipage;
    ipage = zep_bas_detail::page_record(pg);
    if (ipage) pg->page = zep_pgx_page_new(imx, ipage);
    // opening the content reads, and may drop the record again
    if (pg->page && !(ipage = zep_bas_detail::page_record(pg))) {
        // Without a record the tracker below cannot be created, so the new page object is given up
        // as well.
        pgx_page *old = pg->page;
        pg->page = nullptr;
        zep_pgx_page_delete(old);
    }
    if (pg->page) {
        // Declared outside the inner block because parms.test_region may point to it, and it must
        // still exist when the tracker is created.
        bas_box region{};
        pgx_page_parms parms{pg->gssopts.page_number, pg->gssopts.flags, IMX_PG_BOX_VISIBLE,
                             pg->gssopts.min_vector_size, pg->gssopts.max_vector_count, nullptr};
        if (pg->gssopts.emptycheck_box) {
            region = bas_box{{pg->emptybox[0], pg->emptybox[1]}, {pg->emptybox[2], pg->emptybox[3]}};
            parms.test_region = &region;
        }
        pg->gss = zep_pgx_gss_new(imx, pg->pgx, pg->page, ipage, &parms, nullptr);
        return 1;
    }
    // no content of its own: the annotations' appearances are the page's
    if (ipage && zep_new_annotation_parser(p, d, engines, ipage, pg)) return 1;
    pg->state = zep_page_nocontent;
    return 0;
}

// Returns the page handle, or -1 with the error recorded. Wrong calls and option errors, such as a
// restricted document or a page number out of range, are raised to the caller instead.
int zep_open_page_impl(ZEP *p, int doc, int pagenumber, const char *optlist) {
    bas_core *core = p->core;
    zep_document_slot &d = *zep_get_doc(p, doc);
    // Until a slot is taken, a timeout report can name only the document.
    zep_intr_set_doc(p, doc);
    if (d.restricted) zep_bas_raise(core, ZEP_E_OPEN_PAGE_WHEN);
    if (!zep_imx_page_exists(d.imx, pagenumber)) zep_bas_raise(core, ZEP_E_INVALID_PAGE_NUMBER, pagenumber);
    // This state is reported through the return value and the message, not by raising.
    if (d.props->xfa_state == 2) {
        zep_bas_set_errmsg(core, ZEP_E_OPEN_PAGE_FROM, nullptr, nullptr, nullptr, nullptr);
        return -1;
    }
    imx_object *imx = d.imx;
    imx_opath *ctx = d.opath;
    const imx_page *ipage = nullptr;
    // The error stays recorded for the caller; no slot has been taken yet, so there is nothing to
    // release.
    if (zep_bas_try(core, [&] { ipage = zep_imx_get_page(imx, pagenumber); })) {
        return -1;
    }
    if (!ipage) {
        const char *n = zep_bas_errprintf(core, "%d", pagenumber);
        zep_bas_set_errmsg(core, ZEP_E_PAGE_FOUND_PAGE, n, nullptr, nullptr, nullptr);
        return -1;
    }

    // option errors reach the client, those of the word finder's groups too
    zep_page_detail::resopt_holder ro_holder(zep_bas_parse_optionlist(core, optlist, zep_open_page_options, 1),
                                             zep_page_detail::resopt_deleter{core});
    bas_resopt *ro = ro_holder.get();
    // the word finder's options: what they own goes at scope end
    wf_options wfopts{};
    bool wfparsed = false;
    bas_scope_exit wfrelease{[&]() noexcept {
        if (wfparsed) zep_wf_options_release(&wfopts);
    }};
    zep_wf_link link{p, doc};
    // Glyph-by-glyph reading and documents without the text engine use no word finder, so its
    // options are not evaluated.
    if ((d.engines & ZEP_ENGINE_TEXT) && get_int(ro, "granularity", zep_gran_word) != zep_gran_glyph) {
        const wf_doc_callbacks cb = wf_callbacks(&link);
        // Set before the parse, so that options filled in before an error in it are released too.
        wfparsed = true;
        zep_wf_parse_optionlists(core, &cb, (d.engines & ZEP_ENGINE_VECTOR) != 0, &wfopts, ro);
    }
    int handle = -1;
    bool opened = false;
    // Declared after the option holders and therefore run before them: a half-opened page is
    // closed while its options still exist. The negative handle covers errors before a slot was
    // taken.
    bas_scope_exit release{[&] {
        if (opened || handle < 0 || p->pages[handle]->state == zep_page_free) return;
        // a page left half open goes again; the error of the open is what
        // the caller sees, whatever the release meets
        const int errnum = zep_bas_get_errnum(core);
        // Closing may overwrite the core's message and API name, so both are copied to local
        // buffers first and put back afterwards.
        char msg[BAS_ERRBUF_SIZE];
        char api[64];
        zep_bas_snprintf_cut(core, msg, sizeof msg, "%s", zep_bas_get_errmsg(core));
        zep_bas_snprintf_cut(core, api, sizeof api, "%s", zep_bas_get_apiname(core));
        zep_bas_run_quietly(core, [&] { close_page(p, *p->pages[handle]); });
        zep_bas_clone_errmsg(core, api, errnum, msg);
    }};
    // An error raised in here becomes the return value -1. The option parsing above stands outside
    // so that its errors get through.
    const bool failed = zep_bas_try(core, [&] {
        int topdown_in = 0, topdown_out = 0;
        zep_parse_topdown(core, ro, &topdown_in, &topdown_out);
        const int clip = get_int(ro, "clippingarea", zep_clip_cropbox);
        int granularity = get_int(ro, "granularity", zep_gran_word);
        const int layers = get_int(ro, "layers", 2);
        const int glyphreport = get_int(ro, "glyphreport", 0);
        double sizerange[2] = {0, 2147483647};
        // Both ends keep their preset values when the option is absent, which admits any size up
        // to 2147483647.
        zep_bas_get_optvalues("fontsizerange", ro, sizerange, sizeof sizerange, nullptr);
        const int disableclipping = get_int(ro, "disableclipping", 0);
        // Paths are kept by default exactly when clipping is on; an explicit keeppath overrides
        // that.
        int keeppath = get_int(ro, "keeppath", !disableclipping);
        const int emptycheck = get_int(ro, "emptycheck", 0);
        zep_doc_engines engines = d.engines;

        handle = take_page_slot(p);
        zep_page_slot &pg = *p->pages[handle];
        // A reused record still holds values of its last page. What that page owned was released
        // by close_page, so overwriting the pointers loses nothing.
        std::memset(static_cast<void *>(&pg), 0, sizeof pg);
        // Anything but free arms the scope guard: from here on an error closes the slot again.
        pg.state = zep_page_opening;
        pg.doc = doc;
        pg.pagenumber = pagenumber;
        pg.handle = handle;
        pg.ipage = ipage;
        pg.ipage_gen = imx->page_tree_gen;
        pg.imx = d.imx;
        pg.opath = d.opath;
        zep_intr_set_page(p, handle);
        // the record again, after reads that may have dropped it
        auto record = [&] {
            const imx_page *r = zep_bas_detail::page_record(&pg);
            if (!r) zep_bas_raise(core, ZEP_E_PAGE_FOUND_PAGE, zep_bas_errprintf(core, "%d", pagenumber));
            return r;
        };
        // a deferred walk numbers this page's resources before it is read,
        // or the content loop does as it reads; a repair in the walk that
        // fails drops the page record
        pg.loop.fold = zep_imx_opath_walk_open(ctx, pagenumber - 1);
        ipage = record();
        bas_matrix identity;
        zep_bas_identity_matrix(&identity);
        pg.loop.snippet.set_matrix(identity);
        pg.loop.snippet.set_rotation(identity);
        pg.loop.snippet.colorid = -1;
        pg.loop.snippet.includebox = -1;
        pg.loop.snippet.unicode = zep_bas_us_new(core, nullptr, 0);
        // Gives the lists the core they allocate with, which must happen before the first box is
        // added below.
        zep_bl_setup(core, &pg.include);
        zep_bl_setup(core, &pg.exclude);
        pg.ippage = zep_ip_page_new(d.ipdoc, pagenumber);
        zep_ip_page_parse_options(pg.ippage, zep_bas_get_opt_utf8string("imageanalysis", ro, 0));

        // the glyph report and the unknown-character code of this page
        fnt_pdffont &fs = d.fontsettings;
        // The font settings belong to the document and outlast the page, so the bit is cleared as
        // well as set; otherwise one page's glyph report would carry over to the next.
        if (engines & ZEP_ENGINE_TEXT) {
            if (glyphreport)
                fs.mode |= FNT_PM_GLYPHREPORT;
            else
                fs.mode &= ~static_cast<uint32_t>(FNT_PM_GLYPHREPORT);
        }
        const int unknown = d.icu ? d.icu->replacement : 0xFFFD;
        // Goes by the granularity as given, before emptycheck changes it. With a word finder the
        // code is an internal separator; at glyph level it is the document's replacement
        // character, or U+FFFD without Unicode options.
        pg.unknowncode = granularity != zep_gran_glyph ? zep_get_intern_separator(0) : unknown;
        fs.fold_separator = static_cast<uint16_t>(pg.unknowncode);
        zep_pgx_doc_set_pdffont(d.pgx, &fs);
        pg.pdffont = &fs;

        pg.clip_unlimited = clip == zep_clip_unlimited;
        pg.pgx = d.pgx;
        pg.topdown_in = topdown_in;
        pg.topdown_out = topdown_out;
        pg.ignoreinvisibletext = get_int(ro, "ignoreinvisibletext", 0);
        pg.fontsize_min = sizerange[0];
        pg.fontsize_max = sizerange[1];
        pg.height = ipage->height;  // what "pages[%d]/height" answers

        // area filters
        const bool has_includebox = zep_bas_get_optvalues("includebox", ro, nullptr, 0, nullptr) != 0;
        if (has_includebox) {
            // Include boxes limit the page even when clippingarea asks for unlimited.
            pg.clip_unlimited = 0;
            append_boxes(core, pg, &pg.include, ro, "includebox");
            // Only the first include box is used for the empty check.
            if (emptycheck) set_emptybox(pg, pg.include.boxes[0]);
        } else if (clip == zep_clip_unlimited) {
            if (emptycheck)
                set_emptybox(pg, bas_rect{-EMPTYCHECK_UNLIMITED, -EMPTYCHECK_UNLIMITED, EMPTYCHECK_UNLIMITED,
                                          EMPTYCHECK_UNLIMITED});
        } else {
            pg.clip_unlimited = 0;
            // the option lookups above read the document
            const bas_rect box = page_box_in_page_space(imx, record(), clip);
            // The clipping area becomes the only include box, so zep_bl_inside_boxes needs no
            // separate test for it.
            zep_bl_add(&pg.include, box);
            if (emptycheck) set_emptybox(pg, box);
        }
        // An empty check has to see all kinds of content, whatever the document's engines are.
        // Granularity glyph also keeps a word finder from starting further down.
        if (emptycheck) {
            engines = ZEP_ENGINE_ALL;
            granularity = zep_gran_glyph;
            keeppath = 1;
        }
        pg.granularity = static_cast<zep_granularity>(granularity);
        pg.emptycheck = emptycheck;
        append_boxes(core, pg, &pg.exclude, ro, "excludebox");

        // graphics-state options
        zep_gss_flags flags{};
        if (engines & ZEP_ENGINE_VECTOR) flags |= ZEP_GSS_VECTOR;
        if (keeppath) flags |= ZEP_GSS_KEEPPATH;
        // Clipping is tracked only along with vector graphics, so without that engine
        // disableclipping makes no difference to this flag.
        if ((engines & ZEP_ENGINE_VECTOR) && !disableclipping) flags |= ZEP_GSS_CLIPPING;
        // Stored as 2 for yes and 1 for no, since 0 means the document was not asked yet.
        if (!d.tagged_known) d.tagged_known = zep_imx_opath_getnum(ctx, "tagged") != 0 ? 2 : 1;
        if (d.tagged_known == 2) flags |= ZEP_GSS_TAGGED;
        if (engines & ZEP_ENGINE_ANNOTATION) flags |= ZEP_GSS_ANNOTATION;
        if (!get_int(ro, "ignoreartifacts", 0)) flags |= ZEP_GSS_ARTIFACTS;
        if (engines & ZEP_ENGINE_TEXTCOLOR) flags |= ZEP_GSS_TEXTCOLOR;
        if (!d.ocgs_known) d.ocgs_known = zep_imx_opath_getnum(ctx, "type:/Root/OCProperties/OCGs") != 0 ? 2 : 1;
        // The layers option counts only in a document with layers. The default 2 then selects the
        // visible ones; without layers it becomes 0, which selects all content.
        const int oc_layers = d.ocgs_known == 2 ? layers : 0;
        flags |= oc_layers == 1 ? ZEP_GSS_LAYERS_INVISIBLE : oc_layers == 2 ? ZEP_GSS_LAYERS_VISIBLE : ZEP_GSS_LAYERS_ALL;
        pg.gssopts.page_number = pagenumber;
        pg.gssopts.flags = flags;
        pg.gssopts.min_vector_size = get_double(ro, "minvectorsize", 5.0);
        pg.gssopts.max_vector_count = get_int(ro, "maxvectorcount", 500);

        // Leaves only the lambda, and without an error: the open succeeds and the handle is
        // returned, but no word finder is started, no content loop runs, and the lowest and
        // highest page stay as they were.
        if (!zep_new_page_parser(p, &d, engines, ipage, &pg)) return;  // no content: state 2

        if ((engines & ZEP_ENGINE_TEXT) && granularity != zep_gran_glyph && wfparsed)
            start_word_finder(p, pg, wfopts, clip, has_includebox, granularity);
        zep_doc_engines loop{};
        if ((engines & ZEP_ENGINE_TEXT) || emptycheck) loop |= ZEP_ENGINE_TEXT;
        // Text colour is of use to the loop only together with text. With only the text colour
        // engine on, the loop gets neither bit.
        if ((engines & ZEP_ENGINE_TEXT) && (engines & ZEP_ENGINE_TEXTCOLOR)) loop |= ZEP_ENGINE_TEXTCOLOR;
        if ((engines & ZEP_ENGINE_IMAGE) || emptycheck) loop |= ZEP_ENGINE_IMAGE;
        if ((engines & ZEP_ENGINE_ANNOTATION) || emptycheck) loop |= ZEP_ENGINE_ANNOTATION;
        pg.loop.engines = loop;

        auto yes = [](int bit) { return bit ? "true" : "false"; };
        zep_bas_logg_cond(core, 2, bas_lc_api, "\tengines: text=%s, image=%s, vector=%s, textcolor=%s, annotation=%s\n",
                          yes(engines & ZEP_ENGINE_TEXT), yes(engines & ZEP_ENGINE_IMAGE),
                          yes(engines & ZEP_ENGINE_VECTOR), yes(engines & ZEP_ENGINE_TEXTCOLOR),
                          yes(engines & ZEP_ENGINE_ANNOTATION));
        // From word level up the text is collected during the open. Glyph by glyph the loop runs
        // now only if images are wanted, which includes an empty check, as that sets the image
        // bit.
        const bool loop_ran = granularity != zep_gran_glyph || (loop & ZEP_ENGINE_IMAGE);
        // glyph by glyph, a loop at open is the image pass: the colour
        // spaces met in it are numbered as the text pass will number them
        if (loop_ran && pg.granularity == zep_gran_glyph && (engines & ZEP_ENGINE_TEXTCOLOR) && !emptycheck)
            zep_imx_opath_walk_defer(ctx, pagenumber - 1);
        // Needs the parser and the word finder in place, and loop.engines set; finish_page below
        // works on what it gathered.
        if (loop_ran) zep_bas_detail::run_content_loop(p, handle);
        if ((loop & ZEP_ENGINE_IMAGE) && !emptycheck) {
            zep_ip_preprocess_info(pg.ippage);
            // glyph-by-glyph reading runs the loop again: no second registration
            if (pg.granularity == zep_gran_glyph) pg.loop.engines &= ~ZEP_ENGINE_IMAGE;
        }
        // Told whether the loop ran, as that decides between finalizing the text and starting the
        // reading over.
        finish_page(p, handle, d, loop_ran);
        if ((loop & ZEP_ENGINE_IMAGE) && !emptycheck) feed_page_images(pg);
        // Clears an error number that steps above may have left behind without failing the open.
        zep_bas_init_errnum(core);
        if (pagenumber < p->lowest_page) p->lowest_page = pagenumber;
        if (pagenumber > p->highest_page) p->highest_page = pagenumber;
        zep_bas_logg_cond(core, 1, bas_lc_api, "[Open page #%d]\n", pagenumber);
    });
    if (failed) return -1;
    // Disarms the scope guard, so the slot stays open for the caller.
    opened = true;
    return handle;
}

void zep_close_page_impl(ZEP *p, int page) {
    zep_check_page(p, page);
    zep_intr_set_page(p, page);
    // Read before closing, because close_page sets the slot's document to -1.
    const int doc = p->pages[page]->doc;
    close_page(p, *p->pages[page]);
    // between pages, reports name the document
    zep_intr_set_doc(p, doc);
    zep_bas_logg_cond(p->core, 1, bas_lc_api, "[Close page]\n");
}
