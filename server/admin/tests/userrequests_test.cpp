// The user-maintenance requests through the dispatcher: a password change, the user form
// and the deletion of a directory user with its home folder.
#include "server/admin/deskregister.h"
#include "server/gateway/gatewayconfig.h"
#include "server/gateway/gatewayfile.h"
#include "server/service/formobject.h"
#include "server/store/sessions/objmem.h"
#include "server/store/items/itemrec.h"
#include "server/gateway/homelink.h"
#include "server/gateway/syncline.h"
#include "server/service/memforms.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/store/objects/objclose.h"
#include "testing/console_capture.h"
#include "runtime/klstring.h"
#include "server/admin/userrequests.h"

#include <gtest/gtest.h>

#include "server/mail/routes.h"
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/admin/usercfg.h"
#include "server/admin/usermaint.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/fid/fid.h"
#include "server/service/itemscan.h"
#include "server/service/login.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/session/sessevents.h"
#include "server/service/userchange.h"
#include "server/store/sessions/sessevent.h"
#include "platform/win32/file.h"
#include "server/store/access/adminchk.h"
#include "server/store/items/attach.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/tests/items_fixture.h"
#include "server/store/postoffice/userhome.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"

namespace {

using vell::testing::AsSession;
using vell::testing::PStrOf;
using Sent = vell::testing::SentMessage;
using vell::testing::SentMessages;

constexpr uint16_t kUserPrivileges = 0x0040 | 0x1000 | 0x4000;

class UserRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    s_.userId = 0;
    s_.privileges[0] = kUserPrivileges;
    UserPrivileges p;
    p.setDailyTime(kUnlimited);
    p.setDiskQuota(kUnlimited);
    std::memcpy(s_.effectivePrivileges, p.bytes(), kPrivRecordSize);
    ProvideUserRequests();
  }

  // Request 33: the password `from` changed to `to`.
  static std::vector<uint8_t> Change(const std::string& from, const std::string& to) {
    std::vector<uint8_t> r = Record();
    const std::string a = PStrOf(from), b = PStrOf(to);
    std::memcpy(&r[QVPPasswordRequest::kOld], a.data(), a.size());
    std::memcpy(&r[QVPPasswordRequest::kNew], b.data(), b.size());
    return r;
  }
  // Volume 1 of the volume table is the fixture's post office.
  static void MountVolume() {
    ServerVoltab().entries.assign(1, VolEntry());
    ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
    ServerVoltab().entries[0].SetState(kVolMounted);
  }
};

// The login's lookup over the test user's profile in the fixture's folder.
int16_t gVolume = 0;
uint32_t gFolder = 0;
KLErr FindInFolder(const unsigned char*, LoginAccount* out) {
  const int32_t e = UserProfileIO(gVolume, gFolder, true, &out->profile, nullptr, kUserProfileSize);
  if (e != 0) return e;
  out->profile.GetPStr(UserProfile::kPassword, kPasswordField, out->password);
  return 0;
}

TEST_F(UserRequests, AChangedPasswordIsTheOneTheNextLoginTakes) {
  UserProfile profile;
  const std::string old = PStrOf("Secret");
  profile.SetPStr(UserProfile::kPassword, kPasswordField, reinterpret_cast<const unsigned char*>(old.data()));
  UserPrivileges p;
  p.setAllow(0x4003);
  profile.setPrivileges(p);
  MountVolume();
  ASSERT_EQ(UserProfileIO(1, folder_, false, &profile, nullptr, kUserProfileSize), 0);
  gVolume = 1;
  gFolder = folder_;
  const LoginAccountHooks hooks{&FindInFolder, nullptr};
  SetLoginAccountHooks(&hooks);

  EXPECT_EQ(Request(33, Change("wrong", "next1")), kSrvErrInvalidPassword);
  EXPECT_EQ(Request(33, Change("secret", "")), kSrvErrAccessDenied);  // passwords are required
  s_.privileges[0] = 0;
  EXPECT_EQ(Request(33, Change("secret", "next1")), kSrvErrAccessDenied);
  s_.privileges[0] = kUserPrivileges;
  EXPECT_EQ(Request(33, Change("SECRET", "next1")), 0);

  Session login;
  login.clientVersion = 5802;
  login.protocolVersion = 13;
  LoginAccount account;
  const std::string user = PStrOf("someone");
  const auto* id = reinterpret_cast<const unsigned char*>(user.data());
  EXPECT_EQ(LoginGetPrefs(&login, id, reinterpret_cast<const unsigned char*>(old.data()), kAuthPlain, &account),
            kSrvErrInvalidPassword);
  const std::string now = PStrOf("next1");
  EXPECT_EQ(LoginGetPrefs(&login, id, reinterpret_cast<const unsigned char*>(now.data()), kAuthPlain, &account), 0);
  SetLoginAccountHooks(nullptr);
  // Empty passwords are taken once the server allows them.
  ServerSysProfile().SetU16(SysProfile::kEmptyPasswords, 1);
  EXPECT_EQ(Request(33, Change("next1", "")), 0);
  ServerSysProfile().SetU16(SysProfile::kEmptyPasswords, 0);
  ServerVoltab().entries.clear();
}

