// Zones made directly on a word-finder page, each with its words, for tests
// of the steps that work on zones (combining, the layout grid):
//
//     wf_zone_maker p("layoutanalysis={tabledetect=0}", {.strip_rows = true});
//     p.add({{72, 700, 300, 730}, 10, 3});     // box, font size, strips
//     p.z(0).flags ...
//
// A zone of n words gets n words "ab" spread over its width, each one unit
// wide: as tall as the font size from the zone's bottom, or as the zone
// with words_fill_zone. With strip_rows it also gets one table entry a
// strip, the strips of equal height from the top. With record_lines each
// strip of a text zone is also a line of text across the zone's width
// (runs of two and a half sizes, a quarter size apart), registered as the
// content loop gives it; the first run() reads them into the separator
// record, as word forming does on a page.
#ifndef ZEP_TESTS_SUPPORT_WF_ZONE_MAKER_H
#define ZEP_TESTS_SUPPORT_WF_ZONE_MAKER_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

struct wf_zspec {
    bas_rect box;
    double size = 10;
    int strips = 1;
    int32_t flags = WF_ZONE_TEXT | WF_ZONE_REL_MEET;
    double leading = 0;
    int words = 2;
    int rotflags = 0;
};

struct wf_zone_style {
    bool strip_rows = false;
    bool words_fill_zone = false;
    bool record_lines = false;
};

class wf_zone_maker {
public:
    wf_page pg;
    wf_zone_style style;

    explicit wf_zone_maker(const std::string &options, const wf_zone_style &st = {},
                           const wf_page_setup &setup = {})
        : pg(options, setup), style(st) {}

    wf_zone *add(const wf_zspec &s) {
        wf_context *ctx = pg.ctx;
        const int number = static_cast<int>(ctx->lsf ? ctx->lsf->nzones : 0) + 1;
        wf_zone t = wf_zone_template();
        t.flags = static_cast<wf_zone_flag>(s.flags);
        t.box = t.box2 = wf_get_box_from_rc(s.box);
        t.fontsize = t.height = s.size;
        t.stripcount = t.combined = s.strips;
        t.leading = s.leading;
        t.rotflags = s.rotflags;
        t.wordcount = s.words;
        for (int i = 0; i < s.words; ++i) {
            wf_word *w = nullptr;
            wf_create_word(ctx, &w);
            const double x = s.box.llx + (s.box.urx - s.box.llx) * i / s.words;
            const double top = style.words_fill_zone ? s.box.ury : s.box.lly + s.size;
            w->box = wf_get_box_from_rc({x, s.box.lly, x + 1, top});
            wf_word_set_sizes(ctx, w, s.size, 0);
            w->zone = number;
            zep_bas_us_write(w->text, reinterpret_cast<const uint16_t *>(u"ab"), 2);
            wf_add_word_to_list(ctx, w);
            if (t.first < 0) t.first = w->id;
            t.last = w->id;
        }
        wf_zone *z = wf_add_zone(ctx, t);
        const double h = (s.box.ury - s.box.lly) / s.strips;
        if (style.record_lines && (s.flags & WF_ZONE_TEXT))
            for (int i = 0; i < s.strips; ++i) {
                const double y = s.box.ury - h * (i + 1) + 0.2 * std::min(h, s.size);
                for (double x = s.box.llx; x < s.box.urx; x += 2.75 * s.size) {
                    const double w = std::min(2.5 * s.size, s.box.urx - x);
                    EXPECT_EQ(pg.add({.text = u"ab", .x = x, .y = y, .size = s.size, .advance = 1000 * w / s.size}), 0);
                }
            }
        if (!style.strip_rows) return z;
        for (int i = 0; i < s.strips; ++i) {
            wf_table_row *e = wf_table_new_row(ctx, WF_ENTRY_PLAIN, 1);
            e->boxes[0] = wf_table_box{WF_GBOX_PLAIN, 0, -1, -1, 1,
                                       wf_get_box_from_rc({s.box.llx, s.box.ury - h * (i + 1), s.box.urx, s.box.ury - h * i}), 0};
            e->count = 1;
            wf_table_add_row(ctx, &z->tab.data, e);
        }
        return z;
    }

    wf_zone &z(size_t i) { return *pg.ctx->lsf->zones[i]; }

    // Reads the lines registered so far into the separator record (once).
    void record() {
        if (!style.record_lines || recorded_) return;
        recorded_ = true;
        EXPECT_EQ(pg.finish(), 0);
        EXPECT_EQ(raised(pg.core(), [&] { wf_find_separators(pg.ctx); }), 0);
    }

private:
    bool recorded_ = false;
};

#endif
