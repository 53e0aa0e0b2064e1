#include "server/admin/usermaint.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/kldate.h"
#include "server/admin/batch.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/directory/odrebuild.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/delivery.h"
#include "server/mail/routes.h"
#include "server/service/forcelogoff.h"
#include "server/service/iteminfo.h"
#include "server/service/login.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/userchange.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/privileges.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/trash/objdelete.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/access/privgroups.h"
#include "server/admin/deskregister.h"
#include "server/admin/desksettings.h"
#include "server/admin/groupmodels.h"
#include "server/admin/permform.h"
#include "server/admin/autoregister.h"
#include "server/admin/sysprofform.h"
#include "server/admin/usercfg.h"
#include "server/admin/userprivs.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/access/rights.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/postoffice/userhome.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint32_t kVoiceClient = 11;
constexpr uint8_t kUserObjectType = 21;
constexpr uint8_t kRegisteredUser = 1;
constexpr uint8_t kRemoteUser = 5;
// Statistics events and the switches that log them.
constexpr int16_t kEventPassword = 31;
constexpr int kSwitchPassword = 32;
constexpr int16_t kEventUserAdded = 1016;
constexpr int16_t kEventUserDeleted = 1017;
constexpr int16_t kEventUserChanged = 1018;
constexpr int32_t kValidateName = 1, kValidateUserId = 2, kValidateAliases = 4;
// Names no entry may take: strings 2703, 2704, 2705 and 2723 ("Receipt Office").
constexpr int32_t kReservedNames[] = {2703, 2704, 2705, 2723};
constexpr int kSwitchUsers = 33;

// A length-prefixed text of a request field, cut to `maximum` characters and to the record.
void ReadPText(const uint8_t* request, int32_t length, int32_t at, size_t maximum, unsigned char* out) {
  out[0] = 0;
  if (at >= length) return;
  size_t n = request[at];
  if (n > maximum) n = maximum;
  if (n > static_cast<size_t>(length - at - 1)) n = static_cast<size_t>(length - at - 1);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, request + at + 1, n);
}

// The stored password proves `given`: compared without regard to case and in constant time;
// an empty stored password is matched only by an empty one.
bool PasswordMatches(const unsigned char* stored, const unsigned char* given) {
  if (stored[0] == 0) return given[0] == 0;
  return LoginAuthenticate(kAuthPlain, stored, given, nullptr, nullptr) == 1;
}

bool SameText(const unsigned char* a, const unsigned char* b) { return KLCompareStrings(a, b) == 0; }

bool UserLoggedIn(const unsigned char* userId) {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && SessionLoggedIn(*s) && SameText(s->userName, userId)) return true;
  }
  return false;
}

// One fewer user of the name type in the system profile, which is saved.
// The server's count of registered (1) or remote (5) users, one up or down, written through.
void CountUser(uint8_t nameType, int delta) {
  size_t field = 0;
  if (nameType == kRegisteredUser) field = SysProfile::kRegularUsers;
  if (nameType == kRemoteUser) field = SysProfile::kRemoteUsers;
  if (field == 0) return;
  SysProfile& sys = ServerSysProfile();
  if (delta > 0) sys.SetU32(field, sys.U32(field) + 1);
  if (delta < 0 && sys.U32(field) != 0) sys.SetU32(field, sys.U32(field) - 1);
  int16_t volRef = 0;
  int32_t dirId = 0;
  int32_t e = PostOfficeRoot(&volRef, &dirId);
  if (e == 0) e = SysProfileIO(volRef, dirId, &sys, false);
  if (e != 0) LogError("Writing system profile", e);
}

// Removes a user's home folder contents and the objects beside its desktop: each failure is
// logged (a missing object is no failure) and the next step goes on.
void DeleteUserFiles(int16_t volume, uint32_t dirId, const unsigned char* userId) {
  const int32_t e = DeleteFolderTree(volume, static_cast<int32_t>(dirId));
  if (e != 0 && e != kKLErrFileNotFound) LogErrorF("Could not delete user %#s's files", userId, e);
  struct Companion {
    const char* name;
    uint16_t type;
    KLFormat<const unsigned char*> failure;
  };
  static const Companion kCompanions[] = {
      {"ENProf", kObjForm, "Could not delete user %#s's profile"},
      {"Resume", kObjDocument, "Could not delete user %#s's resume"},
      {"UserPref", kObjDocument, "Could not delete user %#s's preferences"},
      {"Search", kObjFormDoc, "Could not delete user %#s's search form"},
  };
  for (const Companion& c : kCompanions) {
    ObjectId id{};
    id.volume = volume;
    id.dirId = static_cast<int32_t>(dirId);
    id.type = c.type;
    id.name[0] = static_cast<unsigned char>(std::strlen(c.name));
    std::memcpy(id.name + 1, c.name, id.name[0]);
    const int32_t rc = c.type == kObjDocument ? DeleteObjRef(id, false, c.type, true, true) : DeleteObjectFile(id);
    if (rc != 0 && rc != kKLErrFileNotFound) LogErrorF(c.failure, userId, rc);
  }
  // The desktop goes on the volume's deleted-users list, whose trash collection removes
  // what is left of the home.
  OCB* list = nullptr;
  ItemRec item;
  int32_t rc = OpenDirListFolder(volume, &list);
  if (rc == 0) rc = MakeItemRec(NewItemParams{kObjFolder, userId, nullptr, 0, 0, 0}, &item).code();
  if (rc == 0) {
    ObjSpec desktop{};
    desktop.volume = volume;
    desktop.dirId = static_cast<int32_t>(dirId);
    static const char kDesktop[] = "ENInfo";
    desktop.name[0] = sizeof kDesktop - 1;
    std::memcpy(desktop.name + 1, kDesktop, sizeof kDesktop - 1);
    item.SetSpec(ItemRec::kLocation, desktop);
    int32_t index = -1;
    rc = AddItemRec(list, &index, &item).code();
  }
  if (list != nullptr) {
    const int32_t closed = ObjClose(list, kCloseFromNoList);
    if (rc == 0) rc = closed;
  }
  if (rc != 0) LogErrorF("Failed to move userid %#s to DUL", userId, rc);
}

KLErr SendUserReply(Session* s, int32_t code, int32_t result, const uint8_t* request) {
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, QVPUserReply::kResult, static_cast<uint16_t>(result));
  std::memcpy(reply + QVPUserReply::kClientRef, request + QVPUserRequest::kClientRef, 2);
  return ObjSvcSend(s, code, reply, QVPUserReply::kSize);
}

// ---- The user configuration form ----

