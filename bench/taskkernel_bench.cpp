// The task kernel's switch and loop pass.
//
// BM_SwapcontextPingPong and BM_FiberPingPong are the bare context switch two ways (the system's
// swapcontext, and the fibers the kernel runs on); BM_FiberRing/N is the bare switch among N
// fibers in turn (each switches to the next), and BM_KernelYield/N is N tasks yielding to each
// other through the scheduler. Items are context switches, so the kernel's cost per switch is
// the ratio of the items rates of BM_FiberRing/N and BM_KernelYield/N. BM_LoopPass/N is one
// scheduler loop pass with N tasks asleep. BM_SleepPlacement/N is one sleeper among N woken
// and asleep again for a length that places it among the others (items: those re-sleeps),
// so the cost of finding a sleeper's place shows against the number of sleepers.
#include <ucontext.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/fibers.h"
#include "platform/win32/fiber.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"

namespace {

// ---- Bare switches ----

ucontext_t gMainContext, gOtherContext;

void SwapBack() {
  for (;;) swapcontext(&gOtherContext, &gMainContext);
}

void BM_SwapcontextPingPong(benchmark::State& state) {
  std::vector<char> stack(64 * 1024);
  getcontext(&gOtherContext);
  gOtherContext.uc_stack.ss_sp = stack.data();
  gOtherContext.uc_stack.ss_size = stack.size();
  gOtherContext.uc_link = nullptr;
  makecontext(&gOtherContext, SwapBack, 0);
  for (auto _ : state) swapcontext(&gMainContext, &gOtherContext);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SwapcontextPingPong);

LPVOID gMainFiber = nullptr;

void FiberBack(LPVOID) {
  for (;;) SwitchToFiber(gMainFiber);
}

void BM_FiberPingPong(benchmark::State& state) {
  if (!gMainFiber) gMainFiber = ConvertThreadToFiber(nullptr);
  if (!gMainFiber) gMainFiber = GetCurrentFiber();
  LPVOID other = CreateFiber(64 * 1024, FiberBack, nullptr);
  for (auto _ : state) SwitchToFiber(other);
  state.SetItemsProcessed(state.iterations() * 2);
  DeleteFiber(other);
}
BENCHMARK(BM_FiberPingPong);

std::vector<LPVOID> gRing;

void RingMember(LPVOID parameter) {
  const size_t next = reinterpret_cast<size_t>(parameter) + 1;
  for (;;) SwitchToFiber(next < gRing.size() ? gRing[next] : gMainFiber);
}

// The fibers have the tasks' stack size, so both runs touch the same memory per switch.
void BM_FiberRing(benchmark::State& state) {
  if (!gMainFiber) gMainFiber = ConvertThreadToFiber(nullptr);
  if (!gMainFiber) gMainFiber = GetCurrentFiber();
  gRing.clear();
  for (int64_t i = 0; i < state.range(0); ++i)
    gRing.push_back(CreateFiber(16384, RingMember, reinterpret_cast<LPVOID>(static_cast<size_t>(i))));
  for (auto _ : state) SwitchToFiber(gRing[0]);
  state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
  for (LPVOID f : gRing) DeleteFiber(f);
  gRing.clear();
}
BENCHMARK(BM_FiberRing)->Arg(10)->Arg(100)->Arg(2500)->Arg(10000);

// ---- The kernel ----

void StartKernelOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  (void)KLTaskInitFibers();
  if (KLTaskInit(0, nullptr, 0) != 0) std::abort();
}

void RunKernel() {
  KLTaskEndCritical(0);
  KLTaskYield();
  KLTaskBeginCritical(0);
}

uint32_t Switches() {
  KLTaskStats stats{};
  KLTaskGetStats(&stats, 0);
  return stats.switches;
}

std::atomic<bool> gStopYielding{false};

void YieldsUntilStopped(KLTaskRec*) {
  while (!gStopYielding) KLTaskYield();
}

// Each iteration is one yield of this task, so one round of all the tasks: steady switching,
// with the tasks' creation and end outside the timing.
void DrivesRounds(KLTaskRec* t) {
  auto& state = *reinterpret_cast<benchmark::State*>(t->parameter);
  const uint32_t before = Switches();
  for (auto _ : state) KLTaskYield();
  state.SetItemsProcessed(Switches() - before);
  gStopYielding = true;
}

void BM_KernelYield(benchmark::State& state) {
  StartKernelOnce();
  gStopYielding = false;
  for (int64_t i = 1; i < state.range(0); ++i) KLTaskCreate(16384, YieldsUntilStopped, 0);
  KLTaskCreate(65280, DrivesRounds, reinterpret_cast<uintptr_t>(&state));
  RunKernel();
}
BENCHMARK(BM_KernelYield)->Arg(10)->Arg(100)->Arg(2500)->Arg(10000);

std::atomic<bool> gStopSleeping{false};
std::vector<uint32_t> gSleepers;

void Sleeps(KLTaskRec*) {
  while (!gStopSleeping) KLTaskSleep(30000, 0);
}

void MeasuresPasses(KLTaskRec* t) {
  auto& state = *reinterpret_cast<benchmark::State*>(t->parameter);
  for (auto _ : state) benchmark::DoNotOptimize(KLTaskLoop());
  gStopSleeping = true;
  for (uint32_t id : gSleepers) KLTaskWake(id, 1);
}

void BM_LoopPass(benchmark::State& state) {
  StartKernelOnce();
  gStopSleeping = false;
  gSleepers.clear();
  for (int64_t i = 0; i < state.range(0); ++i) gSleepers.push_back(KLTaskCreate(16384, Sleeps, 0));
  KLTaskCreate(65280, MeasuresPasses, reinterpret_cast<uintptr_t>(&state));
  RunKernel();
}
BENCHMARK(BM_LoopPass)->Arg(0)->Arg(2500);

uint32_t gSleepSeed = 1;

// Sleeps lengths spread over most of the longest sleep, each one landing among the others.
void SleepsVaried(KLTaskRec*) {
  while (!gStopSleeping) {
    gSleepSeed = gSleepSeed * 1103515245u + 12345u;
    KLTaskSleep(100 + (gSleepSeed >> 8) % 30000, 0);
  }
}

void WakesInTurn(KLTaskRec* t) {
  auto& state = *reinterpret_cast<benchmark::State*>(t->parameter);
  size_t next = 0;
  int64_t sleeps = 0;
  for (auto _ : state) {
    KLTaskWake(gSleepers[next], 1);
    next = (next + 1) % gSleepers.size();
    KLTaskYield();  // the woken sleeper runs and sleeps again
    ++sleeps;
  }
  state.SetItemsProcessed(sleeps);
  gStopSleeping = true;
  for (uint32_t id : gSleepers) KLTaskWake(id, 1);
}

void BM_SleepPlacement(benchmark::State& state) {
  StartKernelOnce();
  gStopSleeping = false;
  gSleepers.clear();
  for (int64_t i = 0; i < state.range(0); ++i) gSleepers.push_back(KLTaskCreate(16384, SleepsVaried, 0));
  KLTaskCreate(65280, WakesInTurn, reinterpret_cast<uintptr_t>(&state));
  RunKernel();
}
BENCHMARK(BM_SleepPlacement)->Arg(10)->Arg(2500);

}  // namespace
