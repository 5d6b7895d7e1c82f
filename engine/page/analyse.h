// The page analysis driver: photo + settings → turn, columns, boxes, lines, warps, thumbnail, fingerprint.
#pragma once

#include <optional>
#include <vector>

#include "page/records.h"

namespace velumo {

// Analyses a decoded photo. Throws std::invalid_argument for an empty photo; an image without text
// gives found = false and one column over the whole frame.
Analysis analysePhoto(const Rgba& photo, const AnalysisSettings& st);

// Current column after an analysis of scroll columns. With keep and the same number of columns as
// before, each column takes its previous exclude mark. The previous column index is kept when keep is
// set and it is still valid; otherwise the widest column that is not partial (the first among equals),
// or mainBand when every column is partial.
int keepCol(std::vector<Column>& cols, int mainBand, const std::vector<Column>& prevCols,
            std::optional<int> col, bool keep);

// The full-resolution photo turned by the analysis' total angle, corners filled with its bg.
Rgba getRot(const Rgba& photo, const Analysis& a);

// "W0xH0:" followed by the 4-bit gray levels of the image reduced to 16 pixels on its longer side.
std::string fingerprintOf(const Rgba& img, int W0, int H0);

}  // namespace velumo
