// Plain C exports of the WebAssembly engine: memory helpers and one generic call by name.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "api/calls.h"
#include "decode.h"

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
    std::vector<velumo::Bytes> buffers;
    std::vector<uint32_t> table;
};

// Sized without clearing: the caller writes every byte before the call.
using Buffer = velumo::Bytes;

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

// The call "decodeImage": an image file's bytes (its one buffer) decoded by the batch tool's own decoders, as
// { "w", "h", "buf": 0 } with the upright RGBA picture; { "decoded": false } when this build holds no decoder
// for the file's format (the page then lets its browser decode it). A file that fails to decode throws.
velumo::CallOut decodeImage(velumo::CallIn&& in) {
    if (in.buffers.size() != 1) throw std::invalid_argument("decodeImage: one buffer, the file's bytes");
    velumo::Bytes file = std::move(in.buffers[0]);
    const velumo::ImageFormat format = velumo::formatOf(file);
    if (format != velumo::ImageFormat::Unknown && !velumo::canDecode(format))
        return {velumo::json::Value{{"decoded", false}}, {}};
    velumo::Rgba img = velumo::decodeBytes(file);
    file = velumo::Bytes();  // the file's bytes are not needed beside the picture's
    velumo::CallOut out{velumo::json::Value{{"decoded", true}, {"w", img.w}, {"h", img.h}, {"buf", 0}}, {}};
    out.buffers.push_back(std::move(img.px));
    return out;
}

}  // namespace

extern "C" {

// Memory for the call's name and arguments.
__attribute__((export_name("vl_alloc"))) void* vl_alloc(uint32_t n) {
    return std::malloc(n ? n : 1);
}

__attribute__((export_name("vl_free"))) void vl_free(void* p) {
    std::free(p);
}

// An input buffer of n bytes for vl_call, which the caller fills at vl_buf_data. Input buffers are made in
// place so that a photo of many megapixels is not copied once more inside the module. Nothing when memory
// runs out.
__attribute__((export_name("vl_buf_new"))) Buffer* vl_buf_new(uint32_t n) {
    Buffer* b = new (std::nothrow) Buffer;
    if (!b) return nullptr;
    try {
        b->resize(n);
    } catch (...) {
        delete b;
        return nullptr;
    }
    return b;
}

__attribute__((export_name("vl_buf_data"))) uint8_t* vl_buf_data(Buffer* b) {
    return b->data();
}

// Frees an input buffer that was not handed to vl_call.
__attribute__((export_name("vl_buf_free"))) void vl_buf_free(Buffer* b) {
    delete b;
}

// Runs the call `name` with JSON arguments and the nbuf input buffers listed in `bufs` (from vl_buf_new).
// The call takes the input buffers over, whether it succeeds or not. The answer must be given back with
// vl_release; nothing when memory runs out.
__attribute__((export_name("vl_call"))) Header* vl_call(const char* name, uint32_t nameLen, const char* args,
                                                        uint32_t argsLen, Buffer* const* bufs,
                                                        uint32_t nbuf) {
    velumo::CallIn in;
    bool room = true;
    try {
        in.buffers.reserve(nbuf);
    } catch (...) {
        room = false;
    }
    for (uint32_t i = 0; i < nbuf; ++i) {
        if (room) in.buffers.push_back(std::move(*bufs[i]));  // no throw: the room was reserved
        delete bufs[i];
    }
    Answer* a = room ? new (std::nothrow) Answer : nullptr;
    if (!a) return nullptr;
    try {
        in.args = velumo::json::parse(std::string_view(args, argsLen));
        const std::string_view call(name, nameLen);
        // Decoding needs the codecs, which only this module links; the engine's own calls do not.
        velumo::CallOut out =
            call == "decodeImage" ? decodeImage(std::move(in)) : velumo::dispatch(call, std::move(in));
        a->text = velumo::json::dump(std::move(out.result));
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
