// The page's placed images in the word finder: the list, boxes and image
// zones.
#include "wordfinder/wf_images.h"

#include <algorithm>
#include <cmath>

#include "core/bas_geom.h"
#include "core/bas_logg.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

constexpr double PI = 3.14159265358979323846;

// Images that fail this test stay in the list but get neither a computed box nor a zone, which
// keeps NaN and infinity out of the geometry.
bool finite_image(const wf_image_info &i) {
    return std::isfinite(i.x) && std::isfinite(i.y) && std::isfinite(i.width) && std::isfinite(i.height) &&
           std::isfinite(i.alpha) && std::isfinite(i.beta);
}

// Degrees brought into [0, 360).
double degrees_0_360(double a) {
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which must become 0 to stay in the
    // range; -90 simply gives 270.
    return a >= 360.0 ? 0 : a;
}

// The words were turned into the page's upright frame (a page with /Rotate
// read in its own orientation): the images are turned the same way.
bool words_turned(const wf_context *ctx) {
    // One turned word decides for the whole page, and a page without words counts as not turned.
    for (size_t i = 0; i < ctx->words.count; ++i)
        if (ctx->words.words[i]->rotated & WF_FRAME_ROTATED) return true;
    return false;
}

// The image's box: its rectangle inset by 2 points (at most half its size,
// so a tiny image keeps a box that is not turned inside out), skewed by
// beta, rotated by alpha and moved to its position.
wf_box image_box(const wf_image_info &im) {
    const double w = std::fabs(im.width), h = std::fabs(im.height);
    // A width of 3 gives an inset of 1.5, so both sides meet at 1.5 instead of crossing.
    const double ix = std::min(2.0, w / 2), iy = std::min(2.0, h / 2);
    double y0 = iy, y1 = h - iy;
    // The skew only scales the vertical range by cos(beta): height 100 at 60 degrees turns 2..98
    // into 1..49. Past 90 degrees the cosine is negative and swaps the ends, hence the min and
    // max.
    if (std::fabs(im.beta) >= 0.000001) {
        const double c = std::cos(im.beta * PI / 180);
        const double a = iy * c, b = (h - iy) * c;
        y0 = std::min(a, b);
        y1 = std::max(a, b);
    }
    wf_box local{};
    local.p[0] = {ix, y0};
    local.p[1] = {ix, y1};
    local.p[2] = {w - ix, y1};
    local.p[3] = {w - ix, y0};
    bas_matrix M;
    zep_bas_rotation_matrix(&M, degrees_0_360(im.alpha));
    M.e = im.x;
    M.f = im.y;
    wf_box out;
    wf_transform_box(M, local, &out);
    return out;
}

}  // namespace
}  // namespace wf_detail

// Returns 0 once the list is full. Clearing boxed makes the next zep_wf_acquare_image_objs compute
// the boxes again. Images have to be added before wf_add_image_zones, which does nothing once a
// first zone exists.
int zep_wf_add_page_image(wf_context *ctx, const wf_image_info *image) {
    if (!ctx->images) ctx->images = new wf_image_list();
    wf_image_list &l = *ctx->images;
    if (l.objs.size() >= WF_IMAGE_ZONES_MAX) {
        if (ctx->log[WF_LOG_WF1])
            zep_bas_logg(ctx->core, "\n\tmore than %zu images: the rest get no image zone", WF_IMAGE_ZONES_MAX);
        return 0;
    }
    wf_image_obj o{};
    o.pos = l.objs.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(l.objs.size());
    o.info = *image;
    o.zone = -1;
    l.objs.push_back(o);
    l.boxed = false;
    return 1;
}

size_t zep_wf_page_image_count(const wf_context *ctx) { return ctx->images ? ctx->images->objs.size() : 0; }

// The result points into the list and dies with it in wf_free_image_list.
const wf_image_info *zep_wf_page_image(const wf_context *ctx, size_t n) {
    if (!ctx->images || n >= ctx->images->objs.size()) return nullptr;
    return &ctx->images->objs[n].info;
}

void zep_wf_acquare_image_objs(wf_context *ctx) {
    using namespace wf_detail;
    // The boxes are computed once per filled list, so the words must already be in their final
    // frame at the first call.
    if (!ctx->images || ctx->images->boxed) return;
    const bool turned = words_turned(ctx);
    for (wf_image_obj &o : ctx->images->objs) {
        wf_tick(ctx, 0);
        if (!finite_image(o.info)) continue;
        o.box = image_box(o.info);
        if (turned) wf_rotate_box(ctx->rotmatrix, &o.box);
    }
    ctx->images->boxed = true;
}

