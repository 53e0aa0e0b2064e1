// Structured exceptions over POSIX signals: the signal handlers, the guarded regions of
// each thread, dispatch to the top-level filter, and memory probes that never fault.

#include "platform/exceptions.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vell::platform {
namespace {

// ---- Guarded regions and dispatch state (per thread) ----

struct DispatchState;

// One active GuardedCall, living in that call's stack frame and linked to the region around it.
// Ids grow within a thread, so a larger id means a region entered later.
struct GuardFrame {
  sigjmp_buf jump;
  GuardFilter filter;
  void* filter_context;
  GuardFrame* previous;
  // The dispatch running when the region was entered. A jump back into the region abandons later
  // DispatchState objects on the stack, so tDispatch must return to this one.
  DispatchState* dispatch_at_entry;
  uint64_t id;
  DWORD code;
};

// One exception being dispatched. Regions created after `start_id` are new to it; while
// a region's filter runs, `filtering_id` is that region's id (0 while the top-level filter
// runs), and the regions from it up to start_id have been searched already.
struct DispatchState {
  uint64_t start_id;
  uint64_t filtering_id;
  // The dispatch this one interrupted, when a filter itself raised an exception; null for the
  // outermost.
  DispatchState* outer;
};

thread_local GuardFrame* tTopFrame = nullptr;
thread_local uint64_t tLastFrameId = 0;
thread_local DispatchState* tDispatch = nullptr;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> gTopFilter{nullptr};

// Whether a region may see an exception raised while the dispatches in `d` are running.
bool Eligible(const GuardFrame* frame, const DispatchState* d) {
  // Works from the innermost running dispatch outwards. Say one started at id 5 and is running
  // region 3's filter: region 6, entered inside that filter, may be asked; 5, 4 and 3 may not,
  // having been searched already; region 2 may, unless a dispatch further out rules it out. This
  // keeps a faulting filter from being called for its own fault.
  for (; d; d = d->outer) {
    if (frame->id > d->start_id) return true;
    if (frame->id >= d->filtering_id) return false;
  }
  return true;
}

// ---- Signal handlers ----

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// Indexed like kSignals; InstallHandlers fills it and PassOn reads it.
struct sigaction gPreviousActions[sizeof kSignals / sizeof kSignals[0]];
std::once_flag gHandlersOnce;

int SignalSlot(int sig) {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (kSignals[i] == sig) return static_cast<int>(i);
  return -1;
}

uint16_t ReadSs() {
  uint16_t ss = 0;
  __asm__ volatile("mov %%ss, %0" : "=r"(ss));
  return ss;
}

uint16_t ReadCs() {
  uint16_t cs = 0;
  __asm__ volatile("mov %%cs, %0" : "=r"(cs));
  return cs;
}

// Builds the Windows-style register record from the saved registers. DS and ES are not among
// those, so they get the value of SS.
void ContextFromUcontext(const ucontext_t* uc, CONTEXT* c) {
  const greg_t* g = uc->uc_mcontext.gregs;
  *c = CONTEXT{};
  c->ContextFlags = CONTEXT_FULL;
  c->Rax = static_cast<DWORD64>(g[REG_RAX]);
  c->Rbx = static_cast<DWORD64>(g[REG_RBX]);
  c->Rcx = static_cast<DWORD64>(g[REG_RCX]);
  c->Rdx = static_cast<DWORD64>(g[REG_RDX]);
  c->Rsi = static_cast<DWORD64>(g[REG_RSI]);
  c->Rdi = static_cast<DWORD64>(g[REG_RDI]);
  c->Rbp = static_cast<DWORD64>(g[REG_RBP]);
  c->Rsp = static_cast<DWORD64>(g[REG_RSP]);
  c->Rip = static_cast<DWORD64>(g[REG_RIP]);
  c->R8 = static_cast<DWORD64>(g[REG_R8]);
  c->R9 = static_cast<DWORD64>(g[REG_R9]);
  c->R10 = static_cast<DWORD64>(g[REG_R10]);
  c->R11 = static_cast<DWORD64>(g[REG_R11]);
  c->R12 = static_cast<DWORD64>(g[REG_R12]);
  c->R13 = static_cast<DWORD64>(g[REG_R13]);
  c->R14 = static_cast<DWORD64>(g[REG_R14]);
  c->R15 = static_cast<DWORD64>(g[REG_R15]);
  c->EFlags = static_cast<DWORD>(g[REG_EFL]);
  // One 64-bit value packs four selectors, 16 bits each from the bottom: CS, GS, FS, SS. For
  // example 0x002B000000000033 holds CS 0x33 and SS 0x2B.
  const uint64_t sel = static_cast<uint64_t>(g[REG_CSGSFS]);
  c->SegCs = static_cast<WORD>(sel & 0xFFFF);
  c->SegGs = static_cast<WORD>((sel >> 16) & 0xFFFF);
  c->SegFs = static_cast<WORD>((sel >> 32) & 0xFFFF);
  // The kernel stores SS in the top word when it says so (UC_SIGCONTEXT_SS, 0x2).
  WORD ss = (uc->uc_flags & 0x2) ? static_cast<WORD>((sel >> 48) & 0xFFFF) : 0;
  if (ss == 0) ss = ReadSs();
  if (c->SegCs == 0) c->SegCs = ReadCs();
  c->SegSs = ss;
  c->SegDs = ss;
  c->SegEs = ss;
}

// Copies back the general registers, the instruction pointer and the flags. Changes a filter makes
// to segment registers are dropped.
void ContextToUcontext(const CONTEXT* c, ucontext_t* uc) {
  greg_t* g = uc->uc_mcontext.gregs;
  g[REG_RAX] = static_cast<greg_t>(c->Rax);
  g[REG_RBX] = static_cast<greg_t>(c->Rbx);
  g[REG_RCX] = static_cast<greg_t>(c->Rcx);
  g[REG_RDX] = static_cast<greg_t>(c->Rdx);
  g[REG_RSI] = static_cast<greg_t>(c->Rsi);
  g[REG_RDI] = static_cast<greg_t>(c->Rdi);
  g[REG_RBP] = static_cast<greg_t>(c->Rbp);
  g[REG_RSP] = static_cast<greg_t>(c->Rsp);
  g[REG_RIP] = static_cast<greg_t>(c->Rip);
  g[REG_R8] = static_cast<greg_t>(c->R8);
  g[REG_R9] = static_cast<greg_t>(c->R9);
  g[REG_R10] = static_cast<greg_t>(c->R10);
  g[REG_R11] = static_cast<greg_t>(c->R11);
  g[REG_R12] = static_cast<greg_t>(c->R12);
  g[REG_R13] = static_cast<greg_t>(c->R13);
  g[REG_R14] = static_cast<greg_t>(c->R14);
  g[REG_R15] = static_cast<greg_t>(c->R15);
  g[REG_EFL] = static_cast<greg_t>(c->EFlags);
}

// A general-protection fault arrives as SIGSEGV without an address; it is a privileged
// instruction when the faulting bytes are one, else an access to a non-canonical address.
bool IsPrivilegedInstructionAt(uintptr_t rip) {
  unsigned char b[2] = {0, 0};
  // The second try reads one byte, for an instruction at the very end of readable memory; b[1]
  // then matches no two-byte opcode below.
  if (!ReadMemory(rip, b, 2) && !ReadMemory(rip, b, 1)) return false;
  switch (b[0]) {
    case 0xF4:  // hlt
    case 0xFA:  // cli
    case 0xFB:  // sti
    case 0xE4: case 0xE5: case 0xE6: case 0xE7:  // in / out with an immediate port
    case 0xEC: case 0xED: case 0xEE: case 0xEF:  // in / out through dx
      return true;
    case 0x0F:
      return b[1] == 0x06 || b[1] == 0x08 || b[1] == 0x09 || b[1] == 0x30 || b[1] == 0x32 || b[1] == 0x01;
    default:
      return false;
  }
}

// Fills the record from the signal; may adjust the context's instruction pointer (int3).
void RecordFromSignal(int sig, const siginfo_t* si, const ucontext_t* uc, EXCEPTION_RECORD* r, CONTEXT* c) {
  *r = EXCEPTION_RECORD{};
  const uintptr_t addr = reinterpret_cast<uintptr_t>(si->si_addr);
  const uint64_t err = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  switch (sig) {
    case SIGSEGV:
      if (si->si_code == SI_KERNEL && addr == 0 && IsPrivilegedInstructionAt(c->Rip)) {
        r->ExceptionCode = EXCEPTION_PRIV_INSTRUCTION;
        break;
      }
      // Stack overflow and access violation both carry two parameters, the kind of access and the
      // address. With RSP at 0x70000000, fault addresses from 0x6FFF0000 through 0x700000FF count
      // as the stack running out.
      r->NumberParameters = 2;
      // Bits of the processor's page-fault error code: 0x10 is an instruction fetch, reported as
      // 8, and 0x2 a write, reported as 1; otherwise it was a read, 0.
      r->ExceptionInformation[0] = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
      // A general-protection fault brings no address, so all ones stand in for it.
      r->ExceptionInformation[1] = si->si_code == SI_KERNEL ? ~static_cast<ULONG_PTR>(0) : addr;
      // A fault just below (or at) the stack pointer is the stack running out.
      r->ExceptionCode = (si->si_code != SI_KERNEL && addr + 0x10000 >= c->Rsp && addr < c->Rsp + 0x100)
                             ? EXCEPTION_STACK_OVERFLOW
                             : EXCEPTION_ACCESS_VIOLATION;
      break;
    case SIGBUS:
      if (si->si_code == BUS_ADRALN) {
        r->ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
      } else {
        r->ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
        r->NumberParameters = 2;
        r->ExceptionInformation[0] = (err & 0x2) ? 1 : 0;
        r->ExceptionInformation[1] = addr;
      }
      break;
    case SIGILL:
      r->ExceptionCode = (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG) ? EXCEPTION_PRIV_INSTRUCTION
                                                                                  : EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV: r->ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO; break;
        case FPE_INTOVF: r->ExceptionCode = EXCEPTION_INT_OVERFLOW; break;
        case FPE_FLTDIV: r->ExceptionCode = EXCEPTION_FLT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: r->ExceptionCode = EXCEPTION_FLT_OVERFLOW; break;
        case FPE_FLTUND: r->ExceptionCode = EXCEPTION_FLT_UNDERFLOW; break;
        case FPE_FLTRES: r->ExceptionCode = EXCEPTION_FLT_INEXACT_RESULT; break;
        case FPE_FLTSUB: r->ExceptionCode = EXCEPTION_ARRAY_BOUNDS_EXCEEDED; break;
        // Also takes codes not listed above, such as those of a SIGFPE sent by a process.
        default: r->ExceptionCode = EXCEPTION_FLT_INVALID_OPERATION; break;
      }
      break;
    case SIGTRAP:
      if (si->si_code == TRAP_TRACE || si->si_code == TRAP_HWBKPT) {
        r->ExceptionCode = EXCEPTION_SINGLE_STEP;
      } else {
        r->ExceptionCode = EXCEPTION_BREAKPOINT;
        // int3 traps with the instruction pointer past it; the record shows the int3.
        unsigned char b = 0;
        // The 0xCC check leaves the pointer alone for other traps. After this step a filter that
        // wants to continue past the breakpoint must advance Rip itself, or the int3 runs again.
        if (si->si_code == SI_KERNEL && c->Rip > 0 && ReadMemory(c->Rip - 1, &b, 1) && b == 0xCC) c->Rip -= 1;
      }
      break;
    default:
      r->ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
      break;
  }
  // Set after the switch, so that it includes the int3 adjustment.
  r->ExceptionAddress = reinterpret_cast<PVOID>(c->Rip);
}

