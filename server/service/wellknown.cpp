#include "server/service/wellknown.h"

#include <cstring>
#include <string>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klstring.h"
#include "server/directory/odfind.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/chat.h"
#include "server/service/driveret.h"
#include "server/service/histopen.h"
#include "server/service/listings.h"
#include "server/service/namelists.h"
#include "server/service/itemattr.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/access/privgroups.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/itemflags.h"
#include "server/store/items/itemrec.h"
#include "server/store/items/holes.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/privileges.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/items/objcreate.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/profformat.h"
#include "server/store/access/rights.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/format/srverrors.h"
#include "runtime/klfile/klfile.h"

namespace {

struct KindRow {
  int16_t kind;
  const char* name;  // null: the type's default (or none)
  int16_t iconId;
  uint16_t type;
};
constexpr KindRow kKinds[] = {
    {kUserItemOffline, "Offline Conferences", 23016, kObjFolder},
    {kUserItemAddressBook, nullptr, 0, kObjFolder},
    {kUserItemHomePage, "Home Page Folder", 23018, kObjFolder},
    {kUserItemBookmarks, nullptr, 0, kObjFolder},
    {kUserItemVoiceGreetings, "Voice Greetings", 24088, kObjFolder},
    {kUserItemCalendar, "Calendar", 24011, kObjConference},
    {kUserItemMemos, "Memos", 24021, kObjFolder},
};
constexpr uint16_t kEntryHidden = 0x0800;
constexpr uint32_t kRightReadPerson = kRightCalendar | kRightOpenConference;  // open the document and its items
const unsigned char kAddressBook[] = "\x0C" "Address Book";

// The documents whose names lead to people: the author and the address lists.
bool IsPersonDocument(uint16_t type) {
  return type == kObjConfItem || type == kObjMessage || type == kObjForm || type == kObjFormDoc ||
         type == kObjMF || type == kObjDocument;
}

// The person behind entry `index` of a document: 0 the author, then the To, Cc and forward
// names, then the blind copies (only for the document's author: others get themselves).
// 0; 1020 beyond the lists; the name read's codes.
KLErr DocumentPerson(const Session* s, OCB* doc, int32_t index, NameID* out, bool* self) {
  *self = false;
  const DocHeader h = OFRDocHeader(*doc->ofr);
  std::memcpy(out->bytes(), h.bytes() + DocHeader::kAuthor, kNameIDSize);
  if (index == 0) return 0;
  if (index < 0) return kSrvErrOutsideFile;
  const bool author = out->U32(NameID::kId) == s->userId;
  const struct {
    int32_t part;
    uint32_t count;
  } lists[] = {{4, h.U16(DocHeader::kToCount)},
               {5, h.U16(DocHeader::kNames5Count)},
               {34, h.U16(DocHeader::kNames34Count)},
               {14, h.U16(DocHeader::kNames14Count)}};
  uint32_t n = static_cast<uint32_t>(index - 1);
  for (const auto& list : lists) {
    if (n >= list.count) {
      n -= list.count;
      continue;
    }
    if (list.part == 14 && !author) {
      *self = true;
      return 0;
    }
    return StuffName(doc, list.part, static_cast<int32_t>(n), out->bytes(), kNameRead).code();
  }
  return kSrvErrOutsideFile;
}

// The person's object `name` of `type` in the folder (volume, dirId). 0; 1043 without a folder.
KLErr PersonObject(int16_t volume, int32_t dirId, const char* name, uint16_t type, ObjectId* out) {
  if (dirId == 0) return kSrvErrNoResume;
  out->volume = volume;
  out->dirId = dirId;
  out->name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(out->name + 1, name, out->name[0]);
  out->type = type;
  return 0;
}

// A name's folder: its own volume and folder id, else the directory's entry for its id.
// 0; 1043 when neither names one.
KLErr NameFolder(const NameID& name, int16_t* volume, int32_t* dirId) {
  *volume = name.I16(NameID::kVolume);
  *dirId = static_cast<int32_t>(name.U32(NameID::kDirId));
  if (*dirId != 0) return 0;
  CR entry;
  int32_t count = 0;
  if (name.U32(NameID::kId) == 0 || ODFindByCID(name.U32(NameID::kId), &count, &entry) != 0 || count != 1) {
    return kSrvErrNoResume;
  }
  *volume = entry.volume();
  *dirId = static_cast<int32_t>(entry.dirId());
  return 0;
}

// The person entry `index` of a list-like block names: a directory search's row (DL), a
// permission entry (ACL: 1 to the entry count; below 0 the container itself), a chat's
// participant, an invitation's sender, a history row's user, the user of a session of the
// monitor (SysInfo).
// *self when it is the session's own user. 0; 1020 past the entries; 1043 for a participant
// who left, a session nobody is logged in on or a group entry; 1014 for another block.
KLErr ListedPerson(const Session* s, OCB* c, int32_t index, NameID* out, bool* self) {
  *out = NameID{};
  *self = false;
  uint32_t userId = 0;
  switch (c->type) {
    case kObjDL: {
      const ListSearch* list = ListSearchOf(c);
      if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->names.size()) return kSrvErrOutsideFile;
      *out = list->names[static_cast<size_t>(index)];
      *self = out->U32(NameID::kId) == s->userId && s->userId != 0;
      return 0;
    }
    case kObjACL: {
      if (c->ofr == nullptr) return kSrvErrInvalidObjID;
      if (index < 0) {
        out->SetI16(NameID::kVolume, c->ofr->id.volume);
        out->SetU32(NameID::kDirId, static_cast<uint32_t>(c->ofr->id.dirId));
        return 0;
      }
      if (index == 0) return kSrvErrOutsideFile;
      PermEntry entry;
      int32_t at = index - 1;
      const KLErr e = IndexEntryOp(c->ofr, &at, &entry, kNameRead);
      if (!e.ok()) return e.code() == kSrvErrNotFound ? kSrvErrOutsideFile : e.code();
      if ((entry.U16(PermEntry::kFlags) & kPermIsGroup) != 0) return kSrvErrNoResume;
      userId = entry.U32(PermEntry::kClientId);
      break;
    }
    case kObjChat: {
      const int32_t e = ChatParticipant(c, index, &userId).code();
      if (e != 0) return e;
      if (userId == 0) return kSrvErrNoResume;
      break;
    }
    case kObjCI: {
      const int32_t e = ChatInviter(c, &userId).code();
      if (e != 0) return e;
      break;
    }
    case kObjHist: {
      const int32_t e = HistoryPerson(s, c, index, out).code();
      *self = e == 0 && out->U32(NameID::kId) == s->userId && s->userId != 0;
      return e;
    }
    case kObjSysInfo: {
      if (index < 0 || static_cast<uint32_t>(index) >= SessionTable.count) return kSrvErrOutsideFile;
      const SessionRec* slot = SessionTable.records[index];
      if (slot == nullptr || !SessionLoggedIn(*slot)) return kSrvErrNoResume;
      userId = slot->userId;
      break;
    }
    default:
      return kSrvErrUnknownObjType;
  }
  *self = userId == s->userId;
  out->SetU32(NameID::kId, userId);
  return 0;
}

