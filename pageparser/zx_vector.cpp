// Vector geometry: path points mapped to page coordinates as they are
// built, classified when painted, and the clip box narrowed by clip paths.
#include <cmath>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "pageparser/pgx_vector.h"

namespace {

// Builds one object per drawn path, from path operators to a classified box. zep_pgx_vg_track
// sends each path operator to new_point, which appends the point to the open object in page
// coordinates and updates the running box, direction count and curve data held in the pgx_vgeom. A
// painting or clipping operator leads to finish_object, which turns that state into flags, narrows
// the clip if asked, and then keeps or drops the object. The last entry of the object list is the
// open one, so whatever finishes or drops it must push a successor.
constexpr double EPS = 1e-6;
constexpr double BOX_LO = 1e18;
// Ceiling of dir_changes and also its mark for a path with a sloped line; once reached, the count
// stays there until the next object.
constexpr int NO_RECTILINEAR = 65535;

// Tokens in operator-table order.
enum : pgx_token {
    T_B = 2, T_Bstar = 3, T_F = 16, T_S = 25, T_W = 41, T_Wstar = 42, T_b = 43, T_bstar = 44, T_c = 45,
    T_f = 51, T_fstar = 52, T_h = 56, T_l = 60, T_m = 61, T_n = 62, T_re = 65, T_s = 68, T_v = 73, T_y = 75,
};

struct flag_name {
    int flag;
    const char *name;
};
// vo_flag_keylist, for the logs
const flag_name vo_flag_keylist[] = {
    {PGX_VO_CLIP, "clip"},         {PGX_VO_FILL, "fill"},           {PGX_VO_STROKE, "stroke"},
    {PGX_VO_EVENODD, "evenodd"},   {PGX_VO_POINT, "point"},         {PGX_VO_HORIZONTAL, "horizontal"},
    {PGX_VO_VERTICAL, "vertical"}, {PGX_VO_RECTANGLE, "rectangle"}, {PGX_VO_RECTGRID, "rectgrid"},
    {PGX_VO_CLOSED, "closed"},     {PGX_VO_HASBEZIERS, "hasbeziers"}, {PGX_VO_OUTSIDE, "outside"},
    {PGX_VO_CROPPED, "cropped"},   {PGX_VO_IGNORED, "ignored"},     {PGX_VO_COVERED, "covered"},
    {PGX_VO_FRAGMENTED, "fragmented"}, {PGX_VO_UNDERLINE, "underline"},
};

void vo_init(void *item) {
    auto *o = static_cast<pgx_vec_obj *>(item);
    *o = pgx_vec_obj{};
    o->flags = 0;
    // Stays negative until finish_object stores the scaled width.
    o->line_width = -1.0;
}

// Either pointer may be null here: paths are handed on to the spare slot, and a polyline exists
// only for rectgrid objects.
void vo_release(void *, void *item) {
    auto *o = static_cast<pgx_vec_obj *>(item);
    if (o->path) zep_bas_vtr_delete(o->path);
    if (o->polyline) zep_bas_vtr_delete(o->polyline);
    o->path = nullptr;
    o->polyline = nullptr;
}

// The corners are inverted, so the first point passed to adapt sets both: after (10, 20) the box
// is ll = ur = (10, 20).
void empty_box(bas_box *b) {
    b->ll = {BOX_LO, BOX_LO};
    b->ur = {-BOX_LO, -BOX_LO};
}

void adapt(bas_box *b, const bas_vector &p) {
    if (p.x < b->ll.x) b->ll.x = p.x;
    if (p.y < b->ll.y) b->ll.y = p.y;
    if (p.x > b->ur.x) b->ur.x = p.x;
    if (p.y > b->ur.y) b->ur.y = p.y;
}

// Touching edges count as inside, and no tolerance is applied.
bool contains(const bas_box &outer, const bas_box &inner) {
    return inner.ll.x >= outer.ll.x && inner.ll.y >= outer.ll.y && inner.ur.x <= outer.ur.x &&
           inner.ur.y <= outer.ur.y;
}

// Needs a non-empty list, which zep_pgx_vg_new sets up. The reference ends with the object, so
// finish_object must not use its own after drop_current.
pgx_vec_obj &current(pgx_vgeom *vg) { return zep_bas_vtr_top(vg->objects, pgx_vec_obj); }

void reset_path_state(pgx_vgeom *vg) {
    vg->cur = vg->subpath_start = vg->first_drawn = vg->last = {0, 0};
    vg->dir_changes = 0;
    // Matches neither 0 (horizontal) nor 1 (vertical), so the first straight line counts as a
    // change. That is why an upright rectangle ends with four changes and not three.
    vg->last_dir = -1;
    empty_box(&vg->box);
    empty_box(&vg->curve_box);
    for (bas_vector &p : vg->curve) p = {0, 0};
}

// A path the object no longer needs becomes the spare of the next object:
// one path vector per object was most of the cost of a ruling-heavy page.
void retire_path(pgx_vgeom *vg, bas_vtr *path) {
    if (!path) return;
    if (vg->spare) {
        zep_bas_vtr_delete(path);
        return;
    }
    // Emptied here because new_vec_obj pushes its starting element and new_point relies on that
    // element being at index 0.
    zep_bas_vtr_resize(path, 0);
    vg->spare = path;
}

// pgx_gss_new_vec_obj
void new_vec_obj(pgx_vgeom *vg) {
    pgx_vec_obj &o = zep_bas_vtr_push(vg->objects, pgx_vec_obj);
    // The list includes the open object, so with max_count 3 the mark falls on the third object,
    // the last one that can still be collected.
    if (zep_bas_vtr_size(vg->objects) == vg->max_count) o.flags |= PGX_VO_MAXCOUNT;
    if (vg->spare) {
        o.path = vg->spare;
        vg->spare = nullptr;
    } else {
        o.path = zep_bas_vtr_new(vg->core, &zep_bas_path_ced, nullptr, nullptr);
    }
    // A placeholder start, so that new_point can always look at a tail element. The first real
    // move overwrites it, and a path of size 1 therefore means nothing was drawn.
    zep_bas_vtr_push(o.path, bas_pathelem) = {BAS_PATH_MOVETO, 0, 0};
    reset_path_state(vg);
}

void drop_current(pgx_vgeom *vg) {
    pgx_vec_obj &o = current(vg);
    bas_vtr *path = o.path;
    // Detached before the pop, since releasing the object would otherwise delete the path that is
    // about to be retired.
    o.path = nullptr;
    zep_bas_vtr_pop(vg->objects);
    retire_path(vg, path);
}

// pgx_gss_new_point; a negative curve index gives a point already in page
// coordinates.
void new_point(pgx_vgeom *vg, const bas_matrix *ctm, int16_t kind, int ci, double x, double y) {
    bas_vector p;
    if (ci >= 0) {
        zep_bas_transform_point(ctm, &p.x, &p.y, x, y);
    } else {
        p = {x, y};
        // Only the sign carried the meaning "already mapped"; from here on the index is the
        // position 1 to 3 within the curve.
        ci = -ci;
    }
    bas_vtr *path = current(vg).path;
    int n = zep_bas_vtr_size(path);
    bas_pathelem &tail = zep_bas_vtr_at(path, bas_pathelem, n - 1);
    // A move counts only once something is drawn from it. Its point enters the box here, and not
    // when the move arrives, so a move that draws nothing leaves the box unchanged.
    if (tail.kind == BAS_PATH_MOVETO && kind != BAS_PATH_MOVETO) {
        bas_vector m = {tail.x, tail.y};
        // Only the first subpath sets this point; finish_object compares it with the last drawn
        // point to decide whether the path is closed.
        if (n == 1) vg->first_drawn = m;
        vg->curve[0] = m;
        vg->last = m;
        adapt(&vg->box, m);
    }
    // Consecutive moves collapse into the latest one, so "m m l" stores two elements and a lone
    // move keeps the path at size 1.
    if (kind == BAS_PATH_MOVETO && tail.kind == BAS_PATH_MOVETO)
        tail = {kind, p.x, p.y};
    else
        zep_bas_vtr_push(path, bas_pathelem) = {kind, p.x, p.y};
    vg->cur = p;
    // Returning here leaves vg->last at the last drawn point, so a rectangle followed by a stray
    // move still tests as closed.
    if (kind == BAS_PATH_MOVETO) return;
    if (kind == BAS_PATH_LINETO) {
        double dx = std::fabs(p.x - vg->last.x), dy = std::fabs(p.y - vg->last.y);
        // Neither direction nor count changes, so closing a rectangle that already returned to its
        // corner keeps the count at four.
        if (dx < EPS && dy < EPS) {
            // a repeated point
        } else if (dy < EPS) {
            if (vg->last_dir != 0 && vg->dir_changes < NO_RECTILINEAR) ++vg->dir_changes;
            vg->last_dir = 0;
        } else if (dx < EPS) {
            if (vg->last_dir != 1 && vg->dir_changes < NO_RECTILINEAR) ++vg->dir_changes;
            vg->last_dir = 1;
        } else {
            // One sloped line rules out both rectangle and rectgrid for the whole object, whatever
            // lines follow.
            vg->dir_changes = NO_RECTILINEAR;
        }
    }
    if (kind == BAS_PATH_CURVETO && ci >= 1 && ci <= 3) {
        // a curve after a line starts where the line ended
        if (ci == 1) vg->curve[0] = vg->last;
        vg->curve[ci] = p;
        // Control points may lie outside the curve, so the box grows only when the third point is
        // in, and then by the bounds of the curve itself.
        if (ci == 3) {
            current(vg).flags |= PGX_VO_HASBEZIERS;
            empty_box(&vg->curve_box);
            zep_bas_bezier_bbox(&vg->curve_box, &vg->curve[0], &vg->curve[1], &vg->curve[2], &vg->curve[3]);
            adapt(&vg->box, vg->curve_box.ll);
            adapt(&vg->box, vg->curve_box.ur);
            vg->curve[0] = p;
        }
    } else {
        adapt(&vg->box, p);
    }
    vg->last = p;
}

// The start is kept in user space, so it goes through the matrix again, unlike vg->cur, which is
// already mapped.
void line_to_start(pgx_vgeom *vg, const bas_matrix *ctm) {
    new_point(vg, ctm, BAS_PATH_LINETO, 0, vg->subpath_start.x, vg->subpath_start.y);
}

// A nonzero result is also how zep_pgx_vg_track recognises painting operators, so a token added
// here gets finished as an object there.
int paint_flags(pgx_token t) {
    switch (t) {
    case T_f: case T_F: return PGX_VO_FILL;
    case T_fstar: return PGX_VO_FILL | PGX_VO_EVENODD;
    case T_S: case T_s: return PGX_VO_STROKE;
    case T_B: case T_b: return PGX_VO_FILL | PGX_VO_STROKE;
    case T_Bstar: case T_bstar: return PGX_VO_FILL | PGX_VO_STROKE | PGX_VO_EVENODD;
    case T_W: return PGX_VO_CLIP;
    case T_Wstar: return PGX_VO_CLIP | PGX_VO_EVENODD;
    default: return 0;
    }
}

void log_flags(bas_core *core, const pgx_vec_obj &o) {
    zep_bas_logg(core, "\t\t\ttransformed bbox = [%.2f,%.2f  %.2f,%.2f]\n\t\t\tflags = ", o.bbox.ll.x, o.bbox.ll.y,
                 o.bbox.ur.x, o.bbox.ur.y);
    // Flags without a row in the table, such as PGX_VO_BBOX and PGX_VO_MAXCOUNT, are not printed.
    for (const flag_name &f : vo_flag_keylist)
        if (o.flags & f.flag) zep_bas_logg(core, "%s ", f.name);
    zep_bas_logg(core, "\n");
}

// Turns the state gathered by new_point into the flags and box of the open object. The order
// matters: the flags are complete before the clip is updated, the path is read by the clip or the
// empty test before it is retired, and the new object comes last because it resets the state.
void finish_object(pgx_vgeom *vg, pgx_token token, const bas_matrix *ctm, double line_width, pgx_clip *clip) {
    bas_core *core = vg->core;
    const bool logg4 = zep_bas_logg_is_enabled(core, 4, bas_lc_pgxpage);
    pgx_vec_obj &o = current(vg);
    // Nothing was drawn, so the object stays open and unflagged for the next path.
    if (zep_bas_vtr_size(o.path) <= 1) {
        if (logg4) zep_bas_logg(core, "\t\t\toperator will be ignored (no path)\n");
        return;
    }
    if (logg4) zep_bas_logg(core, "\t\t\t[%d]\n", zep_bas_vtr_size(vg->objects) - 1);
    o.line_width = zep_bas_transform_scalar(ctm, line_width);
    o.flags |= paint_flags(token);

    // A reference to the running box, which new_vec_obj resets; the object gets its own copy
    // below.
    const bas_box &b = vg->box;
    if (std::fabs(vg->last.x - vg->first_drawn.x) < EPS && std::fabs(vg->last.y - vg->first_drawn.y) < EPS)
        o.flags |= PGX_VO_CLOSED;
    // On a page 600 wide, a box from x = 610 to 700 is outside, while one from 590 to 700 is
    // cropped.
    if (b.ll.x > vg->page_width || b.ll.y > vg->page_height || b.ur.x < 0 || b.ur.y < 0)
        o.flags |= PGX_VO_OUTSIDE;
    else if (b.ll.x < 0 || b.ll.y < 0 || b.ur.x > vg->page_width || b.ur.y > vg->page_height)
        o.flags |= PGX_VO_CROPPED;
    const double w = b.ur.x - b.ll.x, h = b.ur.y - b.ll.y;
    // Both sides must be small, so a long thin ruling survives: with min_size 2, a box of 100 by
    // 0.5 is kept. Clip paths are exempt because they matter at any size.
    if (!(o.flags & PGX_VO_CLIP) && w < vg->min_size && h < vg->min_size) o.flags |= PGX_VO_IGNORED;
    // The thin cases come first, so a flat rectangle counts as a line. Curves do not touch
    // dir_changes, so a rectangle with rounded corners, drawn as four straight sides joined by
    // curves, still has four changes and counts as a rectangle.
    if (w < EPS && h < EPS) {
        o.flags |= PGX_VO_POINT;
    } else if (h < EPS) {
        o.flags |= PGX_VO_HORIZONTAL;
    } else if (w < EPS) {
        o.flags |= PGX_VO_VERTICAL;
    } else if ((o.flags & PGX_VO_CLOSED) && vg->dir_changes == 4 &&
               (!(o.flags & PGX_VO_HASBEZIERS) || contains(b, vg->curve_box))) {
        o.flags |= PGX_VO_RECTANGLE;
    } else if (vg->dir_changes >= 1 && vg->dir_changes < NO_RECTILINEAR) {
        o.flags |= PGX_VO_RECTGRID;
        // A copy, because the path itself may be retired below while
        // zep_pgx_gss_next_line_from_polyline still needs the points later.
        bas_vtr *copy = zep_bas_vtr_new(core, &zep_bas_path_ced, nullptr, nullptr);
        o.polyline = copy;
        int n = zep_bas_vtr_size(o.path);
        for (int i = 0; i < n; ++i)
            zep_bas_vtr_push(copy, bas_pathelem) = zep_bas_vtr_at(o.path, bas_pathelem, i);
    } else {
        o.flags |= PGX_VO_BBOX;
    }
    // A rectangle or horizontal line lying wholly within one of these boxes is marked here and,
    // unless it clips, dropped at the end.
    if (vg->annots && (o.flags & (PGX_VO_RECTANGLE | PGX_VO_HORIZONTAL))) {
        int na = zep_bas_vtr_size(vg->annots);
        for (int i = 0; i < na; ++i) {
            if (contains(zep_bas_vtr_at(vg->annots, bas_box, i), b)) {
                o.flags |= PGX_VO_UNDERLINE;
                break;
            }
        }
    }
    o.bbox = b;

    if ((vg->options & PGX_OPT_CLIP) && (o.flags & PGX_VO_CLIP)) {
        // The new clip is the current one intersected with the whole path
        // (every subpath, under its fill rule): the box narrows to the
        // intersection, an empty clip stays empty, and the path of a shape
        // is kept. A rectangle after a shape keeps the shape's path, which
        // the narrowed box then bounds.
        const char *kind = (o.flags & PGX_VO_RECTANGLE) ? "rect" : (o.flags & PGX_VO_POINT) ? "point" : "curve";
        // The empty mark is carried over because the box alone cannot show it: an empty clip is
        // stored as a single point, which a later path could contain.
        int flags = o.flags | (clip->flags & PGX_CLIP_EMPTY);
        if ((vg->options & PGX_OPT_KEEPPATHS) && (o.flags & (PGX_VO_RECTGRID | PGX_VO_BBOX))) {
            bas_vtr *closed = zep_bas_close_subpaths(core, o.path);
            zep_bas_vtr_delete(o.path);
            o.path = closed;
            // The clip only borrows this path; the object owns it and vo_release deletes it.
            clip->path = closed;
        } else if (clip->path && (clip->flags & PGX_VO_CLIP) && !(clip->flags & PGX_VO_RECTANGLE)) {
            // The kept path is still the earlier shape, so the clip must not read as a rectangle
            // and needs that shape's fill rule. An even-odd shape followed by a plain rectangle
            // stays even-odd, and the next rectangle takes this branch again.
            flags = (flags & ~(PGX_VO_RECTANGLE | PGX_VO_EVENODD)) | (clip->flags & PGX_VO_EVENODD);
        } else {
            clip->path = nullptr;
        }
        bas_box r;
        r.ll = {std::fmax(clip->box.ll.x, b.ll.x), std::fmax(clip->box.ll.y, b.ll.y)};
        r.ur = {std::fmin(clip->box.ur.x, b.ur.x), std::fmin(clip->box.ur.y, b.ur.y)};
        // With a clip from x = 0 to 100 and a path from 150 to 200, the intersection runs from 150
        // to 100. It is stored as the single corner at 150 and marked empty.
        if (r.ll.x > r.ur.x || r.ll.y > r.ur.y) {
            flags |= PGX_CLIP_EMPTY;
            r.ur = r.ll;
        }
        clip->box = r;
        clip->flags = flags;
        if (logg4)
            zep_bas_logg(core, "\t\t\t%s clipbox = [%.2f,%.2f  %.2f,%.2f]\n", kind, clip->box.ll.x, clip->box.ll.y,
                         clip->box.ur.x, clip->box.ur.y);
    } else if (vg->has_test_region && vg->empty_flag && *vg->empty_flag == 1) {
        // A rectangle is passed without its path, since its box describes it. The ignored mark set
        // next has the object dropped below unless it clips.
        if (vg->empty_test)
            vg->empty_test(vg->empty_context, &o.bbox, (o.flags & PGX_VO_RECTANGLE) ? nullptr : o.path, o.flags);
        o.flags |= PGX_VO_IGNORED;
    }
    if (logg4) log_flags(core, o);

    // Clip objects stay: graphics states may refer to their paths.
    if (!(o.flags & PGX_VO_CLIP)) {
        if (vg->has_test_region || !(vg->options & PGX_OPT_KEEPPATHS)) {
            bas_vtr *path = o.path;
            o.path = nullptr;
            retire_path(vg, path);
        }
        // The path may already be gone at this point, which retire_path accepts; otherwise
        // drop_current makes it the spare or deletes it.
        if (o.flags & (PGX_VO_OUTSIDE | PGX_VO_IGNORED | PGX_VO_UNDERLINE)) drop_current(vg);
    }
    new_vec_obj(vg);
}

}  // namespace

