// Test images for the page and document tests: solid RGBA images and rendered photos as Rgba.
#pragma once

#include <cstdint>

#include "fixtures.h"
#include "page/records.h"

namespace velumo::synth {

// An opaque image of one colour.
inline Rgba solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Rgba img(w, h);
    for (size_t i = 0; i < img.px.size(); i += 4) {
        img.px[i] = r;
        img.px[i + 1] = g;
        img.px[i + 2] = b;
        img.px[i + 3] = 255;
    }
    return img;
}

// A rendered fixture image as the engine's RGBA image (same layout, four bytes a pixel).
inline Rgba rgbaOf(const fixtures::Image& im) {
    Rgba r;
    r.w = im.w;
    r.h = im.h;
    r.px.assign(im.px.begin(), im.px.end());
    return r;
}

}  // namespace velumo::synth
