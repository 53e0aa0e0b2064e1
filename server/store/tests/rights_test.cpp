// Access rights of open blocks from permission lists and privilege groups, the single writer,
// quota and write protection, conference privileges and calendar privacy.
#include "server/store/access/rights.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/store/format/entryformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/access/adminchk.h"
#include "server/store/volumes/voltable.h"

namespace {

using vell::testing::AsSession;
using vell::testing::Obj;

// One line of a permission list, in the order the tests want it stored. Order matters, since the
// first entry that matches a user decides.
struct Perm {
  uint32_t cid;      // a user entry's client id, or the group index of a group entry
  bool group;
  uint32_t rights;
  // Chooses between the two stored forms of a group entry: the index in the high byte of the flags
  // word, or in a field of its own.
  bool groupInField = false;
};

// Builds the bytes of a container file: a header, then one entry for each Perm. The groups go into
// the header's own packed list and not among the entries.
std::string Container(uint16_t type, const std::vector<Perm>& perms, const std::vector<int32_t>& groups = {}) {
  DirHeader h = DirHeader::New(type, 0);
  h.SetU16(DirHeader::kIndexCount, static_cast<uint16_t>(perms.size()));
  // The items begin after the permission entries, so this offset grows with the list and must
  // agree with the index count set above.
  h.SetU32(DirHeader::kItemStart, static_cast<uint32_t>(kDirHeaderSize + kPermEntrySize * perms.size()));
  for (int32_t g : groups) EXPECT_EQ(PGAppendIndex(h.bytes() + DirHeader::kPGList, DirHeader::kPGListSize, g, 100), 0);
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), kDirHeaderSize);
  for (const Perm& p : perms) {
    PermEntry e;
    if (p.group) {
      // In the short form group 2 is stored as kPermIsGroup with 2 << 8, which is 0x200, added to
      // it.
      e.SetU16(PermEntry::kFlags, static_cast<uint16_t>(p.groupInField ? (kPermIsGroup | kPermGroupInField)
                                                                      : (kPermIsGroup | p.cid << 8)));
      if (p.groupInField) e.SetU16(PermEntry::kGroupIndex, static_cast<uint16_t>(p.cid));
    } else {
      e.SetU32(PermEntry::kClientId, p.cid);
    }
    e.SetU32(PermEntry::kRights, p.rights);
    bytes.append(reinterpret_cast<const char*>(e.bytes()), kPermEntrySize);
  }
  return bytes;
}

// The order matters. The writer role is a pointer from the record to the block, so it is given up
// first; the record is dropped next, while the block still exists to name its opener; the block
// goes last. A null block is accepted, so a failed open needs no special case.
void Drop(OCB*& b) {
  if (b == nullptr) return;
  ReleaseWriter(b);
  EXPECT_EQ(DropOFR(&b->ofr, true, b), 0);
  ReleaseOCB(&b);
}


// Sets up a small store with four groups, one mounted volume, an administrator named boss and two
// sessions. Staff and All Conferences also get open permission containers, through which rights
// can come from a group's list.
class RightsTest : public ::testing::Test {
 protected:
  enum : int32_t { kAllUsers = 1, kStaff = 2, kAllConferences = 3, kMacintosh = 4 };