// An exit status keeps 8 bits: 0xC0000005 gives 5. A code whose low byte is 0 gives 1, so that it
// does not look like success.
int ExitStatusFor(DWORD code) {
  const int status = static_cast<int>(code & 0xFF);
  return status ? status : 1;
}

// Hands the signal to the system: the handler that was there before ours, else the
// default action (re-raised for signals that do not repeat by themselves).
void PassOn(int sig, siginfo_t* si, void* uc) {
  const int slot = SignalSlot(sig);
  if (slot >= 0) {
    const struct sigaction& prev = gPreviousActions[slot];
    if (prev.sa_flags & SA_SIGINFO) {
      if (prev.sa_sigaction) {
        prev.sa_sigaction(sig, si, uc);
        return;
      }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
      return;
    }
  }
  // Reached when the earlier handler was the default or ignore. Returning from a hardware fault
  // runs the same instruction again, which now meets the default action.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  // A signal sent by a process (si_code of 0 or less) or a trap would not recur on return, so it
  // is raised again here.
  if (si->si_code <= 0 || sig == SIGTRAP) raise(sig);
}

// Turns a signal into an exception record and dispatches it. If a guarded region takes the
// exception, DispatchException jumps to its GuardedCall and does not return here.
void OnSignal(int sig, siginfo_t* si, void* raw) {
  const int saved_errno = errno;
  ucontext_t* uc = static_cast<ucontext_t*>(raw);
  CONTEXT context;
  ContextFromUcontext(uc, &context);
  EXCEPTION_RECORD record;
  RecordFromSignal(sig, si, uc, &record, &context);
  const LONG decision = DispatchException(&record, &context);
  if (decision == EXCEPTION_CONTINUE_EXECUTION) {
    // The kernel reloads registers from this structure when the handler returns, so a filter's
    // changes to the context take effect here.
    ContextToUcontext(&context, uc);
    errno = saved_errno;
    return;
  }
  // This answer can come only from the top-level filter, since a region's filter giving it jumps
  // away. _exit ends the process without running exit handlers or destructors.
  if (decision == EXCEPTION_EXECUTE_HANDLER) _exit(ExitStatusFor(record.ExceptionCode));
  PassOn(sig, si, raw);
  errno = saved_errno;
}

