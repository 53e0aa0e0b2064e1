#include "platform/thread_suspend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/threads.h"
#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"

namespace {

uint64_t gSpins = 0;  // shared through __atomic builtins
bool gStop = false;

uint64_t Spins() { return __atomic_load_n(&gSpins, __ATOMIC_RELAXED); }
void SetStop(bool stop) { __atomic_store_n(&gStop, stop, __ATOMIC_RELAXED); }

[[gnu::noinline]] void SpinHere() {
  // Builtins, not std::atomic members: at -O0 those are calls, and the thread would often
  // stop in them rather than here.
  while (!__atomic_load_n(&gStop, __ATOMIC_RELAXED)) __atomic_fetch_add(&gSpins, 1, __ATOMIC_RELAXED);
}

uintptr_t SpinStart() { return reinterpret_cast<uintptr_t>(&SpinHere); }

// Waits (bounded) until the spinner has moved past `from`; false when it never did.
bool SpinsPast(uint64_t from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Spins() == from) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A thread spinning in SpinHere, with a duplicated handle of itself.
class Spinner {
 public:
  Spinner() {
    SetStop(false);
    __atomic_store_n(&gSpins, 0, __ATOMIC_RELAXED);
    thread_ = std::thread([this] {
      HANDLE self = nullptr;
      EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
      handle_.store(self);
      SpinHere();
    });
    while (!handle_.load()) std::this_thread::yield();
    EXPECT_TRUE(SpinsPast(0));
  }
  ~Spinner() {
    SetStop(true);
    thread_.join();
    EXPECT_TRUE(CloseHandle(handle_.load()));
  }
  HANDLE handle() const { return handle_.load(); }

 private:
  std::atomic<HANDLE> handle_{nullptr};
  std::thread thread_;
};

// No progress while suspended: the count stays where it stopped for a while.
bool StaysStill() {
  const uint64_t at = Spins();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Spins() == at;
}

TEST(SuspendThread, StopsTheThreadWhereItRunsAndReadsItsRegisters) {
  Spinner spinner;
  ASSERT_EQ(SuspendThread(spinner.handle()), 0u);
  EXPECT_TRUE(StaysStill());

  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  context.Rax = 0x1234;
  ASSERT_TRUE(GetThreadContext(spinner.handle(), &context));
  EXPECT_GE(context.Rip, SpinStart());
  EXPECT_LT(context.Rip, SpinStart() + 0x400);
  // The frame pointer lies in the spinner's frame, just above its stack pointer.
  EXPECT_GE(context.Rbp, context.Rsp);
  EXPECT_LT(context.Rbp - context.Rsp, 0x1000u);
  EXPECT_NE(context.SegCs, 0);
  EXPECT_EQ(context.Rax, 0x1234u);  // not asked for: left alone

  CONTEXT full{};
  full.ContextFlags = CONTEXT_FULL | CONTEXT_SEGMENTS;
  ASSERT_TRUE(GetThreadContext(spinner.handle(), &full));
  EXPECT_EQ(full.Rip, context.Rip);
  EXPECT_EQ(full.SegSs, full.SegDs);

  ASSERT_EQ(ResumeThread(spinner.handle()), 1u);
  EXPECT_TRUE(SpinsPast(Spins()));
}

TEST(SuspendThread, CountsNest) {
  Spinner spinner;
  EXPECT_EQ(SuspendThread(spinner.handle()), 0u);
  EXPECT_EQ(SuspendThread(spinner.handle()), 1u);
  EXPECT_EQ(SuspendThread(spinner.handle()), 2u);
  EXPECT_EQ(ResumeThread(spinner.handle()), 3u);
  EXPECT_EQ(ResumeThread(spinner.handle()), 2u);
  EXPECT_TRUE(StaysStill());
  EXPECT_EQ(ResumeThread(spinner.handle()), 1u);
  EXPECT_TRUE(SpinsPast(Spins()));
  // A running thread: 0, nothing changes.
  EXPECT_EQ(ResumeThread(spinner.handle()), 0u);
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  EXPECT_FALSE(GetThreadContext(spinner.handle(), &context));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Suspended and resumed again, as a watchdog samples over and over.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(SuspendThread(spinner.handle()), 0u);
    ASSERT_TRUE(GetThreadContext(spinner.handle(), &context));
    EXPECT_GE(context.Rip, SpinStart());
    ASSERT_EQ(ResumeThread(spinner.handle()), 1u);
  }
}

DWORD WaitsForEvent(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

// A thread blocked in a wait is stopped too, and its wait goes on normally after the resume.
TEST(SuspendThread, ThreadsFromCreateThreadAndWaitsThatGoOn) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitsForEvent, event, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(SuspendThread(thread), 0u);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);

  // Ended: a failure, not a wait.
  EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(CloseHandle(event));
}

TEST(SuspendThread, AnEndedThreadFailsCleanly) {
  HANDLE handle = nullptr;
  std::thread([&] {
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
  }).join();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(SuspendThread(handle), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  EXPECT_FALSE(GetThreadContext(handle, &context));
  const size_t open = vell::platform::OpenDuplicatedThreadCount();
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(vell::platform::OpenDuplicatedThreadCount(), open - 1);
}

TEST(SuspendThread, RefusesWhatIsNotAThread) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int not_a_handle = 0;
  for (HANDLE h : {event, static_cast<HANDLE>(&not_a_handle), static_cast<HANDLE>(nullptr)}) {
    SCOPED_TRACE(h == event ? "event" : "no handle");
    EXPECT_EQ(SuspendThread(h), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CONTEXT context{};
    EXPECT_FALSE(GetThreadContext(h, &context));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  HANDLE copy = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(DuplicateHandle(event, GetCurrentThread(), GetCurrentProcess(), &copy, 0, FALSE, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), nullptr, 0, FALSE, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CloseHandle(event));
}

// The duplicated handle of the test's own thread works from another thread, and its copy too.
TEST(SuspendThread, AThreadSuspendingItselfRunsOnWhenAnotherResumesIt) {
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), self, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  std::atomic<bool> resumed{false};
  std::thread resumer([&] {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    // Until the test's thread has stopped itself.
    while (!GetThreadContext(copy, &context)) std::this_thread::yield();
    resumed = true;
    EXPECT_EQ(ResumeThread(copy), 1u);
  });
  EXPECT_EQ(SuspendThread(self), 0u);
  EXPECT_TRUE(resumed.load());
  resumer.join();
  EXPECT_TRUE(CloseHandle(copy));
  EXPECT_TRUE(CloseHandle(self));
}

}  // namespace
