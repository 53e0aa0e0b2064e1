// The limits a login applies against the real directory and the request dispatcher: the daily
// allowance across sessions and days, the sessions one user may hold, the login rights by
// client kind, the disk quota of client kind 8 and the audit that holds a user's logins off.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/admin/batch.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/dispatchreset.h"
#include "server/dispatch/requesttable.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/service/listings.h"
#include "server/service/login.h"
#include "server/service/objopen.h"
#include "server/service/userchange.h"
#include "server/service/wellknown.h"
#include "server/store/access/adminchk.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/privileges.h"
#include "server/session/loginthrottle.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/userprofile.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

// Byte offset of the 32-bit time limit in a login reply, read by TimeLimit().
constexpr int32_t kRecTimeLimit = 14;
// The time is 10:00, which leaves fourteen hours before midnight UTC; the 70 seconds the allowance
// test spends stay within one day.
constexpr int64_t kDay1 = 1781258400;  // a morning in June 2026, UTC

// Capture is installed as a plain function and can carry no state, so what it records lives in
// statics. They outlast a test: Login empties this one before each request.
std::vector<uint8_t>& Replies() {
  static std::vector<uint8_t> last;
  return last;
}

// Nothing empties this list between logins, so a test that checks the order of codes has to clear
// it first.
std::vector<int32_t>& SentCodes() {
  static std::vector<int32_t> codes;
  return codes;
}

// Stands in for the network. Each code is logged in order, but only a block sent with code 4 is
// kept, as a copy that can be read after the dispatcher has returned. A later code 4 replaces it.
KLErr Capture(Session*, int32_t code, uint8_t* block, int32_t length) {
  if (code == 4) Replies().assign(block, block + length);
  SentCodes().push_back(code);
  return 0;
}

// Builds a length-prefixed string: "pw" becomes the bytes 2, 'p', 'w'. The length has to fit one
// byte, so s may hold at most 255 characters. The pointer from P(...).c_str() lasts only to the
// end of the full expression, so it is passed straight into a call.
std::basic_string<unsigned char> P(const std::string& s) {
  std::basic_string<unsigned char> p(1, static_cast<unsigned char>(s.size()));
  p.append(s.begin(), s.end());
  return p;
}

