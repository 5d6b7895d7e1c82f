// Tests of the page server over loopback HTTP: "/file" rows and ranges, request limits, Host guard, page,
// calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bounded_server.h"
#include "calls.h"
#include "decode.h"
#include "file_service.h"
#include "page_server.h"

namespace fs = std::filesystem;
using namespace velumo;

namespace {

struct NoDialogs : Dialogs {
    std::optional<std::vector<std::string>> openFiles(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> pickFolder(const std::string&, const std::string&) override {
        return "/picked";
    }
    void showItem(const std::string&) override {}
};

void writeFile(const fs::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary) << data;
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A small TIFF whose every pixel differs, w x h as stored with the orientation tag o: in RGB, pixel (x, y) =
// (10x, 20y, 30); in gray, 10x + 60y.
struct TiffLayout {
    uint16_t compression = COMPRESSION_LZW;
    int orientation = 1;
    bool gray = false;
    uint32_t w = 3, h = 2;
};

void writeTiff(const fs::path& p, const TiffLayout& layout) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.gray ? 1 : 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, layout.orientation);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, layout.h);
    for (uint32_t y = 0; y < layout.h; ++y) {
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < layout.w; ++x) {
            if (layout.gray)
                row.push_back(static_cast<uint8_t>(10 * x + 60 * y));
            else
                row.insert(row.end(), {static_cast<uint8_t>(10 * x), static_cast<uint8_t>(20 * y), 30});
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

void writeTiff(const fs::path& p, uint16_t compression) {
    writeTiff(p, TiffLayout{.compression = compression});
}

// Decodes a PNG held in memory to 8-bit RGB rows.
std::vector<uint8_t> decodePng(const std::string& data, uint32_t& w, uint32_t& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return {};
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    w = img.width, h = img.height;
    return px;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Only a guard against a hanging test: every case expects the server to answer or close long before.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

struct Answer {
    std::string text;     // everything the server sent
    bool closed = false;  // the server ended the connection (not the guard's time-out)
};

Answer readAll(int fd) {
    Answer a;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            a.text.append(buf, static_cast<size_t>(n));
            continue;
        }
        a.closed = n == 0 || errno == ECONNRESET;
        return a;
    }
}

// Sends raw bytes on a fresh connection, and answers what came back until the server closed it.
Answer roundTrip(int port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    sendAll(fd, request);
    Answer a = readAll(fd);
    ::close(fd);
    return a;
}

int statusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Extra header lines "X-i: aaa…" with `length` letters each, and what the server must answer with them.
std::string headerLines(int n, size_t length) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": " + std::string(length, 'a') + "\r\n";
    return s;
}
struct HeaderCase {
    std::string extra;
    int status;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
}

std::string enc(const std::string& s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%', out += kHex[c >> 4], out += kHex[c & 15];
        }
    }
    return out;
}

class Server : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velumo-server-" + std::to_string(getpid()));
        fs::create_directories(dir / "a.b");
        server = std::make_unique<PageServer>(ctx, "0123456789abcdef0123456789abcdef", ui);
        std::string err;
        ASSERT_TRUE(server->listen(0, err)) << err;
        server->start();
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->port());
        c.set_keep_alive(false);
        return c;
    }
    std::string fileUrl(const fs::path& p, const std::string& v = "", const std::string& t = "") {
        std::string u = "/file?t=" + (t.empty() ? server->token() : t) + "&p=" + enc(p.string());
        if (!v.empty()) u += "&v=" + v;
        return u;
    }
    NoDialogs dialogs;
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    std::atomic<int> uiCalls{0};
    UiRunner ui = [this](const std::function<void()>& fn) {
        ++uiCalls;
        fn();
    };
    std::unique_ptr<PageServer> server;
    fs::path dir;
};

}  // namespace

