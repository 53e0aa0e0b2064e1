// Stack tracebacks: the frame-pointer walk, the stack scan and plain address texts.

#include "runtime/kltraceback.h"

#include <cstdio>

#include "platform/exceptions.h"
#include "platform/win32/kernel.h"
#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/klsym.h"
#include "runtime/kltaskhooks.h"

namespace {

// Prints the chain of calls that led to a point in the program, from two sources. WalkFrames
// follows saved frame pointers and hands each step to a visitor, which either prints it or
// collects it, while KLScanStack reads raw stack words and prints those that look like code.
// KLTraceStack chains the two, going on to the next source only while the last one printed fewer
// than 6 lines. Both sources call RefreshCodeMap before their first cached executable test, and
// that order must be kept.
constexpr uint32_t kScanAddresses = 32;
constexpr uint32_t kScanBytes = 0x4000;
constexpr uint32_t kEnoughLines = 6;
constexpr char kTooFew[] = "    Too few addresses found using EBP - retrying using ESP...\n";

// Turns an uninitialised loader into null, so the printing code needs only a null test to choose
// between symbols and hexadecimal.
KLSym* Usable(KLSym* loader) { return loader && loader->IsInitialised() ? loader : nullptr; }

bool LooksLikeCode(uintptr_t value, bool cached) {
  // The arithmetic tests run before the memory query. 0x00410000 fails here because its low 16
  // bits are 0; 0x00401234 passes both range tests and goes on to the query.
  if ((value & 0xFFFF) == 0 || value < 0x10000) return false;
  if (!((value >= 0x400000 && value <= 0xFFFFFF) || value >= 0x10000000)) return false;
  return cached ? vell::platform::IsExecutableCached(value) : vell::platform::IsExecutableAddress(value);
}

// Walks the frame chain; visit(frame, address) for every step after the first `skip`,
// until it answers false. Returns the steps visited.
template <class Visit>
uint32_t WalkFrames(uintptr_t address, uintptr_t frame, uint32_t skip, Visit visit) {
  vell::platform::RefreshCodeMap();
  uint32_t visited = 0;
  for (uint32_t step = 0; step < kKLMaxWalkFrames; ++step) {
    // Skipped steps still follow the chain and still count towards kKLMaxWalkFrames.
    if (step >= skip) {
      if (!visit(frame, address)) break;
      ++visited;
    }
    // A frame starts with the caller's saved frame pointer, followed by the return address into
    // the caller.
    uintptr_t words[2];
    if (frame == 0 || !vell::platform::ReadMemory(frame, words, sizeof words)) break;
    if (words[1] == 0 || !vell::platform::IsExecutableCached(words[1])) break;
    frame = words[0];
    address = words[1];
  }
  return visited;
}

// Must be inlined: in a call of its own it would read the stack pointer of that call, not its
// user's.
[[gnu::always_inline]] inline uintptr_t StackPointer() {
  uintptr_t sp;
  __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
  return sp;
}

}  // namespace

uint32_t KLTraceFrames(uintptr_t address, uintptr_t frame, uint32_t skip, KLSym* loader) {
  loader = Usable(loader);
  uint32_t printed = 0;
  return WalkFrames(address, frame, skip, [&](uintptr_t, uintptr_t at) {
    const char* label = printed++ == 0 ? "Traceback is" : " called from";
    const unsigned long a = at;
    // Only the address given by the caller can fail the executable test below, since WalkFrames
    // tests each later one before visiting it.
    if (!loader)
      KLExceptionLog(TRUE, " %s: code at %08lX\n", label, a);
    else if (at != 0 && vell::platform::IsExecutableCached(at))
      KLExceptionLog(TRUE, " %s: %s\n", label, loader->DescribeAddress(at, TRUE));
    else
      KLExceptionLog(TRUE, " %s: code at %08lX  [Invalid code address]\n", label, a);
    return true;
  });
}

uint32_t KLCollectFrames(uintptr_t address, uintptr_t frame, uint32_t skip, KLFramePair* pairs) {
  uint32_t n = 0;
  WalkFrames(address, frame, skip, [&](uintptr_t f, uintptr_t at) {
    // Refusing the 33rd pair ends the walk, so `pairs` needs room for kKLCollectMax entries.
    if (n >= kKLCollectMax) return false;
    pairs[n++] = KLFramePair{f, at};
    return true;
  });
  return n;
}