TEST_F(UserRequests, UserRequestsCheckTheTypeAndTheAdministrator) {
  auto user = [](uint8_t type) {
    std::vector<uint8_t> r = Record();
    r[QVPUserRequest::kType] = type;
    (void)QVPSet16(r.data(), QVPUserRequest::kClientRef, 0x1234);
    const std::string id = PStrOf("victim");
    std::memcpy(&r[QVPUserRequest::kUserId], id.data(), id.size());
    return r;
  };
  EXPECT_EQ(Request(65, user(3)), kSrvErrNotImplemented);
  EXPECT_EQ(SentMessages()[0].U16(QVPUserReply::kClientRef), 0x1234);
  EXPECT_EQ(Request(65, user(21)), kSrvErrNotAdministrator);
  EXPECT_EQ(Request(64, user(3)), kSrvErrNotImplemented);
}

// A post office with a directory that lists the user "victim" (client id 4242), whose home
// folder U9 holds its profile.
class DirectoryUsers : public UserRequests {
 protected:
  void SetUp() override {
    UserRequests::SetUp();
    MountVolume();
    ASSERT_EQ(ODCreateDirectory("C:\\PostOffice", "OrgDir", 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PostOffice\\OrgDir"), 0);
    home_ = env_.MakeFolder("U9");
    UserProfile profile;
    const std::string password = PStrOf("pw"), phone = PStrOf("555-0199");
    profile.SetPStr(UserProfile::kPassword, kPasswordField, reinterpret_cast<const unsigned char*>(password.data()));
    profile.SetPStr(UserProfile::kTelephone, UserProfile::kTextField, reinterpret_cast<const unsigned char*>(phone.data()));
    ASSERT_EQ(UserProfileIO(1, home_, false, &profile, nullptr, kUserProfileSize), 0);
    CR user;
    user.setNameType(1);
    const std::string last = PStrOf("Victim");
    user.setUserId(reinterpret_cast<const uint8_t*>(id_.data()));
    user.setLastName(reinterpret_cast<const uint8_t*>(last.data()));
    user.setVolume(1);
    user.setDirId(home_);
    ASSERT_EQ(ODIndexCR(&user, 4242), 0);
  }
  void TearDown() override {
    UserRequests::TearDown();
    ODCloseDirectory();
    ServerVoltab().entries.clear();
  }
  std::vector<uint8_t> UserRecord(uint8_t type, uint32_t cid) const {
    std::vector<uint8_t> r = Record();
    r[QVPUserRequest::kType] = type;
    (void)QVPSet16(r.data(), QVPUserRequest::kClientRef, 0x0102);
    (void)QVPSet32(r.data(), QVPUserRequest::kCid, cid);
    std::memcpy(&r[QVPUserRequest::kUserId], id_.data(), id_.size());
    return r;
  }

  // Request 64: a form that opens answers with reply 7, which Request takes for a wrong reply.
  int32_t OpenUserForm(std::vector<uint8_t> record) {
    record.resize(kQVPRecordSize);
    SentMessages().clear();
    {
      AsSession as(&s_);
      EXPECT_EQ(DispatchRequest(&s_, 64, record.data()), 0);
    }
    EXPECT_FALSE(SentMessages().empty());
    return SentMessages().empty() ? -1 : SentMessages()[0].U16(0);
  }

  const std::string id_ = PStrOf("victim");
  uint32_t home_ = 0;
};

// The typed values of the form data `messages` carry for client object `object`, by field.
std::map<uint16_t, std::vector<uint8_t>> SentFormValues(const std::vector<Sent>& messages, uint16_t object) {
  std::string form;
  for (const Sent& m : messages) {
    if (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == object && m.U16(QVPObjectData::kDataType) == kDataForm)
      form.append(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]),
                  m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask);
  }
  std::map<uint16_t, std::vector<uint8_t>> values;
  const auto* bytes = reinterpret_cast<const uint8_t*>(form.data());
  for (size_t at = 0; at < form.size();) {
    uint16_t field = 0;
    uint32_t extra = 0, n = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    if (NextFormField(bytes, form.size(), at, &field, &extra, &value, &n, &next) != 0) break;
    values[field].assign(value, value + n);
    at = next;
  }
  return values;
}

