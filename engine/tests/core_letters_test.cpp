// Tests of the letter filter, seam removal and the text outline.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/letters.h"
#include "fixtures.h"

namespace velumo {
namespace {

void fillRect(InkMap& m, int x0, int y0, int x1, int y1, uint8_t v = 1) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) m.at(x, y) = v;
    }
}

// A letter: a ring with walls two pixels thick (w × h, 52 pixels at 7 × 10, fill 0.74).
void letter(InkMap& m, int x, int y, int w = 7, int h = 10) {
    fillRect(m, x, y, x + w, y + h);
    fillRect(m, x + 2, y + 2, x + w - 2, y + h - 2, 0);
}

// Lines of letters 10 high on a pitch of `pitch` rows, letters 7 wide every `step` columns.
void textBlock(InkMap& m, int x0, int y0, int lines, int perLine, int pitch = 20, int step = 12) {
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < perLine; ++j) letter(m, x0 + step * j, y0 + pitch * i);
    }
}

TEST(LetterOnly, TooFewLettersLeaveTheMapAsItIs) {
    InkMap m(300, 60, 0);
    for (int j = 0; j < 19; ++j) letter(m, 5 + 12 * j, 5);
    m.at(290, 50) = 1;  // a speck that filtering would drop
    const LetterMap few = letterOnly(m, false);
    EXPECT_EQ(few.bin, m);
    EXPECT_EQ(few.medH, 20);
    EXPECT_FALSE(few.measured);

    letter(m, 5, 30);  // the twentieth letter: now the map is filtered
    const LetterMap enough = letterOnly(m, false);
    EXPECT_EQ(enough.medH, 10);
    EXPECT_TRUE(enough.measured);
    EXPECT_EQ(enough.bin.at(290, 50), 0);
}

TEST(LetterOnly, DropsSpecksLinesBlotsAndDashes) {
    // With medH = 10: each pair is the shape just kept and the one just dropped by one rule.
    struct Shape {
        const char* name;
        int x, y, w, h;
        bool ladder;  // two rails joined by rungs (fill 0.67) instead of a solid block
        bool kept;
    };
    const std::vector<Shape> shapes = {
        {"speck of 6 pixels", 210, 10, 3, 2, false, true},
        {"line 14 long, 3 high", 210, 30, 14, 3, false, true},
        {"line 15 long, 3 high", 210, 50, 15, 3, false, false},
        {"dash 8 × 1", 210, 70, 8, 1, false, false},
        {"bar 2 × 8", 210, 90, 2, 8, false, true},
        {"blot 8 × 8", 240, 10, 8, 8, false, true},
        {"blot 9 × 9", 240, 30, 9, 9, false, false},
        {"tall 35", 240, 60, 4, 35, true, true},
        {"tall 36", 250, 60, 4, 36, true, false},
    };
    InkMap in(270, 140, 0), want(270, 140, 0);
    textBlock(in, 10, 10, 6, 15);
    textBlock(want, 10, 10, 6, 15);
    auto draw = [](InkMap& m, const Shape& s) {
        fillRect(m, s.x, s.y, s.x + s.w, s.y + s.h);
        if (s.ladder) {
            for (int y = s.y; y < s.y + s.h; ++y) {
                if ((y - s.y) % 3) fillRect(m, s.x + 1, y, s.x + s.w - 1, y + 1, 0);
            }
        }
    };
    for (const Shape& s : shapes) {
        draw(in, s);
        if (s.kept) draw(want, s);
    }
    // Five pixels: the speck rule alone drops it.
    fillRect(in, 210, 120, 213, 121);
    fillRect(in, 210, 121, 212, 122);

    const LetterMap got = letterOnly(in, true);
    EXPECT_EQ(got.medH, 10);
    for (const Shape& s : shapes) EXPECT_EQ(got.bin.at(s.x, s.y), s.kept ? 1 : 0) << s.name;
    EXPECT_EQ(got.bin.at(210, 120), 0) << "speck of 5 pixels";
    EXPECT_EQ(got.bin, want);
}

// A hair line (one pixel a row, a column further halfway down: a sheet's wavy edge on a dark cloth) is no
// letter beside letters 14 px high, whose strokes are two pixels thick, while a bar as long and two pixels
// thick is; beside letters 10 px high, which may be drawn in single pixels, the hair stays.
TEST(LetterOnly, HairLinesGoBesideLettersOfThickStrokes) {
    for (int letterH : {14, 10}) {
        SCOPED_TRACE(letterH);
        InkMap m(300, 180, 0);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 15; ++j) letter(m, 10 + 12 * j, 10 + 25 * i, 7, letterH);
        const int len = letterH - 4;  // shorter than a blot
        fillRect(m, 250, 20, 251, 20 + len / 2);
        fillRect(m, 251, 20 + len / 2, 252, 20 + len);
        fillRect(m, 270, 20, 272, 20 + len);
        const LetterMap got = letterOnly(m, true);
        EXPECT_EQ(got.medH, letterH);
        EXPECT_EQ(got.bin.at(250, 20), letterH < 12 ? 1 : 0) << "hair";
        EXPECT_EQ(got.bin.at(270, 20), 1) << "bar";
    }
}

