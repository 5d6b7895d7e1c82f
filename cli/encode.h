// Encoding finished pictures as JPEG (quality 95) or PNG, in memory.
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

std::vector<uint8_t> encodeJpeg(const Rgba& img, int quality = kJpegQuality);
// RGB when every pixel is opaque (the rendered crops are), RGBA otherwise.
std::vector<uint8_t> encodePng(const Rgba& img);
// "jpg" or "png".
std::vector<uint8_t> encodeAs(const Rgba& img, const std::string& fmt);

}  // namespace velumo