  void SetUp() override {
    ASSERT_EQ(InitPGs(10), 0);
    Group(kAllUsers, "All Users");
    Group(kStaff, "Staff");
    Group(kAllConferences, "All Conferences");
    Group(kMacintosh, "Macintosh Users");
    unsigned char admin[32];
    KLCToPStr(admin, "boss");
    SetAdminName(admin);
    ServerVoltab().entries.assign(1, VolEntry());
    ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
    ServerVoltab().entries[0].SetState(kVolMounted);
    // The groups' permission containers, open for as long as the groups are loaded.
    GroupContainer(kStaff, "G2", Container(kObjFolder, {{kAllUsers, true, 0x200}}));
    GroupContainer(kAllConferences, "G3", Container(kObjFolder, {{kAllUsers, true, 0x1200}}));
    user_.memLimit = other_.memLimit = 1000000;
    As(&user_, 77, {kStaff});
    As(&other_, 55, {});
  }
  void TearDown() override {
    // The group containers are dropped while the group table and the volume entry they were opened
    // with still exist.
    for (OCB*& b : groupBlocks_) Drop(b);
    ResetRights();
    ResetPGs();
    ServerVoltab().entries.clear();
    unsigned char none[1] = {0};
    SetAdminName(none);
  }
  static void Group(int32_t index, const char* name) {
    PGEntry e;
    e.setState(kPGInUse);
    unsigned char n[32];
    KLCToPStr(n, name);
    e.SetPStr(PGEntry::kName, PGEntry::kNameField, n);
    ASSERT_EQ(PutPGEntry(index, e), 0);
  }
  void GroupContainer(int32_t index, const std::string& folder, const std::string& bytes) {
    OCB* b = Open(folder, kObjFolder, bytes, nullptr);
    ASSERT_NE(b, nullptr);
    SetPGContainer(index, b);
    groupBlocks_.push_back(b);
  }
  // Fills in a session as if this user had logged in. The name must not be boss, or the session
  // would get the administrator's rights.
  static void As(SessionRec* s, uint32_t cid, std::initializer_list<int32_t> groups) {
    CR cr;
    cr.setNameType(1);
    cr.setCid(cid);
    for (int32_t g : groups) ASSERT_EQ(PGAppendIndex(cr.pgList(), kCRPGListField, g, kPGListCapacity), 0);
    std::memcpy(s->user, cr.bytes(), kCRSize);
    KLCToPStr(s->userName, cid == 77 ? "user" : "other");
    s->userId = cid;
    s->number = cid;
  }
  // Writes a container into its own folder and opens it as the session (none: a system task).
  OCB* Open(const std::string& folder, uint16_t type, const std::string& bytes, SessionRec* s) {
    uint32_t& dir = folders_[folder];
    if (dir == 0) {
      dir = env_.MakeFolder(folder);
      EXPECT_TRUE(env_.Write(folder + "/ENInfo", bytes));
    }
    AsSession as(s);
    OCB* b = nullptr;
    EXPECT_EQ(ObjOpen(Obj(dir, "ENInfo", type), &b, kAccessReadWrite, false, 0), 0);
    // The block takes the type the case asks for, whatever the open made of the file, because the
    // rights depend on it.
    if (b != nullptr) b->type = type;
    return b;
  }
  // The rights a session gets opening a container at top level.
  uint32_t RightsOf(const std::string& folder, uint16_t type, const std::string& bytes, SessionRec* s,
                    int32_t* result = nullptr) {
    OCB* b = Open(folder, type, bytes, s);
    if (b == nullptr) return 0xDEAD;
    AsSession as(s);
    // A null parent means top level, where the container's own lists decide instead of rights
    // handed down.
    const int32_t e = GetObjRights(nullptr, b, false);
    if (result != nullptr) *result = e;
    const uint32_t rights = b->rights;
    Drop(b);
    return rights;
  }

  vell::testing::StoreEnv env_;
  std::map<std::string, uint32_t> folders_;
  std::vector<OCB*> groupBlocks_;
  SessionRec user_;   // client id 77, member of Staff
  SessionRec other_;  // client id 55, in no group
};

TEST_F(RightsTest, PermissionListsAndGroupsDecideInOrder) {
  // Each case puts two sources of rights against each other with different values. In C2, for
  // instance, the Staff entry comes first, so the member gets 0x111 and not the 0x3FF of the entry
  // with his own id. In C3 the container has no entries but lists Staff, whose container names All
  // Users; the second session therefore gets 0x200 without being in Staff.
  struct Case {
    const char* what;
    std::string folder;
    uint16_t type;
    std::string bytes;
    SessionRec* session;
    uint32_t rights;
  } cases[] = {
      {"a user entry before a matching group entry", "C1", kObjFolder,
       Container(kObjFolder, {{77, false, 0x3FF}, {kStaff, true, 0x111}}), &user_, 0x3FF},
      {"a group entry before a matching user entry", "C2", kObjFolder,
       Container(kObjFolder, {{kStaff, true, 0x111, true}, {77, false, 0x3FF}}), &user_, 0x111},
      {"a user the list does not name keeps the new block's rights", "C2", kObjFolder, "", &other_, kRightsNew},
      {"the container's groups' lists", "C3", kObjFolder, Container(kObjFolder, {}, {kStaff}), &other_, 0x200},
      {"the container's own list wins over its groups'", "C4", kObjFolder,
       Container(kObjFolder, {{55, false, 0x8000}}, {kStaff}), &other_, 0x8000},
      {"a conference's default group", "C5", kObjConference,
       Container(kObjConference, {{55, false, 0x4000}}), &user_, 0x1200},
      {"a conference's own list wins over its default group", "C5", kObjConference, "", &other_, 0x4000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RightsOf(c.folder, c.type, c.bytes, c.session), c.rights) << c.what;
  }
}

