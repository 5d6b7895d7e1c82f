// Tests of the Otsu and adaptive thresholds, the dark limit, the sheet mask and the ink map.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/binarize.h"
#include "fixtures.h"

namespace velumo {
namespace {

void fillRect(Map<uint8_t>& m, int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) m.at(x, y) = v;
    }
}

// Mask that is 1 exactly inside [x0, x1) × [y0, y1).
InkMap rectMask(int w, int h, int x0, int y0, int x1, int y1) {
    InkMap m(w, h, 0);
    fillRect(m, x0, y0, x1, y1, 1);
    return m;
}

std::vector<uint8_t> repeat(std::initializer_list<std::pair<uint8_t, int>> runs) {
    std::vector<uint8_t> v;
    for (auto [value, count] : runs) v.insert(v.end(), static_cast<size_t>(count), value);
    return v;
}

TEST(Otsu, Thresholds) {
    std::vector<uint8_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        std::vector<uint8_t> values;
        int want;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 128},
        {"all equal", repeat({{7, 5}}), 128},
        {"two values give the lower one", repeat({{3, 1}, {200, 1}}), 3},
        {"two values unevenly", repeat({{40, 9}, {41, 1}}), 40},
        {"extremes", repeat({{0, 4}, {255, 1}}), 0},
        {"full ramp: first of the best", ramp, 127},
        {"three clusters", repeat({{20, 30}, {120, 30}, {230, 40}}), 120},
    };
    for (const Case& c : cases) EXPECT_EQ(otsu(c.values), c.want) << c.name;
}

TEST(DarkLimit, FiftyFivePercentFromInkToBackground) {
    std::vector<uint8_t> hundred(100);
    for (int i = 0; i < 100; ++i) hundred[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        std::vector<uint8_t> values;
        int want;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"all equal", repeat({{93, 17}}), 93},
        {"ramp: ink 1, background 49", hundred, 27},
        {"half rounds upward", repeat({{1, 10}, {11, 90}}), 7},
        {"ink under 2 % is not the ink level", repeat({{0, 1}, {200, 99}}), 200},
        {"ink at 2 % is", repeat({{0, 2}, {200, 98}}), 110},
    };
    for (const Case& c : cases) EXPECT_EQ(darkLimit(c.values), c.want) << c.name;
}

TEST(Binarize, OneAtOrBelowTheThreshold) {
    const std::vector<uint8_t> v = {0, 99, 100, 101, 255};
    EXPECT_EQ(binarize(v, 100), (Bytes{1, 1, 1, 0, 0}));
    EXPECT_EQ(binarize(v, -1), (Bytes{0, 0, 0, 0, 0}));
    GrayMap g(2, 1);
    g.px = {10, 200};
    InkMap want(2, 1);
    want.px = {1, 0};
    EXPECT_EQ(binarize(g, 128), want);
}

// Window mean by brute force with the same arithmetic.
InkMap adaptiveRef(const GrayMap& g, int r, double k) {
    InkMap out(g.w, g.h);
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            double s = 0, n = 0;
            for (int v = std::max(0, y - r); v < std::min(g.h, y + r + 1); ++v) {
                for (int u = std::max(0, x - r); u < std::min(g.w, x + r + 1); ++u) {
                    s += g.at(u, v);
                    ++n;
                }
            }
            const double m = s / n, p = g.at(x, y);
            out.at(x, y) = p < m * k && m - p > 18;
        }
    }
    return out;
}

TEST(AdaptiveBin, MatchesTheWindowMeanRule) {
    std::mt19937 rng(5);
    GrayMap g(37, 23);
    for (auto& v : g.px) v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 120 : 150 + rng() % 100);
    for (int r : {0, 1, 3, 15, 60}) {
        for (double k : {0.8, 1.0}) EXPECT_EQ(adaptiveBin(g, r, k), adaptiveRef(g, r, k)) << r << " " << k;
    }
    // A larger map, so that most windows lie inside it; smooth shading puts many sums at the boundary.
    GrayMap big(160, 90);
    for (int y = 0; y < big.h; ++y)
        for (int x = 0; x < big.w; ++x)
            big.at(x, y) =
                static_cast<uint8_t>(rng() % 9 == 0 ? rng() % 140 : 120 + (x + y) % 80 + rng() % 6);
    for (double k : {0.8, 0.95, 1.0, 0.0}) EXPECT_EQ(adaptiveBin(big, 12, k), adaptiveRef(big, 12, k)) << k;
}

