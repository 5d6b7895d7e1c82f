// Parsha recognition: classification thresholds and sureness, signature likeness, large-pair regrouping.
#include <gtest/gtest.h>

#include <cmath>

#include "document/parsha.h"

namespace velumo {
namespace {

ItemSummary withLetters(std::optional<int> letters, std::optional<double> lastGap = std::nullopt,
                        std::optional<int> lines = 7) {
    ItemSummary it;
    it.letters = letters;
    it.lastGap = lastGap;
    Column c;
    c.lines = lines;
    it.cols.push_back(c);
    return it;
}

TEST(ClassifyParsha, ThresholdsAndSureness) {
    struct Case {
        std::optional<int> letters;
        std::optional<double> ref;
        std::optional<double> gap;
        std::optional<int> lines;
        std::optional<Parsha> want;
    } cases[] = {
        {std::nullopt, {}, {}, 7, std::nullopt},
        {200, {}, {}, 7, Parsha{'S', true}},
        {280, {}, {}, 7, Parsha{'S', false}},
        {140, {}, {}, 7, Parsha{'S', false}},
        {400, {}, {}, 7, Parsha{'Y', true}},  // no reference
        {430, {}, {}, 7, Parsha{'Y', false}},
        {450, {}, {}, 7, Parsha{'K', false}},    // large, lines not measured
        {350, 200, {}, 7, Parsha{'Y', true}},    // ratio 1.75
        {390, 200, {}, 7, Parsha{'Y', false}},   // ratio 1.95
        {420, 200, 0.10, 7, Parsha{'K', true}},  // ratio 2.1: large, seven lines
        {600, 200, 0.05, 7, Parsha{'I', false}},
        {600, 200, 0.02, 7, Parsha{'I', true}},
        {600, 200, 0.07, std::nullopt, Parsha{'K', false}},  // no line count: seven-line rule
        {600, 200, 0.20, 4, Parsha{'I', true}},              // four-line head strip
        {600, 200, 0.12, 4, Parsha{'K', false}},
        {600, 200, 0.10, 4, Parsha{'K', true}},
        {600, 200, 0.15, 4, Parsha{'I', false}},
    };
    for (const auto& c : cases) {
        const auto got = classifyParsha(withLetters(c.letters, c.gap, c.lines), c.ref);
        EXPECT_EQ(got, c.want) << c.letters.value_or(-1) << " ref " << c.ref.value_or(-1) << " gap "
                               << c.gap.value_or(-1);
    }
}

TEST(ClassifyParsha, ReferenceIsTheMedianOfSmallCounts) {
    const std::vector<ItemSummary> items = {withLetters(180), withLetters(220), withLetters(200),
                                            withLetters(500), withLetters(std::nullopt)};
    EXPECT_EQ(parshaReference(items), 200);
    EXPECT_EQ(classifyParsha(withLetters(350), items), (Parsha{'Y', true}));
    EXPECT_FALSE(parshaReference(std::vector<ItemSummary>{withLetters(500)}));
}

// Items whose few letters are no parsha read whole (a sheet too small to read) leave the reference to the
// real ones: with them counted, the median fell to 58 and a Y of 342 letters was taken for a large parsha.
TEST(ClassifyParsha, ReferenceIgnoresItemsOfAFewLetters) {
    const std::vector<ItemSummary> items = {withLetters(6),       withLetters(5),   withLetters(189),
                                            withLetters(58),      withLetters(342), withLetters(452, 0.42),
                                            withLetters(449, 0.0)};
    EXPECT_EQ(parshaReference(items), 189);
    EXPECT_EQ(classifyParsha(items[4], items), (Parsha{'Y', true}));
    EXPECT_EQ(classifyParsha(items[5], items), (Parsha{'K', true}));
    EXPECT_FALSE(
        parshaReference(std::vector<ItemSummary>{withLetters(6), withLetters(58), withLetters(500)}));
}

std::vector<float> pattern(int seed) {
    std::vector<float> s(kSigRows * kSigCols);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(0.5 + 0.5 * std::sin(0.37 * static_cast<double>(i) * seed + seed));
    return s;
}

TEST(SigCorr, SelfShiftedFlatAndMissing) {
    const auto a = pattern(1);
    EXPECT_NEAR(sigCorr(a, a), 1.0, 1e-6);
    // The same signature moved by one row and two columns is found again.
    std::vector<float> moved(a.size(), 0.0f);
    for (int y = 0; y + 1 < kSigRows; ++y)
        for (int x = 0; x + 2 < kSigCols; ++x) moved[(y + 1) * kSigCols + x + 2] = a[y * kSigCols + x];
    EXPECT_NEAR(sigCorr(a, moved), 1.0, 1e-6);
    const std::vector<float> flat(a.size(), 0.3f);
    EXPECT_NEAR(sigCorr(flat, a), 0.0, 1e-6);
    EXPECT_NEAR(sigCorr(flat, flat), 0.0, 1e-6);
    EXPECT_EQ(sigCorr({}, a), 0.0);
    EXPECT_LT(sigCorr(a, pattern(3)), 0.6);
}

TEST(TefKindOf, FromKindOrFirstColumnLines) {
    const std::pair<std::optional<int>, char> cases[] = {{4, 'a'}, {5, 'a'}, {1, 'a'},
                                                         {6, 'b'}, {0, 'b'}, {std::nullopt, 'b'}};
    for (const auto& [lines, kind] : cases) EXPECT_EQ(tefKindOf(withLetters(500, {}, lines)), kind);
    ItemSummary it = withLetters(500, {}, 4);
    it.tefKind = 'b';
    EXPECT_EQ(tefKindOf(it), 'b');
}

// Signatures of a K beginning (וידבר), an I beginning (והיה, like Y) and noise around them.
std::vector<float> near(const std::vector<float>& base, int seed, double amount) {
    auto s = base;
    const auto n = pattern(seed + 10);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(s[i] + amount * (n[i] - 0.5));
    return s;
}

TEST(RefineBig, RegroupsLargePairsByTheirFirstWord) {
    const auto kSig = pattern(2), iSig = pattern(5);
    std::vector<ItemSummary> items;
    auto add = [&](char k, const std::vector<float>& sig) {
        ItemSummary it = withLetters(600, 0.1);
        it.parsha = Parsha{k, false};
        it.sig = sig;
        items.push_back(it);
        return static_cast<int>(items.size()) - 1;
    };
    // Two sets whose large pairs were labelled the wrong way round by letters.
    const int a0 = add('I', near(kSig, 1, 0.1)), a1 = add('K', near(iSig, 2, 0.1));
    const int b0 = add('K', near(kSig, 3, 0.1)), b1 = add('I', near(iSig, 4, 0.1));
    const int c0 = add('I', near(kSig, 5, 0.1)), c1 = add('K', near(iSig, 6, 0.1));
    add('Y', near(iSig, 7, 0.1));
    const std::vector<int> large{a0, a1, b0, b1, c0, c1};
    const std::vector<std::pair<int, int>> pairs{{a0, a1}, {b0, b1}, {c0, c1}};
    refineBig(items, large, pairs);
    for (int i : {a0, b0, c0}) EXPECT_EQ(items[i].parsha, (Parsha{'K', true})) << i;
    for (int i : {a1, b1, c1}) EXPECT_EQ(items[i].parsha, (Parsha{'I', true})) << i;
    EXPECT_TRUE(items[a0].parshaFixed);

    // Without a Y to compare with, nothing is decided.
    auto noY = items;
    noY.pop_back();
    for (int i : large) noY[i].parshaFixed = false;
    noY[a0].parsha = Parsha{'I', false};
    const auto before = noY;
    refineBig(noY, large, pairs);
    EXPECT_EQ(noY, before);
}

TEST(RefineBig, FewerThanThreeOrUnseparatedChangeNothing) {
    std::vector<ItemSummary> items(3, withLetters(600, 0.1));
    for (int i = 0; i < 3; ++i) {
        items[i].parsha = Parsha{'K', false};
        items[i].sig = pattern(11 + i);  // unrelated beginnings: no separation
    }
    items[2].parsha = Parsha{'Y', true};
    auto before = items;
    const std::vector<int> two{0, 1};
    refineBig(items, two, {});
    EXPECT_EQ(items, before);
    items[2].parsha = Parsha{'I', false};
    before = items;
    const std::vector<int> three{0, 1, 2};
    refineBig(items, three, {});
    EXPECT_EQ(items, before);
}

}  // namespace
}  // namespace velumo