const KindRow* RowOf(int16_t kind) {
  for (const KindRow& r : kKinds)
    if (r.kind == kind) return &r;
  return nullptr;
}

bool GatewayKind(uint32_t k) { return k == 10 || (k >= 12 && k <= 19); }

}  // namespace

bool IsAddressBookItem(const ItemRec& item) {
  if (item.type() != kObjFolder) return false;
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  return item.U32(ItemRec::kThreadUid) == static_cast<uint32_t>(kUserItemAddressBook) ||
         KLCompareStrings(name, kAddressBook) == 0;
}

KLErr OpenContainerFor(Session* s, const ObjectId& desktop, OCB** out, bool* owns) {
  *owns = false;
  *out = FindSessionOCB(desktop, desktop.type);
  if (*out != nullptr) return 0;
  OCB* b = nullptr;
  int32_t e = ObjOpen(desktop, &b, kAccessReadWrite, false, 0);
  if (e != 0) e = ObjOpen(desktop, &b, kAccessRead, false, 0);
  if (e != 0) return e;
  b->session = s;
  e = GetObjRights(nullptr, b, IsSessionUserDir(desktop.volume, static_cast<uint32_t>(desktop.dirId)));
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return e;
  }
  *out = b;
  *owns = true;
  return 0;
}

OCB* CurrentOCB(Session* s) { return s->currentObject != 0 ? FindOCB(s, s->currentObject, nullptr) : nullptr; }