TEST(AdaptiveBin, NeedsMoreThanEighteenLevelsBelowTheMean) {
    GrayMap g(41, 41, 200);
    g.at(10, 10) = 20;   // clearly dark
    g.at(30, 10) = 181;  // window mean 199.84: 18.84 below it, ink with k = 1
    g.at(30, 30) = 182;  // 17.85 below: not ink even with k = 1
    const InkMap b = adaptiveBin(g, 5, 1.0);
    EXPECT_EQ(b.at(10, 10), 1);
    EXPECT_EQ(b.at(30, 10), 1);
    EXPECT_EQ(b.at(30, 30), 0);
    EXPECT_EQ(std::count(b.px.begin(), b.px.end(), 1), 2);
    EXPECT_EQ(adaptiveBin(GrayMap(50, 30, 128), 15, 0.8), InkMap(50, 30, 0));
}

// 240 × 180 frame: blocks of 8 pixels, a grid of 30 × 23.
constexpr int kW = 240, kH = 180;

TEST(PaperMask, SheetOnATableOfEitherShade) {
    struct Case {
        const char* name;
        uint8_t sheet, table;
    };
    for (const Case& c :
         {Case{"light sheet, dark table", 210, 70}, Case{"dark sheet, light table", 70, 210}}) {
        GrayMap g(kW, kH, c.table);
        fillRect(g, 64, 48, 176, 136, c.sheet);   // blocks 8..21 × 6..16
        fillRect(g, 104, 80, 128, 104, c.table);  // a stain of 3 × 3 blocks: a hole, filled
        const PaperMask pm = paperMask(g, nullptr, false);
        EXPECT_TRUE(pm.found) << c.name;
        EXPECT_EQ(pm.mask, rectMask(kW, kH, 56, 40, 184, 144)) << c.name;  // grown by one block
        EXPECT_FALSE(pm.satT.has_value()) << c.name;
        EXPECT_FALSE(pm.edge.has_value()) << c.name;
    }
}

// Three sheets (210) with letters (35), five blocks wide with four blocks of background between them:
// 7 of the 15 centre block columns are light.
GrayMap threeSheets(uint8_t background) {
    GrayMap g(kW, kH, background);
    for (int x0 : {24, 96, 168}) {
        fillRect(g, x0, 16, x0 + 40, 164, 210);
        for (int y = 30; y + 7 <= 150; y += 14) {
            for (int x = x0 + 6; x + 3 <= x0 + 34; x += 10) fillRect(g, x, y, x + 3, y + 7, 35);
        }
    }
    return g;
}

TEST(PaperMask, UndecidedCentreKeepsTheSheetsOnlyWhenTheBackgroundIsAsDarkAsInk) {
    struct Case {
        const char* name;
        uint8_t background;
        bool found;
    };
    for (const Case& c : {Case{"black scanner lid", 20, true}, Case{"mid-grey table", 150, false}}) {
        const GrayMap g = threeSheets(c.background);
        const PaperMask pm = paperMask(g, nullptr, true);
        EXPECT_EQ(pm.found, c.found) << c.name;
        for (int x : {44, 116, 188}) EXPECT_EQ(pm.mask.at(x, 90), 1) << c.name << " sheet at " << x;
        EXPECT_EQ(pm.mask.at(80, 90), c.found ? 0 : 1) << c.name << ": background between sheets";
        // The letters stay ink either way; counted over the whole frame, the lid would set the limit.
        EXPECT_EQ(inkOf(g, nullptr, true, false).at(103, 33), 1) << c.name;
    }
    EXPECT_EQ(paperMask(GrayMap(kW, kH, 150), nullptr, false).mask, InkMap(kW, kH, 1));
}

