// Fine skew, quarter turns and upside-down tests of straightened or unturned ink maps.
#pragma once

#include <optional>
#include <vector>

#include "core/maps.h"

namespace velumo {

// Search range and step of the fine angle, in degrees.
constexpr double kSkewLoDeg = -5.0;
constexpr double kSkewHiDeg = 5.0;
constexpr double kSkewStepDeg = 0.1;
// An answer at an end of that range is searched again this far beyond that end (degrees): the text may
// lie beyond it (a photo turned by hand, with white corners). An answer still at the far end is unsure.
constexpr double kSkewWidenDeg = 10.0;

// Rotation that turns a map upright: q clockwise quarter turns, then a fine angle (degrees, one
// decimal, positive clockwise).
struct Orientation {
    int q = 0;
    double angle = 0.0;
    bool atLimit = false;  // the fine angle stuck at the end of its widened search: not a sure answer
    bool operator==(const Orientation&) const = default;
};

// Best fine angle (degrees, one decimal) and the row-profile sharpness reached there.
struct SkewFit {
    double angle = 0.0;
    double score = 0.0;
    bool operator==(const SkewFit&) const = default;
};

// The ink pixels an angle search projects, relative to the map's centre (whole or half pixels, exact as
// doubles and floats), and the size of the map they come from.
struct Points {
    std::vector<double> x;  // doubles: projected as they are, without a conversion per angle
    std::vector<float> y;
    int w = 0, h = 0;
};

// The sampled ink of one map, as it stands and turned a quarter clockwise: sampled once and read by every
// search on that map (the two walks are most of a small search's cost outside the projections).
struct InkSamples {
    Points upright;
    Points quarter;
};
InkSamples sampleInk(const InkMap& bin);

// Angle in lo..hi (by repeated addition of astep) whose row profile is sharpest; the first wins
// among equals, so an empty map gives lo with score 0. A step of 0 or less means kSkewStepDeg.
SkewFit findAngle(const InkMap& bin, double lo = kSkewLoDeg, double hi = kSkewHiDeg,
                  double astep = kSkewStepDeg);

// The map turned 90° clockwise (width and height swapped).
InkMap rot90(const InkMap& bin);

// q 0 or 1 and a fine angle in −5..5, or up to kSkewWidenDeg beyond where the answer lies at an end of
// that range: for text that is nearly level or was photographed sideways.
Orientation findOrientationSmall(const InkMap& bin);
Orientation findOrientationSmall(const InkSamples& ink);

// q 0, 1 or 3 and any fine angle, from the directions between neighbouring letters.
Orientation findOrientation(const InkMap& bin);
Orientation findOrientation(const InkMap& bin, const InkSamples& ink);

// The main text column's margins: the fine angle, within kMarginHalfDeg of angle (the lines' angle for
// q quarter turns), at which the sides of the heaviest column of ink stand upright. Bulged or bent
// lines tilt the lines' profile but leave a justified column's sides straight. No answer where no
// column stands out, the sharpest sides lie at the window's end, or the two sides lean apart (a photo
// taken at a slant, whose lines stay level).
constexpr double kMarginHalfDeg = 3.0;
std::optional<SkewFit> findMarginAngle(const InkMap& bin, int q, double angle, double medH);
std::optional<SkewFit> findMarginAngle(const InkSamples& ink, int q, double angle, double medH);

// findAngle on the map turned by q quarter turns, in steps of kSkewStepDeg.
SkewFit findQuarterAngle(const InkMap& bin, int q, double lo, double hi);
// The same with bin's samples at hand (read for quarter turns 0 and 1).
SkewFit findQuarterAngle(const InkMap& bin, const InkSamples& ink, int q, double lo, double hi);

// Row-profile sharpness of the map turned by q quarter turns and then by angle degrees.
double orientScore(const InkMap& bin, int q, double angle);
double orientScore(const InkMap& bin, const InkSamples& ink, int q, double angle);

// −1..1 from the sharp tops of the lines: above 0 upright, below 0 upside down, near 0 unclear.
double topSharp(const InkMap& bin);

// −1..1 from where each text line is heaviest: scribal letters carry their thickest stroke in the roof,
// so the heaviest row of a line lies in the upper half of its body when upright; 0 without lines.
double roofVote(const InkMap& bin, double medH);

// −1..1 from how steeply each text line's body begins and ends: scribal letters hang from one ruled
// line, so the body's top edge is sharper than its bottom edge when upright; 0 without lines.
double edgeVote(const InkMap& bin, double medH);

// roofVote and edgeVote from one pass over the lines.
struct LineVotes {
    double roof = 0.0;
    double edge = 0.0;
};
LineVotes lineVotes(const InkMap& bin, double medH);

// From where short lines keep to a margin: above 0 upright, below 0 upside down, 0 unclear.
double upsideVote(const InkMap& bin, double medH);

}  // namespace velumo
