// A cpp-httplib server whose connections are read under limits: header size and lines, header and body time.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace velumo {

struct ConnectionLimits {
    std::size_t maxHeaderBytes;     // request line and header lines together
    std::size_t maxHeaderLines;     // request line included
    std::size_t maxRangeLineBytes;  // the library matches a Range line with std::regex: megabytes when long
    std::chrono::milliseconds headerTime;  // from a request's first byte to the end of its headers
    std::chrono::milliseconds bodyTime;    // from the end of the headers to the end of the body
    std::chrono::milliseconds idleTime;    // wait for the next request on a kept-alive connection
    std::chrono::milliseconds ioTime;      // longest wait for one read or write to make progress
};

// Reads each request through a stream that refuses more header bytes or lines than allowed and gives up at
// the deadlines, instead of the library's own socket stream (unbounded header lines, 5 s per read however
// long the request takes). A connection ends after any request it did not send whole or whose body was not
// read, so an unread body is never taken for the next request.
class BoundedServer : public httplib::Server {
  public:
    explicit BoundedServer(const ConnectionLimits& limits) : limits_(limits) {}

    // Serves the requests of one connected socket until it ends, then closes it.
    void serveSocket(int fd);

    // After binding: lets the system queue as many new connections as it allows. The library listens with a
    // queue of 5, so a burst of connections (a page opening a folder, or a flood) has most of them dropped
    // and retried by the clients seconds later.
    void widenBacklog();

  private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
};

}  // namespace velumo
