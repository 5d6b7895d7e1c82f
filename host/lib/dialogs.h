// The platform's dialogs and file-manager hand-off, behind an interface so bound functions run without a
// screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velumo {

// Dialog titles and prompts as message ids; the dialogs show them in their language.
inline constexpr const char* kOpenFilesTitle = "gtk.open_files";
inline constexpr const char* kOpenFolderPrompt = "gtk.open_folder";
inline constexpr const char* kPickDirPrompt = "gtk.pick_out_dir";
inline constexpr const char* kScanPickPrompt = "gtk.pick_scan_dir";
inline constexpr const char* kDukPickPrompt = "gtk.pick_duk_dir";

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Several existing files; nullopt (or an empty list) when cancelled. `title` and `prompt` are message
    // ids.
    virtual std::optional<std::vector<std::string>> openFiles(const std::string& title,
                                                              const std::string& startDir) = 0;
    // One folder, with a button to make a new one; nullopt when cancelled.
    virtual std::optional<std::string> pickFolder(const std::string& prompt, const std::string& startDir) = 0;
    // Shows the file selected in the file manager (else opens its folder); throws HostError on failure.
    virtual void showItem(const std::string& path) = 0;
    // The language of the dialogs' texts from now on ("ru", "he", "en"); an unknown code is ignored.
    virtual void setLanguage(const std::string& /*code*/) {}
};

}  // namespace velumo