TEST_F(DirectoryUsers, TheUserFormShowsThePasswordsOnlyToWhoMayEditIt) {
  // The text values of the form's fields as streamed.
  auto formTexts = [&]() {
    std::map<uint16_t, std::string> texts;
    const Sent reply = SentMessages()[0];
    EXPECT_EQ(reply.code, 7);
    EXPECT_EQ(reply.record[QVPOpenReply::kType], kObjFormDoc);
    EXPECT_EQ(reply.U16(QVPOpenReply::kFormId), 125);
    EXPECT_EQ(reply.U16(QVPOpenReply::kClientRef), 0x0102);
    for (const auto& [field, value] : SentFormValues(Stream(), reply.U16(QVPOpenReply::kObjectNumber)))
      if (value.size() >= 3 && value[0] == 0 && value[1] == 0)
        texts[field] = std::string(reinterpret_cast<const char*>(value.data() + 3), value[2]);
    return texts;
  };
  ASSERT_EQ(OpenUserForm(UserRecord(21, 0)), 0);
  std::map<uint16_t, std::string> texts = formTexts();
  EXPECT_EQ(texts[1201], "victim");
  EXPECT_EQ(texts[1206], "555-0199");
  EXPECT_EQ(texts[1217], "");  // not editable: no password
  s_.privilegedUser = 1;
  ASSERT_EQ(OpenUserForm(UserRecord(21, 4242)), 0);
  texts = formTexts();
  EXPECT_EQ(texts[1204], "Victim");
  EXPECT_EQ(texts[1217], "pw");
  EXPECT_EQ(Request(64, UserRecord(21, 999)), kSrvErrNoSuchUser);
  EXPECT_EQ(Request(64, UserRecord(3, 4242)), kSrvErrNotImplemented);
}

TEST_F(DirectoryUsers, AnAdministratorDeletesAUserWithItsHomeFolder) {
  ASSERT_TRUE(env_.Write("U9/Search", "form"));
  ServerSysProfile().SetU32(SysProfile::kRegularUsers, 3);
  const std::string& id = id_;

  auto remove = [&](uint32_t cid) {
    std::vector<uint8_t> r = Record();
    r[QVPUserRequest::kType] = 21;
    (void)QVPSet32(r.data(), QVPUserRequest::kCid, cid);
    std::memcpy(&r[QVPUserRequest::kUserId], id.data(), id.size());
    return r;
  };
  EXPECT_EQ(Request(65, remove(4242)), kSrvErrNotAdministrator);
  s_.privilegedUser = 1;
  std::memcpy(other_.userName, id.data(), id.size());  // the user is logged in
  EXPECT_EQ(Request(65, remove(4242)), kSrvErrAccessConflict);
  other_.userName[0] = 0;
  SetAdminName(reinterpret_cast<const unsigned char*>(id.data()));
  EXPECT_EQ(Request(65, remove(4242)), kSrvErrAccessDenied);  // the administrator stays
  SetAdminName(reinterpret_cast<const unsigned char*>(""));
  // A session that follows the directory is sent the entry as deleted (name type 6).
  other_.loginOptions |= 0x0001;
  SetDirectoryChangeEntryHook([](uint32_t, const CR& r, int32_t, char* out, size_t room) -> size_t {
    return static_cast<size_t>(std::snprintf(out, room, "%u %.*s", static_cast<unsigned>(r.nameType()), r.userId()[0],
                                             reinterpret_cast<const char*>(r.userId() + 1)));
  });
  while (SessionEvent* e = TakeSessionEvent(&other_)) DisposeSessionEvent(&e);
  // A client id that is gone is tried once more by user id.
  EXPECT_EQ(Request(65, remove(777)), 0);
  std::string sent;
  while (SessionEvent* e = TakeSessionEvent(&other_)) {
    if (e->kind == kEventDirectoryReply)
      sent = reinterpret_cast<const char*>(e->payload + kReplyEventRecord + QVPObjectData::kBytes);
    DisposeSessionEvent(&e);
  }
  SetDirectoryChangeEntryHook(nullptr);
  EXPECT_EQ(sent, "6 victim");
  int32_t count = -1;
  CR found;
  EXPECT_EQ(ODFindByUserID(reinterpret_cast<const uint8_t*>(id.data()), &count, &found), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(env_.Read("U9/ENProf"), "");
  EXPECT_EQ(env_.Read("U9/Search"), "");
  EXPECT_EQ(ServerSysProfile().U32(SysProfile::kRegularUsers), 2u);
  {
    // The desktop is listed for the trash collection.
    AsSession as(&s_);
    OCB* list = nullptr;
    ASSERT_EQ(OpenDirListFolder(1, &list), 0);
    ItemRec item;
    ASSERT_EQ(ReadItemAt(list, 0, &item), 0);
    unsigned char name[ItemRec::kNameField] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "victim");
    const int32_t dirId = item.location().dirId;  // a packed field: copied before comparing
    EXPECT_EQ(dirId, static_cast<int32_t>(home_));
    EXPECT_EQ(ObjClose(list, kCloseFromNoList), 0);
  }
  EXPECT_EQ(Request(65, remove(4242)), kSrvErrNoSuchUser);
}

