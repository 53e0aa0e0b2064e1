// A client session against the test responder: login, an object opened and filled by a
// record stream split across chunks, logout; keep-alive adoption; the login time-out and
// redial on the manual clock; link failure and reply matching.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/qvp_errors.h"
#include "protocol/session/tests/session_fixture.h"
#include "testing/modem_emulator.h"

namespace vell::testing {
namespace {

std::vector<uint8_t> Big16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> Big32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

TEST_F(SessionTest, LogsInOpensReceivesAStreamAndLogsOut) {
  // Chunks of 7 bytes split every header, the long one included, across chunks.
  RecordStreamBuilder stream;
  stream.Text(1001, "Subject line")
      .Short(1002, kKindShort, Big16(0xFFFB))
      .Short(1003, kKindLong, Big32(40000))
      .Long(1004, 42, kKindRaw122, {1, 2, 3, 4, 5})
      .Text(1005, "");
  responder.dataAfterOpen = StreamChunks(0, stream.bytes(), 7);

  TestSession* s = LoggedIn();
  ASSERT_EQ(s->GetState(), kSessionLoggedIn);
  EXPECT_EQ(s->GetServerVersion(), 5802);
  const ResponderMessage* login = responder.Last(kQVPLogin);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&login->record[QVPLoginRequest::kUserId + 1]), 4), "jane");
  EXPECT_EQ(login->record[QVPLoginRequest::kPassword], 6);
  EXPECT_EQ(login->Word(QVPLoginRequest::kClientVersion), 5802);
  EXPECT_EQ(login->Word(QVPLoginRequest::kClientFlags) & 0x20, 0x20);

  auto* object = new TestObject(s);  // the session owns its objects
  object->SendOpenRequest(5, 0, 0);
  ASSERT_TRUE(Pump([&] { return object->fields.size() == 5; }));
  EXPECT_EQ(object->objectId, 100);
  EXPECT_EQ(object->attributes, 0x11223344u);
  EXPECT_EQ(object->wireCodePage, 1252);
  const std::vector<Field>& f = object->fields;
  EXPECT_EQ(f[0].id, 1001);
  EXPECT_EQ(TestObject::kind(f[0].data.data()), kKindPlain);
  EXPECT_EQ(f[0].Text(), "Subject line");
  EXPECT_EQ(f[1].id, 1002);
  EXPECT_EQ(static_cast<int16_t>(QVPGetHost16(f[1].data.data(), 2)), -5);
  EXPECT_EQ(f[1].index, 0);
  EXPECT_EQ(f[2].id, 1003);
  EXPECT_EQ(QVPGetHost32(f[2].data.data(), 2), 40000u);
  EXPECT_EQ(f[3].id, 1004);
  EXPECT_EQ(f[3].index, 42);
  EXPECT_EQ(f[3].length, 5);
  EXPECT_EQ(f[4].id, 1005);
  EXPECT_EQ(f[4].length, 0);
  EXPECT_EQ(f[4].last, 1);
  for (size_t i = 0; i + 1 < f.size(); ++i) EXPECT_EQ(f[i].last, 0) << i;
  EXPECT_EQ(object->streamError(), 0);

  s->Disconnect();
  EXPECT_EQ(s->GetState(), kSessionOff);
  EXPECT_EQ(s->GetLink(), nullptr);
  EXPECT_NE(responder.Last(kQVPLogout), nullptr);
  EXPECT_EQ(object->objectId, -1);  // detached: marked closed
  EXPECT_TRUE(s->linkFailures.empty());
}

