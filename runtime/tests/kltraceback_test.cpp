/*
 * Checks how a call stack is turned into printed lines, with and without symbol names. Real calls
 * show that the caller is named, while frame chains built by hand in arrays give the walker exact
 * ends, loops and unreadable addresses to deal with. The scan for code-like words and the plain
 * description of addresses are tested apart from the walk. Results are mostly compared as text
 * captured from the console, so the spacing of the lines is part of what is checked.
 */
#include "runtime/kltraceback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "runtime/klexcept.h"
#include "runtime/klsym.h"
#include "testing/console_capture.h"
#include "testing/debug_capture.h"

using ::testing::HasSubstr;
using vell::testing::ConsoleCapture;
using vell::testing::DebugOutputCapture;

namespace {

// Eight digits are the minimum width; a larger address prints longer.
std::string Hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(v));
  return buf;
}

// Kept out of line so that it has a call of its own for the walk to name.
[[gnu::noinline]] void CallerOfTraceback() {
  KLTraceback();
  __asm__ volatile("");  // keep the call from being a tail call
}

[[gnu::noinline]] void CodeA() { __asm__ volatile(""); }
[[gnu::noinline]] void CodeB() { __asm__ volatile(""); }
// A few bytes past the function's start, as a return address would be, rather than at the entry
// itself.
uintptr_t A() { return reinterpret_cast<uintptr_t>(&CodeA) + 4; }
uintptr_t B() { return reinterpret_cast<uintptr_t>(&CodeB) + 4; }

TEST(KLTraceback, NamesTheCallingFunction) {
  ConsoleCapture console;
  DebugOutputCapture debug;
  CallerOfTraceback();
  const std::vector<std::string> lines = console.Lines();
  ASSERT_FALSE(lines.empty());
  // The walk starts at the function that called KLTraceback, not at KLTraceback itself.
  EXPECT_THAT(lines[0], HasSubstr(" Traceback is: "));
  EXPECT_THAT(lines[0], HasSubstr("!(anonymous namespace)::CallerOfTraceback()+"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr(" called from: "));
  EXPECT_THAT(lines[1], HasSubstr("KLTraceback_NamesTheCallingFunction_Test::TestBody()+"));
  EXPECT_THAT(debug.Text(), HasSubstr("CallerOfTraceback"));  // the debugger sees it too
}

TEST(KLTraceback, WithoutTheSymbolLibraryEveryLineIsAPlainAddress) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  // The loader object still exists without the library, but it is not initialised, and
  // KLSymUsableLoader then gives null.
  ASSERT_NE(KLSymGetLoader(), nullptr);
  EXPECT_FALSE(KLSymGetLoader()->IsInitialised());
  EXPECT_EQ(KLSymUsableLoader(), nullptr);
  ConsoleCapture console;
  CallerOfTraceback();
  // The digit count is open upwards because addresses above 32 bits print more than eight. "called
  // from" is indented by one space more than the first line.
  const std::regex walk_line("^ (Traceback is| called from): code at [0-9A-F]{8,}$");
  int walk_lines = 0;
  for (const std::string& line : console.Lines()) {
    // Lines indented by four spaces or more belong to the scan that may follow the walk, so
    // counting stops there.
    if (line.rfind("    ", 0) == 0 || line.rfind("     ", 0) == 0) break;  // the scan, if any
    EXPECT_TRUE(std::regex_match(line, walk_line)) << line;
    ++walk_lines;
  }
  EXPECT_GE(walk_lines, 2);
}