// A mail list's directory entry stands for its list (the message named by the entry's client
// id in its folder): it is not deleted while the list is there.
TEST_F(DirectoryUsers, AMailListsEntryStaysWhileItsListDoes) {
  CR list;
  list.setNameType(kNTMailList);
  const std::string name = PStrOf("Friends"), id = PStrOf("friends");
  list.setLastName(reinterpret_cast<const uint8_t*>(name.data()));
  list.setUserId(reinterpret_cast<const uint8_t*>(id.data()));
  list.setVolume(1);
  list.setDirId(home_);
  ASSERT_EQ(ODIndexCR(&list, 4400), 0);
  ASSERT_TRUE(env_.Write("U9/4400", vell::testing::DocumentBytes(true)));
  s_.privilegedUser = 1;
  std::vector<uint8_t> r = Record();
  r[QVPUserRequest::kType] = 21;
  (void)QVPSet32(r.data(), QVPUserRequest::kCid, 4400);
  EXPECT_EQ(Request(65, r), kSrvErrAccessDenied) << "its list is there";
  ASSERT_TRUE(DeleteFileA("C:\\PostOffice\\U9\\4400"));
  EXPECT_EQ(Request(65, r), 0) << "once the list is gone";
  int32_t count = -1;
  CR found;
  EXPECT_EQ(ODFindByCID(4400, &count, &found), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(DirectoryUsers, AnInstalledGatewaysAccountIsNotDeleted) {
  CR gateway;
  gateway.setNameType(kNTGateway);
  const std::string name = PStrOf("SiteB"), account = PStrOf("gw_b");
  gateway.setLastName(reinterpret_cast<const uint8_t*>(name.data()));
  gateway.setUserId(reinterpret_cast<const uint8_t*>(account.data()));
  ASSERT_EQ(ODIndexCR(&gateway, 4300), 0);
  static bool installed = true;
  GatewayLookupHooks hooks{};
  hooks.byName = [](const unsigned char* n, CR*, uint32_t*) { return installed && n[0] == 5; };
  SetGatewayLookupHooks(hooks);
  s_.privilegedUser = 1;
  std::vector<uint8_t> r = Record();
  r[QVPUserRequest::kType] = 21;
  (void)QVPSet32(r.data(), QVPUserRequest::kCid, 4300);
  EXPECT_EQ(Request(65, r), kSrvErrAccessDenied) << "its gateway is installed";
  installed = false;
  EXPECT_EQ(Request(65, r), 0) << "once the gateway is removed";
  SetGatewayLookupHooks(GatewayLookupHooks{});
}

// On a desk server the administrator's account takes the owner's new password while it has
// none of its own (empty, or its own user id); once it has one, or for anyone but the owner,
// it keeps it.
TEST_F(DirectoryUsers, TheAdministratorFollowsTheOwnersNewPasswordWhileItHasNone) {
  ServerSysProfile().SetPStr(SysProfile::kAdminName, SysProfile::kAdminNameField,
                             reinterpret_cast<const unsigned char*>(id_.data()));
  auto setPassword = [](int16_t volume, uint32_t dir, const std::string& text) {
    UserProfile profile;
    const std::string p = PStrOf(text);
    profile.SetPStr(UserProfile::kPassword, kPasswordField, reinterpret_cast<const unsigned char*>(p.data()));
    ASSERT_EQ(UserProfileIO(volume, dir, false, &profile, nullptr, kUserProfileSize), 0);
  };
  auto password = [](int16_t volume, uint32_t dir) {
    UserProfile profile;
    EXPECT_EQ(UserProfileIO(volume, dir, true, &profile, nullptr, kUserProfileSize), 0);
    unsigned char p[kPasswordField] = {};
    profile.GetPStr(UserProfile::kPassword, kPasswordField, p);
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
  };
  setPassword(1, folder_, "old1");  // the session's own profile
  setPassword(1, home_, "");        // the administrator's
  // Not the owner: the administrator's password stays.
  SetServerOwnerCid(5000);
  s_.userId = 4000;
  ASSERT_EQ(Request(33, Change("old1", "new1")), 0);
  EXPECT_EQ(password(1, home_), "");
  // The owner: it follows, while it is empty or the administrator's user id.
  s_.userId = 5000;
  ASSERT_EQ(Request(33, Change("new1", "new2")), 0);
  EXPECT_EQ(password(1, home_), "new2");
  setPassword(1, home_, "victim");
  ASSERT_EQ(Request(33, Change("new2", "new3")), 0);
  EXPECT_EQ(password(1, home_), "new3");
  ASSERT_EQ(Request(33, Change("new3", "new4")), 0);
  EXPECT_EQ(password(1, home_), "new3") << "a password of its own stays";
  EXPECT_EQ(password(1, folder_), "new4");
  SetServerOwnerCid(0);
}

// A route's entry deleted by the administrator takes the route along: mail to its site is no
// longer sent that way. Another entry's route to the same site stays.
TEST_F(DirectoryUsers, ADeletedRouteEntryLeavesTheRouteTable) {
  auto route = [](const std::string& name, uint32_t site) {
    CR r;
    r.setNameType(kNTRoute);
    const std::string text = PStrOf(name), none = PStrOf("");
    r.setLastName(reinterpret_cast<const uint8_t*>(text.data()));
    r.setVolume(1);
    r.setDirId(90);
    uint8_t fixed[12] = {};
    fixed[0] = static_cast<uint8_t>(site);  // the site id (little-endian), then the hop count 0
    SetCRExtra(r, fixed, reinterpret_cast<const uint8_t*>(none.data()));
    return r;
  };
  CR far = route("Faraway", 77);
  ASSERT_EQ(ODIndexCR(&far, 4400), 0);
  far.setCid(4400);
  ASSERT_EQ(InstallRoute(far), 0);
  CR other = route("Elsewhere", 78);
  other.setCid(4401);
  ASSERT_EQ(InstallRoute(other), 0);
  s_.privilegedUser = 1;
  std::vector<uint8_t> r = Record();
  r[QVPUserRequest::kType] = 21;
  (void)QVPSet32(r.data(), QVPUserRequest::kCid, 4400);
  EXPECT_EQ(Request(65, r), 0);
  EXPECT_LT(FindRouteBySite(77, nullptr), 0);
  EXPECT_GE(FindRouteBySite(78, nullptr), 0);
  ClearRoutes();
}

// The form request 64 opens, edited and closed, changes the user: the profile's texts where
// they changed, a blank password keeping the stored one, and the entry's names entered again.
// A form of a session that may not edit it, or a name-type change the table refuses, changes
// nothing.
TEST_F(DirectoryUsers, AnEditedUserFormSavesOnClose) {
  auto edit = [&](uint16_t object, uint16_t field, const std::string& text) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, object);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, field);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(text.size() + 3));
    r[QVPUpdateRequest::kValue] = static_cast<uint8_t>(text.size());
    std::memcpy(&r[QVPUpdateRequest::kValue + 1], text.data(), text.size());
    return Request(9, r);
  };
  auto close = [&](uint16_t object) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPCloseRequest::kObject, object);
    return Request(12, r);
  };
  auto phone = [&] {
    UserProfile profile;
    EXPECT_EQ(UserProfileIO(1, home_, true, &profile, nullptr, kUserProfileSize), 0);
    unsigned char text[80] = {};
    profile.GetPStr(UserProfile::kTelephone, UserProfile::kTextField, text);
    unsigned char password[kPasswordField] = {};
    profile.GetPStr(UserProfile::kPassword, kPasswordField, password);
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]) + "/" +
           std::string(reinterpret_cast<const char*>(password + 1), password[0]);
  };
  s_.privilegedUser = 1;
  ASSERT_EQ(OpenUserForm(UserRecord(21, 4242)), 0);
  const uint16_t form = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
  (void)Stream();
  ASSERT_EQ(edit(form, 1206, "555-0123"), 0);
  ASSERT_EQ(edit(form, 1204, "Victor"), 0);
  ASSERT_EQ(edit(form, 1217, ""), 0);
  ASSERT_EQ(close(form), 0);
  EXPECT_EQ(phone(), "555-0123/pw");
  CR found;
  int32_t count = 0;
  ASSERT_EQ(ODFindByCID(4242, &count, &found), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.lastName() + 1), found.lastName()[0]), "Victor");

  // Registered (1) to a conference (2) is refused and nothing is written.
  ASSERT_EQ(OpenUserForm(UserRecord(21, 4242)), 0);
  const uint16_t again = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
  (void)Stream();
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, again);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 1223);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 4);
  r[QVPUpdateRequest::kKind + 1] = static_cast<uint8_t>(kWireShort);
  r[QVPUpdateRequest::kValue + 1] = 2;
  ASSERT_EQ(Request(9, r), 0);
  ASSERT_EQ(edit(again, 1206, "555-9999"), 0);
  EXPECT_EQ(close(again), kSrvErrBadUserClass);
  EXPECT_EQ(phone(), "555-0123/pw");
}

