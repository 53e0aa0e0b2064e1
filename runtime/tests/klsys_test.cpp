/*
 * Covers the system helpers: ticks, time zone, text, block moves, arithmetic, cursors, debugger
 * output, pointer tables, console hooks and the system description. Tests put the simulated
 * platform into a known state, call a helper and compare the result with fixed values. Clock,
 * zone, reported version, processor count and hooks live outside the test bodies, so a test that
 * changes one puts it back through a scoped object, a closing call or the SysInfo destructor.
 * CKLSysInfo reads the reported values when it is built, so they must be set first.
 */
#include "runtime/klsys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sysinfo.h"
#include "platform/timezone.h"
#include "platform/win32/user_input.h"
#include "runtime/klmemory.h"
#include "runtime/klstring.h"
#include "testing/console_capture.h"
#include "testing/debug_capture.h"
#include "testing/manual_clock.h"

namespace {

TEST(SysUtil, TickCountIsMillisecondsOver16AndWraps) {
  vell::testing::ScopedManualClock clock;
  clock->SetMillis(0);
  EXPECT_EQ(KLTickCount(), 0u);
  clock->Advance(15);
  EXPECT_EQ(KLTickCount(), 0u);
  clock->Advance(1);
  EXPECT_EQ(KLTickCount(), 1u);
  // The tick wraps with the 32-bit millisecond count, however long the machine has run.
  for (uint64_t wraps : {0ull, 1ull, 7ull}) {
    // Starts 16 ms before the last 32-bit value: 0xFFFFFFEF / 16 is 0x0FFFFFFE. One more
    // millisecond reaches 0xFFFFFFF0 and the last tick value, which then holds for 16 ms until the
    // count wraps. The upper part, wraps << 32, must have no effect.
    clock->SetMillis((wraps << 32) + 0xFFFFFFFFull - 16);
    EXPECT_EQ(KLTickCount(), 0x0FFFFFFEu) << wraps;
    clock->Advance(1);
    EXPECT_EQ(KLTickCount(), 0x0FFFFFFFu) << wraps;
    clock->Advance(15);
    EXPECT_EQ(KLTickCount(), 0x0FFFFFFFu) << wraps;
    clock->Advance(1);  // the millisecond count wraps to 0
    EXPECT_EQ(KLTickCount(), 0u) << wraps;
    clock.AdvanceTicks(3);
    EXPECT_EQ(KLTickCount(), 3u) << wraps;
  }
}

TEST(SysUtil, GMTDeltaCountsDaylightWhenTheZoneHasIt) {
  struct Case {
    vell::platform::TimeZoneConfig zone;
    // Seconds east of Greenwich, with the daylight hour added whenever the zone has one, whatever
    // the date. Eastern time gives -18000 + 3600 = -14400.
    int32_t delta;
  } cases[] = {{vell::platform::UtcZone(), 0},
               {vell::platform::UsEasternZone(), -5 * 3600 + 3600},
               {vell::platform::CentralEuropeZone(), 3600 + 3600}};
  for (const auto& c : cases) {
    vell::platform::SetTimeZone(c.zone);
    EXPECT_EQ(KLGetGMTDelta(), c.delta) << c.zone.standard_name;
  }
  // The zone stays set after the loop, so the host's own is put back for later tests.
  vell::platform::UseHostTimeZone();
}

TEST(SysUtil, PStrCompare) {
  struct Case {
    const char* a;
    const char* b;
    // The sign alone is reported, as -1, 0 or 1, and case is ignored. When one text begins the
    // other, the shorter comes first.
    int result;
  } cases[] = {{"Mail", "mAIL", 0}, {"abc", "abcd", -1}, {"abcd", "abc", 1}, {"B", "A", 1},
               {"A", "b", -1},      {"", "", 0},          {"", "x", -1}};
  for (const auto& c : cases) {
    KLStr255 a, b;
    KLPStrSet(a, c.a);
    KLPStrSet(b, c.b);
    EXPECT_EQ(KLPStrCompare(a, b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(KLCompareStrings(a, b), c.result);
  }
}

TEST(SysUtil, StringToNumLeavesTheTextAlone) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"  -42abc", -42}, {"+7", 7}, {"abc", 0}, {"", 0}, {"\t12 3", 12}, {"2147483647", 2147483647}};
  for (const auto& c : cases) {
    KLStr255 s;
    KLPStrSet(s, c.text);
    // Starts at 99 to show that a text without a number still stores 0. Leading blanks and tabs
    // are skipped, and reading stops at the first character that is not a digit, so "12 3" gives
    // 12.
    int32_t n = 99;
    KLStringToNum(s, &n);
    EXPECT_EQ(n, c.value) << c.text;
    EXPECT_EQ(KLPStrToString(s), c.text);
  }
}