uint32_t KLScanStack(uintptr_t start, uint32_t max_addresses, uint32_t max_bytes, KLSym* loader) {
  loader = Usable(loader);
  KLExceptionLog(TRUE, "    Other addresses on the stack:\n");
  vell::platform::RefreshCodeMap();
  constexpr uintptr_t kWord = sizeof(uintptr_t);
  constexpr uintptr_t kPage = 4096;
  uintptr_t at = start & ~(kWord - 1);
  uint32_t examined = 0;
  uint32_t printed = 0;
  // Read a page at a time: a page is readable as a whole or not at all.
  uintptr_t chunk[kPage / kWord];
  while (printed < max_addresses && examined < max_bytes) {
    // The first piece is usually a partial page: from 0x12FF48 the page ends at 0x130000, which
    // leaves 23 words.
    const uintptr_t page_end = (at | (kPage - 1)) + 1;
    const size_t words = (page_end - at) / kWord;
    const bool readable = vell::platform::ReadMemory(at, chunk, words * kWord);
    // Words of an unreadable page count as examined too, so max_bytes bounds the scan even where
    // nothing can be read.
    for (size_t i = 0; i < words && printed < max_addresses && examined < max_bytes; ++i, examined += kWord) {
      if (!readable || !LooksLikeCode(chunk[i], true)) continue;
      ++printed;
      if (loader)
        KLExceptionLog(TRUE, "     %s\n", loader->DescribeAddress(chunk[i], TRUE));
      else
        KLExceptionLog(TRUE, "     %08lX\n", static_cast<unsigned long>(chunk[i]));
    }
    at = page_end;
  }
  if (printed == 0) KLExceptionLog(TRUE, "     <None>\n");
  return printed;
}

void KLTraceStack(uintptr_t address, uintptr_t frame, uintptr_t stack, uint32_t skip, KLSym* loader,
                  bool note_to_debugger) {
  if (KLTraceFrames(address, frame, skip, loader) >= kEnoughLines) return;
  if (KLScanStack(frame, kScanAddresses, kScanBytes, loader) >= kEnoughLines) return;
  if (note_to_debugger)
    KLExceptionLog(TRUE, "%s", kTooFew);
  else
    KLConsolePrintf("%s", kTooFew);
  (void)KLScanStack(stack, kScanAddresses, kScanBytes, loader);
}

// Kept out of line so that frame address 0 is this function's own frame and a skip of 1 drops
// exactly this function.
[[gnu::noinline]] void KLTraceback() {
  KLSym* loader = KLSymUsableLoader();
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t here = reinterpret_cast<uintptr_t>(&KLTraceback);
  KLTraceStack(here, frame, StackPointer(), 1, loader, false);
  if (const uint32_t task = KLTaskCurrent()) KLTaskDump(task, 0);
  if (KLExceptionHook) KLExceptionHook(0);
}

BOOL KLIsCodeAddress(uintptr_t value) { return LooksLikeCode(value, false) ? TRUE : FALSE; }

bool KLIsProgramAddress(uintptr_t address) {
  // This limit is lower than the one in KLDescribeAddressPlain: 0x20000000 is the program's there,
  // but here only when it lies inside the image.
  return address < 0x10000000 || vell::platform::IsProgramImageAddress(address);
}

const char* KLDescribeAddressPlain(uintptr_t address, BOOL hex_offsets) {
  static char text[64];
  const unsigned long a = address;
  if (address == 0) {
    std::snprintf(text, sizeof text, "NULL (%08lX)", a);
  } else if (address < 0x1000) {
    std::snprintf(text, sizeof text, hex_offsets ? "NULL+%08lX (%08lX)" : "NULL+%lu (%08lX)", a, a);
  } else {
    // The program's part of memory: a 32-bit address whose top four bits are below 7, or
    // (above 4 GiB) one inside the program's own image.
    const bool program =
        address <= 0xFFFFFFFFu ? (address >> 28) < 7 : vell::platform::IsProgramImageAddress(address);
    // 0x6FFFFFFF has top digit 6 and gives "<Unknown>"; 0x70000000 gives "<System>".
    std::snprintf(text, sizeof text, program ? "<Unknown> (%08lX)" : "<System> (%08lX)", a);
  }
  return text;
}
