// The trash collection over users' folder trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kltaskhooks.h"
#include "server/fid/fid.h"
#include "server/kernel/kltask.h"
#include "server/store/trash/conftable.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/access/privgroups.h"
#include "server/store/trash/trashreset.h"
#include "server/store/postoffice/userhome.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"
#include "server/store/trash/objdelete.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/trash/trash.h"
#include "server/store/trash/trashrun.h"

namespace {

using vell::testing::Obj;

// Stands in for the user directory. It has file scope because the hook lambdas capture nothing and
// can reach their data only through globals.
std::vector<TrashUser> gUsers;
// Notices in the order the collection sent them, so a test can check both their values and their
// sequence.
std::vector<uint16_t> gNotices;
bool gRefuseDeletion = false;  // the directory refuses to delete an account

// Builds a directory entry on volume 1. The name is a Pascal string: "Ann" is stored as the length
// byte 3 followed by the three letters, without a terminator. A dirId of 0 gives an account
// without a folder.
TrashUser User(const char* name, uint16_t cls, uint32_t dirId, uint32_t clientId = 10) {
  TrashUser u{};
  u.clientId = clientId;
  u.userClass = cls;
  u.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(u.name + 1, name, u.name[0]);
  u.volume = 1;
  u.dirId = static_cast<int32_t>(dirId);
  return u;
}

// Returns the bytes of an ENInfo file holding one message record directly behind the directory
// header. Only the date varies between callers. The record's place at DirHeader::kSize matters:
// the volume purge test cuts it out at that offset and puts a changed one back.
std::string Mailbox(uint32_t dirId, uint32_t date) {
  DirHeader h = DirHeader::New(kObjMailBox, 0);
  ItemRec r;
  r.SetU16(ItemRec::kType, kObjMessage);
  const ObjectId id = Obj(dirId, "M.D01", kObjMessage);
  ObjSpec s{};
  ObjectIdToObjSpec(id, &s);
  r.SetSpec(ItemRec::kLocation, s);
  r.SetU32(ItemRec::kModified, date);
  r.SetU32(ItemRec::kExpiry, 1);
  // This 7 is the size that turns up in the K column of the disk-use reports.
  r.SetU16(ItemRec::kSizeK, 7);
  h.SetU16(DirHeader::kItemCount, 1);
  h.SetSlot(0, true);
  return std::string(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize) +
         std::string(reinterpret_cast<const char*>(r.bytes()), kItemFixedSize);
}

// The system profile, the hooks and the user list are shared by the whole process, so each test
// has to start from a known state and hand the profile back as it was.
class TrashTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gUsers.clear();
    gNotices.clear();
    // The copy has to be taken before the expiry below is set, or TearDown would restore the
    // test's own value.
    saved_ = ServerSysProfile();
    SysProfile& p = ServerSysProfile();
    // 14 days in seconds (14 * 86400).
    p.SetU32(SysProfile::kMailboxExpiry, 1209600);
  }
  void TearDown() override {
    ServerSysProfile() = saved_;
    // Keeps one test's hooks from reaching the next; the test of unconnected hooks depends on
    // starting without any.
    ResetTrashState();
  }
  SysProfile saved_;
};

