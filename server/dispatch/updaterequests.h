// The requests that change an open object's data (9 update, 10 insert) and an item's expiry
// (20). The part deletes of request 11 come here through the item requests' DoObjDelete.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;

// Requests 9, 10 (a block of a file being uploaded, or data inserted) and 20. The send result.
KLErr HandleDataChangeRequest(Session* session, uint8_t* request, int32_t code);
