// Opening the address a URL button holds. Addresses come from templates, and templates come
// from the server too: the address goes through the client's one check of what may leave
// (client/graphics/openurl.h), web, mail and the system's own addresses after the user
// agreed, nothing else.
#pragma once

#include <cstdint>

// Opens 1-255 bytes of address text: 0 when handed to the opener, -1 when there was nothing
// to open (empty, too long, refused, or the user said no), or the opener's error.
int32_t OpenButtonUrl(const char* text, int32_t length);
