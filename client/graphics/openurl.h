// Opening an address with the program registered for its scheme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Logs "KLOpenURL, 32bit registry: %s\n" (the address without its password) and hands the
// address to the desktop's opener.
// 0, or 4127 when it could not be handed over.
int32_t KLOpenURL(const char* address);

// The address without the password of its "user:password@" part (any scheme); the rest is
// kept as it stands. What the client keeps, shows or logs of an address never holds a
// password.
std::string URLWithoutPassword(std::string_view url);
