// The page image table: registration of drawn images with their masks, the
// page's image options, the size filter, the metadata of images in marked
// content and the document's image statistics.
#include "images/ip_image.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "images/ip_errnum.h"
#include "images/ip_merge.h"
#include "images/ip_output.h"
#include "opath/opx_img.h"
#include "opath/opx_opath.h"

// Collects the images drawn on a page in a table, then merges, filters and hands them out, while a
// document object carries what outlives a page: statistics, metadata properties and the scratch
// file. A page is created from its document, takes its options, and gets one call of
// zep_ip_register_img per drawing. zep_ip_preprocess_info then merges, removes small images and
// tags the image ids in the object path context, after which the table can be enumerated. The
// functions at the end work on image ids alone and choose an output format. Pages point back to
// their document, so they must be deleted before it.
struct zep_ip_doc {
    bas_core *core;
    imx_opath *octx;
    int spotcolor;
    int allowjpeg2000;
    zep_ip_range sizerange;
    zep_ip_doc_callbacks cb;
    zep_ip_stats stats;
    int page_counted;  // the current page's once-only statistics are done
    // metadata property of each image id: -2 none, -1 ambiguous
    int *propids;
    int npropids;
    // receives the bytes of images delivered in memory
    bas_file *scratch;
};

// One page's table and settings. The table holds placed images and, as separate records, their
// masks, in drawing order until merging or filtering changes it. enumpos is the cursor of
// zep_ip_get_info, and over_cap counts drawings refused because the table was full.
struct zep_ip_page {
    zep_ip_doc *doc;
    int pagenumber;
    zep_ip_range heightrange;
    zep_ip_range widthrange;
    int merging;
    double mergegap;
    bas_vtr *table;  // zep_ip_image
    int enumpos;
    long long over_cap;
    // the facts of the image registered last: a page that draws one image
    // over and over reads them once
    zep_ip_image last;
};

