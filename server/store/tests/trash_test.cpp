// The trash collection over users' folder trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/store/folderaudit.h"
#include "server/store/objdelete.h"
#include "server/store/objformat.h"
#include "server/store/objlock.h"
#include "server/store/objtypes.h"
#include "server/store/sysformat.h"
#include "server/store/sysprofile.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/store/trash.h"

namespace {

using vell::testing::Obj;

// The hook lambdas below capture nothing, so they reach the test's users and record its notices
// through these globals. SetUp empties both, or one test's entries would leak into the next.
std::vector<TrashUser> gUsers;
std::vector<uint16_t> gNotices;

// Builds a directory entry whose name is length-prefixed: "Ann" is stored as the byte 3 followed
// by the three letters. A dirId of 0 stands for a user without a folder.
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

// Returns the bytes of an ENInfo file: the header, then one message record of 7 K last modified at
// date. The item count and the bit for slot 0 are set together so that header and record agree.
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
  r.SetU16(ItemRec::kSizeK, 7);
  h.SetU16(DirHeader::kItemCount, 1);
  h.SetSlot(0, true);
  return std::string(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize) +
         std::string(reinterpret_cast<const char*>(r.bytes()), kItemFixedSize);
}

class TrashTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gUsers.clear();
    gNotices.clear();
    // The system profile is shared by the whole process, and a collection writes its user counts
    // into it. The copy is taken before the expiry is changed, so TearDown puts back what was
    // there.
    saved_ = ServerSysProfile();
    SysProfile& p = ServerSysProfile();
    p.SetU32(SysProfile::kMailboxExpiry, 1209600);
  }
  void TearDown() override {
    ServerSysProfile() = saved_;
    TrashResetHooks();
  }
  SysProfile saved_;
};

TEST_F(TrashTest, ACollectionAuditsEveryUserCountsClassesAndWritesTheReport) {
  const uint32_t a = env_.MakeFolder("U/A/MailBox");
  const uint32_t b = env_.MakeFolder("U/B/MailBox");
  const uint32_t stats = env_.MakeFolder("Stats.Dir");
  ASSERT_TRUE(env_.Write("U/A/MailBox/ENInfo", Mailbox(a, 1000)));        // long expired
  // Ann's 1000 + 1209600 gives 1210600, long past. Bob's 0xFFFFFF00 plus the same expiry would
  // wrap in 32 bits to 1209344 and look just as old, yet his message must stay visible.
  ASSERT_TRUE(env_.Write("U/B/MailBox/ENInfo", Mailbox(b, 0xFFFFFF00u)));  // a date past any sum
  // The old report is far longer than the 30 bytes of the new one, so a tail left uncut would
  // show.
  ASSERT_TRUE(env_.Write("Stats.Dir/DiskUse.txt", std::string(500, 'x')));
  // One user for each of the three class counters. Gate has no folder, so it is counted by class
  // but not audited and gets no report line: two users audited out of three.
  gUsers = {User("Ann", 1, a, 10), User("Gate", 2, 0, 11), User("Bob", 5, b, 12)};
  TrashHooks hooks{};
  hooks.userAt = [](uint32_t i, TrashUser* out) -> int32_t {
    if (i >= gUsers.size()) return 1;
    *out = gUsers[i];
    return 0;
  };
  hooks.notifyAllSessions = [](uint16_t n) -> int32_t {
    gNotices.push_back(n);
    // Notice 5 opens the collection and 0 closes it. The running flag must already be set at the
    // first and already be cleared at the second.
    EXPECT_EQ(TrashCollectionRunning(), n == 5);
    return 0;
  };
  TrashSetHooks(hooks);

  TrashStats seen{};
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
  EXPECT_EQ(h.U16(DirHeader::kItemHidden), 1);  // marked for deletion by the mailbox rule
  // In the report, the last two fields are 7 and 1 for Bob's visible message of 7 K, but 0 and 0
  // for Ann, whose hidden message no longer counts.
  const std::string bob = env_.Read("U/B/MailBox/ENInfo");
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bob.data()), bob.size()));
  EXPECT_EQ(h.U16(DirHeader::kItemHidden), 0);
  // The old report is replaced line by line and cut after the last.
  EXPECT_EQ(env_.Read("Stats.Dir/DiskUse.txt"), "Ann\t10\t1\t1\t0\t0\nBob\t12\t5\t1\t7\t1\n");
  EXPECT_TRUE(env_.fid().console().Contains("Trash collection ended"));
}

TEST_F(TrashTest, UnconnectedHooksAndAStoppingServerAreReportedNotPassedOver) {
  TrashStats seen{};
  // No hooks are set here, and TearDown has removed those of earlier tests. The call still returns
  // 0, so a caller learns what was left out only from the incomplete mark and the console.
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_TRUE(seen.incomplete);
  EXPECT_TRUE(env_.fid().console().Contains("User Directory Audit"));
  EXPECT_TRUE(env_.fid().console().Contains("NotifyAllSessions"));

  const uint32_t a = env_.MakeFolder("U/A/MailBox");
  gUsers = {User("Ann", 1, a), User("Bob", 1, a)};
  TrashHooks hooks{};
  hooks.userAt = [](uint32_t i, TrashUser* out) -> int32_t {
    if (i >= gUsers.size()) return 1;
    *out = gUsers[i];
    // The flag drops while entry 0 is being fetched. That user is still audited and the next is
    // not, hence a count of 1 for two users.
    gServerRunning = 0;  // shut-down begins while the first user is audited
    return 0;
  };
  TrashSetHooks(hooks);
  ASSERT_EQ(TrashCollection(false, false, 1, 0, nullptr, &seen), 0);
  EXPECT_TRUE(seen.incomplete);
  EXPECT_EQ(seen.usersAudited, 1u);
  gServerRunning = 1;
}

// Without reset the result is the higher of the old level and the one the percentage calls for: 50
// leaves 2028 alone, 85 lifts 2026 to 2027. With reset the percentage alone decides, so 90 brings
// 2028 down to 2027.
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
