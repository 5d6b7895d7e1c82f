// The boundary's JSON text: what the parser refuses, what survives a round trip, how numbers are written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/calls.h"
#include "common/json.h"

namespace velumo {
namespace {

TEST(Json, RefusesWhatIsNotStrictJson) {
    const char* cases[] = {
        "01",                 // leading zero
        "-01",                //
        "1.",                 // fraction without digits
        ".5",                 // no integer part
        "-",                  //
        "+1",                 //
        "1e",                 // exponent without digits
        "-1e400",             // beyond double range
        "0x10",               //
        "NaN",                //
        R"("\ud800")",        // lone high surrogate
        R"("\udc00")",        // lone low surrogate
        R"("\ud800\u0041")",  // high surrogate without its low half
        R"("\ud800x")",       //
        "\"a\x01\"",          // raw control character
        "\"\xff\"",           // ill-formed UTF-8
        "\"\xc3\"",           // truncated UTF-8 sequence
        R"("\x")",            // unknown escape
        R"("\u12")",          // short \u escape
        "[1,]",               //
        R"({"a":1,})",        //
        R"({a:1})",           //
        "'a'",                //
        "[1] 2",              // trailing text
        "",                   //
        "nul",                //
        "\"open",             //
    };
    for (const char* text : cases) EXPECT_THROW(json::parse(text), json::ParseError) << text;
}

TEST(Json, StringsRoundTripAsUtf8) {
    struct Case {
        const char* text;     // as read
        std::string value;    // the string it holds
        const char* written;  // as written again
    };
    const Case cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d", R"("a\"b\\c/d")"},
        {R"("\n\t\r\b\f")", "\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {R"("\u0001\u001f")", "\x01\x1f", R"("\u0001\u001f")"},
        {R"("\u05e9\u05dc\u05d5\u05dd")", "שלום", "\"שלום\""},
        {"\"пергамент\"", "пергамент", "\"пергамент\""},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {R"("\uFFFF")", "\xef\xbf\xbf", "\"\xef\xbf\xbf\""},
    };
    for (const Case& c : cases) {
        const json::Value v = json::parse(c.text);
        EXPECT_EQ(json::text(v), c.value) << c.text;
        EXPECT_EQ(json::dump(v), c.written) << c.text;
    }
}

TEST(Json, NeverWritesIllFormedUtf8) {
    // Bytes that are no UTF-8 (a file name from another system) become U+FFFD, so the text stays valid.
    EXPECT_EQ(json::dump(json::Value("a\xff"
                                     "b")),
              "\"a\xef\xbf\xbd"
              "b\"");
    EXPECT_NO_THROW(json::parse(json::dump(json::Value{{"name", "\xc3"}})));
}

TEST(Json, NumbersAreWrittenAsReadersExpect) {
    struct Case {
        double value;
        const char* written;
    };
    const Case cases[] = {
        {12.0, "12"},       // whole numbers held as doubles stay integers
        {-3.0, "-3"},       //
        {0.0, "0"},         //
        {1.5, "1.5"},       //
        {0.1, "0.1"},       // the shortest text that reads back exactly
        {-2.03, "-2.03"},   //
        {1e300, "1e+300"},  //
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::dump(json::Value(c.value)), c.written) << c.value;
    for (double d : {0.1, 1.0 / 3, -2.03, 123456.789, 5e-324, 1.7976931348623157e308})
        EXPECT_EQ(json::number(json::parse(json::dump(json::Value(d)))), d);
    EXPECT_EQ(json::dump(json::Value{{"a", json::Value::array({1, 2.5, 7.0})}}), R"({"a":[1,2.5,7]})");
}

TEST(Json, ObjectsKeepTheirKeyOrder) {
    const char* text = R"({"z":1,"a":[true,false,null],"m":{"y":"x","b":2}})";
    EXPECT_EQ(json::dump(json::parse(text)), text);
}

TEST(Json, CheckedReads) {
    const json::Value v = json::parse(R"({"n":3.7,"big":1e10,"s":"x","nil":null,"b":true,"a":[1]})");
    EXPECT_EQ(json::integer(json::at(v, "n")), 3);
    EXPECT_THROW(json::integer(json::at(v, "big")), json::ParseError);
    EXPECT_THROW(json::number(json::at(v, "s")), json::ParseError);
    EXPECT_THROW(json::text(json::at(v, "n")), json::ParseError);
    EXPECT_THROW(json::array(json::at(v, "s")), json::ParseError);
    EXPECT_THROW(json::at(v, "missing"), json::ParseError);
    EXPECT_THROW(json::flag(v, "s", false), json::ParseError);
    EXPECT_EQ(json::find(json::at(v, "a"), "n"), nullptr);  // not an object: nothing to find
    EXPECT_EQ(json::num(v, "nil", 4), 4);
    EXPECT_EQ(json::num(v, "missing", 5), 5);
    EXPECT_EQ(json::str(v, "s", "d"), "x");
    EXPECT_TRUE(json::flag(v, "b", false));
}

TEST(Json, DeepNestingNeitherOverflowsTheStackNorReachesTheEngine) {
    constexpr size_t kDepth = 200000;
    const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
    EXPECT_NO_THROW(json::parse(deep));
    const std::string args = R"({"items":[],"large":[],"pairs":)" + deep + "}";
    EXPECT_THROW(dispatch("refineBig", CallIn{json::parse(args), {}}), std::runtime_error);
}

TEST(Json, BadArgumentsOfACallAreReportedWithItsName) {
    for (const char* args : {R"({"name":5})", R"({})", R"({"name":null})"}) {
        try {
            dispatch("baseName", CallIn{json::parse(args), {}});
            ADD_FAILURE() << args;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("baseName: bad arguments", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(dispatch("baseName", CallIn{json::parse(R"({"name":"a.b.jpg"})"), {}}).result, "a.b");
}

}  // namespace
}  // namespace velumo
