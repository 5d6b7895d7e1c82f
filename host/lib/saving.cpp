// Saving through a temporary file linked into place exclusively; numbering read back from folder entries.
#include "saving.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "folders.h"
#include "listing.h"
#include "paths.h"
#include "remembered.h"

namespace velumo {

namespace {

constexpr mode_t kFileMode = 0644;
// Bounds the "_r" search; reaching it means something other than ordinary name clashes is going on.
constexpr int kMaxSuffix = 1000000;
// Numbers beyond this cannot reach the page exactly (JavaScript numbers).
constexpr int64_t kMaxNumber = (int64_t{1} << 53) - 2;

std::string errText(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

void writeAll(int fd, std::span<const uint8_t> data, const std::string& path) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw HostError(errText("write", path, errno));
        }
        done += static_cast<size_t>(n);
    }
}

// A fully written temporary file in folder; the caller links or renames it and removes the name.
std::string writeTemp(const std::string& folder, std::span<const uint8_t> data) {
    std::string tmp = joinPath(folder, ".velumo-XXXXXX.part");
    const int fd = ::mkstemps(tmp.data(), 5);
    if (fd < 0) throw HostError(errText("create", tmp, errno));
    try {
        if (::fchmod(fd, kFileMode) != 0) throw HostError(errText("chmod", tmp, errno));
        writeAll(fd, data, tmp);
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            throw HostError(errText("write", tmp, err));
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    return tmp;
}

// Places tmp at path only if nothing is there; false when the name is taken.
bool placeExclusive(const std::string& tmp, const std::string& path) {
    if (::link(tmp.c_str(), path.c_str()) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
        // File systems without hard links (FAT on memory cards): rename that refuses to replace.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
        err = errno;
        if (err == EEXIST) return false;
    }
    throw HostError(errText("write", path, err));
}

// Refuses text the kernel would read as another path (cut at a NUL) or not take at all (too long).
void checkUsable(const char* what, const std::string& path) {
    if (path.find('\0') != std::string::npos) throw HostError(std::string(what) + ": path holds a NUL byte");
    if (path.size() > kMaxPathBytes)
        throw HostError(std::string(what) + ": path too long (" + std::to_string(path.size()) + " bytes)");
}

// stem + suffix + ext, the stem cut at a UTF-8 character boundary so that the whole fits in one path
// element; "" when even an empty stem would not fit.
std::string fitName(std::string_view stem, std::string_view suffix, std::string_view ext) {
    if (stem.size() + suffix.size() + ext.size() > kMaxNameBytes) {
        if (suffix.size() + ext.size() >= kMaxNameBytes) return "";
        size_t cut = kMaxNameBytes - suffix.size() - ext.size();
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        if (cut == 0) return "";
        stem = stem.substr(0, cut);
    }
    std::string out(stem);
    out += suffix;
    out += ext;
    return out;
}

int b64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Simple case-insensitive equality of two UTF-8 texts, character by character.
bool equalFold(std::string_view a, std::string_view b) {
    if (!g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr) ||
        !g_utf8_validate(b.data(), static_cast<gssize>(b.size()), nullptr)) {
        return false;
    }
    const char* p = a.data();
    const char* q = b.data();
    const char* pe = p + a.size();
    const char* qe = q + b.size();
    while (p < pe && q < qe) {
        const gunichar x = g_utf8_get_char(p), y = g_utf8_get_char(q);
        if (x != y && g_unichar_tolower(x) != g_unichar_tolower(y) &&
            g_unichar_toupper(x) != g_unichar_toupper(y)) {
            return false;
        }
        p = g_utf8_next_char(p);
        q = g_utf8_next_char(q);
    }
    return p == pe && q == qe;
}

}  // namespace

void SavedPaths::add(const std::string& path) {
    std::lock_guard lock(mu_);
    paths_.insert_or_assign(cleanPath(path), path);
}

bool SavedPaths::has(const std::string& path) const {
    return written(path).has_value();
}

std::optional<std::string> SavedPaths::written(const std::string& path) const {
    const std::string key = cleanPath(path);
    std::lock_guard lock(mu_);
    const auto it = paths_.find(key);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
}

std::vector<uint8_t> decodeBase64(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int have = 0;  // sextets in acc
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        const int v = b64Value(c);
        if (v < 0 || pad) throw HostError("illegal base64 data at input byte " + std::to_string(i));
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            have = 0;
        }
    }
    // A final group of 2 or 3 sextets must be closed by exactly 2 or 1 "=" with no stray bits.
    if (have == 0 && pad == 0) return out;
    if (have == 2 && pad == 2 && (acc & 0xF) == 0) {
        out.push_back(static_cast<uint8_t>(acc >> 4));
        return out;
    }
    if (have == 3 && pad == 1 && (acc & 0x3) == 0) {
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
        return out;
    }
    throw HostError("illegal base64 data at input byte " + std::to_string(text.size()));
}

void makeDirs(const std::string& folder, unsigned mode) {
    if (folder.empty()) throw HostError("mkdir: empty folder name");
    checkUsable("mkdir", folder);
    const std::string clean = cleanPath(folder);
    // Up to the deepest folder that exists, then down again creating the rest: a loop, not a recursion, so
    // that no depth of path can exhaust the stack.
    std::vector<size_t> missing;  // lengths of the missing prefixes, deepest first
    for (size_t end = clean.size();;) {
        const std::string prefix = clean.substr(0, end);
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw HostError(errText("mkdir", prefix, ENOTDIR));
            break;
        }
        missing.push_back(end);
        const size_t cut = clean.rfind('/', end - 1);
        if (cut == std::string::npos || cut == 0) break;  // a relative first element, or one below the root
        end = cut;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string prefix = clean.substr(0, *it);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            throw HostError(errText("mkdir", prefix, errno));
    }
}

