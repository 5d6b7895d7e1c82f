// Tefillin parsha recognition: features, classification, signature likeness, large-pair regrouping.
#include "document/parsha.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/numeric.h"
#include "core/binarize.h"
#include "core/letters.h"
#include "core/lines.h"
#include "core/morphology.h"
#include "page/analyse.h"
#include "page/image.h"
#include "page/render.h"

namespace velumo {

namespace {

// parshaFeat counts a component as a letter only if it is at least 0.5h tall and has more than
// 0.05h² pixels. With h = 20 that means at least 10 px high and more than 20 px.
constexpr double kMinLetterH = 0.5;         // of h: a counted letter is at least this high
constexpr double kMinLetterArea = 0.05;     // of h²: and has more pixels than this
// Example: with 1000 ink pixels in a band, the line's left end is the first column at which the
// running count from the left reaches 30.
constexpr double kEdgeShare = 0.03;         // ink share from the left that marks a line's left end
// With pitch p, the last line's band covers the bottom 0.85p of the letters' extent. The band of
// the line before runs from 1.85p to 1.0p above that bottom.
constexpr double kLastBandPitch = 0.85;     // pitches: the last line's band above the block's bottom
constexpr double kPrevBandTopPitch = 1.85;  // pitches: the band of the line before it
constexpr double kPrevBandBottomPitch = 1.0;
constexpr double kFirstWordStrip = 0.3;  // of the block width: the right strip where lines begin
// Example with h = 20: components under 9 pixels are dust, and pieces lower than 6 px but wider
// than 8 px are dashes. Both are left out of the signature.
constexpr double kDustSide = 0.15;       // of h: components below this side squared are dust
constexpr double kDashHeight = 0.3;      // of h: lower than this and
constexpr double kDashWidth = 0.4;       // wider than this is a dash, not a letter
// With h = 20 the window is 60 px wide, so each of the grid's columns spans 1.25 px.
constexpr double kSigWindow = 3.0;       // letter heights of the first word's window

// Counts under 290 are S, and the S is sure strictly between 150 and 260.
constexpr int kSmallLimit = 290;  // letters: below this an item is S
constexpr int kSureSLow = 150, kSureSHigh = 260;
// letters: fewer than a third of the smallest parsha's (205) is no parsha read whole, such as a few words
// found on a sheet whose letters are too small to read; it must not set the reference for the others.
constexpr int kMinReferenceLetters = 68;
// An item is Y if its count is under twice the reference, and sure between 1.6 and 1.92 times it.
// Example: a reference of 210 with 380 letters gives 1.81, a sure Y; 450 letters give 2.14, which
// makes the item large.
constexpr double kYRatio = 2.0;  // letters per reference: below this Y
constexpr double kSureYRatioLow = 1.6, kSureYRatioHigh = 1.92;
// Used only when there is no reference: counts under 440 are Y, sure strictly between 330 and 420.
constexpr int kYLimitNoRef = 440;
constexpr int kSureYLowNoRef = 330, kSureYHighNoRef = 420;
constexpr int kHeadMaxLines = 5;
constexpr double kHeadIGap = 0.14, kHeadSureIGap = 0.17, kHeadSureKGap = 0.11;
constexpr double kHandKGap = 0.06, kHandSureKGap = 0.09, kHandSureIGap = 0.03;

// sigCorr tries every shift of up to ±2 rows and ±3 columns, 35 shifts in all.
constexpr int kShiftY = 2, kShiftX = 3;  // cells
constexpr double kCorrEps = 1e-9;

// Letter heights are scaled toward this size, but the crop is never enlarged.
constexpr double kCropLetterPx = 24;  // letter height the finished crop is scaled to
constexpr int kMinCropLetterH = 8;    // frame pixels: smaller letter heights are not trusted
constexpr int kUnknownLetterH = 40;   // frame pixels assumed when the analysis measured none
// Pixels whose colour channels differ by this much or more are left out of the ink, however dark
// they are.
constexpr int kMaxInkSpread = 70;     // colour channels further apart than this are not ink
constexpr int kMinCropMedH = 6;       // pixels: smaller letters in the crop are not measured

// refineBig runs at most ten improvement passes and keeps a flip only if it gains more than
// kScoreGain. Its result is used only if the split and the Y likeness clear the two bounds below.
constexpr int kRefinePasses = 10;
constexpr double kScoreGain = 1e-6;
constexpr double kMinSeparation = 0.12;
constexpr double kMinYLikeness = 0.05;

// Column offset from x0 at which the ink of rows [ya, yb) reaches kEdgeShare of its total.
int leftEnd(const InkMap& m, const Box& b, int ya, int yb) {
    const int r0 = std::max({b.y0, ya, 0});
    const int r1 = std::min({b.y1, yb, m.h});
    const int c0 = std::max(b.x0, 0), c1 = std::min(b.x1, m.w);
    // Columns are counted from b.x0 even where the clipped range is narrower, so the returned
    // offset is relative to the box.
    std::vector<int64_t> col(static_cast<size_t>(std::max(0, b.x1 - b.x0)), 0);
    int64_t total = 0;
    for (int y = r0; y < r1; ++y)
        for (int x = c0; x < c1; ++x)
            if (m.at(x, y)) {
                ++col[static_cast<size_t>(x - b.x0)];
                ++total;
            }
    int64_t run = 0;
    for (size_t i = 0; i < col.size(); ++i) {
        run += col[i];
        // A band without ink meets the test at the first column and returns 0. Only a box with no
        // columns reaches the final return.
        if (static_cast<double>(run) >= kEdgeShare * static_cast<double>(total)) return static_cast<int>(i);
    }
    return b.x1 - b.x0;
}

// Builds the first-word signature: a kSigRows × kSigCols grid of ink shares. The grid covers a
// band one line pitch high around the first line and a window 3h wide ending at that line's right
// end. It is empty when the band is empty.
std::vector<float> signature(const InkMap& m, const Box& b, double h, double p) {
    const int xs = iround(b.x1 - kFirstWordStrip * (b.x1 - b.x0));
    // The first line is sought in the right strip, where lines begin. Without one, the block pitch
    // p and a centre half a pitch below the top are used.
    const auto first = linesInStrip(m, xs, b.x1, b.y0, b.y1, h);
    const double q = first && first->pitch > 0 ? first->pitch : p;
    const double yc = first ? first->first : b.y0 + 0.5 * p;
    const int by0 = std::max(b.y0, iround(yc - 0.5 * q));
    const int by1 = std::min(b.y1, iround(yc + 0.5 * q));
    const int bw = b.x1 - b.x0, bh = by1 - by0;
    if (bw <= 0 || bh <= 0) return {};

    // Components are labelled within the band only, so all coordinates below are band-local.
    const Labeling lab = components(m, Box{b.x0, by0, b.x1, by1});
    std::vector<uint8_t> keep(lab.comps.size() + 1, 0);
    int r = -1;
    for (const Component& c : lab.comps) {
        const int cw = c.x1 - c.x0 + 1, ch = c.y1 - c.y0 + 1;
        if (c.n < kDustSide * h * kDustSide * h) continue;
        if (ch < kDashHeight * h && cw > kDashWidth * h) continue;
        keep[static_cast<size_t>(c.id)] = 1;
        // r is the right edge of the rightmost kept component at least 0.5h tall. When such a
        // component exists it overrides the rightmost inked column, so small marks further right
        // do not shift the window.
        if (ch >= kMinLetterH * h) r = std::max(r, c.x1);
    }
    InkMap band(bw, bh, 0);
    std::vector<int> prof(static_cast<size_t>(bw), 0);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            const int32_t id = lab.lab.at(x, y);
            if (id > 0 && keep[static_cast<size_t>(id)]) {
                band.at(x, y) = 1;
                ++prof[static_cast<size_t>(x)];
            }
        }
    int xr = bw - 1;
    while (xr > 0 && prof[static_cast<size_t>(xr)] == 0) --xr;
    if (r >= 0) xr = r;