// Runs the real directory, dispatcher and event service under a manual clock. Tests create users
// with MakeUser, send login requests through Login and finish sessions with End. Settings,
// throttle, session table and hooks are global, so TearDown has to put each of them back for the
// next test.
class LoginLimits : public ::testing::Test {
 protected:
  // The clock is set before any service starts, so that times they take fall on kDay1. The
  // directory is opened only after the object table and post office are up, and TearDown closes
  // these in the reverse order.
  void SetUp() override {
    clock_->SetUtcSeconds(kDay1);
    ASSERT_EQ(InitOFT(8), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    ASSERT_EQ(ESInit(8), 0);
    InstallDirectoryUserHooks();
    ASSERT_EQ(InstallRequestTable(), 0);
    SetSessionSender(Capture);
    ServerLoginThrottle().Clear();
  }
  void TearDown() override {
    // Sessions end first, while the directory and the event service they use are still running.
    // End passes over those that were refused or have already ended.
    for (auto& s : sessions_) End(s.get());
    // The table was given raw pointers into sessions_, so it is emptied before the fixture
    // destroys the records.
    SessionTableClear();
    ReleaseAllUserProfiles();
    ServerLoginSettings() = LoginSettings{};
    ServerLoginThrottle().Clear();
    SetSessionSender(nullptr);
    SetDirectoryChangeEntryHook(nullptr);
    ResetDispatchState();
    SetLoginAccountHooks(nullptr);
    SetAdminName(nullptr);
    ResetPGs();
    ESShutdown();
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    FreeOFT();
  }

  // A user who may log in, with the daily allowance and the privilege words given.
  void MakeUser(const std::string& id, uint32_t dailySeconds = 0, uint32_t allow = 0x0003, uint32_t quotaK = 0,
                uint32_t deny = 0) {
    CR made;
    // The password is "pw" for every user made here, because Login sends exactly that.
    ASSERT_EQ(CreateDirectoryUser(P(id).c_str(), P("Tester").c_str(), P("pw").c_str(), true, &made), 0);
    UserProfile profile;
    ASSERT_EQ(UserProfileIO(made.volume(), made.dirId(), true, &profile, nullptr, kUserProfileSize), 0);
    // The privileges are changed in a local value, so they take effect only through setPrivileges
    // and the write-back below. A daily time or quota of 0 leaves the field as the new user got
    // it.
    UserPrivileges privileges = profile.privileges();
    privileges.setAllow(allow);
    privileges.setDeny(deny);
    if (dailySeconds != 0) privileges.setDailyTime(dailySeconds);
    if (quotaK != 0) privileges.setDiskQuota(quotaK);
    profile.setPrivileges(privileges);
    ASSERT_EQ(UserProfileIO(made.volume(), made.dirId(), false, &profile, nullptr, kUserProfileSize), 0);
  }

  Session* NewSessionRec() {
    // Each record is allocated on its own, so pointers held by the tests and the session table
    // stay valid when the vector grows. Refused sessions stay in the list too, and numbers start
    // at 1.
    sessions_.push_back(std::make_unique<Session>());
    Session* s = sessions_.back().get();
    s->number = static_cast<uint32_t>(sessions_.size());
    s->state = kSessConnHold;
    EXPECT_EQ(SessionTableAdd(s), 0);
    return s;
  }

  // Logs `id` in on a new session: the login result (a refusal is read from the held reply).
  int32_t Login(const std::string& id, uint16_t flags = 0, Session** out = nullptr, uint32_t clui = 0) {
    Session* s = NewSessionRec();
    s->clui = clui;
    if (out != nullptr) *out = s;
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    // The name has its length in byte 0 and its characters from byte 1, the password likewise from
    // byte 16. That leaves 15 characters for the name; a longer id would run into the password.
    r[0] = static_cast<uint8_t>(id.size());
    std::memcpy(r.data() + 1, id.data(), id.size());
    r[16] = 2;
    std::memcpy(r.data() + 17, "pw", 2);
    (void)QVPSet16(r.data(), QVPLoginRequest::kProtocol, 13);
    (void)QVPSet16(r.data(), QVPLoginRequest::kClientVersion, 6000);
    (void)QVPSet16(r.data(), QVPLoginRequest::kClientFlags, flags);
    Replies().clear();
    // Refusals earlier in the same test must not influence this attempt, so that the result
    // reflects the limit being tested.
    ServerLoginThrottle().Clear();
    EXPECT_EQ(DispatchRequest(s, kQVPLogin, r.data()), 0);
    // A refusal is kept back in the session and never reaches Capture, so its code has to be read
    // here. Without this branch a refused login would look like a missing reply.
    if (s->replyHeld) return QVPRec16(s->heldReply, 0);
    EXPECT_FALSE(Replies().empty());
    return Replies().empty() ? -1 : QVPRec16(Replies().data(), 0);
  }
  // Valid only after a successful Login: a refusal leaves Replies() empty, and there would be
  // nothing to read at this offset.
  uint32_t TimeLimit() const { return QVPRec32(Replies().data(), kRecTimeLimit); }

  void End(Session* s) {
    // A session that was refused or has already ended is left alone, which lets TearDown call this
    // for every record.
    if (!SessionLoggedIn(*s)) return;
    // The session is made current while it is closed down and cleared afterwards, so no pointer to
    // it stays behind.
    CurrentSession = s;
    (void)EndSession(s, false);
    CloseSessionObjects(s);
    CurrentSession = nullptr;
  }

  // Members are destroyed in reverse order, so the sessions go first and the clock outlives both
  // them and the environment.
  vell::testing::ScopedManualClock clock_;
  vell::testing::FidEnv env_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

TEST_F(LoginLimits, TheDailyAllowanceHoldsAcrossSessionsAndStartsOverTheNextDay) {
  MakeUser("dana", 60);
  Session* s = nullptr;
  ASSERT_EQ(Login("dana", 0, &s), 0);
  EXPECT_EQ(TimeLimit(), 60u);
  clock_->Advance(40 * 1000);
  End(s);

  ASSERT_EQ(Login("dana", 0, &s), 0);
  // The clock moved 40,000 ms in the first session, so 60 - 40 = 20 seconds are left.
  EXPECT_EQ(TimeLimit(), 20u) << "the first session's 40 seconds count";
  const uint32_t loggedInAt = s->loginTime;
  EXPECT_EQ(s->timeLimitEnd, loggedInAt + 20) << "the second session is logged off 20 seconds on";
  // Nothing logs the session off by itself here, so it runs 30 seconds on an allowance of 20. The
  // day's total becomes 70 of 60, and the overshoot must lead to a refusal, not to a wrapped
  // remainder.
  clock_->Advance(30 * 1000);
  End(s);
  EXPECT_EQ(Login("dana"), 1049) << "the day's allowance is used up";

  clock_->Advance(24 * 3600 * 1000);
  ASSERT_EQ(Login("dana", 0, &s), 0) << "a new day";
  EXPECT_EQ(TimeLimit(), 60u);
}

TEST_F(LoginLimits, AUserHoldsNoMoreSessionsThanTheServerAllows) {
  MakeUser("multi");
  ServerLoginSettings().userSessionLimit = 3;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Login("multi"), 0) << i;
  EXPECT_EQ(Login("multi"), 1013) << "a fourth session";
  // The first record is a session that did log in; the refused fourth one is at the back of the
  // list.
  Session* first = sessions_.front().get();
  End(first);
  EXPECT_EQ(Login("multi"), 0) << "a session that ended makes room";
}

TEST_F(LoginLimits, TheLimitsComeFromTheIniFile) {
  // Nothing set keeps every default.
  vell::testing::FidEnv::RunAsProgram([] { ReadLoginSettings(); });
  const LoginSettings defaults;
  // A reference to the live settings, so each later ReadLoginSettings() shows through it without
  // fetching them again.
  const LoginSettings& read = ServerLoginSettings();
  EXPECT_EQ(read.userSessionLimit, defaults.userSessionLimit);
  EXPECT_EQ(read.adminMemory, defaults.adminMemory);
  EXPECT_EQ(read.gatewayMemory, defaults.gatewayMemory);
  EXPECT_EQ(read.logLimits, defaults.logLimits);
  EXPECT_EQ(read.hotIO, defaults.hotIO);
  EXPECT_EQ(read.selfRegistration, defaults.selfRegistration);
  EXPECT_EQ(read.guestLogins, defaults.guestLogins);
  EXPECT_EQ(read.guestUser[0], 0);

  // Negative and unreadable sizes mean none; a long guest name is cut to 15 characters.
  env_.WriteIni("[ZUDarid]\nUSERSESSIONS=-3\nADMINMEMORY=lots\nGATEWAYMEMORY=-1\nGUESTUSER=" + std::string(20, 'g') +
                "\n");
  vell::testing::FidEnv::RunAsProgram([] { ReadLoginSettings(); });
  // The limit is unsigned: a raw -3 would turn into a huge number of sessions.
  EXPECT_EQ(read.userSessionLimit, 0u);
  EXPECT_EQ(read.adminMemory, 0);
  EXPECT_EQ(read.gatewayMemory, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.guestUser + 1), read.guestUser[0]), std::string(15, 'g'));

  env_.WriteIni(
      "[ZUDarid]\nUSERSESSIONS=1\nADMINMEMORY=300000\nGATEWAYMEMORY=200000\nLOGLIMITS=1\nHOTIO=1\n"
      "SELFREGISTER=1\nGUESTLOGINS=1\nGUESTUSER=visitor\n");
  vell::testing::FidEnv::RunAsProgram([] { ReadLoginSettings(); });
  EXPECT_EQ(read.userSessionLimit, 1u);
  EXPECT_EQ(read.adminMemory, 300000);
  EXPECT_EQ(read.gatewayMemory, 200000);
  EXPECT_TRUE(read.logLimits);
  EXPECT_TRUE(read.hotIO);
  EXPECT_TRUE(read.selfRegistration);
  EXPECT_TRUE(read.guestLogins);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.guestUser + 1), read.guestUser[0]), "visitor");
  // And the logins follow them.
  MakeUser("once");
  ASSERT_EQ(Login("once"), 0);
  // The session of the line above is still open and already fills the limit of one.
  EXPECT_EQ(Login("once"), 1013) << "USERSESSIONS=1";
}

