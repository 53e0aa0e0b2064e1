// A client session against the test responder over 127.0.0.1: connection documents in a
// temporary data folder, a session class that records what it is told, and a request
// object that records the fields it receives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/session/qvp_sendreply.h"
#include "protocol/tests/tcp_wait.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klerrtext.h"
#include "testing/manual_clock.h"
#include "testing/qvp_responder.h"
#include "testing/temp_folder.h"

namespace vell::testing {

// Error-log lines (ReportError of sessions and objects) while installed.
class ErrorLog {
 public:
  ErrorLog() : previous_(KLSetErrorHook(&Hook)) { Lines().clear(); }
  ~ErrorLog() { KLSetErrorHook(previous_); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  bool Contains(const std::string& part) const {
    for (const std::string& l : Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static int32_t Hook(const char* text) {
    Lines().push_back(text);
    return 0;
  }
  KLErrorHook previous_;
};

struct Progress {
  int32_t state, progress, redials, seconds;
};

class TestSession : public CSession {
 public:
  void OnLinkFailed(int32_t code) override { linkFailures.push_back(code); }
  int32_t OnLoggedIn(uint8_t*) override {
    ++logins;
    return loginAnswer;
  }
  void OnConnectProgress(int32_t state, int32_t progress, int32_t redials, int32_t seconds,
                         const unsigned char*) override {
    progressCalls.push_back({state, progress, redials, seconds});
  }
  void OnUnmatchedObjectData(uint8_t*) override { ++unmatchedData; }
  std::vector<int32_t> linkFailures;
  std::vector<Progress> progressCalls;
  int logins = 0;
  int32_t loginAnswer = 0;
  int unmatchedData = 0;
};

struct Field {
  int32_t id, index;
  std::vector<uint8_t> data;  // as delivered (kind word in host order first)
  int32_t length, last;
  std::string Text() const { return std::string(data.begin() + 2, data.begin() + 2 + length); }
};

class TestObject : public CQVSendReply {
 public:
  explicit TestObject(CSession* s) : CQVSendReply(s) {}
  ~TestObject() override {
    if (destroyed) *destroyed = true;
  }
  void SetFieldData(int32_t id, int32_t index, uint8_t* data, int32_t length, int32_t last) override {
    // Every delivered value starts with its kind word; `length` counts what follows.
    fields.push_back({id, index, std::vector<uint8_t>(data, data + length + 2), length, last});
  }
  void OnRequestFailed(int32_t code, uint8_t* record) override {
    failures.push_back({code, QVPRec16(record, QVPReply::kResult)});
    CQVSendReply::OnRequestFailed(code, record);
    deleteWhenDone = keepOnFailure ? 0 : deleteWhenDone;
  }
  void OnTimeout() override {
    ++timeouts;
    CQVSendReply::OnTimeout();
  }
  void OnReply(int32_t code, uint8_t* record) override {
    replies.push_back(code);
    CQVSendReply::OnReply(code, record);
  }
  void BringToFront() override { ++broughtToFront; }
  static uint16_t kind(const uint8_t* data) { return QVPGetHost16(data, 0); }
  std::vector<Field> fields;
  std::vector<std::pair<int32_t, int32_t>> failures;  // (request code, result)
  std::vector<int32_t> replies;
  int timeouts = 0;
  int broughtToFront = 0;
  bool keepOnFailure = true;
  bool* destroyed = nullptr;
};


// The responder every waiting loop of the session drives through its idle hook.
inline QvpResponder*& HookResponder() {
  static QvpResponder* responder = nullptr;
  return responder;
}
inline ScopedManualClock*& HookClock() {
  static ScopedManualClock* clock = nullptr;
  return clock;
}
inline void DriveResponder() {
  if (HookResponder()) HookResponder()->Idle();
  if (HookClock()) HookClock()->AdvanceTicks(1);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitSessions(10).code(), 0);
    ASSERT_TRUE(responder.Start());
    HookResponder() = &responder;
    WriteLinkDocument("Server", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(responder.port()) + "\r");
  }
  void TearDown() override {
    (void)ShutdownSessions();
    HookResponder() = nullptr;
    HookClock() = nullptr;
  }
  void WriteLinkDocument(const std::string& name, const std::string& text) {
    ASSERT_TRUE(folder.WriteFile("QVP/" + name, text));
  }
  static std::string ConnectionDocument(const std::string& via = "Server", const std::string& user = "jane",
                                        const std::string& password = "s3cret") {
    return "CONNVIA = \"" + via + "\"\rUSERID = \"" + user + "\"\rPASSWORD = \"" + password + "\"\r";
  }
  // A new session, configured and connecting.
  TestSession* NewSession(const std::string& user = "jane") {
    auto* s = new TestSession;  // the session layer owns it
    EXPECT_EQ(s->SetClientInfo(5802, 1252, 0, &DriveResponder, nullptr).code(), 0);
    EXPECT_EQ(s->SetConnectionDocument(ConnectionDocument("Server", user)).code(), 0);
    s->Connect(0);
    return s;
  }
  bool Pump(const std::function<bool()>& done) {
    auto last = std::chrono::steady_clock::now();
    return Until([&] {
      // On the manual clock the link layer's own waits (modem guard times, response times)
      // still need ticks: one per 5 ms gone by (a third of real time), so a peer on
      // 127.0.0.1, even one serving callers in turn on its own thread, answers within them.
      if (HookClock() && std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(5)) {
        last = std::chrono::steady_clock::now();
        HookClock()->AdvanceTicks(1);
      }
      responder.Idle();
      (void)IdleSessions(kIdleConnect | kIdlePump);
      return done();
    });
  }
  TestSession* LoggedIn() {
    TestSession* s = NewSession();
    EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
    return s;
  }

  TempDataFolder folder;
  QvpResponder responder;
  ErrorLog errors;
};

}  // namespace vell::testing
