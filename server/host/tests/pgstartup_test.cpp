// The start-up load of the privilege groups from the administrator's "Privilege Groups"
// folder on a real post office: a group form saved there gives its members its switch.
#include "server/admin/pgload.h"
#include "server/admin/pgdefaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/directory/odmaint.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/directory/odfind.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

constexpr int32_t kGroup = 7;

const unsigned char kAdmin[] = "\x05" "Admin";

// A group form `name` in the folder `folderName` on the desktop of `admin` (the folder made
// when missing), its switch field `field` allowed.
void PutGroupForm(const CR& admin, const char* folderName, const char* name, uint16_t field) {
  ObjectId desktop{};
  desktop.volume = admin.volume();
  desktop.dirId = static_cast<int32_t>(admin.dirId());
  std::memcpy(desktop.name, "\x06" "ENInfo", 7);
  desktop.type = kObjDeskTop;
  OCB* top = nullptr;
  ASSERT_EQ(ObjOpen(desktop, &top, kAccessReadWrite, false, 0), 0);
  top->rights |= kRightCreateItems;
  unsigned char text[32] = {};
  text[0] = static_cast<unsigned char>(std::strlen(folderName));
  std::memcpy(text + 1, folderName, text[0]);
  int32_t index = -1;
  OCB* folder = nullptr;
  ASSERT_THAT(ObjCreate(kObjFolder, text, top, &index, &folder, 0, 0), IsOk());
  folder->rights |= kRightCreateItems;
  text[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(text + 1, name, text[0]);
  OCB* form = nullptr;
  ASSERT_THAT(ObjCreate(kObjFormDoc, text, folder, &index, &form, 124, 0), IsOk());
  form->rights |= kRightEditItems;
  ASSERT_EQ(smLoad(form), 0);
  const uint8_t allowed[] = {0, 7, 0, 1};  // wire type 7, value 1
  DocHeader h = OFRDocHeader(*form->ofr);
  uint32_t length = h.U32(DocHeader::kFormLength);
  ASSERT_EQ(smPutField(&form->ofr->data, static_cast<uint32_t>(DataTypeOffset(h, 20, false)), &length, field, 0,
                       sizeof allowed, 0, kFieldReplace, allowed),
            0);
  h.SetU32(DocHeader::kFormLength, length);
  SetOFRDocHeader(*form->ofr, h);
  form->ofr->dataDirty = 1;
  ASSERT_EQ(ObjClose(form, kCloseFromNoList), 0);
  ASSERT_EQ(ObjClose(folder, kCloseFromNoList), 0);
  ASSERT_EQ(ObjClose(top, kCloseFromNoList), 0);
}

const unsigned char* P(const char* text) {
  static unsigned char buffer[4][64];
  static int next = 0;
  unsigned char* out = buffer[next++ % 4];
  out[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
  return out;
}

class GroupsAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    if (AdminName()[0] == 0) SetAdminName(kAdmin);
  }
  void TearDown() override {
    ResetPGs();
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    FreeOFT();
  }
  vell::testing::FidEnv env_;
};

TEST_F(GroupsAtStart, AGroupFormInTheAdministratorsFolderGivesItsMembersItsSwitch) {
  EXPECT_EQ(LoadPrivilegeGroups(), 1003) << "no administrator yet";
  EXPECT_GT(PGTableCount(), 0) << "the table is made all the same";
  CR admin;
  ASSERT_EQ(CreateDirectoryUser(AdminName(), AdminName(), reinterpret_cast<const unsigned char*>("\x02pw"), true,
                                &admin),
            0);
  EXPECT_EQ(LoadPrivilegeGroups(), 0) << "no group folder: nothing to load";

  // The folder on the administrator's desktop and a group form in it.
  PutGroupForm(admin, "Privilege Groups", "Editors", 1206);

  // The group's directory entry names its index.
  CR group;
  group.setNameType(11);
  group.setUserId(reinterpret_cast<const unsigned char*>("\x07" "Editors"));
  group.setLastName(reinterpret_cast<const unsigned char*>("\x07" "Editors"));
  ASSERT_EQ(PGAppendIndex(group.pgList(), kCRPGListField, kGroup, 255), 0);
  ASSERT_EQ(ODIndexCR(&group, 4242), 0);

  ASSERT_EQ(LoadPrivilegeGroups(), 0);
  PGEntry entry;
  ASSERT_EQ(GetPGEntry(kGroup, &entry), 0);
  CR member;
  member.setNameType(1);
  ASSERT_EQ(PGAppendIndex(member.pgList(), kCRPGListField, kGroup, 255), 0);
  UserPrivileges p;
  GetUserPrivs(&p, nullptr, member, 1, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow() & 0x0020, 0x0020u);
  GetUserPrivs(&p, nullptr, admin, 1, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow() & 0x0020, 0u) << "not a member";
}

// A post office made before the groups every post office starts with: it gets them at its next
// start, with their directory entries, and its users the rights of "All Users"; a form the
// administrator had made under such a name is taken as it stands. Once only.
TEST_F(GroupsAtStart, APostOfficeWithoutTheDefaultGroupsGetsThemOnce) {
  CR admin;
  ASSERT_EQ(CreateDirectoryUser(AdminName(), AdminName(), P("pw"), true, &admin), 0);
  CR old;
  ASSERT_EQ(CreateDirectoryUser(P("old"), P("Oldham"), P("pw"), false, &old), 0);
  ASSERT_EQ(EnsurePGTable(), 0);
  PutGroupForm(admin, "Groups", "Regular Users", 1206);  // never loaded: it has no entry
  ASSERT_EQ(LoadPrivilegeGroups(), 0);
  ASSERT_LT(FindPGByName(P("Regular Users")), 0);
  UserPrivileges p;
  GetUserPrivs(&p, nullptr, old, 1, false, false, nullptr, nullptr);
  ASSERT_EQ(p.allow() & 0x0001, 0u) << "no login right yet";

  ASSERT_THAT(EnsureDefaultGroups(), IsOk());
  EXPECT_NE(env_.console().Text().find("Made the privilege groups \"All Users\", \"Regular Users\""),
            std::string::npos)
      << env_.console().Text();
  for (const char* name : {"All Users", "Regular Users"}) {
    CR entry;
    int32_t count = 0;
    ASSERT_EQ(ODFindByUserID(P(name), &count, &entry), 0);
    ASSERT_EQ(count, 1) << name;
    EXPECT_EQ(entry.nameType(), 11) << name;
    size_t pos = 1;
    EXPECT_EQ(PGNextIndex(entry.pgList(), kCRPGListField, &pos), FindPGByName(P(name))) << name;
  }
  GetUserPrivs(&p, nullptr, old, 1, false, false, nullptr, nullptr);
  EXPECT_EQ(p.allow() & kAllUsersRights, kAllUsersRights);
  EXPECT_EQ(p.allow() & 0x0020, 0x0020u) << "the administrator's own Regular Users form";
  EXPECT_NE(ServerSysProfile().flags() & kPOFlagDefaultGroups, 0);

  // A group the administrator takes away later is not made again.
  ResetPGs();
  ASSERT_EQ(InitPGs(10), 0);
  const std::string before = env_.console().Text();
  ASSERT_THAT(EnsureDefaultGroups(), IsOk());
  EXPECT_LT(FindPGByName(P("All Users")), 0);
  EXPECT_EQ(env_.console().Text(), before);
}

}  // namespace