// A short value (wire type 6) written into field `field` of client object `object`: the
// dispatcher's result and the messages sent (the effective display comes before the reply).
int32_t UpdateShort(Session* s, uint16_t object, uint16_t field, uint16_t value) {
  std::vector<uint8_t> r(kQVPRecordSize);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, object);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, field);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 4);
  r[QVPUpdateRequest::kKind + 1] = static_cast<uint8_t>(kWireShort);
  r[QVPUpdateRequest::kValue] = static_cast<uint8_t>(value >> 8);  // big-endian, as the client sends it
  r[QVPUpdateRequest::kValue + 1] = static_cast<uint8_t>(value);
  SentMessages().clear();
  AsSession as(s);
  EXPECT_EQ(DispatchRequest(s, 9, r.data()), 0);
  for (const Sent& m : SentMessages())
    if (m.code == 9) return m.U16(0);
  ADD_FAILURE() << "update not answered";
  return -1;
}

// The short values of the fields of the form data sent for `object` by the last request.
std::map<uint16_t, int> SentShorts(uint16_t object) {
  std::map<uint16_t, int> values;
  for (const auto& [field, value] : SentFormValues(SentMessages(), object))
    if (value.size() == 4 && value[1] == kWireShort) values[field] = (value[2] << 8) | value[3];
  return values;
}

