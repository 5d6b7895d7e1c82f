// The dispatcher over the call tables of all subsystems, and the helpers that move maps and images across the
// boundary.
#include "api/calls.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velumo {

namespace {

// Scans the core, page and document tables in that order. The first entry with a matching name
// wins, so a name repeated in a later table is never reached. Returns null when no entry matches.
const CallEntry* findCall(std::string_view name) {
    for (auto table : {coreCalls(), pageCalls(), documentCalls()})
        for (const CallEntry& e : table)
            if (name == e.name) return &e;
    return nullptr;
}

// Reads i from a { "buf": i } object. key only labels the error text.
size_t bufIndex(const CallIn& in, const json::Value& v, std::string_view key) {
    const json::Value* b = v.is_object() ? json::find(v, "buf") : nullptr;
    if (!b) throw json::ParseError(std::string(key) + " must be an object with a \"buf\" index");
    double i = json::number(*b);
    // !(i >= 0) rejects negatives and NaN. The round trip through size_t rejects fractions such as
    // 2.5, and the last test rejects an index at or past the buffer count.
    if (!(i >= 0) || i != static_cast<double>(static_cast<size_t>(i)) ||
        static_cast<size_t>(i) >= in.buffers.size())
        throw json::ParseError(std::string(key) + ": no buffer " + json::dump(*b));
    return static_cast<size_t>(i);
}

// The pixels of buffer i for the argument that names it: taken over when no other argument names it too.
Bytes pixelsOf(const CallIn& in, size_t i) {
    // Counts the top-level arguments whose "buf" equals i. For example, buffer 0 named by both
    // "gray" and "sat" gives refs 2, so each argument gets its own copy.
    size_t refs = 0;
    if (in.args.is_object())
        for (const json::Value& v : in.args)
            if (const json::Value* b = v.is_object() ? json::find(v, "buf") : nullptr;
                b && b->is_number() && json::number(*b) == static_cast<double>(i))
                ++refs;
    // A buffer is moved only when the caller gave up the arguments and exactly one argument names
    // it. Otherwise it is copied and left intact for other readers. buffers is mutable, which lets
    // the move happen through a const CallIn.
    if (in.consumable && refs == 1) return std::move(in.buffers[i]);
    return in.buffers[i];
}

}  // namespace

// An unknown name fails before any call is made. Errors thrown by the call are rethrown as
// std::runtime_error prefixed with the call name. JSON parse and library errors and
// invalid_argument become bad arguments, length_error becomes too large, and bad_alloc becomes out
// of memory. Any other exception passes through unchanged.
CallOut dispatch(std::string_view name, const CallIn& in) {
    const CallEntry* e = findCall(name);
    if (!e) throw std::runtime_error("unknown engine call: " + std::string(name));
    try {
        return e->fn(in);
    } catch (const json::ParseError& err) {
        throw std::runtime_error(std::string(name) + ": bad arguments: " + err.what());
    } catch (const json::LibraryError& err) {
        throw std::runtime_error(std::string(name) + ": bad arguments: " + err.what());
    } catch (const std::invalid_argument& err) {
        throw std::runtime_error(std::string(name) + ": bad arguments: " + err.what());
    } catch (const std::length_error& err) {
        throw std::runtime_error(std::string(name) + ": too large: " + err.what());
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(std::string(name) + ": out of memory");
    }
}

// Marks the arguments consumable, then forwards to the const overload. There, mapArg and rgbaArg
// may move buffers out of in.
CallOut dispatch(std::string_view name, CallIn&& in) {
    in.consumable = true;
    return dispatch(name, std::as_const(in));
}

// No size check is made: the whole buffer is returned whatever "w" and "h" say.
const Bytes& bufferArg(const CallIn& in, std::string_view key) {
    return in.buffers[bufIndex(in, json::at(in.args, key), key)];
}

