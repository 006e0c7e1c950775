// Text chunks, character records and text colours of pages.
#include "engine/zep_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <numbers>

#include "core/bas_convfront.h"
#include "core/bas_geom.h"
#include "core/bas_optparse.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "core/bas_textformat.h"
#include "core/bas_util.h"
#include "engine/zep_loop.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "opath/opx_opath.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_gss.h"

namespace zep_bas_detail {
const zep_text_source *text_source_probe = nullptr;
}  // namespace zep_bas_detail

namespace {

// The content loop does not hand out glyph runs yet.
const wf_snip *loop_next_glyph(ZEP *p, int page) {
    zep_page_slot *pg = p->pages[page];
    return zep_get_item(p, pg) ? pg->loop.cursnip : nullptr;
}

// The chunk and, in the page's text state, its characters left.
const bas_us *wf_next_chunk(ZEP *p, int page) {
    zep_page_slot *pg = p->pages[page];
    int len = 0;
    const bas_us *chunk = zep_wf_gettext(pg->wf, &len);
    if (pg->text) pg->text->charsleft = len;
    return chunk;
}
const wf_snip *wf_next_ginfo(ZEP *p, int page) { return zep_wf_get_ginfo(p->pages[page]->wf); }
void wf_release_chunk(ZEP *p, int page) { zep_wf_release_chunk_text(p->pages[page]->wf); }

const zep_text_source default_source = {loop_next_glyph, wf_next_chunk, wf_next_ginfo, wf_release_chunk};

const zep_text_source &source() {
    return zep_bas_detail::text_source_probe ? *zep_bas_detail::text_source_probe : default_source;
}

bool has_word_finder(const zep_page_slot *pg) {
    return zep_bas_detail::text_source_probe ? source().wf_gettext != nullptr : pg->wf != nullptr;
}

// What a run handed out keeps beside it: the word finder's side record, or
// the fields of the content loop's own record, which has no side.
wf_snip_side side_values(const zep_page_slot *pg, const wf_snip &g) {
    if (g.side == 0) {
        const auto &in = static_cast<const wf_snip_in &>(g);
        return wf_snip_side{in.advend, in.leading, in.charspacing, in.colorid, 1};
    }
    static const wf_snip_side none{bas_vector{0, 0}, 0, 0, -1, 0};
    return pg->wf ? wf_snip_side_of(pg->wf, g) : none;
}

zep_text_state *text_state(ZEP *p, zep_page_slot *pg) {
    if (!pg->text) {
        // the buffer of an earlier page: its entries are read below count only
        if (zep_text_state *ts = std::exchange(p->textspare, nullptr)) {
            ts->count = ts->next = 0;
            ts->cur = nullptr;
            ts->chunk_open = ts->charsleft = ts->emptycheck_done = 0;
            ts->utf16 = nullptr;
            pg->text = ts;
        } else {
            pg->text = static_cast<zep_text_state *>(
                zep_bas_calloc_impl(p->core, sizeof(zep_text_state), "zep__get_text"));
        }
    }
    return pg->text;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

int attributes_of(int flags) {
    int a = 0;
    if (flags & WF_SNIP_SUPERSCRIPT)
        a = ZEP_ATTR_SUP;
    else if (flags & WF_SNIP_SUBSCRIPT)
        a = ZEP_ATTR_SUB;
    else if (flags & (WF_SNIP_DROPCAP | WF_SNIP_DROPCAP2))
        a = ZEP_ATTR_DROPCAP;
    if (flags & WF_SNIP_ARTIFACT) a |= ZEP_ATTR_ARTIFACT;
    if (flags & WF_SNIP_DEHYPH_ARTIFACT) {
        a |= ZEP_ATTR_DEHYPHENATION_ARTIFACT;
    } else if (flags & WF_SNIP_HYPHEN) {
        if (flags & WF_SNIP_DEHYPH_POST)
            a |= ZEP_ATTR_DEHYPHENATION_POST;
        else if (flags & WF_SNIP_DEHYPH_PRE)
            a |= ZEP_ATTR_DEHYPHENATION_PRE;
        else
            a = 0;
    }
    if (flags & WF_SNIP_SHADOW) a |= ZEP_ATTR_SHADOW;
    return a;
}

// The replacement of an unpaired surrogate in delivered text: the document's
// unknownchar value, U+FFFD when it keeps or removes the unit.
int replacement_of(ZEP *p, int doc) {
    zep_icu_options *o = zep_get_icu_options(p, doc);
    const int r = o ? o->replacement : 0xFFFD;
    if (r <= 0 || r == 0xFFFE || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
    return r;
}

// No unpaired surrogate: every output format carries the text as it is.
bool well_formed(const uint16_t *u, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (is_high(u[i]) && i + 1 < n && is_low(u[i + 1]))
            ++i;
        else if (is_high(u[i]) || is_low(u[i]))
            return false;
    }
    return true;
}

// Glyph text into the page-owned UTF-16 buffer, unpaired surrogates
// replaced so that every output format can carry it.
bas_us *page_copy(ZEP *p, zep_page_slot *pg, zep_text_state *ts, const uint16_t *u, size_t n) {
    if (!ts->utf16) ts->utf16 = zep_bas_us_new(p->core, nullptr, 0);
    bas_us *out = ts->utf16;
    zep_bas_us_shorten(out, 0);
    int repl = -1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned c = u[i];
        if (is_high(c) && i + 1 < n && is_low(u[i + 1])) {
            zep_bas_us_write(out, u + i, 2);
            ++i;
        } else if (is_high(c) || is_low(c)) {
            if (repl < 0) repl = replacement_of(p, pg->doc);
            if (repl > 0xFFFF) {
                const uint16_t pair[2] = {static_cast<uint16_t>(0xD800 + ((repl - 0x10000) >> 10)),
                                          static_cast<uint16_t>(0xDC00 + ((repl - 0x10000) & 0x3FF))};
                zep_bas_us_write(out, pair, 2);
            } else {
                zep_bas_us_putc(out, repl);
            }
        } else {
            zep_bas_us_write(out, u + i, 1);
        }
    }
    return out;
}

// Every unit below 0x80: the text is well formed and its UTF-8 is its
// units narrowed. Four units a step, no early exit: plain text is the
// usual case.
bool all_ascii(const uint16_t *u, size_t n) {
    uint64_t m = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t v;
        std::memcpy(&v, u + i, sizeof v);
        m |= v;
    }
    for (; i < n; ++i) m |= u[i];
    return (m & 0xFF80FF80FF80FF80ull) == 0;
}

