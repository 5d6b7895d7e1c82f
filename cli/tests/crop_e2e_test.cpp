// velumo-crop end to end: the built tool on a temporary folder of rendered photos and bad files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "decode.h"
#include "encode.h"
#include "fixtures.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every JSON item must carry exactly these keys in this order, because the test compares each
// item's key list to this vector as a sequence.
const std::vector<std::string> kKeys = {
    "file",  "name",   "part",    "parts",   "offX",    "offY", "type",    "W0",    "H0",     "q",
    "angle", "W",      "H",       "s",       "letterH", "dark", "bg",      "found", "col",    "ncols",
    "cols",  "parsha", "letters", "lastGap", "dup",     "flag", "outputs", "error", "seconds"};
// The same in-order key check for each entry of an item's "cols" array.
const std::vector<std::string> kColKeys = {"box",     "auto",     "lines", "pitch",     "touch",
                                           "partial", "cut",      "strip", "stripNear", "exclude",
                                           "warns",   "warnings", "warp"};

void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}
Bytes readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
std::string readText(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Copies the fixture's pixels into the Rgba that encodeJpeg and encodePng take.
Rgba toRgba(const fixtures::Image& img) {
    Rgba r(img.w, img.h);
    r.px.assign(img.px.begin(), img.px.end());
    return r;
}

// status stays -1 when the tool did not exit normally.
struct ToolRun {
    int status = -1;
    std::vector<json::Value> items;  // the JSON lines, parsed
    std::string out, err;
};

// A folder with two rendered scroll photos (names in natural order 2 < 10), a PNG, and bad files.
class CropTool : public ::testing::Test {
  protected:
    // Built once for the whole suite. img10.jpg holds photos_[0] and img2.jpg holds photos_[1], so
    // natural order (2 before 10) differs from plain text order. img3.jpg is a byte copy of
    // img2.jpg. cut.jpg is the first half of a valid JPEG. empty.jpg has no bytes. notes.jpg is
    // text under an image name. readme.txt has no image extension.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/velumo-crop-e2e-XXXXXX";
        // mkdtemp rewrites tmpl in place and returns it; root_ is built from that returned name.
        root_ = mkdtemp(tmpl);
        src_ = root_ / "photos";
        fs::create_directories(src_ / "sub");
        for (uint64_t seed : {3u, 4u, 5u}) {
            fixtures::PhotoSpec ps;
            ps.seed = seed;
            ps.w = 1000;
            ps.h = 750;
            ps.columns = 2;
            // Seed 3 is tilted by 1.5 degrees; the other two are tilted the other way.
            ps.angle = seed == 3 ? 1.5 : -1.0;
            ps.text.lines = 20;
            photos_.push_back(fixtures::renderPhoto(ps).image);
        }
        writeBytes(src_ / "img10.jpg", encodeJpeg(toRgba(photos_[0])));
        writeBytes(src_ / "img2.jpg", encodeJpeg(toRgba(photos_[1])));
        writeBytes(src_ / "page.png", encodePng(toRgba(photos_[2])));
        fs::copy_file(src_ / "img2.jpg", src_ / "img3.jpg");
        const Bytes jpeg = readBytes(src_ / "img10.jpg");
        writeBytes(src_ / "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
        writeBytes(src_ / "empty.jpg", {});
        std::ofstream(src_ / "notes.jpg") << "not a picture\n";
        std::ofstream(src_ / "readme.txt") << "not listed\n";
        writeBytes(src_ / "sub" / "inner.jpg", jpeg);  // subfolders are not entered
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // Runs the tool with its standard input from `input` (none by default); with `locale`, under only
    // those locale variables ("LANG=ru_RU.UTF-8 LC_ALL=C").
    static ToolRun run(const std::string& args, const fs::path& input = "/dev/null",
                       const std::optional<std::string>& locale = std::nullopt) {
        ToolRun r;
        const fs::path out = root_ / "stdout", err = root_ / "stderr";
        // env drops all three locale variables and then sets only the given ones, so a case does
        // not pick up the locale of the machine running the tests. An empty string still clears
        // all three.
        const std::string env = locale ? "env -u LC_ALL -u LC_MESSAGES -u LANG " + *locale + " " : "";
        // VELUMO_CROP is the tool's path. Standard output and error go to files under root_ that
        // each run overwrites, so the tool never sees a terminal here.
        const std::string cmd = env + VELUMO_CROP + " " + args + " <'" + input.string() + "' >" +
                                out.string() + " 2>" + err.string();
        const int raw = std::system(cmd.c_str());
        // A run killed by a signal reports -1 rather than an exit code.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readText(out);
        r.err = readText(err);
        std::istringstream lines(r.out);
        // Only lines starting with '{' are parsed; the tool's plain text lines are skipped.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] == '{') r.items.push_back(json::parse(line));
        return r;
    }

    // Maps every regular file under dir, subfolders included, to its bytes; a folder that does not
    // exist gives an empty map.
    static std::map<fs::path, Bytes> snapshot(const fs::path& dir) {
        std::map<fs::path, Bytes> files;
        if (fs::exists(dir))
            for (const auto& e : fs::recursive_directory_iterator(dir))
                if (e.is_regular_file()) files[e.path()] = readBytes(e.path());
        return files;
    }

    static inline fs::path root_, src_;
    static inline std::vector<fixtures::Image> photos_;
};

TEST_F(CropTool, FolderRunReportsEveryItemAndNeverOverwrites) {
    fs::remove_all(src_ / "crop");
    const std::string folder = src_.string();
    const ToolRun first = run("--type scroll --json --jobs 2 " + folder);
    // Exit code 1 means some items failed; the test expects that here because of cut.jpg,
    // empty.jpg and notes.jpg.
    ASSERT_EQ(first.status, 1) << first.err;  // some files failed
    std::vector<std::string> names;
    for (const json::Value& it : first.items) names.push_back(json::text(json::at(it, "name")));
    // Natural order of the folder's images; the text file and the subfolder are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"cut.jpg", "empty.jpg", "img2.jpg", "img3.jpg", "img10.jpg",
                                               "notes.jpg", "page.png"}));

    std::set<std::string> written;
    for (const json::Value& it : first.items) {
        SCOPED_TRACE(json::text(json::at(it, "name")));
        std::vector<std::string> keys;
        for (const auto& e : it.items()) keys.push_back(e.key());
        EXPECT_EQ(keys, kKeys);
        // These three files cannot be decoded and must fail with "could not open".
        const bool bad = json::text(json::at(it, "name")) == "cut.jpg" ||
                         json::text(json::at(it, "name")) == "empty.jpg" ||
                         json::text(json::at(it, "name")) == "notes.jpg";
        if (json::text(json::at(it, "name")) == "img3.jpg") {
            // A copy of img2.jpg: a duplicate, not saved (and not flagged).
            EXPECT_EQ(json::at(it, "dup"), json::Value("img2.jpg"));
            EXPECT_EQ(json::at(it, "flag"), json::Value(false));
            EXPECT_EQ(json::at(it, "outputs").size(), 0u);
            continue;
        }
        if (bad) {
            ASSERT_TRUE(json::at(it, "error").is_string());
            // rfind with position 0 returns 0 only when the text starts with the prefix.
            EXPECT_EQ(json::text(json::at(it, "error")).rfind("could not open", 0), 0u);
            EXPECT_TRUE(json::at(it, "W0").is_null());
            EXPECT_EQ(json::at(it, "outputs").size(), 0u);
            // Standard error must also name the file's full path next to the failure.
            EXPECT_NE(first.err.find(json::text(json::at(it, "file")) + ": could not open"),
                      std::string::npos);
            continue;
        }
        EXPECT_TRUE(json::at(it, "error").is_null());
        EXPECT_TRUE(json::at(it, "dup").is_null());
        EXPECT_EQ(json::integer(json::at(it, "W0")), 1000);
        EXPECT_EQ(json::text(json::at(it, "type")), "scroll");
        EXPECT_TRUE(json::at(it, "seconds").is_number());
        ASSERT_GE(json::at(it, "cols").size(), 1u);
        for (const json::Value& c : json::array(json::at(it, "cols"))) {
            std::vector<std::string> ck;
            for (const auto& e : c.items()) ck.push_back(e.key());
            EXPECT_EQ(ck, kColKeys);
            if (!json::at(c, "warp").is_null()) {
                EXPECT_EQ(json::at(c, "warp").size(), 1u);  // only maxDev
            }
        }
        ASSERT_GE(json::at(it, "outputs").size(), 1u);
        for (const json::Value& p : json::array(json::at(it, "outputs"))) {
            const fs::path out = json::text(p);
            EXPECT_EQ(out.parent_path(), src_ / "crop");
            // insert returns false in .second when the path is already in the set, so two items
            // writing one file show up here.
            EXPECT_TRUE(written.insert(out.string()).second) << "written twice: " << out;
            EXPECT_NO_THROW(decodeFile(out.string()));
        }
    }
    // The first column of img2.jpg is saved under the source's stem, "_crop_" and the column
    // number.
    EXPECT_TRUE(written.count((src_ / "crop" / "img2_crop_1.jpg").string()));
    EXPECT_FALSE(fs::exists(src_ / "sub" / "crop"));

    // A second run finds every name taken: new files with _2, the first run's files untouched.
    const auto before = snapshot(src_ / "crop");
    // A different job count from the first run checks that the order of items and the analysis do
    // not depend on threading.
    const ToolRun second = run("--type scroll --json --jobs 3 " + folder);
    EXPECT_EQ(second.status, 1);
    ASSERT_EQ(second.items.size(), first.items.size());
    for (size_t i = 0; i < first.items.size(); ++i) {
        EXPECT_EQ(json::at(second.items[i], "name"),
                  json::at(first.items[i], "name"));  // same order with more jobs
        EXPECT_EQ(json::at(second.items[i], "cols"),
                  json::at(first.items[i], "cols"));  // and the same analysis
        EXPECT_EQ(json::at(second.items[i], "outputs").size(), json::at(first.items[i], "outputs").size());
    }
    // A name that is already taken gets "_2" before the extension rather than replacing the file.
    EXPECT_TRUE(fs::exists(src_ / "crop" / "img2_crop_1_2.jpg"));
    const auto after = snapshot(src_ / "crop");
    // Every file from the first run must still be byte-for-byte the same.
    for (const auto& [path, bytes] : before) EXPECT_EQ(after.at(path), bytes) << path;
    // Exactly twice as many files means each output of the second run went to a new name.
    EXPECT_EQ(after.size(), before.size() * 2);
    fs::remove_all(src_ / "crop");
}

