// The users online as name matches: who is listed, who is passed over, and the order.
#include "server/mail/onlinesearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/mail/nameresolve.h"
#include "server/service/listings.h"
#include "server/session/session.h"
#include "server/store/sessions/sessionrec.h"
#include "testing/state_reset.h"

namespace {

const vell::testing::CaseStateReset kReset([] {
  SessionTableClear();
  SetNameHooks(NameHooks{});
});

void LogIn(Session* s, uint32_t userId, const std::string& name, uint16_t flags = 0, uint32_t kind = 1) {
  s->state = kSessLoggedIn;
  s->userId = userId;
  s->clientKind = kind;
  CR user;
  unsigned char t[32];
  KLPStrSet(t, name);
  user.setNameType(name == "Internet" ? kNTGateway : kNTPerson);
  user.setLastName(t);
  user.setFlags(flags);
  user.setCid(userId);
  std::memcpy(s->user, user.bytes(), kCRSize);
  ASSERT_EQ(SessionTableAdd(s), 0);
}

TEST(OnlineSearch, ListsEachVisibleUserOnce) {
  NameHooks hooks{};
  hooks.isInternetGateway = [](const CR& r) { return KLPStrToString(r.lastName()) == "Internet"; };
  SetNameHooks(hooks);
  Session me, ann, ann2, hidden, service, net, gone;
  LogIn(&me, 1, "Me", 0x0100);  // the caller's own session counts even when hidden
  LogIn(&ann, 2, "Ann");
  LogIn(&ann2, 2, "Ann");      // a second session of the same user
  LogIn(&hidden, 3, "Hid", 0x0100);
  LogIn(&service, 4, "Svc", 0, 15);
  LogIn(&net, 5, "Internet");
  LogIn(&gone, 6, "Gone");
  gone.state = kSessIdle;

  int32_t count = 0;
  CR first;
  std::unique_ptr<ListSearchSource> source;
  ASSERT_EQ(OnlineNameSearch(&me, 3, nullptr, &count, &first, &source), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(KLPStrToString(first.lastName()), "Me");
  ASSERT_NE(source, nullptr);
  CR next;
  ASSERT_EQ(source->Next(&count, &next), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(KLPStrToString(next.lastName()), "Ann");
  ASSERT_EQ(source->Next(&count, &next), 0);
  EXPECT_EQ(count, 0);

  // Privilege bit 13 sees hidden users.
  me.privileges[0] = 0x2000;
  source.reset();
  ASSERT_EQ(OnlineNameSearch(&me, 3, nullptr, &count, &first, &source), 0);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->Next(&count, &next), 0);
  ASSERT_EQ(source->Next(&count, &next), 0);
  EXPECT_EQ(KLPStrToString(next.lastName()), "Hid");
  EXPECT_EQ(count, 1);
}

TEST(OnlineSearch, NobodyOnlineIsNoMatch) {
  int32_t count = 7;
  CR first;
  std::unique_ptr<ListSearchSource> source;
  ASSERT_EQ(OnlineNameSearch(nullptr, 3, nullptr, &count, &first, &source), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(source, nullptr);
}

}  // namespace
