// Remembered folders written whole through a temporary file, so a reader never sees half a path.
#include "remembered.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "folders.h"
#include "paths.h"

namespace velumo {

namespace {

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// E.g. key "open" gives last_open.txt in the application folder.
std::string memFile(const std::string& key) {
    return joinPath(appDir(), "last_" + key + ".txt");
}

bool writeWhole(const std::string& file, std::string_view data) {
    std::string tmp = file + ".XXXXXX";
    // mkstemp fills in the six X's and creates the file owner-only; fchmod then sets 0644.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // A zero-byte write also stops the loop; short writes resume at done.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // A failed close counts, so the rename never publishes a file whose data may be incomplete.
    ok = (::close(fd) == 0) && ok;
    // rename replaces the old file in one step; on failure the temporary file is removed.
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void remember(const std::string& key, const std::string& value) {
    // An empty value never overwrites a stored folder.
    if (value.empty()) return;
    writeWhole(memFile(key), value);
}

std::string recallText(const std::string& key) {
    std::ifstream in(memFile(key), std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return trim(ss.str());
}

std::string recall(const std::string& key) {
    std::string p = recallText(key);
    // Climbs to the nearest existing parent: "/h/u/gone/sub" gives "/h/u" when gone is missing; a
    // relative text stops at "." and "/" stops at itself.
    while (!p.empty()) {
        if (exists(p)) return p;
        const std::string parent = dirOf(p);
        if (parent == p || parent == ".") break;
        p = parent;
    }
    return "";
}

std::string recallExisting(const std::string& key) {
    const std::string p = recallText(key);
    return !p.empty() && exists(p) ? p : "";
}

}  // namespace velumo
