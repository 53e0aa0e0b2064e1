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
#include "server/gateway/tests/import_parts.h"
#include "server/mail/nameresolve.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ConsoleCapture;

const vell::testing::CaseStateReset kReset([] { SetNameHooks(NameHooks{}); });

using importtest::Envelope;
using importtest::Subject;
using importtest::To;
using importtest::Transfer;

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

TEST_F(GatewayImportChecks, BatchAdministrationThroughAGatewaySetToSuppressItIsNotRun) {
  ImportSite(import_)->batchMode = 2;
  ConsoleCapture console;
  EXPECT_EQ(Take({Envelope("Pat", 0), Subject("Site Sync"), To("Remote Admin", 15)}, kObjSiteSync), 0);
  EXPECT_NE(console.Text().find("Batch Admin Site Sync from SiteA suppressed"), std::string::npos) << console.Text();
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

// A conference item is taken as the message it was posted as, not left at the peer as a type
// the import cannot make.
TEST_F(GatewayImportChecks, AConferenceItemIsTakenAsAMessage) {
  ConsoleCapture console;
  EXPECT_EQ(Take({Envelope("Pat", 0x1000), Subject("posted"), To("Zed", 3)}, kObjConfItem), 0);
  EXPECT_NE(console.Text().find("Message undeliverable (posted)"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find("left at the peer"), std::string::npos) << console.Text();
}

}  // namespace
