// Output pictures of a column: crop, straightening, whitening outside the text, background clearing, check
// look.
#include "page/render.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/numeric.h"
#include "core/morphology.h"
#include "page/image.h"

namespace velumo {

namespace {

// Ink of the straightened crop's trim: a row holds text when this many pixels are at or below the ink limit.
constexpr int kRowInkPixels = 2;
constexpr int kDefaultDark = 100;    // ink limit when the analysis set none
constexpr int kDefaultLetterH = 30;  // letter height (frame pixels) when the analysis set none
// Whitening.
constexpr double kWhitenDarkFactor = 1.25;  // ink limit of the crop relative to the analysis' limit
constexpr int kWhitenDarkMax = 250;
constexpr int kInkMaxChroma = 70;      // max − min of an ink pixel's channels (wood, fabric are coloured)
constexpr int kKeepAlpha = 127;        // blurred mask alpha above which a pixel is kept
constexpr int kProtectRadius = 2;      // widening of protected ink, pixels
constexpr double kThumbLetterPx = 16;  // letter height a thumbnail is finished at before its last reduction
// Background clearing.
constexpr int kColouredChroma = 55;
constexpr int kColouredMinMax = 40;
constexpr int kPureWhite = 252;
constexpr int kBgRimRadius = 3;
constexpr int kBgRimChroma = 30;
constexpr int kDarkSurround = 90;
constexpr int kSheetColourDist =
    60;  // largest channel difference from the parchment's colour that is parchment
// Check look.
constexpr int kCheckMinLevel = 60;
constexpr double kCheckWhite = 0.92;
constexpr double kCheckGamma = 1.8;

int darkOf(const Analysis& a) {
    return a.dark > 0 ? a.dark : kDefaultDark;
}
double letterHOf(const Analysis& a) {
    return a.letterH > 0 ? a.letterH : kDefaultLetterH;
}

void setWhite(uint8_t* p) {
    p[0] = p[1] = p[2] = 255;
}

// Flood over 4-connected pixels with pass set, from every border pixel that passes; explicit stack.
Bytes floodFromBorder(const std::vector<uint8_t>& pass, int w, int h) {
    Bytes seen(pass.size(), 0);
    std::vector<int32_t> stack;
    auto push = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
        if (pass[i] && !seen[i]) {
            seen[i] = 1;
            stack.push_back(static_cast<int32_t>(i));
        }
    };
    for (int x = 0; x < w; ++x) {
        push(x, 0);
        push(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        push(0, y);
        push(w - 1, y);
    }
    while (!stack.empty()) {
        const int32_t i = stack.back();
        stack.pop_back();
        const int x = i % w, y = i / w;
        if (x > 0) push(x - 1, y);
        if (x + 1 < w) push(x + 1, y);
        if (y > 0) push(x, y - 1);
        if (y + 1 < h) push(x, y + 1);
    }
    return seen;
}

InkMap asMap(Bytes v, int w, int h) {
    InkMap m;
    m.w = w;
    m.h = h;
    m.px = std::move(v);
    return m;
}

std::vector<float> gaussKernel(double sigma) {
    const int R = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> kern(static_cast<size_t>(2 * R + 1));
    double sum = 0;
    for (int k = -R; k <= R; ++k) sum += std::exp(-k * k / (2 * sigma * sigma));
    for (int k = -R; k <= R; ++k)
        kern[static_cast<size_t>(k + R)] = static_cast<float>(std::exp(-k * k / (2 * sigma * sigma)) / sum);
    return kern;
}

uint8_t toByte(float v) {
    return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
}

// The Gaussian along rows, zero outside the row; a window without any change of value keeps it, so
// only pixels near an edge of a shape are convolved.
Map<uint8_t> blurRows(const Map<uint8_t>& in, const std::vector<float>& kern) {
    const int R = static_cast<int>(kern.size() / 2);
    const int w = in.w, h = in.h;
    Map<uint8_t> out(w, h);
    std::vector<uint8_t> row(static_cast<size_t>(w + 2 * R), 0);
    std::vector<int> next(row.size());
    const int n = static_cast<int>(row.size());
    for (int y = 0; y < h; ++y) {
        std::copy_n(&in.px[static_cast<size_t>(y) * static_cast<size_t>(w)], w, row.begin() + R);
        next[static_cast<size_t>(n - 1)] = n;
        for (int i = n - 2; i >= 0; --i)
            next[static_cast<size_t>(i)] = row[static_cast<size_t>(i)] == row[static_cast<size_t>(i) + 1]
                                               ? next[static_cast<size_t>(i) + 1]
                                               : i + 1;
        uint8_t* o = &out.px[static_cast<size_t>(y) * static_cast<size_t>(w)];
        for (int x = 0; x < w; ++x) {
            if (next[static_cast<size_t>(x)] > x + 2 * R) {
                o[x] = row[static_cast<size_t>(x)];
                continue;
            }
            float acc = 0;
            const uint8_t* r = &row[static_cast<size_t>(x)];
            for (int k = 0; k <= 2 * R; ++k) acc += kern[static_cast<size_t>(k)] * r[k];
            o[x] = toByte(acc);
        }
    }
    return out;
}

// The Gaussian along columns, zero outside; row by row over a float accumulator so that it vectorizes.
Map<uint8_t> blurCols(const Map<uint8_t>& in, const std::vector<float>& kern) {
    const int R = static_cast<int>(kern.size() / 2);
    const int w = in.w, h = in.h;
    Map<uint8_t> out(w, h);
    std::vector<float> acc(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int k = -R; k <= R; ++k) {
            const int yy = y + k;
            if (yy < 0 || yy >= h) continue;
            const float wt = kern[static_cast<size_t>(k + R)];
            const uint8_t* r = &in.px[static_cast<size_t>(yy) * static_cast<size_t>(w)];
            for (int x = 0; x < w; ++x) acc[static_cast<size_t>(x)] += wt * r[x];
        }
        uint8_t* o = &out.px[static_cast<size_t>(y) * static_cast<size_t>(w)];
        for (int x = 0; x < w; ++x) o[x] = toByte(acc[static_cast<size_t>(x)]);
    }
    return out;
}

// Bilinear sample of a 0/1 mask as alpha 0..255 at (u, v) in mask pixels (centres at +0.5); taps
// outside the mask are transparent.
uint8_t maskAlpha(const InkMap& m, double u, double v) {
    const double fu = u - 0.5, fv = v - 0.5;
    const int x0 = static_cast<int>(std::floor(fu)), y0 = static_cast<int>(std::floor(fv));
    const double ax = fu - x0, ay = fv - y0;
    auto tap = [&](int x, int y) -> double {
        return (x < 0 || y < 0 || x >= m.w || y >= m.h) ? 0.0 : (m.at(x, y) ? 255.0 : 0.0);
    };
    return static_cast<uint8_t>(std::floor((1 - ax) * (1 - ay) * tap(x0, y0) +
                                           ax * (1 - ay) * tap(x0 + 1, y0) + (1 - ax) * ay * tap(x0, y0 + 1) +
                                           ax * ay * tap(x0 + 1, y0 + 1) + 0.5));
}

}  // namespace

