// Self-registration: made-up passwords and the user ids tried when one is taken.
#include "server/admin/autoregister.h"

#include <set>

#include "server/host/tests/batch_fixture.h"
#include "server/store/format/srverrors.h"

namespace batchtest {
namespace {

using AutoRegistration = BatchDirectory;

TEST(AutoPassword, TwelveCharactersFromTheSystemsRandomSource) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    unsigned char password[kPasswordField] = {};
    ASSERT_THAT(MakeAutoPassword(password), IsOk());
    const std::string text = S(password);
    ASSERT_EQ(text.size(), 12u);
    EXPECT_EQ(text.find_first_not_of("abcdefghijkmnpqrstuvwxyz23456789"), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u) << "passwords made at once differ";
}

CR Registration(const std::string& first, const std::string& last, const std::string& userId = "") {
  CR record;
  record.setNameType(kNTPerson);
  record.setFirstName(U(P(first)));
  record.setLastName(U(P(last)));
  record.setUserId(U(P(userId)));
  return record;
}

TEST_F(AutoRegistration, ATakenUserIdIsTriedWithTwoThreeAndFour) {
  const uint32_t before = ServerStats().U32(StatsRecord::kAutoRegistered);
  const char* const expected[] = {"JSmith", "JSmith2", "JSmith3", "JSmith4"};
  for (const char* id : expected) {
    CR record = Registration("John", "Smith");
    UserProfile profile;
    ASSERT_THAT(AutoRegister(&record, &profile), IsOk());
    EXPECT_EQ(S(record.userId()), id);
    // The password made up is the one stored.
    EXPECT_EQ(Profile(id, UserProfile::kPassword, kPasswordField).size(), 12u);
    const int32_t group = BuiltInPGIndex(BuiltInPG::kAutoregistered);
    if (group >= 0) {
      EXPECT_TRUE(IsMemberOfPG(group, -1, record));
    }
  }
  EXPECT_EQ(ServerStats().U32(StatsRecord::kAutoRegistered), before + 4);
  CR fifth = Registration("John", "Smith");
  UserProfile profile;
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(AutoRegister(&fifth, &profile).code(), kSrvErrAlreadyRegistered);
  EXPECT_EQ(ServerStats().U32(StatsRecord::kAutoRegistered), before + 4);
}

TEST_F(AutoRegistration, AGivenPasswordAndUserIdAreKeptAndALastNameIsNeeded) {
  CR record = Registration("Ann", "Lee", "annie");
  UserProfile profile;
  profile.SetPStr(UserProfile::kPassword, kPasswordField, U(P("secret")));
  ASSERT_THAT(AutoRegister(&record, &profile), IsOk());
  EXPECT_EQ(Profile("annie", UserProfile::kPassword, kPasswordField), "secret");
  CR nameless = Registration("Ann", "");
  EXPECT_EQ(AutoRegister(&nameless, &profile).code(), kSrvErrBadPersonName);
}

// With the system profile's unique-names option on, a second person of the same name is
// refused; off, both are entered.
TEST_F(AutoRegistration, TheUniqueNamesOptionRefusesASecondPersonOfTheName) {
  SysProfile& profile = ServerSysProfile();
  const uint16_t options = profile.U16(SysProfile::kOptions);
  profile.SetU16(SysProfile::kOptions, static_cast<uint16_t>(options | kSysOptUniqueNames));
  EXPECT_EQ(Run("ADD Network jd1 John J Doe x pw\rADD Network jd2 John J Doe x pw\r"),
            "Add: Added 'jd1'\nAdd: Error 1080 adding 'jd2'\n");
  profile.SetU16(SysProfile::kOptions, static_cast<uint16_t>(options & ~kSysOptUniqueNames));
  EXPECT_EQ(Run("ADD Network jd3 John J Doe x pw\r"), "Add: Added 'jd3'\n");
}

}  // namespace
}  // namespace batchtest
