// Tests of line counting in strips and boxes, and of the bending of lines across a box.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/letters.h"
#include "core/lines.h"
#include "core_synth.h"
#include "fixtures.h"

namespace velumo {
namespace {

using synth::fillRect;

constexpr int kLetterH = 20;
constexpr int kPitch = 40;
constexpr int kTop = 60;  // first line hangs from this row

// Lines at the given line numbers (0 = row kTop), letters over [x0, x1).
InkMap linesAt(int w, int h, int x0, int x1, const std::vector<int>& which, uint32_t seed = 3) {
    InkMap m(w, h);
    synth::Rng rng(seed);
    for (int i : which) synth::drawLine(m, x0, x1, kTop + i * kPitch, kLetterH, rng);
    return m;
}

// Letter blocks 10 wide with 4 empty columns between them; each lowered by drop(x) rows.
InkMap bentLines(int w, int h, int x0, int x1, int n, const std::function<double(double)>& drop) {
    InkMap m(w, h);
    for (int i = 0; i < n; ++i)
        for (int x = x0; x + 10 <= x1; x += 14) {
            const int top = kTop + i * kPitch + static_cast<int>(std::lround(drop(x + 5.0)));
            fillRect(m, x, top, x + 10, top + kLetterH);
        }
    return m;
}

TEST(LinesInStrip, EvenLinesGiveTheirPitchAndCount) {
    const InkMap m = linesAt(600, 520, 50, 550, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto c = linesInStrip(m, 100, 500, 40, 480, kLetterH);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->lines, 10);
    EXPECT_NEAR(c->pitch, kPitch, 1.0);  // the first clear peak, not a multiple
    EXPECT_GE(c->first, kTop);
    EXPECT_LT(c->first, kTop + kLetterH);
    EXPECT_GE(c->last, kTop + 9 * kPitch);
    EXPECT_LT(c->last, kTop + 9 * kPitch + kLetterH);
}

TEST(LinesInStrip, GapsInsideAChainCountAndMarksApartDoNot) {
    struct Case {
        const char* what;
        std::vector<int> which;
        int lines;
        int lastLine;
    };
    const std::vector<Case> cases = {
        {"one line missing inside", {0, 1, 2, 3, 5, 6, 7, 8, 9}, 10, 9},
        {"four empty lines between books", {0, 1, 2, 3, 4, 9, 10, 11, 12, 13}, 14, 13},
        {"a mark over 6.5 pitches below", {0, 1, 2, 3, 4, 5, 13}, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InkMap m = linesAt(600, 680, 50, 550, c.which);
        const auto r = linesInStrip(m, 100, 500, 40, 660, kLetterH);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lines, c.lines);
        EXPECT_GE(r->last, kTop + c.lastLine * kPitch);
        EXPECT_LT(r->last, kTop + c.lastLine * kPitch + kLetterH);
    }
}

TEST(LinesInStrip, ABandLowerThanALetterIsNoLineButARealLineIs) {
    // Six lines, then below or above them either a band of ink half a letter high across the strip
    // (the shadow of a sheet's edge on a scanner's lid, 1.6 pitches off) or a real line.
    struct Case {
        const char* what;
        int bandTop;  // row of the band's top, or -1
        std::vector<int> which;
        int lines;
    };
    const int below = kTop + 6 * kPitch + 64, above = kTop - 64;
    const std::vector<Case> cases = {
        {"shadow band below", below, {1, 2, 3, 4, 5, 6}, 6},
        {"shadow band above", above + kPitch, {1, 2, 3, 4, 5, 6}, 6},
        {"a real line right below", -1, {1, 2, 3, 4, 5, 6, 7}, 7},
        {"a real line after an empty one", -1, {1, 2, 3, 4, 5, 6, 8}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InkMap m = linesAt(600, 560, 50, 550, c.which);
        if (c.bandTop >= 0)
            for (int x = 50; x < 550; x += 90) fillRect(m, x, c.bandTop, x + 80, c.bandTop + kLetterH / 2);
        const auto r = linesInStrip(m, 100, 500, 20, 540, kLetterH);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lines, c.lines);
        EXPECT_NEAR(r->pitch, kPitch, 1.0);
    }
}

TEST(CountLines, AShortBlockWithWeakLinesKeepsItsPitch) {
    // Four lines; in the right and left strips the second line holds one short word only, so those
    // strips' periods fall at two or three pitches, and the first and last line alone pair up there.
    InkMap m(1100, 400);
    synth::Rng rng(4);
    for (int i : {0, 2, 3}) synth::drawLine(m, 50, 1050, kTop + i * kPitch, kLetterH, rng);
    synth::drawLine(m, 420, 690, kTop + kPitch, kLetterH, rng);
    const auto r = countLines(m, Box{50, 40, 1050, 240}, kLetterH);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lines, 4);
    EXPECT_NEAR(r->pitch, kPitch, 1.0);
    // Every strip the same: the right strip's one more line is still read as a short last line.
    synth::drawLine(m, 700, 1050, kTop + 4 * kPitch, kLetterH, rng);
    synth::drawLine(m, 50, 1050, kTop + kPitch, kLetterH, rng);
    const auto full = countLines(m, Box{50, 40, 1050, 290}, kLetterH);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->lines, 5);
}

