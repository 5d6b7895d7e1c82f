// The bound host functions: JSON arguments in, JSON result or rejection text out, in the bound order.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs.h"
#include "listing.h"
#include "saving.h"

namespace velumo {

using Json = nlohmann::ordered_json;

// What every bound function may use.
struct HostContext {
    Dialogs& dialogs;
    SavedPaths& saved;
};

// Path: a text that is empty or an absolute path the kernel reads as written (no NUL byte, not too long);
// Name: a text without a NUL byte.
enum class ArgType { Text, Integer, Path, Name };

// One argument after conversion to its declared type.
struct Arg {
    std::string text;
    int64_t integer = 0;
};

struct BoundFunction {
    std::string_view name;
    std::vector<ArgType> params;
    bool ui;  // opens a dialog or touches the window: must run on the window's thread
    Json (*fn)(HostContext&, const std::vector<Arg>&);
};

// Every bound function, in the order the page receives them.
std::span<const BoundFunction> boundFunctions();
const BoundFunction* findBound(std::string_view name);

// Parses a JSON array of arguments and converts each to its declared type; throws HostError with the reason.
std::vector<Arg> decodeArgs(std::string_view body, std::span<const ArgType> params);

struct CallResult {
    bool ok = false;
    Json value;         // the result when ok
    std::string error;  // the rejection text otherwise
};

// Runs one bound function on a JSON array text; never throws.
CallResult callBound(HostContext& ctx, const BoundFunction& fn, std::string_view body);
CallResult callBound(HostContext& ctx, std::string_view name, std::string_view body);

Json toJson(const FileInfo& fi);
Json toJson(const std::vector<FileInfo>& list);

}  // namespace velumo
