// JSON forms of the document and export records (item summaries, settings, check and sort results),
// with the page's field names, for the engine boundary and the batch tool's report.
#pragma once

#include "common/json.h"
#include "document/checks.h"
#include "document/item.h"
#include "document/order.h"
#include "document/parts.h"
#include "export/folders.h"
#include "export/names.h"

namespace velumo {

// Absent or null keys read as the record's defaults.
json::Value toJson(const Parsha& p);
std::optional<Parsha> parshaRecordFromJson(const json::Value& v);  // nothing for null
json::Value toJson(const ItemSummary& it);
ItemSummary itemFromJson(const json::Value& v);
std::vector<ItemSummary> itemsFromJson(const json::Value& v);
// { docType, exp: { scroll, mezuza, tefillin }, allCols }
json::Value toJson(const DocSettings& st);
DocSettings docSettingsFromJson(const json::Value& v);
// { naming, seqStart, fmt }; a seqStart that is not a number reads as 0.
NameSettings nameSettingsFromJson(const json::Value& v);

json::Value toJson(const FileName& f);
json::Value toJson(const ItemCheck& c);
json::Value toJson(const CheckResult& r);
json::Value toJson(const ParshaSet& s);
json::Value toJson(const ParshaFields& f);
json::Value toJson(const SortResult& r);
json::Value toJson(const PartPlace& p);
// A part's fields; its image travels beside the JSON.
json::Value toJson(const ScanPart& p);
json::Value toJson(const DukRecord& r);
std::optional<DukRecord> dukRecordFromJson(const json::Value& v);  // nothing for null
SaveChoice saveChoiceFromJson(const json::Value& v);

}  // namespace velumo
