// Remembered folders: one small text file per purpose in the application folder.
#pragma once

#include <string>
#include <string_view>

namespace velumo {

// The application folder joined with "last_" + key + ".txt".
std::string memFile(const std::string& key);

// Writes data as the whole file through a temporary one renamed over it; false when it could not.
bool writeWhole(const std::string& file, std::string_view data);

// Writes a non-empty value as the whole file (replaced atomically); errors ignored; "" leaves it unchanged.
void remember(const std::string& key, const std::string& value);

// The remembered text trimmed, or "" when it cannot be read.
std::string recallText(const std::string& key);

// The remembered folder, else its nearest existing ancestor, else "".
std::string recall(const std::string& key);

// The remembered folder only while it exists (no walking up), else "".
std::string recallExisting(const std::string& key);

}  // namespace velumo
