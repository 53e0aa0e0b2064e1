// The gateway table and its documents: fields and schedule windows read from a form-126
// document, the accounts checked against a real directory, the refusals the table gives,
// the console listing and the connection documents.
#include "server/gateway/gatewaytable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/kldate.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/gateway/gatewayconn.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewayreset.h"
#include "server/session/session.h"
#include "server/gateway/gatewaysched.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/itemrec.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ConsoleCapture;
using namespace gatewaytest;

const vell::testing::CaseStateReset kReset([] { ResetGatewayState(); });

// Starts from a fresh configuration on each call, so defaults show up for the fields a form leaves
// out. The configuration comes back even when an error code is expected, which lets a case look at
// what was read before the failure.
GatewayConfig Read(const std::string& form, GatewaySchedule s[2], int32_t expect = 0) {
  GatewayConfig c;
  EXPECT_EQ(ReadGatewayFields(reinterpret_cast<const uint8_t*>(form.data()), form.size(), &c, s), expect);
  return c;
}

TEST(GatewayFields, TheDocumentsFieldsFillTheConfiguration) {
  GatewaySchedule s[2];
  // Both address fields are present on purpose: 1101 picks the one that counts. With 1101 at 1 the
  // text of 1104 becomes the address and 1105 is passed over; the second document below has 1101
  // at 4 and takes 1105.
  GatewayConfig c = Read(Text(1196, "peer") + Text(1103, "s3cret") + Text(1102, "GW_B") + Short(1101, 1) +
                             Text(1105, "ignored") + Text(1104, "555-0100") + Short(1194, 1) + Short(1199, 1) +
                             Short(1183, 1) + Short(1166, 1) + Long(1208, 77) + Long(1186, 60) + Short(1197, 20) +
                             Short(1109, 2) + Short(1110, 1) + Short(1111, 5) + Short(1112, 4) + Short(1113, 5) +
                             Short(1115, 12) + Text(1205, "ToB") + Short(1202, 1),
                         s);
  EXPECT_EQ(c.userId, "peer");
  EXPECT_EQ(c.password, "s3cret");
  EXPECT_EQ(c.account, "GW_B");
  EXPECT_EQ(c.address, "555-0100") << "a modem gateway dials its phone number";
  // Compared whole and not masked, so a stray bit set by another field fails here too.
  EXPECT_EQ(c.options, kGWOptLooseNames | kGWOptKeepRemote);
  EXPECT_EQ(c.sync, kGWSyncSite | kGWSyncDir);
  EXPECT_EQ(c.siteId, 77u);
  EXPECT_EQ(c.retryInterval, 60);
  EXPECT_EQ(c.routeCost, 20);
  EXPECT_EQ(c.firstDocument, "ToB");
  EXPECT_EQ(c.connectBeforeStop, 1);
  EXPECT_EQ(c.batchMode, kGWBatchRemoteOnly) << "a document without 1198 never accepts batch runs by default";
  EXPECT_EQ(s[0].kind, 2);
  EXPECT_EQ(s[0].count, 12);
  EXPECT_EQ(s[1].kind, 0);

  // A stored 0 in 1198 must not be mistaken for a missing field, which gives kGWBatchRemoteOnly
  // above. 1197 and 1186 are left out here, so the 50 and 300 below are the defaults.
  c = Read(Short(1198, 0) + Short(1101, 4) + Text(1105, "127.0.0.1:5100"), s);
  EXPECT_EQ(c.batchMode, 0) << "a stored value stays";
  EXPECT_EQ(c.address, "127.0.0.1:5100");
  EXPECT_EQ(c.routeCost, 50);
  EXPECT_EQ(c.retryInterval, 300);

  // Only the first five bytes of the 1101 field are kept, so the form ends inside it. The reader
  // returns 1050 but has already stored the account: a caller that gets an error holds a partly
  // filled configuration.
  const std::string cut = Text(1102, "GW_B") + Short(1101, 4).substr(0, 5);
  c = Read(cut, s, 1050);
  EXPECT_EQ(c.account, "GW_B") << "the fields before a damaged one are taken";
}