void AdoptCurrentParent(Session* s, OCB* block) {
  OCB* current = CurrentOCB(s);
  if (current == nullptr || current == block || current == block->parent ||
      (TypeFlags(current->type) & tfContainer) == 0)
    return;
  if (block->parent != nullptr) {
    OCB* previous = block->parent;
    block->parent = nullptr;
    block->parentOfr = nullptr;
    (void)CloseObj(previous, kCloseFromNoList, 0, 0, 0);
  }
  SetParentOCB(block, current);
  std::memcpy(block->name, current->name, sizeof block->name);
  if (block->name[0] > 31) block->name[0] = 31;
}

void CloseFoundContainer(OCB** container, bool* owns) {
  // A block still held as another's parent only loses this reference.
  if (*container != nullptr && *owns) (void)CloseObj(*container, kCloseFromNoList, (*container)->refCount > 1 ? 0 : 1, 1, 0);
  *container = nullptr;
  *owns = false;
}

ServerObjectLookup gServerObjects = nullptr;
// Stays global: a hook deskserver installs at start, wiring rather than a server's state.
ConfigFolderLookup gConfigFolders = nullptr;

void SetServerObjectLookup(ServerObjectLookup lookup) { gServerObjects = lookup; }
void SetConfigFolderLookup(ConfigFolderLookup lookup) { gConfigFolders = lookup; }

namespace {

// Scans the container `where`, opened for the session, for the item `tmpl` and `options`
// describe. 0 with the container open in *c (*owns: opened here), *index (-1: none) and
// *found; on failure nothing stays open. The code of opening or of scanning.
KLErr ScanUserContainer(Session* s, const ObjectId& where, const ItemRec& tmpl, uint32_t options, OCB** c, bool* owns,
                        int32_t* index, ItemRec* found) {
  const int32_t opened = OpenContainerFor(s, where, c, owns).code();
  if (opened != 0) return opened;
  const int32_t scanned = ScanItemList(s, *c, true, index, &tmpl, options, found).code();
  if (scanned != 0) CloseFoundContainer(c, owns);
  return scanned;
}

// The setup's folders a gateway or an extended session asks for: the internet folder (12)
// and the voice folder (13) themselves, or their items of kinds 17, 18 (internet) and 19
// (voice), found by their kind. 0, 1030, 1081, or the code of opening or scanning.
KLErr FindSetupItem(Session* s, int16_t kind, UserItem* out) {
  if ((s->loginOptions & 0x0002) == 0 && !GatewayKind(s->clientKind)) return kSrvErrAccessDenied;
  ObjectId folder{};
  const bool voice = kind == 13 || kind == 19;
  if (gConfigFolders == nullptr || !gConfigFolders(voice, &folder) || folder.dirId == 0) return kSrvErrNotFound;
  if (kind == 12 || kind == 13) {
    out->id = folder;
    return 0;
  }
  ItemRec tmpl;
  tmpl.SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(kind));
  OCB* c = nullptr;
  bool owns = false;
  int32_t index = 0;
  ItemRec found;
  const int32_t e = ScanUserContainer(s, folder, tmpl, kScanContainerId, &c, &owns, &index, &found).code();
  if (e != 0) return e;
  if (index < 0) {
    CloseFoundContainer(&c, &owns);
    return kSrvErrNotFound;
  }
  ObjSpecToObjectId(found.location(), found.type(), &out->id);
  out->container = c;
  out->ownsContainer = owns;
  out->index = index;
  return 0;
}

