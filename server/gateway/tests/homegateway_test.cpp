// The desk server's home gateway on a real directory: the owner's names the home server sends
// in its site object's parts, and a gateway's entry renamed with its table entry.
#include "server/gateway/homegateway.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/directory/odfind.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewayrename.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/homelink.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/profiles/sysprofile.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using gatewaytest::Text;

const vell::testing::CaseStateReset kReset([] {
  ResetGatewayState();
  ServerSysProfile() = SysProfile{};
});

// An object data record of the site object carrying `fields`.
std::vector<uint8_t> SitePart(const std::string& fields) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(-3));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, 20);
  (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(fields.size() | 0x8000));
  std::memcpy(r.data() + QVPObjectData::kBytes, fields.data(), fields.size());
  return r;
}

std::string S(const unsigned char* p) { return KLPStrToString(p); }

class HomeGateway : public gatewaytest::GatewayDirectoryTest {
 protected:
  // The owner's entry: a person "Ann A Owner" (client id 500).
  void AddOwner() {
    CR owner = Entry(kNTPerson, "Owner", "ann");
    unsigned char t[32];
    Set(t, "Ann");
    owner.setFirstName(t);
    Set(t, "A");
    owner.setInitials(t);
    ASSERT_EQ(ODIndexCR(&owner, 500), 0);
    SetServerOwnerCid(500);
  }
  // The item record of a document named `name`.
  static ItemRec NamedItem(const char* name) {
    ItemRec item;
    unsigned char text[32];
    Set(text, name);
    item.SetPStr(ItemRec::kName, ItemRec::kNameField, text);
    return item;
  }
  static CR Find(uint32_t cid) {
    int32_t count = 0;
    CR found;
    EXPECT_EQ(ODFindByCID(cid, &count, &found), 0);
    EXPECT_EQ(count, 1);
    return found;
  }
};

TEST_F(HomeGateway, TheHomeServerSetsTheOwnersNames) {
  // Without an owner nothing can be set.
  const auto names = SitePart(Text(7001, "Anne") + Text(7002, "B") + Text(7003, "Newname") + Text(7004, "note"));
  EXPECT_EQ(ApplyHomeDirectoryUpdate(names.data(), names.size(), 1252), kSrvErrNoSuchUser);
  AddOwner();
  EXPECT_EQ(ApplyHomeDirectoryUpdate(names.data(), names.size(), 1252), 0);
  CR owner = Find(500);
  EXPECT_EQ(S(owner.firstName()), "Anne");
  EXPECT_EQ(S(owner.initials()), "B");
  EXPECT_EQ(S(owner.lastName()), "Newname");
  // The same names again change nothing; a name longer than its field is cut.
  EXPECT_EQ(ApplyHomeDirectoryUpdate(names.data(), names.size(), 1252), 0);
  const auto longer = SitePart(Text(7001, "Anne") + Text(7002, "BCDE") + Text(7003, "Newname"));
  EXPECT_EQ(ApplyHomeDirectoryUpdate(longer.data(), longer.size(), 1252), 0);
  EXPECT_EQ(S(Find(500).initials()), "BCD");
  // Fields that run past the part leave the entry as it was.
  std::vector<uint8_t> broken = SitePart(Text(7003, "Other"));
  (void)QVPSet16(broken.data(), QVPObjectData::kLength, 4);
  EXPECT_EQ(ApplyHomeDirectoryUpdate(broken.data(), broken.size(), 1252), 1050);
  EXPECT_EQ(S(Find(500).lastName()), "Newname");
}

