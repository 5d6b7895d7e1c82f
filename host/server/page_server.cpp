// Page server on cpp-httplib: Host-header guard, request limits, embedded page files, "/file",
// "/call/NAME" and "/bytes/NAME".
#include "page_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "bounded_server.h"
#include "file_service.h"
#include "token.h"

namespace velumo {

namespace {

// Enough threads that calls waiting on a dialog, and a few slow or idle connections, never starve image
// loads.
constexpr size_t kServerThreads = 64;
constexpr size_t kKeepAliveRequests = 100;
// The page's own requests arrive whole at once over loopback; these only end clients that trickle.
constexpr ConnectionLimits kLimits{
    .maxHeaderBytes = 64 * 1024,
    .maxHeaderLines = 100,
    .maxRangeLineBytes = 1024,
    .headerTime = std::chrono::seconds(5),
    .bodyTime = std::chrono::seconds(60),
    .idleTime = std::chrono::seconds(2),
    .ioTime = std::chrono::seconds(5),
};
// More ranges than this are ignored (the whole file is sent): a few cover any real client.
constexpr size_t kMaxRanges = 8;
// The largest call body is a saved crop: a PNG of at most the largest canvas either web engine encodes
// (2^28 pixels), at 4 bytes a pixel plus row filters, deflate blocks and chunks, in Base64, with its names.
constexpr uint64_t kMaxCropPixels = uint64_t{1} << 28;
constexpr uint64_t kMaxCropPngBytes = kMaxCropPixels * 4 + kMaxCropPixels / 32;
constexpr uint64_t kMaxCallArgsBytes = 64 * 1024;
constexpr uint64_t kMaxCallBytes = (kMaxCropPngBytes + 2) / 3 * 4 + kMaxCallArgsBytes;
// A crop posted as it is (no Base64); its other arguments travel in the query.
constexpr uint64_t kMaxBytesCallBytes = kMaxCropPngBytes;
// The page's own policy plus what the engine's worker needs ('wasm-unsafe-eval'); workers get it only as a
// header. The page has no inline scripts, and nothing may frame it.
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; frame-ancestors 'none'";

const char* pageType(std::string_view path) {
    const size_t dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".ttf") return "font/ttf";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Only SO_REUSEADDR: the library's SO_REUSEPORT would let a second instance share the port silently.
void reuseAddressOnly(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

bool refuse(httplib::Response& res, int status, const std::string& text) {
    plain(res, status, text);
    return true;
}

constexpr std::string_view kCallPrefix = "/call/";
constexpr std::string_view kBytesPrefix = "/bytes/";

// Calls whose last argument is the request body as bytes (a saved crop without Base64); the arguments
// before it come as a JSON array in the query parameter "a", checked like those of the bound calls.
struct BytesCall {
    std::string_view name;
    std::vector<ArgType> params;
    std::string (*fn)(HostContext&, const std::vector<Arg>&, std::span<const uint8_t>);
};

const std::vector<BytesCall>& bytesCalls() {
    static const std::vector<BytesCall> kTable = {
        {"goSave",
         {ArgType::Path, ArgType::Path, ArgType::Name},
         [](HostContext& c, const std::vector<Arg>& a, std::span<const uint8_t> data) {
             return saveBytes(c.saved, a[0].text, a[1].text, a[2].text, data);
         }},
        {"goReplace",
         {ArgType::Path},
         [](HostContext& c, const std::vector<Arg>& a, std::span<const uint8_t> data) {
             return replaceBytes(c.saved, a[0].text, data);
         }},
    };
    return kTable;
}

const BytesCall* findBytesCall(std::string_view name) {
    for (const BytesCall& f : bytesCalls()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

}  // namespace

std::string startScript(const std::string& token) {
    std::string names;
    for (const BoundFunction& f : boundFunctions()) {
        if (!names.empty()) names += ", ";
        names.append("\"").append(f.name).append("\"");
    }
    // The token is also kept in the closure, so a page that overwrites window.__TOKEN cannot break the calls.
    std::string s;
    s.append("window.__TOKEN = \"").append(token).append("\";\n");
    s.append("(() => {\n  const token = \"").append(token).append("\";\n");
    s.append(
        "  const post = (name, args) => fetch('/call/' + name, {\n"
        "    method: 'POST', headers: {'X-Velumo-Token': token, 'Content-Type': 'application/json'},\n"
        "    body: JSON.stringify(args)})\n"
        "    .then(async (r) => { if (r.ok) return r.json(); throw await r.text(); },\n"
        "          (e) => { throw String(e && e.message || e); });\n");
    s.append("  for (const name of [").append(names).append("]) {\n");
    s.append(
        "    Object.defineProperty(window, name, {value: (...args) => post(name, args), enumerable: true});\n"
        "  }\n");
    // Saved crops go as the request body itself: a quarter smaller than Base64 and nothing to convert.
    s.append(
        "  const postBytes = (name, args, bytes) => fetch('/bytes/' + name + '?a=' +\n"
        "    encodeURIComponent(JSON.stringify(args)), {\n"
        "    method: 'POST',\n"
        "    headers: {'X-Velumo-Token': token, 'Content-Type': 'application/octet-stream'},\n"
        "    body: bytes})\n"
        "    .then(async (r) => { if (r.ok) return r.json(); throw await r.text(); },\n"
        "          (e) => { throw String(e && e.message || e); });\n"
        "  Object.defineProperty(window, '__velumoPostBytes', {value: postBytes});\n"
        "})();\n");
    return s;
}

bool writeStartScript(const std::string& file, const std::string& token, std::string& error) {
    const std::string text = startScript(token);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A file that was already there keeps its mode unless it is set again.
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (!ok) error = file + ": " + std::strerror(errno);
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        error = file + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

struct PageServer::Impl {
    HostContext& ctx;
    std::string token;
    UiRunner ui;
    BoundedServer server{kLimits};
    ConversionGate conversions{kMaxConcurrentTiffs};
    std::unordered_map<std::string_view, std::string_view> files;
    int port = 0;
    std::thread thread;

    Impl(HostContext& c, std::string t, UiRunner u) : ctx(c), token(std::move(t)), ui(std::move(u)) {
        for (const EmbeddedFile& f : embeddedFiles()) files.emplace(f.path, f.data);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string origin() const { return "http://" + host(); }

    // Everything refused from the request line and headers alone, before any body is read: only a bound call
    // with the token, from this page, with a plain body of a size a call can need, gets its body read.
    bool refused(const httplib::Request& req, httplib::Response& res) const {
        // A page reached under any other host name (DNS rebinding) gets nothing.
        if (req.get_header_value("Host") != host()) return refuse(res, 403, "forbidden");
        if (req.ranges.size() > kMaxRanges) const_cast<httplib::Ranges&>(req.ranges).clear();
        const bool bytes = req.path.starts_with(kBytesPrefix);
        const bool call = req.method == "POST" && (req.path.starts_with(kCallPrefix) || bytes);
        if (!call) {
            if (req.method == "GET" || req.method == "HEAD") return false;
            return refuse(res, 404, "not found");
        }
        if (!tokenEquals(req.get_header_value("X-Velumo-Token"), token)) return refuse(res, 403, "forbidden");
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) {
            return refuse(res, 403, "forbidden");
        }
        if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
            return refuse(res, 411, "a call needs a Content-Length");
        }
        if (req.has_header("Content-Encoding")) return refuse(res, 415, "encoded bodies are not accepted");
        const std::string length = req.get_header_value("Content-Length");
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
        if (ec != std::errc() || end != length.data() + length.size()) {
            return refuse(res, 400, "bad Content-Length");
        }
        if (n > (bytes ? kMaxBytesCallBytes : kMaxCallBytes)) return refuse(res, 413, "call too large");
        return false;
    }

    void page(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Security-Policy", kPagePolicy);
        res.set_header("X-Content-Type-Options", "nosniff");
        std::string path = req.path.substr(1);
        if (path.empty() || path.back() == '/') path += "index.html";
        const auto it = files.find(path);
        if (it == files.end()) return plain(res, 404, "not found");
        res.set_header("Cache-Control", "no-cache");
        if (!clampRanges(req, it->second.size())) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(it->second.size()));
            return;
        }
        res.set_content(it->second.data(), it->second.size(), pageType(path));
    }

    // The token, origin and body were checked by refused() before the body was read.
    void call(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        const BoundFunction* fn = findBound(name);
        if (!fn) return plain(res, 404, "unknown function " + name);
        CallResult r;
        if (fn->ui && ui) {
            try {
                ui([&] { r = callBound(ctx, *fn, req.body); });
            } catch (const std::exception& e) {
                return plain(res, 503, e.what());
            }
        } else {
            r = callBound(ctx, *fn, req.body);
        }
        if (!r.ok) return plain(res, 422, r.error);
        res.set_header("Cache-Control", "no-store");
        res.set_content(r.value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    }

    // The token, origin and body size were checked by refused() before the body was read.
    void bytesCall(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        const BytesCall* fn = findBytesCall(name);
        if (!fn) return plain(res, 404, "unknown function " + name);
        std::string path;
        try {
            const std::vector<Arg> args = decodeArgs(req.get_param_value("a"), fn->params);
            const auto* data = reinterpret_cast<const uint8_t*>(req.body.data());
            path = fn->fn(ctx, args, std::span<const uint8_t>(data, req.body.size()));
        } catch (const std::exception& e) {
            return plain(res, 422, *e.what() ? e.what() : "error");
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(Json(path).dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    }

    void routes() {
        server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        server.set_socket_options(reuseAddressOnly);
        server.set_keep_alive_max_count(kKeepAliveRequests);
        server.set_tcp_nodelay(true);
        server.set_payload_max_length(kMaxCallBytes);
        // A refused "Expect: 100-continue" request gets its answer instead of an invitation to send the body.
        server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
            return refused(req, res) ? res.status : 100;
        });
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return refused(req, res) ? httplib::Server::HandlerResponse::Handled
                                     : httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            serveImageFile(req, res, token, conversions);
        });
        server.Post(R"(/call/([A-Za-z]+))",
                    [this](const httplib::Request& req, httplib::Response& res) { call(req, res); });
        server.Post(R"(/bytes/([A-Za-z]+))",
                    [this](const httplib::Request& req, httplib::Response& res) { bytesCall(req, res); });
        server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { page(req, res); });
    }
};

PageServer::PageServer(HostContext& ctx, std::string token, UiRunner ui)
    : impl_(std::make_unique<Impl>(ctx, std::move(token), std::move(ui))) {
    impl_->routes();
}

PageServer::~PageServer() {
    stop();
}

bool PageServer::listen(int preferred, std::string& error) {
    if (preferred > 0 && impl_->server.bind_to_port("127.0.0.1", preferred)) {
        impl_->port = preferred;
    } else if (const int any = impl_->server.bind_to_any_port("127.0.0.1"); any > 0) {
        impl_->port = any;
    }
    if (impl_->port > 0) {
        impl_->server.widenBacklog();
        return true;
    }
    error = std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno);
    return false;
}

void PageServer::start() {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl_->thread = std::thread([this, ended] {
        impl_->server.listen_after_bind();
        *ended = true;
    });
    // stop() is a no-op until the loop runs; wait so that an early stop cannot hang the join.
    while (!impl_->server.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PageServer::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

void PageServer::serveConnection(int fd) {
    impl_->server.serveSocket(fd);
}

int PageServer::port() const {
    return impl_->port;
}
std::string PageServer::origin() const {
    return impl_->origin();
}
const std::string& PageServer::token() const {
    return impl_->token;
}

}  // namespace velumo
