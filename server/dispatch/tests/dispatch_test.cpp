// The dispatcher's choices by state and code, and the login request's reading of its
// record: versions, names cut and cleaned, client kinds, and what a login changes.
#include "server/dispatch/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klsys.h"
#include "server/dispatch/dispatchreset.h"
#include "server/dispatch/itemrequests.h"
#include "server/dispatch/login.h"
#include "server/dispatch/requesttable.h"
#include "server/dispatch/tests/stats_capture.h"
#include "server/service/login.h"
#include "server/session/loginthrottle.h"
#include "server/session/session.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/store/format/srverrors.h"
#include "testing/manual_clock.h"

namespace {

std::vector<std::string>& LookedUp() {
  static std::vector<std::string> ids;
  return ids;
}

KLErr Find(const unsigned char* id, LoginAccount* out) {
  LookedUp().emplace_back(reinterpret_cast<const char*>(id + 1), id[0]);
  if (LookedUp().back() != "ann") return 1003;
  *out = LoginAccount{};
  out->user.SetU8(CR::kNameType, 1);
  UserPrivileges own = out->profile.privileges();
  own.setAllow(0x0001);
  out->profile.setPrivileges(own);
  std::memcpy(out->password, "\x02pw", 3);
  return 0;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LookedUp().clear();
    LoginAccountHooks hooks{&Find, nullptr};
    SetLoginAccountHooks(&hooks);
    session.state = kSessConnHold;
    ServerLoginThrottle().Clear();
    ASSERT_EQ(InstallRequestTable(), 0);
  }
  void TearDown() override {
    SetLoginAccountHooks(nullptr);
    SetSessionSender(nullptr);
    ResetDispatchState();
    ServerLoginThrottle().Clear();
  }
  std::vector<uint8_t> Login(const std::string& id, const std::string& pw, int16_t protocol = 13,
                             int16_t version = 6000, uint16_t flags = 0) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[0] = static_cast<uint8_t>(id.size());
    std::memcpy(r.data() + 1, id.data(), id.size() < 15 ? id.size() : 15);
    r[16] = static_cast<uint8_t>(pw.size());
    std::memcpy(r.data() + 17, pw.data(), pw.size() < 13 ? pw.size() : 13);
    (void)QVPSet16(r.data(), QVPLoginRequest::kProtocol, static_cast<uint16_t>(protocol));
    (void)QVPSet16(r.data(), QVPLoginRequest::kClientVersion, static_cast<uint16_t>(version));
    (void)QVPSet16(r.data(), QVPLoginRequest::kClientFlags, flags);
    return r;
  }
  int32_t Send(int32_t code, std::vector<uint8_t> record) {
    record.resize(kQVPRecordSize);
    return DispatchRequest(&session, code, record.data());
  }
  Session session;
};

TEST_F(DispatchTest, ProtocolVersionsAndNames) {
  for (int16_t protocol : {9, 14}) {
    EXPECT_EQ(Send(kQVPLogin, Login("ann", "pw", protocol)), 0);
    EXPECT_EQ(session.state, kSessConnHold) << protocol;
  }
  EXPECT_TRUE(LookedUp().empty()) << "a version mismatch looks nobody up";
  std::string withNul("a\0n", 3);
  EXPECT_EQ(Send(kQVPLogin, Login(withNul, "pw")), 0);
  Session second;  // from another address: it need not wait for the first one's delay
  second.state = kSessConnHold;
  second.peerAddress = 0x0800000A;
  std::vector<uint8_t> longName = Login("twentycharacters-id!", "pw");
  EXPECT_EQ(DispatchRequest(&second, kQVPLogin, longName.data()), 0);
  ASSERT_EQ(LookedUp().size(), 2u);
  EXPECT_EQ(LookedUp()[0], "a?n");
  EXPECT_EQ(LookedUp()[1], "twentycharacter");
  EXPECT_TRUE(session.replyHeld) << "a failed login's answer waits";
  EXPECT_EQ(QVPRec16(session.heldReply, 0), 1003);

  Session fresh;
  fresh.state = kSessConnHold;
  fresh.peerAddress = 0x0900000A;  // not the address that just failed
  std::vector<uint8_t> r = Login("ann", "pw", 10);
  EXPECT_EQ(DispatchRequest(&fresh, kQVPLogin, r.data()), 0);
  EXPECT_EQ(fresh.state, kSessLoggedIn) << "protocol 10 still logs in";
  EXPECT_EQ(fresh.nextObjectNumber, 10u);
  EXPECT_NE(fresh.loginTime, 0u);
}

