// Decoders and encoders of the image files library: every format written by its own library, EXIF and TIFF
// turns, bad files.
#include "decode.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode.h"
#include "tiff.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Four flat quadrants, so lossy codecs keep each quadrant's colour and every turn is told apart.
constexpr std::array<std::array<uint8_t, 3>, 4> kQuad = {
    {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {230, 230, 40}}};

Rgba quadrants(int w, int h) {
    Rgba img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto& c = kQuad[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            uint8_t* p = img.at(x, y);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return img;
}

// Index of the quadrant colour nearest to the pixel at the middle of quadrant (qx, qy).
int quadAt(const Rgba& img, int qx, int qy) {
    const uint8_t* p = img.at(img.w / 4 + qx * img.w / 2, img.h / 4 + qy * img.h / 2);
    int best = -1, bestD = 1 << 30;
    for (int i = 0; i < 4; ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (p[c] - kQuad[i][c]) * (p[c] - kQuad[i][c]);
        if (d < bestD) best = i, bestD = d;
    }
    return best;
}

// Quadrant indices reading top-left, top-right, bottom-left, bottom-right.
std::array<int, 4> layout(const Rgba& img) {
    return {quadAt(img, 0, 0), quadAt(img, 1, 0), quadAt(img, 0, 1), quadAt(img, 1, 1)};
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/velumo-decode-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

void writeBytes(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A TIFF-structured EXIF block holding only the orientation (after an unrelated tag), in either byte order.
Bytes exifTiff(int orientation, bool bigEndian) {
    auto u16 = [&](Bytes& b, int v) {
        if (bigEndian)
            b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto u32 = [&](Bytes& b, uint32_t v) {
        if (bigEndian)
            b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    Bytes tiff = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    u16(tiff, 42);
    u32(tiff, 8);
    u16(tiff, 2);
    u16(tiff, 271), u16(tiff, 2), u32(tiff, 4), u32(tiff, 0x41424300);
    u16(tiff, 274), u16(tiff, 3), u32(tiff, 1), u16(tiff, orientation), u16(tiff, 0);
    u32(tiff, 0);
    return tiff;
}

// A JPEG with an "Exif" APP1 segment holding only the orientation.
Bytes withExif(const Bytes& jpeg, int orientation, bool bigEndian) {
    const Bytes tiff = exifTiff(orientation, bigEndian);
    Bytes seg = {0xFF, 0xE1};
    const size_t len = 2 + 6 + tiff.size();
    seg.insert(seg.end(), {uint8_t(len >> 8), uint8_t(len)});
    seg.insert(seg.end(), {'E', 'x', 'i', 'f', 0, 0});
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // The segment goes after the start-of-image marker.
    Bytes out = jpeg;
    out.insert(out.begin() + 2, seg.begin(), seg.end());
    return out;
}

// The PNG with an "eXIf" chunk right after its header.
Bytes pngWithExif(const Bytes& png, int orientation) {
    const Bytes tiff = exifTiff(orientation, false);
    Bytes chunk = {'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    const uLong crc = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
    Bytes out(png.begin(), png.begin() + 33);  // signature and IHDR
    const uint32_t n = static_cast<uint32_t>(tiff.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// A simple (lossless) WebP made extended: a VP8X header announcing EXIF, the image, an "EXIF" chunk.
Bytes webpWithExif(const Bytes& webp, int w, int h, int orientation) {
    auto le = [](Bytes& b, uint32_t v, int n) {
        for (int k = 0; k < n; ++k) b.push_back(uint8_t(v >> (8 * k)));
    };
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le(out, 10, 4);
    out.insert(out.end(), {0x08, 0, 0, 0});  // EXIF present
    le(out, static_cast<uint32_t>(w - 1), 3);
    le(out, static_cast<uint32_t>(h - 1), 3);
    out.insert(out.end(), webp.begin() + 12, webp.end());
    const Bytes tiff = exifTiff(orientation, true);
    out.insert(out.end(), {'E', 'X', 'I', 'F'});
    le(out, static_cast<uint32_t>(tiff.size()), 4);
    out.insert(out.end(), tiff.begin(), tiff.end());
    if (tiff.size() % 2) out.push_back(0);
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (int k = 0; k < 4; ++k) out[4 + static_cast<size_t>(k)] = uint8_t(riff >> (8 * k));
    return out;
}

// ---- writers built on the formats' own libraries ----

void writeTiff(const std::string& path, const Rgba& img, uint16_t compression, int orientation = 1) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<uint8_t> row(static_cast<size_t>(img.w) * 3);
    for (int y = 0; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x)
            for (int c = 0; c < 3; ++c) row[static_cast<size_t>(x * 3 + c)] = img.at(x, y)[c];
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(t);
}

// A bilevel page (black where `ink`), in CCITT or any other compression.
void writeBilevel(const std::string& path, int w, int h, uint16_t compression, bool (*ink)(int, int)) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(static_cast<size_t>((w + 7) / 8));
    for (int y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x)
            if (ink(x, y)) row[static_cast<size_t>(x / 8)] |= uint8_t(0x80 >> (x % 8));
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(t);
}

Bytes webpOf(const Rgba& img) {
    uint8_t* out = nullptr;
    size_t n = WebPEncodeLosslessRGBA(img.px.data(), img.w, img.h, img.w * 4, &out);
    Bytes b(out, out + n);
    WebPFree(out);
    return b;
}

// A two-frame GIF whose first frame holds the quadrants; the second frame is all one colour.
void writeGif(const std::string& path, int w, int h, bool interlace) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
    ASSERT_NE(g, nullptr);
    GifColorType colors[4];
    for (int i = 0; i < 4; ++i) colors[i] = {kQuad[i][0], kQuad[i][1], kQuad[i][2]};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(g, w, h, 2, 0, map);
    for (int frame = 0; frame < 2; ++frame) {
        EGifPutImageDesc(g, 0, 0, w, h, interlace, nullptr);
        std::vector<GifPixelType> line(static_cast<size_t>(w));
        auto rowOf = [&](int y) {
            for (int x = 0; x < w; ++x)
                line[static_cast<size_t>(x)] =
                    frame ? 3 : GifPixelType((y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0));
            EGifPutLine(g, line.data(), w);
        };
        if (interlace) {
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < h; y += step[p]) rowOf(y);
        } else {
            for (int y = 0; y < h; ++y) rowOf(y);
        }
    }
    GifFreeMapObject(map);
    EGifCloseFile(g, &err);
}

void le16(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void le32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// BMP with a 40-byte header: 24-bit (bottom-up, padded rows), 32-bit top-down, or 8-bit palette.
// The file and 40-byte info headers of a BMP (height negative for top-down rows) of dataBytes of pixels in
// compression comp; at 8 bits a pixel or fewer, the four quadrant colours as its palette.
Bytes bmpHeader(int w, int h, int bpp, uint32_t comp, uint32_t dataBytes) {
    const uint32_t palette = bpp <= 8 ? 4 * 4 : 0;
    Bytes b = {'B', 'M'};
    le32(b, 14 + 40 + palette + dataBytes);
    le32(b, 0);
    le32(b, 14 + 40 + palette);
    le32(b, 40);
    le32(b, static_cast<uint32_t>(w));
    le32(b, static_cast<uint32_t>(h));
    le16(b, 1), le16(b, static_cast<uint32_t>(bpp));
    le32(b, comp), le32(b, dataBytes), le32(b, 2835), le32(b, 2835);
    le32(b, bpp <= 8 ? 4 : 0), le32(b, 0);
    if (bpp <= 8)
        for (const auto& c : kQuad) b.insert(b.end(), {c[2], c[1], c[0], 0});
    return b;
}

Bytes bmpOf(const Rgba& img, int bpp, bool topDown) {
    const uint32_t stride = (static_cast<uint32_t>(img.w) * bpp + 31) / 32 * 4;
    Bytes b = bmpHeader(img.w, topDown ? -img.h : img.h, bpp, 0, stride * img.h);
    for (int r = 0; r < img.h; ++r) {
        const int y = topDown ? r : img.h - 1 - r;
        Bytes row;
        for (int x = 0; x < img.w; ++x) {
            const uint8_t* p = img.at(x, y);
            if (bpp == 8)
                row.push_back(uint8_t((y >= img.h / 2 ? 2 : 0) + (x >= img.w / 2 ? 1 : 0)));
            else
                row.insert(row.end(), {p[2], p[1], p[0]});
            if (bpp == 32) row.push_back(0);  // alpha left at zero, as many writers do
        }
        row.resize(stride, 0);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// A bottom-up BMP of w × h pixels with the four quadrant colours as its palette and run-length encoded
// pixels (comp 1: 8 bits a pixel, 2: 4 bits).
Bytes rleBmpOf(int w, int h, uint32_t comp, const Bytes& stream) {
    Bytes b = bmpHeader(w, h, comp == 1 ? 8 : 4, comp, static_cast<uint32_t>(stream.size()));
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// A CMYK JPEG as print work and some scanners write it: TurboJPEG marks it as Adobe's, whose inks are
// stored inverted, so that the ink values are the light of the picture itself with no black.
Bytes cmykJpegOf(const Rgba& img) {
    std::vector<uint8_t> inks(img.px.size());
    for (size_t i = 0; i < inks.size(); i += 4) {
        std::copy_n(img.px.data() + i, 3, inks.data() + i);
        inks[i + 3] = 255;  // inverted: no black ink
    }
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj.get(), inks.data(), img.w, 0, img.h, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0),
              0);
    Bytes b(out, out + size);
    tjFree(out);
    return b;
}

const std::array<int, 4> kUpright = {0, 1, 2, 3};

// ---- tests ----

TEST(Decode, EveryFormatGivesThePicture) {
    TempDir dir;
    const Rgba src = quadrants(40, 24);
    struct Case {
        std::string name;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"jpeg.jpg", encodeJpeg(src)},       {"png.png", encodePng(src)},
        {"webp.webp", webpOf(src)},          {"bmp24.bmp", bmpOf(src, 24, false)},
        {"bmp32.bmp", bmpOf(src, 32, true)}, {"bmp8.bmp", bmpOf(src, 8, false)},
        {"cmyk.jpg", cmykJpegOf(src)},
    };
    for (uint16_t comp :
         {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS}) {
        const std::string f = dir.file("rgb" + std::to_string(comp) + ".tif");
        writeTiff(f, src, comp);
        cases.push_back({f, readBytes(f)});
    }
    for (bool interlace : {false, true}) {
        const std::string f = dir.file(interlace ? "i.gif" : "p.gif");
        writeGif(f, 40, 24, interlace);
        cases.push_back({f, readBytes(f)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.name.find('/') == std::string::npos ? dir.file(c.name) : c.name;
        writeBytes(path, c.bytes);
        const Rgba img = decodeFile(path);
        ASSERT_EQ(img.w, 40);
        ASSERT_EQ(img.h, 24);
        EXPECT_EQ(layout(img), kUpright);
        EXPECT_EQ(img.at(3, 3)[3], 255);  // opaque
    }
}

TEST(Decode, LosslessFormatsKeepEveryPixel) {
    Rgba src = quadrants(13, 7);
    src.at(5, 2)[0] = 7;  // one odd pixel, to catch an off-by-one in row or column order
    EXPECT_EQ(decodeBytes(encodePng(src)), src);
    EXPECT_EQ(decodeBytes(webpOf(src)), src);
    EXPECT_EQ(decodeBytes(bmpOf(src, 24, false)), src);
    EXPECT_EQ(decodeBytes(bmpOf(src, 32, true)), src);
}

TEST(Decode, RunLengthEncodedBmp) {
    // Bottom row: a run of three 1s, then three literal indices (padded to a whole word); the row above:
    // two pixels skipped, a run of two 3s, the rest skipped; the top row: six 2s, then the end.
    const Bytes rle8 = {3, 1, 0, 3, 2, 3, 0, 0, 0, 0, 0, 2, 2, 0, 2, 3, 0, 0, 6, 2, 0, 1};
    const Bytes rle4 = {3, 0x11, 0, 3, 0x23, 0x00, 0, 0, 0, 2, 2, 0, 2, 0x33, 0, 0, 6, 0x22, 0, 1};
    const int none = -1;                                                  // skipped: transparent
    const std::array<std::array<int, 6>, 3> want = {{{2, 2, 2, 2, 2, 2},  //
                                                     {none, none, 3, 3, none, none},
                                                     {1, 1, 1, 2, 3, 0}}};
    for (uint32_t comp : {1u, 2u}) {
        SCOPED_TRACE(comp);
        const Rgba img = decodeBytes(rleBmpOf(6, 3, comp, comp == 1 ? rle8 : rle4));
        ASSERT_EQ(img.w, 6);
        ASSERT_EQ(img.h, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) {
                const uint8_t* p = img.at(x, y);
                const int i = want[y][x];
                if (i == none)
                    EXPECT_EQ(p[3], 0) << x << "," << y;
                else
                    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}),
                              (std::array<uint8_t, 4>{kQuad[i][0], kQuad[i][1], kQuad[i][2], 255}))
                        << x << "," << y;
            }
    }
    // A stream that runs past the picture or stops short keeps to the picture; a top-down one is refused.
    EXPECT_NO_THROW(decodeBytes(rleBmpOf(2, 2, 1, {200, 1, 0, 2, 9, 9, 0})));
    Bytes topDown = rleBmpOf(6, 3, 1, rle8);
    topDown[22 + 3] = 0xFF, topDown[22] = 0xFD;  // height −3
    EXPECT_THROW(decodeBytes(topDown), DecodeError);
}

bool g4Ink(int x, int y) {
    return (x / 5 + y / 3) % 2 == 0 || x == y;
}

TEST(Decode, BilevelTiffInEveryCompression) {
    TempDir dir;
    for (uint16_t comp : {COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX3, COMPRESSION_LZW, COMPRESSION_NONE}) {
        SCOPED_TRACE(comp);
        ASSERT_TRUE(TIFFIsCODECConfigured(comp));
        const std::string f = dir.file("bw.tif");
        writeBilevel(f, 45, 30, comp, g4Ink);
        const Rgba img = decodeFile(f);
        ASSERT_EQ(img.w, 45);
        ASSERT_EQ(img.h, 30);
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x)
                ASSERT_EQ(img.at(x, y)[0], g4Ink(x, y) ? 0 : 255) << x << "," << y;
    }
}

// Where the quadrants land for each EXIF orientation of the 2 × 2 layout 0 1 / 2 3.
const std::array<std::array<int, 4>, 9> kTurned = {{
    {},
    {0, 1, 2, 3},  // 1 as stored
    {1, 0, 3, 2},  // 2 mirrored left-right
    {3, 2, 1, 0},  // 3 half turn
    {2, 3, 0, 1},  // 4 mirrored top-bottom
    {0, 2, 1, 3},  // 5 transposed
    {2, 0, 3, 1},  // 6 quarter turn clockwise
    {3, 1, 2, 0},  // 7 transverse
    {1, 3, 0, 2},  // 8 quarter turn anticlockwise
}};

TEST(Orientation, EveryExifValueTurnsTheStoredPicture) {
    const Rgba src = quadrants(6, 4);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const Rgba img = oriented(src, o);
        EXPECT_EQ(img.w, o >= 5 ? 4 : 6);
        EXPECT_EQ(img.h, o >= 5 ? 6 : 4);
        EXPECT_EQ(layout(img), kTurned[static_cast<size_t>(o)]);
    }
    // Turning back: 6 then 8 is the identity, pixel for pixel, on an odd size.
    Rgba odd = quadrants(7, 5);
    odd.at(1, 0)[1] = 99;
    EXPECT_EQ(oriented(oriented(odd, 6), 8), odd);
    EXPECT_EQ(oriented(oriented(odd, 5), 5), odd);
    EXPECT_EQ(oriented(odd, 0), odd);  // out of range: left alone
    EXPECT_EQ(oriented(odd, 9), odd);
}

TEST(Orientation, ExifOfJpegPngWebpAndTiffTagAreApplied) {
    TempDir dir;
    const Rgba src = quadrants(48, 32);
    const Bytes jpeg = encodeJpeg(src);
    EXPECT_EQ(jpegOrientation(jpeg), 1);
    for (int o : {3, 6, 8}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(o) + (big ? " big-endian" : " little-endian"));
            const Bytes tagged = withExif(jpeg, o, big);
            EXPECT_EQ(jpegOrientation(tagged), o);
            const Rgba img = decodeBytes(tagged);
            EXPECT_EQ(img.w, o == 3 ? 48 : 32);
            EXPECT_EQ(layout(img), kTurned[static_cast<size_t>(o)]);
        }
        const std::string f = dir.file("o.tif");
        writeTiff(f, src, COMPRESSION_LZW, o);
        EXPECT_EQ(layout(decodeFile(f)), kTurned[static_cast<size_t>(o)]);
    }
    // PNG and WebP carry EXIF too, and a browser turns them the same way.
    for (int o : {6, 8}) {
        SCOPED_TRACE(o);
        const Bytes png = pngWithExif(encodePng(src), o);
        EXPECT_EQ(pngOrientation(png), o);
        EXPECT_EQ(layout(decodeBytes(png)), kTurned[static_cast<size_t>(o)]);
        const Bytes webp = webpWithExif(webpOf(src), src.w, src.h, o);
        EXPECT_EQ(webpOrientation(webp), o);
        EXPECT_EQ(layout(decodeBytes(webp)), kTurned[static_cast<size_t>(o)]);
    }
    EXPECT_EQ(pngOrientation(encodePng(src)), 1);
    EXPECT_EQ(webpOrientation(webpOf(src)), 1);
    // Broken EXIF blocks read as upright rather than failing the picture.
    Bytes bad = withExif(jpeg, 6, false);
    bad[12] = 'X';  // byte-order mark of the TIFF block
    EXPECT_EQ(jpegOrientation(bad), 1);
    EXPECT_EQ(layout(decodeBytes(bad)), kUpright);
    EXPECT_EQ(tiffOrientation(Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}), 1);  // IFD beyond the end
}