void InstallHandlers() {
  std::call_once(gHandlersOnce, [] {
    (void)IsProgramImageAddress(0);  // work out the program's image while it is safe to
    // Done before the handlers go in, so that a fault does not have to build the map first.
    RefreshCodeMap();
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      struct sigaction sa {};
      sa.sa_sigaction = OnSignal;
      // SA_ONSTACK lets the handler run when the normal stack is exhausted. SA_NODEFER leaves the
      // signal unblocked, so a fault inside a filter reaches OnSignal again instead of killing the
      // process.
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&sa.sa_mask);
      sigaction(kSignals[i], &sa, &gPreviousActions[i]);
    }
  });
}

// ---- Alternate signal stacks ----

constexpr size_t kAltStackSize = 1u << 20;
// A thread's existing alternate stack smaller than this is replaced by one of ours.
constexpr size_t kAltStackMinimum = 64u << 10;

struct AltStack {
  void* base = nullptr;  // includes one guard page below the stack
  size_t size = 0;
  ~AltStack() {
    if (!base) return;
    stack_t current{};
    const char* ours = static_cast<char*>(base) + getpagesize();
    // Unmaps only while the thread still uses this stack; if another was installed since, the
    // mapping is left in place.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp == ours) {
      // Switched off before the unmapping, so the kernel cannot deliver a signal onto memory that
      // is gone.
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
      munmap(base, size);
    }
  }
};
thread_local AltStack tAltStack;

