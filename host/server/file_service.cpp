// "/file": token check, absolute image paths, TIFF to PNG through libtiff and libpng (a few at a time), and
// byte ranges over the file or the converted picture.
#include "file_service.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "paths.h"
#include "token.h"

namespace velumo {

namespace {

// Its addresses carry the token, so no answer may be kept in a cache (on disk, where other users may read
// it).
constexpr const char* kFileCache = "no-store";
// Larger TIFFs are refused rather than allowed to exhaust memory (4 bytes per pixel while decoding).
constexpr uint64_t kMaxTiffPixels = 250'000'000;
constexpr size_t kReadChunkBytes = 256 * 1024;

const char* imageType(std::string_view path) {
    const std::string ext = lowerExt(path);
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".bmp") return "image/bmp";
    if (ext == ".webp") return "image/webp";
    if (ext == ".gif") return "image/gif";
    if (ext == ".tif" || ext == ".tiff") return "image/tiff";
    return "application/octet-stream";
}

int captureTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* text = static_cast<std::string*>(user);
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    if (text->empty()) *text = (module && *module ? std::string(module) + ": " : std::string()) + buf;
    return 1;
}

int ignoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

bool supportedCompression(uint16_t c) {
    switch (c) {
        case COMPRESSION_NONE:
        case 0:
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

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

void pngFlush(png_structp) {}

[[noreturn]] void pngFail(png_structp png, png_const_charp msg) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = msg;
    png_longjmp(png, 1);
}

// Encodes ABGR-packed rows (libtiff's RGBA raster) with channels picked from the TIFF's own layout.
bool encodePng(const std::vector<uint32_t>& raster, uint32_t w, uint32_t h, int channels, std::string& out,
               std::string& err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, pngFail, nullptr);
    if (!png) return false;
    png_infop pinfo = png_create_info_struct(png);
    std::vector<uint8_t> row(static_cast<size_t>(w) * channels);
    if (!pinfo || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, pinfo ? &pinfo : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    const int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                     : channels == 3 ? PNG_COLOR_TYPE_RGB
                                     : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, pinfo, w, h, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);  // zlib's fastest setting that still compresses
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, pinfo);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* src = raster.data() + static_cast<size_t>(y) * w;
        uint8_t* d = row.data();
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = src[x];
            if (channels == 1) {
                *d++ = static_cast<uint8_t>(TIFFGetR(p));
            } else {
                *d++ = static_cast<uint8_t>(TIFFGetR(p));
                *d++ = static_cast<uint8_t>(TIFFGetG(p));
                *d++ = static_cast<uint8_t>(TIFFGetB(p));
                if (channels == 4) *d++ = static_cast<uint8_t>(TIFFGetA(p));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, pinfo);
    png_destroy_write_struct(&png, &pinfo);
    return true;
}

// Answers size bytes read by `read` (offset, length, destination), with ranges and 416 left to the library
// once they are clamped; the status stays unset so that the library answers 206 for a range.
template <class Read>
void serveBytes(const httplib::Request& req, httplib::Response& res, size_t size, const char* type,
                Read read) {
    res.set_header("Accept-Ranges", "bytes");
    if (!clampRanges(req, size)) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (size == 0) {
        res.set_content("", type);
        return;
    }
    // A provider, not a body: the library would build a multipart answer to several ranges in memory.
    res.set_content_provider(size, type, [read](size_t offset, size_t length, httplib::DataSink& sink) {
        std::vector<char> buf(std::min(length, kReadChunkBytes));
        const ssize_t n = read(offset, buf.size(), buf.data());
        if (n <= 0) return false;  // the file shrank or failed: end the connection
        return sink.write(buf.data(), static_cast<size_t>(n));
    });
}

void serveStatic(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        res.status = 404;
        res.set_content(std::string("open ") + path + ": " + std::strerror(errno),
                        "text/plain; charset=utf-8");
        return;
    }
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        res.status = 404;
        res.set_content("not found", "text/plain; charset=utf-8");
        return;
    }
    serveBytes(req, res, static_cast<size_t>(st.st_size), imageType(path),
               [file](size_t offset, size_t length, char* out) {
                   return ::pread(*file, out, length, static_cast<off_t>(offset));
               });
}