TEST_F(LoginLimits, TheAdministratorsDesktopOpensByTheAdministratorsName) {
  // Copies the length byte and the characters, since the name itself is about to be replaced.
  const std::basic_string<unsigned char> saved(AdminName(), AdminName() + 1 + AdminName()[0]);
  MakeUser("boss");
  CR found;
  ASSERT_EQ(FindDirectoryUser(P("boss").c_str(), &found), 0);
  SetAdminName(P("boss").c_str());
  OCB* desk = nullptr;
  uint32_t dirId = 0;
  ASSERT_EQ(OpenUserENInfo(&desk, &dirId), 0);
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(dirId, found.dirId());
  const int32_t opened = desk->ofr->id.dirId;  // a copy: the id's fields are packed
  EXPECT_EQ(opened, static_cast<int32_t>(found.dirId()));
  EXPECT_EQ(desk->type, kObjDeskTop);
  EXPECT_EQ(ObjClose(desk, kCloseFromNoList), 0);
  SetAdminName(P("nobody").c_str());
  EXPECT_EQ(OpenUserENInfo(&desk, &dirId), 1003);
  // The failed open must hand back null and not leave the pointer from the earlier open in place.
  EXPECT_EQ(desk, nullptr);
  SetAdminName(saved.c_str());
}

