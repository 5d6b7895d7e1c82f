// The page analysis driver: photo + settings → turn, columns, boxes, lines, warps, thumbnail, fingerprint.
#include "page/analyse.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/numeric.h"
#include "core/binarize.h"
#include "core/columns.h"
#include "core/letters.h"
#include "core/lines.h"
#include "core/morphology.h"
#include "core/orientation.h"
#include "page/image.h"
#include "page/refine.h"
#include "page/render.h"

namespace velumo {

namespace {

constexpr double kMaxAnalysisW = 1400;  // px: width a photo is first reduced to
// px: longest side of the first reduction. Binds only for pictures over eight times taller than wide,
// which the width alone would leave at full height (and turn at full height).
constexpr double kMaxAnalysisSide = 8 * kMaxAnalysisW;
constexpr int kSmallLetterH = 14;      // px: below this the reduction is made again, larger
constexpr double kTargetLetterH = 18;  // px: letter height aimed at by the second reduction
constexpr int kMinLetterDivisor = 4;
// A turned map's letters measuring this share of the unturned reduction's, a quarter turn away (nearer to it
// than this many degrees), are broken into strokes: a letter's roof is a quarter to a half of its height.
constexpr double kBrokenMinShare = 0.25;
constexpr double kBrokenMaxShare = 0.5;
constexpr double kQuarterNearDeg = 45;
constexpr double kOrientAgreeDeg = 4;      // small and full-circle orientation agree within this
constexpr double kOrientScoreGain = 1.15;  // full-circle result must be this much sharper
constexpr double kTopSharpSure = 0.06;
constexpr double kRoofSure = 0.3;   // roofVote beyond this decides upright or upside down on its own
constexpr double kEdgeSure = 0.08;  // edgeVote beyond this, agreeing with the roofs, makes the turn sure
// Letter heights, as multiples of the measured one, tried for the line votes where the roofs are weak.
constexpr double kVoteLetterGrowth[] = {1.5, 2.0, 2.5, 3.0};
constexpr double kOtherQuarterRangeDeg = 3;  // fine angles tried a quarter further, either side, degrees
constexpr double kOtherQuarterGain = 0.3;    // roofVote a quarter further must be this much clearer
constexpr double kTrimPitches = 0.8;         // room for crowns and tails above the first, below the last line
constexpr double kWarpScrollMedH = 0.35;     // bending worth straightening, letter heights
constexpr double kWarpBlockMedH = 0.5;
constexpr int kWarpBlockMinLines = 6;
constexpr double kEdgeAnalysisPx = 3;  // edge test margin, analysis pixels
// A line of letters cut by the photo's top or bottom side, past a column's box: sought within a pitch and
// a letter height of the box (this many letter heights where no pitch was measured), as at least this many
// letter pieces (none wider or taller than this many letter heights, none under this many pixels) against
// the side, together this share of the box's width.
constexpr double kCutReachLetters = 2.5;
constexpr double kCutPieceMaxLetters = 2.5;
constexpr int kCutPieceMinPx = 4;
constexpr int kCutMinPieces = 3;
constexpr double kCutMinCover = 0.2;
constexpr double kPartialRefWidth = 0.85;
constexpr double kPartialMaxWidth = 0.6;
constexpr double kEmptyColQuantile = 0.75;
constexpr double kEmptyColFactor = 0.12;
// Writing beside a block's group of pixel columns, this close (letter heights) and at least this heavy (share
// of the block's ink), is more of the same text cut off by a hole in the ink map (a sheet's shadow reaching
// into the lines) or a second sheet against it: the block is then in doubt.
constexpr double kBesideGapLetters = 3.0;
constexpr double kBesideMassShare = 0.2;
constexpr int kMinTextLines = 2;           // lines: a sheet whose every column holds fewer has no writing
constexpr double kMinTextSideLetters = 3;  // letter heights: the least side of an uncounted text column
// Writing holds letters: a column is text only with at least this many letter-sized pieces (heights within
// these multiples of the letter height), and this many per square of the letter height over its box. The
// smallest text column, a head strip, holds about 150; a blank sheet's stains, fibres, grain and wavy edge
// make a handful at most, however many lines they seem to form.
constexpr int kMinWritingLetters = 24;
// Pieces per letter height squared: text holds 0.1 and more, and a strip of 7-pixel letters at full size,
// broken into strokes, 0.024.
constexpr double kMinLetterDensity = 0.01;
constexpr double kLetterPieceMinH = 0.5;
constexpr double kLetterPieceMaxH = 1.6;
constexpr double kThumbH = 64;
constexpr int kFingerprintSide = 16;

// Whether the rectangle r of a letter map holds writing: enough letter-sized pieces, close enough together.
bool holdsLetters(const InkMap& letters, const Box& r, double medH) {
    if (r.x1 <= r.x0 || r.y1 <= r.y0 || medH <= 0) return false;
    int sized = 0;
    for (const Component& cp : componentRuns(letters, r).comps) {
        const int h = cp.y1 - cp.y0 + 1;
        sized += h >= kLetterPieceMinH * medH && h <= kLetterPieceMaxH * medH;
    }
    const double squares = static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0) / (medH * medH);
    return sized >= kMinWritingLetters && sized >= kMinLetterDensity * squares;
}

struct Pass {
    double s = 1;
    Rgba small;
    GrayMap g;
    InkMap ink;
    LetterMap L0;
};

Pass reduce(const Rgba& photo, double s, bool whole) {
    Pass p;
    p.s = s;
    p.small = scaled(photo, s);
    GraySat gs = graySatOf(p.small);
    p.ink = inkOf(gs.gray, &gs.sat, false, whole);
    p.L0 = letterOnly(p.ink, whole);
    p.g = std::move(gs.gray);
    return p;
}

// The analysis image (the reduced photo turned; its size and grey are kept) and its ink and letter maps.
struct Built {
    int RW = 0, RH = 0;
    GrayMap g;  // the analysis image's grey
    InkMap rb;
    LetterMap L;
};

// again: the maps are made anew even where the photo needs no turn (the reduction's own were not whole).
Built build(const Pass& p, double deg, const std::string& bg, bool whole, bool again = false) {
    Built b;
    if (deg == 0 && !again) {
        // Not turned: the maps are the reduction's own.
        b.RW = p.small.w;
        b.RH = p.small.h;
        b.g = p.g;
        b.rb = p.ink;
        b.L = p.L0;
        return b;
    }
    GraySat gs = turnedGraySat(p.small, deg, bg);
    b.RW = gs.gray.w;
    b.RH = gs.gray.h;
    b.rb = inkOf(gs.gray, &gs.sat, false, whole);
    b.L = letterOnly(b.rb, whole);
    // Letters whose thin joins the ink limit cut fall apart into strokes, and across the lines their heavy
    // roofs measure a fraction of the letter height. A photo stored a quarter turned measured them along
    // the lines instead, at the same scale: that height stands where the turned one is so much smaller.
    // Far smaller still, the turned map reads specks, and the reduction's height is no surer.
    const double share = p.L0.measured ? static_cast<double>(b.L.medH) / p.L0.medH : 1.0;
    if (b.L.measured && std::abs(std::remainder(deg, 180.0)) > kQuarterNearDeg && share < kBrokenMaxShare &&
        share >= kBrokenMinShare)
        b.L = letterOnly(b.rb, whole, p.L0.medH);
    b.g = std::move(gs.gray);
    return b;
}

// A scroll's fine angle: where its main column's sides stand upright, which bent or bulged lines leave
// where they are; the lines' own angle where no column stands out.
double marginAngle(const Pass& p, const InkSamples& ink, int q, double lineAngle) {
    const std::optional<SkewFit> m = findMarginAngle(ink, q, lineAngle, p.L0.medH);
    return m ? m->angle : lineAngle;
}

// The maps of build() for the turn half a circle further: the same frame read backwards, which spares
// turning and binarising the reduction once more.
Built halfTurned(Built b) {
    std::reverse(b.g.px.begin(), b.g.px.end());
    std::reverse(b.rb.px.begin(), b.rb.px.end());
    std::reverse(b.L.bin.px.begin(), b.L.bin.px.end());
    return b;
}

struct Band {
    int x0 = 0;
    int x1 = 0;
    bool strip = false;
    std::optional<int> limL;
    std::optional<int> limR;
    bool textBeside = false;  // a block with more writing close beside it, left out
};

Band bandOf(int x0, int x1, bool strip = false) {
    Band b;
    b.x0 = x0;
    b.x1 = x1;
    b.strip = strip;
    return b;
}

struct Edges {
    bool left = false, right = false, top = false, bottom = false;
};

// Everything the column builder reads.
struct Ctx {
    const Rgba& photo;
    const AnalysisSettings& st;
    Analysis& a;
    const Built& b;
    double sx = 1, sy = 1;

