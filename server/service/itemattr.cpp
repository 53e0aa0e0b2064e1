#include "server/service/itemattr.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klstartup.h"
#include "runtime/klprintf.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/itemscan.h"
#include "server/service/namelinks.h"
#include "server/service/objupdate.h"
#include "server/session/formfields.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/itemflags.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/items/itemrec.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/service/contforms.h"
#include "server/store/access/rights.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/userprofile.h"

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
KLErr ReadMark(UserProfileRef* profile, const ObjectId& where, const ItemRec& item, bool unread) {
  const auto dirId = static_cast<uint32_t>(where.dirId);
  if (!unread) return MarkItemRead(profile, where.volume, dirId, item.uid(), item.flagSlot(), nullptr);
  const int32_t e = MarkUnread(profile, where.volume, dirId, item.flagSlot());
  return e == kSrvErrNotFound ? 0 : e;  // without an entry every item reads as unread
}

}  // namespace

namespace {

constexpr int16_t kActivityApprove = 27;     // field 16: an item approved or withdrawn
constexpr int16_t kActivityItemChange = 28;  // field 1 from the Info form
constexpr uint32_t kItemField8020 = 176;     // the item word field 8020 sets

// Whether the running session is an administrator's.
bool AdministratorSession() {
  int32_t error = 0;
  return CheckAdmin(&error) != 0;
}

// A length-prefixed text of the record at `at`, cut to `maximum` characters and to the
// record's end; false when its length byte lies past the record.
bool RecordText(const uint8_t* record, int32_t length, int32_t at, size_t maximum, unsigned char* out) {
  if (at >= length) return false;
  const size_t room = static_cast<size_t>(length - at - 1);
  const size_t n = std::min<size_t>({record[at], maximum, room});
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, record + at + 1, n);
  return true;
}

// A field SetItemLocation has no row for: only items of a container whose word names a
// document type (a calendar) take it, when the calendar accepts the field. Without the right
// to edit items (as the item's rights give it) the field goes into the item's own forms area;
// with it the item's object itself is updated.
KLErr SetItemOtherField(int32_t index, const uint8_t* record, int32_t length, OCB* container, uint16_t field) {
  using R = QVPUpdateRequest;
  if (!IsDocObjType(container->dirWord)) return kSrvErrNotImplemented;
  uint32_t size = 0;
  int32_t e = UpdateFieldValue(record, length, &size);
  if (e != 0) return e;
  if (CalendarFieldCheck(container, field, record + R::kCount, size) != 0) return kSrvErrNotImplemented;
  e = CheckFieldWrite(container, field, TypedValueWireType(record + R::kCount));
  if (e != 0) return e;
  OFR* r = container->ofr;
  if (WaitLock(r) == 0) return kSrvErrAccessConflict;
  auto release = [r](int32_t code) {
    if (HoldsLock(r)) UnlockObj(r);
    return code;
  };
  int32_t offset = 0;
  ItemRec item;
  e = GetItemRec(r, index, &offset, &item);
  if (e != 0) return release(e);
  const uint32_t owner = (item.flags() & kItemOwnerInvalid) != 0 ? 0 : item.U32(ItemRec::kOwnerId);
  const SessionRec* s = CurrentSession;
  if ((s == nullptr || owner != s->userId) && (container->rights & kRightEditItems) == 0) {
    return release(kSrvErrAccessDenied);
  }
  uint32_t rights = container->rights;
  uint16_t ocbFlags = 0;
  int32_t error = 0;
  AdjustRights(CheckAdmin(&error), item.type(), item.flags(), &rights, &ocbFlags);
  if ((rights & kRightEditItems) != 0) {
    (void)release(0);
    e = UpdateItemObject(container, index, item, record, length);
    if (e == 0) NotifyItemChange(container, index, nullptr);
    return e;
  }
  e = PutItemFormField(&item, OFRDirHeader(*r).itemExtra(), false, field, QVPRec16(record, R::kSubIndex), size,
                       record + R::kCount);
  if (e == 0) e = PutItemRec(r, offset, item);
  if (e != 0) return release(e);
  (void)release(0);
  container->item = item;
  NotifyItemChange(container, index, nullptr);
  return 0;
}

}  // namespace

KLErr UpdateItemObject(OCB* container, int32_t index, const ItemRec& item, const uint8_t* record, int32_t length) {
  using R = QVPUpdateRequest;
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  b->session = container->session;
  SetParentOCB(b, container);
  b->itemIndex = index;
  b->item = item;
  b->rights = container->rights;
  // The field's index travels at +8 of an item record; the object's own record has it at +4.
  std::vector<uint8_t> update(record, record + length);
  if (length >= R::kSubIndex + 2) (void)QVPSet16(update.data(), R::kIndex, QVPRec16(record, R::kSubIndex));
  e = UpdateObjData(update.data(), length, b);
  if (e == 0 && b->ofr != nullptr) b->ofr->dataDirty = 1;
  const int32_t closed = ObjClose(b, kCloseFromNoList);
  return e != 0 ? e : closed;
}

