// Counting the text lines of a box by the periodicity of its row profile, and how far lines bend.
#pragma once

#include <optional>
#include <vector>

#include "core/maps.h"

namespace velumo {

// A box whose edges may be fractional (rounded to whole pixels inside).
struct LineBox {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    LineBox() = default;
    LineBox(double ax0, double ay0, double ax1, double ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
    LineBox(const Box& b) : x0(b.x0), y0(b.y0), x1(b.x1), y1(b.y1) {}  // NOLINT: implicit on purpose
};

// Number of lines (≥ 1), pitch in pixels, and the map rows of the first and last line centres.
struct LineCount {
    int lines = 0;
    double pitch = 0.0;
    int first = 0;
    int last = 0;
    bool operator==(const LineCount&) const = default;
};

// Line bending: xs the strip centres (map columns), ref the line centres of the middle strip (map
// rows), d[k][j] how many pixels line j lies lower in strip k than in the middle strip.
struct LineWarp {
    std::vector<double> xs;
    std::vector<double> ref;
    std::vector<std::vector<double>> d;
    double maxDev = 0.0;
    bool operator==(const LineWarp&) const = default;
};

// Lines of the strip x0..x1 × y0..y1 (half-open); nothing when no line period shows.
std::optional<LineCount> linesInStrip(const InkMap& bin, int x0, int x1, int y0, int y1, double medH);

// Lines of a box from three vertical strips (right, middle, left); nothing when none counts.
std::optional<LineCount> countLines(const InkMap& bin, const LineBox& box, double medH);

// Bending of the lines across the box; nothing when it cannot be measured.
std::optional<LineWarp> lineWarp(const InkMap& bin, const LineBox& box, double pitch, double medH);

}  // namespace velumo
