// Text retrieval: text chunks, character records and text colours.
#ifndef ZEP_ENGINE_ZEP_TEXT_H
#define ZEP_ENGINE_ZEP_TEXT_H

#include <cstdint>

#include "engine/zep_object.h"
#include "engine/zep_snip.h"
#include "fonts/fnt_codes.h"

// Glyph text holds up to FNT_GLYPH_UNITS UTF-16 units; a separator adds CR LF.
constexpr int ZEP_CHARBUF_SIZE = FNT_GLYPH_UNITS + 2;

struct zep_charbuf_entry {
    int uv;
    int type;
    int unknown;
    int attributes;
};

// Text state of a page slot.
struct zep_text_state {
    zep_charbuf_entry chars[ZEP_CHARBUF_SIZE];
    int count;  // entries stored
    int next;   // next entry to return
    const wf_snip *cur;
    int chunk_open;       // the chunk path has glyph records left
    int charsleft;        // characters of the chunk not yet handed out; -1 unknown
    int emptycheck_done;  // the emptycheck answer was given
    bas_us *utf16;        // UTF-16 result, page-owned
};

// Where glyph records and chunks come from. The glyph path asks the
// content loop; the chunk path, the word finder. Tests put in fakes.
struct zep_text_source {
    // next glyph run of the content loop, null at the end of the page
    const wf_snip *(*next_glyph)(ZEP *p, int page);
    // null: no word finder on this page
    const bas_us *(*wf_gettext)(ZEP *p, int page);
    // next glyph record of the current chunk, null after its last
    const wf_snip *(*wf_get_ginfo)(ZEP *p, int page);
    // frees the current chunk's text once the caller has taken what it
    // needs of it; null: the chunk stays
    void (*wf_release_chunk)(ZEP *p, int page);
};

namespace zep_bas_detail {
// Null in normal use.
extern const zep_text_source *text_source_probe;
}  // namespace zep_bas_detail

const char *zep__get_text(ZEP *p, int page, int *len, int raw);
const zep_char_info *zep__get_char_info(ZEP *p, int page);
const zep_color_info *zep__get_color_info(ZEP *p, int doc, int colorid, const char *optlist);
int fill_utf32buf(ZEP *p, zep_page_slot *pg, int raw);
void zep_simulate_fill_utf32buf(ZEP *p, int page, const wf_snip *glyph);
void normalize_angle(double *angle);
// The level-3 line of a character record into buf.
void zep_char_info_detail(bas_core *core, const zep_char_info *ci, char *buf, size_t size);

// Page close: the slot's text state, kept as the handle's spare for the
// next page (one at most).
void zep_text_release(ZEP *p, zep_page_slot *pg) noexcept;
// Handle deletion: the spare text state.
void zep_text_spare_delete(ZEP *p) noexcept;

#endif
