// Session records, reply result mapping and the delays after failed logins.
#include <gtest/gtest.h>

#include <string>

#include "server/session/loginthrottle.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "protocol/qvp_records.h"
#include "testing/console_capture.h"
#include "runtime/kldate.h"
#include "server/store/format/profformat.h"
#include "server/store/profiles/userprofile.h"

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
  s->selfRegistration = true;
  s->loginTime = 99;
  ResetSession(s);
  EXPECT_EQ(s->number, 7u);
  EXPECT_FALSE(s->pooled);
  EXPECT_EQ(s->state, kSessIdle);
  EXPECT_FALSE(s->selfRegistration);
  EXPECT_EQ(s->loginTime, 0u);
  ReleaseSessions();
}

// A logout, a reset connection and a server stop each let go of the session's hold on the
// user's profile, so the last of them writes it back. A reset that finds the profile still
// held, or memory still billed, says so: the path that ended the session left them behind.
TEST(SessionTable, EveryEndReleasesTheUsersProfile) {
  vell::testing::ConsoleCapture console;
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
  ResetSession(s[0]);
  EXPECT_FALSE(console.Contains("Session UP not null")) << "the logout let go of it";
  s[1]->memUsed = 300;
  ResetSession(s[1]);
  EXPECT_EQ(shared.refCount, 2u);
  EXPECT_TRUE(console.Contains("Session UP not null"));
  EXPECT_TRUE(console.Contains("Memory used 300"));
  ReleaseSessions();
  EXPECT_EQ(shared.refCount, 1u);
}

// The logout's reply 5 (after the result: the session's seconds, then two totals): a user's
// total connect time and the seconds left of the day's allowance, 1 when it is used up and 0
// when it is unlimited; a registration's seconds and 1.
TEST(SessionTable, TheLogoutReplyCarriesTheTimeLeftOfTheDay) {
  static std::vector<uint8_t> sent;
  SetSessionSender([](Session*, int32_t code, uint8_t* block, int32_t) {
    if (code == 5) sent.assign(block, block + 14);
    return KLErr(0);
  });
  struct Case {
    uint32_t allowance, usedBefore;
    bool registration;
    uint32_t secondTotal;  // with the session's 100 seconds counted
  } cases[] = {
      {3600, 1000, false, 2500}, {3600, 3550, false, 1}, {0, 1000, false, 0},
      {86400, 1000, false, 0},   {3600, 1000, true, 1},
  };
  for (const Case& c : cases) {
    UserProfileRef shared = NewUserProfileRef(true);
    shared.refCount = 2;
    shared.profile.SetU32(UserProfile::kUsedToday, c.usedBefore);
    Session* s = nullptr;
    ASSERT_EQ(NewSession(1, &s), 0);
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    s->state = kSessLoggedIn;
    s->loginTime = now - 100;
    s->totalConnect = 5000;
    s->selfRegistration = c.registration;
    s->profile = &shared;
    UserPrivileges privileges;
    privileges.setDailyTime(c.allowance);
    std::memcpy(s->effectivePrivileges, privileges.bytes(), kPrivRecordSize);
    sent.clear();
    EXPECT_EQ(EndSession(s, true), 0);
    ASSERT_EQ(sent.size(), 14u);
    const uint32_t seconds = QVPRec32(sent.data(), 2);
    EXPECT_GE(seconds, 100u);
    EXPECT_LE(seconds, 101u);  // the clock may pass a second meanwhile
    EXPECT_EQ(QVPRec32(sent.data(), 6), c.registration ? seconds : 5000 + seconds) << c.allowance;
    const uint32_t left = QVPRec32(sent.data(), 10);
    if (c.secondTotal > 1) EXPECT_NEAR(left, c.secondTotal, 1) << c.allowance << " " << c.usedBefore;
    else EXPECT_EQ(left, c.secondTotal) << c.allowance << " " << c.usedBefore;
    ReleaseSessions();
  }
  ResetSessionSender();
}

TEST(ReplyResult, FileErrorsAndQuotaByClientVersion) {
  struct Case {
    int32_t result, version, expected;
    bool logged;
  } cases[] = {
      {0, 6000, 0, false},        {1003, 6000, 1003, false}, {4105, 6000, 1048, false},
      {4117, 6000, 1030, false},  {4119, 6000, 1070, false}, {4123, 6000, 1039, true},
      {-36, 6000, 1039, true},    {4200, 6000, 4200, false}, {1093, 5311, 1042, false},
      {1093, 5312, 1093, false},  {4130, 6000, 1042, true},  {4102, 6000, 1039, true},
  };
  for (const Case& c : cases) {
    bool logged = false;
    EXPECT_EQ(MapReplyResult(c.result, c.version, &logged), c.expected) << c.result << " " << c.version;
    EXPECT_EQ(logged, c.logged) << c.result;
  }
}