TEST_F(Server, FileRows) {
    const std::string jpeg = randomBytes(5000, 1);
    writeFile(dir / "IMG_1.JPG", jpeg);
    writeFile(dir / "a.b" / "scan", "x");
    writeFile(dir / "doc.pdf", "x");
    writeFile(dir / "secret", "not for the page");
    writeFile(dir / "bad.tif", "not a tiff at all");
    writeTiff(dir / "lzw.tif", COMPRESSION_LZW);
    writeTiff(dir / "packbits.TIFF", COMPRESSION_PACKBITS);
    writeTiff(dir / "jpeg.tif", COMPRESSION_JPEG);
    writeTiff(dir / "cut.tif", COMPRESSION_NONE);
    fs::resize_file(dir / "cut.tif", fs::file_size(dir / "cut.tif") / 2);
    struct Row {
        std::string url;
        int status;
        std::string body;  // prefix of the body; empty: not checked
    };
    const std::string token = server->token();
    const Row rows[] = {
        {"/file?p=" + enc((dir / "IMG_1.JPG").string()), 403, "forbidden"},
        {fileUrl(dir / "IMG_1.JPG", "", "0123456789abcdef0123456789abcdeF"), 403, "forbidden"},
        {fileUrl(dir / "doc.pdf"), 400, "not an image"},
        {fileUrl(dir / "a.b" / "scan", "7"), 400, "not an image"},
        // A NUL would end the opened name early: the image test must not see a different name than open().
        {fileUrl((dir / "secret").string() + std::string(1, '\0') + "x.jpg"), 400, "bad path"},
        // Relative paths would be taken from the server's working folder.
        {"/file?t=" + token + "&p=IMG_1.JPG", 400, "not an absolute path"},
        {"/file?t=" + token + "&p=", 400, "not an absolute path"},
        {fileUrl(dir / "missing.jpg"), 404, ""},
        {fileUrl(dir / "a.b.jpg"), 404, ""},
        {fileUrl(dir / "missing.tif"), 404, "open " + (dir / "missing.tif").string() + ": No such file"},
        {fileUrl(dir / "bad.tif"), 415, "tiff: "},
        {fileUrl(dir / "cut.tif"), 415, "tiff: "},
        {fileUrl(dir / "jpeg.tif"), 415, "tiff: unsupported compression 7"},
        {fileUrl(dir / "IMG_1.JPG"), 200, jpeg},
        {fileUrl(dir / "IMG_1.JPG", "123-45-1"), 200, jpeg},
    };
    fs::create_directories(dir / "a.b.jpg");
    auto c = client();
    for (const Row& r : rows) {
        const auto res = c.Get(r.url);
        ASSERT_TRUE(res) << r.url;
        EXPECT_EQ(res->status, r.status) << r.url;
        EXPECT_EQ(res->body.substr(0, r.body.size()), r.body) << r.url;
        // The address holds the token: no answer may be cached, versioned or not.
        if (r.status != 403) {
            EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << r.url;
        }
    }
    EXPECT_EQ(c.Get(fileUrl(dir / "IMG_1.JPG"))->get_header_value("Content-Type"), "image/jpeg");
    for (const char* name : {"lzw.tif", "packbits.TIFF"}) {
        const auto res = c.Get(fileUrl(dir / name));
        ASSERT_EQ(res->status, 200) << name;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> px = decodePng(res->body, w, h);
        ASSERT_EQ(px.size(), 18u) << name;
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(px,
                  (std::vector<uint8_t>{0, 0, 30, 10, 0, 30, 20, 0, 30, 0, 20, 30, 10, 20, 30, 20, 20, 30}));
    }
}

