// Plain C exports of the WebAssembly engine: memory helpers and one generic call by name.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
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

// Frees an input buffer that was not handed to vl_call, or one kept with vl_keep.
__attribute__((export_name("vl_buf_free"))) void vl_buf_free(Buffer* b) {
    delete b;
}

// Keeps buffer i of an answer of vl_call in the module as a buffer of its own (freed with vl_buf_free), so
// that a decoded photo can be lent to the calls that follow without crossing the boundary; nothing when i is
// out of range or memory runs out. The answer's buffer is left empty.
__attribute__((export_name("vl_keep"))) Buffer* vl_keep(Header* h, uint32_t i) {
    if (!h) return nullptr;
    Answer* a = reinterpret_cast<Answer*>(static_cast<uintptr_t>(h->owner));
    if (i >= a->buffers.size()) return nullptr;
    Buffer* b = new (std::nothrow) Buffer;
    if (b) *b = std::move(a->buffers[i]);
    return b;
}

// Runs the call `name` with JSON arguments and the nbuf input buffers listed in `bufs` (from vl_buf_new or
// vl_keep). The call takes the input buffers over, whether it succeeds or not, except those whose entry in
// `lent` (nbuf bytes, or null for none) is non-zero: those stay the caller's, unchanged. The answer must be
// given back with vl_release; nothing when memory runs out.
__attribute__((export_name("vl_call"))) Header* vl_call(const char* name, uint32_t nameLen, const char* args,
                                                        uint32_t argsLen, Buffer* const* bufs, uint32_t nbuf,
                                                        const uint8_t* lent) {
    velumo::CallIn in;
    bool room = true;
    try {
        in.buffers.reserve(nbuf);
    } catch (...) {
        room = false;
    }
    bool lending = false;
    for (uint32_t i = 0; i < nbuf; ++i) {
        const bool isLent = lent && lent[i];
        lending = lending || isLent;
        if (room) in.buffers.push_back(std::move(*bufs[i]));  // no throw: the room was reserved
        if (!isLent) delete bufs[i];
    }
    // The lent buffers go back to their owners however the call ends; a call with a lent buffer reads its
    // arguments without taking any over, so each stays as it was.
    struct GiveBack {
        velumo::CallIn& in;
        Buffer* const* bufs;
        const uint8_t* lent;
        uint32_t n;
        ~GiveBack() {
            if (!lent) return;
            for (uint32_t i = 0; i < n && i < in.buffers.size(); ++i)
                if (lent[i]) *bufs[i] = std::move(in.buffers[i]);
        }
    } giveBack{in, bufs, lent, nbuf};
    Answer* a = room ? new (std::nothrow) Answer : nullptr;
    if (!a) return nullptr;
    try {
        in.args = velumo::json::parse(std::string_view(args, argsLen));
        const std::string_view call(name, nameLen);
        // Decoding needs the codecs, which only this module links; the engine's own calls do not.
        velumo::CallOut out;
        if (call == "decodeImage") {
            if (lending) throw std::invalid_argument("decodeImage: the file's bytes cannot be lent");
            out = decodeImage(std::move(in));
        } else {
            out = lending ? velumo::dispatch(call, std::as_const(in)) : velumo::dispatch(call, std::move(in));
        }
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
