// Path pieces shared by every host function: extensions, last elements, lexical cleaning, case mapping.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace velumo {

// Bytes of the longest path the kernel accepts (PATH_MAX counts the closing NUL).
constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;
// Bytes of the longest single path element.
constexpr std::size_t kMaxNameBytes = NAME_MAX;

// Text after the last '/' or '\\' of a path (both count, so a Windows-style name is reduced too).
std::string_view lastElement(std::string_view path);

// Extension of the last element, dot included, case kept; "" when the last element holds no dot.
std::string_view extOf(std::string_view path);

// Full Unicode lower-casing of UTF-8 text (invalid UTF-8 is lower-cased bytewise in ASCII only).
std::string lowerUtf8(std::string_view text);

// Lower-cased extension (the form every comparison uses).
std::string lowerExt(std::string_view path);

bool isImg(std::string_view path);
bool isTiff(std::string_view path);
bool isJpeg(std::string_view path);

// False for text the kernel would read as another path: a NUL byte inside, or more than kMaxPathBytes.
bool usablePath(std::string_view path);

// Lexical cleaning: collapses separators, drops "." and resolves ".." ("" becomes ".").
std::string cleanPath(std::string_view path);

// a joined with b by the platform separator, cleaned; an empty a gives b cleaned.
std::string joinPath(std::string_view a, std::string_view b);

// The path without its last element, cleaned ("/" for a file in the root, "." for a bare name).
std::string dirOf(std::string_view path);

// The last element of a path after trailing separators are dropped ("/" for the root).
std::string baseOf(std::string_view path);

}  // namespace velumo