TEST_F(LoginLimits, LoginRightsByClientKind) {
  // Everybody may use client kinds 14-19 unless denied (word 2 bit 0x2000).
  const uint32_t kinds14To19 = uint32_t{0x2000} << 16;
  MakeUser("plain", 0, 0x0001, 0, kinds14To19);
  // The deny words are 0x20000001: the kinds 14-19 bit and the right 0x0001 that an ordinary
  // session needs. Only 0x0002, the terminal right, is left to this user.
  MakeUser("term", 0, 0x0002, 0, kinds14To19 | 0x0001);
  MakeUser("gate", 0, 0x0001 | kinds14To19);
  // Kinds 14 and 19 are the ends of the range with its own right, 13 and 20 the neighbours just
  // outside it. For kind 3, clui decides whether 0x0001 or 0x0002 is asked for.
  struct Case {
    const char* user;
    uint16_t kind;   // the client kind in the login flags
    uint32_t clui;   // a terminal session
    int32_t result;
  } cases[] = {
      {"plain", 3, 0, 0},     {"plain", 3, 1, 1030},  {"term", 3, 1, 0},    {"term", 3, 0, 1030},
      {"plain", 14, 0, 1030}, {"plain", 19, 0, 1030}, {"gate", 14, 0, 0},   {"gate", 19, 0, 0},
      {"gate", 13, 0, 0},     {"gate", 20, 0, 0},
  };
  // Sessions are not ended between cases. "gate" holds four by the end, so the default session
  // limit has to admit that many.
  for (const Case& c : cases) {
    EXPECT_EQ(Login(c.user, c.kind, nullptr, c.clui), c.result) << c.user << " kind " << c.kind << " clui " << c.clui;
  }
}