TEST(LinesInStrip, NothingWithoutAPeriod) {
    const InkMap text = linesAt(600, 520, 50, 550, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    InkMap solid(600, 520);
    fillRect(solid, 0, 0, 600, 520);
    struct Case {
        const char* what;
        const InkMap* map;
        int x0, x1, y0, y1;
    };
    const std::vector<Case> cases = {
        {"lower than two letter heights", &text, 100, 500, 60, 99},
        {"no width", &text, 300, 300, 40, 480},
        {"empty strip", &text, 0, 40, 40, 480},
        {"solid ink", &solid, 100, 500, 40, 480},
        {"strip reaching past the map", &solid, -50, 900, -10, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(linesInStrip(*c.map, c.x0, c.x1, c.y0, c.y1, kLetterH));
    }
}

TEST(CountLines, ShortLinesReachOnlyIntoTheRightStrip) {
    // Box x 50..1050: right strip 770..1020, middle 430..670, left 80..330.
    struct Case {
        const char* what;
        int extraLines;  // short lines below the last full one
        int extraX0, extraX1;
        int fullX0;  // where the full lines start on the left
        int lines;
    };
    const std::vector<Case> cases = {
        {"right strip one more: a short last line", 1, 700, 1050, 50, 11},
        {"right strip two more: not trusted", 2, 700, 1050, 50, 10},
        {"two strips only: the higher count", 1, 420, 690, 400, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InkMap m(1100, 600);
        synth::Rng rng(9);
        for (int i = 0; i < 10; ++i) synth::drawLine(m, c.fullX0, 1050, kTop + i * kPitch, kLetterH, rng);
        for (int i = 10; i < 10 + c.extraLines; ++i)
            synth::drawLine(m, c.extraX0, c.extraX1, kTop + i * kPitch, kLetterH, rng);
        const auto r = countLines(m, Box{50, 30, 1050, 590}, kLetterH);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lines, c.lines);
        EXPECT_NEAR(r->pitch, kPitch, 1.0);
        EXPECT_LT(r->first, kTop + kLetterH);
        EXPECT_GE(r->last, kTop + (9 + c.extraLines) * kPitch);
    }
}

TEST(CountLines, NothingWhenNoStripCounts) {
    EXPECT_FALSE(countLines(InkMap(600, 400), Box{0, 0, 600, 400}, kLetterH));
    const InkMap m = linesAt(600, 520, 50, 550, {0, 1, 2, 3});
    EXPECT_FALSE(countLines(m, LineBox{50, 60, 550, 95.4}, kLetterH));
    // Fractional edges are rounded; a box past the map is cut to it.
    const auto r = countLines(m, LineBox{49.6, -20, 700, 300.5}, kLetterH);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lines, 4);
}

TEST(LineWarp, StraightLinesHaveNoBend) {
    const InkMap m = bentLines(1000, 560, 20, 980, 10, [](double) { return 0.0; });
    struct Case {
        int x0, x1;
        size_t strips;
    };
    // 600 wide: 8 strips of 75; at least 46 letter heights: 12; under 18 letter heights: 4.
    for (const Case& c : {Case{100, 700, 8}, Case{30, 950, 12}, Case{100, 440, 4}}) {
        SCOPED_TRACE(c.x1 - c.x0);
        const auto wp = lineWarp(m, Box{c.x0, 40, c.x1, 480}, kPitch, kLetterH);
        ASSERT_TRUE(wp);
        ASSERT_EQ(wp->xs.size(), c.strips);
        EXPECT_EQ(wp->ref.size(), 10u);
        EXPECT_EQ(wp->d.size(), c.strips);
        EXPECT_EQ(wp->maxDev, 0.0);
        for (const auto& row : wp->d)
            for (double v : row) EXPECT_EQ(v, 0.0);
    }
    const auto wp = lineWarp(m, Box{100, 40, 700, 480}, kPitch, kLetterH);
    EXPECT_EQ(wp->xs[0], 137.5);
    EXPECT_EQ(wp->xs[1] - wp->xs[0], 75.0);
}

TEST(LineWarp, SaggingLinesAreTrackedFromTheMiddle) {
    // Lines 12 rows lower at both ends than in the middle.
    auto sag = [](double x) { return 12.0 * ((x - 500) / 480) * ((x - 500) / 480); };
    const InkMap m = bentLines(1000, 560, 20, 980, 10, sag);
    const auto wp = lineWarp(m, Box{20, 30, 980, 520}, kPitch, kLetterH);
    ASSERT_TRUE(wp);
    const size_t K = wp->xs.size(), mid = K / 2;
    for (size_t k = 0; k < K; ++k) {
        SCOPED_TRACE(k);
        const double want = sag(wp->xs[k]) - sag(wp->xs[mid]);
        for (double v : wp->d[k]) EXPECT_NEAR(v, want, 2.5);
    }
    EXPECT_GT(wp->maxDev, 7.0);
    EXPECT_LT(wp->maxDev, 13.0);
}

TEST(LineWarp, OuterStripsWithoutLinesCopyTheNearestMatchedOne) {
    // Tilted lines that start only in the third strip of 75 pixels.
    auto tilt = [](double x) { return (x - 300) / 20; };
    const InkMap m = bentLines(620, 560, 150, 600, 10, tilt);
    const auto wp = lineWarp(m, Box{0, 40, 600, 500}, kPitch, kLetterH);
    ASSERT_TRUE(wp);
    ASSERT_EQ(wp->xs.size(), 8u);
    EXPECT_EQ(wp->d[0], wp->d[2]);
    EXPECT_EQ(wp->d[1], wp->d[2]);
    EXPECT_NEAR(wp->d[2][5], tilt(wp->xs[2]) - tilt(wp->xs[4]), 2.0);
}

TEST(LineWarp, NothingWhenItCannotMeasure) {
    const InkMap m = bentLines(1000, 560, 20, 980, 10, [](double) { return 0.0; });
    InkMap sides = m;
    fillRect(sides, 400, 0, 600, 560, 0);  // blank middle strip
    struct Case {
        const char* what;
        const InkMap* map;
        Box box;
        double pitch;
    };
    const std::vector<Case> cases = {
        {"no pitch", &m, {100, 40, 700, 480}, 0},
        {"narrower than 6 letter heights", &m, {100, 40, 219, 480}, kPitch},
        {"lower than 3 pitches", &m, {100, 40, 700, 159}, kPitch},
        {"middle strip without lines", &sides, {100, 40, 900, 480}, kPitch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(lineWarp(*c.map, c.box, c.pitch, kLetterH));
    }
    // Without a letter height the strips cannot be sized.
    EXPECT_FALSE(lineWarp(m, Box{100, 40, 700, 480}, kPitch, 0));
}

TEST(RenderedText, LineCountOfAScrollColumn) {
    fixtures::PhotoSpec ps;  // one column of 42 lines, with short paragraph-end lines and tagin
    const fixtures::TextMaps maps = fixtures::renderTextMaps(ps);
    const LetterMap letters = letterOnly(maps.ink, false);
    const fixtures::ColumnTruth& col = maps.truth.columns.at(0);
    const auto count =
        countLines(letters.bin, LineBox{col.box.x0, col.box.y0, col.box.x1, col.box.y1}, letters.medH);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->lines, col.lines);
    EXPECT_NEAR(count->pitch, maps.truth.pitch, 0.05 * maps.truth.pitch);
}

TEST(RenderedText, BentLinesAreFoundAndStraightOnesAreNot) {
    // Twenty lines across most of the sheet, so that the sheet's bending shows within the column.
    for (double curve : {0.0, 0.8}) {
        SCOPED_TRACE(curve);
        fixtures::PhotoSpec ps;
        ps.curve = curve;
        ps.text.lines = 20;
        ps.text.widthLetters = 80;
        const fixtures::TextMaps maps = fixtures::renderTextMaps(ps);
        const LetterMap letters = letterOnly(maps.ink, false);
        const fixtures::ColumnTruth& col = maps.truth.columns.at(0);
        const LineBox box{col.box.x0, col.box.y0, col.box.x1, col.box.y1};
        const auto count = countLines(letters.bin, box, letters.medH);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->lines, col.lines);
        const auto warp = lineWarp(letters.bin, box, count->pitch, letters.medH);
        ASSERT_TRUE(warp);
        EXPECT_EQ(warp->xs.size(), 12u);
        // The analysis keeps a scroll column's warp above 0.35 letter heights.
        if (curve == 0.0)
            EXPECT_LE(warp->maxDev, 0.35 * letters.medH);
        else
            EXPECT_GT(warp->maxDev, 0.35 * letters.medH);
        EXPECT_LE(warp->maxDev, 2 * maps.truth.curve + 2);
    }
}

}  // namespace
}  // namespace velumo
