// The one way an address from outside (a URL item, a server's instruction, a typed
// address) leaves the client: to the desktop's opener, for the schemes a browser or mailer
// takes, after the user agrees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/graphics/openurl.h"  // URLWithoutPassword

inline constexpr int32_t kErrURLRefused = 4050;

// Hands `address` to the desktop's opener when its scheme is http, https or mailto (or qvp
// with `qvpToo`), it holds no control character and the user agrees: 0, 4050 for another
// scheme or an address over 1023 bytes, 4109 when the user declines, or the opener's code.
int32_t OpenURLAfterAsking(std::string_view address, bool qvpToo);