Map<uint8_t> gaussBlur(const Map<uint8_t>& img, double sigma) {
    if (!(sigma > 0) || img.empty()) return img;
    const std::vector<float> kern = gaussKernel(sigma);
    return blurCols(blurRows(img, kern), kern);
}

WidenedMask maskCanvasOf(const Analysis& a, int margin) {
    WidenedMask out;
    if (!a.mask) return out;
    out.pad = std::max(1, static_cast<int>(roundHalfUp(margin * a.s)));
    out.x = a.mask->x;
    out.y = a.mask->y;
    out.m = dilate(asMap(a.mask->data, a.mask->w, a.mask->h), out.pad, out.pad);
    return out;
}

namespace {

// Pixels of the turned frame (W × H) held from (ox, oy) on: the whole turned photo, or only the part of
// it that a picture reads.
struct FramePart {
    const Rgba& px;
    int ox = 0;
    int oy = 0;
    int W = 0;
    int H = 0;
};

Rgba dewarpedIn(const FramePart& rot, const Box& r, const FWarp& wp) {
    const int w = std::max(0, r.x1 - r.x0), h = std::max(0, r.y1 - r.y0);
    Rgba out(w, h);
    if (w == 0 || h == 0) return out;
    const int pad = static_cast<int>(std::ceil(wp.maxDev)) + 2;
    const int sy0 = std::max(0, r.y0 - pad), sy1 = std::min(rot.H, r.y1 + pad);
    const int SH = sy1 - sy0;
    const size_t K = wp.xs.size(), J = wp.ref.size();
    std::vector<double> D(J);
    for (int x = 0; x < w; ++x) {
        const double ax = x + r.x0;
        // Offsets of every line in this pixel column, mixed between the strips around it.
        if (K > 0) {
            size_t k = 0;
            for (size_t i = 1; i < K; ++i)
                if (wp.xs[i] < ax) ++k;
            for (size_t j = 0; j < J; ++j) {
                if (ax <= wp.xs[0])
                    D[j] = wp.d[0][j];
                else if (ax >= wp.xs[K - 1])
                    D[j] = wp.d[K - 1][j];
                else {
                    const double span = wp.xs[k + 1] - wp.xs[k];
                    const double t = span > 0 ? (ax - wp.xs[k]) / span : 0.0;
                    D[j] = wp.d[k][j] * (1 - t) + wp.d[k + 1][j] * t;
                }
            }
        } else {
            std::fill(D.begin(), D.end(), 0.0);
        }
        size_t j = 0;
        for (int y = 0; y < h; ++y) {
            const double ay = y + r.y0;
            double dd = 0;
            if (J > 0) {
                while (j + 1 < J && wp.ref[j + 1] <= ay) ++j;
                if (ay <= wp.ref[0])
                    dd = D[0];
                else if (ay >= wp.ref[J - 1])
                    dd = D[J - 1];
                else {
                    const double span = wp.ref[j + 1] - wp.ref[j];
                    const double t = span > 0 ? (ay - wp.ref[j]) / span : 0.0;
                    dd = D[j] * (1 - t) + D[j + 1] * t;
                }
            }
            uint8_t* o = out.at(x, y);
            o[3] = 255;
            if (SH <= 0 || ax >= rot.ox + rot.px.w || ax < rot.ox || sy0 < rot.oy ||
                sy1 > rot.oy + rot.px.h) {
                o[0] = o[1] = o[2] = 255;
                continue;
            }
            const double sy = std::clamp(ay + dd - sy0, 0.0, static_cast<double>(SH - 1));
            const int y0 = static_cast<int>(std::floor(sy)), y1 = std::min(SH - 1, y0 + 1);
            const double f = sy - y0;
            const uint8_t* p0 = rot.px.at(static_cast<int>(ax) - rot.ox, sy0 + y0 - rot.oy);
            const uint8_t* p1 = rot.px.at(static_cast<int>(ax) - rot.ox, sy0 + y1 - rot.oy);
            // Written as a clamped byte array does: nearest, ties to even.
            for (int c = 0; c < 3; ++c)
                o[c] =
                    static_cast<uint8_t>(std::clamp(std::nearbyint(p0[c] * (1 - f) + p1[c] * f), 0.0, 255.0));
        }
    }
    return out;
}

// Whether a column's crop r is straightened.
bool straightens(const Column& col, const Box& r, const RenderSettings& rs) {
    return rs.dewarp && col.warp && !col.manual && r.x1 > r.x0 && r.y1 > r.y0;
}

// The rows of the turned frame a picture of column ci reads.
Box readRect(const Analysis& a, int ci, const RenderSettings& rs) {
    const Column& col = a.cols.at(static_cast<size_t>(ci));
    Box r = cropRectB(col.box, a.W, a.H, rs.margin);
    if (straightens(col, r, rs)) {
        // Straightening reads pad rows beyond the rows it shows, which lie pad beyond the crop.
        const int pad = static_cast<int>(std::ceil(col.warp->maxDev)) + 2;
        r.y0 = std::max(0, r.y0 - 2 * pad);
        r.y1 = std::min(a.H, r.y1 + 2 * pad);
    }
    return r;
}

}  // namespace