constexpr int16_t kText = static_cast<int16_t>(kWireText);
constexpr int16_t kShort = static_cast<int16_t>(kWireShort);
constexpr int16_t kLong = static_cast<int16_t>(kWireLong);
constexpr size_t kFormRoom = 4096;
constexpr int32_t kEditableFormsVersion = 2496;

// The directory record's fields of the form (kind 1 text, 3 32-bit, 4 a flag bit, 5 a byte).
constexpr FieldMapEntry kRecordFields[] = {
    {1201, 1, kText, CR::kUserId, 23},   {1202, 1, kText, CR::kFirstName, 23}, {1203, 1, kText, CR::kInitials, 3},
    {1204, 1, kText, CR::kLastName, 23}, {1223, 5, kShort, CR::kNameType, 0}, {1500, 3, kLong, CR::kCid, 0},
    {1227, 4, kShort, CR::kFlags, 8},    {1247, 4, kShort, CR::kFlags, 10},   {1250, 4, kShort, CR::kFlags, 11},
    {0, 0, 0, 0, 0},
};
constexpr int16_t kOwnPrivileges = static_cast<int16_t>(UserProfile::kPrivileges);
constexpr FieldMapEntry kProfileFields[] = {
    {1205, 1, kText, UserProfile::kAddress, 249},
    {1206, 1, kText, UserProfile::kTelephone, 79},
    {1207, 1, kText, UserProfile::kFax, 79},
    {1217, 1, kText, UserProfile::kPassword, 12},
    {1224, 1, kText, UserProfile::kFourthText, 79},
    {1256, 1, kText, UserProfile::kSecondPassword, 12},
    {1220, 3, kLong, kOwnPrivileges + UserPrivileges::kDailyTime, 0},
    {1257, 3, kLong, kOwnPrivileges + UserPrivileges::kDiskQuota, 0},
    {1222, 3, kLong, kOwnPrivileges + UserPrivileges::kIdleTimeout, 0},
    {1219, 3, kLong, kOwnPrivileges + UserPrivileges::kSearchLimit, 0},
    {1235, 3, kLong, UserProfile::kCreated, 0},
    {0, 0, 0, 0, 0},
};

int16_t UserFormId(uint8_t nameType) {
  switch (nameType) {
    case 1: case 5: return 125;
    case 4: return 114;
    case 8: return 108;
    case 10: return 107;
    case 12: return 94;
    default: return 115;
  }
}

// Whether the session may edit the entry's form: without a session always; the
// administrator from client version 2496 on; a privileged session or one with privilege bit
// 10 likewise, for entries other than another administrator's.
bool FormEditable(const Session* s, const CR& record) {
  if (s == nullptr) return true;
  int32_t refused = 0;
  const int32_t level = CheckAdmin(&refused);
  if (level == 5) return true;
  if (s->clientVersion < kEditableFormsVersion) return false;
  if (level == 1) return true;
  const uint16_t flags = record.flags();
  const bool otherAdmin = AdminLevelOf(record.userId(), &flags) != 0 && !SameText(s->userName, record.userId());
  return (level == 3 || (s->privileges[0] & kPrivEditUsers) != 0) && !otherAdmin;
}

uint32_t gMemFormCounter = 1;

}  // namespace

