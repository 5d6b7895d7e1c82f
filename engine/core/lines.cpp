// Line counting by autocorrelation of the row profile in vertical strips, and line bending by strips.
#include "core/lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/numeric.h"

namespace velumo {

namespace {

// Peaks further apart than this many pitches start a new chain (four empty lines between books fit).
constexpr double kChainBreakPitches = 6.5;
// A line is matched to a peak of the neighbouring strip only nearer than this share of the pitch.
constexpr double kMatchPitchShare = 0.4;
// Window of the median smoothing of the warp along a strip (entries each side).
constexpr int kWarpAlongRadius = 3;
// letter heights: a band of ink lower than this holds no letter, so it is no line of text (the shadow
// or rim of a sheet's edge on a scanner's lid).
constexpr double kMinLineBandH = 0.8;
// letter heights: empty rows bridged when measuring the band of ink around a line's peak.
constexpr double kBandGapH = 0.1;
// A strip whose pitch lies within this share of a whole multiple (2, 3, …) of another strip's pitch
// skipped lines: weak lines of a short block leave the period at twice or three times the pitch.
constexpr double kMultipleTolerance = 0.12;

// Ink pixels of rows y0..y1 − 1 within columns x0..x1 − 1.
std::vector<int> inkRows(const InkMap& bin, int x0, int x1, int y0, int y1) {
    std::vector<int> rows(static_cast<size_t>(y1 - y0), 0);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(bin.w);
        int c = 0;
        for (int x = x0; x < x1; ++x) c += row[x] != 0;
        rows[static_cast<size_t>(y - y0)] = c;
    }
    return rows;
}

// Row counts smoothed by the mean over ±k rows that exist.
std::vector<double> smoothed(const std::vector<int>& rows, int k) {
    const int n = static_cast<int>(rows.size());
    std::vector<double> pre(static_cast<size_t>(n) + 1, 0.0);
    for (int y = 0; y < n; ++y) pre[y + 1] = pre[y] + rows[y];
    std::vector<double> sm(static_cast<size_t>(n));
    for (int y = 0; y < n; ++y) {
        const int a = std::max(0, y - k), b = std::min(n - 1, y + k);
        sm[y] = (pre[b + 1] - pre[a]) / (b - a + 1);
    }
    return sm;
}

// Ink pixels of rows y0..y1 − 1 within columns x0..x1 − 1, smoothed by the mean over ±k rows that exist.
std::vector<double> smoothedRows(const InkMap& bin, int x0, int x1, int y0, int y1, int k) {
    return smoothed(inkRows(bin, x0, x1, y0, y1), k);
}

// Value at index floor(share·n) of the values sorted ascending.
double quantile(std::vector<double> v, double share) {
    const size_t i =
        std::min(v.size() - 1, static_cast<size_t>(std::floor(share * static_cast<double>(v.size()))));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

// Row y is a peak when no row within ±half (cut to the profile) is higher, nor as high and above it.
bool isPeak(const std::vector<double>& sm, int y, int half) {
    const int n = static_cast<int>(sm.size());
    const double v = sm[y];
    for (int j = std::max(0, y - half); j <= std::min(n - 1, y + half); ++j)
        if (sm[j] > v || (sm[j] == v && j < y)) return false;
    return true;
}

// Height of the band of inked rows around row y of a strip's raw row counts, bridging short gaps.
int bandHeight(const std::vector<int>& rows, int y, int gap) {
    const int n = static_cast<int>(rows.size());
    int a = y, e = y;
    for (int j = y - 1, empty = 0; j >= 0 && empty <= gap; --j) {
        if (rows[j] > 0) {
            a = j;
            empty = 0;
        } else {
            ++empty;
        }
    }
    for (int j = y + 1, empty = 0; j < n && empty <= gap; ++j) {
        if (rows[j] > 0) {
            e = j;
            empty = 0;
        } else {
            ++empty;
        }
    }
    return e - a + 1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct IntBox {
    int x0, y0, x1, y1;
};

IntBox clampBox(const InkMap& bin, const LineBox& box) {
    IntBox b{std::max(0, iround(box.x0)), std::max(0, iround(box.y0)), std::min(bin.w, iround(box.x1)),
             std::min(bin.h, iround(box.y1))};
    return b;
}

}  // namespace

std::optional<LineCount> linesInStrip(const InkMap& bin, int x0, int x1, int y0, int y1, double medH) {
    // Keep the strip on the map, so that a box reaching past the border cannot read outside it.
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(bin.w, x1);
    y1 = std::min(bin.h, y1);
    const int n = y1 - y0;
    if (n < 2 * medH || x1 <= x0 || n <= 0) return std::nullopt;

    const int k = std::max(1, iround(0.2 * medH));
    const std::vector<int> raw = inkRows(bin, x0, x1, y0, y1);
    const std::vector<double> sm = smoothed(raw, k);
    double mean = 0.0;
    for (double v : sm) mean += v;
    mean /= n;

    const int lo = std::max(2, iround(0.9 * medH));
    const int hi = std::min(n - 1, iround(5 * medH));
    if (lo > hi) return std::nullopt;
    std::vector<double> dev(sm.size());
    for (int y = 0; y < n; ++y) dev[y] = sm[y] - mean;
    std::vector<double> ac(static_cast<size_t>(hi) + 1, 0.0);
    double best = -std::numeric_limits<double>::infinity();
    // Divided by the strip's height, not by the rows that overlap: in a block of a few lines, a lag
    // near the block's height pairs only the first line with the last, and the per-overlap mean would
    // make that single pair outweigh the true pitch.
    for (int L = lo; L <= hi; ++L) {
        double s = 0.0;
        for (int y = 0; y < n - L; ++y) s += dev[y] * dev[y + L];
        ac[L] = s / n;
        best = std::max(best, ac[L]);
    }
    if (!(best > 0)) return std::nullopt;

    int peakLag = -1;
    for (int L = lo + 1; L <= hi - 1; ++L) {
        if (ac[L] >= ac[L - 1] && ac[L] >= ac[L + 1] && ac[L] >= 0.6 * best) {
            peakLag = L;
            break;
        }
    }
    if (peakLag < 0) return std::nullopt;
    const double a = ac[peakLag - 1], b = ac[peakLag], c = ac[peakLag + 1];
    const double den = a - 2 * b + c;
    const double pf = den == 0 ? peakLag : peakLag + 0.5 * (a - c) / den;

    const double thr = 0.3 * quantile(sm, 0.9);
    const int half = std::max(1, iround(0.45 * pf));
    std::vector<int> peaks;
    for (int y = 0; y < n; ++y)
        if (sm[y] > thr && isPeak(sm, y, half)) peaks.push_back(y);
    if (peaks.empty()) return std::nullopt;

    // Chains of peaks; the longest (first on a tie) is the text.
    size_t bestStart = 0, bestLen = 0, start = 0;
    for (size_t i = 1; i <= peaks.size(); ++i) {
        if (i == peaks.size() || peaks[i] - peaks[i - 1] > kChainBreakPitches * pf) {
            if (i - start > bestLen) {
                bestLen = i - start;
                bestStart = start;
            }
            start = i;
        }
    }
    // A chain's end peak on a band of ink lower than a letter is no line: the shadow or rim of a
    // sheet's edge below or above the text, counted otherwise as one or two lines more.
    const int bandGap = std::max(1, iround(kBandGapH * medH));
    auto letterHigh = [&](int y) { return bandHeight(raw, y, bandGap) >= kMinLineBandH * medH; };
    while (bestLen > 1 && !letterHigh(peaks[bestStart])) {
        ++bestStart;
        --bestLen;
    }
    while (bestLen > 1 && !letterHigh(peaks[bestStart + bestLen - 1])) --bestLen;
    int lines = 1;
    for (size_t i = bestStart + 1; i < bestStart + bestLen; ++i)
        lines += std::max(1, iround((peaks[i] - peaks[i - 1]) / pf));
    return LineCount{lines, pf, peaks[bestStart] + y0, peaks[bestStart + bestLen - 1] + y0};
}

std::optional<LineCount> countLines(const InkMap& bin, const LineBox& box, double medH) {
    const IntBox b = clampBox(bin, box);
    const double W = b.x1 - b.x0;
    auto strip = [&](double from, double to) {
        return linesInStrip(bin, iround(b.x0 + from * W), iround(b.x0 + to * W), b.y0, b.y1, medH);
    };
    // Right first: Hebrew lines begin there, and a short line reaches only into that strip.
    const std::optional<LineCount> right = strip(0.72, 0.97);
    const std::optional<LineCount> middle = strip(0.38, 0.62);
    const std::optional<LineCount> left = strip(0.03, 0.28);
    std::vector<LineCount> got;
    for (const auto* r : {&right, &middle, &left})
        if (*r) got.push_back(**r);
    if (got.empty()) return std::nullopt;
    // The lines of one block share one pitch: a strip that found a whole multiple of another strip's
    // pitch counted every second or third line only, and is left out of the vote.
    double minPitch = got[0].pitch;
    for (const LineCount& r : got) minPitch = std::min(minPitch, r.pitch);
    const auto skipped = [&](const LineCount& r) {
        const double k = r.pitch / minPitch;
        return k >= 2 - kMultipleTolerance &&
               std::abs(k - std::round(k)) <= kMultipleTolerance * std::round(k);
    };
    const bool allKept = std::none_of(got.begin(), got.end(), skipped);
    std::erase_if(got, skipped);

    std::vector<LineCount> sorted = got;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LineCount& p, const LineCount& q) { return p.lines < q.lines; });
    const LineCount& m = sorted[sorted.size() / 2];
    int lines = m.lines;
    if (allKept && got.size() == 3 && right->lines == m.lines + 1) lines = right->lines;
    int first = got[0].first, last = got[0].last;
    for (const LineCount& r : got) {
        first = std::min(first, r.first);
        last = std::max(last, r.last);
    }
    return LineCount{lines, m.pitch, first, last};
}

