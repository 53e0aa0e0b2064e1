// The CLUI terminal's keys and screen sequences, over a terminal that plays back typed bytes.
#include "server/host/clui.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "server/kernel/tests/script_terminal.h"
#include "testing/state_reset.h"

namespace {

const vell::testing::CaseStateReset kReset([] { SetCLUITerminal(nullptr); });

using Script = vell::testing::ScriptTerminal;

TEST(CLUITest, KeysAreDecodedFromTheTerminalsSequences) {
  struct Case {
    const char* what;
    std::string typed;
    int type;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"cursor keys", "\x1B[A\x1B[B\x1BOC\x1B[D", 0, {kCLUIKeyUp, kCLUIKeyDown, kCLUIKeyRight, kCLUIKeyLeft}},
      {"function keys", "\x1BOP\x1BOQ\x1BOR\x1B[Z", 0, {27, 1, 6, 7}},
      {"a lone escape", "\x1B", 0, {27}},
      // An escape that starts no sequence keeps the key it came with, marked: the line editor
      // refuses a line holding one rather than run what is left.
      {"escape before another key", "\x1Bx" "a", 0, {kCLUIKeyEscaped + 'x', 'a'}},
      {"CR LF on a terminal of type 1", "\r\nab", 1, {13, 'b'}},  // the key after LF is dropped too
      {"CR LF on type 0", "\r\n", 0, {13, 10}},
      {"Delete on type 23", "\x7F", 23, {8}},
      {"Delete elsewhere", "\x7F", 0, {127}},
      {"nothing left", "", 0, {0}},
  };
  for (const Case& c : cases) {
    Script t(c.typed, c.type);
    SetCLUITerminal(&t);
    std::vector<int> got;
    for (size_t i = 0; i < c.keys.size(); ++i) got.push_back(CLUIGetKey());
    EXPECT_EQ(got, c.keys) << c.what;
    EXPECT_EQ(t.left(), 0u) << c.what;
  }
  SetCLUITerminal(nullptr);
  EXPECT_EQ(CLUIGetKey(), 0) << "without a terminal no key comes";
  EXPECT_EQ(CLUIWaitKey(5), 0);
}

TEST(CLUITest, ScreenControlWritesECMA48AndKeepsTheCounters) {
  Script t("");
  SetCLUITerminal(&t);
  EXPECT_EQ(CLUIPrintf("%s", "hello"), 5);
  EXPECT_EQ(t.column, 5);
  CLUIBack(0);
  CLUIBack(1);
  CLUIBack(12);
  EXPECT_EQ(t.column, 0) << "not below 0";
  CLUIFlush();
  CLUIGotoXY(7, 3);
  t.line = 4;
  CLUIClearScreen();
  EXPECT_EQ(t.written, "hello\x1B[D\x1B[12D\x1B[K\x1B[3;7H\x1B[H\x1B[2J");
  EXPECT_EQ(t.line, 0);

  t.written.clear();
  EXPECT_EQ(CLUIPrintf("%s", std::string(400, 'x').c_str()), 299) << "at most 299 characters";
  EXPECT_EQ(t.written.size(), 299u);
}

}  // namespace
