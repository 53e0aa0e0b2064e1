/*
 * Runs bodies that fault or raise under GuardedCall and checks what the filter is told, which
 * region is asked and where control goes on. A false result means that a filter chose to run the
 * handler and the body was abandoned; true means the body reached its end, even if a filter
 * continued it on the way. The test sets the answer in a Seen beforehand and reads the remaining
 * fields afterwards. The top-level filter takes no context, so its tests share globals, which must
 * be set before the exception and the filter removed afterwards. The last tests probe memory that
 * may not be readable and tell code from data.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/exceptions.h"
#include "platform/tests/exceptions_faults.h"
#include "platform/win32/exception.h"

// This program installs its own fault handlers: keep the address sanitizer off them.
extern "C" const char* __asan_default_options() {
  // The sanitizer's runtime finds this function by its exact name and C linkage. The alternate
  // stack is turned off with the handlers, so that the stack overflow test runs on the one the
  // platform code sets up.
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:use_sigaltstack=0";
}

namespace {

using vell::platform::GuardedCall;

// What the last call of a filter received, and the answer it is to give. A later call overwrites
// the fields, while calls goes on counting.
struct Seen {
  DWORD code = 0;
  DWORD flags = 0;
  DWORD parameters = 0;
  ULONG_PTR info[2] = {0, 0};
  DWORD64 rip = 0;
  PVOID address = nullptr;
  int calls = 0;
  LONG answer = EXCEPTION_EXECUTE_HANDLER;
};

// The context is the pointer given to GuardedCall right after the filter. Both information words
// are copied whatever NumberParameters says, so info has a meaning only where parameters covers
// it.
LONG Record(EXCEPTION_POINTERS* p, void* context) {
  Seen* s = static_cast<Seen*>(context);
  ++s->calls;
  s->code = p->ExceptionRecord->ExceptionCode;
  s->flags = p->ExceptionRecord->ExceptionFlags;
  s->parameters = p->ExceptionRecord->NumberParameters;
  s->info[0] = p->ExceptionRecord->ExceptionInformation[0];
  s->info[1] = p->ExceptionRecord->ExceptionInformation[1];
  s->rip = p->ContextRecord->Rip;
  s->address = p->ExceptionRecord->ExceptionAddress;
  return s->answer;
}

TEST(GuardedCall, MapsFaultsToExceptionCodes) {
  struct Case {
    const char* what;
    void (*body)(void*);
    DWORD code;
    DWORD parameters;
    // For an access violation the first information word is 0 for a read and 1 for a write, and
    // the second is the address touched.
    ULONG_PTR kind;
    ULONG_PTR address;
  };
  const Case cases[] = {
      {"read of address 0", [](void*) { vell::testing::FaultRead(0); }, EXCEPTION_ACCESS_VIOLATION, 2, 0, 0},
      {"write to address 0x10", [](void*) { vell::testing::FaultWrite(0x10); }, EXCEPTION_ACCESS_VIOLATION, 2, 1,
       0x10},
      {"integer divide by zero", [](void*) { vell::testing::FaultDivideByZero(); }, EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0,
       0},
      {"ud2", [](void*) { vell::testing::FaultIllegalInstruction(); }, EXCEPTION_ILLEGAL_INSTRUCTION, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen;
    DWORD code = 0;
    EXPECT_FALSE(GuardedCall(c.body, nullptr, Record, &seen, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_EQ(seen.flags, 0u);  // faults are continuable
    EXPECT_EQ(seen.parameters, c.parameters);
    // The divide and ud2 rows carry no parameters, so their information words are not compared.
    if (c.parameters) {
      EXPECT_EQ(seen.info[0], c.kind);
      EXPECT_EQ(seen.info[1], c.address);
    }
    // Both name the faulting instruction itself. A filter that continues without moving Rip or
    // mending the cause would run into the same fault again.
    EXPECT_EQ(reinterpret_cast<DWORD64>(seen.address), seen.rip);
  }
}

TEST(GuardedCall, ReturnsTrueWhenNothingHappens) {
  Seen seen;
  int ran = 0;
  EXPECT_TRUE(GuardedCall([](void* a) { ++*static_cast<int*>(a); }, &ran, Record, &seen));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(seen.calls, 0);
}

// Records before moving Rip, so that seen.rip keeps the address of the breakpoint. The instruction
// is one byte long; without the step of 1 the resumed body would stop at it again.
LONG StepOverBreakpoint(EXCEPTION_POINTERS* p, void* context) {
  Record(p, context);
  p->ContextRecord->Rip += 1;
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(GuardedCall, BreakpointPointsAtInt3AndCanBeSteppedOver) {
  Seen seen;
  int after = 0;
  // True although the filter ran: it continued the body, which then stored 7.
  EXPECT_TRUE(GuardedCall(
      [](void* a) {
        DebugBreak();
        *static_cast<int*>(a) = 7;
      },
      &after, StepOverBreakpoint, &seen));
  EXPECT_EQ(seen.code, EXCEPTION_BREAKPOINT);
  unsigned char op = 0;
  // Reads the byte at the recorded address: 0xCC is the one-byte int3, so the address was not
  // already past it.
  ASSERT_TRUE(vell::platform::ReadMemory(seen.rip, &op, 1));
  EXPECT_EQ(op, 0xCC);
  EXPECT_EQ(after, 7);
}

struct Nest {
  Seen inner;
  Seen outer;
};

TEST(GuardedCall, ContinueSearchReachesTheOuterRegion) {
  Nest nest;
  // The inner filter declines, while the outer one keeps the default answer and runs its handler.
  nest.inner.answer = EXCEPTION_CONTINUE_SEARCH;
  DWORD code = 0;
  EXPECT_FALSE(GuardedCall(
      [](void* a) {
        Nest* n = static_cast<Nest*>(a);
        (void)GuardedCall([](void*) { vell::testing::FaultRead(0x20); }, nullptr, Record, &n->inner);
        // The outer region's handler abandons its whole body, the inner GuardedCall included, so
        // control never comes back to this line.
        ADD_FAILURE() << "the inner region must not return";
      },
      &nest, Record, &nest.outer, &code));
  EXPECT_EQ(nest.inner.calls, 1);
  EXPECT_EQ(nest.outer.calls, 1);
  EXPECT_EQ(code, EXCEPTION_ACCESS_VIOLATION);
}

// A filter that faults itself: its own guarded region takes the second fault, and the
// region whose filter is running is not asked again.
struct Reentry {
  int outer_calls = 0;
  int filter_calls = 0;
  int inner_handled = 0;
};

LONG FaultingFilter(EXCEPTION_POINTERS*, void* context) {
  Reentry* r = static_cast<Reentry*>(context);
  // A guard against asking this region twice: if the fault at 0x40 came back here, the count would
  // be 2 and the filter would pass it on instead of faulting for ever. The test would then see the
  // wrong count.
  if (++r->filter_calls > 1) return EXCEPTION_CONTINUE_SEARCH;
  Seen inner;
  if (!GuardedCall([](void*) { vell::testing::FaultRead(0x30); }, nullptr, Record, &inner)) ++r->inner_handled;
  vell::testing::FaultRead(0x40);  // no region of its own: skips this filter's region
  // Not reached, since the outer region takes the fault on the line above and abandons this
  // filter.
  return EXCEPTION_EXECUTE_HANDLER;
}

LONG CountOuter(EXCEPTION_POINTERS*, void* context) {
  ++static_cast<Reentry*>(context)->outer_calls;
  return EXCEPTION_EXECUTE_HANDLER;
}

// Three faults take three ways. The one at 0x50 calls FaultingFilter, the one at 0x30 stays in the
// region inside that filter, and the one at 0x40 passes over the region being searched and reaches
// CountOuter.
TEST(GuardedCall, ExceptionInsideAFilterSkipsRegionsAlreadySearched) {
  Reentry r;
  struct Args {
    Reentry* r;
  } args{&r};
  EXPECT_FALSE(GuardedCall(
      [](void* a) {
        Reentry* rr = static_cast<Args*>(a)->r;
        (void)GuardedCall([](void*) { vell::testing::FaultRead(0x50); }, nullptr, FaultingFilter, rr);
      },
      &args, CountOuter, &r));
  EXPECT_EQ(r.filter_calls, 1);
  EXPECT_EQ(r.inner_handled, 1);
  EXPECT_EQ(r.outer_calls, 1);  // the fault at 0x40 went to the outer region
}

// Volatile, so that the compiler cannot work out that the recursion has no end and act on that.
volatile int gRecurseForever = 1;
// Each level costs at least the 512 bytes of pad, so a stack of 8 MiB is used up within 16384
// levels. Adding pad[0] after the inner call keeps that call from becoming a jump that reuses the
// frame.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (!gRecurseForever) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

// The exhausted stack has no room for a handler, so the fault can be reported only from another
// one. Afterwards GuardedCall must return on the ordinary stack as usual.
TEST(GuardedCall, StackOverflowIsReportedOnTheAlternateStack) {
  Seen seen;
  DWORD code = 0;
  EXPECT_FALSE(GuardedCall([](void*) { (void)Recurse(0); }, nullptr, Record, &seen, &code));
  EXPECT_EQ(code, EXCEPTION_STACK_OVERFLOW);
}

LONG gTopAnswer = EXCEPTION_CONTINUE_SEARCH;
DWORD gTopCode = 0;
DWORD gTopParam = 0;
LONG TopFilter(EXCEPTION_POINTERS* p) {
  gTopCode = p->ExceptionRecord->ExceptionCode;
  // Reads the first word even when the exception has no arguments, and keeps its low 32 bits,
  // which is enough for 1234.
  gTopParam = static_cast<DWORD>(p->ExceptionRecord->ExceptionInformation[0]);
  return gTopAnswer;
}

TEST(RaiseException, GoesToTheTopLevelFilterWithItsArguments) {
  // The call returns the filter that was set before. Null here relies on the other tests having
  // taken theirs away again.
  EXPECT_EQ(SetUnhandledExceptionFilter(TopFilter), nullptr);
  gTopAnswer = EXCEPTION_CONTINUE_EXECUTION;
  const ULONG_PTR args[] = {1234};
  RaiseException(0xE0001234u, 0, 1, args);  // continues: returns here
  EXPECT_EQ(gTopCode, 0xE0001234u);
  EXPECT_EQ(gTopParam, 1234u);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), TopFilter);
}

// The guarded filter lets the first exception pass, so TopFilter is asked and answers continue.
// That is not allowed for this exception, so a second one is raised, and this one the guarded
// filter takes.
TEST(RaiseException, ContinuingANoncontinuableOneRaisesAnother) {
  SetUnhandledExceptionFilter(TopFilter);
  Seen seen;
  EXPECT_FALSE(GuardedCall(
      [](void*) {
        gTopAnswer = EXCEPTION_CONTINUE_EXECUTION;
        RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      nullptr,
      [](EXCEPTION_POINTERS* p, void* c) -> LONG {
        // First pass: not ours; the second exception (non-continuable) is taken.
        if (p->ExceptionRecord->ExceptionCode != EXCEPTION_NONCONTINUABLE_EXCEPTION) return EXCEPTION_CONTINUE_SEARCH;
        return Record(p, c);
      },
      &seen));
  EXPECT_EQ(seen.code, EXCEPTION_NONCONTINUABLE_EXCEPTION);
  EXPECT_EQ(seen.flags, EXCEPTION_NONCONTINUABLE);
  SetUnhandledExceptionFilter(nullptr);
}

// The statements run in a child process, so neither the filter nor gTopAnswer set there reaches
// the other tests. Running the handler at the top level ends the program with code 5; searching on
// leaves the fault to the system's default action, death by SIGSEGV.
TEST(TopLevelFilterDeathTest, RunHandlerEndsTheProgramContinueSearchHandsItToTheSystem) {
  EXPECT_EXIT(
      {
        gTopAnswer = EXCEPTION_EXECUTE_HANDLER;
        SetUnhandledExceptionFilter(TopFilter);
        vell::testing::FaultRead(0);
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_EXIT(
      {
        gTopAnswer = EXCEPTION_CONTINUE_SEARCH;
        SetUnhandledExceptionFilter(TopFilter);
        vell::testing::FaultRead(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(MemoryProbe, ReadsWhatIsReadableAndNeverFaults) {
  const long value = 0x1122334455667788;
  long copy = 0;
  EXPECT_TRUE(vell::platform::ReadMemory(reinterpret_cast<uintptr_t>(&value), &copy, sizeof copy));
  EXPECT_EQ(copy, value);
  EXPECT_FALSE(vell::platform::ReadMemory(0, &copy, sizeof copy));
  EXPECT_FALSE(vell::platform::ReadMemory(0x10, &copy, sizeof copy));

  const size_t page = static_cast<size_t>(getpagesize());
  char* two = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  // Closing the second page gives the first a known end: a read may use its last byte but not the
  // one after.
  ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);
  EXPECT_FALSE(IsBadReadPtr(two, page));
  // Starts 4 bytes before the boundary and asks for 8, so the first half is readable and the
  // second is not.
  EXPECT_TRUE(IsBadReadPtr(two + page - 4, 8));  // runs into the protected page
  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  // A length of 0 touches nothing, so even a null pointer is not bad.
  EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
  munmap(two, 2 * page);
}

TEST(MemoryProbe, TellsCodeFromData) {
  static int data = 1;
  std::vector<int> heap(4);
  const auto code = reinterpret_cast<uintptr_t>(&vell::platform::ReadMemory);
  EXPECT_TRUE(vell::platform::IsExecutableAddress(code));
  EXPECT_FALSE(vell::platform::IsExecutableAddress(reinterpret_cast<uintptr_t>(&data)));
  EXPECT_FALSE(vell::platform::IsExecutableAddress(reinterpret_cast<uintptr_t>(heap.data())));
  EXPECT_TRUE(vell::platform::IsExecutableCached(code));
  EXPECT_TRUE(vell::platform::IsProgramImageAddress(code));
  // This is code, but it belongs to the C library. The check relies on that library being a shared
  // one, outside the program's own image.
  EXPECT_FALSE(vell::platform::IsProgramImageAddress(reinterpret_cast<uintptr_t>(&std::abort)));
}

}  // namespace