std::optional<LineWarp> lineWarp(const InkMap& bin, const LineBox& box, double pitch, double medH) {
    const IntBox b = clampBox(bin, box);
    const int W = b.x1 - b.x0, H = b.y1 - b.y0;
    // Without a letter height the strip count below would divide by zero.
    if (!(medH > 0) || !(pitch > 0) || W < 6 * medH || H < 3 * pitch || W <= 0 || H <= 0) return std::nullopt;

    const int K = std::max(4, std::min(12, iround(W / (4 * medH))));
    const double sw = static_cast<double>(W) / K;
    const int k = std::max(1, iround(0.25 * medH));
    const int half = iround(0.35 * pitch);

    std::vector<double> xs(static_cast<size_t>(K));
    std::vector<std::vector<int>> peaks(static_cast<size_t>(K));
    for (int s = 0; s < K; ++s) {
        const int a = iround(b.x0 + s * sw), e = iround(b.x0 + (s + 1) * sw);
        xs[s] = (a + e) / 2.0;
        const std::vector<double> sm = smoothedRows(bin, a, e, b.y0, b.y1, k);
        const double thr = 0.2 * quantile(sm, 0.9);
        for (int y = 1; y <= H - 2; ++y)
            if (sm[y] > thr && isPeak(sm, y, half)) peaks[s].push_back(y + b.y0);
    }

    const int mid = K / 2;
    const std::vector<int>& refRows = peaks[mid];
    if (refRows.size() < 3) return std::nullopt;
    const size_t J = refRows.size();

    std::vector<std::vector<double>> d(static_cast<size_t>(K), std::vector<double>(J, 0.0));
    std::vector<std::vector<uint8_t>> known(static_cast<size_t>(K), std::vector<uint8_t>(J, 0));
    std::fill(known[mid].begin(), known[mid].end(), 1);

    auto track = [&](int s, int prev) {
        for (size_t j = 0; j < J; ++j) {
            if (!known[prev][j]) continue;
            const double pred = refRows[j] + d[prev][j];
            int hit = -1;
            double bestDist = 0.0;
            for (int p : peaks[s]) {
                const double dist = std::abs(p - pred);
                if (dist < kMatchPitchShare * pitch && (hit < 0 || dist < bestDist)) {
                    hit = p;
                    bestDist = dist;
                }
            }
            if (hit >= 0) {
                d[s][j] = hit - refRows[j];
                known[s][j] = 1;
            }
        }
    };
    for (int s = mid - 1; s >= 0; --s) track(s, s + 1);
    for (int s = mid + 1; s < K; ++s) track(s, s - 1);

    std::vector<uint8_t> hasAny(static_cast<size_t>(K), 0);
    for (int s = 0; s < K; ++s) {
        int prevKnown = -1;
        for (size_t j = 0; j < J; ++j) {
            if (!known[s][j]) continue;
            if (prevKnown < 0) {
                for (size_t i = 0; i < j; ++i) d[s][i] = d[s][j];
            } else {
                const double a = d[s][prevKnown], e = d[s][j];
                const double span = static_cast<double>(j) - prevKnown;
                for (size_t i = static_cast<size_t>(prevKnown) + 1; i < j; ++i)
                    d[s][i] = a + (e - a) * (static_cast<double>(i) - prevKnown) / span;
            }
            prevKnown = static_cast<int>(j);
        }
        if (prevKnown >= 0) {
            hasAny[s] = 1;
            for (size_t i = static_cast<size_t>(prevKnown) + 1; i < J; ++i) d[s][i] = d[s][prevKnown];
        }
    }
    // Strips where no line was matched lie at the outer ends; they copy the nearest strip inward.
    for (int s = mid - 1; s >= 0; --s)
        if (!hasAny[s]) d[s] = d[s + 1];
    for (int s = mid + 1; s < K; ++s)
        if (!hasAny[s]) d[s] = d[s - 1];

    std::vector<std::vector<double>> along = d;
    for (int s = 0; s < K; ++s) {
        for (size_t j = 0; j < J; ++j) {
            std::vector<double> win;
            const size_t lo = j >= kWarpAlongRadius ? j - kWarpAlongRadius : 0;
            const size_t hi = std::min(J - 1, j + kWarpAlongRadius);
            for (size_t i = lo; i <= hi; ++i) win.push_back(d[s][i]);
            along[s][j] = median(std::move(win));
        }
    }
    std::vector<std::vector<double>> across = along;
    for (int s = 0; s < K; ++s) {
        for (size_t j = 0; j < J; ++j) {
            std::vector<double> win;
            for (int t = std::max(0, s - 1); t <= std::min(K - 1, s + 1); ++t) win.push_back(along[t][j]);
            across[s][j] = median(std::move(win));
        }
    }

    double maxDev = 0.0;
    for (const auto& row : across)
        for (double v : row) maxDev = std::max(maxDev, std::abs(v));
    std::vector<double> ref(refRows.begin(), refRows.end());
    return LineWarp{std::move(xs), std::move(ref), std::move(across), maxDev};
}

}  // namespace velumo
