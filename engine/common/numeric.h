// Rounding with halves upward, the one rounding rule of the engine.
#pragma once

#include <algorithm>
#include <cmath>

namespace velumo {

// Rounds halves up: 2.5 → 3, −2.5 → −2.
inline double roundHalfUp(double v) {
    return std::floor(v + 0.5);
}

// Rounds halves up into an int, saturating (NaN gives 0), so that absurd sizes cannot overflow.
inline int iround(double v) {
    constexpr double kLimit = 1 << 30;
    const double r = roundHalfUp(v);
    return std::isnan(r) ? 0 : static_cast<int>(std::clamp(r, -kLimit, kLimit));
}

}  // namespace velumo