// Six lines of letters with a seam at column 100 through every gap between lines, plus a letter
// 16 wide astride the seam and a short bar lying on it.
InkMap seamPage(int seamW = 1) {
    InkMap m(200, 140, 0);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 15; ++j) {
            if (j != 7) letter(m, 10 + 12 * j, 10 + 20 * i);
        }
    }
    for (int y0 : {0, 20, 40, 60, 80, 100, 120}) fillRect(m, 100, y0 + 1, 100 + seamW, y0 + 9);
    letter(m, 90, 50, 16, 10);
    fillRect(m, 99, 90, 102, 96);
    return m;
}

TEST(RemoveLines, ClearsPiecesLyingMostlyOnTheSeam) {
    InkMap m = seamPage();
    InkMap want = m;
    for (int y0 : {0, 20, 40, 60, 80, 100, 120}) fillRect(want, 100, y0 + 1, 101, y0 + 9, 0);
    fillRect(want, 99, 90, 102, 96, 0);
    removeLines(m, 10);
    EXPECT_EQ(m, want);  // the wide letter, 32 % on the seam's columns, stays whole
}

TEST(RemoveLines, LeavesTheMapWhenStatisticsOrSeamsDoNotHold) {
    struct Case {
        const char* name;
        int seamW, medH;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"seam run 8 columns wide", 6, 10, true},
        {"seam run 9 columns wide is text", 7, 10, false},
        {"80 gap rows are enough for medH 13", 1, 13, true},
        {"but not for medH 14", 1, 14, false},
    };
    for (const Case& c : cases) {
        const InkMap before = seamPage(c.seamW);
        InkMap m = before;
        removeLines(m, c.medH);
        EXPECT_EQ(m != before, c.changed) << c.name;
    }
}

TEST(RemoveLines, NeedsTenInkedRows) {
    for (int seamRows : {6, 7}) {
        InkMap m(20, 40, 0);
        fillRect(m, 0, 0, 20, 3);
        fillRect(m, 10, 4, 11, 4 + seamRows);
        InkMap want = m;
        if (seamRows == 7) fillRect(want, 10, 4, 11, 11, 0);
        removeLines(m, 5);
        EXPECT_EQ(m, want) << 3 + seamRows << " inked rows";
    }
}

TEST(LetterOnly, RemovesSeamsUnlessNoLines) {
    const InkMap m = seamPage(2);  // pieces 2 wide pass the letter filter; 1 wide would be dashes
    EXPECT_EQ(letterOnly(m, false).bin.at(100, 25), 0);
    EXPECT_EQ(letterOnly(m, true).bin.at(100, 25), 1);
}

TEST(TextMask, OutlineCoversTheTextAndNearSmallElements) {
    // 33 letters a line: the margin, round(0.04 · 327) + 4 = 17, exceeds the closing radii (16, 12),
    // so the closed mass ends at the text and the reach of small elements shows.
    InkMap m(440, 260, 0);
    textBlock(m, 60, 60, 6, 33, 18, 10);
    fillRect(m, 100, 52, 103, 55);    // a tag 5 rows above the first line: within reach (8 down)
    fillRect(m, 200, 46, 203, 49);    // one 11 rows above: beyond reach
    fillRect(m, 391, 100, 394, 103);  // a dot 4 columns right of the text: beyond reach (3 across)
    const auto t = textMask(m, Box{60, 60, 387, 160});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->medH, 10);
    EXPECT_EQ(t->box, (Box{60, 52, 387, 160}));
    EXPECT_EQ(t->mask.x, 43);
    EXPECT_EQ(t->mask.y, 43);
    EXPECT_EQ(t->mask.data.w, 361);
    EXPECT_EQ(t->mask.data.h, 134);
    for (int y = 60; y < 160; ++y) {
        for (int x = 60; x < 387; ++x) {
            if (m.at(x, y)) {
                ASSERT_EQ(t->mask.data.at(x - 43, y - 43), 1) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(t->mask.data.at(101 - 43, 53 - 43), 1);
    EXPECT_EQ(t->mask.data.at(392 - 43, 101 - 43), 0);
    EXPECT_EQ(t->mask.data.at(59 - 43, 100 - 43), 0);
}

TEST(TextMask, StainsAndFoldsDoNotWidenTheOutline) {
    InkMap m(300, 260, 0);
    textBlock(m, 60, 60, 6, 15, 18, 10);
    fillRect(m, 215, 180, 245, 210);  // a solid stain inside the given box
    fillRect(m, 40, 45, 42, 240);     // a fold down the left
    const auto t = textMask(m, Box{30, 40, 260, 230});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->box, (Box{60, 60, 207, 160}));
}

TEST(TextMask, NothingWithTooFewLetters) {
    struct Case {
        const char* name;
        int letters, blots;
        bool found;
    };
    const std::vector<Case> cases = {
        {"four letters", 4, 0, false},
        {"five letters", 5, 0, true},
        {"four letters and two blots", 4, 2, false},
        {"five letters and two blots", 5, 2, true},
    };
    for (const Case& c : cases) {
        InkMap m(200, 100, 0);
        for (int j = 0; j < c.letters; ++j) letter(m, 40 + 12 * j, 40);
        for (int j = 0; j < c.blots; ++j) fillRect(m, 40 + 20 * j, 60, 54 + 20 * j, 74);
        EXPECT_EQ(textMask(m, Box{30, 30, 170, 80}).has_value(), c.found) << c.name;
    }
}

TEST(TextMask, CentreOnTheBoxEdgeCountsAsInside) {
    InkMap m(200, 100, 0);
    for (int j = 0; j < 5; ++j) letter(m, 40 + 12 * j, 40);  // centres at x 43 … 91
    EXPECT_TRUE(textMask(m, Box{40, 40, 91, 50}).has_value());
    EXPECT_FALSE(textMask(m, Box{40, 40, 90, 50}).has_value());
    EXPECT_TRUE(textMask(m, Box{43, 40, 100, 50}).has_value());
    EXPECT_FALSE(textMask(m, Box{44, 40, 100, 50}).has_value());
}

TEST(TextMask, BoxAtTheCornerCutsTheRegion) {
    InkMap m(120, 90, 0);
    textBlock(m, 2, 1, 3, 6, 18, 10);
    const auto t = textMask(m, Box{2, 1, 59, 47});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->mask.x, 0);
    EXPECT_EQ(t->mask.y, 0);
    // Margin round(0.04 · 57) + 4 = 6: only the right and bottom sides get all of it.
    EXPECT_EQ(t->mask.data.w, 65);
    EXPECT_EQ(t->mask.data.h, 53);
    EXPECT_EQ(t->box, (Box{2, 1, 59, 47}));
}