    const double sw = kSigWindow * h;
    std::vector<float> sig(static_cast<size_t>(kSigRows * kSigCols), 0.0f);
    // Rows slice the band evenly, each at least one pixel high. Cells where the window starts left
    // of x = 0 stay 0.
    for (int gy = 0; gy < kSigRows; ++gy) {
        const int ya = gy * bh / kSigRows;
        const int yb = std::min(bh, std::max(ya + 1, (gy + 1) * bh / kSigRows));
        for (int gx = 0; gx < kSigCols; ++gx) {
            const int xa = iround(xr - sw + gx * sw / kSigCols);
            const int xb = std::max(xa + 1, iround(xr - sw + (gx + 1) * sw / kSigCols));
            const int ca = std::max(0, xa), cb = std::min(bw, xb);
            const int ra = std::max(0, ya);
            if (cb <= ca || yb <= ra) continue;
            int64_t ink = 0;
            for (int y = ra; y < yb; ++y)
                for (int x = ca; x < cb; ++x) ink += band.at(x, y);
            // Each cell holds the share of inked pixels in its area, from 0 to 1.
            sig[static_cast<size_t>(gy * kSigCols + gx)] =
                static_cast<float>(static_cast<double>(ink) / static_cast<double>((cb - ca) * (yb - ra)));
        }
    }
    return sig;
}

std::optional<int> firstLines(const ItemSummary& it) {
    if (it.cols.empty()) return std::nullopt;
    return it.cols.front().lines;
}

}  // namespace

