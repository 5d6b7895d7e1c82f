// The catalogue's texts from the embedded files, and the template formatter shared in grammar with the page.
#include "catalogue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velumo {

namespace {

constexpr double kPlainDigitsLimit = 1e21;  // JavaScript writes smaller magnitudes without an exponent
// Below this magnitude, as from kPlainDigitsLimit up, numberText lets std::to_chars pick the
// shorter of plain and exponent form; between the two bounds, digits are always plain, e.g. 0.5 as
// "0.5" and 1e20 as twenty-one digits.
constexpr double kSmallestPlain = 1e-7;

// Takes the first embedded file whose code equals lang. Parsing is asked not to throw, so
// malformed JSON comes back as a discarded value that fails is_object and is reported like any
// other non-object; a value that is not a string throws too.
std::map<std::string, std::string, std::less<>> textsOf(std::string_view lang) {
    for (const CatalogueFile& f : catalogueFiles()) {
        if (f.lang != lang) continue;
        const auto j = nlohmann::json::parse(f.json.begin(), f.json.end(), nullptr, false);
        if (!j.is_object())
            throw std::runtime_error("message catalogue " + std::string(lang) + ": not a JSON object");
        std::map<std::string, std::string, std::less<>> out;
        for (const auto& [id, text] : j.items()) {
            if (!text.is_string())
                throw std::runtime_error("message catalogue " + std::string(lang) + ": " + id +
                                         " is not a text");
            out.emplace(id, text.get<std::string>());
        }
        return out;
    }
    throw std::runtime_error("message catalogue " + std::string(lang) + ": not built in");
}

// Only space, tab, newline and carriage return are stripped, from both ends.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Index of the brace closing the one at `open`, or the text's size when it is never closed.
size_t closing(std::string_view text, size_t open) {
    // Counts every brace from open on, so text[open] must be '{'. For example, "{a{b}c}" from 0
    // reaches depth 2 at the inner brace and returns 6.
    int depth = 0;
    for (size_t j = open; j < text.size(); ++j) {
        if (text[j] == '{')
            ++depth;
        else if (text[j] == '}' && --depth == 0)
            return j;
    }
    return text.size();
}

std::string valueText(const MessageValue& v) {
    if (const double* d = std::get_if<double>(&v)) return numberText(*d);
    return std::get<std::string>(v);
}

// A text parameter counts as a number only when strtod consumes all of it, so "3" gives 3 while "3
// files" or "" give NaN, which pluralForm turns into "other".
double valueNumber(const MessageValue& v) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    const std::string& s = std::get<std::string>(v);
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() ? d : NAN;
}

// "one {# file} other {# files}" → the form named `want`, else "other", else empty.
std::string_view pluralChoice(std::string_view forms, std::string_view want) {
    // Scans key and body pairs: characters that cannot start a key are skipped, a key is letters,
    // digits and '_', and a key with no '{' after its spaces is dropped. The first body of `want`
    // returns at once, while for "other" the last one seen is kept. With want "few", "one {# file}
    // other {# files}" gives "# files". An unclosed body runs to the end and ends the scan.
    std::string_view other;
    size_t i = 0;
    while (i < forms.size()) {
        while (i < forms.size() && !std::isalnum(static_cast<unsigned char>(forms[i])) && forms[i] != '_')
            ++i;
        const size_t keyStart = i;
        while (i < forms.size() && (std::isalnum(static_cast<unsigned char>(forms[i])) || forms[i] == '_'))
            ++i;
        const std::string_view key = forms.substr(keyStart, i - keyStart);
        while (i < forms.size() && forms[i] == ' ') ++i;
        if (i >= forms.size() || forms[i] != '{') continue;
        const size_t end = closing(forms, i);
        const std::string_view body = forms.substr(i + 1, std::min(end, forms.size()) - i - 1);
        if (key == want) return body;
        if (key == "other") other = body;
        i = end + 1;
    }
    return other;
}

std::string fill(Language l, std::string_view text, const MessageParams& params);

