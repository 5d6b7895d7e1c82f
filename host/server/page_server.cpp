// Page server on cpp-httplib: Host-header guard, embedded page files, "/file", and "/call/NAME".
#include "page_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "file_service.h"
#include "token.h"

namespace velumo {

namespace {

// Enough threads that calls waiting on a dialog never starve image loads.
constexpr size_t kServerThreads = 16;
constexpr time_t kKeepAliveSeconds = 2;
constexpr size_t kMaxCallBytes = size_t{1} << 30;
// The page's own policy plus what the engine's worker needs ('wasm-unsafe-eval'); workers get it only as a
// header.
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; worker-src 'self'";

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
        "  }\n"
        "})();\n");
    return s;
}

struct PageServer::Impl {
    HostContext& ctx;
    std::string token;
    UiRunner ui;
    httplib::Server server;
    std::unordered_map<std::string_view, std::string_view> files;
    int port = 0;
    std::thread thread;

    Impl(HostContext& c, std::string t, UiRunner u) : ctx(c), token(std::move(t)), ui(std::move(u)) {
        for (const EmbeddedFile& f : embeddedFiles()) files.emplace(f.path, f.data);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string origin() const { return "http://" + host(); }

    void page(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Security-Policy", kPagePolicy);
        res.set_header("X-Content-Type-Options", "nosniff");
        std::string path = req.path.substr(1);
        if (path.empty() || path.back() == '/') path += "index.html";
        const auto it = files.find(path);
        if (it == files.end()) return plain(res, 404, "not found");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(it->second.data(), it->second.size(), pageType(path));
    }

    void call(const httplib::Request& req, httplib::Response& res) {
        if (!tokenEquals(req.get_header_value("X-Velumo-Token"), token)) return plain(res, 403, "forbidden");
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) {
            return plain(res, 403, "forbidden");
        }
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

    void routes() {
        server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        server.set_socket_options(reuseAddressOnly);
        server.set_keep_alive_timeout(kKeepAliveSeconds);
        server.set_tcp_nodelay(true);
        server.set_payload_max_length(kMaxCallBytes);
        // A page reached under any other host name (DNS rebinding) gets nothing.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Host") != host()) {
                plain(res, 403, "forbidden");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            serveImageFile(req, res, token);
        });
        server.Post(R"(/call/([A-Za-z]+))",
                    [this](const httplib::Request& req, httplib::Response& res) { call(req, res); });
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
        return true;
    }
    const int any = impl_->server.bind_to_any_port("127.0.0.1");
    if (any > 0) {
        impl_->port = any;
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