std::string ObjSpecText(const ObjSpec& where) {
  return KLStringPrintf("(%d,%ld,%s)", where.volume, static_cast<int32_t>(where.dirId), LogSafePStr(where.name).c_str());
}

KLErr SetItemLocation(int32_t index, const uint8_t* record, int32_t length, OCB* container, int32_t mode,
                        int32_t field, bool notify, const unsigned char* subject, const unsigned char* newName) {
  using R = QVPUpdateRequest;
  if (container == nullptr || container->ofr == nullptr) return kSrvErrInvalidObjID;
  if ((TypeFlags(container->type) & tfContainer) == 0) return kSrvErrUnknownObjType;
  if (length < R::kItemSize) return kSrvErrOutsideFile;
  const bool byField = mode == kItemAttrByField;
  if (byField && field != 1 && field != 2 && field != 9 && field != 15 && field != 16 && field != kFieldRename &&
      field != 8020) {
    return SetItemOtherField(index, record, length, container, static_cast<uint16_t>(field));
  }
  // What the record brings beyond its fixed words: the texts of fields 1, 9 and 8010 and the
  // number of field 8020, all read before anything is changed.
  unsigned char recordSubject[ItemRec::kSubjectField] = {};
  unsigned char recordName[ItemRec::kNameField] = {};
  const unsigned char* newSubject = nullptr;
  const unsigned char* rename = nullptr;
  uint32_t word8020 = 0;
  if (byField && field == 1) {
    if (subject == nullptr || !notify) {
      if (!RecordText(record, length, R::kItemSubject, ItemRec::kSubjectField - 1, recordSubject)) return kSrvErrOutsideFile;
      subject = recordSubject;
    }
    if (newName == nullptr || !notify) {
      if (!RecordText(record, length, R::kItemName, ItemRec::kNameField - 1, recordName)) return kSrvErrOutsideFile;
      newName = recordName;
    }
    newSubject = subject;
    rename = newName[0] != 0 ? newName : nullptr;
  } else if (byField && field == 9) {
    if (!RecordText(record, length, R::kText, ItemRec::kSubjectField - 1, recordSubject)) return kSrvErrOutsideFile;
    newSubject = recordSubject;
  } else if (byField && field == kFieldRename) {
    if (length <= kRenameNameAt || record[kRenameNameAt] > length - kRenameNameAt - 1) return kSrvErrOutsideFile;
    if (record[kRenameNameAt] >= ItemRec::kNameField) return kSrvErrAccessDenied;
    (void)RecordText(record, length, kRenameNameAt, ItemRec::kNameField - 1, recordName);
    rename = recordName;
  } else if (byField && field == 8020) {
    uint32_t size = 0;
    const int32_t e = UpdateFieldValue(record, length, &size);
    if (e != 0) return e;
    bool error = false;
    word8020 = static_cast<uint32_t>(FieldToLong(record + R::kCount, size, INT32_MIN, INT32_MAX, &error));
    if (error) return 0;  // a value that is no number changes nothing
  }

  OFR* r = container->ofr;
  if (WaitLock(r) == 0) return kSrvErrAccessConflict;
  auto release = [r](int32_t code) {
    if (HoldsLock(r)) UnlockObj(r);
    return code;
  };
  int32_t offset = 0;
  ItemRec item;
  int32_t e = GetItemRec(r, index, &offset, &item);
  if (e != 0) return release(e);
  const uint32_t owner = (item.flags() & kItemOwnerInvalid) != 0 ? 0 : item.U32(ItemRec::kOwnerId);
  const SessionRec* s = CurrentSession;
  bool allowed = true;
  if (byField && field == 16) {
    allowed = (container->rights & kRightApproveItems) != 0;
  } else if (s == nullptr || owner != s->userId) {
    allowed = (container->rights & kRightEditItems) != 0;
  }
  if (!allowed) return release(kSrvErrAccessDenied);
  const bool wasLocked = (item.flags() & kItemLocked) != 0;
  const uint16_t recordFlags = QVPRec16(record, R::kFlagBits);
  if (!byField) {
    item.SetU32(ItemRec::kExpiry, QVPRec32(record, R::kExpiry));
  } else if (field == 15 || field == 16) {
    const bool on = (QVPRec16(record, R::kFlagValue) & 1) != 0;
    SetFlag(&item, field == 15 ? kItemUnread : kItemNotNextUnread, on);
  } else if (field == 1 || field == 2) {
    SetFlag(&item, kItemState1, (recordFlags & kItemState1) != 0);
    item.SetU16(ItemRec::kIconId, QVPRec16(record, R::kIconId));
    if (field == 1 && notify) {
      // The whole change the Info form makes.
      if ((TypeFlags(item.type()) & tfDiskBilled) != 0) item.SetU32(ItemRec::kExpiry, QVPRec32(record, R::kExpiry));
      if ((TypeFlags(item.type()) & tfContainer) != 0) item.SetU32(ItemRec::kThreadUid, record[R::kFlagValue + 1]);
      if (AdministratorSession() || (container->type == kObjConference && (container->rights & kRightCreateItems) != 0)) {
        SetFlag(&item, kItemLocked, (recordFlags & kItemLocked) != 0);
        SetFlag(&item, kItemNew, (recordFlags & kItemNew) != 0);
      }
      // The read and sent marks the form shows are kept as the user left them (only items
      // composed here carry the sent mark).
      SetFlag(&item, kItemUnread, (recordFlags & kItemUnread) != 0);
      if ((item.flags() & kItemOutgoing) != 0) SetFlag(&item, kItemSent, (recordFlags & kItemSent) != 0);
      item.SetU16(ItemRec::kType, record[R::kFlagValue]);
    }
    if ((container->rights & kRightSaveWindowAndView) != 0) item.SetU32(ItemRec::kIconPos, QVPRec32(record, R::kIconPos));
    if (field == 2 && KLGetDebugLevel() >= 5) {
      LogPrintf("Location %d,%d\n", static_cast<int16_t>(QVPRec16(record, R::kIconPos)),
                static_cast<int16_t>(QVPRec16(record, R::kIconPos + 2)));
    }
  } else if (field == 8020) {
    item.SetU32(kItemField8020, word8020);
  }
  if (newSubject != nullptr) item.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, newSubject);
  // A locked item keeps its name; a new name goes through the directory first.
  unsigned char oldName[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, oldName);
  if (rename != nullptr && std::memcmp(oldName, rename, rename[0] + 1u) == 0) rename = nullptr;
  if (rename != nullptr && !(wasLocked && (item.flags() & kItemLocked) != 0)) {
    if (!IsValidItemName(rename)) return release(kSrvErrAccessDenied);
    e = RenameObj(item, rename, container->rights);
    if (e != 0) return release(e);
    item.SetPStr(ItemRec::kName, ItemRec::kNameField, rename);
  }
  e = PutItemRec(r, offset, item);
  if (e != 0) return release(e);
  container->item = item;
  if (byField && field == 15 && container->type == kObjConference && s != nullptr && s->profile != nullptr) {
    // A conference lists its items read or unread from each user's own unread flags.
    const bool unread = (item.flags() & kItemUnread) != 0;
    if (!unread) KeepUnreadBelowMark(s->profile, container, item.uid());
    e = ReadMark(s->profile, container->ofr->id, item, unread);
    if (e != 0) return e;
  }
  unsigned char itemName[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, itemName);
  if (byField && field == 16) {
    unsigned char itemSubject[ItemRec::kSubjectField] = {};
    item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, itemSubject);
    SetActivityStatus(kActivityApprove, LogSafePStr(itemSubject).c_str());
    if (StatsEventOn(kActivityApprove))
      StatsLog(kActivityApprove, "%s,%s,%lu,%s", (QVPRec16(record, R::kFlagValue) & 1) != 0 ? "0" : "1",
               LogSafePStr(itemSubject).c_str(), static_cast<uint32_t>(item.uid()), ObjSpecText(item.location()).c_str());
  } else if (byField && field == 1 && notify) {
    SetActivityStatus(kActivityItemChange, LogSafePStr(itemName).c_str());
    if (StatsEventOn(kActivityItemChange))
      StatsLog(kActivityItemChange, "%s,%s", LogSafePStr(itemName).c_str(), ObjSpecText(item.location()).c_str());
  }
  if (rename != nullptr) NotifyItemChanged(item);
  if (notify || (byField && field == 16)) NotifyItemChange(container, index, nullptr);
  return 0;
}

