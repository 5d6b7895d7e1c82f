// Otsu and adaptive thresholds, the dark limit, the block-level sheet mask and the ink map.
#include "core/binarize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "common/numeric.h"
#include "common/simd.h"
#include "core/morphology.h"

namespace velumo {

namespace {

constexpr double kInkBelowMean = 18.0;        // brightness levels an ink pixel lies under its window mean
constexpr double kInkWindowRatio = 0.8;       // adaptive threshold: ink is below this share of the mean
constexpr int kMinInkRadiusPx = 15;           // smallest adaptive window radius
constexpr double kInkRadiusDiv = 40.0;        // radius = longer side / this
constexpr int kMinBlockPx = 8;                // smallest sheet-mask block
constexpr double kBlockDiv = 120.0;           // block side = longer side / this
constexpr double kBlockLightPct = 0.7;        // block brightness level: this percentile
constexpr double kBlockSatPct = 0.5;          // block saturation level: the median
constexpr double kMinClassGap = 40.0;         // class means must lie this many levels apart
constexpr double kMinClassShare = 0.01;       // the smaller class holds at least this share of blocks
constexpr double kCentreFrom = 0.25;          // centre blocks: this share of the grid …
constexpr double kCentreTo = 0.75;            // … up to, not including, this share, in each direction
constexpr double kSheetLightShare = 0.7;      // centre blocks light, at least: the sheet is light
constexpr double kSheetDarkShare = 0.3;       // centre blocks light, at most: the sheet is dark
constexpr double kKeepSheetShare = 0.08;      // multi: keep sheets with this share of the largest
constexpr double kDarkLimitInkPct = 0.02;     // ink level: this percentile
constexpr double kDarkLimitMedPct = 0.5;      // background level: the median
constexpr double kDarkLimitWay = 0.55;        // dark limit: this share of the way from ink to background
constexpr double kMinSheetSamplePx = 1000.0;  // fewer sheet pixels: threshold over the whole map
constexpr double kMaxSheetSampleShare = 0.9;  // more of the frame: threshold over the whole map
// Share of the sheet's inner pixels at or below the ink limit under which the limit missed the ink.
constexpr double kMinSheetInkShare = 0.05;
constexpr int kInnerSampleStep = 4;  // pixels: the inner blocks' levels are sampled this far apart
// The smaller class of a saturation split holds at least this share of blocks: a pale class far from the
// coloured one is a sheet even when small (a strip photographed from afar on cloth).
constexpr double kMinSatClassShare = 0.004;
// A sheet with fewer inner blocks than this share of its blocks is a narrow strip, mostly edge.
constexpr double kMostlyEdgeShare = 0.5;

using Histogram = std::array<double, 256>;

// Pixels tested together against the brightness limit of ink.
constexpr int kSpan = 16;
using ByteSpan = uint8_t __attribute__((vector_size(kSpan)));

// How many values of each level were added; with weights (0 or 1 each) only those weighing 1. Four
// interleaved tables, so that runs of one level do not wait on each other's increments.
struct LevelCounts {
    std::array<std::array<uint32_t, 256>, 4> part{};

