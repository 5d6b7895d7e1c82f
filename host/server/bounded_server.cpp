// Connections of the page server: a buffered socket stream with header limits and read deadlines.
#include "bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace velumo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBufferBytes = 16 * 1024;
// Waits for the next request in slices, so that a stopping server is noticed soon.
constexpr std::chrono::milliseconds kIdleSlice{100};

// Waits until fd is ready for events or the time is up; false on time-out or error.
bool waitFor(int fd, short events, std::chrono::milliseconds time) {
    if (time.count() <= 0) return false;
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(time.count()));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

void peerName(int fd, bool local, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

class ConnStream : public httplib::Stream {
  public:
    ConnStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

    // True when a request starts within the idle time (or is already buffered); running says whether to go on
    // waiting after each slice.
    template <class Running>
    bool awaitRequest(Running running) {
        if (pos_ < end_) return true;
        const auto until = Clock::now() + limits_.idleTime;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            if (waitFor(fd_, POLLIN, std::min(left, kIdleSlice))) return true;
            if (!running()) return false;
        }
    }

    void beginRequest() {
        inHeaders_ = true;
        headerBytes_ = headerLines_ = lineBytes_ = 0;
        inRange_ = false;
        bodyBytes_ = 0;
        deadline_ = Clock::now() + limits_.headerTime;
    }
    void beginBody() {
        inHeaders_ = false;
        deadline_ = Clock::now() + limits_.bodyTime;
    }
    std::uint64_t bodyBytes() const { return bodyBytes_; }

    bool is_readable() const override { return pos_ < end_ || waitFor(fd_, POLLIN, readWait()); }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, limits_.ioTime); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (pos_ == end_) {
            const ssize_t n = fill();
            if (n <= 0) return n;
        }
        std::size_t n = std::min(size, end_ - pos_);
        if (inHeaders_) {
            // The library reads headers a byte at a time, so this counts exactly what it has taken.
            if (headerBytes_ + n > limits_.maxHeaderBytes) return -1;
            for (std::size_t i = 0; i < n; ++i) {
                if (!takeHeaderByte(buf_[pos_ + i])) return -1;
            }
            headerBytes_ += n;
        } else {
            bodyBytes_ += n;
        }
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) return -1;
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { peerName(fd_, false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { peerName(fd_, true, ip, port); }
    socket_t socket() const override { return fd_; }

  private:
    // Follows the header lines byte by byte; false past the line limit or on an overlong Range line.
    bool takeHeaderByte(char c) {
        static constexpr std::string_view kRange = "range:";
        if (c == '\n') {
            lineBytes_ = 0;
            inRange_ = false;
            return ++headerLines_ <= limits_.maxHeaderLines;
        }
        if (lineBytes_ < kRange.size()) {
            lineStart_[lineBytes_] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (lineBytes_ + 1 == kRange.size()) {
                inRange_ = std::string_view(lineStart_.data(), lineStart_.size()) == kRange;
            }
        }
        ++lineBytes_;
        return !inRange_ || lineBytes_ <= limits_.maxRangeLineBytes;
    }

    std::chrono::milliseconds readWait() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        return std::min(left, limits_.ioTime);
    }

    // Refills the buffer; 0 at the end of the stream, -1 on error or when the phase's time is up.
    ssize_t fill() {
        if (!waitFor(fd_, POLLIN, readWait())) return -1;
        for (;;) {
            const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            pos_ = 0;
            end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            return n;
        }
    }

    int fd_;
    const ConnectionLimits& limits_;
    std::array<char, kReadBufferBytes> buf_{};
    std::size_t pos_ = 0, end_ = 0;
    bool inHeaders_ = true;
    std::size_t headerBytes_ = 0, headerLines_ = 0, lineBytes_ = 0;
    std::array<char, 6> lineStart_{};
    bool inRange_ = false;
    std::uint64_t bodyBytes_ = 0;
    Clock::time_point deadline_ = Clock::now();
};

// The body length a request announces: 0 without one, nullopt when it cannot be known (chunked, malformed).
std::optional<std::uint64_t> announcedBody(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return std::nullopt;
    if (!req.has_header("Content-Length")) return 0;
    const std::string v = req.get_header_value("Content-Length");
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

}  // namespace

void BoundedServer::serveSocket(int fd) {
    {
        ConnStream strm(fd, limits_);
        const auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
        for (std::size_t left = std::max<std::size_t>(keep_alive_max_count_, 1); left > 0; --left) {
            if (!strm.awaitRequest(running)) break;
            strm.beginRequest();
            bool headersRead = false, closed = false;
            std::optional<std::uint64_t> body;
            const bool ok = process_request(strm, left == 1, closed, [&](httplib::Request& req) {
                headersRead = true;
                body = announcedBody(req);
                strm.beginBody();
            });
            if (!ok || closed || !headersRead || !body || strm.bodyBytes() < *body) break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void BoundedServer::widenBacklog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    serveSocket(sock);
    return true;
}

}  // namespace velumo
