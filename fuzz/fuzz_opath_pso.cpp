// The document pseudo objects over a hostile document: page labels from the
// number tree, every name tree by index and key, the bookmark walk and the
// destinations, pages[N] with its inherited entries.
#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

namespace {

// Queries a fixed list of document-wide paths as strings, then takes the lengths of the page,
// bookmark and destination tables and indexes into them up to fixed caps. Destinations are reached
// both by the key "a" in this list and by position in the last loop.
const char *const doc_paths[] = {"pdfversion", "encrypt/description", "tagged", "usagerights", "destpage",
                                 "length:pages", "length:bookmarks", "length:names/Dests",
                                 "length:names/EmbeddedFiles", "names/Dests/a/destpage"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    // Lengths and page numbers are also fetched with the string getter here; the numeric getter
    // asks for three of the lengths again below.
    for (const char *p : doc_paths) core.run([&] { zep_imx_opath_getstr(ctx, "%s", p); });
    // Zero is what remains when a length query fails, and the loop that depends on it then does
    // nothing.
    int pages = 0, marks = 0, dests = 0;
    core.run([&] { pages = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages")); });
    core.run([&] { marks = static_cast<int>(zep_imx_opath_getnum(ctx, "length:bookmarks")); });
    core.run([&] { dests = static_cast<int>(zep_imx_opath_getnum(ctx, "length:names/Dests")); });
    for (int i = 0; i < pages && i < 50; ++i) {
        core.run([&] { zep_imx_opath_getstr(ctx, "pages[%d]/label", i); });
        core.run([&] { zep_imx_opath_getnum(ctx, "pages[%d]/width", i); });
        int n = 0;
        core.run([&] { n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages[%d]", i)); });
        // The second index selects an entry of the page by position, and .key asks for its name
        // rather than its value.
        for (int m = 0; m < n && m < 20; ++m) core.run([&] { zep_imx_opath_getstr(ctx, "pages[%d][%d].key", i, m); });
    }
    for (int i = 0; i < marks && i < 200; ++i) {
        core.run([&] { zep_imx_opath_getnum(ctx, "bookmarks[%d]/level", i); });
        core.run([&] { zep_imx_opath_getnum(ctx, "bookmarks[%d]/destpage", i); });
        core.run([&] { zep_imx_opath_getstr(ctx, "bookmarks[%d]/Title", i); });
    }
    for (int i = 0; i < dests && i < 200; ++i) {
        core.run([&] { zep_imx_opath_getstr(ctx, "names/Dests[%d].key", i); });
        core.run([&] { zep_imx_opath_getnum(ctx, "names/Dests[%d]/destpage", i); });
    }
    return 0;
}
