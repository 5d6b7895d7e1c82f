// Fine skew by row-profile sharpness, quarter turns, full-circle orientation and upside-down votes.
#include "core/orientation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

#include "common/numeric.h"
#include "common/simd.h"
#include "core/morphology.h"

namespace velumo {

namespace {

// Ink pixels projected per angle in findAngle: above this, every step-th pixel is sampled.
constexpr double kSamplePixels = 60000.0;
// Slack on the upper bound of the angle walk, against the drift of repeated addition (degrees).
constexpr double kAngleSlackDeg = 0.0001;
// Points projected together in the angle search: their bins (4 bytes each) stay in the first-level cache.
constexpr size_t kChunkPoints = 4096;
// Components smaller than this (pixels) are no letters for the neighbour directions.
constexpr int kMinLetterPixels = 12;
// Letter size (pixels) assumed when no component is large enough to measure one.
constexpr int kDefaultLetterSize = 20;
// Fewer neighbour points than this leave the direction histogram unreliable.
constexpr size_t kMinDirectionPoints = 30;
// The angle is refined around the neighbour direction coarse to fine: a wide coarse walk, since the
// neighbour direction can be several degrees off near the diagonal, then a fine walk around its best.
constexpr double kRefineHalfDeg = 8.0;        // half-width of the coarse walk, degrees
constexpr double kRefineCoarseStepDeg = 0.5;  // its step, degrees
constexpr double kRefineFineHalfDeg = 0.5;    // half-width of the fine walk around the coarse best, degrees
// A sideways turn must beat the upright score by this factor.
constexpr double kSidewaysGain = 1.25;
// The main column of the margin search: a pixel column of the profile is inked above this share of the
// profile's 0.75 quantile; runs are joined over gaps narrower than kColumnJoinLetters letter heights.
constexpr double kColumnInkQuantile = 0.75;
constexpr double kColumnInkShare = 0.12;
constexpr double kColumnJoinLetters = 1.0;
// Fewer sampled ink points than this make no column to measure.
constexpr size_t kMinMarginPoints = 500;
// Share of the column's points within a letter height of the frame's sides beyond which it runs into them.
constexpr double kMarginFrameShare = 0.01;
// A main column must stand at least this many times taller than wide, its height taken between the
// kColumnEndShare and 1 − kColumnEndShare quantiles of its points (stray specks left out).
constexpr double kMinColumnTallness = 1.5;
constexpr double kColumnEndShare = 0.01;
// An answer this close to the end of the margin window (degrees) lies outside it: none.
constexpr double kMarginEndDeg = 0.05;
// A column's two sides leaning apart by more than this (degrees) make a trapezoid, the mark of a camera
// tilted up or down: its lines stay level while its sides lean, so the sides tell no angle.
constexpr double kSidesAgreeDeg = 0.5;
// Each side is read as the outermost ink of slices one letter height tall holding at least this many points.
constexpr size_t kMinSlicePoints = 3;

// Median of a list (changed in place); 0 for none.
double medianOf(std::vector<double>& a) {
    if (a.empty()) return 0.0;
    const auto mid = a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2);
    std::nth_element(a.begin(), mid, a.end());
    return *mid;
}

// How far apart (degrees) the two sides of a column lean, from its points across (u) and along (v) it:
// each side's outermost ink per slice, the medians of its upper and lower half (short lines and specks
// left out) give its lean.
double sidesApartDeg(const std::vector<double>& u, const std::vector<double>& v, double sliceH) {
    if (v.empty()) return 0.0;
    const double v0 = *std::min_element(v.begin(), v.end());
    const double v1 = *std::max_element(v.begin(), v.end());
    const size_t n = static_cast<size_t>((v1 - v0) / sliceH) + 1;
    std::vector<double> lo(n, 1e300), hi(n, -1e300);
    std::vector<size_t> cnt(n, 0);
    for (size_t i = 0; i < u.size(); ++i) {
        const size_t k = std::min(n - 1, static_cast<size_t>((v[i] - v0) / sliceH));
        lo[k] = std::min(lo[k], u[i]);
        hi[k] = std::max(hi[k], u[i]);
        ++cnt[k];
    }
    std::vector<size_t> full;
    for (size_t k = 0; k < n; ++k)
        if (cnt[k] >= kMinSlicePoints) full.push_back(k);
    if (full.size() < 4) return 0.0;
    const size_t half = full.size() / 2;
    std::vector<double> l0, l1, r0, r1, a0, a1;
    for (size_t j = 0; j < full.size(); ++j) {
        const size_t k = full[j];
        (j < half ? l0 : l1).push_back(lo[k]);
        (j < half ? r0 : r1).push_back(hi[k]);
        (j < half ? a0 : a1).push_back(static_cast<double>(k));
    }
    const double dv = (medianOf(a1) - medianOf(a0)) * sliceH;
    if (dv <= 0) return 0.0;
    const double leanL = std::atan((medianOf(l1) - medianOf(l0)) / dv);
    const double leanR = std::atan((medianOf(r1) - medianOf(r0)) / dv);
    return std::abs(leanR - leanL) * 180.0 / std::numbers::pi;
}

// q in 0..3. A half turn is the map read backwards, so at most one quarter turn is made.
InkMap turnQuarters(const InkMap& bin, int q) {
    InkMap out = q % 2 ? rot90(bin) : bin;
    if (q >= 2) std::reverse(out.px.begin(), out.px.end());
    return out;
}

// Runs of rows whose value exceeds thr: [s, e) pairs.
template <class T>
std::vector<std::pair<int, int>> runsAbove(const std::vector<T>& v, double thr) {
    std::vector<std::pair<int, int>> runs;
    const int n = static_cast<int>(v.size());
    int y = 0;
    while (y < n) {
        if (!(v[y] > thr)) {
            ++y;
            continue;
        }
        const int s = y;
        while (y < n && v[y] > thr) ++y;
        runs.emplace_back(s, y);
    }
    return runs;
}

std::vector<int32_t> rowProfile(const InkMap& bin) {
    std::vector<int32_t> p(static_cast<size_t>(std::max(0, bin.h)), 0);
    for (int y = 0; y < bin.h; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(bin.w);
        int32_t c = 0;
        for (int x = 0; x < bin.w; ++x) c += row[x] != 0;
        p[y] = c;
    }
    return p;
}

// The rows of a walk of points: row r holds points start[r] .. start[r + 1] − 1, all at height y[r].
struct Rows {
    std::vector<size_t> start;
    std::vector<float> y;
};

Rows rowsOf(const Points& p) {
    Rows rows;
    for (size_t i = 0; i < p.y.size(); ++i)
        if (i == 0 || p.y[i] != p.y[i - 1]) {
            rows.start.push_back(i);
            rows.y.push_back(p.y[i]);
        }
    rows.start.push_back(p.y.size());
    return rows;
}

size_t inkCount(const InkMap& bin) {
    size_t total = 0;
    for (uint8_t v : bin.px) total += v != 0;
    return total;
}

// Every step-th ink pixel of T, so that about kSamplePixels are projected per angle.
size_t sampleStep(size_t total) {
    return static_cast<size_t>(
        std::max(1.0, roundHalfUp(std::sqrt(static_cast<double>(total) / kSamplePixels))));
}

// Ink pixels number 0, step, 2·step, … of the walk in row order.
Points samplePoints(const InkMap& bin) {
    Points p;
    p.w = bin.w;
    p.h = bin.h;
    const size_t total = inkCount(bin), step = sampleStep(total);
    p.x.reserve(total / step + 1);
    p.y.reserve(total / step + 1);
    const double cx = bin.w / 2.0;
    const float cy = bin.h / 2.0f;
    size_t skip = 0;  // ink pixels to pass before the next sample
    for (int y = 0; y < bin.h; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(bin.w);
        for (int x0 = 0; x0 < bin.w; x0 += 64) {
            for (uint64_t m = simd::nonzeroBits64(row, x0, bin.w); m != 0;) {
                const size_t inked = static_cast<size_t>(std::popcount(m));
                if (skip >= inked) {
                    skip -= inked;
                    break;
                }
                for (; skip > 0; --skip) m &= m - 1;
                p.x.push_back(x0 + std::countr_zero(m) - cx);
                p.y.push_back(static_cast<float>(y) - cy);
                m &= m - 1;
                skip = step - 1;
            }
        }
    }
    return p;
}

// The points samplePoints(rot90(bin)) gives, without turning the map: rot90's rows are the map's
// columns read from the bottom up. Every sample's place in that walk is known from the column counts,
// so the map is read in bands of columns from the bottom up and each sample written to its place.
Points sampleTurnedPoints(const InkMap& bin) {
    const int w = bin.w, h = bin.h;
    Points p;
    p.w = h;
    p.h = w;
    std::vector<uint32_t> colInk(static_cast<size_t>(std::max(0, w)), 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) colInk[static_cast<size_t>(x)] += row[x] != 0;
    }
    const size_t total = std::accumulate(colInk.begin(), colInk.end(), size_t{0});
    const size_t step = sampleStep(total);
    // at[x]: walk index of column x's next ink pixel; next[x]: walk index of its next sample, which is
    // point slot[x].
    std::vector<size_t> next(colInk.size()), at(colInk.size()), slot(colInk.size());
    const size_t n = total == 0 ? 0 : (total - 1) / step + 1;
    p.x.resize(n);
    p.y.resize(n);
    size_t first = 0;
    for (size_t x = 0; x < colInk.size(); ++x) {
        at[x] = first;
        next[x] = (first + step - 1) / step * step;
        slot[x] = next[x] / step;
        first += colInk[x];
    }
    const double cx = h / 2.0;
    const float cy = w / 2.0f;
    constexpr int kBand = 64;  // columns read together: one cache line of each row
    for (int x0 = 0; x0 < w; x0 += kBand) {
        const int x1 = std::min(w, x0 + kBand);
        for (int y = h - 1; y >= 0; --y) {
            const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            for (uint64_t m = simd::nonzeroBits64(row, x0, x1); m != 0; m &= m - 1) {
                const int x = x0 + std::countr_zero(m);
                const size_t c = static_cast<size_t>(x);
                if (at[c]++ != next[c]) continue;
                next[c] += step;
                const size_t k = slot[c]++;
                p.x[k] = (h - 1 - y) - cx;
                p.y[k] = static_cast<float>(x) - cy;
            }
        }
    }
    return p;
}

