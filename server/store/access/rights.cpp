/*
 * Works out the rights word of a newly opened block, and the merged conference privileges stored
 * beside it. GetObjRights picks a starting word (a preset for the user's own folders, otherwise
 * the parent's rights or what the block holds), lets the permission lists replace it, then applies
 * the administrator, item and owner rules. Lists run from general to specific, so the last list
 * with a match decides, while inside one list the first match does. The user is read from
 * CurrentSession throughout, and a privilege group counts only once SetPGContainer has registered
 * its open block.
 */
#include "server/store/access/rights.h"

#include <unordered_map>
#include <vector>

#include "runtime/klbytes.h"
#include "server/fid/folderfile.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/privileges.h"
#include "server/store/objects/holefile.h"
#include "server/store/objects/objlock.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/profformat.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"

namespace {

constexpr uint16_t kDocKindAt = 228;   // the DocHeader's kind word
constexpr size_t kDocOwnerAt = 50;     // the DocHeader's owner id
constexpr uint32_t kWriteBitsMask = kRightEditPermissions | kRightEditReadOnlyItems | kRightEditItems;  // 0x31

// Indexed by group index; a null slot means that no container is registered for the group.
std::vector<OCB*>& GroupBlocks() {
  static std::vector<OCB*> blocks;
  return blocks;
}

CR SessionUser(const SessionRec* s) {
  CR cr;
  if (s != nullptr) (void)cr.FromBytes(s->user, sizeof s->user);
  return cr;
}

int32_t ClientKind() { return CurrentSession != nullptr ? static_cast<int32_t>(CurrentSession->clientKind) : 0; }

UserPrivileges SessionPrivileges(const SessionRec* s) {
  UserPrivileges p;
  if (s != nullptr) (void)p.FromBytes(s->effectivePrivileges, sizeof s->effectivePrivileges);
  return p;
}

// A directory id of 0 matches nothing, so a block without a record (passed as 0, 0) is not taken
// for the folder of a profile that has none set.
bool SameFolder(int16_t volume, uint32_t dirId, int16_t v, uint32_t d) { return volume == v && dirId == d && d != 0; }

// The 14-byte conference privileges as numbers.
struct ConfPrivs {
  uint16_t access = 0;
  uint16_t flags = 0;
  int16_t level = 0;
  uint16_t itemLimit = 0;
  uint32_t expiry = 0;
  int16_t v538 = 0;
};

// The low three access bits count only when the size limit is set, and a value of 6 in bits 3-5 is
// left out. For 0x35 the field is 6, so access becomes 0x05 with a limit and 0 without one.
ConfPrivs FromHeader(const DirHeader& h) {
  ConfPrivs p;
  const uint8_t b562 = h.U8(DirHeader::kAccessFlags);
  if (h.U16(DirHeader::kPriv560) != 0) p.access |= b562 & 0x07;
  if (((b562 >> 3) & 7) != 6) p.access |= b562 & 0x38;
  p.flags = h.U8(DirHeader::kConfFlags);
  p.level = h.I16(DirHeader::kPriv560);  // the size limit in K: a whole word
  p.itemLimit = h.U16(DirHeader::kItemLimit);
  p.expiry = h.U32(DirHeader::kItemExpiry);
  p.v538 = h.I16(DirHeader::kPriv538);
  return p;
}

// The three flag bits accumulate over all sources. For groups the larger limit is kept; otherwise
// a non-zero limit replaces the earlier one, even with a smaller value. Expiry and v538 take the
// latest non-zero value in both modes.
void Merge(ConfPrivs* r, const ConfPrivs& s, bool group) {
  r->access = s.access;
  r->flags |= s.flags & (0x80 | 0x40 | 0x02);
  if (group) {
    if (s.level > r->level) r->level = s.level;
    if (s.itemLimit > r->itemLimit) r->itemLimit = s.itemLimit;
  } else {
    if (s.level != 0) r->level = s.level;
    if (s.itemLimit != 0) r->itemLimit = s.itemLimit;
  }
  if (s.expiry != 0) r->expiry = s.expiry;
  if (s.v538 != 0) r->v538 = s.v538;
}

// The header of a group's permission container, when the group is in use and its container
// is open.
bool GroupHeader(int32_t index, DirHeader* out) {
  OCB* b = PGContainer(index);
  if (IsPGFree(index) || b == nullptr || b->ofr == nullptr) return false;
  *out = OFRDirHeader(*b->ofr);
  return true;
}

// An index of -1, a free group or a missing container gives 0 with *rights untouched, so callers
// can pass the result of BuiltInPGIndex without testing it.
KLErr FindInGroup(int32_t index, const CR& user, uint32_t* rights) {
  OCB* b = PGContainer(index);
  if (IsPGFree(index) || b == nullptr || b->ofr == nullptr) return 0;
  return FindACLRights(b->ofr, user, rights);
}

}  // namespace