// The user's calendar that the profile names (events delivered before the user first opened
// a calendar are in the one delivery made): a calendar an invitation made as a bare folder
// gets its desktop item now, once, and the client sees it in its open desktop.
void UseProfileCalendar(Session* s, const ObjectId& where, const UserProfile& profile, UserItem* out) {
  // A calendar an invitation made as a bare folder gets its desktop item now, once.
  ItemRec added;
  int32_t at = -1;
  const int32_t put =
      PutCalendarOnDesktop(where, profile.calendarVolume(), profile.calendarDir(), s->userId, &added, &at, s).code();
  if (put != 0) LogError("Calendar desktop item", put);
  // The client sees it in its open desktop (the other sessions showing it were told).
  OCB* shown = at >= 0 ? FindSessionOCB(where, where.type) : nullptr;
  if (shown != nullptr && shown->ref != 0) (void)SendItem(s, shown, at, added);
  out->id = FolderInfoId(profile.calendarVolume(), profile.calendarDir(), kObjConference);
  out->index = -1;
}

// Makes the missing item of `kind` in container `c` as the kind's row says (the user's own
// calendar locked; a new address book noted in the profile) and reads it back into *found.
// 0 or the code.
KLErr CreateUserItem(Session* s, bool own, int16_t kind, const KindRow& row, OCB* c, bool owns, int32_t* index,
                     ItemRec* found) {
  unsigned char name[32] = {};
  if (row.name != nullptr) {
    name[0] = static_cast<unsigned char>(std::strlen(row.name));
    std::memcpy(name + 1, row.name, name[0]);
  }
  uint32_t createOptions = kCreateClose | kCreateInParent;
  if (kind == kUserItemCalendar && own) createOptions |= kCreateLockItem;
  OCB* made = nullptr;
  int32_t e = ObjCreate(row.type, row.name != nullptr ? name : nullptr, c, index, &made, kind, createOptions, row.iconId)
                  .code();
  if (e == 0) e = ReadItemAt(c, *index, found);
  if (e == 0 && kind == kUserItemAddressBook && own && s->profile != nullptr) {
    // The user has an address book now: name checks look in it (profile option bit 13).
    UserProfile& p = s->profile->profile;
    p.SetU16(UserProfile::kOptions, static_cast<uint16_t>(p.U16(UserProfile::kOptions) | kProfileHasAddressBook));
  }
  // The client sees it in its open desktop, and so does every other session showing that
  // desktop (a conduit's first run makes its folder from a session of its own).
  if (e == 0 && !owns && c->ref != 0) (void)SendItem(s, c, *index, *found);
  if (e == 0) NotifyItemChange(c, *index, s);
  return e;
}

}  // namespace

KLErr FindUserItem(Session* s, const ObjectId* desktop, int16_t kind, bool create, UserItem* out) {
  *out = UserItem{};
  if (kind == 3 || kind == 4 || kind == 14)
    return gServerObjects != nullptr ? gServerObjects(kind, &out->id) : KLErr(kSrvErrNotImplemented);
  const KindRow* row = RowOf(kind);
  if (kind == 12 || kind == 13 || (kind >= 17 && kind <= 19)) return FindSetupItem(s, kind, out);
  if (row == nullptr && kind != kUserItemMailbox) return kSrvErrNotImplemented;
  if (kind == kUserItemCalendar && desktop == nullptr && (s->privileges[1] & kPriv2Calendar) == 0)
    return kSrvErrAccessDenied;
  const ObjectId where = desktop != nullptr ? *desktop : s->desktop;
  if (where.dirId == 0) return kSrvErrInvalidObjID;
  UserProfile* ownProfile = desktop == nullptr && kind == kUserItemCalendar && s->profile != nullptr
                                ? &s->profile->profile
                                : nullptr;
  if (ownProfile != nullptr && ownProfile->calendarDir() != 0) {
    UseProfileCalendar(s, where, *ownProfile, out);
    return 0;
  }
  ItemRec tmpl;
  uint32_t options = kScanContainerId;
  tmpl.SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(kind));
  if (kind == kUserItemMailbox) {
    if (s->mailbox == nullptr || s->mailbox->ofr == nullptr) return kSrvErrNotFound;
    ObjSpec box;
    ObjectIdToObjSpec(s->mailbox->ofr->id, &box);
    tmpl.SetSpec(ItemRec::kLocation, box);
    options = kScanLocation;
  } else if (kind == kUserItemAddressBook) {
    tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, kAddressBook);
    options |= kScanName;
  }
  OCB* c = nullptr;
  bool owns = false;
  int32_t index = 0;
  ItemRec found;
  int32_t e = ScanUserContainer(s, where, tmpl, options, &c, &owns, &index, &found).code();
  if (e != 0) return e;
  if (index < 0) {
    e = !create || row == nullptr ? kSrvErrNotFound
                                  : CreateUserItem(s, desktop == nullptr, kind, *row, c, owns, &index, &found).code();
  }
  if (e != 0) {
    CloseFoundContainer(&c, &owns);
    return e;
  }
  ObjSpecToObjectId(found.location(), found.type(), &out->id);
  // The desktop's calendar becomes the one mail to the user's calendar goes to.
  if (ownProfile != nullptr) ownProfile->setCalendar(found.location().volume, static_cast<uint32_t>(found.location().dirId));
  out->container = c;
  out->ownsContainer = owns;
  out->index = index;
  return 0;
}

