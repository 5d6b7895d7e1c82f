// The boundary's JSON parse and dump over nlohmann's value, and the checked reads the records use.
#include "common/json.h"

#include <cmath>
#include <cstdint>

namespace velumo::json {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw ParseError(what);
}

// Largest magnitude below which every whole double is exactly an int64 (2^53).
constexpr double kExactWholeLimit = 9007199254740992.0;

// Numbers the engine holds as doubles are written as the old records had them: 12, not 12.0, so that readers
// which tell integers from fractions (scripts reading the batch tool's lines) see the same types.
void wholeAsIntegers(Value& v) {
    switch (v.type()) {
        case Value::value_t::number_float: {
            const double d = v.get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < kExactWholeLimit)
                v = static_cast<std::int64_t>(d);
            break;
        }
        case Value::value_t::array:
        case Value::value_t::object:
            for (Value& e : v) wholeAsIntegers(e);
            break;
        default:
            break;
    }
}

}  // namespace

Value parse(std::string_view text) {
    try {
        return Value::parse(text.data(), text.data() + text.size());
    } catch (const Value::exception& e) {  // a syntax error, or a number beyond double range
        fail(std::string("json: ") + e.what());
    }
}

std::string dump(Value v) {
    wholeAsIntegers(v);
    return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

double number(const Value& v) {
    if (!v.is_number()) fail("json: expected a number");
    return v.get<double>();
}

int integer(const Value& v) {
    const double d = number(v);
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) fail("json: integer out of range");
    return static_cast<int>(d);
}

const std::string& text(const Value& v) {
    if (!v.is_string()) fail("json: expected a string");
    return v.get_ref<const std::string&>();
}

const Value& array(const Value& v) {
    if (!v.is_array()) fail("json: expected an array");
    return v;
}

const Value* find(const Value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    for (const auto& [k, e] : v.get_ref<const Value::object_t&>())
        if (k == key) return &e;
    return nullptr;
}

const Value& at(const Value& v, std::string_view key) {
    const Value* e = find(v, key);
    if (!e) fail("json: missing key '" + std::string(key) + "'");
    return *e;
}

const Value* present(const Value& v, std::string_view key) {
    const Value* e = find(v, key);
    return e && !e->is_null() ? e : nullptr;
}

double num(const Value& v, std::string_view key, double dflt) {
    const Value* e = present(v, key);
    return e ? number(*e) : dflt;
}

int integer(const Value& v, std::string_view key, int dflt) {
    const Value* e = present(v, key);
    return e ? integer(*e) : dflt;
}

bool flag(const Value& v, std::string_view key, bool dflt) {
    const Value* e = present(v, key);
    if (!e) return dflt;
    if (!e->is_boolean()) fail("json: expected a boolean");
    return e->get<bool>();
}

std::string str(const Value& v, std::string_view key, std::string_view dflt) {
    const Value* e = present(v, key);
    return e ? text(*e) : std::string(dflt);
}

}  // namespace velumo::json
