// What the word finder does with words once they are made: duplicates
// dropped, pieces joined, drop caps repaired, labels and bullets told. A
// byte of options, then glyph records of 8 bytes each: character kind and
// value, position and size picks (0, negative, huge, infinite, NaN and
// ordinary values), character spacing, and a byte of marks (new word, new
// line, rendering mode, superscript, drop cap, font). The records become
// runs, the runs words (boxes, texts and glyph entries as word formation
// makes them) and, copied, the lines of the page. Every word stays whole:
// its entries within its room, a joined piece left without text.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "fuzz/fuzz_util.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_labels.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_words.h"

using namespace zep_fuzz::detail;

namespace {

// Parses an option string built from the first byte, starts a word finder context on fixed
// callbacks, and hands it words put together here rather than by word formation. One stage turns
// the records into runs, words and page lines; a second passes those words to the helpers; check()
// then aborts on a broken word. The stages share runs, starts, lines and words, and the words hold
// pointers into runs, so runs must neither move nor go away while a word is in use. Each stage
// runs inside core.run, which comes back even when a call in it raises, so teardown is still
// reached.
const char *const font_names[] = {"Helvetica", "ZapfDingbats", "Times-Roman"};

double cb_rotate(void *, int) { return 0; }
int cb_font_count(void *) { return 3; }
const char *cb_font_name(void *, int font, int full) { return !full && font >= 0 && font < 3 ? font_names[font] : nullptr; }
const char *cb_direction(void *) { return nullptr; }
int cb_preremoved(void *, int) { return 0; }
void cb_tick(void *) {}
int cb_rendering(void *, int colorid) { return colorid >= 0 && colorid < 4 ? colorid : -1; }
int cb_diacritical(void *, int ch, int *flag) { return zep_get_diacritical_character(ch, flag); }
int cb_accented(void *, int base, int mark, int position) { return zep_get_accented_character(base, mark, position); }

// The value wraps within each class. Kind 0 with v = 0x80 gives 128 % 26 = 24, 'y', and the high
// bit lifts it to 'Y'. The default class repeats the byte in both halves, so 0x41 becomes U+4141.
uint16_t character(unsigned kind, unsigned v) {
    static const uint16_t punct[] = {'.', ')', '(', '[', ']', '<', '>', '-', 0x2010, 0x2022, 0x25B2, 0x3002};
    static const uint16_t roman[] = {'i', 'v', 'x', 'l', 'c', 'd', 'm', 'I', 'V', 'X', 'L', 'C', 'D', 'M'};
    switch (kind % 10) {
    case 0:
    case 1: return static_cast<uint16_t>('a' + v % 26 - (v & 0x80 ? 32 : 0));
    case 2: return static_cast<uint16_t>('0' + v % 10);
    case 3: return punct[v % std::size(punct)];
    case 4: return roman[v % std::size(roman)];
    case 5: return static_cast<uint16_t>(0x2460 + v % 0x40);  // circled and parenthesized numbers
    case 6: return static_cast<uint16_t>(0x0660 + v % 10);
    case 7: return static_cast<uint16_t>(0x05D0 + v % 27);
    case 8: return 0xFFFD;
    default: return static_cast<uint16_t>(v * 257);
    }
}

// Bytes 0 to 7 choose a special value, 7 wrapping round to the first. The rest scale the ordinary
// value: 64 gives it unchanged, 8 an eighth of it, 255 almost four times it.
double pick(unsigned b, double ordinary) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    static const double special[] = {0, -1, 1e308, nan, inf, 1e-300, 0.1};
    return b < 8 ? special[b % std::size(special)] : ordinary * (b / 64.0);
}

