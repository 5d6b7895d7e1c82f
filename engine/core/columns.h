// Text columns from the column profile of a letter map, and the tight box of one column.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/maps.h"

namespace velumo {

// One text column: x0 the first pixel column inside, x1 the first outside. strip marks a narrow
// piece of writing near a column that could not be joined to it (scroll mode only).
struct ColumnBand {
    int x0 = 0;
    int x1 = 0;
    bool strip = false;
    bool operator==(const ColumnBand&) const = default;
};

// Columns left to right and the index of the main one (0 when there is none).
struct ColumnSet {
    std::vector<ColumnBand> cols;
    int main = 0;
    bool operator==(const ColumnSet&) const = default;
};

// Inclusive index range [first, last] of a profile.
struct IndexSpan {
    int first = 0;
    int last = 0;
    bool operator==(const IndexSpan&) const = default;
};

// Columns of writing. medH 0 means not measured; keepAll returns every candidate unfiltered.
ColumnSet findColumns(const InkMap& bin, double medH, bool keepAll);

// Groups entries ≥ minPix into runs (up to gap empty entries inside) and drops runs lighter than
// minMass at both ends; [0, n − 1] when nothing is non-empty.
IndexSpan trimRuns(std::span<const int32_t> prof, int minPix, int gap, double minMass);

// Tightest box around the writing of the band x0..x1 (half-open). medH 0 means 25; keepAll is the
// mezuza and tefillin mode, which keeps letter fragments next to the text.
Box tightBox(const InkMap& bin, int x0, int x1, double medH, bool keepAll);

}  // namespace velumo