    // Whether frame point (x, y) maps within m source pixels of the photo's (or the scan's) edge, or
    // beyond it.
    bool nearSide(double x, double y, double m) const {
        const double th = a.totAng() * std::numbers::pi / 180.0;
        const double c = std::cos(th), sn = std::sin(th);
        const bool part = st.scanW.has_value();
        const double limW = part ? *st.scanW : a.W0, limH = part ? st.scanH.value_or(a.H0) : a.H0;
        const double dx = x - a.W / 2.0, dy = y - a.H / 2.0;
        double ox = dx * c + dy * sn + a.W0 / 2.0, oy = -dx * sn + dy * c + a.H0 / 2.0;
        if (part) {
            ox += st.offX;
            oy += st.offY;
        }
        return ox < m || oy < m || ox > limW - m || oy > limH - m;
    }

    // Which sides of a frame box lie within three analysis pixels of the photo's (or the scan's) edge,
    // by mapping its corners back into the source: exact at any angle.
    Edges frameEdge(const FBox& bx) const {
        const double m = kEdgeAnalysisPx / sx;
        const bool tl = nearSide(bx.x0, bx.y0, m), tr = nearSide(bx.x1, bx.y0, m);
        const bool bl = nearSide(bx.x0, bx.y1, m), br = nearSide(bx.x1, bx.y1, m);
        return {tl || bl, tr || br, tl || tr, bl || br};
    }

