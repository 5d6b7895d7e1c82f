// The engine's JSON value (nlohmann's, keys in insertion order) with checked reads and the boundary's parse
// and dump.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velumo::json {

// Keys keep insertion order so that written records read in a stable, declared order.
using Value = nlohmann::ordered_json;
// What the library throws for a wrong type or a missing key in Value's own accessors.
using LibraryError = nlohmann::ordered_json::exception;

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strict RFC 8259 text (no leading zeros, bare dots, lone surrogates or ill-formed UTF-8); throws ParseError.
Value parse(std::string_view text);
// Compact UTF-8. Whole numbers are written as integers, however they are held, and numbers that are not
// finite as null; ill-formed UTF-8 in a string is replaced by U+FFFD rather than written out.
std::string dump(Value v);

// Typed reads; a wrong type throws ParseError naming what was expected.
double number(const Value& v);
int integer(const Value& v);  // a number in int range, fractions cut off
const std::string& text(const Value& v);
const Value& array(const Value& v);  // v itself, checked to be an array

// Object access: find answers nullptr when the key is absent (or v is no object); at throws ParseError.
const Value* find(const Value& v, std::string_view key);
const Value& at(const Value& v, std::string_view key);
// The key's value, or nullptr when it is absent or null.
const Value* present(const Value& v, std::string_view key);
// Reads with a default for absent or null keys.
double num(const Value& v, std::string_view key, double dflt);
int integer(const Value& v, std::string_view key, int dflt);
bool flag(const Value& v, std::string_view key, bool dflt);
std::string str(const Value& v, std::string_view key, std::string_view dflt);

}  // namespace velumo::json
