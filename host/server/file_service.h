// The image file service: images from disk by absolute path behind the token, TIFF converted to PNG.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace velumo {

// How many TIFF conversions may run at once; each holds its whole picture at 4 bytes a pixel and more.
constexpr int kMaxConcurrentTiffs = 2;

// Lets a fixed number of conversions run at once; the rest wait their turn.
class ConversionGate {
  public:
    explicit ConversionGate(int slots);
    void acquire();
    void release();
    int mostAtOnce() const;  // the most that ever ran at once

  private:
    mutable std::mutex mu_;
    std::condition_variable freed_;
    int free_;
    int running_ = 0;
    int mostAtOnce_ = 0;
};

// Answers one "/file" request (token, absolute image path, TIFF conversion, file or picture with ranges).
void serveImageFile(const httplib::Request& req, httplib::Response& res, const std::string& token,
                    ConversionGate& conversions);

// Keeps the satisfiable ranges of req, clamped to size bytes; false when none is left (answer 416). The
// library applies ranges as sent, and a start or end past the end gives a bogus length and Content-Range.
bool clampRanges(const httplib::Request& req, size_t size);

struct TiffPng {
    int status = 200;  // 200, 404 (cannot open) or 415 (cannot decode)
    std::string body;  // the PNG, or the error text
};

// The first image of a TIFF file, turned upright by its orientation tag as the batch tool turns it, as PNG at
// the fastest compression; gray files stay gray.
TiffPng tiffToPng(const std::string& path);

}  // namespace velumo