// Gives the place inside a set: K, then Y, S and I. Any other code gives -1 and sorts before them.
int parshaPlace(char code) {
    switch (code) {
        case 'K':
            return 0;
        case 'Y':
            return 1;
        case 'S':
            return 2;
        case 'I':
            return 3;
        default:
            return -1;
    }
}

bool isLarge(const std::optional<Parsha>& p) {
    return p && (p->k == 'K' || p->k == 'I');
}

void parshaFeat(ParshaFeatures& f, const InkMap& letters, const Box& cropBox, double h) {
    const Labeling lab = components(letters, cropBox);
    int n = 0;
    // The bands below are placed on the letters' own extent, not on the crop box: the margin and the
    // light rims a box takes in around the outermost letters must not move them.
    Box box{cropBox.x1, cropBox.y1, cropBox.x0, cropBox.y0};
    // The box starts inverted so that the first counted letter sets it. Component coordinates are
    // relative to cropBox and are shifted back to its frame.
    for (const Component& c : lab.comps) {
        if (c.y1 - c.y0 + 1 < kMinLetterH * h || c.n <= kMinLetterArea * h * h) continue;
        ++n;
        box.x0 = std::min(box.x0, cropBox.x0 + c.x0);
        box.y0 = std::min(box.y0, cropBox.y0 + c.y0);
        box.x1 = std::max(box.x1, cropBox.x0 + c.x1 + 1);
        box.y1 = std::max(box.y1, cropBox.y0 + c.y1 + 1);
    }
    f.letters = n;
    // With no letter found, the whole crop box is used and letters stays 0.
    if (n == 0) box = cropBox;

    // lastGap is cleared first, so a failed line count leaves none, while sig keeps whatever f
    // already held.
    f.lastGap.reset();
    const auto lc = countLines(letters, LineBox(box), h);
    if (!lc || lc->pitch <= 0) return;
    const double p = lc->pitch;
    const double w = std::max(1, box.x1 - box.x0);
    const int last = leftEnd(letters, box, iround(box.y1 - kLastBandPitch * p), box.y1);
    const int prev = leftEnd(letters, box, iround(box.y1 - kPrevBandTopPitch * p),
                             iround(box.y1 - kPrevBandBottomPitch * p));
    // Offsets are measured from the left, so a positive gap means the last line's ink starts
    // further right than the line before, as a share of the width. Example: width 1000, last 300,
    // prev 20 give 0.28. A negative difference becomes 0.
    f.lastGap = std::max(0.0, (last - prev) / w);

    auto sig = signature(letters, box, h, p);
    if (!sig.empty()) f.sig = std::move(sig);
}

// Measures again from the whitened photo crop of the first column. It does nothing without columns
// or a mask, or when the crop's median letter height is under 6 px.
void parshaFromCrop(ParshaFeatures& f, const Analysis& a, const Rgba& photo, RenderSettings rs) {
    if (a.cols.empty() || !a.mask) return;
    rs.whiten = true;
    rs.look = "photo";
    const Rgba crop = colImage(getRot(photo, a), a, 0, rs);
    const int lh = a.letterH > 0 ? a.letterH : kUnknownLetterH;
    // Example factors: a letter height of 60 gives 0.4, and 20 gives 1. An unknown height counts
    // as 40 and gives 0.6. Heights under 8 count as 8, which also gives 1.
    const Rgba small = scaled(crop, std::min(1.0, kCropLetterPx / std::max(kMinCropLetterH, lh)));
    const GrayMap gray = grayOf(small);
    const int t = inkLimit(gray.px);
    InkMap ink(small.w, small.h, 0);
    for (int y = 0; y < small.h; ++y)
        for (int x = 0; x < small.w; ++x) {
            const uint8_t* p = small.at(x, y);
            const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            // A pixel is ink only if it is at or below the gray limit and nearly colourless.
            ink.at(x, y) = gray.at(x, y) <= t && spread < kMaxInkSpread ? 1 : 0;
        }
    const LetterMap L = letterOnly(ink, true);
    if (L.medH < kMinCropMedH) return;
    parshaFeat(f, L.bin, Box{0, 0, small.w, small.h}, L.medH);
}

