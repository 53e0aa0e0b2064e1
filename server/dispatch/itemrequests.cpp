/*
 * Carries out client requests that delete, close, move, link or reorder a session's open objects
 * and items. A handler decodes 16-bit words from the request record, finds the open blocks they
 * number, lets the store services do the work and answers with a result in the reply's first word.
 * That result goes to the client; what a handler returns is the outcome of sending. Where a move
 * or link gives the client a new row, the reply goes out first and the row follows only if both
 * the work and the reply succeeded.
 */
#include "server/dispatch/itemrequests.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klprintf.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/docrequests.h"
#include "server/dispatch/drafts.h"
#include "server/gateway/homelink.h"
#include "server/dispatch/runas.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/driveret.h"
#include "server/service/itemattr.h"
#include "server/service/itemdelete.h"
#include "server/service/itemevents.h"
#include "server/service/itemscan.h"
#include "server/service/namelinks.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/objclose.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"

namespace {

// An activity and statistics event number, unrelated to request code 18, which goes to
// DoSetCurrent.
constexpr int16_t kActivityLink = 18;
constexpr int32_t kDiscardFromVersion = 1700;

// Puts the result at offset 0 and the values from offset 2, and sends only the bytes used: two
// values make 6 bytes, none makes 2. The values must fit in kQVPRecordSize.
KLErr Reply(Session* s, int32_t code, int32_t result, int words, const uint16_t* values) {
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  for (int i = 0; i < words; ++i) (void)QVPSet16(reply, 2 + 2 * i, values[i]);
  return ObjSvcSend(s, code, reply, 2 + 2 * words);
}

// Null covers both a number that is not open and an open object that is no container, so callers
// answer both with the same error.
OCB* OpenContainer(Session* s, uint16_t number) {
  OCB* b = FindOCB(s, number, nullptr);
  return b != nullptr && (TypeFlags(b->type) & tfContainer) != 0 ? b : nullptr;
}

// Requests 15 and 17: +0 a container, +2 an item index, +4 a target container.
struct ItemAndTarget {
  // Kept as the raw words received, so the reply echoes exactly what the client sent even when the
  // look-ups fail.
  uint16_t words[2];  // the reply's object number and index
  int32_t index;
  OCB* source;        // null when not an open container
  OCB* target;
};
ItemAndTarget ReadItemAndTarget(Session* s, const uint8_t* request) {
  const uint16_t number = QVPRec16(request, 0);
  // Sign-extended through int16_t: a word of 0xFFFF becomes index -1, not 65535.
  const int32_t index = static_cast<int16_t>(QVPRec16(request, 2));
  return {{number, static_cast<uint16_t>(index)}, index, OpenContainer(s, number), OpenContainer(s, QVPRec16(request, 4))};
}

// Data types of request 11 that name a part of the object rather than an item.
bool IsPartDelete(uint16_t dataType) {
  switch (dataType) {
    case 6: case 7: case 12: case 13: case 20: case 32: case 35: case 36: case 42: return true;
    default: return dataType >= kDataFirstField;
  }
}

// Call this only after the link was placed. The name is length-prefixed, so its text starts at
// name + 1; the zeroed buffer makes a missing name come out empty. The activity status is set each
// time, the log line only when that event is switched on.
void CountLink(const ItemRec& item) {
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
  SetActivityStatus(kActivityLink, text.c_str());
  const std::string id = ObjSpecText(item.location());
  if (StatsEventOn(kActivityLink))
    StatsLog(kActivityLink, "%s,%s,%s", LogSafePStr(name).c_str(),
             LogSafePStr(CurrentSession != nullptr ? CurrentSession->userName : name).c_str(), id.c_str());
}

KLErr Handle(Session* s, uint8_t* request, int32_t code) {
  // Lives until the handler has returned, so the work and its reply both run under it. The Do...
  // functions do not set it up themselves, so a direct caller must.
  RunAs as(s);
  switch (code) {
    case 11: return DoObjDelete(s, request);
    case 12: return DoObjClose(s, request);
    case 15: return DoItemMove(s, request);
    case 17: return DoItemLink(s, request);
    case 18: return DoSetCurrent(s, request);
    case 29: return DoSubscribe(s, request);
    default: return SendEmptyReply(s, code, kSrvErrUnknownRequest);
  }
}

}  // namespace

KLErr DoObjDelete(Session* s, uint8_t* request) {
  // A part of the object (a range, an attachment, a fork) goes to the data updates; any
  // other data type names the container's item to delete.
  if (IsPartDelete(QVPRec16(request, 2))) return DoObjDataChange(s, request, kQVPRecordSize, kQVPDeleteFieldData);
  return DoItemDelete(s, request, kQVPRecordSize);
}

KLErr HandleItemRequest(Session* s, uint8_t* request, int32_t code) { return Handle(s, request, code); }

KLErr DeliverItemChangesStep(Session* s, bool* sent) {
  RunAs as(s);
  return DeliverItemChanges(s, sent);
}

