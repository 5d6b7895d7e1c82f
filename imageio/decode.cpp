// Decoders of image files: libjpeg-turbo, libpng, libwebp, giflib and an own BMP reader (TIFF in tiff.cpp),
// all to RGBA8.
#include "decode.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#ifndef VELUMO_IMAGEIO_TIFF
// Builds that define this as 0 leave out tiff.h and decodeTiff; decodeBytes and canDecode then
// turn TIFF away.
#define VELUMO_IMAGEIO_TIFF 1  // the WebAssembly engine is built without libtiff for now
#endif
#if VELUMO_IMAGEIO_TIFF
#include "tiff.h"
#endif

namespace velumo {
namespace {

// Pixel count in megapixels, for the refusal text.
std::string megapixels(uint64_t w, uint64_t h) {
    char buf[64];
    // The product is taken in doubles, so it cannot wrap for any pair of sides; 20000 by 15000
    // prints as "300.0".
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(w) * static_cast<double>(h) / 1e6);
    return buf;
}

// Pixels are left as the Rgba constructor sets them; the GIF and run-length BMP paths count on
// them reading as transparent. The limit is checked before the casts to int and the allocation.
Rgba blank(uint64_t w, uint64_t h) {
    checkPixelLimit(w, h);
    return Rgba(static_cast<int>(w), static_cast<int>(h));
}

// For decoders that write every pixel or fail: no pass of zeros over a photo of many megapixels.
Rgba unfilled(uint64_t w, uint64_t h) {
    checkPixelLimit(w, h);
    return Rgba(static_cast<int>(w), static_cast<int>(h), Uninit{});
}

// Reads two bytes as little-endian when le is set, else as big-endian: the bytes 0x34 0x12 give
// 0x1234 little-endian and 0x3412 big-endian. Callers must make sure both bytes exist.
uint16_t rd16(const uint8_t* p, bool le) {
    return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}
// Same as rd16 for four bytes. There is no bounds check, so the caller guarantees p + 3 is in
// range.
uint32_t rd32(const uint8_t* p, bool le) {
    return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool starts(std::span<const uint8_t> d, std::string_view magic, size_t at = 0) {
    // The size test comes first, so memcmp never reads past d, and data shorter than at plus the
    // magic gives false.
    return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

// ---- JPEG ----

// The payload of the first segment with this marker whose payload begins with prefix, before the image
// data; empty when there is none.
std::span<const uint8_t> jpegSegment(std::span<const uint8_t> j, uint8_t marker, std::string_view prefix) {
    // Only data that begins with FF D8 is walked. From here on, i points at the FF byte of each
    // marker.
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return {};
    size_t i = 2;
    while (i + 4 <= j.size()) {
        // Only a marker may follow a segment. Any other byte ends the search rather than scanning
        // ahead for the next FF.
        if (j[i] != 0xFF) return {};
        const uint8_t m = j[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return {};  // end of image, or entropy-coded data begins
        // These markers have no length field, so only their two bytes are skipped.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker: a length of 16 means
        // 14 payload bytes starting at i + 4.
        const size_t len = rd16(&j[i + 2], false);
        // A length below 2, or one running past the end, means the stream is broken and nothing is
        // returned.
        if (len < 2 || i + 2 + len > j.size()) return {};
        const std::span<const uint8_t> payload = j.subspan(i + 4, len - 2);
        if (m == marker && starts(payload, prefix)) return payload;
        i += 2 + len;
    }
    return {};
}

// CMYK pixels (in place of RGBA) turned into opaque RGB the way browsers show them, without a colour
// profile: Adobe's files store each ink inverted (255 = no ink), so the light is c·k; others store the
// inks themselves, so the light is (255 − c)·(255 − k).
void inksToRgb(Rgba& img, bool inverted) {
    // Worked example without inversion: c = 0 and k = 51 become ink 255 and light 204, so (255·204
    // + 127) / 255 = 204. The +127 rounds to the nearest value.
    for (size_t i = 0; i + 4 <= img.px.size(); i += 4) {
        uint8_t* p = img.px.data() + i;
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? p[c] : 255u - p[c];
            p[c] = static_cast<uint8_t>((ink * k + 127) / 255);
        }
        // The fourth byte held k. Once it has been used it becomes full opacity.
        p[3] = 255;
    }
}

Rgba decodeJpeg(std::span<const uint8_t> d) {
    // tjDestroy runs on every exit from the function, including the throws below.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj) throw DecodeError("JPEG decoder could not start");
    int w = 0, h = 0, sub = 0, cs = 0;
    // Only the header is read here, giving the size, the subsampling and the colour space without
    // decoding any pixels.
    if (tjDecompressHeader3(tj.get(), d.data(), d.size(), &w, &h, &sub, &cs) != 0)
        throw DecodeError(std::string("not a readable JPEG: ") + tjGetErrorStr2(tj.get()));
    // Negative sizes are clamped to 0 so that checkPixelLimit refuses them instead of converting
    // them to huge unsigned values.
    Rgba img = unfilled(static_cast<uint64_t>(std::max(w, 0)), static_cast<uint64_t>(std::max(h, 0)));
    const bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;  // print work and some scanners write inks
    // Both pixel formats use four bytes a pixel, so the same w·h·4 buffer fits either one. A pitch
    // of 0 means rows packed at w·4 bytes. TJFLAG_LIMITSCANS caps how many progressive scans are
    // accepted.
    if (tjDecompress2(tj.get(), d.data(), d.size(), img.px.data(), w, 0, h, cmyk ? TJPF_CMYK : TJPF_RGBA,
                      TJFLAG_LIMITSCANS) != 0) {
        // The message is copied in lowercase so that the "premature end" search below ignores
        // case.
        std::string msg = tjGetErrorStr2(tj.get());
        std::string lower = msg;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Minor stream faults (stray bytes between markers) still give the whole picture; missing data does
        // not.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING || lower.find("premature end") != std::string::npos)
            throw DecodeError("corrupt or truncated JPEG: " + msg);
    }
    // Inverted inks are assumed only when a segment with marker 0xEE whose payload starts with
    // "Adobe" comes before the image data.
    if (cmyk) inksToRgb(img, !jpegSegment(d, 0xEE, "Adobe").empty());
    // The orientation is applied after the CMYK conversion, so converted pictures are turned as
    // well.
    return oriented(std::move(img), jpegOrientation(d));
}

// ---- PNG ----

Rgba decodePng(std::span<const uint8_t> d) {
    // The simplified libpng API expects a zeroed png_image with its version set before begin_read.
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    // The guard frees libpng's state on every exit, including a throw after begin_read has
    // succeeded.
    struct Free {
        png_image* p;
        ~Free() { png_image_free(p); }
    } guard{&im};
    if (!png_image_begin_read_from_memory(&im, d.data(), d.size()))
        throw DecodeError(std::string("not a readable PNG: ") + im.message);
    // A 16-bit file without colour information is sRGB like any other, not linear light.
    im.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    // RGBA8 output at four bytes a pixel. The row stride of 0 passed to finish_read means rows
    // packed at width·4 bytes.
    im.format = PNG_FORMAT_RGBA;
    Rgba img = unfilled(im.width, im.height);
    // No background colour or colour map is given, since the requested format keeps alpha.
    if (!png_image_finish_read(&im, nullptr, img.px.data(), 0, nullptr))
        throw DecodeError(std::string("corrupt or truncated PNG: ") + im.message);
    return oriented(std::move(img), pngOrientation(d));
}

// ---- WebP ----

Rgba decodeWebp(std::span<const uint8_t> d) {
    int w = 0, h = 0;
    // Only the header is parsed here, for the width and height.
    if (!WebPGetInfo(d.data(), d.size(), &w, &h)) throw DecodeError("not a readable WebP");
    // Unlike the JPEG and PNG paths, this buffer is created through blank rather than unfilled.
    Rgba img = blank(static_cast<uint64_t>(std::max(w, 0)), static_cast<uint64_t>(std::max(h, 0)));
    // Passing the buffer size and a stride of w·4 lets libwebp check that the output fits before
    // writing.
    if (!WebPDecodeRGBAInto(d.data(), d.size(), img.px.data(), img.px.size(), w * 4))
        throw DecodeError("corrupt, truncated or animated WebP");
    return oriented(std::move(img), webpOrientation(d));
}

// ---- GIF (first frame) ----

// The bytes not yet read by giflib.
struct GifInput {
    // The span shrinks from the front as gifRead hands out bytes. The data it views must outlive
    // the GifFileType reading it.
    std::span<const uint8_t> rest;
};

// Input callback for giflib. It copies up to n bytes, fewer at the end of the data, and returns
// the count; a negative n copies nothing. With 10 bytes left and n = 16 it returns 10, then 0 on
// the next call.
int gifRead(GifFileType* g, GifByteType* buf, int n) {
    auto* in = static_cast<GifInput*>(g->UserData);
    const size_t k = std::min(in->rest.size(), static_cast<size_t>(std::max(n, 0)));
    std::copy_n(in->rest.data(), k, buf);
    in->rest = in->rest.subspan(k);
    return static_cast<int>(k);
}

Rgba decodeGif(std::span<const uint8_t> d) {
    // in is declared before g, so g is destroyed first and never reads a dead GifInput.
    GifInput in{d};
    int err = 0;
    // The deleter closes the file and ignores the error code DGifCloseFile reports.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> g(DGifOpen(&in, gifRead, &err), [](GifFileType* p) {
        int e = 0;
        DGifCloseFile(p, &e);
    });
    if (!g) throw DecodeError(std::string("not a readable GIF: ") + GifErrorString(err));
    // Throws with giflib's last error recorded on the handle.
    auto fail = [&](const char* what) {
        const char* why = GifErrorString(g->Error);
        throw DecodeError(std::string(what) + ": " + (why ? why : "unknown error"));
    };
    // Stays without transparency unless a graphics control extension comes before the first image.
    int transparent = NO_TRANSPARENT_COLOR;
    // Records are read in order until the first image descriptor, whose frame is returned. Nothing
    // after it is read.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(g.get(), &type) != GIF_OK) fail("corrupt or truncated GIF");
        if (type == TERMINATE_RECORD_TYPE) throw DecodeError("GIF holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g.get(), &code, &ext) != GIF_OK) fail("corrupt or truncated GIF");
            // ext[0] is the block length, and the graphics control data needs at least four bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // The rest of the extension's sub-blocks must be consumed so that the next record type
            // is read from the right place.
            while (ext) {
                if (DGifGetExtensionNext(g.get(), &ext) != GIF_OK) fail("corrupt or truncated GIF");
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g.get()) != GIF_OK) fail("corrupt or truncated GIF");
        const GifImageDesc& desc = g->Image;
        // A frame's own colour table takes precedence over the global one.
        const ColorMapObject* cmap = desc.ColorMap ? desc.ColorMap : g->SColorMap;
        if (!cmap) throw DecodeError("corrupt GIF: no colour table");
        // A logical screen size of zero falls back to the frame's own size.
        int64_t sw = g->SWidth > 0 ? g->SWidth : desc.Width;
        int64_t sh = g->SHeight > 0 ? g->SHeight : desc.Height;
        // Pixels outside the first frame stay transparent, as a browser shows them.
        Rgba img = blank(static_cast<uint64_t>(std::max<int64_t>(sw, 0)),
                         static_cast<uint64_t>(std::max<int64_t>(sh, 0)));
        // A frame with no area leaves the canvas exactly as blank made it.
        if (desc.Width <= 0 || desc.Height <= 0) return img;
        // The frame is checked on its own because the line buffer is sized from desc.Width, which
        // the canvas check does not bound.
        checkPixelLimit(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height));
        std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
        // Copies one decoded row to the canvas at the frame's offset. It skips pixels outside the
        // screen, the transparent index and indices past the colour table, so those keep the
        // values blank gave them.
        auto put = [&](int row) {
            int64_t y = int64_t(desc.Top) + row;
            if (y < 0 || y >= sh) return;
            for (int i = 0; i < desc.Width; ++i) {
                int64_t x = int64_t(desc.Left) + i;
                int c = line[static_cast<size_t>(i)];
                if (x < 0 || x >= sw || c == transparent || c >= cmap->ColorCount) continue;
                // With sw = 100, x = 3 and y = 2, the pixel starts at byte (2·100 + 3)·4 = 812.
                uint8_t* p = &img.px[static_cast<size_t>((y * sw + x) * 4)];
                p[0] = cmap->Colors[c].Red;
                p[1] = cmap->Colors[c].Green;
                p[2] = cmap->Colors[c].Blue;
                p[3] = 255;
            }
        };
        auto readRow = [&](int row) {
            if (DGifGetLine(g.get(), line.data(), desc.Width) != GIF_OK) fail("corrupt or truncated GIF");
            put(row);
        };
        // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9.
        if (desc.Interlace) {
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = start[pass]; row < desc.Height; row += step[pass]) readRow(row);
        } else {
            for (int row = 0; row < desc.Height; ++row) readRow(row);
        }
        return img;
    }
}

