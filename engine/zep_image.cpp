// The image functions: document and page checks, the output options, the
// file-name rule, and the page's images and their output from the image
// module.
#include "engine/zep_image.h"

#include <climits>
#include <cmath>

#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_text.h"
#include "images/ip_errnum.h"
#include "images/ip_image.h"
#include "opath/opx_opath.h"

namespace {

// Reads the option lists for image output and fetches a page's placed images, their data, files
// and metadata from the image module. The data and file calls check the document first, then parse
// the list, fill a zep_ir_opts and call the module inside an error frame, so a failure there
// becomes null or -1. The page calls use the slot's ippage, which holds the enumeration position,
// and build the API record in the slot itself.
const bas_keyword compression_keylist[] = {{"auto", 0}, {"none", 1}, {nullptr, 0}};
const bas_keyword tiffcompression_keylist[] = {{"flate", 8}, {"lzw", 5}, {nullptr, 0}};

#define ZEP_IR_COMMON_OPTIONS                                                                        \
    {"compression", bas_opt_keyword, 0, 1, 1, 0, 0, compression_keylist},                            \
    {"keepxmp", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                                            \
    {"keepiccprofile", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},                                     \
    {"preferredtiffcompression", bas_opt_keyword, 0, 1, 1, 0, 0, tiffcompression_keylist},           \
    {"validatejpeg", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr}

// The parsed list and the options read from it, released on every way out.
struct ir_call {
    bas_core *core;
    bas_resopt *ro = nullptr;
    // Zeroed here so that the destructor finds a null filename when the parse raises before
    // zep_init_get_ir_opts has run.
    zep_ir_opts opts{};
    explicit ir_call(bas_core *c) : core(c) {}
    // A copy would free the same file name and option list a second time.
    ir_call(const ir_call &) = delete;
    ir_call &operator=(const ir_call &) = delete;
    ~ir_call() {
        zep_bas_free(core, opts.filename);
        zep_bas_cleanup_optionlist(core, ro);
    }
};

// The document's image data; a restricted document has none
// (ZEP_E_OPEN_PAGE_WHEN).
zep_ip_doc *image_engine(ZEP *p, int doc) {
    const zep_document_slot *d = zep_get_doc(p, doc);
    // Both callers get here inside their error frame, so this raise turns into their null or -1
    // result instead of reaching the client.
    if (d->restricted || !d->pgx || !d->ipdoc) zep_bas_raise(p->core, ZEP_E_OPEN_PAGE_WHEN);
    return d->ipdoc;
}

}  // namespace

const bas_optdef get_image_data_options[] = {ZEP_IR_COMMON_OPTIONS,
                                             {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// Of these options dpi alone takes two values; zep_read_write_ir_opts fills in the second when one
// is given.
const bas_optdef write_image_file_options[] = {ZEP_IR_COMMON_OPTIONS,
                                               {"filename", bas_opt_string, 0, 1, 1, 1, 1024, nullptr},
                                               {"typeonly", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                               {"dpi", bas_opt_double, 0, 1, 2, 0, 1e18, nullptr},
                                               {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// The defaults go in first because an option absent from the list leaves its field as it is. This
// has to run before zep_read_write_ir_opts: it clears filename, typeonly and dpi, and a name read
// earlier would be lost unfreed.
void zep_init_get_ir_opts(ZEP *p, bas_resopt *ro, zep_ir_opts *opts) {
    bas_core *core = p->core;
    opts->compression = 0;
    // The value of "flate" in tiffcompression_keylist.
    opts->preferredtiffcompression = 8;
    opts->keepxmp = 1;
    opts->keepiccprofile = 1;
    opts->validatejpeg = 1;
    opts->filename = nullptr;
    opts->typeonly = 0;
    opts->dpi[0] = opts->dpi[1] = 72;
    // still applied, but announced as deprecated
    if (zep_bas_get_optvalues("compression", ro, &opts->compression, sizeof opts->compression, nullptr))
        zep_bas_logg_cond(core, 2, bas_lc_api, "[Option \"compression\" is deprecated]\n");
    if (zep_bas_get_optvalues("preferredtiffcompression", ro, &opts->preferredtiffcompression,
                              sizeof opts->preferredtiffcompression, nullptr))
        zep_bas_logg_cond(core, 2, bas_lc_api, "[Option \"preferredtiffcompression\" is deprecated]\n");
    zep_bas_get_optvalues("keepxmp", ro, &opts->keepxmp, sizeof opts->keepxmp, nullptr);
    zep_bas_get_optvalues("keepiccprofile", ro, &opts->keepiccprofile, sizeof opts->keepiccprofile, nullptr);
    zep_bas_get_optvalues("validatejpeg", ro, &opts->validatejpeg, sizeof opts->validatejpeg, nullptr);
}

void zep_read_write_ir_opts(ZEP *p, bas_resopt *ro, zep_ir_opts *opts) {
    // The name belongs to opts from here on; ir_call frees it, also when the check below raises.
    opts->filename = zep_bas_get_opt_filename("filename", ro, 0);
    zep_bas_get_optvalues("typeonly", ro, &opts->typeonly, sizeof opts->typeonly, nullptr);
    // One value serves both directions: "150" gives 150 and 150, "150 300" is kept as given, and
    // no dpi leaves 72 and 72.
    if (zep_bas_get_optvalues("dpi", ro, opts->dpi, sizeof opts->dpi, nullptr) == 1) opts->dpi[1] = opts->dpi[0];
    if (!opts->typeonly && !opts->filename) zep_bas_raise(p->core, ZEP_E_OPTION_FILENAME_REQUIRED);
}

// An imageid of -1 steps through the page's images, one for each call; another value looks up that
// image. The result points into the page slot, so the next image found on the same page overwrites
// it.
const zep_image_info *zep__get_image_info(ZEP *p, int page, int imageid) {
    // Has to come before p->pages is indexed with the number.
    zep_check_page(p, page);
    zep_intr_set_page(p, page);
    zep_page_slot &pg = *p->pages[page];
    if (!pg.ippage) return nullptr;
    const int skip_artifacts = !(pg.gssopts.flags & ZEP_GSS_ARTIFACTS);
    const zep_ip_image *r = nullptr;
    // Entries filtered out are passed over within the same call, so a null result means the
    // enumeration has ended.
    if (imageid == -1) {
        // masks and images merged into others are not listed
        do r = zep_ip_get_info(pg.ippage, skip_artifacts);
        while (r && (r->state == ZEP_IP_MASK || r->state == ZEP_IP_CONSUMED));
    } else {
        r = zep_ip_get_info_for_image(pg.ippage, imageid, skip_artifacts);
    }
    if (!r) return nullptr;
    zep_image_info &out = pg.api.imageinfo;
    out = zep_api_image_record(pg, r->x, r->y, r->width, r->height, r->alpha, r->beta, r->imageid,
                               static_cast<int>(r->attributes));
    bas_core *core = p->core;
    if (zep_bas_logg_getlevel(core, bas_lc_api) >= 3) {
        zep_bas_logg(core, "[x=%.2f y=%.2f width=%.2f height=%.2f", out.x, out.y, out.width, out.height);
        if (std::fabs(out.alpha) > 1e-6) zep_bas_logg(core, " alpha=%.2f", out.alpha);
        if (std::fabs(out.beta) > 1e-6) zep_bas_logg(core, " beta=%.2f", out.beta);
        zep_bas_logg(core, " imageid=%d attributes=0x%02x", out.imageid, out.attributes);
        if (out.attributes & ZEP_IMAGE_ATTR_ARTIFACT) zep_bas_logg(core, "/artifact");
        if (out.attributes & ZEP_IMAGE_ATTR_ANNOTATION) zep_bas_logg(core, "/annotation");
        if (out.attributes & ZEP_IMAGE_ATTR_PATTERN) zep_bas_logg(core, "/pattern");
        if (out.attributes & ZEP_IMAGE_ATTR_SOFTMASK) zep_bas_logg(core, "/softmask");
        zep_bas_logg(core, "]\n");
    }
    return &out;
}

zep_image_info zep_api_image_record(const zep_page_slot &pg, double x, double y, double width, double height,
                                    double alpha, double beta, int imageid, int attributes) {
    zep_image_info out{};
    out.x = x;
    out.y = y;
    out.width = width;
    out.height = height;
    out.alpha = alpha;
    out.beta = beta;
    out.imageid = imageid;
    out.attributes = attributes;
    // Top-down output measures y from the upper edge: on a page 842 high, y 100 becomes 742. The
    // turned axis also reverses the sense of rotation, hence the changed signs.
    if (pg.topdown_out) {
        out.y = pg.height - out.y;
        out.alpha = -out.alpha;
        out.beta = -out.beta;
    }
    // Normalised after the sign change, so that negated angles are covered too.
    normalize_angle(&out.alpha);
    normalize_angle(&out.beta);
    return out;
}

void zep_img_reset_enumeration(ZEP *p, int page) {
    zep_check_page(p, page);
    if (zep_ip_page *ip = p->pages[page]->ippage) zep_ip_reset_image_enumeration(ip);
}

const char *zep__get_image_data(ZEP *p, int doc, int *len, int imageid, const char *optlist) {
    bas_core *core = p->core;
    // Cleared before the document check, which may raise past this function and leave the caller
    // with only this value.
    if (len) *len = 0;
    const char *data = nullptr;
    zep_check_document(p, doc);
    zep_intr_set_doc(p, doc);
    // data may be set already when the size check raises; the failure branch clears it, so no
    // pointer is returned for an image reported as failed.
    if (zep_bas_try(core, [&] {
            ir_call c{core};
            c.ro = zep_bas_parse_optionlist(core, optlist, get_image_data_options, 1);
            zep_init_get_ir_opts(p, c.ro, &c.opts);
            size_t n = 0;
            data = zep_ip_get_data(image_engine(p, doc), &n, imageid, &c.opts);
            // the budget keeps images below 2 GiB; the length is an int
            if (data && n > static_cast<size_t>(INT_MAX)) zep_bas_raise(core, ZEP_E_IMAGE_SIZE_EXCEEDS, imageid);
            if (data && len) *len = static_cast<int>(n);
        }))
        data = nullptr;
    if (!data && len) *len = 0;
    return data;
}

int zep__write_image_file(ZEP *p, int doc, int imageid, const char *optlist) {
    bas_core *core = p->core;
    // Stays -1 until zep_ip_write_file has returned.
    int format = -1;
    zep_check_document(p, doc);
    zep_intr_set_doc(p, doc);
    const bool failed = zep_bas_try(core, [&] {
            ir_call c{core};
            c.ro = zep_bas_parse_optionlist(core, optlist, write_image_file_options, 1);
            zep_init_get_ir_opts(p, c.ro, &c.opts);
            zep_read_write_ir_opts(p, c.ro, &c.opts);
            format = zep_ip_write_file(image_engine(p, doc), imageid, &c.opts);
        });
    return failed ? -1 : format;
}

// len must not be null here, unlike in zep__get_image_data, since it is written without a test.
const char *zep_get_image_metadata(ZEP *p, int doc, int imageid, int *len, size_t max, bool *oversized) {
    *len = 0;
    if (oversized) *oversized = false;
    imx_opath *ctx = zep_doc_opath(p, doc);
    zep_intr_set_doc(p, doc);
    // the image's own stream, else that of its marked content
    if (zep_ip_doc *ip = p->docs[doc]->ipdoc) return zep_ip_get_metadata(ip, imageid, len, max, oversized);
    if (zep_imx_opath_getnum(ctx, "type:images[%d]/Metadata", imageid) != 7) return nullptr;
    // Without oversized the limit in max is not applied on this path.
    if (!oversized) return zep_imx_opath_getstream(ctx, len, "", "images[%d]/Metadata", imageid);
    opath_stream_cut cut{ctx, max};
    // Cleared just before the read, so that a hit left by an earlier stream is not taken for one
    // of this stream.
    ctx->stream_cut_hit = 0;
    const char *data = zep_imx_opath_getstream(ctx, len, "", "images[%d]/Metadata", imageid);
    // A stream that hit the limit is dropped whole: the caller gets null, length 0 and the flag,
    // not its first part.
    if (!ctx->stream_cut_hit) return data;
    *oversized = true;
    *len = 0;
    return nullptr;
}
