// libFuzzer target: raw bytes as the requests of one connection to the page server (parsing, limits, routes).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "page_server.h"
#include "token.h"

using namespace velumo;

namespace {

struct NoDialogs : Dialogs {
    std::optional<std::vector<std::string>> openFiles(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> pickFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void showItem(const std::string&) override {}
};

PageServer& server() {
    static NoDialogs dialogs;
    static SavedPaths saved;
    static HostContext ctx{dialogs, saved};
    // A token the fuzzer cannot guess: the calls and the files stay behind it, so no input touches the disk.
    static PageServer s(ctx, makeToken());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // The client side: the whole input, then the end of the stream, then every answer read and dropped (an
    // answer larger than the socket's buffer would otherwise block the server).
    std::thread client([fd = fds[0], data, size] {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buf[65536];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
    server().serveConnection(fds[1]);
    client.join();
    ::close(fds[0]);
    return 0;
}