TEST(GatewayFields, ScheduleWindowsAreNormalisedAndBadOnesTurnedOff) {
  // Each row gives a window as stored and what it must become. Days move from 0-based to 1-based
  // (1 to 5 becomes 2 to 6), and a last day of -1 repeats the first. The stored count is a code up
  // to a point: 0 becomes 1, 9 becomes 10, 12 becomes 100, and 10003 becomes 10000 with an
  // interval of 900 seconds. Codes 15 and 10007 are refused with 1072.
  struct Case {
    GatewaySchedule in;
    int32_t result, count;
    uint32_t interval;
    int16_t first, last;
  } cases[] = {
      {{1, 0, -1, 4, 0, 5, 0, 0, 0}, 0, 1, 0, 1, 1},
      {{2, 1, 5, 4, 0, 5, 0, 9, 0}, 0, 10, 0, 2, 6},
      {{1, 0, -1, 4, 0, 5, 0, 12, 0}, 0, 100, 0, 1, 1},
      {{1, 0, -1, 4, 0, 5, 0, 10003, 0}, 0, 10000, 900, 1, 1},
      {{1, 0, -1, 4, 0, 5, 0, 15, 0}, 1072, 0, 0, 1, 1},
      {{1, 0, -1, 4, 0, 5, 0, 10007, 0}, 1072, 0, 0, 1, 1},
      {{2, 7, -1, 4, 0, 5, 0, 0, 0}, 1072, 0, 0, 8, 8},
      {{1, 0, -1, 4, 0, 4, 0, 0, 0}, 1072, 0, 0, 1, 1},  // starts when it ends
      {{0, 0, -1, 4, 0, 4, 0, 99, 0}, 0, 99, 0, 1, 1},   // off: nothing is checked
  };
  // The rows are taken by non-const reference because the window is rewritten in place. The label
  // on the first check therefore prints the count after normalising: a failure in the row with 15
  // is labelled 0.
  for (Case& c : cases) {
    const int32_t e = NormaliseSchedule(&c.in).code();
    EXPECT_EQ(e, c.result) << c.in.count;
    EXPECT_EQ(c.in.count, c.count);
    EXPECT_EQ(c.in.interval, c.interval);
    EXPECT_EQ(c.in.firstDay, c.first);
    EXPECT_EQ(c.in.lastDay, c.last);
    // A refused window ends with kind 0, the same value as one switched off, so it plans no runs
    // even if the caller ignores the error.
    if (e != 0) {
      EXPECT_EQ(c.in.kind, 0);
    }
  }
}

// Days count from Sunday as 1 to Saturday as 7. The date itself stays zero, so the delays below
// have to come from the weekday and the time of day alone.
KLDateTimeRec At(int16_t dayOfWeek, int16_t hour, int16_t minute) {
  KLDateTimeRec d{};
  d.dayOfWeek = dayOfWeek;
  d.hour = hour;
  d.minute = minute;
  return d;
}