// The host's picture of a TIFF and the batch tool's are the same upright picture for every orientation tag:
// where the stored first pixel lands and which way the stored rows and columns run, as the tag defines them.
TEST_F(Server, TiffOrientationsAsTheBatchToolTurnsThem) {
    struct Turn {
        int o;
        int x0, y0;    // where stored (0, 0) lands: 0 first, 1 last column or row of the upright picture
        int dxx, dxy;  // one step along a stored row moves this far in the upright picture
        int dyx, dyy;  // one step down the stored columns
    };
    const Turn turns[] = {
        {1, 0, 0, 1, 0, 0, 1}, {2, 1, 0, -1, 0, 0, 1}, {3, 1, 1, -1, 0, 0, -1}, {4, 0, 1, 1, 0, 0, -1},
        {5, 0, 0, 0, 1, 1, 0}, {6, 1, 0, 0, 1, -1, 0}, {7, 1, 1, 0, -1, -1, 0}, {8, 0, 1, 0, -1, 1, 0},
    };
    constexpr int sw = 5, sh = 3;
    auto c = client();
    for (const bool gray : {false, true}) {
        for (const Turn& t : turns) {
            SCOPED_TRACE(std::to_string(t.o) + (gray ? " gray" : " rgb"));
            const fs::path f = dir / (std::to_string(t.o) + (gray ? "gray.tif" : "rgb.tif"));
            writeTiff(f, {.orientation = t.o, .gray = gray, .w = uint32_t(sw), .h = uint32_t(sh)});
            const int uw = t.o >= 5 ? sh : sw, uh = t.o >= 5 ? sw : sh;
            std::vector<uint8_t> want(size_t(uw) * uh * 3);
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x) {
                    const int ux = t.x0 * (uw - 1) + t.dxx * x + t.dyx * y;
                    const int uy = t.y0 * (uh - 1) + t.dxy * x + t.dyy * y;
                    uint8_t* p = &want[size_t(uy * uw + ux) * 3];
                    if (gray)
                        p[0] = p[1] = p[2] = static_cast<uint8_t>(10 * x + 60 * y);
                    else
                        p[0] = static_cast<uint8_t>(10 * x), p[1] = static_cast<uint8_t>(20 * y), p[2] = 30;
                }

            const auto res = c.Get(fileUrl(f));
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200) << res->body;
            uint32_t w = 0, h = 0;
            EXPECT_EQ(decodePng(res->body, w, h), want) << "host";
            EXPECT_EQ(std::pair(int(w), int(h)), std::pair(uw, uh)) << "host";

            const Rgba batch = decodeFile(f.string());
            std::vector<uint8_t> rgb;
            for (size_t i = 0; i < batch.px.size(); i += 4)
                rgb.insert(rgb.end(), &batch.px[i], &batch.px[i + 3]);
            EXPECT_EQ(rgb, want) << "batch tool";
            EXPECT_EQ(std::pair(batch.w, batch.h), std::pair(uw, uh)) << "batch tool";
        }
    }
}

// Plain files and converted TIFFs answer ranges alike: 206 with the clamped Content-Range, 416 when none can
// be met, and the whole answer when a request names more ranges than any real client does.
TEST_F(Server, Ranges) {
    const std::string data = randomBytes(100000, 2);
    writeFile(dir / "p.jpg", data);
    writeTiff(dir / "t.tif", COMPRESSION_LZW);
    auto c = client();
    const std::string png = c.Get(fileUrl(dir / "t.tif"))->body;
    ASSERT_GT(png.size(), 20u);
    const std::string eight = "bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7", many = eight + ",8-8";
    for (const auto& [name, whole] : {std::pair{"p.jpg", data}, std::pair{"t.tif", png}}) {
        const std::string n = std::to_string(whole.size()), last = std::to_string(whole.size() - 1);
        struct Case {
            std::string range;
            int status;
            std::string body;
            std::string contentRange;
        };
        const Case cases[] = {
            {"bytes=0-9", 206, whole.substr(0, 10), "bytes 0-9/" + n},
            {"bytes=10-19", 206, whole.substr(10, 10), "bytes 10-19/" + n},
            {"bytes=-5", 206, whole.substr(whole.size() - 5),
             "bytes " + std::to_string(whole.size() - 5) + "-" + last + "/" + n},
            {"bytes=10-", 206, whole.substr(10), "bytes 10-" + last + "/" + n},
            {"bytes=10-9999999", 206, whole.substr(10), "bytes 10-" + last + "/" + n},
            {"bytes=" + n + "-", 416, "", "bytes */" + n},
            {"bytes=9999999-99999999", 416, "", "bytes */" + n},
            {"bytes=-0", 416, "", "bytes */" + n},
            {many, 200, whole, ""},
        };
        for (const Case& k : cases) {
            const auto res = c.Get(fileUrl(dir / name), {{"Range", k.range}});
            ASSERT_TRUE(res) << name << " " << k.range;
            EXPECT_EQ(res->status, k.status) << name << " " << k.range;
            if (k.status != 416) {
                EXPECT_EQ(res->body, k.body) << name << " " << k.range;
            }
            EXPECT_EQ(res->get_header_value("Content-Range"), k.contentRange) << name << " " << k.range;
        }
        // Eight ranges are still answered, as one multipart answer holding each.
        const auto res = c.Get(fileUrl(dir / name), {{"Range", eight}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 206) << name;
        EXPECT_EQ(res->get_header_value("Content-Type").rfind("multipart/byteranges", 0), 0u) << name;
    }
}

TEST_F(Server, RefusesForeignHostNames) {
    writeFile(dir / "p.jpg", "x");
    const std::string port = std::to_string(server->port());
    auto c = client();
    for (const std::string& host :
         std::vector<std::string>{"evil.example:" + port, "localhost:" + port, "127.0.0.1:1", "127.0.0.1"}) {
        for (const std::string& url : {std::string("/"), fileUrl(dir / "p.jpg")}) {
            const auto res = c.Get(url, {{"Host", host}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 403) << host << url;
        }
        const auto call = c.Post("/call/goDukRoot", {{"Host", host}, {"X-Velumo-Token", server->token()}},
                                 "[]", "application/json");
        EXPECT_EQ(call->status, 403) << host;
    }
    EXPECT_EQ(c.Get(fileUrl(dir / "p.jpg"))->status, 200);
}

TEST_F(Server, ServesEmbeddedPage) {
    auto c = client();
    for (const EmbeddedFile& f : embeddedFiles()) {
        const auto res = c.Get(std::string("/").append(f.path));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << f.path;
        EXPECT_EQ(res->body, f.data) << f.path;
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("'wasm-unsafe-eval'"),
                  std::string::npos);
        if (f.path.ends_with(".wasm")) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/wasm");
        }
        if (f.path.ends_with(".js")) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
        }
    }
    const auto index = c.Get("/");
    ASSERT_TRUE(index);
    if (index->status == 200) {
        EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    }
    for (const char* missing : {"/nope.js", "/../../etc/passwd", "/file/x"}) {
        const auto res = c.Get(missing);
        EXPECT_EQ(res->status, 404) << missing;
        EXPECT_FALSE(res->get_header_value("Content-Security-Policy").empty());
    }
}

