// The batch flow of velumo-crop: inputs, one item's decode-analyse-render, ordered saving and reporting.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "options.h"
#include "page/records.h"

namespace velumo {

// One source file to process.
struct BatchInput {
    std::string path;   // as given, or the folder joined with the name
    std::string name;   // last path element
    std::string dir;    // folder of the file
    bool scan = false;  // carries a scanner's signature: a whole-sheet scan
};

// Folders stand for their image files in natural order; anything else is taken as a file (a missing
// one fails later with its own error).
std::vector<BatchInput> collectInputs(const std::vector<std::string>& args);

// What one item came to.
struct ItemResult {
    BatchInput src;
    std::string type;
    std::optional<Analysis> an;
    std::vector<int> saved;                   // saved column indices, right to left
    std::vector<std::vector<uint8_t>> files;  // encoded picture of each saved column, same order
    std::vector<std::string> outputs;         // paths written
    std::optional<std::string> error;
    double seconds = 0;  // analysis time
};

// Decodes, analyses, renders and encodes one item (nothing is rendered for a dry run); never throws.
ItemResult processItem(const BatchInput& in, const CropOptions& o);

// The columns to save, right to left: every column not excluded for a scroll, the current one for a block.
std::vector<int> savedColumns(const Analysis& a, const std::string& type);

// The item's report line with exactly the documented keys.
json::Value itemJson(const ItemResult& r);

// Runs the whole batch; the exit status: 0 when every item succeeded, 1 otherwise.
int runBatch(const CropOptions& o, std::ostream& out, std::ostream& err, bool progress);

}  // namespace velumo