// Covers rights that do not come from permission lists: the administrator's, those of system
// tasks, those on a desktop, and those on a user's own mailbox and calendar.
TEST_F(RightsTest, AdministratorsOwnFoldersAndCalendars) {
  const std::string empty = Container(kObjFolder, {});
  // The administrator was set as boss, so this also checks that the name is compared without
  // regard to case.
  KLCToPStr(user_.userName, "BOSS");
  EXPECT_EQ(RightsOf("A1", kObjFolder, empty, &user_), kRightsAdministrator);
  EXPECT_EQ(RightsOf("A2", kObjMacFolder, empty, &user_), kRightsAdministrator & kRightsApproverMask);
  EXPECT_EQ(RightsOf("A1", kObjFolder, empty, nullptr), kRightsAdministrator);  // a system task
  KLCToPStr(user_.userName, "user");

  // A desktop of a user who is not an administrator, by the user's privilege words.
  UserPrivileges p;
  p.setAllow(0x0800);  // may create subconferences; may not save window properties
  // The session holds its own copy of the privilege bytes, so each change to `p` has no effect
  // until it is copied again.
  std::memcpy(user_.effectivePrivileges, p.bytes(), kUserPrivilegesSize);
  EXPECT_EQ(RightsOf("D1", kObjDeskTop, Container(kObjDeskTop, {}), &user_),
            (kRightsDesktop | kRightCreateSubconferences) & ~kRightSaveWindowAndView);

  // The user's own mailbox and calendar, as the profile names them.
  UserProfileRef profile = NewUserProfileRef(false);
  user_.profile = &profile;
  const std::string conf = Container(kObjConference, {});
  (void)RightsOf("M1", kObjConference, conf, &user_);
  // The folder's number is not known until the call above has created it. Only then can the
  // profile name it as the mailbox, and the same container gives the owner's rights.
  profile.profile.setMailbox(1, folders_["M1"]);
  EXPECT_EQ(RightsOf("M1", kObjConference, conf, &user_), kRightsOwnMailbox);
  (void)RightsOf("K1", kObjConference, conf, &user_);
  profile.profile.setCalendar(1, folders_["K1"]);
  int32_t result = 0;
  (void)RightsOf("K1", kObjConference, conf, &user_, &result);
  // Naming the calendar in the profile is not enough. Without the privilege the call fails, even
  // for its owner.
  EXPECT_EQ(result, kSrvErrAccessDenied);  // no calendar privilege
  // This bit in the word at offset 6 is the calendar privilege: with it the same open succeeds and
  // adds the calendar rights to the mailbox rights.
  p.SetU16(6, 0x1000);
  std::memcpy(user_.effectivePrivileges, p.bytes(), kUserPrivilegesSize);
  EXPECT_EQ(RightsOf("K1", kObjConference, conf, &user_, &result), kRightsOwnMailbox | kRightsOwnCalendar);
  EXPECT_EQ(result, 0);
  // The profile is a local of this test while the session belongs to the fixture, so the pointer
  // is cleared before the profile goes.
  user_.profile = nullptr;
}

