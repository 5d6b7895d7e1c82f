// Plain C exports of the WebAssembly engine: memory helpers and one generic call by name.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/calls.h"

namespace {

// What vl_call answers. JS reads the header words at the returned address:
//   [0] 1 on success, 0 on failure; [1] address and [2] length of the JSON text (or of the error text);
//   [3] number of buffers; [4] address of a table of (address, length) pairs, one per buffer;
//   [5] the answer that owns it all (for vl_release).
struct Header {
    uint32_t ok;
    uint32_t text;
    uint32_t textLen;
    uint32_t nbuf;
    uint32_t table;
    uint32_t owner;
};

struct Answer {
    Header h{};
    std::string text;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint32_t> table;
};

uint32_t addr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

Header* finish(Answer* a, bool ok) {
    a->h.ok = ok ? 1 : 0;
    a->h.text = addr(a->text.data());
    a->h.textLen = static_cast<uint32_t>(a->text.size());
    a->h.nbuf = static_cast<uint32_t>(a->buffers.size());
    for (const auto& b : a->buffers) {
        a->table.push_back(addr(b.data()));
        a->table.push_back(static_cast<uint32_t>(b.size()));
    }
    a->h.table = addr(a->table.data());
    a->h.owner = addr(a);
    return &a->h;
}

}  // namespace

extern "C" {

__attribute__((export_name("vl_alloc"))) void* vl_alloc(uint32_t n) {
    return std::malloc(n ? n : 1);
}

__attribute__((export_name("vl_free"))) void vl_free(void* p) {
    std::free(p);
}

// Runs the call `name` with JSON arguments and nbuf input buffers given as (address, length) pairs in
// `bufs`. The input buffers stay the caller's. The answer must be given back with vl_release.
__attribute__((export_name("vl_call"))) Header* vl_call(const char* name, uint32_t nameLen, const char* args,
                                                        uint32_t argsLen, const uint32_t* bufs,
                                                        uint32_t nbuf) {
    Answer* a = new (std::nothrow) Answer;
    if (!a) return nullptr;
    try {
        velumo::CallIn in;
        in.args = velumo::json::parse(std::string_view(args, argsLen));
        in.buffers.reserve(nbuf);
        for (uint32_t i = 0; i < nbuf; ++i) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bufs[2 * i]));
            in.buffers.emplace_back(p, p + bufs[2 * i + 1]);
        }
        velumo::CallOut out = velumo::dispatch(std::string_view(name, nameLen), in);
        a->text = velumo::json::dump(out.result);
        a->buffers = std::move(out.buffers);
        return finish(a, true);
    } catch (const std::exception& e) {
        a->text = e.what();
        a->buffers.clear();
        return finish(a, false);
    } catch (...) {
        a->text = "engine failure";
        a->buffers.clear();
        return finish(a, false);
    }
}

// Frees an answer of vl_call (the header's address, as returned).
__attribute__((export_name("vl_release"))) void vl_release(Header* h) {
    if (h) delete reinterpret_cast<Answer*>(static_cast<uintptr_t>(h->owner));
}

}  // extern "C"
