// Connection documents and the session layer's guards: missing folders, SCRIPT "-2",
// CONNTYPE 0, over-long user ids and passwords, a session layer not started.
#include <gtest/gtest.h>

#include "protocol/qvp_errors.h"
#include "protocol/session/tests/session_fixture.h"

namespace vell::testing {
namespace {

// Feeds sessions small documents from temporary folders and checks the error codes, the texts left
// behind and what Connect then reports. The layer's state is global, so this test uses no fixture
// and first asserts that the layer is not ready; that also holds after another test has shut it
// down. The remaining tests use DocumentsTest, which readies the layer before the body and ends it
// afterwards. They write their files before the call that reads them, and the last one covers the
// object list instead.
TEST(SessionLayer, IdleBeforeInitTouchesNothing) {
  ASSERT_NE(GetSessionLayerState(), kSessionLayerReady);
  EXPECT_EQ(IdleSessions(kIdleConnect | kIdlePump).code(), kQVPErrBadQVPFile);
}

// The session is created with the fixture object, before SetUp starts the layer. TearDown deletes
// it through ShutdownSessions while the folder still exists, so a test must not delete it itself.
class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitSessions(10).code(), 0); }
  void TearDown() override { (void)ShutdownSessions(); }
  TempDataFolder folder;
  TestSession* session = new TestSession;  // the session layer owns it
};

// One session runs through the whole table, so a row starts with what the previous one left. Row
// order matters in two places: the over-long rows and the last row.
TEST_F(DocumentsTest, LinkDocumentsAndTheirErrors) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string connection;
    int32_t result;
  };
  const std::string good = "CONNVIA = \"Net\"\rUSERID = \"jane\"\rPASSWORD = \"pw\"\r";
  const Case cases[] = {
      {"no QVP folder", {}, good, kQVPErrQVPFolderMissing},
      {"no link document", {{"QVP/Other", "CONNTYPE 8\r"}}, good, kQVPErrQVPFolderMissing},
      {"empty link document", {{"QVP/Net", ""}}, good, kQVPErrBadQVPFile},
      {"CONNTYPE 0", {{"QVP/Net", "CONNTYPE 0\r"}}, good, kQVPErrBadQVPFile},
      {"CONNTYPE missing", {{"QVP/Net", "SERVER x\r"}}, good, kQVPErrBadQVPFile},
      {"CONNTYPE not a number", {{"QVP/Net", "CONNTYPE eight\r"}}, good, kQVPErrBadQVPFile},
      {"SCRIPT -2", {{"QVP/Net", "CONNTYPE 9\rSCRIPT \"-2\"\r"}}, good, kQVPErrModemFolderMissing},
      {"modem file missing", {{"QVP/Net", "CONNTYPE 9\rSCRIPT \"None.MDM\"\r"}}, good, -1},
      {"user id of 16", {{"QVP/Net", "CONNTYPE 8\r"}}, "CONNVIA Net USERID abcdefghijklmnop PASSWORD pw",
       kQVPErrCredentialsTooLong},
      {"password of 13", {{"QVP/Net", "CONNTYPE 8\r"}}, "CONNVIA Net USERID jane PASSWORD abcdefghijklm",
       kQVPErrCredentialsTooLong},
      {"user id of 15, password of 12", {{"QVP/Net", "CONNTYPE 8\r"}},
       "CONNVIA Net USERID abcdefghijklmno PASSWORD abcdefghijkl", 0},
      {"link and modem documents",
       {{"QVP/Net", "CONNTYPE 9\rSCRIPT \"Pool.MDM\"\r"}, {"Modems/Pool.MDM", "MDMRESET ATZ\r"}}, good, 0},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps a file written for an earlier row from satisfying a later
    // one.
    TempDataFolder own;
    for (const auto& [file, text] : c.files) ASSERT_TRUE(own.WriteFile(file, text));
    const int32_t result = session->SetConnectionDocument(c.connection).code();
    // In the table -1 stands for any nonzero result, because the error for a missing modem file
    // comes from the file reader itself.
    if (c.result == -1) {
      EXPECT_NE(result, 0) << c.name;
    } else {
      EXPECT_EQ(result, c.result) << c.name;
    }
    if (result != 0) {
      // The two over-long rows are refused before the documents are cleared. Their link document
      // is empty because the row before them failed too; a succeeding row placed ahead of them
      // would break this check.
      EXPECT_TRUE(session->LinkDocument().empty()) << c.name;
      // Connect without documents reports 1204 and stays off.
      session->linkFailures.clear();
      // With a client version set, the 1204 from Connect can only come from the missing documents.
      ASSERT_EQ(session->SetClientInfo(5802, 1252, 0, nullptr, nullptr).code(), 0);
      session->Connect(0);
      EXPECT_EQ(session->linkFailures, std::vector<int32_t>{kQVPErrBadQVPFile}) << c.name;
      EXPECT_EQ(session->GetLink(), nullptr);
    }
  }
  // These values come from the last row, whose CONNTYPE 9 and modem file must have replaced the
  // type 8 of the row before.
  EXPECT_EQ(session->ConnectionType(), kConnTCPSerial);
  EXPECT_EQ(session->ModemDocument(), "MDMRESET ATZ\r");
}

