#include "server/service/itemevents.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klstrlist.h"
#include "server/service/retrieval.h"

#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/service/ocbdump.h"
#include "server/session/session.h"
#include "server/store/format/objectid.h"
#include "server/store/format/itemflags.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/items/itemrec.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/subscribe.h"

namespace {

// The container `id` as the session's client has it open (open list, then retrieval queue);
// null. Blocks the server opened for the session's own work (its mailbox, number 2) are no
// window of the client's.
OCB* OpenContainerOf(Session* s, const ObjectId& id) {
  for (OCB* list : {s->openList, s->retrievalQueue}) {
    for (OCB* b = list; b != nullptr; b = b->next) {
      if (b->ofr == nullptr || b->internal != 0 || (TypeFlags(b->type) & tfContainer) == 0) continue;
      const ObjectId& have = b->ofr->id;
      if (have.volume == id.volume && have.dirId == id.dirId && have.name[0] == id.name[0] &&
          std::memcmp(have.name + 1, id.name + 1, id.name[0]) == 0) {
        return b;
      }
    }
  }
  return nullptr;
}

// Whether `id` is the folder of the session user's own calendar.
bool SessionUserCalendar(const Session* s, const ObjectId& id) {
  if (s->profile == nullptr) return false;
  const UserProfile& p = s->profile->profile;
  return p.calendarDir() != 0 && id.volume == p.calendarVolume() && static_cast<uint32_t>(id.dirId) == p.calendarDir();
}

// Reply 54, the notice of a new item: code 0xFFFE, the folder's name, the item's subject (29
// characters) and the server's code page, in host order (the link turns the numbers high
// byte first).
// The folder is the mailbox ("MailBox", list 1090 item 3) or the calendar ("Calendar", string
// 2741).
KLErr SendNewItemNotice(Session* s, const ItemRec& item, bool calendar) {
  uint8_t notice[kQVPRecordSize] = {};
  (void)QVPSet16(notice, 0, 0xFFFE);
  unsigned char name[256] = {};
  if (calendar) {
    LoadResString(name, 2741);
  } else if (KLGetIndString(name, 1090, 3) == 0) {
    name[0] = 0;
  }
  name[0] = static_cast<unsigned char>(std::min<int>(name[0], 23));
  std::memcpy(notice + 4, name, size_t{name[0]} + 1);
  unsigned char subject[ItemRec::kSubjectField] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  subject[0] = static_cast<unsigned char>(std::min<int>(subject[0], 29));
  std::memcpy(notice + 68, subject, size_t{subject[0]} + 1);
  (void)QVPSet16(notice, 98, gItemCodePage);
  return ObjSvcSend(s, 54, notice, 100);
}

constexpr uint32_t kEventLogOpenObjects = 3;
constexpr uint32_t kEventCalendarReminder = 18;
constexpr uint16_t kExtendedItemObject = 0xFFFB;  // client object -5
constexpr uint16_t kInfoField = 2;            // the item information block of a list record
constexpr uint16_t kInfoFieldLength = 18;     // its kind word and 16 bytes

// The index, container and item record an item event carries.
struct ItemEventData {
  int32_t index = 0;
  ObjectId container{};
  ItemRec item;
};
ItemEventData ReadItemEvent(const SessionEvent& e) {
  ItemEventData d;
  uint32_t index = 0;
  std::memcpy(&index, e.payload, sizeof index);
  d.index = static_cast<int32_t>(index);
  std::memcpy(&d.container, e.payload + 8, sizeof d.container);
  (void)d.item.FromBytes(e.payload + 8 + sizeof(ObjectId), kItemRecMax);
  return d;
}

int CountList(const OCB* list) {
  int count = 0;
  for (const OCB* b = list; b != nullptr; b = b->next) ++count;
  return count;
}

// An item as the list record stream carries it for client object -5: its information block
// as one tagged field, the last packet (`statusBits` added to its flags).
KLErr SendExtendedItem(Session* s, const ItemRec& item, int32_t index, uint16_t statusBits) {
  uint8_t data[4 + kInfoFieldLength] = {};
  KLByteWriter w(data, sizeof data, KLByteOrder::kBig);
  (void)w.U16(kInfoField);
  (void)w.U16(kInfoFieldLength);
  (void)w.U16(0);  // the block's kind word
  (void)w.U8(static_cast<uint8_t>(item.type() & 0xFF));
  (void)w.U8(ItemListSubtype(item));
  (void)w.U32(item.U32(ItemRec::kModified));
  // The flag bytes travel low byte first, as in the item messages of data type 1.
  const auto flags = static_cast<uint16_t>(item.flags() | statusBits);
  (void)w.U8(static_cast<uint8_t>(flags & 0xFF));
  (void)w.U8(static_cast<uint8_t>(flags >> 8));
  (void)w.U16(item.U16(ItemRec::kIconPos));
  (void)w.U16(item.U16(ItemRec::kIconPos + 2));
  (void)w.U16(item.U16(ItemRec::kIconId));
  (void)w.U16(item.U16(ItemRec::kSizeK));
  return SendObjData(s, kExtendedItemObject, kDataListStream, static_cast<uint16_t>(index), data, sizeof data, true);
}

// Event 17: a change under a subscription. Only changes of the class the client's opens
// subscribe to reach the client: the item record that came with the event.
KLErr SendSubscribedChange(Session* s, const SessionEvent& e) {
  uint32_t eventClass = 0;
  std::memcpy(&eventClass, e.payload, sizeof eventClass);
  if (eventClass != kESClassItemChange) return 0;
  ItemRec item;
  (void)item.FromBytes(e.payload + kESPayloadExtra, kItemRecMax);
  return SendExtendedItem(s, item, 0, 0);
}

}  // namespace