void ResetRights() {
  ResetWriterCharges();
  ResetPGContainers();
}

void SetPGContainer(int32_t index, OCB* block) {
  if (index < 0 || index >= kPGMaxIndex) return;
  auto& v = GroupBlocks();
  // Growth fills the gap with nulls: storing index 40 in an empty vector makes 41 slots.
  if (static_cast<size_t>(index) >= v.size()) v.resize(static_cast<size_t>(index) + 1, nullptr);
  v[static_cast<size_t>(index)] = block;
}

OCB* PGContainer(int32_t index) {
  const auto& v = GroupBlocks();
  return index >= 0 && static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : nullptr;
}

// The swap also releases the vector's memory, which clear() would keep. The blocks themselves are
// not closed here.
void ResetPGContainers() { std::vector<OCB*>().swap(GroupBlocks()); }

bool IsSessionUserDir(int16_t volume, uint32_t dirId) {
  const SessionRec* s = CurrentSession;
  if (s == nullptr || s->profile == nullptr) return false;
  const UserProfile& p = s->profile->profile;
  return SameFolder(volume, dirId, p.mailboxVolume(), p.mailboxDir());
}

bool IsCurrentSessionObject(int16_t volume, uint32_t dirId) {
  const SessionRec* s = CurrentSession;
  if (s == nullptr || s->profile == nullptr) return false;
  const UserProfile& p = s->profile->profile;
  return SameFolder(volume, dirId, p.calendarVolume(), p.calendarDir());
}

KLErr GetObjRights(OCB* parent, OCB* block, bool owner) {
  int32_t ignored = 0;
  const int32_t admin = CheckAdmin(&ignored);
  const SessionRec* s = CurrentSession;
  OFR* r = block->ofr;
  const uint16_t type = static_cast<uint16_t>(block->type);
  const int16_t volume = r != nullptr ? r->id.volume : 0;
  const uint32_t dirId = r != nullptr ? static_cast<uint32_t>(r->id.dirId) : 0;
  const bool mailbox = IsSessionUserDir(volume, dirId);
  const bool calendar = !mailbox && IsCurrentSessionObject(volume, dirId);

  // The user's own folders skip the permission lists and the owner bits, and with them the summary
  // rebuild in ContainerACLRights.
  if ((mailbox || calendar) && type == kObjConference) {
    block->rights = kRightsOwnMailbox;
    if (calendar) {
      // The rights word already holds the mailbox preset here, so a caller must go by the returned
      // code.
      if ((SessionPrivileges(s).word6() & kPriv2Calendar) == 0) return kSrvErrAccessDenied;
      block->rights |= kRightsOwnCalendar;
    }
  } else {
    if (parent == nullptr) {
      // Runs for administrators too, although their word is overwritten below: a list error still
      // ends the open, and a Conference still gets its summary.
      const int32_t e = ContainerACLRights(block);
      if (e != 0) return e;
      if (admin == 0) {
        if (type == kObjDeskTop) {
          const uint16_t w = SessionPrivileges(s).word4();
          // The fixed desktop set replaces whatever the lists gave; two privileges of the session
          // then add or remove one right each.
          block->rights = kRightsDesktop;
          if ((w & kPrivCreateContainers) != 0) block->rights |= kRightCreateSubconferences;
          if ((w & kPrivChangePassword) == 0) block->rights &= ~kRightSaveWindowAndView;
        }
        if ((TypeFlags(type) & kTfInMemory) != 0 && r != nullptr) {
          const uint16_t kind = r->header.U16(kDocKindAt);
          // Kind 105 closes its items to everyone but the owner. For kinds 105 and 106 the owner
          // is recognised from the header, whatever the caller passed, and gets the owner bits at
          // the end.
          const bool isOwner = s != nullptr && s->userId == r->header.U32(kDocOwnerAt);
          if (kind == 105 && !isOwner) block->rights &= ~kRightOpenItems;
          if ((kind == 105 || kind == 106) && isOwner) owner = true;
        }
      } else {
        block->rights = kRightsAdministrator;
      }
    } else {
      const uint16_t itemFlags = block->item.flags();
      block->rights = parent->rights;
      // Masking comes before the lists are read, so a match in the container's own list replaces
      // the reduced word as a whole.
      if ((itemFlags & (kItemLocked | kItemLink)) != 0) block->rights &= kRightsApproverMask;
      const int32_t e = ContainerACLRights(block);
      if (e != 0) return e;
      AdjustRights(admin, type, itemFlags, &block->rights, &block->flags);
    }
    if (owner) block->rights |= kRightsOwner;
  }
  // Done last, so the mask also cuts bits that came from the owner or administrator rules.
  if (type == kObjMacFolder) {
    if (volume == kVolumeListPseudo2) block->rights &= ~kRightApproveItems;
    block->rights &= kRightsApproverMask;
  }
  return 0;
}

