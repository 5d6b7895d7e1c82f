// The batch flow: items analysed and rendered in parallel, then checked, named, saved and reported in list
// order.
#include "batch.h"

#include <algorithm>
#include <atomic>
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
#include "document/checks.h"
#include "document/order.h"
#include "encode.h"
#include "export/names.h"
#include "listing.h"
#include "page/analyse.h"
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

DocSettings docSettings(const CropOptions& o) {
    DocSettings st;
    st.docType = o.type;
    return st;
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

ItemSummary summaryOf(const ItemResult& r, double seq) {
    ItemSummary s;
    s.name = r.name;
    s.dir = r.src.dir;
    s.seq = seq;
    s.part = r.part.value_or(0);
    s.parts = r.parts.value_or(0);
    s.ready = true;
    s.error = r.error.has_value();
    if (!r.an) return s;
    const Analysis& a = *r.an;
    s.found = a.found;
    s.cols = a.cols;
    s.col = a.col;
    s.letterH = a.letterH;
    s.angle = a.angle;
    s.q = a.q;
    s.fp = a.fp;
    s.letters = a.parsha.letters;
    s.lastGap = a.parsha.lastGap;
    s.sig = a.parsha.sig;
    return s;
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
std::string itemLine(const ItemResult& r, const std::vector<int>& saved, bool dryRun) {
    std::ostringstream s;
    s << r.src.path;
    if (r.name != r.src.name) s << " [" << r.name << "]";
    s << ": ";
    const ItemSummary& it = r.summary;
    if (it.dup)
        s << "duplicate of " << *it.dup << ", not saved";
    else if (!it.found)
        s << "text not found";
    else if (r.type == "scroll")
        s << saved.size() << (saved.size() == 1 ? " column" : " columns");
    else
        s << "text block";
    std::vector<int> counts;
    for (int ci : saved)
        if (auto l = it.cols[static_cast<size_t>(ci)].lines;
            l && std::find(counts.begin(), counts.end(), *l) == counts.end())
            counts.push_back(*l);
    for (size_t i = 0; i < counts.size(); ++i) s << (i ? "/" : ", ") << counts[i];
    if (!counts.empty()) s << " lines";
    char turn[48];
    std::snprintf(turn, sizeof turn, ", %+.1f°", r.an->angle);
    s << turn;
    if (r.an->q) s << " ↻" << r.an->q * 90 << "°";
    if (it.flag) s << " ⚠";
    if (dryRun) s << " (dry run)";
    for (size_t i = 0; i < r.outputs.size(); ++i) s << (i ? ", " : " → ") << r.outputs[i];
    return s.str();
}

// Renders and stores the columns the item would save (a duplicate is known only later, so it is rendered
// too).
void renderItem(ItemResult& r, Rgba photo, const CropOptions& o, const DocSettings& st, CropStore& store) {
    const std::vector<int> cols = savedCols(r.summary, st);
    if (cols.empty()) return;
    // The turned photo replaces the photo, so at most two full-size pictures are held at once.
    const Analysis& a = *r.an;
    Rgba rot = a.totAng() == 0 ? std::move(photo) : getRot(photo, a);
    photo = Rgba();
    const RenderSettings rs = renderSettings(r.src, o);
    for (int ci : cols) r.crops.emplace_back(ci, store.put(encodeAs(colImage(rot, a, ci, rs), o.fmt)));
}

}  // namespace

std::vector<ItemResult> analyseInput(const BatchInput& in, int seq, const CropOptions& o, CropStore* store) {
    ItemResult r;
    r.src = in;
    r.name = in.name;
    r.type = o.type;
    try {
        Rgba photo;
        try {
            photo = decodeFile(in.path);
        } catch (const DecodeError& e) {
            r.error = std::string("could not open: ") + e.what();
            r.summary = summaryOf(r, seq);
            return {std::move(r)};
        }
        const auto t0 = Clock::now();
        r.an = analysePhoto(photo, analysisSettings(in, o));
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        r.summary = summaryOf(r, seq);
        if (store) renderItem(r, std::move(photo), o, docSettings(o), *store);
        // Neither is reported or needed for naming; a long list should not hold them.
        r.an->mask.reset();
        r.an->thumbnail = Rgba();
    } catch (const std::bad_alloc&) {
        r.error = "processing error: out of memory";
    } catch (const std::exception& e) {
        r.error = std::string("processing error: ") + e.what();
    }
    if (r.error) {
        r.an.reset();
        r.crops.clear();
        r.summary = summaryOf(r, seq);
    }
    return {std::move(r)};
}

json::Value itemJson(const ItemResult& r) {
    json::Object o;
    auto put = [&](const char* k, json::Value v) { o.emplace_back(k, std::move(v)); };
    const Analysis* a = r.an ? &*r.an : nullptr;
    const ItemSummary& s = r.summary;
    auto num = [&](auto f) { return a ? json::Value(f(*a)) : json::Value(); };
    put("file", r.src.path);
    put("name", r.name);
    put("part", orNull(r.part));
    put("parts", orNull(r.parts));
    put("offX", orNull(r.offX));
    put("offY", orNull(r.offY));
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
    put("col", a ? orNull(s.col) : json::Value());
    put("ncols", num([](const Analysis& x) { return x.ncols(); }));
    json::Value cols;
    if (a) {
        cols = json::Array{};
        for (const Column& c : s.cols) cols.push(columnJson(c));
    }
    put("cols", cols);
    put("parsha",
        s.parsha ? json::Value(json::Object{{"k", std::string(1, s.parsha->k)}, {"sure", s.parsha->sure}})
                 : json::Value());
    put("letters", a ? orNull(s.letters) : json::Value());
    put("lastGap", a ? orNull(s.lastGap) : json::Value());
    put("dup", orNull(s.dup));
    put("flag", a ? json::Value(s.flag) : json::Value());
    json::Array outs;
    for (const std::string& p : r.outputs) outs.push_back(p);
    put("outputs", outs);
    put("error", orNull(r.error));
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
    const DocSettings st = docSettings(o);
    CropStore store;

    // 1. Every input analysed (and its crops rendered) by the workers, in any order.
    std::vector<std::vector<ItemResult>> perInput(n);
    {
        const size_t jobs = std::min<size_t>(static_cast<size_t>(std::max(1, o.jobs)), n);
        std::atomic<size_t> next{0};
        std::mutex m;
        std::condition_variable cv;
        size_t finished = 0;
        auto worker = [&] {
            for (size_t i; (i = next++) < n;) {
                auto items = analyseInput(inputs[i], static_cast<int>(i) + 1, o, o.dryRun ? nullptr : &store);
                std::lock_guard lock(m);
                perInput[i] = std::move(items);
                ++finished;
                cv.notify_all();
            }
        };
        std::vector<std::jthread> pool;
        for (size_t k = 0; k < jobs; ++k) pool.emplace_back(worker);
        std::unique_lock lock(m);
        for (size_t shown = 0; shown < n;) {
            cv.wait(lock, [&] { return finished > shown; });
            shown = finished;
            if (progress) err << "\r\033[K[" << shown << "/" << n << "] analysed" << std::flush;
        }
    }
    if (progress) err << "\r\033[K" << std::flush;

    // 2. The list of items, checked as a whole (and, for tefillin, put into parsha order first).
    std::vector<ItemResult> items;
    for (auto& v : perInput)
        for (auto& r : v) items.push_back(std::move(r));
    std::vector<ItemSummary> sums;
    for (const ItemResult& r : items) sums.push_back(r.summary);
    if (o.type == "tefillin") {
        const SortResult sorted = sortParshiyot(sums, st);
        if (sorted.sorted) {
            applySort(sums, sorted);
            std::vector<ItemResult> reordered;
            for (int i : sorted.order) reordered.push_back(std::move(items[static_cast<size_t>(i)]));
            items = std::move(reordered);
        }
    }
    const CheckResult checks = checkAll(sums, st);
    applyChecks(sums, checks);
    for (size_t i = 0; i < items.size(); ++i) items[i].summary = std::move(sums[i]);

    // 3. Names, saving and reports, one item after the other in list order.
    NameSettings names;
    names.naming = o.naming;
    names.seqStart = o.start;
    names.fmt = o.fmt;
    int64_t numbersBefore = 0;
    int failed = 0, written = 0, dups = 0;
    std::vector<std::string> flagged;
    for (ItemResult& r : items) {
        const std::vector<int> saved = savedCols(r.summary, st);
        if (!r.error && !o.dryRun && !saved.empty()) {
            const auto entries = fileNames(r.name, saved, numbersBefore, names, std::nullopt);
            try {
                const std::string folder = saveTarget(r.src.dir, o.outDir);
                makeDirs(folder);
                for (const FileName& e : entries) {
                    auto c = std::find_if(r.crops.begin(), r.crops.end(),
                                          [&](const auto& p) { return p.first == e.ci; });
                    if (c == r.crops.end())
                        throw std::runtime_error("column " + std::to_string(e.ci) + " was not rendered");
                    r.outputs.push_back(saveFile(folder, e.name, store.take(c->second), nullptr));
                    ++written;
                }
            } catch (const std::exception& e) {
                r.error = std::string("could not save: ") + e.what();
            }
        }
        for (auto& c : r.crops) store.drop(c.second);
        r.crops.clear();
        numbersBefore += static_cast<int64_t>(saved.size());
        dups += r.summary.dup ? 1 : 0;
        if (r.error) {
            ++failed;
            err << "velumo-crop: " << r.src.path << ": " << *r.error << "\n";
        }
        if (r.summary.flag) {
            std::string warns;
            for (const Column& c : r.summary.cols)
                for (const std::string& w : c.warns) warns += (warns.empty() ? "" : "; ") + w;
            if (r.summary.dup)
                warns += (warns.empty() ? "duplicate of " : "; duplicate of ") + *r.summary.dup;
            flagged.push_back(r.name + (warns.empty() ? "" : ": " + warns));
        }
        if (o.json)
            out << json::dump(itemJson(r)) << "\n";
        else if (!r.error)
            out << itemLine(r, saved, o.dryRun) << "\n";
        out.flush();
    }

    // 4. The summary.
    err << "velumo-crop: " << items.size() - static_cast<size_t>(failed) << " of " << items.size()
        << " items processed; ";
    if (o.dryRun)
        err << "dry run, nothing written";
    else
        err << written << (written == 1 ? " file" : " files") << " saved"
            << (!o.outDir.empty() && written ? " to " + o.outDir : "");
    if (dups) err << "; " << dups << (dups == 1 ? " duplicate" : " duplicates") << " not saved";
    if (!flagged.empty()) err << "; " << flagged.size() << " flagged";
    if (failed) err << "; " << failed << " failed";
    err << "\n";
    for (const std::string& f : flagged) err << "  ⚠ " << f << "\n";
    return failed ? 1 : 0;
}

}  // namespace velumo
