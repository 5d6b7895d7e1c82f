// Scans holding several parchments: splitting, reading order of the parts, type by line count.
#include "document/parts.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/binarize.h"
#include "core/letters.h"
#include "core/morphology.h"
#include "core/parts.h"
#include "export/names.h"
#include "page/image.h"

namespace velumo {

namespace {

constexpr int kMinLetterPx = 10;        // pixels: letters smaller than this call for a finer copy
constexpr double kTargetLetterPx = 13;  // pixels: letter height the second pass aims at
constexpr int kMinMeasuredLetterPx = 3;
constexpr int kDarkBgMax = 90;  // the brightest channel of a dark surround stays below this
constexpr int kMinLinesScroll = 30;
constexpr int kMinLinesMezuza = 13;
// A pixel is the lid's when no channel differs from the border's median colour by more than this.
constexpr int kLidTolerance = 28;
// The border is a scanner's lid when at least this share of its pixels has the lid's colour.
constexpr double kLidEvenShare = 0.8;
// A scanner's lid is grey, black or white: its channels differ by at most this much. A table or a
// coloured cloth is no lid.
constexpr int kLidMaxChroma = 24;
// Share of the shorter side that the border ring spans.
constexpr double kLidRingShare = 0.02;

bool lidLike(const uint8_t* p, const std::array<uint8_t, 3>& lid) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(static_cast<int>(p[c]) - static_cast<int>(lid[static_cast<size_t>(c)])) > kLidTolerance)
            return false;
    return true;
}

// The sheets lying on a scanner's lid, dark or white: where the frame's border is one even grey,
// every pixel unlike it belongs to a sheet, and letters as dark as a black lid lie inside theirs (holes
// filled). Nothing where the border is uneven or coloured, as in a photo on a table or cloth.
std::optional<InkMap> lidSheets(const Rgba& img, const std::array<uint8_t, 3>& lid) {
    if (std::max({lid[0], lid[1], lid[2]}) - std::min({lid[0], lid[1], lid[2]}) > kLidMaxChroma)
        return std::nullopt;
    const int W = img.w, H = img.h;
    const int ring = std::max(2, static_cast<int>(std::lround(std::min(W, H) * kLidRingShare)));
    int64_t n = 0, even = 0;
    for (int y = 0; y < H; ++y) {
        const bool band = y < ring || y >= H - ring;
        for (int x = 0; x < W; x = band || x + 1 < ring || x + 1 >= W - ring ? x + 1 : W - ring) {
            ++n;
            even += lidLike(img.at(x, y), lid);
        }
    }
    if (n == 0 || static_cast<double>(even) < kLidEvenShare * static_cast<double>(n)) return std::nullopt;
    InkMap m(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) m.px[static_cast<size_t>(y) * W + x] = !lidLike(img.at(x, y), lid);
    return fillHoles(m);
}

// The sheets' median colour, the parchment's.
std::array<uint8_t, 3> sheetColor(const Rgba& img, const InkMap& sheets) {
    ChannelHistograms hist{};
    int64_t n = 0;
    for (size_t i = 0; i < sheets.px.size(); ++i) {
        if (!sheets.px[i]) continue;
        for (size_t c = 0; c < 3; ++c) ++hist[c][img.px[4 * i + c]];
        ++n;
    }
    return channelMedians(hist, n);
}

// The image with the lid painted in the parchment's colour, so that finding ink sees one even page.
void paintLid(Rgba& img, const InkMap& sheets, const std::array<uint8_t, 3>& color) {
    for (size_t i = 0; i < sheets.px.size(); ++i)
        if (!sheets.px[i])
            for (size_t c = 0; c < 3; ++c) img.px[4 * i + c] = color[c];
}

// Line counts whose type vote is sure: near a scroll column's 42 (fewer where a photo cuts it), a
// mezuza's 22, a tefillin parsha's 4 to 7.
constexpr int kSureScrollMinLines = 36;
constexpr int kSureMezuzaMinLines = 19;
constexpr int kSureMezuzaMaxLines = 25;
constexpr int kSureTefillinMinLines = 3;
constexpr int kSureTefillinMaxLines = 8;
constexpr double kSureVote = 1.0;      // votes
constexpr double kDoubtfulVote = 0.5;  // votes
constexpr double kDecideVotes = 2.0;   // votes the leading type needs
constexpr double kDecideLead = 1.0;    // votes it must lead every other type by

