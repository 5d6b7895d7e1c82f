// Tests of fine skew, quarter turns, full-circle orientation and the upside-down votes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <tuple>

#include "core/letters.h"
#include "core/orientation.h"
#include "core_synth.h"
#include "fixtures.h"

namespace velumo {
namespace {

using synth::drawLines;
using synth::fillRect;
using synth::rotateNN;

constexpr int kLetterH = 20;
constexpr int kPitch = 40;

// A level page: 8 lines of letters in the middle of a 700 × 500 map.
InkMap levelPage(double descend = 0.0) {
    InkMap m(700, 500);
    drawLines(m, 100, 600, 90, 8, kPitch, kLetterH, 7, descend);
    return m;
}

InkMap turnQ(InkMap m, int q) {
    for (int i = 0; i < q; ++i) m = rot90(m);
    return m;
}

bool onTenthGrid(double a) {
    return std::abs(a * 10 - std::round(a * 10)) < 1e-9;
}

TEST(FindAngle, LevelAndTurnedPagesGiveTheUndoingAngle) {
    const InkMap page = levelPage();
    const SkewFit level = findAngle(page);
    EXPECT_EQ(level.angle, 0.0);
    EXPECT_GT(level.score, 0.0);

    for (double turn : {-3.0, -1.5, 0.7, 2.0, 4.0}) {
        SCOPED_TRACE(turn);
        const SkewFit fit = findAngle(rotateNN(page, turn, page.w, page.h));
        EXPECT_NEAR(fit.angle, -turn, 0.15);
        EXPECT_TRUE(onTenthGrid(fit.angle));
        EXPECT_LT(fit.score, level.score * 1.01);
    }
}

// Near the diagonal the pixel grid projects onto a comb of bins that scores sharp whatever the ink; a
// page a degree off the diagonal must still get its own angle.
TEST(FindAngle, ThePixelCombOnTheDiagonalIsNoAnswer) {
    const InkMap page = levelPage();
    for (double turn : {44.0, 46.0}) {
        SCOPED_TRACE(turn);
        const InkMap m = rotateNN(page, turn, 900, 900);
        EXPECT_NEAR(findAngle(m, -50, -40, 0.5).angle, -turn, 0.6);
    }
}

TEST(FindAngle, RangeStepAndEmptyMap) {
    const InkMap empty(300, 200);
    struct Case {
        double lo, hi, step, angle;
    };
    // No ink: every angle scores 0 and the first of the range wins; a bound of 0 is a real bound.
    for (const Case& c : {Case{-5, 5, 0.1, -5.0}, Case{0, 3, 0.1, 0.0}, Case{-1, 0, 0, -1.0},
                          Case{2.5, 2.5, 1, 2.5}, Case{-2, 2, -0.5, -2.0}}) {
        SCOPED_TRACE(c.lo);
        const SkewFit fit = findAngle(empty, c.lo, c.hi, c.step);
        EXPECT_EQ(fit.angle, c.angle);
        EXPECT_EQ(fit.score, 0.0);
    }
    // A turned page searched on a narrow range stays inside the range, on the 0.1 grid.
    const InkMap page = rotateNN(levelPage(), 3.0, 700, 500);
    const SkewFit fit = findAngle(page, 0, 2);
    EXPECT_GE(fit.angle, 0.0);
    EXPECT_LE(fit.angle, 2.0);
    EXPECT_TRUE(onTenthGrid(fit.angle));
}

// findAngle exactly as written out: every step-th ink pixel in row order, projected with doubles into a
// profile of floating counters, the strictly highest sum of squared neighbour differences winning.
SkewFit findAngleRef(const InkMap& bin, double lo, double hi, double astep) {
    size_t total = 0;
    for (uint8_t v : bin.px) total += v != 0;
    const size_t step = static_cast<size_t>(std::max(1.0, std::floor(std::sqrt(total / 60000.0) + 0.5)));
    std::vector<double> px, py;
    size_t seen = 0;
    for (int y = 0; y < bin.h; ++y)
        for (int x = 0; x < bin.w; ++x)
            if (bin.at(x, y) && seen++ % step == 0) {
                px.push_back(x - bin.w / 2.0);
                py.push_back(y - bin.h / 2.0);
            }
    const int H = static_cast<int>(std::ceil(std::sqrt(double(bin.w) * bin.w + double(bin.h) * bin.h))) + 2;
    double best = lo, bestScore = -1;
    for (double a = lo; a <= hi + 0.0001; a += astep) {
        if (std::abs(std::fmod(std::abs(a), 90.0) - 45.0) < 0.05) continue;  // the diagonal's pixel comb
        const double s = std::sin(a * M_PI / 180), c = std::cos(a * M_PI / 180);
        std::vector<double> prof(static_cast<size_t>(H), 0.0);
        for (size_t i = 0; i < px.size(); ++i)
            prof[static_cast<size_t>(std::floor(px[i] * s + py[i] * c + H / 2.0 + 0.5))] += 1;
        double score = 0;
        for (int i = 1; i < H; ++i) score += (prof[i] - prof[i - 1]) * (prof[i] - prof[i - 1]);
        if (score > bestScore) {
            bestScore = score;
            best = a;
        }
    }
    return {std::floor(best * 10 + 0.5) / 10, bestScore};
}

TEST(FindAngle, EqualsTheAlgorithmAsWritten) {
    // Pages of odd and even sizes (half-pixel centres), dense enough to be sampled, at small and large
    // angles: every bin, and so every score, must be the one the written-out arithmetic gives.
    const InkMap a = rotateNN(levelPage(), 2.3, 700, 500);
    const InkMap b = [] {
        InkMap m(1201, 777);
        drawLines(m, 40, 1160, 30, 18, 40, 30, 2, 0.2);
        return rotateNN(m, -4.1, 1201, 777);
    }();
    struct Case {
        double lo, hi, step;
    };
    for (const InkMap* m : {&a, &b})
        for (const Case& c :
             {Case{-5, 5, 0.1}, Case{38, 42, 0.1}, Case{-47, -43, 0.1}, Case{17.3, 17.3, 1}}) {
            SCOPED_TRACE(c.lo);
            const SkewFit got = findAngle(*m, c.lo, c.hi, c.step),
                          want = findAngleRef(*m, c.lo, c.hi, c.step);
            EXPECT_EQ(got.angle, want.angle);
            EXPECT_EQ(got.score, want.score);
        }
}

TEST(Rot90, TurnsClockwiseAndFourTurnsAreIdentity) {
    InkMap m(3, 2);
    m.px = {1, 2, 3, 4, 5, 6};  // rows: 1 2 3 / 4 5 6
    const InkMap r = rot90(m);
    EXPECT_EQ(r.w, 2);
    EXPECT_EQ(r.h, 3);
    EXPECT_EQ(r.px, (Bytes{4, 1, 5, 2, 6, 3}));
    const InkMap page = levelPage();
    EXPECT_EQ(turnQ(page, 4), page);
    // Whole blocks of 16, partial ones on either side, and maps narrower than a block: pixel (x, y)
    // goes to (h − 1 − y, x).
    for (const auto& [w, h] : {std::pair{16, 16}, {37, 21}, {48, 35}, {5, 40}, {40, 5}}) {
        InkMap in(w, h);
        for (size_t i = 0; i < in.px.size(); ++i) in.px[i] = static_cast<uint8_t>(i * 7 + i / 251);
        const InkMap out = rot90(in);
        ASSERT_EQ(out.w, h);
        ASSERT_EQ(out.h, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out.at(h - 1 - y, x), in.at(x, y)) << w << "x" << h << " at " << x << "," << y;
    }
}

TEST(FindOrientationSmall, LevelAndSidewaysPages) {
    const InkMap page = levelPage();
    EXPECT_EQ(findOrientationSmall(page), (Orientation{0, 0.0}));
    // Turned a quarter counter-clockwise: one clockwise quarter turn undoes it.
    EXPECT_EQ(findOrientationSmall(turnQ(page, 3)), (Orientation{1, 0.0}));
    const Orientation tilted = findOrientationSmall(turnQ(rotateNN(page, 2.0, 700, 500), 3));
    EXPECT_EQ(tilted.q, 1);
    EXPECT_NEAR(tilted.angle, -2.0, 0.15);
    // Nothing to measure: no turn.
    EXPECT_EQ(findOrientationSmall(InkMap(200, 100)).q, 0);
}

TEST(FindOrientationSmall, AnAnswerAtTheRangesEndIsSearchedFurtherOrMarkedStuck) {
    const InkMap page = levelPage();
    // Beyond the range (a photo turned by hand): found further out, a sure answer. Right at the range's
    // end, or well inside it: the old answers, sure.
    for (double turn : {7.0, -8.0, 5.0, -2.5}) {
        SCOPED_TRACE(turn);
        const Orientation o = findOrientationSmall(rotateNN(page, turn, 900, 800));
        EXPECT_EQ(o.q, 0);
        EXPECT_NEAR(o.angle, -turn, 0.15);
        EXPECT_FALSE(o.atLimit);
    }
    // Beyond the widened search too: still at its end, so not a sure answer.
    for (double turn : {18.0, -16.0}) {
        SCOPED_TRACE(turn);
        EXPECT_TRUE(findOrientationSmall(rotateNN(page, turn, 900, 800)).atLimit);
    }
}

TEST(FindOrientation, AnyDirectionOfLines) {
    const InkMap page = levelPage();
    struct Case {
        double linesAt;  // direction of the lines, degrees clockwise from the x axis
        int q;
        double angle;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{30, 0, -30}, Case{60, 3, 30}, Case{100, 1, -10},
                          Case{150, 0, 30}, Case{-20, 0, 20}}) {
        SCOPED_TRACE(c.linesAt);
        const Orientation o = findOrientation(rotateNN(page, c.linesAt));
        EXPECT_EQ(o.q, c.q);
        EXPECT_NEAR(o.angle, c.angle, 0.25);
    }
}

TEST(FindOrientation, FewLettersFallBackToTheSmallTest) {
    // One short line of letters at 60°: too few points for directions, so never q = 3.
    InkMap m(400, 300);
    drawLines(m, 100, 300, 140, 1, kPitch, kLetterH, 3);
    const InkMap turned = rotateNN(m, 60);
    const Orientation o = findOrientation(turned);
    EXPECT_NE(o.q, 3);
    EXPECT_EQ(o, findOrientationSmall(turned));
}

TEST(OrientScore, QuarterTurnsModuloFourAndSharperWhenRight) {
    const InkMap side = turnQ(levelPage(), 3);
    EXPECT_EQ(orientScore(side, 4, 0.0), orientScore(side, 0, 0.0));
    EXPECT_EQ(orientScore(side, -3, 0.0), orientScore(side, 1, 0.0));
    EXPECT_GT(orientScore(side, 1, 0.0), 1.5 * orientScore(side, 0, 0.0));
    EXPECT_EQ(orientScore(side, 1, 0.0), findAngle(rot90(side), 0, 0, 1).score);
}

// Scores of turned maps are taken without turning them; dense ink of odd size makes findAngle sample
// every second or third pixel, so any slip in which pixels are taken changes the score.
TEST(OrientScore, EqualsTheScoreOfTheTurnedMap) {
    std::mt19937 rng(11);
    // (width, height, ink in `of`, out of `of`): samples every 2nd, every 3rd and every pixel.
    for (auto [w, h, ink, of] :
         {std::tuple{701, 501, 1, 2}, std::tuple{801, 1001, 2, 3}, std::tuple{77, 51, 1, 5}}) {
        InkMap m(w, h);
        for (auto& v : m.px) v = static_cast<int>(rng() % of) < ink;
        for (int q = 0; q < 4; ++q)
            for (double a : {-4.3, 0.0, 2.7})
                EXPECT_EQ(orientScore(m, q, a), findAngle(turnQ(m, q), a, a, 1).score)
                    << w << " " << q << " " << a;
    }
}

TEST(TopSharp, FlatTopsReadUprightAndTurnedPagesUpsideDown) {
    const InkMap page = levelPage(0.3);
    EXPECT_GT(topSharp(page), 0.06);
    EXPECT_LT(topSharp(turnQ(page, 2)), -0.06);
    // No run of four rows above the threshold: nothing to judge.
    InkMap thin(200, 100);
    for (int y = 10; y < 90; y += 10) fillRect(thin, 20, y, 180, y + 3);
    EXPECT_EQ(topSharp(thin), 0.0);
    EXPECT_EQ(topSharp(InkMap(50, 50)), 0.0);
}

// Lines flush with the right margin at x = 600; every third line ends short of the left margin.
InkMap paragraphPage() {
    InkMap m(700, 520);
    synth::Rng rng(11);
    for (int i = 0; i < 10; ++i) {
        const int left = (i % 3 == 2) ? 380 : 100;
        synth::drawLine(m, left, 600, 40 + i * kPitch, kLetterH, rng);
    }
    return m;
}

TEST(UpsideVote, ShortLinesKeepToTheRightWhenUpright) {
    const InkMap page = paragraphPage();
    EXPECT_GT(upsideVote(page, kLetterH), 0.0);
    EXPECT_LT(upsideVote(turnQ(page, 2), kLetterH), 0.0);
    // Full lines only: no band is short enough to vote.
    EXPECT_EQ(upsideVote(levelPage(), kLetterH), 0.0);
}

TEST(UpsideVote, RefusesTooLittleText) {
    InkMap two(700, 300);
    drawLines(two, 100, 600, 40, 2, kPitch, kLetterH, 5);  // two bands only
    EXPECT_EQ(upsideVote(two, kLetterH), 0.0);
    // Fewer non-empty rows than three letter heights.
    EXPECT_EQ(upsideVote(paragraphPage(), 200), 0.0);
    EXPECT_EQ(upsideVote(InkMap(100, 100), kLetterH), 0.0);
}

// Rendered photos of a scroll column: the letter map of the photo as the analysis sees it.
LetterMap renderedLetters(int q, double angle, uint64_t seed, int lines = 42) {
    fixtures::PhotoSpec ps;
    ps.seed = seed;
    ps.text.lines = lines;
    ps.q = q;
    ps.angle = angle;
    return letterOnly(fixtures::renderTextMaps(ps).ink, false);
}

// Rendered scroll photos of two columns, their lines bent by up to a letter height.
fixtures::TextMaps renderedColumns(int q, double angle, double curve, int lines = 42) {
    fixtures::PhotoSpec ps;
    ps.seed = 7;
    ps.columns = 2;
    ps.text.lines = lines;
    ps.q = q;
    ps.angle = angle;
    ps.curve = curve;
    ps.text.letterH = 12;
    return fixtures::renderTextMaps(ps);
}

// The sides of the main column give the page's angle where bent lines pull the lines' profile off; on
// a straight page they agree with the lines; of two columns at different angles, the heavier one's, as
// before. Noise, an empty map, a wrong quarter and ink running into the frame's side give no answer.
TEST(FindMarginAngle, BentLinesStraightPagesAndTheMainColumn) {
    for (int q : {0, 1}) {
        SCOPED_TRACE(q);
        const fixtures::TextMaps bent = renderedColumns(q, -1.4, 1.0);
        const LetterMap bl = letterOnly(bent.ink, false);
        const SkewFit lines = findQuarterAngle(bl.bin, q, -5, 5);
        EXPECT_GT(std::abs(lines.angle + 1.4), 0.3);  // the lines' profile is pulled off
        const auto m = findMarginAngle(bl.bin, q, lines.angle, bl.medH);
        ASSERT_TRUE(m.has_value());
        EXPECT_NEAR(m->angle, -1.4, 0.15);
        // A quarter wrong, the "column" is the lines side by side: no margins.
        EXPECT_FALSE(findMarginAngle(bl.bin, q + 1, lines.angle, bl.medH).has_value());

        const LetterMap sl = letterOnly(renderedColumns(q, -1.4, 0).ink, false);
        const SkewFit level = findQuarterAngle(sl.bin, q, -5, 5);
        const auto ms = findMarginAngle(sl.bin, q, level.angle, sl.medH);
        ASSERT_TRUE(ms.has_value());
        EXPECT_NEAR(level.angle, -1.4, 0.15);
        EXPECT_NEAR(ms->angle, -1.4, 0.15);
    }
    {
        // The left column of a page turned by 1° (42 lines) beside the right one of a page turned by
        // −1.5° (20 lines), joined in the middle of the gap between them.
        const fixtures::TextMaps full = renderedColumns(0, 1.0, 0), short20 = renderedColumns(0, -1.5, 0, 20);
        const auto& c = full.truth.columns;
        ASSERT_EQ(c.size(), 2u);
        const double gap = (std::min(c[0].box.x1, c[1].box.x1) + std::max(c[0].box.x0, c[1].box.x0)) / 2;
        const int split = static_cast<int>(gap - (full.truth.W - full.ink.w) / 2.0);
        InkMap both = full.ink;
        for (int y = 0; y < both.h; ++y)
            for (int x = split; x < both.w; ++x) both.at(x, y) = short20.ink.at(x, y);
        const LetterMap l = letterOnly(both, false);
        const SkewFit lines = findAngle(l.bin);
        EXPECT_NEAR(lines.angle, 1.0, 0.15);
        const auto m = findMarginAngle(l.bin, 0, lines.angle, l.medH);
        ASSERT_TRUE(m.has_value());
        EXPECT_NEAR(m->angle, 1.0, 0.15);
    }
    InkMap cut(800, 1100);
    drawLines(cut, -100, 300, 100, 22, kPitch, kLetterH, 5);
    EXPECT_FALSE(findMarginAngle(synth::noise(800, 1100, 0.05, 3), 0, 0.5, kLetterH).has_value());
    EXPECT_FALSE(findMarginAngle(InkMap(800, 1100), 0, 0.0, kLetterH).has_value());
    EXPECT_FALSE(findMarginAngle(turnQ(rotateNN(cut, 1.0, 800, 1100), 1), 1, -1.0, kLetterH).has_value());
}

// A camera tilted up or down leans a column's two sides apart while its lines stay level: the sides then
// give no angle and the lines' own stands. Bent lines on a page whose sides stay parallel still take the
// sides' angle.
TEST(FindMarginAngle, SlantedPhotosKeepTheLinesAngle) {
    struct Case {
        const char* name;
        double curve, keystone;
        bool sides;  // the sides give the angle
    };
    for (const Case& k : {Case{"slant, top wider", 0, 1.15, false},
                          Case{"slant, top narrower", 0, 0.88, false}, Case{"bulge", 1.0, 1, true}}) {
        SCOPED_TRACE(k.name);
        fixtures::PhotoSpec ps;
        ps.seed = 11;
        ps.columns = 2;
        ps.angle = -1.0;
        ps.curve = k.curve;
        ps.keystone = k.keystone;
        ps.text.letterH = 12;
        const LetterMap l = letterOnly(fixtures::renderTextMaps(ps).ink, false);
        const SkewFit lines = findQuarterAngle(l.bin, 0, -5, 5);
        const auto m = findMarginAngle(l.bin, 0, lines.angle, l.medH);
        if (k.sides) {
            ASSERT_TRUE(m.has_value());
            EXPECT_NEAR(m->angle, -1.0, 0.15);
        } else {
            EXPECT_FALSE(m.has_value());
            EXPECT_NEAR(lines.angle, -1.0, 0.1);
        }
    }
}

TEST(RenderedText, SmallOrientationOfScrollPhotos) {
    struct Case {
        int q;
        double angle;
    };
    for (const Case& c : {Case{0, 1.5}, Case{0, -3.2}, Case{1, -2.0}, Case{1, 0.6}}) {
        SCOPED_TRACE(testing::Message() << c.q << " " << c.angle);
        const Orientation o = findOrientationSmall(renderedLetters(c.q, c.angle, 3).bin);
        EXPECT_EQ(o.q, c.q);
        EXPECT_NEAR(o.angle, c.angle, 0.2);
    }
}

TEST(RenderedText, FullCircleOrientationFindsTheLineDirection) {
    // A parsha-sized parchment of 10 lines lying on the scanner in any quarter, tilted by up to 12°
    // (as far as the renderer turns a sheet without cutting it).
    struct Case {
        int q;
        double angle;
    };
    for (const Case& c : {Case{0, -12}, Case{0, 9}, Case{1, -8}, Case{1, 12}, Case{2, 7}, Case{3, -11}}) {
        SCOPED_TRACE(testing::Message() << c.q << " " << c.angle);
        const Orientation o = findOrientation(renderedLetters(c.q, c.angle, 5, 10).bin);
        EXPECT_NE(o.q, 2);
        // Upside down is decided afterwards, so only the direction of the lines is compared.
        const double diff = std::fmod(o.q * 90 + o.angle - (c.q * 90 + c.angle) + 720, 180.0);
        EXPECT_LT(std::min(diff, 180 - diff), 0.3);
    }
}

TEST(RenderedText, UprightAndUpsideDownStraightenedText) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const LetterMap up = renderedLetters(0, 0, seed);
        const LetterMap down = renderedLetters(2, 0, seed);
        EXPECT_GT(topSharp(up.bin), 0.06);
        EXPECT_LT(topSharp(down.bin), -0.06);
        EXPECT_GE(upsideVote(up.bin, up.medH), 0.0);
        EXPECT_LE(upsideVote(down.bin, down.medH), 0.0);
    }
}