namespace zep_ip_detail {

// Carries the core because the cleanup call needs it besides the options. A pointer of this type
// is therefore built from two parts, the parsed options and {core}, and frees the options on every
// way out of its scope, including a range error.
struct resopt_free {
    bas_core *core;
    void operator()(bas_resopt *ro) const { zep_bas_cleanup_optionlist(core, ro); }
};
using resopt_ptr = std::unique_ptr<bas_resopt, resopt_free>;

// Lets zep_ip_page_new drop a half-built page through the normal delete function, which is why
// that function accepts a page without a table.
struct page_free {
    void operator()(zep_ip_page *p) const { zep_ip_page_delete(p); }
};

// Records of one state compare equal, so this order says nothing about which was drawn first.
// sort_and_cut works in passes instead, to keep the drawing order within a state.
int compare_img_info(const void *a, const void *b) {
    const int32_t sa = static_cast<const zep_ip_image *>(a)->state;
    const int32_t sb = static_cast<const zep_ip_image *>(b)->state;
    return sa < sb ? -1 : sa > sb;
}

const bas_ced ii_ced = {sizeof(zep_ip_image), nullptr, nullptr, compare_img_info};

// The constant travels through the option parser as an int, and read_range casts it back to
// uint32_t, which restores the same value.
const bas_keyword unlimited_keylist[] = {{"unlimited", static_cast<int>(ZEP_IP_UNLIMITED)}, {nullptr, 0}};

// A range takes exactly two values, minimum and maximum, and read_range treats a count other than
// 2 as not given. The lower limit of 1 keeps zero out, so a size of zero falls outside whatever
// range the user sets.
#define ZEP_IP_RANGE_OPTION(name) {name, bas_opt_integer, 0, 2, 2, 1, 2147483647, unlimited_keylist}

const bas_optdef zep_doc_imageanalysis_options[] = {
    ZEP_IP_RANGE_OPTION("sizerange"), {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

const bas_optdef zep_pg_imageanalysis_options[] = {
    {"merge", bas_opt_string, 0, 1, 1, 0, 65535, nullptr},
    ZEP_IP_RANGE_OPTION("sizerange"),
    ZEP_IP_RANGE_OPTION("heightrange"),
    ZEP_IP_RANGE_OPTION("widthrange"),
    {"smallimages", bas_opt_string, 0, 1, 1, 0, 65535, nullptr},
    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

const bas_optdef zep_imagemerge_options[] = {
    {"disable", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"gap", bas_opt_double, 0, 1, 1, -2147483647.0, 2147483647.0, nullptr},
    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// The two side limits end at 2147483646, one below the limit of maxarea, because
// zep_ip_page_parse_options adds 1 to them. The result still fits the 1 to 2147483647 that a range
// option accepts.
const bas_optdef zep_smallimages_options[] = {
    {"disable", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"maxwidth", bas_opt_integer, 0, 1, 1, 0, 2147483646, nullptr},
    {"maxheight", bas_opt_integer, 0, 1, 1, 0, 2147483646, nullptr},
    {"maxarea", bas_opt_integer, 0, 1, 1, 0, 2147483647, nullptr},
    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// A range option: true when given; max < min raises errnum with both.
bool read_range(bas_core *core, bas_resopt *ro, const char *name, int errnum, zep_ip_range *out) {
    int v[2] = {0, 0};
    // Leaving out untouched when the option is missing is what lets callers put their defaults
    // there first.
    if (zep_bas_get_optvalues(name, ro, v, sizeof v, nullptr) != 2) return false;
    const auto lo = static_cast<uint32_t>(v[0]), hi = static_cast<uint32_t>(v[1]);
    // Both bounds are inclusive, so equal values are a valid range of one size. {50 20} raises the
    // caller's error number with the texts "50" and "20".
    if (hi < lo) {
        char a[16], b[16];
        zep_bas_snprintf(core, a, sizeof a, "%u", lo);
        zep_bas_snprintf(core, b, sizeof b, "%u", hi);
        zep_bas_raise(core, errnum, a, b);
    }
    *out = {lo, hi};
    return true;
}

// Both ends belong to the range: with {20, unlimited}, 19 is outside and 20 is not. An unlimited
// maximum switches the upper test off.
bool outside(uint32_t v, zep_ip_range r) { return v < r.min || (r.max != ZEP_IP_UNLIMITED && v > r.max); }

// A page's size range until its options say otherwise.
constexpr zep_ip_range default_page_range = {20, ZEP_IP_UNLIMITED};

// Tells whether the size filter has to run at all. A minimum of 1 counts as no restriction, so {1,
// unlimited} on both sides skips the filter, while the page default with its minimum of 20 runs
// it.
bool filters(const zep_ip_page *pg) {
    return pg->widthrange.min > 1 || pg->widthrange.max != ZEP_IP_UNLIMITED || pg->heightrange.min > 1 ||
           pg->heightrange.max != ZEP_IP_UNLIMITED;
}

// Converts a number from the document to a pixel count. Negative values, NaN and values beyond 32
// bits become 0, the mark for an unusable size, because casting them directly would be undefined.
// A fraction is cut off, so 12.7 gives 12.
uint32_t pixels(double v) { return v >= 1 && v <= 4294967295.0 ? static_cast<uint32_t>(v) : 0; }

zep_ip_image *record(bas_vtr *v, int i) { return static_cast<zep_ip_image *>(zep_bas_detail::vtr_at(v, i)); }

void log_record(bas_core *core, imx_opath *octx, const zep_ip_image *r) {
    zep_bas_logg_cond(core, 5, bas_lc_image,
                      "\tregistered image %d: pos=(%.4g, %.4g) size=%.4gx%.4g alpha=%.2f beta=%.2f %ux%u "
                      "flags=%u bpc=%d mask=%d attributes=0x%x state=%d\n",
                      r->imageid, r->x, r->y, r->width, r->height, r->alpha, r->beta, r->pixelwidth,
                      r->pixelheight, r->flags, r->bpc, r->maskid, r->attributes, r->state);
    // Mask records stop here; the tint transform is reported for placed images in a Separation
    // colour space.
    if (r->state != ZEP_IP_PLACED) return;
    const int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", r->imageid));
    if (cs < 0) return;
    const char *name = zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs);
    if (!name || std::strcmp(name, "Separation") != 0) return;
    // In a PDF Separation array, element 3 is the tint transform function. Its type is tested
    // before the value is printed, so a missing entry gets its own message instead of a number.
    if (zep_imx_opath_getnum(octx, "type:images[%d]/ColorSpace[3]/FunctionType", r->imageid) == 2)
        zep_bas_logg_cond(core, 5, bas_lc_image, "\t\ttint transform FunctionType %g\n",
                          zep_imx_opath_getnum(octx, "images[%d]/ColorSpace[3]/FunctionType", r->imageid));
    else
        zep_bas_logg_cond(core, 5, bas_lc_image, "\t\ttint transform FunctionType missing or incorrect!\n");
}

// What a page's size filter removes at its default ranges.
int opath_imgpagesmall(void *, int width, int height) {
    // A size below 1 is not judged and reports 0. Otherwise one short side is enough: 100 by 15
    // reports 1, since 15 is under the default minimum of 20. The page's own options play no part,
    // so the user pointer is ignored.
    if (width < 1 || height < 1) return 0;
    return outside(static_cast<uint32_t>(width), default_page_range) ||
           outside(static_cast<uint32_t>(height), default_page_range);
}

// Judges a size by the document's sizerange, with the document passed as user pointer. One side
// out of range is enough, whether too small or too large: with {10, 100}, 50 by 200 reports 1.
// Negative sizes report 0, but a zero side counts as small, because the minimum is at least 1.
int opath_imgsmall(void *user, int width, int height) {
    const zep_ip_doc *d = static_cast<const zep_ip_doc *>(user);
    const zep_ip_range r = d->sizerange;
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (width < 0 || height < 0) return 0;
    return w < r.min || h < r.min || (r.max != ZEP_IP_UNLIMITED && (w > r.max || h > r.max));
}

void dump_table(bas_core *core, bas_vtr *t, const char *title) {
    zep_bas_logg(core, "\t%s:\n", title);
    for (int i = 0; i < zep_bas_vtr_size(t); ++i) {
        const zep_ip_image *r = record(t, i);
        zep_bas_logg(core, "\t\t%p pos=(%.4g, %.4g) size=%.4gx%.4g %ux%u bpc=%d state=%d indexed=%d alpha=%.2f beta=%.2f\n",
                     static_cast<const void *>(r), r->x, r->y, r->width, r->height, r->pixelwidth, r->pixelheight,
                     r->bpc, r->state, (r->flags & ZEP_IP_INDEXED) != 0, r->alpha, r->beta);
    }
}

// Orders the table by state, keeping the order of records of one state,
// and drops the records removed as small.
void sort_and_cut(bas_core *core, bas_vtr *t) {
    const int n = zep_bas_vtr_size(t);
    // The sorted records are gathered in a copy, since writing them straight into the table would
    // overwrite records not yet read. The caller comes here after marking at least one record, so
    // n is not zero.
    auto *copy = static_cast<zep_ip_image *>(
        zep_bas_malloc_impl(core, sizeof(zep_ip_image) * static_cast<size_t>(n), "zep_ip_preprocess_info"));
    int out = 0;
    // One pass over the table per state keeps the records of a state in their old order. The loop
    // ends before ZEP_IP_SMALL, so those records are not copied and disappear: placed A, small B,
    // placed C become A, C. A new state must be numbered below ZEP_IP_SMALL to survive this.
    for (int32_t state = ZEP_IP_PLACED; state < ZEP_IP_SMALL; ++state)
        for (int i = 0; i < n; ++i)
            if (record(t, i)->state == state) copy[out++] = *record(t, i);
    for (int i = 0; i < out; ++i) *record(t, i) = copy[i];
    zep_bas_free(core, copy);
    zep_bas_vtr_resize(t, out);
}

}  // namespace zep_ip_detail

using namespace zep_ip_detail;

// The document range starts without a restriction, unlike a page's, which starts at a minimum of
// 20. Call this before zep_ip_parse_sizerange_option, which changes the range only when the option
// is given.
void zep_ip_init_imgfilt_range_doc(zep_ip_range *range) { *range = {1, ZEP_IP_UNLIMITED}; }

void zep_ip_parse_sizerange_option(bas_core *core, const char *optlist, zep_ip_range *range) {
    if (!optlist) return;
    resopt_ptr ro{zep_bas_parse_optionlist(core, optlist, zep_doc_imageanalysis_options, 1), {core}};
    read_range(core, ro.get(), "sizerange", ZEP_E_BAD_RANGE_SIZERANGE, range);
}

zep_ip_doc *zep_ip_doc_new(bas_core *core, imx_opath *octx, int spotcolor, int allowjpeg2000,
                           const zep_ip_range *sizerange, const zep_ip_doc_callbacks *cb) {
    // Zeroed memory gives the document its starting state: no property ids, statistics at 0 and no
    // callbacks. The owner object holds the block while the scratch file is opened, because that
    // call can fail.
    bas_mem<zep_ip_doc> owned{core, static_cast<zep_ip_doc *>(zep_bas_calloc_impl(core, sizeof(zep_ip_doc), "zep_ip_doc_new"))};
    zep_ip_doc *d = owned.get();
    d->scratch = zep_bas_fopen_membuf(core, "imagebuffer", 4096);
    // From here on there are only plain assignments, so nothing can fail and leak the block.
    owned.release();
    d->core = core;
    d->octx = octx;
    d->spotcolor = spotcolor;
    d->allowjpeg2000 = allowjpeg2000;
    d->sizerange = *sizerange;
    if (cb) d->cb = *cb;
    return d;
}

void zep_ip_doc_delete(zep_ip_doc *doc) noexcept {
    if (!doc) return;
    bas_core *core = doc->core;
    // The function is noexcept and must free everything, so an error while logging may not leave
    // it. The reductions are differences of the totals: 10 images before merging and 7 after it
    // are logged as 3 fewer.
    zep_bas_run_quietly(core, [&] {
        const zep_ip_stats &s = doc->stats;
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\n\tDocument image statistics:\n\tOriginal image count: %d\n"
                          "\tImage count after merging: %d\n\tReduced image count: %d\n",
                          s.before_merging, s.after_merging, s.before_merging - s.after_merging);
        zep_bas_logg_cond(core, 2, bas_lc_image,
                          "\tImage count after size filtering: %d\n\tReduced image count: %d\n", s.after_filtering,
                          s.after_merging - s.after_filtering);
        if (s.over_cap)
            zep_bas_logg_cond(core, 1, bas_lc_image, "\tImages over the page record limit: %lld\n", s.over_cap);
    });
    zep_bas_free(core, doc->propids);
    zep_bas_fclose(doc->scratch);
    zep_bas_free(core, doc);
}

// The callback table is static because the context may keep the pointer beyond this call. The
// document becomes the user pointer that opath_imgsmall dereferences, so call this with a null
// document before deleting the registered one; that takes the callbacks out.
void zep_ip_register_callbacks(imx_opath *octx, zep_ip_doc *doc) {
    static const opath_img_callbacks callbacks = {zep_ip_it_imgtree_cmp, zep_ip_opath_delete_imgtree, opath_imgsmall,
                                                  opath_imgpagesmall};
    zep_imx_opath_register_img_callbacks(octx, doc ? &callbacks : nullptr, doc);
}

zep_ip_stats zep_ip_doc_statistics(const zep_ip_doc *doc) { return doc->stats; }
int zep_ip_doc_spotcolor(const zep_ip_doc *doc) { return doc->spotcolor; }
int zep_ip_doc_allowjpeg2000(const zep_ip_doc *doc) { return doc->allowjpeg2000; }
bas_core *zep_ip_doc_core(const zep_ip_doc *doc) { return doc->core; }
imx_opath *zep_ip_doc_opath(const zep_ip_doc *doc) { return doc->octx; }
bas_file *zep_ip_doc_scratch(zep_ip_doc *doc) { return doc->scratch; }

bas_vtr *zep_ip_page_table(zep_ip_page *page) { return page->table; }
double zep_ip_page_mergegap(const zep_ip_page *page) { return page->mergegap; }
zep_ip_doc *zep_ip_page_doc(zep_ip_page *page) { return page->doc; }
void zep_ip_doc_tick(zep_ip_doc *doc) {
    // The callbacks are optional in zep_ip_doc_new and stay zeroed without them, hence the test.
    if (doc->cb.tick) doc->cb.tick(doc->cb.user);
}

zep_ip_page *zep_ip_page_new(zep_ip_doc *doc, int pagenumber) {
    bas_core *core = doc->core;
    std::unique_ptr<zep_ip_page, page_free> pg{
        static_cast<zep_ip_page *>(zep_bas_calloc_impl(core, sizeof(zep_ip_page), "zep_ip_page_new"))};
    // Set before the table is created: if that fails, the page is deleted through
    // zep_ip_page_delete, which reads the core from doc.
    pg->doc = doc;
    pg->pagenumber = pagenumber;
    pg->widthrange = pg->heightrange = default_page_range;
    pg->merging = 1;
    pg->mergegap = 1.0;
    // Zeroed memory would claim that image 0 was registered last, and a first drawing of image 0
    // would then take the empty facts as its own.
    pg->last.imageid = -1;
    pg->table = zep_bas_vtr_new(core, &ii_ced, nullptr, nullptr);
    return pg.release();
}

void zep_ip_page_delete(zep_ip_page *page) noexcept {
    if (!page) return;
    // The flag lives in the document, so it must be cleared for the next page to be counted. Two
    // pages alive at once would share it.
    page->doc->page_counted = 0;
    bas_core *core = page->doc->core;
    if (page->table) zep_bas_vtr_delete(page->table);
    zep_bas_free(core, page);
}

// Applies the page's option list over the defaults from zep_ip_page_new. The values of merge and
// smallimages are option lists themselves and are parsed a second time. A null list keeps the
// defaults, but the resulting settings are still logged.
void zep_ip_page_parse_options(zep_ip_page *page, const char *optlist) {
    bas_core *core = page->doc->core;
    if (optlist) {
        resopt_ptr ro{zep_bas_parse_optionlist(core, optlist, zep_pg_imageanalysis_options, 1), {core}};
        if (const char *merge = zep_bas_get_opt_utf8string("merge", ro.get(), 0)) {
            resopt_ptr mo{zep_bas_parse_optionlist(core, merge, zep_imagemerge_options, 1), {core}};
            int disable = 0;
            if (zep_bas_get_optvalues("disable", mo.get(), &disable, sizeof disable, nullptr))
                page->merging = !disable;
            zep_bas_get_optvalues("gap", mo.get(), &page->mergegap, sizeof page->mergegap, nullptr);
        }
        // the last range option read dominates smallimages
        const char *dominant = nullptr;
        zep_ip_range r{};
        const bool size = read_range(core, ro.get(), "sizerange", ZEP_E_BAD_RANGE_SIZERANGE, &r);
        // sizerange is read first because it sets both sides and overrides the two single ranges.
        // With sizerange {10 500} and widthrange {50 100}, both sides stay at 10 to 500 and
        // widthrange gets a warning.
        if (size) page->widthrange = page->heightrange = r, dominant = "sizerange";
        // The range is read even when sizerange overrides it, so a maximum below the minimum still
        // raises an error. The two single ranges do not exclude each other, as each sets its own
        // side.
        if (read_range(core, ro.get(), "heightrange", ZEP_E_BAD_RANGE_HEIGHTRANGE, &r)) {
            if (size)
                zep_bas_warn(core, BAS_E_OPT_DOMINATED, "heightrange", "sizerange");
            else
                page->heightrange = r, dominant = "heightrange";
        }
        if (read_range(core, ro.get(), "widthrange", ZEP_E_BAD_RANGE_WIDTHRANGE, &r)) {
            if (size)
                zep_bas_warn(core, BAS_E_OPT_DOMINATED, "widthrange", "sizerange");
            else
                page->widthrange = r, dominant = "widthrange";
        }
        if (const char *small = zep_bas_get_opt_utf8string("smallimages", ro.get(), 0)) {
            zep_bas_logg_cond(core, 2, bas_lc_api, "[Option \"smallimages\" is deprecated]\n");
            // Parsed before the test for a dominating option, so that mistakes inside the list are
            // reported even when its values are not used.
            resopt_ptr so{zep_bas_parse_optionlist(core, small, zep_smallimages_options, 1), {core}};
            if (dominant) {
                zep_bas_warn(core, BAS_E_OPT_DOMINATED, "smallimages", dominant);
            } else {
                int disable = 0, n = 0;
                zep_bas_get_optvalues("disable", so.get(), &disable, sizeof disable, nullptr);
                // With {1, unlimited} on both sides, filters() returns false and the page keeps
                // all its images. The two maximum options below then get a warning instead of
                // narrowing the range again.
                if (disable) page->widthrange = page->heightrange = {1, ZEP_IP_UNLIMITED};
                if (zep_bas_get_optvalues("maxwidth", so.get(), &n, sizeof n, nullptr)) {
                    if (disable)
                        zep_bas_warn(core, BAS_E_OPT_DOMINATED, "maxwidth", "disable");
                    else
                        page->widthrange.min = static_cast<uint32_t>(n) + 1;
                }
                if (zep_bas_get_optvalues("maxheight", so.get(), &n, sizeof n, nullptr)) {
                    if (disable)
                        zep_bas_warn(core, BAS_E_OPT_DOMINATED, "maxheight", "disable");
                    else
                        page->heightrange.min = static_cast<uint32_t>(n) + 1;
                }
                if (zep_bas_get_optvalues("maxarea", so.get(), &n, sizeof n, nullptr))
                    zep_bas_warn(core, BAS_E_OPTION_IGNORED_ANY, "maxarea");
            }
        }
    }
    zep_bas_logg_cond(core, 1, bas_lc_image, "\n\tPage image options:\n");
    if (page->merging)
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tImage merging enabled\n\tmerge image gap: %.3f\n",
                          page->mergegap);
    else
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tImage merging disabled\n");
    zep_bas_logg_cond(core, 1, bas_lc_image,
                      "\tFiltering settings:\n\t\twidth range [%u %u]\n\t\theight range [%u %u]\n",
                      page->widthrange.min, page->widthrange.max, page->heightrange.min, page->heightrange.max);
}

zep_ip_range zep_ip_page_widthrange(const zep_ip_page *page) { return page->widthrange; }
zep_ip_range zep_ip_page_heightrange(const zep_ip_page *page) { return page->heightrange; }
int zep_ip_page_merging(const zep_ip_page *page) { return page->merging; }

// Appends a record for one drawing of an image and, if the image has a mask, a second record for
// the mask. The matrix maps the unit square to the page, so position, size and angles come from
// it, while the pixel facts come from the image's dictionary.
void zep_ip_register_img(zep_ip_page *page, int imageid, const bas_matrix *ctm, uint32_t attributes) {
    zep_ip_doc *doc = page->doc;
    bas_core *core = doc->core;
    imx_opath *octx = doc->octx;
    zep_ip_image &facts = page->last;
    // A repeated drawing of the same image skips these lookups and takes the stored facts.
    // Negative ids are looked up each time, because -1 also marks a page that has registered
    // nothing yet.
    if (facts.imageid != imageid || imageid < 0) {
        facts = zep_ip_image{};
        facts.pixelwidth = pixels(zep_imx_opath_getnum(octx, "images[%d]/Width", imageid));
        facts.pixelheight = pixels(zep_imx_opath_getnum(octx, "images[%d]/Height", imageid));
        const int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
        const char *csname = cs >= 0 ? zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs) : nullptr;
        // Indexed images get a fixed depth of 8 in the record, whatever their own bpc entry says;
        // other images take over that entry.
        if (csname && std::strcmp(csname, "Indexed") == 0) {
            facts.flags |= ZEP_IP_INDEXED;
            facts.bpc = 8;
        } else {
            facts.bpc = static_cast<int32_t>(zep_imx_opath_getnum(octx, "images[%d]/bpc", imageid));
        }
        if (zep_imx_opath_getnum(octx, "images[%d]/stencilmask", imageid) != 0) facts.flags |= ZEP_IP_STENCILMASK;
        if (zep_imx_opath_getnum(octx, "type:images[%d]/Mask", imageid) != 0) facts.flags |= ZEP_IP_HAS_MASK;
        if (zep_imx_opath_getnum(octx, "type:images[%d]/SMask", imageid) != 0) facts.flags |= ZEP_IP_HAS_SMASK;
        facts.maskid = static_cast<int32_t>(zep_imx_opath_getnum(octx, "images[%d]/maskid", imageid));
        facts.imageid = imageid;
    }
    const int maskid = facts.maskid;
    // An image and its mask enter the table together or not at all. With one free place left, an
    // image without a mask still fits, but one with a mask is refused.
    const int needed = maskid != -1 ? 2 : 1;
    if (zep_bas_vtr_size(page->table) + needed > ZEP_IP_PAGE_RECORD_CAP) {
        // The counter is still 0 at the first refusal, so the message appears once per page. A
        // refused drawing counts once, even if it needed two records.
        if (page->over_cap == 0)
            zep_bas_logg_cond(core, 1, bas_lc_image,
                              "\tPage %d draws more than %d images; the rest are not listed\n", page->pagenumber,
                              ZEP_IP_PAGE_RECORD_CAP);
        ++page->over_cap;
        ++doc->stats.over_cap;
        return;
    }
    const bas_matrix &m = *ctm;
    zep_ip_image r{};
    // These are the directions of the image's x and y axes on the page. An upright image has them
    // a right angle apart.
    const double alpha1 = zep_bas_atan2(m.b, m.a), alpha2 = zep_bas_atan2(m.d, m.c);
    zep_bas_xlat_angles(&r.alpha, &r.beta, alpha1, alpha2);
    r.x = m.e;
    r.y = m.f;
    // Without rotation or at a right angle, one component is the whole length and is taken as it
    // is, which avoids rounding in the square root.
    r.width = m.b == 0 ? std::fabs(m.a) : m.a == 0 ? std::fabs(m.b) : std::hypot(m.a, m.b);
    // The height is measured at right angles to the width, not along the slanted side. For a=100,
    // b=0, c=50, d=50 the side is 70.7 long at 45 degrees, and 70.7 times 0.707 gives 50. For an
    // upright image the sine is 1 and the height is the length of (c, d).
    r.height = std::fabs(std::sin(alpha2 - alpha1)) * std::hypot(m.c, m.d);
    r.pixelwidth = facts.pixelwidth;
    r.pixelheight = facts.pixelheight;
    r.flags = facts.flags;
    r.bpc = facts.bpc;
    r.imageid = imageid;
    r.maskid = maskid;
    r.attributes = attributes;
    r.state = ZEP_IP_PLACED;
    *static_cast<zep_ip_image *>(zep_bas_detail::vtr_push(page->table)) = r;
    // The level is tested here because log_record makes several object path lookups that would be
    // wasted if nothing is printed.
    if (zep_bas_logg_getlevel(core, bas_lc_image) >= 5) log_record(core, octx, &r);
    if (maskid == -1) return;
    // A mask covers the same area as its image, so the record starts as a copy and shares
    // position, size, angles and attributes. Its own maskid of -1 ends the chain: the size filter
    // looks for no further mask.
    zep_ip_image mr = r;
    mr.flags = 0;
    mr.bpc = 1;
    mr.imageid = maskid;
    mr.maskid = -1;
    mr.state = ZEP_IP_MASK;
    *static_cast<zep_ip_image *>(zep_bas_detail::vtr_push(page->table)) = mr;
    if (zep_bas_logg_getlevel(core, bas_lc_image) >= 5) log_record(core, octx, &mr);
}

// Remembers which property holds the metadata of an image drawn in marked content. Property 3
// given twice for an image stays 3; a later 7 turns the slot to -1, and it remains there, because
// no valid property id equals -1.
void zep_ip_register_propid(zep_ip_page *page, int imageid, int propid) {
    zep_ip_doc *doc = page->doc;
    bas_core *core = doc->core;
    // Negative property ids would be mistaken for the two markers in the array.
    if (imageid < 0 || propid < 0) return;
    zep_bas_logg_cond(core, 1, bas_lc_image, "\tImage %d gets Metadata referenced by Property %d\n", imageid,
                      propid);
    if (imageid >= doc->npropids) {
        // image ids are the object paths' resource ids: dense from 0
        const int n = imageid < 1073741823 ? (imageid + 1 > 2 * doc->npropids ? imageid + 1 : 2 * doc->npropids)
                                           : imageid + 1;
        auto *grown = static_cast<int *>(zep_bas_realloc_impl(core, doc->propids, sizeof(int) * static_cast<size_t>(n),
                                                              "bas__im_md_new"));
        // The added slots hold undefined values after the reallocation, and a 0 left in one would
        // read as property 0.
        for (int i = doc->npropids; i < n; ++i) grown[i] = -2;
        doc->propids = grown;
        doc->npropids = n;
    }
    int &slot = doc->propids[imageid];
    if (slot == -2)
        slot = propid;
    else if (slot != propid)
        slot = -1;
}

// The image's own Metadata stream comes first; otherwise the property noted by
// zep_ip_register_propid is used, provided it is a single one. With neither, the result is null
// and the length 0.
const char *zep_ip_get_metadata(zep_ip_doc *doc, int imageid, int *len, size_t max, bool *oversized) {
    *len = 0;
    if (oversized) *oversized = false;
    imx_opath *octx = doc->octx;
    if (max > IMX_IMG_BUDGET) max = IMX_IMG_BUDGET;
    size_t n = 0;
    const char *data = nullptr;
    // The flag belongs to the shared context and may still be set from an earlier stream, so it is
    // cleared before reading.
    octx->stream_cut_hit = 0;
    if (zep_imx_opath_getnum(octx, "type:images[%d]/Metadata", imageid) == 7)
        data = zep_ip_read_stream(doc, imageid, &n, max, "", "images[%d]/Metadata", imageid);
    else if (imageid >= 0 && imageid < doc->npropids && doc->propids[imageid] >= 0)
        data = zep_ip_read_stream(doc, imageid, &n, max, "", "properties[%d]/Metadata", doc->propids[imageid]);
    // A caller that passes oversized gets no data for a stream that was cut, and *len stays 0.
    // Without that pointer the caller receives what was read, with no sign of the cut.
    if (oversized && octx->stream_cut_hit) {
        *oversized = true;
        return nullptr;
    }
    *len = static_cast<int>(n);  // the budget keeps it below 2^31
    return data;
}

// Turns the raw table into the page's final image list. It rewrites records in place and shortens
// the table, so call it after the last registration and before taking pointers from
// zep_ip_get_info.
void zep_ip_preprocess_info(zep_ip_page *page) {
    zep_ip_doc *doc = page->doc;
    bas_core *core = doc->core;
    imx_opath *octx = doc->octx;
    bas_vtr *t = page->table;
    const int L = zep_bas_logg_getlevel(core, bas_lc_image);
    if (L > 0)
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\n\tPage %d image statistics:\n\tTotal number of images before merging: %d\n",
                          page->pagenumber, zep_bas_vtr_size(t));
    doc->stats.before_merging += zep_bas_vtr_size(t);
    if (L > 4) dump_table(core, t, "Page image table");
    // Merging runs first, so the filter judges the records that the merge leaves. Strips 8 pixels
    // high each miss the default minimum of 20, but an image joined from them need not.
    if (page->merging) {
        zep_ip_merge_images(page);
        if (L > 4) dump_table(core, t, "Page image table after merging");
    }
    doc->stats.after_merging += zep_bas_vtr_size(t);
    if (!doc->page_counted && L > 0)
        zep_bas_logg_cond(core, 1, bas_lc_image, "\n\tTotal output images after merging: %d\n",
                          zep_bas_vtr_size(t));

