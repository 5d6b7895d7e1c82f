// The batch flow of velumo-crop: inputs, analysis and rendering of each item, checks, ordered saving,
// reports.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "common/json.h"
#include "document/item.h"
#include "options.h"
#include "page/records.h"
#include "store.h"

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

// Names from a stream, each ended by `end` ('\n' or '\0'; the last may lack it); empty names are skipped.
std::vector<std::string> readNames(std::istream& in, char end);

// The progress line's text: photos done of the total, and once any is done the rate and the time left.
std::string progressText(size_t done, size_t total, double seconds);

// One item: a source file, or one parchment cut from it.
struct ItemResult {
    BatchInput src;
    std::string name;  // the item's name (the file's, or stem_k.ext for a part)
    std::optional<int> part, parts, offX, offY;
    std::string type;
    std::optional<Analysis> an;                     // without mask and thumbnail once rendered
    std::vector<std::pair<int, StoredCrop>> crops;  // column index → its encoded picture
    ItemSummary summary;                            // what the checks and the naming read
    std::vector<std::string> outputs;               // paths written
    std::optional<std::string> error;
    double seconds = 0;  // analysis time
};

DocSettings docSettings(const std::string& type);

// The batch's type from its first images that open, as the page decides it for a batch: each probe (the
// first parchment of a split scan, else the image) analysed as a mezuza, its first column's line count,
// and the probes judged together by typeOfBatch; 'scroll' when nothing can be told.
std::string detectType(const std::vector<BatchInput>& inputs, const CropOptions& o);

// Decodes, splits a block-type scan into its parchments (in reading order), analyses, and (with a
// store) renders and encodes the columns that would be saved; never throws: a failure is the
// item's error. `seq` is the input's place in the list, from 1.
std::vector<ItemResult> analyseInput(const BatchInput& in, int seq, const std::string& type,
                                     const CropOptions& o, CropStore* store);

// The item's report line with exactly the documented keys; warning texts in the catalogue's language.
json::Value itemJson(const ItemResult& r, const Catalogue& cat);

// What a run did, for the closing summary line.
struct BatchCounts {
    size_t items = 0, failed = 0, flagged = 0, duplicates = 0, files = 0;
};

// The last line on standard error, fixed in form for scripts.
std::string summaryLine(const BatchCounts& c);

// Runs the whole batch (its texts in o.lang, English when unset), reading the names for "-" from `in`; the
// exit status: 0 when every item succeeded, 1 otherwise. `progress` draws the progress line (a terminal
// only).
int runBatch(const CropOptions& o, std::istream& in, std::ostream& out, std::ostream& err, bool progress);

}  // namespace velumo