KLErr MakeDesktopCalendar(const ObjectId& desktop, ItemRec* item, int32_t* index, const Session* told) {
  *index = -1;
  OCB* desk = nullptr;
  KL_TRY(ObjOpen(desktop, &desk, kAccessReadWrite, false, 0));
  ItemRec tmpl;
  tmpl.SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(kUserItemCalendar));
  int32_t at = 0;
  int32_t e = ScanItemList(nullptr, desk, true, &at, &tmpl, kScanContainerId, item).code();
  if (e == 0 && at < 0) {
    const KindRow* row = RowOf(kUserItemCalendar);
    unsigned char name[32] = {};
    name[0] = static_cast<unsigned char>(std::strlen(row->name));
    std::memcpy(name + 1, row->name, name[0]);
    // Made for its owner, not for the session whose work reached it (a sender's): the
    // desktop's block is this call's own.
    desk->rights |= kRightCreateItems | kRightCreateSubconferences;
    SessionRec* const running = CurrentSession;
    CurrentSession = nullptr;
    OCB* made = nullptr;
    e = ObjCreate(row->type, name, desk, &at, &made, kUserItemCalendar, kCreateClose | kCreateInParent | kCreateLockItem,
                  row->iconId)
            .code();
    CurrentSession = running;
    if (e == 0) e = ReadItemAt(desk, at, item).code();
    // Every open window of the desktop lists it at once (the invitee's own among them).
    if (e == 0) NotifyItemChange(desk, at, told);
  }
  if (e == 0) *index = at;
  const int32_t closed = ItemsCloseBlock(&desk).code();
  return e != 0 ? e : closed;
}

ObjectId UserDesktopId(int16_t volume, int32_t dirId) {
  ObjectId desktop{};
  desktop.volume = volume;
  desktop.dirId = dirId;
  std::memcpy(desktop.name, "\x06" "ENInfo", 7);
  desktop.type = kObjDeskTop;
  return desktop;
}

KLErr PutCalendarOnDesktop(const ObjectId& desktop, int16_t volume, uint32_t dirId, uint32_t userId, ItemRec* added,
                           int32_t* index, const Session* told) {
  *index = -1;
  if (dirId == 0) return 0;
  OCB* desk = nullptr;
  KL_TRY(ObjOpen(desktop, &desk, kAccessReadWrite, false, 0));
  ItemRec tmpl;
  tmpl.SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(kUserItemCalendar));
  int32_t at = 0;
  ItemRec item;
  int32_t e = ScanItemList(nullptr, desk, true, &at, &tmpl, kScanContainerId, &item).code();
  const bool missing = e == 0 && at < 0;
  if (missing) {
    const KindRow* row = RowOf(kUserItemCalendar);
    unsigned char name[32] = {};
    name[0] = static_cast<unsigned char>(std::strlen(row->name));
    std::memcpy(name + 1, row->name, name[0]);
    e = MakeItemRec(NewItemParams{row->type, name, nullptr, kUserItemCalendar, 0, userId}, &item).code();
    if (e == 0) {
      // As the user's own first open makes it: locked, the calendar's icon and kind.
      item.SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(kUserItemCalendar));
      item.SetI16(ItemRec::kIconId, row->iconId);
      item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() | kItemLocked));
      ObjSpec where{};
      ObjectIdToObjSpec(FolderInfoId(volume, dirId, row->type), &where);
      item.SetSpec(ItemRec::kLocation, where);
      at = -1;
      e = AddItemRec(desk, &at, &item).code();
      if (e == 0) NotifyItemChange(desk, at, told);
    }
  }
  const int32_t closed = ItemsCloseBlock(&desk).code();
  if (e == 0 && closed == 0 && missing) {
    LogPrintf("Calendar put back on the desktop of user %lu\n", userId);
    *added = item;
    *index = at;
  }
  return e != 0 ? e : closed;
}

