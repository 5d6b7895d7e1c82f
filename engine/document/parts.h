// Scans holding several parchments: splitting into parts, the reading order of analysed parts, and
// the document type probes' line counts point to.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/item.h"
#include "page/records.h"

namespace velumo {

constexpr int kPartsMaxSide = 1820;  // pixels: longer side of the split's reduced copy

// One parchment cut from a scan: its own image (everything outside its region painted in the scan's
// background colour) and the fields of its item.
struct ScanPart {
    Rgba image;
    std::string name;  // stem + "_" + part + ext
    std::string partOf;
    int part = 0;  // from 1
    int parts = 0;
    double seq = 0;
    bool darkBg = false;
    int offX = 0, offY = 0;  // top-left corner of the cut-out in the scan, source pixels
    int scanW = 0, scanH = 0;
    double cx = 0, cy = 0;  // centre of the cut-out in the scan
    int pw = 0, ph = 0;     // size of the cut-out
    std::string stem, ext;
};

// The parchments of a scan named `name` with load number `seq`, in the order they were found (rows
// top to bottom, right to left); nothing when it holds fewer than two.
std::optional<std::vector<ScanPart>> scanParts(const Rgba& photo, std::string_view name, double seq);

// Settings that place a part's analysis in its scan (the cut-out's corner and the scan's size).
void placeInScan(AnalysisSettings& st, const ScanPart& p);

// The name without its last extension, and that extension with its dot ('' when none).
std::pair<std::string, std::string> stemExt(std::string_view name);

// A part's new place in reading order: its index among the given parts, and its new fields.
struct PartPlace {
    int index = 0;
    double seq = 0;
    int part = 0;
    std::string name;
    bool operator==(const PartPlace&) const = default;
};

// Reading order of the parts of one scan by the straightened text: rows top to bottom, right to left
// within a row; nothing when fewer than two parts were analysed with text (their found order stays).
std::optional<std::vector<PartPlace>> orderParts(std::span<const ItemSummary> parts);

// The type a probe's first-column line count points to: 30 and more 'scroll', 13 to 29 'mezuza',
// fewer 'tefillin'; the remembered type without a count.
std::string typeOfLines(std::optional<int> lines, std::string_view remembered);

// Most images of a batch probed for its type.
constexpr int kMaxTypeProbes = 5;

// A batch's type as judged so far from its first images' probes, in batch order.
struct BatchType {
    std::string type;
    bool decided = false;  // enough agreement: no further image need be probed
    bool operator==(const BatchType&) const = default;
};

// Each probe votes for typeOfLines of its count: a count near a document's usual one is a sure vote, any
// other a doubtful one worth half, no count no vote. A type is decided once it holds two sure votes' worth
// and leads every other by one; until then (and after kMaxTypeProbes) the heaviest type stands, ties to the
// one voted first; the remembered type without any vote. So one doubtful or sideways image cannot type a
// batch on its own while others are there to outvote it.
BatchType typeOfBatch(std::span<const std::optional<int>> lines, std::string_view remembered);

}  // namespace velumo