// The policy lets no inline script run and no other site frame the page; the page must need neither.
TEST_F(Server, PagePolicyAllowsNoInlineScripts) {
    const auto index = client().Get("/");
    ASSERT_TRUE(index);
    const std::string policy = index->get_header_value("Content-Security-Policy");
    const size_t scripts = policy.find("script-src ");
    ASSERT_NE(scripts, std::string::npos) << policy;
    EXPECT_EQ(policy.substr(scripts, policy.find(';', scripts) - scripts).find("'unsafe-inline'"),
              std::string::npos)
        << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    if (index->status != 200) return;  // a build without the page
    const std::string& html = index->body;
    for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
        const std::string tag = html.substr(at, html.find('>', at) - at);
        EXPECT_NE(tag.find(" src="), std::string::npos) << "inline script: " << tag;
    }
    EXPECT_EQ(html.find(" onclick="), std::string::npos);
    EXPECT_EQ(html.find(" onload="), std::string::npos);
}

TEST_F(Server, BoundCalls) {
    auto c = client();
    const std::string origin = server->origin();
    const httplib::Headers ok = {{"X-Velumo-Token", server->token()}};
    struct Case {
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"/call/goNextNum", {}, "[\"/nowhere\"]", 403, "forbidden"},
        {"/call/goNextNum", {{"X-Velumo-Token", "x"}}, "[\"/nowhere\"]", 403, "forbidden"},
        {"/call/goNextNum",
         {{"X-Velumo-Token", server->token()}, {"Origin", "http://evil.example"}},
         "[\"/x\"]",
         403,
         "forbidden"},
        {"/call/goNextNum",
         {{"X-Velumo-Token", server->token()}, {"Origin", origin}},
         "[\"/nowhere\"]",
         200,
         "1"},
        {"/call/goNextNum", ok, "[]", 422, "expected 1 arguments, got 0"},
        {"/call/goReplace", ok, "[\"/etc/passwd\", \"eA==\"]", 422, "permission denied"},
        {"/call/goFormat", ok, "[]", 404, "unknown function goFormat"},
        {"/call/goDukInfo", ok, "[\"/nowhere\", \"MEZ\"]", 200,
         R"({"last":"","next":"MEZ1","baseExists":"false"})"},
        {"/call/goPickDir", ok, "[]", 200, "\"/picked\""},
        {"/call/goShow", ok, "[\"/x.jpg\"]", 200, "null"},
    };
    for (const Case& k : cases) {
        const auto res = c.Post(k.path, k.headers, k.body, "application/json");
        ASSERT_TRUE(res) << k.path;
        EXPECT_EQ(res->status, k.status) << k.path << k.body;
        EXPECT_EQ(res->body, k.answer) << k.path << k.body;
    }
    EXPECT_EQ(uiCalls, 2);  // goPickDir and goShow went to the window's thread
    EXPECT_EQ(c.Get("/call/goNextNum")->status, 404);

    // A save round trip: the answer is the path, the file holds the decoded bytes.
    const std::string body =
        std::string("[\"\", \"").append((dir / "out").string()) + "\", \"x.jpg\", \"aGVsbG8=\"]";
    const auto res = c.Post("/call/goSave", ok, body, "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, std::string("\"").append((dir / "out" / "x.jpg").string()) + "\"");
    std::ifstream in(dir / "out" / "x.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
}

