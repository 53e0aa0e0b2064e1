// Privilege-group lists, the group table and a user's effective privileges.
#include "server/store/access/privgroups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/klstring.h"
#include "server/log/tests/srvlog_fixture.h"
#include "server/store/format/srverrors.h"

namespace {

std::vector<uint8_t> List(std::initializer_list<uint8_t> bytes, size_t field = 102) {
  std::vector<uint8_t> v(field, 0);
  size_t i = 0;
  for (uint8_t b : bytes) v[i++] = b;
  return v;
}

std::vector<int32_t> Walk(const std::vector<uint8_t>& l) {
  std::vector<int32_t> out;
  size_t pos = 1;
  for (int32_t g; (g = PGNextIndex(l.data(), l.size(), &pos)) >= 0;) out.push_back(g);
  return out;
}

class PGListTest : public vell::testing::SrvLogTest {};

TEST_F(PGListTest, EncodesSmallAndLargeIndexesAndStopsAtCorruptBytes) {
  auto l = List({0});
  ASSERT_EQ(PGAppendIndex(l.data(), l.size(), 7, 100), 0);
  ASSERT_EQ(PGAppendIndex(l.data(), l.size(), 250, 100), 0);
  ASSERT_EQ(PGAppendIndex(l.data(), l.size(), 251, 100), 0);
  ASSERT_EQ(PGAppendIndex(l.data(), l.size(), 31999, 100), 0);
  EXPECT_EQ(l[0], 8);
  EXPECT_EQ(std::vector<uint8_t>(l.begin() + 1, l.begin() + 9), (std::vector<uint8_t>{7, 250, 254, 0, 251, 254, 124, 255}));
  EXPECT_EQ(Walk(l), (std::vector<int32_t>{7, 250, 251, 31999}));

  EXPECT_EQ(PGAppendIndex(l.data(), l.size(), -1, 100), kSrvErrInternal);
  EXPECT_EQ(PGAppendIndex(l.data(), l.size(), 32000, 100), kSrvErrResourceLimit);
  EXPECT_EQ(l[0], 8);

  // Byte 252 is no entry: the walk reads what lies before it, reports the list and stops.
  auto bad = List({3, 5, 252, 6});
  EXPECT_EQ(Walk(bad), (std::vector<int32_t>{5}));
  EXPECT_NE(env_.console().Text().find("Corrupt PG at index 2: 3 5 252 6 \n"), std::string::npos);
}

TEST_F(PGListTest, NeverReadsOrWritesPastItsField) {
  // A length byte larger than the field, and a three-byte entry cut by the field's end.
  auto l = List({200, 1, 254, 1}, 4);
  EXPECT_EQ(Walk(l), (std::vector<int32_t>{1}));
  auto full = List({0}, 4);
  ASSERT_EQ(PGAppendIndex(full.data(), full.size(), 300, 255), 0);
  EXPECT_EQ(PGAppendIndex(full.data(), full.size(), 1, 255), kSrvErrResourceLimit);
  EXPECT_EQ(Walk(full), (std::vector<int32_t>{300}));
}

TEST_F(PGListTest, InsertsAndRemovesByPosition) {
  auto l = List({0});
  ASSERT_EQ(PGListAdd(l.data(), l.size(), 0, 5, 100), 0);
  ASSERT_EQ(PGListAdd(l.data(), l.size(), 0, 400, 100), 0);
  ASSERT_EQ(PGListAdd(l.data(), l.size(), 1, 6, 100), 0);
  ASSERT_EQ(PGListAdd(l.data(), l.size(), 9, 7, 100), 0);  // no ninth entry: at the end
  EXPECT_EQ(Walk(l), (std::vector<int32_t>{400, 6, 5, 7}));
  size_t start = 0;
  EXPECT_EQ(PGFindIndexPos(l.data(), l.size(), 1, &start), 6);
  EXPECT_EQ(start, 4u);  // after the three bytes of 400
  EXPECT_EQ(PGFindIndexPos(l.data(), l.size(), 4, &start), -1);  // ordinal equal to the count
  PGListRemove(l.data(), l.size(), 0);
  PGListRemove(l.data(), l.size(), 8);
  EXPECT_EQ(Walk(l), (std::vector<int32_t>{6, 5, 7}));
  EXPECT_EQ(l[0], 3);
  EXPECT_EQ(PGListAdd(l.data(), l.size(), 0, 300, 5), kSrvErrResourceLimit);
}

// ---- The table and the merge ----

class PrivilegesTest : public vell::testing::SrvLogTest {
 protected:
  void SetUp() override {
    SrvLogTest::SetUp();
    ASSERT_EQ(InitPGs(20), 0);
  }
  void TearDown() override {
    ResetPGs();
    SrvLogTest::TearDown();
  }
  // A group in use at index with allow and deny bits and limits.
  static void Group(int32_t index, const char* name, uint32_t allow, uint32_t deny = 0, uint32_t quota = 0,
                    uint32_t daily = 0) {
    PGEntry e;
    e.setState(kPGInUse);
    unsigned char n[32];
    KLCToPStr(n, name);
    e.SetPStr(PGEntry::kName, PGEntry::kNameField, n);
    UserPrivileges p;
    p.setAllow(allow);
    p.setDeny(deny);
    p.setDiskQuota(quota);
    p.setDailyTime(daily);
    e.setPrivileges(p);
    ASSERT_EQ(PutPGEntry(index, e), 0);
  }
  static CR User(uint8_t nameType, std::initializer_list<int32_t> groups) {
    CR cr;
    cr.setNameType(nameType);
    cr.setCid(77);
    for (int32_t g : groups) EXPECT_EQ(PGAppendIndex(cr.pgList(), kCRPGListField, g, kPGListCapacity), 0);
    return cr;
  }
  static constexpr uint32_t kDefaults = (1u << 9) | (1u << 21) | (1u << 27) | (1u << 28) | (1u << 29) | (1u << 30) |
                                        (1u << 31);
};

TEST_F(PrivilegesTest, TableFindsGroupsByNameAndRefusesBadIndexes) {
  Group(3, "All Users", 0);
  Group(300 % 20, "Staff", 0);
  unsigned char name[32];
  KLCToPStr(name, "all USERS");
  EXPECT_EQ(FindPGByName(name), 3);
  EXPECT_EQ(BuiltInPGIndex(BuiltInPG::kAllUsers), 3);
  EXPECT_EQ(BuiltInPGIndex(BuiltInPG::kClientKind4), -1);

  PGEntry e;
  EXPECT_EQ(GetPGEntry(3, &e), 0);
  EXPECT_EQ(GetPGEntry(4, &e), kSrvErrFileDeleted);
  EXPECT_EQ(GetPGEntry(-1, &e), kSrvErrFileDeleted);
  EXPECT_EQ(GetPGEntry(5000, &e), kSrvErrFileDeleted);

  // A second group at a taken index is refused and the first kept.
  PGEntry other;
  other.setState(kPGInUse);
  KLCToPStr(name, "Other");
  other.SetPStr(PGEntry::kName, PGEntry::kNameField, name);
  EXPECT_EQ(PutPGEntry(3, other), kSrvErrNameInUse);
  EXPECT_NE(env_.console().Text().find("Group 'Other' conflicts with 'All Users'. Ignored."), std::string::npos);
  EXPECT_EQ(BuiltInPGIndex(BuiltInPG::kAllUsers), 3);

  // A put beyond the table grows it.
  Group(45, "Late", 0);
  EXPECT_EQ(PGTableCount(), 55);
  EXPECT_EQ(GrowPGTable(10), kSrvErrInternal);
  EXPECT_EQ(GrowPGTable(40000), 0);
  EXPECT_EQ(PGTableCount(), 32000);
  EXPECT_EQ(GrowPGTable(40000), kSrvErrResourceLimit);
}

TEST_F(PrivilegesTest, MergesInOrderWithDenialsAndOverrides) {
  Group(1, "All Users", 1u << 2, 0, 1000, 600);
  Group(2, "Regular Users", 1u << 3, 1u << 2, 500);
  Group(4, "Macintosh Users", 1u << 2);  // allows again what Regular Users denied
  Group(5, "Staff", 1u << 4, 0, 3000);
  Group(6, "Windows Users", 1u << 5);
  UserProfile profile;
  UserPrivileges own;
  own.setDeny(1u << 4);  // the profile's own denial wins
  own.setDailyTime(100);  // and its limits replace the groups'
  profile.setPrivileges(own);

  UserPrivileges p;
  uint32_t word = 0;
  GetUserPrivs(&p, &profile, User(1, {5}), 1, false, false, nullptr, &word);
  EXPECT_EQ(word, 0x1240u);
  EXPECT_EQ(p.allow(), kDefaults | (1u << 2) | (1u << 3));
  EXPECT_EQ(p.diskQuota(), 3000u);  // the larger of the groups'
  EXPECT_EQ(p.dailyTime(), 100u);
  EXPECT_EQ(p.searchLimit(), kUnlimited);

  // Client kind 3 takes the Windows group; kind 4 and kind 0 take none.
  GetUserPrivs(&p, nullptr, User(1, {}), 3, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow(), kDefaults | (1u << 3) | (1u << 5));
  GetUserPrivs(&p, nullptr, User(1, {}), 4, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow(), kDefaults | (1u << 3));
  GetUserPrivs(&p, nullptr, User(1, {}), 0, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow(), kDefaults | (1u << 3));
  EXPECT_EQ(p.dailyTime(), 600u);

  // A group index that names no group in use gives nothing.
  GetUserPrivs(&p, nullptr, User(5, {17, 250}), 0, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow(), kDefaults | (1u << 2));
}

TEST_F(PrivilegesTest, AdministratorPublicNameAndUnlimitedQuota) {
  Group(1, "All Users", 0);
  UserProfile profile;
  UserPrivileges own;
  own.setDiskQuota(0xFFFFFFFFu);
  own.setDeny(1u << 29);
  profile.setPrivileges(own);
  UserPrivileges p;
  GetUserPrivs(&p, &profile, User(1, {}), 1, false, false, nullptr, nullptr);
  EXPECT_EQ(p.diskQuota(), kUnlimited);
  EXPECT_EQ(p.dailyTime(), 31536000u);

  GetUserPrivs(&p, &profile, User(1, {}), 1, true, false, nullptr, nullptr);
  EXPECT_EQ(p.allow(), 0xFFFFFFFFu & ~(1u << 29));  // bit 29 keeps the merged value
  EXPECT_EQ(p.rights(), 0x0025FFEDu);
  EXPECT_EQ(p.dailyTime(), kUnlimited);
  EXPECT_EQ(p.idleTimeout(), kUnlimited);
  EXPECT_EQ(p.searchLimit(), kUnlimited);

  own.setAllow(1u << 7);  // the administrator bit makes the administrator's record
  own.setDeny(0);
  profile.setPrivileges(own);
  GetUserPrivs(&p, &profile, User(1, {}), 1, false, true, nullptr, nullptr);
  EXPECT_EQ(p.allow(), 0x1003u);  // a public name keeps bits 0, 1 and 12 only
}

TEST_F(PrivilegesTest, MembershipByRuleOrByList) {
  Group(1, "All Users", 0);
  Group(2, "Regular Users", 0);
  Group(3, "Other Sites", 0);
  Group(4, "Macintosh Users", 0);
  Group(5, "Directory Users", 0);
  Group(6, "Staff", 0);
  struct Case {
    int32_t group;
    uint8_t nameType;
    int32_t kind;
    bool member;
  } cases[] = {
      {1, 9, 0, true},   {2, 1, 0, true},  {2, 5, 0, false}, {3, 10, 0, true}, {3, 1, 0, false},
      {4, 1, 1, true},   {4, 1, 3, false}, {5, 1, 18, true}, {6, 1, 1, false}, {-1, 1, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMemberOfPG(c.group, c.kind, User(c.nameType, {})), c.member) << c.group << " " << int(c.nameType);
  }
  EXPECT_TRUE(IsMemberOfPG(6, 1, User(1, {9, 6})));
}

}  // namespace