    if (filters(page)) {
        zep_bas_logg_cond(core, 4, bas_lc_image, "\tImage filtering by size:\n");
        bool removed = false;
        const int n = zep_bas_vtr_size(t);
        for (int i = 0; i < n; ++i) {
            zep_ip_image *r = record(t, i);
            // Calls the client back at records 1023, 2047 and so on, so that long tables do not
            // run without a break and short ones cause no calls.
            if (doc->cb.tick && (i & 1023) == 1023) doc->cb.tick(doc->cb.user);
            // removed on an earlier page (the recorded decision, not a guess)
            if (zep_imx_opath_get_imgtype(octx, r->imageid) & OPATH_IMG_SMALL) {
                // The tag belongs to the image id, not to the drawing, so it also applies to a
                // later drawing on this page and overrides this page's own ranges.
                r->state = ZEP_IP_SMALL;
                removed = true;
                zep_bas_logg_cond(core, 4, bas_lc_image, "\t\tid %d already known to be removed\n", r->imageid);
                continue;
            }
            if (r->pixelwidth == 0 || r->pixelheight == 0) zep_bas_assert_failed(core, "zep_image", __LINE__);
            bool small = outside(r->pixelwidth, page->widthrange) || outside(r->pixelheight, page->heightrange);
            // A tiny image can be a plain colour shown through a large mask, so the mask's own
            // size gets a say. A 1 by 1 image with a 600 by 400 mask is kept at the default
            // ranges. An unusable mask size reads as 0, which is outside the range, and does not
            // save the image.
            if (small && r->maskid != -1) {
                const uint32_t mw = pixels(zep_imx_opath_getnum(octx, "images[%d]/Width", r->maskid));
                const uint32_t mh = pixels(zep_imx_opath_getnum(octx, "images[%d]/Height", r->maskid));
                if (!outside(mw, page->widthrange) && !outside(mh, page->heightrange)) {
                    small = false;
                    zep_bas_logg_cond(core, 4, bas_lc_image,
                                      "\t\tImage %d is small (w %u h %u), but has mask %d that is not small "
                                      "(w %u h %u)\n",
                                      r->imageid, r->pixelwidth, r->pixelheight, r->maskid, mw, mh);
                }
            }
            if (small) {
                r->state = ZEP_IP_SMALL;
                removed = true;
            }
            // Records the decision under the image id, where the test at the top of the loop finds
            // it for later drawings and pages.
            zep_imx_opath_add_imgtype(octx, r->imageid, small ? OPATH_IMG_SMALL : OPATH_IMG_KEPT);
            zep_bas_logg_cond(core, 4, bas_lc_image, "\t\tImage %d: w %u h %u: %s\n", r->imageid, r->pixelwidth,
                              r->pixelheight, small ? "removed" : "kept");
        }
        // Without a removal the table keeps its order; sorting by state happens only together with
        // the cut.
        if (removed) sort_and_cut(core, t);
    } else {
        // no range restricts: the page keeps every image
        for (int i = 0; i < zep_bas_vtr_size(t); ++i)
            zep_imx_opath_add_imgtype(octx, record(t, i)->imageid, OPATH_IMG_KEPT);
    }

