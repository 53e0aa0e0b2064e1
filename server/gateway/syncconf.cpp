/*
 * Keeps a table of the setup conferences and uses it to decide what a gateway peer gets to see of
 * the sync items. The setup reload passes each item to OnSetupItem, which fills the table through
 * SetSyncConference and then has the sync item stamped. The lookups, the withholding test, the
 * subscriptions and the clean-up read the same table and treat an entry that is not known as
 * absent, so the reload has to come first. UpdateSyncItem is the one place that writes a sync
 * item, and it copies the item's unique id back into the table.
 */
#include "server/gateway/syncconf.h"

#include <cstring>

#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "server/directory/crrecord.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/multisite.h"
#include "server/log/srvlog.h"
#include "server/session/session.h"
#include "server/mail/userunread.h"
#include "server/service/itemdelete.h"
#include "server/service/itemscan.h"
#include "server/mail/routes.h"
#include "runtime/klconsole.h"
#include "server/service/namelinks.h"
#include "server/store/format/objformat.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/trash/conftable.h"

namespace {

constexpr int32_t kSyncNameList = 1200;
// The conferences being synchronised: one per server, reached through
// ServerSyncConferences() as the login throttle is.
struct SyncConferenceTable {
  // Indexed by SyncConferenceKind, so an index has to be 0 to 2 before it gets here.
  SyncConference entries[3];
};
SyncConferenceTable& ServerSyncConferences() {
  static SyncConferenceTable one;
  return one;
}
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
SyncUnlinkHook gUnlink = nullptr;

// Does not check the range of kind: the callers pass the enum's constants. While the conference is
// not known, *out keeps what it held.
KLErr FolderId(int32_t kind, ObjectId* out) {
  SyncConferenceTable& table = ServerSyncConferences();
  if (!table.entries[kind].known) return kSrvErrNotFound;
  *out = table.entries[kind].id;
  return 0;
}

}  // namespace

// A kind outside 0 to 2 gets a shared empty entry whose known is false, so callers can test known
// without a null check.
const SyncConference& SyncConferenceOf(int32_t kind) {
  static const SyncConference none;
  return kind >= 0 && kind < 3 ? ServerSyncConferences().entries[kind] : none;
}

void SetSyncConference(int32_t kind, int16_t volume, int32_t dirId) {
  if (kind < 0 || kind >= 3) return;
  SyncConference& c = ServerSyncConferences().entries[kind];
  // Clears the whole entry first: an itemUid from an earlier conference must not survive. It stays
  // 0 until UpdateSyncItem reads the new item.
  c = SyncConference{};
  c.known = true;
  c.id.volume = volume;
  c.id.dirId = dirId;
  KLPStrSet(c.id.name, "ENInfo");
  c.id.type = kObjConference;
}

void SyncConferenceName(int32_t kind, unsigned char* out) {
  out[0] = 0;
  // The list counts its strings from 1, so kind 0 takes string 1 and kind 2 string 3. A failed
  // lookup leaves an empty name, which callers must not treat as a match.
  if (KLGetIndString(out, kSyncNameList, kind + 1) == 0) out[0] = 0;
}

// Leaves *out alone when the answer is false. An empty string on either side is refused before the
// comparison, since two empty names would otherwise be equal.
bool DirSyncFolderCR(const unsigned char* name, CR* out) {
  const SyncConference& c = ServerSyncConferences().entries[kSyncDirConference];
  if (!c.known || name == nullptr || name[0] == 0) return false;
  unsigned char own[256];
  SyncConferenceName(kSyncDirConference, own);
  if (own[0] == 0 || KLCompareStrings(own, name) != 0) return false;
  *out = CR{};
  out->setNameType(kNTConference);
  out->setLastName(own);
  out->setVolume(c.id.volume);
  out->setDirId(static_cast<uint32_t>(c.id.dirId));
  return true;
}

// No match is not an error: the result is 0 and only *count tells 1 from 0.
KLErr MultiSiteNameLookup(const unsigned char* text, uint32_t, int32_t* count, CR* out) {
  *count = DirSyncFolderCR(text, out) ? 1 : 0;
  return 0;
}

