// Saving without overwriting, replacing what this run saved, numbering queries and output folders.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velumo {

// A failure whose message goes to the page as it stands.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Paths written by saveFile in this run; compared exactly (case-sensitive file systems) after lexical
// cleaning. The path as written is kept: the kernel resolves ".." after a symbolic link, the cleaning does
// not.
class SavedPaths {
  public:
    void add(const std::string& path);
    bool has(const std::string& path) const;
    // The path as it was written, for any spelling that cleans to it.
    std::optional<std::string> written(const std::string& path) const;

  private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> paths_;  // cleaned → as written
};

// Standard Base64 with "=" padding (line breaks ignored); throws HostError on malformed input.
std::vector<uint8_t> decodeBase64(std::string_view text);

// Mode of the folders made for the user's crops (the umask applies).
constexpr unsigned kDirMode = 0755;

// Creates a folder with its missing parents (with mode); an existing folder is no error; throws HostError,
// also for a path with a NUL byte or longer than kMaxPathBytes.
void makeDirs(const std::string& folder, unsigned mode = kDirMode);

// The folder goSave writes into: out, else (src, else the downloads folder) joined with "crop".
std::string saveTarget(const std::string& srcDir, const std::string& outDir);

// Writes data into folder under name (reduced to its last element), taking name_2, name_3 … when taken;
// never overwrites and never leaves a partial file. A name longer than kMaxNameBytes bytes (with its
// number) is shortened before its extension, at a character boundary. Returns the path written; throws
// HostError (also for a NUL byte in the name or the folder).
std::string saveFile(const std::string& folder, const std::string& name, std::span<const uint8_t> data,
                     SavedPaths* saved);

// goSave: target folder, Base64 decoding, saveFile.
std::string goSave(SavedPaths& saved, const std::string& srcDir, const std::string& outDir,
                   const std::string& name, const std::string& base64);

// The same with the file's bytes as they are (the page posts them as a binary body).
std::string saveBytes(SavedPaths& saved, const std::string& srcDir, const std::string& outDir,
                      const std::string& name, std::span<const uint8_t> data);

// goReplace: only a path saved in this run; written beside and renamed over the path as it was written.
std::string goReplace(const SavedPaths& saved, const std::string& path, const std::string& base64);
std::string replaceBytes(const SavedPaths& saved, const std::string& path, std::span<const uint8_t> data);

// Optional sign then digits only; false on anything else or overflow.
bool readInteger(std::string_view text, int64_t& out);

int64_t goNextNum(const std::string& folder);
int64_t goNextSub(const std::string& folder);

struct DukInfo {
    std::string last;
    std::string next;
    std::string baseExists;
};
DukInfo goDukInfo(const std::string& base, const std::string& prefix);

// The DUK root: the remembered one while it exists, else Desktop/DUK, else ~/Desktop/DUK, else "".
std::string dukRoot();

std::string goMakeDir(const std::string& folder);

}  // namespace velumo
