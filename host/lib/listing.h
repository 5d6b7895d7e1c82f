// File records for the page, folder entries, folder listing in natural order, the scanner folder listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velumo {

struct FileInfo {
    std::string path;
    std::string name;
    std::string dir;
    int64_t size = 0;
    int64_t mod = 0;  // milliseconds since the Unix epoch
    bool ok = false;
    bool scan = false;
};

// Natural order of two texts: runs of ASCII digits compare by value, everything else bytewise.
bool natLess(std::string_view a, std::string_view b);

// Record of one path; a path whose status cannot be read gives size 0, mod 0, scan false.
FileInfo info(const std::string& path);

// The scanner signature in the first read of a JPEG (at most 4096 bytes).
bool hasScanSignature(const std::string& path);

struct DirEntry {
    std::string name;
    bool dir = false;  // a folder, or a symbolic link to one
};

// Entries of a folder except "." and "..", sorted by name; an unreadable folder gives what was read
// (normally nothing).
std::vector<DirEntry> dirEntries(const std::string& folder);

// Image files directly in a folder (subfolders not entered), natural order of their lower-cased names.
std::vector<FileInfo> listDir(const std::string& folder);

// What one dropped path brings: a folder its images (as listDir), an image file itself, anything else (and
// a relative path) nothing.
std::vector<FileInfo> expandDropped(const std::string& path);

// Names sorted by natLess on their lower-cased forms.
void sortNatural(std::vector<std::string>& names);

// True when the two bytes at size - 2 are the JPEG end-of-image marker.
bool jpegDone(const std::string& path, int64_t size);

// Scanner listing: the folder's images and PDFs, then those of each direct subfolder except "crop" (any case)
// and the skip folder; "ok" filled.
std::vector<FileInfo> scanList(const std::string& folder, const std::string& skip);

}  // namespace velumo