KLErr DirSyncFolderId(ObjectId* out) { return FolderId(kSyncDirConference, out); }
KLErr SiteSyncFolderId(ObjectId* out) { return FolderId(kSyncSiteConference, out); }
KLErr RegistryFolderId(ObjectId* out) { return FolderId(kSyncRegistry, out); }
KLErr SyncServerObject(int16_t kind, ObjectId* out) {
  // Every kind other than 3 and 4 ends at the registry, not only 14.
  return kind == 3 ? DirSyncFolderId(out) : kind == 4 ? SiteSyncFolderId(out) : RegistryFolderId(out);
}

// Goes from cheap tests to costly ones: the folder and item type, then the peer's gateway record,
// then the item's origin site, and only last the document itself. Each test that cannot be made
// answers false, so the item is shown.
bool SyncItemWithheldFromPeer(const Session* s, OCB* container, const ItemRec& item) {
  if (s == nullptr || container == nullptr || container->ofr == nullptr) return false;
  const ObjectId& at = container->ofr->id;
  bool sync = false;
  for (const int32_t kind : {kSyncDirConference, kSyncSiteConference}) {
    const SyncConference& c = ServerSyncConferences().entries[kind];
    // Volume and folder number identify the conference; name and type are not compared.
    sync = sync || (c.known && c.id.volume == at.volume && c.id.dirId == at.dirId);
  }
  // This site's own sync items go to every peer.
  if (!sync || item.type() == kObjDirSync || item.type() == kObjSiteSync) return false;
  CR account;
  std::memcpy(account.bytes(), s->user, sizeof s->user);
  GatewayRec peer;
  if (GetGatewayByMailbox(account.volume(), account.dirId(), &peer) != 0) return false;
  // With this server as site 5 and the peer as site 9, an item of origin 9 is withheld at once.
  // Origin 0, 5 or a third site is not decided here and goes on to the author check.
  const uint32_t origin = item.U32(ItemRec::kOriginSite);
  if (origin != 0 && origin != ServerSiteId() && origin == peer.siteId) return true;
  // A document taken in from a gateway names that gateway's own entry as its author.
  ObjectId doc;
  ObjSpecToObjectId(item.location(), item.type(), &doc);
  OCB* b = nullptr;
  // A document that cannot be opened is not withheld.
  if (ObjOpen(doc, &b, kAccessRead, false, 0) != 0) return false;
  bool cameThrough = false;
  if (b->ofr != nullptr && HasDocHeader(b->ofr->type)) {
    NameID author;
    (void)author.FromBytes(OFRDocHeader(*b->ofr).bytes() + DocHeader::kAuthor, kNameIDSize);
    cameThrough = author.I16(NameID::kVolume) == account.volume() && author.U32(NameID::kDirId) == account.dirId();
  }
  (void)ObjClose(b, kCloseFromNoList);
  return cameThrough;
}

// Drops the unlink hook as well, so it has to be installed again after a reset before an
// unsubscription removes a link.
void ResetSyncConferences() {
  for (SyncConference& c : ServerSyncConferences().entries) c = SyncConference{};
  gUnlink = nullptr;
}

// ---- The sync items ----

namespace {

constexpr uint16_t kItemDeletedBit = 0x0001, kItemFlag4 = 0x0010;

// Anything but the directory kind gives the site type; callers keep the registry out beforehand.
uint16_t SyncItemType(int32_t kind) { return kind == kSyncDirConference ? kObjDirSync : kObjSiteSync; }

// The first live sync item of the open conference: its index, or -1.
int32_t FindSyncItem(OCB* conference, uint16_t type, ItemRec* out) {
  const int32_t count = static_cast<int32_t>(OFRDirHeader(*conference->ofr).records());
  for (int32_t i = 0; i < count; ++i) {
    // An unreadable record is stepped over, so one bad entry does not hide a sync item behind it.
    if (ReadItemAt(conference, i, out) != 0) continue;
    if (out->type() == type && (out->flags() & (kItemDeletedBit | kItemFlag4)) == 0) return i;
  }
  return -1;
}

}  // namespace

void SetSyncUnlinkHook(SyncUnlinkHook hook) { gUnlink = hook; }

