// JSON forms of the page analysis records, for the engine boundary and the batch tool's report.
#pragma once

#include "common/json.h"
#include "page/records.h"

namespace velumo {

// Boxes are { x0, y0, x1, y1 }. A Column's autoBox is written under the key "auto".
json::Value toJson(const FBox& b);
FBox fboxFromJson(const json::Value& v);
json::Value toJson(const FWarp& w);
FWarp fwarpFromJson(const json::Value& v);
// A text shape as { x, y, w, h, runs }: runs are the lengths of alternating 0 and 1 runs over the data
// in row order, starting with a (possibly empty) run of 0; a filled outline needs few of them.
json::Value toJson(const TextShape& m);
TextShape textShapeFromJson(const json::Value& v);
// A warning as { code, params: { name: number } }; a bare text (an older page's warning) reads as a code
// without numbers.
json::Value toJson(const Warning& w);
Warning warningFromJson(const json::Value& v);
json::Value toJson(const Column& c);
Column columnFromJson(const json::Value& v);
json::Value toJson(const ParshaFeatures& p);
ParshaFeatures parshaFromJson(const json::Value& v);
// The thumbnail's pixels travel beside the JSON (as a buffer); the JSON holds only its size
// ("thumbW", "thumbH"). analysisFromJson leaves the thumbnail empty.
json::Value toJson(const Analysis& a);
Analysis analysisFromJson(const json::Value& v);
// Settings read with defaults for absent keys; the hooks are never part of the JSON form.
json::Value toJson(const AnalysisSettings& s);
AnalysisSettings settingsFromJson(const json::Value& v);
json::Value toJson(const RenderSettings& s);
RenderSettings renderSettingsFromJson(const json::Value& v);

}  // namespace velumo
