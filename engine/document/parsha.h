// Tefillin parsha recognition: features of a text block, classification, signature likeness and the
// regrouping of the large parshiyot by their first words.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/maps.h"
#include "document/item.h"
#include "page/records.h"

namespace velumo {

constexpr int kSigRows = 20;
constexpr int kSigCols = 48;

// Place of a parsha code in a set (K 0, Y 1, S 2, I 3); -1 for anything else.
int parshaPlace(char code);
// K or I: one of the two large parshiyot.
bool isLarge(const std::optional<Parsha>& p);

// Letters, lastGap and the first-word signature of the text in `box` (end-exclusive, letter-map
// pixels) of a letter map without ruled-line removal, with letter height h in the same pixels.
// lastGap is reset; sig is replaced only when lines were found.
void parshaFeat(ParshaFeatures& f, const InkMap& letters, const Box& box, double h);

// Measures the features again on the finished crop of a tefillin block (first column rendered with
// whitening on and the photo look, letters scaled to about 24 pixels), so that a dark table or cloth
// around the strip does not disturb them; leaves f as it is without columns, without a text mask or
// when the crop's letters are too small to measure.
void parshaFromCrop(ParshaFeatures& f, const Analysis& a, const Rgba& photo, RenderSettings rs);

// Sets the analysis hooks that fill the parsha features of block items: parshaFeat on the block's
// letters, and for tefillin parshaFromCrop on the finished crop (whose failure leaves the features
// of the analysis).
void setParshaHooks(AnalysisSettings& st, const RenderSettings& rs);

// Copies measured features into an item summary.
void setFeatures(ItemSummary& item, const ParshaFeatures& f);

// Median of the letter counts below the S limit of all items; nothing when there are none.
std::optional<double> parshaReference(std::span<const ItemSummary> items);

// The parsha of one item by its letter count (against the list's reference median) and lastGap.
std::optional<Parsha> classifyParsha(const ItemSummary& item, std::optional<double> reference);
std::optional<Parsha> classifyParsha(const ItemSummary& item, std::span<const ItemSummary> items);

// Best correlation of two 20 × 48 signatures over small shifts, between −1 and 1; 0 for a flat or
// missing signature.
double sigCorr(std::span<const float> a, std::span<const float> b);

// Re-divides the large items (indices into items) between K and I by their signatures; `pairs` are
// the large pairs that stand in one set and keep one K and one I.
void refineBig(std::vector<ItemSummary>& items, std::span<const int> large,
               std::span<const std::pair<int, int>> pairs);

// 'a' (head strips, at most 5 lines) or 'b'.
char tefKindOf(const ItemSummary& item);

}  // namespace velumo
