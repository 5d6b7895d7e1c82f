// The batch flow: items analysed and rendered in parallel, then named, saved and reported in input order.
#include "batch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <thread>

#include "decode.h"
#include "encode.h"
#include "export/names.h"
#include "listing.h"
#include "page/analyse.h"
#include "page/image.h"
#include "page/render.h"
#include "saving.h"

namespace velumo {

std::vector<BatchInput> collectInputs(const std::vector<std::string>& args) {
    std::vector<BatchInput> items;
    for (const std::string& a : args) {
        std::error_code ec;
        if (std::filesystem::is_directory(a, ec)) {
            for (const FileInfo& f : listDir(a)) items.push_back({f.path, f.name, f.dir, f.scan});
            continue;
        }
        FileInfo f = info(a);
        items.push_back({a, f.name, f.dir, f.scan});
    }
    return items;
}

std::vector<int> savedColumns(const Analysis& a, const std::string& type) {
    std::vector<int> idx;
    if (a.cols.empty()) return idx;
    if (type != "scroll") {
        idx.push_back(std::clamp(a.col, 0, a.ncols() - 1));
        return idx;
    }
    for (int i = 0; i < a.ncols(); ++i)
        if (!a.cols[static_cast<size_t>(i)].exclude) idx.push_back(i);
    // Files follow the text from right to left; equal edges keep their column order.
    std::stable_sort(idx.begin(), idx.end(), [&](int l, int r) {
        return a.cols[static_cast<size_t>(l)].box.x0 > a.cols[static_cast<size_t>(r)].box.x0;
    });
    return idx;
}

namespace {

using Clock = std::chrono::steady_clock;

AnalysisSettings analysisSettings(const BatchInput& in, const CropOptions& o) {
    AnalysisSettings st;
    st.docType = o.type;
    st.whole = in.scan;
    st.whiten = o.type != "scroll" && whitenFor(o);
    st.margin = o.margin;
    return st;
}

RenderSettings renderSettings(const BatchInput& in, const CropOptions& o) {
    RenderSettings rs;
    rs.docType = o.type;
    rs.margin = o.margin;
    rs.dewarp = o.dewarp;
    rs.look = o.look;
    rs.whiten = o.type != "scroll" && whitenFor(o);
    rs.whole = in.scan;
    return rs;
}

json::Value boxJson(const FBox& b) {
    return json::Object{{"x0", b.x0}, {"y0", b.y0}, {"x1", b.x1}, {"y1", b.y1}};
}

template <class T>
json::Value orNull(const std::optional<T>& v) {
    return v ? json::Value(*v) : json::Value();
}

json::Value columnJson(const Column& c) {
    json::Array warns;
    for (const std::string& w : c.warns) warns.push_back(w);
    return json::Object{
        {"box", boxJson(c.box)},
        {"auto", c.autoBox ? boxJson(*c.autoBox) : json::Value()},
        {"lines", orNull(c.lines)},
        {"pitch", orNull(c.pitch)},
        {"touch", c.touch},
        {"partial", c.partial},
        {"cut", c.cut},
        {"strip", c.strip},
        {"stripNear", c.stripNear},
        {"exclude", c.exclude},
        {"warns", warns},
        {"warp", c.warp ? json::Value(json::Object{{"maxDev", c.warp->maxDev}}) : json::Value()},
    };
}

// The line a person reads: what was found and where it went.
std::string itemLine(const ItemResult& r, bool dryRun) {
    std::ostringstream s;
    s << r.src.path << ": ";
    const Analysis& a = *r.an;
    if (!a.found)
        s << "text not found";
    else if (r.type == "scroll")
        s << r.saved.size() << (r.saved.size() == 1 ? " column" : " columns");
    else
        s << "text block";
    std::vector<int> counts;
    for (int ci : r.saved)
        if (auto l = a.cols[static_cast<size_t>(ci)].lines;
            l && std::find(counts.begin(), counts.end(), *l) == counts.end())
            counts.push_back(*l);
    for (size_t i = 0; i < counts.size(); ++i) s << (i ? "/" : ", ") << counts[i];
    if (!counts.empty()) s << " lines";
    char turn[48];
    std::snprintf(turn, sizeof turn, ", %+.1f°", a.angle);
    s << turn;
    if (a.q) s << " ↻" << a.q * 90 << "°";
    if (dryRun) s << " (dry run)";
    for (size_t i = 0; i < r.outputs.size(); ++i) s << (i ? ", " : " → ") << r.outputs[i];
    return s.str();
}

}  // namespace

ItemResult processItem(const BatchInput& in, const CropOptions& o) {
    ItemResult r;
    r.src = in;
    r.type = o.type;
    try {
        Rgba photo;
        try {
            photo = decodeFile(in.path);
        } catch (const DecodeError& e) {
            r.error = std::string("could not open: ") + e.what();
            return r;
        }
        const auto t0 = Clock::now();
        r.an = analysePhoto(photo, analysisSettings(in, o));
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        r.saved = savedColumns(*r.an, o.type);
        if (o.dryRun || r.saved.empty()) return r;

        // The turned photo replaces the photo, so at most two full-size pictures are held at once.
        const double deg = r.an->totAng();
        Rgba rot = deg == 0 ? std::move(photo) : getRot(photo, *r.an);
        photo = Rgba();
        const RenderSettings rs = renderSettings(in, o);
        for (int ci : r.saved) r.files.push_back(encodeAs(colImage(rot, *r.an, ci, rs), o.fmt));
    } catch (const std::bad_alloc&) {
        r.error = "processing error: out of memory";
    } catch (const std::exception& e) {
        r.error = std::string("processing error: ") + e.what();
    }
    return r;
}

json::Value itemJson(const ItemResult& r) {
    json::Object o;
    auto put = [&](const char* k, json::Value v) { o.emplace_back(k, std::move(v)); };
    const Analysis* a = r.an ? &*r.an : nullptr;
    auto num = [&](auto f) { return a ? json::Value(f(*a)) : json::Value(); };
    put("file", r.src.path);
    put("name", r.src.name);
    // Parts of a scan, duplicates and flags come with the document logic; until then they stay null.
    put("part", nullptr);
    put("parts", nullptr);
    put("offX", nullptr);
    put("offY", nullptr);
    put("type", r.type);
    put("W0", num([](const Analysis& x) { return x.W0; }));
    put("H0", num([](const Analysis& x) { return x.H0; }));
    put("q", num([](const Analysis& x) { return x.q; }));
    put("angle", num([](const Analysis& x) { return x.angle; }));
    put("W", num([](const Analysis& x) { return x.W; }));
    put("H", num([](const Analysis& x) { return x.H; }));
    put("s", num([](const Analysis& x) { return x.s; }));
    put("letterH", num([](const Analysis& x) { return x.letterH; }));
    put("dark", num([](const Analysis& x) { return x.dark; }));
    put("bg", num([](const Analysis& x) { return x.bg; }));
    put("found", num([](const Analysis& x) { return x.found; }));
    put("col", num([](const Analysis& x) { return x.col; }));
    put("ncols", num([](const Analysis& x) { return x.ncols(); }));
    json::Value cols;
    if (a) {
        cols = json::Array{};
        for (const Column& c : a->cols) cols.push(columnJson(c));
    }
    put("cols", cols);
    put("parsha", nullptr);
    put("letters", a ? orNull(a->parsha.letters) : json::Value());
    put("lastGap", a ? orNull(a->parsha.lastGap) : json::Value());
    put("dup", nullptr);
    put("flag", nullptr);
    json::Array outs;
    for (const std::string& p : r.outputs) outs.push_back(p);
    put("outputs", outs);
    put("error", r.error ? json::Value(*r.error) : json::Value());
    put("seconds", a ? json::Value(std::round(r.seconds * 1000) / 1000) : json::Value());
    return o;
}

int runBatch(const CropOptions& o, std::ostream& out, std::ostream& err, bool progress) {
    const std::vector<BatchInput> inputs = collectInputs(o.inputs);
    const size_t n = inputs.size();
    if (n == 0) {
        err << "velumo-crop: no image files found\n";
        return 1;
    }

    // Workers run at most `jobs` items ahead of the item being reported, so finished results wait
    // in a short window and the output keeps the input order.
    const size_t jobs = std::min<size_t>(static_cast<size_t>(std::max(1, o.jobs)), n);
    std::vector<std::optional<ItemResult>> done(n);
    std::mutex m;
    std::condition_variable cv;
    size_t next = 0, reported = 0;
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return next >= n || next < reported + 2 * jobs; });
                if (next >= n) return;
                i = next++;
            }
            ItemResult r = processItem(inputs[i], o);
            std::lock_guard lock(m);
            done[i] = std::move(r);
            cv.notify_all();
        }
    };
    std::vector<std::jthread> pool;
    for (size_t k = 0; k < jobs; ++k) pool.emplace_back(worker);

    NameSettings names;
    names.naming = o.naming;
    names.seqStart = o.start;
    names.fmt = o.fmt;
    int64_t numbersBefore = 0;
    int failed = 0, written = 0;
    auto clearProgress = [&] {
        if (progress) err << "\r\033[K" << std::flush;
    };
    for (size_t i = 0; i < n; ++i) {
        if (progress) err << "\r\033[K[" << i + 1 << "/" << n << "] " << inputs[i].name << std::flush;
        ItemResult r;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done[i].has_value(); });
            r = std::move(*done[i]);
            done[i].reset();
        }
        if (!r.error && !o.dryRun && !r.saved.empty()) {
            const auto entries = fileNames(r.src.name, r.saved, numbersBefore, names, std::nullopt);
            try {
                const std::string folder = saveTarget(r.src.dir, o.outDir);
                makeDirs(folder);
                for (size_t k = 0; k < entries.size(); ++k) {
                    r.outputs.push_back(saveFile(folder, entries[k].name, r.files[k], nullptr));
                    ++written;
                }
            } catch (const std::exception& e) {
                r.error = std::string("could not save: ") + e.what();
            }
        }
        numbersBefore += static_cast<int64_t>(r.saved.size());
        r.files.clear();
        clearProgress();
        if (r.error) {
            ++failed;
            err << "velumo-crop: " << r.src.path << ": " << *r.error << "\n";
        }
        if (o.json)
            out << json::dump(itemJson(r)) << "\n";
        else if (!r.error)
            out << itemLine(r, o.dryRun) << "\n";
        out.flush();
        {
            std::lock_guard lock(m);
            ++reported;
        }
        cv.notify_all();
    }
    pool.clear();
    clearProgress();
    err << "velumo-crop: " << n - static_cast<size_t>(failed) << " of " << n << " items processed, "
        << written << (o.dryRun ? " files (dry run, nothing written)" : " files written")
        << (failed ? ", " : "") << (failed ? std::to_string(failed) + " failed" : "") << "\n";
    return failed ? 1 : 0;
}

}  // namespace velumo