KLErr BuildUserCfgForm(Session* s, uint32_t cid, const unsigned char* userId, std::vector<uint8_t>* fields,
                         int16_t* formId, bool* editable) {
  int32_t e = 0;
  if (EnoughMemory(&e) == 0) return e;
  CR record;
  int32_t count = 0;
  e = cid != 0 ? ODFindByCID(cid, &count, &record) : ODFindByUserID(userId, &count, &record);
  if (e != 0) return e;
  if (count == 0) return kSrvErrNoSuchUser;
  UserProfile profile;
  if (IsMailboxNameType(record.nameType())) {
    e = UserProfileIO(record.volume(), record.dirId(), true, &profile, nullptr, kUserProfileSize);
    if (e != 0) return e;
  }
  *editable = FormEditable(s, record);
  if (!*editable) {
    std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
    std::memset(profile.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
  }
  fields->assign(kFormRoom, 0);
  size_t used = 0;
  (void)PackFormFields(fields->data(), kFormRoom, record.bytes(), kCRSize, kRecordFields, &used);
  const bool mailbox = IsMailboxNameType(record.nameType());
  if (mailbox) {
    (void)PackFormFields(fields->data(), kFormRoom, profile.bytes(), kUserProfileSize, kProfileFields, &used);
    (void)PackFormFields(fields->data(), kFormRoom, profile.bytes(), kUserProfileSize, UserPrivilegeFieldMap(), &used);
  }
  PackEffectivePrivileges(record, mailbox ? &profile : nullptr, fields->data(), kFormRoom, &used);
  // The entry's own tagged fields (its voice number among them) go to the form as they are.
  const size_t extra = std::min<size_t>(static_cast<size_t>(std::max<int16_t>(record.varLen(), 0)), CR::kVarDataField);
  if (used + extra <= kFormRoom) {
    std::memcpy(fields->data() + used, record.bytes() + CR::kVarData, extra);
    used += extra;
  }
  fields->resize(used);
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
  std::memset(profile.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
  *formId = UserFormId(record.nameType());
  return 0;
}

// ---- Saving the user configuration form ----

namespace {

// The name-type change table (rows the old type 0-7, columns the new): 16 allowed, 0 refused;
// else the changes of the registered (1 up, 4 down) and remote (2 up, 8 down) counts.
constexpr uint8_t kTypeChanges[8][8] = {
    {16, 1, 16, 16, 16, 2, 16, 16}, {0, 16, 0, 0, 4, 6, 0, 0}, {0, 0, 16, 0, 0, 0, 0, 0},
    {0, 0, 0, 16, 0, 0, 0, 16},     {0, 1, 0, 0, 16, 2, 0, 0}, {0, 9, 0, 0, 8, 16, 0, 0},
    {0, 1, 16, 16, 16, 2, 16, 16},  {0, 0, 0, 16, 0, 0, 0, 16},
};

// 0 with the counts changed, or 1047 for a change the table refuses.
KLErr ChangeNameType(uint8_t from, uint8_t to) {
  if (from == to) return 0;
  if (from >= 8 || to >= 8) return IsConfSubType(from) && IsConfSubType(to) ? 0 : kSrvErrBadUserClass;
  const uint8_t change = kTypeChanges[from][to];
  if (change == 0) return kSrvErrBadUserClass;
  if (change == 16) return 0;
  if ((change & 1) != 0) CountUser(kRegisteredUser, 1);
  if ((change & 4) != 0) CountUser(kRegisteredUser, -1);
  if ((change & 2) != 0) CountUser(kRemoteUser, 1);
  if ((change & 8) != 0) CountUser(kRemoteUser, -1);
  return 0;
}

bool IsUserFormId(int16_t formId) {
  return formId == 94 || formId == 107 || formId == 108 || formId == 114 || formId == 115 || formId == 125;
}

// The memory forms of configuration forms: an existing entry's, and a new entry's.
constexpr char kEntryFormName[] = "UserCfg";
constexpr char kNewEntryFormName[] = "NewEntry";

bool IsNewEntryForm(const OCB* b) {
  const unsigned char* name = b->ofr->id.name;
  return name[0] == sizeof kNewEntryFormName - 1 && std::memcmp(name + 1, kNewEntryFormName, name[0]) == 0;
}

ObjCloseHooks gPreviousClose{};

// The closing action installed before this one. Installed again over a chain that already
// held it, the chain would come back here: the second visit ends it.
KLErr PreviousTypeClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  static int passing = 0;
  if (passing != 0 || gPreviousClose.typeClose == nullptr) return UnhandledTypeClose(b, save, force, applyForm);
  ++passing;
  const int32_t e = gPreviousClose.typeClose(b, save, force, applyForm);
  --passing;
  return e;
}

// Closing a changed user configuration form saves it (UpdateUser); every other block goes
// on to the closing action installed before this one.
KLErr UserFormClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  const int16_t formId = b->ofr != nullptr ? static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId)) : 0;
  if (b->type == kObjMF && b->parent == nullptr && IsUserFormId(formId)) {
    // A new entry's form makes the entry when it is closed with something typed; an empty
    // one closed makes nothing.
    const bool newEntry = IsNewEntryForm(b);
    if (!save || b->ofr->dataDirty == 0) return 0;
    SessionRec* saved = CurrentSession;
    if (b->session != nullptr) CurrentSession = b->session;
    const int32_t e = newEntry ? AddEntryFromForm(b).code() : UpdateUser(b).code();
    CurrentSession = saved;
    b->ofr->dataDirty = 0;  // the form itself is stored nowhere
    return e;
  }
  // A permission list's settings go back into its container.
  if (b->type == kObjACL && b->ofr != nullptr && b->ofr->writer == b) {
    if (!save) return 0;
    return ReadPermissionsForm(b).code();
  }
  // An item's Info form opened by a batch run, where the sessions' closing action for Info
  // forms may not be installed.
  if (b->type == kObjMF && b->parent != nullptr && IsInfoFormId(formId) && formId != kInfoFormHit) {
    if (!save || b->ofr->dataDirty == 0) return 0;
    const int32_t e = ApplyInfoFormBlock(b).code();
    b->ofr->dataDirty = 0;
    return e;
  }
  if (b->type == kObjMF && b->parent == nullptr && formId == kPasswordFormId) {
    if (!save || b->ofr->dataDirty == 0) return 0;
    b->ofr->dataDirty = 0;
    return DoPasswordForm(b).code();
  }
  // A desk server's registration form.
  if (b->type == kObjMF && b->parent == nullptr && formId == kDeskRegisterForm) {
    if (!save || b->ofr->dataDirty == 0) return 0;
    b->ofr->dataDirty = 0;
    return RegisterDeskServer(b).code();
  }
  // A desk server's settings.
  if (b->type == kObjMF && b->parent == nullptr && formId == kDeskSettingsForm) {
    if (!save || b->ofr->dataDirty == 0) return 0;
    b->ofr->dataDirty = 0;
    return SaveDeskSettings(b).code();
  }
  // Self-registration: the registration form registers, the form showing the new account
  // sends the login record once it is closed.
  if (b->type == kObjMF && b->parent == nullptr && formId == kAutoRegisterFormId) {
    if (!save || b->ofr->dataDirty == 0) return 0;
    b->ofr->dataDirty = 0;
    return DoAutoRegisterForm(b).code();
  }
  if (b->type == kObjMF && b->parent == nullptr && formId == kRegisteredFormId) {
    b->ofr->dataDirty = 0;
    return CloseRegisteredForm(b).code();
  }
  if (b->type == kObjMF && b->parent == nullptr && formId == kSysProfileFormId) {
    if (!save || b->ofr->dataDirty == 0) return 0;
    const int32_t e = WriteSysProfileForm(b).code();
    b->ofr->dataDirty = 0;
    return e;
  }
  // The mail accounts form opened from a user configuration form: a memory form is read
  // here; a filed USERCFG document is saved first by the closing action before.
  const bool accounts = formId == kUserCfgFormId && b->parent != nullptr && save && b->ofr != nullptr &&
                        b->ofr->dataDirty != 0 && (b->type == kObjMF || b->type == kObjFormDoc);
  if (accounts && b->type == kObjMF) {
    b->ofr->dataDirty = 0;
    return CloseUserCfgForm(b).code();
  }
  int32_t e = PreviousTypeClose(b, save, force, applyForm);
  if (e == 0 && accounts) e = CloseUserCfgForm(b).code();
  return e;
}

}  // namespace

KLErr DoPasswordForm(OCB* form) {
  auto* s = static_cast<Session*>(form->session != nullptr ? form->session : CurrentSession);
  if (s == nullptr) return kSrvErrAccessDenied;
  char texts[3][kPasswordField + 1] = {};
  static const uint16_t kFields[] = {1004, 1006, 1008};  // old, new, confirmation
  for (int i = 0; i < 3; ++i) {
    const int32_t e = GetMemFormText(form, kFields[i], texts[i], sizeof texts[i]).code();
    if (e != 0 && e != kSrvErrNotFound) return e;
  }
  unsigned char oldPassword[kPasswordField + 1] = {}, newPassword[kPasswordField + 1] = {},
                confirmed[kPasswordField + 1] = {};
  KLCToPStr(oldPassword, texts[0]);
  KLCToPStr(newPassword, texts[1]);
  KLCToPStr(confirmed, texts[2]);
  int32_t e = KLCompareStrings(newPassword, confirmed) == 0 ? 0 : kSrvErrInvalidPassword;
  if (e == 0) e = ChangePassword(s, oldPassword, newPassword).code();
  for (auto* secret : {oldPassword, newPassword, confirmed}) std::memset(secret, 0, kPasswordField + 1);
  for (auto& t : texts) std::memset(t, 0, sizeof t);
  return e;
}

namespace {

// Field 1255 of a user form, header and all, becomes the entry's own tagged fields (varData),
// which other parts read it from (the voice service's number). A field longer than the room
// is left out.
constexpr uint16_t kEntryFieldsId = 1255;

void TakeEntryFields(const std::vector<uint8_t>& fields, CR* edited) {
  for (size_t at = 0; at < fields.size();) {
    uint16_t id = 0;
    uint32_t extra = 0, length = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    if (NextFormField(fields.data(), fields.size(), at, &id, &extra, &value, &length, &next) != 0) return;
    if (id == kEntryFieldsId && next - at <= CR::kVarDataField) {
      std::memcpy(edited->bytes() + CR::kVarData, fields.data() + at, next - at);
      edited->setVarLen(static_cast<int16_t>(next - at));
      return;
    }
    at = next;
  }
}

}  // namespace