    void add(const uint8_t* v, size_t n, const uint8_t* weights = nullptr) {
        size_t i = 0;
        if (weights) {
            for (; i + 4 <= n; i += 4)
                for (size_t j = 0; j < 4; ++j) part[j][v[i + j]] += weights[i + j];
            for (; i < n; ++i) part[0][v[i]] += weights[i];
        } else {
            for (; i + 4 <= n; i += 4)
                for (size_t j = 0; j < 4; ++j) ++part[j][v[i + j]];
            for (; i < n; ++i) ++part[0][v[i]];
        }
    }
    Histogram total() const {
        Histogram h{};
        for (int t = 0; t < 256; ++t) h[t] = part[0][t] + part[1][t] + part[2][t] + part[3][t];
        return h;
    }
};

Histogram histogramOf(std::span<const uint8_t> v) {
    LevelCounts c;
    c.add(v.data(), v.size());
    return c.total();
}

int otsuOf(const Histogram& hist) {
    double n = 0, s = 0;
    for (int t = 0; t < 256; ++t) {
        n += hist[t];
        s += t * hist[t];
    }
    double best = 0, wB = 0, sB = 0;
    int thr = 128;
    for (int t = 0; t < 256; ++t) {
        wB += hist[t];
        if (wB == 0) continue;
        const double wF = n - wB;
        if (wF == 0) break;
        sB += t * hist[t];
        const double mB = sB / wB, mF = (s - sB) / wF;
        const double v = wB * wF * (mB - mF) * (mB - mF);
        if (v > best) {
            best = v;
            thr = t;
        }
    }
    return thr;
}

// Smallest value whose cumulative count reaches share·n.
int percentileOf(const Histogram& hist, double n, double share) {
    const double need = share * n;
    double cum = 0;
    for (int t = 0; t < 256; ++t) {
        cum += hist[t];
        if (cum >= need) return t;
    }
    return 255;
}

int darkLimitOf(const Histogram& hist) {
    double n = 0;
    for (double c : hist) n += c;
    if (n == 0) return 0;
    const int med = percentileOf(hist, n, kDarkLimitMedPct);
    const int ink = percentileOf(hist, n, kDarkLimitInkPct);
    return iround(ink + (med - ink) * kDarkLimitWay);
}

// The brightness at or below which ink lies: the lower of the Otsu threshold and the dark limit.
int inkLimitOf(const Histogram& hist) {
    return std::min(otsuOf(hist), darkLimitOf(hist));
}

// Otsu split of block levels; the threshold when both classes are present, far enough apart and
// neither negligible.
std::optional<int> splitLevels(const std::vector<uint8_t>& lev, double minShare) {
    const int t = otsu(lev);
    double nD = 0, nL = 0, sD = 0, sL = 0;
    for (uint8_t v : lev) {
        if (v > t) {
            ++nL;
            sL += v;
        } else {
            ++nD;
            sD += v;
        }
    }
    if (nD == 0 || nL == 0) return std::nullopt;
    if (sL / nL - sD / nD < kMinClassGap) return std::nullopt;
    if (std::min(nD, nL) < minShare * static_cast<double>(lev.size())) return std::nullopt;
    return t;
}

// The value that "smallest v whose cumulative count reaches share·n" picks: the k-th smallest sample,
// k = ceil(share·n) − 1, found by eight counts instead of sorting each block. The samples are followed by
// 255s up to a whole number of 16-byte vectors (no value lies below 255 at any threshold counted, so
// the padding counts nothing and no scalar tail is needed).
uint8_t levelOf(std::span<const uint8_t> samples, double share) {
    const double need = share * static_cast<double>(samples.size());
    const uint32_t k = static_cast<uint32_t>(std::max(1.0, std::ceil(need))) - 1;
    // The k-th smallest is the largest t with at most k samples below t, built bit by bit from the top;
    // each count compares sixteen samples at a time (byte lanes add up at most 255 vectors at once).
    const uint8_t* v = samples.data();
    const size_t vectors = (samples.size() + 15) / 16;
    constexpr size_t kMaxLaneSum = 255;
    auto below = [&](uint8_t t) {
        const simd::Uint8x16 tv = simd::Uint8x16{} + t;
        uint32_t count = 0;
        for (size_t i = 0; i < vectors;) {
            simd::Uint8x16 acc{};
            for (const size_t end = std::min(vectors, i + kMaxLaneSum); i < end; ++i) {
                simd::Uint8x16 x;
                std::memcpy(&x, v + i * 16, sizeof x);
                acc -= reinterpret_cast<simd::Uint8x16>(x < tv);
            }
            count += simd::sumBytes(acc);
        }
        return count;
    };
    uint8_t level = 0;
    for (int bit = 128; bit > 0; bit >>= 1)
        if (below(static_cast<uint8_t>(level | bit)) <= k) level = static_cast<uint8_t>(level | bit);
    return level;
}

// Bytes 0, 2, …, 30 of from into to[0 .. 16).
void evenBytes(const uint8_t* from, uint8_t* to) {
    using Bytes32 = uint8_t __attribute__((vector_size(2 * kSpan)));
    Bytes32 v;
    std::memcpy(&v, from, sizeof v);
    const ByteSpan even =
        __builtin_shufflevector(v, v, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    std::memcpy(to, &even, sizeof even);
}

// Row of pixels (w of them) lying in block row by of a block mask of b × b blocks.
void expandRow(const InkMap& blocks, int b, int by, int w, uint8_t* line) {
    const uint8_t* brow = blocks.px.data() + static_cast<size_t>(by) * blocks.w;
    for (int bx = 0, x = 0; x < w; ++bx) {
        const int end = std::min(w, x + b);
        std::fill(line + x, line + end, static_cast<uint8_t>(bx < blocks.w && brow[bx] ? 1 : 0));
        x = end;
    }
}

// Pixel map whose pixel (x, y) holds block (x / b, y / b) of the block mask: each row of blocks is
// expanded once and copied to its b rows.
InkMap expandBlocks(const InkMap& blocks, int b, int w, int h) {
    InkMap out(w, h, Uninit{});  // every row is written
    for (int by = 0; by * b < h; ++by) {
        uint8_t* first = out.px.data() + static_cast<size_t>(by) * b * w;
        expandRow(blocks, b, by, w, first);
        for (int y = by * b + 1; y < std::min(h, by * b + b); ++y)
            std::copy(first, first + w, out.px.begin() + static_cast<ptrdiff_t>(y) * w);
    }
    return out;
}

// The ink test of adaptiveBin for a pixel of brightness v whose window of n pixels sums to sum.
bool inkInWindow(uint64_t sum, uint64_t n, int v, double k) {
    const double m = static_cast<double>(sum) / static_cast<double>(n);
    return v < m * k && m - v > kInkBelowMean;
}

// For windows of n pixels: the least window sum at which a pixel of each brightness is ink
// (kNeverInk when none is). With k > 0 both parts of the test only turn true as the sum grows, so the
// per-pixel test becomes one comparison with exactly the arithmetic of inkInWindow.
constexpr uint64_t kNeverInk = ~uint64_t{0};
std::array<uint64_t, 256> inkSumTable(uint64_t n, double k) {
    std::array<uint64_t, 256> t{};
    const uint64_t top = n * 255u;
    for (int v = 0; v < 256; ++v) {
        if (!inkInWindow(top, n, v, k)) {
            t[static_cast<size_t>(v)] = kNeverInk;
            continue;
        }
        // The real-valued bound, then a walk over the few sums that rounding may move it by.
        const double guess = static_cast<double>(n) * std::max(v / k, v + kInkBelowMean);
        uint64_t s = static_cast<uint64_t>(std::clamp(guess, 0.0, static_cast<double>(top)));
        while (s < top && !inkInWindow(s, n, v, k)) ++s;
        while (s > 0 && inkInWindow(s - 1, n, v, k)) --s;
        t[static_cast<size_t>(v)] = s;
    }
    return t;
}

// Whether any of the n pixels is on the sheet (1 in sheet) and no lighter than t; sixteen at a time.
bool anyInkable(const uint8_t* v, const uint8_t* sheet, size_t n, uint8_t t) {
    size_t i = 0;
    for (; i + kSpan <= n; i += kSpan) {
        ByteSpan x, on;
        std::memcpy(&x, v + i, sizeof x);
        std::memcpy(&on, sheet + i, sizeof on);
        const ByteSpan hit = (x <= t) & (on != 0);
        uint64_t any[2];
        std::memcpy(any, &hit, sizeof any);
        if ((any[0] | any[1]) != 0) return true;
    }
    for (; i < n; ++i)
        if (v[i] <= t && sheet[i] != 0) return true;
    return false;
}

// adaptiveBin with window sums in Acc: column sums over the window's rows slide down the map, a row
// prefix of them gives each window's sum (the same integers a summed-area table would). Wrapping
// unsigned arithmetic keeps the differences exact while every window sum fits Acc. With a sheet mask
// (blocks of b × b pixels) pixels off the sheet are never ink, and rows without a pixel that can be
// need no window sums.
template <class Acc>
void adaptiveRows(const GrayMap& gray, int r, double k, uint8_t darkMax, const InkMap* blocks, int b,
                  InkMap& out) {
    const int w = gray.w, h = gray.h;
    std::vector<uint8_t> sheet(static_cast<size_t>(w), 1);
    std::vector<Acc> col(static_cast<size_t>(w), 0);
    std::vector<Acc> pre(static_cast<size_t>(w) + 1, 0);
    auto addRow = [&](int y, bool add) {
        const uint8_t* g = gray.px.data() + static_cast<size_t>(y) * w;
        if (add) {
            for (int x = 0; x < w; ++x) col[x] += g[x];
        } else {
            for (int x = 0; x < w; ++x) col[x] -= g[x];
        }
    };
    // Pixels whose window is not cut by the left or right side: x in [r, w − r).
    const int in0 = std::min(r, w), in1 = std::max(in0, w - r);
    const bool tabled = k > 0;
    std::array<uint64_t, 256> table{};
    uint64_t tableN = 0;
    for (int y = 0; y < std::min(h, r); ++y) addRow(y, true);
    for (int y = 0; y < h; ++y) {
        if (y + r < h && y - r - 1 >= 0) {
            // The row entering the window and the row leaving it in one pass.
            const uint8_t* in = gray.px.data() + static_cast<size_t>(y + r) * w;
            const uint8_t* gone = gray.px.data() + static_cast<size_t>(y - r - 1) * w;
            for (int x = 0; x < w; ++x) col[x] += static_cast<Acc>(in[x]) - static_cast<Acc>(gone[x]);
        } else {
            if (y + r < h) addRow(y + r, true);
            if (y - r - 1 >= 0) addRow(y - r - 1, false);
        }
        const int rows = std::min(h, y + r + 1) - std::max(0, y - r);
        const uint8_t* g = gray.px.data() + static_cast<size_t>(y) * w;
        uint8_t* o = out.px.data() + static_cast<size_t>(y) * w;
        const uint8_t* on = sheet.data();
        if (blocks) {
            if (y % b == 0) expandRow(*blocks, b, y / b, w, sheet.data());
            if (!anyInkable(g, on, static_cast<size_t>(w), darkMax)) {
                std::memset(o, 0, static_cast<size_t>(w));
                continue;
            }
        }
        Acc run = 0;
        int x0 = 0;
        if constexpr (std::is_same_v<Acc, uint32_t>) {
            // Four at a time: the sums within a vector by two shifted additions, then the carry.
            using V = simd::Uint32x4;
            const V zero{};
            V carry{};
            for (; x0 + 4 <= w; x0 += 4) {
                V v;
                std::memcpy(&v, col.data() + x0, sizeof v);
                v += __builtin_shufflevector(v, zero, 4, 0, 1, 2);
                v += __builtin_shufflevector(v, zero, 4, 5, 0, 1);
                const V before = __builtin_shufflevector(v, zero, 4, 0, 1, 2) + carry;
                std::memcpy(pre.data() + x0, &before, sizeof before);
                carry += __builtin_shufflevector(v, v, 3, 3, 3, 3);
            }
            run = carry[0];
        }
        for (int x = x0; x < w; ++x) {
            pre[x] = run;
            run += col[x];
        }
        pre[w] = run;
        auto direct = [&](int x) {
            const int lo = std::max(0, x - r), hi = std::min(w, x + r + 1);
            const Acc sum = pre[hi] - pre[lo];
            o[x] = on[x] != 0 && g[x] <= darkMax &&
                           inkInWindow(sum, static_cast<uint64_t>(hi - lo) * rows, g[x], k)
                       ? 1
                       : 0;
        };
        for (int x = 0; x < in0; ++x) direct(x);
        if (tabled) {
            const uint64_t n = static_cast<uint64_t>(2 * r + 1) * rows;
            if (n != tableN) {
                table = inkSumTable(n, k);
                for (int v = darkMax + 1; v < 256; ++v) table[static_cast<size_t>(v)] = kNeverInk;
                tableN = n;
            }
            int x = in0;
            while (x < in1) {
                // Most of a page is lighter than any ink: sixteen such pixels at a time.
                if (x + kSpan <= in1) {
                    ByteSpan v, sv;
                    std::memcpy(&v, g + x, sizeof v);
                    std::memcpy(&sv, on + x, sizeof sv);
                    const ByteSpan dark = (v <= darkMax) & (sv != 0);
                    uint64_t any[2];
                    std::memcpy(any, &dark, sizeof any);
                    if ((any[0] | any[1]) == 0) {
                        std::memset(o + x, 0, kSpan);
                        x += kSpan;
                        continue;
                    }
                }
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
                for (const int end = std::min(in1, x + kSpan); x < end; ++x) {
                    const Acc sum = pre[x + r + 1] - pre[x - r];
                    o[x] = static_cast<uint8_t>(sum >= table[g[x]] ? on[x] : 0);
                }
            }
        } else {
            for (int x = in0; x < in1; ++x) direct(x);
        }
        for (int x = in1; x < w; ++x) direct(x);
    }
}

// adaptiveBin of the pixels no brighter than darkMax (the others are never ink), and with a sheet mask
// of b × b blocks only of those on the sheet.
InkMap adaptiveBinBelow(const GrayMap& gray, int r, double k, uint8_t darkMax, const InkMap* blocks = nullptr,
                        int b = 1) {
    const int w = gray.w, h = gray.h;
    InkMap out(w, h, Uninit{});  // every pixel is tested
    if (w <= 0 || h <= 0) return out;
    r = std::clamp(r, 0, std::max(w, h));
    // Window sums fit 32 bits unless the map holds more than 2^32 / 255 pixels.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 255u < (uint64_t{1} << 32))
        adaptiveRows<uint32_t>(gray, r, k, darkMax, blocks, b, out);
    else
        adaptiveRows<uint64_t>(gray, r, k, darkMax, blocks, b, out);
    return out;
}

}  // namespace

int otsu(std::span<const uint8_t> gray) {
    return otsuOf(histogramOf(gray));
}

int darkLimit(std::span<const uint8_t> gray) {
    return darkLimitOf(histogramOf(gray));
}

int inkLimit(std::span<const uint8_t> gray) {
    return inkLimitOf(histogramOf(gray));
}

InkMap adaptiveBin(const GrayMap& gray, int r, double k) {
    return adaptiveBinBelow(gray, r, k, 255);
}

namespace {

// The sheet as blocks of b × b pixels: blocks (1 = sheet), and with a saturation split its threshold and
// band, the sheet's blocks along its border.
struct SheetBlocks {
    int b = 1;
    bool found = false;
    InkMap blocks;
    std::optional<int> satT;
    std::optional<InkMap> band;
    // The blocks wholly inside the sheet: the border blocks, part table, and the margin the mask is
    // grown by left out.
    InkMap inner;
};

SheetBlocks sheetBlocks(const GrayMap& gray, const SatMap* sat, bool multi) {
    const int w = gray.w, h = gray.h;
    if (sat && (sat->w != w || sat->h != h)) {
        throw std::invalid_argument("paperMask: the saturation map's size differs from the brightness map's");
    }
    // Nothing separated: the whole frame is the sheet.
    auto wholeFrame = [] { return SheetBlocks{}; };
    if (w <= 0 || h <= 0) return wholeFrame();

    const int b = std::max(kMinBlockPx, iround(std::max(w, h) / kBlockDiv));
    const int bw = (w + b - 1) / b, bh = (h + b - 1) / b;
    const size_t nb = static_cast<size_t>(bw) * bh;
    std::vector<uint8_t> lev(nb), satLev(sat ? nb : 0);
    const size_t maxSamples = static_cast<size_t>((b + 1) / 2) * ((b + 1) / 2);
    // Room for levelOf's padding of 255s after the samples.
    std::vector<uint8_t> gs(maxSamples + 16), ss(maxSamples + 16);
    // Every second pixel of block (bx, by) in each direction, from its top-left pixel, into gs (and ss).
    auto sampleBlock = [&](int bx, int by, bool withSat) {
        size_t n = 0;
        const int xEnd = std::min(w, bx * b + b), yEnd = std::min(h, by * b + b);
        const int x0 = bx * b;
        const size_t perRow = static_cast<size_t>(xEnd - x0 + 1) / 2;
        for (int y = by * b; y < yEnd; y += 2) {
            const uint8_t* g = gray.px.data() + static_cast<size_t>(y) * w;
            const uint8_t* sr = withSat ? sat->px.data() + static_cast<size_t>(y) * w : nullptr;
            // Up to sixteen even pixels from one 32-byte read where it stays inside the map; what is
            // written past them is overwritten by the next row or levelOf's padding.
            if (perRow <= kSpan && static_cast<size_t>(y) * w + x0 + 2 * kSpan <= gray.px.size()) {
                evenBytes(g + x0, gs.data() + n);
                if (sr) evenBytes(sr + x0, ss.data() + n);
                n += perRow;
                continue;
            }
            for (int x = x0; x < xEnd; x += 2, ++n) {
                gs[n] = g[x];
                if (sr) ss[n] = sr[x];
            }
        }
        return n;
    };
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            const size_t n = sampleBlock(bx, by, sat != nullptr);
            std::fill_n(gs.begin() + static_cast<ptrdiff_t>(n), 16, uint8_t{255});
            if (sat) std::fill_n(ss.begin() + static_cast<ptrdiff_t>(n), 16, uint8_t{255});
            const size_t i = static_cast<size_t>(by) * bw + bx;
            lev[i] = levelOf(std::span(gs.data(), n), kBlockLightPct);
            if (sat) satLev[i] = levelOf(std::span(ss.data(), n), kBlockSatPct);
        }
    }