Rgba dewarped(const Rgba& rot, const Box& r, const FWarp& wp) {
    return dewarpedIn(FramePart{rot, 0, 0, rot.w, rot.h}, r, wp);
}

void whitened(Rgba& c, const Analysis& a, const Box& r, const RenderSettings& rs) {
    if (!rs.whiten || !a.mask || c.w <= 0 || c.h <= 0) return;
    const int w = c.w, h = c.h;
    const double k = r.x1 > r.x0 ? static_cast<double>(w) / (r.x1 - r.x0) : 1.0;
    const double s = a.s > 0 ? a.s : 1.0;

    // Keep area: the widened mask drawn at its place with smoothing, blurred by max(1, round(2 / s))
    // pixels so that the reduced mask's steps become a smooth edge; kept where alpha > 127. The blur
    // reaches beyond the picture, so the mask is drawn over the picture widened by the blur's reach.
    const WidenedMask wm = maskCanvasOf(a, rs.margin);
    const double sigma = std::max(1.0, roundHalfUp(2.0 / s));
    const int ext = static_cast<int>(std::ceil(3 * sigma));
    const double f = k / s;  // picture pixels per mask pixel
    const double ox = (wm.x / s - r.x0) * k, oy = (wm.y / s - r.y0) * k;
    Map<uint8_t> alpha(w + 2 * ext, h + 2 * ext);
    for (int y = 0; y < alpha.h; ++y) {
        const double v = (y - ext + 0.5 - oy) / f;
        if (v < -1 || v > wm.m.h + 1) continue;
        for (int x = 0; x < alpha.w; ++x) {
            const double u = (x - ext + 0.5 - ox) / f;
            if (u < -1 || u > wm.m.w + 1) continue;
            alpha.at(x, y) = maskAlpha(wm.m, u, v);
        }
    }
    alpha = gaussBlur(alpha, sigma);
    std::vector<uint8_t> keep(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            keep[static_cast<size_t>(y) * w + x] = alpha.at(x + ext, y + ext) > kKeepAlpha ? 1 : 0;

    // Ink of the picture: dark and not coloured.
    const double dk = std::min<double>(kWhitenDarkMax, darkOf(a) * kWhitenDarkFactor);
    InkMap ink(w, h);
    for (size_t i = 0; i < ink.size(); ++i) {
        const uint8_t* p = &c.px[i * 4];
        const double g = (299.0 * p[0] + 587.0 * p[1] + 114.0 * p[2]) / 1000.0;
        const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
        ink.px[i] = (g <= dk && mx - mn < kInkMaxChroma) ? 1 : 0;
    }
    const Labeling lab = components(ink);
    const size_t nc = lab.comps.size();
    std::vector<uint8_t> inKeep(nc + 1, 0);
    for (size_t i = 0; i < ink.size(); ++i)
        if (lab.lab.px[i] && keep[i]) inKeep[static_cast<size_t>(lab.lab.px[i])] = 1;

    const double mh = letterHOf(a);
    std::vector<uint8_t> prot(nc + 1, 0), kill(nc + 1, 0);
    const double e = mh * 0.5;
    for (const Component& cm : lab.comps) {
        const double cw = cm.x1 - cm.x0 + 1, ch = cm.y1 - cm.y0 + 1, n = cm.n;
        const size_t id = static_cast<size_t>(cm.id);
        const bool big = ch > mh * 3.5 || cw > mh * 8;
        bool p = !big && inKeep[id];
        const bool dash = (ch < mh * 0.35 && cw > mh * 1.0) || (cw < mh * 0.35 && ch > mh * 1.0);
        const bool letter = !dash && n >= std::max(15.0, (mh * 0.1) * (mh * 0.1)) && ch <= mh * 3.5 &&
                            cw <= mh * 8 && !(ch < mh * 0.25 && cw > mh * 2) &&
                            !(cw < mh * 0.2 && ch > mh * 2.5);
        p = p || letter;
        const bool edge = cm.x0 <= 1 || cm.y0 <= 1 || cm.x1 >= w - 2 || cm.y1 >= h - 2;
        if (p && !inKeep[id] && edge && (cw > ch * 2.5 || ch > cw * 2.5)) p = false;
        const double lng = std::max(cw, ch), thin = std::min(cw, ch);
        if (lng > mh * 3 && (thin < mh * 0.6 || (n / (cw * ch) < 0.12 && lng / thin > 5))) p = false;
        prot[id] = p;
        const bool nearBorder = cm.x0 <= e || cm.y0 <= e || cm.x1 >= w - 1 - e || cm.y1 >= h - 1 - e;
        kill[id] = (lng > mh * 3 && thin < mh * 0.6) ||
                   (nearBorder && (ch > h * 0.4 || cw > w * 0.4) && thin < mh * 1.5);
    }
    InkMap pm(w, h);
    for (size_t i = 0; i < pm.size(); ++i)
        pm.px[i] = prot[static_cast<size_t>(lab.lab.px[i])] && lab.lab.px[i];
    pm = dilate(pm, kProtectRadius, kProtectRadius);
    for (size_t i = 0; i < pm.size(); ++i) {
        uint8_t* p = &c.px[i * 4];
        if (!keep[i] && !pm.px[i]) {
            setWhite(p);
            p[3] = 255;
        }
        if (lab.lab.px[i] && kill[static_cast<size_t>(lab.lab.px[i])]) setWhite(p);
    }
}

void clearBg(Rgba& c, const Analysis& a, const RenderSettings& rs, const std::optional<Box>& text) {
    const int w = c.w, h = c.h;
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The text box stays as photographed: a parchment warm enough to count as coloured would otherwise let
    // the flood in from the picture's edge and leave white patches over the text, breaking its letters
    // (with whitening on too, where the text shape has kept that parchment). Without whitening only what
    // lies outside the parchment may go: whatever keeps the parchment's colour beside the box stays too.
    std::vector<uint8_t> sheet(n, 0);
    if (text) {
        const Box t{std::clamp(text->x0, 0, w), std::clamp(text->y0, 0, h), std::clamp(text->x1, 0, w),
                    std::clamp(text->y1, 0, h)};
        const int ink =
            std::min(kWhitenDarkMax, static_cast<int>(roundHalfUp(darkOf(a) * kWhitenDarkFactor)));
        ChannelHistograms hist{};
        int64_t cnt = 0;
        for (int y = t.y0; y < t.y1; ++y)
            for (int x = t.x0; x < t.x1; ++x) {
                const uint8_t* p = c.at(x, y);
                sheet[static_cast<size_t>(y) * w + x] = 1;
                if (grayOfPixel(p) <= ink) continue;
                for (int k = 0; k < 3; ++k) ++hist[static_cast<size_t>(k)][p[k]];
                ++cnt;
            }
        if (!rs.whiten && cnt > 0) {
            const std::array<uint8_t, 3> m = channelMedians(hist, cnt);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = &c.px[i * 4];
                if (std::max({std::abs(p[0] - m[0]), std::abs(p[1] - m[1]), std::abs(p[2] - m[2])}) <=
                    kSheetColourDist)
                    sheet[i] = 1;
            }
        }
    }
    std::vector<uint8_t> coloured(n), pass(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &c.px[i * 4];
        const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
        coloured[i] = !sheet[i] && mx - mn > kColouredChroma && mx > kColouredMinMax;
        pass[i] = coloured[i] || (!sheet[i] && mn >= kPureWhite);
        any = any || coloured[i];
    }
    if (!any && !rs.darkBg) return;
    if (any) {
        const Bytes bgm = floodFromBorder(pass, w, h);
        InkMap colBg(w, h);
        for (size_t i = 0; i < n; ++i) colBg.px[i] = bgm[i] && coloured[i];
        const InkMap rim = dilate(colBg, kBgRimRadius, kBgRimRadius);
        for (size_t i = 0; i < n; ++i) {
            if (!rim.px[i] || sheet[i]) continue;
            uint8_t* p = &c.px[i * 4];
            const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
            if (bgm[i] || mx - mn > kBgRimChroma) setWhite(p);
        }
    }
    if (rs.darkBg) {
        std::vector<uint8_t> dark(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &c.px[i * 4];
            dark[i] = std::max({p[0], p[1], p[2]}) < kDarkSurround;
        }
        const InkMap fl = asMap(floodFromBorder(dark, w, h), w, h);
        const int e = std::max(2, static_cast<int>(roundHalfUp(letterHOf(a) * 0.35)));
        // Opening: thin dark strokes at the sheet's edge vanish in it and stay; wide surroundings go.
        const InkMap open = dilate(erode(fl, e, e), e + 2, e + 2);
        for (size_t i = 0; i < n; ++i)
            if (open.px[i] && fl.px[i] && !sheet[i]) setWhite(&c.px[i * 4]);
    }
}