// Why "/file" refuses a path, or nullptr. A NUL would end the name the system opens early
// ("/etc/passwd\0.jpg" passes the image test), and a relative path would be taken from the working folder.
const char* pathRefusal(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return "bad path";
    if (path.empty() || path.front() != '/') return "not an absolute path";
    if (!isImg(path)) return "not an image";
    return nullptr;
}

}  // namespace

bool clampRanges(const httplib::Request& req, size_t size) {
    if (req.ranges.empty()) return true;
    // The request object belongs to the server and is applied after this handler returns.
    auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
    const auto n = static_cast<ssize_t>(size);
    httplib::Ranges kept;
    for (auto r : ranges) {
        if (r.first == -1) {
            if (r.second > 0) kept.push_back(r);
        } else if (r.first < n && (r.second == -1 || r.second >= r.first)) {
            if (r.second >= n) r.second = n - 1;
            kept.push_back(r);
        }
    }
    ranges = kept;
    return !kept.empty();
}

TiffPng tiffToPng(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {404, "open " + path + ": " + std::strerror(errno)};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {404, "open " + path + ": not a regular file"};
    }
    std::string err;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, captureTiffError, &err);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, ignoreTiffWarning, nullptr);
    // "m": read, never map; a mapped file that shrinks meanwhile would end the process with SIGBUS.
    TIFF* tif = TIFFFdOpenExt(fd, path.c_str(), "rm", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        ::close(fd);
        return {415, "tiff: " + (err.empty() ? std::string("not a TIFF file") : err)};
    }
    std::unique_ptr<TIFF, void (*)(TIFF*)> hold(tif, TIFFClose);  // closes fd as well

    uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_RGB, spp = 1, extra = 0;
    uint16_t* extraTypes = nullptr;
    uint32_t w = 0, h = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!supportedCompression(compression))
        return {415, "tiff: unsupported compression " + std::to_string(compression)};
    if (w == 0 || h == 0) return {415, "tiff: empty image"};
    if (static_cast<uint64_t>(w) * h > kMaxTiffPixels)
        return {415, "tiff: image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")"};

    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        return {415, "tiff: " + (err.empty() ? std::string("cannot decode image") : err)};
    }
    hold.reset();
    const bool gray =
        spp == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    const int channels = gray ? 1 : extra > 0 ? 4 : 3;
    TiffPng out;
    std::string pngErr;
    out.body.reserve(raster.size() * channels / 2);
    if (!encodePng(raster, w, h, channels, out.body, pngErr)) return {500, "png: " + pngErr};
    return out;
}

ConversionGate::ConversionGate(int slots) : free_(slots) {}

void ConversionGate::acquire() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
    mostAtOnce_ = std::max(mostAtOnce_, ++running_);
}

void ConversionGate::release() {
    {
        std::lock_guard lock(mu_);
        ++free_;
        --running_;
    }
    freed_.notify_one();
}

int ConversionGate::mostAtOnce() const {
    std::lock_guard lock(mu_);
    return mostAtOnce_;
}

void serveImageFile(const httplib::Request& req, httplib::Response& res, const std::string& token,
                    ConversionGate& conversions) {
    if (!req.has_param("t") || !tokenEquals(req.get_param_value("t"), token)) {
        res.status = 403;
        res.set_content("forbidden", "text/plain; charset=utf-8");
        return;
    }
    res.set_header("Cache-Control", kFileCache);
    const std::string path = req.get_param_value("p");
    if (const char* why = pathRefusal(path)) {
        res.status = 400;
        res.set_content(why, "text/plain; charset=utf-8");
        return;
    }
    if (!isTiff(path)) {
        serveStatic(req, res, path);
        return;
    }
    TiffPng png;
    {
        conversions.acquire();
        struct Release {
            ConversionGate& g;
            ~Release() { g.release(); }
        } release{conversions};
        png = tiffToPng(path);
    }
    if (png.status != 200) {
        res.status = png.status;
        res.set_content(std::move(png.body), "text/plain; charset=utf-8");
        return;
    }
    auto body = std::make_shared<const std::string>(std::move(png.body));
    serveBytes(req, res, body->size(), "image/png", [body](size_t offset, size_t length, char* out) {
        const size_t n = std::min(length, body->size() - std::min(offset, body->size()));
        std::memcpy(out, body->data() + offset, n);
        return static_cast<ssize_t>(n);
    });
}

}  // namespace velumo
