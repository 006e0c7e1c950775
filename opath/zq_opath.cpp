// The object-path query context: creation, deletion, binding to an import
// object with the access mode decision, and the document-free answers.
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_resource.h"
#include "opath/opx_font.h"
#include "opath/opx_hlres.h"
#include "opath/opx_icc.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_opathpso.h"
#include "opath/opx_res.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_page.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_nav.h"

namespace {

// Links the nodes into a closed ring in both directions. Adding OPATH_WALK_NODES before the modulo
// keeps the index from going negative: node 0 gets the last node as prev, and the last node gets
// node 0 as next. The links are addresses inside the context itself, so a context must not be
// copied or moved bytewise once this has run.
void init_walk_ring(imx_opath *ctx) {
    for (int i = 0; i < OPATH_WALK_NODES; ++i) {
        opath_walk_node &n = ctx->walk[i];
        n.id = -1;
        n.index = 0;
        n.dict = 0;
        zep_imx_src_loc_reset(&n.loc);
        n.next = &ctx->walk[(i + 1) % OPATH_WALK_NODES];
        n.prev = &ctx->walk[(i + OPATH_WALK_NODES - 1) % OPATH_WALK_NODES];
    }
    ctx->walk_head = &ctx->walk[0];
}

// Picks the algorithms for which openimx reports a refusal with the 4231 and 4232 messages rather
// than 4536 and 4534.
bool is_public_key(int algorithm) { return algorithm == 5 || algorithm == 6 || algorithm == 10 || algorithm == 12; }

// The names here must match those looked up in zep_imx_opath_parse_opathengines_opt; the null row
// ends the table.
const bas_optdef opath_opathengines_options[] = {
    {"colorspace", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr}, {"extgstate", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"font", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},       {"image", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"pattern", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},    {"property", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"shading", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},    {"template", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

// A key from a format: "%s" takes the first argument, any other format is
// the key itself.
const char *cfp_key(const char *format, va_list args) {
    if (!format) return nullptr;
    if (std::strcmp(format, "%s") == 0) {
        // Reading from a copy leaves the caller's args unconsumed. The key returned is the
        // caller's own pointer, not a duplicate.
        va_list ap;
        va_copy(ap, args);
        const char *key = va_arg(ap, const char *);
        va_end(ap);
        return key;
    }
    return format;
}

// The resource layer's entries for the layers below it.
const opath_res_hooks res_hooks = {zep_opath_hlres_path,    zep_opath_pso_iccprofiles, zep_opath_pso_intent_profile,
                                   zep_opath_pso_icc_build, zep_opath_icc_delete,      zep_imx_opath_set_font_data};

}  // namespace

imx_opath *zep_imx_opath_new(bas_core *core) {
    if (!core) return nullptr;
    zep_pgx_register_errtab(core);
    // The memory comes zeroed, so every pointer not set below is null, which zep_imx_opath_delete
    // relies on when it frees a half-built context.
    auto *ctx = static_cast<imx_opath *>(zep_bas_calloc_impl(core, sizeof(imx_opath), "zep_imx_opath_new"));
    ctx->core = core;
    ctx->res = &res_hooks;
    ctx->mode = OPATH_MODE_FULL;
    ctx->engines = 255;
    zep_bas_bs_boot(core, &ctx->scratch);
    zep_imx_src_loc_reset(&ctx->last_loc);
    init_walk_ring(ctx);
    // From here on, an error raised while the ring is made deletes the context; release() then
    // hands it to the caller. The scratch buffer has to be booted before this point because
    // deletion shuts it down.
    bas_owner<imx_opath, zep_imx_opath_delete> owned{core, ctx};
    ctx->ring = zep_bas_bsrb_new(core, OPATH_RING_SIZE);
    return owned.release();
}

void zep_imx_opath_delete(imx_opath *ctx) {
    if (!ctx) return;
    // Kept in a local because the frees below need it up to the last one, which releases ctx
    // itself.
    bas_core *core = ctx->core;
    // The resource context goes first, since it holds pointers to the document and its properties.
    zep_opath_rctx_delete(static_cast<opath_rctx *>(ctx->rctx));
    // Only a document made by zep_imx_opath_opendoc is owned; one bound through
    // zep_imx_opath_openimx stays with its caller.
    if (ctx->owns_document && ctx->document) zep_imx_delete(ctx->document);
    zep_opath_pso_delete(ctx);
    zep_bas_free(core, ctx->id_table);
    zep_bas_free(core, ctx->id_hash);
    if (ctx->ring) zep_bas_bsrb_delete(ctx->ring);
    zep_bas_free(core, ctx->stream);
    zep_bas_bs_shutdown(&ctx->scratch);
    zep_bas_free(core, ctx);
}

void zep_imx_init_opathctl(opath_ctl *ctl) {
    ctl->accept_dynamic_xfa = 0;
    ctl->engines = 255;
}

void zep_imx_opath_parse_opathengines_opt(bas_core *core, bas_resopt *options, int *engines) {
    // the text belongs to the parsed list
    const char *text = zep_bas_get_opt_utf8string("opathengines", options, 0);
    // Without the option, *engines keeps the value the caller put there.
    if (!text) return;
    bas_owner<bas_resopt, zep_bas_cleanup_optionlist> sub{core, zep_bas_parse_optionlist(core, text, opath_opathengines_options, 1)};
    static const char *const names[] = {"colorspace", "extgstate", "font",     "image",
                                        "pattern",    "property",  "shading", "template"};
    // The order of names follows opath_res_kind, because the resource context tests bit (1 <<
    // kind). For example "image" has index 3, equal to OPATH_RES_IM, and governs the bit of value
    // 8; all eight bits together give 255.
    for (int i = 0; i < 8; ++i) zep_bas_get_boolean_bit(names[i], sub.get(), engines, 1 << i);
}

// Every check comes before the first change to ctx, so a refusal leaves an earlier binding as it
// was. A required mode of OPATH_MODE_MINIMUM passes all the encryption checks and can only be
// refused for dynamic XFA.
int zep_imx_opath_openimx(imx_opath *ctx, imx_object *imx, int required, const opath_ctl *ctl) {
    bas_core *core = ctx->core;
    imx_doc_props *props = zep_imx_src_get_props(imx);
    const char *name = props->filename ? props->filename : zep_imx_src_fname(imx);
    const opath_access a = zep_imx_opath_access_of(imx);
    auto refuse = [&](int errnum) {
        zep_bas_set_errmsg(core, errnum, name, nullptr, nullptr, nullptr);
        return -1;
    };
    bool unsupported = false;
    if (a.algorithm == -1) {
        unsupported = required != OPATH_MODE_MINIMUM;
    } else if (a.access == 0 && required != OPATH_MODE_MINIMUM && is_public_key(a.algorithm)) {
        // public-key handlers are refused for want of a digital ID, even
        // when the handler itself is marked unsupported
        ZEP_BAS_ASSERT(core, required == OPATH_MODE_RESTRICTED || required == OPATH_MODE_FULL);
        return refuse(required == OPATH_MODE_FULL ? IMX_E_OPENING_DOCUMENT_FULL_MODE_REQUIRES_SUITABLE_4232
                                                  : IMX_E_OPENING_DOCUMENT_RESTRICTED_MODE_REQUIRES_SUITABLE_4231);
    } else if (!a.unsupported || required == OPATH_MODE_MINIMUM) {
        // Access 0 satisfies minimum mode only, and access 1 satisfies restricted but not full. So
        // access 1 with restricted required goes on, while with full required it ends in 4534.
        if (a.access == 0 && required != OPATH_MODE_MINIMUM) {
            ZEP_BAS_ASSERT(core, required == OPATH_MODE_RESTRICTED || required == OPATH_MODE_FULL);
            return refuse(required == OPATH_MODE_FULL ? IMX_E_OPENING_DOCUMENT_FULL_MODE_REQUIRES_SUITABLE_4534
                                                      : IMX_E_OPENING_DOCUMENT_RESTRICTED_MODE_REQUIRES_SUITABLE_4536);
        }
        if (a.access == 1 && required == OPATH_MODE_FULL)
            return refuse(IMX_E_OPENING_DOCUMENT_FULL_MODE_REQUIRES_SUITABLE_4534);
    } else {
        unsupported = true;
    }
    if (unsupported) {
        // the opening procedure may have left the precise reason
        if (zep_bas_get_errnum(core) == 0) return refuse(IMX_E_DOCUMENT_ENCRYPTED_UNSUPPORTED_ALGORITHM);
        // An error already set is more exact than the general one, so it is left in place.
        return -1;
    }
    if (props->xfa_state == 1) zep_bas_warn(core, IMX_E_DOCUMENT_STATIC_XFA, name);
    // A null ctl counts as not accepting dynamic XFA.
    if (props->xfa_state == 2 && !(ctl && ctl->accept_dynamic_xfa)) return refuse(IMX_E_DYNAMIC_XFA_FORM);

    ctx->document = imx;
    ctx->props = props;
    ctx->engines = ctl ? ctl->engines : 255;
    zep_opath_rctx_delete(static_cast<opath_rctx *>(ctx->rctx));
    // Cleared before the new one is made, so that an error raised in between does not leave a
    // dangling pointer for zep_imx_opath_delete to free again.
    ctx->rctx = nullptr;
    ctx->rctx = zep_opath_rctx_new(imx, props, ctx, ctx->engines);
    zep_pgx_bind_imx(imx);
    // The mode follows the access actually granted, not the one required: a document with access 2
    // opened with minimum required still runs in full mode.
    ctx->mode = a.access == 0 ? OPATH_MODE_MINIMUM : a.access == 1 ? OPATH_MODE_RESTRICTED : OPATH_MODE_FULL;
    return 0;
}

// Unlike zep_imx_opath_openimx, this takes no required mode: weak access lowers ctx->mode instead
// of refusing the document. When the file cannot be opened, it returns -1 with ctx unchanged.
int zep_imx_opath_opendoc(imx_opath *ctx, const char *filename, const char *password) {
    bas_core *core = ctx->core;
    bas_file *file = zep_bas_fsearch_fopen(core, filename, nullptr, 0, "PDF ", 16);
    if (!file) return -1;
    imx_object *imx = zep_imx_new(core);
    ctx->document = imx;
    // Ownership is recorded before the document is read, so that deleting the context also frees
    // it if reading raises an error.
    ctx->owns_document = 1;
    zep_imx_src_make(imx, file, password, 1);
    ctx->props = zep_imx_src_get_props(imx);
    ctx->engines = 255;
    ctx->rctx = zep_opath_rctx_new(imx, ctx->props, ctx, 255);
    const int access = zep_imx_opath_access_of(imx).access;
    ctx->mode = access == 0 ? OPATH_MODE_MINIMUM : access == 1 ? OPATH_MODE_RESTRICTED : OPATH_MODE_FULL;
    return 0;
}

// Null until a document is bound, as is the resource context below.
imx_object *zep_opath_get_imx(imx_opath *ctx) { return ctx->document; }
bas_core *zep_opath_get_bascore(imx_opath *ctx) { return ctx->core; }
void *zep_opath_get_rctx(imx_opath *ctx) { return ctx->rctx; }

// Hands out the version pointer itself, so the text must outlive the caller's use of it. For an
// unknown key *out is not written.
int zep_imx_opath_get_cfp_string(const char *version, const char **out, const char *format, va_list args) {
    const char *key = cfp_key(format, args);
    if (!key || std::strcmp(key, "version") != 0) return 0;
    *out = version;
    return 1;
}

int zep_imx_opath_get_cfp_number(int major, int minor, int revision, double *out, const char *format,
                                 va_list args) {
    const char *key = cfp_key(format, args);
    // A null format, or a null argument behind "%s", counts as an unknown key and leaves *out
    // alone.
    if (!key) return 0;
    if (std::strcmp(key, "major") == 0)
        *out = major;
    else if (std::strcmp(key, "minor") == 0)
        *out = minor;
    else if (std::strcmp(key, "revision") == 0)
        *out = revision;
    else if (std::strcmp(key, "opathinterface") == 0)
        *out = 13;
    else
        return 0;
    return 1;
}