// The points of the map turned by q quarter turns (0..3).
Points quarterPoints(const InkMap& bin, int q) {
    if (q == 0) return samplePoints(bin);
    if (q == 1) return sampleTurnedPoints(bin);
    return samplePoints(turnQuarters(bin, q));
}

// quarterPoints(bin, q), read from the samples where they hold it; held keeps the others.
const Points& quarterPoints(const InkMap& bin, const InkSamples& ink, int q, Points& held) {
    if (q == 0) return ink.upright;
    if (q == 1) return ink.quarter;
    held = quarterPoints(bin, q);
    return held;
}

// Profile bin of every point: round(px·s + py·c + off). The value lies in 1.5..H − 0.5 (no point is
// farther than half the diagonal from the centre), so truncation is the rounding; the limit is a guard
// (a negative value, impossible, wraps above it). Wider vectors where the processor has them: the same
// additions and multiplications of doubles, so the same bins.
VELUMO_WIDE_CLONES void projectBins(const double* px, const Rows& rows, size_t r0, size_t r1, double s,
                                    double c, double off, int32_t last, int32_t* bins) {
    const size_t base = rows.start[r0];  // bins[0] is the chunk's first point
    for (size_t r = r0; r < r1; ++r) {
        // py·c is the same product for every point of a row.
        const double rowTerm = double(rows.y[r]) * c;
        size_t i = rows.start[r];
        const size_t end = rows.start[r + 1];
#if defined(__wasm_simd128__)
        // Four points at a time with the conversions SIMD128 has (the compiler would convert one by one).
        const v128_t vs = wasm_f64x2_splat(s), vr = wasm_f64x2_splat(rowTerm), vo = wasm_f64x2_splat(off),
                     vh = wasm_f64x2_splat(0.5), vl = wasm_i32x4_splat(last);
        auto two = [&](v128_t x) {
            const v128_t t =
                wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_mul(x, vs), vr), vo), vh);
            return wasm_i32x4_trunc_sat_f64x2_zero(t);
        };
        for (; i + 4 <= end; i += 4) {
            const v128_t lo = two(wasm_v128_load(px + i)), hi = two(wasm_v128_load(px + i + 2));
            wasm_v128_store(bins + (i - base), wasm_u32x4_min(wasm_i64x2_shuffle(lo, hi, 0, 2), vl));
        }
