// The notifier's settings in the registry, its languages and the reading of notices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "notifier/nfalert.h"
#include "notifier/nflang.h"
#include "notifier/nfsettings.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "runtime/klagentauth.h"
#include "runtime/klcodepage.h"
#include "runtime/klstartup.h"
#include "platform/win32/module.h"
#include "testing/temp_folder.h"

namespace vell::testing {
namespace {

// Exercises the notifier's settings, language choice and notice reading without a window or a
// server. Registry tests build a `Registry` first, which points the registry at a temporary
// folder, so each begins with an empty store and can read or spoil the file behind it. Settings
// are then saved and loaded through the notifier's own calls, while notices are built as raw
// records and passed straight to `NoticeAlert`. The locale and registry folder are process-wide,
// so tests that change them put them back.
struct Registry {
  TempDataFolder dir;
  Registry() { platform::SetRegistryFolder(dir.Host("registry")); }
  // The body runs before `dir` is destroyed, so the registry has left the temporary folder by the
  // time that goes.
  ~Registry() { platform::SetRegistryFolder(""); }
  // Reads the file behind the key, not the registry calls, so a test sees what is really stored.
  std::string Values() const { return dir.ReadFile("registry/HKCU/software/haldercove/velloridge/notifier/.values"); }
};

TEST(NotifierSettings, SavedSettingsLoadBackAndKeepTheUserIdScrambled) {
  Registry r;
  NotifierSettings s;
  ASSERT_EQ(ERROR_SUCCESS, NotifierLoadSettings(&s));  // nothing there yet: the defaults stay
  EXPECT_EQ(19u, s.portType);
  EXPECT_EQ(7u, s.options);
  EXPECT_TRUE(NotifierSettingsIncomplete(s));
  std::snprintf(s.server, sizeof s.server, "mail.example");
  // The user id has 22 characters and only the first 15, "someone.longer.", are kept.
  NotifierSetCredentials(&s, "someone.longer.than.15", "secret");
  s.options = kOptionSound;
  s.language = 7;
  s.port = 4810;
  ASSERT_EQ(ERROR_SUCCESS, NotifierSaveSettings(s));
  // Neither the user id nor the password can be read in the store.
  const std::string stored = r.Values();
  EXPECT_EQ(std::string::npos, stored.find("someone"));
  // A search for the plain text alone would miss an id written out as hexadecimal digits.
  EXPECT_EQ(std::string::npos, stored.find("736f6d65"));  // "some" in hexadecimal
  EXPECT_EQ(std::string::npos, stored.find("secret"));

  NotifierSettings back;
  ASSERT_EQ(ERROR_SUCCESS, NotifierLoadSettings(&back));
  EXPECT_STREQ("mail.example", back.server);
  EXPECT_EQ("someone.longer.", NotifierPlainUserId(back));
  uint8_t digest[16];
  // The digest is made from the cut user id and the password in upper case; hashing the id as
  // typed, or "secret" in lower case, would not match.
  KLAgentPasswordDigest(reinterpret_cast<const uint8_t*>("someone.longer."), 15,
                        reinterpret_cast<const uint8_t*>("SECRET"), 6, digest);
  EXPECT_EQ(0, std::memcmp(digest, back.authDigest, 16));
  EXPECT_EQ(kOptionSound, back.options);
  EXPECT_EQ(7, back.language);
  EXPECT_EQ(4810u, back.port);
  EXPECT_FALSE(NotifierSettingsIncomplete(back));
}

TEST(NotifierSettings, ValuesLongerThanTheirFieldsAreCut) {
  Registry r;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kNotifierKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &key, nullptr));
  const std::string server(60, 's');
  // The first byte is the length: it claims 200 characters, more than the 40 bytes stored and the
  // 15 the field keeps, so the load must cut the length as well as the bytes.
  uint8_t user[40] = {200, 'a', 'b', 'c'};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Server", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()), 61));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "UserID", 0, REG_BINARY, user, sizeof user));
  (void)RegCloseKey(key);
  NotifierSettings s;
  ASSERT_EQ(ERROR_SUCCESS, NotifierLoadSettings(&s));
  EXPECT_EQ(31u, std::strlen(s.server));
  EXPECT_EQ(15, s.userId[0]);
}

