// Opening post-office objects for a client (requests 7 and 63) and the lookups of the
// session's open objects that the object requests share.
//
// An open gives the object the session's next client object number, answers with the open
// record (reply 7, or the request's own code for 63) and queues the object for retrieval;
// its contents then stream from DriveRet (driveret.h) while no request waits.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/session/sessevents.h"  // CloseSessionObjects

struct OCB;
struct Session;

// The container file "ENInfo" of the folder (volume, directory id), opened as `type` (a
// desktop, a mailbox conference).
ObjectId FolderInfoId(int16_t volume, uint32_t dirId, uint16_t type);

// Makes the desktop ("ENInfo", type DeskTop) in the user's folder the session's home object:
// the object that container number 0 of an open names.
void SetSessionHome(Session* session, int16_t volume, uint32_t dirId);

// Opens the mailbox the session's profile names as the session's mailbox block (client
// object number 2, on the open list, `mailbox`), and clears the unread bits of the slots it
// no longer uses. 0 also without a profile or a mailbox folder; else the open's or the
// rights' code, logged "User mailbox cannot be opened" (the session then has no mailbox).
inline constexpr uint32_t kMailboxObjectNumber = 2;
KLErr OpenSessionMailbox(Session* session);


// The session's OCB with that client object number: the open list first, then the
// retrieval queue; null when none. *onQueue (may be null) says where it was found.
OCB* FindOCB(Session* session, uint32_t objectNumber, bool* onQueue);

// What an item number of an open container names.
struct ResolvedItem {
  ObjectId id{};
  OCB* container = nullptr;  // the container it was read from; null for the home object
  int32_t index = -1;
  ItemRec item;
  // The object is attachment `index` of the document `container`: it has no item there and
  // no unread mark to clear.
  bool attachment = false;
};
// Item number `index` of the open container `objectNumber`; number 0 is the session's home
// object with no container. For an object that is not a container, or for index -1, the
// object itself through its parent. 0; 1005 no such open object, no parent, or no such
// item; 1014 for types that take no item index; 1081 for an item marked deleted or purged
// (out->item still filled); the read's error. Outputs are cleared on other failures.
KLErr ResolveItem(Session* session, int32_t objectNumber, int32_t index, ResolvedItem* out);

// The object a selector of request 7 names: 4 the "Resume" document of the current object
// (a folder), 5 item `index` of the post office's root folder ("ENInfo", "Welcome",
// "General"), 6 the user's "UserPref" form, 9 the user's "Search" form (privilege bit 15).
// *create when the object is made if missing (a form with form id *formId).
// 0; 1015 no current object; 1014 a current object that is not a folder; 1030 without the
// privilege; 1017 for the selectors not served; the root folder lookup's code.
// Selector 1 is the user's special item of kind `index` (FindUserItem); with `desktop` given
// the desktop it was found in is handed over open (*desktop, *ownsDesktop: the caller lets go
// of it with CloseFoundContainer), so that the item's rights come through it.
KLErr WellKnownObject(Session* session, int16_t selector, int16_t index, ObjectId* out, bool* create,
                        int16_t* formId, OCB** desktop = nullptr, bool* ownsDesktop = nullptr);

// Sends an open answer: `open` is the 36-byte open record (its result filled in by the
// caller); codes 63 and 68 wrap it with the item index and the container's number, any other
// code sends it alone. The send result.
KLErr SendOpenAnswer(Session* session, int32_t code, const uint8_t* open, int32_t index, int32_t container);

// Ends an open the server builds itself (a history, a permission list): sends the open
// record as reply 7; when that fails, closes the object and answers the send's code. Else
// the object goes on the retrieval queue, becomes the session's current object and its name
// the session's activity `activity`. *name and *where (either may be null) receive the log
// name of the object and the text of its location `id`, for the caller's statistics line.
KLErr FinishServerOpen(Session* session, OCB* block, uint8_t* open, int16_t activity, const ObjectId& id,
                         std::string* name, std::string* where);

// Requests 7 and 63 (`code`): opens the object, answers and queues it. Returns only the
// send result of the answer; an open failure is answered with its code.
KLErr DoObjOpen(Session* session, const uint8_t* request, int32_t requestLength, int32_t code);

// Hands an object the server opened for the session (a new reply or forward) to its client:
// the session's next client object number (returned) and the retrieval queue. Its contents
// wait until the client opens it (request 7 or 63 of its item, answered by a whole open
// reply rather than "already open"), so the client has a window to take them.
uint32_t AdoptOpenedObject(Session* session, OCB* block);

// The object type a client of `clientVersion` is told for an object of `type`.
uint8_t ReportedObjType(uint32_t type, int32_t clientVersion, bool ownDirectory);
// A container's view flags word as a client of that version is told it.
uint16_t ReportedViewFlags(uint16_t flags, int32_t clientVersion);
// Sets the OCB's listing order from order flags (the open flags of request 63 or the order
// flags of request 66); see the rule in the source.
void SetListingOrder(Session* session, OCB* block, uint16_t orderFlags);