// Admin > New User: request 13 of type 21 opens an empty user form (125) on the client,
// answering the request itself; only the administrator is given one, and one closed without
// a change makes nothing. (Typing into it and closing it makes the user: the program journey
// walks that against a whole post office.)
TEST_F(DirectoryUsers, NewUserOpensAnEmptyUserFormForTheAdministrator) {
  auto create = [&] {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPCreateRequest::kType, 21);
    (void)QVPSet16(r.data(), QVPCreateRequest::kClientRef, 0x0203);
    SentMessages().clear();
    AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 13, r.data()), 0);
    EXPECT_FALSE(SentMessages().empty());
    return SentMessages().empty() ? Sent{} : SentMessages()[0];
  };
  const Sent refused = create();
  EXPECT_EQ(refused.code, 13);
  EXPECT_EQ(refused.U16(0), kSrvErrNotAdministrator);

  s_.privilegedUser = 1;
  const Sent opened = create();
  ASSERT_EQ(opened.code, 7);
  EXPECT_EQ(opened.U16(QVPOpenReply::kFormId), 125);
  EXPECT_EQ(opened.U16(QVPOpenReply::kClientRef), 0x0203);
  const uint16_t form = opened.U16(QVPOpenReply::kObjectNumber);
  auto shown = SentFormValues(Stream(), form);
  ASSERT_TRUE(shown.count(1201) && shown.count(1204) && shown.count(1217));
  EXPECT_EQ(shown[1201], std::vector<uint8_t>({0, 0, 0})) << "an empty user id";
  EXPECT_EQ(shown[1223], std::vector<uint8_t>({0, 6, 0, 1})) << "a registered user";
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPCloseRequest::kObject, form);
  EXPECT_EQ(Request(12, r), 0) << "an untouched form closes without an error";
}

