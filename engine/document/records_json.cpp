// JSON forms of the document and export records.
#include "document/records_json.h"

#include <cmath>

#include "document/parsha.h"
#include "page/records_json.h"

namespace velumo {

namespace {

using json::present;
using json::Value;

// Writes an engaged optional as its value and an empty one as JSON null, which the readers below
// take back as nothing.
template <class T>
Value opt(const std::optional<T>& v) {
    return v ? Value(*v) : Value(nullptr);
}

// A one-letter code travels as a one-character string, the form optCode reads back; an empty code
// becomes null.
Value optChar(const std::optional<char>& c) {
    return c ? Value(std::string(1, *c)) : Value(nullptr);
}

// An absent or null key gives nothing; otherwise json::number decides what a value of the wrong
// kind does.
std::optional<double> optNum(const Value& v, std::string_view key) {
    const Value* e = present(v, key);
    return e ? std::optional<double>(json::number(*e)) : std::nullopt;
}

std::optional<int> optInt(const Value& v, std::string_view key) {
    const Value* e = present(v, key);
    return e ? std::optional<int>(json::integer(*e)) : std::nullopt;
}

// Accepts only text of exactly one character: "a" gives 'a', while "" or "ab" throws a ParseError
// naming the key.
std::optional<char> optCode(const Value& v, std::string_view key) {
    const Value* e = present(v, key);
    if (!e) return std::nullopt;
    const std::string& s = json::text(*e);
    if (s.size() != 1) throw json::ParseError(std::string(key) + ": a one-letter code");
    return s[0];
}

}  // namespace

// Written as {"k": "K", "sure": true}, the only shape parshaRecordFromJson accepts back.
Value toJson(const Parsha& p) {
    return Value{{"k", std::string(1, p.k)}, {"sure", p.sure}};
}

// k must be exactly one of the four set codes K, Y, S or I. A missing "sure" reads as false, and a
// missing "k" fails inside json::at.
std::optional<Parsha> parshaRecordFromJson(const Value& v) {
    if (v.is_null()) return std::nullopt;
    const std::string& k = json::text(json::at(v, "k"));
    if (k.size() != 1 || std::string_view("KYSI").find(k[0]) == std::string_view::npos)
        throw json::ParseError("parsha: k is one of K, Y, S, I");
    return Parsha{k[0], json::flag(v, "sure", false)};
}

// Writes every field under the page's names. The signature's floats are widened to doubles,
// scanNum goes out as a number, and an empty partOf is written as null, which itemFromJson reads
// back as "".
Value toJson(const ItemSummary& it) {
    Value cols = Value::array();
    for (const auto& c : it.cols) cols.push_back(toJson(c));
    Value sig = Value::array();
    for (float f : it.sig) sig.emplace_back(static_cast<double>(f));
    return Value{{"name", it.name},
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
                 {"skewUnsure", it.skewUnsure},
                 {"q", it.q},
                 {"turnDoubt", it.turnDoubt},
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

// Mirrors toJson field by field. Each absent field keeps the default given here, so an empty
// object yields a default item, while a present field of the wrong kind throws.
ItemSummary itemFromJson(const Value& v) {
    ItemSummary it;
    it.name = json::str(v, "name", "");
    it.dir = json::str(v, "dir", "");
    it.seq = json::num(v, "seq", 0);
    // scanNum comes back as a double and is truncated toward zero into the integer.
    if (auto n = optNum(v, "scanNum")) it.scanNum = static_cast<int64_t>(*n);
    it.inScanRun = json::flag(v, "inScanRun", false);
    it.partOf = json::str(v, "partOf", "");
    it.part = json::integer(v, "part", 0);
    it.parts = json::integer(v, "parts", 0);
    it.cx = json::num(v, "cx", 0);
    it.cy = json::num(v, "cy", 0);
    it.pw = json::num(v, "pw", 0);
    it.ph = json::num(v, "ph", 0);
    it.stem = json::str(v, "stem", "");
    it.ext = json::str(v, "ext", "");
    it.ready = json::flag(v, "ready", false);
    it.error = json::flag(v, "error", false);
    it.found = json::flag(v, "found", false);
    // Without "cols" the list stays empty. Each entry goes through columnFromJson, and any error
    // it throws ends the whole read.
    if (const Value* c = present(v, "cols"))
        for (const auto& e : json::array(*c)) it.cols.push_back(columnFromJson(e));
    it.col = optInt(v, "col");
    it.letterH = json::integer(v, "letterH", 0);
    it.angle = optNum(v, "angle");
    it.skewUnsure = json::flag(v, "skewUnsure", false);
    it.q = json::integer(v, "q", 0);
    it.turnDoubt = json::flag(v, "turnDoubt", false);
    it.fp = json::str(v, "fp", "");
    it.letters = optInt(v, "letters");
    it.lastGap = optNum(v, "lastGap");
    // A signature is either empty or exactly kSigRows × kSigCols = 960 values, the size sigCorr
    // compares; 959 values, for instance, throws.
    if (const Value* s = present(v, "sig")) {
        for (const auto& e : json::array(*s)) it.sig.push_back(static_cast<float>(json::number(e)));
        if (!it.sig.empty() && it.sig.size() != static_cast<size_t>(kSigRows * kSigCols))
            throw json::ParseError("sig: 20 × 48 values");
    }
    // A null parsha passes through parshaRecordFromJson and leaves the field empty.
    if (const Value* p = present(v, "parsha")) it.parsha = parshaRecordFromJson(*p);
    it.parshaFixed = json::flag(v, "parshaFixed", false);
    it.tefKind = optCode(v, "tefKind");
    it.cY = optNum(v, "cY");
    if (const Value* d = present(v, "dup")) it.dup = json::text(*d);
    it.flag = json::flag(v, "flag", false);
    return it;
}

// One malformed item throws for the whole list; no partial list is returned.
std::vector<ItemSummary> itemsFromJson(const Value& v) {
    std::vector<ItemSummary> out;
    for (const auto& e : json::array(v)) out.push_back(itemFromJson(e));
    return out;
}

Value toJson(const DocSettings& st) {
    return Value{
        {"docType", st.docType},
        {"exp", Value{{"scroll", st.exp.scroll}, {"mezuza", st.exp.mezuza}, {"tefillin", st.exp.tefillin}}},
        {"allCols", st.allCols}};
}

// Null settings give the defaults. Every missing key, and a missing "exp" block for all three
// counts, keeps the DocSettings default.
DocSettings docSettingsFromJson(const Value& v) {
    DocSettings st;
    if (v.is_null()) return st;
    st.docType = json::str(v, "docType", st.docType);
    if (const Value* e = present(v, "exp")) {
        st.exp.scroll = json::integer(*e, "scroll", st.exp.scroll);
        st.exp.mezuza = json::integer(*e, "mezuza", st.exp.mezuza);
        st.exp.tefillin = json::integer(*e, "tefillin", st.exp.tefillin);
    }
    st.allCols = json::flag(v, "allCols", st.allCols);
    return st;
}

// Null settings give the NameSettings defaults, and naming and fmt keep theirs when absent.
NameSettings nameSettingsFromJson(const Value& v) {
    NameSettings n;
    if (v.is_null()) return n;
    n.naming = json::str(v, "naming", n.naming);
    n.fmt = json::str(v, "fmt", n.fmt);
    // A number is taken as it is and a string is parsed. Any other kind of value leaves d at 0.
    if (const Value* s = json::find(v, "seqStart")) {
        // The start field's text may reach here unparsed: anything but a finite number counts as 0.
        double d = 0;
        if (s->is_number())
            d = json::number(*s);
        else if (s->is_string()) {
            try {
                size_t used = 0;
                // The whole text must be used: "12" gives 12, "12a" stops after two characters and
                // gives 0, and "abc" makes stod throw, which also gives 0.
                d = std::stod(json::text(*s), &used);
                if (used != json::text(*s).size()) d = 0;
            } catch (const std::exception&) {
                d = 0;
            }
        }
        // Rounds down, so 3.7 gives 3 and -0.5 gives -1. An infinite or NaN value, which stod also
        // parses from text, gives 0.
        n.seqStart = std::isfinite(d) ? static_cast<int64_t>(std::floor(d)) : 0;
    }
    return n;
}

Value toJson(const FileName& f) {
    return Value{{"ci", f.ci}, {"name", f.name}};
}

// warns stays nested, one array of warnings for each column.
Value toJson(const ItemCheck& c) {
    Value warns = Value::array();
    for (const auto& col : c.warns) {
        Value ws = Value::array();
        for (const auto& w : col) ws.push_back(toJson(w));
        warns.push_back(ws);
    }
    return Value{{"checked", c.checked},
                 {"saved", Value(c.saved)},
                 {"lines", Value(c.lines)},
                 {"warns", warns},
                 {"dup", opt(c.dup)},
                 {"flag", c.flag},
                 {"parsha", c.parsha ? toJson(*c.parsha) : Value(nullptr)}};
}

Value toJson(const CheckResult& r) {
    Value items = Value::array();
    for (const auto& c : r.items) items.push_back(toJson(c));
    return Value{{"items", items}, {"flagged", r.flagged}};
}

// An empty kind is written as null beside the member list.
Value toJson(const ParshaSet& s) {
    return Value{{"kind", optChar(s.kind)}, {"members", Value(s.members)}};
}

Value toJson(const ParshaFields& f) {
    return Value{{"parsha", f.parsha ? toJson(*f.parsha) : Value(nullptr)},
                 {"parshaFixed", f.parshaFixed},
                 {"tefKind", optChar(f.tefKind)},
                 {"cY", opt(f.cY)}};
}

// fields follows r.fields entry by entry, each through the ParshaFields form above.
Value toJson(const SortResult& r) {
    Value fields = Value::array();
    for (const auto& f : r.fields) fields.push_back(toJson(f));
    return Value{{"sorted", r.sorted},
                 {"order", Value(r.order)},
                 {"fields", fields},
                 {"sets", r.sets},
                 {"unsure", r.unsure}};
}

Value toJson(const PartPlace& p) {
    return Value{{"index", p.index}, {"seq", p.seq}, {"part", p.part}, {"name", p.name}};
}

// Only the fields; the cut-out image is not part of this value.
Value toJson(const ScanPart& p) {
    return Value{{"name", p.name},   {"partOf", p.partOf}, {"part", p.part}, {"parts", p.parts},
                 {"seq", p.seq},     {"darkBg", p.darkBg}, {"offX", p.offX}, {"offY", p.offY},
                 {"scanW", p.scanW}, {"scanH", p.scanH},   {"cx", p.cx},     {"cy", p.cy},
                 {"pw", p.pw},       {"ph", p.ph},         {"stem", p.stem}, {"ext", p.ext}};
}

Value toJson(const DukRecord& r) {
    return Value{{"next", r.next}, {"last", r.last}};
}

// A null record is no record, and a missing "next" or "last" reads as "".
std::optional<DukRecord> dukRecordFromJson(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return DukRecord{json::str(v, "next", ""), json::str(v, "last", "")};
}

// dukMode keeps the SaveChoice default when absent. A null record leaves record empty through
// dukRecordFromJson.
SaveChoice saveChoiceFromJson(const Value& v) {
    SaveChoice c;
    c.duk = json::flag(v, "duk", false);
    c.dukMode = json::str(v, "dukMode", c.dukMode);
    c.base = json::str(v, "base", "");
    if (const Value* r = present(v, "record")) c.record = dukRecordFromJson(*r);
    c.outDir = json::str(v, "outDir", "");
    c.firstDir = json::str(v, "firstDir", "");
    return c;
}

}  // namespace velumo