    // The flag keeps the filtered total and the list below from being repeated for the same page
    // until zep_ip_page_delete clears it.
    if (!doc->page_counted) {
        doc->stats.after_filtering += zep_bas_vtr_size(t);
        if (L > 0) {
            zep_bas_logg_cond(core, 1, bas_lc_image, "\tTotal image count after filtering by size: %d\n",
                              zep_bas_vtr_size(t));
            if (page->over_cap)
                zep_bas_logg_cond(core, 1, bas_lc_image, "\tImages over the page record limit: %lld\n",
                                  page->over_cap);
            for (int i = 0; i < zep_bas_vtr_size(t); ++i) {
                const zep_ip_image *r = record(t, i);
                zep_bas_logg_cond(core, 1, bas_lc_image,
                                  "\t\tImage %d, pos=(%.4g, %.4g), size=%.4gx%.4gpt, %ux%u pixel, bpc=%d\n",
                                  r->imageid, r->x, r->y, r->width, r->height, r->pixelwidth, r->pixelheight,
                                  r->bpc);
                // The tolerance keeps rounding errors in the angles from being logged as a
                // rotation.
                if (std::fabs(r->alpha) > 0.001 || std::fabs(r->beta) > 0.001)
                    zep_bas_logg_cond(core, 1, bas_lc_image, "\t\tRotated image! alpha=%.2f, beta=%.2f\n",
                                      r->alpha, r->beta);
            }
        }
        doc->page_counted = 1;
    }
    // images consumed by a merge elsewhere that this page shows alone
    for (int i = 0; i < zep_bas_vtr_size(t); ++i) {
        const zep_ip_image *r = record(t, i);
        if (zep_imx_opath_getnum(octx, "images[%d]/mergetype", r->imageid) == 2)
            zep_imx_opath_add_imgtype(octx, r->imageid, OPATH_IMG_CONSUMED | OPATH_IMG_MASK);
    }
}