// Bilinear sample of a w × h float map at (u, v), edges extended.
float sample(const std::vector<float>& m, int w, int h, double u, double v) {
    u = std::clamp(u, 0.0, static_cast<double>(w - 1));
    v = std::clamp(v, 0.0, static_cast<double>(h - 1));
    const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = u - x0, fy = v - y0;
    auto at = [&](int x, int y) { return static_cast<double>(m[static_cast<size_t>(y) * w + x]); };
    return static_cast<float>((at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                              (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy);
}

// The cut-out of the scan, with what lies outside the part's region (mask at scale s, rectangle
// rx0..rx1 × ry0..ry1) painted in the background colour through a stretched, softened cover.
Rgba cutOut(const Rgba& photo, const Box& src, const InkMap& region, const Box& small,
            const std::array<uint8_t, 3>& bg) {
    Rgba out = cropOf(photo, src);
    const int rw = std::max(1, small.x1 - small.x0), rh = std::max(1, small.y1 - small.y0);
    std::vector<float> cover(static_cast<size_t>(rw) * rh, 1.0f);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            const int mx = small.x0 + x, my = small.y0 + y;
            if (mx >= 0 && my >= 0 && mx < region.w && my < region.h && region.at(mx, my))
                cover[static_cast<size_t>(y) * rw + x] = 0.0f;
        }
    const double kx = static_cast<double>(rw) / out.w, ky = static_cast<double>(rh) / out.h;
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            const float a = sample(cover, rw, rh, (x + 0.5) * kx - 0.5, (y + 0.5) * ky - 0.5);
            if (a <= 0) continue;
            uint8_t* p = out.at(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::clamp(std::lround(a * bg[c] + (1 - a) * p[c]), 0L, 255L));
            p[3] = 255;
        }
    return out;
}

}  // namespace

std::pair<std::string, std::string> stemExt(std::string_view name) {
    std::string stem = baseName(name);
    return {stem, std::string(name.substr(stem.size()))};
}

std::optional<std::vector<ScanPart>> scanParts(const Rgba& photo, std::string_view name, double seq) {
    if (photo.w <= 0 || photo.h <= 0) return std::nullopt;
    const int W0 = photo.w, H0 = photo.h;
    double s = std::min(1.0, static_cast<double>(kPartsMaxSide) / std::max(W0, H0));
    Rgba small;
    LetterMap L;
    std::array<uint8_t, 3> bg{};
    std::optional<InkMap> sheets;
    std::array<uint8_t, 3> fill{};
    bool painted = false;
    for (int pass = 0; pass < 2; ++pass) {
        small = scaled(photo, s);
        bg = parseColor(bgColor(small));
        sheets = lidSheets(small, bg);
        Rgba page = small;
        // Only a lid darker than the parchment hides the letters: finding ink takes it for ink and
        // measures its grain as letters. A white lid is left as it is, lighter than any sheet.
        if (sheets) fill = sheetColor(small, *sheets);
        painted = sheets && grayOfPixel(bg.data()) < grayOfPixel(fill.data());
        if (painted) paintLid(page, *sheets, fill);
        const GrayMap gray = grayOf(page);
        const SatMap sat = satOf(page);
        L = letterOnly(inkOf(gray, &sat, true, false), false);
        if ((L.measured && L.medH >= kMinLetterPx) || s >= 1 || pass == 1) break;
        // Letters too small to be measured at all (a small sheet in a large photo) are as small as the
        // smallest measurable ones: the stand-in height would pass for large letters.
        const int measuredH = L.measured ? L.medH : kMinMeasuredLetterPx;
        s = std::min(1.0, s * kTargetLetterPx / std::max(kMinMeasuredLetterPx, measuredH));
    }
    const auto found = findParts(L.bin, L.medH, sheets ? &*sheets : nullptr);
    if (!found) return std::nullopt;

    const bool darkBg = std::max({bg[0], bg[1], bg[2]}) < kDarkBgMax;
    const auto [stem, ext] = stemExt(name);
    std::vector<ScanPart> parts;
    const int n = static_cast<int>(found->size());
    for (int k = 1; k <= n; ++k) {
        const PartRegion& r = (*found)[static_cast<size_t>(k - 1)];
        const Box src{std::max(0, static_cast<int>(std::floor(r.x0 / s))),
                      std::max(0, static_cast<int>(std::floor(r.y0 / s))),
                      std::min(W0, static_cast<int>(std::ceil(r.x1 / s))),
                      std::min(H0, static_cast<int>(std::ceil(r.y1 / s)))};
        ScanPart p;
        // On a dark lid the part's own sheet is kept and the lid around it painted like the parchment:
        // the analysis then reads an even page, as a single sheet's scan.
        InkMap keep = r.mask;
        if (painted)
            for (size_t i = 0; i < keep.px.size(); ++i) keep.px[i] &= sheets->px[i];
        p.image = cutOut(photo, src, keep, Box{r.x0, r.y0, r.x1, r.y1}, painted ? fill : bg);
        p.name = stem + "_" + std::to_string(k) + ext;
        p.partOf = std::string(name);
        p.part = k;
        p.parts = n;
        p.seq = seq + k / 100.0;
        p.darkBg = darkBg;
        p.offX = src.x0;
        p.offY = src.y0;
        p.scanW = W0;
        p.scanH = H0;
        p.cx = (src.x0 + src.x1) / 2.0;
        p.cy = (src.y0 + src.y1) / 2.0;
        p.pw = src.x1 - src.x0;
        p.ph = src.y1 - src.y0;
        p.stem = stem;
        p.ext = ext;
        parts.push_back(std::move(p));
    }
    return parts;
}

