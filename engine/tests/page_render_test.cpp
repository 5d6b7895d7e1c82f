// Output rendering: crop, straightening, whitening, background clearing, check look, and the blur.
#include <gtest/gtest.h>

#include <cmath>

#include "core/binarize.h"
#include "core/letters.h"
#include "core/lines.h"
#include "fixtures.h"
#include "page/analyse.h"
#include "page/image.h"
#include "page/render.h"
#include "page_synth.h"

namespace velumo {
namespace {

using synth::rgbaOf;
using synth::solid;

void fill(Rgba& img, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 255;
        }
}

bool isWhite(const Rgba& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

Rgba pattern(int w, int h) {
    Rgba img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = static_cast<uint8_t>(x * 3 + y);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    return img;
}

Analysis oneColumn(int W, int H, FBox box) {
    Analysis a;
    a.W = W;
    a.H = H;
    a.W0 = W;
    a.H0 = H;
    a.s = 1;
    a.dark = 100;
    a.letterH = 20;
    Column c;
    c.box = box;
    a.cols = {c};
    return a;
}

FWarp flatWarp(double shift) {
    FWarp w;
    w.xs = {10, 50, 90};
    w.ref = {20, 60, 100};
    w.d = {{shift, shift, shift}, {shift, shift, shift}, {shift, shift, shift}};
    w.maxDev = std::abs(shift);
    return w;
}

TEST(PageRender, WithoutStraighteningThePictureIsTheCropOfBoxAndMargin) {
    const Rgba rot = pattern(120, 90);
    for (int margin : {0, 5, 40}) {
        SCOPED_TRACE(margin);
        Analysis a = oneColumn(120, 90, {20.4, 10.6, 70.2, 60.0});
        a.cols[0].warp = flatWarp(3);  // present, but straightening is off
        RenderSettings rs;
        rs.margin = margin;
        rs.dewarp = false;
        const Box r = cropRectB(a.cols[0].box, 120, 90, margin);
        EXPECT_EQ(colImage(rot, a, 0, rs), cropOf(rot, r));
        // A column framed by hand is never straightened either.
        rs.dewarp = true;
        a.cols[0].manual = true;
        EXPECT_EQ(finalOf(rot, a, rs), cropOf(rot, r));
    }
}

TEST(PageRender, DewarpedShiftsEachColumnByTheWarp) {
    const Rgba rot = pattern(100, 120);
    const Box r{10, 30, 90, 80};
    const Rgba out = dewarped(rot, r, flatWarp(3));
    ASSERT_EQ(out.w, 80);
    ASSERT_EQ(out.h, 50);
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 80; x += 9)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(out.at(x, y)[k], rot.at(x + 10, y + 33)[k]);
    // A half-pixel shift mixes two rows, rounding ties to even.
    Rgba two = solid(4, 10, 0, 0, 0);
    fill(two, 0, 5, 4, 10, 3, 3, 3);
    const Rgba mixed = dewarped(two, Box{0, 2, 4, 8}, flatWarp(2.5));
    EXPECT_EQ(mixed.at(0, 0)[0], 2);  // rows 4 and 5: (0 + 3) / 2 = 1.5 → 2
    EXPECT_EQ(mixed.at(0, 2)[0], 3);
    // Between strips the offsets are mixed linearly.
    FWarp ramp;
    ramp.xs = {0, 100};
    ramp.ref = {0, 200};
    ramp.d = {{0, 0}, {4, 4}};
    ramp.maxDev = 4;
    const Rgba grad = pattern(101, 120);
    const Rgba rr = dewarped(grad, Box{0, 40, 101, 60}, ramp);
    EXPECT_EQ(rr.at(50, 5)[1], grad.at(50, 47)[1]);
    EXPECT_EQ(rr.at(100, 5)[1], grad.at(100, 49)[1]);
}

TEST(PageRender, CheckLookWhitensBackgroundAndDarkensLetters) {
    Rgba c = solid(60, 60, 200, 200, 200);
    fill(c, 30, 30, 31, 31, 100, 100, 100);  // half the background
    fill(c, 10, 10, 11, 11, 185, 185, 185);  // 0.925 of it
    Analysis a;
    a.letterH = 20;
    checkLook(c, a);
    EXPECT_EQ(c.at(30, 30)[0], 85);  // 255 (0.5 / 0.92)^1.8
    EXPECT_EQ(c.at(30, 30)[2], 85);
    EXPECT_EQ(c.at(10, 10)[0], 255);
    EXPECT_EQ(c.at(50, 50)[1], 255);
    EXPECT_EQ(c.at(50, 50)[3], 255);
}

TEST(PageRender, ClearBgWhitensTableAtTheEdgesOnly) {
    // Brown table on the left and top, parchment with a black letter and a red mark inside.
    Rgba c = solid(80, 60, 225, 215, 190);
    fill(c, 0, 0, 15, 60, 120, 70, 30);
    fill(c, 0, 0, 80, 8, 120, 70, 30);
    fill(c, 40, 30, 46, 40, 20, 20, 20);
    fill(c, 60, 45, 64, 50, 200, 30, 30);  // coloured, but not joined to the edge
    Analysis a;
    a.letterH = 20;
    RenderSettings rs;
    Rgba out = c;
    clearBg(out, a, rs);
    EXPECT_TRUE(isWhite(out, 2, 30));
    EXPECT_TRUE(isWhite(out, 40, 2));
    EXPECT_EQ(out.at(42, 35)[0], 20);   // the letter stays
    EXPECT_EQ(out.at(30, 30)[0], 225);  // parchment stays
    EXPECT_EQ(out.at(61, 46)[0], 200);  // an enclosed mark stays
    // Nothing coloured and no dark surround: unchanged.
    Rgba plain = solid(30, 30, 225, 215, 190);
    fill(plain, 0, 0, 30, 4, 10, 10, 10);
    Rgba same = plain;
    clearBg(same, a, rs);
    EXPECT_EQ(same, plain);
    // A dark scanner surround is opened away; a thin dark stroke at the edge stays.
    rs.darkBg = true;
    Rgba scan = solid(100, 100, 225, 215, 190);
    fill(scan, 0, 0, 100, 20, 15, 15, 15);
    fill(scan, 50, 20, 52, 60, 15, 15, 15);  // a letter stroke joined to the dark band
    clearBg(scan, a, rs);
    EXPECT_TRUE(isWhite(scan, 50, 5));
    EXPECT_EQ(scan.at(50, 50)[0], 15);
}

TEST(PageRender, ClearBgKeepsAColouredParchment) {
    // A yellow parchment (coloured enough to pass for background) with a letter in its text box, a brown
    // table along the left edge and a darker stain of the parchment's hue reaching the right edge.
    Rgba c = solid(80, 60, 230, 200, 140);
    fill(c, 0, 0, 10, 60, 120, 70, 30);
    fill(c, 40, 25, 46, 35, 20, 20, 20);
    fill(c, 70, 40, 80, 55, 190, 150, 100);
    Analysis a;
    a.letterH = 20;
    const Box text{20, 10, 70, 50};
    RenderSettings rs;
    rs.whiten = false;
    Rgba out = c;
    clearBg(out, a, rs, text);
    EXPECT_TRUE(isWhite(out, 2, 30));   // the table goes
    EXPECT_EQ(out.at(15, 30)[0], 230);  // parchment beside the text box stays
    EXPECT_EQ(out.at(30, 30)[0], 230);  // and inside it
    EXPECT_EQ(out.at(42, 30)[0], 20);   // the letter
    EXPECT_EQ(out.at(75, 50)[0], 190);  // the stain
    // With whitening on the text shape has decided what stays: beside the text box the parchment goes, but
    // inside it the parchment and the letter stay whole.
    rs.whiten = true;
    Rgba whiteOn = c;
    clearBg(whiteOn, a, rs, text);
    EXPECT_TRUE(isWhite(whiteOn, 15, 30));
    EXPECT_TRUE(isWhite(whiteOn, 2, 30));
    EXPECT_EQ(whiteOn.at(30, 30)[0], 230);
    EXPECT_EQ(whiteOn.at(42, 30)[0], 20);
    EXPECT_EQ(whiteOn.at(47, 30)[0], 230);  // beside the letter, within the rim's reach
}

TEST(PageRender, WhitenedKeepsTheTextShapeAndLetterFragments) {
    const int W = 200, H = 160;
    Rgba c = solid(W, H, 225, 215, 190);
    Analysis a = oneColumn(W, H, {40, 40, 160, 120});
    a.letterH = 20;
    TextShape m;
    m.x = 40;
    m.y = 40;
    m.w = 120;
    m.h = 80;
    m.data.assign(static_cast<size_t>(m.w * m.h), 1);
    a.mask = m;
    fill(c, 60, 60, 72, 80, 20, 20, 20);      // a letter inside the shape
    fill(c, 10, 70, 22, 88, 25, 25, 25);      // a letter-sized fragment outside it
    fill(c, 180, 150, 182, 152, 30, 30, 30);  // a speck outside (too small to be a letter)
    fill(c, 196, 5, 199, 155, 30, 30, 30);    // a long thin shadow line along the right edge
    fill(c, 100, 45, 104, 115, 30, 30, 30);   // a long thin line inside the shape (a seam)
    RenderSettings rs;
    rs.whiten = true;
    rs.margin = 3;
    Rgba none = c;
    whitened(none, a, Box{0, 0, W, H}, RenderSettings{});  // whitening off: unchanged
    EXPECT_EQ(none, c);
    whitened(c, a, Box{0, 0, W, H}, rs);
    EXPECT_EQ(c.at(65, 70)[0], 20);
    EXPECT_EQ(c.at(120, 100)[0], 225);  // parchment inside the shape
    EXPECT_EQ(c.at(15, 80)[0], 25);
    EXPECT_TRUE(isWhite(c, 5, 5));
    EXPECT_TRUE(isWhite(c, 181, 151));
    EXPECT_TRUE(isWhite(c, 197, 80));
    EXPECT_TRUE(isWhite(c, 101, 90));
}

TEST(PageRender, MaskIsWidenedByTheMarginAtLeastOnePixel) {
    Analysis a;
    a.s = 0.5;
    TextShape m;
    m.x = 10;
    m.y = 20;
    m.w = 5;
    m.h = 5;
    m.data.assign(25, 0);
    m.data[12] = 1;
    a.mask = m;
    const WidenedMask w0 = maskCanvasOf(a, 0);
    EXPECT_EQ(w0.pad, 1);
    EXPECT_EQ(w0.m.at(1, 1), 1);
    EXPECT_EQ(w0.m.at(0, 0), 0);
    EXPECT_EQ(maskCanvasOf(a, 5).pad, 3);  // 2.5 rounds up
    EXPECT_EQ(maskCanvasOf(Analysis{}, 5).m.w, 0);
}

TEST(PageRender, GaussBlurMatchesDirectConvolution) {
    Map<uint8_t> img(40, 30);
    for (int y = 8; y < 22; ++y)
        for (int x = 5; x < 30; ++x) img.at(x, y) = 255;
    img.at(35, 3) = 255;
    const double sigma = 2.0;
    const Map<uint8_t> b = gaussBlur(img, sigma);
    const int R = 6;
    double ksum = 0;
    for (int k = -R; k <= R; ++k) ksum += std::exp(-k * k / (2 * sigma * sigma));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            double acc = 0;
            for (int dy = -R; dy <= R; ++dy)
                for (int dx = -R; dx <= R; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= 40 || yy >= 30) continue;
                    acc += img.at(xx, yy) * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                }
            ASSERT_NEAR(b.at(x, y), acc / (ksum * ksum), 1.0) << x << "," << y;  // two byte roundings
        }
}

