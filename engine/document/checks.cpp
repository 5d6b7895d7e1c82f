// Column checks: saved columns, column warnings, duplicates and flagged items.
#include "document/checks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "document/parsha.h"

namespace velumo {

namespace {

constexpr int kSmallLetterPx = 15;  // frame pixels: smaller letters are hard to check
constexpr double kMaxScrollSkewDeg = 3.0;
constexpr double kMaxWidthDeviation = 0.2;  // share of the median width
constexpr size_t kMinWidthSamples = 2;      // measured columns of one photo
// Counted parts of one scan that must agree on a line count before it is expected of the others.
constexpr int kMinAgreeingParts = 2;

bool checkable(const ItemSummary& it) {
    return it.ready && !it.error && !it.cols.empty();
}

std::vector<int> savedColsOf(const ItemSummary& item, bool dup, const DocSettings& st) {
    // Without text the one column is the whole frame: nothing worth saving.
    if (!item.ready || item.error || item.cols.empty() || dup || !item.found) return {};
    std::vector<int> out;
    if (isBlkType(st.docType) || !st.allCols) {
        const int c = item.col.value_or(0);
        if (c >= 0 && c < static_cast<int>(item.cols.size())) out.push_back(c);
        return out;
    }
    for (int i = 0; i < static_cast<int>(item.cols.size()); ++i)
        if (!item.cols[static_cast<size_t>(i)].exclude) out.push_back(i);
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        return item.cols[static_cast<size_t>(a)].box.x0 > item.cols[static_cast<size_t>(b)].box.x0;
    });
    return out;
}

bool hasPitch(const Column& c) {
    return c.pitch && *c.pitch > 0;
}

// Upper median width of the photo's own measured columns (frame pixels), 0 with too few: columns of
// different photos differ by the photos' scale and framing, not by a fault of the column.
double photoMedianWidth(const ItemSummary& it) {
    std::vector<double> widths;
    for (const auto& c : it.cols)
        if (!c.partial && hasPitch(c)) widths.push_back(c.box.x1 - c.box.x0);
    if (widths.size() < kMinWidthSamples) return 0;
    std::sort(widths.begin(), widths.end());
    return widths[widths.size() / 2];
}

// Where no line count is expected (tefillin by default), the parts of one scan are the strips of one
// tefillin and share their line count: the count most of a scan's parts agree on (the smaller on a tie:
// a shadow, stain or crowns add a false line far more often than a strip's line goes unseen).
// Per item, the count expected of it; 0 where nothing is expected.
std::vector<int> scanLineCounts(std::span<const ItemSummary> items) {
    const auto countOf = [](const ItemSummary& it) -> std::optional<int> {
        const int c = it.col.value_or(0);
        if (!checkable(it) || !it.found || it.partOf.empty() || c < 0 ||
            c >= static_cast<int>(it.cols.size()))
            return std::nullopt;
        return it.cols[static_cast<size_t>(c)].lines;
    };
    std::map<std::string, std::map<int, int>> votes;  // scan → line count → parts
    for (const ItemSummary& it : items)
        if (const auto n = countOf(it)) ++votes[it.partOf][*n];
    std::vector<int> out(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!countOf(items[i])) continue;
        const auto& v = votes[items[i].partOf];
        if (v.size() < 2) continue;  // all parts agree
        int best = 0, most = 0;
        for (const auto& [n, k] : v)  // ascending counts: a tie keeps the smaller
            if (k > most) {
                best = n;
                most = k;
            }
        if (most >= kMinAgreeingParts) out[i] = best;
    }
    return out;
}

}  // namespace

namespace warn {

Warning lineCount(int lines, int expected) {
    return {"warn.line_count", {{"lines", lines}, {"expected", expected}}};
}

Warning smallLetters(int letterH) {
    return {"warn.small_letters", {{"px", letterH}}};
}

Warning skew(double angle) {
    return {"warn.skew", {{"deg", std::round(angle * 10) / 10}}};
}

Warning width(double deviation) {
    const double pct = std::floor(std::abs(deviation) * 100 + 0.5);
    return {deviation > 0 ? "warn.width_wider" : "warn.width_narrower", {{"pct", pct}}};
}

}  // namespace warn

int expLines(const DocSettings& st) {
    if (st.docType == "mezuza") return st.exp.mezuza;
    if (st.docType == "tefillin") return st.exp.tefillin;
    return st.exp.scroll;
}

std::vector<int> savedCols(const ItemSummary& item, const DocSettings& st) {
    return savedColsOf(item, item.dup.has_value(), st);
}

