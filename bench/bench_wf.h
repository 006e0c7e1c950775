// What the word-finder benchmarks share: a handle kept for the run, the
// document callbacks a generated page needs, a glyph record of a 10-point
// Helvetica-like glyph, the finder's options from an option list, and one
// pass over every page of a corpus file.
#ifndef ZEP_BENCH_BENCH_WF_H
#define ZEP_BENCH_BENCH_WF_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_object.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_face.h"
#include "zep.h"

namespace zep_wf_bench_detail {

// One handle for the whole run: its core and its bidi object serve the
// generated pages.
inline ZEP *handle() {
    static ZEP *p = ZEP_new();
    return p;
}

// The document's side of a generated page: no /Rotate, one font, no
// direction, every glyph filled.
inline double no_rotate(void *, int) { return 0; }
inline int font_count(void *) { return 1; }
inline const char *font_name(void *, int font, int) { return font == 0 ? "Helvetica" : nullptr; }
inline const char *no_direction(void *) { return nullptr; }
inline void tick(void *) {}
inline void tick_reason(void *, int) {}
inline int rendering(void *, int) { return 0; }
// the joiners are what the Unicode post-processing takes out
inline int joiners_removed(void *, int ch) { return ch == 0x200C || ch == 0x200D; }
inline int none_removed(void *, int) { return 0; }
inline int diacritical(void *, int ch, int *flag) { return zep_get_diacritical_character(ch, flag); }
inline int accented(void *, int base, int mark, int position) {
    return zep_get_accented_character(base, mark, position);
}
inline int no_diacritical(void *, int, int *) { return 0; }
inline int no_accented(void *, int, int, int) { return 0; }
// the handle's bidi object; the word finder runs on the handle's core, so
// the maps are freed where they were made
inline int logical(void *, int direction, int flags, const bas_us *in, bas_us *out, int **map) {
    return zep_get_logical_text(handle(), direction, flags, in, out, map);
}

// The callbacks with the text functions a benchmark asks for; the optional
// ones left out are null.
constexpr wf_doc_callbacks callbacks_with(int (*removed)(void *, int), int (*diacritic)(void *, int, int *),
                                          int (*accent)(void *, int, int, int),
                                          void (*ticks)(void *, int) = nullptr,
                                          int (*bidi)(void *, int, int, const bas_us *, bas_us *, int **) = nullptr,
                                          zep_doc_lists *(*lists)(void *) = nullptr) {
    return wf_doc_callbacks{nullptr, no_rotate,  font_count, font_name, no_direction, removed, tick,
                            rendering, diacritic, accent,     ticks,     bidi,         nullptr, nullptr,
                            lists};
}

// A 10-point glyph of the given advance with its origin at (x, y), upright.
inline wf_snip_in glyph(bas_us *text, double x, double y, double width = 5) {
    wf_snip_in s{};
    s.set_matrix(bas_matrix{1, 0, 0, 1, x, y});
    s.set_rotation(s.tm);
    s.beta = 1.5707963267948966;
    s.fsvec = bas_vector{0, 10};
    s.width = width;
    s.height = 10;
    s.end = s.advend = bas_vector{x + width, y};
    s.spacewidth = 2.5;
    s.colorid = -1;
    s.includebox = -1;
    s.unicode = text;
    return s;
}

// The word finder's options from a page option list. A set-up that fails
// stops the run: figures from half-set options would mislead.
inline void parse_options(bas_core *core, const wf_doc_callbacks *cb, const char *list, wf_options *o) {
    if (zep_bas_try_all(core, [&] {
            bas_resopt *ro = zep_bas_parse_optionlist(core, list, zep__get_open_page_options(), 1);
            zep_wf_parse_optionlists(core, cb, 1, o, ro);
            zep_bas_cleanup_optionlist(core, ro);
        })) {
        std::fputs("bench: the word finder's options could not be set up\n", stderr);
        std::abort();
    }
}

// Options of a letter-size page, released with the holder.
struct page_options {
    wf_options o{};
    page_options(bas_core *core, const wf_doc_callbacks *cb, const char *list = "") {
        parse_options(core, cb, list, &o);
        o.pagebox[2] = 612;
        o.pagebox[3] = 792;
    }
    ~page_options() { zep_wf_options_release(&o); }
    page_options(const page_options &) = delete;
    page_options &operator=(const page_options &) = delete;
};

// Every page of a PDF opened with the page options; each open page is
// handed to per_page(handle, page) before it is closed. A file that fails
// part way counts for the pages before.
template <class PerPage>
void each_page(const std::string &pdf, const char *options, PerPage per_page) {
    ZEP *p = ZEP_new();
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "c.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "c.pdf", 0, "");
        const int pages = static_cast<int>(ZEP_opath_get_number(p, doc, "length:pages"));
        for (int k = 1; k <= pages; ++k) {
            const int page = ZEP_open_page(p, doc, k, options);
            per_page(p, page);
            ZEP_close_page(p, page);
        }
    }
    ZEP_CATCH(p) {}
    ZEP_delete(p);
}

}  // namespace zep_wf_bench_detail

#endif
