// Recipient names this directory does not hold, as a name check resolves them with the
// gateways' answers: an Internet address goes to the Internet gateway, the directory-sync
// conference is found by its name, and a name still unresolved is routed through a desk
// server's home gateway when the owner's routing switch says so.
#include <gtest/gtest.h>

#include <string>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homelink.h"
#include "server/gateway/internet.h"
#include "server/gateway/multisite.h"
#include "server/gateway/syncconf.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/mail/nameresolve.h"
#include "server/mail/routes.h"
#include "server/service/listings.h"
#include "server/store/profiles/sysprofile.h"
#include "testing/state_reset.h"

namespace {

const vell::testing::CaseStateReset kReset([] {
  ResetGatewayState();
  SetNameHooks(NameHooks{});
  SetGatewayLookupHooks(GatewayLookupHooks{});
  ServerSysProfile() = SysProfile{};
});

class NameRoutes : public gatewaytest::GatewayDirectoryTest {
 protected:
  void SetUp() override {
    GatewayDirectoryTest::SetUp();
    ASSERT_EQ(Install("Internet", "inet", true), 0);
    ASSERT_EQ(Install("HomeGW", "_QV_DSV", true, kGWLinkDoc), 0);
    InstallGatewayLookups();
    // The gateways' answers as the server wires them at its start.
    NameHooks hooks{};
    hooks.internetAddress = &InternetAddressName;
    hooks.isInternetGateway = [](const CR& record) { return IsInternetGatewayName(record); };
    hooks.multiSiteLookup = &MultiSiteNameLookup;
    hooks.resolveViaHomeGateway = [](bool routed, unsigned char* address, unsigned char* name, CR* out) {
      return ResolveViaHomeGateway(&routed, address, name, out);
    };
    SetNameHooks(hooks);
  }
  struct Found {
    int32_t count = 0;
    uint8_t type = 0;
    std::string name;     // the match's last name
    std::string address;  // the gateway address kept for the reply
  };
  static Found Resolve(const std::string& text) {
    unsigned char typed[256];
    KLPStrSet(typed, text);
    ListSearch search;
    NameMatch match;
    EXPECT_EQ(MTAResolveName(nullptr, typed, kNameOptExact, nullptr, 0, false, &search, &match), 0) << text;
    MTACloseNameSearch(&search);
    Found f;
    f.count = match.count;
    if (f.count == 0) return f;
    f.type = match.record.nameType();
    f.name = KLPStrToString(match.record.lastName());
    if (match.hasAddress) f.address = KLPStrToString(match.address);
    return f;
  }
};

TEST_F(NameRoutes, NamesNotHereGoToTheGatewaysThatReachThem) {
  // An address with the separator: the Internet gateway, the whole text its address.
  Found internet = Resolve("pat@example.com");
  ASSERT_EQ(internet.count, 1);
  EXPECT_EQ(internet.type, kNTGateway);
  EXPECT_EQ(internet.name, "Internet");
  EXPECT_EQ(internet.address, "pat@example.com");

  // The directory-sync conference is no directory entry: the multi-site lookup finds it.
  EXPECT_EQ(Resolve("_QV_DirSync").count, 0) << "while the conference is not known";
  SetSyncConference(kSyncDirConference, 1, 4321);
  const Found sync = Resolve("_qv_dirsync");
  ASSERT_EQ(sync.count, 1);
  EXPECT_EQ(sync.type, kNTConference);
  EXPECT_EQ(sync.name, "_QV_DirSync");

  // A name nobody here knows stays unresolved, unless the owner routes such names to the home
  // server: then it is the home gateway's address.
  EXPECT_EQ(Resolve("Zed Stranger").count, 0);
  SetHomeRouting(true, false);
  const Found home = Resolve("Zed Stranger");
  ASSERT_EQ(home.count, 1);
  EXPECT_EQ(home.type, kNTGateway);
  EXPECT_EQ(home.name, "HomeGW");
  EXPECT_EQ(home.address, "Zed Stranger");
}

}  // namespace