std::vector<int> savedLineCounts(const ItemSummary& item, std::span<const int> saved) {
    std::vector<int> counts;
    for (int ci : saved) {
        if (ci < 0 || static_cast<size_t>(ci) >= item.cols.size()) continue;
        const auto& l = item.cols[static_cast<size_t>(ci)].lines;
        if (l && std::find(counts.begin(), counts.end(), *l) == counts.end()) counts.push_back(*l);
    }
    return counts;
}

std::vector<Warning> colWarnings(const ItemSummary& item, const Column& c, double medianWidth,
                                 const DocSettings& st) {
    if (!item.found) return {Warning{warn::kTextNotFound, {}}};
    std::vector<Warning> w;
    if (c.strip)
        w.push_back({warn::kStrip, {}});
    else if (c.partial)
        w.push_back({warn::kPartial, {}});
    if (c.stripNear) w.push_back({warn::kStripNear, {}});
    const int e = expLines(st);
    if (e > 0 && c.lines && *c.lines != e) w.push_back(warn::lineCount(*c.lines, e));
    if (e > 0 && !c.lines) w.push_back({warn::kNoLineCount, {}});
    if (c.cut) w.push_back({warn::kCut, {}});
    if (item.turnDoubt) w.push_back({warn::kUnsureTurn, {}});
    if (item.letterH != 0 && item.letterH < kSmallLetterPx) w.push_back(warn::smallLetters(item.letterH));
    const bool scroll = st.docType == "scroll";
    if (scroll && item.angle && std::abs(*item.angle) > kMaxScrollSkewDeg)
        w.push_back(warn::skew(*item.angle));
    // The straightening found no clear angle: the crop may be tilted or turned wrong.
    if (item.skewUnsure) w.push_back({warn::kSkewUnsure, {}});
    if (medianWidth > 0 && !c.partial && scroll && hasPitch(c)) {
        const double d = (c.box.x1 - c.box.x0 - medianWidth) / medianWidth;
        if (std::abs(d) > kMaxWidthDeviation) w.push_back(warn::width(d));
    }
    return w;
}

CheckResult checkAll(std::span<const ItemSummary> items, const DocSettings& st) {
    CheckResult r;
    r.items.resize(items.size());
    std::map<std::string, std::string> seen;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& fp = items[i].fp;
        if (fp.empty()) continue;
        if (auto f = seen.find(fp); f != seen.end())
            r.items[i].dup = f->second;
        else
            seen.emplace(fp, items[i].name);
    }

    const bool tefillin = st.docType == "tefillin";
    const auto reference = parshaReference(items);
    const std::vector<int> scanLines =
        expLines(st) == 0 && tefillin ? scanLineCounts(items) : std::vector<int>(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        const ItemSummary& it = items[i];
        ItemCheck& out = r.items[i];
        out.saved = savedColsOf(it, out.dup.has_value(), st);
        out.lines = savedLineCounts(it, out.saved);
        if (!checkable(it)) {
            out.flag = it.error;
            r.flagged += out.flag ? 1 : 0;
            continue;
        }
        out.checked = true;
        const double medianWidth = photoMedianWidth(it);
        for (const auto& c : it.cols) out.warns.push_back(colWarnings(it, c, medianWidth, st));
        const int cur0 = it.col.value_or(0);
        if (const int e = scanLines[i]; e > 0 && cur0 >= 0 && cur0 < static_cast<int>(it.cols.size())) {
            const auto& l = it.cols[static_cast<size_t>(cur0)].lines;
            if (l && *l != e) out.warns[static_cast<size_t>(cur0)].push_back(warn::lineCount(*l, e));
        }
        if (!tefillin)
            out.parsha.reset();
        else if (!it.parshaFixed)
            out.parsha = classifyParsha(it, reference);
        else
            out.parsha = it.parsha;
        const int cur = it.col.value_or(0);
        if (out.parsha && !out.parsha->sure && cur >= 0 && cur < static_cast<int>(out.warns.size()))
            out.warns[static_cast<size_t>(cur)].push_back({warn::kUnsureParsha, {}});
        // An item without text saves nothing, yet must be looked at.
        out.flag = !it.found;
        for (int ci : out.saved)
            for (const auto& w : out.warns[static_cast<size_t>(ci)])
                if (w.code != warn::kPartial) out.flag = true;
        r.flagged += out.flag ? 1 : 0;
    }
    return r;
}

void applyChecks(std::vector<ItemSummary>& items, const CheckResult& r) {
    for (size_t i = 0; i < items.size() && i < r.items.size(); ++i) {
        ItemSummary& it = items[i];
        const ItemCheck& c = r.items[i];
        it.dup = c.dup;
        it.flag = c.flag;
        if (!c.checked) continue;
        for (size_t k = 0; k < it.cols.size() && k < c.warns.size(); ++k) it.cols[k].warns = c.warns[k];
        it.parsha = c.parsha;
    }
}

}  // namespace velumo