ThrottledAttempt Attempt(uint32_t address, const std::string& user, AttemptKind kind = AttemptKind::kLogin) {
  ThrottledAttempt a;
  a.kind = kind;
  a.address = address;
  a.user = user;
  return a;
}

// One failure after another, each begun when the last answer went out: the delay doubles to
// the cap by address, while a user id costs one base delay from any address; a success
// forgets the user id's count, not the address's.
TEST(LoginThrottle, DelaysDoublePerAddressAndSuccessForgetsOnlyTheUser) {
  LoginThrottle t;
  const uint32_t a = 0x0100007F, b = 0x0200007F;
  uint32_t now = 1000, expected = LoginThrottle::kBase, retry = 0;
  for (int i = 0; i < 12; ++i) {
    ThrottledAttempt x = Attempt(a, i % 2 ? "ann" : "ANN");
    ASSERT_TRUE(t.Begin(&x, now, &retry)) << i;
    const uint32_t answer = t.Failed(x, now);
    EXPECT_EQ(answer - now, expected) << i;
    now = answer;
    expected = expected * 2 < LoginThrottle::kCap ? expected * 2 : LoginThrottle::kCap;
  }
  EXPECT_EQ(t.UserFailures(AttemptKind::kLogin, "Ann", now), 12u) << "user ids match without regard to case";
  EXPECT_EQ(t.AddressFailures(AttemptKind::kTerminal, a, now), 0u) << "each kind counts apart";

  // Another address guessing the same user id pays its own failures, not a's; a success of
  // that user from b forgets the user's count and b's for that user, but neither address's.
  ThrottledAttempt y = Attempt(b, "ann");
  ASSERT_TRUE(t.Begin(&y, now, &retry));
  EXPECT_EQ(t.Failed(y, now) - now, LoginThrottle::kBase);
  EXPECT_EQ(t.PairFailures(AttemptKind::kLogin, b, "ANN", now), 1u);
  now += LoginThrottle::kBase;
  ThrottledAttempt good = Attempt(b, "ann");
  ASSERT_TRUE(t.Begin(&good, now, &retry));
  t.Succeeded(good, now);
  EXPECT_EQ(t.UserFailures(AttemptKind::kLogin, "ann", now), 0u);
  EXPECT_EQ(t.PairFailures(AttemptKind::kLogin, b, "ann", now), 0u);
  EXPECT_EQ(t.AddressFailures(AttemptKind::kLogin, b, now), 1u);
  ThrottledAttempt again = Attempt(a, "bob");
  ASSERT_TRUE(t.Begin(&again, now, &retry)) << "a success frees the turn";
  EXPECT_EQ(t.Failed(again, now) - now, LoginThrottle::kCap) << "the address still counts its failures";

  // Quiet for a quarter of an hour: forgotten.
  now += LoginThrottle::kForget + LoginThrottle::kCap;
  EXPECT_EQ(t.AddressFailures(AttemptKind::kLogin, a, now), 0u);
  ThrottledAttempt fresh = Attempt(a, "bob");
  ASSERT_TRUE(t.Begin(&fresh, now, &retry));
  EXPECT_EQ(t.Failed(fresh, now) - now, LoginThrottle::kBase);
  t.SetBase(0);
  ThrottledAttempt quick = Attempt(0x0300007F, "");
  ASSERT_TRUE(t.Begin(&quick, 5000, &retry));
  EXPECT_EQ(t.Failed(quick, 5000), 5001u) << "never without a delay";
}

// Attempts side by side: while one is decided or its answer held, the next of the same
// address or user id waits, and one begun but never finished frees its turn after the delay a
// failure would have cost.
TEST(LoginThrottle, AttemptsSideBySideWaitTheirTurn) {
  LoginThrottle t;
  uint32_t retry = 0;
  ThrottledAttempt first = Attempt(7, "ann"), sameAddress = Attempt(7, "bob"), sameUser = Attempt(8, "ANN"),
                   other = Attempt(9, "cid");
  ASSERT_TRUE(t.Begin(&first, 100, &retry));
  EXPECT_FALSE(t.Begin(&sameAddress, 100, &retry));
  EXPECT_EQ(retry, 100 + LoginThrottle::kBase);
  EXPECT_FALSE(t.Begin(&sameUser, 100, &retry));
  EXPECT_TRUE(t.Begin(&other, 100, &retry)) << "nothing shared";
  const uint32_t answer = t.Failed(first, 110);
  EXPECT_EQ(answer, 110 + LoginThrottle::kBase);
  EXPECT_FALSE(t.Begin(&sameAddress, answer - 1, &retry));
  EXPECT_EQ(retry, answer);
  ASSERT_TRUE(t.Begin(&sameAddress, answer, &retry));
  EXPECT_TRUE(t.Begin(&sameUser, answer, &retry)) << "the user's answer is out";
  // Never finished: the turn comes free after the delay of one more failure.
  ThrottledAttempt third = Attempt(7, "dan");
  EXPECT_FALSE(t.Begin(&third, answer + 2 * LoginThrottle::kBase - 1, &retry));
  EXPECT_TRUE(t.Begin(&third, answer + 2 * LoginThrottle::kBase, &retry));
}

