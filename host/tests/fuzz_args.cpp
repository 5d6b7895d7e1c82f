// libFuzzer target: decoding of bound-call arguments, Base64 decoding, path cleaning and the natural order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calls.h"
#include "listing.h"
#include "paths.h"
#include "saving.h"

using namespace velumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (const BoundFunction& f : boundFunctions()) {
        try {
            const std::vector<Arg> args = decodeArgs(in, f.params);
            if (args.size() != f.params.size()) std::abort();
            // What passes is what the functions may hand to the kernel as it stands.
            for (size_t i = 0; i < args.size(); ++i) {
                const std::string& t = args[i].text;
                const bool nul = t.find('\0') != std::string::npos;
                if (f.params[i] == ArgType::Name && nul) std::abort();
                if (f.params[i] == ArgType::Path && !t.empty() && (nul || t.front() != '/' || !usablePath(t)))
                    std::abort();
            }
        } catch (const HostError&) {
        }
    }
    try {
        decodeBase64(in);
    } catch (const HostError&) {
    }
    // Cleaning is idempotent and leaves no empty or "." element and no trailing separator.
    const std::string clean = cleanPath(in);
    if (cleanPath(clean) != clean || clean.empty()) std::abort();
    if (clean.size() > 1 && clean.back() == '/') std::abort();
    if (clean.find("//") != std::string::npos || clean.find("/./") != std::string::npos) std::abort();
    if (dirOf(clean) != cleanPath(dirOf(clean))) std::abort();
    // natLess must be a strict weak order's "less": never both ways, never reflexive.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string_view a = in.substr(0, cut), b = in.substr(cut);
    if (natLess(a, b) && natLess(b, a)) std::abort();
    if (natLess(a, a) || natLess(b, b)) std::abort();
    return 0;
}
