// Settling the edges of a text box again on full-resolution strips of the photo.
#include "page/refine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/binarize.h"
#include "core/morphology.h"
#include "page/image.h"

namespace velumo {

namespace {

constexpr int kMinElementPixels = 3;
constexpr double kInkyFactor = 0.75;  // an element is ink when its mean gray is at most this × dark...
// ... or, where the text's own ink is light (faded), at most this share of the way from the mean grey of
// the text band's ink to the ink limit: faded letters lie above that fixed share of the limit.
constexpr double kInkyWay = 0.5;
constexpr double kFragmentGapMh = 0.7;  // letter fragment outside a block: largest gap, letter heights
// Ink at an element's rim: pixels lighter than the ink limit but still at most this share of the way
// from it to the parchment (anti-aliased edges, thin crown strokes and tails), followed outwards...
constexpr double kRimShare = 0.65;
// ... for at most this many letter heights (and at least kMinRimPx pixels) beyond the element...
constexpr double kRimMh = 0.5;
constexpr int kMinRimPx = 2;
// ... and below the last line (above the first) further, up to this many letter heights, where the chain
// stays as narrow as a pen stroke: a final letter's tail, or a lamed's thin ascender, fades below the ink
// limit long before its tip, while a stain or an edge is wide.
constexpr double kTailMh = 1.3;
constexpr double kStrokeWidthMh = 0.3;  // widest run of one line of a chain followed past kRimMh
// Above the first line a run this many times as wide is still followed: the head a lamed carries on top.
constexpr double kAscenderHeadWidths = 2;
constexpr double kInkBandMh = 2;  // height of the text band whose ink limit sets a floor, letter heights
// A photo's ink limit below this share of the text band's was pulled down by a dark surround, and is
// raised to it: at a lower limit a faint glyph below the last line (its ink at 48 to 60 under a limit of
// 42 that the cloth set, the band's own at 122) was no ink at all.
constexpr double kInkFloorShare = 0.5;
// A photo's ink limit that this small a share of the text band's pixels pass lies below the letters
// themselves (faded ink amid a darker surround): the band's own limit is taken.
constexpr double kMinBandInkShare = 0.01;

enum class Side { left, right, top, bottom };

bool letterLike(double cw, double ch, double n, double mh) {
    return n >= std::max(15.0, (mh * 0.1) * (mh * 0.1)) && ch <= mh * 3.5 && cw <= mh * 8 &&
           !(ch < mh * 0.25 && cw > mh * 2) && !(cw < mh * 0.2 && ch > mh * 2.5) &&
           !(std::min(cw, ch) < mh * 0.12 && std::max(cw, ch) > mh * 0.3);
}

struct Strip {
    const Rgba& img;
    const Turn& turn;
    int dark;
    double inkyMax;  // greatest mean grey of an element that counts as ink
    double mh;
    bool keepAll;

