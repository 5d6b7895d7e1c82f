// The document and export calls at the engine boundary: JSON in, JSON out, as the page sends them.
#include <gtest/gtest.h>

#include "api/calls.h"
#include "document/records_json.h"

namespace velumo {
namespace {

// Runs a call the way the page does, with the arguments parsed from JSON and no byte buffers, and
// keeps only the JSON result, dropping any buffers the call returns.
json::Value call(const std::string& name, const std::string& args) {
    return dispatch(name, CallIn{json::parse(args), {}}).result;
}

// Serialising to JSON, dumping, parsing and reading back must give an equal item; an empty object
// must read as a default item, so every absent field falls back to its default.
TEST(DocumentCalls, ItemSummaryRoundTrips) {
    ItemSummary it;
    it.name = "a.jpg";
    it.seq = 2.03;
    it.scanNum = 12;
    it.ready = it.found = true;
    Column c;
    c.box = FBox{1, 2, 3, 4};
    c.lines = 7;
    c.warns = {Warning{"warn.line_count", {{"lines", 41}, {"expected", 42}}}};
    it.cols = {c};
    it.col = 0;
    it.angle = -1.5;
    it.letters = 300;
    it.sig.assign(960, 0.25f);
    it.parsha = Parsha{'Y', true};
    it.tefKind = 'a';
    it.cY = 0.5;
    it.dup = "b.jpg";
    EXPECT_EQ(itemFromJson(json::parse(json::dump(toJson(it)))), it);
    EXPECT_EQ(itemFromJson(json::parse("{}")), ItemSummary{});
}

TEST(DocumentCalls, ChecksNamesAndTypeByName) {
    const std::string items = R"([
        {"name":"A.jpg","ready":true,"found":true,"col":0,"fp":"x",
         "cols":[{"box":{"x0":0,"y0":0,"x1":10,"y1":10},"lines":41},{"box":{"x0":20,"y0":0,"x1":30,"y1":10},"lines":42}]},
        {"name":"B.jpg","ready":true,"found":true,"col":0,"fp":"x","cols":[{"box":{"x0":0,"y0":0,"x1":10,"y1":10},"lines":42}]},
        {"name":"C.jpg","ready":true,"found":true,"col":0,"fp":"y","cols":[{"box":{"x0":0,"y0":0,"x1":10,"y1":10},"lines":42}]}])";
    // A and B share the fingerprint "x", so B, the later one in list order, becomes A's duplicate.
    // Only A is flagged, because its first column counts 41 lines where a scroll expects 42.
    const auto checked = call("checkAll", R"({"doc":{"docType":"scroll"},"items":)" + items + "}");
    EXPECT_EQ(checked.at("flagged"), 1);
    EXPECT_EQ(checked.at("items").at(1).at("dup"), "A.jpg");
    // Warnings are nested per column, then per warning; each one carries a code and its numeric
    // parameters.
    EXPECT_EQ(checked.at("items").at(0).at("warns").at(0).at(0),
              json::parse(R"({"code":"warn.line_count","params":{"expected":42,"lines":41}})"));

    auto withDup = json::parse(items);
    withDup[1]["dup"] = "A.jpg";
    // Item 2's names start after every column saved before it. A saves two columns (008, 009) and
    // B is a duplicate that saves none, so C's one column is named 010.
    const auto names = call("fileNames", R"({"index":2,"naming":{"naming":"seq","seqStart":"8"},"items":)" +
                                             json::dump(withDup) + "}");
    EXPECT_EQ(json::dump(names), R"([{"ci":0,"name":"010.jpg"}])");
    // Saved columns run right to left: column 1 (x 20 to 30) comes before column 0, and the line
    // counts follow that same order.
    EXPECT_EQ(checked.at("items").at(0).at("saved"), json::parse("[1,0]"));
    EXPECT_EQ(checked.at("items").at(0).at("lines"), json::parse("[42,41]"));
    EXPECT_EQ(checked.at("items").at(1).at("saved"), json::parse("[]"));
    // Gives one list per item in item order; the duplicate B gets an empty list.
    const auto all = call(
        "listFileNames", R"({"naming":{"naming":"seq","seqStart":"8"},"items":)" + json::dump(withDup) + "}");
    EXPECT_EQ(json::dump(all),
              R"([[{"ci":1,"name":"008.jpg"},{"ci":0,"name":"009.jpg"}],[],[{"ci":0,"name":"010.jpg"}]])");
    // A count of 22 lines overrides the remembered type, while a missing count keeps it.
    EXPECT_EQ(call("typeOfLines", R"({"lines":22,"remembered":"scroll"})"), "mezuza");
    EXPECT_EQ(call("typeOfLines", R"({"lines":null,"remembered":"tefillin"})"), "tefillin");
    // With these counts the batch is decided as a scroll, even though the remembered type is
    // mezuza.
    EXPECT_EQ(json::dump(call("typeOfBatch", R"({"lines":[29,42,null,41],"remembered":"mezuza"})")),
              R"({"type":"scroll","decided":true,"probes":5})");
    // With duk set, the folder is the base path joined with the record's next name.
    EXPECT_EQ(
        call("targetFolder", R"({"duk":true,"base":"/d/Tefillin","record":{"next":"TEF12","last":"TEF11"}})"),
        "/d/Tefillin/TEF12");
}

TEST(DocumentCalls, ScanPartsOfABlankImageIsNull) {
    // A plain white 40×30 RGBA photo. photo.buf selects buffer 0 of the call's buffers, and the
    // byte count is w·h·4.
    CallIn in{json::parse(R"({"photo":{"w":40,"h":30,"buf":0},"name":"x.jpg","seq":1})"),
              {Bytes(40 * 30 * 4, 255)}};
    const CallOut out = dispatch("scanParts", in);
    // No parts are found, so the result is null and no image buffers come back.
    EXPECT_TRUE(out.result.is_null());
    EXPECT_TRUE(out.buffers.empty());
}

TEST(DocumentCalls, BadArgumentsAreReported) {
    // The three calls throw on a column index with no columns, on an unknown parsha letter and on
    // file naming with no naming settings.
    EXPECT_THROW(call("colWarnings", R"({"item":{"cols":[]},"ci":0})"), std::runtime_error);
    EXPECT_THROW(call("classifyParsha", R"({"item":{"parsha":{"k":"X"}},"items":[]})"), std::runtime_error);
    EXPECT_THROW(call("fileNames", R"({"items":[],"index":0})"), std::runtime_error);
}

}  // namespace
}  // namespace velumo
