// Listing: FileInfo records, natural sort, scanner signature and scanner folder listing.
#include "listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "paths.h"

namespace velumo {

namespace {

// One read of at most this many bytes from the start of a JPEG is searched for the scanner
// signature.
constexpr size_t kSignatureWindowBytes = 4096;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Adds the folder's images and PDFs; ok needs a non-empty file and, for a JPEG, the end marker in
// its last two bytes.
void appendFolderScans(const std::string& folder, std::vector<FileInfo>& out) {
    for (const DirEntry& e : dirEntries(folder)) {
        if (e.dir) continue;
        if (!isImg(e.name) && lowerExt(e.name) != ".pdf") continue;
        FileInfo fi = info(joinPath(folder, e.name));
        fi.ok = fi.size > 0;
        if (fi.ok && isJpeg(e.name)) fi.ok = jpegDone(fi.path, fi.size);
        out.push_back(std::move(fi));
    }
}

}  // namespace

std::vector<DirEntry> dirEntries(const std::string& folder) {
    std::vector<DirEntry> out;
    std::error_code ec;
    // The error_code overloads end the loop quietly on an unreadable folder or a failed step
    // instead of throwing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;  // a link to nowhere is no folder
        out.push_back({it->path().filename().native(), it->is_directory(kind)});
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

bool natLess(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char x = a[i], y = b[j];
        // Outside a digit run on both sides, bytes compare unsigned, so UTF-8 letters sort after
        // ASCII ones.
        if (!isDigit(x) || !isDigit(y)) {
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            ++i, ++j;
            continue;
        }
        size_t ie = i, je = j;
        while (ie < a.size() && isDigit(a[ie])) ++ie;
        while (je < b.size() && isDigit(b[je])) ++je;
        // Leading zeros are skipped, then a longer run is the larger number: "img2" sorts before
        // "img10" since "2" is shorter than "10", and "007" equals "7".
        size_t is = i, js = j;
        while (is < ie && a[is] == '0') ++is;
        while (js < je && b[js] == '0') ++js;
        const std::string_view ra = a.substr(is, ie - is), rb = b.substr(js, je - js);
        if (ra.size() != rb.size()) return ra.size() < rb.size();
        if (ra != rb) return ra < rb;
        i = ie, j = je;
    }
    // One text ran out: the shorter remainder sorts first, so "img" comes before "img1", and equal
    // texts give false.
    return a.size() - i < b.size() - j;
}

bool hasScanSignature(const std::string& path) {
    if (!isJpeg(path)) return false;
    // O_NONBLOCK keeps the open of a FIFO that carries an image name from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[kSignatureWindowBytes];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) n = 0;
    const std::string_view got(buf, static_cast<size_t>(n));
    return got.find("IRIScanExpress") != std::string_view::npos ||
           got.find("IRIScan Express") != std::string_view::npos;
}

FileInfo info(const std::string& path) {
    FileInfo fi;
    fi.path = path;
    fi.name = baseOf(path);
    fi.dir = dirOf(path);
    struct stat st;
    // Unreadable status leaves size, mod and scan at their defaults; name and dir are still
    // filled.
    if (::stat(path.c_str(), &st) != 0) return fi;
    fi.size = static_cast<int64_t>(st.st_size);
    // E.g. 5 s and 250000000 ns give 5250 ms.
    fi.mod = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    fi.scan = S_ISREG(st.st_mode) && hasScanSignature(path);
    return fi;
}

void sortNatural(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // Each key is the lower-cased last element; the full name is moved into the pair and moved
    // back after sorting.
    for (std::string& n : names) keyed.emplace_back(lowerUtf8(baseOf(n)), std::move(n));
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& x, const auto& y) { return natLess(x.first, y.first); });
    for (size_t k = 0; k < names.size(); ++k) names[k] = std::move(keyed[k].second);
}

std::vector<FileInfo> listDir(const std::string& folder) {
    std::vector<std::string> names;
    for (const DirEntry& e : dirEntries(folder)) {
        if (!e.dir && isImg(e.name)) names.push_back(e.name);
    }
    sortNatural(names);
    std::vector<FileInfo> out;
    out.reserve(names.size());
    // Sorted on bare names, then each is joined with the folder for its record.
    for (const std::string& n : names) out.push_back(info(joinPath(folder, n)));
    return out;
}

std::vector<FileInfo> expandDropped(const std::string& path) {
    if (path.empty() || path.front() != '/') return {};
    struct stat st;
    // stat follows symbolic links, so a link to a folder or image counts as its target.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return listDir(path);
    if (S_ISREG(st.st_mode) && isImg(path)) return {info(path)};
    return {};
}

bool jpegDone(const std::string& path, int64_t size) {
    // A file shorter than two bytes cannot hold the marker; the size comes from the caller's
    // earlier stat.
    if (size < 2) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char tail[2];
    const ssize_t n = ::pread(fd, tail, 2, static_cast<off_t>(size - 2));
    ::close(fd);
    return n == 2 && tail[0] == 0xFF && tail[1] == 0xD9;
}

std::vector<FileInfo> scanList(const std::string& folder, const std::string& skip) {
    std::vector<FileInfo> out;
    if (folder.empty()) return out;
    appendFolderScans(folder, out);
    // Folders are compared exactly: on a case-sensitive file system "Out" and "out" are different folders.
    const std::string skipClean = skip.empty() ? std::string() : cleanPath(skip);
    // A second pass for subfolders, so the folder's own files come first, then each subfolder's in
    // name order.
    for (const DirEntry& e : dirEntries(folder)) {
        if (!e.dir || lowerUtf8(e.name) == "crop") continue;
        const std::string sub = joinPath(folder, e.name);
        if (!skipClean.empty() && sub == skipClean) continue;
        appendFolderScans(sub, out);
    }
    return out;
}

}  // namespace velumo