const bas_ced vostack_ced = {sizeof(pgx_vec_obj), vo_init, vo_release, nullptr};

pgx_vgeom *zep_pgx_vg_new(bas_core *core, int options, double min_size, int max_count, double page_width,
                          double page_height, bas_vtr *annots) {
    // Zeroed memory lets zep_pgx_vg_delete run on a half-built record, since it skips null
    // vectors.
    auto *vg = static_cast<pgx_vgeom *>(zep_bas_calloc_impl(core, sizeof(pgx_vgeom), "zep_pgx_vg_new"));
    vg->core = core;
    vg->options = options;
    vg->min_size = min_size;
    vg->max_count = max_count;
    vg->page_width = page_width;
    vg->page_height = page_height;
    // Borrowed: finish_object reads it at each painting operator and zep_pgx_vg_delete does not
    // free it, so the caller keeps it alive.
    vg->annots = annots;
    // an error deletes the record and passes on: no deleted record goes back
    bas_owner<pgx_vgeom, zep_pgx_vg_delete> owned{core, vg};
    vg->objects = zep_bas_vtr_new(core, &vostack_ced, nullptr, nullptr);
    new_vec_obj(vg);
    return owned.release();
}

// Deleting the list releases the paths of its objects, while the spare belongs to no object and
// goes separately. The record is freed last because its other fields are still read.
void zep_pgx_vg_delete(pgx_vgeom *vg) {
    if (!vg) return;
    if (vg->objects) zep_bas_vtr_delete(vg->objects);
    if (vg->spare) zep_bas_vtr_delete(vg->spare);
    zep_bas_free(vg->core, vg);
}