// Finds the item without the lock, then locks and reads it again by index, so the change is made
// to the record as it stands under the lock.
KLErr UpdateSyncItem(int32_t kind, int mode, uint32_t* uid) {
  if (kind != kSyncDirConference && kind != kSyncSiteConference) return kSrvErrNotFound;
  SyncConference& c = ServerSyncConferences().entries[kind];
  if (!c.known) return kSrvErrNotFound;
  OCB* b = nullptr;
  int32_t e = ObjOpen(c.id, &b, kAccessReadWrite, false, 0);
  if (e == 0) {
    ItemRec item;
    const int32_t n = FindSyncItem(b, SyncItemType(kind), &item);
    if (n < 0) {
      LogErrorF("Missing %s sync file", kind == kSyncDirConference ? "dir" : "site", 0);
      e = kSrvErrNotFound;
    } else {
      int32_t offset = 0;
      // Held across the read and the write; PutItemRec lets it go.
      e = WaitLock(b->ofr) != 0 ? GetItemRec(b->ofr, n, &offset, &item).code() : kSrvErrAccessConflict;
      bool changed = false;
      // An item that already carries this site is not written, which spares a write at every
      // reload.
      if (e == 0 && mode == kSyncItemStamp && item.U32(ItemRec::kOriginSite) != ServerSiteId()) {
        item.SetU32(ItemRec::kOriginSite, ServerSiteId());
        changed = true;
      }
      if (e == 0 && mode == kSyncItemTouch) {
        uint32_t next = 0;
        e = GetNextUID(&next).code();
        if (e == 0) {
          item.SetU32(ItemRec::kUid, next);
          changed = true;
          ObjSpec spec{};
          ObjectIdToObjSpec(c.id, &spec);
          // Comes before the item is written: if the table cannot be updated, e stops the write
          // below and the stored item keeps its old unique id.
          e = UpdateConfTable(spec, next, true).code();
        }
      }
      if (e == 0 && changed) e = PutItemRec(b->ofr, offset, item).code();
      else if (HoldsLock(b->ofr)) UnlockObj(b->ofr);
      if (e == 0) {
        // Also reached when a stamp changed nothing, which is how the table learns the unique id
        // after a reload.
        c.itemUid = item.U32(ItemRec::kUid);
        if (uid != nullptr) *uid = c.itemUid;
      }
    }
    (void)ObjClose(b, kCloseFromNoList);
  }
  if (e != 0 && e != kSrvErrNotFound) LogError("Sync item update", e);
  return e;
}

// The two calls are independent: a failure with the directory item does not keep the site item
// from being touched.
void TouchSyncItems() {
  (void)UpdateSyncItem(kSyncDirConference, kSyncItemTouch, nullptr);
  (void)UpdateSyncItem(kSyncSiteConference, kSyncItemTouch, nullptr);
}

void OnSetupItem(OCB* folder, int32_t index, const ItemRec& item, bool deleted) {
  if (deleted) return;
  if (item.type() != kObjConference) {
    ProcessMultiSiteItem(folder, index, item, deleted);
    return;
  }
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  for (int32_t kind = 0; kind < 3; ++kind) {
    unsigned char own[256];
    SyncConferenceName(kind, own);
    if (own[0] == 0 || KLCompareStrings(own, name) != 0) continue;
    const ObjSpec location = item.location();
    // Must come before the stamp: UpdateSyncItem answers not found while the entry is not known.
    SetSyncConference(kind, location.volume, location.dirId);
    if (kind != kSyncRegistry) (void)UpdateSyncItem(kind, kSyncItemStamp, nullptr);
    // The conference's items count for its subscribers.
    const int64_t highest = FindConfHighestID(location.volume, location.dirId);
    // Entered with 1 only when the lookup gives a negative number, so a reload does not put an
    // existing highest id back to 1.
    if (highest < 0) (void)UpdateConfTable(location, 1, true);
    return;
  }
}