void AdjustRights(int32_t adminLevel, uint16_t type, uint16_t itemFlags, uint32_t* rights, uint16_t* ocbFlags) {
  const bool stored = type == kObjPermS || type == kObjTempS;
  if (adminLevel != 0) {
    *rights |= kRightsAdministrator;
    // Must follow the merge of the administrator bits, which could otherwise put Edit items back.
    if ((itemFlags & kItemLocked) != 0 && stored) *rights &= ~kRightEditItems;
  }
  // Tested after the administrator bits are in, so they count towards Approve items. Without that
  // right the item gives no rights at all.
  if ((itemFlags & kItemNotNextUnread) != 0 && (*rights & kRightApproveItems) == 0) *rights = 0;
  if ((TypeFlags(type) & tfMailLike) != 0 && !stored) {
    // Only outgoing mail not yet sent stays editable: flags 0x0008 pass, while 0x0028 (outgoing
    // and sent) and 0 (received) are read-only.
    if ((itemFlags & kItemSent) != 0 || (itemFlags & kItemOutgoing) == 0) {
      *ocbFlags |= kOCBReadOnlyMail;
      if ((*rights & kRightEditReadOnlyItems) == 0) *rights &= kRightsReadOnlyMailMask;
    }
    // Comes after the read-only mask, so this login option gives Edit items even on mail just
    // marked read-only.
    if (CurrentSession != nullptr && (CurrentSession->loginOptions & 0x0002) != 0) *rights |= kRightEditItems;
  }
}

KLErr ContainerACLRights(OCB* block) {
  if ((TypeFlags(block->type) & tfContainer) == 0 || block->ofr == nullptr) return 0;
  const int32_t e = GetACLRights(block, SessionUser(CurrentSession), &block->rights);
  if (e != 0) return e;
  if (block->type == kObjConference) BuildRightsSummary(block->ofr);
  return 0;
}

// Needs a block with a record; ContainerACLRights checks that first. On an error *rights may
// already hold the match of an earlier list.
KLErr GetACLRights(OCB* block, const CR& user, uint32_t* rights) {
  const DirHeader h = OFRDirHeader(*block->ofr);
  if (block->type == kObjConference) {
    const bool cal = block->dirWord == 21 || block->dirWord == 22 || block->dirWord == 23;
    if (cal) *rights = kRightsCalendarPreset;
    const int32_t g = BuiltInPGIndex(cal ? BuiltInPG::kAllCalendars : BuiltInPG::kAllConferences);
    const int32_t e = FindInGroup(g, user, rights);
    if (e != 0) return e;
  }
  // Positions are 1-based because byte 0 is the length. A corrupt byte ends the loop like the end
  // of the list, and the container's own list is still read.
  size_t pos = 1;
  for (int32_t g; (g = PGNextIndex(h.bytes() + DirHeader::kPGList, DirHeader::kPGListSize, &pos)) >= 0;) {
    const int32_t e = FindInGroup(g, user, rights);
    if (e != 0) return e;
  }
  return FindACLRights(block->ofr, user, rights);
}

