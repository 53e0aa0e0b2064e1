// The route table and the pieces of name resolution that need no post office: address
// splitting, alias words, remote names and the lookup fields.
#include "server/mail/mailreset.h"
#include "server/mail/routes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "server/directory/crrecord.h"
#include "server/mail/addressbook.h"
#include "server/mail/nameresolve.h"
#include "server/session/formfields.h"
#include "server/store/format/objformat.h"

namespace {

std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
std::string S(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

CR Route(const std::string& name, uint32_t site, int16_t hops, int32_t dirId) {
  CR r;
  r.setNameType(kNTRoute);
  r.setLastName(U(P(name)));
  r.setVolume(1);
  r.setDirId(static_cast<uint32_t>(dirId));
  r.setCid(500 + site);
  uint8_t fixed[12] = {};
  std::vector<uint8_t> bytes;
  KLByteWriter w(&bytes, KLByteOrder::kLittle);
  (void)w.U32(site);
  (void)w.I16(hops);
  std::memcpy(fixed, bytes.data(), bytes.size());
  const std::string none = P("");
  SetCRExtra(r, fixed, U(none));
  return r;
}

class Routes : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetMailState();
    SetGatewayLookupHooks(GatewayLookupHooks{});
  }
};

TEST_F(Routes, ACheaperOrEqualRouteReplacesADearerOneNeverTheReverse) {
  ASSERT_EQ(InstallRoute(Route("SiteB via A", 7, 50, 10)), 0);
  ASSERT_EQ(InstallRoute(Route("SiteB via C", 7, 80, 11)), 0);
  RouteEntry r;
  ASSERT_EQ(FindRouteBySite(7, &r), 0);
  EXPECT_EQ(S(r.name), "SiteB via A") << "a larger cost keeps the old route";
  ASSERT_EQ(InstallRoute(Route("SiteB via D", 7, 50, 12)), 0);
  ASSERT_EQ(FindRouteBySite(7, &r), 0);
  EXPECT_EQ(S(r.name), "SiteB via D") << "an equal cost replaces it";
  EXPECT_EQ(RouteCount(), 1u);
  EXPECT_TRUE(FindRouteByName(U(P("siteb VIA d")), &r)) << "names compare as the directory folds them";
  EXPECT_EQ(GetNameSiteID(U(P("SiteB via D"))), 7u);
  int16_t v = 0;
  int32_t d = 0;
  EXPECT_EQ(GetSiteMailbox(7, &v, &d), kNTRoute);
  EXPECT_EQ(d, 12);
  EXPECT_EQ(InstallRoute(Route("Far", 9, 1001, 13)), 0);
  EXPECT_EQ(FindRouteBySite(9, nullptr), -1) << "past the largest cost (1000)";
  EXPECT_EQ(InstallRoute(Route("No site", 0, 1, 13)), 1017);
  EXPECT_TRUE(DeleteRoute(7));
  EXPECT_FALSE(DeleteRoute(7));
  EXPECT_EQ(ClassifyRemoteName(7, nullptr), 0);
}

TEST_F(Routes, ASiteAGatewayServesGetsNoRoute) {
  GatewayLookupHooks hooks{};
  hooks.bySite = [](uint32_t site, unsigned char* name, int16_t* volume, int32_t* dirId) {
    if (site != 3) return false;
    std::memcpy(name, "\x05" "GateC", 6);
    *volume = 1;
    *dirId = 44;
    return true;
  };
  SetGatewayLookupHooks(hooks);
  ASSERT_EQ(InstallRoute(Route("SiteC", 3, 1, 10)), 0);
  EXPECT_EQ(RouteCount(), 0u);
  unsigned char name[24];
  EXPECT_EQ(ClassifyRemoteName(3, name), kNTGateway);
  EXPECT_EQ(S(name), "GateC");
}