// ---- BMP ----

// One channel under a bit mask, scaled to 0..255.
struct Channel {
    // mask selects the channel's bits, shift moves them down to bit 0, and max is the largest
    // value they can hold.
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // shift is the number of trailing zero bits: mask 0x03E0 gives shift 5 and max 31. A zero mask
    // leaves the channel reading as 0.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    uint8_t of(uint32_t v) const {
        if (!mask) return 0;
        uint32_t x = (v & mask) >> shift;
        // The channel is scaled to 0..255 with rounding: 31 of 31 gives 255, and 16 of 31 gives
        // (4080 + 15) / 31 = 132. The 64-bit product cannot overflow for a full 32-bit mask.
        return static_cast<uint8_t>((static_cast<uint64_t>(x) * 255 + max / 2) / max);
    }
};

// Runs of palette indices of a run-length encoded BMP (8 or 4 bits a pixel): put(x, row from the bottom,
// index) for every pixel the runs give, inside the picture only, so that a corrupt stream ends early instead
// of writing past it.
template <class Put>
void unpackRle(std::span<const uint8_t> s, bool four, int64_t w, int64_t h, Put put) {
    // x runs left to right, and y counts rows from the bottom, starting at 0.
    int64_t x = 0, y = 0;
    // x advances even when the pixel is clipped, so the runs that follow stay aligned.
    auto pixel = [&](uint32_t idx) {
        if (x < w && y < h) put(x, y, idx);
        ++x;
    };
    // The loop ends when the input runs out or once y reaches h.
    for (size_t i = 0; i + 2 <= s.size() && y < h;) {
        const uint8_t count = s[i], value = s[i + 1];
        i += 2;
        if (count > 0) {  // a run: one index, or two alternating ones
            // A four-bit run alternates the high and low nibble: count 5 with value 0x12 gives 1,
            // 2, 1, 2, 1.
            for (int k = 0; k < count; ++k) pixel(four ? (k % 2 ? value & 0xF : value >> 4) : value);
        } else if (value == 0) {  // end of the row
            x = 0;
            ++y;
        } else if (value == 1) {  // end of the picture
            return;
        } else if (value == 2) {  // skip right and up
            // The move needs two more bytes, for right and up. Without them the stream ends.
            if (i + 2 > s.size()) return;
            x += s[i];
            y += s[i + 1];
            i += 2;
        } else {  // value literal indices, padded to a whole number of 16-bit words
            // Literal indices take value bytes, or half that rounded up at four bits. Five 4-bit
            // indices take 3 bytes, and the step below pads them to 4.
            const size_t bytes = four ? (value + 1u) / 2 : value;
            if (i + bytes > s.size()) return;
            for (int k = 0; k < value; ++k)
                pixel(four ? (k % 2 ? s[i + k / 2] & 0xF : s[i + k / 2] >> 4) : s[i + k]);
            // Rounds up to an even number of bytes: 3 becomes (3 + 1) / 2 · 2 = 4.
            i += (bytes + 1) / 2 * 2;
        }
    }
}

