// Settling the edges of a text box again on full-resolution strips of the photo.
#pragma once

#include "page/records.h"

namespace velumo {

// Where the photo is turned: its total angle, fill colour and rotated-frame size.
struct Turn {
    double deg = 0;
    std::string bg = "#ffffff";
    int W = 0;
    int H = 0;
};

// box with each edge placed on the outermost ink element reaching into it, found in a thin
// full-resolution strip along that edge (left, right, then top and bottom over the new width). s:
// analysis pixels per frame pixel; dark: ink limit (raised where the text's own band allows far more); medH:
// letter height in analysis pixels; keepAll: a mezuza or tefillin block, which also takes in letter fragments
// just outside and ignores large grey patches. Edges that find nothing keep their value.
FBox refineBox(const Rgba& img, const Turn& turn, const FBox& box, double s, int dark, double medH,
               bool keepAll);

}  // namespace velumo
