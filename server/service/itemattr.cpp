#include "server/service/itemattr.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/userprofile.h"

namespace {

bool ShowsContainer(const SessionRec* s, const OFR* record) {
  for (const OCB* list : {s->openList, s->retrievalQueue}) {
    for (const OCB* b = list; b != nullptr; b = b->next) {
      if (b->ofr == record) return true;
    }
  }
  return false;
}

void SetFlag(ItemRec* item, uint16_t bit, bool on) {
  const uint16_t flags = item->flags();
  item->SetU16(ItemRec::kFlags, static_cast<uint16_t>(on ? flags | bit : flags & ~bit));
}

// Marks the item read or unread in the user's flags of the conference `where`. 0; 1019 when
// the profile's lock cannot be had, 1025 when no entry can be made, 1007 for a bad slot.
int32_t ReadMark(UserProfileRef* profile, const ObjectId& where, const ItemRec& item, bool unread) {
  const auto dirId = static_cast<uint32_t>(where.dirId);
  if (!unread) return MarkItemRead(profile, where.volume, dirId, item.uid(), item.flagSlot(), nullptr);
  const int32_t e = MarkUnread(profile, where.volume, dirId, item.flagSlot());
  return e == kSrvErrNotFound ? 0 : e;  // without an entry every item reads as unread
}

}  // namespace

KLErr SetItemLocation(int32_t index, const uint8_t* record, int32_t length, OCB* container, int32_t mode,
                        int32_t field, bool notify) {
  if (container == nullptr || container->ofr == nullptr) return kSrvErrInvalidObjID;
  if ((TypeFlags(container->type) & tfContainer) == 0) return kSrvErrUnknownObjType;
  if (length < QVPUpdateRequest::kItemSize) return kSrvErrOutsideFile;
  if (mode == kItemAttrByField && field != 2 && field != 15 && field != 16) return kSrvErrNotImplemented;
  int32_t offset = 0;
  ItemRec item;
  int32_t e = GetItemRec(container->ofr, index, &offset, &item);
  if (e != 0) return e;
  const uint32_t owner = (item.flags() & kItemOwnerInvalid) != 0 ? 0 : item.U32(ItemRec::kOwnerId);
  const SessionRec* s = CurrentSession;
  bool allowed = true;
  if (mode == kItemAttrByField && field == 16) {
    allowed = (container->rights & kRightApproveItems) != 0;
  } else if (s == nullptr || owner != s->userId) {
    allowed = (container->rights & kRightEditItems) != 0;
  }
  if (!allowed) {
    if (HoldsLock(container->ofr)) UnlockObj(container->ofr);
    return kSrvErrAccessDenied;
  }
  if (mode != kItemAttrByField) {
    item.SetU32(ItemRec::kExpiry, QVPRec32(record, QVPUpdateRequest::kExpiry));
  } else if (field == 15 || field == 16) {
    const bool on = (QVPRec16(record, QVPUpdateRequest::kFlagValue) & 1) != 0;
    SetFlag(&item, field == 15 ? kItemUnread : kItemNotNextUnread, on);
  } else {
    SetFlag(&item, kItemState1, (QVPRec16(record, QVPUpdateRequest::kFlagBits) & kItemState1) != 0);
    item.SetU16(ItemRec::kIconId, QVPRec16(record, QVPUpdateRequest::kIconId));
    if ((container->rights & kRightSaveWindowAndView) != 0) {
      item.SetU32(ItemRec::kIconPos, QVPRec32(record, QVPUpdateRequest::kIconPos));
    }
  }
  e = PutItemRec(container->ofr, offset, item);
  if (e != 0) return e;
  container->item = item;
  if (mode == kItemAttrByField && field == 15 && container->type == kObjConference && s != nullptr &&
      s->profile != nullptr) {
    // A conference lists its items read or unread from each user's own unread flags.
    const bool unread = (item.flags() & kItemUnread) != 0;
    if (!unread) KeepUnreadBelowMark(s->profile, container, item.uid());
    e = ReadMark(s->profile, container->ofr->id, item, unread);
    if (e != 0) return e;
  }
  if (notify || (mode == kItemAttrByField && field == 16)) NotifyItemChange(container, index, nullptr);
  return 0;
}

void NotifyItemChange(OCB* container, int32_t index, const Session* skip) {
  uint8_t payload[kSessionEventPayload] = {};
  const uint32_t n = static_cast<uint32_t>(index);
  std::memcpy(payload, &n, sizeof n);
  std::memcpy(payload + 8, &container->ofr->id, sizeof(ObjectId));
  static_assert(8 + sizeof(ObjectId) + kItemRecMax <= kSessionEventPayload);
  std::memcpy(payload + 8 + sizeof(ObjectId), container->item.bytes(), kItemRecMax);
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr || s == skip || !ShowsContainer(s, container->ofr)) continue;
    (void)PostSessionEvent(s, kEventItemChanged, payload);
  }
}

KLErr DoItemExpiry(Session* s, const uint8_t* request, int32_t requestLength) {
  int32_t result = kSrvErrInvalidObjID;
  if (requestLength >= QVPUpdateRequest::kItemSize) {
    OCB* container = FindOCB(s, static_cast<int16_t>(QVPRec16(request, 0)), nullptr);
    const int32_t index = static_cast<int16_t>(QVPRec16(request, 2));
    if (container != nullptr) result = SetItemLocation(index, request, requestLength, container, 0, 0, false);
  }
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  return ObjSvcSend(s, 20, reply, 2);
}
