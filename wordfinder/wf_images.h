// The page's placed images as the word finder keeps them: the list the
// engine hands in, the boxes the layout sees, the image zones made from
// them, and what the writer and the paragraph pass ask of them.
#ifndef ZEP_WORDFINDER_WF_IMAGES_H
#define ZEP_WORDFINDER_WF_IMAGES_H

#include <cstddef>
#include <vector>

#include "wordfinder/wf_face.h"
#include "wordfinder/wf_geom.h"

struct wf_context;
struct wf_zone;

// One image of the page: its position in the list, the record handed in,
// its box (inset by 2 points, turned like the page's words) and whether a
// cover object meets it.
struct wf_image_obj {
    int pos;
    wf_image_info info;
    wf_box box;
    int matched;
    int zone;  // index of its image zone, -1 without one
};

// Images the word finder keeps of one page, each with its image zone; the
// images after them get no zone (the writer places them after the text), so
// that a page of tiles neither doubles the image table's memory nor makes
// the zone passes quadratic in the tiles.
constexpr size_t WF_IMAGE_ZONES_MAX = 1000;

struct wf_image_list {
    std::vector<wf_image_obj> objs;
    bool boxed = false;      // boxes computed
    int firstzone = -1;      // index of the first image zone
    size_t nzones = 0;       // image zones made
    std::vector<int> byzone; // image zone (from the first) -> object
};

// The image-object list of the page, null when no image was handed in.
const wf_image_list *wf_page_images(const wf_context *ctx);
// The image an image zone was made from, null for any other zone.
const wf_image_obj *wf_image_of_zone(const wf_context *ctx, const wf_zone *zone);
// Adds an image zone for every image object (up to the bound).
void wf_add_image_zones(wf_context *ctx);
void wf_free_image_list(wf_context *ctx) noexcept;

// Image zones in the zone order: whether one lies strictly between the
// zones of two words (zone numbers, index + 1). Built once from the order.
class wf_image_zone_order {
public:
    explicit wf_image_zone_order(const wf_context *ctx);
    bool between(int zone_a, int zone_b) const;
    bool any() const { return !prefix_.empty(); }

private:
    std::vector<int> position_;  // zone index -> position in the zone list
    std::vector<int> prefix_;    // image zones before each position
};

#endif