KLErr UserDesktopByName(const unsigned char* userId, ObjectId* out) {
  CR entry;
  return UserDesktopEntry(userId, out, &entry);
}

KLErr UserDesktopEntry(const unsigned char* userId, ObjectId* out, CR* found) {
  *out = ObjectId{};
  int32_t count = 0;
  CR& entry = *found;
  const int32_t e = ODFindByUserID(userId, &count, &entry);
  if (e != 0) return e;
  if (count == 0) return kSrvErrNoSuchUser;
  if (entry.volume() == 0 || entry.dirId() == 0) return kSrvErrUnknownObjType;
  if ((entry.flags() & kEntryHidden) != 0) return kSrvErrAccessDenied;
  out->volume = entry.volume();
  out->dirId = static_cast<int32_t>(entry.dirId());
  static const unsigned char kDesktop[] = "\x06" "ENInfo";
  std::memcpy(out->name, kDesktop, sizeof kDesktop - 1);
  const uint8_t kind = entry.nameType();
  out->type = kind == 1 || kind == 4 || kind == 5 ? kObjFolder : kObjConference;
  return 0;
}

KLErr OpenUserENInfo(OCB** out, uint32_t* dirId) {
  *out = nullptr;
  *dirId = 0;
  int32_t count = 0;
  CR entry;
  const int32_t e = ODFindByUserID(AdminName(), &count, &entry);
  if (e != 0) return e;
  if (count != 1) return kSrvErrNoSuchUser;
  ObjectId id{};
  id.volume = entry.volume();
  id.dirId = static_cast<int32_t>(entry.dirId());
  static const unsigned char kDesktop[] = "\x06" "ENInfo";
  std::memcpy(id.name, kDesktop, sizeof kDesktop - 1);
  id.type = kObjDeskTop;
  const KLErr opened = ObjOpenOrCreate(&id, out, 0);
  if (!opened.ok()) return opened.code();
  *dirId = entry.dirId();
  return 0;
}