#endif
        for (; i < end; ++i) {
            const auto v = static_cast<uint32_t>(static_cast<int32_t>(px[i] * s + rowTerm + off + 0.5));
            bins[i - base] = static_cast<int32_t>(std::min(v, static_cast<uint32_t>(last)));
        }
    }
}

// Within kDiagonalSkipDeg of a diagonal the pixel grid projects onto a comb of bins 0.71 pixels apart,
// whose alternating counts score sharp whatever the ink: such angles are not tried.
constexpr double kDiagonalSkipDeg = 0.05;
bool onDiagonal(double a) {
    const double m = std::fmod(std::abs(a), 90.0);
    return std::abs(m - 45.0) < kDiagonalSkipDeg;
}

// The angle search of findAngle over sampled points.
SkewFit searchAngle(const Points& pts, double lo, double hi, double astep) {
    if (!(astep > 0)) astep = kSkewStepDeg;  // a step of 0 or less would never reach hi
    const int w = pts.w, h = pts.h;
    const int H = static_cast<int>(std::ceil(std::sqrt(double(w) * w + double(h) * h))) + 2;
    const double off = H / 2.0;
    // Counts are whole numbers, so 32-bit counters give the same score as floating ones. The bins of a
    // chunk are computed in one flat (vectorisable) pass, then counted into kLanes interleaved profiles so
    // that neighbouring points, which fall into the same bin, do not wait on each other's increments.
    // The squared differences are whole numbers below 2^53 in all, so summing them as integers, in
    // any order, gives the double score exactly.
    constexpr size_t kLanes = 8;
    const size_t hs = static_cast<size_t>(H);
    std::vector<int32_t> lanes(kLanes * hs, 0);
    std::vector<int32_t> profile(hs);
    const double* px = pts.x.data();
    const Rows rows = rowsOf(pts);
    // The points go in chunks of whole rows, so that their bins are read back from the first-level cache.
    std::vector<size_t> chunks{0};
    size_t most = 0;
    for (size_t r = 0; r + 1 < rows.start.size(); ++r) {
        const size_t from = rows.start[chunks.back()];
        if (rows.start[r + 1] - from > kChunkPoints && r > chunks.back()) {
            most = std::max(most, rows.start[r] - from);
            chunks.push_back(r);
        }
    }
    most = std::max(most, rows.start.back() - rows.start[chunks.back()]);
    chunks.push_back(rows.start.size() - 1);
    std::vector<int32_t> bins(most);
    int32_t* bn = bins.data();

    double bestScore = -1.0;
    double best = lo;
    for (double a = lo; a <= hi + kAngleSlackDeg; a += astep) {
        if (onDiagonal(a)) continue;
        const double s = std::sin(a * std::numbers::pi / 180.0);
        const double c = std::cos(a * std::numbers::pi / 180.0);
        for (size_t k = 0; k + 1 < chunks.size(); ++k) {
            const size_t r0 = chunks[k], r1 = chunks[k + 1];
            const size_t np = rows.start[r1] - rows.start[r0], npLanes = np - np % kLanes;
            projectBins(px, rows, r0, r1, s, c, off, H - 1, bn);
            for (size_t i = 0; i < npLanes; i += kLanes)
                for (size_t j = 0; j < kLanes; ++j) ++lanes[j * hs + static_cast<size_t>(bn[i + j])];
            for (size_t i = npLanes; i < np; ++i) ++lanes[static_cast<size_t>(bn[i])];
        }
        // Lanes summed into the profile and cleared for the next angle in the same pass.
        for (size_t j = 0; j < kLanes; ++j) {
            int32_t* lane = lanes.data() + j * hs;
            if (j == 0)
                std::copy(lane, lane + hs, profile.begin());
            else
                for (size_t i = 0; i < hs; ++i) profile[i] += lane[i];
            std::fill(lane, lane + hs, 0);
        }
        uint64_t sum = 0;
        for (size_t i = 1; i < hs; ++i) {
            const int64_t d = profile[i] - profile[i - 1];
            sum += static_cast<uint64_t>(d * d);
        }
        const double score = static_cast<double>(sum);
        if (score > bestScore) {
            bestScore = score;
            best = a;
        }
    }
    return {roundHalfUp(best * 10.0) / 10.0, std::max(0.0, bestScore)};
}

}  // namespace