// A remote name of a site reached by a route becomes a name of the route (kind 10); the
// person's name and the route's change places by mode.
TEST_F(Routes, RemoteNamesBecomeNamesOfTheirRoute) {
  ASSERT_EQ(InstallRoute(Route("SiteB", 7, 5, 10)), 0);
  CR person;
  person.setNameType(kNTRemoteName);
  person.setFirstName(U(P("Ann")));
  person.setLastName(U(P("Baker")));
  person.setCid(77);
  person.setVolume(1);
  person.setDirId(10);
  std::vector<uint8_t> bytes;
  KLByteWriter w(&bytes, KLByteOrder::kLittle);
  (void)w.U32(7);
  (void)w.U32(4242);
  (void)w.U32(0);
  (void)w.U16(0);
  SetCRExtra(person, bytes.data(), U(P("ann@b")));
  for (int mode : {0, 1}) {
    unsigned char text[201];
    unsigned char address[201];
    NameID name;
    uint32_t site = 0;
    uint32_t remote = 0;
    NameRecFromCR(mode, person, text, &name, &site, &remote, address);
    unsigned char shown[40];
    name.GetPStr(NameID::kName, NameID::kNameField, shown);
    EXPECT_EQ(name.U8(NameID::kKind), kNTRoute);
    EXPECT_EQ(name.U32(NameID::kId), 77u);
    EXPECT_EQ(site, 7u);
    EXPECT_EQ(remote, 4242u);
    EXPECT_EQ(S(address), "ann@b");
    EXPECT_EQ(S(mode == 0 ? text : shown), "SiteB") << mode;
    EXPECT_EQ(S(mode == 0 ? shown : text), "Ann Baker") << mode;
  }
  // Another site: the ordinary name of the record.
  ClearRoutes();
  unsigned char text[201];
  NameID name;
  uint32_t site = 0;
  uint32_t remote = 0;
  NameRecFromCR(0, person, text, &name, &site, &remote, nullptr);
  EXPECT_EQ(name.U8(NameID::kKind), kNTRemoteName);
}

TEST(NameSplitting, AddressesSplitAtTheLastComma) {
  struct Case {
    std::string text, address, name;
    int32_t comma;
  };
  for (const Case& c : {Case{"Ann Baker", "", "Ann Baker", 0}, Case{"  Ann  ", "", "Ann", 0},
                        Case{"Baker, Ann , Internet ", "Baker, Ann", "Internet", 12},
                        Case{",SiteB", "", "SiteB", 1}, Case{"x,", "x", "", 2}}) {
    const std::string text = P(c.text);
    unsigned char address[256];
    unsigned char name[256];
    EXPECT_EQ(SplitAddress(U(text), address, name, 200), c.comma) << c.text;
    EXPECT_EQ(S(address), c.address) << c.text;
    EXPECT_EQ(S(name), c.name) << c.text;
  }
}

TEST(NameSplitting, AnAliasMatchGivesItsOwnWordOfTheAliasList) {
  CR r;
  r.setNameType(kNTPerson);
  const uint8_t fixed[2] = {};
  SetCRExtra(r, fixed, U(P("ann,abaker,baker.a")));
  unsigned char address[256];
  unsigned char name[256];
  r.setFlags(static_cast<uint16_t>((2u << 12) | (4u << 4)));  // found as alias 2
  ASSERT_TRUE(SplitCRAliases(r, address, name));
  EXPECT_EQ(S(name), "abaker");
  EXPECT_EQ(S(address), "");
  r.setFlags(static_cast<uint16_t>((4u << 12) | (4u << 4)));  // past the list
  EXPECT_FALSE(SplitCRAliases(r, address, name));
  r.setFlags(static_cast<uint16_t>(1u << 4));  // found by last name
  EXPECT_FALSE(SplitCRAliases(r, address, name));
}

TEST(NameSplitting, LookupFieldsFillTheirRecord) {
  std::vector<uint8_t> buffer;
  auto field = [&](uint16_t id, std::vector<uint8_t> value) {
    uint8_t header[12];
    const size_t n = MakeFieldHeader(id, 0, static_cast<uint32_t>(value.size()), header);
    buffer.insert(buffer.end(), header, header + n);
    buffer.insert(buffer.end(), value.begin(), value.end());
  };
  field(1001, {0, kWireLong, 0, 0, 0x12, 0x34});
  field(1003, {0, kWireShort, 0, 9});
  field(1000, {0, kWireText, 3, 'A', 'n', 'n'});
  uint8_t record[kNameLookupRecordSize];
  std::memset(record, 0xEE, sizeof record);
  ASSERT_EQ(ParseNameLookupFields(buffer.data(), buffer.size(), record), 0);
  EXPECT_EQ(record[0] | record[1] << 8 | record[2] << 16 | record[3] << 24, 0x1234) << "records are little-endian";
  EXPECT_EQ(record[4], 0) << "field 1002 absent: cleared";
  EXPECT_EQ(record[6] | record[7], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 9), record[8]), "Ann");
  buffer.resize(buffer.size() - 2);  // the last field runs past the end
  EXPECT_EQ(ParseNameLookupFields(buffer.data(), buffer.size(), record), 1050);
}

}  // namespace
