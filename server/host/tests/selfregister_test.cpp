// Self-registration against the real directory: refused while the operator has not switched
// it on and for the administrator's name; once on, the new user is in the directory and logs in.
#include "server/service/selfregister.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/service/login.h"
#include "server/service/objopen.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/profiles/sharedprofile.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

// Builds a 532-byte request whose text fields are each a length byte followed by the text. The
// length byte carries the true size while the copy stops at 15 bytes for the id and 14 for the
// password, so an overlong value is announced without spilling past its field: an id of 16
// characters gives length 16 and 15 bytes of text. The last and first name are fixed; the login
// test reads them back from the directory.
std::vector<uint8_t> Registration(const std::string& id, const std::string& password) {
  std::vector<uint8_t> r(532, 0);
  r[QVPSelfRegisterRequest::kUserId] = static_cast<uint8_t>(id.size());
  std::memcpy(&r[QVPSelfRegisterRequest::kUserId + 1], id.data(), std::min<size_t>(id.size(), 15));
  r[QVPSelfRegisterRequest::kPassword] = static_cast<uint8_t>(password.size());
  std::memcpy(&r[QVPSelfRegisterRequest::kPassword + 1], password.data(), std::min<size_t>(password.size(), 14));
  const std::string last = "Newcomer";
  r[QVPSelfRegisterRequest::kLastName] = static_cast<uint8_t>(last.size());
  std::memcpy(&r[QVPSelfRegisterRequest::kLastName + 1], last.data(), last.size());
  const std::string first = "Nell";
  r[QVPSelfRegisterRequest::kFirstName] = static_cast<uint8_t>(first.size());
  std::memcpy(&r[QVPSelfRegisterRequest::kFirstName + 1], first.data(), first.size());
  return r;
}

// Registration and login share one session_, so a test can register a user and then log in on the
// same session.
class SelfRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    InstallDirectoryUserHooks();
  }
  void TearDown() override {
    // A login leaves the session holding the user's profile and mailbox.
    CurrentSession = &session_;
    // Runs while CurrentSession points at session_. The global is cleared straight after, so it
    // does not outlive the fixture's session, and the profile is released while the directory and
    // post office are still open.
    CloseSessionObjects(&session_);
    CurrentSession = nullptr;
    ReleaseSessionProfile(&session_);
    // The settings outlive the fixture. Left on, the switch would break the first check of the
    // test that expects registration to be off by default.
    ServerLoginSettings().selfRegistration = false;
    ResetPGs();
    SetLoginAccountHooks(nullptr);
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    FreeOFT();
  }
  // Returns the service's result code. The reply is zeroed before the call, so text found in
  // reply_ comes from this registration and not an earlier one.
  int32_t Register(const std::string& id, const std::string& password) {
    std::vector<uint8_t> r = Registration(id, password);
    reply_.assign(532, 0);
    return SelfRegister(&session_, r.data(), static_cast<int32_t>(r.size()), reply_.data());
  }
  // Asks the directory itself instead of relying on the reply. Any nonzero result counts as
  // absent, a failed lookup included.
  bool Exists(const std::string& id) {
    const std::string p = std::string(1, static_cast<char>(id.size())) + id;
    CR found;
    return FindDirectoryUser(reinterpret_cast<const unsigned char*>(p.data()), &found) == 0;
  }

  vell::testing::FidEnv env_;
  Session session_;
  std::vector<uint8_t> reply_;
};

TEST_F(SelfRegistration, OffByDefaultAndNeverAsTheAdministrator) {
  EXPECT_EQ(Register("newbie", "pass1"), 1030);
  EXPECT_FALSE(Exists("newbie"));

  ServerLoginSettings().selfRegistration = true;
  // The name may already be set, so it is filled in only when empty; the test then uses whatever
  // name is in force.
  if (AdminName()[0] == 0) SetAdminName(reinterpret_cast<const unsigned char*>("\x05" "Admin"));
  const unsigned char* admin = AdminName();
  std::string name(reinterpret_cast<const char*>(admin + 1), admin[0]);
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char above 127 can be.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Register(name, "pass1"), 1030) << "the administrator's name in any case";

  // Malformed requests get 1050, distinct from the 1030 of a refused one. The 13-character
  // password fits the builder's copy whole, so its length alone is at fault. The id with a NUL
  // needs the explicit size 7, since a plain literal would end at "new".
  struct Bad {
    const char* what;
    std::string id, password;
  } bad[] = {{"no user id", "", "pass1"},
             {"user id of 16", std::string(16, 'u'), "pass1"},
             {"no password", "newbie", ""},
             {"password of 13", "newbie", std::string(13, 'p')},
             {"NUL in the user id", std::string("new\0bie", 7), "pass1"}};
  for (const Bad& b : bad) EXPECT_EQ(Register(b.id, b.password), 1050) << b.what;
  EXPECT_FALSE(Exists("newbie"));
}

TEST_F(SelfRegistration, ARegisteredUserLogsInAsAnAutoregisteredUser) {
  ServerLoginSettings().selfRegistration = true;
  // The group whose switches registered users get.
  constexpr int32_t kAutoGroup = 4;
  PGEntry group;
  group.setState(kPGInUse);
  // The length byte is a literal of its own because a hex escape takes in every hex digit after
  // it, and the "A" would be read as part of \x14. The value 0x14 is 20, the length of the name.
  group.SetPStr(PGEntry::kName, PGEntry::kNameField, reinterpret_cast<const unsigned char*>("\x14" "Autoregistered Users"));
  UserPrivileges switches;
  switches.setAllow(0x0400);
  group.setPrivileges(switches);
  ASSERT_EQ(PutPGEntry(kAutoGroup, group), 0);
  // The index 4 is this test's own choice, so the entry has to be in the table before the built-in
  // groups are resolved.
  ResolveBuiltInGroups();
  ASSERT_EQ(Register("newbie", "pass1"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply_[QVPSelfRegisterReply::kUserId + 1]),
                        reply_[QVPSelfRegisterReply::kUserId]),
            "newbie");
  // Registered in lower case and looked up in capitals: case does not matter in a user id.
  EXPECT_TRUE(Exists("NEWBIE"));
  CR found;
  ASSERT_EQ(FindDirectoryUser(reinterpret_cast<const unsigned char*>("\x06" "newbie"), &found), 0);
  EXPECT_TRUE(PGListHas(found.pgList(), kCRPGListField, kAutoGroup));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.firstName() + 1), found.firstName()[0]), "Nell")
      << "the first name is kept";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.lastName() + 1), found.lastName()[0]), "Newcomer");
  // Differs from the first registration in case and password, and must leave the first password in
  // force, as the logins below confirm.
  EXPECT_EQ(Register("Newbie", "other"), 1031) << "a user id is registered once";

  // No client connects here, so the test sets the versions on the session itself before logging
  // in.
  session_.clientVersion = 5802;
  session_.protocolVersion = 13;
  LoginAccount account;
  EXPECT_EQ(LoginGetPrefs(&session_, reinterpret_cast<const unsigned char*>("\x06" "newbie"),
                          reinterpret_cast<const unsigned char*>("\x05" "pass1"), kAuthPlain, &account),
            0);
  EXPECT_EQ(session_.privileges[0] & 0x0400, 0x0400) << "the group's switch";
  // This is the password of the refused second registration, so 1035 also shows that the attempt
  // did not replace the first one.
  EXPECT_EQ(LoginGetPrefs(&session_, reinterpret_cast<const unsigned char*>("\x06" "newbie"),
                          reinterpret_cast<const unsigned char*>("\x05" "other"), kAuthPlain, &account),
            1035);
}

}  // namespace
