// JPEG through TurboJPEG and PNG through libpng, both into memory buffers.
#include "encode.h"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <memory>

namespace velumo {

// Compresses with 4:2:0 chroma subsampling; TurboJPEG allocates the output buffer, which is copied
// into the returned vector and then freed.
std::vector<uint8_t> encodeJpeg(const Rgba& img, int quality, JpegDct dct) {
    if (img.w <= 0 || img.h <= 0) throw EncodeError("nothing to encode: empty picture");
    // tjDestroy runs on the handle when the function returns or throws.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) throw EncodeError("JPEG encoder could not start");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 tells TurboJPEG that rows are packed at width × 4 bytes.
    if (tjCompress2(tj.get(), img.px.data(), img.w, 0, img.h, TJPF_RGBA, &out, &size, TJSAMP_420, quality,
                    dct == JpegDct::Accurate ? TJFLAG_ACCURATEDCT : 0) != 0) {
        // Any buffer the failed call left behind is freed before throwing.
        tjFree(out);
        throw EncodeError(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.get()));
    }
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

namespace {

// libpng write callback: appends each piece of output to the vector that encodePng registers as
// the io pointer.
void pngAppend(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Error callback: stores libpng's message in the string given as the error pointer, then jumps
// back to the setjmp in encodePng, which throws it as EncodeError.
void pngFail(png_structp png, png_const_charp msg) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = msg;
    png_longjmp(png, 1);
}

// Warnings are dropped.
void pngWarn(png_structp, png_const_charp) {}

// Auto checks every fourth byte from index 3 (the alpha bytes) and stops at the first one that is
// not 255. For example, one pixel with alpha 10 makes the result Rgba.
PngChannels channelsFor(const Rgba& img, PngChannels asked) {
    if (asked != PngChannels::Auto) return asked;
    bool opaque = true;
    for (size_t i = 3; i < img.px.size() && opaque; i += 4) opaque = img.px[i] == 255;
    return opaque ? PngChannels::Rgb : PngChannels::Rgba;
}

}  // namespace

std::vector<uint8_t> encodePng(const Rgba& img, const PngOptions& options) {
    if (img.w <= 0 || img.h <= 0) throw EncodeError("nothing to encode: empty picture");
    const PngChannels channels = channelsFor(img, options.channels);
    // n is the number of bytes written per pixel.
    const int n = channels == PngChannels::Gray ? 1 : channels == PngChannels::Rgb ? 3 : 4;
    const int type = n == 1 ? PNG_COLOR_TYPE_GRAY : n == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;

    std::string err;
    std::vector<uint8_t> out;
    // Scratch row used only when n is 1 or 3, to narrow each 4-byte source pixel.
    std::vector<uint8_t> row(static_cast<size_t>(img.w) * n);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, pngFail, pngWarn);
    if (!png) throw EncodeError("PNG encoder could not start");
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when pngFail jumps back; both structs are destroyed and err holds the
    // message.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw EncodeError("PNG encoding failed: " + err);
    }
    png_set_write_fn(png, &out, pngAppend, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.w), static_cast<png_uint_32>(img.h), 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // -1 leaves zlib's own level in place.
    if (options.zlibLevel != kPngDefaultLevel) png_set_compression_level(png, options.zlibLevel);
    if (options.unfiltered) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // Source rows always hold 4 bytes a pixel, whatever n is.
    const size_t stride = static_cast<size_t>(img.w) * 4;
    for (int y = 0; y < img.h; ++y) {
        const uint8_t* src = img.px.data() + static_cast<size_t>(y) * stride;
        // RGBA rows go to libpng straight from the picture, with no copy.
        if (n == 4) {
            png_write_row(png, const_cast<png_bytep>(src));
            continue;
        }
        uint8_t* d = row.data();
        for (int x = 0; x < img.w; ++x, src += 4) {
            *d++ = src[0];
            if (n == 3) {
                *d++ = src[1];
                *d++ = src[2];
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Any fmt other than "png" gives a JPEG at quality 95 with the fast DCT.
std::vector<uint8_t> encodeAs(const Rgba& img, const std::string& fmt) {
    return fmt == "png" ? encodePng(img) : encodeJpeg(img);
}

}  // namespace velumo