TEST_F(DocumentsTest, MissingCredentialsAreFilledOnceAndOverLongOnesRefused) {
  TempDataFolder own;
  ASSERT_TRUE(own.WriteFile("QVP/Net", "CONNTYPE 8\r"));
  ASSERT_EQ(session->SetConnectionDocument("CONNVIA Net").code(), 0);
  EXPECT_FALSE(session->HasPassword());
  // The count byte is a separate literal because a hex escape would swallow the letters after it
  // that are hex digits, here "abcdef". 0x0d is 13, one character over the limit.
  const unsigned char* longPassword = reinterpret_cast<const unsigned char*>("\x0d" "abcdefghijklm");
  const unsigned char* id = reinterpret_cast<const unsigned char*>("\x04" "jane");
  const unsigned char* password = reinterpret_cast<const unsigned char*>("\x06" "secret");
  EXPECT_EQ(session->FillMissingCredentials(id, longPassword, 12).code(), kQVPErrCredentialsTooLong);
  EXPECT_EQ(session->FillMissingCredentials(id, longPassword, 13).code(), kQVPErrCredentialsTooLong)
      << "no caller raises the limit past 12";
  // The user id was valid in both calls, yet it was not stored either: one over-long value refuses
  // the pair.
  EXPECT_FALSE(session->HasPassword());
  EXPECT_EQ(session->UserId()[0], 0);
  EXPECT_EQ(session->FillMissingCredentials(id, password, 12).code(), 0);
  EXPECT_TRUE(session->HasPassword());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(session->UserId() + 1), session->UserId()[0]), "jane");
  // A session that holds an account keeps it.
  EXPECT_EQ(session->FillMissingCredentials(reinterpret_cast<const unsigned char*>("\x03" "bob"), nullptr, 12).code(), 0);
  // A length of 4 is still "jane"; "bob" would have made it 3.
  EXPECT_EQ(session->UserId()[0], 4);
}

TEST_F(DocumentsTest, EmptyScript2DropsAnEarlierScript) {
  ASSERT_TRUE(folder.WriteFile("QVP/A", "CONNTYPE 9\rSCRIPT2 \"login.QVL\"\r"));
  ASSERT_TRUE(folder.WriteFile("QVP/B", "CONNTYPE 9\r"));
  ASSERT_TRUE(folder.WriteFile("scripts/login.QVL", "WAITFOR login:\r"));
  ASSERT_EQ(session->ReadConnectionDocument("A").code(), 0);
  EXPECT_EQ(session->ScriptDocument(), "WAITFOR login:\r");
  // B has no SCRIPT2 line, so no script file is read and the text loaded through A must be gone.
  ASSERT_EQ(session->ReadConnectionDocument("B").code(), 0);
  EXPECT_TRUE(session->ScriptDocument().empty());
}

TEST_F(DocumentsTest, ConnectNeedsAClientVersion) {
  ASSERT_TRUE(folder.WriteFile("QVP/Net", "CONNTYPE 8\r"));
  ASSERT_EQ(session->SetConnectionDocument("CONNVIA Net USERID u PASSWORD p").code(), 0);
  // The documents are complete here and SetClientInfo was not called, so the 1204 comes from the
  // missing client version.
  session->Connect(0);
  EXPECT_EQ(session->linkFailures, std::vector<int32_t>{kQVPErrBadQVPFile});
  EXPECT_EQ(session->LoadConnectionDocument(nullptr).code(), -1);
}

TEST_F(DocumentsTest, ObjectListAndDeferredDeletes) {
  auto* a = new TestObject(session);
  auto* b = new TestObject(session);
  a->objectId = 0;
  b->objectId = 12;
  // Object a is on the list with id 0, yet a search for 0 finds nothing, so an object without a
  // real id is not returned by mistake.
  EXPECT_EQ(session->FindObject(0), nullptr);
  EXPECT_EQ(session->FindObject(12), b);
  // The object created last heads the list until another is moved to the front.
  EXPECT_EQ(session->FirstObject(), b);
  session->MoveObjectToFront(a);
  EXPECT_EQ(session->FirstObject(), a);
  bool gone = false;
  b->destroyed = &gone;
  b->ScheduleDelete();
  // ScheduleDelete only marks the object; the tick below deletes it, even without the event pump
  // flag.
  EXPECT_FALSE(gone);
  (void)IdleSessions(kIdleConnect);
  EXPECT_TRUE(gone);
  EXPECT_FALSE(session->HasObject(b));
  EXPECT_TRUE(session->HasObject(a));
}

}  // namespace
}  // namespace vell::testing
