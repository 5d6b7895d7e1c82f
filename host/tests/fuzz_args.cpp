// libFuzzer target: decoding of bound-call arguments, Base64 decoding and the natural order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calls.h"
#include "listing.h"
#include "saving.h"

using namespace velumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (const BoundFunction& f : boundFunctions()) {
        try {
            const std::vector<Arg> args = decodeArgs(in, f.params);
            if (args.size() != f.params.size()) std::abort();
        } catch (const HostError&) {
        }
    }
    try {
        decodeBase64(in);
    } catch (const HostError&) {
    }
    // natLess must be a strict weak order's "less": never both ways, never reflexive.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string_view a = in.substr(0, cut), b = in.substr(cut);
    if (natLess(a, b) && natLess(b, a)) std::abort();
    if (natLess(a, a) || natLess(b, b)) std::abort();
    return 0;
}