// While the user form is edited, a changed switch sends the effective privileges at once and
// a changed user id is checked against the directory; on close the switches are saved, and
// only the administrator may change the administrator switch.
TEST_F(DirectoryUsers, TheUserFormShowsEffectivePrivilegesAndSavesTheSwitches) {
  CR other;
  other.setNameType(1);
  const std::string taken = PStrOf("taken"), last = PStrOf("Other");
  other.setUserId(reinterpret_cast<const uint8_t*>(taken.data()));
  other.setLastName(reinterpret_cast<const uint8_t*>(last.data()));
  ASSERT_EQ(ODIndexCR(&other, 4343), 0);
  s_.privilegedUser = 1;
  ASSERT_EQ(OpenUserForm(UserRecord(21, 4242)), 0);
  const uint16_t form = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
  (void)Stream();

  // Login denied (bit 0, field 1216 := 0): the display (1316) shows it at once.
  EXPECT_EQ(UpdateShort(&s_, form, 1216, 0), 0);
  std::map<uint16_t, int> shown = SentShorts(form);
  ASSERT_TRUE(shown.count(1316));
  EXPECT_EQ(shown[1316], 0);
  EXPECT_EQ(UpdateShort(&s_, form, 1216, 1), 0);
  EXPECT_EQ(SentShorts(form)[1316], 1);
  // The unlisted flag (1227) is shown as 1327.
  EXPECT_EQ(UpdateShort(&s_, form, 1227, 1), 0);
  EXPECT_EQ(SentShorts(form)[1327], 1);
  EXPECT_EQ(UpdateShort(&s_, form, 1227, 0), 0);
  // A field that changes nothing the server shows sends nothing.
  EXPECT_EQ(UpdateShort(&s_, form, 1206, 0), 0);
  EXPECT_TRUE(SentShorts(form).empty());

  // Another entry's user id is refused while the form is edited.
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, form);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 1201);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(taken.size() + 2));
  std::memcpy(&r[QVPUpdateRequest::kValue], taken.data(), taken.size());
  EXPECT_EQ(Request(9, r), kSrvErrAlreadyRegistered);
  std::memcpy(&r[QVPUpdateRequest::kValue], id_.data(), id_.size());
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(id_.size() + 2));
  EXPECT_EQ(Request(9, r), 0);

  // A privileged user who is not the administrator may not make the user an administrator:
  // the whole form is refused.
  std::vector<uint8_t> closing = Record();
  (void)QVPSet16(closing.data(), QVPCloseRequest::kObject, form);
  EXPECT_EQ(UpdateShort(&s_, form, 1225, 1), 0);
  EXPECT_EQ(Request(12, closing), kSrvErrNotAdministrator);
  UserProfile stored;
  ASSERT_EQ(UserProfileIO(1, home_, true, &stored, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(stored.privileges().allow() & 0x81u, 0u);

  // Without it the switches are saved: login allowed (bit 0), bit 2 denied.
  ASSERT_EQ(OpenUserForm(UserRecord(21, 4242)), 0);
  const uint16_t again = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
  (void)Stream();
  EXPECT_EQ(UpdateShort(&s_, again, 1216, 1), 0);
  EXPECT_EQ(UpdateShort(&s_, again, 1212, 0), 0);
  (void)QVPSet16(closing.data(), QVPCloseRequest::kObject, again);
  EXPECT_EQ(Request(12, closing), 0);
  ASSERT_EQ(UserProfileIO(1, home_, true, &stored, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(stored.privileges().allow() & 0x85u, 0x01u);
  EXPECT_EQ(stored.privileges().deny() & 0x85u, 0x04u);
}

// A user's mail accounts: the lines site synchronisation sends, and closing the accounts form
// opened from the user's configuration form marks the entry (bit 8 of its name-type word)
// while an account is used.
TEST_F(DirectoryUsers, MailAccountsMarkTheEntryWhenTheirFormCloses) {
  auto text = [](uint16_t field, const std::string& t) {
    std::vector<uint8_t> f(4 + 3 + t.size());
    f[0] = static_cast<uint8_t>(field >> 8);
    f[1] = static_cast<uint8_t>(field);
    f[3] = static_cast<uint8_t>(3 + t.size());
    f[6] = static_cast<uint8_t>(t.size());
    std::memcpy(&f[7], t.data(), t.size());
    return f;
  };
  std::vector<uint8_t> fields = text(2010, " pop.example.net "), more = text(2011, "jdoe");
  fields.insert(fields.end(), more.begin(), more.end());
  more = text(2013, "pass");
  fields.insert(fields.end(), more.begin(), more.end());
  MailAccounts accounts;
  ASSERT_EQ(MailAccountsFromForm(fields.data(), fields.size(), &accounts), 0);
  EXPECT_TRUE(HasMailAccounts(accounts));
  char lines[64] = {};
  FormatMailAccounts(accounts, lines, sizeof lines);
  EXPECT_STREQ(lines, "M\tpop.example.net\tjdoe\t\tpass\t0\t\r");
  char tiny[16] = {};
  EXPECT_EQ(FormatMailAccounts(accounts, tiny, sizeof tiny), 0u) << "a line that does not fit is left out";

  AsSession as(&s_);
  // The running counter of new ids keeps its marks nowhere here.
  ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  UIDSeriesStart(100, 100);
  std::vector<uint8_t> parentFields = {0x05, 0xDC, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x00, 0x10, 0x92};  // 1500: 4242
  OCB* parent = nullptr;
  ASSERT_EQ(OpenMemFormWithBytes(125, parentFields.data(), static_cast<uint32_t>(parentFields.size()), &parent), 0);
  auto closeAccounts = [&](const std::vector<uint8_t>& form) {
    OCB* child = nullptr;
    EXPECT_EQ(OpenMemFormWithBytes(kUserCfgFormId, form.data(), static_cast<uint32_t>(form.size()), &child), 0);
    child->parent = parent;
    const int32_t e = CloseUserCfgForm(child).code();
    child->parent = nullptr;
    EXPECT_EQ(ObjClose(child, kCloseFromNoList), 0);
    CR found;
    int32_t count = 0;
    EXPECT_EQ(ODFindByCID(4242, &count, &found), 0);
    EXPECT_EQ(found.nameType(), 1);
    return std::make_pair(e, (found.U16(CR::kNameType) & kNameTypeMailAccounts) != 0);
  };
  EXPECT_EQ(closeAccounts(fields), std::make_pair(0, true));
  {
    // The marked entry's alias line (the alias sync a gateway service reads) carries the
    // accounts of the user's USERCFG; without the USERCFG the line goes alone, logged.
    SetMailAccountLinesHook(&GetMailAccountsLines);
    CR marked;
    int32_t count = 0;
    ASSERT_EQ(ODFindByCID(4242, &count, &marked), 0);
    const std::string own = "A\tVictim\t\t.\t4242\r";
    vell::testing::ConsoleCapture log;
    EXPECT_EQ(AliasSyncLine(marked, false), own);
    EXPECT_NE(log.Text().find("MS: Getting mail accts"), std::string::npos) << log.Text();
    DocHeader h;
    h.SetU32(DocHeader::kMagic, kObjMagic);
    h.SetU16(DocHeader::kFormId, static_cast<uint16_t>(kUserCfgFormId));
    h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(fields.size()));
    ASSERT_TRUE(env_.Write("U9/USERCFG", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) +
                                             std::string(fields.begin(), fields.end())));
    EXPECT_EQ(AliasSyncLine(marked, false), own + "M\tpop.example.net\tjdoe\t\tpass\t0\t\r");
    // An unlisted entry (bit 8 of the flags word) has no accounts for that.
    marked.SetU16(CR::kNameType, marked.nameType());
    marked.SetU16(CR::kFlags, 0x0100);
    EXPECT_EQ(AliasSyncLine(marked, false), own);
    SetMailAccountLinesHook(nullptr);
  }
  EXPECT_EQ(closeAccounts(text(2010, "no second field")), std::make_pair(0, false));
  EXPECT_EQ(ObjClose(parent, kCloseFromNoList), 0);
  OCB* alone = nullptr;
  ASSERT_EQ(OpenMemFormWithBytes(kUserCfgFormId, fields.data(), static_cast<uint32_t>(fields.size()), &alone), 0);
  EXPECT_EQ(CloseUserCfgForm(alone), 0) << "not opened from a configuration form: nothing to do";
  EXPECT_EQ(ObjClose(alone, kCloseFromNoList), 0);
  ObjectId id;
  int16_t formId = 0;
  EXPECT_EQ(FindUserCfgObject(reinterpret_cast<const unsigned char*>(id_.data()), &id, &formId), 0);
  EXPECT_EQ(formId, kUserCfgFormId);
  const int32_t dirId = id.dirId;  // a packed field: copied before comparing
  EXPECT_EQ(dirId, static_cast<int32_t>(home_));
  EXPECT_EQ(FindUserCfgObject(reinterpret_cast<const unsigned char*>("\x06nobody"), &id, &formId), kSrvErrNoSuchUser);
  ResetItemRecHooks();
}

// A desk server is registered once: closing form 90 makes the owner and turns the routing of
// unresolved names to the home server on; a second form 90 finds an owner and changes nothing.
TEST_F(DirectoryUsers, ADeskServerIsRegisteredOnlyOnce) {
  s_.privilegedUser = 1;
  auto form = [](const std::string& userId, const std::string& password) {
    std::string f;
    for (const auto& [id, text] : {std::pair<uint16_t, std::string>{1001, userId}, {1002, password}}) {
      f += std::string{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF), 0,
                       static_cast<char>(text.size() + 3), 0, 0, static_cast<char>(text.size())};
      f += text;
    }
    return f;
  };
  auto registerWith = [&](const std::string& userId) {
    AsSession as(&s_);
    const std::string f = form(userId, "Pw4owner");
    OCB* b = nullptr;
    EXPECT_EQ(OpenMemFormWithBytes(kDeskRegisterForm, reinterpret_cast<const uint8_t*>(f.data()),
                                   static_cast<uint32_t>(f.size()), &b),
              0);
    const int32_t e = b != nullptr ? RegisterDeskServer(b).code() : -1;
    if (b != nullptr) (void)ObjClose(b, kCloseFromNoList);
    return e;
  };
  // The running counter of new ids keeps its marks nowhere here.
  ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  UIDSeriesStart(100, 100);
  vell::testing::ConsoleCapture console;
  ASSERT_EQ(ServerOwnerCid(), 0u);
  // No "Gateways" folder here: the owner is made, the home gateway is not.
  EXPECT_NE(registerWith("owner1"), 0);
  const uint32_t owner = ServerOwnerCid();
  EXPECT_NE(owner, 0u);
  EXPECT_TRUE(RouteUnresolvedHome());
  EXPECT_FALSE(RouteBoundThroughHome());
  EXPECT_TRUE(console.Contains("DSV: Registered owner1")) << console.Text();
  EXPECT_FALSE(console.Contains("Pw4owner"));
  int32_t count = 0;
  CR found;
  ASSERT_EQ(ODFindByUserID(reinterpret_cast<const uint8_t*>("\x06owner1"), &count, &found), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(found.cid(), owner);
  EXPECT_EQ(KLPStrToString(found.lastName()), "_QV_Vedivera");

  // Registered: a second form changes nothing.
  EXPECT_EQ(registerWith("intruder"), kSrvErrAccessDenied);
  EXPECT_EQ(ServerOwnerCid(), owner);
  ASSERT_EQ(ODFindByUserID(reinterpret_cast<const uint8_t*>("\x08intruder"), &count, &found), 0);
  EXPECT_EQ(count, 0);
  SetServerOwnerCid(0);
  SetHomeRouting(false, false);
}

// The home gateway registration writes: the home server relays the directory syncs of the
// sites it reaches, so the home link takes batch administration from every site (a document
// without field 1198 would take only what started at the home server itself).
TEST_F(DirectoryUsers, TheHomeGatewayTakesTheSyncsItsHomeServerRelays) {
  AsSession as(&s_);
  ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  UIDSeriesStart(100, 100);
  // A gateway document that holds only a user id so far.
  const std::string start = {0x04, static_cast<char>(0xAC), 0, 6, 0, 0, 3, 'o', 'l', 'd'};
  OCB* form = nullptr;
  ASSERT_EQ(OpenMemFormWithBytes(kGatewayFormId, reinterpret_cast<const uint8_t*>(start.data()),
                                 static_cast<uint32_t>(start.size()), &form),
            0);
  ASSERT_EQ(WriteHomeGatewayFields(form, "owner1", "Pw4owner", "ToHome"), 0);
  SM* block = nullptr;
  uint32_t base = 0, length = 0;
  ASSERT_EQ(GetObjFormData(form, &block, &base, &length), 0);
  std::vector<uint8_t> fields(length);
  ASSERT_EQ(smRead(block, static_cast<int32_t>(base), static_cast<int32_t>(length), fields.data()), 0);
  (void)ObjClose(form, kCloseFromNoList);
  GatewayConfig c;
  GatewaySchedule schedules[2];
  ASSERT_EQ(ReadGatewayFields(fields.data(), fields.size(), &c, schedules), 0);
  EXPECT_EQ(c.batchMode, kGWBatchAccept);
  EXPECT_EQ(c.linkKind, kGWLinkDoc);
  EXPECT_EQ(c.userId, "owner1");
  EXPECT_EQ(c.account, "_QV_DSV");
  EXPECT_EQ(c.firstDocument, "ToHome");
  EXPECT_EQ(c.options & kGWOptKeepRemote, kGWOptKeepRemote);
  EXPECT_EQ(c.syncFolders, 2);
  EXPECT_EQ(c.queuedThreshold, 1);
  EXPECT_EQ(c.scanMailbox, 1);
  EXPECT_EQ(c.scanOffline, 1);
  EXPECT_EQ(c.scanCalendar, 1);
  EXPECT_EQ(c.periodicUnit, 1);
  EXPECT_EQ(c.periodicCount, 3600);
  EXPECT_EQ(c.sizeLimit, 0);
  ResetItemRecHooks();
}

}  // namespace