TEST_F(HomeGateway, ARenamedGatewayTakesItsEntryAndTableEntryAlong) {
  ASSERT_EQ(Install("_QV_DSVGate", "_QV_DSV", true, kGWLinkDoc), 0);
  ASSERT_EQ(Install("Other", "OtherAcct", true), 0);
  const uint32_t cid = GatewayAt(FindGatewayByName("_QV_DSVGate"))->entry.cid();
  ItemRec item = NamedItem("_QV_DSVGate");
  unsigned char name[32];
  // Onto another gateway's name: refused, nothing moves.
  Set(name, "other");
  EXPECT_EQ(RenameGatewayEntry(item, name), kSrvErrNameInUse);
  EXPECT_GE(FindGatewayByName("_QV_DSVGate"), 0);
  Set(name, "SiteH");
  EXPECT_EQ(RenameGatewayEntry(item, name), 0);
  EXPECT_LT(FindGatewayByName("_QV_DSVGate"), 0);
  ASSERT_GE(FindGatewayByName("SiteH"), 0);
  EXPECT_EQ(S(Find(cid).lastName()), "SiteH");
  // Installed again under the new name, the entry is still the gateway's own.
  EXPECT_EQ(Install("SiteH", "_QV_DSV", false, kGWLinkDoc), 0);
  // A document no gateway came from has no entry to follow.
  Set(name, "Else");
  EXPECT_EQ(RenameGatewayEntry(NamedItem("Nothing"), name), 0);
}

// A rename stopped after the gateway's directory entry took the new name and before its
// document did: the next start finds the document under its old name beside the renamed entry
// and takes the rename back (the entry follows the document) instead of refusing the gateway.
// An entry another installed gateway holds is still a conflict.
TEST_F(HomeGateway, ARenameStoppedHalfWayIsTakenBackAtTheNextStart) {
  ASSERT_EQ(Install("SiteB", "GW_B", true), 0);
  const uint32_t cid = GatewayAt(FindGatewayByName("SiteB"))->entry.cid();
  unsigned char name[32];
  Set(name, "SiteX");
  ASSERT_EQ(RenameGatewayEntry(NamedItem("SiteB"), name), 0);
  ASSERT_EQ(S(Find(cid).lastName()), "SiteX");
  // The server stops here. The next start reads the document under its old name.
  ResetGatewayTable();
  ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(Install("SiteB", "GW_B"), 0);
  EXPECT_GE(FindGatewayByName("SiteB"), 0);
  EXPECT_LT(FindGatewayByName("SiteX"), 0);
  EXPECT_EQ(S(Find(cid).lastName()), "SiteB");
  EXPECT_EQ(GatewayAt(FindGatewayByName("SiteB"))->entry.cid(), cid);
  EXPECT_NE(console.Text().find("Gateway 'SiteB': its entry's unfinished rename to 'SiteX' is taken back"),
            std::string::npos)
      << console.Text();
  // Another document naming the same account finds the entry held by the installed gateway.
  EXPECT_EQ(Install("SiteY", "GW_B", true), kSrvErrNameInUse);
  EXPECT_EQ(S(Find(cid).lastName()), "SiteB");
}

// The item rename's directory hook: a gateway document's rename takes its gateway along; a
// document no gateway came from may not take an active gateway's name either; other
// administration forms are left to the rename installed before (none here: 1017).
TEST_F(HomeGateway, TheRenameHookRenamesGatewayDocumentsOnly) {
  ASSERT_EQ(Install("SiteB", "GW_B", true), 0);
  ASSERT_EQ(Install("SiteC", "GW_C", true), 0);
  InstallGatewayRenameHook();
  auto document = [](const char* name, int16_t form) {
    ItemRec item = NamedItem(name);
    item.SetU16(ItemRec::kType, kObjFormDoc);
    item.SetI16(ItemRec::kThreadUid, form);
    return item;
  };
  unsigned char name[32];
  Set(name, "sitec");
  EXPECT_EQ(RenameGatewayDocument(document("SiteB", kGatewayFormId), name), kSrvErrNameInUse);
  EXPECT_EQ(RenameGatewayDocument(document("Unused", kGatewayFormId), name), kSrvErrNameInUse);
  Set(name, "SiteX");
  EXPECT_EQ(RenameGatewayDocument(document("SiteB", kGatewayFormId), name), 0);
  EXPECT_GE(FindGatewayByName("SiteX"), 0);
  EXPECT_LT(FindGatewayByName("SiteB"), 0);
  Set(name, "List");
  EXPECT_EQ(RenameGatewayDocument(document("Mail list", 118), name), kSrvErrNotImplemented);
  ResetGatewayRenameHook();
}

}  // namespace
