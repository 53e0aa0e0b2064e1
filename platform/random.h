// Random bytes from the system's generator, for what an attacker must not guess (challenges).
#pragma once

#include <cstddef>

namespace vell::platform {

// Fills `out` with `length` random bytes. False (out zeroed) when the system cannot give them.
bool SecureRandomBytes(void* out, size_t length);

}  // namespace vell::platform