// First calls AdjustRights directly with chosen flags, then goes through GetObjRights with a
// parent block.
TEST_F(RightsTest, AdjustmentsForTypesAndItemFlags) {
  struct Case {
    const char* what;
    int32_t admin;
    uint16_t type;
    uint16_t itemFlags;
    uint32_t rights;
    uint32_t expected;
    uint16_t ocbFlags;
  } cases[] = {
      {"awaiting approval without Approve items", 0, kObjFolder, kItemNotNextUnread, 0x1DF64, 0, 0},
      {"awaiting approval with Approve items", 0, kObjFolder, kItemNotNextUnread, 0x80, 0x80, 0},
      {"a received message opens read-only", 0, kObjMessage, 0, 0x1FFEF, 0x1FFEF & kRightsReadOnlyMailMask,
       kOCBReadOnlyMail},
      {"an outgoing message keeps its rights", 0, kObjMessage, kItemOutgoing, 0x1FFEF, 0x1FFEF, 0},
      {"an administrator on a locked stored form loses Edit items", 1, kObjPermS, kItemLocked, 0,
       kRightsAdministrator & ~kRightEditItems, 0},
  };
  for (const Case& c : cases) {
    // The rights go in and come out through the same variable. 0x1DF64 lacks the bit 0x80, so an
    // item awaiting approval ends with no rights at all, while 0x80 alone is kept. The
    // administrator's case starts from 0 and still ends with nearly the full set, so the incoming
    // value does not limit an administrator.
    uint32_t rights = c.rights;
    uint16_t flags = 0;
    AdjustRights(c.admin, c.type, c.itemFlags, &rights, &flags);
    EXPECT_EQ(rights, c.expected) << c.what;
    EXPECT_EQ(flags, c.ocbFlags) << c.what;
  }

  // Through a parent: the parent's rights, cut to the Approver set for a locked item, and the
  // owner's rights added.
  OCB parent;
  parent.rights = 0x1FFFF;
  OCB child;
  child.type = kObjText;
  child.item.SetU16(ItemRec::kFlags, kItemLocked);
  AsSession as(&user_);
  ASSERT_EQ(GetObjRights(&parent, &child, false), 0);
  EXPECT_EQ(child.rights, 0x1FFFFu & kRightsApproverMask);
  child.item.SetU16(ItemRec::kFlags, 0);
  // The rights are worked out afresh from the parent, so the cut made for the locked item does not
  // carry over to this call.
  ASSERT_EQ(GetObjRights(&parent, &child, true), 0);
  EXPECT_EQ(child.rights, 0x1FFFFu | kRightsOwner);
}

