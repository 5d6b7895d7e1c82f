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
