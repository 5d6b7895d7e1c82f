// velumo-crop-bench: the batch tool on rendered 12-megapixel photos: whole item against decode + encode,
// peak memory against the photo's RGBA size, and --jobs 2 against --jobs 1.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch.h"
#include "decode.h"
#include "encode.h"
#include "fixtures.h"
#include "heap.h"

using namespace velumo;
namespace fs = std::filesystem;

namespace {

constexpr int kPhotoW = 4000;  // pixels: 12 megapixels
constexpr int kPhotoH = 3000;
constexpr int kPhotos = 4;
constexpr int kPhotoQuality = 90;  // of the rendered camera photos

double cpuNow() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timed {
    double cpu = 0, wall = 0;
};
template <class F>
Timed timed(F&& f) {
    const double c0 = cpuNow(), w0 = wallNow();
    f();
    return {cpuNow() - c0, wallNow() - w0};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct ChildRun {
    double wall = 0, cpu = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Runs velumo-crop with the arguments; its own peak resident memory and CPU time, not this process's.
ChildRun runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string tool = VELUMO_CROP;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double w0 = wallNow();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    ChildRun r;
    r.wall = wallNow() - w0;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.maxRssKb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

int main() {
    keepHeapOnHugePages(1);  // as velumo-crop does, so that the in-process item is timed as the tool runs it
    char tmpl[] = "/tmp/velumo-crop-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);

    // Scroll sheets with two columns and the neighbours' edges, bent lines, turned a little.
    std::vector<std::string> files;
    for (int i = 0; i < kPhotos; ++i) {
        fixtures::PhotoSpec s;
        s.seed = 40 + static_cast<uint64_t>(i);
        s.w = kPhotoW;
        s.h = kPhotoH;
        s.columns = 2;
        s.edgeColumns = true;
        s.curve = 0.3;
        s.angle = -1.5 + i;
        const fixtures::Photo p = fixtures::renderPhoto(s);
        char name[32];
        std::snprintf(name, sizeof name, "photo%d.jpg", i + 1);
        const std::vector<uint8_t> jpeg = fixtures::encodeJpeg(p.image, kPhotoQuality);
        std::ofstream(photos / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        files.push_back((photos / name).string());
    }

    // 1. In this process, one thread: whole item against decode + encode of the same photo.
    CropOptions o;
    o.type = "scroll";
    std::vector<double> dec, enc, item, dry, ratio;
    for (const std::string& f : files) {
        Rgba photo;
        const Timed d = timed([&] { photo = decodeFile(f); });
        std::vector<uint8_t> bytes;
        const Timed e = timed([&] { bytes = encodeJpeg(photo); });
        photo = Rgba();
        CropStore store;
        std::vector<ItemResult> items;
        const BatchInput in{f, fs::path(f).filename().string(), photos.string(), false};
        // Without a store nothing is turned, rendered or encoded: decode and analysis alone.
        const Timed a = timed([&] { items = analyseInput(in, 1, "scroll", o, nullptr); });
        const Timed w = timed([&] { items = analyseInput(in, 1, "scroll", o, &store); });
        dec.push_back(d.cpu);
        enc.push_back(e.cpu);
        item.push_back(w.cpu);
        dry.push_back(a.cpu);
        ratio.push_back(w.cpu / (d.cpu + e.cpu));
    }

    // 2. The tool itself on one photo: peak memory (whole process) against the photo's RGBA size.
    const double rgbaMb = double(kPhotoW) * kPhotoH * 4 / (1 << 20);
    // Three runs, the median wall time: on this virtual machine the first process to touch memory that
    // the host has not yet backed pays for it, which a real machine's free memory does not cost.
    constexpr int kOneRuns = 3;
    ChildRun one;  // the first run's memory; the worst status of all
    std::vector<double> oneWalls;
    for (int k = 0; k < kOneRuns; ++k) {
        const fs::path out = dir / ("one" + std::to_string(k));
        const ChildRun r = runTool({"--type", "scroll", "--jobs", "1", "--out", out.string(), files[0]});
        if (k == 0 || r.status != 0) one = r;
        oneWalls.push_back(r.wall);
    }

    // 3. The whole folder with one and with two jobs.
    const ChildRun j1 =
        runTool({"--type", "scroll", "--jobs", "1", "--out", (dir / "j1").string(), photos.string()});
    const ChildRun j2 =
        runTool({"--type", "scroll", "--jobs", "2", "--out", (dir / "j2").string(), photos.string()});

    std::printf("\n## velumo-crop on %d rendered %d×%d photos (JPEG quality %d)\n\n", kPhotos, kPhotoW,
                kPhotoH, kPhotoQuality);
    std::printf("| measure | value | target |\n|---|---|---|\n");
    std::printf("| decode (libjpeg-turbo, CPU ms, median) | %.0f | |\n", median(dec) * 1e3);
    std::printf("| encode whole photo as JPEG 95 (CPU ms, median) | %.0f | |\n", median(enc) * 1e3);
    std::printf("| decode + analysis, nothing rendered (CPU ms, median) | %.0f | |\n", median(dry) * 1e3);
    std::printf(
        "| whole item: decode, analyse, turn, render and encode each saved column (CPU ms, median) | %.0f | "
        "|\n",
        median(item) * 1e3);
    std::printf("| whole item ÷ (decode + encode), median of per-photo ratios | %.2f | ≤ 2.5 |\n",
                median(ratio));
    std::printf(
        "| peak memory of `velumo-crop --jobs 1` on one photo ÷ its RGBA size (%.0f MB) | %.2f (%.0f MB) | ≤ "
        "4 |\n",
        rgbaMb, one.maxRssKb / 1024.0 / rgbaMb, one.maxRssKb / 1024.0);
    std::printf(
        "| `velumo-crop --jobs 1` on one photo, the whole process (wall) ÷ (decode + encode) | %.2f (%.2f s) "
        "| |\n",
        median(oneWalls) / (median(dec) + median(enc)), median(oneWalls));
    std::printf("| `--jobs 2` throughput ÷ `--jobs 1` (%d photos, wall %.1f s vs %.1f s) | %.2f | |\n",
                kPhotos, j2.wall, j1.wall, j1.wall / j2.wall);
    std::printf("| peak memory with `--jobs 2` ÷ RGBA size | %.2f | |\n", j2.maxRssKb / 1024.0 / rgbaMb);
    const bool ok = one.status == 0 && j1.status == 0 && j2.status == 0;
    if (!ok) std::printf("\nvelumo-crop failed (status %d, %d, %d)\n", one.status, j1.status, j2.status);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