    // The strip rx, ry, rw, rh (frame pixels) is read `deep` lines further inside the box: elements there
    // offer no edge, but their strokes are followed, so that a tail whose ink ends inside the box and fades
    // beyond its edge is kept (0 where nothing is followed that far).
    std::optional<double> find(int rx, int ry, int rw, int rh, int deep, const FBox& zone, Side side) const {
        double core = 0;  // elements offer an edge only where they reach past this into the strip
        switch (side) {
            case Side::left:
                core = rx + rw;
                rw += deep;
                break;
            case Side::right:
                core = rx;
                rx -= deep;
                rw += deep;
                break;
            case Side::top:
                core = ry + rh;
                rh += deep;
                break;
            case Side::bottom:
                core = ry;
                ry -= deep;
                rh += deep;
                break;
        }
        rx = std::max(0, rx);
        ry = std::max(0, ry);
        rw = std::min(rw, turn.W - rx);
        rh = std::min(rh, turn.H - ry);
        if (rw <= 0 || rh <= 0) return std::nullopt;
        const GrayMap g = rotRegionGray(img, turn.deg, turn.bg, turn.W, turn.H, rx, ry, rw, rh);
        InkMap ink(rw, rh);
        for (size_t i = 0; i < ink.size(); ++i) ink.px[i] = g.px[i] <= dark;
        const RunLabeling lab = componentRuns(ink);
        // Mean grey of each element: only blocks tell ink from grey patches by it.
        std::vector<double> sum(lab.comps.size() + 1, 0.0);
        if (keepAll)
            for (const LabelRun& u : lab.runs) {
                const uint8_t* row = g.px.data() + static_cast<size_t>(u.y) * static_cast<size_t>(rw);
                uint32_t runSum = 0;
                for (int x = u.xs; x <= u.xe; ++x) runSum += row[x];
                sum[static_cast<size_t>(u.id)] += runSum;
            }
        const bool low = side == Side::left || side == Side::top;
        std::optional<double> best;
        std::vector<uint8_t> accepted(lab.comps.size() + 1, 0);
        for (const Component& c : lab.comps) {
            if (c.n < kMinElementPixels) continue;
            const double left = c.x0 + rx, right = c.x1 + 1 + rx, top = c.y0 + ry, bottom = c.y1 + 1 + ry;
            const bool inside = !(right <= zone.x0 || left >= zone.x1 || bottom <= zone.y0 || top >= zone.y1);
            const bool inky = sum[static_cast<size_t>(c.id)] / c.n <= inkyMax;
            const double cw = c.x1 - c.x0 + 1, ch = c.y1 - c.y0 + 1;
            if (!inside) {
                if (!keepAll || !inky || !letterLike(cw, ch, c.n, mh)) continue;
                const double gap = side == Side::left    ? zone.x0 - right
                                   : side == Side::right ? left - zone.x1
                                   : side == Side::top   ? zone.y0 - bottom
                                                         : top - zone.y1;
                if (gap > mh * kFragmentGapMh) continue;
            } else if (keepAll && !inky && c.n > mh * mh) {
                continue;  // a large grey patch (fabric, shadow) touching the text
            }
            const double offer = side == Side::left    ? left
                                 : side == Side::right ? right
                                 : side == Side::top   ? top
                                                       : bottom;
            accepted[static_cast<size_t>(c.id)] = 1;
            if (low ? offer >= core : offer <= core) continue;
            if (!best || (low ? offer < *best : offer > *best)) best = offer;
        }
        if (best) {
            // The outermost line of accepted ink, in strip pixels.
            const int from = static_cast<int>(side == Side::left    ? *best - rx
                                              : side == Side::right ? *best - 1 - rx
                                              : side == Side::top   ? *best - ry
                                                                    : *best - 1 - ry);
            const int e = rimEdge(g, lab, accepted, side, from);
            const double rimOffer = side == Side::left    ? e + rx
                                    : side == Side::right ? e + 1 + rx
                                    : side == Side::top   ? e + ry
                                                          : e + 1 + ry;
            best = low ? std::min(*best, rimOffer) : std::max(*best, rimOffer);
        }
        return best;
    }