std::optional<std::vector<PartPlace>> orderParts(std::span<const ItemSummary> parts) {
    std::vector<int> good;
    for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
        const ItemSummary& p = parts[static_cast<size_t>(i)];
        if (p.ready && !p.error && p.found) good.push_back(i);
    }
    if (good.size() < 2) return std::nullopt;
    int count[4] = {0, 0, 0, 0};
    for (int i : good) ++count[((parts[static_cast<size_t>(i)].q % 4) + 4) % 4];
    int q = 0;
    for (int k = 1; k < 4; ++k)
        if (count[k] > count[q]) q = k;
    std::vector<double> angles;
    for (int i : good)
        if (((parts[static_cast<size_t>(i)].q % 4) + 4) % 4 == q)
            angles.push_back(parts[static_cast<size_t>(i)].angle.value_or(0));
    std::sort(angles.begin(), angles.end());
    const double t = (q * 90 + angles[angles.size() / 2]) * std::numbers::pi / 180;

    struct Centre {
        int i;
        double x, y;
    };
    std::vector<Centre> cs;
    double tol = 0;
    for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
        const ItemSummary& p = parts[static_cast<size_t>(i)];
        cs.push_back({i, p.cx * std::cos(t) - p.cy * std::sin(t), p.cx * std::sin(t) + p.cy * std::cos(t)});
        const double height = q % 2 == 0 ? p.ph : p.pw;
        tol = i == 0 ? height : std::min(tol, height);
    }
    tol /= 2;
    std::stable_sort(cs.begin(), cs.end(), [](const Centre& a, const Centre& b) { return a.y < b.y; });
    std::vector<std::vector<Centre>> rows;
    for (const Centre& c : cs) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const std::vector<Centre>& r) {
            return std::abs(r.front().y - c.y) < tol;
        });
        if (row == rows.end())
            rows.push_back({c});
        else
            row->push_back(c);
    }
    std::vector<PartPlace> out;
    for (auto& row : rows) {
        std::stable_sort(row.begin(), row.end(), [](const Centre& a, const Centre& b) { return a.x > b.x; });
        for (const Centre& c : row) {
            const ItemSummary& p = parts[static_cast<size_t>(c.i)];
            const int k = static_cast<int>(out.size()) + 1;
            out.push_back({c.i, std::floor(p.seq) + k / 100.0, k, p.stem + "_" + std::to_string(k) + p.ext});
        }
    }
    return out;
}

std::string typeOfLines(std::optional<int> lines, std::string_view remembered) {
    if (!lines) return std::string(remembered);
    if (*lines >= kMinLinesScroll) return "scroll";
    if (*lines >= kMinLinesMezuza) return "mezuza";
    return "tefillin";
}

void placeInScan(AnalysisSettings& st, const ScanPart& p) {
    st.offX = p.offX;
    st.offY = p.offY;
    st.scanW = p.scanW;
    st.scanH = p.scanH;
}

BatchType typeOfBatch(std::span<const std::optional<int>> lines, std::string_view remembered) {
    struct Tally {
        std::string type;
        double votes = 0;
    };
    std::vector<Tally> tally;  // in the order the types were first voted for
    for (const std::optional<int>& n : lines) {
        if (!n) continue;
        const std::string t = typeOfLines(n, remembered);
        const bool sure = t == "scroll"   ? *n >= kSureScrollMinLines
                          : t == "mezuza" ? *n >= kSureMezuzaMinLines && *n <= kSureMezuzaMaxLines
                                          : *n >= kSureTefillinMinLines && *n <= kSureTefillinMaxLines;
        auto it = std::find_if(tally.begin(), tally.end(), [&](const Tally& x) { return x.type == t; });
        if (it == tally.end()) it = tally.insert(tally.end(), Tally{t, 0});
        it->votes += sure ? kSureVote : kDoubtfulVote;
    }
    if (tally.empty()) return {std::string(remembered), false};
    size_t lead = 0;
    for (size_t i = 1; i < tally.size(); ++i)
        if (tally[i].votes > tally[lead].votes) lead = i;
    double other = 0;
    for (size_t i = 0; i < tally.size(); ++i)
        if (i != lead) other = std::max(other, tally[i].votes);
    const double v = tally[lead].votes;
    return {tally[lead].type, v >= kDecideVotes && v - other >= kDecideLead};
}

}  // namespace velumo
