// Column checks: which columns are saved, the warnings of each column, duplicates and flagged items.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/item.h"

namespace velumo {

// Warning texts in the page's source language; the language layer translates them when shown.
namespace warn {
inline constexpr const char* kTextNotFound = "текст не найден";
inline constexpr const char* kStrip =
    "узкая полоска текста отдельно от колонки (начала или концы строк?) — не сохраняется, проверьте";
inline constexpr const char* kPartial = "неполная колонка у края снимка";
inline constexpr const char* kStripNear =
    "рядом с колонкой узкая полоска текста, не присоединённая к ней: проверьте, не обрезаны ли начала или "
    "концы строк";
inline constexpr const char* kNoLineCount = "не удалось посчитать строки";
inline constexpr const char* kCut =
    "текст касается края снимка: проверьте, не обрезаны ли начала или концы строк";
inline constexpr const char* kUnsureParsha = "паршия определена неуверенно — проверьте порядок";
// "41 строк, должно быть 42"
std::string lineCount(int lines, int expected);
// "очень мелкие буквы (~14 px): снимите ближе"
std::string smallLetters(int letterH);
// "большой наклон снимка (-3.4°)"
std::string skew(double angle);
// "колонка шире остальных на 30%" (no translation: shown in Russian in every language)
std::string width(double deviation);
}  // namespace warn

// Expected lines per column for the current document type; 0 = no check.
int expLines(const DocSettings& st);

// Indices of the columns to save, right to left; none for an item that is not ready, failed, has no
// columns or is a duplicate.
std::vector<int> savedCols(const ItemSummary& item, const DocSettings& st);

// Warnings of one column of an item; `medianWidth` is the list's median column width in line
// spacings (0 = no width check).
std::vector<std::string> colWarnings(const ItemSummary& item, const Column& c, double medianWidth,
                                     const DocSettings& st);

// What a check derives for one item.
struct ItemCheck {
    bool checked = false;                         // warns and parsha were recomputed
    std::vector<std::vector<std::string>> warns;  // per column, when checked
    std::optional<std::string> dup;
    bool flag = false;
    std::optional<Parsha> parsha;  // when checked
    bool operator==(const ItemCheck&) const = default;
};

struct CheckResult {
    std::vector<ItemCheck> items;  // in list order
    double medianWidth = 0;
    int flagged = 0;
};

// Re-checks every item of the list (in list order).
CheckResult checkAll(std::span<const ItemSummary> items, const DocSettings& st);

// Writes a check's results into the items it was computed from.
void applyChecks(std::vector<ItemSummary>& items, const CheckResult& r);

}  // namespace velumo
