// Output file names of saved columns: the scanner rule, running numbers ('seq') and photo names ('orig').
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/item.h"

namespace velumo {

// One output file: the column's index in the item's columns and the file name (extension, no folder).
struct FileName {
    int ci = 0;
    std::string name;
    bool operator==(const FileName&) const = default;
};

// The naming settings a save reads.
struct NameSettings {
    std::string naming = "orig";  // 'orig' or 'seq'
    int64_t seqStart = 1;         // first running number
    std::string fmt = "jpg";      // 'jpg' or 'png'
};

// A scanner item of the scanner run under way: its running scan number and its place among the parts.
struct ScannerTag {
    int64_t scanNum = 0;
    int part = 0;
    int parts = 0;
};

// The name without its last extension: "IMG_0012.JPG" → "IMG_0012", "a.b.jpg" → "a.b"; a name
// without a dot, or whose last dot ends it or is followed by another dot, stays as it is.
std::string baseName(std::string_view name);

// Decimal digits left-padded with zeros to three (1000 and above keep all their digits).
std::string pad3(int64_t v);

// The names of one item's saved columns (indices right to left, as savedCols gives them).
// `numbersBefore` is the count of saved columns of the items before this one in the save list;
// it matters only for running numbers.
std::vector<FileName> fileNames(std::string_view name, std::span<const int> saved, int64_t numbersBefore,
                                const NameSettings& settings, const std::optional<ScannerTag>& scanner);

// The names of item `index` of a save list: running numbers continue over the saved columns of the
// items before it; a scanner item of the run under way is named by its scan number.
std::vector<FileName> fileNames(std::span<const ItemSummary> saveList, size_t index, const DocSettings& doc,
                                const NameSettings& settings);

// The names of every item of a save list, in list order: the same as fileNames(saveList, i, …) for each i,
// in one pass over the list.
std::vector<std::vector<FileName>> fileNamesOfList(std::span<const ItemSummary> saveList,
                                                   const DocSettings& doc, const NameSettings& settings);

}  // namespace velumo
