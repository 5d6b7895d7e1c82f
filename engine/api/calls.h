// The engine boundary: every engine function callable by name with JSON arguments and byte buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/maps.h"
#include "page/records.h"

namespace velumo {

// Arguments of one call: a JSON value (usually an object) and the byte buffers it refers to.
struct CallIn {
    json::Value args;
    mutable std::vector<Bytes> buffers;
    // Set by the dispatch that takes the arguments over: a buffer that only one argument names is then
    // moved, not copied, into that argument's map or image (a call reads each argument once), so a photo
    // of 12 megapixels is not copied again.
    bool consumable = false;
};

// Result of one call: a JSON value and the byte buffers it refers to.
struct CallOut {
    json::Value result;
    std::vector<Bytes> buffers;
};

struct CallEntry {
    const char* name;
    CallOut (*fn)(const CallIn&);
};

// The calls of each subsystem, each defined in engine/api/<subsystem>_calls.cpp.
std::span<const CallEntry> coreCalls();
std::span<const CallEntry> pageCalls();
std::span<const CallEntry> documentCalls();

// Runs the call of that name. Throws std::runtime_error, with the call's name in the text, for an unknown
// name or bad arguments; a JSON type error or a missing key in the arguments is reported the same way.
CallOut dispatch(std::string_view name, const CallIn& in);
// The same, taking the arguments over (their buffers may be moved out).
CallOut dispatch(std::string_view name, CallIn&& in);

// ---- Helpers for the call tables ----
// A map crosses the boundary as the JSON object { "w", "h", "buf" }, "buf" being the index of the buffer
// that holds its pixels in row order: one byte each for 8-bit maps, four bytes (little-endian) for labels.

// The buffer that args[key] refers to ({ "buf": i }); throws when absent or out of range.
const Bytes& bufferArg(const CallIn& in, std::string_view key);
// The buffer index of the 8-bit map at args[key]; throws when its buffer does not hold exactly w·h bytes.
size_t mapBufferIndex(const CallIn& in, std::string_view key);
// The 8-bit map at args[key]; throws as mapBufferIndex.
Map<uint8_t> mapArg(const CallIn& in, std::string_view key);
// The same, or nothing when args[key] is absent or null.
std::optional<Map<uint8_t>> optMapArg(const CallIn& in, std::string_view key);
// The RGBA image at args[key], { "w", "h", "buf" } with four bytes a pixel; throws when its buffer does not
// hold exactly w·h·4 bytes.
Rgba rgbaArg(const CallIn& in, std::string_view key);
// Appends the map's pixels to out.buffers and returns its { "w", "h", "buf" } object.
json::Value putMap(CallOut& out, const Map<uint8_t>& m);
json::Value putMap(CallOut& out, const LabelMap& m);
json::Value putMap(CallOut& out, Map<uint8_t>&& m);
// A Box as { "x0", "y0", "x1", "y1" } and back.
json::Value boxJson(const Box& b);
Box boxArg(const json::Value& v);

}  // namespace velumo