TEST(PaperMask, OneBlockHighStripNeedsSaturation) {
    GrayMap g(240, 8, 210);
    SatMap s(240, 8, 10);
    fillRect(g, 160, 0, 240, 8, 240);  // wood lighter than the sheet
    fillRect(s, 160, 0, 240, 8, 150);
    const PaperMask byLight = paperMask(g, nullptr, false);
    EXPECT_FALSE(byLight.found);

    const PaperMask bySat = paperMask(g, &s, false);
    EXPECT_TRUE(bySat.found);
    EXPECT_EQ(bySat.mask, rectMask(240, 8, 0, 0, 168, 8));
    EXPECT_EQ(bySat.satT, 10);
    ASSERT_TRUE(bySat.edge.has_value());
    EXPECT_EQ(*bySat.edge, rectMask(240, 8, 152, 0, 168, 8));  // two blocks inward from the outside
}

TEST(PaperMask, BlockLevelsAreThe70thPercentileAndTheMedianOfEveryOtherPixel) {
    // Block (22, 10) beside the sheet's right edge holds 16 samples (every second pixel); it joins the
    // sheet when fewer than 12 of them (70 % of 16 = 11.2) are table-dark.
    for (int light : {5, 4}) {
        GrayMap g(kW, kH, 70);
        fillRect(g, 64, 48, 176, 136, 210);
        for (int i = 0; i < light; ++i) g.at(176 + 2 * (i % 4), 80 + 2 * (i / 4)) = 210;
        for (int y = 80; y < 88; ++y) g.at(177, y) = 210;  // odd columns are not sampled
        const PaperMask pm = paperMask(g, nullptr, false);
        EXPECT_EQ(pm.mask.at(186, 84), light == 5 ? 1 : 0) << light << " light samples";
    }
    // Saturation: block 20 of a strip is sheet when 8 of its 16 samples (the median) are pale.
    for (int pale : {8, 7}) {
        GrayMap g(240, 8, 210);
        SatMap s(240, 8, 150);
        fillRect(s, 0, 0, 160, 8, 10);
        for (int i = 0; i < pale; ++i) s.at(160 + 2 * (i % 4), 2 * (i / 4)) = 10;
        const PaperMask pm = paperMask(g, &s, false);
        EXPECT_EQ(pm.mask.at(170, 4), pale == 8 ? 1 : 0) << pale << " pale samples";
    }
}

TEST(PaperMask, SeveralSheetsOnlyWithMulti) {
    // 320 × 160: blocks of 8, grid 40 × 20. Sheet A covers 21 × 16 = 336 blocks; B is 4 wide.
    struct Case {
        int bRows;
        bool multi, kept;
    };
    const std::vector<Case> cases = {
        {7, true, true},    // 28 blocks ≥ 0.08 · 336
        {6, true, false},   // 24 blocks < 26.88
        {7, false, false},  // only the largest
    };
    for (const Case& c : cases) {
        GrayMap g(320, 160, 60);
        fillRect(g, 16, 16, 184, 144, 215);
        fillRect(g, 192, 40, 224, 40 + 8 * c.bRows, 215);
        const PaperMask pm = paperMask(g, nullptr, c.multi);
        ASSERT_TRUE(pm.found);
        EXPECT_EQ(pm.mask.at(100, 80), 1);
        EXPECT_EQ(pm.mask.at(208, 60), c.kept ? 1 : 0) << c.bRows << " " << c.multi;
        EXPECT_EQ(pm.mask.at(300, 150), 0);
    }
}

TEST(PaperMask, BlockSizeFollowsTheLongerSide) {
    struct Case {
        int w, h, block;
    };
    for (const Case& c : {Case{500, 400, 8}, Case{1400, 1000, 12}, Case{1400, 2100, 18}}) {
        // Sheet edges on block 10 from each side: the mask starts one block earlier.
        const int b = c.block;
        GrayMap g(c.w, c.h, 60);
        fillRect(g, 10 * b, 10 * b, c.w - 10 * b, c.h - 10 * b, 220);
        const PaperMask pm = paperMask(g, nullptr, false);
        ASSERT_TRUE(pm.found) << c.w << "x" << c.h;
        EXPECT_EQ(pm.mask.at(9 * b, c.h / 2), 1) << c.w << "x" << c.h;
        EXPECT_EQ(pm.mask.at(9 * b - 1, c.h / 2), 0) << c.w << "x" << c.h;
        EXPECT_EQ(pm.mask.at(c.w / 2, 9 * b), 1) << c.w << "x" << c.h;
        EXPECT_EQ(pm.mask.at(c.w / 2, 9 * b - 1), 0) << c.w << "x" << c.h;
    }
}

