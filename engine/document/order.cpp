// Tefillin parsha ordering: sets of four, the large pair of each set, lone large items, the new order.
#include "document/order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "document/checks.h"
#include "document/parsha.h"

namespace velumo {

namespace {

// Load order is cut into sets of this many items. Inside a set, members are placed by parshaPlace,
// and a member without a parsha gets this value so it sorts after every known code.
constexpr int kSetSize = 4;
// chunkSets accepts a set only if at least this many members fall on the same side of
// kHeadMaxLines, for example three whose first column has at most five lines.
constexpr int kMinKindVotes = 3;  // members of one line-count kind in a set
constexpr int kHeadMaxLines = 5;
// Example: letter counts 205, 300, 400 and 420 pass both gradings, since 205 < 0.8 × 300 = 240 and
// 300 < 0.93 × 400 = 372.
constexpr double kSmallestShare = 0.8;  // S has fewer than this share of Y's letters
constexpr double kSecondShare = 0.93;   // Y has fewer than this share of the next one's letters

// If the two large items' likeness to Y differs by less than this, decidePair tells them apart by
// letter count alone and leaves the result unsure.
constexpr double kPairMinDiff = 0.05;  // likeness to Y: smaller differences decide nothing
// A likeness gap of 0.15 makes a pair sure on its own. From 0.07 up, the pair is sure only when
// the letter counts do not point the other way.
constexpr double kPairSureDiff = 0.15;
constexpr double kPairSureWithLetters = 0.07;

constexpr double kRefMeansApart = 0.05;
constexpr double kMidMargin = 0.03;
constexpr double kLoneIAbove = 0.72, kLoneKBelow = 0.55;
constexpr double kRefVoteDiff = 0.05;

bool okItem(const ItemSummary& it) {
    return it.ready && !it.error;
}

std::optional<int> firstLines(const ItemSummary& it) {
    if (it.cols.empty()) return std::nullopt;
    return it.cols.front().lines;
}

bool labelled(const ItemSummary& it, char k) {
    return it.parsha && it.parsha->k == k;
}

// The sets by walking the list kind by kind: a third large item, or a second S or Y, opens a new set.
std::vector<ParshaSet> walkSets(const std::vector<ItemSummary>& v) {
    // Kinds are listed in order of first appearance, so the sets of the kind seen first come
    // first.
    std::vector<char> kinds;
    for (const auto& it : v)
        if (std::find(kinds.begin(), kinds.end(), tefKindOf(it)) == kinds.end())
            kinds.push_back(tefKindOf(it));
    std::vector<ParshaSet> sets;
    ParshaSet open;
    int large = 0;
    bool hasS = false, hasY = false;
    // Closing a set pushes what has been built so far and starts an empty set with fresh counts.
    // The item that caused the close becomes the first member of the new set.
    auto close = [&] {
        sets.push_back(std::move(open));
        open = ParshaSet{};
        large = 0;
        hasS = hasY = false;
    };
    for (char kind : kinds)
        for (int i = 0; i < static_cast<int>(v.size()); ++i) {
            const ItemSummary& it = v[static_cast<size_t>(i)];
            if (tefKindOf(it) != kind) continue;
            // Example: three large items of one kind in a row give a set holding the first two and
            // a new set opening with the third. An item with no parsha, or with another code,
            // joins whichever set is open.
            if (isLarge(it.parsha)) {
                if (large == 2) close();
                ++large;
            } else if (labelled(it, 'S')) {
                if (hasS) close();
                hasS = true;
            } else if (labelled(it, 'Y')) {
                if (hasY) close();
                hasY = true;
            }
            open.members.push_back(i);
        }
    if (!open.members.empty()) sets.push_back(std::move(open));
    return sets;
}

std::vector<int> largeOf(const std::vector<ItemSummary>& v, const ParshaSet& s) {
    std::vector<int> out;
    for (int i : s.members)
        if (isLarge(v[static_cast<size_t>(i)].parsha)) out.push_back(i);
    return out;
}

void decidePair(std::vector<ItemSummary>& v, const ParshaSet& s, int b0, int b1) {
    const ItemSummary* ref = nullptr;
    for (int i : s.members)
        if (labelled(v[static_cast<size_t>(i)], 'Y')) {
            ref = &v[static_cast<size_t>(i)];
            break;
        }
    auto likeness = [&](int b) -> std::optional<double> {
        const ItemSummary& it = v[static_cast<size_t>(b)];
        if (!ref || ref->sig.empty() || it.sig.empty()) return std::nullopt;
        return sigCorr(it.sig, ref->sig);
    };
    const auto c0 = likeness(b0), c1 = likeness(b1);
    const auto& l0 = v[static_cast<size_t>(b0)].letters;
    const auto& l1 = v[static_cast<size_t>(b1)].letters;
    double dl = 0;
    // Relative letter difference, positive when b1 has more letters: 400 and 440 give 40/440 ≈
    // 0.09. A missing or zero count leaves 0, which counts as agreeing with either side.
    if (l0 && l1 && *l0 != 0 && *l1 != 0) dl = static_cast<double>(*l1 - *l0) / std::max(*l0, *l1);
    int iItem;
    bool sure = false;
    if (c0 && c1 && std::abs(*c0 - *c1) >= kPairMinDiff) {
        const double diff = std::abs(*c0 - *c1);
        iItem = *c1 > *c0 ? b1 : b0;
        const bool lettersAgree = dl == 0 || (iItem == b1 ? dl > 0 : dl < 0);
        sure = diff >= kPairSureDiff || (diff >= kPairSureWithLetters && lettersAgree);
    } else {
        iItem = dl > 0 ? b1 : b0;
    }
    const int kItem = iItem == b1 ? b0 : b1;
    v[static_cast<size_t>(iItem)].parsha = Parsha{'I', sure};
    v[static_cast<size_t>(kItem)].parsha = Parsha{'K', sure};
    v[static_cast<size_t>(b0)].parshaFixed = v[static_cast<size_t>(b1)].parshaFixed = true;
    v[static_cast<size_t>(b0)].cY = c0;
    v[static_cast<size_t>(b1)].cY = c1;
}

// Precondition: xs is not empty. decideLone calls this only when both reference lists have
// members.
double mean(const std::vector<double>& xs) {
    return std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
}

void decideLone(std::vector<ItemSummary>& v, const ParshaSet& s, int b, const std::vector<int>& kRefs,
                const std::vector<int>& iRefs) {
    ItemSummary& it = v[static_cast<size_t>(b)];
    const ItemSummary* yRef = nullptr;
    for (int i : s.members)
        if (labelled(v[static_cast<size_t>(i)], 'Y')) {
            yRef = &v[static_cast<size_t>(i)];
            break;
        }
    // A set without a Y borrows the first Y anywhere in the list whose first column has the same
    // line count. Two items without columns count as equal here.
    if (!yRef)
        for (const auto& o : v)
            if (labelled(o, 'Y') && firstLines(o) == firstLines(it)) {
                yRef = &o;
                break;
            }
    // Without a signature of its own, the item keeps its label untouched.
    if (it.sig.empty()) return;
    std::vector<char> votes;
    const bool both = !kRefs.empty() && !iRefs.empty();
    if (yRef && !yRef->sig.empty()) {
        const double c = sigCorr(it.sig, yRef->sig);
        std::vector<double> ck, ci;
        for (int r : kRefs) ck.push_back(*v[static_cast<size_t>(r)].cY);
        for (int r : iRefs) ci.push_back(*v[static_cast<size_t>(r)].cY);
        if (both && mean(ci) - mean(ck) > kRefMeansApart) {
            const double mid = (mean(ci) + mean(ck)) / 2;
            if (std::abs(c - mid) > kMidMargin) votes.push_back(c > mid ? 'I' : 'K');
        } else if (c > kLoneIAbove) {
            votes.push_back('I');
        } else if (c < kLoneKBelow) {
            votes.push_back('K');
        }
    }
    if (both) {
        double ck = -2, ci = -2;
        for (int r : kRefs) ck = std::max(ck, sigCorr(it.sig, v[static_cast<size_t>(r)].sig));
        for (int r : iRefs) ci = std::max(ci, sigCorr(it.sig, v[static_cast<size_t>(r)].sig));
        if (std::abs(ci - ck) > kRefVoteDiff) votes.push_back(ci > ck ? 'I' : 'K');
    }
    if (votes.empty()) return;
    // Two opposing votes keep the code but mark it unsure. A single vote, or two that agree, sets
    // the code: it is sure when both votes agree or when the single vote confirms the old code.
    if (votes.size() == 2 && votes[0] != votes[1]) {
        it.parsha->sure = false;
        return;
    }
    const bool confirms = it.parsha->k == votes[0];
    it.parsha = Parsha{votes[0], votes.size() == 2 || confirms};
    it.parshaFixed = true;
}

}  // namespace

// Indices are ordered by seq, with ties kept in list order. The list must hold a whole number of
// sets, at least one, or nothing is returned.
std::optional<std::vector<ParshaSet>> chunkSets(std::span<const ItemSummary> items) {
    std::vector<int> idx(items.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return items[a].seq < items[b].seq; });
    if (idx.size() < kSetSize || idx.size() % kSetSize != 0) return std::nullopt;
    std::vector<ParshaSet> sets;
    for (size_t s = 0; s < idx.size(); s += kSetSize) {
        std::vector<int> m(idx.begin() + s, idx.begin() + s + kSetSize);
        int a = 0, b = 0;
        for (int i : m) {
            const auto lines = firstLines(items[i]);
            // a counts members whose first column has at most kHeadMaxLines lines, b those with
            // more. A member without a column counts for neither.
            if (lines) ++(*lines <= kHeadMaxLines ? a : b);
            // Every member needs a letter count, because the grading below sorts on it.
            if (!items[i].letters) return std::nullopt;
        }
        if (a < kMinKindVotes && b < kMinKindVotes) return std::nullopt;
        std::stable_sort(m.begin(), m.end(),
                         [&](int x, int y) { return *items[x].letters < *items[y].letters; });
        const double n0 = *items[m[0]].letters, n1 = *items[m[1]].letters, n2 = *items[m[2]].letters;
        if (!(n0 < kSmallestShare * n1 && n1 < kSecondShare * n2)) return std::nullopt;
        // Members stay in ascending letter order, so sortParshiyot can take the first two as S and
        // Y.
        sets.push_back(ParshaSet{a > b ? 'a' : 'b', std::move(m)});
    }
    return sets;
}

