// Letter-sized component filter, seam removal and the outline of a text block.
#pragma once

#include <optional>

#include "core/maps.h"

namespace velumo {

// Ink map holding only letter-like components, with the median letter height (20 when unmeasurable,
// and then measured is false).
struct LetterMap {
    InkMap bin;
    int medH = 20;
    bool measured = true;
};

// A 0/1 mask of a sub-rectangle of a map whose top-left pixel lies at (x, y) of that map.
struct RegionMask {
    InkMap data;
    int x = 0;
    int y = 0;
};

// Result of textMask: the outline's bounding box and mask in map coordinates, and the letter height
// measured inside the box.
struct TextMask {
    Box box;
    RegionMask mask;
    int medH = 0;
};

// Keeps letter-sized components; unless noLines, also removes seam pieces. With knownH the letters are
// taken to be that high instead of measured.
LetterMap letterOnly(const InkMap& bin, bool noLines, std::optional<int> knownH = std::nullopt);

// Clears, in bin itself, the components lying mostly on narrow columns that carry ink through the
// gaps between lines (seams, folds, sheet edges).
void removeLines(InkMap& bin, int medH);

// Clears, in bin itself inside box, the components no darker than a smooth grey field cut by the ink limit
// (a sheet's shadow on a white lid): their darkest pixel of gray lies within a small share of the way
// from the ink's lightest level in box to its darkest, where every letter has a core of real ink.
void clearFaint(InkMap& bin, const GrayMap& gray, const Box& box);

// Filled convex outline of the main mass of writing around box; nothing when too few letters.
std::optional<TextMask> textMask(const InkMap& bin, const Box& box);

}  // namespace velumo
