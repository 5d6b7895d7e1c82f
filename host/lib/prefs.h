// The page's preferences kept by the host: one JSON object in the program's folder, shared by every window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velumo {

// Larger than any preferences the page writes, small enough that a stray write cannot fill the disk.
constexpr size_t kMaxPrefsBytes = 64 * 1024;

// The preferences file in the program's folder.
std::string prefsFile();

// The stored object as JSON text; "{}" when there is none or it is unreadable, too large or not an object.
std::string readPrefs();

// Replaces the stored object whole (written beside it, then renamed over it); throws HostError when the
// text is not one JSON object, is larger than kMaxPrefsBytes, or cannot be written.
void writePrefs(std::string_view text);

}  // namespace velumo
