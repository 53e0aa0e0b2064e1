/*
 * Keeps the home gateway's document, directory entry and table entry under one name and site id,
 * makes conferences on demand, and takes over the owner's names from the home server. Folder work
 * starts in OpenTypedFolder, and the caller closes the folder it gets. UpdateHomeGateway writes
 * the site id first, then renames directory and table before the document. Saves and creations
 * swap the global CurrentSession and put it back, because the session in force decides what a
 * document's close does. Directory changes take the entry out, alter a copy and index it again
 * under the same client id.
 */
#include "server/gateway/homegateway.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/gateway/gatewayconfig.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewayimport.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homelink.h"
#include "server/log/srvlog.h"
#include "server/service/formobject.h"
#include "server/service/itemscan.h"
#include "server/service/namelinks.h"
#include "server/service/objopen.h"
#include "server/service/userchange.h"
#include "server/session/formfields.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/items/objcreate.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/sessions/sessionrec.h"

namespace {

constexpr uint32_t kServerRights = 0xFFFFFFFF;
// Longer names are cut, not refused: a 30-character site name is compared and stored as its first
// 23 characters, both in UpdateHomeGateway and in RenameGatewayEntry.
constexpr size_t kGatewayNameMax = 23;

// Whether a name is free in the directory for the entry `cid` (the administration layer's).
KLErr (*gNameUnique)(uint32_t cid, const unsigned char* name) = nullptr;

// The item of `name` in the open folder: its index, or -1.
int32_t FindNamedItem(OCB* folder, const std::string& name, ItemRec* out) {
  ItemRec tmpl;
  unsigned char text[ItemRec::kNameField] = {};
  // The name is cut to leave room for the length byte in the item's name field.
  KLPStrSet(text, std::string_view(name).substr(0, ItemRec::kNameField - 1));
  tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, text);
  int32_t at = 0;
  if (ScanItemList(nullptr, folder, true, &at, &tmpl, kScanName, out) != 0) return -1;
  return at;
}

// Runs `work` as the server itself: a gateway document saved so is installed by its close.
template <typename Work>
KLErr AsServer(Work work) {
  SessionRec* saved = CurrentSession;
  CurrentSession = nullptr;
  const int32_t e = work();
  CurrentSession = saved;
  return e;
}

// Writes fields into the gateway document `item` names and installs it again under the item's
// name. The save runs as no session: its close would install the document under the name its
// file was made with, which a renamed home gateway no longer has.
}  // namespace

KLErr SaveGatewayFields(const ItemRec& item, const uint8_t* record, size_t size, const FieldMapEntry* map) {
  static SessionRec quiet;  // no user, not privileged: the close leaves the install to us
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  // The quiet session covers the save alone. The caller's session is back before
  // ProcessGatewayFile installs the document, and a failed save skips the install.
  SessionRec* saved = CurrentSession;
  CurrentSession = &quiet;
  int32_t e = SaveRecordToFormObj(id, record, size, map).code();
  CurrentSession = saved;
  if (e == 0) e = ProcessGatewayFile(item, false, false).code();
  return e;
}

namespace {

KLErr WriteSiteId(const ItemRec& item, uint32_t siteId) {
  static const FieldMapEntry kSiteMap[] = {{1208, 3, kWireLong, 0, 0}, {0, 0, 0, 0, 0}};
  uint8_t record[4];
  // The value goes in low byte first: 0x01020304 becomes 04 03 02 01. The map reads it from offset
  // 0 and ends with a row of zeros.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(siteId >> (8 * i));
  return SaveGatewayFields(item, record, sizeof record, kSiteMap);
}

// The document's item takes the new name in its folder: the setup load installs it under that
// name, which the gateway table has already. (Saving the document would install it again under
// the name its file was made with.)
KLErr RenameDocument(OCB* folder, int32_t index, const unsigned char* name) {
  // The lock is taken before the read and covers the write as well, so the offset GetItemRec
  // returns still belongs to this item when PutItemRec uses it.
  if (WaitLock(folder->ofr) == 0) return kSrvErrAccessConflict;
  int32_t offset = 0;
  ItemRec item;
  int32_t e = GetItemRec(folder->ofr, index, &offset, &item).code();
  if (e == 0) {
    item.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
    e = PutItemRec(folder->ofr, offset, item).code();
  } else {
    UnlockObj(folder->ofr);
  }
  return e;
}

}  // namespace