TEST_F(TrashTest, ACollectionAuditsEveryUserCountsClassesAndWritesTheReport) {
  const uint32_t a = env_.MakeFolder("U/A/MailBox");
  const uint32_t b = env_.MakeFolder("U/B/MailBox");
  const uint32_t stats = env_.MakeFolder("Stats.Dir");
  // With the 14-day expiry this item's time ran out at 1000 + 1209600 = 1210600, far behind the
  // present clock.
  ASSERT_TRUE(env_.Write("U/A/MailBox/ENInfo", Mailbox(a, 1000)));        // long expired
  // In 32 bits, 0xFFFFFF00 + 1209600 wraps round to 1209344, which would look long expired. The
  // item has to survive, so the expiry sum must not wrap.
  ASSERT_TRUE(env_.Write("U/B/MailBox/ENInfo", Mailbox(b, 0xFFFFFF00u)));  // a date past any sum
  // Much longer than the 28 bytes of the new report, so any part of the old text left behind would
  // show in the final comparison.
  ASSERT_TRUE(env_.Write("Stats.Dir/DiskUse.txt", std::string(500, 'x')));
  // Three different classes, to land in three different counters. Gate has no folder: it is
  // counted by class but does not appear among the audited users or in the report.
  gUsers = {User("Ann", 1, a, 10), User("Gate", 2, 0, 11), User("Bob", 5, b, 12)};
  TrashHooks hooks{};
  hooks.userAt = [](uint32_t i, TrashUser* out) -> KLErr {
    // A nonzero result past the last index ends the listing. It does not count as a failure, since
    // the run is still expected to be complete.
    if (i >= gUsers.size()) return 1;
    *out = gUsers[i];
    return 0;
  };
  hooks.notifyAllSessions = [](uint16_t n) -> KLErr {
    gNotices.push_back(n);
    // Notice 5 must go out while the collection is marked as running, and the closing 0 only after
    // that mark is down.
    EXPECT_EQ(TrashCollectionRunning(), n == 5);
    return 0;
  };
  TrashSetHooks(hooks);

  TrashStats seen{};
  // The report goes to the named file in the folder with id stats on volume 1. Its columns are
  // name, volume, K, items, folders and client id; the volume column stays blank here because this
  // fixture names no volume.
  ASSERT_EQ(TrashCollection(false, false, 1, static_cast<int32_t>(stats), "DiskUse.txt", &seen), 0);
  EXPECT_EQ(gNotices, (std::vector<uint16_t>{5, 0}));
  EXPECT_EQ(seen.usersAudited, 2u);
  EXPECT_EQ(seen.foldersAudited, 2u);
  EXPECT_FALSE(seen.incomplete);
  EXPECT_GT(seen.yields, 0u);
  EXPECT_EQ(ServerSysProfile().U32(SysProfile::kRegularUsers), 1u);
  EXPECT_EQ(ServerSysProfile().U32(SysProfile::kRemoteUsers), 1u);
  EXPECT_EQ(ServerSysProfile().U32(SysProfile::kOtherEntries), 1u);

  const std::string ann = env_.Read("U/A/MailBox/ENInfo");
  DirHeader h;
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(ann.data()), ann.size()));
  // Expiry hides the item in the header's count instead of removing the record at once. A hidden
  // item adds nothing to the report, hence Ann's 0 K and 0 items.
  EXPECT_EQ(h.U16(DirHeader::kItemHidden), 1);  // marked for deletion by the mailbox rule
  const std::string bob = env_.Read("U/B/MailBox/ENInfo");
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bob.data()), bob.size()));
  EXPECT_EQ(h.U16(DirHeader::kItemHidden), 0);
  // The old report is replaced line by line and cut after the last.
  EXPECT_EQ(env_.Read("Stats.Dir/DiskUse.txt"), "Ann\t\t0\t0\t1\t10\nBob\t\t7\t1\t1\t12\n");
  EXPECT_TRUE(env_.fid().console().Contains("Trash collection ended"));
}

// Covers two ways a run falls short: hooks that were never set, and a shut-down in the middle. In
// both the call still returns 0, so a caller has to look at the incomplete flag to learn of it.
TEST_F(TrashTest, UnconnectedHooksAndAStoppingServerAreReportedNotPassedOver) {
  TrashStats seen{};
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_TRUE(seen.incomplete);
  EXPECT_TRUE(env_.fid().console().Contains("User Directory Audit"));
  EXPECT_TRUE(env_.fid().console().Contains("NotifyAllSessions"));

  const uint32_t a = env_.MakeFolder("U/A/MailBox");
  // Both entries share one folder, so the audited count alone tells whether the second user was
  // reached.
  gUsers = {User("Ann", 1, a), User("Bob", 1, a)};
  TrashHooks hooks{};
  hooks.userAt = [](uint32_t i, TrashUser* out) -> KLErr {
    if (i >= gUsers.size()) return 1;
    *out = gUsers[i];
    // Cleared while the first entry is being handed out. The run finishes that user and stops
    // before Bob, which gives a count of 1.
    gServerRunning = 0;  // shut-down begins while the first user is audited
    return 0;
  };
  TrashSetHooks(hooks);
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_TRUE(seen.incomplete);
  EXPECT_EQ(seen.usersAudited, 1u);
  // The flag is global; left at 0 it would cut short the collections of the tests that follow.
  gServerRunning = 1;
}