// Saved crops posted as bytes: the file holds exactly the body (NUL and high bytes included); the
// token, origin, argument and saved-path checks are those of the bound calls.
TEST_F(Server, BytesCalls) {
    auto c = client();
    const httplib::Headers ok = {{"X-Velumo-Token", server->token()}};
    const std::string data = std::string("\xff\xd8\0jpeg\r\n", 9) + randomBytes(100000, 7);
    const auto args = [](const std::string& json) { return "?a=" + enc(json); };
    const std::string saveArgs = args("[\"\", \"" + (dir / "out").string() + "\", \"a.jpg\"]");

    const auto res = c.Post("/bytes/goSave" + saveArgs, ok, data, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string written = (dir / "out" / "a.jpg").string();
    EXPECT_EQ(res->body, "\"" + written + "\"");
    std::ifstream in(dir / "out" / "a.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);

    // The path saved in this run may be replaced; the second save beside it takes the next name.
    EXPECT_EQ(
        c.Post("/bytes/goReplace" + args("[\"" + written + "\"]"), ok, "new", "application/octet-stream")
            ->body,
        "\"" + written + "\"");
    std::ifstream again(dir / "out" / "a.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "new");
    EXPECT_EQ(c.Post("/bytes/goSave" + saveArgs, ok, "x", "application/octet-stream")->body,
              "\"" + (dir / "out" / "a_2.jpg").string() + "\"");

    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"/bytes/goSave" + saveArgs, {}, 403, "forbidden"},
        {"/bytes/goSave" + saveArgs, {{"X-Velumo-Token", "x"}}, 403, "forbidden"},
        {"/bytes/goSave" + saveArgs,
         {{"X-Velumo-Token", server->token()}, {"Origin", "http://evil.example"}},
         403,
         "forbidden"},
        {"/bytes/goReplace" + args("[\"/etc/passwd\"]"), ok, 422, "permission denied"},
        {"/bytes/goSave" + args("[\"\", \"out\", \"a.jpg\"]"), ok, 422, "argument 2: not an absolute path"},
        {"/bytes/goSave", ok, 422, "arguments must be a JSON array"},
        {"/bytes/goSave" + args("[\"\", \"\"]"), ok, 422, "expected 3 arguments, got 2"},
        {"/bytes/goNextNum" + args("[\"/x\"]"), ok, 404, "unknown function goNextNum"},
    };
    for (const Case& k : cases) {
        const auto r = c.Post(k.path, k.headers, "data", "application/octet-stream");
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->status, k.status) << k.path;
        EXPECT_EQ(r->body, k.answer) << k.path;
    }
    EXPECT_FALSE(fs::exists("out"));

    // A body beyond the largest crop is refused from its length, before it is sent.
    const Answer a = roundTrip(
        server->port(),
        "POST /bytes/goSave" + saveArgs + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
            "\r\nX-Velumo-Token: " + server->token() + "\r\nContent-Length: 1200000000\r\n\r\n");
    EXPECT_EQ(statusOf(a.text), 413);
    EXPECT_TRUE(a.closed);
}

