// Image primitives: pixel conversions, area-averaging scaling, bilinear turning, crops and border colour.
#include "page/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include "common/numeric.h"
#include "common/simd.h"

namespace velumo {

namespace {

using namespace simd;

// Sub-pixel steps of bilinear turning: 4 bits a side (1/16 pixel), as fast bilinear drawing does.
constexpr int kSubBits = 4;
constexpr uint64_t kSubOne = 1 << kSubBits;
// Taps of an output pixel in the unrolled column pass (reductions by up to about four).
constexpr int kFixedTaps = 4;
// Turning fetches the source rows under the output row this many rows ahead.
constexpr int kFetchAheadRows = 6;
constexpr int kPixelsPerLine = 16;  // RGBA pixels in a 64-byte cache line
// Source pixels per output pixel below which a turn's step counts as none (keeps 1 / step finite).
constexpr double kTinyStep = 1e-9;
// Fixed-point precision of turned source coordinates (bits below the pixel).
constexpr int kFixBits = 16;
// Scaling weights: 8 bits across rows (sums fit 16-bit lanes), 14 bits along a row.
constexpr int kRowWeightBits = 8;
constexpr int32_t kRowWeightOne = 1 << kRowWeightBits;
constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// Brightness (299 r + 587 g + 114 b) / 1000 as ((x >> 3) · 33555) >> 22: x / 1000 = (x / 8) / 125, and
// the multiplier is exact for every x / 8 below 59074 (the error 71 · 31875 stays under 2^22 / 125), which
// covers 255000 / 8. Saturation round((max − min) · 255 / max) with halves upward is
// floor((510 (max − min) + max) / (2 max)); a float quotient of these (both below 2^24) truncates to the
// same whole number, for a fraction never lies closer than 1 / 510 below the next one.
constexpr uint32_t kGrayDiv8Mul = 33555;
constexpr int kGrayShift = 22;

// Brightness and saturation of RGBA pixels held as 32-bit words (red in the low byte), four or eight at a
// time. Signed lanes (every value stays below 2^31): their comparisons and conversions are the ones SSE2
// and SIMD128 have; eight lanes are one AVX2 vector and two elsewhere.
template <class V, class F>
inline void graySatOfWords(V p, V& gray, V& sat) {
    const V r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
    gray = (((299 * r + 587 * g + 114 * b) >> 3) * static_cast<int32_t>(kGrayDiv8Mul)) >> kGrayShift;
    const V mrg = r > g ? r : g, nrg = r < g ? r : g;
    const V mx = mrg > b ? mrg : b, mn = nrg < b ? nrg : b;
    const V one = V{} + 1;
    const F q = __builtin_convertvector(510 * (mx - mn) + mx, F) /
                __builtin_convertvector(2 * (mx > one ? mx : one), F);
    sat = __builtin_convertvector(q, V);
}

// Brightness into gray and saturation into sat (either may be null) of n RGBA pixels.
VELUMO_WIDE_CLONES void graySatRun(const uint8_t* px, size_t n, uint8_t* gray, uint8_t* sat) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16, px += 64) {
        Int32x8 g[2], s[2];
        for (int k = 0; k < 2; ++k) {
            Int32x8 p;
            std::memcpy(&p, px + 32 * k, sizeof p);
            graySatOfWords<Int32x8, Float32x8>(p, g[k], s[k]);
        }
        auto store = [](const Int32x8* v, uint8_t* out) {
            narrowStore16(__builtin_shufflevector(v[0], v[0], 0, 1, 2, 3),
                          __builtin_shufflevector(v[0], v[0], 4, 5, 6, 7),
                          __builtin_shufflevector(v[1], v[1], 0, 1, 2, 3),
                          __builtin_shufflevector(v[1], v[1], 4, 5, 6, 7), out);
        };
        if (gray) store(g, gray + i);
        if (sat) store(s, sat + i);
    }
    for (; i < n; ++i, px += 4) {
        const Int32x4 p = {px[0] | (px[1] << 8) | (px[2] << 16), 0, 0, 0};
        Int32x4 g, s;
        graySatOfWords<Int32x4, Float32x4>(p, g, s);
        if (gray) gray[i] = static_cast<uint8_t>(g[0]);
        if (sat) sat[i] = static_cast<uint8_t>(s[0]);
    }
}

// Source taps of every output index of one axis: output i reads weights w[off[i] .. off[i + 1]) at source
// indices first[i], first[i] + 1, … .
struct Taps {
    std::vector<int> first;
    std::vector<int> off;
    std::vector<int32_t> w;  // fixed point; the weights of one output sum to exactly one unit
};

