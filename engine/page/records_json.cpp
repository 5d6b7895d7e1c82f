// JSON forms of the page analysis records.
#include "page/records_json.h"

namespace velumo {

namespace {

using json::Value;

// Writes an absent optional as JSON null and a present one as its number, so every optional field
// keeps its key in the written form.
template <class T>
Value optNum(const std::optional<T>& v) {
    return v ? Value(*v) : Value(nullptr);
}

// Gives nullopt when json::present finds no entry for the key; otherwise the entry is read with
// json::number.
std::optional<double> optNumOf(const Value& v, std::string_view key) {
    const Value* e = json::present(v, key);
    return e ? std::optional<double>(json::number(*e)) : std::nullopt;
}

std::optional<int> optIntOf(const Value& v, std::string_view key) {
    const Value* e = json::present(v, key);
    return e ? std::optional<int>(json::integer(*e)) : std::nullopt;
}

// Reads each array element as a number, in order; an empty array gives an empty vector.
std::vector<double> numbersOf(const Value& v) {
    std::vector<double> out;
    for (const auto& e : json::array(v)) out.push_back(json::number(e));
    return out;
}

}  // namespace

// Among the three docType values settingsFromJson admits, this is true for mezuza and tefillin and
// false for scroll.
bool isBlk(const AnalysisSettings& st) {
    return st.docType != "scroll";
}

Value toJson(const FBox& b) {
    return Value{{"x0", b.x0}, {"y0", b.y0}, {"x1", b.x1}, {"y1", b.y1}};
}

FBox fboxFromJson(const Value& v) {
    return FBox{json::number(json::at(v, "x0")), json::number(json::at(v, "y0")),
                json::number(json::at(v, "x1")), json::number(json::at(v, "y1"))};
}

// d is written as an array of rows, one per strip in xs, each holding one offset per reference
// line in ref.
Value toJson(const FWarp& w) {
    Value d = Value::array();
    for (const auto& row : w.d) d.push_back(Value(row));
    return Value{{"xs", Value(w.xs)}, {"ref", Value(w.ref)}, {"d", d}, {"maxDev", w.maxDev}};
}

// All four fields are read before the shape is checked. The checks keep the layout that
// straightening indexes as d[strip][line]: one row per xs entry, and one value per ref entry in
// each row.
FWarp fwarpFromJson(const Value& v) {
    FWarp w;
    w.xs = numbersOf(json::at(v, "xs"));
    w.ref = numbersOf(json::at(v, "ref"));
    for (const auto& row : json::array(json::at(v, "d"))) w.d.push_back(numbersOf(row));
    w.maxDev = json::number(json::at(v, "maxDev"));
    if (w.d.size() != w.xs.size()) throw json::ParseError("warp: d needs one row per strip");
    for (const auto& row : w.d)
        if (row.size() != w.ref.size()) throw json::ParseError("warp: d rows need one value per line");
    return w;
}

// Run-length form starting with a run of 0, where any nonzero byte counts as 1. Example: data
// 0,0,1,1,1,0 gives runs [2,3,1], and data 1,1,0 gives [0,2,1]. Values other than 0 and 1
// therefore come back as 1.
Value toJson(const TextShape& m) {
    Value runs = Value::array();
    uint8_t cur = 0;
    int run = 0;
    for (uint8_t b : m.data) {
        uint8_t v = b ? 1 : 0;
        if (v != cur) {
            // A change of value closes the current run. When the data starts with 1, the first
            // change closes an empty run of 0, which keeps the alternation aligned for the reader.
            runs.emplace_back(run);
            run = 0;
            cur = v;
        }
        ++run;
    }
    // The final run is always pushed, so runs has at least one entry. Empty data (w or h of 0)
    // gives [0].
    runs.emplace_back(run);
    return Value{{"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}, {"runs", runs}};
}

TextShape textShapeFromJson(const Value& v) {
    TextShape m;
    m.x = json::integer(json::at(v, "x"));
    m.y = json::integer(json::at(v, "y"));
    m.w = json::integer(json::at(v, "w"));
    m.h = json::integer(json::at(v, "h"));
    if (m.w < 0 || m.h < 0) throw json::ParseError("mask: negative size");
    // The product is formed in size_t after the sign check, so w × h cannot overflow int.
    const size_t n = static_cast<size_t>(m.w) * static_cast<size_t>(m.h);
    m.data.reserve(n);
    uint8_t cur = 0;
    for (const auto& e : json::array(json::at(v, "runs"))) {
        double len = json::number(e);
        // The negated comparison also rejects NaN. Each run is measured against the cells still
        // unfilled, so the data never grows past n. Fractional lengths are truncated by the cast.
        // Example: w=2, h=2 gives n=4, and runs [1,2,1] give 0,1,1,0.
        if (!(len >= 0) || len > static_cast<double>(n - m.data.size()))
            throw json::ParseError("mask: runs exceed its size");
        m.data.insert(m.data.end(), static_cast<size_t>(len), cur);
        // The value alternates after every run, starting from 0, which mirrors the encoder.
        cur ^= 1;
    }
    // The runs must add up to exactly w × h. A short total is rejected here, and an excess total
    // is rejected inside the loop.
    if (m.data.size() != n) throw json::ParseError("mask: runs do not cover its size");
    return m;
}

Value toJson(const Warning& w) {
    Value params = Value::object();
    // Each parameter name maps to its number.
    for (const auto& [name, n] : w.params) params[name] = n;
    return Value{{"code", w.code}, {"params", params}};
}

Warning warningFromJson(const Value& v) {
    // A bare string becomes the code of a warning with empty params.
    if (v.is_string()) return {json::text(v), {}};
    Warning w;
    w.code = json::text(json::at(v, "code"));
    // params may be missing; when it is present it must be an object, and each of its values is
    // read as a number.
    if (const auto* p = json::present(v, "params")) {
        if (!p->is_object()) throw json::ParseError("warning params: expected an object");
        for (const auto& [name, n] : p->items()) w.params[name] = json::number(n);
    }
    return w;
}

Value toJson(const Column& c) {
    Value warns = Value::array();
    for (const auto& w : c.warns) warns.push_back(toJson(w));
    // Optional members are written as null when absent. The readers below guard each of them with
    // json::present.
    return Value{{"box", toJson(c.box)},
                 {"auto", c.autoBox ? toJson(*c.autoBox) : Value(nullptr)},
                 {"lines", optNum(c.lines)},
                 {"pitch", optNum(c.pitch)},
                 {"touch", c.touch},
                 {"partial", c.partial},
                 {"cut", c.cut},
                 {"exclude", c.exclude},
                 {"manual", c.manual},
                 {"warp", c.warp ? toJson(*c.warp) : Value(nullptr)},
                 {"strip", c.strip},
                 {"stripNear", c.stripNear},
                 {"warns", warns}};
}

// Only box is required. Every flag defaults to false, and auto, warp and warns are read only when
// present.
Column columnFromJson(const Value& v) {
    Column c;
    c.box = fboxFromJson(json::at(v, "box"));
    if (const auto* a = json::present(v, "auto")) c.autoBox = fboxFromJson(*a);
    c.lines = optIntOf(v, "lines");
    c.pitch = optNumOf(v, "pitch");
    c.touch = json::flag(v, "touch", false);
    c.partial = json::flag(v, "partial", false);
    c.cut = json::flag(v, "cut", false);
    c.exclude = json::flag(v, "exclude", false);
    c.manual = json::flag(v, "manual", false);
    if (const auto* w = json::present(v, "warp")) c.warp = fwarpFromJson(*w);
    c.strip = json::flag(v, "strip", false);
    c.stripNear = json::flag(v, "stripNear", false);
    if (const auto* w = json::present(v, "warns"))
        for (const auto& e : json::array(*w)) c.warns.push_back(warningFromJson(e));
    return c;
}

// The sig floats are written as JSON numbers and narrowed back to float by parshaFromJson.
Value toJson(const ParshaFeatures& p) {
    Value sig = Value::array();
    for (float f : p.sig) sig.push_back(f);
    return Value{{"letters", optNum(p.letters)}, {"lastGap", optNum(p.lastGap)}, {"sig", sig}};
}

ParshaFeatures parshaFromJson(const Value& v) {
    ParshaFeatures p;
    p.letters = optIntOf(v, "letters");
    p.lastGap = optNumOf(v, "lastGap");
    if (const auto* s = json::present(v, "sig"))
        for (const auto& e : json::array(*s)) p.sig.push_back(static_cast<float>(json::number(e)));
    return p;
}

// ncols, thumbW and thumbH are written here, but analysisFromJson does not read them back. ncols
// is taken from a.ncols() at write time.
Value toJson(const Analysis& a) {
    Value cols = Value::array();
    for (const auto& c : a.cols) cols.push_back(toJson(c));
    return Value{{"W0", a.W0},
                 {"H0", a.H0},
                 {"q", a.q},
                 {"angle", a.angle},
                 {"skewUnsure", a.skewUnsure},
                 {"W", a.W},
                 {"H", a.H},
                 {"s", a.s},
                 {"bg", a.bg},
                 {"dark", a.dark},
                 {"letterH", a.letterH},
                 {"mask", a.mask ? toJson(*a.mask) : Value(nullptr)},
                 {"cols", cols},
                 {"col", a.col},
                 {"ncols", a.ncols()},
                 {"found", a.found},
                 {"turnDoubt", a.turnDoubt},
                 {"fp", a.fp},
                 {"thumbW", a.thumbnail.w},
                 {"thumbH", a.thumbnail.h},
                 {"parsha", toJson(a.parsha)},
                 {"RW", a.RW},
                 {"RH", a.RH},
                 {"sy", a.sy},
                 {"medH", a.medH}};
}

// Every key is optional. Sizes default to 0, s and sy to 1, dark to 100 and bg to "#ffffff". The
// consistency checks run only after all fields are read.
Analysis analysisFromJson(const Value& v) {
    Analysis a;
    a.W0 = json::integer(v, "W0", 0);
    a.H0 = json::integer(v, "H0", 0);
    a.q = json::integer(v, "q", 0);
    a.angle = json::num(v, "angle", 0);
    a.skewUnsure = json::flag(v, "skewUnsure", false);
    a.W = json::integer(v, "W", 0);
    a.H = json::integer(v, "H", 0);
    a.s = json::num(v, "s", 1);
    a.bg = json::str(v, "bg", "#ffffff");
    a.dark = json::integer(v, "dark", 100);
    a.letterH = json::integer(v, "letterH", 0);
    if (const auto* m = json::present(v, "mask")) a.mask = textShapeFromJson(*m);
    if (const auto* cs = json::present(v, "cols"))
        for (const auto& c : json::array(*cs)) a.cols.push_back(columnFromJson(c));
    a.col = json::integer(v, "col", 0);
    a.found = json::flag(v, "found", false);
    a.turnDoubt = json::flag(v, "turnDoubt", false);
    a.fp = json::str(v, "fp", "");
    if (const auto* p = json::present(v, "parsha")) a.parsha = parshaFromJson(*p);
    a.RW = json::integer(v, "RW", 0);
    a.RH = json::integer(v, "RH", 0);
    a.sy = json::num(v, "sy", 1);
    a.medH = json::integer(v, "medH", 0);
    // W, H, W0 and H0 must not be negative. No upper bound is checked here.
    if (a.W < 0 || a.H < 0 || a.W0 < 0 || a.H0 < 0) throw json::ParseError("analysis: negative size");
    // col must lie in 0..ncols()-1 only when columns exist. With an empty cols array, any col
    // value is accepted as read.
    if (!a.cols.empty() && (a.col < 0 || a.col >= a.ncols()))
        throw json::ParseError("analysis: col is not a column index");
    return a;
}

// prevCols is written as full columns. Optional numbers (angle, col, scanW, scanH) become null
// when unset.
Value toJson(const AnalysisSettings& s) {
    Value prev = Value::array();
    for (const auto& c : s.prevCols) prev.push_back(toJson(c));
    return Value{{"docType", s.docType},     {"whole", s.whole},     {"q", s.q},
                 {"angle", optNum(s.angle)}, {"whiten", s.whiten},   {"margin", s.margin},
                 {"keepCol", s.keepCol},     {"col", optNum(s.col)}, {"prevCols", prev},
                 {"offX", s.offX},           {"offY", s.offY},       {"scanW", optNum(s.scanW)},
                 {"scanH", optNum(s.scanH)}};
}

// docType defaults to "scroll" and must be one of the three accepted names, or parsing throws.
AnalysisSettings settingsFromJson(const Value& v) {
    AnalysisSettings s;
    s.docType = json::str(v, "docType", "scroll");
    if (s.docType != "scroll" && s.docType != "mezuza" && s.docType != "tefillin")
        throw json::ParseError("settings: docType must be scroll, mezuza or tefillin");
    s.whole = json::flag(v, "whole", false);
    s.q = json::integer(v, "q", 0);
    // Quality q is limited to 0..3. Both a missing key and 0 yield 0.
    if (s.q < 0 || s.q > 3) throw json::ParseError("settings: q must be 0..3");
    s.angle = optNumOf(v, "angle");
    s.whiten = json::flag(v, "whiten", false);
    // margin defaults to 3 here, as in renderSettingsFromJson.
    s.margin = json::integer(v, "margin", 3);
    s.keepCol = json::flag(v, "keepCol", false);
    s.col = optIntOf(v, "col");
    // Previous columns are parsed with the same rules as the analysis' own columns, so a malformed
    // entry throws.
    if (const auto* p = json::present(v, "prevCols"))
        for (const auto& c : json::array(*p)) s.prevCols.push_back(columnFromJson(c));
    s.offX = json::integer(v, "offX", 0);
    s.offY = json::integer(v, "offY", 0);
    s.scanW = optIntOf(v, "scanW");
    s.scanH = optIntOf(v, "scanH");
    return s;
}

Value toJson(const RenderSettings& s) {
    return Value{{"docType", s.docType}, {"margin", s.margin}, {"dewarp", s.dewarp}, {"look", s.look},
                 {"whiten", s.whiten},   {"whole", s.whole},   {"darkBg", s.darkBg}};
}

// dewarp defaults to true and look defaults to "photo". Only look is validated here; docType is
// taken as given, with no check against the three names.
RenderSettings renderSettingsFromJson(const Value& v) {
    RenderSettings s;
    s.docType = json::str(v, "docType", "scroll");
    s.margin = json::integer(v, "margin", 3);
    s.dewarp = json::flag(v, "dewarp", true);
    s.look = json::str(v, "look", "photo");
    if (s.look != "photo" && s.look != "check") throw json::ParseError("render: look must be photo or check");
    s.whiten = json::flag(v, "whiten", false);
    s.whole = json::flag(v, "whole", false);
    s.darkBg = json::flag(v, "darkBg", false);
    return s;
}

}  // namespace velumo