    // Whether a line of letters runs into the photo's top (or bottom) side within reach of a column's
    // box. The letter map leaves such a line out where its letters merge with the dark fill beyond a
    // turned photo's side, and the box then stops short of the side with its corners well inside. Letter
    // pieces are read on the ink map with everything near or beyond the side cleared; a surround beyond
    // the sheet's edge is one piece far wider than a letter and does not count.
    bool lineAtSide(const Box& t, double pitch, bool top) const {
        const double medH = b.L.medH;
        const int reach = static_cast<int>(
            std::ceil((pitch > 0 ? pitch + medH : kCutReachLetters * medH) + kEdgeAnalysisPx));
        const int y0 = top ? std::max(0, t.y0 - reach) : std::clamp(t.y1, 0, a.RH);
        const int y1 = top ? std::clamp(t.y0, 0, a.RH) : std::min(a.RH, t.y1 + reach);
        const int x0 = std::clamp(t.x0, 0, a.RW), x1 = std::clamp(t.x1, x0, a.RW);
        if (y1 - y0 < 2 || x1 - x0 < 2) return false;
        const double m = kEdgeAnalysisPx / sx;
        const auto shown = [&](int x, int y) { return !nearSide((x + 0.5) / sx, (y + 0.5) / sy, m); };
        // The strip's ink where the photo shows it, and per pixel column the row next to the side (-1
        // where the side lies beyond the strip).
        InkMap strip(x1 - x0, y1 - y0);
        std::vector<int> sideRow(static_cast<size_t>(x1 - x0), -1);
        for (int x = x0; x < x1; ++x) {
            const size_t i = static_cast<size_t>(x - x0);
            for (int k = 0; k < y1 - y0; ++k) {
                const int y = top ? y1 - 1 - k : y0 + k;
                if (!shown(x, y)) {
                    if (k > 0) sideRow[i] = top ? y + 1 - y0 : y - 1 - y0;
                    break;
                }
                strip.at(x - x0, y - y0) = b.rb.at(x, y);
            }
        }
        const Labeling lab = components(strip);
        std::vector<uint8_t> atSide(lab.comps.size() + 1, 0);
        for (size_t i = 0; i < sideRow.size(); ++i)
            if (sideRow[i] >= 0)
                for (int d = 0; d <= 1; ++d) {
                    const int y = top ? sideRow[i] + d : sideRow[i] - d;
                    if (y >= 0 && y < strip.h)
                        atSide[static_cast<size_t>(lab.lab.at(static_cast<int>(i), y))] = 1;
                }
        int pieces = 0, covered = 0;
        for (const Component& cp : lab.comps) {
            if (!atSide[static_cast<size_t>(cp.id)]) continue;
            const int w = cp.x1 - cp.x0 + 1, h = cp.y1 - cp.y0 + 1;
            if (w > kCutPieceMaxLetters * medH || h > kCutPieceMaxLetters * medH || cp.n < kCutPieceMinPx)
                continue;
            ++pieces;
            covered += w;
        }
        return pieces >= kCutMinPieces && covered >= kCutMinCover * (x1 - x0);
    }