// Output i covers [src0 + i·scale, src0 + (i + 1)·scale) of the source. When that span is at least a
// pixel, each source pixel weighs by how much of it is covered (area averaging: no aliasing when
// reducing); when it is less, the source is sampled bilinearly at the span's centre. Source indices
// outside 0..n − 1 repeat the edge pixel.
Taps makeTaps(double src0, double span, int outN, int n, int32_t one) {
    Taps t;
    t.first.resize(static_cast<size_t>(outN));
    t.off.resize(static_cast<size_t>(outN) + 1);
    const double scale = span / outN;
    std::vector<float> tmp;
    for (int i = 0; i < outN; ++i) {
        t.off[static_cast<size_t>(i)] = static_cast<int>(t.w.size());
        tmp.clear();
        int lo = 0;
        auto add = [&](int j, double wt) {
            j = std::clamp(j, 0, n - 1);
            if (tmp.empty()) lo = j;
            if (j - lo >= static_cast<int>(tmp.size())) tmp.resize(static_cast<size_t>(j - lo) + 1, 0.0f);
            tmp[static_cast<size_t>(j - lo)] += static_cast<float>(wt);
        };
        if (scale >= 1.0) {
            const double a = src0 + i * scale, b = src0 + (i + 1) * scale;
            for (int j = static_cast<int>(std::floor(a)); j < b; ++j) {
                double ov = std::min(b, j + 1.0) - std::max(a, static_cast<double>(j));
                if (ov > 0) add(j, ov / (b - a));
            }
        } else {
            const double p = src0 + (i + 0.5) * scale - 0.5;
            const int j = static_cast<int>(std::floor(p));
            const double f = p - j;
            add(j, 1.0 - f);
            add(j + 1, f);
        }
        t.first[static_cast<size_t>(i)] = lo;
        // Fixed point with the rounding error put on the largest weight, so that a flat image stays flat.
        int32_t sum = 0;
        size_t big = 0;
        const size_t at = t.w.size();
        for (size_t k = 0; k < tmp.size(); ++k) {
            t.w.push_back(static_cast<int32_t>(std::lround(tmp[k] * one)));
            sum += t.w.back();
            if (tmp[k] > tmp[big]) big = k;
        }
        t.w[at + big] += one - sum;
    }
    t.off[static_cast<size_t>(outN)] = static_cast<int>(t.w.size());
    return t;
}

// The source rectangle (sx0, sy0, sw, sh) drawn over a dw × dh image; separable, one output row at a time:
// the source rows of that output row are summed first, in 16-bit lanes with 8-bit weights (a sum never
// exceeds 255 · 256), then each output pixel sums its columns with kWeightBits weights in 32 bits.
// The taps of the rectangle (sx0, sy0, sw, sh) of an n × m source drawn over a dw × dh image; empty
// when there is nothing to draw.
struct Taps2 {
    Taps x, y;
    bool empty = true;
};
Taps2 tapsOf(int n, int m, double sx0, double sy0, double sw, double sh, int dw, int dh) {
    Taps2 t;
    if (n <= 0 || m <= 0 || !(sw > 0) || !(sh > 0)) return t;
    t.x = makeTaps(sx0, sw, dw, n, kWeightOne);
    t.y = makeTaps(sy0, sh, dh, m, kRowWeightOne);
    t.empty = false;
    return t;
}

// The source indices [lo, hi) that the taps read.
std::pair<int, int> tapRange(const Taps& t) {
    int lo = std::numeric_limits<int>::max(), hi = 0;
    for (size_t i = 0; i + 1 < t.off.size(); ++i) {
        lo = std::min(lo, t.first[i]);
        hi = std::max(hi, t.first[i] + t.off[i + 1] - t.off[i]);
    }
    return {lo, hi};
}