KLErr OpenTypedFolder(int32_t kind, OCB** out) {
  *out = nullptr;
  const char* name = kind == kTypedConferences ? "Conferences" : kind == kTypedGateways ? "Gateways" : nullptr;
  if (name == nullptr) return kSrvErrNotFound;
  if (AdminName()[0] == 0) return kSrvErrNoSuchUser;
  int32_t count = 0;
  CR admin;
  int32_t e = ODFindByUserID(AdminName(), &count, &admin).code();
  // A lookup can succeed and still match nobody, so a count of 0 is turned into an error before
  // the admin record is used.
  if (e == 0 && count == 0) e = kSrvErrNoSuchUser;
  OCB* desktop = nullptr;
  if (e == 0) e = ObjOpen(FolderInfoId(admin.volume(), admin.dirId(), kObjDeskTop), &desktop, kAccessRead, false, 0);
  if (e != 0) return e;
  ItemRec found;
  // The desktop is closed before the result is judged, so the missing-folder path leaves nothing
  // open. `found` is a copy and outlives the close.
  const int32_t at = FindNamedItem(desktop, name, &found);
  (void)ObjClose(desktop, kCloseFromNoList);
  if (at < 0 || (TypeFlags(found.type()) & tfContainer) == 0) {
    LogError("Typed folder missing", kSrvErrNotFound);
    return kSrvErrNotFound;
  }
  ObjectId id;
  ObjSpecToObjectId(found.location(), found.type(), &id);
  return ObjOpen(id, out, kAccessReadWrite, false, 0);
}

KLErr UpdateHomeGateway(uint32_t siteId, const std::string* name, ItemRec* item) {
  const int32_t slot = FindDocGateway();
  GatewayRec* home = slot >= 0 ? GatewayAt(slot) : nullptr;
  if (home == nullptr) return kSrvErrNotFound;
  // A site id of 0 means none was given, so it never overwrites the stored one.
  const bool newSite = siteId != 0 && siteId != home->siteId;
  std::string newName;
  if (name != nullptr && !name->empty()) newName = name->substr(0, kGatewayNameMax);
  const bool rename = !newName.empty() && !GatewayNamesEqual(newName, home->name);
  // With nothing to change and no item asked for, the usual login ends here without opening a
  // folder. A caller that passes `item` still goes on, since the record has to be read from the
  // folder.
  if (!newSite && !rename && item == nullptr) return 0;
  const std::string oldName = home->name;
  OCB* folder = nullptr;
  int32_t e = OpenTypedFolder(kTypedGateways, &folder).code();
  if (e != 0) return e;
  ItemRec document;
  const int32_t index = FindNamedItem(folder, oldName, &document);
  if (index < 0) {
    (void)ObjClose(folder, kCloseFromNoList);
    return kSrvErrNotFound;
  }
  if (item != nullptr) *item = document;
  // The site id has to come before the rename. `document` still holds the old name, and
  // SaveGatewayFields installs under the item's name, so writing it afterwards would bring the old
  // name back.
  if (newSite) {
    KLConsolePrintf("Set DSV HostID to %ld\n", static_cast<int32_t>(siteId));
    e = WriteSiteId(document, siteId).code();
    if (e != 0) LogError("DSV: Could not set the home site", e);
  }
  if (rename) {
    unsigned char shown[32] = {};
    KLPStrSet(shown, newName);
    KLConsolePrintf("Set DSV GW Name to %#s\n", shown);
    // The directory and table go first because they can refuse a name that is in use; the document
    // then keeps its old name. `document` supplies the old name by which the table entry is found.
    e = RenameGatewayEntry(document, shown);
    if (e == 0) e = RenameDocument(folder, index, shown).code();
    if (e != 0) LogError("DSV: Could not rename DSV gateway", e);
  }
  (void)ObjClose(folder, kCloseFromNoList);
  return e;
}