TEST(SysUtil, CTextHelpers) {
  const char* text = "Hello World";
  EXPECT_EQ(KLStrIStr(text, ""), text);
  EXPECT_EQ(KLStrIStr(text, "WORLD"), text + 6);
  EXPECT_EQ(KLStrIStr(text, "worlds"), nullptr);
  EXPECT_EQ(KLStrIStr("", "a"), nullptr);

  char buf[16] = "abc";
  // The maximum is the length of the whole result. "abc" already has three characters, so nothing
  // is added; a maximum of 5 leaves room for two.
  KLStrNCat(buf, "defgh", 3);
  EXPECT_STREQ(buf, "abc");
  KLStrNCat(buf, "defgh", 5);
  EXPECT_STREQ(buf, "abcde");
  // The buffer held "abcde", so reading "1234" shows that a cut copy is still terminated.
  KLStrNCopy(buf, "123456", 4);
  EXPECT_STREQ(buf, "1234");
  KLStrNCopy(buf, "12", 4);
  EXPECT_STREQ(buf, "12");
}

TEST(SysUtil, BlockMovesHandleOverlap) {
  char up[] = "abcdef";
  // The source comes first and the destination second. Copying upwards byte by byte from the front
  // would read bytes already overwritten and give "ababab".
  KLBlockMove(up, up + 2, 4);
  EXPECT_STREQ(up, "ababcd");
  char down[] = "abcdef";
  // The opposite overlap, where copying from the back would spoil the source and give "efefef".
  KLBlockMove(down + 2, down, 4);
  EXPECT_STREQ(down, "cdefef");
  char up2[] = "abcdef";
  KLBlockMoveBytes(up2, up2 + 2, 4);
  EXPECT_STREQ(up2, "ababcd");
  char down2[] = "abcdef";
  KLBlockMoveBytes(down2 + 2, down2, 4);
  EXPECT_STREQ(down2, "cdefef");
}

TEST(SysUtil, Arithmetic) {
  // Rounds to the nearest whole number, with halves away from zero: 30 / 4 = 7.5 gives 8 and -7.5
  // gives -8.
  EXPECT_EQ(KLMulDiv(10, 3, 4), 8);
  EXPECT_EQ(KLMulDiv(-10, 3, 4), -8);
  // The product is 2^33, too large for 32 bits, so the intermediate value has to be wider. A zero
  // divisor returns -1.
  EXPECT_EQ(KLMulDiv(1 << 30, 8, 16), 1 << 29);
  EXPECT_EQ(KLMulDiv(5, 5, 0), -1);
  // The low halves add up to 1 with a carry, and the carry makes the high half 1 + 3 + 1 = 5.
  KLWide sum = KLAdd64({0xFFFFFFFFu, 1}, {2, 3});
  EXPECT_EQ(sum.low, 1u);
  EXPECT_EQ(sum.high, 5u);
}

TEST(SysUtil, CursorsByNumber) {
  struct Case {
    int number;
    WORD resource;
  } cases[] = {{1, 32513}, {2, 32515}, {3, 32515}, {4, 32514}, {137, 32512}, {9999, 32641}};
  // Gives the loop a known cursor to start from.
  HCURSOR previous = KLSetCursor(137);
  for (const auto& c : cases) {
    HCURSOR before = GetCursor();
    EXPECT_EQ(KLSetCursor(c.number), before);
    EXPECT_EQ(vell::platform::CursorResourceId(GetCursor()), c.resource) << c.number;
    // The requested number is remembered apart from the cursor itself: 2 and 3 share a resource,
    // and an unlisted number such as 9999 is reported back unchanged.
    EXPECT_EQ(KLCurrentCursorNumber(), c.number);
  }
  (void)previous;
}

