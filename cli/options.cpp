// Parsing of velumo-crop's command line: long options, values as the next word or after "=".
#include "options.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace velumo {
namespace {

constexpr int kMaxMargin = 1000;  // frame pixels; beyond that the crop is no longer a crop
// Upper bound for --jobs; the lower bound is 1.
constexpr int kMaxJobs = 256;

// Parses the whole of v as a decimal integer in [lo, hi] or throws a UsageError naming the option
// and the range. from_chars takes no leading spaces or '+', and it reports overflow through ec, so
// out-of-range text fails too. The end check rejects trailing text: "12px" stops at 'p' and fails.
// An empty value fails as invalid.
long long number(const std::string& opt, const std::string& v, long long lo, long long hi) {
    long long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi)
        throw UsageError(opt + " needs a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", got \"" + v + "\"");
    return n;
}

// Returns v when it equals one of the allowed words exactly, case included. Otherwise the words,
// joined by '|', go into the error, e.g. --format gif gives: --format must be jpg|png, got "gif".
std::string oneOf(const std::string& opt, const std::string& v, std::initializer_list<const char*> allowed) {
    std::string list;
    for (const char* a : allowed) {
        if (v == a) return v;
        list += list.empty() ? a : std::string("|") + a;
    }
    throw UsageError(opt + " must be " + list + ", got \"" + v + "\"");
}

}  // namespace

// A scroll is never whitened, even with --whiten. For other types an explicit --whiten or
// --no-whiten wins; without one, only tefillin is whitened, so a mezuza defaults to false.
bool whitenFor(const CropOptions& o, const std::string& type) {
    return type != "scroll" && o.whiten.value_or(type == "tefillin");
}

