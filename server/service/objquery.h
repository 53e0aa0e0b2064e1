// Open queries of request 63: with open flag 0x0040 the request's options word asks for the
// next item of a container that meets scan options (same thread, size limit) instead of a
// named item. The settings text at +14 ("SZ" = size limit in kilobytes) is read only from
// the bytes the request carried.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;
struct ResolvedItem;

// Option bits of the options word (request 63 +8).
inline constexpr uint16_t kQueryNextUnread = 0x0040;
inline constexpr uint16_t kQuerySameThread = 0x0020;
inline constexpr uint16_t kQueryNoConfUnread = 0x0010;
inline constexpr uint16_t kQuerySizeLimit = 0x0008;

// The "SZ" value of the settings text of a request of `length` bytes; 0 when the text is
// absent, runs past the bytes received (it is cut there) or has no "SZ".
int32_t QuerySizeLimitK(const uint8_t* request, int32_t length);

// Resolves a request 63 query: the container by its client object number (1005 none), no
// scan options: the container itself; else the first item from the index (backward with
// open flag 0x0020) meeting the options. 0; 1005; 1014 for a container that is not one;
// 1017 for the next-unread option (the unread tables are not kept here); 1020 when no item
// matches; a read error.
KLErr OpenQuery63(Session* session, const uint8_t* request, int32_t length, ResolvedItem* out);
