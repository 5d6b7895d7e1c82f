// Image primitives on RGBA8 images: brightness and saturation maps, scaling, turning, crops, border colour.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/maps.h"
#include "page/records.h"

namespace velumo {

// (299 r + 587 g + 114 b) / 1000, truncated.
GrayMap grayOf(const Rgba& img);
// 255·(max − min) / max rounded (halves upward), 0 for black.
SatMap satOf(const Rgba& img);
// grayOf and satOf in one reading of the image.
struct GraySat {
    GrayMap gray;
    SatMap sat;
};
GraySat graySatOf(const Rgba& img);

// A colour text "rgb(r,g,b)" or "#rrggbb" as red, green, blue; anything else reads as white.
std::array<uint8_t, 3> parseColor(std::string_view text);

// The brightness of one RGB pixel (0.299 R + 0.587 G + 0.114 B, truncated).
inline uint8_t grayOfPixel(const uint8_t* p) {
    return static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000);
}

// Histograms of the red, green and blue values of a set of pixels.
using ChannelHistograms = std::array<std::array<int64_t, 256>, 3>;
// Each channel's upper median over the n pixels counted in hist (what sorting them would give); black
// when n is 0.
std::array<uint8_t, 3> channelMedians(const ChannelHistograms& hist, int64_t n);

// The whole image stretched to round(w·s) × round(h·s) (at least 1 × 1): area averaging when reducing,
// bilinear when enlarging.
Rgba scaled(const Rgba& img, double s);

// Width and height of the frame that holds w × h turned by deg without cutting a corner.
struct Size2 {
    int w = 0;
    int h = 0;
    bool operator==(const Size2&) const = default;
};
Size2 rotSize(int w, int h, double deg);

// The image turned clockwise by deg about its centre, bilinear, in a frame of rotSize; what lies
// outside the source is bg.
Rgba rotated(const Rgba& img, double deg, const std::string& bg);

// The rectangle (rx, ry, rw, rh) (at least 1 × 1) of rotated(img, deg, bg) with the given frame size,
// made without turning the whole image; equal to the same rectangle cut from rotated.
Rgba rotRegion(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, int rx, int ry,
               int rw, int rh);

// Gray of the rectangle (rx, ry, rw, rh) of rotated(img, deg, bg) with the given frame size, made
// without turning the whole image; equal to grayOf of the same rectangle cut from rotated.
GrayMap rotRegionGray(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, int rx,
                      int ry, int rw, int rh);

// The box plus margin, outer edges to whole pixels, clipped to the W × H frame.
Box cropRectB(const FBox& b, int W, int H, double margin);
// cropRectB of the analysis' current column.
Box cropRect(const Analysis& a, double margin);

// The rectangle r·k of src scaled to max(1, round(width·k)) × max(1, round(height·k)); with k = 1 a
// plain copy of r.
Rgba cropOf(const Rgba& src, const Box& r, double k = 1.0);

// cropOf(rotated(img, deg, bg), r, k) for a turned frame of frameW × frameH, made by turning only the
// pixels the crop reads.
Rgba cropOfTurned(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, const Box& r,
                  double k);

// graySatOf(rotated(img, deg, bg)) without holding the turned image.
GraySat turnedGraySat(const Rgba& img, double deg, const std::string& bg);

// Median colour of the image's border band: "rgb(r,g,b)", or "#ffffff" for an empty image.
std::string bgColor(const Rgba& img);

}  // namespace velumo
