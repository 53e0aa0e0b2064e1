// Privilege groups loaded from their forms in a folder of a real post office, placed at the
// index their directory entries name, and merged into a user's privileges at login.
#include "server/admin/pgload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/admin/adminsetup.h"
#include "server/service/login.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objtypes.h"
#include "server/store/access/privgroups.h"
#include "server/store/tests/storecore_fixture.h"
#include "testing/console_capture.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;

// Writes group forms into a folder of a test post office and has LoadPGFolder fill the
// privilege-group table from them. An item's name leads to its directory entry, whose group list
// gives the table index; a user whose own list names that index receives the group's switches
// through GetUserPrivs or LoginGetPrefs. The directory, the table and the login hooks are shared
// by the whole process, so PGLoad sets up the directory before each test and takes all three down
// afterwards.
constexpr int32_t kEditors = 5;

// A short-valued tagged field (wire type 7).
std::string Switch(uint16_t id, int16_t value) {
  // Made unsigned before shifting, so a negative value would be split into its two's complement
  // bytes.
  const uint16_t v = static_cast<uint16_t>(value);
  // Id, length, wire type and value are big-endian, and the length counts type and value together.
  // Switch(1206, 1) gives 04 B6 00 04 00 07 00 01.
  return std::string{static_cast<char>(id >> 8), static_cast<char>(id), 0, 4, 0, 7, static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string GroupForm(int16_t formId, const std::string& fields) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU16(DocHeader::kFormId, static_cast<uint16_t>(formId));
  // The form length covers the fields only, without the header in front of them.
  h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(fields.size()));
  return std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + fields;
}

CR Entry(uint8_t nameType, const char* userId, int32_t group) {
  CR r;
  r.setNameType(nameType);
  unsigned char id[32];
  // A counted string: the length byte, then the characters without a terminator. The buffer takes
  // names of up to 31 characters.
  id[0] = static_cast<unsigned char>(std::strlen(userId));
  std::memcpy(id + 1, userId, id[0]);
  r.setUserId(id);
  r.setLastName(id);
  // A negative group leaves the entry without a group list, as for "Hollow" and for users who
  // belong to no group.
  if (group >= 0) {
    EXPECT_EQ(PGAppendIndex(r.pgList(), kCRPGListField, group, 255), 0);
  }
  return r;
}

// The login hook is a plain function and cannot capture anything, so a test hands it the user's
// entry here, before it calls LoginGetPrefs.
CR gUser;
// Ignores the name asked for: any login finds gUser with the password "pw". The test of the public
// name relies on this, as both logins start from the same account.
KLErr FindUser(const unsigned char*, LoginAccount* out) {
  *out = LoginAccount{};
  out->user = gUser;
  std::memcpy(out->password, "\x02pw", 3);
  UserPrivileges own;
  own.setAllow(0x0001);  // the user's own switch allows the login the group denies
  out->profile.setPrivileges(own);
  return 0;
}

class PGLoad : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    char path[512];
    ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
    std::string po = path;
    while (!po.empty() && po.back() == '\\') po.pop_back();
    // Trailing backslashes are gone by now, so the directory's path is joined with exactly one.
    ASSERT_EQ(ODCreateDirectory(po, "OrgDir", 1252), 0);
    ASSERT_EQ(ODOpenDirectory(po + "\\OrgDir"), 0);
    CR group = Entry(11, "Editors", kEditors);
    ASSERT_EQ(ODIndexCR(&group, 500), 0);
    // This entry exists but names no group index, so a form called "Hollow" has no place in the
    // table.
    CR empty = Entry(11, "Hollow", -1);
    ASSERT_EQ(ODIndexCR(&empty, 501), 0);
  }
  void TearDown() override {
    ODCloseDirectory();
    ResetPGs();
    SetLoginAccountHooks(nullptr);
  }
};

