// Host benchmark: "/file" throughput for a 12-megapixel JPEG against reading the file from disk, and
// TIFF-to-PNG conversion against libtiff's own decoding of the same file.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "file_service.h"
#include "page_server.h"

namespace fs = std::filesystem;
using namespace velumo;

namespace {

// Every timing below is the median of this many rounds, so one unusually slow or fast round does
// not set the reported figure.
constexpr int kRounds = 15;
// The "JPEG" written under this size is random bytes, not a decodable image; the benchmark
// compares only bytes served over HTTP with the same bytes read from disk.
constexpr size_t kJpegBytes = 4'200'000;  // a typical 12-megapixel camera JPEG
// Sizes the TIFF, its row buffer and the raster that libtiff decodes into.
constexpr uint32_t kTiffW = 4000, kTiffH = 3000;

// Gives no files, no folder and shows nothing, so the page server can be built with a HostContext
// without anything waiting on a person.
struct NoDialogs : Dialogs {
    std::optional<std::vector<std::string>> openFiles(const std::string&, const std::string&) override {
        return {};
    }
    std::optional<std::string> pickFolder(const std::string&, const std::string&) override { return {}; }
    void showItem(const std::string&) override {}
};

// Times fn kRounds times with the steady clock in milliseconds, sorts the times and returns the
// middle one; with 15 rounds that is index 7, the eighth fastest.
double medianMs(const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < kRounds; ++i) {
        const auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A scan-like page: light paper gradient with dark strokes, so LZW and PNG see realistic content.
void writeTiff(const fs::path& p) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kTiffW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kTiffH);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    // A fixed seed writes the same file on every run, so the PNG size and the timings are
    // comparable from run to run.
    std::mt19937 rng(7);
    std::vector<uint8_t> row(kTiffW * 3);
    for (uint32_t y = 0; y < kTiffH; ++y) {
        for (uint32_t x = 0; x < kTiffW; ++x) {
            // Ink lies in bands of 14 rows out of every 60, cut into 9-pixel runs of which one in
            // five is blank, the blank run moving by one per band, with one pixel in eight dropped
            // at random; e.g. y=5, x=0 gives (0+0)%5 == 0, so paper; x=9 gives 1, so ink unless
            // rng()%8 is 0.
            const bool ink = (y % 60 < 14) && ((x / 9 + y / 60) % 5 != 0) && (rng() % 8 != 0);
            // Paper is 215 plus 0..9 from the diagonal ramp plus 0..5 of noise, so 215..229; ink
            // is 40..69, so v-35 for blue never falls below 5.
            const int paper = 215 + static_cast<int>((x + y) % 40) / 4 + static_cast<int>(rng() % 6);
            const int v = ink ? 40 + static_cast<int>(rng() % 30) : paper;
            row[3 * x] = static_cast<uint8_t>(v), row[3 * x + 1] = static_cast<uint8_t>(v - 12);
            row[3 * x + 2] = static_cast<uint8_t>(v - 35);
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

}  // namespace

int main() {
    // The process id keeps parallel runs apart; the folder is removed before the report is
    // printed.
    const fs::path dir = fs::temp_directory_path() / ("velumo-host-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path jpeg = dir / "photo.jpg", tiff = dir / "scan.tif";
    {
        std::mt19937 rng(1);
        std::string data(kJpegBytes, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        std::ofstream(jpeg, std::ios::binary) << data;
    }
    writeTiff(tiff);

    NoDialogs dialogs;
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    PageServer server(ctx, "bench");
    std::string err;
    if (!server.listen(0, err)) {
        std::fprintf(stderr, "listen: %s\n", err.c_str());
        return 1;
    }
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    // The t parameter carries the same string the PageServer was constructed with.
    const std::string url = "/file?t=bench&p=" + jpeg.string();
    size_t got = 0;
    const double serveMs = medianMs([&] {
        got = 0;
        // The receiver only counts the bytes and returns true to keep the transfer going; nothing
        // is stored, so the timing is the transfer alone.
        client.Get(url, [&](const char*, size_t n) {
            got += n;
            return true;
        });
    });
    std::vector<char> buf(kJpegBytes);
    const double readMs = medianMs([&] {
        // The baseline: plain reads into a buffer of exactly the file size, ending when read
        // returns 0 (buffer full or end of file) or fails.
        const int fd = ::open(jpeg.c_str(), O_RDONLY);
        size_t n = 0;
        ssize_t r;
        while ((r = ::read(fd, buf.data() + n, buf.size() - n)) > 0) n += static_cast<size_t>(r);
        ::close(fd);
    });
    // got holds the count of the last round only.
    if (got != kJpegBytes) std::fprintf(stderr, "short answer: %zu bytes\n", got);

    size_t pngBytes = 0;
    const double convertMs = medianMs([&] { pngBytes = tiffToPng(tiff.string()).body.size(); });
    std::vector<uint32_t> raster(static_cast<size_t>(kTiffW) * kTiffH);
    const double decodeMs = medianMs([&] {
        TIFF* t = TIFFOpen(tiff.c_str(), "r");
        // libtiff's own full decode to a top-left RGBA raster, the yardstick for tiffToPng.
        TIFFReadRGBAImageOriented(t, kTiffW, kTiffH, raster.data(), ORIENTATION_TOPLEFT, 0);
        TIFFClose(t);
    });
    server.stop();
    fs::remove_all(dir);

    std::printf("host /file 12-MP JPEG (%.1f MB): %.2f ms over HTTP, %.2f ms read from disk, ratio %.2f\n",
                kJpegBytes / 1e6, serveMs, readMs, serveMs / readMs);
    std::printf("host TIFF 4000x3000 LZW to PNG (%.1f MB): %.1f ms, libtiff decode %.1f ms, ratio %.2f\n",
                pngBytes / 1e6, convertMs, decodeMs, convertMs / decodeMs);
    return 0;
}
