// The requests that search the directory and address messages: 41 directory search (a user
// list streamed to the client), 30 and 59 name check (one name written into a message, or a
// name-match list) and 34 selecting a name of a match list into the message it addresses.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;

// The directory search flags of request 41 for a search kind and the filter bits.
uint32_t DirSearchFlags(uint16_t kind, uint16_t filter, bool groupLimit);

// Request 41 (DoDirSearch), 30 and 59 (DoNameCheck), 34 (DoSelectItem). The send result.
KLErr HandleDirSearchRequest(Session* session, uint8_t* request, int32_t code);
KLErr HandleNameCheckRequest(Session* session, uint8_t* request, int32_t code);
KLErr HandleSelectItemRequest(Session* session, uint8_t* request, int32_t code);
