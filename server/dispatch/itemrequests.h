// The item requests of a logged-in client: item deletes (11; part deletes go on to the data
// updates), close (12), move (15), link (17), set current (18) and subscribe (29).
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;

// Requests 11, 12, 15, 17, 18 and 29 by code. The send result.
KLErr HandleItemRequest(Session* session, uint8_t* request, int32_t code);
// The item changes of other sessions, sent as the first part of the logged-in idle step
// (before the streaming of open objects); *sent tells whether anything went out. The send
// result.
KLErr DeliverItemChangesStep(Session* session, bool* sent);

// Request 11 (+0 object, +2 data type, +4 index): data types 6, 7, 12, 13, 20, 32, 35, 36, 42
// and form fields (1000 on) delete a part of the object through the data updates; any other
// deletes item `index` of the container. Answers 11 itself; the send result.
KLErr DoObjDelete(Session* session, uint8_t* request);

// Request 12 (+0 object, +2 u8 discard changes, honoured from client version 1700): closes
// the object, saving its changes unless discarded. Answers 12 with the result and the object
// number (1005 for an object not open). Returns only the send result.
KLErr DoObjClose(Session* session, const uint8_t* request);
// Request 18 (+0 object): the object streams first and becomes the current object. Nothing
// is answered on success; 18 with 1005 for an object not open.
KLErr DoSetCurrent(Session* session, const uint8_t* request);
// Request 15 (+0 source, +2 index, +4 target, +6 target index, -1: send the new item).
// Answers 15 with the result, the source object and the index.
KLErr DoItemMove(Session* session, const uint8_t* request);
// Request 17 (+0 container, +2 index, +4 target container): links a conference item into
// the target. Answers 17 with the result (1032 not a conference), the object and the index,
// then sends the new item.
KLErr DoItemLink(Session* session, const uint8_t* request);
// Request 29 (+0 container, +2 index, +4 user id, length-prefixed; empty: the session's
// user): links a conference into the user's desktop. Answers 29 with the result (1032 not a
// conference or one in the user's own folder; 1029 another user's desktop without being an
// administrator; 1003 no such user), then sends the new item when the desktop is the
// session's own and open.
KLErr DoSubscribe(Session* session, const uint8_t* request);
