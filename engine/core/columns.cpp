// Column finding from the smoothed column profile, run grouping of profiles, and the tight text box.
#include "core/columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/numeric.h"

namespace velumo {

namespace {

// Letter height assumed by tightBox when none was measured (pixels).
constexpr double kDefaultMedH = 25.0;
// A narrow piece beside a column holds writing when its inked rows come in at least kMinStripLines
// stretches, none taller than kLineStretchMh letter heights (a line with its crowns and tails); a seam runs
// on unbroken, and the wavy edge of a sheet and its shadow make one or two such stretches at a corner.
constexpr int kMinStripLines = 3;
constexpr double kLineStretchMh = 2.2;
// Such a piece continues the column's own lines (line starts or ends set apart by a wide word gap) when at
// least this share of its inked rows are inked in the column's band facing it...
constexpr double kSameLinesShare = 0.8;
constexpr double kFacingBandMh = 3.0;  // ... a band this many letter heights wide
// Ink in the gap between them, in letter heights squared, that shows a word reaching across it.
constexpr double kBridgeInkMh2 = 0.25;

struct Run {
    int s = 0;
    int e = 0;
    double m = 0.0;
};

// Runs of entries ≥ minPix in prof[from..to] (inclusive), with up to gap empty entries inside.
std::vector<Run> splitRuns(std::span<const int32_t> prof, int from, int to, int minPix, int gap) {
    std::vector<Run> runs;
    int i = from;
    while (i <= to) {
        if (prof[i] < minPix) {
            ++i;
            continue;
        }
        Run r{i, i, 0.0};
        int empty = 0;
        for (int j = i; j <= to && empty <= gap; ++j) {
            if (prof[j] >= minPix) {
                r.e = j;
                empty = 0;
            } else {
                ++empty;
            }
            r.m += prof[j];
        }
        runs.push_back(r);
        i = r.e + 1;
    }
    return runs;
}

// Ink pixels per row y (all rows) within columns cx0..cx1 (inclusive).
std::vector<int32_t> rowCounts(const InkMap& bin, int cx0, int cx1) {
    std::vector<int32_t> rows(static_cast<size_t>(std::max(0, bin.h)), 0);
    for (int y = 0; y < bin.h; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(bin.w);
        int32_t c = 0;
        for (int x = cx0; x <= cx1; ++x) c += row[x] != 0;
        rows[y] = c;
    }
    return rows;
}

// Which rows hold ink within columns x0..x1 (half-open).
std::vector<uint8_t> inkedRows(const InkMap& bin, int x0, int x1) {
    std::vector<uint8_t> rows(static_cast<size_t>(std::max(0, bin.h)), 0);
    x0 = std::clamp(x0, 0, bin.w);
    x1 = std::clamp(x1, x0, bin.w);
    for (int y = 0; y < bin.h; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(bin.w);
        rows[static_cast<size_t>(y)] = std::any_of(row + x0, row + x1, [](uint8_t v) { return v != 0; });
    }
    return rows;
}

bool linesOfWriting(const std::vector<uint8_t>& rows, double medH) {
    int stretches = 0, longest = 0, cur = 0;
    for (uint8_t r : rows) {
        if (r) {
            if (cur == 0) ++stretches;
            longest = std::max(longest, ++cur);
        } else {
            cur = 0;
        }
    }
    return stretches >= kMinStripLines && longest <= kLineStretchMh * medH;
}

}  // namespace

ColumnSet findColumns(const InkMap& bin, double medH, bool keepAll) {
    const int w = bin.w, h = bin.h;
    const bool measured = medH > 0;
    std::vector<double> prof(static_cast<size_t>(std::max(0, w)), 0.0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) prof[x] += row[x] != 0;
    }

    const int r = std::max(2, measured ? iround(0.3 * medH) : iround(0.006 * w));
    std::vector<double> pre(static_cast<size_t>(w) + 1, 0.0);
    for (int x = 0; x < w; ++x) pre[x + 1] = pre[x] + prof[x];
    std::vector<double> sm(prof.size());
    double mx = 0.0;
    for (int x = 0; x < w; ++x) {
        const int a = std::max(0, x - r), b = std::min(w - 1, x + r);
        sm[x] = (pre[b + 1] - pre[a]) / (b - a + 1);
        mx = std::max(mx, sm[x]);
    }
    std::vector<uint8_t> inked(prof.size());
    for (int x = 0; x < w; ++x) inked[x] = sm[x] > 0.04 * mx;

    const int gap = measured ? std::max(1, iround(0.6 * medH)) : iround(0.03 * w);
    int last = -1;
    for (int x = 0; x < w; ++x) {
        if (!inked[x]) continue;
        if (last >= 0) {
            const int d = x - last;
            if (d > 1 && d <= gap) std::fill(inked.begin() + last, inked.begin() + x, 1);
        }
        last = x;
    }