KLErr FindACLRights(OFR* record, const CR& user, uint32_t* rights) {
  // A caller may already hold the lock; only a lock taken here is released at the end.
  if (record == nullptr || record->file == nullptr) return 0;
  // The list is read under the object lock, so no writer moves the entries meanwhile.
  const bool held = HoldsLock(record);
  if (!held && WaitLock(record) == 0) return kSrvErrAccessConflict;
  DirHeader h = OFRDirHeader(*record);
  const int32_t kind = ClientKind();
  int32_t result = 0;
  for (int32_t i = 0; i < h.indexCount(); ++i) {
    PermEntry e;
    // The entry call receives a pointer to this copy, so the loop counter itself is not exposed to
    // it.
    int32_t index = i;
    const KLErr rc = PermEntryOpFile(record->file, &h, &index, &e, kEntryRead, nullptr);
    if (!rc.ok()) {
      result = rc;
      // Leaves the loop instead of returning, so that the unlock below still runs.
      break;
    }
    const uint16_t flags = e.U16(PermEntry::kFlags);
    // A withdrawn entry grants nothing; the audit takes it out of the list later.
    if ((flags & kPermWithdrawn) != 0) continue;
    bool match;
    if ((flags & kPermIsGroup) != 0) {
      // Flags 0x0501 name group 5 in the high byte, which reaches no further than 255. Flags
      // 0x0005 send the lookup to the 16-bit index field.
      const int32_t g = (flags & kPermGroupInField) != 0 ? e.U16(PermEntry::kGroupIndex) : flags >> 8;
      match = IsMemberOfPG(g, kind, user);
    } else {
      match = e.U32(PermEntry::kClientId) == user.cid();
    }
    // Order in the list matters: a group entry at 0 that covers the user hides the user's personal
    // entry at 1.
    if (match) {
      *rights = e.U32(PermEntry::kRights);
      break;
    }
  }
  if (!held) UnlockObj(record);
  return result;
}

KLErr MergeUserPrivs(const DirHeader& header, uint8_t out[14]) {
  ConfPrivs p;
  DirHeader g;
  if (GroupHeader(BuiltInPGIndex(BuiltInPG::kAllConferences), &g)) {
    p = FromHeader(g);
    if (((g.U8(DirHeader::kAccessFlags) >> 3) & 7) == 6) p.access &= ~0x38;
  }
  size_t pos = 1;
  for (int32_t i; (i = PGNextIndex(header.bytes() + DirHeader::kPGList, DirHeader::kPGListSize, &pos)) >= 0;) {
    if (GroupHeader(i, &g)) Merge(&p, FromHeader(g), true);
  }
  // The conference's own header goes last to override the groups: with 100 from "All Conferences"
  // and 300 from a group, an own limit of 50 gives 50, and 0 keeps 300.
  Merge(&p, FromHeader(header), false);
  // Field order and widths are fixed: 2+2+2+2+4+2 fills the 14 bytes exactly.
  KLByteWriter w(out, 14, KLByteOrder::kLittle);
  w.U16(p.access);
  w.U16(p.flags);
  w.U16(static_cast<uint16_t>(p.level));
  w.U16(p.itemLimit);
  w.U32(p.expiry);
  w.U16(static_cast<uint16_t>(p.v538));
  return 0;
}

void BuildRightsSummary(OFR* record) {
  if (record == nullptr) return;
  (void)MergeUserPrivs(OFRDirHeader(*record), record->rightsSummary);
}

bool QuotaExceeded(uint32_t extra) {
  const SessionRec* s = CurrentSession;
  if (s == nullptr || s->profile == nullptr) return false;
  const uint32_t quota = SessionPrivileges(s).diskQuota();
  if (quota == kUnlimited) return false;
  // The sum is 64-bit so a large `extra` cannot wrap. Reaching the quota counts: with 1000 allowed
  // and 990 used, 10 more is over and 9 is not. A quota of 0 is always over.
  return static_cast<uint64_t>(s->profile->profile.diskUse()) + extra >= quota;
}

// Write protection is tested first, so it is the error reported when both apply.
bool CheckWritable(int16_t volume, int32_t* error) {
  *error = 0;
  if (IsVolWriteProtected(volume)) {
    *error = kSrvErrWriteProtected;
    return true;
  }
  if (QuotaExceeded(0)) {
    *error = kSrvErrDiskQuota;
    return true;
  }
  return false;
}

void DropWriteOverQuota(OCB* block) {
  if ((block->rights & kWriteBitsMask) != 0 && QuotaExceeded(0)) block->rights &= ~kWriteBitsMask;
}

bool UserItemCheck(const OCB* block, const ItemRec& item) {
  if (block->dirWord != 21) return false;
  // Without Open conference the details are withheld even from the item's owner.
  if ((block->rights & kRightOpenConference) == 0) return true;
  // Bits 2-4 of the state word decide: 0x03 gives 0 and the item is open to view, 0x0C gives 3 and
  // only the calendar's user or the item's owner sees it.
  if (((item.U16(ItemRec::kDocState) >> 2) & 7) == 0) return false;
  if (block->ofr != nullptr && IsCurrentSessionObject(block->ofr->id.volume, static_cast<uint32_t>(block->ofr->id.dirId))) {
    return false;
  }
  return CurrentSession == nullptr || CurrentSession->userId != item.U32(ItemRec::kOwnerId);
}