SkewFit findAngle(const InkMap& bin, double lo, double hi, double astep) {
    return searchAngle(samplePoints(bin), lo, hi, astep);
}

InkMap rot90(const InkMap& bin) {
    const int w = bin.w, h = bin.h;
    InkMap out(h, w, Uninit{});  // every pixel is written
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    // Blocks of 16 × 16 pixels transposed in vectors, their rows taken bottom up so that each output row
    // reads its column from the bottom up; the rest of the map pixel by pixel.
    constexpr int kBlock = 16;
    const int bw = w / kBlock * kBlock, bh = h / kBlock * kBlock;
    for (int y0 = 0; y0 < bh; y0 += kBlock)
        for (int x0 = 0; x0 < bw; x0 += kBlock) {
            simd::Uint8x16 r[kBlock];
            for (int j = 0; j < kBlock; ++j)
                std::memcpy(&r[j], bin.px.data() + static_cast<size_t>(y0 + kBlock - 1 - j) * W + x0,
                            sizeof r[j]);
            simd::transpose16(r);
            for (int x = 0; x < kBlock; ++x)
                std::memcpy(
                    out.px.data() + static_cast<size_t>(x0 + x) * H + (H - static_cast<size_t>(y0 + kBlock)),
                    &r[x], sizeof r[x]);
        }
    auto one = [&](int y, int x) {
        out.px[static_cast<size_t>(x) * H + (H - 1 - static_cast<size_t>(y))] =
            bin.px[static_cast<size_t>(y) * W + static_cast<size_t>(x)];
    };
    for (int y = 0; y < h; ++y)
        for (int x = bw; x < w; ++x) one(y, x);
    for (int y = bh; y < h; ++y)
        for (int x = 0; x < bw; ++x) one(y, x);
    return out;
}

namespace {

struct WideFit {
    SkewFit fit;
    bool atLimit = false;
};

// The small search walks its range coarse to fine: a line profile stays sharp over a lobe about a letter
// height across the page wide (near 0.7° at the analysis size), so the coarse best lies in the true
// peak's lobe and the fine walk around it finds the same angle as a fine walk of the whole range.
constexpr double kCoarseStepDeg = 0.5;  // step of the coarse walk, degrees
constexpr double kFineHalfDeg = 0.5;    // half-width of the fine walk around the coarse best, degrees

SkewFit searchCoarseFine(const Points& pts, double lo, double hi) {
    const SkewFit coarse = searchAngle(pts, lo, hi, kCoarseStepDeg);
    const SkewFit fine = searchAngle(pts, std::max(lo, coarse.angle - kFineHalfDeg),
                                     std::min(hi, coarse.angle + kFineHalfDeg), kSkewStepDeg);
    return fine.score >= coarse.score ? fine : coarse;
}

// The search of kSkewLoDeg..kSkewHiDeg; where its answer lies at or near an end, the range beyond that
// end is searched too, and an answer at or near the far end of that is marked as stuck.
WideFit searchWidened(const Points& pts) {
    // Degrees: a pull from beyond the range (a page's straight edge, a frame's corner) leaves the answer
    // a few steps short of the end, where the profile flattens out.
    constexpr double kEdgeDeg = 0.5;
    WideFit w{searchCoarseFine(pts, kSkewLoDeg, kSkewHiDeg), false};
    const double a = w.fit.angle;
    if (a > kSkewLoDeg + kEdgeDeg && a < kSkewHiDeg - kEdgeDeg) return w;
    const bool high = a > 0;
    const double lo = high ? kSkewHiDeg : kSkewLoDeg - kSkewWidenDeg;
    const double hi = high ? kSkewHiDeg + kSkewWidenDeg : kSkewLoDeg;
    const SkewFit beyond = searchCoarseFine(pts, lo, hi);
    if (beyond.score > w.fit.score) w.fit = beyond;
    w.atLimit = high ? w.fit.angle >= hi - kEdgeDeg : w.fit.angle <= lo + kEdgeDeg;
    return w;
}

}  // namespace

