// Command-line options of velumo-crop and their parsing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "language.h"

namespace velumo {

struct CropOptions {
    std::string type = "auto";   // 'auto' | 'scroll' | 'mezuza' | 'tefillin'
    std::string outDir;          // '' = the folder "crop" beside each source
    std::string fmt = "jpg";     // 'jpg' | 'png'
    std::string look = "photo";  // 'photo' | 'check'
    int margin = 3;              // frame pixels
    bool dewarp = true;
    std::optional<bool> whiten;      // nothing = the type's default (tefillin on, mezuza off)
    std::string naming = "orig";     // 'orig' | 'seq'
    std::optional<long long> start;  // first running number for 'seq'; nothing = after the target's numbers
    std::string duk;                 // DUK root folder; '' = not into DUK
    bool dukLast = false;            // add to the last numbered DUK folder instead of a new one
    bool dryRun = false;
    bool json = false;
    int jobs = 0;        // 0 = the number of cores
    bool quiet = false;  // no progress line and no notes; errors and the summary stay
    bool help = false;
    bool version = false;
    std::optional<Language> lang;     // --lang; nothing = the locale's (see environmentLanguage)
    bool nulNames = false;            // names on standard input end with NUL instead of a line break
    std::vector<std::string> inputs;  // "-" stands for the names read from standard input
};

// A command line that cannot be run; the text names the option at fault.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

CropOptions parseArgs(const std::vector<std::string>& args);  // args without the program name
std::string helpText();
std::string versionText();

// Whitening for a type: given explicitly, else on for tefillin only.
bool whitenFor(const CropOptions& o, const std::string& type);

}  // namespace velumo
