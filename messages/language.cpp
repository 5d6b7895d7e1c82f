// Language choice from an option or the locale variables.
#include "language.h"

#include <cstdlib>

namespace velumo {

// Language::en breaks out to the shared return after the switch, so any value that matches no case
// also yields "en".
std::string_view languageCode(Language l) {
    switch (l) {
        case Language::ru:
            return "ru";
        case Language::he:
            return "he";
        case Language::en:
            break;
    }
    return "en";
}

// Only exact, case-sensitive matches count: "RU", "ru_RU" or "" give nullopt, so the caller can
// tell an unknown option from a valid one.
std::optional<Language> languageOfCode(std::string_view code) {
    if (code == "ru") return Language::ru;
    if (code == "he") return Language::he;
    if (code == "en") return Language::en;
    return std::nullopt;
}

Language languageOfLocale(std::string_view locale) {
    // "iw" is the older code for Hebrew that some systems still use.
    if (locale.starts_with("ru")) return Language::ru;
    // Matching is by prefix, so "he_IL.UTF-8" and "iw_IL" give Hebrew, while "C", "" or "de_DE"
    // fall through to English.
    if (locale.starts_with("he") || locale.starts_with("iw")) return Language::he;
    return Language::en;
}

Language languageOfLocale(const LocaleVars& vars) {
    // The first non-empty variable decides even when it names an unsupported language: {"de_DE",
    // "he_IL", ""} gives English, not Hebrew.
    for (std::string_view v : {vars.lcAll, vars.lcMessages, vars.lang})
        if (!v.empty()) return languageOfLocale(v);
    return Language::en;
}

Language environmentLanguage() {
    auto var = [](const char* name) -> std::string_view {
        const char* v = std::getenv(name);
        // An unset variable becomes empty, so the loop treats it the same as one set to "".
        return v ? v : "";
    };
    return languageOfLocale(LocaleVars{var("LC_ALL"), var("LC_MESSAGES"), var("LANG")});
}

}  // namespace velumo