// ---- The code map: executable ranges of /proc/self/maps ----

struct Range {
  uintptr_t start;
  // Exclusive: the first address after the range.
  uintptr_t end;
};
constexpr size_t kMaxRanges = 2048;
Range gRanges[kMaxRanges];
std::atomic<size_t> gRangeCount{0};
// Tells a map not yet taken from one that was taken and came out empty.
std::atomic<bool> gCodeMapTaken{false};
std::mutex gCodeMapMutex;

// Reads the executable ranges without allocating; returns how many were stored.
size_t ReadExecutableRanges(Range* out, size_t max) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The parser takes one character at a time and keeps its state outside the read loop, so a line
  // may be split between two reads. "00400000-00452000 r-xp" gives start 0x400000, end 0x452000
  // and, from the third permission letter, exec.
  char buf[4096];
  size_t n = 0;
  // Per line: field 0 start (hex), field 1 end (hex), then the permission letters.
  int field = 0;
  int perm_index = 0;
  uintptr_t start = 0, end = 0;
  bool exec = false;
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char ch = buf[i];
      if (ch == '\n') {
        // Ranges beyond max are dropped, so a result equal to max may mean the list is incomplete.
        if (exec && end > start && n < max) out[n++] = Range{start, end};
        field = 0;
        perm_index = 0;
        start = end = 0;
        exec = false;
        continue;
      }
      if (field == 0) {
        if (ch == '-') {
          field = 1;
        } else {
          const int v = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : -1;
          if (v >= 0) start = (start << 4) | static_cast<uintptr_t>(v);
        }
      } else if (field == 1) {
        if (ch == ' ') {
          field = 2;
        } else {
          const int v = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : -1;
          if (v >= 0) end = (end << 4) | static_cast<uintptr_t>(v);
        }
      } else if (field == 2) {
        if (ch == ' ') {
          // The rest of the line is skipped up to the line break.
          field = 3;
        } else {
          if (perm_index == 2 && ch == 'x') exec = true;
          ++perm_index;
        }
      }
    }
  }
  close(fd);
  return n;
}

