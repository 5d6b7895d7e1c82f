// Messages by id: the catalogue of one language and the formatting of its templates with parameters.
//
// Templates name parameters in braces, "{folder}", and choose words by a number with
// "{n, plural, one {# file} other {# files}}" ('#' is the number), after the language's plural rules
// (Russian one/few/many/other, Hebrew one/two/other, English one/other; a missing form falls back to
// "other"). The grammar is the page's (app/messages.js), so both render a message alike.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "language.h"

namespace velumo {

// A parameter: a number (written as the page writes numbers: 3, -3.4) or a text.
using MessageValue = std::variant<double, std::string>;
using MessageParams = std::map<std::string, MessageValue, std::less<>>;

// The texts of one language, with English standing in for an id the language lacks.
struct Catalogue {
    Language language = Language::en;
    std::map<std::string, std::string, std::less<>> texts;
};

// The catalogue built into the program. Throws std::runtime_error when an embedded file is no flat JSON
// object of texts (a build fault, caught by the tests).
Catalogue catalogueFor(Language l);

// The text of `id` with its parameters filled in; the id itself when no catalogue has it. A parameter
// the template names but `params` lacks stays as "{name}".
std::string format(const Catalogue& c, std::string_view id, const MessageParams& params = {});

// Fills a template directly (for tests and for texts that come from elsewhere).
std::string formatTemplate(Language l, std::string_view text, const MessageParams& params);

// The plural form of `n` in `l`: "one", "two", "few", "many" or "other".
std::string_view pluralForm(Language l, double n);

// A number as the page's JavaScript writes it: no trailing ".0", shortest digits that read back the same.
std::string numberText(double n);

// One embedded catalogue file: the language code and its JSON text.
struct CatalogueFile {
    std::string_view lang;
    std::string_view json;
};
std::span<const CatalogueFile> catalogueFiles();

}  // namespace velumo