// Straightening a photo of bent lines reduces the bending measured on the output.
TEST(PageRender, StraighteningReducesMeasuredBending) {
    fixtures::PhotoSpec sp;
    sp.seed = 11;
    sp.curve = 2.0;
    const fixtures::Photo ph = fixtures::renderPhoto(sp);
    const Rgba photo = rgbaOf(ph.image);
    AnalysisSettings st;
    st.angle = 0;
    const Analysis a = analysePhoto(photo, st);
    ASSERT_TRUE(a.found);
    ASSERT_TRUE(a.cols[static_cast<size_t>(a.col)].warp.has_value());
    const Rgba rot = getRot(photo, a);
    RenderSettings rs;
    rs.margin = 10;
    rs.dewarp = false;
    const Rgba flat = finalOf(rot, a, rs);
    rs.dewarp = true;
    const Rgba straight = finalOf(rot, a, rs);
    EXPECT_EQ(straight.w, flat.w);
    auto bending = [](const Rgba& pic) {
        const GrayMap g = grayOf(pic);
        const LetterMap L = letterOnly(inkOf(g, nullptr, false, true), true);
        const Box box{0, 0, g.w, g.h};
        const auto lc = countLines(L.bin, box, L.medH);
        EXPECT_TRUE(lc.has_value());
        if (!lc) return 0.0;
        const auto wp = lineWarp(L.bin, box, lc->pitch, L.medH);
        return wp ? wp->maxDev : 0.0;
    };
    // Turning only the part of the photo a picture reads gives the same pixels.
    EXPECT_EQ(colImageOfPhoto(photo, a, a.col, rs), straight);
    const double before = bending(flat), after = bending(straight);
    EXPECT_GT(before, 0);
    EXPECT_LT(after, before * 0.75) << "before " << before << " after " << after;
}

}  // namespace
}  // namespace velumo

