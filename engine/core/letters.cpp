// Letter-sized component filter, seam removal and the filled convex outline of a text block.
#include "core/letters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "core/morphology.h"

namespace velumo {

namespace {

constexpr int kDefaultLetterH = 20;  // letter height when too few letters to measure, px
constexpr int kMinLetterPx = 12;     // components of at least this many pixels are measured
constexpr size_t kMinLetters = 20;   // fewer measured components: leave the map as it is
constexpr int kMinKeepPx = 6;        // smaller components are specks
constexpr double kMaxLetterH = 3.5;  // taller components (in letter heights) are lines
constexpr double kMaxLetterW = 6.0;  // wider components (in letter heights) are lines
constexpr double kBlotFill = 0.8;    // a fuller component taller than kBlotH is a blot
constexpr double kBlotH = 0.8;
constexpr double kThinLineH = 0.3;  // at most this high and at least kThinLineW wide: a line
constexpr double kThinLineW = 1.5;
constexpr double kDashThin = 0.12;  // thinner than this and longer than kDashLong: a dash
constexpr double kDashLong = 0.3;
// Letters lower than this (px) may be drawn with strokes of a single pixel: their pieces are not told from
// a hair line by thickness (a strip of 7-pixel letters at full size fell apart).
constexpr int kHairMinLetterH = 12;

constexpr int kMinInkedRows = 10;       // fewer inked rows: no seam statistics
constexpr double kHiRowPct = 0.9;       // reference row count: this percentile of inked rows
constexpr double kGapRowShare = 0.2;    // gap rows hold less than this share of the reference
constexpr double kMinGapRows = 6.0;     // gap rows needed, in letter heights
constexpr double kSeamColShare = 0.12;  // a seam column shows ink in more of the gap rows
constexpr double kMaxSeamW = 0.8;       // wider runs of seam columns are text, in letter heights
constexpr int kMinSeamPadPx = 2;        // seam columns are widened by at least this
constexpr double kSeamPad = 0.1;        // or by this many letter heights
constexpr double kSeamShare = 0.6;      // components with more of their pixels on seams go

constexpr double kBoxPad = 0.04;       // margin around the box: this share of its longer side
constexpr int kBoxPadPx = 4;           // plus this
constexpr size_t kMinTextLetters = 5;  // fewer letters in the box: no outline
constexpr double kSpeckArea = 0.05;    // smaller than this share of the median area: speck
constexpr double kMaxTextH = 3.5;      // taller (letter heights): fold or edge
constexpr double kMaxTextBoxW = 0.5;   // wider than this share of the box and kMaxTextW: edge
constexpr double kMaxTextW = 8.0;
constexpr double kStainW = 2.5;  // wider (letter heights) and fuller than kStainFill: stain
constexpr double kStainFill = 0.6;
constexpr double kRoundBlotFill = 0.75;  // fuller and taller than kRoundBlotH: blot
constexpr double kRoundBlotH = 1.2;
constexpr double kCloseX = 1.6;  // closing radii, in letter heights
constexpr double kCloseY = 1.2;
constexpr double kMainMassShare = 0.15;  // closed parts smaller than this share of the largest go
constexpr double kSmallH = 1.2;          // small elements (tagin, dots), in letter heights
constexpr double kSmallW = 1.5;
constexpr double kNearX = 0.3;  // small elements count this close to the main mass
constexpr double kNearY = 0.8;

// A component whose darkest pixel lies within this share of the way from the ink's lightest level to its
// darkest holds no stroke: it is a grey field's noise cut by the limit.
constexpr double kFaintShare = 0.25;
constexpr double kInkLevelPct = 0.05;  // the ink's darkest level: this percentile of the ink's pixels
constexpr double kInkTopPct = 0.995;   // its lightest level, above a few stray pixels
constexpr int kMinFaintContrast = 24;  // grey levels between the two: less tells nothing apart

int medianOf(std::vector<int> v) {
    const size_t k = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

int heightOf(const Component& c) {
    return c.y1 - c.y0 + 1;
}
int widthOf(const Component& c) {
    return c.x1 - c.x0 + 1;
}
double fillOf(const Component& c) {
    return c.n / (static_cast<double>(heightOf(c)) * widthOf(c));
}

}  // namespace

LetterMap letterOnly(const InkMap& bin, bool noLines, std::optional<int> knownH) {
    const RunLabeling lab = componentRuns(bin);
    std::vector<int> heights;
    for (const Component& c : lab.comps) {
        if (c.n >= kMinLetterPx) heights.push_back(heightOf(c));
    }
    if (knownH)
        heights.assign(1, *knownH);
    else if (heights.size() < kMinLetters)
        return {bin, kDefaultLetterH, false};
    const int medH = medianOf(std::move(heights));

    std::vector<uint8_t> keep(lab.comps.size() + 1, 0);
    for (const Component& c : lab.comps) {
        const double ch = heightOf(c), cw = widthOf(c), fill = fillOf(c);
        const bool speck = c.n < kMinKeepPx;
        const bool longLine = ch > kMaxLetterH * medH || cw > kMaxLetterW * medH;
        const bool blot = fill > kBlotFill && ch > kBlotH * medH;
        const bool thinLine = ch <= kThinLineH * medH && cw >= kThinLineW * medH;
        const bool dash = std::min(cw, ch) < kDashThin * medH && std::max(cw, ch) > kDashLong * medH;
        // A sheet's edge on a dark cloth, kept as letters, drew a column's box out to it.
        const bool hair = medH >= kHairMinLetterH && hairLine(c, medH);
        keep[c.id] = !(speck || longLine || blot || thinLine || dash || hair);
    }
    LetterMap out{InkMap(bin.w, bin.h, 0), medH};
    for (const LabelRun& u : lab.runs) {
        if (!keep[u.id]) continue;
        uint8_t* row = out.bin.px.data() + static_cast<size_t>(u.y) * bin.w;
        std::fill(row + u.xs, row + u.xe + 1, 1);
    }
    if (!noLines) removeLines(out.bin, medH);
    return out;
}

void removeLines(InkMap& bin, int medH) {
    const int w = bin.w, h = bin.h;
    std::vector<int32_t> prof(static_cast<size_t>(std::max(h, 0)), 0);
    std::vector<int32_t> inked;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * w;
        int32_t n = 0;
        for (int x = 0; x < w; ++x) n += row[x] != 0;
        prof[y] = n;
        if (n > 0) inked.push_back(n);
    }
    if (inked.size() < kMinInkedRows) return;
    std::sort(inked.begin(), inked.end());
    const double hi = inked[static_cast<size_t>(std::floor(kHiRowPct * static_cast<double>(inked.size())))];

