// Hand-made ink maps for the core tests: rectangles, lines of letter blocks, nearest-neighbour turns.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/maps.h"

namespace velumo::synth {

// Sets the pixels of [x0, x1) × [y0, y1), cut to the map.
inline void fillRect(InkMap& m, int x0, int y0, int x1, int y1, uint8_t v = 1) {
    for (int y = std::max(0, y0); y < std::min(m.h, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(m.w, x1); ++x) m.at(x, y) = v;
}

// Small deterministic generator, so every fixture is the same on every run and platform.
struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed * 2654435761u + 1u) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
    bool chance(double p) { return (next() % 10000u) < static_cast<uint32_t>(p * 10000); }
};

// One line of writing from xRight leftward down to xLeft: letter blocks hanging from row top, some
// descending below the line, with letter and word spaces.
inline void drawLine(InkMap& m, int xLeft, int xRight, int top, int letterH, Rng& rng, double descend = 0.0) {
    int x = xRight;
    int inWord = rng.range(2, 5);
    while (true) {
        const int lw = rng.range(letterH / 2, letterH * 3 / 4);
        if (x - lw < xLeft) break;
        const int lh = rng.chance(descend) ? letterH * 3 / 2 : letterH;
        fillRect(m, x - lw, top, x, top + lh);
        x -= lw + std::max(2, letterH / 6);
        if (--inWord == 0) {
            x -= letterH / 2;
            inWord = rng.range(2, 5);
        }
    }
}

// Lines of letters: n lines, pitch rows apart, the first hanging from row top, over [xLeft, xRight).
inline void drawLines(InkMap& m, int xLeft, int xRight, int top, int n, int pitch, int letterH, uint32_t seed,
                      double descend = 0.0) {
    Rng rng(seed);
    for (int i = 0; i < n; ++i) drawLine(m, xLeft, xRight, top + i * pitch, letterH, rng, descend);
}

// The map turned clockwise by deg about its centre into an outW × outH map (nearest neighbour).
inline InkMap rotateNN(const InkMap& src, double deg, int outW, int outH) {
    InkMap out(outW, outH);
    const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const double u = x + 0.5 - outW / 2.0, v = y + 0.5 - outH / 2.0;
            const int sx = static_cast<int>(std::floor(u * c + v * s + src.w / 2.0));
            const int sy = static_cast<int>(std::floor(-u * s + v * c + src.h / 2.0));
            if (sx >= 0 && sx < src.w && sy >= 0 && sy < src.h) out.at(x, y) = src.at(sx, sy);
        }
    }
    return out;
}

// Same, into a square canvas that holds the whole turned map.
inline InkMap rotateNN(const InkMap& src, double deg) {
    const int d = static_cast<int>(std::ceil(std::hypot(src.w, src.h))) + 2;
    return rotateNN(src, deg, d, d);
}

// Pseudo-random specks with the given share of ink.
inline InkMap noise(int w, int h, double share, uint32_t seed) {
    InkMap m(w, h);
    Rng rng(seed);
    for (auto& v : m.px) v = rng.chance(share) ? 1 : 0;
    return m;
}

}  // namespace velumo::synth
