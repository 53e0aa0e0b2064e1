// A test case with deskserver started as a process and the client's session layer pointed
// at it: the server's data folder, the client's own data folder with its connection
// document "Server", and a pump that runs the client's sessions until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/session/qvp_session.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

namespace vell::testing {

class SessionOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    (void)ShutdownSessions();
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
  }
  // Starts deskserver on the test's port with `extra` options, its output under `name`,
  // then readies the client's sessions and its connection document for that port.
  void Start(std::vector<std::string> extra = {"--admin-password", kPassword}, const std::string& name = "out") {
    extra.insert(extra.begin(), {"--port", std::to_string(port_)});
    server_ = std::make_unique<Server>(data_.path(), out_.path() + "/" + name, extra);
    ASSERT_TRUE(server_->WaitListening()) << server_->Errors();
    if (sessionsReady_) return;
    ASSERT_EQ(InitSessions(10).code(), 0);
    ASSERT_TRUE(client_.WriteFile("QVP/Server", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(port_) + "\r"));
    sessionsReady_ = true;
  }
  // A new session of type S (the session layer owns it) for `user`, connecting as client
  // version `clientVersion`; the caller pumps until it is logged in.
  template <class S>
  S* Connect(const std::string& user = kAdmin, const std::string& password = kPassword, int16_t clientVersion = 5802) {
    auto* s = new S;
    EXPECT_EQ(s->SetClientInfo(clientVersion, 1252, 0, nullptr, nullptr).code(), 0);
    EXPECT_EQ(s->SetConnectionDocument("CONNVIA = \"Server\"\rUSERID = \"" + user + "\"\rPASSWORD = \"" + password + "\"\r")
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
  std::unique_ptr<Server> server_;

 private:
  bool sessionsReady_ = false;
};

}  // namespace vell::testing