InkSamples sampleInk(const InkMap& bin) {
    return {samplePoints(bin), sampleTurnedPoints(bin)};
}

Orientation findOrientationSmall(const InkMap& bin) {
    return findOrientationSmall(sampleInk(bin));
}

Orientation findOrientationSmall(const InkSamples& ink) {
    const WideFit a = searchWidened(ink.upright);
    const WideFit b = searchWidened(ink.quarter);
    if (b.fit.score > kSidewaysGain * a.fit.score) return {1, b.fit.angle, b.atLimit};
    return {0, a.fit.angle, a.atLimit};
}

Orientation findOrientation(const InkMap& bin) {
    return findOrientation(bin, sampleInk(bin));
}

Orientation findOrientation(const InkMap& bin, const InkSamples& ink) {
    const Labeling lab = components(bin);

    std::vector<int> sizes;
    for (const Component& c : lab.comps)
        if (c.n >= kMinLetterPixels) sizes.push_back(std::max(c.x1 - c.x0, c.y1 - c.y0) + 1);
    int sz = kDefaultLetterSize;
    if (!sizes.empty()) {
        std::vector<int> sorted = sizes;
        std::sort(sorted.begin(), sorted.end());
        sz = sorted[sorted.size() / 2];
    }

    std::vector<double> ptx, pty;
    for (const Component& c : lab.comps) {
        if (c.n < kMinLetterPixels) continue;
        if (std::max(c.x1 - c.x0, c.y1 - c.y0) + 1 >= 3 * sz) continue;
        ptx.push_back((c.x0 + c.x1) / 2.0);
        pty.push_back((c.y0 + c.y1) / 2.0);
    }
    const size_t np = ptx.size();
    if (np < kMinDirectionPoints) return findOrientationSmall(ink);

    // Cell grid in compressed rows: the points of a cell stay in the order they were added.
    const int cell = std::max(4, 2 * sz);
    const int gw = std::max(1, bin.w / cell + 1), gh = std::max(1, bin.h / cell + 1);
    std::vector<int> cellOf(np);
    std::vector<int> start(static_cast<size_t>(gw) * gh + 1, 0);
    for (size_t i = 0; i < np; ++i) {
        const int cxi = static_cast<int>(std::floor(ptx[i] / cell));
        const int cyi = static_cast<int>(std::floor(pty[i] / cell));
        cellOf[i] = cyi * gw + cxi;
        ++start[static_cast<size_t>(cellOf[i]) + 1];
    }
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<int> fill(start.begin(), start.end() - 1);
    std::vector<int> members(np);
    for (size_t i = 0; i < np; ++i)
        members[static_cast<size_t>(fill[static_cast<size_t>(cellOf[i])]++)] = int(i);

    std::vector<int> hist(180, 0);
    for (size_t i = 0; i < np; ++i) {
        const int cxi = cellOf[i] % gw, cyi = cellOf[i] / gw;
        double best = 0.0;
        int nearest = -1;
        for (int dc = -1; dc <= 1; ++dc) {
            const int gx = cxi + dc;
            if (gx < 0 || gx >= gw) continue;
            for (int dr = -1; dr <= 1; ++dr) {
                const int gy = cyi + dr;
                if (gy < 0 || gy >= gh) continue;
                const size_t cidx = static_cast<size_t>(gy) * gw + gx;
                for (int m = start[cidx]; m < start[cidx + 1]; ++m) {
                    const int j = members[static_cast<size_t>(m)];
                    if (j == int(i)) continue;
                    const double dx = ptx[j] - ptx[i], dy = pty[j] - pty[i];
                    const double d2 = dx * dx + dy * dy;
                    if (nearest < 0 || d2 < best) {
                        best = d2;
                        nearest = j;
                    }
                }
            }
        }
        if (nearest < 0) continue;
        double a = std::atan2(pty[nearest] - pty[i], ptx[nearest] - ptx[i]) * 180.0 / std::numbers::pi;
        a = std::fmod(a, 180.0);
        if (a < 0) a += 180.0;
        const int bin180 = static_cast<int>(roundHalfUp(a)) % 180;
        ++hist[static_cast<size_t>(bin180)];
    }

    int dirA = 0;
    int bestV = -1;
    for (int a = 0; a < 180; ++a) {
        int v = 0;
        for (int d = -3; d <= 3; ++d) v += hist[static_cast<size_t>((a + d + 180) % 180)] * (4 - std::abs(d));
        if (v > bestV) {
            bestV = v;
            dirA = a;
        }
    }

    double r = -dirA;
    if (r <= -90) r += 180;
    const int q = r > 45 ? 1 : (r <= -45 ? 3 : 0);
    double rest = r - 90.0 * q;
    if (q == 3) rest += 360.0;

    Points held;
    const Points& pts = quarterPoints(bin, ink, q, held);
    const SkewFit coarse =
        searchAngle(pts, rest - kRefineHalfDeg, rest + kRefineHalfDeg, kRefineCoarseStepDeg);
    const SkewFit fit =
        searchAngle(pts, coarse.angle - kRefineFineHalfDeg, coarse.angle + kRefineFineHalfDeg, kSkewStepDeg);
    return {q, fit.angle};
}

