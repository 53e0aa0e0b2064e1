// A server stopped while a sync script was entering a remote name can leave the entry made in
// part: under its last name, not under its client id. The next sync from the same gateway
// replaces it rather than adding a second one, and DELALL takes it out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/directory/odmaint.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/multisite.h"
#include "server/host/gatewaystart.h"
#include "server/host/tests/batch_fixture.h"
#include "server/mail/routes.h"

namespace {

using batchtest::P;
using batchtest::S;
using batchtest::U;

class SyncRepair : public batchtest::BatchDirectory {
 protected:
  void SetUp() override {
    BatchDirectory::SetUp();
    ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
    SetGatewayAccountHooks(GatewayAccountHooks{&CreateGatewayAccount, nullptr});
    GatewayConfig c;
    c.account = "GW_SiteA";
    c.password = "gw";
    c.siteId = 7;
    GatewaySchedule s[2];
    ASSERT_EQ(InstallGatewayConfig("SiteA", true, c, s), 0);
    ASSERT_TRUE(CopyGatewayByName("SiteA", &gateway_));
    InstallGatewayLookups();
    InstallSyncScriptHooks();
  }
  void TearDown() override {
    ResetDirSyncHooks();
    SetBatchHooks(BatchHooks{});
    ResetGatewayTable();
    ResetGatewayAccountHooks();
    BatchDirectory::TearDown();
  }
  // A script of the gateway's site sync (its first line the gateway's password).
  void FromGateway(const std::string& lines) {
    BatchSource source;
    source.textObject = false;
    source.fromOtherSite = true;
    source.sender.SetPStr(NameID::kName, NameID::kNameField, U(P("SiteA")));
    source.sender.SetU32(NameID::kId, gateway_.entry.cid());
    source.sender.SetI16(NameID::kVolume, gateway_.entry.volume());
    source.sender.SetI32(NameID::kDirId, static_cast<int32_t>(gateway_.entry.dirId()));
    source.script = "PW gw\r" + lines;
    vell::testing::ConsoleCapture console;
    ProcessBatchMessage(&source, U(P("Site Sync")));
  }
  // Remote name `last` of site 7, remote id `remoteId`, entered under its last name only, as a
  // stop in the middle of its entry leaves it.
  static void EnterInPart(const std::string& last, uint32_t remoteId, uint32_t cid) {
    CR record;
    record.setNameType(kNTRemoteName);
    record.setFirstName(U(P("Ann")));
    record.setLastName(U(P(last)));
    uint8_t fixed[16] = {7, 0, 0, 0, static_cast<uint8_t>(remoteId), 0, 0, 0, 1, 0, 0, 0};
    static const uint8_t kNoText[1] = {0};
    SetCRExtra(record, fixed, kNoText);
    ASSERT_EQ(ODIndexCRKinds(&record, cid, 0), 0);
    int32_t found = 0;
    CR byCid;
    ASSERT_NE(ODFindByCID(cid, &found, &byCid) == 0 && found == 1, true) << "not under its client id";
  }
  // Route `last` to site `site` through the gateway, entered under its last name only.
  static void EnterRouteInPart(const std::string& last, uint32_t site, uint32_t cid) {
    CR record;
    record.setNameType(kNTRoute);
    record.setLastName(U(P(last)));
    int16_t volume = 0;
    int32_t dir = 0;
    ASSERT_NE(GetSiteMailbox(7, &volume, &dir), 0);
    record.setVolume(volume);
    record.setDirId(static_cast<uint32_t>(dir));
    uint8_t fixed[16] = {static_cast<uint8_t>(site), static_cast<uint8_t>(site >> 8), 0, 0, 10, 0, 1, 0, 0, 0};
    static const uint8_t kNoText[1] = {0};
    SetCRExtra(record, fixed, kNoText);
    ASSERT_EQ(ODIndexCRKinds(&record, cid, 0), 0);
  }
  // The client ids of the remote names called `last`, as a walk by name finds them, and
  // whether each is entered under its client id too.
  static std::vector<std::pair<uint32_t, bool>> Named(const std::string& last) {
    std::vector<std::pair<uint32_t, bool>> out;
    RetrievalState walk;
    ODClearCR(&walk);
    CR entry;
    int32_t count = 0;
    for (int32_t e = ODFindByName(U(P(last)), &count, &entry, &walk, 5 | 0x200).code(); e == 0 && count > 0;
         e = ODFindEntry(&walk, &count, &entry).code()) {
      if (entry.nameType() == kNTRemoteName && S(entry.lastName()) == last) {
        int32_t found = 0;
        CR byCid;
        out.emplace_back(entry.cid(), ODFindByCID(entry.cid(), &found, &byCid) == 0 && found == 1);
      }
      if (count == 1) break;
    }
    ODEndRetrieval(&walk);
    return out;
  }
  GatewayRec gateway_;
};

TEST_F(SyncRepair, TheNextSyncReplacesARemoteNameMadeInPart) {
  EnterInPart("Far", 55, 90001);
  FromGateway("XS 7\rAN \"Ann\" \"A\" \"Far\" \"\" 55\rDELALL remote 7 +t\r");
  const auto named = Named("Far");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0], (std::pair<uint32_t, bool>{90001, true})) << "the same client id, now whole";
}

TEST_F(SyncRepair, DelAllTakesOutARemoteNameMadeInPart) {
  EnterInPart("Gone", 56, 90002);
  FromGateway("DELALL Remote 7\r");
  EXPECT_TRUE(Named("Gone").empty());
}

// The sync after the restart enters the route again under a new client id; its DELALL then
// takes out the part-made entry, and with it took the new route out of the route table (by
// its site), so the route was in the directory but never reached: every later sync did the
// same again.
TEST_F(SyncRepair, ARouteMadeInPartIsReplacedAndTheRouteStaysReachable) {
  // A site sync's routes lead to sites behind the gateway's: its password line opens them.
  MultiSiteSetup setup;
  setup.batchAllowed = 1;
  setup.batchPassword = "gw";
  ApplyMultiSiteSetup(setup, false);
  EnterRouteInPart("Far", 1240, 90003);
  RouteEntry before;
  ASSERT_LT(FindRouteBySite(1240, &before), 0) << "a part-made route is not in the table";
  FromGateway("XS 7\rAR \"Far\" 1240 10\rDELALL route 7 +t\r");
  RouteEntry route;
  ASSERT_GE(FindRouteBySite(1240, &route), 0) << "the route is reached";
  EXPECT_NE(route.clientId, 90003u);
  int32_t found = 0;
  CR entry;
  EXPECT_TRUE(ODFindByCID(route.clientId, &found, &entry) == 0 && found == 1) << "its entry is whole";
  EXPECT_FALSE(ODFindByCID(90003, &found, &entry) == 0 && found == 1);
  // Once more, as the next sync does: the route stays.
  FromGateway("XS 7\rAR \"Far\" 1240 10\rDELALL route 7 +t\r");
  EXPECT_GE(FindRouteBySite(1240, nullptr), 0);
  ApplyMultiSiteSetup(MultiSiteSetup{}, false);
}

}  // namespace
