// The analysis driver end to end on rendered parchment photos with known truth, and the column choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "core/letters.h"
#include "core/lines.h"
#include "fixtures.h"
#include "page/analyse.h"
#include "page/image.h"
#include "page/records_json.h"
#include "page_synth.h"

namespace velumo {
namespace {

using synth::rgbaOf;

struct PhotoCase {
    const char* name;
    const char* type;
    uint64_t seed;
    int q;
    double angle;
    int columns;
};

class AnalyseRendered : public testing::TestWithParam<PhotoCase> {};

// Rotation and skew found, every column found with a box that holds its ink and little else, lines
// counted right.
TEST_P(AnalyseRendered, FindsTurnColumnsBoxesAndLines) {
    const PhotoCase& pc = GetParam();
    fixtures::PhotoSpec sp;
    sp.seed = pc.seed;
    sp.q = pc.q;
    sp.angle = pc.angle;
    sp.columns = pc.columns;
    const std::string type = pc.type;
    if (type == "mezuza") {
        sp.text.lines = 22;
        sp.text.widthLetters = 12;
    }
    const fixtures::Photo ph = fixtures::renderPhoto(sp);
    AnalysisSettings st;
    st.docType = type;
    const Analysis a = analysePhoto(rgbaOf(ph.image), st);
    const fixtures::Truth& t = ph.truth;

    EXPECT_EQ(a.q, t.q);
    EXPECT_NEAR(a.angle, t.angle, 0.35);
    EXPECT_FALSE(a.turnDoubt);
    EXPECT_EQ(a.W0, ph.image.w);
    EXPECT_EQ(a.W, rotSize(a.W0, a.H0, a.totAng()).w);
    EXPECT_TRUE(a.found);
    EXPECT_NEAR(a.letterH, t.letterH, t.letterH * 0.25);
    ASSERT_EQ(a.ncols(), static_cast<int>(t.columns.size()));
    // The box edges sit on pixels at or below the ink limit; anti-aliased tips and the thin legs of
    // some letters (the leg of a qof) are lighter than that and may reach a little further.
    const double tol = t.letterH * 0.65;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& tb = t.columns[i].box;
        const FBox& b = a.cols[i].box;
        // All the ink: the truth box lies inside (up to the tips) …
        EXPECT_LE(b.x0, tb.x0 + tol);
        EXPECT_LE(b.y0, tb.y0 + tol);
        EXPECT_GE(b.x1, tb.x1 - tol);
        EXPECT_GE(b.y1, tb.y1 - tol);
        // … and little else.
        EXPECT_GE(b.x0, tb.x0 - t.letterH);
        EXPECT_GE(b.y0, tb.y0 - t.letterH);
        EXPECT_LE(b.x1, tb.x1 + t.letterH);
        EXPECT_LE(b.y1, tb.y1 + t.letterH);
        ASSERT_TRUE(a.cols[i].lines.has_value());
        EXPECT_EQ(*a.cols[i].lines, t.columns[i].lines);
        EXPECT_NEAR(a.cols[i].pitch.value_or(0), t.pitch, t.pitch * 0.05);
        EXPECT_FALSE(a.cols[i].partial);
        EXPECT_FALSE(a.cols[i].cut);
        ASSERT_TRUE(a.cols[i].autoBox.has_value());
        EXPECT_EQ(*a.cols[i].autoBox, b);
    }
    EXPECT_LE(a.thumbnail.h, 64);
    EXPECT_GT(a.thumbnail.w, 0);
    EXPECT_EQ(a.fp.substr(0, a.fp.find(':')), std::to_string(a.W0) + "x" + std::to_string(a.H0));
    // The record survives its JSON form (the thumbnail travels apart).
    Analysis back = analysisFromJson(json::parse(json::dump(toJson(a))));
    back.thumbnail = a.thumbnail;
    EXPECT_EQ(back, a);
}

INSTANTIATE_TEST_SUITE_P(Photos, AnalyseRendered,
                         testing::Values(PhotoCase{"scrollSkewed", "scroll", 1, 0, 1.5, 1},
                                         PhotoCase{"scrollThreeColumns", "scroll", 2, 0, -2.0, 3},
                                         PhotoCase{"scrollSideways", "scroll", 3, 1, 0.8, 1},
                                         PhotoCase{"mezuzaUpsideDown", "mezuza", 8, 2, 1.5, 1},
                                         PhotoCase{"scrollUpsideDown", "scroll", 4, 2, -1.2, 2},
                                         PhotoCase{"scrollUpsideDownSideways", "scroll", 5, 3, 0.6, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A half turn is read from the letters on every kind of page; a strip of four lines of large crowned
// letters, whose line tops are ragged, keeps the turn it has.
TEST(AnalysePhoto, HalfTurnsOfTefillinStrips) {
    for (int q : {0, 2}) {
        SCOPED_TRACE(q);
        fixtures::PhotoSpec sp;
        sp.seed = 6;
        sp.q = q;
        sp.angle = 1.0;
        sp.text.lines = 4;
        const fixtures::Photo ph = fixtures::renderPhoto(sp);
        AnalysisSettings st;
        st.docType = "tefillin";
        EXPECT_EQ(analysePhoto(rgbaOf(ph.image), st).q, q);
    }
}

// A head strip photographed sideways on cloth, from afar, in a wide photo: the first reduction merges its
// letters into too few pieces to measure, so it is measured at full size. There the strip is under a
// hundredth of the frame and mostly edge (the cloth in its margin must not set the ink limit), and its
// letters break into strokes whose roofs read as a fraction of their height across the lines: the box once
// held a few words of it. The whole strip is found with its lines; the same photo without writing, none.
TEST(AnalysePhoto, SmallSidewaysStripsAreMeasuredLarger) {
    struct Case {
        uint64_t seed;
        int w, h;
        double angle;
        double letterH;  // 0: fitted to the strip
    };
    for (const Case& c : {Case{116, 4000, 1800, 0.81, 0}, Case{2, 2800, 1260, 0.8, 9}})
        for (bool blank : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (blank ? " blank" : " written"));
            fixtures::PhotoSpec sp;
            sp.seed = c.seed;
            sp.w = c.w;
            sp.h = c.h;
            sp.q = 1;
            sp.angle = c.angle;
            fixtures::setTefillinLayout(sp.text, 4);
            sp.text.letterH = c.letterH;
            sp.parsha = "Y";
            sp.surround = fixtures::Surround::Cloth;
            sp.blank = blank;
            const fixtures::Photo ph = fixtures::renderPhoto(sp);
            AnalysisSettings st;
            st.docType = "tefillin";
            st.whiten = true;  // as tefillin are cropped by default: the box follows the text's shape
            const Analysis a = analysePhoto(rgbaOf(ph.image), st);
            EXPECT_EQ(a.found, !blank);
            if (blank) continue;
            EXPECT_EQ(a.q % 2, 1);
            EXPECT_NEAR(a.angle, sp.angle, 0.1);
            ASSERT_EQ(a.ncols(), 1);
            const fixtures::Rect& tb = ph.truth.columns[0].box;
            const FBox& b = a.cols[0].box;
            // The whole strip's text (up to anti-aliased tips), and little else: the strip's edge runs within
            // two letter heights of its first and last lines.
            const double tips = 0.65 * ph.truth.letterH, more = 2 * ph.truth.letterH;
            EXPECT_LE(b.x0, tb.x0 + tips);
            EXPECT_LE(b.y0, tb.y0 + tips);
            EXPECT_GE(b.x1, tb.x1 - tips);
            EXPECT_GE(b.y1, tb.y1 - tips);
            EXPECT_GE(b.x0, tb.x0 - more);
            EXPECT_GE(b.y0, tb.y0 - more);
            EXPECT_LE(b.x1, tb.x1 + more);
            EXPECT_LE(b.y1, tb.y1 + more);
            EXPECT_EQ(a.cols[0].lines, 4);
        }
}

// Faded letters break into pieces whose median height is a third of the letters', so the half turn of a
// sideways mezuza was read from lines that looked too tall to vote; it now comes out right and sure,
// beside a less faded one that was right before. (Specks without lines stay in doubt: NoLinesNoSureTurn.)
TEST(AnalysePhoto, FadedSidewaysMezuzotKeepTheirHalfTurn) {
    struct Case {
        uint64_t seed;
        int q;
        double fade, angle;
    };
    for (const Case& c :
         {Case{2002, 3, 0.64, -1.53}, Case{2014, 3, 0.68, 1.29}, Case{2004, 1, 0.58, -1.06}}) {
        SCOPED_TRACE(c.seed);
        fixtures::PhotoSpec sp;
        sp.seed = c.seed;
        sp.w = 1800;
        sp.h = 2400;
        sp.q = c.q;
        sp.angle = c.angle;
        sp.fade = c.fade;
        sp.text.lines = 22;
        sp.text.widthLetters = 26;
        sp.text.pitchLetters = 1.6;
        sp.surround = fixtures::Surround::Cloth;
        AnalysisSettings st;
        st.docType = "mezuza";
        const Analysis a = analysePhoto(rgbaOf(fixtures::renderPhoto(sp).image), st);
        EXPECT_EQ(a.q, c.q);
        EXPECT_FALSE(a.turnDoubt);
    }
}

// Lines bent by a letter height blur the row profile that tells upright from sideways, and a sheet
// turned about 49° lies past the diagonal, where the letters' neighbour directions are several degrees
// off; a portrait photo of one column of large letters has its neighbours' edges at its sides. Each
// finds its quarter, beside pages that must keep theirs; bent lines keep the skew of their bending, so
// only their quarter is compared. Where bent lines still hide the quarter, the turn is left in doubt.
TEST(AnalysePhoto, BentSidewaysLinesTurnsPastTheDiagonalAndPortraitColumns) {
    struct Case {
        const char* type;
        uint64_t seed;
        int q;
        double angle, curve;
        bool portrait = false;
        bool mayDoubt = false;  // right, or wrong but in doubt
    };
    for (const Case& c :
         {Case{"scroll", 8, 3, 0.0, 1.0}, Case{"scroll", 40, 1, 0.3, 0.8, false, true},
          Case{"scroll", 8, 0, 0.0, 1.0}, Case{"mezuza", 241, 1, -41, 0}, Case{"mezuza", 244, 0, 40, 0},
          Case{"scroll", 201, 0, 0.4, 0, true}, Case{"scroll", 202, 3, 0.4, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.seed << " " << c.q << " " << c.angle);
        fixtures::PhotoSpec sp;
        sp.seed = c.seed;
        sp.q = c.q;
        sp.angle = c.angle;
        sp.curve = c.curve;
        if (std::string(c.type) == "mezuza") {
            sp.text.lines = 22;
            sp.text.widthLetters = 26;
            sp.text.pitchLetters = 1.6;
        } else if (c.portrait) {
            sp.w = 1500;
            sp.h = 2000;
            sp.text.letterH = 24;
            sp.edgeColumns = true;
            sp.seam = true;
        } else {
            sp.columns = 2;
        }
        const fixtures::Photo ph = fixtures::renderPhoto(sp);
        AnalysisSettings st;
        st.docType = c.type;
        const Analysis a = analysePhoto(rgbaOf(ph.image), st);
        double d = std::fmod(a.totAng() - ph.truth.total + 720, 360.0);
        d = std::min(d, 360 - d);
        const bool right = d < (c.curve > 0 ? 45 : 1.5);
        if (c.mayDoubt) {
            EXPECT_TRUE(right || a.turnDoubt) << d;
        } else {
            EXPECT_TRUE(right) << d;
            EXPECT_FALSE(a.turnDoubt);
        }
    }
}

// Lines bent by about a letter height, with a twist to one side, pull the lines' profile by up to
// 1.5°, on a sideways photo by 3° and more; a scroll's skew is its main column's, whose sides stay
// straight, so the bulged page comes out at its own angle and its column box as narrow as the column. The
// same pages unbent keep their right answers.
TEST(AnalysePhoto, BulgedScrollsTakeTheirColumnsAngle) {
    struct Case {
        uint64_t seed;
        int columns, q;
        double angle, curve;
        int w = 1400, h = 1050;
    };
    for (const Case& c :
         {Case{7, 2, 0, -1.4, 1.0}, Case{39, 1, 0, -0.65, 1.0}, Case{8, 2, 3, 0.6, 0.9},
          Case{258, 2, 3, 1.52, 0.85, 2400, 1800}, Case{7, 2, 0, -1.4, 0}, Case{39, 1, 0, -0.65, 0}}) {
        SCOPED_TRACE(testing::Message() << c.seed << " " << c.angle << " " << c.curve);
        fixtures::PhotoSpec sp;
        sp.seed = c.seed;
        sp.w = c.w;
        sp.h = c.h;
        sp.columns = c.columns;
        sp.q = c.q;
        sp.angle = c.angle;
        sp.curve = c.curve;
        const fixtures::Photo ph = fixtures::renderPhoto(sp);
        AnalysisSettings st;
        st.docType = "scroll";
        const Analysis a = analysePhoto(rgbaOf(ph.image), st);
        const fixtures::Truth& t = ph.truth;
        EXPECT_EQ(a.q, t.q);
        EXPECT_NEAR(a.angle, t.angle, 0.1);
        ASSERT_EQ(a.ncols(), c.columns);
        for (int i = 0; i < c.columns; ++i) {
            SCOPED_TRACE(i);
            const auto& tb = t.columns[static_cast<size_t>(i)].box;
            const FBox& b = a.cols[static_cast<size_t>(i)].box;
            EXPECT_NEAR(b.x1 - b.x0, tb.x1 - tb.x0, t.letterH);
        }
    }
}

// A lamed on the first line rises a letter height above it, its thin ascender lighter than the ink limit a
// dark cloth around the sheet holds down, and carries its head and crown on top: the box grows to the whole
// letter (it once stopped halfway up the ascender, crowned or not), and no further than the letter.
TEST(AnalysePhoto, FirstLineAscendersStayWhole) {
    for (bool crowns : {true, false}) {
        SCOPED_TRACE(crowns);
        fixtures::PhotoSpec sp;
        sp.seed = 294;
        sp.w = 1500;
        sp.h = 2000;
        sp.angle = -0.36;
        sp.surround = fixtures::Surround::Cloth;
        sp.seam = true;
        sp.text.tagin = crowns;
        const fixtures::Photo ph = fixtures::renderPhoto(sp);
        AnalysisSettings st;
        st.docType = "scroll";
        const Analysis a = analysePhoto(rgbaOf(ph.image), st);
        ASSERT_EQ(a.ncols(), 1);
        const double top = a.cols[0].box.y0, truthTop = ph.truth.columns[0].box.y0;
        EXPECT_LE(top, truthTop + 1);
        EXPECT_GE(top, truthTop - ph.truth.letterH / 2);
    }
}

// Scroll columns on a dark cloth: the sheet's wavy edge beside a column, kept as letters, drew its box out
// to the edge (48 and 55 px beyond the text), and a faint glyph below the last line lay under the ink limit
// the cloth set. Each crop now holds its column's ink and no more than a few pixels beyond it.
TEST(AnalysePhoto, ColumnsOnAClothAreCutTightWithTheirFaintTails) {
    struct Case {
        uint64_t seed;
        int columns;
        double angle, curve;
    };
    for (const Case& c : {Case{225, 1, 0.53, 0}, Case{242, 3, 2.44, 0.27}}) {
        SCOPED_TRACE(c.seed);
        fixtures::PhotoSpec sp;
        sp.seed = c.seed;
        sp.w = 2000;
        sp.h = 1500;
        fixtures::setDocumentLayout(sp.text, "scroll");
        sp.columns = c.columns;
        sp.angle = c.angle;
        sp.curve = c.curve;
        sp.surround = fixtures::Surround::Cloth;
        const fixtures::Photo ph = fixtures::renderPhoto(sp);
        AnalysisSettings st;
        st.docType = "scroll";
        const Analysis a = analysePhoto(rgbaOf(ph.image), st);
        ASSERT_EQ(a.ncols(), c.columns);
        for (int i = 0; i < c.columns; ++i) {
            const FBox& b = a.cols[static_cast<size_t>(i)].box;
            const fixtures::Rect& t = ph.truth.columns.at(static_cast<size_t>(i)).box;
            SCOPED_TRACE(i);
            // The ink lies within the crop's margin of 3 px.
            EXPECT_LE(b.x0, t.x0 + 3);
            EXPECT_LE(b.y0, t.y0 + 3);
            EXPECT_GE(b.x1, t.x1 - 3);
            EXPECT_GE(b.y1, t.y1 - 3);
            EXPECT_GE(b.x0, t.x0 - 4);
            EXPECT_GE(b.y0, t.y0 - 4);
            EXPECT_LE(b.x1, t.x1 + 4);
            EXPECT_LE(b.y1, t.y1 + 4);
        }
    }
}

// Specks without lines give no sure turn: found or not, the turn is reported in doubt. A turn given by
// the user is never in doubt.
TEST(AnalysePhoto, NoLinesNoSureTurn) {
    Rgba specks(900, 700);
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> px(0, 899), py(0, 699);
    for (size_t i = 0; i < specks.px.size(); ++i) specks.px[i] = i % 4 == 3 ? 255 : 225;
    for (int k = 0; k < 900; ++k) {
        const int x0 = px(rng), y0 = py(rng) % 690;
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < std::min(900, x0 + 8); ++x)
                for (int ch = 0; ch < 3; ++ch) specks.px[(static_cast<size_t>(y) * 900 + x) * 4 + ch] = 30;
    }
    AnalysisSettings st;
    st.docType = "mezuza";
    EXPECT_TRUE(analysePhoto(specks, st).turnDoubt);
    st.angle = 0;
    EXPECT_FALSE(analysePhoto(specks, st).turnDoubt);
}

TEST(AnalysePhoto, GivenAngleIsKeptAndTheFrameFollowsIt) {
    fixtures::PhotoSpec sp;
    sp.seed = 21;
    sp.angle = 1.0;
    const fixtures::Photo ph = fixtures::renderPhoto(sp);
    AnalysisSettings st;
    st.q = 1;
    st.angle = -0.4;
    const Analysis a = analysePhoto(rgbaOf(ph.image), st);
    EXPECT_EQ(a.q, 1);
    EXPECT_DOUBLE_EQ(a.angle, -0.4);
    EXPECT_EQ((Size2{a.W, a.H}), rotSize(ph.image.w, ph.image.h, 89.6));
}

// Refuse case: a clean sheet gives no text and one column over the whole frame.
TEST(AnalysePhoto, EmptySheetAndNoiseFindNoText) {
    Rgba sheet(900, 700);
    std::mt19937 rng(5);
    std::normal_distribution<double> grain(0, 4);
    for (size_t i = 0; i < sheet.px.size(); i += 4) {
        const double v = grain(rng);
        sheet.px[i] = static_cast<uint8_t>(226 + v);
        sheet.px[i + 1] = static_cast<uint8_t>(212 + v);
        sheet.px[i + 2] = static_cast<uint8_t>(180 + v);
        sheet.px[i + 3] = 255;
    }
    for (const char* type : {"scroll", "tefillin"}) {
        SCOPED_TRACE(type);
        AnalysisSettings st;
        st.docType = type;
        st.angle = 0;  // nothing to turn by
        const Analysis a = analysePhoto(sheet, st);
        EXPECT_FALSE(a.found);
        ASSERT_EQ(a.ncols(), 1);
        EXPECT_EQ(a.cols[0].box, (FBox{0, 0, 900, 700}));
        EXPECT_FALSE(a.cols[0].lines.has_value());
        EXPECT_FALSE(a.cols[0].pitch.has_value());
        EXPECT_FALSE(a.cols[0].autoBox.has_value());
        EXPECT_FALSE(a.mask.has_value());
    }
    EXPECT_THROW(analysePhoto(Rgba{}, AnalysisSettings{}), std::invalid_argument);
}

// A photographed sheet without writing, with stains and the table around it, gives no text; the same
// photo with writing on the sheet is found.
TEST(AnalysePhoto, BlankSheetWithStainsFindsNoTextButWritingIsFound) {
    for (bool blank : {true, false}) {
        fixtures::PhotoSpec sp;
        sp.seed = 30;
        sp.w = 900;
        sp.h = 1200;
        sp.text.lines = 22;
        sp.stains = 6;
        sp.blank = blank;
        const Rgba photo = rgbaOf(fixtures::renderPhoto(sp).image);
        for (const char* type : {"scroll", "mezuza"}) {
            SCOPED_TRACE(testing::Message() << type << (blank ? " blank" : " written"));
            AnalysisSettings st;
            st.docType = type;
            const Analysis a = analysePhoto(photo, st);
            EXPECT_EQ(a.found, !blank);
            if (blank) {
                EXPECT_EQ(a.cols[0].box, (FBox{0, 0, static_cast<double>(a.W), static_cast<double>(a.H)}));
            }
        }
    }
}

// Ink that kept a third of its contrast, on a sheet amid a dark cloth or a table, is found with every
// line (the table or cloth in the sheet mask's margin once set the ink limit below the faded letters);
// the same sheet without writing is still blank.
TEST(AnalysePhoto, FadedInkIsFoundAndABlankSheetIsNot) {
    struct Case {
        const char* what;
        fixtures::Surround surround;
        bool blank;
    };
    for (const Case& c : {Case{"faded on cloth", fixtures::Surround::Cloth, false},
                          Case{"faded on a table", fixtures::Surround::Table, false},
                          Case{"blank on a table", fixtures::Surround::Table, true}}) {
        SCOPED_TRACE(c.what);
        fixtures::PhotoSpec sp;
        sp.seed = 27;
        sp.w = 900;
        sp.h = 1200;
        sp.text.lines = 22;
        sp.text.widthLetters = 12;
        sp.surround = c.surround;
        sp.fade = 0.65;
        sp.blank = c.blank;
        AnalysisSettings st;
        st.docType = "mezuza";
        st.angle = 0;
        const Analysis a = analysePhoto(rgbaOf(fixtures::renderPhoto(sp).image), st);
        EXPECT_EQ(a.found, !c.blank);
        if (!c.blank) {
            EXPECT_EQ(a.cols[0].lines, 22);
        }
    }
}

// A strip on a white lid casts a grey shadow below and beside it, which the ink limit cuts into
// letter-sized specks: they once counted as two lines more and drew the box into the shadow. The strip's
// box and count are its writing's; faded ink on the same lid is no shadow and keeps every line.
TEST(AnalysePhoto, AStripsShadowOnAWhiteLidIsNoText) {
    for (double fade : {0.0, 0.5}) {
        SCOPED_TRACE(fade);
        fixtures::PhotoSpec sp;
        sp.seed = 22;
        sp.w = 1300;
        sp.h = 330;
        fixtures::setTefillinLayout(sp.text, 4);
        sp.text.letterH = 14;
        sp.parsha = "S";
        sp.surround = fixtures::Surround::White;
        sp.fade = fade;
        AnalysisSettings st;
        st.docType = "tefillin";
        st.angle = 0;
        const fixtures::Photo ph = fixtures::renderPhoto(sp);
        const Analysis a = analysePhoto(rgbaOf(ph.image), st);
        const fixtures::Rect& t = ph.truth.columns.at(0).box;
        EXPECT_EQ(a.cols[0].lines, 4);
        EXPECT_NEAR(a.cols[0].box.x1, t.x1, sp.text.letterH / 2);
        EXPECT_NEAR(a.cols[0].box.y1, t.y1, sp.text.letterH / 2);
    }
}

// A blank sheet on a cloth: its stain and wavy edge once made a block of a handful of pieces, found as
// text without a line count. It has no writing; the same sheet written on keeps its block and lines.
TEST(AnalysePhoto, ABlankSheetOnClothIsNoBlock) {
    for (bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank" : "written");
        fixtures::PhotoSpec sp;
        sp.seed = 94;
        sp.w = 900;
        sp.h = 1200;
        sp.q = 1;
        sp.text.lines = 22;
        sp.text.widthLetters = 26;
        sp.text.pitchLetters = 1.6;
        sp.surround = fixtures::Surround::Cloth;
        sp.blank = blank;
        AnalysisSettings st;
        st.docType = "mezuza";
        const Analysis a = analysePhoto(rgbaOf(fixtures::renderPhoto(sp).image), st);
        EXPECT_EQ(a.found, !blank);
        if (!blank) {
            EXPECT_EQ(a.cols[0].lines, 22);
        }
    }
}

// Blank sheets whose stains, grain or wavy edge once passed for writing: a stain's ring as an uncounted
// block, a sheet's edge as columns of 3-pixel "letters", grain counted as 13 lines. Written on, the same
// photos keep their text.
TEST(AnalysePhoto, BlankSheetsWithoutLettersAreNoText) {
    struct Case {
        const char* what;
        const char* type;
        uint64_t seed;
        fixtures::Surround surround;
        int q;
        double angle;
        int stains;
        int w, h;
    };
    using S = fixtures::Surround;
    for (const Case& c :
         {Case{"stain ring, mezuza on white", "mezuza", 204, S::White, 3, 3.48, 3, 900, 1200},
          Case{"grain as lines, strip on white", "tefillin", 203, S::White, 1, 2.46, 7, 900, 1200},
          Case{"edge specks, scroll on cloth", "scroll", 215, S::Cloth, 3, 3.17, 3, 1200, 900}})
        for (bool blank : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (blank ? " blank" : " written"));
            fixtures::PhotoSpec sp;
            sp.seed = c.seed;
            sp.w = c.w;
            sp.h = c.h;
            ASSERT_TRUE(fixtures::setDocumentLayout(sp.text, c.type));
            sp.surround = c.surround;
            sp.q = c.q;
            sp.angle = c.angle;
            sp.stains = c.stains;
            sp.blank = blank;
            AnalysisSettings st;
            st.docType = c.type;
            const Analysis a = analysePhoto(rgbaOf(fixtures::renderPhoto(sp).image), st);
            EXPECT_EQ(a.found, !blank);
            if (blank) {
                ASSERT_EQ(a.ncols(), 1);
                EXPECT_EQ(a.cols[0].box, (FBox{0, 0, static_cast<double>(a.W), static_cast<double>(a.H)}));
            } else {
                EXPECT_EQ(a.cols.at(static_cast<size_t>(a.col)).lines, sp.text.lines);
            }
        }
}

// A block stops where its writing breaks off; writing close beside it, left out, means the crop may have
// cut words (a hole in the ink map, a second sheet against it), and the block is marked for a look. A
// whole strip is not marked.
TEST(AnalysePhoto, WritingLeftBesideABlockMarksIt) {
    fixtures::PhotoSpec sp;
    sp.seed = 22;
    sp.w = 1300;
    sp.h = 330;
    fixtures::setTefillinLayout(sp.text, 4);
    sp.text.letterH = 14;
    sp.parsha = "S";
    sp.surround = fixtures::Surround::Table;
    const fixtures::Photo ph = fixtures::renderPhoto(sp);
    const fixtures::Rect& t = ph.truth.columns.at(0).box;
    for (bool hole : {false, true}) {
        SCOPED_TRACE(hole ? "a stripe of the lines blotted out" : "whole");
        Rgba photo = rgbaOf(ph.image);
        if (hole) {
            // Two letter heights of parchment across every line, left of the middle.
            const int x0 = static_cast<int>(t.x0 + 0.4 * (t.x1 - t.x0)), x1 = x0 + 2 * sp.text.letterH;
            const int yRef = static_cast<int>(t.y0) - sp.text.letterH / 2;
            for (int y = static_cast<int>(t.y0) - 4; y < static_cast<int>(t.y1) + 4; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 4; ++c) photo.at(x, y)[c] = photo.at(x, yRef)[c];
        }
        AnalysisSettings st;
        st.docType = "tefillin";
        st.angle = 0;
        const Analysis a = analysePhoto(photo, st);
        ASSERT_TRUE(a.found);
        EXPECT_EQ(a.cols[0].stripNear, hole);
        if (!hole) {
            EXPECT_NEAR(a.cols[0].box.x0, t.x0, sp.text.letterH);
        }
    }
}

// A picture without ink has no skew to report; one far taller than wide is analysed at a bounded size
// (at full height it took gigabytes once turned), while ordinary shapes keep the width rule.
TEST(AnalysePhoto, InklessAndTallNarrowPicturesStayBounded) {
    struct Case {
        int w, h;
        int wantRW, wantRH;
    };
    const Case cases[] = {
        {900, 700, 900, 700},  // ordinary blank sheet: own size, not turned by −5°
        {1, 65535, 1, 11200},  // one pixel wide: the longer side bounds the reduction
        {200, 20000, 112, 11200}, {200, 1600, 200, 1600},  // eight times taller than wide: untouched
        {2800, 2100, 1400, 1050},                          // wide: the width rule alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Rgba sheet(c.w, c.h);
        for (size_t i = 0; i < sheet.px.size(); i += 4) {
            sheet.px[i] = 226, sheet.px[i + 1] = 212, sheet.px[i + 2] = 180, sheet.px[i + 3] = 255;
        }
        const Analysis a = analysePhoto(sheet, AnalysisSettings{});
        EXPECT_EQ(a.q, 0);
        EXPECT_EQ(a.angle, 0);
        EXPECT_EQ(a.RW, c.wantRW);
        EXPECT_EQ(a.RH, c.wantRH);
        EXPECT_EQ((Size2{a.W, a.H}), (Size2{c.w, c.h}));
    }
    // Small marks like letters would call for a second, larger pass; held by the side bound, none is made.
    Rgba marked(200, 20000);
    for (int y = 0; y < marked.h; ++y)
        for (int x = 0; x < marked.w; ++x) {
            const bool ink = y % 16 < 8 && x % 12 < 8;
            uint8_t* px = marked.at(x, y);
            px[0] = ink ? 30 : 226, px[1] = ink ? 30 : 212, px[2] = ink ? 30 : 180, px[3] = 255;
        }
    const Analysis m = analysePhoto(marked, AnalysisSettings{});
    EXPECT_LT(m.medH, 14);  // small enough to ask for the second pass
    EXPECT_EQ(std::max(m.RW, m.RH), 11200);
}

TEST(AnalysePhoto, FingerprintMarksCopiesAndSizes) {
    Rgba img(64, 48);
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = static_cast<uint8_t>(i * 13);
    const std::string fp = fingerprintOf(img, 64, 48);
    EXPECT_EQ(fp, fingerprintOf(img, 64, 48));
    EXPECT_EQ(fp.rfind("64x48:", 0), 0u);
    // Levels 0..15 written in decimal, joined without separators.
    const GrayMap g = grayOf(scaled(img, 16.0 / 64));
    std::string want = "64x48:";
    for (uint8_t v : g.px) want += std::to_string(v >> 4);
    EXPECT_EQ(fp, want);
    EXPECT_NE(fp, fingerprintOf(img, 640, 480));
}

// The photo's top or bottom side running through a column's lines cuts it, also where the dark fill
// beyond a turned photo's side swallows the cut letters; a whole column whose last or first line ends
// just short of that side, with parchment between, is not cut. Each case crops the same photo's rows.
TEST(AnalysePhoto, ColumnsCutByTheTopOrBottomAreMarkedWholeOnesNearItAreNot) {
    struct Case {
        int q;
        double angle;
        bool bottom;     // the photo's bottom rows are cropped away, else its top rows
        double beyondH;  // the side past the outermost ink, in letter heights (below 0: into the text)
        bool cut;
    };
    fixtures::PhotoSpec sp;
    sp.seed = 12;
    sp.columns = 2;
    sp.text.lines = 16;
    sp.surround = fixtures::Surround::Cloth;
    for (const Case& c :
         {Case{0, 0.6, true, -3.0, true}, Case{0, 0.6, true, 0.8, false}, Case{0, -0.5, false, -3.0, true},
          Case{0, -0.5, false, 0.8, false}, Case{2, 0.4, true, -3.0, true}, Case{2, 0.4, true, 0.8, false}}) {
        SCOPED_TRACE(testing::Message() << c.q << " " << c.angle << " " << c.bottom << " " << c.beyondH);
        sp.q = c.q;
        sp.angle = c.angle;
        const fixtures::Photo ph = fixtures::renderPhoto(sp);
        const fixtures::Truth& t = ph.truth;
        // The ink's first and last photo rows.
        const double r = t.total * std::numbers::pi / 180, cr = std::cos(r), sr = std::sin(r);
        double top = 1e9, low = -1e9;
        for (const auto& col : t.columns)
            for (const auto& p : col.hull) {
                const double py = -(p.x - t.W / 2.0) * sr + (p.y - t.H / 2.0) * cr + ph.image.h / 2.0;
                top = std::min(top, py);
                low = std::max(low, py);
            }
        const int y0 = c.bottom ? 0 : static_cast<int>(std::lround(top - c.beyondH * t.letterH));
        const int y1 = c.bottom ? static_cast<int>(std::lround(low + c.beyondH * t.letterH)) : ph.image.h;
        ASSERT_TRUE(y0 >= 0 && y1 <= ph.image.h && y1 > y0);
        Rgba img(ph.image.w, y1 - y0);
        const size_t row = static_cast<size_t>(ph.image.w) * 4;
        std::copy(ph.image.px.begin() + static_cast<long>(row * y0),
                  ph.image.px.begin() + static_cast<long>(row * y1), img.px.begin());
        AnalysisSettings st;
        st.docType = "scroll";
        const Analysis a = analysePhoto(img, st);
        ASSERT_TRUE(a.found);
        ASSERT_EQ(a.ncols(), 2);
        for (const Column& col : a.cols) {
            EXPECT_EQ(col.cut, c.cut);
            EXPECT_FALSE(col.partial);
        }
    }
}

Column colOfWidth(double w, bool partial = false) {
    Column c;
    c.box = {0, 0, w, 100};
    c.partial = partial;
    c.exclude = partial;
    return c;
}

TEST(KeepCol, ChoosesTheWidestWholeColumnOrKeepsTheUsersChoice) {
    std::vector<Column> cols = {colOfWidth(390), colOfWidth(400), colOfWidth(150, true)};
    EXPECT_EQ(keepCol(cols, 2, {}, std::nullopt, false), 1);
    // Equal widths: the first.
    std::vector<Column> eq = {colOfWidth(400), colOfWidth(400)};
    EXPECT_EQ(keepCol(eq, 1, {}, std::nullopt, false), 0);
    // All partial: the main band.
    std::vector<Column> allp = {colOfWidth(100, true), colOfWidth(300, true)};
    EXPECT_EQ(keepCol(allp, 0, {}, std::nullopt, false), 0);
    // Keeping: the previous column and, with the same count, the exclusions.
    std::vector<Column> prev = cols;
    prev[0].exclude = true;
    prev[2].exclude = false;
    std::vector<Column> again = cols;
    EXPECT_EQ(keepCol(again, 0, prev, 2, true), 2);
    EXPECT_TRUE(again[0].exclude);
    EXPECT_FALSE(again[2].exclude);
    // A different count keeps the new exclusions; an index out of range is chosen afresh.
    std::vector<Column> other = cols;
    EXPECT_EQ(keepCol(other, 0, eq, 5, true), 1);
    EXPECT_FALSE(other[0].exclude);
    EXPECT_TRUE(other[2].exclude);
    // Without keepCol the previous index is not kept.
    std::vector<Column> fresh = cols;
    EXPECT_EQ(keepCol(fresh, 0, prev, 0, false), 1);
}

}  // namespace
}  // namespace velumo