TEST(PaperMask, SaturationMapOfAnotherSizeIsRefused) {
    const GrayMap g(40, 30, 100);
    const SatMap s(30, 40, 0);
    EXPECT_THROW(paperMask(g, &s, false), std::invalid_argument);
}

TEST(InkOf, UniformFrameHasNoInk) {
    EXPECT_EQ(inkOf(GrayMap(300, 200, 140), nullptr, false, false), InkMap(300, 200, 0));
    EXPECT_EQ(inkOf(GrayMap(300, 200, 140), nullptr, false, true), InkMap(300, 200, 0));
}

// Grey letters (90) on a sheet (220) amid a dark table (50) with black marks (10).
GrayMap sheetOnTable() {
    GrayMap g(400, 300, 50);
    fillRect(g, 80, 64, 320, 240, 220);
    for (int y = 80; y < 220; y += 14) {
        for (int x = 96; x < 300; x += 10) fillRect(g, x, y, x + 3, y + 7, 90);
    }
    fillRect(g, 20, 20, 24, 30, 10);
    fillRect(g, 360, 260, 370, 264, 10);
    return g;
}

TEST(InkOf, TableIsClearedAndTheDarkLimitComesFromTheSheet) {
    const GrayMap g = sheetOnTable();
    const InkMap b = inkOf(g, nullptr, false, false);
    EXPECT_EQ(b.at(97, 83), 1);  // grey letter: over the whole frame the limit would be the table's 50
    EXPECT_EQ(b.at(21, 25), 0);  // table mark
    EXPECT_EQ(b.at(362, 261), 0);
    EXPECT_EQ(b.at(150, 150), 0);  // clean sheet
    // Counted over the whole frame, the table sets the limit and the grey letters go.
    EXPECT_EQ(inkOf(g, nullptr, false, true).at(97, 83), 0);
}

// Off the sheet the window test is skipped, not only cleared afterwards: the result must stay the window
// rule on the sheet's letters, masked by the sheet, also where a textured table's specks pass the rule
// (inside the mask's one-block margin around the sheet they stay ink, as before).
TEST(InkOf, SkippingTheTableKeepsTheWindowRuleOnTheSheet) {
    GrayMap g(300, 240, 150);
    for (int y = 2; y < g.h; y += 12)
        for (int x = 2; x < g.w; x += 12) fillRect(g, x, y, x + 3, y + 3, 10);  // the table's grain
    fillRect(g, 60, 40, 240, 200, 230);
    for (int y = 56; y < 186; y += 16)
        for (int x = 70; x < 230; x += 9) fillRect(g, x, y, x + 3, y + 8, 20);
    const PaperMask pm = paperMask(g, nullptr, false);
    ASSERT_TRUE(pm.found);
    const InkMap rule = adaptiveBin(g, 15, 0.8);  // radius: the smallest, for a map this size
    InkMap want(g.w, g.h, 0);
    size_t offSheet = 0;
    for (size_t i = 0; i < g.px.size(); ++i) {
        want.px[i] = rule.px[i] & pm.mask.px[i] & (g.px[i] == 20 || g.px[i] == 10);
        offSheet += rule.px[i] && !pm.mask.px[i];
    }
    EXPECT_GT(offSheet, 100u);  // the table's grain passes the window rule
    EXPECT_EQ(inkOf(g, nullptr, false, false), want);
}

TEST(InkOf, WholeSheetKeepsADarkPartOfTheParchment) {
    // The left third is a darker stain of the parchment; its letters are ink only with whole.
    GrayMap g(480, 360, 220);
    fillRect(g, 0, 0, 160, 360, 120);
    for (int y = 40; y < 320; y += 16) {
        for (int x = 12; x < 470; x += 12) fillRect(g, x, y, x + 3, y + 8, 20);
    }
    const InkMap part = inkOf(g, nullptr, false, false);
    const InkMap whole = inkOf(g, nullptr, false, true);
    EXPECT_EQ(part.at(37, 105), 0);
    EXPECT_EQ(whole.at(37, 105), 1);
    EXPECT_EQ(part.at(301, 105), 1);
    EXPECT_EQ(whole.at(301, 105), 1);
}

