// Tests of mask dilation and erosion, hole filling, component labelling and convex polygon fill.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/morphology.h"

namespace velumo {
namespace {

// Mask from rows of '#' (1) and '.' (0).
InkMap maskOf(const std::vector<std::string>& rows) {
    InkMap m(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < m.h; ++y) {
        for (int x = 0; x < m.w; ++x) m.at(x, y) = rows[y][x] == '#';
    }
    return m;
}

InkMap randomMask(int w, int h, double density, unsigned seed) {
    // A fixed seed per case makes every random mask repeatable, so a failing case can be rerun
    // from its index alone.
    std::mt19937 rng(seed);
    std::bernoulli_distribution on(density);
    InkMap m(w, h);
    // The width is taken from the first row, so rows must be non-empty and each at least as long
    // as the first; any character other than '#' reads as 0.
    for (auto& v : m.px) v = on(rng);
    return m;
}

// Window test by brute force: any (or every) pixel of the cut rectangle set.
InkMap windowRef(const InkMap& m, int rx, int ry, bool every) {
    InkMap out(m.w, m.h);
    for (int y = 0; y < m.h; ++y) {
        for (int x = 0; x < m.w; ++x) {
            // The window is clamped to the map, so pixels beyond the edge neither add to "any" nor
            // veto "all"; a corner pixel with rx 2, ry 1 sees only x 0..2, y 0..1.
            bool any = false, all = true;
            for (int v = std::max(0, y - ry); v < std::min(m.h, y + ry + 1); ++v) {
                for (int u = std::max(0, x - rx); u < std::min(m.w, x + rx + 1); ++u) {
                    any = any || m.at(u, v);
                    all = all && m.at(u, v);
                }
            }
            // Passing every as true gives the reference for erode, and false gives the reference
            // for dilate.
            out.at(x, y) = every ? all : any;
        }
    }
    return out;
}

// Labelling by a plain flood from each first pixel in row order.
Labeling labelRef(const InkMap& m, const Box& r) {
    Labeling res;
    // Labels and bounds are local to the rectangle, and the label map has the rectangle's size
    // even where it leaves the map.
    res.rw = r.x1 - r.x0;
    res.rh = r.y1 - r.y0;
    res.lab = LabelMap(res.rw, res.rh, 0);
    auto set = [&](int x, int y) {
        // Rectangle pixels outside the map count as empty, so a box partly off the map labels only
        // what lies on it.
        const int mx = x + r.x0, my = y + r.y0;
        return mx >= 0 && my >= 0 && mx < m.w && my < m.h && m.at(mx, my) != 0;
    };
    for (int y = 0; y < res.rh; ++y) {
        for (int x = 0; x < res.rw; ++x) {
            if (res.lab.at(x, y) || !set(x, y)) continue;
            // Fields run id, x0, x1, y0, y1, n. Ids start at 1 because 0 marks background, and
            // they follow the row order of each component's first pixel.
            Component c{static_cast<int32_t>(res.comps.size() + 1), x, x, y, y, 0};
            std::vector<std::pair<int, int>> st{{x, y}};
            // A pixel is labelled when pushed rather than when popped, so it enters the stack once
            // and n counts it once.
            res.lab.at(x, y) = c.id;
            while (!st.empty()) {
                auto [px, py] = st.back();
                st.pop_back();
                ++c.n;
                c.x0 = std::min(c.x0, px);
                c.x1 = std::max(c.x1, px);
                c.y0 = std::min(c.y0, py);
                c.y1 = std::max(c.y1, py);
                // All eight neighbours are tried, so pixels touching only at a corner join one
                // component.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        // Neighbours are kept inside the rectangle, so a shape crossing its edge
                        // is cut there.
                        if (nx < 0 || ny < 0 || nx >= res.rw || ny >= res.rh) continue;
                        if (res.lab.at(nx, ny) || !set(nx, ny)) continue;
                        res.lab.at(nx, ny) = c.id;
                        st.emplace_back(nx, ny);
                    }
                }
            }
            res.comps.push_back(c);
        }
    }
    return res;
}

TEST(Dilate, ZeroRadiiCopyTheMask) {
    const InkMap m = randomMask(23, 17, 0.3, 1);
    EXPECT_EQ(dilate(m, 0, 0), m);
    EXPECT_EQ(erode(m, 0, 0), m);
}