#include "page/refine.h"

namespace velumo {
namespace {

// A parchment with two lines of six 14 × 20 "letters" (ink 20 on 220), text box {40, 40, 154, 90};
// full resolution equals the analysis scale (s = 1) and letters are 20 pixels high.
struct Sheet {
    Rgba img;
    explicit Sheet(uint8_t ink = 20) : img(240, 160) {
        paint(0, 0, 240, 160, 220);
        for (int line = 0; line < 2; ++line)
            for (int k = 0; k < 6; ++k) paint(40 + 20 * k, 40 + 30 * line, 54 + 20 * k, 60 + 30 * line, ink);
    }
    void paint(int x0, int y0, int x1, int y1, uint8_t v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = img.at(x, y);
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
    }
    FBox refine(const FBox& box, bool block, int dark = 100) const {
        return refineBox(img, Turn{0, "#ffffff", img.w, img.h}, box, 1.0, dark, 20, block);
    }
};

constexpr FBox kText{40, 40, 154, 90};

TEST(RefineBox, EdgesSitOnTheOutermostInkReachingIn) {
    // Edges a little off move onto the letters, outward and inward.
    Sheet s;
    EXPECT_EQ(s.refine({44.5, 37.2, 150.2, 93.9}, false), kText);
    // A tail joined to a letter, 10 pixels below the box, takes the bottom edge with it.
    s.paint(82, 90, 85, 100, 20);
    EXPECT_EQ(s.refine(kText, false).y1, 100);
    // An edge with no ink within reach keeps its value; the input box is not changed.
    const FBox wide{40, 40, 154 + 40.5, 90};
    EXPECT_EQ(s.refine(wide, false).x1, 194.5);
}

TEST(RefineBox, OutsideElementsCountOnlyForLetterFragmentsOfABlock) {
    // A separate dot just left of the text: a scroll column keeps its edge.
    Sheet dot;
    dot.paint(30, 50, 34, 54, 20);
    EXPECT_EQ(dot.refine(kText, false).x0, 40);
    // A dark letter-sized fragment 0.5 letter heights left of a block is taken in; at 0.8 it is not.
    Sheet near;
    near.paint(23, 45, 31, 57, 20);  // gap to the zone (x0 + 1 = 41): 10 = 0.5 · 20
    EXPECT_EQ(near.refine(kText, true).x0, 23);
    EXPECT_EQ(near.refine(kText, false).x0, 40);
    Sheet far;
    far.paint(17, 45, 25, 57, 20);  // gap 16 = 0.8 · 20
    EXPECT_EQ(far.refine(kText, true).x0, 40);
    // A grey patch of fabric (ink by the limit, but not nearly black), larger within the strip than a
    // letter height squared, reaching into the block at its right edge between the lines and running
    // down beside it, does not widen it; a scroll column has no such rule and takes it up to the
    // strip's own border (142 + 28 + 12).
    Sheet patch;
    patch.paint(146, 61, 200, 69, 90);
    patch.paint(180, 61, 200, 150, 90);
    EXPECT_EQ(patch.refine(kText, true).x1, 154);
    EXPECT_EQ(patch.refine(kText, false).x1, 182);
}

// Faded letters (160 on 220) that the photo's ink limit (100, pulled down by a darker surround) misses
// altogether are found by the text band's own limit, so that the edges reach the outer letters; on dark
// ink the photo's limit stands, and a pale letter-sized patch beside the block stays out.
TEST(RefineBox, FadedLettersUnderThePhotosLimitAreReached) {
    const Sheet faded(160);
    EXPECT_EQ(faded.refine({46.5, 44, 150, 86}, true), kText);
    Sheet pale;
    pale.paint(23, 45, 31, 57, 160);
    EXPECT_EQ(pale.refine(kText, true).x0, 40);
}

TEST(RefineBox, LightRimsOfTheOuterLettersAreKept) {
    // Grey rows joined to a letter's top (an anti-aliased edge, a thin crown) and a grey tail under a
    // letter of the last line, lighter than the ink limit (100) but darker than 0.65 of the way to the
    // parchment (178), take the edges with them.
    Sheet s;
    s.paint(62, 39, 74, 40, 140);
    s.paint(66, 37, 67, 39, 150);
    s.paint(104, 90, 106, 92, 130);
    const FBox b = s.refine(kText, false);
    EXPECT_EQ(b.y0, 37);
    EXPECT_EQ(b.y1, 92);
    // Paler than that (a stain), or parted from the letter by a row of parchment: the edge stays.
    Sheet pale;
    pale.paint(62, 37, 74, 40, 190);
    EXPECT_EQ(pale.refine(kText, false).y0, 40);
    Sheet apart;
    apart.paint(62, 36, 74, 39, 140);
    EXPECT_EQ(apart.refine(kText, false).y0, 40);
    // A crown's thin stroke, grey over its whole height of 0.4 letter heights, is kept whole; a grey smear
    // as wide as two letters running far up from the first line is followed for half a letter height only.
    Sheet crown;
    crown.paint(66, 32, 67, 40, 140);
    EXPECT_EQ(crown.refine(kText, false).y0, 32);
    Sheet smear;
    smear.paint(60, 15, 100, 40, 140);
    EXPECT_EQ(smear.refine(kText, false).y0, 30);
}

TEST(RefineBox, FadingTailsBelowTheLastLineAreFollowedToTheirTips) {
    // A tail grey over 1.2 letter heights under a letter of the last line; and one under a letter whose
    // ink ends 14 pixels above the box's edge, deeper than the edge strip reaches, fading for 24 pixels.
    Sheet tail;
    tail.paint(104, 90, 107, 114, 140);
    EXPECT_EQ(tail.refine(kText, false).y1, 114);
    Sheet deep;
    deep.paint(160, 70, 172, 76, 20);
    deep.paint(165, 76, 168, 100, 140);
    EXPECT_EQ(deep.refine({40, 40, 172, 90}, false).y1, 100);
    // A grey band as wide as two letters (a stain) joined to the last line is followed for half a letter
    // height only. Above the first line a stroke as narrow rises as a lamed's ascender does and is followed
    // as a tail is; a stain there is held as below.
    Sheet stain;
    stain.paint(60, 90, 100, 120, 140);
    EXPECT_EQ(stain.refine(kText, false).y1, 100);
    Sheet up;
    up.paint(104, 16, 107, 40, 140);
    EXPECT_EQ(up.refine(kText, false).y0, 16);
    Sheet stainUp;
    stainUp.paint(60, 10, 100, 40, 140);
    EXPECT_EQ(stainUp.refine(kText, false).y0, 30);
}

TEST(RefineBox, TheTextsOwnInkLimitIsAFloorForThePhotos) {
    // Letters of 30 (outlines 2 pixels wide, so that the parchment fills most of the text as on a page)
    // where a dark surround brought the photo's limit down to 20: the edges still settle on them. Beside
    // a block, a letter fragment of 30 is taken in while a grey patch of 120 of the same size stays out.
    auto outlined = [] {
        Sheet s(30);
        for (int line = 0; line < 2; ++line)
            for (int k = 0; k < 6; ++k)
                for (int step = 0; step < 5; ++step)
                    s.paint(42 + step + 20 * k, 42 + step + 30 * line, 52 - step + 20 * k,
                            58 - step + 30 * line, static_cast<uint8_t>(70 + 40 * step));
        return s;
    };
    const FBox off{44.5, 37.2, 150.2, 93.9};
    EXPECT_EQ(outlined().refine(off, false, 20), kText);
    Sheet fragment = outlined(), patch = outlined();
    fragment.paint(158, 44, 170, 56, 20);
    patch.paint(158, 44, 170, 56, 120);
    EXPECT_EQ(fragment.refine(off, true, 20).x1, 170);
    EXPECT_EQ(patch.refine(off, true, 20).x1, 154);
}

TEST(RefineBox, StripsAreClippedToTheFrame) {
    // A box at the frame's left edge: the strip starts at 0 and still finds the letters.
    Sheet s;
    s.paint(0, 40, 14, 60, 20);
    const FBox b = s.refine({2, 40, 154, 90}, false);
    EXPECT_EQ(b.x0, 0);
    // A box whose strips all fall outside the frame stays as it is.
    const FBox out{300, 200, 400, 260};
    EXPECT_EQ(s.refine(out, false), out);
}

}  // namespace
}  // namespace velumo
