// TIFF through libtiff's RGBA interface, from a memory block or a file descriptor, and the EXIF turn of its
// orientation tag.
#include "tiff.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velumo {
namespace {

// In-memory source behind libtiff's client callbacks: d is the whole file and pos the read offset,
// which may sit past the end after a seek.
struct MemFile {
    std::span<const uint8_t> d;
    uint64_t pos = 0;
};

// Copies at most the bytes left from pos and advances pos by them; at or past the end, or for a
// non-positive n, it reports 0 bytes, which libtiff takes as the end of the data.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (n <= 0 || m->pos >= m->d.size()) return 0;
    uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->d.size() - m->pos);
    std::memcpy(buf, m->d.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
// Writing is refused with -1; the handle is only ever opened for reading.
tmsize_t memWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
// Offsets are taken from the current position for SEEK_CUR, from the size for SEEK_END and from
// zero otherwise. A result below zero fails with -1 and leaves pos unchanged, while one past the
// end is kept: size 100, pos 90, off 20 with SEEK_CUR gives 110, and the next read returns 0.
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(m->pos)
                   : whence == SEEK_END ? static_cast<int64_t>(m->d.size())
                                        : 0;
    int64_t p = base + static_cast<int64_t>(off);
    if (p < 0) return static_cast<toff_t>(-1);
    m->pos = static_cast<uint64_t>(p);
    return m->pos;
}
int memClose(thandle_t) {
    return 0;
}
toff_t memSize(thandle_t h) {
    return static_cast<MemFile*>(h)->d.size();
}
// Returning 0 declines mapping, so libtiff reads everything through memRead.
int memMap(thandle_t, void**, toff_t*) {
    return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

// Formats libtiff's message into 512 bytes, cutting longer text, and keeps it only while nothing
// is recorded yet, so err holds the first complaint rather than a later follow-on failure.
int tiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* last = static_cast<std::string*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (last->empty()) *last = buf;
    return 1;
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;
using Options = std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)>;

// Open options whose errors land in err (the first one kept) and whose warnings are dropped.
Options openOptions(std::string& err) {
    Options opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffError, &err);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffWarning, nullptr);
    return opts;
}

// Works on the directory the handle stands on right after opening; a tag that is absent keeps the
// value set here or libtiff's default. The compression, pixel-limit and libtiff RGBA checks all
// come before the picture is allocated, so nothing is allocated for a refused file.
TiffPicture readFirstImage(TIFF* tif, const std::string& err, const TiffOptions& options) {
    uint32_t w = 0, h = 0;
    uint16_t orient = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_RGB;
    uint16_t spp = 1, extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orient);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // EXTRASAMPLES comes as a count plus an array pointer; only the count is used, to set alpha.
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (options.baselineOnly && !baselineCompression(compression))
        throw DecodeError("unsupported compression " + std::to_string(compression));
    checkPixelLimit(w, h);
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) throw DecodeError(std::string("unsupported TIFF: ") + emsg);
    TiffPicture out;
    out.gray = spp == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    out.alpha = extra > 0;
    out.img = Rgba(static_cast<int>(w), static_cast<int>(h));
    // Asking for the file's own orientation reads the rows as stored; the EXIF turn is applied below, the
    // same way as for JPEG (libtiff alone would only mirror, never transpose).
    auto* raster = reinterpret_cast<uint32_t*>(out.img.px.data());
    // The last argument 1 stops at the first error instead of leaving damaged parts blank. err is
    // held by reference, so a message the handler records while reading shows up in the thrown
    // text.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster, orient, 1))
        throw DecodeError("corrupt or truncated TIFF: " + (err.empty() ? std::string("read failed") : err));
    // libtiff packs each pixel as a 32-bit value with red in the low byte, so little-endian memory
    // already holds R, G, B, A in that order; big-endian hosts swap every word to get the same
    // byte order.
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < size_t(w) * h; ++i) raster[i] = __builtin_bswap32(raster[i]);
    }
    out.img = oriented(std::move(out.img), orient);
    return out;
}

}  // namespace

// Accepts 0 alongside the named schemes; every other value, JPEG among them, fails the
// baselineOnly check.
bool baselineCompression(uint16_t c) {
    switch (c) {
        case 0:
        case COMPRESSION_NONE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
            return true;
        default:
            return false;
    }
}

TiffPicture decodeTiff(std::span<const uint8_t> d, const TiffOptions& options) {
    // Declared before tif so they outlive it: TIFFClose runs first on return or throw, while the
    // MemFile the callbacks use and the error string the handler writes to are still alive.
    MemFile mf{d};
    std::string err;
    const Options opts = openOptions(err);
    // "rm" opens for reading and asks libtiff not to map; memMap declining as well keeps every
    // read on memRead.
    TiffHandle tif(TIFFClientOpenExt("image", "rm", &mf, memRead, memWrite, memSeek, memClose, memSize,
                                     memMap, memUnmap, opts.get()),
                   TIFFClose);
    if (!tif) throw DecodeError("not a readable TIFF: " + err);
    return readFirstImage(tif.get(), err, options);
}

TiffPicture decodeTiffFile(int fd, const std::string& name, const TiffOptions& options) {
    std::string err;
    const Options opts = openOptions(err);
    // "m": read, never map.
    TiffHandle tif(TIFFFdOpenExt(fd, name.c_str(), "rm", opts.get()), TIFFClose);  // closes fd with it
    // Without a handle nothing owns fd, so it is closed here to keep the promise that fd is closed
    // on failure too.
    if (!tif) {
        ::close(fd);
        throw DecodeError("not a readable TIFF: " + (err.empty() ? std::string("not a TIFF file") : err));
    }
    return readFirstImage(tif.get(), err, options);
}

}  // namespace velumo
