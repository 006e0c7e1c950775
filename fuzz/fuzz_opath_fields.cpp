// Form fields, signature fields, the page keys and the ICC profile table
// over a hostile document: the field tree walk (cyclic or shared /Kids, deep
// trees), every field's computed keys, the fields and annotations of the
// pages, and the output intents.
#include "core/bas_printf.h"
#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

namespace {

// Asks for four table lengths first, then uses them, under fixed caps, to index the form fields,
// signature fields, pages and ICC profiles. The key lists are combined with the indices into
// paths, so one table entry is queried once per key. Page queries share a prefix built once per
// page. All of them go through the same context.
const char *const field_keys[] = {"fullname", "type", "visible", "value", "exportvalue", "level", "parent",
                                  "FT", "Ff", "V", "DA", "Opt"};
const char *const sig_keys[] = {"sigtype", "permissions", "fillablefields", "preventchanges", "cades"};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    // A length query that fails leaves its 0, and the matching loop is skipped.
    int fields = 0, sigs = 0, pages = 0, profiles = 0;
    core.run([&] { fields = static_cast<int>(zep_imx_opath_getnum(ctx, "length:fields")); });
    core.run([&] { sigs = static_cast<int>(zep_imx_opath_getnum(ctx, "length:signaturefields")); });
    core.run([&] { pages = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages")); });
    core.run([&] { profiles = static_cast<int>(zep_imx_opath_getnum(ctx, "length:iccprofiles")); });
    // At most 200 fields with 12 keys, so 2400 queries bound this loop however large the reported
    // length is.
    for (int i = 0; i < fields && i < 200; ++i)
        for (const char *k : field_keys) core.run([&] { zep_imx_opath_getstr(ctx, "fields[%d]/%s", i, k); });
    for (int i = 0; i < sigs && i < 50; ++i)
        for (const char *k : sig_keys) core.run([&] { zep_imx_opath_getstr(ctx, "signaturefields[%d]/%s", i, k); });
    for (int i = 0; i < pages && i < 20; ++i) {
        // The index stays below 20, so the longest text is "pages[19]", 9 characters and the
        // terminator.
        char page[32];
        zep_bas_snprintf(core, page, sizeof page, "pages[%d]", i);
        core.run([&] { zep_imx_opath_getstr(ctx, "%s/isempty", page); });
        core.run([&] { zep_imx_opath_getnum(ctx, "length:%s/annots", page); });
        core.run([&] { zep_imx_opath_getnum(ctx, "length:%s/blocks", page); });
        // Block 0 and, below, annotation 0 are asked for whatever the lengths were, so pages
        // without them exercise the missing element.
        core.run([&] { zep_imx_opath_getnum(ctx, "%s/blocks[0]/rect[1]", page); });
        core.run([&] { zep_imx_opath_getnum(ctx, "%s/annots[0]/destpage", page); });
        // Declared inside the loop, so a failed length query cannot carry over the previous page's
        // field count.
        int n = 0;
        core.run([&] { n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:%s/fields", page)); });
        for (int j = 0; j < n && j < 20; ++j) core.run([&] { zep_imx_opath_getstr(ctx, "%s/fields[%d]/fullname", page, j); });
        core.run([&] { zep_imx_opath_getnum(ctx, "%s/OutputIntents[0]/DestOutputProfile/iccprofileid", page); });
    }
    for (int i = 0; i < profiles && i < 20; ++i) {
        core.run([&] { zep_imx_opath_getstr(ctx, "iccprofiles[%d]/checksum", i); });
        core.run([&] { zep_imx_opath_getstr(ctx, "iccprofiles[%d]/iccversion", i); });
        core.run([&] { zep_imx_opath_getstr(ctx, "iccprofiles[%d]/profilecs", i); });
    }
    // Reaches the profile id from the catalog through DestOutputProfileRef, while the page loop
    // goes through DestOutputProfile.
    core.run([&] { zep_imx_opath_getnum(ctx, "/Root/OutputIntents[0]/DestOutputProfileRef/iccprofileid"); });
    return 0;
}
