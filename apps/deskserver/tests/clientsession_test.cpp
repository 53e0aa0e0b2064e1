// The client's own session (CSession) logs in to deskserver started as a process: the login
// record it keeps, the user information form that follows, a refused password, and logout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;
using vell::testing::Until;

class RecordingSession : public CSession {
 public:
  int32_t OnLoggedIn(uint8_t* record) override {
    login.assign(record, record + QVPLoginRecord::kSize);
    return 0;
  }
  void OnLinkFailed(int32_t code) override { failures.push_back(code); }
  void ReportError(int32_t, int32_t code, const unsigned char*) override { errors.push_back(code); }
  void OnUnsolicitedObjectData(uint8_t* record) override { Note(record); }
  void OnUnmatchedObjectData(uint8_t* record) override { Note(record); }
  void Note(const uint8_t* record) { objects.push_back(QVPRec16(record, QVPObjectData::kObjectNumber)); }
  std::vector<uint8_t> login;
  std::vector<int32_t> failures;
  std::vector<int32_t> errors;
  std::vector<uint16_t> objects;
};

class ClientSession : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = vell::testing::FreePort();
    ASSERT_NE(port_, 0);
    server_ = std::make_unique<vell::testing::Server>(
        data_.path(), out_.path() + "/out",
        std::vector<std::string>{"--port", std::to_string(port_), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server_->WaitListening()) << server_->Errors();
    ASSERT_EQ(InitSessions(10).code(), 0);
    ASSERT_TRUE(client_.WriteFile("QVP/Server", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(port_) + "\r"));
  }
  void TearDown() override {
    (void)ShutdownSessions();
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
  }
  RecordingSession* Connect(const std::string& password) {
    auto* s = new RecordingSession;  // the session layer owns it
    EXPECT_EQ(s->SetClientInfo(5802, 1252, 0, nullptr, nullptr).code(), 0);
    EXPECT_EQ(s->SetConnectionDocument("CONNVIA = \"Server\"\rUSERID = \"" + std::string(vell::testing::kAdmin) +
                                       "\"\rPASSWORD = \"" + password + "\"\r")
                  .code(),
              0);
    s->Connect(0);
    return s;
  }
  bool Pump(const std::function<bool()>& done) {
    return Until([&] {
      (void)IdleSessions(kIdleConnect | kIdlePump);
      return done();
    });
  }

  TempDataFolder data_;
  TempDataFolder out_;
  TempDataFolder client_;  // the client's own data folder (its connection documents)
  uint16_t port_ = 0;
  std::unique_ptr<vell::testing::Server> server_;
};

TEST_F(ClientSession, LogsInReceivesTheUserInformationAndLogsOut) {
  RecordingSession* s = Connect(vell::testing::kPassword);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; })) << "state " << s->GetState();
  ASSERT_EQ(s->login.size(), static_cast<size_t>(QVPLoginRecord::kSize));
  EXPECT_EQ(QVPRec16(s->login.data(), QVPLoginRecord::kResult), 0);
  EXPECT_EQ(QVPRec16(s->login.data(), 4), 1) << "the administrator";
  EXPECT_EQ(QVPRec16(s->login.data(), QVPLoginRecord::kServerVersion), 5802);
  EXPECT_EQ(s->GetServerVersion(), 5802);
  EXPECT_TRUE(Pump([&] {
    for (uint16_t o : s->objects)
      if (o == 0xFFFD) return true;
    return false;
  })) << "the user information form follows the login";
  s->Disconnect();
  EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionOff; }));
}

TEST_F(ClientSession, AWrongPasswordIsRefused) {
  RecordingSession* s = Connect("wrong");
  ASSERT_TRUE(Pump([&] { return !s->failures.empty() || !s->errors.empty() || s->GetState() == kSessionOff; }));
  EXPECT_NE(s->GetState(), kSessionLoggedIn);
  EXPECT_TRUE(s->login.empty());
}

}  // namespace
