// Finding separate parchments on one scan from blocks of grown letters, with regions and reading order.
#include "core/parts.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "core/morphology.h"

namespace velumo {

namespace {

// Distance (city-block steps) every pixel starts with before the growth of the regions.
constexpr int32_t kFarAway = 1 << 30;

}  // namespace

std::optional<std::vector<PartRegion>> findParts(const InkMap& bin, double medH) {
    const int w = bin.w, h = bin.h;
    const size_t npx = bin.px.size();

    // Letter-like pixels: no dust, no long lines such as the sheet's edge or a shadow.
    const Labeling all = components(bin);
    const double minN = std::max(4.0, (0.15 * medH) * (0.15 * medH));
    std::vector<uint8_t> letterComp(all.comps.size() + 1, 0);
    for (const Component& c : all.comps)
        letterComp[static_cast<size_t>(c.id)] =
            c.n >= minN && (c.y1 - c.y0 + 1) <= 4 * medH && (c.x1 - c.x0 + 1) <= 8 * medH;
    InkMap lt(w, h);
    for (size_t i = 0; i < npx; ++i) lt.px[i] = letterComp[static_cast<size_t>(all.lab.px[i])];

    const int r = std::max(2, iround(1.3 * medH));
    const Labeling blocks = components(dilate(lt, r, r));
    std::vector<int64_t> mass(blocks.comps.size() + 1, 0);
    for (size_t i = 0; i < npx; ++i)
        if (lt.px[i]) ++mass[static_cast<size_t>(blocks.lab.px[i])];
    int64_t mx = 0;
    for (const Component& c : blocks.comps) mx = std::max(mx, mass[static_cast<size_t>(c.id)]);
    const double edge = 0.8 * medH;

    std::vector<const Component*> parts;
    for (const Component& c : blocks.comps) {
        const double m = static_cast<double>(mass[static_cast<size_t>(c.id)]);
        if (m < 0.15 * static_cast<double>(mx) || m < 25 * medH * medH) continue;
        if (c.x0 > edge && c.y0 > edge && c.x1 < w - 1 - edge && c.y1 < h - 1 - edge) parts.push_back(&c);
    }
    if (parts.size() < 2) return std::nullopt;

    // Regions: breadth-first growth from the blocks, at most R city-block steps.
    const int R = iround(4 * medH);
    std::vector<int32_t> owner(npx, -1);
    std::vector<int32_t> dist(npx, kFarAway);
    std::vector<int32_t> queue, next;
    for (size_t p = 0; p < parts.size(); ++p) {
        const Component& c = *parts[p];
        for (int y = c.y0; y <= c.y1; ++y) {
            for (int x = c.x0; x <= c.x1; ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                if (blocks.lab.px[i] != c.id) continue;
                owner[i] = static_cast<int32_t>(p);
                dist[i] = 0;
                queue.push_back(static_cast<int32_t>(i));
            }
        }
    }
    for (int32_t step = 1; step <= R && !queue.empty(); ++step) {
        next.clear();
        for (int32_t i : queue) {
            const int x = i % w, y = i / w;
            auto visit = [&](int32_t j) {
                if (dist[static_cast<size_t>(j)] > step) {
                    dist[static_cast<size_t>(j)] = step;
                    owner[static_cast<size_t>(j)] = owner[static_cast<size_t>(i)];
                    next.push_back(j);
                }
            };
            if (x > 0) visit(i - 1);
            if (x < w - 1) visit(i + 1);
            if (y > 0) visit(i - w);
            if (y < h - 1) visit(i + w);
        }
        queue.swap(next);
    }

    std::vector<PartRegion> regions(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        PartRegion& g = regions[p];
        g.mask = InkMap(w, h);
        g.mass = mass[static_cast<size_t>(parts[p]->id)];
        g.id = parts[p]->id;
        g.x0 = w;
        g.y0 = h;
        g.x1 = 0;
        g.y1 = 0;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            if (owner[i] < 0) continue;
            PartRegion& g = regions[static_cast<size_t>(owner[i])];
            g.mask.px[i] = 1;
            g.x0 = std::min(g.x0, x);
            g.y0 = std::min(g.y0, y);
            g.x1 = std::max(g.x1, x + 1);
            g.y1 = std::max(g.y1, y + 1);
        }
    }

    // Reading order: rows top to bottom, right to left within a row, as Hebrew is read.
    std::vector<size_t> order(regions.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto centre = [&](size_t i) { return (regions[i].y0 + regions[i].y1) / 2.0; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return centre(a) < centre(b); });
    struct Row {
        int y0, y1;
        std::vector<size_t> members;
    };
    std::vector<Row> rows;
    for (size_t i : order) {
        const double c = centre(i);
        bool placed = false;
        for (Row& row : rows) {
            if (row.y0 < c && c < row.y1) {
                row.members.push_back(i);
                row.y0 = std::min(row.y0, regions[i].y0);
                row.y1 = std::max(row.y1, regions[i].y1);
                placed = true;
                break;
            }
        }
        if (!placed) rows.push_back({regions[i].y0, regions[i].y1, {i}});
    }
    std::vector<PartRegion> out;
    out.reserve(regions.size());
    for (Row& row : rows) {
        std::stable_sort(row.members.begin(), row.members.end(),
                         [&](size_t a, size_t b) { return regions[a].x0 > regions[b].x0; });
        for (size_t i : row.members) out.push_back(std::move(regions[i]));
    }
    return out;
}

}  // namespace velumo
