// Engine calls of the page subsystem (filled by its owner).
#include "api/calls.h"

namespace velumo {

std::span<const CallEntry> pageCalls() {
    return {};
}

}  // namespace velumo
