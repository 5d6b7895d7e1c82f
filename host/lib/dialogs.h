// The platform's dialogs and file-manager hand-off, behind an interface so bound functions run without a
// screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velumo {

// Dialog titles and prompts (the host's own texts are Russian only).
inline constexpr const char* kOpenFilesTitle = "Выберите фотографии";
inline constexpr const char* kOpenFolderPrompt = "Выберите папку с фотографиями";
inline constexpr const char* kPickDirPrompt = "Папка для сохранения";
inline constexpr const char* kScanPickPrompt = "Папка, куда сканер сохраняет сканы";
inline constexpr const char* kDukPickPrompt = "Папка DUK (в ней Tefillin, TorahP, Mezuzoth)";

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Several existing files; nullopt (or an empty list) when cancelled.
    virtual std::optional<std::vector<std::string>> openFiles(const std::string& title,
                                                              const std::string& startDir) = 0;
    // One folder, with a button to make a new one; nullopt when cancelled.
    virtual std::optional<std::string> pickFolder(const std::string& prompt, const std::string& startDir) = 0;
    // Shows the file selected in the file manager (else opens its folder); throws HostError on failure.
    virtual void showItem(const std::string& path) = 0;
};

}  // namespace velumo