    // The outermost line (row or column, in strip pixels) that the accepted elements reach on that side,
    // their rims included: chains of pixels lighter than the ink limit yet darker than halfway to the
    // parchment, stepping outwards one line at a time to a neighbour of the previous step, at most
    // kRimMh letter heights beyond ink, or below and above the text kTailMh where the chain is a narrow
    // stroke. `from` is the outermost line of accepted ink; a chain reaches at most `limit` lines beyond it,
    // and only chains starting within `limit` lines inside it can, so only those lines are walked.
    int rimEdge(const GrayMap& g, const RunLabeling& lab, const std::vector<uint8_t>& accepted, Side side,
                int from) const {
        const int w = g.w, h = g.h;
        const bool rows = side == Side::top || side == Side::bottom;  // lines are rows
        const int lines = rows ? h : w, along = rows ? w : h;
        const int out = side == Side::top || side == Side::left ? -1 : 1;  // outwards
        const int wide = std::max(kMinRimPx, static_cast<int>(std::ceil(kRimMh * mh)));
        const int limit = rows ? std::max(wide, static_cast<int>(std::ceil(kTailMh * mh))) : wide;
        // Above the first line the walk may reach a dark surround past the margin: the parchment is read
        // within the rims' own reach there.
        const int paperReach = side == Side::top ? wide : limit;
        const int strokeW =
            std::max(kMinRimPx, static_cast<int>(std::lround((side == Side::top ? kAscenderHeadWidths : 1) *
                                                             kStrokeWidthMh * mh)));
        const int l0 = std::clamp(from - out * limit, 0, lines - 1),
                  l1 = std::clamp(from + out * limit, 0, lines - 1);
        const int lo = std::min(l0, l1), hi = std::max(l0, l1), n = hi - lo + 1;
        auto at = [&](int line, int i) {
            return rows ? static_cast<size_t>(line) * w + i : static_cast<size_t>(i) * w + line;
        };
        // The parchment's level: the median of the walked lines beyond the outermost ink (the margin), or of
        // all walked lines where none lies beyond; lines inside hold the letters, which darken it.
        const int plo = std::max(lo, from - paperReach), phi = std::min(hi, from + paperReach);
        const int b0 = out > 0 ? std::max(plo, from + 1) : plo, b1 = out > 0 ? phi : std::min(phi, from - 1);
        const int m0 = b0 <= b1 ? b0 : plo, m1 = b0 <= b1 ? b1 : phi;
        std::array<int, 256> hist{};
        for (int line = m0; line <= m1; ++line)
            for (int i = 0; i < along; ++i) ++hist[g.px[at(line, i)]];
        int paper = 0;
        for (int acc = 0;
             paper < 255 && (acc += hist[static_cast<size_t>(paper)]) * 2 < (m1 - m0 + 1) * along;)
            ++paper;
        if (paper <= dark) return from;
        const double light = dark + kRimShare * (paper - dark);
        // Accepted ink of the walked lines, line by line.
        std::vector<uint8_t> ink(static_cast<size_t>(n) * along, 0);
        for (const LabelRun& u : lab.runs) {
            if (!accepted[static_cast<size_t>(u.id)]) continue;
            if (rows) {
                if (u.y < lo || u.y > hi) continue;
                std::fill_n(&ink[static_cast<size_t>(u.y - lo) * along + u.xs], u.xe - u.xs + 1, 1);
            } else {
                for (int x = std::max(u.xs, lo); x <= std::min(u.xe, hi); ++x)
                    ink[static_cast<size_t>(x - lo) * along + u.y] = 1;
            }
        }
        constexpr int kNone = 1 << 20;
        std::vector<int> prev(static_cast<size_t>(along), kNone), cur(prev.size());
        int edge = from;
        for (int line = from - out * limit; line != from + out * (limit + 1); line += out) {
            if (line < lo || line > hi) continue;
            const uint8_t* inkLine = &ink[static_cast<size_t>(line - lo) * along];
            bool any = false, far = false;
            for (int i = 0; i < along; ++i) {
                int d = kNone;
                if (inkLine[i]) {
                    d = 0;
                } else if (g.px[at(line, i)] <= light) {
                    int near = prev[static_cast<size_t>(i)];
                    if (i > 0) near = std::min(near, prev[static_cast<size_t>(i - 1)]);
                    if (i + 1 < along) near = std::min(near, prev[static_cast<size_t>(i + 1)]);
                    if (near < limit) d = near + 1;
                }
                cur[static_cast<size_t>(i)] = d;
                any = any || d != kNone;
                far = far || (d != kNone && d > wide);
            }
            if (any && !far && (line - edge) * out > 0) edge = line;
            // Past the rims' reach only narrow runs go on.
            for (int i = 0; far && i < along;) {
                if (cur[static_cast<size_t>(i)] == kNone) {
                    ++i;
                    continue;
                }
                int j = i;
                while (j < along && cur[static_cast<size_t>(j)] != kNone) ++j;
                for (int k = i; k < j; ++k) {
                    int& d = cur[static_cast<size_t>(k)];
                    if (d > wide && j - i > strokeW) d = kNone;
                    if (d != kNone && (line - edge) * out > 0) edge = line;
                }
                i = j;
            }
            prev.swap(cur);
        }
        return edge;
    }
};

int floorI(double v) {
    return static_cast<int>(std::floor(v));
}
int ceilI(double v) {
    return static_cast<int>(std::ceil(v));
}

struct TextInk {
    int dark;        // the ink limit
    double inkyMax;  // greatest mean grey of an element that counts as ink
};

// The ink limit the text itself allows: a share of the limit found on a band of its middle lines, where
// only ink and parchment lie. The photo's own limit falls far below it where a dark surround fills much of
// the photo, and then hardly a letter's core passes it; otherwise the photo's limit stands. The band's ink
// also says how light an element may be and still be ink.
TextInk textInk(const Rgba& img, const Turn& turn, const FBox& box, int dark, double mh) {
    // The middle half of the width: text throughout, at a quarter of the box's full band.
    const double q = (box.x1 - box.x0) / 4;
    const int x0 = std::max(0, floorI(box.x0 + q)), x1 = std::min(turn.W, ceilI(box.x1 - q));
    const int y0 = std::max(0, floorI((box.y0 + box.y1) / 2 - mh * kInkBandMh / 2));
    const int y1 = std::min({turn.H, ceilI(box.y1), y0 + ceilI(mh * kInkBandMh)});
    if (x1 <= x0 || y1 <= y0) return {dark, dark * kInkyFactor};
    const GrayMap band = rotRegionGray(img, turn.deg, turn.bg, turn.W, turn.H, x0, y0, x1 - x0, y1 - y0);
    const int own = inkLimit(band.px);
    int limit = std::max(dark, static_cast<int>(std::lround(own * kInkFloorShare)));
    double sum = 0;
    size_t n = 0;
    for (const uint8_t v : band.px)
        if (v <= limit) sum += v, ++n;
    if (static_cast<double>(n) < kMinBandInkShare * static_cast<double>(band.px.size()) && own > limit) {
        limit = own;
        sum = 0;
        n = 0;
        for (const uint8_t v : band.px)
            if (v <= limit) sum += v, ++n;
    }
    const double inkMean = n ? sum / static_cast<double>(n) : 0;
    return {limit, std::max(limit * kInkyFactor, inkMean + kInkyWay * (limit - inkMean))};
}

}  // namespace

FBox refineBox(const Rgba& img, const Turn& turn, const FBox& box, double s, int dark, double medH,
               bool keepAll) {
    if (!(s > 0) || !(medH > 0) || !std::isfinite(s) || !std::isfinite(medH))
        return box;  // no scale: nothing to settle
    const double mh = medH / s;
    const int inner = ceilI(std::max(4 / s, mh * 0.6));
    const int reach = ceilI(mh * (keepAll ? 1.6 : 1.2) + 4 / s);
    const TextInk ti = textInk(img, turn, box, dark, mh);
    const Strip st{img, turn, ti.dark, ti.inkyMax, mh, keepAll};
    FBox out = box;
    const int ya = floorI(box.y0), yb = ceilI(box.y1);
    const FBox zone{box.x0 + 1, box.y0 + 1, box.x1 - 1, box.y1 - 1};
    if (auto v = st.find(floorI(box.x0 - reach), ya, reach + inner, yb - ya, 0, zone, Side::left))
        out.x0 = *v;
    if (auto v = st.find(floorI(box.x1 - inner), ya, reach + inner, yb - ya, 0, zone, Side::right))
        out.x1 = *v;
    const int xa = floorI(out.x0), xb = ceilI(out.x1);
    const FBox zone2{out.x0 - 1, box.y0 + 1, out.x1 + 1, box.y1 - 1};
    if (auto v = st.find(xa, floorI(box.y0 - reach), xb - xa, reach + inner, 0, zone2, Side::top))
        out.y0 = *v;
    if (auto v = st.find(xa, floorI(box.y1 - inner), xb - xa, reach + inner, ceilI(mh * kTailMh), zone2,
                         Side::bottom))
        out.y1 = *v;
    return out;
}

}  // namespace velumo