// A post office whose volume table knows volume 1 (the home volume, mounted, in full use)
// and where the directory lists the users of gUsers.
class TrashPassesTest : public TrashTest {
 protected:
  // The base SetUp has to come first because it empties gUsers and saves the profile. The session
  // notice hook stays unset here, and a run can still end complete without it, as the volume purge
  // test shows.
  void SetUp() override {
    TrashTest::SetUp();
    Voltab& t = ServerVoltab();
    // Volume n lives in entry n - 1, so this makes room for volumes 1 to 4. All begin without a
    // volume reference, which leaves 2 to 4 offline until a test sets them up.
    t.entries.assign(4, VolEntry());
    for (VolEntry& e : t.entries) e.SetI16(VolEntry::kVolRef, kNoVolRef);
    Volume(1, "\x02" "PO", static_cast<int16_t>(kFIDPrimaryVolume), kVolMounted | kVolFullUse);
    TrashHooks hooks{};
    hooks.userAt = [](uint32_t i, TrashUser* out) -> KLErr {
      if (i >= gUsers.size()) return 1;
      *out = gUsers[i];
      return 0;
    };
    gRefuseDeletion = false;
    hooks.deleteUser = [](const TrashUser& u) -> KLErr {
      // Refuses before touching gUsers, so the account is still listed for the rest of the run and
      // for later runs.
      if (gRefuseDeletion) return 1038;
      for (size_t i = 0; i < gUsers.size(); ++i) {
        // Erasing moves the later users down one index while the collection is still stepping
        // through them by index. With Old deleted at index 0, Recent moves to 0 and must still be
        // visited.
        if (gUsers[i].clientId == u.clientId) gUsers.erase(gUsers.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return 0;
    };
    TrashSetHooks(hooks);
  }
  void TearDown() override {
    ServerVoltab().entries.clear();
    ResetPGs();
    TrashTest::TearDown();
  }
  // Fills the entry for volume n, counted from 1 and limited to the four entries made in SetUp.
  // Unless told otherwise the volume is listed, which is what makes it a candidate for purging.
  static void Volume(int16_t n, const char* name, int16_t ref, uint16_t state, uint16_t keep = kVolListed) {
    VolEntry& e = ServerVoltab().entries[static_cast<size_t>(n - 1)];
    e.SetPStr(VolEntry::kName, VolEntry::kNameField, reinterpret_cast<const unsigned char*>(name));
    e.SetI16(VolEntry::kVolRef, ref);
    e.SetState(state);
    e.SetKeep(keep);
  }
  // A user folder "U/<name>" with a mailbox and a profile last used `idleDays` days ago.
  TrashUser MakeUser(const char* name, uint32_t clientId, uint32_t idleDays, uint32_t privWord6 = 0) {
    // The returned user is not yet in the directory: the caller has to put it into gUsers. The
    // mailbox item carries the far-off date so that mailbox expiry never interferes with a test
    // about accounts.
    const std::string home = std::string("U/") + name;
    const uint32_t dir = env_.MakeFolder(home);
    const uint32_t box = env_.MakeFolder(home + "/MailBox");
    EXPECT_TRUE(env_.Write(home + "/MailBox/ENInfo", Mailbox(box, 0xFFFFFF00u)));
    UserProfile p;
    p.setHasTable(1);
    p.SetU32(UserProfile::kLastUse, static_cast<uint32_t>(Now() - idleDays * 86400ull));
    UserPrivileges privs;
    // Bit 0x0001 of this word exempts an account from the user expiry, as the Kept user shows.
    privs.SetU16(6, static_cast<uint16_t>(privWord6));
    p.setPrivileges(privs);
    EXPECT_EQ(UserProfileIO(1, dir, false, &p, nullptr, kUserProfileSize), 0);
    return User(name, 1, dir, clientId);
  }
  static KLSeconds Now() {
    KLSeconds now = 0;
    (void)KLTaskGetDateTime(&now);
    return now;
  }
  // The item records of U/DUL.Dir.
  std::vector<ItemRec> DeletedUsersList() {
    std::vector<ItemRec> out;
    const std::string bytes = env_.Read("U/DUL.Dir/ENInfo");
    DirHeader h;
    if (!h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return out;
    // Steps by the stride the header gives, which need not equal the fixed record size. A record
    // cut off at the end of the file is left out.
    for (size_t at = h.itemStart(); at + h.stride() <= bytes.size(); at += h.stride()) {
      ItemRec r;
      // Copies just the fixed part of the record; whatever else the stride covers is skipped.
      bytes.copy(reinterpret_cast<char*>(r.bytes()), kItemFixedSize, at);
      out.push_back(r);
    }
    return out;
  }
  bool Exists(const std::string& relative) { return env_.fid().folder().Exists("PostOffice/" + relative); }
};

TEST_F(TrashPassesTest, AnAccountUnusedLongerThanTheUserExpiryIsDeletedAndItsFoldersGo) {
  // Against an expiry of 90 days, 91 idle days is over and 89 is under. Kept is far over at 400
  // but is spared by its privilege bit.
  gUsers = {MakeUser("Old", 20, 91), MakeUser("Recent", 21, 89), MakeUser("Kept", 22, 400, 0x0001)};
  ServerSysProfile().SetU16(SysProfile::kUserExpiryDays, 90);
  TrashStats seen{};
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_EQ(seen.usersDeleted, 1u);
  EXPECT_EQ(seen.regularUsers, 2u);  // the deleted account is not counted
  EXPECT_EQ(ServerSysProfile().U32(SysProfile::kRegularUsers), 2u);
  ASSERT_EQ(gUsers.size(), 2u);
  EXPECT_TRUE(env_.fid().console().Contains("User Old has expired. Deleted."));
  // Its folder was recorded as a deleted user's and emptied by the deleted-users pass in the
  // same run; the next run finds it gone and drops the record.
  EXPECT_FALSE(Exists("U/Old"));
  ASSERT_EQ(DeletedUsersList().size(), 1u);
  EXPECT_TRUE(Exists("U/Recent/MailBox/ENInfo") && Exists("U/Kept/MailBox/ENInfo"));
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_EQ(seen.usersDeleted, 0u);
  EXPECT_TRUE(DeletedUsersList().empty());

  // Without an expiry nobody goes, however long unused.
  ServerSysProfile().SetU16(SysProfile::kUserExpiryDays, 0);
  // Recent and Kept are still listed, so this makes three users.
  gUsers.push_back(MakeUser("Ancient", 23, 5000));
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_EQ(seen.usersDeleted, 0u);
  EXPECT_EQ(gUsers.size(), 3u);

  // An account the directory cannot delete keeps its folders: they are not listed for removal.
  ServerSysProfile().SetU16(SysProfile::kUserExpiryDays, 90);
  gRefuseDeletion = true;
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_EQ(seen.usersDeleted, 0u);
  // Recent, Kept and Ancient: the refused account still exists and is therefore counted.
  EXPECT_EQ(seen.regularUsers, 3u);
  EXPECT_TRUE(DeletedUsersList().empty());
  EXPECT_TRUE(Exists("U/Ancient/MailBox/ENInfo"));
}

// A record that names the volume root or the folder holding all users would, if walked like an
// ordinary deleted user's folder, take Ann's live mailbox with it. Both records must go without
// their folders being emptied.
TEST_F(TrashPassesTest, ADamagedDeletedUsersRecordNamingThePostOfficeIsDroppedNotWalked) {
  gUsers = {MakeUser("Ann", 20, 1)};
  int32_t root = 0;
  ASSERT_EQ(GetVolRootDirID(1, &root), 0);
  int32_t users = root;
  // The id is passed in as the parent folder and replaced by the id of the folder found, so users
  // has to start out as the root.
  ASSERT_EQ(GetDirID(1, &users, reinterpret_cast<const unsigned char*>("\x01" "U")), 0);
  for (int32_t dir : {root, users}) ASSERT_EQ(RecordDeletedUser(User("Bad", 1, static_cast<uint32_t>(dir))), 0);
  ASSERT_EQ(DeletedUsersList().size(), 2u);

  TrashStats seen{};
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_TRUE(Exists("U/Ann/MailBox/ENInfo"));
  EXPECT_TRUE(DeletedUsersList().empty());
  // The spelling is that of the message itself and has to match it.
  EXPECT_TRUE(env_.fid().console().Contains("Auditting old user"));
}

// Plants faults in a stored profile, audits it once, then reads it back from disk, so the checks
// see what was saved and not just what was changed in memory.
TEST_F(TrashPassesTest, TheProfileAuditRepairsDiskUseAndTheUnreadTable) {
  TrashUser u = MakeUser("Ann", 20, 1);
  // Gives the id counter a known start, since the planted unread base and the expected repair are
  // both measured from it.
  UIDSeriesStart(1000, 1);
  const uint32_t conf = env_.MakeFolder("C/Live");
  UserProfileRef ref = NewUserProfileRef(true);
  ASSERT_EQ(UserProfileIO(1, static_cast<uint32_t>(u.dirId), true, nullptr, &ref, kUserProfileSize), 0);
  // With true as the last argument the lookup adds a missing entry and returns its index; with
  // false, as in the checks below, it only searches and gives -1 when there is none.
  ASSERT_GE(UnreadFindEntry(&ref.unreadTable, 1, 999999, true), 0);  // a folder that is gone
  ASSERT_GE(UnreadFindEntry(&ref.unreadTable, 2, 999999, true), 0);  // a folder of an offline volume
  const int32_t live = UnreadFindEntry(&ref.unreadTable, 1, conf, true);
  ASSERT_GE(live, 0);
  const uint32_t farAhead = UIDCounter() + 5000;
  for (int i = 0; i < 4; ++i) {
    // Writes the base low byte first into the entry's own page: past the table head, then live
    // whole pages, then the offset of the base within the page.
    ref.unreadTable[kUnreadHeadSize + static_cast<size_t>(live) * kUnreadPageSize + kUnreadEntryBase + i] =
        static_cast<uint8_t>(farAhead >> (8 * i));
  }
  ref.profile.SetU32(UserProfile::kUsedToday, 90000);
  ASSERT_EQ(UserProfileIO(1, static_cast<uint32_t>(u.dirId), false, nullptr, &ref, kUserProfileSize), 0);

  // Starts as the opposite of the expected answer, so the check below proves that the audit set
  // it.
  bool remove = true;
  uint32_t word = 1;
  ASSERT_EQ(AuditUserProfile(u, Now(), 123, true, &remove, &word), 0);
  EXPECT_FALSE(remove);
  UserProfileRef after = NewUserProfileRef(true);
  ASSERT_EQ(UserProfileIO(1, static_cast<uint32_t>(u.dirId), true, nullptr, &after, kUserProfileSize), 0);
  EXPECT_EQ(after.profile.diskUse(), 123u);
  EXPECT_EQ(after.profile.U32(UserProfile::kUsedToday), 0u);
  // MakeUser never sets a creation time, so a nonzero value has to come from the audit.
  EXPECT_NE(after.profile.U32(UserProfile::kCreated), 0u);
  EXPECT_EQ(UnreadFindEntry(&after.unreadTable, 1, 999999, false), -1);
  EXPECT_GE(UnreadFindEntry(&after.unreadTable, 2, 999999, false), 0) << "kept until its volume is back";
  // Looked up afresh, because the index from before the audit need not hold once the vanished
  // folder's entry has been dropped.
  const int32_t kept = UnreadFindEntry(&after.unreadTable, 1, conf, false);
  ASSERT_GE(kept, 0);
  uint32_t base = 0;
  for (int i = 3; i >= 0; --i)
    base = base << 8 | after.unreadTable[kUnreadHeadSize + static_cast<size_t>(kept) * kUnreadPageSize + kUnreadEntryBase + i];
  // A base 5000 ahead of the counter is pulled back to one below it, the last id before the
  // counter's present value.
  EXPECT_EQ(base, UIDCounter() - 1);
  EXPECT_TRUE(env_.fid().console().Contains("Mailbox/Calendar unread flags needed minor repair"));

  // A profile without the unread table is left alone; a missing one is an error.
  EXPECT_NE(AuditUserProfile(User("Nobody", 1, 999999), Now(), 0, true, &remove, &word), 0);
}

TEST_F(TrashPassesTest, TheConferenceTableLosesLinesOfVanishedFoldersAndSubscriberListsAreBuiltOnce) {
  const uint32_t conf = env_.MakeFolder("C/Live");
  ASSERT_EQ(UpdateConfTable(ObjSpec{1, static_cast<int32_t>(conf), {0}}, 7, false), 0);
  ASSERT_EQ(UpdateConfTable(ObjSpec{1, 999999, {0}}, 9, false), 0);
  // With the subscriber list flag clear, the first run has to build the lists and set the flag;
  // the second finds it set and skips the work.
  ServerSysProfile().SetU16(SysProfile::kFlags, 0);
  TrashStats seen{};
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_EQ(seen.confEntriesCleared, 1u);
  EXPECT_TRUE(ConfTableFind(1, static_cast<int32_t>(conf), nullptr));
  EXPECT_FALSE(ConfTableFind(1, 999999, nullptr));
  EXPECT_NE(ServerSysProfile().U16(SysProfile::kFlags) & kPOFlagSubscriberLists, 0);
  EXPECT_TRUE(env_.fid().console().Contains("Building conference subscriber lists"));
  // Without this, the first run's message would still be there and the check after the second run
  // would fail.
  env_.fid().console().Clear();
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_FALSE(env_.fid().console().Contains("Building conference subscriber lists"));
}

TEST_F(TrashPassesTest, OnlyAnUnreferencedListedVolumeIsPurgedAndOnlyAfterACompleteRun) {
  // Volume 2: listed, no longer in use, nothing on it. Volume 3: listed, in use, referenced
  // by an item of Ann's mailbox. Volume 4: in full use but offline.
  Volume(2, "\x04" "Gone", kNoVolRef, 0);
  Volume(3, "\x04" "Used", kNoVolRef, 0);
  // In full use but not marked as mounted, so its folders cannot be audited and the run must count
  // as incomplete.
  Volume(4, "\x07" "Offline", 0x1234, kVolFullUse);
  const uint32_t box = env_.MakeFolder("U/Ann/MailBox");
  std::string bytes = Mailbox(box, 0xFFFFFF00u);
  ItemRec r;
  bytes.copy(reinterpret_cast<char*>(r.bytes()), kItemFixedSize, DirHeader::kSize);
  // A location starts with its volume number, so overwriting the first 16 bits moves the item to
  // volume 3 and leaves the rest of the location alone.
  r.SetI16(ItemRec::kLocation, 3);
  bytes.replace(DirHeader::kSize, kItemFixedSize, reinterpret_cast<const char*>(r.bytes()), kItemFixedSize);
  ASSERT_TRUE(env_.Write("U/Ann/MailBox/ENInfo", bytes));
  gUsers = {User("Ann", 1, env_.MakeFolder("U/Ann"), 20)};

  TrashStats seen{};
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  // While a volume in use could not be audited, references to other volumes may have gone unseen.
  // That is why even Gone, with nothing pointing to it, has to stay for now.
  EXPECT_TRUE(seen.incomplete);
  EXPECT_EQ(seen.volumesPurged, 0u);
  const auto& console = env_.fid().console();
  EXPECT_TRUE(console.Contains("Files open - volume cannot be purged: Gone"));
  EXPECT_TRUE(console.Contains("Volume is referenced - cannot be purged: Used"));
  EXPECT_TRUE(console.Contains("Volume reference is item link:"));
  EXPECT_TRUE(ServerVoltab().entries[1].named());

  // With the offline volume no longer in use the run is complete and "Gone" goes; "Used"
  // stays while the item lists it.
  ServerVoltab().entries[3].SetState(0);
  // Without the listed mark, volume 4 is not itself up for purging, which keeps the expected count
  // at 1.
  ServerVoltab().entries[3].SetKeep(0);
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_FALSE(seen.incomplete);
  EXPECT_EQ(seen.volumesPurged, 1u);
  EXPECT_FALSE(ServerVoltab().entries[1].named());
  EXPECT_TRUE(ServerVoltab().entries[2].named());
  EXPECT_TRUE(console.Contains("Purging volume: Gone"));
}

TEST_F(TrashPassesTest, TheDailyRunReportsDiskUseAndMarksTheMaintenanceDone) {
  // The daily run writes its report to DiskUse.txt in this folder.
  env_.MakeFolder("Stats.Dir");
  gUsers = {MakeUser("Ann", 20, 1)};
  SysProfile& p = ServerSysProfile();
  // Cleared first, so that finding it set afterwards proves the run did it.
  p.SetU16(SysProfile::kFlags, static_cast<uint16_t>(p.U16(SysProfile::kFlags) & ~kPOFlagMaintained));
  const KLSeconds now = Now();
  ASSERT_EQ(RunScheduledTrash(now), 0);
  EXPECT_EQ(p.U32(SysProfile::kLastMaintenance), static_cast<uint32_t>(now));
  EXPECT_NE(p.U16(SysProfile::kFlags) & kPOFlagMaintained, 0);
  // The mailbox's one item, then the deleted users' folders of volume 1.
  EXPECT_EQ(env_.Read("Stats.Dir/DiskUse.txt"), "Ann\tPO\t7\t1\t1\t20\n_DeletedUsers\tPO\t0\t0\t1\t0\n");
  unsigned char name[24];
  // Zero means that no collection is under way any more.
  EXPECT_EQ(TrashActivity(name), 0);
  // The stored maintenance time now equals now, so the same day's run cannot come due again.
  EXPECT_FALSE(TrashCollectionDue(now));
}

// AuditOneFolder works on a mailbox directly, without a user entry. The first half checks that the
// stored item is left as it was, the second that a mailbox held open by a session is skipped with
// a message.
TEST_F(TrashPassesTest, AGatewayMailboxAuditExpiresNothingAndPassesOverAMailboxInUse) {
  const uint32_t box = env_.MakeFolder("U/Gate/MailBox");
  // In a full collection an item of this date gets hidden, as with Ann in the first test; here it
  // has to stay visible.
  const std::string bytes = Mailbox(box, 1000);  // long past its mailbox expiry
  ASSERT_TRUE(env_.Write("U/Gate/MailBox/ENInfo", bytes));
  AuditOneFolder(1, static_cast<int32_t>(box));
  DirHeader h;
  std::string after = env_.Read("U/Gate/MailBox/ENInfo");
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(after.data()), after.size()));
  EXPECT_EQ(h.itemCount(), 1);
  EXPECT_EQ(h.U16(DirHeader::kItemHidden), 0);
  EXPECT_EQ(ServerVoltab().entries[0].keep() & kVolReferenced, 0) << "a gateway audit records no references";

  OCB* held = nullptr;
  {
    // The inner braces end the borrowed session before the audit starts, while the folder itself
    // stays open through held.
    vell::testing::AsSession s(&session_);
    ASSERT_EQ(ObjOpen(Obj(box, "ENInfo", kObjFolder), &held, kAccessReadWrite, false, 0), 0);
  }
  AuditOneFolder(1, static_cast<int32_t>(box));
  EXPECT_TRUE(env_.fid().console().Contains("Mailbox already open during gateway audit (skipped)"));
  // The folder was opened as this session, so it is closed under the same one.
  vell::testing::AsSession s(&session_);
  EXPECT_EQ(CloseObj(held, kCloseFromNoList, 1, 1, 0), 0);
}

TEST(TrashSchedule, TheDailyRunIsDueInTheHourAfterTheMaintenanceTimeOnce) {
  // This test has no fixture, so it saves and restores the profile itself; p refers to the live
  // profile, not to a copy.
  SysProfile& p = ServerSysProfile();
  const SysProfile saved = p;
  p.SetU16(SysProfile::kMaintenanceHour, 3);
  const KLSeconds day = KLStartOfDay(3000000000u);
  struct Case {
    KLSeconds now;
    uint32_t last;
    bool due;
  };
  // The window takes in its first second and leaves out its last bound: with the hour at 3 it runs
  // from second 10800 of the day up to, but not including, 14400. A run already made that day
  // closes it, while one exactly a day earlier does not.
  const Case cases[] = {
      {day + 3 * 3600 - 1, 0, false},                 // before the hour
      {day + 3 * 3600, 0, true},                      // the hour has come
      {day + 4 * 3600 - 1, 0, true},                  // still within the hour
      {day + 4 * 3600, 0, false},                     // missed by more than an hour
      {day + 3 * 3600 + 60, static_cast<uint32_t>(day + 3 * 3600), false},  // already ran today
      {day + 3 * 3600 + 60, static_cast<uint32_t>(day + 3 * 3600 - 86400), true},
  };
  for (const Case& c : cases) {
    p.SetU32(SysProfile::kLastMaintenance, c.last);
    EXPECT_EQ(TrashCollectionDue(c.now), c.due) << c.now - day << " " << c.last;
  }
  ServerSysProfile() = saved;
}

// Without reset the result is the higher of the old level and the one the percentage calls for, so
// 50 percent leaves 2028 in place. With reset the percentage alone decides: 50 gives 2026 and 90
// gives 2027, even from 2028.
TEST(TrashStatus, StatusLevelOnlyRisesWithoutReset) {
  struct Case {
    int32_t percent, level;
    bool reset;
    int32_t expected;
  };
  const Case cases[] = {{100, 2026, false, 2028}, {50, 2028, false, 2028}, {85, 2026, false, 2027},
                        {50, 2027, false, 2027},  {50, 2027, true, 2026},  {50, 2028, true, 2026},
                        {90, 2028, true, 2027}};
  for (const Case& c : cases) {
    int32_t level = c.level;
    StatusLevel(c.percent, &level, c.reset);
    EXPECT_EQ(level, c.expected) << c.percent << " " << c.level << " " << c.reset;
  }
}

}  // namespace

