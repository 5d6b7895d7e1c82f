// Timings of every core function on a rendered text page, of the analysis chain, and of decoding a 12 MP
// JPEG.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <stdexcept>

#include "core/binarize.h"
#include "core/columns.h"
#include "core/letters.h"
#include "core/lines.h"
#include "core/morphology.h"
#include "core/orientation.h"
#include "core/parts.h"
#include "fixtures.h"
#include "heap.h"
#include "page/analyse.h"
#include "page/image.h"

using namespace velumo;

namespace {

// The page every core function runs on; benchmarks/wasm_chain.mjs renders the same one with velumo-fixture.
fixtures::PhotoSpec pageSpec() {
    fixtures::PhotoSpec s;
    s.seed = 5;
    s.w = 1400;
    s.h = 1050;
    s.columns = 2;
    s.edgeColumns = true;
    s.seam = true;
    s.curve = 0.4;
    s.angle = 1.5;
    return s;
}

struct Page {
    GrayMap gray;
    SatMap sat;
    InkMap ink;
    LetterMap letters;
    Box box;  // tight box of the main column
    LineBox lineBox;
    double pitch = 0;
    double mp = 0;
};

const Page& page() {
    static const Page p = [] {
        Page q;
        fixtures::Photo ph = fixtures::renderPhoto(pageSpec());
        q.gray = fixtures::grayOfImage(ph.image);
        q.sat = fixtures::satOfImage(ph.image);
        q.ink = inkOf(q.gray, &q.sat, false, false);
        q.letters = letterOnly(q.ink, false);
        ColumnSet cs = findColumns(q.letters.bin, q.letters.medH, false);
        if (cs.cols.empty()) throw std::runtime_error("benchmark page: no column found");
        const ColumnBand& c = cs.cols[static_cast<size_t>(cs.main)];
        q.box = tightBox(q.letters.bin, c.x0, c.x1, q.letters.medH, false);
        q.lineBox = LineBox(q.box);
        auto lc = countLines(q.letters.bin, q.lineBox, q.letters.medH);
        q.pitch = lc ? lc->pitch : 2.0 * q.letters.medH;
        q.mp = q.gray.w * static_cast<double>(q.gray.h) / 1e6;
        return q;
    }();
    return p;
}

// Megapixels per second, so that the report can give time per megapixel.
void perMp(benchmark::State& st) {
    st.counters["MP"] = benchmark::Counter(page().mp, benchmark::Counter::kIsIterationInvariantRate);
}

#define PAGE_BENCH(NAME, EXPR)             \
    void BM_##NAME(benchmark::State& st) { \
        const Page& p = page();            \
        for (auto _ : st) {                \
            auto r = EXPR;                 \
            benchmark::DoNotOptimize(r);   \
        }                                  \
        perMp(st);                         \
    }                                      \
    BENCHMARK(BM_##NAME)->Unit(benchmark::kMillisecond)

PAGE_BENCH(otsu, otsu(p.gray.px));
PAGE_BENCH(adaptiveBin, adaptiveBin(p.gray, 35, 0.8));
PAGE_BENCH(darkLimit, darkLimit(p.gray.px));
PAGE_BENCH(paperMask, paperMask(p.gray, &p.sat, false));
PAGE_BENCH(inkOf, inkOf(p.gray, &p.sat, false, false));
PAGE_BENCH(binarize, binarize(p.gray, 100));
PAGE_BENCH(findAngle, findAngle(p.letters.bin));
PAGE_BENCH(rot90, rot90(p.letters.bin));
PAGE_BENCH(findOrientationSmall, findOrientationSmall(p.letters.bin));
PAGE_BENCH(findOrientation, findOrientation(p.letters.bin));
PAGE_BENCH(orientScore, orientScore(p.letters.bin, 0, 1.5));
PAGE_BENCH(topSharp, topSharp(p.letters.bin));
PAGE_BENCH(upsideVote, upsideVote(p.letters.bin, p.letters.medH));
PAGE_BENCH(findColumns, findColumns(p.letters.bin, p.letters.medH, false));
PAGE_BENCH(tightBox, tightBox(p.letters.bin, p.box.x0, p.box.x1, p.letters.medH, false));
PAGE_BENCH(linesInStrip, linesInStrip(p.letters.bin, p.box.x0, p.box.x1, p.box.y0, p.box.y1, p.letters.medH));
PAGE_BENCH(countLines, countLines(p.letters.bin, p.lineBox, p.letters.medH));
PAGE_BENCH(lineWarp, lineWarp(p.letters.bin, p.lineBox, p.pitch, p.letters.medH));
PAGE_BENCH(dilate, dilate(p.ink, 20, 15));
PAGE_BENCH(erode, erode(p.ink, 20, 15));
PAGE_BENCH(fillHoles, fillHoles(p.ink));
PAGE_BENCH(components, components(p.ink));
PAGE_BENCH(findParts, findParts(p.letters.bin, p.letters.medH));
PAGE_BENCH(letterOnly, letterOnly(p.ink, false));
PAGE_BENCH(textMask, textMask(p.ink, p.box));

void BM_removeLines(benchmark::State& st) {
    const Page& p = page();
    for (auto _ : st) {
        st.PauseTiming();
        InkMap m = p.letters.bin;
        st.ResumeTiming();
        removeLines(m, p.letters.medH);
        benchmark::DoNotOptimize(m);
    }
    perMp(st);
}
BENCHMARK(BM_removeLines)->Unit(benchmark::kMillisecond);

// The outline of the letters of the main column: as many points as textMask gives convexHull.
void BM_convexHull_fillPolygon(benchmark::State& st) {
    const Page& p = page();
    std::vector<Point> pts;
    for (int y = p.box.y0; y < p.box.y1; ++y)
        for (int x = p.box.x0; x < p.box.x1; ++x)
            if (p.letters.bin.at(x, y)) {
                pts.push_back(Point{static_cast<double>(x), static_cast<double>(y)});
                break;
            }
    for (int y = p.box.y0; y < p.box.y1; ++y)
        for (int x = p.box.x1 - 1; x >= p.box.x0; --x)
            if (p.letters.bin.at(x, y)) {
                pts.push_back(Point{x + 1.0, static_cast<double>(y)});
                break;
            }
    for (auto _ : st) {
        std::vector<Point> hull = convexHull(pts);
        InkMap m(p.ink.w, p.ink.h);
        fillPolygon(m, hull);
        benchmark::DoNotOptimize(m);
    }
    perMp(st);
}
BENCHMARK(BM_convexHull_fillPolygon)->Unit(benchmark::kMillisecond);

// The analysis chain on the page, as the page driver runs it for a scroll column.
void BM_chain(benchmark::State& st) {
    const Page& p = page();
    for (auto _ : st) {
        InkMap ink = inkOf(p.gray, &p.sat, false, false);
        LetterMap L = letterOnly(ink, false);
        Orientation o = findOrientationSmall(L.bin);
        benchmark::DoNotOptimize(o);
        ColumnSet cs = findColumns(L.bin, L.medH, false);
        for (const ColumnBand& c : cs.cols) {
            Box b = tightBox(L.bin, c.x0, c.x1, L.medH, false);
            auto lc = countLines(L.bin, LineBox(b), L.medH);
            if (lc) benchmark::DoNotOptimize(lineWarp(L.bin, LineBox(b), lc->pitch, L.medH));
        }
    }
    perMp(st);
}
BENCHMARK(BM_chain)->Unit(benchmark::kMillisecond);

// The 12-megapixel photo of the same kind: the yardstick's JPEG and the page analysis' input.
const fixtures::Image& photo12MP() {
    static const fixtures::Image img = [] {
        fixtures::PhotoSpec s = pageSpec();
        s.w = 4000;
        s.h = 3000;
        return fixtures::renderPhoto(s).image;
    }();
    return img;
}

// Decoding the 12-megapixel photo with libjpeg-turbo, the yardstick of the chain and of the analysis.
void BM_decodeJpeg12MP(benchmark::State& st) {
    static const std::vector<uint8_t> jpeg = fixtures::encodeJpeg(photo12MP(), 90);
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> rgba(4000u * 3000u * 4u);
    for (auto _ : st) {
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), rgba.data(), 4000, 0, 3000, TJPF_RGBA, 0) != 0)
            st.SkipWithError("JPEG decoding failed");
        benchmark::DoNotOptimize(rgba.data());
    }
    tjDestroy(tj);
    st.counters["bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_decodeJpeg12MP)->Unit(benchmark::kMillisecond);

// The 12-megapixel photo as the engine holds a decoded one.
const Rgba& rgba12MP() {
    static const Rgba photo = [] {
        Rgba p;
        p.w = photo12MP().w;
        p.h = photo12MP().h;
        p.px.assign(photo12MP().px.begin(), photo12MP().px.end());
        return p;
    }();
    return photo;
}

// The page analysis driver on the decoded 12-megapixel photo (scroll, automatic turn).
void BM_analyse12MP(benchmark::State& st) {
    const Rgba& photo = rgba12MP();  // made before the timing
    for (auto _ : st) benchmark::DoNotOptimize(analysePhoto(photo, AnalysisSettings{}));
}
BENCHMARK(BM_analyse12MP)->Unit(benchmark::kMillisecond);

// The analysis' reductions of the 12-megapixel photo: to 1400 pixels wide, and the larger second pass.
void BM_scaled12MP(benchmark::State& st) {
    const double s = st.range(0) / 100.0;
    const Rgba& photo = rgba12MP();
    for (auto _ : st) benchmark::DoNotOptimize(scaled(photo, s));
}
BENCHMARK(BM_scaled12MP)->Arg(35)->Arg(57)->Unit(benchmark::kMillisecond);

// Turning the second reduction by a small skew into brightness and saturation maps.
void BM_turnedGraySat(benchmark::State& st) {
    static const Rgba small = scaled(rgba12MP(), 0.57);
    for (auto _ : st) benchmark::DoNotOptimize(turnedGraySat(small, 1.3, "#808080"));
}
BENCHMARK(BM_turnedGraySat)->Unit(benchmark::kMillisecond);

// A box refinement's strip: a narrow rectangle of the turned 12-megapixel photo, at full resolution.
void BM_stripGray(benchmark::State& st) {
    const Rgba& photo = rgba12MP();
    const Size2 fr = rotSize(photo.w, photo.h, 1.3);
    const int rw = static_cast<int>(st.range(0)), rh = static_cast<int>(st.range(1));
    // A new place each time, as the strips of a page come cold from memory.
    int step = 0;
    for (auto _ : st) {
        const int rx = 100 + (step++ * 263) % (fr.w - rw - 200), ry = 100 + (step * 131) % (fr.h - rh - 200);
        benchmark::DoNotOptimize(rotRegionGray(photo, 1.3, "#808080", fr.w, fr.h, rx, ry, rw, rh));
    }
}
BENCHMARK(BM_stripGray)->Args({64, 2700})->Args({1200, 64})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    keepHeapOnHugePages(1);  // as velumo-crop does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
