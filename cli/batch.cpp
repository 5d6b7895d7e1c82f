// The batch flow: items analysed and rendered in parallel, then checked, named, saved and reported in list
// order.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <istream>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <thread>

#include "catalogue.h"
#include "decode.h"
#include "document/checks.h"
#include "document/order.h"
#include "document/parsha.h"
#include "document/parts.h"
#include "encode.h"
#include "export/folders.h"
#include "export/names.h"
#include "listing.h"
#include "page/analyse.h"
#include "page/render.h"
#include "saving.h"

namespace velumo {

// A directory contributes every entry listDir returns; any other argument, including a path that
// does not exist (is_directory reports into ec instead of throwing), becomes one item described by
// info. An argument given twice gives two items.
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

// Names are split at end ('\n' or '\0') and empty ones dropped, so blank lines and a trailing
// separator add nothing; nothing is trimmed, so a "\r" before '\n' stays in the name.
std::vector<std::string> readNames(std::istream& in, char end) {
    std::vector<std::string> names;
    for (std::string name; std::getline(in, name, end);)
        if (!name.empty()) names.push_back(std::move(name));
    return names;
}

namespace {

// Rounds to whole seconds, negatives to 0; e.g. 3725 s gives "1:02:05" and 125 s gives "2:05".
std::string hms(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

// E.g. done=3, total=10, seconds=6: rate 0.5, so "3/10 photos, 0.50 photos/s, 0:14 left"; a rate
// of 10 or more gets one decimal, and no time left is shown once done reaches total.
std::string progressText(size_t done, size_t total, double seconds) {
    std::string s = std::to_string(done) + "/" + std::to_string(total) + " photos";
    // Without a finished item or elapsed time there is no rate to divide by, so the count stands
    // alone.
    if (done == 0 || seconds <= 0) return s;
    const double rate = static_cast<double>(done) / seconds;
    char buf[32];
    std::snprintf(buf, sizeof buf, rate < 10 ? "%.2f" : "%.1f", rate);
    s += std::string(", ") + buf + " photos/s";
    if (done < total) s += ", " + hms(static_cast<double>(total - done) / rate) + " left";
    return s;
}

// ok is derived as items minus failed, so failed must not exceed items (both are unsigned).
std::string summaryLine(const BatchCounts& c) {
    return "velumo-crop: summary: items=" + std::to_string(c.items) +
           " ok=" + std::to_string(c.items - c.failed) + " failed=" + std::to_string(c.failed) +
           " flagged=" + std::to_string(c.flagged) + " duplicates=" + std::to_string(c.duplicates) +
           " files=" + std::to_string(c.files);
}

DocSettings docSettings(const std::string& type) {
    DocSettings st;
    st.docType = type;
    return st;
}

namespace {

using Clock = std::chrono::steady_clock;

// whiten comes from whitenFor here and in analysisSettings, so analysis and rendering use the same
// value.
RenderSettings renderSettings(bool whole, bool darkBg, const std::string& type, const CropOptions& o) {
    RenderSettings rs;
    rs.docType = type;
    rs.margin = o.margin;
    rs.dewarp = o.dewarp;
    rs.look = o.look;
    rs.whiten = whitenFor(o, type);
    rs.whole = whole;
    rs.darkBg = darkBg;
    return rs;
}

// The analysis settings of an item; block types get the parsha measuring hooks, which render like rs.
AnalysisSettings analysisSettings(bool whole, bool darkBg, const std::string& type, const CropOptions& o) {
    AnalysisSettings st;
    st.docType = type;
    st.whole = whole;
    st.whiten = whitenFor(o, type);
    st.margin = o.margin;
    // Scrolls get no parsha hooks; other types measure with the same render settings their crops
    // will be rendered with.
    if (type != "scroll") setParshaHooks(st, renderSettings(whole, darkBg, type, o));
    return st;
}

// summaryOf replaces r.summary wholesale, so the placement fields that analyseInput set on
// r.summary before analysis are carried over first. Without an analysis (a failed item) only
// identity, part and error fields are filled and the rest keep their defaults.
ItemSummary summaryOf(const ItemResult& r, double seq) {
    ItemSummary s;
    // The part's place in its scan, set when it was cut out.
    s.partOf = r.summary.partOf;
    s.cx = r.summary.cx, s.cy = r.summary.cy, s.pw = r.summary.pw, s.ph = r.summary.ph;
    s.stem = r.summary.stem, s.ext = r.summary.ext;
    s.name = r.name;
    s.dir = r.src.dir;
    s.seq = seq;
    // 0 for an image that was not cut from a scan.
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
    s.skewUnsure = a.skewUnsure;
    s.q = a.q;
    s.turnDoubt = a.turnDoubt;
    s.fp = a.fp;
    s.letters = a.parsha.letters;
    s.lastGap = a.parsha.lastGap;
    s.sig = a.parsha.sig;
    return s;
}

json::Value boxJson(const FBox& b) {
    return json::Value{{"x0", b.x0}, {"y0", b.y0}, {"x1", b.x1}, {"y1", b.y1}};
}

// An empty optional becomes JSON null, so each key appears in every item whether or not it has a
// value.
template <class T>
json::Value orNull(const std::optional<T>& v) {
    return v ? json::Value(*v) : json::Value();
}

MessageParams paramsOf(const Warning& w) {
    MessageParams p;
    for (const auto& [name, n] : w.params) p.emplace(name, n);
    return p;
}

std::string warningText(const Warning& w, const Catalogue& cat) {
    return format(cat, w.code, paramsOf(w));
}

// "warns" keeps the texts alone for scripts that read them; "warnings" adds each one's code and numbers.
json::Value columnJson(const Column& c, const Catalogue& cat) {
    json::Value warns = json::Value::array();
    json::Value warnings = json::Value::array();
    for (const Warning& w : c.warns) {
        const std::string text = warningText(w, cat);
        json::Value params = json::Value::object();
        for (const auto& [name, n] : w.params) params[name] = n;
        warns.push_back(text);
        warnings.push_back(json::Value{{"code", w.code}, {"params", params}, {"text", text}});
    }
    // Absent optional parts (the automatic box, line count, pitch, warp) become null rather than
    // being left out.
    return json::Value{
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
        {"warnings", warnings},
        {"warp", c.warp ? json::Value{{"maxDev", c.warp->maxDev}} : json::Value()},
    };
}

// The line a person reads: what was found and where it went; the saved columns and their line counts as
// the checks answered them.
std::string itemLine(const ItemResult& r, const ItemCheck& check, bool dryRun) {
    std::ostringstream s;
    s << r.src.path;
    if (r.name != r.src.name) s << " [" << r.name << "]";
    s << ": ";
    const ItemSummary& it = r.summary;
    const std::vector<int>& saved = check.saved;
    // A duplicate is reported as such even if no text was found; the column count is that of the
    // columns the checks chose to save.
    if (it.dup)
        s << "duplicate of " << *it.dup << ", not saved";
    else if (!it.found)
        s << "text not found";
    else if (r.type == "scroll")
        s << saved.size() << (saved.size() == 1 ? " column" : " columns");
    else
        s << "text block";
    const std::vector<int>& counts = check.lines;
    // E.g. counts {42, 41} append ", 42/41 lines".
    for (size_t i = 0; i < counts.size(); ++i) s << (i ? "/" : ", ") << counts[i];
    if (!counts.empty()) s << " lines";
    char turn[48];
    // r.an is dereferenced here; runBatch calls itemLine only for items without an error, and
    // every error-free item has an analysis, since each path that leaves r.an empty also sets
    // r.error.
    std::snprintf(turn, sizeof turn, ", %+.1f°", r.an->angle);
    s << turn;
    // q counts quarter turns, so q=1 appears as " ↻90°".
    if (r.an->q) s << " ↻" << r.an->q * 90 << "°";
    if (it.flag) s << " ⚠";
    if (dryRun) s << " (dry run)";
    for (size_t i = 0; i < r.outputs.size(); ++i) s << (i ? ", " : " → ") << r.outputs[i];
    return s.str();
}

// Renders and stores the columns the item would save (a duplicate is known only later, so it is rendered
// too). Each column turns only its own rectangle of the photo: the whole photo is never turned.
void renderItem(ItemResult& r, const Rgba& photo, const RenderSettings& rs, const std::string& fmt,
                CropStore& store) {
    // Each saved column is rendered from the untouched photo, encoded in fmt and put in the store;
    // r.crops keeps (column index, store key) pairs that runBatch later saves from or drops.
    for (int ci : savedCols(r.summary, docSettings(r.type)))
        r.crops.emplace_back(ci, store.put(encodeAs(colImageOfPhoto(photo, *r.an, ci, rs), fmt)));
}

// Analyses one image (a photo or a parchment cut from it) into r, renders its crops; never throws.
void analyseOne(ItemResult& r, Rgba img, const AnalysisSettings& st, const RenderSettings& rs, double seq,
                const CropOptions& o, CropStore* store) {
    try {
        // The recorded seconds cover analysePhoto only, not rendering.
        const auto t0 = Clock::now();
        r.an = analysePhoto(img, st);
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        r.summary = summaryOf(r, seq);
        if (store) renderItem(r, img, rs, o.fmt, *store);
        // Neither is reported or needed for naming; a long list should not hold them.
        r.an->mask.reset();
        r.an->thumbnail = Rgba();
    } catch (const std::bad_alloc&) {
        r.error = "processing error: out of memory";
    } catch (const std::exception& e) {
        r.error = std::string("processing error: ") + e.what();
    }
    // On any error, crops already stored are dropped so the store keeps nothing for a failed item,
    // and the summary is rebuilt without an analysis.
    if (r.error) {
        r.an.reset();
        if (store)
            for (auto& c : r.crops) store->drop(c.second);
        r.crops.clear();
        r.summary = summaryOf(r, seq);
    }
}

// Marks the item as failed and builds its summary, which then has no analysis fields.
ItemResult failed(ItemResult r, std::string error, double seq) {
    r.error = std::move(error);
    r.summary = summaryOf(r, seq);
    return r;
}

}  // namespace

// Decode failures are skipped before anything is pushed, so they do not count toward
// kMaxTypeProbes; an analysis failure counts as a probe without a line count. If typeOfBatch is
// never called (no input decodes), the result is "scroll".
std::string detectType(const std::vector<BatchInput>& inputs, const CropOptions& o) {
    constexpr const char* kRemembered = "scroll";
    // Each probe: the first parchment analysed as a mezuza, its first column's line count; the first
    // images are probed until enough of them agree, so that one doubtful image cannot type the batch.
    std::vector<std::optional<int>> lines;
    BatchType judged{kRemembered, false};
    for (const BatchInput& in : inputs) {
        if (judged.decided || static_cast<int>(lines.size()) >= kMaxTypeProbes) break;
        Rgba photo;
        try {
            photo = decodeFile(in.path);
        } catch (const DecodeError&) {
            continue;  // reported with its item; the next image can still tell the type
        }
        try {
            AnalysisSettings st = analysisSettings(in.scan, false, "mezuza", o);
            std::optional<Analysis> a;
            // Only the first parchment of a scan is probed, analysed as a part rather than a whole
            // sheet.
            if (auto parts = scanParts(photo, in.name, 1)) {
                const ScanPart& p = parts->front();
                st.whole = false;
                placeInScan(st, p);
                a = analysePhoto(p.image, st);
            } else {
                a = analysePhoto(photo, st);
            }
            lines.push_back(a->cols.empty() ? std::nullopt : a->cols.front().lines);
        } catch (const std::exception&) {
            lines.push_back(std::nullopt);  // an image that fails to analyse gives no count
        }
        judged = typeOfBatch(lines, kRemembered);
    }
    return judged.type;
}

// Returns one item for a plain image and one per parchment when a block type's scan splits; a
// decode failure or a failing scanParts gives one failed item instead. seq numbers the input from
// 1.
std::vector<ItemResult> analyseInput(const BatchInput& in, int seq, const std::string& type,
                                     const CropOptions& o, CropStore* store) {
    ItemResult base;
    base.src = in;
    base.name = in.name;
    base.type = type;
    Rgba photo;
    try {
        photo = decodeFile(in.path);
    } catch (const DecodeError& e) {
        return {failed(std::move(base), std::string("could not open: ") + e.what(), seq)};
    } catch (const std::bad_alloc&) {
        return {failed(std::move(base), "could not open: out of memory", seq)};
    }

    std::optional<std::vector<ScanPart>> parts;
    // Only block types are tried for splitting; scanParts giving no parts means the whole image is
    // one item.
    if (isBlkType(type)) {
        try {
            parts = scanParts(photo, in.name, seq);
        } catch (const std::exception& e) {
            return {failed(std::move(base), std::string("processing error: ") + e.what(), seq)};
        }
    }
    if (!parts) {
        ItemResult r = std::move(base);
        analyseOne(r, std::move(photo), analysisSettings(in.scan, false, type, o),
                   renderSettings(in.scan, false, type, o), seq, o, store);
        return {std::move(r)};
    }

    // A scan of several parchments: each is an item of its own (never a whole-sheet scan).
    photo = Rgba();
    std::vector<ItemResult> out;
    for (ScanPart& p : *parts) {
        // Each part copies base (source, type) and gets its placement in the summary before
        // analyseOne, whose summaryOf keeps those fields.
        ItemResult r = base;
        r.name = p.name;
        r.part = p.part, r.parts = p.parts, r.offX = p.offX, r.offY = p.offY;
        ItemSummary& s = r.summary;
        s.partOf = p.partOf;
        s.cx = p.cx, s.cy = p.cy, s.pw = p.pw, s.ph = p.ph;
        s.stem = p.stem, s.ext = p.ext;
        AnalysisSettings st = analysisSettings(false, p.darkBg, type, o);
        placeInScan(st, p);
        analyseOne(r, std::move(p.image), st, renderSettings(false, p.darkBg, type, o), p.seq, o, store);
        out.push_back(std::move(r));
    }
    std::vector<ItemSummary> sums;
    for (const ItemResult& r : out) sums.push_back(r.summary);
    // When orderParts gives an order, items are moved to it and take its names, part numbers and
    // seq; otherwise they stay in the order scanParts returned.
    if (auto places = orderParts(sums)) {
        std::vector<ItemResult> ordered;
        for (const PartPlace& pl : *places) {
            ItemResult r = std::move(out[static_cast<size_t>(pl.index)]);
            r.name = r.summary.name = pl.name;
            r.part = r.summary.part = pl.part;
            r.summary.seq = pl.seq;
            ordered.push_back(std::move(r));
        }
        out = std::move(ordered);
    }
    return out;
}

// Every key is written for every item; fields that need an analysis are null when the item has
// none.
json::Value itemJson(const ItemResult& r, const Catalogue& cat) {
    json::Value o = json::Value::object();
    auto put = [&](const char* k, json::Value v) { o[k] = std::move(v); };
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
    // Taken from the summary, but null without an analysis even if the summary holds a value.
    put("col", a ? orNull(s.col) : json::Value());
    put("ncols", num([](const Analysis& x) { return x.ncols(); }));
    json::Value cols;
    if (a) {
        cols = json::Value::array();
        for (const Column& c : s.cols) cols.push_back(columnJson(c, cat));
    }
    put("cols", cols);
    put("parsha",
        s.parsha ? json::Value{{"k", std::string(1, s.parsha->k)}, {"sure", s.parsha->sure}} : json::Value());
    put("letters", a ? orNull(s.letters) : json::Value());
    put("lastGap", a ? orNull(s.lastGap) : json::Value());
    put("dup", orNull(s.dup));
    put("flag", a ? json::Value(s.flag) : json::Value());
    json::Value outs = json::Value::array();
    for (const std::string& p : r.outputs) outs.push_back(p);
    put("outputs", outs);
    put("error", orNull(r.error));
    // Rounded to milliseconds, e.g. 1.23456 becomes 1.235.
    put("seconds", a ? json::Value(std::round(r.seconds * 1000) / 1000) : json::Value());
    return o;
}

namespace {

// Where one item's files go and how its running numbers start.
struct SavePlan {
    std::string folder;
    // Files written by earlier items under the same numbering, so this item's numbers follow
    // theirs.
    int64_t numbersBefore = 0;
    // The first running number of the numbering this item belongs to.
    int64_t seqStart = 1;
};

// Destinations of the whole list: the DUK folder or --out for every item, else "crop" beside each
// photo; tefillin pairs each in a numbered subfolder with numbers from 001.
struct Destinations {
    std::vector<SavePlan> plans;  // one per item
    std::string common;           // the folder every file goes to; '' when beside each photo
    // Number of tefillin pairs, each in its own subfolder starting at firstSub; 0 when items are
    // not grouped.
    int groups = 0;
    int64_t firstSub = 0;
};

// The common folder is the DUK folder when --duk is given, else --out; an empty result (no --out,
// or no DUK save folder) puts files beside each photo.
Destinations plan(const std::vector<ItemResult>& items, const std::string& type, const CropOptions& o) {
    const DocSettings st = docSettings(type);
    Destinations d;
    d.plans.resize(items.size());
    if (!o.duk.empty()) {
        SaveChoice c;
        c.duk = true;
        c.dukMode = o.dukLast ? "last" : "new";
        c.base = dukBase(o.duk, type);
        const DukInfo info = goDukInfo(c.base, std::string(dukFolder(type)->prefix));
        c.record = DukRecord{info.next, info.last};
        d.common = dukSaveDir(c).value_or("");
    } else {
        d.common = o.outDir;
    }
    // The save list: analysed, without error, not a duplicate.
    std::vector<int> list;
    // Positions in this list, not in items, are what tefGroups returns; list[k] maps them back.
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].error && !items[i].summary.dup) list.push_back(static_cast<int>(i));
    const std::string firstDir = list.empty() ? "" : items[static_cast<size_t>(list.front())].src.dir;

    std::vector<GroupEntry> entries;
    for (int i : list) {
        const ItemSummary& s = items[static_cast<size_t>(i)].summary;
        entries.push_back(
            {s.tefKind.value_or(tefKindOf(s)), s.parsha ? std::optional<char>(s.parsha->k) : std::nullopt});
    }
    // Grouped items each get their pair's subfolder, numbering from 1 with numbersBefore counted
    // within the pair only.
    if (auto groups = tefGroups(entries, type, true)) {
        const std::string base = groupBase(d.common, "", firstDir);
        d.common = base;
        d.groups = static_cast<int>(groups->size());
        d.firstSub = goNextSub(base);
        for (int g = 0; g < d.groups; ++g) {
            int64_t before = 0;
            for (int k : (*groups)[static_cast<size_t>(g)]) {
                const int i = list[static_cast<size_t>(k)];
                d.plans[static_cast<size_t>(i)] = {groupFolder(base, d.firstSub, g), before, 1};
                before += static_cast<int64_t>(savedCols(items[static_cast<size_t>(i)].summary, st).size());
            }
        }
        return d;
    }
    // Running numbers continue after the numbered files already in the target folder.
    const std::string target = !d.common.empty() ? d.common : saveTarget(firstDir, "");
    // --start wins; otherwise "seq" naming continues after the target's numbered files, and any
    // other naming starts at 1.
    const int64_t start = o.start ? *o.start : (o.naming == "seq" ? goNextNum(target) : 1);
    int64_t before = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // Every item gets a plan; before adds each item's saved columns in list order, e.g. items
        // saving 2, 1 and 2 columns get 0, 2 and 3.
        d.plans[i] = {d.common.empty() ? saveTarget(items[i].src.dir, "") : d.common, before, start};
        before += static_cast<int64_t>(savedCols(items[i].summary, st).size());
    }
    return d;
}

}  // namespace