void checkLook(Rgba& c, const Analysis& a) {
    const int w = c.w, h = c.h;
    if (w <= 0 || h <= 0) return;
    const int k = std::max(4, static_cast<int>(roundHalfUp(letterHOf(a) * 1.5)));
    const int bw = std::max(1, (w + k - 1) / k), bh = std::max(1, (h + k - 1) / k);
    GrayMap g = grayOf(c);
    std::vector<float> lev(static_cast<size_t>(bw) * bh);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            int hist[256] = {};
            int cnt = 0;
            for (int y = by * k; y < std::min(h, by * k + k); y += 2)
                for (int x = bx * k; x < std::min(w, bx * k + k); x += 2) {
                    ++hist[g.at(x, y)];
                    ++cnt;
                }
            // Brightest level that at least a quarter of the samples reach.
            int v = 255, acc = 0;
            for (; v > 0; --v) {
                acc += hist[v];
                if (acc * 4 >= cnt) break;
            }
            lev[static_cast<size_t>(by) * bw + bx] = static_cast<float>(std::max(kCheckMinLevel, v));
        }
    std::vector<float> sm(lev.size());
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            float sum = 0;
            int cnt = 0;
            for (int yy = std::max(0, by - 1); yy <= std::min(bh - 1, by + 1); ++yy)
                for (int xx = std::max(0, bx - 1); xx <= std::min(bw - 1, bx + 1); ++xx) {
                    sum += lev[static_cast<size_t>(yy) * bw + xx];
                    ++cnt;
                }
            sm[static_cast<size_t>(by) * bw + bx] = sum / static_cast<float>(cnt);
        }
    std::vector<int> xa(static_cast<size_t>(w)), xb(static_cast<size_t>(w));
    std::vector<double> tx(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double fx = std::min<double>(bw - 1, std::max(0.0, static_cast<double>(x) / k - 0.5));
        xa[static_cast<size_t>(x)] = static_cast<int>(std::floor(fx));
        xb[static_cast<size_t>(x)] = std::min(bw - 1, xa[static_cast<size_t>(x)] + 1);
        tx[static_cast<size_t>(x)] = fx - xa[static_cast<size_t>(x)];
    }
    for (int y = 0; y < h; ++y) {
        const double fy = std::min<double>(bh - 1, std::max(0.0, static_cast<double>(y) / k - 0.5));
        const int y0 = static_cast<int>(std::floor(fy)), y1 = std::min(bh - 1, y0 + 1);
        const double ty = fy - y0;
        const float* r0 = &sm[static_cast<size_t>(y0) * bw];
        const float* r1 = &sm[static_cast<size_t>(y1) * bw];
        for (int x = 0; x < w; ++x) {
            const size_t xi = static_cast<size_t>(x);
            const double top = r0[xa[xi]] * (1 - tx[xi]) + r0[xb[xi]] * tx[xi];
            const double bot = r1[xa[xi]] * (1 - tx[xi]) + r1[xb[xi]] * tx[xi];
            const double bg = top * (1 - ty) + bot * ty;
            double v = g.at(x, y) / bg;
            v = v >= kCheckWhite ? 1.0 : std::pow(std::max(0.0, v / kCheckWhite), kCheckGamma);
            uint8_t* p = c.at(x, y);
            p[0] = p[1] = p[2] = static_cast<uint8_t>(std::min(255.0, roundHalfUp(v * 255)));
        }
    }
}

