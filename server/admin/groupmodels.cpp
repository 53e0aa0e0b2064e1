/*
 * Brings a member's desktop into line with a privilege group's model desktop, or takes the model
 * off again. ApplyModel is the centre: it opens both desktops, walks the model's items and turns
 * them into copies, links, link removals or the mailbox's look. The list functions call it for one
 * member and several groups, the job for one group and the directory's entries, one entry a step.
 * Items marked removed are first taken off the members by that walk; the job then has
 * FinishModelRemovals purge them from the model, if the walk ended without an error.
 */
#include "server/admin/groupmodels.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/kltaskhooks.h"
#include "server/admin/backlinks.h"
#include "server/admin/pgload.h"
#include "server/directory/odfind.h"
#include "server/log/srvlog.h"
#include "server/service/itemscan.h"
#include "server/service/namelinks.h"
#include "server/store/format/itemflags.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint32_t kModelRights = 0x0025FFED;
constexpr uint16_t kItemMarkedRemoved = 0x0010;  // on a model item: pending removal from members
constexpr uint16_t kItemLocked = 0x0004;

// The string table's text for stringId is the name to match, with name as the fallback. type and
// subtype describe the object made for the member; flag decides whether its item gets kItemLocked.
struct SpecialRow {
  int32_t stringId;
  const char* name;  // when the string table has none
  uint16_t type;
  int16_t subtype;
  bool flag;
};
constexpr SpecialRow kSpecial[] = {
    {2741, "Calendar", kObjConference, 21, true},   {2725, "Address Book", kObjFolder, 7, false},
    {2734, "Home Page Folder", kObjFolder, 15, false}, {2740, "Bookmarks", kObjFolder, 16, false},
    {2744, "Voice Greetings", kObjFolder, 20, false},
};

// Matches by name alone, so a model item of another type with one of these names counts as special
// too and is made with the row's type, not its own. Null means an ordinary item.
const SpecialRow* SpecialOf(const unsigned char* name) {
  for (const SpecialRow& r : kSpecial) {
    unsigned char text[256] = {};
    LoadResString(text, r.stringId);
    if (text[0] == 0) KLCToPStr(text, r.name);
    if (KLCompareStrings(text, name) == 0) return &r;
  }
  return nullptr;
}

// After a successful open the rights are replaced by kModelRights, so the work on the desktop does
// not depend on what the open itself granted.
KLErr OpenRW(const ObjectId& id, OCB** out) {
  const int32_t e = ObjOpen(id, out, kAccessReadWrite, false, 0);
  if (e == 0) (*out)->rights = kModelRights;
  return e;
}

ObjectId MemberDesktop(const CR& member) {
  ObjectId id{};
  id.volume = member.volume();
  id.dirId = static_cast<int32_t>(member.dirId());
  KLCToPStr(id.name, "ENInfo");
  id.type = kObjFolder;
  return id;
}

// Makes a special model item as the member's own object, once.
KLErr CopyModelItem(const ItemRec& modelItem, const SpecialRow& row, OCB* desk, const CR& member) {
  // Two different tests keep a second copy from being made: the user profile for the calendar, the
  // desktop's items for the rest. Both return 0, so an object already there counts as success.
  UserProfile profile;
  const bool calendar = row.subtype == 21;
  if (calendar) {
    const int32_t e = UserProfileIO(member.volume(), member.dirId(), true, &profile, nullptr, kUserProfileSize);
    if (e != 0) return e;
    if (profile.calendarDir() != 0) return 0;
  } else {
    const auto count = static_cast<int32_t>(OFRDirHeader(*desk->ofr).records());
    unsigned char name[40] = {};
    modelItem.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    for (int32_t i = 0; i < count; ++i) {
      ItemRec item;
      // Deleted and purged records do not count as present, so a special folder the member deleted
      // is made again when the model is next applied.
      if (ReadItemAt(desk, i, &item) != 0 || (item.flags() & (kItemDeleted | kItemPurged)) != 0) continue;
      unsigned char has[40] = {};
      item.GetPStr(ItemRec::kName, ItemRec::kNameField, has);
      // The subtype is compared with the low 16 bits of kThreadUid. Type, subtype and name must
      // all agree: a folder named Bookmarks with subtype 0 does not stop the one with subtype 16
      // from being made.
      if (item.type() == row.type && static_cast<int16_t>(item.U32(ItemRec::kThreadUid)) == row.subtype &&
          KLCompareStrings(has, name) == 0)
        return 0;
    }
  }
  ItemRec source = modelItem;
  source.SetU16(ItemRec::kType, row.type);
  // The copy is an object of its own, so the link bit must go. The lock bit comes from the row,
  // not the model: Bookmarks arrives unlocked even if the model's item is locked, and a calendar
  // is locked either way.
  source.SetU16(ItemRec::kFlags, static_cast<uint16_t>((source.flags() & ~(kItemLink | kItemLocked)) |
                                                       (row.flag ? kItemLocked : 0)));
  unsigned char name[40] = {};
  modelItem.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  int32_t index = -1;
  OCB* closed = nullptr;
  int32_t e = ObjCreate(row.type, name, desk, &index, &closed, row.subtype,
                        kCreateClose | kCreateInParent | kCreateCopyItem | kCreateCopyIconPos, 0, &source)
                  .code();
  if (e != 0) return e;
  if (calendar) {
    ItemRec made;
    // The profile must learn where the calendar is, since the next call tests only that. The place
    // is read back from the item ObjCreate reported in index.
    e = ReadItemAt(desk, index, &made);
    if (e == 0) {
      const ObjSpec at = made.location();
      profile.SetU16(UserProfile::kCalendarVolume, static_cast<uint16_t>(at.volume));
      profile.SetU32(UserProfile::kCalendarDir, static_cast<uint32_t>(at.dirId));
      e = UserProfileIO(member.volume(), member.dirId(), false, &profile, nullptr, kUserProfileSize);
    }
  }
  return e;
}

