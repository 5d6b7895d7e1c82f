// The JSON value, its parser and its writer.
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velumo::json {

namespace {

[[noreturn]] void fail(const std::string& what) { throw ParseError(what); }

// Floating-point text conversion; emscripten's C++ library lacks it in <charconv>, so there the C library
// does the same work (the shortest text that reads back exactly).
#if defined(__EMSCRIPTEN__)
bool readDouble(const char* b, const char* e, double& v) {
    std::string t(b, e);
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size();
}
const char* writeDouble(char* buf, size_t n, double d) {
    // Whole numbers (sizes, counts, coordinates) are most of the traffic: print them directly.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return buf + std::snprintf(buf, n, "%.0f", d);
    int len = 0;
    for (int prec = 1; prec <= 17; ++prec) {
        len = std::snprintf(buf, n, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf + len;
}
#else
bool readDouble(const char* b, const char* e, double& v) {
    auto [p, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && p == e;
}
const char* writeDouble(char* buf, size_t n, double d) { return std::to_chars(buf, buf + n, d).ptr; }
#endif

struct Parser {
    std::string_view s;
    size_t i = 0;
    int depth = 0;
    static constexpr int kMaxDepth = 512;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool eat(char c) {
        ws();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!eat(c)) fail(std::string("json: expected '") + c + "' at " + std::to_string(i));
    }
    bool word(std::string_view w) {
        if (s.substr(i, w.size()) == w) {
            i += w.size();
            return true;
        }
        return false;
    }

    static void putUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    uint32_t hex4() {
        if (i + 4 > s.size()) fail("json: short \\u escape");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
            else fail("json: bad \\u escape");
        }
        return v;
    }

    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (i >= s.size()) fail("json: unterminated string");
            char c = s[i++];
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) fail("json: control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) fail("json: unterminated escape");
            char e = s[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                        i += 2;
                        uint32_t lo = hex4();
                        if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else fail("json: bad surrogate pair");
                    }
                    putUtf8(out, cp);
                    break;
                }
                default: fail("json: bad escape");
            }
        }
        return out;
    }

    double number() {
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && (isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == 'e' ||
                                s[i] == 'E' || s[i] == '+' || s[i] == '-'))
            ++i;
        double v = 0;
        if (start == i || !readDouble(s.data() + start, s.data() + i, v))
            fail("json: bad number at " + std::to_string(start));
        return v;
    }

    Value value() {
        ws();
        if (i >= s.size()) fail("json: unexpected end");
        if (++depth > kMaxDepth) fail("json: nested too deeply");
        Value out;
        char c = s[i];
        if (c == '{') {
            ++i;
            Object o;
            if (!eat('}')) {
                do {
                    ws();
                    std::string k = string();
                    expect(':');
                    o.emplace_back(std::move(k), value());
                } while (eat(','));
                expect('}');
            }
            out = Value(std::move(o));
        } else if (c == '[') {
            ++i;
            Array a;
            if (!eat(']')) {
                do a.push_back(value());
                while (eat(','));
                expect(']');
            }
            out = Value(std::move(a));
        } else if (c == '"') {
            out = Value(string());
        } else if (word("true")) {
            out = Value(true);
        } else if (word("false")) {
            out = Value(false);
        } else if (word("null")) {
            out = Value();
        } else {
            out = Value(number());
        }
        --depth;
        return out;
    }
};

void write(std::string& out, const Value& v);

void writeString(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void write(std::string& out, const Value& v) {
    if (v.isNull()) {
        out += "null";
    } else if (v.isBool()) {
        out += v.asBool() ? "true" : "false";
    } else if (v.isNumber()) {
        double d = v.asNumber();
        if (!std::isfinite(d)) {
            out += "null";  // JSON has no infinities
            return;
        }
        char buf[32];
        out.append(buf, static_cast<size_t>(writeDouble(buf, sizeof buf, d) - buf));
    } else if (v.isString()) {
        writeString(out, v.asString());
    } else if (v.isArray()) {
        out += '[';
        bool first = true;
        for (const auto& e : v.asArray()) {
            if (!first) out += ',';
            first = false;
            write(out, e);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v.asObject()) {
            if (!first) out += ',';
            first = false;
            writeString(out, k);
            out += ':';
            write(out, e);
        }
        out += '}';
    }
}

}  // namespace

bool Value::asBool() const {
    if (!isBool()) fail("json: expected a boolean");
    return std::get<bool>(v_);
}
double Value::asNumber() const {
    if (!isNumber()) fail("json: expected a number");
    return std::get<double>(v_);
}
int Value::asInt() const {
    double d = asNumber();
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) fail("json: integer out of range");
    return static_cast<int>(d);
}
const std::string& Value::asString() const {
    if (!isString()) fail("json: expected a string");
    return std::get<std::string>(v_);
}
const Array& Value::asArray() const {
    if (!isArray()) fail("json: expected an array");
    return std::get<Array>(v_);
}
Array& Value::asArray() {
    if (!isArray()) fail("json: expected an array");
    return std::get<Array>(v_);
}
const Object& Value::asObject() const {
    if (!isObject()) fail("json: expected an object");
    return std::get<Object>(v_);
}
Object& Value::asObject() {
    if (!isObject()) fail("json: expected an object");
    return std::get<Object>(v_);
}

const Value* Value::find(std::string_view key) const {
    if (!isObject()) return nullptr;
    for (const auto& [k, e] : std::get<Object>(v_))
        if (k == key) return &e;
    return nullptr;
}
Value& Value::operator[](std::string_view key) {
    if (isNull()) v_ = Object{};
    auto& o = asObject();
    for (auto& [k, e] : o)
        if (k == key) return e;
    o.emplace_back(std::string(key), Value());
    return o.back().second;
}
const Value& Value::at(std::string_view key) const {
    const Value* e = find(key);
    if (!e) fail("json: missing key '" + std::string(key) + "'");
    return *e;
}
double Value::num(std::string_view key, double dflt) const {
    const Value* e = find(key);
    return e && !e->isNull() ? e->asNumber() : dflt;
}
int Value::integer(std::string_view key, int dflt) const {
    const Value* e = find(key);
    return e && !e->isNull() ? e->asInt() : dflt;
}
bool Value::flag(std::string_view key, bool dflt) const {
    const Value* e = find(key);
    return e && !e->isNull() ? e->asBool() : dflt;
}
std::string Value::str(std::string_view key, std::string_view dflt) const {
    const Value* e = find(key);
    return e && !e->isNull() ? e->asString() : std::string(dflt);
}
void Value::push(Value v) {
    if (isNull()) v_ = Array{};
    asArray().push_back(std::move(v));
}
size_t Value::size() const {
    if (isArray()) return std::get<Array>(v_).size();
    if (isObject()) return std::get<Object>(v_).size();
    return 0;
}

Value parse(std::string_view text) {
    Parser p{text};
    Value v = p.value();
    p.ws();
    if (p.i != text.size()) fail("json: trailing characters at " + std::to_string(p.i));
    return v;
}

std::string dump(const Value& v) {
    std::string out;
    write(out, v);
    return out;
}

}  // namespace velumo::json
