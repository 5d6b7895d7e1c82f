// Encoding pictures as JPEG (quality 95) or PNG, in memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "page/records.h"

namespace velumo {

constexpr int kJpegQuality = 95;  // percent; the page's 0.95

struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fast is TurboJPEG's own choice for compression; Accurate costs a little time for slightly truer pixels.
enum class JpegDct { Fast, Accurate };

std::vector<uint8_t> encodeJpeg(const Rgba& img, int quality = kJpegQuality, JpegDct dct = JpegDct::Fast);
// The channels a PNG keeps: Auto is RGB when every pixel is opaque (the rendered crops are), RGBA otherwise;
// Gray keeps the red channel only, for pictures known to have no colour.
enum class PngChannels { Auto, Gray, Rgb, Rgba };

constexpr int kPngDefaultLevel = -1;  // zlib's own choice
constexpr int kPngFastestLevel = 1;   // zlib's fastest setting that still compresses

struct PngOptions {
    PngChannels channels = PngChannels::Auto;
    int zlibLevel = kPngDefaultLevel;
    bool unfiltered = false;  // no row filters: faster, larger
};

std::vector<uint8_t> encodePng(const Rgba& img, const PngOptions& options = {});
// "jpg" or "png".
std::vector<uint8_t> encodeAs(const Rgba& img, const std::string& fmt);

}  // namespace velumo
