// The object requests a logged-in client makes to read the post office: opens (7 and 63),
// retrieval control (66), and the streaming of open objects as the dispatcher's idle step.
#pragma once

// Registers the handlers with the dispatcher (call once at start, after ResetRequestHandlers).
void RegisterObjectRequests();

struct Session;
// Closes the objects a session still has open; call before its record is reset for the next
// connection.
void CloseObjectsOfSession(Session* session);