namespace {

constexpr int32_t kSpecialEntryFound = -1;
constexpr int16_t kStatsResume = 13;  // the statistics event of a person's object opened             // PersonFolderObject found a special entry
constexpr uint32_t kSpecialEntryReadRights = 0x15F00;

bool IsSpecialEntryKind(uint8_t kind) { return kind == kNTPrivGroup || kind == kNTConfGroup || kind == kNTCalendarGroup; }

// A special directory entry (a privilege group, 11; a conference group, 16; a calendar group,
// 19) is a form in the privilege-group folder under the entry's name. Each kind needs its own
// privilege: 11 word 2 bit 0x0040, 16 word 1 bit 0x0800, 19 both word 2 bit 0x1000 and word 1
// bit 0x0800. 0 and *out; 1030 without it; 1081 when the folder or the form is missing.
KLErr SpecialEntryObject(const Session* s, uint8_t kind, const unsigned char* name, ObjectId* out) {
  const bool containers = (s->privileges[0] & kPrivCreateContainers) != 0;
  const bool allowed = kind == kNTPrivGroup    ? (s->privileges[1] & kPriv2UserForms) != 0
                       : kind == kNTConfGroup ? containers
                                              : containers && (s->privileges[1] & kPriv2Calendar) != 0;
  if (!allowed) return kSrvErrAccessDenied;
  ObjectId groups{};
  if (!GetPGFolderId(&groups)) return kSrvErrNotFound;
  const KLErr e = FindNamedItemIn(groups, name, out);
  if (e.code() == kKLErrFileNotFound) return kSrvErrNotFound;  // no such folder
  if (!e.ok()) return e;
  return kSpecialEntryFound;
}

KLErr PersonFolderObject(Session* s, const uint8_t* request, int32_t length, ObjectId* out) {
  *out = ObjectId{};
  using L = QVPOpenPersonRequest;
  KLByteReader r(request, length < 0 ? 0 : static_cast<size_t>(length), kQVPHostOrder);
  const int16_t source = static_cast<int16_t>(r.U16At(L::kSource));
  const int16_t index = static_cast<int16_t>(r.U16At(L::kIndex));
  const int16_t kind = static_cast<int16_t>(r.U16At(L::kKind));
  const char* name = nullptr;
  uint16_t type = 0;
  switch (kind) {
    case 0: case 3: case 4:
      if ((s->privileges[0] & kPrivResumes) == 0) return kSrvErrAccessDenied;
      name = "Resume";
      type = kObjDocument;
      break;
    case 2:
      if (s->clientKind != 11) return kSrvErrAccessDenied;
      name = "UserPref";
      type = kObjFormDoc;
      break;
    case kPersonCalendar:
    case kPersonVoiceGreetings:
      // First the person's desktop; the calendar or the greetings folder is found from it.
      if (kind == kPersonVoiceGreetings && s->clientKind != 11) return kSrvErrAccessDenied;
      name = "ENInfo";
      type = s->desktop.type;
      break;
    default:
      return kSrvErrNotImplemented;
  }
  // The person's folder.
  int16_t volume = 0;
  int32_t dirId = 0;
  if (source == kPersonSelf) {
    volume = s->desktop.volume;
    dirId = s->desktop.dirId;
  } else if (source <= 0) {
    unsigned char text[256] = {};
    if (!r.Seek(L::kName) || !r.PStr(text) || text[0] == 0 || text[0] > 41) return kSrvErrNoSuchUser;
    CR entry;
    int32_t count = 0;
    int32_t e = 0;
    if (source < 0) {
      e = ODFindByUserID(text, &count, &entry);
    } else {
      // People and, where the user may name them, conferences; hidden entries for those who
      // may see them.
      uint32_t options = kODOptPersons;
      if ((s->privileges[0] & kPrivConferenceNames) != 0) options |= kODOptConferences;
      if ((s->privileges[0] & kPrivSeeHidden) != 0) options |= kODOptUnlisted;
      RetrievalState st;
      e = ODFindByName(text, &count, &entry, &st, options);
      ODEndRetrieval(&st);
    }
    if (e != 0) return e;
    if (count != 1) return kSrvErrNoSuchUser;
    if (IsSpecialEntryKind(entry.nameType())) return SpecialEntryObject(s, entry.nameType(), entry.userId(), out);
    volume = entry.volume();
    dirId = static_cast<int32_t>(entry.dirId());
  } else {
    OCB* c = FindOCB(s, static_cast<uint32_t>(source), nullptr);
    if (c == nullptr) return kSrvErrInvalidObjID;
    if (c->ofr != nullptr && IsPersonDocument(c->type)) {
      NameID who;
      bool self = false;
      int32_t e = DocumentPerson(s, c, index, &who, &self);
      if (e == 0 && self) {
        volume = s->desktop.volume;
        dirId = s->desktop.dirId;
      } else if (e == 0) {
        e = NameFolder(who, &volume, &dirId);
      }
      if (e != 0) return e;
      return PersonObject(volume, dirId, name, type, out);
    }
    if (c->type != kObjDeskTop && c->type != kObjConference && c->type != kObjFolder) {
      // Lists, permission lists, chats, invitations and the session monitor name people by id.
      NameID who;
      bool self = false;
      const int32_t e = ListedPerson(s, c, index, &who, &self);
      if (e != 0) return e;
      if (IsSpecialEntryKind(who.U8(NameID::kKind))) {
        unsigned char group[NameID::kNameField + 1] = {};
        who.GetPStr(NameID::kName, NameID::kNameField, group);
        return SpecialEntryObject(s, who.U8(NameID::kKind), group, out);
      }
      if (self) return PersonObject(s->desktop.volume, s->desktop.dirId, name, type, out);
      int32_t whoDir = 0;
      const int32_t found = NameFolder(who, &volume, &whoDir);
      if (found != 0) return found;
      return PersonObject(volume, whoDir, name, type, out);
    }
    ItemRec item;
    const int32_t e = ReadItemAt(c, index, &item);
    if (e == kSrvErrInvalidObjID) return kSrvErrOutsideFile;
    if (e != 0) return e;
    if (item.type() != kObjConference) return kSrvErrUnknownObjType;
    const ObjSpec at = item.location();
    if (IsSessionUserDir(at.volume, static_cast<uint32_t>(at.dirId))) return kSrvErrNoResume;
    volume = at.volume;
    dirId = at.dirId;
  }
  return PersonObject(volume, dirId, name, type, out);
}

}  // namespace

