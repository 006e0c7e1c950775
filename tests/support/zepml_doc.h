// ZEPML of a document held in memory, and the text checks the ZEPML tests
// make on it.
#ifndef ZEP_TESTS_SUPPORT_ZEPML_DOC_H
#define ZEP_TESTS_SUPPORT_ZEPML_DOC_H

#include <list>
#include <optional>
#include <string>

#include "engine/zep_object.h"
#include "tests/support/xmllint_check.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"
#include "zep.h"

namespace zep_test_detail {

// A handle deleted with the object, and the memory files it reads.
struct zepml_handle {
    ZEP *p = ZEP_new();
    std::list<std::string> data;
    ~zepml_handle() { ZEP_delete(p); }
    zepml_handle() = default;
    zepml_handle(const zepml_handle &) = delete;
    zepml_handle &operator=(const zepml_handle &) = delete;
    // pdf as the memory file name
    void put(const std::string &name, const std::string &pdf) {
        const std::string &kept = data.emplace_back(pdf);
        ZEP_create_memfile(p, name.c_str(), 0, kept.data(), static_cast<long long>(kept.size()), "");
    }
};

// The ZEPML of pages 1 to last_page (every page when last_page is -1) of a
// document in memory, each processed with pageopts, then of its trailer.
// When the document does not open, *errnum (if given) is its error number.
inline std::string zepml_of(const std::string &pdf, const std::string &docopts, const std::string &pageopts,
                            int last_page, const std::string &name = "t.pdf", int *errnum = nullptr,
                            uint64_t *ticks = nullptr) {
    zepml_handle h;
    h.put(name, pdf);
    std::string out;
    // the work from opening to closing, when asked for
    std::optional<work_ticks> work;
    if (ticks) work.emplace(h.p->core);
    raised(h.p, [&] {
        const int doc = ZEP_open_document(h.p, name.c_str(), 0, docopts.c_str());
        if (doc < 0) {
            if (errnum) *errnum = ZEP_get_errnum(h.p);
            return;
        }
        int len = 0;
        const int pages =
            last_page < 0 ? static_cast<int>(ZEP_opath_get_number(h.p, doc, "length:pages")) : last_page;
        for (int pg = 1; pg <= pages; ++pg) {
            ZEP_process_page(h.p, doc, pg, pageopts.c_str());
            const char *x = ZEP_get_zepml(h.p, doc, &len, "");
            out.append(x, static_cast<size_t>(len));
        }
        ZEP_process_page(h.p, doc, 0, "zepml={trailer}");
        const char *x = ZEP_get_zepml(h.p, doc, &len, "");
        out.append(x, static_cast<size_t>(len));
        ZEP_close_document(h.p, doc);
    });
    if (ticks) *ticks = work->count();
    return out;
}

// True when the text passes the ZEPML schema.
inline bool zepml_valid(const std::string &text) {
    return xmllint_accepts(text, "--relaxng " ZEP_TEST_SOURCE_DIR "/zepml/zepml.rng");
}

inline bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// How often part stands in s, overlaps counted.
inline size_t count(const std::string &s, const std::string &part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// The text between the first start of element name and its end.
inline std::string section(const std::string &s, const std::string &name) {
    const size_t a = s.find("<" + name + ">");
    const size_t b = s.find("</" + name + ">", a);
    return a == std::string::npos || b == std::string::npos ? "" : s.substr(a, b - a + name.size() + 3);
}

}  // namespace zep_test_detail

#endif