// The mailbox item's icon place, icon and subject follow the model's.
void CopyMailboxLook(const ItemRec& modelItem, OCB* desk) {
  OFR* r = desk->ofr;
  if (WaitLock(r) == 0) return;
  int32_t offset = 0;
  ItemRec box;
  // Record 0 of the member's desktop is taken to be the mailbox. The lock is held from this read
  // to the write, so that the record is not changed by others in between.
  if (GetItemRec(r, 0, &offset, &box) != 0) {
    if (HoldsLock(r)) UnlockObj(r);
    return;
  }
  box.SetU32(16, modelItem.U32(16));
  box.SetU16(20, modelItem.U16(20));
  unsigned char text[32] = {};
  modelItem.GetPStr(56, 30, text);
  box.SetPStr(56, 30, text);
  // Only a failed put is followed by an unlock here; after a successful one the lock is left to
  // PutItemRec, as in FinishModelRemovals.
  if (PutItemRec(r, offset, box) != 0 && HoldsLock(r)) UnlockObj(r);
}

// The model's extra header data and view record go to a desktop that has none.
void CopyDesktopLook(OCB* model, OCB* desk) {
  DirHeader m = OFRDirHeader(*model->ofr);
  DirHeader d = OFRDirHeader(*desk->ofr);
  bool changed = false;
  // A zero in this word counts as no window set. A desktop that has one keeps it, so applying the
  // model again does not undo the member's own arrangement.
  if (d.I16(DirHeader::kWindowRect + 4) == 0 && m.I16(DirHeader::kWindowRect + 4) != 0) {
    for (size_t i = 0; i < 10; ++i) d.SetU8(DirHeader::kWindowRect + i, m.U8(DirHeader::kWindowRect + i));
    changed = true;
  }
  if (changed) {
    // d is a copy of the header, so the change has to be stored back and the file's data marked as
    // changed.
    SetOFRDirHeader(*desk->ofr, d);
    desk->ofr->dataDirty = 1;
  }
}

}  // namespace

