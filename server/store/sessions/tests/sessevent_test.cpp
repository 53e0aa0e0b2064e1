// Session events and event subscriptions.
#include "server/store/sessions/sessevent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klstartup.h"
#include "server/log/tests/srvlog_fixture.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/sessions/subscribe.h"

namespace {

// Gives each case an empty session table, a subscription table of 4 buckets and up to 8 sessions
// that live in the fixture.
class SessionEventTest : public vell::testing::SrvLogTest {
 protected:
  void SetUp() override {
    SrvLogTest::SetUp();
    SessionTableClear();
    ASSERT_EQ(ESInit(4), 0);
  }
  void TearDown() override {
    // Events still queued are taken and disposed of while the sessions and both tables still
    // exist.
    for (SessionRec& s : sessions_) Drain(&s);
    ESShutdown();
    SessionTableClear();
    SrvLogTest::TearDown();
  }
  // The number is also the index into sessions_, so it must be below 8 and differ between the
  // sessions of a case.
  SessionRec* Add(uint32_t number, int32_t state, uint32_t userId) {
    SessionRec& s = sessions_[number];
    s.number = number;
    s.state = state;
    s.userId = userId;
    EXPECT_EQ(SessionTableAdd(&s), 0);
    return &s;
  }
  // The kinds queued on a session, emptying its queue.
  static std::vector<uint32_t> Drain(SessionRec* s) {
    std::vector<uint32_t> kinds;
    // Taking an event hands it to the caller, who must dispose of it; a null ends the queue.
    while (SessionEvent* e = TakeSessionEvent(s)) {
      kinds.push_back(e->kind);
      DisposeSessionEvent(&e);
    }
    return kinds;
  }
  SessionRec sessions_[8];
};

TEST_F(SessionEventTest, QueuesInOrderWithThePayloadCopied) {
  SessionRec* s = Add(1, kSessLoggedIn, 5);
  uint8_t payload[kSessionEventPayload];
  std::memset(payload, 0xAB, sizeof payload);
  ASSERT_TRUE(PostSessionEvent(s, 4, payload));
  ASSERT_TRUE(PostSessionEvent(s, 5, nullptr));
  SessionEvent* first = TakeSessionEvent(s);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, 4u);
  EXPECT_EQ(first->payload[0], 0xAB);
  // The last byte is checked as well as the first, to show that the whole payload was copied.
  EXPECT_EQ(first->payload[kSessionEventPayload - 1], 0xAB);
  DisposeSessionEvent(&first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(Drain(s), std::vector<uint32_t>{5});
  EXPECT_FALSE(PostSessionEvent(nullptr, 4, nullptr));
}

// User id 0 stands for any user. The user id filters logged-in sessions only, so without
// loggedInOnly session 4 is reached even for user 5. A session in the logout warning state counts
// as logged in.
TEST_F(SessionEventTest, PostsToSessionsByUserAndLoginState) {
  SessionRec* a = Add(1, kSessLoggedIn, 5);    // the user's first session
  SessionRec* b = Add(2, kSessLogoutWarn, 5);  // and second
  SessionRec* c = Add(3, kSessLoggedIn, 6);    // another user
  SessionRec* d = Add(4, kSessConnected, 0);   // not logged in
  struct Case {
    uint32_t userId;
    bool loggedInOnly;
    std::vector<int> reached;  // session numbers
  } cases[] = {
      {5, true, {1, 2}},
      {5, false, {1, 2, 4}},
      {0, true, {1, 2, 3}},
      {0, false, {1, 2, 3, 4}},
  };
  for (const Case& k : cases) {
    PostEventToSessions(3, nullptr, k.userId, k.loggedInOnly);
    std::vector<int> reached;
    for (SessionRec* s : {a, b, c, d}) {
      // Counting by draining also empties the queues, so one row's events cannot be counted in the
      // next.
      const size_t n = Drain(s).size();
      EXPECT_LE(n, 1u);
      if (n == 1) reached.push_back(static_cast<int>(s->number));
    }
    EXPECT_EQ(reached, k.reached) << k.userId << " " << k.loggedInOnly;
  }
}

TEST_F(SessionEventTest, ActivityAndTimeLimit) {
  SessionRec* s = Add(1, kSessLogoutWarn, 5);
  SessionActivity act{0, 0, 1000};
  // The limit 1000 less the lead of 60 is 940: time 941 is past that point, 940 itself is not.
  EXPECT_TRUE(QuotaBelow(act, 941, 60));
  EXPECT_FALSE(QuotaBelow(act, 940, 60));
  // 950 lies past 940, so the state is kept although the activity is recorded; the next check is
  // set 15 later, at 965.
  TouchSession(s, &act, 950, 60);  // within the warning lead: the warning stays
  EXPECT_EQ(act.lastActivity, 950u);
  EXPECT_EQ(act.nextCheck, 965u);
  EXPECT_EQ(s->state, kSessLogoutWarn);
  act.timeLimit = 0xFFFFFFFFu;  // the limit was lifted
  // With the limit at the highest 32-bit value, 960 is far from the warning lead, so the touch
  // puts the session back to logged in.
  TouchSession(s, &act, 960, 60);
  EXPECT_EQ(s->state, kSessLoggedIn);
  act.timeLimit = 10;  // a limit below the lead lies before any time
  // 10 - 60 would wrap round to a huge number in unsigned arithmetic, and time 1 would then seem
  // well within the limit. The expected answer is true.
  EXPECT_TRUE(QuotaBelow(act, 1, 60));
}

// ---- Subscriptions ----

std::string Key(size_t n, char fill = 'k') { return std::string(n, fill); }

TEST_F(SessionEventTest, SubscriptionsMatchClassSessionAndWholeKey) {
  SessionRec* a = Add(1, kSessLoggedIn, 5);
  SessionRec* b = Add(2, kSessLoggedIn, 6);
  const std::string k = Key(40);
  EXPECT_EQ(ESRegister(a, 9, k.data(), 40), 0);
  EXPECT_EQ(ESRegister(a, 9, k.data(), 40), 0);  // the same again: still one
  EXPECT_EQ(ESCount(), 1u);
  // The refused key adds nothing: the count of 4 below is this first subscription and the three
  // made for b.
  EXPECT_EQ(ESRegister(a, 9, Key(41).data(), 41), kSrvErrInternal);
  EXPECT_EQ(ESRegister(b, 9, k.data(), 40), 0);
  EXPECT_EQ(ESRegister(b, 9, k.data(), 39), 0);  // a prefix is another key
  EXPECT_EQ(ESRegister(b, 8, k.data(), 40), 0);
  EXPECT_EQ(ESCount(), 4u);

  EXPECT_EQ(ESFindSubscriber(9, k.data(), 40), a);  // the first registered
  EXPECT_EQ(ESFindSubscriber(9, k.data(), 41), nullptr);

  ESNotify(9, k.data(), 40);
  std::vector<uint32_t> kinds;
  for (SessionRec* s : {a, b}) {
    SessionEvent* e = TakeSessionEvent(s);
    ASSERT_NE(e, nullptr);
    // Reads the payload in the order it was written: class, key length, then the key, which at 40
    // bytes fills its slot.
    KLByteReader r(e->payload, sizeof e->payload, KLByteOrder::kLittle);
    EXPECT_EQ(e->kind, 17u);
    EXPECT_EQ(r.U32(), 9u);
    EXPECT_EQ(r.U32(), 40u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.View(40)), 40), k);
    EXPECT_EQ(TakeSessionEvent(s), nullptr);  // the prefix and the other class stay quiet
    DisposeSessionEvent(&e);
  }

  // Takes the 40-byte key under class 9 from both a and b. The two left, the 39-byte key and class
  // 8, belong to b, so ending b empties the table.
  ESCancel(nullptr, 9, k.data(), 40);  // any session
  EXPECT_EQ(ESCount(), 2u);
  EXPECT_EQ(ESFindSubscriber(9, k.data(), 40), nullptr);
  ESCancelSession(b);
  EXPECT_EQ(ESCount(), 0u);
}

