// Merging of fragmented images: leaves for the placed pieces, classes of
// equal rotation and position, horizontal and vertical passes that join
// neighbours into strips, registration of the strips as merged images.
// The work of a page is bounded (candidate tests, tree depth, bitmap size),
// so a hostile page costs a bounded time and yields what was joined so far.
#include "images/ip_merge.h"

#include <cmath>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "images/ip_errnum.h"
#include "images/ip_output.h"
#include "opath/opx_img.h"
#include "opath/opx_opath.h"

namespace zep_ip_merge_detail {

using node = zep_ip_it_node;

// ---------------------------------------------------------------------------
// Node lists

void list_push(bas_core *core, zep_ip_nodelist *l, node *n) {
    // Growth goes 0 to 8, then doubles; past 2^29 slots it adds 2^20 at a time, since doubling
    // 2^30 would overflow an int. The list takes ownership of the pushed node, as list_release
    // later frees it.
    if (l->size == l->cap) {
        const int cap = l->cap ? (l->cap <= (1 << 29) ? 2 * l->cap : l->cap + (1 << 20)) : 8;
        l->items = static_cast<node **>(
            zep_bas_realloc_impl(core, l->items, sizeof(node *) * static_cast<size_t>(cap), "zep_ip_new_it_inner_node"));
        l->cap = cap;
    }
    l->items[l->size++] = n;
}

// Declared ahead because freeing a node frees its child list, and freeing a list frees its nodes.
void free_tree(bas_core *core, node *n) noexcept;

// Slots may be null, because the merge passes clear the slot of a node that moved into a strip.
// The list is left empty, so the destructor of nodelist_owner can run after the explicit release
// at the end of the merge without freeing a node twice.
void list_release(bas_core *core, zep_ip_nodelist *l) noexcept {
    for (int i = 0; i < l->size; ++i) free_tree(core, l->items[i]);
    zep_bas_free(core, l->items);
    *l = zep_ip_nodelist{};
}

// Trees are at most ZEP_IP_MERGE_DEPTH levels deep, so the recursion is too.
void free_tree(bas_core *core, node *n) noexcept {
    // Null is accepted for the cleared slots that list_release hands over.
    if (!n) return;
    list_release(core, &n->children);
    zep_bas_free(core, n);
}

// The node list of a page's merge, freed with every node it still holds.
struct nodelist_owner {
    bas_core *core;
    zep_ip_nodelist list{};
    ~nodelist_owner() { list_release(core, &list); }
};

// The zero fill gives type 0, no flags, depth 0 and an empty child list. The three ids start at -1
// instead, because 0 is a usable index: consume rejects a negative record and colorspaces_equal
// refuses a negative csid.
node *new_node(bas_core *core, const char *tag) {
    auto *n = static_cast<node *>(zep_bas_calloc_impl(core, sizeof(node), tag));
    n->record = -1;
    n->imageid = -1;
    n->csid = -1;
    return n;
}

// ---------------------------------------------------------------------------
// Orders

typedef int (*node_cmp)(const node *a, const node *b);

// Tolerance of the sort orders only. The classes and the geometry checks use the page's merge gap,
// which is a separate value.
bool near(double a, double b) { return std::fabs(a - b) <= 0.001; }

int cmp_u(uint32_t a, uint32_t b) { return a < b ? -1 : a > b; }
int cmp_asc(double a, double b) { return near(a, b) ? 0 : a < b ? -1 : 1; }

// Rows from the top down and, within a row, left to right; y is descending because its arguments
// are swapped. Colour class and bit depth come first so that pieces able to join lie together.
// With y values 100 and 100.0004 the rows count as equal and x decides.
int cmp_ydxa(const node *a, const node *b) {
    if (int c = cmp_u(a->csclass, b->csclass)) return c;
    if (int c = cmp_u(a->bpc, b->bpc)) return c;
    if (int c = cmp_asc(b->y, a->y)) return c;
    return cmp_asc(a->x, b->x);
}

// Counterpart of cmp_ydxa for the vertical pass: columns from left to right and, within a column,
// from the top down.
int cmp_xayd(const node *a, const node *b) {
    if (int c = cmp_u(a->csclass, b->csclass)) return c;
    if (int c = cmp_u(a->bpc, b->bpc)) return c;
    if (int c = cmp_asc(a->x, b->x)) return c;
    return cmp_asc(b->y, a->y);
}

// Exact, with no tolerance: make_classes groups nearly equal angles afterwards and needs them in
// ascending order for that.
int cmp_alpha(const node *a, const node *b) { return a->alpha90 < b->alpha90 ? -1 : a->alpha90 > b->alpha90; }
int cmp_xa(const node *a, const node *b) { return cmp_asc(a->x, b->x); }
int cmp_yd(const node *a, const node *b) { return cmp_asc(b->y, a->y); }

// A stable bottom-up merge sort: the orders above treat values within
// 0.001 as equal, which is no strict weak order, and a merge sort never
// reads outside its runs whatever the comparison says.
void sort_nodes(bas_core *core, node **items, int n, node_cmp cmp) {
    // Lists of fewer than two nodes leave before the scratch array is allocated.
    if (n < 2) return;
    bas_mem<node *> tmp{core, static_cast<node **>(
                                  zep_bas_malloc_impl(core, sizeof(node *) * static_cast<size_t>(n), "zep_ip_sort_nodes"))};
    node **src = items, **dst = tmp.get();
    // Runs of length width are merged pairwise from src into dst, then the two arrays change
    // roles. For n = 5 the widths are 1, 2 and 4; the next step yields 5 and ends the loop. A
    // right-hand node goes first only when it compares strictly less, which keeps equal nodes in
    // their old order.
    for (int width = 1; width < n; width = width <= n / 2 ? 2 * width : n) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            const int mid = lo + width < n ? lo + width : n;
            const int hi = mid + width < n ? mid + width : n;
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi) dst[k++] = cmp(src[j], src[i]) < 0 ? src[j++] : src[i++];
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        node **t = src;
        src = dst;
        dst = t;
    }
    // After an odd number of rounds the result lies in the scratch array and must be copied back.
    // The three rounds for n = 5 are such a case.
    if (src != items) std::memcpy(items, src, sizeof(node *) * static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// The merge of one page

struct merger;

// What differs between the horizontal and the vertical pass, so that merge_pass can run both. The
// geometry check also returns the signed gap through its last argument, and same_class tells when
// the scan for partners may stop.
struct pass_table {
    uint32_t striptype;
    bool (*geom_check)(merger &m, const node *a, const node *b, bool may_reverse, double *gap);
    node_cmp sort;
    bool (*same_class)(const node *a, const node *b);
};

// Colour-space comparisons already made, by pair.
struct cs_cache_entry {
    int32_t a, b;
    int result;
};
constexpr int CS_CACHE = 256;

// State shared by all steps for one page. The work counter runs on across passes and rounds, so
// the bound applies to the whole page; once exhausted is set, no further pass starts. The gap
// serves as a distance tolerance and, truncated, as the number of pixels that may overlap.
struct merger {
    zep_ip_page *page;
    zep_ip_doc *doc;
    bas_core *core;
    imx_opath *octx;
    bas_vtr *table;
    double gap;
    int level;  // image-class log level
    long long work = 0;
    bool exhausted = false;
    cs_cache_entry cs_cache[CS_CACHE];
    // the facts of the image wrapped last: a page that draws one image
    // over and over asks the object paths once
    struct facts {
        int32_t imageid = -1;
        uint32_t indexed = 0;
        bool jbig2 = false;
        int32_t csid = -1;
        uint32_t bpc = 0, csclass = 0, components = 0;
    } last;
};

// Points into the table's own storage, so use it at once and do not keep it across a push or
// resize of the table.
zep_ip_image *record(bas_vtr *v, int i) { return static_cast<zep_ip_image *>(zep_bas_detail::vtr_at(v, i)); }

// Retires the table record of a leaf that went into a strip: the state makes sort_and_cut drop it
// at the end, and the object paths are told that the image was used up.
void consume(merger &m, node *n) {
    // Only leaves (types 0 to 3) stand for a table record; strips keep -1.
    if (n->type > 3 || n->record < 0) zep_bas_assert_failed(m.core, "zep_image", __LINE__);
    zep_ip_image *r = record(m.table, n->record);
    r->state = ZEP_IP_CONSUMED;
    zep_imx_opath_add_imgtype(m.octx, r->imageid, OPATH_IMG_CONSUMED);
    if (m.level >= 5) zep_bas_logg(m.core, "\t\tMarked image %d (%p) as consumed\n", r->imageid, static_cast<void *>(r));
}

// Decides whether b can stand beside a in one row. The tests run from pixel height through
// alignment and edge distance to overlap, and the first failure ends the check. On success the gap
// is set; on failure it stays untouched.
bool hor_geom_check(merger &m, const node *a, const node *b, bool may_reverse, double *gap) {
    const double g = m.gap;
    const bool log = m.level >= 6;
    bas_core *core = m.core;
    if (log)
        zep_bas_logg(core, "\tHorizontal connection check image gap %.4g\n\t\t(%g, %g) %gx%g and (%g, %g) %gx%g\n", g, a->x,
                     a->y, a->width, a->height, b->x, b->y, b->width, b->height);
    const char *stop = "\t\t\tHorizontal strip terminated: ";
    if (a->pixelheight != b->pixelheight) {
        if (log) zep_bas_logg(core, "%sdifferent pixelheight\n", stop);
        return false;
    }
    // Lower edges and heights must agree within the gap. The negated form of the comparison also
    // rejects NaN, which would slip through a plain greater-than test.
    const double ydiff = std::fabs(a->y - b->y), hdiff = std::fabs(a->height - b->height);
    if (!(ydiff <= g) || !(hdiff <= g)) {
        if (log) zep_bas_logg(core, "%sydiff=%g hdiff=%g\n", stop, ydiff, hdiff);
        return false;
    }
    // Distances between facing edges, one for b on the right of a and one for b on the left. They
    // are absolute, so a small overlap passes like a small space. With a at 0, width 10, and b at
    // 10.5, width 10, g1 is 0.5 and g2 is 20.5; a merge gap of 1 accepts the pair.
    const double g1 = std::fabs(b->x - (a->x + a->width)), g2 = std::fabs(a->x - (b->x + b->width));
    if (!(g1 <= g) && !(g2 <= g)) {
        if (log) zep_bas_logg(core, "%sgap=%g reversed gap=%g\n", stop, g1, g2);
        return false;
    }
    // Once a strip exists it can only grow to the right, because add_to_strip adds to the width
    // and leaves x alone. A piece on the left would then be accounted for at the wrong end.
    if (!may_reverse && a->x > b->x) {
        if (log) zep_bas_logg(core, "%sreversed order for subsequent merge (current x=%g, next x= %g)\n", stop, a->x, b->x);
        return false;
    }
    const double lo = a->x > b->x ? a->x : b->x;
    const double hi = a->x + a->width < b->x + b->width ? a->x + a->width : b->x + b->width;
    const double o = hi > lo ? hi - lo : 0;
    if (log) zep_bas_logg(core, "\t\tHorizontal overlap=%g\n", o);
    if (o > 0) {
        // Overlap converted to pixels of either image. If a is 10 units wide with 20 pixels, a
        // pixel is 0.5 units and an overlap of 1 unit is 2 pixels, too many for a merge gap of 1.
        const double pa = o / (a->width / a->pixelwidth), pb = o / (b->width / b->pixelwidth);
        const double allowed = std::trunc(g);
        if (!(std::trunc(pa) <= allowed) || !(std::trunc(pb) <= allowed)) {
            // The cap at 4e9 keeps the value within the range of unsigned, as converting a larger
            // double would be undefined.
            if (log) zep_bas_logg(core, "%stoo many pixels overlap (%u)\n", stop, static_cast<unsigned>(pa > pb ? (pa < 4e9 ? pa : 4e9) : (pb < 4e9 ? pb : 4e9)));
            return false;
        }
        // Guards coarse images, whose few pixels pass the test above. A piece 1 unit and 1 pixel
        // wide that overlaps by 0.6 has a truncated overlap of 0 pixels, yet more than half of it
        // is covered.
        if (2 * o > a->width || 2 * o > b->width) {
            if (log)
                zep_bas_logg(core, "%soverlap %g too large compared to widths of overlapping rectangles (%g, %g)\n", stop, o,
                             a->width, b->width);
            return false;
        }
    }
    // The gap is measured from the left piece to the right one whichever came in as a, and is
    // negative for an overlap.
    if (log) zep_bas_logg(core, "\t\t\tHorizontal geometric cross-check successful\n");
    *gap = b->x > a->x ? b->x - (a->x + a->width) : a->x - (b->x + b->width);
    return true;
}

// The same sequence as hor_geom_check with the axes exchanged: equal pixel widths, aligned left
// edges, and a lower edge that meets an upper edge.
bool vert_geom_check(merger &m, const node *a, const node *b, bool may_reverse, double *gap) {
    const double g = m.gap;
    const bool log = m.level >= 6;
    bas_core *core = m.core;
    if (log)
        zep_bas_logg(core, "\tVertical connection check image gap %.4g\n\t\t(%g, %g) %gx%g and (%g, %g) %gx%g\n", g, a->x,
                     a->y, a->width, a->height, b->x, b->y, b->width, b->height);
    const char *stop = "\t\t\tVertical strip terminated: ";
    if (a->pixelwidth != b->pixelwidth) {
        if (log) zep_bas_logg(core, "%sdifferent pixelwidth\n", stop);
        return false;
    }
    const double xdiff = std::fabs(a->x - b->x), wdiff = std::fabs(a->width - b->width);
    if (!(xdiff <= g) || !(wdiff <= g)) {
        if (log) zep_bas_logg(core, "%sxdiff=%g wdiff=%g\n", stop, xdiff, wdiff);
        return false;
    }
    // First the case of b below a, then b above a. For a grown strip, y is the lower edge of its
    // last piece and the height covers all of its pieces, so both distances still hold.
    const double g1 = std::fabs(a->y - (b->y + b->height)), g2 = std::fabs(b->y - (a->y + a->height));
    if (!(g1 <= g) && !(g2 <= g)) {
        if (log) zep_bas_logg(core, "%sgap=%g reversed gap=%g\n", stop, g1, g2);
        return false;
    }
    // A vertical strip grows downwards only: add_to_strip moves its y to that of the piece added,
    // which must therefore be the lowest so far.
    if (!may_reverse && b->y > a->y) {
        if (log) zep_bas_logg(core, "%sreversed order for subsequent merge (current y=%g, next y=%g)\n", stop, a->y, b->y);
        return false;
    }
    const double lo = a->y > b->y ? a->y : b->y;
    const double hi = a->y + a->height < b->y + b->height ? a->y + a->height : b->y + b->height;
    const double o = hi > lo ? hi - lo : 0;
    if (log) zep_bas_logg(core, "\t\tVertical overlap=%g\n", o);
    if (o > 0) {
        const double pa = o / (a->height / a->pixelheight), pb = o / (b->height / b->pixelheight);
        const double allowed = std::trunc(g);
        if (!(std::trunc(pa) <= allowed) || !(std::trunc(pb) <= allowed)) {
            if (log) zep_bas_logg(core, "%stoo many pixels overlap (%u)\n", stop, static_cast<unsigned>(pa > pb ? (pa < 4e9 ? pa : 4e9) : (pb < 4e9 ? pb : 4e9)));
            return false;
        }
        if (2 * o > a->height || 2 * o > b->height) {
            if (log)
                zep_bas_logg(core, "%soverlap %g too large compared to heights of overlapping rectangles (%g, %g)\n", stop,
                             o, a->height, b->height);
            return false;
        }
    }
    if (log) zep_bas_logg(core, "\t\t\tVertical geometric cross-check successful\n");
    *gap = b->y > a->y ? b->y - (a->y + a->height) : a->y - (b->y + b->height);
    return true;
}

bool hor_same_class(const node *a, const node *b) { return a->alphaclass == b->alphaclass && a->yclass == b->yclass; }
bool vert_same_class(const node *a, const node *b) { return a->alphaclass == b->alphaclass && a->xclass == b->xclass; }

const pass_table hor_pass = {ZEP_IP_NODE_HSTRIP, hor_geom_check, cmp_ydxa, hor_same_class};
const pass_table vert_pass = {ZEP_IP_NODE_VSTRIP, vert_geom_check, cmp_xayd, vert_same_class};

// All differences are gathered before returning, so that the log names each of them and not just
// the first. Flipped and indexed flags are left out of the comparison: pieces that differ in these
// may still join.
bool properties_equal(merger &m, const node *a, const node *b) {
    const bool log = m.level >= 6;
    bas_core *core = m.core;
    bool equal = true;
    if (a->bpc != b->bpc) {
        if (log) zep_bas_logg(core, "\t\t\tbpc value different (%d vs. %d), not equal\n", a->bpc, b->bpc);
        equal = false;
    }
    static const struct {
        uint32_t flag;
        const char *text;
    } flags[] = {{ZEP_IP_NODE_STENCIL, "\t\t\tstencilmask status: %d vs. %d, not equal\n"},
                 {ZEP_IP_NODE_MASK, "\t\t\t/Mask status: %d vs. %d, not equal\n"},
                 {ZEP_IP_NODE_SMASK, "\t\t\t/SMask status: %d vs. %d, not equal\n"}};
    for (const auto &f : flags)
        if ((a->flags & f.flag) != (b->flags & f.flag)) {
            if (log) zep_bas_logg(core, f.text, (a->flags & f.flag) != 0, (b->flags & f.flag) != 0);
            equal = false;
        }
    // pixels of one bitmap have one layout
    if (a->components != b->components) {
        if (log) zep_bas_logg(core, "\t\t\tcomponents %u and %u, not equal\n", a->components, b->components);
        equal = false;
    }
    return equal;
}

bool colorspaces_equal(merger &m, const node *a, const node *b) {
    // A negative id means no usable colour space and matches nothing, not even another negative
    // one. This keeps stencil masks and images without a valid component count out of the strips.
    if (a->csid < 0 || b->csid < 0) return false;
    if (a->csid == b->csid) return true;
    const int32_t lo = a->csid < b->csid ? a->csid : b->csid, hi = a->csid < b->csid ? b->csid : a->csid;
    // Each pair has one possible place, and a colliding pair replaces the older one. Ids 2 and 5
    // go to 2 * 31 + 5 = 67, and so do 4 and 199, since 323 modulo 256 is 67. Both ids are
    // therefore compared before the stored result is used.
    cs_cache_entry &e = m.cs_cache[(static_cast<uint32_t>(lo) * 31u + static_cast<uint32_t>(hi)) % CS_CACHE];
    if (e.a == lo && e.b == hi) return e.result != 0;
    const int r = zep_ip_cmp_base_cs(m.doc, a->csid, b->csid, m.level >= 6);
    e = {lo, hi, r};
    return r != 0;
}

// A join must keep the strip's pixel size in range, its bitmap within the
// image budget and its tree within the depth bound.
bool join_fits(merger &m, uint32_t type, const node *s, const node *b, uint32_t depth) {
    // Widened to 64 bits so that the sum of two 32-bit sizes cannot wrap. The later limit of
    // 2147483647 lets register_strip convert the sizes to int.
    uint64_t pw = s->pixelwidth, ph = s->pixelheight;
    if (type == ZEP_IP_NODE_HSTRIP)
        pw += b->pixelwidth;
    else
        ph += b->pixelheight;
    // Each row is rounded up to whole bytes. A strip 100 pixels wide with 3 components of 8 bits
    // needs 2400 bits, or 300 bytes, per row; 50 rows make 15000 bytes. A component count of 0 is
    // taken as 1.
    const uint64_t bits = static_cast<uint64_t>(s->bpc) * (s->components ? s->components : 1);
    const uint64_t bpl = (pw * bits + 7) / 8;  // both below 2^32 x 2^9
    uint64_t bytes = 0;
    // The order matters: bytes is compared with the budget only after the multiplication is known
    // not to have overflowed.
    const bool fits = pw <= 2147483647u && ph <= 2147483647u && !__builtin_mul_overflow(bpl, ph, &bytes) &&
                      bytes <= IMX_IMG_BUDGET && depth <= ZEP_IP_MERGE_DEPTH;
    if (!fits && m.level >= 6)
        zep_bas_logg(m.core, "\t\t\tJoin refused: %llux%llu pixels at depth %u exceed the limits\n",
                     static_cast<unsigned long long>(pw), static_cast<unsigned long long>(ph), depth);
    return fits;
}

// Appends n to the strip's children. The append is the only step that
// allocates and comes first, so that n has one owner at every moment: the
// list slot it came from (when given) lets go of it right after.
void add_to_strip(merger &m, node *n, node *strip, double gap, node **slot) {
    list_push(m.core, &strip->children, n);
    if (slot) *slot = nullptr;
    // A negative gap takes the overlap out of the extent: a strip 10 wide, a gap of -0.5 and a
    // piece 10 wide give 19.5. The pixel counts are plain sums. The horizontal branch leaves x
    // alone because the piece lies to the right.
    if (strip->type == ZEP_IP_NODE_HSTRIP) {
        strip->width += gap + n->width;
        strip->pixelwidth += n->pixelwidth;
    } else {
        strip->height += gap + n->height;
        strip->pixelheight += n->pixelheight;
        // The origin is the lower left corner, so it moves down to the piece just added, and the
        // row class goes with it for the next horizontal pass.
        strip->y = n->y;
        strip->yclass = n->yclass;
    }
    // A strip is one level above its deepest child; a leaf has depth 0. join_fits has checked this
    // value before the call.
    if (n->depth + 1 > strip->depth) strip->depth = n->depth + 1;
    // One child that is not an artifact makes the whole strip ordinary content.
    strip->artifact = strip->artifact && n->artifact;
    // A strip added here had its leaves consumed when it was built, so only leaves need it now.
    if (n->type <= 3) consume(m, n);
}

// A strip of a and b in the slots that held them (slot_a gets the strip).
node *new_strip(merger &m, const pass_table &pass, double gap, node **slot_a, node **slot_b) {
    bas_core *core = m.core;
    node *a = *slot_a, *b = *slot_b;
    const bool hor = pass.striptype == ZEP_IP_NODE_HSTRIP;
    // The left or upper piece comes first, whichever slot it was in. Strips grow right and down
    // from it, so it supplies the starting position and size. On a tie, a stays first.
    node *first = hor ? (a->x > b->x ? b : a) : (b->y > a->y ? b : a);
    node *second = first == a ? b : a;
    // Restates what merge_pass has already tested through same_class, the geometry check and
    // properties_equal. The sizes and classes copied from first below are valid for the strip only
    // under these conditions.
    if (((first->flags ^ second->flags) & ZEP_IP_NODE_MASKFLAGS) ||
        (hor ? first->pixelheight != second->pixelheight || first->yclass != second->yclass
             : first->pixelwidth != second->pixelwidth || first->xclass != second->xclass))
        zep_bas_assert_failed(core, "zep_image", __LINE__);
    // Until it is released into slot_a, the strip belongs to this owner, which frees it if an
    // allocation raises.
    bas_owner<node, free_tree> strip{core, new_node(core, "zep_ip_new_it_inner_node")};
    node *s = strip.get();
    // room for both children first: nothing below allocates
    s->children.items = static_cast<node **>(zep_bas_malloc_impl(core, 8 * sizeof(node *), "zep_ip_new_it_inner_node"));
    s->children.cap = 8;
    s->type = pass.striptype;
    s->csid = first->csid;
    s->width = first->width;
    s->height = first->height;
    s->bpc = first->bpc;
    s->pixelwidth = first->pixelwidth;
    s->pixelheight = first->pixelheight;
    s->csclass = first->csclass;
    s->components = first->components;
    s->alpha90 = first->alpha90;
    s->alphaclass = first->alphaclass;
    s->x = first->x;
    s->y = first->y;
    s->flags = first->flags & ZEP_IP_NODE_MASKFLAGS;
    s->xclass = first->xclass;
    // A vertical strip takes the row class of its lower piece, to match the y it will get from
    // add_to_strip.
    s->yclass = hor ? first->yclass : second->yclass;
    s->depth = first->depth + 1;
    s->artifact = first->artifact;
    // From here until the slots are changed, first is held by both the strip and the page list. A
    // failure in between would free it twice, which is why the child array was allocated
    // beforehand.
    list_push(core, &s->children, first);
    *slot_a = strip.release();
    *slot_b = nullptr;
    if (first->type <= 3) consume(m, first);
    // No slot is passed, because slot_b has already been cleared.
    add_to_strip(m, second, s, gap, nullptr);
    return s;
}

// One pass over the list; true when something was joined.
bool merge_pass(merger &m, zep_ip_nodelist *list, const pass_table &pass) {
    bas_core *core = m.core;
    if (list->size < 1) zep_bas_assert_failed(core, "zep_image", __LINE__);
    // Sorted anew in every pass, since the other pass needs another order and strips have changed
    // positions and sizes.
    sort_nodes(core, list->items, list->size, pass.sort);
    if (list->size == 1) return false;
    bool joined = false;
    node **slot = list->items;
    const int n = list->size;
    for (int i = 0; i + 1 < n && !m.exhausted; ++i) {
        node *a = slot[i];
        // Cleared slots belong to pieces that an earlier strip of this pass has taken.
        if (!a) continue;
        bool strip_made = false;
        for (int j = i + 1; j < n; ++j) {
            // Cleared slots count as work too, so the bound covers every step of the inner loop.
            if (++m.work > ZEP_IP_MERGE_WORK) {
                m.exhausted = true;
                break;
            }
            zep_ip_doc_tick(m.doc);
            node *b = slot[j];
            if (!b) continue;
            // The sort brings members of a class together, so the scan ends at the first node of
            // another class. Failing the checks below only skips the candidate, as a later one in
            // the same class may still fit.
            if (!pass.same_class(a, b)) break;
            double gap = 0;
            // The first join may go either way, because new_strip puts the two in order. After
            // that, only pieces further along are accepted.
            if (!pass.geom_check(m, a, b, !strip_made, &gap)) continue;
            if (!properties_equal(m, a, b) || !colorspaces_equal(m, a, b)) continue;
            if (strip_made) {
                if (!join_fits(m, pass.striptype, a, b, b->depth + 1 > a->depth ? b->depth + 1 : a->depth)) continue;
                add_to_strip(m, b, a, gap, &slot[j]);
            } else {
                const uint32_t depth = (a->depth > b->depth ? a->depth : b->depth) + 1;
                if (!join_fits(m, pass.striptype, a, b, depth)) continue;
                // From now on a is the strip, so the remaining candidates are measured against its
                // grown outline. Its slot stays in the list and lets the other pass join it again.
                a = new_strip(m, pass, gap, &slot[i], &slot[j]);
                strip_made = true;
            }
            joined = true;
        }
        // Puts the children in page order, left to right or top to bottom. zep_ip_it_imgtree_cmp
        // compares children position by position, so equal strips need equal order.
        if (strip_made)
            sort_nodes(core, a->children.items, a->children.size,
                       pass.striptype == ZEP_IP_NODE_HSTRIP ? cmp_xa : cmp_yd);
    }
    // Closes the cleared slots while keeping the order. The next pass depends on it: its sort
    // reads every entry and does not test for null.
    if (joined) {
        zep_bas_logg_cond(core, 5, bas_lc_image, "\tMerge occurred, compacting node list...\n");
        int k = 0;
        for (int i = 0; i < n; ++i)
            if (slot[i]) slot[k++] = slot[i];
        zep_bas_logg_cond(core, 5, bas_lc_image, "\tNode list compacted from %d to %d items...\n", n, k);
        list->size = k;
    }
    return joined;
}

// Classes: runs of the sorted list whose value lies within tol of the
// run's first.
template <class Get, class Set>
void make_classes(zep_ip_nodelist *list, double tol, Get get, Set set) {
    // The list must already be sorted by the value read. Comparison is with the first member of
    // the run, not the previous one, so small steps cannot add up: with a tolerance of 1, the
    // values 0, 0.8 and 1.6 get classes 1, 1 and 2. An empty list is left as it is.
    uint32_t cls = 0;
    double opener = 0;
    for (int i = 0; i < list->size; ++i) {
        node *n = list->items[i];
        if (i == 0 || !(std::fabs(get(n) - opener) <= tol)) {
            ++cls;
            opener = get(n);
        }
        set(n, cls);
    }
}

void log_nodes(merger &m, const zep_ip_nodelist *list, const char *title);

void dump_tree(merger &m, const node *n, int indent) {
    // At most 15 tabs are written, which leaves the last byte as terminator; deeper levels are
    // still logged, without further indentation.
    char tabs[16] = {};
    for (int i = 0; i < indent && i < 15; ++i) tabs[i] = '\t';
    if (n->type > 3) {
        zep_bas_logg(m.core, "%s%s node %p length %d x-class %u y-class %u\n", tabs,
                     n->type == ZEP_IP_NODE_HSTRIP ? "Horizontal" : "Vertical", static_cast<const void *>(n),
                     n->children.size, n->xclass, n->yclass);
        for (int i = 0; i < n->children.size; ++i) dump_tree(m, n->children.items[i], indent + 1);
    } else {
        zep_bas_logg(m.core, "%sImage node %p image %d alpha %g beta %g x-class %u y-class %u\n", tabs,
                     static_cast<const void *>(n), n->imageid, n->alpha90, (n->flags & ZEP_IP_NODE_FLIPPED) ? 180.0 : 0.0,
                     n->xclass, n->yclass);
    }
}

void log_nodes(merger &m, const zep_ip_nodelist *list, const char *title) {
    if (m.level < 4) return;
    zep_bas_logg(m.core, "\t%s:\n", title);
    for (int i = 0; i < list->size; ++i) {
        const node *n = list->items[i];
        zep_bas_logg(m.core, "\t\ttype %u pos=(%.4g, %.4g) size=%.4gx%.4g csclass %u cs %d bpc %u alpha %g flipped %d\n",
                     n->type, n->x, n->y, n->width, n->height, n->csclass, n->csid, n->bpc, n->alpha90,
                     (n->flags & ZEP_IP_NODE_FLIPPED) != 0);
        if (m.level >= 5) dump_tree(m, n, 3);
    }
}

// Place in the table plus one, so DeviceRGB gives 2 and an unknown or missing name gives 0. The
// number serves as a sort key only; whether two spaces match is decided by colorspaces_equal.
uint32_t csclass_of(const char *name) {
    static const char *const names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "CalGray", "CalRGB",
                                        "Pattern",    "Separation", "DeviceN",   "Lab",     "ICCBased"};
    if (!name) return 0;
    for (uint32_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (std::strcmp(name, names[i]) == 0) return i + 1;
    return 0;
}

bool is_jbig2(imx_opath *octx, int id) {
    // A filterinfo type of 0 ends the test before the filter name is asked for.
    if (zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo", id) == 0) return false;
    const char *f = zep_imx_opath_getstr(octx, "images[%d]/filterinfo/name", id);
    return f && std::strcmp(f, "JBIG2Decode") == 0;
}

// Turns the point about the page origin by degrees.
void rotate(double degrees, double *x, double *y) {
    bas_matrix rot;
    zep_bas_rotation_matrix(&rot, degrees);
    // Both old coordinates are saved first, as the second result still needs the x that the first
    // one overwrites.
    const double x0 = *x, y0 = *y;
    *x = rot.a * x0 + rot.c * y0;
    *y = rot.b * x0 + rot.d * y0;
}

// A leaf for table record i; null when the record stays as it is.
node *wrap(merger &m, int i) {
    bas_core *core = m.core;
    imx_opath *octx = m.octx;
    const zep_ip_image r = *record(m.table, i);
    if (r.state == ZEP_IP_MASK) return nullptr;
    merger::facts &f = m.last;
    const uint32_t indexed = r.flags & ZEP_IP_INDEXED;
    // Looked up again when the image or its indexed flag changes, because that flag alters colour
    // space and depth. Negative ids are looked up each time, as the initial facts also hold -1 and
    // would otherwise seem to match.
    if (f.imageid != r.imageid || f.indexed != indexed || r.imageid < 0) {
        f = merger::facts{};
        f.imageid = r.imageid;
        f.indexed = indexed;
        f.jbig2 = is_jbig2(octx, r.imageid);
        // stencil masks have no colour of their own: they never join
        int cs = (r.flags & ZEP_IP_STENCILMASK)
                     ? -1
                     : static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", r.imageid));
        uint32_t bpc = static_cast<uint32_t>(r.bpc > 0 ? r.bpc : 0);
        // An indexed image is described by its base colour space at 8 bits per component, so
        // pieces with different palettes over one base space can still join.
        if (indexed) {
            cs = cs >= 0 ? static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/baseid", cs)) : -1;
            bpc = 8;
        } else {
            bpc = static_cast<uint32_t>(zep_ip_jpx_normalize_decomp_bpc(octx, r.imageid, static_cast<int>(bpc)));
        }
        f.bpc = bpc;
        if (cs >= 0) {
            f.csclass = csclass_of(zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs));
            // A count outside 1 to 32 becomes 0, which also clears csid below. The upper limit
            // keeps the row size computed in join_fits small enough for 64 bits.
            const double comps = zep_imx_opath_getnum(octx, "colorspaces[%d]/components", cs);
            f.components = comps >= 1 && comps <= 32 ? static_cast<uint32_t>(comps) : 0;
            f.csid = f.components ? cs : -1;  // no bitmap layout: joins nothing
        }
    }
    if (f.jbig2) return nullptr;
    // Only upright (0) and flipped (180) images can be placed by the cases below; 0.1 degrees of
    // deviation is accepted for each.
    if (std::fabs(r.beta) > 0.1 && std::fabs(r.beta - 180) > 0.1) {
        zep_bas_logg_cond(core, 5, bas_lc_image, "\t\tImage %d: cannot merge beta=%.4f\n", r.imageid, r.beta);
        return nullptr;
    }
    // The geometry checks divide by the pixel sizes, so zero must not get through, and the classes
    // and orders need finite coordinates.
    if (!std::isfinite(r.alpha) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
        !std::isfinite(r.height) || r.pixelwidth == 0 || r.pixelheight == 0)
        return nullptr;
    bas_owner<node, free_tree> owned{core, new_node(core, "zep_ip_new_it_img_node")};
    node *n = owned.get();
    // Maps any finite angle into the range from 0 up to 360. For -90, the inner fmod gives -90 and
    // adding 360 gives 270; 450 becomes 90.
    const double a360 = std::fmod(std::fmod(r.alpha, 360) + 360, 360);
    const double a90 = std::fmod(a360, 90);
    double X = r.x, Y = r.y;
    // Turns the origin back by the remainder only. At 100 degrees that is 10, and the remaining
    // quarter turn is handled by q. register_strip applies the opposite turn to the finished
    // strip.
    if (std::fabs(a90) > 0.1) rotate(-a90, &X, &Y);
    const uint32_t q = a360 < 90 ? 0 : a360 < 180 ? 1 : a360 < 270 ? 2 : 3;
    const bool flipped = std::fabs(r.beta) > 0.1;
    n->type = q;
    n->alpha90 = a90;
    n->record = i;
    n->imageid = r.imageid;
    n->artifact = (r.attributes & ZEP_IP_ATTR_ARTIFACT) != 0;
    if (flipped) n->flags |= ZEP_IP_NODE_FLIPPED;
    if (indexed) n->flags |= ZEP_IP_NODE_INDEXED;
    if (r.flags & ZEP_IP_STENCILMASK) n->flags |= ZEP_IP_NODE_STENCIL;
    if (r.flags & ZEP_IP_HAS_MASK) n->flags |= ZEP_IP_NODE_MASK;
    if (r.flags & ZEP_IP_HAS_SMASK) n->flags |= ZEP_IP_NODE_SMASK;
    n->csid = f.csid;
    n->bpc = f.bpc;
    n->csclass = f.csclass;
    n->components = f.components;
    const double W = r.width, H = r.height;
    const bool turned = q == 1 || q == 3;
    // Moves the image's origin to the lower left corner of its box. At 90 degrees, an origin of
    // (100, 50) with width 40 and height 20 gives x = 80 and y = 50; the box is then 20 wide and
    // 40 high. A flip puts the origin on the opposite side in the direction of H.
    switch (q) {
    case 0: n->x = X, n->y = flipped ? Y - H : Y; break;
    case 1: n->x = flipped ? X : X - H, n->y = Y; break;
    case 2: n->x = X - W, n->y = flipped ? Y : Y - H; break;
    default: n->x = flipped ? X - H : X, n->y = Y - W; break;
    }
    n->width = turned ? H : W;
    n->height = turned ? W : H;
    // Pixel counts are exchanged along with the sides, so pixelwidth counts pixels along x for
    // every quarter turn.
    n->pixelwidth = turned ? r.pixelheight : r.pixelwidth;
    n->pixelheight = turned ? r.pixelwidth : r.pixelheight;
    return owned.release();
}

// Follows the first child at each level; since merge_pass has sorted the children, that is the
// leftmost or topmost one.
const node *first_leaf(const node *n) {
    while (n->type > 3 && n->children.size > 0) n = n->children.items[0];
    return n;
}

// Orders the table by state, keeping the order within a state, and drops
// the records of state from and above.
void sort_and_cut(bas_core *core, bas_vtr *t, int32_t from) {
    const int n = zep_bas_vtr_size(t);
    if (n == 0) return;
    // Records are gathered in a copy because writing them back at once could overwrite some not
    // yet read. The allocation comes before any change to the table.
    bas_mem<zep_ip_image> copy{core, static_cast<zep_ip_image *>(zep_bas_malloc_impl(
                                         core, sizeof(zep_ip_image) * static_cast<size_t>(n), "zep_ip_merge_images"))};
    int out = 0;
    // One sweep per state, in ascending order, which gives the stable ordering. Records of other
    // states are not copied and disappear with the resize.
    for (int32_t state = ZEP_IP_PLACED; state < from; ++state)
        for (int i = 0; i < n; ++i)
            if (record(t, i)->state == state) copy.get()[out++] = *record(t, i);
    for (int i = 0; i < out; ++i) *record(t, i) = copy.get()[i];
    zep_bas_vtr_resize(t, out);
}

// Hands a finished strip to the object paths and appends a table record that stands for all of its
// pieces.
void register_strip(merger &m, node *strip) {
    bas_core *core = m.core;
    const node *leaf = first_leaf(strip);
    opath_ip_img pl{};
    pl.height = static_cast<int>(strip->pixelheight);
    pl.width = static_cast<int>(strip->pixelwidth);
    pl.tree = strip;
    pl.source_id = leaf->imageid;
    pl.cs_id = strip->csid;
    pl.bpc = static_cast<int>(strip->bpc);
    pl.components = static_cast<int>(strip->components);
    // Copied out before the registration, which may free the tree; after that call the strip's
    // fields must not be read. The log below prints only the pointer's value.
    const bool artifact = strip->artifact != 0;
    const double x0 = strip->x, y0 = strip->y, w = strip->width, h = strip->height, a90 = strip->alpha90;
    const uint32_t pw = strip->pixelwidth, ph = strip->pixelheight, bpc = strip->bpc;
    // the object paths keep the tree (or free it for an earlier equal one)
    const int id = zep_imx_opath_register_img(m.octx, &pl);
    // Turns the corner back into page coordinates, undoing what wrap did. The record's alpha is
    // the remainder alone, because the quarter turns are recorded in the leaves.
    double x = x0, y = y0;
    if (a90 > 0.1) rotate(a90, &x, &y);
    zep_ip_image r{};
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.alpha = a90;
    r.pixelwidth = pw;
    r.pixelheight = ph;
    r.bpc = static_cast<int32_t>(bpc);
    r.imageid = id;
    r.maskid = -1;
    r.attributes = artifact ? uint32_t{ZEP_IP_ATTR_ARTIFACT} : 0u;
    r.state = ZEP_IP_MERGED;
    *static_cast<zep_ip_image *>(zep_bas_detail::vtr_push(m.table)) = r;
    if (m.level >= 6)
        zep_bas_logg(core, "\n\tRegistered image tree %p as artificial image %d\n\t\t%ux%u pixels, cs=%d, bpc=%d %s\n",
                     static_cast<void *>(strip), id, pw, ph, pl.cs_id, pl.bpc, artifact ? "all-artifact merge" : " ");
}

}  // namespace zep_ip_merge_detail