TEST(GatewaySchedules, WindowDelays) {
  // These windows are already in the normalised form, with 1-based days. Kind 2 keeps to its range
  // of days; kind 1 runs daily, which is why windows with days 1 to 1 still apply on the Tuesday
  // used below.
  const GatewaySchedule weekdays{2, 2, 6, 4, 0, 5, 0, 1, 0};     // Monday-Friday 04:00-05:00, once
  // Four runs over four hours lie 60 minutes apart, counted from the current time. From 23:30 the
  // next is 00:30; from 01:30 it would be 02:30, past the end, so the delay runs to 22:00, 1230
  // minutes on.
  const GatewaySchedule night{1, 1, 1, 22, 0, 2, 0, 4, 0};       // 22:00-02:00, four runs
  // The interval also counts from the current time and not from the window's start: at 04:10 the
  // delay is the full 900 seconds, to 04:25, and not the 300 that would reach 04:15.
  const GatewaySchedule often{1, 1, 1, 4, 0, 5, 0, 10000, 900};  // every 15 minutes inside
  struct Case {
    const char* what;
    GatewaySchedule s;
    KLDateTimeRec at;
    int64_t delay;
  } cases[] = {
      {"Friday 06:00 to Monday 04:00", weekdays, At(6, 6, 0), (3 * 24 - 2) * 3600},
      {"Saturday 06:00 to Monday 04:00", weekdays, At(7, 6, 0), (2 * 24 - 2) * 3600},
      {"Sunday 03:00 to Monday 04:00", weekdays, At(1, 3, 0), 25 * 3600},
      {"Tuesday 03:00 to 04:00", weekdays, At(3, 3, 0), 3600},
      {"across midnight, 23:30 to 00:30", night, At(3, 23, 30), 3600},
      {"across midnight, 01:30 to 22:00", night, At(3, 1, 30), 1230 * 60},
      {"a fixed interval inside the window", often, At(3, 4, 10), 900},
      {"count 0 plans nothing", GatewaySchedule{1, 1, 1, 4, 0, 5, 0, 0, 0}, At(3, 4, 0), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ScheduleWindowDelay(c.at, c.s), c.delay) << c.what;

  // A result of 0 means no run is planned. With both windows off the periodic count times its unit
  // decides: 2 * 60 gives 120 seconds after the time passed in.
  GatewayRec g;
  EXPECT_EQ(NextGatewayRun(g, 1000000), 0u) << "both windows off and no periodic count: no run";
  g.config.periodicCount = 2;
  g.config.periodicUnit = 60;
  EXPECT_EQ(NextGatewayRun(g, 1000000), 1000120u);
}

TEST_F(GatewayDirectoryTest, AGatewayGetsItsAccountAndKeepsItWhenItsDocumentIsReadAgain) {
  EXPECT_EQ(Install("Nowhere", ""), 0) << "no account, old or new: ignored";
  EXPECT_EQ(GatewayCount(), 0);

  ASSERT_EQ(Install("SiteB", "GW_B"), 0);
  ASSERT_EQ(FindGatewayByName("siteb"), 0);
  const GatewayRec* g = GatewayAt(0);
  EXPECT_EQ(g->state, kGWIdle);
  EXPECT_EQ(g->config.userId, std::to_string(ServerSiteId())) << "our site number logs in at the peer";
  // The client id identifies the directory entry for the rest of the case: neither a second
  // reading nor a new user id may replace the entry with another.
  const uint32_t cid = g->entry.cid();
  // Set by hand to something other than the idle state a new gateway gets, so that a second
  // reading which reset the state would be noticed.
  GatewayAt(0)->state = kGWRunning;
  ASSERT_EQ(Install("SiteB", "GW_B"), 0) << "read again";
  EXPECT_EQ(GatewayAt(0)->entry.cid(), cid) << "the same entry, no second account";
  EXPECT_EQ(GatewayAt(0)->state, kGWRunning) << "the state is kept";
  EXPECT_TRUE(IsGatewayAccount("gw_b"));

  // The account moves to a new user id.
  ASSERT_EQ(Install("SiteB", "GW_B2"), 0);
  CR found;
  int32_t count = 0;
  // The user id is a length-prefixed string, and \x05 counts the five characters of GW_B2. The
  // escape ends there only because G is not a hex digit.
  EXPECT_EQ(ODFindByUserID(reinterpret_cast<const uint8_t*>("\x05GW_B2"), &count, &found), 0);
  EXPECT_EQ(found.cid(), cid);
  std::string account;
  EXPECT_EQ(GetGatewayAccount("SITEB", &account), 0);
  EXPECT_EQ(account, "GW_B2");
  int16_t v = GatewayAt(0)->entry.volume();
  uint32_t d = GatewayAt(0)->entry.dirId();
  EXPECT_EQ(GetGatewayByMailbox(v, d, nullptr), 0);
  // A mailbox without a gateway also costs 50, so the cost does not tell whether a gateway was
  // found. GetGatewayByMailbox does, with 1048.
  EXPECT_EQ(GetGatewayCost(v, d), 50);
  EXPECT_EQ(GetGatewayCost(v, d + 1), 50);
  EXPECT_EQ(GetGatewayByMailbox(v, d + 1, nullptr), 1048);

  RemoveGateway("siteB");
  // The removal reports the account the gateway holds now, not the one it was first installed
  // with.
  EXPECT_EQ(gRemoved, "GW_B2");
  EXPECT_EQ(FindGatewayByName("SiteB"), -1);
  ConsoleCapture console;
  RemoveGateway("SiteB");
  EXPECT_NE(console.Text().find("Gateway not found: SiteB\n"), std::string::npos);
}

TEST_F(GatewayDirectoryTest, RefusalsLeaveTheTableAsItWas) {
  ASSERT_EQ(Install("SiteB", "GW_B"), 0);
  CR person = Entry(kNTPerson, "Pat", "pat");
  ASSERT_EQ(ODIndexCR(&person, 600), 0);
  EXPECT_EQ(Install("SiteC", "pat"), 1080) << "a user's account";
  EXPECT_EQ(Install("SiteC", "GW_B"), 1080) << "another gateway's account";
  EXPECT_EQ(Install("SiteB", "pat"), 1080) << "a move onto a user's account";
  // An empty account is an error only for a gateway already in the table; for an unknown name it
  // is ignored with 0, as the case above shows.
  EXPECT_EQ(Install("SiteB", ""), 1030) << "an emptied account";
  EXPECT_EQ(GatewayAt(0)->config.account, "GW_B");
  ASSERT_EQ(Install("SiteC", "GW_C"), 0);
  // Names clash without regard to case, so siteb collides with SiteB.
  EXPECT_EQ(RenameGateway("SiteC", "siteb"), 1080);
  EXPECT_EQ(RenameGateway("SiteC", "SiteD"), 0);
  EXPECT_EQ(FindGatewayByName("SiteD"), 1);
  // Slots 0 and 1 are held by SiteB and SiteD, so the loop starts at 2 and fills the table
  // exactly. The next new name then has no slot and gets 1018.
  for (int i = 2; i < kServerGateways; ++i) ASSERT_EQ(Install("G" + std::to_string(i), "A" + std::to_string(i), true), 0);
  EXPECT_EQ(Install("Eleventh", "A11", true), 1018);
  EXPECT_EQ(GatewayCount(), kServerGateways);
}

TEST_F(GatewayDirectoryTest, ListingShowsEachEntry) {
  ASSERT_EQ(Install("SiteB", "GW_B"), 0);
  ASSERT_EQ(Install("Isdn", "GW_I", false, kGWLinkISDN), 0);
  GatewayAt(0)->siteId = 42;
  ConsoleCapture console;
  ListGateways();
  const std::string text = console.Text();
  EXPECT_NE(text.find("2 Gateways\n"), std::string::npos) << text;
  // The padding is part of the match, so a changed column width fails here. What follows the @ is
  // left unchecked.
  EXPECT_NE(text.find("SiteB                   42         TCP/Idle @"), std::string::npos) << text;
  EXPECT_NE(text.find("Isdn                    0          /Idle @"), std::string::npos) << "kind 7 has no word: " << text;
}

TEST_F(GatewayDirectoryTest, ASavedDocumentIsReadFromTheStore) {
  const std::string fields = Text(1102, "GW_B") + Long(1208, 9) + Short(1197, 30);
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU16(DocHeader::kFormId, kGatewayFormId);
  h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(fields.size()));
  // The stored file is the header followed directly by the fields, and kFormLength has to equal
  // the number of field bytes after the header.
  ASSERT_TRUE(env_.Write("C1/GB", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + fields));
  ItemRec item;
  unsigned char name[32];
  Set(name, "SiteB");
  item.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  item.SetU16(ItemRec::kType, kObjFormDoc);
  ObjSpec spec{};
  const ObjectId id = vell::testing::Obj(folder_, "GB", kObjFormDoc);
  ObjectIdToObjSpec(id, &spec);
  item.SetSpec(ItemRec::kLocation, spec);
  ASSERT_EQ(ProcessGatewayFile(item, false, false), 0);
  GatewayRec g;
  ASSERT_EQ(FindGatewayBySiteID(9, &g), 0);
  EXPECT_EQ(g.config.routeCost, 30);
  EXPECT_EQ(ProcessGatewayFile(item, false, true), 0) << "skip";
}