// Draws with taps t from src, whose pixel (0, 0) stands at (ox, oy) of the source the taps were made
// for and which holds every pixel they read; empty taps draw opaque white.
VELUMO_WIDE_CLONES Rgba resampleTaps(const Rgba& src, int ox, int oy, const Taps2& t, int dw, int dh) {
    Rgba out(dw, dh, Uninit{});  // every pixel is drawn
    if (t.empty) {
        std::fill(out.px.begin(), out.px.end(), 255);  // nothing to draw: opaque white
        return out;
    }
    const Taps &tx = t.x, &ty = t.y;
    const std::pair<int, int> range = tapRange(tx);
    const int xmin = range.first, xmax = range.second;
    const size_t span = static_cast<size_t>(xmax - xmin) * 4;
    // Reductions by up to four give every output pixel at most kFixedTaps taps: those are laid out as
    // exactly kFixedTaps each, the missing ones with weight 0 (reading up to kFixedTaps pixels past the
    // span, hence the padding), so that the column pass runs without a loop per pixel.
    int most = 0;
    for (size_t x = 0; x < static_cast<size_t>(dw); ++x) most = std::max(most, tx.off[x + 1] - tx.off[x]);
    // Reductions by less than two need two taps at most: one pair of taps then, else two.
    const size_t pairsN = most <= 2 ? 1 : 2;
    // The row sums are kept less kRowBias, as signed 16-bit lanes, so that two taps of a channel are one
    // 16-bit multiply-add; the weights of a pixel sum to kWeightOne, so the bias comes back as kBiasSum.
    constexpr int32_t kRowBias = 1 << 15;
    constexpr int32_t kBiasSum = kRowBias * kWeightOne;
    // Weights of taps 2j and 2j + 1 of pixel x, side by side, once for each of the four channels.
    constexpr size_t kPairLanes = 8;
    std::vector<int16_t> pairW;
    std::vector<uint32_t> tapAt;  // where pixel x's first tap stands in the row of sums
    if (most <= kFixedTaps) {
        tapAt.resize(static_cast<size_t>(dw));
        for (size_t x = 0; x < static_cast<size_t>(dw); ++x)
            tapAt[x] = static_cast<uint32_t>(tx.first[x] - xmin) * 4;
        pairW.assign(static_cast<size_t>(dw) * pairsN * kPairLanes, 0);
        for (size_t x = 0; x < static_cast<size_t>(dw); ++x)
            for (int k = tx.off[x]; k < tx.off[x + 1]; ++k) {
                const size_t tap = static_cast<size_t>(k - tx.off[x]);
                int16_t* lanes = pairW.data() + (x * pairsN + tap / 2) * kPairLanes;
                for (size_t c = 0; c < 4; ++c)
                    lanes[2 * c + tap % 2] = static_cast<int16_t>(tx.w[static_cast<size_t>(k)]);
            }
    }
    std::vector<uint16_t> row(span + kFixedTaps * 4, 0);
    constexpr int kOutShift = kWeightBits + kRowWeightBits;
    constexpr int32_t kOutHalf = int32_t{1} << (kOutShift - 1);
    constexpr int32_t kStart = kOutHalf + kBiasSum;
    for (int y = 0; y < dh; ++y) {
        uint16_t* __restrict r = row.data();
        const int y0 = ty.first[static_cast<size_t>(y)];
        const int k0 = ty.off[static_cast<size_t>(y)], k1 = ty.off[static_cast<size_t>(y) + 1];
        // Source rows two at a time, so that the sums pass through the cache half as often. A sum never
        // exceeds 255 · 256, so less kRowBias (wrapping) it is exact as a signed 16-bit lane.
        auto weight = [&](int k) { return static_cast<uint16_t>(ty.w[static_cast<size_t>(k)]); };
        auto source = [&](int k) { return src.at(xmin - ox, y0 + k - k0 - oy); };
        constexpr uint16_t kBias = static_cast<uint16_t>(kRowBias);
        int k = k0;
        if (k1 - k0 >= 2) {
            const uint16_t w0 = weight(k), w1 = weight(k + 1);
            const uint8_t* __restrict s0 = source(k);
            const uint8_t* __restrict s1 = source(k + 1);
            for (size_t i = 0; i < span; ++i) r[i] = static_cast<uint16_t>(w0 * s0[i] + w1 * s1[i] + kBias);
            k += 2;
        } else {
            const uint16_t w0 = weight(k);
            const uint8_t* __restrict s0 = source(k);
            for (size_t i = 0; i < span; ++i) r[i] = static_cast<uint16_t>(w0 * s0[i] + kBias);
            k += 1;
        }
        for (; k + 2 <= k1; k += 2) {
            const uint16_t w0 = weight(k), w1 = weight(k + 1);
            const uint8_t* __restrict s0 = source(k);
            const uint8_t* __restrict s1 = source(k + 1);
            for (size_t i = 0; i < span; ++i) r[i] = static_cast<uint16_t>(r[i] + w0 * s0[i] + w1 * s1[i]);
        }
        if (k < k1) {
            const uint16_t w0 = weight(k);
            const uint8_t* __restrict s0 = source(k);
            for (size_t i = 0; i < span; ++i) r[i] = static_cast<uint16_t>(r[i] + w0 * s0[i]);
        }
        uint8_t* o = out.at(0, y);
        if (!pairW.empty()) {
            // Taps 2j and 2j + 1 of the four channels interleaved: one multiply-add sums both.
            auto tapPair = [&](const uint16_t* q, const int16_t* wt) {
                Int16x4 a, b;
                std::memcpy(&a, q, sizeof a);
                std::memcpy(&b, q + 4, sizeof b);
                Int16x8 w;
                std::memcpy(&w, wt, sizeof w);
                return dotPairs(__builtin_shufflevector(a, b, 0, 4, 1, 5, 2, 6, 3, 7), w);
            };
            // Two pixels a step, so that they share the narrowing and the store.
            auto fixedPass = [&]<size_t n>() {
                constexpr size_t kStep = n * kPairLanes;
                const int16_t* wt = pairW.data();
                const uint32_t* at = tapAt.data();
                auto pixel = [&](size_t x) {
                    const uint16_t* q = r + at[x];
                    const int16_t* w = wt + x * kStep;
                    if constexpr (n == 1) {
                        return Int32x4{} + kStart + tapPair(q, w);
                    } else {
                        // Taps 0–1, 1–2 and 2–3 in three loads: pairs 0, 1 from the first two, 2, 3
                        // from the upper halves of the last two.
                        Int16x8 a, b, c, w01, w23;
                        std::memcpy(&a, q, sizeof a);
                        std::memcpy(&b, q + 4, sizeof b);
                        std::memcpy(&c, q + 8, sizeof c);
                        std::memcpy(&w01, w, sizeof w01);
                        std::memcpy(&w23, w + kPairLanes, sizeof w23);
                        return Int32x4{} + kStart +
                               dotPairs(__builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11), w01) +
                               dotPairs(__builtin_shufflevector(b, c, 4, 12, 5, 13, 6, 14, 7, 15), w23);
                    }
                };
                size_t x = 0;
                for (; x + 2 <= static_cast<size_t>(dw); x += 2)
                    narrowStore8(pixel(x) >> kOutShift, pixel(x + 1) >> kOutShift, o + x * 4);
                if (x < static_cast<size_t>(dw)) narrowStore4(pixel(x) >> kOutShift, o + x * 4);
            };
            if (pairsN == 1)
                fixedPass.template operator()<1>();
            else
                fixedPass.template operator()<2>();
            continue;
        }
        const int32_t* wts = tx.w.data();
        for (int x = 0; x < dw; ++x) {
            Int32x4 acc = Int32x4{} + kStart;
            const uint16_t* q = r + static_cast<size_t>(tx.first[static_cast<size_t>(x)] - xmin) * 4;
            for (int k = tx.off[static_cast<size_t>(x)]; k < tx.off[static_cast<size_t>(x) + 1];
                 ++k, q += 4) {
                Int16x4 v;
                std::memcpy(&v, q, sizeof v);
                acc += wts[k] * __builtin_convertvector(v, Int32x4);
            }
            narrowStore4(acc >> kOutShift, o + static_cast<size_t>(x) * 4);
        }
    }
    return out;
}

