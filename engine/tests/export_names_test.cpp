// Output file names: base names, the three naming rules and running numbers over a save list.
#include <gtest/gtest.h>

#include "export/names.h"

namespace velumo {
namespace {

// Only the last dot cuts: "a.b.jpg" keeps "a.b" and a trailing dot stays, yet a leading dot still
// cuts, so ".hidden" comes out empty.
TEST(BaseName, DropsOnlyARealLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"IMG_0012.JPG", "IMG_0012"}, {"a.b.jpg", "a.b"}, {"noext", "noext"},
        {"ends.", "ends."},           {".hidden", ""},    {"scan_2.tif", "scan_2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(baseName(in), out) << in;
}

TEST(Pad3, PadsToThreeDigitsAndKeepsLongerNumbers) {
    EXPECT_EQ(pad3(0), "000");
    EXPECT_EQ(pad3(7), "007");
    EXPECT_EQ(pad3(999), "999");
    EXPECT_EQ(pad3(1000), "1000");
}

// Keeps only the names, so the checks ignore the column index each FileName also carries.
std::vector<std::string> names(const std::vector<FileName>& v) {
    std::vector<std::string> out;
    for (const auto& f : v) out.push_back(f.name);
    return out;
}

using Names = std::vector<std::string>;

TEST(FileNames, PhotoNamesCountSavedColumnsFromTheRight) {
    NameSettings png{"orig", 1, "png"};
    const std::vector<int> three{3, 1, 0};  // the second column from the right excluded
    // Columns are listed right to left, and the names count 1, 2, 3 over the listed columns, so
    // the excluded column leaves no gap in the numbers.
    const auto v = fileNames("IMG_7.jpg", three, 0, png, std::nullopt);
    EXPECT_EQ(names(v), (Names{"IMG_7_crop_1.png", "IMG_7_crop_2.png", "IMG_7_crop_3.png"}));
    EXPECT_EQ(v[0].ci, 3);
    EXPECT_EQ(v[2].ci, 0);
    const std::vector<int> one{0};
    // A single column drops the running suffix, and the earlier count of 5 plays no part under the
    // orig rule.
    EXPECT_EQ(names(fileNames("IMG_7.jpg", one, 5, png, std::nullopt)), (Names{"IMG_7_crop.png"}));
    EXPECT_TRUE(fileNames("IMG_7.jpg", {}, 0, png, std::nullopt).empty());
}

TEST(FileNames, RunningNumbersContinueAfterEarlierItems) {
    NameSettings seq{"seq", 8, "jpg"};
    const std::vector<int> two{1, 0}, one{0};
    // Numbers start at seqStart plus the earlier count. a.jpg takes 008 and 009, and c.jpg, with 2
    // earlier, takes 8 + 2 = 010.
    EXPECT_EQ(names(fileNames("a.jpg", two, 0, seq, std::nullopt)), (Names{"008.jpg", "009.jpg"}));
    EXPECT_EQ(names(fileNames("c.jpg", one, 2, seq, std::nullopt)), (Names{"010.jpg"}));
    seq.seqStart = 999;
    // Past 999 the number grows to four digits rather than wrapping.
    EXPECT_EQ(names(fileNames("a.jpg", two, 0, seq, std::nullopt)), (Names{"999.jpg", "1000.jpg"}));
}

TEST(FileNames, ScannerRuleWinsOverTheNamingSetting) {
    const NameSettings seq{"seq", 40, "jpg"};
    const std::vector<int> one{0}, two{1, 0};
    // The seq start of 40 and the earlier count of 3 are ignored here, and the number comes from
    // the tag's first field, padded.
    EXPECT_EQ(names(fileNames("x.jpg", one, 3, seq, ScannerTag{5, 2, 3})), (Names{"005_2.jpg"}));
    EXPECT_EQ(names(fileNames("x.jpg", one, 3, seq, ScannerTag{5, 1, 1})), (Names{"005.jpg"}));
    EXPECT_EQ(names(fileNames("x.jpg", two, 0, seq, ScannerTag{12, 0, 0})),
              (Names{"012_1.jpg", "012_2.jpg"}));
}

// A found item whose column boxes are 90 wide and step 100 to the right, so the last column is the
// rightmost.
ItemSummary saved(std::string name, int cols) {
    ItemSummary it;
    it.name = std::move(name);
    it.ready = it.found = true;
    it.col = 0;
    for (int i = 0; i < cols; ++i) {
        Column c;
        c.box = FBox{100.0 * i, 0, 100.0 * i + 90, 100};
        it.cols.push_back(c);
    }
    return it;
}

TEST(FileNames, RunningNumbersOverASaveList) {
    std::vector<ItemSummary> list = {saved("A.jpg", 2), saved("B.jpg", 1), saved("C.jpg", 1)};
    list[1].dup = "A.jpg";
    const DocSettings doc;
    const NameSettings seq{"seq", 8, "jpg"};
    // B.jpg, a duplicate of A.jpg, gets no names, so C.jpg's 010 follows A's 008 and 009 directly.
    EXPECT_EQ(names(fileNames(list, 0, doc, seq)), (Names{"008.jpg", "009.jpg"}));
    EXPECT_TRUE(fileNames(list, 1, doc, seq).empty());
    EXPECT_EQ(names(fileNames(list, 2, doc, seq)), (Names{"010.jpg"}));
    EXPECT_EQ(fileNames(list, 0, doc, seq)[0].ci, 1);  // the right column first
    const NameSettings orig{"orig", 8, "jpg"};
    EXPECT_EQ(names(fileNames(list, 2, doc, orig)), (Names{"C_crop.jpg"}));
    // Inside a scan run the scan number 5 replaces the running number 010.
    list[2].inScanRun = true;
    list[2].scanNum = 5;
    EXPECT_EQ(names(fileNames(list, 2, doc, seq)), (Names{"005.jpg"}));
}

// The whole list named in one pass gives each item the names it gets alone, numbers running on.
TEST(FileNames, OfAWholeListAsOfEachItem) {
    std::vector<ItemSummary> list = {saved("A.jpg", 2), saved("B.jpg", 1), saved("C.jpg", 3),
                                     saved("D.jpg", 1)};
    list[1].dup = "A.jpg";
    list[2].cols[1].exclude = true;
    list[3].inScanRun = true;
    list[3].scanNum = 7;
    DocSettings doc;
    // Each item's names from the single pass must equal what fileNames gives it alone, under both
    // rules and with allCols on or off.
    for (const bool all : {true, false})
        for (const char* naming : {"seq", "orig"}) {
            doc.allCols = all;
            const NameSettings st{naming, 3, "png"};
            const auto got = fileNamesOfList(list, doc, st);
            ASSERT_EQ(got.size(), list.size());
            for (size_t i = 0; i < list.size(); ++i)
                EXPECT_EQ(got[i], fileNames(list, i, doc, st)) << naming << " " << all << " item " << i;
        }
    // A takes 003 and 004 and B none, so C starts at 005. Its middle column is excluded, so it
    // gets two names.
    doc.allCols = true;
    EXPECT_EQ(names(fileNamesOfList(list, doc, NameSettings{"seq", 3, "png"})[2]),
              (Names{"005.png", "006.png"}));
    // An empty list gives an empty result even with default settings.
    EXPECT_TRUE(fileNamesOfList({}, doc, NameSettings{}).empty());
}

}  // namespace
}  // namespace velumo
