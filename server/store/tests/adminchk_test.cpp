// Admin checks, name tidying, privilege letters and the server's text files.
#include "server/store/access/adminchk.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/store/format/profformat.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/sysfiles_fixture.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::PString;
using vell::testing::U;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::StoreFilesTest;

// Turns a length-prefixed string into a std::string: p[0] is the length and the text starts at p +
// 1.
std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class AdminCheckTest : public StoreFilesTest {
 protected:
  // The current session is a member of this fixture, so the global pointer is cleared before the
  // base fixture takes the store down.
  void TearDown() override {
    CurrentSession = nullptr;
    StoreFilesTest::TearDown();
  }
  SessionRec session_;
  // Copies the name with its length byte and makes the session current, since CheckAdmin and
  // CheckAdminFor take no session and look at the current one.
  void LogIn(const std::string& user, uint32_t privileged) {
    const std::string p = PString(user.c_str());
    std::memcpy(session_.userName, p.data(), p.size());
    session_.privilegedUser = privileged;
    CurrentSession = &session_;
  }
};

TEST_F(AdminCheckTest, TheAdministratorPrivilegedUsersAndOthers) {
  // A new post office's profile names no administrator: string 2702 takes its place.
  EXPECT_EQ(Text(AdminName()), "_QV_PersAdmin");
  int32_t error = -1;
  // No one has logged in yet in this case: the level is then 5, with no error.
  EXPECT_EQ(CheckAdmin(&error), 5);
  EXPECT_EQ(error, 0);

  struct Case {
    const char* user;
    uint32_t privileged;
    const char* target;
    int32_t level;      // CheckAdmin
    int32_t forTarget;  // CheckAdminFor
    int32_t error;      // of CheckAdminFor
  };
  // CheckAdmin gives 1 for the administrator, 3 for a privileged user and 0 for others.
  // CheckAdminFor answers yes or no for a target: Pat, being privileged, may act on Kim but not on
  // the administrator, whatever the case of the name.
  const Case cases[] = {
      {"_qv_persadmin", 0, "_QV_PersAdmin", 1, 1, 0},  // any case of the name
      {"Pat", 1, "Kim", 3, 1, 0},
      {"Pat", 1, "_QV_PERSADMIN", 3, 0, kSrvErrNotAdministrator},
      {"Kim", 0, "Pat", 0, 0, kSrvErrNotAdministrator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " on " + c.target);
    LogIn(c.user, c.privileged);
    EXPECT_EQ(CheckAdmin(&error), c.level);
    EXPECT_EQ(CheckAdminFor(&error, U(PString(c.target))), c.forTarget);
    // CheckAdminFor ran last, so this is its error; the one from CheckAdmin has been overwritten.
    EXPECT_EQ(error, c.error);
  }
  // Bit 0x0080 of the flags gives level 3, while 0x0040 alone gives 0. The administrator's name
  // needs no flags at all, hence the null in the first call.
  const uint16_t privileged = 0x0080;
  const uint16_t plain = 0x0040;
  EXPECT_EQ(AdminLevelOf(U(PString("_QV_PERSADMIN")), nullptr), 1);
  EXPECT_EQ(AdminLevelOf(U(PString("Pat")), &privileged), 3);
  EXPECT_EQ(AdminLevelOf(U(PString("Pat")), &plain), 0);
  EXPECT_EQ(IsPublicName(U(PString("PUBLIC"))), 1);
  // The whole name must match; a longer name that begins with "public" does not count.
  EXPECT_EQ(IsPublicName(U(PString("publics"))), 0);
}