std::string saveTarget(const std::string& srcDir, const std::string& outDir) {
    if (!outDir.empty()) return outDir;
    const std::string base = srcDir.empty() ? downloadsDir() : srcDir;
    return joinPath(base, "crop");
}

std::string saveFile(const std::string& folder, const std::string& name, std::span<const uint8_t> data,
                     SavedPaths* saved) {
    // A NUL would make the kernel write another name than the one reported, and every numbered
    // candidate would clash with it.
    if (name.find('\0') != std::string::npos) throw HostError("invalid file name: holds a NUL byte");
    checkUsable("write", folder);
    const std::string_view last = lastElement(name);
    if (last.empty() || last == "." || last == "..") throw HostError("invalid file name: \"" + name + "\"");
    const std::string_view ext = extOf(last);
    const std::string_view stem = last.substr(0, last.size() - ext.size());
    auto candidateOf = [&](int r) {
        std::string suffix;
        if (r >= 2) suffix.append("_").append(std::to_string(r));
        const std::string element = fitName(stem, suffix, ext);
        if (element.empty()) throw HostError("invalid file name: too long");
        std::string path = joinPath(folder, element);
        checkUsable("write", path);
        return path;
    };

    std::string candidate = candidateOf(1);
    const std::string tmp = writeTemp(folder, data);
    try {
        for (int r = 2;; ++r) {
            if (placeExclusive(tmp, candidate)) break;
            if (r > kMaxSuffix) throw HostError("no free name for " + candidateOf(1));
            candidate = candidateOf(r);
        }
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    ::unlink(tmp.c_str());  // gone already when renamed into place
    if (saved) saved->add(candidate);
    return candidate;
}

std::string goSave(SavedPaths& saved, const std::string& srcDir, const std::string& outDir,
                   const std::string& name, const std::string& base64) {
    return saveBytes(saved, srcDir, outDir, name, decodeBase64(base64));
}

std::string saveBytes(SavedPaths& saved, const std::string& srcDir, const std::string& outDir,
                      const std::string& name, std::span<const uint8_t> data) {
    const std::string target = saveTarget(srcDir, outDir);
    makeDirs(target);
    return saveFile(target, name, data, &saved);
}

std::string goReplace(const SavedPaths& saved, const std::string& path, const std::string& base64) {
    // Checked before decoding: a path not saved in this run is refused whatever the data.
    if (!saved.written(path) || path.find('\0') != std::string::npos) throw HostError("permission denied");
    return replaceBytes(saved, path, decodeBase64(base64));
}

std::string replaceBytes(const SavedPaths& saved, const std::string& path, std::span<const uint8_t> data) {
    // The saved spelling, never the one given: "out/link/../a.png" cleans to a saved "out/a.png" but the
    // kernel would follow the link.
    const std::optional<std::string> target = saved.written(path);
    if (!target || path.find('\0') != std::string::npos) throw HostError("permission denied");
    const std::string tmp = writeTemp(dirOf(*target), data);
    if (std::rename(tmp.c_str(), target->c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw HostError(errText("write", *target, err));
    }
    return *target;
}

bool readInteger(std::string_view text, int64_t& out) {
    size_t i = 0;
    bool neg = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        neg = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    uint64_t v = 0;
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > kLimit) return false;
    }
    if (!neg && v == kLimit) return false;
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

int64_t goNextNum(const std::string& folder) {
    // Starts at 0 so that negative names ("-5.jpg") never make the next number zero or negative.
    int64_t best = 0;
    for (const auto& [name, dir] : dirEntries(folder)) {
        const std::string_view ext = extOf(name);
        int64_t n;
        if (readInteger(std::string_view(name).substr(0, name.size() - ext.size()), n) && n <= kMaxNumber)
            best = std::max(best, n);
    }
    return best + 1;
}

int64_t goNextSub(const std::string& folder) {
    int64_t best = 0;
    for (const auto& [name, dir] : dirEntries(folder)) {
        int64_t n;
        if (dir && readInteger(name, n) && n <= kMaxNumber) best = std::max(best, n);
    }
    return best + 1;
}

DukInfo goDukInfo(const std::string& base, const std::string& prefix) {
    int64_t best = 0;
    for (const auto& [name, dir] : dirEntries(base)) {
        if (!dir || name.size() <= prefix.size()) continue;
        if (!equalFold(std::string_view(name).substr(0, prefix.size()), prefix)) continue;
        int64_t n;
        if (readInteger(std::string_view(name).substr(prefix.size()), n) && n <= kMaxNumber)
            best = std::max(best, n);
    }
    struct stat st;
    DukInfo out;
    out.next = prefix + std::to_string(best + 1);
    out.last = best > 0 ? prefix + std::to_string(best) : "";
    out.baseExists = !base.empty() && ::stat(base.c_str(), &st) == 0 ? "true" : "false";
    return out;
}

std::string dukRoot() {
    const std::string kept = recallExisting("dukroot");
    if (!kept.empty()) return kept;
    for (const std::string& c :
         {joinPath(desktopDir(), "DUK"), joinPath(joinPath(homeDir(), "Desktop"), "DUK")}) {
        if (exists(c)) return c;
    }
    return "";
}

std::string goMakeDir(const std::string& folder) {
    makeDirs(folder);
    return folder;
}

}  // namespace velumo
