// The bound host functions and their calling contract (argument count and types checked, errors as text).
#include "calls.h"

#include <cmath>

#include "folders.h"
#include "paths.h"
#include "prefs.h"
#include "remembered.h"

namespace velumo {

namespace {

using Args = std::vector<Arg>;
// Short aliases for the table rows; no row declares Integer.
constexpr auto T = ArgType::Text;
constexpr auto P = ArgType::Path;
constexpr auto N = ArgType::Name;

std::vector<FileInfo> infos(const std::vector<std::string>& paths) {
    std::vector<FileInfo> out;
    for (const std::string& p : paths) out.push_back(info(p));
    return out;
}

// Cancelling, or an empty list, gives an empty array, so the page always gets a list; the dialog
// starts at the last "open" folder or its nearest existing parent.
Json openFiles(HostContext& c, const Args&) {
    auto chosen = c.dialogs.openFiles(kOpenFilesTitle, recall("open"));
    if (!chosen || chosen->empty()) return Json::array();
    std::vector<std::string> paths = *chosen;
    // Remembered before sorting, so this is the folder of the dialog's first file.
    remember("open", dirOf(paths.front()));
    // E.g. scan2.jpg comes before Scan10.jpg: names compare lower-cased, digit runs by value.
    if (paths.size() > 1) sortNatural(paths);
    return toJson(infos(paths));
}

// Shares the "open" key with openFiles, so each dialog starts where the other ended.
Json openFolder(HostContext& c, const Args&) {
    auto dir = c.dialogs.pickFolder(kOpenFolderPrompt, recall("open"));
    if (!dir || dir->empty()) return Json::array();
    remember("open", *dir);
    return toJson(listDir(*dir));
}

// A folder dialog whose choice is remembered under key; "" when cancelled.
std::string pickRemembered(HostContext& c, const char* prompt, const std::string& key,
                           const std::string& start) {
    // Only a real choice is remembered; a cancel leaves the stored folder unchanged.
    auto dir = c.dialogs.pickFolder(prompt, start);
    if (!dir || dir->empty()) return "";
    remember(key, *dir);
    return *dir;
}

Json pickDir(HostContext& c, const Args&) {
    return pickRemembered(c, kPickDirPrompt, "out", recall("out"));
}

Json save(HostContext& c, const Args& a) {
    // Arguments arrive checked against the table row: two paths, a name, a free text.
    return goSave(c.saved, a[0].text, a[1].text, a[2].text, a[3].text);
}

Json replace(HostContext& c, const Args& a) {
    return goReplace(c.saved, a[0].text, a[1].text);
}

Json scanPick(HostContext& c, const Args&) {
    return pickRemembered(c, kScanPickPrompt, "scan", recall("scan"));
}

// The exact remembered folder if it still exists, else ""; unlike recall it never climbs to a
// parent.
Json scanLast(HostContext&, const Args&) {
    return recallExisting("scan");
}

Json scanListCall(HostContext&, const Args& a) {
    return toJson(scanList(a[0].text, a[1].text));
}

Json dukInfo(HostContext&, const Args& a) {
    const DukInfo d = goDukInfo(a[0].text, a[1].text);
    return Json{{"last", d.last}, {"next", d.next}, {"baseExists", d.baseExists}};
}

Json nextNum(HostContext&, const Args& a) {
    return goNextNum(a[0].text);
}

Json dukRootCall(HostContext&, const Args&) {
    return dukRoot();
}

// Starts at the current root, or at the desktop when that is "".
Json dukPick(HostContext& c, const Args&) {
    std::string start = dukRoot();
    if (start.empty()) start = desktopDir();
    return pickRemembered(c, kDukPickPrompt, "dukroot", start);
}

Json nextSub(HostContext&, const Args& a) {
    return goNextSub(a[0].text);
}

Json makeDir(HostContext&, const Args& a) {
    return goMakeDir(a[0].text);
}

Json expand(HostContext&, const Args& a) {
    return toJson(expandDropped(a[0].text));
}

// Returns JSON null; a failure thrown by showItem becomes the call's error text.
Json show(HostContext& c, const Args& a) {
    c.dialogs.showItem(a[0].text);
    return nullptr;
}

// The page's language, for the dialogs (and the window title) that follow.
Json setLanguage(HostContext& c, const Args& a) {
    c.dialogs.setLanguage(a[0].text);
    return nullptr;
}

// The folder a save without any folder of its own goes to (Downloads/crop).
Json defaultDir(HostContext&, const Args&) {
    return saveTarget("", "");
}

Json prefsRead(HostContext&, const Args&) {
    // readPrefs returns only text that parsed as an object (else "{}"), so this parse sees no
    // malformed input.
    return Json::parse(readPrefs());
}

Json prefsWrite(HostContext&, const Args& a) {
    writePrefs(a[0].text);
    return nullptr;
}

const std::vector<BoundFunction>& table() {
    // Built once on first use and kept for the program's life, so pointers from findBound stay
    // valid; each row gives the name, the types decodeArgs enforces, whether it needs the window's
    // thread, and the function.
    static const std::vector<BoundFunction> kTable = {
        {"goOpenFiles", {}, true, openFiles},
        {"goOpenFolder", {}, true, openFolder},
        {"goPickDir", {}, true, pickDir},
        {"goSave", {P, P, N, T}, false, save},
        {"goReplace", {P, T}, false, replace},
        {"goScanPick", {}, true, scanPick},
        {"goScanLast", {}, false, scanLast},
        {"goScanList", {P, P}, false, scanListCall},
        {"goDukInfo", {P, N}, false, dukInfo},
        {"goNextNum", {P}, false, nextNum},
        {"goDukRoot", {}, false, dukRootCall},
        {"goDukPick", {}, true, dukPick},
        {"goNextSub", {P}, false, nextSub},
        {"goMakeDir", {P}, false, makeDir},
        {"goShow", {P}, true, show},
        {"goExpand", {P}, false, expand},
        {"goSetLanguage", {T}, true, setLanguage},
        {"goDefaultDir", {}, false, defaultDir},
        {"goPrefsRead", {}, false, prefsRead},
        {"goPrefsWrite", {T}, false, prefsWrite},
    };
    return kTable;
}

// Relative paths would be read from the host's working folder, and the kernel ends a path at a NUL byte:
// either way another file than the one named.
void checkText(const std::string& where, const std::string& text, ArgType type) {
    // Text passes unchecked; Name and Path must hold no NUL byte, and only a non-empty Path is
    // checked further.
    if (type == ArgType::Text) return;
    if (text.find('\0') != std::string::npos) throw HostError(where + ": holds a NUL byte");
    if (type != ArgType::Path || text.empty()) return;
    if (text.front() != '/') throw HostError(where + ": not an absolute path");
    // Reached only for absolute paths, so "rel" fails as not absolute whatever its length.
    if (!usablePath(text)) throw HostError(where + ": path too long");
}

}  // namespace

std::span<const BoundFunction> boundFunctions() {
    return table();
}

const BoundFunction* findBound(std::string_view name) {
    // Linear search; the first row with the name wins, nullptr when none matches.
    for (const BoundFunction& f : table()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::vector<Arg> decodeArgs(std::string_view body, std::span<const ArgType> params) {
    // Exceptions off so malformed JSON gets this function's own message.
    Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_array()) throw HostError("arguments must be a JSON array");
    // E.g. ["a"] for a two-parameter function fails with "expected 2 arguments, got 1".
    if (parsed.size() != params.size()) {
        throw HostError("expected " + std::to_string(params.size()) + " arguments, got " +
                        std::to_string(parsed.size()));
    }
    std::vector<Arg> out(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const Json& v = parsed[i];
        const std::string where = "argument " + std::to_string(i + 1);
        if (params[i] != ArgType::Integer) {
            // null reads as the empty text, as a missing value would.
            if (v.is_null()) continue;
            if (!v.is_string()) throw HostError(where + ": expected a string");
            out[i].text = v.get<std::string>();
            checkText(where, out[i].text, params[i]);
        } else {
            if (v.is_number_integer()) {
                out[i].integer = v.get<int64_t>();
            } else if (v.is_number_float() && std::isfinite(v.get<double>()) &&
                       v.get<double>() == std::trunc(v.get<double>()) && std::abs(v.get<double>()) < 9.2e18) {
                // A float counts only when finite and whole: 3.0 becomes 3, while 3.5 and NaN are
                // rejected; staying under 9.2e18 keeps the cast below the int64_t maximum of about
                // 9.22e18.
                out[i].integer = static_cast<int64_t>(v.get<double>());
            } else {
                throw HostError(where + ": expected an integer");
            }
        }
    }
    return out;
}

CallResult callBound(HostContext& ctx, const BoundFunction& fn, std::string_view body) {
    CallResult r;
    try {
        // Decoding runs inside the try, so bad arguments and failures inside the function both end
        // as error text.
        r.value = fn.fn(ctx, decodeArgs(body, fn.params));
        r.ok = true;
    } catch (const std::exception& e) {
        r.error = e.what();
        // Keeps a failed result's error text non-empty even when the exception's message is empty.
        if (r.error.empty()) r.error = "error";
    }
    return r;
}

CallResult callBound(HostContext& ctx, std::string_view name, std::string_view body) {
    const BoundFunction* fn = findBound(name);
    // An unknown name is a failed result, not an exception.
    if (!fn) return {false, nullptr, "unknown function " + std::string(name)};
    return callBound(ctx, *fn, body);
}

Json toJson(const FileInfo& fi) {
    // Keys in this fixed order, which ordered_json keeps in the output.
    return Json{{"path", fi.path}, {"name", fi.name}, {"dir", fi.dir},  {"size", fi.size},
                {"mod", fi.mod},   {"ok", fi.ok},     {"scan", fi.scan}};
}

Json toJson(const std::vector<FileInfo>& list) {
    Json out = Json::array();
    for (const FileInfo& fi : list) out.push_back(toJson(fi));
    return out;
}

}  // namespace velumo
