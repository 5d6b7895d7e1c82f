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
// A parchment's block holds at least this many letters: a strip of head tefillin has four short lines,
// dust and a stray word do not come near.
constexpr int kMinPartLetters = 24;
// ... and at least this share of the heaviest block's letter pixels.
constexpr double kMinPartShareOfHeaviest = 0.15;
// ... and its grown block covers at least this share of the scan (area), so that a scan's part is never
// a speck whatever letter height was measured.
constexpr double kMinPartAreaShare = 0.005;
// Text with at least this many letters cut by the map's side is cut by the frame.
constexpr int kMinCutLetters = 3;
// ... counting pieces of at least this area (letter heights squared): grain of a table or a sheet's
// rim along the frame leaves smaller specks.
constexpr double kCutLetterArea = 0.1;
// A letter lies on a sheet when at least this share of its pixels does.
constexpr double kOnSheetShare = 0.5;

}  // namespace

std::optional<std::vector<PartRegion>> findParts(const InkMap& bin, double medH, const InkMap* sheets) {
    const int w = bin.w, h = bin.h;
    const size_t npx = bin.px.size();
    if (sheets && (sheets->w != w || sheets->h != h)) sheets = nullptr;
    const Labeling sheetLab = sheets ? components(*sheets) : Labeling{};

    // Letter-like pixels: no dust, no long lines such as the sheet's edge or a shadow, nothing on the lid.
    const Labeling all = components(bin);
    const double minN = std::max(4.0, (0.15 * medH) * (0.15 * medH));
    std::vector<int> onSheet(all.comps.size() + 1, 0);
    if (sheets)
        for (size_t i = 0; i < npx; ++i)
            if (sheets->px[i]) ++onSheet[static_cast<size_t>(all.lab.px[i])];
    std::vector<uint8_t> letterComp(all.comps.size() + 1, 0);
    for (const Component& c : all.comps) {
        // Hair lines along a sheet's edge would chain the blocks of neighbouring columns into one.
        const int cw = c.x1 - c.x0 + 1, ch = c.y1 - c.y0 + 1;
        letterComp[static_cast<size_t>(c.id)] =
            c.n >= minN && ch <= 4 * medH && cw <= 8 * medH && !hairLine(c, medH) &&
            (!sheets || onSheet[static_cast<size_t>(c.id)] >= kOnSheetShare * c.n);
    }
    InkMap lt(w, h);
    for (size_t i = 0; i < npx; ++i) lt.px[i] = letterComp[static_cast<size_t>(all.lab.px[i])];

    const int r = std::max(2, iround(1.3 * medH));
    const Labeling blocks = components(dilate(lt, r, r));
    std::vector<int64_t> mass(blocks.comps.size() + 1, 0);
    std::vector<int> letters(blocks.comps.size() + 1, 0);
    for (size_t i = 0; i < npx; ++i)
        if (lt.px[i]) ++mass[static_cast<size_t>(blocks.lab.px[i])];
    std::vector<int> atEdge(blocks.comps.size() + 1, 0);  // letters cut by the map's side
    const double cutMinN = kCutLetterArea * medH * medH;
    for (const Component& c : all.comps) {
        if (!letterComp[static_cast<size_t>(c.id)]) continue;
        const size_t first = static_cast<size_t>(c.y0) * static_cast<size_t>(w);
        // The component's first pixel in row order lies on its top row.
        for (int x = c.x0; x <= c.x1; ++x)
            if (all.lab.px[first + static_cast<size_t>(x)] == c.id) {
                const size_t b = static_cast<size_t>(blocks.lab.px[first + static_cast<size_t>(x)]);
                ++letters[b];
                atEdge[b] += c.n >= cutMinN && (c.x0 == 0 || c.y0 == 0 || c.x1 == w - 1 || c.y1 == h - 1);
                break;
            }
    }
    int64_t mx = 0;
    for (const Component& c : blocks.comps) mx = std::max(mx, mass[static_cast<size_t>(c.id)]);
    const double minArea = kMinPartAreaShare * static_cast<double>(w) * static_cast<double>(h);

    std::vector<const Component*> parts;
    for (const Component& c : blocks.comps) {
        const double m = static_cast<double>(mass[static_cast<size_t>(c.id)]);
        const double area = static_cast<double>(c.x1 - c.x0 + 1) * static_cast<double>(c.y1 - c.y0 + 1);
        if (m < kMinPartShareOfHeaviest * static_cast<double>(mx) ||
            letters[static_cast<size_t>(c.id)] < kMinPartLetters || area < minArea)
            continue;
        // Text cut by the frame is no parchment of its own: the side cuts its lines' letters. Specks at the
        // side do not count, and a whole sheet's text may come near it, as sheets lie close to a scan's edge.
        if (atEdge[static_cast<size_t>(c.id)] < kMinCutLetters) parts.push_back(&c);
    }
    if (parts.size() < 2) return std::nullopt;

    // The sheet each part's letters lie on (the one holding most of them), 0 without sheets.
    std::vector<int32_t> sheetOf(parts.size(), 0);
    if (sheets) {
        for (size_t p = 0; p < parts.size(); ++p) {
            const Component& c = *parts[p];
            std::vector<int> votes(sheetLab.comps.size() + 1, 0);
            for (int y = c.y0; y <= c.y1; ++y)
                for (int x = c.x0; x <= c.x1; ++x) {
                    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                    if (lt.px[i] && blocks.lab.px[i] == c.id)
                        ++votes[static_cast<size_t>(sheetLab.lab.px[i])];
                }
            votes[0] = 0;
            sheetOf[p] = static_cast<int32_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
        }
    }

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
            const int32_t own = sheetOf[static_cast<size_t>(owner[static_cast<size_t>(i)])];
            auto visit = [&](int32_t j) {
                // Never onto another sheet: the cut-out would carry a neighbour's edge and letters.
                const int32_t sj = sheets ? sheetLab.lab.px[static_cast<size_t>(j)] : 0;
                if (sj != 0 && own != 0 && sj != own) return;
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