// body is the text between the braces. Whatever cannot be resolved, whether a missing parameter or
// an option other than plural, comes back as "{name}" with its options dropped.
std::string placeholder(Language l, std::string_view body, const MessageParams& params) {
    const size_t comma = body.find(',');
    const std::string_view name = trim(body.substr(0, comma));
    const auto value = params.find(name);
    std::string unresolved(1, '{');
    unresolved.append(name).push_back('}');
    if (comma == std::string_view::npos) return value == params.end() ? unresolved : valueText(value->second);
    const std::string_view rest = trim(body.substr(comma + 1));
    if (!rest.starts_with("plural,") || value == params.end()) return unresolved;
    // The form is chosen by the value read as a number, every '#' in it becomes the value as
    // written, and the result is filled again so placeholders inside the form resolve. For en with
    // n = 3, "{n, plural, one {# file} other {# files}}" picks "other", then "# files", then "3
    // files".
    std::string form(pluralChoice(rest.substr(7), pluralForm(l, valueNumber(value->second))));
    const std::string number = valueText(value->second);
    std::string withNumber;
    for (char c : form) c == '#' ? withNumber += number : withNumber += c;
    return fill(l, withNumber, params);
}

// Copies text up to each '{' and puts placeholder's output in place of the braced part. A '}' with
// no opener is copied as it stands, and an unclosed '{' takes the rest of the text as its body.
std::string fill(Language l, std::string_view text, const MessageParams& params) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '{') {
            out += text[i++];
            continue;
        }
        const size_t j = closing(text, i);
        out += placeholder(l, text.substr(i + 1, std::min(j, text.size()) - i - 1), params);
        i = j + 1;
    }
    return out;
}

}  // namespace

Catalogue catalogueFor(Language l) {
    Catalogue c;
    c.language = l;
    // English is loaded first and the language's texts overwrite it id by id, so an id the
    // language lacks keeps its English text; for English itself the file is read once.
    c.texts = textsOf("en");
    if (l != Language::en)
        for (auto& [id, text] : textsOf(languageCode(l))) c.texts.insert_or_assign(id, std::move(text));
    return c;
}

std::string format(const Catalogue& c, std::string_view id, const MessageParams& params) {
    const auto t = c.texts.find(id);
    // An unknown id is returned as its own text rather than failing.
    if (t == c.texts.end()) return std::string(id);
    return fill(c.language, t->second, params);
}

std::string formatTemplate(Language l, std::string_view text, const MessageParams& params) {
    return fill(l, text, params);
}

std::string_view pluralForm(Language l, double n) {
    // The rules for whole numbers; a fraction (or no number) takes "other" in all three languages.
    if (!std::isfinite(n) || n != std::floor(n)) return "other";
    // The sign is dropped, so -1 takes "one" just as 1 does.
    const double a = std::fabs(n);
    switch (l) {
        case Language::ru: {
            // fmod of a whole a is exact, so the last digit and the last two digits come out right
            // even beyond long long's range. For example, 21 gives "one", 22 "few", and 12 and 111
            // "many"; a whole number never gets "other" in Russian.
            const long long i10 = static_cast<long long>(std::fmod(a, 10));
            const long long i100 = static_cast<long long>(std::fmod(a, 100));
            if (i10 == 1 && i100 != 11) return "one";
            if (i10 >= 2 && i10 <= 4 && (i100 < 12 || i100 > 14)) return "few";
            return "many";
        }
        case Language::he:
            if (a == 1) return "one";
            if (a == 2) return "two";
            return "other";
        case Language::en:
            break;
    }
    return a == 1 ? "one" : "other";
}

std::string numberText(double n) {
    if (std::isnan(n)) return "NaN";
    if (std::isinf(n)) return n > 0 ? "Infinity" : "-Infinity";
    if (n == 0) return "0";  // also -0, as JavaScript writes it
    char buf[64];
    const double a = std::fabs(n);
    const auto fmt =
        a >= kSmallestPlain && a < kPlainDigitsLimit ? std::chars_format::fixed : std::chars_format::general;
    const auto r = std::to_chars(buf, buf + sizeof buf, n, fmt);
    return std::string(buf, r.ptr);
}

}  // namespace velumo