using namespace zep_ip_merge_detail;

void zep_ip_merge_images(zep_ip_page *page) {
    zep_ip_doc *doc = zep_ip_page_doc(page);
    bas_core *core = zep_ip_doc_core(doc);
    merger m{page, doc, core, zep_ip_doc_opath(doc), zep_ip_page_table(page), zep_ip_page_mergegap(page),
             zep_bas_logg_getlevel(core, bas_lc_image), 0, false, {}, {}};
    // No lookup can match -1, because colorspaces_equal turns negative ids away before it reaches
    // the cache.
    for (cs_cache_entry &e : m.cs_cache) e = {-1, -1, 0};
    nodelist_owner nodes{core};
    zep_ip_nodelist *list = &nodes.list;
    const int count = zep_bas_vtr_size(m.table);
    for (int i = 0; i < count; ++i) {
        // Declared outside the guarded block so that the node still has an owner if the push
        // raises; it is released only once the list holds it.
        bas_owner<node, free_tree> n{core};
        const int id = record(m.table, i)->imageid;
        if (zep_bas_try(core, [&] {
                n.reset(wrap(m, i));
                if (n) {
                    list_push(core, list, n.get());
                    n.release();
                }
            })) {
            // A record that cannot be wrapped is skipped and keeps its place in the table. The
            // error is cleared so that the rest of the page can go on.
            zep_bas_logg_cond(core, 5, bas_lc_image, "\t\tImage %d: Error during creation of image wrapper, ignoring image\n",
                              id);
            zep_bas_init_errnum(core);
        }
    }
    if (list->size > 1) {
        // Classes are assigned once, before any join, and each needs the list sorted by its own
        // value first: angle, then x, then y. Strips later inherit the classes of their pieces.
        sort_nodes(core, list->items, list->size, cmp_alpha);
        make_classes(list, 0.1, [](const node *n) { return n->alpha90; },
                     [](node *n, uint32_t c) { n->alphaclass = c; });
        zep_bas_logg_cond(core, 2, bas_lc_image, "\tAlpha classes made\n");
        sort_nodes(core, list->items, list->size, cmp_xayd);
        make_classes(list, m.gap, [](const node *n) { return n->x; }, [](node *n, uint32_t c) { n->xclass = c; });
        log_nodes(m, list, "Nodes sorted x ascending y descending");
        sort_nodes(core, list->items, list->size, cmp_ydxa);
        make_classes(list, m.gap, [](const node *n) { return n->y; }, [](node *n, uint32_t c) { n->yclass = c; });
        log_nodes(m, list, "Nodes sorted y descending x ascending");
        // Each round can make new joins possible for the next. Four tiles in a 2 by 2 grid become
        // two rows in the horizontal pass and one image in the vertical pass, so the list goes
        // from 4 to 2 to 1. A round without a join ends the loop.
        for (uint32_t round = 1; list->size > 1 && !m.exhausted; ++round) {
            const int before = list->size;
            merge_pass(m, list, hor_pass);
            if (!m.exhausted && list->size > 1) merge_pass(m, list, vert_pass);
            zep_bas_logg_cond(core, 2, bas_lc_image, "\tAfter merge pass %u: old size %d new size %d\n", round, before,
                              list->size);
            if (list->size == before) break;
        }
        if (m.exhausted)
            zep_bas_logg_cond(core, 1, bas_lc_image,
                              "\tImage merging on page stopped after %lld candidate tests; the strips made so far are kept\n",
                              static_cast<long long>(ZEP_IP_MERGE_WORK));
        log_nodes(m, list, "Final node list");
        for (int i = 0; i < list->size; ++i) {
            node *s = list->items[i];
            // Pieces that joined nothing stay in the list and are freed with it; their table
            // records remain as they were.
            if (!s || s->type <= 3) continue;
            // Cleared before the call, since the strip passes to the object paths and list_release
            // must not free it as well.
            list->items[i] = nullptr;
            register_strip(m, s);
        }
    }
    list_release(core, list);
    if (m.level >= 5) zep_bas_logg(core, "\tPage image table before removal of consumed images\n");
    // Comes last, when the strips have their own records. It removes the pieces they replaced.
    sort_and_cut(core, m.table, ZEP_IP_CONSUMED);
}

