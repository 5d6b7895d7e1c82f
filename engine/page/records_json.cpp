// JSON forms of the page analysis records.
#include "page/records_json.h"

namespace velumo {

namespace {

template <class T>
json::Value optNum(const std::optional<T>& v) {
    return v ? json::Value(static_cast<double>(*v)) : json::Value(nullptr);
}

std::optional<double> optNumOf(const json::Value& v, std::string_view key) {
    const json::Value* e = v.find(key);
    if (!e || e->isNull()) return std::nullopt;
    return e->asNumber();
}

std::optional<int> optIntOf(const json::Value& v, std::string_view key) {
    const json::Value* e = v.find(key);
    if (!e || e->isNull()) return std::nullopt;
    return e->asInt();
}

json::Value numbers(const std::vector<double>& xs) {
    json::Array a;
    a.reserve(xs.size());
    for (double x : xs) a.emplace_back(x);
    return a;
}

std::vector<double> numbersOf(const json::Value& v) {
    std::vector<double> out;
    for (const auto& e : v.asArray()) out.push_back(e.asNumber());
    return out;
}

}  // namespace

bool isBlk(const AnalysisSettings& st) {
    return st.docType != "scroll";
}

json::Value toJson(const FBox& b) {
    return json::Object{{"x0", b.x0}, {"y0", b.y0}, {"x1", b.x1}, {"y1", b.y1}};
}

FBox fboxFromJson(const json::Value& v) {
    return FBox{v.at("x0").asNumber(), v.at("y0").asNumber(), v.at("x1").asNumber(), v.at("y1").asNumber()};
}

json::Value toJson(const FWarp& w) {
    json::Array d;
    for (const auto& row : w.d) d.push_back(numbers(row));
    return json::Object{{"xs", numbers(w.xs)}, {"ref", numbers(w.ref)}, {"d", d}, {"maxDev", w.maxDev}};
}

FWarp fwarpFromJson(const json::Value& v) {
    FWarp w;
    w.xs = numbersOf(v.at("xs"));
    w.ref = numbersOf(v.at("ref"));
    for (const auto& row : v.at("d").asArray()) w.d.push_back(numbersOf(row));
    w.maxDev = v.at("maxDev").asNumber();
    if (w.d.size() != w.xs.size()) throw json::ParseError("warp: d needs one row per strip");
    for (const auto& row : w.d)
        if (row.size() != w.ref.size()) throw json::ParseError("warp: d rows need one value per line");
    return w;
}

json::Value toJson(const TextShape& m) {
    json::Array runs;
    uint8_t cur = 0;
    int run = 0;
    for (uint8_t b : m.data) {
        uint8_t v = b ? 1 : 0;
        if (v != cur) {
            runs.emplace_back(run);
            run = 0;
            cur = v;
        }
        ++run;
    }
    runs.emplace_back(run);
    return json::Object{{"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}, {"runs", runs}};
}

TextShape textShapeFromJson(const json::Value& v) {
    TextShape m;
    m.x = v.at("x").asInt();
    m.y = v.at("y").asInt();
    m.w = v.at("w").asInt();
    m.h = v.at("h").asInt();
    if (m.w < 0 || m.h < 0) throw json::ParseError("mask: negative size");
    const size_t n = static_cast<size_t>(m.w) * static_cast<size_t>(m.h);
    m.data.reserve(n);
    uint8_t cur = 0;
    for (const auto& e : v.at("runs").asArray()) {
        double len = e.asNumber();
        if (!(len >= 0) || len > static_cast<double>(n - m.data.size()))
            throw json::ParseError("mask: runs exceed its size");
        m.data.insert(m.data.end(), static_cast<size_t>(len), cur);
        cur ^= 1;
    }
    if (m.data.size() != n) throw json::ParseError("mask: runs do not cover its size");
    return m;
}

json::Value toJson(const Column& c) {
    json::Array warns;
    for (const auto& w : c.warns) warns.emplace_back(w);
    return json::Object{{"box", toJson(c.box)},
                        {"auto", c.autoBox ? toJson(*c.autoBox) : json::Value(nullptr)},
                        {"lines", optNum(c.lines)},
                        {"pitch", optNum(c.pitch)},
                        {"touch", c.touch},
                        {"partial", c.partial},
                        {"cut", c.cut},
                        {"exclude", c.exclude},
                        {"manual", c.manual},
                        {"warp", c.warp ? toJson(*c.warp) : json::Value(nullptr)},
                        {"strip", c.strip},
                        {"stripNear", c.stripNear},
                        {"warns", warns}};
}

Column columnFromJson(const json::Value& v) {
    Column c;
    c.box = fboxFromJson(v.at("box"));
    if (const auto* a = v.find("auto"); a && !a->isNull()) c.autoBox = fboxFromJson(*a);
    c.lines = optIntOf(v, "lines");
    c.pitch = optNumOf(v, "pitch");
    c.touch = v.flag("touch", false);
    c.partial = v.flag("partial", false);
    c.cut = v.flag("cut", false);
    c.exclude = v.flag("exclude", false);
    c.manual = v.flag("manual", false);
    if (const auto* w = v.find("warp"); w && !w->isNull()) c.warp = fwarpFromJson(*w);
    c.strip = v.flag("strip", false);
    c.stripNear = v.flag("stripNear", false);
    if (const auto* w = v.find("warns"); w && !w->isNull())
        for (const auto& e : w->asArray()) c.warns.push_back(e.asString());
    return c;
}

json::Value toJson(const ParshaFeatures& p) {
    json::Array sig;
    for (float f : p.sig) sig.emplace_back(static_cast<double>(f));
    return json::Object{{"letters", optNum(p.letters)}, {"lastGap", optNum(p.lastGap)}, {"sig", sig}};
}

ParshaFeatures parshaFromJson(const json::Value& v) {
    ParshaFeatures p;
    p.letters = optIntOf(v, "letters");
    p.lastGap = optNumOf(v, "lastGap");
    if (const auto* s = v.find("sig"); s && !s->isNull())
        for (const auto& e : s->asArray()) p.sig.push_back(static_cast<float>(e.asNumber()));
    return p;
}

json::Value toJson(const Analysis& a) {
    json::Array cols;
    for (const auto& c : a.cols) cols.push_back(toJson(c));
    return json::Object{{"W0", a.W0},
                        {"H0", a.H0},
                        {"q", a.q},
                        {"angle", a.angle},
                        {"W", a.W},
                        {"H", a.H},
                        {"s", a.s},
                        {"bg", a.bg},
                        {"dark", a.dark},
                        {"letterH", a.letterH},
                        {"mask", a.mask ? toJson(*a.mask) : json::Value(nullptr)},
                        {"cols", cols},
                        {"col", a.col},
                        {"ncols", a.ncols()},
                        {"found", a.found},
                        {"fp", a.fp},
                        {"thumbW", a.thumbnail.w},
                        {"thumbH", a.thumbnail.h},
                        {"parsha", toJson(a.parsha)},
                        {"RW", a.RW},
                        {"RH", a.RH},
                        {"sy", a.sy},
                        {"medH", a.medH}};
}

Analysis analysisFromJson(const json::Value& v) {
    Analysis a;
    a.W0 = v.integer("W0", 0);
    a.H0 = v.integer("H0", 0);
    a.q = v.integer("q", 0);
    a.angle = v.num("angle", 0);
    a.W = v.integer("W", 0);
    a.H = v.integer("H", 0);
    a.s = v.num("s", 1);
    a.bg = v.str("bg", "#ffffff");
    a.dark = v.integer("dark", 100);
    a.letterH = v.integer("letterH", 0);
    if (const auto* m = v.find("mask"); m && !m->isNull()) a.mask = textShapeFromJson(*m);
    if (const auto* cs = v.find("cols"); cs && !cs->isNull())
        for (const auto& c : cs->asArray()) a.cols.push_back(columnFromJson(c));
    a.col = v.integer("col", 0);
    a.found = v.flag("found", false);
    a.fp = v.str("fp", "");
    if (const auto* p = v.find("parsha"); p && !p->isNull()) a.parsha = parshaFromJson(*p);
    a.RW = v.integer("RW", 0);
    a.RH = v.integer("RH", 0);
    a.sy = v.num("sy", 1);
    a.medH = v.integer("medH", 0);
    if (a.W < 0 || a.H < 0 || a.W0 < 0 || a.H0 < 0) throw json::ParseError("analysis: negative size");
    if (!a.cols.empty() && (a.col < 0 || a.col >= a.ncols()))
        throw json::ParseError("analysis: col is not a column index");
    return a;
}

json::Value toJson(const AnalysisSettings& s) {
    json::Array prev;
    for (const auto& c : s.prevCols) prev.push_back(toJson(c));
    return json::Object{{"docType", s.docType},     {"whole", s.whole},     {"q", s.q},
                        {"angle", optNum(s.angle)}, {"whiten", s.whiten},   {"margin", s.margin},
                        {"keepCol", s.keepCol},     {"col", optNum(s.col)}, {"prevCols", prev},
                        {"offX", s.offX},           {"offY", s.offY},       {"scanW", optNum(s.scanW)},
                        {"scanH", optNum(s.scanH)}};
}

AnalysisSettings settingsFromJson(const json::Value& v) {
    AnalysisSettings s;
    s.docType = v.str("docType", "scroll");
    if (s.docType != "scroll" && s.docType != "mezuza" && s.docType != "tefillin")
        throw json::ParseError("settings: docType must be scroll, mezuza or tefillin");
    s.whole = v.flag("whole", false);
    s.q = v.integer("q", 0);
    if (s.q < 0 || s.q > 3) throw json::ParseError("settings: q must be 0..3");
    s.angle = optNumOf(v, "angle");
    s.whiten = v.flag("whiten", false);
    s.margin = v.integer("margin", 3);
    s.keepCol = v.flag("keepCol", false);
    s.col = optIntOf(v, "col");
    if (const auto* p = v.find("prevCols"); p && !p->isNull())
        for (const auto& c : p->asArray()) s.prevCols.push_back(columnFromJson(c));
    s.offX = v.integer("offX", 0);
    s.offY = v.integer("offY", 0);
    s.scanW = optIntOf(v, "scanW");
    s.scanH = optIntOf(v, "scanH");
    return s;
}

json::Value toJson(const RenderSettings& s) {
    return json::Object{{"docType", s.docType}, {"margin", s.margin}, {"dewarp", s.dewarp}, {"look", s.look},
                        {"whiten", s.whiten},   {"whole", s.whole},   {"darkBg", s.darkBg}};
}

RenderSettings renderSettingsFromJson(const json::Value& v) {
    RenderSettings s;
    s.docType = v.str("docType", "scroll");
    s.margin = v.integer("margin", 3);
    s.dewarp = v.flag("dewarp", true);
    s.look = v.str("look", "photo");
    if (s.look != "photo" && s.look != "check") throw json::ParseError("render: look must be photo or check");
    s.whiten = v.flag("whiten", false);
    s.whole = v.flag("whole", false);
    s.darkBg = v.flag("darkBg", false);
    return s;
}

}  // namespace velumo