TEST_F(DispatchTest, OldClientsFlagsAndKinds) {
  struct Case {
    int16_t version;
    uint16_t flags;
    uint16_t flagsWord;  // bit 7 kept for later login records
    uint32_t kind;
  } cases[] = {
      {1660, 0x0040, 0x0080, 1},
      {1657, 0x0040, 0x0000, 1},
      {6000, 0x0020, 0x0000, 3},
      {6000, 0x0025, 0x0000, 5},
      {1658, 0, 0x0080, 6},  // bit 6 set for 1658 exactly: a gateway client (last: it is refused)
  };
  for (const Case& c : cases) {
    Session s;
    s.state = kSessConnHold;
    std::vector<uint8_t> r = Login("ann", "pw", 13, c.version, c.flags);
    (void)DispatchRequest(&s, kQVPLogin, r.data());
    EXPECT_EQ(s.flagsWord & 0x00FF, c.flagsWord) << c.version;
    EXPECT_EQ(s.clientKind, c.kind) << c.version << " " << c.flags;
    EXPECT_EQ(s.gatewayClient, c.kind == 6 ? 1u : 0u) << c.version;
    if (c.kind == 6) {
      // A gateway client logs in only as a gateway's mailbox (or as client kind 8): ann is a person.
      EXPECT_TRUE(s.replyHeld);
      EXPECT_EQ(QVPRec16(s.heldReply, 0), 1030);
    } else {
      EXPECT_EQ(s.flagsWord >> 11, c.kind) << c.version;
    }
  }
}

int32_t gHandled = 0;
KLErr Handler(Session*, uint8_t*, int32_t code) {
  gHandled = code;
  return 0;
}

TEST_F(DispatchTest, RequestsByStateAndTheHandlerTable) {
  EXPECT_EQ(Send(kQVPServerControl, {}), 0);
  EXPECT_EQ(session.state, kSessConnHold) << "before login other requests are dropped";
  EXPECT_FALSE(session.dropRequested);
  session.state = kSessLoggedIn;
  ProvideRequestHandler(kQVPServerControl, &Handler);
  EXPECT_EQ(Send(kQVPServerControl, {}), 0);
  EXPECT_EQ(gHandled, kQVPServerControl);
  EXPECT_EQ(Send(kQVPLogin, Login("ann", "pw")), 0);
  EXPECT_EQ(session.state, kSessLoggedIn) << "a second login changes nothing";
  EXPECT_EQ(Send(kQVPLogout, {}), 0);
  EXPECT_TRUE(session.dropRequested);
  EXPECT_EQ(session.state, kSessIdle);
}

KLErr FailedLink(Session*, uint8_t*, int32_t) { return kSrvErrLinkFailed; }

// A request that finds the link failed ends a logged-in session as a logout does: with their
// switches on, a CommLinkFail line with the session's number and a Logout line; off, neither.
class FailedLinkTest : public DispatchTest {
 protected:
  vell::testing::StoreEnv env_;  // a drive for the statistics folder
};

TEST_F(FailedLinkTest, ARequestEndedByAFailedLinkEndsTheSessionAsALogout) {
  ProvideRequestHandler(kQVPServerControl, &FailedLink);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    vell::testing::StatsCapture stats(on ? std::initializer_list<int>{39, 1002} : std::initializer_list<int>{});
    session = Session{};
    session.number = 7;
    session.state = kSessLoggedIn;
    std::vector<uint8_t> record(kQVPRecordSize, 0);
    HoldRequest(&session, kQVPServerControl, record.data(), KLTickCount() - 1);
    EXPECT_TRUE(ServeHeld(&session));
    EXPECT_TRUE(session.dropRequested);
    EXPECT_EQ(session.state, kSessIdle);
    if (!on) {
      EXPECT_THAT(stats.lines, ::testing::IsEmpty());
      continue;
    }
    ASSERT_EQ(stats.lines.size(), 2u) << ::testing::PrintToString(stats.lines);
    EXPECT_EQ(stats.lines[0].substr(0, 16), "39:CommLinkFail ") << stats.lines[0];
    EXPECT_EQ(stats.lines[0].substr(stats.lines[0].size() - 2), " 7") << stats.lines[0];
    EXPECT_EQ(stats.lines[1].substr(0, 12), "1002:Logout ") << stats.lines[1];
  }
}