KLErr DoObjClose(Session* s, const uint8_t* request) {
  const uint16_t number = QVPRec16(request, 0);
  if (gStoreDebug.level >= 4) LogPrintf("Close object %d\n", static_cast<int>(static_cast<int16_t>(number)));
  bool onQueue = false;
  OCB* b = FindOCB(s, number, &onQueue);
  // No open object: the server's own windows (its log, the home link's status) close here,
  // any other number is not open (1005).
  int32_t result = b == nullptr ? CloseDeskWindow(s, static_cast<int16_t>(number)).code() : 0;
  if (b != nullptr) {
    // For a client older than 1700 the byte is ignored and the close saves.
    const bool discard = s->clientVersion >= kDiscardFromVersion && request[2] != 0;
    const ObjCloseHooks& hooks = ObjCloseGetHooks();
    // Only a saving close can be refused. The return comes before any state changes, so the object
    // stays open, current and, if it was one, a draft.
    if (!discard && hooks.checkClose != nullptr) {
      const int32_t refused = hooks.checkClose(b).code();
      if (refused != 0) return Reply(s, 12, refused, 1, &number);
    }
    if (s->currentObject == number) s->currentObject = 0;
    // A new document never saved, closed with its changes discarded, goes with its window.
    OCB* draftContainer = nullptr;
    int32_t draftIndex = -1;
    // Must run before CloseObj, since it reads the block's parent and item index. It is called for
    // a saving close too, because that takes the object off the draft list.
    const bool draft = TakeDiscardedDraft(s, b, discard, &draftContainer, &draftIndex);
    if (draft) ++draftContainer->refCount;  // held until the item is gone
    result = CloseObj(b, onQueue ? kCloseFromQueue : kCloseFromOpenList, 1, discard ? 0 : 1, 0);
    if (result == 0) CountSessionStat(s, kStatCloses);
    if (draft) {
      // A failed close leaves the item in its folder, but the hold on the container is released
      // either way.
      if (result == 0) DeleteDiscardedDraft(s, draftContainer, draftIndex);
      (void)CloseObj(draftContainer, kCloseFromNoList, 0, 0, 0);  // lets go of the hold
    }
  }
  return Reply(s, 12, result, 1, &number);
}

KLErr DoSetCurrent(Session* s, const uint8_t* request) {
  const uint16_t number = QVPRec16(request, 0);
  if (gStoreDebug.level >= 4) LogPrintf("Set ObjID %d to top priority\n", static_cast<int>(number));
  bool onQueue = false;
  OCB* b = FindOCB(s, number, &onQueue);
  if (b == nullptr) return Reply(s, 18, kSrvErrInvalidObjID, 1, &number);
  // The block is relinked on the list it was found on, queue or open list; only its place there
  // changes.
  if (onQueue) {
    UnlinkOCBQ(b);
    LinkOCBQ(b);
  } else {
    UnlinkOpenOCB(b);
    LinkOpenOCB(b);
  }
  s->currentObject = number;
  return 0;
}

KLErr DoItemMove(Session* s, const uint8_t* request) {
  const ItemAndTarget r = ReadItemAndTarget(s, request);
  // The target itself must be an open container even when the target index names a folder inside
  // it.
  if (r.source == nullptr || r.target == nullptr) return Reply(s, 15, kSrvErrInvalidObjID, 2, r.words);
  // A target index names the folder the item was dropped onto, an item of the target
  // container: the item goes into that folder, which the client need not have open.
  const auto targetIndex = static_cast<int16_t>(QVPRec16(request, QVPItemMoveRequest::kTargetIndex));
  OCB* into = nullptr;
  OCB* opened = nullptr;
  int32_t result = OpenItemTarget(s, static_cast<int16_t>(QVPRec16(request, 4)), targetIndex, &into, &opened);
  // The item dropped onto may be something other than a folder, such as a document, which cannot
  // take the item.
  if (result == 0 && (TypeFlags(into->type) & tfContainer) == 0) result = kSrvErrAccessDenied;
  int32_t added = -1;
  ItemRec placed;
  if (result == 0) {
    // After the move, into->item is read as the record of the placed item. For a folder opened
    // here that overwrites the folder's own record, so it is saved first and put back before the
    // close.
    const ItemRec own = into->item;
    result = MoveItemRec(s, r.source, r.index, into, &added);
    placed = into->item;
    if (opened != nullptr) opened->item = own;  // the folder's own record, as its close expects
  }
  if (gStoreDebug.level >= 5) {
    const DirHeader h = OFRDirHeader(*r.source->ofr);
    LogPrintf("Src counters:  Lists %d [%d], Docs %d [%d]\n", h.subCount(), h.U16(DirHeader::kSubHidden),
              h.itemCount(), h.U16(DirHeader::kItemHidden));
  }
  int32_t e = Reply(s, 15, result, 2, r.words);
  if (result == 0 && e == 0) {
    NotifyItemChange(r.source, r.index, s);
    NotifyItemChange(into, added, s);
    // Into a folder dropped onto: the session's windows on that folder list the item.
    e = opened == nullptr ? SendItem(s, into, added, placed).code()
                          : SendToListings(s, into->ofr, opened, added, placed).code();
  }
  // Reached on failure as well, and only after the listings were sent, because they still use the
  // opened block.
  CloseItemTarget(&opened);
  return e;
}

