// The object requests a logged-in client makes to read the post office: opens (7 and 63) and of
// an item's history (57), retrieval control (66), and the streaming of open objects in the dispatcher's idle step.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;

// Requests 7 and 63: opens an object for the session (DoObjOpen). The send result.
KLErr HandleOpenRequest(Session* session, uint8_t* request, int32_t code);
// Request 66: starts or stops the retrieval of an open object (DoObjRetrieve). The send result.
KLErr HandleRetrieveRequest(Session* session, uint8_t* request, int32_t code);
// Request 57: opens an item's history (DoOpenHistory). The send result.
KLErr HandleOpenHistoryRequest(Session* session, uint8_t* request, int32_t code);
// The streaming of open objects (DriveRet), part of the logged-in idle step: leaves the
// session's `idle` set when there was nothing to send. The send result.
KLErr StreamOpenObjectsStep(Session* session);
// Closes the objects a session still has open; call before its record is reset for the next
// connection.
void CloseObjectsOfSession(Session* session);