std::optional<SkewFit> findMarginAngle(const InkMap& bin, int q, double angle, double medH) {
    return findMarginAngle(sampleInk(bin), q, angle, medH);
}

std::optional<SkewFit> findMarginAngle(const InkSamples& ink, int q, double angle, double medH) {
    // Points of the map turned a quarter further: their row profile is the upright page's column profile.
    // A half turn only reverses a profile, so quarter 0 or 1 serves.
    const Points& pts = (((q + 1) % 4) + 4) % 2 == 0 ? ink.upright : ink.quarter;
    if (pts.x.size() < kMinMarginPoints) return std::nullopt;
    const int H = static_cast<int>(std::ceil(std::sqrt(double(pts.w) * pts.w + double(pts.h) * pts.h))) + 2;
    const double off = H / 2.0;
    const double s = std::sin(angle * std::numbers::pi / 180.0),
                 c = std::cos(angle * std::numbers::pi / 180.0);
    std::vector<int> binOf(pts.x.size());
    std::vector<int32_t> prof(static_cast<size_t>(H), 0);
    for (size_t i = 0; i < pts.x.size(); ++i) {
        binOf[i] = std::clamp(static_cast<int>(std::floor(pts.x[i] * s + double(pts.y[i]) * c + off + 0.5)),
                              0, H - 1);
        ++prof[static_cast<size_t>(binOf[i])];
    }
    // Columns: runs of inked pixel columns, joined over gaps narrower than a letter height (word spaces
    // that happen to line up); the heaviest is the main column.
    std::vector<int32_t> vals;
    for (int32_t v : prof)
        if (v > 0) vals.push_back(v);
    std::sort(vals.begin(), vals.end());
    const double lim = std::max(
        0.0, vals[static_cast<size_t>(std::floor(vals.size() * kColumnInkQuantile))] * kColumnInkShare);
    struct Run {
        int s, e;
        int64_t mass;
    };
    std::vector<Run> runs;
    const int join = std::max(1, static_cast<int>(std::lround(medH * kColumnJoinLetters)));
    for (int x = 0; x < H; ++x) {
        const int32_t v = prof[static_cast<size_t>(x)];
        if (v <= lim) continue;
        if (!runs.empty() && x - runs.back().e < join) {
            runs.back().e = x + 1;
            runs.back().mass += v;
        } else {
            runs.push_back({x, x + 1, v});
        }
    }
    if (runs.empty()) return std::nullopt;
    size_t m = 0;
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].mass > runs[m].mass) m = i;
    // The column's points, up to the middle of the gaps to its neighbours: room for its sides to move
    // as the angle changes, without the neighbours' sides.
    const int lo = m > 0 ? (runs[m - 1].e + runs[m].s) / 2 : 0;
    const int hi = m + 1 < runs.size() ? (runs[m].e + runs[m + 1].s) / 2 : H;
    Points col;
    col.w = pts.w;
    col.h = pts.h;
    for (size_t i = 0; i < pts.x.size(); ++i)
        if (binOf[i] >= lo && binOf[i] < hi) {
            col.x.push_back(pts.x[i]);
            col.y.push_back(pts.y[i]);
        }
    if (col.x.size() < kMinMarginPoints) return std::nullopt;
    // Ink running into the frame's side ends there along the frame, whatever the page's angle (a column
    // cut by the photo's side, a full-frame scan, noise): that side measures the frame, not the page.
    const double sideY = pts.h / 2.0 - medH;
    const size_t atFrame = static_cast<size_t>(
        std::count_if(col.y.begin(), col.y.end(), [&](float y) { return std::abs(double(y)) > sideY; }));
    if (static_cast<double>(atFrame) > kMarginFrameShare * static_cast<double>(col.x.size()))
        return std::nullopt;
    // A text column stands taller than wide. Seen a quarter wrong, the "column" is the lines of the page
    // side by side, wider than tall: their profile is no margin's.
    std::vector<double> along(col.x.size());
    for (size_t i = 0; i < col.x.size(); ++i) along[i] = col.x[i] * c - double(col.y[i]) * s;
    std::sort(along.begin(), along.end());
    const auto at = [&](double share) { return along[static_cast<size_t>(share * (along.size() - 1))]; };
    const double tall = at(1 - kColumnEndShare) - at(kColumnEndShare), wide = runs[m].e - runs[m].s;
    if (tall < kMinColumnTallness * wide) return std::nullopt;
    {
        // The sides are read within a letter height of the column's run: ink out in the gaps (a seam,
        // stray specks) is no side.
        std::vector<double> across, alongCol;
        for (size_t i = 0; i < pts.x.size(); ++i)
            if (binOf[i] >= std::max(lo, runs[m].s - join) && binOf[i] < std::min(hi, runs[m].e + join)) {
                across.push_back(pts.x[i] * s + double(pts.y[i]) * c);
                alongCol.push_back(pts.x[i] * c - double(pts.y[i]) * s);
            }
        const double apart = sidesApartDeg(across, alongCol, std::max(1.0, medH));
        if (apart > kSidesAgreeDeg) return std::nullopt;
    }
    // Strongly bulged lines tilt the lines' answer by as much as the window: sides sharpest at one of its
    // ends are sought a window further that way, and stand only where they are sharpest inside that.
    double from = angle - kMarginHalfDeg, to = angle + kMarginHalfDeg;
    SkewFit fit = searchAngle(col, from, to, kSkewStepDeg);
    const bool atFrom = fit.angle < from + kMarginEndDeg;
    const bool atTo = fit.angle > to - kMarginEndDeg;
    if (atFrom || atTo) {
        const SkewFit beyond = atFrom ? searchAngle(col, from - kMarginHalfDeg, from, kSkewStepDeg)
                                      : searchAngle(col, to, to + kMarginHalfDeg, kSkewStepDeg);
        if (beyond.score > fit.score) fit = beyond;
        if (atFrom)
            from -= kMarginHalfDeg;
        else
            to += kMarginHalfDeg;
    }
    if (fit.angle < from + kMarginEndDeg || fit.angle > to - kMarginEndDeg) return std::nullopt;
    return fit;
}