void be32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// A PNG whose header claims w × h (with valid checksums) and whose image data is empty.
Bytes pngHeader(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, Bytes body) {
        be32(b, static_cast<uint32_t>(body.size()));
        body.insert(body.begin(), type, type + 4);
        b.insert(b.end(), body.begin(), body.end());
        be32(b, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {});
    chunk("IEND", {});
    return b;
}

// The JPEG with its frame header patched to claim w × h.
Bytes jpegClaiming(Bytes jpeg, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(Decode, OversizedPicturesAreRefusedBeforeDecoding) {
    const Rgba small = quadrants(16, 16);
    Bytes bmp = bmpOf(small, 24, false);
    bmp[18] = 0x20, bmp[19] = 0x4E, bmp[22] = 0x20, bmp[23] = 0x4E;  // 20000 × 20000
    Bytes gif;
    {
        TempDir dir;
        writeGif(dir.file("g.gif"), 16, 16, false);
        gif = readBytes(dir.file("g.gif"));
        gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // screen 65535 × 65535
    }
    Bytes webp = webpOf(small);
    // Lossless header after "RIFF....WEBPVP8L....\x2f": 14 bits width − 1, 14 bits height − 1.
    const uint32_t bits =
        uint32_t(webp[21]) | uint32_t(webp[22]) << 8 | uint32_t(webp[23]) << 16 | uint32_t(webp[24]) << 24;
    const uint32_t big = (bits & 0xF0000000u) | 16383u | 16383u << 14;
    for (int k = 0; k < 4; ++k) webp[21 + static_cast<size_t>(k)] = uint8_t(big >> (8 * k));
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"jpeg", jpegClaiming(encodeJpeg(small), 20000, 20000)},
        {"png", pngHeader(20000, 20000)},
        {"bmp", bmp},
        {"gif", gif},
        {"webp", webp},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        try {
            decodeBytes(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
        }
    }
    // The limit itself: 250 megapixels pass, one pixel more does not; sides of no pixels never pass.
    EXPECT_NO_THROW(checkPixelLimit(20000, 12500));
    EXPECT_THROW(checkPixelLimit(250'000'001, 1), DecodeError);
    EXPECT_THROW(checkPixelLimit(15812, 15812), DecodeError);
    EXPECT_THROW(checkPixelLimit(0, 10), DecodeError);
    EXPECT_THROW(checkPixelLimit(uint64_t(1) << 33, uint64_t(1) << 33), DecodeError);  // product overflows
}