TEST(Dilate, CornerPixelGrowsIntoBlockCutByTheEdges) {
    InkMap m(6, 5, 0);
    m.at(0, 0) = 1;
    // The single pixel at (0,0) grows to x 0..2 and y 0..1 once the window is cut by the map's
    // edges.
    EXPECT_EQ(dilate(m, 2, 1), maskOf({"###...", "###...", "......", "......", "......"}));
}

TEST(DilateErode, MatchTheRectangleWindowForAnyRadii) {
    struct Case {
        int w, h, rx, ry;
        double density;
    };
    // The cases include 1-wide and 1-high maps and radii far beyond the map, so only the clamped
    // window decides the result.
    const std::vector<Case> cases = {
        {31, 19, 1, 1, 0.1}, {31, 19, 2, 0, 0.05},  {31, 19, 0, 3, 0.05},
        {31, 19, 4, 2, 0.7}, {12, 9, 20, 20, 0.02},  // radii larger than the map
        {1, 25, 2, 2, 0.2},  {25, 1, 3, 1, 0.8},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const InkMap m = randomMask(c.w, c.h, c.density, static_cast<unsigned>(i + 7));
        EXPECT_EQ(dilate(m, c.rx, c.ry), windowRef(m, c.rx, c.ry, false)) << "case " << i;
        EXPECT_EQ(erode(m, c.rx, c.ry), windowRef(m, c.rx, c.ry, true)) << "case " << i;
    }
}

TEST(Erode, BorderDoesNotWearTheMaskAway) {
    const InkMap ones(9, 7, 1);
    // Pixels outside the map are ignored rather than taken as empty, so all-ones input survives
    // erosion whole.
    EXPECT_EQ(erode(ones, 3, 2), ones);
}

TEST(Erode, ClosingNeverRemovesAPixel) {
    const InkMap m = randomMask(40, 30, 0.15, 3);
    // With equal radii, closing keeps every set pixel. For a set pixel p, each pixel q in its
    // window has p in q's own window, so q is set after dilation and p passes the erosion.
    const InkMap closed = erode(dilate(m, 3, 2), 3, 2);
    for (size_t i = 0; i < m.px.size(); ++i) {
        if (m.px[i]) {
            ASSERT_EQ(closed.px[i], 1) << "pixel " << i;
        }
    }
}

TEST(FillHoles, FillsEnclosedRegionsOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> in, out;
    };
    // The expected outputs show that a region reaching a border pixel only across a corner is
    // still filled, so the outside is spread through edge neighbours only.
    const std::vector<Case> cases = {
        {"ring becomes a disc",
         {".......", "..###..", ".#...#.", ".#...#.", "..###..", "......."},
         {".......", "..###..", ".#####.", ".#####.", "..###..", "......."}},
        {"region touching the border only diagonally is enclosed",
         {".#####", "#....#", "#....#", "######"},
         {".#####", "######", "######", "######"}},
        {"bay open to the border stays",
         {"######", "#....#", "#.....", "######"},
         {"######", "#....#", "#.....", "######"}},
        {"nested rings fill whole",
         {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", "#######"},
         {"#######", "#######", "#######", "#######", "#######", "#######", "#######"}},
    };
    for (const Case& c : cases) EXPECT_EQ(fillHoles(maskOf(c.in)), maskOf(c.out)) << c.name;
}

TEST(FillHoles, LongSerpentineCorridorOfMegapixels) {
    // A walled maze whose one corridor winds through the whole map from a single entrance: a flood
    // that recursed per pixel would go millions of calls deep.
    const int w = 2001, h = 1201;
    InkMap m(w, h, 0);
    // The map gets a solid frame. Every odd row is then a wall with one gap, at x 1 when y/2 is
    // even and at w-2 otherwise (y 1 at x 1, y 3 at w-2, y 5 at x 1), so a single corridor sweeps
    // every even row end to end.
    for (int x = 0; x < w; ++x) m.at(x, 0) = m.at(x, h - 1) = 1;
    for (int y = 0; y < h; ++y) m.at(0, y) = m.at(w - 1, y) = 1;
    for (int y = 1; y < h - 1; y += 2) {
        for (int x = 0; x < w; ++x) m.at(x, y) = 1;
        m.at((y / 2) % 2 == 0 ? 1 : w - 2, y) = 0;
    }
    m.at(1, 0) = 0;  // the entrance
    const InkMap open = fillHoles(m);
    // The whole corridor is reachable from the entrance, so its first row, its last row and the
    // last wall's gap at (w-2, h-2) all stay empty.
    EXPECT_EQ(open.at(w / 2, 2), 0);
    EXPECT_EQ(open.at(w / 2, h - 3), 0);
    EXPECT_EQ(open.at(w - 2, h - 2), 0);

    // With the entrance closed, the corridor of over a million pixels is one hole, and filling it
    // sets the whole map.
    m.at(1, 0) = 1;
    EXPECT_EQ(fillHoles(m), InkMap(w, h, 1));
}

