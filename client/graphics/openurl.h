// Opening an address with the program registered for its scheme: the one way an address
// (a link in a text, a URL item or button, a server's instruction, a typed address) leaves
// the client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The longest address handed on.
inline constexpr int32_t kURLOpenMax = 1023;
// An address refused: another scheme, a control character or over kURLOpenMax bytes.
inline constexpr int32_t kErrURLRefused = 4050;

// Whether `address` may be handed to the desktop's opener: its scheme is http, https, ftp
// or mailto (or qvp with `qvpToo`), it holds no control character and is at most kURLOpenMax
// bytes long.
bool URLMayLeave(std::string_view address, bool qvpToo);

// Hands `address` to the desktop's opener when URLMayLeave allows it (qvp included) and the
// user agrees; logs "KLOpenURL, 32bit registry: %s\n" (the address without its password).
// 0, 4050 refused, 4109 when the user declines, or 4127 when it could not be handed over.
int32_t KLOpenURL(const char* address);

// The same with qvp addresses allowed only with `qvpToo` (a typed qvp address is the
// client's own business, never the desktop's).
int32_t OpenURLAfterAsking(std::string_view address, bool qvpToo);

// The address without the password of its "user:password@" part (any scheme); the rest is
// kept as it stands. What the client keeps, shows or logs of an address never holds a
// password.
std::string URLWithoutPassword(std::string_view url);