TEST(Decode, BadFilesBecomeErrorsNeverCrashes) {
    TempDir dir;
    const Rgba src = quadrants(64, 48);
    std::vector<std::pair<std::string, Bytes>> whole = {{"jpg", encodeJpeg(src)},
                                                        {"png", encodePng(src)},
                                                        {"webp", webpOf(src)},
                                                        {"bmp", bmpOf(src, 24, false)}};
    writeTiff(dir.file("t.tif"), src, COMPRESSION_LZW);
    whole.push_back({"tif", readBytes(dir.file("t.tif"))});
    writeBilevel(dir.file("g4.tif"), 64, 48, COMPRESSION_CCITTFAX4, g4Ink);
    whole.push_back({"g4", readBytes(dir.file("g4.tif"))});
    writeGif(dir.file("g.gif"), 64, 48, false);
    whole.push_back({"gif", readBytes(dir.file("g.gif"))});

    for (const auto& [name, bytes] : whole) {
        SCOPED_TRACE(name);
        ASSERT_NO_THROW(decodeBytes(bytes));
        // Cut short at several places, from inside the header to just before the end.
        for (double keep : {0.05, 0.3, 0.6, 0.9}) {
            if (name == "gif" && keep > 0.6) continue;  // only the first of its two frames is read
            Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * keep));
            EXPECT_THROW(decodeBytes(cut), DecodeError) << keep;
        }
        // Garbage after the first bytes, and a few flipped bytes anywhere in headers or data: either a
        // clean error or a picture, never a crash (the sanitized build checks the reads).
        uint32_t seed = 12345;
        auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 8; };
        Bytes noise = bytes;
        for (size_t i = std::min<size_t>(16, noise.size()); i < noise.size(); ++i) noise[i] = uint8_t(rnd());
        std::vector<Bytes> variants = {noise};
        for (int v = 0; v < 40; ++v) {
            Bytes b = bytes;
            for (int k = 0; k < 6; ++k) b[8 + rnd() % (b.size() - 8)] = uint8_t(rnd());
            variants.push_back(std::move(b));
        }
        for (const Bytes& b : variants) {
            try {
                const Rgba img = decodeBytes(b);
                EXPECT_EQ(img.px.size(), static_cast<size_t>(img.w) * img.h * 4);
            } catch (const DecodeError&) {
            }
        }
    }
    // Not images at all.
    writeBytes(dir.file("empty.jpg"), {});
    writeBytes(dir.file("notes.jpg"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    fs::create_directory(dir.file("folder.jpg"));
    for (const char* f : {"empty.jpg", "notes.jpg", "missing.jpg", "folder.jpg"}) {
        SCOPED_TRACE(f);
        EXPECT_THROW(decodeFile(dir.file(f)), DecodeError);
    }
    try {
        decodeFile(dir.file("empty.jpg"));
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "empty file");
    }
    try {
        decodeFile(dir.file("missing.jpg"));
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "file not found");
    }
}