namespace {

// Event `kind` with the item's index, its container's id and its record, to every session that
// has the container open but `skip`.
void PostContainerItemEvent(uint32_t kind, OCB* container, int32_t index, const Session* skip) {
  uint8_t payload[kSessionEventPayload] = {};
  const uint32_t n = static_cast<uint32_t>(index);
  std::memcpy(payload, &n, sizeof n);
  std::memcpy(payload + 8, &container->ofr->id, sizeof(ObjectId));
  static_assert(8 + sizeof(ObjectId) + kItemRecMax <= kSessionEventPayload);
  std::memcpy(payload + 8 + sizeof(ObjectId), container->item.bytes(), kItemRecMax);
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr || s == skip || !ShowsContainer(s, container->ofr)) continue;
    (void)PostSessionEvent(s, kind, payload);
  }
}

}  // namespace

void NotifyItemChange(OCB* container, int32_t index, const Session* skip) {
  PostContainerItemEvent(kEventItemChanged, container, index, skip);
}

void NotifyItemRemoved(OCB* container, int32_t index, const Session* skip) {
  // The changed record first, for a session that lists deleted items; the others take the
  // item off their list.
  PostContainerItemEvent(kEventItemChanged, container, index, skip);
  PostContainerItemEvent(kEventItemRemoved, container, index, skip);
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
