// Preferences file: checked to be one bounded JSON object, written whole so a reader never sees half of it.
#include "prefs.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "folders.h"
#include "paths.h"
#include "remembered.h"
#include "saving.h"

namespace velumo {

std::string prefsFile() {
    // appDir runs, and creates the folder, on each call.
    return joinPath(appDir(), "prefs.json");
}

namespace {

bool isObject(std::string_view text) {
    // Parsed with exceptions off; malformed text is just not an object.
    const auto v = nlohmann::json::parse(text, nullptr, false);
    return !v.is_discarded() && v.is_object();
}

}  // namespace

std::string readPrefs() {
    std::ifstream in(prefsFile(), std::ios::binary);
    if (!in) return "{}";
    std::string text;
    // One byte more than the limit is read so an oversized file shows: a 65537-byte file fills the
    // buffer and yields "{}".
    text.resize(kMaxPrefsBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxPrefsBytes || !isObject(text)) return "{}";
    return text;
}

void writePrefs(std::string_view text) {
    if (text.size() > kMaxPrefsBytes) throw HostError("preferences too large");
    if (!isObject(text)) throw HostError("preferences must be a JSON object");
    // writeWhole replaces the file by rename, so a reader sees the old object or the new one.
    if (!writeWhole(prefsFile(), text)) throw HostError("preferences not written: " + prefsFile());
}

}  // namespace velumo