// The writer role belongs to the shared record, so two sessions with a block each compete for it.
TEST_F(RightsTest, OneWriterAtATimeBetweenTwoSessions) {
  const std::string bytes = Container(kObjFolder, {});
  OCB* a = Open("W1", kObjFolder, bytes, &user_);
  OCB* b = Open("W1", kObjFolder, bytes, &other_);
  ASSERT_EQ(a->ofr, b->ofr);
  int32_t status = 0;
  {
    AsSession as(&user_);
    ClaimWriter(a, &status);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(a->ofr->writer, a);
  {
    AsSession as(&other_);
    ClaimWriter(b, &status);
  }
  EXPECT_EQ(status, kSrvErrAlreadyInUse);
  // A refused claim does not close the block. It stays usable for reading, with the right to save
  // taken away and the reason in `status`.
  EXPECT_EQ(b->rights & kRightSaveWindowAndView, 0u);  // open read-only
  EXPECT_EQ(a->ofr->writer, a);

  // The first gives the role up: the next block that asks becomes the writer.
  ReleaseWriter(a);
  // Drop gives up the writer role a second time, so doing that for a block that does not hold it
  // must be harmless.
  Drop(a);
  ASSERT_EQ(b->ofr->writer, nullptr);
  // A new block asks, since the rights of `b` were already cut by its refusal.
  OCB* c = Open("W1", kObjFolder, bytes, &other_);
  // The variable still holds the earlier refusal, so it is reset before the next claim.
  status = 0;
  {
    AsSession as(&other_);
    ClaimWriter(c, &status);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c->ofr->writer, c);
  Drop(c);
  Drop(b);
}

// Forms data hangs on the shared record, and its size is billed to whoever becomes the writer, on
// top of the record and the block.
TEST_F(RightsTest, FormsDataIsChargedToTheWriter) {
  OCB* a = Open("F1", kObjFolder, Container(kObjFolder, {}), &user_);
  {
    AsSession as(&user_);
    ASSERT_EQ(smNew(5000, 5000, &a->ofr->data, false), 0);
  }
  a->ofr->data.flags = kDataKindForms;
  const int32_t before = user_.memUsed;
  // Room for 4000 against data of 5000, so the claim must fail and leave both the writer role and
  // the bill as they were.
  user_.memLimit = before + 4000;
  int32_t status = 0;
  {
    AsSession as(&user_);
    ClaimWriter(a, &status);
  }
  EXPECT_EQ(status, kSrvErrSessionMemoryLimit);
  EXPECT_EQ(a->ofr->writer, nullptr);
  EXPECT_EQ(user_.memUsed, before);

  // Puts back the rights of a new block, so the second claim does not depend on what the refusal
  // did to them.
  a->rights = kRightsNew;
  user_.memLimit = before + 10000;
  status = 0;
  {
    AsSession as(&user_);
    ClaimWriter(a, &status);
    EXPECT_EQ(status, 0);
    // The claim adds the 5000 and giving up the role takes them off again. The data itself stays
    // until it is disposed of below.
    EXPECT_EQ(user_.memUsed, before + 5000);
    ReleaseWriter(a);
    EXPECT_EQ(user_.memUsed, before);
    EXPECT_EQ(smDispose(&a->ofr->data), 0);
  }
  Drop(a);
}

// The profile records a disk use of 500, and the cases move the quota around that number.
TEST_F(RightsTest, QuotaAndWriteProtection) {
  UserProfileRef profile = NewUserProfileRef(false);
  profile.profile.setDiskUse(500);
  user_.profile = &profile;
  UserPrivileges p;
  AsSession as(&user_);
  struct Case {
    uint32_t quota;
    bool protectedVolume;
    bool refused;
    int32_t error;
  } cases[] = {
      {kUnlimited, false, false, 0},
      {501, false, false, 0},
      {500, false, true, kSrvErrDiskQuota},
      {kUnlimited, true, true, kSrvErrWriteProtected},
  };
  for (const Case& c : cases) {
    p.setDiskQuota(c.quota);
    std::memcpy(user_.effectivePrivileges, p.bytes(), kUserPrivilegesSize);
    // Set or cleared for each case, so write protection does not carry over from one to the next.
    ServerVoltab().entries[0].SetStateBits(kVolWriteProtected, c.protectedVolume);
    int32_t error = 0;
    EXPECT_EQ(CheckWritable(1, &error), c.refused) << c.quota;
    EXPECT_EQ(error, c.error) << c.quota;
  }
  p.setDiskQuota(501);
  std::memcpy(user_.effectivePrivileges, p.bytes(), kUserPrivilegesSize);
  // The amount to be added counts as well: 500 + 1 reaches 501, while 500 + 0 does not.
  EXPECT_TRUE(QuotaExceeded(1));
  EXPECT_FALSE(QuotaExceeded(0));
  OCB block;
  block.rights = 0x1DF7F;
  p.setDiskQuota(400);
  std::memcpy(user_.effectivePrivileges, p.bytes(), kUserPrivilegesSize);
  DropWriteOverQuota(&block);
  // With the quota at 400 the block loses the bits 0x31 and keeps the rest: 0x1DF7F becomes
  // 0x1DF4E.
  EXPECT_EQ(block.rights, 0x1DF7Fu & ~0x31u);
  user_.profile = nullptr;
}

// The groups are merged first, where the larger level and limit win. The conference's own header
// is then laid over the result, where a value that is set replaces the groups' even if it is
// smaller.
TEST_F(RightsTest, ConferencePrivilegesMergeGroupsThenTheConference) {
  // The All Conferences group's header: level 2, limit 50, expiry 1000, access bits 3-5 = 6
  // (cleared) and 0-2 = 5.
  DirHeader& all = reinterpret_cast<DirHeader&>(PGContainer(kAllConferences)->ofr->header);
  all.SetU16(DirHeader::kPriv560, 2);
  all.SetU8(DirHeader::kAccessFlags, (6 << 3) | 5);
  all.SetU16(DirHeader::kItemLimit, 50);
  all.SetU32(DirHeader::kItemExpiry, 1000);
  all.SetU8(DirHeader::kConfFlags, 0x40);
  DirHeader& staff = reinterpret_cast<DirHeader&>(PGContainer(kStaff)->ofr->header);
  staff.SetU16(DirHeader::kPriv560, 1);  // smaller: the group merge keeps the larger
  staff.SetU16(DirHeader::kItemLimit, 80);
  staff.SetU8(DirHeader::kConfFlags, 0x02);

  DirHeader conf = DirHeader::New(kObjConference, 0);
  // The conference lists just Staff. All Conferences takes part without being listed, as the
  // default group of conferences.
  ASSERT_EQ(PGAppendIndex(conf.bytes() + DirHeader::kPGList, DirHeader::kPGListSize, kStaff, 100), 0);
  conf.SetU16(DirHeader::kItemLimit, 0);  // not set: the groups' value stays
  conf.SetI16(DirHeader::kPriv538, 9);
  // The merged result is packed little-endian without gaps: access, flags, level and limit of two
  // bytes each, an expiry of four, and a last word of two, 14 in all.
  uint8_t out[14];
  ASSERT_EQ(MergeUserPrivs(conf, out), 0);
  KLByteReader r(out, sizeof out, KLByteOrder::kLittle);
  EXPECT_EQ(r.U16(), 0);       // the conference's own access word replaces
  // Flags are combined and not replaced: 0x40 from All Conferences and 0x02 from Staff.
  EXPECT_EQ(r.U16(), 0x42);    // flags gathered
  EXPECT_EQ(r.I16(), 2);       // the larger level
  EXPECT_EQ(r.U16(), 80);      // the larger limit
  EXPECT_EQ(r.U32(), 1000u);   // expiry kept where the others hold none
  EXPECT_EQ(r.I16(), 9);

  conf.SetU16(DirHeader::kItemLimit, 10);  // a set value replaces in the conference merge
  conf.SetU16(DirHeader::kPriv560, 1);
  conf.SetU8(DirHeader::kAccessFlags, (2 << 3) | 3);
  ASSERT_EQ(MergeUserPrivs(conf, out), 0);
  KLByteReader r2(out, sizeof out, KLByteOrder::kLittle);
  EXPECT_EQ(r2.U16(), (2 << 3) | 3);
  (void)r2.U16();
  // The level 1 replaces the merged 2, and the limit 10 below replaces 80. Between groups the
  // larger would have won.
  EXPECT_EQ(r2.I16(), 1);
  EXPECT_EQ(r2.U16(), 10);
}

// UserItemCheck returns true when the item must be kept from the user. The test changes one
// condition at a time, so the order of the steps matters.
TEST_F(RightsTest, CalendarItemsOfOthersStayPrivate) {
  UserProfileRef profile = NewUserProfileRef(false);
  user_.profile = &profile;
  OCB* cal = Open("K2", kObjConference, Container(kObjConference, {}), &user_);
  cal->dirWord = 21;
  cal->rights = kRightOpenConference;
  ItemRec item;
  item.SetU16(ItemRec::kDocState, 1 << 2);  // private
  item.SetU32(ItemRec::kOwnerId, 55);
  {
    AsSession as(&user_);
    EXPECT_TRUE(UserItemCheck(cal, item));  // another user's private item
    item.SetU32(ItemRec::kOwnerId, 77);
    EXPECT_FALSE(UserItemCheck(cal, item));  // the user's own item
    item.SetU32(ItemRec::kOwnerId, 55);
    // Making this folder the user's own calendar opens the same private item of user 55. The
    // setting is undone two lines on, so that the next checks are again made as a visitor.
    profile.profile.setCalendar(1, folders_["K2"]);
    EXPECT_FALSE(UserItemCheck(cal, item));  // the calendar's owner sees everything
    profile.profile.setCalendar(0, 0);
    item.SetU16(ItemRec::kDocState, 0);
    EXPECT_FALSE(UserItemCheck(cal, item));  // not private
    cal->rights = 0;
    // The item is no longer private here, so the missing right alone hides it.
    EXPECT_TRUE(UserItemCheck(cal, item));  // without Open conference nothing is shown
    cal->dirWord = 0;
    // The rights are still 0, yet nothing is hidden, because the check applies to calendars and
    // dirWord now says this is not one.
    EXPECT_FALSE(UserItemCheck(cal, item));  // not a calendar
  }
  Drop(cal);
  user_.profile = nullptr;
}

}  // namespace
