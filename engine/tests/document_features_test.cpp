// Parsha features measured by the analysis on rendered tefillin blocks: letter counts, the
// first-word signature, and the crop measurement.
#include <gtest/gtest.h>

#include "document/parsha.h"
#include "fixtures.h"
#include "page/analyse.h"
#include "page_synth.h"

namespace velumo {
namespace {

using synth::rgbaOf;

Analysis analyseBlock(uint64_t seed, int lines, int w, int h, bool withCrop = true) {
    fixtures::PhotoSpec ps;
    ps.seed = seed;
    ps.w = w;
    ps.h = h;
    ps.text.lines = lines;
    ps.text.widthLetters = 10;
    ps.text.letterH = 24;
    const auto ph = fixtures::renderPhoto(ps);
    AnalysisSettings st;
    st.docType = "tefillin";
    st.whiten = true;
    RenderSettings rs;
    rs.docType = "tefillin";
    rs.whiten = true;
    setParshaHooks(st, rs);
    if (!withCrop) st.parshaFromCrop = nullptr;
    return analysePhoto(rgbaOf(ph.image), st);
}

TEST(ParshaFeatures, LetterCountGrowsWithTheText) {
    const Analysis seven = analyseBlock(3, 7, 900, 700);
    const Analysis fourteen = analyseBlock(3, 14, 900, 1100);
    ASSERT_TRUE(seven.found);
    ASSERT_TRUE(seven.parsha.letters && fourteen.parsha.letters);
    // Ten letter heights of width hold about six letters a line.
    EXPECT_GT(*seven.parsha.letters, 7 * 3);
    EXPECT_LT(*seven.parsha.letters, 7 * 12);
    const double ratio = static_cast<double>(*fourteen.parsha.letters) / *seven.parsha.letters;
    EXPECT_GT(ratio, 1.6);
    EXPECT_LT(ratio, 2.4);
    ASSERT_TRUE(seven.parsha.lastGap);
    EXPECT_GE(*seven.parsha.lastGap, 0.0);
    EXPECT_EQ(seven.parsha.sig.size(), static_cast<size_t>(kSigRows * kSigCols));
}

TEST(ParshaFeatures, SameBeginningIsLikeItselfAcrossPhotos) {
    // The same text photographed at another size and place begins alike; another text does not.
    const Analysis a = analyseBlock(5, 7, 900, 700);
    const Analysis b = analyseBlock(5, 7, 1100, 800);
    const Analysis other = analyseBlock(9, 7, 900, 700);
    const double same = sigCorr(a.parsha.sig, b.parsha.sig);
    const double diff = sigCorr(a.parsha.sig, other.parsha.sig);
    EXPECT_GT(same, 0.7);
    EXPECT_GT(same, diff + 0.1);
}

TEST(ParshaFeatures, CropMeasurementAgreesWithTheAnalysis) {
    const Analysis withCrop = analyseBlock(3, 7, 900, 700);
    const Analysis without = analyseBlock(3, 7, 900, 700, false);
    ASSERT_TRUE(withCrop.parsha.letters && without.parsha.letters);
    EXPECT_NEAR(*withCrop.parsha.letters, *without.parsha.letters, 0.15 * *without.parsha.letters);
}

TEST(ParshaFeatures, TheCropMarginMovesNoFeature) {
    // Five lines of letter-sized blots, the last one short (it ends far from the left edge). The same
    // letters measured in their tight box and in a box with parchment margins around them (a crop's
    // margin, or the light rims of its outermost letters) give the same features.
    constexpr int kLetterH = 10, kPitch = 18;
    InkMap ink(320, 160, 0);
    Box tight{1 << 20, 1 << 20, 0, 0};
    for (int line = 0; line < 5; ++line) {
        const int y0 = 20 + line * kPitch, left = line == 4 ? 170 : 40 + (line % 2) * 6;
        for (int x1 = 280; x1 - 8 >= left; x1 -= 12 + (x1 / 12 + line) % 3) {
            for (int y = y0; y < y0 + kLetterH; ++y)
                for (int x = x1 - 8; x < x1; ++x) ink.at(x, y) = 1;
            tight = Box{std::min(tight.x0, x1 - 8), std::min(tight.y0, y0), std::max(tight.x1, x1),
                        std::max(tight.y1, y0 + kLetterH)};
        }
    }
    ParshaFeatures inTight, inMargin;
    parshaFeat(inTight, ink, tight, kLetterH);
    parshaFeat(inMargin, ink, Box{tight.x0 - 9, tight.y0 - 6, tight.x1 + 7, tight.y1 + 8}, kLetterH);
    ASSERT_TRUE(inTight.letters && inTight.lastGap);
    EXPECT_GT(*inTight.lastGap, 0.3);
    EXPECT_EQ(inMargin.letters, inTight.letters);
    ASSERT_TRUE(inMargin.lastGap);
    EXPECT_DOUBLE_EQ(*inMargin.lastGap, *inTight.lastGap);
    EXPECT_EQ(inMargin.sig, inTight.sig);
}

TEST(ParshaFeatures, NothingWithoutTextOrMask) {
    ParshaFeatures f;
    Analysis a;
    parshaFromCrop(f, a, Rgba(10, 10), RenderSettings{});
    EXPECT_FALSE(f.letters);
    const InkMap empty(50, 40, 0);
    parshaFeat(f, empty, Box{0, 0, 50, 40}, 10);
    EXPECT_EQ(f.letters, 0);
    EXPECT_FALSE(f.lastGap);
    EXPECT_TRUE(f.sig.empty());
}

}  // namespace
}  // namespace velumo