const wf_image_list *wf_page_images(const wf_context *ctx) {
    return ctx->images && !ctx->images->objs.empty() ? ctx->images : nullptr;
}

// Maps a zone back to its image through byzone, indexed by distance from the first image zone.
// With images 0 to 3, image 1 not finite and zones 12 to 14, zone 14 reads byzone[2], which holds
// image 3.
const wf_image_obj *wf_image_of_zone(const wf_context *ctx, const wf_zone *zone) {
    const wf_image_list *l = ctx->images;
    if (!l || !zone || !(zone->flags & WF_ZONE_IMAGE) || l->firstzone < 0 || zone->index < l->firstzone) return nullptr;
    const size_t k = static_cast<size_t>(zone->index - l->firstzone);
    if (k >= l->byzone.size()) return nullptr;
    const wf_image_obj &o = l->objs[static_cast<size_t>(l->byzone[k])];
    // The back link must agree, since the subtraction alone would pick a wrong image if the zone
    // indexes had gaps.
    return o.zone == zone->index ? &o : nullptr;
}

void wf_add_image_zones(wf_context *ctx) {
    using namespace wf_detail;
    wf_image_list *l = ctx->images;
    if (!l || l->firstzone >= 0) return;
    // The zones copy these boxes, so they must exist first.
    zep_wf_acquare_image_objs(ctx);
    const bool turned = words_turned(ctx);
    for (wf_image_obj &o : l->objs) {
        if (!finite_image(o.info)) continue;
        wf_tick(ctx, 0);
        const double deg = degrees_0_360(o.info.alpha);
        wf_zone t = wf_zone_template();
        t.flags = WF_ZONE_IMAGE;
        t.angle = deg * PI / 180;
        if (turned) {
            t.angle = wf_angle_0_2pi(t.angle + ctx->rotate_rad);
            t.rotflags = WF_ZONE_ROT_PAGE;
        }
        t.box = t.box2 = o.box;
        t.nbox = o.box;
        // a drawn box the image covers is no ruling
        if (ctx->opts.structures > 1) wf_acquare_image_vect_frames(ctx, wf_box_rect(o.box));
        bas_matrix frame;
        zep_bas_rotation_matrix(&frame, deg);
        t.frame = frame;
        wf_zone *z = wf_add_zone(ctx, t);
        // The position is added only after t.frame took its copy: the frame holds the rotation
        // alone, the zone's matrices rotation and position.
        frame.e = o.info.x;
        frame.f = o.info.y;
        z->rotmatrix = z->rotmatrix2 = frame;
        o.zone = z->index;
        if (l->firstzone < 0) l->firstzone = z->index;
        l->byzone.push_back(o.pos);
        ++l->nzones;
    }
}

void wf_free_image_list(wf_context *ctx) noexcept {
    delete ctx->images;
    ctx->images = nullptr;
}

// Takes a snapshot of the current zone order; if zones are reordered later, a new object is
// needed. Without image zones both arrays stay empty and between answers false.
wf_image_zone_order::wf_image_zone_order(const wf_context *ctx) {
    const wf_ls_finder *lsf = ctx->lsf;
    if (!lsf || !ctx->images || ctx->images->nzones == 0) return;
    const size_t nz = lsf->nzones;
    position_.assign(nz, -1);
    prefix_.assign(nz + 1, 0);
    for (size_t i = 0; i < nz; ++i) {
        const wf_zone *z = lsf->zones[i];
        const bool image = z && z->index >= 0 && (z->flags & WF_ZONE_IMAGE);
        // prefix_[i] counts the image zones in the first i places: plain, image, plain gives 0, 0,
        // 1, 1.
        prefix_[i + 1] = prefix_[i] + (image ? 1 : 0);
        if (z && z->index >= 0 && static_cast<size_t>(z->index) < nz) position_[static_cast<size_t>(z->index)] = static_cast<int>(i);
    }
}

// Zone numbers start at 1 here, and their order does not matter. For places 0 and 2 in that
// example, prefix_[2] - prefix_[1] is 1, so an image lies between them. Unknown zones give false.
bool wf_image_zone_order::between(int zone_a, int zone_b) const {
    if (prefix_.empty() || zone_a < 1 || zone_b < 1) return false;
    const size_t a = static_cast<size_t>(zone_a - 1), b = static_cast<size_t>(zone_b - 1);
    if (a >= position_.size() || b >= position_.size() || position_[a] < 0 || position_[b] < 0) return false;
    int lo = position_[a], hi = position_[b];
    if (lo > hi) std::swap(lo, hi);
    // strictly between: positions lo + 1 to hi - 1
    return hi - lo >= 2 && prefix_[static_cast<size_t>(hi)] - prefix_[static_cast<size_t>(lo + 1)] > 0;
}
