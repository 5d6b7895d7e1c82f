// Engine calls of page analysis and rendering: images as RGBA buffers, records as JSON.
#include <stdexcept>

#include "api/calls.h"
#include "document/parsha.h"
#include "page/analyse.h"
#include "page/image.h"
#include "page/records_json.h"
#include "page/refine.h"
#include "page/render.h"

namespace velumo {
namespace {

using json::Object;
using json::Value;

Value putRgba(CallOut& out, Rgba&& img) {
    Value v = Object{{"w", img.w}, {"h", img.h}, {"buf", out.buffers.size()}};
    out.buffers.push_back(std::move(img.px));
    return v;
}

CallOut imageOut(Rgba&& img) {
    CallOut out;
    out.result = putRgba(out, std::move(img));
    return out;
}

CallOut mapOut(GrayMap&& m) {
    CallOut out;
    out.result = putMap(out, std::move(m));
    return out;
}

Analysis analysisArg(const CallIn& in) {
    return analysisFromJson(in.args.at("analysis"));
}

RenderSettings renderArg(const CallIn& in) {
    const Value* r = in.args.find("render");
    return r && !r->isNull() ? renderSettingsFromJson(*r) : RenderSettings{};
}

int colArg(const Analysis& a, const Value& v) {
    const int ci = v.asInt();
    if (ci < 0 || ci >= a.ncols()) throw std::invalid_argument("ci is not a column index");
    return ci;
}

// { photo, settings } → the analysis record, its thumbnail as an image in "thumbnail".
CallOut callAnalyse(const CallIn& in) {
    const Rgba photo = rgbaArg(in, "photo");
    const Value* s = in.args.find("settings");
    AnalysisSettings st = s && !s->isNull() ? settingsFromJson(*s) : AnalysisSettings{};
    // A block's parsha features are measured on the analysis' own letter map, as the batch tool does.
    if (isBlk(st))
        st.parshaFeat = [](ParshaFeatures& f, const InkMap& letters, const Box& box, int medH) {
            parshaFeat(f, letters, box, medH);
        };
    Analysis a = analysePhoto(photo, st);
    CallOut out;
    out.result = toJson(a);
    out.result["thumbnail"] = putRgba(out, std::move(a.thumbnail));
    return out;
}

// { photo, analysis } → the full-resolution turned photo.
CallOut callGetRot(const CallIn& in) {
    return imageOut(getRot(rgbaArg(in, "photo"), analysisArg(in)));
}

// { rot, analysis, ci, render } → the picture of column ci.
CallOut callColImage(const CallIn& in) {
    const Analysis a = analysisArg(in);
    return imageOut(colImage(rgbaArg(in, "rot"), a, colArg(a, in.args.at("ci")), renderArg(in)));
}

// { photo, analysis, ci, render } → the picture of column ci, turning only the part of the photo it reads.
CallOut callColImageOfPhoto(const CallIn& in) {
    const Analysis a = analysisArg(in);
    return imageOut(colImageOfPhoto(rgbaArg(in, "photo"), a, colArg(a, in.args.at("ci")), renderArg(in)));
}

// { rot, analysis, render } → the picture of the current column.
CallOut callFinalOf(const CallIn& in) {
    const Analysis a = analysisArg(in);
    if (a.cols.empty()) throw std::invalid_argument("the analysis has no columns");
    return imageOut(finalOf(rgbaArg(in, "rot"), a, renderArg(in)));
}

CallOut callGrayOf(const CallIn& in) {
    return mapOut(grayOf(rgbaArg(in, "img")));
}
CallOut callSatOf(const CallIn& in) {
    return mapOut(satOf(rgbaArg(in, "img")));
}

CallOut callScaled(const CallIn& in) {
    const double s = in.args.at("s").asNumber();
    if (!(s > 0) || s > 64) throw std::invalid_argument("s must lie in (0, 64]");
    return imageOut(scaled(rgbaArg(in, "img"), s));
}

CallOut callRotSize(const CallIn& in) {
    const Size2 s = rotSize(in.args.at("w").asInt(), in.args.at("h").asInt(), in.args.at("deg").asNumber());
    return CallOut{Object{{"w", s.w}, {"h", s.h}}, {}};
}

CallOut callRotated(const CallIn& in) {
    return imageOut(rotated(rgbaArg(in, "img"), in.args.at("deg").asNumber(), in.args.str("bg", "#ffffff")));
}

CallOut callRotRegionGray(const CallIn& in) {
    const Value& a = in.args;
    constexpr int64_t kMaxRegionPixels = int64_t{1} << 28;
    if (int64_t{a.at("rw").asInt()} * a.at("rh").asInt() > kMaxRegionPixels)
        throw std::invalid_argument("rw × rh is too large");
    return mapOut(rotRegionGray(rgbaArg(in, "img"), a.at("deg").asNumber(), a.str("bg", "#ffffff"),
                                a.at("frameW").asInt(), a.at("frameH").asInt(), a.at("rx").asInt(),
                                a.at("ry").asInt(), a.at("rw").asInt(), a.at("rh").asInt()));
}

// { box, W, H, margin } → the crop rectangle.
CallOut callCropRectB(const CallIn& in) {
    const Value& a = in.args;
    return CallOut{boxJson(cropRectB(fboxFromJson(a.at("box")), a.at("W").asInt(), a.at("H").asInt(),
                                     a.num("margin", 3))),
                   {}};
}

CallOut callCropOf(const CallIn& in) {
    const double k = in.args.num("k", 1.0);
    if (!(k > 0) || k > 64) throw std::invalid_argument("k must lie in (0, 64]");
    return imageOut(cropOf(rgbaArg(in, "img"), boxArg(in.args.at("rect")), k));
}

CallOut callBgColor(const CallIn& in) {
    return CallOut{Value(bgColor(rgbaArg(in, "img"))), {}};
}

// { rot, rect, warp } → the straightened rectangle.
CallOut callDewarped(const CallIn& in) {
    return imageOut(
        dewarped(rgbaArg(in, "rot"), boxArg(in.args.at("rect")), fwarpFromJson(in.args.at("warp"))));
}

// { img, analysis, rect, render } → img whitened outside the text shape.
CallOut callWhitened(const CallIn& in) {
    Rgba c = rgbaArg(in, "img");
    whitened(c, analysisArg(in), boxArg(in.args.at("rect")), renderArg(in));
    return imageOut(std::move(c));
}

CallOut callClearBg(const CallIn& in) {
    Rgba c = rgbaArg(in, "img");
    clearBg(c, analysisArg(in), renderArg(in));
    return imageOut(std::move(c));
}

CallOut callCheckLook(const CallIn& in) {
    Rgba c = rgbaArg(in, "img");
    checkLook(c, analysisArg(in));
    return imageOut(std::move(c));
}

// { analysis, margin } → the widened text-shape mask with its place, or null without a mask.
CallOut callMaskCanvasOf(const CallIn& in) {
    const Analysis a = analysisArg(in);
    if (!a.mask) return CallOut{nullptr, {}};
    WidenedMask w = maskCanvasOf(a, in.args.integer("margin", 3));
    CallOut out;
    out.result = Object{{"x", w.x}, {"y", w.y}, {"pad", w.pad}, {"mask", putMap(out, std::move(w.m))}};
    return out;
}

// { cols, main, prevCols, col, keep } → { col, cols } with the exclusions settled.
CallOut callKeepCol(const CallIn& in) {
    const Value& a = in.args;
    std::vector<Column> cols, prev;
    for (const Value& c : a.at("cols").asArray()) cols.push_back(columnFromJson(c));
    if (const Value* p = a.find("prevCols"); p && !p->isNull())
        for (const Value& c : p->asArray()) prev.push_back(columnFromJson(c));
    std::optional<int> col;
    if (const Value* c = a.find("col"); c && !c->isNull()) col = c->asInt();
    const int chosen = keepCol(cols, a.integer("main", 0), prev, col, a.flag("keep", false));
    json::Array out;
    for (const Column& c : cols) out.push_back(toJson(c));
    return CallOut{Object{{"col", chosen}, {"cols", out}}, {}};
}

// { photo, analysis, box, keepAll } → the box refined on full-resolution strips.
CallOut callRefineBox(const CallIn& in) {
    const Analysis a = analysisArg(in);
    const FBox b =
        refineBox(rgbaArg(in, "photo"), Turn{a.totAng(), a.bg, a.W, a.H}, fboxFromJson(in.args.at("box")),
                  a.s, a.dark, a.medH, in.args.flag("keepAll", false));
    return CallOut{toJson(b), {}};
}

CallOut callFingerprint(const CallIn& in) {
    const Rgba img = rgbaArg(in, "img");
    return CallOut{Value(fingerprintOf(img, img.w, img.h)), {}};
}

constexpr CallEntry kPageCalls[] = {
    {"analyse", callAnalyse},
    {"getRot", callGetRot},
    {"colImage", callColImage},
    {"colImageOfPhoto", callColImageOfPhoto},
    {"finalOf", callFinalOf},
    {"grayOf", callGrayOf},
    {"satOf", callSatOf},
    {"scaled", callScaled},
    {"rotSize", callRotSize},
    {"rotated", callRotated},
    {"rotRegionGray", callRotRegionGray},
    {"cropRectB", callCropRectB},
    {"cropOf", callCropOf},
    {"bgColor", callBgColor},
    {"dewarped", callDewarped},
    {"whitened", callWhitened},
    {"clearBg", callClearBg},
    {"checkLook", callCheckLook},
    {"maskCanvasOf", callMaskCanvasOf},
    {"keepCol", callKeepCol},
    {"refineBox", callRefineBox},
    {"fingerprint", callFingerprint},
};

}  // namespace

std::span<const CallEntry> pageCalls() {
    return kPageCalls;
}

}  // namespace velumo
