// Engine calls of the document subsystem (filled by its owner).
#include "api/calls.h"

namespace velumo {

std::span<const CallEntry> documentCalls() {
    return {};
}

}  // namespace velumo
