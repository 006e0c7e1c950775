// A word finder on a one-page in-memory PDF, fed with glyph runs made as the
// content loop makes them.
//
//     wf_page pg("contentanalysis={useclasses=false}", {.rotate = 90});
//     pg.add(pg.glyph(u"a", 72, 700));        // registers a copy
//     pg.finish();                             // end of the page's glyphs
//     wf_get_number_snip_lines(pg.ctx) ...    // what the word finder holds
//
// The page (MediaBox and /Rotate as asked) shows no glyph but sets three
// fonts, so that the document knows them: F1 Helvetica, F2 ZapfDingbats and
// F3 a Type 3 font. Tests pin the options they depend on.
#ifndef ZEP_TESTS_SUPPORT_WF_SNIP_FIXTURE_H
#define ZEP_TESTS_SUPPORT_WF_SNIP_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "core/bas_string.h"
#include "engine/zep_object.h"
#include "engine/zep_page.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"
#include "wordfinder/wf_context.h"
#include "zep.h"

struct wf_page_setup {
    std::string mediabox = "0 0 612 792";
    int rotate = 0;
    std::string catalog{};  // further catalog entries
    std::string docopts{};  // options of the document open
    std::vector<std::string> fonts{};  // further Type 1 fonts by BaseFont, F4 on
};

// Glyph runs as the content loop makes them: a horizontal font matrix of
// size fs turned by alpha, advance and space width in thousandths of it.
struct wf_glyph_setup {
    std::u16string text;
    double x = 0, y = 0;
    double size = 10;
    double alpha = 0;
    double advance = 500;
    double spacewidth = 250;
    int fontid = 0;
    int vertical = 0;
};

class wf_page {
public:
    ZEP *p = nullptr;
    int doc = -1, page = -1;
    int error = 0;  // of the open, 0 when it worked
    std::string message;
    wf_context *ctx = nullptr;

    explicit wf_page(const std::string &pageopts, const wf_page_setup &setup = {}) {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R " + setup.catalog + " >>");
        f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        std::string fontres, fontops;
        for (size_t i = 0; i < setup.fonts.size(); ++i) {
            fontres += " /F" + std::to_string(i + 4) + " " + std::to_string(i + 8) + " 0 R";
            fontops += " /F" + std::to_string(i + 4) + " 10 Tf";
        }
        f.add("<< /Type /Page /Parent 2 0 R /MediaBox [" + setup.mediabox + "] /Rotate " +
              std::to_string(setup.rotate) +
              " /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R" + fontres + " >> >> >>");
        f.add_stream("<< >>", "BT /F1 10 Tf /F2 10 Tf /F3 10 Tf" + fontops + " ET");
        f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        f.add("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");
        f.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0]"
              " /CharProcs << >> /Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] >>");
        for (const std::string &name : setup.fonts) f.add("<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " >>");
        f.set_trailer("/Root 1 0 R");
        pdf_ = f.build();
        p = ZEP_new();
        error = raised(p, [&] {
            ZEP_create_memfile(p, "wf.pdf", 0, pdf_.data(), pdf_.size(), "");
            doc = ZEP_open_document(p, "wf.pdf", 0, setup.docopts.c_str());
            page = ZEP_open_page(p, doc, 1, pageopts.c_str());
        }, &message);
        if (!error && page >= 0) ctx = zep_get_wf(p, page);
        if (ctx) text_ = zep_bas_us_new(p->core, nullptr, 0);
    }
    ~wf_page() {
        if (text_) zep_bas_us_delete(text_);
        ZEP_delete(p);
    }
    wf_page(const wf_page &) = delete;
    wf_page &operator=(const wf_page &) = delete;

    bas_core *core() const { return p->core; }

    // The id of a document font by its PDF name, -1 when none.
    int font(const char *name) const {
        for (int i = 0; i < ctx->cb.font_count(ctx->cb.user); ++i) {
            const char *n = ctx->cb.font_name(ctx->cb.user, i, 0);
            if (n && std::strcmp(n, name) == 0) return i;
        }
        return -1;
    }

    // The record of one glyph run; its text lives in the fixture until the
    // next call.
    wf_snip_in glyph(const wf_glyph_setup &g) {
        wf_snip_in s{};
        const double c = zep_bas_cos(g.alpha), si = zep_bas_sin(g.alpha);
        s.set_matrix(bas_matrix{c, si, -si, c, g.x, g.y});
        s.set_rotation(s.tm);
        s.alpha = g.alpha;
        s.beta = g.alpha + std::numbers::pi / 2;
        s.fsvec = bas_vector{-si * g.size, c * g.size};
        s.width = g.advance / 1000 * g.size;
        s.height = g.size;
        s.end = s.advend = bas_vector{g.x + c * s.width, g.y + si * s.width};
        s.spacewidth = g.spacewidth / 1000 * g.size;
        s.colorid = -1;
        s.fontid = g.fontid;
        s.vertical = g.vertical;
        s.includebox = -1;
        zep_bas_us_shorten(text_, 0);
        zep_bas_us_write(text_, reinterpret_cast<const uint16_t *>(g.text.data()), g.text.size());
        s.unicode = text_;
        return s;
    }

    // Registers a run; the error number, 0 when none.
    int add(const wf_snip_in &s) {
        const size_t spaces = wf_space_copy_count(ctx);
        const int e = raised(core(), [&] { zep_wf_register_snip(ctx, &s); });
        // the copies in the order made: the space runs' copies lie apart
        const auto mains = static_cast<size_t>(zep_bas_vtr_size(ctx->store));
        while (mains_ > mains) {
            for (size_t k = order_.size(); k-- > 0;)
                if (!order_[k].space) {
                    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
            --mains_;
        }
        for (; mains_ < mains; ++mains_) order_.push_back({false, mains_});
        for (size_t k = spaces; k < wf_space_copy_count(ctx); ++k) order_.push_back({true, k});
        return e;
    }
    int add(const wf_glyph_setup &g) { return add(glyph(g)); }
    int finish() {
        return raised(core(), [&] { zep_wf_finalize_text_accumulation(ctx); });
    }
    // the copies kept (spaces included), and the i-th in the order made
    size_t stored() const { return order_.size(); }
    wf_snip &copy(int i) const {
        const made m = order_.at(static_cast<size_t>(i));
        return m.space ? *wf_space_copy_at(ctx, m.index)
                       : zep_bas_vtr_at(ctx->store, wf_snip_copy, static_cast<int>(m.index)).snip;
    }

private:
    struct made {
        bool space;
        size_t index;  // in its store
    };
    std::vector<made> order_;
    size_t mains_ = 0;
    std::string pdf_;
    bas_us *text_ = nullptr;
};

#endif
