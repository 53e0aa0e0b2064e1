// The administration configuration read from the folders of a desktop in a real post office:
// the folders found by name and kept, each folder's forms handed to its loader with the forms
// of other ids reported.
#include "server/admin/adminreset.h"
#include "server/admin/adminsetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/service/tests/listing_fixture.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/tests/storecore_fixture.h"
#include "testing/console_capture.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;

// A loader is a plain function with no context argument, so Capture needs a list it can reach from
// outside the test. The list outlives each test and is emptied in TearDown.
std::vector<std::string>& Loaded() {
  static std::vector<std::string> loaded;
  return loaded;
}
// Records the item's name and whether it was handed over as deleted, in the order of the calls.
void Capture(OCB*, int32_t, const ItemRec& item, bool deleted) {
  unsigned char name[ItemRec::kNameField];
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  Loaded().push_back(std::string(reinterpret_cast<const char*>(name + 1), name[0]) + (deleted ? " (deleted)" : ""));
}

// For a form item the kThreadUid field holds the form id, which decides whether the folder's
// loader gets it or it is reported.
ItemRec Form(const std::string& name, int32_t dirId, const std::string& file, uint32_t formId, uint16_t flags = 0) {
  ItemRec item = ListItem(kObjFormDoc, name, dirId, file, flags);
  item.SetU32(ItemRec::kThreadUid, formId);
  return item;
}

class AdminSetup : public vell::testing::StoreTest {
 protected:
  // The folders found and the loaders set are kept outside the fixture, so they must be cleared or
  // the next test would start with them.
  void TearDown() override {
    ResetAdminState();
    Loaded().clear();
  }
};

TEST_F(AdminSetup, FoldersAreFoundKeptAndTheirFormsLoaded) {
  // Two parent folders with different ids let the checks at the end tell which of two items was
  // kept.
  const int32_t c1 = static_cast<int32_t>(folder_);
  const int32_t c2 = static_cast<int32_t>(env_.MakeFolder("C2"));
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjFolder, "Gateways", c1, "GW"),
                                                                  ListItem(kObjFolder, "Privilege Groups", c1, "PG"),
                                                                  ListItem(kObjFolder, "Groups", c2, "PG"),
                                                                  ListItem(kObjFolder, "CLUI Help", c2, "CH"),
                                                                  ListItem(kObjFolder, "", c2, "IN")})));
  // One item for each outcome: gw1 has the expected id and is loaded, gw2 has another id and is
  // reported, gw3 has another id but is deleted and passes in silence. gw4 is handed over as
  // deleted, gw5 is purged and left out, and the memo is not a form and is reported.
  ASSERT_TRUE(env_.Write("C1/GW", ContainerFile(kObjFolder, {Form("gw1", c1, "G1", 126), Form("gw2", c1, "G2", 125),
                                                             Form("gw3", c1, "G3", 125, kItemDeleted),
                                                             Form("gw4", c1, "G4", 126, kItemDeleted),
                                                             Form("gw5", c1, "G5", 126, kItemPurged),
                                                             ListItem(kObjMessage, "memo", c1, "M")})));
  for (const char* f : {"C1/PG", "C2/PG", "C2/CH", "C2/IN"}) ASSERT_TRUE(env_.Write(f, ContainerFile(kObjFolder, {})));
  // Both loaders write to the same list, but the Internet folder is empty, so the names in it come
  // from Gateways alone.
  SetConfigLoader(kConfigGateways, Capture);
  SetConfigLoader(kConfigInternet, Capture);

  vell::testing::ConsoleCapture console;
  ReloadAdminSetupFrom(vell::testing::Obj(folder_, "ENInfo", kObjDeskTop));
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"gw1", "gw4 (deleted)"}));
  EXPECT_TRUE(console.Contains("Reading files in Gateways folder - 'gw2' not expected.")) << console.Text();
  EXPECT_TRUE(console.Contains("'memo' not expected."));
  EXPECT_FALSE(console.Contains("gw3"));
  // "Privilege Groups" and "Groups" each add a word to this line although they set the same
  // folder.
  EXPECT_TRUE(console.Contains("Load: PrivGroups\tGroups Gateways ")) << console.Text();
  EXPECT_TRUE(console.Contains("Internet \n")) << console.Text();
  // "Groups" comes after "Privilege Groups": its folder is the one kept.
  EXPECT_EQ(AdminFolders().privilegeGroups, c2);
  EXPECT_EQ(AdminFolders().gateways, c1);
  EXPECT_EQ(AdminFolders().cluiHelp, c2);
  EXPECT_EQ(AdminFolders().internet, c2);  // the item with the empty name
  EXPECT_EQ(AdminFolders().voice, c2);
  // No item of the desktop names a mail list folder, and a folder that was not found reads as 0.
  EXPECT_EQ(AdminFolders().mailLists, 0);
}

// The start line is logged before the desktop proves to be missing. The 0 for the gateways folder
// relies on the state being reset after the other test.
TEST_F(AdminSetup, AMissingDesktopIsLoggedAndChangesNothing) {
  vell::testing::ConsoleCapture console;
  ReloadAdminSetupFrom(vell::testing::Obj(folder_, "Nowhere", kObjDeskTop));
  EXPECT_TRUE(console.Contains("Loading Admin configuration files"));
  EXPECT_EQ(AdminFolders().gateways, 0);
}

}  // namespace
