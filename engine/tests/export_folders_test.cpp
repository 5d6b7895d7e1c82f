// Output folders: the DUK table, target folders of a save, tefillin pair groups.
#include <gtest/gtest.h>

#include "export/folders.h"

namespace velumo {
namespace {

TEST(Duk, FolderTablePerType) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"tefillin", "Tefillin", "TEF"}, {"scroll", "TorahP", "TOR"}, {"mezuza", "Mezuzoth", "MEZ"}};
    for (const auto& [type, sub, prefix] : cases) {
        const auto f = dukFolder(type);
        ASSERT_TRUE(f) << type;
        EXPECT_EQ(f->sub, sub);
        EXPECT_EQ(f->prefix, prefix);
    }
    EXPECT_FALSE(dukFolder("block"));
    EXPECT_EQ(dukBase("/d/DUK", "tefillin"), "/d/DUK/Tefillin");
    EXPECT_EQ(dukBase("", "tefillin"), "");
}

TEST(Duk, TargetFolderOfAChoice) {
    SaveChoice c;
    c.base = "/d/DUK/Tefillin";
    c.record = DukRecord{"TEF12", "TEF11"};
    c.outDir = "/out";
    c.firstDir = "/photos";
    c.duk = true;
    EXPECT_EQ(targetFolder(c), "/d/DUK/Tefillin/TEF12");
    c.dukMode = "last";
    EXPECT_EQ(targetFolder(c), "/d/DUK/Tefillin/TEF11");
    EXPECT_EQ(dukSaveDir(c), "/d/DUK/Tefillin/TEF11");
    c.record = DukRecord{"TEF1", ""};  // fresh subfolder: no last folder to add to
    EXPECT_EQ(dukSaveDir(c), "/d/DUK/Tefillin/TEF1");
    c.record.reset();  // no record: DUK cannot be used
    EXPECT_FALSE(dukSaveDir(c));
    EXPECT_EQ(targetFolder(c), "/out");
    c.duk = false;
    c.record = DukRecord{"TEF12", "TEF11"};
    EXPECT_EQ(targetFolder(c), "/out");
    c.outDir.clear();
    EXPECT_EQ(targetFolder(c), "/photos/crop");
    c.firstDir.clear();
    EXPECT_FALSE(targetFolder(c));
}

TEST(Duk, PairSubfolders) {
    EXPECT_EQ(groupBase("/d/TEF3", "/out", "/p"), "/d/TEF3");
    EXPECT_EQ(groupBase("", "/out", "/p"), "/out");
    EXPECT_EQ(groupBase("", "", "/p"), "/p/crop");
    EXPECT_EQ(groupBase("", "", ""), "");
    EXPECT_EQ(groupFolder("/d/TEF3", 1, 1), "/d/TEF3/002");
}

std::vector<GroupEntry> entries(const std::string& kinds, const std::string& parshiyot) {
    std::vector<GroupEntry> v;
    for (size_t i = 0; i < kinds.size(); ++i) {
        GroupEntry e{kinds[i], std::nullopt};
        if (parshiyot[i] != '-') e.parsha = parshiyot[i];
        v.push_back(e);
    }
    return v;
}

using Groups = std::vector<std::vector<int>>;

TEST(TefGroups, SixteenItemsMakeTwoPairsHeadSetFirst) {
    const auto v = entries("aaaaaaaabbbbbbbb", "KYSIKYSIKYSIKYSI");
    const auto g = tefGroups(v, "tefillin", true);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (Groups{{0, 1, 2, 3, 8, 9, 10, 11}, {4, 5, 6, 7, 12, 13, 14, 15}}));
}

TEST(TefGroups, NoSubfoldersForEightItemsOtherTypesOrWithoutHost) {
    EXPECT_FALSE(tefGroups(entries("aaaabbbb", "KYSIKYSI"), "tefillin", true));
    const auto sixteen = entries("aaaaaaaabbbbbbbb", "KYSIKYSIKYSIKYSI");
    EXPECT_FALSE(tefGroups(sixteen, "mezuza", true));
    EXPECT_FALSE(tefGroups(sixteen, "tefillin", false));
    // Nine items, each kind one set only: nothing to split into pairs.
    EXPECT_FALSE(tefGroups(entries("aaaabbbbb", "KYSIKYSI-"), "tefillin", true));
}

TEST(TefGroups, UnevenKindsAreWalkedByParshaPlace) {
    // Seven hand items: K Y S I, K - S (the unknown one joins the open set), then head K Y S I.
    const auto g = tefGroups(entries("bbbbbbbaaaa", "KYSIK-SKYSI"), "tefillin", true);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (Groups{{0, 1, 2, 3, 7, 8, 9, 10}, {4, 5, 6}}));
    // Repeated S starts a new set.
    const auto h = tefGroups(entries("bbbbbbbbb", "SSKYSIKYS"), "tefillin", true);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (Groups{{0}, {1}, {2, 3, 4, 5}, {6, 7, 8}}));
}

TEST(TefGroups, KindsComeFromLineCountsOfSummaries) {
    // Eight hand parshiyot (seven lines) taken before eight head strips (four lines).
    std::vector<ItemSummary> items;
    const char* order = "KYSI";
    for (int i = 0; i < 16; ++i) {
        ItemSummary it;
        Column c;
        c.lines = i < 8 ? 7 : 4;
        it.cols.push_back(c);
        it.parsha = Parsha{order[i % 4], true};
        items.push_back(it);
    }
    const auto g = tefGroups(std::span<const ItemSummary>(items), "tefillin", true);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (Groups{{0, 1, 2, 3, 8, 9, 10, 11}, {4, 5, 6, 7, 12, 13, 14, 15}}));
}

}  // namespace
}  // namespace velumo