// The table answers each request once: a handler provided twice, or for a request the table
// answers itself, stops the start with both places named.
TEST_F(DispatchTest, AHandlerProvidedTwiceStopsTheStartNamingBothPlaces) {
  ResetDispatchState();
  const int first = __LINE__ + 1;
  ProvideRequestHandler(kQVPServerControl, &Handler);
  const int second = __LINE__ + 1;
  ProvideRequestHandler(kQVPServerControl, &Handler);
  std::string why;
  EXPECT_EQ(InstallRequestTable(false, &why), kSrvErrSetupIncomplete);
  EXPECT_THAT(why, ::testing::HasSubstr("request 53: provided twice"));
  EXPECT_THAT(why, ::testing::HasSubstr("dispatch_test.cpp:" + std::to_string(first)));
  EXPECT_THAT(why, ::testing::HasSubstr("dispatch_test.cpp:" + std::to_string(second)));

  ResetDispatchState();
  const int own = __LINE__ + 1;
  ProvideRequestHandler(kQVPDeleteFieldData, &Handler);
  EXPECT_EQ(InstallRequestTable(false, &why), kSrvErrSetupIncomplete);
  EXPECT_THAT(why, ::testing::HasSubstr("request 11: provided at"));
  EXPECT_THAT(why, ::testing::HasSubstr("dispatch_test.cpp:" + std::to_string(own)));
  EXPECT_THAT(why, ::testing::HasSubstr("server/dispatch/requesttable.cpp"));

  // Without the administration, a complete table names the file that did not provide.
  ResetDispatchState();
  EXPECT_EQ(InstallRequestTable(true, &why), kSrvErrSetupIncomplete);
  EXPECT_THAT(why, ::testing::HasSubstr("no handler provided by server/admin/"));
}

// Every request the catalogue gives a request layout is a row of the table, or takes the
// table's answer for a code without one (1011 after the login), and no row is there twice.
TEST_F(DispatchTest, EveryCatalogueRequestHasOneRowOrTheRefusal) {
  std::set<std::pair<QVPEventCode, RequestState>> seen;
  for (const RequestEntry& e : RequestTable()) {
    EXPECT_TRUE(seen.insert({e.code, e.state}).second) << "request " << e.code << " twice";
    EXPECT_NE(e.handler == nullptr, e.provider == nullptr) << "request " << e.code;
    // A record of fixed length is as long as the catalogue sends the request.
    if (e.record != nullptr && e.record->size != 0) {
      EXPECT_EQ(e.record->size, QVPRequestSize(e.code)) << "request " << e.code << " " << e.record->name;
    }
  }
  session.state = kSessLoggedIn;
  for (QVPEventCode code = 1; code <= kQVPLastCode; ++code) {
    if (QVPRequestSize(code) == 0 || FindRequest(code, RequestState::kLoggedIn) != nullptr) continue;
    // No row: refused with 1011, and the session goes on.
    EXPECT_EQ(Send(code, {}), 0) << code;
    EXPECT_EQ(session.state, kSessLoggedIn) << code;
  }
  // Request 11 is one row: the item requests' DoObjDelete.
  const RequestEntry* del = FindRequest(kQVPDeleteFieldData, RequestState::kLoggedIn);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->handler, &HandleItemRequest);
}

// When each session's reply went out (ticks), by session.
std::map<const Session*, std::vector<std::pair<uint32_t, uint16_t>>>& Answers() {
  static std::map<const Session*, std::vector<std::pair<uint32_t, uint16_t>>> answers;
  return answers;
}
KLErr NoteAnswer(Session* s, int32_t code, uint8_t* block, int32_t) {
  if (code == kQVPLogin) Answers()[s].emplace_back(KLTickCount(), QVPRec16(block, 0));
  return 0;
}