    std::vector<ColumnBand> cand;
    for (int x = 0; x < w;) {
        if (!inked[x]) {
            ++x;
            continue;
        }
        const int s = x;
        while (x < w && inked[x]) ++x;
        cand.push_back({s, x, false});
    }

    std::vector<ColumnBand> cols;
    if (!measured || keepAll) {
        cols = cand;
    } else {
        auto width = [](const ColumnBand& c) { return c.x1 - c.x0; };
        std::vector<int> wideWidths;
        std::vector<ColumnBand> big;
        for (const ColumnBand& c : cand) {
            if (width(c) >= 1.5 * medH) big.push_back(c);
            if (width(c) >= 1.5 * medH && width(c) >= 3 * medH) wideWidths.push_back(width(c));
        }
        double medW = 0.0;
        if (!wideWidths.empty()) {
            std::sort(wideWidths.begin(), wideWidths.end());
            medW = wideWidths[wideWidths.size() / 2];
        }
        if (medW == 0.0) {
            cols = big;
        } else {
            std::vector<ColumnBand> narrow;
            for (const ColumnBand& c : cand) {
                const double mass = pre[c.x1] - pre[c.x0];
                if (width(c) >= 0.3 * medW)
                    cols.push_back(c);
                else if (width(c) >= 1.5 * medH || mass >= 0.8 * medH * medH)
                    narrow.push_back(c);
            }
            const double em = std::max(2.0, 0.5 * medH);
            constexpr double kInf = std::numeric_limits<double>::infinity();
            for (const ColumnBand& c : narrow) {
                int li = -1, ri = -1;
                for (size_t i = 0; i < cols.size(); ++i) {
                    if (cols[i].x1 <= c.x0 && (li < 0 || cols[i].x1 > cols[li].x1)) li = int(i);
                    if (cols[i].x0 >= c.x1 && (ri < 0 || cols[i].x0 < cols[ri].x0)) ri = int(i);
                }
                const double gp = li >= 0 ? c.x0 - cols[li].x1 : kInf;
                const double gn = ri >= 0 ? cols[ri].x0 - c.x1 : kInf;
                const double g = std::min(gp, gn);
                if (g <= 1.5 * medH) {
                    if (gp <= gn)
                        cols[li].x1 = c.x1;
                    else
                        cols[ri].x0 = c.x0;
                } else if (c.x0 <= em || c.x1 >= w - em) {
                    if (width(c) >= 1.5 * medH) cols.push_back(c);
                } else if (width(c) >= 1.5 * medH) {
                    cols.push_back({c.x0, c.x1, false});
                } else if (g <= 3 * medH) {
                    // Near a column: writing on the column's own lines is its line starts or ends where a
                    // word reaches into the gap, and a neighbour's edge (flagged as a strip) where the gap
                    // is clean; what does not follow the lines (an edge, its shadow, a seam) is dropped.
                    const std::vector<uint8_t> rows = inkedRows(bin, c.x0, c.x1);
                    if (!linesOfWriting(rows, medH)) continue;
                    const bool before = gp <= gn;
                    ColumnBand& col = cols[static_cast<size_t>(before ? li : ri)];
                    const int band = std::max(1, iround(kFacingBandMh * medH));
                    const std::vector<uint8_t> facing = before ? inkedRows(bin, col.x1 - band, col.x1)
                                                               : inkedRows(bin, col.x0, col.x0 + band);
                    int inked = 0, shared = 0;
                    for (size_t y = 0; y < rows.size(); ++y) {
                        inked += rows[y];
                        shared += rows[y] && facing[y];
                    }
                    if (shared < kSameLinesShare * inked) continue;
                    const double bridge = before ? pre[c.x0] - pre[col.x1] : pre[col.x0] - pre[c.x1];
                    if (bridge < kBridgeInkMh2 * medH * medH) {
                        cols.push_back({c.x0, c.x1, true});
                    } else if (before) {
                        col.x1 = c.x1;
                    } else {
                        col.x0 = c.x0;
                    }
                }
            }
            std::stable_sort(cols.begin(), cols.end(),
                             [](const ColumnBand& a, const ColumnBand& b) { return a.x0 < b.x0; });
        }
    }

    int mainIdx = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < cols.size(); ++i) {
        const ColumnBand& c = cols[i];
        const double score = (c.x1 - c.x0) - 0.2 * std::abs((c.x0 + c.x1) / 2.0 - w / 2.0);
        if (score > bestScore) {
            bestScore = score;
            mainIdx = int(i);
        }
    }
    return {std::move(cols), mainIdx};
}