    // Deciding split: saturation when it separates (the sheet is the paler class), else brightness
    // with the sheet on the side that fills the centre of the frame.
    std::optional<int> satT = sat ? splitLevels(satLev, kMinSatClassShare) : std::nullopt;
    std::optional<int> brightT;
    bool sheetLight = false;
    if (!satT) {
        brightT = splitLevels(lev, kMinClassShare);
        if (brightT) {
            int centre = 0, centreLight = 0;
            for (int by = 0; by < bh; ++by) {
                if (by < kCentreFrom * bh || by >= kCentreTo * bh) continue;
                for (int bx = 0; bx < bw; ++bx) {
                    if (bx < kCentreFrom * bw || bx >= kCentreTo * bw) continue;
                    ++centre;
                    if (lev[static_cast<size_t>(by) * bw + bx] > *brightT) ++centreLight;
                }
            }
            const double f = centre ? static_cast<double>(centreLight) / centre : 0.5;
            if (f >= kSheetLightShare) {
                sheetLight = true;
            } else if (f > kSheetDarkShare) {
                // Undecided centre, as when several sheets lie on a black scanner lid with lid between
                // them: the light class is still the sheet when the dark class is as dark as ink, for
                // then it cannot be parchment. The light blocks' sampled pixels hold the letters, which
                // their 70th-percentile levels never show, so their ink limit says what ink is.
                Histogram lightHist{};
                double darkSum = 0, darkN = 0;
                for (int by = 0; by < bh; ++by) {
                    for (int bx = 0; bx < bw; ++bx) {
                        const uint8_t l = lev[static_cast<size_t>(by) * bw + bx];
                        if (l <= *brightT) {
                            darkSum += l;
                            ++darkN;
                            continue;
                        }
                        const size_t n = sampleBlock(bx, by, false);
                        for (size_t k = 0; k < n; ++k) ++lightHist[gs[k]];
                    }
                }
                if (darkSum / darkN <= inkLimitOf(lightHist)) {
                    sheetLight = true;
                } else {
                    brightT.reset();
                }
            }
        }
    }
    if (!satT && !brightT) return wholeFrame();