bool InRanges(const Range* ranges, size_t count, uintptr_t address) {
  for (size_t i = 0; i < count; ++i)
    if (address >= ranges[i].start && address < ranges[i].end) return true;
  return false;
}

// ---- Reading memory ----

bool ReadThroughPipe(uintptr_t address, void* out, size_t size) {
  // Has the kernel copy the bytes into a pipe and reads them back. An unreadable address makes the
  // write fail instead of raising a signal.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < size) {
    // Each chunk is drained before the next is written, so the pipe does not fill: 10,000 bytes go
    // as 4096, 4096 and 1808.
    const size_t chunk = size - done < 4096 ? size - done : 4096;
    // The raw system call: the kernel, not the caller, finds out whether it can be read.
    const long w = syscall(SYS_write, fds[1], reinterpret_cast<const void*>(address + done), chunk);
    if (w <= 0) {
      ok = false;
      break;
    }
    const ssize_t r = read(fds[0], static_cast<char*>(out) + done, static_cast<size_t>(w));
    if (r != w) ok = false;
    done += static_cast<size_t>(w);
  }
  close(fds[0]);
  close(fds[1]);
  return ok;
}

// Set once process_vm_readv proves unusable and not cleared again, so later reads go straight to
// the pipe.
std::atomic<bool> gNoProcessVmRead{false};

}  // namespace

void ContextFromSignal(const ucontext_t* uc, CONTEXT* context) { ContextFromUcontext(uc, context); }

// Runs body inside a new guarded region. True means body returned; false means the filter chose to
// handle an exception, whose code is then stored. In that case the frames between are skipped by a
// jump and their destructors do not run.
bool GuardedCall(void (*body)(void*), void* argument, GuardFilter filter, void* filter_context, DWORD* code) {
  InstallHandlers();
  PrepareThreadForExceptions();
  GuardFrame frame;
  frame.filter = filter;
  frame.filter_context = filter_context;
  frame.previous = tTopFrame;
  frame.dispatch_at_entry = tDispatch;
  frame.id = ++tLastFrameId;
  frame.code = 0;
  // Volatile, so that the pointer is read from memory again after the jump rather than from a
  // register whose value may be lost.
  GuardFrame* volatile self = &frame;
  tTopFrame = &frame;
  // The 1 saves the signal mask too, so jumping out of a signal handler restores the mask in force
  // here.
  if (sigsetjmp(frame.jump, 1) == 0) {
    body(argument);
    tTopFrame = self->previous;
    return true;
  }
  tTopFrame = self->previous;
  // The abandoned dispatch lies on stack that is no longer in use, so the thread must stop
  // pointing at it.
  tDispatch = self->dispatch_at_entry;
  if (code) *code = self->code;
  return false;
}

// Until RestoreGuardChain, exceptions on this thread see just the regions entered after this call
// and the top-level filter. The result points into the stack frames of running GuardedCalls, which
// must still be active when it is restored.
GuardChain DetachGuardChain() {
  GuardChain chain{tTopFrame, tDispatch};
  tTopFrame = nullptr;
  tDispatch = nullptr;
  return chain;
}

void RestoreGuardChain(const GuardChain& chain) {
  tTopFrame = static_cast<GuardFrame*>(chain.top);
  tDispatch = static_cast<DispatchState*>(chain.dispatch);
}