namespace {

// Column ci's box in the pixels of a picture that shows the frame rectangle shown.
std::optional<Box> boxIn(const Rgba& pic, const Analysis& a, int ci, const Box& shown) {
    if (ci < 0 || static_cast<size_t>(ci) >= a.cols.size() || shown.x1 <= shown.x0 || shown.y1 <= shown.y0)
        return std::nullopt;
    const FBox& b = a.cols[static_cast<size_t>(ci)].box;
    const double kx = static_cast<double>(pic.w) / (shown.x1 - shown.x0),
                 ky = static_cast<double>(pic.h) / (shown.y1 - shown.y0);
    return Box{static_cast<int>(std::floor((b.x0 - shown.x0) * kx)),
               static_cast<int>(std::floor((b.y0 - shown.y0) * ky)),
               static_cast<int>(std::ceil((b.x1 - shown.x0) * kx)),
               static_cast<int>(std::ceil((b.y1 - shown.y0) * ky))};
}

// The looks applied to column ci's picture, which shows the frame rectangle shown.
void finish(Rgba& pic, const Analysis& a, int ci, const Box& shown, const RenderSettings& rs) {
    whitened(pic, a, shown, rs);
    if (rs.docType != "scroll" && !rs.whole) clearBg(pic, a, rs, boxIn(pic, a, ci, shown));
    if (rs.look == "check") checkLook(pic, a);
}

Rgba colImageIn(const FramePart& rot, const Analysis& a, int ci, const RenderSettings& rs) {
    const Column& col = a.cols.at(static_cast<size_t>(ci));
    const Box r = cropRectB(col.box, a.W, a.H, rs.margin);
    Rgba pic;
    Box shown = r;
    if (straightens(col, r, rs)) {
        const int pad = static_cast<int>(std::ceil(col.warp->maxDev)) + 2;
        const Box r2{r.x0, std::max(0, r.y0 - pad), r.x1, std::min(a.H, r.y1 + pad)};
        Rgba full = dewarpedIn(rot, r2, *col.warp);
        const int w = full.w, h = full.h, dk = darkOf(a);
        auto rowInk = [&](int y) {
            int cnt = 0;
            const uint8_t* p = full.at(0, y);
            for (int x = 0; x < w && cnt < kRowInkPixels; ++x, p += 4) cnt += grayOfPixel(p) <= dk;
            return cnt >= kRowInkPixels;
        };
        const int m = rs.margin;
        const int lim0 = std::min(h - 1, (r.y0 - r2.y0) + pad + m);
        const int lim1 = std::max(0, h - 1 - ((r2.y1 - r.y1) + pad + m));
        int top = 0, bot = h - 1;
        while (top < lim0 && !rowInk(top)) ++top;
        while (bot > lim1 && !rowInk(bot)) --bot;
        top = std::max(0, top - m);
        bot = std::min(h - 1, bot + m);
        if (bot < top) bot = top;
        pic = Rgba(w, bot - top + 1);
        std::copy(full.px.begin() + static_cast<ptrdiff_t>(top) * w * 4,
                  full.px.begin() + static_cast<ptrdiff_t>(bot + 1) * w * 4, pic.px.begin());
        shown = Box{r.x0, r2.y0 + top, r.x1, r2.y0 + bot + 1};
    } else {
        pic = cropOf(rot.px, Box{r.x0 - rot.ox, r.y0 - rot.oy, r.x1 - rot.ox, r.y1 - rot.oy});
    }
    finish(pic, a, ci, shown, rs);
    return pic;
}

}  // namespace