Rgba resample(const Rgba& src, double sx0, double sy0, double sw, double sh, int dw, int dh) {
    return resampleTaps(src, 0, 0, tapsOf(src.w, src.h, sx0, sy0, sw, sh, dw, dh), dw, dh);
}

int roundedSide(double v) {
    return std::max(1, static_cast<int>(roundHalfUp(v)));
}

// Bilinear weights of the four taps for every sub-pixel position (ay · 16 + ax): the top pair's and the
// bottom pair's, each as the left pixel's weight in four 16-bit lanes and the right pixel's in four more.
struct TapWeights {
    Uint16x8 top[kSubOne * kSubOne], bot[kSubOne * kSubOne];
};

constexpr TapWeights tapWeights() {
    TapWeights t{};
    for (uint16_t ay = 0; ay < kSubOne; ++ay)
        for (uint16_t ax = 0; ax < kSubOne; ++ax) {
            const uint16_t l = static_cast<uint16_t>(kSubOne - ax), u = static_cast<uint16_t>(kSubOne - ay);
            const uint16_t lu = l * u, ru = ax * u, ld = l * ay, rd = ax * ay;
            t.top[ay * kSubOne + ax] = Uint16x8{lu, lu, lu, lu, ru, ru, ru, ru};
            t.bot[ay * kSubOne + ax] = Uint16x8{ld, ld, ld, ld, rd, rd, rd, rd};
        }
    return t;
}

// A run of n turned pixels whose four taps lie inside the source: pixel i reads the source at the fixed
// point position (cu[i] + ru, cv[i] + rv), rounded to a whole pixel at quarter turns. Each lane's sum stays
// below 2^16 (the weights total 256), so the mix equals the 64-bit one of the border pixels.
VELUMO_WIDE_CLONES void turnRun(const uint8_t* __restrict px, size_t stride, const int64_t* __restrict cu,
                                const int64_t* __restrict cv, int64_t ru, int64_t rv, bool quarter, int n,
                                uint8_t* __restrict to) {
    static constexpr TapWeights kW = tapWeights();
    constexpr int kShift = kFixBits - kSubBits;
    constexpr int64_t kOnePx = int64_t{1} << kFixBits;
    constexpr uint16_t kHalf = 1 << 7;
    constexpr uint8_t kOpaque = 255;
    // Made once for quarter turns and once for the rest, so that the rounding is not paid where unused.
    auto run = [&]<bool kQuarter>() VELUMO_INLINE {
        // Where pixel i reads (its top left tap's byte offset) and its weights' index, as the source
        // position in fixed point gives them.
        auto place = [&]<class V>(V fu, V fv, V& at, V& k) VELUMO_INLINE {
            if constexpr (kQuarter) {
                fu = (fu + kOnePx / 2) & ~(kOnePx - 1);
                fv = (fv + kOnePx / 2) & ~(kOnePx - 1);
            }
            at = (fv >> kFixBits) * static_cast<int64_t>(stride) + (fu >> kFixBits) * 4;
            k = ((fv >> kShift) & (kSubOne - 1)) * kSubOne + ((fu >> kShift) & (kSubOne - 1));
        };
        // The weighted taps at offset at with weights k: the left pixels' channels in lanes 0..3, the
        // right pixels' in 4..7.
        auto mix = [&](int64_t at, int64_t k) VELUMO_INLINE {
            const uint8_t* p0 = px + at;
            return simd::widen8(p0) * kW.top[k] + simd::widen8(p0 + stride) * kW.bot[k];
        };
        auto taps = [&](int i) VELUMO_INLINE {
            int64_t at = 0, k = 0;
            place(cu[i] + ru, cv[i] + rv, at, k);
            return mix(at, k);
        };
        // Two pixels narrowed and stored together; every lane is below 256 after the shift, so the
        // narrowing is exact, and alpha is set at once.
        auto storeTwo = [&](int i, Uint16x8 a, Uint16x8 b) VELUMO_INLINE {
            const Uint16x8 sum = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
                                 __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15) + kHalf;
            const Uint8x8 two = simd::narrowBytes8(sum >> 8) | Uint8x8{0, 0, 0, kOpaque, 0, 0, 0, kOpaque};
            std::memcpy(to + static_cast<size_t>(i) * 4, &two, sizeof two);
        };
        int i = 0;
        // Four pixels' places at a time in vectors (the same integer operations), then their taps; at
        // quarter turns the rounding makes that dearer than one at a time.
        for (; !kQuarter && i + 4 <= n; i += 4) {
            simd::Int64x4 fu, fv, at, k;
            std::memcpy(&fu, cu + i, sizeof fu);
            std::memcpy(&fv, cv + i, sizeof fv);
            place(fu + ru, fv + rv, at, k);
            storeTwo(i, mix(at[0], k[0]), mix(at[1], k[1]));
            storeTwo(i + 2, mix(at[2], k[2]), mix(at[3], k[3]));
        }
        for (; i + 2 <= n; i += 2) storeTwo(i, taps(i), taps(i + 1));
        for (; i < n; ++i) {
            const Uint16x8 v = taps(i);
            const Uint16x4 sum =
                __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7) + kHalf;
            Uint8x4 one = __builtin_convertvector(sum >> 8, Uint8x4);
            one[3] = kOpaque;
            std::memcpy(to + static_cast<size_t>(i) * 4, &one, sizeof one);
        }
    };
    if (quarter)
        run.template operator()<true>();
    else
        run.template operator()<false>();
}

