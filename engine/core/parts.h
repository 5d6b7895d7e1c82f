// Separate parchments on one scan: text blocks clear of the image's edge, their regions, reading order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/maps.h"

namespace velumo {

// One parchment: the bounds of its region (half-open), its region as a full-size 0/1 mask, the
// letter pixels of its text block, and the block's label among the grown blocks.
struct PartRegion {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    InkMap mask;
    int64_t mass = 0;
    int32_t id = 0;
};

// Parchments of a letter map in reading order (rows top to bottom, right to left in a row);
// nothing when fewer than two are found. `sheets`, when given, is a 0/1 map of the same size that is 1
// on the sheets lying on a scanner's lid: letters off the sheets are the lid's dust, and a part's
// region does not grow onto another sheet.
std::optional<std::vector<PartRegion>> findParts(const InkMap& bin, double medH,
                                                 const InkMap* sheets = nullptr);

}  // namespace velumo
