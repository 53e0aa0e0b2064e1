// A client's request to open the permission list of a conference (request 55): the
// conference is opened once more as its permission list (an ACL block) with the list's
// settings form, and streamed to the client.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct Session;

// Request 55: +0 the container's client object number, +2 the item's index (-1: the object
// itself), +4 the client reference. Answers reply 7 (type 11, the new client object number,
// the client reference, the list's entry count, the conference's flags and expiry, the
// settings form's id, the rights, the code page) with result 0, or 1084 when another session
// edits the list (this one may only read it); 62 when the session has the list open already;
// errors as reply 55 with the code: 1014 for an item that is no conference, 1030 without the
// right to view permissions, the resolution's and the open's codes. Returns the send's result.
KLErr DoOpenPermissions(Session* session, const uint8_t* request);

// Registers the handler of request 55 with the dispatcher, and the permission list's button
// that opens the configuration form of its folder's directory entry.
void ProvidePermissionRequests();
