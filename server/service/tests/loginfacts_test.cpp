// The login facts form for object -3 and the client settings an update to it carries back.
#include "server/service/loginfacts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/directory/crrecord.h"
#include "server/service/retrieval.h"
#include "server/service/servicereset.h"
#include "server/session/formfields.h"
#include "server/session/session.h"

namespace {

// Whole copies of the form records sent. SetUp empties it because it outlives a single test.
std::vector<std::vector<uint8_t>> gSent;
KLErr Capture(Session*, int32_t code, uint8_t* record, int32_t) {
  // Copies kQVPRecordSize bytes whatever length the sender passes, so the record handed over must
  // be a full-size buffer. Messages with other codes are dropped.
  if (code == 8) gSent.emplace_back(record, record + kQVPRecordSize);
  return 0;
}

// Builds a text with its length in the first byte: "Ann" becomes 3, 'A', 'n', 'n'. The length is
// one byte, so a text must stay within 255 characters.
std::vector<uint8_t> P(const std::string& s) {
  std::vector<uint8_t> v(1 + s.size());
  v[0] = static_cast<uint8_t>(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}

class LoginFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    gSent.clear();
    ObjSvcSetSender(Capture);
    CR user;
    user.setFirstName(P("Ann").data());
    user.setLastName(P("Baker").data());
    user.setInitials(P("AB").data());
    std::memcpy(s_.user, user.bytes(), sizeof s_.user);
    // Low byte first, so these four bytes stand for 0x12345678. The form sends the same word high
    // byte first.
    const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(s_.effectivePrivileges + 18, word, 4);
    s_.clientVersion = 5802;
  }
  void TearDown() override { ResetServiceState(); }
  Session s_;
};

TEST_F(LoginFacts, FormForObjectMinus3CarriesTheUsersNamesStateAndPrivilegeWord) {
  ASSERT_EQ(SendLoginFacts(&s_), 0);
  ASSERT_EQ(gSent.size(), 1u);
  const uint8_t* r = gSent[0].data();
  EXPECT_EQ(QVPRec16(r, QVPObjectData::kObjectNumber), kUserInfoObject);
  EXPECT_EQ(QVPRec16(r, QVPObjectData::kDataType), 20);
  EXPECT_EQ(QVPRec16(r, QVPObjectData::kIndex), 0);
  const uint16_t word = QVPRec16(r, QVPObjectData::kLength);
  // The last-chunk bit shows that the whole form came in this one record. The walk below depends
  // on that, since it reads no second record.
  ASSERT_NE(word & QVPObjectData::kLastChunk, 0);
  const size_t length = word & QVPObjectData::kLengthMask;
  ASSERT_LE(length, kLoginFactsMax);
  std::map<uint16_t, std::string> texts;
  uint32_t privilege = 0;
  // NextFormField moves `at` on to the next field through its last argument. A failure leaves the
  // test through the ASSERT, so the loop can't stall.
  for (size_t at = 0; at < length;) {
    uint16_t id = 0;
    uint32_t extra = 0, n = 0;
    const uint8_t* value = nullptr;
    ASSERT_EQ(NextFormField(r + QVPObjectData::kBytes, length, at, &id, &extra, &value, &n, &at), 0);
    // A value starts with a two-byte type word. For 7005 a big-endian number follows at byte 2;
    // for the others byte 2 is the text length and the text starts at byte 3.
    if (id == 7005) {
      privilege = static_cast<uint32_t>(value[2] << 24 | value[3] << 16 | value[4] << 8 | value[5]);
    } else {
      texts[id] = std::string(reinterpret_cast<const char*>(value + 3), value[2]);
    }
  }
  // Comparing the whole map also catches an extra text field, not just a wrong one.
  EXPECT_EQ(texts, (std::map<uint16_t, std::string>{{7001, "Ann"}, {7002, "AB"}, {7003, "Baker"}, {7004, "Offline"}}));
  EXPECT_EQ(privilege, 0x12345678u);
}

TEST_F(LoginFacts, OldGatewayMailboxClientsGetNone) {
  s_.mailboxKind = 4;
  // 3399 and 3400 lie on either side of the limit for mailbox kind 4. Being too old is no error:
  // the call still returns 0 and just sends no form.
  s_.clientVersion = 3399;
  EXPECT_EQ(SendLoginFacts(&s_), 0);
  EXPECT_TRUE(gSent.empty());
  s_.clientVersion = 3400;
  EXPECT_EQ(SendLoginFacts(&s_), 0);
  EXPECT_EQ(gSent.size(), 1u);
}

// An update record to object -3: field `id` with a 32-bit value (wire type 14), big-endian.
std::vector<uint8_t> Setting(uint16_t id, uint32_t v) {
  // The vector starts zeroed, so the fields not set here read as 0.
  std::vector<uint8_t> r(kQVPRecordSize);
  (void)QVPSet16(r.data(), 0, kUserInfoObject);
  (void)QVPSet16(r.data(), 2, id);
  // The type word 14 goes to bytes 10-11 and the number to 12-15. A value of 7 is sent as 00 0E 00
  // 00 00 07.
  const uint8_t value[6] = {0, 14, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  std::memcpy(&r[10], value, sizeof value);
  return r;
}

TEST_F(LoginFacts, ClientSettingsTakeFields10000To10009) {
  for (const auto& [id, value] : {std::pair<uint16_t, uint32_t>{10003, 7}, {10009, 0x1234}}) {
    const std::vector<uint8_t> r = Setting(id, value);
    ASSERT_EQ(StoreClientSettings(&s_, r.data(), static_cast<int32_t>(r.size())), 0) << id;
  }
  // A setting is kept as 16 bits, low byte first, at twice its distance from 10000: 10003 lands at
  // byte 6 and 10009 at byte 18.
  EXPECT_EQ(s_.clientSettings[6] | s_.clientSettings[7] << 8, 7);
  EXPECT_EQ(s_.clientSettings[18] | s_.clientSettings[19] << 8, 0x1234);
  // Not a setting; a value past the bytes received; a text where a number belongs.
  std::vector<uint8_t> other = Setting(10010, 1);
  EXPECT_FALSE(IsClientSettingsUpdate(other.data(), static_cast<int32_t>(other.size())));
  std::vector<uint8_t> cut = Setting(10000, 5);
  // Fourteen bytes hold the type word and just half of the number, which ends at byte 16.
  EXPECT_EQ(StoreClientSettings(&s_, cut.data(), 14), 1020);
  std::vector<uint8_t> text = Setting(10000, 5);
  // Byte 11 is the low half of the type word, so clearing it turns type 14 into type 0, a text.
  text[11] = 0;
  EXPECT_EQ(StoreClientSettings(&s_, text.data(), static_cast<int32_t>(text.size())), 1017);
  // Both refused updates carried 5 for setting 10000. A zero here shows that neither was stored in
  // part.
  EXPECT_EQ(s_.clientSettings[0], 0);
}

}  // namespace