TEST_F(PGLoad, GroupFormsGiveTheirMembersPrivileges) {
  const int32_t home = static_cast<int32_t>(folder_);
  // One item for each case: Editors can be loaded, Hollow's entry has no group list, Nobody has no
  // entry, and Notes is a form of another kind (7 instead of 124).
  ASSERT_TRUE(env_.Write("C1/PG", ContainerFile(kObjFolder, {ListItem(kObjFormDoc, "Editors", home, "E"),
                                                             ListItem(kObjFormDoc, "Hollow", home, "H"),
                                                             ListItem(kObjFormDoc, "Nobody", home, "X"),
                                                             ListItem(kObjFormDoc, "Notes", home, "M")})));
  // Bit 5 allowed, bit 0 (login) denied, bit 3 not set; a daily limit of an hour.
  ASSERT_TRUE(env_.Write("C1/E", GroupForm(124, Switch(1206, 1) + Switch(1209, 0) + Switch(1205, 2) +
                                                    Switch(1211, 3600))));
  ASSERT_TRUE(env_.Write("C1/H", GroupForm(124, Switch(1206, 1))));
  ASSERT_TRUE(env_.Write("C1/X", GroupForm(124, Switch(1206, 1))));
  ASSERT_TRUE(env_.Write("C1/M", GroupForm(7, Switch(1206, 1))));

  // The result counts the folder's items, not the groups that reached the table.
  EXPECT_EQ(LoadPGFolder(vell::testing::Obj(folder_, "PG", kObjFolder)), 4)
      << "groups without an entry or a list, and other forms, are passed by";
  PGEntry entry;
  ASSERT_EQ(GetPGEntry(kEditors, &entry), 0);
  unsigned char name[32];
  entry.GetPStr(PGEntry::kName, PGEntry::kNameField, name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "Editors");
  EXPECT_EQ(entry.kind(), 11u);
  // Index 5 must lie inside the table, so its count has to be at least 6.
  EXPECT_EQ(PGTableCount() > kEditors, true);

  UserPrivileges p;
  gUser = Entry(1, "ann", kEditors);
  GetUserPrivs(&p, nullptr, gUser, 1, false, false, nullptr, nullptr);
  // The mask 0x0029 covers bits 0, 3 and 5. Field 1206 allows bit 5, 1209 with 0 denies bit 0, and
  // 1205 with 2 leaves bit 3 as it was, so 0x0020 remains.
  EXPECT_EQ(p.allow() & 0x0029, 0x0020u) << "the group's allowed bit; its denied one gone; bit 3 untouched";
  EXPECT_EQ(p.dailyTime(), 3600u);
  const CR outsider = Entry(1, "bob", -1);
  // The same record is used again: the bit that ann's group set must be gone, so the result starts
  // afresh and does not add to what the record held.
  GetUserPrivs(&p, nullptr, outsider, 1, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow() & 0x0020, 0u);

  // At login the profile's own switch comes last and the group's bit stays.
  LoginAccountHooks hooks{&FindUser, nullptr};
  SetLoginAccountHooks(&hooks);
  Session s;
  s.clientVersion = 5802;
  s.protocolVersion = 13;
  LoginAccount account;
  ASSERT_EQ(LoginGetPrefs(&s, reinterpret_cast<const unsigned char*>("\x03" "ann"),
                          reinterpret_cast<const unsigned char*>("\x02pw"), kAuthPlain, &account),
            0);
  // Bit 5 comes from the group. Bit 0 is there because the user's own allow, set in FindUser, is
  // applied after the group's denial.
  EXPECT_EQ(s.privileges[0] & 0x0021, 0x0021);
  EXPECT_EQ(account.dailyLimit, 3600u);
  // The public name keeps only the login switches.
  Session pub;
  pub.clientVersion = 5802;
  pub.protocolVersion = 13;
  ASSERT_EQ(LoginGetPrefs(&pub, reinterpret_cast<const unsigned char*>("\x06" "Public"),
                          reinterpret_cast<const unsigned char*>("\x02pw"), kAuthPlain, &account),
            0);
  // The account is the one used above, so the loss of bit 5 is due to the name "Public" alone.
  EXPECT_EQ(pub.privileges[0] & 0x0021, 0x0001);
}

TEST_F(PGLoad, SwitchesReadTriStateAndDamagedFieldsAreReported) {
  UserPrivileges p;
  // A value of 1 sets the field's bit in the allow word, 0 sets it in the deny word; field 1257
  // carries a number, the disk quota.
  const std::string fields = Switch(1251, 1) + Switch(1202, 0) + Switch(1257, 100);
  ASSERT_EQ(ReadPGFormFields(reinterpret_cast<const uint8_t*>(fields.data()), static_cast<uint32_t>(fields.size()), &p),
            0);
  EXPECT_EQ(p.allow(), 0x80000000u);
  EXPECT_EQ(p.deny(), 0x00000080u);
  EXPECT_EQ(p.diskQuota(), 100u);
  // Of the 24 bytes 21 are passed, so the third field has 5 of its 8 bytes and reading stops there
  // with 1050.
  EXPECT_EQ(ReadPGFormFields(reinterpret_cast<const uint8_t*>(fields.data()),
                             static_cast<uint32_t>(fields.size() - 3), &p),
            1050);
  EXPECT_EQ(p.allow(), 0x80000000u) << "the fields before the damage count";
}

