// Binarization: Otsu and adaptive thresholds, the dark limit, the sheet mask and the ink map.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/maps.h"

namespace velumo {

// Sheet mask: 1 on the sheet. found is false when nothing could be separated (mask all ones).
struct PaperMask {
    InkMap mask;
    bool found = false;
    std::optional<int> satT;     // saturation threshold, only when saturation decided
    std::optional<InkMap> edge;  // the sheet's border band, only when saturation decided
};

// Otsu threshold of any byte sequence; values at or below it form the dark class. 128 when undecided.
int otsu(std::span<const uint8_t> gray);

// 1 where a pixel is below k times its window mean and more than 18 below it; the window is
// (2r+1)×(2r+1), cut to the map.
InkMap adaptiveBin(const GrayMap& gray, int r, double k);

// Level 55 % of the way from the ink level (2nd percentile) to the background (median); 0 when empty.
int darkLimit(std::span<const uint8_t> gray);

// min(otsu, darkLimit) of the same values, counted once: the brightness at or below which ink lies.
int inkLimit(std::span<const uint8_t> gray);

// Sheet against table or background, found on a block grid. sat may be null; when given it must have
// the size of gray. multi keeps every large sheet instead of only the largest.
PaperMask paperMask(const GrayMap& gray, const SatMap* sat, bool multi);

// Ink map of a photo: locally dark, on the sheet (or anywhere when whole), not coloured border, and no
// lighter than the dark limit of the sheet's pixels. sat may be null.
InkMap inkOf(const GrayMap& gray, const SatMap* sat, bool multi, bool whole);

// 1 where the value is at most thr, else 0.
Bytes binarize(std::span<const uint8_t> gray, int thr);
InkMap binarize(const GrayMap& gray, int thr);

}  // namespace velumo
