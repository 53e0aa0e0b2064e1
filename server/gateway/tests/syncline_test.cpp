// Alias and voice lines of directory entries, as the gateway services read them.
#include "server/gateway/syncline.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/internet.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "testing/state_reset.h"

namespace {

const vell::testing::CaseStateReset kReset([] { ResetGatewayState(); });

// An empty `extra` leaves the record without extra text, the case in which AliasSyncLine turns to
// the automatic alias style. The default client id 42 is the number that ends most of the expected
// lines.
CR Entry(uint8_t type, const std::string& first, const std::string& last, const std::string& userId,
         const std::string& extra = "", uint32_t cid = 42) {
  CR r;
  unsigned char t[256];
  r.setNameType(type);
  KLPStrSet(t, first);
  r.setFirstName(t);
  KLPStrSet(t, last);
  r.setLastName(t);
  KLPStrSet(t, userId);
  r.setUserId(t);
  if (!extra.empty()) {
    KLPStrSet(t, extra);
    uint8_t fixed[16] = {};
    SetCRExtra(r, fixed, t);
  }
  r.setCid(cid);
  return r;
}

// The field goes to the start of the variable data and the length is set to cover it alone, so
// extra text given to Entry would be overwritten.
void SetVoice(CR* r, const std::string& voice) {
  const std::string field = gatewaytest::Text(1255, voice);
  std::memcpy(r->bytes() + CR::kVarData, field.data(), field.size());
  r->setVarLen(static_cast<int16_t>(field.size()));
}

TEST(SyncLines, AliasLinesByNameType) {
  const CR ann = Entry(kNTPerson, "Ann", "Lee", "alee", "ann.lee");
  EXPECT_EQ(AliasSyncLine(ann, false), "A\tAnn Lee\tann.lee\t.\t42\r");
  // Without extra text: the automatic alias style makes the prefix (1104 the user id).
  const std::string style = gatewaytest::Short(1102, 1104);
  // A loaded style holds until the next load, so the order of the checks matters: the user id
  // "bng" becomes the prefix here, and style 1103 below yields none.
  ASSERT_EQ(LoadInternetSettings(82, reinterpret_cast<const uint8_t*>(style.data()), style.size()), 0);
  EXPECT_EQ(AliasSyncLine(Entry(kNTPerson, "Bo", "Ng", "bng"), false), "A\tBo Ng\tbng\t.\t42\r");
  const std::string none = gatewaytest::Short(1102, 1103);
  ASSERT_EQ(LoadInternetSettings(82, reinterpret_cast<const uint8_t*>(none.data()), none.size()), 0);
  // With no prefix to send, the flag decides: false gives no line, true gives the line with an
  // empty prefix column.
  EXPECT_EQ(AliasSyncLine(Entry(kNTPerson, "Bo", "Ng", "bng"), false), "");
  EXPECT_EQ(AliasSyncLine(Entry(kNTPerson, "Bo", "Ng", "bng"), true), "A\tBo Ng\t\t.\t42\r");
  EXPECT_EQ(AliasSyncLine(Entry(kNTConference, "", "Sales", "", "sales-list"), false), "C\tSales\tsales-list\r");
  EXPECT_EQ(AliasSyncLine(Entry(kNTGateway, "", "SiteB", "gw", "B info"), false), "G\tSiteB\tB info\r");
  EXPECT_EQ(AliasSyncLine(Entry(6, "", "", "", "", 77), true), "*\t77\r");
  // A quote or a control character makes no line.
  EXPECT_EQ(AliasSyncLine(Entry(kNTPerson, "Ann", "Lee\"x", "alee", "a"), true), "");
  // The literal is split because "\x01b" would be read as the single character 0x1b.
  EXPECT_EQ(AliasSyncLine(Entry(kNTPerson, "Ann", "Lee", "alee", "a\x01" "b"), true), "");
  // A private group gives no line even with extra text and the flag set.
  EXPECT_EQ(AliasSyncLine(Entry(kNTPrivGroup, "", "Group", "", "x"), true), "");
}

TEST(SyncLines, VoiceLinesCarryTheVoiceField) {
  CR ann = Entry(kNTPerson, "Ann", "Lee", "alee");
  EXPECT_EQ(VoiceSyncLine(ann, false), "");  // no voice field
  SetVoice(&ann, "4411");
  EXPECT_EQ(VoiceSyncLine(ann, false), "P\tAnn\t\tLee\talee\t4411\t42\r");
  // Kind 11 selects the voice line; kind 3 gives nothing, even with the flag set.
  EXPECT_EQ(SyncLineForCR(11, ann, false), VoiceSyncLine(ann, false));
  EXPECT_EQ(SyncLineForCR(3, ann, true), "");
  // As the user-change notice sends it: zero-terminated, nothing when it does not fit.
  char out[64];
  // The count returned leaves out the closing zero: the line has 24 characters, so it fits the 64
  // bytes here but not the 10 given below.
  EXPECT_EQ(DirectoryChangeLine(11, ann, 0, out, sizeof out), VoiceSyncLine(ann, false).size());
  EXPECT_EQ(std::string(out), VoiceSyncLine(ann, false));
  EXPECT_EQ(DirectoryChangeLine(11, ann, 0, out, 10), 0u);
  // Kind 10 is the alias line. The flag of 1 lets it through with an empty prefix, 14 characters
  // in all.
  EXPECT_EQ(DirectoryChangeLine(10, Entry(kNTPerson, "Bo", "Ng", "bng"), 1, out, sizeof out), 14u);
  EXPECT_EQ(std::string(out), "A\tBo Ng\t\t.\t42\r");
  CR conf = Entry(kNTConference, "", "Sales", "");
  // The flag also lets through entries without a voice field, leaving that column empty, but a
  // gateway still gets no line.
  EXPECT_EQ(VoiceSyncLine(conf, true), "C\t\t\tSales\t\t\t42\r");
  EXPECT_EQ(VoiceSyncLine(Entry(kNTTelecom, "T", "Desk", "tdesk"), true), "T\tT\t\tDesk\ttdesk\t\t42\r");
  EXPECT_EQ(VoiceSyncLine(Entry(kNTGateway, "", "SiteB", "gw"), true), "");
  // A damaged tagged field (its length past the record's) is no voice field.
  CR bad = Entry(kNTPerson, "Ann", "Lee", "alee");
  const std::string field = gatewaytest::Text(1255, "4411");
  std::memcpy(bad.bytes() + CR::kVarData, field.data(), field.size());
  // The bytes are those SetVoice would write; only the record's length is cut to 5, so the field
  // runs past its end and must not be read.
  bad.setVarLen(5);
  EXPECT_EQ(VoiceSyncLine(bad, false), "");
}

}  // namespace