SkewFit findQuarterAngle(const InkMap& bin, int q, double lo, double hi) {
    return searchAngle(quarterPoints(bin, ((q % 4) + 4) % 4), lo, hi, kSkewStepDeg);
}

SkewFit findQuarterAngle(const InkMap& bin, const InkSamples& ink, int q, double lo, double hi) {
    Points held;
    return searchAngle(quarterPoints(bin, ink, ((q % 4) + 4) % 4, held), lo, hi, kSkewStepDeg);
}

double orientScore(const InkMap& bin, int q, double angle) {
    return searchAngle(quarterPoints(bin, ((q % 4) + 4) % 4), angle, angle, 1.0).score;
}

double orientScore(const InkMap& bin, const InkSamples& ink, int q, double angle) {
    Points held;
    return searchAngle(quarterPoints(bin, ink, ((q % 4) + 4) % 4, held), angle, angle, 1.0).score;
}

double topSharp(const InkMap& bin) {
    const int h = bin.h;
    const std::vector<int32_t> P = rowProfile(bin);
    std::vector<double> S(static_cast<size_t>(std::max(0, h)), 0.0);
    double mx = 0.0;
    for (int y = 0; y < h; ++y) {
        double sum = 0.0;
        int n = 0;
        for (int j = std::max(0, y - 1); j <= std::min(h - 1, y + 1); ++j) {
            sum += P[j];
            ++n;
        }
        S[y] = sum / n;
        mx = std::max(mx, S[y]);
    }
    const double thr = 0.3 * mx;

    constexpr int kMinRunRows = 4;
    constexpr int kEdgeReachRows = 6;
    double up = 0.0, dn = 0.0;
    for (const auto& [s, e] : runsAbove(S, thr)) {
        if (e - s < kMinRunRows) continue;
        double rise = 0.0, fall = 0.0;
        for (int j = std::max(1, s - kEdgeReachRows); j < std::min(h, s + kEdgeReachRows); ++j)
            rise = std::max(rise, S[j] - S[j - 1]);
        for (int j = std::max(1, e - kEdgeReachRows); j < std::min(h, e + kEdgeReachRows); ++j)
            fall = std::max(fall, S[j - 1] - S[j]);
        up += rise;
        dn += fall;
    }
    return up + dn > 0 ? (up - dn) / (up + dn) : 0.0;
}

namespace {

// One text line within one strip: its smoothed row profile S, its run [s, e) above the line floor, the
// row pk where it is heaviest and its body [bs, be] (rows at least kBodyShare of the peak).
struct StripLine {
    const std::vector<double>& S;
    int s, e, pk, bs, be;
};

// Calls f for every line of every strip about eight letters wide: narrow strips keep bent or slightly
// tilted lines level within each strip.
template <class F>
void forStripLines(const InkMap& bin, double medH, F&& f) {
    constexpr double kStripLetters = 8;  // strip width, letter heights
    constexpr double kLineFloor = 0.12;  // share of the strip's peak row that still belongs to a line
    constexpr double kBodyShare = 0.45;  // share of a line's peak row that marks its body (no crowns, tails)
    constexpr double kMinLineLetters = 0.6;  // line heights, letter heights, that vote
    constexpr double kMaxLineLetters = 3.0;
    if (!(medH > 0) || bin.w <= 0 || bin.h <= 0) return;
    const int h = bin.h;
    // Whole words of 64 pixels, so that each row of a strip is counted a word at a time.
    constexpr int kWord = 64;
    const int sw = kWord * std::max(1, static_cast<int>(std::lround(kStripLetters * medH / kWord)));
    std::vector<int32_t> P(static_cast<size_t>(h));
    std::vector<double> S(static_cast<size_t>(h));
    for (int x0 = 0; x0 < bin.w; x0 += sw) {
        const int x1 = std::min(bin.w, x0 + sw);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(bin.w);
            int32_t c = 0;
            for (int x = x0; x < x1; x += kWord) c += std::popcount(simd::nonzeroBits64(row, x, x1));
            P[static_cast<size_t>(y)] = c;
        }
        // A light [1 2 1] smoothing, so that one ragged row does not make the peak.
        for (int y = 0; y < h; ++y) {
            const int32_t a = P[static_cast<size_t>(std::max(0, y - 1))],
                          c = P[static_cast<size_t>(std::min(h - 1, y + 1))];
            S[static_cast<size_t>(y)] = (a + 2.0 * P[static_cast<size_t>(y)] + c) / 4.0;
        }
        const double mx = *std::max_element(S.begin(), S.end());
        if (mx < medH) continue;  // too little ink in the strip for a line
        for (const auto& [s, e] : runsAbove(S, kLineFloor * mx)) {
            if (e - s < kMinLineLetters * medH || e - s > kMaxLineLetters * medH) continue;
            int pk = s;
            for (int k = s; k < e; ++k)
                if (S[static_cast<size_t>(k)] > S[static_cast<size_t>(pk)]) pk = k;
            const double body = kBodyShare * S[static_cast<size_t>(pk)];
            int bs = s, be = e - 1;
            while (S[static_cast<size_t>(bs)] < body) ++bs;
            while (S[static_cast<size_t>(be)] < body) --be;
            f(StripLine{S, s, e, pk, bs, be});
        }
    }
}

}  // namespace