TEST_F(SessionTest, ReleasedSessionIsAdoptedOrDeletedAfterItsKeepAliveTime) {
  ScopedManualClock clock;
  TestSession* first = LoggedIn();
  LCB* link = first->GetLink();
  CSession* owner = first;
  ReleaseSession(&owner, 30);
  EXPECT_EQ(owner, nullptr);
  ASSERT_TRUE(first->IsKeptAlive());

  // The same server, user and password within the keep-alive time: the link moves over.
  auto* second = new TestSession;
  ASSERT_EQ(second->SetClientInfo(5802, 1252, 0, &DriveResponder, nullptr).code(), 0);
  ASSERT_EQ(second->SetConnectionDocument(ConnectionDocument()).code(), 0);
  second->Connect(1);
  EXPECT_EQ(second->GetLink(), link);
  EXPECT_EQ(second->GetState(), kSessionLoggedIn);
  EXPECT_EQ(second->logins, 1);
  EXPECT_TRUE(first->IsMarkedForDeletion());
  EXPECT_EQ(IdleSessions(kIdleConnect | kIdlePump).code(), 0);
  EXPECT_EQ(FirstSession(), second);
  EXPECT_EQ(second->NextSession(), nullptr);

  // Released again and not adopted: deleted by the first tick after its deadline.
  CSession* again = second;
  ReleaseSession(&again, 2);
  clock.AdvanceTicks(2 * 60);
  (void)IdleSessions(kIdleConnect);
  EXPECT_NE(FirstSession(), nullptr);
  clock.AdvanceTicks(1);
  (void)IdleSessions(kIdleConnect);  // marks it
  (void)IdleSessions(kIdleConnect);  // deletes it
  EXPECT_EQ(FirstSession(), nullptr);
}

TEST_F(SessionTest, AdoptionNeedsTheSameUser) {
  TestSession* first = LoggedIn();
  CSession* owner = first;
  ReleaseSession(&owner, 30);
  auto* other = new TestSession;
  ASSERT_EQ(other->SetClientInfo(5802, 1252, 0, &DriveResponder, nullptr).code(), 0);
  ASSERT_EQ(other->SetConnectionDocument(ConnectionDocument("Server", "bob")).code(), 0);
  other->Connect(1);
  EXPECT_NE(other->GetLink(), first->GetLink());
  EXPECT_EQ(other->GetState(), kSessionOpening);
}

TEST_F(SessionTest, NoLoginReplyFailsWith1207AfterItsTime) {
  ScopedManualClock clock;
  HookClock() = &clock;
  responder.answerLogin = false;
  TestSession* s = NewSession();
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoginSent; }));
  clock.AdvanceTicks(kLoginTimeoutTicks);
  (void)IdleSessions(kIdleConnect | kIdlePump);
  EXPECT_EQ(s->GetState(), kSessionLoginSent);
  clock.AdvanceTicks(1);
  (void)IdleSessions(kIdleConnect | kIdlePump);
  EXPECT_EQ(s->GetState(), kSessionOff);
  EXPECT_EQ(s->linkFailures, std::vector<int32_t>{kQVPErrNotAServer});
  EXPECT_EQ(s->GetLink(), nullptr);
}

