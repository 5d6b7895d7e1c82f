// libFuzzer target: the image files library's decoders and EXIF orientation readers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "decode.h"

using namespace velumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    try {
        const Rgba img = decodeBytes(in);
        // A picture that comes back must be whole: its pixels are read without further checks.
        if (img.w <= 0 || img.h <= 0 || img.px.size() != static_cast<size_t>(img.w) * img.h * 4) std::abort();
    } catch (const DecodeError&) {
    }
    for (const int o : {tiffOrientation(in), jpegOrientation(in), pngOrientation(in), webpOrientation(in)}) {
        if (o < 1 || o > 8) std::abort();
    }
    return 0;
}