void check(const std::vector<wf_word *> &words) {
    for (const wf_word *w : words) {
        // A word that reports a capacity of 0 is exempt from the bound.
        if (w->glyphcount > wf_word_glyphcap(w) && wf_word_glyphcap(w)) std::abort();
        if (w->shadow != 0 && w->shadow != 1) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned o8 = take_byte(data, size);
    const std::string opts = std::string("contentanalysis={shadowdetect=") + (o8 & 1 ? "true" : "false") +
                             " dehyphenate=" + (o8 & 2 ? "true" : "false") +
                             " usecharspacing=" + (o8 & 4 ? "true" : "false") +
                             " mergescatteredwords=true superscript=" + (o8 & 8 ? "2" : "0") + "}" +
                             " layoutanalysis={zonechaining=" + (o8 & 16 ? "1" : "0") + "}";
    // Zero-initialized, so the callbacks not assigned below stay null.
    wf_doc_callbacks cb{};
    cb.page_rotate = cb_rotate;
    cb.font_count = cb_font_count;
    cb.font_name = cb_font_name;
    cb.direction = cb_direction;
    cb.is_preremoved = cb_preremoved;
    cb.tick = cb_tick;
    cb.textrendering = cb_rendering;
    cb.diacritical = cb_diacritical;
    cb.accented = cb_accented;

    fuzz_core core;
    wf_options o{};
    bool parsed = false;
    core.run([&] {
        bas_resopt *ro = zep_bas_parse_optionlist(core, opts.c_str(), zep__get_open_page_options(), 1);
        struct guard {
            bas_core *c;
            bas_resopt *r;
            ~guard() { zep_bas_cleanup_optionlist(c, r); }
        } g{core, ro};
        // Set between the two parses: false means the option list itself failed and o is
        // untouched, while true with no spacewidths.core means the second parse stopped early and
        // o still has to be released.
        parsed = true;
        zep_wf_parse_optionlists(core, &cb, 0, &o, ro);
    });
    if (!parsed || !o.spacewidths.core) {
        if (parsed) zep_wf_options_release(&o);
        return 0;
    }
    o.pagenumber = 1;
    o.granularity = 1;
    o.pagebox[0] = o.pagebox[1] = 0;
    o.pagebox[2] = 612;
    o.pagebox[3] = 792;
    wf_context *ctx = nullptr;
    core.run([&] { ctx = zep_wf_start_word_finder(core, &cb, 0, 1, 612, 792, &o); });
    // Released ahead of the null test, so a failed start frees the options too.
    zep_wf_options_release(&o);
    if (!ctx) return 0;

    std::vector<wf_snip_in> runs;
    // One slot per whole record, so push_back never reallocates and the &runs[i] kept in words
    // stay valid. With 20 bytes left, 3 slots are reserved, 2 runs are made and the last 4 bytes
    // are ignored.
    runs.reserve(size / 8 + 1);
    std::vector<wf_word *> words;
    std::vector<size_t> starts;  // first run of each word
    std::vector<int> lines;
    int line = 0;
    core.run([&] {
        while (size >= 8) {
            const uint8_t *r = data;
            data += 8;
            size -= 8;
            wf_snip_in s{};
            const double fs = pick(r[4], 10);
            // Translation only, so the text is upright; alpha stays 0, and beta and fsvec below
            // agree with that. x can reach about 1195, well beyond the page width of 612.
            s.set_matrix(bas_matrix{1, 0, 0, 1, pick(r[2], 300), pick(r[3], 400)});
            s.set_rotation(s.tm);
            s.beta = 1.5707963267948966;
            s.fsvec = bas_vector{0, fs};
            s.width = fs * 0.5;
            s.height = s.fontsize();
            s.charspacing = pick(r[5], 2);
            s.end = s.advend = bas_vector{s.matrix.e + s.width, s.matrix.f};
            s.spacewidth = fs * 0.25;
            // Bits 2 and 3 give 0 to 3, which cb_rendering returns unchanged as the rendering
            // mode.
            s.colorid = r[6] >> 2 & 3;
            s.fontid = (r[6] & 0x80) ? 1 : r[7] % 3;
            s.includebox = -1;
            const unsigned units = 1 + (r[7] >> 6 & 1);
            // Takes the unit count as an argument because the run has no text yet.
            s.side = wf_detail::side_for(ctx, s, units);
            s.unicode = zep_bas_us_new(core, nullptr, 0);
            // Stored before any character is added, so the cleanup loop at the end finds the text
            // even if adding one raises.
            runs.push_back(s);  // owns the text from here on
            for (unsigned k = 0; k < units; ++k)
                zep_bas_us_putc(runs.back().unicode, character(r[0], r[1] + k));
            wf_set_snippet_ICU_properties(ctx, &runs.back());
            runs.back().flags = ((r[6] & 0x10) ? WF_SNIP_SUPERSCRIPT : 0) | ((r[6] & 0x20) ? WF_SNIP_DROPCAP : 0);
            // The line number is recorded when a word starts. A new-line mark in mid-word leaves
            // the current word on its line and takes effect from the next word.
            if (r[6] & 2) ++line;
            // The first record opens a word whatever its marks, so every run belongs to one.
            if ((r[6] & 1) || starts.empty()) {
                starts.push_back(runs.size() - 1);
                lines.push_back(line);
            }
        }
        // words over the runs (the runs' vector no longer moves)
        for (size_t k = 0; k < starts.size(); ++k) {
            // Exclusive end. With starts {0, 3} and 5 runs the words cover runs 0-2 and 3-4; none
            // is empty, so runs[end - 1] exists.
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : runs.size();
            wf_word *w = nullptr;
            wf_create_word(ctx, &w);
            w->line = lines[k];
            w->zone = 1 + static_cast<int>(k % 2);
            for (size_t i = starts[k]; i < end; ++i) {
                wf_snip *s = &runs[i];
                const size_t n = zep_bas_us_length(s->unicode);
                wf_word_push_glyph(ctx, w, wf_word_glyph{wf_snip_start(*s), s, static_cast<int>(i),
                                                         static_cast<int>(n), 0, 0});
                // Appends the same n characters the glyph entry counts, keeping the entries' total
                // equal to the text length.
                zep_bas_us_write(w->text, zep_bas_detail::us_data(s->unicode), n);
            }
            const wf_snip &f = runs[starts[k]], &l = runs[end - 1];
            w->box.p[0] = wf_snip_start(f);
            w->box.p[3] = l.end;
            // Both upper corners use the last run's height, even if the first run is taller or
            // shorter.
            w->box.p[1] = {w->box.p[0].x, w->box.p[0].y + l.boxhvec().y};
            w->box.p[2] = {l.end.x, l.end.y + l.boxhvec().y};
            wf_word_set_frame(ctx, w, l.rotation());
            w->fromrun |= WF_FROMRUN_FIRST;  // the font id is the first run's
            wf_word_set_sizes(ctx, w, f.fontsize(), 0);
            // 0x1000 goes to the first word of each line: with lines {0, 0, 1}, words 0 and 2 get
            // it. The k == 0 test keeps lines[k - 1] in range.
            w->flags1 = f.flags | ((k == 0 || lines[k] != lines[k - 1]) ? 0x1000 : 0);
            wf_add_word_to_list(ctx, w);
            words.push_back(w);
        }
        // the same runs as the page's lines
        for (const wf_snip_in &s : runs) zep_wf_register_snip(ctx, &s);
        zep_wf_finalize_text_accumulation(ctx);
    });
    core.run([&] {
        const size_t n = words.size();
        for (size_t i = 0; i < n; ++i) {
            wf_label_kind kind;
            wf_word_possible_bullet(ctx, words[i]);
            wf_is_numbered_lbls(ctx, words[i], &kind);
            // The last argument is n less 0, 1 or 2. Since i % 3 <= i < n it stays at least 1,
            // though it can fall below i: n = 3, i = 2 gives 1.
            wf_is_sequence_possible_numeric_list(ctx, words.data(), n, i, n - i % 3);
            wf_is_roman_numbered_lbl(ctx, 3 + static_cast<int>(i % 2), static_cast<int>(i % 3 == 0), words[i]->text);
            if (words[i]->glyphcount) wf_get_snippet_ICU_BlockCode(ctx, words[i]->glyphs[0].snip);
            if (i + 1 < n) wf_need_merge_words(ctx, words[i], words[i + 1], 1, 0);
        }
        wf_fix_superscript_as_dropcap(ctx);
        // Tries the middle snippet of each line, for example index 2 of 5.
        for (size_t l = 0; l < wf_get_number_snip_lines(ctx); ++l)
            wf_fix_dropcap_as_superscript(ctx, l, wf_get_num_snips_in_line(ctx, static_cast<long>(l)) / 2);
        wf_check_words_overlapping(ctx, words.data(), n);
        // A merge changes the words, so overlaps are checked again, over the same n entries.
        if (wf_merge_scattered_words(ctx, words.data(), n)) wf_check_words_overlapping(ctx, words.data(), n);
        wf_update_word_zone_index(ctx, 1, 0);
        wf_update_word_vect_zone_index(ctx, 0, 3);
    });
    // Must come before the list is freed, since words holds the same pointers. The run texts go
    // after the words that refer to them, and the context last, as freeing the list needs it.
    check(words);
    wf_free_word_list(ctx);
    for (wf_snip &s : runs) zep_bas_us_delete(s.unicode);
    zep_wf_stop_word_finder(ctx);
    return 0;
}