KLErr DoItemLink(Session* s, const uint8_t* request) {
  const ItemAndTarget r = ReadItemAndTarget(s, request);
  if (r.source == nullptr || r.target == nullptr) return Reply(s, 17, kSrvErrInvalidObjID, 2, r.words);
  ItemRec item;
  int32_t result = ReadItemAt(r.source, r.index, &item);
  if (result == 0 && item.type() != kObjConference) result = kSrvErrNotAConference;
  // The right is checked on the target container; the source only has to be open and hold a
  // conference at that index.
  if (result == 0 && (r.target->rights & kRightCreateItems) == 0) result = kSrvErrAccessDenied;
  int32_t added = -1;
  if (result == 0) result = PlaceItemLink(item, r.target, s->userId, QVPRec16(request, 8) != 0, true, false, &added);
  if (result == 0) CountLink(item);
  const int32_t e = Reply(s, 17, result, 2, r.words);
  // An index still at -1 means there is no new row to send, even though the link succeeded.
  if (result != 0 || e != 0 || added < 0) return e;
  return SendItem(s, r.target, added, r.target->item);
}

KLErr DoSubscribe(Session* s, const uint8_t* request) {
  const int32_t number = static_cast<int16_t>(QVPRec16(request, 0));
  const int32_t index = static_cast<int16_t>(QVPRec16(request, 2));
  if (gStoreDebug.level >= 4) LogPrintf("Subscribe ObjID=%d Index=%d\n", static_cast<int>(number), static_cast<int>(index));
  const uint8_t* user = request + 4;
  // An empty name means the session's own user. Lengths are compared before the bytes, so memcmp
  // never runs past the session's name. The match is exact: a name differing only in case counts
  // as another user and needs administrator rights.
  const bool other = user[0] != 0 && !(user[0] == s->userName[0] && std::memcmp(user + 1, s->userName + 1, user[0]) == 0);
  int32_t result = 0;
  OCB* desk = nullptr;
  bool opened = false;
  uint32_t owner = s->userId;
  if (other) {
    // Another user's desktop is the administrator's business.
    int32_t error = 0;
    result = CheckAdmin(&error) != 0 ? 0 : kSrvErrNotAdministrator;
    if (result == 0) result = OpenUserDesktop(user, &desk, &owner);
    // Set from the pointer rather than the result, so a desktop handed back is closed below even
    // if a later check fails.
    opened = desk != nullptr;
  }
  OCB* source = OpenContainer(s, static_cast<uint16_t>(number));
  if (result == 0 && source == nullptr) result = kSrvErrInvalidObjID;
  ItemRec item;
  if (result == 0) result = ReadItemAt(source, index, &item);
  if (result == 0) {
    const ObjSpec where = item.location();
    // A conference located in the session user's own directory is refused with the same error as
    // an item that is no conference.
    if (item.type() != kObjConference || IsSessionUserDir(where.volume, static_cast<uint32_t>(where.dirId))) {
      result = kSrvErrNotAConference;
    }
  }
  // Without another user's desktop, the session's already open one is used; failing that, it is
  // opened just for this request and closed again below.
  if (result == 0 && desk == nullptr) {
    desk = FindSessionOCB(s->homeObject, kObjDeskTop);
    if (desk == nullptr) {
      result = ObjOpen(s->homeObject, &desk, kAccessReadWrite, false, 0);
      opened = result == 0;
    }
  }
  int32_t added = -1;
  if (result == 0) result = PlaceItemLink(item, desk, owner, true, true, true, &added);
  if (result == 0) CountLink(item);
  // Copied before the close, after which the block must not be used.
  ItemRec placed = desk != nullptr ? desk->item : ItemRec();
  if (opened) {
    const int32_t closed = CloseObj(desk, kCloseFromNoList, 1, 1, 0);
    // A close error is reported only when all before it succeeded, so the first error is the one
    // the client sees.
    if (result == 0) result = closed;
    desk = nullptr;
  }
  const int32_t e = Reply(s, 29, result, 0, nullptr);
  // A desktop opened only for this request has been set to null by now, so the row goes out only
  // when the session already had its own desktop open.
  if (result != 0 || e != 0 || added < 0 || desk == nullptr) return e;
  if (gStoreDebug.level >= 5) LogPrintf("Sending ItemRec for Obj %d index %ld\n", static_cast<int>(desk->ref), static_cast<int32_t>(added));
  return SendItem(s, desk, added, placed);
}
