// Tests of finding separate parchments on one scan, their regions and their reading order.
#include <gtest/gtest.h>

#include <vector>

#include "core/letters.h"
#include "core/parts.h"
#include "core_synth.h"
#include "fixtures.h"

namespace velumo {
namespace {

constexpr double kMedH = 10.0;  // letters grow by 13 into blocks; regions reach 40 beyond them

// A parchment's writing: a grid of 6 × 10 letters, 9 columns and 20 rows apart, from (x0, y0).
// Its grown block spans x0 − 13 .. x0 + 9·(cols − 1) + 5 + 13 (inclusive), likewise in y.
void parchment(InkMap& m, int x0, int y0, int cols = 18, int rows = 8) {
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i)
            synth::fillRect(m, x0 + 9 * i, y0 + 20 * j, x0 + 9 * i + 6, y0 + 20 * j + 10);
}

std::vector<int32_t> ids(const std::vector<PartRegion>& parts) {
    std::vector<int32_t> out;
    for (const PartRegion& p : parts) out.push_back(p.id);
    return out;
}

TEST(FindParts, RefusesOneParchmentEmptyMapsAndDust) {
    InkMap one(520, 300);
    parchment(one, 60, 60);
    EXPECT_FALSE(findParts(one, kMedH));
    EXPECT_FALSE(findParts(InkMap(520, 300), kMedH));
    EXPECT_FALSE(findParts(synth::noise(520, 300, 0.01, 4), kMedH));
}

TEST(FindParts, TwoSideBySideMeetHalfwayWithinTheMargin) {
    // Blocks at x 47..231 and 272..456: 40 empty columns, four letter heights.
    InkMap m(520, 300);
    parchment(m, 60, 60);
    parchment(m, 285, 60);
    const auto parts = findParts(m, kMedH);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    const PartRegion& right = (*parts)[0];
    const PartRegion& left = (*parts)[1];
    EXPECT_EQ(ids(*parts), (std::vector<int32_t>{2, 1}));  // right to left
    EXPECT_EQ(left.mass, 18 * 8 * 60);
    EXPECT_EQ(right.mass, 18 * 8 * 60);
    EXPECT_EQ(left.x1, 252);
    EXPECT_EQ(right.x0, 252);
    // Margins of 40 city-block steps around the blocks: 47 − 40 = 7, 456 + 40 = 496.
    EXPECT_EQ((Box{left.x0, left.y0, left.x1, left.y1}), (Box{7, 7, 252, 263}));
    EXPECT_EQ((Box{right.x0, right.y0, right.x1, right.y1}), (Box{252, 7, 497, 263}));
    for (size_t i = 0; i < m.px.size(); ++i) ASSERT_FALSE(left.mask.px[i] && right.mask.px[i]) << i;
    EXPECT_EQ(left.mask.at(7, 100), 1);
    EXPECT_EQ(left.mask.at(6, 100), 0);
    EXPECT_EQ(left.mask.at(8, 8), 0);  // the corner lies beyond 40 steps
    EXPECT_EQ(right.mask.at(m.w - 1, 100), 0);
}

TEST(FindParts, WhichBlocksAreParchments) {
    struct Case {
        const char* what;
        int x, y, cols, rows;  // the second parchment; the first sits at (250, 60), 18 × 8
        bool found;
    };
    const std::vector<Case> cases = {
        {"lighter than 15 % of the heaviest", 60, 300, 2, 3, false},
        {"fewer letters than a strip of four short lines", 60, 300, 5, 4, false},
        {"a strip of four short lines", 60, 300, 9, 4, true},
        {"heavy enough", 60, 300, 9, 5, true},
        {"letters cut by the left edge", 0, 300, 18, 8, false},
        {"letters just clear of the left edge", 1, 300, 18, 8, true},
        {"letters cut by the right edge", 361, 300, 18, 8, false},
        {"letters just clear of the right edge", 360, 300, 18, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InkMap m(520, 520);
        parchment(m, 250, 60);
        parchment(m, c.x, c.y, c.cols, c.rows);
        const auto parts = findParts(m, kMedH);
        EXPECT_EQ(parts.has_value(), c.found);
        if (parts) {
            EXPECT_EQ(parts->size(), 2u);
        }
    }
}

// On a scanner's lid only letters on a sheet count, and a part's region stops at the next sheet.
TEST(FindParts, SheetsOnALid) {
    InkMap m(520, 520);
    parchment(m, 60, 60);
    parchment(m, 285, 60);
    parchment(m, 150, 330);  // letter-like dust on the lid, off both sheets
    InkMap sheets(520, 520);
    synth::fillRect(sheets, 30, 30, 262, 260);
    synth::fillRect(sheets, 266, 30, 490, 260);

    const auto loose = findParts(m, kMedH);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->size(), 3u);

    const auto parts = findParts(m, kMedH, &sheets);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    const PartRegion& right = (*parts)[0];
    const PartRegion& left = (*parts)[1];
    // Halfway (x 252) without the sheets; the left sheet reaches x 261, and the lid beyond it lies
    // nearer the right block.
    for (int x : {252, 258, 261}) {
        EXPECT_EQ(left.mask.at(x, 100), 1) << x;
        EXPECT_EQ(right.mask.at(x, 100), 0) << x;
    }
    EXPECT_EQ(right.mask.at(262, 100), 1);
}

// A sheet's edge above two neighbouring columns, broken into dashes 8 long with gaps of 6: hair-thin, they
// are no letters and the columns stay apart; as thick as letters' strokes they are writing joining them.
TEST(FindParts, HairThinDashesDoNotJoinColumns) {
    for (auto [thick, split] : {std::pair{1, true}, std::pair{3, false}}) {
        SCOPED_TRACE(thick);
        InkMap m(520, 300);
        parchment(m, 60, 60);
        parchment(m, 285, 60);
        for (int x = 40; x < 480; x += 14) synth::fillRect(m, x, 40, x + 8, 40 + thick);
        const auto parts = findParts(m, kMedH);
        EXPECT_EQ(parts.has_value(), split);
        if (parts) {
            EXPECT_EQ(parts->size(), 2u);
        }
    }
}

TEST(FindParts, ReadingOrderRowsTopDownRightToLeft) {
    InkMap row(680, 240);
    for (int x : {40, 200, 360, 520}) parchment(row, x, 60, 10, 6);
    const auto inRow = findParts(row, kMedH);
    ASSERT_TRUE(inRow);
    EXPECT_EQ(ids(*inRow), (std::vector<int32_t>{4, 3, 2, 1}));

    InkMap grid(360, 420);
    for (int y : {40, 220})
        for (int x : {40, 200}) parchment(grid, x, y, 10, 6);
    const auto inGrid = findParts(grid, kMedH);
    ASSERT_TRUE(inGrid);
    EXPECT_EQ(ids(*inGrid), (std::vector<int32_t>{2, 1, 4, 3}));
}

TEST(FindParts, CentreOnARowEdgeStartsANewRow) {
    // Left region spans rows 7..262 (half-open 263). The right block starts `drop` rows lower; its
    // region's centre is 263 for drop 128: not strictly inside, so it starts a row of its own.
    for (auto [drop, order] :
         {std::pair{128, std::vector<int32_t>{1, 2}}, std::pair{127, std::vector<int32_t>{2, 1}}}) {
        SCOPED_TRACE(drop);
        InkMap m(520, 420);
        parchment(m, 60, 60);
        parchment(m, 285, 60 + drop);
        const auto parts = findParts(m, kMedH);
        ASSERT_TRUE(parts);
        EXPECT_EQ(ids(*parts), order);
    }
}

TEST(RenderedText, ParshiyotOnOneScan) {
    struct Case {
        int partsX, partsY;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 1}, Case{4, 1}, Case{2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.partsX << "x" << c.partsY);
        fixtures::PhotoSpec ps;
        ps.surround = fixtures::Surround::Scanner;
        ps.partsX = c.partsX;
        ps.partsY = c.partsY;
        ps.text.lines = 10;
        ps.text.widthLetters = 14;
        ps.text.letterH = 12;
        const fixtures::TextMaps maps = fixtures::renderTextMaps(ps);
        const LetterMap letters = letterOnly(maps.ink, false);
        const auto parts = findParts(letters.bin, letters.medH);
        const size_t n = static_cast<size_t>(c.partsX * c.partsY);
        if (n == 1) {
            EXPECT_FALSE(parts);
            continue;
        }
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->size(), n);
        // Reading order: each region holds the text of the sheet that the truth lists at its place.
        for (size_t i = 0; i < n; ++i) {
            const fixtures::Rect& sheet = maps.truth.parts.at(i);
            const int cx = static_cast<int>((sheet.x0 + sheet.x1) / 2);
            const int cy = static_cast<int>((sheet.y0 + sheet.y1) / 2);
            EXPECT_EQ((*parts)[i].mask.at(cx, cy), 1) << i;
        }
    }
}

}  // namespace
}  // namespace velumo
