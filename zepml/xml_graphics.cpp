// The trailer's ICCProfiles element and the OutputIntents of the document
// and its pages.
#include <cstring>

#include "core/bas_errnum.h"
#include "core/bas_owner.h"
#include "engine/zep_document.h"
#include "opath/opx_opath.h"
#include "zepml/xml_hooks.h"
#include "zepml/xml_resources.h"
#include "zepml/xml_struct.h"

namespace {

bool flag(imx_opath *ctx, const char *key, int i) { return zep_imx_opath_getnum(ctx, "iccprofiles[%d]/%s", i, key) != 0; }

void text_attr(zep_xml_struct *x, imx_opath *ctx, const char *key, int i) {
    const char *t = zep_imx_opath_getstr(ctx, "iccprofiles[%d]/%s", i, key);
    zep_xml_printf(x, " %s=\"", key);
    zep_xml_write_valid(x, t ? t : "");
    zep_xml_write(x, "\"");
}

}  // namespace

void xml_hook_iccprofiles(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const double n = zep_imx_opath_getnum(ctx, "length:iccprofiles");
    if (!(n >= 1)) return;
    const int count = n > 1e9 ? 1000000000 : static_cast<int>(n);
    zep_xml_start_level(x, XML_ICCProfiles, 1);
    for (int i = 0; i < count; ++i) {
        zep_xml_start_level(x, XML_ICCProfile, 0);
        if (zep_bas_try(core, [&] {
                const bool embedded = flag(ctx, "embedded", i);
                zep_xml_printf(x, " id=\"ICC%d\" embedded=\"%s\"", i, embedded ? "true" : "false");
                const char *err = zep_imx_opath_getstr(ctx, "iccprofiles[%d]/errormessage", i);
                if (err && *err) {
                    zep_bas_set_errmsg(core, BAS_E_TEXT, err, nullptr, nullptr, nullptr);
                    zep_xml_exception(p, x, XML_EXC_INNER);
                    zep_bas_init_errnum(core);
                    zep_xml_stop_level(p, x);
                    return;
                }
                static const char *const texts[] = {"iccversion", "profilename", "checksum", "profilecs"};
                for (const char *k : texts) text_attr(x, ctx, k, i);
                if (embedded) {
                    text_attr(x, ctx, "deviceclass", i);
                    zep_xml_printf(x, " fromCIE=\"%s\" toCIE=\"%s\"", flag(ctx, "fromCIE", i) ? "true" : "false",
                                   flag(ctx, "toCIE", i) ? "true" : "false");
                }
                zep_xml_stop_empty_level(x);
            })) {
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
            zep_xml_stop_level(p, x);
        }
    }
    zep_xml_stop_level(p, x);
}

void xml_hook_output_intents(ZEP *p, zep_xml_struct *x, const char *path) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/OutputIntents", path)) != OPATH_ARRAY) return;
    const double n = zep_imx_opath_getnum(ctx, "length:%s/OutputIntents", path);
    if (!(n >= 1)) return;
    const int count = n > 1e9 ? 1000000000 : static_cast<int>(n);
    zep_xml_start_level(x, XML_OutputIntents, 1);
    char at[256];
    for (int i = 0; i < count; ++i) {
        zep_bas_snprintf(core, at, sizeof at, "%s/OutputIntents[%d]", path, i);
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", at)) != OPATH_DICT) continue;
        const int depth = x->depth;
        zep_xml_start_level(x, XML_OutputIntent, 0);
        if (zep_bas_try(core, [&] {
                zep_xml_write_string(p, x, at, "S", "subtype", 0);
                // one attribute: a second of the same name would not be XML
                static const char *const refs[] = {"DestOutputProfile", "DestOutputProfileRef"};
                for (const char *r : refs)
                    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/%s/iccprofileid", at, r)) == OPATH_NUMBER) {
                        zep_xml_printf(x, " iccprofile=\"ICC%d\"",
                                       static_cast<int>(zep_imx_opath_getnum(ctx, "%s/%s/iccprofileid", at, r)));
                        break;
                    }
                zep_xml_finalize_current_level_attr(x);
                static const char *const keys[] = {"OutputCondition", "OutputConditionIdentifier", "RegistryName",
                                                   "Info"};
                for (const char *k : keys) zep_xml_write_string(p, x, at, k, k, XML_STR_VALID | XML_STR_ELEMENT);
            })) {
            while (x->depth > depth + 1) zep_xml_stop_level(p, x);
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
        }
        zep_xml_stop_level(p, x);
    }
    zep_xml_stop_level(p, x);
}