TEST_F(GatewayDirectoryTest, ThePasswordGoesOutBlankToAnyoneButTheAdministrator) {
  const std::string fields = Text(1102, "GW_B") + Text(1103, "s3cret") + Short(1101, 4);
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU16(DocHeader::kFormId, kGatewayFormId);
  h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(fields.size()));
  ASSERT_TRUE(env_.Write("C1/GB", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + fields));
  OCB* b = Open("GB", kObjFormDoc);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> form;
  ASSERT_EQ(ReadGatewayForm(b, &form), 0);
  // Returns the form as a session with the given privilege would receive it. Blanking writes into
  // the buffer it is handed, so each call works on its own copy of the form.
  auto sent = [&](uint32_t privileged) {
    Session s;
    s.privilegedUser = privileged;
    std::vector<uint8_t> out = form;
    // In two pieces, split inside the password.
    const uint32_t cut = static_cast<uint32_t>(fields.find("s3c") + 2);
    // The third argument is the piece's offset within the form. The second piece opens with "cret"
    // and carries no start of the field, so the password's place cannot be found from that buffer
    // alone.
    BlankGatewayPassword(&s, b, 0, out.data(), cut);
    BlankGatewayPassword(&s, b, cut, out.data() + cut, static_cast<uint32_t>(out.size()) - cut);
    return std::string(out.begin(), out.end());
  };
  const std::string user = sent(0);
  // The two halves are searched for separately because each passed through its own call; looking
  // for the whole password would miss one half left readable.
  EXPECT_EQ(user.find("s3"), std::string::npos);
  EXPECT_EQ(user.find("cret"), std::string::npos);
  EXPECT_NE(user.find("GW_B"), std::string::npos) << "the other fields are as stored";
  EXPECT_EQ(user.size(), fields.size()) << "the lengths stay";
  EXPECT_EQ(sent(1), fields) << "the administrator sees it";
  Drop(b);
}