    FBox toFrame(const Box& t) const { return {t.x0 / sx, t.y0 / sy, t.x1 / sx, t.y1 / sy}; }
    // The analysis pixels a frame box covers, cut to the analysis image.
    Box toAnalysis(const FBox& f) const {
        return {std::max(0, static_cast<int>(std::floor(f.x0 * sx))),
                std::max(0, static_cast<int>(std::floor(f.y0 * sy))),
                std::min(a.RW, static_cast<int>(std::ceil(f.x1 * sx))),
                std::min(a.RH, static_cast<int>(std::ceil(f.y1 * sy)))};
    }

    // The column builder: tight box, text shape, lines, warp and the box refined at full resolution.
    Column make(const Band& band, bool isBlock) const {
        const double medH = b.L.medH;
        // A block is framed and its lines counted without faint pieces: a sheet's shadow on a white lid,
        // cut by the ink limit into letter-sized specks, reads as one or two lines more below the text and
        // drew the box into it.
        std::optional<InkMap> solid;
        if (isBlock) {
            solid = b.L.bin;
            clearFaint(*solid, b.g, Box{band.x0, 0, band.x1, solid->h});
        }
        const InkMap& lb = solid ? *solid : b.L.bin;
        Box t = tightBox(lb, band.x0, band.x1, medH, isBlock);
        if (band.limL) t.x0 = std::max(t.x0, *band.limL);
        if (band.limR) t.x1 = std::min(t.x1, *band.limR);
        const Box t0 = t;
        if (isBlock && (st.docType == "tefillin" || st.whiten)) {
            if (auto M = textMask(b.rb, t)) {
                if (st.whiten) t = M->box;
                a.mask = TextShape{M->mask.x, M->mask.y, M->mask.data.w, M->mask.data.h, M->mask.data.px};
            }
        }
        std::optional<LineCount> lc = countLines(lb, t, medH);
        if (lc && lc->pitch != 0 && lc->lines >= 3) {
            const double p = lc->pitch;
            const double ny0 = std::max<double>(t.y0, lc->first - kTrimPitches * p);
            const double ny1 = std::min<double>(t.y1, lc->last + kTrimPitches * p);
            if (ny1 - ny0 > 2 * p && (ny0 > t.y0 || ny1 < t.y1)) {
                t.y0 = static_cast<int>(std::floor(ny0));
                t.y1 = static_cast<int>(std::ceil(ny1));
                if (auto again = countLines(lb, t, medH)) lc = again;
            }
        }
        std::optional<FWarp> warp;
        if (lc) {
            const bool allowed = !isBlock || (st.docType == "tefillin" && lc->lines >= kWarpBlockMinLines);
            if (allowed) {
                if (auto wp = lineWarp(lb, t, lc->pitch, medH);
                    wp && wp->maxDev > medH * (isBlock ? kWarpBlockMedH : kWarpScrollMedH)) {
                    FWarp f;
                    for (double x : wp->xs) f.xs.push_back(x / sx);
                    for (double y : wp->ref) f.ref.push_back(y / sy);
                    for (const auto& row : wp->d) {
                        f.d.emplace_back();
                        for (double v : row) f.d.back().push_back(v / sy);
                    }
                    f.maxDev = wp->maxDev / sy;
                    warp = std::move(f);
                }
            }
        }
        FBox box = refineBox(photo, Turn{a.totAng(), a.bg, a.W, a.H}, toFrame(t), sx, a.dark, medH, isBlock);
        if (band.limL) box.x0 = std::max(box.x0, *band.limL / sx);
        if (band.limR) box.x1 = std::min(box.x1, *band.limR / sx);
        // With whitening a block's box follows the wider text shape, so its edges are tested by letters.
        const Edges e = frameEdge(isBlock && st.whiten ? toFrame(t0) : box);
        Column c;
        c.box = box;
        c.autoBox = box;
        if (lc) c.lines = lc->lines;
        c.pitch = lc ? lc->pitch / sy : 0.0;
        c.touch = !isBlock && (band.x0 <= 1 || band.x1 >= a.RW - 1 || e.left || e.right);
        const double pitchA = lc ? lc->pitch : 0.0;
        c.cut = e.top || e.bottom || lineAtSide(t, pitchA, true) || lineAtSide(t, pitchA, false);
        c.warp = std::move(warp);
        return c;
    }

