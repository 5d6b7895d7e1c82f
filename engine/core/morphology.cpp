// Mask morphology, 8-connected labelling by runs, and convex polygon fill.
#include "core/morphology.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "common/simd.h"

namespace velumo {

namespace {

constexpr double kHairMinLetters = 0.5;    // length, letter heights
constexpr double kHairMaxPxPerStep = 1.3;  // pixels per pixel of length

// 1 where the rectangle around the pixel, cut to the map, holds a pixel that is nonzero (ofZeros
// false) or zero (ofZeros true). Separable: a row pass and a sliding column count, so the cost is two
// linear passes whatever the radii, and equal to a summed-area test over the rectangle.
InkMap spread(const InkMap& m, int rx, int ry, bool ofZeros) {
    const int w = m.w, h = m.h;
    InkMap out(w, h, 0);
    if (w <= 0 || h <= 0) return out;
    rx = std::clamp(rx, 0, w);
    ry = std::clamp(ry, 0, h);
    const uint8_t* src = m.px.data();

    // Row pass: tmp = 1 where the row segment [x - rx, x + rx] holds a wanted pixel.
    InkMap tmp(w, h, 0);
    std::vector<int32_t> pre(static_cast<size_t>(w) + 1, 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * w;
        uint8_t* t = tmp.px.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) pre[x + 1] = pre[x] + ((row[x] != 0) != ofZeros ? 1 : 0);
        for (int x = 0; x < w; ++x) {
            const int lo = std::max(0, x - rx);
            const int hi = std::min(w, x + rx + 1);
            t[x] = pre[hi] - pre[lo] > 0 ? 1 : 0;
        }
    }

    // Column pass: cnt[x] = wanted pixels of tmp in rows [y - ry, y + ry] ∩ [0, h).
    std::vector<int32_t> cnt(static_cast<size_t>(w), 0);
    auto addRow = [&](int y, int32_t sign) {
        const uint8_t* t = tmp.px.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) cnt[x] += sign * t[x];
    };
    for (int y = 0; y < std::min(h, ry); ++y) addRow(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y + ry < h) addRow(y + ry, 1);
        if (y - ry - 1 >= 0) addRow(y - ry - 1, -1);
        uint8_t* o = out.px.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) o[x] = cnt[x] > 0 ? 1 : 0;
    }
    return out;
}