// The crop hook holds its own copy of rs, so later changes to the caller's settings do not reach
// it.
void setParshaHooks(AnalysisSettings& st, const RenderSettings& rs) {
    st.parshaFeat = [](ParshaFeatures& f, const InkMap& letters, const Box& box, int medH) {
        parshaFeat(f, letters, box, medH);
    };
    st.parshaFromCrop = [rs](Analysis& a, const Rgba& photo) {
        // Measured on a copy: a failure part-way leaves the analysis' own features whole.
        ParshaFeatures f = a.parsha;
        try {
            parshaFromCrop(f, a, photo, rs);
        } catch (const std::exception&) {
            return;
        }
        a.parsha = std::move(f);
    };
}

// letters and lastGap are overwritten even when empty. sig is replaced only when measured, so an
// earlier signature survives.
void setFeatures(ItemSummary& item, const ParshaFeatures& f) {
    item.letters = f.letters;
    item.lastGap = f.lastGap;
    if (!f.sig.empty()) item.sig = f.sig;
}

// Returns the median of counts from 68 to 289, taking the upper middle when the count is even.
// Example: {60, 200, 210, 250, 400} keeps {200, 210, 250} and gives 210. No count in range gives
// no reference.
std::optional<double> parshaReference(std::span<const ItemSummary> items) {
    std::vector<int> small;
    for (const auto& it : items)
        if (it.letters && *it.letters >= kMinReferenceLetters && *it.letters < kSmallLimit)
            small.push_back(*it.letters);
    if (small.empty()) return std::nullopt;
    std::sort(small.begin(), small.end());
    return small[small.size() / 2];
}

std::optional<Parsha> classifyParsha(const ItemSummary& item, std::optional<double> reference) {
    if (!item.letters) return std::nullopt;
    const int n = *item.letters;
    if (n < kSmallLimit) return Parsha{'S', kSureSLow < n && n < kSureSHigh};
    if (reference) {
        // A reference of zero or less gives an infinite ratio, so the item cannot be Y.
        const double r = *reference > 0 ? n / *reference : std::numeric_limits<double>::infinity();
        if (r < kYRatio) return Parsha{'Y', kSureYRatioLow < r && r < kSureYRatioHigh};
    } else if (n < kYLimitNoRef) {
        return Parsha{'Y', kSureYLowNoRef < n && n < kSureYHighNoRef};
    }
    // From here on the item is large; without a gap it is an unsure K.
    if (!item.lastGap) return Parsha{'K', false};
    const double g = *item.lastGap;
    const auto lines = firstLines(item);
    if (lines && *lines <= kHeadMaxLines) {
        if (g > kHeadIGap) return Parsha{'I', g > kHeadSureIGap};
        return Parsha{'K', g < kHeadSureKGap};
    }
    if (g > kHandKGap) return Parsha{'K', g > kHandSureKGap};
    return Parsha{'I', g < kHandSureIGap};
}

std::optional<Parsha> classifyParsha(const ItemSummary& item, std::span<const ItemSummary> items) {
    return classifyParsha(item, parshaReference(items));
}

// Returns the best Pearson correlation over all shifts, each computed on the overlapping cells
// only. Signatures not of grid size give 0. With kCorrEps, a flat signature scores near 0 instead
// of dividing by zero.
double sigCorr(std::span<const float> a, std::span<const float> b) {
    constexpr size_t kCells = static_cast<size_t>(kSigRows * kSigCols);
    if (a.size() != kCells || b.size() != kCells) return 0.0;
    double best = -std::numeric_limits<double>::infinity();
    for (int dy = -kShiftY; dy <= kShiftY; ++dy)
        for (int dx = -kShiftX; dx <= kShiftX; ++dx) {
            double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
            int64_t n = 0;
            for (int y = std::max(0, -dy); y < std::min(kSigRows, kSigRows - dy); ++y)
                for (int x = std::max(0, -dx); x < std::min(kSigCols, kSigCols - dx); ++x) {
                    const double va = a[static_cast<size_t>(y * kSigCols + x)];
                    const double vb = b[static_cast<size_t>((y + dy) * kSigCols + x + dx)];
                    sa += va;
                    sb += vb;
                    sab += va * vb;
                    saa += va * va;
                    sbb += vb * vb;
                    ++n;
                }
            // The overlap always covers at least 18 × 45 = 810 cells, so n is never zero.
            const double ma = sa / n, mb = sb / n;
            const double cov = sab / n - ma * mb;
            // Rounding can leave a flat signature's variance a hair below zero.
            const double va = std::max(0.0, saa / n - ma * ma), vb = std::max(0.0, sbb / n - mb * mb);
            best = std::max(best, cov / std::sqrt(va * vb + kCorrEps));
        }
    return best;
}

