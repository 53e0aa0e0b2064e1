// The administrators' control, broadcast and settings requests through the dispatcher, and
// forced log-offs of another session.
#include "server/admin/controlrequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/service/login.h"
#include "server/session/serverstate.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/session/sessionreset.h"
#include "server/store/access/adminchk.h"

namespace {

// Replies the session layer sends on its own (event replies: 5, 39): session number, code.
std::vector<std::pair<uint32_t, int32_t>>& EventReplies() {
  static std::vector<std::pair<uint32_t, int32_t>> sent;
  return sent;
}
// Takes the place of the real sender and notes only session number and code, so the payload need
// not outlive the call.
KLErr CaptureEventReply(Session* s, int32_t code, uint8_t*, int32_t) {
  EventReplies().push_back({s->number, code});
  return 0;
}

// Names carry their length in the first byte. The literals are split because "A" and "B" are hex
// digits and would become part of the escape.
const unsigned char kAdmin[] = "\x05" "Admin";
const unsigned char kBert[] = "\x04" "Bert";

class ControlRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    ProvideControlRequests();
    SetAdminName(kAdmin);
    // Giving s_ the name just set as the administrator's is what makes it one; other_ gets a
    // different name and is refused. sizeof also copies the closing zero.
    std::memcpy(s_.userName, kAdmin, sizeof kAdmin);
    std::memcpy(other_.userName, kBert, sizeof kBert);
    SetSessionSender(CaptureEventReply);
    EventReplies().clear();
  }
  // The sender, the administrator name and the logon switch are global, so they are put back here
  // and do not leak into later tests.
  void TearDown() override {
    SetSessionSender(nullptr);
    SetAdminName(nullptr);
    ServerLoginSettings().logonsDisabled = false;
    ResetSessionState();
    RequestTest::TearDown();
  }
  // Lays out the request as a 16-bit code at offset 0, a 32-bit word at 2 and an optional name at
  // 6. Tests that act as the administrator leave the sender null.
  int32_t Control(int16_t code, Session* from = nullptr, uint32_t word = 0, const unsigned char* name = nullptr) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), 0, static_cast<uint16_t>(code));
    (void)QVPSet32(r.data(), 2, word);
    // The length byte itself is copied too: "Bert" takes 4 + 1 = 5 bytes.
    if (name != nullptr) std::memcpy(&r[6], name, name[0] + 1u);
    return Request(53, r, from);
  }
  // A request only queues work for the sessions it concerns, so state and replies are checked
  // after this. s_ is drained first, which fixes the order of the captured replies.
  void RunEvents() {
    DrainSessionEvents(&s_);
    DrainSessionEvents(&other_);
  }
};

TEST_F(ControlRequests, CodesChangeTheServerStateForAdministratorsOnly) {
  // The refusals come first, while the server state is still untouched, so the checks after them
  // show that a refused code changed nothing.
  EXPECT_EQ(Control(kControlDisable, &other_), 1029);
  EXPECT_FALSE(ServerLoginSettings().logonsDisabled);
  EXPECT_EQ(Control(kControlFastShutDown, &other_), 1029);
  EXPECT_TRUE(ServerState().running);

  EXPECT_EQ(Control(kControlDisable), 0);
  EXPECT_TRUE(ServerLoginSettings().logonsDisabled);
  EXPECT_EQ(Control(kControlEnable), 0);
  EXPECT_FALSE(ServerLoginSettings().logonsDisabled);
  EXPECT_EQ(Control(kControlAudit), 0);
  EXPECT_TRUE(ServerState().auditRequested);
  EXPECT_EQ(Control(13), 1017);
  EXPECT_EQ(Control(-1), 1017);
  EXPECT_EQ(Control(11), 4117);  // the mirrors' pause and continue: mirroring is off
  EXPECT_EQ(Control(12), 4117);
  EXPECT_EQ(Control(kControlForceGateways), 0);  // every gateway (there are none): nothing to force

  // A restart stops the server for its service manager to start again.
  EXPECT_EQ(Control(kControlRestart), 0);
  EXPECT_FALSE(ServerState().running);
  EXPECT_TRUE(ServerState().restartRequested);
}

TEST_F(ControlRequests, PoliteShutdownEndsSessionsAsTheyLogOut) {
  EXPECT_EQ(Control(kControlPoliteShutDown), 0);
  EXPECT_TRUE(ServerState().politeShutdown);
  // Unlike a restart, a polite shutdown leaves the server running while sessions are still logged
  // in.
  EXPECT_TRUE(ServerState().running);
  RunEvents();
  EXPECT_TRUE(other_.killRequested);
  EXPECT_EQ(other_.state, kSessLoggedIn);  // logged in: it goes on until the user logs out
}

TEST_F(ControlRequests, ForcedLogoffByNameEndsTheOtherSession) {
  // The session's name is stored as "Bert", so finding it by "BERT" shows that names are matched
  // without regard to case.
  const unsigned char shouting[] = "\x04" "BERT";
  EXPECT_EQ(Control(kControlForceLogoff, nullptr, 0xFFFF, shouting), 0);  // reference -1: by name
  RunEvents();
  EXPECT_EQ(other_.state, kSessIdle);
  EXPECT_TRUE(other_.dropRequested);
  EXPECT_EQ(s_.state, kSessLoggedIn);
  ASSERT_EQ(EventReplies().size(), 1u);
  // Session 2 is told with code 5, and the single entry shows that the administrator's own session
  // was sent nothing.
  EXPECT_EQ(EventReplies()[0], std::make_pair(2u, 5));

  // Nobody left under that name.
  const unsigned char nobody[] = "\x05" "Nobod";
  EXPECT_EQ(Control(kControlForceLogoff, nullptr, 0xFFFF, nobody), 1051);
}

TEST_F(ControlRequests, ForcedLogoffOfAllSparesAdministratorsAndUnknownObjectsAreRefused) {
  // A reference of 0 without a name means every session. s_ is logged in as well and stays so only
  // because it is an administrator's.
  EXPECT_EQ(Control(kControlForceLogoff, nullptr, 0), 0);
  RunEvents();
  EXPECT_EQ(other_.state, kSessIdle);
  EXPECT_EQ(s_.state, kSessLoggedIn);
  EXPECT_EQ(Control(kControlForceLogoff, nullptr, 77), 1005);  // no client object 77
}

TEST_F(ControlRequests, BroadcastTextReachesLoggedInClientsFromAdministratorsOnly) {
  std::vector<uint8_t> r = Record();
  std::memcpy(r.data(), "Back in five minutes", 20);
  // The result is -1 whether the broadcast is accepted or refused, since neither is answered. Only
  // the replies sent once the events have run tell the two apart.
  EXPECT_EQ(Request(39, r, &other_, false), -1);
  RunEvents();
  EXPECT_TRUE(EventReplies().empty());

  EXPECT_EQ(Request(39, r, nullptr, false), -1);  // no reply to the sender
  RunEvents();
  // The sender is among the receivers: one broadcast gives a code 39 to session 1 as well as to
  // session 2.
  ASSERT_EQ(EventReplies().size(), 2u);
  EXPECT_EQ(EventReplies()[0], std::make_pair(1u, 39));
  EXPECT_EQ(EventReplies()[1], std::make_pair(2u, 39));
}

TEST_F(ControlRequests, ServerSettingsAreRefusedToOthers) { EXPECT_EQ(Request(46, Record(), &other_), 1029); }

}  // namespace
