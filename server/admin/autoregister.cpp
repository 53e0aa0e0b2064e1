#include "server/admin/autoregister.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/random.h"
#include "runtime/klstring.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/msgcb.h"
#include "server/mail/routes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/access/privgroups.h"
#include "server/store/postoffice/srvfile.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr size_t kAutoPasswordLength = 12;
constexpr int16_t kEventAutoRegistered = 1019;
constexpr int kSwitchUsers = 33;
constexpr uint16_t kSysOptNotifyAutoRegister = 0x2000;  // option bit 13
constexpr int32_t kNoticeIcon = 2035;
constexpr size_t kUserIdBase = 14;

void PutText(unsigned char* out, const unsigned char* from, size_t maximum) {
  const size_t n = from[0] < maximum ? from[0] : maximum;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, from + 1, n);
}

// The server owner hears of the new user: name, user id, address, telephone and fax.
void NotifyOwner(const CR& record, const UserProfile& profile) {
  unsigned char name[80] = {};
  ODFormatName(record, name, 79);
  unsigned char subject[40] = {};
  unsigned char prefix[32] = {};
  LoadResString(prefix, 2718);
  if (prefix[0] == 0) KLCToPStr(prefix, "Auto: ");
  std::string text(reinterpret_cast<const char*>(prefix + 1), prefix[0]);
  text.append(reinterpret_cast<const char*>(name + 1), name[0] < 23 ? name[0] : 23);
  KLCToPStr(subject, text.substr(0, 31).c_str());
  unsigned char address[UserProfile::kAddressField + 1] = {}, phone[80] = {}, fax[80] = {};
  profile.GetPStr(UserProfile::kAddress, UserProfile::kAddressField, address);
  profile.GetPStr(UserProfile::kTelephone, 80, phone);
  profile.GetPStr(UserProfile::kFax, 80, fax);
  NameID sender{};
  unsigned char senderText[201] = {};
  NameRecFromCR(0, record, senderText, &sender, nullptr, nullptr, nullptr);
  const int32_t e = SendServerMessage(0, subject, &sender, kNoticeIcon,
                                      "%#s auto-registered.\r\rUserID: %#s\r\r%#s\rTEL:%#s\rFAX:%#s", name,
                                      record.userId(), address, phone, fax);
  if (e != 0) LogError("Auto-register notice", e);
}

}  // namespace

KLErr MakeAutoPassword(unsigned char* out) {
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";  // 32 characters
  static_assert(sizeof kAlphabet - 1 == 32, "a byte's low five bits pick a character evenly");
  out[0] = 0;
  unsigned char random[kAutoPasswordLength] = {};
  if (!vell::platform::SecureRandomBytes(random, sizeof random)) return kSrvErrNoMemory;
  for (size_t i = 0; i < kAutoPasswordLength; ++i) out[1 + i] = static_cast<unsigned char>(kAlphabet[random[i] & 31]);
  out[0] = static_cast<unsigned char>(kAutoPasswordLength);
  std::memset(random, 0, sizeof random);
  return 0;
}

KLErr AutoRegister(CR* record, UserProfile* profile) {
  uint8_t* list = record->pgList();
  PGClearList(list);
  const int32_t group = BuiltInPGIndex(BuiltInPG::kAutoregistered);
  if (group >= 0) (void)PGAppendIndex(list, kCRPGListField, group, kCRPGListField);
  if (record->lastName()[0] == 0) return kSrvErrBadPersonName;
  unsigned char userId[32] = {};
  PutText(userId, record->userId(), 15);
  if (userId[0] == 0) {
    std::string made;
    if (record->firstName()[0] != 0) made += static_cast<char>(record->firstName()[1]);
    made.append(reinterpret_cast<const char*>(record->lastName() + 1), record->lastName()[0]);
    KLCToPStr(userId, made.substr(0, 15).c_str());
  }
  unsigned char password[kPasswordField] = {};
  profile->GetPStr(UserProfile::kPassword, kPasswordField, password);
  if (password[0] == 0) {
    if (const KLErr made = MakeAutoPassword(password); !made.ok()) return made;
    profile->SetPStr(UserProfile::kPassword, kPasswordField, password);
  }
  std::memset(password, 0, sizeof password);
  const std::string base(reinterpret_cast<const char*>(userId + 1), userId[0] < kUserIdBase ? userId[0] : kUserIdBase);
  const int16_t event = StatsSwitch(kSwitchUsers) ? kEventAutoRegistered : 0;
  int32_t e = 0;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    if (attempt > 1) KLCToPStr(userId, (base + std::to_string(attempt)).c_str());
    record->setUserId(userId);
    CR tried = *record;
    UserProfile given = *profile;
    e = AddUser(&tried, &given, event).code();
    if (e == 0) {
      *record = tried;
      *profile = given;
      break;
    }
    if (e != kSrvErrAlreadyRegistered) break;
  }
  if (e != 0) {
    LogErrorF("Auto-register user %#s", userId, e);
    return e;
  }
  ServerStats().SetU32(StatsRecord::kAutoRegistered, ServerStats().U32(StatsRecord::kAutoRegistered) + 1);
  if ((ServerSysProfile().U16(SysProfile::kOptions) & kSysOptNotifyAutoRegister) != 0) NotifyOwner(*record, *profile);
  return 0;
}
