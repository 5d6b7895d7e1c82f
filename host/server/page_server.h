// The local page server: the embedded page, the image file service and the bound calls, on 127.0.0.1.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "calls.h"

namespace velumo {

constexpr int kPreferredPort = 47613;

// One file of the page compiled into the executable.
struct EmbeddedFile {
    std::string_view path;  // relative to the page root, e.g. "index.html"
    std::string_view data;
};
std::span<const EmbeddedFile> embeddedFiles();

// Runs a call on the window's thread and returns when it is done; throws when it cannot (window closed).
using UiRunner = std::function<void(const std::function<void()>&)>;

// The script every page document gets first: the token and the go… globals posting to /call/NAME.
std::string startScript(const std::string& token);
// Writes startScript(token) to file, readable by its owner only (it holds the token); false with the reason.
bool writeStartScript(const std::string& file, const std::string& token, std::string& error);

class PageServer {
  public:
    // ui is empty when every call may run on the server's own threads (test front end).
    PageServer(HostContext& ctx, std::string token, UiRunner ui = {});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Listens on 127.0.0.1:preferred, else on a free port; false with the reason when neither works.
    bool listen(int preferred, std::string& error);
    // Serves on a background thread until stop().
    void start();
    void stop();

    // Serves the requests of one connected socket on the calling thread, then closes it (the request fuzz
    // target feeds its inputs through a socket pair this way).
    void serveConnection(int fd);

    int port() const;
    std::string origin() const;  // http://127.0.0.1:PORT
    const std::string& token() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velumo
