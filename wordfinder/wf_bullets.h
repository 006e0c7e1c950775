// Bullet characters: the built-in table, the bullet fonts and the user's
// bullet definitions.
#ifndef ZEP_WORDFINDER_WF_BULLETS_H
#define ZEP_WORDFINDER_WF_BULLETS_H

#include <cstddef>
#include <cstdint>

struct wf_context;
struct wf_word;

struct wf_bullet_row {
    uint32_t code;
    uint32_t joins;  // 1: a one-character label of it joins the following word
};

// Sorted by code point.
extern const wf_bullet_row zep_wf_bullets[52];

// The row of a code unit, null when it is no built-in bullet.
const wf_bullet_row *wf_find_bullet(unsigned ch);
// 1 when ch is a bullet character for the font.
int wf_ucval_possible_bullet(const wf_context *ctx, unsigned ch, int fontid);
// 1 when the font's PDF name is ZapfDingbats, Wingdings or Webdings.
int wf_word_default_bullet_font(const wf_context *ctx, int fontid);
// 1 when a one-character word may be a bullet; the word then gets the
// label-candidate mark (first flag word 0x40).
int wf_word_possible_bullet(const wf_context *ctx, wf_word *word);

#endif
