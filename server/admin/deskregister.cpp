/*
 * Ties a server without an owner to its home server and turns the person registering it into that
 * owner. InstallDeskRegistration hands the login a test and a start routine; the start routine
 * gives the session a temporary identity and sends it the registration form. The closed form goes
 * to RegisterDeskServer, which makes the owner's account first, then the home gateway, then brings
 * the administrator's password in line, and last logs a self-registering session in as the owner.
 * The steps share ServerOwnerCid(): while it is zero registration can go on, and once it is set
 * both the offer and a second registration are turned down.
 */
#include "server/admin/deskregister.h"

#include <cstring>
#include <string>

#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "protocol/qvp_link.h"
#include "runtime/kldate.h"
#include "server/dispatch/login.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/gateway/gatewayconfig.h"
#include "server/gateway/gatewayconn.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewayrun.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homegateway.h"
#include "server/gateway/homelink.h"
#include "server/log/srvlog.h"
#include "server/service/formobject.h"
#include "server/service/itemscan.h"
#include "server/service/memforms.h"
#include "server/session/formfields.h"
#include "server/service/login.h"
#include "server/session/session.h"
#include "server/session/timers.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/privileges.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr char kOwnerLastName[] = "_QV_Vedivera";
constexpr char kHomeGatewayName[] = "_QV_DSVGate";
constexpr uint16_t kFieldDocument = 1000, kFieldUserId = 1001, kFieldPassword = 1002;
constexpr uint32_t kRegisterFormFlags = 0x15660;
constexpr char kRegisteringName[] = "(Registering)";
constexpr int16_t kNoVolume = -32768;

// The home gateway's configuration as form-126 fields: a little-endian record and its map.
struct HomeFields {
  // A text with maximum n takes n + 1 bytes, its length first: kUserId (15) fills bytes 0 to 15
  // and kPassword (12) bytes 16 to 28. Shorts take two bytes and longs four, so kCount at 318 ends
  // just before kSizeLimit at 322. A changed offset or maximum has to stay in step with kHomeMap
  // and with the PutText calls.
  enum : int16_t {
    kUserId = 0, kPassword = 16, kAccount = 30, kDocument = 46, kLinkKind = 302, kKeepRemote = 304,
    kSyncFolders = 306, kThreshold = 308, kScanMailbox = 310, kScanOffline = 312, kScanCalendar = 314,
    kUnit = 316, kCount = 318, kSizeLimit = 322, kBatchMode = 326, kSize = 328,
  };
};
// Each entry joins a form field id to a record offset; for texts the last number is the maximum
// without the length byte. The all-zero entry ends the map and must stay last.
const FieldMapEntry kHomeMap[] = {
    {1196, 1, kWireText, HomeFields::kUserId, 15},   {1103, 1, kWireText, HomeFields::kPassword, 12},
    {1102, 1, kWireText, HomeFields::kAccount, 15},  {1205, 1, kWireText, HomeFields::kDocument, 255},
    {1101, 2, kWireShort, HomeFields::kLinkKind, 0}, {1199, 2, kWireShort, HomeFields::kKeepRemote, 0},
    {1200, 2, kWireShort, HomeFields::kSyncFolders, 0}, {1140, 2, kWireShort, HomeFields::kThreshold, 0},
    {1210, 2, kWireShort, HomeFields::kScanMailbox, 0}, {1207, 2, kWireShort, HomeFields::kScanOffline, 0},
    {1214, 2, kWireShort, HomeFields::kScanCalendar, 0}, {1203, 2, kWireShort, HomeFields::kUnit, 0},
    {1204, 3, kWireLong, HomeFields::kCount, 0},     {1211, 3, kWireLong, HomeFields::kSizeLimit, 0},
    {1198, 2, kWireShort, HomeFields::kBatchMode, 0}, {0, 0, 0, 0, 0},
};

