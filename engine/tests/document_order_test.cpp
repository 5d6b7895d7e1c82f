// Parsha ordering: sets by load order and by walking, the large pair by signatures, lone large items.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document/order.h"
#include "document/parsha.h"

namespace velumo {
namespace {

// Independent noise signatures, and mixtures whose likeness to a base is about `like`.
std::vector<float> noise(uint32_t seed) {
    // A linear congruential generator. Bits 8 to 23 of each state are scaled into [0, 1], so the
    // same seed always gives the same signature, and different seeds give unrelated ones.
    std::vector<float> s(kSigRows * kSigCols);
    for (auto& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>((seed >> 8) & 0xffff) / 65535.0f;
    }
    return s;
}

std::vector<float> like(const std::vector<float>& base, double like, uint32_t seed) {
    // For two independent signals of equal variance, t·b + (1−t)·z correlates with b at t/√(t² +
    // (1−t)²). This choice of t makes that value equal `like`. For example, like 0.9 gives t =
    // 0.9/(0.9 + 0.436) ≈ 0.674.
    const double t = like / (like + std::sqrt(1 - like * like));  // equal-variance mixture weight
    const auto z = noise(seed);
    std::vector<float> s(base.size());
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(t * base[i] + (1 - t) * z[i]);
    return s;
}

// Builds an analysed tefillin item with one column of the given line count. The name is the label
// followed by the whole part of seq, so labels() can read the label back from its first character.
// The label '-' leaves the parsha unset; any other label sets an unsure parsha.
ItemSummary tef(char label, std::optional<int> letters, int lines, double seq, std::vector<float> sig = {}) {
    ItemSummary it;
    it.name = std::string(1, label) + std::to_string(static_cast<int>(seq)) + ".jpg";
    it.ready = it.found = true;
    Column c;
    c.lines = lines;
    it.cols.push_back(c);
    it.col = 0;
    it.seq = seq;
    it.letters = letters;
    if (label != '-') it.parsha = Parsha{label, false};
    it.sig = std::move(sig);
    return it;
}

// Spells out the labels the items were built with, in the sort's order. It shows the order taken,
// not the parsha each item was given.
std::string labels(std::span<const ItemSummary> items, const SortResult& r) {
    std::string s;
    for (int i : r.order) s += items[i].name.substr(0, 1);
    return s;
}

// Takes the items by value, applies the sort to the copy, then prints each item's parsha in the
// new arrangement. An unsure parsha is followed by '?', and an item with no parsha shows '-'.
std::string parshiyot(std::vector<ItemSummary> items, const SortResult& r) {
    applySort(items, r);
    std::string s;
    for (const auto& it : items)
        s += it.parsha ? std::string(1, it.parsha->k) + (it.parsha->sure ? "" : "?") : "-";
    return s;
}

DocSettings tefillin() {
    DocSettings st;
    st.docType = "tefillin";
    return st;
}

// A graded set of four taken as I, S, K, Y (I begins like Y, K like the scribe's other K).
std::vector<ItemSummary> set4(double seq0, int lines, const std::vector<float>& y,
                              const std::vector<float>& k, uint32_t seed) {
    return {tef('I', 500, lines, seq0, like(y, 0.9, seed)), tef('S', 200, lines, seq0 + 1),
            tef('K', 480, lines, seq0 + 2, like(k, 0.9, seed + 1)), tef('Y', 360, lines, seq0 + 3, y)};
}

TEST(ChunkSets, GradedRunsOfFourByLoadOrder) {
    const auto y = noise(1), k = noise(2);
    auto items = set4(1, 7, y, k, 10);
    const auto more = set4(5, 7, y, k, 20);
    items.insert(items.end(), more.begin(), more.end());
    // Index 1 now holds the second set's K (seq 7) and index 6 the first set's S (seq 2). Chunking
    // must follow seq, not list position.
    std::swap(items[1], items[6]);  // list order differs from load order
    const auto sets = chunkSets(items);
    ASSERT_TRUE(sets);
    ASSERT_EQ(sets->size(), 2u);
    EXPECT_EQ((*sets)[0], (ParshaSet{'b', {6, 3, 2, 0}}));
    EXPECT_EQ((*sets)[1].members, (std::vector<int>{5, 7, 1, 4}));

    struct Case {
        const char* why;
        std::vector<ItemSummary> items;
    } refused[] = {
        {"seven", {items.begin(), items.begin() + 7}},
        {"S close to Y",
         {tef('S', 300, 7, 1), tef('Y', 360, 7, 2), tef('K', 480, 7, 3), tef('I', 500, 7, 4)}},
        {"Y close to K",
         {tef('S', 200, 7, 1), tef('Y', 460, 7, 2), tef('K', 480, 7, 3), tef('I', 500, 7, 4)}},
        {"no kind thrice",
         {tef('S', 200, 7, 1), tef('Y', 360, 7, 2), tef('K', 480, 4, 3), tef('I', 500, 4, 4)}},
        {"letters missing",
         {tef('S', 200, 7, 1), tef('Y', 360, 7, 2), tef('K', 480, 7, 3), tef('I', {}, 7, 4)}},
    };
    // The refusals: seven items do not make whole sets; S at 300 lies too near Y at 360; Y at 460
    // lies too near K at 480; the line counts 7, 7, 4, 4 give no kind three times; one letter
    // count is missing.
    for (const auto& c : refused) EXPECT_FALSE(chunkSets(c.items)) << c.why;
}

TEST(SortParshiyot, TwoSetsByLoadOrderEndInParshaOrder) {
    const auto y = noise(1), k = noise(2);
    auto items = set4(1, 7, y, k, 10);
    const auto more = set4(5, 7, y, k, 20);
    items.insert(items.end(), more.begin(), more.end());
    const auto r = sortParshiyot(items, tefillin());
    ASSERT_TRUE(r.sorted);
    EXPECT_EQ(r.sets, 2);
    EXPECT_EQ(r.unsure, 0);
    EXPECT_EQ(r.order, (std::vector<int>{2, 3, 1, 0, 6, 7, 5, 4}));
    EXPECT_EQ(parshiyot(items, r), "KYSIKYSI");
    EXPECT_EQ(r.fields[0].tefKind, 'b');
    EXPECT_TRUE(r.fields[0].parshaFixed);
    ASSERT_TRUE(r.fields[0].cY);
    EXPECT_GT(*r.fields[0].cY, 0.8);
}

TEST(SortParshiyot, HandSetTakenFirstStaysFirstAndKindsGroup) {
    // One scribe: the head strips begin like the hand parshiyot.
    const auto y = noise(1), k = noise(2);
    auto items = set4(1, 7, y, k, 10);
    auto head = set4(5, 4, y, k, 20);
    // Lower-case names keep the head set apart in labels(), and its four-line columns make it kind
    // 'a'.
    for (auto& it : head) it.name[0] = static_cast<char>(std::tolower(it.name[0]));
    auto hand2 = set4(9, 7, y, k, 30);
    items.insert(items.end(), head.begin(), head.end());
    items.insert(items.end(), hand2.begin(), hand2.end());
    const auto r = sortParshiyot(items, tefillin());
    EXPECT_EQ(r.sets, 3);
    // The head set was taken second but sorts after both hand sets; the hand set taken first stays
    // first.
    EXPECT_EQ(labels(items, r), "KYSIKYSIkysi");
    EXPECT_EQ(r.fields[4].tefKind, 'a');
}

TEST(SortParshiyot, WalkWhenNoSetsByLoadOrder) {
    struct Case {
        const char* taken;
        int sets;
        const char* order;
    } cases[] = {
        {"KYSIKYSI", 2, "KYSIKYSI"},                     // letters missing on S and Y: no sets by load order
        {"KYSIKYS", 2, "KYSIKYS"},                       // seven items
        {"IYSKSYIK", 2, "KYSIKYSI"}, {"KKK", 2, "KKK"},  // two large items, then a new set with the third
        {"SYS-", 2, "YSS-"},                             // a second S opens a set; the unknown one joins it
    };
    for (const auto& c : cases) {
        std::vector<ItemSummary> items;
        const std::string t = c.taken;
        for (size_t i = 0; i < t.size(); ++i) {
            const bool big = t[i] == 'K' || t[i] == 'I';
            items.push_back(tef(t[i], big ? (t[i] == 'I' ? 500 : 480) : std::optional<int>{}, 7, i + 1.0));
        }
        const auto r = sortParshiyot(items, tefillin());
        EXPECT_EQ(r.sets, c.sets) << c.taken;
        EXPECT_EQ(labels(items, r), c.order) << c.taken;
    }
}

TEST(SortParshiyot, LargePairByLettersIsUnsureWithoutSignatures) {
    // Labelled the wrong way round; without signatures the one with more letters becomes I.
    std::vector<ItemSummary> items = {tef('I', 480, 7, 1), tef('Y', {}, 7, 2), tef('S', {}, 7, 3),
                                      tef('K', 500, 7, 4)};
    const auto r = sortParshiyot(items, tefillin());
    EXPECT_EQ(parshiyot(items, r), "K?Y?S?I?");
    EXPECT_EQ(r.order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(r.fields[0].cY);
}

TEST(SortParshiyot, LoneLargeItemVotesByLikenessToItsY) {
    const auto y = noise(7);
    for (char before : {'K', 'I'}) {
        std::vector<ItemSummary> items = {tef('Y', {}, 7, 1, y), tef('S', {}, 7, 2),
                                          tef(before, 500, 7, 3, like(y, 0.8, 99))};
        const auto r = sortParshiyot(items, tefillin());
        // A lone large item whose signature is 0.8 like the Y becomes I. It is sure only when it
        // was already labelled I, and it is fixed either way.
        EXPECT_EQ(r.fields[2].parsha, (Parsha{'I', before == 'I'})) << before;
        EXPECT_TRUE(r.fields[2].parshaFixed);
    }
    // Unlike its Y: K.
    std::vector<ItemSummary> items = {tef('Y', {}, 7, 1, y), tef('I', 500, 7, 2, like(y, 0.2, 5))};
    EXPECT_EQ(sortParshiyot(items, tefillin()).fields[1].parsha, (Parsha{'K', false}));
    // No Y to compare with: unchanged, and the checks count it unsure.
    items = {tef('S', {}, 7, 1), tef('I', 500, 7, 2, like(y, 0.2, 5))};
    const auto r = sortParshiyot(items, tefillin());
    EXPECT_EQ(r.fields[1].parsha, (Parsha{'I', false}));
    EXPECT_FALSE(r.fields[1].parshaFixed);
    EXPECT_GE(r.unsure, 1);
}

TEST(SortParshiyot, NothingWithoutAnAnalysedItem) {
    std::vector<ItemSummary> items = {tef('K', 500, 7, 1)};
    items[0].ready = false;
    // An item that is not ready, or an empty list, leaves nothing sorted.
    EXPECT_FALSE(sortParshiyot(items, tefillin()).sorted);
    EXPECT_FALSE(sortParshiyot({}, tefillin()).sorted);
}

}  // namespace
}  // namespace velumo