KLErr ApplyModel(int32_t group, const CR& member, int32_t mode, uint32_t linkFlags) {
  PGEntry entry;
  if (group < 0 || GetPGEntry(group, &entry) != 0) return 0;
  unsigned char groupName[32] = {};
  entry.GetPStr(PGEntry::kName, PGEntry::kNameField, groupName);
  ObjectId modelId{};
  if (GetPGModelId(nullptr, group, &modelId) != 0) return 0;
  OCB* model = nullptr;
  OCB* desk = nullptr;
  int32_t e = ObjOpen(modelId, &model, kAccessRead, false, 0);
  const ObjectId deskId = MemberDesktop(member);
  if (e == 0) e = OpenRW(deskId, &desk);
  // The desktop is not open here: either the model's open failed and it was never tried, or its
  // own open failed. Only the model may need closing.
  if (e != 0) {
    if (model != nullptr) (void)ObjClose(model, kCloseFromNoList);
    LogPrintf("Linking user '%#s' to model '%#s' (ID=%d)", member.userId(), groupName, static_cast<int>(e));
    return e;
  }
  unsigned char mailbox[256] = {};
  if (KLGetIndString(mailbox, 1090, 3) == 0 || mailbox[0] == 0) KLCToPStr(mailbox, "MailBox");
  const auto count = static_cast<int32_t>(OFRDirHeader(*model->ofr).records());
  for (int32_t i = 0; i < count; ++i) {
    ItemRec item;
    if (ReadItemAt(model, i, &item) != 0) continue;
    if ((item.flags() & kItemPurged) != 0) continue;
    const bool marked = (item.flags() & kItemMarkedRemoved) != 0;
    if (marked && mode == kModelRemove) continue;
    unsigned char name[40] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    const uint16_t type = item.type();
    // With mode 0 and flags 0x0010 the item is marked, so its link is removed even though the
    // model is being applied. With mode 1 an unmarked item is removed the same way.
    const bool off = marked || mode == kModelRemove;
    int32_t r = 0;
    const char* what = nullptr;
    // The mailbox is never linked or removed. Only its look is taken over, and it stays as it is
    // when the member loses the model.
    if (type == kObjFolder && KLCompareStrings(name, mailbox) == 0) {
      if (!off) CopyMailboxLook(item, desk);
      continue;
    }
    if (type != kObjConference && type != kObjFolder && type != kObjMacFolder) continue;
    const SpecialRow* special = SpecialOf(name);
    if (special != nullptr) {
      if (off) continue;  // a member keeps the special items once made
      r = CopyModelItem(item, *special, desk, member);
      what = "Model: Copy item";
    } else if (!off) {
      int32_t at = -1;
      ItemRec link = item;
      link.SetU16(ItemRec::kFlags, static_cast<uint16_t>(link.flags() & ~kItemMarkedRemoved));
      r = PlaceItemLink(link, desk, member.cid(), (linkFlags & 1u) != 0, true, true, &at).code();
      what = "Model: Subscribe";
    } else {
      ObjectId target{};
      ObjSpecToObjectId(item.location(), type, &target);
      // The desktop is closed around the removal, which opens it itself.
      (void)ObjClose(desk, kCloseFromNoList);
      desk = nullptr;
      r = RemoveBackLink(target, -1, member.cid(), type == kObjConference ? kBackLinkFromList : kBackLinkOnDesktop,
                         &deskId)
              .code();
      // This code is treated as nothing left to remove, so it is not logged as a failure.
      if (r == kSrvErrOutsideFile) r = 0;
      what = "Model: Remove subscription";
      const int32_t reopened = OpenRW(deskId, &desk);
      // Without the desktop the remaining items have nowhere to go, so the walk ends with this
      // code. The steps after the loop therefore test desk for null.
      if (reopened != 0) {
        e = reopened;
        break;
      }
    }
    // An item's failure does not go into e: a result of 0 does not prove that each item succeeded.
    if (r != 0) {
      LogError(what, r);
      LogPrintf("       Modelling '%#s' Item '%#s'", member.userId(), name);
    }
  }
  if (desk != nullptr && e == 0 && mode == kModelApply) CopyDesktopLook(model, desk);
  if (desk != nullptr) (void)ObjClose(desk, kCloseFromNoList);
  (void)ObjClose(model, kCloseFromNoList);
  if (e != 0) LogPrintf("Linking user '%#s' to model '%#s' (ID=%d)", member.userId(), groupName, static_cast<int>(e));
  return e;
}

void ApplyGroupModels(const CR& member, const uint8_t* list, size_t field, int32_t mode, uint32_t linkFlags) {
  size_t pos = 1;
  // PGNextIndex moves pos on and gives a negative number at the end of the list. Results are
  // dropped, so a group that fails does not hold up the next.
  for (int32_t g; (g = PGNextIndex(list, field, &pos)) >= 0;) (void)ApplyModel(g, member, mode, linkFlags);
}

// member must still carry its old list, since only the differences from newList are acted on. With
// groups 2 and 5 before and 5 and 7 after, 2 is removed, 5 is left alone and 7 is applied.
// Removals come first: a conference linked by models 2 and 7 would otherwise be placed for 7 and
// then taken off for 2.
void ApplyGroupChange(const CR& member, const uint8_t* newList, size_t field) {
  size_t pos = 1;
  for (int32_t g; (g = PGNextIndex(member.pgList(), kCRPGListField, &pos)) >= 0;)
    if (!PGListHas(newList, field, g)) (void)ApplyModel(g, member, kModelRemove, 0);
  pos = 1;
  for (int32_t g; (g = PGNextIndex(newList, field, &pos)) >= 0;)
    if (!PGListHas(member.pgList(), kCRPGListField, g)) (void)ApplyModel(g, member, kModelApply, 0);
}

