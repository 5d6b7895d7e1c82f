// Records of page analysis: the RGBA image, frame boxes, the Column and the analysis result with its
// settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/pixels.h"
#include "common/warning.h"
#include "core/maps.h"

namespace velumo {

// An 8-bit RGBA image in row order (4 bytes a pixel); pixel (x, y) starts at byte 4·(y·w + x).
struct Rgba {
    int w = 0;
    int h = 0;
    Bytes px;

    Rgba() = default;
    Rgba(int width, int height)
        : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0) {}
    // For an image whose every pixel is written next.
    Rgba(int width, int height, Uninit)
        : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {}
    uint8_t* at(int x, int y) {
        return px.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 4;
    }
    const uint8_t* at(int x, int y) const {
        return px.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 4;
    }
    bool operator==(const Rgba&) const = default;
};

// A box in rotated-frame pixels; edges need not be whole. x1, y1 exclusive.
struct FBox {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    bool operator==(const FBox&) const = default;
};

// Curvature of the lines of a column in rotated-frame pixels: K strip centres `xs` (ascending), J line
// centres `ref` in the middle strip (ascending), d[k][j] = how far line j lies lower in strip k, and the
// largest |d|.
struct FWarp {
    std::vector<double> xs;
    std::vector<double> ref;
    std::vector<std::vector<double>> d;
    double maxDev = 0;
    bool operator==(const FWarp&) const = default;
};

// Text-shape mask of a mezuza or tefillin block, in analysis-image pixels: a w × h 0/1 mask whose
// top-left pixel lies at (x, y) of the analysis image.
struct TextShape {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    Bytes data;
    bool operator==(const TextShape&) const = default;
};

// One text column of a scroll photo, or the single text block of a mezuza or tefillin image.
struct Column {
    FBox box;                     // crop box of the text
    std::optional<FBox> autoBox;  // `auto`: box as analysed; nothing when no text was found
    std::optional<int> lines;     // lines counted
    std::optional<double> pitch;  // line pitch; 0 when none was found; nothing on the no-text column
    bool touch = false;           // scroll: band or box reaches the photo's left or right edge
    bool partial = false;
    bool cut = false;  // box reaches the photo's top or bottom edge
    bool exclude = false;
    bool manual = false;
    std::optional<FWarp> warp;
    bool strip = false;
    bool stripNear = false;
    std::vector<Warning> warns;  // set by the document checks
    bool operator==(const Column&) const = default;
};

// Parsha features of a block (letters, lastGap, sig); measured by the document logic through the hooks
// of AnalysisSettings, left empty when no hook is set.
struct ParshaFeatures {
    std::optional<int> letters;
    std::optional<double> lastGap;
    std::vector<float> sig;  // 20 × 48, row by row; empty until lines were found
    bool operator==(const ParshaFeatures&) const = default;
};

struct Analysis;

// What one analysis needs to know about its item and the application's settings.
struct AnalysisSettings {
    std::string docType = "scroll";  // 'scroll' | 'mezuza' | 'tefillin'
    bool whole = false;              // whole-sheet scan from a scanner: the frame is all parchment
    // Rotation: angle nothing = detect q and angle; a number keeps q and angle as given.
    int q = 0;
    std::optional<double> angle;
    bool whiten = false;  // whitening applies to this item (tefillin with whiten, mezuza with whitenM)
    int margin = 3;       // margin around the letters, frame pixels (for the thumbnail crop)
    // A repeated analysis keeping the user's column choice and exclusions.
    bool keepCol = false;
    std::optional<int> col;        // current column of the previous analysis
    std::vector<Column> prevCols;  // columns of the previous analysis
    // A part cut from a scan: its offset in the scan and the scan's size (edge test against the scan).
    int offX = 0;
    int offY = 0;
    std::optional<int> scanW;
    std::optional<int> scanH;
    // Hooks of the document logic; empty = not measured. parshaFeat gets the letter map without seam
    // removal, the block's box in its pixels (end-exclusive) and the letter height in the same pixels.
    std::function<void(ParshaFeatures&, const InkMap& letters, const Box& box, int medH)> parshaFeat;
    // parshaFromCrop gets the finished analysis and the photo, after everything else is set.
    std::function<void(Analysis&, const Rgba& photo)> parshaFromCrop;
};

bool isBlk(const AnalysisSettings& st);  // mezuza or tefillin: one text block

// Everything one analysis finds about an image.
struct Analysis {
    int W0 = 0, H0 = 0;          // source size
    int q = 0;                   // quarter turns clockwise
    double angle = 0;            // fine skew, degrees, one decimal
    bool skewUnsure = false;     // the detected fine skew stuck at the end of its search
    int W = 0, H = 0;            // rotated-frame size
    double s = 1;                // analysis pixels per frame pixel (horizontal)
    std::string bg = "#ffffff";  // corner fill colour, "rgb(r,g,b)" or "#ffffff"
    int dark = 100;              // ink limit
    int letterH = 0;             // median letter height, frame pixels
    std::optional<TextShape> mask;
    std::vector<Column> cols;
    int col = 0;            // current column
    bool found = false;     // text was found
    std::string fp;         // fingerprint for duplicates
    Rgba thumbnail;         // at most 64 pixels high
    ParshaFeatures parsha;  // hook: filled by the document logic
    // The quarter or half turn found is in doubt (never set for a turn given by the caller).
    bool turnDoubt = false;
    // Where the analysis looked, for the document logic and the tests.
    int RW = 0, RH = 0;  // analysis image size
    double sy = 1;       // analysis pixels per frame pixel (vertical)
    int medH = 0;        // median letter height, analysis pixels
    bool operator==(const Analysis&) const = default;

    double totAng() const { return q * 90.0 + angle; }
    const FBox& box() const { return cols.at(static_cast<size_t>(col)).box; }
    int ncols() const { return static_cast<int>(cols.size()); }
};

// Settings that shape a rendered picture.
struct RenderSettings {
    std::string docType = "scroll";
    int margin = 3;  // frame pixels
    bool dewarp = true;
    std::string look = "photo";  // 'photo' | 'check'
    bool whiten = false;         // whitening applies (useWhite)
    bool whole = false;          // whole-sheet scan: no background clearing
    bool darkBg = false;         // scan made with the lid open: dark surroundings
};

}  // namespace velumo
