// The inbound import's checks that decide before anything is written: the path of sites an
// item passed (a mail loop suppresses it), batch administration through the gateway, and
// the envelope's "never a notice" bit.
#include "server/gateway/gatewayimport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/multisite.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/gateway/tests/import_parts.h"
#include "server/mail/nameresolve.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/postoffice/voltable.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ConsoleCapture;

const vell::testing::CaseStateReset kReset([] { SetNameHooks(NameHooks{}); });

using importtest::Envelope;
using importtest::Part;
using importtest::Subject;
using importtest::To;
using importtest::Transfer;

// A block of the body: `text`, the last block of the part when `last`.
std::vector<uint8_t> Body(const std::string& text, bool last) {
  std::vector<uint8_t> r = Part(kDataBody);
  (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(text.size() | (last ? 0x8000 : 0)));
  std::memcpy(r.data() + QVPObjectData::kBytes, text.data(), text.size());
  return r;
}

// Part 45: text part `part` cut to `length`.
std::vector<uint8_t> Cut(uint16_t part, uint32_t length) {
  std::vector<uint8_t> r = Part(kDataTruncate);
  (void)QVPSet16(r.data(), kQVPObjDataPayload, part);
  (void)QVPSet32(r.data(), kQVPObjDataPayload + 2, length);
  return r;
}

class GatewayImportChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    entry_.name = "SiteA";
    entry_.config.batchMode = 1;
    entry_.entry.setVolume(1);
    entry_.entry.setDirId(900);  // the gateway's mailbox
    import_ = MakeGatewayImport(&entry_);
    ASSERT_NE(import_.context, nullptr);
    const std::vector<uint8_t> login = importtest::Login(7, "SiteA");
    ASSERT_TRUE(import_.newSite(import_.context, login.data()));
  }
  void TearDown() override { import_.releaseSite(import_.context); }
  // One item of `type` made of `parts`: the finish's result.
  int32_t Take(const std::vector<std::vector<uint8_t>>& parts, uint16_t type = kObjMessage) {
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    void* m = import_.newMessage(import_.context, type, open.data());
    if (m == nullptr) return -1;
    for (const auto& p : parts) import_.part(m, p.data());
    return import_.finish(m, 0).code();
  }
  GatewayRec entry_;
  GatewayImport import_;
};

TEST_F(GatewayImportChecks, AnItemThatPassedASiteBeforeIsSuppressedAsALoop) {
  static const unsigned char kOwn[] = "\x05SiteB";
  NameHooks hooks;
  hooks.ownSiteName = [] { return kOwn; };
  SetNameHooks(hooks);
  struct Case {
    std::vector<std::string> passed;
    const char* line;  // the log line of the match, or null when the item is not a loop
  };
  const Case cases[] = {
      {{"SiteC", "SiteC"}, "Mail loop at site: SiteC (1)"},  // a repeated transfer record
      {{"SiteC", "sitea"}, "Mail loop at site: SiteA (2)"},  // the gateway it came by
      {{"SiteB", "SiteC"}, "Mail loop at site: SiteB (3)"},  // this site
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    std::vector<std::vector<uint8_t>> parts{Envelope("Pat", 0), Subject("round and round")};
    for (const std::string& s : c.passed) parts.push_back(Transfer(s));
    EXPECT_EQ(Take(parts), 0) << "taken at the peer, delivered nowhere";
    EXPECT_NE(console.Text().find(c.line), std::string::npos) << console.Text();
    EXPECT_NE(console.Text().find(" Msg: 'round and round'"), std::string::npos);
    EXPECT_NE(console.Text().find(" Path: "), std::string::npos);
    EXPECT_EQ(console.Text().find("has no deliverable recipients"), std::string::npos) << "no notice for a loop";
  }
}

