// Engine calls of the document logic and the export rules: item summaries and settings as JSON, images as
// RGBA buffers.
#include <stdexcept>

#include "api/calls.h"
#include "document/parsha.h"
#include "document/records_json.h"
#include "page/records_json.h"

namespace velumo {
namespace {

using json::Value;

CallOut result(Value v) {
    return CallOut{std::move(v), {}};
}

// A missing key is returned as a shared static null, so an optional section can be passed on
// unchanged; the reference stays valid after the call.
const Value& argOrNull(const CallIn& in, std::string_view key) {
    static const Value kNull;
    const Value* v = json::find(in.args, key);
    return v ? *v : kNull;
}

// doc may be absent, in which case docSettingsFromJson receives null.
DocSettings docArg(const CallIn& in) {
    return docSettingsFromJson(argOrNull(in, "doc"));
}
std::vector<ItemSummary> itemsArg(const CallIn& in) {
    return itemsFromJson(json::at(in.args, "items"));
}

// Accepts 0 to n − 1, so with n 0 every index fails. what names the argument in the error.
size_t indexArg(const Value& v, size_t n, std::string_view what) {
    const int i = json::integer(v);
    if (i < 0 || static_cast<size_t>(i) >= n)
        throw std::invalid_argument(std::string(what) + " out of range");
    return static_cast<size_t>(i);
}

// Null gives an empty signature; the values are narrowed from double to float.
std::vector<float> sigArg(const Value& v) {
    std::vector<float> s;
    if (v.is_null()) return s;
    for (const auto& e : json::array(v)) s.push_back(static_cast<float>(json::number(e)));
    return s;
}

Value intsJson(const std::vector<int>& v) {
    Value a = Value::array();
    for (int i : v) a.emplace_back(i);
    return a;
}

// Having no groups gives null, while an empty list of groups gives [].
Value groupsJson(const std::optional<std::vector<std::vector<int>>>& g) {
    if (!g) return nullptr;
    Value a = Value::array();
    for (const auto& grp : *g) a.push_back(intsJson(grp));
    return a;
}

Value optText(const std::optional<std::string>& s) {
    return s ? Value(*s) : Value(nullptr);
}

// ---- Export ----

CallOut callBaseName(const CallIn& in) {
    return result(baseName(json::text(json::at(in.args, "name"))));
}

// { items (the save list), index, doc, naming: { naming, seqStart, fmt } } → [{ ci, name }]
CallOut callFileNames(const CallIn& in) {
    const auto items = itemsArg(in);
    // index must point into the save list.
    const size_t i = indexArg(json::at(in.args, "index"), items.size(), "index");
    Value out = Value::array();
    // naming may be absent and is then passed on as null.
    for (const auto& f : fileNames(items, i, docArg(in), nameSettingsFromJson(argOrNull(in, "naming"))))
        out.push_back(toJson(f));
    return result(out);
}

// { items (the save list), doc, naming } → for each item in list order [{ ci, name }]
CallOut callListFileNames(const CallIn& in) {
    const auto items = itemsArg(in);
    Value out = Value::array();
    // One inner array of names per item, in the order of items.
    for (const auto& names :
         fileNamesOfList(items, docArg(in), nameSettingsFromJson(argOrNull(in, "naming")))) {
        Value one = Value::array();
        for (const auto& f : names) one.push_back(toJson(f));
        out.push_back(std::move(one));
    }
    return result(out);
}

// { items, docType, host } → [[index…]…] or null
CallOut callTefGroups(const CallIn& in) {
    const auto items = itemsArg(in);
    // host defaults to true when absent.
    return result(
        groupsJson(tefGroups(std::span<const ItemSummary>(items), json::text(json::at(in.args, "docType")),
                             json::flag(in.args, "host", true))));
}

CallOut callDukFolder(const CallIn& in) {
    const auto f = dukFolder(json::text(json::at(in.args, "docType")));
    // When the type has no folder the result is null; otherwise sub and prefix are copied into
    // strings.
    if (!f) return result(nullptr);
    return result(Value{{"sub", std::string(f->sub)}, {"prefix", std::string(f->prefix)}});
}

CallOut callDukBase(const CallIn& in) {
    // root defaults to an empty string.
    return result(dukBase(json::str(in.args, "root", ""), json::text(json::at(in.args, "docType"))));
}

// { duk, dukMode, base, record: { next, last } | null, outDir, firstDir } → folder or null
CallOut callTargetFolder(const CallIn& in) {
    // The whole argument object is read as the save choice.
    const SaveChoice c = saveChoiceFromJson(in.args);
    return result(optText(targetFolder(c)));
}

CallOut callDukSaveDir(const CallIn& in) {
    return result(optText(dukSaveDir(saveChoiceFromJson(in.args))));
}

CallOut callGroupBase(const CallIn& in) {
    // Each of the three folders defaults to an empty string.
    return result(groupBase(json::str(in.args, "saveDir", ""), json::str(in.args, "outDir", ""),
                            json::str(in.args, "firstDir", "")));
}

CallOut callGroupFolder(const CallIn& in) {
    // s0 is read as a double and truncated to int64_t, which holds values past the int range. g is
    // read as an int.
    return result(groupFolder(json::text(json::at(in.args, "base")),
                              static_cast<int64_t>(json::number(json::at(in.args, "s0"))),
                              json::integer(json::at(in.args, "g"))));
}

// ---- Checks ----

CallOut callSavedCols(const CallIn& in) {
    return result(intsJson(savedCols(itemFromJson(json::at(in.args, "item")), docArg(in))));
}

// { item, ci, medianWidth (of the photo's measured columns, frame pixels), doc } → [{code, params}…]
CallOut callColWarnings(const CallIn& in) {
    const ItemSummary it = itemFromJson(json::at(in.args, "item"));
    // ci must index this item's own columns. That column is passed on with medianWidth, which is 0
    // when absent.
    const size_t ci = indexArg(json::at(in.args, "ci"), it.cols.size(), "ci");
    Value out = Value::array();
    for (const auto& w : colWarnings(it, it.cols[ci], json::num(in.args, "medianWidth", 0), docArg(in)))
        out.push_back(toJson(w));
    return result(out);
}

CallOut callCheckAll(const CallIn& in) {
    const auto items = itemsArg(in);
    return result(toJson(checkAll(items, docArg(in))));
}

// ---- Parsha recognition and ordering ----

// { item, items } → parsha or null
CallOut callClassifyParsha(const CallIn& in) {
    const auto items = itemsArg(in);
    const auto p =
        classifyParsha(itemFromJson(json::at(in.args, "item")), std::span<const ItemSummary>(items));
    return result(p ? toJson(*p) : Value(nullptr));
}

// Either signature may be null, which means empty.
CallOut callSigCorr(const CallIn& in) {
    return result(sigCorr(sigArg(json::at(in.args, "a")), sigArg(json::at(in.args, "b"))));
}

CallOut callTefKindOf(const CallIn& in) {
    // The kind is a single character, returned as a one-letter string.
    return result(std::string(1, tefKindOf(itemFromJson(json::at(in.args, "item")))));
}

// { items, large: [i…], pairs: [[i, j]…] } → the items' { parsha, parshaFixed } after the regrouping
CallOut callRefineBig(const CallIn& in) {
    // items is a copy that refineBig regroups in place; only each item's parsha and parshaFixed
    // are sent back.
    auto items = itemsArg(in);
    std::vector<int> large;
    // Each large entry must be a valid item index.
    for (const auto& e : json::array(json::at(in.args, "large")))
        large.push_back(static_cast<int>(indexArg(e, items.size(), "large")));
    std::vector<std::pair<int, int>> pairs;
    // pairs is optional. Each pair must be a two-element array of valid indices, so [0, 5] with
    // three items fails.
    if (const Value* ps = json::present(in.args, "pairs"))
        for (const auto& e : json::array(*ps)) {
            const Value& p = json::array(e);
            if (p.size() != 2) throw json::ParseError("a pair is [i, j]");
            pairs.emplace_back(static_cast<int>(indexArg(p[0], items.size(), "pairs")),
                               static_cast<int>(indexArg(p[1], items.size(), "pairs")));
        }
    refineBig(items, large, pairs);
    Value out = Value::array();
    for (const auto& it : items)
        out.push_back(Value{{"parsha", it.parsha ? toJson(*it.parsha) : Value(nullptr)},
                            {"parshaFixed", it.parshaFixed}});
    return result(out);
}

CallOut callChunkSets(const CallIn& in) {
    const auto items = itemsArg(in);
    const auto sets = chunkSets(items);
    if (!sets) return result(nullptr);
    Value out = Value::array();
    for (const auto& s : *sets) out.push_back(toJson(s));
    return result(out);
}

// { items, doc } → { sorted, order, fields, sets, unsure }
CallOut callSortParshiyot(const CallIn& in) {
    const auto items = itemsArg(in);
    return result(toJson(sortParshiyot(items, docArg(in))));
}

// { photo, analysis, render } → the features measured on the finished crop
CallOut callParshaFromCrop(const CallIn& in) {
    const Rgba photo = rgbaArg(in, "photo");
    const Analysis a = analysisFromJson(json::at(in.args, "analysis"));
    const Value& r = argOrNull(in, "render");
    // Starts from the parsha features already in the analysis, which parshaFromCrop updates from
    // the crop. A missing or null render uses default RenderSettings.
    ParshaFeatures f = a.parsha;
    parshaFromCrop(f, a, photo, r.is_null() ? RenderSettings{} : renderSettingsFromJson(r));
    return result(toJson(f));
}

// ---- Several parchments and the type ----

// { photo, name, seq } → null or [{ part fields…, image: { w, h, buf } }]
CallOut callScanParts(const CallIn& in) {
    const Rgba photo = rgbaArg(in, "photo");
    // seq defaults to 0.
    auto parts = scanParts(photo, json::text(json::at(in.args, "name")), json::num(in.args, "seq", 0));
    CallOut out;
    // When no parts are found, result stays default-constructed, the same null value that
    // argOrNull relies on.
    if (!parts) return out;
    Value a = Value::array();
    for (auto& p : *parts) {
        Value v = toJson(p);
        // Each part's RGBA pixels are moved into a new buffer, with buf being the count before the
        // push.
        v["image"] = Value{{"w", p.image.w}, {"h", p.image.h}, {"buf", out.buffers.size()}};
        out.buffers.push_back(std::move(p.image.px));
        a.push_back(std::move(v));
    }
    out.result = a;
    return out;
}

// { parts: [item…] } → null or [{ index, seq, part, name }] in reading order
CallOut callOrderParts(const CallIn& in) {
    // The parts are read with the same item parser as items.
    const auto parts = itemsFromJson(json::at(in.args, "parts"));
    const auto order = orderParts(parts);
    if (!order) return result(nullptr);
    Value out = Value::array();
    for (const auto& p : *order) out.push_back(toJson(p));
    return result(out);
}

// { lines: n | null, remembered } → type
CallOut callTypeOfLines(const CallIn& in) {
    const Value& l = argOrNull(in, "lines");
    // Null or missing lines means the count is unknown.
    return result(typeOfLines(l.is_null() ? std::nullopt : std::optional<int>(json::integer(l)),
                              json::text(json::at(in.args, "remembered"))));
}

// { lines: [n | null…], remembered } → { type, decided, probes }: the type of a batch from its first
// images' line counts; probes is how many images may be probed at most.
CallOut callTypeOfBatch(const CallIn& in) {
    std::vector<std::optional<int>> lines;
    for (const auto& e : json::array(json::at(in.args, "lines")))
        lines.push_back(e.is_null() ? std::nullopt : std::optional<int>(json::integer(e)));
    const BatchType b = typeOfBatch(lines, json::text(json::at(in.args, "remembered")));
    // probes always reports the constant kMaxTypeProbes, never a count from the input.
    return result(Value{{"type", b.type}, {"decided", b.decided}, {"probes", kMaxTypeProbes}});
}

// These names are what dispatch matches, searching this table after the core and page tables.
constexpr CallEntry kCalls[] = {
    {"baseName", callBaseName},
    {"fileNames", callFileNames},
    {"listFileNames", callListFileNames},
    {"tefGroups", callTefGroups},
    {"dukFolder", callDukFolder},
    {"dukBase", callDukBase},
    {"targetFolder", callTargetFolder},
    {"dukSaveDir", callDukSaveDir},
    {"groupBase", callGroupBase},
    {"groupFolder", callGroupFolder},
    {"savedCols", callSavedCols},
    {"colWarnings", callColWarnings},
    {"checkAll", callCheckAll},
    {"classifyParsha", callClassifyParsha},
    {"sigCorr", callSigCorr},
    {"tefKindOf", callTefKindOf},
    {"refineBig", callRefineBig},
    {"chunkSets", callChunkSets},
    {"sortParshiyot", callSortParshiyot},
    {"parshaFromCrop", callParshaFromCrop},
    {"scanParts", callScanParts},
    {"orderParts", callOrderParts},
    {"typeOfLines", callTypeOfLines},
    {"typeOfBatch", callTypeOfBatch},
};

}  // namespace

// A span over the static table, valid for the whole run.
std::span<const CallEntry> documentCalls() {
    return kCalls;
}

}  // namespace velumo