// The column terms of turning by deg for the frame columns rx .. rx + rw − 1 of a frame frameW wide: the
// inverse map of a frame pixel centre to the source is u = dx·c + dy·s + w/2, v = −dx·s + dy·c + h/2, and
// its column terms dx·c and −dx·s are rounded to fixed point apart from the row terms, so that a pixel's
// value depends on its frame position alone. Made once for all the rows of a rectangle.
struct ColumnTerms {
    std::vector<int64_t> cu, cv;
};

ColumnTerms columnTerms(double deg, int frameW, int rx, int rw) {
    const double rad = deg * std::numbers::pi / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    constexpr double kFix = 1 << kFixBits;
    ColumnTerms t{std::vector<int64_t>(static_cast<size_t>(rw)),
                  std::vector<int64_t>(static_cast<size_t>(rw))};
    for (int i = 0; i < rw; ++i) {
        const double dx = (rx + i) + 0.5 - frameW / 2.0;
        t.cu[static_cast<size_t>(i)] = std::llround(dx * c * kFix);
        t.cv[static_cast<size_t>(i)] = std::llround(-dx * s * kFix);
    }
    return t;
}

// Turns img by deg into the rows ry .. ry + out.h − 1 of a frame frameH high, in the columns that terms
// were made for, opaque. Every output pixel is computed from its absolute frame position alone, so a
// rectangle gives exactly the pixels of the same rectangle of the whole turned frame.
VELUMO_WIDE_CLONES void turnInto(const Rgba& img, double deg, const std::array<uint8_t, 3>& bg, int frameH,
                                 int ry, const ColumnTerms& terms, Rgba& out) {
    const int rw = out.w, rh = out.h;
    auto put = [&out](int i, int j, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = out.at(i, j);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
    };
    const double rad = deg * std::numbers::pi / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    const double hw = img.w / 2.0, hh = img.h / 2.0;
    // The source is sampled bilinearly at (u − 0.5, v − 0.5); row terms are added to the column terms.
    constexpr double kFix = 1 << kFixBits;
    const std::vector<int64_t>&cu = terms.cu, &cv = terms.cv;
    const int w = img.w, h = img.h;
    const int64_t limU = int64_t{w} << kFixBits, limV = int64_t{h} << kFixBits,
                  minus1 = -(int64_t{1} << kFixBits);
    const uint8_t* px = img.px.data();
    const size_t stride = static_cast<size_t>(w) * 4;
    constexpr int kShift = kFixBits - kSubBits;
    // Red, green and blue in 16-bit lanes of one 64-bit word: the bilinear mix of all three is then a
    // few integer multiplies (4-bit weights a side, so a lane never exceeds 255 · 256 + 128).
    auto spread = [](uint32_t r, uint32_t g, uint32_t b) -> uint64_t {
        return uint64_t{r} | (uint64_t{g} << 16) | (uint64_t{b} << 32);
    };
    auto lane = [&](const uint8_t* p) { return spread(p[0], p[1], p[2]); };
    const uint64_t bgw = spread(bg[0], bg[1], bg[2]);
    // A whole number of quarter turns lands the source half a pixel off the frame's grid (the frame is a
    // pixel larger than the exchanged sides); taking the nearest pixel there keeps the page sharp
    // instead of averaging every pair of rows or columns.
    const bool quarter = std::fmod(deg, 90.0) == 0.0;
    constexpr int64_t kOnePx = int64_t{1} << kFixBits, kHalfPx = kOnePx / 2;
    constexpr uint64_t kRound = (uint64_t{1} << 7) * (1 | (uint64_t{1} << 16) | (uint64_t{1} << 32));
    auto mix = [&](uint64_t e00, uint64_t e10, uint64_t e01, uint64_t e11, uint64_t ax, uint64_t ay, int i,
                   int j) {
        const uint64_t top = e00 * (kSubOne - ax) + e10 * ax, bot = e01 * (kSubOne - ax) + e11 * ax;
        const uint64_t v = top * (kSubOne - ay) + bot * ay + kRound;
        put(i, j, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 40));
    };
    // Source position of output pixel i of a row: 16-bit fixed point, rounded to a whole pixel at quarter
    // turns. Both coordinates only grow or only shrink along a row, so the pixels whose four taps lie
    // inside the source form one run.
    auto source = [&](int i, int64_t ru, int64_t rv) {
        int64_t fu = cu[static_cast<size_t>(i)] + ru, fv = cv[static_cast<size_t>(i)] + rv;
        if (quarter) {  // the nearest source pixel, no mixing
            fu = (fu + kHalfPx) & ~(kOnePx - 1);
            fv = (fv + kHalfPx) & ~(kOnePx - 1);
        }
        return std::pair{fu, fv};
    };
    auto inside = [&](std::pair<int64_t, int64_t> f) {
        const int64_t x0 = f.first >> kFixBits, y0 = f.second >> kFixBits;
        return x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h;
    };
    // Any pixel: the fill colour outside the source; at the source's border the taps outside it take the
    // fill colour, which gives the turned sheet a smooth edge against the corners.
    auto outer = [&](int i, int j, int64_t ru, int64_t rv) {
        const int64_t gu = cu[static_cast<size_t>(i)] + ru, gv = cv[static_cast<size_t>(i)] + rv;
        if (!(gu > minus1 && gv > minus1 && gu < limU && gv < limV)) {
            put(i, j, bg[0], bg[1], bg[2]);
            return;
        }
        const auto f = source(i, ru, rv);
        if (inside(f)) {
            turnRun(px, stride, cu.data() + i, cv.data() + i, ru, rv, quarter, 1, out.at(i, j));
            return;
        }
        const int x0 = static_cast<int>(f.first >> kFixBits), y0 = static_cast<int>(f.second >> kFixBits);
        const uint64_t ax = static_cast<uint64_t>((f.first >> kShift) & (kSubOne - 1));
        const uint64_t ay = static_cast<uint64_t>((f.second >> kShift) & (kSubOne - 1));
        auto tap = [&](int x, int y) -> uint64_t {
            if (x < 0 || y < 0 || x >= w || y >= h) return bgw;
            return lane(px + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4);
        };
        mix(tap(x0, y0), tap(x0 + 1, y0), tap(x0, y0 + 1), tap(x0 + 1, y0 + 1), ax, ay, i, j);
    };
    // Along a turned row the source is read across rows and, in a narrow rectangle (the strips along a
    // box's edges), in short pieces scattered over a photo far larger than the cache, which the processor
    // does not foresee: the pieces a few rows ahead are fetched early.
    auto rowShift = [&](int j) {
        const double dy = (ry + j) + 0.5 - frameH / 2.0;
        return std::pair{std::llround((dy * s + hw - 0.5) * kFix), std::llround((dy * c + hh - 0.5) * kFix)};
    };
    // The two source rows under every fetchStep-th pixel of a row: along a row the source moves by c
    // across and s down per pixel, so a new cache line (16 pixels) or row comes every 1 / max(|c| / 16, |s|).
    const int fetchStep = std::clamp(
        static_cast<int>(1.0 / std::max(std::abs(s), std::abs(c) / kPixelsPerLine)), 1, kPixelsPerLine);
    // From one output row to the next the source moves by s across and c down. Near a quarter turn that
    // is under a cache line across and under a row down for several rows, which then read the lines
    // the row before them read: the rows ahead are fetched once per fetchRows rows, each point's line
    // and the next one the way the rows go, over three source rows (a prefetch per pixel and row cost
    // about a fifth of turning a photo taken sideways).
    const int fetchRows =
        std::clamp(static_cast<int>(std::min(kPixelsPerLine / std::max(std::abs(s), kTinyStep),
                                             1.0 / std::max(std::abs(c), kTinyStep))),
                   1, kPixelsPerLine);
    const ptrdiff_t nextLine = s >= 0 ? kPixelsPerLine : -kPixelsPerLine;  // pixels
    const int nextRow = c >= 0 ? 2 : -1;
    std::vector<std::pair<int64_t, int64_t>> shifts(static_cast<size_t>(std::max(0, rh)));
    for (int j = 0; j < rh; ++j) shifts[static_cast<size_t>(j)] = rowShift(j);
    for (int j = 0; j < rh; ++j) {
        const auto [ru, rv] = shifts[static_cast<size_t>(j)];
        if (j + kFetchAheadRows < rh && j % fetchRows == 0) {
            const auto [au, av] = shifts[static_cast<size_t>(j + kFetchAheadRows)];
            // Every fetchStep-th pixel and the last, whose right taps may lie on one more line.
            for (int i = 0; i < rw; i = i + fetchStep < rw || i == rw - 1 ? i + fetchStep : rw - 1) {
                const auto [fu, fv] = source(i, au, av);
                const int64_t x = std::clamp<int64_t>((fu >> kFixBits) + (i == rw - 1), 0, w - 1);
                const int64_t y = std::clamp<int64_t>(fv >> kFixBits, 0, std::max(0, h - 2));
                const uint8_t* p = px + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
                __builtin_prefetch(p);
                if (h > 1) __builtin_prefetch(p + stride);
                if (fetchRows > 1) {
                    const int64_t x2 = std::clamp<int64_t>(x + nextLine, 0, w - 1);
                    const int64_t y2 = std::clamp<int64_t>(y + nextRow, 0, h - 1);
                    const uint8_t* q = px + static_cast<size_t>(y) * stride + static_cast<size_t>(x2) * 4;
                    __builtin_prefetch(q);
                    if (h > 1) __builtin_prefetch(q + stride);
                    __builtin_prefetch(px + static_cast<size_t>(y2) * stride + static_cast<size_t>(x) * 4);
                    __builtin_prefetch(px + static_cast<size_t>(y2) * stride + static_cast<size_t>(x2) * 4);
                }
            }
        }
        int i = 0;
        while (i < rw && !inside(source(i, ru, rv))) outer(i++, j, ru, rv);
        // The run of inside pixels ends at the first pixel past it that is not inside: the row's end when
        // its last pixel is inside, as it is everywhere but near the source's sides.
        int lo = i, hi = rw;
        if (i < rw && inside(source(rw - 1, ru, rv))) lo = rw;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (inside(source(mid, ru, rv)))
                lo = mid + 1;
            else
                hi = mid;
        }
        uint8_t* row = out.at(0, j);
        turnRun(px, stride, cu.data() + i, cv.data() + i, ru, rv, quarter, lo - i,
                row + static_cast<size_t>(i) * 4);
        i = lo;
        for (; i < rw; ++i) outer(i, j, ru, rv);
    }
}