    InkMap blocks(bw, bh, 0);
    for (size_t i = 0; i < nb; ++i) {
        blocks.px[i] = satT ? (satLev[i] <= *satT) : sheetLight ? (lev[i] > *brightT) : (lev[i] <= *brightT);
    }
    const Labeling lab = components(blocks);
    if (lab.comps.empty()) return wholeFrame();
    int big = 0;
    for (const Component& c : lab.comps) {
        if (c.n > lab.comps[big].n) big = c.id - 1;
    }
    const double keepMin = kKeepSheetShare * lab.comps[big].n;
    std::vector<uint8_t> keep(lab.comps.size() + 1, 0);
    for (const Component& c : lab.comps) keep[c.id] = multi ? (c.n >= keepMin) : (c.id == big + 1);
    for (size_t i = 0; i < nb; ++i) blocks.px[i] = keep[lab.lab.px[i]];
    blocks = fillHoles(blocks);

    SheetBlocks sb;
    sb.inner = erode(blocks, 1, 1);
    blocks = dilate(blocks, 1, 1);
    sb.b = b;
    sb.found = true;
    if (satT) {
        sb.satT = satT;
        InkMap outside(bw, bh);
        for (size_t i = 0; i < nb; ++i) outside.px[i] = static_cast<uint8_t>(1 - blocks.px[i]);
        InkMap band = dilate(outside, 2, 2);
        for (size_t i = 0; i < nb; ++i) band.px[i] &= blocks.px[i];
        sb.band = std::move(band);
    }
    sb.blocks = std::move(blocks);
    return sb;
}

}  // namespace

