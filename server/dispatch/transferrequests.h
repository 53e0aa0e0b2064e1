// The file-transfer requests: 21 upload, 22 download and 27 attachment upload (the user
// requests 33, 64 and 65 are server/admin/userrequests.h). The data blocks of an upload
// (request 10 on the file) reach the transfer service through the update requests' handler.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;

// Requests 21, 22 and 27 by code. The send result.
KLErr HandleTransferRequest(Session* session, uint8_t* request, int32_t code);
