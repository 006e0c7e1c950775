// The resource pseudo objects over a hostile document: every collection of
// the document and of the first pages, with the attributes of each element
// and PDF paths inside them.
#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

namespace {

const char *const kinds[] = {"colorspaces", "extgstates", "fonts",     "images",
                             "patterns",    "properties", "shadings",  "templates"};
// Each entry is appended to an element's path for all eight kinds, whether or not it suits that
// kind; some index an array or descend two levels.
const char *const attributes[] = {"name",         "components",    "baseid",    "alternateid", "alternateonly",
                                  "colorantname", "colorantnames[0]", "csarray[1]", "colorspaceid", "N",
                                  "Subtype",      "Resources/Font"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    int pages = 0;
    // The count starts at 0 and is set only if the query completes, so a failed one leaves the
    // page loop with nothing to do.
    core.run([&] { pages = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages")); });
    // The caps bound the work whatever counts the document claims: at most 3 pages * 8 kinds * 5
    // elements = 120 type queries here.
    for (int p = 0; p < pages && p < 3; ++p)
        for (const char *k : kinds) {
            int n = 0;
            core.run([&] { n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages[%d]/%s", p, k)); });
            for (int i = 0; i < n && i < 5; ++i) core.run([&] { zep_imx_opath_getnum(ctx, "type:pages[%d]/%s[%d]", p, k, i); });
        }
    for (const char *k : kinds) {
        int n = 0;
        core.run([&] { n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:%s", k)); });
        // At most 30 elements per kind, each with 1 + 12 + 1 queries, so 8 * 30 * 14 = 3360 in
        // all.
        for (int i = 0; i < n && i < 30; ++i) {
            core.run([&] { zep_imx_opath_getnum(ctx, "type:%s[%d]", k, i); });
            for (const char *a : attributes)
                core.run([&] { zep_imx_opath_getnum(ctx, "type:%s[%d]/%s", k, i, a); });
            // Fetches the name's value as a string, where the loop above asks only for its type.
            core.run([&] { zep_imx_opath_getstr(ctx, "%s[%d]/name", k, i); });
        }
    }
    return 0;
}
