// Scans with several parchments: splitting rendered scans, reading order of parts, type by line count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "document/parts.h"
#include "fixtures.h"
#include "page/analyse.h"
#include "page_synth.h"

namespace velumo {
namespace {

using synth::rgbaOf;

// Parchments on a dark cloth (three mezuzot) or on a table (four small parshiyot).
fixtures::Photo scan(int partsX, int partsY, int q, int lines, uint64_t seed, fixtures::Surround surround,
                     double letterH = 0) {
    fixtures::PhotoSpec ps;
    ps.seed = seed;
    ps.w = 1800;
    ps.h = 1300;
    ps.q = q;
    ps.partsX = partsX;
    ps.partsY = partsY;
    ps.text.lines = lines;
    ps.text.widthLetters = 12;
    ps.text.letterH = letterH;
    ps.surround = surround;
    return fixtures::renderPhoto(ps);
}

// Index of the truth part (upright frame) whose sheet holds the centre of a cut-out of the scan.
int truthPartOf(const fixtures::Truth& t, const ScanPart& p) {
    // Upright frame of a quarter-turned scan: turn the scan point by q·90° about the centres.
    const double a = t.total * std::acos(-1.0) / 180;
    const double dx = p.cx - p.scanW / 2.0, dy = p.cy - p.scanH / 2.0;
    const double x = dx * std::cos(a) - dy * std::sin(a) + t.W / 2.0;
    const double y = dx * std::sin(a) + dy * std::cos(a) + t.H / 2.0;
    for (size_t i = 0; i < t.parts.size(); ++i) {
        const auto& r = t.parts[i];
        if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return static_cast<int>(i);
    }
    return -1;
}

ItemSummary summaryOf(const ScanPart& p, const Analysis& a) {
    ItemSummary it;
    it.name = p.name;
    it.seq = p.seq;
    it.cx = p.cx;
    it.cy = p.cy;
    it.pw = p.pw;
    it.ph = p.ph;
    it.stem = p.stem;
    it.ext = p.ext;
    it.ready = true;
    it.found = a.found;
    it.q = a.q;
    it.angle = a.angle;
    return it;
}

// Splits the scan, analyses each part as a mezuza and puts the parts into reading order; answers
// the truth part of each, in that order, and notes the quarter turns the analysis found.
std::vector<int> splitAndOrder(const fixtures::Photo& ph, int wantParts, bool darkBg, std::string* turns) {
    const auto parts = scanParts(rgbaOf(ph.image), "scan.jpg", 3);
    if (!parts) {
        ADD_FAILURE() << "no parts found";
        return {};
    }
    EXPECT_EQ(static_cast<int>(parts->size()), wantParts);
    std::vector<ItemSummary> sums;
    for (const auto& p : *parts) {
        EXPECT_EQ(p.partOf, "scan.jpg");
        EXPECT_EQ(p.parts, static_cast<int>(parts->size()));
        EXPECT_EQ(p.image.w, p.pw);
        EXPECT_EQ(p.image.h, p.ph);
        EXPECT_EQ(p.darkBg, darkBg);
        AnalysisSettings st;
        st.docType = "mezuza";
        placeInScan(st, p);
        sums.push_back(summaryOf(p, analysePhoto(p.image, st)));
    }
    for (const auto& it : sums) *turns += " " + std::to_string(it.q) + (it.found ? "" : "(no text)");
    const auto order = orderParts(sums);
    if (!order) {
        ADD_FAILURE() << "parts not ordered";
        return {};
    }
    std::vector<int> truth;
    for (size_t k = 0; k < order->size(); ++k) {
        const PartPlace& pl = (*order)[k];
        EXPECT_EQ(pl.name, "scan_" + std::to_string(k + 1) + ".jpg");
        EXPECT_DOUBLE_EQ(pl.seq, 3 + (k + 1) / 100.0);
        truth.push_back(truthPartOf(ph.truth, (*parts)[static_cast<size_t>(pl.index)]));
    }
    return truth;
}

TEST(ScanParts, ThreeMezuzotSideBySideInReadingOrder) {
    for (int q : {0, 2}) {
        const auto ph = scan(3, 1, q, 22, 11, fixtures::Surround::Cloth);
        std::string turns;
        EXPECT_EQ(splitAndOrder(ph, 3, true, &turns), (std::vector<int>{0, 1, 2}))
            << "q " << q << ", turns" << turns;
    }
}

// Black lid shows between the sheets in the middle of the scan.
TEST(ScanParts, ThreeMezuzotOnAScannerLid) {
    const auto ph = scan(3, 1, 0, 22, 12, fixtures::Surround::Scanner);
    std::string turns;
    EXPECT_EQ(splitAndOrder(ph, 3, true, &turns), (std::vector<int>{0, 1, 2})) << "turns" << turns;
}

TEST(ScanParts, FourParshiyotInAGrid) {
    const auto ph = scan(2, 2, 0, 7, 11, fixtures::Surround::Table, 18);
    std::string turns;
    EXPECT_EQ(splitAndOrder(ph, 4, false, &turns), (std::vector<int>{0, 1, 2, 3})) << "turns" << turns;
}

// The order follows the straightened text, which needs each part's analysis to find it upside down: small
// parshiyot whose thick roofs and bases split each line's profile, and whose justified lines leave no short
// line to vote.
TEST(ScanParts, FourParshiyotInAGridUpsideDown) {
    const auto ph = scan(2, 2, 2, 7, 11, fixtures::Surround::Table, 18);
    std::string turns;
    EXPECT_EQ(splitAndOrder(ph, 4, false, &turns), (std::vector<int>{0, 1, 2, 3})) << "turns" << turns;
}

// Strips of head tefillin (four short lines each) on a black or a white lid, in a grid, a row or a stack:
// one part per strip, each cut-out holding its own strip's centre. A single strip on the same lids and
// the bare lids are not split.
TEST(ScanParts, TefillinStripsOnADarkOrWhiteLid) {
    struct Case {
        int partsX, partsY, w, h;
    };
    for (fixtures::Surround lid : {fixtures::Surround::Scanner, fixtures::Surround::White}) {
        for (const Case& c : {Case{2, 2, 1800, 1350}, Case{4, 1, 2400, 900}, Case{1, 4, 1050, 2400}}) {
            SCOPED_TRACE(testing::Message() << (lid == fixtures::Surround::White ? "white " : "dark ")
                                            << c.partsX << "x" << c.partsY);
            fixtures::PhotoSpec ps;
            ps.seed = 21;
            ps.w = c.w;
            ps.h = c.h;
            ps.partsX = c.partsX;
            ps.partsY = c.partsY;
            fixtures::setTefillinLayout(ps.text, 4);
            ps.surround = lid;
            const auto ph = fixtures::renderPhoto(ps);
            const auto parts = scanParts(rgbaOf(ph.image), "strips.png", 1);
            ASSERT_TRUE(parts);
            ASSERT_EQ(parts->size(), 4u);
            std::vector<int> seen;
            for (const ScanPart& p : *parts) seen.push_back(truthPartOf(ph.truth, p));
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));

            ps.partsX = ps.partsY = 1;
            EXPECT_FALSE(scanParts(rgbaOf(fixtures::renderPhoto(ps).image), "one.png", 1));
        }
        Rgba bare(1200, 900);
        const uint8_t v = lid == fixtures::Surround::White ? 240 : 26;
        for (size_t i = 0; i < bare.px.size(); ++i) bare.px[i] = i % 4 == 3 ? 255 : v;
        EXPECT_FALSE(scanParts(bare, "lid.png", 1));
    }
}