KLErr ReadUserCfgForm(OCB* form, CR* edited, UserProfile* values, bool* ownSwitches) {
  *edited = CR();
  *values = UserProfile();
  if (ownSwitches != nullptr) *ownSwitches = false;
  const DocHeader h = OFRDocHeader(*form->ofr);
  const int64_t base = DataTypeOffset(h, kDataForm, false);
  const uint32_t length = h.U32(DocHeader::kFormLength);
  if (base < 0) return kSrvErrObjectDamaged;
  std::vector<uint8_t> fields(length);
  int32_t e = length == 0 ? KLErr(0) : smRead(&form->ofr->data, static_cast<int32_t>(base), static_cast<int32_t>(length), fields.data());
  if (e == 0) e = ReadTaggedFields(fields.data(), fields.size(), edited->bytes(), kCRSize, kRecordFields);
  if (e == 0) e = ReadTaggedFields(fields.data(), fields.size(), values->bytes(), kUserProfileSize, kProfileFields);
  if (e == 0) {
    e = ReadTaggedFields(fields.data(), fields.size(), values->bytes(), kUserProfileSize, UserPrivilegeFieldMap());
  }
  if (e == 0 && ownSwitches != nullptr) *ownSwitches = HasUserPrivilegeFields(fields.data(), fields.size());
  if (e == 0) TakeEntryFields(fields, edited);
  std::fill(fields.begin(), fields.end(), 0);
  return e;
}