// Returns the next record on each call and null at the end. Skipped artifacts move the cursor too,
// so they do not come back with a later call unless zep_ip_reset_image_enumeration starts over.
// Mask records are returned like placed ones, so the caller has to look at the state.
const zep_ip_image *zep_ip_get_info(zep_ip_page *page, int skip_artifacts) {
    while (page->enumpos < zep_bas_vtr_size(page->table)) {
        const zep_ip_image *r = record(page->table, page->enumpos++);
        if (skip_artifacts && (r->attributes & ZEP_IP_ATTR_ARTIFACT)) continue;
        return r;
    }
    return nullptr;
}

// The first record with this id decides the answer. The cursor of zep_ip_get_info is not touched,
// so this can be called in the middle of an enumeration.
const zep_ip_image *zep_ip_get_info_for_image(zep_ip_page *page, int imageid, int skip_artifacts) {
    for (int i = 0; i < zep_bas_vtr_size(page->table); ++i) {
        const zep_ip_image *r = record(page->table, i);
        if (r->imageid != imageid) continue;
        if (skip_artifacts && (r->attributes & ZEP_IP_ATTR_ARTIFACT)) return nullptr;
        return r;
    }
    return nullptr;
}

void zep_ip_reset_image_enumeration(zep_ip_page *page) { page->enumpos = 0; }

