// Engine calls of the analysis core: each core function by its own name, maps as buffers, records as JSON.
#include <cmath>
#include <stdexcept>

#include "api/calls.h"
#include "core/binarize.h"
#include "core/columns.h"
#include "core/letters.h"
#include "core/lines.h"
#include "core/morphology.h"
#include "core/orientation.h"
#include "core/parts.h"

namespace velumo {
namespace {

using json::Value;

// A sequence of 8-bit values: a map ({ "w", "h", "buf" }) or a bare { "buf" }.
std::span<const uint8_t> bytesArg(const CallIn& in, std::string_view key) {
    // When the value has a "w", it is checked as a map so that a mismatched size fails. A bare {
    // "buf" } is taken whole.
    if (json::find(json::at(in.args, key), "w"))
        (void)mapBufferIndex(in, key);  // a map: its size must match its buffer
    // The span points into in.buffers, so it is valid only while in lives; no bytes are copied.
    const Bytes& b = bufferArg(in, key);
    return {b.data(), b.size()};
}

// A fractional box { x0, y0, x1, y1 } for the line functions.
LineBox lineBoxArg(const Value& v) {
    return LineBox(json::number(json::at(v, "x0")), json::number(json::at(v, "y0")),
                   json::number(json::at(v, "x1")), json::number(json::at(v, "y1")));
}

// Expects [[x, y], …]. Any element that is not a two-number array throws ParseError, and an empty
// array gives no points.
std::vector<Point> pointsArg(const Value& v) {
    std::vector<Point> p;
    for (const Value& e : json::array(v)) {
        const Value& xy = json::array(e);
        if (xy.size() != 2) throw json::ParseError("a point is [x, y]");
        p.push_back(Point{json::number(xy[0]), json::number(xy[1])});
    }
    return p;
}

Value pointsJson(const std::vector<Point>& p) {
    Value a = Value::array();
    for (const Point& q : p) a.push_back(Value::array({q.x, q.y}));
    return a;
}

// A missing count becomes JSON null; otherwise the result is an object of its four fields.
Value lineCountJson(const std::optional<LineCount>& c) {
    if (!c) return nullptr;
    return Value{{"lines", c->lines}, {"pitch", c->pitch}, {"first", c->first}, {"last", c->last}};
}

Value numbers(const std::vector<double>& v) {
    Value a = Value::array();
    for (double x : v) a.push_back(x);
    return a;
}

// Zero is allowed. A negative radius throws invalid_argument, which dispatch reports as bad
// arguments.
int radiusArg(const Value& args, std::string_view key) {
    int r = json::integer(json::at(args, key));
    if (r < 0) throw std::invalid_argument(std::string(key) + " must not be negative");
    return r;
}

// A result with no buffers.
CallOut one(Value v) {
    return CallOut{std::move(v), {}};
}

// The map's pixels become buffer 0, and the result is its { w, h, buf: 0 } object.
CallOut mapOut(InkMap&& m) {
    CallOut out;
    out.result = putMap(out, std::move(m));
    return out;
}

// ---- Part: binarization

CallOut callOtsu(const CallIn& in) {
    // otsu needs only the bytes, so either a bare buffer or a map is accepted.
    return one(otsu(bytesArg(in, "gray")));
}

CallOut callAdaptiveBin(const CallIn& in) {
    return mapOut(
        adaptiveBin(mapArg(in, "gray"), radiusArg(in.args, "r"), json::number(json::at(in.args, "k"))));
}

CallOut callDarkLimit(const CallIn& in) {
    return one(darkLimit(bytesArg(in, "gray")));
}

// sat is optional, but when given it must match gray in size before paperMask sees it.
CallOut callPaperMask(const CallIn& in) {
    GrayMap gray = mapArg(in, "gray");
    std::optional<SatMap> sat = optMapArg(in, "sat");
    if (sat && (sat->w != gray.w || sat->h != gray.h))
        throw std::invalid_argument("sat and gray differ in size");
    PaperMask pm = paperMask(gray, sat ? &*sat : nullptr, json::flag(in.args, "multi", false));
    CallOut out;
    Value r = Value::object();
    r["found"] = pm.found;
    // satT and edge become null when absent. mask is appended first, so it is always buffer 0, and
    // edge, when present, is buffer 1.
    r["satT"] = pm.satT ? Value(*pm.satT) : Value(nullptr);
    r["mask"] = putMap(out, std::move(pm.mask));
    r["edge"] = pm.edge ? putMap(out, std::move(*pm.edge)) : Value(nullptr);
    out.result = std::move(r);
    return out;
}

CallOut callInkOf(const CallIn& in) {
    GrayMap gray = mapArg(in, "gray");
    std::optional<SatMap> sat = optMapArg(in, "sat");
    if (sat && (sat->w != gray.w || sat->h != gray.h))
        throw std::invalid_argument("sat and gray differ in size");
    // multi and whole default to false when absent.
    return mapOut(inkOf(gray, sat ? &*sat : nullptr, json::flag(in.args, "multi", false),
                        json::flag(in.args, "whole", false)));
}

CallOut callBinarize(const CallIn& in) {
    int thr = json::integer(json::at(in.args, "thr"));
    // A map in gives a map out. A bare { buf } gives a bare { buf: 0 } result holding the
    // thresholded bytes, with no size.
    if (json::find(json::at(in.args, "gray"), "w")) return mapOut(binarize(mapArg(in, "gray"), thr));
    Bytes b = binarize(bytesArg(in, "gray"), thr);
    CallOut out;
    out.result = Value{{"buf", 0}};
    out.buffers.push_back(std::move(b));
    return out;
}

// ---- Part: skew and orientation

CallOut callFindAngle(const CallIn& in) {
    const Value& a = in.args;
    // lo, hi and astep fall back to the kSkew constants when absent.
    SkewFit f = findAngle(mapArg(in, "bin"), json::num(a, "lo", kSkewLoDeg), json::num(a, "hi", kSkewHiDeg),
                          json::num(a, "astep", kSkewStepDeg));
    // withScore changes the result from a bare angle to an { angle, score } object.
    if (json::flag(a, "withScore", false)) return one(Value{{"angle", f.angle}, {"score", f.score}});
    return one(f.angle);
}

CallOut callRot90(const CallIn& in) {
    return mapOut(rot90(mapArg(in, "bin")));
}

Value orientationJson(const Orientation& o) {
    return Value{{"q", o.q}, {"angle", o.angle}};
}

CallOut callFindOrientationSmall(const CallIn& in) {
    return one(orientationJson(findOrientationSmall(mapArg(in, "bin"))));
}

CallOut callFindOrientation(const CallIn& in) {
    return one(orientationJson(findOrientation(mapArg(in, "bin"))));
}

CallOut callOrientScore(const CallIn& in) {
    // q is read as an integer and angle as a number.
    return one(orientScore(mapArg(in, "bin"), json::integer(json::at(in.args, "q")),
                           json::number(json::at(in.args, "angle"))));
}

CallOut callTopSharp(const CallIn& in) {
    return one(topSharp(mapArg(in, "bin")));
}

CallOut callUpsideVote(const CallIn& in) {
    return one(upsideVote(mapArg(in, "bin"), json::number(json::at(in.args, "medH"))));
}

// ---- Part: columns and tight box

CallOut callFindColumns(const CallIn& in) {
    // medH defaults to 0 and keepAll to false.
    ColumnSet cs =
        findColumns(mapArg(in, "bin"), json::num(in.args, "medH", 0), json::flag(in.args, "keepAll", false));
    Value cols = Value::array();
    for (const ColumnBand& c : cs.cols) {
        // Each column is { x0, x1 }, and strip: true is added only for strip columns.
        Value v = Value{{"x0", c.x0}, {"x1", c.x1}};
        if (c.strip) v["strip"] = true;
        cols.push_back(std::move(v));
    }
    return one(Value{{"cols", std::move(cols)}, {"main", cs.main}});
}

CallOut callTrimRuns(const CallIn& in) {
    std::vector<int32_t> prof;
    // Every element of prof is converted with json::integer, so a non-integer value throws.
    for (const Value& v : json::array(json::at(in.args, "prof"))) prof.push_back(json::integer(v));
    IndexSpan s =
        trimRuns(prof, json::integer(json::at(in.args, "minPix")), json::integer(json::at(in.args, "gap")),
                 json::number(json::at(in.args, "minMass")));
    // The trimmed span is returned as the pair [first, last].
    return one(Value::array({s.first, s.last}));
}

CallOut callTightBox(const CallIn& in) {
    const Value& a = in.args;
    InkMap bin = mapArg(in, "bin");
    int x0 = json::integer(json::at(a, "x0")), x1 = json::integer(json::at(a, "x1"));
    // The band must be non-empty and inside the map. For example, x0 3 with x1 3 fails, and so
    // does an x1 past bin.w.
    if (x0 < 0 || x1 > bin.w || x0 >= x1) throw std::invalid_argument("band x0..x1 must lie inside the map");
    return one(boxJson(tightBox(bin, x0, x1, json::num(a, "medH", 0), json::flag(a, "keepAll", false))));
}

// ---- Part: text lines and line warp

CallOut callLinesInStrip(const CallIn& in) {
    const Value& a = in.args;
    InkMap bin = mapArg(in, "bin");
    int x0 = json::integer(json::at(a, "x0")), x1 = json::integer(json::at(a, "x1")),
        y0 = json::integer(json::at(a, "y0")), y1 = json::integer(json::at(a, "y1"));
    // The strip's edges are checked against the map bounds before linesInStrip reads the map.
    if (x0 < 0 || y0 < 0 || x1 > bin.w || y1 > bin.h)
        throw std::invalid_argument("strip must lie inside the map");
    return one(lineCountJson(linesInStrip(bin, x0, x1, y0, y1, json::number(json::at(a, "medH")))));
}

CallOut callCountLines(const CallIn& in) {
    return one(lineCountJson(countLines(mapArg(in, "bin"), lineBoxArg(json::at(in.args, "box")),
                                        json::number(json::at(in.args, "medH")))));
}

CallOut callLineWarp(const CallIn& in) {
    const Value& a = in.args;
    std::optional<LineWarp> w = lineWarp(mapArg(in, "bin"), lineBoxArg(json::at(a, "box")),
                                         json::num(a, "pitch", 0), json::number(json::at(a, "medH")));
    if (!w) return one(nullptr);
    Value d = Value::array();
    // d is an array of rows, each an array of numbers, beside xs, ref and maxDev.
    for (const auto& row : w->d) d.push_back(numbers(row));
    return one(
        Value{{"xs", numbers(w->xs)}, {"ref", numbers(w->ref)}, {"d", std::move(d)}, {"maxDev", w->maxDev}});
}

// ---- Part: morphology and components

CallOut callDilate(const CallIn& in) {
    // Separate horizontal and vertical radii, each checked as non-negative.
    return mapOut(dilate(mapArg(in, "m"), radiusArg(in.args, "rx"), radiusArg(in.args, "ry")));
}

CallOut callErode(const CallIn& in) {
    return mapOut(erode(mapArg(in, "m"), radiusArg(in.args, "rx"), radiusArg(in.args, "ry")));
}

CallOut callFillHoles(const CallIn& in) {
    return mapOut(fillHoles(mapArg(in, "m")));
}

CallOut callComponents(const CallIn& in) {
    InkMap bin = mapArg(in, "bin");
    Box r{0, 0, bin.w, bin.h};
    // The rectangle defaults to the whole map. It must lie inside the map with x0 ≤ x1 and y0 ≤
    // y1, so an empty rectangle is accepted.
    if (const auto* rv = json::present(in.args, "r")) r = boxArg(*rv);
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > bin.w || r.y1 > bin.h || r.x0 > r.x1 || r.y0 > r.y1)
        throw std::invalid_argument("rectangle must lie inside the map");
    Labeling l = components(bin, r);
    CallOut out;
    Value comps = Value::array();
    for (const Component& c : l.comps)
        comps.push_back(
            Value{{"id", c.id}, {"x0", c.x0}, {"x1", c.x1}, {"y0", c.y0}, {"y1", c.y1}, {"n", c.n}});
    Value res = Value::object();
    // lab goes through the LabelMap overload, so it is four bytes a label and becomes buffer 0.
    res["lab"] = putMap(out, l.lab);
    res["comps"] = std::move(comps);
    res["rw"] = l.rw;
    res["rh"] = l.rh;
    out.result = std::move(res);
    return out;
}

CallOut callConvexHull(const CallIn& in) {
    return one(pointsJson(convexHull(pointsArg(json::at(in.args, "p")))));
}

CallOut callFillPolygon(const CallIn& in) {
    InkMap m = mapArg(in, "m");
    std::vector<Point> poly = pointsArg(json::at(in.args, "poly"));
    // Fills the polygon into the received map and returns that same map. Under a consumable
    // dispatch, the input buffer is therefore reused rather than copied.
    fillPolygon(m, poly);
    return mapOut(std::move(m));
}

// ---- Part: separate parchments

CallOut callFindParts(const CallIn& in) {
    // When no parts are found the result is null. Otherwise each part carries its box, its own
    // mask buffer in list order, mass as a double, and its id.
    auto parts = findParts(mapArg(in, "bin"), json::number(json::at(in.args, "medH")));
    if (!parts) return one(nullptr);
    CallOut out;
    Value list = Value::array();
    for (PartRegion& p : *parts) {
        Value v = Value{{"x0", p.x0}, {"y0", p.y0}, {"x1", p.x1}, {"y1", p.y1}};
        v["mask"] = putMap(out, std::move(p.mask));
        v["mass"] = static_cast<double>(p.mass);
        v["id"] = p.id;
        list.push_back(std::move(v));
    }
    out.result = std::move(list);
    return out;
}

// ---- Part: letter and text masks

CallOut callLetterOnly(const CallIn& in) {
    // noLines defaults to false.
    LetterMap l = letterOnly(mapArg(in, "bin"), json::flag(in.args, "noLines", false));
    CallOut out;
    Value r = Value::object();
    r["bin"] = putMap(out, std::move(l.bin));
    r["medH"] = l.medH;
    out.result = std::move(r);
    return out;
}

CallOut callRemoveLines(const CallIn& in) {
    InkMap bin = mapArg(in, "bin");
    // medH is read as an integer here, unlike the other calls, which take it as a number.
    removeLines(bin, json::integer(json::at(in.args, "medH")));
    return mapOut(std::move(bin));
}

CallOut callTextMask(const CallIn& in) {
    std::optional<TextMask> t = textMask(mapArg(in, "bin"), boxArg(json::at(in.args, "box")));
    if (!t) return one(nullptr);
    CallOut out;
    Value mask = Value::object();
    // The mask carries an x, y offset beside its data buffer, so the result nests it as mask: {
    // data, x, y }.
    mask["data"] = putMap(out, std::move(t->mask.data));
    mask["x"] = t->mask.x;
    mask["y"] = t->mask.y;
    Value r = Value::object();
    r["box"] = boxJson(t->box);
    r["mask"] = std::move(mask);
    r["medH"] = t->medH;
    out.result = std::move(r);
    return out;
}

// These names are what dispatch matches, searching the core table before the page and document
// tables.
constexpr CallEntry kCoreCalls[] = {
    {"otsu", callOtsu},
    {"adaptiveBin", callAdaptiveBin},
    {"darkLimit", callDarkLimit},
    {"paperMask", callPaperMask},
    {"inkOf", callInkOf},
    {"binarize", callBinarize},
    {"findAngle", callFindAngle},
    {"rot90", callRot90},
    {"findOrientationSmall", callFindOrientationSmall},
    {"findOrientation", callFindOrientation},
    {"orientScore", callOrientScore},
    {"topSharp", callTopSharp},
    {"upsideVote", callUpsideVote},
    {"findColumns", callFindColumns},
    {"trimRuns", callTrimRuns},
    {"tightBox", callTightBox},
    {"linesInStrip", callLinesInStrip},
    {"countLines", callCountLines},
    {"lineWarp", callLineWarp},
    {"dilate", callDilate},
    {"erode", callErode},
    {"fillHoles", callFillHoles},
    {"components", callComponents},
    {"convexHull", callConvexHull},
    {"fillPolygon", callFillPolygon},
    {"findParts", callFindParts},
    {"letterOnly", callLetterOnly},
    {"removeLines", callRemoveLines},
    {"textMask", callTextMask},
};

}  // namespace

// A span over the static table, valid for the whole run.
std::span<const CallEntry> coreCalls() {
    return kCoreCalls;
}

}  // namespace velumo