// Bytes of the UTF-8 or UTF-32 form of well-formed UTF-16.
size_t utf_size(const uint16_t *u, size_t n, bool utf32) {
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned c = u[i];
        if (is_high(c) && i + 1 < n && is_low(u[i + 1])) {
            ++i;
            bytes += 4;
        } else {
            bytes += utf32 ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

// Well-formed UTF-16 (page_copy made it so) as UTF-8 or UTF-32 straight
// into the core's ring: the general converter allocates twice per glyph.
// ascii: every unit is below 0x80 (all_ascii).
const char *to_ring_utf(bas_core *core, const uint16_t *u, size_t n, bool utf32, bool ascii, int *len) {
    bas_bs *s = zep_bas_bsrb_next(core->ringbuf);
    // the output's exact size, the terminator and a glyph's worth of slack:
    // a page of plain text in one chunk takes its own size, not four times it
    const size_t need = (ascii ? (utf32 ? 4 * n : n) : utf_size(u, n, utf32)) + 8;
    // a slot's buffer is reused while it is large enough, and sized without
    // an exact-fit factor that the ring's other users would free it for:
    // no allocation per chunk
    if (s->capacity > need)
        zep_bas_bs_shorten(s, 0);
    else
        zep_bas_bs_rewrite2(s, need, 0);
    // room for one more character and the terminator: a glyph's text is
    // written with one call
    unsigned char buf[256 + 8];
    if (ascii && !utf32 && !s->logging) {
        // a byte a unit and the terminator, straight into the slot, which
        // has room for them (need) and is empty
        char *d = zep_bas_detail::bs_data(s);
        for (size_t k = 0; k < n; ++k) d[k] = static_cast<char>(u[k]);
        d[n] = 0;
        s->length = n + 1;
        *len = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
        core->last_textformat = bas_tf_utf8;
        return zep_bas_bs_get_cptr(s);
    }
    size_t at = 0, total = 0, bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = u[i];
        if (is_high(c) && i + 1 < n && is_low(u[i + 1])) c = ((c - 0xD800) << 10) + (u[++i] - 0xDC00u) + 0x10000;
        if (at >= 256) {
            zep_bas_bs_write(s, buf, at);
            bytes += at;
            at = 0;
        }
        if (utf32) {
            std::memcpy(buf + at, &c, 4);
            at += 4;
            ++total;
            continue;
        }
        if (c < 0x80) {
            buf[at++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            buf[at++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            buf[at++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buf[at++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            buf[at++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            buf[at++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            buf[at++] = static_cast<unsigned char>(0xF0 | (c >> 18));
            buf[at++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            buf[at++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            buf[at++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    bytes += at;
    const size_t term = utf32 ? 4 : 1;
    std::memset(buf + at, 0, term);
    zep_bas_bs_write(s, buf, at + term);
    const size_t count = utf32 ? total : bytes;
    *len = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
    core->last_textformat = utf32 ? bas_tf_utf32 : bas_tf_utf8;
    return zep_bas_bs_get_cptr(s);
}

// The text by the handle's format; n in units. The emptycheck answer is
// UTF-16 also under a restricted Unicode binding (utf16_if_restricted).
const char *deliver(ZEP *p, const uint16_t *u, size_t n, int *len, bool utf16_if_restricted = false,
                    bool ascii = false) {
    bas_core *core = p->core;
    const int fmt = p->textformat;
    if (fmt == bas_tf_utf16 || (utf16_if_restricted && zep_bas_is_restricted_unicode_binding(core))) {
        core->last_textformat = bas_tf_utf16;
        *len = n > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<int>(n);
        return reinterpret_cast<const char *>(u);
    }
    return to_ring_utf(core, u, n, fmt == bas_tf_utf32, ascii, len);
}

const char *emptycheck_answer(ZEP *p, zep_page_slot *pg, int *len) {
    const int empty = pg->gss ? zep_pgx_gss_get_emptyflag(pg->gss) : 1;
    const char *word = empty ? "empty" : "notempty";
    uint16_t u[8];
    const size_t n = std::strlen(word);
    for (size_t i = 0; i < n; ++i) u[i] = static_cast<uint16_t>(word[i]);
    zep_text_state *ts = pg->text;
    if (!ts->utf16) ts->utf16 = zep_bas_us_new(p->core, nullptr, 0);
    zep_bas_us_shorten(ts->utf16, 0);
    zep_bas_us_write(ts->utf16, u, n);
    return deliver(p, zep_bas_detail::us_data(ts->utf16), n, len, true);
}

}  // namespace

void normalize_angle(double *angle) {
    static const double candidates[] = {0, 45, 90, 135, 180, 225, 270, 315, 360};
    const double a = *angle;
    for (double c : candidates) {
        const double v = std::signbit(a) ? -c : c;
        if (std::fabs(a - v) <= 1e-6) {
            *angle = v;
            break;
        }
    }
    if (*angle == -180.0) *angle = 180.0;
}

int fill_utf32buf(ZEP *p, zep_page_slot *pg, int raw) {
    zep_text_state *ts = text_state(p, pg);
    const wf_snip *g = ts->cur;
    ts->count = 0;
    ts->next = 0;
    if (!g || !g->unicode || zep_bas_us_length(g->unicode) == 0) return 0;
    const uint16_t *text = zep_bas_detail::us_data(g->unicode);
    const size_t len = zep_bas_us_length(g->unicode);
    const int n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
    const int attrs = attributes_of(g->flags);
    // code points first: the type depends on how many there are
    int cps[ZEP_CHARBUF_SIZE];
    int ncp = 0;
    for (int i = 0; i < n && ncp < ZEP_CHARBUF_SIZE; ++i) {
        const unsigned u = text[i];
        int c = static_cast<int>(u);
        if (is_high(u) && i + 1 < n && is_low(text[i + 1])) {
            c = static_cast<int>(((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u) + 0x10000);
            ++i;
        } else if ((is_high(u) || is_low(u)) && !raw) {
            c = 0xFDD0;
        }
        cps[ncp++] = c;
    }
    for (int k = 0; k < ncp; ++k) {
        const int c = cps[k];
        if (g->separator && c >= 0xFDD0 && c <= 0xFDD4) {
            uint16_t out[2];
            const int m = zep_map_intern_separator(p, pg->doc, c, out);
            for (int j = 0; j < m && ts->count < ZEP_CHARBUF_SIZE; ++j)
                ts->chars[ts->count++] = zep_charbuf_entry{out[j], 12, 0, 0};
            break;
        }
        const int type = ncp == 1 ? 0 : k == 0 ? 1 : 10;
        const int unknown = zep_unicode_is_unknown(p, pg->doc, c)          ? ZEP_UNKNOWN_UNMAPPED
                            : (g->flags & WF_SNIP_BASE_ENCODED) != 0 ? ZEP_UNKNOWN_BASE_ENCODING
                                                                     : ZEP_UNKNOWN_NONE;
        ts->chars[ts->count++] = zep_charbuf_entry{c, type, unknown, attrs};
    }
    return ts->count;
}

void zep_simulate_fill_utf32buf(ZEP *p, int page, const wf_snip *glyph) {
    zep_check_page(p, page);
    zep_page_slot *pg = p->pages[page];
    zep_text_state *ts = text_state(p, pg);
    ts->cur = glyph;
    ts->chunk_open = 0;
    fill_utf32buf(p, pg, 1);
}

// Glyph text is raw whatever the flag says; chunks are post-processed.
const char *zep__get_text(ZEP *p, int page, int *len, int /*raw*/) {
    bas_core *core = p->core;
    *len = 0;
    zep_check_page(p, page);
    zep_intr_set_page(p, page);
    zep_page_slot *pg = p->pages[page];
    zep_text_state *ts = text_state(p, pg);
    ts->count = ts->next = 0;
    ts->cur = nullptr;
    ts->chunk_open = 0;
    ts->charsleft = -1;
    if (pg->emptycheck) {
        if (ts->emptycheck_done) return nullptr;
        ts->emptycheck_done = 1;
        return emptycheck_answer(p, pg, len);
    }
    if (pg->state == zep_page_nocontent) return nullptr;

    const uint16_t *units = nullptr;
    size_t n = 0;
    bool ascii = false;
    const zep_text_source &src = source();
    // UTF-8 and UTF-32 are written from the text as it is when it is well
    // formed; UTF-16 is handed out, so it lives in the page's own buffer
    const auto own_text = [&](const uint16_t *u, size_t count) {
        if (p->textformat != bas_tf_utf16 && ((ascii = all_ascii(u, count)) || well_formed(u, count))) {
            units = u;
            n = count;
            return;
        }
        bas_us *own = page_copy(p, pg, ts, u, count);
        units = zep_bas_detail::us_data(own);
        n = zep_bas_us_length(own);
    };
    const bool failed = zep_bas_try(core, [&] {
        if (has_word_finder(pg)) {
            // the word finder ends its chunks; the bound only guards a fake
            for (;;) {
                const bas_us *chunk = src.wf_gettext(p, page);
                if (!chunk || zep_bas_us_length(chunk) == 0) return;
                bas_us *pp = zep_postprocess_text(p, pg->doc, const_cast<bas_us *>(chunk));
                // a post-processed chunk is spent: its buffer goes before
                // the output's is made (a page's text in one chunk)
                if (pp != chunk && src.wf_release_chunk) src.wf_release_chunk(p, page);
                if (!pp || zep_bas_us_length(pp) == 0) continue;
                own_text(zep_bas_detail::us_data(pp), zep_bas_us_length(pp));
                ts->chunk_open = 1;
                return;
            }
        }
        // the content loop yields glyphs with text; one without is passed over
        const wf_snip *g = nullptr;
        do {
            g = src.next_glyph(p, page);
            if (!g) return;
        } while (!g->unicode || zep_bas_us_length(g->unicode) == 0);
        ts->cur = g;
        fill_utf32buf(p, pg, 1);
        own_text(zep_bas_detail::us_data(g->unicode), zep_bas_us_length(g->unicode));
    });
    if (failed) {
        // the error stays for the getters; the text ends as at the page's end
        zep_bas_logg_cond(core, 1, bas_lc_api, "\tWarning: [%d] %s\n", zep_bas_get_errnum(core),
                          zep_bas_get_errmsg(core));
        ts->count = ts->next = 0;
        ts->cur = nullptr;
        ts->chunk_open = 0;
        return nullptr;
    }
    if (n == 0) {
        zep_bas_init_errnum(core);
        return nullptr;
    }
    return deliver(p, units, n, len, false, ascii);
}

const zep_char_info *zep__get_char_info(ZEP *p, int page) {
    zep_check_page(p, page);
    zep_page_slot *pg = p->pages[page];
    zep_text_state *ts = pg->text;
    if (!ts) return nullptr;
    while (ts->next >= ts->count) {
        if (!ts->chunk_open || ts->charsleft == 0) return nullptr;
        const wf_snip *g = source().wf_get_ginfo ? source().wf_get_ginfo(p, page) : nullptr;
        if (!g) {
            ts->chunk_open = 0;
            ts->cur = nullptr;
            // the word finder counted characters it did not hand out
            if (ts->charsleft > 0) zep_bas_raise(p->core, BAS_E_ASSERT, "zep_text", __LINE__);
            return nullptr;
        }
        ts->cur = g;
        const int units = g->unicode ? static_cast<int>(std::min<size_t>(zep_bas_us_length(g->unicode), 0x7FFFFFFF)) : 0;
        const int made = fill_utf32buf(p, pg, 0);
        // characters left count the records' UTF-16 units: a surrogate pair
        // gives one character, a separator none or two, a record without
        // any counts as one
        if (ts->charsleft > 0) {
            ts->charsleft -= units - (made ? made : 1);
            if (ts->charsleft < 0) ts->charsleft = 0;
            if (!made) --ts->charsleft;
        }
    }
    if (ts->charsleft > 0) --ts->charsleft;
    const wf_snip *g = ts->cur;
    ZEP_BAS_ASSERT(p->core, g != nullptr);
    const zep_charbuf_entry &e = ts->chars[ts->next++];
    zep_char_info &ci = pg->api.charinfo;
    ci.uv = e.uv;
    ci.type = e.type;
    ci.attributes = e.attributes;
    ci.unknown = e.unknown;
    const wf_snip_side side = side_values(pg, *g);
    if (e.type == 10) {
        const bas_vector &at = g->vertical ? side.advend : g->end;
        ci.x = at.x;
        ci.y = at.y;
        ci.width = ci.height = 0;
    } else {
        ci.x = g->matrix.e;
        ci.y = g->matrix.f;
        ci.width = g->width;
        ci.height = g->height;
    }
    double alpha = 0, beta = 0;
    zep_bas_xlat_angles(&alpha, &beta, g->alpha, g->beta);
    ci.alpha = alpha;
    ci.beta = beta;
    ci.fontid = g->fontid;
    ci.colorid = side.colorid;
    if (side.colorid >= 0) {
        zep_document_slot *d = zep_get_doc(p, pg->doc);
        if (d->pgx) {
            bas_vtr *tc = zep_pgx_doc_get_text_color_stack(d->pgx);
            if (tc && side.colorid < zep_bas_vtr_size(tc))
                ci.textrendering = zep_bas_vtr_at(tc, pgx_text_color, side.colorid).render_mode;
        }
    }
    // upright text, nearly every glyph: sin(pi/2) is exactly 1
    const double skew = g->beta - g->alpha;
    ci.fontsize = (skew == std::numbers::pi / 2 ? 1.0 : std::fabs(std::sin(skew))) * g->fontsize();
    if (pg->topdown_out) {
        ci.y = pg->height - ci.y;
        ci.height = -ci.height;
        ci.alpha = -ci.alpha;
        ci.beta = -ci.beta;
    }
    normalize_angle(&ci.alpha);
    normalize_angle(&ci.beta);
    return &ci;
}

void zep_char_info_detail(bas_core *core, const zep_char_info *ci, char *buf, size_t size) {
    static const char *const names[] = {"/sub", "/sup", "/dropcap", "/shadow", "/dehyphenation_pre",
                                        "/dehyphenation_artifact", "/dehyphenation_post"};
    size_t at = 0;
    auto put = [&](const char *fmt, auto... args) {
        if (at + 1 >= size) return;
        const int w = zep_bas_snprintf(core, buf + at, size - at, fmt, args...);
        if (w > 0) at += static_cast<size_t>(w) < size - at ? static_cast<size_t>(w) : size - at - 1;
    };
    put("[");
    put("uv=U+%04X", ci->uv);
    if (ci->uv >= 32 && ci->uv <= 255) put(" '%c'", ci->uv);
    if (ci->type != 0) put(" type=%d", ci->type);
    if (ci->attributes) {
        put(" attributes=0x%02x", ci->attributes);
        for (int b = 0; b < 7; ++b)
            if (ci->attributes & (1 << b)) put("%s", names[b]);
        if (ci->attributes & ZEP_ATTR_ARTIFACT) put("/artifact");
    }
    if (ci->unknown == ZEP_UNKNOWN_UNMAPPED) put(" unknown");
    put(" x=%.2f y=%.2f", ci->x, ci->y);
    if (ci->type <= 9) put(" width=%.2f height=%.2f", ci->width, ci->height);
    if (std::fabs(ci->alpha) > 1e-6) put(" alpha=%.2f", ci->alpha);
    if (std::fabs(ci->beta) > 1e-6) put(" beta=%.2f", ci->beta);
    put(" fontid=%d fontsize=%.2f", ci->fontid, ci->fontsize);
    if (ci->textrendering != 0) put(" textrendering=%d", ci->textrendering);
    put(" colorid=%d", ci->colorid);
    put("]\n");
}

namespace {
const bas_keyword usage_keylist[] = {{"fill", 0}, {"stroke", 1}, {nullptr, 0}};
const bas_optdef color_info_options[] = {{"usage", bas_opt_keyword, 0, 1, 1, 0, 0, usage_keylist},
                                         {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
}  // namespace

const zep_color_info *zep__get_color_info(ZEP *p, int doc, int colorid, const char *optlist) {
    bas_core *core = p->core;
    zep_check_document(p, doc);
    zep_intr_set_doc(p, doc);
    zep_document_slot *d = zep_get_doc(p, doc);
    // a restricted document has no page parser context: no colour is valid
    bas_vtr *tc = d->pgx ? zep_pgx_doc_get_text_color_stack(d->pgx) : nullptr;
    if (!tc || colorid < 0 || colorid >= zep_bas_vtr_size(tc)) zep_bas_raise(core, ZEP_E_COLOR_ID_INVALID, colorid);
    int usage = 0;
    bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, color_info_options, 1);
    zep_bas_get_optvalues("usage", ro, &usage, sizeof usage, nullptr);
    zep_bas_cleanup_optionlist(core, ro);
    const pgx_text_color &t = zep_bas_vtr_at(tc, pgx_text_color, colorid);
    const int index = usage == 1 ? t.stroke : t.fill;
    zep_color_info &ci = d->colorinfo;
    ci = zep_color_info{};
    if (index < 0) {
        ci.colorspaceid = -1;
        ci.patternid = -1;
        ci.n = 1;
        return &ci;
    }
    bas_vtr *colors = zep_pgx_doc_get_color_stack(d->pgx);
    ZEP_BAS_ASSERT(core, colors && index < zep_bas_vtr_size(colors));
    const pgx_color &c = zep_bas_vtr_at(colors, pgx_color, index);
    ci.colorspaceid = c.csid;
    ci.patternid = c.pattid;
    for (int i = 0; i < 8 && i < PGX_MAX_COLOR_COMPONENTS; ++i) ci.components[i] = c.comp[i];
    // After "sh" a colour holds the shading's id, not a colour space's:
    // report the shading's colour space (its components stay 0)
    if (c.kind == PGX_CPS_SHADING) {
        imx_opath *ctx = d->opath;
        const double v =
            c.csid >= 0 && ctx ? zep_imx_opath_getnum_defaulted(ctx, "shadings[%d]/colorspaceid", -1.0, c.csid) : -1.0;
        ci.colorspaceid = v >= 0 && v < 2147483647.0 ? static_cast<int>(v) : -1;
    }
    int n = 1;
    if (ci.colorspaceid >= 0 && d->opath) {
        const double v = zep_imx_opath_getnum(d->opath, "colorspaces[%d]/components",
                                              ci.colorspaceid);
        n = v >= 0 && v < 1e6 ? static_cast<int>(v) : 0;
    }
    if (n > 8) {
        zep_bas_warn(core, PGX_E_TOO_MANY_COMPONENTS, n, 8);
        n = 8;
    }
    ci.n = n;
    return &ci;
}

void zep_text_release(ZEP *p, zep_page_slot *pg) noexcept {
    zep_text_state *ts = pg->text;
    pg->text = nullptr;
    if (!ts) return;
    if (ts->utf16) zep_bas_us_delete(ts->utf16);
    ts->utf16 = nullptr;
    // kept for the next page: a fresh one costs an allocation of 4 KB
    if (!p->textspare)
        p->textspare = ts;
    else
        zep_bas_free(p->core, ts);
}

void zep_text_spare_delete(ZEP *p) noexcept {
    zep_bas_free(p->core, p->textspare);
    p->textspare = nullptr;
}