TEST(KLTraceFrames, FollowsTheChainAndStopsAtItsEnds) {
  // Frames as the stack holds them: [saved frame pointer, return address].
  uintptr_t stop_at_zero_frame[2][2];
  // The first frame links to the second and returns to B; the second has a saved pointer of 0 and
  // returns to A. A walk that starts at A therefore prints A, B, A.
  stop_at_zero_frame[0][0] = reinterpret_cast<uintptr_t>(stop_at_zero_frame[1]);
  stop_at_zero_frame[0][1] = B();
  stop_at_zero_frame[1][0] = 0;
  stop_at_zero_frame[1][1] = A();
  uintptr_t zero_return[2] = {reinterpret_cast<uintptr_t>(stop_at_zero_frame[1]), 0};
  uintptr_t loop[2];
  // A frame that names itself as its caller would keep the walk going without end if there were no
  // limit.
  loop[0] = reinterpret_cast<uintptr_t>(loop);
  loop[1] = A();

  struct Case {
    const char* what;
    uintptr_t frame;
    uint32_t skip;
    uint32_t lines;
  };
  // Skipped steps are still walked: skipping 2 of the lines A, B, A leaves one. The start address
  // needs no frame, so a bad or ended chain still yields its one line.
  const Case cases[] = {
      {"zero frame pointer ends the walk", reinterpret_cast<uintptr_t>(stop_at_zero_frame[0]), 0, 3},
      {"skipped steps print nothing", reinterpret_cast<uintptr_t>(stop_at_zero_frame[0]), 2, 1},
      {"a return address of 0 ends it", reinterpret_cast<uintptr_t>(zero_return), 0, 1},
      {"an unreadable frame ends it", 0x10, 0, 1},
      {"a loop is bounded", reinterpret_cast<uintptr_t>(loop), 0, kKLMaxWalkFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleCapture console;
    // The returned number must match the lines actually printed.
    EXPECT_EQ(KLTraceFrames(A(), c.frame, c.skip, nullptr), c.lines);
    EXPECT_EQ(console.Lines().size(), c.lines);
  }

  ConsoleCapture console;
  KLTraceFrames(A(), reinterpret_cast<uintptr_t>(stop_at_zero_frame[0]), 0, nullptr);
  EXPECT_EQ(console.Text(), " Traceback is: code at " + Hex(A()) + "\n" + "  called from: code at " + Hex(B()) + "\n" +
                                "  called from: code at " + Hex(A()) + "\n");

  KLFramePair pairs[kKLCollectMax];
  // Skipping 1 drops the start address. A pair joins a return address with the saved pointer
  // beside it, so B comes with the second frame and A with the 0 that ends the chain.
  ASSERT_EQ(KLCollectFrames(A(), reinterpret_cast<uintptr_t>(stop_at_zero_frame[0]), 1, pairs), 2u);
  EXPECT_EQ(pairs[0].frame, reinterpret_cast<uintptr_t>(stop_at_zero_frame[1]));
  EXPECT_EQ(pairs[0].address, B());
  EXPECT_EQ(pairs[1].frame, 0u);
  EXPECT_EQ(pairs[1].address, A());
  EXPECT_EQ(KLCollectFrames(A(), reinterpret_cast<uintptr_t>(loop), 0, pairs), kKLCollectMax);
}

TEST(KLTraceFrames, WithALoaderMarksAnInvalidFirstAddress) {
  KLSym* loader = KLSymUsableLoader();
  ASSERT_NE(loader, nullptr);
  ConsoleCapture console;
  // With a loader present an address that is not code gets the remark; the frame pointer of 0 ends
  // the walk after this line.
  EXPECT_EQ(KLTraceFrames(0x1234, 0, 0, loader), 1u);
  EXPECT_EQ(console.Text(), " Traceback is: code at 00001234  [Invalid code address]\n");
}

TEST(KLIsCodeAddress, WantsExecutableMemoryInTheCodeRanges) {
  // Readable memory that is not executable, to show that being mapped is not enough.
  static const int data = 1;
  EXPECT_TRUE(KLIsCodeAddress(A()));
  // An address whose low 16 bits are 0 is refused, even when it comes from rounding down a real
  // code address.
  EXPECT_FALSE(KLIsCodeAddress(A() & ~static_cast<uintptr_t>(0xFFFF)));  // low 16 bits 0
  EXPECT_FALSE(KLIsCodeAddress(reinterpret_cast<uintptr_t>(&data)));
  EXPECT_FALSE(KLIsCodeAddress(0x400000));
  EXPECT_FALSE(KLIsCodeAddress(0x1000000));
  EXPECT_FALSE(KLIsCodeAddress(0x8000));
}

TEST(KLScanStack, ReportsOnlyWordsThatLookLikeCode) {
  // Six words of which two are code. The array's own address stands for ordinary stack data that
  // must be passed over.
  const uintptr_t words[] = {0x400000, 0x1000000, A(), 0, reinterpret_cast<uintptr_t>(&words), B()};
  ConsoleCapture console;
  // The second argument limits how many addresses are reported and the third is the size of the
  // scan in bytes.
  EXPECT_EQ(KLScanStack(reinterpret_cast<uintptr_t>(words), 32, sizeof words, nullptr), 2u);
  EXPECT_EQ(console.Text(), "    Other addresses on the stack:\n     " + Hex(A()) + "\n     " + Hex(B()) + "\n");

  console.Clear();
  EXPECT_EQ(KLScanStack(reinterpret_cast<uintptr_t>(words), 1, sizeof words, nullptr), 1u);  // at most 1
  console.Clear();
  // The first two words alone hold no code, so the heading is followed by <None>.
  EXPECT_EQ(KLScanStack(reinterpret_cast<uintptr_t>(words), 32, 2 * sizeof(uintptr_t), nullptr), 0u);
  EXPECT_EQ(console.Text(), "    Other addresses on the stack:\n     <None>\n");
  console.Clear();
  EXPECT_EQ(KLScanStack(0x10, 32, 0x4000, nullptr), 0u);  // unreadable: skipped
}

TEST(KLDescribeAddressPlain, FormsByRegion) {
  struct Case {
    uintptr_t address;
    BOOL hex;
    std::string text;
  };
  // The flag chooses the base of the offset from NULL, 10 in hex or 16 in decimal, while the
  // address in brackets stays hexadecimal. 0x6FFFFFFF and 0x70000000 lie on the two sides of the
  // border between <Unknown> and <System>.
  const Case cases[] = {
      {0, TRUE, "NULL (00000000)"},
      {0x10, TRUE, "NULL+00000010 (00000010)"},
      {0x10, FALSE, "NULL+16 (00000010)"},
      {0xFFF, FALSE, "NULL+4095 (00000FFF)"},
      {0x600000, TRUE, "<Unknown> (00600000)"},
      {0x6FFFFFFF, TRUE, "<Unknown> (6FFFFFFF)"},
      {0x70000000, TRUE, "<System> (70000000)"},
      {0x80001234, TRUE, "<System> (80001234)"},
      {A(), TRUE, "<Unknown> (" + Hex(A()) + ")"},  // the program's own image
      {reinterpret_cast<uintptr_t>(&std::abort), TRUE,
       "<System> (" + Hex(reinterpret_cast<uintptr_t>(&std::abort)) + ")"},
  };
  for (const Case& c : cases) EXPECT_EQ(KLDescribeAddressPlain(c.address, c.hex), c.text);
}

TEST(KLTraceback, CallsTheCrashHookWithZero) {
  // Static, so that the lambda can reach it without a capture. The -1 set next shows that the 0
  // found later came from the hook.
  static int32_t flag;
  flag = -1;
  KLExceptionHook = [](int32_t f) { flag = f; };
  ConsoleCapture console;
  KLTraceback();
  // Cleared at once, because the hook is global and would otherwise stay set for later tests.
  KLExceptionHook = nullptr;
  EXPECT_EQ(flag, 0);
}

}  // namespace
