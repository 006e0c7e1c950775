// The image functions up to the image engine: document and page checks,
// the output options, the file-name rule. The engine is not in this build,
// so every call that gets that far ends in 1967.
#include "engine/zep_image.h"

#include "core/bas_raise.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "opath/opx_opath.h"

namespace {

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
    zep_ir_opts opts{};
    explicit ir_call(bas_core *c) : core(c) {}
    ir_call(const ir_call &) = delete;
    ir_call &operator=(const ir_call &) = delete;
    ~ir_call() {
        zep_bas_free(core, opts.filename);
        zep_bas_cleanup_optionlist(core, ro);
    }
};

// The image engine's part: a restricted document has no image data
// (ZEP_E_OPEN_PAGE_WHEN); otherwise the engine that is not built yet.
[[noreturn]] void image_engine(ZEP *p, int doc, const char *apiname) {
    const zep_document_slot *d = zep_get_doc(p, doc);
    if (d->restricted || !d->pgx) zep_bas_raise(p->core, ZEP_E_OPEN_PAGE_WHEN);
    zep_not_available(p->core, apiname);
}

}  // namespace

const bas_optdef get_image_data_options[] = {ZEP_IR_COMMON_OPTIONS,
                                             {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

const bas_optdef write_image_file_options[] = {ZEP_IR_COMMON_OPTIONS,
                                               {"filename", bas_opt_string, 0, 1, 1, 1, 1024, nullptr},
                                               {"typeonly", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                               {"dpi", bas_opt_double, 0, 1, 2, 0, 1e18, nullptr},
                                               {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

void zep_init_get_ir_opts(ZEP *p, bas_resopt *ro, zep_ir_opts *opts) {
    bas_core *core = p->core;
    opts->compression = 0;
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
    opts->filename = zep_bas_get_opt_filename("filename", ro, 0);
    zep_bas_get_optvalues("typeonly", ro, &opts->typeonly, sizeof opts->typeonly, nullptr);
    if (zep_bas_get_optvalues("dpi", ro, opts->dpi, sizeof opts->dpi, nullptr) == 1) opts->dpi[1] = opts->dpi[0];
    if (!opts->typeonly && !opts->filename) zep_bas_raise(p->core, ZEP_E_OPTION_FILENAME_REQUIRED);
}

const zep_image_info *zep__get_image_info(ZEP *p, int page, int imageid) {
    (void)imageid;
    zep_check_page(p, page);
    zep_intr_set_page(p, page);
    // its null means "no more images", a success: the missing engine raises
    zep_not_available(p->core, "ZEP_get_image_info");
}

const char *zep__get_image_data(ZEP *p, int doc, int *len, int imageid, const char *optlist) {
    (void)imageid;
    bas_core *core = p->core;
    if (len) *len = 0;
    zep_check_document(p, doc);
    zep_intr_set_doc(p, doc);
    zep_bas_try(core, [&] {
            ir_call c{core};
            c.ro = zep_bas_parse_optionlist(core, optlist, get_image_data_options, 1);
            zep_init_get_ir_opts(p, c.ro, &c.opts);
            image_engine(p, doc, "ZEP_get_image_data");
        });
    return nullptr;
}

int zep__write_image_file(ZEP *p, int doc, int imageid, const char *optlist) {
    (void)imageid;
    bas_core *core = p->core;
    zep_check_document(p, doc);
    zep_intr_set_doc(p, doc);
    zep_bas_try(core, [&] {
            ir_call c{core};
            c.ro = zep_bas_parse_optionlist(core, optlist, write_image_file_options, 1);
            zep_init_get_ir_opts(p, c.ro, &c.opts);
            zep_read_write_ir_opts(p, c.ro, &c.opts);
            image_engine(p, doc, "ZEP_write_image_file");
        });
    return -1;
}

const char *zep_get_image_metadata(ZEP *p, int doc, int imageid, int *len) {
    *len = 0;
    imx_opath *ctx = zep_doc_opath(p, doc);
    zep_intr_set_doc(p, doc);
    if (zep_imx_opath_getnum(ctx, "type:images[%d]/Metadata", imageid) != 7) return nullptr;
    return zep_imx_opath_getstream(ctx, len, "", "images[%d]/Metadata", imageid);
}