// Works on a copy and returns indices and fields, leaving the input as it was. applySort writes
// the result back.
SortResult sortParshiyot(std::span<const ItemSummary> items, const DocSettings& st) {
    SortResult r;
    if (std::none_of(items.begin(), items.end(), okItem)) return r;
    r.sorted = true;
    std::vector<ItemSummary> v(items.begin(), items.end());
    // Clearing tefKind makes walkSets fall back on line counts, so kinds left from an earlier sort
    // do not steer the grouping.
    for (auto& it : v) it.tefKind.reset();

    std::vector<ParshaSet> sets;
    std::optional<std::vector<ParshaSet>> chunks;
    // Load-order chunks are tried only when every item was analysed without error. Otherwise, or
    // when chunkSets declines, the list is walked.
    if (std::all_of(v.begin(), v.end(), okItem)) chunks = chunkSets(v);
    if (chunks) {
        for (const ParshaSet& s : *chunks) {
            for (int i : s.members) v[static_cast<size_t>(i)].tefKind = s.kind;
            for (int k = 0; k < 2; ++k) {
                ItemSummary& it = v[static_cast<size_t>(s.members[static_cast<size_t>(k)])];
                it.parsha = Parsha{k == 0 ? 'S' : 'Y', true};
                it.parshaFixed = true;
            }
            for (int k = 2; k < 4; ++k) {
                ItemSummary& it = v[static_cast<size_t>(s.members[static_cast<size_t>(k)])];
                if (!isLarge(it.parsha)) it.parsha = Parsha{'K', false};
            }
        }
        // Sets are regrouped by kind in order of first appearance, keeping load order within each
        // kind.
        std::vector<char> kinds;
        for (const ParshaSet& s : *chunks)
            if (std::find(kinds.begin(), kinds.end(), *s.kind) == kinds.end()) kinds.push_back(*s.kind);
        for (char k : kinds)
            for (const ParshaSet& s : *chunks)
                if (s.kind == k) sets.push_back(s);
    } else {
        sets = walkSets(v);
    }

    std::vector<std::pair<int, int>> pairs;
    for (const ParshaSet& s : sets) {
        const auto big = largeOf(v, s);
        if (big.size() != 2) continue;
        decidePair(v, s, big[0], big[1]);
        pairs.emplace_back(big[0], big[1]);
    }
    // Only sure members of decided pairs that have a measured likeness become references, so every
    // reference has a cY for decideLone to read.
    std::vector<int> kRefs, iRefs;
    for (const auto& [b0, b1] : pairs)
        for (int b : {b0, b1}) {
            const ItemSummary& it = v[static_cast<size_t>(b)];
            if (!it.cY || !it.parsha->sure) continue;
            (it.parsha->k == 'K' ? kRefs : iRefs).push_back(b);
        }
    for (const ParshaSet& s : sets) {
        const auto big = largeOf(v, s);
        if (big.size() == 1) decideLone(v, s, big[0], kRefs, iRefs);
    }
    std::vector<int> allLarge;
    for (int i = 0; i < static_cast<int>(v.size()); ++i)
        if (isLarge(v[static_cast<size_t>(i)].parsha)) allLarge.push_back(i);
    // refineBig sees every large item in the list, paired or lone, and may relabel all of them
    // together.
    refineBig(v, allLarge, pairs);

    for (const ParshaSet& s : sets) {
        std::vector<int> m = s.members;
        auto place = [&](int i) {
            const auto& p = v[static_cast<size_t>(i)].parsha;
            return p ? parshaPlace(p->k) : kSetSize;
        };
        std::stable_sort(m.begin(), m.end(), [&](int a, int b) { return place(a) < place(b); });
        // In both grouping paths each item belongs to exactly one set, so order lists every old
        // index exactly once.
        r.order.insert(r.order.end(), m.begin(), m.end());
    }
    r.sets = static_cast<int>(sets.size());
    // fields follow the old order, indexed like items; order is the new one.
    for (const auto& it : v) r.fields.push_back(ParshaFields{it.parsha, it.parshaFixed, it.tefKind, it.cY});

    // The status counts what the checks that follow the sort leave unsure.
    std::vector<ItemSummary> sorted;
    for (int i : r.order) sorted.push_back(v[static_cast<size_t>(i)]);
    const CheckResult c = checkAll(sorted, st);
    for (size_t i = 0; i < sorted.size(); ++i) {
        // An item the checks examined is judged by the parsha they return; any other item by its
        // sorted parsha.
        const auto& p = c.items[i].checked ? c.items[i].parsha : sorted[i].parsha;
        if (p && !p->sure) ++r.unsure;
    }
    return r;
}

// Fields are written by old index before anything moves. Then the items move into r.order; with an
// order from sortParshiyot, each item is moved exactly once.
void applySort(std::vector<ItemSummary>& items, const SortResult& r) {
    if (!r.sorted) return;
    for (size_t i = 0; i < items.size() && i < r.fields.size(); ++i) {
        items[i].parsha = r.fields[i].parsha;
        items[i].parshaFixed = r.fields[i].parshaFixed;
        items[i].tefKind = r.fields[i].tefKind;
        items[i].cY = r.fields[i].cY;
    }
    std::vector<ItemSummary> out;
    out.reserve(items.size());
    for (int i : r.order) out.push_back(std::move(items[static_cast<size_t>(i)]));
    items = std::move(out);
}

}  // namespace velumo
