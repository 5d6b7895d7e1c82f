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
constexpr mode_t kDirMode = 0755;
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
    paths_.insert(cleanPath(path));
}

bool SavedPaths::has(const std::string& path) const {
    const std::string key = cleanPath(path);
    std::lock_guard lock(mu_);
    return paths_.count(key) != 0;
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

void makeDirs(const std::string& folder) {
    if (folder.empty()) throw HostError("mkdir: empty folder name");
    const std::string clean = cleanPath(folder);
    struct stat st;
    if (::stat(clean.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw HostError(errText("mkdir", clean, ENOTDIR));
    }
    const std::string parent = dirOf(clean);
    if (parent != clean && parent != ".") makeDirs(parent);
    if (::mkdir(clean.c_str(), kDirMode) != 0 && errno != EEXIST)
        throw HostError(errText("mkdir", clean, errno));
}

std::string saveTarget(const std::string& srcDir, const std::string& outDir) {
    if (!outDir.empty()) return outDir;
    const std::string base = srcDir.empty() ? downloadsDir() : srcDir;
    return joinPath(base, "crop");
}

std::string saveFile(const std::string& folder, const std::string& name, std::span<const uint8_t> data,
                     SavedPaths* saved) {
    const std::string_view last = lastElement(name);
    if (last.empty() || last == "." || last == "..") throw HostError("invalid file name: \"" + name + "\"");
    const std::string first = joinPath(folder, last);
    const std::string_view ext = extOf(first);
    const std::string stem = first.substr(0, first.size() - ext.size());

    const std::string tmp = writeTemp(folder, data);
    std::string candidate = first;
    try {
        for (int r = 2;; ++r) {
            if (placeExclusive(tmp, candidate)) break;
            if (r > kMaxSuffix) throw HostError("no free name for " + first);
            candidate = stem + "_" + std::to_string(r) + std::string(ext);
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
    const std::string target = saveTarget(srcDir, outDir);
    makeDirs(target);
    const std::vector<uint8_t> data = decodeBase64(base64);
    return saveFile(target, name, data, &saved);
}

std::string goReplace(const SavedPaths& saved, const std::string& path, const std::string& base64) {
    if (!saved.has(path)) throw HostError("permission denied");
    const std::vector<uint8_t> data = decodeBase64(base64);
    const std::string tmp = writeTemp(dirOf(path), data);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw HostError(errText("write", path, err));
    }
    return path;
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
