// The item requests of a logged-in client: item deletes (11; part deletes go on to the data
// updates), close (12), move (15), link (17), set current (18) and subscribe (29).
#pragma once

#include <cstdint>

struct Session;

// Registers the handlers with the dispatcher. Call after RegisterObjectRequests and
// RegisterUpdateRequests: request 11 is answered here and hands its part deletes to the data
// updates, and the idle step sends the item changes of other sessions before it streams.
void RegisterItemRequests();

// Request 12 (+0 object, +2 u8 discard changes, honoured from client version 1700): closes
// the object, saving its changes unless discarded. Answers 12 with the result and the object
// number (1005 for an object not open). Returns only the send result.
int32_t DoObjClose(Session* session, const uint8_t* request);
// Request 18 (+0 object): the object streams first and becomes the current object. Nothing
// is answered on success; 18 with 1005 for an object not open.
int32_t DoSetCurrent(Session* session, const uint8_t* request);
// Request 15 (+0 source, +2 index, +4 target, +6 target index, -1: send the new item).
// Answers 15 with the result, the source object and the index.
int32_t DoItemMove(Session* session, const uint8_t* request);
// Request 17 (+0 container, +2 index, +4 target container): links a conference item into
// the target. Answers 17 with the result (1032 not a conference), the object and the index,
// then sends the new item.
int32_t DoItemLink(Session* session, const uint8_t* request);
// Request 29 (+0 container, +2 index, +4 user id, length-prefixed; empty: the session's
// user): links a conference into the user's desktop. Answers 29 with the result (1032 not a
// conference or one in the user's own folder; 1029 another user's desktop without being an
// administrator; 1003 no such user), then sends the new item when the desktop is the
// session's own and open.
int32_t DoSubscribe(Session* session, const uint8_t* request);