// Whatever can be refused from the headers is refused before the body is read (it is never sent here), and
// the connection then ends, so that an unread body is never taken for the next request.
TEST_F(Server, RefusesCallsBeforeReadingTheirBodies) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    const std::string token = "X-Velumo-Token: " + server->token() + "\r\n";
    const std::string call = "POST /call/goNextNum HTTP/1.1\r\n" + host;
    const std::string huge = "Content-Length: 1000000000\r\n";
    struct Case {
        std::string head;
        int status;
    };
    const Case cases[] = {
        {call + huge, 403},
        {call + "X-Velumo-Token: x\r\n" + huge, 403},
        {call + token + "Origin: http://evil.example\r\n" + huge, 403},
        {call + huge + "Expect: 100-continue\r\n", 403},
        {call + token + "Transfer-Encoding: chunked\r\n", 411},
        {call + token + "Connection: close\r\n", 411},
        {call + token + "Content-Encoding: gzip\r\nContent-Length: 100\r\n", 415},
        {call + token + "Content-Length: 12x\r\n", 400},
        {call + token + "Content-Length: 100000000000\r\n", 413},
        {"POST /elsewhere HTTP/1.1\r\n" + host + huge, 404},
        {"PUT /call/goNextNum HTTP/1.1\r\n" + host + token + huge, 404},
    };
    for (const Case& k : cases) {
        const Answer a = roundTrip(server->port(), k.head + "\r\n");
        EXPECT_EQ(statusOf(a.text), k.status) << k.head;
        EXPECT_TRUE(a.closed) << k.head;
        EXPECT_EQ(count(a.text, "HTTP/1.1 "), 1u) << k.head;  // no "100 Continue" either
    }

    // With the token and a plain body the call is answered, and the connection goes on.
    const std::string body = "[\"/nowhere\"]";
    const std::string ok =
        call + token + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const Answer a =
        roundTrip(server->port(), ok + ok + "GET /nope HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(count(a.text, "HTTP/1.1 200 OK"), 2u) << a.text;
    EXPECT_EQ(count(a.text, "HTTP/1.1 404"), 1u) << a.text;

    // A client that waits for "100 Continue" before sending the body gets it.
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, call + token + "Connection: close\r\nExpect: 100-continue\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n");
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0).rfind("HTTP/1.1 100", 0), 0u);
    sendAll(fd, body);
    EXPECT_EQ(count(readAll(fd).text, "HTTP/1.1 200 OK"), 1u);
    ::close(fd);
}

TEST_F(Server, RefusesOversizedHeaders) {
    writeFile(dir / "p.jpg", "img");
    const std::string get = "GET " + fileUrl(dir / "p.jpg") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                            "\r\nConnection: close\r\n";
    using Case = HeaderCase;
    const Case cases[] = {
        {"", 200},
        {headerLines(90, 10), 200},
        {headerLines(150, 10), 400},
        {headerLines(7, 8000), 200},
        // Each line is within the library's own limit; together they are not.
        {headerLines(9, 8000), 400},
    };
    for (const Case& k : cases) {
        const Answer a = roundTrip(server->port(), get + k.extra + "\r\n");
        EXPECT_EQ(statusOf(a.text), k.status) << k.extra.size();
        EXPECT_TRUE(a.closed);
    }
    // Header bytes without an end: the server stops reading and ends the connection.
    const Answer endless = roundTrip(server->port(), get + "X-Long: " + std::string(4 << 20, 'a'));
    EXPECT_TRUE(endless.closed);
    EXPECT_NE(statusOf(endless.text), 200);
    EXPECT_EQ(client().Get(fileUrl(dir / "p.jpg"))->body, "img");
}

