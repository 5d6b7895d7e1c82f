// A warning as the engine reports it: a message id and its numbers; the caller formats the text.
#pragma once

#include <map>
#include <string>

namespace velumo {

struct Warning {
    std::string code;                      // message id in the catalogue, e.g. "warn.line_count"
    std::map<std::string, double> params;  // the template's numbers by name
    bool operator==(const Warning&) const = default;
};

}  // namespace velumo
