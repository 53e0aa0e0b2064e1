// Settings texts read through the stack's key tables: entry forms, comments, quotes,
// long tokens, unknown keys and the two-text reading of GetLinkParam.
#include "protocol/qvp_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/klstring.h"

namespace {

std::string P(const unsigned char* s) { return KLPStrToString(s); }

// Fields start at their defaults, so a key that was not read shows up as the default value. The
// check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
DataLinkSettings ReadDataLink(const char* first, const char* second = nullptr) {
  DataLinkSettings s;
  EXPECT_EQ(GetLinkParam(first, second, kDataLinkKeys, &s), 0);
  return s;
}

TEST(SettingsText, EntryForms) {
  struct Case {
    const char* text;
    int16_t window;
  };
  // The default window is 8, so a case expecting 8 is one whose key was not recognised. 70000 -
  // 65536 gives the 4464 below.
  const Case cases[] = {
      {"QVPWINSZ = 5", 5},
      {"QVPWINSZ 5", 5},
      {"QVPWINSZ \"5\"", 5},
      {"QVPWINSZ '5'", 5},
      {"QVPWINSZ=5", 8},         // one token: no key
      {"qvpwinsz 5", 8},         // keys are exact
      {"QVPWINSZ = -3x", -3},    // the first other character ends the number
      {"QVPWINSZ = x", 0},       // no digits
      {"QVPWINSZ 70000", 4464},  // a short keeps 16 bits
      {"QVPWINSZ 2\rQVPWINSZ 16\r", 16},  // later entries win
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadDataLink(c.text).window, c.window);
  }
}

TEST(SettingsText, CommentsQuotesAndUnknownKeys) {
  // A slash opens a comment that runs to the next \r or \n. An unknown key is skipped along with
  // its value, and a quoted value counts as one token, so the QVPPKTSZ 1 inside it is never taken
  // for an entry.
  const char* text =
      "/ a comment QVPWINSZ 2\r"
      "UNKNOWN \"value with QVPPKTSZ 1 inside\" QVPPKTSZ 256 "
      "NOSUCH = 7 QVP2 0 / QVPLKPSZ 9 commented out\n"
      "QVPENCRYPT 0";
  const DataLinkSettings s = ReadDataLink(text);
  // The window stays at its default because its entry is commented out. The later keys are read,
  // so the \r did end that comment.
  EXPECT_EQ(s.window, 8);
  EXPECT_EQ(s.packet_size, 256);
  EXPECT_EQ(s.protocol2, 0);
  EXPECT_EQ(s.scramble, 0);
  EXPECT_EQ(s.link_packet_size, 0);
}

TEST(SettingsText, TextValues) {
  ClientSettingsRecord r;
  const std::string long_token(300, 'z');
  // The quote is left open on purpose. The token would have 13 + 300 = 313 characters, is cut to
  // 255, and then to the 127 that the server field holds.
  const std::string text = "PASSWORD \"a long secret value\" SERVER \"unterminated " + long_token;
  EXPECT_EQ(GetLinkParam(text.c_str(), nullptr, kClientSettingsKeys, &r), 0);
  EXPECT_EQ(P(r.password), "a long secre");  // cut to 12
  // An unterminated quote runs to the end of the text; tokens are cut to 255, fields to
  // their maximum.
  EXPECT_EQ(P(r.server), ("unterminated " + long_token).substr(0, 127));

  // A token over 255 characters is cut, and the rest of it is not read as a key.
  ModemFileInfo m;
  // The first token after MNAME is 265 characters long, 260 n's and a MBAUD stuck to them. If its
  // tail were read as a key, it would take the second MBAUD as its value and 2400 would be lost.
  const std::string mtext = "MNAME " + std::string(260, 'n') + "MBAUD MBAUD 2400";
  EXPECT_EQ(GetLinkParam(mtext.c_str(), nullptr, kModemFileInfoKeys, &m), 0);
  EXPECT_EQ(P(m.mname), std::string(255, 'n'));
  EXPECT_EQ(m.mbaud, 2400);
}

TEST(SettingsText, ClientSettingsDocument) {
  // An empty pair of quotes is a value in its own right. If it were skipped, URLPATH would take
  // the next word, SERVER, as its value and the server name would not arrive.
  const char* doc =
      "GUEST = 0\rAUTOLOGIN = 1\rRETRYDELAY = 30\rRETRIES = 3\rUSERID = \"Jane Doe\"\r"
      "PASSWORD = \"pw\"\rURLPATH = \"\"\rSERVER = \"mail.example\"\rZONE = \"\"\r"
      "PHONE = \"555 0100\"\rCONNVIA = \"TCP-IP\"\rGUIDEBUG = 2\r";
  ClientSettingsRecord r;
  EXPECT_EQ(GetLinkParam(doc, nullptr, kClientSettingsKeys, &r), 0);
  EXPECT_EQ(r.autologin, 1);
  EXPECT_EQ(r.retrydelay, 30);
  EXPECT_EQ(r.retries, 3);
  EXPECT_EQ(P(r.userid), "Jane Doe");
  EXPECT_EQ(P(r.password), "pw");  // GUIDEBUG has a field of its own
  EXPECT_EQ(r.guidebug, 2);
  EXPECT_EQ(P(r.server), "mail.example");
  EXPECT_EQ(P(r.phone), "555 0100");
  EXPECT_EQ(P(r.connvia), "TCP-IP");
  EXPECT_EQ(P(r.zone), "");
}