PaperMask paperMask(const GrayMap& gray, const SatMap* sat, bool multi) {
    const int w = gray.w, h = gray.h;
    SheetBlocks sb = sheetBlocks(gray, sat, multi);
    PaperMask pm;
    if (!sb.found) {
        pm.mask = InkMap(w, h, 1);  // nothing separated: the whole frame is the sheet
        return pm;
    }
    pm.mask = expandBlocks(sb.blocks, sb.b, w, h);
    pm.found = true;
    pm.satT = sb.satT;
    if (sb.band) pm.edge = expandBlocks(*sb.band, sb.b, w, h);
    return pm;
}

InkMap inkOf(const GrayMap& gray, const SatMap* sat, bool multi, bool whole) {
    const int w = gray.w, h = gray.h;
    const int r = std::max(kMinInkRadiusPx, iround(std::max(w, h) / kInkRadiusDiv));
    const uint8_t* g = gray.px.data();
    const size_t rowLen = static_cast<size_t>(std::max(0, w));

    // The sheet stays in blocks: each row of pixels reads its block row, expanded once per b rows.
    std::optional<SheetBlocks> sb;
    if (!whole) {
        sb = sheetBlocks(gray, sat, multi);
        if (!sb->found) sb.reset();  // nothing separated: the whole frame is the sheet
    }
    std::vector<uint8_t> line(rowLen), edgeLine(rowLen);
    auto sheetRow = [&](int y) {
        if (y % sb->b != 0) return;
        expandRow(sb->blocks, sb->b, y / sb->b, w, line.data());
        if (sb->band) expandRow(*sb->band, sb->b, y / sb->b, w, edgeLine.data());
    };

    // The ink limit first (over the sheet's pixels when the sheet is told from the table), so that the
    // adaptive test runs only where a pixel can still be ink.
    Histogram hist{}, innerHist{};
    bool sheetSample = false;
    if (sb) {
        LevelCounts counts;
        std::vector<uint8_t> innerLine(rowLen), sampleLine(rowLen);
        // A narrow strip is mostly edge, and the table in its margin would be the darker class and put the
        // limit under the letters: its sample holds only the pixels that can be ink, as the mask below has
        // them (at the sheet's edge, coloured pixels are table).
        size_t sheetN = 0, innerN = 0;
        for (uint8_t v : sb->blocks.px) sheetN += v;
        for (uint8_t v : sb->inner.px) innerN += v;
        const bool edgeSample =
            sat && sb->band && sb->satT && innerN < kMostlyEdgeShare * static_cast<double>(sheetN);
        const uint8_t satLim = static_cast<uint8_t>(std::clamp(sb->satT.value_or(0), 0, 255));
        for (int y = 0; y < h; ++y) {
            sheetRow(y);
            const uint8_t* row = g + static_cast<size_t>(y) * rowLen;
            if (edgeSample) {
                const uint8_t* s = sat->px.data() + static_cast<size_t>(y) * rowLen;
                for (size_t x = 0; x < rowLen; ++x)
                    sampleLine[x] = line[x] & static_cast<uint8_t>((edgeLine[x] == 0) | (s[x] <= satLim));
                counts.add(row, rowLen, sampleLine.data());
            } else {
                counts.add(row, rowLen, line.data());
            }
            // The inner blocks' levels only test the limit: a sparse sample suffices.
            if (y % kInnerSampleStep != 0) continue;
            if (y % sb->b < kInnerSampleStep) expandRow(sb->inner, sb->b, y / sb->b, w, innerLine.data());
            for (size_t x = 0; x < rowLen; x += kInnerSampleStep) innerHist[row[x]] += innerLine[x];
        }
        hist = counts.total();
        double onSheet = 0;
        for (double c : hist) onSheet += c;
        // A table in the sample would shift the threshold: count the sheet's pixels only.
        sheetSample = onSheet > kMinSheetSamplePx && onSheet < kMaxSheetSampleShare * w * h;
    }
    if (!sheetSample) hist = histogramOf(gray.px);
    int dark = inkLimitOf(hist);
    if (sheetSample) {
        // The sheet's mask reaches a block beyond it, so a dark table or cloth in that margin can be
        // the darker class. Where hardly any pixel inside the sheet is that dark, the limit lies below
        // the ink itself (faded ink): it is taken from the sheet's inner blocks alone.
        double inner = 0, darkInside = 0;
        for (int v = 0; v < 256; ++v) {
            inner += innerHist[static_cast<size_t>(v)];
            if (v <= dark) darkInside += innerHist[static_cast<size_t>(v)];
        }
        if (inner * kInnerSampleStep * kInnerSampleStep > kMinSheetSamplePx &&
            darkInside < kMinSheetInkShare * inner)
            dark = inkLimitOf(innerHist);
    }

    // Off the sheet the test is skipped; the mask below still clears those pixels, and the sheet's edge.
    InkMap b = adaptiveBinBelow(gray, r, kInkWindowRatio, static_cast<uint8_t>(std::clamp(dark, 0, 255)),
                                sb ? &sb->blocks : nullptr, sb ? sb->b : 1);
    if (sb) {
        // Off the sheet nothing is ink; at the sheet's edge, coloured pixels are table, not ink.
        const bool edgeTest = sat && sb->band && sb->satT;
        const uint8_t t = static_cast<uint8_t>(std::clamp(sb->satT.value_or(0), 0, 255));
        for (int y = 0; y < h; ++y) {
            sheetRow(y);
            uint8_t* __restrict bp = b.px.data() + static_cast<size_t>(y) * rowLen;
            const uint8_t* __restrict k = line.data();
            if (edgeTest) {
                const uint8_t* __restrict e = edgeLine.data();
                const uint8_t* __restrict s = sat->px.data() + static_cast<size_t>(y) * rowLen;
                for (size_t x = 0; x < rowLen; ++x)
                    bp[x] &= k[x] & static_cast<uint8_t>((e[x] == 0) | (s[x] <= t));
            } else {
                for (size_t x = 0; x < rowLen; ++x) bp[x] &= k[x];
            }
        }
    }
    return b;
}

Bytes binarize(std::span<const uint8_t> gray, int thr) {
    Bytes out(gray.size());
    for (size_t i = 0; i < gray.size(); ++i) out[i] = gray[i] <= thr ? 1 : 0;
    return out;
}

InkMap binarize(const GrayMap& gray, int thr) {
    InkMap out;
    out.w = gray.w;
    out.h = gray.h;
    out.px = binarize(std::span<const uint8_t>(gray.px), thr);
    return out;
}

}  // namespace velumo