// Bytes this process has read through read(2) so far.
uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// A large file of no known format is refused from its first bytes, not read whole first; an image file
// still decodes through the same check, also one shorter than the longest magic.
TEST(Decode, UnknownFormatIsRefusedBeforeTheRestIsRead) {
    TempDir dir;
    constexpr uint64_t kSparseBytes = uint64_t{256} << 20;
    const std::string big = dir.file("big.jpg");
    writeBytes(big, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    fs::resize_file(big, kSparseBytes);  // sparse: no disk taken
    const uint64_t before = bytesRead();
    try {
        decodeFile(big);
        ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "not an image file (unknown format)");
    }
    EXPECT_LT(bytesRead() - before, kSparseBytes / 1024);

    const Rgba src = quadrants(16, 12);
    writeBytes(dir.file("ok.png"), encodePng(src));
    EXPECT_EQ(decodeFile(dir.file("ok.png")).px, src.px);
    writeBytes(dir.file("tiny.bmp"), Bytes{'B', 'M', 0});
    EXPECT_THROW(decodeFile(dir.file("tiny.bmp")), DecodeError);  // a BMP's own error, after the whole file
    EXPECT_EQ(formatOf(Bytes{'B', 'M'}), ImageFormat::Bmp);
    EXPECT_EQ(formatOf(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}), ImageFormat::Unknown);
}

