// JSON forms of the document and export records.
#include "document/records_json.h"

#include <cmath>

#include "document/parsha.h"
#include "page/records_json.h"

namespace velumo {

namespace {

using json::Array;
using json::Object;
using json::Value;

template <class T>
Value opt(const std::optional<T>& v) {
    return v ? Value(*v) : Value(nullptr);
}

Value optChar(const std::optional<char>& c) {
    return c ? Value(std::string(1, *c)) : Value(nullptr);
}

const Value* present(const Value& v, std::string_view key) {
    const Value* e = v.find(key);
    return e && !e->isNull() ? e : nullptr;
}

std::optional<double> optNum(const Value& v, std::string_view key) {
    const Value* e = present(v, key);
    return e ? std::optional<double>(e->asNumber()) : std::nullopt;
}

std::optional<int> optInt(const Value& v, std::string_view key) {
    const Value* e = present(v, key);
    return e ? std::optional<int>(e->asInt()) : std::nullopt;
}

std::optional<char> optCode(const Value& v, std::string_view key) {
    const Value* e = present(v, key);
    if (!e) return std::nullopt;
    const std::string& s = e->asString();
    if (s.size() != 1) throw json::ParseError(std::string(key) + ": a one-letter code");
    return s[0];
}

Value ints(const std::vector<int>& v) {
    Array a;
    for (int i : v) a.emplace_back(i);
    return a;
}

Value texts(const std::vector<std::string>& v) {
    Array a;
    for (const auto& s : v) a.emplace_back(s);
    return a;
}

}  // namespace

Value toJson(const Parsha& p) {
    return Object{{"k", std::string(1, p.k)}, {"sure", p.sure}};
}

std::optional<Parsha> parshaRecordFromJson(const Value& v) {
    if (v.isNull()) return std::nullopt;
    const std::string& k = v.at("k").asString();
    if (k.size() != 1 || std::string_view("KYSI").find(k[0]) == std::string_view::npos)
        throw json::ParseError("parsha: k is one of K, Y, S, I");
    return Parsha{k[0], v.flag("sure", false)};
}

Value toJson(const ItemSummary& it) {
    Array cols;
    for (const auto& c : it.cols) cols.push_back(toJson(c));
    Array sig;
    for (float f : it.sig) sig.emplace_back(static_cast<double>(f));
    return Object{{"name", it.name},
                  {"dir", it.dir},
                  {"seq", it.seq},
                  {"scanNum", it.scanNum ? Value(static_cast<double>(*it.scanNum)) : Value(nullptr)},
                  {"inScanRun", it.inScanRun},
                  {"partOf", it.partOf.empty() ? Value(nullptr) : Value(it.partOf)},
                  {"part", it.part},
                  {"parts", it.parts},
                  {"cx", it.cx},
                  {"cy", it.cy},
                  {"pw", it.pw},
                  {"ph", it.ph},
                  {"stem", it.stem},
                  {"ext", it.ext},
                  {"ready", it.ready},
                  {"error", it.error},
                  {"found", it.found},
                  {"cols", cols},
                  {"col", opt(it.col)},
                  {"letterH", it.letterH},
                  {"angle", opt(it.angle)},
                  {"q", it.q},
                  {"fp", it.fp},
                  {"letters", opt(it.letters)},
                  {"lastGap", opt(it.lastGap)},
                  {"sig", sig},
                  {"parsha", it.parsha ? toJson(*it.parsha) : Value(nullptr)},
                  {"parshaFixed", it.parshaFixed},
                  {"tefKind", optChar(it.tefKind)},
                  {"cY", opt(it.cY)},
                  {"dup", opt(it.dup)},
                  {"flag", it.flag}};
}

ItemSummary itemFromJson(const Value& v) {
    ItemSummary it;
    it.name = v.str("name", "");
    it.dir = v.str("dir", "");
    it.seq = v.num("seq", 0);
    if (auto n = optNum(v, "scanNum")) it.scanNum = static_cast<int64_t>(*n);
    it.inScanRun = v.flag("inScanRun", false);
    it.partOf = v.str("partOf", "");
    it.part = v.integer("part", 0);
    it.parts = v.integer("parts", 0);
    it.cx = v.num("cx", 0);
    it.cy = v.num("cy", 0);
    it.pw = v.num("pw", 0);
    it.ph = v.num("ph", 0);
    it.stem = v.str("stem", "");
    it.ext = v.str("ext", "");
    it.ready = v.flag("ready", false);
    it.error = v.flag("error", false);
    it.found = v.flag("found", false);
    if (const Value* c = present(v, "cols"))
        for (const auto& e : c->asArray()) it.cols.push_back(columnFromJson(e));
    it.col = optInt(v, "col");
    it.letterH = v.integer("letterH", 0);
    it.angle = optNum(v, "angle");
    it.q = v.integer("q", 0);
    it.fp = v.str("fp", "");
    it.letters = optInt(v, "letters");
    it.lastGap = optNum(v, "lastGap");
    if (const Value* s = present(v, "sig")) {
        for (const auto& e : s->asArray()) it.sig.push_back(static_cast<float>(e.asNumber()));
        if (!it.sig.empty() && it.sig.size() != static_cast<size_t>(kSigRows * kSigCols))
            throw json::ParseError("sig: 20 × 48 values");
    }
    if (const Value* p = present(v, "parsha")) it.parsha = parshaRecordFromJson(*p);
    it.parshaFixed = v.flag("parshaFixed", false);
    it.tefKind = optCode(v, "tefKind");
    it.cY = optNum(v, "cY");
    if (const Value* d = present(v, "dup")) it.dup = d->asString();
    it.flag = v.flag("flag", false);
    return it;
}

std::vector<ItemSummary> itemsFromJson(const Value& v) {
    std::vector<ItemSummary> out;
    for (const auto& e : v.asArray()) out.push_back(itemFromJson(e));
    return out;
}

Value toJson(const DocSettings& st) {
    return Object{
        {"docType", st.docType},
        {"exp", Object{{"scroll", st.exp.scroll}, {"mezuza", st.exp.mezuza}, {"tefillin", st.exp.tefillin}}},
        {"allCols", st.allCols}};
}

DocSettings docSettingsFromJson(const Value& v) {
    DocSettings st;
    if (v.isNull()) return st;
    st.docType = v.str("docType", st.docType);
    if (const Value* e = present(v, "exp")) {
        st.exp.scroll = e->integer("scroll", st.exp.scroll);
        st.exp.mezuza = e->integer("mezuza", st.exp.mezuza);
        st.exp.tefillin = e->integer("tefillin", st.exp.tefillin);
    }
    st.allCols = v.flag("allCols", st.allCols);
    return st;
}

NameSettings nameSettingsFromJson(const Value& v) {
    NameSettings n;
    if (v.isNull()) return n;
    n.naming = v.str("naming", n.naming);
    n.fmt = v.str("fmt", n.fmt);
    if (const Value* s = v.find("seqStart")) {
        // The start field's text may reach here unparsed: anything but a finite number counts as 0.
        double d = 0;
        if (s->isNumber())
            d = s->asNumber();
        else if (s->isString()) {
            try {
                size_t used = 0;
                d = std::stod(s->asString(), &used);
                if (used != s->asString().size()) d = 0;
            } catch (const std::exception&) {
                d = 0;
            }
        }
        n.seqStart = std::isfinite(d) ? static_cast<int64_t>(std::floor(d)) : 0;
    }
    return n;
}

Value toJson(const FileName& f) {
    return Object{{"ci", f.ci}, {"name", f.name}};
}

Value toJson(const ItemCheck& c) {
    Array warns;
    for (const auto& w : c.warns) warns.push_back(texts(w));
    return Object{{"checked", c.checked},
                  {"warns", warns},
                  {"dup", opt(c.dup)},
                  {"flag", c.flag},
                  {"parsha", c.parsha ? toJson(*c.parsha) : Value(nullptr)}};
}

Value toJson(const CheckResult& r) {
    Array items;
    for (const auto& c : r.items) items.push_back(toJson(c));
    return Object{{"items", items}, {"medianWidth", r.medianWidth}, {"flagged", r.flagged}};
}

Value toJson(const ParshaSet& s) {
    return Object{{"kind", optChar(s.kind)}, {"members", ints(s.members)}};
}

Value toJson(const ParshaFields& f) {
    return Object{{"parsha", f.parsha ? toJson(*f.parsha) : Value(nullptr)},
                  {"parshaFixed", f.parshaFixed},
                  {"tefKind", optChar(f.tefKind)},
                  {"cY", opt(f.cY)}};
}

Value toJson(const SortResult& r) {
    Array fields;
    for (const auto& f : r.fields) fields.push_back(toJson(f));
    return Object{{"sorted", r.sorted},
                  {"order", ints(r.order)},
                  {"fields", fields},
                  {"sets", r.sets},
                  {"unsure", r.unsure}};
}

Value toJson(const PartPlace& p) {
    return Object{{"index", p.index}, {"seq", p.seq}, {"part", p.part}, {"name", p.name}};
}

Value toJson(const ScanPart& p) {
    return Object{{"name", p.name},   {"partOf", p.partOf}, {"part", p.part}, {"parts", p.parts},
                  {"seq", p.seq},     {"darkBg", p.darkBg}, {"offX", p.offX}, {"offY", p.offY},
                  {"scanW", p.scanW}, {"scanH", p.scanH},   {"cx", p.cx},     {"cy", p.cy},
                  {"pw", p.pw},       {"ph", p.ph},         {"stem", p.stem}, {"ext", p.ext}};
}

Value toJson(const DukRecord& r) {
    return Object{{"next", r.next}, {"last", r.last}};
}

std::optional<DukRecord> dukRecordFromJson(const Value& v) {
    if (v.isNull()) return std::nullopt;
    return DukRecord{v.str("next", ""), v.str("last", "")};
}

SaveChoice saveChoiceFromJson(const Value& v) {
    SaveChoice c;
    c.duk = v.flag("duk", false);
    c.dukMode = v.str("dukMode", c.dukMode);
    c.base = v.str("base", "");
    if (const Value* r = present(v, "record")) c.record = dukRecordFromJson(*r);
    c.outDir = v.str("outDir", "");
    c.firstDir = v.str("firstDir", "");
    return c;
}

}  // namespace velumo
