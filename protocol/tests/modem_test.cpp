// Modem result codes, connect speeds, the dial and option command expansion and the
// connection script reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_modem.h"
#include "protocol/qvp_script.h"

namespace {

std::vector<unsigned char> PStr(const std::string& s) {
  std::vector<unsigned char> p(s.size() + 1);
  p[0] = static_cast<unsigned char>(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

int32_t Code(const std::string& line) { return ModemResultCode(line.data(), line.size()); }

TEST(ModemResults, WordsAndNumbers) {
  struct Case {
    const char* line;
    int32_t code;
  } cases[] = {
      {"OK", 0},
      {"ok", 0},
      {"RING", 2},
      {"RINGING", kModemIgnored},  // listed before RING
      {"VOICE", kModemIgnored},
      {"NO CARRIER", 3},
      {"NO DIALTONE", 6},  // before the bare "NO"
      {"NO ANSWER", 8},
      {"NO SUCH THING", 3},
      {"BUSY", 7},
      {"ERROR", 4},
      {"PROTOCOL: LAPM", 77},
      {"CONNECT", 1},
      {"CONNECT 28800", 16},
      {"CONNECT 14400/ARQ", 25},
      {"CONNECT 1200", 5},
      {"CONNECT 31200", 16},
      {"CONNECT 9600123456", 16},  // at most six digits are read: 960012
      {"CARRIER 2400", 47},
      {"CARRIER 57600", 55},
      {"CARRIER 115200", 54},
      {"CARRIER", 47},
      {"12", 12},
      {"0", 0},
      {"HELLO", kModemUnknown},
      {"", kModemUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.line), c.code) << '"' << c.line << '"';
}

TEST(ModemResults, SpeedIndexes) {
  // Connect codes: CONNECT 28800 gives 38400 (index 6), CONNECT alone 300 (index 0).
  EXPECT_EQ(ConnectSpeedIndex(Code("CONNECT 28800")), 6);
  EXPECT_EQ(ConnectSpeedIndex(Code("CONNECT")), 0);
  EXPECT_EQ(ConnectSpeedIndex(Code("CONNECT 14400")), 7);
  EXPECT_EQ(ConnectSpeedIndex(Code("CONNECT 57600")), 8);
  for (int code : {18, 21, 13}) EXPECT_GE(ConnectSpeedIndex(code), 0) << code;
  for (int code : {0, 2, 3, 4, 19, 20, 40}) EXPECT_EQ(ConnectSpeedIndex(code), -1) << code;
  EXPECT_EQ(CarrierSpeedIndex(Code("CARRIER 2400")), 2);
  EXPECT_EQ(CarrierSpeedIndex(Code("CARRIER 57600")), 8);
  EXPECT_EQ(CarrierSpeedIndex(Code("CARRIER")), 2);
  for (int code : {41, 49, 56, 16}) EXPECT_EQ(CarrierSpeedIndex(code), -1) << code;
  EXPECT_STREQ(ModemBaudList(6), "38400");
  EXPECT_STREQ(ModemBaudList(7), "14400");
  EXPECT_STREQ(ModemBaudList(9), "");
  EXPECT_STREQ(ModemBaudList(-1), "");
}

TEST(ModemCommands, ExpandedWithoutPrintf) {
  struct Case {
    const char* format;
    const char* argument;
    const char* result;
  } cases[] = {
      {"ATD%s\r", "T5551234", "ATDT5551234\r"},
      {"AT%s", "", "AT"},
      {"AT&C1%%D%s", "T1", "AT&C1%DT1"},
      {"AT%s%s\r", "X", "ATX%s\r"},       // only the first %s takes the argument
      {"AT%n%x%d\r", "X", "AT%n%x%d\r"},  // other sequences stay as written
      {"AT%", "X", "AT%"},
      {"ATZ\r", "ignored", "ATZ\r"},
  };
  for (const auto& c : cases) {
    auto format = PStr(c.format);
    auto argument = PStr(c.argument);
    unsigned char out[152];
    ExpandModemCommand(format.data(), argument.data(), out, 151);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), c.result) << c.format;
  }
  // A result longer than the buffer is cut.
  auto format = PStr("ATD%s");
  auto argument = PStr(std::string(200, '9'));
  unsigned char out[152];
  ExpandModemCommand(format.data(), argument.data(), out, 151);
  EXPECT_EQ(out[0], 151);
  EXPECT_EQ(out[151], '9');
}

// Reads every line of a script: the command word, its code and its arguments.
struct Line {
  std::string word;
  int32_t code;
  std::vector<std::string> arguments;
  std::string rest;
};
std::vector<Line> ReadAll(const char* text) {
  CScriptReader reader;
  reader.Prepare(text, kScriptUnknownCommand);
  reader.AddCommand("SEND", kScriptSend);
  reader.AddCommand("waitfor", kScriptWaitFor);
  std::vector<Line> lines;
  for (int guard = 0; guard < 100; ++guard) {
    int32_t code = 0;
    char word[kScriptWordMax + 1];
    auto kind = reader.ReadCommand(&code, word);
    if (kind == CScriptReader::LineKind::kEnd) break;
    if (kind == CScriptReader::LineKind::kEmpty) continue;
    Line line{word, code, {}, std::string(reader.Arguments())};
    char token[kScriptTokenMax + 1];
    while (reader.NextArgument(token)) line.arguments.push_back(token);
    reader.EndLine();
    lines.push_back(line);
  }
  return lines;
}

TEST(ScriptReader, LinesTokensQuotesAndComments) {
  auto lines = ReadAll(
      "/ a comment line\r\n"
      "\r\n"
      "waitfor -t600 login: Username\r\n"
      "Send 'two words'\r"
      "SEND \"a 'quote'\" / the rest is a comment\r\n"
      "bogus line here\r\n"
      "SEND name\\r\nWAITFOR x");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].code, kScriptWaitFor);
  EXPECT_EQ(lines[0].arguments, (std::vector<std::string>{"-t600", "login:", "Username"}));
  EXPECT_EQ(lines[0].rest, " -t600 login: Username\r\n");
  EXPECT_EQ(lines[1].code, kScriptSend);
  EXPECT_EQ(lines[1].arguments, (std::vector<std::string>{"two words"}));
  EXPECT_EQ(lines[2].arguments, (std::vector<std::string>{"a 'quote'"}));
  // An unknown word is the command of code 5 and its arguments start at the line's start.
  EXPECT_EQ(lines[3].code, kScriptUnknownCommand);
  EXPECT_EQ(lines[3].word, "bogus");
  EXPECT_EQ(lines[3].arguments, (std::vector<std::string>{"bogus", "line", "here"}));
  // An LF that does not follow a CR is white space: the last two commands share a line,
  // and a text without a final CR still ends.
  EXPECT_EQ(lines[4].code, kScriptSend);
  EXPECT_EQ(lines[4].arguments, (std::vector<std::string>{"name\\r", "WAITFOR", "x"}));
}

TEST(ScriptReader, UnterminatedQuoteAndLongTokensStayInside) {
  auto lines = ReadAll("SEND \"runs to the end\r\nWAITFOR x");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].arguments, (std::vector<std::string>{"runs to the end\r\nWAITFOR x"}));

  std::string longWord = "SEND " + std::string(400, 'z') + "\r" + std::string(30, 'Q') + "\r";
  lines = ReadAll(longWord.c_str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].arguments[0].size(), kScriptTokenMax);
  EXPECT_EQ(lines[1].word.size(), kScriptWordMax);

  CScriptReader reader;
  reader.Prepare("", kScriptUnknownCommand);
  for (int i = 0; i < kScriptMaxCommands; ++i) EXPECT_TRUE(reader.AddCommand("X", i));
  EXPECT_FALSE(reader.AddCommand("ONE-TOO-MANY", 99));
}

}  // namespace
