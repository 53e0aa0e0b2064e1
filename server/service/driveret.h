// Streaming open objects to the client: one retrieval step of a session (DriveRet), run by
// the dispatcher whenever no request waits, and request 66 that stops or restarts a stream.
//
// A step works on the OCB at the head of the session's retrieval queue: a container sends up
// to gItemsPerStep + 1 item records; a document sends its next part message (or up to four
// packets of a raw part). When the object is complete the end of data goes out (clients from
// version 1675) and the OCB moves to the session's open list.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
struct Session;
class ItemRec;

// Item records a container sends per step, less one (a server setting; 1 on gateway links).
extern uint32_t gItemsPerStep;

// Work a session carries on while its client waits (the model job): run when the retrieval
// queue has nothing to send. True when it did some, so the session is not idle.
using RetrievalIdleStep = bool (*)(Session* session);
void SetRetrievalIdleStep(RetrievalIdleStep step);
// Looks at each piece of a document's form data before it is sent (`length` bytes from
// `offset` of the form part): a filter may blank what the session may not see. Null: none.
using FormDataFilter = void (*)(Session* session, OCB* block, uint32_t offset, uint8_t* data, uint32_t length);
void SetFormDataFilter(FormDataFilter filter);
// The body of a generated sync document (DirSync, SiteSync) is made as it is read: one
// packet a step, *done with its last. Null: such a body is read as stored.
using SyncBodyStep = KLErr (*)(Session* session, OCB* block, bool* done);
void SetSyncBodyStep(SyncBodyStep step);

// A document renamed since its client had it (the block's name-changed flags) sends its new
// names in its envelope's place: this installs the store's sender of them (object data of
// field 8000 or 8010, the text as a typed value).
void InstallNameUpdateSender();

// One retrieval step. *idle is set when the queue is empty or its head waits. 0, or the
// error that ended the head's stream (the OCB has then moved to the open list).
KLErr DriveRet(Session* session, bool* idle);

// One item record message of a container (data type 1, index = the item's index; the layout
// is ItemLayout of retrieval.h). Items
// marked purged, and deleted ones unless the stream asks for them, are not sent (0).
// 0 or the send's error.
KLErr SendItem(Session* session, OCB* container, int32_t index, const ItemRec& item);

// A gateway peer's item starts with its item record (data type 27, QVPItemInfoData): where it
// started, its dates and its name, which the peer's import reads. The OCB's item as opened
// from its container. 0 or the send's error.
KLErr SendItemInfo(Session* session, OCB* block);
// Whether the session's client is a peer server's gateway client.
bool IsGatewayPeerSession(const Session* session);

// Up to four packets of the raw part the OCB is on. *done when the part is complete.
// 0; the read's or the send's error.
KLErr ReadObjData(Session* session, OCB* block, bool* done);

// Ends an OCB's stream: the end of data for clients from version 1675 (or when `sendEnd`),
// the running bit cleared, data type 0, and the OCB moved to the open list. The send's result.
KLErr FinishRetrieval(Session* session, OCB* block, bool sendEnd);

// Request 66: operation 0 stops a stream, 1 restarts it from a start point. Answers reply 66
// with the result (1005 for an unknown object number, 1017 for another operation); returns
// the send result.
KLErr DoObjRetrieve(Session* session, const uint8_t* request, int32_t requestLength);

