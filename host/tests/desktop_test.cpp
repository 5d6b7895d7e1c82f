// The desktop program under Xvfb: the page loads, the start script ran and a bound call round-trips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Time for xvfb-run, Xvfb and the program to come up; a healthy run leaves the polling loop as
// soon as the self-test line appears.
constexpr auto kStartDeadline = std::chrono::seconds(120);

// A log not yet created gives an empty string, so an early poll simply finds no marker.
std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Searches each PATH entry for an executable named tool, as execlp will; an unset PATH gives
// false.
bool onPath(const char* tool) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    std::string dir;
    while (std::getline(path, dir, ':')) {
        if (access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

TEST(Desktop, PageLoadsAndBoundCallRoundTrips) {
    if (!onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    // The process id keeps concurrent runs apart, and remove_all clears what an earlier run with
    // the same id left behind.
    const fs::path root = fs::temp_directory_path() / ("velumo-desktop-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* d : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(root / d);
    // The XDG base directory rules require the runtime folder to be accessible by its owner only.
    fs::permissions(root / "runtime", fs::perms::owner_all);
    const fs::path log = root / "velumo.log";

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);  // one group: the test ends xvfb-run, Xvfb and the program together
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("VELUMO_SELFTEST", "1", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the toolkit's own allocations are not ours to judge
        // Standard output and error both go to the log that the parent polls.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", VELUMO_BIN,
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent sets the group too, so kill(-pid) finds the group even if it runs before the
    // child's own setpgid.
    setpgid(pid, pid);

    std::string text;
    bool exited = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        text = readAll(log);
        if (text.find("velumo: self-test") != std::string::npos) break;
        // The program exited before the marker; the log is read once more for its last lines, and
        // no kill is needed.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            text = readAll(log);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!exited) {
        kill(-pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    // Both the results and the checks are taken before remove_all deletes root.
    const bool noDisplay = text.find("no display to open the window on") != std::string::npos ||
                           text.find("Xvfb failed to start") != std::string::npos;
    const bool hasWebview = fs::exists(root / "config" / "Velumo" / "webview");
    // The program must put its settings under XDG_CONFIG_HOME, never under HOME's default .config.
    const bool homeUntouched =
        fs::is_empty(root / "home") || !fs::exists(root / "home" / ".config" / "Velumo");
    fs::remove_all(root);
    if (noDisplay) GTEST_SKIP() << "no X server could be started:\n" << text;

    EXPECT_NE(text.find("velumo: serving http://127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find("velumo: page loaded: http://127.0.0.1:"), std::string::npos) << text;
    // Shows that the start script gave the page its token and that the goNextNum call returned 1.
    EXPECT_NE(text.find("velumo: self-test {\"token\":true,\"goNextNum\":1"), std::string::npos) << text;
    EXPECT_TRUE(hasWebview);
    EXPECT_TRUE(homeUntouched);
}
