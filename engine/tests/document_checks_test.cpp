// Column checks: saved columns, warning codes, duplicates, flags and the parsha of unfixed items.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "document/checks.h"

namespace velumo {
namespace {

Column column(double x0, double x1, std::optional<int> lines, double pitch = 10) {
    Column c;
    c.box = FBox{x0, 0, x1, 400};
    c.lines = lines;
    c.pitch = pitch;
    return c;
}

ItemSummary item(std::string name, std::vector<Column> cols, std::string fp = "") {
    ItemSummary it;
    it.name = std::move(name);
    it.ready = true;
    it.found = true;
    it.cols = std::move(cols);
    it.col = 0;
    it.letterH = 30;
    it.angle = 0.5;
    it.fp = std::move(fp);
    return it;
}

using Warns = std::vector<Warning>;

Warning w(const char* code, std::map<std::string, double> params = {}) {
    return {code, std::move(params)};
}

TEST(ColWarnings, CodesAndNumbersInTheirOrder) {
    const DocSettings scroll;
    ItemSummary it = item("a.jpg", {});
    Column c = column(0, 100, 41);
    c.partial = true;
    c.stripNear = true;
    c.cut = true;
    it.letterH = 14;
    it.angle = -3.4;
    EXPECT_EQ(colWarnings(it, c, 0, scroll),
              (Warns{w("warn.partial"), w("warn.strip_near"),
                     w("warn.line_count", {{"lines", 41}, {"expected", 42}}), w("warn.cut"),
                     w("warn.small_letters", {{"px", 14}}), w("warn.skew", {{"deg", -3.4}})}));
    c.strip = true;  // a strip hides the partial warning
    c.lines.reset();
    EXPECT_EQ(colWarnings(it, c, 0, scroll)[0], w("warn.strip"));
    EXPECT_EQ(colWarnings(it, c, 0, scroll)[2], w("warn.no_line_count"));
    it.angle = 3.96;  // the skew is reported to a tenth of a degree
    EXPECT_EQ(colWarnings(it, c, 0, scroll).back(), w("warn.skew", {{"deg", 4.0}}));
    it.found = false;
    EXPECT_EQ(colWarnings(it, c, 0, scroll), (Warns{w("warn.no_text")}));
}

TEST(ColWarnings, ThresholdsAndTypeDependence) {
    DocSettings st;
    ItemSummary it = item("a.jpg", {});
    const Column ok = column(0, 100, 42);
    struct Case {
        int letterH;
        double angle;
        const char* type;
        size_t warns;
    } cases[] = {
        {15, 3.0, "scroll", 0},   // at the limits: no warning
        {14, 0.0, "scroll", 1},   // small letters
        {0, 0.0, "scroll", 0},    // unknown letter height
        {30, -3.4, "scroll", 1},  // skew on a scroll
        {30, -3.4, "mezuza", 1},  // mezuza: 42 lines against 22, no skew warning
    };
    for (const auto& k : cases) {
        it.letterH = k.letterH;
        it.angle = k.angle;
        st.docType = k.type;
        EXPECT_EQ(colWarnings(it, ok, 0, st).size(), k.warns) << k.letterH << " " << k.angle << " " << k.type;
    }
    st.docType = "scroll";
    st.exp.scroll = 0;  // no line check at all
    it.angle = 0;
    EXPECT_TRUE(colWarnings(it, column(0, 100, 41), 0, st).empty());
    EXPECT_TRUE(colWarnings(it, column(0, 100, std::nullopt), 0, st).empty());
}

TEST(ColWarnings, WidthAgainstThePhotosMedianInPixels) {
    const DocSettings st;
    const ItemSummary it = item("a.jpg", {});
    EXPECT_EQ(colWarnings(it, column(0, 130, 42), 100, st), (Warns{w("warn.width_wider", {{"pct", 30}})}));
    EXPECT_EQ(colWarnings(it, column(0, 75, 42), 100, st), (Warns{w("warn.width_narrower", {{"pct", 25}})}));
    EXPECT_TRUE(colWarnings(it, column(0, 120, 42), 100, st).empty());
    Column partial = column(0, 200, 42);
    partial.partial = true;
    EXPECT_EQ(colWarnings(it, partial, 100, st), (Warns{w("warn.partial")}));
}

TEST(SavedCols, RightToLeftSkippingExcludedAndDuplicates) {
    DocSettings st;
    ItemSummary it = item("a.jpg", {column(300, 400, 42), column(0, 100, 42), column(150, 250, 42)});
    it.cols[2].exclude = true;
    EXPECT_EQ(savedCols(it, st), (std::vector<int>{0, 1}));
    st.allCols = false;
    it.col = 1;
    EXPECT_EQ(savedCols(it, st), (std::vector<int>{1}));
    st.allCols = true;
    st.docType = "mezuza";
    EXPECT_EQ(savedCols(it, st), (std::vector<int>{1}));
    it.dup = "b.jpg";
    EXPECT_TRUE(savedCols(it, st).empty());
    it.dup.reset();
    it.ready = false;
    EXPECT_TRUE(savedCols(it, st).empty());
}

// The check answer names each item's saved columns (right to left) and their line counts, each once.
TEST(CheckAll, AnswersTheSavedColumnsAndTheirLines) {
    ItemSummary three = item("a.jpg", {column(300, 400, 42), column(0, 100, 41), column(150, 250, 42)}, "f1");
    three.col = 2;
    ItemSummary excluded = three;
    excluded.name = "b.jpg";
    excluded.fp = "f2";
    excluded.cols[0].exclude = true;
    ItemSummary twin = three;  // a duplicate of the first
    twin.name = "c.jpg";
    ItemSummary waiting = three;
    waiting.name = "d.jpg";
    waiting.fp = "f3";
    waiting.ready = false;
    ItemSummary failed = three;
    failed.name = "e.jpg";
    failed.fp = "f4";
    failed.error = true;
    ItemSummary noCount = item("f.jpg", {column(0, 100, std::nullopt)}, "f5");
    const std::vector<ItemSummary> items{three, excluded, twin, waiting, failed, noCount};

    struct Case {
        const char* what;
        std::string docType;
        bool allCols;
        std::vector<std::vector<int>> saved;
        std::vector<std::vector<int>> lines;
    };
    const Case cases[] = {
        {"every column",
         "scroll",
         true,
         {{0, 2, 1}, {2, 1}, {}, {}, {}, {0}},
         {{42, 41}, {42, 41}, {}, {}, {}, {}}},
        {"the current column", "scroll", false, {{2}, {2}, {}, {}, {}, {0}}, {{42}, {42}, {}, {}, {}, {}}},
        {"a block type", "mezuza", true, {{2}, {2}, {}, {}, {}, {0}}, {{42}, {42}, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        DocSettings st;
        st.docType = c.docType;
        st.allCols = c.allCols;
        const auto r = checkAll(items, st);
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(r.items[i].saved, c.saved[i]) << c.what << " item " << i;
            EXPECT_EQ(r.items[i].lines, c.lines[i]) << c.what << " item " << i;
            // The same rule as savedCols on the item once the check's duplicates are applied.
            ItemSummary after = items[i];
            after.dup = r.items[i].dup;
            EXPECT_EQ(r.items[i].saved, savedCols(after, st)) << c.what << " item " << i;
        }
    }
}

TEST(CheckAll, FlagsDuplicatesAndWidthWithinAPhoto) {
    DocSettings st;
    std::vector<ItemSummary> items = {
        item("a.jpg", {column(0, 100, 42)}, "f1"),
        item("b.jpg", {column(0, 100, 41)}, "f1"),  // duplicate of a: saves nothing, not flagged
        // The second column is 23 % narrower than the photo's other (the upper median of two)
        item("c.jpg", {column(0, 130, 42), column(200, 300, 42)}, "f2"),
        item("d.jpg", {column(0, 100, 42)}, "f3"),
    };
    Column partial = column(0, 100, 42);
    partial.partial = true;
    items.push_back(item("e.jpg", {partial}, "f4"));  // a saved partial column alone does not flag
    ItemSummary failed;
    failed.name = "x.jpg";
    failed.ready = true;
    failed.error = true;
    items.push_back(failed);
    const auto r = checkAll(items, st);
    EXPECT_EQ(r.items[2].warns[0], (Warns{}));
    EXPECT_EQ(r.items[2].warns[1], (Warns{w("warn.width_narrower", {{"pct", 23}})}));
    EXPECT_EQ(r.items[1].dup, "a.jpg");
    EXPECT_FALSE(r.items[1].flag);
    EXPECT_EQ(r.items[1].warns[0], (Warns{w("warn.line_count", {{"lines", 41}, {"expected", 42}})}));
    EXPECT_TRUE(r.items[2].flag);
    EXPECT_FALSE(r.items[0].flag);
    EXPECT_FALSE(r.items[4].flag);
    EXPECT_TRUE(r.items[5].flag);
    EXPECT_FALSE(r.items[5].checked);
    EXPECT_EQ(r.flagged, 2);

    std::swap(items[0], items[1]);  // the first in list order stays savable
    const auto s = checkAll(items, st);
    EXPECT_EQ(s.items[1].dup, "b.jpg");
    EXPECT_FALSE(s.items[0].dup);
    EXPECT_TRUE(s.items[0].flag);  // b now saves its 41 lines
}

TEST(CheckAll, ColumnsOfDifferentPhotosAreNotComparedByWidth) {
    // A close-up beside a photo of a whole sheet: three times as wide in pixels and in line spacings.
    const std::vector<ItemSummary> items = {item("a.jpg", {column(0, 100, 42)}),
                                            item("b.jpg", {column(0, 300, 42, 5)}),
                                            item("c.jpg", {column(0, 100, 42), column(150, 250, 42)})};
    const auto r = checkAll(items, DocSettings{});
    EXPECT_EQ(r.flagged, 0);
    // A partial column is no measure: the photo's one whole column has nothing to compare with.
    Column partial = column(0, 40, 42);
    partial.partial = true;
    const std::vector<ItemSummary> one = {item("d.jpg", {partial, column(100, 200, 42)})};
    EXPECT_EQ(checkAll(one, DocSettings{}).items[0].warns[1], (Warns{}));
}

// A turn found in doubt flags the item, so that it is never saved unseen; a sure one adds nothing.
TEST(CheckAll, DoubtfulTurnFlagsTheItem) {
    const DocSettings st;
    std::vector<ItemSummary> items{item("sure.jpg", {column(0, 100, 42)}),
                                   item("doubt.jpg", {column(0, 100, 42)})};
    items[1].turnDoubt = true;
    const auto r = checkAll(items, st);
    EXPECT_EQ(r.items[0].warns[0], Warns{});
    EXPECT_FALSE(r.items[0].flag);
    EXPECT_EQ(r.items[1].warns[0], (Warns{w("warn.unsure_turn")}));
    EXPECT_TRUE(r.items[1].flag);
}

TEST(CheckAll, TextNotFoundFlagsAndSavesNothing) {
    ItemSummary it = item("a.jpg", {column(0, 1000, std::nullopt, 0)});
    it.found = false;
    std::vector<ItemSummary> items{it};
    const DocSettings st;
    const auto r = checkAll(items, st);
    EXPECT_EQ(r.items[0].warns[0], (Warns{w("warn.no_text")}));
    EXPECT_TRUE(r.items[0].flag);
    EXPECT_TRUE(savedCols(items[0], st).empty());
}

TEST(CheckAll, ParshaOnlyForTefillinAndUnsureOnesWarn) {
    DocSettings st;
    st.docType = "tefillin";
    ItemSummary s = item("s.jpg", {column(0, 100, 7)});
    s.letters = 280;  // S, not sure
    ItemSummary fixed = item("k.jpg", {column(0, 100, 7)});
    fixed.letters = 600;
    fixed.parsha = Parsha{'I', true};
    fixed.parshaFixed = true;
    std::vector<ItemSummary> items{s, fixed};
    auto r = checkAll(items, st);
    EXPECT_EQ(r.items[0].parsha, (Parsha{'S', false}));
    EXPECT_EQ(r.items[0].warns[0], (Warns{w("warn.unsure_parsha")}));
    EXPECT_TRUE(r.items[0].flag);
    EXPECT_EQ(r.items[1].parsha, (Parsha{'I', true}));  // fixed: not classified again
    applyChecks(items, r);
    EXPECT_EQ(items[0].cols[0].warns.size(), 1u);
    st.docType = "mezuza";
    r = checkAll(items, st);
    EXPECT_FALSE(r.items[1].parsha);
}

// Without an expected count (tefillin by default), the strips cut from one scan share their line count: a
// part that most of its scan's parts contradict is flagged with the count they agree on (the smaller on a
// tie). Parts that agree, loose photos and other document types stay unflagged.
TEST(CheckAll, APartCountedApartFromItsScansOthersIsFlagged) {
    struct Case {
        const char* what;
        std::vector<int> lines;
        bool parts;
        const char* type;
        std::vector<int> expected;  // per item, 0 = no line warning
    };
    const Case cases[] = {
        {"one odd part", {4, 4, 7, 4}, true, "tefillin", {0, 0, 4, 0}},
        {"a tie keeps the smaller", {7, 4, 4, 7}, true, "tefillin", {4, 0, 0, 4}},
        {"all agree", {4, 4, 4, 4}, true, "tefillin", {0, 0, 0, 0}},
        {"loose photos", {4, 4, 7, 4}, false, "tefillin", {0, 0, 0, 0}},
        {"no two agree", {4, 5, 6, 7}, true, "tefillin", {0, 0, 0, 0}},
        {"mezuzot are checked against their own count", {22, 22, 21}, true, "mezuza", {22, 22, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocSettings st;
        st.docType = c.type;
        std::vector<ItemSummary> items;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            ItemSummary it = item(std::to_string(i) + ".jpg", {column(0, 100, c.lines[i])});
            if (c.parts) it.partOf = "scan.png";
            it.parsha = Parsha{'S', true};
            it.parshaFixed = true;
            items.push_back(std::move(it));
        }
        const auto r = checkAll(items, st);
        for (size_t i = 0; i < items.size(); ++i) {
            const Warns want =
                c.expected[i] && c.expected[i] != c.lines[i]
                    ? Warns{w("warn.line_count", {{"lines", c.lines[i]}, {"expected", c.expected[i]}})}
                    : Warns{};
            EXPECT_EQ(r.items[i].warns[0], want) << i;
            EXPECT_EQ(r.items[i].flag, !want.empty()) << i;
        }
    }
}

}  // namespace
}  // namespace velumo
