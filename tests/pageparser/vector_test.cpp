// Vector geometry over short operator sequences: shape classes and flags,
// removal of objects, clip boxes and kept clip paths, the maximum count and
// the polyline walk.
#include <cmath>
#include <string>
#include <vector>

#include "pageparser/pgx_scan.h"
#include "pageparser/pgx_vector.h"
#include "tests/support/zep_test.h"

namespace {

struct vg_run {
    bas_core *core;
    pgx_vgeom *vg;
    bas_matrix ctm{1, 0, 0, 1, 0, 0};
    double line_width = 1.0;
    pgx_clip clip{0, {{0, 0}, {600, 800}}, nullptr};

    vg_run(bas_core *c, int options, double min_size = 0.0, int max_count = 1000, bas_vtr *annots = nullptr)
        : core(c), vg(zep_pgx_vg_new(c, options, min_size, max_count, 600, 800, annots)) {}
    ~vg_run() { zep_pgx_vg_delete(vg); }
    vg_run(const vg_run &) = delete;
    vg_run &operator=(const vg_run &) = delete;

    // Numbers are operands, words operators.
    void run(const std::string &content) {
        std::vector<double> ops;
        size_t i = 0;
        while (i < content.size()) {
            size_t j = content.find(' ', i);
            if (j == std::string::npos) j = content.size();
            std::string w = content.substr(i, j - i);
            i = j + 1;
            if (w.empty()) continue;
            if ((w[0] >= '0' && w[0] <= '9') || w[0] == '-' || w[0] == '.') {
                ops.push_back(std::stod(w));
            } else {
                zep_pgx_vg_track(vg, zep_pgx_scn_str2token(w.c_str()), ops.data(), static_cast<int>(ops.size()), &ctm,
                                 line_width, &clip);
                ops.clear();
            }
        }
    }
    int size() const { return zep_bas_vtr_size(vg->objects); }
    // finished objects, without the one under construction
    int finished() const { return size() - 1; }
    pgx_vec_obj &at(int i) const { return zep_bas_vtr_at(vg->objects, pgx_vec_obj, i); }
};

constexpr int SHAPE_MASK = ~PGX_VO_MAXCOUNT;

struct shape_case {
    const char *content;
    bas_matrix ctm;
    int flags;
    bas_box bbox;
    double line_width;
};

class VectorGeometry : public core_fixture {};

TEST_F(VectorGeometry, ShapeClassesAndFlags) {
    const bas_matrix id{1, 0, 0, 1, 0, 0};
    const shape_case cases[] = {
        {"0 0 100 50 re f", id, PGX_VO_FILL | PGX_VO_CLOSED | PGX_VO_RECTANGLE, {{0, 0}, {100, 50}}, 1},
        {"10 20 m 110 20 l S", {2, 0, 0, 2, 0, 0}, PGX_VO_STROKE | PGX_VO_HORIZONTAL, {{20, 40}, {220, 40}}, 2},
        {"5 0 m 5 30 l S", id, PGX_VO_STROKE | PGX_VO_VERTICAL, {{5, 0}, {5, 30}}, 1},
        {"5 5 m 5 5 l S", id, PGX_VO_STROKE | PGX_VO_POINT | PGX_VO_CLOSED, {{5, 5}, {5, 5}}, 1},
        {"0 0 m 10 0 l 10 10 l 20 10 l S", id, PGX_VO_STROKE | PGX_VO_RECTGRID, {{0, 0}, {20, 10}}, 1},
        {"0 0 m 10 10 l 20 0 l b*", id,
         PGX_VO_FILL | PGX_VO_STROKE | PGX_VO_EVENODD | PGX_VO_CLOSED | PGX_VO_BBOX, {{0, 0}, {20, 10}}, 1},
        // a circle of radius 10 around (100, 100)
        {"0 -10 m 5.5 -10 10 -5.5 10 0 c 10 5.5 5.5 10 0 10 c -5.5 10 -10 5.5 -10 0 c -10 -5.5 -5.5 -10 0 -10 c f",
         {1, 0, 0, 1, 100, 100}, PGX_VO_FILL | PGX_VO_HASBEZIERS | PGX_VO_CLOSED | PGX_VO_BBOX,
         {{90, 90}, {110, 110}}, 1},
        // the curve starts where the line ended, not at the move-to
        {"0 0 m 0 100 l 0 200 0 200 0 100 c S", id, PGX_VO_STROKE | PGX_VO_HASBEZIERS | PGX_VO_VERTICAL,
         {{0, 0}, {0, 175}}, 1},
        // v repeats the current point, y the end point
        {"0 0 m 20 40 40 0 v S", id, PGX_VO_STROKE | PGX_VO_HASBEZIERS | PGX_VO_BBOX, {{0, 0}, {40, 17.7777}}, 1},
        {"0 0 m 0 40 40 0 y S", id, PGX_VO_STROKE | PGX_VO_HASBEZIERS | PGX_VO_BBOX, {{0, 0}, {40, 17.7777}}, 1},
        // rotated by 45 degrees a rectangle is no longer rectilinear
        {"0 0 10 10 re f", {0.70710678, 0.70710678, -0.70710678, 0.70710678, 100, 100},
         PGX_VO_FILL | PGX_VO_CLOSED | PGX_VO_BBOX, {{92.9289, 100}, {107.0711, 114.1421}}, 1},
        {"600 700 10 10 re f", id, PGX_VO_FILL | PGX_VO_CLOSED | PGX_VO_RECTANGLE | PGX_VO_CROPPED,
         {{600, 700}, {610, 710}}, 1},
    };
    for (const shape_case &c : cases) {
        SCOPED_TRACE(c.content);
        vg_run r(core, PGX_OPT_VECTOR | PGX_OPT_KEEPPATHS);
        r.ctm = c.ctm;
        r.run(c.content);
        ASSERT_EQ(r.finished(), 1);
        const pgx_vec_obj &o = r.at(0);
        EXPECT_EQ(o.flags & SHAPE_MASK, c.flags);
        EXPECT_NEAR(o.bbox.ll.x, c.bbox.ll.x, 1e-3);
        EXPECT_NEAR(o.bbox.ll.y, c.bbox.ll.y, 1e-3);
        EXPECT_NEAR(o.bbox.ur.x, c.bbox.ur.x, 1e-3);
        EXPECT_NEAR(o.bbox.ur.y, c.bbox.ur.y, 1e-3);
        EXPECT_NEAR(o.line_width, c.line_width, 1e-6);
        EXPECT_NE(o.path, nullptr);  // paths kept
        EXPECT_EQ(o.polyline != nullptr, (o.flags & PGX_VO_RECTGRID) != 0);
    }
}

TEST_F(VectorGeometry, ObjectsThatAreDroppedOrNotMade) {
    struct {
        const char *content;
        double min_size;
        int finished;
    } cases[] = {
        {"-50 10 m -20 10 l S", 0, 0},        // outside, removed
        {"10 10 0.5 0.5 re f", 1.0, 0},       // too small: ignored, removed
        {"10 10 0.5 0.5 re W n", 1.0, 1},     // but a clip is kept
        {"0 0 m 10 10 l n", 0, 0},            // no painting operator
        {"S f", 0, 0},                        // no path
        {"0 0 10 10 re W n f", 0, 1},         // the clip took the path
        {"0 0 m 10 0 l S 0 0 m S", 0, 1},     // a lone move-to is no path
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        vg_run r(core, PGX_OPT_VECTOR, c.min_size);
        r.run(c.content);
        EXPECT_EQ(r.finished(), c.finished);
        // the object under construction holds the initial move-to only
        EXPECT_EQ(zep_bas_vtr_size(r.at(r.size() - 1).path), 1);
    }
}

TEST_F(VectorGeometry, PathsDroppedAfterPaintingUnlessKept) {
    vg_run r(core, PGX_OPT_VECTOR);
    r.run("0 0 100 50 re f");
    ASSERT_EQ(r.finished(), 1);
    EXPECT_EQ(r.at(0).path, nullptr);

    // a dropped path's vector serves the next object, emptied: each
    // polyline holds its own points only, kept paths are each their own
    for (int options : {int{PGX_OPT_VECTOR}, PGX_OPT_VECTOR | PGX_OPT_KEEPPATHS}) {
        SCOPED_TRACE(options);
        vg_run s(core, options);
        s.run("-9 -9 m -5 -9 l S 0 0 m 10 0 l 10 10 l S 20 20 m 30 20 l 30 30 l S "
              "0 0 m 1 1 l n 40 40 m 50 40 l 50 50 l S");
        ASSERT_EQ(s.finished(), 3);
        for (int i = 0; i < 3; ++i) {
            const pgx_vec_obj &o = s.at(i);
            ASSERT_NE(o.polyline, nullptr);
            ASSERT_EQ(zep_bas_vtr_size(o.polyline), 3);
            EXPECT_DOUBLE_EQ(zep_bas_vtr_at(o.polyline, bas_pathelem, 0).x, 20.0 * i);
            EXPECT_EQ(o.path != nullptr, (options & PGX_OPT_KEEPPATHS) != 0);
            if (o.path) {
                EXPECT_EQ(zep_bas_vtr_size(o.path), 3);
            }
        }
        if (options & PGX_OPT_KEEPPATHS) {
            EXPECT_NE(s.at(0).path, s.at(1).path);
        }
    }
}

TEST_F(VectorGeometry, ClipNarrowsTheClipBox) {
    vg_run r(core, PGX_OPT_VECTOR | PGX_OPT_CLIP);
    r.run("10 10 100 50 re W n");
    ASSERT_EQ(r.finished(), 1);
    EXPECT_EQ(r.at(0).flags & SHAPE_MASK, PGX_VO_CLIP | PGX_VO_CLOSED | PGX_VO_RECTANGLE);
    EXPECT_EQ(r.clip.flags, r.at(0).flags);
    EXPECT_DOUBLE_EQ(r.clip.box.ll.x, 10);
    EXPECT_DOUBLE_EQ(r.clip.box.ur.y, 60);
    EXPECT_EQ(r.clip.path, nullptr);  // rectangles keep no clip path

    // partly outside: the intersection
    r.run("50 0 200 30 re W* n");
    EXPECT_DOUBLE_EQ(r.clip.box.ll.x, 50);
    EXPECT_DOUBLE_EQ(r.clip.box.ll.y, 10);
    EXPECT_DOUBLE_EQ(r.clip.box.ur.x, 110);
    EXPECT_DOUBLE_EQ(r.clip.box.ur.y, 30);
    EXPECT_TRUE(r.clip.flags & PGX_VO_EVENODD);
    EXPECT_FALSE(r.clip.flags & PGX_CLIP_EMPTY);

    // disjoint: the clip area is empty
    r.run("300 300 10 10 re W n");
    EXPECT_TRUE(r.clip.flags & PGX_CLIP_EMPTY);

    // without the clip option the clip state is left alone
    vg_run off(core, PGX_OPT_VECTOR);
    off.run("10 10 100 50 re W n");
    EXPECT_EQ(off.clip.flags, 0);
    EXPECT_DOUBLE_EQ(off.clip.box.ur.x, 600);
}

TEST_F(VectorGeometry, KeptClipPathOutlivesItsObjectBeingOutside) {
    // A form's clip box may reach beyond the page; a triangle there is
    // outside the page but inside the clip box, so its closed path becomes
    // the state's clip path and its object must stay in the vector.
    vg_run r(core, PGX_OPT_VECTOR | PGX_OPT_CLIP | PGX_OPT_KEEPPATHS);
    r.clip.box = {{-1000, -1000}, {1000, 1000}};
    r.run("-50 -50 m -40 -50 l -45 -40 l W n 0 0 10 10 re f");
    ASSERT_NE(r.clip.path, nullptr);
    ASSERT_EQ(r.finished(), 2);
    EXPECT_TRUE(r.at(0).flags & PGX_VO_OUTSIDE);
    EXPECT_EQ(r.at(0).path, r.clip.path);
    ASSERT_EQ(zep_bas_vtr_size(r.clip.path), 4);  // closed by a line-to back to the start
    const bas_pathelem &last = zep_bas_vtr_at(r.clip.path, bas_pathelem, 3);
    EXPECT_EQ(last.kind, BAS_PATH_LINETO);
    EXPECT_DOUBLE_EQ(last.x, -50);
    EXPECT_DOUBLE_EQ(last.y, -50);
}

TEST_F(VectorGeometry, MaximumCountStopsCollection) {
    vg_run r(core, PGX_OPT_VECTOR, 0.0, 2);
    r.run("0 0 10 10 re f 20 20 10 10 re f 40 40 10 10 re f 60 60 m 70 60 l S");
    ASSERT_EQ(r.size(), 3);
    EXPECT_FALSE(r.at(0).flags & PGX_VO_MAXCOUNT);
    EXPECT_TRUE(r.at(1).flags & PGX_VO_MAXCOUNT);
    EXPECT_DOUBLE_EQ(r.at(1).bbox.ll.x, 20);
    EXPECT_FALSE(zep_pgx_vg_collecting(r.vg));
    EXPECT_EQ(zep_bas_vtr_size(r.at(2).path), 1);
}

TEST_F(VectorGeometry, UnderlinesInsideAnnotationBoxes) {
    const bas_ced box_ced = {sizeof(bas_box), nullptr, nullptr, nullptr};
    bas_vtr *annots = zep_bas_vtr_new(core, &box_ced, nullptr, nullptr);
    zep_bas_vtr_push(annots, bas_box) = {{95, 96}, {205, 110}};
    {
        vg_run r(core, PGX_OPT_VECTOR | PGX_OPT_UNDERLINE, 0.0, 1000, annots);
        // the underline is removed; the oblique line and the line below the box stay
        r.run("100 100 m 200 100 l S 100 100 m 200 105 l S 100 90 m 200 90 l S");
        ASSERT_EQ(r.finished(), 2);
        EXPECT_TRUE(r.at(0).flags & PGX_VO_BBOX);
        EXPECT_DOUBLE_EQ(r.at(1).bbox.ll.y, 90);
    }
    zep_bas_vtr_delete(annots);
}

TEST(VectorPolyline, WalkGivesSegmentsAndOrientations) {
    test_core tc;
    vg_run r(tc, PGX_OPT_VECTOR);
    r.run("0 0 m 10 0 l 10 10 l 20 10 l S 0 0 m 10 0 l 10 10 l 50 50 m 50 60 l 55 65 l S");
    ASSERT_EQ(r.finished(), 2);
    struct seg {
        int orientation;
        bas_vector s, e;
    };
    const std::vector<seg> want0 = {{32, {0, 0}, {10, 0}}, {64, {10, 0}, {10, 10}}, {32, {10, 10}, {20, 10}}};
    // an oblique segment makes no rectgrid
    EXPECT_TRUE(r.at(1).flags & PGX_VO_BBOX);
    EXPECT_EQ(r.at(1).polyline, nullptr);
    int index = 0, orientation = -1;
    bas_vector s{}, e{};
    for (const seg &w : want0) {
        ASSERT_EQ(zep_pgx_gss_next_line_from_polyline(&r.at(0), &index, &orientation, &s, &e), 1);
        EXPECT_EQ(orientation, w.orientation);
        EXPECT_DOUBLE_EQ(s.x, w.s.x);
        EXPECT_DOUBLE_EQ(s.y, w.s.y);
        EXPECT_DOUBLE_EQ(e.x, w.e.x);
        EXPECT_DOUBLE_EQ(e.y, w.e.y);
    }
    EXPECT_EQ(zep_pgx_gss_next_line_from_polyline(&r.at(0), &index, &orientation, &s, &e), 0);

    // a move-to inside the polyline starts a new run
    vg_run g(tc, PGX_OPT_VECTOR);
    g.run("0 0 m 10 0 l 10 10 l 50 50 m 50 60 l 50 60 l S");
    ASSERT_EQ(g.finished(), 1);
    ASSERT_TRUE(g.at(0).flags & PGX_VO_RECTGRID);
    std::vector<int> orients;
    index = 0;
    while (zep_pgx_gss_next_line_from_polyline(&g.at(0), &index, &orientation, &s, &e)) orients.push_back(orientation);
    EXPECT_EQ(orients, (std::vector<int>{32, 64, 64, 96}));
}

TEST(VectorTokens, TableOrderMatchesTheScanner) {
    // the vector unit knows painting and path operators by token number
    test_core tc;
    vg_run r(tc, PGX_OPT_VECTOR);
    for (const char *w : {"m", "l", "c", "v", "y", "h", "re", "n", "B", "B*", "S", "W", "W*", "b", "b*", "f", "F",
                          "f*", "s"})
        EXPECT_TRUE(zep_pgx_vg_track(r.vg, zep_pgx_scn_str2token(w), nullptr, 0, &r.ctm, 1.0, &r.clip)) << w;
    for (const char *w : {"q", "Q", "cm", "w", "Tj", "d", "sh"})
        EXPECT_FALSE(zep_pgx_vg_track(r.vg, zep_pgx_scn_str2token(w), nullptr, 0, &r.ctm, 1.0, &r.clip)) << w;
}

}  // namespace
