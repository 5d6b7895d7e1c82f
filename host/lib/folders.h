// The user's folders: home, configuration (application folder), desktop, downloads.
#pragma once

#include <string>

namespace velumo {

// $HOME, else the password database's home, else "".
std::string homeDir();

// The configuration folder joined with "Velumo" ($XDG_CONFIG_HOME, else ~/.config, else the temporary
// folder); created with its missing parents, owner-only (0700), on every call, a failure ignored.
std::string appDir();

// The XDG desktop folder, else home joined with "Desktop".
std::string desktopDir();

// The XDG download folder, else home joined with "Downloads".
std::string downloadsDir();

// True only when the path names an existing folder.
bool exists(const std::string& path);

}  // namespace velumo
