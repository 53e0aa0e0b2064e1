// Fibers and the stack switch under them.
//
// The switch saves the callee-saved registers (and the SSE and x87 control words) on the
// running stack, stores the stack pointer, loads the other one and pops its registers. It
// makes no system call: swapcontext's signal-mask call per switch cost many times the switch
// itself (bench/taskkernel_bench.cpp keeps the comparison).
#include "platform/fibers.h"

#include "platform/fiberswitch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/modules.h"
#include "platform/threads.h"
#include "platform/win32/fiber.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/synch.h"

#ifdef VELL_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(__x86_64__)
#error "The stack switch is written for x86-64."
#endif

extern "C" {
// Loads `resume` and pops its registers; the running stack is left as it is.
[[noreturn]] void vell_resume_stack(void* resume);
// First code of a prepared context: calls r12(r13) and never comes back.
void vell_stack_trampoline();
}

// Saved frame, from the stack pointer up: MXCSR (4 bytes), x87 control word (2 bytes, padded
// to 8), r15, r14, r13, r12, rbx, rbp, return address.
asm(R"(
        .text
        .globl vell_switch_stacks
        .hidden vell_switch_stacks
        .type vell_switch_stacks, @function
        .p2align 4
vell_switch_stacks:
        pushq %rbp
        pushq %rbx
        pushq %r12
        pushq %r13
        pushq %r14
        pushq %r15
        subq $8, %rsp
        stmxcsr (%rsp)
        fnstcw 4(%rsp)
        movq %rsp, (%rdi)
        movq %rsi, %rdi
        jmp vell_resume_stack
        .size vell_switch_stacks, .-vell_switch_stacks

        .globl vell_resume_stack
        .hidden vell_resume_stack
        .type vell_resume_stack, @function
        .p2align 4
vell_resume_stack:
        movq %rdi, %rsp
        ldmxcsr (%rsp)
        fldcw 4(%rsp)
        addq $8, %rsp
        popq %r15
        popq %r14
        popq %r13
        popq %r12
        popq %rbx
        popq %rbp
        ret
        .size vell_resume_stack, .-vell_resume_stack

        .globl vell_stack_trampoline
        .hidden vell_stack_trampoline
        .type vell_stack_trampoline, @function
        .p2align 4
vell_stack_trampoline:
        movq %r13, %rdi
        callq *%r12
        ud2
        .size vell_stack_trampoline, .-vell_stack_trampoline
)");

