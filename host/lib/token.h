// The per-run access token and its constant-time comparison.
#pragma once

#include <string>
#include <string_view>

namespace velumo {

// 16 bytes from the system's cryptographic source as 32 lower-case hex digits; throws when none is available.
std::string makeToken();

// Equality whose running time does not depend on where the texts differ.
bool tokenEquals(std::string_view a, std::string_view b);

}  // namespace velumo