// A batch ADD line gives its user a password and a profile but no rights of its own: the login
// right comes from the groups, as for every user whose profile sets none.
TEST_F(LoginLimits, AUserAddedByABatchLineLogsInWithTheLoginRightOfItsGroups) {
  MakeUser("boss");
  SetAdminName(P("boss").c_str());  // a batch-folder script runs as the administrator's
  BatchSource source;
  // The last field is the password and matches the one Login sends.
  source.script = "ADD Network erin Erin E Eriksen x pw\r";
  ProcessBatchMessage(&source, P("test").c_str());
  EXPECT_EQ(Login("erin"), 1030) << "no group gives the login right";

  PGEntry everyone;
  everyone.setState(kPGInUse);
  everyone.SetPStr(PGEntry::kName, PGEntry::kNameField, P("All Users").c_str());
  everyone.setKind(11);
  UserPrivileges login = everyone.privileges();
  login.setAllow(kPrivLogin);
  everyone.setPrivileges(login);
  ASSERT_EQ(PutPGEntry(2, everyone), 0);
  // The groups are resolved after the entry is written. The user's own profile is not touched
  // between the two logins, so the changed result comes from the group alone.
  ResolveBuiltInGroups();
  EXPECT_EQ(Login("erin"), 0) << "\"All Users\" gives it";
}

