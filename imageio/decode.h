// Decoding image files (JPEG, PNG, TIFF, WebP, GIF, BMP) into upright RGBA8 pictures, with EXIF orientation
// applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "page/records.h"

namespace velumo {

// Larger pictures are refused before any pixel memory is taken.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr uint64_t kMaxDecodePixels = 4'000'000;  // fuzzing: every input decodes in little time and memory
#else
constexpr uint64_t kMaxDecodePixels = 250'000'000;
#endif

// Every failure to read a file as an image; the text says why, in plain words.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Refuses a picture of no pixels or of more than kMaxDecodePixels.
void checkPixelLimit(uint64_t w, uint64_t h);

enum class ImageFormat { Unknown, Jpeg, Png, Gif, Tiff, Webp, Bmp };

// Bytes formatOf needs at most ("RIFF", size, "WEBP").
constexpr std::size_t kMagicBytes = 12;

// The format a file's first bytes announce.
ImageFormat formatOf(std::span<const uint8_t> head);

// Whether this build decodes files of the format (a build may leave a codec out).
bool canDecode(ImageFormat f);

// Reads and decodes a file; the format is told by its first bytes, not its name, and a file of no known
// format is refused after reading kMagicBytes.
Rgba decodeFile(const std::string& path);
Rgba decodeBytes(std::span<const uint8_t> data);

// The EXIF orientation (1..8) held in a TIFF-structured block (a TIFF file, or the body of a JPEG's
// "Exif" APP1 segment); 1 when absent or unreadable.
int tiffOrientation(std::span<const uint8_t> tiff);
// The orientation of a JPEG stream, from its first "Exif" APP1 segment; 1 when absent.
int jpegOrientation(std::span<const uint8_t> jpeg);
// The orientation of a PNG (its "eXIf" chunk) or a WebP file (its "EXIF" chunk); 1 when absent.
int pngOrientation(std::span<const uint8_t> png);
int webpOrientation(std::span<const uint8_t> webp);
// The picture as it is meant to be seen for an EXIF orientation (2..8 mirror and/or turn it).
Rgba oriented(Rgba img, int orientation);

}  // namespace velumo