// Total order by shape and content, used to recognise a tree that is already known. A null tree
// sorts first. Positions and sizes are not compared, so the same pieces joined the same way count
// as equal wherever they are placed; the placement is in the table record.
int zep_ip_it_imgtree_cmp(const void *pa, const void *pb) {
    const auto *a = static_cast<const node *>(pa);
    const auto *b = static_cast<const node *>(pb);
    if (a == b) return 0;
    if (!a || !b) return a ? 1 : -1;
    if (a->type != b->type) return a->type < b->type ? -1 : 1;
    if (a->type > 3) {
        // Fewer children sort first; with equal counts the first differing child decides.
        if (a->children.size != b->children.size) return a->children.size < b->children.size ? -1 : 1;
        for (int i = 0; i < a->children.size; ++i)
            if (int c = zep_ip_it_imgtree_cmp(a->children.items[i], b->children.items[i])) return c;
        return 0;
    }
    if (a->imageid != b->imageid) return a->imageid < b->imageid ? -1 : 1;
    // Angles within 0.1 degrees count as equal, the same tolerance as for the alpha classes.
    if (std::fabs(a->alpha90 - b->alpha90) > 0.1) return a->alpha90 < b->alpha90 ? -1 : 1;
    const uint32_t fa = a->flags & ZEP_IP_NODE_FLIPPED, fb = b->flags & ZEP_IP_NODE_FLIPPED;
    return fa == fb ? 0 : fa < fb ? -1 : 1;
}

// Lets the holder of a registered tree free it without knowing the node type.
void zep_ip_opath_delete_imgtree(bas_core *core, void *tree) { free_tree(core, static_cast<node *>(tree)); }

// Counts leaves only: a strip made of two strips with two images each gives 4. The node must not
// be null.
int zep_ip_it_count_images(const zep_ip_it_node *n) {
    if (n->type <= 3) return 1;
    int count = 0;
    for (int i = 0; i < n->children.size; ++i) count += zep_ip_it_count_images(n->children.items[i]);
    return count;
}
