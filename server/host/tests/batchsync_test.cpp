// The directory-synchronisation commands on a real post office: a synchronisation adds a
// site's remote names and routes through the gateway's mailbox, DN and DELALL take them out
// again, and a gateway's own script (level 1) may touch only its own site.
#include "server/host/tests/batch_fixture.h"

#include "server/directory/odmaint.h"
#include "server/mail/routes.h"

namespace {

using ::testing::HasSubstr;
using batchtest::BatchDirectory;
using batchtest::P;
using batchtest::U;

// The gateway whose mailbox is jdoe's home: site 7, password "gw".
int16_t gVolume = 0;
uint32_t gDir = 0;
bool Gateway(int16_t volume, uint32_t dirId, uint32_t* site, std::string* password) {
  if (volume != gVolume || dirId != gDir) return false;
  *site = 7;
  *password = "gw";
  return true;
}

class BatchSync : public BatchDirectory {
 protected:
  void SetUp() override {
    BatchDirectory::SetUp();
    ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
    CR gw;
    ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &gw), 0);
    gVolume = gw.volume();
    gDir = gw.dirId();
    mailbox_ = "SGW " + std::to_string(gVolume) + " " + std::to_string(gDir) + "\r";
  }
  void TearDown() override {
    SetBatchHooks(BatchHooks{});
    BatchDirectory::TearDown();
  }
  // Remote names (0x200) or routes (0x400) in the directory, by last name.
  static std::string Entries(uint32_t kind) {
    RetrievalState walk;
    ODClearCR(&walk);
    CR entry;
    int32_t count = 0;
    static const unsigned char kEmpty[1] = {0};
    std::string names;
    for (int32_t e = ODFindByName(kEmpty, &count, &entry, &walk, 5 | kind); e == 0 && count > 0;
         e = ODFindEntry(&walk, &count, &entry)) {
      const uint8_t type = entry.nameType();
      if ((kind == 0x200 && type == kNTRemoteName) || (kind == 0x400 && type == kNTRoute))
        names += batchtest::S(entry.lastName()) + " ";
    }
    ODEndRetrieval(&walk);
    return names;
  }
  // A script mailed from the gateway's mailbox.
  void FromGateway(const std::string& script) {
    BatchSource source;
    source.textObject = false;
    source.sender.SetPStr(NameID::kName, NameID::kNameField, U(P("gw")));
    source.sender.SetU32(NameID::kId, 4242);
    source.sender.SetU16(NameID::kVolume, static_cast<uint16_t>(gVolume));
    source.sender.SetU32(NameID::kDirId, gDir);
    source.script = script;
    vell::testing::ConsoleCapture console;
    const unsigned char label[] = "\x04" "sync";
    ProcessBatchMessage(&source, label);
  }
  std::string mailbox_;
};

TEST_F(BatchSync, ASiteIsAddedAndClearedAgain) {
  EXPECT_EQ(Run(mailbox_ + "XS 7\rAN Ann A Far x 55\rAN Bob B Away x 56\rAR farroute 7 2\r"),
            "Add: Added 'Far'\nAdd: Added 'Away'\nAdd: Added 'farroute'\n");
  EXPECT_EQ(Entries(0x200), "Away Far ");
  EXPECT_EQ(Entries(0x400), "farroute ");
  EXPECT_EQ(Run("DN Far 7 55\rDN Far\rDN Away 8\r"),
            "DN: Deleted 'Far'\nDN: 'Far' not found\nDN: 'Away' not found\n");
  EXPECT_EQ(Run("DELALL Remote 7\rDELALL Route 7\r"), "");
  EXPECT_EQ(Entries(0x200), "");
  EXPECT_EQ(Entries(0x400), "farroute ") << "no gateway of site 7 owns the route's mailbox";
  SetBatchHooks(BatchHooks{&Gateway, nullptr});
  EXPECT_EQ(Run("DELALL Route 7\r"), "");
  EXPECT_EQ(Entries(0x400), "") << "the route of the site's gateway goes";
}

TEST_F(BatchSync, AGatewaysOwnScriptTouchesOnlyItsOwnSite) {
  // Site 9 is reached through another mailbox than the gateway's.
  ASSERT_EQ(Run("SGW 1 99999\rXS 9\rAR other 9 1\r" + mailbox_ + "XS 7\rAR mine 7 1\rAN Ann A Far x 55\r"),
            "Add: Added 'other'\nAdd: Added 'mine'\nAdd: Added 'Far'\n");
  SetBatchHooks(BatchHooks{&Gateway, nullptr});
  // Routes of every site and of another site stay; a site the gateway does not reach is refused.
  FromGateway("PW gw\rDELALL Route 0\rDELALL Route 9\rXS 9\rAR sneaky 9 1\rDELALL Remote 0\r");
  EXPECT_EQ(Entries(0x400), "mine other ");
  EXPECT_EQ(Entries(0x200), "Far ");
  // Its own site it may clear.
  FromGateway("PW gw\rDELALL Remote 7\r");
  EXPECT_EQ(Entries(0x200), "");
  // An empty password never opens the set.
  FromGateway("PW\rDELALL Route 7\r");
  EXPECT_EQ(Entries(0x400), "mine other ");
}

// A site reached through the gateway's mailbox (a route the gateway's peer taught) may be
// synchronised by the gateway's scripts: its names are that site's. A site reached otherwise
// is refused, and the names after its XS land nowhere, not as the gateway's own site's.
TEST_F(BatchSync, AGatewaysScriptSynchronisesASiteReachedThroughIt) {
  ASSERT_EQ(Run(mailbox_ + "XS 8\rAR near 8 1\rSGW 1 99999\rXS 9\rAR other 9 1\r"),
            "Add: Added 'near'\nAdd: Added 'other'\n");
  SetBatchHooks(BatchHooks{&Gateway, nullptr});
  FromGateway("PW gw\rXS 8\rAN Nia N Near x 77\rXS 9\rAN Oz O Other x 78\r");
  EXPECT_EQ(Entries(0x200), "Near ");
  RetrievalState walk;
  ODClearCR(&walk);
  CR near;
  int32_t count = 0;
  ASSERT_EQ(ODFindByName(U(P("Near")), &count, &near, &walk, 5 | 0x200), 0);
  ODEndRetrieval(&walk);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ReadRemoteNameInfo(near).siteId, 8u);
}

}  // namespace