IndexSpan trimRuns(std::span<const int32_t> prof, int minPix, int gap, double minMass) {
    const int n = static_cast<int>(prof.size());
    const std::vector<Run> runs = splitRuns(prof, 0, n - 1, minPix, gap);
    if (runs.empty()) return {0, n - 1};
    size_t s = 0, e = runs.size() - 1;
    while (s < e && runs[s].m < minMass) ++s;
    while (e > s && runs[e].m < minMass) --e;
    return {runs[s].s, runs[e].e};
}

Box tightBox(const InkMap& bin, int x0, int x1, double medH, bool keepAll) {
    const int w = bin.w, h = bin.h;
    x0 = std::clamp(x0, 0, w);
    x1 = std::clamp(x1, x0, w);
    if (!(medH > 0)) medH = kDefaultMedH;
    const int gap = std::max(4, iround(0.6 * medH));
    const double minMass = 0.5 * medH * medH;

    const std::vector<int32_t> rows = rowCounts(bin, x0, x1 - 1);
    const IndexSpan ys = trimRuns(rows, 1, gap, minMass);

    const int bw = x1 - x0;
    std::vector<int32_t> colsP(static_cast<size_t>(bw), 0);
    for (int y = ys.first; y <= ys.last; ++y) {
        const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w) + x0;
        for (int x = 0; x < bw; ++x) colsP[x] += row[x] != 0;
    }
    const IndexSpan xs = trimRuns(colsP, 1, gap, minMass);
    int a = xs.first, b = xs.last;

    // Sides: a seam or fold is a narrow, pale vertical band set apart from the text.
    if (a <= b) {
        double tot = 0.0;
        for (int x = a; x <= b; ++x) tot += colsP[x];
        const std::vector<Run> runs = splitRuns(colsP, a, b, 1, gap);
        const size_t nr = runs.size();

        auto letterLike = [&](const Run& r) {
            int stretches = 0, longest = 0, cur = 0;
            for (int y = ys.first; y <= ys.last; ++y) {
                const uint8_t* row = bin.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w) + x0;
                bool marked = false;
                for (int x = r.s; x <= r.e && !marked; ++x) marked = row[x] != 0;
                if (marked) {
                    if (cur == 0) ++stretches;
                    longest = std::max(longest, ++cur);
                } else {
                    cur = 0;
                }
            }
            return stretches >= 2 && longest <= 2.2 * medH;
        };
        std::vector<uint8_t> faint(nr, 0);
        for (size_t i = 0; i < nr; ++i) {
            const Run& r = runs[i];
            // The row walk of the letter test is made only for runs narrow and light enough.
            faint[i] = (r.e - r.s + 1) < 1.5 * medH && r.m < 0.03 * tot && (keepAll || !letterLike(r));
        }
        auto dropped = [&](size_t i) {
            if (!faint[i]) return false;
            if (!keepAll) return true;
            const Run& r = runs[i];
            for (size_t k = i; k-- > 0;) {
                if (faint[k]) continue;
                if (std::max(runs[k].s - r.e, r.s - runs[k].e) <= 0.8 * medH) return false;
                break;
            }
            for (size_t k = i + 1; k < nr; ++k) {
                if (faint[k]) continue;
                if (std::max(runs[k].s - r.e, r.s - runs[k].e) <= 0.8 * medH) return false;
                break;
            }
            return true;
        };
        if (nr > 0) {
            size_t s = 0, e = nr - 1;
            while (s < e && dropped(s)) ++s;
            while (e > s && dropped(e)) --e;
            a = runs[s].s;
            b = runs[e].e;
        }
    }

    const std::vector<int32_t> rows2 = rowCounts(bin, x0 + a, x0 + b);
    const IndexSpan ys2 = trimRuns(rows2, 1, gap, minMass);
    int yy0 = ys2.first, yy1 = ys2.last;

    // Top and bottom: a block at the image's edge or a thin band set apart from the text is
    // background (the table, another sheet, the shadow of the sheet's edge).
    if (yy0 <= yy1) {
        std::vector<Run> runs = splitRuns(rows2, yy0, yy1, 1, gap);
        size_t s = 0, e = runs.empty() ? 0 : runs.size() - 1;
        auto thin = [&](const Run& r) { return r.e - r.s < 0.5 * medH; };
        const double edgeRows = std::max(3.0, 0.5 * medH);
        if (!runs.empty()) {
            while (e > s && thin(runs[s]) && runs[s + 1].s - runs[s].e > 1.2 * medH) ++s;
            while (e > s && thin(runs[e]) && runs[e].s - runs[e - 1].e > 1.2 * medH) --e;
            while (e > s && runs[s].s <= edgeRows && runs[s + 1].s - runs[s].e > 2.5 * medH) ++s;
            while (e > s && runs[e].e >= h - 1 - edgeRows && runs[e].s - runs[e - 1].e > 2.5 * medH) --e;
            yy0 = runs[s].s;
            yy1 = runs[e].e;
        }
    }
    return {x0 + a, yy0, x0 + b + 1, yy1 + 1};
}

}  // namespace velumo
