// "/file": token check, absolute image paths, TIFF to PNG through the image files library (a few at a time),
// and byte ranges over the file or the converted picture.
#include "file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "encode.h"
#include "paths.h"
#include "tiff.h"
#include "token.h"

namespace velumo {

namespace {

// Its addresses carry the token, so no answer may be kept in a cache (on disk, where other users may read
// it).
constexpr const char* kFileCache = "no-store";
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
    TiffPicture tiff;
    try {
        tiff = decodeTiffFile(fd, path, {.baselineOnly = true});
    } catch (const DecodeError& e) {
        return {415, std::string("tiff: ") + e.what()};
    }
    const PngOptions png{.channels = tiff.gray    ? PngChannels::Gray
                                     : tiff.alpha ? PngChannels::Rgba
                                                  : PngChannels::Rgb,
                         .zlibLevel = kPngFastestLevel,
                         .unfiltered = true};
    try {
        const std::vector<uint8_t> bytes = encodePng(tiff.img, png);
        tiff.img = {};  // the picture's memory back before the answer's copy is made
        return {200, std::string(bytes.begin(), bytes.end())};
    } catch (const EncodeError& e) {
        return {500, std::string("png: ") + e.what()};
    }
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