void SubscribeGatewaySync(int32_t kind, int16_t volume, uint32_t dirId, uint32_t cid, bool isGateway, bool enabled,
                          bool manual) {
  // This kind counts from 1, unlike SyncConferenceKind: 1 is the directory conference, and any
  // other value the site one.
  const int32_t which = kind == 1 ? kSyncDirConference : kSyncSiteConference;
  const SyncConference& c = ServerSyncConferences().entries[which];
  if (!c.known) return;
  OCB* conference = nullptr;
  int32_t e = ObjOpen(c.id, &conference, kAccessRead, false, 0);
  ItemRec item;
  int32_t n = -1;
  if (e == 0) {
    // The record is copied into item, so the conference can be closed before the mailbox is
    // opened.
    n = FindSyncItem(conference, SyncItemType(which), &item);
    (void)ObjClose(conference, kCloseFromNoList);
    if (n < 0) {
      LogErrorF("Missing %s sync file", which == kSyncDirConference ? "dir" : "site", 0);
      return;
    }
  }
  ObjectId mailbox{};
  mailbox.volume = volume;
  mailbox.dirId = static_cast<int32_t>(dirId);
  KLPStrSet(mailbox.name, "ENInfo");
  mailbox.type = kObjConference;
  if (e == 0 && isGateway) {
    if (enabled) {
      OCB* target = nullptr;
      e = ObjOpen(mailbox, &target, kAccessReadWrite, false, 0);
      if (e == 0) {
        unsigned char name[256];
        SyncConferenceName(which, name);
        // Renames the local copy only; the item stored in the conference keeps its name.
        item.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
        // Installed again at every reload: a mailbox that links the item already keeps its link.
        int32_t at = 0;
        ItemRec found;
        e = ScanItemList(nullptr, target, true, &at, &item, kScanLocation | kScanLinksOnly, &found).code();
        if (e == 0 && at < 0) e = PlaceItemLink(item, target, cid, false, false, true, &at).code();
        (void)ObjClose(target, kCloseFromNoList);
      }
      if (e != 0) LogError("Subscribe sync", e);
    } else {
      ObjectId linked;
      ObjSpecToObjectId(item.location(), item.type(), &linked);
      if (gUnlink != nullptr) e = gUnlink(linked, cid, mailbox);
      // Not found means that there was no link to remove, which is the state wanted.
      if (e != 0 && e != kSrvErrNotFound) LogError("Subscribe sync", e);
      // Ends here, so manual has no effect on a gateway that is not enabled.
      return;
    }
  }
  if (e == 0 && manual) {
    // Marks the item in the conference's folder by its flag slot, not the link in the mailbox. For
    // a gateway this is reached only once the link is in place.
    e = UpdateUserUnread(kUnreadSetBit, volume, dirId, c.id.volume, static_cast<uint32_t>(c.id.dirId),
                         static_cast<int32_t>(item.U16(ItemRec::kFlagSlot)))
            .code();
    if (e != 0) LogError("Manual sync", e);
  }
}

void DeleteOldSiteNames(uint32_t siteId, uint32_t before) {
  const SyncConference& c = ServerSyncConferences().entries[kSyncDirConference];
  // Site 0 is refused because 0 in a message means that it names no site; it would match all of
  // those.
  if (!c.known || siteId == 0) return;
  unsigned char siteName[24] = {};
  (void)ClassifyRemoteName(siteId, siteName);
  if (gMultiSiteTrace) KLConsolePrintf("MS: Delete old '%#s' names\n", siteName);
  OCB* b = nullptr;
  int32_t e = ObjOpen(c.id, &b, kAccessReadWrite, false, 0);
  if (e == 0) {
    // Backwards: a deletion leaves the indexes before it where they were.
    for (int32_t i = static_cast<int32_t>(OFRDirHeader(*b->ofr).records()) - 1; i >= 0 && e == 0; --i) {
      ItemRec item;
      if (ReadItemAt(b, i, &item) != 0) continue;
      // Takes live messages flagged 0x0800 and strictly older than the limit: with before 5000,
      // one created at 4999 goes and one created at 5000 stays.
      if (item.type() != kObjConfItem || (item.flags() & (kItemDeletedBit | kItemFlag4)) != 0 ||
          (item.flags() & 0x0800) == 0 || item.U32(ItemRec::kCreated) >= before)
        continue;
      const uint32_t site = item.U32(ItemRec::kOriginSite);
      bool ours = site == siteId;
      // Without a name for the site, messages that carry no site cannot be attributed and are
      // left.
      if (site == 0 && siteName[0] != 0) {
        unsigned char name[ItemRec::kNameField] = {};
        item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
        ours = KLCompareStrings(name, siteName) == 0;
      }
      if (!ours) continue;
      bool isLink = false;
      // An error ends the loop through its condition; messages deleted up to then stay deleted.
      e = ItemDeleteOp(i, b, 0, &isLink, 1, 0, nullptr).code();
    }
    (void)ObjClose(b, kCloseFromNoList);
  }
  if (e != 0) LogError("MS: Delete sync posts", e);
}
