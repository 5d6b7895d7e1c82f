// Output folders: the DUK table, the target folder of a save and tefillin pair groups.
#include "export/folders.h"

#include <algorithm>

#include "document/parsha.h"
#include "export/names.h"

namespace velumo {

namespace {

// The sets of one kind: runs of four when they divide evenly, else a new set before each parsha
// that does not come after the last parsha of the open set.
std::vector<std::vector<int>> setsOfKind(std::span<const GroupEntry> items, const std::vector<int>& members) {
    // Splits one kind's member indices into sets by the count and by each member's parsha place,
    // keeping list order within and between sets.
    std::vector<std::vector<int>> sets;
    // A count divisible by four ignores places: eight members give sets of indices 0–3 and 4–7 of
    // `members`.
    if (members.size() % 4 == 0) {
        for (size_t i = 0; i < members.size(); i += 4)
            sets.emplace_back(members.begin() + i, members.begin() + i + 4);
        return sets;
    }
    std::vector<int> open;
    int lastPlace = -1;
    for (int i : members) {
        const int place = items[i].parsha ? parshaPlace(*items[i].parsha) : -1;
        // A placed member at or before the last placed one starts a new set: places 0,1,2,3,0,1
        // over six members give sets of four and two. Members without a place (-1) join the open
        // set and never split it.
        if (place >= 0 && lastPlace >= 0 && place <= lastPlace) {
            sets.push_back(std::move(open));
            open.clear();
            // The new set's first placed member becomes the only one later places are compared
            // against.
            lastPlace = -1;
        }
        open.push_back(i);
        if (place >= 0) lastPlace = place;
    }
    // Empty `members` yields no sets.
    if (!open.empty()) sets.push_back(std::move(open));
    return sets;
}

}  // namespace

std::optional<DukFolder> dukFolder(std::string_view docType) {
    if (docType == "tefillin") return DukFolder{"Tefillin", "TEF"};
    if (docType == "scroll") return DukFolder{"TorahP", "TOR"};
    if (docType == "mezuza") return DukFolder{"Mezuzoth", "MEZ"};
    return std::nullopt;
}

std::string joinDir(std::string_view a, std::string_view b) {
    // A trailing separator on `a` is not doubled: joinDir("out/", "crop") and joinDir("out",
    // "crop") both give "out/crop".
    if (a.empty()) return std::string(b);
    std::string out(a);
    if (out.back() != kPathSep) out += kPathSep;
    out += b;
    return out;
}

std::string dukBase(std::string_view root, std::string_view docType) {
    const auto f = dukFolder(docType);
    if (root.empty() || !f) return "";
    return joinDir(root, f->sub);
}

std::optional<std::string> dukSaveDir(const SaveChoice& c) {
    if (!c.duk || !c.record) return std::nullopt;
    // Mode 'last' falls back to the next folder when the host reports no last one.
    const bool last = c.dukMode == "last" && !c.record->last.empty();
    return joinDir(c.base, last ? c.record->last : c.record->next);
}

std::optional<std::string> targetFolder(const SaveChoice& c) {
    if (auto d = dukSaveDir(c)) return d;
    if (!c.outDir.empty()) return c.outDir;
    if (!c.firstDir.empty()) return joinDir(c.firstDir, "crop");
    return std::nullopt;
}

std::string groupBase(std::string_view saveDir, std::string_view outDir, std::string_view firstDir) {
    if (!saveDir.empty()) return std::string(saveDir);
    if (!outDir.empty()) return std::string(outDir);
    if (!firstDir.empty()) return joinDir(firstDir, "crop");
    return "";
}

std::string groupFolder(std::string_view base, int64_t s0, int g) {
    // Example: base "out", s0 5, g 2 gives "out/007".
    return joinDir(base, pad3(s0 + g));
}

std::optional<std::vector<std::vector<int>>> tefGroups(std::span<const GroupEntry> items,
                                                       std::string_view docType, bool host) {
    // Eight items or fewer get no groups.
    if (docType != "tefillin" || !host || items.size() <= static_cast<size_t>(kMaxUngroupedTefillin))
        return std::nullopt;
    std::vector<char> kinds;
    std::vector<std::vector<int>> members;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        size_t k = 0;
        while (k < kinds.size() && kinds[k] != items[i].kind) ++k;
        if (k == kinds.size()) {
            kinds.push_back(items[i].kind);
            members.emplace_back();
        }
        members[k].push_back(i);
    }
    std::vector<std::vector<std::vector<int>>> sets;
    size_t n = 0;
    for (const auto& m : members) {
        sets.push_back(setsOfKind(items, m));
        // n becomes the largest number of sets any one kind has.
        n = std::max(n, sets.back().size());
    }
    // A single set per kind is one pair at most, saved without subfolders.
    if (n < 2) return std::nullopt;
    std::vector<std::vector<int>> groups(n);
    // Group g joins set g of each kind, in first-seen kind order; a kind with fewer sets is absent
    // from later groups: sets A0, A1 and B0 give [A0+B0] and [A1].
    for (size_t g = 0; g < n; ++g)
        for (const auto& s : sets)
            if (g < s.size()) groups[g].insert(groups[g].end(), s[g].begin(), s[g].end());
    return groups;
}

std::optional<std::vector<std::vector<int>>> tefGroups(std::span<const ItemSummary> items,
                                                       std::string_view docType, bool host) {
    // The entries keep the summaries' order, so the returned indices point into `items` as well.
    std::vector<GroupEntry> e;
    e.reserve(items.size());
    for (const auto& it : items) {
        GroupEntry g{tefKindOf(it), std::nullopt};
        if (it.parsha) g.parsha = it.parsha->k;
        e.push_back(g);
    }
    return tefGroups(std::span<const GroupEntry>(e), docType, host);
}

}  // namespace velumo
