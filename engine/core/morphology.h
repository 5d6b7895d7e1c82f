// Mask morphology (dilate, erode, hole filling), 8-connected labelling and convex polygons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/maps.h"

namespace velumo {

// One 8-connected component; bounds are inclusive and relative to the labelled rectangle.
struct Component {
    int32_t id = 0;  // label, from 1
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
    int n = 0;  // pixel count
    bool operator==(const Component&) const = default;
};

// Labels of a rectangle: lab is rw × rh, 0 for background; comps ordered by id.
struct Labeling {
    LabelMap lab;
    std::vector<Component> comps;
    int rw = 0;
    int rh = 0;
};

// One run of a component: row y, columns xs..xe inclusive, relative to the labelled rectangle.
struct LabelRun {
    int y = 0;
    int xs = 0;
    int xe = 0;
    int32_t id = 0;
};

// The same labelling as runs in row order, for callers that only read or clear whole components: it
// spares the label map's 4 bytes a pixel.
struct RunLabeling {
    std::vector<LabelRun> runs;
    std::vector<Component> comps;
    int rw = 0;
    int rh = 0;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// 1 where the (2rx+1)×(2ry+1) rectangle centred on the pixel, cut to the map, holds a nonzero pixel.
InkMap dilate(const InkMap& m, int rx, int ry);

// 1 where every pixel of that rectangle, cut to the map, is nonzero; the map's border does not erode.
InkMap erode(const InkMap& m, int rx, int ry);

// The mask with every 0-region that does not reach the border (4-connected) set to 1.
InkMap fillHoles(const InkMap& m);

// 8-connected components of the nonzero pixels inside r; ids follow the row order of first pixels.
// Pixels of r that lie outside the map count as background.
Labeling components(const InkMap& bin, const Box& r);

// Whether a component is a hair line: at least half a letter height long, with hardly more than one pixel
// per step of its length. The wavy edge of a sheet against a dark surround breaks into such dashes, of a
// letter's size; letters' strokes are thicker.
bool hairLine(const Component& c, double medH);
// The same over the whole map.
Labeling components(const InkMap& bin);
// The components of components(bin, r) as runs, with the same ids.
RunLabeling componentRuns(const InkMap& bin, const Box& r);
RunLabeling componentRuns(const InkMap& bin);

// Corners of the convex hull in order (monotone chain); collinear points are left out.
std::vector<Point> convexHull(std::span<const Point> p);

// Even-odd scan-line fill at pixel-row centres: sets to 1 the pixels of m inside the closed polygon.
void fillPolygon(InkMap& m, std::span<const Point> poly);

}  // namespace velumo