// The set-up reload finds the administrator's desktop through the directory and loads what
// its "Privilege Groups" folder holds at that moment: a group added later arrives with the
// next reload, the table being made at the first.
TEST_F(PGLoad, ASetupReloadPicksUpANewGroup) {
  ResetPGs();
  CR admin = Entry(1, "admin", -1);
  // Volume and folder of this entry lead the reload to the administrator's desktop, ENInfo in C1.
  admin.setVolume(1);
  admin.setDirId(folder_);
  ASSERT_EQ(ODIndexCR(&admin, 502), 0);
  SetAdminName(reinterpret_cast<const unsigned char*>("\x05" "admin"));
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjFolder, "Privilege Groups", home, "PG")})));
  ASSERT_TRUE(env_.Write("C1/PG", ContainerFile(kObjFolder, {})));
  // The form's file is there before the first reload, but the folder does not list it yet. Loading
  // goes by the folder's items, so the group stays unknown until the item is added.
  ASSERT_TRUE(env_.Write("C1/E", GroupForm(124, Switch(1206, 1))));

  ReloadAdminSetup();
  EXPECT_GT(PGTableCount(), 0) << "the first load makes the table";
  PGEntry entry;
  EXPECT_NE(GetPGEntry(kEditors, &entry), 0) << "no group yet";

  ASSERT_TRUE(env_.Write("C1/PG", ContainerFile(kObjFolder, {ListItem(kObjFormDoc, "Editors", home, "E")})));
  ReloadAdminSetup();
  ASSERT_EQ(GetPGEntry(kEditors, &entry), 0);
  UserPrivileges p;
  GetUserPrivs(&p, nullptr, Entry(1, "ann", kEditors), 1, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow() & 0x0020, 0x0020u) << "the new group's switch reaches its members";
  // The administrator's name is global and is cleared for the tests that follow.
  SetAdminName(nullptr);
}

// A group form of an old format: its check boxes become three-valued switches once (an off
// box is "not set", so the group no longer denies what it did not allow), its name follows
// its item, and it carries the current format from then on.
TEST_F(PGLoad, AnOldGroupFormIsConvertedOnce) {
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/PG", ContainerFile(kObjFolder, {ListItem(kObjFormDoc, "Editors", home, "E")})));
  std::string form = GroupForm(124, Switch(1209, 0) + Switch(1206, 1));
  const float old = 5.0f;
  // In an old form this field holds the format number as a float. Its raw bytes replace the
  // current magic, which is what makes the loader convert the form.
  std::memcpy(&form[DocHeader::kMagic], &old, 4);
  ASSERT_TRUE(env_.Write("C1/E", form));
  vell::testing::ConsoleCapture console;
  ASSERT_EQ(LoadPGFolder(vell::testing::Obj(folder_, "PG", kObjFolder)), 1);
  EXPECT_NE(console.Text().find("Converting PG Editors to 5.5 format"), std::string::npos);
  UserPrivileges p;
  PGEntry entry;
  ASSERT_EQ(GetPGEntry(kEditors, &entry), 0);
  // In a current form the 0 of field 1209 would deny bit 0, as in
  // GroupFormsGiveTheirMembersPrivileges. From an old form it ends up neither allowed nor denied,
  // while bit 5 stays allowed.
  EXPECT_EQ(entry.privileges().allow() & 0x21, 0x20u);
  EXPECT_EQ(entry.privileges().deny() & 0x01, 0u) << "an off check box is not a denial";
  // Read from the file, because the conversion has to be stored and not only reach the table; the
  // stored magic keeps the second load from converting again.
  const std::string now = env_.Read("C1/E");
  ASSERT_GE(now.size(), DocHeader::kSize);
  uint32_t magic = 0;
  std::memcpy(&magic, now.data() + DocHeader::kMagic, 4);
  EXPECT_EQ(magic, kObjMagic);
  // Eight bytes: the length 7 and the seven letters of the item's name.
  EXPECT_EQ(now.substr(DocHeader::kDisplayName, 8), std::string("\x07" "Editors"));

  vell::testing::ConsoleCapture again;
  ASSERT_EQ(LoadPGFolder(vell::testing::Obj(folder_, "PG", kObjFolder)), 1);
  EXPECT_EQ(again.Text().find("Converting PG"), std::string::npos) << "converted once";
}

}  // namespace