TEST(Components, CornerTouchJoinsAndIdsFollowRowOrder) {
    const InkMap m = maskOf({
        "#.....#.",
        ".#...#..",
        "..#.#..#",
        "...#...#",
        "##......",
    });
    // The V is met first at (0,0) and gathers its other arm at (6,0). The pair at x 7 starts on
    // row 2 and the pair on row 4 comes last, giving ids 1, 2 and 3.
    const Labeling l = components(m);
    ASSERT_EQ(l.comps.size(), 3u);
    EXPECT_EQ(l.comps[0], (Component{1, 0, 6, 0, 3, 7}));  // the V: corners only
    EXPECT_EQ(l.comps[1], (Component{2, 7, 7, 2, 3, 2}));
    EXPECT_EQ(l.comps[2], (Component{3, 0, 1, 4, 4, 2}));
    EXPECT_EQ(l.lab.at(3, 3), 1);
    EXPECT_EQ(l.lab.at(7, 3), 2);
}

TEST(Components, UShapeJoinedFromBelowKeepsTheFirstId) {
    const InkMap m = maskOf({
        ".#...#.",
        ".#.#.#.",
        ".#...#.",
        ".#####.",
    });
    // The two arms look apart until row 3 joins them. The U still gets id 1 with all 11 pixels,
    // and the dot at (3,1) gets id 2.
    const Labeling l = components(m);
    ASSERT_EQ(l.comps.size(), 2u);
    EXPECT_EQ(l.comps[0], (Component{1, 1, 5, 0, 3, 11}));
    EXPECT_EQ(l.comps[1], (Component{2, 3, 3, 1, 1, 1}));
    EXPECT_EQ(l.lab.at(5, 0), 1);
}

TEST(Components, EmptyRectangleGivesNoComponents) {
    const Labeling l = components(InkMap(8, 6, 0), Box{2, 1, 7, 5});
    EXPECT_TRUE(l.comps.empty());
    EXPECT_EQ(l.rw, 5);
    EXPECT_EQ(l.rh, 4);
    EXPECT_EQ(l.lab, LabelMap(5, 4, 0));
}

