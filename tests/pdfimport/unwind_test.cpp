// An error that unwinds through the reader leaves nothing behind: a damaged
// file is opened and read while each allocation in turn fails.
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/bas_errnum.h"
#include "core/bas_owner.h"
#include "pdfimport/imx_page.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"

namespace {

// The core's allocator: it knows every block it handed out and refuses the
// fail_at-th request (a reallocation counts as one).
struct tracking_alloc {
    std::map<void *, size_t> live;
    size_t requests = 0;
    size_t fail_at = 0;  // 0: never
    bool refuse() { return ++requests == fail_at; }
    static void *alloc(void *op, size_t size, const char *) {
        auto *t = static_cast<tracking_alloc *>(op);
        if (t->refuse()) return nullptr;
        void *m = std::malloc(size ? size : 1);
        t->live[m] = size;
        return m;
    }
    static void *realloc(void *op, void *mem, size_t size, const char *) {
        auto *t = static_cast<tracking_alloc *>(op);
        if (t->refuse()) return nullptr;
        void *m = std::realloc(mem, size ? size : 1);
        if (!m) return nullptr;
        if (mem) t->live.erase(mem);
        t->live[m] = size;
        return m;
    }
    static void free(void *op, void *mem) {
        if (!mem) return;
        static_cast<tracking_alloc *>(op)->live.erase(mem);
        std::free(mem);
    }
};

const char content[] = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";

std::string deflated(const std::string &text) {
    uLongf n = compressBound(static_cast<uLong>(text.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(text.data()),
             static_cast<uLong>(text.size()));
    out.resize(n);
    return out;
}

// Offsets that miss their objects: the table is rebuilt by scanning.
std::string damaged_pdf() {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    f.add_stream("<< /Filter /FlateDecode >>", deflated(content));
    f.set_trailer("/Root 1 0 R /Info << /Title (unwind) >>");
    return f.build(pdf_fixture::flaw::wrong_offsets);
}

// Opens the file in rebuild mode, finds the page and reads object 4 to
// its end.
std::string read_contents(bas_core *core, const std::string &pdf) {
    bas_owner<imx_object, zep_imx_delete> imx{core, zep_imx_new(core)};
    bas_file *f = zep_bas_fopen(core, "t.pdf", "PDF ", pdf.data(), pdf.size(), BAS_FILE_READ | BAS_FOPEN_BINARY);
    if (!f) zep_bas_rethrow(core);
    zep_imx_src_attach_file(imx.get(), f);
    zep_imx_init_source(imx.get(), "", 1);
    if (!zep_imx_get_page(imx.get(), 1)) return "<no page>";
    if (!zep_imx_src_goto_obj(imx.get(), 4)) return "<none>";
    imx_istream_guard s{zep_imx_istr_open(imx.get(), 0)};
    if (!s.s) return "<null>";
    std::string out;
    char buf[16];
    for (int n; (n = zep_imx_istr_read(s.s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(Unwind, NoLeakWhenAnAllocationFailsWhileADamagedFileIsRead) {
    const std::string pdf = damaged_pdf();
    size_t out_of_memory = 0;
    bool finished = false;
    for (size_t k = 1; k < 5000 && !finished; ++k) {
        tracking_alloc t;
        {
            test_core core(nullptr, tracking_alloc::alloc, tracking_alloc::realloc, tracking_alloc::free, &t);
            t.fail_at = t.requests + k;
            std::string text;
            const int err = raised(core, [&] { text = read_contents(core, pdf); });
            if (err == BAS_E_NOMEM) ++out_of_memory;
            if (t.requests < t.fail_at) {
                // no request failed: the whole read went through
                finished = true;
                EXPECT_EQ(err, 0);
                EXPECT_EQ(text, content);
            }
            EXPECT_EQ(core.core->priv->x_sp, -1) << k;
        }
        ASSERT_TRUE(t.live.empty()) << "failing request " << k << " left " << t.live.size() << " blocks";
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(out_of_memory, 10u);
}

}  // namespace
