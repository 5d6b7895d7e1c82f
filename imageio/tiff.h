// Decoding the first image of a TIFF into an upright RGBA8 picture, its orientation tag applied, from memory
// or from an open file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decode.h"

namespace velumo {

struct TiffPicture {
    Rgba img;            // upright
    bool gray = false;   // one sample a pixel, black or white as zero: no colour to keep
    bool alpha = false;  // extra samples beside the colour
};

struct TiffOptions {
    // Refuse every compression but baselineCompression's, with "unsupported compression N".
    bool baselineOnly = false;
};

// None, CCITT Group 3 and 4, LZW, Deflate (both tags) and PackBits.
bool baselineCompression(uint16_t compression);

// Throws DecodeError, with libtiff's first complaint in the text where it has one.
TiffPicture decodeTiff(std::span<const uint8_t> data, const TiffOptions& options = {});

// Reads the file behind fd (taken over: closed on return, also on failure) through read(2), never mapped: a
// mapped file cut short meanwhile would end the process with SIGBUS. name is for libtiff's messages.
TiffPicture decodeTiffFile(int fd, const std::string& name, const TiffOptions& options = {});

}  // namespace velumo