Rgba decodeBmp(std::span<const uint8_t> d) {
    const uint8_t* p = d.data();
    const size_t n = d.size();
    // 26 bytes cover the 14 bytes before the info header plus the 12 bytes of the smallest header.
    if (n < 26) throw DecodeError("truncated BMP");
    const uint32_t dataOff = rd32(p + 10, true);
    const uint32_t dib = rd32(p + 14, true);
    // The whole info header must lie inside the file. Its size comes from offset 14 and the pixel
    // data offset from offset 10.
    if (dib < 12 || 14 + uint64_t(dib) > n) throw DecodeError("truncated or corrupt BMP header");
    int64_t w = 0, h = 0;
    uint32_t bpp = 0, comp = 0, used = 0;
    size_t palEntry = 4;
    uint32_t masks[4] = {0, 0, 0, 0};
    size_t palOff = 14 + dib;
    // The 12-byte header has unsigned 16-bit sizes and three-byte palette entries, and it has no
    // compression field.
    if (dib == 12) {
        w = rd16(p + 18, true);
        h = rd16(p + 20, true);
        bpp = rd16(p + 24, true);
        palEntry = 3;
    } else {
        if (dib < 40) throw DecodeError("corrupt BMP header");
        // The sizes are signed 32-bit values, and a negative height means the rows are stored top
        // row first.
        w = static_cast<int32_t>(rd32(p + 18, true));
        h = static_cast<int32_t>(rd32(p + 22, true));
        bpp = rd16(p + 28, true);
        comp = rd32(p + 30, true);
        used = rd32(p + 46, true);
        if (comp == 3 || comp == 6) {
            // Masks sit inside a larger header, or right after the 40-byte one.
            size_t mo = 14 + 40;
            size_t count = comp == 6 ? 4 : 3;
            // Headers of 56 bytes or more also hold the alpha mask after the three colour masks.
            if (dib >= 56) count = 4;
            if (mo + count * 4 > n) throw DecodeError("truncated BMP header");
            for (size_t i = 0; i < count; ++i) masks[i] = rd32(p + mo + i * 4, true);
            // With a 40-byte header the masks lie between the header and the palette, so the
            // palette moves back by 12 or 16 bytes.
            if (dib == 40) palOff += (comp == 6 ? 16 : 12);
        } else if (dib >= 56) {
            // Without bit fields, a large header's fourth mask word is still read as alpha.
            masks[3] = rd32(p + 14 + 52, true);
        }
    }
    const bool topDown = h < 0;
    h = h < 0 ? -h : h;
    // Checking after the sign is removed means only positive sides reach the limit check and the
    // casts.
    if (w <= 0 || h <= 0) throw DecodeError("corrupt BMP: no pixels");
    checkPixelLimit(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
    const bool rle = comp == 1 || comp == 2;
    // Run-length data must use 8 bits with compression 1 or 4 bits with compression 2, and must be
    // stored bottom row first.
    if (rle && (bpp != (comp == 1 ? 8u : 4u) || topDown))
        throw DecodeError("corrupt BMP: run-length encoding needs 8 or 4 bits, bottom row first");
    if (!rle && comp != 0 && comp != 3 && comp != 6) throw DecodeError("unsupported BMP compression");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        throw DecodeError("unsupported BMP bit depth " + std::to_string(bpp));
    if ((comp == 3 || comp == 6) && bpp != 16 && bpp != 32)
        throw DecodeError("corrupt BMP: bit fields need 16 or 32 bits");

    std::vector<std::array<uint8_t, 3>> pal;
    if (bpp <= 8) {
        // The palette holds used entries capped at 2^bpp, and 0 means the full size: bpp 4 with
        // used 0 gives 16, while bpp 8 with used 300 gives 256.
        uint32_t count = used ? std::min<uint32_t>(used, 1u << bpp) : (1u << bpp);
        if (palOff + uint64_t(count) * palEntry > n) throw DecodeError("truncated BMP palette");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = p + palOff + i * palEntry;
            // Entries are stored blue, green, red, then an unused byte in four-byte entries. They
            // are reordered to RGB here.
            pal.push_back({e[2], e[1], e[0]});
        }
    }
    if (rle) {
        // The offset is checked before subspan, which requires it to lie within the data.
        if (dataOff > n) throw DecodeError("truncated BMP pixel data");
        // Pixels the runs skip stay transparent, as browsers show them.
        Rgba img = blank(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
        unpackRle(d.subspan(dataOff), comp == 2, w, h, [&](int64_t x, int64_t y, uint32_t idx) {
            // Runs count rows from the bottom, so run row 0 lands on the last output row.
            uint8_t* out = &img.px[static_cast<size_t>(((h - 1 - y) * w + x) * 4)];
            // An index beyond the palette leaves the RGB bytes as they were but still makes the
            // pixel opaque.
            if (idx < pal.size()) std::copy(pal[idx].begin(), pal[idx].end(), out);
            out[3] = 255;
        });
        return img;
    }
    // Each row is padded to a multiple of 4 bytes: w = 10 at 24 bits is 240 bits, and (240 + 31) /
    // 32 · 4 = 32 bytes, 30 of pixels plus 2 of padding.
    const uint64_t stride = (static_cast<uint64_t>(w) * bpp + 31) / 32 * 4;
    // The check is written as a subtraction from n - dataOff so that it cannot wrap once dataOff
    // has been checked.
    if (dataOff > n || stride * static_cast<uint64_t>(h) > n - dataOff)
        throw DecodeError("truncated BMP pixel data");

    // Uncompressed 16- and 32-bit pixels use fixed 5-5-5 and 8-8-8 colour masks. An alpha mask
    // read from a large header is kept.
    if (comp == 0 && bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    if (comp == 0 && bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    const Channel cr(masks[0]), cg(masks[1]), cb(masks[2]), ca(masks[3]);

    Rgba img = blank(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
    bool anyAlpha = false;
    for (int64_t y = 0; y < h; ++y) {
        // Output rows go top to bottom, reading the stored rows from the end unless the file is
        // top-down.
        const uint8_t* row = p + dataOff + stride * static_cast<uint64_t>(topDown ? y : h - 1 - y);
        uint8_t* out = &img.px[static_cast<size_t>(y * w * 4)];
        for (int64_t x = 0; x < w; ++x, out += 4) {
            if (bpp <= 8) {
                uint32_t bit = static_cast<uint32_t>(x) * bpp;
                // Pixels fill each byte from its high bits: at 4 bits, x = 3 is bit 12, so it
                // reads byte 1 with shift 8 − 4 − 4 = 0, the low nibble.
                uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                if (idx < pal.size()) std::copy(pal[idx].begin(), pal[idx].end(), out);
                out[3] = 255;
            } else if (bpp == 24) {
                const uint8_t* s = row + x * 3;
                out[0] = s[2], out[1] = s[1], out[2] = s[0], out[3] = 255;
            } else {
                uint32_t v = bpp == 16 ? rd16(row + x * 2, true) : rd32(row + x * 4, true);
                out[0] = cr.of(v), out[1] = cg.of(v), out[2] = cb.of(v);
                out[3] = ca.mask ? ca.of(v) : 255;
                // Records whether any pixel has nonzero alpha, for the check after the loop.
                anyAlpha = anyAlpha || (ca.mask && out[3] != 0);
            }
        }
    }
    // Many writers leave the alpha bits at zero; such a picture is opaque.
    if (ca.mask && !anyAlpha)
        for (size_t i = 3; i < img.px.size(); i += 4) img.px[i] = 255;
    return img;
}

}  // namespace

// Refuses zero sides and any side or product above kMaxDecodePixels. The side tests come first, so
// w·h is only computed for sides already within the limit.
void checkPixelLimit(uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) throw DecodeError("image has no pixels");
    if (w > kMaxDecodePixels || h > kMaxDecodePixels || w * h > kMaxDecodePixels) {
        throw DecodeError("image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (" +
                          megapixels(w, h) + " megapixels; the limit is " +
                          std::to_string(kMaxDecodePixels / 1'000'000) + ")");
    }
}

int tiffOrientation(std::span<const uint8_t> t) {
    // Anything unreadable yields 1, the orientation that oriented leaves unchanged.
    if (t.size() < 8) return 1;
    bool le;
    if (starts(t, "II"))
        le = true;
    else if (starts(t, "MM"))
        le = false;
    else
        return 1;
    // After the byte-order mark, the number 42 must follow, and then the offset of the first entry
    // table, counted from the start of t.
    if (rd16(t.data() + 2, le) != 42) return 1;
    uint64_t ifd = rd32(t.data() + 4, le);
    // The two-byte entry count must fit inside t.
    if (ifd + 2 > t.size()) return 1;
    const uint32_t count = rd16(t.data() + ifd, le);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t e = ifd + 2 + uint64_t(i) * 12;
        if (e + 12 > t.size()) return 1;
        // Entries are 12 bytes each. The first entry with tag 274 decides the result, and the
        // others are passed over.
        if (rd16(t.data() + e, le) != 274) continue;
        const uint16_t type = rd16(t.data() + e + 2, le);
        const uint32_t n = rd32(t.data() + e + 4, le);
        if (type != 3 || n < 1) return 1;
        // The value sits in the first two bytes of the entry's value field. Numbers outside 1..8
        // fall back to 1.
        const int v = rd16(t.data() + e + 8, le);
        return v >= 1 && v <= 8 ? v : 1;
    }
    return 1;
}

int jpegOrientation(std::span<const uint8_t> j) {
    constexpr std::string_view kExif("Exif\0\0", 6);
    const std::span<const uint8_t> exif = jpegSegment(j, 0xE1, kExif);
    // The TIFF header follows the six-byte prefix, so the offsets inside it count from there.
    return exif.empty() ? 1 : tiffOrientation(exif.subspan(kExif.size()));
}

int pngOrientation(std::span<const uint8_t> p) {
    // Chunks after the 8-byte signature: length, type, data, checksum.
    for (size_t i = 8; i + 12 <= p.size();) {
        // The loop condition keeps i + 12 within the data, so the subtraction in the next test
        // cannot wrap.
        const uint64_t len = rd32(&p[i], false);
        if (len > p.size() - i - 12) return 1;
        // The loop keeps reading chunks past the image data, so an eXIf chunk anywhere before IEND
        // is found.
        if (starts(p.subspan(i + 4), "eXIf")) return tiffOrientation(p.subspan(i + 8, len));
        if (starts(p.subspan(i + 4), "IEND")) return 1;
        i += 12 + len;
    }
    return 1;
}

int webpOrientation(std::span<const uint8_t> w) {
    // Chunks after "RIFF", size, "WEBP": four-letter name, little-endian size, data padded to even.
    for (size_t i = 12; i + 8 <= w.size();) {
        // The size of the chunk named at i is read from bytes i + 4 to i + 7.
        const uint64_t len = rd32(&w[i + 4], true);
        if (len > w.size() - i - 8) return 1;
        if (starts(w.subspan(i), "EXIF")) {
            std::span<const uint8_t> t = w.subspan(i + 8, len);
            if (starts(t, std::string_view("Exif\0\0", 6)))
                t = t.subspan(6);  // some writers keep the JPEG prefix
            return tiffOrientation(t);
        }
        // Odd-sized chunks have one padding byte: a length of 7 moves i on by 16.
        i += 8 + len + (len & 1);
    }
    return 1;
}

Rgba oriented(Rgba img, int o) {
    // Orientation 1 and any value outside 2..8 return the image untouched.
    if (o < 2 || o > 8) return img;
    const size_t w = static_cast<size_t>(img.w), h = static_cast<size_t>(img.h);
    // Each RGBA pixel is moved as a single 32-bit word, so its four bytes stay together.
    auto* px = reinterpret_cast<uint32_t*>(img.px.data());
    // Orientation 2 reverses each row, 4 swaps rows top for bottom, and 3 does both, all in place.
    if (o <= 4) {
        if (o == 2 || o == 3)
            for (size_t y = 0; y < h; ++y) std::reverse(px + y * w, px + (y + 1) * w);
        if (o == 3 || o == 4)
            for (size_t y = 0; y < h / 2; ++y)
                std::swap_ranges(px + y * w, px + (y + 1) * w, px + (h - 1 - y) * w);
        return img;
    }
    // Orientations 5..8 exchange width and height; output (x, y) reads input (sx, sy).
    Rgba out;
    out.w = img.h;
    out.h = img.w;
    out.px.resize(img.px.size());
    auto* dst = reinterpret_cast<uint32_t*>(out.px.data());
    // The copy runs over 64 by 64 tiles.
    constexpr size_t kTile = 64;  // square tiles keep both reads and writes in cache
    // The output has as many columns as the input has rows.
    const size_t ow = h, oh = w;
    for (size_t ty = 0; ty < oh; ty += kTile)
        for (size_t tx = 0; tx < ow; tx += kTile)
            for (size_t y = ty; y < std::min(oh, ty + kTile); ++y)
                for (size_t x = tx; x < std::min(ow, tx + kTile); ++x) {
                    // For orientation 6, output (0, 0) reads input (0, h − 1), the bottom-left
                    // pixel, so the left column becomes the top row.
                    const size_t sx = (o == 5 || o == 6) ? y : w - 1 - y;
                    const size_t sy = (o == 5 || o == 8) ? x : h - 1 - x;
                    dst[y * ow + x] = px[sy * w + sx];
                }
    return out;
}

ImageFormat formatOf(std::span<const uint8_t> d) {
    // Only the leading bytes are compared. TIFF is checked in both byte orders and with both '*'
    // and '+'.
    if (starts(d, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts(d, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
    if (starts(d, "GIF87a") || starts(d, "GIF89a")) return ImageFormat::Gif;
    if (starts(d, std::string_view("II*\0", 4)) || starts(d, std::string_view("MM\0*", 4)) ||
        starts(d, std::string_view("II+\0", 4)) || starts(d, std::string_view("MM\0+", 4)))
        return ImageFormat::Tiff;
    if (starts(d, "RIFF") && starts(d, "WEBP", 8)) return ImageFormat::Webp;
    if (starts(d, "BM")) return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

// Dispatches on the leading bytes. A build without TIFF leaves the switch and reaches the TIFF
// message after it.
Rgba decodeBytes(std::span<const uint8_t> d) {
    if (d.empty()) throw DecodeError("empty file");
    switch (formatOf(d)) {
        case ImageFormat::Jpeg:
            return decodeJpeg(d);
        case ImageFormat::Png:
            return decodePng(d);
        case ImageFormat::Gif:
            return decodeGif(d);
        case ImageFormat::Tiff:
#if VELUMO_IMAGEIO_TIFF
            return decodeTiff(d).img;
#else
            break;
#endif
        case ImageFormat::Webp:
            return decodeWebp(d);
        case ImageFormat::Bmp:
            return decodeBmp(d);
        case ImageFormat::Unknown:
            break;
    }
    if (formatOf(d) == ImageFormat::Tiff) throw DecodeError("TIFF is not decoded in this build");
    throw DecodeError("not an image file (unknown format)");
}

bool canDecode(ImageFormat f) {
    // TIFF counts only when the build includes it, and Unknown never counts.
    return f != ImageFormat::Unknown && (VELUMO_IMAGEIO_TIFF || f != ImageFormat::Tiff);
}

Rgba decodeFile(const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    // A status error is reported the same way as a missing file.
    if (ec || !std::filesystem::exists(st)) throw DecodeError("file not found");
    if (!std::filesystem::is_regular_file(st)) throw DecodeError("not a regular file");
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw DecodeError(std::strerror(errno));
    // The format is told by the first bytes: anything else is refused before the rest is read.
    std::vector<uint8_t> data(kMagicBytes);
    data.resize(std::fread(data.data(), 1, data.size(), f.get()));
    // fread alone cannot tell a short read from a failure, so ferror is asked.
    if (std::ferror(f.get())) throw DecodeError(std::string("read error: ") + std::strerror(errno));
    if (data.empty()) throw DecodeError("empty file");
    if (formatOf(data) == ImageFormat::Unknown) throw DecodeError("not an image file (unknown format)");
    data.reserve(static_cast<size_t>(std::filesystem::file_size(path, ec)));
    uint8_t buf[1 << 16];
    // The rest is appended in 64 KiB chunks until fread returns 0. The error test after the loop
    // separates end of file from failure.
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, f.get())) > 0;) data.insert(data.end(), buf, buf + k);
    if (std::ferror(f.get())) throw DecodeError(std::string("read error: ") + std::strerror(errno));
    return decodeBytes(data);
}

}  // namespace velumo