TEST_F(SessionEventTest, EndingASessionLeavesOthersAndTracesAtHighDebugLevels) {
  SessionRec* a = Add(1, kSessLoggedIn, 5);
  SessionRec* b = Add(2, kSessLoggedIn, 6);
  // The register and cancel lines looked for below are traced at this level; the case sets it to 2
  // at its end.
  KLSetDebugLevel(6);
  // Twelve keys in 4 buckets must share lists, and a's and b's subscriptions alternate, so
  // cancelling a has to unlink entries from among those of b.
  for (int i = 0; i < 12; ++i) {  // keys spread over every bucket
    const std::string k = Key(4, static_cast<char>('a' + i));
    ASSERT_EQ(ESRegister(a, 1, k.data(), 4), 0);
    ASSERT_EQ(ESRegister(b, 1, k.data(), 4), 0);
  }
  // The trace shows the key in hex: 61616161 is "aaaa", the first key.
  EXPECT_NE(env_.console().Text().find("es: register Sess 1 (61616161)\n"), std::string::npos);
  ESCancelSession(a);
  EXPECT_EQ(ESCount(), 12u);
  for (int i = 0; i < 12; ++i) {
    const std::string k = Key(4, static_cast<char>('a' + i));
    EXPECT_EQ(ESFindSubscriber(1, k.data(), 4), b);
  }
  EXPECT_NE(env_.console().Text().find("es: cancel Sess 1 (62626262)\n"), std::string::npos);
  ESCancel(a, 1, "zzzz", 4);
  EXPECT_NE(env_.console().Text().find("esCancel: not found\n"), std::string::npos);
  KLSetDebugLevel(2);
}

TEST_F(SessionEventTest, UserSessionFoundThroughItsSubscription) {
  SessionRec* s = Add(1, kSessConnected, 77);
  // User id 77 as four little-endian bytes, the form in which user sessions are keyed.
  uint8_t key[4] = {77, 0, 0, 0};
  ASSERT_EQ(ESRegister(s, kESClassUser, key, 4), 0);
  EXPECT_EQ(WaitUserSession(77), nullptr);  // not logged in, and no waiting outside a task
  s->state = kSessLoggedIn;
  EXPECT_EQ(WaitUserSession(77), nullptr);  // no user record yet
  // A nonzero value here is what makes the user record count as present; being logged in was not
  // enough.
  s->user[2] = 1;
  EXPECT_EQ(WaitUserSession(77), s);
  EXPECT_EQ(WaitUserSession(78), nullptr);
}

}  // namespace