// The rectangle (rx, ry, rw, rh) of img turned by deg in a frameW × frameH frame, as an opaque image.
Rgba turnedRgba(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, int rx, int ry,
                int rw, int rh) {
    Rgba out(rw, rh, Uninit{});  // every pixel is turned
    turnInto(img, deg, parseColor(bg), frameH, ry, columnTerms(deg, frameW, rx, rw), out);
    return out;
}

// Brightness (and saturation, when sat is given) of the rectangle (rx, ry, gray.w, gray.h) of img turned
// in a frameW × frameH frame: turned a band of rows at a time, which stays in cache until it is measured.
void turnedMaps(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, int rx, int ry,
                GrayMap& gray, SatMap* sat) {
    constexpr int kBandRows = 32;
    const std::array<uint8_t, 3> fill = parseColor(bg);
    const int rw = gray.w, rh = gray.h;
    Rgba band(rw, std::min(kBandRows, rh), Uninit{});
    const ColumnTerms terms = columnTerms(deg, frameW, rx, rw);
    for (int y = 0; y < rh; y += kBandRows) {
        const int rows = std::min(kBandRows, rh - y);
        if (rows != band.h) band = Rgba(rw, rows, Uninit{});
        turnInto(img, deg, fill, frameH, ry + y, terms, band);
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rw);
        graySatRun(band.px.data(), band.px.size() / 4, gray.px.data() + at,
                   sat ? sat->px.data() + at : nullptr);
    }
}

}  // namespace