// A conduit's and the server's transport configuration strings, read by each layer with
// its own table; the second text of GetLinkParam wins, and a null text is skipped.
TEST(SettingsText, TransportConfigurationThroughEachTable) {
  // Settings for several layers share one text. Each table picks out its own keys and passes over
  // the others, so the same text can be handed to every layer in turn.
  const char* conduit =
      "PROXYPORT = 1080 PROXYADDR = 10.0.0.1 CONNTYPE = 8 QVPENCRYPT = 1 DLSEND = 0 DLERRS = 1 DLRCV = 0 "
      "MDMDBG = 0 SLDBG = 2 TCPRXBUF = 10000 TCPREMPORT = 5100";
  const char* server = "SESSION 1 QVPWINSZ 16 QVPPKTSZ 600 QVP2 0 QVPENCRYPT 0";

  TcpDeviceSettings tcp;
  EXPECT_EQ(GetLinkParam(conduit, nullptr, kTcpDeviceKeys, &tcp), 0);
  EXPECT_EQ(tcp.proxyport, 1080);
  EXPECT_EQ(P(tcp.proxyaddr), "10.0.0.1");
  EXPECT_EQ(tcp.rxbuf, 10000);
  EXPECT_EQ(tcp.remport, 5100);
  EXPECT_EQ(tcp.socket, -1);  // defaults stay
  EXPECT_EQ(tcp.txwin, 8);
  EXPECT_EQ(P(tcp.server), "");

  DataLinkTraceSettings trace;
  EXPECT_EQ(GetLinkParam(conduit, nullptr, kDataLinkTraceKeys, &trace), 0);
  EXPECT_EQ(trace.errs, 1);
  EXPECT_EQ(trace.send + trace.rcv, 0);

  ConnectorDebugSettings debug;
  EXPECT_EQ(GetLinkParam(conduit, nullptr, kConnectorDebugKeys, &debug), 0);
  EXPECT_EQ(debug.sldbg, 2);

  // QVPENCRYPT appears in both texts, as 1 in the conduit's and 0 in the server's. Reading them in
  // either order shows that position decides, while a key found in only one text is kept.
  const DataLinkSettings both = ReadDataLink(conduit, server);
  EXPECT_EQ(both.window, 16);
  EXPECT_EQ(both.packet_size, 600);  // taken as read: the data link applies its limits
  EXPECT_EQ(both.protocol2, 0);
  EXPECT_EQ(both.scramble, 0);  // the second text wins
  EXPECT_EQ(ReadDataLink(server, conduit).scramble, 1);
  // With both texts null the read still succeeds and leaves the defaults alone.
  EXPECT_EQ(ReadDataLink(nullptr, nullptr).window, 8);
}

TEST(SettingsText, ModemFileIntoTheScriptConnectorRecord) {
  ScriptConnectorSettings s;
  // The default is checked here because the modem text below must replace it with an empty string.
  EXPECT_EQ(P(s.stdser), "1");
  EXPECT_EQ(GetLinkParam("PHONE \"9,555 0100\" ORIG 0 MGTO 10", nullptr, kScriptConnectorKeys, &s), 0);
  const char* modem =
      "MNAME \"Test modem\" MDMINIT = \"AT&F\\r\" MDMDIAL = \"ATD%s\\r\" MDMOPT \"AT%s\\r\" "
      "MDMCD = \"&C1\" MSTO 200 MDELAY 5 STDSER \"\" ";
  // The second table is read into the same record, so what the first call stored (phone, orig,
  // mgto) must survive this one.
  EXPECT_EQ(KLParseKeyValueLine(modem, kModemCommandKeys, &s, 1, nullptr), 0);
  EXPECT_EQ(P(s.phone), "9,555 0100");
  EXPECT_EQ(s.orig, 0);
  EXPECT_EQ(s.mgto, 10);
  EXPECT_EQ(s.msto, 200);
  // Neither text names this value, so it shows the record's default.
  EXPECT_EQ(s.mlto, 3600);
  EXPECT_EQ(s.mdelay, 5);
  // In the modem text the line end is written as two characters, a backslash and an r. The reader
  // turns them into one carriage return and leaves %s as it is.
  EXPECT_EQ(P(s.commands[kMdmInit]), "AT&F\r");
  EXPECT_EQ(P(s.commands[kMdmDial]), "ATD%s\r");
  EXPECT_EQ(P(s.commands[kMdmOpt]), "AT%s\r");
  EXPECT_EQ(P(s.commands[kMdmCd]), "&C1");
  EXPECT_EQ(P(s.commands[kMdmAtt]), "");
  // An explicit empty value overwrites the default of 1, unlike a key that is absent.
  EXPECT_EQ(P(s.stdser), "");
}