// The disk-use report's line: the walk's figures, N/A where the walk could not count all, and
// the entry's letters after a tab only when one applies.
TEST(TrashReport, AuditLinesCarryTheEntrysLettersAndNAForAnIncompleteWalk) {
  // The literal is split because A is a hex digit: written in one piece, the escape would read on
  // as \x03A and swallow the first letter of the name.
  const unsigned char name[] = "\x03" "Ann";
  const unsigned char volume[] = "\x04" "Main";
  // Filled in by hand, so the line's text is tested without walking any folder.
  AuditRun run;
  run.diskUseK = 12;
  run.itemCount = 3;
  run.foldersAudited = 2;
  CR plain;
  CR marked;
  // These two flag bits and the name type set below together produce the letters AUV, in that
  // order.
  marked.setFlags(0x0080 | 0x2000);
  marked.SetU16(CR::kNameType, 0x0041);
  struct Case {
    bool valid;
    const CR* record;
    const char* line;
  };
  // An incomplete walk replaces the last two number columns with N/A but still prints the K and
  // item figures it has. A null record and one without marks both end the line without the extra
  // tab.
  const Case cases[] = {
      {true, &plain, "Ann\tMain\t12\t3\t2\t77\n"},
      {true, &marked, "Ann\tMain\t12\t3\t2\t77\tAUV\n"},
      {false, &marked, "Ann\tMain\t12\t3\tN/A\tN/A\tAUV\n"},
      {false, nullptr, "Ann\tMain\t12\t3\tN/A\tN/A\n"},
  };
  for (const Case& c : cases) {
    run.diskUseValid = c.valid;
    EXPECT_EQ(AuditLineText(name, volume, run, c.record, 77), c.line);
  }
}
