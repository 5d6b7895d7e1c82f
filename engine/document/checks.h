// Column checks: which columns are saved, the warnings of each column, duplicates and flagged items.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/warning.h"
#include "document/item.h"

namespace velumo {

// Warning codes (message ids of the catalogue) and the warnings that carry numbers.
namespace warn {
inline constexpr const char* kTextNotFound = "warn.no_text";
inline constexpr const char* kStrip = "warn.strip";
inline constexpr const char* kPartial = "warn.partial";
inline constexpr const char* kStripNear = "warn.strip_near";
inline constexpr const char* kNoLineCount = "warn.no_line_count";
inline constexpr const char* kCut = "warn.cut";
inline constexpr const char* kUnsureParsha = "warn.unsure_parsha";
inline constexpr const char* kSkewUnsure = "warn.skew_unsure";
inline constexpr const char* kUnsureTurn = "warn.unsure_turn";
// {lines, expected}
Warning lineCount(int lines, int expected);
// {px}: the median letter height
Warning smallLetters(int letterH);
// {deg}: the photo's skew, to a tenth of a degree
Warning skew(double angle);
// {pct}: how much wider or narrower than the median the column is, in whole percent
Warning width(double deviation);
}  // namespace warn

// Expected lines per column for the current document type; 0 = no check.
int expLines(const DocSettings& st);

// Indices of the columns to save, right to left; none for an item that is not ready, failed, has no
// columns, has no text found or is a duplicate.
std::vector<int> savedCols(const ItemSummary& item, const DocSettings& st);

// The line counts of the saved columns, each once, in the order of `saved`; columns without a count are
// left out. What an item's report line and the page's list line show.
std::vector<int> savedLineCounts(const ItemSummary& item, std::span<const int> saved);

// Warnings of one column of an item; `medianWidth` is the median width of the same photo's measured
// columns in its frame pixels (0 = no width check).
std::vector<Warning> colWarnings(const ItemSummary& item, const Column& c, double medianWidth,
                                 const DocSettings& st);

// What a check derives for one item.
struct ItemCheck {
    bool checked = false;                     // warns and parsha were recomputed
    std::vector<int> saved;                   // columns saved, right to left (savedCols after the check)
    std::vector<int> lines;                   // savedLineCounts of those columns
    std::vector<std::vector<Warning>> warns;  // per column, when checked
    std::optional<std::string> dup;
    bool flag = false;
    std::optional<Parsha> parsha;  // when checked
    bool operator==(const ItemCheck&) const = default;
};

struct CheckResult {
    std::vector<ItemCheck> items;  // in list order
    int flagged = 0;
};

// Re-checks every item of the list (in list order).
CheckResult checkAll(std::span<const ItemSummary> items, const DocSettings& st);

// Writes a check's results into the items it was computed from.
void applyChecks(std::vector<ItemSummary>& items, const CheckResult& r);

}  // namespace velumo