// Asks the filters from the innermost region outwards, then the top-level filter. If region 2's
// filter faults inside region 1, the nested dispatch skips 2 and asks 1. A return value of
// EXCEPTION_CONTINUE_SEARCH means nobody took the exception.
LONG DispatchException(EXCEPTION_RECORD* record, CONTEXT* context) {
  EXCEPTION_POINTERS pointers{record, context};
  DispatchState state{tLastFrameId, ~static_cast<uint64_t>(0), tDispatch};
  tDispatch = &state;
  for (GuardFrame* frame = tTopFrame; frame; frame = frame->previous) {
    if (!Eligible(frame, state.outer)) continue;
    // Set before the call, so that an exception raised by the filter finds this region and the
    // inner ones already searched.
    state.filtering_id = frame->id;
    const LONG r = frame->filter(&pointers, frame->filter_context);
    if (r == EXCEPTION_EXECUTE_HANDLER) {
      frame->code = record->ExceptionCode;
      siglongjmp(frame->jump, 1);
    }
    if (r == EXCEPTION_CONTINUE_EXECUTION) {
      tDispatch = state.outer;
      return EXCEPTION_CONTINUE_EXECUTION;
    }
  }
  // Ids start at 1, so 0 closes all regions older than this dispatch while the top-level filter
  // runs.
  state.filtering_id = 0;
  LONG decision = EXCEPTION_CONTINUE_SEARCH;
  if (LPTOP_LEVEL_EXCEPTION_FILTER top = gTopFilter.load()) {
    const LONG r = top(&pointers);
    // Other values from the filter count as continuing the search.
    if (r == EXCEPTION_EXECUTE_HANDLER || r == EXCEPTION_CONTINUE_EXECUTION) decision = r;
  }
  tDispatch = state.outer;
  return decision;
}

void CaptureContext(CONTEXT* context) {
  ucontext_t uc;
  // The captured instruction pointer lies just after this call, so a record from RaiseException
  // carries an address in here, not in the code that raised it.
  getcontext(&uc);
  ContextFromUcontext(&uc, context);
}

// Gives the calling thread a 1 MiB alternate signal stack. Such stacks belong to one thread, so
// each thread that must survive a stack overflow needs its own call. A failure is silent and
// leaves the thread as it was.
void PrepareThreadForExceptions() {
  if (tAltStack.base) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackMinimum)
    return;  // someone gave this thread a big enough one
  const size_t page = static_cast<size_t>(getpagesize());
  const size_t total = kAltStackSize + page;
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return;
  mprotect(base, page, PROT_NONE);  // guard page below the stack
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(base) + page;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(base, total);
    return;
  }
  // Recorded only after the stack is in use, so the destructor has nothing to release after a
  // failure.
  tAltStack.base = base;
  tAltStack.size = total;
}

// Copies memory that may be unmapped without faulting. On false, out may already hold part of the
// data.
bool ReadMemory(uintptr_t address, void* out, size_t size) {
  if (size == 0) return true;
  // Null and ranges that wrap past the top of the address space are refused outright.
  if (address == 0 || address + size < address) return false;
  if (!gNoProcessVmRead.load(std::memory_order_relaxed)) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const long got = syscall(SYS_process_vm_readv, static_cast<long>(getpid()), &local, 1UL, &remote, 1UL, 0UL);
    if (got == static_cast<long>(size)) return true;
    // A short count or EFAULT means part of the range is unreadable, which the pipe could not
    // change.
    if (got >= 0 || errno == EFAULT) return false;
    gNoProcessVmRead.store(true);  // not allowed here (ENOSYS, EPERM): use the pipe
  }
  return ReadThroughPipe(address, out, size);
}

bool IsExecutableAddress(uintptr_t address) {
  Range ranges[256];
  const size_t n = ReadExecutableRanges(ranges, sizeof ranges / sizeof ranges[0]);
  // A full local list may be cut short, so the answer then comes from the larger shared table.
  if (n == sizeof ranges / sizeof ranges[0]) {
    RefreshCodeMap();
    return IsExecutableCached(address);
  }
  return InRanges(ranges, n, address);
}

// Tries the lock for about 100 ms (200 waits of 500 microseconds), then gives up and keeps the old
// map. A plain lock would hang if a signal had interrupted the very thread that holds it.
void RefreshCodeMap() {
  std::unique_lock lock(gCodeMapMutex, std::try_to_lock);
  for (int tries = 0; !lock.owns_lock() && tries < 200; ++tries) {
    usleep(500);
    lock.try_lock();
  }
  if (!lock.owns_lock()) return;
  // Lookups that start during the rewrite see no ranges and answer false.
  gRangeCount.store(0);
  gRangeCount.store(ReadExecutableRanges(gRanges, kMaxRanges));
  gCodeMapTaken.store(true);
}