// The open object is counted too, so max_count 3 allows three kept objects and stops when a fourth
// is opened; max_count 0 collects nothing.
bool zep_pgx_vg_collecting(const pgx_vgeom *vg) { return zep_bas_vtr_size(vg->objects) <= vg->max_count; }

// Returns true for every path or painting operator, even when it has too few operands or the limit
// was passed, and false for other tokens.
bool zep_pgx_vg_track(pgx_vgeom *vg, pgx_token token, const double *op, int count, const bas_matrix *ctm,
                      double line_width, pgx_clip *clip) {
    const bool is_paint = paint_flags(token) != 0 || token == T_n;
    const bool is_path = token == T_m || token == T_l || token == T_c || token == T_v || token == T_y ||
                         token == T_h || token == T_re;
    if (!is_paint && !is_path) return false;
    if (!zep_pgx_vg_collecting(vg)) return true;
    auto need = [&](int n) { return count >= n; };
    switch (token) {
    case T_m:
        if (!need(2)) break;
        vg->subpath_start = {op[0], op[1]};
        new_point(vg, ctm, BAS_PATH_MOVETO, 0, op[0], op[1]);
        break;
    case T_l:
        if (need(2)) new_point(vg, ctm, BAS_PATH_LINETO, 0, op[0], op[1]);
        break;
    case T_h:
        line_to_start(vg, ctm);
        break;
    case T_re:
        if (!need(4)) break;
        // Set as for a move, so that a later closing operator returns to this corner.
        vg->subpath_start = {op[0], op[1]};
        new_point(vg, ctm, BAS_PATH_MOVETO, 0, op[0], op[1]);
        new_point(vg, ctm, BAS_PATH_LINETO, 0, op[0] + op[2], op[1]);
        new_point(vg, ctm, BAS_PATH_LINETO, 0, op[0] + op[2], op[1] + op[3]);
        new_point(vg, ctm, BAS_PATH_LINETO, 0, op[0], op[1] + op[3]);
        new_point(vg, ctm, BAS_PATH_LINETO, 0, op[0], op[1]);
        break;
    case T_c:
        if (!need(6)) break;
        for (int i = 0; i < 3; ++i) new_point(vg, ctm, BAS_PATH_CURVETO, i + 1, op[2 * i], op[2 * i + 1]);
        break;
    case T_v:
        if (!need(4)) break;
        // The first control point is the current point. It is already in page coordinates, hence
        // the negative index; mapping it again would shift it.
        new_point(vg, ctm, BAS_PATH_CURVETO, -1, vg->cur.x, vg->cur.y);
        new_point(vg, ctm, BAS_PATH_CURVETO, 2, op[0], op[1]);
        new_point(vg, ctm, BAS_PATH_CURVETO, 3, op[2], op[3]);
        break;
    case T_y:
        if (!need(4)) break;
        new_point(vg, ctm, BAS_PATH_CURVETO, 1, op[0], op[1]);
        new_point(vg, ctm, BAS_PATH_CURVETO, 2, op[2], op[3]);
        // By now vg->cur is the second control point just added, which is also the end of the
        // curve, so this call must stay last.
        new_point(vg, ctm, BAS_PATH_CURVETO, -3, vg->cur.x, vg->cur.y);
        break;
    case T_n:
        if (current(vg).flags & (PGX_VO_CLIP | PGX_VO_FILL | PGX_VO_STROKE)) {
            finish_object(vg, token, ctm, line_width, clip);
        } else {
            if (zep_bas_logg_is_enabled(vg->core, 4, bas_lc_pgxpage))
                zep_bas_logg(vg->core, "\t\t\tpath will be ignored (no operator)\n");
            // A clip path was already finished as its own object by W or W*, so only the object
            // opened after it goes.
            drop_current(vg);
            new_vec_obj(vg);
        }
        break;
    default:
        // These operators close the subpath before painting, so the closing line must be in the
        // path before it is classified.
        if (token == T_b || token == T_bstar || token == T_s) line_to_start(vg, ctm);
        finish_object(vg, token, ctm, line_width, clip);
        break;
    }
    return true;
}

