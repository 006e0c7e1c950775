// Snippet intake: every glyph run of the page is classified, copied into
// the context's stable storage and handed to line accumulation (on pages
// with /Rotate only at the end, when the page's frame is known).
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_geom.h"

namespace {

constexpr double ANGLE_EPS = 0.0001;

bool finite_vec(const bas_vector &v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool finite_mat(const bas_matrix &m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

// Every number of the record is finite. A sum of finite numbers is
// infinite only when it overflows, and one infinite or NaN term makes the
// sum so: a finite sum answers at once.
bool finite_snip(const wf_snip &s) {
    const double sum = s.width + s.height + s.end.x + s.end.y + s.advend.x + s.advend.y + s.alpha + s.beta +
                       s.fsvec.x + s.fsvec.y + s.boxhvec.x + s.boxhvec.y + s.fsvec2.x + s.fsvec2.y + s.leading +
                       s.charspacing + s.spacewidth + s.fontsize + s.boxfontsize + s.matrix.a + s.matrix.b +
                       s.matrix.c + s.matrix.d + s.matrix.e + s.matrix.f + s.rotation.a + s.rotation.b +
                       s.rotation.c + s.rotation.d + s.rotation.e + s.rotation.f;
    if (std::isfinite(sum)) return true;
    return std::isfinite(s.width) && std::isfinite(s.height) && finite_vec(s.end) && finite_vec(s.advend) &&
           std::isfinite(s.alpha) && std::isfinite(s.beta) && finite_vec(s.fsvec) && finite_vec(s.boxhvec) &&
           finite_vec(s.fsvec2) && std::isfinite(s.leading) && std::isfinite(s.charspacing) &&
           std::isfinite(s.spacewidth) && std::isfinite(s.fontsize) && std::isfinite(s.boxfontsize) &&
           finite_mat(s.matrix) && finite_mat(s.rotation);
}

void push_ptr(bas_core *core, wf_snip_array *a, wf_snip *s, size_t first, const char *tag) {
    if (a->count == a->capacity) {
        const size_t cap = a->capacity ? zep_bas_size_mul(core, a->capacity, 2, tag) : first;
        const size_t bytes = zep_bas_size_mul(core, cap, sizeof(wf_snip *), tag);
        a->items = static_cast<wf_snip **>(zep_bas_realloc_impl(core, a->items, bytes, tag));
        a->capacity = cap;
    }
    a->items[a->count++] = s;
}

void free_array(bas_core *core, wf_snip_array *a) noexcept {
    if (a->items) zep_bas_free(core, a->items);
    *a = wf_snip_array{};
}

double vec_length(const bas_vector &v) {
    if (v.x == 0) return std::fabs(v.y);
    if (v.y == 0) return std::fabs(v.x);
    return std::hypot(v.x, v.y);
}

void release_copy(bas_core *core, wf_snip_copy *c) noexcept {
    zep_bas_us_shutdown(&c->text);
    if (c->snip.actualtext) zep_bas_free(core, const_cast<char *>(c->snip.actualtext));
    c->snip.actualtext = nullptr;
}

// What a copy changes in the record it is given, before its width.
void copy_rules(const wf_context *ctx, wf_snip &s) {
    if (ctx->opts.includeboxorder == 0) s.includebox = 0;
    if (s.fontsize >= ctx->opts.dropcapsize) {
        s.boxhvec = bas_vector{0.8 * s.fsvec.x, 0.8 * s.fsvec.y};
        s.boxfontsize = vec_length(s.boxhvec);
    }
}

// A wide space on a horizontal or vertical baseline: a copy makes it one
// space wide, along its own baseline.
bool wide_space(const wf_snip &s) {
    return (s.classword & WF_CLASS_SPACE) && s.width > 3 * s.spacewidth &&
           (std::fabs(s.alpha) < ANGLE_EPS || std::fabs(s.alpha - std::numbers::pi / 2) < ANGLE_EPS);
}

}  // namespace

namespace wf_detail {

// A copy in the store with the class word given; one copy of the record.
wf_snip *copy_classified(wf_context *ctx, const wf_snip *snip, uint32_t cls) {
    bas_core *core = ctx->core;
    wf_snip_copy *c = &zep_bas_vtr_push(ctx->store, wf_snip_copy);
    c->snip = *snip;
    c->snip.classword = cls;
    c->snip.unicode = &c->text;
    c->snip.actualtext = nullptr;
    zep_bas_us_boot(core, &c->text);
    wf_snip &s = c->snip;
    if (snip->unicode) zep_bas_us_write(&c->text, zep_bas_detail::us_data(snip->unicode), zep_bas_us_length(snip->unicode));
    if (snip->actualtext) s.actualtext = zep_bas_strdup(core, snip->actualtext);
    if (c->text.heap || s.actualtext) ++ctx->owning_copies;
    copy_rules(ctx, s);
    s.separator = 0;
    if (s.width == 0) {
        s.width = 0.0001;
    } else if (wide_space(s)) {
        s.end = copy_end(s);
        s.width = s.spacewidth;
    }
    return &s;
}

bas_vector copy_end(const wf_snip &s) {
    if (s.width == 0 || !wide_space(s)) return s.end;
    return std::fabs(s.alpha) < ANGLE_EPS ? bas_vector{s.matrix.e + s.spacewidth, s.matrix.f}
                                          : bas_vector{s.matrix.e, s.matrix.f + s.spacewidth};
}

void separator_record(const wf_context *ctx, const wf_chunk_sep &sep, wf_snip *out) {
    *out = *sep.last;
    copy_rules(ctx, *out);
    // the text is the option's own: readers only read it
    out->unicode = const_cast<bas_us *>(&ctx->opts.separators[sep.kind]);
    out->width = 0;
    out->end = sep.end;
    out->matrix.e = sep.at.x;
    out->matrix.f = sep.at.y;
    out->separator = 1;
}

}  // namespace wf_detail

wf_snip *wf_copy_snip(wf_context *ctx, const wf_snip *snip) {
    return wf_detail::copy_classified(ctx, snip, snip->classword);
}

void wf_free_snippet(wf_context *ctx, wf_snip *snip) noexcept {
    if (!snip || !ctx->store || zep_bas_vtr_size(ctx->store) == 0) return;
    auto *c = reinterpret_cast<wf_snip_copy *>(snip);
    release_copy(ctx->core, c);
    // the last copy gives its slot back
    if (c == &zep_bas_vtr_top(ctx->store, wf_snip_copy)) zep_bas_run_quietly(ctx->core, [&] { zep_bas_vtr_pop(ctx->store); });
}

void wf_free_snip_list(wf_context *ctx) noexcept {
    bas_core *core = ctx->core;
    if (ctx->store) {
        const int n = zep_bas_vtr_size(ctx->store);
        // most copies hold their text inline: walking them all is a cache
        // miss per glyph for nothing
        for (int i = 0; ctx->owning_copies && i < n; ++i)
            release_copy(core, zep_bas_detail::vtr_at_t<wf_snip_copy>(ctx->store, i));
        if (!wf_spare_keep(ctx, false, ctx->store)) zep_bas_vtr_delete(ctx->store);
        ctx->store = nullptr;
    }
    free_array(core, &ctx->rotbuf);
    wf_line_release(ctx, &ctx->curline);
    for (size_t i = 0; i < ctx->nlines; ++i) wf_line_release(ctx, &ctx->lines[i]);
    if (ctx->lines) zep_bas_free(core, ctx->lines);
    ctx->lines = nullptr;
    ctx->nlines = ctx->linecap = 0;
    if (ctx->rtlrun.base) zep_bas_free(core, ctx->rtlrun.base);
    ctx->rtlrun = wf_snip_seq{};
    free_array(core, &ctx->separators);
    wf_free_word_list(ctx);
}

void zep_wf_register_snip(wf_context *ctx, const wf_snip *snip) {
    bas_core *core = ctx->core;
    if (!finite_snip(*snip)) {
        ++ctx->dropped;
        if (ctx->log[WF_LOG_WF1]) zep_bas_logg(core, "\tglyph with a non-finite value dropped\n");
        return;
    }
    const bas_us *text = snip->unicode;
    const uint16_t *units = text ? zep_bas_detail::us_data(text) : nullptr;
    const size_t n = text ? zep_bas_us_length(text) : 0;
    const uint32_t cls = wf_classify(ctx, units, n, snip->vertical);
    if (cls & WF_CLASS_REMOVED) return;
    if (cls & WF_CLASS_SPACE) {
        // at most one space between two other snippets
        if (!wf_has_custom_attribute(ctx, WF_CUSTOM_USECLASSES)) return;
        // on a page with /Rotate the runs wait in the buffer: the last one there
        const wf_snip *prev = ctx->rotbuf_on ? (ctx->rotbuf.count ? ctx->rotbuf.items[ctx->rotbuf.count - 1] : nullptr)
                                             : wf_get_prev_snip_in_cur_line(ctx, 1);
        if (prev && (prev->classword & WF_CLASS_SPACE)) return;
    }
    wf_snip *copy = nullptr;
    {
        bas_scope_exit failed{[&] { zep_bas_run_quietly(core, [&] { zep_wf_finalize_text_accumulation(ctx); }); }};
        copy = wf_detail::copy_classified(ctx, snip, cls);
        failed.release();
    }
    if (!ctx->rotbuf_on) {
        // a failure may leave the copy in a line; the store frees it with
        // the page
        wf_accumulate_text_segment(ctx, copy);
        return;
    }
    bas_scope_exit drop{[&] { wf_free_snippet(ctx, copy); }};
    if (copy->alpha == 0 || std::fabs(copy->alpha) < ANGLE_EPS)
        ++ctx->rot_horizontal;
    else
        ++ctx->rot_other;
    push_ptr(core, &ctx->rotbuf, copy, 100, "zep_wf_register_snip");
    drop.release();
}

void zep_wf_finalize_text_accumulation(wf_context *ctx) {
    if (ctx->rotbuf_on && ctx->rotbuf.count) {
        // mostly turned text: the page is read in its upright frame
        const bool turn = ctx->rot_horizontal < 2 * ctx->rot_other;
        for (size_t i = 0; i < ctx->rotbuf.count; ++i) {
            wf_snip *s = ctx->rotbuf.items[i];
            if (turn) {
                s->frameflag |= WF_FRAME_ROTATED;
                wf_rotate_snippet(ctx, s, 1);
            }
            wf_accumulate_text_segment(ctx, s);
        }
        ctx->rotbuf.count = 0;
        ctx->rot_horizontal = ctx->rot_other = 0;
    }
    wf_add_snip_line_to_list(ctx);
}
