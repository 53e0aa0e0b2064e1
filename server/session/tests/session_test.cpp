// Session records, reply result mapping and the delays after failed logins.
#include <gtest/gtest.h>

#include "server/session/loginthrottle.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/store/userprofile.h"

namespace {

TEST(SessionTable, RefusesPortZeroAndThe2501stSession) {
  Session* s = nullptr;
  EXPECT_EQ(NewSession(0, &s), 1072);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(SessionTable.count, 0u);
  for (uint32_t i = 1; i <= kMaxSessions; ++i) ASSERT_EQ(NewSession(i, &s), 0) << i;
  EXPECT_EQ(NewSession(kMaxSessions + 1, &s), 1018);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(SessionTable.count, kMaxSessions);
  EXPECT_EQ(SessionTable.records[41]->number, 42u);
  ReleaseSessions();
  EXPECT_EQ(SessionTable.count, 0u);
}

TEST(SessionTable, ResetKeepsNumberAndKindOnly) {
  Session* s = nullptr;
  ASSERT_EQ(NewSession(7, &s), 0);
  s->pooled = false;
  s->state = kSessLoggedIn;
  s->challenge = "abc";
  s->loginTime = 99;
  ResetSession(s);
  EXPECT_EQ(s->number, 7u);
  EXPECT_FALSE(s->pooled);
  EXPECT_EQ(s->state, kSessIdle);
  EXPECT_TRUE(s->challenge.empty());
  EXPECT_EQ(s->loginTime, 0u);
  ReleaseSessions();
}

// A logout, a reset connection and a server stop each let go of the session's hold on the
// user's profile, so the last of them writes it back.
TEST(SessionTable, EveryEndReleasesTheUsersProfile) {
  UserProfileRef shared = NewUserProfileRef(true);
  shared.refCount = 4;  // three sessions and the test
  Session* s[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(NewSession(i + 1, &s[i]), 0);
    s[i]->state = kSessLoggedIn;
    s[i]->profile = &shared;
  }
  EXPECT_EQ(EndSession(s[0], false), 0);
  EXPECT_EQ(s[0]->profile, nullptr);
  EXPECT_EQ(shared.refCount, 3u);
  ResetSession(s[1]);
  EXPECT_EQ(shared.refCount, 2u);
  ReleaseSessions();
  EXPECT_EQ(shared.refCount, 1u);
}

TEST(ReplyResult, FileErrorsAndQuotaByClientVersion) {
  struct Case {
    int32_t result, version, expected;
    bool logged;
  } cases[] = {
      {0, 6000, 0, false},        {1003, 6000, 1003, false}, {4105, 6000, 1048, false},
      {4117, 6000, 1030, false},  {4119, 6000, 1070, false}, {4123, 6000, 1039, true},
      {-36, 6000, 1039, true},    {4200, 6000, 4200, false}, {1093, 5311, 1042, false},
      {1093, 5312, 1093, false},
  };
  for (const Case& c : cases) {
    bool logged = false;
    EXPECT_EQ(MapReplyResult(c.result, c.version, &logged), c.expected) << c.result << " " << c.version;
    EXPECT_EQ(logged, c.logged) << c.result;
  }
}

TEST(LoginThrottle, DelayDoublesToTheCapPerAddressAndSuccessForgets) {
  LoginThrottle t;
  const uint32_t a = 0x0100007F, b = 0x0200007F;
  uint32_t expected = LoginThrottle::kBase;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(t.Failed(a, 1000 + i), expected) << i;
    expected = expected * 2 < LoginThrottle::kCap ? expected * 2 : LoginThrottle::kCap;
  }
  EXPECT_EQ(t.Failed(b, 1100), LoginThrottle::kBase) << "another address starts afresh";
  t.Succeeded(a);
  EXPECT_EQ(t.Failed(a, 1200), LoginThrottle::kBase);
  EXPECT_EQ(t.Failures(b, 1100 + LoginThrottle::kForget), 0u) << "a quiet address is forgotten";
  EXPECT_EQ(t.Failed(b, 1100 + LoginThrottle::kForget), LoginThrottle::kBase);
  t.SetBase(0);
  EXPECT_EQ(t.Failed(0x0300007F, 5000), 1u) << "never without a delay";
  EXPECT_EQ(t.Failed(0x0300007F, 5001), 2u);
}

TEST(LoginThrottle, ManyAddressesStayBounded) {
  LoginThrottle t;
  for (uint32_t i = 0; i < LoginThrottle::kMaxAddresses + 100; ++i) (void)t.Failed(i, i);
  EXPECT_EQ(t.Failures(0, LoginThrottle::kMaxAddresses + 100), 0u) << "the oldest went first";
  EXPECT_EQ(t.Failures(LoginThrottle::kMaxAddresses + 99, LoginThrottle::kMaxAddresses + 100), 1u);
}

}  // namespace