    // Columns where ink shows in the gaps between lines, a column's neighbours included.
    std::vector<int32_t> g(static_cast<size_t>(std::max(w, 0)), 0);
    int gapRows = 0;
    for (int y = 0; y < h; ++y) {
        if (prof[y] >= kGapRowShare * hi) continue;
        ++gapRows;
        if (prof[y] == 0) continue;
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * w;
        for (int x = 1; x < w - 1; ++x) g[x] += (row[x - 1] | row[x] | row[x + 1]) != 0;
    }
    if (gapRows < kMinGapRows * medH) return;

    std::vector<uint8_t> bad(static_cast<size_t>(std::max(w, 0)), 0);
    const int pad = std::max(kMinSeamPadPx, iround(kSeamPad * medH));
    bool anyBad = false;
    auto candidate = [&](int x) { return g[x] > kSeamColShare * gapRows; };
    for (int x = 0; x < w;) {
        if (!candidate(x)) {
            ++x;
            continue;
        }
        int e = x;
        while (e + 1 < w && candidate(e + 1)) ++e;
        if (e - x + 1 <= kMaxSeamW * medH) {
            std::fill(bad.begin() + std::max(0, x - pad), bad.begin() + std::min(w - 1, e + pad) + 1, 1);
            anyBad = true;
        }
        x = e + 1;
    }
    if (!anyBad) return;

