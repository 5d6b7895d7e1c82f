// velumo-serve: the page server and bound functions without a window, for the page's browser tests.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "page_server.h"
#include "token.h"

using namespace velumo;

namespace {

// Dialog answers from the JSON file named by VELUMO_DIALOGS: {"goPickDir": ["/out", null], …}, one queue per
// function (a path, a list of paths for goOpenFiles, or null for cancel). The file is re-read on every
// dialog; when its content changes the queues start again from their first answer.
class ScriptedDialogs : public Dialogs {
  public:
    // A string answer becomes a one-path list, and an array keeps only its string items, so
    // ["/a.jpg", 3] gives ["/a.jpg"]; null or any other value cancels.
    std::optional<std::vector<std::string>> openFiles(const std::string&, const std::string& start) override {
        const Json a = next("goOpenFiles", start);
        if (a.is_string()) return std::vector<std::string>{a.get<std::string>()};
        if (!a.is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const Json& p : a)
            if (p.is_string()) out.push_back(p.get<std::string>());
        return out;
    }
    std::optional<std::string> pickFolder(const std::string& prompt, const std::string& start) override {
        // Known prompts map to the name of the bound function whose queue answers them; an unknown
        // prompt is used as the queue name itself.
        static const std::map<std::string, std::string> kByPrompt = {{kOpenFolderPrompt, "goOpenFolder"},
                                                                     {kPickDirPrompt, "goPickDir"},
                                                                     {kScanPickPrompt, "goScanPick"},
                                                                     {kDukPickPrompt, "goDukPick"}};
        const auto it = kByPrompt.find(prompt);
        const Json a = next(it == kByPrompt.end() ? prompt : it->second, start);
        if (!a.is_string()) return std::nullopt;
        return a.get<std::string>();
    }
    void showItem(const std::string& path) override {
        std::fprintf(stderr, "velumo-serve: show %s\n", path.c_str());
    }

  private:
    // Holds the lock for the whole read, compare and count, so concurrent dialogs take distinct
    // answers; an unset or empty VELUMO_DIALOGS cancels every dialog.
    Json next(const std::string& fn, const std::string& start) {
        std::lock_guard lock(mu_);
        std::fprintf(stderr, "velumo-serve: dialog %s start=%s\n", fn.c_str(), start.c_str());
        const char* file = std::getenv("VELUMO_DIALOGS");
        if (!file || !*file) return nullptr;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (ss.str() != content_) {
            content_ = ss.str();
            used_.clear();
        }
        // Parsed without exceptions: malformed JSON, or a missing or non-array queue, cancels
        // rather than failing the call.
        const Json script = Json::parse(content_, nullptr, false);
        if (!script.is_object() || !script.contains(fn) || !script[fn].is_array()) return nullptr;
        // The counter advances even past the end, so with ["/out"] the first call gives "/out" and
        // every later one gives null until the file's content changes.
        const size_t k = used_[fn]++;
        return k < script[fn].size() ? script[fn][k] : Json(nullptr);
    }
    std::mutex mu_;
    std::string content_;
    // How many answers each queue has handed out; cleared whenever the file's content differs from
    // content_.
    std::map<std::string, size_t> used_;
};

int usage() {
    std::fprintf(
        stderr,
        "usage: velumo-serve [--port N] [--start-script FILE]\n"
        "Prints \"http://127.0.0.1:PORT/ TOKEN\" first; calls go to POST /call/NAME with the header\n"
        "X-Velumo-Token. Dialogs answer from the JSON file named by VELUMO_DIALOGS, one queue per\n"
        "function: {\"goOpenFiles\": [[\"/a.jpg\"], null], \"goPickDir\": [\"/out\"]} (null cancels;\n"
        "an empty or used-up queue cancels; a changed file restarts the queues).\n");
    // Exit status 2 for bad arguments, distinct from 1 for a failed start.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = kPreferredPort;
    std::string scriptFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag without its following value falls through to usage, as does any unknown argument.
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--start-script" && i + 1 < argc) {
            scriptFile = argv[++i];
        } else {
            return usage();
        }
    }
    // Signals are taken by sigwait below, not by whichever server thread happens to run.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads created after this call inherit the blocked mask, so this must come before the
    // server starts.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a socket closed by the peer then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    ScriptedDialogs dialogs;
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    const std::string token = makeToken();
    PageServer server(ctx, token);
    std::string err;
    // The start script and the printed line come only after the port is bound; either failure
    // exits with status 1.
    if (!server.listen(port, err)) {
        std::fprintf(stderr, "velumo-serve: %s\n", err.c_str());
        return 1;
    }
    if (!scriptFile.empty() && !writeStartScript(scriptFile, token, err)) {
        std::fprintf(stderr, "velumo-serve: %s\n", err.c_str());
        return 1;
    }
    server.start();
    // std::endl flushes, so a harness reading stdout gets the origin and token as soon as the
    // server is ready.
    std::cout << server.origin() << "/ " << token << std::endl;
    int sig = 0;
    // Blocks until SIGINT or SIGTERM arrives, then stops the server and exits with 0.
    sigwait(&stopSignals, &sig);
    server.stop();
    return 0;
}
