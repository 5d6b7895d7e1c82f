// The catalogue formatter: parameters, plural forms, fallbacks, language choice, and every built-in message.
#include "catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

namespace velumo {
namespace {

// Each plural branch has its own distinct text, so the output shows which form was chosen,
// whatever the language.
constexpr const char* kFiles =
    "{n, plural, one {# файл} few {# файла} many {# файлов} two {# קבצים (2)} other {# files}}";

// A placeholder with no matching parameter is left as written, and a plural or select that cannot
// be resolved collapses to its bare "{n}".
TEST(Format, NamedParametersAndWhatIsMissing) {
    const struct {
        const char* text;
        MessageParams params;
        const char* want;
    } cases[] = {
        {"Saved to {folder}", {{"folder", std::string("/tmp/crop")}}, "Saved to /tmp/crop"},
        {"{a} and {b}, {a} again", {{"a", 1.0}, {"b", std::string("x")}}, "1 and x, 1 again"},
        {"skew ({deg}°)", {{"deg", -3.4}}, "skew (-3.4°)"},
        {"{ name }", {{"name", 4.0}}, "4"},
        {"no {value} given", {}, "no {value} given"},
        {"count {n, plural, one {# item} other {# items}}", {}, "count {n}"},
        {"{n, select, a {x}}", {{"n", 1.0}}, "{n}"},  // only plural choices are known
        {"plain text", {{"unused", 1.0}}, "plain text"},
    };
    // Printing the template after a failure identifies which case broke.
    for (const auto& c : cases) EXPECT_EQ(formatTemplate(Language::en, c.text, c.params), c.want) << c.text;
}

TEST(Format, PluralFormsOfEachLanguage) {
    const struct {
        Language lang;
        double n;
        const char* form;
        const char* text;
    } cases[] = {
        {Language::ru, 1, "one", "1 файл"},        {Language::ru, 21, "one", "21 файл"},
        {Language::ru, 11, "many", "11 файлов"},   {Language::ru, 2, "few", "2 файла"},
        {Language::ru, 24, "few", "24 файла"},     {Language::ru, 12, "many", "12 файлов"},
        {Language::ru, 0, "many", "0 файлов"},     {Language::ru, 111, "many", "111 файлов"},
        {Language::ru, 1.5, "other", "1.5 files"}, {Language::he, 1, "one", "1 файл"},
        {Language::he, 2, "two", "2 קבצים (2)"},   {Language::he, 20, "other", "20 files"},
        {Language::he, 0, "other", "0 files"},     {Language::en, 1, "one", "1 файл"},
        {Language::en, 2, "other", "2 files"},     {Language::en, -1, "one", "-1 файл"},
        {Language::en, 0, "other", "0 files"},
    };
    // Each case checks that pluralForm names a category and that formatTemplate picks the branch
    // of that name, with # replaced by the number. For example, Russian 21 ends in 1 but not 11,
    // so it gives "one", while 11 and 111 give "many".
    for (const auto& c : cases) {
        EXPECT_EQ(pluralForm(c.lang, c.n), c.form) << languageCode(c.lang) << " " << c.n;
        EXPECT_EQ(formatTemplate(c.lang, kFiles, {{"n", c.n}}), c.text) << languageCode(c.lang) << " " << c.n;
    }
    // A form the template lacks falls back to "other"; a number given as text chooses all the same.
    EXPECT_EQ(formatTemplate(Language::ru, "{n, plural, other {# шт.}}", {{"n", 3.0}}), "3 шт.");
    // The string "5" is read as the number 5, so it selects the Russian "many" branch as 5.0
    // would.
    EXPECT_EQ(formatTemplate(Language::ru, kFiles, {{"n", std::string("5")}}), "5 файлов");
    // Parameters inside a chosen form are filled too.
    EXPECT_EQ(formatTemplate(Language::en, "{n, plural, one {# file in {dir}} other {# files in {dir}}}",
                             {{"n", 2.0}, {"dir", std::string("crop")}}),
              "2 files in crop");
}

// Whole values print with no ".0", negative zero prints as "0", and 1e20 is written out in full
// rather than as an exponent.
TEST(Format, NumbersAsThePageWritesThem) {
    const struct {
        double n;
        const char* text;
    } cases[] = {{3, "3"},
                 {-3.4, "-3.4"},
                 {0.1, "0.1"},
                 {-0.0, "0"},
                 {42.0, "42"},
                 {1e20, "100000000000000000000"},
                 {123456.789, "123456.789"}};
    for (const auto& c : cases) EXPECT_EQ(numberText(c.n), c.text);
}

TEST(Catalogue, LanguageFallbackAndUnknownIds) {
    const Catalogue he = catalogueFor(Language::he);
    EXPECT_EQ(format(he, "app.name"), "Velumo");
    // An id the catalogue lacks comes back as the id itself rather than as an empty string.
    EXPECT_EQ(format(he, "no.such.id"), "no.such.id");
    EXPECT_EQ(format(catalogueFor(Language::ru), "warn.line_count", {{"lines", 41.0}, {"expected", 42.0}}),
              "41 строк, должно быть 42");
    EXPECT_EQ(format(catalogueFor(Language::en), "warn.line_count", {{"lines", 1.0}, {"expected", 42.0}}),
              "1 line, should be 42");
}

// Every parameter a template names, so that a rendering can fill them all.
std::set<std::string> paramNames(const std::string& text) {
    std::set<std::string> names;
    // The name must start with a letter or underscore and be followed by "," or "}". So "{n,
    // plural" and a nested "{dir}" both match, while "{# file}" does not.
    static const std::regex name(R"(\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*[,}])");
    for (std::sregex_iterator m(text.begin(), text.end(), name), end; m != end; ++m) names.insert((*m)[1]);
    return names;
}

// Cyrillic letters in UTF-8: lead bytes D0–D3 (U+0400–U+04FF).
bool hasCyrillic(std::string_view s) {
    // The bound i + 1 < size keeps s[i + 1] in range, and an empty or one-byte string returns
    // false.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const auto lead = static_cast<unsigned char>(s[i]), next = static_cast<unsigned char>(s[i + 1]);
        // A lead byte counts only when the byte after it is a continuation byte (80–BF).
        if (lead >= 0xD0 && lead <= 0xD3 && next >= 0x80 && next <= 0xBF) return true;
    }
    return false;
}

TEST(Catalogue, EveryMessageRendersInEveryLanguage) {
    // Each language's own ids, read from its file without the English stand-ins.
    std::map<std::string, std::set<std::string>> idsOf;
    for (const CatalogueFile& f : catalogueFiles()) {
        const auto file = nlohmann::json::parse(f.json);
        for (const auto& [id, text] : file.items()) idsOf[std::string(f.lang)].insert(id);
    }
    // Requiring more than ten English ids stops empty catalogues from passing the equality checks
    // below.
    ASSERT_EQ(idsOf.size(), 3u);
    ASSERT_GT(idsOf["en"].size(), 10u);
    EXPECT_EQ(idsOf["ru"], idsOf["en"]);
    EXPECT_EQ(idsOf["he"], idsOf["en"]);

    for (Language l : {Language::ru, Language::he, Language::en}) {
        const Catalogue c = catalogueFor(l);
        for (const auto& [id, text] : c.texts) {
            MessageParams params;
            // The value 2 reaches the "few" branch in Russian, "two" in Hebrew and "other" in
            // English. Names the regex picks up that the template never uses do no harm, because
            // unused parameters are ignored.
            for (const std::string& n : paramNames(text)) params.emplace(n, 2.0);
            const std::string out = format(c, id, params);
            // Any leftover brace or # means a placeholder or plural form was not rendered.
            EXPECT_EQ(out.find_first_of("{}#"), std::string::npos)
                << languageCode(l) << " " << id << ": " << out;
            EXPECT_FALSE(out.empty()) << id;
            // Hebrew and English output must contain no Cyrillic, which catches a Russian form
            // chosen in the wrong language.
            if (l != Language::ru) {
                EXPECT_FALSE(hasCyrillic(out)) << languageCode(l) << " " << id << ": " << out;
            }
        }
    }
}

TEST(Language, OptionAndLocaleChoice) {
    EXPECT_EQ(languageOfCode("he"), Language::he);
    EXPECT_EQ(languageOfCode("ru"), Language::ru);
    EXPECT_EQ(languageOfCode("en"), Language::en);
    EXPECT_EQ(languageOfCode("de"), std::nullopt);
    // Codes are not case-folded, so an upper-case option is rejected.
    EXPECT_EQ(languageOfCode("RU"), std::nullopt);
    const struct {
        LocaleVars vars;
        Language want;
    } cases[] = {
        {{"", "", "ru_RU.UTF-8"}, Language::ru},
        {{"", "", "he_IL.UTF-8"}, Language::he},
        {{"", "", "iw_IL"}, Language::he},
        {{"", "", "de_DE.UTF-8"}, Language::en},
        {{"", "", "C"}, Language::en},
        {{"", "", ""}, Language::en},
        {{"", "he_IL", "ru_RU"}, Language::he},             // LC_MESSAGES before LANG
        {{"en_US.UTF-8", "he_IL", "ru_RU"}, Language::en},  // LC_ALL before both
        {{"ru", "", "he"}, Language::ru},
    };
    // The three variables are printed joined by "|" so a failing case can be read from the
    // message.
    for (const auto& c : cases)
        EXPECT_EQ(languageOfLocale(c.vars), c.want)
            << c.vars.lcAll << "|" << c.vars.lcMessages << "|" << c.vars.lang;
}

}  // namespace
}  // namespace velumo
