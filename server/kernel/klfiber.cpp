// Task stacks, fibers and the context switch.
#include "server/kernel/klfiber.h"

#include <cstdlib>
#include <cstring>

#include "platform/fibers.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/fiber.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "server/kernel/klfiberswitch.h"
#include "server/kernel/kltaskkernel.h"

using klkernel::K;
using klkernel::Kernel;

bool klkernel::gFibersOn = false;

namespace {

typedef LPVOID (*CreateFiberProc)(size_t, LPFIBER_START_ROUTINE, LPVOID);
typedef void (*DeleteFiberProc)(LPVOID);
typedef LPVOID (*ConvertThreadToFiberProc)(LPVOID);
typedef void (*SwitchToFiberProc)(LPVOID);

struct FiberState {
  bool on = false;
  bool required = false;
  CreateFiberProc create = nullptr;
  DeleteFiberProc destroy = nullptr;
  ConvertThreadToFiberProc convert = nullptr;
  SwitchToFiberProc switchTo = nullptr;
  HMODULE library = nullptr;
  void* mainFiber = nullptr;
};

// The private-stack region: stacks are handed out upward from its low end and never reused.
struct Reservation {
  uintptr_t base = 0;      // lowest address of the mapping's usable part; 0 when none
  size_t mapped = 0;       // bytes mapped
  uintptr_t lowEnd = 0;    // next free address
  uint32_t total = 0;      // bytes that may be handed out
  uint32_t handedOut = 0;
};

FiberState gFibers;
Reservation gRegion;

void SetFibers(const FiberState& state) {
  gFibers = state;
  klkernel::gFibersOn = state.on;
}

// A stop box; its text also goes to the console, so that a server without anyone to read the
// box leaves a trace of why it stopped.
void Alert(const char* caption, const char* text, UINT style) {
  KLConsolePrintf("%s: %s\n", caption, text);
  (void)MessageBoxA(nullptr, text, caption, style);
}

void Publish(uintptr_t parameter) {
  if (uintptr_t* variable = K().paramVar) *variable = parameter;
}

// The body every task starts in, on its fiber or its private stack.
void TaskStart(void* argument) {
  auto* task = static_cast<KLTaskRec*>(argument);
  task->entry(task);
  KLTaskSwitchFromEnded(KLTaskEnd());
}

void FiberStart(LPVOID argument) { TaskStart(argument); }

void NoteSwitchAway(KLTaskRec* from) {
  uintptr_t sp;
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  from->savedStackPointer = sp;
  from->savedFramePointer = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// Makes `to` the running task's record before its context is resumed.
void BecomeCurrent(KLTaskRec* to) {
  Kernel& k = K();
  k.current = to;
  k.onHome = false;
  Publish(to->parameter);
}

void BecomeHome() {
  Kernel& k = K();
  if (!gFibers.on && k.taskCount > 1) KLConsolePrintf("KLTask: Shutdown leaving %lu orphan tasks!\n", k.taskCount - 1);
  k.current = nullptr;
  k.onHome = true;
  Publish(0);
}

// Private stacks: a task that has not run yet gets its first frame on its own stack.
void PrepareToRun(KLTaskRec* to) {
  to->state = kKLTaskReady;
  if (to->flags & kKLTaskFlagNotStarted) {
    to->flags &= ~kKLTaskFlagNotStarted;
    vell::platform::PrepareStackContext(&to->context, reinterpret_cast<void*>(to->stackBase), to->stackSize,
                                        TaskStart, to);
  }
}

}  // namespace

// ---- Fibers ----

KLErr KLTaskInitFibers() {
  KLTaskRegisterHooks();
  if (KLGetProfileInt("ZUDarid", "Fibers", 1) != 0) (void)KLTaskLoadFiberAPI();
  if (gFibers.required && !gFibers.on) {
    Alert("QVIS Server Initialization Error",
          "This operating system does not support this program.  (Fibers are not supported by this version of Windows.)",
          MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL | MB_ICONSTOP);
    std::exit(1);
  }
  return 0;
}

KLErr KLTaskLoadFiberAPI() {
  if (gFibers.on) return 1;
  vell::platform::RegisterFiberCalls();
  HMODULE library = LoadLibraryA("KERNEL32.DLL");
  if (!library) return 0;
  auto create = klkernel::BindProc<CreateFiberProc>(library, "CreateFiber");
  auto destroy = klkernel::BindProc<DeleteFiberProc>(library, "DeleteFiber");
  auto convert = klkernel::BindProc<ConvertThreadToFiberProc>(library, "ConvertThreadToFiber");
  auto switchTo = klkernel::BindProc<SwitchToFiberProc>(library, "SwitchToFiber");
  if (!create || !destroy || !convert || !switchTo) {
    FreeLibrary(library);
    return 0;
  }
  void* main = convert(nullptr);
  if (!main && GetLastError() == ERROR_ALREADY_FIBER) main = GetCurrentFiber();
  if (!main) {
    FreeLibrary(library);
    return 0;
  }
  SetFibers({true, gFibers.required, create, destroy, convert, switchTo, library, main});
  return 1;
}

void KLTaskRequireFibers() { gFibers.required = true; }

int KLTaskFibersOn() { return gFibers.on ? 1 : 0; }

void* KLTaskCurrentFiber() { return gFibers.on ? GetCurrentFiber() : nullptr; }

void klkernel::ResetContexts() {
  if (gFibers.on) {
    // The main thread becomes a plain thread again, as before the first KLTaskLoadFiberAPI.
    if (GetCurrentFiber() == gFibers.mainFiber) (void)ConvertFiberToThread();
    FreeLibrary(gFibers.library);
  }
  SetFibers({});
  if (gRegion.base) vell::platform::UnmapStack(reinterpret_cast<void*>(gRegion.base), gRegion.mapped);
  gRegion = {};
}

// ---- The private-stack region ----

KLErr KLTaskReserveStacks(uint32_t size, uintptr_t* lowEnd) {
  if (gFibers.on) return 0;
  if (gRegion.base) {
    if (lowEnd) *lowEnd = gRegion.lowEnd;
    return 0;
  }
  size_t mapped = 0;
  void* base = vell::platform::MapStack(size ? size : 1, &mapped);
  if (!base) {
    Alert("KL Kernel Initialization Error",
          "Too many tasks for the reserved address space.  Reduce stack requirements or number of sessions.",
          MB_ICONSTOP);
    return 1;
  }
  gRegion = {reinterpret_cast<uintptr_t>(base), mapped, reinterpret_cast<uintptr_t>(base), 0, 0};
  if (lowEnd) *lowEnd = gRegion.lowEnd;
  return 0;
}

void KLTaskReleaseReservation() {
  if (gFibers.on || !gRegion.base) return;
  vell::platform::UnmapStack(reinterpret_cast<void*>(gRegion.base), gRegion.mapped);
  gRegion = {};
}

KLErr KLTaskInitContexts(uint32_t reserve, uintptr_t* paramVar, uint32_t) {
  Kernel& k = K();
  if (!gFibers.on && !gRegion.base) return -1;
  // Never more than the region holds, whatever the caller asks for.
  if (!gFibers.on) gRegion.total = reserve < gRegion.mapped ? reserve : static_cast<uint32_t>(gRegion.mapped);
  k.paramVar = paramVar;

  auto readSleep = [](const char* key, uint32_t fallback) {
    const uint32_t value = static_cast<uint32_t>(KLGetProfileInt("ZUDarid", key, static_cast<int32_t>(fallback)));
    return value == 0xFFFFFFFF ? value : (value > 1000 ? 1000u : value);
  };
  auto logSleep = [](const char* prefix, uint32_t value) {
    KLConsolePrintf("%s", prefix);
    if (value == 0xFFFFFFFF)
      KLConsolePrintf("NEVER.\n");
    else
      KLConsolePrintf("%u ms.\n", value);
  };
  k.sleepMs = readSleep("Sleep", 0);
  k.idleSleepMs = readSleep("IdleSleep", 1);
  if (k.sleepMs != 0) logSleep("KLTask: Sleep time (friendliness) set to ", k.sleepMs);
  if (k.idleSleepMs != 1) logSleep("KLTask: Idle sleep time set to ", k.idleSleepMs);
  return 0;
}

uintptr_t KLTaskAllocStack(uint32_t size) {
  if (gFibers.on) return kKLTaskFiberStack;
  // Smaller stacks would not even hold the first frame.
  if (!gRegion.base || size < 1024 || static_cast<uint64_t>(gRegion.handedOut) + size > gRegion.total) return 0;
  const uintptr_t base = gRegion.lowEnd;
  gRegion.lowEnd += size;
  gRegion.handedOut += size;
  return base;
}

void KLTaskFreeStack(uintptr_t, uint32_t) {}

int KLTaskStartContext(KLTaskRec* task) {
  if (!gFibers.on) return 1;
  task->fiber = gFibers.create(task->stackSize, FiberStart, task);
  return task->fiber ? 1 : 0;
}

void KLTaskDropContext(KLTaskRec* task) {
  if (task->fiber && task->fiber != GetCurrentFiber()) gFibers.destroy(task->fiber);
  task->fiber = nullptr;
}

// ---- The switch ----

void KLTaskSwitchContext(KLTaskRec* from, KLTaskRec* to) {
  Kernel& k = K();
  if (from && to != from && !k.onHome) NoteSwitchAway(from);
  if (k.critical <= 0) return;

  if (gFibers.on) {
    if (!to) {
      if (k.onHome) return;
      BecomeHome();
      vell::platform::SwitchToKnownFiber(gFibers.mainFiber);
      return;
    }
    // The running task's fiber is the running fiber (the records say so without asking).
    if (!k.onHome && to == k.current) return;
    BecomeCurrent(to);
    // A live task's fiber on the converted thread: the checks of SwitchToFiber are settled.
    vell::platform::SwitchToKnownFiber(to->fiber);
    return;
  }

  if (!k.onHome && to == k.current) return;
  vell::platform::StackContext* save = &k.home;
  if (!k.onHome) {
    KLTaskRec* running = k.current;
    running->savedStackPointer = vell::platform::CurrentStackPointer();
    KLTaskCheckStack(running->savedStackPointer);
    save = &running->context;
  }
  if (!to) {
    if (k.onHome) return;
    BecomeHome();
    vell::platform::SwitchStackContext(save, &k.home);
    return;
  }
  BecomeCurrent(to);
  PrepareToRun(to);
  vell::platform::SwitchStackContext(save, &to->context);
}

void KLTaskSwitchFromEnded(KLTaskRec* to) {
  Kernel& k = K();
  if (gFibers.on) {
    if (!to) {
      BecomeHome();
      vell::platform::ExitToFiber(gFibers.mainFiber);
    } else {
      BecomeCurrent(to);
      vell::platform::ExitToFiber(to->fiber);
    }
  } else if (!to) {
    BecomeHome();
    vell::platform::SwitchStackContextFinal(&k.home);
  } else {
    BecomeCurrent(to);
    PrepareToRun(to);
    vell::platform::SwitchStackContextFinal(&to->context);
  }
  // Only reached when the fiber layer refused the switch: nothing can run this task again.
  std::abort();
}

void KLTaskCheckStack(uintptr_t stackPointer) {
  Kernel& k = K();
  KLTaskRec* t = k.current;
  if (!k.stackChecking || !t || t->fiber) return;
  if (stackPointer < t->lowestStackPointer) t->lowestStackPointer = stackPointer;
  const uintptr_t base = t->stackBase;
  const bool sound = stackPointer >= base + 1024 && stackPointer < base + t->stackSize &&
                     std::memcmp(reinterpret_cast<const void*>(base), "StaK", 4) == 0;
  if (!sound) KLTaskLog("Stack overflow in QV task.");
}
