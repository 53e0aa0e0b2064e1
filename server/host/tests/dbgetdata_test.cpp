// The database extensions' questions about folders and groups, against a real post office:
// a folder's reference from its path and its path from the reference, the extensions' own
// folder, and a user's membership of a privilege group.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/paths.h"
#include "server/dbext/dbcallbacks.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbextreset.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/session/session.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/profformat.h"
#include "server/store/sessions/sessionrec.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

uint32_t Selector(const char* s) { return DB_FOURCC(s[0], s[1], s[2], s[3]); }

std::string PathOf(const DBObjectRef& ref) {
  unsigned char out[512] = {};
  const int32_t e = DBGetData(Selector("dbFP"), &ref, out, sizeof out);
  return e == 0 ? std::string(reinterpret_cast<const char*>(out + 1), out[0]) : "<" + std::to_string(e) + ">";
}

class DbGetDataPaths : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(env_.CreateAndLoad(), IsOk()); }
  void TearDown() override {
    ResetDbExtState();
    ResetPGs();
  }
  vell::testing::FidEnv env_;
};

// A folder's path gives its reference (kind 5) and the reference its path again, with an
// object's name when the reference carries one; a folder new to the file ids gets one.
TEST_F(DbGetDataPaths, AFolderAndItsPathAnswerEachOther) {
  char po[512];
  ASSERT_THAT(FIDToPath(po, sizeof po, kFIDPrimaryVolume, kFIDPostOffice, nullptr), IsOk());
  env_.MakeFolder("Reports");
  const std::string reports = std::string(po) + "\\Reports";
  DBObjectRef ref{};
  ASSERT_EQ(DBGetData(Selector("dbPF"), reports.c_str(), &ref, sizeof ref), 0);
  EXPECT_EQ(ref.kind, 5);
  EXPECT_EQ(static_cast<uint16_t>(ref.volumeRef), kFIDPrimaryVolume);
  EXPECT_NE(+ref.folderId, kFIDPostOffice);
  EXPECT_EQ(PathOf(ref), reports);
  DBObjectRef again{};
  ASSERT_EQ(DBGetData(Selector("dbPF"), reports.c_str(), &again, sizeof again), 0);
  EXPECT_EQ(+again.folderId, +ref.folderId) << "one record for the folder";
  std::memcpy(ref.name, "\x07" "Q1.text", 8);
  EXPECT_EQ(PathOf(ref), reports + "\\Q1.text");
  unsigned char small[8] = {};
  ref.name[0] = 0;
  ASSERT_EQ(DBGetData(Selector("dbFP"), &ref, small, sizeof small), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small + 1), small[0]), reports.substr(0, 7))
      << "cut to the caller's room, its length first";
  EXPECT_NE(DBGetData(Selector("dbPF"), "", &ref, sizeof ref), 0);
}

// The extensions' folder is known once they were loaded from it.
TEST_F(DbGetDataPaths, TheExtensionsFolderIsTheOneTheyCameFrom) {
  DBObjectRef ref{};
  EXPECT_EQ(DBGetData(Selector("dbSF"), nullptr, &ref, sizeof ref), 1081) << "nothing loaded yet";
  env_.MakeFolder("DBEXT");
  const std::string host = env_.folder().Host("PostOffice/DBEXT");
  (void)LoadDbExtensions(host);
  ASSERT_EQ(DBGetData(Selector("dbSF"), nullptr, &ref, sizeof ref), 0);
  EXPECT_EQ(ref.kind, 2);
  EXPECT_EQ(vell::platform::HostPathFromWindows(PathOf(ref)), host);
}

// A session's user belongs to a privilege group listed in its directory record, not to
// another; a group nobody named answers 0.
TEST_F(DbGetDataPaths, MembershipOfAPrivilegeGroupByName) {
  ASSERT_EQ(InitPGs(4), 0);
  for (int32_t i : {1, 2}) {
    PGEntry g;
    g.setState(kPGInUse);
    g.setKind(11);
    const std::string name = i == 1 ? "\x05" "Sales" : "\x04" "Labs";
    g.SetPStr(PGEntry::kName, PGEntry::kNameField, reinterpret_cast<const unsigned char*>(name.data()));
    ASSERT_EQ(PutPGEntry(i, g), 0);
  }
  Session s;
  s.clientKind = 3;
  CR user;
  user.setNameType(1);
  ASSERT_EQ(PGAppendIndex(user.pgList(), kCRPGListField, 1, kCRPGListField - 1), 0);
  std::memcpy(s.user, user.bytes(), sizeof s.user);
  SessionRec* saved = CurrentSession;
  CurrentSession = &s;
  struct Case {
    const char* group;
    uint16_t member;
  };
  for (const Case& c : {Case{"\x05" "sales", 1}, Case{"\x04" "Labs", 0}, Case{"\x04" "None", 0}}) {
    uint16_t member = 9;
    EXPECT_EQ(DBGetData(Selector("dbPM"), c.group, &member, sizeof member), 0) << c.group + 1;
    EXPECT_EQ(member, c.member) << c.group + 1;
  }
  CurrentSession = saved;
}

}  // namespace
