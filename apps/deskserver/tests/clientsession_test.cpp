// The client's own session (CSession) logs in to deskserver started as a process: the login
// record it keeps, the user information form that follows, a refused password, and logout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/session_over_tcp.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;
using vell::testing::Until;

// Keeps what the session's callbacks deliver in vectors, so that a test can wait on them through
// Pump and check them afterwards.
class RecordingSession : public CSession {
 public:
  int32_t OnLoggedIn(uint8_t* record) override {
    // Copies the whole record, so the checks do not depend on how long the caller's buffer lives;
    // assign replaces the bytes of an earlier answer.
    login.assign(record, record + QVPLoginRecord::kSize);
    return 0;
  }
  void OnLinkFailed(int32_t code) override { failures.push_back(code); }
  void ReportError(int32_t, int32_t code, const unsigned char*) override { errors.push_back(code); }
  // Object data is noted whether or not the session matched it to a request, so the tests need not
  // know which of the two callbacks brings it.
  void OnUnsolicitedObjectData(uint8_t* record) override { Note(record); }
  void OnUnmatchedObjectData(uint8_t* record) override { Note(record); }
  void Note(const uint8_t* record) { objects.push_back(QVPRec16(record, QVPObjectData::kObjectNumber)); }
  std::vector<uint8_t> login;
  std::vector<int32_t> failures;
  std::vector<int32_t> errors;
  std::vector<uint16_t> objects;
};

class ClientSession : public vell::testing::SessionOverTcp {
 protected:
  void SetUp() override {
    // The base fixture is set up before Start launches the server.
    SessionOverTcp::SetUp();
    Start();
  }
};

TEST_F(ClientSession, LogsInReceivesTheUserInformationAndLogsOut) {
  RecordingSession* s = Connect<RecordingSession>();
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; })) << "state " << s->GetState();
  // An ASSERT, because the reads below need a full record and the vector is empty until OnLoggedIn
  // has run.
  ASSERT_EQ(s->login.size(), static_cast<size_t>(QVPLoginRecord::kSize));
  EXPECT_EQ(QVPRec16(s->login.data(), QVPLoginRecord::kResult), 0);
  EXPECT_EQ(QVPRec16(s->login.data(), 4), 1) << "the administrator";
  EXPECT_EQ(QVPRec16(s->login.data(), QVPLoginRecord::kServerVersion), 5802);
  // The session must hold the same version as the record it was handed.
  EXPECT_EQ(s->GetServerVersion(), 5802);
  // The form may come after the state has changed to logged in, so this waits for its object
  // number, 0xFFFD (-3 as a signed 16-bit value).
  EXPECT_TRUE(Pump([&] {
    for (uint16_t o : s->objects)
      if (o == 0xFFFD) return true;
    return false;
  })) << "the user information form follows the login";
  s->Disconnect();
  EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionOff; }));
}

TEST_F(ClientSession, AWrongPasswordIsRefused) {
  RecordingSession* s = Connect<RecordingSession>(vell::testing::kAdmin, "wrong");
  // Any of the three signs ends the wait: a link failure, a reported error or the session going
  // off.
  ASSERT_TRUE(Pump([&] { return !s->failures.empty() || !s->errors.empty() || s->GetState() == kSessionOff; }));
  EXPECT_NE(s->GetState(), kSessionLoggedIn);
  // The client hears the refusal (so that it may ask for the password again).
  ASSERT_EQ(s->login.size(), static_cast<size_t>(QVPLoginRecord::kSize));
  // OnLoggedIn is expected for a refusal too, with 1003 in the result field where a successful
  // login has 0.
  EXPECT_EQ(QVPRec16(s->login.data(), QVPLoginRecord::kResult), 1003);
}

}  // namespace