// Parts lie at any angle on the lid: beyond the small search's 5° each is still turned by its own angle,
// and within it the angle found before stays.
TEST(ScanParts, PartsTurnedByTheirWholeAngle) {
    for (double angle : {6.3, -5.8, 3.0}) {
        SCOPED_TRACE(angle);
        fixtures::PhotoSpec ps;
        ps.seed = 31;
        ps.w = 1800;
        ps.h = 1300;
        ps.angle = angle;
        ps.partsX = 2;
        ps.text.lines = 22;
        ps.text.widthLetters = 12;
        ps.surround = fixtures::Surround::Scanner;
        const auto parts = scanParts(rgbaOf(fixtures::renderPhoto(ps).image), "tilt.png", 1);
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->size(), 2u);
        for (const ScanPart& p : *parts) {
            AnalysisSettings st;
            st.docType = "mezuza";
            placeInScan(st, p);
            const Analysis a = analysePhoto(p.image, st);
            EXPECT_EQ(a.q, 0) << p.name;
            EXPECT_NEAR(a.angle, angle, 0.15) << p.name;
        }
    }
}

TEST(ScanParts, OneParchmentOrAnEmptyScanGiveNothing) {
    fixtures::PhotoSpec one;
    one.seed = 5;
    one.text.lines = 22;
    one.surround = fixtures::Surround::Cloth;
    EXPECT_FALSE(scanParts(rgbaOf(fixtures::renderPhoto(one).image), "one.jpg", 1));
    Rgba blank(900, 700);
    for (size_t i = 0; i < blank.px.size(); ++i) blank.px[i] = i % 4 == 3 ? 255 : 230;
    EXPECT_FALSE(scanParts(blank, "blank.jpg", 1));
}