TEST_F(LoginLimits, ClientKindEightWithItsQuotaUsedUpIsRefused) {
  MakeUser("full", 0, 0x0001, 10);
  CR found;
  ASSERT_EQ(FindDirectoryUser(P("full").c_str(), &found), 0);
  UserProfile profile;
  ASSERT_EQ(UserProfileIO(found.volume(), found.dirId(), true, &profile, nullptr, kUserProfileSize), 0);
  // Use equals the quota of 10 given above, so reaching the quota already counts as used up.
  profile.setDiskUse(10);
  ASSERT_EQ(UserProfileIO(found.volume(), found.dirId(), false, &profile, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(Login("full", 8), 1093);
  EXPECT_EQ(UserProfileHolders(found.volume(), found.dirId()), 0u) << "a refused login holds no profile";
  EXPECT_EQ(ESCount(), 0u) << "nor a subscription";
  EXPECT_EQ(Login("full", 3), 0) << "other kinds log in";
  EXPECT_EQ(ESCount(), 1u) << "registered under its user id";
}

TEST_F(LoginLimits, PreferencesDefaultWithoutAFormAndAnswersNeedTheirRight) {
  // The two users differ only in bit 0x0020, and with it the chat preference comes out differently
  // below.
  MakeUser("chatty", 0, 0x0021);
  MakeUser("quiet", 0, 0x0001);
  CR found;
  ASSERT_EQ(FindDirectoryUser(P("quiet").c_str(), &found), 0);
  UserProfile profile;
  ASSERT_EQ(UserProfileIO(found.volume(), found.dirId(), true, &profile, nullptr, kUserProfileSize), 0);
  // The login is expected to strip the two high bits and the answer byte from the session's
  // profile while the low bit 0x0001 survives.
  profile.SetU16(UserProfile::kOptions, 0x4000 | 0x8000 | 0x0001);
  profile.SetU8(UserProfile::kAnswerBytes, 1);
  ASSERT_EQ(UserProfileIO(found.volume(), found.dirId(), false, &profile, nullptr, kUserProfileSize), 0);

  Session* s = nullptr;
  ASSERT_EQ(Login("chatty", 0, &s), 0);
  EXPECT_EQ(std::vector<uint16_t>(s->preferences, s->preferences + 5), (std::vector<uint16_t>{1, 0, 0, 1, 0x80}));
  ASSERT_EQ(Login("quiet", 0, &s), 0);
  EXPECT_EQ(s->preferences[2], 1) << "chat is off without its right";
  ASSERT_NE(s->profile, nullptr);
  EXPECT_EQ(s->profile->profile.U16(UserProfile::kOptions), 0x0001) << "no automatic answers without their right";
  EXPECT_EQ(s->profile->profile.U8(UserProfile::kAnswerBytes), 0);
  ASSERT_EQ(Login("chatty", 0x8000, &s), 0);
  EXPECT_EQ(std::vector<uint16_t>(s->preferences, s->preferences + 5), (std::vector<uint16_t>{0, 0, 1, 0, 0}))
      << "an extended client keeps chat off and nothing else";
}

TEST_F(LoginLimits, TheMailboxIconIsPutRightOncePerProfile) {
  MakeUser("icons");
  CR found;
  ASSERT_EQ(FindDirectoryUser(P("icons").c_str(), &found), 0);
  const ObjectId desk = FolderInfoId(found.volume(), found.dirId(), kObjDeskTop);
  // Returns the icon the mailbox item had and, unless icon is 0, stores the new one; setIcon(0) is
  // therefore a plain read. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value, and gives 0 when the desktop does not open.
  auto setIcon = [&](uint16_t icon) {
    OCB* b = nullptr;
    EXPECT_EQ(ObjOpen(desk, &b, kAccessReadWrite, false, 0), 0);
    if (b == nullptr) return uint16_t{0};
    ItemRec item;
    int32_t offset = 0;
    // The lock is taken before the record is read, so the offset still fits when the record is
    // written back. Only the branch that writes nothing unlocks explicitly.
    EXPECT_EQ(WaitLock(b->ofr), 1);
    EXPECT_EQ(GetItemRec(b->ofr, 0, &offset, &item), 0);
    const uint16_t was = item.U16(ItemRec::kIconId);
    if (icon != 0) {
      item.SetU16(ItemRec::kIconId, icon);
      EXPECT_EQ(PutItemRec(b->ofr, offset, item), 0);
    } else {
      UnlockObj(b->ofr);
    }
    EXPECT_EQ(ObjClose(b, kCloseFromNoList), 0);
    return was;
  };
  (void)setIcon(17);
  Session* s = nullptr;
  ASSERT_EQ(Login("icons", 0, &s), 0);
  EXPECT_EQ(setIcon(0), 23009) << "the mailbox item shows the mailbox icon";
  ASSERT_NE(s->profile, nullptr);
  EXPECT_NE(s->profile->profile.profileFlags() & kProfileMailboxIconFixed, 0);
  // The flag has to outlast this session: the next login, on a new session, must still see it and
  // leave the 17 planted below alone.
  End(s);
  (void)setIcon(17);
  ASSERT_EQ(Login("icons", 0, &s), 0);
  EXPECT_EQ(setIcon(0), 17) << "put right once only";
}

TEST_F(LoginLimits, ALoggedInUserIsFoundByUserIdUntilTheLastSessionEnds) {
  MakeUser("seen");
  Session* first = nullptr;
  Session* second = nullptr;
  ASSERT_EQ(Login("seen", 0, &first), 0);
  // Kept in a local, because the lookups go on after both sessions have ended.
  const uint32_t id = first->userId;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(FindUserSession(id), first);
  EXPECT_EQ(UserOnlineState(id), kUserOnline);
  EXPECT_EQ(OnlineFlags(id), kMatchOnline);
  // Preference 1 alone moves the user from online to the special state, and OnlineFlags then
  // reports both bits together.
  first->preferences[1] = 1;
  EXPECT_EQ(UserOnlineState(id), kUserOnlineSpecial);
  EXPECT_EQ(OnlineFlags(id), kMatchOnline | kMatchOnlineSpecial);
  // The record the session keeps is the one handed out.
  std::vector<uint8_t> record(kCRSize, 0xEE);
  ASSERT_EQ(GetOnlineUserRecord(id, record.data()), 1);
  EXPECT_EQ(std::memcmp(record.data(), first->user, kCRSize), 0);

  ASSERT_EQ(Login("seen", 0, &second), 0);
  EXPECT_EQ(FindUserSession(id), first) << "the session registered first";
  End(first);
  EXPECT_EQ(FindUserSession(id), second);
  // The state follows whichever session the lookup finds. The first session's preference 1 went
  // with it, and the second never set its own.
  EXPECT_EQ(UserOnlineState(id), kUserOnline) << "the second session's own preferences";
  End(second);
  EXPECT_EQ(FindUserSession(id), nullptr);
  EXPECT_EQ(UserOnlineState(id), kUserOffline);
  EXPECT_EQ(OnlineFlags(id), 0);
  // The 0xEE filling shows that a lookup that finds nobody returns 0 without writing to the
  // caller's buffer.
  std::vector<uint8_t> untouched(kCRSize, 0xEE);
  EXPECT_EQ(GetOnlineUserRecord(id, untouched.data()), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(kCRSize, 0xEE));
  EXPECT_EQ(ESCount(), 0u);
}

// A changed directory record reaches its user's sessions (event 15, which checks the account
// again) and, as a directory entry, the sessions that follow the directory (event 14).
TEST_F(LoginLimits, AChangedUserRecordIsCheckedAgainByItsUsersSessions) {
  MakeUser("moved");
  MakeUser("watcher");
  Session* s = nullptr;
  Session* watcher = nullptr;
  ASSERT_EQ(Login("moved", 0, &s), 0);
  ASSERT_EQ(Login("watcher", 0, &watcher), 0);
  // This bit makes the session one that follows the directory; without it no directory event would
  // be queued for it.
  watcher->loginOptions |= 0x0001;
  // The hook writes the entry's text and returns its length. The last name is length-prefixed, so
  // the length byte is passed as the precision for "%.*s". For "Elsewhere" the result is 9, which
  // the length check below relies on.
  SetDirectoryChangeEntryHook([](uint32_t, const CR& r, int32_t, char* out, size_t room) -> size_t {
    return static_cast<size_t>(std::snprintf(out, room, "%.*s", r.lastName()[0], reinterpret_cast<const char*>(r.lastName() + 1)));
  });
  CR record;
  std::memcpy(record.bytes(), s->user, kCRSize);
  record.setLastName(P("Elsewhere").c_str());
  EXPECT_EQ(NotifyUserChanged(record, 0), 0);
  // The session's own copy of the record is replaced at once, before any event is taken from its
  // queue.
  EXPECT_EQ(std::memcmp(s->user, record.bytes(), kCRSize), 0);
  SessionEvent* e = TakeSessionEvent(s);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, 15u);
  // A taken event belongs to the caller, so each one is disposed of here.
  DisposeSessionEvent(&e);
  e = TakeSessionEvent(watcher);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, kEventDirectoryReply);
  uint32_t code = 0;
  // Copied bytewise, as the payload gives no promise of alignment for a 32-bit read.
  std::memcpy(&code, e->payload + kReplyEventCode, sizeof code);
  EXPECT_EQ(code, 8u);
  const uint8_t* message = e->payload + kReplyEventRecord;
  EXPECT_EQ(QVPRec16(message, QVPObjectData::kObjectNumber), 0xFFFC);
  EXPECT_EQ(QVPRec16(message, QVPObjectData::kDataType), 47);
  // The low bits hold the nine characters of "Elsewhere" and the top bit is set as well, giving
  // 0x8009.
  EXPECT_EQ(QVPRec16(message, QVPObjectData::kLength), 0x8000 | 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message + QVPObjectData::kBytes)), "Elsewhere");
  DisposeSessionEvent(&e);

  // The account still allows the session; with log-ons closed to users it is ended: reply 7
  // with the code, then reply 5.
  CurrentSession = s;
  // The two logins have already left codes in the list; only those sent by the recheck are of
  // interest.
  SentCodes().clear();
  EXPECT_EQ(RecheckUserAccount(s), 0);
  EXPECT_TRUE(SessionLoggedIn(*s));
  EXPECT_TRUE(SentCodes().empty());
  ServerLoginSettings().logonsDisabled = true;
  // The result is 0 here as well, so the return value does not tell that the session was ended;
  // the login state and the sent codes do.
  EXPECT_EQ(RecheckUserAccount(s), 0);
  EXPECT_FALSE(SessionLoggedIn(*s));
  EXPECT_EQ(SentCodes(), (std::vector<int32_t>{7, 5}));
  // End() skips a session that is no longer logged in, so TearDown would not close its objects;
  // that is done here while it is still current.
  CloseSessionObjects(s);
  CurrentSession = nullptr;
}

}  // namespace