GrayMap grayOf(const Rgba& img) {
    GrayMap g(img.w, img.h, Uninit{});
    graySatRun(img.px.data(), g.size(), g.px.data(), nullptr);
    return g;
}

SatMap satOf(const Rgba& img) {
    SatMap m(img.w, img.h, Uninit{});
    graySatRun(img.px.data(), m.size(), nullptr, m.px.data());
    return m;
}

GraySat graySatOf(const Rgba& img) {
    GraySat gs{GrayMap(img.w, img.h, Uninit{}), SatMap(img.w, img.h, Uninit{})};
    graySatRun(img.px.data(), gs.gray.size(), gs.gray.px.data(), gs.sat.px.data());
    return gs;
}

std::array<uint8_t, 3> parseColor(std::string_view text) {
    std::array<uint8_t, 3> white{255, 255, 255};
    const std::string t(text);
    int r = 0, g = 0, b = 0;
    char end = 0;
    if (t.rfind("rgb(", 0) == 0) {
        if (std::sscanf(t.c_str(), "rgb(%d,%d,%d%c", &r, &g, &b, &end) == 4 && end == ')')
            return {static_cast<uint8_t>(std::clamp(r, 0, 255)), static_cast<uint8_t>(std::clamp(g, 0, 255)),
                    static_cast<uint8_t>(std::clamp(b, 0, 255))};
        return white;
    }
    if (t.size() == 7 && t[0] == '#') {
        unsigned v = 0;
        if (std::sscanf(t.c_str() + 1, "%6x", &v) == 1)
            return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }
    return white;
}

Rgba scaled(const Rgba& img, double s) {
    return resample(img, 0, 0, img.w, img.h, roundedSide(img.w * s), roundedSide(img.h * s));
}

Size2 rotSize(int w, int h, double deg) {
    const double r = deg * std::numbers::pi / 180.0;
    const double c = std::abs(std::cos(r)), s = std::abs(std::sin(r));
    return {static_cast<int>(std::ceil(w * c + h * s)), static_cast<int>(std::ceil(w * s + h * c))};
}

Rgba rotated(const Rgba& img, double deg, const std::string& bg) {
    if (deg == 0.0) {  // the turn is then an exact copy (opaque, as drawn over the fill)
        Rgba out = img;
        for (size_t i = 3; i < out.px.size(); i += 4) out.px[i] = 255;
        return out;
    }
    const Size2 f = rotSize(img.w, img.h, deg);
    return turnedRgba(img, deg, bg, f.w, f.h, 0, 0, f.w, f.h);
}

