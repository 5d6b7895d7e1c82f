// The languages of the catalogue and how a program picks one: its option first, else the locale.
#pragma once

#include <optional>
#include <string_view>

namespace velumo {

enum class Language { ru, he, en };

// "ru", "he" or "en".
std::string_view languageCode(Language l);

// An exact code as an option gives it ("ru", "he", "en"); nothing for anything else.
std::optional<Language> languageOfCode(std::string_view code);

// A locale name ("ru_RU.UTF-8", "he", "iw_IL", "C"): Russian or Hebrew when it asks for them, English
// otherwise.
Language languageOfLocale(std::string_view locale);

// The locale variables in the order they take effect: the first non-empty one decides.
struct LocaleVars {
    std::string_view lcAll, lcMessages, lang;
};
Language languageOfLocale(const LocaleVars& vars);

// The same from this process's environment (LC_ALL, LC_MESSAGES, LANG).
Language environmentLanguage();

}  // namespace velumo
