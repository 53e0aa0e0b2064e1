// The handheld's server settings block and the texts made from it, and the value list the
// translators read an item from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conduits/conduitsetup.h"
#include "conduits/fieldvalues.h"

namespace {

// Only the server and password are set, so every other value in the two texts is what an empty
// field turns into.
TEST(ConduitSetup, EmptyFieldsTakeTheirDefaults) {
  ConduitSetup s;
  s.server = "desk.example";
  s.password = "pw";
  const std::string config = TransportConfigText(s);
  EXPECT_NE(config.find("PROXYPORT = 1080 PROXYADDR = 0.0.0.0 CONNTYPE = 8"), std::string::npos) << config;
  // The expected text is 16 characters long, so the match also shows that nothing follows the
  // port.
  EXPECT_EQ(config.substr(config.size() - 16), "TCPREMPORT = 510");
  // No user id still gives the USERID line.
  EXPECT_EQ(LoginScript(s), "SERVER \"desk.example\"\rUSERID \"\"\rPASSWORD \"pw\"\r");
  EXPECT_TRUE(CheckSetup(s, nullptr));
}

TEST(ConduitSetup, BlockReadsUnterminatedFieldsWithinTheirBounds) {
  // The eight bytes past the record also hold 'x', so a read that overruns the last field would
  // give a string longer than its field.
  uint8_t block[kSetupRecordSize + 8];
  std::memset(block, 'x', sizeof block);  // no terminator anywhere
  const ConduitSetup s = ReadSetupRecord(block);
  EXPECT_EQ(s.server.size(), kSetupServerSize);
  EXPECT_EQ(s.userId.size(), kSetupUserIdSize);
  EXPECT_EQ(s.password.size(), kSetupPasswordSize);

  ConduitSetup in;
  in.server = "10.0.0.2";
  in.port = "5100";
  in.userId = std::string(40, 'u');  // cut to its field less the terminator
  in.password = "secret";
  // The block is still full of 'x', so the fields read back short only if the write puts in its
  // own terminators.
  WriteSetupRecord(in, block);
  const ConduitSetup out = ReadSetupRecord(block);
  EXPECT_EQ(out.server, "10.0.0.2");
  EXPECT_EQ(out.port, "5100");
  EXPECT_EQ(out.userId, std::string(kSetupUserIdSize - 1, 'u'));
  EXPECT_EQ(out.password, "secret");
  EXPECT_EQ(block[kSetupRecordSize - 1], 0);
}

TEST(ConduitSetup, SettingsThatWouldChangeTheLoginScriptAreRefused) {
  struct Case {
    const char* what;
    void (*change)(ConduitSetup*);
  };
  // A quote would end a quoted value of the login script early and a return would start a new
  // command; a blank in the proxy address would add a setting to the transport text.
  const Case cases[] = {
      {"quote in the server", [](ConduitSetup* s) { s->server = "a\"\rUSERID \"root"; }},
      {"return in the user id", [](ConduitSetup* s) { s->userId = "hana\rPASSWORD"; }},
      {"quote in the password", [](ConduitSetup* s) { s->password = "p\"w"; }},
      {"port not a number", [](ConduitSetup* s) { s->port = "51 0"; }},
      {"port out of range", [](ConduitSetup* s) { s->proxyPort = "70000"; }},
      {"proxy address with a blank", [](ConduitSetup* s) { s->proxyAddress = "1.2.3.4 TCPREMPORT"; }},
      {"password too long", [](ConduitSetup* s) { s->password = "1234567890123"; }},
      {"server longer than its field", [](ConduitSetup* s) { s->server = std::string(80, 's'); }},
      {"proxy address longer than its field", [](ConduitSetup* s) { s->proxyAddress = std::string(80, '1'); }},
  };
  for (const Case& c : cases) {
    // Fresh settings for each case, so that one change cannot cause the refusal expected of the
    // next.
    ConduitSetup s;
    s.server = "desk";
    s.userId = "hana";
    s.password = "pw";
    c.change(&s);
    std::string why;
    EXPECT_FALSE(CheckSetup(s, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(FieldValueList, NumbersAndBytesReplaceEachOther) {
  FieldValueList list;
  ASSERT_EQ(list.SetBytes(7, 0, "subject", 7), 1);
  ASSERT_EQ(list.SetLong(1001, 0, -5), 1);
  ASSERT_EQ(list.SetLong(9, 2, 42), 1);
  uint32_t n = 0;
  EXPECT_EQ(list.GetLong(1001, 0), -5);
  // Bytes and a missing value both read as 0, so a caller that must tell a stored 0 from no value
  // has to ask Has first.
  EXPECT_EQ(list.GetLong(7, 0), 0);  // holds bytes
  EXPECT_EQ(list.GetLong(9, 1), 0);  // missing
  EXPECT_EQ(list.Length(7, 0), 7u);

  ASSERT_EQ(list.SetLong(7, 0, 3), 1);  // the bytes are freed
  EXPECT_EQ(list.GetBytes(7, 0, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(list.Length(7, 0), 0u);
  ASSERT_EQ(list.SetBytes(1001, 0, "abc", 3), 1);
  EXPECT_EQ(list.GetLong(1001, 0), 0);
  const uint8_t* bytes = list.GetBytes(1001, 0, &n);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), n), "abc");

  uint8_t copy[8] = {};
  // The count goes in as the room in the buffer and comes back as the bytes copied: 2 of the 3
  // with room for 2, then all 3 with room for 8.
  n = 2;
  EXPECT_NE(list.CopyBytes(1001, 0, copy, &n), nullptr);
  EXPECT_EQ(n, 2u);
  n = sizeof copy;
  EXPECT_NE(list.CopyBytes(1001, 0, copy, &n), nullptr);
  EXPECT_EQ(n, 3u);

  // The size given to CopyCString includes the terminator: 1 leaves room for the zero byte alone,
  // 3 gives "ab" and returns 2. The 'z' filling shows which bytes stay untouched.
  char text[4] = {'z', 'z', 'z', 'z'};
  EXPECT_EQ(list.CopyCString(1001, 0, text, 1), 0u);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(text[1], 'z');
  EXPECT_EQ(list.CopyCString(1001, 0, text, 3), 2u);
  EXPECT_STREQ(text, "ab");
  // The buffer holds "ab" here, so a missing value must write the terminator itself to leave an
  // empty string.
  EXPECT_EQ(list.CopyCString(9, 9, text, 4), 0u);
  EXPECT_STREQ(text, "");

  list.Clear();
  EXPECT_FALSE(list.Has(1001, 0));
}

}  // namespace