// Large crowned letters (a mezuza's 22 lines on a 1400 px photo) blur the line tops that topSharp reads;
// the roofs still decide. Noise and an empty page have no lines and give no answer.
TEST(RoofVote, HeavyRoofsReadUprightAndTurnedPagesUpsideDown) {
    struct Case {
        uint64_t seed;
        int lines;
    };
    for (const Case& c : {Case{1, 42}, Case{2, 42}, Case{4, 22}, Case{6, 4}}) {
        SCOPED_TRACE(testing::Message() << c.seed << " " << c.lines);
        const LetterMap up = renderedLetters(0, 0, c.seed, c.lines);
        const LetterMap down = renderedLetters(2, 0, c.seed, c.lines);
        EXPECT_GT(roofVote(up.bin, up.medH), 0.5);
        EXPECT_LT(roofVote(down.bin, down.medH), -0.5);
    }
    EXPECT_EQ(roofVote(InkMap(400, 300), kLetterH), 0.0);
    EXPECT_LT(std::abs(roofVote(synth::noise(400, 300, 0.05, 3), kLetterH)), 0.3);
}

// The letters hang from one ruled line: each line's body rises more steeply at its top than it falls at
// its bottom, turned half a circle the other way round. Noise and an empty page give no answer.
TEST(EdgeVote, LinesHangFromTheirTopEdge) {
    for (uint64_t seed : {1u, 4u}) {
        SCOPED_TRACE(seed);
        const LetterMap up = renderedLetters(0, 0, seed);
        const LetterMap down = renderedLetters(2, 0, seed);
        EXPECT_GT(edgeVote(up.bin, up.medH), 0.15);
        EXPECT_LT(edgeVote(down.bin, down.medH), -0.15);
    }
    EXPECT_EQ(edgeVote(InkMap(400, 300), kLetterH), 0.0);
    EXPECT_LT(std::abs(edgeVote(synth::noise(400, 300, 0.05, 3), kLetterH)), 0.08);
}

}  // namespace
}  // namespace velumo