int zep_ip_page_count(const zep_ip_page *page) { return zep_bas_vtr_size(page->table); }

namespace zep_ip_detail {

// A name missing from the document arrives as null and equals nothing, which spares the callers a
// test. The second argument must not be null.
bool same(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

// The colour space name of an image and, for Indexed, of its base.
struct cs_names {
    const char *name = nullptr;
    const char *base = nullptr;
};

// The base stays null unless the colour space is Indexed. An Indexed space without a usable base
// raises an error, since callers pick the output format by the base. An image without a colour
// space gives two null names.
cs_names image_cs(bas_core *core, imx_opath *octx, int imageid) {
    cs_names n;
    const int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
    if (cs < 0) return n;
    n.name = zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs);
    if (!same(n.name, "Indexed")) return n;
    const int base = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/baseid", cs));
    if (base < 0) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "Indexed");
    n.base = zep_imx_opath_getstr(octx, "colorspaces[%d]/name", base);
    return n;
}

}  // namespace zep_ip_detail

// Returns 1 when a spot colour image needs the advanced handling, which makes
// zep_ip_retrieve_img_output_format choose TIFF over JPEG. It does not check that the space is a
// Separation; that caller does so first.
int zep_ip_separation_advncd_spotcolorhandling(zep_ip_doc *doc, int imageid) {
    bas_core *core = doc->core;
    imx_opath *octx = doc->octx;
    if (doc->spotcolor != 2) return 0;
    if (zep_imx_opath_getnum(octx, "images[%d]/bpc", imageid) == 1) {
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tBitsPerComponent == 1 forces simple spot color handling\n");
        return 0;
    }
    int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
    // For an Indexed image the colorant belongs to the base space, so the lookup continues there.
    // Without a base the answer is 0.
    if (cs >= 0 && same(zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs), "Indexed"))
        cs = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/baseid", cs));
    if (cs < 0) return 0;
    const char *colorant = zep_imx_opath_getstr(octx, "colorspaces[%d]/colorantname", cs);
    // PDF reserves None and All, and the other four are the process colours, so none of them names
    // a real spot colour. A Separation called "Gold" passes the loop and gives 1.
    for (const char *special : {"None", "All", "Cyan", "Magenta", "Yellow", "Black"})
        if (same(colorant, special)) {
            zep_bas_logg_cond(core, 1, bas_lc_image,
                              "\tSpecial Separation colorant name '%s' forces simple spot color handling\n", special);
            return 0;
        }
    return 1;
}