KLErr HandleItemEvent(Session* s, const SessionEvent& event) {
  if (!SessionLoggedIn(*s)) return 0;
  switch (event.kind) {
    case kEventLogOpenObjects:
      KLConsolePrintf("Open OCBs [%d]:\n", CountList(s->openList));
      DumpOCBList(s->openList, s->openList, s->retrievalQueue);
      KLConsolePrintf("Open OCB [%d] Queue:\n", CountList(s->retrievalQueue));
      DumpOCBList(s->retrievalQueue, s->openList, s->retrievalQueue);
      return 0;
    case kEventItemRemoved: {
      const ItemEventData d = ReadItemEvent(event);
      OCB* container = OpenContainerOf(s, d.container);
      if (container == nullptr) return 0;
      uint8_t reply[kQVPRecordSize] = {};
      (void)QVPSet16(reply, 0, 0);
      (void)QVPSet16(reply, 2, static_cast<uint16_t>(container->ref));
      (void)QVPSet16(reply, 4, static_cast<uint16_t>(d.index));
      return ObjSvcSend(s, 11, reply, 6);
    }
    case kEventCalendarReminder: {
      // The reminder's item, marked so that the client opens it at once.
      const ItemEventData d = ReadItemEvent(event);
      return SendExtendedItem(s, d.item, d.index, kItemNew);
    }
    case kEventObjectData:
      return SendSubscribedChange(s, event);
    default:
      return 0;
  }
}

int DeliverItemChanges(Session* s, bool* sent) {
  *sent = false;
  // Events of other kinds go back in their order once the item changes are out.
  SessionEvent* others = nullptr;
  SessionEvent** tail = &others;
  int rc = 0;
  while (SessionEvent* e = TakeSessionEvent(s)) {
    if (e->kind != kEventItemChanged || rc != 0) {
      e->next = nullptr;
      *tail = e;
      tail = &e->next;
      continue;
    }
    uint32_t index = 0;
    std::memcpy(&index, e->payload, sizeof index);
    uint16_t newMail = 0;
    std::memcpy(&newMail, e->payload + kItemEventNewMailAt, sizeof newMail);
    ObjectId id{};
    std::memcpy(&id, e->payload + 8, sizeof id);
    ItemRec item;
    (void)item.FromBytes(e->payload + 8 + sizeof(ObjectId), kItemRecMax);
    DisposeSessionEvent(&e);
    const bool calendarNotice = newMail == kItemNoticeCalendar && SessionUserCalendar(s, id);
    if ((IsSessionUserDir(id.volume, static_cast<uint32_t>(id.dirId)) && newMail == kItemNoticeNewMail) ||
        calendarNotice) {
      // New mail in the user's own mailbox, or an event others put into the user's calendar,
      // is a notice; a window open in this session lists the item as well, as any open
      // folder does.
      rc = SendNewItemNotice(s, item, calendarNotice);
      if (rc == 0) *sent = true;
      if (rc != 0) continue;
    }
    OCB* container = OpenContainerOf(s, id);
    if (container == nullptr) continue;
    if (ReadItemAt(container, static_cast<int32_t>(index), &item) != 0) continue;
    rc = SendItem(s, container, static_cast<int32_t>(index), item);
    if (rc == 0) *sent = true;
  }
  while (SessionEvent* e = others) {
    others = e->next;
    QueueSessionEvent(s, e);
  }
  return rc;
}
