// Path pieces: extension rule, lexical cleaning in the manner of a Unix shell, Unicode lower-casing.
#include "paths.h"

#include <glib.h>

#include <array>
#include <vector>

namespace velumo {

namespace {

constexpr std::array<std::string_view, 8> kImageExts = {".jpg",  ".jpeg", ".png", ".bmp",
                                                        ".webp", ".gif",  ".tif", ".tiff"};

}  // namespace

std::string_view lastElement(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view extOf(std::string_view path) {
    const std::string_view last = lastElement(path);
    const size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
}

std::string lowerUtf8(std::string_view text) {
    if (text.empty()) return "";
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

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string both(a);
    both += '/';
    both += b;
    return cleanPath(both);
}

std::string dirOf(std::string_view path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return ".";
    return cleanPath(path.substr(0, cut + 1));
}

std::string baseOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const size_t cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace velumo