// Returns 1 when no input is found or any item fails, else 0; items go to out, progress, errors
// and the summary to err.
int runBatch(const CropOptions& o, std::istream& in, std::ostream& out, std::ostream& err, bool progress) {
    const Catalogue cat = catalogueFor(o.lang.value_or(Language::en));
    // The checks, duplicates and running numbers work on the whole list, so every name is read first.
    std::vector<std::string> args;
    for (const std::string& a : o.inputs) {
        if (a != "-") {
            args.push_back(a);
            continue;
        }
        // "-" reads names from in, separated by NUL with nulNames, else by newline.
        std::vector<std::string> more = readNames(in, o.nulNames ? '\0' : '\n');
        args.insert(args.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    const std::vector<BatchInput> inputs = collectInputs(args);
    const size_t n = inputs.size();
    if (n == 0) {
        // summaryLine({}) prints all counts as zero.
        err << "velumo-crop: no image files found\n" << summaryLine({}) << "\n";
        return 1;
    }
    std::string type = o.type;
    if (type == "auto") {
        // "\r\033[K" returns to the start of the terminal line and clears it, so the progress text
        // overwrites itself.
        if (progress) err << "\r\033[Kdetecting the document type…" << std::flush;
        type = detectType(inputs, o);
        if (progress) err << "\r\033[K";
        if (!o.quiet) err << "velumo-crop: document type " << type << " (detected)\n";
    }
    const DocSettings st = docSettings(type);
    CropStore store;

    // 1. Every input analysed (and its crops rendered) by the workers, in any order.
    std::vector<std::vector<ItemResult>> perInput(n);
    {
        // At least one worker and never more than inputs; e.g. --jobs 8 with 3 inputs starts 3
        // threads.
        const size_t jobs = std::min<size_t>(static_cast<size_t>(std::max(1, o.jobs)), n);
        std::atomic<size_t> next{0};
        std::mutex m;
        std::condition_variable cv;
        size_t finished = 0;
        auto worker = [&] {
            // The atomic counter hands each index to exactly one worker; results are stored by
            // index, so the list keeps input order whatever order items finish in.
            for (size_t i; (i = next++) < n;) {
                auto items =
                    analyseInput(inputs[i], static_cast<int>(i) + 1, type, o, o.dryRun ? nullptr : &store);
                // The mutex guards perInput and finished; notify_all wakes the main thread to
                // update the progress.
                std::lock_guard lock(m);
                perInput[i] = std::move(items);
                ++finished;
                cv.notify_all();
            }
        };
        const auto t0 = Clock::now();
        std::vector<std::jthread> pool;
        for (size_t k = 0; k < jobs; ++k) pool.emplace_back(worker);
        // The main thread may see several items finish at once and then jumps shown to finished;
        // it leaves the loop when all n are done. lock is declared after pool, so at the end of
        // the block it is released before the jthreads are joined.
        std::unique_lock lock(m);
        if (progress) err << "\r\033[Kvelumo-crop: " << progressText(0, n, 0) << std::flush;
        for (size_t shown = 0; shown < n;) {
            cv.wait(lock, [&] { return finished > shown; });
            shown = finished;
            if (progress) {
                const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
                err << "\r\033[Kvelumo-crop: " << progressText(shown, n, secs) << std::flush;
            }
        }
    }
    if (progress) err << "\r\033[K" << std::flush;

    // 2. The list of items, checked as a whole (and, for tefillin, put into parsha order first).
    std::vector<ItemResult> items;
    // Flattened in input order, with the parts of one scan kept together.
    for (auto& v : perInput)
        for (auto& r : v) items.push_back(std::move(r));
    std::vector<ItemSummary> sums;
    for (const ItemResult& r : items) sums.push_back(r.summary);
    int sets = 0;
    if (type == "tefillin") {
        // For tefillin, sorted.order lists old indices in parsha order; items are moved to match,
        // and applySort reorders sums the same way so indices keep matching.
        const SortResult sorted = sortParshiyot(sums, st);
        if (sorted.sorted) {
            applySort(sums, sorted);
            std::vector<ItemResult> reordered;
            for (int i : sorted.order) reordered.push_back(std::move(items[static_cast<size_t>(i)]));
            items = std::move(reordered);
            sets = sorted.sets;
        }
    }
    // The checks judge the whole list; checks.items[i] belongs to items[i].
    const CheckResult checks = checkAll(sums, st);
    applyChecks(sums, checks);
    // The checked summaries (duplicates, flags) go back into the items, which plan reads next.
    for (size_t i = 0; i < items.size(); ++i) items[i].summary = std::move(sums[i]);

    // 3. Names, saving and reports, one item after the other in list order.
    const Destinations dest = plan(items, type, o);
    NameSettings names;
    names.naming = o.naming;
    names.fmt = o.fmt;
    int failed = 0, written = 0, dups = 0;
    std::vector<std::string> flagged;
    for (size_t i = 0; i < items.size(); ++i) {
        ItemResult& r = items[i];
        const SavePlan& p = dest.plans[i];
        const ItemCheck& check = checks.items[i];
        const std::vector<int>& saved = check.saved;
        // Only error-free items in a real run with saved columns write files; each file name's
        // column is looked up among the item's rendered crops.
        if (!r.error && !o.dryRun && !saved.empty()) {
            names.seqStart = p.seqStart;
            const auto entries = fileNames(r.name, saved, p.numbersBefore, names, std::nullopt);
            try {
                makeDirs(p.folder);
                for (const FileName& e : entries) {
                    auto c = std::find_if(r.crops.begin(), r.crops.end(),
                                          [&](const auto& cr) { return cr.first == e.ci; });
                    if (c == r.crops.end())
                        throw std::runtime_error("column " + std::to_string(e.ci) + " was not rendered");
                    r.outputs.push_back(saveFile(p.folder, e.name, store.take(c->second), nullptr));
                    ++written;
                }
            } catch (const std::exception& e) {
                // A save failure makes the item failed, though files written before it stay
                // written and counted.
                r.error = std::string("could not save: ") + e.what();
            }
        }
        // Every crop of the item is released whether saved or not, so the store holds no more than
        // the items not yet reached.
        for (auto& c : r.crops) store.drop(c.second);
        r.crops.clear();
        dups += r.summary.dup ? 1 : 0;
        if (r.error) {
            ++failed;
            err << "velumo-crop: " << r.src.path << (r.name != r.src.name ? " [" + r.name + "]" : "") << ": "
                << *r.error << "\n";
        }
        // Warnings of the saved columns only, each text once.
        if (r.summary.flag && !r.error) {
            // The warnings of the saved columns, each once.
            std::vector<std::string> seen;
            std::string warns;
            for (int ci : saved)
                for (const Warning& w : r.summary.cols[static_cast<size_t>(ci)].warns)
                    if (std::string t = warningText(w, cat);
                        std::find(seen.begin(), seen.end(), t) == seen.end()) {
                        warns += (warns.empty() ? "" : "; ") + t;
                        seen.push_back(std::move(t));
                    }
            flagged.push_back(r.name + (warns.empty() ? "" : ": " + warns));
        }
        // JSON gives a line for every item, failed ones included; the text form gives lines only
        // for items without error. Flushing per item lets a reader follow along.
        if (o.json)
            out << json::dump(itemJson(r, cat)) << "\n";
        else if (!r.error)
            out << itemLine(r, check, o.dryRun) << "\n";
        out.flush();
    }

    // 4. The summary.
    err << "velumo-crop: " << items.size() - static_cast<size_t>(failed) << " of " << items.size()
        << " items processed; ";
    if (o.dryRun)
        err << "dry run, nothing written";
    else
        err << written << (written == 1 ? " file" : " files") << " saved"
            << (!dest.common.empty() && written ? " to " + dest.common : "");
    // Reports the subfolder numbers from firstSub to firstSub + groups - 1.
    if (dest.groups) {
        err << " · tefillin pairs: " << dest.groups << ", subfolders " << pad3(dest.firstSub) << "–"
            << pad3(dest.firstSub + dest.groups - 1);
    }
    if (sets) err << "; " << sets << (sets == 1 ? " tefillin set" : " tefillin sets");
    if (dups) err << "; " << dups << (dups == 1 ? " duplicate" : " duplicates") << " not saved";
    if (!flagged.empty()) err << "; " << flagged.size() << " flagged";
    if (failed) err << "; " << failed << " failed";
    err << "\n";
    for (const std::string& f : flagged) err << "  ⚠ " << f << "\n";
    // The one machine-readable summary, always the last line on err.
    err << summaryLine({items.size(), static_cast<size_t>(failed), flagged.size(), static_cast<size_t>(dups),
                        static_cast<size_t>(written)})
        << "\n";
    return failed ? 1 : 0;
}

}  // namespace velumo
