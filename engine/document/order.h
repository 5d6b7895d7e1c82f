// Tefillin parsha ordering: sets of four by load order or by walking the list, the large pair of each
// set decided by first-word likeness, and the new list order.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "document/item.h"

namespace velumo {

// One tefillin's parshiyot as indices into the item list; sets by load order carry their kind and
// hold their members in ascending letter order (S, Y, then the large pair).
struct ParshaSet {
    std::optional<char> kind;
    std::vector<int> members;
    bool operator==(const ParshaSet&) const = default;
};

// Sets of four consecutive items in load order, or nothing when the list does not divide into sets
// whose letter counts are clearly graded.
std::optional<std::vector<ParshaSet>> chunkSets(std::span<const ItemSummary> items);

// The fields a sort writes into an item.
struct ParshaFields {
    std::optional<Parsha> parsha;
    bool parshaFixed = false;
    std::optional<char> tefKind;
    std::optional<double> cY;
    bool operator==(const ParshaFields&) const = default;
};

// Outcome of a sort: the new list as indices into the old one, each item's fields (old order), and
// the figures of the status line (sets found; items left with an unsure parsha after the checks).
struct SortResult {
    bool sorted = false;  // false: no item was analysed without error, nothing changes
    std::vector<int> order;
    std::vector<ParshaFields> fields;
    int sets = 0;
    int unsure = 0;
};

SortResult sortParshiyot(std::span<const ItemSummary> items, const DocSettings& st);

// Writes a sort's fields into the items and puts them into the new order.
void applySort(std::vector<ItemSummary>& items, const SortResult& r);

}  // namespace velumo