TEST(InkOf, ColouredBackgroundInTheBorderBandIsNotInk) {
    // Sheet (sat 10) on cloth of the same brightness (sat 200); a dark coloured fold of the cloth
    // lies in the block ring that the mask grows into, beside a letter just inside the sheet.
    auto make = [](uint8_t foldSat) {
        GrayMap g(kW, kH, 215);
        SatMap s(kW, kH, 200);
        fillRect(s, 64, 48, 176, 136, 10);
        fillRect(g, 60, 60, 62, 120, 60);
        fillRect(s, 60, 60, 62, 120, foldSat);
        fillRect(g, 68, 60, 70, 66, 40);
        return std::pair{g, s};
    };
    const auto [g, s] = make(200);
    const InkMap b = inkOf(g, &s, false, false);
    EXPECT_EQ(b.at(60, 90), 0);
    EXPECT_EQ(b.at(68, 62), 1);
    EXPECT_EQ(b.at(120, 90), 0);

    const auto [g2, s2] = make(10);  // the same fold without colour stays
    EXPECT_EQ(inkOf(g2, &s2, false, false).at(60, 90), 1);
}

TEST(InkOf, WindowRadiusFollowsTheLongerSide) {
    // A black corner pixel on a field of 18 is ink exactly when its window, cut by the corner, reaches
    // a white row and column at distance d: the window mean then rises above 18.
    struct Case {
        int w, h, radius;
    };
    for (const Case& c : {Case{500, 400, 15}, Case{1400, 1000, 35}, Case{1400, 2100, 53}}) {
        for (int d : {c.radius, c.radius + 1}) {
            GrayMap g(c.w, c.h, 18);
            g.at(0, 0) = 0;
            for (int x = 0; x < c.w; ++x) g.at(x, d) = 255;
            for (int y = 0; y < c.h; ++y) g.at(d, y) = 255;
            EXPECT_EQ(inkOf(g, nullptr, false, false).at(0, 0), d == c.radius ? 1 : 0)
                << c.w << "x" << c.h << " white at " << d;
        }
    }
}

TEST(InkOf, RenderedPhotoInkLiesInTheTextColumn) {
    for (auto surround : {fixtures::Surround::Table, fixtures::Surround::Cloth}) {
        fixtures::PhotoSpec ps;
        ps.w = 700;
        ps.h = 525;
        ps.surround = surround;
        const fixtures::Photo photo = fixtures::renderPhoto(ps);
        const GrayMap g = fixtures::grayOfImage(photo.image);
        const SatMap s = fixtures::satOfImage(photo.image);
        const InkMap ink = inkOf(g, &s, false, false);
        const fixtures::Rect col = photo.truth.columns.at(0).box;
        long inside = 0, outside = 0;
        for (int y = 0; y < g.h; ++y) {
            for (int x = 0; x < g.w; ++x) {
                if (!ink.at(x, y)) continue;
                (x >= col.x0 && x < col.x1 && y >= col.y0 && y < col.y1 ? inside : outside)++;
            }
        }
        const double area = (col.x1 - col.x0) * (col.y1 - col.y0);
        EXPECT_GT(inside, 0.1 * area) << static_cast<int>(surround);
        EXPECT_LE(outside, 0.01 * inside) << static_cast<int>(surround);
    }
}

TEST(InkOf, NoisyBlankSheetHasNoInk) {
    std::mt19937 rng(9);
    GrayMap g(400, 300);
    for (auto& v : g.px) v = static_cast<uint8_t>(185 + rng() % 31);  // 200 ± 15
    EXPECT_EQ(inkOf(g, nullptr, false, false), InkMap(400, 300, 0));
}

TEST(InkOf, EmptyMapGivesEmptyInk) {
    EXPECT_TRUE(inkOf(GrayMap(), nullptr, false, false).empty());
    EXPECT_FALSE(paperMask(GrayMap(), nullptr, false).found);
}

}  // namespace
}  // namespace velumo
