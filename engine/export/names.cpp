// Output file names of saved columns: the scanner rule, running numbers and photo names.
#include "export/names.h"

#include "document/checks.h"

namespace velumo {

std::string baseName(std::string_view name) {
    const size_t dot = name.rfind('.');
    // The last dot is taken, so ".hidden" gives an empty string and "a." stays "a.".
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string pad3(int64_t v) {
    // The sign is set aside before padding, so -5 gives "-005", not "0-5".
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return v < 0 ? "-" + digits : digits;
}

std::vector<FileName> fileNames(std::string_view name, std::span<const int> saved, int64_t numbersBefore,
                                const NameSettings& settings, const std::optional<ScannerTag>& scanner) {
    std::vector<FileName> out;
    const std::string ext = "." + settings.fmt;
    const size_t n = saved.size();
    // The scanner rule comes before the naming setting and ignores numbersBefore: scan 7, part 1
    // of 2, two columns give "007_1_1.jpg" and "007_1_2.jpg"; one part and one column give
    // "007.jpg".
    if (scanner) {
        std::string base = pad3(scanner->scanNum);
        if (scanner->parts > 1) base.append("_").append(std::to_string(scanner->part));
        for (size_t k = 0; k < n; ++k)
            out.push_back({saved[k], n == 1 ? base + ext : base + "_" + std::to_string(k + 1) + ext});
        return out;
    }
    if (settings.naming == "seq") {
        // Running numbers continue from earlier items: seqStart 1 and three columns before give
        // "004", "005" and so on.
        const int64_t first = settings.seqStart + numbersBefore;
        for (size_t k = 0; k < n; ++k) out.push_back({saved[k], pad3(first + static_cast<int64_t>(k)) + ext});
        return out;
    }
    // Photo names: "IMG_0012.JPG" with one column gives "IMG_0012_crop.jpg"; with two, "_crop_1"
    // and "_crop_2".
    const std::string base = baseName(name);
    for (size_t k = 0; k < n; ++k)
        out.push_back(
            {saved[k], n == 1 ? base + "_crop" + ext : base + "_crop_" + std::to_string(k + 1) + ext});
    return out;
}

namespace {

std::vector<FileName> namesOf(const ItemSummary& it, std::span<const int> saved, int64_t before,
                              const NameSettings& settings) {
    std::optional<ScannerTag> scanner;
    // Only an item in the scan run that has a scan number is named by the scanner rule.
    if (it.inScanRun && it.scanNum) scanner = ScannerTag{*it.scanNum, it.part, it.parts};
    return fileNames(it.name, saved, before, settings, scanner);
}

}  // namespace

std::vector<FileName> fileNames(std::span<const ItemSummary> saveList, size_t index, const DocSettings& doc,
                                const NameSettings& settings) {
    // An index past the list gives no names.
    if (index >= saveList.size()) return {};
    int64_t before = 0;
    // Earlier items are counted only for running numbers, each call walking the list up to
    // `index`.
    if (settings.naming == "seq")
        for (size_t i = 0; i < index; ++i) before += static_cast<int64_t>(savedCols(saveList[i], doc).size());
    const ItemSummary& it = saveList[index];
    return namesOf(it, savedCols(it, doc), before, settings);
}

std::vector<std::vector<FileName>> fileNamesOfList(std::span<const ItemSummary> saveList,
                                                   const DocSettings& doc, const NameSettings& settings) {
    std::vector<std::vector<FileName>> out;
    out.reserve(saveList.size());
    int64_t before = 0;
    for (const ItemSummary& it : saveList) {
        const std::vector<int> saved = savedCols(it, doc);
        out.push_back(namesOf(it, saved, before, settings));
        // Every item's columns add to the count, scanner items' included, matching what the
        // per-index count does.
        before += static_cast<int64_t>(saved.size());
    }
    return out;
}

}  // namespace velumo