KLErr UpdateUser(OCB* form) {
  int32_t e = 0;
  if (EnoughMemory(&e) == 0) return e;
  CR edited;
  UserProfile values;
  bool ownSwitches = false;
  e = ReadUserCfgForm(form, &edited, &values, &ownSwitches).code();
  if (e != 0) {
    std::memset(values.bytes() + UserProfile::kPassword, 0, kPasswordField);
    std::memset(values.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
    return e;
  }
  TidyCRNames(&edited);
  CR record;
  int32_t count = 0;
  if ((e = ODFindByCID(edited.cid(), &count, &record)) != 0) return e;
  if (count == 0) return kSrvErrNoSuchUser;
  int32_t refused = 0;
  const int32_t level = CheckAdmin(&refused);
  if (!FormEditable(static_cast<const Session*>(form->session), record)) return kSrvErrNotAdministrator;
  const uint8_t oldType = record.nameType();
  const uint8_t newType = edited.nameType() != 0 ? edited.nameType() : oldType;
  if (IsListNameType(oldType)) return 0;
  // Only the administrator changes a user's administrator switch (bit 7 of the own switches):
  // a form that tries is refused whole, before anything is changed.
  if (ownSwitches && level != 1 && level != 5 && IsMailboxNameType(oldType) && record.dirId() != 0) {
    UserProfile stored;
    if ((e = UserProfileIO(record.volume(), record.dirId(), true, &stored, nullptr, kUserProfileSize)) != 0) return e;
    const size_t allowAt = static_cast<size_t>(kOwnPrivileges) + UserPrivileges::kAllow;
    const size_t denyAt = static_cast<size_t>(kOwnPrivileges) + UserPrivileges::kDeny;
    const bool switched = ((stored.U32(allowAt) ^ values.U32(allowAt)) & kPrivPrivileged) != 0 ||
                          ((stored.U32(denyAt) ^ values.U32(denyAt)) & kPrivPrivileged) != 0;
    std::memset(stored.bytes() + UserProfile::kPassword, 0, kPasswordField);
    std::memset(stored.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
    if (switched) return kSrvErrNotAdministrator;
  }
  // The directory entry: names, flags and type, entered again only when they changed.
  CR changed = record;
  if (oldType == 1 || oldType == 5 || oldType == 8 || oldType == 10) {
    changed.setLastName(edited.lastName());
    changed.setFirstName(edited.firstName());
    changed.setInitials(edited.initials());
  }
  if ((oldType == 1 || oldType == 5) && edited.userId()[0] != 0) changed.setUserId(edited.userId());
  uint16_t keep = 0x0100 | 0x0400;
  if (level == 1 || level == 5) keep |= 0x0800;  // only the administrator marks an entry hidden
  changed.setFlags(static_cast<uint16_t>((record.flags() & ~keep) | (edited.flags() & keep)));
  changed.setNameType(newType);
  // A form that carries the entry's own fields sets them; one without them keeps the stored.
  if (edited.varLen() > 0) {
    std::memcpy(changed.bytes() + CR::kVarData, edited.bytes() + CR::kVarData, CR::kVarDataField);
    changed.setVarLen(edited.varLen());
  }
  if ((e = ODValidateCR(changed)) != 0) return e;
  if (IsMailboxNameType(newType) && (e = ValidateCR(changed, kValidateName | kValidateUserId | kValidateAliases)) != 0)
    return e;
  const bool entryChanged = std::memcmp(changed.bytes(), record.bytes(), kCRSize) != 0;
  if (entryChanged) {
    if ((e = ChangeNameType(oldType, newType)) != 0) return e;
    const bool wasAdmin = AdminName()[0] != 0 && SameText(AdminName(), record.userId());
    if (IsMailboxNameType(newType)) ApplyGroupChange(record, changed.pgList(), kCRPGListField);
    e = ODDeleteCR(record.cid(), record.userId());
    if (e != 0) LogErrorF("Error updating user %#s", record.userId(), e);
    if ((e = ODIndexCR(&changed, changed.cid())) != 0) return e;
    if (wasAdmin && !SameText(record.userId(), changed.userId())) SetAdminName(changed.userId());
  }
  // The profile: each value the form changed; a blank password keeps the stored one (the form
  // never carries a password to a session that may not edit it).
  if (IsMailboxNameType(oldType) && record.dirId() != 0) {
    UserProfileRef* ref = nullptr;
    if ((e = GetUserProfile(record.volume(), record.dirId(), &ref)) != 0) return e;
    UserProfile& p = ref->profile;
    bool dirty = false;
    auto text = [&](size_t at, size_t field, bool blankKeeps) {
      unsigned char want[300] = {};
      unsigned char have[300] = {};
      values.GetPStr(at, field, want);
      p.GetPStr(at, field, have);
      if ((blankKeeps && want[0] == 0) || std::memcmp(want, have, size_t{want[0]} + 1) == 0) return;
      p.SetPStr(at, field, want);
      dirty = true;
    };
    text(UserProfile::kPassword, kPasswordField, true);
    text(UserProfile::kSecondPassword, kPasswordField, true);
    text(UserProfile::kTelephone, UserProfile::kTextField, false);
    text(UserProfile::kFax, UserProfile::kTextField, false);
    text(UserProfile::kAddress, UserProfile::kAddressField, false);
    text(UserProfile::kFourthText, UserProfile::kTextField, false);
    for (const size_t at : {UserPrivileges::kDailyTime, UserPrivileges::kDiskQuota, UserPrivileges::kIdleTimeout,
                            UserPrivileges::kSearchLimit}) {
      const size_t field = static_cast<size_t>(kOwnPrivileges) + at;
      if (p.U32(field) != values.U32(field)) {
        p.SetU32(field, values.U32(field));
        dirty = true;
      }
    }
    // The own switches, when the form carries them (the administrator switch was checked
    // above).
    if (ownSwitches) {
      const size_t allowAt = static_cast<size_t>(kOwnPrivileges) + UserPrivileges::kAllow;
      const size_t denyAt = static_cast<size_t>(kOwnPrivileges) + UserPrivileges::kDeny;
      const uint32_t allow = values.U32(allowAt), deny = values.U32(denyAt);
      if (allow != p.U32(allowAt) || deny != p.U32(denyAt)) {
        p.SetU32(allowAt, allow);
        p.SetU32(denyAt, deny);
        dirty = true;
      }
    }
    if (dirty && e == 0) e = SaveUserProfile(ref);
    (void)ReleaseUserProfile(&ref);
    std::memset(values.bytes() + UserProfile::kPassword, 0, kPasswordField);
    std::memset(values.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
    if (e != 0) return e;
  }
  (void)NotifyUserChanged(changed, 0);
  ScheduleDirectorySync();
  if (StatsSwitch(kSwitchUsers)) {
    const std::string id(reinterpret_cast<const char*>(changed.userId() + 1), changed.userId()[0]);
    SetActivityStatus(kEventUserChanged, id.c_str());
    StatsLog(kEventUserChanged, "%s", LogSafePStr(changed.userId()).c_str());
  }
  return 0;
}

namespace {

// A client's close of a changed new entry's form is refused while the entry could not be
// made, so the form stays open with what was typed; every other block goes on to the check
// installed before.
KLErr UserFormCheckClose(OCB* b) {
  const int16_t formId = b->ofr != nullptr ? static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId)) : 0;
  if (b->type == kObjMF && b->parent == nullptr && IsUserFormId(formId) && IsNewEntryForm(b) &&
      b->ofr->dataDirty != 0) {
    SessionRec* saved = CurrentSession;
    if (b->session != nullptr) CurrentSession = b->session;
    const KLErr e = CheckNewEntryForm(b);
    CurrentSession = saved;
    return e;
  }
  const bool chained = gPreviousClose.checkClose != nullptr && gPreviousClose.checkClose != &UserFormCheckClose;
  return chained ? gPreviousClose.checkClose(b) : KLErr(0);
}

}  // namespace

void InstallUserFormClose() {
  ObjCloseHooks hooks = ObjCloseGetHooks();
  if (hooks.typeClose == &UserFormClose) return;
  gPreviousClose = hooks;
  hooks.typeClose = &UserFormClose;
  hooks.checkClose = &UserFormCheckClose;
  ObjCloseSetHooks(hooks);
}

void ResetUserFormClose() {
  ObjCloseHooks hooks = ObjCloseGetHooks();
  if (hooks.typeClose == &UserFormClose) {
    hooks.typeClose = gPreviousClose.typeClose;
    hooks.checkClose = gPreviousClose.checkClose;
    ObjCloseSetHooks(hooks);
  }
  gPreviousClose = ObjCloseHooks{};
}

KLErr ChangePassword(Session* s, const unsigned char* oldPassword, const unsigned char* newPassword) {
  if ((s->privileges[0] & kPrivChangePassword) == 0) return kSrvErrAccessDenied;
  const size_t field = s->clientKind == kVoiceClient ? UserProfile::kSecondPassword : UserProfile::kPassword;
  UserProfile profile;
  int32_t e = UserProfileIO(s->desktop.volume, static_cast<uint32_t>(s->desktop.dirId), true, &profile, nullptr,
                            kUserProfileSize);
  unsigned char stored[kPasswordField] = {};
  if (e == 0) {
    profile.GetPStr(field, kPasswordField, stored);
    if (!PasswordMatches(stored, oldPassword)) e = kSrvErrInvalidPassword;
  }
  if (e == 0 && newPassword[0] == 0 && ServerSysProfile().U16(SysProfile::kEmptyPasswords) == 0) {
    e = kSrvErrAccessDenied;
  }
  if (e == 0) {
    profile.SetPStr(field, kPasswordField, newPassword);
    e = UserProfileIO(s->desktop.volume, static_cast<uint32_t>(s->desktop.dirId), false, &profile, nullptr,
                      kUserProfileSize);
  }
  // A profile the session shares keeps the new password too, so that its next save does not
  // bring back the old one.
  if (e == 0 && s->profile != nullptr) s->profile->profile.SetPStr(field, kPasswordField, newPassword);
  // A desk server's administrator account follows its owner's password while it has none of
  // its own (its failures are logged and leave the owner's change as it is).
  if (e == 0 && field == UserProfile::kPassword) (void)SaveAdminPassword(s, newPassword);
  std::memset(stored, 0, sizeof stored);
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
  std::memset(profile.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
  if (e != 0 && e != kSrvErrInvalidPassword && e != kSrvErrAccessDenied) LogError("Changing password", e);
  if (e == 0) {
    SetActivityStatus(kEventPassword, "");
    if (StatsSwitch(kSwitchPassword)) StatsLog(kEventPassword, "%d", static_cast<int>(e));
  }
  return e;
}

KLErr DoChangePassword(Session* s, const uint8_t* request, int32_t length) {
  unsigned char oldPassword[kPasswordField] = {};
  unsigned char newPassword[kPasswordField] = {};
  ReadPText(request, length, QVPPasswordRequest::kOld, kPasswordField - 1, oldPassword);
  ReadPText(request, length, QVPPasswordRequest::kNew, kPasswordField - 1, newPassword);
  const int32_t e = ChangePassword(s, oldPassword, newPassword);
  std::memset(oldPassword, 0, sizeof oldPassword);
  std::memset(newPassword, 0, sizeof newPassword);
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(e));
  return ObjSvcSend(s, 33, reply, 2);
}

KLErr CheckNameUnique(uint32_t cid, const unsigned char* name) {
  RetrievalState state;
  ODClearCR(&state);
  CR found;
  int32_t count = 0;
  // Every kind of entry, listed or not, is searched: persons, conferences, sites, routes,
  // lists and calendars.
  constexpr uint32_t kEveryEntry = 0x4 | 0x8 | 0x10 | 0x20 | kODOptPersons | 0x80 | 0x200 | 0x400 | 0x1000 | 0x2000 |
                                   0x10000 | 0x20000 | 0x40000;
  int32_t e = ODFindByName(name, &count, &found, &state, kEveryEntry);
  while (e == 0 && count > 0) {
    unsigned char shown[64] = {};
    ODFormatName(found, shown, 54);
    if (found.cid() != cid && KLCompareStrings(shown, name) == 0) {
      ODEndRetrieval(&state);
      return kSrvErrNameInUse;
    }
    if (count == 1) break;  // the last match: the retrieval is closed
    e = ODFindEntry(&state, &count, &found);
  }
  ODEndRetrieval(&state);
  return e;
}

KLErr ValidateCR(const CR& record, int32_t checks) {
  int32_t count = 0;
  CR other;
  // A user id with a control character or too long for its kind would be dropped by the
  // next rebuild of the directory: it is refused here.
  if ((checks & kValidateUserId) != 0 && ODBadUserId(record)) return kSrvErrBadPersonName;
  if ((checks & kValidateUserId) != 0 && record.userId()[0] != 0) {
    const int32_t e = ODFindByUserID(record.userId(), &count, &other);
    if (e != 0) return e;
    if (count > 0 && other.cid() != record.cid()) return kSrvErrAlreadyRegistered;
  }
  if ((checks & kValidateName) != 0) {
    unsigned char shown[64] = {};
    ODFormatName(record, shown, 54);
    if ((ServerSysProfile().U16(SysProfile::kOptions) & kSysOptUniqueNames) != 0) {
      const int32_t e = CheckNameUnique(record.cid(), shown).code();
      if (e != 0) return e;
    }
    if (IsProcessName(shown)) return kSrvErrNameInUse;
    for (const int32_t id : kReservedNames) {
      unsigned char reserved[256] = {};
      LoadResString(reserved, id);
      if (reserved[0] != 0 && KLCompareStrings(reserved, shown) == 0) return kSrvErrNameInUse;
    }
  }
  const uint8_t type = record.nameType();
  const bool aliased = type == 1 || type == 2 || type == 5 || type == 17 || type == 18 || type == 20;
  if ((checks & (kValidateAliases | 8)) != 0 && aliased) {
    const uint8_t* text = GetCRExtraText(record);
    if (text[0] != 0) {
      const int32_t e = ODCheckAliasesFree(text, record.cid(), 0);
      if (e != 0) return e;
    }
  }
  return 0;
}

namespace {

// What AddUser refuses before it writes anything (the names tidied in place). 0 or its code.
KLErr CheckNewUser(CR* record, const UserProfile* profile) {
  // Tidying would make another user id of one with a control character in it.
  if (IsMailboxNameType(record->nameType()) && HoldsControlCharacter(record->userId())) {
    LogErrorF("New user %s refused: a control character in the user id", LogSafePStr(record->userId()).c_str(),
              kSrvErrDirectoryInconsistent);
    return kSrvErrDirectoryInconsistent;
  }
  TidyCRNames(record);
  int32_t e = 0;
  if (profile != nullptr && CheckAdmin(&e) == 0) {
    // Only the administrator makes a privileged user.
    UserPrivileges effective;
    GetUserPrivs(&effective, profile, *record, 0, false, false, nullptr, nullptr);
    if ((effective.allow() & kPrivPrivileged) != 0) return kSrvErrNotAdministrator;
  }
  if ((e = ODValidateCR(*record)) != 0) return e;
  if (!IsMailboxNameType(record->nameType())) return 0;
  if (profile == nullptr) return kSrvErrBadUserClass;
  return ValidateCR(*record, kValidateName | kValidateUserId | kValidateAliases);
}

}  // namespace

KLErr AddUser(CR* record, UserProfile* profile, int16_t event) {
  int32_t e = CheckNewUser(record, profile).code();
  if (e != 0) return e;
  const uint8_t type = record->nameType();
  uint32_t cid = record->cid();
  if (IsMailboxNameType(type)) {
    profile->SetU32(UserProfile::kVersion, kNewProfileVersion);
    profile->SetI16(UserProfile::kAddedMark, 1);
    // A new profile carries its (empty) unread-flag table from the start: without the mark
    // every new user's first read converted it as an older server's profile, and the profile
    // audit passed it over as incompatible until then.
    profile->setHasTable(1);
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    profile->SetU32(UserProfile::kCreated, static_cast<uint32_t>(now));
    if (const KLErr next = GetNextUID(&cid); !next.ok()) return next;
    // The order a restart can follow: the home made whole with its profile waiting, the
    // entry, and last the profile in place. A stop before that leaves a home without its
    // profile, which the next start finishes (the entry is whole) or removes.
    int16_t volume = 0;
    int32_t dir = 0;
    if ((e = MakeUserFolder(1, record->userId(), &volume, &dir, profile, nullptr, true)) != 0) return e;
    record->setVolume(volume);
    record->setDirId(static_cast<uint32_t>(dir));
    e = ODIndexCR(record, cid);
    if (e == 0) {
      e = CommitUserFolder(volume, dir);
      if (e != 0) LogError("User profile not put in place", e);
    } else {
      LogError("Directory entry not made", e);
    }
    if (e != 0) {
      (void)DelCR(cid, record->userId(), record);
      (void)RemoveUserFolder(volume, dir);
      return e;
    }
    CountUser(type, 1);
    ServerStats().SetU32(StatsRecord::kEntriesAdded, ServerStats().U32(StatsRecord::kEntriesAdded) + 1);
    // The new user's desktop follows the models of the groups the user is in.
    const BuiltInPG kind = type == kNTTelecom ? BuiltInPG::kRemoteUsers : BuiltInPG::kRegularUsers;
    if (type == kNTPerson || type == kNTTelecom) {
      (void)ApplyModel(BuiltInPGIndex(BuiltInPG::kAllUsers), *record, kModelApply, 1);
      (void)ApplyModel(BuiltInPGIndex(kind), *record, kModelApply, 1);
    }
    ApplyGroupModels(*record, record->pgList(), kCRPGListField, kModelApply, 1);
  } else {
    if (cid == 0) {
      if (const KLErr next = GetNextUID(&cid); !next.ok()) return next;
    }
    if (type == kNTRemoteName) {
      // A remote name's time added (bytes 8-11 of its fixed part) is stamped when unset.
      uint8_t fixed[16] = {};
      uint8_t text[kCRExtraTextMax + 1] = {};
      GetCRExtra(*record, fixed, text);
      if ((fixed[8] | fixed[9] | fixed[10] | fixed[11]) == 0) {
        KLSeconds now = 0;
        (void)KLGetDateTime(&now);
        for (int i = 0; i < 4; ++i) fixed[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(now) >> (8 * i));
        SetCRExtra(*record, fixed, text);
      }
    } else if (type != kNTRoute) {
      record->setVolume(0);
      record->setDirId(0);
    }
    if ((e = ODIndexCR(record, cid)) != 0) return e;
    // A route is reached at once: the route table follows the directory.
    if (type == kNTRoute && (e = InstallRoute(*record)) != 0) LogError("Updating route table", e);
  }
  // Other sites learn of the new entry with the next directory synchronisation.
  ScheduleDirectorySync();
  if (event != 0) {
    const std::string id(reinterpret_cast<const char*>(record->userId() + 1), record->userId()[0]);
    SetActivityStatus(event, id.c_str());
    StatsLog(event, "%s,%s,%s,%s,%u", LogSafePStr(record->userId()).c_str(), LogSafePStr(record->lastName()).c_str(),
             LogSafePStr(record->firstName()).c_str(), LogSafePStr(record->initials()).c_str(),
             record->cid());
  }
  return 0;
}

namespace {

// Whether the list a mail list's entry stands for is still there: the message named by the
// entry's client id in decimal, in the entry's folder.
bool MailListExists(const CR& record) {
  if (record.dirId() == 0) return false;
  ObjectId id{};
  id.volume = record.volume();
  id.dirId = static_cast<int32_t>(record.dirId());
  id.type = kObjMessage;
  const std::string name = std::to_string(record.cid());
  id.name[0] = static_cast<unsigned char>(name.size());
  std::memcpy(id.name + 1, name.data(), name.size());
  OCB* list = nullptr;
  if (ObjOpen(id, &list, kAccessRead, false, 0) != 0) return false;
  (void)ObjClose(list, kCloseFromNoList);
  return true;
}

}  // namespace

KLErr DeleteUser(uint32_t cid, const unsigned char* userId) {
  int32_t e = 0;
  if (CheckAdmin(&e) == 0 || EnoughMemory(&e) == 0) return e;
  CR record;
  int32_t count = 0;
  e = cid != 0 ? ODFindByCID(cid, &count, &record) : KLErr(kNoErr);
  if (e == 0 && count == 0 && userId[0] != 0) e = ODFindByUserID(userId, &count, &record);
  if (e != 0) return e;
  if (count == 0) return kSrvErrNoSuchUser;
  const uint8_t nameType = record.nameType();
  if (IsMailboxNameType(nameType) && UserLoggedIn(record.userId())) return kSrvErrAccessConflict;
  if (AdminName()[0] != 0 && SameText(AdminName(), record.userId())) return kSrvErrAccessDenied;
  // A list that is a privilege group stays while the group does.
  if (IsListNameType(nameType) && FindPGByName(record.lastName()) >= 0) return kSrvErrAccessDenied;
  // A mail list's entry stays while its list does.
  if (nameType == kNTMailList && MailListExists(record)) return kSrvErrAccessDenied;
  // A gateway's account stays while its gateway is installed (removing the gateway removes it).
  if (IsGatewayNameType(nameType)) {
    const GatewayLookupHooks& gateways = GetGatewayLookupHooks();
    CR gateway;
    uint32_t site = 0;
    if (gateways.byName != nullptr && gateways.byName(record.lastName(), &gateway, &site)) return kSrvErrAccessDenied;
  }
  // A route leaves the route table with its entry.
  if (nameType == kNTRoute) (void)DeleteRouteOf(record);
  if (IsMailboxNameType(nameType) && record.dirId() != 0) DeleteUserFiles(record.volume(), record.dirId(), record.userId());
  e = ODDeleteCR(record.cid(), record.userId());
  if (e != 0) {
    LogErrorF("Error deleting '%#s' from OrgDir", record.userId(), e);
    return e;
  }
  if (StatsSwitch(kSwitchUsers)) {
    const std::string id(reinterpret_cast<const char*>(record.userId() + 1), record.userId()[0]);
    SetActivityStatus(kEventUserDeleted, id.c_str());
    StatsLog(kEventUserDeleted, "%s", LogSafePStr(record.userId()).c_str());
  }
  // The sessions that follow the directory are told the entry is gone.
  record.setNameType(kNTDeleted);
  (void)NotifyUserChanged(record, 0);
  ScheduleDirectorySync();
  CountUser(nameType, -1);
  ServerStats().SetU32(StatsRecord::kEntriesDeleted, ServerStats().U32(StatsRecord::kEntriesDeleted) + 1);
  return 0;
}

KLErr DoUserDelete(Session* s, const uint8_t* request, int32_t length) {
  int32_t e = kSrvErrNotImplemented;
  if (length > QVPUserRequest::kUserId && request[QVPUserRequest::kType] == kUserObjectType) {
    unsigned char userId[CR::kUserIdField] = {};
    ReadPText(request, length, QVPUserRequest::kUserId, CR::kUserIdField - 1, userId);
    e = DeleteUser(QVPRec32(request, QVPUserRequest::kCid), userId);
  }
  return SendUserReply(s, 65, e, request);
}

namespace {

// Opens a configuration form's fields on the client as the memory form `name` (see
// OpenEntryForm). The build's and the open's codes, nothing sent.
KLErr OpenMemoryEntryForm(Session* s, std::vector<uint8_t>* fields, int16_t formId, bool editable, const char* name,
                          int32_t replyCode, uint16_t clientRef, bool* answered) {
  // The form is a memory form: its fields are the form data of a new object on the memory
  // volume, streamed to the client as any form's.
  ObjectId id{};
  id.volume = kMemoryVolume;
  id.dirId = static_cast<int32_t>(gMemFormCounter++);
  id.type = kObjMF;
  id.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(id.name + 1, name, id.name[0]);
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e == 0) e = smNew(static_cast<uint32_t>(fields->size()), static_cast<int32_t>(fields->size()), &b->ofr->data, true);
  if (e == 0 && !fields->empty()) std::memcpy(smLock(&b->ofr->data), fields->data(), fields->size());
  if (e == 0) smUnlock(&b->ofr->data);
  const size_t length = fields->size();
  std::fill(fields->begin(), fields->end(), 0);
  if (e != 0) {
    if (b != nullptr) (void)ObjClose(b, kCloseFromNoList);
    return e;
  }
  DocHeader h;
  h.SetU16(DocHeader::kFormId, static_cast<uint16_t>(formId));
  h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(length));
  SetOFRDocHeader(*b->ofr, h);
  b->session = s;
  if (!editable) b->rights &= ~kRightEditItems;
  // An editable form is its object's writer: the session's edits reach it, and closing it
  // saves them (UpdateUser, or AddEntryFromForm for a new entry). A refused claim leaves it
  // read-only.
  if (editable) {
    int32_t status = 0;
    ClaimWriter(b, &status);
  }
  b->ref = TakeClientObjectNumber(s);
  b->dataType = kDataForm;
  RetClientRef(b) = clientRef;
  RetState(b) |= kStateForm;
  LinkOCBQ(b);

  uint8_t open[kQVPRecordSize] = {};
  (void)QVPRecordWriter(open, QVPOpenReply::kType).U8(ReportedObjType(kObjMF, s->clientVersion, false));
  (void)QVPSet16(open, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(open, QVPOpenReply::kClientRef, clientRef);
  (void)QVPSet16(open, QVPOpenReply::kFormId, static_cast<uint16_t>(formId));
  (void)QVPSet32(open, QVPOpenReply::kDocSize, static_cast<uint32_t>(length));
  (void)QVPSet32(open, QVPOpenReply::kRights, b->rights);
  (void)QVPSet16(open, QVPOpenReply::kCodePage, gItemCodePage);
  *answered = true;
  return ObjSvcSend(s, replyCode, open, QVPOpenReply::kSize);
}

}  // namespace

