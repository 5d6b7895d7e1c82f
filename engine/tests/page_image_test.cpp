// Image primitives: pixel formulas, scaling, turning, the turned region, crops and the border colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "api/calls.h"
#include "page/image.h"
#include "page_synth.h"

namespace velumo {
namespace {

using synth::solid;

void put(Rgba& img, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = img.at(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

// A photo-like test image: smooth gradients with sharp dark marks, so that turning errors show.
Rgba pattern(int w, int h) {
    Rgba img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool mark = ((x / 7) % 5 == 0 && (y / 3) % 4 != 0) || (x + 2 * y) % 37 < 3;
            put(img, x, y, mark ? 20 : static_cast<uint8_t>(120 + (x * 3) % 120),
                mark ? 25 : static_cast<uint8_t>(100 + (y * 5) % 150), static_cast<uint8_t>((x * y) % 256));
        }
    return img;
}

TEST(PageImage, GrayAndSaturationFormulas) {
    struct Case {
        uint8_t r, g, b, gray, sat;
    };
    const Case cases[] = {
        {255, 255, 255, 255, 0}, {10, 0, 0, 2, 255},     {0, 0, 0, 0, 0},
        {255, 0, 0, 76, 255},    {100, 50, 50, 64, 128},  // sat 127.5 rounds up; gray 64.95 truncates
        {200, 200, 199, 199, 1}, {1, 2, 3, 1, 170},      {0, 255, 0, 149, 255},
    };
    Rgba img(static_cast<int>(std::size(cases)), 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        put(img, static_cast<int>(i), 0, cases[i].r, cases[i].g, cases[i].b);
    const GrayMap g = grayOf(img);
    const SatMap s = satOf(img);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g.px[i], cases[i].gray);
        EXPECT_EQ(s.px[i], cases[i].sat);
    }
}

// Every colour, against the formulas in integers: brightness of all 2^24 colours, saturation of every
// (max, min) pair (it depends on nothing else); odd widths leave pixels past the last group of four.
TEST(PageImage, GrayAndSaturationOfEveryColour) {
    for (int width : {4096, 4095}) {
        Rgba img(width, (1 << 24) / width + 1);
        for (size_t i = 0; i < size_t{1} << 24; ++i) {
            uint8_t* p = img.px.data() + i * 4;
            p[0] = static_cast<uint8_t>(i);
            p[1] = static_cast<uint8_t>(i >> 8);
            p[2] = static_cast<uint8_t>(i >> 16);
            p[3] = static_cast<uint8_t>(i * 7);
        }
        const GraySat gs = graySatOf(img);
        EXPECT_EQ(grayOf(img), gs.gray);
        EXPECT_EQ(satOf(img), gs.sat);
        int wrong = 0;
        for (size_t i = 0; i < size_t{1} << 24 && wrong < 5; ++i) {
            const int r = static_cast<uint8_t>(i), g = static_cast<uint8_t>(i >> 8),
                      b = static_cast<uint8_t>(i >> 16);
            const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
            const int gray = (299 * r + 587 * g + 114 * b) / 1000;
            const int sat = mx == 0 ? 0 : (2 * (mx - mn) * 255 + mx) / (2 * mx);
            if (gs.gray.px[i] != gray || gs.sat.px[i] != sat) {
                ADD_FAILURE() << r << "," << g << "," << b << ": " << int(gs.gray.px[i]) << " "
                              << int(gs.sat.px[i]);
                ++wrong;
            }
        }
    }
}

TEST(PageImage, RotSizeGrowsQuarterTurnsByOnePixel) {
    EXPECT_EQ(rotSize(1400, 1000, 0), (Size2{1400, 1000}));
    EXPECT_EQ(rotSize(1400, 1000, 90), (Size2{1001, 1400}));
    EXPECT_EQ(rotSize(1400, 1000, 180), (Size2{1401, 1001}));
    const Size2 s = rotSize(1000, 800, 10);
    EXPECT_EQ(s.w, static_cast<int>(std::ceil(1000 * std::cos(0.17453292519943295) +
                                              800 * std::sin(0.17453292519943295))));
}

TEST(PageImage, RotatedAtZeroIsACopyAndTurnsClockwise) {
    const Rgba img = pattern(31, 17);
    Rgba r0 = rotated(img, 0, "#ffffff");
    EXPECT_EQ(r0, img);

    // A black block at the top-left moves to the top-right under a clockwise quarter turn; the extra
    // column of the frame is filled with the background.
    Rgba src = solid(40, 20, 200, 200, 200);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) put(src, x, y, 0, 0, 0);
    const Rgba r = rotated(src, 90, "rgb(10,200,30)");
    ASSERT_EQ(r.w, 21);
    ASSERT_EQ(r.h, 40);
    EXPECT_LT(r.at(18, 2)[0], 60);
    EXPECT_GT(r.at(2, 2)[0], 150);
    EXPECT_GT(r.at(2, 37)[0], 150);
    // Quarter turns move whole pixels: the frame's extra column is background, the rest a transposition.
    const Rgba img2 = pattern(40, 20);
    const Rgba q1 = rotated(img2, 90, "rgb(10,200,30)");
    ASSERT_EQ(q1.w, 21);
    for (int y = 0; y < q1.h; ++y) {
        EXPECT_EQ(q1.at(0, y)[1], 200);
        for (int x = 1; x < q1.w; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(q1.at(x, y)[k], img2.at(y, 20 - x)[k]) << x << "," << y;
    }
    // Corners of a skewed turn take the background colour.
    const Rgba s = rotated(src, 20, "rgb(10,200,30)");
    EXPECT_EQ(s.at(0, 0)[0], 10);
    EXPECT_EQ(s.at(0, 0)[1], 200);
    EXPECT_EQ(s.at(0, 0)[3], 255);
}

// Every way of turning a part of the image gives that part of the whole turned image.
TEST(PageImage, TurnedRegionsEqualTheCutOfRotated) {
    const Rgba img = pattern(97, 61);
    const std::string bg = "rgb(90,140,60)";
    for (double deg : {0.0, 3.7, -12.3, 45.0, 90.0, 181.3, 270.0, -0.05, 88.6, -91.2, 269.4}) {
        const Rgba r = rotated(img, deg, bg);
        const GrayMap full = grayOf(r);
        const GraySat gs = turnedGraySat(img, deg, bg);
        ASSERT_EQ(gs.gray, full) << deg;
        ASSERT_EQ(gs.sat, satOf(r)) << deg;
        for (const Box& b : {Box{0, 0, r.w, r.h}, Box{5, 7, 25, 18}, Box{r.w - 9, r.h - 4, r.w, r.h},
                             Box{-3, 2, 40, r.h + 5}})
            for (double k : {1.0, 0.37, 0.5, 2.5})
                ASSERT_EQ(cropOfTurned(img, deg, bg, r.w, r.h, b, k), cropOf(r, b, k))
                    << deg << " " << b.x0 << "," << b.y0 << " k " << k;
        struct Rect {
            int x, y, w, h;
        };
        const Rect rects[] = {{0, 0, r.w, r.h},
                              {5, 7, 20, 11},
                              {r.w - 9, r.h - 4, 9, 4},
                              {0, r.h / 2, 1, 1},
                              {r.w / 3, 0, r.w / 3, r.h}};
        for (const Rect& q : rects) {
            SCOPED_TRACE(testing::Message()
                         << "deg " << deg << " rect " << q.x << "," << q.y << " " << q.w << "x" << q.h);
            const GrayMap g = rotRegionGray(img, deg, bg, r.w, r.h, q.x, q.y, q.w, q.h);
            const Rgba part = rotRegion(img, deg, bg, r.w, r.h, q.x, q.y, q.w, q.h);
            ASSERT_EQ(part, cropOf(r, Box{q.x, q.y, q.x + q.w, q.y + q.h}));
            ASSERT_EQ(g.w, q.w);
            ASSERT_EQ(g.h, q.h);
            for (int y = 0; y < q.h; ++y)
                for (int x = 0; x < q.w; ++x)
                    ASSERT_EQ(g.at(x, y), full.at(q.x + x, q.y + y)) << x << "," << y;
        }
    }
    // An empty rectangle still gives one pixel.
    const GrayMap one = rotRegionGray(img, 5, bg, 100, 70, 3, 3, 0, -2);
    EXPECT_EQ(one.w, 1);
    EXPECT_EQ(one.h, 1);
}

TEST(PageImage, ScaledAveragesAreasWhenReducing) {
    // A one-pixel checkerboard halves to flat gray (a sampling scaler would alias to black or white).
    Rgba cb(8, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) put(cb, x, y, (x + y) % 2 ? 255 : 0, 0, 0);
    const Rgba half = scaled(cb, 0.5);
    ASSERT_EQ(half.w, 4);
    ASSERT_EQ(half.h, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(half.at(x, y)[0], 128);  // 127.5 rounds up

    // Sizes round halves upward and never reach zero; a flat image stays flat; s = 1 copies.
    EXPECT_EQ(scaled(solid(3, 3, 1, 2, 3), 0.5).w, 2);
    const Rgba thin = scaled(solid(1000, 20, 40, 50, 60), 0.016);
    EXPECT_EQ(thin.w, 16);
    EXPECT_EQ(thin.h, 1);
    EXPECT_EQ(thin.at(7, 0)[1], 50);
    const Rgba img = pattern(23, 19);
    EXPECT_EQ(scaled(img, 1.0), img);
    // Reducing by a third: every output pixel is the mean of a 3 × 3 block.
    const Rgba third = scaled(img, 1.0 / 3);
    ASSERT_EQ(third.w, 8);
    int sum = 0;
    for (int y = 3; y < 6; ++y)
        for (int x = 3; x < 6; ++x) sum += img.at(x, y)[0];
    EXPECT_NEAR(third.at(1, 1)[0], sum / 9.0, 0.51);
    // Enlarging keeps a flat image flat.
    EXPECT_EQ(scaled(solid(5, 4, 9, 99, 199), 2.5).at(6, 4)[2], 199);
}

// The area mean of channel c over output pixel (x, y) of img drawn at w × h, in doubles.
double areaMean(const Rgba& img, int w, int h, int x, int y, int c) {
    const double sx = static_cast<double>(img.w) / w, sy = static_cast<double>(img.h) / h;
    auto cover = [](int j, double a, double b) {
        return std::max(0.0, std::min(b, j + 1.0) - std::max(a, 1.0 * j));
    };
    double sum = 0;
    for (int j = static_cast<int>(y * sy); j < (y + 1) * sy; ++j)
        for (int i = static_cast<int>(x * sx); i < (x + 1) * sx; ++i)
            sum += cover(i, x * sx, (x + 1) * sx) * cover(j, y * sy, (y + 1) * sy) * img.at(i, j)[c];
    return sum / (sx * sy);
}

TEST(PageImage, ScaledIsExactAtTheExtremesAndNearTheAreaMeanAtEveryRatio) {
    // Ratios with one or two taps a side, up to four, and more than four (each drawn its own way).
    Rgba img = pattern(61, 47);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) img.at(x, y)[3] = static_cast<uint8_t>(255 - (x * 7 + y) % 90);
    for (const double s : {2.5, 0.7, 0.45, 0.3, 0.12}) {
        SCOPED_TRACE(s);
        // White in every channel makes the largest row sums, black the smallest.
        for (const uint8_t v : {uint8_t{0}, uint8_t{255}}) {
            Rgba flat(40, 30);
            std::fill(flat.px.begin(), flat.px.end(), v);
            const Rgba out = scaled(flat, s);
            EXPECT_TRUE(std::all_of(out.px.begin(), out.px.end(), [v](uint8_t p) { return p == v; }));
        }
        if (s >= 1) continue;
        const Rgba out = scaled(img, s);
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(out.at(x, y)[c], areaMean(img, out.w, out.h, x, y, c), 1.5)
                        << x << "," << y << " channel " << c;
    }
}

TEST(PageImage, CropRectClipsToTheFrame) {
    struct Case {
        FBox b;
        double m;
        Box want;
    };
    const Case cases[] = {
        {{10.2, 20.7, 50.5, 60.1}, 3, {7, 17, 54, 64}},
        {{10.2, 20.7, 50.5, 60.1}, 0, {10, 20, 51, 61}},
        {{-2, -3, 102, 83}, 3, {0, 0, 100, 80}},  // a box beyond the frame touches its edges
        {{0, 0, 100, 80}, 10, {0, 0, 100, 80}},
    };
    for (const Case& c : cases) EXPECT_EQ(cropRectB(c.b, 100, 80, c.m), c.want);
    Analysis a;
    a.W = 100;
    a.H = 80;
    Column col;
    col.box = {10.2, 20.7, 50.5, 60.1};
    a.cols = {Column{}, col};
    a.col = 1;
    EXPECT_EQ(cropRect(a, 3), (Box{7, 17, 54, 64}));
}

TEST(PageImage, CropOfCopiesScalesAndNeverFails) {
    const Rgba img = pattern(40, 30);
    const Rgba c = cropOf(img, Box{5, 6, 25, 16});
    ASSERT_EQ(c.w, 20);
    ASSERT_EQ(c.h, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(c.at(x, y)[k], img.at(x + 5, y + 6)[k]);
    // Frame coordinates times k cut the reduced image: sizes round halves upward.
    const Rgba k = cropOf(img, Box{5, 5, 20, 16}, 0.5);
    EXPECT_EQ(k.w, 8);  // 7.5
    EXPECT_EQ(k.h, 6);  // 5.5
    // An empty rectangle gives one pixel.
    const Rgba e = cropOf(img, Box{10, 10, 10, 5});
    EXPECT_EQ(e.w, 1);
    EXPECT_EQ(e.h, 1);
}

TEST(PageImage, BgColorIsTheBorderMedian) {
    Rgba img = solid(200, 150, 120, 80, 40);  // table
    for (int y = 20; y < 130; ++y)
        for (int x = 20; x < 180; ++x) put(img, x, y, 240, 230, 210);  // sheet
    // A few stray pixels on the border do not move the median.
    for (int x = 0; x < 30; ++x) put(img, x, 0, 255, 255, 255);
    EXPECT_EQ(bgColor(img), "rgb(120,80,40)");
    EXPECT_EQ(bgColor(solid(1, 1, 7, 8, 9)), "rgb(7,8,9)");
    EXPECT_EQ(bgColor(Rgba{}), "#ffffff");
}

TEST(PageImage, ParseColor) {
    EXPECT_EQ(parseColor("rgb(1,22,255)"), (std::array<uint8_t, 3>{1, 22, 255}));
    EXPECT_EQ(parseColor("#ffffff"), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(parseColor("#102030"), (std::array<uint8_t, 3>{16, 32, 48}));
    EXPECT_EQ(parseColor("rgb(1,2"), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(parseColor("blue"), (std::array<uint8_t, 3>{255, 255, 255}));
}

}  // namespace
}  // namespace velumo

namespace velumo {
namespace {

// The same primitives reached by name across the engine boundary.
TEST(PageCalls, PrimitivesByNameAndBadBuffersRefused) {
    const Rgba img = pattern(30, 20);
    CallIn in;
    in.args = json::Value{{"img", json::Value{{"w", 30}, {"h", 20}, {"buf", 0}}},
                          {"deg", 7.5},
                          {"bg", "rgb(1,2,3)"},
                          {"frameW", 33},
                          {"frameH", 24},
                          {"rx", 4},
                          {"ry", 5},
                          {"rw", 10},
                          {"rh", 6}};
    in.buffers.push_back(img.px);
    const CallOut out = dispatch("rotRegionGray", in);
    ASSERT_EQ(out.buffers.size(), 1u);
    EXPECT_EQ(out.buffers[0], rotRegionGray(img, 7.5, "rgb(1,2,3)", 33, 24, 4, 5, 10, 6).px);
    EXPECT_EQ(json::dump(dispatch("bgColor", in).result), "\"" + bgColor(img) + "\"");
    in.buffers[0].pop_back();
    EXPECT_THROW(dispatch("grayOf", in), std::runtime_error);
}

// A call that takes its arguments over moves a buffer only one argument names, and copies one that two
// arguments name: both give what the call on borrowed arguments gives.
TEST(PageCalls, TakenArgumentsGiveTheSameResults) {
    const Rgba img = pattern(30, 20);
    const GrayMap gray = grayOf(img);
    auto twoMaps = [&](int satBuf) {
        CallIn in;
        in.args = json::Value{{"gray", json::Value{{"w", 30}, {"h", 20}, {"buf", 0}}},
                              {"sat", json::Value{{"w", 30}, {"h", 20}, {"buf", satBuf}}},
                              {"multi", false},
                              {"whole", false}};
        in.buffers = {gray.px, gray.px};
        return in;
    };
    for (int satBuf : {0, 1}) {
        const CallIn borrowed = twoMaps(satBuf);
        EXPECT_EQ(dispatch("inkOf", twoMaps(satBuf)).buffers, dispatch("inkOf", borrowed).buffers) << satBuf;
        EXPECT_EQ(borrowed.buffers[0], gray.px);
    }
    CallIn in;
    in.args = json::Value{{"img", json::Value{{"w", 30}, {"h", 20}, {"buf", 0}}}};
    in.buffers.push_back(img.px);
    EXPECT_EQ(dispatch("grayOf", std::move(in)).buffers.at(0), gray.px);
}

}  // namespace
}  // namespace velumo