TEST(Components, BoundsAreRelativeToTheRectangleAndShapesAreCutThere) {
    InkMap m(10, 8, 0);
    m.at(3, 2) = 1;
    for (int x = 0; x < 10; ++x) m.at(x, 6) = 1;  // a line leaving the rectangle on both sides
    // The box covers x 3..7 and y 2..6. Pixel (3,2) becomes local (0,0), and the row-6 line
    // becomes local y 4, clipped to x 0..4, which is 5 pixels.
    const Labeling l = components(m, Box{3, 2, 8, 7});
    ASSERT_EQ(l.comps.size(), 2u);
    EXPECT_EQ(l.comps[0], (Component{1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(l.comps[1], (Component{2, 0, 4, 4, 4, 5}));
}

TEST(Components, MatchAFloodFillOnRandomMasks) {
    const std::vector<std::pair<double, Box>> cases = {
        {0.45, Box{0, 0, 60, 40}},  {0.6, Box{0, 0, 60, 40}},
        {0.3, Box{7, 5, 41, 33}},   {0.55, Box{-4, -3, 30, 20}},  // partly outside the map: nothing there
        {0.5, Box{50, 30, 70, 45}}, {0.03, Box{3, 1, 59, 40}},    // sparse: long empty stretches
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const InkMap m = randomMask(60, 40, cases[i].first, static_cast<unsigned>(100 + i));
        const Labeling got = components(m, cases[i].second);
        const Labeling want = labelRef(m, cases[i].second);
        EXPECT_EQ(got.lab, want.lab) << "case " << i;
        EXPECT_EQ(got.comps, want.comps) << "case " << i;
        // The runs paint the same labels, in row order and without overlap.
        const RunLabeling runs = componentRuns(m, cases[i].second);
        LabelMap painted(runs.rw, runs.rh, 0);
        for (size_t k = 0; k < runs.runs.size(); ++k) {
            const LabelRun& u = runs.runs[k];
            if (k > 0) {
                const LabelRun& p = runs.runs[k - 1];
                EXPECT_TRUE(p.y < u.y || p.xe + 1 < u.xs) << "case " << i << " run " << k;
            }
            for (int x = u.xs; x <= u.xe; ++x) painted.at(x, u.y) = u.id;
        }
        EXPECT_EQ(painted, want.lab) << "case " << i;
        EXPECT_EQ(runs.comps, want.comps) << "case " << i;
    }
}

TEST(Components, WholeMapComponentOfManyMegapixels) {
    const int w = 4000, h = 3000;
    // A full map of 12 million pixels with one hole in its centre makes a single component with
    // the map's bounds and n of w*h - 1.
    InkMap m(w, h, 1);
    m.at(w / 2, h / 2) = 0;
    const Labeling l = components(m);
    ASSERT_EQ(l.comps.size(), 1u);
    EXPECT_EQ(l.comps[0], (Component{1, 0, w - 1, 0, h - 1, w * h - 1}));
}

TEST(ConvexHull, DegenerateAndPlainSets) {
    struct Case {
        const char* name;
        std::vector<Point> in, out;
    };
    // The expected hulls start at the leftmost point, lowest y first among ties, and reach (1,0)
    // before (0,1). A single point gives no hull, and points on an edge or repeated are dropped.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one point", {{3, 4}}, {}},
        {"two points", {{5, 1}, {2, 2}}, {{2, 2}, {5, 1}}},
        {"square and centre", {{1, 1}, {0, 0}, {0.5, 0.5}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {"points on an edge are left out",
         {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}},
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {"duplicates", {{0, 0}, {0, 0}, {4, 0}, {4, 0}, {0, 3}}, {{0, 0}, {4, 0}, {0, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(convexHull(c.in), c.out) << c.name;
}

TEST(FillPolygon, FillsPixelsWhoseRowCentreIsInside) {
    InkMap m(5, 4, 0);
    const std::vector<Point> square = {{0, 0}, {3, 0}, {3, 2}, {0, 2}};
    // Row centres 0.5 and 1.5 lie inside, and the crossings at x 0 and 3 fill pixels 0..2. Row
    // centre 2.5 is outside.
    fillPolygon(m, square);
    EXPECT_EQ(m, maskOf({"###..", "###..", ".....", "....."}));

    // Fractional edges: floor of the left crossing, ceil of the right one; old pixels stay.
    InkMap n(6, 2, 0);
    n.at(5, 1) = 1;
    const std::vector<Point> strip = {{1.5, 0.2}, {3.2, 0.2}, {3.2, 0.8}, {1.5, 0.8}};
    // Only row centre 0.5 falls within y 0.2..0.8. The crossings 1.5 and 3.2 give floor 1 and ceil
    // 4, filling x 1..3, and the existing pixel (5,1) is left set.
    fillPolygon(n, strip);
    EXPECT_EQ(n, maskOf({".###..", ".....#"}));
}

TEST(FillPolygon, RowsWithFewerThanTwoCrossingsAndShapesOffTheMap) {
    InkMap m(4, 3, 0);
    // Both edges lie at y 1 and row centres sit at half rows, so no row gets two crossings.
    const std::vector<Point> line = {{0, 1}, {4, 1}};  // flat: no row centre is crossed
    fillPolygon(m, line);
    EXPECT_EQ(m, InkMap(4, 3, 0));

    const std::vector<Point> big = {{-10, -10}, {100, -10}, {100, 100}, {-10, 100}};
    // The square covers the whole map, and its crossings are cut to the map, setting every pixel.
    fillPolygon(m, big);
    EXPECT_EQ(m, InkMap(4, 3, 1));
}

TEST(FillPolygon, HullOfATriangleFillsItsInside) {
    InkMap m(9, 9, 0);
    const std::vector<Point> pts = {{0, 0}, {8, 0}, {0, 8}, {2, 2}, {1, 1}};
    // The hull drops the inner points (1,1) and (2,2), leaving the triangle's three corners.
    fillPolygon(m, convexHull(pts));
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            // Row centre y + 0.5 crosses the hypotenuse at x = 7.5 - y.
            EXPECT_EQ(m.at(x, y), x < std::ceil(7.5 - y) ? 1 : 0) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace velumo