// Batch administration through the gateway: mode 0 runs every script, 1 only those that
// started at the peer (an item that crossed another site on its way carries a transfer record
// of it), 2 none.
TEST_F(GatewayImportChecks, BatchAdministrationThroughAGatewayFollowsItsMode) {
  struct Case {
    int16_t mode;
    const char* passed;  // a site the item crossed before the peer, or null
    bool suppressed;
  };
  const Case cases[] = {{0, "SiteC", false}, {1, nullptr, false}, {1, "SiteC", true}, {2, nullptr, true}};
  for (const Case& c : cases) {
    ImportSite(import_)->batchMode = c.mode;
    ConsoleCapture console;
    std::vector<std::vector<uint8_t>> parts{Envelope("Pat", 0x1000), Subject("Site Sync"), To("Remote Admin", 15)};
    if (c.passed != nullptr) parts.push_back(Transfer(c.passed));
    (void)Take(parts, kObjSiteSync);
    EXPECT_EQ(console.Text().find("Batch Admin Site Sync from SiteA suppressed") != std::string::npos, c.suppressed)
        << c.mode << " " << (c.passed != nullptr) << console.Text();
  }
}

TEST_F(GatewayImportChecks, UnknownNameTypesAndTheNoNoticeBit) {
  // A name of an unknown type is unresolved (2003); with no recipient left the item is
  // undeliverable and its sender is sent a notice (made in the gateway's mailbox, which this
  // test has no store for), unless the envelope's bit 12 says never.
  for (const uint16_t state : {0, 0x1000}) {
    ConsoleCapture console;
    EXPECT_EQ(Take({Envelope("Pat", state), Subject("nobody here"), To("Zed", 3)}), 0);
    EXPECT_NE(console.Text().find("Message undeliverable (nobody here)"), std::string::npos) << console.Text();
    EXPECT_EQ(console.Text().find("MakeMsg failed") != std::string::npos, state == 0) << console.Text();
  }
}

// Mail to a conference this server does not keep: the conference is named in the log, and its
// sender hears of it only while the multi-site setup sends notices for conference mail (the
// notice is then made in the gateway's mailbox, which this test has no store for).
TEST_F(GatewayImportChecks, NoticesForMailToAConferenceFollowTheMultiSiteSetting) {
  for (const int16_t notices : {0, 1}) {
    MultiSiteSetup setup;
    setup.conferenceNotices = notices;
    ApplyMultiSiteSetup(setup, false);
    ConsoleCapture console;
    EXPECT_EQ(Take({Envelope("Pat", 0), Subject("to the club"), To("Club", 2)}), 0);
    const std::string log = console.Text();
    EXPECT_NE(log.find("  could not find conference 'Club'"), std::string::npos) << log;
    EXPECT_EQ(log.find("NDN on mail to Conference 'Club' suppressed") != std::string::npos, notices == 0) << log;
    EXPECT_EQ(log.find("MakeMsg failed") != std::string::npos, notices != 0) << log;
  }
  ApplyMultiSiteSetup(MultiSiteSetup{}, false);
}

// A recipient on a volume that refuses writes ends the run after this item (stop reason 1):
// the mail still waiting at the peer stays there.
TEST_F(GatewayImportChecks, ARecipientOnAWriteProtectedVolumeStopsTheRun) {
  ServerVoltab().entries.assign(1, VolEntry());
  ServerVoltab().entries[0].SetStateBits(kVolWriteProtected, true);
  (void)Take({Envelope("Pat", 0x1000), Subject("to the admin"), To("Remote Admin", 15)});
  EXPECT_EQ(ImportSite(import_)->stopReason, 1);
  ServerVoltab().entries.clear();
}

// The blocks of a text part join into one part; a copy of the part that comes later replaces
// it; part 45 cuts a text part, and a length past the part fails the item (1020, so it stays
// at the peer). The cut's length shows what the part held.
TEST_F(GatewayImportChecks, TextPartsJoinTheirBlocksAndACutPastThePartFailsTheItem) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> parts;
    int32_t result;
  };
  const Case cases[] = {
      {"a cut inside the part", {Body("hello", true), Cut(kDataBody, 5)}, 0},
      {"a cut past the part", {Body("hello", true), Cut(kDataBody, 6)}, 1020},
      {"blocks of one part join", {Body("hel", false), Body("lo", true), Cut(kDataBody, 5)}, 0},
      {"a later copy replaces the part", {Body("hello", true), Body("abc", true), Cut(kDataBody, 4)}, 1020},
      {"a cut of a part that is no text is passed by", {Cut(kDataForm, 9)}, 0},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    std::vector<std::vector<uint8_t>> parts{Envelope("Pat", 0x1000), Subject("cut")};
    parts.insert(parts.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(Take(parts), c.result) << c.what;
  }
}

