// Opening the address a URL button holds. Addresses come from templates, and templates come
// from the server too, so only web, mail and the system's own addresses open at once: any
// other scheme is shown to the user, who decides; what is no URL (a file or a path) never
// opens.
#pragma once

#include <cstdint>

enum class UrlOpenKind { kOpen, kAsk, kRefuse };

// http, https, mailto and qvp open; other schemes ask; anything else is refused.
UrlOpenKind ClassifyButtonUrl(const char* text, int32_t length);

// Opens 1-255 bytes of address text by its kind: 0 when handed to the opener, -1 when there
// was nothing to open (empty, too long, refused, or the user said no), or the opener's error.
int32_t OpenButtonUrl(const char* text, int32_t length);