// The hand tefillin's sheet, small in a wide photo: its letters are too small to be measured on the
// reduced copy, so the split needs the finer one. Its four parshiyot come out one part each, read from the
// right; the same sheet with one column is not split.
TEST(ScanParts, HandTefillinSheetSmallInAWidePhoto) {
    fixtures::PhotoSpec ps;
    ps.seed = 3;
    ps.w = 6000;
    ps.h = 1000;
    fixtures::setHandSheet(ps);
    ps.text.letterH = 10;
    const auto ph = fixtures::renderPhoto(ps);
    const auto parts = scanParts(rgbaOf(ph.image), "hand.png", 2);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 4u);
    std::string order;
    for (const ScanPart& p : *parts) {
        EXPECT_DOUBLE_EQ(p.seq, 2 + p.part / 100.0);
        for (const auto& c : ph.truth.columns)  // the parsha whose column holds the part's centre
            if (c.box.x0 <= p.cx && p.cx < c.box.x1) order += c.parsha;
    }
    EXPECT_EQ(order, "KYSI");

    ps.columns = 1;
    ps.parsha = "K";
    EXPECT_FALSE(scanParts(rgbaOf(fixtures::renderPhoto(ps).image), "strip.png", 2));
}

// The hand tefillin's long sheet on a dark cloth, photographed sideways: the sheet's wavy edge runs close
// beside the columns and breaks into hair-thin dashes as long as letters, which must not chain neighbouring
// columns into one part. The same sheet with one column, edge and all, is not split.
TEST(ScanParts, HandTefillinSheetOnClothSideways) {
    fixtures::PhotoSpec ps;
    ps.seed = 2054;
    ps.w = 2000;
    ps.h = 6000;
    ps.q = 3;
    ps.angle = 0.49;
    fixtures::setHandSheet(ps);
    ps.surround = fixtures::Surround::Cloth;
    const auto parts = scanParts(rgbaOf(fixtures::renderPhoto(ps).image), "hand.jpg", 1);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->size(), 4u);

    ps.columns = 1;
    ps.parsha = "K";
    EXPECT_FALSE(scanParts(rgbaOf(fixtures::renderPhoto(ps).image), "strip.jpg", 1));
}

TEST(ScanParts, OutsideOfThePartIsBackground) {
    const auto ph = scan(3, 1, 0, 22, 11, fixtures::Surround::Cloth);
    const auto parts = scanParts(rgbaOf(ph.image), "s.tif", 1);
    ASSERT_TRUE(parts);
    // The cut-outs stay within the scan and do not overlap much: a neighbour's sheet is painted over,
    // so each cut-out's side columns are dark like the scanner lid.
    for (const auto& p : *parts) {
        EXPECT_GE(p.offX, 0);
        EXPECT_LE(p.offX + p.pw, p.scanW);
        EXPECT_EQ(p.stem, "s");
        EXPECT_EQ(p.ext, ".tif");
        int64_t sum = 0;
        for (int y = 0; y < p.image.h; ++y) sum += p.image.at(0, y)[1] + p.image.at(p.image.w - 1, y)[1];
        EXPECT_LT(sum / (2 * p.image.h), 90) << p.name;
    }
}

ItemSummary placed(double cx, double cy, double w, double h, int q = 0, double angle = 0) {
    ItemSummary it;
    it.ready = it.found = true;
    it.cx = cx;
    it.cy = cy;
    it.pw = w;
    it.ph = h;
    it.q = q;
    it.angle = angle;
    it.seq = 4;
    it.stem = "p";
    it.ext = ".png";
    return it;
}

std::vector<int> indices(const std::optional<std::vector<PartPlace>>& o) {
    std::vector<int> v;
    if (o)
        for (const auto& p : *o) v.push_back(p.index);
    return v;
}