namespace vell::platform {

__thread Fiber* tCurrentFiber = nullptr;
__thread Fiber* tEnded = nullptr;

namespace {

constexpr size_t kDefaultFiberStack = 1024 * 1024;
// Fibers' stacks start this much apart below the tops of their mappings, in a cycle of
// kStackColours: the tops of page-aligned mappings all fall on the same cache sets (and the
// saved registers with them), which made switching among thousands of tasks far slower.
constexpr size_t kStackColourStep = 64;
constexpr size_t kStackColours = 64;
std::atomic<size_t> gNextColour{0};

// The context being left by the switch in progress on this thread (null when it is being
// abandoned). The resumed side reads it to learn the bounds of the stack it came from.
thread_local StackContext* tLeaving = nullptr;

// Where a prepared context finds what to run; kept at the top of its own stack.
struct StartBlock {
  StackEntry entry;
  void* argument;
};

// Tells the sanitizer that the switch into the running context has finished, and records the
// bounds of the stack that was left when they were not known (the thread's own stack).
inline void FinishSwitch(void* fake_stack) {
#ifdef VELL_FIBER_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
  StackContext* left = tLeaving;
  if (left && !left->bottom) {
    left->bottom = bottom;
    left->size = size;
  }
#else
  (void)fake_stack;
#endif
}

inline void StartSwitch(StackContext* from, const StackContext* to) {
#ifdef VELL_FIBER_ASAN
  __sanitizer_start_switch_fiber(from ? &from->fake_stack : nullptr, to->bottom, to->size);
#else
  (void)from;
  (void)to;
#endif
  tLeaving = from;
}

void StartThunk(void* block_address) {
  const StartBlock block = *static_cast<StartBlock*>(block_address);
  FinishSwitch(nullptr);
  block.entry(block.argument);
  std::fprintf(stderr, "A stack context's entry returned; it must switch away instead.\n");
  std::abort();
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// ---- Fibers ----

// The thread's own fiber record, kept while it is converted.
thread_local Fiber* tThreadFiber = nullptr;

std::mutex gFiberMutex;
std::unordered_set<Fiber*>& LiveFibers() {
  static auto* live = new std::unordered_set<Fiber*>;  // lives to the end of the process
  return *live;
}

void Track(Fiber* f) {
  std::lock_guard lock(gFiberMutex);
  LiveFibers().insert(f);
}

bool Untrack(Fiber* f) {
  std::lock_guard lock(gFiberMutex);
  return LiveFibers().erase(f) != 0;
}

// Stacks of deleted fibers kept for the next CreateFiber of the same mapped size: unmapping a
// stack the thread has touched makes the system flush every processor's page tables of the
// process (and the next mapping faults its pages in again), which cost more than the whole
// of a short task's work, such as a session's login. The pages the stacks kept stay resident;
// at most kPooledStacks are kept, the rest are unmapped.
constexpr size_t kPooledStacks = 256;
struct PooledStack {
  void* bottom;
  size_t mapped;
};
std::mutex gStackPoolMutex;
std::vector<PooledStack>& StackPool() {
  static auto* pool = new std::vector<PooledStack>;  // lives to the end of the process
  return *pool;
}

void* TakePooledStack(size_t mapped) {
  std::lock_guard lock(gStackPoolMutex);
  auto& pool = StackPool();
  for (size_t i = pool.size(); i-- > 0;) {
    if (pool[i].mapped != mapped) continue;
    void* bottom = pool[i].bottom;
    pool[i] = pool.back();
    pool.pop_back();
    return bottom;
  }
  return nullptr;
}

void PoolOrUnmapStack(void* bottom, size_t mapped) {
  if (!bottom) return;
#ifdef VELL_FIBER_ASAN
  // Frames abandoned on the stack leave poisoned shadow the next fiber must not inherit.
  ASAN_UNPOISON_MEMORY_REGION(bottom, mapped);
#endif
  {
    std::lock_guard lock(gStackPoolMutex);
    auto& pool = StackPool();
    if (pool.size() < kPooledStacks) {
      pool.push_back({bottom, mapped});
      return;
    }
  }
  UnmapStack(bottom, mapped);
}

// A stack of `size` usable bytes (rounded up to pages): a pooled one when there is one.
void* FiberStack(size_t size, size_t* mapped) {
  const size_t page = PageSize();
  const size_t rounded = size == 0 ? page : (size + page - 1) / page * page;
  if (void* pooled = TakePooledStack(rounded)) {
    *mapped = rounded;
    return pooled;
  }
  return MapStack(rounded, mapped);
}

void FreeFiber(Fiber* f) {
  f->tag = 0;
  PoolOrUnmapStack(f->stack, f->mapped);
  delete f;
}

// Runs on the resumed side of every fiber switch.
inline void ReapEndedFiber() {
  if (Fiber* ended = tEnded) {
    tEnded = nullptr;
    FreeFiber(ended);
  }
}

void FiberMain(void* fiber) {
  ReapEndedFiber();
  Fiber* f = static_cast<Fiber*>(fiber);
  f->start(f->data);
  std::fprintf(stderr, "A fiber's start routine returned: the thread it ran on ends here.\n");
  std::abort();
}

}  // namespace

void ReapEndedFiberNow() { ReapEndedFiber(); }

void PrepareStackContext(StackContext* context, void* bottom, size_t size, StackEntry entry, void* argument) {
  const uintptr_t top = (reinterpret_cast<uintptr_t>(bottom) + size) & ~uintptr_t{15};
  auto* block = reinterpret_cast<StartBlock*>(top - 16);
  block->entry = entry;
  block->argument = argument;
  // After the return into the trampoline the stack pointer is top - 16: aligned for its call.
  auto* frame = reinterpret_cast<uint64_t*>(top - 16 - 8 - 56);
  uint32_t mxcsr = 0;
  uint16_t fpucw = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fpucw));
  frame[0] = mxcsr | (static_cast<uint64_t>(fpucw) << 32);
  frame[1] = 0;                                                  // r15
  frame[2] = 0;                                                  // r14
  frame[3] = reinterpret_cast<uint64_t>(block);                  // r13: argument of the thunk
  frame[4] = reinterpret_cast<uint64_t>(&StartThunk);            // r12: the thunk
  frame[5] = 0;                                                  // rbx
  frame[6] = 0;                                                  // rbp: ends frame walks
  frame[7] = reinterpret_cast<uint64_t>(&vell_stack_trampoline);  // return address
  context->sp = frame;
  context->bottom = bottom;
  context->size = size;
  context->fake_stack = nullptr;
}

void SwitchStackContext(StackContext* from, StackContext* to) {
  StartSwitch(from, to);
  vell_switch_stacks(&from->sp, to->sp);
  FinishSwitch(from->fake_stack);
}

void SwitchStackContextFinal(StackContext* to) {
  StartSwitch(nullptr, to);
  vell_resume_stack(to->sp);
}

uintptr_t CurrentStackPointer() {
  uintptr_t sp;
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  return sp;
}

