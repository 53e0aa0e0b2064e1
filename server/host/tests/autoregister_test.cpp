// Self-registration: made-up passwords and the user ids tried when one is taken.
#include "server/admin/autoregister.h"

#include <set>

#include "server/host/tests/batch_fixture.h"
#include "server/store/format/srverrors.h"
#include "server/admin/usermaint.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/sessions/sessevent.h"
#include "protocol/qvp_records.h"
#include "server/store/objects/objclose.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"

namespace batchtest {
namespace {

using AutoRegistration = BatchDirectory;

// The alphabet leaves out l, o, 0 and 1, which leaves 32 characters. Twelve of them give 32^12, or
// 2^60, possible passwords, so a repeat among the 50 made here points to a broken source and not
// to chance.
TEST(AutoPassword, TwelveCharactersFromTheSystemsRandomSource) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    unsigned char password[kPasswordField] = {};
    ASSERT_THAT(MakeAutoPassword(password), IsOk());
    const std::string text = S(password);
    ASSERT_EQ(text.size(), 12u);
    EXPECT_EQ(text.find_first_not_of("abcdefghijkmnpqrstuvwxyz23456789"), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u) << "passwords made at once differ";
}

// Tagged text fields of a form.
std::vector<uint8_t> TextFields(const std::vector<std::pair<uint16_t, std::string>>& values) {
  std::vector<uint8_t> fields;
  for (const auto& [id, text] : values) {
    // The header's length varies with the field, so only the h bytes MakeFieldHeader reports are
    // copied. The data length counts two zero bytes and a length byte before the text: "pw" is 5
    // bytes, 0 0 2 'p' 'w'. A text must stay within 255 bytes to fit its length byte.
    uint8_t header[kLongFieldHeader] = {};
    const size_t h = MakeFieldHeader(id, 0, static_cast<uint32_t>(3 + text.size()), header);
    fields.insert(fields.end(), header, header + h);
    fields.push_back(0);
    fields.push_back(0);
    fields.push_back(static_cast<uint8_t>(text.size()));
    fields.insert(fields.end(), text.begin(), text.end());
  }
  return fields;
}

// An empty userId leaves AutoRegister to make one up from the names; a given one is kept.
CR Registration(const std::string& first, const std::string& last, const std::string& userId = "") {
  CR record;
  record.setNameType(kNTPerson);
  record.setFirstName(U(P(first)));
  record.setLastName(U(P(last)));
  record.setUserId(U(P(userId)));
  return record;
}

// The same John Smith registers five times. The first gets the initial and last name, the next
// three the suffixes 2 to 4, and the fifth is refused because no further suffix is tried. The
// counter moves only for those entered.
TEST_F(AutoRegistration, ATakenUserIdIsTriedWithTwoThreeAndFour) {
  const uint32_t before = ServerStats().U32(StatsRecord::kAutoRegistered);
  const char* const expected[] = {"JSmith", "JSmith2", "JSmith3", "JSmith4"};
  for (const char* id : expected) {
    CR record = Registration("John", "Smith");
    UserProfile profile;
    ASSERT_THAT(AutoRegister(&record, &profile), IsOk());
    // AutoRegister writes the user id it settled on back into the caller's record.
    EXPECT_EQ(S(record.userId()), id);
    // The password made up is the one stored.
    EXPECT_EQ(Profile(id, UserProfile::kPassword, kPasswordField).size(), 12u);
    // A negative index means the group is not there, and then membership is not checked.
    const int32_t group = BuiltInPGIndex(BuiltInPG::kAutoregistered);
    if (group >= 0) {
      EXPECT_TRUE(IsMemberOfPG(group, -1, record));
    }
  }
  EXPECT_EQ(ServerStats().U32(StatsRecord::kAutoRegistered), before + 4);
  CR fifth = Registration("John", "Smith");
  UserProfile profile;
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(AutoRegister(&fifth, &profile).code(), kSrvErrAlreadyRegistered);
  EXPECT_EQ(ServerStats().U32(StatsRecord::kAutoRegistered), before + 4);
}

TEST_F(AutoRegistration, AGivenPasswordAndUserIdAreKeptAndALastNameIsNeeded) {
  CR record = Registration("Ann", "Lee", "annie");
  UserProfile profile;
  // A password already in the profile is stored as it is; the profiles left empty in the test
  // above get one made up.
  profile.SetPStr(UserProfile::kPassword, kPasswordField, U(P("secret")));
  ASSERT_THAT(AutoRegister(&record, &profile), IsOk());
  EXPECT_EQ(Profile("annie", UserProfile::kPassword, kPasswordField), "secret");
  // The profile still holds a password here, so the missing last name is what refuses this one.
  CR nameless = Registration("Ann", "");
  EXPECT_EQ(AutoRegister(&nameless, &profile).code(), kSrvErrBadPersonName);
}

// With the system profile's unique-names option on, a second person of the same name is
// refused; off, both are entered.
TEST_F(AutoRegistration, TheUniqueNamesOptionRefusesASecondPersonOfTheName) {
  SysProfile& profile = ServerSysProfile();
  const uint16_t options = profile.U16(SysProfile::kOptions);
  // Only the one bit is changed, so the other options keep their values.
  profile.SetU16(SysProfile::kOptions, static_cast<uint16_t>(options | kSysOptUniqueNames));
  // The two user ids differ, so the 1080 for jd2 comes from the name alone.
  EXPECT_EQ(Run("ADD Network jd1 John J Doe x pw\rADD Network jd2 John J Doe x pw\r"),
            "Add: Added 'jd1'\nAdd: Error 1080 adding 'jd2' - Name already in use\n");
  // The bit is cleared outright instead of putting the old value back, so the option is off here
  // whatever it was at the start. John J Doe is already entered as jd1, so jd3 shows that the name
  // may now repeat.
  profile.SetU16(SysProfile::kOptions, static_cast<uint16_t>(options & ~kSysOptUniqueNames));
  EXPECT_EQ(Run("ADD Network jd3 John J Doe x pw\r"), "Add: Added 'jd3'\n");
}

// The password form (139) closed after a change: the new password when it is confirmed and
// the old one proves the user; 1035 otherwise.
TEST_F(AutoRegistration, ThePasswordFormChangesThePasswordWhenConfirmed) {
  ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
  CR user;
  ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &user), 0);
  Session s;
  s.privileges[0] = kPrivChangePassword;
  // The desktop's volume and folder id are all that ties this session to jdoe.
  s.desktop.volume = user.volume();
  s.desktop.dirId = static_cast<int32_t>(user.dirId());
  auto close = [&](const std::string& old, const std::string& now, const std::string& again) {
    // 1004 carries the old password, 1006 the new one and 1008 its confirmation.
    const std::vector<uint8_t> fields = TextFields({{1004, old}, {1006, now}, {1008, again}});
    OCB* form = nullptr;
    EXPECT_EQ(OpenMemFormWithBytes(kPasswordFormId, fields.data(), static_cast<uint32_t>(fields.size()), &form), 0);
    form->session = &s;
    const int32_t e = DoPasswordForm(form).code();
    (void)ObjClose(form, kCloseFromNoList);
    return e;
  };
  EXPECT_EQ(close("pw", "fresh1", "fresh2"), kSrvErrInvalidPassword);
  // The confirmation differs from the new password only in case, which is accepted below, so it is
  // the wrong old password that refuses this change.
  EXPECT_EQ(close("nope", "fresh1", "FRESH1"), kSrvErrInvalidPassword);
  EXPECT_EQ(Profile("jdoe", UserProfile::kPassword, kPasswordField), "pw");
  // Both comparisons ignore case: "PW" proves "pw", and "FRESH1" confirms "fresh1". What is stored
  // is the spelling of the new password's field, not of the confirmation.
  EXPECT_EQ(close("PW", "fresh1", "FRESH1"), 0);
  EXPECT_EQ(Profile("jdoe", UserProfile::kPassword, kPasswordField), "fresh1");
}

