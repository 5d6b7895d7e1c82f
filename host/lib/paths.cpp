// Path pieces: extension rule, lexical cleaning in the manner of a Unix shell, Unicode lower-casing.
#include "paths.h"

#include <glib.h>

#include <array>
#include <filesystem>

namespace velumo {

namespace {

// Lower-case forms only: isImg compares the lower-cased extension, so ".JPG" matches too.
constexpr std::array<std::string_view, 8> kImageExts = {".jpg",  ".jpeg", ".png", ".bmp",
                                                        ".webp", ".gif",  ".tif", ".tiff"};

}  // namespace

std::string_view lastElement(std::string_view path) {
    // Both separators count, so a Windows-style C:\x\a.png reduces to a.png.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view extOf(std::string_view path) {
    const std::string_view last = lastElement(path);
    // Searched only in the last element: "d.x/file" has no extension, "a.tar.gz" gives ".gz",
    // ".bashrc" gives itself.
    const size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
}

std::string lowerUtf8(std::string_view text) {
    if (text.empty()) return "";
    // g_utf8_validate fails on a NUL inside the length, so text that the C string copy below would
    // cut short goes to the ASCII path instead.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* low = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
        std::string out(low);
        g_free(low);
        return out;
    }
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string lowerExt(std::string_view path) {
    return lowerUtf8(extOf(path));
}

bool isImg(std::string_view path) {
    const std::string ext = lowerExt(path);
    for (std::string_view e : kImageExts) {
        if (ext == e) return true;
    }
    return false;
}

bool isTiff(std::string_view path) {
    const std::string ext = lowerExt(path);
    return ext == ".tif" || ext == ".tiff";
}

bool isJpeg(std::string_view path) {
    const std::string ext = lowerExt(path);
    return ext == ".jpg" || ext == ".jpeg";
}

bool usablePath(std::string_view path) {
    return path.size() <= kMaxPathBytes && path.find('\0') == std::string_view::npos;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    // E.g. "/a/./b/../c/" becomes "/a/c/" and then loses its trailing separator; "/" is kept
    // because the loop stops at one byte.
    std::string out = std::filesystem::path(path).lexically_normal().native();
    // The normal form keeps a trailing separator (and "//" whole); a cleaned folder has none.
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
    // Text joined, not path objects: an absolute b must stay below a, not replace it.
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string both(a);
    both += '/';
    both += b;
    return cleanPath(both);
}

std::string dirOf(std::string_view path) {
    // E.g. "/a/b" gives "/a", "/x" gives "/", and "name" has an empty parent, cleaned to ".".
    return cleanPath(std::filesystem::path(path).parent_path().native());
}

std::string baseOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    return std::filesystem::path(path).filename().native();
}

}  // namespace velumo