TEST(Encode, PngDropsAlphaOnlyWhenOpaque) {
    Rgba img = quadrants(9, 5);
    const Bytes opaque = encodePng(img);
    EXPECT_EQ(opaque[25], 2);  // IHDR colour type: RGB
    img.at(2, 2)[3] = 10;
    const Bytes clear = encodePng(img);
    EXPECT_EQ(clear[25], 6);  // RGBA
    EXPECT_EQ(decodeBytes(clear), img);
    EXPECT_THROW(encodeJpeg(Rgba()), EncodeError);
    EXPECT_THROW(encodePng(Rgba()), EncodeError);
}

TEST(Encode, PngInTheChannelsAsked) {
    Rgba gray(7, 4);
    for (size_t i = 0; i < gray.px.size(); i += 4) gray.px[i] = gray.px[i + 1] = gray.px[i + 2] = uint8_t(i);
    for (size_t i = 3; i < gray.px.size(); i += 4) gray.px[i] = 255;
    Rgba clear = quadrants(7, 4);
    clear.at(1, 1)[3] = 40;
    Rgba opaqueClear = clear;
    opaqueClear.at(1, 1)[3] = 255;
    struct Case {
        const char* name;
        const Rgba& img;
        PngOptions options;
        int colourType;  // IHDR
        const Rgba& decoded;
    };
    const PngOptions fast{.zlibLevel = kPngFastestLevel, .unfiltered = true};
    const Case cases[] = {
        {"gray", gray, {.channels = PngChannels::Gray}, 0, gray},
        {"gray, fastest", gray, {PngChannels::Gray, fast.zlibLevel, fast.unfiltered}, 0, gray},
        {"rgb drops alpha", clear, {.channels = PngChannels::Rgb}, 2, opaqueClear},
        {"rgba keeps it", clear, {PngChannels::Rgba, fast.zlibLevel, fast.unfiltered}, 6, clear},
        {"rgba of an opaque picture", gray, {.channels = PngChannels::Rgba}, 6, gray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = encodePng(c.img, c.options);
        EXPECT_EQ(png[25], c.colourType);
        EXPECT_EQ(decodeBytes(png), c.decoded);
    }
}

// Files as scanners and image programs write them (made once by ImageMagick 6 from the 16 × 12 quadrants):
// 16-bit and palette TIFF, TIFF with an alpha channel, BMP with the long (V5) header and bit fields, a
// 4-bit palette BMP, 16-bit PNG, lossy WebP.
TEST(Decode, FilesOfOtherWriters) {
    const fs::path data = VELUMO_IMAGEIO_TEST_DATA;
    for (const char* name : {"rgb16-lzw.tif", "palette-lzw.tif", "rgba-zip.tif", "rgb24-v5.bmp",
                             "rgba32-v5.bmp", "palette-v3.bmp", "rgb16.png", "lossy.webp"}) {
        SCOPED_TRACE(name);
        const Rgba img = decodeFile((data / name).string());
        ASSERT_EQ(img.w, 16);
        ASSERT_EQ(img.h, 12);
        EXPECT_EQ(layout(img), kUpright);
        EXPECT_EQ(img.at(2, 2)[3], 255);
    }
    // 16-bit grey keeps the quadrants' order of lightness (blue, red, green, yellow).
    const Rgba gray = decodeFile((data / "gray16-zip.tif").string());
    ASSERT_EQ(gray.w, 16);
    auto light = [&](int qx, int qy) { return gray.at(4 + 8 * qx, 3 + 6 * qy)[0]; };
    EXPECT_LT(light(0, 1), light(0, 0));
    EXPECT_LT(light(0, 0), light(1, 0));
    EXPECT_LT(light(1, 0), light(1, 1));
}

// The host's way in: a file descriptor read without mapping, the kind of picture reported, and only the
// baseline compressions when asked.
TEST(Tiff, FromAFileWithItsLayoutAndCompressionGate) {
    TempDir dir;
    const Rgba src = quadrants(20, 12);
    writeTiff(dir.file("rgb.tif"), src, COMPRESSION_LZW, 6);
    writeBilevel(dir.file("g4.tif"), 64, 48, COMPRESSION_CCITTFAX4, g4Ink);
    writeTiff(dir.file("jpeg.tif"), src, COMPRESSION_JPEG);
    auto open = [&](const char* name) {
        const int fd = ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << name;
        return fd;
    };
    int fd = open("rgb.tif");
    const TiffPicture rgb = decodeTiffFile(fd, "rgb.tif", {.baselineOnly = true});
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed after reading";
    EXPECT_EQ(rgb.img, decodeBytes(readBytes(dir.file("rgb.tif"))));
    EXPECT_EQ(layout(rgb.img), kTurned[6]);
    EXPECT_FALSE(rgb.gray);
    EXPECT_FALSE(rgb.alpha);
    EXPECT_TRUE(decodeTiffFile(open("g4.tif"), "g4.tif", {.baselineOnly = true}).gray);

    EXPECT_EQ(layout(decodeTiffFile(open("jpeg.tif"), "jpeg.tif").img), kUpright);
    fd = open("jpeg.tif");
    try {
        decodeTiffFile(fd, "jpeg.tif", {.baselineOnly = true});
        ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "unsupported compression 7");
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed after a refusal";
    writeBytes(dir.file("bad.tif"), Bytes{'I', 'I', 42, 0, 'x'});
    fd = open("bad.tif");
    EXPECT_THROW(decodeTiffFile(fd, "bad.tif"), DecodeError);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed after a failed open";
}

}  // namespace
}  // namespace velumo
