// Multi-site synchronisation: the site-sync body a peer reads, the checks a received sync
// script's routes and remote names pass, the setup form and the sync plan on the manual clock.
#include "server/gateway/multisite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/klbytes.h"
#include "runtime/kldate.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/mail/mailreset.h"
#include "server/mail/routes.h"
#include "server/store/items/itemrec.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/memfs.h"
#include "testing/temp_folder.h"
#include "platform/win32/file.h"
#include "testing/state_reset.h"

namespace {

using namespace gatewaytest;
using vell::testing::ConsoleCapture;

const vell::testing::CaseStateReset kReset([] {
  ResetGatewayState();
  ResetMailState();
  SetGatewayLookupHooks(GatewayLookupHooks{});
  ResetItemRecHooks();
});

// This server is site 11.
void OwnSite() {
  ItemRecHooks hooks{};
  hooks.serverId = [] { return 11u; };
  ItemRecSetHooks(hooks);
}

CR RouteRecord(const std::string& name, uint32_t site, int16_t hops, uint32_t dirId, uint32_t cid) {
  CR r;
  r.setNameType(kNTRoute);
  unsigned char t[64];
  t[0] = static_cast<unsigned char>(name.size());
  std::memcpy(t + 1, name.data(), name.size());
  r.setLastName(t);
  r.setVolume(1);
  r.setDirId(dirId);
  r.setCid(cid);
  uint8_t fixed[12] = {};
  for (int i = 0; i < 4; ++i) fixed[i] = static_cast<uint8_t>(site >> (8 * i));
  fixed[4] = static_cast<uint8_t>(hops);
  fixed[5] = static_cast<uint8_t>(static_cast<uint16_t>(hops) >> 8);
  static const uint8_t kNone[1] = {0};
  SetCRExtra(r, fixed, kNone);
  return r;
}

class MultiSite : public GatewayDirectoryTest {
 protected:
  void SetUp() override {
    GatewayDirectoryTest::SetUp();
    OwnSite();
    InstallGatewayLookups();
    ASSERT_EQ(Install("SiteB", "GW_B"), 0);
    ASSERT_EQ(Install("SiteC", "GW_C"), 0);
    b_ = GatewayAt(FindGatewayByName("SiteB"));
    c_ = GatewayAt(FindGatewayByName("SiteC"));
    b_->siteId = 2;
    c_->siteId = 3;
    c_->config.routeCost = 20;
  }
  // A route as a received sync enters it: in the directory and in the route table.
  static void AddRoute(const std::string& name, uint32_t site, int16_t hops, const GatewayRec* via, uint32_t cid) {
    CR r = RouteRecord(name, site, hops, via->entry.dirId(), cid);
    ASSERT_EQ(ODIndexCR(&r, cid), 0);
    ASSERT_EQ(InstallRoute(r), 0);
  }
  GatewayRec* b_ = nullptr;
  GatewayRec* c_ = nullptr;
};

TEST_F(MultiSite, ThePeerLearnsEveryOtherSiteWithItsCostAndNothingItTaughtUs) {
  AddRoute("SiteD", 4, 120, c_, 800);       // learned from C
  AddRoute("Bad\"Name", 5, 10, c_, 801);    // a name no sync line can hold
  const std::string toB = SiteSyncBody("pw", b_->entry.volume(), b_->entry.dirId(), true);
  EXPECT_EQ(toB, "PW pw\rXS 11\rAR \"SiteC\" 3 50\rAR \"SiteD\" 4 170\rDELALL route 11 +t\r");
  const std::string toC = SiteSyncBody("pw", c_->entry.volume(), c_->entry.dirId(), true);
  EXPECT_NE(toC.find("AR \"SiteB\" 2 20\r"), std::string::npos) << toC;
  EXPECT_EQ(toC.find("SiteD"), std::string::npos) << "never back to the peer it came from";
  EXPECT_EQ(toC.find("SiteC"), std::string::npos) << "nor the peer itself";

  ConsoleCapture console;
  ListRoutes();
  EXPECT_NE(console.Text().find("2 routes\n"), std::string::npos) << console.Text();
  EXPECT_NE(console.Text().find("SiteD                   4          120 [SiteC]\n"), std::string::npos) << console.Text();
}

// A gateway's directory text, read into its entry when the routes are loaded, is the info its
// site-sync line carries; a text no line can hold is left off the line, not the gateway.
TEST_F(MultiSite, AGatewaysDirectoryTextIsTheInfoOfItsSiteSyncLine) {
  auto retext = [](GatewayRec* g, const std::string& text) {
    CR entry = g->entry;
    const uint8_t fixed[12] = {};
    const std::string p = std::string(1, static_cast<char>(text.size())) + text;
    SetCRExtra(entry, fixed, reinterpret_cast<const uint8_t*>(p.data()));
    ASSERT_EQ(ODDeleteCR(entry.cid(), entry.userId()), 0);
    ASSERT_EQ(ODIndexCR(&entry, entry.cid()), 0);
  };
  retext(c_, "dial 555");
  ASSERT_EQ(LoadRoutes(), 0);
  EXPECT_EQ(c_->remoteInfo, "dial 555");
  EXPECT_NE(SiteSyncBody("pw", b_->entry.volume(), b_->entry.dirId(), true).find("AR \"SiteC\" 3 50 \"dial 555\"\r"),
            std::string::npos);
  retext(c_, "say \"hi\"");
  ASSERT_EQ(LoadRoutes(), 0);
  EXPECT_NE(SiteSyncBody("pw", b_->entry.volume(), b_->entry.dirId(), true).find("AR \"SiteC\" 3 50\r"),
            std::string::npos);
  // A record whose name no active gateway has changes nothing; the options word of a slot.
  CR stranger = Entry(kNTGateway, "Nobody", "nobody");
  EXPECT_EQ(SetGatewayRemoteInfo(stranger), 1081);
  c_->config.options = 0x80;
  uint16_t options = 0;
  EXPECT_EQ(GetGatewayOptions(FindGatewayByName("SiteC"), &options), 0);
  EXPECT_EQ(options, 0x80);
  EXPECT_EQ(GetGatewayOptions(GatewayCount(), &options), 1048);
}

TEST_F(MultiSite, TheDirectorySyncListsWhatALineCanHold) {
  CR pat = Entry(kNTPerson, "Pat", "pat");
  pat.setFirstName(reinterpret_cast<const uint8_t*>("\x04" "Paty"));
  ASSERT_EQ(ODIndexCR(&pat, 610), 0);
  CR quoted = Entry(kNTPerson, "O\"Neil", "oneil");
  ASSERT_EQ(ODIndexCR(&quoted, 611), 0);
  CR group = Entry(kNTPrivGroup, "Staff", "staff");
  ASSERT_EQ(ODIndexCR(&group, 612), 0);
  std::string body;
  ASSERT_EQ(DirSyncBody(&body), 0);
  EXPECT_EQ(body.rfind("XS 11\r", 0), 0u) << body;
  EXPECT_NE(body.find("AN \"Paty\" \"\" \"Pat\" \"\" 610\r"), std::string::npos) << body;
  EXPECT_NE(body.find("\"SiteB\""), std::string::npos) << "gateways are listed";
  EXPECT_EQ(body.find("Neil"), std::string::npos) << "a name with a quote is left out";
  EXPECT_EQ(body.find("Staff"), std::string::npos) << "groups are not synchronised";
  const std::string end = "DELALL remote 11 +t\r";
  EXPECT_EQ(body.substr(body.size() - end.size()), end) << body;
  // A gateway peer gets this site's people only: a remote name or a route listed again as
  // this site's would come back to its own site as a name of ours.
  CR remote = Entry(kNTRemoteName, "Faraway", "faraway");
  ASSERT_EQ(ODIndexCR(&remote, 613), 0);
  ASSERT_EQ(DirSyncBody(&body, true), 0);
  EXPECT_NE(body.find("AN \"Paty\" \"\" \"Pat\" \"\" 610\r"), std::string::npos) << body;
  EXPECT_EQ(body.find("SiteB"), std::string::npos) << body;
  EXPECT_EQ(body.find("Faraway"), std::string::npos) << body;
  EXPECT_EQ(body.substr(body.size() - end.size()), end) << body;
}

TEST_F(MultiSite, RoutesAReceivedSyncOffersAreChecked) {
  AddRoute("SiteD", 4, 120, c_, 800);
  struct Case {
    const char* what;
    CR record;
    bool taken;
  } cases[] = {
      {"no site id", RouteRecord("X", 0, 1, b_->entry.dirId(), 0), false},
      {"a site a gateway serves", RouteRecord("X", 3, 1, b_->entry.dirId(), 0), false},
      {"a gateway's name", RouteRecord("SiteC", 9, 1, b_->entry.dirId(), 0), false},
      {"past the hop limit", RouteRecord("Far", 9, 1001, b_->entry.dirId(), 0), false},
      {"a new site", RouteRecord("SiteE", 6, 30, b_->entry.dirId(), 0), true},
      {"the known name through another gateway, dearer", RouteRecord("SiteD", 4, 200, b_->entry.dirId(), 0), false},
  };
  for (Case& c : cases) EXPECT_EQ(CheckRoute(&c.record), c.taken) << c.what;
  RouteEntry r;
  ASSERT_GE(FindRouteBySite(4, &r), 0) << "a refusal leaves the known route";

  CR cheaper = RouteRecord("SiteD", 4, 120, b_->entry.dirId(), 0);
  EXPECT_TRUE(CheckRoute(&cheaper)) << "as cheap through another gateway: it replaces the known one";
  EXPECT_EQ(cheaper.cid(), 800u) << "and takes over its client id";
  EXPECT_LT(FindRouteBySite(4, nullptr), 0);
  int32_t count = 0;
  CR found;
  RetrievalState walk;
  ODClearCR(&walk);
  EXPECT_NE(ODFindByName(reinterpret_cast<const uint8_t*>("\x05SiteD"), &count, &found, &walk, 1029) == 0 && count > 0,
            true)
      << "its directory entry is gone";
  ODEndRetrieval(&walk);

  MultiSiteSetup setup;
  setup.hopLimit = 0;
  ApplyMultiSiteSetup(setup, false);
  CR far = RouteRecord("Far", 9, 5000, b_->entry.dirId(), 0);
  EXPECT_TRUE(CheckRoute(&far)) << "limit 0: no limit";
}

TEST_F(MultiSite, RemoteNamesOfThisSiteAreRefused) {
  CR mine;
  mine.setNameType(kNTRemoteName);
  uint8_t fixed[16] = {};
  const uint32_t own = 11;
  for (int i = 0; i < 4; ++i) fixed[i] = static_cast<uint8_t>(own >> (8 * i));
  static const uint8_t kNone[1] = {0};
  SetCRExtra(mine, fixed, kNone);
  mine.setLastName(reinterpret_cast<const uint8_t*>("\x03Pat"));
  EXPECT_FALSE(CheckRemoteName(&mine));
  fixed[0] = static_cast<uint8_t>(own + 7);
  SetCRExtra(mine, fixed, kNone);
  EXPECT_TRUE(CheckRemoteName(&mine));
  EXPECT_EQ(DeleteRemoteName(reinterpret_cast<const uint8_t*>("\x03Pat"), 0, 0), 1081);
}

// A remote name goes by its whole name: the name search that finds "Dav" walks Davis too,
// who stays.
TEST_F(MultiSite, ARemoteNameIsDeletedByItsWholeNameOnly) {
  CR davis;
  davis.setNameType(kNTRemoteName);
  uint8_t fixed[16] = {2};  // site 2
  static const uint8_t kNone[1] = {0};
  SetCRExtra(davis, fixed, kNone);
  davis.setLastName(reinterpret_cast<const uint8_t*>("\x05" "Davis"));
  ASSERT_EQ(ODIndexCR(&davis, 900), 0);
  EXPECT_EQ(DeleteRemoteName(reinterpret_cast<const uint8_t*>("\x03" "Dav"), 0, 0), 1081);
  EXPECT_EQ(DeleteRemoteName(reinterpret_cast<const uint8_t*>("\x05" "Davis"), 3, 0), 1081) << "another site's";
  EXPECT_EQ(DeleteRemoteName(reinterpret_cast<const uint8_t*>("\x05" "davis"), 2, 0), 0);
  EXPECT_EQ(DeleteRemoteName(reinterpret_cast<const uint8_t*>("\x05" "Davis"), 0, 0), 1081) << "gone";
}

TEST(MultiSiteSetupForm, FieldsIntervalsAndThePlan) {
  vell::testing::ScopedManualClock clock;
  const std::string form = Short(1005, 1) + Short(1009, 1) + Long(1012, 1) + Short(1013, 2) + Long(1018, 10) +
                           Short(1019, 0) + Short(1021, 1) + Text(1024, "batchpw") + Long(1032, 500);
  MultiSiteSetup s;
  ASSERT_EQ(ReadMultiSiteFields(reinterpret_cast<const uint8_t*>(form.data()), form.size(), &s), 0);
  EXPECT_EQ(s.fullInterval, 86400u);
  EXPECT_EQ(s.demandDelay, 600u);
  EXPECT_EQ(s.hopLimit, 500);
  EXPECT_EQ(IntervalSeconds(3, 7), 3u) << "another unit counts seconds";

  // Started at 15:00: the next full sync is the following midnight.
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  KLDateTimeRec d{};
  KLSecondsToDate(now, &d);
  clock->Advance(static_cast<uint64_t>((15 - d.hour + 24) % 24 * 3600 - d.minute * 60 - d.second) * 1000);
  ApplyMultiSiteSetup(s, true);
  (void)KLGetDateTime(&now);
  KLSecondsToDate(NextFullSync(), &d);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(NextFullSync() - now, 9u * 3600);

  ScheduleDirSync();
  const KLSeconds first = NextDemandSync();
  EXPECT_EQ(first, now + 600);
  clock->Advance(60000);
  ScheduleDirSync();
  EXPECT_EQ(NextDemandSync(), first) << "a second change within the delay does not move it";
  clock->Advance(600000);
  SyncScheduler();
  EXPECT_EQ(NextDemandSync(), 0u);

  EXPECT_TRUE(IsBatchAdminAuthorised(nullptr));
  EXPECT_TRUE(IsBatchAdminAuthorised("batchpw"));
  EXPECT_FALSE(IsBatchAdminAuthorised("wrong"));
  s.demandSync = 0;
  ApplyMultiSiteSetup(s, false);
  ScheduleDirSync();
  EXPECT_EQ(NextDemandSync(), 0u) << "demand sync off";
}

// A sync document written in the second of a directory change, after it, is dated the next
// second: a receiver that has both it and a copy written before the change in that second
// takes it for the newer.
TEST(MultiSitePlan, ASyncDocumentWrittenAfterAChangeIsDatedAfterOneWrittenBefore) {
  vell::testing::ScopedManualClock clock;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  EXPECT_EQ(SyncDocumentDate(), now);
  ScheduleDirSync();
  EXPECT_EQ(SyncDocumentDate(), now + 1);
  clock->Advance(1000);
  EXPECT_EQ(SyncDocumentDate(), now + 1);
  clock->Advance(1000);
  EXPECT_EQ(SyncDocumentDate(), now + 2);
}

// Two documents opened in one second with a change between them (a deletion made between two
// peers' reads) are dated apart, however many such pairs fall into the second: a receiver
// holding the later one passes the earlier over instead of taking it as just as new and
// bringing the deleted name back. With no change between, a document keeps the last date.
TEST(MultiSitePlan, EveryChangeBetweenTwoReadsInOneSecondDatesTheSecondLater) {
  vell::testing::ScopedManualClock clock;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  ScheduleDirSync();
  EXPECT_EQ(SyncDocumentDate(), now + 1) << "after a change in this second";
  ScheduleDirSync();
  EXPECT_EQ(SyncDocumentDate(), now + 2) << "a second change in the same second";
  ScheduleDirSync();
  EXPECT_EQ(SyncDocumentDate(), now + 3);
  EXPECT_EQ(SyncDocumentDate(), now + 3) << "no change between: the same content, the same date";
  clock->Advance(1000);
  EXPECT_EQ(SyncDocumentDate(), now + 3) << "never dated back while the clock catches up";
  clock->Advance(3000);
  EXPECT_EQ(SyncDocumentDate(), now + 4);
}

// The newest directory-sync date of each site, and a document date set ahead of the clock,
// are stored in the system folder: after a restart a stale copy relayed late is still passed
// over, and no document is dated back. A damaged record is logged and ignored; the next change
// writes a sound one.
class SyncDatesStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateDirectoryA(kFolder, nullptr)); }
  // The server stops and starts again.
  static void Restart() {
    ResetMultiSite();
    LoadSyncDates(kFolder);
  }
  static std::vector<uint8_t> Stored() {
    std::vector<uint8_t> bytes(1024);
    HANDLE h = CreateFileA(kPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    DWORD done = 0;
    if (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)) done = 0;
    (void)CloseHandle(h);
    bytes.resize(done);
    return bytes;
  }
  static void Store(const std::string& bytes) {
    HANDLE h = CreateFileA(kPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    (void)CloseHandle(h);
  }
  static constexpr char kFolder[] = "C:\\T";
  static constexpr char kPath[] = "C:\\T\\SyncDate";
  vell::testing::TempDataFolder folder_;  // the runtime's volume for "C:"
  vell::testing::MemFiles mem_;
  vell::testing::UseFiles use_{&mem_};
  ConsoleCapture console_;
};

