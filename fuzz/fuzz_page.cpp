// The page pipeline on hostile bytes: the input is a memfile whose first
// byte picks document and page options; up to 20 pages are read at glyph
// granularity, two open at once with the calls alternating between them:
// all text, every character record and the colour of every colour id.
// Errors are ordinary outcomes; only a crash, a leak, a hang or undefined
// behaviour is a finding.
#include <cstdint>
#include <string>

#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_text.h"
#include "pageparser/pgx_doc.h"

namespace {

std::string page_options(unsigned b) {
    std::string o = "granularity=glyph";
    if (b & 0x01) o += " includebox={{0 0 300 400}}";
    if (b & 0x02) o += " clippingarea=mediabox";
    if (b & 0x04) o += " topdown={output=true}";
    if (b & 0x08) o += " layers=invisible";
    if (b & 0x10) o += " ignoreartifacts=true";
    if (b & 0x20) o += " fontsizerange={4 40}";
    return o;
}

// Reads one chunk and its records; false at the end of the page.
bool read_chunk(ZEP *p, int page) {
    bas_core *core = p->core;
    const char *text = nullptr;
    int len = 0;
    zep_bas_try_all(core, [&] { text = zep__get_text(p, page, &len, 0); });
    if (!text) return false;
    for (int i = 0; i < 64; ++i) {
        const zep_char_info *ci = nullptr;
        zep_bas_try_all(core, [&] { ci = zep__get_char_info(p, page); });
        if (!ci) break;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned b = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    ZEP *p = ZEP_new();
    if (!p) return 0;
    bas_core *core = p->core;
    zep_bas_try_all(core, [&] { zep_set_option_impl(p, "timeout=2"); });
    int doc = -1;
    std::string docopts = (b & 0x80) ? "glyphcolor=alternate" : "";
    if (b & 0x40) docopts += " engines={textcolor=false image=false}";
    zep_bas_try_all(core, [&] {
        zep_bas__create_memfile(core, "f.pdf", bytes, size - 1, "");
        doc = zep_open_document_impl(p, "f.pdf", 0, docopts.c_str());
    });
    zep_bas_init_errnum(core);
    const std::string opts = page_options(b);
    for (int n = 1; doc >= 0 && n <= 20; n += 2) {
        int pages[2] = {-1, -1};
        for (int k = 0; k < 2; ++k)
            zep_bas_try_all(core, [&] { pages[k] = zep_open_page_impl(p, doc, n + k, opts.c_str()); });
        zep_bas_init_errnum(core);
        bool more[2] = {pages[0] >= 0, pages[1] >= 0};
        for (int steps = 0; (more[0] || more[1]) && steps < 100000; ++steps)
            for (int k = 0; k < 2; ++k)
                if (more[k]) more[k] = read_chunk(p, pages[k]);
        for (int k = 0; k < 2; ++k)
            if (pages[k] >= 0) zep_bas_try_all(core, [&] { zep_close_page_impl(p, pages[k]); });
        zep_bas_init_errnum(core);
    }
    if (doc >= 0) {
        zep_document_slot *d = p->docs[doc];
        pgx_doc *pgx = d ? d->pgx : nullptr;
        const int ids = pgx ? zep_bas_vtr_size(zep_pgx_doc_get_text_color_stack(pgx)) : 1;
        for (int id = -1; id < ids && id < 1000; ++id) {
            zep_bas_try_all(core, [&] { zep__get_color_info(p, doc, id, ""); });
            zep_bas_try_all(core, [&] { zep__get_color_info(p, doc, id, "usage=stroke"); });
        }
        zep_bas_init_errnum(core);
        zep_bas_try_all(core, [&] { zep_close_document_impl(p, doc); });
    }
    ZEP_delete(p);
    return 0;
}