Rgba rotRegion(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, int rx, int ry,
               int rw, int rh) {
    return turnedRgba(img, deg, bg, frameW, frameH, rx, ry, std::max(1, rw), std::max(1, rh));
}

GrayMap rotRegionGray(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, int rx,
                      int ry, int rw, int rh) {
    GrayMap g(std::max(1, rw), std::max(1, rh), Uninit{});
    turnedMaps(img, deg, bg, frameW, frameH, rx, ry, g, nullptr);
    return g;
}

Box cropRectB(const FBox& b, int W, int H, double margin) {
    return Box{std::max(0, static_cast<int>(std::floor(b.x0 - margin))),
               std::max(0, static_cast<int>(std::floor(b.y0 - margin))),
               std::min(W, static_cast<int>(std::ceil(b.x1 + margin))),
               std::min(H, static_cast<int>(std::ceil(b.y1 + margin)))};
}

Box cropRect(const Analysis& a, double margin) {
    return cropRectB(a.box(), a.W, a.H, margin);
}

Rgba cropOf(const Rgba& src, const Box& r, double k) {
    const double sw = (r.x1 - r.x0) * k, sh = (r.y1 - r.y0) * k;
    const int dw = roundedSide(sw), dh = roundedSide(sh);
    if (k == 1.0 && sw > 0 && sh > 0 && r.x0 >= 0 && r.y0 >= 0 && r.x1 <= src.w && r.y1 <= src.h) {
        Rgba out(dw, dh, Uninit{});  // a whole-pixel rectangle inside the source: a plain copy
        for (int y = 0; y < dh; ++y)
            std::copy_n(src.at(r.x0, r.y0 + y), static_cast<size_t>(dw) * 4, out.at(0, y));
        return out;
    }
    return resample(src, r.x0 * k, r.y0 * k, sw, sh, dw, dh);
}

Rgba cropOfTurned(const Rgba& img, double deg, const std::string& bg, int frameW, int frameH, const Box& r,
                  double k) {
    const double sw = (r.x1 - r.x0) * k, sh = (r.y1 - r.y0) * k;
    const int dw = roundedSide(sw), dh = roundedSide(sh);
    if (k == 1.0 && sw > 0 && sh > 0 && r.x0 >= 0 && r.y0 >= 0 && r.x1 <= frameW && r.y1 <= frameH)
        return turnedRgba(img, deg, bg, frameW, frameH, r.x0, r.y0, dw, dh);
    const Taps2 t = tapsOf(frameW, frameH, r.x0 * k, r.y0 * k, sw, sh, dw, dh);
    if (t.empty) return resampleTaps(Rgba(), 0, 0, t, dw, dh);
    const auto [x0, x1] = tapRange(t.x);
    const auto [y0, y1] = tapRange(t.y);
    return resampleTaps(turnedRgba(img, deg, bg, frameW, frameH, x0, y0, x1 - x0, y1 - y0), x0, y0, t, dw,
                        dh);
}

GraySat turnedGraySat(const Rgba& img, double deg, const std::string& bg) {
    const Size2 f = rotSize(img.w, img.h, deg);
    GraySat gs{GrayMap(f.w, f.h, Uninit{}), SatMap(f.w, f.h, Uninit{})};
    turnedMaps(img, deg, bg, f.w, f.h, 0, 0, gs.gray, &gs.sat);
    return gs;
}

std::string bgColor(const Rgba& img) {
    const int W = img.w, H = img.h;
    if (W <= 0 || H <= 0) return "#ffffff";
    const int bw = std::max(2, static_cast<int>(roundHalfUp(std::min(W, H) * 0.02)));
    const int step = std::max(1, static_cast<int>(roundHalfUp(std::max(W, H) / 400.0)));
    ChannelHistograms hist{};
    int64_t n = 0;
    auto take = [&](int x, int y) {
        const uint8_t* p = img.at(x, y);
        for (int c = 0; c < 3; ++c) ++hist[static_cast<size_t>(c)][p[c]];
        ++n;
    };
    for (int x = 0; x < W; x += step)
        for (int k = 0; k < bw && k < H; k += 2) {
            take(x, k);
            take(x, H - 1 - k);
        }
    for (int y = 0; y < H; y += step)
        for (int k = 0; k < bw && k < W; k += 2) {
            take(k, y);
            take(W - 1 - k, y);
        }
    if (n == 0) return "#ffffff";
    const auto med = channelMedians(hist, n);
    return "rgb(" + std::to_string(med[0]) + "," + std::to_string(med[1]) + "," + std::to_string(med[2]) +
           ")";
}

std::array<uint8_t, 3> channelMedians(const ChannelHistograms& hist, int64_t n) {
    std::array<uint8_t, 3> med{};
    if (n <= 0) return med;
    for (size_t c = 0; c < 3; ++c) {
        int64_t seen = 0;
        int v = 0;
        while (v < 255 && seen + hist[c][static_cast<size_t>(v)] <= n / 2)
            seen += hist[c][static_cast<size_t>(v++)];
        med[c] = static_cast<uint8_t>(v);
    }
    return med;
}

}  // namespace velumo