// Fifty wrong passwords for one user sent side by side from one address, and the right one
// from the same address among them: they are decided one at a time, each once the answer
// before it is out, so together they take as long as one after another; the success forgets
// the user's failures, not the address's.
TEST_F(DispatchTest, WrongPasswordsSentSideBySideTakeTheirTurns) {
  vell::testing::ScopedManualClock clock;
  Answers().clear();
  SetSessionSender(&NoteAnswer);
  constexpr uint32_t kAddress = 0x0500000A;
  constexpr int kWrong = 50, kRightAfter = 20;  // the right password comes after 20 answers
  std::vector<std::unique_ptr<Session>> sessions;
  auto connect = [&](const std::string& password) {
    // The latest connection is served first in a round: it does not queue behind the others
    // by the order the test happens to serve them in.
    sessions.insert(sessions.begin(), std::make_unique<Session>());
    Session& s = *sessions.front();
    s.state = kSessConnHold;
    s.peerAddress = kAddress;
    std::vector<uint8_t> r = Login("ann", password);
    EXPECT_EQ(DispatchRequest(&s, kQVPLogin, r.data()), 0);
  };
  for (int i = 0; i < kWrong; ++i) connect("guess" + std::to_string(i));
  const uint32_t start = KLTickCount();
  int waiting = 0;
  for (const auto& s : sessions) waiting += s->requestHeld ? 1 : 0;
  EXPECT_EQ(waiting, kWrong - 1) << "one attempt is decided, the rest wait";

  // Let time pass from one held moment to the next, as the session tasks would see it.
  std::vector<uint32_t> answeredAt;
  bool rightSent = false;
  for (int rounds = 0; rounds < 10000; ++rounds) {
    bool any = false;
    uint32_t next = 0;
    for (const auto& s : sessions) {
      if (!s->replyHeld && !s->requestHeld) continue;
      const uint32_t due = s->heldUntil;
      if (!any || static_cast<int32_t>(due - next) < 0) next = due;
      any = true;
    }
    if (!any) break;
    if (static_cast<int32_t>(next - KLTickCount()) > 0) clock.AdvanceTicks(next - KLTickCount());
    for (const auto& s : sessions) (void)ServeHeld(s.get());
    if (!rightSent && Answers().size() >= static_cast<size_t>(kRightAfter)) {
      rightSent = true;
      connect("pw");
    }
  }
  ASSERT_EQ(Answers().size(), static_cast<size_t>(kWrong + 1));
  std::vector<std::pair<uint32_t, uint16_t>> all;
  for (const auto& [s, list] : Answers()) {
    ASSERT_EQ(list.size(), 1u);
    all.push_back(list[0]);
  }
  // By time; at one tick the failure whose delay ran out before the success that waited for it.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  // Failures before the success double from a second to the minute's cap; the success is
  // answered when the last failure's delay is out, and the failures after it still cost the
  // address's full delay.
  uint32_t expectedDelay = LoginThrottle::kBase, previous = start, failures = 0;
  for (const auto& [at, result] : all) {
    if (result == 0) {
      EXPECT_EQ(at, previous) << "the right password waits for the last answer and no longer";
      EXPECT_GE(failures, static_cast<uint32_t>(kRightAfter));
      EXPECT_LT(failures, static_cast<uint32_t>(kWrong)) << "it came in between";
      continue;
    }
    EXPECT_EQ(result, 1003);
    EXPECT_EQ(at - previous, expectedDelay) << "failure " << failures;
    previous = at;
    ++failures;
    expectedDelay = std::min(expectedDelay * 2, LoginThrottle::kCap);
  }
  EXPECT_EQ(failures, static_cast<uint32_t>(kWrong));
  EXPECT_GT(previous - start, 40u * 60 * 60) << "as long as fifty guesses one after another";
  EXPECT_GT(ServerLoginThrottle().AddressFailures(AttemptKind::kLogin, kAddress, KLTickCount()),
            static_cast<uint32_t>(kRightAfter)) << "the success kept the address's count";
}

int32_t gSentLength = -1;
std::vector<uint8_t> gSent;
KLErr NoteReply(Session*, int32_t code, uint8_t* block, int32_t length) {
  if (code == 50) gSentLength = length, gSent.assign(block, block + length);
  return 0;
}
KLErr Registered(const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*,
                   const unsigned char*) {
  return 0;
}

// Reply 50 is the catalogue's 31 bytes, refused or not: the result, the user id in 16 bytes
// and the password in 13.
TEST_F(DispatchTest, ASelfRegistrationIsAnsweredInThirtyOneBytes) {
  SetSessionSender(&NoteReply);
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  std::memcpy(r.data(), "\x06newbie", 7);
  std::memcpy(r.data() + 16, "\x0Ctwelve-chars", 13);
  EXPECT_EQ(Send(50, r), 0);
  EXPECT_EQ(gSentLength, 31) << "refused: registration is off";
  EXPECT_EQ(QVPRec16(gSent.data(), 0), 1030);
  LoginAccountHooks hooks{&Find, nullptr, &Registered};
  SetLoginAccountHooks(&hooks);
  const bool was = ServerLoginSettings().selfRegistration;
  ServerLoginSettings().selfRegistration = true;
  EXPECT_EQ(Send(50, r), 0);
  ServerLoginSettings().selfRegistration = was;
  ASSERT_EQ(gSentLength, 31);
  EXPECT_EQ(QVPRec16(gSent.data(), 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&gSent[2]), 7), "\x06newbie");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&gSent[18]), 13), "\x0Ctwelve-chars");
}

}  // namespace