// A flood of guesses at one user id from many addresses: the user id is decided once per base
// delay at most, and an attempt from an address that never failed for it (the owner's) takes
// the next turn, ahead of the guesses; at a flooding address an attempt for another user id
// (the administrator's) goes before that address's next guess.
TEST(LoginThrottle, AFloodNeitherSpeedsGuessesNorHoldsTheOwnerBack) {
  LoginThrottle t;
  uint32_t retry = 0, now = 1000, decided = 0;
  constexpr uint32_t kFlood = 16;
  // Every flooding address asks on every tick for twenty base delays: by then each has failed
  // for the user id (an address that has not yet is as good as the owner's).
  for (const uint32_t end = now + 20 * LoginThrottle::kBase; now < end; ++now) {
    for (uint32_t a = 1; a <= kFlood; ++a) {
      ThrottledAttempt guess = Attempt(a, "victim");
      if (!t.Begin(&guess, now, &retry)) continue;
      ++decided;
      (void)t.Failed(guess, now);
    }
  }
  EXPECT_LE(decided, 21u) << "one guess per base delay across all addresses";
  EXPECT_GE(decided, kFlood);
  for (uint32_t a = 1; a <= kFlood; ++a) ASSERT_GT(t.PairFailures(AttemptKind::kLogin, a, "victim", now), 0u) << a;

  // The owner asks from an address of its own while the guesses go on: in at the next turn.
  ThrottledAttempt owner = Attempt(100, "Victim");
  uint32_t ownerIn = 0;
  for (const uint32_t start = now; now < start + 3 * LoginThrottle::kBase && ownerIn == 0; ++now) {
    for (uint32_t a = 1; a <= kFlood; ++a) {
      ThrottledAttempt guess = Attempt(a, "victim");
      if (t.Begin(&guess, now, &retry)) (void)t.Failed(guess, now);
    }
    if (t.Begin(&owner, now, &retry)) {
      ownerIn = now - start;
      t.Succeeded(owner, now);
    }
  }
  ASSERT_NE(ownerIn, 0u);
  EXPECT_LE(ownerIn, LoginThrottle::kBase + 1);

  // At flooding address 1 the administrator's attempt is no guess: it is decided at once,
  // while the address's next guess still waits for its penalty, which stays.
  ThrottledAttempt guess = Attempt(1, "victim"), admin = Attempt(1, "admin");
  ASSERT_TRUE(t.Begin(&admin, now, &retry));
  t.Succeeded(admin, now);
  EXPECT_GT(t.AddressFailures(AttemptKind::kLogin, 1, now), 0u) << "the address's penalty stays";
  EXPECT_FALSE(t.Begin(&guess, now, &retry));
}

// An address that tries user id after user id (each a first attempt for its user id) pays in
// its lane for such attempts as it would for guesses: each decision waits twice as long as
// the one before.
TEST(LoginThrottle, TryingUserAfterUserPaysTheAddressPenalty) {
  LoginThrottle t;
  uint32_t retry = 0, now = 1000, last = 0;
  for (uint32_t i = 0; i < 6; ++i) {
    ThrottledAttempt x = Attempt(50, "user" + std::to_string(i));
    while (!t.Begin(&x, now, &retry)) now = retry;
    EXPECT_TRUE(x.clean);
    if (i > 0) {
      EXPECT_GE(now - last, LoginThrottle::kBase << (i - 1)) << i;
    }
    last = now;
    (void)t.Failed(x, now);
  }
}

TEST(LoginThrottle, ManyAddressesAndUsersStayBounded) {
  LoginThrottle t;
  uint32_t retry = 0;
  const uint32_t n = LoginThrottle::kMaxEntries + 100;
  for (uint32_t i = 0; i < n; ++i) {
    ThrottledAttempt x = Attempt(i + 1, "user" + std::to_string(i));
    ASSERT_TRUE(t.Begin(&x, i, &retry));
    (void)t.Failed(x, i);
  }
  EXPECT_EQ(t.AddressFailures(AttemptKind::kLogin, 1, n), 0u) << "the oldest went first";
  EXPECT_EQ(t.UserFailures(AttemptKind::kLogin, "user0", n), 0u);
  EXPECT_EQ(t.AddressFailures(AttemptKind::kLogin, n, n), 1u);
  EXPECT_EQ(t.UserFailures(AttemptKind::kLogin, "user" + std::to_string(n - 1), n), 1u);
}

}  // namespace