    // The main text block of a mezuza or tefillin image: the heaviest group of inked pixel columns,
    // narrowed to the bands over it, limited to the middle of the gaps to neighbouring groups.
    Band mainBlock(const InkMap& lb2, const ColumnSet& bands) const {
        const int RW = lb2.w;
        std::vector<int32_t> prof(static_cast<size_t>(RW), 0);
        for (int y = 0; y < lb2.h; ++y) {
            const uint8_t* r = &lb2.px[static_cast<size_t>(y) * static_cast<size_t>(RW)];
            for (int x = 0; x < RW; ++x) prof[static_cast<size_t>(x)] += r[x] != 0;
        }
        std::vector<int32_t> vals;
        for (int32_t v : prof)
            if (v > 1) vals.push_back(v);
        double lim = 1;
        if (!vals.empty()) {
            std::sort(vals.begin(), vals.end());
            lim = vals[static_cast<size_t>(std::floor(vals.size() * kEmptyColQuantile))] * kEmptyColFactor;
        }
        lim = std::max(lim, 1.0);
        struct Group {
            int start, end;
        };
        std::vector<Group> groups;
        int prev = -1;
        for (int x = 0; x < RW; ++x) {
            if (prof[static_cast<size_t>(x)] <= lim) continue;
            if (!groups.empty() && x - prev <= b.L.medH * 1.0)
                groups.back().end = x + 1;
            else
                groups.push_back({x, x + 1});
            prev = x;
        }
        if (groups.empty()) groups.push_back({bands.cols.front().x0, bands.cols.back().x1});
        size_t gi = 0;
        double best = -1;
        std::vector<double> masses(groups.size(), 0.0);
        for (size_t i = 0; i < groups.size(); ++i) {
            double& mass = masses[i];
            for (int x = std::max(0, groups[i].start); x < std::min(RW, groups[i].end); ++x)
                mass += prof[static_cast<size_t>(x)];
            if (mass > best) {
                best = mass;
                gi = i;
            }
        }
        Band band = bandOf(groups[gi].start, groups[gi].end);
        const auto beside = [&](size_t i) {
            const int gap = std::max(groups[i].start - groups[gi].end, groups[gi].start - groups[i].end);
            return gap <= kBesideGapLetters * b.L.medH && masses[i] >= kBesideMassShare * best;
        };
        const bool textBeside = (gi > 0 && beside(gi - 1)) || (gi + 1 < groups.size() && beside(gi + 1));
        const ColumnBand* first = nullptr;
        const ColumnBand* last = nullptr;
        for (const ColumnBand& cb : bands.cols)
            if (cb.x1 > groups[gi].start && cb.x0 < groups[gi].end) {
                if (!first) first = &cb;
                last = &cb;
            }
        if (first) band = bandOf(std::max(groups[gi].start, first->x0), std::min(groups[gi].end, last->x1));
        size_t ci = 0;
        while (ci < groups.size() && !(groups[ci].start <= band.x0 && groups[ci].end >= band.x1)) ++ci;
        if (ci < groups.size()) {
            if (ci > 0)
                band.limL = static_cast<int>(roundHalfUp((groups[ci - 1].end + groups[ci].start) / 2.0));
            if (ci + 1 < groups.size())
                band.limR = static_cast<int>(roundHalfUp((groups[ci].end + groups[ci + 1].start) / 2.0));
        }
        band.textBeside = textBeside;
        return band;
    }
};

}  // namespace

int keepCol(std::vector<Column>& cols, int mainBand, const std::vector<Column>& prevCols,
            std::optional<int> col, bool keep) {
    const int n = static_cast<int>(cols.size());
    if (keep && prevCols.size() == cols.size())
        for (size_t i = 0; i < cols.size(); ++i) cols[i].exclude = prevCols[i].exclude;
    if (keep && col && *col >= 0 && *col < n) return *col;
    int best = -1;
    double bw = 0;
    for (int i = 0; i < n; ++i) {
        const Column& c = cols[static_cast<size_t>(i)];
        const double w = c.box.x1 - c.box.x0;
        if (!c.partial && (best < 0 || w > bw)) {
            best = i;
            bw = w;
        }
    }
    if (best >= 0) return best;
    return std::clamp(mainBand, 0, std::max(0, n - 1));
}