void SyncHomeGatewayIdentity(uint32_t siteId, const std::string& siteName) {
  (void)UpdateHomeGateway(siteId, &siteName, nullptr);
}

KLErr RenameGatewayEntry(const ItemRec& item, const unsigned char* newName) {
  unsigned char old[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, old);
  const std::string from = KLPStrToString(old);
  const std::string to = KLPStrToString(newName).substr(0, kGatewayNameMax);
  const int32_t slot = FindGatewayByName(from);
  if (slot < 0) return 0;  // not installed: no entry to follow
  const int32_t other = FindGatewayByName(to);
  // Finding the gateway's own slot under the new name is no clash, only another slot is.
  if (other >= 0 && other != slot) return kSrvErrNameInUse;
  CR own = GatewayAt(slot)->entry;
  unsigned char text[40] = {};
  KLPStrSet(text, to);
  // Both name checks come before the first change, so a refused name leaves the directory and the
  // table as they were.
  if (gNameUnique != nullptr) KL_TRY(gNameUnique(own.cid(), text));
  // The entry is taken out while the copy still carries the old name, then indexed under the same
  // client id with the new one. The table is renamed only when both directory steps succeed.
  int32_t e = ODDeleteCR(own.cid(), own.userId()).code();
  own.setLastName(text);
  if (e == 0) e = ODIndexCR(&own, own.cid()).code();
  if (e != 0) return e;
  return RenameGateway(from, to);
}

KLErr CreateLocalConference(uint8_t nameType, const unsigned char* name) {
  KLConsolePrintf("Creating: %#s\n", name);
  int16_t kind = 0, icon = 0;
  // The name type picks the conference kind and its icon: 18 gives kind 22 with icon 24013. A type
  // not listed leaves both at 0, the plain conference.
  switch (nameType) {
    case 17: kind = 21; icon = 24012; break;
    case 18: kind = 22; icon = 24013; break;
    case 20: kind = 23; icon = 24014; break;
    default: break;
  }
  const int32_t slot = FindDocGateway();
  const GatewayRec* home = slot >= 0 ? GatewayAt(slot) : nullptr;
  OCB* folder = nullptr;
  // The folder is opened only when there is a home gateway, so from here on e == 0 also means that
  // `home` is not null, which the mailbox step relies on.
  int32_t e = home == nullptr ? KLErr(kSrvErrNotFound).code() : OpenTypedFolder(kTypedConferences, &folder).code();
  int32_t index = -1;
  ItemRec item;
  if (e == 0) {
    // Creation, directory entry and reading back all run with no current session. The item is read
    // last, after RegisterNewItem, and the copy serves the mailbox link once the folder is closed.
    e = AsServer([&] {
      OCB* made = nullptr;
      int32_t r = ObjCreate(kObjConference, name, folder, &index, &made, kind, kCreateClose | kCreateInParent, icon).code();
      if (r == 0) r = RegisterNewItem(folder, index, name, kServerRights).code();
      if (r == 0) r = ReadItemAt(folder, index, &item).code();
      return r;
    });
  }
  if (folder != nullptr) (void)ObjClose(folder, kCloseFromNoList);
  // The home gateway's mailbox shows it.
  UserProfileRef* ref = nullptr;
  if (e == 0) e = GetUserProfile(home->entry.volume(), home->entry.dirId(), &ref).code();
  if (e == 0) {
    // The mailbox id is built before the profile reference is released, because it is read through
    // `ref`.
    const ObjectId box = FolderInfoId(ref->profile.mailboxVolume(), ref->profile.mailboxDir(), kObjMailBox);
    (void)ReleaseUserProfile(&ref);
    OCB* mailbox = nullptr;
    e = ObjOpen(box, &mailbox, kAccessReadWrite, false, 0).code();
    if (e == 0) {
      int32_t at = -1;
      e = AsServer([&] { return PlaceItemLink(item, mailbox, 0, false, false, true, &at).code(); });
      (void)ObjClose(mailbox, kCloseFromNoList);
    }
  }
  if (e != 0) LogErrorF("Create conference: %#s", name, e);
  return e;
}