int32_t findRoot(std::vector<int32_t>& parent, int32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

InkMap dilate(const InkMap& m, int rx, int ry) {
    return spread(m, rx, ry, false);
}

InkMap erode(const InkMap& m, int rx, int ry) {
    InkMap out = spread(m, rx, ry, true);
    for (auto& v : out.px) v = static_cast<uint8_t>(1 - v);
    return out;
}

InkMap fillHoles(const InkMap& m) {
    const int w = m.w, h = m.h;
    InkMap out(w, h, 1);
    if (w <= 0 || h <= 0) return out;
    // out doubles as the visited mark: a 0 there is a background pixel reached from the border.
    const uint8_t* src = m.px.data();
    uint8_t* dst = out.px.data();
    auto open = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * w + x;
        return src[i] == 0 && dst[i] == 1;
    };

    // Scan-line flood: the stack holds seeds, each filled as its whole open run in the row.
    std::vector<std::pair<int, int>> stack;
    for (int x = 0; x < w; ++x) {
        stack.emplace_back(x, 0);
        stack.emplace_back(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        stack.emplace_back(0, y);
        stack.emplace_back(w - 1, y);
    }
    auto seedRow = [&](int l, int r, int y) {
        for (int x = l; x <= r; ++x) {
            if (open(x, y) && (x == l || !open(x - 1, y))) stack.emplace_back(x, y);
        }
    };
    while (!stack.empty()) {
        const auto [sx, sy] = stack.back();
        stack.pop_back();
        if (!open(sx, sy)) continue;
        int l = sx, r = sx;
        while (l > 0 && open(l - 1, sy)) --l;
        while (r < w - 1 && open(r + 1, sy)) ++r;
        std::fill(dst + static_cast<size_t>(sy) * w + l, dst + static_cast<size_t>(sy) * w + r + 1, 0);
        if (sy > 0) seedRow(l, r, sy - 1);
        if (sy < h - 1) seedRow(l, r, sy + 1);
    }
    return out;
}

RunLabeling componentRuns(const InkMap& bin, const Box& r) {
    RunLabeling res;
    res.rw = std::max(0, r.x1 - r.x0);
    res.rh = std::max(0, r.y1 - r.y0);
    if (res.rw == 0 || res.rh == 0) return res;
    // Only the part of the rectangle inside the map can hold pixels.
    const int cx0 = std::max(r.x0, 0), cx1 = std::min(r.x0 + res.rw, bin.w);
    const int cy0 = std::max(r.y0, 0), cy1 = std::min(r.y0 + res.rh, bin.h);
    if (cx0 >= cx1 || cy0 >= cy1) return res;

    // Runs of each row in scan order; rowStart[y] indexes the first run of relative row y.
    std::vector<LabelRun>& runs = res.runs;
    std::vector<size_t> rowStart(static_cast<size_t>(res.rh) + 1, 0);
    for (int y = 0; y < res.rh; ++y) {
        rowStart[y] = runs.size();
        const int my = y + r.y0;
        if (my < cy0 || my >= cy1) continue;
        const uint8_t* row = bin.px.data() + static_cast<size_t>(my) * bin.w;
        // Runs begin and end where a pixel differs from its left neighbour: the set bits of
        // m ^ (m << 1), 64 pixels at a time (a run open at a word's end carries into the next word).
        int start = -1;
        for (int x0 = cx0; x0 < cx1; x0 += 64) {
            const uint64_t m = simd::nonzeroBits64(row, x0, cx1);
            const uint64_t carry = start >= 0 ? 1 : 0;
            for (uint64_t t = m ^ ((m << 1) | carry); t != 0; t &= t - 1) {
                const int x = x0 + std::countr_zero(t);
                if (start < 0) {
                    start = x;
                } else {
                    runs.push_back({y, start - r.x0, x - 1 - r.x0, 0});
                    start = -1;
                }
            }
            // A word shorter than 64 pixels ends its run at the row's end by the zero bits past it.
        }
        if (start >= 0) runs.push_back({y, start - r.x0, cx1 - 1 - r.x0, 0});
    }
    rowStart[res.rh] = runs.size();

    // Union runs that touch a run of the row above, diagonals included.
    std::vector<int32_t> parent(runs.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (int y = 1; y < res.rh; ++y) {
        size_t p = rowStart[y - 1];
        const size_t pEnd = rowStart[y];
        for (size_t c = rowStart[y]; c < rowStart[y + 1]; ++c) {
            while (p < pEnd && runs[p].xe < runs[c].xs - 1) ++p;
            for (size_t q = p; q < pEnd && runs[q].xs <= runs[c].xe + 1; ++q) {
                const int32_t a = findRoot(parent, static_cast<int32_t>(q));
                const int32_t b = findRoot(parent, static_cast<int32_t>(c));
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }

    // Ids in the order of each component's first run, which holds its first pixel in row order.
    std::vector<int32_t> idOf(runs.size(), 0);
    for (size_t i = 0; i < runs.size(); ++i) {
        const int32_t root = findRoot(parent, static_cast<int32_t>(i));
        if (idOf[root] == 0) {
            const LabelRun& u = runs[i];
            idOf[root] = static_cast<int32_t>(res.comps.size()) + 1;
            res.comps.push_back({idOf[root], u.xs, u.xe, u.y, u.y, 0});
        }
        LabelRun& u = runs[i];
        u.id = idOf[root];
        Component& c = res.comps[u.id - 1];
        c.x0 = std::min(c.x0, u.xs);
        c.x1 = std::max(c.x1, u.xe);
        c.y1 = u.y;
        c.n += u.xe - u.xs + 1;
    }
    return res;
}

Labeling components(const InkMap& bin, const Box& r) {
    RunLabeling runs = componentRuns(bin, r);
    Labeling res;
    res.rw = runs.rw;
    res.rh = runs.rh;
    res.lab = LabelMap(res.rw, res.rh, 0);
    for (const LabelRun& u : runs.runs) {
        int32_t* lab = res.lab.px.data() + static_cast<size_t>(u.y) * res.rw;
        std::fill(lab + u.xs, lab + u.xe + 1, u.id);
    }
    res.comps = std::move(runs.comps);
    return res;
}

Labeling components(const InkMap& bin) {
    return components(bin, Box{0, 0, bin.w, bin.h});
}

RunLabeling componentRuns(const InkMap& bin) {
    return componentRuns(bin, Box{0, 0, bin.w, bin.h});
}

std::vector<Point> convexHull(std::span<const Point> p) {
    std::vector<Point> pts(p.begin(), p.end());
    std::sort(pts.begin(), pts.end(),
              [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto cross = [](const Point& o, const Point& a, const Point& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    auto chain = [&](auto first, auto last) {
        std::vector<Point> c;
        for (auto it = first; it != last; ++it) {
            while (c.size() >= 2 && cross(c[c.size() - 2], c.back(), *it) <= 0) c.pop_back();
            c.push_back(*it);
        }
        if (!c.empty()) c.pop_back();
        return c;
    };
    std::vector<Point> hull = chain(pts.begin(), pts.end());
    const std::vector<Point> upper = chain(pts.rbegin(), pts.rend());
    hull.insert(hull.end(), upper.begin(), upper.end());
    return hull;
}

void fillPolygon(InkMap& m, std::span<const Point> poly) {
    const size_t n = poly.size();
    if (n == 0) return;
    std::vector<double> xs;
    xs.reserve(n);
    for (int y = 0; y < m.h; ++y) {
        const double yc = y + 0.5;
        xs.clear();
        for (size_t i = 0; i < n; ++i) {
            const Point& a = poly[i];
            const Point& b = poly[(i + 1) % n];
            if ((a.y <= yc && b.y > yc) || (b.y <= yc && a.y > yc)) {
                xs.push_back(a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y));
            }
        }
        std::sort(xs.begin(), xs.end());
        uint8_t* row = m.px.data() + static_cast<size_t>(y) * m.w;
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            const double lo = std::max(0.0, std::floor(xs[i]));
            const double hi = std::min(static_cast<double>(m.w), std::ceil(xs[i + 1]));
            if (lo < hi) std::fill(row + static_cast<int>(lo), row + static_cast<int>(hi), 1);
        }
    }
}

bool hairLine(const Component& c, double medH) {
    const int len = std::max(c.x1 - c.x0, c.y1 - c.y0) + 1;
    return len >= kHairMinLetters * medH && c.n <= kHairMaxPxPerStep * len;
}

}  // namespace velumo