std::string fingerprintOf(const Rgba& img, int W0, int H0) {
    std::string fp = std::to_string(W0) + "x" + std::to_string(H0) + ":";
    if (img.w <= 0 || img.h <= 0) return fp;
    const GrayMap g = grayOf(scaled(img, static_cast<double>(kFingerprintSide) / std::max(img.w, img.h)));
    for (uint8_t v : g.px) fp += std::to_string(v >> 4);
    return fp;
}

Rgba getRot(const Rgba& photo, const Analysis& a) {
    return rotated(photo, a.totAng(), a.bg);
}

Analysis analysePhoto(const Rgba& photo, const AnalysisSettings& st) {
    if (photo.w <= 0 || photo.h <= 0 || photo.px.size() != static_cast<size_t>(photo.w) * photo.h * 4)
        throw std::invalid_argument("analysePhoto: empty or malformed image");
    const bool blk = isBlk(st), whole = st.whole;
    Analysis a;
    a.W0 = photo.w;
    a.H0 = photo.h;

    // Reduction: letters of about 18 pixels at most, the photo's own size at most; two passes at most.
    const double byWidth = std::min(1.0, kMaxAnalysisW / a.W0);
    const double bySide = kMaxAnalysisSide / std::max(a.W0, a.H0);
    Pass p = reduce(photo, std::min(byWidth, bySide), whole);
    // A picture held by the side bound is not enlarged again: that would undo the bound. Too few
    // letter-sized pieces to measure means letters merged by the reduction (a small strip in a wide
    // photo): taken as the smallest measurable, not as the default height.
    // Still nothing to measure at the larger size: a blank sheet or texture, analysed as before.
    const int firstH = p.L0.measured ? p.L0.medH : kMinLetterDivisor;
    if (firstH < kSmallLetterH && p.s < 1 && bySide >= byWidth) {
        Pass larger =
            reduce(photo, std::min(1.0, p.s * kTargetLetterH / std::max(kMinLetterDivisor, firstH)), whole);
        if (p.L0.measured || larger.L0.measured) p = std::move(larger);
    }
    a.bg = bgColor(p.small);

    // Without any ink every angle scores alike and the search would report the first it tried: no turn.
    const bool inkless =
        std::none_of(p.L0.bin.px.begin(), p.L0.bin.px.end(), [](uint8_t v) { return v != 0; });
    const bool autoAngle = !st.angle.has_value() && !inkless;
    double lineAngle = 0;  // the lines' fine angle, before a scroll's margins refine it
    const InkSamples ink = autoAngle ? sampleInk(p.L0.bin) : InkSamples{};
    if (inkless && !st.angle.has_value()) {
        a.q = 0;
        a.angle = 0;
    } else if (autoAngle) {
        Orientation o = findOrientationSmall(ink);
        if (blk) {
            const Orientation o2 = findOrientation(p.L0.bin, ink);
            double D = std::fmod((o2.q * 90.0 + o2.angle) - (o.q * 90.0 + o.angle), 360.0);
            if (D > 180) D -= 360;
            if (D < -180) D += 360;
            if (std::abs(D) > kOrientAgreeDeg &&
                orientScore(p.L0.bin, ink, o2.q, o2.angle) >
                    orientScore(p.L0.bin, ink, o.q, o.angle) * kOrientScoreGain)
                o = o2;
        }
        a.q = o.q;
        lineAngle = o.angle;
        a.angle = blk ? o.angle : marginAngle(p, ink, o.q, o.angle);
        a.skewUnsure = o.atLimit;
    } else {
        a.q = st.q;
        a.angle = *st.angle;
    }
    Built b = build(p, a.totAng(), a.bg, whole);
    if (autoAngle) {
        LineVotes votes = lineVotes(b.L.bin, b.L.medH);
        // Roofs show only where the lines lie across the map. Weak roofs here and clear ones a quarter
        // further mean the quarter turn was wrong: bent lines blur the profile test that chose it.
        if (std::abs(votes.roof) < kRoofSure) {
            const int q2 = (a.q + 1) % 4;
            // Around the lines' angle: a scroll's margins are measured at the quarter tried.
            SkewFit f = findQuarterAngle(p.L0.bin, ink, q2, lineAngle - kOtherQuarterRangeDeg,
                                         lineAngle + kOtherQuarterRangeDeg);
            if (!blk) f.angle = marginAngle(p, ink, q2, f.angle);
            Built b2 = build(p, q2 * 90.0 + f.angle, a.bg, whole);
            const LineVotes v2 = lineVotes(b2.L.bin, b2.L.medH);
            if (std::abs(v2.roof) >= std::abs(votes.roof) + kOtherQuarterGain && v2.roof * v2.edge > 0 &&
                std::abs(v2.edge) >= kEdgeSure) {
                a.q = q2;
                a.angle = f.angle;
                b = std::move(b2);
                votes = v2;
            }
        }
        // Faded or thin letters break into pieces whose median height is a fraction of the letters':
        // lines then look too tall to vote. Where the roofs are weak, larger letter heights are tried,
        // and taken only where roofs and line edges agree clearly.
        if (std::abs(votes.roof) < kRoofSure)
            for (double grow : kVoteLetterGrowth) {
                const LineVotes v = lineVotes(b.L.bin, b.L.medH * grow);
                if (std::abs(v.roof) >= kRoofSure && v.roof * v.edge > 0 && std::abs(v.edge) >= kEdgeSure) {
                    votes = v;
                    break;
                }
            }
        // The heavy roofs of the letters read on every page; the older line-edge and margin votes only
        // where the roofs leave it open, and as before only where a half turn was already in doubt. The
        // turn is sure only where the roofs and the sharper top edge of the lines agree.
        const double roof = votes.roof, edge = votes.edge;
        bool upside = false;
        if (std::abs(roof) >= kRoofSure) {
            upside = roof < 0;
            a.turnDoubt = !(edge * roof > 0 && std::abs(edge) >= kEdgeSure);
        } else {
            a.turnDoubt = true;
            if (blk || a.q % 2 == 1) {
                const double t = topSharp(b.L.bin);
                upside = std::abs(t) >= kTopSharpSure ? t < 0 : upsideVote(b.L.bin, b.L.medH) < 0;
            }
        }
        if (upside) {
            a.q = (a.q + 2) % 4;
            b = halfTurned(std::move(b));
        }
    }
    const Size2 fr = rotSize(a.W0, a.H0, a.totAng());
    a.W = fr.w;
    a.H = fr.h;
    a.RW = b.RW;
    a.RH = b.RH;
    Ctx ctx{photo, st, a, b, static_cast<double>(a.RW) / a.W, static_cast<double>(a.RH) / a.H};
    const ColumnSet bands = findColumns(b.L.bin, b.L.medH, blk);
    a.dark = inkLimit(p.g.px);
    a.mask.reset();
    a.s = ctx.sx;
    a.sy = ctx.sy;
    a.medH = b.L.medH;
    a.letterH = static_cast<int>(roundHalfUp(b.L.medH / ctx.sx));

    auto noText = [&] {
        Column c;
        c.box = FBox{0, 0, static_cast<double>(a.W), static_cast<double>(a.H)};
        a.cols = {c};
        a.col = 0;
        a.found = false;
        a.mask.reset();
        a.parsha = ParshaFeatures{};
    };
    // The letter map the columns' writing is judged on, and its letter height.
    InkMap blockLetters;
    const InkMap* letters = &b.L.bin;
    double lettersH = b.L.medH;
    if (bands.cols.empty()) {
        noText();
    } else if (blk) {
        // Measured anew the letters would read as broken as the turned map's own measure did.
        const auto knownH = [](const Built& m) {
            return m.L.measured ? std::optional(m.L.medH) : std::nullopt;
        };
        InkMap lb2 = letterOnly(b.rb, true, knownH(b)).bin;
        Band main = ctx.mainBlock(lb2, bands);
        // The sheet's mask can leave a stripe of a block's letters out where a sheet's shadow on a white lid
        // reaches into its lines: the block then stops at that hole. Read with the whole frame as sheet
        // (the shadow's specks are cleared from blocks by their faint ink), the block is taken where it
        // stands alone there, holds the first one and counts lines (a cloth read as sheet counts none).
        std::optional<Built> open;
        std::optional<Ctx> openCtx;
        std::optional<Column> openCol;
        if (main.textBeside && !whole) {
            open = build(p, a.totAng(), a.bg, true, true);
            const ColumnSet bands2 = findColumns(open->L.bin, open->L.medH, true);
            if (!bands2.cols.empty()) {
                openCtx.emplace(Ctx{photo, st, a, *open, ctx.sx, ctx.sy});
                InkMap l2 = letterOnly(open->rb, true, knownH(*open)).bin;
                const Band m2 = openCtx->mainBlock(l2, bands2);
                if (!m2.textBeside && m2.x0 <= main.x0 && m2.x1 >= main.x1) {
                    Column c2 = openCtx->make(m2, true);
                    if (c2.lines && *c2.lines >= kMinTextLines) {
                        lb2 = std::move(l2);
                        main = m2;
                        openCol = std::move(c2);
                    }
                }
                if (!openCol) {
                    openCtx.reset();
                    a.mask.reset();
                }
            }
        }
        const Ctx& bc = openCtx ? *openCtx : ctx;
        a.cols = {openCol ? *openCol : bc.make(main, true)};
        // The crop may have left words out: it must be looked at, not saved as sure.
        a.cols[0].stripNear = main.textBeside;
        if (st.parshaFeat) st.parshaFeat(a.parsha, lb2, ctx.toAnalysis(a.cols[0].box), bc.b.L.medH);
        a.col = 0;
        a.found = true;
        blockLetters = std::move(lb2);
        letters = &blockLetters;
        lettersH = bc.b.L.medH;
    } else {
        for (const ColumnBand& cb : bands.cols)
            a.cols.push_back(ctx.make(bandOf(cb.x0, cb.x1, cb.strip), false));
        const size_t n = a.cols.size();
        for (size_t i = 0; i < n; ++i) {
            a.cols[i].strip = bands.cols[i].strip;
            a.cols[i].stripNear = !a.cols[i].strip && ((i > 0 && bands.cols[i - 1].strip) ||
                                                       (i + 1 < n && bands.cols[i + 1].strip));
        }
        double ref = 0, wmax = 0;
        bool anyInner = false;
        for (const Column& c : a.cols) anyInner = anyInner || !c.touch;
        for (const Column& c : a.cols) {
            const double w = c.box.x1 - c.box.x0;
            wmax = std::max(wmax, w);
            if (!anyInner || !c.touch) ref = std::max(ref, w);
        }
        for (Column& c : a.cols) {
            const double w = c.box.x1 - c.box.x0;
            c.partial = (c.touch && w < ref * kPartialRefWidth) || w < wmax * kPartialMaxWidth;
            c.exclude = c.partial;
        }
        a.col = keepCol(a.cols, bands.main, st.prevCols, st.col, st.keepCol);
        a.found = true;
    }
    // A blank sheet's stains, fibres or edge make a "column" of one line at most, or one too small to
    // count lines in, or one with hardly a letter-sized piece: no writing. A column without a count but
    // of a text's size and full of letters is left as text.
    const auto writing = [&](const Column& c) {
        const bool textSize =
            c.lines ? *c.lines >= kMinTextLines
                    : std::min(c.box.x1 - c.box.x0, c.box.y1 - c.box.y0) >= kMinTextSideLetters * a.letterH;
        return textSize && holdsLetters(*letters, ctx.toAnalysis(c.box), lettersH);
    };
    if (!a.found || std::none_of(a.cols.begin(), a.cols.end(), writing)) noText();

    // Thumbnail: the current crop cut from the analysis image, whitened, at most 64 pixels high.
    const Box r = cropRect(a, st.margin);
    Rgba th = cropOfTurned(p.small, a.totAng(), a.bg, a.RW, a.RH, r, ctx.sx);
    RenderSettings rs;
    rs.docType = st.docType;
    rs.margin = st.margin;
    rs.whiten = st.whiten;
    whitened(th, a, r, rs);
    a.thumbnail = th.h > kThumbH ? scaled(th, kThumbH / th.h) : std::move(th);

    if (st.parshaFromCrop && st.docType == "tefillin" && a.found) st.parshaFromCrop(a, photo);
    // The reduced copy stands for the photo: its 16-pixel reduction is the photo's up to rounding, and
    // reading the whole photo once more would cost as much as the rest of the analysis.
    a.fp = fingerprintOf(p.small, a.W0, a.H0);
    return a;
}

}  // namespace velumo