TEST(SysUtil, KeysAreUpAndBeepsAreCounted) {
  EXPECT_EQ(KLKeyDown(VK_CONTROL), 0);
  EXPECT_EQ(KLCancelKeyDown(), 0);
  EXPECT_EQ(KLFlushTimerMessage(), 0);
  vell::platform::ResetBeeps();
  KLSysBeep();
  EXPECT_EQ(vell::platform::BeepCount(), 1);
}

TEST(SysUtil, DebugStrGoesToTheDebuggerOutputCut) {
  vell::testing::DebugOutputCapture debug;
  KLStr255 name;
  KLPStrSet(name, "Modem");
  // %#s takes a length-prefixed string, while plain %s takes a zero-terminated one. The finished
  // text is cut to 255 characters.
  KLDebugStr("New %#s %d", name, 5);
  EXPECT_EQ(debug.Text(), "New Modem 5");
  debug.Clear();
  KLDebugStr("%s", std::string(400, 'd').c_str());
  EXPECT_EQ(debug.Text(), std::string(255, 'd'));
}

TEST(SysUtil, PtrTableFreesItsBlocks) {
  KLPtrTable table;
  KLInitPtrTable(&table);
  EXPECT_EQ(table.count, 0);
  // The table takes over the blocks, so they must come from KLNewPtr or KLNewPtrClear. An entry
  // without a block is allowed and is passed over on clearing.
  table.entries[0] = {1, KLNewPtrClear(16)};
  table.entries[1] = {2, nullptr};
  table.entries[2] = {3, KLNewPtr(4)};
  table.count = 3;
  EXPECT_EQ(static_cast<unsigned char*>(table.entries[0].block)[15], 0);
  KLClearPtrTable(&table);
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(table.entries[0].block, nullptr);
  EXPECT_EQ(table.entries[2].block, nullptr);
  KLDestroyPtrTable(&table);
}

// The hook is a plain function pointer and cannot carry state, so it counts in a global. Adding
// the command number also shows that the right command arrived.
int gHookCommands = 0;
int CountingCommandHook(int command, HWND, const unsigned char*) {
  gHookCommands += command;
  return 1;
}

TEST(SysUtil, ConsoleHooks) {
  gHookCommands = 0;
  // With no hooks set, the command hook answers 0 for not handled, and the other two can be called
  // without effect.
  EXPECT_EQ(KLConsoleCommandHook(5, nullptr, nullptr), 0);
  KLConsoleActivateHook();
  KLConsoleWakeHook();
  KLSetConsoleHooks(&CountingCommandHook, nullptr, nullptr);
  EXPECT_EQ(KLConsoleCommandHook(5, nullptr, nullptr), 1);
  EXPECT_EQ(gHookCommands, 5);
  KLSetConsoleHooks(nullptr, nullptr, nullptr);
  EXPECT_EQ(KLConsoleCommandHook(5, nullptr, nullptr), 0);
}

// Googletest destroys the fixture after each test, even a failed one, so the reported version and
// processor count never leak into the next test.
class SysInfo : public ::testing::Test {
 protected:
  ~SysInfo() override {
    vell::platform::ResetReportedVersion();
    vell::platform::SetReportedProcessors(0);
  }
  static vell::platform::ReportedVersion Version(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build,
                                                 const char* csd) {
    vell::platform::ReportedVersion v;
    v.platform_id = platform;
    v.major = major;
    v.minor = minor;
    v.build = build;
    v.csd = csd;
    return v;
  }
};

