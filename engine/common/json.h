// A small JSON value with a strict parser and a compact writer, for records crossing the WebAssembly boundary.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velumo::json {

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Value;
using Array = std::vector<Value>;
// Keys keep insertion order so that written records read in a stable, declared order.
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int n) : v_(static_cast<double>(n)) {}
    Value(int64_t n) : v_(static_cast<double>(n)) {}
    Value(size_t n) : v_(static_cast<double>(n)) {}
    Value(double n) : v_(n) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    bool isNull() const { return v_.index() == 0; }
    bool isBool() const { return v_.index() == 1; }
    bool isNumber() const { return v_.index() == 2; }
    bool isString() const { return v_.index() == 3; }
    bool isArray() const { return v_.index() == 4; }
    bool isObject() const { return v_.index() == 5; }

    // Typed reads; a wrong type throws ParseError naming what was expected.
    bool asBool() const;
    double asNumber() const;
    int asInt() const;
    const std::string& asString() const;
    const Array& asArray() const;
    Array& asArray();
    const Object& asObject() const;
    Object& asObject();

    // Object access: find returns nullptr when the key is absent; operator[] on a
    // non-const value appends the key when absent (turning a null into an object).
    const Value* find(std::string_view key) const;
    Value& operator[](std::string_view key);
    const Value& at(std::string_view key) const;  // throws ParseError when absent
    // Reads with a default for absent or null keys.
    double num(std::string_view key, double dflt) const;
    int integer(std::string_view key, int dflt) const;
    bool flag(std::string_view key, bool dflt) const;
    std::string str(std::string_view key, std::string_view dflt) const;

    void push(Value v);  // appends to an array (turning a null into an array)
    size_t size() const;  // elements of an array or members of an object, else 0

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, bool, double, std::string, Array, Object> v_;
};

Value parse(std::string_view text);   // throws ParseError
std::string dump(const Value& v);     // compact; numbers as the shortest text that reads back exactly

}  // namespace velumo::json