TEST(SettingsText, SerialFramingLines) {
  SerialFramingSettings s;
  // The lines come from both texts and land by number, L1 in lines[0] up to L8 in lines[7]. A
  // number that is not given stays empty.
  EXPECT_EQ(GetLinkParam("CD 1 L1 \"CONNECT\" L3 BANNER", "L8 \"NO CARRIER HERE\"", kSerialFramingKeys, &s), 0);
  EXPECT_EQ(s.cd, 1);
  EXPECT_EQ(P(s.lines[0].text), "CONNECT");
  EXPECT_EQ(P(s.lines[1].text), "");
  EXPECT_EQ(P(s.lines[2].text), "BANNER");
  EXPECT_EQ(P(s.lines[7].text), "NO CARRIER ");  // 11 characters
  // Index 0 of these strings is the length byte, so position 1 is the first character: each line,
  // even an empty one, is ready to be matched from its start.
  for (const SerialLineMatch& line : s.lines) EXPECT_EQ(line.position, 1u);
}

TEST(SettingsText, NetBufs) {
  NetBufsSettings s;
  EXPECT_EQ(GetLinkParam("NETQ 4", nullptr, kNetBufsKeys, &s), 0);
  // Only NETQ is given, so netbufs and enet show their defaults.
  EXPECT_EQ(s.netbufs, 8);
  EXPECT_EQ(s.netq, 4);
  EXPECT_EQ(s.enet, 0);
}

TEST(GetConnDocString, ReadsOneKey) {
  struct Case {
    const char* key;
    const char* text;
    int32_t maximum;
    const char* value;
  };
  // A missing key, a null text and a key too long for the table all give an empty string. The
  // value is cut to the maximum, so abcdef with 3 becomes abc, and a maximum beyond what the
  // buffer can hold does no harm to a short value.
  const Case cases[] = {
      {"CONNVIA", "USERID x CONNVIA \"Dial up\" SERVER y", 127, "Dial up"},
      {"CONNVIA", "USERID x", 127, ""},
      {"CONNVIA", nullptr, 127, ""},
      {"CONNVIA", "CONNVIA abcdef", 3, "abc"},
      {"CONNVIA", "CONNVIA abcdef", 900, "abcdef"},
      {"VERYLONGKEY1", "VERYLONGKEY1 x", 10, ""},  // 12 characters: no table holds it
      {"", "x y", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    KLStr255 out;
    // A stale length is planted so that a call which left the buffer untouched would show up as 99
    // characters instead of an empty string.
    out[0] = 99;
    GetConnDocString(c.key, c.text, out, c.maximum);
    EXPECT_EQ(P(out), c.value);
  }
}

}  // namespace

namespace {

// Stores text with its length in front. It must fit the field and have at most 255 characters,
// since the length is kept in one byte.
void SetPStr(unsigned char* field, const std::string& text) {
  field[0] = static_cast<unsigned char>(text.size());
  std::memcpy(field + 1, text.data(), text.size());
}

TEST(ClientSettingsWriter, QuotesSoTheReaderGetsTheValueBack) {
  struct Case {
    std::string server;
    int32_t result;
  };
  // The reader accepts either kind of quote, so a value containing one kind can be wrapped in the
  // other. A value with both kinds, or with a line break, cannot be written and gives 1204.
  const Case cases[] = {
      {"mail.example.com", 0},    {"say \"hi\"", 0},        {"it's here", 0},
      {"both \" and '", 1204},    {"two\rlines", 1204},     {"two\nlines", 1204},
      {"", 0},
  };
  for (const Case& c : cases) {
    ClientSettingsRecord record;
    SetPStr(record.userid, "jane");
    SetPStr(record.password, "pw");
    SetPStr(record.server, c.server);
    record.retries = 3;
    std::string text;
    ASSERT_EQ(WriteClientSettings(record, &text).code(), c.result) << c.server;
    if (c.result != 0) {
      // A refused record must leave no partial text, although userid and password could have been
      // written.
      EXPECT_TRUE(text.empty());
      continue;
    }
    // A fresh record is read back, so the values compared below can only have come through the
    // text.
    ClientSettingsRecord back;
    ASSERT_EQ(GetLinkParam(text.c_str(), nullptr, kClientSettingsKeys, &back).code(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.server + 1), back.server[0]), c.server) << text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.userid + 1), back.userid[0]), "jane");
    EXPECT_EQ(back.retries, 3);
  }
}

}  // namespace