// Run this only after the members have lost the marked items. ApplyModel skips purged items, so it
// would no longer remove a link still left on a desktop.
void FinishModelRemovals(int32_t group) {
  ObjectId modelId{};
  if (group < 0 || IsPGFree(group) || GetPGModelId(nullptr, group, &modelId) != 0) return;
  OCB* model = nullptr;
  if (OpenRW(modelId, &model) != 0) return;
  OFR* r = model->ofr;
  const auto count = static_cast<int32_t>(OFRDirHeader(*r).records());
  for (int32_t i = 0; i < count; ++i) {
    // The lock is taken anew for each item. If it cannot be had, the loop stops and the remaining
    // items keep their mark.
    if (WaitLock(r) == 0) break;
    int32_t offset = 0;
    ItemRec item;
    if (GetItemRec(r, i, &offset, &item) != 0 || (item.flags() & kItemMarkedRemoved) == 0 ||
        (item.flags() & kItemPurged) != 0) {
      if (HoldsLock(r)) UnlockObj(r);
      continue;
    }
    // Gone from every member now: the item becomes deleted in the model.
    item.SetU16(ItemRec::kFlags, static_cast<uint16_t>((item.flags() & ~kItemMarkedRemoved) | kItemPurged));
    if (PutItemRec(r, offset, item) != 0 && HoldsLock(r)) UnlockObj(r);
  }
  (void)ObjClose(model, kCloseFromNoList);
}

// Holds an open directory walk in state, which must be released with ODEndRetrieval before the job
// is deleted. counter feeds the percentage and also counts people outside the group; members
// counts those the model was applied to.
struct ModelJob {
  RetrievalState state;
  int32_t group = -1;
  uint32_t counter = 0;
  uint32_t members = 0;                 // members the job reached
  unsigned char lastMember[32] = {};    // the last one's user id
  bool done = false;
};

namespace {
void StepEntry(ModelJob* job, const CR& entry) {
  if (entry.nameType() == kNTPerson || entry.nameType() == kNTTelecom) ++job->counter;
  if (IsMemberOfPG(job->group, -1, entry) && IsMailboxNameType(entry.nameType())) {
    ++job->members;
    const unsigned char* id = entry.userId();
    // A user id of 30 characters is cut to 23, which with the length byte takes 24 of the 32
    // bytes.
    const size_t n = id[0] < 23 ? id[0] : 23;
    job->lastMember[0] = static_cast<unsigned char>(n);
    std::memcpy(job->lastMember + 1, id + 1, n);
    (void)ApplyModel(job->group, entry, kModelApply, 0);
  }
}
}  // namespace

int32_t ModelJobGroup(const ModelJob* job) { return job == nullptr ? -1 : job->group; }
uint32_t ModelJobMembers(const ModelJob* job) { return job == nullptr ? 0 : job->members; }
// The pointer leads into the job, so it is dead once ContinueApplyModel or AbortApplyModel has
// freed it. job must not be null.
const unsigned char* ModelJobLastMember(const ModelJob* job) { return job->lastMember; }

void AbortApplyModel(ModelJob** slot) {
  if (*slot == nullptr) return;
  ODEndRetrieval(&(*slot)->state);
  delete *slot;
  *slot = nullptr;
}

ModelJob* StartApplyModel(const ObjectId& model) {
  const int32_t group = FindPGByObjID(model.volume, model.dirId);
  if (group < 0) return nullptr;
  auto job = std::make_unique<ModelJob>();
  job->group = group;
  ODClearCR(&job->state);
  CR entry;
  int32_t count = 0;
  static const unsigned char kEmpty[1] = {0};
  const int32_t e = ODFindByName(kEmpty, &count, &entry, &job->state, 5 | 0x1040);
  if (e != 0) {
    LogError("Apply model failed", e);
    ODEndRetrieval(&job->state);
    return nullptr;
  }
  // ODFindByName already delivers the first entry, so it is handled here. With no entry the job is
  // still returned, marked done, and the first ContinueApplyModel goes straight to the removals.
  if (count > 0) StepEntry(job.get(), entry);
  job->done = count == 0;
  return job.release();
}

bool ContinueApplyModel(ModelJob** slot) {
  ModelJob* job = *slot;
  if (job == nullptr) return false;
  int32_t e = 0;
  if (!job->done) {
    CR entry;
    int32_t count = 0;
    e = ODFindEntry(&job->state, &count, &entry);
    if (e == 0 && count > 0) {
      StepEntry(job, entry);
      return true;
    }
  }
  // After a walk error some members may still have the marked items, so the removals are not
  // finished and the marks stay.
  if (e != 0) {
    LogError("Apply model stopped", e);
  } else {
    FinishModelRemovals(job->group);
  }
  ODEndRetrieval(&job->state);
  delete job;
  *slot = nullptr;
  return false;
}

int32_t ModelJobPercent(const ModelJob* job) {
  if (job == nullptr) return 100;
  const uint32_t users =
      ServerSysProfile().U32(SysProfile::kRegularUsers) + ServerSysProfile().U32(SysProfile::kRemoteUsers);
  // With 50 people counted of 200 users this gives 25. The directory may hold more people than the
  // profile counts, so 210 of 200 gives 100, not 105.
  return users == 0 ? 100 : static_cast<int32_t>(std::min<uint32_t>(100, job->counter * 100 / users));
}