TEST_F(SysInfo, KindsVersionsAndTexts) {
  struct Case {
    vell::platform::ReportedVersion version;
    uint32_t processors;
    uint32_t kind;
    // Major times 1000 plus the minor, which is cut to its first three digits: 4.10 gives 4010 and
    // 4.12345 gives 4123. An unrecognized platform gives 0.
    uint32_t number;
    uint32_t flags;
    std::string system;
    std::string processor;
  } cases[] = {
      {Version(2, 4, 0, 1381, "Service Pack 6"), 1, 5, 4000, 0x30, "Windows NT 4.0 (Build 1381) Service Pack 6",
       "1 processor installed"},
      {Version(2, 5, 0, 2195, ""), 2, 5, 5000, 0x30, "Windows 2000 Version 5.0 (Build 2195) ",
       "2 processors installed"},
      {Version(1, 4, 0, 0x04000395, " B"), 1, 4, 4000, 0x10, "Windows 95 (Version 4.00, Build 917)  B", ""},
      {Version(1, 4, 10, 0x040A07CE, " A "), 1, 4, 4010, 0x10, "Windows 98 (Version 4.10, Build 1998)  A ", ""},
      {Version(0, 3, 11, 0, ""), 1, 3, 3011, 0x10, "Windows 3.11 (with Win32s)", ""},
      {Version(2, 4, 12345, 0, ""), 1, 5, 4123, 0x30, "Windows NT 4.12345 (Build 0) ", "1 processor installed"},
      {Version(3, 6, 0, 0, ""), 1, 7, 0, 0, "unrecognized operating system", ""},
  };
  for (const auto& c : cases) {
    vell::platform::SetReportedVersion(c.version);
    vell::platform::SetReportedProcessors(c.processors);
    CKLSysInfo info;
    EXPECT_EQ(info.GetFormat(), 1u);
    EXPECT_EQ(info.GetKind(), c.kind) << c.system;
    EXPECT_EQ(info.GetVersion(), c.number) << c.system;
    EXPECT_EQ(info.TestFlags(0xFF), c.flags) << c.system;
    EXPECT_EQ(info.GetProcessors(), c.processors);
    char system[128];
    char processor[32];
    info.Describe(system, sizeof system, processor, sizeof processor);
    EXPECT_EQ(std::string(system), c.system);
    EXPECT_EQ(std::string(processor), c.processor);
  }
}

TEST_F(SysInfo, UnreadableVersion) {
  vell::platform::ReportedVersion v;
  v.readable = false;
  vell::platform::SetReportedVersion(v);
  CKLSysInfo info;
  EXPECT_EQ(info.GetKind(), kKLSysUnknown);
  EXPECT_EQ(info.GetVersion(), 0u);
  EXPECT_EQ(info.TestFlags(0xFFFFFFFF), 0u);
  char system[128];
  // Filled beforehand to show that the processor text is emptied when there is nothing to report.
  char processor[32] = "junk";
  info.Describe(system, sizeof system, processor, sizeof processor);
  EXPECT_STREQ(system, "unknown operating system");
  EXPECT_STREQ(processor, "");
}

TEST_F(SysInfo, TextsAreCutToTheirBuffers) {
  vell::platform::SetReportedVersion(Version(2, 4, 0, 1381, std::string(200, 'S').c_str()));
  CKLSysInfo info;
  char system[40];
  char processor[8];
  info.Describe(system, sizeof system, processor, sizeof processor);
  // Each text stops one byte short of its buffer, leaving the last for the terminating zero.
  EXPECT_EQ(std::strlen(system), 39u);
  EXPECT_EQ(std::strlen(processor), 7u);
}

TEST_F(SysInfo, LogSystemLine) {
  vell::platform::SetReportedProcessors(2);
  vell::testing::ConsoleCapture console;
  // KLSysInfo() hands out a stored description, which must be rebuilt to pick up the new processor
  // count. The object built directly further down reads the new version by itself.
  KLRebuildSysInfo();
  KLSysInfo().LogSystem();
  EXPECT_EQ(console.Text(), "Running Windows NT 4.0 (Build 1381) Service Pack 6 [2 processors installed]\n");

  console.Clear();
  vell::platform::SetReportedVersion(Version(0, 3, 1, 0, ""));
  CKLSysInfo win32s;
  win32s.LogSystem();
  EXPECT_EQ(console.Text(), "Running Windows 3.1 (with Win32s)\n");
}

TEST_F(SysInfo, MemoryFromTheMachine) {
  // The figures differ between machines, so beyond being nonzero they are checked against each
  // other.
  KLMemoryStatus m;
  EXPECT_EQ(KLSysInfo().GetMemoryStatus(&m), &m);
  EXPECT_GT(m.total_physical, 0u);
  EXPECT_LE(m.available, m.total_physical);
  EXPECT_EQ(m.total, m.total_page_file);
  EXPECT_GE(m.total_page_file, m.total_physical);
  EXPECT_LE(KLFreeMem(), m.total_physical);
  EXPECT_GE(KLSysInfo().GetProcessors(), 1u);
}

}  // namespace