// Clients that trickle their headers forever hold only their own connection: the page's requests are answered
// meanwhile, and the trickling ones are cut off.
TEST_F(Server, TricklingClientsDoNotStarveThePage) {
    writeFile(dir / "p.jpg", "img");
    constexpr int kTricklers = 24;     // more than a small pool of threads
    constexpr int kGuardRounds = 300;  // 30 s at one byte a tenth of a second: far past any deadline
    std::vector<int> fds;
    for (int i = 0; i < kTricklers; ++i) {
        fds.push_back(connectTo(server->port()));
        ASSERT_GE(fds.back(), 0);
        sendAll(fds.back(), "GET / HTTP/1.1\r\nX-Slow: ");
    }
    std::atomic<int> cut{0};
    std::thread trickle([&] {
        std::vector<bool> gone(fds.size());
        for (int round = 0; round < kGuardRounds && cut < kTricklers; ++round) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!gone[i] && ::send(fds[i], "a", 1, MSG_NOSIGNAL) != 1) gone[i] = true, ++cut;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto c = client();
    const auto res = c.Get(fileUrl(dir / "p.jpg"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "img");
    trickle.join();
    EXPECT_EQ(cut, kTricklers);
    for (int fd : fds) ::close(fd);
}

TEST_F(Server, WindowGoneRejectsDialogCalls) {
    PageServer other(ctx, "t", [](const std::function<void()>&) { throw HostError("window closed"); });
    std::string err;
    ASSERT_TRUE(other.listen(0, err));
    other.start();
    httplib::Client c("127.0.0.1", other.port());
    const auto res = c.Post("/call/goOpenFiles", {{"X-Velumo-Token", "t"}}, "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->body, "window closed");
}

TEST_F(Server, TakenPortFallsBackToAFreeOne) {
    PageServer second(ctx, "t");
    std::string err;
    ASSERT_TRUE(second.listen(server->port(), err)) << err;
    EXPECT_NE(second.port(), server->port());
    second.start();
    httplib::Client c("127.0.0.1", second.port());
    EXPECT_EQ(c.Post("/call/goNextNum", {{"X-Velumo-Token", "t"}}, "[\"/x\"]", "application/json")->body,
              "1");
}

TEST_F(Server, ManyConcurrentLargeImages) {
    // The size of a 12-megapixel JPEG; content is irrelevant to the file service.
    const std::string data = randomBytes(4 << 20, 3);
    writeFile(dir / "big.jpg", data);
    const uint64_t want = std::hash<std::string>{}(data);
    constexpr int kRequests = 200;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", server->port());
            c.set_read_timeout(120, 0);
            std::string body;
            body.reserve(data.size());
            const auto res = c.Get(fileUrl(dir / "big.jpg", std::to_string(i)), [&](const char* d, size_t n) {
                body.append(d, n);
                return true;
            });
            if (res && res->status == 200 && body.size() == data.size() &&
                std::hash<std::string>{}(body) == want)
                ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, kRequests);
}

// The connection rules on their own, with limits small enough to reach quickly.
class Bounded : public ::testing::Test {
  protected:
    void SetUp() override {
        using std::chrono::milliseconds;
        server = std::make_unique<BoundedServer>(ConnectionLimits{
            4096, 20, 100, milliseconds(300), milliseconds(300), milliseconds(200), milliseconds(200)});
        server->Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        server->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        server->stop();
        thread.join();
    }
    // Sends head, then the rest a byte at a time until the server ends the connection; true when it did so
    // before everything was sent.
    bool cutWhileTrickling(const std::string& head, const std::string& rest) {
        const int fd = connectTo(port);
        bool cut = !sendAll(fd, head);
        for (size_t i = 0; !cut && i < rest.size(); ++i) {
            cut = ::send(fd, &rest[i], 1, MSG_NOSIGNAL) != 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(fd);
        return cut;
    }
    std::unique_ptr<BoundedServer> server;
    int port = 0;
    std::thread thread;
};

TEST_F(Bounded, HeaderLimits) {
    const std::string get = "GET / HTTP/1.1\r\nConnection: close\r\n";
    const auto lines = [](int n) { return headerLines(n, 1); };
    using Case = HeaderCase;
    const Case cases[] = {
        {"", 200},
        {lines(17), 200},  // 20 lines with the request line, Connection and the empty line
        {lines(18), 400},
        {"X-Big: " + std::string(3900, 'a') + "\r\n", 200},
        {"X-Big: " + std::string(4100, 'a') + "\r\n", 400},
        {"Range: bytes=0-0\r\n", 206},
        {"X-Other: " + std::string(200, ' ') + "\r\n", 200},
        // The library's own parse of a long Range value takes megabytes; only Range lines are held this
        // short.
        {"rAnGe: bytes=0-0," + std::string(200, ' ') + "1-1\r\n", 400},
    };
    for (const Case& k : cases) {
        const Answer a = roundTrip(port, get + k.extra + "\r\n");
        EXPECT_EQ(statusOf(a.text), k.status) << k.extra.size();
        EXPECT_TRUE(a.closed);
    }
}

TEST_F(Bounded, CutsClientsThatTrickle) {
    // Each would take 100 s at a byte every 50 ms; the header or body deadline ends them first.
    EXPECT_TRUE(cutWhileTrickling("GET / HTTP/1.1\r\n", std::string(2000, 'a')));
    EXPECT_TRUE(
        cutWhileTrickling("POST /echo HTTP/1.1\r\nContent-Length: 2000\r\n\r\n", std::string(2000, 'a')));
    // A connection left idle after its request is closed too.
    const int fd = connectTo(port);
    sendAll(fd, "GET / HTTP/1.1\r\n\r\n");
    const Answer a = readAll(fd);
    ::close(fd);
    EXPECT_EQ(statusOf(a.text), 200);
    EXPECT_TRUE(a.closed);
}

TEST_F(Bounded, PipelinedRequestsAndUnreadBodies) {
    struct Case {
        std::string requests;
        std::vector<std::string> answers;  // the bodies answered, in order
    };
    const std::string close = "Connection: close\r\n\r\n";
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n" + close, {"ok", "ok"}},
        {"POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n" + close, {"5", "ok"}},
        // A GET's body is never read, so the connection ends rather than take it for a request.
        {"GET / HTTP/1.1\r\nContent-Length: 18\r\n\r\nGET / HTTP/1.1\r\n\r\n", {"ok"}},
    };
    for (const Case& k : cases) {
        const Answer a = roundTrip(port, k.requests);
        EXPECT_TRUE(a.closed);
        std::vector<std::string> bodies;
        for (size_t at = a.text.find("\r\n\r\n"); at != std::string::npos;
             at = a.text.find("\r\n\r\n", at + 1)) {
            const size_t next = a.text.find("HTTP/1.1 ", at);
            bodies.push_back(
                a.text.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4));
            if (next == std::string::npos) break;
            at = next;
        }
        EXPECT_EQ(bodies, k.answers) << k.requests;
    }
}

// An uncompressed 8-bit gray TIFF of w x h pixels in strips of 16 rows.
void writeGrayTiff(const fs::path& p, uint32_t w, uint32_t h) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(x ^ y);
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

class TiffFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velumo-tiff-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// The file is read, not mapped: a TIFF cut short while it is converted is an error, where a mapped one would
// end the whole process with SIGBUS.
TEST_F(TiffFiles, CutWhileConvertedIsAnError) {
    writeGrayTiff(dir / "whole.tif", 2000, 2000);
    for (int round = 0; round < 8; ++round) {
        fs::copy_file(dir / "whole.tif", dir / "cut.tif", fs::copy_options::overwrite_existing);
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
            fs::resize_file(dir / "cut.tif", 8192);
        });
        const TiffPng png = tiffToPng((dir / "cut.tif").string());
        cutter.join();
        EXPECT_TRUE(png.status == 200 || png.status == 415) << png.status << " " << png.body.substr(0, 80);
    }
}

