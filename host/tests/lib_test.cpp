// Tests of the host's plain functions: names, listing, remembered folders, saving, numbering, calling
// contract.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "calls.h"
#include "folders.h"
#include "listing.h"
#include "paths.h"
#include "prefs.h"
#include "remembered.h"
#include "saving.h"

namespace fs = std::filesystem;
using namespace velumo;

namespace {

// Reads the file in binary mode into one string, so tests compare exact bytes with no newline
// translation.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes every missing parent folder first, so one call can place a file deep in a fresh tree; the
// temporary stream is flushed and closed at the end of the statement.
void writeFile(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Standard padded Base64 encoder, kept separate from decodeBase64 so the save tests feed valid
// input that does not depend on the code under test. For example, "two" is one whole 3-byte group
// and gives four characters with no '=', while "a" gives two characters plus "==".
std::string b64(std::string_view raw) {
    static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each whole 3-byte group becomes a 24-bit value, cut into four 6-bit alphabet indices from
    // bit 18 down to bit 0.
    for (; i + 3 <= raw.size(); i += 3) {
        const uint32_t v = uint8_t(raw[i]) << 16 | uint8_t(raw[i + 1]) << 8 | uint8_t(raw[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlpha[(v >> s) & 63];
    }
    // One byte left over: its 8 bits fill two characters (6 + 2 bits, the rest zero) and "==" pads
    // the group to four.
    if (raw.size() - i == 1) {
        const uint32_t v = uint8_t(raw[i]) << 16;
        out += kAlpha[v >> 18], out += kAlpha[(v >> 12) & 63], out += "==";
    } else if (raw.size() - i == 2) {
        // Two bytes left over: 16 bits fill three characters and one '=' pads the group.
        const uint32_t v = uint8_t(raw[i]) << 16 | uint8_t(raw[i + 1]) << 8;
        out += kAlpha[v >> 18], out += kAlpha[(v >> 12) & 63], out += kAlpha[(v >> 6) & 63], out += '=';
    }
    return out;
}

// Lists only the top level of dir and sorts the names, so checks of emptiness and counts do not
// depend on directory order; a missing dir makes directory_iterator throw.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own folder; the configuration folder points into it.
class HostLib : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name, so concurrent runs and different
    // tests never share files; remove_all clears what an aborted earlier run left behind. Pointing
    // XDG_CONFIG_HOME at root/config is what makes memFile, prefsFile and appDir land inside the
    // test folder.
    void SetUp() override {
        root = fs::temp_directory_path() / ("velumo-host-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "config");
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    // Everything the test made, the configuration folder included, goes with root.
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// Dialog answers scripted by the test; prompts and start folders recorded.
struct FakeDialogs : Dialogs {
    // nullopt plays a cancelled dialog; both openFiles and pickFolder hand back whatever the test
    // stored here.
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> folder;
    // Both dialog kinds append here in call order, so tests read back() to see the prompt and
    // start folder of the latest dialog.
    std::vector<std::pair<std::string, std::string>> asked;  // prompt, start folder
    std::vector<std::string> shown;
    std::optional<std::vector<std::string>> openFiles(const std::string& t, const std::string& s) override {
        asked.emplace_back(t, s);
        return files;
    }
    std::optional<std::string> pickFolder(const std::string& p, const std::string& s) override {
        asked.emplace_back(p, s);
        return folder;
    }
    void showItem(const std::string& path) override { shown.push_back(path); }
    // Records each language code passed on, so a test can check that goSetLanguage reaches the
    // dialogs object.
    void setLanguage(const std::string& code) override { languages.push_back(code); }
    std::vector<std::string> languages;
};

}  // namespace

// less is natLess(a, b) and greater is natLess(b, a); both false means the two names rank as
// equal. So "a01"/"a1" and "page007"/"page7" show leading zeros do not order, "x9y" < "x09z" shows
// equal numbers fall through to the next letter, and the 20-digit run still beats "1" although it
// exceeds 64 bits. "z" before the two-byte sequence holds only if bytes compare unsigned.
TEST(Names, NaturalOrder) {
    struct Case {
        const char *a, *b;
        bool less, greater;
    };
    const Case cases[] = {
        {"img2", "img10", true, false},
        {"a01", "a1", false, false},
        {"scan 3", "scan 20", true, false},
        {"abc", "abcd", true, false},
        {"", "", false, false},
        {"x9y", "x09z", true, false},
        {"a", "1", false, true},
        {"1.jpg", "10.jpg", true, false},
        {"page007", "page7", false, false},
        {"z", "\xd7\x90", true, false},
        {"a0001b", "a1c", true, false},
        {"99999999999999999999", "1", false, true},
    };
    // Checking both directions also pins antisymmetry: no case may be less both ways.
    for (const Case& c : cases) {
        EXPECT_EQ(natLess(c.a, c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(natLess(c.b, c.a), c.greater) << c.b << " < " << c.a;
    }
    // The expected order shows case does not separate "scan 3" from "Scan 20": the numbers decide,
    // 3 before 20, and "2.JPG" falls between 1 and 10.
    std::vector<std::string> names = {"10.jpg", "2.JPG", "1.jpg", "Scan 20.jpg", "scan 3.jpg"};
    sortNatural(names);
    EXPECT_EQ(names, (std::vector<std::string>{"1.jpg", "2.JPG", "10.jpg", "scan 3.jpg", "Scan 20.jpg"}));
}

// extOf keeps the original case and takes the last dot of the final element only: a dot in a
// folder name gives "", with '/' or '\\' as separator. A name that is only ".gif" still counts as
// an image, "noext." yields ".", and ".TİF" with its dotted capital is not a TIFF, so matching is
// not a Unicode case fold.
TEST(Names, ExtensionRule) {
    struct Case {
        const char* path;
        const char* ext;
        bool img, tiff;
    };
    const Case cases[] = {
        {"/p/IMG_1.JPG", ".JPG", true, false}, {"/p/a.TiFf", ".TiFf", true, true},
        {"/a.b/scan", "", false, false},       {"C:\\scans.old\\page", "", false, false},
        {"/p/doc.pdf", ".pdf", false, false},  {"/p/x.jpg.bak", ".bak", false, false},
        {"/p/.gif", ".gif", true, false},      {"/p/фото.WEBP", ".WEBP", true, false},
        {"/p/x.TİF", ".TİF", false, false},    {"/p/noext.", ".", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extOf(c.path), c.ext) << c.path;
        EXPECT_EQ(isImg(c.path), c.img) << c.path;
        EXPECT_EQ(isTiff(c.path), c.tiff) << c.path;
    }
    // Lowercasing reaches multi-byte letters, not only ASCII.
    EXPECT_EQ(lowerUtf8("ÄBÇ.JPEG"), "äbç.jpeg");
    EXPECT_EQ(cleanPath("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(dirOf("/photos/x.jpg"), "/photos");
    // A file directly under the root has "/" as its folder, not "".
    EXPECT_EQ(dirOf("/x.jpg"), "/");
}

// Columns are input, cleanPath, dirOf and baseOf. Cleaning "" gives "." and ".." at the root is
// dropped ("/../x" to "/x"), but leading ".." of a relative path survive ("../a/../.." to
// "../.."). dirOf works on the cleaned path with a trailing separator removed first, so "a/b/"
// gives "a/b" and "a/.." gives "a" with base "..".
TEST(Names, PathCleaningJoiningAndParts) {
    struct Case {
        const char *path, *clean, *dir, *base;
    };
    const Case cases[] = {
        {"", ".", ".", ""},
        {"/", "/", "/", "/"},
        {"//", "/", "/", "/"},
        {"//a", "/a", "/", "a"},
        {"a/b/", "a/b", "a/b", "b"},
        {"/a//b/./c/../d/", "/a/b/d", "/a/b/d", "d"},
        {"a/..", ".", "a", ".."},
        {"/../x", "/x", "/", "x"},
        {"../a/../..", "../..", "..", ".."},
        {"x.jpg", "x.jpg", ".", "x.jpg"},
        {"/photos/x.jpg", "/photos/x.jpg", "/photos", "x.jpg"},
    };
    // Each row checks all three functions on the raw input, not on the cleaned form.
    for (const Case& c : cases) {
        EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
        EXPECT_EQ(dirOf(c.path), c.dir) << c.path;
        EXPECT_EQ(baseOf(c.path), c.base) << c.path;
    }
    // An empty part adds nothing, and the result is cleaned, so trailing separators vanish.
    EXPECT_EQ(joinPath("", "b/"), "b");
    EXPECT_EQ(joinPath("a/", ""), "a");
    EXPECT_EQ(joinPath("/out", "/etc/x"), "/out/etc/x");  // an absolute second part stays inside
    // ".." is resolved after joining, so it may climb out of the first part: "/out/sub" plus
    // "../x" gives "/out/x".
    EXPECT_EQ(joinPath("/out/sub", "../x"), "/out/x");
    // Cleaning a path of many thousand elements takes no recursion.
    std::string deep;
    // 60000 "a/../" pairs make 300000 bytes that all cancel, leaving "/z".
    for (int i = 0; i < 60000; ++i) deep += "a/../";
    EXPECT_EQ(cleanPath("/" + deep + "z/"), "/z");
}

// Only image extensions are listed, in natural order; notes.txt is dropped, and the folder named
// sub.jpg is neither listed despite its extension nor entered.
TEST_F(HostLib, ListDirKeepsImagesInNaturalOrder) {
    for (const char* n : {"10.jpg", "page2.tif", "notes.txt", "1.jpg", "2.JPG"})
        writeFile(root / "in" / n, "x");
    fs::create_directories(root / "in" / "sub.jpg");
    writeFile(root / "in" / "sub.jpg" / "inner.jpg", "x");
    std::vector<std::string> got;
    for (const FileInfo& fi : listDir((root / "in").string())) got.push_back(fi.name);
    EXPECT_EQ(got, (std::vector<std::string>{"1.jpg", "2.JPG", "10.jpg", "page2.tif"}));
    fs::create_directories(root / "empty");
    // An empty folder and a missing one both give an empty list rather than an error.
    EXPECT_TRUE(listDir((root / "empty").string()).empty());
    EXPECT_TRUE(listDir((root / "missing").string()).empty());
}

// A dropped folder expands to its images in natural order, a single image to itself with folder
// and name split; a non-image file, a missing file and a relative path all give nothing.
TEST_F(HostLib, DroppedPathsExpandToImages) {
    for (const char* n : {"2.jpg", "10.jpg", "notes.txt"}) writeFile(root / "in" / n, "x");
    writeFile(root / "one.TIF", "x");
    writeFile(root / "notes.txt", "x");
    // Joins folder and name with '|' so one comparison checks both fields of every entry.
    const auto names = [](const std::vector<FileInfo>& l) {
        std::vector<std::string> out;
        for (const FileInfo& fi : l) out.push_back(fi.dir + "|" + fi.name);
        return out;
    };
    const std::string r = root.string();
    EXPECT_EQ(names(expandDropped(r + "/in")), (std::vector<std::string>{r + "/in|2.jpg", r + "/in|10.jpg"}));
    EXPECT_EQ(names(expandDropped(r + "/one.TIF")), (std::vector<std::string>{r + "|one.TIF"}));
    EXPECT_TRUE(expandDropped(r + "/notes.txt").empty());
    EXPECT_TRUE(expandDropped(r + "/missing.jpg").empty());
    EXPECT_TRUE(expandDropped("in/2.jpg").empty());
}

// The scan flag needs a JPEG extension in either spelling and the signature, with or without its
// space, within the first bytes: c.png carries it and is not flagged, and d.jpg places it at
// offset 4096, which is past the part searched.
TEST_F(HostLib, InfoAndScannerSignature) {
    const std::string head(100, 'x');
    writeFile(root / "a.jpg", head + "IRIScan Express" + "tail");
    writeFile(root / "b.JPEG", head + "IRIScanExpress");
    writeFile(root / "c.png", head + "IRIScan Express");
    writeFile(root / "d.jpg", std::string(4096, 'x') + "IRIScanExpress");
    EXPECT_TRUE(info((root / "a.jpg").string()).scan);
    EXPECT_TRUE(info((root / "b.JPEG").string()).scan);
    EXPECT_FALSE(info((root / "c.png").string()).scan);
    EXPECT_FALSE(info((root / "d.jpg").string()).scan);

    const FileInfo a = info((root / "a.jpg").string());
    EXPECT_EQ(a.name, "a.jpg");
    EXPECT_EQ(a.dir, root.string());
    // 100 bytes of padding, the 15-byte signature and "tail" make 119.
    EXPECT_EQ(a.size, 119);
    const auto mtime = fs::last_write_time(root / "a.jpg");
    // mod is the modification time in milliseconds since the Unix epoch, converted from the
    // filesystem clock through file_clock::to_sys.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                        .count();
    EXPECT_EQ(a.mod, ms);
    // info on its own reports ok as false for this file.
    EXPECT_FALSE(a.ok);

    // A missing file does not throw: name and folder still come from the path, and size, time and
    // scan stay zero or false.
    const FileInfo m = info((root / "gone" / "x.jpg").string());
    EXPECT_EQ(m.name, "x.jpg");
    EXPECT_EQ(m.dir, (root / "gone").string());
    EXPECT_EQ(m.size, 0);
    EXPECT_EQ(m.mod, 0);
    EXPECT_FALSE(m.scan);
}

// The expected list gives the top folder's files in natural order before those of the one
// subfolder level ("batch/deep" is not reached), skips "crop" in any case and the skip folder even
// when given with a trailing slash, and drops note.txt. States show a non-empty non-JPEG counts as
// done, an empty file waits, and a JPEG waits until it ends with its closing byte pair.
TEST_F(HostLib, ScanListSkipsCropAndSkipFolder) {
    const std::string jpeg = "\xFF\xD8 body \xFF\xD9";
    writeFile(root / "s" / "top.jpg", jpeg);
    writeFile(root / "s" / "cut.jpg", "\xFF\xD8 body");
    writeFile(root / "s" / "empty.png", "");
    writeFile(root / "s" / "doc.pdf", "%PDF");
    writeFile(root / "s" / "note.txt", "x");
    writeFile(root / "s" / "batch" / "b1.jpg", jpeg);
    writeFile(root / "s" / "batch" / "deep" / "d.jpg", jpeg);
    writeFile(root / "s" / "crop" / "c.jpg", jpeg);
    writeFile(root / "s" / "Crop" / "c.jpg", jpeg);
    writeFile(root / "s" / "out" / "o.jpg", jpeg);
    std::vector<std::string> got;
    for (const FileInfo& fi : scanList((root / "s").string(), (root / "s" / "out/").string())) {
        got.push_back(fs::relative(fi.path, root / "s").string() + (fi.ok ? " ok" : " wait"));
    }
    // Without a skip folder out/o.jpg joins the five above, giving six.
    EXPECT_EQ(got, (std::vector<std::string>{"cut.jpg wait", "doc.pdf ok", "empty.png wait", "top.jpg ok",
                                             "batch/b1.jpg ok"}));
    // Without a skip folder the output folder's scans are listed too.
    EXPECT_EQ(scanList((root / "s").string(), "").size(), 6u);
    // A JPEG completed later is taken as done.
    writeFile(root / "s" / "cut.jpg", jpeg);
    // jpegDone takes the path and the size the caller expects; rewriting cut.jpg whole makes it
    // count as done.
    EXPECT_TRUE(jpegDone((root / "s" / "cut.jpg").string(), static_cast<int64_t>(jpeg.size())));
    // A missing file is never done.
    EXPECT_FALSE(jpegDone((root / "s" / "missing.jpg").string(), 10));
}

// Nothing stored gives "". remember writes the raw path to last_open.txt under config/Velumo,
// while recall walks up from it to the nearest folder that exists (root/scans here).
// recallExisting gives "" because the stored folder itself is missing.
TEST_F(HostLib, RecallWalksUpToAnExistingFolder) {
    fs::create_directories(root / "scans");
    EXPECT_EQ(recall("open"), "");
    remember("open", (root / "scans" / "2024" / "may").string());
    EXPECT_EQ(readFile(memFile("open")), (root / "scans" / "2024" / "may").string());
    EXPECT_EQ(memFile("open"), (root / "config" / "Velumo" / "last_open.txt").string());
    EXPECT_EQ(recall("open"), (root / "scans").string());
    EXPECT_EQ(recallExisting("open"), "");
    // Remembering "" keeps the earlier value, so recall still walks up to root/scans.
    remember("open", "");  // an empty value keeps what was there
    EXPECT_EQ(recall("open"), (root / "scans").string());
    // Spaces and the newline around a stored path are trimmed before it is checked.
    writeFile(memFile("scan"), "  " + (root / "scans").string() + "\n");
    EXPECT_EQ(recallExisting("scan"), (root / "scans").string());
    // A relative stored path never reaches an existing folder by walking up, so recall gives "".
    remember("gone", "relative/never/there");
    EXPECT_EQ(recall("gone"), "");
}

// With an empty output folder the save goes to the source folder's crop subfolder. The existing
// photo_crop.jpg is left alone, and later saves of the same name get _2 and _3, inserted before
// the extension.
TEST_F(HostLib, SaveNumbersAndNeverOverwrites) {
    SavedPaths saved;
    const std::string src = (root / "photos").string();
    writeFile(root / "photos" / "crop" / "photo_crop.jpg", "old");
    const std::string p2 = goSave(saved, src, "", "photo_crop.jpg", b64("two"));
    const std::string p3 = goSave(saved, src, "", "photo_crop.jpg", b64("three"));
    EXPECT_EQ(p2, (root / "photos" / "crop" / "photo_crop_2.jpg").string());
    EXPECT_EQ(p3, (root / "photos" / "crop" / "photo_crop_3.jpg").string());
    EXPECT_EQ(readFile(root / "photos" / "crop" / "photo_crop.jpg"), "old");
    EXPECT_EQ(readFile(p3), "three");
    // Saved files are expected to be rw-r--r--.
    EXPECT_EQ(fs::status(p3).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write |
                                                                 fs::perms::group_read |
                                                                 fs::perms::others_read);

    // A name's folder part is dropped; a name without a dot numbers after the whole name.
    EXPECT_EQ(goSave(saved, "", (root / "out").string(), "sub/x.jpg", b64("a")),
              (root / "out" / "x.jpg").string());
    // A backslash also ends a folder part, so this lands as x.jpg, and because the previous save
    // took that name it becomes x_2.jpg.
    EXPECT_EQ(goSave(saved, "", (root / "out").string(), "sub\\x.jpg", b64("b")),
              (root / "out" / "x_2.jpg").string());
    EXPECT_EQ(goSave(saved, "", (root / "out").string(), "plain", b64("c")),
              (root / "out" / "plain").string());
    // A name without a dot gets its number after the whole name: plain_2.
    EXPECT_EQ(goSave(saved, "", (root / "out").string(), "plain", b64("d")),
              (root / "out" / "plain_2").string());

    // A dangling link counts as taken: its target is never created.
    fs::create_symlink(root / "elsewhere.jpg", root / "out" / "link.jpg");
    // The dangling link counts as a taken name, so the save moves on to link_2.jpg.
    EXPECT_EQ(goSave(saved, "", (root / "out").string(), "link.jpg", b64("e")),
              (root / "out" / "link_2.jpg").string());
    // Nothing was written through the link to its target.
    EXPECT_FALSE(fs::exists(root / "elsewhere.jpg"));

    // With every folder empty the crop folder goes into the downloads folder.
    const std::string dl = goSave(saved, "", "", "d.jpg", b64("f"));
    // With both source and output empty the file goes to the crop folder inside downloadsDir().
    EXPECT_EQ(dirOf(dl), joinPath(downloadsDir(), "crop"));
    // Removed here because it lies outside root, which TearDown clears.
    fs::remove(dl);

    // No temporary file is left anywhere.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Any temporary name holding ".part" has been renamed or removed by the time each save
        // returns.
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    }
}

// Each bad name reduces to no file name at all: empty, ".", "..", a trailing separator, or "a/.."
// which cleans away.
TEST_F(HostLib, SaveRefusesBadNamesAndData) {
    SavedPaths saved;
    const std::string out = (root / "out").string();
    for (const char* bad : {"", ".", "..", "dir/", "a/.."}) {
        EXPECT_THROW(goSave(saved, "", out, bad, b64("x")), HostError) << bad;
    }
    // Rejected Base64: missing padding ("QQ"), too much padding ("Q==="), data after padding
    // ("QQ=Q"), a character outside the alphabet ("*AAA"), and "QR==" whose last character leaves
    // nonzero unused bits (R is 17, low four bits 0001).
    for (const char* bad : {"QQ", "Q===", "QQ=Q", "*AAA", "QR=="}) {
        EXPECT_THROW(goSave(saved, "", out, "x.jpg", bad), HostError) << bad;
    }
    // None of the refused saves left a file in out.
    EXPECT_TRUE(namesIn(out).empty());
    writeFile(root / "file", "x");
    // A folder path running through a regular file fails with HostError.
    EXPECT_THROW(goSave(saved, "", (root / "file" / "sub").string(), "x.jpg", b64("x")), HostError);
    // CR and LF inside the text are skipped while decoding.
    EXPECT_EQ(decodeBase64("aGVs\r\nbG8="), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));

    // A NUL would be cut by the kernel: "a.png" written, "a\0b.png" reported; refused, twice alike.
    const std::string nul("a\0b.png", 7);
    // The second attempt is refused alike, so the first left nothing behind that could change the
    // answer.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(goSave(saved, "", out, nul, b64("x")), HostError);
    // A NUL in the folder part is refused too.
    EXPECT_THROW(goSave(saved, "", out + std::string("\0x", 2), "a.png", b64("x")), HostError);
    EXPECT_TRUE(namesIn(out).empty());
    // After all refusals, a plain name saves under exactly its own name.
    EXPECT_EQ(goSave(saved, "", out, "ab.png", b64("x")), out + "/ab.png");
    EXPECT_TRUE(decodeBase64("").empty());
}

// 251 bytes plus ".png" make 255, the longest name the test treats as fitting. With "_2" the stem
// is cut to 249 so 249 + 2 + 4 stays 255, and a 300-byte stem is cut to 251.
TEST_F(HostLib, LongNamesAreShortenedToFit) {
    SavedPaths saved;
    const std::string out = (root / "out").string();
    const std::string stem(251, 's');  // with ".png" the longest name a folder takes
    EXPECT_EQ(goSave(saved, "", out, stem + ".png", b64("1")), out + "/" + stem + ".png");
    EXPECT_EQ(goSave(saved, "", out, stem + ".png", b64("2")), out + "/" + stem.substr(0, 249) + "_2.png");
    EXPECT_EQ(goSave(saved, "", out, std::string(300, 'l') + ".png", b64("3")),
              out + "/" + std::string(251, 'l') + ".png");
    // Two-byte letters are never cut in half.
    std::string hebrew;
    while (hebrew.size() < 252) hebrew += "\xd7\x90";
    // 252 bytes of two-byte letters plus ".png" is 256; cutting to 251 would split a letter, so
    // the stem drops to 250. With "_2" the limit of 249 likewise rounds down to 248.
    EXPECT_EQ(goSave(saved, "", out, hebrew + ".png", b64("4")), out + "/" + hebrew.substr(0, 250) + ".png");
    EXPECT_EQ(goSave(saved, "", out, hebrew + ".png", b64("5")),
              out + "/" + hebrew.substr(0, 248) + "_2.png");
    // The extension alone is 300 bytes; no stem cut can make that fit, so the save is refused.
    EXPECT_THROW(goSave(saved, "", out, "x." + std::string(300, 'e'), b64("6")), HostError);
    // The five saves above landed; the refused one left nothing.
    EXPECT_EQ(namesIn(out).size(), 5u);
}

TEST_F(HostLib, FailedWriteLeavesNothing) {
    SavedPaths saved;
    const std::string out = (root / "out").string();
    fs::create_directories(out);
    // A file-size limit makes the write fail half-way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The 5000-byte payload exceeds the 1000-byte limit, so the write fails part-way; the old
    // limit is restored right after, before anything else writes.
    EXPECT_THROW(goSave(saved, "", out, "big.jpg", b64(std::string(5000, 'x'))), HostError);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(namesIn(out).empty());
    // A failed save is not recorded, so goReplace would refuse that path.
    EXPECT_FALSE(saved.has((root / "out" / "big.jpg").string()));
}

TEST_F(HostLib, ConcurrentSavesOfOneNameAllLand) {
    SavedPaths saved;
    const std::string out = (root / "out").string();
    std::vector<std::thread> threads;
    std::vector<std::string> paths(8);
    // Eight threads save the same name at once; each writes only its own slot of the pre-sized
    // vector, read only after every join.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(
            [&, i] { paths[i] = goSave(saved, "", out, "same.jpg", b64("data" + std::to_string(i))); });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(paths.begin(), paths.end());
    // Eight distinct paths and each file holding its own thread's data show no two saves took the
    // same number or overwrote each other.
    EXPECT_EQ(distinct.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(readFile(paths[i]), "data" + std::to_string(i));
}

// goReplace accepts a path only if this SavedPaths recorded it from goSave, and then overwrites it
// in place.
TEST_F(HostLib, ReplaceOnlyWhatThisRunSaved) {
    SavedPaths saved;
    const std::string out = (root / "out").string();
    const std::string p = goSave(saved, "", out, "Scan.jpg", b64("first"));
    EXPECT_EQ(goReplace(saved, p, b64("second")), p);
    EXPECT_EQ(readFile(p), "second");

    writeFile(root / "out" / "mine.jpg", "user");
    // mine.jpg was never saved, and scan.jpg and SCAN.JPG differ in case from the saved Scan.jpg,
    // so the match is case-sensitive.
    const char* refused[] = {"mine.jpg", "scan.jpg", "SCAN.JPG"};
    writeFile(root / "out" / "scan.jpg", "other");
    for (const char* name : refused) {
        try {
            goReplace(saved, (root / "out" / name).string(), b64("evil"));
            // Reached only if goReplace did not throw.
            ADD_FAILURE() << name;
        } catch (const HostError& e) {
            // Every refusal carries this exact message.
            EXPECT_STREQ(e.what(), "permission denied");
        }
    }
    EXPECT_EQ(readFile(root / "out" / "mine.jpg"), "user");
    EXPECT_EQ(readFile(root / "out" / "scan.jpg"), "other");
    // Deleted meanwhile: written anew.
    fs::remove(p);
    // A saved file deleted meanwhile is written anew at the same path.
    EXPECT_EQ(goReplace(saved, p, b64("third")), p);
    EXPECT_EQ(readFile(p), "third");
    // Invalid Base64 is refused before the file is touched, so "third" survives.
    EXPECT_THROW(goReplace(saved, p, b64("x") + "!"), HostError);
    EXPECT_EQ(readFile(p), "third");
}

TEST_F(HostLib, ReplaceWritesTheSavedFileNotWhereALinkLeads) {
    SavedPaths saved;
    writeFile(root / "other" / "a.png", "user's");
    fs::create_directories(root / "out");
    // L is a link to other, so out/L/.. resolves in the kernel to root, not to out.
    fs::create_directory_symlink(root / "other", root / "out" / "L");
    const std::string p = goSave(saved, "", (root / "out").string(), "a.png", b64("saved"));
    // Cleans to the saved path, but the kernel would resolve it through the link to other/a.png.
    const std::string spelled = (root / "out" / "L" / ".." / "a.png").string();
    // The spelled path cleans lexically to the saved path; the write goes to that cleaned path and
    // leaves other/a.png unchanged.
    EXPECT_EQ(goReplace(saved, spelled, b64("new")), p);
    EXPECT_EQ(readFile(p), "new");
    EXPECT_EQ(readFile(root / "other" / "a.png"), "user's");
    // A NUL appended after the saved path is refused, although the part before it matches.
    EXPECT_THROW(goReplace(saved, p + std::string("\0x", 2), b64("nul")), HostError);
    EXPECT_EQ(readFile(p), "new");
}

TEST_F(HostLib, Numbering) {
    const fs::path d = root / "n";
    // A folder that does not exist yet starts numbering at 1.
    EXPECT_EQ(goNextNum(d.string()), 1);
    for (const char* n :
         {"001.jpg", "002.png", "017.jpg", "3.jpg.bak", "notes.txt", "-40.jpg", "99999999999999999999.jpg"})
        writeFile(d / n, "x");
    // The largest leading number is 17 (from 017.jpg), giving 18; the negative name and the
    // 20-digit number are not taken into account.
    EXPECT_EQ(goNextNum(d.string()), 18);
    fs::create_directories(d / "20");
    // A folder named 20 counts, so the next number is 21.
    EXPECT_EQ(goNextNum(d.string()), 21);  // folders count too
    writeFile(root / "n2" / "009.jpg", "x");
    writeFile(root / "n2" / "notes.txt", "x");
    writeFile(root / "n2" / "+12", "x");
    // 009 counts as 9 and "+12" as 12, giving 13.
    EXPECT_EQ(goNextNum((root / "n2").string()), 13);
    writeFile(root / "n3" / "-5.jpg", "x");
    // A folder holding only a negative number starts at 1.
    EXPECT_EQ(goNextNum((root / "n3").string()), 1);

    const fs::path s = root / "subs";
    for (const char* n : {"1", "2", "05", "x7"}) fs::create_directories(s / n);
    writeFile(s / "9", "file");
    // Only folders with plain numeric names count: 1, 2 and 05 give a maximum of 5, so 6; x7 and
    // the file 9 are ignored.
    EXPECT_EQ(goNextSub(s.string()), 6);
    EXPECT_EQ(goNextSub((root / "missing").string()), 1);
}

TEST_F(HostLib, DukInfo) {
    const fs::path b = root / "Tefillin";
    for (const char* n : {"TEF1", "tef3", "TEFX", "TEF", "TeF-9"}) fs::create_directories(b / n);
    writeFile(b / "TEF9", "a file");
    // The prefix matches case-insensitively (tef3 counts), while TEFX, bare TEF, TeF-9 and the
    // file TEF9 do not. next and last are written with the caller's prefix, and baseExists is the
    // string "true" or "false".
    DukInfo d = goDukInfo(b.string(), "TEF");
    EXPECT_EQ(d.next, "TEF4");
    EXPECT_EQ(d.last, "TEF3");
    EXPECT_EQ(d.baseExists, "true");
    fs::create_directories(b / "Tef007");
    d = goDukInfo(b.string(), "TEF");
    // Tef007 counts as 7, and the leading zeros are not kept: next is TEF8.
    EXPECT_EQ(d.next, "TEF8");
    EXPECT_EQ(d.last, "TEF7");
    // A missing base folder gives TEF1, an empty last and "false".
    d = goDukInfo((root / "missing").string(), "TEF");
    EXPECT_EQ(d.next, "TEF1");
    EXPECT_EQ(d.last, "");
    EXPECT_EQ(d.baseExists, "false");
    fs::create_directories(root / "Mezuzoth" / "мез2");
    // Case folding of the prefix goes beyond ASCII: a lowercase non-ASCII folder matches the
    // uppercase prefix.
    EXPECT_EQ(goDukInfo((root / "Mezuzoth").string(), "МЕЗ").next, "МЕЗ3");
}

TEST_F(HostLib, DukRootPrefersRememberedFolderWhileItExists) {
    fs::create_directories(root / "mine");
    // While the remembered folder exists, dukRoot returns it.
    remember("dukroot", (root / "mine").string());
    EXPECT_EQ(dukRoot(), (root / "mine").string());
    fs::remove(root / "mine");
    const std::string desk = joinPath(desktopDir(), "DUK");
    // Once it is gone the answer falls back to DUK on the desktop if that exists, else "".
    EXPECT_EQ(dukRoot(), exists(desk) ? desk : "");
}

TEST_F(HostLib, MakeDir) {
    const std::string deep = (root / "a" / "b" / "c").string();
    // Every level is made, the path is returned, and repeating the call on an existing folder
    // succeeds alike.
    EXPECT_EQ(goMakeDir(deep), deep);
    EXPECT_TRUE(exists(deep));
    EXPECT_EQ(goMakeDir(deep), deep);
    writeFile(root / "f", "x");
    EXPECT_THROW(goMakeDir((root / "f" / "g").string()), HostError);
    // exists is expected false although f is a regular file, so this check counts folders only.
    EXPECT_FALSE(exists((root / "f").string()));

    // Deep but within the system's limit: made folder by folder; one byte over: refused before any folder.
    const std::string element = "/" + std::string(200, 'n');
    std::string nested = (root / "d").string();
    while (nested.size() + element.size() <= kMaxPathBytes) nested += element;
    EXPECT_EQ(goMakeDir(nested), nested);
    EXPECT_TRUE(exists(nested));
    std::string over = (root / "e").string();
    while (over.size() <= kMaxPathBytes) over += element;
    // One element more pushes past the limit, and the call is refused before any folder is made
    // (root/e must not exist afterwards).
    EXPECT_THROW(goMakeDir(over), HostError);
    std::string huge = (root / "h").string();
    // 60000 "/n" elements make 120000 bytes; both goMakeDir and goSave refuse it without creating
    // root/h.
    for (int i = 0; i < 60000; ++i) huge += "/n";
    EXPECT_THROW(goMakeDir(huge), HostError);
    SavedPaths saved;
    EXPECT_THROW(goSave(saved, "", huge, "x.jpg", b64("x")), HostError);
    EXPECT_FALSE(fs::exists(root / "e"));
    EXPECT_FALSE(fs::exists(root / "h"));
}

TEST_F(HostLib, ProgramFolderIsOwnerOnlyCropFoldersAreNot) {
    // The umask is fixed at 022 so the expected modes below are exact; it is restored at the end.
    const mode_t old = umask(022);
    const fs::path app = appDir();
    // The program folder is made rwx for the owner only.
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::all, fs::perms::owner_all);
    // One made open to all earlier is narrowed.
    fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    // Calling appDir again narrows a folder that had been opened to group and others.
    appDir();
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::all, fs::perms::owner_all);
    // A missing configuration folder is made owner-only too.
    setenv("XDG_CONFIG_HOME", (root / "fresh" / "config").c_str(), 1);
    // A missing configuration folder is created, and also owner-only.
    appDir();
    EXPECT_EQ(fs::status(root / "fresh" / "config").permissions() & fs::perms::all, fs::perms::owner_all);
    // The user's own output folders follow the umask.
    SavedPaths saved;
    goSave(saved, "", (root / "out" / "sub").string(), "x.jpg", b64("x"));
    // Folders made for output follow the umask: 0777 masked by 022 gives rwxr-xr-x.
    EXPECT_EQ(fs::status(root / "out" / "sub").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    umask(old);
}

TEST_F(HostLib, CallingContract) {
    FakeDialogs dialogs;
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    struct Case {
        const char *name, *body, *error;
    };
    // The body must be a JSON array of the right length with string elements, and errors number
    // arguments from 1. Path arguments must be absolute and shorter than the limit, and neither
    // names nor paths may hold NUL; an unknown name and an unsaved goReplace target fail with the
    // exact texts shown.
    const Case rejected[] = {
        {"goNextNum", "[]", "expected 1 arguments, got 0"},
        {"goNextNum", "[\"a\", \"b\"]", "expected 1 arguments, got 2"},
        {"goNextNum", "[5]", "argument 1: expected a string"},
        {"goNextNum", "{\"a\":1}", "arguments must be a JSON array"},
        {"goNextNum", "[\"a\"", "arguments must be a JSON array"},
        {"goFormat", "[]", "unknown function goFormat"},
        {"goReplace", "[\"/nowhere/x.jpg\", \"\"]", "permission denied"},
        // Paths must be absolute and whole; names whole.
        {"goMakeDir", "[\"rel/dir\"]", "argument 1: not an absolute path"},
        {"goMakeDir", "[\"/tmp/x\\u0000y\"]", "argument 1: holds a NUL byte"},
        {"goNextNum", "[\".\"]", "argument 1: not an absolute path"},
        {"goNextSub", "[\"../x\"]", "argument 1: not an absolute path"},
        {"goScanList", "[\"/x\", \"out\"]", "argument 2: not an absolute path"},
        {"goDukInfo", "[\"/x\", \"TEF\\u0000\"]", "argument 2: holds a NUL byte"},
        {"goSave", "[\"crop\", \"\", \"a.jpg\", \"\"]", "argument 1: not an absolute path"},
        {"goSave", "[\"\", \"\", \"a\\u0000.jpg\", \"\"]", "argument 3: holds a NUL byte"},
        {"goReplace", "[\"x.jpg\", \"\"]", "argument 1: not an absolute path"},
        {"goShow", "[\"x.jpg\"]", "argument 1: not an absolute path"},
    };
    for (const Case& c : rejected) {
        const CallResult r = callBound(ctx, c.name, c.body);
        EXPECT_FALSE(r.ok) << c.name << c.body;
        EXPECT_EQ(r.error, c.error);
    }
    // The refused relative goMakeDir made nothing in the working folder.
    EXPECT_FALSE(fs::exists("rel"));
    // A null or empty path argument passes the checks; goNextNum then answers 1, as for a missing
    // folder.
    EXPECT_EQ(callBound(ctx, "goNextNum", "[null]").value, 1);
    EXPECT_EQ(callBound(ctx, "goNextNum", "[\"\"]").value, 1);
    // One '/' plus kMaxPathBytes bytes is one over the limit.
    const std::string longPath = "/" + std::string(kMaxPathBytes, 'p');
    EXPECT_EQ(callBound(ctx, "goNextNum", "[\"" + longPath + "\"]").error, "argument 1: path too long");
    const std::string outDir = (root / "o").string();
    // Called through JSON, goSave still drops the name's folder part; "eA==" decodes to one byte.
    const CallResult saved1 = callBound(ctx, "goSave", "[\"\", \"" + outDir + "\", \"sub/a.jpg\", \"eA==\"]");
    ASSERT_TRUE(saved1.ok) << saved1.error;
    EXPECT_EQ(saved1.value, outDir + "/a.jpg");
    // The output folder holds only the file a.jpg and no numbered folders, so the next subfolder
    // is 1.
    EXPECT_EQ(callBound(ctx, "goNextSub", "[\"" + outDir + "\"]").value, 1);
    const CallResult duk = callBound(ctx, "goDukInfo", "[\"/nowhere\", \"TEF\"]");
    ASSERT_TRUE(duk.ok);
    // The reply object keeps keys in the order last, next, baseExists, which the exact dump pins
    // down.
    EXPECT_EQ(duk.value.dump(), R"({"last":"","next":"TEF1","baseExists":"false"})");
    // goShow answers null and hands the path to the dialogs' showItem.
    const CallResult shown = callBound(ctx, "goShow", "[\"/x/y.jpg\"]");
    EXPECT_TRUE(shown.ok);
    EXPECT_TRUE(shown.value.is_null());
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"/x/y.jpg"});
    EXPECT_TRUE(callBound(ctx, "goSetLanguage", "[\"he\"]").ok);
    EXPECT_EQ(dialogs.languages, std::vector<std::string>{"he"});

    std::vector<std::string> names;
    // The bound functions and their order are fixed; a new or renamed function must be added to
    // this list.
    for (const BoundFunction& f : boundFunctions()) names.emplace_back(f.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"goOpenFiles", "goOpenFolder", "goPickDir", "goSave", "goReplace",
                                        "goScanPick", "goScanLast", "goScanList", "goDukInfo", "goNextNum",
                                        "goDukRoot", "goDukPick", "goNextSub", "goMakeDir", "goShow",
                                        "goExpand", "goSetLanguage", "goDefaultDir", "goPrefsRead",
                                         "goPrefsWrite"}));
}

TEST_F(HostLib, PreferencesAreOneBoundedObjectWrittenWhole) {
    FakeDialogs dialogs;
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    // Each read goes through callBound and returns the stored object's JSON text.
    const auto read = [&] {
        const CallResult r = callBound(ctx, "goPrefsRead", "[]");
        EXPECT_TRUE(r.ok) << r.error;
        return r.value.dump();
    };
    // With no file yet the preferences read as an empty object.
    EXPECT_EQ(read(), "{}");
    // The single argument is a string holding JSON object text; keys come back in the order
    // written.
    const CallResult w = callBound(ctx, "goPrefsWrite", R"(["{\"margin\":5,\"lang\":\"he\"}"])");
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(read(), R"({"margin":5,"lang":"he"})");
    EXPECT_EQ(fs::path(prefsFile()).parent_path(), root / "config" / "Velumo");

    // Refused writes leave the stored object as it was.
    const std::string big = R"(["{\"x\":\")" + std::string(kMaxPrefsBytes, 'a') + R"(\"}"])";
    struct Case {
        std::string body, error;
    };
    const Case refused[] = {
        {R"(["[1,2]"])", "preferences must be a JSON object"},
        {R"(["{\"a\":"])", "preferences must be a JSON object"},
        {R"([""])", "preferences must be a JSON object"},
        {big, "preferences too large"},
    };
    for (const Case& c : refused) {
        const CallResult r = callBound(ctx, "goPrefsWrite", c.body);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
    // Every refused write left the earlier object as it was.
    EXPECT_EQ(read(), R"({"margin":5,"lang":"he"})");
    // No temporary file whose name holds "prefs.json." remains beside the stored one.
    for (const auto& e : fs::directory_iterator(fs::path(prefsFile()).parent_path()))
        EXPECT_EQ(e.path().filename().string().find("prefs.json."), std::string::npos)
            << "no temporary file left";

    // A damaged or oversized file reads as no preferences.
    for (const std::string& text :
         {std::string("{\"a\":"), std::string("7"), "{\"x\":\"" + std::string(kMaxPrefsBytes, 'b') + "\"}"}) {
        // Written behind the host's back: truncated JSON, a non-object, and an oversized object
        // all read as empty.
        std::ofstream(prefsFile(), std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(read(), "{}") << text.substr(0, 20);
    }
}

TEST_F(HostLib, DefaultFolderIsCropInDownloads) {
    FakeDialogs dialogs;
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    const CallResult r = callBound(ctx, "goDefaultDir", "[]");
    ASSERT_TRUE(r.ok) << r.error;
    // The default folder equals saveTarget with both folders empty, the crop folder a save would
    // use.
    EXPECT_EQ(r.value, saveTarget("", ""));
    EXPECT_EQ(fs::path(r.value.get<std::string>()).filename(), "crop");
}

TEST_F(HostLib, DialogFunctionsRememberAndSort) {
    FakeDialogs dialogs;
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    const fs::path in = root / "in";
    for (const char* n : {"1.jpg", "10.jpg", "2.jpg"}) writeFile(in / n, "x");

    // A cancelled dialog gives an empty array, not null.
    EXPECT_EQ(callBound(ctx, "goOpenFiles", "[]").value, Json::array());  // cancelled
    dialogs.files =
        std::vector<std::string>{(in / "10.jpg").string(), (in / "1.jpg").string(), (in / "2.jpg").string()};
    // Picked files come back sorted naturally, each as an object whose first key is "path", and
    // their folder is remembered under "open".
    const Json files = callBound(ctx, "goOpenFiles", "[]").value;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["name"], "1.jpg");
    EXPECT_EQ(files[2]["name"], "10.jpg");
    EXPECT_EQ(files[0].dump().substr(0, 9), R"({"path":")");
    EXPECT_EQ(recall("open"), in.string());
    // The next dialog starts where the last one ended.
    callBound(ctx, "goOpenFolder", "[]");
    // The folder dialog starts in the folder the file dialog remembered.
    EXPECT_EQ(dialogs.asked.back(), std::make_pair(std::string(kOpenFolderPrompt), in.string()));

    dialogs.folder = in.string();
    // A picked folder expands to its three images.
    EXPECT_EQ(callBound(ctx, "goOpenFolder", "[]").value.size(), 3u);
    EXPECT_EQ(callBound(ctx, "goPickDir", "[]").value, in.string());
    // goPickDir remembers its answer under "out".
    EXPECT_EQ(recall("out"), in.string());
    EXPECT_EQ(callBound(ctx, "goScanPick", "[]").value, in.string());
    EXPECT_EQ(callBound(ctx, "goScanLast", "[]").value, in.string());
    EXPECT_EQ(callBound(ctx, "goDukPick", "[]").value, in.string());
    EXPECT_EQ(callBound(ctx, "goDukRoot", "[]").value, in.string());

    dialogs.folder.reset();
    // A cancelled pick answers "", and goDukPick still opened its dialog at the remembered folder.
    EXPECT_EQ(callBound(ctx, "goPickDir", "[]").value, "");
    EXPECT_EQ(callBound(ctx, "goDukPick", "[]").value, "");
    EXPECT_EQ(dialogs.asked.back(), std::make_pair(std::string(kDukPickPrompt), in.string()));
    fs::remove_all(in);
    // Once the remembered folder is removed goScanLast gives "" instead of a parent folder.
    EXPECT_EQ(callBound(ctx, "goScanLast", "[]").value, "");
}

int main(int argc, char** argv) {
    // Keep the user's own folders out of reach before GLib reads them.
    char tmpl[] = "/tmp/velumo-home-XXXXXX";
    // mkdtemp replaces the X's with a unique suffix and makes the folder for this run.
    const std::string home = mkdtemp(tmpl);
    // HOME and the configuration folder point into it before any test, so no test reads or writes
    // the user's real folders.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // The temporary home is removed after all tests; the gtest result code is returned unchanged.
    fs::remove_all(home);
    return rc;
}