void* MapStack(size_t size, size_t* mapped_size) {
  const size_t page = PageSize();
  size = (size + page - 1) / page * page;
  if (size == 0) size = page;
  void* map = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
  if (map == MAP_FAILED) return nullptr;
  if (mprotect(map, page, PROT_NONE) != 0) {
    munmap(map, size + page);
    return nullptr;
  }
  if (mapped_size) *mapped_size = size;
  return static_cast<char*>(map) + page;
}

void UnmapStack(void* bottom, size_t mapped_size) {
  if (!bottom) return;
#ifdef VELL_FIBER_ASAN
  // Frames abandoned on the stack leave poisoned shadow; a later mapping at the same address
  // must not inherit it.
  ASAN_UNPOISON_MEMORY_REGION(bottom, mapped_size);
#endif
  const size_t page = PageSize();
  munmap(static_cast<char*>(bottom) - page, mapped_size + page);
}

void ExitToFiber(void* next) {
  Fiber* from = tCurrentFiber;
  auto* to = static_cast<Fiber*>(next);
  if (!from || from->thread_fiber || !to || to == from || to->tag != kFiberTag) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  Untrack(from);
  tEnded = from;
  tCurrentFiber = to;
  SwitchStackContextFinal(&to->context);
}

void SwitchToKnownFiber(void* fiber) {
  Fiber* from = tCurrentFiber;
  auto* to = static_cast<Fiber*>(fiber);
  if (to == from) return;
  tCurrentFiber = to;
#ifdef VELL_FIBER_ASAN
  SwitchStackContext(&from->context, &to->context);
#else
  // Without the sanitizer the switch has nothing to tell anyone: the registers alone.
  vell_switch_stacks(&from->context.sp, to->context.sp);
#endif
  ReapEndedFiber();
}

void RegisterFiberCalls() { RegisterKernel32Library(); }

size_t LiveFiberCount() {
  std::lock_guard lock(gFiberMutex);
  return LiveFibers().size();
}

}  // namespace vell::platform

using vell::platform::Fiber;
using vell::platform::tCurrentFiber;
using vell::platform::tThreadFiber;

LPVOID ConvertThreadToFiber(LPVOID parameter) {
  if (tCurrentFiber) {
    SetLastError(ERROR_ALREADY_FIBER);
    return nullptr;
  }
  auto* f = new (std::nothrow) Fiber;
  if (!f) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  f->data = parameter;
  f->thread_fiber = true;
  vell::platform::Track(f);
  tThreadFiber = f;
  tCurrentFiber = f;
  return f;
}

BOOL ConvertFiberToThread() {
  if (!tThreadFiber) {
    SetLastError(ERROR_ALREADY_THREAD);
    return FALSE;
  }
  if (tCurrentFiber != tThreadFiber) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  vell::platform::Untrack(tThreadFiber);
  delete tThreadFiber;
  tThreadFiber = nullptr;
  tCurrentFiber = nullptr;
  return TRUE;
}

LPVOID CreateFiber(size_t stack_size, LPFIBER_START_ROUTINE start, LPVOID parameter) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* f = new (std::nothrow) Fiber;
  if (!f) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // As on Windows the size given is what is committed at first; the stack may grow to the
  // default reservation.
  const size_t reserve = stack_size > vell::platform::kDefaultFiberStack ? stack_size : vell::platform::kDefaultFiberStack;
  const size_t colour = vell::platform::gNextColour.fetch_add(1, std::memory_order_relaxed) %
                        vell::platform::kStackColours * vell::platform::kStackColourStep;
  f->stack = vell::platform::FiberStack(reserve + colour, &f->mapped);
  if (!f->stack) {
    delete f;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  f->data = parameter;
  f->start = start;
  vell::platform::PrepareStackContext(&f->context, f->stack, f->mapped - colour, &vell::platform::FiberMain, f);
  vell::platform::Track(f);
  return f;
}

void SwitchToFiber(LPVOID fiber) {
  Fiber* from = tCurrentFiber;
  auto* to = static_cast<Fiber*>(fiber);
  if (!from || !to || to->tag != vell::platform::kFiberTag) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (to == from) return;
  tCurrentFiber = to;
  vell::platform::SwitchStackContext(&from->context, &to->context);
  vell::platform::ReapEndedFiber();
}

void DeleteFiber(LPVOID fiber) {
  auto* f = static_cast<Fiber*>(fiber);
  if (!f || f == tCurrentFiber || !vell::platform::Untrack(f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (f == tThreadFiber) tThreadFiber = nullptr;
  vell::platform::FreeFiber(f);
}

LPVOID GetCurrentFiber() { return tCurrentFiber; }

LPVOID GetFiberData() { return tCurrentFiber ? tCurrentFiber->data : nullptr; }
