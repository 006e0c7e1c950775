// Bullet tests of list labels.
#include "wordfinder/wf_bullets.h"

#include <algorithm>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_string.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"

// Decides whether a one-character word can serve as a list label. The word test takes a character
// and font id from the first glyph's snippet and asks the character test, which tries this table,
// then the font's name, then the user's definitions, and stops at the first hit. A positive answer
// is also left as a mark in the word's flags. Rows must stay in ascending code order, because the
// lookup is a binary search.
const wf_bullet_row zep_wf_bullets[52] = {
    {0x00B7, 1}, {0x2022, 0}, {0x2023, 0}, {0x2043, 1}, {0x204C, 0}, {0x204D, 0}, {0x2219, 0}, {0x25A0, 0},
    {0x25A1, 0}, {0x25A2, 0}, {0x25A3, 0}, {0x25AA, 0}, {0x25AC, 0}, {0x25B2, 1}, {0x25B3, 1}, {0x25B4, 1},
    {0x25B5, 1}, {0x25B6, 1}, {0x25B7, 1}, {0x25B8, 1}, {0x25B9, 1}, {0x25BA, 0}, {0x25BB, 0}, {0x25BC, 1},
    {0x25BD, 1}, {0x25BE, 1}, {0x25BF, 1}, {0x25C0, 1}, {0x25C1, 1}, {0x25C2, 1}, {0x25C3, 1}, {0x25C4, 0},
    {0x25C5, 0}, {0x25C6, 0}, {0x25C7, 0}, {0x25C8, 0}, {0x25CB, 0}, {0x25CC, 0}, {0x25CD, 0}, {0x25CE, 0},
    {0x25CF, 0}, {0x25D8, 0}, {0x25E6, 0}, {0x25EF, 0}, {0x25FB, 0}, {0x25FC, 0}, {0x25FD, 0}, {0x25FE, 0},
    {0x274C, 0}, {0x274D, 0}, {0x274E, 0}, {0x274F, 0}};

const wf_bullet_row *wf_find_bullet(unsigned ch) {
    const wf_bullet_row *end = zep_wf_bullets + std::size(zep_wf_bullets);
    const wf_bullet_row *r =
        std::lower_bound(zep_wf_bullets, end, ch, [](const wf_bullet_row &row, unsigned c) { return row.code < c; });
    // The search yields the first row not below ch, so equality must still be checked: 0x2024
    // lands on the 0x2043 row and gives null.
    return r != end && r->code == ch ? r : nullptr;
}

int wf_word_default_bullet_font(const wf_context *ctx, int fontid) {
    const char *name = ctx->cb.font_name ? ctx->cb.font_name(ctx->cb.user, fontid, 0) : nullptr;
    if (!name) return 0;
    return std::strcmp(name, "ZapfDingbats") == 0 || std::strcmp(name, "Wingdings") == 0 ||
                   std::strcmp(name, "Webdings") == 0
               ? 1
               : 0;
}

int wf_ucval_possible_bullet(const wf_context *ctx, unsigned ch, int fontid) {
    if (wf_find_bullet(ch)) return 1;
    // In such a font any character passes, whatever its code.
    if (wf_word_default_bullet_font(ctx, fontid)) return 1;
    const wf_bullet_list &l = ctx->opts.bullets;
    auto has_char = [ch](const bas_us *chars) {
        const uint16_t *u = zep_bas_detail::us_data(chars);
        return std::find(u, u + zep_bas_us_length(chars), ch) != u + zep_bas_us_length(chars);
    };
    for (size_t i = 0; i < l.count; ++i) {
        const wf_bullet_def &d = l.items[i];
        if (d.fontids) {
            bool font = false;
            for (int k = 0; k < zep_bas_vtr_size(d.fontids) && !font; ++k)
                font = zep_bas_vtr_at(d.fontids, int, k) == fontid;
            if (!font) continue;
            // With a font list, an empty character set accepts every character of those fonts;
            // without one, an empty set matches nothing.
            if (zep_bas_us_length(d.chars) == 0 || has_char(d.chars)) return 1;
        } else if (has_char(d.chars)) {
            return 1;
        }
    }
    return 0;
}

int wf_word_possible_bullet(const wf_context *ctx, wf_word *word) {
    // word marks: starts a line, may be a list label
    constexpr int32_t LINESTART = 0x1000, LABEL = 0x40;
    if (!word || !word->text || zep_bas_us_length(word->text) != 1 || word->glyphcount == 0) return 0;
    const wf_snip *s = word->glyphs[0].snip;
    if (!s || !s->unicode || zep_bas_us_length(s->unicode) == 0) return 0;
    const unsigned c = zep_bas_detail::us_data(s->unicode)[0];
    const bool unknown = (s->classword & (WF_CLASS_CONTROL | WF_CLASS_PRIVATE | WF_CLASS_UNMAPPED)) || c == 0xFDD0;
    // A character of unknown meaning passes on position alone, skipping the CJK exclusion and the
    // bullet lookup below.
    const bool bullet = (word->flags1 & LINESTART) && unknown;
    // For the rest, the CJK and ideographic stop classes win even over a user definition naming
    // the character.
    if (!bullet && ((s->classword & (WF_CLASS_CJK | WF_CLASS_IDEOSTOP)) || !wf_ucval_possible_bullet(ctx, c, s->fontid)))
        return 0;
    // Set only on success; a failed test leaves an earlier mark in place.
    word->flags1 |= LABEL;
    return 1;
}
