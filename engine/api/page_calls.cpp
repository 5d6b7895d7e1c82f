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

using json::Value;

Value putRgba(CallOut& out, Rgba&& img) {
    Value v = Value{{"w", img.w}, {"h", img.h}, {"buf", out.buffers.size()}};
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
    return analysisFromJson(json::at(in.args, "analysis"));
}

RenderSettings renderArg(const CallIn& in) {
    const Value* r = json::find(in.args, "render");
    return r && !r->is_null() ? renderSettingsFromJson(*r) : RenderSettings{};
}

int colArg(const Analysis& a, const Value& v) {
    const int ci = json::integer(v);
    if (ci < 0 || ci >= a.ncols()) throw std::invalid_argument("ci is not a column index");
    return ci;
}

// { photo, settings } → the analysis record, its thumbnail as an image in "thumbnail".
CallOut callAnalyse(const CallIn& in) {
    const Rgba photo = rgbaArg(in, "photo");
    const Value* s = json::find(in.args, "settings");
    AnalysisSettings st = s && !s->is_null() ? settingsFromJson(*s) : AnalysisSettings{};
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
    return imageOut(colImage(rgbaArg(in, "rot"), a, colArg(a, json::at(in.args, "ci")), renderArg(in)));
}

// { photo, analysis, ci, render } → the picture of column ci, turning only the part of the photo it reads.
CallOut callColImageOfPhoto(const CallIn& in) {
    const Analysis a = analysisArg(in);
    return imageOut(
        colImageOfPhoto(rgbaArg(in, "photo"), a, colArg(a, json::at(in.args, "ci")), renderArg(in)));
}

// { rot | photo, analysis, ci, render, h } → a picture of column ci at most h pixels high, made at that size
// from the turned picture when given, else from the photo.
CallOut callColThumb(const CallIn& in) {
    const Analysis a = analysisArg(in);
    const bool turned = json::find(in.args, "rot") != nullptr;
    const int h = static_cast<int>(json::number(json::at(in.args, "h")));
    return imageOut(colThumbnail(rgbaArg(in, turned ? "rot" : "photo"), turned, a,
                                 colArg(a, json::at(in.args, "ci")), renderArg(in), h));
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
    const double s = json::number(json::at(in.args, "s"));
    if (!(s > 0) || s > 64) throw std::invalid_argument("s must lie in (0, 64]");
    return imageOut(scaled(rgbaArg(in, "img"), s));
}

CallOut callRotSize(const CallIn& in) {
    const Size2 s = rotSize(json::integer(json::at(in.args, "w")), json::integer(json::at(in.args, "h")),
                            json::number(json::at(in.args, "deg")));
    return CallOut{Value{{"w", s.w}, {"h", s.h}}, {}};
}

CallOut callRotated(const CallIn& in) {
    return imageOut(rotated(rgbaArg(in, "img"), json::number(json::at(in.args, "deg")),
                            json::str(in.args, "bg", "#ffffff")));
}

CallOut callRotRegionGray(const CallIn& in) {
    const Value& a = in.args;
    constexpr int64_t kMaxRegionPixels = int64_t{1} << 28;
    if (int64_t{json::integer(json::at(a, "rw"))} * json::integer(json::at(a, "rh")) > kMaxRegionPixels)
        throw std::invalid_argument("rw × rh is too large");
    return mapOut(rotRegionGray(rgbaArg(in, "img"), json::number(json::at(a, "deg")),
                                json::str(a, "bg", "#ffffff"), json::integer(json::at(a, "frameW")),
                                json::integer(json::at(a, "frameH")), json::integer(json::at(a, "rx")),
                                json::integer(json::at(a, "ry")), json::integer(json::at(a, "rw")),
                                json::integer(json::at(a, "rh"))));
}

// { box, W, H, margin } → the crop rectangle.
CallOut callCropRectB(const CallIn& in) {
    const Value& a = in.args;
    return CallOut{boxJson(cropRectB(fboxFromJson(json::at(a, "box")), json::integer(json::at(a, "W")),
                                     json::integer(json::at(a, "H")), json::num(a, "margin", 3))),
                   {}};
}

CallOut callCropOf(const CallIn& in) {
    const double k = json::num(in.args, "k", 1.0);
    if (!(k > 0) || k > 64) throw std::invalid_argument("k must lie in (0, 64]");
    return imageOut(cropOf(rgbaArg(in, "img"), boxArg(json::at(in.args, "rect")), k));
}

CallOut callBgColor(const CallIn& in) {
    return CallOut{Value(bgColor(rgbaArg(in, "img"))), {}};
}

// { rot, rect, warp } → the straightened rectangle.
CallOut callDewarped(const CallIn& in) {
    return imageOut(dewarped(rgbaArg(in, "rot"), boxArg(json::at(in.args, "rect")),
                             fwarpFromJson(json::at(in.args, "warp"))));
}

// { img, analysis, rect, render } → img whitened outside the text shape.
CallOut callWhitened(const CallIn& in) {
    Rgba c = rgbaArg(in, "img");
    whitened(c, analysisArg(in), boxArg(json::at(in.args, "rect")), renderArg(in));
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
    WidenedMask w = maskCanvasOf(a, json::integer(in.args, "margin", 3));
    CallOut out;
    out.result = Value{{"x", w.x}, {"y", w.y}, {"pad", w.pad}, {"mask", putMap(out, std::move(w.m))}};
    return out;
}

// { cols, main, prevCols, col, keep } → { col, cols } with the exclusions settled.
CallOut callKeepCol(const CallIn& in) {
    const Value& a = in.args;
    std::vector<Column> cols, prev;
    for (const Value& c : json::array(json::at(a, "cols"))) cols.push_back(columnFromJson(c));
    if (const auto* p = json::present(a, "prevCols"))
        for (const Value& c : json::array(*p)) prev.push_back(columnFromJson(c));
    std::optional<int> col;
    if (const auto* c = json::present(a, "col")) col = json::integer(*c);
    const int chosen = keepCol(cols, json::integer(a, "main", 0), prev, col, json::flag(a, "keep", false));
    Value out = Value::array();
    for (const Column& c : cols) out.push_back(toJson(c));
    return CallOut{Value{{"col", chosen}, {"cols", out}}, {}};
}

// { photo, analysis, box, keepAll } → the box refined on full-resolution strips.
CallOut callRefineBox(const CallIn& in) {
    const Analysis a = analysisArg(in);
    const FBox b = refineBox(rgbaArg(in, "photo"), Turn{a.totAng(), a.bg, a.W, a.H},
                             fboxFromJson(json::at(in.args, "box")), a.s, a.dark, a.medH,
                             json::flag(in.args, "keepAll", false));
    return CallOut{toJson(b), {}};
}

CallOut callFingerprint(const CallIn& in) {
    const Rgba img = rgbaArg(in, "img");
    return CallOut{Value(fingerprintOf(img, img.w, img.h)), {}};
}

// One call per line, to be read as a list.
// clang-format off
constexpr CallEntry kPageCalls[] = {
    {"analyse", callAnalyse},
    {"getRot", callGetRot},
    {"colImage", callColImage},
    {"colImageOfPhoto", callColImageOfPhoto},
    {"finalOf", callFinalOf},
    {"colThumb", callColThumb},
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
// clang-format on

}  // namespace

std::span<const CallEntry> pageCalls() {
    return kPageCalls;
}

}  // namespace velumo
