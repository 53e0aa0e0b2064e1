/*
 * Turns a filled-in registration form into a user account and then into a login.
 * DoAutoRegisterForm reads the fields into a directory record and a profile, and AutoRegister
 * completes them, trying further user ids when one is taken. On success form 109 shows the result,
 * and the login that LoginGetPrefs prepared waits in a table keyed by session; CloseRegisteredForm
 * takes it out and sends it when that form closes. On failure form 110 is shown again. Passwords
 * pass through several local buffers here, which are cleared after use, so a new copy needs the
 * same care.
 */
#include "server/admin/autoregister.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/random.h"
#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/dispatch/login.h"
#include "server/dispatch/dispatcher.h"
#include "server/service/login.h"
#include "server/service/memforms.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/msgcb.h"
#include "server/mail/routes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/access/privgroups.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr size_t kAutoPasswordLength = 12;
constexpr int16_t kEventAutoRegistered = 1019;
constexpr int kSwitchUsers = 33;
constexpr uint16_t kSysOptNotifyAutoRegister = 0x2000;  // option bit 13
constexpr int32_t kNoticeIcon = 2035;
// One less than the 15 characters of a user id, which leaves room for the digit a retry appends.
constexpr size_t kUserIdBase = 14;

// Copies a length-prefixed string cut to `maximum` characters; `out` needs maximum + 1 bytes, the
// first being the length.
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
  // The fallback prefix of 6 characters and a name cut to 23 make 29, inside the 31 the subject
  // takes; a longer prefix from the resources is held to 31 by the substr below.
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
  // A notice that cannot be sent is only logged, because the account already exists by then.
  if (e != 0) LogError("Auto-register notice", e);
}

}  // namespace

KLErr MakeAutoPassword(unsigned char* out) {
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";  // 32 characters
  static_assert(sizeof kAlphabet - 1 == 32, "a byte's low five bits pick a character evenly");
  // Set empty first, so that a failed draw leaves an empty password and not old bytes.
  out[0] = 0;
  unsigned char random[kAutoPasswordLength] = {};
  if (!vell::platform::SecureRandomBytes(random, sizeof random)) return kSrvErrNoMemory;
  // The low five bits choose the character: byte 227 gives 227 & 31 = 3, the letter d. With 32
  // characters no reduction is needed that would favour some of them.
  for (size_t i = 0; i < kAutoPasswordLength; ++i) out[1 + i] = static_cast<unsigned char>(kAlphabet[random[i] & 31]);
  out[0] = static_cast<unsigned char>(kAutoPasswordLength);
  std::memset(random, 0, sizeof random);
  return 0;
}