// The registration form: a user is made from its fields and form 109 shows the new account;
// a login the groups refuse tells the session to log off. A registration that fails brings
// form 110 back.
TEST_F(AutoRegistration, TheRegistrationFormMakesTheUserAndLogsTheSessionIn) {
  // Static, so the sender below can reach it without a capture; it therefore outlives the test
  // body and is emptied first.
  static std::vector<std::pair<int32_t, std::vector<uint8_t>>> sent;
  sent.clear();
  ObjSvcSetSender([](Session*, int32_t code, uint8_t* record, int32_t length) -> KLErr {
    // The bytes are copied, so the replies can be examined after the sending call has returned.
    sent.emplace_back(code, std::vector<uint8_t>(record, record + length));
    return kNoErr;
  });
  const auto formOf = TextFields;
  Session s;
  s.clientVersion = 5802;
  s.protocolVersion = 13;
  auto registerWith = [&](const std::vector<uint8_t>& fields) {
    OCB* form = nullptr;
    EXPECT_EQ(OpenMemFormWithBytes(kAutoRegisterFormId, fields.data(), static_cast<uint32_t>(fields.size()), &form), 0);
    form->session = &s;
    const int32_t e = DoAutoRegisterForm(form).code();
    (void)ObjClose(form, kCloseFromNoList);
    return e;
  };
  // The form id of the last form opened on the client (reply 60).
  auto shownForm = [&]() -> int {
    // Searched from the newest reply back, so earlier forms do not hide the last one; -1 when no
    // form was opened.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->first == 60) return QVPRec16(it->second.data(), QVPOpenReply::kFormId);
    return -1;
  };
  vell::testing::ConsoleCapture console;
  // Field 1009, the last name, is missing. The user name's length byte stays 0, so the session has
  // not become anyone's.
  EXPECT_EQ(registerWith(formOf({{1007, "Mary"}, {1029, "mjones"}})), kSrvErrBadPersonName);
  EXPECT_EQ(shownForm(), kAutoRegisterFormId) << "the form comes back to be filled in";
  EXPECT_EQ(s.userName[0], 0);

  sent.clear();
  // The answer is 0 although the login that follows is refused: it tells of the registration, and
  // the refusal shows only in the console line and the session event.
  ASSERT_EQ(registerWith(formOf({{1007, "Mary"}, {1009, "Jones"}, {1029, "mjones"}, {1031, "tulip7"},
                                 {1013, "1 High St"}, {1019, "Leeds"}, {1025, "555-0101"}})),
            0);
  EXPECT_EQ(shownForm(), kRegisteredFormId);
  EXPECT_EQ(Profile("mjones", UserProfile::kPassword, kPasswordField), "tulip7");
  // Address lines left empty keep their \r, so "Leeds" from field 1019 stays on the fourth line.
  EXPECT_EQ(Profile("mjones", UserProfile::kAddress, UserProfile::kAddressField), "1 High St\r\r\rLeeds\r\r\r");
  EXPECT_EQ(Profile("mjones", UserProfile::kTelephone, UserProfile::kTextField), "555-0101");
  // This post office's groups give registered users no login right: the session is told to
  // log off, and closing form 109 has no login record to send.
  EXPECT_THAT(console.Text(), ::testing::HasSubstr("Auto-register login mjones Error 1030"));
  // A taken event belongs to the caller, who disposes of it.
  SessionEvent* event = TakeSessionEvent(&s);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->kind, kEventEndSession);
  DisposeSessionEvent(&event);

  sent.clear();
  OCB* shown = nullptr;
  ASSERT_EQ(OpenMemForm(kRegisteredFormId, &shown), 0);
  shown->session = &s;
  EXPECT_EQ(CloseRegisteredForm(shown), 0);
  (void)ObjClose(shown, kCloseFromNoList);
  // The session is a local variable, so its open objects, its profile and the events still queued
  // are released before it goes out of scope.
  CloseSessionObjects(&s);
  ReleaseSessionProfile(&s);
  while (SessionEvent* left = TakeSessionEvent(&s)) DisposeSessionEvent(&left);
  ResetObjSvcSender();
}

}  // namespace
}  // namespace batchtest