KLErr ApplyHomeDirectoryUpdate(const uint8_t* record, size_t size, uint16_t codePage) {
  struct Names {
    // Offsets into the `names` buffer, each text taking a length byte plus its maximum: first name
    // 1 + 23 puts the initials at 24, 1 + 3 puts the last name at 28, 1 + 23 puts the text at 52,
    // 1 + 200 puts the long at 253, and its 4 bytes end at 257.
    enum : int16_t { kFirst = 0, kInitials = 24, kLast = 28, kText = 52, kValue = 253, kSize = 257 };
  };
  static const FieldMapEntry kMap[] = {
      {7001, 1, kWireText, Names::kFirst, 23}, {7002, 1, kWireText, Names::kInitials, 3},
      {7003, 1, kWireText, Names::kLast, 23},  {7004, 1, kWireText, Names::kText, 200},
      {7005, 3, kWireLong, Names::kValue, 0},  {0, 0, 0, 0, 0},
  };
  if (size < static_cast<size_t>(QVPObjectData::kBytes)) return kSrvErrDirectoryInconsistent;  // fields that run past their part
  // The length the record declares is capped by the bytes that follow its header: 50 declared with
  // 30 present reads 30. The size check above keeps the subtraction from wrapping around.
  const size_t length = std::min<size_t>(QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask,
                                         size - QVPObjectData::kBytes);
  uint8_t names[Names::kSize] = {};
  KL_TRY(ReadTaggedFields(record + QVPObjectData::kBytes, length, names, sizeof names, kMap));
  int32_t count = 0;
  CR owner;
  int32_t e = ServerOwnerCid() == 0 ? KLErr(kSrvErrNoSuchUser).code() : ODFindByCID(ServerOwnerCid(), &count, &owner).code();
  if (e == 0 && count == 0) e = kSrvErrNoSuchUser;
  if (e != 0) {
    LogError("DSV: Verify user name", e);
    return e;
  }
  // The home server's characters in ours.
  const uint16_t ours = ServerSysProfile().U16(SysProfile::kServerCodePage);
  for (const int16_t at : {Names::kFirst, Names::kInitials, Names::kLast}) {
    uint8_t* text = names + at;
    // No conversion is needed for an unstated code page, for one equal to ours, or for an empty
    // name.
    if (codePage == 0 || codePage == ours || text[0] == 0) continue;
    uint8_t converted[32] = {};
    // `room` goes in as the field's limit and afterwards serves as the converted length. The
    // result is built in a separate buffer because source and target are the same field.
    uint16_t room = at == Names::kInitials ? 3 : 23;
    (void)KLConvertText(text + 1, text[0], codePage, converted, &room, ours, 5);
    text[0] = static_cast<uint8_t>(room);
    std::memcpy(text + 1, converted, room);
  }
  // Lengths are compared first, so memcmp runs only over equally long names. The comparison is by
  // byte: a change of case alone counts as a difference.
  auto same = [](const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; };
  if (same(owner.firstName(), names + Names::kFirst) && same(owner.initials(), names + Names::kInitials) &&
      same(owner.lastName(), names + Names::kLast))
    return 0;
  // The entry comes out before the copy is altered, so a failure here leaves the old names in
  // force. The sessions are told last, once the new names are indexed.
  e = ODDeleteCR(owner.cid(), owner.userId()).code();
  if (e != 0) {
    LogError("DSV: Delete user name", e);
    return e;
  }
  owner.setLastName(names + Names::kLast);
  owner.setFirstName(names + Names::kFirst);
  owner.setInitials(names + Names::kInitials);
  e = ODIndexCR(&owner, owner.cid()).code();
  if (e != 0) {
    LogError("DSV: Update user name", e);
    return e;
  }
  return NotifyUserChanged(owner, 0);
}

void InstallHomeGatewayHooks(KLErr (*nameUnique)(uint32_t cid, const unsigned char* name)) {
  // Until this runs, RenameGatewayEntry checks new names against the gateway table only.
  gNameUnique = nameUnique;
  SetCreateConferenceHook(&CreateLocalConference);
}