Rgba colImage(const Rgba& rot, const Analysis& a, int ci, const RenderSettings& rs) {
    return colImageIn(FramePart{rot, 0, 0, rot.w, rot.h}, a, ci, rs);
}

Rgba colImageOfPhoto(const Rgba& photo, const Analysis& a, int ci, const RenderSettings& rs) {
    const Box r = readRect(a, ci, rs);
    Rgba part = rotRegion(photo, a.totAng(), a.bg, a.W, a.H, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    const Column& col = a.cols.at(static_cast<size_t>(ci));
    if (r.x1 > r.x0 && r.y1 > r.y0 && !straightens(col, r, rs)) {
        // Not straightened: the turned rectangle is the crop itself, used without a copy.
        finish(part, a, ci, r, rs);
        return part;
    }
    return colImageIn(FramePart{part, r.x0, r.y0, a.W, a.H}, a, ci, rs);
}

Rgba finalOf(const Rgba& rot, const Analysis& a, const RenderSettings& rs) {
    return colImage(rot, a, a.col, rs);
}

Rgba colThumbnail(const Rgba& src, bool turned, const Analysis& a, int ci, const RenderSettings& rs,
                  int maxH) {
    const Column& col = a.cols.at(static_cast<size_t>(ci));
    const Box r = cropRectB(col.box, a.W, a.H, rs.margin);
    if (r.x1 <= r.x0 || r.y1 <= r.y0 || maxH <= 0) throw std::invalid_argument("colThumbnail: empty column");
    const double k = std::min(1.0, static_cast<double>(maxH) / (r.y1 - r.y0));
    // Whitening tells letters from dust by their size, so the picture is finished where letters are still
    // kThumbLetterPx high and only then brought down to its own size.
    const double work = std::clamp(kThumbLetterPx / letterHOf(a), k, 1.0);
    Rgba pic = turned ? cropOf(src, r)
                      : rotRegion(src, a.totAng(), a.bg, a.W, a.H, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    if (work < 1.0) pic = scaled(pic, work);
    finish(pic, a, ci, r, rs);
    return work > k ? scaled(pic, k / work) : pic;
}

}  // namespace velumo