// The caller's objects change even on failure: the record keeps the last user id tried and the
// profile a password made up here. What AddUser itself fills in reaches them only on success.
KLErr AutoRegister(CR* record, UserProfile* profile) {
  uint8_t* list = record->pgList();
  // Groups already in the record are dropped before the built-in one is added. When that group has
  // no index the list stays empty and the registration goes on.
  PGClearList(list);
  const int32_t group = BuiltInPGIndex(BuiltInPG::kAutoregistered);
  if (group >= 0) (void)PGAppendIndex(list, kCRPGListField, group, kCRPGListField);
  if (record->lastName()[0] == 0) return kSrvErrBadPersonName;
  unsigned char userId[32] = {};
  PutText(userId, record->userId(), 15);
  if (userId[0] == 0) {
    std::string made;
    // Index 0 holds the length, so the initial is at index 1: Ann Lee becomes ALee.
    if (record->firstName()[0] != 0) made += static_cast<char>(record->firstName()[1]);
    made.append(reinterpret_cast<const char*>(record->lastName() + 1), record->lastName()[0]);
    KLCToPStr(userId, made.substr(0, 15).c_str());
  }
  unsigned char password[kPasswordField] = {};
  profile->GetPStr(UserProfile::kPassword, kPasswordField, password);
  if (password[0] == 0) {
    if (const KLErr made = MakeAutoPassword(password); !made.ok()) return made;
    // Stored in the profile, which is also how the caller learns a password made up here.
    profile->SetPStr(UserProfile::kPassword, kPasswordField, password);
  }
  std::memset(password, 0, sizeof password);
  // The first attempt uses the whole id and later ones this base. The 15-character id
  // JohnsonRichards is tried as it stands, then as JohnsonRichard2, JohnsonRichard3 and
  // JohnsonRichard4.
  const std::string base(reinterpret_cast<const char*>(userId + 1), userId[0] < kUserIdBase ? userId[0] : kUserIdBase);
  const int16_t event = StatsSwitch(kSwitchUsers) ? kEventAutoRegistered : 0;
  int32_t e = 0;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    if (attempt > 1) KLCToPStr(userId, (base + std::to_string(attempt)).c_str());
    record->setUserId(userId);
    // AddUser works on copies, so whatever a failed attempt changed in them does not carry over
    // into the next one.
    CR tried = *record;
    UserProfile given = *profile;
    e = AddUser(&tried, &given, event).code();
    if (e == 0) {
      *record = tried;
      *profile = given;
      break;
    }
    // Another id helps only when the id was taken; any other failure would not be cured by it.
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

// ---- The registration forms ----

namespace {

// The logins made by a registration, waiting for their form 109 to close (by session).
std::map<const Session*, LoginAccount>& WaitingLogins() {
  // An entry leaves when its form 109 closes or on a reset; a second registration by the same
  // session replaces it.
  static std::map<const Session*, LoginAccount> logins;
  return logins;
}

// A text field (tagged, wire type text) appended to `form`, cut to 255 characters.
void AppendText(std::vector<uint8_t>* form, uint16_t fieldId, const unsigned char* text) {
  const size_t n = text[0];
  // The length counts the two zero type bytes, the text's own length byte and the text. Field 1029
  // with the text abc becomes 04 05 00 06 00 00 03 61 62 63, the numbers high byte first.
  const size_t length = 3 + n;
  const uint8_t head[] = {static_cast<uint8_t>(fieldId >> 8), static_cast<uint8_t>(fieldId),
                          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0,
                          static_cast<uint8_t>(n)};
  form->insert(form->end(), head, head + sizeof head);
  form->insert(form->end(), text + 1, text + 1 + n);
}

// The text of a form field, cut to `maximum` characters, length-prefixed (empty when absent).
void FieldText(const OCB* form, uint16_t fieldId, size_t maximum, unsigned char* out) {
  char text[256] = {};
  out[0] = 0;
  if (GetMemFormText(form, fieldId, text, sizeof text) != 0) return;
  const size_t n = std::min(std::strlen(text), maximum);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
  // The field may have been the password, so the working copy is cleared.
  std::memset(text, 0, sizeof text);
}

// Shows form `formId` with the user id and password, with the window options given (the
// block's rights); `changed` opens it marked changed, so that its close is handled even when
// the user changed nothing.
KLErr ShowAccountForm(Session* s, int16_t formId, const unsigned char* userId, const unsigned char* password,
                      uint32_t options, bool changed) {
  std::vector<uint8_t> fields;
  AppendText(&fields, 1029, userId);
  AppendText(&fields, 1031, password);
  OCB* shown = nullptr;
  const KLErr e = ShowMemForm(s, formId, fields.data(), static_cast<uint32_t>(fields.size()), &shown);
  // The encoded fields hold the password in plain form and are cleared whether or not the form was
  // shown.
  std::fill(fields.begin(), fields.end(), 0);
  if (e.ok() && shown != nullptr) {
    shown->session = s;
    shown->rights = options;
    if (shown->ofr != nullptr) shown->ofr->dataDirty = changed ? 1 : 0;
  }
  return e;
}

constexpr uint32_t kRegisteredOptions = 0x1DF80;  // form 109: read-only
constexpr uint32_t kRetryOptions = 0x15660;       // form 110 again: editable

}  // namespace

KLErr DoAutoRegisterForm(OCB* form) {
  auto* s = static_cast<Session*>(form->session != nullptr ? form->session : CurrentSession);
  if (s == nullptr) return kSrvErrAccessDenied;
  if (form->ofr != nullptr) form->ofr->dataDirty = 0;  // registered once, whatever closes it later
  // A form shown from here that is closed at once (a failed send) registers nothing more.
  static int inside = 0;
  if (inside != 0) return 0;
  struct Inside {
    Inside() { ++inside; }
    ~Inside() { --inside; }
  } guard;
  CR record;
  unsigned char text[256] = {};
  FieldText(form, 1029, 15, text);
  record.setUserId(text);
  FieldText(form, 1007, 23, text);
  record.setFirstName(text);
  FieldText(form, 1011, 3, text);
  record.setInitials(text);
  FieldText(form, 1009, 23, text);
  record.setLastName(text);
  record.setNameType(1);
  UserProfile profile;
  std::string address;
  static const struct { uint16_t field; size_t maximum; } kAddressLines[] = {
      {1013, 81}, {1015, 81}, {1017, 51}, {1019, 51}, {1021, 51}, {1023, 21}};
  // An empty line still adds its carriage return, so the lines after it keep their place in the
  // address.
  for (const auto& line : kAddressLines) {
    FieldText(form, line.field, line.maximum, text);
    address.append(reinterpret_cast<const char*>(text + 1), text[0]);
    address += '\r';
  }
  KLCToPStrN(text, address.c_str(), UserProfile::kAddressField - 1);
  profile.SetPStr(UserProfile::kAddress, UserProfile::kAddressField, text);
  static const struct { uint16_t field; size_t at; size_t width; } kCopied[] = {
      {1031, UserProfile::kPassword, kPasswordField},
      {1025, UserProfile::kTelephone, UserProfile::kTextField},
      {1027, UserProfile::kFax, UserProfile::kTextField},
      {1033, UserProfile::kFourthText, UserProfile::kTextField}};
  for (const auto& c : kCopied) {
    // One less than the stored width, because the profile field also holds the length byte.
    FieldText(form, c.field, c.width - 1, text);
    profile.SetPStr(c.at, c.width, text);
  }
  std::memset(text, 0, sizeof text);
  const unsigned char* givenId = record.userId();
  unsigned char userId[32] = {};
  // The id is saved before AutoRegister, which writes the ids it tries into the record; after a
  // failure the form must show what the user typed.
  PutText(userId, givenId, 15);
  unsigned char password[kPasswordField] = {};
  const KLErr e = AutoRegister(&record, &profile);
  // Read back from the profile, since AutoRegister may have made the password up; the new user
  // sees it on form 109.
  profile.GetPStr(UserProfile::kPassword, kPasswordField, password);
  if (!e.ok()) {
    // The form comes back unchanged: it registers again only once the user has changed it,
    // so a session that ends with it open does not register (and show it) again and again.
    (void)ShowAccountForm(s, kAutoRegisterFormId, userId, password, kRetryOptions, false);
  } else {
    // The account may have got a numbered id, so the form and the login take the id from the
    // record.
    PutText(userId, record.userId(), 15);
    (void)ShowAccountForm(s, kRegisteredFormId, userId, password, kRegisteredOptions, true);
    LoginAccount account;
    const KLErr login = LoginGetPrefs(s, userId, password, kAuthPlain, &account);
    // Cleared before the account goes into the waiting table, where it may stay as long as the
    // form is open.
    std::memset(account.password, 0, sizeof account.password);
    if (login.ok()) {
      WaitingLogins()[s] = account;
    } else {
      LogErrorF("Auto-register login %#s", userId, login.code());
      (void)PostSessionEvent(s, kEventEndSession, nullptr);
    }
  }
  std::memset(password, 0, sizeof password);
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
  return e;
}

KLErr CloseRegisteredForm(OCB* form) {
  auto* s = static_cast<Session*>(form->session != nullptr ? form->session : CurrentSession);
  auto found = WaitingLogins().find(s);
  if (s == nullptr || found == WaitingLogins().end()) return 0;
  // Copied before the erase, which would leave a reference dangling. The entry goes before the
  // send, so a second close finds nothing to send, even when the first send failed.
  const LoginAccount account = found->second;
  WaitingLogins().erase(found);
  uint8_t record[kQVPRecordSize] = {};
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  FillLoginRecord(record, *s, account, static_cast<uint32_t>(now));
  return SendReply(s, kQVPLogin, record);
}

void ResetAutoRegisterForms() { WaitingLogins().clear(); }
