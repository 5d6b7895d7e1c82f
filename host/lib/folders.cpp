// User folders from the XDG environment and GLib's user-dirs reading.
#include "folders.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "paths.h"
#include "saving.h"

namespace velumo {

namespace {

// The application folder holds the web view's data, whose cache records addresses that carry the page's
// access token: the owner's alone.
constexpr unsigned kPrivateDirMode = 0700;

std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::string homeDir() {
    std::string home = envOr("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

std::string appDir() {
    // Read the environment on every call (not GLib's cached value) so tests can point it elsewhere.
    std::string config = envOr("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        const std::string home = homeDir();
        config = home.empty() ? std::string() : joinPath(home, ".config");
    }
    const std::string base = config.empty() ? std::string(g_get_tmp_dir()) : config;
    const std::string dir = joinPath(base, "Velumo");
    try {
        makeDirs(dir, kPrivateDirMode);
    } catch (const HostError&) {
        return dir;  // unusable: every later write fails and reports it
    }
    // Made open to all by an earlier version: narrowed, but only a real folder of this user's own.
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), kPrivateDirMode);
    return dir;
}

std::string desktopDir() {
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (d && *d) return d;
    return joinPath(homeDir(), "Desktop");
}

std::string downloadsDir() {
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (d && *d) return d;
    return joinPath(homeDir(), "Downloads");
}

bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velumo
