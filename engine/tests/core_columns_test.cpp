// Tests of column finding, run grouping of profiles and the tight text box.
#include <gtest/gtest.h>

#include <vector>

#include "core/columns.h"
#include "core/letters.h"
#include "core_synth.h"
#include "fixtures.h"

namespace velumo {
namespace {

using synth::fillRect;

constexpr double kMedH = 20.0;  // smoothing ±6 columns, gaps closed up to a distance of 12

// Full-height bars of ink [x0, x1) on an 800 × 200 map: only the column profile matters here.
InkMap bars(std::initializer_list<std::pair<int, int>> spans, int w = 800) {
    InkMap m(w, 200);
    for (auto [a, b] : spans) fillRect(m, a, 0, b, 200);
    return m;
}

// Lines of writing: nine lines 20 high at a pitch of 40 (rows 20..360), each inked over the spans [x0, x1)
// of an 800 × 400 map, starting `shift` rows lower.
InkMap lines(std::initializer_list<std::pair<int, int>> spans, int shift = 0) {
    InkMap m(800, 400);
    for (int i = 0; i < 9; ++i)
        for (auto [a, b] : spans) fillRect(m, a, 20 + 40 * i + shift, b, 40 + 40 * i + shift);
    return m;
}

TEST(FindColumns, EmptyMapHasNoColumns) {
    for (bool keepAll : {false, true}) {
        const ColumnSet set = findColumns(InkMap(300, 200), kMedH, keepAll);
        EXPECT_TRUE(set.cols.empty());
        EXPECT_EQ(set.main, 0);
    }
    EXPECT_TRUE(findColumns(InkMap(300, 200), 0, false).cols.empty());
}

TEST(FindColumns, ScrollModeCases) {
    // A bar's inked band reaches 6 columns beyond its ink on each side.
    struct Case {
        const char* what;
        InkMap map;
        std::vector<ColumnBand> cols;
    };
    const std::vector<Case> cases = {
        {"far apart stay two", bars({{100, 300}, {400, 600}}), {{94, 306}, {394, 606}}},
        {"word-space coincidence is closed", bars({{100, 300}, {320, 600}}), {{94, 606}}},
        {"narrow strip within 1.5 medH joins", bars({{100, 400}, {435, 445}}), {{94, 451}}},
        {"narrow strip within 3 medH is a strip",
         lines({{100, 400}, {460, 470}}),
         {{94, 406}, {454, 476, true}}},
        {"unbroken narrow bar within 3 medH (a sheet's edge, a seam) is dropped",
         bars({{100, 400}, {460, 470}}),
         {{94, 406}}},
        {"narrow strip far away is dropped", bars({{100, 400}, {500, 510}}), {{94, 406}}},
        {"wider strip far away is a column", bars({{100, 400}, {500, 520}}), {{94, 406}, {494, 526}}},
        {"equal distances join the left column",
         bars({{100, 300}, {330, 340}, {370, 600}}),
         {{94, 346}, {364, 606}}},
        {"narrow piece at the image side is dropped", bars({{0, 10}, {100, 400}}), {{94, 406}}},
        {"wide piece at the image side stays", bars({{0, 30}, {100, 400}}), {{0, 36}, {94, 406}}},
        {"no full column: the big candidates", bars({{100, 130}, {300, 310}}), {{94, 136}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findColumns(c.map, kMedH, false).cols, c.cols);
    }
}

TEST(FindColumns, NarrowWritingNearAColumnJoinsItWhereItsLinesContinue) {
    // Line starts set apart by a wide word gap: on the column's lines, and one word's thin stroke
    // reaches across the gap (too little ink to close it in the profile). They join the column.
    InkMap own = lines({{100, 400}, {460, 470}});
    fillRect(own, 400, 24, 460, 28);
    EXPECT_EQ(findColumns(own, kMedH, false).cols, (std::vector<ColumnBand>{{94, 476}}));
    // The same piece with a clean gap is a neighbour's edge: it stays apart, flagged as a strip.
    EXPECT_EQ(findColumns(lines({{100, 400}, {460, 470}}), kMedH, false).cols,
              (std::vector<ColumnBand>{{94, 406}, {454, 476, true}}));
    // Writing off the column's lines (half a pitch lower), even with ink across the gap, is no part of it.
    InkMap off = lines({{100, 400}});
    const InkMap piece = lines({{460, 470}}, 20);
    for (size_t i = 0; i < off.px.size(); ++i) off.px[i] |= piece.px[i];
    fillRect(off, 400, 24, 460, 28);
    EXPECT_EQ(findColumns(off, kMedH, false).cols, (std::vector<ColumnBand>{{94, 406}}));
}

TEST(FindColumns, KeepAllAndUnmeasuredHeightKeepEveryCandidate) {
    const InkMap m = bars({{100, 400}, {500, 510}});
    EXPECT_EQ(findColumns(m, kMedH, true).cols, (std::vector<ColumnBand>{{94, 406}, {494, 516}}));
    // Without a letter height: smoothing ±5 (0.006·800 rounded) and no filtering.
    EXPECT_EQ(findColumns(m, 0, false).cols, (std::vector<ColumnBand>{{95, 405}, {495, 515}}));
}

TEST(FindColumns, MainColumnIsWideAndCentral) {
    // Equal widths: the one nearer the middle wins; a much wider one off-centre wins over a narrow one.
    EXPECT_EQ(findColumns(bars({{100, 300}, {420, 620}}), kMedH, false).main, 1);
    EXPECT_EQ(findColumns(bars({{20, 360}, {400, 520}}), kMedH, false).main, 0);
}

TEST(TrimRuns, Cases) {
    struct Case {
        const char* what;
        std::vector<int32_t> prof;
        int minPix, gap;
        double minMass;
        IndexSpan want;
    };
    const std::vector<Case> cases = {
        {"nothing non-empty", {0, 0, 0, 0}, 1, 2, 3, {0, 3}},
        {"empty profile", {}, 1, 2, 3, {0, -1}},
        {"light end runs dropped", {1, 0, 0, 0, 5, 5, 5, 0, 0, 0, 1}, 1, 2, 3, {4, 6}},
        {"gap inside a run", {5, 0, 0, 5}, 1, 2, 6, {0, 3}},
        {"all lighter: last run", {5, 0, 0, 5}, 1, 1, 6, {3, 3}},
        {"entries under minPix are empty", {1, 1, 4, 4, 1}, 2, 0, 0, {2, 3}},
        {"light run between heavy ones stays", {5, 0, 0, 0, 1, 0, 0, 0, 5}, 1, 2, 3, {0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trimRuns(c.prof, c.minPix, c.gap, c.minMass), c.want);
    }
}

// Eight lines of letters over x 100..500, rows 100..400, on a 700 × 600 map.
InkMap textPage() {
    InkMap m(700, 600);
    synth::drawLines(m, 100, 500, 100, 8, 40, 20, 21);
    return m;
}

Box inkBounds(const InkMap& m) {
    Box b{m.w, m.h, 0, 0};
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            if (m.at(x, y))
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1), std::max(b.y1, y + 1)};
    return b;
}

TEST(TightBox, CutsSeamsEdgesAndDustButKeepsText) {
    const InkMap page = textPage();
    const Box text = inkBounds(page);
    ASSERT_EQ(text.y0, 100);
    ASSERT_EQ(text.y1, 400);

    struct Case {
        const char* what;
        Box extra;  // ink added to the page
        bool keepAll;
        Box want;
    };
    const std::vector<Case> cases = {
        {"clean text", {0, 0, 0, 0}, false, text},
        {"fold line beside the text", {text.x1 + 30, 100, text.x1 + 32, 400}, false, text},
        {"heavy block at the top edge", {150, 0, 450, 30}, false, text},
        {"heavy block apart but not at the edge", {150, 40, 450, 70}, false, {text.x0, 40, text.x1, 400}},
        {"thin band below", {150, 450, 450, 455}, false, text},
        {"dust far below", {300, 550, 303, 553}, false, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InkMap m = page;
        fillRect(m, c.extra.x0, c.extra.y0, c.extra.x1, c.extra.y1);
        EXPECT_EQ(tightBox(m, 50, 650, kMedH, c.keepAll), c.want);
    }
}

TEST(TightBox, LineBeginningsStayWhereAFoldWouldGo) {
    InkMap m = textPage();
    const Box text = inkBounds(m);
    // Separate small letters at the heights of the lines, set apart like a fold would be.
    for (int i = 0; i < 8; ++i) fillRect(m, text.x1 + 30, 100 + i * 40, text.x1 + 36, 112 + i * 40);
    EXPECT_EQ(tightBox(m, 50, 650, kMedH, false), (Box{text.x0, 100, text.x1 + 36, 400}));
    // Tefillin mode: faint whatever its shape, and too far from the text to count as a fragment of it.
    EXPECT_EQ(tightBox(m, 50, 650, kMedH, true), text);
    // A fragment next to the text is kept in that mode.
    InkMap near = textPage();
    fillRect(near, text.x1 + 14, 200, text.x1 + 20, 240);
    EXPECT_EQ(tightBox(near, 50, 650, kMedH, true), (Box{text.x0, 100, text.x1 + 20, 400}));
    EXPECT_EQ(tightBox(near, 50, 650, kMedH, false), text);
}

TEST(TightBox, EmptyBandIsTheWholeBand) {
    EXPECT_EQ(tightBox(InkMap(300, 200), 40, 120, kMedH, false), (Box{40, 0, 120, 200}));
    EXPECT_EQ(tightBox(InkMap(300, 200), 40, 120, 0, true), (Box{40, 0, 120, 200}));
    // A band reaching past the map is cut to it.
    EXPECT_EQ(tightBox(InkMap(300, 200), -40, 900, kMedH, false), (Box{0, 0, 300, 200}));
}

TEST(RenderedText, ColumnsAndTightBoxesOfAScrollPhoto) {
    // Two columns with pieces of the neighbouring columns cut by the photo's sides.
    fixtures::PhotoSpec ps;
    ps.columns = 2;
    ps.edgeColumns = true;
    const fixtures::TextMaps maps = fixtures::renderTextMaps(ps);
    const LetterMap letters = letterOnly(maps.ink, false);
    const ColumnSet set = findColumns(letters.bin, letters.medH, false);

    for (const fixtures::ColumnTruth& truth : maps.truth.columns) {
        if (truth.partial) continue;
        SCOPED_TRACE(truth.box.x0);
        const ColumnBand* band = nullptr;
        for (const ColumnBand& c : set.cols)
            if (c.x0 <= truth.box.x0 && c.x1 >= truth.box.x1) band = &c;
        ASSERT_NE(band, nullptr);
        EXPECT_FALSE(band->strip);
        const Box b = tightBox(letters.bin, band->x0, band->x1, letters.medH, false);
        const double tol = 0.5 * letters.medH;
        EXPECT_NEAR(b.x0, truth.box.x0, tol);
        EXPECT_NEAR(b.x1, truth.box.x1, tol);
        EXPECT_NEAR(b.y0, truth.box.y0, tol);
        EXPECT_NEAR(b.y1, truth.box.y1, tol);
    }
    // The main column is one of the full ones.
    const ColumnBand& main = set.cols.at(static_cast<size_t>(set.main));
    bool mainIsFull = false;
    for (const fixtures::ColumnTruth& truth : maps.truth.columns)
        mainIsFull |= !truth.partial && main.x0 <= truth.box.x0 && main.x1 >= truth.box.x1;
    EXPECT_TRUE(mainIsFull);
}

}  // namespace
}  // namespace velumo
