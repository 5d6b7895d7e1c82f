// Tests of the page server over loopback HTTP: "/file" rows, ranges and validators, Host guard, page, calls.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "calls.h"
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

// A small RGB TIFF with the given compression; pixel (x, y) = (10x, 20y, 30).
void writeTiff(const fs::path& p, uint16_t compression) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const uint32_t w = 3, h = 2;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t row[9];
        for (uint32_t x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(10 * x), row[3 * x + 1] = uint8_t(20 * y), row[3 * x + 2] = 30;
        }
        TIFFWriteScanline(t, row, y, 0);
    }
    TIFFClose(t);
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
    writeFile(dir / "bad.tif", "not a tiff at all");
    writeTiff(dir / "lzw.tif", COMPRESSION_LZW);
    writeTiff(dir / "packbits.TIFF", COMPRESSION_PACKBITS);
    writeTiff(dir / "jpeg.tif", COMPRESSION_JPEG);
    struct Row {
        std::string url;
        int status;
        std::string body;  // prefix of the body; empty: not checked
        std::string cache;
    };
    const Row rows[] = {
        {"/file?p=" + enc((dir / "IMG_1.JPG").string()), 403, "forbidden", ""},
        {fileUrl(dir / "IMG_1.JPG", "", "0123456789abcdef0123456789abcdeF"), 403, "forbidden", ""},
        {fileUrl(dir / "doc.pdf"), 400, "not an image", "no-store"},
        {fileUrl(dir / "a.b" / "scan", "7"), 400, "not an image", "private, max-age=86400, immutable"},
        {fileUrl(dir / "missing.jpg"), 404, "", "no-store"},
        {fileUrl(dir / "a.b.jpg"), 404, "", "no-store"},
        {fileUrl(dir / "missing.tif"), 404, "open " + (dir / "missing.tif").string() + ": No such file",
         "no-store"},
        {fileUrl(dir / "bad.tif"), 415, "tiff: ", "no-store"},
        {fileUrl(dir / "jpeg.tif"), 415, "tiff: unsupported compression 7", "no-store"},
        {fileUrl(dir / "IMG_1.JPG"), 200, jpeg, "no-store"},
        {fileUrl(dir / "IMG_1.JPG", "123-45-1"), 200, jpeg, "private, max-age=86400, immutable"},
    };
    fs::create_directories(dir / "a.b.jpg");
    auto c = client();
    for (const Row& r : rows) {
        const auto res = c.Get(r.url);
        ASSERT_TRUE(res) << r.url;
        EXPECT_EQ(res->status, r.status) << r.url;
        EXPECT_EQ(res->body.substr(0, r.body.size()), r.body) << r.url;
        EXPECT_EQ(res->get_header_value("Cache-Control"), r.cache) << r.url;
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

TEST_F(Server, RangesAndValidators) {
    const std::string data = randomBytes(100000, 2);
    writeFile(dir / "p.jpg", data);
    auto c = client();
    auto res = c.Get(fileUrl(dir / "p.jpg"), {{"Range", "bytes=10-19"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, data.substr(10, 10));
    EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 10-19/100000");
    res = c.Get(fileUrl(dir / "p.jpg"), {{"Range", "bytes=-5"}});
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, data.substr(99995));
    res = c.Get(fileUrl(dir / "p.jpg"), {{"Range", "bytes=99990-"}});
    EXPECT_EQ(res->body, data.substr(99990));
    res = c.Get(fileUrl(dir / "p.jpg"), {{"Range", "bytes=99990-200000"}});
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, data.substr(99990));
    EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 99990-99999/100000");
    for (const char* bad : {"bytes=100000-", "bytes=500000-600000", "bytes=-0"}) {
        res = c.Get(fileUrl(dir / "p.jpg"), {{"Range", bad}});
        ASSERT_TRUE(res) << bad;
        EXPECT_EQ(res->status, 416) << bad;
        EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */100000") << bad;
    }

    const auto full = c.Get(fileUrl(dir / "p.jpg"));
    const std::string etag = full->get_header_value("ETag");
    const std::string modified = full->get_header_value("Last-Modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());
    res = c.Get(fileUrl(dir / "p.jpg", "v1"), {{"If-None-Match", etag}});
    EXPECT_EQ(res->status, 304);
    EXPECT_TRUE(res->body.empty());
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, max-age=86400, immutable");
    EXPECT_EQ(c.Get(fileUrl(dir / "p.jpg"), {{"If-Modified-Since", modified}})->status, 304);
    EXPECT_EQ(c.Get(fileUrl(dir / "p.jpg"), {{"If-None-Match", "\"other\""}})->status, 200);
    // A changed file no longer matches its old validator.
    writeFile(dir / "p.jpg", data + "more");
    res = c.Get(fileUrl(dir / "p.jpg"), {{"If-None-Match", etag}});
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), data.size() + 4);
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

TEST(StartScript, SetsTokenAndEveryFunction) {
    const std::string s = startScript("abc");
    EXPECT_EQ(s.rfind("window.__TOKEN = \"abc\";", 0), 0u);
    for (const BoundFunction& f : boundFunctions()) {
        EXPECT_NE(s.find(std::string("\"").append(f.name) + "\""), std::string::npos) << f.name;
    }
}
