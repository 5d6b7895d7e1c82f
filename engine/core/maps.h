// Plain 2-D maps (brightness, saturation, ink) and the whole-pixel box of the analysis core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/pixels.h"

namespace velumo {

// A width × height array in row order; pixel (x, y) is element y·w + x.
template <class T>
struct Map {
    int w = 0;
    int h = 0;
    Pixels<T> px;

    Map() = default;
    Map(int width, int height, T fill = T{})
        : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}
    // For a map whose every pixel is written next.
    Map(int width, int height, Uninit)
        : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height)) {}

    size_t size() const { return px.size(); }
    bool empty() const { return px.empty(); }
    T& at(int x, int y) {
        return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    }
    const T& at(int x, int y) const {
        return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    }
    bool operator==(const Map&) const = default;
};

using GrayMap = Map<uint8_t>;  // 0 dark … 255 light
using SatMap = Map<uint8_t>;   // 255·(max − min) / max, 0 for black
using InkMap = Map<uint8_t>;   // 1 ink, 0 not; other 0/1 masks use the same form
using LabelMap = Map<int32_t>;

// Half-open rectangle of whole analysis-image pixels: x0 ≤ x < x1, y0 ≤ y < y1.
struct Box {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool operator==(const Box&) const = default;
};

}  // namespace velumo
