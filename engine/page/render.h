// Output pictures of a column: crop, straightening, whitening outside the text, background clearing, check
// look.
#pragma once

#include "core/maps.h"
#include "page/records.h"

namespace velumo {

// The finished picture of column ci from the full-resolution turned image rot (W × H).
Rgba colImage(const Rgba& rot, const Analysis& a, int ci, const RenderSettings& rs);
// colImage(getRot(photo, a), a, ci, rs), pixel for pixel, turning only the part of the photo it reads.
Rgba colImageOfPhoto(const Rgba& photo, const Analysis& a, int ci, const RenderSettings& rs);
// colImage of the current column.
Rgba finalOf(const Rgba& rot, const Analysis& a, const RenderSettings& rs);
// A small picture of column ci at most maxH pixels high, made at its own size: only the pixels it shows are
// read, from the turned image rot (W × H) or, with turned = false, from the photo itself. Lines are not
// straightened at that size.
Rgba colThumbnail(const Rgba& src, bool turned, const Analysis& a, int ci, const RenderSettings& rs,
                  int maxH);

// The rectangle r of rot with every pixel column shifted vertically so that each line lies at the
// height it has in the middle strip of the warp (frame pixels).
Rgba dewarped(const Rgba& rot, const Box& r, const FWarp& wp);

// Whitens c (showing the frame rectangle r) outside the widened text shape, sparing letter-sized ink
// and removing long thin lines; only when rs.whiten and the analysis has a mask.
void whitened(Rgba& c, const Analysis& a, const Box& r, const RenderSettings& rs);

// Turns coloured (and, for a dark-surround scan, dark) background joined to the picture's edge white.
// text: the text box in picture pixels; with whitening off the parchment keeps its own colour, so nothing
// in that box and nothing of the parchment's colour around it is cleared.
void clearBg(Rgba& c, const Analysis& a, const RenderSettings& rs,
             const std::optional<Box>& text = std::nullopt);

// Gray, evenly lit, white background, black letters.
void checkLook(Rgba& c, const Analysis& a);

// The text-shape mask widened by the margin (in analysis pixels, at least 1), 0/1, with its position.
struct WidenedMask {
    InkMap m;
    int x = 0;
    int y = 0;
    int pad = 0;
};
WidenedMask maskCanvasOf(const Analysis& a, int margin);

// Gaussian blur of an 8-bit single-channel image with standard deviation sigma (pixels), separable, zero
// outside the image, each pass rounded to bytes as a drawing surface keeps them.
Map<uint8_t> gaussBlur(const Map<uint8_t>& img, double sigma);

}  // namespace velumo
