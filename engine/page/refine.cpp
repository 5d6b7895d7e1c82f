// Settling the edges of a text box again on full-resolution strips of the photo.
#include "page/refine.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/morphology.h"
#include "page/image.h"

namespace velumo {

namespace {

constexpr int kMinElementPixels = 3;
constexpr double kInkyFactor = 0.75;    // an element is ink when its mean gray is at most this × dark
constexpr double kFragmentGapMh = 0.7;  // letter fragment outside a block: largest gap, letter heights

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
    double mh;
    bool keepAll;

    std::optional<double> find(int rx, int ry, int rw, int rh, const FBox& zone, Side side) const {
        rx = std::max(0, rx);
        ry = std::max(0, ry);
        rw = std::min(rw, turn.W - rx);
        rh = std::min(rh, turn.H - ry);
        if (rw <= 0 || rh <= 0) return std::nullopt;
        const GrayMap g = rotRegionGray(img, turn.deg, turn.bg, turn.W, turn.H, rx, ry, rw, rh);
        InkMap ink(rw, rh);
        for (size_t i = 0; i < ink.size(); ++i) ink.px[i] = g.px[i] <= dark;
        const RunLabeling lab = componentRuns(ink);
        std::vector<double> sum(lab.comps.size() + 1, 0.0);
        for (const LabelRun& u : lab.runs) {
            const uint8_t* row = g.px.data() + static_cast<size_t>(u.y) * static_cast<size_t>(rw);
            uint32_t runSum = 0;
            for (int x = u.xs; x <= u.xe; ++x) runSum += row[x];
            sum[static_cast<size_t>(u.id)] += runSum;
        }
        const bool low = side == Side::left || side == Side::top;
        std::optional<double> best;
        for (const Component& c : lab.comps) {
            if (c.n < kMinElementPixels) continue;
            const double left = c.x0 + rx, right = c.x1 + 1 + rx, top = c.y0 + ry, bottom = c.y1 + 1 + ry;
            const bool inside = !(right <= zone.x0 || left >= zone.x1 || bottom <= zone.y0 || top >= zone.y1);
            const bool inky = sum[static_cast<size_t>(c.id)] / c.n <= dark * kInkyFactor;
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
            if (!best || (low ? offer < *best : offer > *best)) best = offer;
        }
        return best;
    }
};

int floorI(double v) {
    return static_cast<int>(std::floor(v));
}
int ceilI(double v) {
    return static_cast<int>(std::ceil(v));
}

}  // namespace

FBox refineBox(const Rgba& img, const Turn& turn, const FBox& box, double s, int dark, double medH,
               bool keepAll) {
    if (!(s > 0) || !(medH > 0) || !std::isfinite(s) || !std::isfinite(medH))
        return box;  // no scale: nothing to settle
    const double mh = medH / s;
    const int inner = ceilI(std::max(4 / s, mh * 0.6));
    const int reach = ceilI(mh * (keepAll ? 1.6 : 1.2) + 4 / s);
    const Strip st{img, turn, dark, mh, keepAll};
    FBox out = box;
    const int ya = floorI(box.y0), yb = ceilI(box.y1);
    const FBox zone{box.x0 + 1, box.y0 + 1, box.x1 - 1, box.y1 - 1};
    if (auto v = st.find(floorI(box.x0 - reach), ya, reach + inner, yb - ya, zone, Side::left)) out.x0 = *v;
    if (auto v = st.find(floorI(box.x1 - inner), ya, reach + inner, yb - ya, zone, Side::right)) out.x1 = *v;
    const int xa = floorI(out.x0), xb = ceilI(out.x1);
    const FBox zone2{out.x0 - 1, box.y0 + 1, out.x1 + 1, box.y1 - 1};
    if (auto v = st.find(xa, floorI(box.y0 - reach), xb - xa, reach + inner, zone2, Side::top)) out.y0 = *v;
    if (auto v = st.find(xa, floorI(box.y1 - inner), xb - xa, reach + inner, zone2, Side::bottom))
        out.y1 = *v;
    return out;
}

}  // namespace velumo