// Start with *index at 0 and call until it returns 0. The index is left on the end point of the
// returned line, which starts the next one: a single rectangle has five elements, so it gives four
// lines and the fifth call returns 0. On 0, start, end and orientation are left untouched.
int zep_pgx_gss_next_line_from_polyline(const pgx_vec_obj *object, int *index, int *orientation,
                                        bas_vector *start, bas_vector *end) {
    bas_vtr *pl = object->polyline;
    if (!pl) return 0;
    const int n = zep_bas_vtr_size(pl);
    int i = *index;
    if (i < 0 || i >= n) return 0;
    bas_pathelem s = zep_bas_vtr_at(pl, bas_pathelem, i);
    ++i;
    // A move replaces the start point, so no line is reported across the gap between two subpaths.
    while (i < n && zep_bas_vtr_at(pl, bas_pathelem, i).kind == BAS_PATH_MOVETO) {
        s = zep_bas_vtr_at(pl, bas_pathelem, i);
        ++i;
    }
    *index = i;
    if (i >= n) return 0;
    const bas_pathelem &e = zep_bas_vtr_at(pl, bas_pathelem, i);
    start->x = s.x;
    start->y = s.y;
    end->x = e.x;
    end->y = e.y;
    if (orientation) {
        // Both bits are set when the two points coincide, and neither for a sloped line.
        int o = 0;
        if (std::fabs(e.y - s.y) < EPS) o |= 32;
        if (std::fabs(e.x - s.x) < EPS) o |= 64;
        *orientation = o;
    }
    return 1;
}
