// Words made by hand on a wf_page, for tests of what runs on words:
// glyph runs as the content loop makes them (classified as intake does),
// put together into wf_word records of the page's word list.
//
//     wf_page pg("");
//     wf_word_maker m(pg);
//     wf_word *w = m.word({m.run({.text = u"H", .x = 72, .y = 700}), ...});
//
// The runs live in the maker, the words in the page's word list; the maker
// empties that list when it goes. Declare the maker after the page.
#ifndef ZEP_TESTS_SUPPORT_WF_WORD_MAKER_H
#define ZEP_TESTS_SUPPORT_WF_WORD_MAKER_H

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_words.h"

class wf_word_maker {
public:
    explicit wf_word_maker(wf_page &pg) : pg_(pg) {}
    ~wf_word_maker() {
        if (pg_.ctx) wf_free_word_list(pg_.ctx);
        for (wf_snip &s : runs_) zep_bas_us_delete(s.unicode);
    }
    wf_word_maker(const wf_word_maker &) = delete;
    wf_word_maker &operator=(const wf_word_maker &) = delete;

    // A glyph run with its own copy of the text, classified, with its side
    // record as intake takes it.
    wf_snip *run(const wf_glyph_setup &g, int colorid = -1, double charspacing = 0) {
        wf_snip_in in = pg_.glyph(g);
        in.colorid = colorid;
        in.charspacing = charspacing;
        in.side = wf_detail::side_for(pg_.ctx, in, g.text.size());
        wf_snip s = in;
        s.unicode = zep_bas_us_new(pg_.core(), reinterpret_cast<const uint16_t *>(g.text.data()), g.text.size());
        wf_set_snippet_ICU_properties(pg_.ctx, &s);
        runs_.push_back(s);
        return &runs_.back();
    }
    // Runs of one character each, advance apart plus gap, from (x, y).
    std::vector<wf_snip *> text(const std::u16string &t, double x, double y, double size = 10, double gap = 0,
                                int fontid = 0, int colorid = -1) {
        std::vector<wf_snip *> out;
        for (char16_t c : t) {
            wf_snip *s =
                run({.text = std::u16string(1, c), .x = x, .y = y, .size = size, .fontid = fontid}, colorid, gap);
            out.push_back(s);
            x += s->width + gap;
        }
        return out;
    }
    // A word of the runs as word formation makes one: text, one glyph entry
    // per run, box from the first run's start to the last run's end and up
    // by its box height, angles and frame of the last run, font and flags
    // of the first; appended to the page's word list.
    wf_word *word(const std::vector<wf_snip *> &runs, int line = 0, int zone = 1) {
        wf_word *w = nullptr;
        wf_create_word(pg_.ctx, &w);
        w->line = line;
        w->zone = zone;
        if (runs.empty()) {
            wf_add_word_to_list(pg_.ctx, w);
            return w;
        }
        for (wf_snip *s : runs) {
            const size_t n = zep_bas_us_length(s->unicode);
            wf_word_push_glyph(pg_.ctx, w, wf_word_glyph{wf_snip_start(*s), s, 0, static_cast<int>(n), 0, 0});
            zep_bas_us_write(w->text, zep_bas_detail::us_data(s->unicode), n);
        }
        const wf_snip &f = *runs.front(), &l = *runs.back();
        w->box.p[0] = wf_snip_start(f);
        w->box.p[3] = l.end;
        w->box.p[1] = {w->box.p[0].x + l.boxhvec().x, w->box.p[0].y + l.boxhvec().y};
        w->box.p[2] = {l.end.x + l.boxhvec().x, l.end.y + l.boxhvec().y};
        w->alpha = l.alpha;
        w->beta = l.beta;
        wf_word_set_frame(pg_.ctx, w, l.rotation());
        w->fromrun |= WF_FROMRUN_FIRST;  // the font id is the first run's
        wf_word_set_sizes(pg_.ctx, w, f.fontsize(), 0);
        w->flags1 = f.flags;
        wf_add_word_to_list(pg_.ctx, w);
        return w;
    }
    wf_word *word(const std::u16string &t, double x, double y, double size = 10, int line = 0) {
        return word(text(t, x, y, size), line);
    }

private:
    wf_page &pg_;
    std::deque<wf_snip> runs_;
};

inline std::u16string wf_word_text(const wf_word *w) {
    return std::u16string(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(w->text)),
                          zep_bas_us_length(w->text));
}

#endif