TEST_F(SyncDatesStore, TheRecordKeepsWhatItHoldsAndRefusesAnythingElse) {
  SyncDates dates;
  dates.issued = 77;
  dates.newest = {{12, 1000}, {13, 2000}};
  const std::vector<uint8_t> bytes = EncodeSyncDates(dates);
  ASSERT_EQ(bytes.size(), 16u + 2 * 8);
  SyncDates back;
  ASSERT_TRUE(DecodeSyncDates(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.issued, 77u);
  EXPECT_EQ(back.newest, dates.newest);
  for (size_t at : {size_t{0}, size_t{5}, size_t{8}, size_t{20}, bytes.size() - 1}) {
    std::vector<uint8_t> bad = bytes;
    bad[at] ^= 0x10;
    EXPECT_FALSE(DecodeSyncDates(bad.data(), bad.size(), &back)) << "a changed byte at " << at;
  }
  EXPECT_FALSE(DecodeSyncDates(bytes.data(), bytes.size() - 8, &back)) << "cut short";
  EXPECT_FALSE(DecodeSyncDates(bytes.data(), 3, &back));
  EXPECT_FALSE(DecodeSyncDates(nullptr, 0, &back));
}

// A record as the server has always written it (its check included) still reads back, and the
// same dates are written as the same bytes.
TEST_F(SyncDatesStore, ARecordWrittenByAnEarlierServerStillReadsBack) {
  const std::vector<uint8_t> stored = {0x53, 0x59, 0x44, 0x31, 0x4D, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                       0x00, 0x0C, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x0D, 0x00,
                                       0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0xB0, 0x10, 0xA5, 0x4C};
  SyncDates back;
  ASSERT_TRUE(DecodeSyncDates(stored.data(), stored.size(), &back));
  EXPECT_EQ(back.issued, 77u);
  const std::vector<std::pair<uint32_t, uint32_t>> newest = {{12, 1000}, {13, 2000}};
  EXPECT_EQ(back.newest, newest);
  EXPECT_EQ(EncodeSyncDates(back), stored);
}

TEST_F(SyncDatesStore, ARestartStillPassesOverAStaleCopyAndNeverDatesBack) {
  vell::testing::ScopedManualClock clock;
  Restart();
  EXPECT_TRUE(console_.Text().find("Sync dates") == std::string::npos) << "no record yet: " << console_.Text();
  EXPECT_EQ(TakeSyncOf(12, 1000), 1);
  EXPECT_EQ(TakeSyncOf(13, 500), 1);
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  ScheduleDirSync();
  ScheduleDirSync();
  const KLSeconds ahead = SyncDocumentDate();
  EXPECT_GT(ahead, now);
  Restart();
  EXPECT_EQ(TakeSyncOf(12, 999), -1) << "a copy older than one applied before the restart";
  EXPECT_EQ(TakeSyncOf(12, 1000), 0);
  EXPECT_EQ(TakeSyncOf(13, 501), 1);
  EXPECT_GT(SyncDocumentDate(), ahead) << "the first document after a start may hold a change";

  Store("not a record of sync dates");
  Restart();
  EXPECT_NE(console_.Text().find("Sync dates: damaged record ignored"), std::string::npos) << console_.Text();
  EXPECT_EQ(TakeSyncOf(12, 5), 1) << "nothing is known after a damaged record";
  SyncDates dates;
  const std::vector<uint8_t> bytes = Stored();
  ASSERT_TRUE(DecodeSyncDates(bytes.data(), bytes.size(), &dates)) << "rewritten sound";
  EXPECT_EQ(dates.newest, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 5}}));
}

}  // namespace