// Uses the stored map, so code mapped later is unknown here until the next RefreshCodeMap.
bool IsExecutableCached(uintptr_t address) {
  if (!gCodeMapTaken.load()) RefreshCodeMap();
  return InRanges(gRanges, gRangeCount.load(), address);
}

bool IsProgramImageAddress(uintptr_t address) {
  static std::atomic<uintptr_t> image_start{0};
  static std::atomic<uintptr_t> image_end{0};
  static std::once_flag once;
  std::call_once(once, [] {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) -> int {
          // The first object is the program itself.
          uintptr_t lo = ~static_cast<uintptr_t>(0), hi = 0;
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD) continue;
            const uintptr_t s = info->dlpi_addr + ph.p_vaddr;
            const uintptr_t e = s + ph.p_memsz;
            if (s < lo) lo = s;
            if (e > hi) hi = e;
          }
          if (hi > lo) {
            // One span from the lowest segment start to the highest end, gaps included. If no
            // segment is found both stay 0 and the answer is false for any address.
            image_start.store(lo);
            image_end.store(hi);
          }
          // A nonzero result stops the walk after this first object.
          return 1;
        },
        nullptr);
  });
  return address >= image_start.load() && address < image_end.load();
}

}  // namespace vell::platform

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  vell::platform::InstallHandlers();
  vell::platform::PrepareThreadForExceptions();
  return vell::platform::gTopFilter.exchange(filter);
}

void RaiseException(DWORD code, DWORD flags, DWORD number_of_arguments, const ULONG_PTR* arguments) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
  record.NumberParameters = number_of_arguments > EXCEPTION_MAXIMUM_PARAMETERS ? EXCEPTION_MAXIMUM_PARAMETERS
                                                                                : number_of_arguments;
  // With a null list the count is kept and the parameters stay 0.
  for (DWORD i = 0; arguments && i < record.NumberParameters; ++i) record.ExceptionInformation[i] = arguments[i];
  CONTEXT context;
  vell::platform::CaptureContext(&context);
  record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
  const LONG decision = vell::platform::DispatchException(&record, &context);
  if (decision == EXCEPTION_CONTINUE_EXECUTION) {
    // Continuing simply returns to the caller; unlike in OnSignal, a filter's changes to the
    // context are not applied.
    if (!(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE)) return;
    // Continuing is not allowed here, so a second exception pointing at the first goes through the
    // filters. A region that takes it jumps out; otherwise the process ends below.
    EXCEPTION_RECORD nested{};
    nested.ExceptionCode = EXCEPTION_NONCONTINUABLE_EXCEPTION;
    nested.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    nested.ExceptionRecord = &record;
    nested.ExceptionAddress = record.ExceptionAddress;
    const LONG again = vell::platform::DispatchException(&nested, &context);
    if (again == EXCEPTION_EXECUTE_HANDLER) _exit(vell::platform::ExitStatusFor(nested.ExceptionCode));
    std::abort();  // a non-continuable exception cannot go on, whatever the filter says
  }
  if (decision == EXCEPTION_EXECUTE_HANDLER) _exit(vell::platform::ExitStatusFor(code));
  // Nobody took it: the system's handling of an unhandled exception.
  std::abort();
}

void DebugBreak() { __asm__ volatile("int3"); }

BOOL IsBadReadPtr(const void* address, UINT_PTR size) {
  if (size == 0) return FALSE;
  // Readability is a property of whole pages: probe one byte in each and the last byte.
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t last = start + size - 1;
  // The range wraps around the address space, so it counts as bad.
  if (last < start) return TRUE;
  const uintptr_t page = static_cast<uintptr_t>(getpagesize());
  unsigned char probe = 0;
  // Moves to the start of the next page: with 4096-byte pages, 32 bytes from 0x1FF0 are probed at
  // 0x1FF0, 0x2000 and finally 0x200F.
  for (uintptr_t p = start; p <= last; p = (p | (page - 1)) + 1) {
    if (!vell::platform::ReadMemory(p, &probe, 1)) return TRUE;
    // Leaving here also keeps p from wrapping to 0 in the topmost page, which would make the loop
    // start over.
    if ((p | (page - 1)) >= last) break;
  }
  return vell::platform::ReadMemory(last, &probe, 1) ? FALSE : TRUE;
}