TEST(NotifierSettings, AnyErrorButNotFoundStopsTheReading) {
  Registry r;
  NotifierSettings s;
  ASSERT_EQ(ERROR_SUCCESS, NotifierSaveSettings(s));
  // The save above made this file, so the load meets a store that exists but cannot be read,
  // unlike a missing key, which counts as success.
  ASSERT_TRUE(r.dir.WriteFile("registry/HKCU/software/haldercove/velloridge/notifier/.values", "not a registry\n"));
  EXPECT_EQ(ERROR_BADDB, NotifierLoadSettings(&s));
}

TEST(NotifierSettings, ADigestBeginningWithAZeroByteStillCounts) {
  NotifierSettings s;
  std::snprintf(s.server, sizeof s.server, "x");
  s.userId[0] = 1;
  // A hash may well start with a zero byte, so "no password set" has to be judged on all 16 bytes.
  s.authDigest[5] = 1;  // the first byte is 0
  EXPECT_FALSE(NotifierSettingsIncomplete(s));
}

TEST(NotifierLanguage, LocalesMapToTheProgramsLanguages) {
  struct Case {
    // Windows primary language ids against the program's own numbers: 7 (German) gives 2, 6
    // (Danish) gives 7. Ids without an entry, such as 2 and 100, give 0, English.
    uint16_t primary, language;
  } cases[] = {{7, 2}, {12, 1}, {6, 7}, {19, 4}, {29, 5}, {31, 17}, {9, 0}, {2, 0}, {100, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.language, NotifierLanguageOfLocale(c.primary)) << c.primary;
  platform::LocaleConfig german = platform::GermanLocale();
  platform::SetLocale(german);
  // A setting of 0 means "follow the locale", here German; any other number, as 13 below, is taken
  // as it stands.
  EXPECT_EQ(2, NotifierLanguage(0));
  EXPECT_EQ(13, NotifierLanguage(13));
  platform::ResetLocale();
}

TEST(NotifierLanguage, TextsComeFromTheLanguagesListsOrEnglish) {
  KLLibraryInit(GetModuleHandleA(nullptr));
  // Danish: list 7100 holds the settings dialog (string ids from 48064 on).
  EXPECT_EQ(7100, NotifierTextList(kListSettings, 7));
  // The list number changes with the language but the item's place does not: item 6 is the
  // password label in both the Danish and the English list.
  EXPECT_EQ("Adgangskode:", NotifierText(kListSettings, 6, 7));
  EXPECT_EQ("Sie haben Post", NotifierText(kListNewMail, 1, 2));
  // Dutch (4) and Japanese (11) are not carried: English.
  EXPECT_EQ(kListSettings, NotifierTextList(kListSettings, 4));
  EXPECT_EQ("Password:", NotifierText(kListSettings, 6, 4));
  // The markers ^0 and ^1 come back unfilled; putting in the user and the server is left to the
  // caller.
  EXPECT_EQ("Looking for mail for user ^0 on ^1", NotifierText(kListStatus, 6, 11));
}

// A notice as the watch hands it over: host order.
std::vector<uint8_t> HostNotice(uint16_t code, const std::string& sender, const std::string& subject, uint16_t page,
                                uint32_t date = 0) {
  // The texts are a length byte followed by the characters, in a zeroed record of fixed size. A
  // sender must fit in 23 bytes and a subject in 29, or it would run into what follows.
  std::vector<uint8_t> n(kQVPRecordSize, 0);
  QVPPutHost16(n.data(), kNoticeCode, code);
  n[kNoticeSender] = static_cast<uint8_t>(sender.size());
  std::memcpy(n.data() + kNoticeSender + 1, sender.data(), sender.size());
  n[kNoticeSubject] = static_cast<uint8_t>(subject.size());
  std::memcpy(n.data() + kNoticeSubject + 1, subject.data(), subject.size());
  QVPPutHost32(n.data(), kNoticeDate, date);
  QVPPutHost16(n.data(), kNoticeCodePage, page);
  return n;
}

TEST(NotifierAlerts, NoticesBecomeAlerts) {
  KLLibraryInit(GetModuleHandleA(nullptr));  // the text converters
  NotifierSettings s;
  std::snprintf(s.server, sizeof s.server, "mail host");
  NotifierSetCredentials(&s, "j doe%", "pw");
  // New mail from a server writing Mac Roman: "Caf\x8E" is "Café" in 1252 (0xE9).
  auto a = NoticeAlert(HostNotice(kNoticeNewMail, "Ren\x8E", "Caf\x8E", 10000, 0xB0000000).data(), s, 5, 1252);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(kAlertNewMail, a->kind);
  EXPECT_EQ("Ren\xE9", a->sender);
  EXPECT_EQ("Caf\xE9", a->subject);
  // The notice's own date is used, not the current time of 5 passed in; its top bit is set, so it
  // must stay unsigned.
  EXPECT_EQ(0xB0000000u, a->time);
  EXPECT_EQ("mail host, Mailbox", a->mailboxText);
  // The URL escaped as a whole, upper-case hexadecimal.
  EXPECT_EQ("qvp://j%20doe%25@mail%20host/MailBox", a->url);
  // Code page 0: shown as sent.
  a = NoticeAlert(HostNotice(kNoticeNewMail, "Ren\x8E", "x", 0).data(), s, 5, 1252);
  EXPECT_EQ("Ren\x8E", a->sender);
  // Lengths past their fields are cut to them.
  auto n = HostNotice(kNoticeNewMail, "", "", 0);
  n[kNoticeSender] = 200;
  n[kNoticeSubject] = 250;
  a = NoticeAlert(n.data(), s, 5, 1252);
  // The cut goes by length and does not stop at a zero byte: the sender's field holds only zeros,
  // yet 23 characters result.
  EXPECT_EQ(23u, a->sender.size());
  EXPECT_EQ(29u, a->subject.size());
  // Unread mail waiting: the current time, nothing else.
  a = NoticeAlert(HostNotice(kNoticeUnreadWaiting, "x", "y", 0).data(), s, 1234, 1252);
  EXPECT_EQ(kAlertUnread, a->kind);
  EXPECT_EQ(1234u, a->time);
  EXPECT_TRUE(a->sender.empty() && a->subject.empty());
  // Other codes make none.
  EXPECT_EQ(nullptr, NoticeAlert(HostNotice(kNoticeChallenge, "", "1.2", 0).data(), s, 1, 1252));
  EXPECT_EQ(nullptr, NoticeAlert(HostNotice(0x1234, "", "", 0).data(), s, 1, 1252));
}

TEST(NotifierAlerts, TheListKeepsTheNewestHundred) {
  NotifierAlertList list;
  for (int i = 0; i < 101; ++i) {
    auto a = std::make_unique<NotifierAlert>();
    a->subject = std::to_string(i);
    // `Add` returns the new alert's index: 0 to 99 for the first hundred, then 99 again for the
    // 101st, because the oldest was dropped to make room.
    EXPECT_EQ(static_cast<size_t>(std::min(i, 99)), list.Add(std::move(a)));
  }
  EXPECT_EQ(100u, list.Count());
  // Dropping "0" moved every alert down one place, so an index kept from before a full list's
  // `Add` now names the following alert.
  EXPECT_EQ("1", list.At(0)->subject);
  EXPECT_EQ("100", list.At(99)->subject);
  EXPECT_EQ(nullptr, list.At(100));
}

}  // namespace
}  // namespace vell::testing