TEST_F(SessionTest, BusyLineIsRedialledThenReported) {
  ScopedManualClock clock;
  HookClock() = &clock;
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetDialResult("5551234", "BUSY");
  WriteLinkDocument("Dial", "CONNTYPE 9\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(pool.port()) +
                                "\rPHONE 5551234\rSCRIPT \"Pool.MDM\"\r");
  ASSERT_TRUE(folder.WriteFile("Modems/Pool.MDM", "MDMRESET \"ATZ\\r\" MDMINIT \"AT&F\\r\" MDMDIAL \"ATD%s\\r\" MDMTONE T MDMHUP \"+++ATH0\\r\"\r"));
  auto* s = new TestSession;
  ASSERT_EQ(s->SetClientInfo(5802, 1252, 0, &DriveResponder, nullptr).code(), 0);
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument("Dial")).code(), 0);
  ASSERT_FALSE(s->ModemDocument().empty());
  s->redialCount = 2;
  s->redialDelay = 30;
  s->Connect(0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionRedialWait; }))
        << attempt << " " << s->GetState() << " " << (s->linkFailures.empty() ? 0 : s->linkFailures[0]);
    EXPECT_EQ(s->RedialsLeft(), 1 - attempt);
    EXPECT_TRUE(s->linkFailures.empty());
    // The pool serves one caller at a time: the next dial waits until it let this one go.
    ASSERT_TRUE(Until([&] { return !pool.LineBusy(); }));
    // The wait counts down in whole seconds and dials again at its end.
    (void)IdleSessions(kIdleConnect);
    EXPECT_EQ(s->progressCalls.back().state, kSessionRedialWait);
    EXPECT_EQ(s->progressCalls.back().progress, 24);
    EXPECT_EQ(s->progressCalls.back().seconds, 30);
    clock.AdvanceTicks(15 * 60);
    (void)IdleSessions(kIdleConnect);
    EXPECT_EQ(s->progressCalls.back().seconds, 15);
    clock.AdvanceTicks(15 * 60);
    (void)IdleSessions(kIdleConnect);
    EXPECT_EQ(s->GetState(), kSessionOpening);
  }
  ASSERT_TRUE(Pump([&] { return !s->linkFailures.empty(); }));
  EXPECT_EQ(s->linkFailures, std::vector<int32_t>{kQVPErrLineBusy});
  EXPECT_EQ(s->GetState(), kSessionOff);
}

TEST_F(SessionTest, LinkFailureFailsEveryWaitingRequest) {
  TestSession* s = LoggedIn();
  responder.answerRequests = false;
  auto* a = new TestObject(s);
  auto* forgotten = new TestObject(s);
  auto* c = new TestObject(s);
  bool forgottenGone = false;
  forgotten->destroyed = &forgottenGone;
  a->SendOpenRequest(1, 0, 0);
  forgotten->SendOpenRequest(2, 0, 0);
  c->SendOpenRequest(3, 0, 0);
  ASSERT_EQ(s->PendingCount(), 3);
  delete forgotten;  // its entry stays, with no one to call
  ASSERT_TRUE(forgottenGone);
  ASSERT_EQ(s->PendingAt(1)->target, nullptr);

  responder.Drop();
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLinkFailed; }));
  EXPECT_EQ(s->PendingCount(), 0);
  ASSERT_EQ(a->failures.size(), 1u);
  ASSERT_EQ(c->failures.size(), 1u);  // behind the forgotten entry, failed all the same
  EXPECT_EQ(a->failures[0].second, c->failures[0].second);
  EXPECT_NE(a->failures[0].second, 0);
  EXPECT_EQ(s->linkFailures.size(), 1u);
}

}  // namespace
}  // namespace vell::testing

namespace vell::testing {
namespace {

TEST_F(SessionTest, RefusedLoginsEndTheConnection) {
  struct Case {
    uint16_t serverResult;
    int32_t application;  // what OnLoggedIn answers
    const char* logged;
  };
  const Case cases[] = {{kSrvErrNoSuchUser, 0, "[1003]"}, {0, kSrvErrVersionMismatch, "[1001]"}};
  // (The first case's application accepts the refused login: it is still refused.)
  for (const Case& c : cases) {
    responder.loginResult = c.serverResult;
    auto* s = new TestSession;  // the session layer owns it
    s->loginAnswer = c.application;
    ASSERT_EQ(s->SetClientInfo(5802, 1252, 0, &DriveResponder, nullptr).code(), 0);
    ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
    s->Connect(0);
    ASSERT_TRUE(Pump([&] { return errors.Contains(c.logged); })) << c.logged;
    EXPECT_EQ(s->GetState(), kSessionOff);
    EXPECT_EQ(s->GetLink(), nullptr);
    // The application hears every login reply; a refused one never becomes a session,
    // whatever it answers.
    EXPECT_EQ(s->logins, 1);
    s->MarkForDeletion();
    // A fresh responder for the next case: the refused caller hung up.
    responder.Drop();
    ASSERT_TRUE(responder.Start());
    WriteLinkDocument("Server", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(responder.port()) + "\r");
  }
}

}  // namespace
}  // namespace vell::testing