// A name that many entries share, none of which formats as the text exactly, is not taken:
// after 25 of them the search gives up (2009), and the name is reported unresolved.
class GatewayImportNames : public gatewaytest::GatewayDirectoryTest {};

TEST_F(GatewayImportNames, ANameManyEntriesShareIsAmbiguous) {
  for (int i = 0; i < 30; ++i) {
    CR person = Entry(kNTPerson, "Pat", "pat" + std::to_string(i));
    unsigned char first[16];
    Set(first, "F" + std::to_string(100 + i));
    person.setFirstName(first);
    ASSERT_EQ(ODIndexCR(&person, static_cast<uint32_t>(1000 + i)), 0);
  }
  GatewayRec entry;
  entry.name = "SiteA";
  GatewayImport import = MakeGatewayImport(&entry);
  const std::vector<uint8_t> login = importtest::Login(7, "SiteA");
  ASSERT_TRUE(import.newSite(import.context, login.data()));
  ConsoleCapture console;
  std::vector<uint8_t> open(kQVPRecordSize, 0);
  void* m = import.newMessage(import.context, kObjMessage, open.data());
  ASSERT_NE(m, nullptr);
  for (const auto& p : {Envelope("Sam", 0x1000), Subject("to whom"), To("Pat", 1)}) import.part(m, p.data());
  EXPECT_EQ(import.finish(m, 0), 0);
  EXPECT_NE(console.Text().find("GW: name unresolved: Pat (2009)"), std::string::npos) << console.Text();
  import.releaseSite(import.context);
}

// A conference this server does not keep is made for the home gateway's runs only, of the
// type the name gives; any other gateway's item leaves the name unresolved (2008).
TEST_F(GatewayImportNames, OnlyTheHomeGatewayMakesUnknownConferences) {
  static std::vector<std::pair<uint8_t, std::string>> made;
  made.clear();
  SetCreateConferenceHook([](uint8_t type, const unsigned char* name) -> KLErr {
    made.emplace_back(type, KLPStrToString(name));
    return 1081;  // nothing made: the name stays unresolved either way
  });
  for (const int16_t kind : {kGWLinkTCP, kGWLinkDoc}) {
    GatewayRec entry;
    entry.name = "Home";
    entry.config.linkKind = kind;
    GatewayImport import = MakeGatewayImport(&entry);
    const std::vector<uint8_t> login = importtest::Login(7, "Home");
    ASSERT_TRUE(import.newSite(import.context, login.data()));
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    void* m = import.newMessage(import.context, kObjMessage, open.data());
    ASSERT_NE(m, nullptr);
    ConsoleCapture console;
    for (const auto& p : {Envelope("Sam", 0x1000), Subject("to the club"), To("Club", 18)}) import.part(m, p.data());
    EXPECT_EQ(import.finish(m, 0), 0);
    EXPECT_NE(console.Text().find("GW: name unresolved: Club"), std::string::npos) << console.Text();
    import.releaseSite(import.context);
  }
  ASSERT_EQ(made.size(), 1u) << "asked once, on the home gateway's run";
  EXPECT_EQ(made[0], (std::pair<uint8_t, std::string>{18, "Club"}));
  SetCreateConferenceHook(nullptr);
}

// A conference item is taken as the message it was posted as, not left at the peer as a type
// the import cannot make.
TEST_F(GatewayImportChecks, AConferenceItemIsTakenAsAMessage) {
  ConsoleCapture console;
  EXPECT_EQ(Take({Envelope("Pat", 0x1000), Subject("posted"), To("Zed", 3)}, kObjConfItem), 0);
  EXPECT_NE(console.Text().find("Message undeliverable (posted)"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find("left at the peer"), std::string::npos) << console.Text();
}

}  // namespace
