// Opening an address with the program registered for its scheme.
#pragma once

#include <cstdint>

// Logs "KLOpenURL, 32bit registry: %s\n" and hands the address to the desktop's opener.
// 0, or 4127 when it could not be handed over.
int32_t KLOpenURL(const char* address);