TEST_F(GatewayDirectoryTest, ConnectionDocumentsArePlainNamesInTheirFolders) {
  auto& folder = env_.fid().folder();
  // Opening takes two steps: CONNVIA in the Settings document names a document in QVP, whose
  // CONNTYPE gives the connection type. ToB leads through TCP to 4, while Bad leads through Zero
  // to 0 and is refused with 1072.
  ASSERT_TRUE(folder.WriteFile("Settings/ToB", "CONNVIA = \"TCP\"\rUSERID = peer\rPASSWORD = s3cret\r"));
  ASSERT_TRUE(folder.WriteFile("QVP/TCP", "CONNTYPE = 4\rSERVER = 127.0.0.1\r"));
  ASSERT_TRUE(folder.WriteFile("Settings/Bad", "CONNVIA = \"Zero\"\r"));
  ASSERT_TRUE(folder.WriteFile("QVP/Zero", "CONNTYPE = 0\r"));
  GatewayConnection c;
  ASSERT_EQ(OpenConnectionDocument("ToB", true, &c), 0);
  EXPECT_EQ(c.connectionType, 4);
  EXPECT_EQ(c.userId, "peer");
  EXPECT_EQ(c.password, "s3cret");
  GatewayConnection bad;
  EXPECT_EQ(OpenConnectionDocument("Bad", false, &bad), 1072);
  ConsoleCapture console;
  // The first name would lead to a document that exists, so it has to be refused for its form and
  // not merely fail to be found. Two dots are refused even inside a name, as are the empty name
  // and one with a tab.
  for (const char* name : {"../Settings/ToB", "/etc/passwd", "a\\b", "C:x", "..", "", "To..B", "Tab\tB"}) {
    GatewayConnection p;
    EXPECT_EQ(OpenConnectionDocument(name, false, &p), kGWErrBadDocumentName) << name;
  }
  EXPECT_NE(console.Text().find("Gateway connection document name refused"), std::string::npos);
  GatewayConnection missing;
  EXPECT_NE(OpenConnectionDocument("Nope", false, &missing), 0);
  // A document past 10000 bytes is read as its first 9999: a key beyond them is not seen.
  ASSERT_TRUE(folder.WriteFile("Settings/Long", std::string(10100, ' ') + "CONNVIA = \"TCP\"\r"));
  // The counterpart to Long: here the key stands in the first 16 bytes, so cutting the document to
  // 9999 bytes loses only padding and the connection still opens.
  ASSERT_TRUE(folder.WriteFile("Settings/Padded", "CONNVIA = \"TCP\"\r" + std::string(12000, ' ')));
  GatewayConnection late, padded;
  EXPECT_EQ(OpenConnectionDocument("Long", false, &late), 1072);
  ASSERT_EQ(OpenConnectionDocument("Padded", false, &padded), 0);
  EXPECT_EQ(padded.settings.size(), 9999u);
  EXPECT_EQ(padded.connectionType, 4);
}

}  // namespace