// Chooses the output format from the image's compression filter and colour space. TIFF is the
// general answer; the other formats are returned under the conditions tested below. An id that
// names no image raises an error.
int zep_ip_retrieve_img_output_format(zep_ip_doc *doc, int imageid) {
    bas_core *core = doc->core;
    imx_opath *octx = doc->octx;
    if (imageid < 0 || zep_imx_opath_getnum(octx, "type:images[%d]", imageid) == 0) {
        char id[16];
        zep_bas_snprintf(core, id, sizeof id, "%d", imageid);
        zep_bas_raise(core, BAS_E_INTEGER_PARAMETER_BAD, "imageid", id);
    }
    if (zep_imx_opath_getnum(octx, "type:images[%d]/SMask", imageid) != 0)
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tThis image uses SMask\n");
    // Tested before the filter, because a merged image is made of several and has no single
    // compressed stream to go by.
    if (zep_imx_opath_getnum(octx, "images[%d]/mergetype", imageid) == 1) return ZEP_IMG_TIFF;
    if (zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo", imageid) == 0) return ZEP_IMG_TIFF;
    const char *filter = zep_imx_opath_getstr(octx, "images[%d]/filterinfo/name", imageid);
    if (same(filter, "DCTDecode")) {
        const cs_names cs = image_cs(core, octx, imageid);
        if (same(cs.name, "Lab") || same(cs.name, "DeviceN")) return ZEP_IMG_TIFF;
        // An Indexed image is judged by its base, so Indexed over Separation follows the same spot
        // colour rule as a plain Separation.
        const char *spot = same(cs.name, "Indexed") ? cs.base : cs.name;
        if (same(spot, "Separation"))
            return zep_ip_separation_advncd_spotcolorhandling(doc, imageid) ? ZEP_IMG_TIFF : ZEP_IMG_JPEG;
        // The first test sees the name "Indexed" and misses a DeviceN base, which is caught here.
        if (same(cs.name, "Indexed") && same(cs.base, "DeviceN")) return ZEP_IMG_TIFF;
        return ZEP_IMG_JPEG;
    }
    if (same(filter, "JPXDecode")) {
        if (!doc->allowjpeg2000) return ZEP_IMG_TIFF;
        const cs_names cs = image_cs(core, octx, imageid);
        const char *kind = same(cs.name, "Indexed") ? cs.base : cs.name;
        if (same(kind, "Separation") || same(kind, "DeviceN")) return ZEP_IMG_TIFF;
        opath_ip_img facts{};
        zep_imx_opath_get_ip_img(octx, imageid, &facts);
        if (facts.jpx_kind < 1 || facts.jpx_kind > 3) zep_bas_assert_failed(core, "zep_image", __LINE__);
        // The three kinds map to the format codes 31 to 33; the check above stops other values
        // from becoming an unknown code.
        return 30 + facts.jpx_kind;
    }
    if (same(filter, "JBIG2Decode")) return ZEP_IMG_JBIG2;
    return ZEP_IMG_TIFF;
}
