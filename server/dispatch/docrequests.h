// The requests that make documents and hand them on: create (13), copy (16), item
// information (19), forward (24), reply (25) and send, unsend and re-queue (26).
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

// Request 26 flag bits.
inline constexpr uint16_t kSendUnsend = 0x0001;
inline constexpr uint16_t kSendDelayRelative = 0x0002;
inline constexpr uint16_t kSendDelayAbsolute = 0x0004;
inline constexpr uint16_t kSendRequeue = 0x0008;

// History actions recorded on the source of a reply or forward, and of an unsend.
inline constexpr uint8_t kHistoryReply = 4;
inline constexpr uint8_t kHistoryForward = 5;
inline constexpr uint8_t kHistoryUnsend = 12;

struct Session;
struct OCB;

// The container a copy or move names: the open object `target`, or, with `index` other than
// -1, the object of its item at that index (a folder dropped onto), opened here: *opened then
// holds it for CloseItemTarget. 0, 1005 when `target` is not open, or the item's look-up or
// open error.
KLErr OpenItemTarget(Session* session, int16_t target, int16_t index, OCB** out, OCB** opened);
void CloseItemTarget(OCB** opened);
// Requests 13, 16, 19, 24, 25 and 26 by code. The send result.
KLErr HandleDocRequest(Session* session, uint8_t* request, int32_t code);
// Writes the sent marks the disk refused (kept in the queue's journal, so they outlive a
// restart): set on the items of sends that went out, cleared on those of unsends that took
// their message back. Each is dropped once written, or once its item is gone; the others
// wait for the next call.
// deskserver's minute tasks call it.
void WriteOwedSentMarks();

// What request 13 of type 21 (a new directory entry) does: opens an empty configuration
// form of the entry kind that form id `formId` asks for (107 a route, 108 a remote name,
// others a user) on the client, answering the request itself with open reply 7 and
// `clientRef`; closing the form makes the entry. *answered once that reply went out (the
// result is then the send's); otherwise the result answers the request. Installed by the
// administration's request handlers (ProvideUserRequests, deskserver's start); without it
// the request is answered 1017.
typedef KLErr (*NewEntryFormOpener)(Session* session, int16_t formId, uint16_t clientRef, bool* answered);
void SetNewEntryFormOpener(NewEntryFormOpener opener);