void refineBig(std::vector<ItemSummary>& items, std::span<const int> large,
               std::span<const std::pair<int, int>> pairs) {
    std::vector<int> use;
    for (int i : large)
        if (!items[i].sig.empty() && items[i].parsha) use.push_back(i);
    const size_t n = use.size();
    if (n < 3) return;
    auto pos = [&](int item) {
        const auto it = std::find(use.begin(), use.end(), item);
        return it == use.end() ? -1 : static_cast<int>(it - use.begin());
    };
    std::vector<std::vector<double>> c(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) c[i][j] = c[j][i] = sigCorr(items[use[i]].sig, items[use[j]].sig);
    std::vector<int> label(n);
    for (size_t i = 0; i < n; ++i) label[i] = items[use[i]].parsha->k == 'I' ? 1 : 0;
    // The score adds the likeness of each pair in the same class and subtracts it for pairs across
    // classes.
    auto score = [&] {
        double s = 0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j) s += label[i] == label[j] ? c[i][j] : -c[i][j];
        return s;
    };
    std::vector<std::pair<int, int>> setPairs;
    std::vector<uint8_t> paired(n, 0);
    for (const auto& [a, b] : pairs) {
        const int pa = pos(a), pb = pos(b);
        if (pa < 0 || pb < 0) continue;
        setPairs.emplace_back(pa, pb);
        paired[static_cast<size_t>(pa)] = paired[static_cast<size_t>(pb)] = 1;
    }
    double cur = score();
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        bool changed = false;
        // A failed flip is undone. A decided pair flips together, so its two labels keep the
        // relation they had. Unpaired items flip singly, and the passes stop early once none is
        // kept.
        auto tryFlip = [&](std::initializer_list<int> who) {
            for (int w : who) label[static_cast<size_t>(w)] ^= 1;
            const double s = score();
            if (s > cur + kScoreGain) {
                cur = s;
                changed = true;
            } else {
                for (int w : who) label[static_cast<size_t>(w)] ^= 1;
            }
        };
        for (const auto& [pa, pb] : setPairs) tryFlip({pa, pb});
        for (size_t i = 0; i < n; ++i)
            if (!paired[i]) tryFlip({static_cast<int>(i)});
        if (!changed) break;
    }
    double same = 0, diff = 0;
    int nSame = 0, nDiff = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            if (label[i] == label[j]) {
                same += c[i][j];
                ++nSame;
            } else {
                diff += c[i][j];
                ++nDiff;
            }
        }
    // Example: a mean likeness of 0.55 within classes against 0.40 across gives 0.15, enough; 0.48
    // against 0.40 is not.
    if (nSame == 0 || nDiff == 0 || same / nSame - diff / nDiff < kMinSeparation) return;

    double likeY[2] = {0, 0};
    int nY[2] = {0, 0};
    // Each Y with a signature adds its likeness to every used item into that item's class.
    for (const auto& y : items) {
        if (!y.parsha || y.parsha->k != 'Y' || y.sig.empty()) continue;
        for (size_t i = 0; i < n; ++i) {
            likeY[label[i]] += sigCorr(items[use[i]].sig, y.sig);
            ++nY[label[i]];
        }
    }
    if (nY[0] == 0 || nY[1] == 0) return;
    const double m0 = likeY[0] / nY[0], m1 = likeY[1] / nY[1];
    if (std::abs(m0 - m1) < kMinYLikeness) return;
    const int iLabel = m1 > m0 ? 1 : 0;
    for (size_t i = 0; i < n; ++i) {
        items[use[i]].parsha = Parsha{label[i] == iLabel ? 'I' : 'K', true};
        items[use[i]].parshaFixed = true;
    }
}

// Uses the stored kind first. Otherwise a first column of 1 to 5 lines gives 'a', and anything
// else, including no column, gives 'b'.
char tefKindOf(const ItemSummary& item) {
    if (item.tefKind) return *item.tefKind;
    const auto lines = firstLines(item);
    return lines && *lines >= 1 && *lines <= kHeadMaxLines ? 'a' : 'b';
}

}  // namespace velumo