TEST(OrderParts, RowsByTheStraightenedText) {
    struct Case {
        const char* what;
        std::vector<ItemSummary> parts;
        std::vector<int> order;
    } cases[] = {
        {"side by side",
         {placed(100, 300, 180, 500), placed(300, 320, 180, 500), placed(500, 290, 180, 500)},
         {2, 1, 0}},
        {"upside down",
         {placed(100, 300, 180, 500, 2), placed(300, 320, 180, 500, 2), placed(500, 290, 180, 500, 2)},
         {0, 1, 2}},
        {"grid",
         {placed(100, 100, 180, 180), placed(300, 110, 180, 180), placed(100, 300, 180, 180),
          placed(300, 290, 180, 180)},
         {1, 0, 3, 2}},
        // Turned a quarter clockwise to read: the scan's left column is the top row.
        {"quarter turn",
         {placed(100, 100, 180, 180, 1), placed(300, 100, 180, 180, 1), placed(100, 300, 180, 180, 1),
          placed(300, 300, 180, 180, 1)},
         {0, 2, 1, 3}},
        // Heights apart by more than half the smallest part: two rows.
        {"two rows", {placed(100, 100, 180, 100), placed(300, 160, 180, 100)}, {0, 1}},
        // The most frequent turn wins; a failed part is still placed by its centre.
        {"majority turn",
         {placed(100, 300, 180, 500, 2), placed(300, 300, 180, 500, 2), placed(500, 300, 180, 500, 0)},
         {0, 1, 2}},
    };
    for (auto& c : cases) EXPECT_EQ(indices(orderParts(c.parts)), c.order) << c.what;

    std::vector<ItemSummary> failed = {placed(100, 300, 180, 500), placed(300, 300, 180, 500),
                                       placed(500, 300, 180, 500)};
    failed[2].error = true;
    const auto o = orderParts(failed);
    EXPECT_EQ(indices(o), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ((*o)[0].name, "p_1.png");
    EXPECT_DOUBLE_EQ((*o)[2].seq, 4.03);
    failed[1].found = false;
    EXPECT_FALSE(orderParts(failed));
}

TEST(TypeOfLines, LineCountDecidesTheType) {
    const std::tuple<std::optional<int>, const char*, const char*> cases[] = {
        {42, "mezuza", "scroll"},           {30, "mezuza", "scroll"},
        {29, "scroll", "mezuza"},           {22, "scroll", "mezuza"},
        {13, "scroll", "mezuza"},           {12, "scroll", "tefillin"},
        {7, "scroll", "tefillin"},          {4, "mezuza", "tefillin"},
        {std::nullopt, "scroll", "scroll"}, {std::nullopt, "tefillin", "tefillin"},
    };
    for (const auto& [lines, remembered, want] : cases)
        EXPECT_EQ(typeOfLines(lines, remembered), want) << lines.value_or(-1);
}

TEST(TypeOfBatch, AgreementOfSeveralImagesDecidesNotTheFirstAlone) {
    using L = std::vector<std::optional<int>>;
    const std::tuple<L, BatchType> cases[] = {
        // A sideways scroll photo read as 29 lines first: the scroll photos after it outvote it.
        {{29}, {"mezuza", false}},
        {{29, 42}, {"scroll", false}},
        {{29, 42, 41}, {"scroll", true}},
        // Even a sure wrong first vote is outvoted, but only once the others lead by a whole vote.
        {{22, 42}, {"mezuza", false}},
        {{22, 42, 42}, {"scroll", true}},
        // Agreement decides early; a batch of one image keeps its one vote, undecided.
        {{22, 21}, {"mezuza", true}},
        {{4, 4}, {"tefillin", true}},
        {{42}, {"scroll", false}},
        // Doubtful votes alone need twice as many images.
        {{31, 33, 34}, {"scroll", false}},
        {{31, 33, 34, 30}, {"scroll", true}},
        // Images without a count do not vote; with no vote at all the remembered type stands.
        {{std::nullopt, 22, std::nullopt, 23}, {"mezuza", true}},
        {{std::nullopt, std::nullopt}, {"tefillin", false}},
        {{}, {"tefillin", false}},
    };
    for (const auto& [lines, want] : cases) {
        const BatchType got = typeOfBatch(lines, "tefillin");
        EXPECT_EQ(got, want) << testing::PrintToString(lines);
    }
}

}  // namespace
}  // namespace velumo