LineVotes lineVotes(const InkMap& bin, double medH) {
    constexpr double kPeakOffMiddlePx = 0.5;  // a peak this close to the body's middle does not vote
    double up = 0.0, down = 0.0, rises = 0.0, falls = 0.0;
    forStripLines(bin, medH, [&](const StripLine& l) {
        const double mid = (l.bs + l.be) / 2.0, weight = l.S[static_cast<size_t>(l.pk)];
        if (l.pk < mid - kPeakOffMiddlePx) up += weight;
        if (l.pk > mid + kPeakOffMiddlePx) down += weight;
        // Steepest rise into the body from above and steepest fall out of it below.
        double rise = 0.0, fall = 0.0;
        const int m = (l.bs + l.be) / 2;
        for (int k = std::max(1, l.s); k <= m; ++k)
            rise = std::max(rise, l.S[static_cast<size_t>(k)] - l.S[static_cast<size_t>(k - 1)]);
        for (int k = m + 1; k < std::min(static_cast<int>(l.S.size()), l.e + 1); ++k)
            fall = std::max(fall, l.S[static_cast<size_t>(k - 1)] - l.S[static_cast<size_t>(k)]);
        rises += rise;
        falls += fall;
    });
    return {up + down > 0 ? (up - down) / (up + down) : 0.0,
            rises + falls > 0 ? (rises - falls) / (rises + falls) : 0.0};
}

double roofVote(const InkMap& bin, double medH) {
    return lineVotes(bin, medH).roof;
}

double edgeVote(const InkMap& bin, double medH) {
    return lineVotes(bin, medH).edge;
}

double upsideVote(const InkMap& bin, double medH) {
    const int w = bin.w;
    const std::vector<int32_t> P = rowProfile(bin);
    std::vector<int32_t> srt;
    for (int32_t v : P)
        if (v > 0) srt.push_back(v);
    if (static_cast<double>(srt.size()) < 3.0 * medH) return 0.0;
    if (srt.empty()) return 0.0;
    std::sort(srt.begin(), srt.end());
    const double thr = 0.04 * srt[static_cast<size_t>(std::floor(0.9 * static_cast<double>(srt.size())))];

    std::vector<std::pair<int, int>> bands;
    for (const auto& run : runsAbove(P, thr))
        if (run.second - run.first >= 0.4 * medH) bands.push_back(run);
    if (bands.size() < 3) return 0.0;

    std::vector<int> ls, rs;
    std::vector<int64_t> col(static_cast<size_t>(std::max(0, w)));
    for (const auto& [s, e] : bands) {
        std::fill(col.begin(), col.end(), 0);
        int64_t tot = 0;
        for (int y = s; y < e; ++y) {
            const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            for (int x = 0; x < w; ++x) col[x] += row[x] != 0;
        }
        for (int64_t c : col) tot += c;
        const double need = 0.01 * static_cast<double>(tot);
        int l = 0, r = w - 1;
        int64_t run = 0;
        for (int x = 0; x < w; ++x) {
            run += col[x];
            if (static_cast<double>(run) >= need) {
                l = x;
                break;
            }
        }
        run = 0;
        for (int x = w - 1; x >= 0; --x) {
            run += col[x];
            if (static_cast<double>(run) >= need) {
                r = x;
                break;
            }
        }
        ls.push_back(l);
        rs.push_back(r);
    }
    std::vector<int> sl = ls, sr = rs;
    std::sort(sl.begin(), sl.end());
    std::sort(sr.begin(), sr.end());
    const double L = sl[sl.size() / 2], R = sr[sr.size() / 2];
    const double W = std::max(1.0, R - L);

    constexpr double kLongLine = 0.8;     // share of the common width beyond which a band never votes
    constexpr double kMarginNear = 0.08;  // share of the common width that counts as at a margin
    double vote = 0.0;
    for (size_t i = 0; i < bands.size(); ++i) {
        const double len = (rs[i] - ls[i]) / W;
        if (len > kLongLine) continue;
        const bool nearR = std::abs(rs[i] - R) < kMarginNear * W;
        const bool nearL = std::abs(ls[i] - L) < kMarginNear * W;
        const double weight = (1.0 - len) * (1.0 - len);
        if (nearR && !nearL) vote += weight;
        if (nearL && !nearR) vote -= weight;
    }
    return std::abs(vote) < 0.05 ? 0.0 : vote;
}

}  // namespace velumo
