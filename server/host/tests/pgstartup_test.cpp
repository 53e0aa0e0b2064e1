// The start-up load of the privilege groups from the administrator's "Privilege Groups"
// folder on a real post office: a group form saved there gives its members its switch.
#include "server/admin/pgload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/directory/odmaint.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objcreate.h"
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
  ObjectId desktop{};
  desktop.volume = admin.volume();
  desktop.dirId = static_cast<int32_t>(admin.dirId());
  std::memcpy(desktop.name, "\x06" "ENInfo", 7);
  desktop.type = kObjDeskTop;
  OCB* top = nullptr;
  ASSERT_EQ(ObjOpen(desktop, &top, kAccessReadWrite, false, 0), 0);
  top->rights |= kRightCreateItems;
  int32_t index = -1;
  OCB* folder = nullptr;
  ASSERT_THAT(ObjCreate(kObjFolder, reinterpret_cast<const unsigned char*>("\x10" "Privilege Groups"), top, &index,
                        &folder, 0, 0),
              IsOk());
  folder->rights |= kRightCreateItems;
  OCB* form = nullptr;
  ASSERT_THAT(ObjCreate(kObjFormDoc, reinterpret_cast<const unsigned char*>("\x07" "Editors"), folder, &index, &form,
                        124, 0),
              IsOk());
  form->rights |= kRightEditItems;
  ASSERT_EQ(smLoad(form), 0);
  const uint8_t allowed[] = {0, 7, 0, 1};  // wire type 7, value 1
  DocHeader h = OFRDocHeader(*form->ofr);
  uint32_t length = h.U32(DocHeader::kFormLength);
  ASSERT_EQ(smPutField(&form->ofr->data, static_cast<uint32_t>(DataTypeOffset(h, 20, false)), &length, 1206, 0,
                       sizeof allowed, 0, kFieldReplace, allowed),
            0);
  h.SetU32(DocHeader::kFormLength, length);
  SetOFRDocHeader(*form->ofr, h);
  form->ofr->dataDirty = 1;
  ASSERT_EQ(ObjClose(form, kCloseFromNoList), 0);
  ASSERT_EQ(ObjClose(folder, kCloseFromNoList), 0);
  ASSERT_EQ(ObjClose(top, kCloseFromNoList), 0);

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

}  // namespace