namespace {

// The person's object found: the object's name, its folder and whether it was made anew
// (never: the user configuration form is not built in its place here) count as a Resume.
void CountPersonInfo(const ObjectId& found) {
  const std::string name = LogSafePStr(found.name);
  SetActivityStatus(kStatsResume, name.c_str());
  if (StatsEventOn(kStatsResume)) StatsLog(kStatsResume, "%s,%lu,%u", name.c_str(), static_cast<uint32_t>(found.dirId), 0u);
}

KLErr FindPersonInfo(Session* s, const uint8_t* request, int32_t length, ObjectId* out, bool* special) {
  if (special != nullptr) *special = false;
  int32_t e = PersonFolderObject(s, request, length, out).code();
  if (e == kSpecialEntryFound) {
    if (special != nullptr) *special = true;
    return 0;
  }
  if (e != 0) return e;
  KLByteReader r(request, length < 0 ? 0 : static_cast<size_t>(length), kQVPHostOrder);
  const int16_t kind = static_cast<int16_t>(r.U16At(QVPOpenPersonRequest::kKind));
  if (kind == kPersonCalendar) {
    // The calendar the person's profile names.
    UserProfile profile;
    e = UserProfileIO(out->volume, static_cast<uint32_t>(out->dirId), true, &profile, nullptr, kUserProfileSize);
    if (e != 0 || profile.calendarDir() == 0) return kSrvErrNoCalendar;
    *out = ObjectId{};
    out->volume = profile.calendarVolume();
    out->dirId = static_cast<int32_t>(profile.calendarDir());
    static const unsigned char kContainer[] = "\x06" "ENInfo";
    std::memcpy(out->name, kContainer, sizeof kContainer - 1);
    out->type = kObjConference;
  } else if (kind == kPersonVoiceGreetings) {
    // The "Voice Greetings" folder of the person's desktop, never made here.
    const ObjectId desktop = *out;
    UserItem item;
    e = FindUserItem(s, &desktop, kUserItemVoiceGreetings, false, &item).code();
    if (e != 0) return e;
    *out = item.id;
    CloseFoundContainer(&item.container, &item.ownsContainer);
  }
  return 0;
}

}  // namespace

KLErr OpenPersonInfo(Session* s, const uint8_t* request, int32_t length, ObjectId* out, bool* special) {
  const KLErr e = FindPersonInfo(s, request, length, out, special);
  if (e.ok()) CountPersonInfo(*out);
  return e;
}

uint32_t SpecialEntryRights(const Session* s, uint32_t rights) {
  const bool administrator = s->privilegedUser != 0 || AdminLevelOf(s->userName, nullptr) != 0;
  return (administrator ? rights : kSpecialEntryReadRights) | kRightViewPermissions;
}

uint32_t PersonInfoRights(const Session* s, bool own, uint32_t rights) {
  rights |= kRightReadPerson;
  const bool writable = (own && (s->privileges[0] & kPrivChangePassword) != 0) || s->privilegedUser != 0;
  if (!writable) rights &= ~kRightEditItems;
  return rights;
}