TEST_F(TiffFiles, ConversionsWaitTheirTurn) {
    writeGrayTiff(dir / "a.tif", 1500, 1500);
    ConversionGate gate(kMaxConcurrentTiffs);
    constexpr int kRequests = 6;
    std::vector<httplib::Response> answers(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&, i] {
            httplib::Request req;
            req.params.emplace("t", "tok");
            req.params.emplace("p", (dir / "a.tif").string());
            serveImageFile(req, answers[i], "tok", gate);
        });
    }
    for (auto& t : threads) t.join();
    for (const httplib::Response& res : answers) {
        EXPECT_EQ(res.status, -1);  // left for the library to answer 200
        EXPECT_GT(res.content_length_, 0u);
    }
    EXPECT_GE(gate.mostAtOnce(), 1);
    EXPECT_LE(gate.mostAtOnce(), kMaxConcurrentTiffs);
}

TEST(StartScript, WrittenForItsOwnerOnly) {
    const fs::path dir = fs::temp_directory_path() / ("velumo-start-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const mode_t old = ::umask(0);
    writeFile(dir / "start.js", "old");
    fs::permissions(dir / "start.js", fs::perms::all);
    std::string err;
    for (const char* name : {"new.js", "start.js"}) {
        ASSERT_TRUE(writeStartScript((dir / name).string(), "abc", err)) << err;
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        std::ifstream in(dir / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), startScript("abc")) << name;
    }
    ::umask(old);
    EXPECT_FALSE(writeStartScript((dir / "missing" / "start.js").string(), "abc", err));
    EXPECT_NE(err.find("No such file"), std::string::npos) << err;
    fs::remove_all(dir);
}

TEST(StartScript, SetsTokenAndEveryFunction) {
    const std::string s = startScript("abc");
    EXPECT_EQ(s.rfind("window.__TOKEN = \"abc\";", 0), 0u);
    for (const BoundFunction& f : boundFunctions()) {
        EXPECT_NE(s.find(std::string("\"").append(f.name) + "\""), std::string::npos) << f.name;
    }
    EXPECT_NE(s.find("'__velumoPostBytes'"), std::string::npos);
}
