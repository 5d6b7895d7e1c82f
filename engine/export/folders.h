// Output folders: the DUK tree of each document type, the target folder of a save, tefillin pair groups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/item.h"

namespace velumo {

constexpr char kPathSep = '/';
constexpr int kMaxUngroupedTefillin = 8;  // items; up to one pair is saved without subfolders

// The DUK subfolder of a document type and the prefix of its numbered delivery folders.
struct DukFolder {
    std::string_view sub;
    std::string_view prefix;
};

// 'tefillin' → Tefillin/TEF, 'scroll' → TorahP/TOR, 'mezuza' → Mezuzoth/MEZ; nothing for another type.
std::optional<DukFolder> dukFolder(std::string_view docType);

// `a` and `b` joined by the path separator (`b` alone when `a` is empty).
std::string joinDir(std::string_view a, std::string_view b);

// The DUK subfolder path of the type under the DUK root; '' without a root or for an unknown type.
std::string dukBase(std::string_view root, std::string_view docType);

// What the host reports of a type subfolder: the next numbered folder and the last one ('' when none).
struct DukRecord {
    std::string next;
    std::string last;
};

// The choices of the naming dialog that decide where the files go.
struct SaveChoice {
    bool duk = false;             // DUK chosen
    std::string dukMode = "new";  // 'new' or 'last'
    std::string base;             // dukBase of the type
    std::optional<DukRecord> record;
    std::string outDir;    // chosen output folder, '' for none
    std::string firstDir;  // folder of the first item of the save, '' for none
};

// The DUK folder of the save: base/last when adding to the last one (and there is one), else
// base/next; nothing unless DUK is chosen and the host gave a record.
std::optional<std::string> dukSaveDir(const SaveChoice& c);

// The target folder of a choice: the DUK folder, else the output folder, else "crop" beside the
// first item's photo; nothing when none applies (the host then saves into its default folder).
std::optional<std::string> targetFolder(const SaveChoice& c);

// The base folder of tefillin pair subfolders: the DUK folder, else the output folder, else "crop"
// beside the first item's photo; '' lets the host use its default folder.
std::string groupBase(std::string_view saveDir, std::string_view outDir, std::string_view firstDir);

// The subfolder of pair g (from 0) when the host numbers the first one s0: base/pad3(s0 + g).
std::string groupFolder(std::string_view base, int64_t s0, int g);

// One item as the grouping sees it: its tefillin kind ('a' or 'b') and its parsha code, if any.
struct GroupEntry {
    char kind = 'b';
    std::optional<char> parsha;  // 'K', 'Y', 'S' or 'I'
};

// Tefillin pairs for subfolders, as lists of indices into `items` (the save list without
// duplicates); nothing unless the type is tefillin, the host is present, there are more than eight
// items and at least two sets of one kind.
std::optional<std::vector<std::vector<int>>> tefGroups(std::span<const GroupEntry> items,
                                                       std::string_view docType, bool host);

// The same over item summaries: kinds by tefKindOf, places by each item's parsha.
std::optional<std::vector<std::vector<int>>> tefGroups(std::span<const ItemSummary> items,
                                                       std::string_view docType, bool host);

}  // namespace velumo