// Letters of ink at `core` with a rim at `rim`, and specks cut from a grey field at 124..`field`: the specks
// go, every letter stays, and a lighter piece of real ink (a crown) stays with them. Faded letters alone
// keep their contrast to the limit and stay; where the ink spans too few levels nothing is told apart.
TEST(ClearFaint, ShadowSpecksGoLettersOfAnyInkStay) {
    struct Case {
        const char* what;
        uint8_t core, rim;
        bool specks;
        int leftAfter;  // ink pixels kept
    };
    const int letterPx = 10 * 52, crownPx = 9, speckPx = 12 * 9;
    for (const Case& c : {Case{"shadow below dark letters", 40, 110, true, letterPx + crownPx},
                          Case{"dark letters alone", 40, 110, false, letterPx + crownPx},
                          Case{"faded letters", 140, 168, false, letterPx + crownPx},
                          Case{"too little contrast", 150, 160, true, letterPx + crownPx + speckPx}}) {
        SCOPED_TRACE(c.what);
        InkMap m(160, 80);
        GrayMap g(160, 80, 200);
        for (int j = 0; j < 10; ++j) letter(m, 10 + 14 * j, 10);
        fillRect(m, 60, 4, 63, 7);  // a crown's piece apart from its letter, lighter than the letters' cores
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                if (m.at(x, y)) g.at(x, y) = x % 7 == 0 ? c.rim : c.core;
        for (int y = 4; y < 7; ++y)
            for (int x = 60; x < 63; ++x) g.at(x, y) = static_cast<uint8_t>((c.core + c.rim) / 2);
        if (c.specks)
            for (int k = 0; k < 12; ++k) {
                fillRect(m, 5 + 12 * k, 40 + k % 3 * 6, 8 + 12 * k, 43 + k % 3 * 6);
                for (int y = 40 + k % 3 * 6; y < 43 + k % 3 * 6; ++y)
                    for (int x = 5 + 12 * k; x < 8 + 12 * k; ++x)
                        g.at(x, y) = static_cast<uint8_t>(std::max<int>(c.rim, 124 + (x + y) % 6));
            }
        clearFaint(m, g, Box{0, 0, 160, 80});
        int left = 0;
        for (uint8_t v : m.px) left += v;
        EXPECT_EQ(left, c.leftAfter);
        EXPECT_EQ(m.at(11, 11), 1);  // a letter's wall
    }
}

TEST(LetterOnly, RenderedTextGivesItsLetterHeightAndOutline) {
    fixtures::PhotoSpec ps;  // 1400 × 1050, one column of 42 lines
    const fixtures::TextMaps maps = fixtures::renderTextMaps(ps);
    const LetterMap letters = letterOnly(maps.ink, false);
    EXPECT_NEAR(letters.medH, maps.truth.letterH, 1.5);

    const fixtures::Rect col = maps.truth.columns.at(0).box;
    const Box box{static_cast<int>(col.x0), static_cast<int>(col.y0), static_cast<int>(std::ceil(col.x1)),
                  static_cast<int>(std::ceil(col.y1))};
    const auto t = textMask(maps.ink, box);
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(t->box.x0, box.x0, 2);
    EXPECT_NEAR(t->box.y0, box.y0, 2);
    EXPECT_NEAR(t->box.x1, box.x1, 2);
    EXPECT_NEAR(t->box.y1, box.y1, 2);
}

}  // namespace
}  // namespace velumo