// Cuts the text at maximum without reporting it and needs maximum + 1 bytes at that offset. The
// maximum may not exceed 255, because the length is kept in one byte. Bytes behind a shorter text
// are left as they are, so the caller starts from a zeroed record.
void PutText(uint8_t* record, int16_t at, const std::string& text, size_t maximum) {
  const size_t n = text.size() < maximum ? text.size() : maximum;
  record[at] = static_cast<uint8_t>(n);
  std::memcpy(record + at + 1, text.data(), n);
}
void PutShort(uint8_t* record, int16_t at, uint16_t v) {
  record[at] = static_cast<uint8_t>(v);
  record[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Lowest byte first: 3600 is 0x0E10 and is stored as 10 0E 00 00.
void PutLong(uint8_t* record, int16_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A failed read and an empty field both give an empty string, which RegisterDeskServer takes as
// "not given". The size passed on includes one byte beyond the text: a maximum of 15 asks for 16,
// and 255 asks for the full 256 of the buffer.
std::string FormText(const OCB* form, uint16_t id, uint32_t maximum) {
  char text[256] = {};
  if (GetMemFormText(form, id, text, maximum + 1 < sizeof text ? maximum + 1 : sizeof text) != 0) return {};
  return text;
}

// Zeroes the characters before clearing, since clear() alone only resets the length and can leave
// the password in the string's buffer.
void Wipe(std::string* s) {
  if (!s->empty()) std::memset(s->data(), 0, s->size());
  s->clear();
}

// Makes, fills and installs the home gateway document; forces its first run.
KLErr MakeHomeGateway(Session* s, const std::string& userId, const std::string& password, const std::string& doc) {
  OCB* folder = nullptr;
  int32_t e = OpenTypedFolder(kTypedGateways, &folder).code();
  if (e != 0) return e;
  if (s != nullptr) s->privilegeFlags |= 0x0010 | 0x0008;
  unsigned char name[32] = {};
  KLPStrSet(name, kHomeGatewayName);
  int32_t index = -1;
  OCB* made = nullptr;
  SessionRec* saved = CurrentSession;
  CurrentSession = nullptr;  // the server's own document: its save installs it
  // The index is passed by address because ReadItemAt needs it below to find the new document
  // again when the save has not installed it.
  e = ObjCreate(kObjFormDoc, name, folder, &index, &made, kGatewayFormId, 0).code();
  if (e == 0) {
    e = WriteHomeGatewayFields(made, userId, password, doc).code();
    // The document is closed even when writing its fields failed, so it does not stay open. The
    // write error comes first; the close code counts only if the write succeeded.
    const int32_t closed = ObjClose(made, kCloseFromNoList).code();
    if (e == 0) e = closed;
  }
  // Reached after success and failure alike; returning before this point would leave the server
  // running this request without its current session.
  CurrentSession = saved;
  ItemRec item;
  if (e == 0 && FindGatewayByName(kHomeGatewayName) < 0) {
    // Not installed by the save: install it as new.
    e = ReadItemAt(folder, index, &item).code();
    // Reads the new item back from the folder, as the installation works from the item and not
    // from the open document.
    if (e == 0) e = ProcessGatewayFile(item, true, false).code();
  }
  (void)ObjClose(folder, kCloseFromNoList);
  // Tested only after the folder is closed, so that a failure does not leave the folder open. No
  // run is forced for a gateway that could not be made.
  if (e != 0) return e;
  (void)ForceGateways(kHomeGatewayName, false);
  KLConsolePrintf("DSV Config: Gateway configured.\n");
  return 0;
}

// The registration session becomes a normal session of the owner, sent its login record.
KLErr LogInOwner(Session* s, const unsigned char* userId, const std::string& password) {
  // Password in length-prefixed form, cut to the same 12 characters that RegisterDeskServer stored
  // in the profile; a different cut here would make a longer password fail.
  unsigned char pw[kPasswordField] = {};
  KLPStrSet(pw, std::string_view(password).substr(0, 12));
  LoginAccount account;
  int32_t e = LoginGetPrefs(s, userId, pw, kAuthPlain, &account).code();
  std::memset(pw, 0, sizeof pw);
  // Both copies are cleared before the result is looked at, so the error return is covered too,
  // and FinishLogin receives the account without its password.
  std::memset(account.password, 0, sizeof account.password);
  if (e != 0) return e;
  return FinishLogin(s, userId, account, s->flagsWord).code();
}

}  // namespace

KLErr WriteHomeGatewayFields(OCB* document, const std::string& userId, const std::string& password,
                             const std::string& doc) {
  // Starts zeroed, so the unused tail of each text is zero. Every offset named in kHomeMap is then
  // set below; a field added to the map needs its own line here.
  uint8_t record[HomeFields::kSize] = {};
  PutText(record, HomeFields::kUserId, userId, 15);
  PutText(record, HomeFields::kPassword, password, 12);
  PutText(record, HomeFields::kAccount, kHomeLinkUserId, 15);
  PutText(record, HomeFields::kDocument, doc, 255);
  PutShort(record, HomeFields::kLinkKind, kGWLinkDoc);
  PutShort(record, HomeFields::kKeepRemote, 1);
  PutShort(record, HomeFields::kSyncFolders, 2);
  PutShort(record, HomeFields::kThreshold, 1);
  PutShort(record, HomeFields::kScanMailbox, 1);
  PutShort(record, HomeFields::kScanOffline, 1);
  PutShort(record, HomeFields::kScanCalendar, 1);
  PutShort(record, HomeFields::kUnit, 1);
  // With unit 1 this count gives the hourly run, beside the run that threshold 1 starts for each
  // queued message.
  PutLong(record, HomeFields::kCount, 3600);
  PutLong(record, HomeFields::kSizeLimit, 0);
  // The home server relays the directory syncs of every site it reaches: the home link takes
  // batch administration from wherever it started (a new gateway document's default takes
  // only what started at the peer itself).
  PutShort(record, HomeFields::kBatchMode, static_cast<uint16_t>(kGWBatchAccept));
  uint32_t length = 0;
  const KLErr e = SaveRecordToForm(document, record, sizeof record, kHomeMap, &length, true);
  // The record holds the home server's password in plain form, so it is cleared whether or not the
  // save worked.
  std::memset(record, 0, sizeof record);
  return e;
}

KLErr SendRegistrationForm(Session* session, const unsigned char* userId, const unsigned char* password) {
  std::string form;
  // Appends one field: its header, two zero bytes, the length byte, then the characters. The
  // header therefore announces 3 + n bytes: "ann" gives length 6 and the value 00 00 03 'a' 'n'
  // 'n'. A null pointer gives n = 0, an empty text of 3 bytes.
  auto text = [&](uint16_t id, const unsigned char* p) {
    const size_t n = p != nullptr ? p[0] : 0;
    uint8_t header[12];
    const size_t h = MakeFieldHeader(id, 0, static_cast<uint32_t>(3 + n), header);
    form.append(reinterpret_cast<const char*>(header), h);
    form += std::string{0, 0, static_cast<char>(n)};
    if (n != 0) form.append(reinterpret_cast<const char*>(p + 1), n);
  };
  text(kFieldUserId, userId);
  text(kFieldPassword, password);
  OCB* shown = nullptr;
  int32_t e = OpenMemFormWithBytes(kDeskRegisterForm, reinterpret_cast<const uint8_t*>(form.data()),
                                   static_cast<uint32_t>(form.size()), &shown).code();
  // These bytes include the password; they are cleared before the error check so that a failed
  // open does not skip it.
  std::memset(form.data(), 0, form.size());
  if (e != 0) return e;
  shown->rights = kRegisterFormFlags;
  e = SendMemFormOpen(session, shown).code();
  // The send can fail before or after the form has joined the open list, so the close mode follows
  // where the form is now. After a successful send the form stays open for the client.
  if (e != 0) (void)ObjClose(shown, shown->onList == kOCBOnOpenList ? kCloseFromOpenList : kCloseFromNoList);
  return e;
}

// Reads the settings and the owner afresh on each call, so the offer ends as soon as an owner is
// set or logons are disabled.
bool DeskRegistrationOffered() {
  const LoginSettings& settings = ServerLoginSettings();
  return settings.deskRegistration && !settings.logonsDisabled && ServerOwnerCid() == 0;
}

KLErr StartRegistrationSession(Session* session, const unsigned char* userId, const unsigned char* password) {
  // A blank record: no folder, a person on a LAN link, a remote user elsewhere.
  CR record;
  record.setVolume(kNoVolume);
  const bool lan = session->connType == kConnTCPStream || session->connType == kConnUDP;
  unsigned char name[32] = {};
  KLPStrSet(name, kRegisteringName);
  record.setLastName(name);
  // Rights: those of "Autoregistered Users" over nothing, completed with the defaults.
  const int32_t group = BuiltInPGIndex(BuiltInPG::kAutoregistered);
  // A negative index means the group does not exist; the list then stays empty and the merge below
  // works without it.
  if (group >= 0) (void)PGAppendIndex(record.pgList(), kCRPGListField, group, kPGListCapacity);
  UserProfile profile;
  UserPrivileges merged;
  GetUserPrivs(&merged, &profile, record, static_cast<int32_t>(session->clientKind), false, false, nullptr, nullptr);
  record.setNameType(lan ? kNTPerson : 5);
  // Copied only after the name type is set; later changes to the local record would not reach the
  // session.
  std::memcpy(session->user, record.bytes(), kCRSize);
  std::memcpy(session->userName, name, name[0] + 1u);
  // No user stands behind this session. Zero also keeps SaveAdminPassword from taking it for the
  // owner's.
  session->userId = 0;
  std::memcpy(session->effectivePrivileges, merged.bytes(), kPrivRecordSize);
  // The two working words lose one bit each, see-hidden here and home page in the next, while
  // effectivePrivileges keeps the merged record unchanged.
  session->privileges[0] = static_cast<uint16_t>(merged.U16(kPrivWord1At) & ~kPrivSeeHidden);
  session->privileges[1] = static_cast<uint16_t>(merged.U16(kPrivWord2At) & ~kPriv2HomePage);
  // Checked again here although the offer tests it too, because this routine can be called
  // directly. The session fields are already filled by now, but no timer runs and no form has been
  // sent.
  if (ServerLoginSettings().logonsDisabled) return kSrvErrLogonsDisabled;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  session->loginTime = now;
  StartLoginTimers(session, kNoTimeLimit);
  return SendRegistrationForm(session, userId, password);
}

void InstallDeskRegistration() {
  RegistrationOffer offer;
  // The session argument is ignored, because the offer depends on the server's state alone.
  offer.offered = [](const Session&) { return DeskRegistrationOffered(); };
  offer.start = &StartRegistrationSession;
  SetRegistrationOffer(&offer);
}

KLErr RegisterDeskServer(OCB* form) {
  // The form's own session comes first, the current one second. Both may be null, so each later
  // use of s tests it.
  auto* s = static_cast<Session*>(form->session != nullptr ? form->session : CurrentSession);
  std::string doc = FormText(form, kFieldDocument, 255);
  std::string userId = FormText(form, kFieldUserId, 15);
  std::string password = FormText(form, kFieldPassword, 12);
  unsigned char shown[16] = {};
  KLPStrSet(shown, std::string_view(userId).substr(0, 15));
  if (ServerOwnerCid() != 0) {
    // A registered server keeps its owner: a second form 90 changes nothing.
    LogErrorF("Register DSV: %#s", static_cast<const unsigned char*>(shown), kSrvErrAccessDenied);
    Wipe(&password);
    return kSrvErrAccessDenied;
  }
  // The connection document's login, unless the form gives it.
  GatewayConnection connection;
  // An empty name counts as not found without an attempt to open anything. The code is kept apart
  // from e, because registration goes on without the document.
  const int32_t connError = doc.empty() ? kSrvErrNotFound : OpenConnectionDocument(doc, true, &connection).code();
  if (connError == 0) {
    if (userId.empty()) userId = connection.userId;
    if (password.empty()) password = connection.password;
  }
  // Set again because the user id may just have come from the connection document; the log lines
  // and LogInOwner use this copy.
  KLPStrSet(shown, std::string_view(userId).substr(0, 15));
  CR record;
  unsigned char text[64] = {};
  record.setNameType(kNTPerson);
  KLPStrSet(text, kOwnerLastName);
  record.setLastName(text);
  KLPStrSet(text, std::string_view(userId).substr(0, 15));
  record.setUserId(text);
  UserProfile profile;
  KLPStrSet(text, std::string_view(password).substr(0, 12));
  profile.SetPStr(UserProfile::kPassword, kPasswordField, text);
  std::memset(text, 0, sizeof text);
  // The owner may log in whatever the groups of a new post office give.
  UserPrivileges own = profile.privileges();
  own.SetU16(UserPrivileges::kAllow, static_cast<uint16_t>(own.U16(UserPrivileges::kAllow) | 0x0003));
  profile.setPrivileges(own);
  int32_t e = AddUser(&record, &profile, 0).code();
  // The buffer was zeroed above, so this puts an empty password into the local profile once
  // AddUser has had the real one.
  profile.SetPStr(UserProfile::kPassword, kPasswordField, text);
  if (e == 0) {
    LogErrorF("DSV: Registered %#s", static_cast<const unsigned char*>(shown), 0);
    // Needs AddUser to have succeeded, since record.cid() identifies the new account.
    // SaveAdminPassword below compares against this value, so it must be set before that call.
    SetServerOwnerCid(record.cid());
    // Unresolved names go to the home server; the second switch, for bound routes, starts off and
    // can be turned on in the settings form.
    SetHomeRouting(true, false);
    SysProfile& p = ServerSysProfile();
    p.SetU16(SysProfile::kOptions, static_cast<uint16_t>(p.U16(SysProfile::kOptions) & ~kSysOptNoDirectoryEntry));
  }
  if (connError != 0) SendGatewayAlert(1265, 2, connError);
  if (e == 0) e = MakeHomeGateway(s, userId, password, doc);
  if (e == 0 && s != nullptr) {
    unsigned char pw[kPasswordField] = {};
    KLPStrSet(pw, std::string_view(password).substr(0, 12));
    // SaveAdminPassword acts only for a session whose user id is the owner's, and a registration
    // session has 0. The owner's id is lent for that one call and then put back.
    const uint32_t savedUser = s->userId;
    s->userId = record.cid();
    (void)SaveAdminPassword(s, pw);
    s->userId = savedUser;
    std::memset(pw, 0, sizeof pw);
  }
  // Only a session that began as a self-registration changes identity; an ordinary session that
  // closed the form stays who it was. The password is still needed here, so it is wiped
  // afterwards.
  if (e == 0 && s != nullptr && s->selfRegistration) e = LogInOwner(s, shown, password);
  Wipe(&password);
  if (e != 0) {
    LogErrorF("Register DSV: %#s", static_cast<const unsigned char*>(shown), e);
    SendGatewayAlert(1263, 833, e);
  }
  return e;
}

KLErr SaveAdminPassword(Session* session, const unsigned char* password) {
  // Any other session, or a server without an owner, gets 0 and not an error, so a caller need not
  // check whose password is changing.
  if (session == nullptr || ServerOwnerCid() == 0 || session->userId != ServerOwnerCid()) return 0;
  unsigned char adminId[SysProfile::kAdminNameField] = {};
  ServerSysProfile().GetPStr(SysProfile::kAdminName, SysProfile::kAdminNameField, adminId);
  int32_t count = 0;
  CR admin;
  int32_t e = ODFindByUserID(adminId, &count, &admin);
  // With no match or several, the administrator's entry is not certain, and no profile is read or
  // written.
  if (e == 0 && count != 1) e = kSrvErrNoSuchUser;
  UserProfile profile;
  if (e == 0) e = UserProfileIO(admin.volume(), admin.dirId(), true, &profile, nullptr, kUserProfileSize).code();
  if (e == 0) {
    unsigned char current[kPasswordField] = {};
    profile.GetPStr(UserProfile::kPassword, kPasswordField, current);
    // Only an unset password, or one equal to the administrator's user id, is replaced. One chosen
    // by the administrator stays, and the result is still 0.
    if (current[0] == 0 || KLCompareStrings(current, adminId) == 0) {
      unsigned char next[kPasswordField] = {};
      KLPStrNCopy(next, password, 12);
      profile.SetPStr(UserProfile::kPassword, kPasswordField, next);
      e = UserProfileIO(admin.volume(), admin.dirId(), false, &profile, nullptr, kUserProfileSize).code();
      std::memset(next, 0, sizeof next);
    }
    std::memset(current, 0, sizeof current);
    // Blanks the password in the local profile only; the write above is already done, so the
    // stored one is not affected.
    profile.SetPStr(UserProfile::kPassword, kPasswordField, current);
  }
  if (e != 0) LogError("Save admin PW", e);
  return e;
}