    const RunLabeling lab = componentRuns(bin);
    std::vector<int32_t> badBefore(static_cast<size_t>(w) + 1, 0);  // seam columns left of x
    for (int x = 0; x < w; ++x) badBefore[x + 1] = badBefore[x] + bad[x];
    std::vector<int32_t> onBad(lab.comps.size() + 1, 0);
    for (const LabelRun& u : lab.runs) onBad[u.id] += badBefore[u.xe + 1] - badBefore[u.xs];
    std::vector<uint8_t> clear(lab.comps.size() + 1, 0);
    for (const Component& c : lab.comps) clear[c.id] = onBad[c.id] > kSeamShare * c.n;
    for (const LabelRun& u : lab.runs) {
        if (!clear[u.id]) continue;
        uint8_t* row = bin.px.data() + static_cast<size_t>(u.y) * w;
        std::fill(row + u.xs, row + u.xe + 1, 0);
    }
}

std::optional<TextMask> textMask(const InkMap& bin, const Box& box) {
    const int bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    const int pad = iround(kBoxPad * std::max(bw, bh)) + kBoxPadPx;
    const Box r{std::max(0, box.x0 - pad), std::max(0, box.y0 - pad), std::min(bin.w, box.x1 + pad),
                std::min(bin.h, box.y1 + pad)};
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
    const Labeling lab = components(bin, r);
    const int rw = lab.rw, rh = lab.rh;

    std::vector<uint8_t> inBox(lab.comps.size() + 1, 0);
    std::vector<int> heights, areas;
    for (const Component& c : lab.comps) {
        const double cx = (c.x0 + c.x1) / 2.0 + r.x0, cy = (c.y0 + c.y1) / 2.0 + r.y0;
        inBox[c.id] = box.x0 <= cx && cx <= box.x1 && box.y0 <= cy && cy <= box.y1;
        if (inBox[c.id] && c.n >= kMinLetterPx) {
            heights.push_back(heightOf(c));
            areas.push_back(c.n);
        }
    }
    if (heights.size() < kMinTextLetters) return std::nullopt;
    const int medH = medianOf(std::move(heights));
    const int medA = medianOf(std::move(areas));

    std::vector<uint8_t> kept(lab.comps.size() + 1, 0), small(lab.comps.size() + 1, 0);
    size_t nKept = 0;
    for (const Component& c : lab.comps) {
        const double ch = heightOf(c), cw = widthOf(c), fill = fillOf(c);
        small[c.id] = ch <= kSmallH * medH && cw <= kSmallW * medH;
        if (!inBox[c.id]) continue;
        const bool speck = c.n < kSpeckArea * medA;
        const bool line = ch > kMaxTextH * medH || cw > std::max(kMaxTextBoxW * bw, kMaxTextW * medH);
        const bool stain = cw > kStainW * medH && fill > kStainFill;
        const bool blot = fill > kRoundBlotFill && ch > kRoundBlotH * medH;
        kept[c.id] = !(speck || line || stain || blot);
        nKept += kept[c.id];
    }
    if (nKept < kMinTextLetters) return std::nullopt;

    InkMap m(rw, rh, 0);
    for (size_t i = 0; i < m.px.size(); ++i) m.px[i] = kept[lab.lab.px[i]];
    const int rx = iround(kCloseX * medH), ry = iround(kCloseY * medH);
    InkMap closed = fillHoles(erode(dilate(m, rx, ry), rx, ry));

    // Main mass: separate spots of the closed mask fall away.
    const Labeling parts = components(closed);
    int big = 0;
    for (const Component& c : parts.comps) big = std::max(big, c.n);
    std::vector<uint8_t> main(parts.comps.size() + 1, 0);
    for (const Component& c : parts.comps) main[c.id] = c.n >= kMainMassShare * big;
    for (size_t i = 0; i < closed.px.size(); ++i) closed.px[i] = main[parts.lab.px[i]];
    const InkMap near = dilate(closed, iround(kNearX * medH), iround(kNearY * medH));

    // Spans of the rows, in pixel-edge coordinates: their corners make the hull.
    std::vector<Point> pts;
    int minL = rw, maxR = -1, firstY = -1, lastY = -1;
    for (int y = 0; y < rh; ++y) {
        const size_t base = static_cast<size_t>(y) * rw;
        int l = -1, rr = -1;
        for (int x = 0; x < rw; ++x) {
            const int32_t id = lab.lab.px[base + x];
            if (id == 0) continue;
            if ((closed.px[base + x] && kept[id]) || (near.px[base + x] && small[id])) {
                if (l < 0) l = x;
                rr = x;
            }
        }
        if (l < 0) continue;
        pts.insert(pts.end(), {{double(l), double(y)},
                               {double(rr + 1), double(y)},
                               {double(l), double(y + 1)},
                               {double(rr + 1), double(y + 1)}});
        minL = std::min(minL, l);
        maxR = std::max(maxR, rr);
        if (firstY < 0) firstY = y;
        lastY = y;
    }
    if (pts.empty()) return std::nullopt;

    TextMask out;
    out.mask.data = InkMap(rw, rh, 0);
    fillPolygon(out.mask.data, convexHull(pts));
    out.mask.x = r.x0;
    out.mask.y = r.y0;
    out.box = Box{minL + r.x0, firstY + r.y0, maxR + 1 + r.x0, lastY + 1 + r.y0};
    out.medH = medH;
    return out;
}

void clearFaint(InkMap& bin, const GrayMap& gray, const Box& box) {
    if (gray.w != bin.w || gray.h != bin.h) return;
    const Box r{std::max(0, box.x0), std::max(0, box.y0), std::min(bin.w, box.x1), std::min(bin.h, box.y1)};
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
    const RunLabeling lab = componentRuns(bin, r);
    std::vector<uint8_t> darkest(lab.comps.size() + 1, 255);
    std::array<int64_t, 256> hist{};
    int64_t total = 0;
    for (const LabelRun& u : lab.runs) {
        const uint8_t* g = gray.px.data() + static_cast<size_t>(u.y + r.y0) * gray.w + r.x0;
        uint8_t& d = darkest[static_cast<size_t>(u.id)];
        for (int x = u.xs; x <= u.xe; ++x) {
            d = std::min(d, g[x]);
            ++hist[g[x]];
        }
        total += u.xe - u.xs + 1;
    }
    if (total == 0) return;
    auto level = [&](double share) {
        const auto want = static_cast<int64_t>(std::ceil(share * static_cast<double>(total)));
        int v = 0;
        for (int64_t acc = hist[0]; v < 255 && acc < want;) acc += hist[static_cast<size_t>(++v)];
        return v;
    };
    const int ink = level(kInkLevelPct), top = level(kInkTopPct);
    if (top - ink < kMinFaintContrast) return;
    const double faint = top - kFaintShare * (top - ink);
    for (const LabelRun& u : lab.runs)
        if (darkest[static_cast<size_t>(u.id)] > faint)
            std::fill_n(bin.px.data() + static_cast<size_t>(u.y + r.y0) * bin.w + r.x0 + u.xs,
                        u.xe - u.xs + 1, uint8_t{0});
}

}  // namespace velumo