// The summary a script reads: the last line on standard error, agreeing with the JSON lines.
std::string lastLine(const std::string& text) {
    // Trailing line breaks are skipped first. Example: "a\nb\n\n" gives end at 'b', the previous
    // '\n' just before it, and the result "b". Text with no line break at all is returned whole
    // from its start.
    const size_t end = text.find_last_not_of('\n');
    // Empty text, or text made only of line breaks, has no last line.
    if (end == std::string::npos) return "";
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// ok is items minus failed, so duplicates and flagged items count as ok. files adds up the length
// of each item's "outputs" array.
std::string expectedSummary(const std::vector<json::Value>& items) {
    size_t failed = 0, flagged = 0, dups = 0, files = 0;
    for (const json::Value& it : items) {
        failed += !it.at("error").is_null();
        flagged += it.at("flag") == json::Value(true);
        dups += !it.at("dup").is_null();
        files += it.at("outputs").size();
    }
    return "velumo-crop: summary: items=" + std::to_string(items.size()) +
           " ok=" + std::to_string(items.size() - failed) + " failed=" + std::to_string(failed) +
           " flagged=" + std::to_string(flagged) + " duplicates=" + std::to_string(dups) +
           " files=" + std::to_string(files);
}

TEST_F(CropTool, NamesFromStandardInputWithSummaryLine) {
    const fs::path dir = root_ / "stdin";
    fs::create_directories(dir);
    // Names a line-by-line list would break or trim: a line break and spaces inside.
    const fs::path spaced = dir / " with space.jpg", broken = dir / "new\nline.jpg";
    fs::copy_file(src_ / "img2.jpg", spaced, fs::copy_options::overwrite_existing);
    fs::copy_file(src_ / "img10.jpg", broken, fs::copy_options::overwrite_existing);
    const fs::path list = root_ / "names";
    {
        std::ofstream f(list, std::ios::binary);
        // Each name ends with a NUL, the last one included, so a name with a line break or a
        // leading space passes through unchanged.
        for (const fs::path& p : {spaced, broken, src_ / "empty.jpg"}) f << p.string() << '\0';
    }
    // -0 switches reading to NUL-ended names, and "-" marks where the names from standard input go
    // among the inputs.
    const ToolRun nul = run("--type scroll --json --dry-run -0 -", list);
    EXPECT_EQ(nul.status, 1) << nul.err;  // empty.jpg fails
    ASSERT_EQ(nul.items.size(), 3u) << nul.err;
    EXPECT_EQ(nul.items[0].at("file").get<std::string>(), spaced.string());
    EXPECT_EQ(nul.items[1].at("file").get<std::string>(), broken.string());
    EXPECT_TRUE(nul.items[1].at("error").is_null());
    EXPECT_FALSE(nul.items[2].at("error").is_null());
    EXPECT_EQ(lastLine(nul.err), expectedSummary(nul.items)) << nul.err;
    // Standard error here goes to a file, and the progress line is only drawn on a terminal, so no
    // carriage return may appear.
    EXPECT_EQ(nul.err.find('\r'), std::string::npos);  // no progress line off a terminal

    // One name a line, after a name from the command line; a blank line is no name. Copies of one
    // photo: a duplicate, which still exits 0.
    {
        std::ofstream f(list, std::ios::binary);
        // The empty line between the two names must be skipped rather than read as an empty name.
        f << spaced.string() << "\n\n" << (src_ / "img3.jpg").string() << "\n";
    }
    // The name given on the command line comes first, before the names read for "-".
    const ToolRun lines = run("--type scroll --json --dry-run " + (src_ / "img2.jpg").string() + " -", list);
    EXPECT_EQ(lines.status, 0) << lines.err;
    ASSERT_EQ(lines.items.size(), 3u) << lines.err;
    EXPECT_EQ(lines.items[0].at("file").get<std::string>(), (src_ / "img2.jpg").string());
    EXPECT_EQ(lines.items[1].at("file").get<std::string>(), spaced.string());
    EXPECT_EQ(lastLine(lines.err), expectedSummary(lines.items)) << lines.err;
    // Both " with space.jpg" and img3.jpg are copies of img2.jpg, which comes first, so two
    // duplicates are expected and the run still exits 0.
    EXPECT_NE(lastLine(lines.err).find("duplicates=2"), std::string::npos);

    // Nothing on standard input: nothing to do is a failure, still with its summary.
    const ToolRun none = run("--type scroll -");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(lastLine(none.err),
              "velumo-crop: summary: items=0 ok=0 failed=0 flagged=0 duplicates=0 files=0");
}

// A terminal gets the progress line on standard error; --quiet and a pipe do not.
TEST_F(CropTool, ProgressLineOnlyOnATerminal) {
    // script(1) supplies the pseudo-terminal; without it the test is skipped rather than failed.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string photos = (src_ / "img2.jpg").string() + " " + (src_ / "img10.jpg").string();
    const auto onTerminal = [&](const std::string& args) {
        const fs::path log = root_ / "tty";
        // script gives the tool a pseudo-terminal for its standard output and error.
        const std::string cmd = "script -qec \"" + std::string(VELUMO_CROP) + " --dry-run " + args + " " +
                                photos + "\" /dev/null </dev/null >" + log.string() + " 2>&1";
        // -q keeps script's own messages out of the log, -e passes the tool's exit status through,
        // and -c runs the command. script's typescript goes to /dev/null, while the terminal
        // output lands in the log.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return readText(log);
    };
    const std::string shown = onTerminal("--type scroll");
    // The progress line counts done and total photos and shows a rate.
    EXPECT_NE(shown.find("2/2 photos, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" photos/s"), std::string::npos) << shown;
    EXPECT_NE(shown.find("summary: items=2 ok=2"), std::string::npos) << shown;
    // Run without --type, the automatic choice would print a note about the document type; --quiet
    // must hide that note and the progress line but keep the summary.
    const std::string quiet = onTerminal("--quiet");
    EXPECT_EQ(quiet.find("photos/s"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("document type"), std::string::npos) << quiet;  // a note, left out
    EXPECT_NE(quiet.find("velumo-crop: summary: items="), std::string::npos) << quiet;
    // The same run with its output sent to files shows no rate.
    EXPECT_EQ(run("--type scroll --dry-run " + photos).err.find("photos/s"), std::string::npos);
}

TEST_F(CropTool, DryRunWritesNothing) {
    fs::remove_all(src_ / "crop");
    const fs::path out = root_ / "dry";
    const ToolRun r =
        run("--type scroll --dry-run --json --out " + out.string() + " " + (src_ / "img2.jpg").string());
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(json::at(r.items[0], "outputs").size(), 0u);
    // Neither the --out folder nor the default "crop" folder beside the source may be created.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(src_ / "crop"));

    // The line a person reads counts the saved columns and names their line counts right to left, each once.
    std::vector<std::pair<double, std::optional<int>>> saved;  // left edge, lines
    // Collects each column that is not excluded, with its left edge and its line count when one
    // was found.
    for (const json::Value& c : json::array(json::at(r.items[0], "cols")))
        if (!json::at(c, "exclude").get<bool>())
            saved.emplace_back(json::number(json::at(json::at(c, "box"), "x0")),
                               json::at(c, "lines").is_null()
                                   ? std::nullopt
                                   : std::optional<int>(json::integer(json::at(c, "lines"))));
    // Sorts by left edge, largest first, to match the right-to-left order of the summary line.
    std::sort(saved.begin(), saved.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Example: two saved columns of 20 and 19 lines give "2 columns, 20/19 lines"; two of 20 lines
    // each give "2 columns, 20 lines".
    std::string want = std::to_string(saved.size()) + (saved.size() == 1 ? " column" : " columns");
    std::vector<int> counts;
    for (const auto& [x0, lines] : saved)
        if (lines && std::find(counts.begin(), counts.end(), *lines) == counts.end())
            counts.push_back(*lines);
    for (size_t i = 0; i < counts.size(); ++i) want += (i ? "/" : ", ") + std::to_string(counts[i]);
    if (!counts.empty()) want += " lines";
    ASSERT_FALSE(saved.empty());
    const ToolRun plain = run("--type scroll --dry-run " + (src_ / "img2.jpg").string());
    // The plain line on standard output carries the expected text between ": " and ", ".
    EXPECT_NE(plain.out.find(": " + want + ", "), std::string::npos) << plain.out << " / " << want;
}

TEST_F(CropTool, RunningNumbersContinueOverItemsAndSkipFailures) {
    const fs::path out = root_ / "seq";
    // Numbers start at 8 and the items are img2.jpg, the failing empty.jpg and img10.jpg, written
    // as PNG without straightening and with a 10-pixel margin.
    const ToolRun r = run("--type scroll --naming seq --start 8 --format png --no-dewarp --margin 10 --out " +
                          out.string() + " " + (src_ / "img2.jpg").string() + " " +
                          (src_ / "empty.jpg").string() + " " + (src_ / "img10.jpg").string());
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u);
    for (size_t i = 0; i < files.size(); ++i) {
        // Names are padded to three digits: the first file is 008.png and the third is 010.png.
        // The numbers have no gap, so the failed item used none.
        const std::string num = std::to_string(8 + i);
        EXPECT_EQ(files[i], std::string(3 - std::min<size_t>(3, num.size()), '0') + num + ".png");
    }
    // Without straightening a crop is exactly the box plus margin, clipped to the frame; the item's
    // leftmost column is its last file (files run right to left).
    const ToolRun js = run("--type scroll --json --dry-run " + (src_ / "img2.jpg").string());
    ASSERT_EQ(js.items.size(), 1u);
    const json::Value& it = js.items[0];
    size_t perItem = 0;
    const json::Value* leftBox = nullptr;
    // The first column in "cols" that is not excluded is taken as the leftmost one's box, and
    // perItem counts img2.jpg's saved columns.
    for (const json::Value& c : json::array(json::at(it, "cols"))) {
        if (json::at(c, "exclude").get<bool>()) continue;
        ++perItem;
        if (!leftBox) leftBox = &json::at(c, "box");
    }
    // There must be more files than img2.jpg saved, since img10.jpg's files follow.
    ASSERT_GT(files.size(), perItem);  // img10.jpg's files follow
    ASSERT_NE(leftBox, nullptr);
    const int W = json::integer(json::at(it, "W")), H = json::integer(json::at(it, "H"));
    const auto edge = [&](const char* k, double d) { return json::number(json::at(*leftBox, k)) + d; };
    // The box grows by the margin and is rounded outward, then clipped to the frame. Example: x0 =
    // 5.4 gives floor(-4.6) = -5, which is clipped to 0; x1 = 995.2 with W = 1000 gives
    // ceil(1005.2) = 1006, which is clipped to 1000.
    const int x0 = std::max(0, static_cast<int>(std::floor(edge("x0", -10))));
    const int x1 = std::min(W, static_cast<int>(std::ceil(edge("x1", 10))));
    const int y0 = std::max(0, static_cast<int>(std::floor(edge("y0", -10))));
    const int y1 = std::min(H, static_cast<int>(std::ceil(edge("y1", 10))));
    // img2.jpg's item comes first, so its last file, at index perItem - 1, holds the leftmost
    // column.
    const Rgba leftmost = decodeFile((out / files[perItem - 1]).string());
    EXPECT_EQ(leftmost.w, x1 - x0);
    EXPECT_EQ(leftmost.h, y1 - y0);
}

TEST_F(CropTool, TypeIsDetectedAndBlockScansAreSplitInReadingOrder) {
    const fs::path dir = root_ / "types";
    fs::create_directories(dir);
    fixtures::PhotoSpec three;  // three mezuzot side by side on a scanner
    three.seed = 21;
    three.w = 1800;
    three.h = 1000;
    three.partsX = 3;
    three.text.lines = 22;
    three.surround = fixtures::Surround::Scanner;
    writeBytes(dir / "three.jpg", encodeJpeg(toRgba(fixtures::renderPhoto(three).image)));
    fixtures::PhotoSpec col;  // one scroll column of 42 lines
    col.seed = 22;
    col.w = 1000;
    col.h = 1400;
    col.text.lines = 42;
    writeBytes(dir / "col42.jpg", encodeJpeg(toRgba(fixtures::renderPhoto(col).image)));

    // No --type is given, so the type is chosen from the image.
    const ToolRun mez = run("--json --dry-run " + (dir / "three.jpg").string());
    EXPECT_EQ(mez.status, 0) << mez.err;
    EXPECT_NE(mez.err.find("document type mezuza"), std::string::npos) << mez.err;
    ASSERT_EQ(mez.items.size(), 3u) << mez.out;
    for (size_t k = 0; k < 3; ++k) {
        const json::Value& it = mez.items[k];
        // Each part of a split scan is named after the source with "_" and its part number, while
        // "file" still points at the one source.
        EXPECT_EQ(json::text(json::at(it, "name")), "three_" + std::to_string(k + 1) + ".jpg");
        EXPECT_EQ(json::text(json::at(it, "file")), (dir / "three.jpg").string());
        EXPECT_EQ(json::integer(json::at(it, "part")), static_cast<int>(k) + 1);
        EXPECT_EQ(json::integer(json::at(it, "parts")), 3);
        EXPECT_EQ(json::text(json::at(it, "type")), "mezuza");
        EXPECT_EQ(json::at(it, "cols").size(), 1u);
        // Each later part lies further to the left, so the parts follow reading from the right.
        if (k) {  // read from right to left
            EXPECT_LT(json::number(json::at(it, "offX")), json::number(json::at(mez.items[k - 1], "offX")));
        }
    }

    // The first image decides for the whole batch: a scroll column first, and the scan is not split.
    const ToolRun scroll =
        run("--json --dry-run " + (dir / "col42.jpg").string() + " " + (dir / "three.jpg").string());
    EXPECT_NE(scroll.err.find("document type scroll"), std::string::npos) << scroll.err;
    ASSERT_EQ(scroll.items.size(), 2u);
    EXPECT_EQ(json::text(json::at(scroll.items[1], "name")), "three.jpg");
    EXPECT_TRUE(json::at(scroll.items[1], "part").is_null());
}

// The hand tefillin's one sheet of four columns is split like a scan: one item per parsha, read from the
// right, each with its seven lines and its parsha. A scroll photo of four columns stays one item.
TEST_F(CropTool, HandTefillinSheetIsSplitPerParshaAndAScrollIsNot) {
    const fs::path dir = root_ / "hand";
    fs::create_directories(dir);
    fixtures::PhotoSpec hand;
    hand.seed = 4;
    hand.w = 3600;
    hand.h = 1200;
    fixtures::setHandSheet(hand);
    hand.surround = fixtures::Surround::Cloth;
    writeBytes(dir / "sheet.png", encodePng(toRgba(fixtures::renderPhoto(hand).image)));
    fixtures::PhotoSpec scroll;
    scroll.seed = 4;
    scroll.w = 2400;
    scroll.h = 1800;
    scroll.columns = 4;
    scroll.text.lines = 42;
    scroll.text.widthLetters = 18;
    writeBytes(dir / "scroll.png", encodePng(toRgba(fixtures::renderPhoto(scroll).image)));

    const ToolRun sheet = run("--json --dry-run " + (dir / "sheet.png").string());
    EXPECT_NE(sheet.err.find("document type tefillin"), std::string::npos) << sheet.err;
    ASSERT_EQ(sheet.items.size(), 4u) << sheet.out;
    std::map<int, std::string> parshaOfPart;  // the items come sorted by parsha
    std::map<int, double> offXOfPart;
    for (const json::Value& it : sheet.items) {
        const int part = json::integer(json::at(it, "part"));
        EXPECT_EQ(json::text(json::at(it, "name")), "sheet_" + std::to_string(part) + ".png");
        EXPECT_EQ(json::integer(json::at(it, "parts")), 4);
        ASSERT_EQ(json::at(it, "cols").size(), 1u);
        EXPECT_EQ(json::integer(json::at(json::at(it, "cols")[0], "lines")), 7);
        const json::Value& p = json::at(it, "parsha");
        parshaOfPart[part] = p.is_null() ? "-" : json::text(json::at(p, "k"));
        offXOfPart[part] = json::number(json::at(it, "offX"));
    }
    // The parts carry the parshiyot in this order, the first part being the rightmost one.
    EXPECT_EQ(parshaOfPart, (std::map<int, std::string>{{1, "K"}, {2, "Y"}, {3, "S"}, {4, "I"}}));
    for (int k = 2; k <= 4; ++k) EXPECT_LT(offXOfPart[k], offXOfPart[k - 1]);  // read from the right

    // With the type forced to scroll, a four-column photo stays one item holding all four columns.
    const ToolRun sc = run("--json --dry-run --type scroll " + (dir / "scroll.png").string());
    ASSERT_EQ(sc.items.size(), 1u) << sc.out;
    EXPECT_TRUE(json::at(sc.items[0], "part").is_null());
    EXPECT_EQ(json::at(sc.items[0], "cols").size(), 4u);
}

TEST_F(CropTool, DukTreeNewAndLastFolderContinueTheNumbers) {
    const fs::path duk = root_ / "DUK";
    // With TOR1 and TOR2 already present, a new run must open TOR3.
    fs::create_directories(duk / "TorahP" / "TOR1");
    fs::create_directories(duk / "TorahP" / "TOR2");
    const std::string photo = (src_ / "img2.jpg").string();

    const ToolRun fresh = run("--type scroll --naming seq --duk " + duk.string() + " " + photo);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    const fs::path tor3 = duk / "TorahP" / "TOR3";
    ASSERT_TRUE(fs::exists(tor3 / "001.jpg")) << fresh.err;
    size_t n = 0;
    // n counts the files the first run put into TOR3.
    for (const auto& e : fs::directory_iterator(tor3)) n += e.is_regular_file();

    // Adding to the last folder: numbers go on after the files already there.
    const ToolRun last = run("--type scroll --naming seq --duk " + duk.string() + " --duk-last " + photo);
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_FALSE(fs::exists(duk / "TorahP" / "TOR4"));
    char next[16];
    // The next running number follows on from the files already there. Example: with n = 2, the
    // expected name is "003.jpg".
    std::snprintf(next, sizeof next, "%03zu.jpg", n + 1);
    EXPECT_TRUE(fs::exists(tor3 / next)) << last.err;
    EXPECT_FALSE(fs::exists(tor3 / "001_2.jpg"));  // no taken name was even tried
}

TEST_F(CropTool, WarningsAsCodesWithTextsInTheChosenLanguage) {
    // 20 lines against a scroll's 42: every column warns. Each case: locale, options, the text's form.
    const std::string photo = (src_ / "img2.jpg").string();
    // Cases with an empty locale run with all three locale variables removed. LC_ALL overrides
    // LC_MESSAGES, which overrides LANG, and --lang overrides all of them. A German locale falls
    // back to English.
    const struct {
        const char* locale;
        const char* args;
        const char* form;  // N stands for the counted lines
    } cases[] = {
        {"", "", "N lines, should be 42"},
        {"LANG=C", "", "N lines, should be 42"},
        {"LANG=de_DE.UTF-8", "", "N lines, should be 42"},
        {"LANG=ru_RU.UTF-8", "", "N строк, должно быть 42"},
        {"LANG=ru_RU.UTF-8 LC_MESSAGES=he_IL.UTF-8", "", "N שורות, צריך להיות 42"},
        {"LANG=he_IL.UTF-8 LC_ALL=en_US.UTF-8", "", "N lines, should be 42"},
        {"LANG=ru_RU.UTF-8", "--lang he", "N שורות, צריך להיות 42"},
        {"LC_ALL=he_IL.UTF-8", "--lang=en", "N lines, should be 42"},
        {"", "--lang ru", "N строк, должно быть 42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.args);
        const ToolRun js = run("--type scroll --json --dry-run " + std::string(c.args) + " " + photo,
                               "/dev/null", std::string(c.locale));
        ASSERT_EQ(js.status, 0) << js.err;
        ASSERT_EQ(js.items.size(), 1u) << js.out;
        const json::Value& cols = json::at(js.items[0], "cols");
        ASSERT_FALSE(cols.empty());
        std::string text;
        for (const json::Value& col : cols) {
            const json::Value& warnings = json::at(col, "warnings");
            // "warns" holds the plain texts in the same order as "warnings", so index k matches in
            // both.
            ASSERT_EQ(warnings.size(), json::at(col, "warns").size());
            const auto at = std::find_if(warnings.begin(), warnings.end(), [](const json::Value& w) {
                return json::text(json::at(w, "code")) == "warn.line_count";
            });
            ASSERT_NE(at, warnings.end()) << json::dump(warnings);
            const json::Value& w = *at;
            const size_t k = static_cast<size_t>(at - warnings.begin());
            const int lines = json::integer(json::at(json::at(w, "params"), "lines"));
            EXPECT_NE(lines, 42);
            EXPECT_EQ(json::integer(json::at(json::at(w, "params"), "expected")), 42);
            text = c.form;
            // The leading 'N' is replaced by the counted lines. Example: with 20 lines, "N lines,
            // should be 42" becomes "20 lines, should be 42".
            text.replace(0, 1, std::to_string(lines));
            EXPECT_EQ(json::text(json::at(w, "text")), text);
            EXPECT_EQ(json::text(json::at(col, "warns").at(k)), text);
        }
        // The console names the flagged item with the same texts.
        const ToolRun console = run("--type scroll --dry-run " + std::string(c.args) + " " + photo,
                                    "/dev/null", std::string(c.locale));
        EXPECT_NE(console.err.find("⚠ img2.jpg: "), std::string::npos) << console.err;
        EXPECT_NE(console.err.find(text), std::string::npos) << console.err;
    }
}

TEST_F(CropTool, CommandLineFaults) {
    EXPECT_EQ(run("--help").status, 0);
    const ToolRun version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("velumo-crop ", 0), 0u) << version.out;
    EXPECT_NE(run("--help").out.find("--naming orig|seq"), std::string::npos);
    // Each of these must exit with the usage code 2 and a message on standard error: no arguments,
    // an unknown value or option, a negative margin, zero jobs, --start without a value, -0 with
    // no "-" input, and a language that is not offered or is missing.
    for (const char* bad :
         {"", "--type scrolls x.jpg", "--margin -1 x.jpg", "--jobs 0 x.jpg", "--bogus x.jpg",
          "--format gif x.jpg", "--start", "-0 x.jpg", "--lang de x.jpg", "--lang x.jpg"}) {
        SCOPED_TRACE(bad);
        const ToolRun r = run(bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
    }
    // A missing input file is a failed item with exit code 1, not a usage error.
    const ToolRun missing = run((root_ / "nowhere.jpg").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("file not found"), std::string::npos);
}

}  // namespace
}  // namespace velumo