// For example, w 3 and h 4 need exactly 12 bytes. w·h is computed in 64 bits so a large product
// cannot overflow int.
size_t mapBufferIndex(const CallIn& in, std::string_view key) {
    const json::Value& v = json::at(in.args, key);
    const size_t i = bufIndex(in, v, key);
    const size_t n = in.buffers[i].size();
    const int w = json::integer(json::at(v, "w")), h = json::integer(json::at(v, "h"));
    if (w < 0 || h < 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) != n)
        throw json::ParseError(std::string(key) + ": " + std::to_string(w) + "×" + std::to_string(h) +
                               " map in a buffer of " + std::to_string(n) + " bytes");
    return i;
}

// Validates first, then reads w and h again and takes the pixels, moved or copied as pixelsOf
// decides.
Map<uint8_t> mapArg(const CallIn& in, std::string_view key) {
    const size_t i = mapBufferIndex(in, key);
    const json::Value& v = json::at(in.args, key);
    Map<uint8_t> m;
    m.w = json::integer(json::at(v, "w"));
    m.h = json::integer(json::at(v, "h"));
    m.px = pixelsOf(in, i);
    return m;
}

// An absent key and an explicit null both mean no map; any other value must be a valid map.
std::optional<Map<uint8_t>> optMapArg(const CallIn& in, std::string_view key) {
    const json::Value* v = json::find(in.args, key);
    if (!v || v->is_null()) return std::nullopt;
    return mapArg(in, key);
}

// Works as mapArg does, but with four bytes a pixel: a 2×3 image needs exactly 24 bytes.
Rgba rgbaArg(const CallIn& in, std::string_view key) {
    const json::Value& v = json::at(in.args, key);
    const size_t i = bufIndex(in, v, key);
    const Bytes& b = in.buffers[i];
    const int w = json::integer(json::at(v, "w")), h = json::integer(json::at(v, "h"));
    if (w < 0 || h < 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 != b.size())
        throw json::ParseError(std::string(key) + ": " + std::to_string(w) + "×" + std::to_string(h) +
                               " RGBA image in a buffer of " + std::to_string(b.size()) + " bytes");
    Rgba img;
    img.w = w;
    img.h = h;
    img.px = pixelsOf(in, i);
    return img;
}

// "buf" is the buffer count before the push, so maps appended one after another keep matching
// indices. The pixels are moved out of m.
json::Value putMap(CallOut& out, Map<uint8_t>&& m) {
    json::Value v = json::Value{{"w", m.w}, {"h", m.h}, {"buf", out.buffers.size()}};
    out.buffers.push_back(std::move(m.px));
    return v;
}

// Copies the map so that the rvalue overload moves from the copy and m stays untouched.
json::Value putMap(CallOut& out, const Map<uint8_t>& m) {
    return putMap(out, Map<uint8_t>(m));
}

// Each label takes four bytes, least significant first: label 258 becomes 02 01 00 00. A negative
// label keeps its two's-complement bits through the uint32_t conversion.
json::Value putMap(CallOut& out, const LabelMap& m) {
    json::Value v = json::Value{{"w", m.w}, {"h", m.h}, {"buf", out.buffers.size()}};
    Bytes bytes(m.px.size() * 4);
    // Little-endian whatever the host: WebAssembly is little-endian and the parity test compares bytes.
    for (size_t i = 0; i < m.px.size(); ++i) {
        uint32_t u = static_cast<uint32_t>(m.px[i]);
        bytes[4 * i] = static_cast<uint8_t>(u);
        bytes[4 * i + 1] = static_cast<uint8_t>(u >> 8);
        bytes[4 * i + 2] = static_cast<uint8_t>(u >> 16);
        bytes[4 * i + 3] = static_cast<uint8_t>(u >> 24);
    }
    out.buffers.push_back(std::move(bytes));
    return v;
}

json::Value boxJson(const Box& b) {
    return json::Value{{"x0", b.x0}, {"y0", b.y0}, {"x1", b.x1}, {"y1", b.y1}};
}

// The four fields are read as integers; their order relative to each other is not checked here.
Box boxArg(const json::Value& v) {
    return Box{json::integer(json::at(v, "x0")), json::integer(json::at(v, "y0")),
               json::integer(json::at(v, "x1")), json::integer(json::at(v, "y1"))};
}

}  // namespace velumo