namespace velumo {
namespace {

// A tefillin parsha of seven lines on cloth, turned by 4°.
fixtures::Photo renderedParsha() {
    fixtures::PhotoSpec sp;
    sp.seed = 41;
    sp.w = 1000;
    sp.h = 750;
    sp.text.lines = 7;
    sp.text.widthLetters = 8;
    sp.surround = fixtures::Surround::Cloth;
    sp.angle = 4;
    return fixtures::renderPhoto(sp);
}

// A tefillin parsha on dark cloth, whitened and in the check look: everything away from the text is
// white, the letters stay dark, and the picture is gray.
TEST(PageRender, WhitenedCheckLookOfARenderedParsha) {
    const fixtures::Photo ph = renderedParsha();
    const Rgba photo = rgbaOf(ph.image);
    AnalysisSettings st;
    st.docType = "tefillin";
    st.whiten = true;
    st.margin = 12;
    const Analysis a = analysePhoto(photo, st);
    ASSERT_TRUE(a.found);
    ASSERT_TRUE(a.mask.has_value());
    const Rgba rot = getRot(photo, a);
    RenderSettings rs;
    rs.docType = "tefillin";
    rs.margin = 12;
    rs.whiten = true;
    const Rgba white = finalOf(rot, a, rs);
    rs.look = "check";
    const Rgba check = finalOf(rot, a, rs);
    EXPECT_EQ(colImageOfPhoto(photo, a, a.col, rs), check);
    ASSERT_EQ(check.w, white.w);
    ASSERT_EQ(check.h, white.h);
    // Corners of the crop lie outside the text shape: white.
    for (const Rgba* pic : {&white, &check})
        for (auto [x, y] : {std::pair{0, 0}, std::pair{pic->w - 1, 0}, std::pair{0, pic->h - 1}}) {
            const uint8_t* p = pic->at(x, y);
            EXPECT_EQ(p[0] + p[1] + p[2], 3 * 255) << x << "," << y;
        }
    // The check look is gray, mostly pure white, with dark letters; alpha stays opaque.
    size_t whiteN = 0, darkN = 0;
    for (size_t i = 0; i < check.px.size(); i += 4) {
        ASSERT_EQ(check.px[i], check.px[i + 1]);
        ASSERT_EQ(check.px[i], check.px[i + 2]);
        ASSERT_EQ(check.px[i + 3], 255);
        whiteN += check.px[i] == 255;
        darkN += check.px[i] < 60;
    }
    const size_t n = check.px.size() / 4;
    EXPECT_GT(whiteN, n / 2);
    EXPECT_GT(darkN, n / 50);
    // The truth box's ink is inside the picture: the letters' rows are dark in the middle of the crop.
    const Box r = cropRect(a, 12);
    const auto& tb = ph.truth.columns.at(0).box;
    EXPECT_LE(r.x0, tb.x0);
    EXPECT_GE(r.x1, tb.x1);
}

// A thumbnail made at its own size, from the turned picture or from the photo, looks like the finished
// picture scaled down: white where that is white, dark where its letters are.
TEST(PageRender, ThumbnailIsTheFinishedPictureAtItsOwnSize) {
    const Rgba photo = rgbaOf(renderedParsha().image);
    AnalysisSettings st;
    st.docType = "tefillin";
    st.whiten = true;
    const Analysis a = analysePhoto(photo, st);
    ASSERT_TRUE(a.found);
    const Rgba rot = getRot(photo, a);
    RenderSettings rs;
    rs.docType = "tefillin";
    rs.whiten = true;
    constexpr int kThumbH = 64;
    const Rgba full = finalOf(rot, a, rs);
    const Rgba small = scaled(full, static_cast<double>(kThumbH) / full.h);
    for (bool turned : {true, false}) {
        SCOPED_TRACE(turned);
        const Rgba th = colThumbnail(turned ? rot : photo, turned, a, a.col, rs, kThumbH);
        ASSERT_EQ(th.h, kThumbH);
        ASSERT_NEAR(th.w, small.w, 1);
        double diff = 0;
        const int w = std::min(th.w, small.w);
        for (int y = 0; y < kThumbH; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) diff += std::abs(th.at(x, y)[c] - small.at(x, y)[c]);
        EXPECT_LT(diff / (3.0 * w * kThumbH), 8.5);
    }
    // A column smaller than the thumbnail's height keeps its own size.
    EXPECT_EQ(colThumbnail(rot, true, a, a.col, rs, 10000).h, full.h);
}

// An image without text renders as the whole turned photo.
TEST(PageRender, NoTextRendersTheWholeFrame) {
    Analysis a = oneColumn(50, 40, {0, 0, 50, 40});
    const Rgba rot = pattern(50, 40);
    RenderSettings rs;
    rs.docType = "mezuza";
    rs.whiten = true;
    rs.whole = true;
    EXPECT_EQ(finalOf(rot, a, rs), rot);
}

}  // namespace
}  // namespace velumo
