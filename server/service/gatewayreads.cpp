#include "server/service/gatewayreads.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/log/srvlog.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "protocol/qvp_errors.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint8_t kGatewayAccountKind = 4;
constexpr char kHomeLinkAccount[] = "_QV_DSV";

bool SameContainer(const ObjectId& a, const ObjectId& b) { return a.volume == b.volume && a.dirId == b.dirId; }

// Finds the item opened in its container: at its index, or (the container changed meanwhile)
// by its unique id. False when it is gone or hidden.
bool FindOpenedItem(OFR* r, const GatewayOpenedItem& o, int32_t* offset, ItemRec* item) {
  if (GetItemRec(r, o.index, offset, item).ok() && item->uid() == o.uid) {
    return (item->flags() & (kItemDeleted | kItemPurged)) == 0;
  }
  for (int32_t n = 0; GetItemRec(r, n, offset, item).ok(); ++n) {
    if (item->uid() == o.uid) return (item->flags() & (kItemDeleted | kItemPurged)) == 0;
  }
  return false;
}

// Sets the read mark of the item back to unread; 0 or the code (0 when the item is gone).
KLErr MarkUnreadAgain(Session* s, const GatewayOpenedItem& o) {
  OCB* b = nullptr;
  KLErr e = ObjOpen(o.container, &b, kAccessReadWrite, false, 0);
  if (!e.ok()) return e;
  if (WaitLock(b->ofr) == 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return kSrvErrAccessConflict;
  }
  int32_t offset = 0;
  ItemRec item;
  const bool found = FindOpenedItem(b->ofr, o, &offset, &item);
  if (found && b->type == kObjFolder && (item.flags() & kItemUnread) == 0) {
    item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() | kItemUnread));
    e = PutItemRec(b->ofr, offset, item);
  }
  if (HoldsLock(b->ofr)) UnlockObj(b->ofr);
  if (found && e.ok() && b->type == kObjConference && s->profile != nullptr) {
    const int32_t m = MarkUnread(s->profile, o.container.volume, static_cast<uint32_t>(o.container.dirId), item.flagSlot());
    e = m == kSrvErrNotFound ? 0 : m;  // without an entry every item reads as unread
  }
  (void)ObjClose(b, kCloseFromNoList);
  return e;
}

}  // namespace

bool IsGatewayAccountSession(const Session& s) {
  if (!SessionLoggedIn(s)) return false;
  if (s.mailboxKind == kGatewayAccountKind) return true;
  const size_t n = sizeof kHomeLinkAccount - 1;
  return s.userName[0] == n && std::memcmp(s.userName + 1, kHomeLinkAccount, n) == 0;
}

void NoteGatewayItemOpened(Session* s, const OCB* container, int32_t index, const ItemRec& item) {
  if (s == nullptr || container == nullptr || container->ofr == nullptr || !IsGatewayAccountSession(*s)) return;
  GatewayOpenedItem o;
  o.container = container->ofr->id;
  o.container.type = static_cast<uint16_t>(container->type);
  o.uid = item.uid();
  o.index = index;
  auto& kept = s->gatewayOpened;
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const GatewayOpenedItem& k) { return k.uid == o.uid && SameContainer(k.container, o.container); }),
             kept.end());
  kept.push_back(o);
}

void NoteGatewayItemConfirmed(Session* s, const OCB* container) {
  if (s == nullptr || container == nullptr || container->ofr == nullptr || s->gatewayOpened.empty()) return;
  const uint32_t uid = container->item.uid();
  const ObjectId& where = container->ofr->id;
  auto& kept = s->gatewayOpened;
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const GatewayOpenedItem& k) { return k.uid == uid && SameContainer(k.container, where); }),
             kept.end());
}

void ReturnGatewayOpenedItems(Session* s) {
  if (s == nullptr || s->gatewayOpened.empty()) return;
  std::vector<GatewayOpenedItem> items;
  items.swap(s->gatewayOpened);
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  int returned = 0;
  for (const GatewayOpenedItem& o : items) {
    const KLErr e = MarkUnreadAgain(s, o);
    if (e.ok()) {
      ++returned;
    } else {
      LogErrorPrintf(0, e.code(), 0, "Gateway session of %#s: an item opened and not confirmed stays read (%d,%ld)",
                     s->userName, static_cast<int>(o.container.volume), static_cast<int32_t>(o.container.dirId));
    }
  }
  CurrentSession = saved;
  LogPrintf("%s", ("Gateway session ended: " + std::to_string(returned) + " items opened and not confirmed marked unread").c_str());
}