// Words are read left to right, and a repeated value option overwrites the earlier one. The checks
// that need the whole line run after the loop.
CropOptions parseArgs(const std::vector<std::string>& args) {
    CropOptions o;
    // Set by "--": every later word is an input, even one starting with '-'.
    bool onlyFiles = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // Tested before onlyFiles, so a "-" after "--" still means standard input and still may
        // not appear twice.
        if (a == "-") {
            // Standard input can be read only once.
            if (std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
                throw UsageError("- (names on standard input) given twice");
            o.inputs.push_back(a);
            continue;
        }
        // An empty word, or one not starting with '-', is an input name.
        if (onlyFiles || a.empty() || a[0] != '-') {
            o.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyFiles = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        // Only long options split at '=', at its first occurrence: "--out=a=b" gives the folder
        // "a=b". A short form such as "-q=1" stays whole and falls through to unknown option.
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        // Without an inline value this consumes the next word by advancing i, whatever it looks
        // like: "--out --json" takes "--json" as the folder. It throws when the option is the last
        // word.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        // Options that are flags reject an inline value, so "--json=1" is an error rather than
        // being ignored.
        auto flag = [&]() {
            if (inlineValue) throw UsageError(a + " takes no value");
        };
        // "auto" is stored as given, like the three named types.
        if (a == "--type")
            o.type = oneOf(a, value(), {"auto", "scroll", "mezuza", "tefillin"});
        else if (a == "--out") {
            o.outDir = value();
            // Catches an empty folder from "--out=" or an empty next word.
            if (o.outDir.empty()) throw UsageError("--out needs a folder");
        } else if (a == "--format")
            o.fmt = oneOf(a, value(), {"jpg", "png"});
        else if (a == "--look")
            o.look = oneOf(a, value(), {"photo", "check"});
        else if (a == "--margin")
            o.margin = static_cast<int>(number(a, value(), 0, kMaxMargin));
        else if (a == "--no-dewarp")
            flag(), o.dewarp = false;
        else if (a == "--whiten")
            flag(), o.whiten = true;
        else if (a == "--no-whiten")
            flag(), o.whiten = false;
        else if (a == "--naming")
            o.naming = oneOf(a, value(), {"orig", "seq"});
        else if (a == "--start")
            o.start = number(a, value(), 0, 999'999'999);
        else if (a == "--duk") {
            o.duk = value();
            // As with --out, an empty value is refused here rather than later.
            if (o.duk.empty()) throw UsageError("--duk needs the DUK folder");
        } else if (a == "--duk-last")
            flag(), o.dukLast = true;
        else if (a == "--dry-run")
            flag(), o.dryRun = true;
        else if (a == "--json")
            flag(), o.json = true;
        else if (a == "--lang")
            o.lang = languageOfCode(oneOf(a, value(), {"ru", "he", "en"}));
        else if (a == "--jobs")
            o.jobs = static_cast<int>(number(a, value(), 1, kMaxJobs));
        else if (a == "-0" || a == "--null")
            flag(), o.nulNames = true;
        else if (a == "--quiet" || a == "-q")
            flag(), o.quiet = true;
        else if (a == "--help" || a == "-h")
            flag(), o.help = true;
        else if (a == "--version")
            flag(), o.version = true;
        else
            throw UsageError("unknown option " + a + " (see --help)");
    }
    // A job count still at 0 is filled from the core count, which is raised to at least 1 because
    // hardware_concurrency may report 0.
    if (o.jobs == 0) o.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Help and version skip the checks below, so they work without inputs. An error earlier in the
    // loop, such as an unknown option, has already been thrown.
    if (o.help || o.version) return o;
    if (o.inputs.empty()) throw UsageError("no files or folders given (see --help)");
    // NUL-ended names come only from standard input, so -0 is refused unless "-" is among the
    // inputs.
    if (o.nulNames && std::find(o.inputs.begin(), o.inputs.end(), "-") == o.inputs.end())
        throw UsageError("-0 needs - (names on standard input)");
    // --duk-last refers to the DUK tree, so it is meaningless without a root.
    if (o.dukLast && o.duk.empty()) throw UsageError("--duk-last needs --duk ROOT");
    // Both options say where crops go; accepting both would leave the destination ambiguous.
    if (!o.duk.empty() && !o.outDir.empty())
        throw UsageError("--duk and --out name two destinations; give one");
    return o;
}

std::string versionText() {
    // VELUMO_VERSION must expand to a string literal, which is joined to its neighbours at compile
    // time.
    return "velumo-crop " VELUMO_VERSION "\n";
}

// The raw string is printed exactly as written, line breaks and indentation included, and ends
// with a newline.
std::string helpText() {
    return R"(Usage: velumo-crop [options] FILE-OR-FOLDER...
       find DIR -name '*.jpg' -print0 | velumo-crop [options] -0 -

Turns each photo upright, finds its text columns, cuts each column out with a small
margin, straightens curved lines and saves the crops. A folder stands for its image
files (JPEG, PNG, TIFF, WebP, GIF, BMP) in natural order; - stands for the names read
from standard input, one a line (or NUL-terminated with -0). Existing files are never
overwritten: a taken name gets _2, _3, ... before the extension.

Options:
  --type auto|scroll|mezuza|tefillin
                                 document type (default auto: detected from the
                                 first images' line counts, as they agree)
  --out DIR                      write all crops into DIR (default: the folder "crop"
                                 beside each source file)
  --format jpg|png               output format (default jpg, quality 95)
  --look photo|check             as in the photo, or gray on white for checking
                                 (default photo)
  --margin N                     margin around the letters in pixels (default 3)
  --no-dewarp                    do not straighten curved lines
  --whiten, --no-whiten          whiten everything outside the text (default: on for
                                 tefillin, off otherwise)
  --naming orig|seq              name after the photo (NAME_crop.jpg, NAME_crop_1.jpg
                                 from the right) or by running number (001.jpg, ...)
                                 (default orig)
  --start N                      first running number for --naming seq (default: one
                                 after the numbered files already in the target
                                 folder, 1 in an empty one)
  --duk ROOT                     save into the DUK tree under ROOT: a new numbered
                                 folder (ROOT/Tefillin/TEF12, ROOT/TorahP/TOR3, ...)
  --duk-last                     with --duk: add to the last numbered folder
  --dry-run                      analyse and report, write nothing
  --json                         one JSON object per item on standard output, written
                                 as soon as the item is saved
  --lang ru|he|en                language of the warnings, on standard error and in
                                 the JSON's texts (default: from LC_ALL, LC_MESSAGES
                                 or LANG; English unless Russian or Hebrew is asked for)
  --jobs N                       items analysed in parallel (default: number of cores)
  -0, --null                     names on standard input end with NUL, not a line break
  -q, --quiet                    no progress line and no notes on standard error;
                                 errors and the summary line stay
  --version                      the version
  --help                         this text

Mezuza and tefillin scans holding several parchments are split into one item per
parchment (NAME_1.jpg, NAME_2.jpg, ... in reading order). After all items are
analysed they are checked: duplicates are not saved, doubtful columns are flagged
(see the summary on standard error). Tefillin parshiyot are put into their order
before naming; more than eight are saved as pairs in numbered subfolders.

On a terminal a progress line on standard error shows the photos done of the total,
photos per second and the time left. The last line on standard error is the summary,
in a fixed form for scripts:
  velumo-crop: summary: items=N ok=N failed=N flagged=N duplicates=N files=N
(items: all items, parchments of a split scan counted singly; ok: items without an
error; files: crops written).

Exit status: 0 when every item was processed (flagged items and duplicates included),
1 when any failed or no image was found, 2 for a bad command line.
)";
}

}  // namespace velumo