TEST(AdminUtilities, NamesAreTidiedAndPrivilegesSpelt) {
  struct Case {
    std::string in;
    std::string trimmed;
    std::string tidied;
  };
  // Trimming takes spaces from both ends and keeps the one inside "a b". Tidying also drops the
  // tab and the control byte, which trimming leaves.
  const Case cases[] = {
      {"   ", "", ""},
      {"  a b  ", "a b", "a b"},
      {"\tx\x01", "\tx\x01", "x"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string a = PString(c.in.c_str());
    // Both functions change the string in place, so each gets its own copy.
    std::string b = a;
    TrimPString(reinterpret_cast<unsigned char*>(a.data()));
    TidyPString(reinterpret_cast<unsigned char*>(b.data()));
    EXPECT_EQ(Text(U(a)), c.trimmed);
    EXPECT_EQ(Text(U(b)), c.tidied);
  }
  char letters[20];
  // Bits 0, 10 and 16 give three letters, and all 17 bits give 17, which fit the buffer with the
  // closing zero. The letters do not follow bit order: in the full list the eleventh is S, yet bit
  // 10 does not spell S here.
  PrivLetters(0x10401, letters);
  EXPECT_STREQ(letters, "AFH");
  PrivLetters(0x1FFFF, letters);
  EXPECT_STREQ(letters, "AMDCEWI@dRSFOcvHa");
  PrivLetters(0, letters);
  EXPECT_STREQ(letters, "");
  EXPECT_STREQ(GetProductName(), "Velloridge");
}

TEST(AdminUtilities, DirectoryRecordNamesAreTidiedByNameType) {
  struct Case {
    uint8_t nameType;
    const char* initials;
    const char* keptInitials;
    size_t userIdLength;
    bool tidied;
  };
  // Dots and hyphens are taken out of the initials of types 1 and 2. The user id set below has 20
  // characters, and type 1 alone shortens it.
  const Case cases[] = {
      {1, "J.K", "JK", 15, true},     // a person: the user id cut to 15
      {2, "a-b", "ab", 20, true},     // a conference keeps its long user id
      {11, "x.y", "x.y", 20, false},  // a privilege group is left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.nameType));
    CR r;
    r.SetU16(CR::kNameType, c.nameType);
    r.SetPStr(CR::kFirstName, 24, U(PString("  Ann\x01 ")));
    r.SetPStr(CR::kLastName, 24, U(PString("Lee  ")));
    r.SetPStr(CR::kInitials, 4, U(PString(c.initials)));
    r.SetPStr(CR::kUserId, 26, U(PString("abcdefghijklmnopqrst")));
    TidyCRNames(&r);
    // Larger than the longest field read here, the 26-byte user id.
    unsigned char text[32];
    r.GetPStr(CR::kFirstName, 24, text);
    EXPECT_EQ(Text(text), c.tidied ? "Ann" : "  Ann\x01 ");
    r.GetPStr(CR::kLastName, 24, text);
    EXPECT_EQ(Text(text), c.tidied ? "Lee" : "Lee  ");
    r.GetPStr(CR::kInitials, 4, text);
    EXPECT_EQ(Text(text), c.keptInitials);
    r.GetPStr(CR::kUserId, 26, text);
    // Looks at the length byte alone, since the rows differ in where the user id is cut.
    EXPECT_EQ(text[0], c.userIdLength);
  }
}

TEST_F(StoreFilesTest, ServerTextFilesAreReadUpTo9999Bytes) {
  env_.MakeFolder("Server/Sub");
  ASSERT_TRUE(env_.Write("Server/Sub/big.txt", std::string(20000, 'x')));
  ASSERT_TRUE(env_.Write("Server/small.txt", "hello"));
  std::vector<char> text{'o', 'l', 'd'};
  ASSERT_THAT(ResolveObjectFile("Sub", "big.txt", &text), IsOk());
  // 9999 bytes of the 20000 are kept and a closing zero is added, which makes 10000.
  ASSERT_EQ(text.size(), 10000u);
  EXPECT_EQ(text.back(), 0);
  EXPECT_EQ(std::string(text.data()), std::string(9999, 'x'));
  // With no folder given, the name is looked up directly in the server's folder.
  ASSERT_THAT(ResolveObjectFile(nullptr, "small.txt", &text), IsOk());
  EXPECT_STREQ(text.data(), "hello");
  // The buffer still holds "hello" from the call before, so finding it empty shows that a failed
  // read clears it.
  EXPECT_THAT(ResolveObjectFile(nullptr, "none.txt", &text), HasCode(kKLErrFileNotFound));
  EXPECT_TRUE(text.empty());
  // A missing folder gives another code than a missing file in a folder that exists.
  EXPECT_THAT(ResolveObjectFile("Nope", "small.txt", &text), HasCode(kSrvErrNotFound));
}

}  // namespace