KLErr OpenEntryForm(Session* s, uint32_t cid, const unsigned char* userId, int32_t replyCode, uint16_t clientRef,
                    bool* answered) {
  *answered = false;
  std::vector<uint8_t> fields;
  int16_t formId = 0;
  bool editable = false;
  const int32_t e = BuildUserCfgForm(s, cid, userId, &fields, &formId, &editable);
  if (e != 0) return e;
  return OpenMemoryEntryForm(s, &fields, formId, editable, kEntryFormName, replyCode, clientRef, answered);
}

KLErr BuildNewEntryForm(uint8_t nameType, std::vector<uint8_t>* fields, int16_t* formId) {
  CR record;
  record.setNameType(nameType);
  UserProfile profile;
  fields->assign(kFormRoom, 0);
  size_t used = 0;
  (void)PackFormFields(fields->data(), kFormRoom, record.bytes(), kCRSize, kRecordFields, &used);
  const bool mailbox = IsMailboxNameType(nameType);
  if (mailbox) {
    (void)PackFormFields(fields->data(), kFormRoom, profile.bytes(), kUserProfileSize, kProfileFields, &used);
    (void)PackFormFields(fields->data(), kFormRoom, profile.bytes(), kUserProfileSize, UserPrivilegeFieldMap(), &used);
  }
  // What the new entry would be allowed: its groups' rights, as an existing entry shows them.
  PackEffectivePrivileges(record, mailbox ? &profile : nullptr, fields->data(), kFormRoom, &used);
  // The entry's own tagged fields (its voice number among them) go to the form as they are.
  const size_t extra = std::min<size_t>(static_cast<size_t>(std::max<int16_t>(record.varLen(), 0)), CR::kVarDataField);
  if (used + extra <= kFormRoom) {
    std::memcpy(fields->data() + used, record.bytes() + CR::kVarData, extra);
    used += extra;
  }
  fields->resize(used);
  *formId = UserFormId(nameType);
  return 0;
}

KLErr OpenNewEntryForm(Session* s, int16_t formId, uint16_t clientRef, bool* answered) {
  *answered = false;
  int32_t e = 0;
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  const bool administrator = CheckAdmin(&e) != 0;
  CurrentSession = saved;
  if (!administrator) return e != 0 ? e : KLErr(kSrvErrNotAdministrator).code();
  const uint8_t nameType = formId == 107 ? kNTRoute : formId == 108 ? kNTRemoteName : kNTPerson;
  std::vector<uint8_t> fields;
  int16_t form = 0;
  if ((e = BuildNewEntryForm(nameType, &fields, &form)) != 0) return e;
  return OpenMemoryEntryForm(s, &fields, form, true, kNewEntryFormName, 7, clientRef, answered);
}

namespace {

// The entry and profile a new entry's form describes, read for AddUser: the number is the
// directory's to give, the place the new home's. 0; ReadUserCfgForm's codes; 1029 (or
// CheckAdmin's code) for a session other than the administrator's.
KLErr ReadNewEntry(OCB* form, CR* edited, UserProfile* values) {
  int32_t e = ReadUserCfgForm(form, edited, values, nullptr).code();
  if (e != 0) return e;
  int32_t refused = 0;
  if (CheckAdmin(&refused) == 0) return refused != 0 ? refused : KLErr(kSrvErrNotAdministrator).code();
  edited->setCid(0);
  edited->setVolume(0);
  edited->setDirId(0);
  if (edited->nameType() == 0) edited->setNameType(kNTPerson);
  return 0;
}

void WipePasswords(UserProfile* values) {
  std::memset(values->bytes() + UserProfile::kPassword, 0, kPasswordField);
  std::memset(values->bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
}

}  // namespace

KLErr AddEntryFromForm(OCB* form) {
  CR edited;
  UserProfile values;
  int32_t e = ReadNewEntry(form, &edited, &values).code();
  if (e == 0) {
    const int16_t event = StatsSwitch(kSwitchUsers) ? kEventUserAdded : 0;
    e = AddUser(&edited, IsMailboxNameType(edited.nameType()) ? &values : nullptr, event).code();
  }
  WipePasswords(&values);
  if (e == 0) (void)NotifyUserChanged(edited, 0);
  return e;
}

KLErr CheckNewEntryForm(OCB* form) {
  CR edited;
  UserProfile values;
  int32_t e = ReadNewEntry(form, &edited, &values).code();
  if (e == 0) e = CheckNewUser(&edited, IsMailboxNameType(edited.nameType()) ? &values : nullptr).code();
  WipePasswords(&values);
  return e;
}

KLErr DoUserFormOpen(Session* s, const uint8_t* request, int32_t length) {
  if (length <= QVPUserRequest::kUserId || request[QVPUserRequest::kType] != kUserObjectType) {
    return SendUserReply(s, 64, kSrvErrNotImplemented, request);
  }
  unsigned char userId[CR::kUserIdField] = {};
  ReadPText(request, length, QVPUserRequest::kUserId, CR::kUserIdField - 1, userId);
  bool answered = false;
  const int32_t e = OpenEntryForm(s, QVPRec32(request, QVPUserRequest::kCid), userId, 7,
                                  QVPRec16(request, QVPUserRequest::kClientRef), &answered);
  if (answered) return e;
  return SendUserReply(s, 64, e, request);
}
